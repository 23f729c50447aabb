// The developer model viewer: one model alone under three lights, drawn
// with the frame's own passes, and a panel that edits its template.
#include "client/scene/modelviewer.h"

#include <imgui.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstring>

#include "client/entities/entity_client.h"
#include "client/entities/light_client.h"
#include "client/game_client.h"
#include "client/gui/imguiglue.h"
#include "client/gui/localizationmanager.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "common/cvm/cvm.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "core/options.h"
#include "core/utils.h"

namespace {
// The limit leaves out the terminator, so the fields that CopyPath fills must hold at least 128
// bytes.
constexpr size_t kMaxPath = 127;
// The position in this list is the light's identity: MakeLight tunes each light by its index, and
// Render moves lights[2] with the cursor.
const char* const kLightNames[3] = {"Light Directional", "Light Ambiental", "Light Point"};

// The single state behind all the functions here. A non-null tmpl is what counts as open; the
// instance and the lights may be missing even then.
struct sViewer {
  Entity_Template* tmpl = nullptr;  // owned
  // Index in the renderer's instances; 0 means none, so Clear removes nothing for it.
  int32_t instance = 0;
  Entity_Client* lights[3] = {};  // owned
  Vector3 boundsMin, boundsMax;
  tinyxml2::XMLDocument doc;
  std::string text;
  bool textStale = true;
  float diffuseColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // the panel's, for its lifetime
  bool lightMissingLogged[3] = {};
  // Neutral stand-ins for the map-only scene textures while the viewer draws.
  uint32_t seenTexture = 0;
  uint32_t litShadowTexture = 0;
};

// Built on first use. The destructor frees none of the raw pointers, so releasing the template and
// the lights is up to Clear.
sViewer& V() {
  static sViewer viewer;
  return viewer;
}

// Null passes, since the texture paths are optional. 127 characters fit, and 128 are refused with
// a log line. Open runs this on its paths before it creates anything, so CopyPath does not cut a
// path short there.
bool PathFits(const char* path, const char* what) {
  if (!path || strlen(path) <= kMaxPath) return true;
  g_Logger.Printf("[Error] ModelViewer: the %s path is longer than %d characters, nothing is opened\n", what,
                  int32_t(kMaxPath));
  return false;
}

// A null path becomes an empty string; the output is terminated either way.
void CopyPath(char* out, const char* path) {
  out[0] = 0;
  if (path) snprintf(out, kMaxPath + 1, "%s", path);
}

// The light named by the template, at the origin with its overrides; null
// (logged once per light) when the template does not exist.
Entity_Client* MakeLight(int32_t which) {
  sViewer& v = V();
  // Without a client (a tool, a test) the light is made on its own, unlisted.
  Entity_Client* e = g_GameClient ? g_GameClient->CreateEntity(kLightNames[which], nullptr, true)
                                  : EntityType::CreateClientInstance(kLightNames[which], true);
  if (!e) {
    if (!v.lightMissingLogged[which])
      g_Logger.Printf("[Warning] ModelViewer: no \"%s\" template, the viewer runs without that light\n",
                      kLightNames[which]);
    v.lightMissingLogged[which] = true;
    return nullptr;
  }
  // The cast is made only after the entity type has been checked. An entity of another type is
  // still kept and returned, but the light settings below are skipped for it.
  Light_Client* light = e->GetEntityType() == Light_Client::s_EntityType ? static_cast<Light_Client*>(e) : nullptr;
  if (which == 0) {
    Matrix3 r;
    r.SetFromEulerAngles(55.5f, 20.31f, -2.9f);
    // The angles turn the light's axes (the columns): it shines down and across.
    e->SetTransform(1.0f, Vector3(0.0f, 0.0f, 0.0f), r.Transposed());
  }
  // Base and current multipliers are written together, here and for the point light, so the two
  // agree from the first update.
  if (light && which == 1) {
    light->indoor = 0;
    light->base.colorMultiplier = light->current.colorMultiplier = 0.5f;
  }
  if (light && which == 2) light->base.colorMultiplier = light->current.colorMultiplier = 1.5f;
  // Init comes after the transform and the multipliers have been set, and the update with a zero
  // step follows it.
  e->Init();
  e->Update(0);
  // This shares a pointer to a light the viewer owns; Clear must reset it before deleting the
  // light, or it would dangle.
  if (light && which == 0) Light_Client::s_MainDirectional = light;
  return e;
}

// Rotation about an axis by an angle in radians (Rodrigues' formula). The axis must have length 1,
// otherwise the result also scales. For axis (0, 0, 1) and a quarter turn, c = 0, s = 1 and t = 1,
// which gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
Matrix3 AxisAngle(const Vector3& axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  const float x = axis.x, y = axis.y, z = axis.z;
  Matrix3 m;
  const float rows[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
                         t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
                         t * x * z - s * y, t * y * z + s * x, t * z * z + c};
  // Relies on Matrix3 keeping its nine floats row after row.
  memcpy(m.m, rows, sizeof(rows));
  return m;
}

Matrix3 RotationOf(const Matrix3x4& t) { return t.GetRotation(); }

void SetRotation(Matrix3x4* t, const Matrix3& r) {
  // The position is read first because the assignment below replaces the whole matrix.
  const Vector3 at = t->GetTranslation();
  *t = Matrix3x4::FromRotationTranslation(r, at);
}

// The frame's way of pushing: false when the push did not go on the stack.
bool Push(uint32_t framebuffer) {
  // Success is judged by the stack's depth before and after. Render pops only when this returned
  // true; an unmatched pop would take off a framebuffer that someone else pushed.
  const int32_t before = g_FrameBuffers.top;
  Render::PushFrameBuffer(framebuffer);
  return g_FrameBuffers.top > before;
}

// Each texture is made once and kept until Clear sets its handle back to 0, so calling this every
// frame costs two tests.
void MakeNeutralTextures() {
  sViewer& v = V();
  if (!v.seenTexture) {
    const uint32_t white = 0xFFFFFFFFu;
    v.seenTexture = g_TextureManager.CreateTexture("modelViewerSeen", 1, 1, 1, TEXFMT_RGBA8, 0, false, &white,
                                                   sizeof(white));
  }
  if (!v.litShadowTexture) {
    // A shadow map at the far plane everywhere: nothing is in shadow.
    const uint16_t far[16] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                              0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // Sixteen 16-bit texels of 0xFFFF, which is depth 1.0, the largest the format can hold.
    v.litShadowTexture = g_TextureManager.CreateTexture("modelViewerLitShadow", 4, 4, 1, TEXFMT_DEPTH16, 0, false,
                                                        far, sizeof(far));
    g_TextureManager.SetFiltering(v.litShadowTexture, TEXFILTER_NEAREST, TEXFILTER_NEAREST);
    g_TextureManager.SetWrapMode(v.litShadowTexture, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
    // Lookups through a shadow sampler need comparison mode on the texture.
    g_TextureManager.SetDepthCompare(v.litShadowTexture, true);
  }
}
}  // namespace

namespace ModelViewer {

// Without a renderer, Open still makes a template, so the viewer can be open while the instance
// index is 0.
bool IsOpen() { return V().tmpl != nullptr; }
Entity_Template* GetTemplate() { return V().tmpl; }
int32_t GetInstanceIndex() { return V().instance; }
// Counts the lights that exist, not the slots. If the first template is missing the count is 2,
// yet the lights sit at indices 1 and 2.
int32_t GetLightCount() {
  int32_t n = 0;
  for (Entity_Client* l : V().lights) n += l != nullptr;
  return n;
}
// Null for an index outside 0 to 2 and also for a light whose template was missing.
Entity_Client* GetLight(int32_t i) { return i >= 0 && i < 3 ? V().lights[i] : nullptr; }

// Can be called with nothing open, as Open does at its start. It leaves the panel's diffuse colour
// and the flags for lights already logged as missing.
void Clear() {
  sViewer& v = V();
  for (Entity_Client*& l : v.lights) {
    // The shared pointer is compared and reset while the light still exists.
    if (l && Light_Client::s_MainDirectional == l) Light_Client::s_MainDirectional = nullptr;
    delete l;
    l = nullptr;
  }
  delete v.tmpl;
  v.tmpl = nullptr;
  // A run-time mesh goes with the instance; model meshes and the default
  // mesh of a failed load stay in the table.
  if (v.instance && g_GameRenderer) g_GameRenderer->RemoveRenderInstance(v.instance);
  v.instance = 0;
  v.doc.Clear();
  v.text.clear();
  v.textStale = true;
  g_TextureManager.Release(v.seenTexture);
  g_TextureManager.Release(v.litShadowTexture);
  // Zero handles make the next Render create both textures again.
  v.seenTexture = v.litShadowTexture = 0;
}

// Clear runs before any check, so a refused path or a failed load leaves the viewer empty instead
// of showing the previous model.
void Open(const char* model, const char* diffuse, const char* specular, float sceneSize) {
  Clear();
  if (!model || !model[0]) return;
  if (!PathFits(model, "model") || !PathFits(diffuse, "diffuse texture") || !PathFits(specular, "specular texture"))
    return;
  const CModel* loaded = CModelLibrary::LoadModel(model);
  if (!loaded || !loaded->mesh) {
    g_Logger.Printf("[Error] ModelViewer: cannot load the model %s\n", model);
    return;
  }
  sViewer& v = V();
  v.tmpl = Entity_Template::Create();
  v.tmpl->name.Set("name", true);
  sRenderObject3D object;
  CopyPath(object.model, model);
  CopyPath(object.diffuseTex, diffuse);
  CopyPath(object.mask, specular);
  // Specular is switched on only by a non-empty texture path; the panel can change it later.
  object.specular = specular && specular[0];
  v.tmpl->renderObjects3D.Add(object);
  // The bounds are kept in the model's own space; Render turns them with the instance each frame
  // to place it.
  v.boundsMin = loaded->mesh->boundsMin;
  v.boundsMax = loaded->mesh->boundsMax;
  if (SceneRenderer* r = SceneRenderer_Get()) {
    // The instance is made from the object in the template's list, the one the panel edits, and
    // not from the local one, which ends with this function.
    v.instance = r->AddRenderInstance(&v.tmpl->renderObjects3D[0]);
    // The lights' clusters need a ground to cover when no map is loaded.
    if (r->mapInfo.width <= 0 || r->mapInfo.height <= 0) {
      // Sides from 1 to 1024 are accepted and cut to whole metres, so 20.7 gives 20. Anything
      // else, NaN included, gives 12.
      const int32_t side = sceneSize >= 1.0f && sceneSize <= 1024.0f ? int32_t(sceneSize) : 12;
      r->mapInfo.width = r->mapInfo.height = side;
      // The cluster targets have to be made again once the ground has its new size.
      r->CreateLightClusterTargets();
    }
  }
  for (int32_t i = 0; i < 3; ++i) v.lights[i] = MakeLight(i);
}

// Maps the pixel to -1..1 on both axes, then lifts it onto the unit sphere, or pulls it to the rim
// when it lies outside the circle. At 800 x 600, (400, 300) gives (0, 0, 1), (600, 300) gives
// (0.5, 0, 0.866) and the corner (800, 600) gives (0.707, 0.707, 0). Each axis is scaled by its
// own size, and y is not flipped.
Vector3 ScreenToArcball(float x, float y) {
  const sFrameBuffer* top = Render::GetTopFrameBuffer();
  const float w = top ? float(top->width) : 0.0f, h = top ? float(top->height) : 0.0f;
  if (w <= 0.0f || h <= 0.0f) return Vector3(0.0f, 0.0f, 0.0f);
  const float px = 2.0f * x / w - 1.0f, py = 2.0f * y / h - 1.0f;
  const float d = px * px + py * py;
  if (d <= 1.0f) return Vector3(px, py, std::sqrt(1.0f - d));
  const float l = std::sqrt(d);
  return Vector3(px / l, py / l, 0.0f);
}

// The angle comes from the dot product and the axis from the cross product of two unit vectors.
// From (0, 0, 1) to (0.5, 0, 0.866) the dot is 0.866, so the turn is about 0.524 radians (30
// degrees) about (0, 1, 0). The outputs are untouched when it returns false.
bool ArcballTurn(const Vector3& a, const Vector3& b, float* angle, Vector3* axis) {
  float dot = a.x * b.x + a.y * b.y + a.z * b.z;
  // Rounding can push the dot product of unit vectors just past 1, where acos returns NaN.
  dot = dot < -1.0f ? -1.0f : dot > 1.0f ? 1.0f : dot;
  const float turn = std::acos(dot);
  const Vector3 c = Cross(a, b);
  const float l = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
  // Opposite points have an angle but no axis, and the zero vectors of a framebuffer without size
  // also end here. Written as negations, the tests reject NaN too.
  if (!(turn > 0.0f) || !(l > 0.0f)) return false;
  *angle = turn;
  *axis = Vector3(c.x / l, c.y / l, c.z / l);
  return true;
}

// Works one way only: switching blending off does not bring alpha test back.
void ApplyBlendingRule(sRenderObject3D* object) {
  if (object && object->blendMode != LAYERBLEND_NONE) object->alphaTest = false;
}

// The reference is to the viewer's own string, so a later rebuild or Clear changes what the caller
// sees. With no template it is the text Clear emptied.
const std::string& RefreshXML(bool changed) {
  sViewer& v = V();
  if (!v.tmpl) return v.text;
  if (changed || v.textStale || !v.doc.FirstChildElement()) {
    // Elements belong to the document that made them, so clearing it also frees the previous tree.
    v.doc.Clear();
    tinyxml2::XMLElement* entity = v.doc.NewElement("Entity");
    v.doc.InsertFirstChild(entity);
    v.tmpl->SaveXML(entity);
    tinyxml2::XMLPrinter printer;
    v.doc.Print(&printer);
    v.text = printer.CStr();
    v.textStale = false;
  }
  return v.text;
}

void DrawPanel(int32_t instanceIndex, Camera* camera, bool* visualizeMips) {
  sViewer& v = V();
  // ImGui calls are valid only inside a frame, so without one nothing is drawn and the XML is not
  // refreshed.
  if (!ImGuiGlue_FrameOpen()) return;
  RenderInstance3D* instance = g_GameRenderer ? g_GameRenderer->GetRenderInstance(instanceIndex) : nullptr;
  bool changed = false;
  ImGui::Begin("Model Viewer");
  // The button is tested before the instance so that it is drawn even when there is nothing to
  // reset.
  if (ImGui::Button("Reset object rotation") && instance) instance->transform.SetIdentity();
  if (ImGui::Button("Reset camera position") && camera)
    camera->position = camera->basePosition = Vector3(0.0f, 25.0f, 0.0f);
  if (visualizeMips) ImGui::Checkbox("Visualize mipmap levels", visualizeMips);
  Entity_Template* t = v.tmpl;
  if (t && ImGui::TreeNode("Entity")) {
    char name[32];
    snprintf(name, sizeof(name), "%s", NameText(t->name));
    if (ImGui::InputText("Entity name", name, sizeof(name))) {
      // An emptied field sets a null name instead of an empty string.
      t->name.Set(name[0] ? name : nullptr, true);
      changed = true;
    }
    const char* autoLabel =
        g_LocalizationManager ? g_LocalizationManager->GetTextOrId("@ed_autoheight") : "@ed_autoheight";
    changed |= ImGui::Checkbox(autoLabel, &t->editorAutoHeight);
    ImGui::SameLine();
    ImGuiGlue_HelpTooltip(
        g_LocalizationManager ? g_LocalizationManager->GetTextOrId("@ed_autoheight_ttip") : "@ed_autoheight_ttip",
        true);
    if (ImGui::TreeNode("Physical params")) {
      changed |= ImGui::Checkbox("Physics enabled", &t->physicsEnabled);
      const struct {
        const char* label;
        uint32_t bit;
      } kFlags[4] = {{"solid", 2u}, {"blocksMovement", 4u}, {"blocksVision", 8u}, {"usableCover", 16u}};
      for (int32_t i = 0; i < 4; ++i) {
        if (i) ImGui::SameLine();
        bool on = (t->physicsFlags & kFlags[i].bit) != 0;
        if (ImGui::Checkbox(kFlags[i].label, &on)) {
          // Each box changes only its own bit: with flags 6, clearing "solid" (2) leaves 4.
          t->physicsFlags = on ? (t->physicsFlags | kFlags[i].bit) : (t->physicsFlags & ~kFlags[i].bit);
          changed = true;
        }
      }
      ImGui::TreePop();
    }
    ImGui::TreePop();
  }
  for (int32_t i = 0; t && i < t->renderObjects3D.Count(); ++i) {
    sRenderObject3D& o = t->renderObjects3D[i];
    // The nodes and widgets have the same labels for each object; the index keeps their ImGui ids
    // apart.
    ImGui::PushID(i);
    if (ImGui::TreeNode("Render Object")) {
      ImGui::TextUnformatted("Lighting");
      changed |= ImGui::Checkbox("Disable lighting", &o.disableLighting);
      changed |= ImGui::Checkbox("Disable cast shadows", &o.skipCastShadows);
      changed |= ImGui::Checkbox("Disable SSAO", &o.skipSSAO);
      changed |= ImGui::Checkbox("Disable GOSSAO", &o.skipGOSSAO);
      changed |= ImGui::SliderFloat("GOSSAO cast height", &o.gossaoCastHeight, 0.0f, 4.0f, "%.1f");
      ImGui::TextUnformatted("Material");
      changed |= ImGui::Checkbox("Specular enabled", &o.specular);
      if (o.specular) {
        changed |= ImGui::SliderFloat("Specular power", &o.shininess, 0.0f, 128.0f, "%.0f");
        changed |= ImGui::SliderFloat("Specular intensity", &o.intensity, 0.0f, 20.0f, "%.1f");
      }
      changed |= ImGui::Checkbox("Reflections enabled", &o.reflections);
      changed |= ImGui::Checkbox("Emissive masked", &o.emissive);
      const char* wind[3] = {"off", "on", "auto"};
      changed |= ImGui::Combo("Wind anim", &o.windAnimated, wind, 3);
      changed |= ImGui::ColorEdit4("Diffuse color", v.diffuseColor);
      o.diffuseColor = Utils::ColorToUInt32(Color(v.diffuseColor[0], v.diffuseColor[1], v.diffuseColor[2],
                                                  v.diffuseColor[3]));
      changed |= ImGui::InputText("Diffuse tex", o.diffuseTex, sizeof(o.diffuseTex));
      // Alpha test and blending exclude each other: while one is on, the other's checkbox is not
      // drawn, so the first must be switched off before the second can be chosen.
      if (!o.alphaTest) {
        bool blending = o.blendMode != LAYERBLEND_NONE;
        if (ImGui::Checkbox("Blending enabled", &blending)) {
          o.blendMode = blending ? LAYERBLEND_NORMAL : LAYERBLEND_NONE;
          changed = true;
        }
      }
      // Applied before the next test, so blending switched on just above takes effect within this
      // frame.
      ApplyBlendingRule(&o);
      if (o.blendMode == LAYERBLEND_NONE) changed |= ImGui::Checkbox("Alpha test enabled", &o.alphaTest);
      changed |= ImGui::SliderInt("Max mip level", &o.maxMipLevel, 0, 12, "%d");
      ImGui::TreePop();
    }
    ImGui::PopID();
    // Done every frame and for collapsed nodes as well, so an edit shows on the model without a
    // reload.
    if (instance) instance->SetMaterial(&o);
  }
  RefreshXML(changed);
  if (ImGui::Button("Copy")) ImGui::SetClipboardText(v.text.c_str());
  ImGui::TextUnformatted(v.text.c_str());
  ImGui::End();
}

// Handles the panel, input and placement first, then swaps in the viewer's scene settings, draws
// through the renderer's own passes and puts the settings back. Do not add a return between the
// swap and the restore, or the game's frame would keep the viewer's settings.
void Render() {
  SceneRenderer* r = SceneRenderer_Get();
  if (!r) return;
  r->EnsureSceneTargets();
  sViewer& v = V();
  Camera* clientCamera = g_GameClient ? &g_GameClient->mainCamera : &r->camera;
  // The viewer's panel.
  DrawPanel(v.instance, clientCamera, &r->showMipLevels);
  // Looked up after the panel; it may be null, so each later use tests it.
  RenderInstance3D* instance = r->GetRenderInstance(v.instance);

  // Turning with the middle button.
  if (instance && (g_InputState.buttonsHeld & 4u)) {
    // Must run before the scene target is pushed: the arcball takes its size from the framebuffer
    // on top of the stack.
    const Vector3 a = ScreenToArcball(g_InputState.prevMouseX, g_InputState.prevMouseY);
    const Vector3 b = ScreenToArcball(g_InputState.mouseX, g_InputState.mouseY);
    float angle = 0.0f;
    Vector3 axis;
    if (ArcballTurn(a, b, &angle, &axis)) {
      // Camera space to world (the view's transpose), world to the model's own axes.
      const Matrix4& view = r->camera.view;
      const Vector3 world(view.m[0] * axis.x + view.m[4] * axis.y + view.m[8] * axis.z,
                          view.m[1] * axis.x + view.m[5] * axis.y + view.m[9] * axis.z,
                          view.m[2] * axis.x + view.m[6] * axis.y + view.m[10] * axis.z);
      const Matrix3 rotation = RotationOf(instance->transform);
      Vector3 local = rotation.TransposeMultiply(world);
      const float l = std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z);
      if (l > 0.0f) {
        // AxisAngle needs a unit axis, and rounding in the two changes of space can alter the
        // length.
        local = Vector3(local.x / l, local.y / l, local.z / l);
        // The turn multiplies from the right because its axis is in the model's own space; this
        // equals turning about the world axis from the left.
        SetRotation(&instance->transform, rotation * AxisAngle(local, angle));
      }
    }
  }

