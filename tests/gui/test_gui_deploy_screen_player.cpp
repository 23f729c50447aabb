// The sample mission's deploy and equipment screens as a new player meets
// them: what the briefing and the map's labels say, a drop that is refused,
// the map shown in its colours, the grenadier's own launcher, and the
// in-game menu over the spots. The game
// runs in this process under Xvfb, driven through SDL events; the picture is
// read back from the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/game_client.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/roster.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/os.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {
using Slot = GameGUI::sDeploySlot;
using guitest::Near;

constexpr uint32_t kFreeSpot = 16;    // the third of the four, no trooper on it
constexpr uint32_t kPlacedSpot = 14;  // the first, the Assault's
constexpr uint32_t kHintGold = 0xE8C878;

class DeployScreenPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    OS_SetErrorBoxHook([](const char*, const char*, void*) { return int(OS_ERRORBOX_IGNORE); }, nullptr);
    driver.antialiasing = 0;
    ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
    // Nothing is looked at before the deploy screen: its frames are not read back.
    driver.readBack = false;
    ASSERT_TRUE(driver.EnterMap("data/maps/sample_house.xml")) << driver.Log();
    GameClient* client = g_GameClient;
    const uint32_t own = 1u << client->connection.ownPlayerIndex;
    for (int i = 0; i < 200 && !(client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("Deploy_Screen")); ++i)
      driver.Frame();
    driver.readBack = true;
    ASSERT_TRUE(g_GameGUI->IsItemShown("Deploy_Screen")) << driver.Log();
    driver.Frames(2);
  }
  void TearDown() override {
    driver.Stop();
    OS_SetErrorBoxHook(nullptr, nullptr);
  }
  void Window(float gx, float gy, int* x, int* y) const {
    float wx = 0, wy = 0;
    g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
    *x = int(wx);
    *y = driver.height - 1 - int(wy);
  }
  void PointOf(const GUI::Item* item, int* x, int* y) const { Window(item->position[0], item->position[1], x, y); }
  void ClickItem(const GUI::Item* item) {
    int x = 0, y = 0;
    PointOf(item, &x, &y);
    driver.ClickAt(x, y);
    driver.Frames(2);
  }
  // A left drag from one item to another, a few moves in between.
  void Drag(const GUI::Item* from, const GUI::Item* to) { Drag(from, to->position[0], to->position[1]); }
  // A left drag from an item to a GUI point.
  void Drag(const GUI::Item* from, float toX, float toY) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    PointOf(from, &x0, &y0);
    Window(toX, toY, &x1, &y1);
    driver.MoveTo(x0, y0);
    driver.Frame();
    driver.Button(SDL_BUTTON_LEFT, true);
    driver.Frame();
    for (int i = 1; i <= 4; ++i) {
      driver.MoveTo(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
      driver.Frame();
    }
    driver.Button(SDL_BUTTON_LEFT, false);
    driver.Frame();
  }
  // The window pixel of a ground point.
  uint32_t GroundPixel(float x, float z) const {
    float gx = 0, gy = 0;
    if (!g_GameGUI->WorldToGUI(Vector3(x, 0.0f, z), gx, gy)) return 0;
    int wx = 0, wy = 0;
    Window(gx, gy, &wx, &wy);
    return driver.Pixel(wx, wy);
  }
  static int Saturation(uint32_t rgb) {
    const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
    return std::max({r, g, b}) - std::min({r, g, b});
  }
  // Pixels of a colour over a text's lines.
  int TextPixels(const GUI::StaticText* text, uint32_t colour) const { return driver.TextPixels(text, colour, 40, 2.0f); }
  Slot* MapSlot(uint32_t spot) const {
    for (Slot* s : g_GameGUI->deploySlots)
      if (s->isMapSlot && uint32_t(s->ref) == spot) return s;
    return nullptr;
  }
  Slot* FreeRosterSlot(const char* className) const {
    for (Slot* s : g_GameGUI->deploySlots)
      if (!s->isMapSlot && !s->partner && s->trooper && std::string(s->trooper->className.name) == className) return s;
    return nullptr;
  }
  GUI::StaticText* ScenarioText(const char* name) const {
    return dynamic_cast<GUI::StaticText*>(g_GameGUI->scenarioPanel->FindChild(name));
  }

  // The parts of the one test below, in the order a player meets them.
  void TheBriefingAndTheDoorsLabelNameTheLockedDoorAndWhatOpensIt();
  void ADropOnAFreeSpotPastTheLimitIsRefusedInWordsAndTheMapStaysInColour();
  void TheGrenadierTakesHisLauncherBackAfterASwapWithoutStars();
  void EscOpensTheMenuOverTheSpots();

  guitest::GameDriver driver;
};

