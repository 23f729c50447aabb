/*
 * Builds shader programs on demand and hands them out by index. GetProgram looks for a program
 * with the same paths, option mask and vertex layout, and otherwise has Append load one at once
 * or, with deferBuilds, leave it pending until GetProgramByIndex or BuildPending builds it. A
 * build puts the version line, defines and included files ahead of the stage's source in one
 * shared buffer, compiles both stages, links them and reads their variables. A mod's stage that
 * fails gives way to the file below it. Init allocates the shared buffer, so it has to run before
 * any build.
 */
#include "client/render/shadermanager.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client/render/render_internal.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/os.h"

ShaderManager* g_ShaderManager = nullptr;

// ---------------------------------------------------------------------------
// Option defines

namespace {
// The stage's file comes from an active mod.
bool StageFromMod(const sShader* s) { return s && ModFallback::IsFromMod(s->path.GetText()); }

// A text's position is its bit in the option mask, so this order must match the SHADER_ constants.
// The three ANIMATED_TEX entries give one name different values, so a key can use only one of
// them.
const char* const kBuiltInDefines[SHADER_BUILTIN_OPTIONS] = {
    // Particle shaders.
    "#define MASKED_EXTRA_TEX 2\n",
    "#define COLOR_GRADED 1\n",
    "#define UV_DISTORT 1\n",
    "#define MAIN_TEX_COLOR 1\n",
    "#define GLOBAL_COLORIZE 1\n",
    "#define INSTANCE_COLORIZE 1\n",
    "#define ENV_DUST 1\n",
    "#define EXPLOSION 1\n",
    "#define SOFT_DEPTH 1\n",
    "#define LIFETIME_FADE 1\n",
    "#define RAND_UV_OFFSET 1\n",
    "#define ANIMATED_TEX 0\n",
    "#define ANIMATED_TEX 1\n",
    "#define ANIMATED_TEX 2\n",
    "#define DISTORT_SCENE 1\n",
    "#define EXTERIOR_MASKED 1\n",
    "#define LIGHT_VERT 1\n",
    "#define TRACERS 1\n",
    "#define WORLD_SPACE_SPAWN 1\n",
    "#define PREMULTIPLY_ALPHA 1\n",
    // The renderer.
    "#define VERTEX_OUTPUT_DEPTH 1\n",
    "#define VERTEX_OUTPUT_POSITION 1\n",
    "#define VERTEX_MULTIPLY_COLOR 1\n",
    "#define VERTEX_ANIMATED 1\n",
    "#define PIXEL_TEXTURE_DIFFUSE 1\n",
    "#define PIXEL_TEXTURE_SPECULAR 1\n",
    "#define PIXEL_TEXTURE_REFLECTION 1\n",
    "#define PIXEL_SPECULAR 1\n",
    "#define PIXEL_ALPHA_TEST 1\n",
    "#define VISUALIZE_MIP_LEVELS 1\n",
    "#define SCROLL_UVS 1\n",
    "#define LIGHTING_ENABLED 1\n",
    "#define LIGHTING_DIRECTIONAL 1\n",
    "#define DYNAMIC_SHADOWED 1\n",
    "#define SHADOWS_LOW_QUALITY 1\n",
    "#define LIGHTING_ONLY 1\n",
    "#define TERRAIN 1\n",
    "#define TERRAIN_TEX_NORMALS 1\n",
    "#define CLUSTER_DECALS 1\n",
    "#define DECALS_DEBUG 1\n",
    "#define LIGHTS_DEBUG 1\n",
    "#define DECAL 1\n",
    "#define FOG_OF_WAR 1\n",
    "#define WIND_ANIM 1\n",
    "#define IS_HUMAN 1\n",
    "#define HEIGHT_FOG 1\n",
    "#define DETAIL_TEXTURE 1\n",
    "#define HIGHLIGHT_ELLIPSE 1\n",
    "#define WATER 1\n",
    "#define EMISSIVE_MASKED 1\n",
    "#define TERRAIN_LOW_COST 1\n",
};
// Texts registered beyond the built-in table (static initialisers keep them alive).
const char* g_ExtraDefines[kMaxShaderOptions - SHADER_BUILTIN_OPTIONS];
// Extra texts take the bits from SHADER_BUILTIN_OPTIONS upward, in the order of registration.
int32_t g_ExtraCount = 0;

// The index is the attribute location that CreateProgram binds the name to, so the order must
// match the VATTR_ values.
const char* const kAttributeNames[kMaxVertexAttributes] = {"inPosition",   "inNormal",     "inTangent",
                                                           "inTexCoord1",  "inTexCoord2",  "inColor",
                                                           "inBlendIndex", "inBlendWeight"};

// CreateProgram assigns texture units only to uniforms that pass this test, because a unit number
// written to another kind of uniform would be an error or a wrong value.
bool IsSamplerType(GLenum type) {
  switch (type) {
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_1D_SHADOW:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_1D_ARRAY:
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_1D_ARRAY_SHADOW:
    case GL_SAMPLER_2D_ARRAY_SHADOW:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_SAMPLER_2D_RECT:
    case GL_SAMPLER_2D_RECT_SHADOW:
    case GL_SAMPLER_CUBE_MAP_ARRAY:
    case GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW:
    case GL_SAMPLER_BUFFER:
    case GL_SAMPLER_2D_MULTISAMPLE:
    case GL_SAMPLER_2D_MULTISAMPLE_ARRAY:
    case GL_INT_SAMPLER_1D:
    case GL_INT_SAMPLER_2D:
    case GL_INT_SAMPLER_3D:
    case GL_INT_SAMPLER_CUBE:
    case GL_INT_SAMPLER_1D_ARRAY:
    case GL_INT_SAMPLER_2D_ARRAY:
    case GL_INT_SAMPLER_2D_RECT:
    case GL_INT_SAMPLER_CUBE_MAP_ARRAY:
    case GL_INT_SAMPLER_BUFFER:
    case GL_INT_SAMPLER_2D_MULTISAMPLE:
    case GL_INT_SAMPLER_2D_MULTISAMPLE_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_1D:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_CUBE:
    case GL_UNSIGNED_INT_SAMPLER_1D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D_RECT:
    case GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_BUFFER:
    case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE:
    case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY:
      return true;
    default:
      return false;
  }
}

// "inTex<n>" with n in 0..23 and nothing after it; -1 otherwise.
int32_t SamplerUnit(const char* name) {
  if (strncmp(name, "inTex", 5) != 0) return -1;
  const char* p = name + 5;
  // Names such as inTexCoord1 share the prefix and are turned away here.
  if (*p < '0' || *p > '9') return -1;
  int32_t unit = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unit = unit * 10 + (*p - '0');
    // Testing inside the loop also keeps a long row of digits from overflowing the number.
    if (unit >= kTextureUnits) return -1;
  }
  return *p == 0 ? unit : -1;
}

