// The ground: the terrain drawn with the terrain variant of the unified
// program over the map's material layers, where no roof covers it; and the
// ground-bounce map, the lit terrain seen from above, which the scene reads
// as light bounced off the ground.
#include <cstring>

#include "client/editing.h"
#include "client/render/gltable.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/passes/pass_support.h"
#include "client/scene/terrain_materials.h"
#include "services/profiler.h"

namespace {
// Positions only, as DrawTerrain hands them over.
sShaderOptions TerrainKey() {
  sShaderOptions key;
  key.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 12);
  key.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, true);
  key.SetOption(SHADER_TERRAIN, true);
  return key;
}

sShaderProgram* ProgramOf(const sShaderOptions& key) {
  if (!g_ShaderManager) return nullptr;
  return Pass::Program(g_ShaderManager->GetProgram(kUnifiedVertPath, kUnifiedFragPath, key));
}

void SetInstanceData(const sShaderProgram& p, float z) { Pass::Uniform4(p, "inFragInstanceData[0]", 0.0f, 0.0f, z, 0.0f); }

// Tiling and the four terrain textures, shared by the terrain and the bounce.
void BindTerrain(const sShaderProgram& p, const sRenderMapInfo& map) {
  float a = 1.0f, b = 1.0f;
  if (Terrain::materialArray) {
    const sTexture& t = g_TextureManager.GetTexture(Terrain::materialArray);
    if (t.width > 0) a = float(t.width);
    if (t.height > 0) b = float(t.height);
  }
  Pass::Uniform1(p, "inTerrainNormalWeight", map.graphics.terrainNormalsStrength);
  Pass::Uniform2(p, "inTerrainTexTiling", float(map.width) * 128.0f / a, float(map.height) * 128.0f / b);
  // Where each material's textures lie in the array.
  const Terrain::sLayerTable& layers = Terrain::LayerTable();
  const int32_t at = p.GetUniformLocation("inTerrainLayers[0]");
  if (at >= 0) g_GL.glUniform4iv(at, Terrain::sLayerTable::kMaterials / 8, layers.words);
  Pass::Uniform1i(p, "inTerrainMaterialCount", layers.materialCount);
  g_TextureManager.Bind(Terrain::maskTexture, 0);
  g_TextureManager.Bind(Terrain::indexTexture, 2);
  g_TextureManager.Bind(Terrain::materialArray, 3);
  if (Terrain::normalTexture) g_TextureManager.Bind(Terrain::normalTexture, 4);
}

// Unit 4 is the scene's ground bounce again for what is drawn next.
void RebindBounce(const SceneRenderer& r) {
  if (Terrain::normalTexture)
    g_TextureManager.Bind(r.state->groundBounceTexture ? r.state->groundBounceTexture : r.state->neutralDarkTexture, 4);
}
}  // namespace

void GameRenderer::RenderTerrain() {
  Frame::Trace("RenderTerrain");
  // Those views draw their own ground.
  if (showPathfindingMap || showInvestigationGrid) return;
  // No map: no layers to paint the ground with.
  if (!Terrain::indexTexture || !Terrain::materialArray || mapInfo.width <= 0 || mapInfo.height <= 0) return;
  sShaderOptions key = TerrainKey();
  const bool sun = lightingEnabled && directionalLight;
  key.SetOption(SHADER_TERRAIN_TEX_NORMALS, Terrain::normalTexture != 0);
  key.SetOption(SHADER_LIGHTING_ENABLED, lightingEnabled);
  key.SetOption(SHADER_LIGHTING_ONLY, lightingOnly);
  key.SetOption(SHADER_LIGHTING_DIRECTIONAL, sun);
  key.SetOption(SHADER_DYNAMIC_SHADOWED, sun);
  key.SetOption(SHADER_VISUALIZE_MIP_LEVELS, showMipLevels);
  key.SetOption(SHADER_CLUSTER_DECALS, decalsEnabled);
  key.SetOption(SHADER_DECALS_DEBUG, decalDebug);
  key.SetOption(SHADER_LIGHTS_DEBUG, showLightClusters);
  key.SetOption(SHADER_FOG_OF_WAR, !Editing::IsOpen() && !g_FogOfWarReveal);
  // A half-size scene is a software renderer's budget: the cheaper ground, in
  // a program of its own (a software renderer runs both sides of a branch).
  key.SetOption(SHADER_TERRAIN_LOW_COST, sceneScale < 100);
  sShaderProgram* p = ProgramOf(key);
  if (!p) return;
  Profiler_BeginGPUTimer("terrain");
  Render::UseProgram(p->glName);
  Pass::Matrices(*p, camera.projection, camera.view, Matrix4());
  BindTerrain(*p, mapInfo);

  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(true);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetCulling(true, 0);
  Render::SetStencilTest(true);
  Render::SetStencilMask(0x60);
  Render::SetStencilFunc(FUNC_ALWAYS, 0x40, 0xFF);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE);
  // Roofs and the floors of buildings (indoors: instance value 2) mark their pixels first...
  SetInstanceData(*p, 2.0f);
  DrawRoofs(false, p);
  DrawFloors(p);
  // ...and the ground stays out from under them, clearing the mark bits it draws.
  Render::SetStencilFunc(FUNC_EQUAL, 0, 0x40);
  Render::SetStencilOp(STENCILOP_ZERO, STENCILOP_KEEP, STENCILOP_ZERO);
  SetInstanceData(*p, 0.0f);
  DrawTerrain(p);
  Render::SetStencilTest(false);
  Render::SetStencilMask(0xFF);
  Render::SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_KEEP);
  RebindBounce(SceneRenderer_Get(*this));
  Profiler_EndGPUTimer("terrain");
}

