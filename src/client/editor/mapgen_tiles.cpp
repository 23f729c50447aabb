// The generator's tile library: reading tile files, analysing tiles into
// anchors and points, room-contents subtiles, matching and instantiation.
#include "client/editor/mapgen_tiles.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/entities/randcontrol_client.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "common/game_common/game_common.h"
#include "core/filemanager.h"
#include "core/modfallback.h"
#include "core/log.h"
#include "core/os.h"
#include "core/utils.h"

// Builds the generator's tile library from XML and hands out its tiles. Load empties the set and
// reads the files in enabledFiles, which ListTileFiles fills, so that call comes first. LoadFile
// creates a tile's entities, brings sizes and positions into one frame, has AnalyseTile derive the
// points, enters the tile under its tags and derives a subtile from its furniture.
// FindMatchingSubtiles works on these stored tiles, while MapGen_InstantiateTile copies one into
// the map; both use the quarter-turn helpers.
MapGenTileSet g_MapGenTiles;

namespace {
// Tile entities stay outside every game.
using OutsideWorldScope = EditorOutsideScope;

// Indexed by the direction numbers EdgeDirection returns; the y component holds z.
const Vector2 kDirections[4] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}, {0.0f, -1.0f}};

// Near sides allow 0.02 of error and far sides 0.01. With w = 4, x = 3.995 is on the edge and x =
// 3.985 is not.
bool OnEdge(float x, float z, float w, float h) {
  if ((std::fabs(x) < 0.02f || std::fabs(w - x) < 0.01f) && z > -0.02f && z < h + 0.02f) return true;
  if ((std::fabs(z) < 0.02f || std::fabs(h - z) < 0.01f) && x > -0.02f && x < w + 0.02f) return true;
  return false;
}

// The smallest of (W - x, H - z, x, z), the first on a tie.
uint8_t EdgeDirection(float x, float z, float w, float h) {
  // The order of these distances is the direction numbering, so the index can be returned as it
  // is. In a 4 x 3 tile the point (2, 3) gives {2, 0, 2, 3}, so direction 1.
  const float d[4] = {w - x, h - z, x, z};
  int32_t best = 0;
  for (int32_t i = 1; i < 4; ++i)
    if (d[i] < d[best]) best = i;
  return uint8_t(best);
}

sMapGenPoint Point(float x, float z, uint8_t direction, uint8_t optional, const sTagMask& tags) {
  sMapGenPoint p;
  p.x = x;
  p.z = z;
  p.direction = direction;
  p.optional = optional;
  p.tags = tags;
  return p;
}

float DistanceSq(float ax, float az, float bx, float bz) {
  const float dx = ax - bx, dz = az - bz;
  return dx * dx + dz * dz;
}

void DeleteOutside(Array<Entity_Client*>& list) {
  OutsideWorldScope scope;
  for (Entity_Client* e : list) delete e;
  list.Clear();
}

// The tile holds raw entity pointers, so deleting the struct alone would leak them.
void FreeTile(sMapGenTile* tile) {
  if (!tile) return;
  DeleteOutside(tile->entities);
  delete tile;
}

void Report(const char* format, const char* what) {
  char text[700];
  snprintf(text, sizeof(text), format, what);
  g_Logger.Printf("%s", text);
  OS_ERRORBOX(text);
}

// Writes the entities as a placement list (their targets already are list positions).
void WriteList(const Array<Entity_Client*>& list, tinyxml2::XMLElement* parent) {
  for (const Entity_Client* e : list) e->SerializeXMLWrite(parent->InsertNewChildElement("Entity"));
}
}  // namespace

uint32_t MapGen_TileKey(const char* name) {
  if (!name || !name[0]) return 0;
  char padded[64] = {};
  Utils::CopyString(padded, sizeof(padded), name);
  return Utils::HashStringN(padded, sizeof(padded));
}

// Even turns keep the tile's rectangle at 0..w by 0..h, odd turns put it at -h..0 by 0..w, and
// callers must allow for that. In a 4 x 2 tile the corner (4, 0) goes to (0, 4), (0, 2) and (-2,
// 0) for turns 1, 2 and 3.
Vector2 MapGen_TurnOffset(float px, float pz, float w, float h, int32_t turn) {
  switch (turn & 3) {
    case 1: return {-pz, px};
    case 2: return {w - px, h - pz};
    case 3: return {-(h - pz), w - px};
    default: return {px, pz};
  }
}

