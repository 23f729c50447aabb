// The scene shaders' per-frame constants (the uniform block at binding point
// 0) and scene textures (units 0 to 16), and the small draw helpers the
// frame's passes share.
#include <cmath>
#include <cstring>

#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/entities/floor_client.h"
#include "client/entities/roof_client.h"
#include "client/entities/terrain_client.h"
#include "client/entities/wall_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/window_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/editing.h"
#include "client/scene/terrain_materials.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/utils.h"
#include "common/wallnetwork/wallnetwork.h"

namespace {
// Rows in use: 0 map size, 1 camera and time, 2 framebuffer size, 3 and 4 occlusion and water, 5
// to 8 ambient, 9 depth, 10 decals and wind, 11 and 12 sun, 13 to 16 light matrix, 17 shadow map
// size.
constexpr int32_t kRows = SceneRenderer::kSceneUniformBytes / 16;
static_assert(kRows == 18, "the scene block has 18 rows of four floats");

// (cos, sin) of every whole degree of the wind direction.
struct sWindTable {
  float entries[360][2];
  // Worked out in double and stored as float, once, so the per-frame update only looks up an
  // entry. Entry 90 is about (0, 1).
  sWindTable() {
    for (int32_t d = 0; d < 360; ++d) {
      const double r = double(d) * 3.14159265358979323846 / 180.0;
      entries[d][0] = float(std::cos(r));
      entries[d][1] = float(std::sin(r));
    }
  }
};
const sWindTable g_WindTable;

// 1 / v, and 0 where v is 0 (an empty map or viewport must not put inf in the block).
float Inverse(float v) { return v != 0.0f ? 1.0f / v : 0.0f; }

// Writes the CPU copy only; nothing reaches the GPU until UpdateShadowCamera uploads the block.
// The row is not checked and has to lie in 0 to 17.
void SetRow(int32_t row, float x, float y, float z, float w) {
  const float values[4] = {x, y, z, w};
  memcpy(g_SceneUniforms + row * 16, values, sizeof(values));
}
// Leaves the row's fourth float as it was.
void SetRow3(int32_t row, float x, float y, float z) {
  const float values[3] = {x, y, z};
  memcpy(g_SceneUniforms + row * 16, values, sizeof(values));
}

constexpr float kClosedTolerance = 0.1f;

// Every triangle index lies within the polygon's points.
bool IndicesFit(const sPolyShape& shape) {
  // An empty index list passes both tests, so callers that need triangles also check IsEmpty.
  for (uint16_t i : shape.indices)
    if (i >= shape.points.Count()) return false;
  return shape.indices.Count() % 3 == 0;
}

bool PolygonClosed(const sPolyShape& shape) {
  const int32_t n = shape.points.Count();
  // A closed polygon repeats its first point at the end, so even a triangle has four points. The
  // test also keeps an empty shape from reading points[-1].
  if (n <= 3) return false;
  // The gap is compared axis by axis, not as a length: (0.09, 0.09, 0.09) counts as closed
  // although it is about 0.156 long.
  const Vector3 d = shape.points[n - 1] - shape.points[0];
  return std::fabs(d.x) <= kClosedTolerance && std::fabs(d.y) <= kClosedTolerance &&
         std::fabs(d.z) <= kClosedTolerance;
}

// The rows of an entity's placement: rotation rows times the scale, the position as translation.
Matrix3x4 PlacementRows(const Entity_Common& e, bool flatten) {
  Matrix3x4 rows;
  e.GetWorldMatrix3x4(rows);
  // Element 7 is the vertical translation, the last value of the second row. Clearing it puts the
  // entity's origin at height 0 but leaves its rotation and scale alone.
  if (flatten) rows.m[7] = 0.0f;
  return rows;
}

void SetWorldRows(const sShaderProgram& program, const Matrix3x4& rows) {
  // A negative location means the program lacks the uniform. The call writes to the program in
  // use, so the caller must have bound this one. Untransposed, each of the three rows arrives as
  // one four-float column of the shader's matrix.
  if (program.modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(program.modelMatrix, 1, GL_FALSE, rows.m);
}

void DrawMesh(const VertexBuffer& mesh, int32_t primitive) {
  Render::DrawVertexArray(mesh.vao, mesh.ibo != 0, 0, mesh.drawCount, primitive, 1);
}
}  // namespace


// ---------------------------------------------------------------------------
// The uniform block

void GameRenderer::UpdateShadowCamera() {
  // Refreshes the whole scene block, not just the shadow camera. It reads the top framebuffer, the
  // floor shadow texture, the ambient light and the sun as they stand, so it has to run again
  // after any of them changes.
  const sMapGraphics& g = mapInfo.graphics;
  const float mapW = float(mapInfo.width), mapH = float(mapInfo.height);
  SetRow(0, mapW, mapH, Inverse(mapW), Inverse(mapH));
  SetRow(1, camera.position.x, camera.position.y, camera.position.z, float(sceneSource.clientTimeMs) / 1000.0f);
  // The size comes from the framebuffer on top of the stack at the time of the call, not from the
  // viewport; with none there, size and inverse are all zero.
  const sFrameBuffer* top = Render::GetTopFrameBuffer();
  const float vw = top ? float(top->width) : 0.0f, vh = top ? float(top->height) : 0.0f;
  SetRow(2, vw, vh, Inverse(vw), Inverse(vh));
  // The floor shadows' half texel.
  float shadowW = 0.0f, shadowH = 0.0f;
  // Texture 2 is one of the half-size copies and the one BindSceneTextures binds. A map 20 metres
  // wide gives it 160 texels, so half a texel is 0.5 / 160 = 0.003125.
  if (state->floorShadowsTexture[2]) {
    const sTexture& t = g_TextureManager.GetTexture(state->floorShadowsTexture[2]);
    shadowW = float(t.width), shadowH = float(t.height);
  }
  SetRow(3, gossaoDarkenHeight, g.gossaoDirectionalOcclusion, 0.5f * Inverse(shadowW), 0.5f * Inverse(shadowH));
  SetRow(4, g.gossaoStrength, g.gossaoStrengthTerrain, g.gossaoLevelsMin, g.waterClarity);
  // Ambient entries 0 and 1 are the outdoor light's first and second colour, 2 and 3 the indoor
  // light's, as ComputeAmbientLight lays them out.
  for (int32_t i = 0; i < 4; ++i) SetRow(5 + i, ambientLight[i][0], ambientLight[i][1], ambientLight[i][2], 0.0f);
  const float n = camera.zNear, f = camera.zFar;
  const float fn = n != 0.0f ? f / n : 0.0f;
  // For a depth d from 0 to 1, 1 / (x * d + y) is the distance as a fraction of the far plane.
  // With near 0.5 and far 100 the row is -199, 200, 100, 0.01, and d = 0 gives 0.005, which is 0.5
  // / 100.
  SetRow(9, 1.0f - fn, fn, f, Inverse(f));
  // Any whole number of degrees (maps come from mods) lands in the table.
  const int32_t wind = int32_t(((int64_t(g.windDirection) % 360) + 360) % 360);
  // Negative directions wrap too: -90 leaves a remainder of -90, plus 360 is 270, and entry 270 is
  // used.
  SetRow(10, state->decalAtlasParam, g.windSpeed, g_WindTable.entries[wind][0], g_WindTable.entries[wind][1]);
  // Without a directional light, rows 11 and 12 are not written and keep their last values, the
  // cloud density in row 11 included.
  if (const sSceneDirectionalLight* light = directionalLight) {
    // The colour is made linear before the multiplier is applied, so the multiplier scales light
    // and not the encoded value.
    const Color c = Utils::SRGBToLinear(Color(light->color[0], light->color[1], light->color[2], 1.0f));
    const float m = light->colorMultiplier;
    SetRow(11, c.r * m, c.g * m, c.b * m, g.cloudDensity);
    // Negated, so the stored vector points towards the light rather than along its rays.
    SetRow3(12, -light->direction.x, -light->direction.y, -light->direction.z);
  }
  Camera lightCamera;
  lightCamera.SetDefaults();
  FitShadowCamera(&lightCamera, camera);
  // The view is applied first, then the projection. The product's 64 bytes fill rows 13 to 16.
  const Matrix4 viewProjection = Matrix4::Multiply(lightCamera.projection, lightCamera.view);
  memcpy(g_SceneUniforms + 13 * 16, viewProjection.m, sizeof(viewProjection.m));
  const float s = float(shadowResolution);
  SetRow(17, s, s, Inverse(s), Inverse(s));

  if (!state->sceneUniformBuffer) return;  // before Init: the CPU copy only
  Render::BindUniformBuffer(state->sceneUniformBuffer);
  // Replaces the buffer's whole store, so draws already queued keep the constants they were issued
  // with.
  g_GL.glBufferData(GL_UNIFORM_BUFFER, kSceneUniformBytes, g_SceneUniforms, GL_DYNAMIC_DRAW);
  g_GL.glBindBufferBase(GL_UNIFORM_BUFFER, 0, state->sceneUniformBuffer);
}

// ---------------------------------------------------------------------------
// Scene textures

void GameRenderer::BindSceneTextures() {
  // Units 0 to 3 belong to the instances' own textures.
  const uint32_t units[17] = {0,
                              0,
                              0,
                              0,
                              state->groundBounceTexture ? state->groundBounceTexture : state->neutralDarkTexture,
                              state->fogOfWarSceneTexture ? state->fogOfWarSceneTexture : state->neutralSeenTexture,
                              state->floorShadowsTexture[2] ? state->floorShadowsTexture[2] : state->neutralSeenTexture,
                              // Switched off, the map is no longer drawn: nothing is shadowed.
                              state->directionalShadowsTexture && dynamicShadowsEnabled ? state->directionalShadowsTexture
                                                                                 : state->neutralShadowTexture,
                              state->outdoorReflectionTexture,
                              // An atlas that lost its picture lays nothing on the floor.
                              GameRenderer_HoldsPicture(state->decalAtlasTexture) ? state->decalAtlasTexture
                                                                                  : state->neutralClearTexture,
                              state->clusterCountsTexture,
                              state->clusterListTexture,
                              state->decalDataTexture,
                              state->lightDataTexture,
                              state->pointLightShadowsTexture,
                              state->cloudsTexture,
                              state->visualizeMipsTexture};
  // The place in the array is the texture unit. Targets that do not exist yet fall back to a
  // neutral texture, so this has to run again once they are made, as OnMapLoaded does after
  // CreateMapTargets.
  for (int32_t unit = 0; unit < 17; ++unit) g_TextureManager.Bind(units[unit], unit);
}

void GameRenderer::SetMipmapBias(float bias) {
  // Runs downwards, so when every unit changes, unit 0 is the one left active.
  for (int32_t unit = kTextureUnits - 1; unit >= 0; --unit) {
    // Passes set and reset the bias around themselves: a unit that holds it
    // already needs no call.
    if (g_RenderState.lodBias[unit] == bias) continue;
    g_RenderState.lodBias[unit] = bias;
    // The bias belongs to the active texture unit, so the unit has to be selected before
    // glTexEnvf; the cached number saves the call when it is selected already.
    if (g_RenderState.activeTextureUnit != unit) {
      g_GL.glActiveTexture(GL_TEXTURE0 + GLenum(unit));
      g_RenderState.activeTextureUnit = unit;
    }
    g_GL.glTexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, bias);
  }
}

