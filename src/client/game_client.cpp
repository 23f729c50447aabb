// The client game object: construction and destruction, the frame, the state
// machine, the logo, the music and the co-op helpers.
#include "client/game_client.h"
#include "client/gui/gui_events.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/entities/actionwp_client.h"
#include "client/entities/entity_client.h"
#include "client/game_client_lobby.h"
#include "client/editor/editor.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/gameinput.h"
#include "client/gui/imguiglue.h"
#include "client/gui/localizationmanager.h"
#include "client/scene/modelviewer.h"
#include "client/render/font.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderfx.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/screenshots.h"
#include "client/render/shadermanager.h"
#include "client/render/textureanimation.h"
#include "client/render/texturemanager.h"
#include "client/roster.h"
#include "client/saves.h"
#include "client/clientsound.h"
#include "client/sound/soundmanager.h"
#include "client/sound/soundmanageropenal.h"
#include "client/entities/soundshader_client.h"
#include "client/visibilityedges.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplate.h"
#include "services/analytics.h"
#include "core/eventsystem.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "platform/gamekeys.h"
#include "platform/os_clipboard.h"
#include "core/os.h"
#include "platform/os_opengl.h"
#include "platform/os_crash.h"
#include "platform/os_window.h"
#include "services/profiler.h"
#include "services/steamclientp2p.h"
#include "services/tuningtool.h"
#include "core/utils.h"
#include "core/utils_path.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"

GameClient* g_GameClient = nullptr;
bool g_ClientSnapshotInterpolation = true;
int g_ClientMinSnaps = 3;
int g_ClientMaxSnaps = 4;

namespace {
constexpr int32_t kMaxFrameMs = 100;
constexpr int32_t kLongFrameMs = 10;
constexpr int32_t kLogoVoiceDelayMs = 1500;
constexpr int32_t kMusicTailMs = 10000;
// A track that could not play waits for the next change of track, not for
// its tail: retried after each tail it would be read (and boxed) forever.
constexpr int32_t kFailedTrackMs = INT32_MAX;
constexpr float kSilentVolume = 0.0001f;
// EFX caps a low-pass gain at 1.0 (the muffled music's 1.5 would be refused).
constexpr float kMuffleGain = 1.0f;
constexpr float kMuffleGainHF = 0.01f;
constexpr int32_t kMaxDroppedFiles = 3;
constexpr int32_t kMaxDroppedName = 511;
constexpr const char* kImGuiFont = CFontManager::kPanelFace;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

GameClientInitHook g_InitHook = nullptr;


// Index of the lowest player bit of a mask, -1 when it names no player 0..3.
int32_t LowestPlayer(uint32_t mask) {
  for (int32_t i = 0; i < GameClient::kMaxPlayers; ++i)
    if (mask & (1u << i)) return i;
  return -1;
}

Entity_Common* ClientEntity(uint32_t id) { return g_GameClient ? g_GameClient->GetEntity(id) : nullptr; }

bool HasExtension(const char* name, const char* extension) {
  const char* dot = strrchr(name, '.');
  return dot && Utils::CompareNoCase(dot + 1, extension, int(strlen(extension)) + 1) == 0;
}
}  // namespace

namespace {
void SleepMilliseconds(uint32_t ms) { OS_Sleep(uint64_t(ms) * 1000u); }
}  // namespace
sClientPlatform Client_DefaultPlatform() {
  return {OS_PumpEvents, OS_SwapBuffers, SleepMilliseconds, OS_PumpQuitEvents};
}
sClientPlatform g_ClientPlatform = Client_DefaultPlatform();

void GameClient_SetInitHook(GameClientInitHook hook) { g_InitHook = hook; }

void GameClient_CrashState(int* clientState, int* gameState, int* editorOpen) {
  // Read inside the crash handler: plain loads only.
  const GameClient* client = g_GameClient;
  *clientState = client ? client->state : -1;
  *gameState = client ? client->runState : -1;
  *editorOpen = g_Editor != nullptr;
}

// ---------------------------------------------------------------------------
// Construction and destruction

