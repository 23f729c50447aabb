// The frame's render lists: visible instances of the client entities sorted
// into four lists, merged into instanced batches and drawn batch by batch;
// sprites and sprite effects as 2D items in height order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/entities/decal_client.h"
#include "client/entities/entity_client.h"
#include "client/entities/envparticles_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/editing.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "core/ratelimit.h"

namespace {
// Game flag bits of the four players' deployment.
constexpr uint32_t kDeployingFlags = kAllClients * GAMEFLAG_DEPLOY;
// Blended instances beyond 64 m are left out at the lowest effects quality,
// fading out from 45 m.
constexpr float kLowVfxRangeSquared = 4096.0f;
// Together with the factor below this gives a linear ramp: 0.05263158 is 1/19 and 45 + 19 = 64, so
// the fade reaches zero where the squared range of 4096 cuts off. Change the three values
// together, or instances will pop at the edge.
constexpr float kLowVfxFadeStart = 45.0f;
constexpr float kLowVfxFadePerMetre = 0.05263158f;
// Tall things are tested as if they were no taller than a storey.
constexpr float kTallBoundsTop = 7.0f;
// The cap is a jump, not a clamp at 7: a box top at 6.9 stays 6.9, while one at 7.5 is tested as
// 2.1.
constexpr float kCappedTop = 2.1f;
// Widens the tested boxes in x and z; heights get no margin.
constexpr float kBoxMargin = 1.0f;
constexpr float kSameItemHeight = 0.001f;
// The owner byte of a sprite effect that hides it from the lists.
constexpr int32_t kRenderFXHiddenByte = 0;

LogRateLimiter<4> g_ListLogLimiter;
enum eListLog : uint32_t { LOG_BATCHES_FULL = 1, LOG_BONES = 2 };
bool AllowListLog(eListLog kind) {
  return g_ListLogLimiter.Allow(0, kind, OS_GetTimeMicroseconds() / 1000u, 1000u);
}

// A box passes a plane when its corner farthest along the normal lies on or
// in front of it.
bool BoxInFrustum(const Vector3& mn, const Vector3& mx, const float planes[16], const uint8_t signs[4]) {
  // Bits 1, 2 and 4 of the sign byte stand for x, y and z, and a set bit picks the minimum corner.
  // For a normal of (-1, 0, 0) that is mn.x, the farthest point along it. The signs must therefore
  // come from the same planes. A box outside the view near a frustum edge can still pass, which
  // costs a draw but loses nothing.
  for (int32_t i = 0; i < 4; ++i) {
    const float* p = planes + i * 4;
    const float x = (signs[i] & 1) ? mn.x : mx.x;
    const float y = (signs[i] & 2) ? mn.y : mx.y;
    const float z = (signs[i] & 4) ? mn.z : mx.z;
    if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0.0f) return false;
  }
  return true;
}

// Appends unless a fixed array is full; false when dropped.
template <typename T>
bool AddRecord(Array<T>& array, const T& record) {
  // A growable array at its capacity still goes on to Add; only a fixed one refuses the record.
  if (array.Count() >= array.Capacity() && array.IsFixed()) return false;
  array.Add(record);
  return true;
}

// Lower items come first, so higher ones are drawn over them. Within the tolerance, texture and
// then blend mode decide, which keeps like items together. Heights 0, 0.0008 and 0.0016 show the
// missing transitivity: neighbours count as level, yet the first is below the third.
int32_t CompareItems(const sRenderItem& a, const sRenderItem& b) {
  const float ha = a.Height(), hb = b.Height();
  if (std::fabs(ha - hb) > kSameItemHeight) return ha < hb ? -1 : 1;
  if (a.glTexture != b.glTexture) return a.glTexture < b.glTexture ? -1 : 1;
  if (a.blendMode != b.blendMode) return a.blendMode < b.blendMode ? -1 : 1;
  return 0;
}

