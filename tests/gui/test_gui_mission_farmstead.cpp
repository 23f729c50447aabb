// Hollow Farm won through the window with the default squad of four, as the
// briefing orders it: across the yard to the farmhouse's front door (on its
// top side, left of its window), the front room, then the kitchen's and the
// back room's doors at once, two men in after the executioner (and the next
// one while the screen still shows him standing) before his count ends; then
// the support man opens the shed while two cross to the barn's open side, and
// the men left go after whoever still stands, two together.
#include <algorithm>
#include <cmath>

#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "common/actionwp/actionwp.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/farmstead.xml";
// As the map shows them: the four spots on the road at the top; the
// farmhouse at the bottom right, its front door in its top wall, the doors of
// the kitchen (left) and the back room (right) in the front room's bottom
// wall; the shed in the middle of the yard, its door in its left wall; the
// barn at the bottom left, open on its right side.
constexpr MapPoint kSpots[4] = {{-3, -34}, {-2, -34}, {-1, -34}, {0, -34}};
constexpr MapPoint kFrontDoor = {17, 8}, kKitchenDoor = {15.5f, 13}, kBackDoor = {22.5f, 13},
                   kShedDoor = {-4, -3.5f};
// The back room's right side: the executioner by the hostage.
constexpr MapPoint kExecutioner = {21, 16}, kHostage = {24, 16.5f};
constexpr MapPoint kShedMan = {-1, -4};

// From the kitchen or the back room to its door's front-room side; nothing
// from the front room.
std::vector<MapPoint> OutOfTheRoom(const Human_Client* man) {
  const Vector3 at = man->GetPosition();
  if (at.z < 13) return {};
  if (at.x < 19) return {{15.5f, 14.5f}, {15.5f, 11.5f}};
  return {{22.5f, 14.5f}, {22.5f, 11.5f}};
}

// Out of whichever building the man stands in, to the yard by its way out;
// nothing from the yard.
std::vector<MapPoint> OutToTheYard(const Human_Client* man) {
  const Vector3 at = man->GetPosition();
  if (at.x > 12 && at.z > 8) {
    std::vector<MapPoint> way = OutOfTheRoom(man);
    way.insert(way.end(), {{17, 9.5f}, {17, 6.5f}});
    return way;
  }
  if (at.x > -4 && at.x < 2 && at.z > -6 && at.z < -1) return {{-3, -3.5f}, {-5.5f, -3.5f}};
  if (at.x < -10 && at.z > 6) return {{-12, 12}, {-8, 12}};
  return {};
}
}  // namespace

using HollowFarm = guitest::MissionPlayer;

