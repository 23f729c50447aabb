// What a waypoint shows before the plan runs: the throw target, the flight
// arc or launcher line and the blast zones where it lands, the charge ghost
// and its damage zones, the spy camera's angle slider.
#include <cmath>

#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/floor_client.h"
#include "client/entities/human_client.h"
#include "client/entities/wall_client.h"
#include "client/entities/window_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_slider.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/renderinstance.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/passes/areahighlights.h"
#include "common/collisionworld/collisionhelpers.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/visibility.h"
#include "core/netglobals.h"

namespace {
// Builds, updates and frees the helper objects that show a waypoint's action in the world.
// RefreshVisuals picks the helpers by action type. For throws and launchers, UpdateThrowArc runs a
// simulation that fills arcVertices and landingPoint, uploads the arc and places the blast zones,
// and then the resulting points are written into the action record and sent. Charges get two
// damage zones and, while still to be planted, a ghost that opens the way behind it.
// ReleaseVisuals undoes all of this and resets the handles, which the creating code tests to tell
// whether a helper already exists.
constexpr float kThrowHeight = 0.9f;
constexpr float kLineHeight = 1.8f;
constexpr float kArcMinStep = 0.03f;
constexpr float kCornerReach = 0.5f;
constexpr float kCornerCheck = 3.0f;
constexpr float kLaunchCos = 0.70710677f;
constexpr float kRemoteServerFPS = 40.0f;
constexpr uint32_t kLineQueryFlags = 8;
constexpr uint32_t kPreviewStopFlags = 10;
constexpr float kPi = 3.14159265358979f;

const Equipment_Template* ActionItem(const Human_Client* owner, int32_t slot) {
  return owner && slot >= 0 && slot < kInventorySlotCount ? owner->inventory[slot].equipment : nullptr;
}

float Flat(const Vector3& a, const Vector3& b) { return Vector2(b.x - a.x, b.z - a.z).Length(); }

// The server's tick rate when it runs here; a remote one is taken at the default.
float ServerFPS() { return g_LocalServerActive && g_ServerFPS > 0 ? float(g_ServerFPS) : kRemoteServerFPS; }

bool IsFiniteVector(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A level ray; the hit distance (false when nothing blocks).
bool LevelRay(const Vector3& from, const Vector3& direction, float length, int32_t ignoredSlot, void* thrower,
              float& outDistance) {
  CollisionWorld* world = g_GameClient ? g_GameClient->collisionWorld : nullptr;
  if (!world || !(length > 0.0f)) return false;
  CollisionWorld::sRay ray;
  ray.origin = from;
  ray.direction = direction;
  ray.maxDistance = length;
  ray.flagsMask = kLineQueryFlags;
  ray.ignoredSlot = ignoredSlot;
  ray.filter = Collision_ProjectileFilter;
  ray.userData = thrower;
  CollisionWorld::sHit hit;
  if (!world->Raycast(ray, hit) || !hit.hit) return false;
  outDistance = hit.distance;
  return true;
}

// A grenade template holds its parameters inside itself, while a firearm points to them and may
// have none, so callers must handle null.
const sProjectileParams* ProjectileOf(const Equipment_Template* item) {
  if (!item) return nullptr;
  if (item->type == EQUIPMENT_GRENADE) return &static_cast<const EqpGrenade_Template*>(item)->projectile;
  if (item->type == EQUIPMENT_FIREARM) return static_cast<const EqpFirearm_Template*>(item)->projectile;
  return nullptr;
}

// The area-texture index of the band with exactly that radius.
int32_t BandTexture(const sProjectileParams& p, float radius) {
  for (int32_t i = 0; i < p.numEffectRanges && i < sProjectileParams::kMaxEffectRanges; ++i) {
    const sProjectileParams::sEffectRange& band = p.effectRanges[i];
    if (band.radiusMeters != radius) continue;
    // The tests are ordered by severity: a band with both a damage and a stun chance gives 0, not
    // 1.
    if (band.damageChancePercent > 0) return 0;
    if (band.stunChancePercent > 0) return 1;
    if (band.scatterChancePercent > 0) return 2;
    return 3;
  }
  return 1;
}

VertexBuffer* ModelMesh(const char* path) { return g_GameRenderer ? g_GameRenderer->GetModelMesh(path) : nullptr; }
}  // namespace

int32_t ActionWP_Client::CreateArcInstance() {
  if (!g_GameRenderer) return 0;
  sVertexLayout layout = {};
  // The six floats follow sArcVertex exactly: x, y, z and distance in the position, sideX and
  // sideZ in the normal. UploadArc copies the array byte for byte, so struct and layout must
  // change together.
  layout.Add(VATTR_POSITION, VCT_FLOAT, 4, false, 0);
  layout.Add(VATTR_NORMAL, VCT_FLOAT, 2, false, 0);
  VertexBuffer* mesh = g_GameRenderer->CreateMeshBuffer(layout, ActionWP_Client::kMaxArcVertices, 0, true);
  // Slot 0 is the renderer's default mesh: never ours to fill or free.
  if (!mesh || g_GameRenderer->GetMeshSlot(mesh) <= 0) return 0;
  // Nothing is drawn until UploadArc has written real vertices and raised this count.
  mesh->drawCount = 0;
  const int32_t index = g_GameRenderer->AddRenderInstance(nullptr);
  RenderInstance3D* instance = g_GameRenderer->GetRenderInstance(index);
  if (!instance) {
    // With no instance to hold it, the mesh has to be released here or its buffer would leak.
    mesh->Release();
    return 0;
  }
  instance->vertexBuffer = mesh;
  instance->primitive = PRIM_TRIANGLE_STRIP;
  instance->gossaoCastHeight = 13.0f;
  instance->skipCastShadows = 1;
  instance->SetOptionBits(ActionWP_Client::s_ArcProgramOptions);
  return index;
}

void ActionWP_Client::RemoveArcInstance() {
  if (arcInstance != 0 && g_GameRenderer) g_GameRenderer->RemoveRenderInstance(arcInstance);
  // The index also leaves renderInstances, so the list does not keep one whose instance is gone.
  for (int32_t i = 0; i < renderInstances.Count(); ++i)
    if (renderInstances[i] == arcInstance) {
      renderInstances.RemoveAt(i);
      break;
    }
  arcInstance = 0;
}

// ---------------------------------------------------------------------------
// Refresh and release

void ActionWP_Client::RefreshVisuals() {
  // Switching the visuals off only stops updates; helpers that already exist stay until
  // ReleaseVisuals.
  if (!visualsEnabled) return;
  switch (action.type) {
    case ACTIONWP_THROW_GRENADE:
    case ACTIONWP_GRENADE_LAUNCHER:
      if (throwTarget) {
        // The local player's own targets move only by dragging.
        if (!IsOwnedLocally()) {
          // For a waypoint of another player the record is the source, so the marker is moved to
          // it before the arc is recomputed. UpdateThrowArc reads the marker's position, not
          // point2, when a marker exists.
          throwTarget->SetTransform(throwTarget->GetScale(), action.point2, Matrix3());
          UpdateThrowArc();
        }
        return;
      }
      if (!g_GameClient) return;
      throwTarget = g_GameClient->CreateEntity("Grenade Target", nullptr, true);
      if (!throwTarget) return;
      throwTargetId = throwTarget->GetId();
      // The marker keeps its own height and takes only x and z from the record.
      throwTarget->SetTransform(throwTarget->GetScale(),
                                Vector3(action.point2.x, throwTarget->GetPosition().y, action.point2.z), Matrix3());
      throwTarget->Init();
      throwTarget->targets.Clear();
      // The marker stores this waypoint's id, which links it back to the waypoint it belongs to.
      throwTarget->targets.Add(id);
      arcVertices.Reserve(kMaxArcVertices);
      // The instance has to exist before UpdateThrowArc, because UploadArc does nothing without
      // its mesh and the first arc would stay invisible.
      arcInstance = CreateArcInstance();
      UpdateThrowArc();
      if (g_GameInput) g_GameInput->StartTargetPlacement(throwTarget);
      return;
    case ACTIONWP_PLANT_EXPLOSIVES:
    case ACTIONWP_WAITING_FOR_DETONATION:
      // Zones are built once, so repeated refreshes do not stack them. The ghost belongs to
      // planting alone; a waypoint waiting for detonation shows just the zones.
      if (areaSlots[0] < 0 && areaSlots[1] < 0) CreateChargeZones();
      if (action.type == ACTIONWP_PLANT_EXPLOSIVES && !chargePreview) CreateChargePreview();
      return;
    case ACTIONWP_SPY_CAMERA:
      RefreshSlider();
      return;
    default:
      return;
  }
}

// Every handle is reset after its object is freed, so the next RefreshVisuals builds new helpers.
// Helpers are dropped by pointer and id together, since the map's unload may have deleted them
// already.
void ActionWP_Client::ReleaseVisuals() {
  ReleaseChargePreview();
  DropHelper(throwTarget, throwTargetId);
  if (arcInstance != 0) RemoveArcInstance();
  arcVertices.Clear();
  for (int32_t& slot : areaSlots) {
    AreaHighlight_Free(slot);
    slot = -1;
  }
  GameGUI::RemoveWaypointSlider(slider);
  slider = nullptr;
}

// ---------------------------------------------------------------------------
// Throws

void ActionWP_Client::AddArcPoint(const Vector3& p, float distance, const Vector3* previous) {
  // Each arc point takes two vertices, so the strip is full at 1024 points and later ones are
  // dropped.
  if (arcVertices.Count() + 2 > kMaxArcVertices) return;
  if (arcVertices.Count() >= 2) {
    const sArcVertex& last = arcVertices[arcVertices.Count() - 1];
    // Points closer than 3 cm to the last kept one are skipped. The caller's running distance
    // still includes them, so the next kept point has the right length.
    if ((p - Vector3(last.x, last.y, last.z)).Length() < kArcMinStep) return;
  }
  Vector2 side;
  if (previous) {
    Vector2 d(p.x - previous->x, p.z - previous->z);
    const float len = d.Length();
    // The side is the flat heading turned by 90 degrees: a step of (3, 4) gives (-0.8, 0.6). The
    // first point and a purely vertical step have no heading and keep a zero side.
    if (len > 0.0f) side = Vector2(-d.y / len, d.x / len);
  }
  const sArcVertex v = {p.x, p.y, p.z, distance, side.x, side.y};
  // Both vertices of a pair are identical, so the strip has no width of its own; the side vector
  // gives the direction in which it can be widened.
  arcVertices.Add(v);
  arcVertices.Add(v);
}

void ActionWP_Client::UploadArc() {
  // The arc's instance draws the vertices written so far.
  RenderInstance3D* arc = arcInstance && g_GameRenderer ? g_GameRenderer->GetRenderInstance(arcInstance) : nullptr;
  VertexBuffer* mesh = arc ? arc->vertexBuffer : nullptr;
  // Without a mesh the simulation still counts, because the landing point and the record do not
  // depend on drawing.
  if (!mesh || !mesh->vbo) return;
  const int32_t count = arcVertices.Count() < kMaxArcVertices ? arcVertices.Count() : kMaxArcVertices;
  if (count > 0) {
    Render::BindArrayBuffer(mesh->vbo);
    g_GL.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count) * GLsizeiptr(sizeof(sArcVertex)), arcVertices.Data());
  }
  // Set even when the count is 0, which makes a previously drawn arc disappear.
  mesh->drawCount = count;
}