  // Placement: resting on the ground when the template asks for it.
  Vector3 mn, mx;
  if (instance) {
    Matrix3x4 turned = instance->transform;
    // The box is measured with the model at the origin, so last frame's lift does not add to this
    // one. If the turned box runs from -0.8 to 1.2 in height, the lift is 0.8 and the top ends at
    // 2.0.
    turned.SetTranslation(Vector3(0.0f, 0.0f, 0.0f));
    Math_TransformAABB(v.boundsMin, v.boundsMax, turned, mn, mx);
    const float lift = v.tmpl && v.tmpl->editorAutoHeight ? -mn.y : 0.0f;
    instance->transform.SetTranslation(Vector3(0.0f, lift, 0.0f));
    mn.y += lift;
    mx.y += lift;
    instance->topHeight = mx.y;
  }

  // The point light follows the cursor over the ground.
  if (Entity_Client* point = v.lights[2]) {
    Vector3 ground;
    if (g_GameClient && g_GameClient->GetMouseGroundPoint(&ground)) {
      // Half a metre above the model's top, so a top at 2.0 puts the light at 2.5. With no ground
      // under the cursor the light stays where it was.
      point->position = Vector3(ground.x, (instance ? mx.y : 0.0f) + 0.5f, ground.z);
      point->SetTransform(point->scale, point->position, point->GetRotation());
    }
  }
  for (Entity_Client* l : v.lights)
    if (l) l->Update(0);

