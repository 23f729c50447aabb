// The menus as a player meets them: the game started in this process under
// Xvfb, the mouse moved and clicked through SDL events, the picture read back
// from the window and the sounds from the device.
#include <gtest/gtest.h>

#include <cstring>

#include "client/sound/soundmanageropenal.h"
#include "client/game_client.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/standins/gameinput_standin.h"
#include "common/kernel/utils.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {
using guitest::Near;

// The panel image's fill (data/textures/gui/panel.tga) as the window shows it.
constexpr uint32_t kPanel = 0x1E2A36;
constexpr int kTolerance = 12;

bool SourceWasGiven(const char* sound, int32_t owner) {
  for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
    const SoundManagerOpenAL::sSource& s = SoundManagerOpenAL::s_Sources[i];
    if (s.soundHash == Utils::HashName(sound) && s.ownerId == owner) return true;
  }
  return false;
}

class GuiPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    // The smallest window the game opens.
    ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
  }
  guitest::GameDriver driver;
};

TEST_F(GuiPlayer, TheMainMenuShowsOnceTheGameIsUpAndNotBefore) {
  driver.Frame();  // past the logo: nothing of the GUI yet
  ASSERT_EQ(g_GameClient->GetState(), GAMECLIENT_STATE_INIT);
  const std::vector<uint8_t> before = driver.backBuffer;
  ASSERT_TRUE(driver.ToMenus());
  EXPECT_NE(driver.Log().find("GUIManager::MergeLoadFromFile(data/gui/menu_main.xml) end\n"), std::string::npos) << driver.Log();
  // A corner of the menu's panel, clear of its entries.
  int x = 0, y = 0;
  ASSERT_TRUE(driver.ItemPoint("Menu_Main_Panel", -140.0f, -180.0f, &x, &y));
  EXPECT_TRUE(Near(driver.Pixel(x, y), kPanel, kTolerance)) << std::hex << driver.Pixel(x, y);
  const std::vector<uint8_t> menus = driver.backBuffer;
  driver.backBuffer = before;
  EXPECT_FALSE(Near(driver.Pixel(x, y), kPanel, kTolerance)) << std::hex << driver.Pixel(x, y);
  driver.backBuffer = menus;
  // The GUI covers the window: 4:3 is narrower than 1.76, so the width stays 1280.
  EXPECT_EQ(g_GUIManager->guiWidth, 1280);
  EXPECT_EQ(g_GUIManager->guiHeight, 960);
}

TEST_F(GuiPlayer, AnEntryOpensItsPanelAndItsCloseEntryHidesIt) {
  ASSERT_TRUE(driver.ToMenus());
  // The play panel's middle, below its title and above its close entry.
  const auto panelShown = [&] { return Near(driver.ItemPixel("Panel_Play", 0.0f, -80.0f), kPanel, kTolerance); };
  EXPECT_FALSE(panelShown());
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("Panel_Play"));
  EXPECT_TRUE(panelShown()) << std::hex << driver.ItemPixel("Panel_Play", 0.0f, -80.0f);
  // The click went to the device, owned by the entry that ran it (it may
  // have ended already on a loaded machine).
  EXPECT_TRUE(SourceWasGiven("gui_click", int32_t(driver.Find("Menu_Main_Play")->id)));

  ASSERT_TRUE(driver.Click("Panel_Play_Close"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("Panel_Play"));
  EXPECT_FALSE(panelShown());
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
}

