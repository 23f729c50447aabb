// How a client entity is drawn: its sprite, one render instance per loaded
// model of its template and one for a drawn polygon, all owned in the
// renderer's instance table; the skeleton that skins the body and carries
// attached models; per-frame transforms and palettes, and the lighting
// options that depend on roofs and the sun (refresh frames only).
#include <cmath>

#include "client/entities/decal_client.h"
#include "client/entities/entity_client.h"
#include "client/entities/floor_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/entities/roof_client.h"
#include "client/entities/wall_client.h"
#include "client/render/renderinstance.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/editing.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/log.h"
#include "core/os.h"

uint32_t Entity_Client::s_ProgramSelections = 0;

namespace {
constexpr float kSpriteHalfThickness = 0.05f;
constexpr float kHumanZoomGrowth = 0.4f;
constexpr int32_t kPolyIndexScratch = 1024;
constexpr int32_t kPolyMaxTriangles = kPolyIndexScratch / 3;  // 341
constexpr uint8_t kUnderRoofLayer = 2;
// The ground pass draws the ground under a floor's polygon at the floor's
// own height (the indoor light); the floor lies this far above it, not in it.
constexpr float kFloorAboveGround = 0.02f;

RenderInstance3D* InstanceAt(int32_t slot) { return g_GameRenderer ? g_GameRenderer->GetRenderInstance(slot) : nullptr; }

const CModel* ModelOf(const RenderInstance3D* instance) {
  return instance && instance->description ? CModelLibrary::FindModel(instance->description->model) : nullptr;
}

bool MeshIsSkinned(const CMesh* mesh) { return mesh && (mesh->boneIndices || mesh->boneWeights); }

// The drawn layout when the instance has a buffer; else the model's mesh
// (the headless client has no buffers but the same models).
bool InstanceIsSkinned(const RenderInstance3D* instance) {
  if (instance->vertexBuffer && instance->vertexBuffer->layout.count > 0)
    return instance->vertexBuffer->layout.IsSkinned();
  const CModel* model = ModelOf(instance);
  return model && MeshIsSkinned(model->mesh);
}

int32_t ModelNodeCount(const CModel* model) { return model->boneNodes.Count() + model->helperNodes.Count(); }

// A missing attach node is a data fault: said once per template.
bool FirstMissingNode(const Entity_Template* t) {
  static sTemplateNotices told;
  return told.First(t);
}

// The polygon's mesh: its points but the closing one, facing up, and at most
// 341 of its triangles.
struct sPolyMesh {
  Array<Vector3> positions;
  Array<Vector3> normals;
  Array<Vector2> uvs;
  uint16_t indices[kPolyIndexScratch];
  int32_t indexCount = 0;
};
}  // namespace

// ---------------------------------------------------------------------------
// Set-up

void Entity_Client::SetupRenderObjects() {
  const Entity_Template* t = entityTemplate;
  // The sprite.
  RenderInstance2D::Delete(sprite);
  sprite = nullptr;
  if (t && t->renderObject2D) {
    const sRenderObject2D& d = *t->renderObject2D;
    if (Editing::IsOpen() || !(d.flags & sRenderObject2D::FLAG_HIDE_IN_GAME) || GetEntityType() == Decal_Client::s_EntityType) {
      sprite = new RenderInstance2D;
      sprite->InitFromDesc(d);
      sprite->scale = scale;
      sprite->dirty = 1;
      sprite->Update(0.0f);
      sprite->UpdateVertices();
      if (collisionSlot < 0 && !polyShape) {
        const float w = sprite->width * 0.5f, h = sprite->height * 0.5f;
        SetLocalBounds(Vector3(-w, -kSpriteHalfThickness, -h), Vector3(w, kSpriteHalfThickness, h));
      }
    }
  }
  // One instance per loaded model. A floor is its polygon and takes only the
  // look of its model: the model itself is a tile a metre across, which
  // would show as a square at the floor's placement. Only the editor shows
  // it, for a floor whose polygon is not closed yet.
  ReleaseRenderInstances();
  const bool drawnPolygon = polyShape && polyShape->filled && polyShape->IsClosed();
  const bool floor = GetEntityType() == Floor_Client::s_EntityType;
  if (t && (!floor || (!drawnPolygon && Editing::IsOpen()))) InitRenderObjects(t->renderObjects3D);
  // The polygon, when it is drawn.
  if (drawnPolygon) AddPolyShapeInstance();
}