// Must be given the same turn as MapGen_TurnOffset, or entities would stand in the right place
// facing the wrong way.
Matrix3 MapGen_TurnMatrix(int32_t turn) {
  switch (turn & 3) {
    case 1: return Matrix3{{0, 0, -1, 0, 1, 0, 1, 0, 0}};
    case 2: return Matrix3{{-1, 0, 0, 0, 1, 0, 0, 0, -1}};
    case 3: return Matrix3{{0, 0, 1, 0, 1, 0, -1, 0, 0}};
    default: return Matrix3();
  }
}

// ---------------------------------------------------------------------------
// Files

MapGenTileSet::~MapGenTileSet() {
  for (sMapGenTile* t : tiles) FreeTile(t);
  for (sMapGenTile* t : subtiles) FreeTile(t);
}

void MapGenTileSet::Clear() {
  for (sMapGenTile* t : tiles) FreeTile(t);
  for (sMapGenTile* t : subtiles) FreeTile(t);
  tiles.Clear();
  subtiles.Clear();
  if (previewTexture) MapGen_ReleasePreviewTexture(previewTexture);
  previewTexture = 0;
  previews.Clear();
  tagTiles.Clear();
  // Set before a file is read: AnalyseTile gives these tags to door anchors and AddSubtile takes
  // the first of them away.
  roomTags = Tags_ParseList("room");
  tagTiles.Resize(Tags_Count());
}

void MapGenTileSet::ListTileFiles() {
  files.Clear();
  enabledFiles.Clear();
  if (!g_FileManager) return;
  Array<FileManager::sIndexEntry*> found;
  ModFallback::ListFiles(kTileFolder, ".xml", "MapGenTileSet::Load()", found);
  for (const FileManager::sIndexEntry* entry : found) {
    if (!entry || !entry->path || entry->size < 0) continue;
    sMapGenTileFile f;
    Utils::CopyString(f.path, sizeof(f.path), entry->path);
    const int32_t index = files.Add(f);
    // The search covers the whole path, so a folder name starting with an underscore disables the
    // files below it too.
    if (!strstr(f.path, "/_")) enabledFiles.Add(index);
  }
}

bool MapGenTileSet::Load() {
  // A file that fails adds no tiles and does not stop the others; the result is true all the same.
  Clear();
  for (int32_t index : enabledFiles)
    if (index >= 0 && index < files.Count()) LoadFile(files[index].path, index);
  previews.Resize(tiles.Count());
  RenderPreviews();
  return true;
}

void MapGenTileSet::CreateEntitiesFromElement(const tinyxml2::XMLElement* element, Array<Entity_Client*>& out) {
  if (!element) return;
  OutsideWorldScope scope;
  for (const tinyxml2::XMLElement* c = element->FirstChildElement("Entity"); c; c = c->NextSiblingElement("Entity")) {
    Entity_Client* e = EntityType::CreateClientInstance(c->Attribute("template"), false);
    if (!e) continue;
    e->SerializeXMLRead(c);
    out.Add(e);
  }
}

