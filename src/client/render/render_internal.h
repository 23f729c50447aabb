#pragma once
// What only the graphics core's own files share: the GL values of its
// enumerations and the error check.
#include "client/render/gltable.h"
#include "client/render/render.h"

namespace Render {
GLenum PrimitiveToGL(int32_t primitive);
GLenum BlendFactorToGL(int32_t factor);
GLenum FuncToGL(int32_t function);
GLenum StencilOpToGL(int32_t op);
GLenum ComponentTypeToGL(int32_t type);
GLenum AttachmentToGL(int32_t attachment);
// Pack or unpack alignment for tightly packed rows: 8, 4, 1 (odd) or 2.
GLint RowAlignment(int64_t rowBytes);
}  // namespace Render

// Logs any pending GL error with this file and line; drawing goes on.
#define RENDER_CHECK_GL() Render::CheckGLError(__FILE__, __LINE__)
