// Edit operations on the selected entities: move, rotate, auto height, added
// points and wall nodes, placing, deleting, alternative spawn points and
// shifting the whole map.
#include <tinyxml2.h>

#include <cmath>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/entities/wall_client.h"
#include "client/entities/waypoints_client.h"
#include "client/scene/terrain_materials.h"
#include "client/game_client.h"
#include "client/sound/soundmanager.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "core/log.h"

namespace {
constexpr float kClosedTolerance = 0.1f;
constexpr float kCloseClick = 0.2f;
constexpr float kRayTop = 9999.0f;
constexpr float kRayLength = 99999.0f;
// A surface has to lie above this height to count; a best value still equal to it means the
// downward ray met nothing.
constexpr float kNoHit = -100.0f;
constexpr float kRestGap = 0.001f;
constexpr int32_t kMaxAltSpawns = 32;

bool Near(const Vector3& a, const Vector3& b, float tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

bool IsClosedShape(const sPolyShape* s) {
  // Four points are the least: a triangle plus a last point that repeats the first. The ends are
  // compared with a tolerance, so they need not be exactly equal.
  return s && s->points.count >= 4 && Near(s->points[0], s->points[s->points.count - 1], kClosedTolerance);
}

void Click() {
  SoundManager::sPlayParams params;
  SoundManager::Play(sHashedString(EditorTemplates::kClickSound, false), 0, 0, params, nullptr);
}

Vector2 WallLocal(const Entity_Client* wall, const Vector3& world) {
  // The transpose of a rotation is its inverse, so this brings the offset from the wall's origin
  // back into the wall's own axes, where its nodes are stored. The result's y holds the local z.
  const Vector3 l = wall->GetRotation().TransposeMultiply(world - wall->GetPosition());
  return Vector2(l.x, l.z);
}

void SetHeight(Entity_Client* e, float y) {
  if (y == e->GetPosition().y) return;
  const Vector3 p = e->GetPosition();
  e->SetTransform(e->GetScale(), Vector3(p.x, y, p.z), e->GetRotation());
}
}  // namespace

// ---------------------------------------------------------------------------
// Moving and turning

void Editor::MoveSelection(const Vector3& d) {
  // pickValue decides what moves. Zero means the whole entity; otherwise it is a point number
  // counted from 1 for shapes and waypoints, or a node id for a wall. No undo entry is made here,
  // so callers push one when the move is finished.
  Entity_Client* head = selection.entity;
  if (!head) return;
  const int32_t c = selection.pickValue;
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  for (Entity_Client* e : ring) {
    const bool alone = e->selectionRing.IsAlone();
    if (e->polyShape && c != 0) {
      // Read before the point moves, because dragging an end point could part the ends and make
      // the shape look open.
      const bool closed = IsClosedShape(e->polyShape);
      if (c - 1 < e->polyShape->points.count) e->MovePolyShapePoint(c - 1, d.x, d.y, d.z);
      if (closed) e->Init();
    } else if (Editor_IsType(e, "Waypoints") && c != 0) {
      sPath& path = static_cast<Waypoints_Client*>(e)->path;
      if (c - 1 < path.Count()) {
        path.points[c - 1].x += d.x;
        path.points[c - 1].z += d.z;
      }
    } else if (Editor_IsType(e, "Wall") && c != 0 && alone) {
      Wall_Client* wall = static_cast<Wall_Client*>(e);
      if (WallNode* node = wall->network.FindNode(uint32_t(c))) {
        // Nodes lie in the wall's own axes, so the world movement is turned back first; otherwise
        // a node of a rotated wall would slide off in another direction than the cursor.
        const Vector3 l = wall->GetRotation().TransposeMultiply(d);
        node->x += l.x;
        node->z += l.z;
        wall->Rebuild();
      }
    } else {
      e->SetTransform(e->GetScale(), e->GetPosition() + d, e->GetRotation());
      // Only a lone entity settles on what lies below it. Members of a larger selection keep their
      // heights relative to each other.
      if (alone) SetHeight(e, Editor_GetAutoHeight(e, selection.preview));
    }
  }
  mapSaved = false;
}

float Editor_GetAutoHeight(Entity_Client* e, bool preview) {
  const Entity_Template* t = e->GetTemplate();
  const float initial = t ? t->initialHeight : 0.0f;
  // Without automatic height, only a preview whose template gives no initial height goes further.
  // Its top then stays 0, so its lowest point is put on height zero.
  if (!e->editorAutoHeight && (initial != 0.0f || !preview)) return e->GetPosition().y;
  float top = 0.0f;
  if (e->editorAutoHeight && g_GameClient) {
    float best = kNoHit;
    const Vector3 origin(e->GetPosition().x, kRayTop, e->GetPosition().z);
    // Tests a ray straight down through the entity's x and z against each candidate and keeps the
    // highest hit. The entity itself is left out, or it would climb onto its own top.
    for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) {
      const Entity_Client* o = n->owner;
      if (o == e) continue;
      if (!(o->GetPhysicsFlags() & (PHYSICS_SOLID | PHYSICS_BLOCKS_MOVEMENT | PHYSICS_BLOCKS_VISION))) continue;
      if (Editor_IsType(o, "Wall") || Editor_IsType(o, "Floor")) continue;
      float t0 = 0.0f;
      if (!o->IntersectSegment(kRayLength, origin, Vector3(0.0f, -1.0f, 0.0f), t0)) continue;
      const float h = kRayTop - t0;
      if (h > best) best = h;
    }
    top = best <= kNoHit ? 0.0f : best;
  }
  // The offset from the origin to the lowest point. With a position y of 0.5 and a lower bound of
  // 0.2 it is -0.3, so on a surface at 1.0 the result is 1.0 + 0.001 + 0.3 = 1.301.
  const float bottom = Editor_IsType(e, "Decal") ? 0.0f : e->worldBoundsMin.y - e->GetPosition().y;
  return (top == 0.0f ? 0.0f : top + kRestGap) - bottom;
}

