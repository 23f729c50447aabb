// Movies on the logo movie, and the shipped GUI data, on the null GL with the
// client's texture and shader start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/gui/gui_widgets.h"
#include "client/gui/gui_events.h"
#include "client/gui/guimanager.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "core/eventsystem.h"
#include "render/render_test_support.h"

using GUI::Item;
using GUI::Movie;

namespace {
using rendertest::ErrorBoxRecorder;

// Each movie hangs under one plain Item, so a test can hide the movie itself or its ancestor.
// Layout and drawing are driven by hand, with the elapsed milliseconds passed to UpdateLayout, so
// the timing does not depend on a real clock.
class GuiMovieTest : public rendertest::NullEngineTest {
 protected:
  // An fps of 0 leaves the frame time to the file. The countdown is seeded here: 0 makes a frame
  // due on the first update, while kPaused holds the movie on its still.
  Movie* MakeMovie(int fps, bool autoPlay) {
    Movie* m = new Movie;
    m->SetName("logo");
    std::strcpy(m->file, "data/movies/logo.ogv");
    m->fps = fps;
    m->autoPlay = autoPlay;
    m->countdown = autoPlay ? 0 : Movie::kPaused;
    m->sizeX = 32;
    m->sizeY = 24;
    parent.AddChild(m);
    return m;
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result. The fallback command
  // keeps a failed draw from indexing an empty list.
  GUI::sDrawCommand Draw(Movie* m) {
    Array<GUI::sDrawCommand> list;
    m->Render(list);
    EXPECT_EQ(list.Count(), 1);
    return list.Count() ? list[0] : GUI::sDrawCommand{};
  }
  Item parent;
};

TEST_F(GuiMovieTest, PausedStillIsGreyUntilPlayed) {
  Movie* m = MakeMovie(0, false);
  // Even a paused movie opens its file on the first update, which creates the sprite and texture
  // read below.
  m->UpdateLayout(16);
  ASSERT_NE(m->sprite, nullptr) << log.Text();
  const sTexture& tex = g_TextureManager.GetTexture(m->sprite->texture);
  // The name joins the item id and the file name without its folder, so id 5 would give
  // 5_logo.ogv.
  EXPECT_EQ(std::string(tex.name), std::to_string(m->id) + "_logo.ogv");
  EXPECT_EQ(tex.width, 640);  // the logo movie's own width
  EXPECT_EQ(tex.mips, 2);
  EXPECT_EQ(tex.format, TEXFMT_SRGB8);
  EXPECT_EQ(tex.wrapS, TEXWRAP_CLAMP_TO_EDGE);
  // The quad follows the item's 32 by 24 size, not the video's, and its height is negated.
  EXPECT_FLOAT_EQ(m->sprite->width, 32.0f);
  EXPECT_FLOAT_EQ(m->sprite->height, -24.0f);
  EXPECT_GT(m->greyProgram, 0);
  GUI::sDrawCommand c = Draw(m);
  EXPECT_EQ(c.program, m->greyProgram);
  EXPECT_EQ(m->sprite->corners[0].color, Movie::kPausedTint);
  m->UpdateLayout(5000);  // paused: still far from the next frame
  EXPECT_GT(m->countdown, Movie::kPausedAbove);

  GUI::sAction play;
  play.type = GUI::ACTION_PLAY_MOVIE;
  play.target = m;
  // Playing clears the grey program and tint, and makes a frame due at the next update.
  GUI::ExecuteAction(&play);
  m->UpdateLayout(16);
  c = Draw(m);
  EXPECT_EQ(c.program, 0);
  EXPECT_EQ(m->sprite->corners[0].color, 0xFFFFFFFFu);
  EXPECT_EQ(m->countdown, 100 - 16);  // the logo's frames last 100 ms; 16 of it went by
}

TEST_F(GuiMovieTest, FramesAdvanceByFrameRate) {
  Movie* m = MakeMovie(25, true);
  struct Step {
    int ms, countdown;
  };
  // 40 ms a frame; with 40 ms left, 100 ms decodes two and the next is due in 20.
  const Step steps[] = {{0, 40}, {16, 24}, {24, 40}, {100, 20}, {20, 40}};
  // The rows share one movie, so each starts from the countdown the last one left. After {16, 24},
  // the 24 ms step lands exactly on 0, which already counts as due and adds 40 again.
  for (const Step& s : steps) {
    m->UpdateLayout(s.ms);
    EXPECT_EQ(m->countdown, s.countdown) << s.ms;
  }
  // A frame time of 0 counts as 1 ms, so advancing still ends.
  Movie* fast = MakeMovie(2000, true);
  fast->UpdateLayout(0);
  // The countdown goes from 1 to -4, then five frames of 1 ms bring it back to 1.
  fast->UpdateLayout(5);
  EXPECT_EQ(fast->countdown, 1);
}

TEST_F(GuiMovieTest, HideAndShowRestart) {
  Movie* m = MakeMovie(0, true);
  m->UpdateLayout(0);
  ASSERT_NE(m->player, nullptr);
  const uint32_t first = m->sprite->texture;
  // Hiding drops both the player and the sprite, so pointers taken from them earlier must not be
  // used afterwards.
  m->Hide();
  EXPECT_EQ(m->player, nullptr);
  EXPECT_EQ(m->sprite, nullptr);
  Array<GUI::sDrawCommand> list;
  m->Render(list);
  EXPECT_EQ(list.Count(), 0);
  // Show reopens the movie at once, with no UpdateLayout in between.
  m->Show();
  ASSERT_NE(m->player, nullptr);
  EXPECT_NE(m->sprite, nullptr);
  (void)first;
  // An ancestor hiding closes it too.
  parent.Hide();
  EXPECT_EQ(m->player, nullptr);
  // A file that cannot open draws nothing and is not retried every frame.
  Movie* bad = MakeMovie(0, true);
  std::strcpy(bad->file, "data/movies/missing.ogv");
  // Setting the field directly makes the parent visible without running Show.
  parent.hidden = false;
  bad->UpdateLayout(0);
  bad->UpdateLayout(16);
  EXPECT_EQ(bad->sprite, nullptr);
  EXPECT_TRUE(bad->openFailed);
}

class GuiHelpersTest : public rendertest::NullEngineTest {};

TEST_F(GuiHelpersTest, ProgressBarsRepeatAndMirroringFlips) {
  GUIManager manager;
  Item bar;
  bar.sizeX = 200;
  bar.sizeY = 20;
  GUI::StaticImage* element = new GUI::StaticImage;
  element->SetName("#bar_element");
  element->sizeX = 20;
  element->sizeY = 20;
  element->sprite = new RenderInstance2D;
  element->sprite->Init();
  bar.AddChild(element);
  struct Case {
    float fraction, width;
  };
  // Never narrower than the element itself, never wider than the bar.
  const Case cases[] = {{-1.0f, 20}, {0.0f, 20}, {0.5f, 100}, {1.0f, 200}, {2.0f, 200}};
  // All cases reuse one element, so a result must depend on the fraction alone and not on the
  // width left by the previous case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    // At 0.5 the width is 100, uMax is 5 and the origin is 50 - 100 = -50. Origins are centres, so
    // the left edge stays at -100, the bar's own left edge, for every fraction.
    manager.SetProgressBar(&bar, c.fraction);
    EXPECT_FLOAT_EQ(element->sprite->width, c.width);
    EXPECT_FLOAT_EQ(element->sprite->uMax, c.width / 20.0f);  // repeats, not stretches
    EXPECT_FLOAT_EQ(element->origin[0], c.width / 2 - 100.0f);
    // The position is already right without a layout pass.
    EXPECT_FLOAT_EQ(element->position[0], c.width / 2 - 100.0f);
  }

