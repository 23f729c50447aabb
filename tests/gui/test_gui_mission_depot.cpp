// The Depot won through the window with the default squad: in the first
// pause the three cross the yard to the open gate (drawn in two stretches,
// the yard and then the hall) and spread over the hall, where they see the
// bomb maker at the south wall and stop him; the lead opens the upper office
// on the left, the second rifleman behind him. Then the lead clears that
// office, or the second does if the man waiting in it shot the lead.
#include <cmath>
#include <vector>

#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "common/actionwp/actionwp.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/depot.xml";
// As the map shows them: the spots in the yard above the hall, its open gate
// in the middle of its top wall, the two offices at its left end, the upper
// one's door in the offices' right wall.
constexpr MapPoint kLeadSpot = {-1.5f, -26.0f}, kSecondSpot = {-0.5f, -26.0f}, kSupportSpot = {0.5f, -26.0f};
constexpr MapPoint kOfficeDoor = {-8.0f, 4.5f};
}  // namespace

using TheDepot = guitest::MissionPlayer;

TEST_F(TheDepot, WonThroughTheWindowBeforeTheBombGoesOff) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  // What wins: the bomb maker stopped in time, and every hostile down.
  ExpectBriefingSays({"stop him in time", "hostile down or arrested wins"});
  ASSERT_TRUE(Deploy());
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* second = Trooper(kSecondSpot);
  Human_Client* support = Trooper(kSupportSpot);
  ASSERT_TRUE(lead && second && support);

  // Across the yard to the gate.
  ASSERT_TRUE(Look({{-3, -27}, {3, -27}, {-3, -11}, {3, -11}}, 0.08f));
  ASSERT_TRUE(Plan(
      {{lead, {{-1, -16}, {-1, -12}}}, {second, {{0, -16}, {0, -12}}}, {support, {{1, -16}, {1, -12}}}}));
  // Into the hall: the lead to the upper office's door, the others spread
  // out, the support man to the right end.
  ASSERT_TRUE(Look({{-9, -13}, {12, -13}, {-9, 5}, {12, 5}}, 0.1f));
  Dave_Client* office = Door(kOfficeDoor);
  ASSERT_NE(office, nullptr);
  ASSERT_TRUE(Plan({{lead, {{-2, -3}, {-5, 3}, {-7, 4.5f}, {-9, 4.5f}}, ACTIONWP_DAVE_OPEN},
                    {second, {{0, -3}, {-4, 1}, {-6.3f, 2.6f}}},
                    {support, {{3, -3}, {9, -3}, {11, 4}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return DoorOpen(office) && (Walked(lead) || !Alive(lead)); }, 40000);

  // Into the office, the lead; if he fell, the second man (who opens the
  // door first if the lead could not).
  for (int entry = 0; entry < 2 && !Over(); ++entry) {
    Human_Client* in = Alive(lead) ? lead : second;
    if (!Alive(in)) break;
    ASSERT_TRUE(SetPaused(true));
    const Vector3 at = in->GetPosition();
    ASSERT_TRUE(Look({{at.x, at.z}, {-14, 1}, {-4, 8}}, 0.08f));
    if (!office->IsOpen()) {
      ASSERT_TRUE(Plan({{in, {{-7, 4.5f}, {-9, 4.5f}}, ACTIONWP_DAVE_OPEN}}));
      ASSERT_TRUE(SetPaused(false));
      Run([&] { return (DoorOpen(office) && Walked(in)) || !Alive(in); }, 20000);
      if (Over() || !Alive(in)) continue;
      ASSERT_TRUE(SetPaused(true));
    }
    ASSERT_TRUE(Plan({{in, {{-7, 4.5f}, {-10, 4.5f}, {-12, 3}}}}));
    ASSERT_TRUE(SetPaused(false));
    Run([&] { return Walked(in) || !Alive(in); }, 20000);
  }
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}

// Frames as slow as a loaded machine draws them (150 ms each, planning and
// play), and two men told to open the office door: the second rifleman's
// order comes first, but his way there goes round the hall's right end; the
// lead's goes straight there. The lead reaches the shut door first and opens
// it at once, not standing there until the other man comes.
TEST_F(TheDepot, TheManWhoReachesTheOfficeDoorHeWasToldToOpenOpensItOnSlowFrames) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* second = Trooper(kSecondSpot);
  Human_Client* support = Trooper(kSupportSpot);
  ASSERT_TRUE(lead && second && support);
  // The camera is placed on quick frames (its glide counts a slow frame as a
  // short one); paths, rings and play on slow ones.
  constexpr uint64_t kSlowFrameUs = 150000;
  runFrameUs = kSlowFrameUs;
  const auto look = [&](const std::vector<MapPoint>& points, float metresPerPixel) {
    driver.frameUs = guitest::GameDriver::kFrameUs;
    const bool seen = Look(points, metresPerPixel);
    driver.frameUs = kSlowFrameUs;
    return seen;
  };

  ASSERT_TRUE(look({{-3, -27}, {3, -27}, {-3, -11}, {3, -11}}, 0.08f));
  ASSERT_TRUE(Plan(
      {{lead, {{-1, -16}, {-1, -12}}}, {second, {{0, -16}, {0, -12}}}, {support, {{1, -16}, {1, -12}}}}));
  ASSERT_TRUE(look({{-9, -13}, {12, -13}, {-9, 5}, {12, 5}}, 0.1f));
  Dave_Client* office = Door(kOfficeDoor);
  ASSERT_NE(office, nullptr);
  ASSERT_TRUE(Plan({{second, {{0, -3}, {6, -3}, {7, 2}, {2, 2}, {-4, 1}, {-6.5f, 3.5f}, {-7.2f, 4.5f}, {-9, 4.5f}},
                     ACTIONWP_DAVE_OPEN},
                    {lead, {{-2, -3}, {-5, 3}, {-7, 4.5f}, {-9, 4.5f}}, ACTIONWP_DAVE_OPEN},
                    {support, {{3, -3}, {9, -3}, {11, 4}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return Walked(lead) || DoorOpen(office); }, 40000);
  ASSERT_TRUE(Alive(lead)) << "the lead fell on his way";
  // At the door: it swings open within the time a door takes.
  EXPECT_TRUE(Run([&] { return DoorOpen(office); }, 3000)) << "he stands at the shut door";
  const Vector3 door = office->GetPosition();
  EXPECT_LT(std::hypot(lead->GetPosition().x - door.x, lead->GetPosition().z - door.z), 1.5f);
  EXPECT_GT(std::hypot(second->GetPosition().x - door.x, second->GetPosition().z - door.z), 3.0f)
      << "the second man came first after all";
  ExpectNoErrors();
}