void Editor_GetRingBounds(Entity_Client* head, Vector3& outMin, Vector3& outMax) {
  outMin = Vector3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
  outMax = Vector3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  for (const Entity_Client* e : ring) {
    outMin = Vector3(std::fmin(outMin.x, e->worldBoundsMin.x), std::fmin(outMin.y, e->worldBoundsMin.y),
                     std::fmin(outMin.z, e->worldBoundsMin.z));
    outMax = Vector3(std::fmax(outMax.x, e->worldBoundsMax.x), std::fmax(outMax.y, e->worldBoundsMax.y),
                     std::fmax(outMax.z, e->worldBoundsMax.z));
  }
}

void Editor_RotateEntityAbout(Entity_Client* e, const Matrix3& r, const Vector3& pivot, bool preview) {
  // Multiplying on the left turns the entity about the world's axes, not its own. The origin
  // swings round the pivot by the same matrix, which keeps a group's layout. A lone entity then
  // gets its height again, as turning changes how far down it reaches.
  const Matrix3 rotation = r * e->GetRotation();
  const Vector3 position = pivot + r * (e->GetPosition() - pivot);
  e->SetTransform(e->GetScale(), position, rotation);
  if (e->selectionRing.IsAlone()) SetHeight(e, Editor_GetAutoHeight(e, preview));
}

