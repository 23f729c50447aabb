// The editor over 4,000 entities: a snapshot of the whole ring pushed, that
// snapshot applied against loading the same entities from map elements, the
// pick under the cursor, one editor frame with nothing selected, a save and
// the entities panel filtering 1,000 entries.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "core/log.h"
#include "platform/os_window.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
constexpr int32_t kEntities = 4000;

Entity_Template* Lookup(const char* name) { return g_ObjectLibrary->GetEntity(name); }

// A 200 x 200 m map with a grid of crates and an editor over it.
struct Scene {
  Scene() {
    g_Logger.Close();
    g_ObjectLibrary = new ObjectLibrary();
    EntityType::SetTemplateLookup(&Lookup);
    tinyxml2::XMLDocument doc;
    doc.Parse(
        "<Entities><Entity name=\"Bench Crate\" type=\"BasicEntity\"/>"
        "<Entity name=\"PS_ParticlePreview\" type=\"BasicEntity\"/></Entities>");
    g_ObjectLibrary->MergeEntities(doc.FirstChildElement("Entities"));
    client = new GameClient();
    g_GameClient = client;
    g_CurrentGame = client;
    client->mapList.Add(new Map("data/maps/bench.xml"));
    client->map = client->mapList[0];
    client->map->terrainWidth = client->map->terrainHeight = 200;
    g_OSWindow.clientWidth = 1280;
    g_OSWindow.clientHeight = 720;
    editor = new Editor();
    editor->Init();
    editor->UpdateCamera();
    Populate();
  }
  ~Scene() {
    delete editor;
    g_CurrentGame = client;
    delete client;
    g_GameClient = nullptr;
    g_CurrentGame = nullptr;
    delete g_ObjectLibrary;
    g_ObjectLibrary = nullptr;
    EntityType::SetTemplateLookup(nullptr);
  }
  void Populate() {
    for (int32_t i = 0; i < kEntities; ++i) {
      tinyxml2::XMLDocument doc;
      tinyxml2::XMLElement* e = doc.NewElement("Entity");
      char pos[64];
      snprintf(pos, sizeof(pos), "%d 0 %d", (i % 64) * 3 - 96, (i / 64) * 3 - 96);
      e->SetAttribute("pos", pos);
      client->CreateEntity("Bench Crate", e, false)->Init();
    }
  }
  Entity_Client* Ring() {
    Entity_Client* head = client->entityList.FirstOwner();
    for (LinkedList<Entity_Client>* n = client->entityList.first->next; n; n = n->next)
      Editor_AppendToRing(head->selectionRing, n->owner->selectionRing);
    return head;
  }
  GameClient* client = nullptr;
  Editor* editor = nullptr;
};