TEST_F(GuiPlayer, AnOpenQuestionHoldsTheInputUntilItIsAnswered) {
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Quit"));
  GUI::Item* box = driver.Find("#MessageBox_YesNo");
  ASSERT_TRUE(g_GameGUI->IsItemShown("#MessageBox_YesNo"));
  EXPECT_EQ(g_GUIManager->GetTopModalItem(), box);  // its opening captured the input
  EXPECT_TRUE(g_GameGUI->IsKeyboardCaptured());

  // Over a menu entry outside the box: the entry is not hovered, the GUI keeps the input.
  GUI::Item* options = driver.Find("Menu_Main_Options");
  int x = 0, y = 0;
  ASSERT_TRUE(driver.ItemPoint("Menu_Main_Options", 0.0f, 0.0f, &x, &y));
  driver.MoveTo(x, y);
  driver.Frame();
  ASSERT_NE(g_GUIManager->hovered, nullptr);
  EXPECT_TRUE(g_GUIManager->hovered == box || box->IsAncestorOf(g_GUIManager->hovered));
  EXPECT_FALSE(g_GUIManager->hovered == options || options->IsAncestorOf(g_GUIManager->hovered));
  EXPECT_TRUE(g_GameInput->guiTookInput);

  // The answer closes it and lets go of the input.
  ASSERT_TRUE(driver.Click("#MessageBox_YesNo_No"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_YesNo"));
  EXPECT_EQ(g_GUIManager->GetModalCount(), 0);
  EXPECT_FALSE(g_GameGUI->IsKeyboardCaptured());
  // Away from every item the GUI leaves the input to the game.
  driver.MoveTo(2, 2);
  driver.Frame();
  EXPECT_FALSE(g_GameInput->guiTookInput);
}

TEST_F(GuiPlayer, ATooltipShowsAtTheCursorOnceTheEntryWasHoveredLongEnough) {
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_EQ(g_GUIManager->tooltipTime, 600);
  int x = 0, y = 0;
  ASSERT_TRUE(driver.ItemPoint("Menu_Main_Options", -90.0f, 0.0f, &x, &y));
  driver.MoveTo(x, y);
  driver.Frame();
  ASSERT_EQ(g_GUIManager->hovered, driver.Find("Menu_Main_Options"));
  const std::vector<uint8_t> hovered = driver.backBuffer;
  // Window pixels right of and below the cursor that differ from the first hovered frame.
  const auto changed = [&] {
    int n = 0;
    for (int py = y; py < y + 12 && py < driver.height; ++py)
      for (int px = x; px < x + 60 && px < driver.width; ++px) {
        const size_t at = (size_t(driver.height - 1 - py) * size_t(driver.width) + size_t(px)) * 4;
        n += std::memcmp(&hovered[at], &driver.backBuffer[at], 3) != 0;
      }
    return n;
  };
  driver.Frames(30);  // 480 ms
  EXPECT_EQ(changed(), 0);
  driver.Frames(10);  // past 600 ms
  EXPECT_GT(changed(), 60);
  // Leaving the entry takes it away.
  driver.MoveTo(2, 2);
  driver.Frame();
  EXPECT_EQ(changed(), 0);
}

TEST_F(GuiPlayer, AMessageBoxCaptionIsDrawnInItsColour) {
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(g_GUIManager->ShowMessageBoxOK("@menu_generic_error", "@menu_coop_server_timedout"));
  driver.Frame();
  // Both boxes have a "#Caption": the one inside the OK box.
  const GUI::Item* item = driver.Find("#MessageBox_OK")->FindChild("#Caption");
  ASSERT_TRUE(item && item->GetType() == GUI::TYPE_STATIC_TEXT);
  const GUI::StaticText* caption = static_cast<const GUI::StaticText*>(item);
  ASSERT_EQ(caption->lines.Count(), 1);
  const GUI::sTextLine& line = caption->lines[0];
  ASSERT_GT(line.width, 0);
  // Pixels of the caption's line that carry its gold; the box frame beside the line has none.
  const auto goldPixels = [&](float fromX, float toX) {
    int count = 0;
    for (float gx = fromX; gx < toX; gx += 2.0f)
      for (float gy = line.y; gy < line.y + float(line.height); gy += 2.0f) {
        float wx = 0.0f, wy = 0.0f;
        g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
        const uint32_t p = driver.Pixel(int(wx), driver.height - 1 - int(wy));
        count += (p >> 16 & 0xFF) > 0x90 && (p >> 8 & 0xFF) > 0x70 && (p & 0xFF) < 0x90;
      }
    return count;
  };
  EXPECT_GT(goldPixels(line.x, line.x + float(line.width)), 3);
  EXPECT_EQ(goldPixels(line.x + float(line.width) + 20.0f, 250.0f), 0);  // the frame beside it
}
}  // namespace
