#include "server/ai/coverpoints.h"

#include <cmath>

#include "common/entitytemplates/entity_templates.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"

CoverPoints g_PointsOfInterest;

namespace {
constexpr float kSpacing = 0.72f;
constexpr float kOffset = 0.36f;
constexpr float kLowestCoverTop = 0.6f;
constexpr float kMergeDistanceSq = 0.25f;
}  // namespace

CoverPoints& CoverPoints::Global() {
  static CoverPoints store;
  return store;
}

void CoverPoints::Empty() {
  points.Clear();
  reserved.Clear();
  owners.Clear();
  count = 0;
}

void CoverPoints::Reserve(int32_t n) {
  points.Reserve(n);
  reserved.Reserve(n);
  owners.Reserve(n);
}

void CoverPoints::Clear() { Global().Empty(); }

void CoverPoints::Build() {
  CoverPoints& store = Global();
  store.Empty();
  store.Reserve(1000);
  GameServer* server = g_GameServer;
  if (!server) return;
  for (LinkedList<Entity_Server>* n = server->entityList.first; n; n = n->next)
    if (n->owner->GetPhysicsFlags() & PHYSICS_USABLE_COVER) store.AddForEntity(n->owner);
  store.Prune(server->pathfinder);
}

void CoverPoints::AddForEntity(Entity_Common* e) {
  if (!e || e->worldBoundsMax.y < kLowestCoverTop) return;
  const Vector3& lo = e->worldBoundsMin;
  const Vector3& hi = e->worldBoundsMax;
  // The ground outline, counter-clockwise seen from above, so the outward
  // normal (-dz, dx) points away from the obstacle.
  const Vector2 outline[5] = {{lo.x, lo.z}, {lo.x, hi.z}, {hi.x, hi.z}, {hi.x, lo.z}, {lo.x, lo.z}};
  const Vector2 centre((lo.x + hi.x) * 0.5f, (lo.z + hi.z) * 0.5f);
  float carried = 0.0f;
  for (int32_t i = 0; i < 4; ++i) {
    Vector2 d = outline[i + 1] - outline[i];
    const float length = d.Length();
    if (length <= 0.0f) continue;
    d *= 1.0f / length;
    const float total = length + kSpacing + carried;
    const int32_t n = int32_t(total / kSpacing);
    for (int32_t k = 0; k < n; ++k) {
      const float along = float(k) * kSpacing - kOffset;
      Vector2 p = outline[i] + d * along + Vector2(-kOffset * d.y, kOffset * d.x);
      // Points facing inwards would sit inside the obstacle: take the far side.
      if ((p - centre).LengthSquared() < (outline[i] + d * along - centre).LengthSquared())
        p = outline[i] + d * along - Vector2(-kOffset * d.y, kOffset * d.x);
      points.Add(p);
      reserved.Add(0);
      owners.Add(e->id);
      ++count;
    }
    carried = total - float(n) * kSpacing;
  }
}

void CoverPoints::Prune(Pathfinder*) {
  for (int32_t i = 0; i < count; ++i) {
    bool close = false;
    for (int32_t j = 0; j < i && !close; ++j) close = (points[j] - points[i]).LengthSquared() < kMergeDistanceSq;
    if (!close) continue;
    // The last point takes its place and is examined next.
    --count;
    points[i] = points[count];
    reserved[i] = reserved[count];
    owners[i] = owners[count];
    --i;
  }
  // Reachability from the first human comes with the navigation grid.
  points.count = reserved.count = owners.count = count;
}

void CoverPoints::RetireOwner(uint32_t ownerId) {
  for (int32_t i = 0; i < count; ++i) {
    if (owners[i] != ownerId) continue;
    points[i] = Vector2(1000.0f, 1000.0f);
    reserved[i] = 1;
  }
}

bool POIObject_IsInteractible(const Entity_Common* entity) {
  const auto* t = entity ? dynamic_cast<const POIObject_Template*>(entity->entityTemplate) : nullptr;
  return t && t->interactible;
}