// Traces a grenade in three stages: choose the start (man, opening or a lean round a corner),
// solve the launch speed, then step the projectile until it lands. Fails without an owner or a
// grenade in the action's slot. A target out of the formula's range still returns true, with the
// zones placed at the target.
bool ActionWP_Client::SimulateThrow(const Vector3& target, Vector3& outOrigin) {
  arcVertices.Clear();
  Human_Client* owner = GetHuman();
  const Equipment_Template* item = ActionItem(owner, action.itemSlot);
  if (!owner || !item || item->type != EQUIPMENT_GRENADE) return false;

  const Vector3 s = GetPosition();
  Vector3 t = target;
  const Vector3 span = t - s;
  if (span.x * span.x + span.y * span.y + span.z * span.z > kMaxThrow * kMaxThrow)
    t = s + span * (kMaxThrow / span.Length());
  // The aimed point serves as landing point until a flight has been simulated.
  landingPoint = t;

  // Through a door or window: the flight starts in the opening.
  Entity_Client* opening = ActionWP_FindEntity(action.targetId);
  if (opening && !opening->IsOfType(Dave_Client::s_EntityType) && !opening->IsOfType(Window_Client::s_EntityType))
    opening = nullptr;
  Vector3 origin(s.x, kThrowHeight, s.z);
  if (opening) {
    origin = Vector3(opening->GetPosition().x, kThrowHeight, opening->GetPosition().z);
    // An opening that still blocks movement would hold the start inside itself, so the start is
    // lifted to 0.1 m above its top.
    if (opening->GetPhysicsFlags() & PHYSICS_BLOCKS_MOVEMENT) origin.y = opening->worldBoundsMax.y + 0.1f;
  }
  // Just one slot can be ignored by the rays and steps: the opening when the throw goes through
  // it, otherwise the thrower.
  const int32_t ignoredSlot = opening ? opening->collisionSlot : owner->collisionSlot;
  const Vector3 lineFrom(origin.x, kLineHeight, origin.z);
  Vector3 dir(t.x - origin.x, 0.0f, t.z - origin.z);
  const float flat = dir.Length();
  if (flat > 0.0f) dir = dir * (1.0f / flat);
  float blocked = 0.0f;
  throwLineFree = !LevelRay(lineFrom, dir, flat, ignoredSlot, owner, blocked);

  Vector3 flightStart = origin;
  bool cornered = false;
  // A throw blocked within 3 m tries a lean to either side. Throws through an opening are
  // excluded, since their start is fixed there.
  if (!throwLineFree && blocked < kCornerCheck && !opening) {
    float best = blocked;
    const Vector3 sides[2] = {Vector3(-dir.z, 0.0f, dir.x), Vector3(dir.z, 0.0f, -dir.x)};
    for (const Vector3& side : sides) {
      // Preset to the full 0.5 m because LevelRay leaves it alone when the side is free; a wall
      // 0.2 m away shortens the lean to 0.2 m.
      float cut = kCornerReach;
      LevelRay(lineFrom, side, kCornerReach, ignoredSlot, owner, cut);
      const Vector3 corner = lineFrom + side * cut;
      Vector3 toTarget(t.x - corner.x, 0.0f, t.z - corner.z);
      const float length = toTarget.Length();
      if (length > 0.0f) toTarget = toTarget * (1.0f / length);
      float hit = 0.0f;
      const bool clear = !LevelRay(corner, toTarget, length, ignoredSlot, owner, hit);
      // A side that is still blocked must see at least 1.5 times as far as the best so far. With
      // the straight line blocked at 2 m, a side needs 3 m; if it gets 3.2 m, the other side then
      // needs 4.8 m.
      if (!clear && hit < best * 1.5f) continue;
      flightStart = Vector3(corner.x, origin.y, corner.z);
      cornered = true;
      // A clear side ends the search, so the second side is tried only when the first is not
      // clear.
      if (clear) break;
      best = hit;
    }
  }
  float travelled = 0.0f;
  // The lean becomes the arc's first segment, and its length is carried in travelled so that
  // distances along the arc stay continuous. The ballistic part then starts at the corner.
  if (cornered) {
    const Vector3 from(s.x, kThrowHeight, s.z);
    AddArcPoint(from, 0.0f, nullptr);
    travelled = (flightStart - from).Length();
    AddArcPoint(flightStart, travelled, &from);
    origin = flightStart;
  } else {
    AddArcPoint(origin, 0.0f, nullptr);
  }
  outOrigin = origin;

  // The launch: 45 degrees at the speed that reaches the target. A target the
  // formula cannot reach (at or above the origin within reach) draws no flight.
  const float b = (t - origin).Length();
  const float gravity = item->GetValue("gravityFactor", 1.0f);
  // This comes from the 45 degree trajectory, where speed squared is g times distance squared over
  // distance minus rise. With b 10, the target 0.9 m below the origin and gravity factor 1, the
  // denominator is 10.875 and u about 9.5 m/s.
  const float denominator = b - (t.y - origin.y + 0.025f) * 0.99999994f;
  const float u = b > 0.0f && denominator > 0.0f ? std::sqrt(b * b * 9.81f * gravity / denominator) : 0.0f;
  // The negated test also catches a NaN. The arc is uploaded and the zones placed before leaving,
  // otherwise both would show the previous target.
  if (!(u > 0.0f) || !std::isfinite(u)) {
    UploadArc();
    PlaceBlastZones();
    return true;
  }
  const Vector3 e = (t - origin) * (1.0f / b);
  Vector3 velocity(e.x * kLaunchCos * u, kLaunchCos * u, e.z * kLaunchCos * u);
  // The expected flight time in milliseconds, as the distance over the horizontal speed u * 0.707:
  // 10 m at 9.5 m/s gives about 1488 ms. It bounds the loop when nothing else stops the flight.
  const int32_t budget = int32_t(1414.2135f / u * b);
  // One step per server tick, 25 ms at 40 ticks a second. A rate above 1000 would round to 0, and
  // the loop's stepMs test then prevents an endless loop.
  const int32_t stepMs = int32_t(1000.0f / ServerFPS());

  Vector3 position = origin;
  Entity_Common* thrower = owner;
  for (int32_t elapsed = 0; elapsed < budget && stepMs > 0; elapsed += stepMs) {
    Vector3 next, nextVelocity;
    Entity_Common* hit = nullptr;
    const float moved = Collision_StepProjectile(float(stepMs), thrower, ignoredSlot, position, velocity, gravity, next,
                                                 nextVelocity, hit, kPreviewStopFlags);
    travelled += moved;
    AddArcPoint(next, travelled, &position);
    position = next;
    velocity = nextVelocity;
    // Only the floor ends the flight; after hitting anything else the projectile goes on with the
    // velocity the step returned.
    if (hit && hit->IsOfType(Floor_Client::s_EntityType)) break;
    // Also stops once the projectile is at rest, hardly moves, or the arc is full.
    if (velocity.Length() <= 5e-4f || moved <= 1e-4f || arcVertices.Count() >= kMaxArcVertices) break;
  }
  landingPoint = position;
  // On a free line, an end within 0.5 m of the aim counts as a direct hit, so the coarse steps do
  // not shift the zones away from the marker.
  if (throwLineFree && Flat(position, t) < 0.5f) landingPoint = t;
  if (!IsFiniteVector(landingPoint)) landingPoint = t;
  UploadArc();
  PlaceBlastZones();
  return true;
}

