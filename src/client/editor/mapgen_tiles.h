#pragma once
// The map generator's tile library: every tile of the enabled tile files,
// with the geometry the generator works with (anchors where other tiles
// attach, points that must stay outside or clear), a room-contents subtile
// derived from each furnished tile, the tiles of each tag, and a thumbnail
// of every tile for the generator panel. One process-wide object.
#include <cstdint>

#include "client/editor/tags.h"
#include "core/array.h"
#include "core/maths.h"

namespace tinyxml2 {
class XMLElement;
}
class Entity_Client;

// A point of a tile, in its own frame.
struct sMapGenPoint {
  float x = 0.0f, z = 0.0f;
  uint8_t direction = 0;  // 0 +x, 1 +z, 2 -x, 3 -z, 4 any
  uint8_t optional = 0;
  sTagMask tags;  // all bits: any tile
};

struct sMapGenTile {
  sMapGenTile() = default;
  sMapGenTile(const sMapGenTile&) = delete;
  sMapGenTile& operator=(const sMapGenTile&) = delete;

  float width = 0.0f, height = 0.0f;
  // Made from the file, outside the game world (no id, collision or drawing).
  Array<Entity_Client*> entities;
  uint32_t key = 0;
  int32_t fileIndex = -1;  // -1 for a subtile
  char name[64] = {};
  sTagMask tags;
  Array<sMapGenPoint> anchors;
  Array<sMapGenPoint> interiorAnchors;
  Array<sMapGenPoint> linkedPoints;
  Array<sMapGenPoint> windowPoints;
  Array<sMapGenPoint> outsidePoints;
  Array<sMapGenPoint> keepClearPoints;
  sTagMask extraLayer;
};

struct sMapGenPreview {
  uint32_t texture = 0;
  float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
};

struct sMapGenTileFile {
  char path[512] = {};
};

class MapGenTileSet {
 public:
  // The generator's candidate word holds a 16-bit tile index and a signed
  // 8-bit anchor index: larger libraries and tiles are refused.
  static constexpr int32_t kMaxTiles = 65536;
  static constexpr int32_t kMaxAnchors = 127;
  static constexpr int32_t kMaxPreviewTiles = 4096;
  static constexpr int32_t kPreviewCell = 128;
  static constexpr int32_t kPreviewsPerRow = 64;
  static constexpr float kPreviewScale = 104.06504f;  // pixels over the larger side
  static constexpr const char* kTileFolder = "data/entities/mapgen_tiles";

  ~MapGenTileSet();
  // Frees every tile and subtile, the previews and the per-tag lists.
  void Clear();
  // Clears, reads every enabled tile file in order and renders the previews.
  bool Load();
  // Lists the tile files; those whose path has no "/_" are enabled.
  void ListTileFiles();
  // Reads one tile file into the library (false when it could not be read).
  bool LoadFile(const char* path, int32_t fileIndex);
  void AnalyseTile(sMapGenTile& tile);
  // A room-contents subtile of a furnished tile.
  void AddSubtile(const sMapGenTile& tile);
  // Subtiles fitting the room at turn r: subtile index in bits 0-15, turn in bits 16-23.
  void FindMatchingSubtiles(const sMapGenTile& room, int32_t turn, Array<uint32_t>& out) const;
  void RenderPreviews();
  int32_t FindTile(const char* name) const;
  // Entities of an element's "Entity" children, outside the game world.
  static void CreateEntitiesFromElement(const tinyxml2::XMLElement* element, Array<Entity_Client*>& out);

  sTagMask roomTags;
  Array<sMapGenTile*> tiles;
  Array<sMapGenPreview> previews;
  Array<Array<int32_t>> tagTiles;  // by tag index: tiles carrying it, in loading order
  Array<sMapGenTile*> subtiles;
  Array<sMapGenTileFile> files;
  Array<int32_t> enabledFiles;
  uint32_t previewTexture = 0;
};
extern MapGenTileSet g_MapGenTiles;

// The key of a tile name: djb2 over its 64 zero-padded bytes, 0 when empty.
uint32_t MapGen_TileKey(const char* name);
// A tile-frame point placed with turn r at the origin (W x H tile).
Vector2 MapGen_TurnOffset(float px, float pz, float width, float height, int32_t turn);
// The quarter turn r about the vertical axis (+x into +z for r = 1).
Matrix3 MapGen_TurnMatrix(int32_t turn);
// Creates the tile's entities in the map, turned by r and placed at (x, z),
// in one new editor group; the first one (null when none was made).
Entity_Client* MapGen_InstantiateTile(const sMapGenTile& tile, int32_t turn, float x, float z);
// Frees the preview texture (nothing without a renderer).
void MapGen_ReleasePreviewTexture(uint32_t texture);
// Deletes every entity of the list (editor records forget them) and empties it.
void MapGen_DeleteEntities(Array<Entity_Client*>& list);
// Every entity of the list leaves its editor group.
void MapGen_UngroupEntities(Array<Entity_Client*>& list);
