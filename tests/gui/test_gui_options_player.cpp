// The options page and the main menu's own entries as a player uses them:
// the game started in this process under Xvfb, driven through SDL events,
// the picture read back from the window and the saved files from the user folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_slider.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/sound/soundmanager.h"
#include "core/globals.h"
#include "core/options.h"
#include "services/steam/steamlayer.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {
using guitest::Near;

// The knob's inner disc (data/textures/gui/slider_knob.tga) and its hover look.
constexpr uint32_t kKnob = 0xC8A050;
constexpr uint32_t kKnobHover = 0xE8C878;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
std::string UserFile(const char* name) { return std::string(g_UserFolder) + "/" + name; }

// A float attribute of options.xml; NaN when missing.
float SavedValue(const char* attribute) {
  const std::string text = bm2test::ReadFile(UserFile("options.xml"));
  const std::string key = std::string(attribute) + "=\"";
  const size_t at = text.find(key);
  return at == std::string::npos ? NAN : std::strtof(text.c_str() + at + key.size(), nullptr);
}

class OptionsPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    driver.keepStoredVsync = true;
    ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
    ASSERT_TRUE(driver.ToMenus());
  }
  GUI::Slider* Master() { return dynamic_cast<GUI::Slider*>(driver.Find("Options_Master_Volume")); }
  // The window column of the master-volume knob's centre, from the picture:
  // the middle of the knob-coloured pixels along the slider's row, over the track.
  int KnobColumn() {
    int x = 0, y = 0;
    if (!driver.ItemPoint("Options_Master_Volume", 0.0f, 0.0f, &x, &y)) return -1;
    int first = -1, last = -1;
    for (int px = ColumnOf(0.0f) - 12; px <= ColumnOf(1.0f) + 12; ++px) {
      const uint32_t p = driver.Pixel(px, y);
      if (Near(p, kKnob, 20) || Near(p, kKnobHover, 20)) {
        if (first < 0) first = px;
        last = px;
      }
    }
    return first < 0 ? -1 : (first + last) / 2;
  }
  // The window column where the knob stands for a value.
  int ColumnOf(float value) {
    GUI::Slider* s = Master();
    float wx = 0.0f, wy = 0.0f;
    g_GUIManager->GUIToWindow(s->position[0] - 90.0f + value * 180.0f, s->position[1], &wx, &wy);
    return int(std::floor(wx));
  }
  guitest::GameDriver driver;
};

TEST_F(OptionsPlayer, VolumeAndVsyncAreAppliedSavedAndShownAgainAfterARestart) {
  g_Options.masterVolume = 0.8f;
  g_Options.vsync = 1;
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Options"));
  ASSERT_NE(Master(), nullptr);
  // The knob stands where the stored value puts it.
  EXPECT_NEAR(KnobColumn(), ColumnOf(0.8f), 1);
  auto* vsync = dynamic_cast<GUI::Checkbox*>(driver.Find("Options_VSync"));
  ASSERT_NE(vsync, nullptr);
  EXPECT_EQ(vsync->state, 1);

  // Drag the knob to a quarter, a few steps at a time.
  int x = 0, y = 0;
  ASSERT_TRUE(driver.ItemPoint("Options_Master_Volume", Master()->knob->origin[0], 0.0f, &x, &y));
  driver.MoveTo(x, y);
  driver.Frame();
  driver.Button(SDL_BUTTON_LEFT, true);
  driver.Frame();
  const int target = ColumnOf(0.25f);
  for (int i = 1; i <= 4; ++i) {
    driver.MoveTo(x + (target - x) * i / 4, y + 2);
    driver.Frame();
  }
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Frame();
  EXPECT_NEAR(Master()->value, 0.25f, 0.01f);
  EXPECT_NEAR(KnobColumn(), target, 1);

  ASSERT_TRUE(driver.Click("Options_VSync"));
  EXPECT_EQ(vsync->state, 0);
  ASSERT_TRUE(driver.Click("Options_Apply"));
  EXPECT_NEAR(SavedValue("masterVolume"), 0.25f, 0.01f);
  EXPECT_EQ(SavedValue("vsync"), 0.0f);
  EXPECT_NEAR(SoundManager::s_Volumes[0], 0.25f, 0.01f);
  // Volumes and vsync need no restart.
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_ResolutionChanged_Restart"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_OK"));
  driver.Frame();
  const int before = KnobColumn();

  // A second start-up cycle reads the saved options.
  driver.Stop();
  ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  EXPECT_NEAR(g_Options.masterVolume, 0.25f, 0.01f);
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  driver.MoveTo(2, 2);
  driver.Frame();
  EXPECT_NEAR(KnobColumn(), before, 1);
  vsync = dynamic_cast<GUI::Checkbox*>(driver.Find("Options_VSync"));
  ASSERT_NE(vsync, nullptr);
  EXPECT_EQ(vsync->state, 0);
}

