// The client object: construction and destruction order, the frame and tick,
// the logo, the state machine, the music, window events and the co-op helpers.
#include "client_test_support.h"

#include "client/entities/entity_client.h"
#include "client/gameinput.h"
#include "client/render/font.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/modelviewer.h"
#include "client/editor/editor.h"
#include "client/gui/guimanager.h"
#include "client/gui/localizationmanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/sound/soundmanager.h"
#include "client/entities/soundshader_client.h"
#include "client/visibilityedges.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/globals.h"
#include "services/tuningtool.h"
#include "core/utils.h"
#include "common/objectlibrary/objectlibrary.h"

using namespace cltest;

namespace {
const char kLogoVoice[] = "VOX_TRPR_EYESONTARGETmale_very_american";

// The length of a sound's only variant, in ms.
int32_t LengthMs(const char* name) {
  const SoundManager::sLoadedSound* data = SoundManager::GetSoundData(Utils::HashName(name));
  return data ? data->duration : -1;
}
}  // namespace

TEST(ClientLifecycle, BuildsAndTearsDownItsPiecesInOrder) {
  bm2test::GameGlobals globals;
  Platform::Install();
  UseProjectData();
  nettest::LogCapture log;
  auto* client = globals.Own(new GameClient(), g_GameClient);
  EXPECT_NE(g_GameInput, nullptr);
  // The screens object exists; its GUI manager comes with the first frame.
  EXPECT_NE(g_GameGUI, nullptr);
  EXPECT_EQ(g_GUIManager, nullptr);
  // The sound device is not waited for: it opens after the menu's first
  // frame, and what is played before waits for it. The zones are the client's.
  EXPECT_FALSE(SoundManager::s_Available || SoundManagerOpenAL::IsDeviceOpen());
  EXPECT_TRUE(SoundManager::IsAwaitingDevice());
  EXPECT_EQ(SoundManager::s_Zones, &g_ClientSoundZones);
  // Neither are the screen-size targets: the menus do not draw into them.
  EXPECT_FALSE(g_GameRenderer->HasSceneTargets());
  EXPECT_FALSE(log.Has("Game::LoadFramebuffers()"));
  EXPECT_FALSE(log.Has("SoundManager::Init()"));
  EXPECT_TRUE(log.Has("Render::Init() end"));
  EXPECT_TRUE(log.Has("sShaderProgram::BuildShader"));
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_LOGO);
  CTuningTool* tool = CTuningTool::GetInstance();
  TTBranch* network = tool->FindBranch("Network");
  ASSERT_NE(network, nullptr);
  const CTuningTool::sVariable* minSnaps = tool->FindVariable(network, "Client min snaps");
  ASSERT_NE(minSnaps, nullptr);
  EXPECT_STREQ(minSnaps->tooltip, "Min snaps queued before starting interpolation");
  EXPECT_EQ(*static_cast<int*>(minSnaps->address), 3);
  EXPECT_EQ(*static_cast<int*>(tool->FindVariable(network, "Client max snaps")->address), 4);
  EXPECT_TRUE(*static_cast<bool*>(tool->FindVariable(network, "Client snapshot interpolation")->address));
  EXPECT_NE(tool->FindVariable(tool->FindBranch("Config"), "Client FPS"), nullptr);

  // The first frame initialisation makes the rest; sound comes up after the
  // menu's first frame, at the options' volumes (ambience follows the game volume).
  g_Options.skipLogo = true;
  client->Update(1000);
  client->Update(2000);
  EXPECT_TRUE(SoundManager::s_Available && SoundManagerOpenAL::IsDeviceOpen());
  EXPECT_FALSE(SoundManager::IsAwaitingDevice());
  const float volumes[SoundManager::kNumVolumes] = {1.0f, 0.45f, 1.0f, 1.0f};
  for (int32_t i = 0; i < SoundManager::kNumVolumes; ++i) EXPECT_FLOAT_EQ(SoundManager::s_Volumes[i], volumes[i]) << i;
  const std::string startLog = log.Text();
  const size_t frame = startLog.find("GameClient: first menu frame drawn");
  const size_t sound = startLog.find("SoundManager::Init() end");
  ASSERT_NE(frame, std::string::npos);
  ASSERT_NE(sound, std::string::npos);
  EXPECT_LT(frame, sound);
  EXPECT_EQ(log.Count("SoundManager::Init() end"), 1);
  EXPECT_FALSE(g_GameRenderer->HasSceneTargets());
  globals.Delete(client);
  EXPECT_EQ(g_VisibilityEdges, nullptr);
  EXPECT_EQ(g_GameGUI, nullptr);
  EXPECT_EQ(g_GUIManager, nullptr);
  EXPECT_EQ(g_FontManager, nullptr);
  EXPECT_EQ(g_LocalizationManager, nullptr);
  EXPECT_TRUE(log.Has("Total Texture Memory: "));
  EXPECT_FALSE(SoundManagerOpenAL::IsDeviceOpen());
  EXPECT_EQ(SoundManager::s_Zones, nullptr);
}

