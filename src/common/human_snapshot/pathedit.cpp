/*
 * Turns a path edit into bits and back. An edit is a short header, followed for some modes by its
 * points. The writer comes in pieces, so a caller can send a header and then points from its own
 * storage, while WritePathEdit does both for a finished edit. ReadPathEdit checks the header
 * before it reserves memory and each point before it stores it.
 */
#include "common/human_snapshot/pathedit.h"

#include <cmath>

#include "common/game_common/game_common.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/path/path.h"

namespace PlanPath {

namespace {
// Reader and writer both ask here, so they agree on which modes have points after the header.
bool CarriesPoints(int32_t mode) {
  return mode == sPathEdit::MODE_SET || mode == sPathEdit::MODE_SET_PENDING || mode == sPathEdit::MODE_TRUNCATE;
}
}  // namespace

bool ReadPathEdit(BitPacker* in, sPathEdit& out) {
  out.points.Clear();
  if (!in) return false;
  out.mode = int32_t(in->ReadBits(3));
  out.start = in->ReadVarUInt();
  out.count = in->ReadVarUInt();
  out.holdIndex = out.mode == sPathEdit::MODE_SET_PENDING ? in->ReadVarUInt() : 0;
  if (in->readError) return false;
  // For the other modes count is plain data and points stays empty.
  if (!CarriesPoints(out.mode)) return true;
  // Two raw floats per point: refuse counts the payload cannot hold before
  // allocating anything for them.
  if (int64_t(out.count) * 64 > in->BitsLeft() || out.count > uint32_t(sPath::kMaxPoints)) return false;
  // Count has passed both limits by now: 3 points, for instance, needed at least 192 bits left.
  out.points.Reserve(int32_t(out.count));
  for (uint32_t i = 0; i < out.count; ++i) {
    const float x = in->ReadFloatRaw();
    const float z = in->ReadFloatRaw();
    // Points of the map only: they reach the path's sampling, collision and the AI.
    if (!GameCommon::Net_InMap2D(x, z)) return false;
    out.points.Add(Vector3(x, 0.0f, z));
  }
  // On any false, out may be partly filled and must not be applied.
  return !in->readError;
}

void WritePathEditHeader(BitPacker* out, int32_t mode, uint32_t start, uint32_t count, uint32_t holdIndex) {
  out->WriteBits(mode & 7, 3);
  out->WriteVarUInt(start);
  out->WriteVarUInt(count);
  if (mode == sPathEdit::MODE_SET_PENDING) out->WriteVarUInt(holdIndex);
}

void WritePathEditPoint(BitPacker* out, const Vector3& point) {
  out->WriteFloatRaw(point.x);
  out->WriteFloatRaw(point.z);
}

void WritePathEdit(BitPacker* out, const sPathEdit& edit) {
  const bool points = CarriesPoints(edit.mode);
  // Where points follow, count comes from the array and edit.count is ignored, so the header
  // matches what is written after it.
  WritePathEditHeader(out, edit.mode, edit.start, points ? uint32_t(edit.points.Count()) : edit.count,
                      edit.holdIndex);
  if (points)
    for (int32_t i = 0; i < edit.points.Count(); ++i) WritePathEditPoint(out, edit.points[i]);
}

}  // namespace PlanPath
