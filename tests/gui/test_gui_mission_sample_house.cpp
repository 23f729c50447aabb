// Sample House won as the README tells a new player: a lock pick for the
// support trooper in Deploy, then his path drawn stretch by stretch in
// pauses, the door's action from the ring at each stretch's end: the front
// door, the door in the middle wall, the metal door's lock picked and the
// door opened; the guard falls and the hostage lives. And the lock picked
// by him beside the other trooper who waits at the metal door, or is planned
// to.
#include <cstdio>
#include <string>

#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "common/actionwp/actionwp.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/sample_house.xml";
// As the map shows them: the troopers' spots above the house's top-left
// corner, the front door in the top wall, the middle wall's door in its lower
// half, the metal door between the two right-hand rooms.
constexpr MapPoint kSupportSpot = {-4.5f, -8.0f}, kAssaultSpot = {-5.5f, -8.0f};
constexpr MapPoint kFrontDoor = {-4.0f, -5.0f}, kMiddleDoor = {0.0f, 2.5f}, kMetalDoor = {4.0f, 0.0f};
// The top-right room: the hostage's guard and, two metres to his right, the hostage.
constexpr MapPoint kGuard = {4.5f, -3.0f}, kHostage = {6.5f, -2.5f};

using guitest::ShownSeconds;
}  // namespace

class SampleHouse : public guitest::MissionPlayer {
 protected:
  // README step 1: the support trooper given a lock pick in Deploy; then
  // the house and the spots on the window, close enough to draw through
  // doorways.
  void DeployWithALockPick() {
    Seed(2);
    ASSERT_TRUE(StartMission(kCard));
    ASSERT_TRUE(Customize(PlacedRosterEntry("Support")));
    ASSERT_TRUE(Equip("SupportGear2", "Lock pick"));
    ASSERT_TRUE(CloseCustomize());
    ASSERT_TRUE(Deploy());
    ASSERT_TRUE(Look({{-8, -9}, {8, -9}, {-8, 5}, {8, 5}}, 0.08f));
  }
  // README steps 2 and 3 with the other trooper behind: the support man,
  // given the lock pick, opens the front door and the middle wall's; both
  // then stand in the bottom-right room's doorway, the world running.
  void ThroughTheMiddleDoor();
  void SecondManAtTheDoorTheFirstWaitsAt(bool pickerFirst);
  // A right-click on the point opens the support man's ring with his face,
  // the keyhole and the charge to choose; the ring is left open.
  void ExpectTheKeyholeInHisRingAt(const Vector3& at);

  // A path's end squares and the ground round them, as a player right-clicks them.
  static constexpr Vector3 kRoundTheEnd[] = {
      {0, 0, 0}, {0.12f, 0, 0}, {-0.12f, 0, 0}, {0, 0, 0.12f}, {0, 0, -0.12f}};
  Human_Client *picker = nullptr, *first = nullptr;
  Dave_Client *front = nullptr, *middle = nullptr, *metal = nullptr;
};

