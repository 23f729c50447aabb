#include "server/ai/coverpoints.h"

#include <cmath>

#include "common/entitytemplates/entity_templates.h"
#include "common/pathfinder/pathfinder.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

CoverPoints g_PointsOfInterest;

namespace {
bool InsideGrid(const Pathfinder* grid, const Vector2& p) {
  return grid->Inside(grid->ColumnOf(p.x), grid->RowOf(p.y));
}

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
  GameServer* server = Server_Current();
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
  const Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  if (grid && grid->GetWidth() == 0) grid = nullptr;  // no map: no grid tests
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
      // On the grid, with room behind the obstacle, on a cell that does not block movement.
      if (grid) {
        const Vector2 mirrored = (centre - p) * 1.3f + centre;
        if (!InsideGrid(grid, p) || !InsideGrid(grid, mirrored) || (grid->GetCellFlags(p.x, p.y) & 0x4))
          continue;
      }
      points.Add(p);
      reserved.Add(0);
      owners.Add(e->id);
      ++count;
    }
    carried = total - float(n) * kSpacing;
  }
}

void CoverPoints::Prune(Pathfinder* navigation) {
  for (int32_t i = 0; i < count; ++i) {
    bool close = false;
    for (int32_t j = 0; j < i && !close; ++j)
      close = (points[j] - points[i]).LengthSquared() < kMergeDistanceSq;
    if (!close) continue;
    // The last point takes its place and is examined next.
    --count;
    points[i] = points[count];
    reserved[i] = reserved[count];
    owners[i] = owners[count];
    --i;
  }
  // Every kept point is reachable from the one kept before it, the first from the first human.
  const Human_Server* first = nullptr;
  if (GameServer* server = Server_Current())
    for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n && !first; n = n->next)
      if (n->owner->gameNode.head == &server->entityList) first = n->owner;
  if (navigation && navigation->GetWidth() > 0 && first && count > 0) {
    Vector3 reference = first->position;
    for (int32_t i = 0; i < count;) {
      const Vector3 p(points[i].x, 0.0f, points[i].y);
      // A search needs free end cells (a human stands in its own obstacle); without them the point stays.
      const bool searchable =
          navigation->IsFree(p.x, p.z, 0x4) && navigation->IsFree(reference.x, reference.z, 0x4);
      if (searchable && navigation->IsLineBlocked(0x4, reference.x, reference.z, p.x, p.z) &&
          !navigation->IsReachable(p, reference)) {
        --count;
        points[i] = points[count];
        reserved[i] = reserved[count];
        owners[i] = owners[count];
        continue;
      }
      reference = p;
      ++i;
    }
  }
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
