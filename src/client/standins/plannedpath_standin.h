#pragma once
// STAND-IN for the planned-path ribbon until the scene renderer's path
// overlay lands: it holds the points of a trooper's planned path in the
// form the server's plan reader takes; nothing is drawn.
#include <cstdint>

#include "common/path/path.h"

struct BitPacker;

class PlannedPath {
 public:
  int32_t Count() const { return points.Count(); }
  // The path block of a plan (map width and height in metres).
  void Write(BitPacker* out, float mapWidth, float mapHeight) const;
  // Reads a path block and rebuilds the ribbon from it; false (empty) when malformed.
  bool ReadAndRebuild(BitPacker* in, float mapWidth, float mapHeight);

  sPath points;
};
