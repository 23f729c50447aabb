// How a human moves on the client: the full-body and upper-body animations
// chosen from each applied snapshot and layered on the skeleton with the
// durations of the server's actions, the models of the items it carries, the
// launcher's loaded-projectile prop, and spine and head turned toward facing
// and aim every frame.
#include <cmath>
#include <cstring>

#include "client/entities/human_client.h"
#include "client/render/renderinstance.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/sound/soundmanager.h"
#include "client/editing.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/modellibrary.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/gameplay.h"
#include "common/human_snapshot/humancommand.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
constexpr float kRadToDeg = 57.29577951308232f;
constexpr int32_t kPointAtMs = 1000;
// SelectUpperBodyAnimation compares the throw command's x with these limits: a positive x throws
// to the left, a negative one to the right, and beyond 0.65 the throw goes around a corner.
constexpr float kGrenadeCorner = 0.65f;
constexpr float kGrenadeSide = 0.1f;
constexpr float kGrenadeHighThrow = 10.0f;
constexpr float kKickSide = 0.6f;

// SelectAnimations reaches into this table by position, three names to a side in the order front,
// back, left, right. Reordering or adding names means changing kFirstOfSide and the random ranges
// there too.
const char* const kDeaths[12] = {"die_f", "die_f2", "die_f3", "die_b", "die_b2", "die_b3",
                                 "die_l", "die_l2", "die_l3", "die_r", "die_r2", "die_r3"};

// Without the object library this gives 0, which an animation request reads as the clip's own
// length.
int32_t Param(const char* name) {
  return g_ObjectLibrary ? int32_t(g_ObjectLibrary->GetHumanParam(name)) : 0;
}

// The type tag is checked before the cast, so null and other equipment give null and callers need
// only one test.
const EqpFirearm_Template* AsFirearm(const Equipment_Template* item) {
  return item && item->type == EQUIPMENT_FIREARM ? static_cast<const EqpFirearm_Template*>(item) : nullptr;
}

const Equipment_Template* FindItem(uint32_t hash) {
  return hash != 0 && g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(hash) : nullptr;
}

// Slots of 0 and below count as no instance, so the -1 kept in an empty inventory entry can be
// passed straight in.
RenderInstance3D* Instance(int32_t slot) {
  return g_GameRenderer && slot > 0 ? g_GameRenderer->GetRenderInstance(slot) : nullptr;
}

// Compares addresses, not contents: a description belongs to the body only if it is an element of
// the template's own array. An item whose description holds equal values is still not the body.
bool IsBodyDescription(const Entity_Template* t, const sRenderObject3D* d) {
  if (!t || !d) return false;
  for (const sRenderObject3D& own : t->renderObjects3D)
    if (&own == d) return true;
  return false;
}

// Frees one of the human's own instances; a slot it no longer holds (the
// body was torn apart) may be someone else's now and is left alone.
void RemoveSlot(Array<int32_t>& list, int32_t slot) {
  const int32_t k = slot > 0 ? list.Find(slot) : -1;
  if (k < 0) return;
  list.RemoveAt(k);
  if (g_GameRenderer) g_GameRenderer->RemoveRenderInstance(slot);
}

// The body and what it carries take no ground decals; the body is shaded as
// a person, a carried item is not.
void SetHumanOptions(RenderInstance3D* instance, bool human) {
  if (!instance || !instance->mainProgram) return;
  sShaderOptions key = instance->GetShaderOptions();
  // The mask from before is kept so that programs are selected again only when one of the two
  // options really changed.
  const uint64_t was = key.mask;
  key.SetOption(SHADER_IS_HUMAN, human);
  key.SetOption(SHADER_CLUSTER_DECALS, false);
  if (key.mask != was) instance->SelectPrograms(key, false);
}

uint32_t NodeHash(const char* name) {
  sFixedHashedString<48> n;
  n.Set(name);
  return n.hash;
}
}  // namespace

// A null name becomes the empty string, which means no animation for this layer. Names longer than
// 63 characters are cut to fit.
void Human_Client::sAnimationRequest::SetFullBody(const char* name, int32_t ms) {
  std::snprintf(fullBody, sizeof(fullBody), "%s", name ? name : "");
  fullBodyMs = ms;
}

void Human_Client::sAnimationRequest::SetUpperBody(const char* name, int32_t ms) {
  std::snprintf(upperBody, sizeof(upperBody), "%s", name ? name : "");
  upperBodyMs = ms;
}

// ---------------------------------------------------------------------------
// Selection

int32_t Human_Client::GetMovementClass(const Vector3& f, const Vector3& d, bool hasItem) {
  if (std::fabs(d.x) < 0.0001f && std::fabs(d.y) < 0.0001f && std::fabs(d.z) < 0.0001f) return MOVE_STANDING;
  // The dot product is a cosine only if both vectors have unit length. Rounding can push it
  // slightly past 1, where acos gives NaN, hence the clamp.
  float dot = f.x * d.x + f.y * d.y + f.z * d.z;
  dot = dot < -1.0f ? -1.0f : (dot > 1.0f ? 1.0f : dot);
  const float a = std::fabs(std::acos(dot) * kRadToDeg);
  int32_t moveClass = MOVE_FORWARD;
  // The sign tells the side. With forward (1, 0, 0) and movement (0, 0, 1) the angle is 90 degrees
  // and the sum is -1, so the class is MOVE_LEFT.
  if (a > 45.0f && a < 135.0f)
    moveClass = f.y * d.y - f.x * d.z + f.z * d.x < 0.0f ? MOVE_LEFT : MOVE_RIGHT;
  else if (a > 135.0f)
    moveClass = MOVE_BACKWARD;
  // Only the sideways classes change here; an unarmed human who steps back still plays the
  // backward walk.
  if (!hasItem && (moveClass == MOVE_LEFT || moveClass == MOVE_RIGHT)) moveClass = MOVE_FORWARD;
  return moveClass;
}

