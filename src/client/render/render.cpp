// Device start, capabilities, the state cache and the draws.
#include "client/render/render_internal.h"

#include <SDL.h>

#include <cstring>

#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"
#include "services/profiler.h"

// Mirror of the GL state. The setters below compare with it and skip calls that would change
// nothing, so code that changes the same state by a direct GL call must update the mirror too, or
// a later setter may skip a change that is needed.
sRenderState g_RenderState;
// Record 0 stands for the window's framebuffer and is filled in by Init.
sFrameBuffers g_FrameBuffers;
sVertexLayout g_DefaultVertexLayout;

namespace {
// The tables from here on are indexed by the engine's own constants, so their order is part of the
// contract: moving an entry silently selects another GL value.
const GLenum kPrimitives[] = {GL_POINTS,    GL_LINES,          GL_LINE_LOOP,   GL_LINE_STRIP,
                              GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
const GLenum kBlendFactors[] = {GL_ZERO,
                                GL_ONE,
                                GL_SRC_COLOR,
                                GL_ONE_MINUS_SRC_COLOR,
                                GL_SRC_ALPHA,
                                GL_ONE_MINUS_SRC_ALPHA,
                                GL_DST_ALPHA,
                                GL_ONE_MINUS_DST_ALPHA,
                                GL_DST_COLOR,
                                GL_ONE_MINUS_DST_COLOR,
                                GL_SRC_ALPHA_SATURATE};
// The order differs from that of the GL constants, where GL_EQUAL follows GL_LESS, so an index
// cannot simply be added to GL_NEVER.
const GLenum kFuncs[] = {GL_NEVER,  GL_LESS,  GL_LEQUAL,   GL_GREATER,
                         GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
const GLenum kStencilOps[] = {GL_KEEP,      GL_ZERO, GL_REPLACE,   GL_INCR,
                              GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
const GLenum kComponentTypes[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT,
                                  GL_INT,  GL_UNSIGNED_INT,  GL_FLOAT};
// Bytes per component, parallel to kComponentTypes; the two tables have to change together.
const int32_t kComponentSizes[] = {1, 1, 2, 2, 4, 4, 4};
// Indices 0 to 3 are colour attachments, 4 is depth and 5 is stencil.
const GLenum kAttachments[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                               GL_COLOR_ATTACHMENT3, GL_DEPTH_ATTACHMENT,  GL_STENCIL_ATTACHMENT};
const GLenum kTextureTargets[] = {GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP,
                                  GL_TEXTURE_CUBE_MAP_ARRAY};
// Entry 0 is GL_FUNC_ADD, which is what ResetState means by a blendEquation of 0.
const GLenum kBlendEquations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};

// An index outside the table falls back to the first entry instead of reading past the end: with
// eight entries in kFuncs, index 8 gives GL_NEVER. A wrong constant therefore shows up as a wrong
// state, not as an error.
template <size_t N>
GLenum FromTable(const GLenum (&table)[N], int32_t index) {
  return index >= 0 && size_t(index) < N ? table[index] : table[0];
}

// The profiler's GPU timers on the same table and read-back rule as ours.
class RenderQuerySource final : public IProfilerQuerySource {
 public:
  void Create(uint32_t* queries, int count) override {
    // The names are zeroed first, so without glQueryCounter they stay 0 and Timestamp and Delete
    // pass over them.
    for (int i = 0; i < count; ++i) queries[i] = 0;
    if (count > 0 && g_GL.glQueryCounter) g_GL.glGenQueries(count, queries);
  }
  void Delete(const uint32_t* queries, int count) override {
    for (int i = 0; i < count; ++i)
      if (queries[i]) g_GL.glDeleteQueries(1, &queries[i]);
  }
  void Timestamp(uint32_t query) override {
    if (query && g_GL.glQueryCounter) g_GL.glQueryCounter(query, GL_TIMESTAMP);
  }
  uint64_t Result(uint32_t query) override { return Render::GetTimerQueryResult(query); }
};
// Init hands the profiler its address, so it has to live as long as the program does.
RenderQuerySource g_QuerySource;

// Fills one entry from the loader; a missing one logs and gets the null GL's stub.
template <typename F>
bool Fetch(Render::GLProcLoader load, const char* name, F* slot, bool stubWhenMissing) {
  void* p = load(name);
  if (p) {
    *slot = reinterpret_cast<F>(p);
    return true;
  }
  *slot = stubWhenMissing ? reinterpret_cast<F>(Render::NullGLProc(name)) : nullptr;
  // False is returned even when a stub was installed, so the caller can report the gap while the
  // slot stays callable. A null slot is how users of an optional function see that it is absent.
  return false;
}

// Either name of a pair (or triple) of extension variants, else the message.
bool RequireExtension(std::initializer_list<const char*> names, const char* message) {
  for (const char* n : names)
    if (Render::IsExtensionSupported(n)) return true;
  g_Logger.Printf("%s", message);
  return false;
}

// Tells whether the features dropped from core profiles are available. The extension name alone is
// not enough, so the profile mask gets the last word.
bool IsCompatibilityContext() {
  if (!Render::IsExtensionSupported("GL_ARB_compatibility")) return false;
  // With no extension string every name counts as present: a core profile
  // (whose string is unavailable) still says what it is.
  GLint mask = 0;
  // A context too old to know this query leaves mask at 0 and so counts as a compatibility
  // context.
  g_GL.glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  // Clears the error such a query raises, so that a later CheckGLError does not blame another call
  // for it. The limit of 8 ends the loop even when glGetError keeps reporting errors.
  for (int i = 0; i < 8 && g_GL.glGetError() != GL_NO_ERROR; ++i) {
  }
  return (mask & GL_CONTEXT_CORE_PROFILE_BIT) == 0;
}

// Unknown values give a text too, never null, because DebugMessageCallback prints the result with
// %s; the two functions below keep the same rule.
const char* DebugSourceName(GLenum v) {
  switch (v) {
    case GL_DEBUG_SOURCE_API_ARB:
      return "API";
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM_ARB:
      return "WINDOW_SYSTEM";
    case GL_DEBUG_SOURCE_SHADER_COMPILER_ARB:
      return "SHADER_COMPILER";
    case GL_DEBUG_SOURCE_THIRD_PARTY_ARB:
      return "THIRD_PARTY";
    case GL_DEBUG_SOURCE_APPLICATION_ARB:
      return "APPLICATION";
    case GL_DEBUG_SOURCE_OTHER_ARB:
      return "OTHER";
    default:
      return "UNDEFINED";
  }
}
const char* DebugTypeName(GLenum v) {
  switch (v) {
    case GL_DEBUG_TYPE_ERROR_ARB:
      return "ERROR";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR_ARB:
      return "DEPRECATED_BEHAVIOR";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR_ARB:
      return "UNDEFINED_BEHAVIOR";
    case GL_DEBUG_TYPE_PORTABILITY_ARB:
      return "PORTABILITY";
    case GL_DEBUG_TYPE_PERFORMANCE_ARB:
      return "PERFORMANCE";
    case GL_DEBUG_TYPE_OTHER_ARB:
      return "OTHER";
    default:
      return "UNDEFINED";
  }
}
const char* DebugSeverityName(GLenum v) {
  switch (v) {
    case GL_DEBUG_SEVERITY_HIGH_ARB:
      return "HIGH";
    case GL_DEBUG_SEVERITY_MEDIUM_ARB:
      return "MEDIUM";
    case GL_DEBUG_SEVERITY_LOW_ARB:
      return "LOW";
    default:
      return "UNDEFINED";
  }
}

// Points the attributes of the bound vertex array at the layout's data and switches arrays on or
// off only where enabledAttributes says they differ. That mask describes vertex array 0, so this
// may run only while 0 is bound, as DrawBuffers and DrawClientArrays see to.
void SetAttributePointers(const sVertexLayout& layout) {
  uint32_t used = 0;
  const int32_t n = layout.count < kMaxVertexAttributes ? layout.count : kMaxVertexAttributes;
  for (int32_t i = 0; i < n; ++i) {
    const sVertexAttribute& a = layout.attributes[i];
    // The location becomes a shift count below, so one outside the range is skipped; the mask also
    // limits kMaxVertexAttributes to 32.
    if (a.location < 0 || a.location >= kMaxVertexAttributes) continue;
    // GL ties the pointer to the array buffer bound at this moment, so the buffer must be bound
    // before. With buffer 0 bound the offset is taken as an address in client memory.
    g_GL.glVertexAttribPointer(GLuint(a.location), a.count, Render::ComponentTypeToGL(a.type),
                               a.normalized ? GL_TRUE : GL_FALSE, a.stride,
                               reinterpret_cast<const void*>(a.offset));
    const uint32_t bit = 1u << a.location;
    if (!(g_RenderState.enabledAttributes & bit)) g_GL.glEnableVertexAttribArray(GLuint(a.location));
    used |= bit;
  }
  // An array left on by an earlier layout would still be read from its old pointer. With locations
  // 0, 1 and 3 enabled and only 0 and 1 used, location 3 is switched off here.
  for (int32_t location = 0; location < kMaxVertexAttributes; ++location) {
    const uint32_t bit = 1u << location;
    if ((g_RenderState.enabledAttributes & bit) && !(used & bit))
      g_GL.glDisableVertexAttribArray(GLuint(location));
  }
  g_RenderState.enabledAttributes = used;
}
}  // namespace

// ---------------------------------------------------------------------------
// Layouts

int32_t VertexComponentSize(int32_t type) {
  // An unknown type counts as 0 bytes, so it adds nothing to a stride.
  return type >= 0 && type < int32_t(sizeof(kComponentSizes) / sizeof(kComponentSizes[0]))
             ? kComponentSizes[type]
             : 0;
}

// Sums the sizes of the attributes and ignores their stride and offset fields, so the result is
// the real stride only for vertices without padding. The default layout gives 3 * 4 + 2 * 4 + 4 *
// 1 = 24.
int32_t sVertexLayout::GetStride() const {
  int32_t stride = 0;
  for (int32_t i = 0; i < count && i < kMaxVertexAttributes; ++i)
    stride += VertexComponentSize(attributes[i].type) * attributes[i].count;
  return stride;
}

void sVertexLayout::Add(int32_t location, int32_t type, int32_t componentCount, bool normalized,
                        int32_t stride, uintptr_t offset) {
  if (count < 0) count = 0;
  // A full layout drops the attribute without telling the caller.
  if (count >= kMaxVertexAttributes) return;
  sVertexAttribute& a = attributes[count++];
  a.offset = offset;
  a.location = location;
  a.type = type;
  a.count = componentCount;
  a.normalized = normalized;
  a.stride = stride;
}

int32_t sVertexLayout::Find(int32_t location) const {
  for (int32_t i = 0; i < count && i < kMaxVertexAttributes; ++i)
    if (attributes[i].location == location) return i;
  return -1;
}

// The last attribute moves into the gap, so the order may change. Offsets and strides stay as they
// were, because the vertex data still contains the colour. If the colour is itself the last one,
// it is copied onto itself and then cleared.
void sVertexLayout::RemoveColor() {
  const int32_t i = Find(VATTR_COLOR);
  if (i < 0) return;
  attributes[i] = attributes[count - 1];
  attributes[--count] = {};
}

void sVertexLayout::RemoveSkinning() {
  // Searches again after each removal, because the attribute moved into the gap can be a match as
  // well. Repeated entries all go, whereas RemoveColor takes out only the first it finds.
  for (int32_t i = Find(VATTR_BLEND_INDEX); i >= 0; i = Find(VATTR_BLEND_INDEX)) {
    attributes[i] = attributes[count - 1];
    attributes[--count] = {};
  }
  for (int32_t i = Find(VATTR_BLEND_WEIGHT); i >= 0; i = Find(VATTR_BLEND_WEIGHT)) {
    attributes[i] = attributes[count - 1];
    attributes[--count] = {};
  }
}

namespace Render {
GLenum PrimitiveToGL(int32_t primitive) { return FromTable(kPrimitives, primitive); }
GLenum BlendFactorToGL(int32_t factor) { return FromTable(kBlendFactors, factor); }
GLenum FuncToGL(int32_t function) { return FromTable(kFuncs, function); }
GLenum StencilOpToGL(int32_t op) { return FromTable(kStencilOps, op); }
GLenum ComponentTypeToGL(int32_t type) { return FromTable(kComponentTypes, type); }
GLenum AttachmentToGL(int32_t attachment) { return FromTable(kAttachments, attachment); }
uint32_t GetTextureTarget(int32_t kind) { return FromTable(kTextureTargets, kind); }

// Picks the largest alignment GL accepts that divides the row size, so that GL assumes no padding
// between rows: 16 bytes give 8, 12 give 4, 10 give 2 and 7 give 1.
GLint RowAlignment(int64_t rowBytes) {
  if (rowBytes % 8 == 0) return 8;
  if (rowBytes % 4 == 0) return 4;
  if (rowBytes & 1) return 1;
  return 2;
}

// Empties GL's error queue into the log and tells whether there was anything in it. Errors are
// kept until read, so the place logged is where they were noticed, which may be later than the
// call that raised them.
bool CheckGLError(const char* file, int32_t line) {
  bool any = false;
  // Limited to 16 rounds, since a context that keeps returning an error would otherwise hold the
  // program here.
  for (int i = 0; i < 16; ++i) {
    const GLenum error = g_GL.glGetError();
    if (error == GL_NO_ERROR) break;
    g_Logger.Printf("[Error OpenGL] %s, line %i: OpenGL error 0x%X\n", file, line, error);
    any = true;
  }
  return any;
}

// ---------------------------------------------------------------------------
// Device start

bool IsExtensionSupported(const char* name) {
  // Names in the extension string are separated by spaces, so a name containing one could match
  // across two entries.
  if (!name || !*name || strchr(name, ' ')) return false;
  const char* all = reinterpret_cast<const char*>(g_GL.glGetString(GL_EXTENSIONS));
  // Asking for the string raises an error in a core profile; it is cleared here so that it is not
  // reported for a later call.
  for (int i = 0; i < 8 && g_GL.glGetError() != GL_NO_ERROR; ++i) {
  }
  // Without a string nothing can be ruled out, so each name counts as supported and true is no
  // proof that the extension exists.
  if (!all) return true;
  const size_t length = strlen(name);
  // Only a whole word counts: GL_EXT_texture is found inside GL_EXT_texture_sRGB but has an
  // underscore after it, so the search goes on one character further.
  for (const char* p = strstr(all, name); p; p = strstr(p + 1, name))
    if ((p == all || p[-1] == ' ') && (p[length] == ' ' || p[length] == 0)) return true;
  return false;
}

// Runs in a fixed order: base functions, extension checks, then the remaining functions. A missing
// function only clears ok, so that one run logs all the missing names, while a missing extension
// returns at once and leaves the later functions unloaded.
bool LoadGLFunctions() {
  const GLProcLoader load = GetGLProcLoader();
  bool ok = true;
  // OpenGL 1.1 first: the extension checks below need it.
#define BM2_FETCH_BASE(name)                                            \
  if (!Fetch(load, #name, &g_GL.name, true)) {                          \
    g_Logger.Printf("[Error] Unsupported OpenGL function %s\n", #name); \
    ok = false;                                                         \
  }
  BM2_GL_BASE_FUNCTIONS(BM2_FETCH_BASE)
#undef BM2_FETCH_BASE

  if (!IsExtensionSupported("GL_EXT_texture_compression_s3tc")) {
    g_Logger.Printf("[Error] Unsupported OpenGL extension GL_EXT_texture_compression_s3tc\n");
    // The ANGLE variants split the formats up, so DXT1, DXT3 and DXT5 must all be covered before
    // they can stand in for the single extension.
    const bool angle = IsExtensionSupported("GL_ANGLE_texture_compression_dxt3") &&
                       IsExtensionSupported("GL_ANGLE_texture_compression_dxt5") &&
                       (IsExtensionSupported("GL_EXT_texture_compression_dxt1") ||
                        IsExtensionSupported("GL_ANGLE_texture_compression_dxt1"));
    if (!angle) return false;
    g_Logger.Printf("Using alternative dxt OpenGL extensions...\n");
  }
  if (!RequireExtension(
          {"GL_ARB_texture_float", "GL_OES_texture_float"},
          "[Error] Unsupported OpenGL extension GL_ARB_texture_float or GL_OES_texture_float\n"))
    return false;
  if (!RequireExtension({"GL_ARB_texture_rg", "GL_EXT_texture_rg"},
                        "[Error] Unsupported OpenGL extension GL_ARB_texture_rg or GL_EXT_texture_rg\n"))
    return false;
  if (!RequireExtension(
          {"GL_ARB_vertex_array_object", "GL_OES_vertex_array_object"},
          "[Error] Unsupported OpenGL extension GL_ARB_vertex_array_object or GL_OES_vertex_array_object\n"))
    return false;
  if (!RequireExtension(
          {"GL_ARB_framebuffer_sRGB", "GL_EXT_framebuffer_sRGB", "GL_EXT_texture_sRGB"},
          "[Error] Unsupported OpenGL extension GL_ARB_framebuffer_sRGB or GL_EXT_framebuffer_sRGB "
          "or GL_EXT_texture_sRGB\n"))
    return false;
  // ALPHA and LUMINANCE formats, client arrays on VAO 0, the mipmap hint and
  // the texture LOD bias are not in a core profile.
  if (!IsCompatibilityContext()) {
    g_Logger.Printf(
        "[Error] Unsupported OpenGL extension GL_ARB_compatibility (the game needs a compatibility context, "
        "not a core profile)\n");
    return false;
  }

// The result is ignored and no stub is installed: an absent optional function stays null, and its
// users have to test the pointer before the call.
#define BM2_FETCH_OPTIONAL(name) Fetch(load, #name, &g_GL.name, false);
  BM2_GL_OPTIONAL_FUNCTIONS(BM2_FETCH_OPTIONAL)
#undef BM2_FETCH_OPTIONAL

#define BM2_FETCH_REQUIRED(name)                                        \
  if (!Fetch(load, #name, &g_GL.name, true)) {                          \
    g_Logger.Printf("[Error] Unsupported OpenGL function %s\n", #name); \
    ok = false;                                                         \
  }
  BM2_GL_REQUIRED_FUNCTIONS(BM2_FETCH_REQUIRED)
#undef BM2_FETCH_REQUIRED
  return ok;
}

void DebugMessageCallback(uint32_t source, uint32_t type, uint32_t id, uint32_t severity, int32_t,
                          const char* message, const void*) {
  // Buffer placement notes and similar chatter that say nothing wrong.
  static const uint32_t kIgnored[] = {2, 7, 131076, 131154, 131169, 131185, 131218, 131220};
  for (uint32_t ignored : kIgnored)
    if (id == ignored) return;
  g_Logger.Printf("[Error] [OpenGL debug] %s [source=%s type=%s severity=%s id=%d]\n", message ? message : "",
                  DebugSourceName(source), DebugTypeName(type), DebugSeverityName(severity), int32_t(id));
}

// Needs a current context and loaded GL functions. It fills in the capabilities, takes over the
// window's framebuffer and brings GL and the state mirror into agreement, which the setters rely
// on from then on.
int Init() {
  g_Logger.Printf("Render::Init() ...\n");
  if (g_DevMode && g_GL.glDebugMessageControlARB) {
    static const GLenum kSources[] = {GL_DEBUG_SOURCE_API_ARB,
                                      GL_DEBUG_SOURCE_WINDOW_SYSTEM_ARB,
                                      GL_DEBUG_SOURCE_SHADER_COMPILER_ARB,
                                      GL_DEBUG_SOURCE_THIRD_PARTY_ARB,
                                      GL_DEBUG_SOURCE_APPLICATION_ARB,
                                      GL_DEBUG_SOURCE_OTHER_ARB};
    static const GLenum kSeverities[] = {GL_DEBUG_SEVERITY_HIGH_ARB, GL_DEBUG_SEVERITY_MEDIUM_ARB,
                                         GL_DEBUG_SEVERITY_LOW_ARB};
    static const GLenum kTypes[] = {GL_DEBUG_TYPE_ERROR_ARB,
                                    GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR_ARB,
                                    GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR_ARB,
                                    GL_DEBUG_TYPE_PORTABILITY_ARB,
                                    GL_DEBUG_TYPE_PERFORMANCE_ARB,
                                    GL_DEBUG_TYPE_OTHER_ARB};
    // Synchronous output makes GL call back from inside the call that caused the message, so a
    // breakpoint in DebugMessageCallback shows the origin on the stack.
    g_GL.glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS_ARB);
    RENDER_CHECK_GL();
    if (g_GL.glDebugMessageCallbackARB) g_GL.glDebugMessageCallbackARB(&DebugMessageCallback, nullptr);
    RENDER_CHECK_GL();
    // A count of 0 with no id list applies to the whole combination; 6 sources, 3 severities and 6
    // types make 108 calls.
    for (GLenum source : kSources)
      for (GLenum severity : kSeverities)
        for (GLenum type : kTypes) {
          g_GL.glDebugMessageControlARB(source, type, severity, 0, nullptr, GL_TRUE);
          RENDER_CHECK_GL();
        }
  }

  // All zeros is a usable start: the top of the stack is then 0, which names the window's record.
  memset(&g_FrameBuffers, 0, sizeof(g_FrameBuffers));
  memset(&g_RenderState.caps, 0, sizeof(g_RenderState.caps));
  memset(g_RenderState.boundTextures, 0, sizeof(g_RenderState.boundTextures));
  memset(g_RenderState.boundKinds, 0, sizeof(g_RenderState.boundKinds));
  for (float& bias : g_RenderState.lodBias) bias = 0.0f;

  sRenderCaps& caps = g_RenderState.caps;
  caps.pvrtc = IsExtensionSupported("GL_IMG_texture_compression_pvrtc");
  caps.etc1 = IsExtensionSupported("GL_OES_compressed_ETC1_RGB8_texture");
  caps.atc = IsExtensionSupported("GL_AMD_compressed_ATC_texture") ||
             IsExtensionSupported("GL_ATI_texture_compression_atitc");
  static const char* const kS3TC[] = {
      "GL_OES_texture_compression_S3TC",   "GL_EXT_texture_compression_s3tc",
      "GL_EXT_texture_compression_dxt1",   "GL_EXT_texture_compression_dxt3",
      "GL_EXT_texture_compression_dxt5",   "GL_ANGLE_texture_compression_dxt1",
      "GL_ANGLE_texture_compression_dxt3", "GL_ANGLE_texture_compression_dxt5"};
  // A single variant is enough to set this capability; the stricter test, which can refuse the
  // device, is in LoadGLFunctions.
  for (const char* name : kS3TC) caps.s3tc |= IsExtensionSupported(name);
  caps.bgra8888 = IsExtensionSupported("GL_EXT_texture_format_BGRA8888") ||
                  IsExtensionSupported("APPLE_texture_format_BGRA8888");
  caps.borderClamp = IsExtensionSupported("GL_ARB_texture_border_clamp");
  caps.bgrUpload = caps.bgraUpload = IsExtensionSupported("GL_EXT_bgra");
  // Taken for granted here rather than asked of the driver.
  caps.npot = caps.npotMipmaps = 1;
  caps.maxAnisotropy = 1.0f;
  if (IsExtensionSupported("GL_ARB_texture_filter_anisotropic") ||
      IsExtensionSupported("GL_EXT_texture_filter_anisotropic")) {
    g_GL.glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &caps.maxAnisotropy);
    g_Logger.Printf("OGL: %s = %f\n", "GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT", double(caps.maxAnisotropy));
    // Written as a negated comparison so that NaN ends up at 1 too, not just values that are too
    // small.
    if (!(caps.maxAnisotropy >= 1.0f)) caps.maxAnisotropy = 1.0f;
    // Mesa's software rasterisers take as many samples as a footprint is
    // long, past any anisotropy limit (a screen of 1:1000 footprints takes
    // most of a minute): a stretched view holds a frame, and the window.
    const char* renderer = reinterpret_cast<const char*>(g_GL.glGetString(GL_RENDERER));
    if (caps.maxAnisotropy > 1.0f && OS_IsSoftwareRenderer(renderer)) {
      g_Logger.Printf("OGL: no anisotropic filtering on the software renderer \"%s\"\n", renderer);
      caps.maxAnisotropy = 1.0f;
    }
  }

  // One limit to ask for and log; keep says where the value is stored as well, and null means that
  // it is only logged.
  struct sQuery {
    const char* name;
    GLenum value;
    int32_t* keep;
  };
  const sQuery queries[] = {
      {"GL_MAX_TEXTURE_SIZE", GL_MAX_TEXTURE_SIZE, &caps.maxTextureSize},
      {"GL_MAX_VERTEX_UNIFORM_COMPONENTS", GL_MAX_VERTEX_UNIFORM_COMPONENTS,
       &caps.maxVertexUniformComponents},
      {"GL_MAX_FRAGMENT_UNIFORM_COMPONENTS", GL_MAX_FRAGMENT_UNIFORM_COMPONENTS,
       &caps.maxFragmentUniformComponents},
      {"GL_MAX_SAMPLES", GL_MAX_SAMPLES, nullptr},
      {"GL_MAX_COMBINED_VERTEX_UNIFORM_COMPONENTS", GL_MAX_COMBINED_VERTEX_UNIFORM_COMPONENTS, nullptr},
      {"GL_MAX_COMBINED_FRAGMENT_UNIFORM_COMPONENTS", GL_MAX_COMBINED_FRAGMENT_UNIFORM_COMPONENTS, nullptr},
      {"GL_MAX_VERTEX_UNIFORM_BLOCKS", GL_MAX_VERTEX_UNIFORM_BLOCKS, nullptr},
      {"GL_MAX_FRAGMENT_UNIFORM_BLOCKS", GL_MAX_FRAGMENT_UNIFORM_BLOCKS, nullptr},
      {"GL_MAX_UNIFORM_BLOCK_SIZE", GL_MAX_UNIFORM_BLOCK_SIZE, nullptr},
      {"GL_MAX_ARRAY_TEXTURE_LAYERS", GL_MAX_ARRAY_TEXTURE_LAYERS, nullptr},
      {"GL_MAX_TEXTURE_IMAGE_UNITS", GL_MAX_TEXTURE_IMAGE_UNITS, nullptr},
      {"GL_MIN_MAP_BUFFER_ALIGNMENT", GL_MIN_MAP_BUFFER_ALIGNMENT, nullptr},
      {"GL_MIN_MAP_BUFFER_ALIGNMENT", GL_MIN_MAP_BUFFER_ALIGNMENT, nullptr},
      {"GL_MAX_VERTEX_ATTRIBS", GL_MAX_VERTEX_ATTRIBS, nullptr},
      {"GL_MAX_VARYING_VECTORS", GL_MAX_VARYING_VECTORS, nullptr},
      {"GL_MAX_COLOR_ATTACHMENTS", GL_MAX_COLOR_ATTACHMENTS, &caps.maxColorAttachments},
      {"GL_MAX_DRAW_BUFFERS", GL_MAX_DRAW_BUFFERS, &caps.maxDrawBuffers},
  };
  for (const sQuery& q : queries) {
    // Stays 0 when the driver rejects the query, so a stored limit of 0 means that it is unknown.
    GLint value = 0;
    g_GL.glGetIntegerv(q.value, &value);
    g_Logger.Printf("OGL: %s = %d\n", q.name, value);
    if (q.keep) *q.keep = value;
  }
  RENDER_CHECK_GL();

  // Whatever is bound at start counts as the window's framebuffer, so its name need not be 0. Its
  // size comes from the viewport, which GL sets to the window's size when a context is first made
  // current.
  GLint binding = 0;
  GLint viewport[4] = {0, 0, 0, 0};
  g_GL.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
  g_GL.glGetIntegerv(GL_VIEWPORT, viewport);
  sFrameBuffer& window = g_FrameBuffers.records[0];
  window.glName = uint32_t(binding);
  window.width = viewport[2];
  window.height = viewport[3];
  window.srgb = 1;
  // SetDefaultFramebufferSize leaves the viewport alone until this count is above 0.
  g_FrameBuffers.count = 1;
  g_GL.glEnable(GL_FRAMEBUFFER_SRGB);
  g_Logger.Printf("OGL Caps: default framebuffer size = %dx%d\n", window.width, window.height);
  SetViewport(0, 0, window.width, window.height);

  // Clear trusts the mirrored write masks, so ResetState has to bring them into line with GL
  // first.
  ResetState();
  Clear(1 | 2 | 4, 0);
  // Shows the cleared buffer at once, but only when the current context draws to our own window.
  if (g_OSWindow.window && SDL_GL_GetCurrentWindow() == g_OSWindow.window)
    SDL_GL_SwapWindow(g_OSWindow.window);
  // ResetState has just zeroed both counters, so the previous frame's figures start at 0.
  g_RenderState.previousDrawCalls = g_RenderState.drawCalls;
  g_RenderState.previousPrimitives = g_RenderState.primitives;

  g_GL.glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  g_GL.glDisable(GL_DITHER);
  RENDER_CHECK_GL();

  g_DefaultVertexLayout = {};
  // A vertex takes 24 bytes: three floats at 0, two floats at 12 and four colour bytes at 20. The
  // colour is normalised, so a byte of 255 reaches the shader as 1.0.
  g_DefaultVertexLayout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 24, 0);
  g_DefaultVertexLayout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 24, 12);
  g_DefaultVertexLayout.Add(VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, true, 24, 20);
  Profiler_SetQuerySource(&g_QuerySource);
  g_Logger.Printf("Render::Init() end\n");
  return 0;
}

void SetDefaultFramebufferSize(int32_t width, int32_t height) {
  sFrameBuffer& window = g_FrameBuffers.records[0];
  window.width = width;
  window.height = height;
  // The viewport follows only while the window's framebuffer is on top of the stack. While another
  // one is in use just the record changes, so that rendering keeps its own viewport.
  if (g_FrameBuffers.count > 0 && g_FrameBuffers.stack[g_FrameBuffers.top] == 0)
    SetViewport(0, 0, width, height);
}

// ---------------------------------------------------------------------------
// State

void ResetState() {
  // Sends the values without comparing them first, because the mirror may be wrong at this point.
  // Each GL call here has its mirrored field beside it; changing one without the other would make
  // a setter skip a change that is needed.
  sRenderState& s = g_RenderState;
  g_GL.glUseProgram(0);
  s.program = 0;
  // Counts down so that unit 0 is the active one at the end, as activeTextureUnit then says.
  for (int32_t unit = kTextureUnits - 1; unit >= 0; --unit) {
    g_GL.glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    g_GL.glBindTexture(GL_TEXTURE_2D, 0);
    s.boundTextures[unit] = 0;
    s.boundKinds[unit] = TEXKIND_2D;
  }
  s.activeTextureUnit = 0;
  // The viewport is sent again rather than reset: SetViewport may have skipped its call because
  // the mirror already held these numbers.
  g_GL.glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
  g_GL.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  s.colorMask[0] = s.colorMask[1] = s.colorMask[2] = s.colorMask[3] = 1;
  // The element binding belongs to the bound vertex array: VAO 0 first.
  g_GL.glBindVertexArray(0);
  s.vertexArray = 0;
  g_GL.glBindBuffer(GL_ARRAY_BUFFER, 0);
  g_GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  g_GL.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  s.arrayBuffer = s.elementBuffer = s.uniformBuffer = 0;
  g_GL.glDisable(GL_BLEND);
  g_GL.glBlendFunc(GL_ONE, GL_ZERO);
  g_GL.glBlendEquation(GL_FUNC_ADD);
  s.blendEnabled = 0;
  // glBlendFunc sets the factors for colour and alpha together, so both pairs of fields take the
  // same values.
  s.blendSrc = s.blendSrcAlpha = BLEND_ONE;
  s.blendDst = s.blendDstAlpha = BLEND_ZERO;
  s.blendEquation = 0;
  g_GL.glDisable(GL_DEPTH_TEST);
  g_GL.glDepthFunc(GL_LESS);
  g_GL.glDepthMask(GL_TRUE);
  s.depthTest = 0;
  s.depthFunc = FUNC_LESS;
  s.depthWrite = 1;
  g_GL.glDisable(GL_CULL_FACE);
  g_GL.glCullFace(GL_BACK);
  s.cullEnabled = 0;
  s.cullFace = 0;
  g_GL.glDisable(GL_STENCIL_TEST);
  g_GL.glStencilMask(~0u);
  g_GL.glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  g_GL.glStencilFunc(GL_ALWAYS, 0, ~0u);
  s.stencilTest = 0;
  s.stencilWriteMask = ~0u;
  s.stencilFail = s.stencilDepthFail = s.stencilPass = STENCILOP_KEEP;
  s.stencilFunc = FUNC_ALWAYS;
  s.stencilRef = 0;
  s.stencilReadMask = ~0u;
  g_GL.glLineWidth(1.0f);
  s.lineWidth = 1.0f;
  // Vertex array 0 was bound above, so this switches off exactly the arrays that enabledAttributes
  // keeps track of.
  for (GLuint location = 0; location < GLuint(kMaxVertexAttributes); ++location)
    g_GL.glDisableVertexAttribArray(location);
  s.enabledAttributes = 0;
  s.drawCalls = 0;
  s.primitives = 0;
}

// In flags, 1 selects colour, 2 depth and 4 stencil. glClear obeys the write masks, so closed
// colour and depth masks are opened first. They stay open afterwards: a caller that wants them
// closed has to set them again.
void Clear(uint32_t flags, uint32_t color) {
  GLbitfield bits = 0;
  if (flags & 1) {
    const uint8_t* m = g_RenderState.colorMask;
    if (!m[0] || !m[1] || !m[2] || !m[3]) SetColorMask(true, true, true, true);
    // Red sits in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red.
    g_GL.glClearColor(float(color & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                      float((color >> 16) & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & 2) {
    if (!g_RenderState.depthWrite) SetDepthWrite(true);
    g_GL.glClearDepth(1.0);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & 4) {
    g_GL.glClearStencil(0);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  if (bits) g_GL.glClear(bits);
}

void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  int32_t* v = g_RenderState.viewport;
  if (v[0] == x && v[1] == y && v[2] == width && v[3] == height) return;
  v[0] = x;
  v[1] = y;
  v[2] = width;
  v[3] = height;
  g_GL.glViewport(x, y, width, height);
}

void SetColorMask(bool r, bool g, bool b, bool a) {
  uint8_t* m = g_RenderState.colorMask;
  if (m[0] == r && m[1] == g && m[2] == b && m[3] == a) return;
  m[0] = r;
  m[1] = g;
  m[2] = b;
  m[3] = a;
  g_GL.glColorMask(r, g, b, a);
}

// The factors are stored and sent even when blending is being switched off, so they are already in
// place when it is switched on again.
void SetBlend(bool enable, int32_t source, int32_t destination) {
  sRenderState& s = g_RenderState;
  if (s.blendEnabled != enable) {
    s.blendEnabled = enable;
    if (enable)
      g_GL.glEnable(GL_BLEND);
    else
      g_GL.glDisable(GL_BLEND);
  }
  // The alpha factors have fields of their own and are compared as well; if they differ from the
  // colour pair, the call is still needed to bring both pairs together.
  if (s.blendSrc != source || s.blendDst != destination || s.blendSrcAlpha != source ||
      s.blendDstAlpha != destination) {
    s.blendSrc = s.blendSrcAlpha = source;
    s.blendDst = s.blendDstAlpha = destination;
    g_GL.glBlendFunc(BlendFactorToGL(source), BlendFactorToGL(destination));
  }
}

void SetBlendEquation(int32_t equation) {
  if (g_RenderState.blendEquation == equation) return;
  g_RenderState.blendEquation = equation;
  g_GL.glBlendEquation(FromTable(kBlendEquations, equation));
}

void SetDepthTest(bool enable) {
  if (g_RenderState.depthTest == enable) return;
  g_RenderState.depthTest = enable;
  if (enable)
    g_GL.glEnable(GL_DEPTH_TEST);
  else
    g_GL.glDisable(GL_DEPTH_TEST);
}

void SetDepthFunc(int32_t function) {
  if (g_RenderState.depthFunc == function) return;
  g_RenderState.depthFunc = function;
  g_GL.glDepthFunc(FuncToGL(function));
}

// This mask also governs depth clears, which is why Clear opens it through here.
void SetDepthWrite(bool enable) {
  if (g_RenderState.depthWrite == enable) return;
  g_RenderState.depthWrite = enable;
  g_GL.glDepthMask(enable ? GL_TRUE : GL_FALSE);
}

void SetCulling(bool enable, int32_t face) {
  sRenderState& s = g_RenderState;
  if (s.cullEnabled != enable) {
    s.cullEnabled = enable;
    if (enable)
      g_GL.glEnable(GL_CULL_FACE);
    else
      g_GL.glDisable(GL_CULL_FACE);
  }
  // A face of 1 culls front faces, and any other value culls back faces. It is kept up to date
  // even while culling is off.
  if (s.cullFace != face) {
    s.cullFace = face;
    g_GL.glCullFace(face == 1 ? GL_FRONT : GL_BACK);
  }
}

void SetStencilTest(bool enable) {
  if (g_RenderState.stencilTest == enable) return;
  g_RenderState.stencilTest = enable;
  if (enable)
    g_GL.glEnable(GL_STENCIL_TEST);
  else
    g_GL.glDisable(GL_STENCIL_TEST);
}

void SetStencilMask(uint32_t writeMask) {
  if (g_RenderState.stencilWriteMask == writeMask) return;
  g_RenderState.stencilWriteMask = writeMask;
  g_GL.glStencilMask(writeMask);
}

void SetStencilFunc(int32_t function, int32_t reference, uint32_t mask) {
  sRenderState& s = g_RenderState;
  // Function, reference and mask reach GL in one call, so a difference in one of them sends all
  // three.
  if (s.stencilFunc == function && s.stencilRef == reference && s.stencilReadMask == mask) return;
  s.stencilFunc = function;
  s.stencilRef = reference;
  s.stencilReadMask = mask;
  g_GL.glStencilFunc(FuncToGL(function), reference, mask);
}

void SetStencilOp(int32_t stencilFail, int32_t depthFail, int32_t pass) {
  sRenderState& s = g_RenderState;
  if (s.stencilFail == stencilFail && s.stencilDepthFail == depthFail && s.stencilPass == pass) return;
  s.stencilFail = stencilFail;
  s.stencilDepthFail = depthFail;
  s.stencilPass = pass;
  g_GL.glStencilOp(StencilOpToGL(stencilFail), StencilOpToGL(depthFail), StencilOpToGL(pass));
}

void SetLineWidth(float width) {
  if (g_RenderState.lineWidth == width) return;
  g_RenderState.lineWidth = width;
  g_GL.glLineWidth(width);
}

// Returns true only when the program really changed, so a caller can tell a switch from a repeated
// request.
bool UseProgram(uint32_t glName) {
  if (g_RenderState.program == glName) return false;
  g_RenderState.program = glName;
  g_GL.glUseProgram(glName);
  return true;
}

void BindTexture(int32_t unit, int32_t kind, uint32_t glName) {
  if (unit < 0 || unit >= kTextureUnits) return;
  sRenderState& s = g_RenderState;
  // Comparing the name is enough for a texture, since GL fixes its target at the first bind. This
  // return leaves the active unit as it was, so a caller that goes on to upload cannot count on
  // unit being active.
  if (s.boundTextures[unit] == glName) return;
  if (s.activeTextureUnit != unit) {
    g_GL.glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    s.activeTextureUnit = unit;
  }
  g_GL.glBindTexture(GetTextureTarget(kind), glName);
  s.boundTextures[unit] = glName;
  // Remembered because DeleteTexture has to unbind from the same target.
  s.boundKinds[unit] = kind;
}

void DeleteTexture(uint32_t glName) {
  if (glName == 0) return;
  sRenderState& s = g_RenderState;
  // The texture may sit on several units, so all of them are searched. GL can hand out a deleted
  // name again, and a stale entry would make BindTexture skip binding the new texture.
  for (int32_t unit = 0; unit < kTextureUnits; ++unit) {
    if (s.boundTextures[unit] != glName) continue;
    if (s.activeTextureUnit != unit) {
      g_GL.glActiveTexture(GL_TEXTURE0 + GLenum(unit));
      s.activeTextureUnit = unit;
    }
    g_GL.glBindTexture(GetTextureTarget(s.boundKinds[unit]), 0);
    s.boundTextures[unit] = 0;
  }
  g_GL.glDeleteTextures(1, &glName);
}

void BindArrayBuffer(uint32_t glName) {
  // The mirror is signed so that InvalidateBufferCache can store -1 for an unknown binding.
  if (g_RenderState.arrayBuffer == int32_t(glName)) return;
  g_RenderState.arrayBuffer = int32_t(glName);
  g_GL.glBindBuffer(GL_ARRAY_BUFFER, glName);
}

// This binding belongs to the bound vertex array, so the mirrored value holds only as long as that
// array stays bound; code that switches to another array calls InvalidateBufferCache.
void BindElementBuffer(uint32_t glName) {
  if (g_RenderState.elementBuffer == int32_t(glName)) return;
  g_RenderState.elementBuffer = int32_t(glName);
  g_GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, glName);
}

void BindUniformBuffer(uint32_t glName) {
  if (g_RenderState.uniformBuffer == int32_t(glName)) return;
  g_RenderState.uniformBuffer = int32_t(glName);
  g_GL.glBindBuffer(GL_UNIFORM_BUFFER, glName);
}

void BindVertexArray(uint32_t glName) {
  if (g_RenderState.vertexArray == int32_t(glName)) return;
  g_RenderState.vertexArray = int32_t(glName);
  g_GL.glBindVertexArray(glName);
}

// Storing -1 makes the next bind of either buffer go through to GL. The uniform buffer is left out
// because its binding does not change with the vertex array.
void InvalidateBufferCache() {
  g_RenderState.arrayBuffer = -1;
  g_RenderState.elementBuffer = -1;
}

void DeleteBuffer(uint32_t glName) {
  if (glName == 0) return;
  sRenderState& s = g_RenderState;
  // GL drops its own bindings of a deleted buffer, and the mirror follows. Otherwise a new buffer
  // given the same name would look bound already and never be bound.
  if (s.arrayBuffer == int32_t(glName)) s.arrayBuffer = 0;
  if (s.elementBuffer == int32_t(glName)) s.elementBuffer = 0;
  if (s.uniformBuffer == int32_t(glName)) s.uniformBuffer = 0;
  g_GL.glDeleteBuffers(1, &glName);
}

// ---------------------------------------------------------------------------
// Geometry and draws

uint32_t CreateVertexArray(uint32_t vbo, uint32_t ibo, const sVertexLayout& layout) {
  // Records the layout and the element buffer in a new vertex array, so that DrawVertexArray later
  // needs only its name. The caller owns the returned name.
  GLuint vao = 0;
  g_GL.glGenVertexArrays(1, &vao);
  BindVertexArray(vao);
  // A new vertex array has no element buffer, whatever the mirror says; without this the bind
  // below could be skipped and indexed draws would find no indices.
  InvalidateBufferCache();
  // A vbo of -1 binds nothing, so the pointers below refer to the array buffer GL still has bound.
  if (vbo != uint32_t(-1)) BindArrayBuffer(vbo);
  BindElementBuffer(ibo);
  // Kept local, because enabledAttributes describes vertex array 0 and must not pick up the arrays
  // of this one.
  uint32_t used = 0;
  for (int32_t i = 0; i < layout.count && i < kMaxVertexAttributes; ++i) {
    const sVertexAttribute& a = layout.attributes[i];
    if (a.location < 0 || a.location >= kMaxVertexAttributes) continue;
    g_GL.glEnableVertexAttribArray(GLuint(a.location));
    g_GL.glVertexAttribPointer(GLuint(a.location), a.count, ComponentTypeToGL(a.type),
                               a.normalized ? GL_TRUE : GL_FALSE, a.stride,
                               reinterpret_cast<const void*>(a.offset));
    used |= 1u << a.location;
  }
  for (GLuint location = 0; location < GLuint(kMaxVertexAttributes); ++location)
    if (!(used & (1u << location))) g_GL.glDisableVertexAttribArray(location);
  // Unbound at once, so that later element buffer binds do not alter what was recorded.
  BindVertexArray(0);
  InvalidateBufferCache();
  RENDER_CHECK_GL();
  return vao;
}

// Expects the vertex array, buffers and program to be set already. For an indexed draw
// offsetOrFirst is a byte offset into the element buffer, or a client address when none is bound;
// otherwise it is the number of the first vertex. Indices are 16 bits wide, so an indexed draw
// reaches vertices 0 to 65535.
void Draw(bool indexed, uintptr_t offsetOrFirst, int32_t count, int32_t primitive, int32_t instances) {
  // Checked here because PrimitiveToGL would turn an unknown primitive into points instead of
  // refusing it.
  if (primitive < PRIM_POINTS || primitive > PRIM_TRIANGLE_FAN || count <= 0) return;
  if (instances < 1) instances = 1;
  const GLenum mode = PrimitiveToGL(primitive);
  if (indexed) {
    const void* offset = reinterpret_cast<const void*>(offsetOrFirst);
    if (instances > 1)
      g_GL.glDrawElementsInstanced(mode, count, GL_UNSIGNED_SHORT, offset, instances);
    else
      g_GL.glDrawElements(mode, count, GL_UNSIGNED_SHORT, offset);
  } else {
    if (instances > 1)
      g_GL.glDrawArraysInstanced(mode, GLint(offsetOrFirst), count, instances);
    else
      g_GL.glDrawArrays(mode, GLint(offsetOrFirst), count);
  }
  ++g_RenderState.drawCalls;
  // Counts what the draw produces: a triangle list of 36 makes 12 and a strip or fan of 6 makes 4,
  // each times the instances. Points and lines are counted by their vertices.
  if (primitive == PRIM_TRIANGLES)
    g_RenderState.primitives += instances * (count / 3);
  else if (primitive == PRIM_TRIANGLE_STRIP || primitive == PRIM_TRIANGLE_FAN)
    g_RenderState.primitives += instances * (count - 2);
  else
    g_RenderState.primitives += instances * count;
}

void DrawVertexArray(uint32_t vao, bool indexed, uintptr_t offsetOrFirst, int32_t count, int32_t primitive,
                     int32_t instances) {
  BindVertexArray(vao);
  // The element buffer binding changed together with the vertex array, so the mirrored one no
  // longer holds.
  InvalidateBufferCache();
  Draw(indexed, offsetOrFirst, count, primitive, instances);
  // Leaves vertex array 0 bound, so that later element buffer binds do not end up in this one.
  BindVertexArray(0);
  InvalidateBufferCache();
}

void DrawBuffers(uint32_t vbo, uint32_t ibo, const sVertexLayout& layout, int32_t count) {
  // Comes before the buffers, because the element buffer is bound into the current vertex array
  // and SetAttributePointers works on array 0.
  BindVertexArray(0);
  BindArrayBuffer(vbo);
  BindElementBuffer(ibo);
  SetAttributePointers(layout);
  // Without an index buffer, count is a number of vertices starting at 0; with one it is a number
  // of indices.
  Draw(ibo != 0, 0, count, PRIM_TRIANGLES, 1);
}

void DrawClientArrays(const sVertexLayout& layout, const uint16_t* indices, int32_t count,
                      int32_t primitive) {
  // With buffer 0 bound to both targets, GL reads the layout's offsets and the indices as
  // addresses in client memory. That memory has to stay valid until the draw returns, and this use
  // needs the compatibility context LoadGLFunctions insists on.
  BindVertexArray(0);
  BindArrayBuffer(0);
  BindElementBuffer(0);
  SetAttributePointers(layout);
  Draw(indices != nullptr, reinterpret_cast<uintptr_t>(indices), count, primitive, 1);
}

// points holds count pairs of floats, 8 bytes apart; their address goes in where a buffer offset
// would otherwise stand.
void DrawPoints2D(const float* points, int32_t count, int32_t primitive) {
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 2, false, 8, reinterpret_cast<uintptr_t>(points));
  DrawClientArrays(layout, nullptr, count, primitive);
}
}  // namespace Render

// ---------------------------------------------------------------------------
// Layer blends

void LayerBlend_Apply(int32_t mode) {
  struct sRow {
    bool enable;
    int32_t source, destination;
  };
  // One row per mode, in the order of its constants. With additive blending the result is source *
  // first factor + destination * second factor. Row 2 multiplies, so 0.5 over 0.8 gives 0.4; row 6
  // adds that product twice and gives 0.8. Row 0 switches blending off but still sets its factors.
  static const sRow kRows[LAYERBLEND_COUNT] = {
      {false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA},
      {true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA},
      {true, BLEND_DST_COLOR, BLEND_ZERO},
      {true, BLEND_ZERO, BLEND_ONE_MINUS_SRC_COLOR},
      {true, BLEND_ONE, BLEND_ONE},
      {true, BLEND_SRC_ALPHA, BLEND_ONE},
      {true, BLEND_DST_COLOR, BLEND_SRC_COLOR},
      {true, BLEND_SRC_ALPHA, BLEND_ZERO},
      {true, BLEND_ONE, BLEND_ONE_MINUS_SRC_ALPHA},
      {true, BLEND_ONE, BLEND_ONE_MINUS_SRC_COLOR},
  };
  // An unknown mode leaves the blend state of the previous draw in force.
  if (mode < 0 || mode >= LAYERBLEND_COUNT) return;
  Render::SetBlend(kRows[mode].enable, kRows[mode].source, kRows[mode].destination);
}