// Appends pieces to the build buffer; a piece that does not fit is left out
// and logged.
struct sSourceBuilder {
  char* buffer;
  int32_t capacity;
  // Bytes written so far, not counting the closing zero.
  int32_t position;
  const char* path;

  void Append(const char* text, int32_t length) {
    if (length <= 0) return;
    // One byte stays reserved for the closing zero: with capacity 10 and position 4, 5 bytes fit
    // and 6 do not.
    if (length > capacity - 1 - position) {
      g_Logger.Printf(
          "[Error] sShaderProgram::BuildShader(%s) %d bytes do not fit the %d-byte source buffer, left out\n",
          path, length, capacity);
      return;
    }
    memcpy(buffer + position, text, size_t(length));
    position += length;
    buffer[position] = 0;
  }
  void Append(const char* text) { Append(text, int32_t(strlen(text))); }
};

void CopyVariableName(sShaderVariable& v, const char* name) {
  Utils::CopyString(v.name, int(sizeof(v.name)), name);
  // The hash covers the name as passed in, not the shortened copy, so GetUniformLocation still
  // finds names that were cut.
  v.hash = Utils::HashName(name);
}

// The active attributes or uniforms of a linked program: names up to 64
// characters read, 31 kept.
void ReadActiveVariables(GLuint program, bool uniforms, Array<sShaderVariable>& out) {
  out.Clear();
  GLint count = 0;
  g_GL.glGetProgramiv(program, uniforms ? GL_ACTIVE_UNIFORMS : GL_ACTIVE_ATTRIBUTES, &count);
  char name[65];
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    name[0] = 0;
    if (uniforms)
      g_GL.glGetActiveUniform(program, GLuint(i), 64, &length, &size, &type, name);
    else
      g_GL.glGetActiveAttrib(program, GLuint(i), 64, &length, &size, &type, name);
    name[length >= 0 && length < 64 ? length : 64] = 0;
    sShaderVariable v;
    CopyVariableName(v, name);
    // Uniforms inside a block have no location and get -1, which CreateProgram skips when it
    // assigns texture units.
    v.location =
        uniforms ? g_GL.glGetUniformLocation(program, name) : g_GL.glGetAttribLocation(program, name);
    v.arraySize = size;
    v.type = type;
    out.Add(v);
  }
}
}  // namespace

