// The server human: construction, initialisation, placement at points of
// interest, loadouts, the per-tick update, snapshots, voices and equipment.
#include "server/human_server/human_server.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/animationlibrary/animationlibrary.h"
#include "common/collisionworld/collisionworld.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/templatexml.h"
#include "common/entitytype/entitytype.h"
#include "common/gameplay/equipment_common.h"
#include "common/gameplay/gameplay.h"
#include "common/gameplay/loadout.h"
#include "common/human_snapshot/human_snapshot.h"
#include "core/log.h"
#include "core/utils.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/ranksandxp.h"
#include "server/ai/ai_brain.h"
#include "server/ai/behaviormanager.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server_internal.h"
#include "server/actionwp_server/actionwp_server.h"

// Simulates one person on the server, from template to network snapshot. Registration ties the
// type name to Create, which links each human into a class list that the destructor leaves again.
// Init chooses the brain and fills the inventory, and OnMapLoaded then settles the human at a
// point of interest and readies an item; ApplyLoadout can later replace position, abilities and
// equipment. Each Update moves and turns the body first, then runs the held item, the brain, the
// plan and finally the command queue. Item changes go through SetCurrentItem, so the animation set
// follows what is in hand, and GetSnapshotState gathers the resulting state for the clients.
EntityType* Human_Server::s_EntityType = EntityType::Register("Human", nullptr, &Human_Server::Create, nullptr);

namespace {
// Gap added to the point of interest's own extent, so that the human stands beside it and not in
// it.
constexpr float kPOIMargin = 0.4f;
constexpr int32_t kPathPointsReserved = 32;
constexpr int32_t kSeenReserved = 30;

// Reads every third element starting at 2, as PlaceAtPOI does from 0 for its own axis, so both
// depend on the same matrix storage order.
Vector3 ForwardOf(const Matrix3& r) { return Vector3(r[2], r[5], r[8]); }
}  // namespace

// The list is built on the first call and shared by all callers. It is returned by reference, so
// additions and removals act on the one list.
Array<uint32_t>& Human_GetPOIsInUse() {
  static Array<uint32_t> list;
  return list;
}

// ---------------------------------------------------------------------------
// Helpers shared by the human's files

namespace HumanInternal {

int32_t Now() { return Server_GameTime(); }

// Like the two lookups below, this falls back to zero while its global object does not exist, so
// callers need no check of their own.
uint32_t ServerTime() { return g_GameServer ? g_GameServer->serverTime : 0; }

float HumanParam(const char* name) { return g_ObjectLibrary ? g_ObjectLibrary->GetHumanParam(name) : 0.0f; }

float SoundRange(const char* name) { return g_ObjectLibrary ? g_ObjectLibrary->soundsRangeMeters.Get(name) : 0.0f; }

bool IsOfTypeName(const Entity_Common* e, const char* typeName) {
  const EntityType* type = EntityType::Find(typeName);
  return e && type && e->GetEntityType() == type;
}

// Id 0 means no entity. The type must match exactly, which is what lets GoWithReachingTrooper use
// a static_cast on the result.
Entity_Common* EntityOfType(uint32_t id, const EntityType* type) {
  Entity_Common* e = g_CurrentGame && id != 0 ? g_CurrentGame->GetEntity(id) : nullptr;
  return e && type && e->GetEntityType() == type ? e : nullptr;
}

// Sends ready-made bytes as a reliable entity event, choosing the route by size. The event header
// takes 12 + 5 = 17 bits, which round up to 3 bytes, so a payload may use the pooled buffer only
// up to kMessageInlineSize - 3. A null entity or a negative size sends nothing, and so does a
// failed allocation.
void SendEntityEventBytes(Entity_Common* entity, int32_t event, uint32_t clientMask, const uint8_t* bytes,
                          int32_t size) {
  if (!entity || size < 0) return;
  constexpr int32_t kHeaderBytes = 3;  // 12-bit id, 5-bit event, pad
  if (size + kHeaderBytes <= kMessageInlineSize) {
    BitPacker* out = entity->Net_BeginReliableEvent(event, clientMask);
    out->WriteBytes(bytes, size);
    return;
  }
  // Too big for a pooled message's own buffer: a heap block it adopts.
  GameCommon* game = g_CurrentGame;
  if (!game) return;
  const int32_t capacity = size + kHeaderBytes;
  void* block = std::malloc(size_t(capacity));
  if (!block) return;
  // The message owns the block from here on, so it must not be freed in this function. This route
  // does not go through Net_BeginReliableEvent, so the id and event number have to be written by
  // hand before the payload.
  BitPacker* out = game->Net_QueueMessage(true, GameServer::SMSG_ENTITY_EVENT, clientMask, block, capacity);
  out->WriteBits(int32_t(entity->id), Entity_Common::kEventIdBits);
  out->WriteBits(event, Entity_Common::kEventNumberBits);
  out->WriteBytes(bytes, size);
}

}  // namespace HumanInternal