void Editor::RotateSelection(int32_t steps) {
  Entity_Client* head = selection.entity;
  if (!head) return;
  // The argument counts steps, not degrees: three steps turn by 15 degrees, or by 135 with Ctrl
  // held.
  const float angle = float(steps) * (Editor_KeyHeld(GAMEKEY_CTRL) ? 45.0f : 5.0f);
  Matrix3 r;
  if (Editor_KeyHeld(GAMEKEY_X))
    r.SetFromEulerAngles(angle, 0.0f, 0.0f);
  else if (Editor_KeyHeld(GAMEKEY_Z))
    r.SetFromEulerAngles(0.0f, 0.0f, angle);
  else
    r.SetFromEulerAngles(0.0f, angle, 0.0f);
  Vector3 pivot = head->GetPosition();
  if (!head->selectionRing.IsAlone()) {
    Vector3 lo, hi;
    Editor_GetRingBounds(head, lo, hi);
    // Several entities turn as one body about the middle of their common box. It is fixed before
    // the loop, since the bounds change as members turn.
    pivot = (lo + hi) * 0.5f;
  }
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  for (Entity_Client* e : ring)
    if (!e->polyShape && !Editor_IsType(e, "SoundEmitter") && !Editor_IsType(e, "Waypoints"))
      Editor_RotateEntityAbout(e, r, pivot, selection.preview);
  if (!selection.preview) {
    UndoRedo::Push(head, true, true);
    mapSaved = false;
  }
}

// ---------------------------------------------------------------------------
// Points and wall nodes

bool Editor::AddPointToSelection(sPickInfo& s, const Vector2& c, const Vector2& q) {
  // Tries to use a click to extend the selected shape, path or wall; c is the snapped cursor and q
  // the raw one. False means nothing was changed, so HandleMouse can go on and treat the click as
  // a pick.
  Entity_Client* e = s.entity;
  if (!e || !e->selectionRing.IsAlone()) return false;
  const Vector3 p = e->GetPosition();
  if (e->polyShape) {
    sPolyShape* shape = e->polyShape;
    // Points are added only at the end, so the picked point must be the last. Numbers count from
    // 1, which makes the last one equal to the count, and an empty shape matches pickValue 0.
    if (IsClosedShape(shape) || s.pickValue != shape->points.count) return false;
    if (shape->points.count == 0) e->AddPolyShapePoint(Vector3(0.0f, 0.0f, 0.0f));
    const Vector3 point(c.x - p.x, 0.0f, c.y - p.z);
    // A click within 0.2 of the first point on each axis adds an exact copy of that point, so the
    // ends meet without a gap. With the first point at 0, 0, a click at 0.15, -0.1 does this.
    if (Near(point, shape->points[0], kCloseClick))
      e->AddPolyShapePoint(shape->points[0]);
    else
      e->AddPolyShapePoint(point);
    s.pickValue = shape->points.count;
    if (shape->IsClosed()) e->Init();
  } else if (Editor_IsType(e, "Waypoints")) {
    sPath& path = static_cast<Waypoints_Client*>(e)->path;
    if (s.pickValue != path.Count()) return false;
    // Path points are world positions, unlike the shape points above, which are offsets from the
    // entity.
    if (path.Count() == 0) path.AddPoint(Vector3(p.x, 0.0f, p.z));
    path.AddPoint(Vector3(c.x, 0.0f, c.y));
    s.pickValue = path.Count();
  } else if (Editor_IsType(e, "Wall") && s.pickValue != 0) {
    Wall_Client* wall = static_cast<Wall_Client*>(e);
    WallNode* n = wall->network.FindNode(uint32_t(s.pickValue));
    if (!n) return false;
    const Vector2 l = WallLocal(wall, Vector3(c.x, p.y, c.y));
    // A nonzero hitValue puts the new node above the picked one in the tree; zero hangs a new
    // child from it. It is reset afterwards, so the next click continues from the new node with a
    // child.
    if (s.hitValue != 0.0f) {
      WallNode* added = WallNode::InsertAbove(l, n);
      // A new node without a parent has taken the place of a root, so the list of trees must point
      // to it, or the network would still start at n.
      if (added && !added->parent) {
        for (WallNode*& root : wall->network.trees)
          if (root == n) root = added;
      }
      s.pickValue = added ? int32_t(added->id) : s.pickValue;
      s.hitValue = 0.0f;
    } else {
      const Vector2 raw = WallLocal(wall, Vector3(q.x, p.y, q.y));
      const Wall_Template* t = wall->GetWallTemplate();
      const float half = (t ? t->widthMeters : 0.25f) * 0.5f;
      // The raw position is tested, as snapping could pull a click onto the node or away from it.
      // With the fallback width of 0.25, a click within 0.125 on both axes is on the node and adds
      // nothing.
      if (std::fabs(raw.x - n->x) <= half && std::fabs(raw.y - n->z) <= half) return false;
      if (n->childCount < WallNode::kMaxChildren) {
        WallNode* child = new WallNode(l.x, l.y);
        n->AddChild(child);
        s.pickValue = int32_t(child->id);
      } else {
        s.pickValue = int32_t(n->id);
      }
    }
    wall->Rebuild();
  } else {
    return false;
  }
  // The two flags follow the kind of change: true, true for an altered entity, true, false for a
  // new one and false, true for one about to be deleted.
  UndoRedo::Push(e, true, true);
  mapSaved = false;
  Click();
  return true;
}

