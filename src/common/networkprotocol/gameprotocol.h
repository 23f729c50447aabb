#pragma once
// The game protocol's command and message numbers (4 bits on the wire),
// shared by the server and the client, which never include each other.
#include <cstdint>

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
};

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
};
