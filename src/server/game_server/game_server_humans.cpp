// Client commands that act on humans and plans: loading a plan, go-codes,
// spawning troopers from loadouts and the developer attack.
#include <cmath>

#include "common/actionwp/actionwp.h"
#include "common/entitytype/entitytype.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"
#include "server/actionwp_server/actionwp_server.h"

namespace {
constexpr int32_t kMaxGoCodeWaypoints = 128;
constexpr int32_t kActionWireBits = sActionWPData::kWireBits;
// Matches the 12-bit entity ids used on the wire, 0..4095.
constexpr int32_t kAttachedIdBits = 12;

// Null-safe, and compares the exact entity type before the static cast, so any other kind of
// entity comes back as null.
Human_Server* AsHuman(Entity_Common* e) {
  return e && e->GetEntityType() == Human_Server::s_EntityType ? static_cast<Human_Server*>(e) : nullptr;
}

// A remote sender's faults are logged at most once a second; ours always.
bool ShouldLogSender(GameServer* server, uint32_t senderBit) {
  // Turns the one-bit mask back into a client index. A mask that matches no client, or a client
  // that can't be found, is logged without a limit.
  for (int32_t i = 0; i < kMaxClients; ++i) {
    if (senderBit != (1u << i)) continue;
    const GameServer::sClient* c = server->GetClient(i);
    return !c || c->peerId == 0 || Net_ShouldLogPeerFault(c->peerId, NETFAULT_MESSAGE);
  }
  return true;
}
}  // namespace

// Reads one of two plan forms, chosen by a flag bit: a path, which replaces the human's action
// waypoints, or a list of actions followed by the ids of entities to reserve for the human. Each
// length is checked against the bits left before its loop runs.
void GameServer::LoadPlan(BitPacker* in, uint32_t senderBit) {
  in->ReadBytes(nullptr, 0);
  const uint32_t humanId = in->ReadBits(32);
  // The id comes off the wire, so it may name nothing or an entity that isn't human; both end up
  // as null here.
  Human_Server* human = in->readError ? nullptr : AsHuman(GetEntity(humanId));
  if (!human) {
    if (ShouldLogSender(this, senderBit))
      g_Logger.Printf("[Error] %s() cannot load plan for human %u\n", "GameServer::LoadPlan", humanId);
    return;
  }
  // Clients plan only for the humans they control.
  if (!(human->controllerMask & senderBit)) {
    if (ShouldLogSender(this, senderBit))
      g_Logger.Printf("[Warning] %s() plan for human %u from a client that does not control it\n",
                      "GameServer::LoadPlan", humanId);
    return;
  }
  const bool actions = in->ReadBit();
  in->ReadBytes(nullptr, 0);
  if (in->readError) {
    if (ShouldLogSender(this, senderBit))
      g_Logger.Printf("[Warning] %s() plan for human %u ends early\n", "GameServer::LoadPlan", humanId);
    return;
  }
  if (!actions) {
    const int32_t start = in->bytePos;
    // The map size is passed along as the bounds for the path. Action waypoints are cleared only
    // after this succeeds, so a malformed path doesn't remove them.
    if (!human->path.Read(in, float(mapWidth), float(mapHeight)) || in->readError) {
      if (ShouldLogSender(this, senderBit))
        g_Logger.Printf("[Warning] %s() malformed path for human %u\n", "GameServer::LoadPlan", humanId);
      return;
    }
    in->ReadBytes(nullptr, 0);
    human->ClearActionWaypoints();
    // Measured after the zero-length read, so the size covers whole bytes. The path is passed on
    // exactly as received: from byte 5 to byte 45, 40 bytes are sent without encoding it again.
    const int32_t size = in->bytePos - start;
    // An empty path still clears the waypoints above but sends no path event.
    if (human->path.Count() > 0 && size > 0)
      HumanInternal::SendEntityEventBytes(human, ENTITYEVENT_PATH, kAllClients, in->data + start, size);
    return;
  }

  const uint32_t count = in->ReadBits(32);
  // The product is taken in 64 bits because a count near 4294967295 would overflow 32 bits and
  // could slip past the check. Without the check, a short message could drive the loop billions of
  // times.
  if (in->readError || int64_t(count) * kActionWireBits > in->BitsLeft()) {
    if (ShouldLogSender(this, senderBit))
      g_Logger.Printf("[Warning] %s() action count %u of human %u runs past the plan\n",
                      "GameServer::LoadPlan", count, humanId);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    sActionWPData data;
    if (!data.Read(in)) {
      if (ShouldLogSender(this, senderBit))
        g_Logger.Printf("[Warning] %s() action %u of human %u is malformed\n", "GameServer::LoadPlan", i,
                        humanId);
      continue;  // the record's bits are consumed either way
    }
    // The owner is set from the human checked above, so whatever owner the record carried can't
    // attach the action to someone else.
    data.ownerId = human->id;
    human->AddPlanAction(senderBit, false, false, data);
  }
  in->ReadBytes(nullptr, 0);
  const uint32_t attached = in->ReadBits(8);
  // At most 255 ids of 12 bits, or 3060 bits, can follow.
  if (in->readError || int64_t(attached) * kAttachedIdBits > in->BitsLeft()) {
    if (ShouldLogSender(this, senderBit))
      g_Logger.Printf("[Warning] %s() attached list of human %u runs past the plan\n", "GameServer::LoadPlan",
                      humanId);
    return;
  }
  for (uint32_t i = 0; i < attached; ++i) {
    const uint32_t entityId = in->ReadBits(kAttachedIdBits);
    // Id 0 and ids of entities that no longer exist are skipped; the rest of the list still
    // applies.
    if (Entity_Common* e = entityId != 0 ? GetEntity(entityId) : nullptr) e->SetReservedBy(human->id);
  }
}