// Returns the mask bit of a define text. The same text gets the same bit again, so several places
// may register it independently. Only the pointer is kept, so the text has to outlive its
// registration.
int32_t ShaderOptions_Register(const char* defineText) {
  if (!defineText) return -1;
  for (int32_t i = 0; i < SHADER_BUILTIN_OPTIONS; ++i)
    if (kBuiltInDefines[i] && strcmp(kBuiltInDefines[i], defineText) == 0) return i;
  for (int32_t i = 0; i < g_ExtraCount; ++i)
    if (strcmp(g_ExtraDefines[i], defineText) == 0) return SHADER_BUILTIN_OPTIONS + i;
  if (SHADER_BUILTIN_OPTIONS + g_ExtraCount >= kMaxShaderOptions) {
    g_Logger.Printf("[Error] ShaderOptions_Register() no bit left for %s", defineText);
    return -1;
  }
  g_ExtraDefines[g_ExtraCount] = defineText;
  return SHADER_BUILTIN_OPTIONS + g_ExtraCount++;
}

int32_t ShaderOptions_Count() { return SHADER_BUILTIN_OPTIONS + g_ExtraCount; }

// Drops the latest registrations, back to a number taken earlier from ShaderOptions_Count. A
// number below the built-in options, or not below the current one, changes nothing. A dropped bit
// can later be given to another text, so keys that still contain it must not be used again.
void ShaderOptions_Forget(int32_t count) {
  const int32_t keep = count - SHADER_BUILTIN_OPTIONS;
  if (keep >= 0 && keep < g_ExtraCount) g_ExtraCount = keep;
}

const char* ShaderOptions_GetText(int32_t bit) {
  if (bit >= 0 && bit < SHADER_BUILTIN_OPTIONS) return kBuiltInDefines[bit];
  if (bit >= SHADER_BUILTIN_OPTIONS && bit < SHADER_BUILTIN_OPTIONS + g_ExtraCount)
    return g_ExtraDefines[bit - SHADER_BUILTIN_OPTIONS];
  return nullptr;
}

// ---------------------------------------------------------------------------
// Stages and programs

void sShader::Destroy(sShader* shader) {
  if (!shader) return;
  if (shader->glName) g_GL.glDeleteShader(shader->glName);
  delete shader;
}

bool sShaderProgram::Load(const char* vertexPath, const char* fragmentPath) {
  SetStages(vertexPath, fragmentPath);
  return Build();
}

// Records the paths without reading or compiling anything, which is all a pending program needs.
// Release comes first because it needs the old stages to detach and delete their GL objects.
void sShaderProgram::SetStages(const char* vertexPath, const char* fragmentPath) {
  Release();
  sShader::Destroy(vertex);
  sShader::Destroy(fragment);
  vertex = new sShader;
  // BuildShader uses the same codes: 1 selects the fragment stage, any other value the vertex
  // stage.
  vertex->stage = 2;
  vertex->path.Set(vertexPath, true);
  vertexPathHash = vertex->path.hash;
  fragment = new sShader;
  fragment->stage = 1;
  fragment->path.Set(fragmentPath, true);
  fragmentPathHash = fragment->path.hash;
}

