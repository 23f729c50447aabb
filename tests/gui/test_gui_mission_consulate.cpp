// The Consulate won through the window with the default squad, as the
// briefing tells a player: the way in is the front door in the middle of the
// wall facing the road, between two windows. The lead opens it with the
// others stacked behind him; in the hall the two riflemen open the doors of
// the ambassador's room (bottom right) and of the office at once, the support
// man between them; then they go in where the executioner and the last man
// have not fallen yet.
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "common/actionwp/actionwp.h"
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
}  // namespace

using TheConsulate = guitest::MissionPlayer;

TEST_F(TheConsulate, WonThroughTheFrontDoorTheBriefingNames) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  // The briefing says where the way in is and which room holds him, in the
  // screen's words.
  ExpectBriefingSays(
      {"front door", "middle of the wall facing the road", "between two windows", "bottom-right room"});
  // Both ways it is won: every hostile down, or the ambassador in the rescue zone.
  ExpectBriefingSays({"every hostile", "rescue zone", "green ring"});
  ASSERT_TRUE(Deploy());

  ASSERT_TRUE(Look({{-3, -21}, {3, -21}, {-3, -5}, {3, -5}}, 0.08f));
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* second = Trooper(kSecondSpot);
  Human_Client* support = Trooper(kSupportSpot);
  ASSERT_TRUE(lead && second && support);
  Dave_Client* front = Door(kFrontDoor);
  Dave_Client* office = Door(kOfficeDoor);
  Dave_Client* room = Door(kRoomDoor);
  ASSERT_TRUE(front && office && room);

  // Through the garden's gap to the front door.
  ASSERT_TRUE(Plan({{lead, {{-0.3f, -9}, {0, -7.2f}, {0, -4.8f}}, ACTIONWP_DAVE_OPEN},
                    {second, {{0, -10}, {0.7f, -8.2f}}},
                    {support, {{0.5f, -11}, {-0.7f, -9.0f}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return DoorOpen(front) && Walked(lead); }, 30000);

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