// Works down by priority: death, then commands that move the whole body, then movement. The first
// two return early with the same clip in both layers, which ApplyAnimationState reduces to one
// base track. For movement the upper half is chosen first and the legs afterwards, so the legs may
// overwrite a full-body clip set by SelectUpperBodyAnimation.
void Human_Client::SelectAnimations(const sNetState& state, sAnimationRequest& request) const {
  const eHumanType type = GetHumanType();
  // Death.
  if (state.health <= 0.0f) {
    // The body falls away from the killing hit: one of the three of its side
    // (front, back, left, right in the table); any of the twelve without one.
    static const int32_t kFirstOfSide[5] = {0, 0, 6, 9, 3};
    // A value outside 1 to 4 becomes 0, which keeps the index into kFirstOfSide valid. A hit from
    // the left is side 2, whose first index is 6, so the choice falls among die_l, die_l2 and
    // die_l3.
    const int32_t side = lastHitSide >= 1 && lastHitSide <= 4 ? lastHitSide : 0;
    request.SetBoth(side ? kDeaths[kFirstOfSide[side] + Random_IntInRange(0, 2)] : kDeaths[Random_IntInRange(0, 11)], 0);
    // Replaces the clip just picked, whatever side the hit came from.
    if (state.crouched && !state.controlled && type == HUMAN_HOSTAGE) request.SetBoth("die_executed", 0);
    return;
  }
  // Commands that move the whole body.
  const Vector3& p = state.commandParams;
  switch (state.command) {
    case HCMD_OPEN_DAVE: {
      // A y above 0 asks for a kick, and only then does x choose its side: (0.7, 1) gives
      // kickdoor_l, while (0.7, 0) gives opendoor.
      const char* name = p.y > 0.0f ? (p.x > kKickSide ? "kickdoor_l" : p.x < -kKickSide ? "kickdoor_r" : "kickdoor")
                                    : "opendoor";
      request.SetBoth(name, Param("openDaveTimeMsec"));
      return;
    }
    case HCMD_CLOSE_DAVE: request.SetBoth("closedoor", Param("closeDaveTimeMsec")); return;
    case HCMD_CROUCH: request.SetBoth("crouch_down", Param("crouchDownTimeMsec")); return;
    case HCMD_STAND: request.SetBoth("crouch_up", Param("crouchUpTimeMsec")); return;
    case HCMD_PICKUP: request.SetBoth("pickup_rifle", Param("pickupTimeMsec")); return;
    case HCMD_MELEE: request.SetBoth("melee", Param("meleeActionTimeMsec")); return;
    case HCMD_SURRENDER:
      // The flag still tells the pose before the command: someone who has surrendered gets up,
      // anyone else goes down.
      request.SetBoth(state.surrendered ? "surrender_up" : "surrender_down", Param("surrenderTimeMsec"));
      return;
    case HCMD_ARREST:
      request.SetBoth(type == HUMAN_GOODGUY ? "arrest" : "arrested_transition", Param("arrestTimeMsec"));
      return;
    case HCMD_STUNNED: request.SetBoth(state.crouched ? "stunned_crouched" : "stunned", 0); return;
    case HCMD_KNOCKBACK: request.SetBoth("knocked_back", Param("meleeKnockbackTimeMsec")); return;
    case HCMD_BREAK_WINDOW: request.SetBoth("break_window", Param("breakWindowTimeMsec")); return;
    case HCMD_BREAK_WINDOW_ALT: request.SetBoth("break_curtain", Param("breakWindowTimeMsec")); return;
    case HCMD_JUMP_OBSTACLE: request.SetBoth("jump_over_obstacle", Param("jumpObstacleTimeMsec")); return;
    case HCMD_JUMP_WINDOW: request.SetBoth("jump_through_window", Param("jumpWindowTimeMsec")); return;
    // Other commands, HCMD_WAIT among them, go on to the movement clips; the wait gesture is added
    // in SelectUpperBodyAnimation.
    default: break;
  }
  // Movement.
  const bool hasItem = FindItem(state.itemHash) != nullptr;
  const int32_t moveClass = GetMovementClass(GetForwardAxis(), state.moveDirection, hasItem);
  // The limit of 0.0029 m/ms is 2.9 m/s.
  const bool sprinting = state.moveSpeed > kSprintSpeed;
  // Crouched.
  if (state.crouched) request.SetBoth(moveClass != MOVE_STANDING ? "walk_crouch" : "idle_crouch", 0);
  // The upper half.
  SelectUpperBodyAnimation(state, moveClass, sprinting, request);
  // A sprint takes the whole body; a crouch has its legs already.
  if (sprinting) {
    // Replaces the legs even of a crouched human but leaves the upper layer as requested. If that
    // is "sprint" too, ApplyAnimationState drops the duplicate.
    request.SetFullBody("sprint", 0);
    return;
  }
  // The crouch clip was set before the upper body was chosen, so returning here keeps it, or the
  // full-body clip that replaced it, such as "idle_blind".
  if (state.crouched) return;
  // The legs by class.
  const int32_t itemState = state.itemState;
  switch (moveClass) {
    case MOVE_STANDING:
      // A standing human with an upper clip needs no legs of his own: ApplyAnimationState moves a
      // lone upper clip down to the base layer.
      if (request.upperBody[0]) break;
      if (itemState == ITEM_LOWERED)
        request.SetFullBody("idle_low", 0);
      else if (poiAnimation.hash != 0 && poiAnimation.GetText()[0])
        request.SetBoth(poiAnimation.GetText(), 0);
      else
        request.SetFullBody("idle", 0);
      break;
    // From here the legs replace a full-body clip from SelectUpperBodyAnimation. Someone walking
    // forward with "operate_equipment" in both layers keeps it in the upper one and walks with the
    // legs.
    case MOVE_FORWARD: request.SetFullBody(itemState == ITEM_LOWERED ? "walk_low" : "walk", 0); break;
    case MOVE_BACKWARD: request.SetFullBody("walk_b", 0); break;
    case MOVE_LEFT: request.SetFullBody("strafe_l", 0); break;
    default: request.SetFullBody("strafe_r", 0); break;
  }
}