bool MapGenTileSet::LoadFile(const char* path, int32_t fileIndex) {
  // The listed copy itself (the install's path would find a mod's copy); a
  // mod's that does not load is said so, the game's others load as ever.
  char copy[FileManager::kMaxPathLength + 3];
  ModFallback::ListedCopy(path, copy, sizeof(copy));
  tinyxml2::XMLDocument doc;
  if (!g_FileManager || !g_FileManager->LoadXML(copy, &doc, false)) {
    if (!ModFallback::RefusedListed("MapGenTileSet::Load()", path))
      Report("[MapGen] Error opening tiles xml file: %s\n", path);
    return false;
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement("Tiles");
  if (!root) {
    if (!ModFallback::RefusedListed("MapGenTileSet::Load()", path))
      Report("[MapGen] Tiles xml file has no \"Tiles\" child element: %s\n", path);
    return false;
  }
  for (const tinyxml2::XMLElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const char* name = c->Attribute("name");
    // Checked before the tile is made, so the highest index is 65535, the last that fits in 16
    // bits. Tiles read so far stay.
    if (tiles.Count() >= kMaxTiles) {
      g_Logger.Printf("[MapGen] More than %d tiles, the rest of %s is left out\n", kMaxTiles, path);
      return true;
    }
    sMapGenTile* tile = new sMapGenTile;
    CreateEntitiesFromElement(c, tile->entities);
    if (tile->entities.IsEmpty()) {
      delete tile;
      continue;
    }
    Utils::CopyString(tile->name, sizeof(tile->name), name ? name : "");
    tile->key = MapGen_TileKey(tile->name);
    tile->fileIndex = fileIndex;
    // The Query calls leave their variable alone when an attribute is absent or malformed: the
    // version stays 1, while a missing width or height has the tile refused below.
    int32_t version = 1;
    c->QueryIntAttribute("formatVersion", &version);
    c->QueryFloatAttribute("width", &tile->width);
    c->QueryFloatAttribute("height", &tile->height);
    if (const char* text = c->Attribute("tags")) tile->tags = Tags_ParseList(text);
    if (const char* text = c->Attribute("extraLayer"); text && text[0]) tile->extraLayer = Tags_ParseList(text);

    // Files of this editor measure walled tiles to the walls' outer faces.
    bool walled = false;
    for (const Entity_Client* e : tile->entities) walled |= Editor_IsType(e, "Wall");
    // Taking 0.25 off the size and 0.125 off the positions puts the wall centre lines on the
    // tile's edges: a width of 4.25 becomes 4, and walls at 0.125 and 4.125 move to 0 and 4. This
    // has to precede AnalyseTile, whose edge test allows at most 0.02.
    if (version > 1 && walled) {
      tile->width -= 0.25f;
      tile->height -= 0.25f;
      OutsideWorldScope scope;
      for (Entity_Client* e : tile->entities) {
        const Vector3 p = e->GetPosition();
        e->AssignTransform(e->GetScale(), Vector3(p.x - 0.125f, p.y, p.z - 0.125f), e->GetRotation());
      }
    }
    // NaN would slip past the comparisons with 0, hence the separate finite test.
    if (!std::isfinite(tile->width) || !std::isfinite(tile->height) || tile->width <= 0.0f || tile->height <= 0.0f) {
      g_Logger.Printf("[MapGen] Tile %s of %s refused: its width and height must be above 0\n", tile->name, path);
      FreeTile(tile);
      continue;
    }
    AnalyseTile(*tile);
    if (tile->anchors.Count() > kMaxAnchors) {
      g_Logger.Printf("[MapGen] Tile %s of %s refused: %d anchors, at most %d\n", tile->name, path,
                      tile->anchors.Count(), kMaxAnchors);
      FreeTile(tile);
      continue;
    }
    // A duplicate is reported but still added; FindTile then returns the one loaded first.
    // Nameless tiles share the key 0 and are reported here too.
    for (const sMapGenTile* other : tiles)
      if (other->key == tile->key) {
        char text[128];
        snprintf(text, sizeof(text), "[MapGen] Duplicate tile name found: %s\n", tile->name);
        g_Logger.Printf("%s", text);
        OS_ERRORBOX(text);
      }
    const int32_t index = tiles.Add(tile);
    for (int32_t t = tile->tags.Next(0); t >= 0; t = tile->tags.Next(t + 1)) {
      if (t >= tagTiles.Count()) tagTiles.Resize(t + 1);
      tagTiles[t].Add(index);
    }
    AddSubtile(*tile);
  }
  return true;
}

int32_t MapGenTileSet::FindTile(const char* name) const {
  const uint32_t key = MapGen_TileKey(name);
  for (int32_t i = 0; i < tiles.Count(); ++i)
    if (tiles[i]->key == key) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Analysis

void MapGenTileSet::AnalyseTile(sMapGenTile& tile) {
  // The passes depend on their order: doors and windows first, so that random controls can retag
  // them, then furniture, which counts only if a control made an interior anchor, and last the
  // fallback. Results are appended without clearing, so this runs once per tile.
  const float w = tile.width, h = tile.height;
  const sTagMask all = sTagMask::All();
  const Array<Entity_Client*>& list = tile.entities;

  // Doors become anchors and windows window points.
  for (const Entity_Client* e : list) {
    const Vector3 p = e->GetPosition();
    if (!OnEdge(p.x, p.z, w, h)) continue;
    const uint8_t d = EdgeDirection(p.x, p.z, w, h);
    const Vector2 v = kDirections[d];
    if (Editor_IsType(e, "Dave")) {
      tile.anchors.Add(Point(p.x, p.z, d, 1, roomTags));
      const Vector3& lo = e->worldBoundsMin;
      const Vector3& hi = e->worldBoundsMax;
      const float cx[4] = {lo.x, hi.x, hi.x, lo.x}, cz[4] = {lo.z, lo.z, hi.z, hi.z};
      // The corners of the bounds are moved 1.0 and 0.5 into the tile, giving eight points. With v
      // = (1, 0), a corner at x = 4.1 gives points at 3.1 and 3.6.
      for (float back : {1.0f, 0.5f})
        for (int32_t i = 0; i < 4; ++i)
          tile.keepClearPoints.Add(Point(cx[i] - v.x * back, cz[i] - v.y * back, 0, 0, all));
      for (uint32_t t : e->targets) {
        if (t >= uint32_t(list.Count())) continue;  // not a position in this tile
        const Entity_Client* target = list[int32_t(t)];
        if (Editor_IsType(target, "AltSpawnPoint"))
          tile.linkedPoints.Add(Point(target->GetPosition().x, target->GetPosition().z, 0, 1, all));
      }
    } else if (Editor_IsType(e, "Window")) {
      tile.windowPoints.Add(Point(p.x, p.z, 0, 0, all));
      tile.outsidePoints.Add(Point(p.x + v.x * 0.5f, p.z + v.y * 0.5f, d, 0, all));
    }
  }

  // Random controls retag, add anchors, or mark points outside.
  for (const Entity_Client* e : list) {
    if (!Editor_IsType(e, "RandControl")) continue;
    const RandControl_Client* rc = static_cast<const RandControl_Client*>(e);
    const Vector3 p = e->GetPosition();
    const uint8_t d = EdgeDirection(p.x, p.z, w, h);
    if (rc->external) {
      const Vector2 v = kDirections[d];
      tile.outsidePoints.Add(Point(p.x + v.x * 0.3f, p.z + v.y * 0.3f, 0, 0, rc->tags));
      continue;
    }
    bool anchorTaken = false, windowTaken = false;
    // The limit is a squared distance, so about 0.7 units. The first anchor in range is taken, not
    // the nearest; an earlier control may have added it.
    for (sMapGenPoint& a : tile.anchors)
      if (DistanceSq(a.x, a.z, p.x, p.z) < 0.5f) {
        a.tags = rc->tags;
        anchorTaken = true;
        break;
      }
    for (sMapGenPoint& wp : tile.windowPoints)
      if (DistanceSq(wp.x, wp.z, p.x, p.z) < 0.5f) {
        wp.tags = rc->tags;
        windowTaken = true;
        break;
      }
    if (anchorTaken || windowTaken) continue;
    // A control near neither becomes an anchor itself: on the edge with the outward direction,
    // inside with 4, any direction.
    if (OnEdge(p.x, p.z, w, h))
      tile.anchors.Add(Point(p.x, p.z, d, 1, rc->tags));
    else
      tile.interiorAnchors.Add(Point(p.x, p.z, 4, 1, rc->tags));
  }

  // Furniture of a tile that takes room contents must be left clear.
  if (!tile.interiorAnchors.IsEmpty()) {
    // Corners of the bounds stand for the whole piece. Entities no higher than 0.2 are passed
    // over, so contents may overlap them.
    for (const Entity_Client* e : list) {
      if (Editor_IsType(e, "Wall")) continue;
      if (e->entityTemplate && e->entityTemplate->renderObject2D) continue;
      const Vector3 p = e->GetPosition();
      if (OnEdge(p.x, p.z, w, h)) continue;
      if (e->localBoundsMax.y <= 0.2f) continue;
      const Vector3& lo = e->worldBoundsMin;
      const Vector3& hi = e->worldBoundsMax;
      tile.keepClearPoints.Add(Point(lo.x, lo.z, 0, 0, all));
      tile.keepClearPoints.Add(Point(hi.x, lo.z, 0, 0, all));
      tile.keepClearPoints.Add(Point(hi.x, hi.z, 0, 0, all));
      tile.keepClearPoints.Add(Point(lo.x, hi.z, 0, 0, all));
    }
  }

  // Without another anchor the tile may attach at its corners, its centre and the middles of its
  // sides. A 4 x 2 tile gets (2, 1) and (4, 1) among them. From here on a tile has at least one
  // anchor.
  if (tile.anchors.IsEmpty()) {
    const float xs[9] = {0, w, w, 0, w * 0.5f, w * 0.5f, w, w * 0.5f, 0};
    const float zs[9] = {0, 0, h, h, h * 0.5f, 0, h * 0.5f, h, h * 0.5f};
    for (int32_t i = 0; i < 9; ++i) tile.anchors.Add(Point(xs[i], zs[i], 0, 1, all));
  }
}

// Copies what is neither a wall nor standing on an anchor into a second tile of the same size and
// key.
void MapGenTileSet::AddSubtile(const sMapGenTile& tile) {
  auto atAnchor = [&tile](const Entity_Client* e) {
    const Vector3 p = e->GetPosition();
    for (const sMapGenPoint& a : tile.anchors)
      if (std::fabs(a.x - p.x) <= 0.005f && std::fabs(a.z - p.z) <= 0.005f) return true;
    return false;
  };
  Array<int32_t> kept;  // new list position of each entity, -1 when left out
  bool furnished = false;
  for (const Entity_Client* e : tile.entities) {
    const bool keep = !Editor_IsType(e, "Wall") && !atAnchor(e);
    kept.Add(keep ? 0 : -1);
    furnished |= keep;
  }
  if (!furnished) return;
  int32_t next = 0;
  // Kept entities get consecutive positions: {-1, 0, 0, -1, 0} becomes {-1, 0, 1, -1, 2}.
  for (int32_t& k : kept)
    if (k >= 0) k = next++;

  sMapGenTile* sub = new sMapGenTile;
  Utils::CopyString(sub->name, sizeof(sub->name), tile.name);
  sub->key = tile.key;
  sub->width = tile.width;
  sub->height = tile.height;
  sub->tags = tile.tags;
  sub->fileIndex = -1;
  // The subtile loses the room tag and gains room_contents; extraLayer is not copied, so it asks
  // for no further contents.
  if (const int32_t room = roomTags.Next(0); room >= 0) sub->tags.Clear(room);
  sub->tags.Set(Tags_FindOrAdd("room_contents", 0));

  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* entities = doc.NewElement("Entities");
  doc.InsertEndChild(entities);
  for (int32_t i = 0; i < tile.entities.Count(); ++i) {
    if (kept[i] < 0) continue;
    Entity_Client* e = tile.entities[i];
    // Targets point into the shorter list; those at left-out entities go.
    Array<uint32_t> saved = static_cast<Array<uint32_t>&&>(e->targets);
    // With the positions above, targets {2, 3, 4} are written as {1, 2}. The full list is put back
    // after writing, because the source tile still uses its own numbering.
    for (uint32_t t : saved)
      if (t < uint32_t(kept.Count()) && kept[int32_t(t)] >= 0) e->targets.Add(uint32_t(kept[int32_t(t)]));
    e->SerializeXMLWrite(entities->InsertNewChildElement("Entity"));
    e->targets = static_cast<Array<uint32_t>&&>(saved);
  }
  CreateEntitiesFromElement(entities, sub->entities);
  AnalyseTile(*sub);
  subtiles.Add(sub);
}

void MapGenTileSet::FindMatchingSubtiles(const sMapGenTile& room, int32_t turn, Array<uint32_t>& out) const {
  const float w = room.width, h = room.height;
  Array<Vector2> points;
  for (const sMapGenPoint& p : room.keepClearPoints) points.Add(MapGen_TurnOffset(p.x, p.z, w, h, turn));
  const float larger = std::fabs(w) > std::fabs(h) ? std::fabs(w) : std::fabs(h);
  // Square means the sides differ by at most a thousandth of the larger: 4 and 4.003 do, 4 and
  // 4.01 do not. Other rooms accept only turns of the same parity, since an odd turn swaps the
  // sides.
  const bool square = std::fabs(w - h) <= 0.001f * larger;
  for (int32_t s = 0; s < subtiles.Count(); ++s) {
    const sMapGenTile& sub = *subtiles[s];
    if (std::fabs(sub.width - w) > 0.01f || std::fabs(sub.height - h) > 0.01f) continue;
    if (!sub.tags.Meets(room.extraLayer)) continue;
    for (int32_t d = 0; d < 4; ++d) {
      if (!square && (d & 1) != (turn & 1)) continue;
      bool covered = false;
      const Matrix3 t = MapGen_TurnMatrix(d);
      for (const Entity_Client* e : sub.entities) {
        if (!(e->GetPhysicsFlags() & PHYSICS_BLOCKS_MOVEMENT)) continue;
        const Vector3 pos = e->GetPosition();
        const Vector2 at = MapGen_TurnOffset(pos.x, pos.z, sub.width, sub.height, d);
        const Matrix3 r = e->GetRotation() * t;
        const float s = e->GetScale() > 0.0f ? e->GetScale() : 1.0f;
        for (const Vector2& p : points) {
          // The point goes into the entity's own frame: position off, rotation undone, scale
          // divided out. For an unrotated entity at (2, 1) with scale 2, the point (3, 1) becomes
          // x = 0.5.
          const Vector3 local = r.TransposeMultiply(Vector3(p.x - at.x, 0.0f, p.y - at.y)) * (1.0f / s);
          if (local.x >= e->localBoundsMin.x && local.x <= e->localBoundsMax.x && local.z >= e->localBoundsMin.z &&
              local.z <= e->localBoundsMax.z) {
            covered = true;
            break;
          }
        }
        if (covered) break;
      }
      // Here s is the subtile index again, not the scale of the inner loop. Subtile 5 at turn 3 is
      // packed as 0x00030005.
      if (!covered) out.Add(uint32_t(s) | (uint32_t(d) << 16));
    }
  }
}

// ---------------------------------------------------------------------------
// Placing tiles in the map

Entity_Client* MapGen_InstantiateTile(const sMapGenTile& tile, int32_t turn, float x, float z) {
  // Works on copies made through XML, so the library's entities stay as they are and a tile can be
  // placed repeatedly.
  if (!g_Editor || tile.entities.IsEmpty()) return nullptr;
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* element = doc.NewElement("Entities");
  doc.InsertEndChild(element);
  WriteList(tile.entities, element);
  Entity_Client* first = g_Editor->CreateEntitiesFromXML(element);
  if (!first) return nullptr;
  Array<Entity_Client*> ring;
  Editor_RingMembers(first, ring);
  const Matrix3 t = MapGen_TurnMatrix(turn);
  {
    EditorClientScope scope;
    for (Entity_Client* e : ring) {
      const Vector3 p = e->GetPosition();
      const Vector2 at = MapGen_TurnOffset(p.x, p.z, tile.width, tile.height, turn);
      e->SetTransform(e->GetScale(), Vector3(x + at.x, p.y, z + at.y), e->GetRotation() * t);
    }
  }
  // The group is formed from the selection ring, so the ring may be dissolved only afterwards.
  Entity_Client::GroupWithSelection(first);
  Editor_DissolveRing(first);
  return first;
}

void MapGen_DeleteEntities(Array<Entity_Client*>& list) {
  for (Entity_Client* e : list) Editor_DeleteEntity(e);
  list.Clear();
}

void MapGen_UngroupEntities(Array<Entity_Client*>& list) {
  for (Entity_Client* e : list) {
    if (!e) continue;
    // Both have to go: the ring link and the group number describe the same membership.
    e->groupRing.Leave();
    e->group = 0;
  }
}
