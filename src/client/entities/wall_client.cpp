/*
 * Builds a wall's meshes, vision polygons and collision shapes from its node network, and cuts
 * that network when the server reports a breach. Init cuts the door and window openings, saves the
 * network as an XML copy and calls Rebuild, which drops everything derived and makes it anew. Cut
 * points go into the live network and the collision shapes but not into the copy. A breach or the
 * removal of a cut point therefore restores the copy first and cuts the remaining points again at
 * the end.
 */
#include "client/entities/wall_client.h"

#include <tinyxml2.h>

#include <cmath>

#include "client/clientfaults.h"
#include "client/entities/dave_client.h"
#include "client/entities/window_client.h"
#include "client/game_client.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanagerimpl.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/editing.h"
#include "client/visibilityedges.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"
#include "common/objectlibrary/objectlibrary.h"

EntityType* Wall_Client::s_EntityType = Wall_Client::Register("Wall");

namespace {
// Work arrays shared by every rebuild: walls are built one at a time on the
// main thread.
Array<sWallSegment> g_Segments;
Array<Vector2> g_BandPositions;
Array<Vector2> g_BandTexCoords;
Array<Entity_Client*> g_Openings;
Wall_Client::sBandMesh g_Mesh;

// The rotation whose forward (z) axis is the ground direction.
Matrix3 TurnedTo(const Vector3& d) { return Matrix3{{d.z, 0.0f, d.x, 0.0f, 1.0f, 0.0f, -d.x, 0.0f, d.z}}; }

const sRenderObject3D* SideDescription(const Entity_Template* t) {
  return t && t->renderObjects3D.Count() > 0 ? &t->renderObjects3D[0] : nullptr;
}
// The top uses the second render object when the template has one, and otherwise shares the first
// with the sides.
const sRenderObject3D* TopDescription(const Entity_Template* t) {
  if (!t || t->renderObjects3D.Count() == 0) return nullptr;
  return &t->renderObjects3D[t->renderObjects3D.Count() > 1 ? 1 : 0];
}
}  // namespace

const WallNetwork* Wall_Client_GetNetwork(const Wall_Client* wall) { return wall ? &wall->network : nullptr; }

Wall_Client::Wall_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) {}

Wall_Client::~Wall_Client() {
  FreeVisionPolygons();
  delete networkCopy;
  networkCopy = nullptr;
  FreeShapes();
  // The Entity_Client destructor takes the occluders of this id out.
}

const Wall_Template* Wall_Client::GetWallTemplate() const {
  return dynamic_cast<const Wall_Template*>(entityTemplate);
}

// Multiplies by the transpose of the rotation, which is its inverse. The result holds local x and
// local z; the local height is dropped.
Vector2 Wall_Client::ToLocal(const Vector3& world) const {
  // The same rows as the server's breach, so both sides cut alike.
  const Matrix3 r = GetRotation();
  const Vector3 d = world - position;
  return Vector2(d.x * r[0] + d.y * r[3] + d.z * r[6], d.x * r[2] + d.y * r[5] + d.z * r[8]);
}

void Wall_Client::FreeVisionPolygons() {
  for (Array<Vector2>* p : visionPolygons) delete p;
  visionPolygons.Clear();
}

void Wall_Client::FreeShapes() {
  // Hull and mesh shapes have their hull data freed one by one before the array is cleared.
  for (CollisionShape& s : shapes)
    if (s.kind == CollisionShape::KIND_HULL || s.kind == CollisionShape::KIND_MESH) s.hull.Free();
  shapes.Clear();
}

// ---------------------------------------------------------------------------
// Placement element

void Wall_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (!element) return;
  const EntityType* type = GetEntityType();
  network.SaveXML(element->InsertNewChildElement(type && type->name ? type->name : "Wall"));
}

void Wall_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  if (const tinyxml2::XMLElement* child = element ? element->FirstChildElement("Wall") : nullptr)
    network.LoadXML(child);
}

// ---------------------------------------------------------------------------
// Set-up