void Entity_Client::AddPolyShapeInstance() {
  if (!g_GameRenderer) return;
  const Array<Vector3>& points = polyShape->points;
  const Array<uint16_t>& triangles = polyShape->indices;
  const int32_t vertexCount = points.Count() - 1;
  if (vertexCount < 3 || triangles.Count() < 3) return;

  static sPolyMesh scratch;
  sPolyMesh& m = scratch;
  m.positions.Resize(vertexCount);
  m.normals.Resize(vertexCount);
  m.uvs.Resize(vertexCount);
  const Vector3 lift(0.0f, GetEntityType() == Floor_Client::s_EntityType ? kFloorAboveGround : 0.0f, 0.0f);
  for (int32_t i = 0; i < vertexCount; ++i) {
    m.positions[i] = points[i] + lift;
    m.normals[i] = Vector3(0.0f, 1.0f, 0.0f);
    m.uvs[i] = Vector2(points[i].x, points[i].z);  // a texel a metre, as the floors tile
  }
  // The shared triangulation already faces up, as the camera sees it.
  int32_t count = triangles.Count() / 3;
  if (count > kPolyMaxTriangles) count = kPolyMaxTriangles;
  m.indexCount = 0;
  for (int32_t i = 0; i < count * 3; ++i) {
    const uint16_t index = triangles[i];
    if (index >= vertexCount) return;  // a stale triangulation: nothing drawn rather than garbage
    m.indices[m.indexCount++] = index;
  }

  CMesh mesh;
  mesh.vertexCount = uint32_t(vertexCount);
  mesh.positions = m.positions.items;
  mesh.normals = m.normals.items;
  mesh.texCoords[0] = m.uvs.items;
  mesh.indexCount = uint32_t(m.indexCount);
  mesh.indices = m.indices;
  const sRenderObject3D* material =
      entityTemplate && entityTemplate->renderObjects3D.Count() > 0 ? &entityTemplate->renderObjects3D[0] : nullptr;
  AddOwnedMeshInstance(mesh, material);
  mesh.Clear();  // the streams are the scratch's
}

RenderInstance3D* Entity_Client::AddOwnedMeshInstance(const CMesh& mesh, const sRenderObject3D* description) {
  if (!g_GameRenderer) return nullptr;
  VertexBuffer* buffer = g_GameRenderer->CreateMeshFromModel(mesh);
  const int32_t slot = g_GameRenderer->AddRenderInstance(description);
  RenderInstance3D* instance = g_GameRenderer->GetRenderInstance(slot);
  if (!instance) return nullptr;
  // The instance owns the mesh now: removing it releases the buffer.
  instance->vertexBuffer = buffer && buffer->vbo != 0 ? buffer : nullptr;
  if (instance->vertexBuffer) {
    sShaderOptions key;
    key.mask = instance->ComputeOptionBits();
    key.layout = instance->vertexBuffer->layout;
    instance->SelectPrograms(key, true);
  }
  renderInstances.Add(slot);
  return instance;
}

void Entity_Client::InitRenderObjects(const Array<sRenderObject3D>& objects) {
  renderInstances.Reserve(renderInstances.Count() + objects.Count());
  for (const sRenderObject3D& d : objects) {
    // Models are loaded by the preload; one that is not is simply not drawn.
    // A mod's model without a mesh gives way to the file below it.
    const CModel* model = CModelLibrary::FindModelFor(d.model, "Entity_Client::Init()", CModelLibrary::HasMesh);
    if (!model) continue;
    if (!model->mesh) {
      const char* text =
          g_Logger.Printf("[Error] Entity_Client::Init() model %s has no mesh, can't render.\n", d.model);
      OS_ERRORBOX(text);  // Abort ends the game; Retry and Ignore go on without it
      continue;
    }
    if (!g_GameRenderer) continue;
    renderInstances.Add(g_GameRenderer->AddRenderInstance(&d));
  }
}

