// The scene renderer's object: construction, set-up and end, and its
// developer settings on the tuning panel.
#include "client/scene/gamerenderer.h"
#include "client/scene/passes/areahighlights.h"

#include <cstring>

#include "client/render/gltable.h"
#include "client/render/movieplayer.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanagerimpl.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/particlesystem.h"
#include "client/scene/particlesystem_render.h"
#include "client/scene/terrain_files.h"
#include "client/scene/terrain_materials.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/modfallback.h"
#include "core/options.h"
#include "services/tuningtool.h"

// Starts null. Neither the constructor nor the destructor below touches this pointer, so the code
// that creates and deletes the renderer must also set and clear it.
GameRenderer* g_GameRenderer = nullptr;
// Sized by the same constant as the GL uniform buffer that Init allocates, 288 bytes. Change the
// size only through kSceneUniformBytes so that the two stay equal.
uint8_t g_SceneUniforms[SceneRenderer::kSceneUniformBytes];
float g_CameraZoomSpeed = 1.0f;
float g_CameraKeyZoomSpeed = 0.25f;
float g_CameraPanSpeed = 320.0f;  // outside the panel's range until the slider moves
float g_CameraKeyScrollSpeed = 0.03f;

// ---------------------------------------------------------------------------
// Mesh table

void sMeshTable::Reserve(int32_t n) {
  // Growth happens only when the storage is too small and the table owns it. Each growth moves
  // every record to a new address, so a slot pointer taken earlier dangles. Init therefore
  // reserves the full table once, before slots are handed out.
  if (capacity < n && !fixed) {
    VertexBuffer* storage = new VertexBuffer[n];
    // VertexBuffer owns GL names: hand them over field by field, then empty
    // the old record so freeing it deletes nothing.
    for (int32_t i = 0; i < count; ++i) {
      // Only the fields listed here reach the new storage. A field added to VertexBuffer must be
      // copied here as well, or it silently falls back to its default whenever the table grows.
      VertexBuffer& from = items[i];
      VertexBuffer& to = storage[i];
      to.ownerValue = from.ownerValue;
      to.layout = from.layout;
      to.vbo = from.vbo;
      to.ibo = from.ibo;
      to.vao = from.vao;
      to.drawCount = from.drawCount;
      from.vbo = from.ibo = from.vao = 0;
    }
    // Must come after the GL names in the old records are zeroed. On the first call items is null,
    // the copy loop runs zero times and delete[] does nothing.
    delete[] items;
    items = storage;
    capacity = n;
  }
  // Count becomes the requested size, not the number of slots in use. An empty growable table
  // asked for 8192 ends with count 8192; a fixed one with room for 4 asked for 10 ends with count
  // 4.
  count = n < capacity ? n : capacity;
}

// Releases the GL objects of every counted record, then the array itself unless someone else owns
// it. Fixed storage keeps its pointer and capacity, so a later Reserve can use the same records
// again. A second call finds count 0 and does nothing.
void sMeshTable::Free() {
  for (int32_t i = 0; i < count; ++i) items[i].Release();
  if (!fixed) {
    delete[] items;
    items = nullptr;
    capacity = 0;
  }
  count = 0;
}

// ---------------------------------------------------------------------------
// Construction

void GameRenderer::RegisterColorVector(Color* color, const char* name, TTBranch* branch) {
  // The panel receives the address of the colour's own floats and writes into them directly, so
  // the colour must outlive the entry. Colours that are renderer fields are covered by the range
  // removal in the destructor.
  CTuningTool::GetInstance()->RegisterVector(color->Data(), name, TT_RangeFloat(0.0f), TT_RangeFloat(1.0f), branch,
                                             "", VarInfo::TYPE_VECTOR);
}

// Callers hold the derived object through the base pointer. Deleting it that way works because the
// base destructor is virtual.
GameRenderer* GameRenderer::Create() { return new SceneRenderer; }

