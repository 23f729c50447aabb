#include "common/actionwp/actionwp.h"

#include <cmath>
#include <cstring>

#include "common/kernel/log.h"
#include "common/networkprotocol/bitpacker.h"

namespace {
const char* const kTypeNames[ACTIONWP_TYPE_COUNT] = {
    "IGNORE",          "RELOAD_WEAPON",          "SWITCH_WEAPON",      "LOOK_AT_DIR",
    "LOOK_AT_DIR_LOCKED", "LOOK_AT_POINT",       "WAIT_FOR_GOCODE",    "SPRINT",
    "CROUCH_TOGGLE",   "JUMP_OVER_OBSTACLE",     "JUMP_THROUGH_WINDOW", "GRENADE_LAUNCHER",
    "DAVE_KICK",       "DAVE_OPEN",              "THROW_GRENADE",      "PLANT_EXPLOSIVES",
    "WAITING_FOR_DETONATION", "SPY_CAMERA",      "CROWBAR",            "DYNAMIC_HAMMER",
    "PICK_LOCK",       "WINDOW_CLEAR",           "ARREST",             "TOGGLE_FOLLOW",
    "SECURE_HOSTAGE",  "EVACUATE_HOSTAGE",       "AI_STOP_FOLLOW",     "AI_EVACUATE",
    "DAVE_LOCKPICK_MACHINE", "DAVE_BREACH_SHOTGUN", "DAVE_BREACH_BOLTCUTTER", "DEFUSE_TIMEBOMB",
    "RETRIEVE_EVIDENCE"};

constexpr int32_t kIdBits = 12;
constexpr int32_t kTypeBits = 6;
constexpr int32_t kFlagBits = 4;
constexpr int32_t kGoCodeBits = 3;
constexpr int32_t kPathIndexBits = 13;
constexpr int32_t kItemSlotBits = 4;

// The value limited to 0 .. 2^bits - 1; a changed value is logged.
uint32_t Fit(int64_t value, int32_t bits, const char* field) {
  const int64_t top = (int64_t(1) << bits) - 1;
  if (value >= 0 && value <= top) return uint32_t(value);
  const int64_t fitted = value < 0 ? 0 : top;
  g_Logger.Printf("[Error] sActionWPData::Write() %s %lld does not fit %d bits, sent as %lld\n", field,
                  static_cast<long long>(value), bits, static_cast<long long>(fitted));
  return uint32_t(fitted);
}

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

const char* ActionWP_GetTypeName(int32_t type) {
  return type >= 0 && type < ACTIONWP_TYPE_COUNT ? kTypeNames[type] : nullptr;
}

int32_t ActionWP_GetTypeByName(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < ACTIONWP_TYPE_COUNT; ++i)
    if (strcmp(kTypeNames[i], name) == 0) return i;
  return -1;
}

void sActionWPData::Write(BitPacker* out) const {
  out->WriteBits(int32_t(Fit(ownerId, kIdBits, "ownerId")), kIdBits);
  out->WriteBits(int32_t(Fit(type, kTypeBits, "type")), kTypeBits);
  out->WriteBits(int32_t(Fit(targetId, kIdBits, "targetId")), kIdBits);
  out->WriteBits(int32_t(Fit(flags, kFlagBits, "flags")), kFlagBits);
  out->WriteBits(int32_t(Fit(goCode, kGoCodeBits, "goCode")), kGoCodeBits);
  out->WriteVector3Raw(position);
  out->WriteBits(int32_t(Fit(pathIndex, kPathIndexBits, "pathIndex")), kPathIndexBits);
  out->WriteVector3Raw(point1);
  out->WriteVector3Raw(point2);
  out->WriteBits(int32_t(Fit(itemSlot, kItemSlotBits, "itemSlot")), kItemSlotBits);
}

bool sActionWPData::Read(BitPacker* in) {
  sActionWPData r = *this;
  r.ownerId = in->ReadBits(kIdBits);
  r.type = int32_t(in->ReadBits(kTypeBits));
  r.targetId = in->ReadBits(kIdBits);
  r.flags = in->ReadBits(kFlagBits);
  r.goCode = int32_t(in->ReadBits(kGoCodeBits));
  r.position = in->ReadVector3Raw();
  r.pathIndex = int32_t(in->ReadBits(kPathIndexBits));
  r.point1 = in->ReadVector3Raw();
  r.point2 = in->ReadVector3Raw();
  r.itemSlot = int32_t(in->ReadBits(kItemSlotBits));
  if (in->readError || r.type >= ACTIONWP_TYPE_COUNT || r.goCode > GOCODE_HOLD || r.itemSlot > kMaxItemSlot ||
      !Finite(r.position) || !Finite(r.point1) || !Finite(r.point2))
    return false;
  *this = r;
  return true;
}