GameClient::GameClient() : connection(this) {
  mainCamera.SetDefaults();
  hudCamera.SetDefaults();
  planBuffer = new uint8_t[kPlanBufferSize];
  // Flip-books of templates belong to the graphics core: the catalogue,
  // loaded after this, makes them through these hooks.
  TemplateFlipBook::SetHooks(TextureAnimation::CreateForTemplate, TextureAnimation::DeleteForTemplate);
  RenderFX_SetEntityLookup(ClientEntity);

  // The client's world answers queries only.
  collisionWorld = new CollisionWorld(false);
  collisionWorld->Init();

  state = GAMECLIENT_STATE_LOGO;
  flags = 0;
  currentMapIndex = 0;
  musicTrack = 0;
  musicTimer = 0;
  InputQueue::ClearKeyStates();
  InputQueue::ResetPointers();

  g_GameInput = new GameInput;
  if (g_Options.mode != 0) {
    g_OSWindow.cursorClipWanted = true;
    if (!g_OSWindow.inactive) OS_ClipCursor(true);
  }
  g_GameGUI = new GameGUI;

  TTBranch* config = TT_ADD_BRANCH("Config", nullptr, "", nullptr, nullptr);
  TuningTool_RegisterInt(&g_ClientFPS, 1, 500, config, "", "Client FPS");
  TTBranch* network = TT_ADD_BRANCH("Network", nullptr, "", nullptr, nullptr);
  TuningTool_RegisterBool(&g_ClientSnapshotInterpolation, 0, 1, network, "", "Client snapshot interpolation");
  TuningTool_RegisterInt(&g_ClientMinSnaps, 0, kSnapshotRing - 1, network,
                         "Min snaps queued before starting interpolation", "Client min snaps");
  TuningTool_RegisterInt(&g_ClientMaxSnaps, 0, kSnapshotRing - 1, network,
                         "Max snaps queued before force processing", "Client max snaps");
  if (g_DevMode) TTDialogShow();

  clientTime = 0;
  connection.Reset();
  connection.reliableQueue.Reserve(10);
  connection.unreliableQueue.Reserve(10);
  interpolationClock = currentSnapshotTime = nextSnapshotTime = 0;
  currentGameTime = nextGameTime = lastInterpolatedGameTime = 0;
  planSize = 0;

  Render::Init();
  viewport[2] = g_OSWindow.clientWidth;
  viewport[3] = g_OSWindow.clientHeight;

  // The device opens with the logo, or after the menu's first frame when
  // there is none; what is played before waits for it.
  SoundManager::AwaitDevice();
  SoundManager::SetZones(&g_ClientSoundZones);

  g_TextureManager.Init();
  g_ShaderManager = new ShaderManager;
  g_ShaderManager->Init();

  g_GameRenderer = GameRenderer::Create();

  // Usage events go only to the collector the options name; none by default.
  Analytics::Init(g_Options.analyticsHost, g_Options.analyticsTid, g_Options.uid);
  Analytics::SendNamedEvent("game_start");
  OS_SetCrashStateHook(GameClient_CrashState);
}

GameClient::~GameClient() {
  GameCommon* previous = g_CurrentGame;
  g_CurrentGame = this;
  UnloadMap();
  Net_Disconnect();
  GameClient_RemovePeerTransport();
  ModelViewer::Clear();
  // No screenshot is left half-written.
  ScreenCapture_WaitPending();
  int32_t textures = 0;
  const int64_t textureBytes = g_TextureManager.GetMemoryUsage(&textures);
  g_Logger.Printf("Total Texture Memory: %.1f MB in %d textures\n", double(textureBytes) / (1024.0 * 1024.0),
                  textures);
  delete g_Editor;
  SoundManager::StopAll();
  for (Map* m : mapList) delete m;
  mapList.Clear();
  Roster::Clear();
  MapSaves::Clear();
  UnlockedSaves::Clear();
  if (imguiBackendStarted) ImGui_ImplOpenGL3_Shutdown();
  if (imguiStarted) ImGui::DestroyContext();
  imguiBackendStarted = imguiStarted = false;
  delete g_GameGUI;
  g_GameGUI = nullptr;
  GameClient_FreeLineHistoryBuffers(this);
  delete g_GameRenderer;
  g_GameRenderer = nullptr;
  delete g_FontManager;
  g_FontManager = nullptr;
  Render2D_SetTextForIdHook(nullptr);
  delete g_LocalizationManager;
  g_LocalizationManager = nullptr;
  delete g_VisibilityEdges;
  g_VisibilityEdges = nullptr;
  if (g_ShaderManager) g_ShaderManager->Shutdown();
  delete g_ShaderManager;
  g_ShaderManager = nullptr;
  g_TextureManager.Shutdown();
  Render::Shutdown();
  SoundManager::Shutdown();
  SoundManager::SetZones(nullptr);
  delete g_GameInput;
  g_GameInput = nullptr;
  Analytics::Shutdown();
  connection.Reset();
  delete[] planBuffer;
  planBuffer = nullptr;
  OS_SetCrashStateHook(nullptr);
  g_CurrentGame = previous == this ? nullptr : previous;
}

