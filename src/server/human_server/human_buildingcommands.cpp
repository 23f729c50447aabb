// The handlers of the commands that act on the building: opening and closing
// doors by hand, unlocking them with a lockpick or a crowbar, breaching them
// with the dynamic hammer, clearing a window of glass, and vaulting over an
// obstacle or through a window.
#include <climits>
#include <cmath>
#include <cstring>

#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytemplates/templatexml.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/ai/ai_brain.h"
#include "server/entities/dave_server.h"
#include "server/entities/simpleentities_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"

using namespace HumanInternal;
using sCommand = Human_Server::sCommand;

namespace {
constexpr int32_t kUnlockNoiseParam = 8;
constexpr int32_t kWindowNoiseParam = 7;
constexpr int32_t kLandingNoiseParam = 5;
constexpr int32_t kWindowBlowMs = 550;
constexpr int32_t kWindowDebrisPieces = 4;
constexpr float kWindowDebrisHeight = 2.0f;
constexpr float kWindowDamage = 10.0f;
constexpr int32_t kWindowDamageKind = 2;
constexpr float kJumpPathReachSq = 0.1f;

Dave_Server* TargetDave(const sCommand* c) {
  return static_cast<Dave_Server*>(EntityOfType(c->target, Dave_Server::s_EntityType));
}

// A window that is still there (a broken one waits for deletion).
Window_Server* TargetWindow(const sCommand* c) {
  Entity_Common* e = EntityOfType(c->target, Window_Server::s_EntityType);
  return e && !e->markedForDeletion ? static_cast<Window_Server*>(e) : nullptr;
}

Vector3 Forward(const Human_Server* h) {
  Matrix3 r;
  h->GetRotation(r);
  return Vector3(r[2], r[5], r[8]);
}

void Noise(Human_Server* h, int32_t type, int32_t param, float radius) {
  AI_BroadcastNoise(AI_MakeEntityEvent(h, type, nullptr, param), true, radius);
}

// Handlers that keep a server time in a float field keep its bits: a time
// as a float loses milliseconds after about 4.6 hours.
void StoreTime(float& field, int32_t time) { std::memcpy(&field, &time, sizeof(time)); }
int32_t LoadTime(const float& field) {
  int32_t time;
  std::memcpy(&time, &field, sizeof(time));
  return time;
}

int32_t ClampMs(double ms) {
  if (!(ms > 0.0)) return 0;
  return ms >= double(INT32_MAX) ? INT32_MAX : int32_t(ms);
}
}  // namespace

namespace HumanInternal {

float EfficiencyFactor(const Equipment* tool) {
  const float percent = tool ? tool->Param("efficiencyPercent") : 0.0f;
  return percent < 2.0f || !std::isfinite(percent) ? 1.0f : 100.0f / percent;
}

int32_t ScaledMs(float ms, float factor) {
  // A slow tool (efficiency down to 2 percent) on a long time would keep its
  // man at it for most of an hour: one action is at most kMaxActionMs.
  return TemplateXML::HeldMs(double(ms) * double(factor));
}

}  // namespace HumanInternal

