#pragma once
// Peripheral lighting: a lighting thread turns a small state (phase colour
// with a fade, a flash ring, pulsing function keys, go-code keys) into colour
// effects for keyboard, mouse, mouse pad, keypad, headset and link devices.
// The effects go to a lighting layer: the built-in one has no device and
// records what it receives; a device back end may be loaded from a verified
// system library.
#include <atomic>
#include <cstdint>
#include <mutex>

// Written by the client and GUI, read (and partly written) by the lighting
// thread. Single values are atomics; the flash colour, its time and centre
// change together under a lock so the thread never ends a flash that was
// just started.
struct sChromaState {
  std::atomic<int32_t> colorState{0};  // 0 to 5
  std::atomic<int32_t> previousColorState{0};
  std::atomic<int32_t> fadeTimeLeft{0};  // ms
  std::atomic<int32_t> outcome{-1};      // -1 while no outcome is shown
  std::atomic<bool> flashMode{false};    // other devices keep the phase colour during a flash
  std::atomic<bool> pulse{false};        // function-key row pulses
  std::atomic<uint32_t> goCodes{0};      // bits 0 to 3: go-codes 1/A to 4/D
  std::atomic<uint32_t> pulseClock{0};   // ms, advanced by every step
  // Flashes started so far: a flash may be over before a slow frame ends.
  std::atomic<uint32_t> flashCount{0};

  // A change of colour state starts a 100 ms fade from the old colour.
  void SetColorState(int32_t state);
  // Starts a flash from a key (column in the low byte, row in the next).
  void StartFlash(float red, float green, float blue, uint32_t centre, bool mode);
  void SetFlashColor(float red, float green, float blue);
  void GetFlash(float rgb[3], int32_t* time, uint32_t* centre);
  bool IsFlashing();
  int32_t GetFlashTime();

  // Lighting thread: advances the flash by step ms; a flash whose band has
  // left the keyboard ends (colour black, time 0). Gives the colour and the
  // band index d of this step; false when no flash runs.
  bool AdvanceFlash(int32_t step, float rgb[3], int32_t* d, uint32_t* centre);

  std::mutex flashLock;
  float flashColor[3] = {0.0f, 0.0f, 0.0f};
  int32_t flashTime = 0;  // ms since the flash began
  uint32_t flashCenter = 0;
};
extern sChromaState g_ChromaState;

// Key grid positions (row, column).
namespace ChromaKeys {
constexpr int kRows = 6, kColumns = 22;
constexpr int kColorRows = 8, kColorColumns = 24;
constexpr uint32_t kOverride = 0x01000000;
constexpr uint32_t kGrey = 0x111111;
constexpr uint32_t kGoCodeColor = 0x0022FF;
}  // namespace ChromaKeys

// The keyboard's two-layer custom effect: colour grid then key grid (1296 bytes).
struct sChromaKeyboardEffect {
  uint32_t color[ChromaKeys::kColorRows][ChromaKeys::kColorColumns];
  uint32_t key[ChromaKeys::kRows][ChromaKeys::kColumns];
};
static_assert(sizeof(sChromaKeyboardEffect) == 1296, "two grids of 32-bit cells");

// The mouse's static effect record: LED 0xFFFF means every LED.
struct sChromaMouseEffect {
  uint32_t led;
  uint32_t color;
};

// The lighting layer's entry points. Each may be missing (then skipped);
// CreateEffect only tells that the layer is usable. A null effect id makes
// an effect apply at once.
struct sChromaApi {
  int32_t (*Init)();
  int32_t (*UnInit)();
  int32_t (*CreateEffect)(int32_t device, int32_t type, const void* param, void* effectId);
  int32_t (*CreateKeyboardEffect)(int32_t type, const void* param, void* effectId);
  int32_t (*CreateMouseEffect)(int32_t type, const void* param, void* effectId);
  int32_t (*CreateMousepadEffect)(int32_t type, const void* param, void* effectId);
  int32_t (*CreateKeypadEffect)(int32_t type, const void* param, void* effectId);
  int32_t (*CreateHeadsetEffect)(int32_t type, const void* param, void* effectId);
  int32_t (*CreateChromaLinkEffect)(int32_t type, const void* param, void* effectId);
};

// What the built-in layer received.
struct sChromaRecording {
  int initCalls, unInitCalls;
  int keyboardCalls, mouseCalls, mousepadCalls, keypadCalls, headsetCalls, linkCalls;
  int lastKeyboardType, lastMouseType, lastMousepadType, lastKeypadType, lastHeadsetType, lastLinkType;
  bool anyEffectId;  // an effect id was passed (never expected)
  sChromaKeyboardEffect keyboard;
  sChromaMouseEffect mouse;
  uint32_t mousepadColor, keypadColor, headsetColor, linkColor;
};
sChromaRecording Chroma_GetRecording();
void Chroma_ResetRecording();
// The built-in layer's entry points.
const sChromaApi& Chroma_RecordingApi();
// Test seam: the layer that Chroma_UpdateEffects calls while no thread runs
// (null: none); forgets the colour last sent to keypad and link.
void Chroma_SetLayer(const sChromaApi* api);

// Starts the lighting thread on the built-in layer (once; later calls while
// it runs return true). True when the thread runs.
bool Chroma_Init();
// Loads a device back end from an absolute path: only a module that
// Chroma_VerifyModule accepts is loaded; its "Init" must return 0. False
// (and no thread) otherwise.
bool Chroma_InitWithModule(const char* path);
// Stops and joins the thread, calls UnInit and frees a loaded module.
void Chroma_Shutdown();
bool Chroma_IsRunning();

// A device library may be used only from a fixed system library folder
// (symbolic links resolved), owned by root and not writable by group or
// others, as is its folder. Never from the working folder, a relative name
// or a search path.
bool Chroma_VerifyModule(const char* path);
// The owner and mode checks of one resolved file and its folder.
bool Chroma_CheckSigner(const char* resolvedPath);
// Test seams: the allowed folders (null-terminated list; null restores the
// system list) and the owner a module must have (default root).
void Chroma_SetAllowedFolders(const char* const* folders);
void Chroma_SetRequiredOwner(uint32_t uid);

// One lighting step of step ms.
void Chroma_UpdateEffects(int32_t step);
// True while a fade, a flash or the pulse runs (steps of 17 ms, else 64 ms).
bool Chroma_IsAnimating();
int32_t Chroma_NextStep();
// The thread's loop (until the stop flag is set).
unsigned Chroma_ThreadProc(void* parameter);

// Packs a colour: red in the low byte, 0xFF on top; channels kept to 0..1
// and truncated.
uint32_t Chroma_PackColor(float red, float green, float blue);
// The table colour of a colour state (kept to 0..5).
void Chroma_StateColor(int32_t state, float rgb[3]);
