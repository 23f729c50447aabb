#pragma once
// Saving the selection as an editor prefab ("Prefabs" files, offered by the
// entities panel) or as a map generator tile ("Tiles" files), and the popup
// that asks how.
#include <cstdint>

#include "client/editor/tags.h"
#include "core/array.h"
#include "core/maths.h"

class Entity_Client;

// The popup's settings, kept for the whole run. The generator panel's Tiles
// tab fills them from a tile so that saving writes it back under its name.
struct sPrefabCreateSettings {
  bool tileMode = false;
  char name[64] = {};
  sTagMask tags;
  sTagMask extraLayer;
  Vector3 origin;
  float width = 0.0f, height = 0.0f;
  int32_t tileFile = -1;  // index in the tile library's file list, -1: none chosen
  bool nameIsLoadedTile = false;
  // Ids the generator panel spawned for editing a tile; only those may be
  // recorded as the last saved prefab (the panel deletes what it spawned).
  Array<uint32_t> panelSpawnedIds;
  Array<uint32_t> lastSavedIds;
};
extern sPrefabCreateSettings g_PrefabCreate;

constexpr const char* kPrefabFile = "data/entities/editor_prefabs/prefabs.xml";
constexpr const char* kPrefabCreatePopup = "###POPUP_PrefabCreate";

// Writes the ring of entities headed by head as a prefab or tile with the
// popup's settings. False when no target could be used.
bool SaveTilePrefab(Entity_Client* head);
// Sets the popup's defaults from the selection (name, origin, size, file).
void PrefabCreate_Open(Entity_Client* head);
