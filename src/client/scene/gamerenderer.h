#pragma once
// The scene renderer: one object, reached through g_GameRenderer, that owns
// every render target, program, texture, table and tunable setting the
// drawing of the game world needs. Made by the client's constructor once the
// texture manager and the shader registry exist, set up by GameClient::Init,
// deleted with the client. Render targets, framebuffers and programs outlive
// it: they belong to the texture manager, the framebuffer table and the
// shader registry. Main thread only.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "client/gui/gui_item.h"
#include "client/scene/effectpools.h"
#include "client/scene/lightrecords.h"
#include "client/scene/renderlists.h"
#include "core/array.h"
#include "client/render/camera.h"
#include "core/color.h"
#include "core/linkedlist.h"
#include "common/map/map.h"

class MoviePlayer;
class CollisionWorld;
class ParticleSystem;
class RenderFX;
class RenderInstance3D;
class RenderInstance2D;
class Entity_Client;
class Human_Client;
struct sShaderProgram;
struct sQuadVertex;
struct VertexBuffer;
struct CMesh;
struct sVertexLayout;
struct sRenderObject3D;
struct sParticleTemplate;
struct sAreaHighlight;
struct sRingMarker;
struct sOutlineRequest;
struct sGameRendererState;

// The loaded map as the renderer sees it.
struct sRenderMapInfo {
  int32_t width = 0;  // metres
  int32_t height = 0;
  float sceneMinY = 0.0f;
  float sceneMaxY = 0.0f;
  sMapGraphics graphics;
  char name[640] = {};
};

// The map's main directional light as the renderer reads it.
struct sSceneDirectionalLight {
  float color[3] = {1.0f, 1.0f, 1.0f};  // sRGB
  float colorMultiplier = 1.0f;
  Vector3 direction;  // the way the light travels
};

// What the render lists read of the client game; taken from g_GameClient
// each frame unless a caller (a test, a tool) fills it and sets `fixed`.
struct sSceneSource {
  LinkedList<Entity_Client>::sHead* entities = nullptr;
  uint32_t gameFlags = 0;
  int32_t clientTimeMs = 0;
  CollisionWorld* collisionWorld = nullptr;  // the shadow rays' world
  // What the frame picks its road by: client state, client flags (0x20 the
  // model viewer) and the local player's index (its paused bit is 4 + index).
  int32_t clientState = 0;
  uint32_t clientFlags = 0;
  int32_t playerIndex = 0;
  bool fixed = false;
};

// The mesh table: VertexBuffer records are neither copied nor moved by the
// engine's Array, so the table keeps its own storage. Slot 0 is the default mesh.
struct sMeshTable {
  VertexBuffer* items = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  bool fixed = false;  // storage owned elsewhere: never grown, never freed

  // At least n records: new storage of exactly n when smaller and not fixed,
  // the used records moved over; the count becomes n (capped by fixed storage).
  void Reserve(int32_t n);
  // Releases every record and frees the storage (fixed storage stays).
  void Free();
};

class GameRenderer {
 public:
  // The client's renderer: the scene's own class (gamerenderer_internal.h)
  // behind this face.
  static GameRenderer* Create();
  virtual ~GameRenderer();
  GameRenderer(const GameRenderer&) = delete;
  GameRenderer& operator=(const GameRenderer&) = delete;

  // The second set-up step, once, from GameClient::Init.
  // targetsNow false leaves the screen-size targets to their first use (the
  // client's start: the menus never draw into them).
  void Init(bool targetsNow = true);
  // One frame of the world (or the logo, loading or a clear by client state),
  // then the HUD; called by GameClient::Render.
  void Render(const int32_t viewport[4], const Camera& camera);
  // The screen-space layer after the world (scene/passes/hud*.cpp): nothing
  // below client state 2.
  void RenderHUD(const int32_t viewport[4], const Camera& camera);
  // The flat-colour program's registry index (-1 when it failed), for the
  // editor's own shapes.
  int32_t FlatColorProgram() const;
  // A horizontal circle of 24 points, with the camera's matrices (the
  // server's developer views draw with it).
  void DrawDebugCircle(float x, float y, float z, float radius, uint32_t color);

