// ===== STAND-IN for the options module (see options_standin.h).
#include "common/mods/options_standin.h"

#include <cstring>

Array<sModFolder> g_ActiveMods;
char g_StandinLanguage[32] = "English";

namespace Options {
int32_t AddActiveMod(const char* folder) {
  if (!folder) return -1;
  const size_t n = strlen(folder);
  if (n >= sizeof(sModFolder::path)) return -1;
  sModFolder mod;
  memcpy(mod.path, folder, n + 1);
  return g_ActiveMods.Add(mod);
}
}  // namespace Options
