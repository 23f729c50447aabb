/*
 * Keeps a tree of named branches, each holding typed pointers to live program variables, and draws
 * it as an ImGui window in which the values can be edited. Registration files a variable under its
 * branch. Drawing walks down from the root branches, and an edit goes through SetInt, SetFloat or
 * SetVector, which limit the value, write it through the stored address and run the branch's
 * callback. The branch lists and the callback queue are file-wide state without locks, so
 * registering, drawing and removing must not overlap between threads. Only addresses are kept, so
 * a variable has to be removed before its memory goes away.
 */
#include "services/tuningtool.h"

#include "core/log.h"
#include "core/utils.h"

#include <imgui.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

// A node of the tree. The parent and children pointers own nothing; g_Branches holds the node
// itself. Removing variables empties a node but leaves its name, callback and place in the tree.
struct TTBranch {
  char name[CTuningTool::kNameSize] = {};
  char description[CTuningTool::kTooltipSize] = {};
  TTBranch* parent = nullptr;
  TTCallback callback = nullptr;
  void* userData = nullptr;
  std::vector<CTuningTool::sVariable> variables;
  std::vector<TTBranch*> children;
};

namespace {
// Every branch ever made; never freed before the process ends, so a handle a
// module kept from an earlier cycle still points at a live branch.
std::vector<std::unique_ptr<TTBranch>> g_Branches;
// Parentless branches in creation order, which is also the order they are drawn in.
std::vector<TTBranch*> g_Roots;
// Branches whose callbacks run once the panel has finished drawing.
std::vector<TTBranch*> g_PendingCallbacks;
// True while the panel's widgets are being built; RunCallback then queues instead of calling.
bool g_Drawing = false;

// Returns the list itself, not a copy, because TT_ADD_BRANCH appends to it.
std::vector<TTBranch*>& ChildrenOf(TTBranch* parent) { return parent ? parent->children : g_Roots; }

void RunCallback(TTBranch* branch) {
  if (!branch || !branch->callback) return;
  if (!g_Drawing) {
    branch->callback(branch->userData);
    return;
  }
  // Several edits to one branch during a draw lead to a single call, made after all of them are
  // written.
  for (TTBranch* b : g_PendingCallbacks)
    if (b == branch) return;
  g_PendingCallbacks.push_back(branch);
}

// Searches the whole subtree, so a branch without variables still counts when a grandchild has
// one. DrawBranch uses this to hide emptied branches, which stay in the tree.
bool HasContent(const TTBranch* branch) {
  if (!branch->variables.empty()) return true;
  for (const TTBranch* child : branch->children)
    if (HasContent(child)) return true;
  return false;
}

void ClearBranch(TTBranch* branch, bool children) {
  branch->variables.clear();
  if (children)
    for (TTBranch* child : branch->children) ClearBranch(child, true);
}

void OrderedInts(const CTuningTool::sVariable& var, int32_t* lo, int32_t* hi) {
  *lo = TT_RangeToInt(var.minimum);
  *hi = TT_RangeToInt(var.maximum);
  // Bounds registered the wrong way round still work: 10 and 0 become 0 to 10.
  if (*lo > *hi) std::swap(*lo, *hi);
}

// NaN bounds bound nothing.
void OrderedFloats(const CTuningTool::sVariable& var, float* lo, float* hi) {
  *lo = TT_RangeToFloat(var.minimum);
  *hi = TT_RangeToFloat(var.maximum);
  // NaN has to go before the ordering test, since every comparison with it is false. A minimum of
  // NaN with a maximum of 5 gives minus infinity to 5.
  if (std::isnan(*lo)) *lo = -INFINITY;
  if (std::isnan(*hi)) *hi = INFINITY;
  if (*lo > *hi) std::swap(*lo, *hi);
}

// A NaN input keeps the previous value; infinities are limited like other numbers, so plus
// infinity in a range of 0 to 1 gives 1.
float ClampFloat(float value, float lo, float hi, float previous) {
  if (std::isnan(value)) return previous;
  return value < lo ? lo : (value > hi ? hi : value);
}
}  // namespace

// Stores the float's bit pattern, not its numeric value: 1.0f becomes 0x3F800000. Bounds for float
// and vector variables must be packed this way, because TT_RangeToFloat reads the low 32 bits back
// as a float.
uint64_t TT_RangeFloat(float value) { return std::bit_cast<uint32_t>(value); }
float TT_RangeToFloat(uint64_t range) { return std::bit_cast<float>(static_cast<uint32_t>(range)); }