bool sShaderProgram::Build() {
  // Cleared before the attempt, so that a failing program is not rebuilt each time it is asked
  // for.
  pending = false;
  // BuildShader already replaces a mod's stage that does not compile; what remains for this method
  // is a pair that compiles but does not link.
  bool built = BuildShader(2) && BuildShader(1);
  if (built && !CreateProgram()) {
    built = false;
    // Stages that compile but do not link, one of them a mod's: the mods'
    // stages give way, for good, to the files of their paths below them.
    bool below = false, unified = false;
    for (const sShader* s : {vertex, fragment}) {
      if (!StageFromMod(s)) continue;
      const char* path = s->path.GetText();
      // The call stands left of the || so that it runs for both stages; the other way round, the
      // second would be skipped once the first was refused.
      below = ModFallback(path).RefusedForGood("sShaderProgram::CreateProgram()") || below;
      unified = unified || strcmp(path, kUnifiedVertPath) == 0 || strcmp(path, kUnifiedFragPath) == 0;
    }
    if (below) {
      // CreateProgram leaves its GL name behind when linking fails, and the new attempt would
      // overwrite it.
      Release();
      // The unified sources are kept in memory, so they have to be read again before the rebuild
      // can see the file below the mod's.
      if (unified) manager->ReloadUnifiedSources();
      built = BuildShader(2) && BuildShader(1) && CreateProgram();
    }
  }
  if (built) return true;
  Release();
  sShader::Destroy(vertex);
  sShader::Destroy(fragment);
  // Null stages mark the program as unusable: ReloadPrograms passes over it from now on.
  vertex = fragment = nullptr;
  return false;
}

void sShaderProgram::AppendDefines(char* buffer, int32_t* position, const sShaderOptions& key) {
  char prelude[ShaderManager::kPreludeSize];
  // The defines are collected here first and then appended as one piece, so the target gets the
  // whole block or none of it. The target must be kBuildBufferSize bytes long.
  sSourceBuilder out = {prelude, ShaderManager::kPreludeSize, 0, "prelude"};
  prelude[0] = 0;
  out.Append(key.HasOption(SHADER_VERTEX_ANIMATED) ? "#define MAX_INSTANCES 5\n"
                                                   : "#define MAX_INSTANCES 100\n");
  for (int32_t i = 0; i < key.layout.count && i < kMaxVertexAttributes; ++i) {
    switch (key.layout.attributes[i].location) {
      case VATTR_NORMAL:
        out.Append("#define VERTEX_NORMAL 1\n");
        break;
      case VATTR_TANGENT:
        out.Append("#define VERTEX_TANGENT 1\n");
        break;
      case VATTR_TEXCOORD1:
        out.Append("#define VERTEX_TEXCOORD1 1\n");
        break;
      case VATTR_TEXCOORD2:
        out.Append("#define VERTEX_TEXCOORD2 1\n");
        break;
      case VATTR_COLOR:
        out.Append("#define VERTEX_COLOR 1\n");
        out.Append("#define VERTEX_COLOR_sRGB 1\n");
        break;
      // Positions and blend attributes have no define of their own; skinning is switched by the
      // VERTEX_ANIMATED option instead.
      default:
        break;
    }
  }
  for (int32_t bit = 0; bit < 64; ++bit)
    if (key.HasOption(bit))
      if (const char* text = ShaderOptions_GetText(bit)) out.Append(text);
  sSourceBuilder target = {buffer, ShaderManager::kBuildBufferSize, *position,
                           vertex ? vertex->path.GetText() : ""};
  target.Append(prelude, out.position);
  *position = target.position;
}