  // ---- action timers and the spread graph (scene/passes/timerfx.cpp, spreadgraph.cpp)
  // The "ANIM_FX_RELOAD_TIMER" progress timer on an entity: remaining is
  // clamped to [0, total]; a total of 0 or less starts nothing.
  void CreateTimerFX(int32_t totalMs, int32_t remainingMs, Entity_Client* entity, const Vector3& offset);
  // A floating text (a label effect) moving from one point to another over its life.
  void CreateTextFX(const char* text, const char* font, uint32_t color, const Vector3& from, const Vector3& to,
                    int32_t durationMs);
  // A developer chart of 60 points (x, y) per series; null ranges are taken
  // from series A. Leaves the scene camera's matrices and viewport current.
  void DrawSpreadGraph(const float* xRange, const float* yRange, const Vector2* seriesA, const Vector2* seriesB,
                       const float colorA[4], const float colorB[4]);

  // ---- dead bodies (scene/passes/outlines.cpp)
  // Humans whose fall has ended, baked into outline sprites by RenderOutlines.
  Array<Human_Client*> deadBodies;
  // Forgets a human that goes away before its body was baked.
  void ForgetDeadBody(const Human_Client* human);

  // ---- the view (scene/gamerenderer_view.cpp)
  // Flips the developer fog-of-war reveal (g_FogOfWarReveal).
  void ToggleFogOfWarReveal();
  // 0 with the camera 25 m high or lower, 1 at 90 m or higher, linear between.
  static float ZoomFactorForHeight(float height);
  float zoomFactor = 0.0f;  // of the scene camera, set each scene frame
  bool mouseLook = false;   // the client's captured-mouse look is on

  // ---- per-map set-up and the map's record lists
  // The per-map targets and tables for a freshly loaded map.
  void OnMapLoaded(const Camera& camera, Map* map);
  // Empties the active particle and sprite-effect lists and the per-map record lists.
  void ClearMapLists();
  // Sets a render-instance flag when the instance is not blended (blend mode 0).
  void SetUnblendedInstanceFlag(int32_t slot, uint32_t flag);
  // Appends a ring; a position or radius that is not finite, or a negative
  // radius (a remote host's), is dropped with a rate-limited line.
  bool AddNoiseCircle(float x, float z, float radius, int32_t time);
  sRenderMapInfo mapInfo;
  // The scene camera and the window viewport of the frame being drawn (the
  // server's developer views place their labels with them).
  Camera camera;
  int32_t viewport[4];
  // Set by the map load: the next frame rebuilds the static ground occlusion.
  bool rebuildStaticOccluders = false;
  // The screen-size targets are made on first use (a map, the model viewer):
  // the menus never draw into them, and start-up does not wait for them.
  void EnsureSceneTargets();
  bool HasSceneTargets() const;
  // Ends every active sprite effect that follows the entity.
  void StopRenderFXOfEntity(uint32_t entityId);

  // ---- the mesh table: one slot per model file (found again by the path's
  // hash), plus meshes built at run time. Slot 0 is the default mesh, given
  // wherever a mesh cannot be made; slot pointers stay valid for the run.
  // Null for a null or empty path, else the model's slot or slot 0.
  VertexBuffer* GetModelMesh(const char* path);
  // The path's model gave way to another once handed out: its mesh no
  // longer answers for the path (the slot stays for the instances drawing it).
  void ForgetModelMesh(const char* path);
  // A new slot uploaded from a loaded model's mesh; slot 0 when none is free
  // or the upload fails.
  VertexBuffer* CreateMeshFromModel(const CMesh& mesh);
  // A new slot for run-time geometry: the layout's sources (when it has
  // them) interleaved into one vertex buffer, room for 16-bit indices.
  // Slot 0, with no slot taken, when the table is full or there is nothing to upload.
  VertexBuffer* CreateMeshBuffer(const sVertexLayout& layout, int32_t vertexCount, int32_t indexCount,
                                 bool dynamic);
  // The slot index of a mesh-table pointer, -1 when it is not one.
  int32_t GetMeshSlot(const VertexBuffer* mesh) const;

  // ---- the render-instance table; index 0 is never given out. Instance
  // pointers are good only until the next add (the table may grow).
  int32_t AddRenderInstance(const sRenderObject3D* description);
  // Frees the instance; a run-time mesh it owned (not a model file's) is
  // released with it. 0, out-of-range and free indices do nothing.
  void RemoveRenderInstance(int32_t index);
  // The instance at an index in use, else null.
  RenderInstance3D* GetRenderInstance(int32_t index) const;

