/*
 * Holds the client's side of a human: network records and events come in, and frames are posed
 * from the state they leave. ReadSnapshot bounds a record through DecodeNetState and sets the
 * state outright, ReadSnapshotTransform gives new facing and aim targets, and Update turns towards
 * those while health is at least 1. Init has to run before the first Update, for it fills the
 * directions and the inventory. Planning shares mainPath, insertPath and pathEditMode:
 * BeginPathEdit chooses extending or a detour, CommitPathEdit sends the new points, and
 * ApplyPathEdit lands the edits that arrive from others.
 */
#include "client/entities/human_client.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "client/clientfaults.h"
#include "client/game_client.h"
#include "client/editing.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "common/actionwp/actionwp.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/templatexml.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/gameplay.h"
#include "common/human_snapshot/humancommand.h"
#include "common/human_snapshot/human_snapshot.h"
#include "common/human_snapshot/pathedit.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include <tinyxml2.h>

EntityType* Human_Client::s_EntityType = Human_Client::Register("Human");
// Owns nothing; the destructor resets it when the selected human goes.
Human_Client* g_SelectedHuman = nullptr;

namespace {
Vector3 ForwardOf(const Matrix3& r) { return Vector3(r[2], r[5], r[8]); }

// Radians from +x towards +z: 0 gives (1, 0, 0), a quarter turn (0, 0, 1). Callers test the angle
// for finiteness first, as a NaN would pass straight into the vector.
Vector3 AngleDirection(float a) { return Vector3(std::cos(a), 0.0f, std::sin(a)); }

// Templates already reported for a model without bones.
bool WarnOnce(const Human_Template* t) {
  static sTemplateNotices warned;
  return warned.First(t);
}

// Whether the body (the first model) has bones to animate. A model that
// does not load is reported by the model library itself.
bool BodyModelHasBones(const Human_Template* t) {
  if (t->renderObjects3D.Count() == 0 || !t->renderObjects3D[0].model[0]) return false;
  const CModel* model = CModelLibrary::LoadModel(t->renderObjects3D[0].model);
  // A failed load counts as having bones, so Init adds no second message to the library's own.
  return !model || model->boneNodes.Count() > 0;
}

// Without a game the time is 0, the same as before the start: ReadSnapshot then snaps the body
// round and Update holds back a requested cross-fade.
int32_t GameTime() { return g_CurrentGame ? g_CurrentGame->gameTime : 0; }

// `value` held to [lowest, highest]; one that is not a number is `lowest`.
// Any of these marks `field`, except a value over `highest` by the rounding
// of the server's own smoothing.
float Bound(float value, float lowest, float highest, uint32_t field, uint32_t& outOfRange) {
  // Written as a negated >= because comparisons with NaN are false: `value < lowest` would let a
  // NaN through.
  if (!(value >= lowest)) {
    outOfRange |= field;
    return lowest;
  }
  if (value > highest) {
    // With a highest of 4, a value of 4.00001 is cut to 4 unmarked, while 4.1 or infinity is cut
    // and marked.
    if (!(value <= highest * (1.0f + 1e-5f))) outOfRange |= field;
    return highest;
  }
  return value;
}

// The fields a record had out of range, for the log line.
void DescribeFields(uint32_t fields, char* text, size_t size) {
  // Name i stands for bit i, so the order here has to follow the bits of the NETFIELD_ flags.
  static const char* const kNames[] = {"angles", "speed", "turn rate", "health", "command",
                                       "path progress", "point of interest", "item slot", "aim target"};
  text[0] = '\0';
  size_t used = 0;
  for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
    if (!(fields & (1u << i))) continue;
    const int n = std::snprintf(text + used, size - used, "%s%s", used ? ", " : "", kNames[i]);
    // snprintf returns the length it wanted, so a result that reaches the space left means the
    // text was cut. Stopping here keeps `used` below `size` and leaves the text terminated.
    if (n < 0 || size_t(n) >= size - used) return;
    used += size_t(n);
  }
}

// Entity events from other clients and snapshots come from remote peers.
void LogBadPathEdit(uint32_t id, const char* why) {
  if (Client_ShouldLogFault(CLIENTFAULT_PATH_EDIT))
    g_Logger.Printf("[Warning] Human_Client::Net_OnEntityEvent() path edit for human %u dropped: %s\n", id, why);
}
}  // namespace

Human_Client::Human_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) {
  visionOutline.Reserve(kVisionOutlinePoints);
  const Human_Template* t = GetHumanTemplate();
  if (!t) return;
  traits = t->traits;
  // A concealed human starts under the cover identity; ReadSnapshot changes it when the revealed
  // flag changes.
  identity = t->isConcealed ? t->idConcealed : t->id;
  if (t->type == HUMAN_GOODGUY) {
    mainPath.SetCapacity(kMainRibbonPoints);
    insertPath.SetCapacity(kInsertRibbonPoints);
  }
}

Human_Client::~Human_Client() {
  if (g_SelectedHuman == this) g_SelectedHuman = nullptr;
  if (g_GameRenderer) g_GameRenderer->ForgetDeadBody(this);
}

