#pragma once
#include <cstdint>
// What only the scene renderer's own files (and its tests and benchmarks)
// use: the renderer's targets, programs, fixed textures, clusters and
// per-pass state, kept out of the header the rest of the game includes.
#include "client/scene/gamerenderer.h"
#include "client/scene/lightrecords.h"
#include "core/array.h"

class MoviePlayer;
struct VertexBuffer;
struct sOutlineRequest;
struct sRingMarker;

// Reached through GameRenderer::state; made and freed with the renderer,
// every member zero until Init and the map load fill it.
struct sGameRendererState {
  // ---- screen targets: a framebuffer (GL name) and a texture id each
  uint32_t screenColorFB, screenColorTexture;
  uint32_t screenColorLumaFB, screenColorLumaTexture;
  uint32_t screenLinearFB[2], screenLinearTexture[2];
  uint32_t screenLinearDepthFB, screenLinearDepthTex;
  uint32_t screenColor2xFB[2], screenColorTexture2x[2];
  uint32_t screenColor4xFB[2], screenColorTexture4x[2];
  uint32_t outlineFB, outlineTexture;
  uint32_t outlineBlurredFB, outlineBlurredTexture;
  uint32_t snapshotWriteFB, snapshotWriteTexture;
  uint32_t snapshotReadFB;
  uint32_t pauseScreenCopyFB, pauseScreenCopyTexture;
  uint32_t screenDepthTexture;
  // The map thumbnail's 512 x 280 target, made on the first save.
  uint32_t thumbnailFB = 0, thumbnailTexture = 0;
  // ---- per-map targets (made at map load)
  uint32_t fogOfWarFB, fogOfWarTexture;
  uint32_t fogOfWarBlurredFB, fogOfWarBlurredTexture;
  uint32_t fogOfWarBlurred2FB, fogOfWarBlurred2Texture;
  uint32_t floorShadowsFB[4], floorShadowsTexture[4];
  uint32_t floorShadowsDepthRB;  // GL renderbuffer
  uint32_t dirShadowFB, directionalShadowsTexture;
  uint32_t dirStaticShadowFB, directionalStaticShadowTexture;
  uint32_t groundBounceFB;
  uint32_t multisampleFB, multisampleColorRB, multisampleDepthRB;
  // ---- programs: shader registry indices, -1 when a program failed
  int32_t colorProgram;
  int32_t flatColorProgram;
  int32_t texturedProgram;
  int32_t fullscreenTexturedProgram;
  int32_t downscale4xProgram;
  int32_t gaussianBlur9Program;
  int32_t gossaoBlurProgram;
  int32_t ssaoBlurProgram;
  int32_t fxaaProgram;
  int32_t rgblProgram;
  int32_t ssaoProgram;
  int32_t linearizeDepthProgram;
  int32_t swizzleRedToAlphaProgram;
  int32_t fovMaskProgram;
  int32_t fovMaskFalloffProgram;
  int32_t volumeFromPolyProgram;
  int32_t soundCircleProgram;
  int32_t areaHighlightProgram;
  int32_t areaHighlightEllipseProgram;
  int32_t flatColorPositionProgram;
  int32_t flatColorSkinnedProgram;
  int32_t particleBaseProgram;
  int32_t pathProgram;
  int32_t fowHideFovProgram;
  int32_t fowHideProgram;
  int32_t fullscreenUnifiedProgram;
  int32_t outlineFilterProgram;
  int32_t pauseScreenProgram;
  int32_t fovGrainProgram;
  int32_t mapExteriorProgram;
  int32_t heightFogProgram;  // made per map
  // ---- fixed textures
  uint32_t selectionGhostedTexture;
  uint32_t selectionNormalTexture;
  uint32_t selectionHighlightTexture;
  uint32_t selectionCoverSectionTexture;
  uint32_t pathNormalTexture;
  uint32_t pathHighlightedTexture;
  uint32_t ignorePathTexture;
  uint32_t ignorePathHighlightedTexture;
  uint32_t pathDrawingTexture;
  uint32_t grenadePathTexture;
  uint32_t lofBlockLineTexture;
  uint32_t lofBlockWarningTexture;
  uint32_t aimDirPathTexture;
  uint32_t aimDirArrowTexture;
  uint32_t aimDirSideTexture;
  uint32_t sniperLineTexture;
  uint32_t sniperReticleTexture;
  uint32_t sniperReticleNoTargetTexture;
  uint32_t mapEdgeTexture;
  uint32_t rescueZoneTexture;
  uint32_t ssaoNoiseTexture;
  uint32_t visualizeMipsTexture;
  uint32_t pointLightShadowsTexture;
  uint32_t distortNoiseTexture;
  uint32_t blueNoiseTexture;
  uint32_t outdoorReflectionTexture;
  uint32_t cloudsTexture;
  // What the scene shaders read where no map has made its targets (the model
  // viewer, tests): all seen, nothing shadowed. Never the noisy default texture.
  uint32_t neutralSeenTexture = 0;
  uint32_t neutralShadowTexture = 0;
  uint32_t neutralDarkTexture = 0;  // no ground bounce
  uint32_t neutralClearTexture = 0;  // no decal picture: clear, nothing laid on the floor
  // ---- effect meshes (mesh-table slots)
  VertexBuffer* soundRingMesh;
  VertexBuffer* cylinderMesh;
  Array<uint32_t> fogOccluderIds;
  // ---- light and decal clusters
  uint32_t* clusterCells;
  uint32_t* clusterEntries;
  uint32_t* clusterPairs;
  int32_t clusterPairCount;
  float decalRows[1024][3][4];
  float lightRows[128][4][4];
  uint32_t decalAtlasTexture;
  float decalAtlasParam;
  int32_t decalCount, lightCount, shadowLightCount;
  int32_t clusterGridWidth, clusterGridHeight, clusterListRows;
  uint8_t pointLightShadowBytes[128][64];
  uint32_t clusterCountsTexture, clusterListTexture, lightDataTexture, decalDataTexture;
  // Enabled point and spot lights at the last rebuild (the light slots stop at 127).
  int32_t clusterEnabledLights;
  // What the clusters walk: the light and decal entities' records, in list
  // order, gathered anew each time unless a caller (a test, a tool) fills
  // them and sets `fixed`.
  struct sClusterSource {
    Array<sLightRecord*> lights;
    Array<sDecalRecord*> decals;
    bool fixed = false;
  } clusterSource;
  // One warning per map for each way the lists can fall short.
  uint8_t clusterWarnings;
  // ---- the start movie
  MoviePlayer* logoMovie;  // owned, null when none
  uint32_t logoTexture;
  // ---- overlays
  int32_t outlineMaskSize;
  Array<sOutlineRequest*> outlineRequests;
  Array<sRingMarker*> ringMarkers;
  // The scene uniform buffer (GL name).
  uint32_t sceneUniformBuffer;
  // The grid views' textures, made on first use.
  uint32_t pathfinderDebugTexture = 0, investigateDebugTexture = 0;
  // Targets the scene samples that arrive with the per-map set-up.
  uint32_t groundBounceTexture = 0;
  uint32_t fogOfWarSceneTexture = 0;
  // The overwatch marker's texture, held while a map runs (0: not loaded).
  uint32_t sniperMarkerTexture = 0;
  // The texture holding the finished scene when the composition starts.
  uint32_t currentSceneTexture = 0;
  // Client ms at which the logo decodes its next frame.
  uint32_t logoNextFrameTime = 0;
};