void BM_UndoPushOfTheWholeRing(benchmark::State& state) {
  Scene scene;
  Entity_Client* head = scene.Ring();
  for (auto _ : state) {
    UndoRedo::Push(head, true, true);
    state.PauseTiming();
    UndoRedo::Clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UndoPushOfTheWholeRing)->Unit(benchmark::kMillisecond);

// Applying the ring's snapshot: every entity deleted and made again.
void BM_ApplyTheWholeRing(benchmark::State& state) {
  Scene scene;
  UndoRedo::SavedEntityState step(scene.Ring(), true, true);
  Editor_DissolveRing(scene.client->entityList.FirstOwner());
  for (auto _ : state) step.Apply(false);
}
BENCHMARK(BM_ApplyTheWholeRing)->Unit(benchmark::kMillisecond);

// The same entities loaded from map elements (the reference for the above).
void BM_LoadTheSameFromMapElements(benchmark::State& state) {
  Scene scene;
  UndoRedo::SavedEntityState step(scene.Ring(), true, true);
  Editor_DissolveRing(scene.client->entityList.FirstOwner());
  for (auto _ : state) {
    state.PauseTiming();
    while (scene.client->entityList.first) Editor_DeleteEntity(scene.client->entityList.FirstOwner());
    state.ResumeTiming();
    for (tinyxml2::XMLElement* c = step.snapshot->FirstChildElement(); c; c = c->NextSiblingElement())
      scene.client->LoadEntityCallback(c);
    for (LinkedList<Entity_Client>* n = scene.client->entityList.first; n; n = n->next) n->owner->Init();
  }
}
BENCHMARK(BM_LoadTheSameFromMapElements)->Unit(benchmark::kMillisecond);

void BM_PickUnderCursor(benchmark::State& state) {
  Scene scene;
  scene.editor->cursorRaw = Vector2(0.5f, 0.5f);
  for (auto _ : state) {
    scene.editor->PickUnderCursor();
    benchmark::DoNotOptimize(scene.editor->hover.entity);
  }
}
BENCHMARK(BM_PickUnderCursor)->Unit(benchmark::kMicrosecond);

void BM_EditorUpdateNothingSelected(benchmark::State& state) {
  Scene scene;
  g_InputState.mouseX = g_InputState.prevMouseX = 640.0f;
  g_InputState.mouseY = g_InputState.prevMouseY = 360.0f;
  for (auto _ : state) scene.editor->Update();
}
BENCHMARK(BM_EditorUpdateNothingSelected)->Unit(benchmark::kMicrosecond);

// One frame's filtering of the entities panel over 1,000 tagged templates,
// with a tag selected and a search text.
void BM_EntitiesPanelFilter1000(benchmark::State& state) {
  g_Logger.Close();
  g_ObjectLibrary = new ObjectLibrary();
  EntityType::SetTemplateLookup(&Lookup);
  std::string xml = "<Entities>";
  const char* tags[] = {"props", "cover", "furniture", "office", "debris", "markers", "outdoor", "kitchen"};
  for (int32_t i = 0; i < 1000; ++i)
    xml += "<Entity name=\"Bench Item " + std::to_string(i) + "\" type=\"BasicEntity\" editorTags=\"" +
           tags[i % 8] + "," + tags[(i / 8) % 8] + "\"/>";
  xml += "</Entities>";
  tinyxml2::XMLDocument doc;
  doc.Parse(xml.c_str());
  g_ObjectLibrary->MergeEntities(doc.FirstChildElement("Entities"));
  {
    EntitiesPanel panel;
    panel.Init();
    panel.SetTab(0);
    EntitiesPanel::sTabState& s = EntitiesPanel::s_TabStates[0];
    for (int32_t i = 0; i < s.tagCount; ++i) s.tags[i].selected = std::string(g_EntityTags[s.tags[i].tag].text) == "office";
    snprintf(s.filter.InputBuf, sizeof(s.filter.InputBuf), "%s", "item 1,-item 19");
    s.filter.Build();
    Array<EntitiesPanel::sEntry*> shown;
    int32_t total = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(panel.CollectShown(&shown, &total));
    }
    state.counters["entries"] = double(total);
    state.counters["shown"] = double(shown.Count());
  }
  EntitiesPanel::ResetTabStates();
  delete g_ObjectLibrary;
  g_ObjectLibrary = nullptr;
  EntityType::SetTemplateLookup(nullptr);
}
BENCHMARK(BM_EntitiesPanelFilter1000)->Unit(benchmark::kMicrosecond);
// Ctrl+S on the 4,000 entities: the backup copy, every entity written through
// a temporary file renamed over the map, the map record read back (no
// thumbnail without a device; the terrain unchanged).
void BM_SaveMapOf4000Entities(benchmark::State& state) {
  Scene scene;
  char folder[] = "/tmp/bm2bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(folder) + "/bench.xml";
  scene.client->map->SetFilePath(path.c_str());
  for (auto _ : state) scene.editor->SaveMap();
  state.counters["bytes"] = double(std::filesystem::file_size(path));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveMapOf4000Entities)->Unit(benchmark::kMillisecond);
}  // namespace
