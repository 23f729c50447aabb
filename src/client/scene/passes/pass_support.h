#pragma once
// Small helpers the scene passes share: programs by registry index, uniforms
// by name, matrices, and a framebuffer push that reports whether it happened.
// The one copy: the frame and the planning overlays use these too.
#include <cstdint>

#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/camera.h"
#include "core/color.h"
#include "core/maths.h"

namespace Pass {
// A built program of the registry; null for -1 or a program that failed to build.
inline sShaderProgram* Program(int32_t index) {
  if (index < 0 || !g_ShaderManager) return nullptr;
  sShaderProgram* p = g_ShaderManager->GetProgramByIndex(index);
  return p && p->glName ? p : nullptr;
}
// The same, made current.
inline sShaderProgram* UseProgram(int32_t index) {
  sShaderProgram* p = Program(index);
  if (p) Render::UseProgram(p->glName);
  return p;
}
inline void Uniform1i(const sShaderProgram& p, const char* name, int32_t x) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform1i(at, x);
}
inline void Uniform1(const sShaderProgram& p, const char* name, float x) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform1f(at, x);
}
inline void Uniform2(const sShaderProgram& p, const char* name, float x, float y) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform2f(at, x, y);
}
inline void Uniform4(const sShaderProgram& p, const char* name, float x, float y, float z, float w) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform4f(at, x, y, z, w);
}
inline void Uniform4(const sShaderProgram& p, const char* name, const Color& c) {
  Uniform4(p, name, c.r, c.g, c.b, c.a);
}
inline void Uniform3v(const sShaderProgram& p, const char* name, int32_t count, const float* v) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform3fv(at, count, v);
}
inline void Uniform1v(const sShaderProgram& p, const char* name, int32_t count, const float* v) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform1fv(at, count, v);
}
inline void Uniform2v(const sShaderProgram& p, const char* name, int32_t count, const float* v) {
  const int32_t at = p.GetUniformLocation(name);
  if (at >= 0) g_GL.glUniform2fv(at, count, v);
}
// Projection, view (row-major, sent transposed) and the model's three rows.
inline void Matrices(const sShaderProgram& p, const Matrix4& projection, const Matrix4& view, const Matrix4& model) {
  if (p.projMatrix >= 0) g_GL.glUniformMatrix4fv(p.projMatrix, 1, GL_TRUE, projection.m);
  if (p.viewMatrix >= 0) g_GL.glUniformMatrix4fv(p.viewMatrix, 1, GL_TRUE, view.m);
  if (p.modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(p.modelMatrix, 1, GL_FALSE, model.m);
}
inline void Matrices(const sShaderProgram& p, const Matrix4& projection, const Matrix4& view,
                     const Matrix3x4& model) {
  if (p.projMatrix >= 0) g_GL.glUniformMatrix4fv(p.projMatrix, 1, GL_TRUE, projection.m);
  if (p.viewMatrix >= 0) g_GL.glUniformMatrix4fv(p.viewMatrix, 1, GL_TRUE, view.m);
  if (p.modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(p.modelMatrix, 1, GL_FALSE, model.m);
}
inline void MultiplyColor(const sShaderProgram& p, const Color& c) {
  if (p.multiplyColor >= 0) g_GL.glUniform4f(p.multiplyColor, c.r, c.g, c.b, c.a);
}
// The map seen from straight above through an orthographic box of W x D
// metres, 1000 m deep each way (the ground-occlusion casters, the bounce).
inline void TopDownMapCamera(Camera* c, float w, float d) {
  c->SetDefaults();
  c->angles = Vector3(-90.0f, 0.0f, 0.0f);
  c->Update(0);
  c->zNear = -1000.0f, c->zFar = 1000.0f;
  c->frustumLeft = -w * 0.5f, c->frustumRight = w * 0.5f;
  c->frustumBottom = d * 0.5f, c->frustumTop = -d * 0.5f;
  c->projection.SetOrtho(c->frustumLeft, c->frustumRight, c->frustumBottom, c->frustumTop, c->zNear, c->zFar);
}

// A framebuffer pushed for the life of the object, drawn at its full size;
// the viewport comes back with the pop. No framebuffer: nothing pushed.
class Target {
 public:
  explicit Target(uint32_t framebuffer) {
    for (int32_t i = 0; i < 4; ++i) saved_[i] = g_RenderState.viewport[i];
    if (!framebuffer) return;
    const int32_t before = g_FrameBuffers.top;
    Render::PushFrameBuffer(framebuffer);
    pushed_ = g_FrameBuffers.top > before;
    if (!pushed_) return;
    const sFrameBuffer* top = Render::GetTopFrameBuffer();
    Render::SetViewport(0, 0, top->width, top->height);
  }
  ~Target() {
    if (!pushed_) return;
    Render::PopFrameBuffer();
    Render::SetViewport(saved_[0], saved_[1], saved_[2], saved_[3]);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  bool Pushed() const { return pushed_; }

 private:
  bool pushed_ = false;
  int32_t saved_[4];
};
}  // namespace Pass