// Sweeps a small sphere from 1.8 m height, first level to the target and then, if that is free,
// slanting down to it. The first hit ends the line. Arc, zones and the two end points follow from
// that line.
bool ActionWP_Client::SimulateLauncher(const Vector3& target, Vector3& outStart, Vector3& outEnd) {
  arcVertices.Clear();
  Human_Client* owner = GetHuman();
  if (!owner) return false;
  const Vector3 t = target;
  const Vector3 start(GetPosition().x, kLineHeight, GetPosition().z);
  landingPoint = t;
  CollisionWorld* world = g_GameClient ? g_GameClient->collisionWorld : nullptr;

  Vector3 end;
  const Vector3 level(t.x - start.x, 0.0f, t.z - start.z);
  // The drop of 1.69 m from 1.8 m ends at 0.11 m, so the 0.1 m sphere stops just clear of height 0
  // at the target.
  const Vector3 down(t.x - start.x, -1.69f, t.z - start.z);
  bool ended = false;
  for (const Vector3& span : {level, down}) {
    const float length = span.Length();
    if (!(length > 0.0f)) continue;
    const Vector3 dir = span * (1.0f / length);
    CollisionWorld::sSweep sweep;
    sweep.type = CollisionWorld::SHAPE_SPHERE;
    sweep.size[0] = 0.1f;
    sweep.position = start;
    sweep.direction = dir;
    sweep.distance = length;
    sweep.flagsMask = 2;
    sweep.ignoredSlot = owner->collisionSlot;
    sweep.filter = Collision_ProjectileFilter;
    sweep.userData = owner;
    CollisionWorld::sSweepHit hit;
    if (world && world->Sweep(sweep, hit)) {
      // The line stops 0.1 m, the sphere's radius, short of the hit distance.
      end = start + dir * (hit.distance - 0.1f);
      ended = true;
      break;
    }
    end = start + span;  // the second sweep's end, when nothing is hit
  }
  // The downward span is at least 1.69 m long, so this can hold only when a coordinate is not a
  // number; the line then collapses to its start.
  if (!ended && !(down.Length() > 0.0f)) end = start;

  const Vector3 line = end - start;
  const float length = line.Length();
  const Vector3 dir = length > 0.0f ? line * (1.0f / length) : Vector3();
  // Points lie 2 m apart. A 7 m line gets 3 of them, at 0, 2 and 4 m, before the end point is
  // added at 7 m.
  const int32_t points = int32_t(length * 0.5f);
  Vector3 previous = start;
  for (int32_t i = 0; i < points; ++i) {
    const Vector3 p = start + dir * (2.0f * float(i));
    AddArcPoint(p, 2.0f * float(i + 1), i > 0 ? &previous : nullptr);
    previous = p;
  }
  // The stored distances run 2 m ahead of the real length: the 7 m line has 2, 4 and 6, and its
  // end gets 6 + (7 - 4) = 9. A line under 2 m has no inner points and its end stores the plain
  // length.
  AddArcPoint(end, points > 0 ? 2.0f * float(points) + (length - 2.0f * float(points - 1)) : length, &previous);
  // An end within 0.15 m of the target, seen from above, leaves the zones exactly on the target.
  if (Flat(end, t) >= 0.15f) landingPoint = end;
  outStart = start;
  outEnd = end;
  UploadArc();
  PlaceBlastZones();
  return true;
}

