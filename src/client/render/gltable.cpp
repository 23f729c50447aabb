/*
 * Keeps the table g_GL through which GL is called, and three things that can fill it or sit in it:
 * stubs that need no device, a replaceable loader, and a counting layer. The function lists of the
 * header are expanded again and again here, so the enum index, the name and the stub of an entry
 * point line up. Counting saves the table's pointers in g_Wrapped and puts forwarding functions in
 * their place, so it must be installed after the table is filled and removed to get those pointers
 * back.
 */
#include "client/render/gltable.h"

#include <SDL.h>

#include <cstring>
#include <string>
#include <type_traits>

namespace {
// ---- the null GL: every call does nothing, returns zero, and hands out names
GLuint g_NullNames = 0;

template <typename F>
struct NullFn;
// Matches a function pointer type to take its return type apart. R() is zero or null, so
// glGetError reports GL_NO_ERROR and glGetString gives a null pointer.
template <typename R, typename... A>
struct NullFn<R (*)(A...)> {
  static R Call(A...) {
    if constexpr (!std::is_void_v<R>) return R();
  }
};

// One counter serves all kinds of object: on a fresh start, generating three textures gives 1, 2,
// 3 and the next program is 4. Names are thus never 0, which GL keeps for "no object", until the
// counter wraps.
void NullGenNames(GLsizei n, GLuint* names) {
  for (GLsizei i = 0; names && i < n; ++i) names[i] = ++g_NullNames;
}
GLuint NullCreate() { return ++g_NullNames; }
GLuint NullCreateShader(GLenum) { return ++g_NullNames; }
// Compiling succeeds and other queries, such as the info log length, read 0.
void NullGetShaderiv(GLuint, GLenum pname, GLint* out) {
  if (out) *out = pname == GL_COMPILE_STATUS ? 1 : 0;
}
void NullGetProgramiv(GLuint, GLenum pname, GLint* out) {
  if (out) *out = pname == GL_LINK_STATUS ? 1 : 0;
}
GLenum NullCheckFramebufferStatus(GLenum) { return GL_FRAMEBUFFER_COMPLETE; }
void NullGetIntegerv(GLenum pname, GLint* out) {
  if (!out) return;
  switch (pname) {
    case GL_MAX_TEXTURE_SIZE:
      *out = 16384;
      break;
    case GL_MAX_DRAW_BUFFERS:
    case GL_MAX_COLOR_ATTACHMENTS:
      *out = 8;
      break;
    // The viewport query fills four integers, where the other cases write one.
    case GL_VIEWPORT:
      out[0] = out[1] = out[2] = out[3] = 0;
      break;
    default:
      *out = 0;
      break;
  }
}
void NullGetFloatv(GLenum, GLfloat* out) {
  if (out) *out = 0.0f;
}
// A result is ready at once, so a caller polling for it stops; its value is 0.
void NullGetQueryObjectiv(GLuint, GLenum pname, GLint* out) {
  if (out) *out = pname == GL_QUERY_RESULT_AVAILABLE ? 1 : 0;
}
GLuint NullGetUniformBlockIndex(GLuint, const GLchar*) { return GL_INVALID_INDEX; }
GLint NullGetLocation(GLuint, const GLchar*) { return -1; }

// The stub of each entry point: the plain one unless specialised below.
template <int I, typename F>
struct NullStub {
  static constexpr F value = &NullFn<F>::Call;
};
// The specialisation is keyed by index as well as type, since many entry points share a signature.
// The stub's signature must match exactly or this does not compile.
#define BM2_NULL_OVERRIDE(name, fn)                 \
  template <>                                       \
  struct NullStub<GLFN_##name, decltype(&::name)> { \
    static constexpr decltype(&::name) value = &fn; \
  };
BM2_NULL_OVERRIDE(glGenTextures, NullGenNames)
BM2_NULL_OVERRIDE(glGenBuffers, NullGenNames)
BM2_NULL_OVERRIDE(glGenFramebuffers, NullGenNames)
BM2_NULL_OVERRIDE(glGenRenderbuffers, NullGenNames)
BM2_NULL_OVERRIDE(glGenVertexArrays, NullGenNames)
BM2_NULL_OVERRIDE(glGenQueries, NullGenNames)
BM2_NULL_OVERRIDE(glCreateProgram, NullCreate)
BM2_NULL_OVERRIDE(glCreateShader, NullCreateShader)
BM2_NULL_OVERRIDE(glGetShaderiv, NullGetShaderiv)
BM2_NULL_OVERRIDE(glGetProgramiv, NullGetProgramiv)
BM2_NULL_OVERRIDE(glCheckFramebufferStatus, NullCheckFramebufferStatus)
BM2_NULL_OVERRIDE(glGetIntegerv, NullGetIntegerv)
BM2_NULL_OVERRIDE(glGetFloatv, NullGetFloatv)
BM2_NULL_OVERRIDE(glGetQueryObjectiv, NullGetQueryObjectiv)
BM2_NULL_OVERRIDE(glGetUniformBlockIndex, NullGetUniformBlockIndex)
BM2_NULL_OVERRIDE(glGetUniformLocation, NullGetLocation)
BM2_NULL_OVERRIDE(glGetAttribLocation, NullGetLocation)
#undef BM2_NULL_OVERRIDE