// ---------------------------------------------------------------------------
// Single instances

void GameRenderer::SetInstanceUniforms(const sShaderProgram& program, const RenderInstance3D& instance) {
  // Uniform calls write to the program in use, so program has to be bound first, as
  // DrawRenderInstance does. Each location is tested because programs carry only some of these
  // uniforms.
  GameRenderer_SetCameraMatrices(program, camera);
  SetWorldRows(program, instance.transform);
  if (program.multiplyColor >= 0) g_GL.glUniform4fv(program.multiplyColor, 1, instance.color.Data());
  if (program.fragInstanceData >= 0) {
    const float parameters[4] = {instance.specularIntensity, instance.shininess, float(instance.instanceValue), 0.0f};
    g_GL.glUniform4fv(program.fragInstanceData, 1, parameters);
  }
  if (program.aoCastHeight >= 0) {
    // Zero on the instance means it has no cast height of its own, and the renderer's value is
    // used.
    const float cast = instance.gossaoCastHeight != 0.0f ? instance.gossaoCastHeight : gossaoCastHeight;
    g_GL.glUniform1fv(program.aoCastHeight, 1, &cast);
  }
  // Bones are sent only for a skinned mesh. The upload takes kBones matrices whatever boneCount
  // is, so the scratch block must be that large.
  if (program.boneMatrixArray >= 0 && instance.vertexBuffer && instance.vertexBuffer->layout.IsSkinned()) {
    GameRenderer_FillBoneBlock(renderLists.boneScratch, instance.bones, instance.boneCount);
    g_GL.glUniformMatrix3x4fv(program.boneMatrixArray, sRenderLists::kBones, GL_FALSE, renderLists.boneScratch[0].m);
  }
}

