#pragma once
// Developer tuning panel: engine variables grouped in named branches, changed
// live from a Dear ImGui window in developer mode. The panel keeps raw
// pointers: owners must not outlive their registration, so every start-up
// cycle ends by emptying every branch and registers again. Main thread only.
#include <cstddef>
#include <cstdint>

struct TTBranch;
using TTCallback = void (*)(void* userData);

namespace VarInfo {
enum E_TYPES : int32_t {
  TYPE_INT = 0,
  TYPE_VECTOR = 6,  // the first three floats of a colour
  TYPE_BOOL = 12,
  TYPE_FLOAT = 13,
};
}

// Packs a range value: the low 32 bits hold the value's bits, the high half nothing.
inline uint64_t TT_RangeInt(int32_t value) { return static_cast<uint32_t>(value); }
uint64_t TT_RangeFloat(float value);
inline int32_t TT_RangeToInt(uint64_t range) { return static_cast<int32_t>(static_cast<uint32_t>(range)); }
float TT_RangeToFloat(uint64_t range);

// The branch of that name under parent (null: top level), made on first
// request; asking again yields the same branch. Handles stay valid for the
// life of the process. The callback (may be null) runs after every edit made
// in the panel to a variable of the branch.
TTBranch* TT_ADD_BRANCH(const char* name, TTBranch* parent, const char* description, TTCallback callback,
                        void* userData);
// Opens the panel (the client does so in developer mode).
void TTDialogShow();
// Brings the panel to the front at its next draw.
void REFRESH_TT_WINDOW();

class CTuningTool {
 public:
  static constexpr int kNameSize = 64;
  static constexpr int kTooltipSize = 256;

  struct sVariable {
    void* address;
    char name[kNameSize];
    char tooltip[kTooltipSize];
    int32_t type;  // VarInfo::E_TYPES
    uint64_t minimum;
    uint64_t maximum;
    // The editable frame the panel drew last, label left out (screen
    // pixels; zero until drawn).
    float rectMin[2];
    float rectMax[2];
  };

  static CTuningTool* GetInstance();

  // Exposes a variable; the caller keeps owning it. Registering a name again
  // in the same branch replaces that entry. Unknown types, a null address or
  // a null branch are refused with a log line.
  void RegisterVariable(void* variable, const char* name, int32_t type, uint64_t minimum, uint64_t maximum,
                        TTBranch* branch, const char* tooltip);
  // A vector of three floats (type 6) with one range for every component.
  void RegisterVector(void* variable, const char* name, uint64_t minimum, uint64_t maximum, TTBranch* branch,
                      const char* tooltip, int32_t type);
  // Forgets the branch's variables when removeVariables is set and, when
  // removeChildren is set, empties the branches below it too. The handle
  // stays valid; the panel hides empty branches.
  void RemoveBranch(TTBranch* branch, bool removeVariables, bool removeChildren);
  // Empties every branch (end of every start-up cycle).
  void RemoveAllVariables();
  // Forgets every variable whose address lies inside the block (an object
  // about to be freed takes its members off the panel).
  void RemoveVariablesWithin(const void* begin, size_t bytes);

  // Looks up a registered variable (null when none).
  TTBranch* FindBranch(const char* name, TTBranch* parent = nullptr) const;
  sVariable* FindVariable(TTBranch* branch, const char* name);
  int VariableCount(const TTBranch* branch) const;
  int TotalVariableCount() const;

  // Sets a variable from the panel: the value is kept within the registered
  // range (taken in order when given reversed), then the branch's callback
  // runs. Vectors take three floats.
  void SetInt(sVariable& var, int32_t value, TTBranch* branch);
  void SetFloat(sVariable& var, float value, TTBranch* branch);
  void SetVector(sVariable& var, const float* value, TTBranch* branch);

  bool IsShown() const { return shown_; }
  void SetShown(bool shown) { shown_ = shown; }
  void RequestFront() { front_ = true; }

  // Draws the panel inside the caller's ImGui frame; nothing while hidden.
  void DrawImGui();

 private:
  CTuningTool() = default;
  void DrawBranch(TTBranch* branch);
  void DrawVariable(sVariable& var, TTBranch* branch);

  bool shown_ = false;
  bool front_ = false;
};

// Registration wrappers: build the texts, then register with type 0, 12 or 13.
void TuningTool_RegisterInt(int* variable, int minimum, int maximum, TTBranch* branch, const char* tooltip,
                            const char* name);
void TuningTool_RegisterBool(bool* variable, int minimum, int maximum, TTBranch* branch, const char* tooltip,
                             const char* name);
void TuningTool_RegisterFloat(float* variable, TTBranch* branch, float minimum, float maximum,
                              const char* tooltip, const char* name);

// The client's ImGui frame calls this between its new frame and its render.
void TuningTool_DrawImGui();
// Empties every branch and closes the panel; the start-up cycle's shutdown calls it.
void TuningTool_ClearAll();
