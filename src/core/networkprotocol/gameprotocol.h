#pragma once
// The game protocol's numbers: commands and messages (4 bits on the wire),
// entity events (5 bits) and player masks, shared by the server and the
// client, which never include each other.
#include <cstdint>

// Player masks: one bit per player slot (four slots, 4 bits on the wire).
constexpr uint32_t kAllClients = 0xFu;

// A command's or a message's id travels in this many bits.
constexpr int32_t kMessageTypeBits = 4;

// Commands a client sends to the server.
enum eClientCommand : int32_t {
  CCMD_ENTITY_EVENT = 0,
  CCMD_DEBUG_ATTACK = 1,
  CCMD_PAUSE = 2,
  CCMD_RESUME = 3,
  CCMD_GOCODE = 4,
  CCMD_LOAD_PLAN = 5,
  CCMD_DEPLOY_DONE = 6,
  CCMD_RELAY_A = 7,
  CCMD_RELAY_B = 8,
  CCMD_TOGGLE_SLOWMO = 9,
  CCMD_LOAD_MAP = 10,
  CCMD_ENTER_GAME = 11,
  CCMD_CLIENT_NAME = 12,
  CCMD_LEAVE = 13,
  CCMD_COUNT  // not a command: one past the last id
};
static_assert(CCMD_COUNT <= 1 << kMessageTypeBits, "a client command id must fit its bits on the wire");

// Messages the server sends to its clients.
enum eServerMessage : int32_t {
  SMSG_ENTITY_EVENT = 0,
  SMSG_MISSION_RESULT = 1,
  SMSG_GOCODE = 2,
  SMSG_DEBRIS = 3,
  SMSG_NOISE = 4,
  SMSG_DEPLOYED = 5,
  SMSG_RELAY_A = 6,
  SMSG_RELAY_B = 7,
  SMSG_MAP_INFO = 8,
  SMSG_CLIENT_INDEX = 9,
  SMSG_CLIENT_JOINED = 10,
  SMSG_CLIENT_LEFT = 11,
  SMSG_COUNT  // not a message: one past the last id
};
static_assert(SMSG_COUNT <= 1 << kMessageTypeBits, "a server message id must fit its bits on the wire");

// Entity events: one number space for every kind of entity. Each names the
// side that sends it; a few travel both ways (a client's edit echoed back).
enum eEntityEvent : int32_t {
  // Server to client.
  ENTITYEVENT_KILL = 0,
  ENTITYEVENT_DAMAGE = 1,
  ENTITYEVENT_SOUND = 2,
  ENTITYEVENT_PATH = 3,                // a human's whole planned path
  ENTITYEVENT_EMPTY = 4,               // dry fire
  ENTITYEVENT_SHOT = 5,
  ENTITYEVENT_VOICE = 6,
  ENTITYEVENT_RELOAD = 7,
  ENTITYEVENT_TIMER = 8,               // a progress timer starts or stops
  ENTITYEVENT_LOADOUT = 9,
  ENTITYEVENT_BREACH = 10,             // a hole in a wall
  ENTITYEVENT_PROJECTILE_SETUP = 11,
  ENTITYEVENT_PROJECTILE_EXPLODE = 12,
  ENTITYEVENT_PROJECTILE_BOUNCE = 13,
  ENTITYEVENT_CHARGE_DETONATE = 14,
  ENTITYEVENT_CHARGE_PLANTED = 15,     // on the waypoint that planted it
  // Client to server.
  ENTITYEVENT_SET_ACTION = 16,         // a waypoint's whole action record
  ENTITYEVENT_DETONATE = 17,           // on a waypoint waiting for detonation
  ENTITYEVENT_REMOVE_ACTION = 18,      // on the owner
  ENTITYEVENT_DEPLOY_ASSIGN = 19,      // on a deploy spot
  ENTITYEVENT_DEPLOY_UNASSIGN = 20,    // on a deploy spot
  ENTITYEVENT_SNIPER_NEXT_TARGET = 21,
  ENTITYEVENT_SNIPER_TARGET = 22,      // a human to aim at
  ENTITYEVENT_SNIPER_AIM_POINT = 23,   // a point of the map to aim at
  // Both ways.
  ENTITYEVENT_PATH_EDIT = 24,          // on the owner; echoed to the other clients
  ENTITYEVENT_ADD_ACTION = 25,         // to the owner; echoed on the new waypoint
  // Client to server.
  ENTITYEVENT_REMOVE_WAYPOINT = 26,    // on the owner
  ENTITYEVENT_SNIPER_FIRE = 27,
  // Server to client.
  ENTITYEVENT_LEADER = 28,             // on a person: the 32-bit id of the man he follows, 0 none
};
constexpr int32_t kEntityEventCount = ENTITYEVENT_LEADER + 1;
static_assert(kEntityEventCount <= 32, "entity event ids travel in 5 bits");
