// The map editor as a player opens it from the game: Ctrl+E, an entity
// placed from the palette, Ctrl+S and the box that says where it went. The
// game runs in this process under Xvfb, driven through SDL events; the
// files, the log and the box's lines are read back.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/editor/editor.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "core/globals.h"
#include "core/os.h"
#include "gui/gui_driver.h"
#include "platform/os_window.h"
#include "harness/bm2_test.h"
#include "common/entitytemplates/entitytemplate.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"

namespace {
constexpr const char* kMap = "data/maps/sample_house.xml";

class EditorPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    OS_SetErrorBoxHook([](const char*, const char*, void*) { return int(OS_ERRORBOX_IGNORE); }, nullptr);
    driver.antialiasing = 0;
    ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
  }
  void TearDown() override {
    driver.Stop();
    OS_SetErrorBoxHook(nullptr, nullptr);
  }
  void Chord(SDL_Scancode key) {
    driver.Key(SDL_SCANCODE_LCTRL, true);
    driver.Frame();
    driver.Key(key, true);
    driver.Frame();
    driver.Key(key, false);
    driver.Key(SDL_SCANCODE_LCTRL, false);
    driver.Frame();
  }
  void Tap(SDL_Scancode key) {
    driver.Key(key, true);
    driver.Frame();
    driver.Key(key, false);
    driver.Frames(2);
  }
  // The window pixel (from the top) of a ground point of the editor's view.
  void GroundPixel(float x, float z, int* px, int* py) const {
    const Vector2 p = g_Editor->GroundToScreen(x, z);
    *px = int(p.x);
    *py = driver.height - 1 - int(p.y);
  }
  // Crates of the client's entities within 0.5 m of a ground point.
  static int CratesNear(float x, float z) {
    int n = 0;
    for (LinkedList<Entity_Client>* l = g_GameClient->entityList.first; l; l = l->next) {
      const Entity_Client* e = l->owner;
      if (!e->templateName || std::string(e->templateName) != "Crate") continue;
      n += std::hypot(e->GetPosition().x - x, e->GetPosition().z - z) < 0.5f;
    }
    return n;
  }
  // Ctrl+E in the map opens the editor on it; its disclaimer is closed with Enter.
  void OpenEditor() {
    Chord(SDL_SCANCODE_E);
    for (int i = 0; i < 300 && !(g_Editor && g_GameClient->GetState() == GAMECLIENT_STATE_IN_MAP); ++i) driver.Frame();
    ASSERT_NE(g_Editor, nullptr) << driver.Log();
    driver.Frames(3);
    if (Editor_FindWidget("###POPUP_Disclaimer")) Tap(SDL_SCANCODE_RETURN);
    driver.Frames(2);
  }
  // Where the frame's camera draws a point, in window pixels from the top.
  static void DrawnAt(const Vector3& p, float* x, float* y) {
    const Camera& c = g_GameClient->mainCamera;
    float v[4], clip[4];
    for (int r = 0; r < 4; ++r)
      v[r] = c.view.m[r * 4] * p.x + c.view.m[r * 4 + 1] * p.y + c.view.m[r * 4 + 2] * p.z + c.view.m[r * 4 + 3];
    for (int r = 0; r < 4; ++r)
      clip[r] = c.projection.m[r * 4] * v[0] + c.projection.m[r * 4 + 1] * v[1] + c.projection.m[r * 4 + 2] * v[2] +
                c.projection.m[r * 4 + 3] * v[3];
    const int32_t* vp = g_Editor->viewport;
    *x = float(vp[0]) + (clip[0] / clip[3] + 1.0f) * 0.5f * float(vp[2]);
    *y = float(g_OSWindow.clientHeight) - (float(vp[1]) + (clip[1] / clip[3] + 1.0f) * 0.5f * float(vp[3]));
  }
  // The mean colour of the 5 x 5 pixels around a window pixel (from the top).
  uint32_t Patch(int x, int y) const {
    int sum[3] = {0, 0, 0};
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const uint32_t p = driver.Pixel(x + dx, y + dy);
        for (int c = 0; c < 3; ++c) sum[c] += int(p >> (16 - 8 * c) & 0xFF);
      }
    return uint32_t(sum[0] / 25) << 16 | uint32_t(sum[1] / 25) << 8 | uint32_t(sum[2] / 25);
  }
  // The pixels of the last frame, within the window rectangle [x0, x1) x [y0, y1)
  // (from the top) and outside the named GUI item, that differ from `before`
  // by more than `tolerance` in a channel.
  int ChangedOutside(const std::vector<uint8_t>& before, int x0, int y0, int x1, int y1, const char* item,
                     int tolerance) const {
    const GUI::Item* box = item[0] ? driver.Find(item) : nullptr;
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    if (box) {
      driver.GUIPoint(box->position[0] - float(box->sizeX) / 2, box->position[1] + float(box->sizeY) / 2, &bx0, &by0);
      driver.GUIPoint(box->position[0] + float(box->sizeX) / 2, box->position[1] - float(box->sizeY) / 2, &bx1, &by1);
    }
    int changed = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        if (x >= bx0 && x <= bx1 && y >= by0 && y <= by1) continue;
        const size_t at = (size_t(driver.height - 1 - y) * size_t(driver.width) + size_t(x)) * 4;
        for (int c = 0; c < 3; ++c)
          if (std::abs(int(driver.backBuffer[at + c]) - int(before[at + c])) > tolerance) {
            ++changed;
            break;
          }
      }
    return changed;
  }
  // Where every crate is, for a failure's message.
  static std::string Crates() {
    std::string where = "crates at";
    for (LinkedList<Entity_Client>* l = g_GameClient->entityList.first; l; l = l->next) {
      const Entity_Client* e = l->owner;
      if (e->templateName && std::string(e->templateName) == "Crate")
        where += " (" + std::to_string(e->GetPosition().x) + ", " + std::to_string(e->GetPosition().z) + ")";
    }
    return where;
  }
  guitest::GameDriver driver;
};
}  // namespace