// Builds the whole object in one pass: state first, then the cleared members, the default
// settings, the tuning panel entries and last the 2D resources. The order matters where a block is
// zeroed, since defaults written before a memset would be lost. Init is a separate later step, so
// the logo can be shown in between.
GameRenderer::GameRenderer() : state(new sGameRendererState()) {
  // Empty pools, lists and tables; every target, program, texture,
  // cluster and logo member zero.
  mapInfo = sRenderMapInfo();
  camera.SetDefaults();
  // These two arrays have no initialiser in the class, so without the clears they would hold
  // whatever the memory contained.
  memset(viewport, 0, sizeof(viewport));
  memset(ambientLight, 0, sizeof(ambientLight));
  // Clears every member from screenColorFB through heightFogProgram in one go; the + 1 makes the
  // last one part of the range. This depends on declaration order in sGameRendererState. A member
  // moved out of the span is no longer cleared here, and one with a constructor must not be placed
  // inside it.
  memset(&state->screenColorFB, 0,
         reinterpret_cast<uint8_t*>(&state->heightFogProgram + 1) - reinterpret_cast<uint8_t*>(&state->screenColorFB));
  // The same technique for a second span, selectionGhostedTexture through cloudsTexture, with the
  // same dependence on declaration order.
  memset(&state->selectionGhostedTexture, 0,
         reinterpret_cast<uint8_t*>(&state->cloudsTexture + 1) - reinterpret_cast<uint8_t*>(&state->selectionGhostedTexture));
  state->soundRingMesh = state->cylinderMesh = nullptr;
  state->clusterCells = state->clusterEntries = state->clusterPairs = nullptr;
  state->clusterPairCount = 0;
  memset(state->decalRows, 0, sizeof(state->decalRows));
  memset(state->lightRows, 0, sizeof(state->lightRows));
  state->decalAtlasTexture = 0;
  state->decalAtlasParam = 0.0f;
  state->decalCount = state->lightCount = state->shadowLightCount = 0;
  state->clusterGridWidth = state->clusterGridHeight = state->clusterListRows = 0;
  memset(state->pointLightShadowBytes, 0, sizeof(state->pointLightShadowBytes));
  state->clusterCountsTexture = state->clusterListTexture = state->lightDataTexture = state->decalDataTexture = 0;
  state->clusterEnabledLights = 0;
  state->clusterWarnings = 0;
  state->logoMovie = nullptr;
  state->logoTexture = 0;
  state->outlineMaskSize = 256;
  state->sceneUniformBuffer = 0;

  // The settings: zeroed, then the defaults.
  memset(&drawGUI, 0, reinterpret_cast<uint8_t*>(&fovDirectionalRadius + 1) - reinterpret_cast<uint8_t*>(&drawGUI));
  drawGUI = true;
  actionWaypointsMode = 0;
  pauseEffect = true;
  fogOfWarNoise = true;
  fogOfWarRevealSetting = false;
  // Read once, at construction. A later change of g_DevMode does not change this setting.
  showDebugStats = g_DevMode;
  gpuTimingsMode = 0;
  drawEntities = drawHumans = drawAlphaTested = drawBlended = true;
  waypointsMode = 1;
  // Zero would be a valid stencil value, so the cleared state cannot stand for none. The slider
  // runs from -1 to 255, and -1 is the one setting that no 8-bit stencil value can equal.
  stencilDebug = -1;
  mipmapBias = 0.0f;
  // Made with a new GL context: what the last renderer's frames set is gone.
  GameRenderer_ForgetFrameGLState();
  lightingEnabled = true;
  decalsEnabled = true;
  groundBounceEnabled = true;
  ssaoRadius = 0.08f;
  ssaoStrength = 1.5f;
  ssaoDepth = 0.008f;
  ssaoBlur = true;
  ssaoBias = 0.00005f;
  gossaoEnabled = true;
  gossaoCastHeight = 2.0f;
  gossaoDarkenHeight = 0.4f;
  gossaoBlur = 1.0f;
  dynamicShadowsEnabled = true;
  shadowResolution = 2048;
  shadowProjectionType = 1;
  shadowProjectionStability = 1;
  // The fourth number is the transparency, 0.4 in all three colours. It is tuned by its own
  // slider, apart from the colour entry.
  fovFriendlyColor = Color(0.3f, 0.6f, 0.8f, 0.4f);
  fovEnemyColor = Color(0.7f, 0.1f, 0.1f, 0.4f);
  fovSniperColor = Color(0.3f, 0.6f, 0.8f, 0.4f);
  fovCircularRadius = 10.0f;
  fovDirectionalRadius = 40.0f;

  // The panel, in table order; each branch just before its first variable.
  // Registration never clamps: a default outside its range stays until the
  // slider moves.
  TTBranch* trailer = TT_ADD_BRANCH("Trailer controls", nullptr, "", nullptr, nullptr);
  // Each registration hands over the variable's address, and the panel writes straight through it.
  // There is no change callback here, so code that uses a setting has to read the variable again
  // to see a new value.
  TuningTool_RegisterBool(&drawGUI, 0, 1, trailer, "", "GUI");
  TuningTool_RegisterBool(&g_DamageNumbers, 0, 1, trailer, "", "Damage numbers");
  // The camera speeds are globals, not renderer fields, so the destructor's removal by address
  // range does not reach them. Their storage lasts as long as the program.
  TuningTool_RegisterFloat(&g_CameraZoomSpeed, trailer, 0.0f, 1.0f, "", "Speed: zoom");
  TuningTool_RegisterFloat(&g_CameraKeyZoomSpeed, trailer, 0.0f, 0.5f, "", "Speed: key zoom");
  // The start value of 320 lies far above this range. Once the slider moves, the speed is at most
  // 25, about a thirteenth of what it was.
  TuningTool_RegisterFloat(&g_CameraPanSpeed, trailer, 3.0f, 25.0f, "", "Speed: panning");
  TuningTool_RegisterFloat(&g_CameraKeyScrollSpeed, trailer, 0.0f, 0.1f, "", "Speed: key scroll");
  TuningTool_RegisterInt(&actionWaypointsMode, 0, 2, trailer,
                         "0 - On, 1 - Keep Explosion Previews, 2 - Hide Everything", "Action waypoints");
  TuningTool_RegisterBool(&pauseEffect, 0, 1, trailer, "", "Pause effect");
  TuningTool_RegisterBool(&fogOfWarNoise, 0, 1, trailer, "", "FOW noise");
  TuningTool_RegisterBool(&fogOfWarRevealSetting, 0, 1, trailer, "", "FOW reveal");
  TuningTool_RegisterBool(&showDebugStats, 0, 1, trailer, "", "Debug stats");
  TuningTool_RegisterBool(&g_BlindEveryone, 0, 1, trailer, "", "Blind everyone");

  TTBranch* ai = TT_ADD_BRANCH("AI", nullptr, "", nullptr, nullptr);
  // The lookup keeps the branch from getting two entries of the same name. It runs once, here, so
  // it sees only variables registered before the renderer was constructed.
  if (!CTuningTool::GetInstance()->FindVariable(ai, "Debug Activities"))  // the server may have it
    TuningTool_RegisterBool(&debugActivities, 0, 1, ai, "", "Debug Activities");
  TuningTool_RegisterBool(&showInvestigationGrid, 0, 1, ai, "", "Investigation grid");
  TuningTool_RegisterBool(&showPathfindingMap, 0, 1, ai, "", "Pathfinding map");
  TuningTool_RegisterBool(&g_AnimTweak, 0, 1, ai, "With Debug Activities: edit the speed-synced animations",
                          "Anim tweak");

  TTBranch* render = TT_ADD_BRANCH("Render", nullptr, "", nullptr, nullptr);
  TuningTool_RegisterInt(&gpuTimingsMode, 0, 2, render, "1 - percents, 2 - milliseconds", "GPU timings");
  TuningTool_RegisterBool(&drawEntities, 0, 1, render, "", "Entities");
  TuningTool_RegisterBool(&drawHumans, 0, 1, render, "", "Humans");
  TuningTool_RegisterBool(&drawAlphaTested, 0, 1, render, "", "Alpha tested objects");
  TuningTool_RegisterBool(&drawBlended, 0, 1, render, "", "Blended objects");
  // Points into the shared options, not a renderer copy, so moving this control changes the option
  // itself for everything that reads it. The VFX quality and SSAO quality entries below work the
  // same way.
  TuningTool_RegisterBool(&g_Options.volumetricFog, 0, 1, render, "", "Fog");
  TuningTool_RegisterInt(&g_Options.vfxQuality, 0, 1, render,
                         "disables soft depth particles and particles distort, lower fog-of-war quality, no pause "
                         "effect, no fog-of-war noise",
                         "VFX Quality");
  TuningTool_RegisterBool(&showCollisionShapes, 0, 1, render, "", "Collision shapes");
  TuningTool_RegisterBool(&showHumanSkeletons, 0, 1, render, "", "Human Skeleton Debug");
  TuningTool_RegisterInt(&waypointsMode, 0, 2, render, "", "Waypoints");
  TuningTool_RegisterBool(&wireframe, 0, 1, render, "", "Wireframe");
  TuningTool_RegisterBool(&showMipLevels, 0, 1, render,
                          "Red = too many texels, Blue = not enough texels, Original Color = just enough texels",
                          "Show mipmap levels");
  TuningTool_RegisterInt(&stencilDebug, -1, 255, render, "Show the value as red where it's written in the stencil buffer",
                         "Stencil debug");
  TuningTool_RegisterFloat(&mipmapBias, render, -2.0f, 10.0f, "< 0 to make things sharper in the distance",
                           "Mipmap bias");

  // Passing render as the parent nests this branch under "Render", as with the five branches after
  // it. The render branch must therefore be created first.
  TTBranch* lighting = TT_ADD_BRANCH("Lighting", render, "", nullptr, nullptr);
  TuningTool_RegisterBool(&showLightClusters, 0, 1, lighting, "", "Show light clusters");
  TuningTool_RegisterBool(&lightingEnabled, 0, 1, lighting, "", "Lighting");
  TuningTool_RegisterBool(&lightingOnly, 0, 1, lighting, "", "Lighting only");
  TuningTool_RegisterBool(&decalsEnabled, 0, 1, lighting, "", "Decals");
  TuningTool_RegisterBool(&decalDebug, 0, 1, lighting, "", "Decal debug");
  TuningTool_RegisterBool(&groundBounceEnabled, 0, 1, lighting, "", "Ground Bounce Light");

  TTBranch* ssao = TT_ADD_BRANCH("SSAO", render, "", nullptr, nullptr);
  TuningTool_RegisterInt(&g_Options.ssao, 0, 2, ssao, "", "Quality");
  TuningTool_RegisterBool(&ssaoShowOnly, 0, 1, ssao, "", "Show only SSAO");
  TuningTool_RegisterFloat(&ssaoRadius, ssao, 0.05f, 2.0f, "How wide the AO is on XY", "Radius");
  TuningTool_RegisterFloat(&ssaoStrength, ssao, 0.9f, 3.0f, "", "Strength");
  TuningTool_RegisterFloat(&ssaoDepth, ssao, 0.0f, 0.05f, "How deep the AO is", "Depth");
  TuningTool_RegisterBool(&ssaoBlur, 0, 1, ssao, "", "Blur");
  TuningTool_RegisterFloat(&ssaoBias, ssao, 0.0f, 0.001f, "To make flatter surfaces darken less", "Bias");

  TTBranch* gossao = TT_ADD_BRANCH("GOSSAO", render, "", nullptr, nullptr);
  TuningTool_RegisterBool(&gossaoEnabled, 0, 1, gossao, "", "Enabled");
  TuningTool_RegisterBool(&gossaoShowOnly, 0, 1, gossao, "", "Show only GOSSAO");
  TuningTool_RegisterFloat(&gossaoCastHeight, gossao, 0.1f, 100.0f, "", "Cast height");
  TuningTool_RegisterFloat(&gossaoDarkenHeight, gossao, 0.01f, 1.0f, "", "Darken height");
  TuningTool_RegisterFloat(&gossaoBlur, gossao, 0.7f, 2.0f, "", "Blur");

  TTBranch* shadows = TT_ADD_BRANCH("DynamicShadows", render, "", nullptr, nullptr);
  TuningTool_RegisterBool(&dynamicShadowsEnabled, 0, 1, shadows, "", "Enabled");
  TuningTool_RegisterInt(&shadowResolution, 256, 4096, shadows, "", "Resolution");
  TuningTool_RegisterInt(&shadowProjectionType, 0, 1, shadows, "", "Projection type");
  TuningTool_RegisterInt(&shadowProjectionStability, 0, 2, shadows, "", "Projection stability");

  TTBranch* particles = TT_ADD_BRANCH("Particles", render, "", nullptr, nullptr);
  // The five particle switches get no explicit default above; they start false because the
  // settings memset covers them.
  TuningTool_RegisterBool(&particlesDisabled, 0, 1, particles, "", "Disable");
  TuningTool_RegisterBool(&particlesFrozen, 0, 1, particles, "", "Freeze");
  TuningTool_RegisterBool(&particlesOverdraw, 0, 1, particles, "", "Overdraw");
  TuningTool_RegisterBool(&particlesWireframe, 0, 1, particles, "", "Wireframe");
  TuningTool_RegisterBool(&particlesStats, 0, 1, particles, "", "Stats");

  TTBranch* fov = TT_ADD_BRANCH("FOV preview", render, "", nullptr, nullptr);
  RegisterColorVector(&fovFriendlyColor, "Friendly color", fov);
  RegisterColorVector(&fovEnemyColor, "Enemy color", fov);
  RegisterColorVector(&fovSniperColor, "Sniper color", fov);
  // The colour entries above cover only the first three floats, so alpha needs a slider of its
  // own. Both point into the same Color object.
  TuningTool_RegisterFloat(&fovFriendlyColor.a, fov, 0.0f, 1.0f, "", "Friendly transparency");
  TuningTool_RegisterFloat(&fovEnemyColor.a, fov, 0.0f, 1.0f, "", "Enemy transparency");
  TuningTool_RegisterFloat(&fovSniperColor.a, fov, 0.0f, 1.0f, "", "Sniper transparency");
  TuningTool_RegisterFloat(&fovCircularRadius, fov, 5.0f, 50.0f, "Radius for the circular FOV preview",
                           "Circular radius");
  TuningTool_RegisterFloat(&fovDirectionalRadius, fov, 10.0f, 80.0f,
                           "Radius for the directional (rclick) FOV preview", "Directional radius");

  // The 2D programs and buffers that the logo and loading screens need.
  Render2D::InitPersistantResources();
}

