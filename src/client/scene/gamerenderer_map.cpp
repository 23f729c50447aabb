// Map set-up: the renderer's view of a freshly loaded map, every target whose
// size follows the map (floor and directional shadows, fog of war, ground
// bounce, light clusters), the ambient light, the height-fog program, the
// effect meshes and the passes that change only with the map.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/entities/entity_client.h"
#include "client/entities/light_client.h"
#include "client/entities/decal_client.h"
#include "client/entities/terrain_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/passes/areahighlights.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/particlesystem.h"
#include "client/editing.h"
#include "client/scene/terrain_materials.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/options.h"
#include "common/map/map.h"

namespace {
constexpr int32_t kFloorShadowTexelsPerMetre = 16;
constexpr int32_t kFloorShadowCap = 2048;
constexpr int32_t kGroundBounceCap = 1024;
constexpr float kTallEntity = 7.0f;
constexpr float kTallEntityTop = 2.1f;

int32_t AtLeastOne(int64_t n) { return n < 1 ? 1 : n > INT32_MAX ? INT32_MAX : int32_t(n); }
int32_t Capped(int64_t n, int32_t cap) { return n < 1 ? 1 : n > cap ? cap : int32_t(n); }

float SRGBChannelToLinear(float c) {
  if (!(c > 0.04045f)) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The longest prefix of text that fits `room` bytes (terminator included)
// without cutting a UTF-8 sequence.
void CopyUTF8(char* out, size_t room, const char* text) {
  size_t n = text ? strlen(text) : 0;
  if (n >= room) {
    n = room - 1;
    // Back off continuation bytes, then the lead byte they belong to.
    size_t lead = n;
    while (lead > 0 && (uint8_t(text[lead]) & 0xC0u) == 0x80u) --lead;
    n = lead;
  }
  if (n) memcpy(out, text, n);
  memset(out + n, 0, room - n);
}
}  // namespace

// ---------------------------------------------------------------------------
// Sizes

sMapTargetSizes GameRenderer_MapTargetSizes(int32_t mapWidth, int32_t mapHeight, int32_t vfxQuality) {
  sMapTargetSizes s;
  const int64_t w = mapWidth > 0 ? mapWidth : 0, h = mapHeight > 0 ? mapHeight : 0;
  s.floorW = Capped(kFloorShadowTexelsPerMetre * w, kFloorShadowCap);
  s.floorH = Capped(kFloorShadowTexelsPerMetre * h, kFloorShadowCap);
  const int32_t k = vfxQuality > 0 ? 16 : 8, cap = vfxQuality > 0 ? 2048 : 512;
  int64_t vw = k * w, vh = k * h;
  if (vw > cap || vh > cap) {
    const int64_t byHeight = h > 0 ? cap / h : cap, byWidth = w > 0 ? cap / w : cap;
    const int64_t m = byHeight < byWidth ? byHeight : byWidth;
    vw = m * w;
    vh = m * h;
  }
  // A map wider than the cap in metres would ask for nothing: one texel.
  s.fogW = Capped(vw, cap);
  s.fogH = Capped(vh, cap);
  auto powerOfTwo = [](int64_t n) {
    int64_t p = 1;
    while (p < n && p < kGroundBounceCap) p <<= 1;
    return int32_t(p);
  };
  s.bounceW = powerOfTwo(8 * w);
  s.bounceH = powerOfTwo(8 * h);
  return s;
}

// ---------------------------------------------------------------------------
// The map set-up

void GameRenderer::OnMapLoaded(const Camera& mapCamera, Map* map) {
  // The renderer's view of the map.
  CopyUTF8(mapInfo.name, sizeof(mapInfo.name), map ? map->name : nullptr);
  mapInfo.width = map ? map->terrainWidth : 0;
  mapInfo.height = map ? map->terrainHeight : 0;
  mapInfo.graphics = map ? map->graphics : sMapGraphics();
  camera = mapCamera;
  state->clusterWarnings = 0;
  EnsureSceneTargets();
  RefreshSceneSource();
  // The lights and decals keep their records from their own state (until
  // their behaviour lands, from what the map gave them), and the sun.
  for (Light_Client* l = LinkedList<Light_Client>::ClassList().FirstOwner(); l; l = l->listNode.NextOwner())
    l->UpdateClusterState();
  for (Decal_Client* d = LinkedList<Decal_Client>::ClassList().FirstOwner(); d; d = d->listNode.NextOwner())
    d->UpdateClusterState();
  directionalLight = nullptr;
  if (const Light_Client* sun = Light_Client::GetDirectional()) {
    const Light_Template::sLightParams& p = sun->GetParams();
    memcpy(mapSun.color, p.color, sizeof(mapSun.color));
    mapSun.colorMultiplier = p.colorMultiplier;
    mapSun.direction = sun->GetLightDirection();
    directionalLight = &mapSun;
  }

  // The scene's height range.
  mapInfo.sceneMinY = 0.0f;
  mapInfo.sceneMaxY = 2.5f;
  bool terrain = false;
  if (sceneSource.entities)
    for (LinkedList<Entity_Client>* n = sceneSource.entities->first; n; n = n->next) {
      const Entity_Client* e = n->owner;
      terrain |= e->GetEntityType() == Terrain_Client::s_EntityType;
      if (e->renderInstances.Count() == 0) continue;
      const float top = e->worldBoundsMax.y > kTallEntity ? kTallEntityTop : e->worldBoundsMax.y;
      if (e->worldBoundsMin.y < mapInfo.sceneMinY) mapInfo.sceneMinY = e->worldBoundsMin.y;
      if (top > mapInfo.sceneMaxY) mapInfo.sceneMaxY = top;
    }
  if (!terrain) mapInfo.sceneMinY = 0.0f;
  mapInfo.sceneMinY -= 0.25f;
  mapInfo.sceneMaxY += 0.25f;

  // Targets.
  BindSceneTextures();
  UpdateShadowCamera();
  CreateMapTargets();
  BindSceneTextures();  // the targets made just now

  // Terrain layers, particle stream counters.
  // The terrain files sit beside the map file (its path, not its display name).
  if (map) Terrain::LoadMapLayers(map->GetFilePath(), mapInfo.width, mapInfo.height, map->materials);
  ParticleStreams::allocationCount = 0;
  ParticleStreams::allocationBytes = 0;

  // The lists and the passes that change only with the map.
  BuildRenderLists(true, 3, 3, false);
  RenderGOSSAO(1);
  RenderTerrainBounce(true);

  // Fog-of-war occluders, or a fully revealed map.
  // The map starts all seen; the fog pass darkens what the squad has not seen.
  state->fogOccluderIds.Clear();
  Render::PushFrameBuffer(state->fogOfWarBlurredFB);
  Render::SetColorMask(true, true, true, true);
  Render::Clear(1, 0xFFFFFFFFu);
  Render::PopFrameBuffer();
  if (Editing::IsOpen() || g_FogOfWarReveal) return;
  if (sceneSource.entities)
    for (LinkedList<Entity_Client>* n = sceneSource.entities->first; n; n = n->next) {
      const Entity_Client* e = n->owner;
      const Entity_Template* t = e->entityTemplate;
      const bool blocks =
          e->GetEntityType() == Entity_Client::s_EntityType && (e->GetPhysicsFlags() & PHYSICS_BLOCKS_VISION);
      if (blocks || (t && t->fogOfWarVisibility == FOW_FULL)) state->fogOccluderIds.Add(e->id);
    }
  RenderFogOfWar();
}

void GameRenderer::ClearMapLists() {
  effects.ClearActive();
  noiseCircles.Clear();
  deadBodies.Clear();
  // The waypoints are gone: no record may keep an owner the pass would read.
  for (sAreaHighlight* a : areaHighlights) delete a;
  areaHighlights.Clear();
  fovFadeStart = 0;
  sniperOverwatchRadius = -1.0f;
  if (state->sniperMarkerTexture) g_TextureManager.Release(state->sniperMarkerTexture);
  state->sniperMarkerTexture = 0;
  // The decals went with the map; their atlas goes with them.
  GameRenderer_ReleaseDecalAtlas(state);
}

void GameRenderer::CreateMapTargets() {
  const sMapTargetSizes s = GameRenderer_MapTargetSizes(mapInfo.width, mapInfo.height, g_Options.vfxQuality);
  // Shadows and the light clusters.
  CreateFloorShadowTargets();
  CreateDirectionalShadowTargets();
  CreateLightClusterTargets();
  memset(state->pointLightShadowBytes, 0, sizeof(state->pointLightShadowBytes));
  UpdatePointLightShadows();
  // This map's decals choose the atlas, not the last map's.
  GameRenderer_ReleaseDecalAtlas(state);
  BuildLightClusters(true, true);

  // Fog of war: the framebuffers once, the textures at the map's size.
  if (!state->fogOfWarFB) state->fogOfWarFB = Render::CreateFrameBuffer();
  if (!state->fogOfWarBlurredFB) state->fogOfWarBlurredFB = Render::CreateFrameBuffer();
  if (!state->fogOfWarBlurred2FB) state->fogOfWarBlurred2FB = Render::CreateFrameBuffer();
  SetupRenderTarget(&state->fogOfWarTexture, state->fogOfWarFB, "fogOfWar", TEXFMT_R8, TEXFILTER_LINEAR, s.fogW, s.fogH);
  SetupRenderTarget(&state->fogOfWarBlurred2Texture, state->fogOfWarBlurred2FB, "fogOfWarBlurred2", TEXFMT_R8, TEXFILTER_LINEAR,
                    AtLeastOne(s.fogW / 2), AtLeastOne(s.fogH / 2));
  SetupRenderTarget(&state->fogOfWarBlurredTexture, state->fogOfWarBlurredFB, "fogOfWarBlurred", TEXFMT_R8, TEXFILTER_LINEAR,
                    s.fogW, s.fogH);
  state->fogOfWarSceneTexture = state->fogOfWarBlurredTexture;

  // Ambient light.
  ComputeAmbientLight();

  // Ground bounce.
  if (!state->groundBounceFB) state->groundBounceFB = Render::CreateFrameBuffer();
  SetupRenderTarget(&state->groundBounceTexture, state->groundBounceFB, "groundBounce", TEXFMT_SRGB8, TEXFILTER_LINEAR, s.bounceW,
                    s.bounceH);

  // Height fog.
  if (g_ShaderManager) {
    sShaderOptions key;
    key.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 24);
    key.layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 24);
    key.SetOption(SHADER_FOG_OF_WAR, true);
    key.SetOption(SHADER_HEIGHT_FOG, mapInfo.graphics.fogDensity != 0.0f);
    state->heightFogProgram = g_ShaderManager->GetProgram("data/shaders/z_to_world.vert", "data/shaders/height_fog.frag", key);
  }

  // Effect meshes; the cube and the sphere are found by path later.
  state->soundRingMesh = GetModelMesh("data/models/fx/sound_ring.cvm");
  state->cylinderMesh = GetModelMesh("data/models/fx/cylinder.cvm");
  GetModelMesh("data/models/fx/cube.cvm");
  GetModelMesh("data/models/fx/sphere.cvm");
}

