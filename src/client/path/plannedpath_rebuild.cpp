// PlannedPath::Rebuild: the path end follows the cursor through the client's
// collision world (sliding along walls, staying inside the map, jumping low
// obstacles and windows) and the new stretch picks up the actions of the
// doors and objects it crosses.
#include <cmath>

#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/entities/wall_client.h"
#include "client/entities/window_client.h"
#include "client/path/plannedpath.h"
#include "client/path/plannedpath_internal.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/gameplay.h"
#include "core/log.h"
#include "common/map/map.h"

namespace {
constexpr float kSkin = 0.023f;            // kept between the end and a surface
constexpr float kEdgeMargin = 0.483f;      // kept inside the map's edges
constexpr float kSlideStep = 0.23f;        // furthest slide along a surface per move
constexpr float kSlideMin = 0.0001f;       // a shorter rest of the move stops the end
constexpr float kSameSpot = 1.1920929e-7f;
constexpr float kCandidateMargin = 0.4f;
constexpr float kCandidateHalfHeight = 10.0f;
constexpr float kDaveDepth = 0.25f;        // a door's box grows by this on both sides
// The end slides as the walking body does (the humanoid's capsule), not with
// the wider reach the world's human sweep uses: that one fills a doorway.
constexpr float kBodyRadius = 0.3f;
constexpr float kJumpClearHeight = 1.65f;  // must be free at head height
constexpr float kJumpClearRadius = 0.322f;
constexpr float kJumpBlockHeight = 0.5f;   // must be blocked at hip height
constexpr float kJumpObstacle = 1.5f, kJumpWindow = 1.4f;
constexpr float kArcHeight = 1.19f;
constexpr float kArcObstacle = 1.5f, kArcWindow = 1.15f;
constexpr float kJumpControlGap = 0.2f;

CollisionWorld* World() { return g_CurrentGame ? g_CurrentGame->collisionWorld : nullptr; }

void MapHalfSize(float& halfWidth, float& halfHeight) {
  const Map* map = g_CurrentGame ? g_CurrentGame->map : nullptr;
  halfWidth = map ? float(map->terrainWidth) * 0.5f : 0.0f;
  halfHeight = map ? float(map->terrainHeight) * 0.5f : 0.0f;
}

Entity_Common* FindEntity(uint32_t id) { return id && g_CurrentGame ? g_CurrentGame->GetEntity(id) : nullptr; }

bool IsWindow(const Entity_Common* e) { return e && e->IsOfType(Window_Client::s_EntityType); }

// One move of the end: where it stopped, the surface normal (x, z) and the entity hit.
struct sCursorHit {
  Vector2 point;
  Vector2 normal;
  uint32_t entity = 0;
  bool blocked = false;
};

// The nearest crossing of the map's edges by the segment s..c lengthened by
// the margin, pulled back by the margin; false when it stays inside.
bool MapBoundaryHit(const Vector2& s, const Vector2& c, float& outDistance, Vector2& outNormal) {
  float hw, hh;
  MapHalfSize(hw, hh);
  Vector2 d = c - s;
  const float length = d.Length();
  if (!(length > 0.0f) || hw <= 0.0f || hh <= 0.0f) return false;
  d = d * (1.0f / length);
  const float reach = length + kEdgeMargin;
  float best = reach;
  bool found = false;
  const float edges[4] = {hw, -hw, hh, -hh};
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t axis = k < 2 ? 0 : 1;
    const float dv = d[axis];
    if (dv == 0.0f) continue;
    // Only a crossing outward counts.
    if ((edges[k] > 0.0f) != (dv > 0.0f)) continue;
    const float t = (edges[k] - s[axis]) / dv;
    if (t < 0.0f || t > best) continue;
    best = t;
    found = true;
    outNormal = axis == 0 ? Vector2(edges[k] > 0.0f ? 1.0f : -1.0f, 0.0f) : Vector2(0.0f, edges[k] > 0.0f ? 1.0f : -1.0f);
  }
  if (!found) return false;
  const float pulled = best - kEdgeMargin;
  outDistance = pulled > 0.0f ? pulled : 0.0f;
  return true;
}

