#pragma once
// The uber-shader program registry. Nearly everything is drawn with
// "data/shaders/unified.vert" and "data/shaders/unified.frag", compiled into
// programs that differ by "#define" lines: a program is found by the paths of
// its two stages, a 64-bit option mask (one bit per define) and the vertex
// layout it is fed with. Programs are never removed, so an index stays valid
// for the whole run. Main thread only.
#include <cstdint>

#include "client/render/render.h"
#include "core/array.h"
#include "core/utils.h"

// The option defines, one bit each. Bits 0 to 19 belong to the particle
// shaders, 20 to 50 to the renderer; the order is fixed here, never by the
// order in which static initialisers happen to run. A define need not be
// read by a shipped shader: a set bit nobody reads is harmless, and a mod's
// shader may read it.
enum eShaderOption : int32_t {
  SHADER_MASKED_EXTRA_TEX = 0,
  SHADER_COLOR_GRADED,
  SHADER_UV_DISTORT,
  SHADER_MAIN_TEX_COLOR,
  SHADER_GLOBAL_COLORIZE,
  SHADER_INSTANCE_COLORIZE,
  SHADER_ENV_DUST,
  SHADER_EXPLOSION,
  SHADER_SOFT_DEPTH,
  SHADER_LIFETIME_FADE,
  SHADER_RAND_UV_OFFSET,
  SHADER_ANIMATED_TEX_0,
  SHADER_ANIMATED_TEX_1,
  SHADER_ANIMATED_TEX_2,
  SHADER_DISTORT_SCENE,
  SHADER_EXTERIOR_MASKED,
  SHADER_LIGHT_VERT,
  SHADER_TRACERS,
  SHADER_WORLD_SPACE_SPAWN,
  SHADER_PREMULTIPLY_ALPHA,
  SHADER_VERTEX_OUTPUT_DEPTH,  // 20
  SHADER_VERTEX_OUTPUT_POSITION,
  SHADER_VERTEX_MULTIPLY_COLOR,
  SHADER_VERTEX_ANIMATED,
  SHADER_PIXEL_TEXTURE_DIFFUSE,
  SHADER_PIXEL_TEXTURE_SPECULAR,
  SHADER_PIXEL_TEXTURE_REFLECTION,
  SHADER_PIXEL_SPECULAR,
  SHADER_PIXEL_ALPHA_TEST,
  SHADER_VISUALIZE_MIP_LEVELS,
  SHADER_SCROLL_UVS,
  SHADER_LIGHTING_ENABLED,
  SHADER_LIGHTING_DIRECTIONAL,
  SHADER_DYNAMIC_SHADOWED,
  SHADER_SHADOWS_LOW_QUALITY,
  SHADER_LIGHTING_ONLY,
  SHADER_TERRAIN,
  SHADER_TERRAIN_TEX_NORMALS,
  SHADER_CLUSTER_DECALS,
  SHADER_DECALS_DEBUG,
  SHADER_LIGHTS_DEBUG,
  SHADER_DECAL,
  SHADER_FOG_OF_WAR,
  SHADER_WIND_ANIM,
  SHADER_IS_HUMAN,
  SHADER_HEIGHT_FOG,
  SHADER_DETAIL_TEXTURE,
  SHADER_HIGHLIGHT_ELLIPSE,
  SHADER_WATER,
  SHADER_EMISSIVE_MASKED,  // 49
  SHADER_TERRAIN_LOW_COST,
  SHADER_BUILTIN_OPTIONS,
};
constexpr int32_t kMaxShaderOptions = 64;

// The bit of a define text ("#define NAME 1\n"): an exact match of a text
// already registered gives its bit, a new text takes the next free bit after
// the built-in ones; -1 (logged) once all 64 are taken.
int32_t ShaderOptions_Register(const char* defineText);
int32_t ShaderOptions_Count();
// The define text of a bit, null when none is registered there.
const char* ShaderOptions_GetText(int32_t bit);
// Forgets the texts registered beyond the first `count` bits (never the
// built-in ones): a test gives back the bits it took.
void ShaderOptions_Forget(int32_t count);

// A program key: option mask and vertex layout.
struct sShaderOptions {
  uint64_t mask = 0;
  sVertexLayout layout = {};

  bool HasOption(int32_t bit) const { return bit >= 0 && bit < 64 && (mask >> bit) & 1u; }
  void SetOption(int32_t bit, bool on) {
    if (bit < 0 || bit >= 64) return;
    if (on)
      mask |= uint64_t(1) << bit;
    else
      mask &= ~(uint64_t(1) << bit);
  }
};

// One compiled stage.
struct sShader {
  uint32_t glName = 0;
  int32_t stage = 0;  // 1 fragment, 2 vertex
  sHashedString path;

  // Deletes the GL shader, frees the path and the record.
  static void Destroy(sShader* shader);
};

// An active attribute or uniform of a linked program.
struct sShaderVariable {
  uint32_t hash = 0;  // djb2 of the name, 0 for an empty one
  char name[32] = {};
  int32_t location = -1;
  int32_t arraySize = 0;
  uint32_t type = 0;  // GL type
};

