// The screens as a player reads them: every text inside the box it labels,
// every equipment picture the item's own, and no menu left over a screen it
// does not belong to or a screen that cannot be left. The game runs in this
// process under Xvfb, driven through SDL events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "client/editor/editor.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/texturemanager.h"
#include "client/roster.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/map/map.h"
#include "core/globals.h"
#include "core/os.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {
class ScreensPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    OS_SetErrorBoxHook([](const char*, const char*, void*) { return int(OS_ERRORBOX_IGNORE); }, nullptr);
    driver.antialiasing = 0;
    // The layout is read in GUI units: the 4:3 layout of the game's smallest
    // window in a quarter of its pixels, cheaply shaded.
    driver.lowCostShading = true;
    ASSERT_TRUE(driver.Start(512, 384)) << driver.Log();
  }
  void TearDown() override {
    driver.Stop();
    OS_SetErrorBoxHook(nullptr, nullptr);
  }
  void ClickItem(const GUI::Item* item) {
    float wx = 0, wy = 0;
    g_GUIManager->GUIToWindow(item->position[0], item->position[1], &wx, &wy);
    driver.ClickAt(int(wx), driver.height - 1 - int(wy));
    driver.Frames(2);
  }
  void Press(SDL_Scancode key) {
    driver.Key(key, true);
    driver.Frame();
    driver.Key(key, false);
    driver.Frames(3);
  }
  void CtrlE() {
    driver.Key(SDL_SCANCODE_LCTRL, true);
    driver.Frame();
    driver.Key(SDL_SCANCODE_E, true);
    driver.Frame();
    driver.Key(SDL_SCANCODE_E, false);
    driver.Key(SDL_SCANCODE_LCTRL, false);
  }
  bool ToDeployScreen(const char* mapPath = "data/maps/sample_house.xml") {
    if (!driver.EnterMap(mapPath)) return false;
    GameClient* client = g_GameClient;
    const uint32_t own = 1u << client->connection.ownPlayerIndex;
    for (int i = 0; i < 200 && !(client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("Deploy_Screen")); ++i)
      driver.Frame();
    return g_GameGUI->IsItemShown("Deploy_Screen");
  }
  // The window pixels of the panel's inside above and below the list, across the list's width.
  std::vector<uint32_t> AroundList(const GUI::Item* list, const GUI::Item* panel) const {
    constexpr float kEdge = 5.0f;  // clear of the list's own edge, as pixels round it
    const float frame = panel->sizeY / 32;
    const float l = list->position[0] - list->sizeX / 2 + kEdge,
                r = list->position[0] + list->sizeX / 2 - kEdge;
    const float bands[2][2] = {
        {list->position[1] + list->sizeY / 2 + kEdge, panel->position[1] + panel->sizeY / 2 - frame},
        {panel->position[1] - panel->sizeY / 2 + frame, list->position[1] - list->sizeY / 2 - kEdge}};
    std::vector<uint32_t> out;
    for (const auto& band : bands)
      for (float gy = band[0]; gy < band[1]; gy += 1.0f)
        for (float gx = l; gx < r; gx += 1.0f) {
          int x = 0, y = 0;
          driver.GUIPoint(gx, gy, &x, &y);
          out.push_back(driver.Pixel(x, y));
        }
    return out;
  }
  // The shown menus of the main menu's column and its side panels.
  std::string ShownMenus() const {
    std::string shown;
    for (const char* menu : {"Menu_Main", "Menu_MissionSelect", "Menu_Options", "howtoplay", "Menu_Coop_Host"})
      if (g_GameGUI->IsItemShown(menu)) shown += std::string(shown.empty() ? "" : " ") + menu;
    return shown;
  }

  guitest::GameDriver driver;
};

