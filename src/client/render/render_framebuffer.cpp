// Framebuffers with their bind stack, blits, read-back and GPU timers.
#include <cstring>
#include <new>

#include "client/render/render_internal.h"
#include "core/log.h"

namespace {
// A linear search over the live records, -1 for an unknown name. An index holds only until the
// next deletion, which moves later records down.
int32_t FindRecord(uint32_t glName) {
  for (int32_t i = 0; i < g_FrameBuffers.count; ++i)
    if (g_FrameBuffers.records[i].glName == glName) return i;
  return -1;
}

// Binds for drawing and reading alike, with the record's full size as viewport and its own sRGB
// switch. The stack is not touched, so each caller must keep its top entry in step with what is
// bound.
void BindRecord(int32_t index) {
  const sFrameBuffer& r = g_FrameBuffers.records[index];
  g_GL.glBindFramebuffer(GL_FRAMEBUFFER, r.glName);
  Render::SetViewport(0, 0, r.width, r.height);
  if (r.srgb)
    g_GL.glEnable(GL_FRAMEBUFFER_SRGB);
  else
    g_GL.glDisable(GL_FRAMEBUFFER_SRGB);
}

// The window's framebuffer counts as one.
int32_t ColorAttachmentCount(const sFrameBuffer& r) {
  if (r.glName == 0) return 1;
  int32_t n = 0;
  for (int32_t a = FB_COLOR0; a <= FB_COLOR3; ++a)
    if (r.attachments[a]) ++n;
  return n;
}

// Both tables are indexed by the same format number and only the length of the size table is
// checked, so they must keep the same order and length.
const GLenum kReadFormats[] = {GL_ALPHA, GL_RED, GL_RED_INTEGER, GL_RGB, GL_RGBA, GL_BGRA};
const int32_t kReadSizes[] = {1, 1, 1, 3, 4, 4};
}  // namespace

namespace Render {
// The new record has no size or attachments until it is pushed and AttachToFrameBuffer fills it.
// The 0 returned when the table is full is also the name of the window's framebuffer.
uint32_t CreateFrameBuffer() {
  if (g_FrameBuffers.count >= kMaxFrameBuffers) {
    g_Logger.Printf("[Error] Render::CreateFrameBuffer() Maximum number of framebuffers reached!\n");
    return 0;
  }
  sFrameBuffer& r = g_FrameBuffers.records[g_FrameBuffers.count++];
  r = {};
  g_GL.glGenFramebuffers(1, &r.glName);
  RENDER_CHECK_GL();
  return r.glName;
}

// Closing the gap in the records shifts every later index, so the stack is rewritten as well.
// Deleting index 2 with a stack of 0, 2, 3 drops the 2 and turns the 3 into 2, leaving 0, 2. The
// attached textures and renderbuffers are not deleted.
void DeleteFrameBuffer(uint32_t glName) {
  sFrameBuffers& f = g_FrameBuffers;
  const int32_t index = glName ? FindRecord(glName) : -1;
  if (index <= 0) return;  // the window's record stays
  g_GL.glDeleteFramebuffers(1, &glName);
  RENDER_CHECK_GL();
  for (int32_t i = index; i + 1 < f.count; ++i) f.records[i] = f.records[i + 1];
  f.records[--f.count] = {};
  // The stack keeps pointing at the same records.
  const bool topGone = f.stack[f.top] == index;
  int32_t kept = 0;
  for (int32_t i = 0; i <= f.top; ++i) {
    if (f.stack[i] == index) continue;
    f.stack[kept++] = f.stack[i] > index ? f.stack[i] - 1 : f.stack[i];
  }
  f.top = kept - 1;
  // GL falls back to framebuffer 0 when the bound one is deleted, so the new top has to be bound
  // again.
  if (topGone) BindRecord(f.stack[f.top]);
}

// A framebuffer that is already on top is not bound again but still gets an entry, so pushes and
// pops stay paired. An unknown name or a full stack changes nothing.
void PushFrameBuffer(uint32_t glName) {
  sFrameBuffers& f = g_FrameBuffers;
  if (f.top >= kFrameBufferStackSize - 1) {
    g_Logger.Printf("[Error] Render::PushFrameBuffer(%u) ignored: the stack already holds %d framebuffers\n",
                    glName, kFrameBufferStackSize - 1);
    return;
  }
  const int32_t index = FindRecord(glName);
  if (index < 0) return;
  if (index != f.stack[f.top]) BindRecord(index);
  f.stack[++f.top] = index;
}

// Returns the depth left above the bottom entry, which is never popped.
int32_t PopFrameBuffer() {
  sFrameBuffers& f = g_FrameBuffers;
  if (f.top <= 0) return 0;
  const int32_t popped = f.stack[f.top--];
  if (f.stack[f.top] != popped) BindRecord(f.stack[f.top]);
  return f.top;
}

// The pointer goes into the record table, so it must not be kept across DeleteFrameBuffer, which
// moves records.
sFrameBuffer* GetTopFrameBuffer() {
  return g_FrameBuffers.count > 0 ? &g_FrameBuffers.records[g_FrameBuffers.stack[g_FrameBuffers.top]]
                                  : nullptr;
}

// GL attaches to the bound framebuffer, so the target must be pushed first. An object of 0
// detaches and skips the completeness check. The size belongs to the whole record: the last call
// sets it, whichever attachment it was for.
void AttachToFrameBuffer(int32_t attachment, uint32_t glObject, bool isTexture, int32_t width,
                         int32_t height) {
  sFrameBuffer* r = GetTopFrameBuffer();
  if (!r || attachment < 0 || attachment >= FB_ATTACHMENT_COUNT) return;
  const GLenum slot = AttachmentToGL(attachment);
  if (isTexture)
    g_GL.glFramebufferTexture2D(GL_FRAMEBUFFER, slot, GL_TEXTURE_2D, glObject, 0);
  else
    g_GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, slot, GL_RENDERBUFFER, glObject);
  RENDER_CHECK_GL();
  if (glObject) {
    const GLenum status = g_GL.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // An incomplete framebuffer is only logged and the record is still updated, since it stays
    // incomplete while attachments are added one by one.
    if (status != GL_FRAMEBUFFER_COMPLETE)
      g_Logger.Printf("[Error] IsFramebufferComplete(%u) failed with error 0x%X\n", r->glName, status);
  }
  r->attachments[attachment] = glObject;
  r->width = width;
  r->height = height;
  // Depth and the later colour slots leave the viewport and the sRGB flag as they were. Of colours
  // 0 and 1, the one attached last decides the flag.
  if (isTexture && glObject && (attachment == FB_COLOR0 || attachment == FB_COLOR1)) {
    SetViewport(0, 0, width, height);
    GLint encoding = GL_LINEAR;
    g_GL.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, slot, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING,
                                               &encoding);
    r->srgb = encoding == GL_SRGB;
    // The record is bound: its encoding holds from now, not from the next push.
    if (r->srgb)
      g_GL.glEnable(GL_FRAMEBUFFER_SRGB);
    else
      g_GL.glDisable(GL_FRAMEBUFFER_SRGB);
  }
}