void GameRenderer::DrawRenderInstance(RenderInstance3D* instance, sShaderProgram* program) {
  // A missing instance, program or mesh, or one without a GL name, draws nothing. Callers such as
  // DrawFadingHumans rely on this and pass on a null program unchecked.
  if (!instance || !program || !program->glName || !instance->vertexBuffer || !instance->vertexBuffer->vao) return;
  Render::UseProgram(program->glName);
  // Units 0 and 1 are left empty by BindSceneTextures for these two textures.
  g_TextureManager.Bind(instance->diffuseTexture, 0);
  g_TextureManager.Bind(instance->specularTexture, 1);
  SetInstanceUniforms(*program, *instance);
  DrawMesh(*instance->vertexBuffer, instance->primitive);
}

void GameRenderer::DrawEntityInstances(Entity_Client* entity) {
  if (!entity) return;
  for (int32_t slot : entity->renderInstances)
    if (RenderInstance3D* instance = GetRenderInstance(slot)) DrawRenderInstance(instance, instance->mainProgram);
}

// ---------------------------------------------------------------------------
// Humans fading into the fog of war

void GameRenderer::DrawFadingHumans() {
  sShaderProgram* flat = g_ShaderManager ? g_ShaderManager->GetProgramByIndex(state->flatColorPositionProgram) : nullptr;
  sShaderProgram* skinned = g_ShaderManager ? g_ShaderManager->GetProgramByIndex(state->flatColorSkinnedProgram) : nullptr;
  auto programOf = [&](const RenderInstance3D& instance) {
    // Meshes with bones need the animated program; using the same choice in both passes gives each
    // surface the same depth twice.
    return instance.vertexBuffer && instance.vertexBuffer->layout.IsSkinned() ? skinned : flat;
  };
  auto fading = [](const Human_Client& h) { return h.IsActive() && h.fadeOut > 0.0f; };

  // Depth first, so each silhouette shows only its nearest surface once.
  Render::SetCulling(true, 0);
  // The first pass fills in depth alone, for all the fading humans, before any colour is drawn.
  Render::SetColorMask(false, false, false, false);
  Render::SetDepthWrite(true);
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    if (!fading(*h)) continue;
    for (int32_t slot : h->renderInstances)
      if (RenderInstance3D* instance = GetRenderInstance(slot)) DrawRenderInstance(instance, programOf(*instance));
  }
  Render::SetColorMask(true, true, true, true);
  Render::SetDepthWrite(false);
  // Only fragments whose depth equals the one just laid down get colour, so limbs behind the front
  // surface do not blend through the silhouette. It depends on both passes drawing with identical
  // transforms.
  Render::SetDepthFunc(FUNC_EQUAL);
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    if (!fading(*h)) continue;
    // Opacity holds at 1 until fadeOut drops below 0.5, then falls with it: 0.25 gives 0.5.
    const float alpha = std::fmin(2.0f * h->fadeOut, 1.0f);
    const Human_Template* t = static_cast<const Human_Template*>(h->GetTemplate());
    // Red is for HUMAN_BADGUY; everyone else, and a human without a template, is grey.
    const Color silhouette = t && t->type == HUMAN_BADGUY ? Color(0.8f, 0.0f, 0.0f, alpha) : Color(0.6f, 0.6f, 0.6f, alpha);
    for (int32_t slot : h->renderInstances) {
      RenderInstance3D* instance = GetRenderInstance(slot);
      if (!instance) continue;
      // SetInstanceUniforms takes the colour from the instance, so the silhouette is swapped in
      // for the draw and the real colour put back for the other passes.
      const Color kept = instance->color;
      instance->color = silhouette;
      DrawRenderInstance(instance, programOf(*instance));
      instance->color = kept;
    }
  }
  // Depth writes stay off and culling stays on for whatever is drawn next.
  Render::SetDepthFunc(FUNC_LESS);
}