void ActionWP_Client::UpdateThrowArc() {
  // While a marker exists its position wins over the record, which is how dragging it changes the
  // action.
  const Vector3 target = throwTarget ? throwTarget->GetPosition() : action.point2;
  if (action.type == ACTIONWP_THROW_GRENADE) {
    Vector3 origin;
    if (!SimulateThrow(target, origin)) return;
    const Vector3 span = target - GetPosition();
    // Same limit as in SimulateThrow, so the record holds the point the arc was aimed at. For a
    // throw, point2 is the aim and not the landing point; for a launcher it is the end of the
    // line.
    const Vector3 t = span.Length() > kMaxThrow ? GetPosition() + span * (kMaxThrow / span.Length()) : target;
    // Values that are not finite are kept out of the record, which then retains its former points.
    if (IsFiniteVector(origin)) action.point1 = origin;
    if (IsFiniteVector(t)) action.point2 = t;
  } else if (action.type == ACTIONWP_GRENADE_LAUNCHER) {
    Vector3 start, end;
    if (!SimulateLauncher(target, start, end)) return;
    if (IsFiniteVector(start) && IsFiniteVector(end)) {
      action.point1 = start;
      action.point2 = end;
    }
  } else {
    return;
  }
  SendRecord();
}

// The first call creates and sizes both zones; later calls just move them to landingPoint. A
// change of item therefore shows in their size and texture only after the slots have been freed.
// Without projectile parameters nothing is placed or moved.
void ActionWP_Client::PlaceBlastZones() {
  const sProjectileParams* p = ProjectileOf(ActionItem(GetHuman(), action.itemSlot));
  if (!p) return;
  const float inner = p->GetMinEffectRadius();
  float outer = p->GetMaxEffectRadius();
  // Equal radii would put two identical discs on top of each other, so the outer one becomes a 0.2
  // m spot.
  if (outer == inner) outer = 0.2f;
  const bool first = areaSlots[0] < 0 && areaSlots[1] < 0;
  if (first) {
    areaSlots[0] = AreaHighlight_Add();
    areaSlots[1] = AreaHighlight_Add();
  }
  const float radius[2] = {inner, outer};
  for (int32_t z = 0; z < 2; ++z) {
    sAreaHighlight* a = AreaHighlight_Get(areaSlots[z]);
    if (!a) continue;
    if (first) {
      a->kind = 1;
      a->transform = Matrix3x4();
      // The matrix diagonal scales the cylinder by the radius in x and z and by a fixed 6 in
      // height.
      a->transform.m[0] = radius[z];
      a->transform.m[5] = 6.0f;
      a->transform.m[10] = radius[z];
      a->mesh = ModelMesh("data/models/fx/cylinder.cvm");
      a->owner = this;
      a->blendMode = z == 0 ? 1 : 5;
      a->color = Color(1.0f, 1.0f, 1.0f, z == 0 ? 0.6f : 0.2f);
      a->texture = GetAreaTexture(z == 1, BandTexture(*p, radius[z]));
    }
    a->transform.SetTranslation(Vector3(landingPoint.x, -0.5f, landingPoint.z));
  }
}