  // The scene camera for 2D drawing; no finished scene yet.
  g_ProjMatrix = r->camera.projection;
  g_ViewMatrix = r->camera.view;
  g_ModelMatrix.SetIdentity();
  // Set to the real texture only after the scene has been drawn, further down.
  r->state->currentSceneTexture = 0;

  // The viewer shows the model alone: no map textures, no ambient occlusion.
  MakeNeutralTextures();
  // These values, the ambient occlusion switch and the light pointer are restored at the end of
  // the function.
  const uint32_t fogWas = r->state->fogOfWarSceneTexture, shadowWas = r->state->directionalShadowsTexture;
  const uint32_t bounceWas = r->state->groundBounceTexture;
  const bool gossaoWas = r->gossaoEnabled;
  const sSceneDirectionalLight* sunWas = r->directionalLight;
  r->state->fogOfWarSceneTexture = v.seenTexture;
  // No ground to shadow and no map's shadow targets: the model is lit whole.
  r->state->directionalShadowsTexture = v.litShadowTexture;
  r->state->groundBounceTexture = 0;
  r->gossaoEnabled = false;
  r->viewerScene = true;
  // Cleared first, so that without a directional light of the viewer's own the map's sun does not
  // light the model.
  r->directionalLight = nullptr;
  if (const Light_Client* sun = Light_Client::GetDirectional()) {
    const Light_Template::sLightParams& p = sun->GetParams();
    memcpy(r->mapSun.color, p.color, sizeof(r->mapSun.color));
    r->mapSun.colorMultiplier = p.colorMultiplier;
    r->mapSun.direction = sun->GetLightDirection();
    r->directionalLight = &r->mapSun;
  }
  r->ComputeAmbientLight();

