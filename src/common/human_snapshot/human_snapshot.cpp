/*
 * Packs a human's state into a bit stream and unpacks it again. Write and Read go through the same
 * fields in the same order and with the same widths. Nothing in the stream names a field, so a
 * change to one function has to be made in the other as well. An optional part follows only if
 * something already sent announces it: the head command or a presence bit.
 */
#include "common/human_snapshot/human_snapshot.h"

#include "core/networkprotocol/bitpacker.h"

namespace HumanSnapshot {

void Write(BitPacker* out, const sHumanSnapshotState& s) {
  out->WriteFloatRaw(s.aimAngle);
  out->WriteFloatRaw(s.headAngle);
  // Only the low four bits travel: a mask of 0x13 arrives as 3.
  out->WriteBits(int32_t(s.controllerMask & 0xFu), kControllerMaskBits);
  out->WriteFloatRaw(s.speed);
  out->WriteFloatRaw(s.turnSpeed);
  out->WriteVarInt(s.missingHealth);
  out->WriteBit(s.crouched);
  out->WriteBit(s.revealed);
  out->WriteBit(s.secured);
  out->WriteBit(s.arrested);
  out->WriteBit(s.surrendered);
  out->WriteBit(s.engaging);
  // Five bits hold 0 to 31, so the no-command value 30 still fits.
  out->WriteBits(s.headCommand, kCommandTypeBits);
  if (CommandSendsVector(s.headCommand)) out->WriteVector3Raw(s.presentation);
  out->WriteVarInt(s.pathIndex);
  // An id of 0 costs this one bit; Read then keeps the default 0.
  out->WriteBit(s.poiId != 0);
  if (s.poiId != 0) out->WriteVarUInt(s.poiId);
  out->WriteBit(s.hasItem);
  if (s.hasItem) {
    out->WriteBits(int32_t(s.itemHash), 32);
    out->WriteBits(s.itemSlot, kItemSlotBits);
    out->WriteBits(s.itemState, kItemStateBits);
    out->WriteVarInt(s.itemDuration);
    out->WriteVarInt(s.itemElapsed);
    out->WriteVarInt(s.itemCount);
  }
  out->WriteBit(s.hasBrainTarget);
  if (s.hasBrainTarget) out->WriteBits(int32_t(s.brainTargetId), 32);
}

bool Read(BitPacker* in, sHumanSnapshotState& s) {
  // Parts the stream leaves out keep these defaults, so a reused state cannot carry over an old
  // item or target.
  s = sHumanSnapshotState();
  s.aimAngle = in->ReadFloatRaw();
  s.headAngle = in->ReadFloatRaw();
  s.controllerMask = in->ReadBits(kControllerMaskBits);
  s.speed = in->ReadFloatRaw();
  s.turnSpeed = in->ReadFloatRaw();
  s.missingHealth = in->ReadVarInt();
  s.crouched = in->ReadBit();
  s.revealed = in->ReadBit();
  s.secured = in->ReadBit();
  s.arrested = in->ReadBit();
  s.surrendered = in->ReadBit();
  s.engaging = in->ReadBit();
  s.headCommand = int32_t(in->ReadBits(kCommandTypeBits));
  // Needs headCommand read first: only commands 2 and 4 have a vector here.
  if (CommandSendsVector(s.headCommand)) s.presentation = in->ReadVector3Raw();
  s.pathIndex = in->ReadVarInt();
  if (in->ReadBit()) s.poiId = in->ReadVarUInt();
  s.hasItem = in->ReadBit();
  if (s.hasItem) {
    s.itemHash = in->ReadBits(32);
    s.itemSlot = int32_t(in->ReadBits(kItemSlotBits));
    s.itemState = int32_t(in->ReadBits(kItemStateBits));
    s.itemDuration = in->ReadVarInt();
    s.itemElapsed = in->ReadVarInt();
    s.itemCount = in->ReadVarInt();
  }
  s.hasBrainTarget = in->ReadBit();
  if (s.hasBrainTarget) s.brainTargetId = in->ReadBits(32);
  // The error flag is looked at once, after the last field, so check the result before using s.
  return !in->readError;
}

}  // namespace HumanSnapshot
