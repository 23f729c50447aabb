#include "spine/common.h"

#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/render/font.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytype/entitytype.h"
#include "spine/serverdebugviews.h"
#include "services/chroma.h"
#include "core/exitcodes.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/netglobals.h"
#include "core/options.h"
#include "core/os.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"
#include "services/profiler.h"
#include "core/startup.h"
#include "core/utils.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/ranksandxp.h"
#include "server/game_server/game_server.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {
GameClient* NewGameClient() { return new GameClient(); }
GameServer* NewGameServer() { return new GameServer(); }

// Start-up cycles run so far; the first one opens the log and starts Steam.
int g_InitCount = 0;

void MakeUserSubFolder(const char* name) {
  char path[kPathSize + 16];
  snprintf(path, sizeof(path), "%s/%s", g_UserFolder, name);
  mkdir(path, 0700);  // an existing folder is normal
}

// The desktop size for the window's second attempt.
void GetDesktopSize(int* width, int* height) {
  if (g_Options.desktopWidth > 0 && g_Options.desktopHeight > 0) {
    *width = g_Options.desktopWidth;
    *height = g_Options.desktopHeight;
    return;
  }
  SDL_DisplayMode mode;
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
    *width = mode.w;
    *height = mode.h;
  }
}

// The developer log window; the window clean-up ends it with the cycle.
bool StartLogWindow(void* gameWindow) {
  if (!LogWindow::Start(gameWindow)) return false;
  OS_SetLogWindowCloser(LogWindow::Stop);
  return true;
}

// One box for the fonts of active mods that cannot be used: the game's own
// fonts of their names take their places (CFontManager::LoadFontsXML), and
// the file below a mod's face that is no font is read in its place
// (CFontManager::InitFreeTypeFontFace), so the start goes on once it is answered.
void TellModFonts(const std::vector<CFontManager::sFaceProblem>& problems) {
  const CFontManager::sFaceProblem* shown = nullptr;
  int count = 0;
  for (const CFontManager::sFaceProblem& p : problems) {
    if (p.mod.empty()) continue;
    ++count;
    if (!shown) shown = &p;
  }
  if (!shown) return;
  char more[48] = "";
  if (count > 1) snprintf(more, sizeof(more), " and %d more", count - 1);
  char mod[4096];
  Mods_Describe(shown->mod.c_str(), mod, sizeof(mod));
  char instead[1024];
  if (shown->modFace && shown->replacement.empty())
    snprintf(instead, sizeof(instead), "The game has no %s to read in its place.", shown->file.c_str());
  else if (shown->modFace)
    snprintf(instead, sizeof(instead), "%s is read in its place.", shown->replacement.c_str());
  else if (shown->replacement.empty())
    snprintf(instead, sizeof(instead), "The game has no font %s to use in its place.", shown->font.c_str());
  else
    snprintf(instead, sizeof(instead), "The game's own font %s (%s) is used in its place.",
             shown->font.c_str(), shown->replacement.c_str());
  // The mod gives a face of the game's font, or its font list names one.
  char what[4096];
  if (shown->modFace)
    snprintf(what, sizeof(what), "gives the font file %s%s for %s", shown->real.c_str(), more,
             shown->file.c_str());
  else
    snprintf(what, sizeof(what), "names the font file %s%s in %s", shown->file.c_str(), more,
             shown->definition.c_str());
  char text[8192];
  snprintf(text, sizeof(text),
           "The mod %s %s, which cannot be used: %s.\n%s\nMend the mod, or take it out of the active mods in "
           "%s/options.xml.",
           mod, what, shown->reason.empty() ? "it is not there" : shown->reason.c_str(), instead, g_UserFolder);
  g_Logger.Printf("[Warning] %s\n", text);
  // A headless box writes its text to stderr by itself.
  if (!OS_IsHeadless()) fprintf(stderr, "Brackenmoor2: %s\n", text);
  OS_MessageBox(text, "Warning", OS_MSGBOX_INFO_OK);
}