// The window closed from outside while a frame loads the menus (seen by the
// look the frame takes after its work): the frame ends there, nothing drawn
// and no sound device opened. Either can take long on a lost window without
// a line in the log, which the quit's watchdog takes for a hang.
TEST(ClientLifecycle, AQuitAskedWhileAFrameLoadsEndsItUndrawnAndWithoutSound) {
  bm2test::GameGlobals globals;
  Platform::Install();
  UseProjectData();
  nettest::LogCapture log;
  auto* client = globals.Own(new GameClient(), g_GameClient);
  g_Options.skipLogo = true;
  client->Update(1000);
  const int swaps = Platform::swaps;
  g_ClientPlatform.PumpQuitEvents = [] { g_QuitRequested = true; };
  client->Update(2000);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS) << "the frame's work is done";
  EXPECT_EQ(Platform::swaps, swaps) << "a frame drawn after the quit";
  EXPECT_FALSE(log.Has("GameClient: first menu frame drawn"));
  EXPECT_FALSE(log.Has("SoundManager::Init()"));
  EXPECT_FALSE(SoundManagerOpenAL::IsDeviceOpen());
  g_QuitRequested = false;
  globals.Delete(client);
}

TEST_F(ClientFixture, FirstFrameInitialisationRunsInOrderAndEndsInTheMenus) {
  g_Options.skipLogo = true;
  Frame();
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_INIT);  // the frame loop loads the data now
  // A sound asked for before the device is up plays once it is.
  Client_PlaySound("logo");
  EXPECT_EQ(Playing("logo"), nullptr);
  Frame();
  EXPECT_NE(Playing("logo"), nullptr);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_NE(g_VisibilityEdges, nullptr);
  EXPECT_EQ(g_GameRenderer->effects.particlePool.Count(), 1200);  // filled by the renderer's set-up
  // The GUI is loaded, and the main menu's batch showed it.
  ASSERT_NE(g_GUIManager, nullptr);
  EXPECT_NE(g_GUIManager->root, nullptr);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
  EXPECT_NE(g_FontManager, nullptr);
  ASSERT_NE(g_LocalizationManager, nullptr);  // the shipped texts, read before the GUI
  EXPECT_STREQ(g_LocalizationManager->GetTextForId("@menu_play"), "Play");
  EXPECT_TRUE(client->imguiStarted);
  // The music waits for the sound device, which opens after the menu's first
  // frame; it starts with the next one.
  EXPECT_EQ(Playing("music_main_menu"), nullptr);
  EXPECT_TRUE(SoundManager::s_Available);
  Frame();
  EXPECT_NE(Playing("music_main_menu"), nullptr);
  ASSERT_GT(LengthMs("music_main_menu"), 0);
  EXPECT_EQ(client->musicTimer, LengthMs("music_main_menu") + 10000);
  EXPECT_NE(client->musicFilter, 0u);
}

TEST_F(ClientFixture, FrameTimeCarriesItsRemainderAndCapsLongFrames) {
  ToMenus();
  struct {
    uint64_t us;
    int32_t frameMs;
  } const kFrames[] = {
      {1500, 1},    {1500, 2},  // 1.5 ms, then 1.5 + the 0.5 left over
      {150000, 10},             // longer than 100 ms: a 10 ms step
      {400, 1},                 // below 1 ms the tick still moves by 1
      {99600, 100},             // with the 0.4 ms left over: 100 ms is not yet long
  };
  for (const auto& f : kFrames) {
    const int32_t before = client->clientTime;
    Frame(f.us);
    EXPECT_EQ(client->frameTime, f.frameMs) << f.us;
    EXPECT_EQ(client->clientTime - before, f.frameMs) << f.us;
  }
  EXPECT_EQ(g_InputQueue, nullptr);  // published only while the window is pumped
}