// Every check box the options page shows does something the game keeps: each
// one clicked, Apply, and after a restart each shows the tick it was given (a
// box nothing reads or saves comes back as it started).
TEST_F(OptionsPlayer, EveryCheckBoxOfTheOptionsPageKeepsItsTickAcrossARestart) {
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  const auto shownBoxes = [&] {
    std::vector<GUI::Checkbox*> boxes;
    std::function<void(GUI::Item*)> walk = [&](GUI::Item* item) {
      for (GUI::Item* c = item->FirstChild(); c; c = c->NextSibling()) {
        if (c->hidden) continue;
        if (c->GetType() == GUI::TYPE_CHECKBOX) boxes.push_back(static_cast<GUI::Checkbox*>(c));
        walk(c);
      }
    };
    if (GUI::Item* page = driver.Find("Menu_Options")) walk(page);
    return boxes;
  };
  std::map<std::string, int> given;
  for (GUI::Checkbox* box : shownBoxes()) {
    const std::string name = box->name.text ? box->name.text : "";
    const int before = box->state;
    ASSERT_TRUE(driver.Click(name.c_str())) << name;
    ASSERT_NE(box->state, before) << name << " does not answer a click";
    given[name] = box->state;
  }
  ASSERT_GE(given.size(), 5u);
  ASSERT_TRUE(driver.Click("Options_Apply"));

  driver.Stop();
  driver.renderScale = -1;  // the saved scene size, not the driver's own
  ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  std::map<std::string, int> shown;
  for (GUI::Checkbox* box : shownBoxes()) shown[box->name.text ? box->name.text : ""] = box->state;
  EXPECT_EQ(shown, given);
}

