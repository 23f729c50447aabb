// The editor's view, ground cursor, picking, mouse handling and shortcut keys.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "client/editor/editor.h"
#include "client/gui/gui_events.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/gui/imguiglue.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytype/entitytype.h"
#include "platform/os_window.h"
#include "core/random.h"

namespace {
constexpr float kPickHeight = 999999.0f;
constexpr float kPickLimit = 1e10f;
constexpr float kDragThreshold = 0.1f;
// The orthographic camera sits at height 0 and looks down, so the negative near plane takes in
// what stands up to 10 above it; the far plane reaches 100 below.
constexpr float kOrthoNear = -10.0f;
constexpr float kOrthoFar = 100.0f;
constexpr float kPerspectiveHeight = 2000.0f;
// Tangent of 22.5 degrees, half of the 45 degree field of view that UpdateCamera sets; the two
// must change together.
constexpr float kHalfFovTangent = 0.41421357f;
constexpr float kPerspectiveNear = 1.0f;
constexpr float kPerspectiveFar = 200.0f;
constexpr float kWheelLift = 0.05f;
constexpr float kLineOfFireHeight = 1.47f;
constexpr float kLineOfFireHalfExtent = 99999.0f;
constexpr float kLineOfFireHalfHeight = 0.001f;
constexpr int32_t kLineOfFireMax = 512;

Matrix3x4 ViewRows(const Matrix4& view) {
  Matrix3x4 rows;
  for (int i = 0; i < 12; ++i) rows.m[i] = view.m[i];
  return rows;
}

// Areas are picked by clicking anywhere inside them, not only at their points.
bool IsArea(const Entity_Client* e) {
  return Editor_IsType(e, "Trigger") || Editor_IsType(e, "AIGroupZone") || Editor_IsType(e, "RescueZone");
}

// Even-odd test in the shape's own space: each edge crossed on the way from the point towards
// greater x flips the result. For a square from 0, 0 to 4, 4 and the point 1, 2, only the edge at
// x = 4 is crossed, so the point is inside.
bool InsideClosedPolygon(const Entity_Client* e, float x, float z) {
  const sPolyShape* shape = e->polyShape;
  if (!shape || !shape->IsClosed()) return false;
  const float s = e->GetScale() != 0.0f ? e->GetScale() : 1.0f;
  const Vector3 local = e->GetRotation().TransposeMultiply(e->GetPosition() * -1.0f + Vector3(x, 0.0f, z)) * (1.0f / s);
  bool inside = false;
  const Array<Vector3>& p = shape->points;
  for (int32_t i = 0, j = p.count - 1; i < p.count; j = i++) {
    // One end must lie above the point's z and the other must not. This skips edges whose ends
    // have equal z, so the division cannot be by zero, and it counts a corner shared by two edges
    // correctly.
    if ((p[i].z > local.z) != (p[j].z > local.z) &&
        local.x < (p[j].x - p[i].x) * (local.z - p[i].z) / (p[j].z - p[i].z) + p[i].x)
      inside = !inside;
  }
  return inside;
}

// The entity's own test leaves out a closed polygon's points when the click
// falls a hair outside its rectangle; the editor still takes the point there.
bool NearPolygonPoint(const Entity_Client* e, float x, float z, float& distance, int32_t& part) {
  const sPolyShape* shape = e->polyShape;
  if (!shape) return false;
  const float dx = x - e->GetPosition().x, dz = z - e->GetPosition().z;
  // The first point within the radius wins, not the nearest. The reported part counts from 1,
  // because 0 stands for the entity as a whole.
  for (int32_t i = 0; i < shape->points.count; ++i) {
    const float px = shape->points[i].x - dx, pz = shape->points[i].z - dz;
    const float d = std::sqrt(px * px + pz * pz);
    if (d > Entity_Client::kPolyPointPickRadius) continue;
    distance = d;
    part = i + 1;
    return true;
  }
  return false;
}

bool RayHits(Entity_Client* e, float x, float z, float& distance, int32_t& part) {
  // Three tests in order: the entity's own ray test, its shape points, then the inside of an area.
  // The outputs are reset after the first, which may have written to them before failing. A hit
  // inside an area reports part 0 and distance 0.
  part = 0;
  if (e->IntersectRay(Vector3(x, kPickHeight, z), Vector3(0.0f, -1.0f, 0.0f), distance, &part)) return true;
  part = 0;
  distance = 0.0f;
  if (NearPolygonPoint(e, x, z, distance, part)) return true;
  return IsArea(e) && InsideClosedPolygon(e, x, z);
}

// The pointer lies over one of ImGui's windows (as its last frame laid them out).
bool MouseOverImGuiWindow(const ImGuiIO& io) {
  const ImGuiContext& g = *GImGui;
  const ImVec2 at = io.MousePos;
  for (const ImGuiWindow* w : g.Windows) {
    if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
    ImRect r = w->OuterRectClipped;
    // The edges a resizable window is dragged by lie just outside it.
    if (!(w->Flags & ImGuiWindowFlags_NoResize)) r.Expand(g.WindowsHoverPadding);
    if (r.Contains(at)) return true;
  }
  return false;
}

// ImGui's own flag is from its last frame: a pointer that has just left a
// panel for the map would lose its click to it. ImGui keeps the mouse only
// while it is still over one of its windows, a popup is open (a click beside
// it closes it), or a button pressed over it (a slider's drag) is still held.
bool MouseStillWithImGui(const ImGuiIO& io) {
  if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) return true;
  // Engine buttons 1 left, 2 right, 3 middle; the glue's ImGui buttons 0, 1 and 3.
  const int32_t imguiButton[4] = {-1, 0, 1, 3};
  // A button that went down in this frame is left out, because ImGui's ownership record dates from
  // its last frame and cannot cover the new press.
  for (int32_t b = 1; b <= 3; ++b)
    if (Editor_ButtonHeld(b) && !Editor_ButtonWentDown(b) && io.MouseDownOwned[imguiButton[b]]) return true;
  return MouseOverImGuiWindow(io);
}

