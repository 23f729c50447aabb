// A firefight on the shipped sample map, as the firefight benchmark and the
// seeded-fight replay test both stage it: troopers walking east-west lanes
// in the south yard against riflemen in rows before the house, who fight
// with their own brains (cover, bursts, grenades on their normal fuse).
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace firefight {

constexpr int32_t kTickMs = 25;

struct sSides {
  std::vector<Human_Server*> troopers;
  std::vector<Human_Server*> hostiles;
  bool ok = false;
};

inline Human_Server* Place(GameServer* server, const char* templateName, const Vector3& at, bool facingSouth) {
  Matrix3 rotation;
  if (facingSouth) rotation[0] = rotation[8] = -1.0f;
  auto* h = dynamic_cast<Human_Server*>(server->CreateEntity(templateName, nullptr));
  if (!h) return nullptr;
  h->SetTransform(1.0f, at, rotation);
  h->Init();
  h->OnMapLoaded();
  return h;
}

// `perSide` troopers on four lanes 1.5 m apart south of the yard, and as
// many riflemen in rows of eight before the house facing south.
inline sSides Stage(GameServer* server, int32_t perSide) {
  sSides s;
  for (int32_t i = 0; i < perSide; ++i) {
    const Vector3 at(-19.0f + 5.0f * float(i % 8) + 1.2f * float(i / 8), 0.0f, -13.0f - 1.5f * float(i / 8 % 4));
    Human_Server* h = Place(server, "Trooper Assaulter", at, false);
    if (!h) return s;
    s.troopers.push_back(h);
  }
  for (int32_t i = 0; i < perSide; ++i) {
    const Vector3 at(-10.5f + 3.0f * float(i % 8), 0.0f, -6.5f - 1.5f * float(i / 8 % 4));
    Human_Server* h = Place(server, "Hostile Rifleman", at, true);
    if (!h) return s;
    s.hostiles.push_back(h);
  }
  server->gameFlags = 0;
  server->runState = RUNSTATE_RUNNING;
  s.ok = true;
  return s;
}

// A trooper at the end of his lane turns back along it.
inline void KeepWalking(const sSides& s) {
  for (size_t i = 0; i < s.troopers.size(); ++i) {
    Human_Server* h = s.troopers[i];
    if (!h->IsAlive() || h->HasPathPointsLeft()) continue;
    const float side = ((i / 8 + (h->position.x > 0.0f ? 1 : 0)) & 1) ? 1.0f : -1.0f;
    const Vector3 points[2] = {Vector3(side * 6.0f, 0.0f, h->position.z), Vector3(side * 20.0f, 0.0f, h->position.z)};
    h->SetPath(points, 2);
  }
}

// Shots fired since the last call, read from every human's magazine.
struct ShotCounter {
  std::vector<const Equipment*> items;
  std::vector<uint32_t> rounds;
  int64_t Count(const sSides& s) {
    const size_t n = s.troopers.size() + s.hostiles.size();
    items.resize(n, nullptr);
    rounds.resize(n, 0);
    int64_t shots = 0;
    for (size_t i = 0; i < n; ++i) {
      const Human_Server* h = i < s.troopers.size() ? s.troopers[i] : s.hostiles[i - s.troopers.size()];
      const Equipment* item = h->GetCurrentItem();
      const uint32_t now = item && item->GetEquipmentType() == EQUIPMENT_FIREARM ? item->GetRounds() : 0;
      if (item == items[i] && now < rounds[i]) shots += rounds[i] - now;
      items[i] = item;
      rounds[i] = now;
    }
    return shots;
  }
};

}  // namespace firefight