// ---------------------------------------------------------------------------
// Roofs, terrain, editor walls

void GameRenderer::DrawRoofs(bool flatten, sShaderProgram* program) {
  // Sets only the model matrix per roof. The caller has the program in use already, with its
  // camera and colour uniforms set.
  if (!program) return;
  for (Roof_Client* roof = LinkedList<Roof_Client>::ClassList().FirstOwner(); roof; roof = roof->listNode.NextOwner()) {
    if (roof->renderInstances.IsEmpty()) continue;
    // Only the roof's first render instance is drawn.
    const RenderInstance3D* instance = GetRenderInstance(roof->renderInstances[0]);
    if (!instance || !instance->vertexBuffer || !instance->vertexBuffer->vao) continue;
    // A polygon whose triangles name points it does not have is broken data: not drawn.
    if (roof->polyShape && !IndicesFit(*roof->polyShape)) continue;
    SetWorldRows(*program, PlacementRows(*roof, flatten));
    DrawMesh(*instance->vertexBuffer, instance->primitive);
  }
}

void GameRenderer::DrawTerrain(sShaderProgram* program) {
  if (!program) return;
  // Culling is turned off so the winding of a polygon does not matter, and the caller's setting is
  // put back at the end.
  const uint8_t cullWas = g_RenderState.cullEnabled;
  const int32_t faceWas = g_RenderState.cullFace;
  Render::SetCulling(false, faceWas);
  bool drawn = false;
  for (Terrain_Client* t = LinkedList<Terrain_Client>::ClassList().FirstOwner(); t; t = t->listNode.NextOwner()) {
    const sPolyShape* shape = t->polyShape;
    // All the checks are needed before the draw: the indices go out unchecked, and one beyond the
    // last point would read past the array.
    if (!shape || !PolygonClosed(*shape) || shape->indices.IsEmpty() || !IndicesFit(*shape)) continue;
    SetWorldRows(*program, PlacementRows(*t, false));
    sVertexLayout layout = {};
    // The points are read straight from the shape's own memory, with their address standing in for
    // a buffer offset, so the array must not change before the draw call below.
    layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, int32_t(sizeof(Vector3)),
               reinterpret_cast<uintptr_t>(shape->points.Data()));
    Render::DrawClientArrays(layout, shape->indices.Data(), shape->indices.Count(), PRIM_TRIANGLES);
    drawn = true;
  }
  // The shared terrain mesh stands in only when not one polygon was drawn; a single usable terrain
  // entity suppresses it.
  if (!drawn && Terrain::sharedMesh && Terrain::sharedMesh->vao) {
    SetWorldRows(*program, Matrix3x4());
    DrawMesh(*Terrain::sharedMesh, PRIM_TRIANGLES);
  }
  Render::SetCulling(cullWas != 0, faceWas);
}