// ---------------------------------------------------------------------------
// The frame

void GameClient::Update(uint64_t now) {
  if (!frameClockSeen) {
    previousFrameUs = now;
    frameClockSeen = true;
  }
  // A clock that ran backwards gives a huge step, which counts as a long frame.
  const uint64_t elapsed = now - previousFrameUs + frameRemainderUs;
  previousFrameUs = now;
  frameRemainderUs = uint32_t(elapsed % 1000u);
  const uint64_t wholeMs = elapsed / 1000u;
  const int32_t ms = wholeMs > uint64_t(kMaxFrameMs) ? kLongFrameMs : int32_t(wholeMs);
  realFrameMs = wholeMs > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(wholeMs);
  Profiler_AddPerSecond("client_fps", 1.0f);

  frameInput.Clear();
  g_InputQueue = &frameInput;
  g_ClientPlatform.PumpEvents(&frameInput);
  g_InputQueue = nullptr;
  if (frameInput.count > 0) lastInputTime = clientTime;

  Profiler_BeginTimer("clientGameTime");
  UpdateGame(ms, frameInput);
  Profiler_EndTimer("clientGameTime");
  // A frame of loading can take seconds, and the window may have been closed
  // or destroyed from outside meanwhile: a game asked to quit draws nothing
  // more and opens no sound device. The GL driver's work on a destroyed
  // window and the device's start take long without a line in the log,
  // which the quit's watchdog takes for a hang.
  if (g_ClientPlatform.PumpQuitEvents) g_ClientPlatform.PumpQuitEvents();
  if (g_QuitRequested) return;
  Profiler_BeginTimer("clientRenderTime");
  Render();
  Profiler_EndTimer("clientRenderTime");
}

void GameClient::UpdateGame(int32_t ms, InputQueue& queue) {
  const int32_t dt = ms > 1 ? ms : 1;
  clientTime += dt;
  frameTime = dt;
  const int32_t realMs = realFrameMs >= 0 ? realFrameMs : dt;
  realFrameMs = -1;

  if (flags & GAMECLIENT_RESTART_MAP) {
    Game::RestartMap();
    flags &= ~uint32_t(GAMECLIENT_RESTART_MAP);
  } else if (flags & GAMECLIENT_TOGGLE_EDITOR) {
    // Opening over a map, this frame shows the loading box; the next opens.
    if (!ShowEditorLoading()) {
      ToggleEditor();
      flags &= ~uint32_t(GAMECLIENT_TOGGLE_EDITOR | GAMECLIENT_EDITOR_LOADING);
    }
  } else if (flags & GAMECLIENT_LEAVE_MAP) {
    LeaveMap();
    flags &= ~uint32_t(GAMECLIENT_LEAVE_MAP);
  }

  queue.ProcessEvents();
  ReadKeyEvents(queue);

  if (state == GAMECLIENT_STATE_LOGO) {
    // A resize during the logo still sizes the scene's targets.
    HandleWindowEvents(queue, true);
    RunLogo(dt, queue);
    UpdateListener(dt);
    return;
  }
  if (state == GAMECLIENT_STATE_INIT) Init();

  Net_UpdateLobby();
  UpdateSnapshotPacing(dt);
  HandleWindowEvents(queue);

  g_GameInput->Update(dt);
  ImGuiGlue_NewFrame(dt);
  TuningTool_DrawImGui();
  if (g_Editor) g_Editor->DrawUI(dt);
  UpdateCamera(dt);
  UpdateListener(dt);
  g_GameGUI->Update(dt, realMs);

  if (state == GAMECLIENT_STATE_MAP_START)
    StartMap();
  else if (state == GAMECLIENT_STATE_IN_MAP)
    UpdateInMap(dt);
  PlayMusic(dt);
  Net_SendUpdate(dt);
  Analytics::Update();
}