constexpr sGLTable kNullTable = {
#define BM2_NULL_INIT(name) NullStub<GLFN_##name, decltype(&::name)>::value,
    BM2_GL_ALL_FUNCTIONS(BM2_NULL_INIT)
#undef BM2_NULL_INIT
};

const char* const kNames[GLFN_COUNT] = {
#define BM2_GL_NAME(name) #name,
    BM2_GL_ALL_FUNCTIONS(BM2_GL_NAME)
#undef BM2_GL_NAME
};

void* SDLLoader(const char* name) { return SDL_GL_GetProcAddress(name); }
Render::GLProcLoader g_Loader = &SDLLoader;

// ---- the counting layer
void* g_Wrapped[GLFN_COUNT];
uint64_t g_Counts[GLFN_COUNT];
bool g_Counting = false;
std::string g_LastShaderSource;

template <int I, typename F>
struct CountFn;
// The index in the template gives each entry point its own function, which is how a plain function
// pointer finds its slot in g_Counts and g_Wrapped.
template <int I, typename R, typename... A>
struct CountFn<I, R (*)(A...)> {
  static R Call(A... args) {
    ++g_Counts[I];
    return reinterpret_cast<R (*)(A...)>(g_Wrapped[I])(args...);
  }
};

void CountingShaderSource(GLuint shader, GLsizei count, const GLchar* const* text, const GLint* lengths) {
  ++g_Counts[GLFN_glShaderSource];
  g_LastShaderSource.clear();
  for (GLsizei i = 0; text && i < count; ++i) {
    if (!text[i]) continue;
    // A missing or negative length means the piece ends at its NUL: "ab" and "cd" with lengths 1
    // and -1 join to "acd".
    if (lengths && lengths[i] >= 0)
      g_LastShaderSource.append(text[i], size_t(lengths[i]));
    else
      g_LastShaderSource.append(text[i]);
  }
  reinterpret_cast<decltype(&::glShaderSource)>(g_Wrapped[GLFN_glShaderSource])(shader, count, text, lengths);
}

template <typename F>
void* AsVoid(F f) {
  return reinterpret_cast<void*>(f);
}
}  // namespace

// Initialised from a constant, so the stubs are in place before any static constructor runs.
sGLTable g_GL = kNullTable;

namespace Render {
void SetGLProcLoader(GLProcLoader loader) { g_Loader = loader ? loader : &SDLLoader; }
GLProcLoader GetGLProcLoader() { return g_Loader; }

const char* GetGLFunctionName(int32_t index) { return index >= 0 && index < GLFN_COUNT ? kNames[index] : ""; }

void* NullGLProc(const char* name) {
  if (!name) return nullptr;
#define BM2_NULL_LOOKUP(fn) \
  if (strcmp(name, #fn) == 0) return AsVoid(kNullTable.fn);
  BM2_GL_ALL_FUNCTIONS(BM2_NULL_LOOKUP)
#undef BM2_NULL_LOOKUP
  return nullptr;
}

void UseNullGL() {
  g_GL = kNullTable;
  // The saved pointers belong to the replaced table; with the flag cleared, GLCounter_Remove will
  // not put them back over the stubs.
  g_Counting = false;
}

void GLCounter_Install() {
  // A second wrap would save the counting functions as their own targets, and each call would then
  // recurse without end.
  if (g_Counting) return;
// Null entries stay null, so checks for optional entry points still work.
#define BM2_COUNT_WRAP(name)                  \
  g_Wrapped[GLFN_##name] = AsVoid(g_GL.name); \
  if (g_GL.name) g_GL.name = &CountFn<GLFN_##name, decltype(g_GL.name)>::Call;
  BM2_GL_ALL_FUNCTIONS(BM2_COUNT_WRAP)
#undef BM2_COUNT_WRAP
  if (g_GL.glShaderSource) g_GL.glShaderSource = &CountingShaderSource;
  g_Counting = true;
  GLCounter_Reset();
}

void GLCounter_Remove() {
  if (!g_Counting) return;
#define BM2_COUNT_UNWRAP(name) g_GL.name = reinterpret_cast<decltype(g_GL.name)>(g_Wrapped[GLFN_##name]);
  BM2_GL_ALL_FUNCTIONS(BM2_COUNT_UNWRAP)
#undef BM2_COUNT_UNWRAP
  g_Counting = false;
}

bool GLCounter_IsInstalled() { return g_Counting; }

// Also ends the life of a pointer got from GLCounter_LastShaderSource.
void GLCounter_Reset() {
  memset(g_Counts, 0, sizeof(g_Counts));
  g_LastShaderSource.clear();
}

uint64_t GLCounter_Count(const char* name) {
  for (int32_t i = 0; name && i < GLFN_COUNT; ++i)
    if (strcmp(kNames[i], name) == 0) return g_Counts[i];
  return 0;
}

const char* GLCounter_LastShaderSource() { return g_LastShaderSource.c_str(); }
}  // namespace Render
