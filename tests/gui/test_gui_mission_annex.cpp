// The Annex won through the window with the default squad, as its briefing
// tells it: the three stack up at the building's one door, in its top wall
// facing the deploy spots; the lead opens it, then all go in together.
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "common/actionwp/actionwp.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/annex.xml";
// As the map shows them: the spots above the building, its one door in its
// top wall straight below them.
constexpr MapPoint kLeadSpot = {-3.5f, -20.0f}, kSecondSpot = {-2.5f, -20.0f}, kSupportSpot = {-1.5f, -20.0f};
constexpr MapPoint kDoor = {-1.55f, -8.0f};
}  // namespace

using TheAnnex = guitest::MissionPlayer;

TEST_F(TheAnnex, WonThroughTheWindowByAStackAtItsDoor) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* second = Trooper(kSecondSpot);
  Human_Client* support = Trooper(kSupportSpot);
  ASSERT_TRUE(lead && second && support);
  ASSERT_TRUE(Look({{-5, -21}, {1, -21}, {-5, -7}, {1, -7}}, 0.08f));
  Shot("deployed");
  Dave_Client* door = Door(kDoor);
  ASSERT_NE(door, nullptr);

  // The stack: the lead at the door, the others close behind him.
  ASSERT_TRUE(Plan({{lead, {{-1.8f, -12}, {-1.55f, -9.2f}, {-1.55f, -8.2f}}, ACTIONWP_DAVE_OPEN},
                    {second, {{-2.5f, -13}, {-2.2f, -10.2f}}},
                    {support, {{-0.8f, -13}, {-0.9f, -10.2f}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return DoorOpen(door) && Walked(lead); }, 30000);
  Shot("door open");

  // In together.
  if (!Over()) {
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(Look({{-6, -11}, {1, -11}, {-6, -2}, {1, -2}}, 0.08f));
    std::vector<sLeg> legs;
    if (Alive(lead)) legs.push_back({lead, {{-1.55f, -6.5f}, {-2.5f, -4.5f}}});
    if (Alive(second)) legs.push_back({second, {{-1.6f, -9}, {-1.4f, -7}, {-4, -6}, {-4.5f, -4}}});
    if (Alive(support)) legs.push_back({support, {{-1.4f, -9}, {-1.2f, -7}, {-0.8f, -5.5f}, {-0.8f, -3.8f}}});
    ASSERT_TRUE(Plan(legs));
    ASSERT_TRUE(SetPaused(false));
  }
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}
