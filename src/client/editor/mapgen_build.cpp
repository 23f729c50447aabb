// The map generator in the editor: set-up from the map's random controls,
// room fills, and the generated entities of a layout.
#include <tinyxml2.h>

#include <algorithm>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/editor/mapgen.h"
#include "client/editor/mapgen_tiles.h"
#include "client/entities/entity_client.h"
#include "client/entities/randcontrol_client.h"
#include "client/entities/wall_client.h"
#include "client/game_client.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/log.h"

// Feeds generators from map data and turns a layout into entities. Set-up resets the generator,
// writes the outline, lets SetupArea work on it and only then queues anchors; stepping belongs
// between set-up and Build. Build reads placed and closed, instantiates each tile, thins doubled
// doors, merges the walls into one and adds room contents. What it creates is held in generated,
// which DeleteGenerated empties and ForgetEntity prunes, so a rebuild starts by removing the
// previous result.
MapGen g_MapGen;
MapGen g_MapGenRoomFill;

namespace {
// Scale goes into all the matrix elements, so the wall merge gets rotation and uniform scale in
// one matrix.
Matrix3 ScaledRotation(const Entity_Client* e) {
  Matrix3 r = e->GetRotation();
  for (float& v : r.m) v *= e->GetScale();
  return r;
}

// Height is ignored, and the result stays squared: callers compare it with a squared limit.
float DistanceSq(const Vector3& p, float x, float z) {
  const float dx = p.x - x, dz = p.z - z;
  return dx * dx + dz * dz;
}
}  // namespace

bool MapGen_SetupFromRandControl(MapGen& g, RandControl_Client* root) {
  // Reset precedes the checks, so a false return does not leave the previous run in place.
  g.Reset();
  if (!root) {
    snprintf(g.setupError, sizeof(g.setupError), "The map has no Rand Control");
    return false;
  }
  for (uint32_t id : root->targets) {
    const Entity_Client* e = Editor_FindEntity(id);
    // Targets that are missing or have no polygon are passed over; the others' points join one
    // outline in target order.
    if (!e || !e->polyShape) continue;
    for (const Vector3& p : e->polyShape->points)
      g.outline.push_back(Vector2(e->GetPosition().x + p.x, e->GetPosition().z + p.z));
  }
  if (g.outline.empty()) {
    snprintf(g.setupError, sizeof(g.setupError), "The root Rand Control has no polygon target");
    return false;
  }
  if (!g.SetupArea()) return false;
  MapGen::sAnchor a;
  a.x = root->GetPosition().x;
  a.z = root->GetPosition().z;
  const Matrix3 r = root->GetRotation();
  const float fx = r[2], fz = r[8];  // the local +z axis in the world
  // Snaps the facing to an anchor direction: a root turned towards -x has fx = -1 and gets 2. A
  // diagonal such as fx = fz = 0.707 passes none of the tests and falls back to 0.
  a.direction = fx < -0.75f ? 2 : fz > 0.75f ? 1 : fz < -0.75f ? 3 : 0;
  a.optional = 0;
  a.tags = root->tags.IsEmpty() ? sTagMask::All() : root->tags;
  a.priority = g.counter;
  g.open.push_back(a);
  // Later random controls inside the area demand tiles of their tags.
  bool after = false;
  // Only controls behind the root in the class list count, so list order decides which ones become
  // required points.
  for (LinkedList<RandControl_Client>* n = LinkedList<RandControl_Client>::ClassList().first; n; n = n->next) {
    const RandControl_Client* rc = n->owner;
    if (rc == root) {
      after = true;
      continue;
    }
    if (!after || !Math_PointInPolygon2D(Vector2(rc->GetPosition().x, rc->GetPosition().z), g.outline.data(),
                                         int(g.outline.size())))
      continue;
    MapGen::sRequiredPoint q;
    q.x = rc->GetPosition().x;
    q.z = rc->GetPosition().z;
    q.tags = rc->tags;
    g.required.push_back(q);
  }
  for (int32_t i = 0; i < root->limitCount; ++i) {
    MapGen::sLimit l;
    l.tags = root->limits[i].tags;
    l.minimum = root->limits[i].minimum;
    l.maximum = root->limits[i].maximum;
    g.limits.push_back(l);
  }
  return true;
}