const Human_Template* Human_Client::GetHumanTemplate() const {
  // The type is compared before the cast, so a missing template or one of another kind gives null,
  // which callers have to expect.
  const Entity_Template* t = entityTemplate;
  return t && t->GetEntityType() == Human_Template::s_EntityType ? static_cast<const Human_Template*>(t)
                                                                 : nullptr;
}

Vector3 Human_Client::GetForwardAxis() const { return ForwardOf(rotation); }

eHumanType Human_Client::GetHumanType() const {
  const Human_Template* t = GetHumanTemplate();
  return t ? t->type : HUMAN_GOODGUY;
}

Human_Client* Human_Client::GetLeader() const {
  // The leader is kept as an id and looked up on each call, so no pointer to him can outlive him
  // here. Id 0 means no leader, and an entity of another type is refused.
  if (leaderId == 0 || !g_GameClient) return nullptr;
  Entity_Client* e = static_cast<Entity_Client*>(g_GameClient->GetEntity(leaderId));
  return e && e->GetEntityType() == s_EntityType ? static_cast<Human_Client*>(e) : nullptr;
}

bool Human_Client::IsExcludedKind(const Entity_Template* tmpl) {
  // Only a HUMAN_GOODGUY who is no VIP passes; a null template or one that is not a human's counts
  // as excluded.
  if (!tmpl || tmpl->GetEntityType() != Human_Template::s_EntityType) return true;
  const auto* human = static_cast<const Human_Template*>(tmpl);
  return human->type != HUMAN_GOODGUY || human->isVIP;
}

// ---------------------------------------------------------------------------
// XML placement

void Human_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  Human_Template::ReadPlacementXML(element, GetHumanTemplate(), roamRange, needsRescue, traits);
}

void Human_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (!element) return;
  tinyxml2::XMLElement* own = element->GetDocument()->NewElement("Human");
  element->InsertEndChild(own);
  char text[64];
  std::snprintf(text, sizeof(text), "%f", double(roamRange));
  own->SetAttribute("roamRange", text);
  TemplateXML::WriteBool(own, "needsRescue", needsRescue);

  const Human_Template* t = GetHumanTemplate();
  // The template's traits are the baseline, and only what differs from them is written. A
  // chanceToAmbush of 0.5 over a template's 0.5 leaves no attribute, so the placement goes on
  // following its template.
  const Human_Template::sTraits base = t ? t->traits : Human_Template::sTraits();
  tinyxml2::XMLElement* out = element->GetDocument()->NewElement("Traits");
  const struct {
    const char* name;
    float value, base;
  } floats[] = {
      {"investigateMaxDistanceMeters", traits.investigateMaxDistanceMeters, base.investigateMaxDistanceMeters},
      {"chanceToInvestigate", traits.chanceToInvestigate, base.chanceToInvestigate},
      {"chanceToThrowGrenade", traits.chanceToThrowGrenade, base.chanceToThrowGrenade},
      {"chanceToAmbush", traits.chanceToAmbush, base.chanceToAmbush},
      {"chanceToBlindFire", traits.chanceToBlindFire, base.chanceToBlindFire},
  };
  for (const auto& f : floats)
    if (f.value != f.base) TemplateXML::WriteFloat(out, f.name, f.value);
  if (traits.usesSuppressionFire != base.usesSuppressionFire)
    TemplateXML::WriteBool(out, "usesSuppressionFire", traits.usesSuppressionFire);
  if (traits.stopsToShoot != base.stopsToShoot) TemplateXML::WriteBool(out, "stopsToShoot", traits.stopsToShoot);
  if (traits.executionCooldownMs != base.executionCooldownMs)
    TemplateXML::WriteInt(out, "executionCooldownMs", traits.executionCooldownMs);
  // With no attribute there was no difference. The element was not linked into the tree, so it is
  // deleted through its document instead of being written out empty.
  if (out->FirstAttribute())
    own->InsertEndChild(out);
  else
    element->GetDocument()->DeleteNode(out);
}

// ---------------------------------------------------------------------------
// Snapshots

double Human_Client::HighestHealth(const Human_Template* t) {
  const double full = t ? double(t->health) : 0.0;
  // A template health of 100 allows up to 200. Zero or less is returned as it is, since doubling a
  // negative value would put the top below the full health.
  return full > 0.0 ? 2.0 * full : full;
}