// Every shown text line under `item` lies within the horizontal span
// [left, right] of GUI units; the failures name the text.
void ExpectTextsWithin(const GUI::Item* item, float left, float right, const std::string& where) {
  for (const GUI::Item* c = item->FirstChild(); c; c = c->NextSibling()) {
    if (c->hidden) continue;
    if (c->GetType() == GUI::TYPE_STATIC_TEXT) {
      const auto* text = static_cast<const GUI::StaticText*>(c);
      for (const GUI::sTextLine& line : text->lines)
        EXPECT_TRUE(line.x >= left && line.x + float(line.width) <= right)
            << where << ": \"" << text->GetText() << "\" spans " << line.x << " to " << line.x + float(line.width)
            << ", its box " << left << " to " << right;
    }
    ExpectTextsWithin(c, left, right, where);
  }
}

// Inside a box drawn with the panel image, whose gold frame takes 2 of its 64 texels a side.
void ExpectTextsInside(const GUI::Item* box, const std::string& where) {
  const float half = box->sizeX / 2 - box->sizeX / 32;
  ExpectTextsWithin(box, box->position[0] - half, box->position[0] + half, where);
}

// Every line of the named texts lies inside the panel's frame, both ways.
void ExpectTitlesInsideFrame(const GUI::Item* panel, const GUI::Item* root, std::initializer_list<const char*> names) {
  const float fx = panel->sizeX / 32, fy = panel->sizeY / 32;
  const float left = panel->position[0] - panel->sizeX / 2 + fx, right = panel->position[0] + panel->sizeX / 2 - fx;
  const float bottom = panel->position[1] - panel->sizeY / 2 + fy, top = panel->position[1] + panel->sizeY / 2 - fy;
  for (const char* name : names) {
    const GUI::Item* item = root->FindChild(name);
    ASSERT_TRUE(item && item->GetType() == GUI::TYPE_STATIC_TEXT) << name;
    for (const GUI::sTextLine& line : static_cast<const GUI::StaticText*>(item)->lines)
      EXPECT_TRUE(line.x >= left && line.x + float(line.width) <= right && line.y >= bottom &&
                  line.y + float(line.height) <= top)
          << name << " at " << line.x << "," << line.y << " size " << line.width << "x" << line.height
          << ", the frame's inside " << left << "," << bottom << " to " << right << "," << top;
  }
}

// A shown equipment picture is the item's own.
void ExpectOwnPicture(const GUI::Item* entry, const Equipment_Template* tmpl, const std::string& where) {
  const GUI::Item* item = entry->FindChild("#image");
  ASSERT_TRUE(item && item->GetType() == GUI::TYPE_STATIC_IMAGE) << where;
  const auto* image = static_cast<const GUI::StaticImage*>(item);
  if (image->hidden || !tmpl) {
    EXPECT_TRUE(image->hidden) << where << ": an empty slot shows a picture";
    return;
  }
  ASSERT_NE(image->sprite, nullptr) << where;
  const char* shown = g_TextureManager.GetTexture(image->sprite->texture).name;
  EXPECT_STREQ(shown ? shown : "", tmpl->img ? tmpl->img : "") << where << " (" << tmpl->GetName() << ")";
}
}  // namespace

