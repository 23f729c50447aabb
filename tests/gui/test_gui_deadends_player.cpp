// Dead ends a player met through the window: quitting a mission to the main
// menu, a mission that ended on slow frames, key taps shorter than a frame,
// the in-game menu over a solo game. The game runs in this process under
// Xvfb, driven through SDL events, the picture and the log read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/gltable.h"
#include "client/scene/gamerenderer.h"
#include "client/render/render.h"
#include "client/render/texturemanagerimpl.h"
#include "core/globals.h"
#include "platform/inputqueue.h"
#include "core/options.h"
#include "core/os.h"
#include "platform/os_opengl.h"
#include "common/map/map.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"
#include "server/game_server/game_server.h"

namespace {
using guitest::Near;

constexpr const char* kCard = "data/maps/sample_house.xml";
// The one-door map with a placed trooper and no deploy spots, copied under
// the user folder's data, where the server finds maps.
constexpr const char* kFixture = "tests/fixtures/maps/gui_door.xml";
constexpr const char* kDoorMap = "data/maps/gui_door.xml";
// The panel image's fill (data/textures/gui/panel.tga) as the window shows it.
constexpr uint32_t kPanel = 0x1E2A36;

class DeadEndsPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    driver.antialiasing = antialiasing;
    driver.renderScale = renderScale;
    driver.lowCostShading = lowCostShading;
    const std::string folder = bm2test::UseTempUserFolder() + "/data/maps";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(bm2test::WriteFile(folder + "/gui_door.xml", bm2test::ReadFile(bm2test::SourceDir() + "/" + kFixture)));
    const std::string options = folder + "/../../options.xml";
    remove(options.c_str());
    if (!storedOptions.empty()) {
      ASSERT_TRUE(bm2test::WriteFile(options, storedOptions));
    }
    // Half the smallest window, of its aspect: the GUI keeps its layout, and
    // the software renderer shades a quarter of the pixels.
    ASSERT_TRUE(driver.Start(512, 384)) << driver.Log();
    ASSERT_TRUE(driver.ToMenus());
    // The window is read back only where a test looks at it: a read a frame
    // is dear on the software renderer.
    driver.readBack = false;
  }
  void TearDown() override {
    driver.Stop();
    g_UserFolder[0] = 0;  // as the other player tests find it
  }
  // The one-door map, its deployment over: the planning pause.
  void EnterDoorMap() {
    Map* map = new Map(kDoorMap);
    ASSERT_EQ(map->Load(), 0);
    g_GameClient->mapList.Add(map);
    ASSERT_TRUE(driver.EnterMap(kDoorMap)) << driver.Log();
    g_GameClient->TogglePause();
    for (int i = 0; i < 100 && (g_GameClient->gameFlags & GAMEFLAG_DEPLOY); ++i) driver.Frame();
    ASSERT_FALSE(g_GameClient->gameFlags & GAMEFLAG_DEPLOY);
    for (int i = 0; i < 100 && !(g_GameClient->gameFlags & GAMEFLAG_PAUSE); ++i) driver.Frame();
    ASSERT_TRUE(g_GameClient->gameFlags & GAMEFLAG_PAUSE);
    driver.Frame();
  }
  // Esc held for a frame.
  void PressEsc() {
    driver.Key(SDL_SCANCODE_ESCAPE, true);
    driver.Frame();
    driver.Key(SDL_SCANCODE_ESCAPE, false);
    driver.Frame();
  }
  // Esc down and up again before the next frame.
  void TapEsc() {
    driver.Key(SDL_SCANCODE_ESCAPE, true);
    driver.Key(SDL_SCANCODE_ESCAPE, false);
    driver.Frame();
  }
  // Play, then the sample mission's card: frames until the client is in it.
  bool PlaySampleMission() {
    if (!driver.Click("Menu_Main_Play")) return false;
    driver.Frames(2);
    if (!g_GameGUI->IsItemShown("Menu_MissionSelect") || !driver.Click(kCard, 70.0f, -100.0f)) return false;
    for (int i = 0; i < 400 && g_GameClient->GetState() != GAMECLIENT_STATE_IN_MAP; ++i) driver.Frame();
    return g_GameClient->GetState() == GAMECLIENT_STATE_IN_MAP;
  }
  bool MenuShown() const { return g_GameGUI->IsItemShown("Menu_Ingame"); }
  static bool SoftwareRenderer() {
    return OS_IsSoftwareRenderer(reinterpret_cast<const char*>(g_GL.glGetString(GL_RENDERER)));
  }

  guitest::GameDriver driver;
  // An options file in the user folder before the start; none: a first start.
  std::string storedOptions;
  // The driver's anti-aliasing for the start; below 0 the stored one holds.
  int antialiasing = 0;
  // The driver's render scale for the start; below 0 the game's own holds.
  int renderScale = 100;
  // No ambient occlusion or costly effects: off where the settings are the test.
  bool lowCostShading = true;
};

