// The Consulate through the window: a trooper who opens the office (the
// left room) from the hall shoots the insurgent the screen shows in line with
// its door by himself, within two seconds of game time of the door standing
// open.
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "common/actionwp/actionwp.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/consulate.xml";
// As the map shows them: two spots on the road above the garden's gap; the
// front door in the middle of the consulate's top wall; the office door in
// the hall's bottom wall, left; the insurgent in the office, in line with it.
constexpr MapPoint kLeadSpot = {-1.5f, -20.0f}, kSecondSpot = {-0.5f, -20.0f};
constexpr MapPoint kFrontDoor = {0.0f, -5.0f}, kOfficeDoor = {-4.5f, 1.0f}, kInsurgent = {-5.0f, 5.0f};
}  // namespace

using TheConsulate = guitest::MissionPlayer;

TEST_F(TheConsulate, TheManWhoOpensTheOfficeShootsTheInsurgentInLineWithItsDoor) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  ASSERT_TRUE(Look({{-3, -21}, {3, -21}, {-3, -5}, {3, -5}}, 0.08f));
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* second = Trooper(kSecondSpot);
  ASSERT_TRUE(lead && second);
  Dave_Client* front = Door(kFrontDoor);
  Dave_Client* office = Door(kOfficeDoor);
  ASSERT_TRUE(front && office);

  // The lead opens the front door, the second behind him.
  ASSERT_TRUE(Plan({{lead, {{-0.3f, -9}, {0, -7.2f}, {0, -4.8f}}, ACTIONWP_DAVE_OPEN},
                    {second, {{0, -10}, {0.7f, -8.2f}}}}));
  ASSERT_TRUE(SetPaused(false));
  ASSERT_TRUE(Run([&] { return DoorOpen(front) && Walked(lead); }, 30000));

  // The second through the hall to the office door, opened at his path's end.
  ASSERT_TRUE(SetPaused(true));
  ASSERT_TRUE(Look({{-6, -9}, {6, -9}, {-6, 6}, {6, 6}}, 0.1f));
  Human_Client* insurgent = Person(kInsurgent);
  ASSERT_TRUE(insurgent && Alive(insurgent)) << "no one in the office";
  ASSERT_TRUE(Plan({{second, {{0.7f, -6.5f}, {-0.3f, -4}, {-1, -2}, {-4.5f, -0.8f}, {-4.5f, 1.4f}},
                     ACTIONWP_DAVE_OPEN}}));
  ASSERT_TRUE(SetPaused(false));
  ASSERT_TRUE(Run([&] { return DoorOpen(office) || !Alive(insurgent); }, 30000)) << "the office stays shut";
  ASSERT_TRUE(Alive(second));

  // Two seconds of game time (run frames of 100 ms) at most.
  int frames = 0;
  Run([&] { return !Alive(insurgent) || frames++ >= 20; }, 3000);
  EXPECT_FALSE(Alive(insurgent)) << "the insurgent still stands two seconds after the office door opened";
  EXPECT_TRUE(Alive(second));
  ExpectNoErrors();
}
