#pragma once
// ===== STAND-IN for the options module's active-mod list and language.
// Delete this file (and options_standin.cpp) once the options module lands:
// the names below are the ones it declares in "common/kernel/options.h".
#include <cstdint>

#include "common/kernel/array.h"

// One active mod folder (Options::AddActiveMod).
struct sModFolder {
  char path[512];
};

extern Array<sModFolder> g_ActiveMods;

namespace Options {
// Appends a mod folder to the active list; returns its position (-1 when the
// path does not fit).
int32_t AddActiveMod(const char* folder);
}  // namespace Options

// g_Options.language once the options module lands.
extern char g_StandinLanguage[32];
inline char* Mods_OptionsLanguage() { return g_StandinLanguage; }
