/*
 * Loads the NPC behaviours from XML into one fixed table and looks them up by name hash. Init
 * empties the table, appends what each file holds, and only then merges inherited bindings, so a
 * parent may come from a later file than its child. Find serves both the loading, for duplicates
 * and parents, and the brains afterwards. It hands out pointers into the table, and Clear and Init
 * overwrite those entries in place, so a held pointer does not keep its old contents.
 */
#include "server/ai/behaviormanager.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "server/ai/activity.h"

namespace {
AI::sBehavior g_Behaviors[BehaviorManager::kMaxBehaviors];
int32_t g_BehaviorCount = 0;

// Exact, case-sensitive match. The index found is used directly as the event or activity id, so
// the name arrays must stay in the order of those ids.
int32_t FindName(const char* value, const char* const* names, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (strcmp(value, names[i]) == 0) return i;
  return -1;
}

enum ePrioRead { PRIO_OK, PRIO_NOT_A_NUMBER, PRIO_OUT_OF_RANGE };

// Reads like "%d" (leading space, a sign, digits; the rest ignored), but
// tells a value beyond 32 bits apart instead of leaving it undefined.
ePrioRead ReadPrio(const char* text, int32_t* out) {
  // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text, &end, 10);
  if (end == text) return PRIO_NOT_A_NUMBER;
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return PRIO_OUT_OF_RANGE;
  *out = int32_t(v);
  return PRIO_OK;
}

void ReadBehavior(const tinyxml2::XMLElement* element, AI::sBehavior* b) {
  b->name.Set(element->Attribute("name"), true);
  b->parent.Set(element->Attribute("inherit"), true);
  // From the first "Bind" on, every following sibling is read as a binding.
  for (const tinyxml2::XMLElement* bind = element->FirstChildElement("Bind"); bind;
       bind = bind->NextSiblingElement()) {
    const char* evt = bind->Attribute("evt");
    if (!evt || !evt[0]) continue;
    const int32_t event = FindName(evt, AI::g_EventNames, AI::EVENT_COUNT);
    // Refuses id 0 as well as the -1 of an unknown name, so the first event name cannot be bound.
    if (event <= 0) {
      g_Logger.Printf("[ERROR] Unknown event name \"%s\" when reading behavior %s", evt, b->name.GetText());
      continue;
    }
    AI::sBehavior::sBinding& binding = b->bindings[event];
    // Starts from the value already held, so a second Bind for the same event changes only the
    // attributes it gives.
    int32_t prio = binding.prio;
    const char* prioText = bind->Attribute("prio");
    switch (prioText ? ReadPrio(prioText, &prio) : PRIO_OK) {
      case PRIO_OUT_OF_RANGE:
        g_Logger.Printf(
            "[Error] BehaviorManager::Init() - prio \"%s\" of %s in behavior %s is out of range, binding "
            "left as it was\n",
            prioText, evt, b->name.GetText());
        continue;
      case PRIO_NOT_A_NUMBER:
        g_Logger.Printf(
            "[Warning] BehaviorManager::Init() - prio \"%s\" of %s in behavior %s is not a number, priority "
            "left as it was\n",
            prioText, evt, b->name.GetText());
        break;
      case PRIO_OK:
        break;
    }
    binding.becomeAlerted = bind->BoolAttribute("becomeAlerted", binding.becomeAlerted);
    binding.prio = prio;
    const char* activity = bind->Attribute("activity");
    if (!activity || !activity[0]) {
      // Without an activity the binding is switched off, whatever prio was given. The 0 matters:
      // the merge in Init keeps entries of 0 or more, so this is how a child cancels a binding of
      // its parent.
      binding.activity = -1;
      binding.prio = 0;
      continue;
    }
    binding.activity = FindName(activity, AI::g_ActivityNames, AI::ACTIVITY_COUNT);
    if (binding.activity < 0)
      g_Logger.Printf("[ERROR] Unknown activity name \"%s\" when reading behavior %s", activity,
                      b->name.GetText());
  }
}

}  // namespace