// Finds or creates: a name already present under the same parent returns the existing branch, so
// modules can repeat their setup and get the same handle. The description of an existing branch
// stays as first given.
TTBranch* TT_ADD_BRANCH(const char* name, TTBranch* parent, const char* description, TTCallback callback,
                        void* userData) {
  if (!name || !name[0]) {
    g_Logger.Printf("[Error] TT_ADD_BRANCH: a branch needs a name\n");
    return nullptr;
  }
  // The name goes through the same bounded copy as stored names, so a long one still matches its
  // own branch.
  char key[CTuningTool::kNameSize];
  Utils::CopyString(key, sizeof(key), name);
  std::vector<TTBranch*>& siblings = ChildrenOf(parent);
  for (TTBranch* b : siblings) {
    if (strcmp(b->name, key) != 0) continue;
    // A lookup without a callback leaves the earlier callback and its user data in place.
    if (callback) {
      b->callback = callback;
      b->userData = userData;
    }
    return b;
  }
  auto branch = std::make_unique<TTBranch>();
  Utils::CopyString(branch->name, sizeof(branch->name), key);
  Utils::CopyString(branch->description, sizeof(branch->description), description ? description : "");
  branch->parent = parent;
  branch->callback = callback;
  branch->userData = userData;
  // The raw pointer stays good after the move below, which transfers ownership without moving the
  // node.
  siblings.push_back(branch.get());
  g_Branches.push_back(std::move(branch));
  return g_Branches.back().get();
}

void TTDialogShow() { CTuningTool::GetInstance()->SetShown(true); }

void REFRESH_TT_WINDOW() { CTuningTool::GetInstance()->RequestFront(); }

CTuningTool* CTuningTool::GetInstance() {
  static CTuningTool tool;
  return &tool;
}

void CTuningTool::RegisterVariable(void* variable, const char* name, int32_t type, uint64_t minimum,
                                   uint64_t maximum, TTBranch* branch, const char* tooltip) {
  const bool known = type == VarInfo::TYPE_INT || type == VarInfo::TYPE_BOOL || type == VarInfo::TYPE_FLOAT ||
                     type == VarInfo::TYPE_VECTOR;
  if (!variable || !branch || !name || !name[0] || !known) {
    g_Logger.Printf("[Error] CTuningTool::RegisterVariable refused '%s' (type %d)\n", name ? name : "",
                    static_cast<int>(type));
    return;
  }
  sVariable entry = {};
  entry.address = variable;
  Utils::CopyString(entry.name, sizeof(entry.name), name);
  Utils::CopyString(entry.tooltip, sizeof(entry.tooltip), tooltip ? tooltip : "");
  entry.type = type;
  entry.minimum = minimum;
  entry.maximum = maximum;
  // A repeated name replaces the whole entry where it stands, so registering again points it at
  // the new address without a duplicate or a change of order.
  for (sVariable& existing : branch->variables) {
    if (strcmp(existing.name, entry.name) == 0) {
      existing = entry;
      return;
    }
  }
  branch->variables.push_back(entry);
}

// The type is passed on unchanged and decides how the address is read; TYPE_VECTOR means three
// consecutive floats.
void CTuningTool::RegisterVector(void* variable, const char* name, uint64_t minimum, uint64_t maximum,
                                 TTBranch* branch, const char* tooltip, int32_t type) {
  RegisterVariable(variable, name, type, minimum, maximum, branch, tooltip);
}

// The branch and its descendants stay in the tree, so handles to them can be used for registering
// again. With removeChildren alone, the branch keeps its own variables.
void CTuningTool::RemoveBranch(TTBranch* branch, bool removeVariables, bool removeChildren) {
  if (!branch) return;
  if (removeVariables) branch->variables.clear();
  if (removeChildren)
    for (TTBranch* child : branch->children) ClearBranch(child, true);
}

void CTuningTool::RemoveAllVariables() {
  for (auto& branch : g_Branches) branch->variables.clear();
  // Queued callbacks are dropped too, so none runs for an edit to a variable that is no longer
  // registered.
  g_PendingCallbacks.clear();
}

// Drops variables whose address lies in the block, end excluded: for 0x1000 and 16 bytes, 0x100F
// goes and 0x1010 stays.
void CTuningTool::RemoveVariablesWithin(const void* begin, size_t bytes) {
  const uintptr_t low = reinterpret_cast<uintptr_t>(begin), high = low + bytes;
  for (auto& branch : g_Branches) {
    std::vector<sVariable>& vars = branch->variables;
    // Runs backwards so that an erase shifts only entries already checked; an empty list ends the
    // loop at once.
    for (size_t i = vars.size(); i-- > 0;) {
      const uintptr_t address = reinterpret_cast<uintptr_t>(vars[i].address);
      if (address >= low && address < high) vars.erase(vars.begin() + std::ptrdiff_t(i));
    }
  }
}