// The scene renderer with its passes, targets, lists and draw helpers in
// reach: what g_GameRenderer points at. The scene's own files, its tests and
// its benchmarks reach it through SceneRenderer_Get; the rest of the game
// sees only GameRenderer's public face.
class SceneRenderer : public GameRenderer {
 public:
  SceneRenderer() = default;
  using GameRenderer::kMeshSlots; using GameRenderer::kInstanceReserve;
  using GameRenderer::kFogOccluderReserve; using GameRenderer::kSceneUniformBytes;
  using GameRenderer::state; using GameRenderer::DrawGUIItems; using GameRenderer::DrawTooltip;
  using GameRenderer::DrawCoopPlayerBoard; using GameRenderer::DrawCoopChat;
  using GameRenderer::DrawStatistics; using GameRenderer::DrawParticleStats;
  using GameRenderer::DrawEntityDebugLabels; using GameRenderer::DrawDebugLine;
  using GameRenderer::guiRecordsFixed; using GameRenderer::hiddenParticleTemplates;
  using GameRenderer::particleStatsLive; using GameRenderer::statisticsLines;
  using GameRenderer::deadBodyTextureCounter; using GameRenderer::deadBodySpriteSize;
  using GameRenderer::deadBodyTextures; using GameRenderer::AcquireDeadBodyTexture;
  using GameRenderer::ReleaseDeadBodyTextures; using GameRenderer::sNoiseCircle;
  using GameRenderer::noiseCircles; using GameRenderer::ExpireNoiseCircles; using GameRenderer::GameTimeMs;
  using GameRenderer::framesRendered; using GameRenderer::SetupRenderTarget;
  using GameRenderer::AttachScreenDepth; using GameRenderer::LoadRendererTextures;
  using GameRenderer::PreallocateRenderFX; using GameRenderer::RegisterColorVector;
  using GameRenderer::sRenderInstanceEntry; using GameRenderer::renderInstances; using GameRenderer::meshes;
  using GameRenderer::meshPaths; using GameRenderer::areaHighlights; using GameRenderer::guiRecords;
  using GameRenderer::sceneScale;
  using GameRenderer::SceneViewport; using GameRenderer::ambientLight; using GameRenderer::mapSun;
  using GameRenderer::CreateLightClusterTargets; using GameRenderer::HaveLightsChanged;
  using GameRenderer::HaveDecalsChanged; using GameRenderer::HaveShadowLightsChanged;
  using GameRenderer::BuildLightClusters; using GameRenderer::AssignDecalsToClusters;
  using GameRenderer::AssignLightsToClusters; using GameRenderer::UpdatePointLightShadows;
  using GameRenderer::ShadowRayWorld; using GameRenderer::GatherClusterSource;
  using GameRenderer::CreateMapTargets; using GameRenderer::CreateFloorShadowTargets;
  using GameRenderer::CreateDirectionalShadowTargets; using GameRenderer::ComputeAmbientLight;
  using GameRenderer::ResetRenderLists; using GameRenderer::BuildRenderLists;
  using GameRenderer::SortRenderLists; using GameRenderer::AddToRenderList;
  using GameRenderer::AddInstanceData; using GameRenderer::DrawRenderList;
  using GameRenderer::InitRenderItem; using GameRenderer::GetProgramVariant;
  using GameRenderer::CollectEntityRenderItems; using GameRenderer::FitShadowCamera;
  using GameRenderer::RefreshSceneSource; using GameRenderer::renderLists; using GameRenderer::sceneSource;
  using GameRenderer::directionalLight; using GameRenderer::UpdateShadowCamera;
  using GameRenderer::BindSceneTextures; using GameRenderer::SetMipmapBias;
  using GameRenderer::DrawFadingHumans; using GameRenderer::DrawRoofs; using GameRenderer::DrawTerrain;
  using GameRenderer::DrawFloors; using GameRenderer::DrawEditorWalls;
  using GameRenderer::DrawEntityInstances; using GameRenderer::DrawRenderInstance;
  using GameRenderer::ComputeViewRays; using GameRenderer::ComputeBlurKernel;
  using GameRenderer::SetInstanceUniforms; using GameRenderer::DrawDebugBox;
  using GameRenderer::DrawDebugOrientedBox; using GameRenderer::pathfinderSource;
  using GameRenderer::investigationSource; using GameRenderer::investigationTime;
  using GameRenderer::RenderSolidEntities; using GameRenderer::RenderMainScene;
  using GameRenderer::CopyToScreen; using GameRenderer::ApplyFXAA; using GameRenderer::IsPauseEffectActive;
  using GameRenderer::RenderPauseEffect; using GameRenderer::RenderStencilDebug;
  using GameRenderer::BlurPass; using GameRenderer::RenderLogoScreen;
  using GameRenderer::RenderLoadingScreen; using GameRenderer::RenderPlannedPaths;
  using GameRenderer::RenderLineHistory; using GameRenderer::UpdateCoverFan;
  using GameRenderer::DrawObstacleJumpPreview; using GameRenderer::AddWaypointMarkers;
  using GameRenderer::GetViewConeEdges; using GameRenderer::SetupTargetLinkSprite;
  using GameRenderer::RenderFOVPreview; using GameRenderer::RenderRings;
  using GameRenderer::RenderSniperOverwatch; using GameRenderer::DrawSelectedViewArea;
  using GameRenderer::AddAreaHighlight; using GameRenderer::RenderAreaHighlights;
  using GameRenderer::fovFadeStart; using GameRenderer::sniperOverwatchRadius;
  using GameRenderer::RenderOutlines; using GameRenderer::RenderPauseBlur; using GameRenderer::RenderGOSSAO;
  using GameRenderer::RenderSSAO; using GameRenderer::RenderTerrain; using GameRenderer::RenderShadowMap;
  using GameRenderer::RenderTerrainBounce; using GameRenderer::RenderFogOfWar;
  using GameRenderer::RenderFieldOfView; using GameRenderer::RenderHeightFog;
  using GameRenderer::DrawPolygonVolumes; using GameRenderer::RenderParticles;
  using GameRenderer::DrawPolygonVolume; using GameRenderer::RenderWorldLabels;
  using GameRenderer::DrawHumanSkeletons; using GameRenderer::DrawPathfinderDebugTexture;
  using GameRenderer::DrawInvestigationDebugTexture; using GameRenderer::DrawWaypointPaths;
  using GameRenderer::DrawCollisionDebug; using GameRenderer::DrawLightClusterDebug;
  using GameRenderer::DrawDebugPlots; using GameRenderer::viewerScene; using GameRenderer::pauseStartTime;
};