  // ---- settings (the tuning panel writes them between frames)
  bool drawGUI;
  int32_t actionWaypointsMode;
  bool pauseEffect;
  bool fogOfWarNoise;
  bool fogOfWarRevealSetting;
  bool showDebugStats;
  bool showInvestigationGrid;
  bool showPathfindingMap;
  int32_t gpuTimingsMode;
  bool drawEntities;
  bool drawHumans;
  bool drawAlphaTested;
  bool drawBlended;
  bool showCollisionShapes;
  bool showHumanSkeletons;
  int32_t waypointsMode;
  bool wireframe;
  bool showMipLevels;
  int32_t stencilDebug;
  float mipmapBias;
  bool showLightClusters;
  bool lightingEnabled;
  bool lightingOnly;
  bool decalsEnabled;
  bool decalDebug;
  bool groundBounceEnabled;
  bool ssaoShowOnly;
  float ssaoRadius;
  float ssaoStrength;
  float ssaoDepth;
  bool ssaoBlur;
  float ssaoBias;
  bool gossaoEnabled;
  bool gossaoShowOnly;
  float gossaoCastHeight;
  float gossaoDarkenHeight;
  float gossaoBlur;
  bool dynamicShadowsEnabled;
  int32_t shadowResolution;
  int32_t shadowProjectionType;
  int32_t shadowProjectionStability;
  bool particlesDisabled;
  bool particlesFrozen;
  bool particlesOverdraw;
  bool particlesWireframe;
  bool particlesStats;
  Color fovFriendlyColor;
  Color fovEnemyColor;
  Color fovSniperColor;
  float fovCircularRadius;
  float fovDirectionalRadius;
  bool showAxes = false;  // the axis lines through the origin

  // ---- effect pools and the effects alive this frame
  EffectPools effects;

 protected:
  // Made through Create (or as the scene's own class by its tests).
  GameRenderer();

  static constexpr int32_t kMeshSlots = 8192;
  static constexpr int32_t kInstanceReserve = 8192;
  static constexpr int32_t kFogOccluderReserve = 300;
  static constexpr int32_t kSceneUniformBytes = 288;

  // Targets, programs, fixed textures, light clusters and per-pass state:
  // defined in gamerenderer_internal.h, which only the scene's own files use.
  sGameRendererState* const state;

  // ---- the HUD's layers (scene/passes/hud*.cpp)
  // The GUI's draw records (refilled unless guiRecordsFixed), then the tooltip.
  void DrawGUIItems();
  void DrawTooltip(const char* textId, uint32_t textColor, uint32_t backColor, float x, float y);
  void DrawCoopPlayerBoard();
  void DrawCoopChat();
  void DrawStatistics();
  void DrawParticleStats();
  // The developer labels and the "AI" window (scene/passes/debugoverlays.cpp).
  void DrawEntityDebugLabels();
  // One world-space line with the colour program and the renderer's camera.
  void DrawDebugLine(const Vector3& from, const Vector3& to, uint32_t color);
  bool guiRecordsFixed = false;   // a caller (a test, a tool) filled guiRecords itself
  // Templates whose systems the "Particle Stats" window hides, and its last live total.
  std::unordered_set<const sParticleTemplate*> hiddenParticleTemplates;
  int32_t particleStatsLive = 0;
  std::vector<std::string> statisticsLines;  // the last statistics drawn

  // ---- dead bodies' textures
  int32_t deadBodyTextureCounter = 0;  // numbers "deadguy#%d"
  int32_t deadBodySpriteSize = 256;
  // Every body texture made, each holding one reference of the renderer's
  // own: one whose sprite is gone is handed to the next body.
  Array<uint32_t> deadBodyTextures;
  // A body target: one whose sprite is gone, else a new "deadguy#%d".
  uint32_t AcquireDeadBodyTexture();
  void ReleaseDeadBodyTextures();

  // ---- noise rings (scene/passes/noiserings.cpp)
  // A noise heard on the map, drawn as a ring.
  struct sNoiseCircle {
    float x = 0.0f, z = 0.0f, radius = 0.0f;
    int32_t time = 0;  // game ms of arrival
  };
  Array<sNoiseCircle> noiseCircles;
  // Drops rings older than 1200 ms (the last ring takes the place); the count drawn (at most 100).
  int32_t ExpireNoiseCircles(int32_t now);
  // The client's game time in ms (the frame's clock without a client).
  int32_t GameTimeMs() const;
  int32_t framesRendered = 0;