// ---------------------------------------------------------------------------
// Charges

void ActionWP_Client::CreateChargeZones() {
  const Equipment_Template* item = ActionItem(GetHuman(), action.itemSlot);
  const float size[2][2] = {
      {item ? item->GetValue("area1WidthMeters", 0.0f) : 0.0f, item ? item->GetValue("area1LengthMeters", 0.0f) : 0.0f},
      {item ? item->GetValue("area2WidthMeters", 0.0f) : 0.0f, item ? item->GetValue("area2LengthMeters", 0.0f) : 0.0f},
  };
  // Old zones are freed before new ones are taken, so calling this again does not leak slots.
  for (int32_t& slot : areaSlots) {
    AreaHighlight_Free(slot);
    slot = AreaHighlight_Add();
  }
  // f is the reverse of the charge's facing, so the zones stretch away behind the charge, on the
  // far side of the target.
  const Vector3 f = action.point1 * -1.0f;
  const Entity_Client* target = ActionWP_FindEntity(action.targetId);
  const float w = target ? GetChargePlacementOffset(target) : 0.255f;
  const Vector3 up(0.0f, 1.0f, 0.0f);
  // A vertical f gives a zero cross product, and the length test keeps the normalisation from
  // dividing by zero.
  Vector3 s = Cross(up, f);
  if (s.Length() > 0.0f) s = s * (1.0f / s.Length());
  const Vector3 t = Cross(f, s);
  for (int32_t z = 0; z < 2; ++z) {
    sAreaHighlight* a = AreaHighlight_Get(areaSlots[z]);
    if (!a) continue;
    const float width = size[z][0], length = size[z][1];
    // The columns map the cube's x to the zone's width, y to a thin 0.1 and z to its length along
    // f. The loop writes them into a row-major 3x4 matrix, hence r * 4 + c.
    const Vector3 cols[3] = {s * width, t * 0.1f, f * length};
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) a->transform.m[r * 4 + c] = cols[c][r];
    // The zone's centre lies half its length beyond the offset: 4 m long with w 0.255 puts it
    // 2.255 m behind the charge. The cone's origin below uses w alone, which is the near end.
    const Vector3 at = action.point2 + f * (length * 0.5f + w);
    a->transform.SetTranslation(Vector3(at.x, -0.1f, at.z));
    a->kind = 2;
    a->coneOriginX = action.point2.x + f.x * w;
    a->coneOriginZ = action.point2.z + f.z * w;
    a->coneWidth = width * 0.5f;
    a->coneLength = length;
    a->mesh = ModelMesh("data/models/fx/cube.cvm");
    a->owner = this;
    a->blendMode = z == 0 ? 1 : 5;
    a->color = Color(1.0f, 1.0f, 1.0f, z == 0 ? 0.6f : 0.2f);
    a->texture = GetAreaTexture(z == 1, 0);
  }
}