TEST_F(ClientFixture, OneDeferredRequestPerFrameInPriorityOrder) {
  ToMenus();
  nettest::LogCapture log;
  client->flags = GAMECLIENT_LEAVE_MAP | GAMECLIENT_TOGGLE_EDITOR | GAMECLIENT_RESTART_MAP;
  Frame();
  EXPECT_EQ(client->flags, uint32_t(GAMECLIENT_LEAVE_MAP | GAMECLIENT_TOGGLE_EDITOR));
  EXPECT_TRUE(log.Has("Game::RestartMap()\n\n"));
  EXPECT_EQ(g_Editor, nullptr);
  Frame();
  EXPECT_EQ(client->flags, uint32_t(GAMECLIENT_LEAVE_MAP));
  EXPECT_NE(g_Editor, nullptr);
  Frame();
  EXPECT_EQ(client->flags, 0u);
  EXPECT_EQ(g_Editor, nullptr);  // leaving the map closes the editor
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
}

TEST_F(ClientFixture, KeyTablesRingsAndLockKeys) {
  ToMenus();
  std::vector<sInputEvent> keys;
  for (int32_t k = 0; k < 17; ++k) keys.push_back(Key('a' + k, true));
  keys.push_back(Key(300, true));  // outside the tables
  keys.push_back(Key(-1, true));
  keys.push_back(Key(150, true));  // a lock key
  keys.push_back(Event(INPUT_EVENT_CHAR, 0x1F600, 0));
  Platform::frames = {keys, {Key(150, false), Key('a', false)}, {Key(150, true)}};
  Frame();
  const sInputState& s = g_InputState;
  // 18 keys into a ring of 16: the 17th and 18th overwrote the first two.
  EXPECT_EQ(s.numKeysPressed, 2);
  EXPECT_EQ(s.keysPressed[0], 'a' + 16);
  EXPECT_EQ(s.keysPressed[1], 150);
  EXPECT_EQ(s.keysPressed[2], 'a' + 2);
  EXPECT_TRUE(s.keyDown[int('a')] && s.keyPressed[int('a')] && InputQueue::IsKeyPressed('a'));
  EXPECT_TRUE(s.keyDown[150]);
  EXPECT_EQ(s.numChars, 1);
  EXPECT_EQ(s.chars[0], 0x1F600u);
  Frame();
  EXPECT_FALSE(s.keyDown[int('a')]);
  EXPECT_TRUE(s.keyPressed[int('a')]);
  EXPECT_FALSE(s.keyPressed[int('b')]);
  EXPECT_TRUE(s.keyDown[150]);  // its release leaves the lock on
  EXPECT_EQ(s.numChars, 0);
  Frame();
  EXPECT_FALSE(s.keyDown[150]);  // the next press turns it off
}

TEST_F(ClientFixture, LogoRunsItsTimeFromTheSecondFrameAndSpeaksAfterTheJingle) {
  int32_t frames = 0;
  int32_t voiceAtMs = -1;  // after the jingle started
  while (client->GetState() == GAMECLIENT_STATE_LOGO && frames < 1000) {
    Frame(16000);
    ++frames;
    if (frames <= 2) {
      EXPECT_EQ(Playing("logo") != nullptr, frames == 2) << "the jingle starts on the second frame";
    }
    if (voiceAtMs < 0 && Playing(kLogoVoice)) voiceAtMs = (frames - 2) * 16;
  }
  // 4,230 ms at 16 ms a frame, counted from the second frame.
  EXPECT_EQ(frames, 266);
  // The voice waits 1,500 ms; sound runs its delays in 33 ms steps.
  EXPECT_GE(voiceAtMs, 1500 - 33);
  EXPECT_LE(voiceAtMs, 1500 + 33);
  // Time up: every sound stops.
  EXPECT_EQ(Playing("logo"), nullptr);
  EXPECT_EQ(Playing(kLogoVoice), nullptr);
  Frame();
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
}