using namespace HumanInternal;

// ---------------------------------------------------------------------------
// Lifecycle

Entity_Server* Human_Server::Create(Entity_Template* tmpl) {
  auto* t = dynamic_cast<Human_Template*>(tmpl);
  // A template of another kind yields no entity, so callers must expect null.
  if (!t) return nullptr;
  auto* human = new Human_Server(t);
  human->humanNode.LinkAtEnd(&LinkedList<Human_Server>::ClassList());
  return human;
}

Human_Server::Human_Server(Human_Template* tmpl) : Entity_Server(tmpl), humanNode(this) {
  path.points.Reserve(kPathPointsReserved);
  path.waits.Reserve(kPathPointsReserved);
  seenEntities.Reserve(kSeenReserved);
}

Human_Server::~Human_Server() {
  // The trooper's statistics entry goes with it (the last entry takes its place).
  if (g_CurrentGame && id != 0) {
    Array<sMissionStats::sTrooperEntry>& troopers = g_CurrentGame->missionStats.troopers;
    for (int32_t i = 0; i < troopers.Count(); ++i) {
      if (troopers[i].humanId != int32_t(id)) continue;
      // The order of the entries is not kept. With four entries and a match at index 1, entry 3 is
      // copied to index 1 and index 3 is then removed. Leaving the loop at once means the moved
      // entry need not be looked at.
      if (i != troopers.Count() - 1) troopers[i] = troopers[troopers.Count() - 1];
      troopers.RemoveAt(troopers.Count() - 1);
      break;
    }
  }
  delete brain;
  brain = nullptr;
  inventory.Clear();
  humanNode.Unlink();
}

EntityType* Human_Server::GetEntityType() const { return s_EntityType; }

void Human_Server::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Server::SerializeXMLRead(element);
  // These three values belong to the placed human, not to the template. OnMapLoaded relies on them
  // later for the secured flag and the execution cooldown.
  Human_Template::ReadPlacementXML(element, GetHumanTemplate(), roamRange, needsRescue, traits);
}

void Human_Server::SetAllFacings(const Vector3& direction) {
  Vector3 d;
  // If the direction cannot be flattened, all three facings keep their former values, so they
  // never end up disagreeing because of this call.
  if (!HumanMove::FlattenDirection(direction, d)) return;
  bodyFacing.SetAll(d);
  aimFacing.SetAll(d);
  headFacing.SetAll(d);
}