TEST_F(SampleHouse, WonThroughTheWindowWithALockPick) {
  DeployWithALockPick();
  if (HasFatalFailure()) return;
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

namespace {
// The texture a shown picture of the GUI holds.
std::string PictureOf(const GUI::Item* item) {
  const auto* image = item ? dynamic_cast<const GUI::StaticImage*>(item) : nullptr;
  return image && image->sprite && image->sprite->texture ? g_TextureManager.GetTexture(image->sprite->texture).name
                                                          : "";
}
// The face the open ring shows.
std::string RingFace() { return PictureOf(g_GameGUI->waypointMenu->FindChild("#trooper_portrait")); }
}  // namespace

void SampleHouse::ThroughTheMiddleDoor() {
  DeployWithALockPick();
  if (HasFatalFailure()) return;
  picker = Trooper(kSupportSpot);
  first = Trooper(kAssaultSpot);
  ASSERT_TRUE(picker && first && picker != first);
  front = Door(kFrontDoor);
  middle = Door(kMiddleDoor);
  metal = Door(kMetalDoor);
  ASSERT_TRUE(front && middle && metal);
  ASSERT_TRUE(Plan({{picker, {{-4, -6}, {-4, -3.8f}}, ACTIONWP_DAVE_OPEN}, {first, {{-5.0f, -6.3f}}}}));
  ASSERT_TRUE(SetPaused(false));
  ASSERT_TRUE(Run([&] { return DoorOpen(front) && Walked(picker) && Walked(first); }, 15000));
  ASSERT_TRUE(SetPaused(true));
  ASSERT_TRUE(Plan({{picker, {{-4, -3.5f}, {-2, 0}, {-1.5f, 2.95f}, {-0.3f, 2.95f}}, ACTIONWP_DAVE_OPEN},
                    {first, {{-4.6f, -4.0f}, {-3.0f, 0.5f}, {-1.6f, 2.0f}}}}));
  ASSERT_TRUE(SetPaused(false));
  ASSERT_TRUE(Run([&] { return DoorOpen(middle) && Walked(picker) && Walked(first); }, 15000));
}

void SampleHouse::ExpectTheKeyholeInHisRingAt(const Vector3& at) {
  ASSERT_TRUE(OpenRing(at)) << "no ring";
  EXPECT_EQ(RingFace(), picker->identity.portrait) << "another man's ring";
  GUI::Item* keyhole = RingButton(ACTIONWP_PICK_LOCK);
  GUI::Item* charge = RingButton(ACTIONWP_PLANT_EXPLOSIVES);
  EXPECT_TRUE(keyhole && keyhole->acceptInput) << "no keyhole to choose";
  EXPECT_TRUE(charge && charge->acceptInput) << "no charge to choose";
}

// The README's way past a man who waits at a locked door ("Go"): another man
// sent to it with a lock pick picks it while the first waits (the keyhole in
// his ring there), and the first then opens it as he was told. Played on
// Sample House's metal door from the bottom-right room, the side the house's
// way leads to: the support man, given the lock pick in Deploy, opens the
// front door and the middle wall's (README steps 2 and 3), the other trooper
// behind him; then the other trooper is sent to the metal door with the door
// icon and waits there, the gold line saying why. The support man's path is
// drawn to the same door, before the first is sent there (the first man's
// waypoint is then the selection) or once he waits (after a look at the first
// man's ring), and its end dropped at points along the door; at each a
// right-click on the end squares and round them opens the support man's
// ring: his face, the keyhole and the charge to choose, and the door's own
// icons grey, saying at once who waits there. The keyhole chosen, he picks
// the lock and the first man opens the door; the guard falls, and with the
// hostage alive the mission is won.
void SampleHouse::SecondManAtTheDoorTheFirstWaitsAt(bool pickerFirst) {
  ThroughTheMiddleDoor();
  if (HasFatalFailure()) return;
  const auto* line = dynamic_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
  ASSERT_NE(line, nullptr);
  const std::string firstName = first->identity.name.name;
  const auto waits = [&] {
    return !line->hidden && std::string(line->GetText()).find(firstName + ": the door is locked") == 0;
  };

  // Through the bottom-right room to the metal door: the first man with the
  // door icon, the support man's path to it before him or once he waits.
  // Where the support man's path is drawn along the door, as a player aims
  // at its middle, its left part and its right part.
  const float alongDoor[] = {4.0f, 3.7f, 4.3f};
  const std::vector<MapPoint> toTheDoor = {{1.2f, 3.3f}, {alongDoor[0], 1.5f}, {alongDoor[0], 0.3f}};
  ASSERT_TRUE(SetPaused(true));
  if (pickerFirst) ASSERT_TRUE(DrawPath(picker, toTheDoor));
  ASSERT_TRUE(Plan({{first, {{-0.3f, 2.6f}, {1.2f, 2.6f}, {4.0f, 1.5f}, {4.0f, 0.3f}}, ACTIONWP_DAVE_OPEN}}));
  ASSERT_TRUE(SetPaused(false));
  ASSERT_TRUE(Run([&] { return Walked(first) && waits(); }, 15000)) << "he does not wait at the door saying why";
  ASSERT_TRUE(SetPaused(true));
  EXPECT_TRUE(metal->IsLocked());
  if (!pickerFirst) {
    // A look at his ring first: his door actions, no keyhole (he carries no pick).
    ASSERT_TRUE(OpenRing(first->GetPosition()));
    EXPECT_NE(RingButton(ACTIONWP_DAVE_OPEN), nullptr);
    EXPECT_EQ(RingButton(ACTIONWP_PICK_LOCK), nullptr);
    CloseRing();
    ASSERT_TRUE(DrawPath(picker, toTheDoor));
  }

  // The door as it stands shut, in a close view.
  ASSERT_TRUE(Look({{2.3f, -1.0f}, {4.8f, -1.0f}, {2.3f, 2.0f}, {4.8f, 2.0f}}, 0.05f));
  const Vector3 doorMin = metal->worldBoundsMin, doorMax = metal->worldBoundsMax;
  for (size_t at = 0; at < std::size(alongDoor); ++at) {
    SCOPED_TRACE("his path's end drawn to x " + std::to_string(alongDoor[at]));
    if (at > 0) ASSERT_TRUE(DrawPath(picker, {{alongDoor[at], 0.3f}}));
    // On the door's near side, within its width.
    const Vector3 end = PathEnd(picker);
    ASSERT_GT(end.z, doorMax.z);
    ASSERT_LT(end.z, doorMax.z + 0.8f);
    ASSERT_GT(end.x, doorMin.x);
    ASSERT_LT(end.x, doorMax.x);
    for (const Vector3& d : kRoundTheEnd) {
      SCOPED_TRACE("right-clicked " + std::to_string(d.x) + ", " + std::to_string(d.z) + " from the end");
      ExpectTheKeyholeInHisRingAt(end + d);
      if (HasFatalFailure()) return;
      // The door's own actions the server would hold while the first waits: grey, saying why.
      for (int32_t type : {ACTIONWP_DAVE_OPEN, ACTIONWP_DAVE_KICK}) {
        GUI::Item* icon = guitest::RingActionButton(type);
        ASSERT_TRUE(icon && !icon->hidden) << "no icon for " << type;
        EXPECT_FALSE(icon->acceptInput) << type << " can be chosen";
        const std::string says = icon->GetTooltip() ? icon->GetTooltip() : "";
        EXPECT_EQ(says.find(firstName + " waits at this door"), 0u) << says;
      }
      CloseRing();
      if (HasFatalFailure()) return;
    }
  }
  // Pointed at, a grey icon says it at once.
  const Vector3 end = PathEnd(picker);
  ASSERT_TRUE(OpenRing(end));
  GUI::Item* open = guitest::RingActionButton(ACTIONWP_DAVE_OPEN);
  ASSERT_NE(open, nullptr);
  int x = 0, y = 0;
  GUIToWindow(open->position[0], open->position[1], &x, &y);
  driver.MoveTo(x, y);
  driver.Frame();
  EXPECT_EQ(g_GUIManager->GetTooltipItem(), open);
  // Its box inside the window.
  const float* box = g_GUIManager->shownTooltipBox;
  const float halfW = float(g_GUIManager->guiWidth) / 2, halfH = float(g_GUIManager->guiHeight) / 2;
  EXPECT_TRUE(box[2] > box[0] && box[0] >= -halfW && box[2] <= halfW && box[1] >= -halfH && box[3] <= halfH)
      << box[0] << ", " << box[1] << " - " << box[2] << ", " << box[3];
  Shot("second_mans_ring");

  // The keyhole: he picks the lock beside the man who waits, and that man
  // opens the door as he was told.
  ASSERT_TRUE(Choose(ACTIONWP_PICK_LOCK));
  CloseRing();
  ASSERT_TRUE(SetPaused(false));
  ASSERT_TRUE(Run([&] { return !metal->IsLocked(); }, 15000)) << "the lock is not picked";
  Run([&] { return DoorOpen(metal); }, 5000);
  ASSERT_TRUE(metal->IsOpen()) << "the first man does not open the door";
  // He shoots the guard through it (README step 5), which mostly ends the
  // mission at once; while the guard still stands the first man, drawn on
  // from where he stands, walks through the door.
  if (!Over()) {
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(DrawPath(first, {{4.0f, -1.2f}}));
    ASSERT_TRUE(SetPaused(false));
    EXPECT_TRUE(Run([&] { return first->GetPosition().z < -0.6f; }, 8000) || Over()) << "he is not through";
  }
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}

TEST_F(SampleHouse, ASecondManSentToTheDoorTheFirstWaitsAtPicksItsLock) {
  SecondManAtTheDoorTheFirstWaitsAt(false);
}

TEST_F(SampleHouse, ASecondManDrawnToTheDoorBeforeTheFirstWaitsThereThenPicksItsLock) {
  SecondManAtTheDoorTheFirstWaitsAt(true);
}

// Both men planned to the metal door before either waits, the README's
// "Go" played ahead: the other trooper sent there with the door icon, then
// the support man's path drawn through the room and let go on the first
// man's icon, or a little to its side, nearer the door or farther from it,
// as a player drags it there. At each his end is the door's: a right-click on it and
// round it opens his ring with his face, the keyhole and the charge to
// choose, though the first man was the one last looked at (his ring opened
// on him; his icon lies under the second man's end), and the gold line has
// nothing to explain. The keyhole chosen at the last, the world runs: the
// second man picks the lock, the first opens the door as he was told and
// the mission is won.
TEST_F(SampleHouse, ASecondManLetGoOnTheIconOfTheFirstPlannedToTheDoorPicksItsLock) {
  ThroughTheMiddleDoor();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(SetPaused(true));
  ASSERT_TRUE(Plan({{first, {{-0.3f, 2.6f}, {1.2f, 2.6f}, {4.0f, 1.5f}, {4.0f, 0.3f}}, ACTIONWP_DAVE_OPEN}}));
  // His door icon where the screen draws it.
  const ActionWP_Client* icon = nullptr;
  for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner())
    if (!wp->IsPreview() && wp->GetHuman() == first && wp->action.type == ACTIONWP_DAVE_OPEN) icon = wp;
  ASSERT_NE(icon, nullptr) << "no door icon on the first man's path";
  const Vector3 onIcon = icon->GetPosition();
  ASSERT_TRUE(Look({{2.3f, -1.0f}, {4.8f, -1.0f}, {2.3f, 3.5f}, {4.8f, 3.5f}}, 0.05f));

  const auto* line = dynamic_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
  ASSERT_NE(line, nullptr);
  // Where his path is let go, from the icon's middle: on it, either side of
  // it, nearer the door and farther from it.
  const MapPoint drops[] = {{0, 0},     {0.15f, 0},    {-0.15f, 0},   {0, 0.15f},
                            {0, -0.1f}, {0.25f, 0.1f}, {-0.25f, 0.1f}};
  for (const MapPoint& d : drops) {
    SCOPED_TRACE("let go " + std::to_string(d.x) + ", " + std::to_string(d.z) + " from the icon");
    // A fresh drag from him: the grey circle in his ring takes the last path.
    if (!Walked(picker)) ASSERT_TRUE(DeletePathAt(picker->GetPosition()));
    ASSERT_TRUE(DrawPath(picker, {{1.2f, 3.3f}, {onIcon.x + d.x, 1.5f}, {onIcon.x + d.x, onIcon.z + d.z}}));
    const Vector3 end = PathEnd(picker);
    ASSERT_LT(std::hypot(end.x - onIcon.x, end.z - onIcon.z), 0.45f) << "his end is off the icon";
    EXPECT_TRUE(line->hidden || std::string(line->GetText()).find(picker->identity.name.name) != 0)
        << line->GetText();
    for (const Vector3& c : kRoundTheEnd) {
      SCOPED_TRACE("right-clicked " + std::to_string(c.x) + ", " + std::to_string(c.z) + " from the end");
      // A look at the first man's ring first: it is he who was last looked at.
      ASSERT_TRUE(OpenRing(first->GetPosition()));
      ASSERT_EQ(RingFace(), first->identity.portrait);
      CloseRing();
      ExpectTheKeyholeInHisRingAt(end + c);
      CloseRing();
      if (HasFatalFailure()) return;
    }
  }
  Shot("both_planned");

  // The keyhole at the last drop; the first man's door icon stays his.
  ASSERT_TRUE(PlanAtPathEnd(picker, ACTIONWP_PICK_LOCK));
  EXPECT_EQ(icon->action.type, ACTIONWP_DAVE_OPEN);
  ASSERT_TRUE(SetPaused(false));
  ASSERT_TRUE(Run([&] { return !metal->IsLocked(); }, 20000)) << "the lock is not picked";
  Run([&] { return DoorOpen(metal); }, 5000);
  ASSERT_TRUE(metal->IsOpen()) << "the first man does not open the door";
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}