TEST_F(ScreensPlayer, CustomizationSlotsAndListsKeepTheirTextsAndShowTheirOwnPictures) {
  ASSERT_TRUE(ToDeployScreen()) << driver.Log();
  ASSERT_TRUE(driver.Click("HUD_Deploy_Customize"));
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Customization_Screen"));
  GUI::Item* screen = g_GameGUI->customizationScreen;
  GUI::Item* deploy = driver.Find("Deploy_Screen");
  ExpectTitlesInsideFrame(deploy->FindChild("#roster_panel"), deploy,
                          {"#unit_name", "#squad_name", "#squad_level", "#squad_progress"});
  ExpectTitlesInsideFrame(screen->FindChild("#customize_panel"), screen, {"#name", "#total_stars"});
  // The layout is read, not the picture.
  driver.readBack = false;
  // One trooper of each class, so every class's lists show.
  std::string classes;
  for (GameGUI::sDeploySlot* s : g_GameGUI->deploySlots) {
    if (s->isMapSlot || !s->trooper) continue;
    const std::string cls = s->trooper->className.name;
    if (classes.find("|" + cls + "|") != std::string::npos) continue;
    classes += "|" + cls + "|";
    ClickItem(s->item->FindChild("#deploy_slot_button"));
    ASSERT_EQ(g_GameGUI->customizedTrooper, s->trooper) << cls;
    for (int32_t slot = 1; slot <= 12; ++slot) {
      const std::string where = cls + " " + InventorySlot_ToString(slot);
      GUI::Item* box = screen->FindChild(InventorySlot_ToString(slot));
      ASSERT_NE(box, nullptr) << where;
      ASSERT_GT(box->sizeX, 0.0f) << where;
      ExpectTextsInside(box, where);
      ExpectOwnPicture(box, GameGUI::GetListItemEquipment(box), where);

      // Its list (the next slot's click moves it there): every entry's name
      // inside the entry, with its own picture.
      ClickItem(box);
      GUI::Item* list = screen->FindChild("#equipment_list_parent");
      if (screen->FindChild("#equipment_list_panel")->hidden) continue;
      for (GUI::Item* entry = list->FirstChild(); entry; entry = entry->NextSibling()) {
        if (entry->hidden) continue;
        const Equipment_Template* tmpl = GameGUI::GetListItemEquipment(entry);
        const std::string item = where + " list " + (tmpl ? tmpl->GetName() : "(empty)");
        ExpectTextsInside(entry, item);
        ExpectOwnPicture(entry, tmpl, item);
      }
    }
  }
  EXPECT_EQ(classes, "|Assault||Support||Marksman||Grenadier|");
  // Every picture and text those screens named loaded.
  const std::string log = driver.Log();
  for (size_t at = log.find("[Error]"); at != std::string::npos; at = log.find("[Error]", at + 1))
    ADD_FAILURE() << log.substr(at, 160);
}

TEST_F(ScreensPlayer, TheEditorsShortcutFromTheMenusLeavesNoMenuOverTheEditorOrTheMapAfterIt) {
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  EXPECT_EQ(ShownMenus(), "Menu_Main Menu_Options");
  CtrlE();
  for (int i = 0; i < 300 && !(g_Editor && g_GameClient->GetState() == GAMECLIENT_STATE_IN_MAP); ++i)
    driver.Frame();
  ASSERT_NE(g_Editor, nullptr);
  ASSERT_EQ(g_GameClient->GetState(), GAMECLIENT_STATE_IN_MAP) << driver.Log();
  EXPECT_EQ(ShownMenus(), "");
  // No mission chosen yet: the list's first, Sample House.
  ASSERT_NE(g_GameClient->map, nullptr);
  EXPECT_STREQ(g_GameClient->map->GetFilePath(), "data/maps/sample_house.xml");

  // Out of the editor: the map is played from its deploy screen, still without menus.
  CtrlE();
  driver.Frames(2);
  GameClient* client = g_GameClient;
  for (int i = 0; i < 300 && !(!g_Editor && client->GetState() == GAMECLIENT_STATE_IN_MAP &&
                               g_GameGUI->IsItemShown("Deploy_Screen"));
       ++i)
    driver.Frame();
  ASSERT_EQ(g_Editor, nullptr);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Deploy_Screen")) << driver.Log();
  EXPECT_EQ(ShownMenus(), "");
}