namespace {
constexpr int32_t kDeferredDown = 0x100;

bool IsModifier(int32_t key) {
  return key == GAMEKEY_SHIFT || key == GAMEKEY_CTRL || key == GAMEKEY_ALT || key == GAMEKEY_LEFTSYSTEM ||
         key == GAMEKEY_RIGHTSYSTEM;
}

// One key event into the held and pressed tables and the key ring. A key
// that already changed this frame keeps its next change for the next frame;
// a repeat of the state it is heading for adds nothing. A modifier's change
// after another key went down this frame waits too: the frame reads that key
// with the modifiers held as they were when it went down (Ctrl+E typed fast,
// E and Ctrl let go within one long frame, is still Ctrl+E).
void ReadKey(int32_t key, bool down, bool (&changed)[256], bool& keyWentDown) {
  sInputState& s = g_InputState;
  // The lock keys keep their own state: each press flips it.
  const bool lock = key >= GAMEKEY_CAPSLOCK && key <= GAMEKEY_SCROLLLOCK;
  const bool modifier = IsModifier(key);
  if ((changed[key] || (modifier && keyWentDown)) && !lock) {
    bool heading = s.keyDown[key];
    for (int32_t i = 0; i < s.numDeferredKeys; ++i)
      if ((s.deferredKeys[i] & 0xFF) == key) heading = (s.deferredKeys[i] & kDeferredDown) != 0;
    if (down != heading && s.numDeferredKeys < sInputState::kMaxDeferredKeys)
      s.deferredKeys[s.numDeferredKeys++] = key | (down ? kDeferredDown : 0);
    return;
  }
  changed[key] = true;
  if (down && !modifier) keyWentDown = true;
  s.keyPressed[key] = true;
  if (lock) {
    if (down) s.keyDown[key] = !s.keyDown[key];
  } else {
    s.keyDown[key] = down;
  }
  s.keysPressed[s.numKeysPressed] = key;
  s.numKeysPressed = (s.numKeysPressed + 1) % 16;
}

// One typed character into this frame's sixteen, or held over when they are
// full: a pasted name longer than that wrapped round and kept only its end.
void ReadChar(uint32_t c) {
  sInputState& s = g_InputState;
  if (s.numChars < 16) {
    s.chars[s.numChars++] = c;
  } else if (s.numDeferredChars < sInputState::kMaxDeferredChars) {
    s.deferredChars[s.numDeferredChars++] = c;
  }
}
}  // namespace

void GameClient::ReadKeyEvents(const InputQueue& queue) {
  sInputState& s = g_InputState;
  memset(s.keyPressed, 0, sizeof(s.keyPressed));
  memset(s.keysPressed, 0, sizeof(s.keysPressed));
  memset(s.chars, 0, sizeof(s.chars));
  s.numKeysPressed = 0;
  s.numChars = 0;
  bool changed[256] = {};
  bool keyWentDown = false;
  // Last frame's held-over changes come first, in their order.
  int32_t carried[sInputState::kMaxDeferredKeys];
  const int32_t numCarried = s.numDeferredKeys;
  memcpy(carried, s.deferredKeys, sizeof(carried[0]) * size_t(numCarried));
  s.numDeferredKeys = 0;
  for (int32_t i = 0; i < numCarried; ++i)
    ReadKey(carried[i] & 0xFF, (carried[i] & kDeferredDown) != 0, changed, keyWentDown);
  // Held-over characters first, then this frame's; what does not fit waits.
  uint32_t carriedChars[sInputState::kMaxDeferredChars];
  const int32_t numCarriedChars = s.numDeferredChars;
  memcpy(carriedChars, s.deferredChars, sizeof(carriedChars[0]) * size_t(numCarriedChars));
  s.numDeferredChars = 0;
  for (int32_t i = 0; i < numCarriedChars; ++i) ReadChar(carriedChars[i]);
  const int32_t n = queue.count < InputQueue::kCapacity ? queue.count : InputQueue::kCapacity;
  for (int32_t i = 0; i < n; ++i) {
    const sInputEvent& e = queue.events[i];
    if (e.type == INPUT_EVENT_KEY) {
      const int32_t key = e.value;
      if (key < 0 || key > 255) continue;
      ReadKey(key, (e.state & 0xFF) != 0, changed, keyWentDown);
    } else if (e.type == INPUT_EVENT_CHAR) {
      ReadChar(uint32_t(e.value));
    }
  }
}

