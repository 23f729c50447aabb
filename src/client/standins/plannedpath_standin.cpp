#include "client/standins/plannedpath_standin.h"

#include "client/standins/standin_journal.h"

void PlannedPath::Write(BitPacker* out, float mapWidth, float mapHeight) const {
  points.Write(out, mapWidth, mapHeight, false);
}

bool PlannedPath::ReadAndRebuild(BitPacker* in, float mapWidth, float mapHeight) {
  Standin_Record("PlannedPath::ReadAndRebuild");
  return points.Read(in, mapWidth, mapHeight);
}