// ---------------------------------------------------------------------------
// Set-up

void GameRenderer::Init(bool targetsNow) {
  // The logo is over.
  if (state->logoMovie) {
    // The movie is closed before it is deleted. The pointer and texture id are then cleared, so
    // neither a later Init nor the destructor handles them twice.
    state->logoMovie->Close();
    delete state->logoMovie;
    state->logoMovie = nullptr;
    g_TextureManager.Release(state->logoTexture);
    state->logoTexture = 0;
  }
  // The mesh table never moves after this, so entities may keep slot pointers.
  meshes.Reserve(kMeshSlots);
  // Runs parallel to the mesh table, one path per slot. It takes its size from count, not
  // kMeshSlots, because fixed storage may cap the table: with room for 16 records there are 16
  // paths.
  meshPaths.resize(size_t(meshes.count));
  GameRenderer_InstallModelMeshHook(true);
  // Targets, fixed textures, programs and the effect pools.
  if (targetsNow) Game::LoadFramebuffers();
  LoadRendererTextures();
  Game::LoadShaders();
  PreallocateRenderFX();
  // Terrain material libraries, from none: a library an earlier renderer read
  // does not stand in for one that does not load.
  Terrain::ClearMaterialLibrary();
  Array<FileManager::sIndexEntry*> libraries;
  ModFallback::ListFiles("data/terrain", ".xml", "Terrain::LoadMaterialLibrary()", libraries);
  // The array holds pointers to index entries that are not freed here. With no files listed the
  // loop does nothing and the library stays empty after the clear above.
  for (FileManager::sIndexEntry* library : libraries) Terrain::LoadMaterialLibrary(library);
  // The scene uniform buffer at binding point 0.
  g_GL.glGenBuffers(1, &state->sceneUniformBuffer);
  memset(g_SceneUniforms, 0, sizeof(g_SceneUniforms));
  // glBufferData works on whichever buffer is bound to GL_UNIFORM_BUFFER, so this bind must come
  // first.
  Render::BindUniformBuffer(state->sceneUniformBuffer);
  // The null pointer allocates the 288 bytes without filling them. Their contents are undefined
  // until the first upload.
  g_GL.glBufferData(GL_UNIFORM_BUFFER, kSceneUniformBytes, nullptr, GL_DYNAMIC_DRAW);
  g_GL.glBindBufferBase(GL_UNIFORM_BUFFER, 0, state->sceneUniformBuffer);
  Render::CheckGLError(__FILE__, __LINE__);
  // Room for the instances and the fog-of-war occluders.
  if (renderInstances.Count() < kInstanceReserve) {
    // Resize raises the count itself, so all 8192 entries exist at once and the test above skips
    // the work when the table is already that large.
    renderInstances.Reserve(kInstanceReserve);
    renderInstances.Resize(kInstanceReserve);
  }
  state->fogOccluderIds.Reserve(kFogOccluderReserve);
}