// Ctrl+E as the README tells it: on a mission's deploy screen the editor
// opens on that mission's map; in the main menu on the mission chosen last.
TEST_F(ScreensPlayer, CtrlEOpensTheEditorOnTheDeployScreensMapAndInTheMainMenuOnTheMissionChosenLast) {
  constexpr const char* kCard = "data/maps/office_block.xml";  // not the list's first map
  GameClient* client = g_GameClient;
  // The editor is up on the map: its start and the map's load in the log
  // since `from`, its screen drawn, no menu or deploy screen over it.
  const auto editorOn = [&](size_t from, const char* map, const char* where) {
    for (int i = 0; i < 300 && !(g_Editor && client->GetState() == GAMECLIENT_STATE_IN_MAP); ++i)
      driver.Frame();
    driver.Frames(3);
    const std::string log = driver.Log().substr(from);
    ASSERT_NE(g_Editor, nullptr) << where << "\n" << log;
    const size_t start = log.find("Editor::Init() start");
    EXPECT_NE(start, std::string::npos) << where;
    EXPECT_NE(log.find(std::string("GameClient::LoadMap(") + map + ")", start), std::string::npos)
        << where << log;
    EXPECT_NE(Editor_FindWidget("###POPUP_Disclaimer"), nullptr) << where;
    EXPECT_EQ(ShownMenus(), "") << where;
    EXPECT_FALSE(g_GameGUI->IsItemShown("Deploy_Screen")) << where;
  };

  // The mission chosen from the mission select, its deploy screen up.
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  ASSERT_TRUE(driver.Click(kCard, 70.0f, -100.0f));
  const uint32_t own = 1u << client->connection.ownPlayerIndex;
  for (int i = 0; i < 400 && !(client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("Deploy_Screen"));
       ++i)
    driver.Frame();
  ASSERT_TRUE(g_GameGUI->IsItemShown("Deploy_Screen")) << driver.Log();
  size_t from = driver.Log().size();
  CtrlE();
  // The editor's opening is one long frame (its panels, the map loaded
  // again): all along the window shows the frame before it, which must be
  // the loading box, not the deploy screen the key was pressed on.
  {
    const auto* loading = dynamic_cast<const GUI::StaticText*>(driver.Find("Menu_Loading_Text"));
    ASSERT_NE(loading, nullptr);
    bool box = false, deploy = true;
    int lit = 0;
    for (int i = 0; i < 10 && !g_Editor; ++i) {
      box = g_GameGUI->IsItemShown("Menu_Loading");
      deploy = g_GameGUI->IsItemShown("Deploy_Screen");
      lit = driver.TextPixels(loading, 0xE8C878, 48);
      driver.Frame();
    }
    ASSERT_NE(g_Editor, nullptr);
    EXPECT_TRUE(box);
    EXPECT_FALSE(deploy);
    EXPECT_GT(lit, 20) << "the loading box's text drawn";
  }
  editorOn(from, kCard, "from the deploy screen");

  // Ctrl+E again plays it, from its deploy screen; Esc, Quit to main menu.
  CtrlE();
  for (int i = 0; i < 300 && !(!g_Editor && client->GetState() == GAMECLIENT_STATE_IN_MAP &&
                               g_GameGUI->IsItemShown("Deploy_Screen"));
       ++i)
    driver.Frame();
  ASSERT_EQ(g_Editor, nullptr);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Deploy_Screen"));
  Press(SDL_SCANCODE_ESCAPE);
  ASSERT_TRUE(driver.Click("Menu_Ingame_QuitToMenu"));
  for (int i = 0; i < 100 && client->GetState() != GAMECLIENT_STATE_MENUS; ++i) driver.Frame();
  driver.Frames(2);
  ASSERT_EQ(ShownMenus(), "Menu_Main");

  // In the main menu: the mission chosen last.
  from = driver.Log().size();
  CtrlE();
  editorOn(from, kCard, "from the main menu");
}