// Compiles one stage into shader->glName, moving down from a mod's file to the one below as long
// as compiling fails. Returns false without a stage, a manager or the shared buffer, and when no
// file is left to try.
bool sShaderProgram::BuildShader(int32_t stage) {
  sShader* shader = stage == 1 ? fragment : vertex;
  if (!shader || !manager || !manager->buildBuffer) return false;
  const char* path = shader->path.GetText();
  // One build of the stage from the file the path finds now.
  auto compile = [&]() -> bool {
    // The lines name the file read (a mod's copy, not the path that finds it).
    char real[FileManager::kMaxPathLength + 1];
    g_FileManager->ShownPath(path, real);
    g_Logger.Printf("sShaderProgram::BuildShader(%s)\n", real);
    const char* source = nullptr;
    // Set only for a file read here, so that the delete[] further down never touches the manager's
    // shared copies.
    char* loaded = nullptr;
    if (strcmp(path, kUnifiedVertPath) == 0)
      source = manager->unifiedVert;
    else if (strcmp(path, kUnifiedFragPath) == 0)
      source = manager->unifiedFrag;
    else
      source = loaded = g_FileManager->LoadTextFile(path, nullptr);
    if (!source) {
      g_Logger.Printf("[Error] sShaderProgram::BuildShader(%s) Could not find file !\n", real);
      return false;
    }

    sSourceBuilder out = {manager->buildBuffer, ShaderManager::kBuildBufferSize, 0, real};
    manager->buildBuffer[0] = 0;
    const char* body = source;
    // GLSL wants #version ahead of all other code, so this line is moved before the defines.
    // Whatever stood before it in the file is dropped, because the body starts after it.
    if (const char* version = strstr(source, "#version")) {
      const char* end = version;
      while (*end && *end != '\n' && *end != '\r') ++end;
      out.Append(version, int32_t(end - version));
      out.Append("\n");
      body = end;
      // Steps over one line end, whether it is \n or \r\n.
      if (*body == '\r') ++body;
      if (*body == '\n') ++body;
    }
    // Blanks out precision qualifiers, so "precision highp float;" shrinks to "float;", an empty
    // declaration.
    out.Append("#define lowp \n#define mediump \n#define highp \n#define precision \n#define invariant \n");
    // Takes the builder's position by address, so that the following pieces continue after the
    // defines.
    AppendDefines(manager->buildBuffer, &out.position, options);
    // Included files go ahead of the body, once each line names them; they are
    // not searched for includes of their own.
    static const char kPragma[] = "#pragma include";
    for (const char* p = strstr(body, kPragma); p; p = strstr(p + 1, kPragma)) {
      const char* lineEnd = p;
      while (*lineEnd && *lineEnd != '\n') ++lineEnd;
      // Both searches end at the line's end, so a bracket on a later line is not taken for this
      // one's.
      const char* open = static_cast<const char*>(memchr(p, '<', size_t(lineEnd - p)));
      const char* close =
          open ? static_cast<const char*>(memchr(open, '>', size_t(lineEnd - open))) : nullptr;
      // Skips lines without a name in brackets, and names too long for the array below.
      if (!open || !close || close - open - 1 <= 0 || close - open - 1 > FileManager::kMaxPathLength)
        continue;
      char name[FileManager::kMaxPathLength + 1];
      memcpy(name, open + 1, size_t(close - open - 1));
      name[close - open - 1] = 0;
      int32_t size = 0;
      // An included file that cannot be read is skipped without a message; what it should have
      // defined then shows up as a compile error.
      if (char* included = g_FileManager->LoadTextFile(name, &size)) {
        out.Append(included, int32_t(strlen(included)));
        out.Append("\n");
        delete[] included;
      }
    }
    out.Append(body);
    // The body points into this memory, so it can be freed only after it has been appended.
    delete[] loaded;

    shader->glName = g_GL.glCreateShader(stage == 1 ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
    const GLchar* text = manager->buildBuffer;
    // The builder's position is the exact length, so GL does not have to look for the closing
    // zero.
    const GLint length = out.position;
    g_GL.glShaderSource(shader->glName, 1, &text, &length);
    g_GL.glCompileShader(shader->glName);
    GLint logLength = 0, compiled = 0;
    g_GL.glGetShaderiv(shader->glName, GL_INFO_LOG_LENGTH, &logLength);
    // GL counts the closing zero, so a length of 1 is an empty log. Warnings of a stage that
    // compiles are logged too.
    if (logLength > 1) {
      char* info = new (std::nothrow) char[size_t(logLength) + 1];
      if (info) {
        GLsizei written = 0;
        g_GL.glGetShaderInfoLog(shader->glName, logLength, &written, info);
        info[written > 0 && written <= logLength ? written : 0] = 0;
        if (info[0]) g_Logger.Printf("%s\n", info);
        delete[] info;
      }
    }
    g_GL.glGetShaderiv(shader->glName, GL_COMPILE_STATUS, &compiled);
    RENDER_CHECK_GL();
    if (!compiled) {
      g_Logger.Printf("[Error] sShaderProgram::BuildShader(%s) does not compile\n", real);
      g_GL.glDeleteShader(shader->glName);
      // Back to 0, so that neither the next attempt nor Release deals with the deleted object.
      shader->glName = 0;
      return false;
    }
    return true;
  };
  // A mod's stage that cannot be read or compiled gives way, for the rest of
  // the run, to the file of its path below the mod.
  const bool unified = strcmp(path, kUnifiedVertPath) == 0 || strcmp(path, kUnifiedFragPath) == 0;
  ModFallback fallback(path);
  // Each refusal lets the next compile() find another file under the same path; the loop ends with
  // a stage that compiles or when the fallback has nothing more to refuse.
  while (!compile()) {
    if (!fallback.RefusedForGood("sShaderProgram::BuildShader()")) return false;
    if (unified) manager->ReloadUnifiedSources();
  }
  return true;
}

// Links the two compiled stages, then reads and caches what drawing needs. On failure glName stays
// set, so the caller has to call Release.
bool sShaderProgram::CreateProgram() {
  if (!vertex || !fragment) return false;
  glName = g_GL.glCreateProgram();
  g_GL.glAttachShader(glName, fragment->glName);
  g_GL.glAttachShader(glName, vertex->glName);
  // Bindings take effect only at linking, so they come first. Fixed locations let one vertex array
  // serve every program.
  for (GLuint location = 0; location < GLuint(kMaxVertexAttributes); ++location)
    g_GL.glBindAttribLocation(glName, location, kAttributeNames[location]);
  // A shader may name its first output either way; GL ignores bindings for names the program does
  // not have.
  g_GL.glBindFragDataLocation(glName, 0, "outFragColor");
  g_GL.glBindFragDataLocation(glName, 0, "outFragColor0");
  g_GL.glBindFragDataLocation(glName, 1, "outFragColor1");
  g_GL.glBindFragDataLocation(glName, 2, "outFragColor2");
  g_GL.glBindFragDataLocation(glName, 3, "outFragColor3");
  g_GL.glLinkProgram(glName);
  GLint linked = 0;
  g_GL.glGetProgramiv(glName, GL_LINK_STATUS, &linked);
  if (!linked) {
    GLint logLength = 0;
    g_GL.glGetProgramiv(glName, GL_INFO_LOG_LENGTH, &logLength);
    char* info = new (std::nothrow) char[size_t(logLength > 1 ? logLength : 1) + 1];
    if (info) {
      info[0] = 0;
      GLsizei written = 0;
      if (logLength > 1) g_GL.glGetProgramInfoLog(glName, logLength, &written, info);
      info[written > 0 && written <= logLength ? written : 0] = 0;
    }
    const char* text = g_Logger.Printf(
        "[Error] sShaderProgram::CreateProgram(%s + %s): Failed to link program with error: %s !\n",
        vertex->path.GetText(), fragment->path.GetText(), info ? info : "");
    delete[] info;
    // A mod's stage is no broken install: its program gives way without a box.
    if (!StageFromMod(vertex) && !StageFromMod(fragment)) OS_ERRORBOX(text);
    return false;
  }
  // A program without this block reports GL_INVALID_INDEX, which must not be passed on as a block
  // number.
  const GLuint block = g_GL.glGetUniformBlockIndex(glName, "uniforms");
  if (block != GL_INVALID_INDEX) g_GL.glUniformBlockBinding(glName, block, 0);

  ReadActiveVariables(glName, false, attributes);
  ReadActiveVariables(glName, true, uniforms);

  // glUniform1i writes to the program in use, so this one is bound for the loop. Afterwards no
  // program is bound, and a caller has to bind its own again.
  Render::UseProgram(glName);
  for (const sShaderVariable& v : uniforms) {
    if (!IsSamplerType(v.type) || v.location < 0) continue;
    // inTex3 gets unit 3. A sampler array is listed as inTex3[0], which SamplerUnit rejects, so it
    // keeps GL's initial unit 0.
    const int32_t unit = SamplerUnit(v.name);
    if (unit >= 0) g_GL.glUniform1i(v.location, unit);
  }
  Render::UseProgram(0);

  projMatrix = GetUniformLocation("inProjMatrix");
  viewMatrix = GetUniformLocation("inViewMatrix");
  // GL lists an array under the name of its first element, so the hash matches only with the [0].
  modelMatrix = GetUniformLocation("inModelMatrix[0]");
  normalMatrix = GetUniformLocation("inNormalMatrix");
  boneMatrixArray = GetUniformLocation("inBoneMatrixArray[0]");
  fragInstanceData = GetUniformLocation("inFragInstanceData[0]");
  multiplyColor = GetUniformLocation("inMultiplyColor[0]");
  aoCastHeight = GetUniformLocation("inAOCastHeight[0]");
  RENDER_CHECK_GL();
  return true;
}

// Searches the list read at link time by hash, without asking GL. A name the program lacks gives
// -1, which the glUniform calls silently ignore; outHash is filled in either way.
int32_t sShaderProgram::GetUniformLocation(const char* name, uint32_t* outHash) const {
  const uint32_t hash = Utils::HashName(name);
  if (outHash) *outHash = hash;
  for (const sShaderVariable& v : uniforms)
    if (v.hash == hash) return v.location;
  return -1;
}

// A program has one listener at most: a second call replaces the first and a null callback removes
// it. ReloadPrograms calls it after a successful rebuild, not after the first build.
void sShaderProgram::SetReloadListener(void (*callback)(sShaderProgram*, void*), void* user) {
  if (!callback) {
    delete listener;
    listener = nullptr;
    return;
  }
  if (!listener) listener = new sShaderReloadListener;
  listener->callback = callback;
  listener->user = user;
}

// Frees the GL objects but keeps the stages with their paths, so that the program can be built
// again; it may be called on a program that was never built.
void sShaderProgram::Release() {
  if (glName) {
    // GL would only mark a program for deletion while it is still in use.
    if (g_RenderState.program == glName) Render::UseProgram(0);
    for (sShader* s : {vertex, fragment})
      if (s && s->glName) g_GL.glDetachShader(glName, s->glName);
  }
  for (sShader* s : {vertex, fragment})
    if (s && s->glName) {
      g_GL.glDeleteShader(s->glName);
      s->glName = 0;
    }
  if (glName) {
    g_GL.glDeleteProgram(glName);
    glName = 0;
    RENDER_CHECK_GL();
  }
  attributes.Free();
  uniforms.Free();
  // Uploads to -1 do nothing, so a released program cannot write to stale locations.
  projMatrix = viewMatrix = modelMatrix = normalMatrix = -1;
  boneMatrixArray = fragInstanceData = multiplyColor = aoCastHeight = -1;
}

// Leaves the object itself to the caller, which deletes it afterwards.
void sShaderProgram::Destroy() {
  Release();
  sShader::Destroy(vertex);
  sShader::Destroy(fragment);
  vertex = fragment = nullptr;
  delete listener;
  listener = nullptr;
}

// ---------------------------------------------------------------------------
// The registry

ShaderManager::~ShaderManager() { Shutdown(); }

bool ShaderManager::Init() {
  programs.Reserve(kInitialCapacity);
  // A buffer from an earlier Init is kept. If memory runs out, Init reports failure instead of
  // throwing.
  if (!buildBuffer) buildBuffer = new (std::nothrow) char[kBuildBufferSize];
  if (!buildBuffer) return false;
  ReloadUnifiedSources();
  sShaderOptions options;
  options.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 24);
  defaultProgram = GetProgram(kUnifiedVertPath, kUnifiedFragPath, options);
  // Without its default program the manager counts as not initialised.
  return defaultProgram >= 0;
}