  // ---- render targets and fixed textures
  // Creates the named colour target (one level, clamped, the filter) when
  // *texture is 0, else resizes it; attaches it as colour 0 of the
  // framebuffer and clears it to transparent black.
  void SetupRenderTarget(uint32_t* texture, uint32_t framebuffer, const char* name, int32_t format,
                         int32_t filter, int32_t width, int32_t height);
  // Creates or resizes the shared depth-stencil texture and attaches it as
  // depth and stencil of the framebuffer, cleared to depth 1 and stencil 0.
  void AttachScreenDepth(uint32_t framebuffer, int32_t width, int32_t height);
  void LoadRendererTextures();
  // The effect pools (sprite effects, particle systems) filled ahead of play.
  void PreallocateRenderFX();

  // A colour's first three floats on the tuning panel (kind 6, 0 to 1).
  static void RegisterColorVector(Color* color, const char* name, struct TTBranch* branch);

  // ---- instance and mesh tables
  // An entry is in use by its flag, not by its mesh: a model-less instance
  // has no mesh and must still not be handed out twice.
  struct sRenderInstanceEntry {
    RenderInstance3D* instance = nullptr;  // owned, made on first use
    uint8_t inUse = 0;
  };
  Array<sRenderInstanceEntry> renderInstances;  // index 0 none
  sMeshTable meshes;
  std::vector<std::string> meshPaths;  // per slot: the model path a hash hit is checked against

  Array<sAreaHighlight*> areaHighlights;
  Array<GUI::sDrawCommand> guiRecords;  // refilled by the GUI manager each HUD pass
  // Percent of the window the scene targets were made at; the scene draws
  // into them at that size and is stretched over the window once.
  int32_t sceneScale = 100;
  void SceneViewport(const int32_t window[4], int32_t out[4]) const;
  float ambientLight[4][3];

  // The map's main directional light as set up at map load.
  sSceneDirectionalLight mapSun;

  // ---- light and decal clusters (scene/gamerenderer_lights.cpp)
  // (Re)creates the cluster textures and CPU arrays for the map size.
  void CreateLightClusterTargets();
  // The frame's change checks; in the editor they always answer true.
  bool HaveLightsChanged();
  bool HaveDecalsChanged();
  bool HaveShadowLightsChanged();
  // Rebuilds the grid; nothing when both flags are false.
  void BuildLightClusters(bool lightsChanged, bool decalsChanged);
  void AssignDecalsToClusters();
  void AssignLightsToClusters();
  // Recasts the rays of every enabled "Shadow" light and uploads their rows.
  void UpdatePointLightShadows();
  // The collision world the shadow rays run through (the client's).
  CollisionWorld* ShadowRayWorld() const;
  void GatherClusterSource();

  // ---- map set-up (scene/gamerenderer_map.cpp)
  void CreateMapTargets();
  void CreateFloorShadowTargets();
  void CreateDirectionalShadowTargets();
  void ComputeAmbientLight();
  // RenderGOSSAO, RenderTerrainBounce and RenderFogOfWar (declared with
  // the frame's passes below) are called by the map set-up too.

  // ---- render lists and instanced batches (scene/gamerenderer_lists.cpp)
  // Empties the lists, the instancing rows and the 2D items; the first call
  // grows every list array to 4096 records.
  void ResetRenderLists();
  // Masks: bit 0 static, bit 1 dynamic entities. cull false takes every
  // instance without frustum tests.
  void BuildRenderLists(bool mainLists, uint32_t shadowMask, uint32_t occlusionMask, bool cull);
  // Sorts the candidates, merges them into batches and writes their rows.
  void SortRenderLists();
  // Merges the candidate into the previous batch or opens one; null when the
  // candidate was dropped (a full fixed batch array).
  sRenderBatch* AddToRenderList(sRenderBatch* previous, const sRenderCandidate& candidate, int32_t list);
  // One instancing row; false when all rows are used.
  bool AddInstanceData(const RenderInstance3D& instance);
  void DrawRenderList(const Camera& camera, int32_t list);
  void InitRenderItem(sRenderItem* item, const RenderInstance2D& sprite);
  // Where the developer views swap a program for a variant; the argument otherwise.
  sShaderProgram* GetProgramVariant(sShaderProgram* program);
  // The overlays' own 2D items (rings, highlights) join the frame's items.
  void CollectEntityRenderItems();
  // The ground marks of the mission's objectives (rescue zones) join them too.
  void CollectObjectiveMarks();
  // The light camera that covers the view of the given camera.
  void FitShadowCamera(Camera* light, const Camera& view);
  // The frame's source, refreshed from the client unless fixed.
  void RefreshSceneSource();