TEST_F(EditorPlayer, APlacedCrateLandsUnderTheCursorAndSaveKeepsTheInstallsMapAsShipped) {
  const std::string install = bm2test::ReadFile(bm2test::SourceDir() + "/" + kMap);
  ASSERT_FALSE(install.empty());
  // The test reads files, entities and the log, never the picture: no frame is read back.
  driver.readBack = false;
  ASSERT_TRUE(driver.EnterMap(kMap)) << driver.Log();
  OpenEditor();
  if (HasFatalFailure()) return;

  // The crate from the palette, then a click on the floor of the west room.
  // The pointer comes over the map in one move: the panel still had the mouse
  // in the frame before, so the preview could not follow it yet.
  const sEditorWidget* entry = Editor_FindWidget("Crate");
  ASSERT_NE(entry, nullptr) << "no crate in the palette";
  driver.ClickAt(int((entry->x0 + entry->x1) * 0.5f), driver.height - 1 - int((entry->y0 + entry->y1) * 0.5f));
  driver.Frames(2);
  ASSERT_TRUE(g_Editor->selection.entity && g_Editor->selection.preview);
  const int before = CratesNear(-6.0f, -3.0f);
  int x = 0, y = 0;
  GroundPixel(-6.0f, -3.0f, &x, &y);
  driver.MoveTo(x, y);
  driver.Frame();
  driver.ClickAt(x, y);
  // The placed copy, and the preview that follows the cursor, are both there.
  EXPECT_EQ(CratesNear(-6.0f, -3.0f), before + 2)
      << Crates() << "; clicked " << x << "," << y << " viewport " << g_Editor->viewport[0] << " "
      << g_Editor->viewport[1] << " " << g_Editor->viewport[2] << " " << g_Editor->viewport[3] << " gui "
      << g_GameInput->guiTookInput << " imgui " << g_GameInput->imguiWants << " cursor " << g_Editor->cursor.x << ","
      << g_Editor->cursor.y;
  // Deselected (the preview goes), then saved.
  driver.Button(SDL_BUTTON_RIGHT, true);
  driver.Frame();
  driver.Button(SDL_BUTTON_RIGHT, false);
  driver.Frame();
  ASSERT_EQ(CratesNear(-6.0f, -3.0f), before + 1);

  // The editor's boxes leave its map drawn under them: round a box the view
  // shows what it showed without it (the house, its men, the crates), but
  // for the few pixels of the men's idle steps (a blurred view changes tens
  // of thousands). The view's top rows hold the cursor's coordinates, which
  // follow the pointer.
  constexpr int kIdleSteps = 1000;
  driver.MoveTo(driver.width - 30, driver.height - 30);
  driver.readBack = true;
  driver.Frames(2);
  const std::vector<uint8_t> plain = driver.backBuffer;
  const int viewTop = driver.height - (g_Editor->viewport[1] + g_Editor->viewport[3]) + 60;
  const int viewLeft = g_Editor->viewport[0];
  // Leaving with the crate not saved asks first; No stays.
  Chord(SDL_SCANCODE_E);
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("#MessageBox_YesNo"));
  EXPECT_LT(ChangedOutside(plain, viewLeft, viewTop, driver.width, driver.height, "#MessageBox_YesNo_Frame", 24),
            kIdleSteps);
  ASSERT_TRUE(driver.Click("#MessageBox_YesNo_No"));
  driver.MoveTo(driver.width - 30, driver.height - 30);
  driver.Frames(2);
  ASSERT_NE(g_Editor, nullptr);
  ASSERT_FALSE(g_GameGUI->IsItemShown("#MessageBox_YesNo"));
  Chord(SDL_SCANCODE_S);
  driver.Frames(2);
  ASSERT_TRUE(g_Editor->mapSaved) << driver.Log();
  EXPECT_LT(ChangedOutside(plain, viewLeft, viewTop, driver.width, driver.height, "#MessageBox_OK_Frame", 24),
            kIdleSteps);
  driver.readBack = false;

  // The install's map is as shipped; the save went to the user folder's data.
  EXPECT_EQ(bm2test::ReadFile(bm2test::SourceDir() + "/" + kMap), install);
  const std::string copy = std::string(g_UserFolder) + "/" + kMap;
  const std::string saved = bm2test::ReadFile(copy);
  EXPECT_NE(saved.find("template=\"Crate\""), std::string::npos);
  // The box names where it went (its long path broken over lines), every
  // line inside the box between its caption and its button.
  ASSERT_TRUE(g_GameGUI->IsItemShown("#MessageBox_OK"));
  auto* line = dynamic_cast<GUI::StaticText*>(driver.Find("#MessageBox_OK")->FindChild("#TextLine"));
  ASSERT_NE(line, nullptr);
  std::string said = line->GetText();
  said.erase(std::remove(said.begin(), said.end(), '\n'), said.end());
  EXPECT_NE(said.find(copy), std::string::npos) << line->GetText();
  driver.readBack = true;
  driver.Frame();
  {
    const GUI::Item* frame = driver.Find("#MessageBox_OK_Frame");
    const auto* caption = dynamic_cast<const GUI::StaticText*>(frame->FindChild("#Caption"));
    const GUI::Item* ok = driver.Find("#MessageBox_OK_Button");
    ASSERT_TRUE(caption && !caption->lines.IsEmpty() && ok);
    EXPECT_EQ(std::string(caption->GetText()), "Map saved to:");
    const float left = frame->position[0] - float(frame->sizeX) / 2,
                right = frame->position[0] + float(frame->sizeX) / 2;
    const float top = caption->lines[0].y, bottom = ok->position[1] + float(ok->sizeY) / 2;
    for (const GUI::StaticText* text : {caption, static_cast<const GUI::StaticText*>(line)}) {
      for (const GUI::sTextLine& l : text->lines) {
        EXPECT_GE(l.x, left) << l.text;
        EXPECT_LE(l.x + float(l.width), right) << l.text;
        if (text == caption) continue;
        EXPECT_LE(l.y + float(l.height), top) << l.text;
        EXPECT_GE(l.y, bottom) << l.text;
        // Drawn: the light of its letters on the box.
        int lit = 0;
        for (float gx = l.x; gx < l.x + float(l.width); gx += 1.0f) {
          float wx = 0, wy = 0;
          g_GUIManager->GUIToWindow(gx, l.y + float(l.height) * 0.5f, &wx, &wy);
          const uint32_t p = driver.Pixel(int(wx), driver.height - 1 - int(wy));
          lit += (p >> 16 & 0xFF) > 0xB0 && (p >> 8 & 0xFF) > 0xB0;
        }
        EXPECT_GT(lit, 10) << l.text;
      }
    }
  }
  driver.readBack = false;
  ASSERT_TRUE(driver.Click("#MessageBox_OK_Button"));
  // A save first copies the map file it replaces beside it, as the README
  // says: the shipped map's first save had no file of the player's to copy,
  // the next one keeps the first.
  const std::string backup = std::string(g_UserFolder) + "/data/maps/sample_housebackup.xml";
  struct stat st;
  EXPECT_NE(stat(backup.c_str(), &st), 0);
  Chord(SDL_SCANCODE_S);
  driver.Frames(2);
  ASSERT_TRUE(driver.Click("#MessageBox_OK_Button"));
  EXPECT_EQ(bm2test::ReadFile(backup), saved);
  // The box says where the map went and goes as a player answers it: Enter,
  // Escape, or a quick click whose press and release fall in one frame (it
  // took a press held for about 0.15 s).
  const auto quickClick = [&] {
    int x = 0, y = 0;
    ASSERT_TRUE(driver.ItemPoint("#MessageBox_OK_Button", 0.0f, 0.0f, &x, &y));
    driver.MoveTo(x, y);
    driver.Frame();
    driver.Button(SDL_BUTTON_LEFT, true);
    driver.Button(SDL_BUTTON_LEFT, false);
    driver.Frame();
  };
  const std::pair<const char*, std::function<void()>> answers[] = {
      {"Enter", [&] { Tap(SDL_SCANCODE_RETURN); }},
      {"Escape", [&] { Tap(SDL_SCANCODE_ESCAPE); }},
      {"a quick click", quickClick},
  };
  for (const auto& [how, answer] : answers) {
    SCOPED_TRACE(how);
    Chord(SDL_SCANCODE_S);
    driver.Frames(2);
    ASSERT_TRUE(g_GameGUI->IsItemShown("#MessageBox_OK"));
    answer();
    driver.Frames(2);
    EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_OK"));
    EXPECT_EQ(g_GUIManager->GetModalCount(), 0) << "the box still holds the input";
    EXPECT_NE(g_Editor, nullptr);
  }
  const std::string log = driver.Log();
  for (size_t at = log.find("[Error]"); at != std::string::npos; at = log.find("[Error]", at + 1))
    ADD_FAILURE() << log.substr(at, 200);

  // Out of the editor, the game plays the saved map: its crate is on the server.
  Chord(SDL_SCANCODE_E);
  for (int i = 0; i < 400 && !(!g_Editor && g_GameClient->GetState() == GAMECLIENT_STATE_IN_MAP &&
                               g_GameGUI->IsItemShown("Deploy_Screen"));
       ++i)
    driver.Frame();
  ASSERT_EQ(g_Editor, nullptr);
  int served = 0;
  for (LinkedList<Entity_Server>* l = g_GameServer->entityList.first; l; l = l->next) {
    const Entity_Server* e = l->owner;
    served += e->entityTemplate && std::string(e->entityTemplate->name.GetText()) == "Crate" &&
              std::hypot(e->GetPosition().x + 6.0f, e->GetPosition().z + 3.0f) < 0.5f;
  }
  EXPECT_EQ(served, 1);
}

