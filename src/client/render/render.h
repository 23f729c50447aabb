#pragma once
// The thin layer every drawing part talks to OpenGL through: entry points and
// required extensions, the device's capabilities, one process-wide cache of
// GL state (a setter calls OpenGL only when the value changes), the table of
// framebuffers with its bind stack, draws, pixel read-back and GPU timers.
// Plain functions over globals, main thread only.
#include <cstdint>

#include "core/layerblend.h"

enum ePrimitive : int32_t {
  PRIM_POINTS = 0,
  PRIM_LINES = 1,
  PRIM_LINE_LOOP = 2,
  PRIM_LINE_STRIP = 3,
  PRIM_TRIANGLES = 4,
  PRIM_TRIANGLE_STRIP = 5,
  PRIM_TRIANGLE_FAN = 6,
};

enum eBlendFactor : int32_t {
  BLEND_ZERO = 0,
  BLEND_ONE = 1,
  BLEND_SRC_COLOR = 2,
  BLEND_ONE_MINUS_SRC_COLOR = 3,
  BLEND_SRC_ALPHA = 4,
  BLEND_ONE_MINUS_SRC_ALPHA = 5,
  BLEND_DST_ALPHA = 6,
  BLEND_ONE_MINUS_DST_ALPHA = 7,
  BLEND_DST_COLOR = 8,
  BLEND_ONE_MINUS_DST_COLOR = 9,
  BLEND_SRC_ALPHA_SATURATE = 10,
};

// Stencil functions, also the depth functions.
enum eStencilFunc : int32_t {
  FUNC_NEVER = 0,
  FUNC_LESS = 1,
  FUNC_LEQUAL = 2,
  FUNC_GREATER = 3,
  FUNC_GEQUAL = 4,
  FUNC_EQUAL = 5,
  FUNC_NOTEQUAL = 6,
  FUNC_ALWAYS = 7,
};

enum eStencilOp : int32_t {
  STENCILOP_KEEP = 0,
  STENCILOP_ZERO = 1,
  STENCILOP_REPLACE = 2,
  STENCILOP_INCR = 3,
  STENCILOP_INCR_WRAP = 4,
  STENCILOP_DECR = 5,
  STENCILOP_DECR_WRAP = 6,
  STENCILOP_INVERT = 7,
};

enum eFrameBufferAttachment : int32_t {
  FB_COLOR0 = 0,
  FB_COLOR1 = 1,
  FB_COLOR2 = 2,
  FB_COLOR3 = 3,
  FB_DEPTH = 4,
  FB_STENCIL = 5,
  FB_ATTACHMENT_COUNT = 6,
};

// Read-back formats (bytes per pixel: 1, 1, 1, 3, 4, 4).
enum eReadPixelFormat : int32_t {
  READ_ALPHA = 0,
  READ_RED = 1,
  READ_RED_INTEGER = 2,
  READ_RGB = 3,
  READ_RGBA = 4,
  READ_BGRA = 5,
};

// Index = cube x 2 + array.
enum eTextureKind : int32_t {
  TEXKIND_2D = 0,
  TEXKIND_2D_ARRAY = 1,
  TEXKIND_CUBE = 2,
  TEXKIND_CUBE_ARRAY = 3,
};

enum eVertexComponentType : int32_t {
  VCT_BYTE = 0,
  VCT_UNSIGNED_BYTE = 1,
  VCT_SHORT = 2,
  VCT_UNSIGNED_SHORT = 3,
  VCT_INT = 4,
  VCT_UNSIGNED_INT = 5,
  VCT_FLOAT = 6,
};

// Attribute locations; the shaders name them inPosition ... inBlendWeight.
enum eVertexAttrib : int32_t {
  VATTR_POSITION = 0,
  VATTR_NORMAL = 1,
  VATTR_TANGENT = 2,
  VATTR_TEXCOORD1 = 3,
  VATTR_TEXCOORD2 = 4,
  VATTR_COLOR = 5,
  VATTR_BLEND_INDEX = 6,
  VATTR_BLEND_WEIGHT = 7,
};

constexpr int32_t kMaxVertexAttributes = 8;
constexpr int32_t kTextureUnits = 24;
constexpr int32_t kMaxFrameBuffers = 64;
constexpr int32_t kFrameBufferStackSize = 9;  // entry 0 is the window's framebuffer

struct sVertexAttribute {
  // Offset in the vertex; for client-memory draws and before interleaving, a
  // pointer to the source data.
  uintptr_t offset;
  int32_t location;  // eVertexAttrib
  int32_t type;      // eVertexComponentType
  int32_t count;
  bool normalized;
  int32_t stride;
};