// The other way round: a pointer that has just come onto a panel from the map
// (in a slow frame, with its click) is the panel's, not a click on the map
// under it. Only a press made there counts: a drag from the map stays the map's.
bool PressArrivedOnImGui(const ImGuiIO& io) {
  // The mask 0xE keeps bits 1 to 3, the left, right and middle buttons. If one of them was already
  // held before this frame, a drag is under way and the new press does not count.
  const uint32_t pressed = g_InputState.buttonsPressed & 0xEu;
  if (!pressed || (g_InputState.buttonsHeld & 0xEu & ~pressed)) return false;
  return MouseOverImGuiWindow(io);
}

uint32_t ImGuiWants() {
  if (!ImGui::GetCurrentContext()) return 0;
  const ImGuiIO& io = ImGui::GetIO();
  // The mouse flag is checked both ways: when set, that ImGui still has the pointer; when clear,
  // that a press has not just arrived on a window. The keyboard flag is taken as it is.
  const bool mouse = io.WantCaptureMouse ? MouseStillWithImGui(io) : PressArrivedOnImGui(io);
  return (mouse ? IMGUI_WANTS_MOUSE : 0u) | (io.WantCaptureKeyboard ? IMGUI_WANTS_KEYBOARD : 0u);
}
}  // namespace

// ---------------------------------------------------------------------------
// View