// Works from the record and the template alone and fills `out` without touching the human, so the
// caller can log and apply the result in one go. A field that had to be changed sets its bit in
// outOfRange.
bool Human_Client::DecodeNetState(const sHumanSnapshotState& s, const Human_Template* t, sNetState& out) {
  out = sNetState();
  uint32_t& bad = out.outOfRange;
  // Angles that are not finite keep the facing: the caller sees them as invalid.
  out.facing = std::isfinite(s.aimAngle) ? AngleDirection(s.aimAngle) : g_InvalidPoint;
  out.aim = std::isfinite(s.headAngle) ? AngleDirection(s.headAngle) : g_InvalidPoint;
  if (!std::isfinite(s.aimAngle) || !std::isfinite(s.headAngle)) bad |= NETFIELD_ANGLES;
  // Speeds as the server's clamp holds them: within the template's mobility,
  // per second there, per millisecond here.
  float fastest = 0.0f, quickestTurn = 0.0f;
  if (t) {
    fastest = std::fmax(t->mobility.moveSpeedMin, t->mobility.moveSpeedMax) * 0.001f;
    quickestTurn = std::fmax(t->mobility.turnSpeedMin, t->mobility.turnSpeedMax) * 0.001f;
  }
  // The test on the limit also turns a negative or NaN mobility into 0, which keeps the upper
  // bound from falling under the lower. Without a template the limit is 0 too, so a moving human
  // is held still and marked.
  out.moveSpeed = Bound(s.speed, 0.0f, fastest >= 0.0f ? fastest : 0.0f, NETFIELD_SPEED, bad);
  out.turnRate = Bound(s.turnSpeed, 0.0f, quickestTurn >= 0.0f ? quickestTurn : 0.0f, NETFIELD_TURN_RATE, bad);
  // The damage is signed: a healed human stands above the template's health,
  // and a body's never falls below the lowest.
  const double full = t ? double(t->health) : 0.0;
  const double top = HighestHealth(t);
  // Taking the lower of the two keeps the template's full health in range even when it lies below
  // kLowestHealth.
  const double bottom = full < HumanSnapshot::kLowestHealth ? full : double(HumanSnapshot::kLowestHealth);
  // With a full health of 100, a missing health of -30 gives 130, and one of -150 gives 250, which
  // is held at 200 and marked.
  const double health = full - double(s.missingHealth);
  if (health > top || health < bottom) bad |= NETFIELD_HEALTH;
  out.health = float(health > top ? top : (health < bottom ? bottom : health));
  out.crouched = s.crouched;
  out.revealed = s.revealed;
  out.controlled = s.secured;
  out.arrested = s.arrested;
  out.surrendered = s.surrendered;
  out.blindFiring = s.engaging;
  // 31 is no command the server has.
  out.command = s.headCommand >= 0 && s.headCommand < HCMD_NONE ? s.headCommand : int32_t(HCMD_NONE);
  if (s.headCommand != out.command) bad |= NETFIELD_COMMAND;
  const bool paramsFinite =
      std::isfinite(s.presentation.x) && std::isfinite(s.presentation.y) && std::isfinite(s.presentation.z);
  // Asks about the command as it was sent, not the corrected one. A command without a vector gets
  // the invalid point unmarked; one whose vector is not finite gets it too, but marks the command
  // field.
  out.commandParams = HumanSnapshot::CommandSendsVector(s.headCommand) && paramsFinite ? s.presentation : g_InvalidPoint;
  if (HumanSnapshot::CommandSendsVector(s.headCommand) && !paramsFinite) bad |= NETFIELD_COMMAND;
  // No path holds more points than a path can.
  out.pathProgress = s.pathIndex < 0 ? 0 : (s.pathIndex > sPath::kMaxPoints ? sPath::kMaxPoints : s.pathIndex);
  if (out.pathProgress != s.pathIndex) bad |= NETFIELD_PATH;
  // An id above kMaxEntityId becomes 0, and the comparison below then marks the field.
  out.poiId = s.poiId <= uint32_t(kMaxEntityId) ? s.poiId : 0;
  if (out.poiId != s.poiId) bad |= NETFIELD_POI;
  if (s.hasItem) {
    out.itemHash = s.itemHash;
    // Slots 13 to 15 name no inventory entry.
    out.itemSlot = s.itemSlot < kInventorySlotCount ? s.itemSlot : -1;
    if (out.itemSlot < 0) bad |= NETFIELD_ITEM_SLOT;
    out.itemState = s.itemState;
    out.timeInState = s.itemElapsed;
    out.stateDuration = s.itemDuration;
    // One count carries two: 0x0002001E means 30 rounds and 2 projectiles. The cast to unsigned
    // makes the shift below bring in zeros, so a set top bit cannot make the projectiles negative.
    out.rounds = int32_t(uint32_t(s.itemCount) & 0xFFFFu);
    out.projectiles = int32_t(uint32_t(s.itemCount) >> 16);
  }
  out.aimTarget = s.hasBrainTarget && s.brainTargetId <= uint32_t(kMaxEntityId) ? s.brainTargetId : 0;
  if (s.hasBrainTarget && out.aimTarget != s.brainTargetId) bad |= NETFIELD_TARGET;
  return true;
}