  sRenderLists renderLists;
  sSceneSource sceneSource;
  // The map's main directional light, null when it has none.
  const sSceneDirectionalLight* directionalLight = nullptr;

  // ---- scene uniform block, scene textures, draw helpers (scene/gamerenderer_scene.cpp)
  void UpdateShadowCamera();
  void BindSceneTextures();
  // The level-of-detail bias of texture units 23 down to 0.
  void SetMipmapBias(float bias);
  void DrawFadingHumans();
  // The first instance of every roof with the caller's program; flatten puts them at height 0.
  void DrawRoofs(bool flatten, sShaderProgram* program);
  void DrawTerrain(sShaderProgram* program);
  // The ground under every floor polygon (buildings' insides), flat at
  // height 0, with the caller's current program.
  void DrawFloors(sShaderProgram* program);
  void DrawEditorWalls();
  void DrawEntityInstances(Entity_Client* entity);
  void DrawRenderInstance(RenderInstance3D* instance, sShaderProgram* program);
  // The screen quad of a ground rectangle centred on the origin, corners
  // (-, +), (+, +), (+, -), (-, -).
  void ComputeViewRays(sQuadVertex quad[4], float width, float depth);
  // Five taps (x offset, y offset, weight) of one direction of a separable Gaussian blur.
  static void ComputeBlurKernel(int32_t width, int32_t height, float kernel[5][3], bool alongX, float sigma);
  // Sets the world rows, colour, parameters and cast height of one instance
  // (and its bones) on a program, with the renderer's camera.
  void SetInstanceUniforms(const sShaderProgram& program, const RenderInstance3D& instance);
  // ---- developer shapes (scene/passes/debugviews.cpp), with the camera's
  // matrices. A solid box between two corners in one colour (the editor's
  // opening markers), drawn through a model matrix.
  void DrawDebugBox(const Vector3& min, const Vector3& max, const Matrix3x4& transform, const Color& color);
  // A horizontal circle of 24 points.
  // A box of half extents centred on the model matrix's origin.
  void DrawDebugOrientedBox(const Matrix3x4& model, float hx, float hy, float hz, uint32_t color);
  // What the grid views read instead of the games' own, when a test or a
  // tool sets them (the investigation grid with its game time).
  const class Pathfinder* pathfinderSource = nullptr;
  struct CellGrid* investigationSource = nullptr;
  int32_t investigationTime = 0;

  // ---- the frame (scene/gamerenderer_frame.cpp): pass order and composition
  void RenderSolidEntities();
  void RenderMainScene();
  // The texture over the whole framebuffer on top, with the copy program.
  void CopyToScreen(uint32_t texture);
  void ApplyFXAA();
  bool IsPauseEffectActive() const;
  void RenderPauseEffect();
  void RenderStencilDebug();
  // The quarter-size step of the pause blur; a source under 4 pixels is skipped.
  void BlurPass(uint32_t source, uint32_t target, int32_t targetWidth, int32_t targetHeight);
  // The logo movie and the loading screen (scene/gamerenderer_frame_screens.cpp).
  void RenderLogoScreen();
  void RenderLoadingScreen();

  // ---- the "path" pass (scene/passes/planned_paths*.cpp)
  void RenderPlannedPaths();
  void RenderLineHistory();
  void UpdateCoverFan();
  void DrawObstacleJumpPreview();
  void AddWaypointMarkers();
  // The owner's view-cone edges from the eye along a ground direction, each
  // cut where vision is blocked (at most 20 m).
  void GetViewConeEdges(const Vector3& eye, const Vector3& direction, float degrees, Vector3& left,
                        Vector3& right, float& leftLength, float& rightLength);
  // A dashed strip between two points (texture "aimdir_path", alpha 127).
  void SetupTargetLinkSprite(const Vector3& from, const Vector3& to, sQuadVertex out[4]);

