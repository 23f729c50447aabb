/*
 * Takes the graphics calls without drawing: most only journal themselves, and Init and
 * LoadSpriteAtlas report success so the caller can carry on. The texture manager is a static
 * instance, usable from the start, while the shader manager pointer is null until other code
 * assigns it.
 */
#include "client/standins/render_standin.h"

#include "client/standins/standin_journal.h"

namespace {
TextureManager g_TextureManagerInstance;
}
TextureManager* g_TextureManager = &g_TextureManagerInstance;
ShaderManager* g_ShaderManager = nullptr;

namespace Render {
int32_t Init() {
  Standin_Record("Render::Init");
  return 0;
}
// Leaves no journal entry, unlike its neighbours.
void ResetState() {}
void DeleteFrameBuffers() { Standin_Record("Render::DeleteFrameBuffers"); }
// Journals each call without asking OpenGL for an error; file and line are dropped.
void CheckGLError(const char*, int32_t) { Standin_Record("Render::CheckGLError"); }
}  // namespace Render

void TextureManager::Init() { Standin_Record("TextureManager::Init"); }
void TextureManager::Shutdown() { Standin_Record("TextureManager::Shutdown"); }

void TextureManager::GetMemoryUsage(uint64_t* bytes, uint32_t* count) const {
  *bytes = 0;
  *count = 0;
}

bool TextureManager::LoadSpriteAtlas(const char* path) {
  Standin_Record("TextureManager::LoadSpriteAtlas %s", path);
  return true;
}

ShaderManager::ShaderManager(int32_t programCapacity, int32_t buildBufferSize) {
  Standin_Record("ShaderManager::ShaderManager %d %d", programCapacity, buildBufferSize);
}

void ShaderManager::ReloadUnifiedSources(const char* vertexPath, const char* fragmentPath) {
  Standin_Record("ShaderManager::ReloadUnifiedSources %s %s", vertexPath, fragmentPath);
}

void ShaderManager::CreateDefaultProgram() {
  Standin_Record("ShaderManager::CreateDefaultProgram");
  // Moves off the initial -1, which marks that no default program has been created.
  defaultProgram = 0;
}

void ShaderManager::Shutdown() { Standin_Record("ShaderManager::Shutdown"); }