// Tests run from the strongest reason to the weakest: arrest, surrender, drawing or holstering,
// the kind of item, the wait gesture, then the firearm's state. Returning without a request leaves
// what SelectAnimations has set, which for a crouched human is the crouch clip in both layers.
void Human_Client::SelectUpperBodyAnimation(const sNetState& state, int32_t moveClass, bool sprinting,
                                            sAnimationRequest& request) const {
  // Arrested and surrendered humans keep their pose.
  if (state.arrested) {
    request.SetUpperBody("arrested_idle", 0);
    return;
  }
  if (state.surrendered) {
    request.SetUpperBody("surrender_idle", 0);
    return;
  }
  const Equipment_Template* item = FindItem(state.itemHash);
  if (!item) return;
  // 11 is the server's raise from another state: the same raise.
  const int32_t itemState = state.itemState == ITEM_RAISING_FROM_OTHER ? ITEM_RAISING : state.itemState;
  const int32_t duration = state.stateDuration;
  // Drawing and holstering.
  if (itemState == ITEM_DRAWING) {
    // The server's duration stretches the clip, and ApplyAnimationState passes the same duration
    // when it looks up the moment the model appears in the hand.
    request.SetUpperBody("change_in", duration);
    return;
  }
  if (itemState == ITEM_HOLSTERING) {
    request.SetUpperBody("change_out", duration);
    return;
  }
  // A grenade throw, around a corner or low to a side.
  const Vector3& p = state.commandParams;
  if (item->type == EQUIPMENT_GRENADE) {
    // The wide limits must be tested before the narrow ones. An x of 0.7 gives the left corner
    // throw, 0.3 the low left throw, and 0.05 leaves it to y, where 10 or less is low and more is
    // a high throw.
    const char* name = p.x > kGrenadeCorner    ? "grenade_throw_corner_left"
                       : p.x < -kGrenadeCorner ? "grenade_throw_corner_right"
                       : p.x > kGrenadeSide    ? "grenade_throw_low_left"
                       : p.x < -kGrenadeSide   ? "grenade_throw_low_right"
                       : p.y <= kGrenadeHighThrow ? "grenade_throw_low_right"
                                                  : "grenade_throw_top_right";
    request.SetUpperBody(name, duration);
    return;
  }
  // The hammer is worked with the whole body.
  if (item->type == EQUIPMENT_DYNAMIC_HAMMER) {
    // In other states the hammer asks for nothing, so the clips of the crouch or of the movement
    // stand.
    if (itemState == ITEM_LOWERED) request.SetBoth("idle", 0);
    if (itemState == ITEM_RAISING) request.SetBoth("operate_equipment", duration);
    return;
  }
  if (item->type != EQUIPMENT_FIREARM) {
    request.SetBoth("operate_equipment", 0);
    return;
  }
  // A wait command points the way.
  if (state.command == HCMD_WAIT) {
    // Tested before the item's state, so the gesture takes the place of the raise, fire and reload
    // clips while the command lasts.
    request.SetUpperBody(itemState == ITEM_RAISED ? "point_at_raised" : "point_at_lowered", kPointAtMs);
    return;
  }
  // The item's state, standing or crouched.
  const bool crouched = state.crouched;
  const bool blind = state.blindFiring;
  switch (itemState) {
    case ITEM_LOWERED:
      // A crouched human gets no request here, because this standing clip would replace the upper
      // half of the crouch.
      if (!crouched)
        request.SetUpperBody(moveClass == MOVE_STANDING ? "idle_low" : sprinting ? "sprint" : "walk_low", 0);
      return;
    case ITEM_RAISING:
      if (!crouched) request.SetUpperBody(blind ? "raiseweapon_blind" : "raiseweapon", duration);
      return;
    case ITEM_RAISED: {
      // Blind fire is tested before the crouch, so its pose also replaces the crouch clips.
      if (blind) {
        request.SetBoth("idle_blind", 0);
        return;
      }
      if (crouched) return;
      static const char* const kByClass[5] = {"idle", "walk", "walk_b", "strafe_l", "strafe_r"};
      // kByClass follows the values of eMoveClass; a class outside 0 to 4 falls back to "idle"
      // instead of reading past the table.
      const int32_t c = moveClass >= 0 && moveClass < 5 ? moveClass : 0;
      request.SetUpperBody(moveClass != MOVE_STANDING && sprinting ? "sprint" : kByClass[c], 0);
      return;
    }
    case ITEM_LOWERING:
      if (!crouched) request.SetUpperBody(blind ? "lowerweapon_blind" : "lowerweapon", duration);
      return;
    case ITEM_FIRING:
      if (blind)
        request.SetBoth("fire_blind", 0);
      else
        request.SetUpperBody("fire", 0);
      return;
    // Playing over the server's duration keeps the clip in step with the reload it shows.
    case ITEM_RELOADING: request.SetUpperBody("reload", duration); return;
    default: return;
  }
}

