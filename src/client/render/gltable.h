#pragma once
// Every OpenGL entry point the game calls, in one table filled through a
// seam. The game fetches them from the window system; tests fetch them from
// a loader that withholds some, wrap them in a counting layer, or run on the
// null GL (stubs that do nothing and hand out names). Until a device loads
// it, the table holds the null GL, so code that runs without a device (shells
// in tests) never calls through a null pointer.
//
// Include this header before any other OpenGL header.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <SDL_opengl.h>

#include <cstdint>

// clang-format off
// X(name): entry points of OpenGL 1.1, fetched first.
#define BM2_GL_BASE_FUNCTIONS(X)                                                                    \
  X(glGetString) X(glGetError) X(glGetIntegerv) X(glGetFloatv) X(glEnable) X(glDisable)             \
  X(glIsEnabled) X(glClear) X(glClearColor) X(glClearDepth) X(glClearStencil) X(glViewport)         \
  X(glScissor) X(glColorMask) X(glDepthMask) X(glDepthFunc) X(glBlendFunc) X(glCullFace)            \
  X(glFrontFace) X(glStencilFunc) X(glStencilOp) X(glStencilMask) X(glLineWidth) X(glHint)          \
  X(glPixelStorei) X(glReadPixels) X(glReadBuffer) X(glDrawBuffer) X(glFinish) X(glFlush)           \
  X(glGenTextures) X(glDeleteTextures) X(glBindTexture) X(glTexImage2D) X(glTexSubImage2D)          \
  X(glTexParameteri) X(glTexParameterf) X(glTexParameterfv) X(glGetTexImage)                        \
  X(glGetTexLevelParameteriv) X(glCopyTexSubImage2D) X(glTexEnvf) X(glDrawArrays) X(glDrawElements) \
  X(glGetStringi) X(glPolygonMode) X(glPointSize)

// Entry points the game copes without (checked before use).
#define BM2_GL_OPTIONAL_FUNCTIONS(X)                                                            \
  X(glDebugMessageControlARB) X(glDebugMessageInsertARB) X(glDebugMessageCallbackARB)           \
  X(glGetDebugMessageLogARB) X(glQueryCounter) X(glGetQueryObjecti64v) X(glGetQueryObjectui64v) \
  X(glBindSampler)