TEST_F(HollowFarm, WonThroughTheFrontDoorFarmhouseFirst) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  // The briefing says where the farmhouse and its way in are, in the
  // screen's words, and in which order to clear the farm.
  ExpectBriefingSays({"bottom right", "front door", "top wall left of the window", "farmhouse first"});
  ASSERT_TRUE(Deploy());
  Human_Client* lead = Trooper(kSpots[0]);
  Human_Client* second = Trooper(kSpots[1]);
  Human_Client* support = Trooper(kSpots[2]);
  Human_Client* fourth = Trooper(kSpots[3]);
  ASSERT_TRUE(lead && second && support && fourth);
  // The executioner, his count drawn over him from the start; the hostage at his side.
  Human_Client* executioner = Person(kExecutioner);
  ASSERT_NE(executioner, nullptr);
  Human_Client* hostage = Person(kHostage);
  ASSERT_NE(hostage, nullptr);
  // The man the screen shows in the shed.
  Human_Client* shedMan = Person(kShedMan);

  // Across the yard: three to the farmhouse (drawn in two stretches, the
  // road and the yard), the support man to the shed's corner.
  ASSERT_TRUE(Look({{-4, -35}, {20, -35}, {-4, -10}, {20, -10}}, 0.15f));
  ASSERT_TRUE(Plan({{lead, {{-1, -30}, {8, -13}}},
                    {second, {{0, -30}, {9, -14}}},
                    {support, {{-1, -31}, {-4, -20}, {-6, -13}}},
                    {fourth, {{1, -31}, {7, -15}}}}));
  ASSERT_TRUE(Look({{6, -16}, {20, -16}, {6, 9}, {20, 9}}, 0.1f));
  Dave_Client* front = Door(kFrontDoor);
  ASSERT_NE(front, nullptr);
  ASSERT_TRUE(Plan({{lead, {{13, -3}, {17, 6.5f}, {17, 8.6f}}, ACTIONWP_DAVE_OPEN},
                    {second, {{14, -3}, {18, 5.5f}}},
                    {fourth, {{12, -3}, {16, 5.5f}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return DoorOpen(front) && Walked(lead); }, 40000);

  // In the front room: the lead to the back room's door, the second to the
  // kitchen's, the fourth between them; both doors opened at once.
  ASSERT_FALSE(Over());
  ASSERT_TRUE(SetPaused(true));
  ASSERT_TRUE(Look({{11, 4}, {27, 4}, {11, 18}, {27, 18}}, 0.08f));
  // The farmhouse close: the count stands above the executioner, clear of her.
  ASSERT_TRUE(Alive(executioner));
  ExpectCountAboveHisHead(executioner, hostage);
  Dave_Client* kitchen = Door(kKitchenDoor);
  Dave_Client* back = Door(kBackDoor);
  ASSERT_TRUE(kitchen && back);
  ASSERT_TRUE(Plan({{lead, {{17, 10}, {22.5f, 11.5f}, {22.5f, 13.6f}}, ACTIONWP_DAVE_OPEN},
                    {second, {{17.5f, 7}, {17.3f, 9.5f}, {15.5f, 11.5f}, {15.5f, 13.6f}}, ACTIONWP_DAVE_OPEN},
                    {fourth, {{16.5f, 7}, {18, 9.5f}, {20, 10.5f}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return DoorOpen(kitchen) && DoorOpen(back) && Walked(lead) && Walked(second); }, 30000);

  // Into the kitchen, and two into the back room, where the executioner
  // holds her: the lead, the fourth behind him (or first, when the lead fell
  // at its door).
  if (!Over()) {
    ASSERT_TRUE(SetPaused(true));
    std::vector<sLeg> legs;
    if (Alive(second)) legs.push_back({second, {{15.5f, 14.5f}, {14.5f, 16}}});
    if (Alive(lead)) {
      legs.push_back({lead, {{22.5f, 14.5f}, {22, 16.5f}}});
      if (Alive(fourth)) legs.push_back({fourth, {{22.5f, 12}, {22.5f, 14}, {23.5f, 14.5f}}});
    } else if (Alive(fourth)) {
      legs.push_back({fourth, {{22.5f, 12}, {22.5f, 14.5f}, {22, 16.5f}}});
    }
    ASSERT_TRUE(Plan(legs));
    ASSERT_TRUE(SetPaused(false));
    Run([&] { return Walked(lead) && Walked(second) && Walked(fourth); }, 30000);
  }
  // While the executioner still stands, the next man in the farmhouse goes
  // in after him.
  for (int round = 0; round < 3 && !Over() && Alive(executioner); ++round) {
    Human_Client* next = nullptr;
    for (Human_Client* man : {fourth, lead, second})
      if (Alive(man) && !next) next = man;
    if (!next) break;
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(Look({{11, 4}, {27, 4}, {11, 18}, {27, 18}}, 0.08f));
    // From the kitchen, out by its door and along the front room.
    const Vector3 at = next->GetPosition();
    std::vector<MapPoint> way;
    if (at.x < 19) way = OutOfTheRoom(next);
    if (at.z < 13 || at.x < 19) way.insert(way.end(), {{22.5f, 11.5f}, {22.5f, 14.5f}});
    way.push_back({21.5f, 16.5f});
    ASSERT_TRUE(Plan({{next, way}}));
    ASSERT_TRUE(SetPaused(false));
    Run([&] { return Walked(next) || !Alive(executioner); }, 20000);
  }

  Dave_Client* shed = Door(kShedDoor);
  ASSERT_NE(shed, nullptr);
  // The shed's door, the support man; the lead and the fourth out across
  // the yard to the barn's open side.
  if (!Over()) {
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(Look({{-8, -14}, {2, -14}, {-8, 0}, {2, 0}}, 0.08f));
    if (Alive(support))
      ASSERT_TRUE(Plan({{support, {{-6, -8}, {-5.3f, -3.5f}, {-3.4f, -3.5f}}, ACTIONWP_DAVE_OPEN}}));
    ASSERT_TRUE(Look({{-12, 4}, {22, 4}, {-12, 16}, {22, 16}}, 0.12f));
    std::vector<sLeg> legs;
    for (auto [man, way] :
         {std::pair{fourth, std::vector<MapPoint>{{18, 9.5f}, {17, 7}, {8, 4.5f}, {-6, 8}, {-8, 12}}},
          std::pair{lead, std::vector<MapPoint>{{17.5f, 10}, {17.5f, 7}, {8, 5}, {-6, 10}, {-8, 11}}}}) {
      if (!Alive(man)) continue;
      std::vector<MapPoint> out = OutOfTheRoom(man);
      out.insert(out.end(), way.begin(), way.end());
      legs.push_back({man, out});
    }
    ASSERT_TRUE(Plan(legs));
    ASSERT_TRUE(SetPaused(false));
    Run([&] { return DoorOpen(shed) && Walked(support) && Walked(fourth) && Walked(lead); }, 40000);
  }

  // Into the shed and the barn.
  if (!Over()) {
    ASSERT_TRUE(SetPaused(true));
    ASSERT_TRUE(Look({{-8, -8}, {2, -8}, {-8, 1}, {2, 1}}, 0.08f));
    if (Alive(support)) ASSERT_TRUE(Plan({{support, {{-3, -3.5f}, {-1, -3.5f}}}}));
    ASSERT_TRUE(Look({{-26, 5}, {-6, 5}, {-26, 18}, {-6, 18}}, 0.1f));
    std::vector<sLeg> legs;
    if (Alive(fourth)) legs.push_back({fourth, {{-12, 12}, {-18, 12}, {-22, 12}}});
    if (Alive(lead)) legs.push_back({lead, {{-12, 11}, {-15, 9}, {-20, 8}}});
    ASSERT_TRUE(Plan(legs));
    ASSERT_TRUE(SetPaused(false));
    Run([&] { return Walked(support) && Walked(fourth) && Walked(lead); }, 40000);
  }

  // Whoever the screen still shows standing: the men left go after him, two
  // together, into the shed (its door opened first) or the barn.
  for (int round = 0; round < 4 && !Over(); ++round) {
    std::vector<Human_Client*> men;
    for (Human_Client* man : {lead, fourth, support, second})
      if (Alive(man)) men.push_back(man);
    if (men.empty()) break;
    const bool shedFirst = Alive(shedMan), shedShut = !DoorOpen(shed);
    const MapPoint goal = shedFirst ? MapPoint{-5.5f, -3.5f} : MapPoint{-8, 12};
    std::sort(men.begin(), men.end(), [&](const Human_Client* a, const Human_Client* b) {
      return std::hypot(a->GetPosition().x - goal.x, a->GetPosition().z - goal.z) <
             std::hypot(b->GetPosition().x - goal.x, b->GetPosition().z - goal.z);
    });
    if (men.size() > 2) men.resize(2);
    std::vector<std::vector<MapPoint>> ways;
    for (size_t i = 0; i < men.size(); ++i) {
      std::vector<MapPoint> way = OutToTheYard(men[i]), tail;
      if (!shedFirst)
        tail = i == 0 ? std::vector<MapPoint>{{-8, 11}, {-12, 11}, {-15, 9.5f}, {-20, 10}}
                      : std::vector<MapPoint>{{-8, 12.5f}, {-12, 13}, {-17, 13.5f}, {-22, 13}};
      else if (shedShut)
        tail =
            i == 0 ? std::vector<MapPoint>{{-5.3f, -3.5f}, {-3.4f, -3.5f}} : std::vector<MapPoint>{{-6, -2}};
      else
        tail = i == 0 ? std::vector<MapPoint>{{-5.3f, -3.5f}, {-3, -3.5f}, {-0.5f, -3.5f}}
                      : std::vector<MapPoint>{{-5.5f, -3}, {-3, -3}, {-2, -2}};
      // To the shed's door along its left side, clear of its walls.
      if (shedFirst && men[i]->GetPosition().z > -1) way.push_back({-6, 0.5f});
      way.insert(way.end(), tail.begin(), tail.end());
      ways.push_back(way);
    }
    ASSERT_TRUE(SetPaused(true));
    for (size_t i = 0; i < men.size(); ++i) {
      std::vector<MapPoint> seen = ways[i];
      seen.push_back({men[i]->GetPosition().x, men[i]->GetPosition().z});
      ASSERT_TRUE(Look(seen, 0.2f));
      const bool opens = shedFirst && shedShut && i == 0;
      ASSERT_TRUE(Plan({{men[i], ways[i], opens ? ACTIONWP_DAVE_OPEN : 0}}));
    }
    ASSERT_TRUE(SetPaused(false));
    Run(
        [&] {
          return (shedFirst && !Alive(shedMan)) || (Walked(men[0]) && (men.size() < 2 || Walked(men[1])));
        },
        40000);
  }
  ExpectWonAndStars(kCard);
  ExpectNoErrors();
}