// ---------------------------------------------------------------------------
// Playing

CAnimationTrack* Human_Client::PlayAnimation(const char* name, int32_t durationMs, float speed) {
  if (!skeleton || !animationSet || !name || !name[0]) return nullptr;
  const sAnimation* animation = animationSet->GetAnimation(name);
  if (!animation) return nullptr;
  Array<CAnimationTrack*>& list = skeleton->blendList;
  // Every snapshot asks again for the animation already playing: the skeleton's
  // track cache would hand back that same track after a walk over all of them.
  CAnimationTrack* track = list.Count() > 0 && list[0]->name.hash == animation->name.hash
                               ? list[0]
                               : skeleton->GetTrack(animation);
  if (!track) return nullptr;
  // Clips with this flag switch at once: they ask for no cross-fade of their own.
  const bool blend = !(animation->flags & ANIMFLAG_DONT_BLEND);
  if (list.Count() == 0) {
    if (blend) crossFadeRequested = true;
    track->ended = false;
    if (durationMs > 0) {
      track->duration = float(durationMs);
      // Frames have one interval fewer than their count: 31 frames over 600 ms give 600 / 30 = 20
      // ms each. A single frame takes the whole duration, which avoids dividing by zero.
      track->msPerFrame = track->frameCount > 1 ? float(durationMs) / float(track->frameCount - 1) : float(durationMs);
    }
    // With a negative speed the track starts from its end.
    track->time = speed < 0.0f ? track->duration : 0.0f;
    list.Add(track);
  } else if (list[0] != track) {
    if (blend) crossFadeRequested = true;
    track->SetDuration(float(durationMs));
    // An additive track in first place is a hurt layer and not a base, so the new base goes in
    // front of it instead of replacing it.
    if (list[0]->additive)
      list.Insert(track, 0);
    else
      list[0] = track;
  }
  // Runs for a track that is already playing too, so the steps follow each new speed. At 3 m/s,
  // with a unit of 1.5 and an animation speed of 1, the track runs at 2.
  if ((animation->flags & ANIMFLAG_SPEED_SYNC) && animation->speedSyncWithUnit > 0.0f)
    track->speed = speed / animation->speedSyncWithUnit * animation->speed;
  return track;
}

bool Human_Client::StopUpperBodyAnimation() {
  if (!skeleton) return false;
  Array<CAnimationTrack*>& list = skeleton->blendList;
  // Position 1 may hold an additive hurt track instead of the upper layer; that one is left to
  // UpdateHurtTracks.
  if (list.Count() <= 1 || list[1]->additive) return false;
  list.RemoveAt(1);
  return true;
}

// A full weight of 1 at 0.005 per millisecond is used up in 200 ms.
void Human_Client::StartCrossFade() {
  if (skeleton) skeleton->StartCrossFade(1.0f, kCrossFadePerMs);
}

