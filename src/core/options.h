#pragma once
// The option values read from "options.xml" in the user folder.
#include "core/array.h"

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
  // The share of the window, in percent, the 3D scene is drawn at before it
  // is stretched over the window (only without anti-aliasing).
  int renderScale = 100;
  int desktopWidth = 0;
  int desktopHeight = 0;
  uint64_t connectLobbyId = 0;  // from "+connect_lobby" on the command line
  bool DevMode = false;
  bool DisableChroma = false;

  // Values kept beside the record proper.
  bool limitedSelection = false;        // editor
  bool keepPlans = true;                // set once at start; a load does not reset it
  float scrollScreenEdgeSpeed = 0.5f;   // set once at start; a load does not reset it
  char uid[65] = {};                    // anonymous client id of the usage events
  char language[32] = {};               // "English", "German", ... or a mod's language
  // The name the other players of a co-op game see ("Game" callSign); empty:
  // they see the player by his place ("Player 2").
  char callSign[100] = {};
  // Usage-event collector, only from the user's own options file ("Analytics").
  // Empty when not set; never written unless set.
  char analyticsHost[256] = {};
  char analyticsTid[64] = {};
  // Co-op across the local network ("Network"): off keeps co-op on this machine.
  bool lan = false;
  char lanInterface[64] = {};  // interface name or address; empty: every interface
  int lanPort = 0;             // multicast port of the lobby announcements; 0: the default
};

extern sOptions g_Options;

// One active mod folder (Options::AddActiveMod).
struct sModFolder {
  char path[512];
};

// Aspect classes of the supported resolutions: 6 the desktop, 5 32:9,
// 4 21:9, 3 16:9, 2 16:10, 1 4:3, 0 5:4.
struct sResolution {
  int32_t width;
  int32_t height;
  int32_t aspectClass;
};

extern Array<sModFolder> g_ActiveMods;
extern Array<sResolution> g_SupportedResolutions;

// The renderer's tuning flag "Damage numbers"; every options load sets it to
// DevMode. The renderer registers this variable with its tuning branch.
extern bool g_DamageNumbers;

// One display mode as the display reports it.
struct sDisplayModeInfo {
  int32_t width;
  int32_t height;
  int32_t refreshRate;    // Hz, 0 when unknown
  int32_t bytesPerPixel;  // SDL reports 32-bit modes as 24 bpp: compare bytes
};

// What the options need from the machine: desktop, display modes, a quick
// probe of the graphics adapter and the user-interface language. The default
// goes through SDL2; tests install their own.
class IOptionsPlatform {
 public:
  virtual ~IOptionsPlatform() = default;
  // Desktop size and DPI of the first display; false when unknown.
  virtual bool GetDesktop(int* width, int* height, int* dpiX, int* dpiY) = 0;
  // Writes at most max modes; returns how many.
  virtual int GetDisplayModes(sDisplayModeInfo* modes, int max) = 0;
  // Makes a hidden window with an OpenGL context (32-bit colour, depth 24,
  // stencil 8, double buffered) and reads its maximum sample count, vendor
  // and renderer texts. False when no context could be made.
  virtual bool ProbeAdapter(int* maxSamples, char* vendor, int vendorSize, char* renderer, int rendererSize) = 0;
  // Primary language code of the user interface ("de", "en", ...); "" when unknown.
  virtual void GetLanguageCode(char* code, int size) = 0;
};

namespace Options {
// Reads "options.xml" of the user folder into g_Options (defaults first).
// 0 when the file was read, 1 when the defaults stay.
int Load();
// Writes "options.xml" (temporary file renamed over the old one). 0 on success, 1 on failure.
int Save();
// Rebuilds g_SupportedResolutions from the desktop size and the display modes.
void InitSupportedResolutions();
// Appends a mod folder to the active list; returns its position (-1 when the
// path does not fit).
int32_t AddActiveMod(const char* folder);
// Sets every value of the defaults table (and probes the adapter). A
// renderer that draws on the processor gets the cheapest settings.
void SetDefaults();
// The cheapest drawing: no anti-aliasing, no ambient occlusion, no
// anisotropic filtering, low shadows and particles, the scene at half size.
void SetCheapestGraphics(sOptions& options);
// The render scales the options page offers, in percent.
constexpr int kRenderScaleLow = 50;
constexpr int kRenderScaleFull = 100;
// Stores a call sign: surrounding spaces and control characters dropped, cut
// to fit between whole characters.
void SetCallSign(const char* text);
// Language name for a primary language code ("de" -> "German"; others "English").
const char* LanguageFromCode(const char* code);

// Replaces the machine seam; null restores the SDL2 one.
void SetPlatform(IOptionsPlatform* platform);
IOptionsPlatform* GetPlatform();
// The platform layer lends its seam here; SetPlatform(nullptr) returns to it.
void SetDefaultPlatform(IOptionsPlatform* platform);
}  // namespace Options