// A zero width or height gives a bare name without storage. The name is not recorded here, so the
// caller has to keep and delete it.
uint32_t CreateDepthRenderbuffer(int32_t width, int32_t height) {
  GLuint name = 0;
  g_GL.glGenRenderbuffers(1, &name);
  if (width != 0 && height != 0) {
    g_GL.glBindRenderbuffer(GL_RENDERBUFFER, name);
    g_GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
    g_GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  RENDER_CHECK_GL();
  return name;
}

// A disabled entry becomes GL_NONE rather than being left out, so shader outputs keep their slots:
// true, false, true gives attachment 0, none, attachment 2. The array must hold at least as many
// entries as are used after clamping.
void SetDrawBuffers(int32_t count, const bool* enabled) {
  int32_t n = count < g_RenderState.caps.maxDrawBuffers ? count : g_RenderState.caps.maxDrawBuffers;
  if (n > 64) n = 64;
  if (n <= 0 || !enabled) return;
  GLenum buffers[64];
  for (int32_t i = 0; i < n; ++i) buffers[i] = enabled[i] ? GL_COLOR_ATTACHMENT0 + GLenum(i) : GL_NONE;
  g_GL.glDrawBuffers(n, buffers);
}

// Stretches the whole source over the whole destination; flag 1 is colour, 2 depth and 4 stencil.
// It takes the stack's top to be what GL has bound, replaces only the sides that differ, and binds
// the top again at the end.
void BlitFramebuffer(uint32_t source, uint32_t destination, uint32_t flags) {
  const int32_t si = FindRecord(source), di = FindRecord(destination);
  if (si < 0 || di < 0) return;
  const sFrameBuffer& s = g_FrameBuffers.records[si];
  const sFrameBuffer& d = g_FrameBuffers.records[di];
  const int32_t topIndex = g_FrameBuffers.stack[g_FrameBuffers.top];
  const sFrameBuffer& top = g_FrameBuffers.records[topIndex];
  const bool readReplaced = si != topIndex, drawReplaced = di != topIndex;
  if (readReplaced) g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, s.glName);
  if (drawReplaced) g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.glName);
  GLbitfield mask = 0;
  if (flags & 1) mask |= GL_COLOR_BUFFER_BIT;
  if (flags & 2) mask |= GL_DEPTH_BUFFER_BIT;
  if (flags & 4) mask |= GL_STENCIL_BUFFER_BIT;
  const bool color = (flags & 1) != 0;
  // With both sides sRGB, decoding and encoding would cancel out, so the stored values are copied
  // without conversion.
  const bool srgbOff = color && s.srgb && d.srgb;
  if (srgbOff) g_GL.glDisable(GL_FRAMEBUFFER_SRGB);
  g_GL.glBlitFramebuffer(0, 0, s.width, s.height, 0, 0, d.width, d.height, mask, GL_NEAREST);
  const int32_t sourceColors = ColorAttachmentCount(s), destinationColors = ColorAttachmentCount(d);
  if (destinationColors > 1 && sourceColors == 1)
    g_Logger.Printf(
        "[Warning] Render::BlitFramebuffer() will copy the single source color buffer into all %d "
        "destination "
        "color buffers\n",
        destinationColors);
  // The first blit wrote the one read buffer into every enabled draw buffer. Colours 1 to 3 are
  // therefore copied again slot by slot, which relies on FB_COLOR1 to FB_COLOR3 having the values
  // 1 to 3.
  if (color && sourceColors == destinationColors && sourceColors > 1) {
    GLint readBuffer = GL_COLOR_ATTACHMENT0;
    GLint drawBuffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    // The read and draw buffer choices are stored in the framebuffers themselves and would outlast
    // this call, so they are saved here and put back after the loop.
    g_GL.glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    for (int32_t i = 0; i < 4; ++i) g_GL.glGetIntegerv(GL_DRAW_BUFFER0 + GLenum(i), &drawBuffers[i]);
    for (int32_t a = FB_COLOR1; a <= FB_COLOR3; ++a) {
      if (!d.attachments[a]) continue;
      const GLenum buffer = GL_COLOR_ATTACHMENT0 + GLenum(a);
      g_GL.glReadBuffer(buffer);
      g_GL.glDrawBuffers(1, &buffer);
      g_GL.glBlitFramebuffer(0, 0, s.width, s.height, 0, 0, d.width, d.height, GL_COLOR_BUFFER_BIT,
                             GL_NEAREST);
    }
    g_GL.glReadBuffer(GLenum(readBuffer));
    GLenum restore[4];
    // glDrawBuffers rejects a count above the driver's limit.
    int32_t n = g_RenderState.caps.maxDrawBuffers < 4 ? g_RenderState.caps.maxDrawBuffers : 4;
    if (n < 1) n = 1;
    for (int32_t i = 0; i < n; ++i) restore[i] = GLenum(drawBuffers[i]);
    g_GL.glDrawBuffers(n, restore);
  }
  if (readReplaced) g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, top.glName);
  if (drawReplaced) g_GL.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, top.glName);
  if (srgbOff && top.srgb) g_GL.glEnable(GL_FRAMEBUFFER_SRGB);
  RENDER_CHECK_GL();
}