// The order matters: the animation set comes first because event times and clips are looked up in
// it, then the item in hand, then the point of interest that SelectAnimations reads, and the
// tracks last. Sounds start on a difference from the last applied state, so a repeated snapshot
// does not repeat them.
void Human_Client::ApplyAnimationState(const sNetState& state) {
  const Human_Template* t = GetHumanTemplate();
  const Equipment_Template* item = FindItem(state.itemHash);
  const int32_t slot = state.itemSlot >= 0 && state.itemSlot < kInventorySlotCount ? state.itemSlot : 0;

  // The animation set.
  const sAnimationSet* set = nullptr;
  // The item's own set goes before the template's. If neither is found, the current set stays.
  if (item && item->animationSet.hash != 0) set = AnimationLibrary::FindAnimationSet(item->animationSet);
  if (!set && t && t->animationSet.hash != 0) set = AnimationLibrary::FindAnimationSet(t->animationSet);
  if (set && set != animationSet) {
    // Tracks in the blend list come from the old set, so the list is emptied with the change and
    // PlayAnimation starts a fresh base.
    SetAnimationSet(set);
    if (skeleton) skeleton->blendList.Clear();
    crossFadeRequested = false;
  }

  // The item shown in hand.
  const Equipment_Template* displayed = item;
  // The hand stays empty until the clip's event. If that lies at 300 ms, a time of 299 shows
  // nothing and 300 shows the item; holstering below works the other way round.
  if (state.itemState == ITEM_DRAWING &&
      uint32_t(state.timeInState) < sAnimationSet::GetEventTimeMs(animationSet, "change_in", uint32_t(state.stateDuration)))
    displayed = nullptr;
  if (state.itemState == ITEM_HOLSTERING &&
      uint32_t(state.timeInState) >= sAnimationSet::GetEventTimeMs(animationSet, "change_out", uint32_t(state.stateDuration)))
    displayed = nullptr;

  // The model in hand, or the sounds of a new item state.
  if (displayed != displayedItem) {
    bool keep = false;
    if (displayedItem) {
      // An item no longer in the inventory gives slot 0, the empty hand, so the index stays valid.
      const int32_t oldSlot = FindSlotOfItem(displayedItem);
      const sInventoryEntry& old = inventory[oldSlot];
      const EqpFirearm_Template* firearm = AsFirearm(displayedItem);
      keep = (old.rounds + old.projectiles) != 0 &&
             !(firearm && firearm->discardWithEntityWhenEmpty && firearm->discardWithEntityWhenEmpty[0]);
    }
    SetCurrentItem(displayed, slot, keep);
  } else if (item && state.itemState != lastItemState) {
    // Reached only while the model in hand stays the same; a change of model has its equip sound
    // from SetCurrentItem.
    if (state.itemState == ITEM_HOLSTERING) PlayItemSound(item, int32_t(id), position, FIREARMSOUND_UNEQUIP);
    if (state.itemState == ITEM_RAISING && item->soundUse.hash != 0) PlaySoundAt(this, item->soundUse.GetText(), 0.04f);
  }
  lastItemState = state.itemState;

  // Kneeling and standing up.
  if (state.crouched != lastCrouched && GetHumanType() == HUMAN_GOODGUY)
    PlaySoundAt(this, state.crouched ? "trpr_kneel" : "trpr_stand", 0.0f);
  lastCrouched = state.crouched;

  // Point of interest phases.
  if (state.poiId != poiId) {
    // Phase 0 plays the entry clip, 1 the loop and 2 the exit clip; UpdatePointOfInterest moves on
    // when a clip ends. A point without an entry clip starts in the loop. Going straight from one
    // point to another skips the first one's exit clip.
    if (state.poiId != 0) {
      const char* in = Gameplay_GetPOIAnimation(int32_t(state.poiId), 0);
      if (in && in[0]) {
        poiPhase = 0;
        poiAnimation.Set(in, true);
      } else {
        const char* loop = Gameplay_GetPOIAnimation(int32_t(state.poiId), 1);
        poiPhase = 1;
        poiAnimation.Set(loop ? loop : "", true);
      }
    } else {
      // The exit clip belongs to the point being left, so the old poiId is needed here and is
      // overwritten only after this block.
      const char* out = Gameplay_GetPOIAnimation(int32_t(poiId), 2);
      if (out && out[0]) {
        poiPhase = 2;
        poiAnimation.Set(out, true);
      } else {
        poiPhase = 1;
        poiAnimation = sHashedString();
      }
    }
    poiId = state.poiId;
  }

  // The launcher's loaded projectile.
  UpdateProjectileProp(slot, state.itemState, item, state.rounds + state.projectiles);

  // Path progress.
  if (!(mainPath.startedEmpty && state.pathProgress >= 10)) {
    // A path started from empty ignores a progress of 10 or more and goes on waiting. For 40, 38,
    // 0 reachedIndex stays as it was twice, then becomes 0 and the flag is cleared.
    reachedIndex = state.pathProgress;
    mainPath.startedEmpty = false;
  }

  // The request.
  sAnimationRequest request;
  SelectAnimations(state, request);
  if (request.upperBody[0] && std::strcmp(request.upperBody, request.fullBody) == 0) {
    // Both names would lead to the same track, and one track must not fill two layers.
    request.upperBody[0] = '\0';
    request.upperBodyMs = 0;
    StopUpperBodyAnimation();
  }
  // The base layer.
  if (!request.fullBody[0] && request.upperBody[0]) {
    // The upper layer is added only on top of an existing base, so a lone upper clip has to become
    // the base.
    request.SetFullBody(request.upperBody, request.upperBodyMs);
    request.upperBody[0] = '\0';
    request.upperBodyMs = 0;
  }
  // The factor turns metres per millisecond into the metres per second PlayAnimation expects.
  if (request.fullBody[0]) PlayAnimation(request.fullBody, request.fullBodyMs, state.moveSpeed * 1000.0f);
  // No base animation before: nothing to cross-fade from.
  if (!lastRequest.fullBody[0]) crossFadeRequested = false;
  // The upper layer.
  if (skeleton) {
    Array<CAnimationTrack*>& list = skeleton->blendList;
    if (request.upperBody[0]) {
      const sAnimation* animation = animationSet ? animationSet->GetAnimation(request.upperBody) : nullptr;
      CAnimationTrack* track = animation ? skeleton->GetTrack(animation) : nullptr;
      if (track) {
        if (list.Count() == 2) {
          // The duration is set only when the track changes, so a snapshot repeating the request
          // leaves the running clip alone. An additive hurt track in this place is moved up, not
          // overwritten.
          if (list[1] != track) {
            track->SetDuration(float(request.upperBodyMs));
            if (list[1]->additive)
              list.Insert(track, 1);
            else
              list[1] = track;
          }
        } else if (list.Count() == 1) {
          track->SetDuration(float(request.upperBodyMs));
          list.Add(track);
          list[0]->weight = 1.0f;
          list[1]->weight = 1.0f;
        }
      }
    } else {
      StopUpperBodyAnimation();
      // The upper half now falls back to the base clip, and the fade hides the jump.
      if (lastRequest.upperBody[0]) crossFadeRequested = true;
    }
    // An upper animation that ended, or matches the base, stops.
    if (list.Count() == 2 && (list[1]->ended || list[1] == list[0])) {
      StopUpperBodyAnimation();
      crossFadeRequested = true;
    }
  }
  // Stored after the layers were merged, so the next comparison sees what was asked of the
  // skeleton and not the first choice.
  lastRequest = request;
}