void GameClient::HandleWindowEvents(InputQueue& queue, bool resizeOnly) {
  const int32_t n = queue.count < InputQueue::kCapacity ? queue.count : InputQueue::kCapacity;
  for (int32_t i = 0; i < n; ++i) {
    const sInputEvent& e = queue.events[i];
    if (resizeOnly && e.type != INPUT_EVENT_RESIZE) continue;
    switch (e.type) {
      case INPUT_EVENT_BUTTON:
      case INPUT_EVENT_MOVE:
        if (!g_GameInput->OnPathDrawEvent(e)) g_GameInput->OnDrawingEvent(e);
        break;
      case INPUT_EVENT_DROP:
        OnFilesDropped(e.Text());
        break;
      case INPUT_EVENT_RESIZE: {
        if (!g_GameRenderer) break;
        const int32_t w = int32_t(e.x), h = int32_t(e.y);
        // A minimised window reports no size; its targets stay as they are.
        if (w <= 0 || h <= 0) break;
        g_Logger.Printf("OnWindowResized %d %d\n", w, h);
        viewport[2] = w;
        viewport[3] = h;
        g_Options.width = w;
        g_Options.height = h;
        Render::SetDefaultFramebufferSize(w, h);
        Game::ResizeFramebuffers();
        break;
      }
      default:
        break;
    }
  }
}

void GameClient::Render() {
  Render::ResetState();
  if (g_GameRenderer) g_GameRenderer->Render(viewport, mainCamera);
  if (g_Editor) g_Editor->RenderOverlay();
  if (g_GameRenderer) g_GameRenderer->RenderHUD(viewport, hudCamera);
  ImGuiGlue_Render();
  g_ClientPlatform.SwapBuffers();
  // Start-up is measured to this line.
  if (state == GAMECLIENT_STATE_MENUS && !menuFrameLogged) {
    menuFrameLogged = true;
    g_Logger.Printf("GameClient: first menu frame drawn\n");
  }
  if (state != GAMECLIENT_STATE_LOGO && state != GAMECLIENT_STATE_INIT) StartSound();
}

void GameClient::StartSound() {
  if (soundStarted) return;
  soundStarted = true;
  soundReady = SoundManager::Init() == 0;
  if (!soundReady) return;
  SoundManager::SetVolumes(g_Options.masterVolume, g_Options.musicVolume, g_Options.gameVolume);
  CheckModSounds();
}

void GameClient::CheckModSounds() {
  if (!soundReady || !g_ObjectLibrary) return;
  g_ObjectLibrary->CheckModSounds([](uint32_t hash) { return SoundManager::HasSound(hash); },
                                  [](uint32_t hash) { return SoundManager::HasPack(hash); });
}

int32_t GameClient::IdleFrameCap() const {
  // A connection or a co-op lobby in the making keeps the full rate.
  if (state != GAMECLIENT_STATE_MENUS || g_Editor || map || connection.state != CONNECTION_NONE ||
      Lobby_PendingId() != 0)
    return 0;
  return int64_t(clientTime) - lastInputTime >= kIdleMenuAfterMs ? kIdleMenuFps : 0;
}

// ---------------------------------------------------------------------------
// States

void GameClient::SetState(int32_t newState) {
  if (newState == state) return;
  if ((newState == GAMECLIENT_STATE_MAP_REQUESTED || newState == GAMECLIENT_STATE_MAP_START) &&
      g_GUIManager) {
    if (g_GameGUI) g_GameGUI->HideModalItems();
    g_GUIManager->SetItemShown("Menu_Loading", true);
  }
  state = newState;
}

void GameClient::RunLogo(int32_t ms, const InputQueue& queue) {
  if (g_DevMode || g_Options.skipLogo) {
    SetState(GAMECLIENT_STATE_INIT);
    return;
  }
  StartSound();
  char voice[128];
  snprintf(voice, sizeof(voice), "%s%s", "VOX_TRPR_EYESONTARGET", "male_very_american");
  if (logoFrame == 1) {
    Client_PlaySound("logo");
    Client_PlaySound(voice, kLogoVoiceDelayMs);
  }
  ++logoFrame;
  if (logoFrame >= 2) logoTimeMs -= ms;
  bool keyDown = false;
  const int32_t n = queue.count < InputQueue::kCapacity ? queue.count : InputQueue::kCapacity;
  for (int32_t i = 0; i < n && !keyDown; ++i)
    keyDown = queue.events[i].type == INPUT_EVENT_KEY && (queue.events[i].state & 0xFF) != 0;
  if (logoTimeMs < 1 || keyDown) {
    SoundManager::StopAll();
    // Stopping leaves delayed plays waiting: a key before the voice line
    // must not let it speak over the menus.
    SoundManager::Stop(sHashedString(voice, false), 0);
    SetState(GAMECLIENT_STATE_INIT);
  }
}