void MapGen::SetupRoomFill(const sPlacedTile& room) {
  Reset();
  fillMode = true;
  const sMapGenTile* tile = room.tile >= 0 && room.tile < library->tiles.Count() ? library->tiles[room.tile] : nullptr;
  if (!tile) return;
  const sRect r = PlacedRect(tile->width, tile->height, room.turn, room.x, room.z);
  // The room's placed rectangle becomes the outline, corner by corner around its edge.
  outline = {{r.x0, r.z0}, {r.x1, r.z0}, {r.x1, r.z1}, {r.x0, r.z1}};
  if (!SetupArea()) return;
  // Moves a tile-local point to the world: the offset is turned with the room, then added to the
  // room's position.
  auto mapped = [&](const sMapGenPoint& p, uint32_t priority) {
    const Vector2 o = MapGen_TurnOffset(p.x, p.z, tile->width, tile->height, room.turn);
    sAnchor a;
    a.x = room.x + o.x;
    a.z = room.z + o.y;
    a.direction = p.direction;
    a.optional = p.optional;
    a.tags = p.tags;
    a.priority = priority;
    return a;
  };
  for (const sMapGenPoint& p : tile->interiorAnchors) open.push_back(mapped(p, counter));
  for (const sMapGenPoint& p : tile->keepClearPoints) blocked.push_back(mapped(p, 0));
}

void MapGen::DeleteGenerated() {
  // Taken out first: deleting tells ForgetEntity, which edits the lists.
  std::vector<std::vector<Entity_Client*>> lists = std::move(generated);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly.
  generated.clear();
  for (std::vector<Entity_Client*>& list : lists)
    for (Entity_Client* e : list) Editor_DeleteEntity(e);
}

void MapGen::ForgetEntity(const Entity_Client* entity) {
  // A list that becomes empty keeps its slot in generated.
  for (std::vector<Entity_Client*>& list : generated) list.erase(std::remove(list.begin(), list.end(), entity), list.end());
}