// ---------------------------------------------------------------------------
// Per frame

void Human_Client::Animate(int32_t elapsedMs) {
  if (skeleton) skeleton->Animate(float(elapsedMs));
}

// True also when there is nothing to play, so a human without a skeleton or tracks does not hold
// up its death. A hidden body is not advanced unless hidden things are revealed, so its clip waits
// where it is.
bool Human_Client::AnimateDeath(int32_t elapsedMs) {
  if (!skeleton || skeleton->blendList.Count() == 0) return true;
  if (!hidden || GameRenderer_RevealsHidden()) skeleton->Animate(float(elapsedMs));
  return skeleton->blendList[0]->ended;
}

// Acts only when the base track has ended and is the clip of the point of interest. If another
// action has taken the base, the phase stays as it is until the clip is back.
void Human_Client::UpdatePointOfInterest() {
  if (!skeleton || poiAnimation.hash == 0 || skeleton->blendList.Count() == 0) return;
  CAnimationTrack* base = skeleton->blendList[0];
  if (base->name.hash == 0 || !base->ended) return;
  const sAnimation* playing = animationSet ? animationSet->GetAnimation(poiAnimation.GetText()) : nullptr;
  if (!playing || playing->name.hash != base->name.hash) return;
  if (poiPhase == 0) {
    const char* loop = Gameplay_GetPOIAnimation(int32_t(poiId), 1);
    poiPhase = 1;
    poiAnimation.Set(loop ? loop : "", true);
  } else if (poiPhase == 2) {
    poiPhase = 1;
    // With the exit clip over, the name is cleared and the next snapshot chooses an ordinary idle.
    poiAnimation = sHashedString();
    return;
  }
  // The loop is replayed whenever it ends.
  if (poiAnimation.hash != 0) {
    CAnimationTrack* track = PlayAnimation(poiAnimation.GetText(), 0, 0.0f);
    // PlayAnimation does not touch the time of a track that is already the base, so the replay
    // depends on this call.
    if (track) track->SetDuration(0.0f);
  }
}

void Human_Client::UpdateHurtTracks() {
  if (!skeleton) {
    hurtDirection = 0;
    return;
  }
  Array<CAnimationTrack*>& list = skeleton->blendList;
  bool running = false;
  // Runs from the end so that removing a track does not skip the one after it. hurtDirection is
  // held as long as one additive track still plays.
  for (int32_t i = list.Count() - 1; i >= 0; --i) {
    if (!list[i]->additive) continue;
    if (list[i]->ended)
      list.RemoveAt(i);
    else
      running = true;
  }
  if (!running) hurtDirection = 0;
}

void Human_Client::TwistNode(CSkeleton::sNode& node, const Vector3& d) {
  const float n = std::sqrt(d.x * d.x + d.z * d.z);
  // Written as a negated test so that a NaN length returns here as well.
  if (!(n >= 1e-6f)) return;  // no horizontal part: nothing to turn toward
  float* m = node.local.m;
  // The old rows are copied first because each new row mixes them. A direction of (0, 0, 1) leaves
  // the node unchanged; (1, 0, 0) makes row 0 the old row 2 and row 2 the negated row 0, a quarter
  // turn. The direction should have unit length, as it is not normalised here.
  const float r0[3] = {m[0], m[1], m[2]};
  const float r1[3] = {m[4], m[5], m[6]};
  const float r2[3] = {m[8], m[9], m[10]};
  for (int i = 0; i < 3; ++i) {
    m[i] = d.z / n * r0[i] + d.x * r2[i];
    m[4 + i] = r1[i] + d.y * r2[i];
    m[8 + i] = d.z * r2[i] - d.x / n * r0[i];
  }
  node.UpdateWorld();
}

// The turn is shared: the spine goes from the body to `facing`, the head from `facing` to `aim`.
// The spine has to come first, so that the head's matrices are brought up to date on a body
// already turned. While the editor is open the pose is left alone.
void Human_Client::UpdateAimPose() {
  if (!skeleton || Editing::IsOpen()) return;
  static const uint32_t kSpine = NodeHash("Bip001 Spine1");
  static const uint32_t kHead = NodeHash("Bip001 Head");
  CSkeleton::sNode* spine = skeleton->FindNodeByHash(kSpine);
  if (!spine || spine->index >= skeleton->nodeCount) return;
  const bool firing = currentItem && currentItem->type == EQUIPMENT_FIREARM &&
                      inventory[GetCurrentItemSlot()].state == ITEM_FIRING;
  const Vector3 up(0.0f, 1.0f, 0.0f);
  // While a firearm fires, the turn is measured from the entity's own rotation instead of the
  // smoothed body direction.
  const Matrix3 spineFrame = firing ? GetRotation() : Matrix3::FromForwardUp(bodyForward, up);
  skeleton->UpdateWorldMatrices(spine->index);
  // Multiplying by the transposed rotation brings the world direction into the body's frame, which
  // is what TwistNode expects.
  TwistNode(*spine, spineFrame.TransposeMultiply(facing));

  CSkeleton::sNode* head = skeleton->FindNodeByHash(kHead);
  if (!head || head->index >= skeleton->nodeCount) return;
  const Matrix3 headFrame = Matrix3::FromForwardUp(facing, up);
  skeleton->UpdateWorldMatrices(head->index);
  TwistNode(*head, headFrame.TransposeMultiply(aim));
}

// ---------------------------------------------------------------------------
// Items