// Bottom-up merge sort: the height tolerance makes the order not transitive,
// which the standard sorts do not allow; a merge stays in bounds whatever
// the comparison answers.
void SortItems(Array<sRenderItem>& items, std::vector<sRenderItem>& scratch) {
  const int32_t n = items.Count();
  if (n < 2) return;
  scratch.resize(size_t(n));
  sRenderItem* from = items.Data();
  sRenderItem* to = scratch.data();
  // Runs of length width are already sorted and get merged in pairs. Five items take three passes,
  // with widths 1, 2 and 4.
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      // Both ends are clamped to n, so a run without a partner is simply copied: with n = 5, width
      // = 2 and lo = 4, mid and hi are both 5. In the merge the right run wins only when strictly
      // smaller, which keeps equal items in the order they came.
      const int32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      int32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = CompareItems(from[j], from[i]) < 0 ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in the scratch buffer and has to be copied back.
  if (from != items.Data()) std::copy(from, from + n, items.Data());
}

// Ascending keys in the order of RenderInstance3D::CompareSortKeys (high
// word, then low word: the plain 64-bit order), equal keys in the order they
// came. A stable radix sort: a frame sorts thousands of keys, and byte
// positions that all keys share cost one counting pass.
void SortCandidates(Array<sRenderCandidate>& candidates, std::vector<sRenderCandidate>& scratch) {
  const int32_t n = candidates.Count();
  if (n < 2) return;
  scratch.resize(size_t(n));
  sRenderCandidate* from = candidates.Data();
  sRenderCandidate* to = scratch.data();
  for (int32_t shift = 0; shift < 64; shift += 8) {
    // Counts are stored one slot up, so that after the running sum counts[d] is the first target
    // position of digit d. Digits 2, 0, 2 give counts[1] = 1 and counts[3] = 2; summed, digit 0
    // starts at 0 and digit 2 at 1. Digit 255 needs the 257th slot.
    uint32_t counts[257] = {};
    for (int32_t i = 0; i < n; ++i) ++counts[((from[i].key >> shift) & 0xFF) + 1];
    // A skipped pass does not swap the buffers, so the number of swaps varies and the final copy
    // has to check where the result ended up.
    if (counts[((from[0].key >> shift) & 0xFF) + 1] == uint32_t(n)) continue;
    for (int32_t d = 0; d < 256; ++d) counts[d + 1] += counts[d];
    // Walking forward keeps equal digits in their previous order. The passes go from the lowest
    // byte to the highest and depend on this, or the order of the lower bytes would be lost.
    for (int32_t i = 0; i < n; ++i) to[counts[(from[i].key >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != candidates.Data()) std::copy(from, from + n, candidates.Data());
}

Entity_Common* ClientEntity(uint32_t id) {
  return g_GameClient ? g_GameClient->GetEntity(id) : nullptr;
}

sShaderProgram* ListProgram(const RenderInstance3D& instance, int32_t list) {
  switch (list) {
    case RENDERLIST_DEPTH:
      return instance.depthProgram;
    case RENDERLIST_GOSSAO:
      return instance.gossaoProgram;
    // The solid and blended lists both draw with the main program.
    default:
      return instance.mainProgram;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Storage

sRenderLists::sRenderLists() {
  // All arrays share one index, the row of an instance, and are allocated once at full size. A row
  // holds the twelve floats of a 3x4 matrix.
  worldRows = new float[kMaxRows][12];
  colors = new float[kMaxRows][4];
  parameters = new float[kMaxRows][4];
  castHeights = new float[kMaxRows];
  bonePalettes = new const Matrix3x4*[kMaxRows];
  boneCounts = new int32_t[kMaxRows];
  // Holds the palettes of one batch at a time, with kBones matrices per instance. No batch may
  // have more than kMaxBatchInstances instances with bones, or DrawRenderList would write past the
  // end.
  boneScratch = new Matrix3x4[size_t(kMaxBatchInstances) * kBones];
}

sRenderLists::~sRenderLists() {
  delete[] worldRows;
  delete[] colors;
  delete[] parameters;
  delete[] castHeights;
  // Frees the array of pointers; the palettes they point to belong elsewhere.
  delete[] bonePalettes;
  delete[] boneCounts;
  delete[] boneScratch;
}

void GameRenderer::RefreshSceneSource() {
  // A fixed source keeps the values it was given instead of following the game client.
  if (sceneSource.fixed) return;
  sceneSource.entities = g_GameClient ? &g_GameClient->entityList : nullptr;
  sceneSource.gameFlags = g_GameClient ? g_GameClient->gameFlags : 0u;
  sceneSource.clientTimeMs = g_GameClient ? g_GameClient->clientTime : 0;
  sceneSource.clientState = g_GameClient ? g_GameClient->GetState() : GAMECLIENT_STATE_MENUS;
  sceneSource.clientFlags = g_GameClient ? g_GameClient->flags : 0u;
  // The mask keeps the index within 0 to 3 whatever the connection holds.
  sceneSource.playerIndex = g_GameClient ? g_GameClient->connection.ownPlayerIndex & 3 : 0;
}

// ---------------------------------------------------------------------------
// Building

void GameRenderer::ResetRenderLists() {
  sRenderLists& l = renderLists;
  // The first reset reserves room in the lists; later ones only clear them.
  if (!l.sized) {
    for (int32_t i = 0; i < RENDERLIST_COUNT; ++i) {
      l.candidates[i].Reserve(sRenderLists::kInitialRecords);
      l.batches[i].Reserve(sRenderLists::kInitialRecords);
    }
    l.sized = true;
  }
  for (int32_t i = 0; i < RENDERLIST_COUNT; ++i) {
    l.candidates[i].Clear();
    l.batches[i].Clear();
  }
  l.items.Clear();
  // Batches refer to rows by number, so the rows may restart only when the batches are cleared as
  // well.
  l.rowCount = 0;
}

void GameRenderer::InitRenderItem(sRenderItem* item, const RenderInstance2D& sprite) {
  item->blendMode = sprite.blendMode;
  // The sprite flag is negative and the item field positive, hence the swapped 0 and 1.
  item->depthTest = (sprite.flags & RenderInstance2D::FLAG_NO_DEPTH_TEST) ? 0 : 1;
  memcpy(item->corners, sprite.corners, sizeof(item->corners));
  // The texture is resolved to its GL name here, so sorting and drawing compare and use GL names
  // directly.
  item->glTexture = g_TextureManager.GetTexture(sprite.texture).glName;
}

// Fills the lists for one frame in a single walk over the entities, then adds sprite effects,
// sorts the items and builds the batches. In both masks bit 1 selects static entities and bit 2
// dynamic ones, so 3 takes both. With cull false every box counts as visible.
void GameRenderer::BuildRenderLists(bool mainLists, uint32_t shadowMask, uint32_t occlusionMask, bool cull) {
  ResetRenderLists();
  // Leaves after the reset, so turning entities off empties the lists instead of drawing the last
  // frame again.
  if (!drawEntities) return;
  RefreshSceneSource();
  sRenderLists& l = renderLists;

  float planes[16];
  uint8_t signs[4];
  // Visibility is tested against the renderer's own camera, while DrawRenderList is handed its
  // camera by the caller.
  camera.ComputeFrustumPlanes(planes, signs);
  const bool revealed = Editing::IsOpen() || g_FogOfWarReveal != 0;
  const bool deploying = (sceneSource.gameFlags & kDeployingFlags) != 0;
  const Entity_Client* editorSelected = Editing::IsOpen() ? Editing::SelectedEntity() : nullptr;
  const bool lowVfx = g_Options.vfxQuality == 0;
  const Vector3 eye = camera.position;
  const sSceneDirectionalLight* light = directionalLight;
  // The shadow box reaches along the light down to the lowest point of the
  // scene; a light that does not point down casts nothing further.
  const bool projectShadows = light && light->direction.y < -1e-4f;

  auto addCandidate = [&](int32_t list, RenderInstance3D* instance, int32_t pass) {
    // The sort key depends on the pass, so one instance can sit in several lists under different
    // keys. A full fixed list drops the candidate silently.
    AddRecord(l.candidates[list], sRenderCandidate{instance->GetSortKey(pass), instance});
  };
  auto addItem = [&](const RenderInstance2D& sprite) {
    // Checked before the item is filled in, which spares the texture lookup for an item that would
    // be dropped.
    if (l.items.Count() >= l.items.Capacity() && l.items.IsFixed()) return;
    sRenderItem item;
    InitRenderItem(&item, sprite);
    l.items.Add(item);
  };

  for (Entity_Client* e = sceneSource.entities ? sceneSource.entities->FirstOwner() : nullptr; e;
       e = e->clientNode.NextOwner()) {
    // Who is not drawn at all.
    if (e->IsActive() && !revealed) continue;
    const Entity_Template* tmpl = e->GetTemplate();
    // The editor shows these entities regardless, so that they can be selected and edited.
    if (!Editing::IsOpen() && tmpl && tmpl->hideInGame) continue;
    const EntityType* type = e->GetEntityType();
    if (type && type == Human_Client::s_EntityType) {
      if (!drawHumans) continue;
      const Human_Client* human = static_cast<const Human_Client*>(e);
      const Human_Template* ht = static_cast<const Human_Template*>(tmpl);
      // Skips a good guy controlled by all clients while any player's deploy flag is set, unless
      // the template asks to be shown. The skip comes before the sprite step, so the sprite goes
      // too.
      if (deploying && human->controllerMask == kAllClients && ht && ht->type == HUMAN_GOODGUY &&
          !ht->shownWhileDeploying)
        continue;
    }

    // The sprite (decals reach the scene through the clusters; the
    // editor's selected particle emitter shows its own gizmo).
    if (e->sprite && !(type && type == Decal_Client::s_EntityType) &&
        !(editorSelected == e && type && type == EnvParticles_Client::s_EntityType))
      addItem(*e->sprite);

    // Comes after the sprite step, because an entity without 3D instances may still have a sprite
    // to show.
    if (e->renderInstances.IsEmpty()) continue;

    // What this entity takes part in.
    const bool dynamic = (tmpl && tmpl->dynamic) || e->skeleton != nullptr;
    // A skeleton makes an entity dynamic even when its template does not say so.
    const uint32_t bit = dynamic ? 2u : 1u;
    const bool shadows = (shadowMask & bit) && dynamicShadowsEnabled && light;
    const bool occlusion = (occlusionMask & bit) != 0;

    // The boxes, each tested at most once.
    Vector3 mn = e->worldBoundsMin, mx = e->worldBoundsMax;
    // The lowered top is used by both box tests below, so it also shortens the projected shadow.
    if (mx.y > kTallBoundsTop) mx.y = kCappedTop;
    // -1 means not tested yet, 0 outside and 1 inside. Without culling both start at 1 and the
    // tests never run.
    int8_t mainPass = cull ? -1 : 1, shadowPass = cull ? -1 : 1;
    auto mainVisible = [&]() {
      if (mainPass < 0) {
        const Vector3 a(mn.x - kBoxMargin, mn.y, mn.z - kBoxMargin), b(mx.x + kBoxMargin, mx.y, mx.z + kBoxMargin);
        mainPass = BoxInFrustum(a, b, planes, signs) ? 1 : 0;
      }
      return mainPass == 1;
    };
    auto shadowVisible = [&]() {
      if (shadowPass < 0) {
        Vector3 a = mn, b = mx;
        if (projectShadows) {
          // t is the distance along the light from the box top down to the lowest point of the
          // scene. With a top of 2, a lowest point of 0 and a direction of (0.6, -0.8, 0), t is
          // 2.5 and the shadow reaches 1.5 further in x. projectShadows keeps the divisor away
          // from zero.
          const float t = (mx.y - mapInfo.sceneMinY) / -light->direction.y;
          // The two bits of c run through the four corners of the box top. The box grows to take
          // in their landing points, so an object out of view still casts a shadow that falls into
          // it.
          for (int32_t c = 0; c < 4; ++c) {
            const float x = (c & 1) ? mx.x : mn.x, z = (c & 2) ? mx.z : mn.z;
            const Vector3 p(x + light->direction.x * t, mapInfo.sceneMinY, z + light->direction.z * t);
            a.x = std::min(a.x, p.x), a.y = std::min(a.y, p.y), a.z = std::min(a.z, p.z);
            b.x = std::max(b.x, p.x), b.z = std::max(b.z, p.z);
          }
        }
        a.x -= kBoxMargin, a.z -= kBoxMargin, b.x += kBoxMargin, b.z += kBoxMargin;
        shadowPass = BoxInFrustum(a, b, planes, signs) ? 1 : 0;
      }
      return shadowPass == 1;
    };

    // Each instance into its lists.
    for (int32_t slot : e->renderInstances) {
      RenderInstance3D* instance = GetRenderInstance(slot);
      // Without a vertex array there is nothing to draw, so the instance joins no list.
      if (!instance || !instance->vertexBuffer || instance->vertexBuffer->vao == 0) continue;
      // The variant is written back into the instance, before the alpha test check and the sort
      // key below are evaluated.
      if (g_DevMode) instance->mainProgram = GetProgramVariant(instance->mainProgram);
      if (!drawAlphaTested && instance->mainProgram &&
          instance->mainProgram->options.HasOption(SHADER_PIXEL_ALPHA_TEST))
        continue;
      const bool blended = instance->blendMode != LAYERBLEND_NONE;
      if (!drawBlended && blended) continue;
      // Handled before the skipMain check, so an instance left out of the main pass can still cast
      // a shadow. The box test stands last because it is the costliest condition.
      if (shadows && !blended && !instance->skipCastShadows && instance->depthProgram && shadowVisible())
        addCandidate(RENDERLIST_DEPTH, instance, RenderInstance3D::PASS_DEPTH);
      // Also keeps the instance out of the GOSSAO list, not just the main ones.
      if (instance->skipMain) continue;
      if (occlusion && !instance->skipGossao && gossaoEnabled && instance->gossaoProgram && mainVisible())
        addCandidate(RENDERLIST_GOSSAO, instance, RenderInstance3D::PASS_GOSSAO);
      if (mainLists && instance->mainProgram && mainVisible()) {
        if (!blended) {
          addCandidate(RENDERLIST_SOLID, instance, RenderInstance3D::PASS_MAIN);
        } else {
          // Measured from the instance's own origin, not from the entity's box. SortRenderLists
          // fades the alpha of those that remain by the same distance.
          const Vector3 d = instance->transform.GetTranslation() - eye;
          if (!lowVfx || d.LengthSquared() < kLowVfxRangeSquared)
            addCandidate(RENDERLIST_BLENDED, instance, RenderInstance3D::PASS_MAIN);
        }
      }
    }
  }

  // Live sprite effects whose owner is shown.
  for (RenderFX* fx = effects.activeRenderFX.FirstOwner(); fx; fx = fx->NextOwner()) {
    if (fx->type != RenderFX::TYPE_SPRITE || fx->state == RenderFX::STATE_FINISHED) continue;
    if (fx->ownerBytes[kRenderFXHiddenByte]) continue;
    // An effect without an entity, or whose entity is no longer found, is still shown.
    if (fx->entityId) {
      const Entity_Common* owner = ClientEntity(fx->entityId);
      if (owner && owner->IsActive() && !revealed) continue;
    }
    addItem(fx->sprite);
  }

  // Both calls stand before SortItems, so whatever they append to the items is put in height order
  // with the rest.
  CollectEntityRenderItems();
  CollectObjectiveMarks();
  // Static, so the buffer is kept from frame to frame instead of being allocated each time.
  static std::vector<sRenderItem> scratch;
  SortItems(l.items, scratch);
  SortRenderLists();
}

// ---------------------------------------------------------------------------
// Sorting and batching

void GameRenderer::SortRenderLists() {
  sRenderLists& l = renderLists;
  const bool lowVfx = g_Options.vfxQuality == 0;
  const Vector3 eye = camera.position;
  // All lists draw on one pool of rows, so when it runs out the later lists go short first.
  for (int32_t list = 0; list < RENDERLIST_COUNT; ++list) {
    Array<sRenderCandidate>& candidates = l.candidates[list];
    if (candidates.IsEmpty()) continue;
    SortCandidates(candidates, l.sortScratch);
    // Starting from null for each list keeps a batch from spanning two lists.
    sRenderBatch* batch = nullptr;
    for (const sRenderCandidate& candidate : candidates) {
      // Once every row is used a candidate joins no batch: a batch only ever
      // draws rows written for it this frame.
      if (l.rowCount >= sRenderLists::kMaxRows) break;
      // The batch must be chosen before the row is written: a new batch takes the current rowCount
      // as its first row. As candidates are handled one by one, the rows of a batch lie next to
      // each other.
      batch = AddToRenderList(batch, candidate, list);
      // No batch means no row is written either, so instance counts and rows stay in step. The
      // next candidate tries to open a batch afresh.
      if (!batch) continue;
      const int32_t row = l.rowCount;
      AddInstanceData(*candidate.instance);
      if (list == RENDERLIST_BLENDED && lowVfx) {
        // At 50 m the fade is 1 - 5/19, about 0.74. The inner max keeps it at 1 nearer than 45 m
        // and the outer one stops it from going negative. Only the alpha in the frame's row
        // changes, not the colour of the instance.
        const float d = (candidate.instance->transform.GetTranslation() - eye).Length();
        const float fade = 1.0f - std::max(0.0f, (d - kLowVfxFadeStart) * kLowVfxFadePerMetre);
        l.colors[row][3] *= std::max(fade, 0.0f);
      }
    }
    // Solid batches go from the highest top to the lowest, blended ones from the lowest up so that
    // higher layers cover lower ones. The sorts are stable, so equal heights keep their key order.
    // Rows stay where they are, since batches find them by firstInstance.
    Array<sRenderBatch>& batches = l.batches[list];
    if (list == RENDERLIST_SOLID)
      std::stable_sort(batches.begin(), batches.end(),
                       [](const sRenderBatch& a, const sRenderBatch& b) { return a.depth > b.depth; });
    else if (list == RENDERLIST_BLENDED)
      std::stable_sort(batches.begin(), batches.end(),
                       [](const sRenderBatch& a, const sRenderBatch& b) { return a.depth < b.depth; });
  }
}

// Joins the candidate to the previous batch or opens a new one, and returns the batch it went
// into. Only the previous batch is considered, which suffices because the candidates arrive sorted
// by key. The caller must write exactly one row for every non-null result.
sRenderBatch* GameRenderer::AddToRenderList(sRenderBatch* previous, const sRenderCandidate& candidate, int32_t list) {
  const RenderInstance3D& instance = *candidate.instance;
  const float top = instance.topHeight;
  // A batch writes one stencil value for all its instances: solid instances
  // of another layer (under a roof, walls) or SSAO mark open their own batch.
  const uint8_t stencil = list == RENDERLIST_SOLID && instance.blendMode == LAYERBLEND_NONE
                              ? uint8_t(instance.layer | (instance.flags & RenderInstance3D::FLAG_SSAO))
                              : 0;
  // The full diffuse texture index is compared for the solid and blended lists; the other two rely
  // on the key alone.
  if (previous && previous->instanceCount < previous->maxInstances && previous->sortKey == candidate.key &&
      (list >= RENDERLIST_DEPTH || previous->diffuseTexture == uint16_t(instance.diffuseTexture)) &&
      previous->stencilValue == stencil) {
    ++previous->instanceCount;
    // A batch is ordered by the highest top among its instances.
    previous->depth = std::max(previous->depth, top);
    return previous;
  }
  Array<sRenderBatch>& batches = renderLists.batches[list];
  if (batches.Count() >= batches.Capacity() && batches.IsFixed()) {
    // Merging into the last batch instead would overrun its uniform arrays.
    if (AllowListLog(LOG_BATCHES_FULL))
      g_Logger.Printf("[Warning] GameRenderer::AddToRenderList() list %d has no room for a batch, instance dropped\n",
                      list);
    return nullptr;
  }
  sRenderBatch b;
  b.program = ListProgram(instance, list);
  b.sortKey = candidate.key;
  // The main lists need all three textures and the blend mode, the depth list just the diffuse
  // texture for alpha testing, and the GOSSAO list none.
  if (list <= RENDERLIST_BLENDED) {
    b.blendMode = uint8_t(instance.blendMode);
    b.diffuseTexture = uint16_t(instance.diffuseTexture);
    b.specularTexture = uint16_t(instance.specularTexture);
    b.detailTexture = uint16_t(instance.detailTexture);
  } else if (list == RENDERLIST_DEPTH) {
    b.diffuseTexture = uint16_t(instance.diffuseTexture);
  }
  b.stencilValue = stencil;
  b.depth = top;
  const VertexBuffer* mesh = instance.vertexBuffer;
  b.vertexArray = mesh->vao;
  b.indexBuffer = mesh->ibo;
  // A negative count is raised to zero first; cast directly it would become a huge unsigned
  // number.
  b.drawCount = uint32_t(std::max(mesh->drawCount, 0));
  b.primitive = uint8_t(instance.primitive);
  b.firstInstance = renderLists.rowCount;
  b.instanceCount = 1;
  // The smaller skinned limit applies only if the mesh has bones and the program takes them. Both
  // limits are stored in a byte and must stay at or below 255.
  const bool skinned = mesh->layout.IsSkinned() && b.program && b.program->boneMatrixArray >= 0;
  b.maxInstances = uint8_t(skinned ? sRenderLists::kMaxSkinnedInstances : sRenderLists::kMaxBatchInstances);
  batches.Add(b);
  // Taken after Add, since growing the array may move its elements and leave the old pointer
  // dangling.
  return &batches[batches.Count() - 1];
}

bool GameRenderer::AddInstanceData(const RenderInstance3D& instance) {
  sRenderLists& l = renderLists;
  // Returns false without touching anything when the rows are used up; SortRenderLists checks the
  // same limit before it opens a batch.
  if (l.rowCount >= sRenderLists::kMaxRows) return false;
  const int32_t row = l.rowCount;
  memcpy(l.worldRows[row], instance.transform.m, sizeof(l.worldRows[row]));
  memcpy(l.colors[row], instance.color.Data(), sizeof(l.colors[row]));
  l.parameters[row][0] = instance.specularIntensity;
  l.parameters[row][1] = instance.shininess;
  l.parameters[row][2] = float(instance.instanceValue);
  l.parameters[row][3] = 0.0f;
  // Zero in the instance stands for the renderer's default cast height.
  l.castHeights[row] = instance.gossaoCastHeight != 0.0f ? instance.gossaoCastHeight : gossaoCastHeight;
  const bool skinned = instance.vertexBuffer && instance.vertexBuffer->layout.IsSkinned();
  // Just the pointer is stored, so the instance's bones must stay alive and in place until the
  // list is drawn.
  l.bonePalettes[row] = skinned ? instance.bones : nullptr;
  l.boneCounts[row] = skinned ? instance.boneCount : 0;
  ++l.rowCount;
  return true;
}

// ---------------------------------------------------------------------------
// Drawing

// Row-major matrices, uploaded transposed.
void GameRenderer_SetCameraMatrices(const sShaderProgram& program, const Camera& camera) {
  // A negative location means the program does not have this uniform.
  if (program.projMatrix >= 0) g_GL.glUniformMatrix4fv(program.projMatrix, 1, GL_TRUE, camera.projection.m);
  if (program.viewMatrix >= 0) g_GL.glUniformMatrix4fv(program.viewMatrix, 1, GL_TRUE, camera.view.m);
}

void GameRenderer_FillBoneBlock(Matrix3x4* block, const Matrix3x4* palette, int32_t count) {
  // Blocks of neighbouring instances lie kBones apart, so a longer palette would run into the next
  // one and, for the last instance, past the buffer.
  if (count > sRenderLists::kBones) {
    if (AllowListLog(LOG_BONES))
      g_Logger.Printf("[Warning] GameRenderer: a bone palette of %d matrices, only %d are drawn\n", count,
                      sRenderLists::kBones);
    count = sRenderLists::kBones;
  }
  // A null palette fills the block with default-constructed matrices.
  for (int32_t i = 0; i < count; ++i) block[i] = palette ? palette[i] : Matrix3x4();
}

void GameRenderer::DrawRenderList(const Camera& drawCamera, int32_t list) {
  if (list < 0 || list >= RENDERLIST_COUNT) return;
  const sRenderLists& l = renderLists;
  // UseProgram stands first in the condition below, so it is called for every batch drawn, even
  // while this flag is set.
  bool first = true;
  for (const sRenderBatch& b : l.batches[list]) {
    sShaderProgram* program = b.program;
    // A batch without a usable program is passed over before it changes any render state.
    if (!program || !program->glName) continue;
    // Solid instances write their flags byte into the stencil.
    if (list == RENDERLIST_SOLID && b.stencilValue) {
      Render::SetStencilFunc(FUNC_ALWAYS, b.stencilValue, 0xFF);
      Render::SetStencilTest(true);
    } else {
      // Needed for every other batch, or it would go on writing the stencil value of the batch
      // before it.
      Render::SetStencilTest(false);
    }
    // Textures and blending.
    if (list <= RENDERLIST_BLENDED) {
      g_TextureManager.Bind(b.diffuseTexture, 0);
      g_TextureManager.Bind(b.specularTexture, 1);
      g_TextureManager.Bind(b.detailTexture, 2);
      LayerBlend_Apply(b.blendMode);
    } else if (list == RENDERLIST_DEPTH && program->options.HasOption(SHADER_PIXEL_ALPHA_TEST)) {
      g_TextureManager.Bind(b.diffuseTexture, 0);
    }
    // The camera, whenever the program changes (and for the list's first
    // batch, whose program may still hold another camera's matrices).
    if (Render::UseProgram(program->glName) || first) GameRenderer_SetCameraMatrices(*program, drawCamera);
    first = false;
    // The batch's rows.
    const int32_t n = b.instanceCount, row = b.firstInstance;
    // The pointer to the first row is enough: the n matrices follow each other in memory. The
    // other per-row arrays are uploaded the same way.
    if (program->modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(program->modelMatrix, n, GL_FALSE, l.worldRows[row]);
    if (program->multiplyColor >= 0) g_GL.glUniform4fv(program->multiplyColor, n, l.colors[row]);
    if (program->fragInstanceData >= 0) g_GL.glUniform4fv(program->fragInstanceData, n, l.parameters[row]);
    if (program->aoCastHeight >= 0) g_GL.glUniform1fv(program->aoCastHeight, n, l.castHeights + row);
    if (program->boneMatrixArray >= 0) {
      for (int32_t i = 0; i < n; ++i)
        GameRenderer_FillBoneBlock(l.boneScratch + i * sRenderLists::kBones, l.bonePalettes[row + i],
                                   l.boneCounts[row + i]);
      // Uploads full blocks, including for instances with fewer bones, because every instance's
      // palette starts at a multiple of kBones.
      g_GL.glUniformMatrix3x4fv(program->boneMatrixArray, n * sRenderLists::kBones, GL_FALSE, l.boneScratch[0].m);
    }
    // One instanced draw.
    Render::DrawVertexArray(b.vertexArray, b.indexBuffer != 0, 0, int32_t(b.drawCount), b.primitive, n);
  }
}

// Puts the items back in order if the list changed after BuildRenderLists sorted it. It keeps a
// scratch buffer of its own.
void RenderItems_Sort() {
  static std::vector<sRenderItem> scratch;
  if (g_GameRenderer) SortItems(SceneRenderer_Get()->renderLists.items, scratch);
}

// Draws the items in list order, so they must be sorted beforehand. Quads are collected for as
// long as blend mode and depth test stay the same.
void RenderItems_Draw() {
  SceneRenderer* r = SceneRenderer_Get();
  if (!r) return;
  const Array<sRenderItem>& items = r->renderLists.items;
  if (items.IsEmpty()) return;
  g_Render2DProjection = r->camera.projection;
  g_Render2DView = r->camera.view;
  // The identity model matrix leaves the item corners as they are.
  g_Render2DModel.SetIdentity();
  Render2D::ResetBatches();
  // These two mirror the render state set just below. They must start out equal to it, or the
  // first item could be drawn with the wrong state.
  int32_t blend = LAYERBLEND_NORMAL;
  uint8_t depthTest = 1;
  LayerBlend_Apply(blend);
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  auto flush = []() {
    Render2D::FlushBatches();
    Render2D::ResetBatches();
  };
  for (const sRenderItem& item : items) {
    // The flush has to come before the state changes, because the quads collected so far belong to
    // the old state.
    if (item.blendMode != blend || item.depthTest != depthTest) {
      flush();
      blend = item.blendMode;
      depthTest = item.depthTest;
      LayerBlend_Apply(blend);
      // Only unblended items write depth; blended ones test against it without hiding what is
      // drawn later.
      Render::SetDepthWrite(blend == LAYERBLEND_NONE);
      Render::SetDepthTest(depthTest != 0);
    }
    Render2D::BatchQuad(item.corners, item.glTexture);
  }
  // The last run has no change of state after it to trigger a flush, so it is drawn here.
  flush();
}
