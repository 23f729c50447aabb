#pragma once
// The scene renderer's benchmarks: a renderer over the null GL with the
// project's data as the install folder (BM2_BENCH_SOURCE_DIR).
#include <unistd.h>

#include "client/render/gl_table.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanagerimpl.h"
#include "client/scene/gamerenderer.h"
#include "common/kernel/filemanager.h"

namespace scenebench {
// Makes g_GameRenderer once (not yet set up); false when the data folder is missing.
inline bool StartRenderer(int32_t width, int32_t height) {
  if (g_GameRenderer) return true;
  if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return false;
  Render::UseNullGL();
  Render::Init();
  g_FileManager->Init();
  g_TextureManager.Init();
  g_ShaderManager = new ShaderManager;
  g_ShaderManager->Init();
  g_GameRenderer = new GameRenderer;
  Render::SetDefaultFramebufferSize(width, height);
  return true;
}
}  // namespace scenebench