void GameRenderer::CreateFloorShadowTargets() {
  const sMapTargetSizes s = GameRenderer_MapTargetSizes(mapInfo.width, mapInfo.height, g_Options.vfxQuality);
  if (state->floorShadowsTexture[0]) {
    const sTexture& t = g_TextureManager.GetTexture(state->floorShadowsTexture[0]);
    if (t.width == s.floorW && t.height == s.floorH) return;
  }
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t w = i == 0 ? s.floorW : AtLeastOne(s.floorW / 2), h = i == 0 ? s.floorH : AtLeastOne(s.floorH / 2);
    if (!state->floorShadowsFB[i]) state->floorShadowsFB[i] = Render::CreateFrameBuffer();
    if (state->floorShadowsTexture[i]) {
      g_TextureManager.ResizeTexture(state->floorShadowsTexture[i], w, h, 1);
    } else {
      char name[32];
      snprintf(name, sizeof(name), "floorShadowsTexture%d", i);
      state->floorShadowsTexture[i] = g_TextureManager.CreateTexture(name, w, h, 1, TEXFMT_R8, 0, false, nullptr, 0);
    }
    g_TextureManager.SetWrapMode(state->floorShadowsTexture[i], TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
    g_TextureManager.SetFiltering(state->floorShadowsTexture[i], TEXFILTER_LINEAR, TEXFILTER_LINEAR);
    Render::PushFrameBuffer(state->floorShadowsFB[i]);
    Render::AttachToFrameBuffer(FB_COLOR0, g_TextureManager.GetTexture(state->floorShadowsTexture[i]).glName, true, w, h);
    if (i == 0) {
      // 16-bit depth, as the device layer makes its depth renderbuffers.
      if (state->floorShadowsDepthRB) {
        g_GL.glDeleteRenderbuffers(1, &state->floorShadowsDepthRB);
        Render::CheckGLError(__FILE__, __LINE__);
      }
      state->floorShadowsDepthRB = Render::CreateDepthRenderbuffer(w, h);
      Render::AttachToFrameBuffer(FB_DEPTH, state->floorShadowsDepthRB, false, w, h);
    }
    Render::PopFrameBuffer();
  }
}

