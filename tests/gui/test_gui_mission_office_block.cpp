// Office Block won through the window with the default squad (two riflemen
// and the support man): planned in three pauses. First the lead opens the
// front door with the others stacked behind him; then the lead opens the
// left office's door, the second the right office's (where the bomber
// waits), the support man covers the lobby; then the two clear the offices.
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "common/actionwp/actionwp.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/office_block.xml";
// As the map shows them: three spots above the building, the front door in
// its top wall, the lobby along the top, the offices' doors in the lobby's
// bottom wall, the left office's and the right one's.
constexpr MapPoint kLeadSpot = {-1.5f, -20.0f}, kSecondSpot = {-0.5f, -20.0f}, kSupportSpot = {0.5f, -20.0f};
constexpr MapPoint kFrontDoor = {0.0f, -6.0f}, kLeftDoor = {-5.0f, 0.0f}, kRightDoor = {5.0f, 0.0f};
}  // namespace

using OfficeBlock = guitest::MissionPlayer;

TEST_F(OfficeBlock, WonThroughTheWindowInThreePauses) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  ASSERT_TRUE(Look({{-3, -21}, {3, -21}, {-3, -5}, {3, -5}}, 0.08f));
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* second = Trooper(kSecondSpot);
  Human_Client* support = Trooper(kSupportSpot);
  ASSERT_TRUE(lead && second && support);
  Dave_Client* front = Door(kFrontDoor);
  Dave_Client* left = Door(kLeftDoor);
  Dave_Client* right = Door(kRightDoor);
  ASSERT_TRUE(front && left && right);

  // The front door: the lead opens it, the others stand behind him.
  ASSERT_TRUE(Plan({{lead, {{-0.3f, -9}, {0, -7.2f}, {0, -5.2f}}, ACTIONWP_DAVE_OPEN},
                    {second, {{0, -10}, {0.7f, -8.2f}}},
                    {support, {{0.5f, -11}, {-0.7f, -9.0f}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return DoorOpen(front) && Walked(lead); }, 30000);

  // Into the lobby: each rifleman to an office door, the support man between them.
  ASSERT_TRUE(SetPaused(true));
  ASSERT_TRUE(Look({{-6, -8}, {6, -8}, {-6, 1}, {6, 1}}, 0.08f));
  ASSERT_TRUE(Plan({{lead, {{-1, -3}, {-5, -1.2f}, {-5, 0.6f}}, ACTIONWP_DAVE_OPEN},
                    {second, {{0.2f, -6.8f}, {0.2f, -5}, {1, -3}, {5, -1.2f}, {5, 0.6f}}, ACTIONWP_DAVE_OPEN},
                    {support, {{-0.2f, -6.8f}, {-0.2f, -5}, {0, -3}, {-3, -3}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return DoorOpen(left) && DoorOpen(right) && Walked(lead) && Walked(second); }, 30000);

  // The offices cleared, each from its door.
  if (!Over()) {
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(Look({{-8, -2}, {8, -2}, {-8, 5}, {8, 5}}, 0.08f));
    std::vector<sLeg> legs;
    if (Alive(lead)) legs.push_back({lead, {{-5, 2}, {-7, 2.5f}, {-3, 2.5f}}});
    if (Alive(second)) legs.push_back({second, {{5, 2}, {7, 3}}});
    ASSERT_TRUE(Plan(legs));
    ASSERT_TRUE(SetPaused(false));
  }
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}