void Editor::UpdateCamera() {
  // Works out the viewport, the visible ground rectangle and the camera from the window size, the
  // scale in pixels per world unit and the scroll offset in pixels. ScreenToGround depends on
  // these results.
  const int32_t displayW = g_OSWindow.clientWidth, displayH = g_OSWindow.clientHeight;
  viewport[0] = int32_t(sidePanelWidth);
  // Screen y counts from the bottom, so the viewport starts at 0 and the bars at the top only come
  // off its height.
  viewport[1] = 0;
  viewport[2] = displayW - viewport[0];
  viewport[3] = displayH - int32_t(menuBarHeight + toolbarHeight);
  // A fitted view is fitted again on each call and so follows the window's size, until ZoomView
  // clears the flag.
  if (viewFitted) {
    const float fit = FitScale();
    if (fit > 0.0f) viewScale = fit;
  }
  const float w = float(viewport[2]), h = float(viewport[3]);
  const float scale = viewScale > 0.0f ? viewScale : 1.0f;
  // With a width of 800, an offset of 100 and a scale of 20, left is (100 - 400) / 20 = -15 and
  // right is (100 + 400) / 20 = 25.
  const float left = (viewOffset.x - w * 0.5f) / scale, right = (viewOffset.x + w * 0.5f) / scale;
  const float bottom = (viewOffset.y - h * 0.5f) / scale, top = (viewOffset.y + h * 0.5f) / scale;
  viewRect[0] = left;
  // Up on the screen is towards negative z, so top and bottom change sign and swap places, which
  // keeps the smaller z first.
  viewRect[1] = -top;
  viewRect[2] = right;
  viewRect[3] = -bottom;

  camera.angles = Vector3(-90.0f, 0.0f, 0.0f);
  perspective = Editor_KeyHeld(GAMEKEY_SPACE) && tool != EDITOR_TOOL_BRUSHES;
  if (!perspective) {
    camera.position = camera.basePosition = Vector3(0.0f, 0.0f, 0.0f);
    camera.zNear = kOrthoNear;
    camera.zFar = kOrthoFar;
    camera.frustumLeft = left;
    camera.frustumRight = right;
    camera.frustumBottom = bottom;
    camera.frustumTop = top;
    camera.aspect = h > 0.0f ? w / h : 1.0f;
    camera.projection.SetOrtho(left, right, bottom, top, kOrthoNear, kOrthoFar);
  } else {
    // The camera hangs over the middle of the same rectangle and comes lower as the scale grows:
    // at a scale of 20 its height is 2000 / 20 = 100.
    camera.position = camera.basePosition =
        Vector3((left + right) * 0.5f, kPerspectiveHeight / scale, -(bottom + top) * 0.5f);
    camera.zNear = kPerspectiveNear;
    camera.zFar = kPerspectiveFar;
    camera.fov = 45.0f;
    camera.aspect = h > 0.0f ? w / h : 1.0f;
    const float halfH = kHalfFovTangent * kPerspectiveNear;
    camera.frustumLeft = -camera.aspect * halfH;
    camera.frustumRight = camera.aspect * halfH;
    camera.frustumBottom = -halfH;
    camera.frustumTop = halfH;
    camera.projection.SetPerspective(camera.aspect * halfH, halfH, kPerspectiveNear, kPerspectiveFar);
  }
  Matrix4 r;
  // Only the x angle is nonzero, so negating the angles gives the inverse rotation; with several
  // angles set, the order of the turns would matter too. The loop below adds the matching
  // translation, the rotated camera position with its sign changed.
  r.SetFromEulerAngles(-camera.angles.x, -camera.angles.y, -camera.angles.z);
  camera.view = r;
  for (int i = 0; i < 3; ++i)
    camera.view.m[i * 4 + 3] = -(r.m[i * 4] * camera.position.x + r.m[i * 4 + 1] * camera.position.y +
                                 r.m[i * 4 + 2] * camera.position.z);

  if (Editor_KeyHeld(GAMEKEY_ALT) && ImGuiGlue_FrameOpen()) {
    ImGui::SetNextWindowBgAlpha(0.9f);
    ImGui::BeginTooltip();
    ImGui::Text("X:%.3f Z:%.3f", double(cursor.x), double(cursor.y));
    Entity_Client* shown = hover.entity ? hover.entity : selection.entity;
    if (shown) {
      // The group ring is circular, so the walk ends on coming back to its start. An entity
      // without a group is a ring of one and shows a single name.
      CircLinkedList<Entity_Client>* g = &shown->groupRing;
      do {
        ImGui::Text("%s", g->owner->templateName ? g->owner->templateName : "");
        g = g->next;
      } while (g != &shown->groupRing);
    }
    ImGui::EndTooltip();
  }
}

Vector2 Editor::ScreenToGround(float sx, float sy) const {
  if (viewport[2] <= 0 || viewport[3] <= 0) return Vector2(0.0f, 0.0f);
  const Vector3 p = Math_UnprojectScreenPoint(camera.projection, sx, sy, ViewRows(camera.view), viewport);
  // Orthographic rays are vertical, so the unprojected point already has the ground's x and z. In
  // perspective the ray from the camera through that point is followed to y = 0 instead.
  if (!perspective) return Vector2(p.x, p.z);
  Vector3 d = p - camera.position;
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // The negated comparison also catches a length that is not a number.
  if (!(len > 0.0f)) return Vector2(camera.position.x, camera.position.z);
  d = d * (1.0f / len);
  if (!(std::fabs(d.y) > 0.0f)) return Vector2(camera.position.x, camera.position.z);
  // The factor is the distance along the ray to height 0: from a camera at 100 with d.y = -0.8 it
  // is 125.
  const Vector3 g = camera.position + d * (-camera.position.y / d.y);
  return Vector2(g.x, g.z);
}

// The opposite of ScreenToGround, for the orthographic view only. A greater z gives a smaller
// screen y.
Vector2 Editor::GroundToScreen(float x, float z) const {
  const float scale = viewScale > 0.0f ? viewScale : 1.0f;
  return Vector2(float(viewport[0]) + float(viewport[2]) * 0.5f + x * scale - viewOffset.x,
                 float(viewport[1]) + float(viewport[3]) * 0.5f - z * scale - viewOffset.y);
}