TEST_F(ClientFixture, LogoEndsOnAKeyPressAndItsVoiceNeverSpeaks) {
  Platform::frames = {{}, {}, {Key(' ', false)}, {Key(' ', true)}};
  for (int32_t i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_LOGO);  // a release is no key press
  EXPECT_NE(Playing("logo"), nullptr);
  Frame();
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_INIT);
  EXPECT_EQ(Playing("logo"), nullptr);
  // The voice line was still waiting: it stays silent in the menus.
  for (int32_t i = 0; i < 150; ++i) {
    Frame();
    ASSERT_EQ(Playing(kLogoVoice), nullptr) << "frame " << i;
  }
  EXPECT_EQ(SoundManager::s_Delayed.Count(), 0);
}

TEST_F(ClientFixture, SkippedLogoInitialisesOnTheSecondFrame) {
  g_Options.skipLogo = true;
  Frame();
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_INIT);
  EXPECT_FALSE(client->imguiStarted);  // the frame loop loads the shared data first
  Frame();
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_TRUE(client->imguiStarted);
}

TEST_F(ClientFixture, MusicFollowsTheStateAndKeepsAPlayingMenuTrack) {
  ToMenus();
  Defer([] { delete g_Editor; });  // the editor case's editor
  HeldMixer held;  // the tracks stay where they started, however late the test looks
  const char* const menu = "music_main_menu";
  const char* const ingame = "music_ingame";
  const char* const win = "music_win";
  const char* const fail = "music_fail";
  struct {
    const char* name;
    int32_t state;
    int32_t runState;
    int32_t stars;
    bool editor;
    const char* track;  // playing before
    int32_t timer;
    float volume;
    const char* wanted;  // "": none
    bool plays;
  } const kCases[] = {
      {"menus after a win", GAMECLIENT_STATE_MENUS, 0, 1, false, win, 5000, 0.5f, menu, true},
      {"menu track still playing", GAMECLIENT_STATE_MENUS, 0, 0, false, menu, 5000, 0.5f, menu, false},
      {"menu track ran out", GAMECLIENT_STATE_MENUS, 0, 0, false, menu, 5, 0.5f, menu, true},
      {"mission running", GAMECLIENT_STATE_IN_MAP, 1, 0, false, menu, 5000, 0.5f, ingame, true},
      {"mission won", GAMECLIENT_STATE_IN_MAP, 2, 2, false, ingame, 5000, 0.5f, win, true},
      {"mission lost", GAMECLIENT_STATE_IN_MAP, 2, 0, false, ingame, 5000, 0.5f, fail, true},
      {"editor", GAMECLIENT_STATE_IN_MAP, 1, 0, true, ingame, 5000, 0.5f, "", false},
      {"silent", GAMECLIENT_STATE_IN_MAP, 1, 0, false, menu, 5000, 0.00005f, menu, false},
      {"map starting", GAMECLIENT_STATE_MAP_START, 0, 0, false, win, 5000, 0.5f, win, false},
  };
  for (const auto& c : kCases) {
    client->state = c.state;
    client->runState = c.runState;
    client->missionStats.values[MISSIONVALUE_STARS] = c.stars;
    if (c.editor && !g_Editor) new Editor;
    if (!c.editor) delete g_Editor;
    // The current track really plays.
    SoundManager::StopAll();
    SoundManager::Play(sHashedString(c.track, false), 0, 0, SoundManager::sPlayParams(), nullptr);
    const SoundManagerOpenAL::sSource* before = Playing(c.track);
    ASSERT_NE(before, nullptr) << c.name;
    client->musicTrack = Utils::HashName(c.track);
    client->musicTimer = c.timer;
    g_Options.musicVolume = c.volume;
    client->PlayMusic(10);
    EXPECT_EQ(client->musicTrack, Utils::HashName(c.wanted)) << c.name;
    EXPECT_EQ(client->musicTimer, c.plays ? LengthMs(c.wanted) + 10000 : c.timer - 10) << c.name;
    if (c.plays) {
      EXPECT_NE(Playing(c.wanted), nullptr) << c.name;
    } else if (c.wanted[0]) {
      EXPECT_EQ(Playing(c.wanted), before) << c.name;  // left playing as it was
    }
    // A track replaced, or dropped for the editor, stops.
    if (strcmp(c.wanted, c.track) != 0) {
      EXPECT_EQ(Playing(c.track), nullptr) << c.name;
    }
  }
}

