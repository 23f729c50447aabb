#include "server/ai/coverpoints.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/collisionshape.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/gameplay/gameplay.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/pathfinder/pathfinder.h"
#include "server/entities/entity_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

CoverPoints g_PointsOfInterest;

namespace {
bool InsideGrid(const Pathfinder* grid, const Vector2& p) {
  return grid->Inside(grid->ColumnOf(p.x), grid->RowOf(p.y));
}

// The 4-neighbour regions of free cells, labelled on demand: one flood per
// region answers what a search per point would (on a large map of closed
// buildings those searches flooded the open ground for each point).
class Regions {
 public:
  explicit Regions(Pathfinder* grid)
      : grid_(grid), label_(size_t(grid->GetWidth()) * size_t(grid->GetHeight()), -1) {}
  // Pathfinder::IsReachable's answer; points off the grid or inside
  // collision still go to it, for its answer and its log line.
  bool Connected(const Vector3& a, const Vector3& b) {
    const int32_t ca = Cell(a), cb = Cell(b);
    if (ca < 0 || cb < 0) return grid_->IsReachable(a, b);
    return Label(ca) == Label(cb);
  }

 private:
  static constexpr uint32_t kBlocksMovement = 4;
  bool Blocked(int32_t cell) const { return (grid_->GetCells()[cell].flags & kBlocksMovement) != 0; }
  int32_t Cell(const Vector3& p) const {
    const int32_t c = grid_->ColumnOf(p.x), r = grid_->RowOf(p.z);
    if (!grid_->Inside(c, r)) return -1;
    const int32_t cell = c + r * grid_->GetWidth();
    return Blocked(cell) ? -1 : cell;
  }
  int32_t Label(int32_t cell) {
    if (label_[size_t(cell)] >= 0) return label_[size_t(cell)];
    const int32_t w = grid_->GetWidth(), mark = next_++;
    std::vector<int32_t> open{cell};
    label_[size_t(cell)] = mark;
    while (!open.empty()) {
      const int32_t at = open.back();
      open.pop_back();
      const int32_t c = at % w, r = at / w;
      const int32_t next[4][2] = {{c, r - 1}, {c - 1, r}, {c + 1, r}, {c, r + 1}};
      for (const auto& nb : next) {
        if (!grid_->Inside(nb[0], nb[1])) continue;
        const int32_t n = nb[0] + nb[1] * w;
        if (label_[size_t(n)] >= 0 || Blocked(n)) continue;
        label_[size_t(n)] = mark;
        open.push_back(n);
      }
    }
    return mark;
  }