bool Editor::IsMouseInViewport() const {
  const float mx = g_InputState.mouseX, my = g_InputState.mouseY;
  return mx >= float(viewport[0]) && mx <= float(viewport[0] + viewport[2]) && my >= float(viewport[1]) &&
         my <= float(viewport[1] + viewport[3]);
}

void Editor::ZoomView() {
  const int32_t n = g_InputState.wheel;
  if (n == 0) return;
  // With a selection and Shift or Y held, HandleMouse uses the same wheel movement to turn or lift
  // it, so the view must not zoom as well.
  if (selection.entity && (Editor_KeyHeld(GAMEKEY_SHIFT) || Editor_KeyHeld(GAMEKEY_Y))) return;
  if (!IsMouseInViewport()) return;
  const Vector2 g = ScreenToGround(g_InputState.mouseX, g_InputState.mouseY);
  // Each notch changes the scale by a tenth of its present value: two notches at 20 add 4. The
  // step is then cut so that the scale stays between half the fitted scale and kZoomMax.
  float step = viewScale * 0.1f * float(n);
  const float minimum = 0.5f * FitScale();
  if (viewScale + step > kZoomMax)
    step = kZoomMax - viewScale;
  else if (viewScale + step < minimum)
    step = minimum - viewScale;
  const float a = std::fabs(viewScale), b = std::fabs(viewScale + step);
  // At a limit the step shrinks to nothing, and leaving here keeps a fitted view fitted.
  if (std::fabs(step) <= kFloatEpsilon * (a > b ? a : b)) return;
  viewScale += step;
  viewFitted = false;
  // Keeps the ground point under the pointer in place. GroundToScreen takes the offset from x *
  // scale, so a scale grown by step needs g.x * step more offset; z enters there with a minus
  // sign, hence the subtraction.
  viewOffset.x += g.x * step;
  viewOffset.y -= g.y * step;
}

// Rounds to the nearest multiple of g, which is in thousandths of a world unit and must not be
// zero. For c = 1.37 and g = 250, 1370 / 250 + 0.5 = 5.98, the floor is 5 and the result is 1.25.
float Editor::Snap(float c, int32_t g) {
  return std::floor(c * 1000.0f / float(g) + 0.5f) * float(g) * 0.001f;
}

// ---------------------------------------------------------------------------
// The frame

void Editor::Update() {
  // The order matters: ground cursor, keys, the active tool, then zoom and mouse on the map. A
  // tool that uses the input returns early, so the same click is not also taken as a pick.
  const uint32_t wants = ImGuiWants();
  const bool mouseCaptured = (wants & IMGUI_WANTS_MOUSE) != 0;
  const bool keyboardCaptured = (wants & IMGUI_WANTS_KEYBOARD) != 0;

  cursorRaw = ScreenToGround(g_InputState.mouseX, g_InputState.mouseY);
  Vector2 c = cursorRaw;
  if (gridSnap) c = Vector2(Snap(c.x, gridSize), Snap(c.y, gridSize));
  // Needs the old cursor, so it comes before the assignment. On the frame of a left press the
  // delta is zero, because the pointer's way to the press must not count as a drag.
  cursorDelta = Editor_ButtonWentDown(1) ? Vector2(0.0f, 0.0f) : Vector2(c.x - cursor.x, c.y - cursor.y);
  cursor = c;

  if (!keyboardCaptured) HandleHotkeys();

  if (tool == EDITOR_TOOL_BRUSHES) {
    bool used = false;
    if (!keyboardCaptured) used |= brushes.HandleKeys();
    if (!mouseCaptured) used |= brushes.HandleMouse(cursor.x, cursor.y, cursorDelta.x, cursorDelta.y);
    if (used) return;
  }
  // The right button ends the particle preview and the left one drags it at its own height. With
  // neither, the mouse works on the map as usual.
  if (tool == EDITOR_TOOL_PARTICLES && particlesPanel.previewEntity && !mouseCaptured) {
    if (Editor_ButtonWentDown(2)) {
      particlesPanel.StopPreview();
      return;
    }
    if (Editor_ButtonHeld(1)) {
      Entity_Client* p = particlesPanel.previewEntity;
      particlesPanel.previewPosition.x = cursor.x;
      particlesPanel.previewPosition.z = cursor.y;
      p->SetTransform(p->GetScale(), Vector3(cursor.x, p->GetPosition().y, cursor.y), p->GetRotation());
      return;
    }
  }
  if (tool == EDITOR_TOOL_MAPGENERATOR) {
    mapGenPanel.cursor = cursor;
    if (mapGenPanel.running) return;
  }
  if (!mouseCaptured) {
    ZoomView();
    HandleMouse();
  }
}

