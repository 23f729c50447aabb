/*
 * Runs a lighting thread that turns the shared state in g_ChromaState into colour effects and
 * hands them to the layer in use. Other threads change that state through atomics and the flash
 * lock; the thread picks a step length, computes one frame, then sleeps until the step has passed
 * or it is told to stop. StartThread takes either the built-in recording layer or a module that
 * passed the file checks. The layer pointers and module handle have no lock: they are set before
 * the thread starts and cleared after it is joined.
 */
#include "services/chroma.h"

#include "core/log.h"
#include "core/os.h"
#include "core/utils.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

sChromaState g_ChromaState;

namespace {
// Indexed by colour state. A shown outcome forces row 4 when it is positive and row 5 otherwise.
constexpr float kStateColors[6][3] = {
    {0.8f, 0.33f, 0.066f}, {0.0f, 0.0f, 0.95f}, {1.0f, 0.4f, 0.0f},
    {0.0f, 0.5f, 1.0f},    {1.0f, 0.3f, 0.0f},  {0.2f, 0.0f, 0.0f},
};
// In ms. The lighting step turns the time left into a weight with a factor of 0.01, so the two
// must change together.
constexpr int32_t kFadeTime = 100;
constexpr int32_t kFastStep = 17;
constexpr int32_t kSlowStep = 64;
constexpr uint32_t kNoColorSent = 0;  // every packed colour has 0xFF on top

// Effect types of the layer's calls.
constexpr int32_t kKeyboardCustomKey = 9;
constexpr int32_t kMouseStatic = 6;
constexpr int32_t kMousepadStatic = 4;
constexpr int32_t kKeypadStatic = 5;
constexpr int32_t kHeadsetStatic = 1;
constexpr int32_t kLinkStatic = 2;

// A black flash colour doubles as the mark for "no flash running", so the flash methods test it
// instead of a separate flag.
bool IsBlack(const float rgb[3]) {
  return fabsf(rgb[0]) <= 0.0001f && fabsf(rgb[1]) <= 0.0001f && fabsf(rgb[2]) <= 0.0001f;
}

// ---- the built-in layer: no device, records what it receives
std::mutex g_RecordLock;
// Guarded by g_RecordLock, as the lighting thread writes it while others may take copies.
sChromaRecording g_Recording = {};

// The caller must already hold g_RecordLock; the mutex is not recursive, so taking it again here
// would hang.
void NoteEffectId(void* effectId) {
  if (effectId) g_Recording.anyEffectId = true;
}
int32_t RecInit() {
  std::lock_guard<std::mutex> lock(g_RecordLock);
  ++g_Recording.initCalls;
  return 0;
}
int32_t RecUnInit() {
  std::lock_guard<std::mutex> lock(g_RecordLock);
  ++g_Recording.unInitCalls;
  return 0;
}
// Has no effect of its own, but must exist: StartThread gives up on a layer without this entry
// point.
int32_t RecCreateEffect(int32_t, int32_t, const void*, void*) { return 0; }
int32_t RecKeyboard(int32_t type, const void* param, void* effectId) {
  std::lock_guard<std::mutex> lock(g_RecordLock);
  ++g_Recording.keyboardCalls;
  g_Recording.lastKeyboardType = type;
  NoteEffectId(effectId);
  // Copies the whole struct, so param must point to a full keyboard effect whatever the type says.
  if (param) memcpy(&g_Recording.keyboard, param, sizeof(g_Recording.keyboard));
  return 0;
}
int32_t RecMouse(int32_t type, const void* param, void* effectId) {
  std::lock_guard<std::mutex> lock(g_RecordLock);
  ++g_Recording.mouseCalls;
  g_Recording.lastMouseType = type;
  NoteEffectId(effectId);
  if (param) memcpy(&g_Recording.mouse, param, sizeof(g_Recording.mouse));
  return 0;
}
// Shared by the devices that take a single colour. The pointers lead into g_Recording, and the
// lock is taken here before they are used.
void RecordColor(int* calls, int* lastType, uint32_t* color, int32_t type, const void* param,
                 void* effectId) {
  std::lock_guard<std::mutex> lock(g_RecordLock);
  ++*calls;
  *lastType = type;
  NoteEffectId(effectId);
  if (param) memcpy(color, param, sizeof(*color));
}
int32_t RecMousepad(int32_t type, const void* param, void* effectId) {
  RecordColor(&g_Recording.mousepadCalls, &g_Recording.lastMousepadType, &g_Recording.mousepadColor, type,
              param, effectId);
  return 0;
}
int32_t RecKeypad(int32_t type, const void* param, void* effectId) {
  RecordColor(&g_Recording.keypadCalls, &g_Recording.lastKeypadType, &g_Recording.keypadColor, type, param,
              effectId);
  return 0;
}
int32_t RecHeadset(int32_t type, const void* param, void* effectId) {
  RecordColor(&g_Recording.headsetCalls, &g_Recording.lastHeadsetType, &g_Recording.headsetColor, type, param,
              effectId);
  return 0;
}
int32_t RecLink(int32_t type, const void* param, void* effectId) {
  RecordColor(&g_Recording.linkCalls, &g_Recording.lastLinkType, &g_Recording.linkColor, type, param,
              effectId);
  return 0;
}
constexpr sChromaApi kRecordingApi = {RecInit,     RecUnInit, RecCreateEffect, RecKeyboard, RecMouse,
                                      RecMousepad, RecKeypad, RecHeadset,      RecLink};

// ---- the lighting thread and the layer in use
sChromaApi g_Api = {};
void* g_Module = nullptr;
sOSThread* g_Thread = nullptr;
std::atomic<bool> g_Stop{false};
std::mutex g_WakeLock;
std::condition_variable g_Wake;
// The phase colour last sent to keypad and link (lighting thread only).
uint32_t g_LastSent = kNoColorSent;

// ---- module checks
constexpr int kMaxFolders = 8;
const char* const kSystemFolders[] = {"/usr/lib", "/usr/lib64", "/usr/lib/x86_64-linux-gnu",
                                      "/usr/lib/aarch64-linux-gnu", nullptr};
char g_Folders[kMaxFolders][PATH_MAX];
int g_FolderCount = -1;  // -1: the system list
uint32_t g_RequiredOwner = 0;

// Both the owner and the mode must fit: with the required owner, mode 0755 passes and 0775 does
// not.
bool SafeEntry(const struct stat& st) {
  return st.st_uid == g_RequiredOwner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Takes over the module handle: a failure closes it, directly while Init has not succeeded and
// through Chroma_Shutdown afterwards.
bool StartThread(const sChromaApi& api, void* module) {
  if (!api.Init || api.Init() != 0) {
    if (module) dlclose(module);
    return false;
  }
  g_Api = api;
  g_Module = module;
  // Init has succeeded by now, so Chroma_Shutdown is used to call UnInit and clear the layer; with
  // no thread yet it skips the join.
  if (!g_Api.CreateEffect) {
    Chroma_Shutdown();
    return false;
  }
  // Makes the first step send the phase colour to keypad and link, whatever an earlier run sent
  // last.
  g_LastSent = kNoColorSent;
  // An earlier shutdown leaves the flag set; unless it is cleared before the thread is created,
  // the loop would end at once.
  g_Stop = false;
  g_Thread = OS_CreateThread(nullptr, Chroma_ThreadProc, "Chroma");
  if (!g_Thread) {
    Chroma_Shutdown();
    return false;
  }
  return true;
}
}  // namespace

// ---- lighting state
void sChromaState::SetColorState(int32_t state) {
  const int32_t current = colorState.load();
  // Setting the same state again must not restart the fade.
  if (state == current) return;
  previousColorState = current;
  colorState = state;
  fadeTimeLeft = kFadeTime;
}

// Replaces a flash already running. Black ends it instead, and is not added to flashCount.
void sChromaState::StartFlash(float red, float green, float blue, uint32_t centre, bool mode) {
  std::lock_guard<std::mutex> lock(flashLock);
  flashColor[0] = red;
  flashColor[1] = green;
  flashColor[2] = blue;
  flashTime = 0;
  flashCenter = centre;
  flashMode = mode;
  if (!IsBlack(flashColor)) flashCount.fetch_add(1);
}

// Leaves time and centre alone, so a running flash changes colour in place. Black stops it;
// another colour while none runs starts one from the stored time and centre without raising
// flashCount.
void sChromaState::SetFlashColor(float red, float green, float blue) {
  std::lock_guard<std::mutex> lock(flashLock);
  flashColor[0] = red;
  flashColor[1] = green;
  flashColor[2] = blue;
}

void sChromaState::GetFlash(float rgb[3], int32_t* time, uint32_t* centre) {
  std::lock_guard<std::mutex> lock(flashLock);
  memcpy(rgb, flashColor, sizeof(flashColor));
  if (time) *time = flashTime;
  if (centre) *centre = flashCenter;
}

bool sChromaState::IsFlashing() {
  std::lock_guard<std::mutex> lock(flashLock);
  return !IsBlack(flashColor);
}

int32_t sChromaState::GetFlashTime() {
  std::lock_guard<std::mutex> lock(flashLock);
  return flashTime;
}

bool sChromaState::AdvanceFlash(int32_t step, float rgb[3], int32_t* d, uint32_t* centre) {
  std::lock_guard<std::mutex> lock(flashLock);
  if (IsBlack(flashColor)) return false;
  flashTime += step;
  // The ring moves one key every 32 ms. Band 21 is reached at 672 ms, so with 17 ms steps the
  // flash ends on its 40th step, at 680 ms.
  const int32_t band = flashTime / 32;
  if (band > 20) {
    // The band has passed the far edge: the flash is over.
    flashColor[0] = flashColor[1] = flashColor[2] = 0.0f;
    flashTime = 0;
    return false;
  }
  memcpy(rgb, flashColor, sizeof(flashColor));
  *d = band;
  *centre = flashCenter;
  return true;
}

// ---- colours
uint32_t Chroma_PackColor(float red, float green, float blue) {
  auto byte = [](float v) -> uint32_t {
    // Written as a negated test because comparisons with NaN are false. For example (1, 0.5, 0)
    // packs to 0xFF007FFF: 127.5 is truncated to 127.
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 255;
    return static_cast<uint32_t>(v * 255.0f);
  };
  return 0xFF000000u | byte(red) | (byte(green) << 8) | (byte(blue) << 16);
}

void Chroma_StateColor(int32_t state, float rgb[3]) {
  if (state < 0) state = 0;
  if (state > 5) state = 5;
  memcpy(rgb, kStateColors[state], sizeof(kStateColors[state]));
}

// ---- the built-in layer's record
sChromaRecording Chroma_GetRecording() {
  std::lock_guard<std::mutex> lock(g_RecordLock);
  return g_Recording;
}

void Chroma_ResetRecording() {
  std::lock_guard<std::mutex> lock(g_RecordLock);
  g_Recording = {};
}

const sChromaApi& Chroma_RecordingApi() { return kRecordingApi; }

// Ignored while the thread runs, since it reads g_Api without a lock. Init is not called on the
// given layer.
void Chroma_SetLayer(const sChromaApi* api) {
  if (g_Thread) return;
  g_Api = api ? *api : sChromaApi{};
  g_LastSent = kNoColorSent;
}

// ---- start and stop
bool Chroma_Init() {
  if (g_Thread) return true;
  return StartThread(kRecordingApi, nullptr);
}

bool Chroma_InitWithModule(const char* path) {
  if (g_Thread) return true;
  if (!Chroma_VerifyModule(path)) {
    g_Logger.Printf("[Error] Chroma: module '%s' refused\n", path ? path : "");
    return false;
  }
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return false;
  // RTLD_NOW makes a module with unresolved functions fail here and not in the middle of a
  // lighting step; RTLD_LOCAL keeps its symbols out of later lookups by other libraries.
  void* module = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    g_Logger.Printf("[Error] Chroma: cannot load '%s'\n", resolved);
    return false;
  }
  sChromaApi api = {};
  // Missing symbols come back as null. StartThread insists on Init and CreateEffect; the others
  // are tested before each call.
  api.Init = reinterpret_cast<int32_t (*)()>(dlsym(module, "Init"));
  api.UnInit = reinterpret_cast<int32_t (*)()>(dlsym(module, "UnInit"));
  api.CreateEffect = reinterpret_cast<decltype(api.CreateEffect)>(dlsym(module, "CreateEffect"));
  api.CreateKeyboardEffect =
      reinterpret_cast<decltype(api.CreateKeyboardEffect)>(dlsym(module, "CreateKeyboardEffect"));
  api.CreateMouseEffect =
      reinterpret_cast<decltype(api.CreateMouseEffect)>(dlsym(module, "CreateMouseEffect"));
  api.CreateMousepadEffect =
      reinterpret_cast<decltype(api.CreateMousepadEffect)>(dlsym(module, "CreateMousepadEffect"));
  api.CreateKeypadEffect =
      reinterpret_cast<decltype(api.CreateKeypadEffect)>(dlsym(module, "CreateKeypadEffect"));
  api.CreateHeadsetEffect =
      reinterpret_cast<decltype(api.CreateHeadsetEffect)>(dlsym(module, "CreateHeadsetEffect"));
  api.CreateChromaLinkEffect =
      reinterpret_cast<decltype(api.CreateChromaLinkEffect)>(dlsym(module, "CreateChromaLinkEffect"));
  return StartThread(api, module);
}