  Pathfinder* grid_;
  std::vector<int32_t> label_;
  int32_t next_ = 0;
};

constexpr float kSpacing = 0.72f;
constexpr float kOffset = 0.36f;
constexpr float kLowestCoverTop = 0.6f;
constexpr float kMergeDistanceSq = 0.25f;
constexpr int32_t kMaxShapes = 32;
constexpr uint32_t kBlocksVision = 0x8;
constexpr Vector2 kRetired(1000.0f, 1000.0f);
constexpr int32_t kMaxOutline = 60;
// No obstacle side is longer: a longer one comes from a broken placement and
// would be walked point by point for ever.
constexpr float kMaxSideLength = 2000.0f;
// The centre of the free cell nearest to the point: a human's own obstacle
// blocks the cell it stands on, and a search cannot start inside it.
bool NearestFreeCell(const Pathfinder* grid, const Vector3& at, Vector3& out) {
  const int32_t c = grid->ColumnOf(at.x), r = grid->RowOf(at.z);
  Pathfinder::sSpiral s;
  do {
    const int32_t column = c + s.x, row = r + s.y;
    if (grid->Inside(column, row)) {
      const Vector3 centre = grid->CellCentre(column, row);
      if (grid->IsFree(centre.x, centre.z, 0x4)) {
        out = centre;
        return true;
      }
    }
  } while (Pathfinder::SpiralStep(s, Pathfinder::kGoalSpiral));
  return false;
}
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
  const Vector3 bounds = e->GetBoundsCenter();
  const Vector2 centre(bounds.x, bounds.z);
  const Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  if (grid && grid->GetWidth() == 0) grid = nullptr;  // no map: no grid tests
  Matrix4 world;
  e->GetWorldMatrix(world);
  const CollisionShape* shapes[kMaxShapes];
  int32_t shapeCount = 0;
  e->GetCollisionShapes(shapes, kMaxShapes, shapeCount);
  // An entity without shapes (a point of interest) walks its world bounds.
  const int32_t outlines = shapeCount > 0 ? shapeCount : 1;
  for (int32_t s = 0; s < outlines; ++s) {
    Vector2 outline[kMaxOutline];
    int32_t n = 0;
    if (shapeCount > 0) {
      CollisionShape::GetProjectionOutline(*shapes[s], world, outline, kMaxOutline, n,
                                           Entity_Common::kNavMargin);
    } else {
      const Vector3& lo = e->worldBoundsMin;
      const Vector3& hi = e->worldBoundsMax;
      outline[0] = {lo.x, lo.z}, outline[1] = {lo.x, hi.z}, outline[2] = {hi.x, hi.z},
      outline[3] = {hi.x, lo.z};
      n = 4;
    }
    if (n < 2) continue;
    // Outward is to the right of a counter-clockwise walk, to the left of a clockwise one.
    float area = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
      const Vector2& a = outline[i];
      const Vector2& b = outline[(i + 1) % n];
      area += a.x * b.y - b.x * a.y;
    }
    const float side = area < 0.0f ? kOffset : -kOffset;
    float carried = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
      const Vector2 start = outline[i];
      Vector2 d = outline[(i + 1) % n] - start;
      const float length = d.Length();
      if (!(length > 0.0f) || !(length <= kMaxSideLength)) continue;
      d *= 1.0f / length;
      const float total = length + kSpacing + carried;
      const int32_t count = int32_t(total / kSpacing);
      const Vector2 out(-side * d.y, side * d.x);
      for (int32_t k = 0; k < count; ++k) {
        const Vector2 p = start + d * (float(k) * kSpacing - kOffset) + out;
        // On the grid, with room behind the obstacle, on a cell that does not block movement.
        if (grid) {
          const Vector2 mirrored = (centre - p) * 1.3f + centre;
          if (!InsideGrid(grid, p) || !InsideGrid(grid, mirrored) || (grid->GetCellFlags(p.x, p.y) & 0x4))
            continue;
        }
        points.Add(p);
        reserved.Add(0);
        owners.Add(e->id);
        ++this->count;
      }
      carried = total - float(count) * kSpacing;
    }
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
  Vector3 reference;
  if (navigation && navigation->GetWidth() > 0 && first && count > 0 &&
      NearestFreeCell(navigation, first->position, reference)) {
    Regions regions(navigation);
    for (int32_t i = 0; i < count;) {
      const Vector3 p(points[i].x, 0.0f, points[i].y);
      if (navigation->IsLineBlocked(0x4, reference.x, reference.z, p.x, p.z) && !regions.Connected(p, reference)) {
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

int32_t CoverPoints::FindBest(const Human_Server* human, const Vector2& fromPoint, const Vector2& threat,
                              const sQuery& query) const {
  const GameServer* server = Server_Current();
  Pathfinder* grid = g_CurrentGame ? g_CurrentGame->pathfinder : nullptr;
  if (!server || !grid || grid->GetWidth() == 0) return -1;
  const float hx = float(server->mapWidth) * 0.5f, hz = float(server->mapHeight) * 0.5f;
  const Vector2 from(std::fmin(std::fmax(fromPoint.x, -hx), hx), std::fmin(std::fmax(fromPoint.y, -hz), hz));
  const float maxSq = query.maxDistance * query.maxDistance;
  const float minThreatSq = query.minThreatDistance * query.minThreatDistance;
  const float maxThreatSq = query.maxThreatDistance * query.maxThreatDistance;
  // The cheap tests first; the grid lines and the collision world only for
  // the survivors, nearest first, so the first to pass them all is the answer
  // (on equal distance the lower index, as a scan from the last point keeps).
  static std::vector<std::pair<float, int32_t>> s_Candidates;
  s_Candidates.clear();
  for (int32_t i = count - 1; i >= 0; --i) {
    const Vector2& p = points[i];
    // Taken, or retired with its destroyed obstacle (even when let go since).
    if (reserved[i] || (p.x == kRetired.x && p.y == kRetired.y)) continue;
    const float sq = (p - from).LengthSquared();
    if (!(sq <= maxSq)) continue;
    const float threatSq = (p - threat).LengthSquared();
    if (!(threatSq >= minThreatSq && threatSq <= maxThreatSq)) continue;
    s_Candidates.emplace_back(sq, i);
  }
  std::sort(s_Candidates.begin(), s_Candidates.end());
  for (const auto& [sq, i] : s_Candidates) {
    const Vector2& p = points[i];
    const Vector3 t = grid->ClampSegmentToMap(Vector3(p.x, 0.0f, p.y), Vector3(threat.x, 0.0f, threat.y));
    const bool hidden = grid->IsLineBlocked(kBlocksVision, t.x, t.z, p.x, p.y);
    if (query.mode == 1 && !hidden) continue;
    if (query.mode == 0 && (hidden || grid->IsLineBlocked(kBlocksVision, from.x, from.y, p.x, p.y))) continue;
    if (AI_FindHumanAt(human, p)) continue;
    if (query.mode != 1 && !Gameplay_FindCoverTowards(p.x, p.y, threat.x, threat.y, nullptr, nullptr))
      continue;
    return i;
  }
  return -1;
}

namespace AI {
// Read from the catalogue in use each time: a reloaded one may differ.
CoverPoints::sQuery GetRunAwayCoverQuery() {
  return CoverPoints::sQuery{
      500.0f, g_ObjectLibrary ? g_ObjectLibrary->humanParams.Get("runAwayDistanceMeters") : 0.0f, 200.0f, 1};
}

const CoverPoints::sQuery& GetNearHidingCoverQuery() {
  static const CoverPoints::sQuery query{8.0f, 1.5f, 200.0f, 1};
  return query;
}
}  // namespace AI

void CoverPoints::RetireOwner(uint32_t ownerId) {
  for (int32_t i = 0; i < count; ++i) {
    if (owners[i] != ownerId) continue;
    points[i] = kRetired;
    reserved[i] = 1;
  }
}

bool POIObject_IsInteractible(const Entity_Common* entity) {
  const auto* t = entity ? dynamic_cast<const POIObject_Template*>(entity->entityTemplate) : nullptr;
  return t && t->interactible;
}