// The briefing says what decides the mission: the locked metal door and what
// opens it; so does the door's own label on the map.
void DeployScreenPlayer::TheBriefingAndTheDoorsLabelNameTheLockedDoorAndWhatOpensIt() {
  GUI::StaticText* briefing = ScenarioText("#scenario_briefing");
  ASSERT_NE(briefing, nullptr);
  EXPECT_FALSE(briefing->hidden);
  const std::string text = briefing->GetText();
  for (const char* words : {"locked metal door", "lockpick", "breaching charge", "rescue zone"})
    EXPECT_NE(text.find(words), std::string::npos) << words << " in: " << text;
  // Drawn, inside its box, and clear of the lines above it.
  const GUI::Item* box = briefing->parent;
  const GUI::StaticText* limit = ScenarioText("#trooper_limit");
  ASSERT_TRUE(box && limit && !limit->lines.IsEmpty());
  for (const GUI::sTextLine& line : briefing->lines) {
    EXPECT_GE(line.x, box->position[0] - float(box->sizeX) / 2) << line.text;
    EXPECT_LE(line.x + float(line.width), box->position[0] + float(box->sizeX) / 2) << line.text;
    EXPECT_LE(line.y + float(line.height), limit->lines[0].y) << line.text;
  }
  EXPECT_GT(TextPixels(briefing, 0xF2EBD9), 30);

  // The metal door (3.55, 0) hovered on the map: its label says what opens it.
  float gx = 0, gy = 0;
  ASSERT_TRUE(g_GameGUI->WorldToGUI(Vector3(3.55f, 1.0f, 0.0f), gx, gy));
  int x = 0, y = 0;
  Window(gx, gy, &x, &y);
  driver.MoveTo(x, y);
  driver.readBack = false;  // the label is checked by its layout, not its pixels
  driver.Frames(2 + g_GUIManager->tooltipTime / 16);
  driver.readBack = true;
  ASSERT_TRUE(g_GameGUI->IsItemShown("HUD_Label_Tooltip")) << "nothing labelled at the door";
  GUI::Item* label = driver.Find("HUD_Label_Tooltip");
  auto* name = dynamic_cast<GUI::StaticText*>(label->FindChild("#Name"));
  ASSERT_NE(name, nullptr);
  const std::string said = name->GetText();
  EXPECT_NE(said.find("Locked metal door"), std::string::npos) << said;
  EXPECT_NE(said.find("lockpick or a charge"), std::string::npos) << said;
  // Every line on the label's background.
  for (const GUI::sTextLine& line : name->lines) {
    EXPECT_GE(line.x, label->position[0] - float(label->sizeX) / 2) << line.text;
    EXPECT_LE(line.x + float(line.width), label->position[0] + float(label->sizeX) / 2) << line.text;
    EXPECT_GE(line.y, label->position[1] - float(label->sizeY) / 2) << line.text;
    EXPECT_LE(line.y + float(line.height), label->position[1] + float(label->sizeY) / 2) << line.text;
  }
}