void Wall_Client::Init() {
  Entity_Client::Init();
  const Wall_Template* t = GetWallTemplate();
  // With the editor open the network stays uncut; otherwise SerializeXMLWrite would save the
  // openings as part of the placed wall.
  if (!Editing::IsOpen() && t) {
    // Every door, then every window, in list order and all of them, as the
    // server's wall does: both networks must agree.
    g_Openings.Clear();
    for (Dave_Client* d = LinkedList<Dave_Client>::ClassList().FirstOwner(); d; d = d->listNode.NextOwner())
      g_Openings.Add(d);
    for (Window_Client* w = LinkedList<Window_Client>::ClassList().FirstOwner(); w; w = w->listNode.NextOwner())
      g_Openings.Add(w);
    network.CutOpeningsForEntities(t->widthMeters, position, GetRotation(), g_Openings.items, g_Openings.count);
    g_Openings.Clear();
    network.cuts.Clear();  // no debris at the start
  }
  // Saved after the openings are cut, so a later reload brings back the wall with its doors and
  // windows but without cut points.
  SaveNetworkCopy();

  // The spacing is the template's factor times the largest x extent among the debris models: a
  // factor of 0.5 with models 1.2 and 2 wide gives 1. If no template or mesh is found it stays 0,
  // and PlaceDebris then places nothing.
  debrisSpacing = 0.0f;
  if (t && t->groundDebrisTemplate.hash != 0 && g_ObjectLibrary) {
    if (const Entity_Template* debris = g_ObjectLibrary->GetEntity(t->groundDebrisTemplate)) {
      float extent = 0.0f;
      for (const sRenderObject3D& d : debris->renderObjects3D) {
        const CModel* model = CModelLibrary::FindModel(d.model);
        if (model && model->mesh) extent = std::fmax(extent, model->mesh->boundsMax.x - model->mesh->boundsMin.x);
      }
      debrisSpacing = t->groundDebrisSpacing * extent;
    }
  }
  Rebuild();
}

void Wall_Client::SaveNetworkCopy() {
  // The document is allocated once and refilled on later saves; the destructor deletes it.
  if (!networkCopy) networkCopy = new tinyxml2::XMLDocument;
  networkCopy->Clear();
  tinyxml2::XMLElement* tree = networkCopy->NewElement("tree");
  networkCopy->InsertEndChild(tree);
  network.SaveXML(tree);
}

void Wall_Client::ReloadNetworkCopy() {
  if (!networkCopy) return;
  network.LoadXML(networkCopy->FirstChildElement("tree"));
}

// ---------------------------------------------------------------------------
// Meshes

void Wall_Client::BuildTopMesh(const Array<Vector2>& bandPositions, const Array<Vector2>& bandTexCoords,
                               float height, sBandMesh& out) {
  const int32_t n = bandPositions.count;
  out.positions.Resize(n);
  out.normals.Resize(n);
  out.texCoords.Resize(n);
  // The work mesh is shared with the side pieces, so their old indices must go. The top has no
  // index list and is drawn from its vertex order alone.
  out.indices.Clear();
  for (int32_t i = 0; i < n; ++i) {
    out.positions[i] = Vector3(bandPositions[i].x, height, bandPositions[i].y);
    out.normals[i] = Vector3(0.0f, 1.0f, 0.0f);
    // Vertices beyond the last texture coordinate take a default one instead of reading past the
    // end of the array.
    out.texCoords[i] = i < bandTexCoords.count ? bandTexCoords[i] : Vector2();
  }
}