int32_t Human_Client::FindItemNode(int32_t slot, const char* nodeName) const {
  if (!skeleton || slot < 0 || slot >= kInventorySlotCount || inventory[slot].modelNode < 0) return -1;
  // The search starts at this item's own root node, so a node of the same name on the body or on
  // another item is not taken for it.
  const CSkeleton::sNode* node =
      skeleton->FindNodeFrom(inventory[slot].modelNode, NodeHash(nodeName));
  return node ? node->index : -1;
}

// Only instances built from the template's own descriptions are marked as human; carried items and
// the launcher's prop keep their options.
void Human_Client::SetInstanceHumanOptions() {
  if (!g_GameRenderer) return;
  for (int32_t i = 0; i < renderInstances.Count(); ++i) {
    RenderInstance3D* instance = Instance(renderInstances[i]);
    if (instance && IsBodyDescription(entityTemplate, instance->description)) SetHumanOptions(instance, true);
  }
}

// Replaces the whole inventory; a null list empties it. Slot 0 gets no equipment because it stands
// for the empty hand.
void Human_Client::SetLoadout(const sFixedHashedString<32>* bySlot) {
  for (int32_t i = 0; i < kInventorySlotCount; ++i) {
    const sInventoryEntry old = inventory[i];
    inventory[i] = sInventoryEntry();
    inventory[i].propInstance = old.propInstance;
    if (i > 0 && bySlot && bySlot[i].hash != 0 && g_ObjectLibrary)
      inventory[i].equipment = g_ObjectLibrary->FindEquipment(bySlot[i].hash);
    const Equipment_Template* item = inventory[i].equipment;
    // An item's own set gets its tracks now, so drawing it allocates nothing.
    const sAnimationSet* set =
        item && item->animationSet.hash != 0 ? AnimationLibrary::FindAnimationSet(item->animationSet) : nullptr;
    if (set && skeleton)
      for (const sAnimationSet::sEntry& entry : set->entries) skeleton->GetTrack(entry.animation);
  }
  // Fills in the counts and forgets the displayed item, so the next snapshot with an item in hand
  // sees a difference and puts its model there.
  BuildItemModels();
}

// Setting both indexes to -1 lets SetCurrentItem build the model again and makes FindItemNode
// report it as missing.
void Human_Client::ReleaseItemInstance(int32_t slot) {
  sInventoryEntry& e = inventory[slot];
  RemoveSlot(renderInstances, e.modelInstance);
  e.modelInstance = -1;
  e.modelNode = -1;
}

void Human_Client::BuildItemModels() {
  // Only the template's own models stay.
  for (int32_t i = renderInstances.Count() - 1; i >= 0; --i) {
    const RenderInstance3D* instance = Instance(renderInstances[i]);
    // Whatever does not come from the template's own descriptions goes, including the launcher's
    // prop and entries whose instance no longer exists.
    if (instance && IsBodyDescription(entityTemplate, instance->description)) continue;
    if (g_GameRenderer) g_GameRenderer->RemoveRenderInstance(renderInstances[i]);
    renderInstances.RemoveAt(i);
  }
  for (sInventoryEntry& e : inventory) e.modelInstance = e.modelNode = e.propInstance = -1;
  SetupSkinning();
  displayedItem = nullptr;

  const Human_Template* t = GetHumanTemplate();
  // A concealed human shows no carried models, though his counts are still set and his sounds
  // loaded.
  const bool concealed = t && t->isConcealed;
  for (int32_t slot = 1; slot < kInventorySlotCount; ++slot) {
    sInventoryEntry& e = inventory[slot];
    const Equipment_Template* item = e.equipment;
    if (!item) continue;
    // The quantity packs two counts: the low 16 bits are rounds and the high 16 bits projectiles.
    // 0x0001001E means 30 rounds and 1 projectile.
    e.rounds = int32_t(item->quantity & 0xFFFFu);
    e.projectiles = int32_t(item->quantity >> 16);
    const sRenderObject3D* d = item->renderObject3D;
    // Only items with a place on the body get their model now; the others get one in
    // SetCurrentItem when they are taken in hand.
    if (d && d->attachSlot[0] && !concealed && g_GameRenderer && skeleton && CModelLibrary::LoadModel(d->model)) {
      e.modelInstance = g_GameRenderer->AddRenderInstance(d);
      renderInstances.Add(e.modelInstance);
      const CSkeleton::sNode* attach = skeleton->FindNodeByHash(NodeHash(d->attachSlot));
      e.modelNode = skeleton->AttachModel(CModelLibrary::FindModel(d->model), attach ? attach->index : -1);
      if (RenderInstance3D* instance = Instance(e.modelInstance)) {
        instance->attachBone = e.modelNode;
        SetHumanOptions(instance, false);
      }
    }
    if (const EqpFirearm_Template* firearm = AsFirearm(item))
      for (const sHashedString& sound : firearm->sounds)
        if (sound.hash != 0) SoundManager::PreloadSound(sound);
  }
}

