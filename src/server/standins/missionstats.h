#pragma once
// STAND-IN for the mission statistics record and the experience table of the
// world model's catalogue, which have not landed yet: the names and fields the
// server fills, with the same bit form. When the real record lands (kept by
// GameCommon as a member), this file and missionstats.cpp go and
// GameServer::Stats() returns &missionStats.
#include <cstdint>

#include "common/kernel/array.h"

struct BitPacker;

enum eMissionValue : int32_t {
  MISSIONVALUE_STARS = 0,
  MISSIONVALUE_CHALLENGES = 1,
  MISSIONVALUE_ELAPSED_TIME_MSEC = 2,
  MISSIONVALUE_CASUALTIES = 3,
  MISSIONVALUE_CIV_CASUALTIES = 4,
  MISSIONVALUE_NUM_HOSTILES = 5,
  MISSIONVALUE_KILLED_HOSTILES = 6,
  MISSIONVALUE_NUM_HOSTAGES = 7,
  MISSIONVALUE_HOSTAGE_CASUALTIES = 8,
  MISSIONVALUE_CIVILIAN_CASUALTIES = 9,
  MISSIONVALUE_COUNT = 10,
};

enum eTrooperStat : int32_t {
  TROOPERSTAT_XP = 0,
  TROOPERSTAT_TOTAL_MISSIONS_WON = 1,
  TROOPERSTAT_MISSION_FAILED = 2,
  TROOPERSTAT_MISSION_1_STAR = 3,
  TROOPERSTAT_MISSION_2_STAR = 4,
  TROOPERSTAT_MISSION_3_STAR = 5,
  TROOPERSTAT_BULLETS_FIRED = 6,
  TROOPERSTAT_BULLETS_HIT = 7,
  TROOPERSTAT_INJURIES = 11,
  TROOPERSTAT_DISTANCE_WALKED_METERS = 17,
  TROOPERSTAT_COMPLETED_HEALTHY = 18,
  TROOPERSTAT_PERFECT_ACCURACY = 19,
  TROOPERSTAT_COUNT = 26,
};

struct sTrooperStats {
  int32_t values[TROOPERSTAT_COUNT] = {};
};

struct sMissionStats {
  static constexpr int32_t kMapNameSize = 128;
  struct sTrooperEntry {
    char name[32] = {};
    char portrait[128] = {};
    int32_t team = 1;
    int32_t humanId = 0;
    sTrooperStats stats;
  };

  void SetMapName(const char* name);
  void Reset();
  void AddTrooper(int32_t humanId);
  void Write(BitPacker* out) const;
  bool Read(BitPacker* in);

  char mapName[kMapNameSize] = {};
  uint32_t mapHash = 0;
  int32_t values[MISSIONVALUE_COUNT] = {};
  bool penalties[MISSIONVALUE_COUNT] = {};
  Array<sTrooperEntry> troopers;
};

// Experience per unit of a trooper counter (the ranks and experience table).
int32_t Server_XpPerUnit(int32_t stat);
void Server_SetXpPerUnit(int32_t stat, int32_t xp);  // tests
