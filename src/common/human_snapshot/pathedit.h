#pragma once
// The path edit a client sends on a human as ENTITYEVENT_PATH_EDIT, and the server
// relays to the other clients: one codec, so the writer on the client and
// the readers on server and client can never drift apart.
#include <cstdint>

#include "core/array.h"
#include "core/maths.h"

struct BitPacker;

namespace PlanPath {

struct sPathEdit {
  enum eMode : int32_t { MODE_SET = 0, MODE_SET_PENDING = 1, MODE_TRUNCATE = 2, MODE_DROP_PENDING = 3, MODE_COMMIT = 4 };
  int32_t mode = 0;
  uint32_t start = 0;
  uint32_t count = 0;      // points; the end index of the stretch for MODE_COMMIT
  uint32_t holdIndex = 0;  // MODE_SET_PENDING only: the splice start
  Array<Vector3> points;   // x and z, y = 0
};

// Reads the payload. False for a stream that ends early, claims more points
// than it holds (nothing is allocated for them then), more than a path can
// hold, or a point that is not finite.
bool ReadPathEdit(BitPacker* in, sPathEdit& out);
// Writes the header (mode, start, count, and the splice start for
// MODE_SET_PENDING); the caller writes the points after it.
void WritePathEditHeader(BitPacker* out, int32_t mode, uint32_t start, uint32_t count, uint32_t holdIndex);
// One point: x then z, raw floats.
void WritePathEditPoint(BitPacker* out, const Vector3& point);
// The whole edit as ReadPathEdit reads it (points written for the modes that carry them).
void WritePathEdit(BitPacker* out, const sPathEdit& edit);

}  // namespace PlanPath