void GameRenderer::DrawFloors(sShaderProgram* program) {
  if (!program) return;
  const uint8_t cullWas = g_RenderState.cullEnabled;
  const int32_t faceWas = g_RenderState.cullFace;
  Render::SetCulling(false, faceWas);
  for (Floor_Client* f = LinkedList<Floor_Client>::ClassList().FirstOwner(); f; f = f->listNode.NextOwner()) {
    const sPolyShape* shape = f->polyShape;
    if (!shape || !PolygonClosed(*shape) || shape->indices.IsEmpty() || !IndicesFit(*shape)) continue;
    // Unlike terrain, floors are flattened to height 0, and there is no shared mesh to fall back
    // on.
    SetWorldRows(*program, PlacementRows(*f, true));
    sVertexLayout layout = {};
    layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, int32_t(sizeof(Vector3)),
               reinterpret_cast<uintptr_t>(shape->points.Data()));
    Render::DrawClientArrays(layout, shape->indices.Data(), shape->indices.Count(), PRIM_TRIANGLES);
  }
  Render::SetCulling(cullWas != 0, faceWas);
}

void GameRenderer::DrawEditorWalls() {
  if (!Editing::IsOpen()) return;
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::SetDepthWrite(true);
  // Redraws one door or window over the first wall whose network it lies on; an opening that
  // matches no wall is not drawn here.
  auto markOpenings = [&](Entity_Client* opening) {
    for (Wall_Client* wall = LinkedList<Wall_Client>::ClassList().FirstOwner(); wall;
         wall = wall->listNode.NextOwner()) {
      const WallNetwork* network = Wall_Client_GetNetwork(wall);
      if (!network) continue;
      // The opening's position in the wall's plane.
      const Vector3 local = opening->position - wall->position;
      WallNode* node = nullptr;
      float t = 0.0f;
      const Wall_Template* wt = static_cast<const Wall_Template*>(wall->GetTemplate());
      // Only success or failure matters: node and t are filled in but not used. A wall without a
      // template is taken to be 0.25 wide.
      if (!network->FindNearest(wt ? wt->widthMeters : 0.25f, Vector2(local.x, local.z), node, t)) continue;
      // The black box ignores the depth already there, so it covers the wall's pixels. It is
      // lowered by 100, which puts it farther from a camera above, so the opening can then pass
      // the normal test.
      Render::SetDepthFunc(FUNC_ALWAYS);
      Matrix3x4 rows = PlacementRows(*opening, false);
      rows.m[7] -= 100.0f;
      // Width and height follow the opening's bounds, but the thickness is fixed at 0.25, centred
      // on its plane.
      const Vector3 mn(opening->localBoundsMin.x, opening->localBoundsMin.y, -0.125f);
      const Vector3 mx(opening->localBoundsMax.x, opening->localBoundsMax.y, 0.125f);
      DrawDebugBox(mn, mx, rows, Color(0.0f, 0.0f, 0.0f, 1.0f));
      Render::SetDepthFunc(FUNC_LESS);
      DrawEntityInstances(opening);
      // Stops at the first match, so an opening where two walls meet is not drawn twice.
      return;
    }
  };
  for (Dave_Client* d = LinkedList<Dave_Client>::ClassList().FirstOwner(); d; d = d->listNode.NextOwner())
    markOpenings(d);
  for (Window_Client* w = LinkedList<Window_Client>::ClassList().FirstOwner(); w; w = w->listNode.NextOwner())
    markOpenings(w);
}