void Human_Server::Init() {
  Entity_Server::Init();
  const Human_Template* t = GetHumanTemplate();
  humanType = t ? t->type : HUMAN_GOODGUY;
  if (humanType == HUMAN_GOODGUY && g_CurrentGame) g_CurrentGame->missionStats.AddTrooper(int32_t(id));
  if (humanType == HUMAN_BADGUY) controllerMask = 0;

  // Humans move only by their own transform; the simulation leaves them alone.
  if (collisionWorld && collisionSlot >= 0) collisionWorld->SetSimulationEnabled(collisionSlot, false);

  // Init may meet a brain from an earlier call, so that one is freed before a new one is chosen.
  delete brain;
  brain = nullptr;
  // A starting behaviour makes this an NPC. A template without one, or no template at all, gives
  // the player brain instead.
  if (t && t->startingBehavior.hash != 0) {
    // A behaviour that is not loaded leaves the human without a brain; every
    // caller skips a null brain.
    if (const AI::sBehavior* start = BehaviorManager::Find(t->startingBehavior.hash)) {
      auto* npc = new AI::BrainNPC(this, (t->isVIP || humanType != HUMAN_BADGUY) ? 3 : 0);
      npc->Init(start, BehaviorManager::Find(t->defaultBehavior.hash), BehaviorManager::Find(t->combatBehavior.hash));
      brain = npc;
    } else {
      g_Logger.Printf("[Warning] Human_Server::Init() behaviour %s of %s is not loaded, no brain\n",
                      NameText(t->startingBehavior), templateName ? templateName : "");
    }
  } else {
    brain = new AI::BrainPlayer(this);
  }

  Matrix3 r;
  GetRotation(r);
  SetAllFacings(ForwardOf(r));

  // The current item is dropped before the slots are emptied, so that inventory.current does not
  // name an item which is no longer held.
  SetCurrentItem(nullptr);
  inventory.Clear();
  if (t) {
    int32_t slots[Inventory_Server::kSlots] = {};
    // The two lists run in parallel: slots[i] is the slot for equipment[i]. An entry left at 0 has
    // no slot and is skipped, as are entries beyond kSlots.
    GetLoadoutSlotIndices(t->equipment, slots);
    for (int32_t i = 0; i < t->equipment.Count() && i < Inventory_Server::kSlots; ++i)
      if (slots[i] > 0) inventory.Equip(t->equipment[i].name, slots[i], this);
  }
  animationSet = t ? AnimationLibrary::FindAnimationSet(t->animationSet) : nullptr;
}

void Human_Server::OnMapLoaded() {
  bool noWeapon = false;
  const EntityType* poiType = EntityType::Find("POIObject");
  Entity_Common* poi = nullptr;
  int32_t found = 0;
  // Only one point of interest is asked for. Placement comes before the choice of weapon because
  // its result can forbid having one in hand.
  if (poiType && GetTargetsOfType(poiType, &poi, 1, found) && poi) noWeapon = PlaceAtPOI(poi);

  if (humanType == HUMAN_HOSTAGE) {
    flags |= HUMANFLAG_CROUCHED;
    // Overrides the point of interest, so a hostage still reaches the slot choice below even where
    // others would stay unequipped.
    noWeapon = false;
  } else if (humanType == HUMAN_GOODGUY) {
    secured = !needsRescue;
  }
  const Human_Template* t = GetHumanTemplate();
  const bool concealed = t && t->isConcealed;
  revealed = !concealed;
  if (concealed || noWeapon) return;
  // Slot 1 is preferred and slot 4 is the fallback. If slot 4 is empty too, ReadySlotNow does
  // nothing and the hands stay empty.
  if (inventory.Get(1))
    ReadySlotNow(1);
  else
    ReadySlotNow(4);
  if (t && t->combatBehavior.hash == Utils::HashName("Executioner") && traits.executionCooldownMs > 0)
    fogOfWarVisibility = FOW_FULL;
}

// Claims the point of interest, locks the human's facing and stands it beside the object in the
// pose of its animation. The result tells OnMapLoaded whether the weapon must stay away. The claim
// and the locks are made before the animation is looked up, so a human whose set has no usable
// animation keeps them but stays where it was.
bool Human_Server::PlaceAtPOI(Entity_Common* poi) {
  const auto* poiTemplate = poi ? dynamic_cast<const POIObject_Template*>(poi->entityTemplate) : nullptr;
  if (!poiTemplate || !IsOfTypeName(poi, "POIObject")) return false;
  const bool result = poiTemplate->needsUnequip;

  Array<uint32_t>& inUse = Human_GetPOIsInUse();
  // A fixed list that is already full does not take the id; a growable one does in every case.
  if (!inUse.IsFixed() || inUse.Count() < inUse.Capacity()) inUse.Add(poi->id);
  flags |= HUMANFLAG_HALTED | HUMANFLAG_BODY_LOCKED | HUMANFLAG_AIM_LOCKED;
  facingHolder = 0;
  currentPOI = poi->id;

  const char* handle = Gameplay_GetPOIAnimation(int32_t(poi->id), 1);
  const sAnimation* anim = (animationSet && handle) ? animationSet->GetAnimation(handle) : nullptr;
  const CModel* model = anim ? anim->LoadKeys("Human_Server::PlaceAtPOI()") : nullptr;
  if (!model || !model->animation || !model->animation->HasKeys()) return false;

  Matrix3x4 root;
  CAnimation::SampleNode(model->animation, anim, 0.0f, 0.0f, root);
  Matrix3 poiRotation;
  poi->GetRotation(poiRotation);
  const Vector3 column(poiRotation[0], poiRotation[3], poiRotation[6]);
  // The offset runs along the object's first axis, in the ground plane only. With localBoundsMax.x
  // = 0.6 the distance is 1.0, so an object at x 10, z 5 whose axis is (1, 0, 0) puts the human at
  // x 11, z 5. The height stays the human's own.
  const float distance = poi->localBoundsMax.x + kPOIMargin;
  Vector3 at = poi->position;
  at.x += column.x * distance;
  at.z += column.z * distance;
  at.y = position.y;
  const Matrix3 base = Matrix3::FromForwardUp(column, Vector3(0.0f, 1.0f, 0.0f));
  // The base rotation looks along the axis away from the object. The animation's sampled root
  // rotation is applied on top, so the body already stands as the animation has it.
  const Matrix3 rotation = base * root.GetRotation();
  SetTransform(scale, at, rotation);
  SetAllFacings(ForwardOf(rotation));
  return result;
}