// Copies from the lower left corner of the bound read framebuffer. The texture must already have
// storage of at least this size, because the copy allocates none.
void CopyFramebufferToTexture(uint32_t glTexture, int32_t width, int32_t height) {
  BindTexture(0, TEXKIND_2D, glTexture);
  g_GL.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
}

int32_t ReadPixelSize(int32_t format) {
  return format >= 0 && format < int32_t(sizeof(kReadSizes) / sizeof(kReadSizes[0])) ? kReadSizes[format] : 0;
}

// The caller owns the result and frees it with delete[]. Null means an unknown format, an empty
// rectangle, a size above INT32_MAX or no memory. Rows are tightly packed, bottom row first.
uint8_t* ReadPixels(int32_t format, int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t bytesPerPixel = ReadPixelSize(format);
  if (bytesPerPixel == 0 || width <= 0 || height <= 0) return nullptr;
  // 64-bit, because 30000 x 30000 pixels of 4 bytes make 3.6 billion bytes, too many for an
  // int32_t.
  const int64_t row = int64_t(width) * bytesPerPixel;
  const int64_t size = row * height;
  if (size > INT32_MAX) return nullptr;
  uint8_t* pixels = new (std::nothrow) uint8_t[size_t(size)];
  if (!pixels) return nullptr;
  // Under GL's default alignment of 4, a row of 5 RGB pixels, 15 bytes, would be padded to 16 and
  // the read would run past the buffer.
  g_GL.glPixelStorei(GL_PACK_ALIGNMENT, RowAlignment(row));
  // Read-back leaves plain alpha blending selected but switched off.
  SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  g_GL.glReadPixels(x, y, width, height, kReadFormats[format], GL_UNSIGNED_BYTE, pixels);
  g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return pixels;
}

// Never waits: all bits set means not ready yet, or no 64-bit query function. A real result of
// that value is returned as 0 to keep the two apart.
uint64_t GetTimerQueryResult(uint32_t query) {
  GLint available = 0;
  g_GL.glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
  if (!available || !g_GL.glGetQueryObjectui64v) return ~0ull;
  GLuint64 result = 0;
  g_GL.glGetQueryObjectui64v(query, GL_QUERY_RESULT, &result);
  return result == ~0ull ? 0 : uint64_t(result);
}

// Popping first leaves the bottom entry bound, so none of the framebuffers deleted below is still
// in use. Record 0, the window's, is kept.
void Shutdown() {
  while (g_FrameBuffers.top > 0) PopFrameBuffer();
  for (int32_t i = g_FrameBuffers.count - 1; i >= 1; --i) {
    g_GL.glDeleteFramebuffers(1, &g_FrameBuffers.records[i].glName);
    g_FrameBuffers.records[i] = {};
  }
  if (g_FrameBuffers.count > 1) g_FrameBuffers.count = 1;
  RENDER_CHECK_GL();
}
}  // namespace Render