void GameRenderer::CreateDirectionalShadowTargets() {
  const int32_t size = shadowResolution < 1 ? 1 : shadowResolution > 16384 ? 16384 : shadowResolution;
  if (state->directionalShadowsTexture) {
    const sTexture& t = g_TextureManager.GetTexture(state->directionalShadowsTexture);
    if (t.width == size && t.height == size) return;
  }
  if (!state->dirShadowFB) {
    state->dirShadowFB = Render::CreateFrameBuffer();
    state->dirStaticShadowFB = Render::CreateFrameBuffer();
  }
  auto make = [&](uint32_t* texture, const char* name) {
    if (*texture)
      g_TextureManager.ResizeTexture(*texture, size, size, 1);
    else
      *texture = g_TextureManager.CreateTexture(name, size, size, 1, TEXFMT_DEPTH16, 0, false, nullptr, 0);
  };
  make(&state->directionalShadowsTexture, "directionalShadowsTexture");
  make(&state->directionalStaticShadowTexture, "directionalStaticShadowTexture");
  // Beyond the map's shadow box nothing is shadowed: the border is the far plane.
  g_TextureManager.SetWrapMode(state->directionalShadowsTexture, TEXWRAP_CLAMP_TO_BORDER, TEXWRAP_CLAMP_TO_BORDER,
                               0xFFFFFFFFu);
  g_TextureManager.SetFiltering(state->directionalShadowsTexture, TEXFILTER_LINEAR, TEXFILTER_LINEAR);
  g_TextureManager.SetDepthCompare(state->directionalShadowsTexture, true);  // GL_LEQUAL
  Render::PushFrameBuffer(state->dirShadowFB);
  Render::AttachToFrameBuffer(FB_DEPTH, g_TextureManager.GetTexture(state->directionalShadowsTexture).glName, true, size,
                              size);
  Render::PopFrameBuffer();
  Render::PushFrameBuffer(state->dirStaticShadowFB);
  Render::AttachToFrameBuffer(FB_DEPTH, g_TextureManager.GetTexture(state->directionalStaticShadowTexture).glName, true,
                              size, size);
  Render::PopFrameBuffer();
}

void GameRenderer::ComputeAmbientLight() {
  memset(ambientLight, 0, sizeof(ambientLight));
  for (Light_Client* l = LinkedList<Light_Client>::ClassList().FirstOwner(); l; l = l->listNode.NextOwner()) {
    const Light_Template::sLightParams& p = l->GetParams();
    if (p.type != Light_Template::sLightParams::TYPE_AMBIENTAL) continue;
    float(*block)[3] = &ambientLight[l->indoor ? 2 : 0];
    for (int32_t c = 0; c < 3; ++c) {
      block[0][c] = SRGBChannelToLinear(p.color[c]) * p.colorMultiplier;
      block[1][c] = SRGBChannelToLinear(p.color2[c]) * p.colorMultiplier;
    }
  }
}
