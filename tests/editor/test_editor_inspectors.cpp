// The property inspectors, driven by mouse input in the selection panel: the
// rows each class shows, one field edited per class, and undo restoring it.
#include <functional>
#include <string>

#include "client/entities/decal_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/entities/soundemitter_client.h"
#include "client/entities/trigger_client.h"
#include "client/entities/waypoints_client.h"
#include "client/sound/soundmanager.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
struct InspectorRig : EditorRig {
  void SetUp() override {
    EditorRig::SetUp();
    LargeWindow();
  }

  // A new entity of the template at (x, 0, z), selected, its panel drawn.
  Entity_Client* Place(const char* templateName, const char* pos) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* placement = doc.NewElement("Entity");
    placement->SetAttribute("pos", pos);
    Entity_Client* e = Editor_CreateEntity(templateName, placement);
    if (e) e->Init();
    return e;
  }
  void Select(Entity_Client* e) {
    Editor::SelectEntity(e);
    Frame();
    Frame();
  }
  bool Shown(const char* label) const { return Editor_FindWidget(label) != nullptr; }

  // Presses a widget near its left edge (a slider takes the value there),
  // drags it `dx` pixels over several frames and lets go.
  bool Operate(const char* label, float dx) {
    const sEditorWidget* w = Editor_FindWidget(label);
    if (!w) return false;
    mouse = Vector2(w->x0 + 6.0f, (w->y0 + w->y1) * 0.5f);
    Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
    Press();
    for (int32_t i = 1; i <= 5 && dx != 0.0f; ++i) {
      const Vector2 at(mouse.x + dx * float(i) / 5.0f, mouse.y);
      Frame({Event(INPUT_EVENT_MOVE, 1, 0, at.x, at.y)});
    }
    mouse.x += dx;
    Release();
    Frame();
    return true;
  }
};

struct sCase {
  const char* templateName;  // placed new, or null for the fixture's entity `id`
  uint32_t id;
  std::vector<const char*> shown, hidden;
  const char* widget;  // the one operated
  float dx;
  std::function<float(Entity_Client*)> read;
  const char* item = nullptr;  // then this entry of the list it opened
};

template <typename T>
T* As(Entity_Client* e) {
  return static_cast<T*>(e);
}
}  // namespace

TEST_F(InspectorRig, EachClassShowsItsRowsAndOneEditIsUndoneByCtrlZ) {
  const char* base[] = {"@ed_origin", "@ed_rotation", "scale", "@ed_autoheight", "mblock", "destruct"};
  const std::vector<sCase> cases = {
      {"Crate", 0, {}, {"@ed_lightradius", "@ed_decalsize"}, "scale", 0.0f,
       [](Entity_Client* e) { return e->GetScale(); }},
      {nullptr, 2, {}, {"@ed_lightradius", "Make noise"}, "@ed_autoheight", 0.0f,
       [](Entity_Client* e) { return float(e->editorAutoHeight); }},
      {"Light Point", 0, {"@ed_lightradius", "@ed_color", "None", "Box", "@ed_lightdisabled"},
       {"@ed_lightangle", "@ed_color Up", "@ed_lightindoors"}, "@ed_lightradius", 40.0f,
       [](Entity_Client* e) { return As<Light_Client>(e)->base.radiusMeters; }},
      {"Light Spot", 0, {"@ed_lightradius", "@ed_lightangle"}, {}, "@ed_lightangle", 40.0f,
       [](Entity_Client* e) { return As<Light_Client>(e)->base.angleDegrees; }},
      {"Light Ambiental", 0, {"@ed_color Up", "@ed_color Not Up", "@ed_lightindoors", "@ed_lightintensity"},
       {"@ed_lightradius", "None", "@ed_lightlimits", "@ed_color"}, "@ed_lightindoors", 0.0f,
       [](Entity_Client* e) { return float(As<Light_Client>(e)->indoor); }},
      {"Decal Blood", 0, {"@ed_decalsize"}, {}, "@ed_decalsize", 0.0f,
       [](Entity_Client* e) { return As<Decal_Client>(e)->size; }},
      {"Sniper Position", 0, {"@ed_sniper_firearm", "@ed_sniper_fov"}, {}, "@ed_sniper_distance", 0.0f,
       [](Entity_Client* e) { return As<SniperPosition_Client>(e)->aimDistance; }},
      {nullptr, 9, {"@ed_waypoints_time"}, {}, "@ed_waypoints_time", 60.0f,
       [](Entity_Client* e) { return float(As<Waypoints_Client>(e)->path.waits[0]); }},
      {nullptr, 11, {"@ed_sound_maxattenuationdistance", "Play"}, {}, "@ed_sound_minattenuationdistance", 60.0f,
       [](Entity_Client* e) { return As<SoundEmitter_Client>(e)->sound.minAttenuationDistance; }},
      {nullptr, 11, {}, {}, "Play", 0.0f, [](Entity_Client* e) { return float(As<SoundEmitter_Client>(e)->trigger); },
       "Never"},
      {nullptr, 10, {"when the map starts", "when combat starts", "Make noise"}, {"Trigger radius", "Enemy"},
       "when a goodguy enters area", 0.0f,
       [](Entity_Client* e) { return float(As<Trigger_Client>(e)->conditions); }},
      {nullptr, 7, {"@ed_trait_chanceToAmbush"}, {"@ed_roamRange", "@ed_rescueVIP"}, "@ed_trait_chanceToAmbush", 0.0f,
       [](Entity_Client* e) { return As<Human_Client>(e)->traits.chanceToAmbush; }},
      {"Civilian", 0, {"@ed_roamRange"}, {"@ed_trait_chanceToAmbush"}, "@ed_roamRange", 0.0f,
       [](Entity_Client* e) { return As<Human_Client>(e)->roamRange; }},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.templateName ? c.templateName : ("id " + std::to_string(c.id)).c_str());
    Entity_Client* e = c.templateName ? Place(c.templateName, "-2 0 2") : ById(c.id);
    ASSERT_NE(e, nullptr);
    const uint32_t id = e->id;
    Select(e);
    for (const char* row : base) EXPECT_TRUE(Shown(row)) << row;
    for (const char* row : c.shown) EXPECT_TRUE(Shown(row)) << row;
    for (const char* row : c.hidden) EXPECT_FALSE(Shown(row)) << row;
    const float before = c.read(e);
    E().mapSaved = true;
    ASSERT_TRUE(Operate(c.widget, c.dx));
    if (c.item) ASSERT_TRUE(Operate(c.item, 0.0f));
    e = ById(id);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(c.read(e), before) << c.widget;
    EXPECT_FALSE(E().mapSaved);
    Chord({KEY_CTRL}, 'z');
    e = ById(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(c.read(e), before) << c.widget;
    E().ClearSelection();
    // Past the double-click time: the next press at the same spot is a new click.
    for (int32_t i = 0; i < 25; ++i) Frame();
  }
}