void Entity_Client::SetupSkeleton() {
  // The body (the first instance) must be a skinned model with nodes to move.
  if (renderInstances.Count() == 0) return;
  const CModel* body = ModelOf(InstanceAt(renderInstances[0]));
  if (!body || !MeshIsSkinned(body->mesh) || ModelNodeCount(body) <= 1) return;

  // A new skeleton from the first instance whose model has nodes.
  delete skeleton;
  skeleton = new CSkeleton;  // room for the tracks and blend entries of the animation runtime
  skeleton->animate = true;
  for (int32_t slot : renderInstances) {
    const CModel* model = ModelOf(InstanceAt(slot));
    if (model && ModelNodeCount(model) > 0) {
      skeleton->Init(model);
      break;
    }
  }
  // Skinning and attachments.
  SetupSkinning();
  // The template's animations, "idle" first.
  if (entityTemplate && entityTemplate->animationSet.hash != 0)
    SetAnimationSet(AnimationLibrary::FindAnimationSet(entityTemplate->animationSet));
}

void Entity_Client::SetupSkinning() {
  if (!skeleton) return;
  for (int32_t slot : renderInstances) {
    RenderInstance3D* instance = InstanceAt(slot);
    if (!instance) continue;
    const bool skinned = InstanceIsSkinned(instance);
    instance->bones = skinned ? skeleton->skinMatrices : nullptr;
    instance->boneCount = skinned ? skeleton->nodeCount : 0;
    if (skinned && instance->mainProgram && instance->vertexBuffer) {
      sShaderOptions key = instance->GetShaderOptions();
      key.SetOption(SHADER_VERTEX_ANIMATED, true);
      key.layout = instance->vertexBuffer->layout;
      instance->SelectPrograms(key, true);
    }
  }
  skeleton->FreeExtraNodes();
  for (int32_t i = 1; i < renderInstances.Count(); ++i) {
    RenderInstance3D* instance = InstanceAt(renderInstances[i]);
    if (!instance || !instance->description) continue;
    int32_t node = -1;
    if (instance->description->attachSlot[0]) {
      sFixedHashedString<48> name;
      name.Set(instance->description->attachSlot);
      if (const CSkeleton::sNode* found = skeleton->FindNodeByHash(name.hash)) {
        node = found->index;
      } else {
        // Not skinned with the body's palette: drawn at the entity's own transform.
        instance->bones = nullptr;
        instance->boneCount = 0;
        if (FirstMissingNode(entityTemplate))
          g_Logger.Printf("[Error] Entity_Client::SetupSkinning() %s: no node %s to attach %s to\n",
                          templateName ? templateName : "", instance->description->attachSlot,
                          instance->description->model);
      }
    }
    if (node >= 0) {
      // Carried by a node, not skinned.
      instance->bones = nullptr;
      instance->boneCount = 0;
    }
    instance->attachBone = node;
    skeleton->AttachModel(ModelOf(instance), node);
  }
}

void Entity_Client::SetAnimationSet(const sAnimationSet* set) {
  animationSet = set;
  if (!skeleton || !set) return;
  skeleton->trackCache.Reserve(skeleton->trackCache.Count() + set->entries.Count());
  for (const sAnimationSet::sEntry& entry : set->entries) skeleton->GetTrack(entry.animation);
  if (const sAnimation* idle = set->GetAnimation("idle")) {
    CAnimationTrack* track = skeleton->GetTrack(idle);
    if (track) {
      skeleton->blendList.Clear();
      skeleton->blendList.Add(track);
    }
  }
}

void Entity_Client::ReleaseRenderInstances() {
  if (g_GameRenderer)
    for (int32_t slot : renderInstances) g_GameRenderer->RemoveRenderInstance(slot);
  renderInstances.Clear();
}

void Entity_Client::ReleaseRenderObjects() {
  RenderInstance2D::Delete(sprite);
  sprite = nullptr;
  ReleaseRenderInstances();
  delete skeleton;
  skeleton = nullptr;
}

// ---------------------------------------------------------------------------
// The sprite

void Entity_Client::RefreshSprite() {
  if (!sprite) return;
  sprite->scale = scale;
  const Matrix3 r = GetRotation();
  if (!(sprite->flags & RenderInstance2D::FLAG_BILLBOARD_SECOND))
    sprite->right = Vector3(r[0], r[1], r[2]) * scale;
  if (!(sprite->flags & RenderInstance2D::FLAG_BILLBOARD_RIGHT))
    sprite->second = Vector3(r[6], r[7], r[8]) * scale;
  sprite->position = position;
  sprite->dirty = 1;
}