// Entry points the device must offer, in the order they are fetched.
#define BM2_GL_REQUIRED_FUNCTIONS(X)                                                                \
  X(glActiveTexture) X(glBlendColor) X(glBlendEquation) X(glDrawRangeElements) X(glTexImage3D)      \
  X(glCompressedTexImage3D) X(glCompressedTexImage2D) X(glCompressedTexSubImage3D)                  \
  X(glCompressedTexSubImage2D) X(glSampleCoverage) X(glBindFramebuffer) X(glBindRenderbuffer)       \
  X(glCheckFramebufferStatus) X(glDeleteFramebuffers) X(glDeleteRenderbuffers)                      \
  X(glFramebufferTexture2D) X(glBlitFramebuffer) X(glGenFramebuffers) X(glGenRenderbuffers)         \
  X(glGetFramebufferAttachmentParameteriv) X(glGetRenderbufferParameteriv) X(glIsFramebuffer)       \
  X(glIsRenderbuffer) X(glRenderbufferStorage) X(glFramebufferRenderbuffer) X(glGenerateMipmap)     \
  X(glAttachShader) X(glBindAttribLocation) X(glBindBuffer) X(glBlendEquationSeparate)              \
  X(glBlendFuncSeparate) X(glBufferData) X(glBufferSubData) X(glCompileShader) X(glCreateProgram)   \
  X(glCreateShader) X(glDeleteBuffers) X(glDeleteProgram) X(glDeleteShader) X(glDetachShader)       \
  X(glDisableVertexAttribArray) X(glEnableVertexAttribArray) X(glGenBuffers) X(glGetActiveAttrib)   \
  X(glGetActiveUniform) X(glGetAttachedShaders) X(glGetAttribLocation) X(glGetBufferParameteriv)    \
  X(glGetProgramiv) X(glGetProgramInfoLog) X(glGetShaderiv) X(glGetShaderInfoLog)                   \
  X(glGetShaderSource) X(glGetUniformfv) X(glGetUniformiv) X(glGetUniformLocation)                  \
  X(glGetVertexAttribfv) X(glGetVertexAttribiv) X(glGetVertexAttribPointerv) X(glIsBuffer)          \
  X(glIsProgram) X(glIsShader) X(glLinkProgram) X(glShaderSource) X(glStencilFuncSeparate)          \
  X(glStencilMaskSeparate) X(glStencilOpSeparate) X(glUniform1f) X(glUniform1fv) X(glUniform1i)     \
  X(glUniform1iv) X(glUniform1ui) X(glUniform1uiv) X(glUniform2f) X(glUniform2fv) X(glUniform2i)    \
  X(glUniform2iv) X(glUniform3f) X(glUniform3fv) X(glUniform3i) X(glUniform3iv) X(glUniform4f)      \
  X(glUniform4fv) X(glUniform4i) X(glUniform4iv) X(glUniformMatrix2fv) X(glUniformMatrix3fv)        \
  X(glUniformMatrix4fv) X(glUniformMatrix3x4fv) X(glUseProgram) X(glValidateProgram)                \
  X(glVertexAttrib1f) X(glVertexAttrib1fv) X(glVertexAttrib2f) X(glVertexAttrib2fv)                 \
  X(glVertexAttrib3f) X(glVertexAttrib3fv) X(glVertexAttrib4f) X(glVertexAttrib4fv)                 \
  X(glVertexAttribPointer) X(glBindVertexArray) X(glDeleteVertexArrays) X(glGenVertexArrays)        \
  X(glDrawElementsInstanced) X(glDrawArraysInstanced) X(glBindFragDataLocation) X(glDrawBuffers)    \
  X(glClearBufferiv) X(glClearBufferuiv) X(glClearBufferfv) X(glClearBufferfi) X(glGenQueries)      \
  X(glDeleteQueries) X(glBeginQuery) X(glEndQuery) X(glGetQueryiv) X(glGetQueryObjectiv)            \
  X(glGetQueryObjectuiv) X(glCopyBufferSubData) X(glMapBuffer) X(glUnmapBuffer) X(glMapBufferRange) \
  X(glFlushMappedBufferRange) X(glGetUniformBlockIndex) X(glUniformBlockBinding)                    \
  X(glBindBufferBase) X(glGetUniformIndices) X(glGetActiveUniformsiv) X(glGetActiveUniformBlockiv)

// clang-format on
#define BM2_GL_ALL_FUNCTIONS(X) \
  BM2_GL_BASE_FUNCTIONS(X) BM2_GL_OPTIONAL_FUNCTIONS(X) BM2_GL_REQUIRED_FUNCTIONS(X)

// Index of every entry point (counting layer, loaders).
enum eGLFunction : int32_t {
#define BM2_GL_ENUM(name) GLFN_##name,
  BM2_GL_ALL_FUNCTIONS(BM2_GL_ENUM)
#undef BM2_GL_ENUM
      GLFN_COUNT
};

struct sGLTable {
#define BM2_GL_MEMBER(name) decltype(&::name) name;
  BM2_GL_ALL_FUNCTIONS(BM2_GL_MEMBER)
#undef BM2_GL_MEMBER
};

// Calls go through this table: g_GL.glClear(GL_COLOR_BUFFER_BIT).
extern sGLTable g_GL;

namespace Render {
// Finds one entry point by name; null when the driver lacks it.
using GLProcLoader = void* (*)(const char* name);
// The loader Render::LoadGLFunctions uses; null restores the window system's.
void SetGLProcLoader(GLProcLoader loader);
GLProcLoader GetGLProcLoader();

// The name of an entry point.
const char* GetGLFunctionName(int32_t index);
// The null GL's stub of a name (every entry point has one); null for an unknown name.
void* NullGLProc(const char* name);
// Fills the whole table with the null GL (the state before any device).
void UseNullGL();

// The counting layer: wraps what the table holds now, counting every call
// per entry point and keeping the last shader text handed to glShaderSource.
void GLCounter_Install();
// Puts the wrapped entry points back.
void GLCounter_Remove();
bool GLCounter_IsInstalled();
void GLCounter_Reset();
// Calls of one entry point since the last reset (0 for an unknown name).
uint64_t GLCounter_Count(const char* name);
// The joined text of the last glShaderSource call ("" before any).
const char* GLCounter_LastShaderSource();
}  // namespace Render