// The walking capsule swept from s toward c, and the map's edges. Humans
// step aside for a walker, so they never stop the end of a path.
sCursorHit SweepCursor(const Vector2& s, const Vector2& c, int32_t ignoredSlot) {
  sCursorHit result;
  result.point = c;
  const Vector2 move = c - s;
  const float length = move.Length();
  if (!(length > 0.0f)) {
    result.point = s;
    return result;
  }
  const Vector2 dir = move * (1.0f / length);

  float sweepDistance = length;
  bool sweepBlocked = false;
  Vector2 sweepNormal;
  uint32_t sweepEntity = 0;
  if (CollisionWorld* world = World()) {
    CollisionWorld::sSweep sweep;
    Gameplay_InitHumanSweep(sweep, s.x, s.y, c.x, c.y);
    sweep.size[0] = kBodyRadius;
    sweep.ignoredSlot = ignoredSlot;
    sweep.filter = &Human_Client::IgnoreHumansFilter;
    CollisionWorld::sSweepHit hit;
    if (world->Sweep(sweep, hit)) {
      if (hit.startedInside) {
        sweep.depenetrate = true;
        CollisionWorld::sSweepHit escape;
        world->Sweep(sweep, escape);
        const Vector2 n(escape.normal.x, escape.normal.z);
        result.point = s + n * (kSkin - escape.distance);
        g_Logger.Printf("[Warning] cursor ended inside a collision, trying to escape\n");
        return result;  // counts as not blocked
      }
      sweepBlocked = true;
      const float back = hit.distance - kSkin;
      sweepDistance = back > 0.0f ? back : 0.0f;
      sweepNormal = Vector2(hit.normal.x, hit.normal.z);
      sweepNormal.Normalize();
      sweepEntity = hit.entity ? hit.entity->GetId() : 0;
    }
  }
  float edgeDistance = 0.0f;
  Vector2 edgeNormal;
  if (MapBoundaryHit(s, c, edgeDistance, edgeNormal) && (!sweepBlocked || edgeDistance < sweepDistance)) {
    result.blocked = true;
    result.point = s + dir * edgeDistance;
    result.normal = edgeNormal;
    result.entity = 0;
    return result;
  }
  if (sweepBlocked) {
    result.blocked = true;
    result.point = s + dir * sweepDistance;
    result.normal = sweepNormal;
    result.entity = sweepEntity;
  }
  return result;
}

// The rest of a move without its part along the normal, at most one slide step long.
bool SlideDirection(const Vector2& from, const Vector2& cursor, const Vector2& normal, Vector2& outTarget) {
  Vector2 v = cursor - from;
  const float along = v.x * normal.x + v.y * normal.y;
  v = v - normal * along;
  const float length = v.Length();
  if (length < kSlideMin) return false;
  if (length > kSlideStep) v = v * (kSlideStep / length);
  outTarget = from + v;
  return true;
}
}  // namespace

float PlannedPath_JumpLength(uint32_t obstacleId) {
  return IsWindow(FindEntity(obstacleId)) ? kJumpWindow : kJumpObstacle;
}

bool PlannedPath_FindCollisionFreeEnd(const Vector2& s, const Vector2& c, uint32_t obstacleId,
                                      Vector2* outLanding, int32_t ignoredSlot) {
  const Entity_Common* obstacle = FindEntity(obstacleId);
  CollisionWorld* world = World();
  if (!obstacle || !world) return false;
  const float jump = IsWindow(obstacle) ? kJumpWindow : kJumpObstacle;
  Vector2 d = c - s;
  const float length = d.Length();
  if (length < jump || !(length > 0.0f)) return false;
  d = d * (1.0f / length);
  const Vector3 dir(d.x, 0.0f, d.y);

  CollisionWorld::sSweep head;
  head.type = CollisionWorld::SHAPE_SPHERE;
  head.size[0] = kJumpClearRadius;
  head.position = Vector3(s.x, kJumpClearHeight, s.y);
  head.direction = dir;
  head.distance = jump;
  head.flagsMask = PHYSICS_BLOCKS_MOVEMENT;
  head.ignoredSlot = ignoredSlot;
  head.filter = &Human_Client::IgnoreHumansFilter;
  CollisionWorld::sSweepHit headHit;
  if (world->Sweep(head, headHit)) return false;

  CollisionWorld::sRay hip;
  hip.origin = Vector3(s.x, kJumpBlockHeight, s.y);
  hip.direction = dir;
  hip.maxDistance = jump;
  hip.flagsMask = PHYSICS_BLOCKS_MOVEMENT;
  hip.ignoredSlot = ignoredSlot;
  hip.filter = &Human_Client::IgnoreHumansFilter;
  if (!world->RaycastAny(hip)) return false;

  const Vector2 landing = s + d * jump;
  CollisionWorld::sSweep capsule;
  Gameplay_InitHumanSweep(capsule, landing.x, landing.y, landing.x, landing.y);
  CollisionWorld::sOverlapQuery stand;
  CollisionWorld::InitOverlapQuery(stand);
  stand.type = capsule.type;
  for (int32_t i = 0; i < 3; ++i) stand.size[i] = capsule.size[i];
  stand.position = capsule.position;
  stand.rotation = capsule.rotation;
  stand.flagsMask = PHYSICS_BLOCKS_MOVEMENT;
  stand.ignoredSlot = ignoredSlot;
  stand.filter = &Human_Client::IgnoreHumansFilter;
  if (world->OverlapAny(stand)) return false;

  float hw, hh;
  MapHalfSize(hw, hh);
  if (!(std::fabs(landing.x) < hw && std::fabs(landing.y) < hh)) return false;
  if (outLanding) *outLanding = landing;
  return true;
}

