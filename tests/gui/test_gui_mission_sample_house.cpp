// Sample House won as the README tells a new player: a lock pick for the
// support trooper in Deploy, then his path drawn stretch by stretch in
// pauses, the door's action from the ring at each stretch's end: the front
// door, the door in the middle wall, the metal door's lock picked and the
// door opened; the guard falls and the hostage lives.
#include <cstdio>

#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "common/actionwp/actionwp.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/sample_house.xml";
// As the map shows them: the troopers' spots above the house's top-left
// corner, the front door in the top wall, the middle wall's door in its lower
// half, the metal door between the two right-hand rooms.
constexpr MapPoint kSupportSpot = {-4.5f, -8.0f};
constexpr MapPoint kFrontDoor = {-4.0f, -5.0f}, kMiddleDoor = {0.0f, 2.5f}, kMetalDoor = {4.0f, 0.0f};
// The top-right room: the hostage's guard and, two metres to his right, the hostage.
constexpr MapPoint kGuard = {4.5f, -3.0f}, kHostage = {6.5f, -2.5f};

using guitest::ShownSeconds;
}  // namespace

using SampleHouse = guitest::MissionPlayer;

TEST_F(SampleHouse, WonThroughTheWindowWithALockPick) {
  Seed(2);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Customize(PlacedRosterEntry("Support")));
  ASSERT_TRUE(Equip("SupportGear2", "Lock pick"));
  ASSERT_TRUE(CloseCustomize());
  ASSERT_TRUE(Deploy());

  // The house and the spots on the window, close enough to draw through doorways.
  ASSERT_TRUE(Look({{-8, -9}, {8, -9}, {-8, 5}, {8, 5}}, 0.08f));
  Human_Client* lead = Trooper(kSupportSpot);
  ASSERT_NE(lead, nullptr);
  Dave_Client* front = Door(kFrontDoor);
  Dave_Client* middle = Door(kMiddleDoor);
  Dave_Client* metal = Door(kMetalDoor);
  ASSERT_TRUE(front && middle && metal);

  struct Stretch {
    const char* what;
    std::vector<MapPoint> through;
    int32_t action;
    // What the player waits to see before the next stretch.
    std::function<bool()> done;
  };
  const Stretch stretches[] = {
      {"to the front door", {{-4, -6}, {-4, -3.8f}}, ACTIONWP_DAVE_OPEN, [&] { return DoorOpen(front); }},
      {"across the left room to the middle wall's door",
       {{-4, -3.5f}, {-2, 0}, {-1.5f, 2.95f}, {-0.3f, 2.95f}},
       ACTIONWP_DAVE_OPEN,
       [&] { return DoorOpen(middle); }},
      {"through the bottom-right room to the metal door",
       {{1.2f, 2.95f}, {3.55f, 1.5f}, {3.55f, 0.3f}},
       ACTIONWP_PICK_LOCK,
       [&] { return !metal->IsLocked(); }},
      // The lock is open, the door still shut: the same end of his path, the door's action.
      {"the metal door opened", {}, ACTIONWP_DAVE_OPEN, [&] { return DoorOpen(metal); }},
  };
  for (const Stretch& s : stretches) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(SetPaused(true));
    if (!s.through.empty()) ASSERT_TRUE(DrawPath(lead, s.through));
    ASSERT_TRUE(PlanAtPathEnd(lead, s.action));
    ASSERT_TRUE(SetPaused(false));
    if (!Run([&] { return s.done() && Walked(lead); }, 30000)) break;  // over, or stuck: the end screen tells
  }
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}

// The README's warning: the hostage's guard kills him when his timer runs
// out. A squad that deploys and lets the world run without a plan loses.
TEST_F(SampleHouse, LostWhileTheHostagesTimerRunsOut) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  // His count stands above the guard's head, clear of the hostage two metres
  // from him, in a close view and in one of the house and its grounds.
  Human_Client* guard = Person(kGuard);
  Human_Client* hostage = Person(kHostage);
  ASSERT_TRUE(guard && hostage && guard != hostage);
  for (float scale : {0.05f, 0.2f}) {
    SCOPED_TRACE(scale);
    const float m = scale * 60.0f;  // ground round the pair, wider for the wider view
    ASSERT_TRUE(
        Look({{5.5f - m, -3 - m}, {5.5f + m, -3 - m}, {5.5f - m, -3 + m}, {5.5f + m, -3 + m}}, scale));
    ExpectCountAboveHisHead(guard, hostage);
  }
  ASSERT_TRUE(SetPaused(false));
  // The count over the guard runs from the map's 45 s, not his template's 8:
  // with the clock past 10 s it still shows the rest of the 45.
  int clock = -1, count = -1;
  ASSERT_TRUE(Run(
      [&] {
        clock = ShownSeconds(driver.Find("HUD_Playing"), "HUD_Timer");
        count = ShownSeconds(g_GameGUI->countdownTooltip->NextSibling(), "#Timer");
        return clock >= 10;
      },
      20000));
  EXPECT_NEAR(clock + count, 45, 1) << "the clock " << clock << " s, the guard's count " << count << " s";
  const sOutcome outcome = WaitEndScreen(90000);
  ASSERT_TRUE(outcome.shown) << "no end screen";
  EXPECT_TRUE(outcome.lost) << "the end screen says: " << outcome.reason;
  EXPECT_FALSE(outcome.won);
  EXPECT_EQ(outcome.title, "Mission failed");
  EXPECT_EQ(outcome.stars, 0);
  ASSERT_TRUE(BackToMissionSelect());
  ExpectNoErrors();
}