// Works in three steps: parse a copy of the reader, forward the unread bits, then apply the parsed
// values. The caller's reader is moved past the loadout only after forwarding, because the copy
// loop must still start at the loadout's first bit. It is moved on failure as well, carrying the
// read error with it.
void Human_Server::ApplyLoadout(BitPacker* in) {
  if (!in) return;
  // Read a copy first: a broken loadout changes nothing and is not echoed.
  BitPacker probe = *in;
  probe.quiet = true;
  sTrooperLoadout loadout;
  if (!Gameplay_ReadLoadout(&probe, loadout) || probe.readError) {
    g_Logger.Printf("[Warning] Human_Server::ApplyLoadout() truncated loadout for human %u\n", id);
    *in = probe;
    return;
  }

  // The loadout goes on to every client unchanged, as ENTITYEVENT_LOADOUT.
  const int64_t bits = in->BitsLeft();
  if (bits > 0) {
    // Rounds up to whole bytes. For 13 bits this gives 2 bytes, and the loop below copies 8 bits
    // and then the remaining 5.
    const int32_t size = int32_t((bits + 7) / 8);
    uint8_t stackBuffer[1024];
    // Large loadouts go to the heap. If that allocation fails, the clients get no event but the
    // loadout is still applied here.
    uint8_t* buffer = size <= int32_t(sizeof(stackBuffer)) ? stackBuffer : static_cast<uint8_t*>(std::malloc(size));
    if (buffer) {
      BitPacker copy;
      copy.Init(buffer, size);
      BitPacker from = *in;
      for (int64_t left = bits; left > 0; left -= 8) {
        const int32_t n = left >= 8 ? 8 : int32_t(left);
        copy.WriteBits(int32_t(from.ReadBits(n)), n);
      }
      SendEntityEventBytes(this, ENTITYEVENT_LOADOUT, kAllClients, buffer, copy.BytesUsed());
      if (buffer != stackBuffer) std::free(buffer);
    }
  }
  *in = probe;

  // The abilities are replaced, not merged, so applying a second loadout does not pile them up.
  innateAbilities.Clear();
  for (const sTrooperAbility& a : loadout.abilities) {
    sAbility ability;
    ability.hash = a.name.hash;
    ability.percent = int32_t(a.percent);
    innateAbilities.Add(ability);
  }
  trooperXP = loadout.xp;

  Matrix3x4 m;
  Quaternion q = loadout.deployRotation;
  // The rotation comes from the message and need not have unit length, which the matrix conversion
  // expects of a rotation.
  q.Normalize();
  Quaternion::ToMatrix(q, m);
  const Matrix3 rotation = m.GetRotation();
  SetTransform(scale, loadout.deployPosition, rotation);
  SetAllFacings(ForwardOf(rotation));

  SetCurrentItem(nullptr);
  inventory.Clear();
  // Slot 0 is never filled, since the slot searches return 0 for "not found". A zero hash marks an
  // empty slot.
  for (int32_t slot = 1; slot < Inventory_Server::kSlots; ++slot)
    if (loadout.equipment[slot].hash != 0) inventory.Equip(loadout.equipment[slot].name, slot, this, true);
}