// Places a translucent copy of the charge's body at the planned spot and clears the way behind it.
// Without a charge in the action's slot there is no ghost, and a later refresh tries again because
// chargePreview is still null.
void ActionWP_Client::CreateChargePreview() {
  const Equipment_Template* item = ActionItem(GetHuman(), action.itemSlot);
  if (!item || item->type != EQUIPMENT_EXPLOSIVE_CHARGE || !g_GameClient) return;
  chargeAreaWidth = item->GetValue("area1WidthMeters", 0.0f);
  chargeAreaLength = item->GetValue("area1LengthMeters", 0.0f);
  const auto* charge = static_cast<const EqpExplosiveCharge_Template*>(item);
  Entity_Client* ghost = g_GameClient->CreateEntity(charge->bodyTemplate.GetText(), nullptr, true);
  if (!ghost) return;
  const Vector3 facing = action.point1;
  ghost->SetTransform(ghost->GetScale(), action.point2, Matrix3::FromForwardUp(facing, Vector3(0.0f, 1.0f, 0.0f)));
  ghost->Init();
  RenderInstance2D::Delete(ghost->sprite);
  // Cleared so that the ghost does not keep a pointer to the deleted sprite.
  ghost->sprite = nullptr;
  if (g_GameRenderer && ghost->renderInstances.Count() > 0)
    if (RenderInstance3D* ri = g_GameRenderer->GetRenderInstance(ghost->renderInstances[0])) {
      ri->blendMode = 1;
      ri->color = Color(2.0f, 0.0f, 0.0f, 0.6f);
      ri->flags = 0;
      ri->skipGossao = 1;
      ri->skipCastShadows = 1;
      ri->SetOptionBits(s_ChargeProgramOptions);
    }
  chargePreview = ghost;
  chargePreviewId = ghost->GetId();
  const float len = facing.Length();
  const Vector3 f3 = len > 0.0f ? facing * (1.0f / len) : Vector3();
  // ReleaseChargePreview passes this point to RemoveCutPoint, so it must stay unchanged while the
  // ghost exists. The 0.4 m point uses the flattened facing instead, which keeps it at the
  // charge's height.
  chargeBack1 = action.point2 - f3 * 0.1f;
  Vector3 flat(facing.x, 0.0f, facing.z);
  if (flat.Length() > 0.0f) flat = flat * (1.0f / flat.Length());
  chargeBack4 = action.point2 - flat * 0.4f;
  // Comes last because it needs chargePreview, both back points and the area sizes set above.
  ClearBlockingBehindCharge();
}