void Human_Client::ReadSnapshot(BitPacker* in) {
  // Both are taken before the base class reads its part and overwrites them: the step from the old
  // position gives the direction of movement, and the change in `hidden` starts the fade-out.
  const Vector3 oldPosition = position;
  const bool wasHidden = hidden;
  Entity_Client::ReadSnapshot(in);
  sHumanSnapshotState record;
  const bool whole = HumanSnapshot::Read(in, record);
  const Human_Template* t = GetHumanTemplate();
  sNetState state;
  if (!whole || !DecodeNetState(record, t, state)) {
    // A record cut short applies nothing of the human's own fields.
    if (Client_ShouldLogFault(CLIENTFAULT_SHORT_MESSAGE))
      g_Logger.Printf("[Error] Human_Client::ReadSnapshot() record of human %u cut short\n", id);
    return;
  }
  if (state.outOfRange != 0 && Client_ShouldLogFault(CLIENTFAULT_HUMAN_VALUE)) {
    char fields[160];
    DescribeFields(state.outOfRange, fields, sizeof(fields));
    g_Logger.Printf("[Warning] Human_Client::ReadSnapshot() human %u: %s out of range, held in range\n", id, fields);
  }
  if (state.moveSpeed != 0.0f) {
    // The record's speed has no direction, so it comes from the step since the last position. A
    // step of zero length cannot be normalised and gives the invalid point.
    Vector3 d = position - oldPosition;
    state.moveDirection = d.Length() > 0.0f ? Vector3::Normalized(d) : g_InvalidPoint;
  } else {
    state.moveDirection = g_InvalidPoint;
  }
  if (IsInvalidPoint(state.facing)) state.facing = facing;
  if (IsInvalidPoint(state.aim)) state.aim = aim;

  // Has to stay above the assignments that follow: here the members still hold the values from
  // before this record, next to the new ones in `state`.
  ApplyAnimationState(state);

  moveDirection = state.moveDirection;
  // Previous, current and target are set alike, so a full snapshot shows at once and Update has
  // nothing to blend until a transform brings a new target.
  facing = previousFacing = targetFacing = state.facing;
  aim = previousAim = targetAim = state.aim;

  Vector3 forward = ForwardOf(rotation);
  // Once the game runs, only the target is set and Update turns the body towards it. The height is
  // dropped first, and a forward axis pointing straight up or down leaves the body as it stood.
  if (GameTime() != 0) {
    bodyForwardPrevious = bodyForward;
    forward.y = 0.0f;
    bodyForwardTarget = forward.Length() > 0.0f ? Vector3::Normalized(forward) : bodyForward;
  } else {
    bodyForwardPrevious = bodyForward = bodyForwardTarget = forward;
  }

  moveSpeed = state.moveSpeed;
  turnRate = state.turnRate;
  crouched = state.crouched;
  health = state.health;
  // A roster trooper's own identity outlasts the template's.
  if (t && state.revealed != identityRevealed && !identityFromLoadout)
    identity = state.revealed ? t->id : t->idConcealed;
  // The identity test above compares with the old identityRevealed, so that member may only be
  // updated after it; the swap then happens on a change and not with each record.
  surrendered = state.surrendered;
  controlled = state.controlled;
  arrested = state.arrested;
  blindFiring = state.blindFiring;
  command = state.command;
  commandParams = state.commandParams;
  identityRevealed = state.revealed;
  poiId = state.poiId;
  aimTarget = state.aimTarget;
  controllerMask = record.controllerMask & 15u;

  if (state.itemSlot >= 0) {
    sInventoryEntry& entry = inventory[state.itemSlot];
    // A hash of 0 or one the library does not know gives null, which empties both this slot and
    // the hand.
    const Equipment_Template* item =
        state.itemHash != 0 && g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(state.itemHash)
                                               : nullptr;
    entry.equipment = item;
    entry.state = state.itemState;
    entry.rounds = state.rounds;
    entry.projectiles = state.projectiles;
    currentItem = item;
    itemTimeInState = state.timeInState;
    itemStateDuration = state.stateDuration;
  }

  // Starts only on the step from visible to hidden; Update runs it down to 0.
  if (!wasHidden && hidden) fadeOut = 1.0f;
  const eHumanType type = GetHumanType();
  if (!hidden && (type == HUMAN_GOODGUY || type == HUMAN_BADGUY))
    coverDirections = Gameplay_GetCoverDirections(position.x, position.z);
}

void Human_Client::ReadSnapshotTransform(BitPacker* in) {
  Entity_Client::ReadSnapshotTransform(in);
  const float facingAngle = in->ReadFloatRaw();
  const float aimAngle = in->ReadFloatRaw();
  // Blending restarts from the direction now shown, not from the old target, so a transform that
  // comes early causes no jump.
  previousFacing = facing;
  previousAim = aim;
  // Both floats are read before this test. After a short read, or for an angle that is not finite,
  // the old target stays.
  if (in->readError) return;
  if (std::isfinite(facingAngle)) targetFacing = AngleDirection(facingAngle);
  if (std::isfinite(aimAngle)) targetAim = AngleDirection(aimAngle);
}

// ---------------------------------------------------------------------------
// Life