namespace {
const char* ImGuiClipboardText(void*) {
  static std::string text;
  char* copy = SDL_GetClipboardText();
  text = copy ? copy : "";
  SDL_free(copy);
  return text.c_str();
}
void ImGuiSetClipboardText(void*, const char* text) { OS_SetClipboardText(text); }

// "@" ids in 2D text drawing.
const char* LocalisedText(const char* id) {
  return g_LocalizationManager ? g_LocalizationManager->GetTextForId(id) : nullptr;
}
}  // namespace

void GameClient::StartImGui() {
  if (imguiStarted) return;
  imguiStarted = true;
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Panel layouts are not kept: every file the game writes goes through its own saving.
  io.IniFilename = nullptr;
  const float scale = std::isfinite(g_UIScale) && g_UIScale > 0.0f ? g_UIScale : 1.0f;
  const float size = 14.0f * scale;
  char real[kPathSize];
  ImFont* font = nullptr;
  if (g_FileManager && g_FileManager->FileExists(kImGuiFont) &&
      g_FileManager->ResolveForReading(kImGuiFont, real)) {
    ImFontConfig config;
    snprintf(config.Name, sizeof(config.Name), "%s, %.0fpx", Utils::GetFileName(kImGuiFont, nullptr),
             double(size));
    font = io.Fonts->AddFontFromFileTTF(real, size, &config);
  }
  if (!font) {
    g_Logger.Printf("[Warning] GameClient::Init() %s not found, the debug panels use ImGui's own font\n",
                    kImGuiFont);
    io.Fonts->AddFontDefault();
  }
  // The glue feeds ImGui from the game's input; only the renderer back end
  // is ImGui's own, and it needs the window's OpenGL context.
  if (g_OSWindow.window && SDL_GL_GetCurrentContext()) imguiBackendStarted = ImGui_ImplOpenGL3_Init("#version 140");
  io.GetClipboardTextFn = &ImGuiClipboardText;
  io.SetClipboardTextFn = &ImGuiSetClipboardText;
  // The glue feeds ImGui engine key codes.
  io.KeyMap[ImGuiKey_Tab] = GAMEKEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GAMEKEY_LEFT;
  io.KeyMap[ImGuiKey_UpArrow] = GAMEKEY_UP;
  io.KeyMap[ImGuiKey_RightArrow] = GAMEKEY_RIGHT;
  io.KeyMap[ImGuiKey_DownArrow] = GAMEKEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GAMEKEY_PAGEUP;
  io.KeyMap[ImGuiKey_PageDown] = GAMEKEY_PAGEDOWN;
  io.KeyMap[ImGuiKey_Home] = GAMEKEY_HOME;
  io.KeyMap[ImGuiKey_End] = GAMEKEY_END;
  io.KeyMap[ImGuiKey_Insert] = GAMEKEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GAMEKEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GAMEKEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GAMEKEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GAMEKEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GAMEKEY_ESCAPE;
  io.KeyMap[ImGuiKey_A] = GAMEKEY_A;
  io.KeyMap[ImGuiKey_C] = GAMEKEY_C;
  io.KeyMap[ImGuiKey_V] = GAMEKEY_V;
  io.KeyMap[ImGuiKey_X] = GAMEKEY_X;
  io.KeyMap[ImGuiKey_Y] = GAMEKEY_Y;
  io.KeyMap[ImGuiKey_Z] = GAMEKEY_Z;
}