// A view the camera cannot give (ground past the map's corner, or more of the
// map than its highest view holds at the asked scale) is given up once an
// input leaves the camera where it was, not after every step a look may take;
// one it can give is still had.
TEST_F(SampleHouse, AViewTheCameraCannotGiveIsGivenUpAtOnce) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  const struct {
    const char* what;
    std::vector<MapPoint> points;
  } cases[] = {
      {"past the map's corner", {{44, 38}, {46, 40}}},
      {"more than the highest view holds", {{-120, -100}, {120, 100}}},
  };
  for (const auto& c : cases) {
    const int before = driver.frames;
    EXPECT_FALSE(Look(c.points, 0.08f)) << c.what;
    EXPECT_LT(driver.frames - before, 150) << c.what << ": frames";
  }
  EXPECT_TRUE(Look({{-8, -9}, {8, -9}, {-8, 5}, {8, 5}}, 0.08f));
}

// Esc opens the in-game menu, which holds a solo game. Space pressed while it
// is open leaves the world waiting behind it: the clock and the hostage's
// count stand still. Closing it (Esc again, or its Resume) leaves the pause as
// it was before it opened: the world running on, or paused by the player.
TEST_F(SampleHouse, SpaceBehindTheInGameMenuLeavesTheWorldWaiting) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  // The house in view: the count over the hostage's guard shows.
  ASSERT_TRUE(Look({{-8, -9}, {8, -9}, {-8, 5}, {8, 5}}, 0.12f));
  const auto clock = [&] { return ShownSeconds(driver.Find(Paused() ? "HUD_Paused" : "HUD_Playing"), "HUD_Timer"); };
  const auto count = [&] { return ShownSeconds(g_GameGUI->countdownTooltip->NextSibling(), "#Timer"); };
  const auto menuShown = [&] { return g_GameGUI->IsItemShown("Menu_Ingame"); };
  const struct {
    const char* what;
    bool pausedBefore;  // paused with Space before Esc
    bool resumeButton;  // closed with the menu's Resume, else with Esc
  } cases[] = {
      {"running, closed with Esc", false, false},
      {"paused by the player, closed with Esc", true, false},
      {"running, closed with Resume", false, true},
      {"paused by the player, closed with Resume", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A second of play first: the clock shows the world runs.
    ASSERT_TRUE(SetPaused(false));
    const int started = clock();
    ASSERT_TRUE(Run([&] { return clock() > started; }, 3000)) << "the clock stands still while the world runs";
    ASSERT_TRUE(SetPaused(c.pausedBefore));
    Key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(menuShown());
    const int atMenu = clock(), countAtMenu = count();
    ASSERT_GE(atMenu, 1);
    ASSERT_GT(countAtMenu, 0) << "no count over the guard";
    // Space, some seconds, Space again, some seconds: the world waits.
    for (int press = 0; press < 2; ++press) {
      Key(SDL_SCANCODE_SPACE);
      Run([] { return false; }, 2500);
      EXPECT_TRUE(menuShown());
      EXPECT_TRUE(Paused()) << "Space " << press + 1;
      EXPECT_EQ(clock(), atMenu) << "Space " << press + 1;
      EXPECT_EQ(count(), countAtMenu) << "Space " << press + 1;
    }
    if (c.resumeButton)
      ASSERT_TRUE(ClickItem(driver.Find("Menu_Ingame_Resume")));
    else
      Key(SDL_SCANCODE_ESCAPE);
    ASSERT_FALSE(menuShown());
    // The pause as it was before the menu.
    Run([] { return false; }, 2500);
    EXPECT_EQ(Paused(), c.pausedBefore);
    if (c.pausedBefore)
      EXPECT_EQ(clock(), atMenu);
    else
      EXPECT_GT(clock(), atMenu);
  }
  ExpectNoErrors();
}

// README, Deploy: before the go the squad already sees from its spots. The
// hostage's guard, in its view, shows on the deploy screen's map, and the
// pointer held on him shows his card.
TEST_F(SampleHouse, BeforeTheGoTheGuardInTheSquadsViewShowsWithHisCard) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(g_GameGUI->IsItemShown("Deploy_Screen"));
  Human_Client* guard = Person(kGuard);
  ASSERT_NE(guard, nullptr) << "the guard is not drawn before the go";
  // Where the map shows him, clear of the deploy screen's panels.
  int x = 0, y = 0;
  ASSERT_TRUE(ToWindow(guard->GetPosition() + Vector3(0.0f, 1.0f, 0.0f), &x, &y, 4))
      << "the guard is off the window";
  driver.MoveTo(x, y);
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  const GUI::Item* card = g_GameGUI->enemyTooltip;
  ASSERT_TRUE(card && !card->hidden) << "no card over the guard";
  const GUI::Item* name = card->FindChild("#Name");
  ASSERT_TRUE(name && name->GetType() == GUI::TYPE_STATIC_TEXT);
  EXPECT_STREQ(static_cast<const GUI::StaticText*>(name)->GetText(), "Executioner");
  ExpectNoErrors();
}