void GameRenderer::RenderTerrainBounce(bool refresh) {
  Frame::Trace(refresh ? "RenderTerrainBounce 1" : "RenderTerrainBounce 0");
  if (!state->groundBounceFB || !state->groundBounceTexture) return;
  if (!groundBounceEnabled) {
    {
      Pass::Target bounce(state->groundBounceFB);
      if (bounce.Pushed()) Render::Clear(1, 0);
    }
    g_TextureManager.GenerateMipmaps(state->groundBounceTexture);
    return;
  }
  Profiler_BeginGPUTimer("terrain bounce");
  if (refresh) {
    if (HaveShadowLightsChanged()) UpdatePointLightShadows();
    BuildLightClusters(HaveLightsChanged(), HaveDecalsChanged());
    RenderShadowMap();
    BindSceneTextures();
  }
  {
    Pass::Target bounce(state->groundBounceFB);
    Render::SetColorMask(true, true, true, true);
    Render::Clear(1, 0);
    const float w = float(mapInfo.width), d = float(mapInfo.height);
    const Camera saved = camera;
    Pass::TopDownMapCamera(&camera, w, d);

    sShaderOptions key = TerrainKey();
    const bool sun = lightingEnabled && directionalLight;
    key.SetOption(SHADER_LIGHTING_ENABLED, true);
    key.SetOption(SHADER_CLUSTER_DECALS, true);
    key.SetOption(SHADER_LIGHTING_DIRECTIONAL, sun);
    key.SetOption(SHADER_DYNAMIC_SHADOWED, sun);
    sShaderProgram* p = bounce.Pushed() && Terrain::indexTexture ? ProgramOf(key) : nullptr;
    if (p) {
      // Only this pass sees the tripled light: the values are put back exactly.
      float savedAmbient[4][3];
      memcpy(savedAmbient, ambientLight, sizeof(ambientLight));
      const sSceneDirectionalLight* savedSun = directionalLight;
      sSceneDirectionalLight brighter;
      if (savedSun) {
        brighter = *savedSun;
        brighter.colorMultiplier *= 3.0f;
        directionalLight = &brighter;
      }
      for (int32_t i = 0; i < 2; ++i)
        for (int32_t c = 0; c < 3; ++c) ambientLight[i][c] *= 3.0f;
      UpdateShadowCamera();
      Render::UseProgram(p->glName);
      Pass::Matrices(*p, camera.projection, camera.view, Matrix4());
      BindTerrain(*p, mapInfo);
      Render::SetDepthTest(false);
      Render::SetDepthFunc(FUNC_LESS);
      Render::SetDepthWrite(false);
      Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
      Render::SetStencilTest(false);
      SetInstanceData(*p, 0.0f);
      DrawTerrain(p);
      Render::SetCulling(false, 0);
      SetInstanceData(*p, 2.0f);
      DrawRoofs(false, p);
      DrawFloors(p);
      Render::SetCulling(true, 0);
      memcpy(ambientLight, savedAmbient, sizeof(ambientLight));
      directionalLight = savedSun;
      RebindBounce(SceneRenderer_Get(*this));
    }
    camera = saved;
    if (p) UpdateShadowCamera();
  }
  g_TextureManager.GenerateMipmaps(state->groundBounceTexture);
  Profiler_EndGPUTimer("terrain bounce");
}
