// The Consulate won through the window with the default squad, as the
// briefing tells a player: the way in is the front door in the middle of the
// wall facing the road, between two windows. The lead opens it with the
// others stacked behind him; in the hall the two riflemen open the doors of
// the ambassador's room (bottom right) and of the office at once, the support
// man between them; then they go in where the executioner and the last man
// have not fallen yet.
#include <algorithm>
#include <cmath>
#include <string>

#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "common/actionwp/actionwp.h"
#include "core/options.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/consulate.xml";
// As the map shows them: three spots on the road above the garden's gap;
// the front door in the middle of the consulate's top wall; the hall along
// the top, the doors to the office (left) and the ambassador's room (right)
// in its bottom wall.
constexpr MapPoint kLeadSpot = {-1.5f, -20.0f}, kSecondSpot = {-0.5f, -20.0f}, kSupportSpot = {0.5f, -20.0f};
constexpr MapPoint kFrontDoor = {0.0f, -5.0f}, kOfficeDoor = {-4.5f, 1.0f}, kRoomDoor = {4.5f, 1.0f};
// In the ambassador's room (bottom right) he sits by its right wall, the
// executioner to his left; the rescue zone's green ring lies on the road to
// the left of the deploy spots, behind them.
constexpr MapPoint kAmbassador = {6.5f, 5.5f}, kExecutioner = {3.0f, 5.0f}, kRescueZone = {-5.0f, -24.0f};

// The item and every parent shown.
bool Shown(const GUI::Item* item) {
  for (; item; item = item->parent)
    if (item->hidden) return false;
  return item == nullptr;
}
bool ShownByName(const char* name) { return Shown(g_GUIManager->FindItem(name)); }
std::string Text(const GUI::Item* item) {
  const auto* text = dynamic_cast<const GUI::StaticText*>(item);
  return text && text->GetText() ? text->GetText() : "";
}
}  // namespace

// A suite name of its own: one suite takes one fixture class, and the
// doorway test's "TheConsulate" is the plain mission player.
class TheConsulateSquad : public guitest::MissionPlayer {
 protected:
  // A plan kept from an earlier game of this map in the process (another
  // test's) would come back at the deploy and change the run: each test
  // starts clean, as with "Keep plans after a restart" unticked.
  void SetUp() override {
    keepPlans = g_Options.keepPlans;
    g_Options.keepPlans = false;
    MissionPlayer::SetUp();
  }
  void TearDown() override {
    MissionPlayer::TearDown();
    g_Options.keepPlans = keepPlans;
  }
  bool keepPlans = true;

  // The mission started on the seed and deployed, the briefing read; then
  // through the garden's gap to the front door, the lead opening it with the
  // others stacked behind him, until it stands open.
  void GoInByTheFrontDoor(uint32_t seed) {
    Seed(seed);
    ASSERT_TRUE(StartMission(kCard));
    // The briefing says where the way in is and which room holds him, in the
    // screen's words.
    ExpectBriefingSays(
        {"front door", "middle of the wall facing the road", "between two windows", "bottom-right room"});
    // Both ways it is won: every hostile down, or the ambassador in the rescue zone.
    ExpectBriefingSays({"every hostile", "rescue zone", "green ring"});
    ASSERT_TRUE(Deploy());

    ASSERT_TRUE(Look({{-3, -21}, {3, -21}, {-3, -5}, {3, -5}}, 0.08f));
    lead = Trooper(kLeadSpot);
    second = Trooper(kSecondSpot);
    support = Trooper(kSupportSpot);
    ASSERT_TRUE(lead && second && support);
    front = Door(kFrontDoor);
    office = Door(kOfficeDoor);
    room = Door(kRoomDoor);
    ASSERT_TRUE(front && office && room);

    ASSERT_TRUE(Plan({{lead, {{-0.3f, -9}, {0, -7.2f}, {0, -4.8f}}, ACTIONWP_DAVE_OPEN},
                      {second, {{0, -10}, {0.7f, -8.2f}}},
                      {support, {{0.5f, -11}, {-0.7f, -9.0f}}}}));
    ASSERT_TRUE(SetPaused(false));
    Run([&] { return DoorOpen(front) && Walked(lead); }, 30000);
  }

  // Where a player lets a path go at a man's feet, coming from a point: the
  // squares touching him, a body's width short of his middle.
  static Vector3 AtHisFeet(const Human_Client* man, MapPoint from) {
    const Vector3 at = man->GetPosition();
    const float dx = from.x - at.x, dz = from.z - at.z, len = std::max(std::hypot(dx, dz), 0.01f);
    constexpr float kFeet = 0.6f;
    return Vector3(at.x + dx / len * kFeet, 0.0f, at.z + dz / len * kFeet);
  }