// ---------------------------------------------------------------------------
// Update

void Human_Server::PrunePlan() {
  // The index advances only when nothing was removed, because a removal moves the next waypoint
  // into the current place. A waypoint leaves the list before Retire is called, so it is no longer
  // part of the plan while it retires. Target id 0 means the waypoint has no target and is not
  // tested for a missing one.
  for (int32_t i = 0; i < planWaypoints.Count();) {
    ActionWP_Server* wp = planWaypoints[i];
    const uint32_t target = wp ? wp->data.targetId : 0;
    const bool targetGone = target != 0 && !(g_CurrentGame && g_CurrentGame->GetEntity(target));
    if (!wp || targetGone || wp->data.type == ACTIONWP_IGNORE || wp->IsDone()) {
      planWaypoints.RemoveAt(i);
      if (wp) wp->Retire();
    } else
      ++i;
  }
}

void Human_Server::RunCommands() {
  // Every finished command lets the next one start in the same tick. The cap
  // only guards against handlers that keep queueing finished work.
  for (int32_t guard = 0; guard < 64 && !commands.IsEmpty(); ++guard) {
    sCommand* head = commands.Head();
    // The type is copied before the handler runs, because the handler may change the queue.
    // Pointer and type together then tell whether a record is still the one that finished.
    const int32_t type = head->type;
    // A command without a handler counts as finished, so it cannot block the queue.
    const bool finished = head->handler ? head->handler(this, head) : true;
    if (!finished) return;
    // Reached only when a command ends. While one is unfinished its vector stays set, and
    // snapshots send it as the presentation.
    commandVector = Vector3();
    // A handler may have queued at the front or removed records: pop the
    // record that finished, wherever it stands now.
    if (commands.Head() == head && head->type == type) {
      commands.Pop();
      continue;
    }
    // The finished record is no longer at the front, so it is searched for. If it is not found,
    // the handler has removed it already and nothing else may be popped.
    for (uint32_t i = 0; i < commands.Count(); ++i) {
      if (&commands.At(i) == head && head->type == type) {
        commands.RemoveAt(i);
        break;
      }
    }
  }
}

void Human_Server::GoWithReachingTrooper() {
  auto* trooper = static_cast<Human_Server*>(HumanInternal::EntityOfType(reachedById, s_EntityType));
  // Cleared before the attempt, so a failure is not repeated on every tick. A trooper who has died
  // or vanished since still leaves this human under control, only with no one to follow.
  reachedById = 0;
  if (!PutUnderControl()) return;
  if (trooper && trooper->IsAlive()) OrderFollow(trooper, false);
}

void Human_Server::Update(int32_t dt) {
  // Health is cut to a whole number first, so 0.6 already counts as dead. Dead and rescued humans
  // stop here and run neither brain nor commands.
  if (int32_t(health) < 1 || humanType == HUMAN_RESCUED) return;
  Move(dt);
  UpdateLookAhead();
  Turn(dt);
  if (inventory.current) inventory.current->Update(dt);
  if (brain) brain->Update();
  // Must come after the brain's update has returned, because PutUnderControl may replace the
  // brain.
  if (reachedById != 0) GoWithReachingTrooper();
  PrunePlan();
  if (planWaypoints.Count() > 0) {
    // PrunePlan has just dropped null entries, so the first one can be used directly. Only this
    // waypoint runs; later ones wait until it leaves the list.
    ActionWP_Server* first = planWaypoints[0];
    if (first->IsStarted() && !first->IsDone()) first->Run();
  }
  RunCommands();
}

// ---------------------------------------------------------------------------
// Snapshot and voice