// Looks at direct children only, or at the roots when parent is null.
TTBranch* CTuningTool::FindBranch(const char* name, TTBranch* parent) const {
  if (!name) return nullptr;
  char key[kNameSize];
  Utils::CopyString(key, sizeof(key), name);
  for (TTBranch* b : ChildrenOf(parent))
    if (strcmp(b->name, key) == 0) return b;
  return nullptr;
}

// The result points into the branch's vector, so registering or removing variables there can
// invalidate it.
CTuningTool::sVariable* CTuningTool::FindVariable(TTBranch* branch, const char* name) {
  if (!branch || !name) return nullptr;
  for (sVariable& var : branch->variables)
    if (strcmp(var.name, name) == 0) return &var;
  return nullptr;
}

int CTuningTool::VariableCount(const TTBranch* branch) const {
  return branch ? static_cast<int>(branch->variables.size()) : 0;
}

int CTuningTool::TotalVariableCount() const {
  int n = 0;
  for (const auto& branch : g_Branches) n += static_cast<int>(branch->variables.size());
  return n;
}

// Serves both integers and booleans. With a range of 0 to 10, 15 is stored as 10; a boolean
// ignores the range and takes any non-zero value as true. The callback runs even if the value did
// not change.
void CTuningTool::SetInt(sVariable& var, int32_t value, TTBranch* branch) {
  int32_t lo, hi;
  OrderedInts(var, &lo, &hi);
  if (var.type == VarInfo::TYPE_BOOL) {
    *static_cast<bool*>(var.address) = value != 0;
  } else if (var.type == VarInfo::TYPE_INT) {
    *static_cast<int32_t*>(var.address) = value < lo ? lo : (value > hi ? hi : value);
  } else {
    return;
  }
  RunCallback(branch);
}

void CTuningTool::SetFloat(sVariable& var, float value, TTBranch* branch) {
  if (var.type != VarInfo::TYPE_FLOAT) return;
  float lo, hi;
  OrderedFloats(var, &lo, &hi);
  float* target = static_cast<float*>(var.address);
  *target = ClampFloat(value, lo, hi, *target);
  RunCallback(branch);
}

void CTuningTool::SetVector(sVariable& var, const float* value, TTBranch* branch) {
  if (var.type != VarInfo::TYPE_VECTOR) return;
  float lo, hi;
  OrderedFloats(var, &lo, &hi);
  float* target = static_cast<float*>(var.address);
  // Each component is limited on its own against the shared range, so a NaN in one keeps that
  // component's old value while the others change. The callback follows once, after all three.
  for (int i = 0; i < 3; ++i) target[i] = ClampFloat(value[i], lo, hi, target[i]);
  RunCallback(branch);
}

void CTuningTool::DrawImGui() {
  if (!shown_ || !ImGui::GetCurrentContext()) return;
  if (front_) {
    // Focus applies to the next window begun, so this must come before Begin. While the panel is
    // hidden the early return leaves the request standing.
    ImGui::SetNextWindowFocus();
    front_ = false;
  }
  ImGui::SetNextWindowSize(ImVec2(420.0f, 520.0f), ImGuiCond_FirstUseEver);
  g_Drawing = true;
  if (ImGui::Begin("Tuning", &shown_)) {
    for (size_t i = 0; i < g_Roots.size(); ++i) DrawBranch(g_Roots[i]);
  }
  // ImGui requires End after every Begin, even one that returned false for a collapsed window.
  ImGui::End();
  g_Drawing = false;
  // Callbacks may register or remove variables: never while iterating.
  std::vector<TTBranch*> pending;
  // Taking the queue into a local list leaves the shared one empty, and a callback that clears the
  // shared queue does not disturb this loop. Drawing is over by now, so edits made by a callback
  // run their own callbacks directly.
  pending.swap(g_PendingCallbacks);
  for (TTBranch* b : pending)
    if (b->callback) b->callback(b->userData);
}