void Chroma_Shutdown() {
  if (g_Thread) {
    {
      // Held while the flag changes so that the thread cannot test it, miss the notification and
      // then sleep out its step.
      std::lock_guard<std::mutex> lock(g_WakeLock);
      g_Stop = true;
    }
    g_Wake.notify_all();
    // The thread calls through g_Api, so it must have ended before UnInit runs and the pointers
    // are cleared.
    OS_JoinThread(g_Thread);
    g_Thread = nullptr;
  }
  if (g_Api.UnInit) g_Api.UnInit();
  g_Api = {};
  // Comes last because UnInit is code inside the module.
  if (g_Module) dlclose(g_Module);
  g_Module = nullptr;
}

bool Chroma_IsRunning() { return g_Thread != nullptr; }

// ---- module checks
void Chroma_SetAllowedFolders(const char* const* folders) {
  if (!folders) {
    g_FolderCount = -1;
    return;
  }
  // The names are copied, so the caller's list need not outlive the call. Entries past the eighth
  // are dropped, and an empty list refuses every module.
  g_FolderCount = 0;
  for (; *folders && g_FolderCount < kMaxFolders; ++folders)
    Utils::CopyString(g_Folders[g_FolderCount++], PATH_MAX, *folders);
}

void Chroma_SetRequiredOwner(uint32_t uid) { g_RequiredOwner = uid; }