Vector2 PlannedPath::SlideCursor(const Vector2& cursor, int32_t ignoredSlot) {
  const sCursorHit first = SweepCursor(endPoint, cursor, ignoredSlot);
  escapeNormal = first.normal;
  escapeEntity = first.entity;
  PlannedPath_AddControlPoints(controlPoints, first.point);
  if (!first.blocked) return first.point;

  const Vector2 p = first.point;
  Vector2 target;
  if (!SlideDirection(p, cursor, first.normal, target)) return p;
  sCursorHit slide = SweepCursor(p, target, ignoredSlot);
  if (slide.blocked && std::fabs(slide.point.x - p.x) <= kSameSpot && std::fabs(slide.point.y - p.y) <= kSameSpot) {
    // Stuck in a corner at once: along the second surface instead.
    if (SlideDirection(p, cursor, slide.normal, target)) slide = SweepCursor(p, target, ignoredSlot);
  }
  PlannedPath_AddControlPoints(controlPoints, slide.point);
  return slide.point;
}

namespace {
// The new stretch's segment tests against the candidates of one rebuild.
struct sActionSearch {
  Human_Client* human = nullptr;
  sPath* path = nullptr;
  Entity_Client* candidates[kPathMaxCandidates];
  int32_t candidateCount = 0;
  sActionWPData* actions = nullptr;
  int32_t actionCount = 0;  // running; slots wrap at 32
  bool found = false;       // the last test stored a record
  Vector3 foundAt;
};

const Human_Client* AsHuman(const Entity_Client* e) {
  return e && e->IsOfType(Human_Client::s_EntityType) ? static_cast<const Human_Client*>(e) : nullptr;
}

// A hostile who gave up and waits for the handcuffs (the white ring round him).
bool GaveUp(const Human_Client* h) {
  return h && h->GetHumanType() == HUMAN_BADGUY && h->surrendered && !h->arrested && !h->controlled;
}

// The segment a-b meets the entity's frame in its own ground plane, the
// frame grown by `grow` metres on each side across its local x and z.
bool SegmentMeetsFrame(const Entity_Client* e, const Vector3& a, const Vector3& b, const Vector2& grow) {
  const Matrix3& toLocal = e->rotation;  // stored transposed: rows are the local axes
  const float scale = e->GetScale() != 0.0f ? e->GetScale() : 1.0f;
  const Vector3 la = toLocal * (a - e->GetPosition()) * (1.0f / scale);
  const Vector3 lb = toLocal * (b - e->GetPosition()) * (1.0f / scale);
  const Vector2 lo = Vector2(e->localBoundsMin.x, e->localBoundsMin.z) - grow * (1.0f / scale);
  const Vector2 hi = Vector2(e->localBoundsMax.x, e->localBoundsMax.z) + grow * (1.0f / scale);
  return Math_SegmentIntersectsRect(Vector2(la.x, la.z), Vector2(lb.x, lb.z), lo, hi);
}

bool SegmentCrosses(const Entity_Client* e, const Vector3& a, const Vector3& b) {
  if (GaveUp(AsHuman(e))) {
    // A hostile who gave up is met where the walking body would touch him: a
    // path that ends on him as the screen shows it (within a body's width of
    // his middle) meets him and brings the handcuffs. Anyone else keeps his
    // frame: a path drawn round a hostage or a bystander, a body's width off
    // him as it slides past, is no order to act on him.
    return SegmentMeetsFrame(e, a, b, Vector2(kBodyRadius, kBodyRadius));
  }
  Vector2 grow(0.0f, 0.0f);
  if (e->IsOfType(Dave_Client::s_EntityType)) {
    // Deeper across the door's thin side, so a path through the frame counts.
    const float sizeX = e->localBoundsMax.x - e->localBoundsMin.x, sizeZ = e->localBoundsMax.z - e->localBoundsMin.z;
    grow[sizeX < sizeZ ? 0 : 1] = kDaveDepth;
  }
  return SegmentMeetsFrame(e, a, b, grow);
}

void TestSegment(void* user, int32_t end) {
  auto* s = static_cast<sActionSearch*>(user);
  s->found = false;
  if (!s->human || end < 1 || end >= s->path->Count()) return;
  const Vector3 a = s->path->points[end - 1];
  const Vector3 b = s->path->points[end];
  for (int32_t k = 0; k < s->candidateCount; ++k) {
    Entity_Client* e = s->candidates[k];
    if (!SegmentCrosses(e, a, b)) continue;
    sActionWPData record;
    const Vector3 placement(a.x, kPathActionHeight, a.z);
    int32_t type = ACTIONWP_IGNORE, slot = 0;
    Vector3 point, direction;
    ActionWP_Client::ChooseDefaultAction(s->human, e, placement, type, slot, point, direction);
    if (type == ACTIONWP_IGNORE) return;
    record.type = type;
    record.itemSlot = slot;
    record.point1 = direction;
    record.point2 = point;
    record.ownerId = s->human->GetId();
    record.targetId = e->GetId();
    record.position = placement;
    record.pathIndex = end & 0x1FFF;
    s->candidates[k] = s->candidates[--s->candidateCount];
    s->actions[s->actionCount % kPathMaxActions] = record;
    ++s->actionCount;
    s->found = true;
    s->foundAt = placement;
    return;
  }
}

// Entities the new stretch may meet: everything with collision around the
// edited control points and the end, but walls and what the human cannot act on.
void GatherCandidates(sActionSearch& search, const Array<Vector2>& controlPoints, int32_t from, const Vector2& e) {
  search.candidateCount = 0;
  CollisionWorld* world = World();
  if (!world || !search.human) return;
  Vector2 lo = e, hi = e;
  for (int32_t i = from; i < controlPoints.Count(); ++i) {
    const Vector2& p = controlPoints[i];
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
  }
  lo = lo - Vector2(kCandidateMargin, kCandidateMargin);
  hi = hi + Vector2(kCandidateMargin, kCandidateMargin);
  CollisionWorld::sOverlapQuery box;
  CollisionWorld::InitOverlapQuery(box);
  box.type = CollisionWorld::SHAPE_BOX;
  box.size[0] = (hi.x - lo.x) * 0.5f;
  box.size[1] = kCandidateHalfHeight;
  box.size[2] = (hi.y - lo.y) * 0.5f;
  box.position = Vector3((lo.x + hi.x) * 0.5f, 0.0f, (lo.y + hi.y) * 0.5f);
  box.flagsMask = PHYSICS_ANY;
  Entity_Common* found[kPathMaxCandidates];
  const int32_t n = world->OverlapMultiple(box, found, kPathMaxCandidates);
  for (int32_t i = 0; i < n && search.candidateCount < kPathMaxCandidates; ++i) {
    auto* e = dynamic_cast<Entity_Client*>(found[i]);
    if (!e || e->IsOfType(Wall_Client::s_EntityType)) continue;
    if (!ActionWP_Client::IsValidTarget(search.human, e)) continue;
    search.candidates[search.candidateCount++] = e;
  }
}
}  // namespace

