#pragma once
// The option values read from "options.xml" in the user folder.
#include "common/kernel/array.h"

#include <cstdint>

struct sOptions {
  float masterVolume = 1.0f;
  float musicVolume = 0.45f;
  float gameVolume = 1.0f;
  bool dynamicReverb = true;
  int width = 1280;
  int height = 720;
  int mode = 1;  // 0 windowed, 1 full-screen window at the desktop size, 2 exclusive full screen
  int maxFPS = 144;
  int vsync = 1;  // 0 off, 1 on, -1 adaptive
  int gore = 1;
  bool skipLogo = false;
  bool keepDeadBodies = false;
  int textureQuality = 1;
  int antialiasing = 3;
  int ssao = 1;
  bool volumetricFog = true;
  int vfxQuality = 1;
  int desktopWidth = 0;
  int desktopHeight = 0;
  uint64_t connectLobbyId = 0;  // from "+connect_lobby" on the command line
  bool DevMode = false;
  bool DisableChroma = false;
};

extern sOptions g_Options;