bool Chroma_CheckSigner(const char* resolvedPath) {
  struct stat st;
  // lstat does not follow links, so a path whose last part is still a symbolic link is not a
  // regular file here and fails.
  if (!resolvedPath || lstat(resolvedPath, &st) != 0 || !S_ISREG(st.st_mode) || !SafeEntry(st)) return false;
  char folder[PATH_MAX];
  Utils::CopyString(folder, sizeof(folder), resolvedPath);
  char* slash = strrchr(folder, '/');
  if (!slash) return false;
  // For a file directly under the root the slash itself is kept, giving "/" and not an empty name.
  if (slash == folder)
    slash[1] = 0;
  else
    *slash = 0;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || !SafeEntry(st)) return false;
  return true;
}

bool Chroma_VerifyModule(const char* path) {
  // Relative names are refused before realpath could resolve them against the working folder.
  if (!path || path[0] != '/') return false;
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return false;
  const char* slash = strrchr(resolved, '/');
  // Length without the last slash: "/usr/lib/x.so" gives 8, the length of "/usr/lib".
  const size_t folderLength = static_cast<size_t>(slash - resolved);
  bool allowed = false;
  const int count = g_FolderCount < 0
                        ? static_cast<int>(sizeof(kSystemFolders) / sizeof(kSystemFolders[0])) - 1
                        : g_FolderCount;
  for (int i = 0; i < count && !allowed; ++i) {
    const char* folder = g_FolderCount < 0 ? kSystemFolders[i] : g_Folders[i];
    char real[PATH_MAX];
    // The allowed folders are resolved as well, since some may be links; one that does not exist
    // is skipped.
    if (!realpath(folder, real)) continue;
    // Equal length plus equal text means the same folder: "/usr/lib/foo/x.so" has length 12 and
    // does not match "/usr/lib".
    allowed = strlen(real) == folderLength && strncmp(real, resolved, folderLength) == 0;
  }
  return allowed && Chroma_CheckSigner(resolved);
}