Human_Client* PlannedPath_PersonAtEnd(const PlannedPath& path, const Human_Client* human, float ringRadius) {
  if (!human || path.Count() < 2) return nullptr;
  const Vector3 end = path.Point(path.Count() - 1);
  Human_Client* best = nullptr;
  float bestSq = 0.0f;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    const bool gaveUp = GaveUp(h);
    if (!gaveUp && h->GetHumanType() != HUMAN_HOSTAGE) continue;
    if (!ActionWP_Client::IsValidTarget(const_cast<Human_Client*>(human), h)) continue;
    const float dx = end.x - h->GetPosition().x, dz = end.z - h->GetPosition().z;
    const float sq = dx * dx + dz * dz;
    // Inside the white ring as it is drawn, or touching the man.
    const bool inRing = gaveUp && sq <= ringRadius * ringRadius;
    if (!inRing && !SegmentMeetsFrame(h, end, end, Vector2(kBodyRadius, kBodyRadius))) continue;
    if (!best || sq < bestSq) best = h, bestSq = sq;
  }
  return best;
}

bool PlannedPath_EndAction(const PlannedPath& path, Human_Client* human, Human_Client* person, sActionWPData& out) {
  if (!human || !person || path.Count() < 2) return false;
  int32_t index = path.Count() - 1;
  Vector3 at = path.Point(index);
  const Vector3 placement(at.x, kPathActionHeight, at.z);
  int32_t type = ACTIONWP_IGNORE, slot = 0;
  Vector3 point, direction;
  ActionWP_Client::ChooseDefaultAction(human, person, placement, type, slot, point, direction);
  if (type == ACTIONWP_IGNORE) return false;
  // Where the path comes near him, as the actions the drawing finds stand.
  Gameplay_BacktrackPathNearEntity(path.path, person->GetId(), index, at);
  out = sActionWPData();
  out.type = type;
  out.itemSlot = slot;
  out.point1 = direction;
  out.point2 = point;
  out.ownerId = human->GetId();
  out.targetId = person->GetId();
  out.position = Vector3(at.x, kPathActionHeight, at.z);
  out.pathIndex = index & 0x1FFF;
  return true;
}