void CTuningTool::DrawBranch(TTBranch* branch) {
  if (!HasContent(branch)) return;
  // The branch address keeps ImGui ids apart for branches of the same name under different
  // parents.
  ImGui::PushID(branch);
  const bool open = ImGui::TreeNodeEx(branch->name, ImGuiTreeNodeFlags_DefaultOpen);
  // The hover test refers to the last item submitted, so it must directly follow the tree node.
  if (branch->description[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", branch->description);
  if (open) {
    for (size_t i = 0; i < branch->variables.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      DrawVariable(branch->variables[i], branch);
      ImGui::PopID();
    }
    for (size_t i = 0; i < branch->children.size(); ++i) DrawBranch(branch->children[i]);
    ImGui::TreePop();
  }
  ImGui::PopID();
}

// Widgets edit a local copy, and the real variable changes only through the Set methods, so limits
// and callbacks apply to every edit made here.
void CTuningTool::DrawVariable(sVariable& var, TTBranch* branch) {
  const float frameWidth = ImGui::CalcItemWidth();
  switch (var.type) {
    case VarInfo::TYPE_INT: {
      int32_t lo, hi;
      OrderedInts(var, &lo, &hi);
      int value = *static_cast<int32_t*>(var.address);
      bool changed;
      // ImGui's integer slider only takes ranges within half the type's span.
      if (lo >= INT_MIN / 2 && hi <= INT_MAX / 2)
        changed = ImGui::SliderInt(var.name, &value, lo, hi, "%d", ImGuiSliderFlags_AlwaysClamp);
      else
        changed = ImGui::InputInt(var.name, &value);
      // InputInt accepts any number, so for wide ranges it is SetInt that enforces the bounds.
      if (changed) SetInt(var, value, branch);
      break;
    }
    case VarInfo::TYPE_BOOL: {
      bool value = *static_cast<bool*>(var.address);
      if (ImGui::Checkbox(var.name, &value)) SetInt(var, value ? 1 : 0, branch);
      break;
    }
    case VarInfo::TYPE_FLOAT: {
      float lo, hi;
      OrderedFloats(var, &lo, &hi);
      float value = *static_cast<float*>(var.address);
      bool changed;
      // Infinite bounds, such as those standing in for NaN, fail this test and get the plain input
      // field.
      if (lo >= -FLT_MAX / 2 && hi <= FLT_MAX / 2)
        changed = ImGui::SliderFloat(var.name, &value, lo, hi, "%.3f", ImGuiSliderFlags_AlwaysClamp);
      else
        changed = ImGui::InputFloat(var.name, &value);
      if (changed) SetFloat(var, value, branch);
      break;
    }
    case VarInfo::TYPE_VECTOR: {
      float value[3];
      memcpy(value, var.address, sizeof(value));
      if (ImGui::ColorEdit3(var.name, value, ImGuiColorEditFlags_Float)) SetVector(var, value, branch);
      break;
    }
    default:
      return;
  }
  if (var.tooltip[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", var.tooltip);
  const ImVec2 lo = ImGui::GetItemRectMin();
  const ImVec2 hi = ImGui::GetItemRectMax();
  var.rectMin[0] = lo.x;
  var.rectMin[1] = lo.y;
  // For widgets other than the checkbox the item rectangle also covers the label, so the right
  // edge is taken from the item width: a left edge of 100 and a width of 200 give 300.
  var.rectMax[0] = var.type == VarInfo::TYPE_BOOL ? hi.x : lo.x + frameWidth;
  var.rectMax[1] = hi.y;
}

void TuningTool_RegisterInt(int* variable, int minimum, int maximum, TTBranch* branch, const char* tooltip,
                            const char* name) {
  CTuningTool::GetInstance()->RegisterVariable(variable, name, VarInfo::TYPE_INT, TT_RangeInt(minimum),
                                               TT_RangeInt(maximum), branch, tooltip);
}

void TuningTool_RegisterBool(bool* variable, int minimum, int maximum, TTBranch* branch, const char* tooltip,
                             const char* name) {
  CTuningTool::GetInstance()->RegisterVariable(variable, name, VarInfo::TYPE_BOOL, TT_RangeInt(minimum),
                                               TT_RangeInt(maximum), branch, tooltip);
}

// The branch comes before the bounds here, unlike in the integer and boolean versions.
void TuningTool_RegisterFloat(float* variable, TTBranch* branch, float minimum, float maximum,
                              const char* tooltip, const char* name) {
  CTuningTool::GetInstance()->RegisterVariable(variable, name, VarInfo::TYPE_FLOAT, TT_RangeFloat(minimum),
                                               TT_RangeFloat(maximum), branch, tooltip);
}

void TuningTool_DrawImGui() { CTuningTool::GetInstance()->DrawImGui(); }

// Branches survive this, so modules can register under the handles they already hold.
void TuningTool_ClearAll() {
  CTuningTool* tool = CTuningTool::GetInstance();
  tool->RemoveAllVariables();
  // The panel closes with the game it tuned: a next game outside developer
  // mode must not find it open over its screens.
  tool->SetShown(false);
}