struct sVertexLayout {
  int32_t count;
  sVertexAttribute attributes[kMaxVertexAttributes];

  // Bytes per vertex: component size x count summed over the attributes.
  int32_t GetStride() const;
  // Appends an attribute (ignored beyond 8).
  void Add(int32_t location, int32_t type, int32_t componentCount, bool normalized, int32_t stride,
           uintptr_t offset = 0);
  // Index of the attribute at a location, -1 when absent.
  int32_t Find(int32_t location) const;
  bool IsSkinned() const { return Find(VATTR_BLEND_INDEX) >= 0 || Find(VATTR_BLEND_WEIGHT) >= 0; }
  // Removes the colour attribute (the last attribute takes its place).
  void RemoveColor();
  // Removes the blend index and weight attributes the same way.
  void RemoveSkinning();
};

// Bytes of one component of a type; 0 outside the table.
int32_t VertexComponentSize(int32_t type);

struct sRenderCaps {
  uint8_t pvrtc;
  uint8_t etc1;
  uint8_t atc;
  uint8_t s3tc;
  uint8_t bgrUpload;
  uint8_t bgraUpload;
  uint8_t bgra8888;
  uint8_t borderClamp;
  uint8_t npot;
  uint8_t npotMipmaps;
  float maxAnisotropy;
  int32_t maxTextureSize;
  int32_t maxVertexUniformComponents;
  int32_t maxFragmentUniformComponents;
  int32_t maxColorAttachments;
  int32_t maxDrawBuffers;
};

// What GL holds now. Whoever changes GL state outside the setters below
// writes the cache as well.
struct sRenderState {
  sRenderCaps caps;
  uint32_t boundTextures[kTextureUnits];
  int32_t boundKinds[kTextureUnits];  // eTextureKind of each bound name
  float lodBias[kTextureUnits];       // texture LOD bias of each unit (GL starts at 0)
  int32_t activeTextureUnit;
  int32_t arrayBuffer;    // -1: invalid, the next bind calls GL
  int32_t elementBuffer;  // -1: invalid
  int32_t uniformBuffer;
  int32_t vertexArray;
  uint8_t blendEnabled;
  int32_t blendSrc, blendDst, blendSrcAlpha, blendDstAlpha;  // eBlendFactor
  int32_t blendEquation;                                     // 0 add
  uint32_t program;
  int32_t viewport[4];
  uint8_t colorMask[4];
  uint8_t depthTest;
  int32_t depthFunc;  // eStencilFunc
  uint8_t depthWrite;
  uint8_t cullEnabled;
  int32_t cullFace;  // 0 back, 1 front
  uint8_t stencilTest;
  uint32_t stencilWriteMask;
  int32_t stencilFail, stencilDepthFail, stencilPass;  // eStencilOp
  int32_t stencilFunc;                                 // eStencilFunc
  int32_t stencilRef;
  uint32_t stencilReadMask;
  uint32_t enabledAttributes;  // bit = location
  float lineWidth;
  int32_t drawCalls, primitives;
  int32_t previousDrawCalls, previousPrimitives;
};

extern sRenderState g_RenderState;

struct sFrameBuffer {
  uint32_t glName;
  uint32_t attachments[FB_ATTACHMENT_COUNT];  // texture or renderbuffer names, 0 none
  int32_t width;
  int32_t height;
  uint8_t srgb;
};

struct sFrameBuffers {
  sFrameBuffer records[kMaxFrameBuffers];  // record 0: the window's framebuffer
  int32_t count;
  int32_t stack[kFrameBufferStackSize];
  int32_t top;
};

extern sFrameBuffers g_FrameBuffers;

// The layout of sQuadVertex (position, texture coordinate, packed colour; stride 24).
extern sVertexLayout g_DefaultVertexLayout;