// ---------------------------------------------------------------------------
// Picking

void Editor::PickUnderCursor() {
  // Fills hover in one of two ways: a ring of the entities caught by the selection box, or the
  // single best hit under the raw cursor. The selection itself is left as it is.
  hover.Clear();
  if (!g_GameClient) return;
  if (boxSelecting) {
    const float x0 = boxStart.x < cursor.x ? boxStart.x : cursor.x, x1 = boxStart.x < cursor.x ? cursor.x : boxStart.x;
    const float z0 = boxStart.y < cursor.y ? boxStart.y : cursor.y, z1 = boxStart.y < cursor.y ? cursor.y : boxStart.y;
    for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) {
      Entity_Client* e = n->owner;
      // An entity already in a ring is passed over, so group members brought in by an earlier one
      // are not added twice.
      if (!e->selectionRing.IsAlone() || Editor_IsType(e, "Floor") || !IsEntityPickable(e)) continue;
      const Vector3 centre = e->GetBoundsCenter();
      if (centre.x < x0 || centre.x > x1 || centre.z < z0 || centre.z > z1) continue;
      if (!hover.entity) hover.entity = e;
      CircLinkedList<Entity_Client>* g = &e->groupRing;
      do {
        // The whole group joins, even members whose centres lie outside the box.
        Editor_AppendToRing(hover.entity->selectionRing, g->owner->selectionRing);
        g = g->next;
      } while (g != &e->groupRing);
    }
    return;
  }
  float best = kPickLimit;
  for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) {
    Entity_Client* e = n->owner;
    if (!IsEntityPickable(e)) continue;
    bool cycled = false;
    // Entities already visited by Alt-clicking are left out, so that another one under the cursor
    // can be found.
    for (const Entity_Client* h : cycleHistory) cycled |= h == e;
    if (cycled) continue;
    float distance = 0.0f;
    int32_t part = 0;
    if (!RayHits(e, cursorRaw.x, cursorRaw.y, distance, part)) continue;
    float measure = distance;
    // A hit on a point or node is measured by its own distance, a hit on a body by the distance
    // from the cursor to its centre seen from above. A crate centred 0.3 away thus beats a
    // building centred 5 away, whichever is higher. On a tie the later entity wins.
    if (part == 0) {
      const Vector3 centre = e->GetBoundsCenter();
      const float dx = cursorRaw.x - centre.x, dz = cursorRaw.y - centre.z;
      measure = std::sqrt(dx * dx + dz * dz);
    }
    if (measure <= best) {
      best = measure;
      hover.entity = e;
      hover.pickValue = part;
      hover.hitValue = measure;
    }
  }
}

bool Editor::IsCursorOnSelection() const {
  if (!selection.entity) return false;
  const CircLinkedList<Entity_Client>* n = &selection.entity->selectionRing;
  do {
    float distance = 0.0f;
    int32_t part = 0;
    // The part must match too, so a click on another point of the same shape is not on the
    // selection and leads to a new pick.
    if (RayHits(n->owner, cursorRaw.x, cursorRaw.y, distance, part) && part == selection.pickValue) return true;
    n = n->next;
  } while (n != &selection.entity->selectionRing);
  return false;
}

// ---------------------------------------------------------------------------
// Mouse

