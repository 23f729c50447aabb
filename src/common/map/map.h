#pragma once
// A map file: name and tutorial settings, mission settings (sScenario), look
// (sMapGraphics), terrain size and material layers, music tracks and the
// placed entities. The parsed document is kept after a load so the entity
// elements can be handed out later; the editor writes the whole file back.
#include <cstdint>
#include <string>

#include "core/array.h"
#include "core/color.h"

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
  SCENARIO_TYPE_COUNT = 8,
};

struct sScenario {
  int32_t type = SCENARIO_NONE;
  bool noVisualIntel = false;
  int32_t referenceWinTimeMs = 0;  // the file holds seconds
  int32_t numKnownHostiles = 0;
  int32_t numUncertainHostiles = 0;
  int32_t numArrestWarrants = 0;
  int32_t numKnownHostages = 0;
  uint32_t challenges = 0;

  // "None", "ClearHostiles", ...; null outside 0..7.
  static const char* GetTypeName(int32_t type);
  // Case-insensitive; -1 when no name matches.
  static int32_t GetTypeByName(const char* name);

  void LoadXML(const tinyxml2::XMLElement* element);
  void SaveXML(tinyxml2::XMLElement* element) const;
};

struct sMapGraphics {
  Color fogColor{0.91f, 0.77f, 0.49f, 1.0f};
  float fogDensity = 0.25f;
  float windSpeed = 0.05f;
  int32_t windDirection = 45;  // degrees
  float cloudDensity = 0.0f;
  float waterClarity = 0.95f;
  float terrainNormalsStrength = 1.0f;
  float gossaoStrength = 3.0f;
  float gossaoStrengthTerrain = 5.0f;
  float gossaoDirectionalOcclusion = 0.0f;
  float gossaoLevelsMin = 0.05f;

  void LoadXML(const tinyxml2::XMLElement* element);
  void SaveXML(tinyxml2::XMLElement* element) const;
};

class Map {
 public:
  // Called once per entity element, in document order.
  using EntityCallback = void (*)(tinyxml2::XMLElement* element, void* user);
  // Appends one child named childTag per entity to the "Entities" element.
  using SaveCallback = void (*)(tinyxml2::XMLElement* entities, const char* childTag, void* user);

  explicit Map(const char* path);
  ~Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // A copy of the path; null clears it.
  void SetFilePath(const char* path);
  const char* GetFilePath() const { return filePath; }

  // 0, or -1 when the file cannot be loaded (the values stay as they were).
  // An active mod's map that cannot be loaded gives way, once for the run,
  // to the map of the same path below it.
  int32_t Load();
  // Hands every child of "Map"/"Entities" of the last load to the callback.
  // Numbers refused in them are told naming the file read (a mod's copy).
  // afterLocalServer: this process's server has just read the same file's
  // entities; only what it did not read (a client's own numbers) is told.
  void LoadEntities(EntityCallback callback, void* user, bool afterLocalServer = false);
  // 0, or -1 without a path or when the file cannot be written.
  int32_t Save(SaveCallback callback, void* user);
  // The path with the file name's first '.' on replaced by "_thumb.png"
  // (appended when there is none). One shared buffer, overwritten by the next call.
  const char* GetThumbnailPath() const;

  char* filePath = nullptr;
  tinyxml2::XMLDocument* document = nullptr;
  char* name = nullptr;
  int32_t terrainWidth = 0;  // metres
  int32_t terrainHeight = 0;
  Array<char*> musicTracks;
  Array<char*> materials;  // layer order
  sScenario scenario;
  sMapGraphics graphics;
  bool isTutorial = false;
  char* tutorialMovie = nullptr;

 private:
  // One read of the file the path finds now; a mod's map (whole or nothing)
  // is refused without its "Map" element too.
  int32_t Read(bool wholeOrNothing);
  static void FreeTexts(Array<char*>& texts);
};

// Why an entity element of a map made no entity.
enum eMapEntityDrop : int32_t {
  MAPDROP_NO_TEMPLATE = 0,   // no "template" attribute, or an empty one
  MAPDROP_UNKNOWN_TEMPLATE,  // a name the catalogue does not hold
  MAPDROP_NOT_MADE,          // known, but not made (reported where it failed)
  MAPDROP_NO_FREE_ID,        // needed a new id when the networked pool was full
  MAPDROP_KIND_COUNT
};

// The entity elements of one map load that made no entity. The first few
// without a template or of an unknown one get a line each (file, line,
// template); every drop is summed up in one line at the end of the load, so
// a map of 100,000 broken elements costs a handful of lines. Once the
// networked ids ran out, the elements that need one are only counted (the
// first said so where the pool was found full).
class MapEntityDrops {
 public:
  static constexpr int32_t kNamedDrops = 8;

  // who: the loader the lines name ("GameServer::LoadMap").
  MapEntityDrops(const char* who, const Map* map) : who_(who), map_(map) {}
  // Counts one drop; true for the first of its kind in this load.
  bool Drop(const tinyxml2::XMLElement* element, eMapEntityDrop why);
  // Whether the element names a template the catalogue holds; if not, it is
  // dropped here (the catalogue's own line and box for its first unknown one;
  // an active mod's map gets its lines alone, naming the mod's file).
  bool Admit(const tinyxml2::XMLElement* element);
  int32_t Count() const;
  int32_t Count(eMapEntityDrop why) const { return counts_[why]; }
  // Whether this load found the networked ids used up. Nothing frees one
  // while the map's elements are read, so it stays full to the end.
  bool IdPoolFull() const { return counts_[MAPDROP_NO_FREE_ID] > 0; }
  // The one summary line, when anything was dropped.
  void Summarise() const;

 private:
  // " (the mod ... gives <its file>)" when the map is an active mod's file, else "".
  const char* ModFile();

  const char* who_;
  const Map* map_;
  int32_t counts_[MAPDROP_KIND_COUNT] = {};
  int32_t named_ = 0;
  bool modAsked_ = false;
  std::string modFile_;
};