int32_t ShaderManager::GetProgram(const char* vertexPath, const char* fragmentPath,
                                  const sShaderOptions& options) {
  sShaderOptions key = options;
  if (key.layout.count < 0) key.layout.count = 0;
  if (key.layout.count > kMaxVertexAttributes) key.layout.count = kMaxVertexAttributes;
  // Offsets do not affect the shader, so layouts that differ only there share a program. Strides
  // stay in the comparison, so a caller that wants to share across them clears them first.
  for (int32_t i = 0; i < kMaxVertexAttributes; ++i) {
    if (i < key.layout.count)
      key.layout.attributes[i].offset = 0;
    else
      key.layout.attributes[i] = {};
  }
  const uint32_t vertexHash = Utils::HashName(vertexPath);
  const uint32_t fragmentHash = Utils::HashName(fragmentPath);
  for (int32_t index = 0; index < programs.Count(); ++index) {
    const sShaderProgram* p = programs[index];
    if (p->options.mask != key.mask || p->options.layout.count != key.layout.count) continue;
    // Paths are compared by hash only. A program whose deferred build failed still matches, so it
    // is returned again rather than retried.
    if (p->vertexPathHash != vertexHash || p->fragmentPathHash != fragmentHash) continue;
    bool same = true;
    for (int32_t i = 0; i < key.layout.count && same; ++i) {
      const sVertexAttribute& a = p->options.layout.attributes[i];
      const sVertexAttribute& b = key.layout.attributes[i];
      same = a.offset == b.offset && a.location == b.location && a.type == b.type && a.count == b.count &&
             a.normalized == b.normalized && a.stride == b.stride;
    }
    if (same) return index;
  }
  sShaderProgram* program = new sShaderProgram;
  program->options = key;
  return Append(program, vertexPath, fragmentPath);
}