void MapGen::Build() {
  const uint32_t savedCounter = counter;
  DeleteGenerated();
  if (!g_GameClient || !g_Editor) return;
  Wall_Client* wall = static_cast<Wall_Client*>(Editor_CreateEntity(EditorTemplates::kGeneratedWall, nullptr));
  if (!wall || !Editor_IsType(wall, "Wall")) {
    g_Logger.Printf("[MapGen] No wall template \"%s\" to build with\n", EditorTemplates::kGeneratedWall);
    if (wall) Editor_DeleteEntity(wall);
    return;
  }
  // Drops whatever network the template brought, so the wall holds only what the tiles merge in.
  wall->network.Clear();
  generated.push_back({wall});
  const Wall_Template* wt = wall->GetWallTemplate();
  const float width = wt ? wt->widthMeters : 0.25f;

  // One flag per closed anchor, set when an earlier tile has given up its door there and this
  // anchor's tile keeps its own.
  std::vector<uint8_t> marked(closed.size(), 0);
  for (const sPlacedTile& p : placed) {
    const sMapGenTile* tile = p.tile >= 0 && p.tile < library->tiles.Count() ? library->tiles[p.tile] : nullptr;
    if (!tile) continue;
    std::vector<Entity_Client*> list;
    if (Entity_Client* first = MapGen_InstantiateTile(*tile, p.turn, p.x, p.z)) {
      list.push_back(first);
      // The ring is circular and first is its head, so the walk ends on coming back to it.
      for (CircLinkedList<Entity_Client>* g = first->groupRing.next; g != &first->groupRing; g = g->next)
        list.push_back(g->owner);
    }
    auto dropAt = [&list](float x, float z) {
      // Runs backwards so that erasing an element does not skip the next. The limit 0.02 is
      // squared, a radius of about 0.14.
      for (size_t i = list.size(); i-- > 0;)
        if (DistanceSq(list[i]->GetPosition(), x, z) < 0.02f) {
          Editor_DeleteEntity(list[i]);
          list.erase(list.begin() + ptrdiff_t(i));
        }
    };
    // One door per connection: the later tile's.
    for (size_t i = 0; i < closed.size(); ++i) {
      const sAnchor& c = closed[i];
      if (c.owner != int32_t(p.uid) || !c.optional || marked[i]) continue;
      // Looks for another tile's anchor at the same spot; closed.size() means none. Without a
      // partner the door goes, as it would lead nowhere. With tiles A and B meeting, A marks B's
      // anchor and drops its own door; B then skips the marked anchor and keeps its door. A
      // partner that is not optional changes nothing.
      size_t other = closed.size();
      for (size_t j = 0; j < closed.size(); ++j)
        if (closed[j].owner != int32_t(p.uid) && (closed[j].x - c.x) * (closed[j].x - c.x) +
                                                        (closed[j].z - c.z) * (closed[j].z - c.z) < 0.02f) {
          other = j;
          break;
        }
      if (other == closed.size()) {
        dropAt(c.x, c.z);
      } else if (closed[other].optional && !marked[other]) {
        marked[other] = 1;
        dropAt(c.x, c.z);
      }
    }
    // Walls join the one generated wall; markers go.
    for (size_t i = list.size(); i-- > 0;) {
      Entity_Client* e = list[i];
      const bool isWall = Editor_IsType(e, "Wall");
      // The merge reads the entity's network and transform, so it must come before the deletion
      // below.
      if (isWall)
        wall->network.MergeTransformed(static_cast<Wall_Client*>(e)->network,
                                       Matrix3x4::FromRotationTranslation(ScaledRotation(e), e->GetPosition()), width);
      if (isWall || Editor_IsType(e, "RandControl")) {
        Editor_DeleteEntity(e);
        list.erase(list.begin() + ptrdiff_t(i));
      }
    }
    // Room contents.
    if (!tile->extraLayer.IsEmpty()) {
      Array<uint32_t> matches;
      library->FindMatchingSubtiles(*tile, p.turn, matches);
      std::vector<uint32_t> fitting;
      for (uint32_t m : matches) {
        // The low 16 bits hold the subtile index, the next 8 the turn: 0x00020005 is subtile 5 at
        // turn 2.
        const int32_t s = int32_t(m & 0xFFFFu), turn = int32_t((m >> 16) & 0xFFu);
        if (s >= library->subtiles.Count()) continue;
        const sMapGenTile& sub = *library->subtiles[s];
        // Shifts by one subtile width when the turns differ in parity. With p.x = 10 and width 4,
        // room turn 1 and subtile turn 0 give 6, the reverse gives 14, and equal parity leaves 10.
        const float x = p.x - float((p.turn & 1) - (turn & 1)) * sub.width;
        if (FitTestTile(sub, turn, x, p.z, 5)) fitting.push_back(m);
      }
      if (!fitting.empty()) {
        const uint32_t m = fitting[Random() % fitting.size()];
        const int32_t turn = int32_t((m >> 16) & 0xFFu);
        const sMapGenTile& sub = *library->subtiles[int32_t(m & 0xFFFFu)];
        const float x = p.x - float((p.turn & 1) - (turn & 1)) * sub.width;
        if (Entity_Client* first = MapGen_InstantiateTile(sub, turn, x, p.z)) {
          std::vector<Entity_Client*> added{first};
          for (CircLinkedList<Entity_Client>* g = first->groupRing.next; g != &first->groupRing; g = g->next)
            added.push_back(g->owner);
          for (Entity_Client* e : added) {
            if (Editor_IsType(e, "RandControl")) {
              Editor_DeleteEntity(e);
              continue;
            }
            list.push_back(e);
          }
        }
      }
    }
    // A tile with no entities left adds no list, so indices in generated need not match those in
    // placed.
    if (!list.empty()) generated.push_back(std::move(list));
  }
  // Undoes the effect of the Random draws above on the counter, so building does not shift the
  // generator's sequence.
  counter = savedCounter;
  {
    EditorClientScope scope;
    // Runs once, after every tile has merged its walls into the network.
    wall->Init();
  }
}
