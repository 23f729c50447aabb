// Office Block won through the window with the default squad (two riflemen
// and the support man): planned in three pauses. First the lead opens the
// front door with the others stacked behind him; then the lead opens the
// left office's door, the second the right office's (where the bomber
// waits), the support man covers the lobby; then the lead and the support
// man clear the left office, the second the right one, and whoever still
// stands goes on where the screen still shows a hostile.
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

// A hostile the screen shows standing inside the box of the map.
bool HostileSeen(float x0, float z0, float x1, float z1) {
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
    const Human_Client* h = n->owner;
    const Vector3 p = h->GetPosition();
    if (h->GetHumanType() == HUMAN_BADGUY && !h->hidden && !h->surrendered && h->health >= 1.0f && p.x > x0 &&
        p.x < x1 && p.z > z0 && p.z < z1)
      return true;
  }
  return false;
}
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

  // The offices cleared: the lead into the west one with the support man
  // behind him (two men wait there), the second into the east one. Then, as
  // long as it is not over, whoever still stands goes on into the office
  // where the screen still shows a hostile (both when it shows none).
  for (int round = 0; round < 4 && !Over(); ++round) {
    if (!Alive(lead) && !Alive(second) && !Alive(support)) break;
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(Look({{-8, -4}, {8, -4}, {-8, 5}, {8, 5}}, 0.08f));
    const bool west = round == 0 || HostileSeen(-10, 0, 0, 6) || !HostileSeen(0, 0, 10, 6);
    const bool east = round == 0 || HostileSeen(0, 0, 10, 6) || !HostileSeen(-10, 0, 0, 6);
    const std::vector<MapPoint> intoWest = {{-5, -1.2f}, {-5, 1}, {-5, 2}, {-7, 2.5f}, {-3, 2.5f}};
    const std::vector<MapPoint> intoEast = {{5, -1.2f}, {5, 1}, {5, 2}, {7, 3}, {3, 3}};
    std::vector<sLeg> legs;
    for (Human_Client* man : {lead, support, second}) {
      if (!Alive(man)) continue;
      const bool goesEast =
          east && (!west || (man == second && (round > 0 || Alive(lead) || Alive(support))));
      std::vector<MapPoint> to = goesEast ? intoEast : intoWest;
      // Inside an office already: across it again, or out by its doorway first.
      const Vector3 at = man->GetPosition();
      if (at.z > 0.5f && (at.x > 0) == goesEast)
        to.erase(to.begin(), to.begin() + 2);
      else if (at.z > 0.5f)
        to.insert(to.begin(), {{at.x < 0 ? -5.0f : 5.0f, 1}, {at.x < 0 ? -5.0f : 5.0f, -1}});
      if (round == 0 && man == support) to.resize(3);  // behind the lead, in the doorway
      legs.push_back({man, to});
    }
    ASSERT_TRUE(Plan(legs));
    ASSERT_TRUE(SetPaused(false));
    Run([&] { return Walked(lead) && Walked(second) && Walked(support); }, 20000);
  }
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}