void Editor::HandleMouse() {
  const bool shift = Editor_KeyHeld(GAMEKEY_SHIFT);
  const bool alt = Editor_KeyHeld(GAMEKEY_ALT);
  const bool ctrl = Editor_KeyHeld(GAMEKEY_CTRL);

  // Last frame's hover goes.
  if (boxSelecting && hover.entity) Editor_DissolveRing(hover.entity);
  hover.Clear();
  // A new pick, unless a preview is held or the cursor is on the selection.
  if ((!selection.entity || !selection.preview) && (!IsCursorOnSelection() || shift)) PickUnderCursor();

  // Left press.
  if (Editor_ButtonWentDown(1)) {
    bool done = false;
    if (tool == EDITOR_TOOL_BRUSHES && brushes.mode == TerrainBrushes::MODE_PASTE) {
      Terrain::PasteRect();
      return;
    }
    if (ctrl && hover.entity && !hover.preview) {
      entitiesPanel.SelectEntryForEntity(hover.entity);
    } else if (!selection.entity) {
      sPickInfo h = hover;
      hover.Clear();
      SetSelection(h);
    } else if (selection.preview) {
      // It lands where the cursor points, also when the pointer reached the
      // map with this very click (the preview follows only moves after it).
      Entity_Client* head = selection.entity;
      const Vector3 to(cursor.x - head->GetPosition().x, 0.0f, cursor.y - head->GetPosition().z);
      if (to.x != 0.0f || to.z != 0.0f) MoveSelection(to);
      PlacePreview();
    } else if (selection.addTargets) {
      // Target mode ends with this click, whether it hits something or not. The pick is repeated
      // because hover is empty when the cursor was on the selection.
      selection.addTargets = false;
      PickUnderCursor();
      if (Entity_Client* target = hover.entity) {
        Array<Entity_Client*> ring;
        Editor_RingMembers(selection.entity, ring);
        const uint32_t id = target->GetId();
        for (Entity_Client* e : ring) {
          if (e == target || id == 0) continue;  // never a target of itself
          bool has = false;
          for (uint32_t t : e->targets) has |= t == id;
          if (!has) e->targets.Add(id);
        }
        UndoRedo::Push(selection.entity, true, true);
        mapSaved = false;
        hover.Clear();
      }
      return;
    } else if (AddPointToSelection(selection, cursor, cursorRaw)) {
      // Extending a shape is tried before the test for a click on the selection; when it declines,
      // the same click goes on to the branches below.
      return;
    } else if (IsCursorOnSelection()) {
      if (shift) {
        ToggleInSelection(hover.entity);
      } else if (alt) {
        // Alt-click steps through stacked entities: the present one is remembered and the pick
        // repeated without those in the history. When nothing is left, the history is emptied and
        // the round starts again. The index wraps at kCycleDepth, so the oldest entry gives way.
        cycleHistory[cycleCount % kCycleDepth] = selection.entity;
        ++cycleCount;
        PickUnderCursor();
        if (!hover.entity) {
          for (Entity_Client*& e : cycleHistory) e = nullptr;
          cycleCount = 0;
          PickUnderCursor();
        }
        sPickInfo h = hover;
        hover.Clear();
        SetSelection(h);
      }
      done = true;
    } else {
      if (shift && hover.entity) {
        ToggleInSelection(hover.entity);
      } else {
        sPickInfo h = hover;
        hover.Clear();
        SetSelection(h);
      }
      hover.Clear();
    }
    (void)done;
    // A click that leaves nothing selected starts a box at the cursor.
    if (!selection.entity) {
      boxStart = cursor;
      boxSelecting = true;
    }
  }

  // Left release, or a right press: a move ends on the undo list.
  if (Editor_ButtonWentUp(1) || Editor_ButtonWentDown(2)) {
    // The whole drag becomes one undo entry here, not one for each frame. It is pushed before a
    // right press clears the selection below.
    if (selection.moved && !selection.preview) UndoRedo::Push(selection.entity, true, true);
    selection.moved = false;
    if (boxSelecting) {
      boxSelecting = false;
      // With the brushes tool the box copies terrain; otherwise the ring gathered in hover during
      // this frame becomes the selection.
      if (tool == EDITOR_TOOL_BRUSHES) {
        Terrain::CopyRect(boxStart.x, boxStart.y, cursor.x, cursor.y);
      } else {
        sPickInfo h = hover;
        hover.Clear();
        SetSelection(h);
      }
      hover.Clear();
    }
    if (Editor_ButtonWentDown(2)) ClearSelection();
  }

  // The wheel turns, raises or lowers the selection.
  const int32_t wheel = g_InputState.wheel;
  if (wheel != 0 && selection.entity) {
    if (shift) {
      RotateSelection(wheel);
    } else if (Editor_KeyHeld(GAMEKEY_Y)) {
      // Each notch lifts by 0.05, so three raise the selection by 0.15 and negative ones lower it.
      Array<Entity_Client*> ring;
      Editor_RingMembers(selection.entity, ring);
      for (Entity_Client* e : ring)
        e->SetTransform(e->GetScale(), e->GetPosition() + Vector3(0.0f, kWheelLift * float(wheel), 0.0f),
                        e->GetRotation());
      if (!selection.preview) {
        UndoRedo::Push(selection.entity, true, true);
        mapSaved = false;
      }
    }
  }
  // R: a random turn.
  if (Editor_KeyPressed(GAMEKEY_R)) RotateSelection(Random_IntInRange(0, 359));
  // Ctrl+Y: automatic height on or off for the selection.
  if (Editor_KeyPressed(GAMEKEY_Y) && ctrl && selection.entity) {
    Array<Entity_Client*> ring;
    Editor_RingMembers(selection.entity, ring);
    // Each member flips its own setting, so a mixed selection stays mixed.
    for (Entity_Client* e : ring) e->editorAutoHeight = !e->editorAutoHeight;
    if (!selection.preview) {
      UndoRedo::Push(selection.entity, true, true);
      mapSaved = false;
    }
  }
  // Dragging.
  const sInputState& in = g_InputState;
  const bool moved = std::fabs(in.mouseX - in.prevMouseX) > kDragThreshold ||
                     std::fabs(in.mouseY - in.prevMouseY) > kDragThreshold;
  const float deltaLength = std::sqrt(cursorDelta.x * cursorDelta.x + cursorDelta.y * cursorDelta.y);
  const bool onlyLeft = (in.buttonsHeld & 0xEu) == (1u << 1);
  // A preview follows the pointer without a button. A placed selection needs the left button alone
  // and a cursor delta; with snapping on, that delta is zero until the cursor reaches another grid
  // step.
  if (moved && selection.entity && (selection.preview || (deltaLength >= kFloatEpsilon && onlyLeft))) {
    Entity_Client* head = selection.entity;
    // A preview's origin is brought to the cursor, while a placed selection moves by the cursor's
    // delta and so keeps its distance from the pointer.
    const Vector3 d = selection.preview
                          ? Vector3(cursor.x - head->GetPosition().x, 0.0f, cursor.y - head->GetPosition().z)
                          : Vector3(cursorDelta.x, 0.0f, cursorDelta.y);
    MoveSelection(d);
    // Remembered until the release branch above, which writes the undo entry.
    selection.moved = true;
  }
}