void GameClient::Init() {
  // Programs only a mission draws are built at the first map load (or first
  // use), not before the menu's first frame.
  if (g_ShaderManager) g_ShaderManager->deferBuilds = true;
  StartImGui();
  PlayMusic(0);
  // The screen-size targets wait for the first map (or the model viewer).
  if (g_GameRenderer) g_GameRenderer->Init(false);
  GameClient_CreateLineHistoryBuffers(this);
  g_TextureManager.LoadSpriteAtlas("data/textures/fx/decals.xml");
  if (!g_FontManager) g_FontManager = new CFontManager;
  g_FontManager->LoadAll("data/fonts");
  if (!g_LocalizationManager) g_LocalizationManager = new CLocalizationManager;
  g_LocalizationManager->LoadAll();
  Render2D_SetTextForIdHook(&LocalisedText);
  LoadMapLists();
  ActionWP_Client::LoadSettings();
  g_GameGUI->Init();
  g_EventSystem.TriggerEvent(GAME_GUI_OPEN_MAIN_MENU, nullptr);
  if (!g_VisibilityEdges) g_VisibilityEdges = new VisibilityEdges;
  Roster::Init();
  UnlockedSaves::Load();
  g_SteamP2P.Init();
  GameClient_InstallPeerTransport();
  SetState(GAMECLIENT_STATE_MENUS);
  if (g_ShaderManager) g_ShaderManager->deferBuilds = false;
  REFRESH_TT_WINDOW();
  if (g_InitHook) g_InitHook(this);
}

// ---------------------------------------------------------------------------
// Music

void GameClient::PlayMusic(int32_t ms) {
  if (!soundReady) return;
  musicTimer -= ms;
  if (!(g_Options.musicVolume >= kSilentVolume)) return;

  const uint32_t win = Utils::HashName("music_win");
  const uint32_t fail = Utils::HashName("music_fail");
  uint32_t wanted = musicTrack;
  if (state == GAMECLIENT_STATE_MENUS) {
    const bool keep = musicTrack != 0 && musicTimer >= 0 && musicTrack != win && musicTrack != fail;
    if (!keep) wanted = Utils::HashName("music_main_menu");
  } else if (state == GAMECLIENT_STATE_IN_MAP) {
    if (g_Editor)
      wanted = 0;
    else if (runState == RUNSTATE_OVER)
      wanted = missionStats.values[MISSIONVALUE_STARS] >= 1 ? win : fail;
    else
      wanted = Utils::HashName("music_ingame");
  }

  if (wanted != musicTrack || musicTimer < 0) {
    sHashedString track;
    track.hash = musicTrack;
    if (musicTrack != 0) SoundManager::Stop(track, 0);
    musicTrack = wanted;
    if (wanted != 0) {
      track.hash = wanted;
      const uint32_t variant = SoundManager::Play(track, 0, 0, SoundManager::sPlayParams(), nullptr);
      const SoundManager::sLoadedSound* data = SoundManager::GetSoundData(variant);
      const bool played =
          data && data->handle != 0 && data->handle != SoundManager::kRefusedHandle && data->duration > 0;
      musicTimer = played ? data->duration + kMusicTailMs : kFailedTrackMs;
    }
  }

  if (musicFilter == 0) {
    musicFilter = SoundManagerOpenAL::CreateFilter();
    const float values[2] = {kMuffleGain, kMuffleGainHF};
    if (musicFilter != 0)
      SoundManagerOpenAL::SetFilterParams(musicFilter, SoundManagerOpenAL::FILTER_LOWPASS, values);
  }
  SoundManagerOpenAL::sSource* source = Client_FindPlayingSource(musicTrack, 0);
  if (source) {
    sSoundEffectSends sends;
    if (runState == RUNSTATE_RUNNING && g_GameGUI && g_GameGUI->IsKeyboardCaptured())
      sends.directFilter = musicFilter;
    SoundManagerOpenAL::SetSourceEffects(source, sends);
  }
}

// ---------------------------------------------------------------------------
// Entities, editor, leaving, reloading, dropped files

void GameClient::UpdateEntities(int32_t ms) {
  for (LinkedList<Entity_Client>* n = entityList.first; n;) {
    Entity_Client* e = n->owner;
    n = n->next;
    if (e->markedForDeletion) {
      SoundManager::StopAllOfOwner(int32_t(e->GetId()));
      delete e;
    } else {
      e->Update(ms);
    }
  }
  g_GameInput->ValidateSelection();
}

void GameClient::ToggleEditor() {
  if (g_Editor) {
    delete g_Editor;
  } else {
    Editor* editor = new Editor;
    editor->Init();
  }
  Game::RestartMap();
}

bool GameClient::ShowEditorLoading() {
  if (g_Editor || state != GAMECLIENT_STATE_IN_MAP || !map || (flags & GAMECLIENT_EDITOR_LOADING)) return false;
  flags |= GAMECLIENT_EDITOR_LOADING;
  if (g_GameGUI) g_GameGUI->HideModalItems();
  if (g_GUIManager) g_GUIManager->SetItemShown("Menu_Loading", true);
  return true;
}