TEST_F(ClientFixture, MusicIsMuffledWhileTheKeyboardIsCapturedInAMission) {
  ToMenus();
  HeldMixer held;
  client->state = GAMECLIENT_STATE_IN_MAP;
  client->runState = RUNSTATE_RUNNING;
  client->PlayMusic(10);
  const SoundManagerOpenAL::sSource* source = Playing("music_ingame");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(client->musicFilter, 0u);
  EXPECT_EQ(source->sends.directFilter, 0u);
  CaptureKeyboard(true);
  client->PlayMusic(10);
  EXPECT_EQ(source->sends.directFilter, client->musicFilter);
  client->runState = RUNSTATE_WAITING;  // not running: no muffling
  client->PlayMusic(10);
  EXPECT_EQ(Playing("music_ingame"), source);
  EXPECT_EQ(source->sends.directFilter, 0u);
}

TEST_F(ClientFixture, EnteringAMapClosesEveryModalThenShowsLoading) {
  ToMenus();
  ASSERT_TRUE(g_GUIManager->ShowMessageBoxOK("@a", "@b"));
  ASSERT_TRUE(g_GUIManager->ShowMessageBoxYesNo("@c", "@d", nullptr, 0));
  ASSERT_EQ(g_GUIManager->GetModalCount(), 2);
  ASSERT_FALSE(g_GameGUI->IsItemShown("Menu_Loading"));
  client->SetState(GAMECLIENT_STATE_MAP_REQUESTED);
  EXPECT_EQ(g_GUIManager->GetModalCount(), 0);
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_OK"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_YesNo"));
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Loading"));
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MAP_REQUESTED);
  // The same state again, or back to the menus: the loading screen is left alone.
  g_GUIManager->SetItemShown("Menu_Loading", false);
  client->SetState(GAMECLIENT_STATE_MAP_REQUESTED);
  client->SetState(GAMECLIENT_STATE_MENUS);
  EXPECT_FALSE(g_GameGUI->IsItemShown("Menu_Loading"));
}

TEST_F(ClientFixture, WindowResizesAndDroppedModels) {
  nettest::LogCapture log;
  ToMenus();
  const char* drop =
      "C:\\work\\data\\models\\props\\crate.cvm,/home/u/game/data/textures/crate_spec.dds,"
      "textures/crate.TGA,data/models/fourth.cvm";
  Platform::frames = {{Event(INPUT_EVENT_RESIZE, 0, 0, 0.0f, 0.0f),
                       Event(INPUT_EVENT_RESIZE, 0, 0, 640.0f, 360.0f),
                       Event(INPUT_EVENT_DROP, 0, 0, 0.0f, 0.0f, drop)}};
  const int builds = log.Count("Game::LoadFramebuffers() end");
  Frame();
  EXPECT_EQ(log.Count("OnWindowResized"), 1);
  EXPECT_TRUE(log.Has("OnWindowResized 640 360\n"));
  EXPECT_EQ(client->viewport[2], 640);
  EXPECT_EQ(client->viewport[3], 360);
  // The menus made no targets: the model viewer makes them once, at the new size.
  EXPECT_EQ(log.Count("Game::LoadFramebuffers() end"), builds + 1);  // the 0 x 0 one changes nothing
  int32_t scene[4];
  const int32_t window[4] = {0, 0, 640, 360};
  SceneRenderer_Get()->SceneViewport(window, scene);
  const sTexture& color = g_TextureManager.GetTexture(SceneRenderer_Get()->state->screenColorTexture);
  EXPECT_EQ(color.width, scene[2]);
  EXPECT_EQ(color.height, scene[3]);
  // Three names at most; paths from their data folder on.
  ASSERT_TRUE(ModelViewer::IsOpen()) << log.Text();
  const sRenderObject3D& shown = ModelViewer::GetTemplate()->renderObjects3D[0];
  EXPECT_STREQ(shown.model, "data/models/props/crate.cvm");
  EXPECT_STREQ(shown.diffuseTex, "textures/crate.TGA");
  EXPECT_STREQ(shown.mask, "data/textures/crate_spec.dds");
  EXPECT_TRUE(shown.specular);
  EXPECT_TRUE(client->flags & GAMECLIENT_MODEL_VIEWER);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_FLOAT_EQ(client->mainCamera.basePosition.y, 25.0f);  // below 40 m the view tilts
  EXPECT_FLOAT_EQ(client->mainCamera.moveMin.y, 8.0f);
  EXPECT_FLOAT_EQ(client->mainCamera.moveMax.x, 4.8f);

  // A drop without a model changes nothing; a name past 511 bytes is cut, not overrun.
  const Entity_Template* before = ModelViewer::GetTemplate();
  const std::string longName = std::string(2000, 'x') + ".cvm";
  client->OnFilesDropped("data/textures/only.dds");
  EXPECT_EQ(ModelViewer::GetTemplate(), before);
  client->OnFilesDropped(longName.c_str());
  EXPECT_EQ(ModelViewer::GetTemplate(), before);
  client->LeaveMap();
  EXPECT_FALSE(client->flags & GAMECLIENT_MODEL_VIEWER);
  EXPECT_FALSE(ModelViewer::IsOpen());
}