void ActionWP_Client::ClearBlockingBehindCharge() {
  if (!chargePreview || !g_GameClient || !g_GameClient->collisionWorld) return;
  Entity_Common* found[kMaxBlastAreaEntities];
  int32_t count = 0;
  Vector3 back(-action.point1.x, 0.0f, -action.point1.z);
  if (back.Length() > 0.0f) back = back * (1.0f / back.Length());
  const Vector3 side(-back.z, 0.0f, back.x);
  // The search covers the strip from 0.1 m to 0.4 m behind the charge, with half the inner zone's
  // width to either side and its length passed along f's flat direction.
  Gameplay_GetEntitiesInBox(chargeBack1, chargeBack4, back, side, chargeAreaWidth * 0.5f, count, chargeAreaLength,
                            PHYSICS_ANY, found);
  CollisionWorld* world = g_GameClient->collisionWorld;
  for (int32_t i = 0; i < count; ++i) {
    Entity_Common* e = found[i];
    if (!e || e->collisionSlot < 0 || e->IsOfType(Wall_Client::s_EntityType)) continue;
    CollisionWorld::sEntitySlot* slot = world->GetSlot(e->collisionSlot);
    // Entities that already let humans through are not recorded, so the release cannot make them
    // solid.
    if (!slot || !(slot->flags & PHYSICS_BLOCKS_MOVEMENT)) continue;
    // The flags are saved before the bit is cleared; saved afterwards, the release would restore
    // nothing.
    chargeChangedFlags.Add({e->GetId(), slot->flags});
    slot->flags &= ~uint32_t(PHYSICS_BLOCKS_MOVEMENT);
    world->SetSlotFlags(e->collisionSlot, slot->flags);
  }
}