namespace HumanBuildingCommands {

bool OpenCloseDave(Human_Server* h, sCommand* c) {
  const bool opening = c->pointA.x > 0.0f;
  const bool kick = opening && c->pointA.y > 0.0f;
  h->flags |= HUMANFLAG_HALTED;
  h->commandVector.y = kick ? 1.0f : 0.0f;

  Dave_Server* door = TargetDave(c);
  auto needsWork = [&] { return door && (opening ? !door->IsOpenOrOpening() : !door->IsClosedOrClosing()); };
  const int32_t now = Now();
  const int32_t doorTime = ClampMs(HumanParam(opening ? "openDaveTimeMsec" : "closeDaveTimeMsec"));
  if (c->time == 0) {
    if (!needsWork()) {
      h->flags &= ~uint32_t(HUMANFLAG_HALTED);
      return true;
    }
    Vector3 toDoor = door->GetBoundsCenter() - h->position;
    toDoor.Normalize();
    h->FaceNow(toDoor);
    // Which hand the door is worked with, seen from the side it is worked from.
    Matrix3 r;
    door->GetRotation(r);
    const Vector3 localX = Vector3::Normalized(Vector3(r[0], r[3], r[6]));
    const Vector3 localZ = Vector3::Normalized(Vector3(r[2], r[5], r[8]));
    const float across = Dot(toDoor, localX);
    h->commandVector.x = Dot(toDoor, localZ) < 0.0f ? across : -across;
    c->time = now + doorTime;
    return false;
  }
  if (!door) {  // gone: nothing more to do
    h->ReleaseFacingLocks();
    h->flags &= ~uint32_t(HUMANFLAG_HALTED);
    return true;
  }
  if (now >= c->time - doorTime / 2 && needsWork()) {
    if (opening)
      door->Open(h->position, h, kick ? Dave_Server::MODE_KICK : Dave_Server::MODE_OPEN, nullptr);
    else
      door->Close();
  }
  if (now < c->time) return false;
  h->ReleaseFacingLocks();
  h->flags &= ~uint32_t(HUMANFLAG_HALTED);
  return true;
}

bool UnlockDave(Human_Server* h, sCommand* c) {
  Dave_Server* door = TargetDave(c);
  Equipment* item = h->inventory.Get(c->slot);
  if (!door || door->IsOpenOrOpening() || !item || h->GetCurrentItem() != item || !door->IsLocked()) return true;
  if (!door->IsUnlockRunning()) {
    Noise(h, AI::HEAR_COMBAT, kUnlockNoiseParam, item->Param("audibleSoundRadius"));
    const Dave_Template* t = door->GetDaveTemplate();
    const int32_t type = item->GetEquipmentType();
    uint32_t base = 0;
    if (t && type == EQUIPMENT_LOCKPICK) base = t->lockPickTimeMsec;
    if (t && type == EQUIPMENT_CROWBAR) base = t->breachTimeMsec;
    door->tool = item->GetTemplate();
    const int32_t time = ScaledMs(float(base), EfficiencyFactor(item));
    // A crowbar resumes an interrupted total; anything else starts afresh.
    const bool resume = door->unlockTimeStored != 0 && type == EQUIPMENT_CROWBAR;
    door->SetUnlockTime(time, !resume);
  }
  // The door's own update runs the timer.
  return !door->IsLocked();
}

bool RamDave(Human_Server* h, sCommand* c) {
  Dave_Server* door = TargetDave(c);
  Equipment* hammer = h->GetCurrentItem();
  if (!door || !hammer || hammer->GetEquipmentType() != EQUIPMENT_DYNAMIC_HAMMER) return true;
  const int32_t now = Now();
  if (c->time == 0) {
    if (door->IsOpenOrOpening()) return true;
    c->time = 1;
    const Dave_Template* t = door->GetDaveTemplate();
    const int32_t hits = t ? int32_t(t->hammerHitsNeeded > 1000u ? 1000u : t->hammerHitsNeeded) : 0;
    int32_t blow = ScaledMs(hammer->Param("hitTime"), EfficiencyFactor(hammer));
    // All the blows a door needs are one action: a strong door takes quicker
    // blows rather than hours of them.
    if (hits > 0 && double(blow) * double(hits) > double(TemplateXML::kMaxActionMs))
      blow = TemplateXML::kMaxActionMs / hits;
    const int32_t whole = ClampMs(double(blow) * double(hits));
    hammer->SetState(Equipment::STATE_RAISING, whole);
    const int32_t event = ClampMs(sAnimationSet::GetEventTimeMs(h->animationSet, "operate_equipment", uint32_t(blow)));
    double at = double(now) + double(event);
    if (hits >= 2) {
      door->tool = hammer->GetTemplate();
      door->SetUnlockTime(whole, true);
      at += double(hits - 1) * double(blow);
    }
    StoreTime(c->pointA.x, at >= double(INT32_MAX) ? INT32_MAX : int32_t(at));
  }
  if (c->time == 1 && now >= LoadTime(c->pointA.x)) {
    c->time = 2;
    Noise(h, AI::HEAR_COMBAT, kUnlockNoiseParam, hammer->Param("audibleSoundRadius"));
    door->Open(h->position, h, Dave_Server::MODE_FORCED, hammer->GetTemplate());
  }
  // Only once the blow has landed: a hammer whose swing ends early still
  // breaches.
  return c->time == 2 && hammer->state == Equipment::STATE_READY;
}

bool BreakWindow(Human_Server* h, sCommand* c) {
  const int32_t now = Now();
  const int32_t total = ClampMs(HumanParam("breakWindowTimeMsec"));
  Window_Server* window = TargetWindow(c);
  if (c->time == 0) {
    if (!window) return true;
    c->pointB.x = 0.0f;
    c->time = now + total;
  }
  if (window) {
    if (now >= c->time - kWindowBlowMs) {
      if (now < c->time) {
        sDamageInfo hit;
        hit.damage = kWindowDamage;
        hit.kind = kWindowDamageKind;
        hit.attacker = h;
        hit.hitPosition = window->position;
        hit.origin = h->position;
        hit.direction = c->pointA;
        hit.force = 1.0f;
        window->TakeDamage(hit);
      }
    } else if (c->pointB.x * float(kWindowBlowMs) < float(now - (c->time - total))) {
      Noise(h, AI::HEAR_SUSPICIOUS, kWindowNoiseParam, SoundRange("windowBreak"));
      const Entity_Template* t = window->entityTemplate;
      const Entity_Template::sBreakable* pieces = t ? &t->breakable : nullptr;
      if (pieces && pieces->templateName.hash != 0 && g_ObjectLibrary)
        if (const Entity_Template* named = g_ObjectLibrary->FindEntity(pieces->templateName.hash))
          pieces = &named->breakable;
      if (pieces) {
        const Vector3 at(window->position.x, window->position.y + kWindowDebrisHeight, window->position.z);
        window->SpawnDebris(*pieces, at, Forward(h), kWindowDebrisPieces, 1.0f);
      }
      c->pointB.x += 1.0f;
    }
  }
  return now >= c->time;
}

// Fields: Time the start, point A the destination, point B x the duration
// and y the landing time (0 once landed), z the path point found plus 1;
// Slot marks a started jump (the start time may be 0); the transform is the
// start transform.
bool Jump(Human_Server* h, sCommand* c) {
  const bool window = c->type == HCMD_JUMP_WINDOW;
  const char* handle = window ? "jump_through_window" : "jump_over_obstacle";
  const int32_t now = Now();
  if (c->slot == 0) {
    c->slot = 1;
    const int32_t duration = ClampMs(HumanParam(window ? "jumpWindowTimeMsec" : "jumpObstacleTimeMsec"));
    const uint32_t event = sAnimationSet::GetEventTimeMs(h->animationSet, handle, uint32_t(duration));
    c->pointB = Vector3(float(duration), float(event != 0 ? ClampMs(event) : duration), 0.0f);
    c->time = now;
    Vector3 forward(c->pointA.x - h->position.x, 0.0f, c->pointA.z - h->position.z);
    if (forward.Normalize() == 0.0f) forward = Forward(h);
    c->transform = Matrix3x4::FromRotationTranslation(Matrix3::FromForwardUp(forward, Vector3(0, 1, 0)), h->position);
  }
  const Vector3 start = c->transform.GetTranslation();
  h->FaceNow(c->pointA - start);

  const int32_t elapsed = now - c->time;
  const float duration = c->pointB.x;
  if (h->IsAimSettled()) {
    const sAnimation* anim = h->animationSet ? h->animationSet->GetAnimation(handle) : nullptr;
    const CModel* model = anim ? anim->LoadKeys("Human_Server::Jump()") : nullptr;
    Matrix3x4 root;
    if (model && model->animation) {
      Matrix3x4 rest;
      CAnimation::SampleNode(model->animation, anim, 0.0f, duration, rest);
      CAnimation::SampleNode(model->animation, anim, float(elapsed), duration, root);
      // Motion from where the root stands at the start: a skeleton's root
      // height is not the human's.
      root.SetTranslation(root.GetTranslation() - rest.GetTranslation());
    }
    const Matrix3x4 m = c->transform * root;
    h->SetTransform(h->scale, m.GetTranslation(), m.GetRotation());
    sPath& path = h->path;
    int32_t nearest = -1;
    float best = 0.0f;
    for (int32_t i = path.currentIndex < 0 ? 0 : path.currentIndex; i < path.Count(); ++i) {
      const float dx = path.points[i].x - h->position.x, dz = path.points[i].z - h->position.z;
      const float d2 = dx * dx + dz * dz;
      if (d2 > kJumpPathReachSq) break;
      if (nearest < 0 || d2 < best) nearest = i, best = d2;
    }
    if (nearest >= 0) {
      path.currentIndex = nearest;
      c->pointB.z = float(nearest + 1);
    }
  }

  if (c->pointB.y != 0.0f && float(elapsed) >= c->pointB.y) {
    if (h->humanType == HUMAN_GOODGUY) Noise(h, AI::HEAR_SUSPICIOUS, kLandingNoiseParam, SoundRange("jumpLanding"));
    h->SendSoundEvent(Utils::HashString("jump_landing"));
    c->pointB.y = 0.0f;
  }

  if (float(elapsed) < duration) return false;
  const int32_t found = int32_t(c->pointB.z) - 1;
  if (found >= 0 && found < h->path.Count()) {
    const Vector3& p = h->path.points[found];
    h->SetTransform(h->scale, Vector3(p.x, 0.0f, p.z), h->GetRotation());
  }
  h->ReleaseFacingLocks();
  return true;
}

}  // namespace HumanBuildingCommands