  // ---- the planning overlays (scene/passes/fovpreview.cpp, sniperoverwatch.cpp,
  // noiserings.cpp, areahighlights.cpp, selectionrings.cpp)
  // The soft field-of-view polygon of what is being planned; step 3 of the "path" pass.
  void RenderFOVPreview();
  void RenderRings();
  void RenderSniperOverwatch();
  // The editor's selected sniper position or FOV camera: its view area.
  void DrawSelectedViewArea();
  // The first free area-highlight record (a new one when all are used), reset and in use.
  int32_t AddAreaHighlight();
  void RenderAreaHighlights();
  // Client ms at which the current field-of-view preview appeared; 0 while none.
  int32_t fovFadeStart = 0;
  // The map's "sniperOverwatchRadiusMeters", read once per map (negative: not read yet).
  float sniperOverwatchRadius = -1.0f;

  // ---- passes of the frame, one file each under scene/passes
  void RenderOutlines();
  void RenderPauseBlur();
  void RenderGOSSAO(int32_t mode);
  void RenderSSAO();
  void RenderTerrain();
  void RenderShadowMap();
  void RenderTerrainBounce(bool force);
  void RenderFogOfWar();
  void RenderFieldOfView();
  void RenderHeightFog();
  // Each fan polygon (the eye first, then the rim; at most 256 points) as a
  // closed prism counted into the stencil, z-fail: back faces add where
  // their depth fails, front faces subtract. The program's vertex stage puts
  // the first "inMidVert" vertices on the top (scene/passes/polygonvolumes.cpp).
  void DrawPolygonVolumes(const Array<Vector2>* const* polygons, int32_t count, sShaderProgram* program);
  void RenderParticles(bool distortion);
  // One fan polygon (at most 512 points, ground points x, z) as a closed
  // prism from below the ground up to the height, moved to the position, in a
  // single draw with the program; the caller sets the stencil state.
  void DrawPolygonVolume(int32_t program, float height, const Array<Vector2>& polygon, const Vector3& position);
  void RenderWorldLabels();
  void DrawHumanSkeletons();
  void DrawPathfinderDebugTexture();
  void DrawInvestigationDebugTexture();
  void DrawWaypointPaths();
  void DrawCollisionDebug();
  void DrawLightClusterDebug();
  void DrawDebugPlots();

  // Set while the model viewer draws: the map's own passes (terrain, SSAO,
  // field of view, fog, paths, labels) stay out of its scene.
  bool viewerScene = false;
  // Client ms of the last frame the pause effect was inactive.
  uint32_t pauseStartTime = 0;
};

extern GameRenderer* g_GameRenderer;

// The developer views that read the server's humans, brains, cover points and
// points of interest. The client never links the server: the layer that
// holds both games in one process registers them, and they run between the
// server and client updates of a frame. Any of them may be null.
struct sServerDebugViews {
  // DrawDebugPlots with "Debug Activities" on: cover points and the cover
  // search (bit 0), points of interest (bit 1). hoveredId: the hovered
  // human's id, 0 when none; ground: the cursor's ground point.
  void (*drawWorld)(GameRenderer& renderer, uint32_t hoveredId, const Vector3& ground);
  // Inside the "AI" window, after the hovered human's "ID: %d" line.
  void (*drawHoveredLines)(GameRenderer& renderer, uint32_t hoveredId);
  // After the "AI" window's own controls: "AnimTweak", the hovered human's
  // AI lines and every human's label.
  void (*drawHumans)(GameRenderer& renderer, uint32_t hoveredId);
};
void GameRenderer_SetServerDebugViews(const sServerDebugViews& views);
const sServerDebugViews& GameRenderer_GetServerDebugViews();
// The developer fog-of-war reveal: while set, hidden entities are drawn,
// animated and refreshed.
extern uint8_t g_FogOfWarReveal;
// True while hidden entities are shown (the developer reveal or the tuning switch).
bool GameRenderer_RevealsHidden();
// The camera controls' speeds, tuned on the renderer's "Trailer controls" panel.
extern float g_CameraZoomSpeed;
extern float g_CameraKeyZoomSpeed;
extern float g_CameraPanSpeed;
extern float g_CameraKeyScrollSpeed;

namespace Game {
// (Re)builds every screen-size target at the size of the framebuffer on top
// of the stack (the window's); texture ids survive, framebuffers are new.
void LoadFramebuffers();
// A new window size or scene scale: the targets follow if they were made
// (else they are made at the new size on first use).
void ResizeFramebuffers();
}  // namespace Game