void ActionWP_Client::ReleaseChargePreview() {
  // Exactly what the preview took is given back: dead bodies, open doors and
  // rescued humans keep walking through.
  CollisionWorld* world = g_GameClient ? g_GameClient->collisionWorld : nullptr;
  // Newest first, so an entity recorded twice ends with what it had before the first.
  for (int32_t i = chargeChangedFlags.Count() - 1; i >= 0; --i) {
    const sChangedFlags& changed = chargeChangedFlags[i];
    // Looked up by id, because the entity may have been deleted since the ghost appeared; its
    // entry is then skipped.
    Entity_Client* e = ActionWP_FindEntity(changed.entityId);
    if (!e || !world || e->collisionSlot < 0) continue;
    if (CollisionWorld::sEntitySlot* slot = world->GetSlot(e->collisionSlot)) slot->flags = changed.flags;
    world->SetSlotFlags(e->collisionSlot, changed.flags);
  }
  chargeChangedFlags.Clear();
  // Tested after the flags are restored, so they are given back even when no ghost is left.
  if (!chargePreview) return;
  Wall_Client::RemoveCutPoint(chargeBack1.x, chargeBack1.y, chargeBack1.z);
  DropHelper(chargePreview, chargePreviewId);
}

// ---------------------------------------------------------------------------
// Spy camera

void ActionWP_Client::RefreshSlider() {
  const Vector3 d = action.point1;
  // An existing slider just has its knob turned to the new direction and keeps the range it was
  // created with. z is negated here as in the angle below.
  if (slider) {
    slider->knobDirection[0] = d.x;
    slider->knobDirection[1] = -d.z;
    return;
  }
  slider = GameGUI::CreateWaypointSlider(id);
  if (!slider) return;
  const float a = std::atan2(-d.z, d.x) * (180.0f / kPi);
  // The range spans 89.5 degrees to either side of the starting angle, with negative ends raised
  // by 360. An angle of 0 gives 270.5 to 89.5, passing through 0; -100 gives 170.5 to 349.5; 120
  // gives 30.5 to 209.5.
  slider->SetRange(a < 89.5f ? a + 270.5f : a - 89.5f, a < -89.5f ? a + 449.5f : a + 89.5f);
  // Other players see the dial but cannot turn it.
  slider->acceptInput = IsOwnedLocally();
  slider->Hide();
}