TEST_F(InspectorRig, ASoundShaderShowsOnlyItsEffectListAndADoorsFlagsCannotChange) {
  Entity_Client* zone = Place("Sound Shader Indoor", "2 0 2");
  ASSERT_NE(zone, nullptr);
  Select(zone);
  for (const char* row : {"@ed_origin", "scale", "mblock", "@ed_autoheight"}) EXPECT_FALSE(Shown(row)) << row;
  EXPECT_TRUE(Shown("room_small"));
  // The sound data read again, as a mod turned on has it: the list shows the
  // new definitions, none of the freed ones.
  E().ClearSelection();
  Frame();
  SoundManager::Shutdown();
  ASSERT_EQ(SoundManager::Init(), 0);
  Select(zone);
  EXPECT_TRUE(Shown("room_small"));
  E().ClearSelection();
  Frame();

  Entity_Client* door = ById(2);
  Select(door);
  const uint32_t flags = door->GetPhysicsFlags();
  E().mapSaved = true;
  ASSERT_TRUE(Operate("mblock", 0.0f));
  EXPECT_EQ(ById(2)->GetPhysicsFlags(), flags);
  EXPECT_TRUE(E().mapSaved);
}

TEST_F(InspectorRig, ASliderHeldOverThirtyFramesIsOneUndoStep) {
  Select(ById(3));
  const int32_t steps = UndoRedo::Count();
  const sEditorWidget* w = Editor_FindWidget("scale");
  ASSERT_NE(w, nullptr);
  mouse = Vector2(w->x0 + 6.0f, (w->y0 + w->y1) * 0.5f);
  Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
  Press();
  for (int32_t i = 1; i <= 30; ++i) Frame({Event(INPUT_EVENT_MOVE, 1, 0, mouse.x + float(i), mouse.y)});
  Release();
  Frame();
  EXPECT_EQ(UndoRedo::Count(), steps + 1);
  EXPECT_NE(ById(3)->GetScale(), 1.0f);
}

TEST_F(InspectorRig, TheTriggerCorrectsItsSizeAndGrowsSpawnRows) {
  // Tall enough for every row of the panel.
  g_OSWindow.clientHeight = 1000;
  Frame();
  Frame();
  Trigger_Client* t = As<Trigger_Client>(ById(10));
  ASSERT_NE(t, nullptr);
  // Targets: a path and a light; a deleted entity's id keeps no row.
  t->targets.Add(9);
  Entity_Client* light = Place("Light Point", "0 0 0");
  ASSERT_NE(light, nullptr);
  t->targets.Add(light->id);
  t->targets.Add(4000);
  Select(t);
  EXPECT_EQ(WidgetCount("target X"), 2);
  EXPECT_TRUE(Shown("Enemy"));
  EXPECT_EQ(WidgetCount("Enemy"), 1);
  EXPECT_EQ(t->targets.Count(), 3);

  // The area condition on: size 1.0; off again: 0.
  ASSERT_TRUE(Operate("when a goodguy enters area", 0.0f));
  t = As<Trigger_Client>(ById(10));
  EXPECT_FLOAT_EQ(t->radius, 1.0f);
  EXPECT_TRUE(Shown("Trigger radius"));
  ASSERT_TRUE(Operate("when a goodguy enters area", 0.0f));
  t = As<Trigger_Client>(ById(10));
  EXPECT_FLOAT_EQ(t->radius, 0.0f);

  // An enemy chosen on a row of count 0 counts 1 and opens the next row.
  ASSERT_TRUE(Operate("Enemy", 0.0f));
  const Entity_Template* rifleman = g_ObjectLibrary->GetEntity("Hostile Rifleman");
  ASSERT_NE(rifleman, nullptr);
  ASSERT_TRUE(Operate("Hostile Rifleman", 0.0f));
  t = As<Trigger_Client>(ById(10));
  EXPECT_EQ(t->spawnTemplates[0], rifleman);
  EXPECT_EQ(t->spawnNumbers[0], 1);
  Frame();
  EXPECT_EQ(WidgetCount("Enemy"), 2);
}