void GameClient::LeaveMap() {
  delete g_Editor;
  SetState(GAMECLIENT_STATE_MENUS);
  Net_Disconnect();
  UnloadMap();
  if (flags & GAMECLIENT_MODEL_VIEWER) {
    flags &= ~uint32_t(GAMECLIENT_MODEL_VIEWER);
    ModelViewer::Clear();
  }
}

void GameClient::ReloadData() {
  delete g_Editor;
  Game::RestartMap();
  for (Map* m : mapList) delete m;
  mapList.Clear();
  bundleList.Clear();
  quickCoopList.Clear();
  SoundManager::Shutdown();
  // A new device starts at full volume with nothing playing and no filter.
  soundStarted = false;
  StartSound();
  musicTrack = 0;
  musicFilter = 0;
  LoadMapLists();
}

void GameClient::OnFilesDropped(const char* list) {
  if (!list) return;
  char names[kMaxDroppedFiles][kMaxDroppedName + 1] = {};
  int32_t count = 0;
  for (const char* at = list; *at && count < kMaxDroppedFiles;) {
    const char* end = strchr(at, ',');
    const size_t length = end ? size_t(end - at) : strlen(at);
    const size_t kept = length < size_t(kMaxDroppedName) ? length : size_t(kMaxDroppedName);
    memcpy(names[count++], at, kept);
    if (!end) break;
    at = end + 1;
  }
  const char* model = "";
  const char* diffuse = "";
  const char* specular = "";
  for (int32_t i = 0; i < count; ++i) {
    char* name = names[i];
    if (!strrchr(name, '.')) continue;
    // Paths are kept from their data folder on.
    char* data = strstr(name, "data/");
    if (!data) data = strstr(name, "data\\");
    if (data) memmove(name, data, strlen(data) + 1);
    for (char* c = name; *c; ++c)
      if (*c == '\\') *c = '/';
    if (HasExtension(name, "cvm"))
      model = name;
    else if ((HasExtension(name, "dds") || HasExtension(name, "tga")) && strstr(name, "_spec"))
      specular = name;
    else if (HasExtension(name, "dds") || HasExtension(name, "tga"))
      diffuse = name;
  }
  if (!model[0]) return;

  delete g_Editor;
  SetState(GAMECLIENT_STATE_MENUS);
  Net_Disconnect();
  UnloadMap();
  if (flags & GAMECLIENT_MODEL_VIEWER) ModelViewer::Clear();
  flags |= GAMECLIENT_MODEL_VIEWER;
  mainCamera.SetDefaults();
  mainCamera.position.y = mainCamera.basePosition.y = 25.0f;
  mainCamera.moveMin = Vector3(-4.8f, 8.0f, -4.8f);
  mainCamera.moveMax = Vector3(4.8f, 90.0f, 4.8f);
  UpdateCamera(0);
  ModelViewer::Open(model, diffuse, specular, 12.0f);
  g_EventSystem.TriggerEvent(GAME_GUI_HIDE_MAIN_MENU, nullptr);
}

// ---------------------------------------------------------------------------
// Co-op helpers

int32_t GameClient::CountPlayers() const {
  int32_t n = 0;
  for (const sPlayerSlot& p : connection.players) n += p.connected != 0;
  return n;
}

uint32_t GameClient::GetPlayerColor(uint32_t mask) const {
  const Array<uint32_t>* table = g_ObjectLibrary ? &g_ObjectLibrary->teamColors : nullptr;
  if (!table || table->Count() == 0) return kWhite;
  const int32_t player = LowestPlayer(mask);
  if (mask == kAllClients || mask == 0 || player < 0 || CountPlayers() <= 1) return (*table)[0];
  return (*table)[(player + 1) % table->Count()];
}

bool GameClient::IsPlayerDeploying(uint32_t mask) const {
  const int32_t player = LowestPlayer(mask);
  if (mask == 0 || mask == kAllClients || player < 0) return false;
  return (gameFlags & (uint32_t(GAMEFLAG_DEPLOY) << player)) != 0;
}

bool GameClient::IsWaitingForOthersToDeploy() const {
  const uint32_t own = uint32_t(GAMEFLAG_DEPLOY) << (connection.ownPlayerIndex & 3);
  return (gameFlags & own) == 0 && (gameFlags & (uint32_t(GAMEFLAG_DEPLOY) * kAllClients)) != 0;
}
