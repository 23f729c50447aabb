#include "server/ai/behaviormanager.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>

#include "common/kernel/array.h"
#include "common/kernel/filemanager.h"
#include "common/kernel/log.h"

namespace {
AI::sBehavior g_Behaviors[BehaviorManager::kMaxBehaviors];
int32_t g_BehaviorCount = 0;

int32_t FindName(const char* value, const char* const* names, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (strcmp(value, names[i]) == 0) return i;
  return -1;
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
    if (event <= 0) {
      g_Logger.Printf("[ERROR] Unknown event name \"%s\" when reading behavior %s", evt, b->name.GetText());
      continue;
    }
    AI::sBehavior::sBinding& binding = b->bindings[event];
    binding.becomeAlerted = bind->BoolAttribute("becomeAlerted", binding.becomeAlerted);
    if (const char* prio = bind->Attribute("prio")) {
      int32_t v = 0;
      if (sscanf(prio, "%d", &v) == 1)
        binding.prio = v;
      else
        binding.prio = 0;
    }
    const char* activity = bind->Attribute("activity");
    if (!activity || !activity[0]) {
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
  for (AI::sBehavior& b : g_Behaviors) b = AI::sBehavior();
  g_BehaviorCount = 0;
}

void BehaviorManager::Init() {
  Clear();
  if (!g_FileManager) return;
  Array<FileManager::sIndexEntry*> files;
  g_FileManager->ListFiles("data/ai", ".xml", files);
  for (FileManager::sIndexEntry* file : files) {
    if (g_BehaviorCount >= kMaxBehaviors) break;
    tinyxml2::XMLDocument doc;
    if (!file || !g_FileManager->LoadXML(file->path, &doc, false)) continue;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Behaviors");
    for (const tinyxml2::XMLElement* e = root ? root->FirstChildElement("Behavior") : nullptr;
         e && g_BehaviorCount < kMaxBehaviors; e = e->NextSiblingElement("Behavior"))
      ReadBehavior(e, &g_Behaviors[g_BehaviorCount++]);
  }
  // One pass in load order: a parent passes on what it inherited only when it came first.
  for (int32_t i = 0; i < g_BehaviorCount; ++i) {
    AI::sBehavior& b = g_Behaviors[i];
    if (b.parent.hash == 0) continue;
    const AI::sBehavior* parent = Find(b.parent.hash);
    if (!parent) {
      g_Logger.Printf(
          "[Error] BehaviorManager::Init() - Could not find parent for behavior %s. Wants to load %s",
          b.name.GetText(), b.parent.GetText());
      continue;
    }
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