// Does no search, so each call with the same path adds another program; callers should keep the
// index.
int32_t ShaderManager::AddFullscreenProgram(const char* fragmentPath) {
  return Append(new sShaderProgram, kFullscreenVertPath, fragmentPath);
}

// Takes over the program and returns its index, or -1 after deleting it. Nothing here removes
// single programs, so an index holds until Shutdown.
int32_t ShaderManager::Append(sShaderProgram* program, const char* vertexPath, const char* fragmentPath) {
  program->manager = this;
  // A missing file goes on to Load even when builds are deferred, so the caller learns of it now
  // and not at the first draw.
  if (deferBuilds && StageFound(vertexPath) && StageFound(fragmentPath)) {
    program->SetStages(vertexPath, fragmentPath);
    program->pending = true;
    return programs.Add(program);
  }
  if (!program->Load(vertexPath, fragmentPath)) {
    // A program that fails here is not stored, so the next GetProgram with the same key tries to
    // build it again.
    program->Destroy();
    delete program;
    return -1;
  }
  return programs.Add(program);
}

// For the unified pair the copy in memory decides, because BuildShader reads that and not the
// file.
bool ShaderManager::StageFound(const char* path) const {
  if (strcmp(path, kUnifiedVertPath) == 0) return unifiedVert != nullptr;
  if (strcmp(path, kUnifiedFragPath) == 0) return unifiedFrag != nullptr;
  return g_FileManager && g_FileManager->FileExists(path);
}

