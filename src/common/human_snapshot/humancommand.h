#pragma once
// The human command numbers: the server queues them, the snapshot carries
// the head command's number to the clients.
#include <cstdint>

enum eHumanCommand : int32_t {
  HCMD_SELECT_SLOT = 0,
  HCMD_HOLSTER = 1,
  HCMD_THROW_GRENADE = 2,
  HCMD_LAUNCH_PROJECTILE = 3,
  HCMD_OPEN_DAVE = 4,
  HCMD_CLOSE_DAVE = 5,
  HCMD_CROUCH = 6,
  HCMD_STAND = 7,
  HCMD_PICKUP = 8,
  HCMD_RELOAD = 9,
  HCMD_PLACE_CHARGE = 10,
  HCMD_UNLOCK_DAVE = 11,
  HCMD_RAM_DAVE = 12,
  HCMD_MELEE = 13,
  HCMD_SPY_CAMERA = 14,
  HCMD_DROP_ITEM = 15,
  HCMD_HALT = 16,
  HCMD_LOCK_FACING = 17,
  HCMD_WAIT_FACING = 18,
  HCMD_SURRENDER = 19,
  HCMD_ARREST = 20,
  HCMD_STUNNED = 21,
  HCMD_KNOCKBACK = 22,
  HCMD_SPRINT = 23,
  HCMD_WAIT = 24,
  HCMD_BREAK_WINDOW = 25,
  HCMD_BREAK_WINDOW_ALT = 26,
  HCMD_JUMP_OBSTACLE = 27,
  HCMD_JUMP_WINDOW = 28,
  HCMD_PLAY_ANIMATION = 29,
  HCMD_NONE = 30,  // what an empty queue reports; never queued
  HCMD_TYPE_COUNT = 30,
};
