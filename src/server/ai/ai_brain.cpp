// AI events, their posting and the brain base.
#include "server/ai/ai_brain.h"

#include <cmath>

#include "common/entity_common/entity_common.h"
#include "core/array.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace AI {
// Indexed by eEvent value, so the entries must stay in the order of the enum. The fixed size
// rejects a surplus entry at compile time, but a shortfall compiles and leaves a null name at the
// end.
const char* const g_EventNames[EVENT_COUNT] = {"AI_UNKNOWN",        "SELF_TOOK_DAMAGE",
                                               "SEE_ENEMY",         "SEE_FRIENDLY_COMBAT",
                                               "SEE_DEAD_BODY",     "SEE_EQUIPMENT",
                                               "HEAR_SUSPICIOUS",   "HEAR_COMBAT",
                                               "HEAR_SNIPER_SHOT",  "HEAR_ALARM",
                                               "HEAR_THREAT",       "TROOPERS_REACHED_TARGET",
                                               "IN_BLAST_RADIUS",   "TAKE_SCATTER_DAMAGE",
                                               "BLOCKING_ALLY_LOS", "IDLE_TICK",
                                               "CMD_FOLLOW",        "CMD_STOP",
                                               "CMD_EVACUATE",      "CMD_GOTO",
                                               "CMD_SUPPRESS_FIRE"};

// Indexed by eActivity value under the same ordering rule. An activity of -1, as in an unbound
// sBinding, is no index into this table.
const char* const g_ActivityNames[ACTIVITY_COUNT] = {
    "NONE",         "SWITCH_TO_COMBAT", "SWITCH_TO_DEFAULT", "INVESTIGATE",    "INVESTIGATE_VISUAL",
    "FLEE",         "FLEE_VIP",         "IDLE_RELAXED",      "IDLE_COMBAT",    "IDLE_POI",
    "IDLE_HOSTAGE", "IDLE_SNEAK",       "ENGAGE_ENEMY",      "ENGAGE_SUICIDE", "EXECUTE_HOSTAGE",
    "AVOID_RADIUS", "AVOID_SNIPER",     "PICKUP_EQUIPMENT",  "GOTO",           "AICMD_FOLLOW",
    "AICMD_HOLD",   "AICMD_DUCK",       "AICMD_EVACUATE"};

Brain::Brain(Human_Server* owner_, int32_t kind_) : owner(owner_), kind(kind_) {
  // The buffer is sized by kRingSize while Post and PendingEvent wrap at capacity, so capacity
  // must not exceed kRingSize.
  events = new sEvent[kRingSize];
  for (int32_t i = 0; i < kRingSize; ++i) events[i].point2 = g_InvalidPoint;
}

Brain::~Brain() { delete[] events; }

// Once the ring is full, the read index follows the write index. After 64 posts writeIndex is back
// at 0 and pendingCount is 64; the 65th post overwrites slot 0 and sets both indices to 1, so
// reading starts at the second event.
void Brain::Post(const sEvent& event) {
  events[writeIndex] = event;
  if (++writeIndex >= capacity) writeIndex = 0;
  if (pendingCount < capacity)
    ++pendingCount;
  else
    readIndex = writeIndex;  // the oldest was just overwritten
}

}  // namespace AI

// ---------------------------------------------------------------------------
// Posting

namespace {
// Shared by the two broadcasts; grows and never shrinks.
Array<Human_Server*> g_BroadcastScratch;

// The human class list holds the humans of every game in the process; only
// the current server's own take part.
void CollectLivingHumans(const Vector3* centre, float radius) {
  // Cleared before the server check, so with no current server the broadcasts loop over an empty
  // list and not over the humans of the previous call.
  g_BroadcastScratch.Clear();
  GameServer* server = Server_Current();
  if (!server) return;
  const float r2 = radius * radius;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->next) {
    Human_Server* h = n->owner;
    if (h->gameNode.head != &server->entityList || !h->IsAlive()) continue;
    // Strictly within; a NaN distance is not.
    if (centre && !((h->position - *centre).LengthSquared() < r2)) continue;
    g_BroadcastScratch.Add(h);
  }
}
}  // namespace

void AI_SetEventSource(AI::sEvent* event, Entity_Common* source) {
  event->source = source;
  event->sourceId = source ? source->id : 0;
}

// Id and address must both match. A new entity at the old address is not found under the old id,
// and a new entity under a reused id has a different address.
Entity_Common* AI_GetEventSource(const AI::sEvent& event) {
  if (!event.source || event.sourceId == 0) return nullptr;
  const GameServer* server = Server_Current();
  // Compared as an address only: the entity may be gone.
  return server && server->GetEntity(event.sourceId) == event.source ? event.source : nullptr;
}

// Without a source the id is 0 and the position is the invalid point. The event is returned as
// well as stored, so out may be null.
AI::sEvent AI_MakeEntityEvent(Entity_Common* source, int32_t type, AI::sEvent* out, int32_t param) {
  AI::sEvent e;
  e.type = type;
  e.param = param;
  AI_SetEventSource(&e, source);
  e.reserved = 0;
  e.position = source ? source->position : g_InvalidPoint;
  e.point2 = g_InvalidPoint;
  if (out) *out = e;
  return e;
}

AI::sEvent AI_MakePointEvent(const Vector3& point, int32_t type, AI::sEvent* out, int32_t param) {
  // Built with no source, so AI_GetEventSource gives null for a point event; only the position has
  // to be replaced.
  AI::sEvent e = AI_MakeEntityEvent(nullptr, type, nullptr, param);
  e.position = point;
  if (out) *out = e;
  return e;
}

void AI_PostEvent(const AI::sEvent& event, Human_Server* human) {
  if (AI::Brain* brain = human ? human->brain : nullptr) brain->Post(event);
}

void AI_BroadcastEvent(AI::sEvent event) {
  // With no centre the radius is not looked at, so the 0 here excludes nobody.
  CollectLivingHumans(nullptr, 0.0f);
  for (Human_Server* h : g_BroadcastScratch) AI_PostEvent(event, h);
}

void AI_BroadcastNoise(AI::sEvent event, bool sendToClients, float radius) {
  // A NaN radius would otherwise reach everyone (no distance compares below it).
  if (!(radius > 0.0f) || !std::isfinite(radius)) return;
  // Written before posting, because each brain gets its own copy of the event and reads the radius
  // from that.
  event.point2.x = radius;
  CollectLivingHumans(&event.position, radius);
  for (Human_Server* h : g_BroadcastScratch) AI_PostEvent(event, h);
  GameServer* server = Server_Current();
  if (!sendToClients || !server) return;
  const Human_Server* human = dynamic_cast<const Human_Server*>(AI_GetEventSource(event));
  // The cast gives null for a missing source and for one that is not a human; those noises still
  // go out to the clients.
  if (human && human->humanType != HUMAN_GOODGUY) return;
  // The client has to read the four raw floats in this order: position x, y, z, then radius.
  BitPacker* out = server->Net_QueueMessage(false, GameServer::SMSG_NOISE, kAllClients, nullptr, 0);
  out->WriteFloatRaw(event.position.x);
  out->WriteFloatRaw(event.position.y);
  out->WriteFloatRaw(event.position.z);
  out->WriteFloatRaw(radius);
}