void Human_Client::Init() {
  Entity_Client::Init();
  controlled = GetHumanType() == HUMAN_GOODGUY && !needsRescue;
  visionOutline.Reserve(kVisionOutlinePoints);
  const Human_Template* t = GetHumanTemplate();
  // WarnOnce has to come last: it notes the template, so asking it earlier would use up the one
  // message on a human that has bones.
  if (!skeleton && t && !BodyModelHasBones(t) && WarnOnce(t)) {
    // Without bones the human still plays, unanimated: the line once per template.
    g_Logger.Printf(
        "[Error] Human entity %s doesn't have bones in its base .cvm model. We require them to be animated. Game "
        "will now crash, sorry :( \n",
        templateName ? templateName : "");
  }
  SetInstanceHumanOptions();

  const Vector3 forward = ForwardOf(rotation);
  facing = previousFacing = targetFacing = forward;
  aim = previousAim = targetAim = forward;
  moveDirection = forward;
  bodyForward = bodyForwardPrevious = bodyForwardTarget = forward;

  sFixedHashedString<32> bySlot[kInventorySlotCount];
  // Equipment is sorted into slots before anything is taken in hand. Slot 1 is preferred, then
  // slot 4; the idle animation further down depends on that choice, so the order matters.
  if (t) SortLoadoutBySlot(t->equipment, bySlot);
  SetLoadout(bySlot);
  if (inventory[1].equipment)
    SetCurrentItem(inventory[1].equipment, 1, false);
  else if (inventory[4].equipment)
    SetCurrentItem(inventory[4].equipment, 4, false);

  if (skeleton) {
    skeleton->animate = false;
    skeleton->blendList.Clear();
  }
  // Hostages start no idle here. Someone holding a firearm gets "idle_low"; anyone else,
  // empty-handed included, gets "idle".
  if (GetHumanType() != HUMAN_HOSTAGE)
    PlayAnimation(!currentItem || currentItem->type != EQUIPMENT_FIREARM ? "idle" : "idle_low");
  if (GetHumanType() != HUMAN_GOODGUY) {
    const bool civilian = GetHumanType() == HUMAN_CIVILIAN;
    voiceMinDistance = civilian ? 4.0f : 10.0f;
    voiceMaxDistance = civilian ? 10.0f : 25.0f;
  }
}

void Human_Client::Update(int32_t elapsedMs) {
  if (crossFadeRequested && GameTime() > 0) {
    StartCrossFade();
    crossFadeRequested = false;
  }

  // Health is a float, so 0.5 already counts as dead. This branch returns early: a dead human has
  // no aiming, vision, footsteps or voice update.
  if (health < 1.0f) {
    visionOutline.Clear();
    coneKey.valid = false;
    if (AnimateDeath(elapsedMs)) {
      // AnimateDeath may report true on many frames, so handedToDeadBodies lets the body be handed
      // over once. A kept body is marked dirty instead, with both ends of its rotation set to
      // deathRotation so that blending cannot turn it.
      if (!g_Options.keepDeadBodies) {
        if (!handedToDeadBodies) AddToDeadBodies();
        handedToDeadBodies = true;
      } else {
        dirty = true;
        previousRotation = targetRotation = deathRotation;
      }
    }
    Entity_Client::Update(elapsedMs);
    // Comes after the base update, so the position set here is the one the sprite's vertices are
    // built from.
    if (bodySprite && sprite) {
      sprite->position = bodySpritePosition[0];
      sprite->dirty = 1;
      sprite->UpdateVertices();
    }
    return;
  }

  UpdatePointOfInterest();

  if (!Editing::IsOpen()) {
    const GameClient* client = g_GameClient;
    float t = client ? InterpolationFactor(client->interpolationClock, client->currentSnapshotTime,
                                           client->nextSnapshotTime)
                     : 1.0f;
    // When the next snapshot is late the factor would pass 1; the cap holds the human at the
    // target instead of turning him past it.
    if (t > 1.0f) t = 1.0f;
    facing = Vector3::Slerp(previousFacing, targetFacing, t);
    aim = Vector3::Slerp(previousAim, targetAim, t);
    bodyTurnStep = turnRate * kBodyTurnFactor;
    // Each frame covers a share of the angle still left, so the turn slows as it closes: at a
    // share of 0.5, 90 degrees become 45, then 22.5. The threshold ends this approach, and the
    // clamp keeps a long frame from overshooting.
    if ((bodyForward - bodyForwardTarget).Length() >= kBodyTurnThreshold) {
      float s = float(elapsedMs) * bodyTurnStep;
      s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
      bodyForward = Vector3::Slerp(bodyForward, bodyForwardTarget, s);
    }
  }

  if (!hidden || GameRenderer_RevealsHidden() || dirty) {
    Animate(elapsedMs);
    if (!Editing::IsOpen()) UpdateAimPose();
  }
  UpdateHurtTracks();

  // A dirty human is shown to the base update even when hidden. The flag is put back afterwards,
  // since ReadSnapshot compares it with the new one and would otherwise start another fade-out.
  const bool wasHidden = hidden;
  if (dirty) hidden = false;
  Entity_Client::Update(elapsedMs);
  hidden = wasHidden;

  UpdateVisionPolygon();

  if (fadeOut > 0.0f) {
    fadeOut -= float(elapsedMs) * kFadeOutPerMs;
    if (fadeOut < 0.0f) fadeOut = 0.0f;
  }
  if (!hidden) fadeOut = 0.0f;

  if (GetHumanType() != HUMAN_GOODGUY) {
    // voiceUntilMs is measured on the system clock in milliseconds, not in game time. Once it has
    // passed, the sound is cleared and its emitter is no longer moved.
    if (voiceSound.hash != 0 && int64_t(OS_GetTimeMicroseconds() / 1000) > voiceUntilMs) voiceSound = sHashedString();
    if (voiceSound.hash != 0) UpdateVoiceEmitter();
  } else {
    UpdateFootsteps();
  }
}