TEST_F(ScreensPlayer, TheMissionPageArrowsShowOnlyWhereThereIsAPageToTurnTo) {
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  // The shipped pack's missions, more than six, have three pages: on the
  // first only "More missions" shows, on the middle one both arrows, on the
  // last only "Previous missions".
  ASSERT_EQ(g_GameClient->bundleList.Count(), 1);
  GameClient* client = g_GameClient;
  sMapBundle& pack = client->bundleList[0];
  const int32_t end = pack.end;
  ASSERT_GT(end - pack.first, 6);
  ASSERT_LE(end - pack.first, 9);
  const auto arrows = [] {
    return std::string(g_GameGUI->IsItemShown("MissionSelect_PageUp") ? "up" : "-") + " " +
           (g_GameGUI->IsItemShown("MissionSelect_PageDown") ? "down" : "-");
  };
  EXPECT_EQ(arrows(), "- down");
  ASSERT_TRUE(driver.Click("MissionSelect_PageDown"));
  EXPECT_EQ(arrows(), "up down");
  // While the page turns, the cards of both pages stay inside the list: above
  // and below it (the title, the pack's header, the arrows) every frame shows
  // what shows there once the page has turned.
  const GUI::Item* list = driver.Find("#MissionSelect_ItemList");
  const GUI::Item* panel = driver.Find("MissionSelect_Panel");
  ASSERT_TRUE(list && panel);
  std::vector<std::vector<uint32_t>> turning;
  for (int i = 0; i < 40; ++i) {
    driver.Frame();
    turning.push_back(AroundList(list, panel));
  }
  const std::vector<uint32_t> turned = AroundList(list, panel);
  ASSERT_GT(turned.size(), 1000u);
  int frame = 0;
  for (const std::vector<uint32_t>& shown : turning) {
    int off = 0;
    for (size_t k = 0; k < shown.size(); ++k) off += !guitest::Near(shown[k], turned[k], 16);
    EXPECT_EQ(off, 0) << "frame " << frame << " of the turn: cards drawn outside the list";
    ++frame;
  }
  ASSERT_TRUE(driver.Click("MissionSelect_PageDown"));
  // Hidden at once, while the page still turns: a second click has nothing to hit.
  EXPECT_EQ(arrows(), "up -");
  // A card of the page leaving by the top, pressed where it stands above the
  // list: the list cuts it away there, and a press there chooses nothing.
  driver.Frames(2);
  const GUI::Item* up = driver.Find("MissionSelect_PageUp");
  ASSERT_NE(up, nullptr);
  const float above = list->position[1] + list->sizeY / 2 + 15.0f;
  const GUI::Item* cut = nullptr;
  for (int32_t m = pack.first; m < end && !cut; ++m) {
    const GUI::Item* card = driver.Find(client->mapList[m]->GetFilePath());
    if (!card || card->hidden || card->parent->hidden) continue;
    const bool under = std::fabs(above - card->position[1]) < card->sizeY / 2 - 40.0f;
    const bool clearOfArrow = std::fabs(card->position[0] - up->position[0]) > up->sizeX / 2 + 10.0f;
    if (under && clearOfArrow) cut = card;
  }
  ASSERT_NE(cut, nullptr) << "no card standing above the list";
  int x = 0, y = 0;
  driver.GUIPoint(cut->position[0], above, &x, &y);
  const size_t pressedAt = driver.Log().size();
  driver.ClickAt(x, y);
  driver.Frames(36);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  EXPECT_EQ(driver.Log().find("LoadMap", pressedAt), std::string::npos);
  EXPECT_EQ(arrows(), "up -");
  // The pack's last card is on it.
  const GUI::Item* last = driver.Find(client->mapList[end - 1]->GetFilePath());
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(last->hidden || last->parent->hidden);
  ASSERT_TRUE(driver.Click("MissionSelect_PageUp"));
  driver.Frames(40);
  EXPECT_EQ(arrows(), "up down");
  // A pack of one mission fills one page.
  pack.end = pack.first + 1;
  g_GameGUI->OpenBundlePage(0);
  driver.Frame();
  EXPECT_FALSE(g_GameGUI->IsItemShown("MissionSelect_PageUp"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("MissionSelect_PageDown"));
  pack.end = end;
  g_GameGUI->OpenBundlePage(0);
}

TEST_F(ScreensPlayer, ACoopMissionChosenKeepsTheMainMenuBesideTheCoopScreen) {
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Coop"));
  ASSERT_TRUE(driver.Click("CoopHost_ChooseMap"));
  EXPECT_EQ(ShownMenus(), "Menu_Main Menu_MissionSelect Menu_Coop_Host");
  ASSERT_TRUE(driver.Click("data/maps/sample_house.xml", 70.0f, -100.0f));
  driver.Frames(3);
  EXPECT_EQ(g_GameClient->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_EQ(ShownMenus(), "Menu_Main Menu_Coop_Host");
  // Closed, the player is back at the main menu.
  ASSERT_TRUE(driver.Click("CoopHost_Close"));
  EXPECT_EQ(ShownMenus(), "Menu_Main");
}

TEST_F(ScreensPlayer, EscClosesTheInGameOptionsThenTheMenu) {
  ASSERT_TRUE(ToDeployScreen()) << driver.Log();
  Press(SDL_SCANCODE_ESCAPE);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Ingame"));
  ASSERT_TRUE(driver.Click("Menu_Ingame_Options"));
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Options"));
  Press(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Options"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Ingame"));
  Press(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Ingame"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Options"));
}