// Works in two passes: it first collects the waypoints that answer to the code, then acts on them.
// Finishing or releasing a waypoint can thus change waypoint lists and codes without disturbing
// the walk or the choice of the others.
void GameServer::OnGoCode(sClient* client, int32_t code) {
  const uint32_t bit = 1u << client->index;
  // Bounds one command: the walk stops once 128 waypoints are collected.
  ActionWP_Server* taken[kMaxGoCodeWaypoints];
  int32_t count = 0;
  for (LinkedList<ActionWP_Server>* n = LinkedList<ActionWP_Server>::ClassList().first;
       n && count < kMaxGoCodeWaypoints; n = n->next) {
    ActionWP_Server* wp = n->owner;
    Human_Server* owner = wp->GetOwner();
    if (!owner || !(owner->controllerMask & bit) || wp->data.goCode != code) continue;
    // In a human's plan only the first waypoint with a code may react, whatever its code is. With
    // codes 0, 2, 1 in the plan, go-code 1 does nothing until the waypoint with 2 has been
    // released. Detached waypoints are exempt from this order.
    const ActionWP_Server* firstCoded = nullptr;
    for (ActionWP_Server* p : owner->planWaypoints)
      if (p && p->data.goCode != 0) {
        firstCoded = p;
        break;
      }
    if (firstCoded != wp && !wp->IsDetached()) continue;
    taken[count++] = wp;
  }
  for (int32_t i = 0; i < count; ++i) {
    ActionWP_Server* wp = taken[i];
    switch (wp->data.type) {
      case ACTIONWP_WAIT_FOR_GOCODE:
        wp->Finish();
        break;
      // Detonates first and gives up the code afterwards, while a plain wait is finished outright.
      case ACTIONWP_WAITING_FOR_DETONATION:
        wp->Detonate();
        wp->ReleaseGoCode();
        break;
      default:
        wp->ReleaseGoCode();
        break;
    }
  }
  // The sender is left out of the mask. Eight bits match the signed byte the command was read
  // from.
  Net_QueueMessage(false, SMSG_GOCODE, kAllClients & ~bit, nullptr, 0)->WriteBits(code, 8);
}