// ---------------------------------------------------------------------------
// Items

int32_t Human_Client::GetCurrentItemSlot() const {
  // The result 0 stands for slot 0, for empty hands and for an item outside the inventory alike;
  // the loadout event below treats it as no slot.
  if (!currentItem) return 0;
  for (int32_t i = 0; i < kInventorySlotCount; ++i)
    if (inventory[i].equipment == currentItem) return i;
  return 0;
}

int32_t Human_Client::GetItemCount(int32_t slot) const {
  if (slot < 0 || slot >= kInventorySlotCount || !inventory[slot].equipment) return 0;
  return inventory[slot].rounds;
}

int32_t Human_Client::FindSlotByEquipmentType(int32_t type) const {
  // The search starts at 1, which leaves 0 free to mean not found; an item in slot 0 is not
  // reported.
  for (int32_t i = 1; i < kInventorySlotCount; ++i)
    if (inventory[i].equipment && inventory[i].equipment->type == type) return i;
  return 0;
}

int32_t Human_Client::FindSlotOfItem(const Equipment_Template* item) const {
  if (!item) return 0;
  for (int32_t i = 1; i < kInventorySlotCount; ++i)
    if (inventory[i].equipment == item) return i;
  return 0;
}


// ---------------------------------------------------------------------------
// Entity events