// Zoomed in with the wheel and panned with the middle button, as the README
// tells it, a crate from the palette lands under each click and is drawn
// there: the click that comes straight from the palette places one, and the
// next click places a second one rather than moving the first.
TEST_F(EditorPlayer, ZoomedAndPannedEveryClickPlacesACrateDrawnUnderIt) {
  const std::string readme = bm2test::ReadFile(bm2test::SourceDir() + "/README.md");
  const size_t section = readme.find("**Editor.**");
  ASSERT_NE(section, std::string::npos);
  const std::string editor = readme.substr(section, readme.find("\n\n", section) - section);
  EXPECT_NE(editor.find("Drag with the middle button to move the view"), std::string::npos) << editor;
  EXPECT_NE(editor.find("wheel to zoom"), std::string::npos) << editor;
  EXPECT_NE(editor.find("\"Disclaimer\" box"), std::string::npos) << editor;
  EXPECT_NE(editor.find("`<map>backup.xml`"), std::string::npos) << editor;
  driver.readBack = false;
  ASSERT_TRUE(driver.EnterMap(kMap)) << driver.Log();
  OpenEditor();
  if (HasFatalFailure()) return;
  const float fitted = g_Editor->viewScale;
  driver.MoveTo(700, 400);
  driver.Frame();
  for (int i = 0; i < 3; ++i) {
    driver.Wheel(2);
    driver.Frame();
  }
  driver.Button(SDL_BUTTON_MIDDLE, true);
  driver.Frame();
  for (int i = 1; i <= 5; ++i) {
    driver.MoveTo(700 - 20 * i, 400 + 10 * i);
    driver.Frame();
  }
  driver.Button(SDL_BUTTON_MIDDLE, false);
  driver.Frame();
  ASSERT_GT(g_Editor->viewScale, fitted * 1.5f);
  ASSERT_TRUE(g_Editor->viewOffset.x != 0.0f && g_Editor->viewOffset.y != 0.0f);
  // The ground at the two points before anything stands there.
  const int at[2][2] = {{600, 450}, {760, 350}};
  driver.readBack = true;
  driver.Frame();
  const uint32_t ground[2] = {Patch(at[0][0], at[0][1]), Patch(at[1][0], at[1][1])};

  // The crate's property panel takes the list's place: its first frame is
  // the panel as it stays, nothing of the list showing through it.
  const sEditorWidget* crate = Editor_FindWidget("Crate");
  ASSERT_NE(crate, nullptr) << "no crate in the palette";
  driver.MoveTo(int((crate->x0 + crate->x1) * 0.5f), driver.height - 1 - int((crate->y0 + crate->y1) * 0.5f));
  driver.Button(SDL_BUTTON_LEFT, true);
  driver.Frame();
  // Chosen as the button went down, the frame of its release is the panel's first.
  const bool chosen = g_Editor->selection.entity != nullptr;
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Frame();
  if (!chosen) driver.Frame();
  const std::vector<uint8_t> first = driver.backBuffer;
  driver.Frames(2);
  ASSERT_TRUE(g_Editor->selection.entity && g_Editor->selection.preview);
  const int panelTop = int(g_Editor->menuBarHeight + g_Editor->toolbarHeight);
  EXPECT_EQ(ChangedOutside(first, 0, panelTop, int(g_Editor->sidePanelWidth), driver.height, "", 3), 0);
  driver.readBack = false;
  Entity_Client* preview = g_Editor->selection.entity;
  // Straight from the palette to the first point, then to the second.
  driver.ClickAt(at[0][0], at[0][1]);
  driver.ClickAt(at[1][0], at[1][1]);
  // The preview follows the pointer out of the way.
  driver.MoveTo(990, 700);
  driver.Frames(2);
  driver.readBack = true;
  driver.Frame();
  ASSERT_EQ(g_Editor->selection.entity, preview);
  std::vector<const Entity_Client*> placed;
  for (LinkedList<Entity_Client>* l = g_GameClient->entityList.first; l; l = l->next)
    if (l->owner != preview && l->owner->templateName && std::string(l->owner->templateName) == "Crate")
      placed.push_back(l->owner);
  ASSERT_EQ(placed.size(), 2u) << Crates();
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    float best = 1e9f, bx = 0, by = 0;
    for (const Entity_Client* e : placed) {
      float x = 0, y = 0;
      DrawnAt(e->GetPosition(), &x, &y);
      const float d = std::hypot(x - float(at[k][0]), y - float(at[k][1]));
      if (d < best) best = d, bx = x, by = y;
    }
    EXPECT_LE(best, 2.0f) << "drawn at " << bx << "," << by << "; " << Crates();
    // And the picture shows it there.
    const uint32_t now = Patch(at[k][0], at[k][1]);
    EXPECT_FALSE(guitest::Near(now, ground[k], 24)) << std::hex << now << " was " << ground[k];
  }

  // On a slow machine a click is shorter than a frame: the crate's entry is
  // clicked in one frame, the pointer arriving with the click, and the map in
  // the next. The click on the panel is the panel's, even with the first
  // crate under it (the view dragged there), and the first click on the map
  // places a crate.
  driver.Button(SDL_BUTTON_RIGHT, true);
  driver.Frame();
  driver.Button(SDL_BUTTON_RIGHT, false);
  driver.Frames(2);
  ASSERT_EQ(g_Editor->selection.entity, nullptr);
  const sEditorWidget* entry = Editor_FindWidget("Crate");
  ASSERT_NE(entry, nullptr);
  const int ex = int((entry->x0 + entry->x1) * 0.5f), ey = driver.height - 1 - int((entry->y0 + entry->y1) * 0.5f);
  driver.MoveTo(at[0][0], at[0][1]);
  driver.Button(SDL_BUTTON_MIDDLE, true);
  driver.Frame();
  for (int i = 1; i <= 5; ++i) {
    driver.MoveTo(at[0][0] + (ex - at[0][0]) * i / 5, at[0][1] + (ey - at[0][1]) * i / 5);
    driver.Frame();
  }
  driver.Button(SDL_BUTTON_MIDDLE, false);
  driver.Frame();
  // The other crate, still in the view: the next one goes beside it.
  float second[2] = {0, 0};
  for (const Entity_Client* e : placed) {
    float x = 0, y = 0;
    DrawnAt(e->GetPosition(), &x, &y);
    if (x > second[0]) second[0] = x, second[1] = y;
  }
  driver.MoveTo(at[1][0], at[1][1]);
  driver.Frame();
  driver.MoveTo(ex, ey);
  driver.Button(SDL_BUTTON_LEFT, true);
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Frame();
  const int third[2] = {int(second[0]) + 40, int(second[1]) + 40};
  ASSERT_GT(third[0], g_Editor->viewport[0]);
  driver.MoveTo(third[0], third[1]);
  driver.Button(SDL_BUTTON_LEFT, true);
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Frames(3);
  // Within the grid's snap of the ground under the click.
  const Vector2 clicked = g_Editor->ScreenToGround(float(third[0]), float(driver.height - 1 - third[1]));
  int near = 0;
  for (LinkedList<Entity_Client>* l = g_GameClient->entityList.first; l; l = l->next) {
    const Entity_Client* e = l->owner;
    if (e == g_Editor->selection.entity || !e->templateName || std::string(e->templateName) != "Crate") continue;
    near += std::hypot(e->GetPosition().x - clicked.x, e->GetPosition().z - clicked.y) < 0.1f;
  }
  EXPECT_EQ(near, 1) << Crates();
}
// Saved in the editor, Sample House goes to the user folder's data; started
// again, the game's mission card for it still shows the map, not a black
// picture.
TEST_F(EditorPlayer, ASavedShippedMapKeepsItsMissionCardPicture) {
  driver.readBack = false;
  ASSERT_TRUE(driver.EnterMap(kMap)) << driver.Log();
  OpenEditor();
  if (HasFatalFailure()) return;
  Chord(SDL_SCANCODE_S);
  driver.Frames(2);
  ASSERT_TRUE(g_Editor->mapSaved) << driver.Log();
  ASSERT_TRUE(driver.Click("#MessageBox_OK_Button"));
  const std::string copy = std::string(g_UserFolder) + "/" + kMap;
  ASSERT_FALSE(bm2test::ReadFile(copy).empty());

  // The game again, from the start, and its missions.
  driver.Stop();
  driver.readBack = true;
  ASSERT_TRUE(driver.Start(640, 480)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  driver.MoveTo(2, 2);
  driver.Frames(3);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  GUI::Item* card = driver.Find(kMap);
  ASSERT_NE(card, nullptr);
  const GUI::Item* thumb = card->FindChild("#MapThumbnail");
  ASSERT_NE(thumb, nullptr);
  // The card against the picture the game ships for it, point by point.
  int w = 0, h = 0, n = 0;
  const std::string png = bm2test::SourceDir() + "/data/maps/sample_house_thumb.png";
  uint8_t* rgb = stbi_load(png.c_str(), &w, &h, &n, 3);
  ASSERT_NE(rgb, nullptr) << png;
  int points = 0, alike = 0;
  for (int j = 1; j < 12; ++j)
    for (int i = 1; i < 16; ++i) {
      const float u = float(i) / 16.0f, v = float(j) / 12.0f;
      float wx = 0, wy = 0;
      g_GUIManager->GUIToWindow(thumb->position[0] + (u - 0.5f) * float(thumb->sizeX),
                                thumb->position[1] + (0.5f - v) * float(thumb->sizeY), &wx, &wy);
      const uint32_t shown = driver.Pixel(int(wx), driver.height - 1 - int(wy));
      const uint8_t* p = &rgb[(size_t(v * float(h)) * size_t(w) + size_t(u * float(w))) * 3];
      const uint32_t shipped = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      ++points;
      alike += guitest::Near(shown, shipped, 40);
    }
  stbi_image_free(rgb);
  EXPECT_GE(alike * 10, points * 8) << alike << " of " << points << " points of the card show its picture";
}

// The README: every opening of the editor starts with the "Disclaimer" box,
// and OK, Enter or Escape closes it. The box drawn after Ctrl+E on the
// mission's deploy screen, in the running mission and in the main menu goes
// at the first key (the tests before only pressed Enter and went on); also
// when Ctrl+E is typed fast (E, and Ctrl let go, within one frame, as on a
// busy machine) and when the key goes down and up within one frame.
TEST_F(EditorPlayer, TheDisclaimerGoesAtTheFirstEnterOrEscapeOnEveryOpening) {
  driver.readBack = false;
  ASSERT_TRUE(driver.EnterMap(kMap)) << driver.Log();
  GameClient* client = g_GameClient;
  const uint32_t own = 1u << client->connection.ownPlayerIndex;
  const auto disclaimerShown = [] { return Editor_FindWidget("###POPUP_Disclaimer") != nullptr; };
  // Ctrl+E, frames until the editor is up on the map and its box drawn; then
  // one press of the key, and the box is gone the frame after it.
  // Ctrl held a frame, then in one frame E goes down, and E and Ctrl up in
  // either order.
  const auto fastChord = [&](bool ctrlFirst) {
    driver.Key(SDL_SCANCODE_LCTRL, true);
    driver.Frame();
    driver.Key(SDL_SCANCODE_E, true);
    if (ctrlFirst) driver.Key(SDL_SCANCODE_LCTRL, false);
    driver.Key(SDL_SCANCODE_E, false);
    if (!ctrlFirst) driver.Key(SDL_SCANCODE_LCTRL, false);
    driver.Frame();
  };
  enum eTyped { SLOW, FAST_E_UP_FIRST, FAST_CTRL_UP_FIRST };
  const auto openAndAnswer = [&](const char* where, SDL_Scancode key, eTyped typed) {
    SCOPED_TRACE(where);
    if (typed == SLOW)
      Chord(SDL_SCANCODE_E);
    else
      fastChord(typed == FAST_CTRL_UP_FIRST);
    for (int i = 0; i < 300 && !(g_Editor && client->GetState() == GAMECLIENT_STATE_IN_MAP && disclaimerShown());
         ++i)
      driver.Frame();
    ASSERT_NE(g_Editor, nullptr) << driver.Log();
    driver.Frames(3);
    ASSERT_TRUE(disclaimerShown());
    driver.Key(key, true);
    if (typed == SLOW) driver.Frame();
    driver.Key(key, false);
    driver.Frame();
    if (typed != SLOW) driver.Frame();
    EXPECT_FALSE(disclaimerShown()) << "the box stayed after the first key";
    driver.Frames(3);
    EXPECT_FALSE(disclaimerShown());
    EXPECT_NE(g_Editor, nullptr);
  };
  // Ctrl+E again plays the map from its deploy screen.
  const auto backToTheMap = [&] {
    Chord(SDL_SCANCODE_E);
    for (int i = 0; i < 300 && !(!g_Editor && client->GetState() == GAMECLIENT_STATE_IN_MAP &&
                                 client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("Deploy_Screen"));
         ++i)
      driver.Frame();
    ASSERT_EQ(g_Editor, nullptr);
    ASSERT_TRUE(g_GameGUI->IsItemShown("Deploy_Screen"));
  };

  for (int i = 0; i < 200 && !(client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("Deploy_Screen")); ++i)
    driver.Frame();
  openAndAnswer("on the deploy screen", SDL_SCANCODE_RETURN, SLOW);
  if (HasFatalFailure()) return;
  backToTheMap();
  if (HasFatalFailure()) return;

  // Deployed, a moment of play, then paused: the running mission.
  ASSERT_TRUE(driver.Click("HUD_Deploy_Confirm"));
  for (int i = 0; i < 100 && client->IsPlayerDeploying(own); ++i) driver.Frame();
  ASSERT_FALSE(client->IsPlayerDeploying(own));
  Tap(SDL_SCANCODE_SPACE);
  driver.Frames(10);
  Tap(SDL_SCANCODE_SPACE);
  openAndAnswer("in the running mission", SDL_SCANCODE_ESCAPE, FAST_E_UP_FIRST);
  if (HasFatalFailure()) return;
  backToTheMap();
  if (HasFatalFailure()) return;

  // The main menu: Esc, Quit to main menu, then Ctrl+E there.
  Tap(SDL_SCANCODE_ESCAPE);
  ASSERT_TRUE(driver.Click("Menu_Ingame_QuitToMenu"));
  for (int i = 0; i < 100 && client->GetState() != GAMECLIENT_STATE_MENUS; ++i) driver.Frame();
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
  openAndAnswer("in the main menu", SDL_SCANCODE_RETURN, FAST_CTRL_UP_FIRST);
}
