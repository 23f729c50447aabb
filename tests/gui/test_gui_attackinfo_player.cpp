// The attack-info spread plot as a developer sees it: in the sample
// mission's customisation screen, hovering a rifle in the primary weapon's
// list plots its spread (green the weapon alone, red with its scope, rounds
// and attack type); closing the screen takes the plot away.
#include <gtest/gtest.h>

#include <string>

#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/globals.h"
#include "core/os.h"
#include "common/objectlibrary/objectlibrary.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {
class AttackInfoPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    OS_SetErrorBoxHook(
        [](const char*, const char*, void*) {
          ++boxes;
          return int(OS_ERRORBOX_IGNORE);
        },
        nullptr);
    boxes = 0;
    ASSERT_TRUE(driver.Start(1024, 768, true)) << driver.Log();
  }
  void TearDown() override {
    driver.Stop();
    OS_SetErrorBoxHook(nullptr, nullptr);
  }
  void Hover(const GUI::Item* item) {
    float wx = 0, wy = 0;
    g_GUIManager->GUIToWindow(item->position[0], item->position[1], &wx, &wy);
    driver.MoveTo(int(wx), driver.height - 1 - int(wy));
    driver.Frames(3);
  }
  void ClickItem(const GUI::Item* item) {
    Hover(item);
    driver.Button(SDL_BUTTON_LEFT, true);
    driver.Frame();
    driver.Button(SDL_BUTTON_LEFT, false);
    driver.Frames(2);
  }
  // Pure green and pure red pixels of the plot (window pixels 60 to 360 from
  // the bottom-left, where the renderer draws it).
  void CountPlot(int* green, int* red) const {
    *green = *red = 0;
    for (int y = 60; y < 360; ++y)
      for (int x = 60; x < 360; ++x) {
        const uint32_t p = driver.Pixel(x, driver.height - 1 - y);
        const int r = int(p >> 16) & 0xFF, g = int(p >> 8) & 0xFF, b = int(p) & 0xFF;
        *green += g > 200 && r < 60 && b < 60;
        *red += r > 200 && g < 60 && b < 60;
      }
  }

  guitest::GameDriver driver;
  static int boxes;
};
int AttackInfoPlayer::boxes = 0;
}  // namespace

TEST_F(AttackInfoPlayer, AHoveredRiflePlotsItsSpreadInDeveloperModeUntilTheScreenCloses) {
  ASSERT_TRUE(g_DevMode);
  ASSERT_TRUE(driver.EnterMap("data/maps/sample_house.xml")) << driver.Log();
  GameClient* client = g_GameClient;
  const uint32_t own = 1u << client->connection.ownPlayerIndex;
  for (int i = 0; i < 200 && !(client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("Deploy_Screen"));
       ++i)
    driver.Frame();
  ASSERT_TRUE(g_GameGUI->IsItemShown("Deploy_Screen"));
  ASSERT_TRUE(driver.Click("HUD_Deploy_Customize"));
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Customization_Screen"));
  ASSERT_NE(g_GameGUI->customizedTrooper, nullptr);
  // What the screen itself has of those colours.
  int green0 = 0, red0 = 0;
  CountPlot(&green0, &red0);

  // The shipped rifle's own accuracy keeps its spread inside the chart
  // (100 / accuracy below 5.5) at every distance plotted.
  const Equipment_Template* m4 = g_ObjectLibrary->GetEquipment("M4 Carbine");
  ASSERT_NE(m4, nullptr);
  for (int d = 0; d < 60; ++d) EXPECT_GT(m4->GetAccuracyAtDistance(0, float(d)), 100.0f / 5.5f) << d;

  // The primary weapon's list; the rifle hovered.
  GUI::Item* screen = g_GameGUI->customizationScreen;
  ClickItem(screen->FindChild("PrimaryWeapon"));
  ASSERT_FALSE(screen->FindChild("#equipment_list_panel")->hidden);
  GUI::Item* rifle = nullptr;
  for (GUI::Item* c = screen->FindChild("#equipment_list_parent")->FirstChild(); c; c = c->NextSibling()) {
    const Equipment_Template* e = GameGUI::GetListItemEquipment(c);
    if (e && std::string(e->GetName()) == "M4 Carbine") rifle = c;
  }
  ASSERT_NE(rifle, nullptr);
  Hover(rifle->FindChild("#equipment_item_button"));
  ASSERT_NE(g_GameGUI->attackInfoSelection.weapon, nullptr);
  EXPECT_STREQ(g_GameGUI->attackInfoSelection.weapon->GetName(), "M4 Carbine");
  ASSERT_NE(g_GameGUI->attackInfoSelection.scope, nullptr);
  int green = 0, red = 0;
  CountPlot(&green, &red);
  EXPECT_GT(green, green0 + 40) << green0;
  EXPECT_GT(red, red0 + 40) << red0;

  // Closed: the selection and its plot are gone.
  ASSERT_TRUE(driver.Click("#customize_close"));
  driver.Frames(3);
  EXPECT_FALSE(g_GameGUI->IsItemShown("Customization_Screen"));
  EXPECT_EQ(g_GameGUI->attackInfoSelection.weapon, nullptr);
  CountPlot(&green, &red);
  EXPECT_LE(green, green0 + 5);
  EXPECT_LE(red, red0 + 5);
  EXPECT_EQ(boxes, 0);
}