// Without its faces every text of the menus is blank: say which package
// brings them rather than showing empty buttons. The developer panels' face
// alone has a stand-in (ImGui's own font), so it ends nothing, but it is
// counted and named with the rest. A mod's unusable font ends nothing.
int CheckFonts() {
  using sFaceProblem = CFontManager::sFaceProblem;
  const std::vector<sFaceProblem> all = CFontManager::FindUnusableFaces("data/fonts");
  TellModFonts(all);
  std::vector<sFaceProblem> problems;
  for (const sFaceProblem& p : all)
    if (p.mod.empty()) problems.push_back(p);
  const sFaceProblem* shown = nullptr;
  std::string packages, panelsPackage;
  int required = 0;
  for (const sFaceProblem& p : problems) {
    if (p.panels) {
      if (p.reason.empty()) panelsPackage = p.package;
      continue;
    }
    ++required;
    if (!shown) shown = &p;
    if (p.reason.empty() && !p.package.empty() &&
        (" " + packages + " ").find(" " + p.package + " ") == std::string::npos)
      packages += (packages.empty() ? "" : " ") + p.package;
  }
  if (required == 0) return 0;

  char more[48] = "";
  if (problems.size() > 1) snprintf(more, sizeof(more), " and %d more", int(problems.size() - 1));
  const char* why = shown->reason.empty() ? "it is not there" : shown->reason.c_str();
  char text[4096];
  std::string install = packages.empty() ? "that holds them" : packages;
  if (!panelsPackage.empty() && panelsPackage != packages)
    install += ", and " + panelsPackage + " for the developer panels' font,";
  if (shown->reason.empty())
    snprintf(text, sizeof(text), "The game's fonts are missing (%s%s).", shown->file.c_str(), more);
  else
    snprintf(text, sizeof(text), "The game's font file %s%s cannot be used: %s.", shown->file.c_str(), more,
             why);
  const size_t n = strlen(text);
  snprintf(text + n, sizeof(text) - n,
           "\nInstall the Debian package %s and build the game again (tools/run-game.sh does both).",
           install.c_str());
  g_Logger.Printf("[Error] %s\n", text);
  // A headless box writes its text to stderr by itself.
  if (!OS_IsHeadless()) fprintf(stderr, "Brackenmoor2: %s\n", text);
  OS_MessageBox(text, "Error", OS_MSGBOX_ERROR_OK);
  return EXIT_CODE_NO_FONTS;
}

int CreateGameWindow() {
  return g_CommonServices.CreateWindow(g_Options.width, g_Options.height, g_Options.mode != 0,
                                       g_Options.mode != 2);
}
}  // namespace

namespace {
// Constant-initialised, so it is ready before any static initialiser runs.
constexpr sCommonServices kDefaultServices = {
    .OptionsLoad = Options::Load,
    .OptionsSave = Options::Save,
    .SteamInit = SteamAPI_Init,
    .SteamRunCallbacks = SteamAPI_RunCallbacks,
    .SteamShutdown = SteamAPI_Shutdown,
    .TuningAddBranch = TT_ADD_BRANCH,
    .TuningRegisterInt = TuningTool_RegisterInt,
    .ProfilerAddPerSecond = Profiler_AddPerSecond,
    .ProfilerShutdown = Profiler_Shutdown,
    .CreateWindow = OS_CreateWindow,
    .Cleanup = OS_Cleanup,
    .StartLogWindow = StartLogWindow,
    .InitOpenGLDevice = OS_InitOpenGLDevice,
    .SetSwapInterval = OS_SetSwapInterval,
    .DeleteOpenGLDevice = OS_DeleteOpenGLDevice,
    .ChromaInit = Chroma_Init,
    .ChromaShutdown = Chroma_Shutdown,
    .EntityTypeInit = EntityType::Init,
    .EntityTypeShutdown = EntityType::Shutdown,
    .InitFileSystem = Common_InitFileSystem,
    .LoadData = Common_LoadData,
    .UnloadData = Common_UnloadData,
    .NewClient = NewGameClient,
    .NewServer = NewGameServer,
};
}  // namespace

