// STAND-IN until the graphics core brings its own Render::LoadGLFunctions with
// the full table of entry points: checks what the device needs (the required
// extensions and the few entry points start-up and the profiler use).
// Delete this file when the graphics core's loader lands.
#include "common/kernel/log.h"
#include "common/kernel/os_opengl.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {
using PFN_GetString = const GLubyte* (APIENTRY*)(GLenum);
using PFN_GetStringi = const GLubyte* (APIENTRY*)(GLenum, GLuint);
using PFN_GetIntegerv = void(APIENTRY*)(GLenum, GLint*);
using PFN_GetError = GLenum(APIENTRY*)();

// The entry points and major must be filled in before Has is called; major selects how it asks.
struct sExtensions {
  PFN_GetString getString = nullptr;
  PFN_GetStringi getStringi = nullptr;
  PFN_GetIntegerv getIntegerv = nullptr;
  PFN_GetError getError = nullptr;
  int major = 0;

  bool Has(const char* name) const {
    // From OpenGL 3.0 on, extensions are listed one by one by index. Core profiles no longer offer
    // the single string used below.
    if (major >= 3 && getStringi && getIntegerv) {
      GLint n = 0;
      getIntegerv(GL_NUM_EXTENSIONS, &n);
      for (GLint i = 0; i < n; ++i) {
        const GLubyte* e = getStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (e && strcmp(reinterpret_cast<const char*>(e), name) == 0) return true;
      }
      return false;
    }
    const GLubyte* all = getString ? getString(GL_EXTENSIONS) : nullptr;
    if (!all) return false;
    const char* list = reinterpret_cast<const char*>(all);
    const size_t len = strlen(name);
    // A bare strstr would also find a name inside a longer one, as "GL_EXT_texture" in
    // "GL_EXT_texture_rg". A hit counts only between spaces or the ends of the list; otherwise the
    // search goes on one character further.
    for (const char* p = strstr(list, name); p; p = strstr(p + 1, name))
      if ((p == list || p[-1] == ' ') && (p[len] == 0 || p[len] == ' ')) return true;
    return false;
  }
};

// One of the variants, or OpenGL 3.0, where the feature is core.
bool RequireOneOf(const sExtensions& ext, std::initializer_list<const char*> names) {
  if (ext.major >= 3) return true;
  for (const char* n : names)
    if (ext.Has(n)) return true;
  // Any variant would have done, but only the first is logged. The list must not be empty.
  g_Logger.Printf("[Error] Unsupported OpenGL extension %s\n", *names.begin());
  return false;
}
}  // namespace

namespace Render {
// Tells whether the current OpenGL context has what the program needs. A context must be current
// on this thread, because the version and extension queries go to it. Missing functions end the
// check early; missing extensions are all collected first, so one run logs every one of them.
bool LoadGLFunctions() {
  bool ok = true;
  static const char* const kRequired[] = {
      "glGetString", "glGetStringi", "glGetIntegerv", "glGetError", "glClear", "glClearColor", "glViewport",
      "glGenVertexArrays", "glBindVertexArray", "glDeleteVertexArrays",
  };
  // The profiler copes without timer queries.
  static const char* const kOptional[] = {
      "glGenQueries", "glDeleteQueries", "glQueryCounter", "glGetQueryObjectui64v",
  };
  // Goes on after a miss, so the log names each missing function.
  for (const char* name : kRequired)
    if (!SDL_GL_GetProcAddress(name)) {
      g_Logger.Printf("[Error] Unsupported OpenGL function %s\n", name);
      ok = false;
    }
  // A miss here is only logged; ok stays as it was.
  for (const char* name : kOptional)
    if (!SDL_GL_GetProcAddress(name)) g_Logger.Printf("[Error] Unsupported OpenGL function %s\n", name);
  // Has to come before the queries: getString and getError are called below without a null test.
  if (!ok) return false;

  sExtensions ext;
  ext.getString = reinterpret_cast<PFN_GetString>(SDL_GL_GetProcAddress("glGetString"));
  ext.getStringi = reinterpret_cast<PFN_GetStringi>(SDL_GL_GetProcAddress("glGetStringi"));
  ext.getIntegerv = reinterpret_cast<PFN_GetIntegerv>(SDL_GL_GetProcAddress("glGetIntegerv"));
  ext.getError = reinterpret_cast<PFN_GetError>(SDL_GL_GetProcAddress("glGetError"));
  const GLubyte* version = ext.getString(GL_VERSION);
  // atoi stops at the first dot, so "4.6.0" gives 4. Without a version string major is 0, and each
  // feature must then be found by its extension name.
  ext.major = version ? atoi(reinterpret_cast<const char*>(version)) : 0;

  // S3TC never became part of core OpenGL, so it is looked up by name whatever the version.
  if (!ext.Has("GL_EXT_texture_compression_s3tc")) {
    g_Logger.Printf("[Error] Unsupported OpenGL extension GL_EXT_texture_compression_s3tc\n");
    static const char* const kAngle[] = {"GL_EXT_texture_compression_dxt1", "GL_ANGLE_texture_compression_dxt3",
                                         "GL_ANGLE_texture_compression_dxt5"};
    // The replacements cover one DXT format each, so all three must be there; a single miss makes
    // the device unsuitable.
    bool angle = true;
    for (const char* name : kAngle)
      if (!ext.Has(name)) {
        g_Logger.Printf("[Error] Unsupported OpenGL extension %s\n", name);
        angle = false;
      }
    if (!angle) ok = false;
    else g_Logger.Printf("Using alternative dxt OpenGL extensions...\n");
  }
  // &= does not short-circuit, so each of these checks runs and logs even when an earlier one has
  // failed.
  ok &= RequireOneOf(ext, {"GL_ARB_texture_float", "GL_EXT_texture_float", "GL_OES_texture_float"});
  ok &= RequireOneOf(ext, {"GL_ARB_texture_rg", "GL_EXT_texture_rg"});
  ok &= RequireOneOf(ext, {"GL_ARB_vertex_array_object", "GL_OES_vertex_array_object"});
  ok &= RequireOneOf(ext, {"GL_ARB_framebuffer_sRGB", "GL_EXT_framebuffer_sRGB", "GL_EXT_sRGB_write_control"});
  // glGetError hands out one recorded error per call, so the loop empties what the queries above
  // may have left for later checks to find. The limit of 16 ends it if the driver keeps reporting
  // errors.
  for (int i = 0; i < 16 && ext.getError() != GL_NO_ERROR; ++i) {}
  return ok;
}
}  // namespace Render
