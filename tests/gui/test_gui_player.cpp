// The menus as a player meets them: the game started in this process under
// Xvfb, the mouse moved and clicked through SDL events, the picture read back
// from the window and the sounds from the device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client/sound/soundmanageropenal.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/localizationmanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/gameinput.h"
#include "services/tuningtool.h"
#include "common/map/map.h"
#include "core/net_test_support.h"
#include "core/os.h"
#include "core/utils.h"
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
  // The mission select's panel left of its close entry.
  const auto panelShown = [&] {
    return Near(driver.ItemPixel("MissionSelect_Panel", 200.0f, -250.0f), kPanel, kTolerance);
  };
  EXPECT_FALSE(panelShown());
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  EXPECT_TRUE(panelShown()) << std::hex << driver.ItemPixel("MissionSelect_Panel", 200.0f, -250.0f);
  // The click went to the device, owned by the entry that ran it (it may
  // have ended already on a loaded machine).
  EXPECT_TRUE(SourceWasGiven("gui_click", int32_t(driver.Find("Menu_Main_Play")->id)));

  ASSERT_TRUE(driver.Click("MissionSelect_Close"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  EXPECT_FALSE(panelShown());
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
}

TEST_F(GuiPlayer, AnOpenQuestionHoldsTheInputUntilItIsAnswered) {
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_ResetProgress"));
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
  const std::vector<uint8_t> idle = driver.backBuffer;
  int x = 0, y = 0;
  ASSERT_TRUE(driver.ItemPoint("Menu_Main_Options", -90.0f, 0.0f, &x, &y));
  driver.MoveTo(x, y);
  driver.Frame();
  ASSERT_EQ(g_GUIManager->hovered, driver.Find("Menu_Main_Options"));
  const std::vector<uint8_t> hovered = driver.backBuffer;
  // Window pixels right of and below the cursor that differ from the first
  // hovered frame (the button shows its hover look there).
  const auto changed = [&](const std::vector<uint8_t>& reference = {}) {
    const std::vector<uint8_t>& hoveredOrIdle = reference.empty() ? hovered : reference;
    int n = 0;
    for (int py = y; py < y + 12 && py < driver.height; ++py)
      for (int px = x; px < x + 60 && px < driver.width; ++px) {
        const size_t at = (size_t(driver.height - 1 - py) * size_t(driver.width) + size_t(px)) * 4;
        n += std::memcmp(&hoveredOrIdle[at], &driver.backBuffer[at], 3) != 0;
      }
    return n;
  };
  driver.Frames(30);  // 480 ms
  EXPECT_EQ(changed(), 0);
  driver.Frames(10);  // past 600 ms
  EXPECT_GT(changed(), 60);
  // Leaving the entry takes it away, and the button's normal look is back.
  driver.MoveTo(2, 2);
  driver.Frame();
  EXPECT_EQ(changed(idle), 0);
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

// The interface sounds as the widgets ask for them.
std::vector<std::pair<uint32_t, int32_t>> g_Played;
void RecordPlay(uint32_t hash, int32_t owner) { g_Played.emplace_back(hash, owner); }
int Played(const char* sound, const GUI::Item* owner) {
  int n = 0;
  for (const auto& p : g_Played) n += p.first == Utils::HashName(sound) && p.second == int32_t(owner->id);
  return n;
}
int Green(uint32_t rgb) { return int(rgb >> 8 & 0xFF); }

TEST_F(GuiPlayer, AMenuButtonLightsUpUnderTheCursorAndClicksOnlyWhenReleasedOnIt) {
  ASSERT_TRUE(driver.ToMenus());
  g_Played.clear();
  GUI::SetPlaySoundHook(&RecordPlay);
  GUI::Item* play = driver.Find("Menu_Main_Play");
  ASSERT_TRUE(play && play->GetType() == GUI::TYPE_BUTTON);
  // Left of the label, on the button's face.
  const auto face = [&] { return driver.ItemPixel("Menu_Main_Play", -100.0f, 0.0f); };
  const uint32_t normal = face();
  int x = 0, y = 0;
  ASSERT_TRUE(driver.ItemPoint("Menu_Main_Play", -60.0f, 0.0f, &x, &y));
  driver.MoveTo(x, y);
  driver.Frame();
  driver.MoveTo(x + 6, y);  // still on it
  driver.Frame();
  const uint32_t hover = face();
  EXPECT_GT(Green(hover), Green(normal) + 16) << std::hex << normal << " " << hover;
  EXPECT_EQ(Played("gui_hover", play), 1);

  driver.Button(SDL_BUTTON_LEFT, true);
  driver.Frame();
  const uint32_t pressed = face();
  EXPECT_LT(Green(pressed), Green(normal) - 6) << std::hex << normal << " " << pressed;
  EXPECT_EQ(Played("gui_click", play), 1);
  // Dragged away and let go there: no click.
  driver.MoveTo(2, 2);
  driver.Frame();
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Frame();
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  EXPECT_TRUE(Near(face(), normal, 4)) << std::hex << face();

  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
  GUI::SetPlaySoundHook(nullptr);
}

TEST_F(GuiPlayer, AButtonLabelIsItsEnglishText) {
  ASSERT_TRUE(driver.ToMenus());
  const auto* button = static_cast<const GUI::Button*>(driver.Find("Menu_Main_Options"));
  ASSERT_TRUE(button && button->GetType() == GUI::TYPE_BUTTON);
  const GUI::StaticText* label = button->texts[0];
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->GetText(), "Options");
  ASSERT_EQ(label->lines.Count(), 1);
  const GUI::sTextLine& line = label->lines[0];
  // Light pixels of the white label over the dark face, inside the line and not beside it.
  const auto light = [&](float fromX, float toX) {
    int n = 0;
    for (float gx = fromX; gx < toX; gx += 1.0f)
      for (float gy = line.y; gy < line.y + float(line.height); gy += 1.0f) {
        float wx = 0.0f, wy = 0.0f;
        g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
        const uint32_t p = driver.Pixel(int(wx), driver.height - 1 - int(wy));
        n += (p >> 16 & 0xFF) > 0xB0 && (p >> 8 & 0xFF) > 0xB0 && (p & 0xFF) > 0xB0;
      }
    return n;
  };
  EXPECT_GT(light(line.x, line.x + float(line.width)), 10);
  EXPECT_EQ(light(button->position[0] - 115.0f, line.x - 4.0f), 0);
}

TEST_F(GuiPlayer, TheOptionsCheckBoxAndEditBoxAnswerThePlayer) {
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  auto* box = dynamic_cast<GUI::Checkbox*>(driver.Find("Options_KeepPlans"));
  auto* edit = dynamic_cast<GUI::Editbox*>(driver.Find("Options_PlayerName"));
  ASSERT_TRUE(box && edit);
  // The ticked box shows its gold mark in the middle; a click clears it.
  const auto mark = [&] { return driver.ItemPixel("Options_KeepPlans"); };
  EXPECT_EQ(box->state, 1);
  EXPECT_TRUE(Near(mark(), 0xE8C878, 24)) << std::hex << mark();
  ASSERT_TRUE(driver.Click("Options_KeepPlans"));
  EXPECT_EQ(box->state, 0);
  EXPECT_FALSE(Near(mark(), 0xE8C878, 60)) << std::hex << mark();

  // Typing into the name box: a click starts it, Enter ends it.
  ASSERT_TRUE(driver.Click("Options_PlayerName"));
  ASSERT_TRUE(edit->editing);
  EXPECT_TRUE(g_GameGUI->IsKeyboardCaptured());
  driver.Text("Ab\xC3\xA9");
  driver.Frame();
  driver.Key(SDL_SCANCODE_BACKSPACE, true);
  driver.Frame();
  driver.Key(SDL_SCANCODE_BACKSPACE, false);
  driver.Text("c");
  driver.Frame();
  EXPECT_STREQ(edit->GetText(), "Abc");
  driver.Key(SDL_SCANCODE_RETURN, true);
  driver.Frame();
  driver.Key(SDL_SCANCODE_RETURN, false);
  driver.Frame();
  EXPECT_FALSE(edit->editing);
  EXPECT_FALSE(g_GameGUI->IsKeyboardCaptured());
  EXPECT_STREQ(edit->GetText(), "Abc");
}

TEST(GuiPlayerDev, AClickOnATuningCheckBoxFlipsItsVariable) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  guitest::GameDriver driver;
  ASSERT_TRUE(driver.Start(1024, 768, true)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  CTuningTool* tool = CTuningTool::GetInstance();
  ASSERT_TRUE(tool->IsShown());
  CTuningTool::sVariable* var = tool->FindVariable(tool->FindBranch("Network"), "Client snapshot interpolation");
  ASSERT_NE(var, nullptr);
  bool* value = static_cast<bool*>(var->address);
  const bool before = *value;
  ASSERT_GT(var->rectMax[0], var->rectMin[0]);  // drawn in the last frame
  const int x = int((var->rectMin[0] + var->rectMax[0]) / 2), y = int((var->rectMin[1] + var->rectMax[1]) / 2);
  driver.ClickAt(x, y);
  EXPECT_NE(*value, before);
  driver.ClickAt(x, y);
  EXPECT_EQ(*value, before);
}

// GUI files over the install's (as a mod's are) with sizes that are no number
// or beyond any screen: the menu is drawn as the install's is, and the log
// names each refused number with its file.
TEST(GuiPlayerMods, BrokenSizesOverTheInstallLeaveTheMenuDrawnAndAreNamed) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  const std::string gui = bm2test::UseTempUserFolder() + "/data/gui/";
  ASSERT_TRUE(bm2test::WriteFile(gui + "_config.xml",
                                 "<GUI width=\"nan\" height=\"1e308\" tooltipsTimeMsec=\"600\"/>"));
  std::string menu = bm2test::ReadFile(bm2test::SourceDir() + "/data/gui/menu_main.xml");
  const std::string panel = "name=\"Menu_Main_Panel\" origin=\"-420 0\" sizeX=\"320\"";
  const size_t at = menu.find(panel);
  ASSERT_NE(at, std::string::npos);
  menu.replace(at, panel.size(), "name=\"Menu_Main_Panel\" origin=\"-420 0\" sizeX=\"1e308\"");
  ASSERT_TRUE(bm2test::WriteFile(gui + "menu_main.xml", menu));
  guitest::GameDriver driver;
  ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus()) << driver.Log();
  int x = 0, y = 0;
  ASSERT_TRUE(driver.ItemPoint("Menu_Main_Panel", -140.0f, -180.0f, &x, &y));
  EXPECT_TRUE(Near(driver.Pixel(x, y), kPanel, kTolerance)) << std::hex << driver.Pixel(x, y);
  EXPECT_EQ(g_GUIManager->guiWidth, 1280);
  EXPECT_EQ(g_GUIManager->guiHeight, 960);
  const std::string log = driver.Log();
  for (const std::string& line :
       {"GUI: width=\"nan\" is no finite number, default kept (" + gui + "_config.xml line 1)\n",
        "GUI: height=\"1e308\" is outside 16..16384, default kept (" + gui + "_config.xml line 1)\n",
        "StaticImage Menu_Main_Panel: sizeX=\"1e308\" is outside 0..65536, default kept (" + gui +
            "menu_main.xml line "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  driver.Stop();
  unlink((gui + "_config.xml").c_str());
  unlink((gui + "menu_main.xml").c_str());
}

// A file of an active mod that the game refuses gives way to the install's
// file of the same path. With each broken mod the game starts to a main menu
// whose buttons show their English texts in a column, Play opens the mission
// select, and the log names the mod and its file.
TEST(GuiPlayerMods, AModsRefusedFileGivesWayToTheInstallsAndTheMenuStaysUsable) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  const std::string user = bm2test::UseTempUserFolder();
  const std::string mod = user + "/mods/broken";
  const std::string source = bm2test::SourceDir() + "/data/";
  // The install's fonts with the menu buttons' font given a face of the mod's.
  const auto buttonFace = [&](const std::string& file) {
    std::string fonts = bm2test::ReadFile(source + "fonts/fonts.xml");
    const std::string entry = "name=\"paragraph_2\" type=\"truetype\" file=\"data/fonts/DejaVuSans.ttf\"";
    const size_t at = fonts.find(entry);
    if (at != std::string::npos)
      fonts.replace(at, entry.size(), "name=\"paragraph_2\" type=\"truetype\" file=\"" + file + "\"");
    return fonts;
  };
  const std::string menu = bm2test::ReadFile(source + "gui/menu_main.xml");
  const std::string otherRoot = std::regex_replace(menu, std::regex("<(/?)GUIItems>"), "<$1GUIScreens>");
  const std::string allNan =
      std::regex_replace(menu, std::regex("(origin|sizeX|sizeY)=\"[^\"]*\""), "$1=\"nan\"");
  ASSERT_NE(otherRoot, menu);
  ASSERT_NE(allNan, menu);

  const std::string named = "the mod \"Broken Mod\" (" + mod + ")";
  const auto font = [&](const char* file, const char* why) {
    return "CFontManager::LoadFontsXML(): " + named + " names the font file " + file +
           " for the font paragraph_2 in " + mod + "/fonts/fonts.xml, which cannot be used: " + why +
           "; the game's font paragraph_2 (data/fonts/DejaVuSans.ttf, from data/fonts/fonts.xml) is used in "
           "its "
           "place\n";
  };
  const auto refused = [&](const char* reader, const char* file) {
    return std::string(reader) + ": " + named + " gives " + mod + "/" + file + ", which is refused: data/" +
           file + " is read in its place\n";
  };
  const struct {
    const char* name;
    const char* file;  // below the mod's folder
    std::string text;
    std::string line;  // after "[Warning] "
  } kCases[] = {
      {"a font file missing", "fonts/fonts.xml", buttonFace("data/fonts/Missing.ttf"),
       font("data/fonts/Missing.ttf", "it is not there")},
      {"a font file a FIFO", "fonts/fonts.xml", buttonFace("data/fonts/Odd.ttf"),
       font("data/fonts/Odd.ttf", "it is not a regular file")},
      {"a font file that is no font", "fonts/fonts.xml", buttonFace("data/fonts/Notes.ttf"),
       font("data/fonts/Notes.ttf", "it is no font file")},
      {"localisation over the bound", "localization/english.txt", "@menu_play=Modded Play\n",
       refused("CLocalizationManager::LoadAll()", "localization/english.txt")},
      {"_config.xml without <GUI>", "gui/_config.xml", "<Config width=\"1280\" height=\"720\"/>",
       refused("GUIManager::LoadConfig()", "gui/_config.xml")},
      {"_config.xml that does not parse", "gui/_config.xml", "<GUI width=\"1280\" height=\"720\"",
       refused("GUIManager::LoadConfig()", "gui/_config.xml")},
      {"menu_main.xml of another root", "gui/menu_main.xml", otherRoot,
       refused("GUIManager::MergeLoadFromFile()", "gui/menu_main.xml")},
      {"menu_main.xml with every number nan", "gui/menu_main.xml", allNan,
       refused("GUIManager::MergeLoadFromFile()", "gui/menu_main.xml")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(mod);
    ASSERT_TRUE(bm2test::WriteFile(mod + "/mod.xml", "<Mod name=\"Broken Mod\" gameVersion=\"1\"/>"));
    const std::string file = mod + "/" + c.file;
    ASSERT_TRUE(bm2test::WriteFile(file, c.text));
    if (strstr(c.file, "localization/"))
      ASSERT_EQ(truncate(file.c_str(), CLocalizationManager::kMaxFileBytes + 1), 0);
    std::unique_ptr<bm2test::FifoWatch> fifo;
    if (strstr(c.name, "FIFO")) fifo = std::make_unique<bm2test::FifoWatch>(mod + "/fonts/Odd.ttf");
    if (strstr(c.name, "no font")) ASSERT_TRUE(bm2test::WriteFile(mod + "/fonts/Notes.ttf", "just some notes\n"));
    ASSERT_TRUE(bm2test::WriteFile(
        user + "/options.xml",
        "<?xml version=\"1.0\"?>\n<Options fileVersion=\"1\"><Mods path0=\"" + mod + "\"/></Options>\n"));
    unlink((user + "/log.txt").c_str());

    guitest::GameDriver driver;
    ASSERT_TRUE(driver.Start(800, 450)) << driver.Log();
    ASSERT_TRUE(driver.ToMenus()) << driver.Log();
    const std::string log = driver.Log();
    EXPECT_NE(log.find("[Warning] " + c.line), std::string::npos) << c.line << "\n" << log;
    EXPECT_EQ(g_GUIManager->guiHeight, 720);

    const auto* title = dynamic_cast<const GUI::StaticText*>(driver.Find("Menu_Main_Title"));
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->GetText(), "Brackenmoor 2");
    // Every entry of the menu: its English label drawn light over its dark
    // face, each on a row of its own.
    const GUI::Item* panel = driver.Find("Menu_Main_Panel");
    ASSERT_NE(panel, nullptr);
    std::vector<float> rows;
    for (const GUI::Item* child = panel->FirstChild(); child; child = child->NextSibling()) {
      if (child->GetType() != GUI::TYPE_BUTTON || child->hidden) continue;
      const GUI::StaticText* label = static_cast<const GUI::Button*>(child)->texts[0];
      ASSERT_NE(label, nullptr);
      SCOPED_TRACE(label->GetText());
      EXPECT_NE(label->GetText()[0], '@');
      ASSERT_EQ(label->lines.Count(), 1);
      const GUI::sTextLine& line = label->lines[0];
      int light = 0;
      for (float gx = line.x; gx < line.x + float(line.width); gx += 1.0f)
        for (float gy = line.y; gy < line.y + float(line.height); gy += 1.0f) {
          float wx = 0.0f, wy = 0.0f;
          g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
          const uint32_t p = driver.Pixel(int(wx), driver.height - 1 - int(wy));
          light += (p >> 16 & 0xFF) > 0xB0 && (p >> 8 & 0xFF) > 0xB0 && (p & 0xFF) > 0xB0;
        }
      EXPECT_GT(light, 10);
      rows.push_back(child->position[1]);
    }
    EXPECT_GE(rows.size(), 4u);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end()) << "entries on one spot";

    const auto* play = static_cast<const GUI::Button*>(driver.Find("Menu_Main_Play"));
    ASSERT_TRUE(play && play->texts[0]);
    EXPECT_STREQ(play->texts[0]->GetText(), "Play");
    ASSERT_TRUE(driver.Click("Menu_Main_Play"));
    EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
    EXPECT_TRUE(Near(driver.ItemPixel("MissionSelect_Panel", 200.0f, -250.0f), kPanel, kTolerance))
        << std::hex << driver.ItemPixel("MissionSelect_Panel", 200.0f, -250.0f);
    driver.Stop();
    if (fifo) EXPECT_FALSE(fifo->Release()) << "something opened the FIFO";
  }
  std::filesystem::remove_all(mod);
  unlink((user + "/options.xml").c_str());
}