TEST_F(ScreensPlayer, TheEndScreenTakesAwayTheInGameMenuAndOptionsLeftOpen) {
  ASSERT_TRUE(ToDeployScreen()) << driver.Log();
  Press(SDL_SCANCODE_ESCAPE);
  ASSERT_TRUE(driver.Click("Menu_Ingame_Options"));
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Options"));
  driver.FinishMission("data/maps/sample_house.xml", 0, 30000, "@scenario_hostage_lose");
  driver.readBack = false;
  driver.frameUs = 100000;
  for (int i = 0; i < 100 && !g_GameGUI->IsItemShown("Menu_Endscreen"); ++i) driver.Frame();
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Endscreen"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Ingame"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Options"));
  driver.Frame();
  GUI::Item* screen = driver.Find("Menu_Endscreen");
  ExpectTitlesInsideFrame(screen->FindChild("Endscreen_Panel"), screen, {"Endscreen_Title_Lost", "#Reason"});
}

TEST_F(ScreensPlayer, TheEndScreenNamesWhoWasKilledByTheMissionsKind) {
  // The server gives one reason for a dead VIP of an abduction and of a VIP
  // mission; the end screen says who he was.
  struct sCase {
    const char* map;
    const char* shown;
  };
  const sCase cases[] = {{"data/maps/villa.xml", "The target was killed."},
                         {"data/maps/harbour_road.xml", "The VIP was killed."}};
  for (const sCase& c : cases) {
    ASSERT_TRUE(ToDeployScreen(c.map)) << c.map << driver.Log();
    driver.FinishMission(c.map, 0, 30000, "@scenario_target_killed");
    driver.frameUs = 100000;
    for (int i = 0; i < 100 && !g_GameGUI->IsItemShown("Menu_Endscreen"); ++i) driver.Frame();
    driver.frameUs = guitest::GameDriver::kFrameUs;
    ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Endscreen")) << c.map;
    driver.Frame();
    GUI::Item* screen = driver.Find("Menu_Endscreen");
    const auto* reason = static_cast<const GUI::StaticText*>(screen->FindChild("#Reason"));
    ASSERT_EQ(reason->GetType(), GUI::TYPE_STATIC_TEXT);
    EXPECT_STREQ(reason->GetText(), c.shown) << c.map;
    // Its words drawn in the text's colour, not only set.
    const uint32_t ink = (reason->color & 0xFF) << 16 | (reason->color & 0xFF00) | (reason->color >> 16 & 0xFF);
    EXPECT_GT(driver.TextPixels(reason, ink, 40), 10) << c.map;
    // Back to the menus for the next mission.
    ASSERT_TRUE(driver.Click("Endscreen_Menu"));
    for (int i = 0; i < 200 && g_GameClient->GetState() != GAMECLIENT_STATE_MENUS; ++i) driver.Frame();
  }
}