  // Scene textures, shadow camera and light clusters; empty lists.
  r->BindSceneTextures();
  r->UpdateShadowCamera();
  if (r->state->clusterCells) r->BuildLightClusters(true, true);
  // The lists must be emptied before the instance is added, or entries left from another frame
  // would be drawn too.
  r->ResetRenderLists();

  // The instance into its lists.
  if (instance && instance->vertexBuffer && instance->vertexBuffer->vao) {
    if (instance->mainProgram) instance->mainProgram = r->GetProgramVariant(instance->mainProgram);
    const bool blended = instance->blendMode != LAYERBLEND_NONE;
    sRenderLists& lists = r->renderLists;
    auto add = [&](int32_t list, int32_t pass) {
      lists.candidates[list].Add(sRenderCandidate{instance->GetSortKey(pass), instance});
    };
    if (!instance->skipGossao && !blended && r->gossaoEnabled && instance->gossaoProgram)
      add(RENDERLIST_GOSSAO, RenderInstance3D::PASS_GOSSAO);
    if (!instance->skipCastShadows && r->dynamicShadowsEnabled && instance->depthProgram)
      add(RENDERLIST_DEPTH, RenderInstance3D::PASS_DEPTH);
    if (instance->mainProgram)
      add(blended ? RENDERLIST_BLENDED : RENDERLIST_SOLID, RenderInstance3D::PASS_MAIN);
  }