// g_GameRenderer as the scene's own class (null when there is none): every
// renderer is made as a SceneRenderer (GameRenderer::Create, the tests).
inline SceneRenderer* SceneRenderer_Get() { return static_cast<SceneRenderer*>(g_GameRenderer); }
// The same for a renderer in hand (a member's *this, a test's own renderer).
inline SceneRenderer& SceneRenderer_Get(GameRenderer& r) { return static_cast<SceneRenderer&>(r); }
inline const SceneRenderer& SceneRenderer_Get(const GameRenderer& r) {
  return static_cast<const SceneRenderer&>(r);
}

// The 2D items of the frame, in order (the renderer's camera).
void RenderItems_Draw();
// Sorts them: by the first corner's height (within 0.001 counts as the
// same), then GL texture, then blend mode.
void RenderItems_Sort();

// The "AnimTweak" window's animation sliders, with "Debug Activities" on.
extern bool g_AnimTweak;
// The scene uniform block's CPU copy.
extern uint8_t g_SceneUniforms[SceneRenderer::kSceneUniformBytes];

namespace Game {
// The program table; without the fullscreen rows, which always build anew,
// a second run is registry look-ups only.
void LoadShaders(bool fullscreenPrograms);
// The renderer's programs, in table order, into g_GameRenderer.
void LoadShaders();
}  // namespace Game