// Builds a trooper from a loadout: two 32-bit hashes select the template, and ApplyLoadout reads
// what follows from the same reader, so the read order matters. OnClientDeployed calls this once
// per filled slot.
void GameServer::SpawnTrooper(sClient* client, BitPacker* in) {
  sFixedHashedString<32> unit, className;
  unit.hash = in->ReadBits(32);
  className.hash = in->ReadBits(32);
  if (in->readError || !g_ObjectLibrary) return;
  Human_Template* t = g_ObjectLibrary->FindHumanTemplate(unit, className);
  if (!t) {
    g_Logger.Printf("[Warning] %s() no human template for unit %08x and class %08x\n",
                    "GameServer::SpawnTrooper", unit.hash, className.hash);
    return;
  }
  Human_Server* human = AsHuman(CreateEntity(NameText(t->name), nullptr));
  if (!human) return;
  // The trooper arrives after the map's own entities went through these steps, so it has to be
  // taken through Init and OnMapLoaded here. The loadout goes in between.
  human->Init();
  human->ApplyLoadout(in);
  human->OnMapLoaded();
  // Control by a single client is what later keeps OnClientDeployed from removing this trooper as
  // unclaimed.
  human->controllerMask = 1u << client->index;
}

void GameServer::DebugAttack(BitPacker* in) {
  const int32_t kind = int32_t(in->ReadBits(32));
  const Vector3 a = in->ReadVector3Raw();
  const Vector3 b = in->ReadVector3Raw();
  // Both points come from the client, so they are checked before anything is fired or thrown at
  // them.
  if (in->readError || !Net_InMap(a) || !Net_InMap(b)) return;
  if (!g_DevMode) return;
  // The attack needs an owner; the first human linked into this server's entity list serves,
  // whoever controls it.
  LinkedList<Human_Server>* first = LinkedList<Human_Server>::ClassList().first;
  while (first && first->owner->gameNode.head != &entityList) first = first->next;
  if (!first) return;
  Human_Server* owner = first->owner;
  // A peer asks for this, so a missing template is a log line, never the error box.
  const char* name = kind == 1 ? "M4 Carbine" : kind == 2 ? "Frag Grenade" : nullptr;
  if (!name) return;
  Equipment_Template* tmpl =
      g_ObjectLibrary ? g_ObjectLibrary->FindEquipment(Utils::HashName(name)) : nullptr;
  if (!tmpl) {
    g_Logger.Printf("[Warning] %s() has no equipment \"%s\"\n", "GameServer::DebugAttack", name);
    return;
  }
  if (kind == 1) {
    // The firearm exists for one shot only and is deleted whether or not the cast succeeds.
    Equipment* item = Equipment::New(tmpl);
    if (auto* firearm = dynamic_cast<Firearm*>(item)) {
      firearm->owner = owner;
      firearm->SetState(Equipment::STATE_AIMED, 0);
      Vector3 direction = b - a;
      // Normalize shortens the vector in place and returns its former length: from (0,0,0) to
      // (3,0,4) the distance is 5 and the direction (0.6, 0, 0.8).
      const float distance = direction.Normalize();
      firearm->Fire(a, direction, 1.0f, 0, 0.0f, 0.0f, 0.0f, distance);
    }
    delete item;
    return;
  }
  // The developer grenade lives on between attacks; a reloaded catalogue makes a new one.
  static Equipment* developerGrenade = nullptr;
  // The static outlives maps as well as calls, so its template is compared on each use.
  if (developerGrenade && developerGrenade->GetTemplate() != tmpl) {
    delete developerGrenade;
    developerGrenade = nullptr;
  }
  if (!developerGrenade) developerGrenade = Equipment::New(tmpl);
  if (auto* grenade = dynamic_cast<Grenade*>(developerGrenade)) {
    // Everything that changes between attacks is set anew, the owner above all, since the human of
    // the last attack may be gone.
    grenade->owner = owner;
    grenade->releasePoint = a;
    grenade->targetPoint = b - Vector3(0.0f, 1.0f, 0.0f);
    // Restored for every attack so that the same grenade object can be released again.
    grenade->count = 1;
    grenade->Release();
  }
}