namespace Render {
// ---- device start
// Called by the device start with its context current; false fails it.
bool LoadGLFunctions();
// Whole-word search of the extension string; with no string every name counts.
bool IsExtensionSupported(const char* name);
// Records capabilities and limits, the window's framebuffer and the default
// state; 0.
int Init();
// The client's end: pops the stack, deletes every framebuffer but the
// window's, logs a pending GL error and hands the profiler its own timers back.
void Shutdown();
// The GL debug callback: ignores a few noisy ids, logs the rest as errors.
void DebugMessageCallback(uint32_t source, uint32_t type, uint32_t id, uint32_t severity, int32_t length,
                          const char* message, const void* user);

// The window's framebuffer follows the window: the client's resize calls this
// before its render targets are rebuilt (and applies the viewport when that
// record is bound on top).
void SetDefaultFramebufferSize(int32_t width, int32_t height);

// Logs every pending GL error as "[Error OpenGL] <file>, line <n>: OpenGL error 0x<e>"; true when there was
// one.
bool CheckGLError(const char* file, int32_t line);

// ---- per frame and state
void ResetState();
// Flags: 1 colour, 2 depth, 4 stencil. Colour packed RGBA, red in the low byte.
void Clear(uint32_t flags, uint32_t color);
void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void SetColorMask(bool r, bool g, bool b, bool a);
// One factor pair for colour and alpha alike.
void SetBlend(bool enable, int32_t source, int32_t destination);
void SetBlendEquation(int32_t equation);  // 0 add, 1 subtract, 2 reverse subtract, 3 min, 4 max
void SetDepthTest(bool enable);
void SetDepthFunc(int32_t function);
void SetDepthWrite(bool enable);
void SetCulling(bool enable, int32_t face);
void SetStencilTest(bool enable);
void SetStencilMask(uint32_t writeMask);
void SetStencilFunc(int32_t function, int32_t reference, uint32_t mask);
void SetStencilOp(int32_t stencilFail, int32_t depthFail, int32_t pass);
void SetLineWidth(float width);
// True when the program changed.
bool UseProgram(uint32_t glName);
// Unit 0..23; switches the active unit only when needed; compares the name only.
void BindTexture(int32_t unit, int32_t kind, uint32_t glName);
// Unbinds it from every unit that holds it, then deletes it.
void DeleteTexture(uint32_t glName);
void BindArrayBuffer(uint32_t glName);
void BindElementBuffer(uint32_t glName);
void BindUniformBuffer(uint32_t glName);
void BindVertexArray(uint32_t glName);
// The next array and element buffer binds call GL (a VAO changed them).
void InvalidateBufferCache();
// Clears the cached bindings that are this buffer, then deletes it.
void DeleteBuffer(uint32_t glName);
// The GL enum of a texture kind.
uint32_t GetTextureTarget(int32_t kind);

// ---- geometry and draws (16-bit indices)
uint32_t CreateVertexArray(uint32_t vbo, uint32_t ibo, const sVertexLayout& layout);
void Draw(bool indexed, uintptr_t offsetOrFirst, int32_t count, int32_t primitive, int32_t instances);
void DrawVertexArray(uint32_t vao, bool indexed, uintptr_t offsetOrFirst, int32_t count, int32_t primitive,
                     int32_t instances);
// Triangles; indexed when ibo is not 0.
void DrawBuffers(uint32_t vbo, uint32_t ibo, const sVertexLayout& layout, int32_t count);
// Attribute offsets are client pointers; null indices draw arrays from vertex 0.
void DrawClientArrays(const sVertexLayout& layout, const uint16_t* indices, int32_t count, int32_t primitive);
// Two-float positions at location 0 from client memory.
void DrawPoints2D(const float* points, int32_t count, int32_t primitive);

// ---- framebuffers
uint32_t CreateFrameBuffer();
void DeleteFrameBuffer(uint32_t glName);
void PushFrameBuffer(uint32_t glName);
int32_t PopFrameBuffer();
// The record on top of the stack.
sFrameBuffer* GetTopFrameBuffer();
void AttachToFrameBuffer(int32_t attachment, uint32_t glObject, bool isTexture, int32_t width,
                         int32_t height);
uint32_t CreateDepthRenderbuffer(int32_t width, int32_t height);
void SetDrawBuffers(int32_t count, const bool* enabled);
// Flags: 1 colour, 2 depth, 4 stencil.
void BlitFramebuffer(uint32_t source, uint32_t destination, uint32_t flags);
void CopyFramebufferToTexture(uint32_t glTexture, int32_t width, int32_t height);
// A new[] array the caller frees; null for an empty rectangle or a failed allocation.
uint8_t* ReadPixels(int32_t format, int32_t x, int32_t y, int32_t width, int32_t height);
// Bytes per pixel of a read-back format (0 outside the table).
int32_t ReadPixelSize(int32_t format);
// Nanoseconds, or all bits set while the result is not there; a stored all-ones reads 0.
uint64_t GetTimerQueryResult(uint32_t query);
}  // namespace Render

// Blend state of a layer blend mode; values outside the table do nothing.
void LayerBlend_Apply(int32_t mode);