  // Secured, the ambassador's card names the trooper he follows; another
  // trooper's path let go at his feet gets no secure icon, and the gold line
  // says why, naming that trooper; the ring there greys the securing and
  // says the same, pointed at. That path is then taken off again (the grey
  // circle in front of its man), as a player starts clean.
  void ExpectTheScreenSaysWhomHeFollows(Human_Client* ambassador, Human_Client* leader) {
    const std::string name = leader->identity.name.name;
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(Look({{-1, -4}, {8, -4}, {-1, 7}, {8, 7}}, 0.07f));
    int x = 0, y = 0;
    ASSERT_TRUE(ToWindow(ambassador->GetPosition() + Vector3(0.0f, 1.0f, 0.0f), &x, &y));
    driver.MoveTo(x, y);
    driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
    ASSERT_TRUE(Shown(g_GameGUI->humanTooltip)) << "no card over him";
    const GUI::Item* follows = g_GameGUI->humanTooltip->FindChild("#Follows");
    ASSERT_TRUE(Shown(follows)) << "his card does not say he is secured";
    EXPECT_EQ(Text(follows), "Secured, follows " + name);
    EXPECT_GT(driver.TextPixels(dynamic_cast<const GUI::StaticText*>(follows), 0xE8C878, 60), 10)
        << "the line is not drawn";
    Shot("card secured");

    // Another trooper, from the hall through the open door to his feet.
    Human_Client* other = Alive(second) && second != leader ? second : support;
    ASSERT_TRUE(Alive(other));
    const Vector3 from = other->GetPosition();
    const Vector3 feet = AtHisFeet(ambassador, {4.5f, 3.0f});
    ASSERT_TRUE(DrawPath(other, {{std::min(from.x + 1.5f, 3.5f), -0.8f}, {4.5f, -0.2f}, {4.5f, 1.6f}, {4.5f, 3.0f},
                                 {feet.x, feet.z}}));
    for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
         wp = wp->listNode.NextOwner())
      EXPECT_FALSE(wp->GetHuman() == other && !wp->IsPreview() && wp->action.targetId == ambassador->GetId() &&
                   wp->action.type != ACTIONWP_IGNORE)
          << "the second path onto him got an action " << wp->action.type;
    ASSERT_TRUE(ShownByName("HUD_PathHint")) << "no line says why the path gets no secure icon";
    const auto* hint = dynamic_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
    EXPECT_EQ(Text(hint), std::string(ambassador->identity.name.name) +
                              " is secured already, so no secure icon: he follows " + name + ".");
    EXPECT_GT(driver.TextPixels(hint, 0xE8C878, 60), 10) << "the line is not drawn";
    Shot("second path");

    // The ring at that path's end greys the securing, and says why.
    ASSERT_TRUE(OpenRing(PathEnd(other)));
    GUI::Item* secure = RingButton(ACTIONWP_SECURE_HOSTAGE);
    ASSERT_NE(secure, nullptr) << "his ring shows no securing";
    EXPECT_FALSE(secure->acceptInput) << "the securing is not greyed";
    GUIToWindow(secure->position[0], secure->position[1], &x, &y);
    driver.MoveTo(x, y);
    driver.Frame();
    EXPECT_EQ(g_GUIManager->GetTooltipItem(), secure) << "pointed at, the grey icon says nothing at once";
    const char* said = secure->GetTooltip() ? GUI::LookupText(secure->GetTooltip()) : nullptr;
    if (!said) said = secure->GetTooltip();
    EXPECT_EQ(std::string(said ? said : ""), "Secured already: he follows " + name);
    EXPECT_NE(RingButton(ACTIONWP_TOGGLE_FOLLOW), nullptr) << "his ring offers no follow order";
    Shot("ring secured");
    CloseRing();

