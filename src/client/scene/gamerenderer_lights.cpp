// Clustered lights and decals: a grid of one cell per square metre over the
// map whose cells list the lights and decals touching them, uploaded into
// four textures the scene shaders read per pixel; and the radial shadow
// profiles of "Shadow" lights, cast through the client's collision world.
#include <cmath>
#include <cstring>
#include <vector>

#include "client/entities/decal_client.h"
#include "client/entities/light_client.h"
#include "client/game_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/texturemanager.h"
#include "client/render/texturemanagerimpl.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/editing.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/log.h"

namespace {
constexpr int32_t kListWidth = 2048;     // entries per row of the list texture
constexpr int32_t kMaxDecalSlots = 1024;  // slot 0 is none
// Slot 0 stays empty here as well, so 127 lights fit; a zero half in a list entry can then mean
// "nothing".
constexpr int32_t kMaxLightSlots = 128;
constexpr int64_t kMaxCells = 65536;    // cell numbers are 16 bits
constexpr int64_t kMaxOffset = 65535;   // and so are list offsets
constexpr uint32_t kMaxPerCell = 255;   // per-cell counts are 8 bits
constexpr int32_t kShadowRays = 64;
constexpr float kShadowRayHeight = 1.8f;
// A quarter turn less half a step (1.5707963 - 0.0490874), so the first and last rays lie half a
// step to either side of +z.
constexpr float kFirstRayAngle = 1.5217089f;
// 64 of these steps make 6.2832, one full turn.
constexpr float kRayStep = 0.09817477f;
// Half floats end at 65504: a larger value would become infinity in the rows.
constexpr float kSmallestDivisor = 1.0f / 60000.0f;

// Bits of clusterWarnings. A set bit keeps its warning from being logged again; WARN_CROWDED is
// set here without a log line.
enum : uint8_t {
  WARN_GRID = 1,     // map too large for 16-bit cell numbers
  WARN_LISTS = 2,    // the lists or the pairs do not fit
  WARN_LIGHTS = 4,   // more than 127 lights
  WARN_DECALS = 8,   // more than 1023 decals
  WARN_CROWDED = 16, // more than 255 in a cell
};

// 1 / v without infinities: the magnitude never exceeds what a half float holds.
float SafeReciprocal(float v) {
  // The negated comparison also catches NaN, which gives +60000 just as 0 does; -0.00001 gives
  // -60000.
  if (!(std::fabs(v) >= kSmallestDivisor)) return v < 0.0f ? -1.0f / kSmallestDivisor : 1.0f / kSmallestDivisor;
  return 1.0f / v;
}

float SRGBToLinear(float c) {
  // The standard sRGB curve: 0.5 becomes about 0.214. NaN fails the comparison and leaves through
  // the linear part.
  if (!(c > 0.04045f)) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// A bound shifted onto the grid, truncated and clamped to 0 .. n - 1 (NaN lands on 0).
int32_t GridIndex(float v, float half, int32_t n) {
  // With half 50 and n 100, 12.7 lands on 62, and 50 is pulled back from 100 to 99. n must be at
  // least 1, or the upper clamp would give -1; callers leave first when the grid is empty.
  const float shifted = std::fmin(std::fmax(v + half, 0.0f), float(n - 1));
  return int32_t(shifted);
}

// Cell words: R decal count, G light count, B and A the list offset.
uint32_t DecalCountOf(uint32_t cell) { return cell & 0xFFu; }
uint32_t LightCountOf(uint32_t cell) { return (cell >> 8) & 0xFFu; }
// The word 0x08000203 reads as 3 decals, 2 lights, and a run that starts at entry 2048.
uint32_t OffsetOf(uint32_t cell) { return cell >> 16; }

bool IsClustered(const sLightRecord& l) {
  return l.type == sLightRecord::TYPE_POINT || l.type == sLightRecord::TYPE_SPOT;
}

void SetRow(float* row, float x, float y, float z, float w) {
  row[0] = x;
  row[1] = y;
  row[2] = z;
  row[3] = w;
}

// Float rows into a half-float texture: GL converts them.
void UploadFloatRows(uint32_t texture, int32_t width, int32_t height, const float* rows) {
  if (!texture) return;
  const sTexture& t = g_TextureManager.GetTexture(texture);
  if (!t.glName) return;
  Render::BindTexture(0, TEXKIND_2D, t.glName);
  // With a buffer bound here GL would take the rows pointer as an offset into that buffer instead
  // of an address.
  g_GL.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  g_GL.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  g_GL.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  g_GL.glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  g_GL.glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  g_GL.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, rows);
  // The alignment goes back to 1 for later uploads; the 4 above suits these rows, whose texels are
  // 16 bytes each.
  g_GL.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  Render::CheckGLError(__FILE__, __LINE__);
}

// A nearest-filtered, edge-clamped data texture of one level.
uint32_t CreateDataTexture(const char* name, int32_t width, int32_t height, int32_t format) {
  const uint32_t id = g_TextureManager.CreateTexture(name, width, height, 1, format, 0, false, nullptr, 0);
  // Integer textures are incomplete under linear filtering, and blending neighbouring slots or
  // counts would mean nothing anyway.
  g_TextureManager.SetFiltering(id, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
  g_TextureManager.SetWrapMode(id, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
  return id;
}

// Zeroes level 0 of an integer texture, a few rows at a time: storage made
// or resized without data holds whatever memory it was given, which the
// shaders would read as counts and slots until a rebuild fits.
void ZeroTexture(uint32_t texture) {
  const sTexture& t = g_TextureManager.GetTexture(texture);
  // A record without storage of its own shows the default texture's GL name; zeroing that one
  // would blank the default for everything else that shows it.
  if (!texture || !t.glName || t.glName == g_TextureManager.GetTexture(0).glName) return;
  const int64_t row = int64_t(t.width) * TextureManager::GetFormatInfo(t.format).bitsPerPixel / 8;
  if (row <= 0 || t.height <= 0) return;
  constexpr int64_t kChunk = 1 << 20;
  // A list row of 2048 four-byte texels is 8192 bytes, so 128 rows go up at a time. A row of 1 MiB
  // or more goes alone.
  const int32_t rows = int32_t(row >= kChunk ? 1 : kChunk / row);
  std::vector<uint8_t> zeros(size_t(row) * size_t(rows), 0);
  // The last upload is cut to the rows that remain, so it does not run past the texture's height.
  for (int32_t y = 0; y < t.height; y += rows)
    g_TextureManager.UploadSubImage(texture, 0, 0, y, t.width, t.height - y < rows ? t.height - y : rows,
                                    zeros.data());
}

// Resizing keeps the texture id and its format; the format argument counts only on creation.
// Either way the contents end up zero.
void CreateOrResize(uint32_t* texture, const char* name, int32_t width, int32_t height, int32_t format) {
  if (*texture)
    g_TextureManager.ResizeTexture(*texture, width, height, 1);
  else
    *texture = CreateDataTexture(name, width, height, format);
  ZeroTexture(*texture);
}

// A texture side must be at least 1 even for a map of no size.
int32_t Side(int64_t n) { return n < 1 ? 1 : n > 16384 ? 16384 : int32_t(n); }
}  // namespace

// ---------------------------------------------------------------------------
// Sources

CollisionWorld* GameRenderer::ShadowRayWorld() const {
  // A fixed source answers with its own world even when that is null. Without a world the shadow
  // rays meet nothing and report full reach.
  if (sceneSource.fixed) return sceneSource.collisionWorld;
  return g_GameClient ? g_GameClient->collisionWorld : nullptr;
}

void GameRenderer::GatherClusterSource() {
  // A caller's own lists stay as they are. Otherwise the lists hold pointers to records inside the
  // entities, so each entry point gathers again rather than rely on an earlier gathering.
  if (state->clusterSource.fixed) return;
  state->clusterSource.lights.Clear();
  state->clusterSource.decals.Clear();
  // The order of this walk decides the slot numbers, in the clusters and in the shadow profiles
  // alike.
  for (Light_Client* l = LinkedList<Light_Client>::ClassList().FirstOwner(); l; l = l->listNode.NextOwner())
    state->clusterSource.lights.Add(&l->clusterState);
  for (Decal_Client* d = LinkedList<Decal_Client>::ClassList().FirstOwner(); d; d = d->listNode.NextOwner())
    state->clusterSource.decals.Add(&d->clusterState);
}

// ---------------------------------------------------------------------------
// Targets

void GameRenderer::CreateLightClusterTargets() {
  const int32_t w = mapInfo.width > 0 ? mapInfo.width : 0, h = mapInfo.height > 0 ? mapInfo.height : 0;
  const int64_t cells = int64_t(w) * h;
  // Six entries per cell, rounded up to whole rows: 100 x 100 cells need 60000 entries, hence 30
  // rows. For no cells the division truncates -1 / 2048 to 0, which leaves one row.
  const int32_t rows = int32_t((cells * 6 - 1) / kListWidth + 1);
  bool remake = state->clusterCells == nullptr;
  // Only the counts texture is compared, since the list's height follows from the same width and
  // height. Both sides of the comparison are clamped by Side.
  const bool sameSize = state->clusterCountsTexture && g_TextureManager.GetTexture(state->clusterCountsTexture).width == Side(w) &&
                        g_TextureManager.GetTexture(state->clusterCountsTexture).height == Side(h);
  if (!sameSize) {
    CreateOrResize(&state->clusterCountsTexture, "clusterCounts0", Side(w), Side(h), TEXFMT_RGBA8UI);
    CreateOrResize(&state->clusterListTexture, "clusterList0", kListWidth, Side(rows), TEXFMT_RG16UI);
    remake = true;
  }
  if (!state->decalDataTexture) {
    state->decalDataTexture = CreateDataTexture("decalData", 3, kMaxDecalSlots, TEXFMT_RGBA16F);
    state->lightDataTexture = CreateDataTexture("lightData", 4, kMaxLightSlots, TEXFMT_RGBA16F);
    // No slot holds a decal or a light until a rebuild writes one.
    const std::vector<float> zeros(size_t(kMaxDecalSlots) * 3 * 4, 0.0f);
    UploadFloatRows(state->decalDataTexture, 3, kMaxDecalSlots, zeros.data());
    // The buffer is sized for the decals (12288 floats), which more than covers the 2048 floats
    // the lights need.
    UploadFloatRows(state->lightDataTexture, 4, kMaxLightSlots, zeros.data());
  }
  if (remake) {
    delete[] state->clusterCells;
    delete[] state->clusterEntries;
    delete[] state->clusterPairs;
    // The null clusterCells is what BuildLightClusters tests to recognise a grid that cannot be
    // built, so the pointers must not be left dangling.
    state->clusterCells = state->clusterEntries = state->clusterPairs = nullptr;
    // A grid beyond 16-bit cell numbers gets no arrays: its rebuilds stop.
    if (cells <= kMaxCells) {
      state->clusterCells = new uint32_t[size_t(cells > 0 ? cells : 1)]();
      state->clusterEntries = new uint32_t[size_t(rows) * kListWidth]();
      // Twice as many pairs as entries, because one entry takes a decal in one half and a light in
      // the other.
      state->clusterPairs = new uint32_t[size_t(rows) * kListWidth * 2]();
    }
  }
  state->clusterGridWidth = w;
  state->clusterGridHeight = h;
  state->clusterListRows = rows;
  state->clusterPairCount = 0;
}

// ---------------------------------------------------------------------------
// The decal atlas

bool GameRenderer_HoldsPicture(uint32_t texture) {
  if (texture == 0) return false;
  const uint32_t glName = g_TextureManager.GetTexture(texture).glName;
  return glName != 0 && glName != g_TextureManager.GetTexture(0).glName;
}

void GameRenderer_ReleaseDecalAtlas(sGameRendererState* state) {
  // Gives back the reference AssignDecalsToClusters added. The members are cleared even when the
  // texture manager is down, so a second call does nothing.
  if (state->decalAtlasTexture && g_TextureManagerImpl.IsInitialised())
    g_TextureManager.Release(state->decalAtlasTexture);
  state->decalAtlasTexture = 0;
  state->decalAtlasParam = 0.0f;
}

// ---------------------------------------------------------------------------
// Change checks

bool GameRenderer::HaveLightsChanged() {
  if (Editing::IsOpen()) {
    // With the editor open no flags or counts are consulted: the ambient light is computed again
    // and the answer is yes on each call.
    ComputeAmbientLight();
    return true;
  }
  GatherClusterSource();
  bool changed = false;
  int32_t enabled = 0;
  for (const sLightRecord* l : state->clusterSource.lights) {
    if (!IsClustered(*l)) continue;
    // Disabled lights count here too, so one that was just switched off still brings a rebuild.
    // AssignLightsToClusters clears the flag.
    changed |= l->changed != 0;
    enabled += l->disabled == 0;
  }
  // The enabled count of the last rebuild, not the slots it filled: more
  // lights than slots would otherwise rebuild every frame.
  return changed || enabled != state->clusterEnabledLights;
}

bool GameRenderer::HaveDecalsChanged() {
  if (Editing::IsOpen()) return true;
  GatherClusterSource();
  // A decal passed over for want of its picture is placed once it has it.
  for (const sDecalRecord* d : state->clusterSource.decals)
    if (d->changed || (d->awaitingPicture && GameRenderer_HoldsPicture(d->texture))) return true;
  return false;
}

bool GameRenderer::HaveShadowLightsChanged() {
  if (Editing::IsOpen()) return true;
  GatherClusterSource();
  int32_t count = 0;
  for (const sLightRecord* l : state->clusterSource.lights)
    count += IsClustered(*l) && !l->disabled && l->limitType == sLightRecord::LIMIT_SHADOW;
  const bool changed = count != state->shadowLightCount;
  // Stored by the check itself, so a change is reported once and a second call answers false.
  // While the editor is open the early return leaves the count as it was.
  state->shadowLightCount = count;
  return changed;
}

// ---------------------------------------------------------------------------
// Collection

void GameRenderer::AssignDecalsToClusters() {
  // First of two passes. Each decal gets a slot and a data row, and each cell it touches gets its
  // count raised and a (cell, slot) pair noted; list positions can be given out only once all
  // counts are known. BuildLightClusters must have zeroed cells, rows and pair count before.
  const int32_t w = state->clusterGridWidth, h = state->clusterGridHeight;
  const float halfW = float(w) * 0.5f, halfH = float(h) * 0.5f;
  const int32_t pairCapacity = state->clusterListRows * kListWidth * 2;
  int32_t n = 0;
  for (sDecalRecord* d : state->clusterSource.decals) {
    if (n + 1 >= kMaxDecalSlots) {
      // decalCount then reads 1024 although the highest slot filled is 1023.
      n = kMaxDecalSlots;
      if (!(state->clusterWarnings & WARN_DECALS))
        g_Logger.Printf("[Warning] GameRenderer: more than %d decals, the rest are not drawn\n", kMaxDecalSlots - 1);
      state->clusterWarnings |= WARN_DECALS;
      break;
    }
    d->changed = 0;
    // Only a picture is drawn: a texture not loaded (yet) shows the default
    // texture's random texels, which no decal may lay on the floor.
    d->awaitingPicture = !GameRenderer_HoldsPicture(d->texture);
    if (d->awaitingPicture) continue;
    // Incremented before use, so the first slot is 1 and decals without a picture take none.
    const int32_t slot = ++n;
    // The atlas is held while the clusters bind it, so that the decals
    // going with a map cannot free it under the next map's decals.
    if (state->decalAtlasTexture == 0) {
      // The first decal with a picture sets the atlas and its parameter for the whole scene, until
      // GameRenderer_ReleaseDecalAtlas clears them.
      state->decalAtlasTexture = d->texture;
      state->decalAtlasParam = d->aspect;
      g_TextureManager.AddRef(d->texture);
    }
    float(*row)[4] = state->decalRows[slot];
    SetRow(row[0], d->sprite[0], d->sprite[1], d->sprite[2], d->sprite[3]);
    // The position is stored negated, and the width as one over its half: a width of 4 gives 0.5,
    // a width of 0 gives 60000.
    SetRow(row[1], -d->position.x, -d->position.y, -d->position.z, SafeReciprocal(d->width * 0.5f));
    SetRow(row[2], d->rotation.x, d->rotation.y, d->rotation.z, d->rotation.w);
    if (w <= 0 || h <= 0) continue;
    // Each cell of the bounding rectangle is taken, both ends included, with no finer test. Bounds
    // from 1.2 to 3.0 on a 100 wide grid cover columns 51 to 53.
    const int32_t x0 = GridIndex(d->boundsMin.x, halfW, w), x1 = GridIndex(d->boundsMax.x, halfW, w);
    const int32_t z0 = GridIndex(d->boundsMin.z, halfH, h), z1 = GridIndex(d->boundsMax.z, halfH, h);
    for (int32_t z = z0; z <= z1; ++z)
      for (int32_t x = x0; x <= x1; ++x) {
        const uint32_t cell = uint32_t(z * w + x);
        // The count has one byte: a 256th decal would carry into the light count next to it.
        if (DecalCountOf(state->clusterCells[cell]) >= kMaxPerCell) {
          state->clusterWarnings |= WARN_CROWDED;
          continue;
        }
        if (state->clusterPairCount >= pairCapacity) {
          // A count equal to the capacity is a full but valid list, hence one more as the mark.
          // Later pairs come back into this branch, so nothing is written past the array.
          state->clusterPairCount = pairCapacity + 1;  // marks the overflow
          continue;
        }
        state->clusterCells[cell] += 1;
        // Cell in the low 16 bits, slot in the high 16: cell 515 with slot 3 is 0x00030203.
        state->clusterPairs[state->clusterPairCount++] = cell | uint32_t(slot) << 16;
      }
  }
  state->decalCount = n;
}

void GameRenderer::AssignLightsToClusters() {
  // Works like the decal pass and appends to the same pairs, so it has to run second:
  // BuildLightClusters tells the two kinds apart by where the decals ended.
  const int32_t w = state->clusterGridWidth, h = state->clusterGridHeight;
  const float halfW = float(w) * 0.5f, halfH = float(h) * 0.5f;
  const int32_t pairCapacity = state->clusterListRows * kListWidth * 2;
  int32_t n = 0, enabled = 0;
  bool full = false;
  for (sLightRecord* l : state->clusterSource.lights) {
    if (!IsClustered(*l)) continue;
    l->changed = 0;
    if (l->disabled) continue;
    // Counted before the slot limit, because HaveLightsChanged compares against all enabled lights
    // and not just those that got a slot.
    ++enabled;
    if (full || n + 1 >= kMaxLightSlots) {
      if (!full && !(state->clusterWarnings & WARN_LIGHTS))
        g_Logger.Printf("[Warning] GameRenderer: more than %d point and spot lights, the rest are not drawn\n",
                        kMaxLightSlots - 1);
      state->clusterWarnings |= WARN_LIGHTS;
      full = true;
      n = kMaxLightSlots;
      continue;  // still walked, so their changed flags clear
    }
    // UpdatePointLightShadows numbers the lights with the same tests in the same order; change one
    // and the other must follow, or profiles land on the wrong lights.
    const int32_t slot = ++n;
    const float r = l->radius;
    const bool spot = l->type == sLightRecord::TYPE_SPOT;
    // A half angle from 0 to a quarter turn: a wider cone is a half space.
    const float angle = std::fmin(std::fmax(std::isfinite(l->angleDegrees) ? l->angleDegrees : 0.0f, 0.0f), 180.0f);
    // Half the cone angle in radians: 90 degrees gives 0.785, with sine and cosine both 0.707.
    const float half = angle * 0.5f * 0.017453292f;
    const float cosHalf = std::cos(half), sinHalf = std::sin(half);

    float(*row)[4] = state->lightRows[slot];
    SetRow(row[0], l->position.x, l->position.y, l->position.z, SafeReciprocal(r * r));
    const float m = l->colorMultiplier;
    // The fourth component tells the kind of limit: 1 for a box, -1 for a shadow profile, 0 for
    // the rest.
    const float sign = l->limitType == sLightRecord::LIMIT_BOX ? 1.0f : l->limitType == sLightRecord::LIMIT_SHADOW ? -1.0f : 0.0f;
    // The multiplier is applied after the conversion, so it scales linear light and may take a
    // component above 1.
    SetRow(row[1], SRGBToLinear(l->color[0]) * m, SRGBToLinear(l->color[1]) * m, SRGBToLinear(l->color[2]) * m, sign);
    // A point light leaves this row at the zeros BuildLightClusters wrote.
    if (spot) SetRow(row[2], -l->direction.x, -l->direction.y, -l->direction.z, cosHalf);
    SetRow(row[3], SafeReciprocal(l->limits[0]), -SafeReciprocal(l->limits[1]), SafeReciprocal(l->limits[2]),
           -SafeReciprocal(l->limits[3]));

    if (w <= 0 || h <= 0) continue;
    // The bounds are ordered min x, min z, max x, max z. For shadow lights UpdatePointLightShadows
    // writes them, so a rebuild sees the box its last run left.
    const int32_t x0 = GridIndex(l->bounds[0], halfW, w), x1 = GridIndex(l->bounds[2], halfW, w);
    const int32_t z0 = GridIndex(l->bounds[1], halfH, h), z1 = GridIndex(l->bounds[3], halfH, h);
    const Vector3 P = l->position, D = l->direction;
    // Keeps the division below finite for a cone of zero angle.
    const float s = std::fmax(sinHalf, 1e-6f);
    const float k = 1.1f / s;
    // 0.7071 is the distance from the centre of a one metre cell to its corner, so a cell whose
    // corner alone is in range still passes.
    const float reach = (r + 0.70710677f) * (r + 0.70710677f);
    for (int32_t z = z0; z <= z1; ++z)
      for (int32_t x = x0; x <= x1; ++x) {
        const float cellX = float(x) - halfW, cellZ = float(z) - halfH;
        bool assigned;
        if (!spot) {
          // Distance along x from the light to the nearest edge of the cell, 0 when it is within:
          // a light at 2.5 is 1.5 from the cell 4 to 5. Height plays no part, and a cell that is
          // only touched at the radius is left out.
          const float dx = P.x < cellX ? cellX - P.x : P.x > cellX + 1.0f ? P.x - cellX - 1.0f : 0.0f;
          const float dz = P.z < cellZ ? cellZ - P.z : P.z > cellZ + 1.0f ? P.z - cellZ - 1.0f : 0.0f;
          assigned = r * r - dx * dx - dz * dz > 0.0f;
        } else {
          const float cx = cellX + 0.5f, cz = cellZ + 0.5f;
          const float ex = cx - P.x, ez = cz - P.z;
          assigned = ex * ex + ez * ez < reach;
          if (assigned) {
            // The cell is treated as a sphere of radius 1.1 around its centre at height 1, and
            // tested against the light's cone; V runs from the light to that centre.
            const Vector3 V(ex, 1.0f - P.y, ez);
            // The same centre seen from an apex moved back along the axis by 1.1 / sin. That
            // pushes the cone's surface out by the sphere's radius: at a half angle of 30 degrees
            // the apex moves 2.2, and 2.2 * 0.5 is 1.1.
            const Vector3 A(V.x + k * D.x, V.y + k * D.y, V.z + k * D.z);
            const float ad = A.x * D.x + A.y * D.y + A.z * D.z;
            const float aa = A.x * A.x + A.y * A.y + A.z * A.z;
            // The sign is tested by itself because squaring would let a centre behind the moved
            // apex pass as one in front.
            if (ad <= 0.0f || ad * ad < cosHalf * cosHalf * aa) assigned = false;
            const float vd = -(V.x * D.x + V.y * D.y + V.z * D.z);
            const float vv = V.x * V.x + V.y * V.y + V.z * V.z;
            // Behind the real apex the widened cone reaches too far. There the sphere counts only
            // if it contains the apex itself, which is a distance of at most 1.1, or 1.21 squared.
            if (assigned && vd > 0.0f && vd * vd >= s * s * vv && vv > 1.21f) assigned = false;
          }
        }
        if (!assigned) continue;
        const uint32_t cell = uint32_t(z * w + x);
        // A 256th light would carry out of its byte into the half that later holds the offset.
        if (LightCountOf(state->clusterCells[cell]) >= kMaxPerCell) {
          state->clusterWarnings |= WARN_CROWDED;
          continue;
        }
        if (state->clusterPairCount >= pairCapacity) {
          state->clusterPairCount = pairCapacity + 1;
          continue;
        }
        state->clusterCells[cell] += 1u << 8;
        state->clusterPairs[state->clusterPairCount++] = cell | uint32_t(slot) << 16;
      }
  }
  state->lightCount = n;
  state->clusterEnabledLights = enabled;
}

// ---------------------------------------------------------------------------
// Rebuild

void GameRenderer::BuildLightClusters(bool lightsChanged, bool decalsChanged) {
  // When either kind changed, both are collected again, since they share the cells, the pairs and
  // the list.
  if (!lightsChanged && !decalsChanged) return;
  GatherClusterSource();
  auto warnOnce = [&](uint8_t bit, const char* text) {
    if (!(state->clusterWarnings & bit)) g_Logger.Printf("%s", text);
    state->clusterWarnings |= bit;
  };
  if (!state->clusterCells) {
    warnOnce(WARN_GRID, "[Warning] GameRenderer: the map is larger than 65536 square metres, no lights or decals\n");
    return;
  }
  const int64_t cells = int64_t(state->clusterGridWidth) * state->clusterGridHeight;
  const int64_t entries = int64_t(state->clusterListRows) * kListWidth;
  // The passes below add to the counts and look for zero halves, so leftovers of the previous
  // build would corrupt both.
  memset(state->clusterCells, 0, size_t(cells > 0 ? cells : 1) * sizeof(uint32_t));
  memset(state->clusterEntries, 0, size_t(entries) * sizeof(uint32_t));
  memset(state->decalRows, 0, sizeof(state->decalRows));
  memset(state->lightRows, 0, sizeof(state->lightRows));
  state->clusterPairCount = 0;

  AssignDecalsToClusters();
  // Pairs before this index are decals, those from it on are lights; the pairs themselves do not
  // say which.
  const int32_t decalPairs = state->clusterPairCount;
  AssignLightsToClusters();
  const char* kListsFull = "[Warning] GameRenderer: the light and decal lists are full, the clusters keep their last state\n";
  // Only the arrays on the CPU side have changed so far. Returning before the uploads leaves the
  // cell and list textures as the last successful build wrote them.
  if (state->clusterPairCount > entries * 2 || decalPairs > entries * 2) {
    warnOnce(WARN_LISTS, kListsFull);
    return;
  }

  // Offsets: no cell's run crosses a row of the list texture.
  int64_t c = 0;
  for (int64_t i = 0; i < cells; ++i) {
    uint32_t& cell = state->clusterCells[i];
    // A cell with 3 decals and 2 lights needs 3 entries, because each entry holds one of either
    // kind.
    const uint32_t m = DecalCountOf(cell) > LightCountOf(cell) ? DecalCountOf(cell) : LightCountOf(cell);
    // At entry 2046 a run of 3 would end at 2049, past the row end 2048, so it starts at 2048 and
    // two entries stay empty. A run has at most 255 entries and thus fits any row.
    const int64_t rowEnd = (c / kListWidth + 1) * kListWidth;
    if (c + m > rowEnd) c = rowEnd;
    // Tested before the offset is packed: 65536 shifted left by 16 would wrap to 0 and point the
    // cell at another cell's run.
    if (c > kMaxOffset) {
      warnOnce(WARN_LISTS, kListsFull);
      return;
    }
    cell = (cell & 0xFFFFu) | uint32_t(c) << 16;
    c += m;
  }
  // Each run ends at c or earlier, so getting past this test keeps the writes below inside
  // clusterEntries.
  if (c >= entries) {
    warnOnce(WARN_LISTS, kListsFull);
    return;
  }

  // Each pair takes the first free half of its cell's run.
  auto place = [&](int32_t from, int32_t to, bool decal) {
    for (int32_t i = from; i < to; ++i) {
      const uint32_t pair = state->clusterPairs[i];
      const uint32_t cellWord = state->clusterCells[pair & 0xFFFFu];
      const uint32_t run = DecalCountOf(cellWord) > LightCountOf(cellWord) ? DecalCountOf(cellWord) : LightCountOf(cellWord);
      const uint32_t start = OffsetOf(cellWord);
      // Decals use the high half of an entry, lights the low half. The pair 0x00030203 becomes
      // 0x00030000 as a decal and 0x0003 as a light.
      const uint32_t mask = decal ? 0xFFFF0000u : 0x0000FFFFu;
      const uint32_t value = decal ? pair & 0xFFFF0000u : pair >> 16;
      // Zero means free because slots start at 1. The run is as long as the larger of the two
      // counts, so each pair finds a place, and a cell lists its slots in rising order.
      for (uint32_t e = start; e < start + run; ++e)
        if (!(state->clusterEntries[e] & mask)) {
          state->clusterEntries[e] |= value;
          break;
        }
    }
  };
  place(0, decalPairs, true);
  place(decalPairs, state->clusterPairCount, false);

  g_TextureManager.UploadSubImage(state->clusterCountsTexture, 0, 0, 0, Side(state->clusterGridWidth), Side(state->clusterGridHeight),
                                  state->clusterCells);
  g_TextureManager.UploadSubImage(state->clusterListTexture, 0, 0, 0, kListWidth, Side(state->clusterListRows), state->clusterEntries);
  // The counts and the list go up for both kinds, the data rows only for the kind the caller
  // reported as changed.
  if (decalsChanged) UploadFloatRows(state->decalDataTexture, 3, kMaxDecalSlots, &state->decalRows[0][0][0]);
  if (lightsChanged) UploadFloatRows(state->lightDataTexture, 4, kMaxLightSlots, &state->lightRows[0][0][0]);
}

// ---------------------------------------------------------------------------
// Shadow profiles

void GameRenderer::UpdatePointLightShadows() {
  // Casts 64 level rays around each shadow light, stores how far each one gets as a byte, and
  // shrinks the light's bounds to the ray ends. AssignLightsToClusters reads those bounds, so this
  // has to come before the rebuild that should use them.
  GatherClusterSource();
  CollisionWorld* world = ShadowRayWorld();
  int32_t n = 0;
  for (sLightRecord* l : state->clusterSource.lights) {
    if (!IsClustered(*l) || l->disabled) continue;
    // Counts lights without shadows too, to stay in step with their cluster slots. Lights beyond
    // slot 127 get no profile.
    if (++n >= kMaxLightSlots) break;
    if (l->limitType != sLightRecord::LIMIT_SHADOW) continue;
    uint8_t* row = state->pointLightShadowBytes[n];
    // A radius that is negative, infinite or NaN becomes 0: no ray is cast, the row is all 255,
    // and the box shrinks to the light's own position.
    const float R = std::isfinite(l->baseRadius) && l->baseRadius > 0.0f ? l->baseRadius : 0.0f;
    // Starts inside out, so that the first ray end replaces all four sides.
    float box[4] = {10000.0f, 10000.0f, -10000.0f, -10000.0f};
    for (int32_t i = 0; i < kShadowRays; ++i) {
      const float t = kFirstRayAngle - float(i) * kRayStep;
      const Vector3 direction(std::cos(t), 0.0f, std::sin(t));
      const Vector3 origin(l->position.x, kShadowRayHeight, l->position.z);
      float reach = R;
      // 255 stands for a ray that met nothing within the radius.
      uint8_t value = 255;
      if (world && R > 0.0f) {
        CollisionWorld::sRay ray;
        ray.origin = origin;
        ray.direction = direction;
        ray.maxDistance = R;
        ray.flagsMask = PHYSICS_BLOCKS_VISION;
        CollisionWorld::sHit hit;
        if (world->Raycast(ray, hit) && hit.hit) {
          const float d = std::fmin(std::fmax(hit.distance, 0.0f), R);
          reach = d;
          // The fraction of the radius, rounded down: a hit at 2.5 of 10 gives 63. A hit right at
          // the radius gives 255, the same as no hit.
          value = uint8_t(std::fmin(d / R * 255.0f, 255.0f));
        }
      }
      row[i] = value;
      const float px = origin.x + direction.x * reach, pz = origin.z + direction.z * reach;
      box[0] = std::fmin(box[0], px);
      box[1] = std::fmin(box[1], pz);
      box[2] = std::fmax(box[2], px);
      box[3] = std::fmax(box[3], pz);
    }
    memcpy(l->bounds, box, sizeof(box));
  }
  // All 128 rows go up; those of slots without a shadow light still carry what an earlier run left
  // in them.
  g_TextureManager.UploadSubImage(state->pointLightShadowsTexture, 0, 0, 0, kShadowRays, kMaxLightSlots,
                                  state->pointLightShadowBytes);
}