// Takes the old item out of the hand before putting the new one in, since displayedItem still
// names the old one until then. A slot out of range empties the hand. The equip sound comes before
// the model checks, so it plays even when no model can be shown.
void Human_Client::SetCurrentItem(const Equipment_Template* item, int32_t slot, bool keepModel) {
  if (slot < 0 || slot >= kInventorySlotCount) {
    slot = 0;
    item = nullptr;
  }
  // The old item's model: back to its attach node, or away.
  if (displayedItem && skeleton) {
    const int32_t oldSlot = FindSlotOfItem(displayedItem);
    sInventoryEntry& old = inventory[oldSlot];
    const sRenderObject3D* d = displayedItem->renderObject3D;
    const CSkeleton::sNode* attach = d && d->attachSlot[0] ? skeleton->FindNodeByHash(NodeHash(d->attachSlot)) : nullptr;
    // An item with no attach node cannot be put back on the body, so its model is released even
    // when it should be kept.
    if (keepModel && attach && old.modelNode >= 0)
      skeleton->SetParent(old.modelNode, attach->index);
    else if (oldSlot > 0)
      ReleaseItemInstance(oldSlot);
  }
  displayedItem = item;
  currentItem = item;
  if (!item) return;
  PlayItemSound(item, int32_t(id), position, FIREARMSOUND_EQUIP);
  // The model, made again when it was released.
  sInventoryEntry& e = inventory[slot];
  const sRenderObject3D* d = item->renderObject3D;
  if (!skeleton || !d || !d->model[0]) return;
  const Human_Template* t = GetHumanTemplate();
  if (t && t->isConcealed) return;
  if (e.modelInstance < 0 && g_GameRenderer && CModelLibrary::LoadModel(d->model)) {
    e.modelInstance = g_GameRenderer->AddRenderInstance(d);
    renderInstances.Add(e.modelInstance);
    const CSkeleton::sNode* attach = d->attachSlot[0] ? skeleton->FindNodeByHash(NodeHash(d->attachSlot)) : nullptr;
    e.modelNode = skeleton->AttachModel(CModelLibrary::FindModel(d->model), attach ? attach->index : -1);
    if (RenderInstance3D* instance = Instance(e.modelInstance)) {
      instance->attachBone = e.modelNode;
      instance->bones = nullptr;
      instance->boneCount = 0;
      SetHumanOptions(instance, false);
    }
  }
  if (e.modelNode < 0) return;
  // Into the hand.
  const EqpFirearm_Template* firearm = AsFirearm(item);
  // A hold bone this skeleton lacks falls back to the right hand.
  const CSkeleton::sNode* hand = firearm && firearm->holdBone != 0 ? skeleton->FindNodeByHash(firearm->holdBone) : nullptr;
  if (!hand) hand = skeleton->FindNodeByHash(NodeHash("Prop_R"));
  // Moves the model from its place on the body into the hand; if no hand node is found, it stays
  // where it was attached.
  if (hand) skeleton->SetParent(e.modelNode, hand->index);
}

// Shows the prop while something is loaded or being loaded and removes it otherwise. After the
// last shot the count is 0 and the prop goes; reloading brings it back in the left hand, and
// afterwards it sits on the launcher.
void Human_Client::UpdateProjectileProp(int32_t slot, int32_t itemState, const Equipment_Template* item,
                                        int32_t count) {
  if (slot <= 0 || slot >= kInventorySlotCount) return;
  sInventoryEntry& e = inventory[slot];
  const EqpFirearm_Template* firearm = AsFirearm(item);
  // A firearm counts as a launcher when it has a projectile and a pellet number of 0, which is
  // also the value used when none is given.
  const bool launcher = firearm && firearm->projectile && firearm->GetValue("numPellets", 0.0f) == 0.0f;
  const bool shown = launcher && (count > 0 || itemState == ITEM_RELOADING);
  if (shown && e.propInstance < 0 && g_GameRenderer && g_ObjectLibrary) {
    const Entity_Template* body = g_ObjectLibrary->GetEntity(firearm->projectile->bodyTemplate);
    if (body && body->renderObjects3D.Count() > 0 && CModelLibrary::LoadModel(body->renderObjects3D[0].model)) {
      e.propInstance = g_GameRenderer->AddRenderInstance(&body->renderObjects3D[0]);
      renderInstances.Add(e.propInstance);
      if (RenderInstance3D* instance = Instance(e.propInstance)) {
        instance->flags |= kPropFlag;
        instance->bones = nullptr;
        instance->boneCount = 0;
        if (instance->mainProgram && instance->vertexBuffer) {
          sShaderOptions key = instance->GetShaderOptions();
          // The prop has no bones, so skinning is taken out of the vertex layout before its
          // programs are selected.
          key.layout = instance->vertexBuffer->layout;
          key.layout.RemoveSkinning();
          key.SetOption(SHADER_VERTEX_ANIMATED, false);
          key.SetOption(SHADER_IS_HUMAN, true);
          key.SetOption(SHADER_CLUSTER_DECALS, false);
          instance->SelectPrograms(key, true);
        }
      }
    }
  } else if (!shown && e.propInstance >= 0) {
    RemoveSlot(renderInstances, e.propInstance);
    e.propInstance = -1;
  }
  if (e.propInstance < 0 || !skeleton) return;
  RenderInstance3D* instance = Instance(e.propInstance);
  if (!instance) return;
  // Set again on every call, because the same instance passes between hand and launcher as the
  // state changes.
  if (itemState == ITEM_RELOADING) {
    const CSkeleton::sNode* hand = skeleton->FindNodeByHash(NodeHash("Prop_L"));
    instance->attachBone = hand ? hand->index : -1;
  } else {
    const sRenderObject3D* d = instance->description;
    // The node is looked up in the launcher's own model, so the result is -1 while that model is
    // not attached.
    instance->attachBone = d && d->attachSlot[0] ? FindItemNode(slot, d->attachSlot) : -1;
  }
}
