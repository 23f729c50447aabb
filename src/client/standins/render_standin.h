#pragma once
// STAND-IN for the graphics core (Render, TextureManager, ShaderManager) until
// it lands: draws nothing and records the calls the client makes in the
// stand-in journal.
#include <cstdint>

namespace Render {
int32_t Init();
void ResetState();
// Pops and deletes every framebuffer above the window's own.
void DeleteFrameBuffers();
// Logs a pending OpenGL error with the caller's file and line.
void CheckGLError(const char* file, int32_t line);
}  // namespace Render

class TextureManager {
 public:
  void Init();
  void Shutdown();
  // Bytes and count of the live textures.
  void GetMemoryUsage(uint64_t* bytes, uint32_t* count) const;
  bool LoadSpriteAtlas(const char* path);
};
extern TextureManager* g_TextureManager;

class ShaderManager {
 public:
  ShaderManager(int32_t programCapacity, int32_t buildBufferSize);
  void ReloadUnifiedSources(const char* vertexPath, const char* fragmentPath);
  // Makes the default program (option mask 0, positions only).
  void CreateDefaultProgram();
  void Shutdown();
  int32_t defaultProgram = -1;
};
extern ShaderManager* g_ShaderManager;