TEST_F(OptionsPlayer, SteppingToFullScreenAndApplyingShowsTheRestartNotice) {
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  auto* label = dynamic_cast<GUI::StaticText*>(driver.Find("Options_DisplayMode"));
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->GetText(), "Windowed");
  ASSERT_TRUE(driver.Click("Options_DisplayMode_Next"));
  ASSERT_TRUE(driver.Click("Options_DisplayMode_Next"));
  EXPECT_STREQ(label->GetText(), "Full screen");
  EXPECT_TRUE(driver.Find("Options_ResBut1")->acceptInput);
  ASSERT_TRUE(driver.Click("Options_Apply"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("#MessageBox_ResolutionChanged_Restart"));
  EXPECT_EQ(g_Options.mode, 2);
  EXPECT_EQ(SavedValue("mode"), 2.0f);
  // Its OK closes it.
  ASSERT_TRUE(driver.Click("#MessageBox_ResolutionChanged_OK"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_ResolutionChanged_Restart"));
  g_Options.mode = 0;  // the driver's window for the next start
}

TEST_F(OptionsPlayer, ResetProgressAnsweredYesStartsAFreshRoster) {
  ASSERT_TRUE(bm2test::WriteFile(UserFile("roster.xml"), "<Roster/>"));
  ASSERT_TRUE(bm2test::WriteFile(UserFile("unlocked.xml"), "<MapSaves version=\"1\"/>"));
  ASSERT_TRUE(bm2test::WriteFile(UserFile("mapsaves.xml"), "<MapSaves version=\"1\"/>"));
  Options::AddActiveMod("mods/sample");
  ASSERT_TRUE(driver.Click("Menu_Main_ResetProgress"));
  ASSERT_TRUE(g_GameGUI->IsItemShown("#MessageBox_YesNo"));
  ASSERT_TRUE(driver.Click("#MessageBox_YesNo_Yes"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_YesNo"));
  const std::string roster = bm2test::ReadFile(UserFile("roster.xml"));
  EXPECT_NE(roster, "<Roster/>");
  EXPECT_NE(roster.find("Alpha One"), std::string::npos) << roster;
  EXPECT_FALSE(Exists(UserFile("unlocked.xml")));
  EXPECT_FALSE(Exists(UserFile("mapsaves.xml")));
  EXPECT_TRUE(g_ActiveMods.IsEmpty());
}

TEST_F(OptionsPlayer, TheCallSignTypedInOptionsIsKeptAcrossARestartAndNamesThePlayer) {
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  auto* edit = dynamic_cast<GUI::Editbox*>(driver.Find("Options_PlayerName"));
  ASSERT_NE(edit, nullptr);
  EXPECT_STREQ(edit->GetText(), "");
  ASSERT_TRUE(driver.Click("Options_PlayerName"));
  driver.Text("Cpt Fox");
  driver.Frame();
  driver.Key(SDL_SCANCODE_RETURN, true);
  driver.Frame();
  driver.Key(SDL_SCANCODE_RETURN, false);
  driver.Frame();
  ASSERT_TRUE(driver.Click("Options_Apply"));
  EXPECT_NE(bm2test::ReadFile(UserFile("options.xml")).find("callSign=\"Cpt Fox\""), std::string::npos)
      << bm2test::ReadFile(UserFile("options.xml"));
  // Co-op games know the player by it from now on (a new game process takes
  // it from the options when it logs on).
  EXPECT_STREQ(SteamLayer_Current()->GetPersonaName(), "Cpt Fox");

  // A second start: the box shows it again, its text drawn.
  driver.Stop();
  ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  driver.MoveTo(2, 2);
  driver.Frame();
  edit = dynamic_cast<GUI::Editbox*>(driver.Find("Options_PlayerName"));
  ASSERT_NE(edit, nullptr);
  EXPECT_STREQ(edit->GetText(), "Cpt Fox");
  // The edit box's text colour (F2EBD9) over its dark field.
  const GUI::sTextLine& line = edit->text->lines[0];
  int lit = 0;
  for (float gx = line.x; gx < line.x + float(line.width); gx += 1.0f) {
    float wx = 0.0f, wy = 0.0f;
    g_GUIManager->GUIToWindow(gx, line.y + float(line.height) * 0.5f, &wx, &wy);
    lit += Near(driver.Pixel(int(wx), driver.height - 1 - int(wy)), 0xF2EBD9, 40);
  }
  EXPECT_GT(lit, 5);
}

// The options page in a 1024x768 and a 1280x720 window (4:3, 16:9): no two
// of its labels, boxes, slider knobs (anywhere on their tracks) and check
// boxes touch (the sliders' knobs touched the Video labels, the call sign's
// box "Scene at half resolution"); a long call sign typed stays inside its
// box; the call sign's tooltip, shown while the pointer rests on the box
// before and while he types, never stands over the box and its text (it hid
// the name being typed).
TEST_F(OptionsPlayer, NothingOnTheOptionsPageTouchesAtEitherSizeNorTheCallSignsTooltipTheTypedName) {
  constexpr float kGap = 4.0f;
  const int sizes[][2] = {{1024, 768}, {1280, 720}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    if (driver.width != size[0] || driver.height != size[1]) {
      driver.Stop();
      ASSERT_TRUE(driver.Start(size[0], size[1])) << driver.Log();
      ASSERT_TRUE(driver.ToMenus());
    }
    ASSERT_TRUE(driver.Click("Menu_Main_Options"));
    driver.MoveTo(2, 2);
    driver.Frames(2);
    const GUI::Item* panel = driver.Find("Menu_Options_Panel");
    ASSERT_NE(panel, nullptr);
    const std::vector<guitest::sDrawnRect> rects = guitest::DrawnRects(panel);
    EXPECT_GT(rects.size(), 40u);
    EXPECT_EQ(guitest::TouchingPairs(rects, kGap), "");

    auto* edit = dynamic_cast<GUI::Editbox*>(driver.Find("Options_PlayerName"));
    ASSERT_NE(edit, nullptr);
    const float box[4] = {edit->position[0] - float(edit->sizeX) / 2, edit->position[1] - float(edit->sizeY) / 2,
                          edit->position[0] + float(edit->sizeX) / 2, edit->position[1] + float(edit->sizeY) / 2};
    const auto tipClear = [&](const char* when) {
      SCOPED_TRACE(when);
      ASSERT_EQ(g_GUIManager->GetTooltipItem(), edit);
      ASSERT_TRUE(driver.TooltipBoxDrawn());
      const float* tip = g_GUIManager->shownTooltipBox;
      EXPECT_TRUE(tip[2] <= box[0] || box[2] <= tip[0] || tip[3] <= box[1] || box[3] <= tip[1])
          << "the tooltip " << tip[0] << "," << tip[1] << " to " << tip[2] << "," << tip[3] << " over the box "
          << box[0] << "," << box[1] << " to " << box[2] << "," << box[3];
    };
    // The pointer rests on the box, a little left of its middle, where the name begins.
    int x = 0, y = 0;
    ASSERT_TRUE(driver.ItemPoint("Options_PlayerName", -float(edit->sizeX) / 4, 0.0f, &x, &y));
    driver.MoveTo(x, y);
    driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
    tipClear("pointed at");
    driver.ClickAt(x, y);
    // Typed a key at a time, as the keyboard gives it.
    for (const char c : std::string("Sgt Wolfgang Mustermann")) {
      driver.Text(std::string(1, c).c_str());
      driver.Frame();
    }
    ASSERT_STREQ(edit->GetText(), "Sgt Wolfgang Mustermann");
    ASSERT_EQ(edit->text->lines.Count(), 1);
    const GUI::sTextLine& line = edit->text->lines[0];
    EXPECT_TRUE(line.x >= box[0] && line.x + float(line.width) <= box[2])
        << "the name spans " << line.x << " to " << line.x + float(line.width);
    // Off the box's edge and back while he types: its tooltip comes again.
    driver.MoveTo(x, y + int(edit->sizeY));
    driver.Frame();
    driver.MoveTo(x, y);
    driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
    tipClear("typing");
    driver.Key(SDL_SCANCODE_RETURN, true);
    driver.Frame();
    driver.Key(SDL_SCANCODE_RETURN, false);
    driver.Frame();
    ASSERT_TRUE(driver.Click("Options_Close"));
  }
}

// The main menu's How to play holds the README's steps in short: a page
// starting with each step the README's "How to play" walks through (its bold
// heads from Deploy to Go), in that order, Next turning to each and round to
// the first; every page drawn whole inside the panel, touching nothing.
TEST_F(OptionsPlayer, HowToPlayHasAPageForEachStepOfTheReadme) {
  const std::string readme = bm2test::ReadFile(bm2test::SourceDir() + "/README.md");
  const size_t from = readme.find("## How to play");
  ASSERT_NE(from, std::string::npos);
  const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
  std::vector<std::string> steps;
  bool started = false;
  for (size_t at = section.find("\n**"); at != std::string::npos; at = section.find("\n**", at + 1)) {
    const size_t end = section.find(".**", at);
    if (end == std::string::npos) break;
    const std::string head = section.substr(at + 3, end - at - 3);
    if (head == "Menus") {
      started = true;
      continue;
    }
    if (head.rfind("Winning", 0) == 0) break;
    if (started) steps.push_back(head);
  }
  ASSERT_GE(steps.size(), 4u) << section;

  ASSERT_TRUE(driver.Click("Menu_Main_HowToPlay"));
  ASSERT_TRUE(g_GameGUI->IsItemShown("howtoplay"));
  driver.MoveTo(2, 2);
  const GUI::Item* panel = driver.Find("howtoplay_panel");
  const GUI::Item* list = driver.Find("howtoplay_tut_list");
  ASSERT_TRUE(panel && list);
  const float fx = panel->sizeX / 32, fy = panel->sizeY / 32;
  std::vector<std::string> heads;
  std::string first;
  for (int turn = 0; turn < 20; ++turn) {
    driver.Frames(2);
    const GUI::StaticText* page = nullptr;
    for (const GUI::Item* c = list->FirstChild(); c; c = c->NextSibling())
      if (!c->hidden) page = static_cast<const GUI::StaticText*>(c);
    ASSERT_TRUE(page && page->GetType() == GUI::TYPE_STATIC_TEXT);
    const std::string text = page->GetText();
    if (text == first) break;
    if (first.empty()) first = text;
    heads.push_back(text.substr(0, text.find(':')));
    EXPECT_EQ(guitest::TouchingPairs(guitest::DrawnRects(panel), 4.0f), "") << text;
    for (const GUI::sTextLine& line : page->lines)
      EXPECT_TRUE(line.x >= panel->position[0] - panel->sizeX / 2 + fx &&
                  line.x + float(line.width) <= panel->position[0] + panel->sizeX / 2 - fx &&
                  line.y >= panel->position[1] - panel->sizeY / 2 + fy &&
                  line.y + float(line.height) <= panel->position[1] + panel->sizeY / 2 - fy)
          << text;
    ASSERT_TRUE(driver.Click("howtoplay_next"));
    driver.MoveTo(2, 2);
  }
  ASSERT_FALSE(first.empty());
  // The README's steps, each the head of a page, in the README's order.
  size_t next = 0;
  for (const std::string& step : steps) {
    const auto at = std::find(heads.begin() + long(next), heads.end(), step);
    EXPECT_NE(at, heads.end()) << "no page for the README's \"" << step << "\"";
    if (at != heads.end()) next = size_t(at - heads.begin()) + 1;
  }
}

TEST_F(OptionsPlayer, TheMainMenusTitleNamesTheGameWhole) {
  auto* title = dynamic_cast<GUI::StaticText*>(driver.Find("Menu_Main_Title"));
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title->GetText(), "Brackenmoor 2");
  // Drawn whole inside the panel's frame: the last character, the "2", shows
  // in the title's gold at the line's right end.
  const GUI::Item* panel = driver.Find("Menu_Main_Panel");
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(title->lines.Count(), 1);
  const GUI::sTextLine& line = title->lines[0];
  EXPECT_GT(line.x, panel->position[0] - panel->sizeX / 2 + panel->sizeX / 32);
  EXPECT_LT(line.x + float(line.width), panel->position[0] + panel->sizeX / 2 - panel->sizeX / 32);
  int gold = 0;
  for (float gx = line.x + float(line.width) * 0.88f; gx < line.x + float(line.width); gx += 1.0f)
    for (float gy = line.y; gy < line.y + float(line.height); gy += 1.0f) {
      float wx = 0.0f, wy = 0.0f;
      g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
      gold += Near(driver.Pixel(int(wx), driver.height - 1 - int(wy)), 0xE8C878, 40);
    }
  EXPECT_GT(gold, 6);
}

// The frame loop runs while neither flag is set and returns 0 when no
// restart was asked for (Common_RunGame).
TEST_F(OptionsPlayer, QuitSetsTheFlagThatEndsTheFrameLoopWithoutARestart) {
  ASSERT_FALSE(g_QuitRequested);
  ASSERT_TRUE(driver.Click("Menu_Main_Quit"));
  EXPECT_TRUE(g_QuitRequested);
  EXPECT_FALSE(g_RestartRequested);
  g_QuitRequested = false;
}
}  // namespace
