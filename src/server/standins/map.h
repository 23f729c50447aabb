#pragma once
// STAND-IN for the map file record of the world model, which has not landed
// yet: the names and fields the server reads (file path, terrain size,
// scenario) and the two operations it calls. Graphics, materials, music and
// saving are left to the real record. When it lands, this file and map.cpp go.
#include <cstdint>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

enum eScenarioType : int32_t {
  SCENARIO_NONE = 0,
  SCENARIO_CLEAR_HOSTILES = 1,
  SCENARIO_HOSTAGE_RESCUE = 2,
  SCENARIO_BOMB_DEFUSAL = 3,
  SCENARIO_ABDUCTION = 4,
  SCENARIO_STOP_EXECUTION = 5,
  SCENARIO_PROTECT_VIP = 6,
  SCENARIO_EXTRACT_VIP = 7,
};

struct sScenario {
  int32_t type = SCENARIO_NONE;
  bool noVisualIntel = false;
  int32_t referenceWinTimeMs = 0;
  int32_t numKnownHostiles = 0, numUncertainHostiles = 0, numArrestWarrants = 0, numKnownHostages = 0;
  uint32_t challenges = 0;
};

class Map {
 public:
  using EntityCallback = void (*)(tinyxml2::XMLElement* element, void* user);

  explicit Map(const char* path);
  ~Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // 0, or -1 when the file cannot be loaded.
  int32_t Load();
  // Calls back for every child element of "Map"/"Entities", in document order.
  void LoadEntities(EntityCallback callback, void* user);
  const char* GetFilePath() const { return filePath; }

  char* filePath = nullptr;
  tinyxml2::XMLDocument* document = nullptr;
  char* name = nullptr;
  int32_t terrainWidth = 0;  // metres
  int32_t terrainHeight = 0;
  sScenario scenario;
};