// ---- the lighting step
bool Chroma_IsAnimating() {
  return g_ChromaState.fadeTimeLeft.load() > 0 || g_ChromaState.IsFlashing() || g_ChromaState.pulse.load();
}

int32_t Chroma_NextStep() { return Chroma_IsAnimating() ? kFastStep : kSlowStep; }

void Chroma_UpdateEffects(int32_t step) {
  sChromaState& s = g_ChromaState;
  using namespace ChromaKeys;

  const int32_t outcome = s.outcome.load();
  // Stored directly and not through SetColorState, so an outcome starts no fade of its own.
  if (outcome != -1) s.colorState = outcome > 0 ? 4 : 5;
  const int32_t state = s.colorState.load();

  // Fade from the previous state's colour; a fade the main thread restarts
  // meanwhile is kept.
  int32_t left = s.fadeTimeLeft.load();
  // Weight of the previous colour: 100 ms left gives 1, the old colour alone, and 83 ms left gives
  // 0.83.
  float t = static_cast<float>(left) * 0.01f;
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  s.fadeTimeLeft.compare_exchange_strong(left, left - step > 0 ? left - step : 0);
  float current[3], previous[3], phase[3];
  Chroma_StateColor(state, current);
  Chroma_StateColor(s.previousColorState.load(), previous);
  for (int c = 0; c < 3; ++c) phase[c] = current[c] + (previous[c] - current[c]) * t;
  const uint32_t phaseColor = Chroma_PackColor(phase[0], phase[1], phase[2]);

  sChromaKeyboardEffect effect;
  memset(&effect, 0, sizeof(effect));

  // Colour for mouse pad, mouse and headset: the phase colour, unless a flash with flashMode off
  // blends into it below.
  uint32_t deviceColor = phaseColor;
  float flash[3];
  int32_t d = 0;
  uint32_t centre = 0;
  if (s.AdvanceFlash(step, flash, &d, &centre)) {
    // A centre of 0x0307 means row 3, column 7.
    const int32_t centreColumn = static_cast<int32_t>(centre & 0xFF);
    const int32_t centreRow = static_cast<int32_t>((centre >> 8) & 0xFF);
    const uint32_t flashColor = Chroma_PackColor(flash[0], flash[1], flash[2]);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        // Distance in keys from the centre, less the band: the ring is eight keys deep and its
        // inner edge moves outward as d grows. Keys inside it stay at zero.
        const int32_t k = abs(r - centreRow) + abs(c - centreColumn) - d;
        if (k < 0 || k > 7) continue;
        // Runs from 255 at the inner edge down to 31 at k = 7.
        const uint32_t m = 255u - 32u * static_cast<uint32_t>(k);
        // The mask clears bits and does not scale: a channel of 0x80 stays 0x80 up to k = 3 and
        // drops to 0 from k = 4.
        effect.key[r][c] = flashColor & (0xFF000000u | m | (m << 8) | (m << 16));
      }
    }
    if (!s.flashMode.load()) {
      float mix[3];
      // Fades from the flash to the phase colour: half of each at band 10 and the phase colour
      // alone at 20, the last band before the flash ends.
      for (int c = 0; c < 3; ++c) mix[c] = flash[c] + (phase[c] - flash[c]) * static_cast<float>(d) * 0.05f;
      deviceColor = Chroma_PackColor(mix[0], mix[1], mix[2]);
    }
  }

  const sChromaApi& api = g_Api;
  // Keypad and link take no part in flashes, so they are called only when the phase colour
  // changes; the other devices are sent their colour on each step.
  if (phaseColor != g_LastSent) {
    if (api.CreateKeypadEffect) api.CreateKeypadEffect(kKeypadStatic, &phaseColor, nullptr);
    if (api.CreateChromaLinkEffect) api.CreateChromaLinkEffect(kLinkStatic, &phaseColor, nullptr);
    g_LastSent = phaseColor;
  }
  if (api.CreateMousepadEffect) api.CreateMousepadEffect(kMousepadStatic, &deviceColor, nullptr);
  const sChromaMouseEffect mouse = {0xFFFF, deviceColor};
  if (api.CreateMouseEffect) api.CreateMouseEffect(kMouseStatic, &mouse, nullptr);
  if (api.CreateHeadsetEffect) api.CreateHeadsetEffect(kHeadsetStatic, &deviceColor, nullptr);

  const bool darkGrid = state >= 1 && state <= 3;
  for (auto& row : effect.color)
    for (uint32_t& cell : row) cell = darkGrid ? kGrey : phaseColor;

  if (s.pulse.load()) {
    // Time in ms times 0.002; the squared sine repeats about every 1571 ms and peaks near 785 ms.
    const double x = static_cast<double>(s.pulseClock.load() & 0xFFFFFFu) * 0.002;
    const double sine = sin(x);
    const uint32_t red = static_cast<uint32_t>(255.0 * sine * sine);
    // Written after the flash ring, so the pulse replaces it on these keys. Later writes win
    // throughout this method, which makes the order of the blocks matter.
    for (int c = 3; c <= 14; ++c) effect.key[0][c] = 0xFF000000u | (red > 255 ? 255 : red);
  }

  if (state == 2 || state == 3) {
    effect.key[0][1] = phaseColor;   // Esc
    effect.key[4][1] = phaseColor;   // left Shift
    effect.key[4][14] = phaseColor;  // right Shift
    effect.key[5][1] = phaseColor;   // left Ctrl
    effect.key[5][14] = phaseColor;  // right Ctrl
    // Digit and letter key of each go-code: 1/A, 2/B, 3/C, 4/D.
    static constexpr int kDigit[4][2] = {{1, 2}, {1, 3}, {1, 4}, {1, 5}};
    static constexpr int kLetter[4][2] = {{3, 2}, {4, 7}, {4, 5}, {3, 4}};
    // Read once so that the four tests see the same set: 0x5 lights the keys 1, A, 3 and C.
    const uint32_t codes = s.goCodes.load();
    for (int i = 0; i < 4; ++i) {
      if (!(codes & (1u << i))) continue;
      effect.key[kDigit[i][0]][kDigit[i][1]] = 0xFF000000u | kGoCodeColor;
      effect.key[kLetter[i][0]][kLetter[i][1]] = 0xFF000000u | kGoCodeColor;
    }
  }
  if (state >= 1 && state <= 3)
    for (int c = 5; c <= 8; ++c) effect.key[5][c] = phaseColor;  // space bar

  if (api.CreateKeyboardEffect) api.CreateKeyboardEffect(kKeyboardCustomKey, &effect, nullptr);
  // Counts the nominal step and not measured time. The addition is atomic, so a change made by
  // another thread meanwhile is not overwritten.
  s.pulseClock.fetch_add(static_cast<uint32_t>(step));
}

unsigned Chroma_ThreadProc(void*) {
  while (!g_Stop.load()) {
    // The same value drives the animation and the sleep below, so a step advances by the time
    // about to be waited.
    const int32_t step = Chroma_NextStep();
    Chroma_UpdateEffects(step);
    std::unique_lock<std::mutex> lock(g_WakeLock);
    // The condition is tested before sleeping and after each wake-up, so a stop set during the
    // step ends the wait at once and a stray wake-up does not shorten it.
    g_Wake.wait_for(lock, std::chrono::milliseconds(step), [] { return g_Stop.load(); });
  }
  return 0;
}