// ---------------------------------------------------------------------------
// Keys

void Editor::HandleHotkeys() {
  const bool shift = Editor_KeyHeld(GAMEKEY_SHIFT);
  const bool ctrl = Editor_KeyHeld(GAMEKEY_CTRL);
  const float g = float(gridSize) / 1000.0f;
  struct sArrow {
    int32_t key;
    float dx, dz;
  };
  static const sArrow kArrows[4] = {{GAMEKEY_UP, 0.0f, -1.0f},
                                    {GAMEKEY_DOWN, 0.0f, 1.0f},
                                    {GAMEKEY_LEFT, -1.0f, 0.0f},
                                    {GAMEKEY_RIGHT, 1.0f, 0.0f}};
  // If several arrows are pressed in one frame, the first in the table counts.
  int32_t arrow = -1;
  for (int32_t i = 0; i < 4; ++i)
    if (Editor_KeyPressed(kArrows[i].key)) {
      arrow = i;
      break;
    }

  // One chain, so a single shortcut of these runs in a frame. Ctrl+Shift+G stands before Ctrl+G
  // and that before G, and Ctrl+S before S; in another order the plainer test would take the
  // combination.
  if (Editor_KeyPressed(GAMEKEY_F5)) {
    g_EventSystem.TriggerEvent(GUI_EDITOR_RUN_MAP_CONFIRMATION, nullptr);
    return;
  } else if (Editor_KeyPressed(GAMEKEY_S) && ctrl) {
    SaveMap();
  } else if (Editor_KeyPressed(GAMEKEY_EQUALS) || Editor_KeyPressed(GAMEKEY_PAD_PLUS)) {
    gridSize = 2 * gridSize < kGridMax ? 2 * gridSize : kGridMax;
  } else if (Editor_KeyPressed(GAMEKEY_MINUS) || Editor_KeyPressed(GAMEKEY_PAD_MINUS)) {
    gridSize = gridSize / 2 > kGridMin ? gridSize / 2 : kGridMin;
  } else if (Editor_KeyPressed(GAMEKEY_ESCAPE)) {
    SetTool(EDITOR_TOOL_ENTITIES);
  } else if (Editor_KeyPressed(GAMEKEY_DELETE)) {
    g_EventSystem.TriggerEvent(GUI_EDITOR_DELETE_SELECTED, nullptr);
  } else if (arrow >= 0 && shift) {
    // The map moves by at least 0.25 at a time. The raised grid size and the snapping stay set
    // after the shift.
    if (gridSize < 250) gridSize = 250;
    gridSnap = true;
    const float step = float(gridSize) / 1000.0f;
    ShiftWholeMap(Vector3(kArrows[arrow].dx * step, 0.0f, kArrows[arrow].dz * step));
  } else if (arrow >= 0) {
    if (selection.entity) {
      // Without snapping an arrow moves the selection by a thousandth of a unit; with it, by one
      // grid step, such as 0.5 for a gridSize of 500.
      const float step = gridSnap ? g : 0.001f;
      MoveSelection(Vector3(kArrows[arrow].dx * step, 0.0f, kArrows[arrow].dz * step));
      UndoRedo::Push(selection.entity, true, true);
    }
  } else if (Editor_KeyPressed(GAMEKEY_P) && ctrl) {
    if (selection.entity) prefabCreateRequested = true;
  } else if (Editor_KeyPressed(GAMEKEY_G) && ctrl && shift) {
    UngroupSelection();
  } else if (Editor_KeyPressed(GAMEKEY_G) && ctrl) {
    GroupSelection();
  } else if (Editor_KeyPressed(GAMEKEY_G)) {
    gridShown = !gridShown;
  } else if (Editor_KeyPressed(GAMEKEY_S)) {
    gridSnap = !gridSnap;
  } else if (Editor_KeyPressed(GAMEKEY_Z) && ctrl && tool != EDITOR_TOOL_BRUSHES) {
    if (shift)
      UndoRedo::Redo();
    else
      UndoRedo::Undo();
  } else if (Editor_KeyPressed(GAMEKEY_C) && ctrl) {
    Copy();
  } else if (Editor_KeyPressed(GAMEKEY_V) && ctrl) {
    Paste();
  } else if (Editor_KeyPressed(GAMEKEY_T)) {
    g_EventSystem.TriggerEvent(GUI_EDITOR_ADD_TARGET_TO_SELECTION, nullptr);
  }

  // Letting go of Alt ends the round through stacked entities, so the next Alt-click can reach all
  // of them again.
  if (Editor_KeyReleased(GAMEKEY_ALT)) {
    for (Entity_Client*& e : cycleHistory) e = nullptr;
    cycleCount = 0;
  }
  // While Tab is held the highlight is worked out anew on each call, so it follows changes on the
  // map; the release takes it away.
  if (Editor_KeyHeld(GAMEKEY_TAB))
    Editor_HighlightLineOfFire(true);
  else if (Editor_KeyReleased(GAMEKEY_TAB))
    Editor_HighlightLineOfFire(false);
}