void Human_Server::GetSnapshotState(sHumanSnapshotState& s) const {
  s = sHumanSnapshotState();
  // Angles are measured from the x axis toward z: facing (1, 0, 0) gives 0 and facing (0, 0, 1)
  // gives about 1.571.
  s.aimAngle = std::atan2(aimFacing.current.z, aimFacing.current.x);
  s.headAngle = std::atan2(headFacing.current.z, headFacing.current.x);
  s.controllerMask = controllerMask & kAllClients;
  // currentSpeed may still hold a value while the human is halted or out of path, so clients are
  // told 0 in those cases.
  s.speed = (HasPathPointsLeft() && !IsHalted()) ? currentSpeed : 0.0f;
  s.turnSpeed = GetTurnSpeed();
  const Human_Template* t = GetHumanTemplate();
  // Sent as the loss against the template's health. With 100 in the template and 62.5 left, the
  // cut to 62 gives 38.
  s.missingHealth = (t ? t->health : 0) - int32_t(health);
  s.crouched = (flags & HUMANFLAG_CROUCHED) != 0;
  s.revealed = revealed;
  s.secured = secured;
  s.arrested = arrested;
  s.surrendered = surrendered;
  s.engaging = engaging;
  s.headCommand = GetHeadCommandType();
  s.presentation = commandVector;
  s.pathIndex = path.currentIndex;
  s.poiId = currentPOI;
  if (const Equipment* item = inventory.current) {
    s.hasItem = true;
    s.itemHash = item->GetTemplate() ? item->GetTemplate()->name.hash : 0;
    s.itemSlot = FindSlotOfItem(item);
    // Only the low four bits are kept, so states above 15 would not survive.
    s.itemState = item->state & 0xF;
    s.itemDuration = item->duration;
    s.itemElapsed = item->elapsed;
    s.itemCount = int32_t(item->count);
  }
  uint32_t target = 0;
  if (AI_GetPlayerBrainTarget(brain, &target)) {
    s.hasBrainTarget = true;
    s.brainTargetId = target;
  }
}

void Human_Server::WriteSnapshot(BitPacker* out) const {
  // The entity's own bits must come first, since the reader takes the fields in the order they
  // were written.
  Entity_Server::WriteSnapshot(out);
  sHumanSnapshotState s;
  GetSnapshotState(s);
  HumanSnapshot::Write(out, s);
}

void Human_Server::PlayVox(const char* line, bool flag) {
  const Human_Template* t = GetHumanTemplate();
  // The line and the human's voice name are hashed together, so one line gives a different sound
  // per voice. Only the hash and the flag are sent, and unreliably, so a lost message means the
  // line is not heard.
  const uint32_t hash = Utils::HashConcat(line ? line : "", t ? NameText(t->voice) : "");
  BitPacker* out = Net_BeginUnreliableEvent(ENTITYEVENT_VOICE);
  out->WriteBits(int32_t(hash), 32);
  out->WriteBit(flag);
}

// ---------------------------------------------------------------------------
// Equipment

Firearm* Human_Server::GetReadyFirearm() const {
  Equipment* item = inventory.current;
  // Relies on the numeric order of the states: everything above STATE_CHANGING_OUT counts as
  // ready.
  if (!item || item->state <= Equipment::STATE_CHANGING_OUT || item->GetEquipmentType() != EQUIPMENT_FIREARM)
    return nullptr;
  return dynamic_cast<Firearm*>(item);
}

int32_t Human_Server::FindSlotByEquipmentType(int32_t type) const {
  for (int32_t slot = 1; slot < Inventory_Server::kSlots; ++slot)
    if (inventory.slots[slot] && inventory.slots[slot]->GetEquipmentType() == type) return slot;
  return 0;
}

int32_t Human_Server::FindSlotOfItem(const Equipment* item) const {
  if (!item) return 0;
  for (int32_t slot = 1; slot < Inventory_Server::kSlots; ++slot)
    if (inventory.slots[slot] == item) return slot;
  return 0;
}

// Prefers the item in hand, even when it is used up. Otherwise grenades and charges return the
// first one with count left that is not away, and failing that the best remembered match is used.
// If slot 2 is used up and slots 3 and 5 have count left but are away, slot 2 is remembered first,
// slot 3 replaces it, and slot 5 changes nothing.
Equipment* Human_Server::FindEquipmentOfType(int32_t type) const {
  if (inventory.current && inventory.current->GetEquipmentType() == type) return inventory.current;
  Equipment* remembered = nullptr;
  for (int32_t slot = 1; slot < Inventory_Server::kSlots; ++slot) {
    Equipment* item = inventory.slots[slot];
    if (!item || item->GetEquipmentType() != type) continue;
    if ((type == EQUIPMENT_GRENADE || type == EQUIPMENT_EXPLOSIVE_CHARGE) && item->HasCountLeft() &&
        item->state != Equipment::STATE_AWAY)
      return item;
    if (!remembered || (!remembered->HasCountLeft() && item->HasCountLeft())) remembered = item;
  }
  return remembered;
}

