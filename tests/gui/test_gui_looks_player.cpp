// What a new player sees before any mission: the menus over their drawn,
// drifting background, and the waypoint ring's buttons, each action and each
// go-code with a picture of its own at the size the ring draws it. One start
// of the game in this process under Xvfb, no map loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/gui/gui_events.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "common/actionwp/actionwp.h"
#include "core/eventsystem.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {
class LooksPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    driver.antialiasing = 0;
    ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
  }
  void TearDown() override { driver.Stop(); }

  // Window pixels (from the top-left) of a square of `units` GUI units around
  // the item's centre, one pixel in from its edge, row by row.
  std::vector<uint32_t> Block(const GUI::Item* item, float units) const {
    float cx = 0, cy = 0, ex = 0, ey = 0;
    g_GUIManager->GUIToWindow(item->position[0], item->position[1], &cx, &cy);
    g_GUIManager->GUIToWindow(item->position[0] + units * 0.5f, item->position[1], &ex, &ey);
    const int half = int(ex - cx) - 1;
    std::vector<uint32_t> out;
    for (int y = -half; y < half; ++y)
      for (int x = -half; x < half; ++x) out.push_back(driver.Pixel(int(cx) + x, driver.height - 1 - int(cy) + y));
    return out;
  }
  // Pixels of the two blocks that differ clearly in some channel.
  static int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (!guitest::Near(a[i], b[i], 40)) ++n;
    return n;
  }
  // Pixels of a row across the window's top, above the menu panels.
  std::vector<uint32_t> Strip() const {
    std::vector<uint32_t> out;
    for (int x = 4; x < driver.width - 4; x += 16) out.push_back(driver.Pixel(x, 10));
    return out;
  }
  static int Lit(const std::vector<uint32_t>& pixels) {
    int n = 0;
    for (uint32_t p : pixels) n += (p & 0xFFFFFFu) != 0 ? 1 : 0;
    return n;
  }

  guitest::GameDriver driver;
};

TEST_F(LooksPlayer, MenusStandOverADriftingPictureAndEveryRingButtonHasItsOwn) {
  ASSERT_TRUE(driver.ToMenus());
  GameGUI* gui = g_GameGUI;
  GUI::Item* background = driver.Find("Menu_Background");
  ASSERT_NE(background, nullptr);
  // Behind every screen: the root's first child.
  EXPECT_EQ(g_GUIManager->root->FirstChild(), background);

  // The main menu, then the mission select: the picture, not black, and it moves.
  driver.Frames(2);
  EXPECT_TRUE(gui->IsItemShown("Menu_Background"));
  const std::vector<uint32_t> before = Strip();
  EXPECT_GT(Lit(before), int(before.size()) * 9 / 10);
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  driver.Frames(2);
  ASSERT_TRUE(gui->IsItemShown("Menu_MissionSelect"));
  EXPECT_TRUE(gui->IsItemShown("Menu_Background"));
  const float x0 = background->origin[0], y0 = background->origin[1];
  driver.frameUs = 500000;  // a few seconds on in long frames
  driver.Frames(8);
  driver.frameUs = guitest::GameDriver::kFrameUs;
  driver.Frames(1);
  EXPECT_TRUE(background->origin[0] != x0 || background->origin[1] != y0);
  EXPECT_LT(std::fabs(background->origin[0]), 80.0f);  // never so far that an edge shows
  EXPECT_LT(std::fabs(background->origin[1]), 45.0f);
  const std::vector<uint32_t> after = Strip();
  EXPECT_GT(Lit(after), int(after.size()) * 9 / 10);

  // The ring over a plain backdrop: the menus and their picture out of the way.
  g_EventSystem.TriggerEvent(GAME_GUI_HIDE_MAIN_MENU, nullptr);
  if (GUI::Item* select = driver.Find("Menu_MissionSelect")) select->Hide();
  gui->menuBackground = nullptr;
  background->Hide();
  // Every entry of the button table as the ring makes it, in rows above the
  // ring; the go-code boxes (hold, A to D) in their row below it.
  GUI::Item* menu = gui->waypointMenu;
  ASSERT_NE(menu, nullptr);
  gui->waypointMenu = nullptr;  // the game would hide a ring without its waypoint
  GUI::Item* parent = menu->FindChild("#menu_parent");
  GUI::Item* templ = menu->FindChild("#action_template");
  ASSERT_TRUE(parent && templ);
  struct Shown {
    std::string what;
    GUI::Item* item;
  };
  std::vector<Shown> buttons;
  const int32_t count = ActionWP_Client::GetSettingsCount();
  ASSERT_EQ(count, ACTIONWP_TYPE_COUNT + 3);  // THROW_GRENADE: one per grenade and a general one
  std::vector<bool> typeSeen(ACTIONWP_TYPE_COUNT, false);
  for (int32_t i = 0; i < count; ++i) {
    const sActionWPSettings* entry = ActionWP_Client::GetSettings(i);
    typeSeen[size_t(entry->type)] = true;
    GUI::Item* button = gui->CreateActionButton(templ, entry, 0);
    ASSERT_NE(button, nullptr);
    button->origin[0] = -330.0f + 60.0f * float(i % 12);
    button->origin[1] = 300.0f - 40.0f * float(i / 12);
    button->Show();
    ASSERT_TRUE(parent->AddChild(button));
    buttons.push_back({std::string(ActionWP_GetTypeName(entry->type)) + " " + entry->equipment, button});
  }
  for (bool seen : typeSeen) EXPECT_TRUE(seen);
  GUI::Item* codes = menu->FindChild("#gocodes_parent");
  ASSERT_NE(codes, nullptr);
  codes->Show();
  std::vector<Shown> boxes;
  for (int32_t code : {5, 1, 2, 3, 4}) {
    const char name[2] = {char(code), 0};
    GUI::Item* box = codes->FindChild(name);
    ASSERT_NE(box, nullptr) << code;
    box->origin[0] = -120.0f + 60.0f * float(boxes.size());
    box->origin[1] = 0.0f;
    box->Show();
    boxes.push_back({"go-code " + std::to_string(code), box});
  }
  menu->origin[0] = menu->origin[1] = 0.0f;
  menu->Show();
  driver.Frames(2);
  ASSERT_FALSE(menu->hidden);

  for (const std::vector<Shown>* group : {&buttons, &boxes}) {
    const float units = group == &buttons ? 16.0f : 24.0f;
    std::vector<std::vector<uint32_t>> blocks;
    for (const Shown& s : *group) {
      blocks.push_back(Block(s.item, units));
      ASSERT_GT(blocks.back().size(), 16u);
      EXPECT_GT(Lit(blocks.back()), int(blocks.back().size()) / 2) << s.what << ": not drawn";
    }
    for (size_t a = 0; a < blocks.size(); ++a)
      for (size_t b = a + 1; b < blocks.size(); ++b)
        EXPECT_GE(Differing(blocks[a], blocks[b]), 6) << (*group)[a].what << " and " << (*group)[b].what
                                                      << " look the same in the ring";
  }
  menu->Hide();
  gui->waypointMenu = menu;
  while (GUI::Item* child = parent->FirstChild()) g_GUIManager->DestroyItem(child);
}
}  // namespace