// ---------------------------------------------------------------------------
// Tab: objects that stop movement and bullets but not sight, in red

namespace {
// Shapes that stop sight and humans are not shown.
int32_t LineOfFireFilter(Entity_Common* entity, uint32_t shapeFlags, void* human) {
  if (shapeFlags & PHYSICS_BLOCKS_VISION) return CollisionWorld::FILTER_IGNORE;
  // The type arrives through the query's userData and is compared by pointer.
  if (entity && entity->GetEntityType() == static_cast<const EntityType*>(human)) return CollisionWorld::FILTER_IGNORE;
  return CollisionWorld::FILTER_TOUCH;
}

void Tint(Entity_Client* e, const Color& color) {
  for (int32_t slot : e->renderInstances)
    if (RenderInstance3D* r = g_GameRenderer->GetRenderInstance(slot)) r->color = color;
}
}  // namespace

void Editor_HighlightLineOfFire(bool show) {
  if (!g_GameClient || !g_GameRenderer) return;
  // Earlier highlights go back to the default tint.
  for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) {
    // This runs with show set as well, so an object that is no longer found by the query below
    // loses its red tint.
    const uint32_t flags = n->owner->GetPhysicsFlags();
    if ((flags & PHYSICS_SOLID) && !(flags & PHYSICS_BLOCKS_VISION)) Tint(n->owner, Color(1.0f, 1.0f, 1.0f, 1.0f));
  }
  CollisionWorld* world = g_GameClient->collisionWorld;
  if (!show || !world) return;
  CollisionWorld::sOverlapQuery query;
  CollisionWorld::InitOverlapQuery(query);
  query.type = CollisionWorld::SHAPE_BOX;
  // A very wide and very thin box, which finds what crosses the level of kLineOfFireHeight across
  // the map, not what lies wholly above or below it.
  query.size[0] = query.size[2] = kLineOfFireHalfExtent;
  query.size[1] = kLineOfFireHalfHeight;
  query.position = Vector3(0.0f, kLineOfFireHeight, 0.0f);
  query.flagsMask = PHYSICS_SOLID;
  query.filter = &LineOfFireFilter;
  query.userData = const_cast<EntityType*>(Editor_FindType("Human"));
  Entity_Common* found[kLineOfFireMax];
  // At most 512 objects are taken; further ones keep the default tint.
  const int32_t count = world->OverlapMultiple(query, found, kLineOfFireMax);
  for (int32_t i = 0; i < count; ++i)
    if (found[i]) Tint(static_cast<Entity_Client*>(found[i]), Color(1.0f, 0.0f, 0.0f, 1.0f));
}