    // Taken off again: the grey circle in front of its man.
    const PlannedPath& path = other->mainPath;
    Vector3 inFront = path.Point(path.Count() - 1);
    for (int32_t i = 0; i < path.Count(); ++i)
      if (std::hypot(path.Point(i).x - other->GetPosition().x, path.Point(i).z - other->GetPosition().z) >= 1.2f) {
        inFront = path.Point(i);
        break;
      }
    ASSERT_TRUE(Look({{-1, -6}, {6, -6}, {-1, 6}, {6, 6}}, 0.08f));
    ASSERT_TRUE(OpenRing(inFront));
    GUI::Item* circle = g_GameGUI->waypointMenu->FindChild("#menu_static_buttons")->FindChild("delete_path");
    ASSERT_TRUE(Shown(circle)) << "no grey circle in the ring";
    ASSERT_TRUE(ClickItem(circle));
    driver.Frames(3);
    EXPECT_LT(other->mainPath.Count(), 2) << "his path is still there";
  }

  // The lead alone to the ambassador's door, the others holding the hall;
  // in, until the executioner is down; paused, the ambassador as the screen
  // shows him.
  void ToTheAmbassador(Human_Client** ambassador) {
    ASSERT_NO_FATAL_FAILURE(GoInByTheFrontDoor(1));
    ASSERT_FALSE(Over());
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(Look({{-6, -9}, {6, -9}, {-6, 1.5f}, {6, 1.5f}}, 0.08f));
    ASSERT_TRUE(Plan({{lead, {{0.3f, -4}, {1, -2}, {4.5f, -0.8f}, {4.5f, 1.4f}}, ACTIONWP_DAVE_OPEN},
                      {second, {{0.7f, -6.5f}, {0.3f, -3.5f}}},
                      {support, {{-0.2f, -6.8f}, {-0.5f, -3.5f}}}}));
    ASSERT_TRUE(SetPaused(false));
    Run([&] { return DoorOpen(room) && Walked(lead); }, 30000);
    ASSERT_FALSE(Over());
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(Look({{1, -1}, {8, -1}, {1, 7}, {8, 7}}, 0.06f));
    *ambassador = Person(kAmbassador);
    Human_Client* executioner = Person(kExecutioner);
    ASSERT_NE(*ambassador, nullptr);
    if (Alive(executioner)) {
      ASSERT_TRUE(Plan({{lead, {{4.5f, 2}, {4, 3}}}}));
      ASSERT_TRUE(SetPaused(false));
      ASSERT_TRUE(Run([&] { return !Alive(executioner); }, 20000)) << "the executioner still stands";
      ASSERT_TRUE(SetPaused(true));
    }
    ASSERT_FALSE(Over());
    ASSERT_TRUE(Alive(*ambassador));
    ASSERT_TRUE(Alive(lead));
  }

  // The lead's path let go at his feet (the squares touching him, not over
  // his middle) brings the securing by itself.
  void SendTheLeadOntoHim(Human_Client* ambassador) {
    const Vector3 feet = AtHisFeet(ambassador, {5.5f, 4});
    ASSERT_TRUE(DrawPath(lead, {{5.5f, 4}, {feet.x, feet.z}}));
    const ActionWP_Client* onHim = nullptr;
    for (const ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
         wp = wp->listNode.NextOwner())
      if (wp->GetHuman() == lead && wp->action.targetId == ambassador->GetId()) onHim = wp;
    ASSERT_NE(onHim, nullptr) << "the path's end does not touch him";
    EXPECT_EQ(onHim->action.type, ACTIONWP_SECURE_HOSTAGE);
  }

  // The lead walks up to him: from then on the VIP follows him.
  void RunUntilHeFollows(Human_Client* ambassador) {
    ASSERT_TRUE(SetPaused(false));
    ASSERT_TRUE(Run([&] { return ambassador->controlled && Walked(lead); }, 20000)) << "the VIP was not secured";
    ASSERT_TRUE(SetPaused(true));
  }

  // Out the way the squad came, through the garden's gap to the road, the
  // path let go at the given point by the green ring.
  void LeadHimOutTo(MapPoint end) {
    ASSERT_TRUE(Look({{-7, -27}, {7, -27}, {-7, 6}, {7, 6}}, 0.2f));
    ASSERT_TRUE(Plan(
        {{lead, {{5.5f, 3}, {4.5f, 1.6f}, {4.5f, 0}, {1, -2}, {0, -4.8f}, {0, -7}, {0, -12}, {-3, -19}, end}}}));
    Shot("the way out");
  }

  // To him, the lead sent onto him until he follows the lead, then the
  // lead's path out let go at the point, and the world running.
  void BringHimOutTo(MapPoint end, Human_Client** ambassador) {
    ASSERT_NO_FATAL_FAILURE(ToTheAmbassador(ambassador));
    ASSERT_NO_FATAL_FAILURE(SendTheLeadOntoHim(*ambassador));
    ASSERT_NO_FATAL_FAILURE(RunUntilHeFollows(*ambassador));
    ASSERT_NO_FATAL_FAILURE(LeadHimOutTo(end));
    ASSERT_TRUE(SetPaused(false));
  }

  Human_Client *lead = nullptr, *second = nullptr, *support = nullptr;
  Dave_Client *front = nullptr, *office = nullptr, *room = nullptr;
};