class ShaderManager;
struct sShaderProgram;

// Called after a successful reload of the program it is attached to.
struct sShaderReloadListener {
  void (*callback)(sShaderProgram* program, void* user) = nullptr;
  void* user = nullptr;
};

struct sShaderProgram {
  uint32_t glName = 0;
  // Cached uniform locations, -1 when the program lacks them.
  int32_t projMatrix = -1;        // "inProjMatrix"
  int32_t viewMatrix = -1;        // "inViewMatrix"
  int32_t modelMatrix = -1;       // "inModelMatrix[0]"
  int32_t normalMatrix = -1;      // "inNormalMatrix"
  int32_t boneMatrixArray = -1;   // "inBoneMatrixArray[0]"
  int32_t fragInstanceData = -1;  // "inFragInstanceData[0]"
  int32_t multiplyColor = -1;     // "inMultiplyColor[0]"
  int32_t aoCastHeight = -1;      // "inAOCastHeight[0]"
  sShaderOptions options;         // attribute offsets all 0
  Array<sShaderVariable> attributes;
  Array<sShaderVariable> uniforms;
  sShader* vertex = nullptr;
  sShader* fragment = nullptr;
  sShaderReloadListener* listener = nullptr;
  uint32_t vertexPathHash = 0;
  uint32_t fragmentPathHash = 0;
  ShaderManager* manager = nullptr;  // sources and build buffer
  bool pending = false;              // registered unbuilt: the first GetProgramByIndex builds it

  // Builds both stages and links; on failure both stages are freed.
  bool Load(const char* vertexPath, const char* fragmentPath);
  // Names both stages without building them.
  void SetStages(const char* vertexPath, const char* fragmentPath);
  // Builds the named stages and links; on failure both stages are freed.
  bool Build();
  // Assembles one stage's source (1 fragment, 2 vertex) and compiles it.
  bool BuildShader(int32_t stage);
  // The option prelude: instance count, layout defines, option defines.
  void AppendDefines(char* buffer, int32_t* position, const sShaderOptions& key);
  bool CreateProgram();
  // Location of a uniform by its name's djb2; -1 when absent. The hash comes
  // back beside it when asked.
  int32_t GetUniformLocation(const char* name, uint32_t* outHash = nullptr) const;
  void SetReloadListener(void (*callback)(sShaderProgram*, void*), void* user);
  // Detaches and deletes both GL shaders and the program, frees the tables.
  void Release();
  // Release, plus the stage records and the listener.
  void Destroy();
};

class ShaderManager {
 public:
  static constexpr int32_t kBuildBufferSize = 65536;
  static constexpr int32_t kPreludeSize = 2048;
  static constexpr int32_t kInitialCapacity = 100;

  ShaderManager() = default;
  ~ShaderManager();
  ShaderManager(const ShaderManager&) = delete;
  ShaderManager& operator=(const ShaderManager&) = delete;

  // Reserves the registry and the build buffer, reads the unified sources and
  // builds the default program (option mask 0, position only, stride 24).
  bool Init();
  // Index of the program of this key, built and appended when missing; -1
  // when building failed.
  int32_t GetProgram(const char* vertexPath, const char* fragmentPath, const sShaderOptions& options);
  // Always a new program of "data/shaders/fullscreen_triangle.vert" and the
  // fragment stage, with an empty key.
  int32_t AddFullscreenProgram(const char* fragmentPath);
  // Out of range: the default program (null without one). A program still
  // pending is built here first.
  sShaderProgram* GetProgramByIndex(int32_t index);
  // Builds every pending program; returns how many were built.
  int32_t BuildPending();
  // Frees and re-reads both unified sources through the file manager.
  void ReloadUnifiedSources();
  // The developer reload: every program with stages is rebuilt in place; one
  // that fails stays unusable under its index.
  void ReloadPrograms();
  // Frees the sources, the build buffer and every program.
  void Shutdown();

  int32_t Count() const { return programs.Count(); }

  // While set, GetProgram and AddFullscreenProgram register a new program
  // whose stage files exist without building it, so start-up does not wait
  // on programs only a mission draws.
  bool deferBuilds = false;
  int32_t defaultProgram = -1;
  Array<sShaderProgram*> programs;
  char* unifiedVert = nullptr;
  int32_t unifiedVertLength = 0;
  char* unifiedFrag = nullptr;
  int32_t unifiedFragLength = 0;
  char* buildBuffer = nullptr;

 private:
  // A stage's source is there to build from.
  bool StageFound(const char* path) const;
  // Registers a new program of these stages (pending while builds are
  // deferred); -1, and the program freed, when building failed.
  int32_t Append(sShaderProgram* program, const char* vertexPath, const char* fragmentPath);
};

// Made by the client's constructor, deleted by its destructor.
extern ShaderManager* g_ShaderManager;

constexpr const char* kUnifiedVertPath = "data/shaders/unified.vert";
constexpr const char* kUnifiedFragPath = "data/shaders/unified.frag";
constexpr const char* kFullscreenVertPath = "data/shaders/fullscreen_triangle.vert";
