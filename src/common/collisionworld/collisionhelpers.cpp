// Shared helpers on the collision world and model collision shapes.
#include "common/collisionworld/collisionhelpers.h"

#include <cmath>
#include <cstring>

#include "common/collisionworld/collisionworld.h"
#include "common/kernel/log.h"

// ---------------------------------------------------------------------------
// Cache key of a cooked mesh: reflected CRC-32 (polynomial 0xEDB88320) with the
// register starting at 0, complemented at the end. Fields go in little-endian.

namespace {

struct sCrcTable {
  uint32_t t[256];
  constexpr sCrcTable() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
constexpr sCrcTable kCrcTable;

uint32_t CrcByte(uint32_t crc, uint8_t b) { return kCrcTable.t[(crc ^ b) & 0xFF] ^ (crc >> 8); }

uint32_t CrcU32(uint32_t crc, uint32_t v) {
  for (int i = 0; i < 4; ++i) crc = CrcByte(crc, uint8_t(v >> (8 * i)));
  return crc;
}

uint32_t CrcFloat(uint32_t crc, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return CrcU32(crc, v);
}

uint32_t CrcU16(uint32_t crc, uint16_t v) { return CrcByte(CrcByte(crc, uint8_t(v)), uint8_t(v >> 8)); }

}  // namespace

uint32_t Collision_Crc32(const void* data, size_t size) {
  uint32_t crc = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) crc = CrcByte(crc, p[i]);
  return ~crc;
}

uint32_t CollisionShape::ComputeMeshCRC(const sConvexHullData& hull) {
  uint32_t crc = 0;
  if (hull.polygons)
    for (uint32_t i = 0; i < hull.polygonCount; ++i) {
      const sConvexHullPolygon& p = hull.polygons[i];
      for (float f : p.plane) crc = CrcFloat(crc, f);
      crc = CrcU16(crc, p.vertexCount);
      crc = CrcU16(crc, p.indexBase);
    }
  if (hull.indices)
    for (uint32_t i = 0; i < hull.indexCount; ++i) crc = CrcU16(crc, hull.indices[i]);
  if (hull.points)
    for (uint32_t i = 0; i < hull.pointCount; ++i) {
      crc = CrcFloat(crc, hull.points[i].x);
      crc = CrcFloat(crc, hull.points[i].y);
      crc = CrcFloat(crc, hull.points[i].z);
    }
  crc = CrcU32(crc, hull.polygonCount);
  crc = CrcU32(crc, hull.indexCount);
  crc = CrcU32(crc, hull.pointCount);
  return ~crc;
}
