#pragma once
// The result of one mission on one map: ten named mission values, a penalty
// flag per value, and one entry per trooper with 26 named counters. The
// server keeps one record per game and sends it at the end (bit form); the
// client keeps the results of the maps played (XML form).
#include <cstdint>

#include "core/array.h"

namespace tinyxml2 {
class XMLElement;
}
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

// The counters of one trooper; the names are one table of the program (XML
// attributes here, rows of the experience table, GUI labels).
enum eTrooperStat : int32_t {
  TROOPERSTAT_XP = 0,
  TROOPERSTAT_TOTAL_MISSIONS_WON = 1,
  TROOPERSTAT_MISSION_FAILED = 2,
  TROOPERSTAT_MISSION_1_STAR = 3,
  TROOPERSTAT_MISSION_2_STAR = 4,
  TROOPERSTAT_MISSION_3_STAR = 5,
  TROOPERSTAT_BULLETS_FIRED = 6,
  TROOPERSTAT_BULLETS_HIT = 7,
  TROOPERSTAT_KILLS = 8,
  TROOPERSTAT_KILLS_STUNNED_TARGET = 9,
  TROOPERSTAT_KILLS_UNAWARE_TARGET = 10,
  TROOPERSTAT_INJURIES = 11,
  TROOPERSTAT_DOORS_KICKED = 12,
  TROOPERSTAT_DAVE_FORCED_BREACHES = 13,
  TROOPERSTAT_DAVE_LOCKPICKS = 14,
  TROOPERSTAT_DOORS_BLOWN_UP = 15,
  TROOPERSTAT_GRENADES_USED = 16,
  TROOPERSTAT_DISTANCE_WALKED_METERS = 17,
  TROOPERSTAT_COMPLETED_HEALTHY = 18,
  TROOPERSTAT_PERFECT_ACCURACY = 19,
  TROOPERSTAT_CHALLENGES_COMPLETED = 20,
  TROOPERSTAT_BOMBS_DISARMED = 21,
  TROOPERSTAT_WALLS_BREACHED = 22,
  TROOPERSTAT_ARRESTS = 23,
  TROOPERSTAT_RESCUES = 24,
  TROOPERSTAT_PROMOTED = 25,
  TROOPERSTAT_COUNT = 26,
};

extern const char* const g_MissionValueNames[MISSIONVALUE_COUNT];
extern const char* const g_TrooperStatNames[TROOPERSTAT_COUNT];

// Entries a mission record takes from XML at most (the entity id space).
constexpr int32_t kMaxMissionTroopers = 4095;

struct sTrooperStats {
  int32_t values[TROOPERSTAT_COUNT] = {};

  // Every counter that is not 0, as an attribute named after it.
  void SaveXML(tinyxml2::XMLElement* element) const;
  // All 26 counters ("%d"; 0 when missing).
  void LoadXML(const tinyxml2::XMLElement* element);
};

struct sMissionStats {
  static constexpr int32_t kMapNameSize = 128;

  struct sTrooperEntry {
    char name[32] = {};
    char portrait[128] = {};
    int32_t team = 1;
    int32_t humanId = 0;  // entity id of the trooper's human in the running game
    sTrooperStats stats;
  };

  sMissionStats() = default;
  sMissionStats(const sMissionStats&) = delete;
  sMissionStats& operator=(const sMissionStats&) = delete;

  // Name (127 characters at most) and its hash.
  void SetMapName(const char* name);
  // Back to an empty record (no name, values, flags or troopers).
  void Reset();

  // Appends a new entry for the human.
  void AddTrooper(int32_t humanId);
  // Adds 1 to the counter of the first entry with the id and returns that
  // entry's position (and the entry through outEntry). No entry with the id,
  // or a counter outside 0 to 25: nothing changes and the result is the entry
  // count (outEntry null).
  int32_t IncrementTrooperStat(int32_t humanId, int32_t stat, sTrooperEntry** outEntry = nullptr);
  void CopyFrom(const sMissionStats& other);

  // Bit form. Trooper names, portraits and teams are not sent: the reader
  // gives each entry an empty name and portrait and team 1. Read returns
  // false (and sets the stream's read error) when the stream ran out or
  // held a trooper count it cannot hold.
  void Write(BitPacker* out) const;
  bool Read(BitPacker* in);

  // XML form on an element the caller creates and names. The penalty flags,
  // the name hash and the human ids are not stored.
  void SaveXML(tinyxml2::XMLElement* element) const;
  void LoadXML(const tinyxml2::XMLElement* element);

  char mapName[kMapNameSize] = {};
  uint32_t mapHash = 0;
  int32_t values[MISSIONVALUE_COUNT] = {};
  bool penalties[MISSIONVALUE_COUNT] = {};
  Array<sTrooperEntry> troopers;
};