// ---------------------------------------------------------------------------
// Placing and deleting

void Editor::PlacePreview() {
  Entity_Client* head = selection.entity;
  if (!head) return;
  // These kinds are drawn point by point, so the preview itself becomes the real entity and stays
  // selected for the next clicks. Other kinds are stamped: a copy goes on the map and the preview
  // remains for another.
  if (head->polyShape || Editor_IsType(head, "Wall") || Editor_IsType(head, "Waypoints")) {
    selection.preview = false;
    UndoRedo::Push(head, true, false);
    mapSaved = false;
    if (Editor_IsType(head, "Wall")) {
      float distance = 0.0f;
      int32_t part = 0;
      const Vector3 p = head->GetPosition();
      if (head->IntersectRay(Vector3(p.x, 999999.0f, p.z), Vector3(0.0f, -1.0f, 0.0f), distance, &part)) {
        selection.pickValue = part;
        selection.hitValue = distance;
      }
    }
  } else {
    tinyxml2::XMLDocument* doc = Editor_UndoDocument();
    tinyxml2::XMLElement* element = doc->NewElement("Entities");
    WriteEntitiesXML(head, element, Vector3(0.0f, 0.0f, 0.0f), true);
    Entity_Client* f = CreateEntitiesFromXML(element);
    // The element only carries the copy from writer to reader and is not linked into the document.
    // It is freed before the early return below could skip it.
    doc->DeleteNode(element);
    if (!f) return;
    Entity_Client::GroupWithSelection(f);
    UndoRedo::Push(f, true, false);
    mapSaved = false;
    Editor_DissolveRing(f);
  }
  Click();
}

