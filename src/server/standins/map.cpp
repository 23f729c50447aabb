// STAND-IN for the map file record (see map.h).
#include "server/standins/map.h"

#include <tinyxml2.h>

#include <strings.h>

#include "common/kernel/filemanager.h"
#include "common/kernel/log.h"
#include "common/kernel/utils.h"

namespace {
// Loads a map's XML file, copies its name, scenario and terrain size into plain fields, and hands
// its entity elements to a callback. Load must succeed before LoadEntities, which walks the
// document that Load keeps. The position of a name in this table is its eScenarioType value, so
// the two must stay in step.
const char* const kScenarioNames[] = {"None",      "ClearHostiles", "HostageRescue", "BombDefusal",
                                      "Abduction", "StopExecution", "ProtectVIP",    "ExtractVIP"};
}

Map::Map(const char* path) { filePath = Utils::StrDup(path ? path : ""); }

Map::~Map() {
  delete document;
  Utils::DeleteArrayAndNull(filePath);
  Utils::DeleteArrayAndNull(name);
}

int32_t Map::Load() {
  delete document;
  document = new tinyxml2::XMLDocument;
  if (!g_FileManager || !g_FileManager->LoadXML(filePath, document, false)) {
    // A null document is how LoadEntities knows that loading failed.
    delete document;
    document = nullptr;
    return -1;
  }
  Utils::DeleteArrayAndNull(name);
  const tinyxml2::XMLElement* root = document->FirstChildElement("Map");
  // A file without a "Map" root still counts as loaded; its fields keep their earlier values.
  if (!root) return 0;
  if (const char* n = root->Attribute("name")) name = Utils::StrDup(n);
  if (const tinyxml2::XMLElement* s = root->FirstChildElement("Scenario")) {
    if (const char* type = s->Attribute("type")) {
      // Case is ignored, and an unknown name leaves the type as it was.
      for (int32_t i = 0; i < 8; ++i)
        if (strcasecmp(type, kScenarioNames[i]) == 0) {
          scenario.type = i;
          break;
        }
    }
    scenario.noVisualIntel = s->BoolAttribute("noVisualIntel", false);
    // The file gives seconds: 90.5 becomes 90500.
    scenario.referenceWinTimeMs = int32_t(s->FloatAttribute("referenceWinTimeSeconds", 0.0f) * 1000.0f);
  }
  if (const tinyxml2::XMLElement* t = root->FirstChildElement("Terrain")) {
    terrainWidth = t->IntAttribute("widthMeters", terrainWidth);
    terrainHeight = t->IntAttribute("heightMeters", terrainHeight);
  }
  return 0;
}

void Map::LoadEntities(EntityCallback callback, void* user) {
  const char* mapName = name ? name : "";
  if (!document) {
    g_Logger.Printf("[Error] Map::LoadEntities(%s): no document\n", mapName);
    return;
  }
  g_Logger.Printf("Map::LoadEntities(%s): %s ...\n", mapName, filePath);
  tinyxml2::XMLElement* root = document->FirstChildElement("Map");
  tinyxml2::XMLElement* list = root ? root->FirstChildElement("Entities") : nullptr;
  // The next sibling is read after the callback returns, so the callback must not delete its
  // element.
  for (tinyxml2::XMLElement* e = list ? list->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
    callback(e, user);
  g_Logger.Printf("Map::LoadEntities(%s) end\n", mapName);
}