void Wall_Client::BuildSideMesh(const Array<Vector2>& outline, int32_t firstEdge, int32_t edgeCount, float height,
                                float uPerMetre, sBandMesh& out) {
  const int32_t total = outline.count;
  const int32_t m = edgeCount;
  // Each edge has its own four vertices, so neighbouring edges can keep different normals and
  // corners stay sharp.
  out.positions.Resize(4 * m);
  out.normals.Resize(4 * m);
  out.texCoords.Resize(4 * m);
  out.indices.Resize(6 * m);
  for (int32_t j = 0; j < m; ++j) {
    const int32_t k = firstEdge + j;
    // The modulo closes the outline: with 4 points, edge 3 runs from point 3 back to point 0.
    const Vector2 a = outline[k], b = outline[(k + 1) % total];
    const Vector2 d = b - a;
    const float length = d.Length();
    // Two equal points give a zero direction, and so a zero normal, instead of a division by zero.
    const float dx = length > 0.0f ? d.x / length : 0.0f, dz = length > 0.0f ? d.y / length : 0.0f;
    const Vector3 normal(-dz, 0.0f, dx);
    // u starts at 0 on each edge. A 3 metre edge at 0.5 per metre ends at u = 1.5, which is why
    // the texture has to repeat in that direction.
    const float u = length * uPerMetre;
    // The bottom pairs fill the first half of the arrays and the top pairs the second. With m = 4,
    // edge 1 has its bottom at 2 and 3 and its top at 10 and 11, where 10 lies above b and 11
    // above a.
    const int32_t bottom = 2 * j, top = 2 * (m + j);
    out.positions[bottom] = Vector3(a.x, 0.0f, a.y);
    out.texCoords[bottom] = Vector2(0.0f, 0.0f);
    out.positions[bottom + 1] = Vector3(b.x, 0.0f, b.y);
    out.texCoords[bottom + 1] = Vector2(u, 0.0f);
    out.positions[top] = Vector3(b.x, height, b.y);
    out.texCoords[top] = Vector2(u, 1.0f);
    out.positions[top + 1] = Vector3(a.x, height, a.y);
    out.texCoords[top + 1] = Vector2(0.0f, 1.0f);
    for (int32_t v : {bottom, bottom + 1, top, top + 1}) out.normals[v] = normal;
    // The highest index is 4 * m - 1. With 16383 edges that is 65531, which still fits 16 bits.
    uint16_t* tri = &out.indices[6 * j];
    tri[0] = uint16_t(bottom), tri[1] = uint16_t(bottom + 1), tri[2] = uint16_t(top);
    tri[3] = uint16_t(bottom), tri[4] = uint16_t(top), tri[5] = uint16_t(top + 1);
  }
}

void Wall_Client::AddBandInstance(sBandMesh& m, const sRenderObject3D* description) {
  if (m.positions.count == 0) return;
  CMesh mesh;
  mesh.vertexCount = uint32_t(m.positions.count);
  mesh.positions = m.positions.items;
  mesh.normals = m.normals.items;
  mesh.texCoords[0] = m.texCoords.items;
  mesh.indexCount = uint32_t(m.indices.count);
  mesh.indices = m.indices.count > 0 ? m.indices.items : nullptr;
  RenderInstance3D* instance = AddOwnedMeshInstance(mesh, description);
  mesh.Clear();  // the streams are the work mesh's
  // Repeat along the wall, clamped over its height.
  if (instance && instance->diffuseTexture != 0)
    TextureManager::SetTextureWrapMode(g_TextureManager.GetTexture(instance->diffuseTexture), TEXWRAP_REPEAT,
                                       TEXWRAP_CLAMP_TO_EDGE, 0);
}

// ---------------------------------------------------------------------------
// Rebuild