void Editor::DeleteSelection() {
  Entity_Client* head = selection.entity;
  if (!head) return;
  mapSaved = false;
  EditorClientScope scope;
  if (Editor_IsType(head, "Wall")) {
    Wall_Client* wall = static_cast<Wall_Client*>(head);
    WallNode* n = wall->network.FindNode(uint32_t(selection.pickValue));
    // A wall node with a parent is removed alone and its children move up to that parent. A root,
    // or no matching node, falls through to deleting the whole selection.
    if (n && n->parent) {
      WallNode* parent = n->parent;
      // The parent loses one child and gains those of n: with three children there and two under
      // n, 3 - 1 + 2 = 4 must fit in kMaxChildren, or the node stays.
      if (parent->childCount - 1 + n->childCount <= WallNode::kMaxChildren) {
        const int32_t at = parent->FindChild(n);
        // The last child fills the gap, so the used slots stay contiguous, but the order of the
        // children is not kept.
        parent->children[at] = parent->children[parent->childCount - 1];
        parent->children[--parent->childCount] = nullptr;
        n->parent = nullptr;
        for (int32_t i = 0; i < n->childCount; ++i) {
          WallNode* child = n->children[i];
          n->children[i] = nullptr;
          child->parent = nullptr;
          parent->AddChild(child);
        }
        n->childCount = 0;
        WallNode::Delete(n);
      }
      wall->Rebuild();
      UndoRedo::Push(head, true, true);
      ClearSelection();
      return;
    }
  }

  // Alternative spawn points go with their owners.
  const EntityType* altType = EntityType::Find("AltSpawnPoint");
  Array<Entity_Client*> ring, collected;
  Editor_RingMembers(head, ring);
  for (Entity_Client* e : ring) {
    Entity_Common* found[kMaxAltSpawns];
    int32_t count = 0;
    if (!altType || !e->GetTargetsOfType(altType, found, kMaxAltSpawns, count)) continue;
    for (int32_t i = 0; i < count; ++i) {
      Entity_Client* a = static_cast<Entity_Client*>(found[i]);
      bool seen = false;
      for (Entity_Client* o : collected) seen |= o == a;
      // Owners may share a spawn point, so each is collected once. One already tied into a ring is
      // skipped, and so is a lone selected one, which the ring test would not reveal.
      if (!seen && a->selectionRing.IsAlone() && a != selection.entity) collected.Add(a);
    }
  }
  for (Entity_Client* a : collected)
    if (a->selectionRing.IsAlone()) ToggleInSelection(a);
  head = selection.entity;
  if (!head) return;

  if (!selection.preview) {
    if (undo.cursor && undo.cursor->IsPlainSnapshot()) UndoRedo::DropCursor();
    UndoRedo::Push(head, false, true);
  }
  // The members are copied to an array, since leaving the ring would break a walk along it.
  // Selection and hover are cleared before the deletions, so neither keeps a pointer to a deleted
  // entity.
  Editor_RingMembers(head, ring);
  selection.Clear();
  hover.Clear();
  for (Entity_Client* e : ring) e->selectionRing.Leave();
  for (Entity_Client* e : ring) Editor_DeleteEntity(e);
  ClearSelection();
}

void Editor::AddAltSpawnPoint() {
  Entity_Client* o = GetSingleSelected();
  if (!o || !g_GameClient) return;
  EditorClientScope scope;
  Entity_Client* a = Editor_CreateEntity(EditorTemplates::kAltSpawnPoint, nullptr);
  if (!a) return;
  Entity_Client* owner = o;
  // If the selected entity is itself an alternative spawn point, the new one goes to the first
  // entity that targets it. When none does, the selected entity becomes the owner.
  if (Editor_IsType(o, "AltSpawnPoint")) {
    for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) {
      bool targets = false;
      for (uint32_t t : n->owner->targets) targets |= t == o->GetId();
      if (targets) {
        owner = n->owner;
        break;
      }
    }
  }
  bool has = false;
  for (uint32_t t : owner->targets) has |= t == a->GetId();
  if (!has) owner->targets.Add(a->GetId());
  a->Init();
  a->SetTransform(a->GetScale(), owner->GetPosition() + Vector3(2.0f, 0.0f, 2.0f), owner->GetRotation());
  a->editorAutoHeight = owner->editorAutoHeight;
  a->SetLocalBounds(owner->localBoundsMin, owner->localBoundsMax);
  ClearSelection();
  mapSaved = false;
  UndoRedo::Push(a, true, false);
  sPickInfo r;
  r.entity = a;
  SetSelection(r);
}

void Editor::ShiftWholeMap(const Vector3& d) {
  // The undo entries were made with the old positions, so the list is emptied before everything
  // moves. The terrain shifts by x and z only, while entities take the whole vector.
  UndoRedo::Clear();
  Terrain::ShiftLayers(d.x, d.z);
  brushes.ResetHistory();
  brushes.terrainSaved = false;
  if (g_GameClient)
    for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) {
      Entity_Client* e = n->owner;
      e->SetTransform(e->GetScale(), e->GetPosition() + d, e->GetRotation());
    }
  mapSaved = false;
}
