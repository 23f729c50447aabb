/*
 * Names command types and puts fresh records into a human's command queue, logging a refusal and
 * returning null for a bad type or a full queue.
 */
#include "server/human_server/humancommandqueue.h"

#include "core/log.h"

namespace {
// Indexed by command type, so the order must match the enum values; HCMD_NONE closes it as entry
// 30.
const char* const kCommandNames[HCMD_NONE + 1] = {
    "HCMD_SELECT_SLOT",  "HCMD_HOLSTER",       "HCMD_THROW_GRENADE", "HCMD_LAUNCH_PROJECTILE", "HCMD_OPEN_DAVE",
    "HCMD_CLOSE_DAVE",   "HCMD_CROUCH",        "HCMD_STAND",         "HCMD_PICKUP",            "HCMD_RELOAD",
    "HCMD_PLACE_CHARGE", "HCMD_UNLOCK_DAVE",   "HCMD_RAM_DAVE",      "HCMD_MELEE",             "HCMD_SPY_CAMERA",
    "HCMD_DROP_ITEM",    "HCMD_HALT",          "HCMD_LOCK_FACING",   "HCMD_WAIT_FACING",       "HCMD_SURRENDER",
    "HCMD_ARREST",       "HCMD_STUNNED",       "HCMD_KNOCKBACK",     "HCMD_SPRINT",            "HCMD_WAIT",
    "HCMD_BREAK_WINDOW", "HCMD_BREAK_WINDOW_ALT", "HCMD_JUMP_OBSTACLE", "HCMD_JUMP_WINDOW",     "HCMD_PLAY_ANIMATION",
    "HCMD_NONE"};
}  // namespace

const char* HumanCommand_GetName(int32_t type) {
  return type >= 0 && type <= HCMD_NONE ? kCommandNames[type] : "HCMD_INVALID";
}

sHumanCommand* HumanCommand_Add(HumanCommandQueue& queue, int32_t type, bool atBack, sHumanCommand::Handler handler) {
  if (type < 0 || type >= HCMD_TYPE_COUNT) {
    g_Logger.Printf("[Error] Human_Server::AddCommand() invalid command type %d\n", type);
    return nullptr;
  }
  sHumanCommand* record = atBack ? queue.PushBack() : queue.PushFront();
  if (!record) {
    g_Logger.Printf("[Error] %d command overflowed command queue!\n", type);
    return nullptr;
  }
  // The ring reuses records in place, so without the reset an earlier command's time, points, slot
  // or target would carry over into this one.
  record->Reset();
  record->type = type;
  record->handler = handler;
  return record;
}