void Wall_Client::Rebuild() {
  const Wall_Template* t = GetWallTemplate();
  // Out with everything derived from the network.
  UpdateNavGridObstacle(false);
  // Must run before FreeVisionPolygons: UpdateVisionOccluder returns at once when there are no
  // polygons, and the old occluders would stay in the store.
  UpdateVisionOccluder(OCCLUDER_REMOVE);
  FreeShapes();
  FreeVisionPolygons();
  ReleaseRenderInstances();
  // The old data is already gone here, so a wall without its template ends up with no mesh,
  // collision shape or occluder.
  if (!t) return;

  // u per metre of wall: the side texture spans the full height and keeps its aspect.
  float uPerMetre = t->heightMeters > 0.0f ? 1.0f / t->heightMeters : 1.0f;
  // The value above treats the texture as square and stays in use without a renderer or a known
  // texture size. A 512 by 256 texture on a wall 2.5 metres high gives 256 / (2.5 * 512) = 0.2, so
  // it repeats every 5 metres, twice its height.
  if (g_GameRenderer) {
    const sRenderObject3D* side = SideDescription(t);
    if (side && side->diffuseTex[0]) {
      uint32_t id = 0;
      if (g_TextureManagerImpl.FindByName(side->diffuseTex, &id) && id != 0) {
        const sTexture& tex = g_TextureManager.GetTexture(id);
        if (tex.width > 0 && tex.height > 0 && t->heightMeters > 0.0f)
          uPerMetre = float(tex.height) / (t->heightMeters * float(tex.width));
      }
    }
  }

  // Per tree: outline, meshes, world polygon, collision prisms.
  g_Segments.Reserve(kSegmentReserve);
  g_BandPositions.Reserve(kBandReserve);
  g_BandTexCoords.Reserve(kBandReserve);
  Matrix3x4 world;
  GetWorldMatrix3x4(world);
  bool any = false;
  Vector3 lo, hi;
  for (WallNode* root : network.trees) {
    if (!root) continue;
    // Owned by this pass until visionPolygons takes it below, so an early way out before that must
    // delete it.
    auto* polygon = new Array<Vector2>;
    g_BandPositions.Clear();
    g_BandTexCoords.Clear();
    g_Segments.Clear();
    WallNode::BuildGeometry(root, &g_BandPositions, &g_BandTexCoords, t->widthMeters, polygon, &g_Segments);
    // Fewer than three vertices make no triangle; such a tree adds no mesh, occluder or collision
    // shape.
    if (g_BandPositions.count < 3) {
      delete polygon;
      continue;
    }
    // Meshes from the local outline: the top, then the sides in pieces of
    // at most 16383 edges (16-bit indices).
    BuildTopMesh(g_BandPositions, g_BandTexCoords, t->heightMeters, g_Mesh);
    AddBandInstance(g_Mesh, TopDescription(t));
    // An outline of 20000 edges becomes pieces of 16383 and 3617. The whole outline is passed
    // along with the range, so the last edge of the last piece still closes to point 0.
    for (int32_t first = 0; first < polygon->count; first += kMaxSideEdges) {
      const int32_t n = polygon->count - first < kMaxSideEdges ? polygon->count - first : kMaxSideEdges;
      BuildSideMesh(*polygon, first, n, t->heightMeters, uPerMetre, g_Mesh);
      AddBandInstance(g_Mesh, SideDescription(t));
    }
    // To world (x, z), reversed: wound as the line-of-sight store wants it.
    const int32_t n = polygon->count;
    // This overwrites the local outline in place, so the side meshes have to be built before it.
    // The y of a point is its local z, and m[3] and m[11] add the wall's world x and z.
    for (int32_t i = 0; i < n; ++i) {
      const Vector2 p = (*polygon)[i];
      (*polygon)[i] = Vector2(world.m[0] * p.x + world.m[2] * p.y + world.m[3],
                              world.m[8] * p.x + world.m[10] * p.y + world.m[11]);
    }
    for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
      const Vector2 swap = (*polygon)[i];
      (*polygon)[i] = (*polygon)[j];
      (*polygon)[j] = swap;
    }
    visionPolygons.Add(polygon);
    // A tree without segments keeps its meshes and occluder, but adds no collision shapes and does
    // not count in the bounds.
    if (g_Segments.count == 0) continue;
    Vector3 treeMin, treeMax;
    WallNetwork::BuildCollisionBoxes(g_Segments, shapes, t->collisionHeight, treeMin, treeMax);
    // The first tree's box is taken as it is, so the starting values of lo and hi never widen the
    // bounds.
    if (!any) {
      lo = treeMin, hi = treeMax, any = true;
      continue;
    }
    lo = Vector3(std::fmin(lo.x, treeMin.x), std::fmin(lo.y, treeMin.y), std::fmin(lo.z, treeMin.z));
    hi = Vector3(std::fmax(hi.x, treeMax.x), std::fmax(hi.y, treeMax.y), std::fmax(hi.z, treeMax.z));
  }

  // Ground debris along the walls the last cut removed.
  PlaceDebris();
  // Bounds (world bounds from the entity matrix).
  SetLocalBounds(lo, hi);
  // Occluders.
  UpdateVisionOccluder(OCCLUDER_ADD);
  // Collision, obstacle, instance transforms.
  UpdateCollisionData();
  // Puts back the obstacle that was taken out at the start, now that the new shapes are in place.
  UpdateNavGridObstacle(true);
  UpdateRenderTransforms();
}