void BehaviorManager::Clear() {
  // Entries must be back at their defaults before loading, because ReadBehavior keeps old values
  // for attributes that are absent.
  for (AI::sBehavior& b : g_Behaviors) b = AI::sBehavior();
  g_BehaviorCount = 0;
}

void BehaviorManager::Init() {
  Clear();
  AI::ResetMissingActivityLog();
  if (!g_FileManager) return;
  // A file a mod gives replaces the game's of its name; one the reader
  // cannot use gives way to the copy below it.
  bool warnedFull = false;
  ModFallback::ReadEach("data/ai", ".xml", "BehaviorManager::Init()", [&](const char* path, const char* real) {
    if (warnedFull) return true;  // nothing more is taken: not read
    tinyxml2::XMLDocument doc;
    if (!g_FileManager->LoadXML(path, &doc, false)) return false;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Behaviors");
    if (!root) return false;
    for (const tinyxml2::XMLElement* e = root->FirstChildElement("Behavior"); e;
         e = e->NextSiblingElement("Behavior")) {
      const char* behaviorName = e->Attribute("name");
      // Tested before the entry is touched: the 32nd behaviour is still stored, the 33rd ends this
      // file, and the flag skips the files after it.
      if (g_BehaviorCount >= kMaxBehaviors) {
        g_Logger.Printf(
            "[Warning] BehaviorManager::Init() - more than %d behaviors: %s in %s and every later one "
            "dropped\n",
            kMaxBehaviors, behaviorName ? behaviorName : "", real);
        warnedFull = true;
        break;
      }
      AI::sBehavior& b = g_Behaviors[g_BehaviorCount];
      ReadBehavior(e, &b);
      // The count is raised only after these checks, so Find sees earlier entries and not this
      // one. Nameless and duplicate behaviours still take up a slot.
      if (b.name.hash == 0)
        g_Logger.Printf(
            "[Warning] BehaviorManager::Init() - a behavior in %s has no name, nothing can use it\n", real);
      else if (Find(b.name.hash))
        g_Logger.Printf(
            "[Warning] BehaviorManager::Init() - behavior %s in %s has the name of an earlier one, which is "
            "the one used\n",
            b.name.GetText(), real);
      ++g_BehaviorCount;
    }
    return true;
  });
  // One pass in load order: a parent passes on what it inherited only when it came first.
  for (int32_t i = 0; i < g_BehaviorCount; ++i) {
    AI::sBehavior& b = g_Behaviors[i];
    // If C inherits B and B inherits A, the load order A, B, C gives C the bindings of A as well;
    // in the order C, B, A it gets only B's own.
    if (b.parent.hash == 0) continue;
    const AI::sBehavior* parent = Find(b.parent.hash);
    if (!parent) {
      g_Logger.Printf(
          "[Error] BehaviorManager::Init() - Could not find parent for behavior %s. Wants to load %s",
          b.name.GetText(), b.parent.GetText());
      continue;
    }
    // The prio decides for the whole binding: below 0 the parent's replaces it, becomeAlerted
    // included; from 0 up the child's stays and nothing is mixed.
    AI::sBehavior::sBinding merged[AI::EVENT_COUNT];
    for (int32_t e = 0; e < AI::EVENT_COUNT; ++e)
      merged[e] = b.bindings[e].prio >= 0 ? b.bindings[e] : parent->bindings[e];
    for (int32_t e = 0; e < AI::EVENT_COUNT; ++e) b.bindings[e] = merged[e];
  }
}

const AI::sBehavior* BehaviorManager::Find(uint32_t nameHash) {
  if (nameHash == 0) return nullptr;
  for (int32_t i = 0; i < g_BehaviorCount; ++i)
    if (g_Behaviors[i].name.hash == nameHash) return &g_Behaviors[i];
  return nullptr;
}

int32_t BehaviorManager::Count() { return g_BehaviorCount; }