void PlannedPath::Rebuild(float x, float z, Human_Client* human, int32_t* outFirst, int32_t* outNewPoints,
                          sActionWPData* outActions, int32_t* outActionCount) {
  int32_t first = 0;
  if (outFirst) *outFirst = 0;
  if (outNewPoints) *outNewPoints = 0;
  if (outActionCount) *outActionCount = 0;
  const int32_t rememberedIndex = path.currentIndex;
  if (maxPoints <= Count()) {
    path.Resize(maxPoints);
    return;
  }
  if (controlPoints.Count() == 0) {
    if (!human) return;
    SetStart(human->GetPosition().x, human->GetPosition().z);
  }
  const int32_t k0 = controlPoints.Count();
  const Vector2 oldEnd = endPoint;
  const Vector2 cursor(x, z);

  // The end follows the cursor, and may jump what it slid against.
  bool jumped = false;
  uint32_t jumpedId = 0;
  Vector2 slideStop, landing;
  if (std::fabs(cursor.x - endPoint.x) > kPathMinMove || std::fabs(cursor.y - endPoint.y) > kPathMinMove) {
    escapeEntity = 0;
    const int32_t ownSlot = human ? human->collisionSlot : -1;
    endPoint = SlideCursor(cursor, ownSlot);
    slideStop = endPoint;
    if (PlannedPath_FindCollisionFreeEnd(endPoint, cursor, escapeEntity, &landing, ownSlot)) {
      jumped = true;
      jumpedId = escapeEntity;
      const Vector2& last = controlPoints[controlPoints.Count() - 1];
      if (std::fabs(last.x - slideStop.x) > kJumpControlGap || std::fabs(last.y - slideStop.y) > kJumpControlGap)
        controlPoints.Add(slideStop);
      PlannedPath_AddControlPoints(controlPoints, landing);
      const Vector2& now = controlPoints[controlPoints.Count() - 1];
      if (std::fabs(now.x - landing.x) > kJumpControlGap || std::fabs(now.y - landing.y) > kJumpControlGap)
        controlPoints.Add(landing);
      endPoint = landing;
    }
  }
  const Vector2 e = endPoint;

  // Candidates.
  sActionSearch search;
  search.human = human;
  search.path = &path;
  search.actions = outActions;
  if (outActions) GatherCandidates(search, controlPoints, k0 > 1 ? k0 - 1 : 0, e);

  if (controlPoints.Count() < 2) {
    // Still at the start: the path ends at the first control point.
    if (Count() > 0) path.Resize(Count() - 1);
    first = Count();
    path.AddPoint(Vector3(controlPoints[0].x, 0.0f, controlPoints[0].y));
    path.AddPoint(Vector3(e.x, 0.0f, e.y));
    TestSegment(&search, Count() - 1);
    path.Resize(Count() - 1);
    if (search.found) {
      // The action's record stands at the segment's start: the point just added.
      search.actions[(search.actionCount - 1) % kPathMaxActions].pathIndex = (Count() - 1) & 0x1FFF;
      controlPoints.Add(Vector2(search.foundAt.x, search.foundAt.z));
    }
  } else {
    // Re-sample the last spans, testing each new segment.
    first = PlannedPath_ResampleTail(path, controlPoints, k0, oldEnd, e, outActions ? TestSegment : nullptr,
                                     &search);
    path.AddPoint(Vector3(e.x, 0.0f, e.y));
    if (outActions) {
      TestSegment(&search, Count() - 1);
      if (search.found) controlPoints.Add(Vector2(search.foundAt.x, search.foundAt.z));
    }
  }

  // The jumped obstacle's own actions go; the rest stand back from their targets.
  int32_t stored = search.actionCount < kPathMaxActions ? search.actionCount : kPathMaxActions;
  if (outActions) {
    for (int32_t i = 0; i < stored;) {
      sActionWPData& r = outActions[i];
      if (jumped && r.targetId == jumpedId) {
        r = outActions[--stored];
        continue;
      }
      int32_t index = r.pathIndex;
      Vector3 at = r.position;
      Gameplay_BacktrackPathNearEntity(path, r.targetId, index, at);
      r.pathIndex = index & 0x1FFF;
      r.position = Vector3(at.x, kPathActionHeight, at.z);
      ++i;
    }
  }

  // The jump's arc and its action.
  if (jumped) {
    int32_t a = -1, b = -1;
    float bestA = 0.0f, bestB = 0.0f;
    for (int32_t i = first; i < Count(); ++i) {
      const Vector3& p = path.points[i];
      const float da = (p.x - slideStop.x) * (p.x - slideStop.x) + (p.z - slideStop.y) * (p.z - slideStop.y);
      const float db = (p.x - landing.x) * (p.x - landing.x) + (p.z - landing.y) * (p.z - landing.y);
      if (a < 0 || da < bestA) a = i, bestA = da;
      if (b < 0 || db < bestB) b = i, bestB = db;
    }
    if (a >= 0) {
      const bool window = IsWindow(FindEntity(jumpedId));
      if (outActions && stored < kPathMaxActions) {
        sActionWPData r;
        r.type = window ? ACTIONWP_JUMP_THROUGH_WINDOW : ACTIONWP_JUMP_OVER_OBSTACLE;
        r.targetId = window ? jumpedId : 0;
        r.ownerId = human ? human->GetId() : 0;
        r.point2 = Vector3(landing.x, 0.0f, landing.y);
        r.position = Vector3(path.points[a].x, kPathActionHeight, path.points[a].z);
        r.pathIndex = a & 0x1FFF;
        outActions[stored++] = r;
      }
      const float span = window ? kArcWindow : kArcObstacle;
      const Vector3 from = path.points[a];
      for (int32_t i = a; i < b; ++i) {
        Vector3& p = path.points[i];
        const float s = std::sqrt((p.x - from.x) * (p.x - from.x) + (p.z - from.z) * (p.z - from.z));
        float t = s / span;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        p.y = kArcHeight * std::sin(3.14159265f * t);
      }
    }
  }

  // The path's state and the control points it keeps.
  const int32_t last = Count() - 1;
  path.currentIndex = rememberedIndex < last ? rememberedIndex : (last > 0 ? last : 0);
  if (outActionCount) *outActionCount = stored;
  PlannedPath_TrimControlPoints(controlPoints, 3);
  const int32_t n = maxPoints < Count() ? maxPoints : Count();
  PlannedPath_FillRenderBuffer(Points(), ribbon, n, maxPoints < first ? maxPoints : first);
  UpdateBounds(first);
  if (outFirst) *outFirst = first;
  if (outNewPoints) *outNewPoints = Count() - first;
}