void Entity_Client::AnimateSprite(int32_t elapsedMs) {
  if (sprite) sprite->Update(float(elapsedMs));
}

void Entity_Client::UpdateSpriteVertices() {
  if (sprite && sprite->dirty) sprite->UpdateVertices();
}

bool Entity_Client::GetSpriteSize(float* width, float* height) const {
  if (!sprite) return false;
  *width = sprite->width;
  *height = sprite->height;
  return true;
}

// ---------------------------------------------------------------------------
// Every frame and every refresh

void Entity_Client::UpdateRenderTransforms() {
  if (renderInstances.Count() == 0 || !g_GameRenderer) return;
  Matrix3x4 world;
  GetWorldMatrix3x4(world);
  // Living humans grow as the camera rises, so they stay easy to pick out.
  // (Health truncated above 1, compared as a float: no value converts out of range.)
  if (GetEntityType() == Human_Client::s_EntityType && health >= 2.0f) {
    float zoom = g_GameRenderer->zoomFactor;
    zoom = !(zoom > 0.0f) ? 0.0f : (zoom > 1.0f ? 1.0f : zoom);
    const float grow = 1.0f + kHumanZoomGrowth * zoom;
    for (int32_t row = 0; row < 3; ++row)
      for (int32_t c = 0; c < 3; ++c) world.m[row * 4 + c] *= grow;
  }
  const float top = worldBoundsMax.y;
  for (int32_t slot : renderInstances) {
    RenderInstance3D* instance = g_GameRenderer->GetRenderInstance(slot);
    if (!instance) continue;
    instance->topHeight = top;
    if (skeleton && instance->attachBone >= 0) {
      const CSkeleton::sNode* node = skeleton->GetNode(instance->attachBone);
      instance->transform = node ? Matrix3x4::Multiply(world, node->world) : world;
      continue;
    }
    instance->transform = world;
    if (skeleton && instance->bones) {
      instance->boneCount = skeleton->nodeCount;
      instance->bones = skeleton->skinMatrices;
    }
  }
}

void Entity_Client::UpdateRenderFlags() {
  if (renderInstances.Count() == 0 || !g_GameRenderer) return;
  const EntityType* type = GetEntityType();
  const bool wall = type == Wall_Client::s_EntityType;
  const bool structure = wall || type == Roof_Client::s_EntityType;
  const Light_Client* sun = Light_Client::GetDirectional();
  bool underRoof = false, inRoofShadow = false;
  if (!structure) {
    underRoof = Roof_Client::IsUnderRoof(position);
    inRoofShadow = sun && Roof_Client::IsInRoofShadow(position, sun->GetLightDirection());
  }
  const bool sunLit = sun && !(underRoof && inRoofShadow);
  // Indoors: under a roof, or on a building's floor (a map may leave its roofs out).
  const bool indoors = underRoof || (!structure && Floor_Client::IsOnFloor(position));

  for (int32_t slot : renderInstances) {
    RenderInstance3D* instance = g_GameRenderer->GetRenderInstance(slot);
    if (!instance) continue;
    const sRenderObject3D* d = instance->description;
    instance->layer = underRoof || wall ? kUnderRoofLayer : 0;
    // The scene shader lights what lies indoors with the indoor ambient light.
    instance->instanceValue = indoors ? kUnderRoofLayer : 0;
    if (!structure) instance->skipCastShadows = (d && d->skipCastShadows) || !sunLit;
    // Options change only on a program; without one (no device) there is nothing to re-select.
    if (!instance->mainProgram) continue;
    sShaderOptions key = instance->GetShaderOptions();
    const uint64_t current = key.mask;
    const bool directional = sunLit && (instance->ComputeOptionBits() >> SHADER_LIGHTING_DIRECTIONAL & 1u);
    key.SetOption(SHADER_LIGHTING_DIRECTIONAL, directional);
    if (d && d->windAnimated == sRenderObject3D::WIND_AUTO) {
      // Curtains under a roof hang still.
      key.SetOption(SHADER_WIND_ANIM, !underRoof);
      if (underRoof) key.layout.RemoveColor();
    }
    if (key.mask != current) {
      instance->SelectPrograms(key, false);
      ++s_ProgramSelections;
    }
  }
}