sCommonServices Common_DefaultServices() { return kDefaultServices; }

sCommonServices g_CommonServices = kDefaultServices;

void Common_SteamWarningHook(int, const char* text) {
  // Steam's text is data, never a format.
  g_Logger.Printf("%s", text ? text : "");
}

ISteamClient* Common_SteamContextInit() {
  return static_cast<ISteamClient*>(SteamInternal_CreateInterface("SteamClient020"));
}

uint64_t Common_LimitFrame(uint64_t previousFrameTime, uint64_t now, int vsync, bool swapped, int fps,
                           const sFrameClock& clock) {
  if (vsync != 0 && swapped) return now;
  if (fps < 1) fps = 1;
  if (fps > 500) fps = 500;
  const uint64_t period = 1000000u / static_cast<uint64_t>(fps);
  while (now - previousFrameTime < period) {
    const uint64_t left = period - (now - previousFrameTime);
    if (left > kFrameSpinMarginUs && clock.sleep) clock.sleep(left - kFrameSpinMarginUs);
    now = clock.now();
  }
  return now;
}

const sFrameClock& Common_EngineFrameClock() {
  static const sFrameClock clock = {OS_GetTimeMicroseconds, OS_Sleep};
  return clock;
}

void Common_InitFileSystem() {
  g_FileManager->Init();
  // Data and mods name files: none may be read from outside the game's folders.
  g_FileManager->ConfineReads(true);
  delete g_Mods;
  g_Mods = new Mods();
  g_Mods->Scan();
  g_Mods->ValidateActiveMods();
  g_Mods->ApplyLanguageMod();
  Array<const char*> paths;
  paths.Reserve(g_ActiveMods.Count());
  for (const sModFolder& mod : g_ActiveMods) paths.Add(mod.path);
  g_FileManager->AddSearchPaths(paths.Data(), paths.Count());
}

void Common_LoadData() {
  if (!g_ObjectLibrary) g_ObjectLibrary = new ObjectLibrary();
  g_ObjectLibrary->Load();
  CModelLibrary::Reserve(500);

  // 512 animations and 32 sets; every ".xml" under "data/animations", all
  // animations first, then all sets; then each set inherits from its parent.
  AnimationLibrary::LoadAll();
  g_ObjectLibrary->CheckModAnimationSets([](uint32_t hash) {
    sHashedString name;
    name.hash = hash;
    return AnimationLibrary::FindAnimationSet(name) != nullptr;
  });

  RanksAndXP::Init();
  // Sound may have started first, with the logo.
  if (g_GameClient) g_GameClient->CheckModSounds();
}

void Common_UnloadData() {
  AnimationLibrary::Clear();
  CModelLibrary::UnloadAll();
  if (g_ObjectLibrary) {
    g_ObjectLibrary->Clear();
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
  }
  delete g_Mods;
  g_Mods = nullptr;
  g_FileManager->ClearIndex();
}