  // Sorted lists, ground occlusion and the shadow map.
  r->SortRenderLists();
  r->RenderGOSSAO(3);
  r->RenderShadowMap();

  // The scene target (MSAA draws into the window), cleared.
  const Frame::eRoad road = Frame::RoadOf(g_Options.antialiasing);
  const bool msaa = road == Frame::ROAD_MSAA;
  const bool pushed = !msaa && Push(r->state->screenColorFB);
  // Clearing obeys the colour and depth write masks, so both are opened first; a mask left closed
  // by an earlier pass would keep old contents.
  Render::SetColorMask(true, true, true, true);
  Render::SetDepthWrite(true);
  Render::Clear(1 | 2 | 4, 0);
  // The scene targets may be smaller than the window (render scale).
  int32_t window[4];
  // SceneViewport writes its result into r->viewport, so the window's rectangle is kept here and
  // put back before the final copy.
  for (int32_t i = 0; i < 4; ++i) window[i] = r->viewport[i];
  if (pushed) r->SceneViewport(window, r->viewport);
  Render::SetViewport(r->viewport[0], r->viewport[1], r->viewport[2], r->viewport[3]);
  // OpenGL ES has no glPolygonMode, hence the test of the pointer.
  if (g_GL.glPolygonMode) g_GL.glPolygonMode(GL_FRONT_AND_BACK, r->wireframe ? GL_LINE : GL_FILL);

