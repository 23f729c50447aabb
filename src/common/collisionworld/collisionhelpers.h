#pragma once
// Helpers shared by client and server on top of the collision world and the
// model collision shapes: thrown-object and debris steps, shape volumes and
// ground outlines.
#include <cstddef>
#include <cstdint>

#include "common/collisionworld/collisionworld.h"
#include "common/kernel/maths.h"

// Reflected CRC-32 with the register starting at 0 (the cooked-mesh key's sum).
uint32_t Collision_Crc32(const void* data, size_t size);