// Points the render instances' model look-up at the renderer's mesh table
// (true) or at nothing (false).
void GameRenderer_InstallModelMeshHook(bool install);

struct Matrix3x4;
struct Camera;
struct sShaderProgram;
// One instance's 64-matrix bone block: the palette's first 64 matrices (a
// longer palette logs a rate-limited line), identity for a missing palette.
void GameRenderer_FillBoneBlock(Matrix3x4* block, const Matrix3x4* palette, int32_t count);
// A camera's projection and view on a program.
void GameRenderer_SetCameraMatrices(const sShaderProgram& program, const Camera& camera);

// Whether a texture holds a picture of its own: neither id 0 nor a record
// that shows the default texture (not loaded, released, or unreadable).
bool GameRenderer_HoldsPicture(uint32_t texture);
// Gives back the decal atlas the clusters took and hold, so that the next
// rebuild takes the atlas of the decals then present.
void GameRenderer_ReleaseDecalAtlas(sGameRendererState* state);

// Pushes a framebuffer; true when it went on the stack (a failed push leaves
// drawing in the framebuffer on top, and nothing must be popped for it).
bool GameRenderer_PushFrameBuffer(uint32_t framebuffer);
// Forgets the polygon mode, alpha-to-coverage and mip bias the frame last
// set: a new GL context starts at GL's defaults.
void GameRenderer_ForgetFrameGLState();

// The per-map target sides for a map of the given metres at an effects
// quality: floor shadows (texture 0; the other three are half), fog of war
// (the blurred half target is half), ground bounce. Every side is 1 or more.
struct sMapTargetSizes {
  int32_t floorW = 1, floorH = 1;
  int32_t fogW = 1, fogH = 1;
  int32_t bounceW = 1, bounceH = 1;
};
sMapTargetSizes GameRenderer_MapTargetSizes(int32_t mapWidth, int32_t mapHeight, int32_t vfxQuality);