  // The scene.
  r->RenderSolidEntities();
  // With MSAA the copy into screenColorFB is done in two parts: mask 2 | 4 between the solid
  // entities and the main scene, and mask 1 once the main scene is done.
  if (msaa) Render::BlitFramebuffer(0, r->state->screenColorFB, 2 | 4);
  r->RenderMainScene();
  // Back to filled polygons, or the full-screen passes that follow would be drawn as lines in
  // wireframe mode.
  if (g_GL.glPolygonMode) g_GL.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  if (msaa)
    Render::BlitFramebuffer(0, r->state->screenColorFB, 1);
  else if (pushed)
    Render::PopFrameBuffer();

  // Anti-aliasing or a copy into the window.
  for (int32_t i = 0; i < 4; ++i) r->viewport[i] = window[i];
  Render::SetViewport(r->viewport[0], r->viewport[1], r->viewport[2], r->viewport[3]);
  r->state->currentSceneTexture = r->state->screenColorTexture;
  // MSAA needs neither branch, as it has already drawn into the window.
  if (road == Frame::ROAD_FXAA) {
    r->ApplyFXAA();
  } else if (road == Frame::ROAD_COPY) {
    // The copy must replace the window's pixels, so blending and depth testing are switched off
    // for it.
    Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    Render::SetDepthTest(false);
    Render::SetDepthWrite(false);
    r->CopyToScreen(r->state->currentSceneTexture);
  }

  r->state->fogOfWarSceneTexture = fogWas;
  r->state->directionalShadowsTexture = shadowWas;
  r->state->groundBounceTexture = bounceWas;
  r->gossaoEnabled = gossaoWas;
  r->viewerScene = false;
  r->directionalLight = sunWas;
}
}  // namespace ModelViewer