// ---------------------------------------------------------------------------
// Screen-space helpers

void GameRenderer::ComputeViewRays(sQuadVertex quad[4], float width, float depth) {
  // Projects the corners of a width by depth rectangle, centred on the world origin at height 0,
  // to screen positions for a quad. A rectangle of 20 by 10 has corners at x = -10 and 10, z = -5
  // and 5.
  const Matrix4 viewProjection = Matrix4::Multiply(camera.projection, camera.view);
  const float screenW = float(viewport[2]), screenH = float(viewport[3]);
  const float hx = width * 0.5f, hz = depth * 0.5f;
  const float corners[4][2] = {{-hx, hz}, {hx, hz}, {hx, -hz}, {-hx, -hz}};
  for (int32_t i = 0; i < 4; ++i) {
    const float* m = viewProjection.m;
    const float x = corners[i][0], z = corners[i][1];
    // The matrix's second column is left out because y is 0 for every corner.
    const float cx = m[0] * x + m[2] * z + m[3];
    const float cy = m[4] * x + m[6] * z + m[7];
    const float cw = m[12] * x + m[14] * z + m[15];
    // A corner with w of exactly 0 is divided by 1 instead, which keeps infinities out of the
    // quad.
    const float w = cw != 0.0f ? cw : 1.0f;
    // Maps -1..1 to pixels: with a viewport at 0 and 1920 wide, a corner at 0 lands on 960 and
    // gets a u of 0.5.
    const float sx = (cx / w + 1.0f) * 0.5f * float(viewport[0] + viewport[2]);
    const float sy = (cy / w + 1.0f) * 0.5f * float(viewport[1] + viewport[3]);
    quad[i].pos = Vector3(sx, sy, 0.0f);
    quad[i].uv = Vector2(screenW != 0.0f ? sx / screenW : 0.0f, screenH != 0.0f ? sy / screenH : 0.0f);
    quad[i].color = 0xFFFFFFFFu;
  }
}