// A first start: the options the game found for itself.
class FirstStartPlayer : public DeadEndsPlayer {
 protected:
  void SetUp() override {
    antialiasing = -1;
    renderScale = -1;
    lowCostShading = false;
    DeadEndsPlayer::SetUp();
  }
};

// A player who chose the full settings: 4x multisampling, ambient occlusion, high texture quality.
class FullSettingsPlayer : public DeadEndsPlayer {
 protected:
  void SetUp() override {
    storedOptions =
        "<Options fileVersion=\"1\"><Video antialiasing=\"3\" ssao=\"1\" textureQuality=\"1\"/>"
        "<Game uid=\"1\"/></Options>";
    antialiasing = -1;
    lowCostShading = false;
    DeadEndsPlayer::SetUp();
  }
};
}  // namespace

// Esc, "Quit to main menu": the main menu is drawn and works, and the next
// mission starts from it.
TEST_F(DeadEndsPlayer, QuittingAMissionToTheMainMenuDrawsItAndTheNextMissionStartsFromIt) {
  EnterDoorMap();
  PressEsc();
  ASSERT_TRUE(MenuShown());
  ASSERT_TRUE(driver.Click("Menu_Ingame_QuitToMenu"));
  for (int i = 0; i < 50 && g_GameClient->GetState() != GAMECLIENT_STATE_MENUS; ++i) driver.Frame();
  driver.MoveTo(2, 2);
  driver.readBack = true;
  driver.Frames(2);
  driver.readBack = false;
  ASSERT_EQ(g_GameClient->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
  EXPECT_FALSE(MenuShown());
  EXPECT_FALSE(g_GameGUI->IsItemShown("HUD"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("HUD_Deploy"));
  // Drawn: a corner of the menu's panel, not the black of an empty window.
  EXPECT_TRUE(Near(driver.ItemPixel("Menu_Main_Panel", -140.0f, -180.0f), kPanel, 12))
      << std::hex << driver.ItemPixel("Menu_Main_Panel", -140.0f, -180.0f);

  ASSERT_TRUE(PlaySampleMission()) << driver.Log();
  const uint32_t own = 1u << g_GameClient->connection.ownPlayerIndex;
  for (int i = 0; i < 200 && !g_GameGUI->IsItemShown("HUD_Deploy"); ++i) driver.Frame();
  EXPECT_TRUE(g_GameClient->IsPlayerDeploying(own));
  EXPECT_TRUE(g_GameGUI->IsItemShown("HUD_Deploy"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Main"));
}

// Frames over 100 ms step the game by 10 ms only; the end screen still opens
// 4.5 s after the mission ended, as the clock on the wall counts them.
TEST_F(DeadEndsPlayer, TheEndScreenOpensByItselfAfterItsDelayOnSlowFrames) {
  EnterDoorMap();
  driver.frameUs = 300000;
  driver.FinishMission(kDoorMap, 0, 61000, "@scenario_hostage_lose_all");
  int overAt = -1, shownAt = -1;
  for (int i = 0; i < 40 && shownAt < 0; ++i) {
    driver.Frame();
    if (overAt < 0 && g_GameClient->runState == RUNSTATE_OVER) overAt = i;
    if (g_GameGUI->IsItemShown("Menu_Endscreen")) shownAt = i;
  }
  ASSERT_GE(overAt, 0);
  ASSERT_GE(shownAt, 0) << "no end screen after 12 s";
  EXPECT_NEAR(shownAt - overAt, 4500 / 300, 1);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Endscreen_Title_Lost"));
}

// A tap that goes down and up between two frames counts, and two of them
// count twice, one change a frame.
TEST_F(DeadEndsPlayer, KeyTapsShorterThanAFrameAreEachSeenOnce) {
  EnterDoorMap();
  ASSERT_FALSE(MenuShown());
  TapEsc();
  EXPECT_TRUE(MenuShown());
  driver.Frame();
  EXPECT_TRUE(MenuShown());
  // Two taps in one frame: closed, then open again two frames on.
  driver.Key(SDL_SCANCODE_ESCAPE, true);
  driver.Key(SDL_SCANCODE_ESCAPE, false);
  driver.Key(SDL_SCANCODE_ESCAPE, true);
  driver.Key(SDL_SCANCODE_ESCAPE, false);
  driver.Frame();
  EXPECT_FALSE(MenuShown());
  driver.Frame();
  EXPECT_FALSE(MenuShown());
  driver.Frame();
  EXPECT_TRUE(MenuShown());
  driver.Frames(2);
  EXPECT_TRUE(MenuShown());
  // A held key repeating within a frame changes nothing more.
  driver.Key(SDL_SCANCODE_ESCAPE, true);
  driver.Key(SDL_SCANCODE_ESCAPE, true);
  driver.Key(SDL_SCANCODE_ESCAPE, true);
  driver.Frame();
  EXPECT_FALSE(MenuShown());
  driver.Key(SDL_SCANCODE_ESCAPE, false);
  driver.Frames(3);
  EXPECT_FALSE(MenuShown());
}

// A solo game waits behind the in-game menu and goes on when it closes; a
// pause the player made stays.
TEST_F(DeadEndsPlayer, TheInGameMenuHoldsASoloGame) {
  EnterDoorMap();
  // Play: the world runs.
  driver.Key(SDL_SCANCODE_SPACE, true);
  driver.Frame();
  driver.Key(SDL_SCANCODE_SPACE, false);
  driver.Frames(4);
  ASSERT_EQ(g_GameServer->runState, RUNSTATE_RUNNING);
  int32_t before = g_GameServer->gameTime;
  driver.Frames(10);
  ASSERT_GT(g_GameServer->gameTime, before) << "the world runs";

  PressEsc();
  ASSERT_TRUE(MenuShown());
  driver.Frames(3);
  before = g_GameServer->gameTime;
  const int32_t clientBefore = g_GameClient->gameTime;
  driver.Frames(20);
  EXPECT_EQ(g_GameServer->gameTime, before) << "behind the menu";
  EXPECT_LE(g_GameClient->gameTime - clientBefore, 50);
  PressEsc();
  ASSERT_FALSE(MenuShown());
  driver.Frames(3);
  before = g_GameServer->gameTime;
  driver.Frames(10);
  EXPECT_GT(g_GameServer->gameTime, before) << "the menu closed";

  // Paused with the pause key, the menu opening and closing leaves it paused.
  driver.Key(SDL_SCANCODE_SPACE, true);
  driver.Frame();
  driver.Key(SDL_SCANCODE_SPACE, false);
  driver.Frames(3);
  PressEsc();
  driver.Frames(2);
  PressEsc();
  ASSERT_FALSE(MenuShown());
  driver.Frames(3);
  before = g_GameServer->gameTime;
  driver.Frames(10);
  EXPECT_EQ(g_GameServer->gameTime, before) << "the player's own pause";
}

// On a software renderer a first start takes the cheapest settings and says
// so; what the player then chooses in Options stays over the next start.
TEST_F(FirstStartPlayer, ASoftwareRendererStartsCheapestAndKeepsThePlayersChoices) {
  if (!SoftwareRenderer()) GTEST_SKIP() << "a hardware renderer";
  EXPECT_NE(driver.Log().find("draws in software: starting with the cheapest settings"), std::string::npos)
      << driver.Log();
  EXPECT_EQ(g_Options.antialiasing, 0);
  EXPECT_EQ(g_Options.ssao, 0);
  EXPECT_EQ(g_Options.textureQuality, 0);
  EXPECT_EQ(g_Options.vfxQuality, 0);
  EXPECT_EQ(g_Options.renderScale, 50);
  // The scene's targets are made with the first map (the menus draw none): at half size.
  EXPECT_EQ(driver.Log().find("the scene is drawn at"), std::string::npos) << driver.Log();
  g_GameRenderer->EnsureSceneTargets();
  EXPECT_NE(driver.Log().find("the scene is drawn at 50% of the window"), std::string::npos) << driver.Log();
  ASSERT_TRUE(driver.Click("Menu_Main_Options"));
  auto text = [&](const char* name) {
    auto* item = dynamic_cast<GUI::StaticText*>(driver.Find(name));
    return std::string(item && item->GetText() ? item->GetText() : "");
  };
  auto* quality = dynamic_cast<GUI::Checkbox*>(driver.Find("Options_TextureQuality"));
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(text("Options_Antialiasing"), "None");
  EXPECT_EQ(text("Options_SSAO"), "Disabled");
  EXPECT_EQ(quality->state, 0);
  auto* halfSize = dynamic_cast<GUI::Checkbox*>(driver.Find("Options_HalfSizeScene"));
  ASSERT_NE(halfSize, nullptr);
  EXPECT_EQ(halfSize->state, 1);

  ASSERT_TRUE(driver.Click("Options_Antialiasing_Next"));
  ASSERT_TRUE(driver.Click("Options_SSAO_Next"));
  ASSERT_TRUE(driver.Click("Options_TextureQuality"));
  ASSERT_TRUE(driver.Click("Options_HalfSizeScene"));
  ASSERT_TRUE(driver.Click("Options_Apply"));
  driver.Stop();
  // The next start begins a new log (a start after a full shutdown is a first
  // start) or writes on in the same one: only its own lines count.
  const std::string before = driver.Log();
  ASSERT_TRUE(driver.Start(512, 384)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  EXPECT_EQ(g_Options.antialiasing, 1);
  EXPECT_EQ(g_Options.ssao, 1);
  EXPECT_EQ(g_Options.textureQuality, 1);
  EXPECT_EQ(g_Options.renderScale, 100);
  const std::string all = driver.Log();
  const bool appended = all.size() >= before.size() && all.compare(0, before.size(), before) == 0;
  const std::string next = appended ? all.substr(before.size()) : all;
  EXPECT_NE(next.find("Options::Load() done!"), std::string::npos) << next;
  EXPECT_EQ(next.find("draws in software"), std::string::npos) << next;
}

// The full settings on a software renderer, zoomed out and panned over the
// map: the textures filter without anisotropy, whose cost there has no bound
// (a frame held for minutes), and the log says why.
TEST_F(FullSettingsPlayer, ZoomingAndPanningOnASoftwareRendererFiltersWithoutAnisotropy) {
  if (!SoftwareRenderer()) GTEST_SKIP() << "a hardware renderer";
  EnterDoorMap();
  EXPECT_EQ(g_Options.antialiasing, 3);
  EXPECT_EQ(g_Options.textureQuality, 1);
  driver.MoveTo(driver.width / 2, driver.height / 2);
  for (int i = 0; i < 4; ++i) {
    driver.Wheel(-3);
    driver.Frame();
  }
  driver.Key(SDL_SCANCODE_LEFT, true);
  driver.Frames(4);
  driver.Key(SDL_SCANCODE_LEFT, false);
  driver.Key(SDL_SCANCODE_UP, true);
  driver.Frames(4);
  driver.Key(SDL_SCANCODE_UP, false);
  driver.Frame();
  int mipmapped = 0;
  for (uint32_t id = 1; id < g_TextureManagerImpl.GetIdCount(); ++id) {
    const sTexture& t = g_TextureManager.GetTexture(id);
    if (t.refCount <= 0 || t.mips < 2 || TextureManager::GetTextureKind(t) != TEXKIND_2D) continue;
    ++mipmapped;
    GLfloat value = 0.0f;
    g_TextureManager.Bind(id, 0);
    reinterpret_cast<void (*)(GLenum, GLenum, GLfloat*)>(SDL_GL_GetProcAddress("glGetTexParameterfv"))(
        GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &value);
    EXPECT_FLOAT_EQ(value, 1.0f) << (t.name ? t.name : "");
  }
  EXPECT_GT(mipmapped, 3);
  EXPECT_NE(driver.Log().find("OGL: no anisotropic filtering on the software renderer"), std::string::npos);
}