sShaderProgram* ShaderManager::GetProgramByIndex(int32_t index) {
  if (index >= 0 && index < programs.Count()) {
    sShaderProgram* program = programs[index];
    // One that fails stays unusable under its index, as after a reload.
    if (program->pending) program->Build();
    return program;
  }
  // Any index out of range, such as the -1 of a failed GetProgram, ends up at the default program;
  // before Init there is none and the result is null.
  if (defaultProgram >= 0 && defaultProgram < programs.Count()) return programs[defaultProgram];
  return nullptr;
}

// Frees the old copies first, so no pointer into them may be held across this call; BuildShader
// calls it only between two attempts.
void ShaderManager::ReloadUnifiedSources() {
  Utils::DeleteArrayAndNull(unifiedVert);
  Utils::DeleteArrayAndNull(unifiedFrag);
  unifiedVertLength = unifiedFragLength = 0;
  unifiedVert = g_FileManager->LoadTextFile(kUnifiedVertPath, &unifiedVertLength);
  unifiedFrag = g_FileManager->LoadTextFile(kUnifiedFragPath, &unifiedFragLength);
  if (!unifiedVert) unifiedVertLength = 0;
  if (!unifiedFrag) unifiedFragLength = 0;
}

// Builds now what would otherwise be built at first use. The count is of attempts, failed ones
// included.
int32_t ShaderManager::BuildPending() {
  int32_t built = 0;
  for (sShaderProgram* program : programs)
    if (program->pending) {
      program->Build();
      ++built;
    }
  return built;
}

// Rebuilds each program in place, so indices and pointers held elsewhere stay valid while the GL
// names change.
void ShaderManager::ReloadPrograms() {
  ReloadUnifiedSources();
  for (sShaderProgram* program : programs) {
    // A pending program builds from the fresh sources when first used.
    if (!program->vertex || !program->fragment || program->pending) continue;
    program->Release();
    if (program->BuildShader(2) && program->BuildShader(1) && program->CreateProgram()) {
      // Called once the new locations are known, so a listener can look up again those it keeps
      // itself.
      if (program->listener && program->listener->callback)
        program->listener->callback(program, program->listener->user);
      continue;
    }
    program->Release();
    sShader::Destroy(program->vertex);
    sShader::Destroy(program->fragment);
    program->vertex = program->fragment = nullptr;
  }
}

// Needs a live GL context while programs exist. Pointers from GetProgramByIndex are invalid
// afterwards. A second call, such as the destructor's, finds nothing left to free.
void ShaderManager::Shutdown() {
  Utils::DeleteArrayAndNull(unifiedVert);
  Utils::DeleteArrayAndNull(unifiedFrag);
  unifiedVertLength = unifiedFragLength = 0;
  Utils::DeleteArrayAndNull(buildBuffer);
  for (sShaderProgram*& program : programs) {
    program->Destroy();
    delete program;
    program = nullptr;
  }
  programs.Free();
  defaultProgram = -1;
}