// ---------------------------------------------------------------------------
// End

int32_t GameRenderer::FlatColorProgram() const { return state->flatColorProgram; }

// Tears down in dependency order: panel entries first, then whatever refers to meshes and
// textures, then the meshes and buffers, and the state block last because many steps read it. GL
// objects are deleted on the way, so the GL context must still be current.
GameRenderer::~GameRenderer() {
  // The panel must not keep pointers into a freed renderer.
  CTuningTool::GetInstance()->RemoveVariablesWithin(this, sizeof(*this));
  // The terrain's process-wide state; a shared terrain mesh from the
  // mesh table carries its path hash and goes with the table below.
  Terrain::ResetLayers();
  // An ownerValue of 0 marks a shared mesh that is not a path-hashed slot of the table, so it has
  // to be released here. One with a hash is left for meshes.Free below, which keeps a single owner
  // for each release.
  if (Terrain::sharedMesh && Terrain::sharedMesh->ownerValue == 0) Terrain::sharedMesh->Release();
  Terrain::sharedMesh = nullptr;
  // The pools and the instances (which hold texture references).
  effects.FreeAll();
  // Entries never used hold a null instance, and deleting null does nothing, so index 0 and free
  // slots need no test.
  for (sRenderInstanceEntry& entry : renderInstances) delete entry.instance;
  renderInstances.Free();
  // The body targets' own references, and the decal atlas's.
  if (g_TextureManagerImpl.IsInitialised()) ReleaseDeadBodyTextures();
  GameRenderer_ReleaseDecalAtlas(state);
  deadBodies.Free();
  // The meshes; instances made from now on get none.
  GameRenderer_InstallModelMeshHook(false);
  // Comes after the instances are deleted and the hook is removed, so no instance still draws from
  // a slot and no new one can be given one. Slot pointers kept elsewhere are invalid from here on.
  meshes.Free();
  meshPaths.clear();
  // GL buffers: the scene block, the 2D buffers and the cached texts.
  // The tables and the list heads.
  Render::DeleteBuffer(state->sceneUniformBuffer);
  state->sceneUniformBuffer = 0;
  // Counterpart of InitPersistantResources at the end of the constructor.
  Render2D::ReleasePersistantResources();
  Particles_ReleaseRenderData();
  // The tables and the list heads.
  delete[] state->clusterCells;
  // The constructor sets the cluster arrays to null, so this also holds for a renderer that ends
  // before any were allocated.
  delete[] state->clusterEntries;
  delete[] state->clusterPairs;
  state->clusterCells = state->clusterEntries = state->clusterPairs = nullptr;
  state->outlineRequests.Free();
  state->ringMarkers.Free();
  state->fogOccluderIds.Free();
  // The array owns its records through plain pointers, so they are deleted before it is emptied.
  // The delete needs the full type from areahighlights.h, since the class header only
  // forward-declares it.
  for (sAreaHighlight* a : areaHighlights) delete a;
  areaHighlights.Free();
  noiseCircles.Free();
  // Init clears this pointer, so the branch serves, for one, a renderer that ends before Init has
  // run.
  if (state->logoMovie) {
    delete state->logoMovie;
    state->logoMovie = nullptr;
  }
  // The state is a separate heap block outside the range removed at the start, so panel entries
  // pointing into it need their own removal, and it must happen before the delete.
  CTuningTool::GetInstance()->RemoveVariablesWithin(state, sizeof(*state));
  delete state;
}
