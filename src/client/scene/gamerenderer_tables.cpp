// The renderer's mesh and render-instance tables, and its effect pools.
#include <cstring>

#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "common/cvm/modellibrary.h"
#include "core/utils.h"

namespace {
VertexBuffer* ModelMeshOfRenderer(const char* path) {
  return g_GameRenderer ? g_GameRenderer->GetModelMesh(path) : nullptr;
}

// The first free slot from 1 upward, -1 when the table is full.
int32_t FreeMeshSlot(const sMeshTable& table) {
  for (int32_t i = 1; i < table.count; ++i)
    if (table.items[i].vbo == 0) return i;
  return -1;
}

void ForgetModelMeshOfRenderer(const char* path) {
  if (g_GameRenderer) g_GameRenderer->ForgetModelMesh(path);
}
}  // namespace

void GameRenderer_InstallModelMeshHook(bool install) {
  RenderInstance3D_SetModelMeshHook(install ? ModelMeshOfRenderer : nullptr);
  CModelLibrary::SetReplacedHook(install ? ForgetModelMeshOfRenderer : nullptr);
}

// ---------------------------------------------------------------------------
// Meshes

VertexBuffer* GameRenderer::GetModelMesh(const char* path) {
  if (!path || !path[0] || meshes.count == 0) return nullptr;
  const uint32_t hash = Utils::HashString(path);
  if (hash == 0) return nullptr;
  // A hash hit counts only when the path text matches too.
  for (int32_t i = 1; i < meshes.count; ++i)
    if (meshes.items[i].ownerValue == hash && meshes.items[i].vbo != 0 && size_t(i) < meshPaths.size() &&
        meshPaths[size_t(i)] == path)
      return &meshes.items[i];
  CModel* model = CModelLibrary::LoadModel(path);
  if (!model || !model->mesh) return &meshes.items[0];
  VertexBuffer* slot = CreateMeshFromModel(*model->mesh);
  if (slot == &meshes.items[0]) return slot;  // the default mesh never takes a hash
  slot->ownerValue = hash;
  const int32_t index = GetMeshSlot(slot);
  if (index >= 0 && size_t(index) < meshPaths.size()) meshPaths[size_t(index)] = path;
  return slot;
}

void GameRenderer::ForgetModelMesh(const char* path) {
  if (!path) return;
  for (std::string& p : meshPaths)
    if (p == path) p.clear();
}

VertexBuffer* GameRenderer::CreateMeshFromModel(const CMesh& mesh) {
  if (meshes.count == 0) return nullptr;
  const int32_t index = FreeMeshSlot(meshes);
  if (index < 0) return &meshes.items[0];
  VertexBuffer* slot = &meshes.items[index];
  sVertexLayout layout;
  VertexBuffer::MakeLayoutFromMesh(mesh, &layout);
  if (!slot->Create(layout, int32_t(mesh.vertexCount), mesh.indices, int32_t(mesh.indexCount), false))
    return &meshes.items[0];
  return slot;
}

VertexBuffer* GameRenderer::CreateMeshBuffer(const sVertexLayout& layout, int32_t vertexCount, int32_t indexCount,
                                             bool dynamic) {
  if (meshes.count == 0) return nullptr;
  const int32_t index = FreeMeshSlot(meshes);
  if (index < 0) return &meshes.items[0];
  VertexBuffer* slot = &meshes.items[index];
  // Create interleaves the sources, rewrites offsets and stride and makes
  // the vertex array; an empty upload makes nothing, so the slot stays free.
  if (!slot->Create(layout, vertexCount, nullptr, indexCount, dynamic)) return &meshes.items[0];
  slot->ownerValue = 0;
  if (size_t(index) < meshPaths.size()) meshPaths[size_t(index)].clear();
  return slot;
}

int32_t GameRenderer::GetMeshSlot(const VertexBuffer* mesh) const {
  if (!mesh || !meshes.items || mesh < meshes.items || mesh >= meshes.items + meshes.count) return -1;
  return int32_t(mesh - meshes.items);
}

// ---------------------------------------------------------------------------
// Render instances

int32_t GameRenderer::AddRenderInstance(const sRenderObject3D* description) {
  int32_t index = -1;
  for (int32_t i = 1; i < renderInstances.Count(); ++i)
    if (!renderInstances[i].inUse) {
      index = i;
      break;
    }
  if (index < 0) {
    // Full (or never sized): double, keeping every index.
    index = renderInstances.Count();
    const int32_t grown = index > 1 ? index * 2 : kInstanceReserve;
    renderInstances.Reserve(grown);
    renderInstances.Resize(grown);
    if (index == 0) index = 1;
  }
  sRenderInstanceEntry& entry = renderInstances[index];
  if (!entry.instance) entry.instance = new RenderInstance3D;
  entry.inUse = 1;
  entry.instance->SetMaterial(description);
  return index;
}

void GameRenderer::RemoveRenderInstance(int32_t index) {
  if (index <= 0 || index >= renderInstances.Count() || !renderInstances[index].inUse) return;
  sRenderInstanceEntry& entry = renderInstances[index];
  RenderInstance3D* instance = entry.instance;
  // A mesh made for this instance goes with it; model files' meshes and the
  // default mesh stay for everyone else.
  const int32_t slot = GetMeshSlot(instance->vertexBuffer);
  if (slot > 0 && meshes.items[slot].vbo != 0 && meshes.items[slot].ownerValue == 0) meshes.items[slot].Release();
  instance->Init();
  entry.inUse = 0;
}

void GameRenderer::SetUnblendedInstanceFlag(int32_t slot, uint32_t flag) {
  // Blended instances keep no flags.
  RenderInstance3D* instance = GetRenderInstance(slot);
  if (instance && instance->blendMode == LAYERBLEND_NONE) instance->flags = uint8_t(instance->flags | flag);
}

RenderInstance3D* GameRenderer::GetRenderInstance(int32_t index) const {
  if (index <= 0 || index >= renderInstances.Count() || !renderInstances[index].inUse) return nullptr;
  return renderInstances[index].instance;
}

// ---------------------------------------------------------------------------
// Effect pools

void GameRenderer::PreallocateRenderFX() { effects.Preallocate(); }

void GameRenderer::StopRenderFXOfEntity(uint32_t entityId) { effects.StopRenderFXOfEntity(entityId); }