  Item panel;
  GUI::StaticText* text = new GUI::StaticText;
  text->textAlign = GUI::ALIGN_LEFT | GUI::ALIGN_TOP;
  text->origin[0] = 30.0f;
  panel.AddChild(text);
  GUI::StaticImage* image = new GUI::StaticImage;
  image->sprite = new RenderInstance2D;
  image->sprite->Init();
  // Starting with one flip set shows that mirroring adds FLAG_FLIP_X and keeps the other flags.
  image->sprite->flags = RenderInstance2D::FLAG_FLIP_Y;
  // The image sits under the text rather than the panel, so only a recursive walk reaches it.
  text->AddChild(image);
  image->origin[0] = -5.0f;
  panel.origin[0] = 11.0f;
  manager.MirrorItemHorizontally(&panel);
  EXPECT_EQ(text->textAlign, uint32_t(GUI::ALIGN_RIGHT | GUI::ALIGN_TOP));
  EXPECT_FLOAT_EQ(text->origin[0], -30.0f);
  EXPECT_FLOAT_EQ(image->origin[0], 5.0f);  // recursive
  EXPECT_EQ(image->sprite->flags, uint32_t(RenderInstance2D::FLAG_FLIP_Y | RenderInstance2D::FLAG_FLIP_X));
  EXPECT_FLOAT_EQ(panel.origin[0], 11.0f);  // the item itself stays
}

class GuiShippedDataTest : public rendertest::NullEngineTest {};

TEST_F(GuiShippedDataTest, MenusAndBoxesLoadAndWork) {
  // Must exist before Load so that error boxes raised while loading are recorded.
  ErrorBoxRecorder boxes;
  GUIManager manager;
  ASSERT_EQ(manager.Load(), 0) << log.Text();
  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].second);
  manager.SetViewport(0, 0, 1280, 720);
  for (const char* name : {"Menu_Main", "Menu_Loading", "#MessageBox_OK", "#MessageBox_YesNo", "Menu_MissionSelect",
                           "Menu_Endscreen", "Menu_Coop_Host"}) {
    Item* item = manager.FindItem(name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_TRUE(item->hidden) << name;
  }
  Item* menu = manager.FindItem("Menu_Main");
  // The menu is checked right after the call, so the manager has to handle the event before
  // TriggerEvent returns.
  g_EventSystem.TriggerEvent(GAME_GUI_OPEN_MAIN_MENU, nullptr);
  EXPECT_FALSE(menu->hidden);
  // The viewport width reaches the menu through this layout pass, which also comes before the draw
  // list is built.
  manager.UpdateLayout(16);
  EXPECT_EQ(menu->sizeX, 1280);
  Array<GUI::sDrawCommand> list;
  manager.BuildDrawList(list);
  EXPECT_GT(list.Count(), 4);
  g_EventSystem.TriggerEvent(GAME_GUI_HIDE_MAIN_MENU, nullptr);
  EXPECT_TRUE(menu->hidden);

  // The message boxes take their texts (ids shown as written) and go modal.
  EXPECT_TRUE(manager.ShowMessageBoxYesNo("@menu_quit", "@menu_quit_question", nullptr, 7));
  Item* box = manager.FindItem("#MessageBox_YesNo");
  EXPECT_EQ(manager.GetTopModalItem(), box);
  // The last argument of ShowMessageBoxYesNo travels in the Yes button's callback value.
  EXPECT_EQ(box->FindChild("#MessageBox_YesNo_Yes")->GetCallback().value, 7);
  EXPECT_STREQ(static_cast<GUI::StaticText*>(box->FindChild("#Caption"))->GetText(), "@menu_quit");
  // A button clicks on a release inside it.
  manager.UpdateLayout(16);
  // The layout pass above places the newly shown box, so the button's own position is a point
  // inside it.
  Item* no = box->FindChild("#MessageBox_YesNo_No");
  no->OnCursorUp(no->position[0], no->position[1]);
  EXPECT_TRUE(box->hidden);
  // Closing the box also takes it off the modal stack, so the next one starts again at a count of
  // 1.
  EXPECT_EQ(manager.GetModalCount(), 0);
  EXPECT_TRUE(manager.ShowMessageBoxOK("@menu_generic_error", "text"));
  EXPECT_EQ(manager.GetModalCount(), 1);
}

}  // namespace