namespace {
struct CountingEntity : Entity_Client {
  explicit CountingEntity(Entity_Template* t) : Entity_Client(t) {}
  ~CountingEntity() override { ++deleted; }
  EntityType* GetEntityType() const override { return nullptr; }
  void Update(int32_t ms) override { updatedMs += ms; }
  int32_t updatedMs = 0;
  static inline int deleted = 0;
};
}  // namespace

TEST_F(ClientFixture, EntityUpdateDeletesMarkedEntitiesAndGoesOn) {
  client->StartSound();  // as once the menus are up
  Entity_Template t;
  CountingEntity* e[4];
  SoundManager::sPlayParams looped;
  looped.loop = true;
  for (int32_t i = 0; i < 4; ++i) {
    e[i] = new CountingEntity(&t);
    e[i]->clientNode.LinkAtEnd(&client->entityList);
    e[i]->SetId(uint32_t(7 + i));
    SoundManager::Play(sHashedString("door_wood_open", false), 0, 7 + i, looped, nullptr);
    ASSERT_NE(Playing("door_wood_open", 7 + i), nullptr) << i;
  }
  e[0]->markedForDeletion = e[1]->markedForDeletion = e[3]->markedForDeletion = true;
  client->mapList.Add(new Map("data/maps/test.xml"));
  client->map = client->mapList[0];
  client->UpdateEntities(7);
  EXPECT_EQ(CountingEntity::deleted, 3);
  // A deleted entity's sounds end with it.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Playing("door_wood_open", 7 + i) != nullptr, i == 2) << i;
  ASSERT_EQ(client->entityList.count, 1);
  EXPECT_EQ(client->entityList.FirstOwner(), e[2]);
  EXPECT_EQ(e[2]->updatedMs, 7);
  client->UnloadMap();
  EXPECT_EQ(client->entityList.count, 0);
}

TEST_F(ClientFixture, PlayerColoursAndDeployingFromTheTeamTable) {
  EXPECT_EQ(client->GetPlayerColor(2), 0xFFFFFFFFu);  // no table at all
  Own(new ObjectLibrary(), g_ObjectLibrary);
  EXPECT_EQ(client->GetPlayerColor(2), 0xFFFFFFFFu);  // an empty table
  g_ObjectLibrary->teamColors.Add(0xA0u);
  g_ObjectLibrary->teamColors.Add(0xA1u);
  g_ObjectLibrary->teamColors.Add(0xA2u);
  EXPECT_EQ(client->GetPlayerColor(2), 0xA0u);  // one player: the shared colour
  client->connection.players[0].connected = 1;
  client->connection.players[1].connected = 1;
  struct {
    uint32_t mask, colour;
  } const kColours[] = {{15, 0xA0}, {0, 0xA0}, {1, 0xA1}, {2, 0xA2}, {6, 0xA2}, {4, 0xA0}, {16, 0xA0}};
  for (const auto& c : kColours) EXPECT_EQ(client->GetPlayerColor(c.mask), c.colour) << c.mask;
  client->gameFlags = GAMEFLAG_DEPLOY << 2;
  EXPECT_TRUE(client->IsPlayerDeploying(4));
  EXPECT_TRUE(client->IsPlayerDeploying(12));
  EXPECT_FALSE(client->IsPlayerDeploying(2));
  EXPECT_FALSE(client->IsPlayerDeploying(15));
  EXPECT_FALSE(client->IsPlayerDeploying(0));
  client->gameFlags = GAMEFLAG_ALARM;
  EXPECT_FALSE(client->IsPlayerDeploying(16));  // no player 4: never the alarm bit
}
