// Harbour Road won through the window with the default squad: the
// ambassador's path is drawn as a trooper's, down the back lane behind the
// wall to the rescue mark beside his car at its east end, the three troopers
// walking the lane beside him. The paths are drawn in three stretches as the
// camera shows them: the first steps close by the spots, then the lane's
// west half, then its east half.
#include "client/entities/human_client.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/harbour_road.xml";
// As the map shows them: the squad's spots at the lane's west end (the lane
// runs along the top of the map, the wall below it hides it from the road),
// the ambassador beside them, the rescue mark by his car at the east end.
constexpr MapPoint kLeadSpot = {-42.0f, -7.0f}, kSecondSpot = {-42.0f, -8.0f}, kSupportSpot = {-42.0f, -9.0f};
constexpr MapPoint kAmbassador = {-40.0f, -8.5f}, kRescueMark = {42.0f, -8.0f};
}  // namespace

using HarbourRoad = guitest::MissionPlayer;

TEST_F(HarbourRoad, WonThroughTheWindowByWalkingTheAmbassadorDownTheLane) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* second = Trooper(kSecondSpot);
  Human_Client* support = Trooper(kSupportSpot);
  Human_Client* ambassador = Trooper(kAmbassador);
  ASSERT_TRUE(lead && second && support && ambassador);
  ASSERT_NE(ambassador, lead);

  // Close by the spots, each man's first steps into the lane, clear of one
  // another: the lead along the wall, the second behind the ambassador, the
  // support man on his far side.
  ASSERT_TRUE(Look({{-44, -13}, {-32, -13}, {-44, -5}, {-32, -5}}, 0.08f));
  ASSERT_TRUE(Plan({{lead, {{-38, -6}, {-34, -6}}},
                    {second, {{-38, -7.8f}, {-35, -7.8f}}},
                    {support, {{-39, -11}, {-34, -11}}},
                    {ambassador, {{-37, -9}, {-33, -9}}}}));
  // On down the lane's west half, then its east half to the car.
  ASSERT_TRUE(Look({{-36, -13}, {0, -13}, {-36, -5}, {0, -5}}, 0.2f));
  ASSERT_TRUE(
      Plan({{lead, {{0, -6}}}, {second, {{-2, -7.8f}}}, {support, {{0, -11}}}, {ambassador, {{-1, -9}}}}));
  ASSERT_TRUE(Look({{-3, -13}, {45, -13}, {-3, -5}, {45, -5}}, 0.2f));
  ASSERT_TRUE(Plan({{lead, {{40, -6}}},
                    {second, {{38, -7.8f}}},
                    {support, {{39, -11}}},
                    {ambassador, {{30, -8.5f}, {kRescueMark.x, kRescueMark.z}}}}));
  // His path ends on the mark, as the player drew it.
  EXPECT_LT((PathEnd(ambassador) - Vector3(kRescueMark.x, 0.0f, kRescueMark.z)).Length(), 0.5f);
  ASSERT_TRUE(SetPaused(false));
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}