TEST_F(TheConsulateSquad, WonThroughTheFrontDoorTheBriefingNames) {
  ASSERT_NO_FATAL_FAILURE(GoInByTheFrontDoor(1));

  // The hall: the lead to the ambassador's door, the second to the office's.
  ASSERT_FALSE(Over());
  ASSERT_TRUE(SetPaused(true));
  ASSERT_TRUE(Look({{-6, -9}, {6, -9}, {-6, 1.5f}, {6, 1.5f}}, 0.08f));
  ASSERT_TRUE(Plan(
      {{lead, {{0.3f, -4}, {1, -2}, {4.5f, -0.8f}, {4.5f, 1.4f}}, ACTIONWP_DAVE_OPEN},
       {second, {{0.7f, -6.5f}, {-0.3f, -4}, {-1, -2}, {-4.5f, -0.8f}, {-4.5f, 1.4f}}, ACTIONWP_DAVE_OPEN},
       {support, {{-0.2f, -6.8f}, {0, -4}, {0, -2}, {-2, -1.5f}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return DoorOpen(office) && DoorOpen(room) && Walked(lead) && Walked(second); }, 30000);

  // Into the rooms, where the doors alone did not end it.
  if (!Over()) {
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(Look({{-8, -2}, {8, -2}, {-8, 7}, {8, 7}}, 0.08f));
    std::vector<sLeg> legs;
    if (Alive(lead)) legs.push_back({lead, {{4.5f, 2}, {3.5f, 3.5f}}});
    if (Alive(second)) legs.push_back({second, {{-4.5f, 2}, {-6, 4}}});
    ASSERT_TRUE(Plan(legs));
    ASSERT_TRUE(SetPaused(false));
  }
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}

// The other way the briefing names: the ambassador brought alive to the
// rescue zone, as the README tells it. Held like a hostage he takes no path,
// and every screen calls him the VIP, as the deploy header's "Extract the
// VIP" does: his card, the gold line of a drag from him and his ring. With the executioner down, the lead
// is sent onto him ("Secure the VIP"); he follows the lead from then on, and
// the lead walks out to the green ring behind the deploy spots, his path let
// go a metre past its middle: the end screen says the VIP is safe.
TEST_F(TheConsulateSquad, WonByBringingTheAmbassadorToTheRescueZone) {
  Human_Client* ambassador = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToTheAmbassador(&ambassador));

  // Every screen calls him the VIP. His card:
  int x = 0, y = 0;
  ASSERT_TRUE(ToWindow(ambassador->GetPosition() + Vector3(0.0f, 1.0f, 0.0f), &x, &y));
  driver.MoveTo(x, y);
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  ASSERT_TRUE(Shown(g_GameGUI->humanTooltip)) << "no card over him";
  EXPECT_EQ(Text(g_GameGUI->humanTooltip->FindChild("#Name")), "Ambassador, the VIP");
  Shot("card");
  // The gold line, when a path is dragged from him:
  EXPECT_FALSE(DrawPath(ambassador, {{kAmbassador.x - 1.0f, kAmbassador.z - 2.0f}}));
  ASSERT_TRUE(ShownByName("HUD_PathHint"));
  const auto* hint = dynamic_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
  EXPECT_EQ(Text(hint), "The VIP takes no path: he follows the trooper who reaches him.");
  EXPECT_GT(driver.TextPixels(hint, 0xE8C878, 60), 10) << "the line is not drawn";
  Shot("no path");
  // And his ring, at the end of the lead's path onto him.
  ASSERT_NO_FATAL_FAILURE(SendTheLeadOntoHim(ambassador));
  ASSERT_TRUE(OpenRing(PathEnd(lead)));
  GUI::Item* secure = RingButton(ACTIONWP_SECURE_HOSTAGE);
  ASSERT_NE(secure, nullptr) << "his ring offers no securing";
  // Pointed at, it says so.
  GUIToWindow(secure->position[0], secure->position[1], &x, &y);
  driver.MoveTo(x, y);
  driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
  EXPECT_EQ(g_GUIManager->GetTooltipItem(), secure);
  const char* said = secure->GetTooltip() ? GUI::LookupText(secure->GetTooltip()) : nullptr;
  EXPECT_STREQ(said, "Secure the VIP");
  Shot("ring");
  ASSERT_TRUE(Choose(ACTIONWP_SECURE_HOSTAGE));
  CloseRing();

  ASSERT_NO_FATAL_FAILURE(RunUntilHeFollows(ambassador));
  Shot("secured");
  ASSERT_NO_FATAL_FAILURE(ExpectTheScreenSaysWhomHeFollows(ambassador, lead));
  ASSERT_NO_FATAL_FAILURE(LeadHimOutTo({kRescueZone.x, kRescueZone.z - 1.0f}));
  ASSERT_TRUE(SetPaused(false));
  sOutcome outcome;
  ExpectWonAndStars(kCard, &outcome);
  EXPECT_EQ(outcome.reason, "The VIP is safe.");
  ExpectNoErrors();
}

// Wherever in the green ring or just past it a player lets the lead's path
// go, the VIP following him walks into the ring and is taken out: the
// mission is won at the first try. He keeps a pace behind the lead, so with
// the lead in the ring, or facing back from beside it, he stood outside it.
struct sZoneEnd {
  const char* name;
  MapPoint end;
};

class TheConsulateZoneEnd : public TheConsulateSquad, public testing::WithParamInterface<sZoneEnd> {};

TEST_P(TheConsulateZoneEnd, WonWithTheLeadsPathEndingThere) {
  Human_Client* ambassador = nullptr;
  ASSERT_NO_FATAL_FAILURE(BringHimOutTo(GetParam().end, &ambassador));
  sOutcome outcome;
  ExpectWonAndStars(kCard, &outcome);
  EXPECT_EQ(outcome.reason, "The VIP is safe.");
  ExpectNoErrors();
}

// The ring is drawn 1 m round the zone's middle (-5, -24); the lead comes to
// it from the garden's gap, above it and to its right. A metre past its
// middle is the README's own test above.
INSTANTIATE_TEST_SUITE_P(
    Ends, TheConsulateZoneEnd,
    testing::Values(sZoneEnd{"ShortOfTheMiddle", {-4.8f, -23.4f}}, sZoneEnd{"OnTheMiddle", {-5.0f, -24.0f}},
                    sZoneEnd{"PastTheRing", {-5.0f, -26.3f}}, sZoneEnd{"BesideTheRing", {-6.8f, -24.6f}}),
    [](const testing::TestParamInfo<sZoneEnd>& info) { return std::string(info.param.name); });

// The lead's path let go on the road four metres short of the ring: the VIP
// stands a pace behind him, outside the zone, and nothing more brings him in.
// The gold line says so, naming him and the lead, as long as they stand; the
// lead's path drawn on into the ring then takes him out.
TEST_F(TheConsulateSquad, LeftOutsideTheRescueZoneTheGoldLineSaysWhy) {
  Human_Client* ambassador = nullptr;
  ASSERT_NO_FATAL_FAILURE(BringHimOutTo({-1.0f, -22.0f}, &ambassador));
  const std::string line = std::string(ambassador->identity.name.name) +
                           " is not in the rescue zone: he walks in once the man he follows stands in or just "
                           "past its green ring. He follows " +
                           lead->identity.name.name + ".";
  const auto said = [&] {
    const auto* hint = dynamic_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
    return ShownByName("HUD_PathHint") && Text(hint) == line;
  };
  ASSERT_TRUE(Run([&] { return Walked(lead) && said(); }, 20000)) << "no line says why he stands there";
  ASSERT_FALSE(Over());
  // Said again as long as they stand.
  Run([] { return false; }, 6000);
  ASSERT_FALSE(Over());
  EXPECT_TRUE(said()) << "the line went while he stands there";
  ASSERT_TRUE(SetPaused(true));
  const auto* hint = dynamic_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
  EXPECT_GT(driver.TextPixels(hint, 0xE8C878, 60), 10) << "the line is not drawn";
  Shot("outside the zone");
  // On into the ring.
  ASSERT_TRUE(Look({{-7, -27}, {1, -27}, {-7, -19}, {1, -19}}, 0.08f));
  ASSERT_TRUE(Plan({{lead, {kRescueZone}}}));
  ASSERT_TRUE(SetPaused(false));
  sOutcome outcome;
  ExpectWonAndStars(kCard, &outcome);
  EXPECT_EQ(outcome.reason, "The VIP is safe.");
  ExpectNoErrors();
}