// The end screen's figures each stand beside their label on its line: every
// label ("Hostiles down or arrested" the longest) drawn whole inside the
// panel, clear of its figure and of the map's picture and name, and no two
// of the panel's texts, pictures and buttons touching.
TEST_F(ScreensPlayer, TheEndScreensLabelsStandClearOfTheirFiguresAndTheMap) {
  constexpr const char* kMap = "data/maps/villa.xml";
  ASSERT_TRUE(ToDeployScreen(kMap)) << driver.Log();
  driver.FinishMission(kMap, 2, 30000, "@scenario_clear_win");
  driver.frameUs = 100000;
  for (int i = 0; i < 100 && !g_GameGUI->IsItemShown("Menu_Endscreen"); ++i) driver.Frame();
  driver.frameUs = guitest::GameDriver::kFrameUs;
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Endscreen"));
  driver.Frame();
  const GUI::Item* panel = driver.Find("Endscreen_Panel");
  ASSERT_NE(panel, nullptr);
  const GUI::Item* picture = panel->FindChild("#MapThumbnail");
  const auto* name = dynamic_cast<const GUI::StaticText*>(panel->FindChild("#MapName"));
  ASSERT_TRUE(panel && picture && name && name->lines.Count() > 0);
  const float panelLeft = panel->position[0] - float(panel->sizeX) / 2,
              panelRight = panel->position[0] + float(panel->sizeX) / 2;
  const float mapRight = std::max(picture->position[0] + float(picture->sizeX) / 2,
                                  name->lines[0].x + float(name->lines[0].width));
  int labels = 0;
  for (const char* row : {"Elapsed", "BestTime", "Casualties", "CivCasualties", "Kills", "XP"}) {
    SCOPED_TRACE(row);
    const auto* label = dynamic_cast<const GUI::StaticText*>(driver.Find(("Endscreen_" + std::string(row) + "Label").c_str()));
    const auto* figure = dynamic_cast<const GUI::StaticText*>(panel->FindChild(("#" + std::string(row)).c_str()));
    ASSERT_TRUE(label && figure);
    ASSERT_EQ(label->lines.Count(), 1) << label->GetText();
    const GUI::sTextLine& line = label->lines[0];
    EXPECT_GT(line.x, mapRight) << label->GetText();
    EXPECT_GT(line.x, panelLeft) << label->GetText();
    EXPECT_LT(line.x + float(line.width), panelRight) << label->GetText();
    // A first result shows no best time beside its label.
    if (!figure->hidden) {
      ASSERT_GT(figure->lines.Count(), 0);
      EXPECT_LT(line.x + float(line.width) + 8.0f, figure->lines[0].x) << label->GetText();
    }
    ++labels;
  }
  EXPECT_EQ(labels, 6);
  EXPECT_EQ(guitest::TouchingPairs(guitest::DrawnRects(panel), 4.0f), "");
  EXPECT_STREQ(static_cast<const GUI::StaticText*>(driver.Find("Endscreen_KillsLabel"))->GetText(),
               "Hostiles down or arrested");
}