void Human_Server::SetCurrentItem(Equipment* item) {
  inventory.current = item;
  const Equipment_Template* itemTemplate = item ? item->GetTemplate() : nullptr;
  const Human_Template* t = GetHumanTemplate();
  // An item brings its own animation set and empty hands use the human's. An item without a
  // template leaves the set null, which users such as PlaceAtPOI have to check.
  if (item)
    animationSet = itemTemplate ? AnimationLibrary::FindAnimationSet(itemTemplate->animationSet) : nullptr;
  else
    animationSet = t ? AnimationLibrary::FindAnimationSet(t->animationSet) : nullptr;
}

void Human_Server::ReadySlotNow(int32_t slot) {
  Equipment* item = inventory.Get(slot);
  if (!item) return;
  SetCurrentItem(item);
  // Goes straight to ready with no time to wait, skipping the usual change of items.
  item->SetState(Equipment::STATE_READY, 0);
}

void Human_Server::LowerWeaponNow() {
  Equipment* item = inventory.current;
  if (!item || item->GetEquipmentType() != EQUIPMENT_FIREARM || item->state <= Equipment::STATE_READY) return;
  auto* firearm = dynamic_cast<Firearm*>(item);
  if (!firearm) return;
  firearm->SetState(Equipment::STATE_LOWERING, firearm->WaitMs("guardTime"));
  firearm->nextState = Equipment::STATE_READY;
  // Runs the firearm 3000 ms ahead in one call, so lowering can finish now instead of over the
  // coming ticks. The next state has to be set before this, because it is what the firearm enters
  // when lowering ends.
  firearm->Update(3000);
}

// Returns 0 when nothing usable is in hand and 1 when a firearm has begun to aim. For other
// equipment it raises nothing and returns the type, leaving the action to the caller.
int32_t Human_Server::RaiseReadyFirearm() {
  Equipment* item = inventory.current;
  if (!item || item->state < Equipment::STATE_READY) return 0;
  if (item->GetEquipmentType() == EQUIPMENT_FIREARM) {
    auto* firearm = dynamic_cast<Firearm*>(item);
    if (!firearm) return 0;
    firearm->BeginAim();
    return 1;
  }
  return item->GetEquipmentType();
}

// Adds the trooper's abilities to the given parameters in place, so a second call on the same list
// adds them again. Abilities without a definition and modifiers without a matching parameter are
// passed over.
void Human_Server::ApplyInnateAbilities(ModifiableParamsList* params) const {
  if (!params || !g_ObjectLibrary || innateAbilities.Count() == 0) return;
  const int32_t rankCount = RanksAndXP::trooperRanks.Count();
  const RanksAndXP::sTrooperRank* rank = RanksAndXP::GetRankForXP(trooperXP);
  // Runs from 0 at the lowest rank to 1 at the highest. An unknown rank counts as 1, and so does a
  // single-rank table, which would otherwise divide by zero.
  const float rankPart = (rank && rankCount > 1) ? float(rank->index) / float(rankCount - 1) : 1.0f;
  for (const sAbility& ability : innateAbilities) {
    const sInnateAbility* definition = nullptr;
    for (const sInnateAbility* a : g_ObjectLibrary->innateAbilities)
      if (a && a->name.hash == ability.hash && ability.hash != 0) {
        definition = a;
        break;
      }
    if (!definition) continue;
    // With rank index 2 of 5 ranks, rankPart is 0.5; an ability at 30 percent then gives 0.8, and
    // a modifier range of 10 to 20 adds 18. At 60 percent the sum of 1.1 is capped to 1, so the
    // range's end is not passed.
    float factor = float(ability.percent) * 0.01f + rankPart;
    if (factor > 1.0f) factor = 1.0f;
    for (const sInnateAbility::sModifier& m : definition->modifiers) {
      const float add = m.rangeStart + factor * (m.rangeEnd - m.rangeStart);
      for (ModifiableParamsList::sEntry& e : params->params)
        if (e.hash == m.target.hash) {
          e.value += add;
          break;
        }
    }
  }
}