// With the map's two troopers placed its free spots are put away (the
// mission takes two: a "+" there refused every drop); a third trooper dropped
// on the map where one lies is refused, and the screen says why; the map
// keeps its colours all along.
void DeployScreenPlayer::ADropOnAFreeSpotPastTheLimitIsRefusedInWordsAndTheMapStaysInColour() {
  ASSERT_EQ(g_GameGUI->CountDeployedTroopers(), 2);
  // Grass south of the house, in colour (a pause greys it).
  EXPECT_GT(Saturation(GroundPixel(3.0f, -7.0f)), 40) << std::hex << GroundPixel(3.0f, -7.0f);
  Slot* spot = MapSlot(kFreeSpot);
  Slot* marksman = FreeRosterSlot("Marksman");
  ASSERT_TRUE(spot && marksman);
  GUI::StaticText* hint = ScenarioText("#deploy_hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->hidden);
  EXPECT_TRUE(spot->item->hidden) << "a free spot shows with the squad placed";
  // Where its square stood: the slot's height over the spot.
  float gx = 0, gy = 0;
  ASSERT_TRUE(g_GameGUI->WorldToGUI(spot->position + Vector3(0.0f, 1.4f, 0.0f), gx, gy));
  Drag(marksman->item->FindChild("#deploy_slot_button"), gx, gy);
  driver.Frames(2);
  EXPECT_EQ(spot->partner, nullptr);
  EXPECT_EQ(g_GameGUI->CountDeployedTroopers(), 2);
  ASSERT_FALSE(hint->hidden);
  EXPECT_NE(std::string(hint->GetText()).find("takes 2 troopers"), std::string::npos) << hint->GetText();
  EXPECT_GT(TextPixels(hint, kHintGold), 20);
  // Its lines inside their box, right of the roster panel's border, between
  // the trooper count above and the briefing below.
  const GUI::Item* box = hint->parent;
  const GUI::Item* roster = g_GameGUI->deployScreen->FindChild("#roster_panel");
  const GUI::StaticText* limit = ScenarioText("#trooper_limit");
  const GUI::StaticText* briefing = ScenarioText("#scenario_briefing");
  ASSERT_TRUE(box && roster && limit && briefing && !limit->lines.IsEmpty() && !briefing->lines.IsEmpty());
  for (const GUI::sTextLine& line : hint->lines) {
    EXPECT_GE(line.x, box->position[0] - float(box->sizeX) / 2) << line.text;
    EXPECT_LE(line.x + float(line.width), box->position[0] + float(box->sizeX) / 2) << line.text;
    EXPECT_GT(line.x, roster->position[0] + float(roster->sizeX) / 2) << line.text;
    EXPECT_LE(line.y + float(line.height), limit->lines[0].y) << line.text;
    EXPECT_GE(line.y, briefing->lines[0].y + float(briefing->lines[0].height)) << line.text;
  }
  // Well past the pause effect's fade-in: still in colour (only the last frame is looked at).
  driver.readBack = false;
  driver.Frames(19);
  driver.readBack = true;
  driver.Frame();
  EXPECT_GT(Saturation(GroundPixel(3.0f, -7.0f)), 40) << std::hex << GroundPixel(3.0f, -7.0f);
  // The words go after a while (frames of 100 ms).
  driver.readBack = false;
  driver.frameUs = 100000;
  driver.Frames(52);
  driver.frameUs = guitest::GameDriver::kFrameUs;
  driver.readBack = true;
  EXPECT_TRUE(hint->hidden);
}

// The grenadier's launcher is his own: no price on it, and swapped for a
// rifle it is still in his list to take back.
void DeployScreenPlayer::TheGrenadierTakesHisLauncherBackAfterASwapWithoutStars() {
  Slot* grenadier = FreeRosterSlot("Grenadier");
  ASSERT_NE(grenadier, nullptr);
  ASSERT_TRUE(driver.Click("HUD_Deploy_Customize"));
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Customization_Screen"));
  ClickItem(grenadier->item->FindChild("#deploy_slot_button"));
  ASSERT_EQ(g_GameGUI->customizedTrooper, grenadier->trooper);
  GUI::Item* screen = g_GameGUI->customizationScreen;
  ASSERT_EQ(std::string(grenadier->trooper->equipment[1].name), "Grenade Launcher");
  GUI::Item* weaponSlot = screen->FindChild("PrimaryWeapon");
  ASSERT_NE(weaponSlot, nullptr);
  EXPECT_TRUE(weaponSlot->FindChild("#unlock")->hidden) << "a price over his own weapon";

  // The list entry of an item in the primary weapon's list; null when it is not there.
  const auto entryOf = [&](const char* name) -> GUI::Item* {
    for (GUI::Item* c = screen->FindChild("#equipment_list_parent")->FirstChild(); c; c = c->NextSibling()) {
      const Equipment_Template* e = GameGUI::GetListItemEquipment(c);
      if (!c->hidden && e && std::string(e->GetName()) == name) return c;
    }
    return nullptr;
  };
  const auto pick = [&](const char* name) {
    ClickItem(weaponSlot);
    ASSERT_FALSE(screen->FindChild("#equipment_list_panel")->hidden);
    GUI::Item* entry = entryOf(name);
    ASSERT_NE(entry, nullptr) << name << " is not in his list";
    EXPECT_TRUE(entry->FindChild("#unlock")->hidden) << name << " shows a price";
    ClickItem(entry->FindChild("#equipment_item_button"));
  };
  pick("M4 Carbine");
  EXPECT_EQ(std::string(grenadier->trooper->equipment[1].name), "M4 Carbine");
  pick("Grenade Launcher");
  EXPECT_FALSE(g_GameGUI->IsItemShown("Customization_UnlockItem"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_OK"));
  EXPECT_EQ(std::string(grenadier->trooper->equipment[1].name), "Grenade Launcher");
  EXPECT_TRUE(weaponSlot->FindChild("#unlock")->hidden);
}

// Esc on the deploy screen, after the equipment screen was open (which held
// the input, the deploy screen brought forward for it): the in-game menu is
// drawn over the spots, even a spot lying right under its Options button,
// and that button takes the click.
void DeployScreenPlayer::EscOpensTheMenuOverTheSpots() {
  if (g_GameGUI->IsItemShown("Customization_Screen")) {
    ASSERT_TRUE(driver.Click("#customize_close"));
    driver.Frames(2);
  }
  ASSERT_FALSE(g_GameGUI->IsItemShown("Customization_Screen"));
  // A spot dragged (the middle button moves the ground) to where the menu's
  // Options button shows, left of its word: the in-game menu's panel sits in
  // the middle of the screen, Options 15 units below it.
  Slot* spot = MapSlot(kPlacedSpot);
  ASSERT_NE(spot, nullptr);
  const float optionsX = -80.0f, optionsY = -15.0f, resumeY = 105.0f;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  PointOf(spot->item, &x0, &y0);
  Window(optionsX, optionsY, &x1, &y1);
  driver.MoveTo(x0, y0);
  driver.Frame();
  driver.Button(SDL_BUTTON_MIDDLE, true);
  driver.Frame();
  driver.MoveTo(x1, y1);
  driver.Frames(30);
  driver.Button(SDL_BUTTON_MIDDLE, false);
  driver.Frames(30);
  PointOf(spot->item, &x0, &y0);
  ASSERT_LT(std::abs(x0 - x1) + std::abs(y0 - y1), 12) << "the spot did not come under Options";
  // The menu.
  driver.Key(SDL_SCANCODE_ESCAPE, true);
  driver.Frame();
  driver.Key(SDL_SCANCODE_ESCAPE, false);
  driver.Frames(3);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Ingame"));
  // The cursor off the buttons (a hovered one looks lighter).
  driver.MoveTo(4, 4);
  driver.Frames(2);
  // Options shows as Resume does at the same place of its button, nothing over it.
  int rx = 0, ry = 0;
  Window(optionsX, resumeY, &rx, &ry);
  EXPECT_TRUE(Near(driver.Pixel(x1, y1), driver.Pixel(rx, ry), 24))
      << std::hex << driver.Pixel(x1, y1) << " under Options, " << driver.Pixel(rx, ry) << " under Resume";
  const GUI::Item* hit = g_GUIManager->HitTest(g_GUIManager->root, optionsX, optionsY);
  const GUI::Item* options = driver.Find("Menu_Ingame_Options");
  bool onOptions = false;
  for (const GUI::Item* i = hit; i; i = i->parent) onOptions = onOptions || i == options;
  EXPECT_TRUE(onOptions) << (hit ? hit->name.GetText() : "nothing");
  // And it takes the click.
  driver.ClickAt(x1, y1);
  driver.Frames(2);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Options"));
}
}  // namespace

// One start and one loaded map for all four (a player test's start and map
// load cost more than its checks): the briefing, a refused drop, the
// equipment screen, then the in-game menu, each going on only when the one
// before left no fatal failure.
TEST_F(DeployScreenPlayer, TheBriefingARefusedDropTheGrenadiersLauncherAndTheMenuOverTheSpots) {
  {
    SCOPED_TRACE("briefing and door label");
    TheBriefingAndTheDoorsLabelNameTheLockedDoorAndWhatOpensIt();
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("refused drop");
    ADropOnAFreeSpotPastTheLimitIsRefusedInWordsAndTheMapStaysInColour();
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("grenadier's launcher");
    TheGrenadierTakesHisLauncherBackAfterASwapWithoutStars();
  }
  if (HasFatalFailure()) return;
  SCOPED_TRACE("the menu over the spots");
  EscOpensTheMenuOverTheSpots();
}