int Common_Init(int argc, char** argv) {
  sCommonServices& s = g_CommonServices;
  // The developer data reload (Ctrl+Shift+R) runs in the client's frame.
  GameInput_SetDataReloader([] {
    Common_UnloadData();
    Common_InitFileSystem();
    Common_LoadData();
  });
  const bool firstCycle = g_InitCount++ == 0;

  char tried[2048];
  const bool haveData = Common_FindInstallFolder(nullptr, Common_BuiltFrom(), tried, sizeof(tried));

  TTBranch* network = s.TuningAddBranch("Network", nullptr, "", nullptr, nullptr);
  s.TuningRegisterInt(&g_NetPacketLossPercent, 0, 100, network, "", "Packet loss %");
  s.TuningRegisterInt(&g_NetLatencyMinMs, 0, 999, network, "", "Latency min ms");
  s.TuningRegisterInt(&g_NetLatencyMaxMs, 0, 999, network, "", "Latency max ms");
  s.TuningRegisterInt(&g_ClientMaxSendRate, 10, 144, network, "", "Client max send rate");

  if (firstCycle) {
    char path[kPathSize + 16];
    snprintf(path, sizeof(path), "%s/log.txt", g_UserFolder);
    // A read-only user folder: the one place left to say so.
    if (!g_Logger.Open(path)) fprintf(stderr, "Brackenmoor2: cannot write the log %s: %s\n", path, strerror(errno));
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    Common_LogBanner(local);
    Common_LogSystemReport(argc, argv, OS_GetVersionString());
    if (!haveData) {
      // Without its data the game could only show a black window.
      g_Logger.Printf("[Error] Cannot find the game's data: no data folder with %s and %s in %s\n",
                      kGameDataMarkers[0], kGameDataMarkers[1], tried);
      fprintf(stderr, "Brackenmoor2: cannot find the game's data: no data folder with %s and %s in %s\n",
              kGameDataMarkers[0], kGameDataMarkers[1], tried);
      return EXIT_CODE_NO_DATA;
    }
    char here[kPathSize];
    if (!getcwd(here, sizeof(here))) here[0] = 0;
    if (tried[0])
      g_Logger.Printf("Game data: %s/data (no game data in %s)\n", here, tried);
    else
      g_Logger.Printf("Game data: %s/data\n", here);

    MakeUserSubFolder("replays");
    MakeUserSubFolder("mods");
    MakeUserSubFolder("data");

    s.OptionsLoad();
    if (!s.SteamInit()) {
      static const char kNoSteam[] =
          "Steam is not running, why is it not running?!\n(or maybe a firewall is blocking it)";
      g_Logger.Printf("%s\n", kNoSteam);
      OS_ERRORBOX(kNoSteam);
      return EXIT_CODE_NO_STEAM;
    }
    if (ISteamClient* client = Common_SteamContextInit()) client->SetWarningMessageHook(Common_SteamWarningHook);
    Common_ReadConnectLobby(argc, argv);
  } else {
    // The lobby id came from the command line: a restart keeps it.
    const uint64_t lobby = g_Options.connectLobbyId;
    s.OptionsLoad();
    g_Options.connectLobbyId = lobby;
  }
  g_DevMode = g_Options.DevMode;

  // The limiter divides by it: keep it within the tuning range.
  int fps = g_Options.maxFPS;
  if (fps < 1) fps = 1;
  if (fps > 500) fps = 500;
  g_ClientFPS = fps;
  s.OptionsSave();

  int result = CreateGameWindow();
  if (result != 0) {
    g_Logger.Printf("[Error] OS_CreateWindow() failed, trying to recreate using default resolution...\n");
    GetDesktopSize(&g_Options.width, &g_Options.height);
    g_Options.mode = 1;
    s.OptionsSave();
    s.Cleanup();
    result = CreateGameWindow();
    if (result != 0) {
      g_Logger.Printf("OS_CreateWindow() failed again, quitting.\n");
      s.Cleanup();
      return EXIT_CODE_NO_WINDOW;
    }
  }

  // A window is saved at the size it really has, not the one asked.
  if (g_Options.mode == 0 && g_OSWindow.window && g_OSWindow.clientWidth > 0 && g_OSWindow.clientHeight > 0) {
    g_Options.width = g_OSWindow.clientWidth;
    g_Options.height = g_OSWindow.clientHeight;
  }

  if (g_DevMode) s.StartLogWindow(g_OSWindow.window);

  result = s.InitOpenGLDevice();
  if (result != 0) {
    g_Logger.Printf("OS_InitOpenGLDevice() failed !\n");
    s.Cleanup();
    return EXIT_CODE_NO_OPENGL;
  }
  s.SetSwapInterval(g_Options.vsync);

  if (firstCycle) {
    if (!g_Options.DisableChroma && s.ChromaInit()) g_Logger.Printf("Enabled Razer Chroma SDK\n");
    s.EntityTypeInit();
  }

  s.InitFileSystem();
  result = CheckFonts();
  if (result != 0) {
    s.DeleteOpenGLDevice();
    s.Cleanup();
    return result;
  }

  g_GameClient = s.NewClient();
  g_GameServer = s.NewServer();
  // The server's developer actions ask the client where the cursor points.
  Server_SetDebugCursor(GameClient_DebugCursor);
  // And the client's developer views read the server's humans and AI.
  ServerDebugViews_Register();

  g_RestartRequested = false;
  // Libraries loaded during start-up may have replaced the crash handlers.
  OS_CheckCrashHandler();
  return 0;
}