void Human_Client::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) {
  // Lower event numbers belong to the base class, which gets them even without a payload. From
  // here on an event without one is dropped.
  if (event < EVENT_PATH) {
    Entity_Client::Net_OnEntityEvent(senderMask, event, sequence, payload);
    return;
  }
  if (!payload) return;
  switch (event) {
    case EVENT_PATH: {
      if (!mainPath.ReadAndRebuild(payload) && Client_ShouldLogFault(CLIENTFAULT_PATH_EDIT))
        g_Logger.Printf("[Warning] Human_Client::Net_OnEntityEvent() path of human %u malformed\n", id);
      return;
    }
    case EVENT_EMPTY:
      if (currentItem && currentItem->type == EQUIPMENT_FIREARM) PlayItemSound(currentItem, int32_t(id), position, FIREARMSOUND_EMPTY);
      return;
    case EVENT_SHOT:
      ReadShotEvent(payload, id);
      return;
    case EVENT_VOICE: {
      const uint32_t hash = payload->ReadBits(32);
      const bool force = payload->ReadBit();
      if (!payload->readError) PlayVoiceLine(hash, force);
      return;
    }
    case EVENT_RELOAD: {
      const uint32_t hash = payload->ReadBits(32);
      const int32_t duration = int32_t(payload->ReadBits(16));
      const bool empty = payload->ReadBit();
      payload->ReadBit();  // read and dropped
      if (payload->readError) return;
      const Equipment_Template* item =
          g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(hash) : nullptr;
      // An item the library does not know costs only the sound; the reload timer is still shown.
      if (item) PlayItemSound(item, int32_t(id), position, empty ? FIREARMSOUND_RELOAD_EMPTY : FIREARMSOUND_RELOAD);
      CreateTimerFX(duration, position);
      return;
    }
    case EVENT_TIMER: {
      // The first bit chooses between starting and stopping. The stop branch tests readError as
      // well, so an empty message does not stop a running timer.
      if (payload->ReadBit()) {
        const int32_t duration = int32_t(payload->ReadBits(32));
        const Vector3 at = payload->ReadVector3Raw();
        if (!payload->readError && GameCommon::Net_InMap(at)) CreateTimerFX(duration, at);
      } else if (!payload->readError) {
        StopRenderFX();
      }
      return;
    }
    case EVENT_LOADOUT: {
      sTrooperLoadout loadout;
      if (!Gameplay_ReadLoadout(payload, loadout)) return;
      // Slot and item are noted before SetLoadout replaces the inventory. A trooper holding slot 2
      // then gets whatever the new loadout has in slot 2; with slot 0 he keeps the item he held.
      const int32_t slot = GetCurrentItemSlot();
      const Equipment_Template* item = currentItem;
      SetLoadout(loadout.equipment);
      loadoutXp = loadout.xp;
      abilities = std::move(loadout.abilities);
      // A roster trooper is himself, not his template: the hover panel names
      // him and the mission result credits the roster trooper by this name.
      if (loadout.name.hash != 0) identity.name = loadout.name;
      if (loadout.text[0]) Utils::CopyString(identity.portrait, int(sizeof(identity.portrait)), loadout.text);
      if (loadout.name.hash != 0 || loadout.text[0]) identityFromLoadout = true;
      SetCurrentItem(slot > 0 ? inventory[slot].equipment : item, slot, false);
      return;
    }
    case EVENT_LEADER: {
      const uint32_t leader = payload->ReadBits(32);
      if (payload->readError) {
        if (Client_ShouldLogFault(CLIENTFAULT_SHORT_MESSAGE))
          g_Logger.Printf("[Warning] Human_Client::Net_OnEntityEvent() leader of human %u cut short\n", id);
        return;
      }
      leaderId = leader;
      return;
    }
    case EVENT_PATH_EDIT:
      // Applied whatever the controller mask says: the server never echoes
      // an edit to its sender, and another co-op player's edit on a shared
      // trooper must land here too.
      ApplyPathEdit(payload);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Planned path

void Human_Client::ClearPlannedPath() {
  // Local only: nothing is sent to the other clients.
  mainPath.Clear();
  insertPath.Clear();
  pathEditMode = PATHEDIT_NONE;
}

void Human_Client::ApplyPathEdit(BitPacker* in) {
  PlanPath::sPathEdit edit;
  if (!PlanPath::ReadPathEdit(in, edit)) {
    LogBadPathEdit(id, "malformed");
    return;
  }
  const int32_t n = edit.points.Count();
  const int32_t mainCount = mainPath.Count();
  switch (edit.mode) {
    case PlanPath::sPathEdit::MODE_SET:
    case PlanPath::sPathEdit::MODE_TRUNCATE:
      // A start equal to the count appends, and one beyond it would leave a gap: with 10 points,
      // 10 is accepted and 11 refused. The sum is taken in 64 bits so that it cannot wrap below
      // the limit.
      if (edit.start > uint32_t(mainCount) || edit.start + uint64_t(n) > uint64_t(sPath::kMaxPoints)) {
        LogBadPathEdit(id, "start beyond the path");
        return;
      }
      if (edit.mode == PlanPath::sPathEdit::MODE_TRUNCATE) mainPath.startedEmpty = 0;
      mainPath.SetPoints(int32_t(edit.start), mainCount, n, edit.points.Data());
      return;
    case PlanPath::sPathEdit::MODE_SET_PENDING:
      if (edit.start > uint32_t(insertPath.Count()) || edit.start + uint64_t(n) > uint64_t(sPath::kMaxPoints)) {
        LogBadPathEdit(id, "start beyond the detour");
        return;
      }
      // The detour gathers here and leaves mainPath alone until a commit splices it in.
      insertPath.SetPoints(int32_t(edit.start), insertPath.Count(), n, edit.points.Data());
      pathEditMode = PATHEDIT_DETOUR;
      return;
    case PlanPath::sPathEdit::MODE_COMMIT:
      if (edit.start > uint32_t(mainCount)) {
        LogBadPathEdit(id, "splice outside the path");
        return;
      }
      // A detour that never met the path again ends past it (the sender's
      // 99999): it replaces the rest of the path.
      if (edit.count > uint32_t(mainCount)) edit.count = uint32_t(mainCount);
      // Works out the spliced length first: 40 points with 10 to 25 replaced by a detour of 20
      // make 40 - 15 + 20 = 45. The difference is taken in whichever order the two ends come, as
      // unsigned values would wrap.
      if (mainCount - int64_t(edit.count > edit.start ? edit.count - edit.start : edit.start - edit.count) +
              insertPath.Count() >
          sPath::kMaxPoints) {
        LogBadPathEdit(id, "spliced path too long");
        return;
      }
      mainPath.SetPoints(int32_t(edit.start), int32_t(edit.count), insertPath.Count(), insertPath.Points());
      [[fallthrough]];
    case PlanPath::sPathEdit::MODE_DROP_PENDING:
      insertPath.Clear();
      pathEditMode = PATHEDIT_NONE;
      return;
    default:
      LogBadPathEdit(id, "unknown mode");
      return;
  }
}

void Human_Client::BeginPathEdit(float x, float z, int32_t index) {
  const int32_t count = mainPath.Count();
  // Near the end, or close to what has been reached, the path is cut and redrawn; in between it
  // gets a detour. Were kExtendReach 5, with 40 points and reachedIndex at 12, indices 17 to 34
  // would start a detour.
  if (index >= count - kExtendReach || index < reachedIndex + kExtendReach) {
    pathEditMode = PATHEDIT_EXTEND;
    spliceStart = spliceEnd = 0;
    Net_TruncatePath(index, x, z);
  } else {
    pathEditMode = PATHEDIT_DETOUR;
    spliceStart = index;
    spliceEnd = kSpliceUnknown;
  }
  EditedPath().SetStart(x, z);
}

void Human_Client::Net_TruncatePath(int32_t index, float x, float z) {
  // From the last point on there is nothing to cut, so neither the path nor the network is
  // touched.
  if (mainPath.Count() == 0 || index < 0 || index >= mainPath.Count() - 1) return;
  const Vector3 point(x, 0.0f, z);
  bool added = false;
  mainPath.AddPoint(index, &added, x, z);
  if (index == 0) {
    // Cut to nothing, the path still starts where it was cut.
    mainPath.SetPoints(0, 0, 1, &point);
    added = true;
  }
  BitPacker* out = Net_BeginReliableEvent(EVENT_PATH_EDIT, Entity_Common::kAllClients);
  // The receiver keeps the points before `index` and appends the added one: a cut at 6 leaves
  // points 0 to 5, plus one if the count says 1.
  PlanPath::WritePathEditHeader(out, PlanPath::sPathEdit::MODE_TRUNCATE, uint32_t(index), added ? 1u : 0u, 0);
  if (added) PlanPath::WritePathEditPoint(out, point);
}

void Human_Client::CommitPathEdit(float x, float z) {
  sActionWPData actions[kMaxCommitActions];
  PlannedPath& path = EditedPath();
  int32_t first = 0, count = 0, actionCount = 0;
  path.Rebuild(x, z, this, &first, &count, actions, &actionCount);
  // Net_SendPath loops up to this count, so it may not exceed the array.
  if (actionCount > kMaxCommitActions) actionCount = kMaxCommitActions;
  const bool insert = pathEditMode == PATHEDIT_DETOUR;
  if (insert) {
    Vector3 end, closest;
    int32_t index = 0;
    // The detour rejoins where its end comes within kSpliceReach of the main path. With a start of
    // 12, a meeting at 20 is taken and one at 8 ignored, since it lies behind the point of
    // leaving; spliceEnd then keeps its earlier value.
    if (insertPath.GetEndPoint(end) && mainPath.FindClosestPoint(kSpliceReach, end, &closest, &index) &&
        index >= spliceStart)
      spliceEnd = index;
  }
  if (count > 0) Net_SendPath(path, first, count, actionCount, actions, insert);
}

void Human_Client::Net_SendPath(const PlannedPath& path, int32_t first, int32_t count, int32_t actionCount,
                                const sActionWPData* actions, bool insert) {
  if (first < 0) first = 0;
  if (count > path.Count() - first) count = path.Count() - first;
  int32_t sent = 0;
  while (sent < count) {
    BitPacker* out = Net_BeginReliableEvent(EVENT_PATH_EDIT, Entity_Common::kAllClients);
    // Measured after the event is begun, so what it has already written counts. A partly filled
    // byte costs one byte and a detour three more; at 8 bytes a point, 100 bytes of room take 12
    // points.
    int32_t room = (out->bitPos != 0 ? kPathMessageBytes - 1 : kPathMessageBytes) - (insert ? 3 : 0) -
                   out->BytesUsed();
    int32_t n = room / 8;
    // Without this return `sent` would stand still and the loop would not end. It skips the
    // actions as well.
    if (n <= 0) return;  // no room at all: nothing can ever go
    if (n > count - sent) n = count - sent;
    // Each message names its own start: 30 points at 12 a message go out at first, first + 12 and
    // first + 24. ApplyPathEdit refuses a start beyond the points it has, so they have to be
    // applied in this order.
    PlanPath::WritePathEditHeader(out,
                                  insert ? PlanPath::sPathEdit::MODE_SET_PENDING : PlanPath::sPathEdit::MODE_SET,
                                  uint32_t(first + sent), uint32_t(n), uint32_t(spliceStart));
    for (int32_t i = 0; i < n; ++i) PlanPath::WritePathEditPoint(out, path.Point(first + sent + i));
    sent += n;
  }
  for (int32_t i = 0; i < actionCount && actions; ++i) {
    BitPacker* out = Net_BeginReliableEvent(EVENT_PLAN_ACTION, Entity_Common::kAllClients);
    out->WriteBit(false);
    actions[i].Write(out);
  }
}

Vector3 Human_Client::GetPlanEndPoint() const {
  const PlannedPath& path = EditedPath();
  Vector3 end;
  // The height is set to 0 in both results, so the point lies in the ground plane. Without a
  // planned path it is where the human stands.
  if (path.Count() > 0 && path.GetEndPoint(end)) return Vector3(end.x, 0.0f, end.z);
  return Vector3(position.x, 0.0f, position.z);
}

bool Human_Client::IsNearPathIndex(int32_t index) const {
  if (index < 0 || index >= mainPath.Count()) return false;
  // Having reached the index or the point just before it is enough, with no measuring.
  if (reachedIndex >= index - 1) return true;
  const Vector3 extent = (localBoundsMax - localBoundsMin) * scale;
  // The budget is 0.705 of the wider side on the ground: 0.8 by 0.6 at scale 1 gives 0.564. From
  // reachedIndex 4 to index 7 the segments 4-5 and 5-6 are taken off; at 0.3 each that leaves
  // -0.036, so the answer is no. The last segment, 6-7, is not counted.
  float budget = 0.705f * (extent.x > extent.z ? extent.x : extent.z);
  const int32_t from = reachedIndex < 0 ? 0 : reachedIndex;
  for (int32_t i = from; i + 1 < index && i + 1 < mainPath.Count(); ++i) {
    const float dx = mainPath.Point(i + 1).x - mainPath.Point(i).x;
    const float dz = mainPath.Point(i + 1).z - mainPath.Point(i).z;
    budget -= std::sqrt(dx * dx + dz * dz);
    if (budget < 0.0f) return false;
  }
  return true;
}