// The main menu's Options button read, then clicked: its tooltip goes and
// does not come back over the Options window while the pointer stays on the
// button (it stood over "Music volume"), nor once the pointer has slipped off
// the button's edge and back. Every widget of the window lies
// inside its frame, and every value a setting steps through clear of its
// two arrows ("Full-screen window" ran into its right arrow).
TEST_F(ScreensPlayer, OptionsOpenWithoutTheMenusTooltipEveryWidgetInsideTheFrameEveryValueClearOfItsArrows) {
  ASSERT_TRUE(driver.ToMenus());
  int bx = 0, by = 0;
  ASSERT_TRUE(driver.ItemPoint("Menu_Main_Options", 0.0f, 0.0f, &bx, &by));
  driver.MoveTo(bx, by);
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  ASSERT_EQ(g_GUIManager->GetTooltipItem(), driver.Find("Menu_Main_Options"));
  ASSERT_TRUE(driver.TooltipBoxDrawn());
  float tip[4];
  std::copy(g_GUIManager->shownTooltipBox, g_GUIManager->shownTooltipBox + 4, tip);
  driver.ClickAt(bx, by);
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Options"));
  const GUI::Item* panel = driver.Find("Menu_Options_Panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(g_GUIManager->GetTooltipItem(), nullptr);
  // Where the tooltip stood over the window, the window as it shows with the
  // pointer elsewhere.
  const float inside = panel->position[0] - panel->sizeX / 2 + panel->sizeX / 32;
  ASSERT_GT(tip[2], inside + 10.0f) << "the tooltip did not reach over the window";
  const auto underTip = [&] {
    std::vector<uint32_t> out;
    for (float gx = std::max(tip[0], inside); gx < tip[2]; gx += 1.0f)
      for (float gy = tip[1]; gy < tip[3]; gy += 1.0f) {
        int x = 0, y = 0;
        driver.GUIPoint(gx, gy, &x, &y);
        out.push_back(driver.Pixel(x, y));
      }
    return out;
  };
  const std::vector<uint32_t> stayed = underTip();
  // The pointer off the button's edge and straight back, then held there
  // past the tooltip time: still nothing over the window (the tooltip came
  // back over it).
  int ex = 0, ey = 0;
  const GUI::Item* button = driver.Find("Menu_Main_Options");
  driver.GUIPoint(button->position[0] + float(button->sizeX) / 2 + 3.0f, button->position[1], &ex, &ey);
  driver.MoveTo(ex, ey);
  driver.Frame();
  driver.MoveTo(bx, by);
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  const std::vector<uint32_t> back = underTip();
  EXPECT_FALSE(driver.TooltipBoxDrawn()) << "a tooltip box drawn with the pointer back on the button";
  driver.MoveTo(2, 2);
  driver.Frames(2);
  const std::vector<uint32_t> away = underTip();
  for (const auto& [when, shown] : {std::pair{"after the click", &stayed}, std::pair{"back on the button", &back}}) {
    int covered = 0;
    for (size_t k = 0; k < shown->size(); ++k) covered += !guitest::Near((*shown)[k], away[k], 12);
    EXPECT_EQ(covered, 0) << "the menu's tooltip stands over the Options window " << when;
  }

  const float frameX = panel->sizeX / 32, frameY = panel->sizeY / 32;
  const float left = panel->position[0] - panel->sizeX / 2 + frameX, right = panel->position[0] + panel->sizeX / 2 - frameX;
  const float bottom = panel->position[1] - panel->sizeY / 2 + frameY, top = panel->position[1] + panel->sizeY / 2 - frameY;
  int checked = 0;
  for (const GUI::Item* c = panel->FirstChild(); c; c = c->NextSibling()) {
    // Texts by their lines below: an aligned text's box is not where it draws.
    if (c->hidden || c->sizeX <= 0.0f || c->sizeY <= 0.0f || c->GetType() == GUI::TYPE_STATIC_TEXT) continue;
    ++checked;
    const char* name = c->name.text ? c->name.text : "(unnamed)";
    EXPECT_GE(c->position[0] - c->sizeX / 2, left) << name;
    EXPECT_LE(c->position[0] + c->sizeX / 2, right) << name;
    EXPECT_GE(c->position[1] - c->sizeY / 2, bottom) << name;
    EXPECT_LE(c->position[1] + c->sizeY / 2, top) << name;
  }
  EXPECT_GT(checked, 15);
  ExpectTextsWithin(panel, left, right, "options");

  // Each setting stepped to its first value and on to its last (the
  // resolution's arrows work in full screen, the display mode's last).
  const struct {
    const char *prev, *value, *next;
  } settings[] = {{"Options_DisplayMode_Prev", "Options_DisplayMode", "Options_DisplayMode_Next"},
                  {"Options_Antialiasing_Prev", "Options_Antialiasing", "Options_Antialiasing_Next"},
                  {"Options_SSAO_Prev", "Options_SSAO", "Options_SSAO_Next"},
                  {"Options_Language_Prev", "Options_Language", "Options_Language_Next"},
                  {"Options_ResBut1", "Options_Resolution", "Options_ResBut2"}};
  for (const auto& setting : settings) {
    const auto* value = dynamic_cast<const GUI::StaticText*>(panel->FindChild(setting.value));
    const GUI::Item* prev = panel->FindChild(setting.prev);
    const GUI::Item* next = panel->FindChild(setting.next);
    ASSERT_TRUE(value && prev && next) << setting.value;
    const auto expectClear = [&] {
      for (const GUI::sTextLine& line : value->lines)
        for (const GUI::Item* arrow : {prev, next}) {
          constexpr float kGap = 2.0f;
          const float al = arrow->position[0] - arrow->sizeX / 2 - kGap,
                      ar = arrow->position[0] + arrow->sizeX / 2 + kGap;
          EXPECT_TRUE(line.x + float(line.width) <= al || ar <= line.x)
              << "\"" << line.text << "\" spans " << line.x << " to " << line.x + float(line.width)
              << ", its arrow " << arrow->name.GetText() << " " << al << " to " << ar;
        }
    };
    expectClear();
    for (const char* arrow : {setting.prev, setting.next})
      for (int step = 0; step < 6; ++step) {
        const std::string was = value->GetText();
        ASSERT_TRUE(driver.Click(arrow));
        driver.Frame();
        if (was == value->GetText()) break;
        expectClear();
      }
  }
}