int32_t Wall_Client::DebrisPlacements(const WallNetwork::sCut& cut, float width, float spacing, Vector2* out,
                                      int32_t maximum) {
  // The negated comparisons also turn away NaN, which fails every ordered comparison. An infinite
  // length has no valid piece count.
  if (!(spacing > 0.0f) || !(cut.length > 0.0f) || !std::isfinite(cut.length)) return 0;
  const Vector2 dir(cut.dirX, cut.dirZ);
  // Start is the last piece, half a spacing inside the cut's end widened by half the wall's width.
  // A cut of length 4 from 0 along x, with width 0.4 and spacing 1, gives start 3.7 and n = 4, so
  // the pieces lie at -0.3, 0.7, 1.7, 2.7 and 3.7.
  const Vector2 start = Vector2(cut.x, cut.z) + dir * (cut.length + width * 0.5f - spacing * 0.5f);
  const int32_t n = int32_t(std::floor(cut.length / spacing));
  int32_t count = 0;
  // Counting down from n fills the list from the cut's beginning, so when maximum is reached the
  // pieces at its far end are the ones left out.
  for (int32_t k = n; k >= 0 && count < maximum; --k) out[count++] = start - dir * (spacing * float(k));
  return count;
}

void Wall_Client::PlaceDebris() {
  const Wall_Template* t = GetWallTemplate();
  GameClient* client = g_GameClient;
  if (!t || !client || !(debrisSpacing > 0.0f) || t->groundDebrisTemplate.hash == 0) return;
  const Matrix3 r = GetRotation();
  constexpr int32_t kMaxPieces = 256;  // a cut longer than 256 spacings is cut short
  Vector2 at[kMaxPieces];
  for (const WallNetwork::sCut& cut : network.cuts) {
    const int32_t count = DebrisPlacements(cut, t->widthMeters, debrisSpacing, at, kMaxPieces);
    // Cuts are stored in wall coordinates. The direction is turned to world and flattened, because
    // TurnedTo expects a unit vector on the ground.
    Vector3 along = r * Vector3(cut.dirX, 0.0f, cut.dirZ);
    along.y = 0.0f;
    along.Normalize();
    for (int32_t i = 0; i < count; ++i) {
      Entity_Client* piece = client->CreateEntity(t->groundDebrisTemplate.GetText(), nullptr, true);
      if (!piece) {
        network.cuts.Clear();
        return;  // no free id: no more debris
      }
      // Pieces with an odd index are turned by 180 degrees, so neighbours do not show the same
      // side.
      const Vector3 direction = i % 2 == 1 ? along * -1.0f : along;
      // The transform is set before Init because an entity may derive data from it there, as this
      // wall's own Init does with its openings and shapes.
      piece->SetTransform(piece->scale, position + r * Vector3(at[i].x, 0.0f, at[i].y), TurnedTo(direction));
      piece->Init();
    }
  }
  // Placed once: a later rebuild (the editor's) does not place them again.
  network.cuts.Clear();
}

// ---------------------------------------------------------------------------
// Line of sight and picking

void Wall_Client::UpdateVisionOccluder(int32_t op) {
  // The vision flag is tested on removal as well, so it has to hold the same value as when the
  // polygons were added.
  if (!g_VisibilityEdges || !(GetPhysicsFlags() & PHYSICS_BLOCKS_VISION) || visionPolygons.count == 0) return;
  g_VisibilityEdges->UpdatePolygons(visionPolygons, id, op);
}

// The ray's direction is not used: the origin itself is taken as the picked point and moved into
// wall coordinates. On a network hit, outDistance receives the along value from FindNearest and
// outPointIndex the node's id.
bool Wall_Client::IntersectRay(const Vector3& origin, const Vector3&, float& outDistance, int32_t* outPointIndex) {
  outDistance = 0.0f;
  if (outPointIndex) *outPointIndex = 0;
  const Wall_Template* t = GetWallTemplate();
  const Vector2 local = ToLocal(origin);
  WallNode* node = nullptr;
  float along = 0.0f;
  if (network.FindNearest(t ? t->widthMeters : 0.0f, local, node, along)) {
    outDistance = along;
    if (outPointIndex && node) *outPointIndex = int32_t(node->id);
    return true;
  }
  // When no part of the network is near, the wall can still be picked by its sprite, with distance
  // and index left at 0. A sprite of 2 by 1 accepts local x from -1 to 1 and local z from -0.5 to
  // 0.5.
  float w = 0.0f, h = 0.0f;
  return GetSpriteSize(&w, &h) && std::fabs(local.x) <= w * 0.5f && std::fabs(local.y) <= h * 0.5f;
}

// ---------------------------------------------------------------------------
// Breaches and cut points