// The world's files as a mod gives them: a map or a bundle file the game
// refuses gives way to the install's file of its path, a template of the same name replaces the
// install's, a map entity of an unknown template is dropped. With each mod no
// error box comes up, the mission select lists every mission, and the log
// names the mod and its file; with the map mods Sample House starts to its
// deploy screen.
TEST(GuiPlayerMods, AModsWorldFilesRaiseNoBoxAndEveryMissionStaysPlayable) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  const std::string user = bm2test::UseTempUserFolder();
  const std::string mod = user + "/mods/world";
  const std::string source = bm2test::SourceDir() + "/data/";
  const std::string house = bm2test::ReadFile(source + "maps/sample_house.xml");
  std::string nested = house;
  std::string open, close;
  for (int i = 0; i < 120; ++i) open += "<a>", close += "</a>";
  nested.replace(nested.find("<Entities>"), 10, "<Entities>" + open);
  nested.replace(nested.find("</Entities>"), 11, close + "</Entities>");
  std::string unknown = house;
  unknown.replace(unknown.find("<Entities>"), 10, "<Entities>\n<Entity template=\"NoSuchTemplate\"/>");
  const int entitiesLine =
      int(std::count(house.begin(), house.begin() + long(house.find("<Entities>")), '\n')) + 2;

  const std::string named = "the mod \"World Mod\" (" + mod + ")";
  const std::string refusedMap =
      "[Warning] Map::Load(): " + named + " gives " + mod +
      "/maps/sample_house.xml, which is refused: data/maps/sample_house.xml is read in "
      "its place\n";
  const auto dropped = [&](const char* loader) {
    return std::string("[Error] ") + loader + "(data/maps/sample_house.xml) line " +
           std::to_string(entitiesLine) + ": an entity of the unknown template 'NoSuchTemplate', dropped (" +
           named + " gives " + mod + "/maps/sample_house.xml)\n";
  };
  const auto replaced = [&](const char* name, const char* file) {
    return std::string("ObjectLibrary::MergeEntity() Overwriting '") + name + "' of data/entities/" + file +
           " with the one of " + mod + "/entities/" + file + "\n";
  };
  const struct {
    const char* name;
    const char* file;  // below the mod's folder
    std::string text;
    std::vector<std::string> lines;  // each once
    bool start;                      // Sample House started
  } kCases[] = {
      {"a map that does not parse",
       "maps/sample_house.xml",
       house.substr(0, house.size() / 2),
       {refusedMap},
       true},
      {"a map nesting past the parser's limit", "maps/sample_house.xml", nested, {refusedMap}, true},
      {"an unchanged copy of entities/props.xml",
       "entities/props.xml",
       bm2test::ReadFile(source + "entities/props.xml"),
       {replaced("Crate", "props.xml")},
       false},
      {"an unchanged copy of entities/humans.xml",
       "entities/humans.xml",
       bm2test::ReadFile(source + "entities/humans.xml"),
       {replaced("Trooper Assaulter", "humans.xml")},
       false},
      {"a bundle file that does not parse",
       "maps_bundles/sample.xml",
       "<Maps><Bundle name=\"Mine\">",
       {"[Warning] GameClient::MergeMapsBundle(): " + named + " gives " + mod +
        "/maps_bundles/sample.xml, which is refused: data/maps_bundles/sample.xml is read in its place\n"},
       false},
      {"a map entity of an unknown template",
       "maps/sample_house.xml",
       unknown,
       {dropped("GameServer::LoadMap"), dropped("GameClient::LoadMap")},
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(mod);
    ASSERT_TRUE(bm2test::WriteFile(mod + "/mod.xml", "<Mod name=\"World Mod\" gameVersion=\"1\"/>"));
    ASSERT_TRUE(bm2test::WriteFile(mod + "/" + c.file, c.text));
    ASSERT_TRUE(bm2test::WriteFile(
        user + "/options.xml",
        "<?xml version=\"1.0\"?>\n<Options fileVersion=\"1\"><Mods path0=\"" + mod + "\"/></Options>\n"));
    unlink((user + "/log.txt").c_str());
    const nettest::ErrorBoxRecorder boxes;

    guitest::GameDriver driver;
    driver.lowCostShading = true;
    ASSERT_TRUE(driver.Start(800, 450)) << driver.Log();
    ASSERT_TRUE(driver.ToMenus()) << driver.Log();
    ASSERT_TRUE(driver.Click("Menu_Main_Play"));
    driver.Frames(2);
    ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
    const std::vector<std::string> missions = guitest::ShippedMissions();
    EXPECT_EQ(missions.size(), 8u);
    for (const std::string& mission : missions)
      EXPECT_NE(driver.Find(("data/maps/" + mission + ".xml").c_str()), nullptr) << mission;
    const auto* progress =
        dynamic_cast<const GUI::StaticText*>(driver.Find("#current_pack_missions_progress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_STREQ(progress->GetText(), "0/8");

    if (c.start) {
      GameClient* client = g_GameClient;
      driver.MoveTo(2, 2);
      driver.Frames(2);
      ASSERT_TRUE(driver.Click("data/maps/sample_house.xml", 70.0f, -100.0f));
      for (int i = 0; i < 400 && client->GetState() != GAMECLIENT_STATE_IN_MAP; ++i) driver.Frame();
      ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP) << driver.Log();
      const uint32_t own = 1u << client->connection.ownPlayerIndex;
      for (int i = 0; i < 200 && !(client->IsPlayerDeploying(own) && g_GameGUI->IsItemShown("HUD_Deploy"));
           ++i)
        driver.Frame();
      EXPECT_TRUE(g_GameGUI->IsItemShown("HUD_Deploy"));
      EXPECT_STREQ(client->map->name, "Sample House");
    }
    const std::string log = driver.Log();
    for (const std::string& line : c.lines) EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << "\n" << log;
    driver.Stop();
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  }
  std::filesystem::remove_all(mod);
  unlink((user + "/options.xml").c_str());
}
}  // namespace