void GameRenderer::ComputeBlurKernel(int32_t width, int32_t height, float kernel[5][3], bool alongX, float sigma) {
  // Each of the five taps is an x offset, a y offset and a weight, with offsets in texture
  // coordinates. A zero size gives zero offsets.
  const float tx = width > 0 ? 1.0f / float(width) : 0.0f, ty = height > 0 ? 1.0f / float(height) : 0.0f;
  const float hx = tx * 0.5f, hy = ty * 0.5f;
  // A flat or negative spread has no Gaussian: no weight at all.
  const bool spread = sigma > 0.0f;
  const float s2 = sigma * sigma;
  // Gaussian values at distances 0, 1 and 2. For sigma 1 they are about 0.399, 0.242 and 0.054;
  // counting the outer two twice, they sum to about 0.991, as nothing normalises them.
  const float w0 = spread ? 1.0f / std::sqrt(2.0f * 3.14159265358979f * s2) : 0.0f;
  const float w1 = spread ? w0 * std::exp(-1.0f / (2.0f * s2)) : 0.0f;
  const float w2 = spread ? w0 * std::exp(-4.0f / (2.0f * s2)) : 0.0f;
  const float t = alongX ? tx : ty, h = alongX ? hx : hy;
  // That is 1.5 and 3.5 texels: for a 100-texel axis, 0.015 and 0.035.
  const float near = 1.0f * t + h, far = 3.0f * t + h;
  auto set = [&](int32_t i, float along, float weight) {
    kernel[i][0] = alongX ? along : -hx;
    kernel[i][1] = alongX ? -hy : along;
    kernel[i][2] = weight;
  };
  kernel[0][0] = -hx;
  kernel[0][1] = -hy;
  kernel[0][2] = w0;
  set(1, near, w1);
  set(2, far, w2);
  // Taps 3 and 4 mirror taps 1 and 2 through the origin, so the half-texel shift across the blur
  // axis changes sign as well. Taps 1 and 2 have to be set first.
  for (int32_t i = 3; i < 5; ++i) {
    kernel[i][0] = -kernel[i - 2][0];
    kernel[i][1] = -kernel[i - 2][1];
    kernel[i][2] = kernel[i - 2][2];
  }
}
