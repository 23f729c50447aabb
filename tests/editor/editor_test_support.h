#pragma once
// A client with the editor open on a map, driven by scripted window events:
// keys, buttons, moves and the wheel go through the input queue (y from the
// bottom), one client frame per step. Ground points become window pixels
// through the editor's camera.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/client_test_support.h"
#include "client/editor/editor.h"
#include "client/editor/editor_prefabs.h"
#include "client/editor/mapgen_tiles.h"
#include "client/editor/tags.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/gui/guimanager.h"
#include "core/filemanager.h"
#include "platform/inputqueue.h"
#include "core/options.h"
#include "platform/os_window.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"
#include "harness/bm2_test.h"
#include "harness/game_globals.h"

namespace edtest {

enum eKey : int32_t {
  KEY_TAB = 9,
  KEY_ENTER = 13,
  KEY_ESCAPE = 27,
  KEY_SPACE = 32,
  KEY_MINUS = 45,
  KEY_EQUALS = 61,
  KEY_DELETE = 127,
  KEY_LEFT = 133,
  KEY_UP = 134,
  KEY_RIGHT = 135,
  KEY_DOWN = 136,
  KEY_SHIFT = 137,
  KEY_CTRL = 138,
  KEY_ALT = 139,
  KEY_F5 = 173,
};

using cltest::Event;
using cltest::Platform;

class EditorRig : public bm2test::GameFixture {
 public:
  static constexpr int32_t kWidth = 320;
  static constexpr int32_t kHeight = 180;

  void SetUp() override { Open("tests/editor/fixtures/editor_small.xml"); }

  void Open(const char* mapPath) {
    Platform::Install();
    // Buttons and keys a previous test left held do not carry over.
    g_InputState = sInputState();
    // Tag names live for the process, and the prefab popup's settings with
    // them: each test starts with none, as a fresh game does, so that names a
    // test before registered do not fill this one's tag lists.
    Tags_Clear();
    g_MapGenTiles.Clear();  // its tiles and room tag hold indices of the names forgotten
    g_PrefabCreate = sPrefabCreateSettings();
    bm2test::UseTempUserFolder();
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    g_FileManager->Init();
    Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
    g_Options.skipLogo = true;
    g_OSWindow.clientWidth = kWidth;
    g_OSWindow.clientHeight = kHeight;
    client = Own(new GameClient(), g_GameClient);
    Defer([] { delete g_Editor; });
    Frame();
    Frame();
    ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
    Map* map = new Map(mapPath);
    ASSERT_EQ(map->Load(), 0);
    client->mapList.Add(map);
    client->currentMapIndex = client->mapList.Count() - 1;
    client->flags |= GAMECLIENT_TOGGLE_EDITOR;
    Frame();  // the editor opens and asks for the map
    Frame();  // the map loads
    ASSERT_NE(g_Editor, nullptr);
    ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP);
    Frame();  // the camera is set up
    // Outside developer mode the disclaimer greets each opening: Enter closes it.
    disclaimerShown = Editor_FindWidget("###POPUP_Disclaimer") != nullptr;
    if (disclaimerShown) Tap(KEY_ENTER);
    Frame();
  }

  // The editor, the client and the catalogue go (tests may close a rig early).
  void TearDown() override { GameFixture::TearDown(); }


  // One client frame with these events.
  void Frame(std::vector<sInputEvent> events = {}) {
    Platform::frames.push_back(std::move(events));
    now += 16000;
    g_CurrentGame = client;
    client->Update(now);
  }

  Editor& E() { return *g_Editor; }

  // Window pixel (y from the bottom) of a ground point.
  Vector2 Pixel(float x, float z) const { return g_Editor->GroundToScreen(x, z); }

  void MoveTo(float x, float z, int32_t held = 0) {
    const Vector2 p = Pixel(x, z);
    mouse = p;
    Frame({Event(INPUT_EVENT_MOVE, held, 0, p.x, p.y)});
  }
  void Press(int32_t button = 1) { Frame({Event(INPUT_EVENT_BUTTON, button, 1, mouse.x, mouse.y)}); }
  void Release(int32_t button = 1) { Frame({Event(INPUT_EVENT_BUTTON, button, 0, mouse.x, mouse.y)}); }
  void Click(float x, float z) {
    MoveTo(x, z);
    Press();
    Release();
  }
  void Drag(float x0, float z0, float x1, float z1) {
    MoveTo(x0, z0);
    Press();
    MoveTo((x0 + x1) * 0.5f, (z0 + z1) * 0.5f, 1);
    MoveTo(x1, z1, 1);
    Release();
  }
  void KeyDown(int32_t key) { Frame({Event(INPUT_EVENT_KEY, key, 1)}); }
  void KeyUp(int32_t key) { Frame({Event(INPUT_EVENT_KEY, key, 0)}); }
  void Tap(int32_t key) {
    KeyDown(key);
    KeyUp(key);
  }
  // A key with modifiers held around it.
  void Chord(std::initializer_list<int32_t> modifiers, int32_t key) {
    for (int32_t m : modifiers) KeyDown(m);
    Tap(key);
    for (int32_t m : modifiers) KeyUp(m);
  }
  void Wheel(int32_t ticks) {
    std::vector<sInputEvent> events;
    for (int32_t i = 0; i < (ticks < 0 ? -ticks : ticks); ++i)
      events.push_back(Event(INPUT_EVENT_WHEEL, 0, ticks < 0 ? 1 : 0, mouse.x, mouse.y));
    Frame(events);
  }

  // A crate at "x y z", made and initialised as the editor makes entities.
  static Entity_Client* AddCrate(const char* pos) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* placement = doc.NewElement("Entity");
    placement->SetAttribute("pos", pos);
    Entity_Client* e = Editor_CreateEntity("Crate", placement);
    if (e) e->Init();
    return e;
  }

  Entity_Client* ById(uint32_t id) const { return static_cast<Entity_Client*>(client->GetEntity(id)); }
  int32_t CountOf(const char* templateName) const {
    int32_t n = 0;
    for (LinkedList<Entity_Client>* l = client->entityList.first; l; l = l->next)
      n += l->owner->templateName && std::string(l->owner->templateName) == templateName;
    return n;
  }
  int32_t SelectedCount() const {
    return g_Editor->selection.entity ? g_Editor->selection.entity->selectionRing.Count() : 0;
  }

  // A labelled editor widget of the last frame, clicked where it lies.
  bool ClickWidget(const char* label) {
    const sEditorWidget* w = Editor_FindWidget(label);
    if (!w) return false;
    mouse = Vector2((w->x0 + w->x1) * 0.5f, (w->y0 + w->y1) * 0.5f);
    Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
    Press();
    Release();
    return true;
  }
  // Opens a menu of the bar, then clicks its entry.
  bool ClickMenu(const char* menu, const char* entry) {
    if (!ClickWidget(menu)) return false;
    Frame();
    return ClickWidget(entry);
  }
  // Widgets of the last frame recorded under the label.
  int32_t WidgetCount(const char* label) const {
    int32_t n = 0;
    for (const sEditorWidget& w : g_EditorWidgets) n += std::string(w.label) == label;
    return n;
  }
  // A window large enough for the toolbar and the panels.
  void LargeWindow() {
    g_OSWindow.clientWidth = 1280;
    g_OSWindow.clientHeight = 720;
    Frame();
    Frame();  // auto-sized windows settle in their second frame
  }

  GameClient* client = nullptr;
  bool disclaimerShown = false;
  uint64_t now = 1000000;
  Vector2 mouse;
};

}  // namespace edtest