void Common_Shutdown() {
  if (!g_GameClient) return;
  sCommonServices& s = g_CommonServices;
  s.OptionsSave();

  Server_SetDebugCursor(nullptr);
  ServerDebugViews_Unregister();
  g_CurrentGame = g_GameClient;
  delete g_GameClient;
  g_GameClient = nullptr;
  g_CurrentGame = g_GameServer;
  delete g_GameServer;
  g_GameServer = nullptr;
  g_CurrentGame = nullptr;
  // The panel keeps raw pointers into what was just deleted; the next cycle
  // registers again.
  TuningTool_ClearAll();

  s.UnloadData();
  if (!g_RestartRequested) {
    s.EntityTypeShutdown();
    s.ChromaShutdown();
    s.SteamShutdown();
    // What the first cycle started has ended: a next start-up starts it again.
    g_InitCount = 0;
  }
  s.ProfilerShutdown();
  s.DeleteOpenGLDevice();
  s.Cleanup();
}

int Common_RunGame(int argc, char** argv) {
  sCommonServices& s = g_CommonServices;
  for (;;) {
    const int result = Common_Init(argc, argv);
    if (result != 0) {
      g_InitCount = 0;  // the run is over: a next run starts from its first cycle
      return result;
    }
    g_Logger.Printf("Common_RunGame() ...\n");

    bool firstFrame = true;
    uint64_t previousFrameTime = 0;
    uint32_t swapsBefore = OS_GetSwapCount();
    g_FrameLoopEnded = false;
    while (!g_QuitRequested && !g_RestartRequested) {
      const uint64_t now = OS_GetTimeMicroseconds();
      if (firstFrame) {
        previousFrameTime = now;
        firstFrame = false;
      }
      // A frame that showed nothing has no swap to wait on.
      const uint32_t swaps = OS_GetSwapCount();
      // An idle menu is drawn no faster than its cap, whatever the swap does.
      const int idleCap = g_GameClient ? g_GameClient->IdleFrameCap() : 0;
      const bool capped = idleCap > 0 && idleCap < g_ClientFPS;
      const uint64_t frameTime =
          Common_LimitFrame(previousFrameTime, now, capped ? 0 : g_Options.vsync, swaps != swapsBefore,
                            capped ? idleCap : g_ClientFPS, Common_EngineFrameClock());
      swapsBefore = swaps;
      s.ProfilerAddPerSecond("fps", 1.0f);
      s.SteamRunCallbacks();

      g_Logger.SetPrefix("SV ");
      g_CurrentGame = g_GameServer;
      g_GameServer->Update(OS_GetTimeMicroseconds());

      g_Logger.SetPrefix("CL ");
      g_CurrentGame = g_GameClient;
      g_GameClient->Update(OS_GetTimeMicroseconds());

      if (g_GameClient->GetState() == GAMECLIENT_STATE_INIT) s.LoadData();
      previousFrameTime = frameTime;
    }

    g_FrameLoopEnded = true;
    g_Logger.SetPrefix("COMM ");
    g_Logger.Printf("Common_RunGame() end\n");
    Common_Shutdown();
    if (!g_RestartRequested) return 0;
  }
}