void Wall_Client::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) {
  Entity_Client::Net_OnEntityEvent(senderMask, event, sequence, payload);
  if (event != kBreachEvent) return;
  // From the server, a remote peer in co-op: checked, never trusted.
  if (!payload) return;
  const float x = payload->ReadFloatRaw();
  const float z = payload->ReadFloatRaw();
  const float radius = payload->ReadFloatRaw();
  // One test after the three reads covers them all, so none of the values may be used before it.
  if (payload->readError) {
    if (Client_ShouldLogFault(CLIENTFAULT_SHORT_MESSAGE))
      g_Logger.Printf("[Error] Wall_Client::Net_OnEntityEvent() %s (%u) breach too short, dropped\n", templateName,
                      id);
    return;
  }
  // The radius test is written as a negated range so that NaN fails it too.
  if (!GameCommon::Net_InMap2D(x, z) || !(radius > 0.0f && radius <= kMaxBreachRadius)) {
    if (Client_ShouldLogFault(CLIENTFAULT_NOT_FINITE))
      g_Logger.Printf("[Error] Wall_Client::Net_OnEntityEvent() %s (%u) breach at (%g, %g) radius %g, dropped\n",
                      templateName, id, double(x), double(z), double(radius));
    return;
  }
  const Wall_Template* t = GetWallTemplate();
  // The live network may hold cut points. Reloading the copy first keeps them out of the new copy,
  // the meshes and the occluders that a successful breach makes below.
  ReloadNetworkCopy();
  // The breach point is used as it comes, in the network's own coordinates, while cut points go
  // through ToLocal first.
  if (t && network.CutOpening(t->widthMeters, radius, Vector2(x, z), false)) {
    SaveNetworkCopy();
    Rebuild();
    // The static ground-occlusion map changes with the wall.
    if (g_GameRenderer) g_GameRenderer->rebuildStaticOccluders = true;
  }
  // Needed even when the breach cut nothing, because the reload above has already dropped the cut
  // points from the network.
  ApplyCutPoints();
}

void Wall_Client::ApplyCutPoints() {
  const Wall_Template* t = GetWallTemplate();
  if (!t) return;
  // Cuts the live network for collision only; meshes and vision polygons stay as the last Rebuild
  // left them. After AddCutPoint the older points are cut again together with the new one, as no
  // reload comes before.
  for (const Vector3& p : cutPoints) network.CutOpening(t->widthMeters, kCutPointRadius, ToLocal(p), false);
  FreeShapes();
  g_Segments.Reserve(kSegmentReserve);
  Vector3 lo, hi;  // the bounds stay those of the last rebuild
  network.BuildAllCollisionBoxes(t->widthMeters, t->collisionHeight, g_Segments, shapes, lo, hi);
  UpdateCollisionData();
}

void Wall_Client::AddCutPoint(const Vector3& worldPoint) {
  // A point with a NaN or infinite coordinate could never be found again by RemoveCutPoint, whose
  // differences would not pass the comparison.
  if (!std::isfinite(worldPoint.x) || !std::isfinite(worldPoint.y) || !std::isfinite(worldPoint.z)) return;
  cutPoints.Add(worldPoint);
  ApplyCutPoints();
}

bool Wall_Client::RemoveCutPoint(float x, float y, float z) {
  // The caller names a point and not its wall, so all walls are searched in list order. Only the
  // first match goes: a point added twice needs two calls.
  for (Wall_Client* wall = LinkedList<Wall_Client>::ClassList().FirstOwner(); wall;
       wall = wall->listNode.NextOwner()) {
    for (int32_t i = 0; i < wall->cutPoints.count; ++i) {
      const Vector3& p = wall->cutPoints[i];
      if (!(std::fabs(p.x - x) <= kCutPointMatch && std::fabs(p.y - y) <= kCutPointMatch &&
            std::fabs(p.z - z) <= kCutPointMatch))
        continue;
      // The last point fills the gap, which changes the order of the list. That does not disturb
      // the loop, since the method returns after this removal.
      wall->cutPoints[i] = wall->cutPoints[wall->cutPoints.count - 1];
      --wall->cutPoints.count;
      // The cut is already part of the live network, so the wall goes back to the saved copy and
      // the remaining points are cut again. With none left, ApplyCutPoints still rebuilds the
      // collision shapes and so closes the hole.
      wall->ReloadNetworkCopy();
      wall->ApplyCutPoints();
      return true;
    }
  }
  return false;
}
