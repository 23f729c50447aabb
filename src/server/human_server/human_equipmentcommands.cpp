// Handlers of the commands that use an item against the world: throwing a
// grenade, firing a launcher, placing a breaching charge and looking under a
// door with the spy camera.
#include <cmath>

#include "common/animationlibrary/animationlibrary.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/game_common/game_common.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/ai/ai_brain.h"
#include "server/entities/dave_server.h"
#include "server/entities/explosivecharge_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"

using namespace HumanInternal;
using sCommand = Human_Server::sCommand;

namespace {
constexpr float kOnThrower = 0.05f;
// Limits on the sine that ThrowGrenade keeps in commandVector.x: 0.65 is about 40 degrees between
// the release point and the target as seen from the thrower, 0.1 about 6 degrees.
constexpr float kCornerSide = 0.65f;
constexpr float kLowSide = 0.1f;
constexpr float kFarThrow = 10.0f;
constexpr float kAimSettled = 0.99f;
constexpr int32_t kLaunchWaitMs = 200;
constexpr int32_t kLaunchAimMs = 800;
constexpr float kLaunchFullRange = 35.0f;
constexpr int32_t kItemNoiseParam = 7;
const Vector3 kUp(0.0f, 1.0f, 0.0f);

// The ground direction from the human to a point and its length.
Vector3 GroundDirection(const Human_Server* h, const Vector3& point, float* length) {
  Vector3 d(point.x - h->position.x, 0.0f, point.z - h->position.z);
  const float l = d.Length();
  if (length) *length = l;
  // A point straight above or below, or one that is not finite, gives the zero vector, which
  // callers test with IsZero. The length is stored as computed, so it may itself be not finite.
  return l > 0.0f && std::isfinite(l) ? d * (1.0f / l) : Vector3();
}

bool IsZero(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Turned to face along a ground direction, upright; a zero direction keeps the rotation.
Matrix3 FacingAlong(const Vector3& direction, const Matrix3& otherwise) {
  Vector3 d(direction.x, 0.0f, direction.z);
  const float l = d.Length();
  if (!(l > 1e-6f) || !std::isfinite(l)) return otherwise;
  return Matrix3::FromForwardUp(d * (1.0f / l), kUp);
}

// HEAR_SUSPICIOUS with the point the item works at.
void ItemNoise(Human_Server* h, const Vector3& point, float radius) {
  AI::sEvent e = AI_MakeEntityEvent(h, AI::HEAR_SUSPICIOUS, nullptr, kItemNoiseParam);
  e.point2 = point;
  AI_BroadcastNoise(e, true, radius);
}

// The wide limits are tested first, and distance counts only within 0.1 of straight ahead. Side
// 0.7 gives the left corner throw, -0.5 the low right one, and 0.05 the top throw at 12 m but the
// low right one at 10 m.
const char* ThrowAnimation(float side, float distance) {
  if (side > kCornerSide) return "grenade_throw_corner_left";
  if (side < -kCornerSide) return "grenade_throw_corner_right";
  if (side > kLowSide) return "grenade_throw_low_left";
  if (side < -kLowSide) return "grenade_throw_low_right";
  return distance > kFarThrow ? "grenade_throw_top_right" : "grenade_throw_low_right";
}

int32_t Ms(float value) { return std::isfinite(value) && value > 0.0f ? ScaledMs(value, 1.0f) : 0; }
}  // namespace

namespace HumanEquipmentCommands {

const char* GrenadeThrowAnimation(float side, float distance) { return ThrowAnimation(side, distance); }

// Runs again and again until it returns true. The first run, marked by time 0, works out the
// facings; a ready grenade is then raised with its throw data, and the command ends once the
// grenade is lowering. Point A is where the grenade leaves the hand, point B where it should go.
bool ThrowGrenade(Human_Server* h, sCommand* c) {
  if (c->time == 0) {
    c->time = 1;
    float distanceB = 0.0f, distanceA = 0.0f;
    const Vector3 dirB = GroundDirection(h, c->pointB, &distanceB);
    const Vector3 dirA = GroundDirection(h, c->pointA, &distanceA);
    const Matrix3 current = h->GetRotation();
    // The heading to take up after the throw: toward the target when the release point is on the
    // thrower himself, otherwise the one he had before turning to that point. It waits in the
    // command's transform until the last run.
    const bool onThrower = (c->pointA - h->position).Length() < kOnThrower;
    const Matrix3 keep = onThrower ? FacingAlong(dirB, current) : FacingAlong(Vector3(current[2], 0.0f, current[8]), current);
    c->transform = Matrix3x4::FromRotationTranslation(keep, h->position);
    const Vector3 face = IsZero(dirA) ? dirB : dirA;
    if (!IsZero(face)) h->FaceNow(face);
    // The ground cross product of two unit directions, so the sine of the angle between them. With
    // A along (1, 0) and B along (0.6, 0.8) it is 0.8, a left corner throw. It is 0 when either
    // direction is zero.
    h->commandVector.x = dirB.z * dirA.x - dirA.z * dirB.x;
    h->commandVector.y = distanceB;
  }
  h->flags |= HUMANFLAG_HALTED;
  Equipment* item = h->inventory.Get(c->slot);
  auto* grenade = dynamic_cast<Grenade*>(item);
  if (!item || h->inventory.current != item || !grenade) {
    h->ReleaseFacingLocks();
    return true;
  }
  if (grenade->state == Equipment::STATE_READY) {
    const float side = h->commandVector.x;
    const bool corner = side < -kCornerSide || side > kCornerSide;
    const int32_t throwTime = Ms(grenade->Param(corner ? "throwTimeCorner" : "throwTime"));
    const char* animation = ThrowAnimation(side, h->commandVector.y);
    int32_t release = int32_t(sAnimationSet::GetEventTimeMs(h->animationSet, animation, uint32_t(throwTime)));
    // An animation without a usable event releases halfway through the throw. The offset counts
    // back from the end: a 1200 ms throw with its event at 800 gives 400.
    if (release <= 0 || release > throwTime) release = throwTime / 2;
    grenade->releasePoint = c->pointA;
    grenade->targetPoint = c->pointB;
    grenade->releaseOffset = throwTime - release;
    grenade->SetState(Equipment::STATE_RAISING, throwTime);
    // The target is optional here; if it is a door still shut, it starts to open together with the
    // throw.
    auto* door = dynamic_cast<Dave_Server*>(c->target && g_CurrentGame ? g_CurrentGame->GetEntity(c->target) : nullptr);
    if (door && !door->IsOpenOrOpening()) door->Open(h->position, h, Dave_Server::MODE_OPEN, nullptr);
  }
  if (grenade->state != Equipment::STATE_LOWERING) return false;
  h->ReleaseFacingLocks();
  const Matrix3 keep = c->transform.GetRotation();
  const Vector3 forward(keep[2], keep[5], keep[8]);
  h->SetLookDirection(forward);
  h->SetAimDirection(forward);
  return true;
}

bool LaunchProjectile(Human_Server* h, sCommand* c) {
  Equipment* item = h->inventory.Get(c->slot);
  auto* launcher = dynamic_cast<Firearm*>(item);
  if (!item || h->inventory.current != item || item->GetEquipmentType() != EQUIPMENT_FIREARM || !launcher ||
      launcher->GetProjectiles() == 0) {
    // Before the first run has turned him there are no locks of this command to release.
    if (c->time != 0) h->ReleaseFacingLocks();
    return true;
  }
  if (c->time == 0) {
    c->time = 1;
    const Vector3 face = GroundDirection(h, c->pointB, nullptr);
    if (!IsZero(face)) h->FaceNow(face);
  }
  if (launcher->state == Equipment::STATE_READY) h->RaiseReadyFirearm();
  // The launch delay starts only after the aim is within about 8 degrees of its target. Written as
  // a negation, so a NaN also keeps waiting.
  if (!(Dot(h->aimFacing.current, h->aimFacing.target) > kAimSettled)) return false;
  const Vector3 toTarget = c->pointB - c->pointA;
  const float distance = toTarget.Length();
  if (c->time == 1) {
    const float share = std::isfinite(distance) ? (distance / kLaunchFullRange < 1.0f ? distance / kLaunchFullRange : 1.0f) : 1.0f;
    // From here time is a deadline instead of the marker 1. The wait grows with range: 17.5 m
    // gives 200 + 400 = 600 ms, and 35 m or more gives 1000.
    c->time = Now() + kLaunchWaitMs + int32_t(float(kLaunchAimMs) * share);
  }
  if (Now() >= c->time && launcher->state == Equipment::STATE_AIMED) {
    const Vector3 direction =
        distance > 0.0f && std::isfinite(distance) ? toTarget * (1.0f / distance) : GroundDirection(h, c->pointB, nullptr);
    launcher->LaunchProjectile(c->pointA, direction, 1.0f, 0, distance);
  }
  // A launch that did not happen waits: the next run finds the launcher empty.
  if (launcher->state != Equipment::STATE_FIRING) return false;
  h->ReleaseFacingLocks();
  return true;
}

bool PlaceCharge(Human_Server* h, sCommand* c) {
  Equipment* item = h->inventory.Get(c->slot);
  if (!item || h->inventory.current != item || h->IsCommandTargetGone(c->target)) return true;
  if (item->state == Equipment::STATE_READY) {
    // Whole milliseconds first, then the tool's efficiency: 2500.7 becomes 2500, and a 50 percent
    // tool makes that 5000.
    const int32_t deploy = Ms(std::trunc(item->Param("deployTime")));
    item->SetState(Equipment::STATE_RAISING, ScaledMs(float(deploy), EfficiencyFactor(item)));
    ItemNoise(h, c->pointA, item->Param("audibleSoundRadiusForPlacing"));
    // Sent after SetState, because the remaining time is read from the item. The order and widths
    // of these fields are the message format, so the reading side has to change with them.
    BitPacker* out = h->Net_BeginUnreliableEvent(ENTITYEVENT_TIMER);
    out->WriteBit(true);
    out->WriteBits(item->duration - item->elapsed, 32);
    out->WriteFloatRaw(c->pointA.x);
    out->WriteFloatRaw(c->pointA.y);
    out->WriteFloatRaw(c->pointA.z);
  }
  if (item->state != Equipment::STATE_AIMED) return false;
  const auto* t = dynamic_cast<const EqpExplosiveCharge_Template*>(item->GetTemplate());
  GameServer* server = Server_Current();
  Entity_Server* e = t && server ? server->CreateEntity(t->bodyTemplate.GetText(), nullptr) : nullptr;
  if (!e) return true;
  if (auto* charge = dynamic_cast<ExplosiveCharge_Server*>(e)) {
    charge->SetOwner(h);
    charge->equipment = item->GetTemplate();
  }
  if (c->target != 0) {
    // Keeps the target list free of duplicates, as the new entity may already name this target.
    bool listed = false;
    for (uint32_t id : e->targets) listed = listed || id == c->target;
    if (!listed) e->targets.Add(c->target);
  }
  GameCommon* previous = g_CurrentGame;
  // The new entity is placed and initialised with this server as the current game. The earlier
  // value must be put back on every way out, so a return added in between would need to restore it
  // too.
  g_CurrentGame = server;
  Vector3 normal = c->pointB;
  // On a floor or ceiling the normal is parallel to the up vector and gives no heading, so the
  // charge takes the human's rotation. A zero normal ends up here as well.
  const bool vertical = std::fabs(normal.x) < 1e-4f && std::fabs(normal.z) < 1e-4f;
  const Matrix3 r = vertical ? h->GetRotation() : Matrix3::FromForwardUp(Vector3::Normalized(normal), kUp);
  e->SetTransform(e->scale, c->pointA, r);
  e->Init();
  g_CurrentGame = previous;
  return true;
}

// Has no end of its own: it returns true only when the target is gone, and otherwise keeps
// running. Time marks that the noise has been made, so it is heard once per command.
bool SpyCamera(Human_Server* h, sCommand* c) {
  Equipment* item = h->inventory.Get(c->slot);
  if (!item || h->inventory.current != item) return false;
  if (h->IsCommandTargetGone(c->target)) return true;
  if (c->time == 0) {
    c->time = 1;
    ItemNoise(h, c->pointA, item->Param("audibleSoundRadius"));
  }
  return false;
}

}  // namespace HumanEquipmentCommands

// An id of 0 means no target was given, which never counts as gone. Otherwise a missing entity,
// health that truncates to 0 or less, or a door open or opening does.
bool Human_Server::IsCommandTargetGone(uint32_t targetId) const {
  if (targetId == 0) return false;
  const Entity_Common* e = g_CurrentGame ? g_CurrentGame->GetEntity(targetId) : nullptr;
  if (!e || int32_t(e->health) <= 0) return true;
  const auto* door = dynamic_cast<const Dave_Server*>(e);
  return door && door->IsOpenOrOpening();
}
