// Developer debug overlays: the editor's selected human's reach, the shapes
// any code queued this frame (white circles, coloured markers), the tools'
// standing lines, the "Debug Plot" window, and with "Debug Activities" on the "AnimTweak" animation
// inputs and the "AI" window: the mode buttons, the label filter, the cover
// search and the fake enemy, and what the hovered human is doing. What reads
// the server's objects comes through the server debug views' hooks.
#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "client/editing.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/gamerenderer_frame.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/entitytemplates/entitytemplates.h"
#include "services/debugshapes.h"
#include "core/globals.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
constexpr float kMarkerHalf = 0.005f;  // 0.01 m squares
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kPurple = 0xFFFF0099u;  // (153, 0, 255), red in the low byte

sServerDebugViews g_ServerDebugViews = {};

struct sColorVertex {
  Vector3 pos;
  uint32_t color;
};

void DrawColorVertices(const sColorVertex* v, int32_t count, int32_t primitive) {
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, int32_t(sizeof(sColorVertex)), reinterpret_cast<uintptr_t>(&v->pos));
  layout.Add(VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, true, int32_t(sizeof(sColorVertex)),
             reinterpret_cast<uintptr_t>(&v->color));
  Render::DrawClientArrays(layout, nullptr, count, primitive);
}

bool ImGuiReady() { return ImGui::GetCurrentContext() != nullptr; }

// The two letters of a mode button, bright while its bit is set.
bool ModeButton(const char* name, uint32_t bit) {
  const bool on = (AIDebug::g_Mode & bit) != 0;
  if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.2f, 0.7f, 0.2f, 1.0f));
  char caption[8];
  snprintf(caption, sizeof(caption), "%c%c", name[0], name[1]);
  const bool clicked = ImGui::Button(caption);
  if (on) ImGui::PopStyleColor();
  if (clicked) AIDebug::g_Mode ^= bit;
  return clicked;
}

// The hovered human on the client; the server's copy is looked up by its id.
Human_Client* HoveredHuman() {
  if (!g_GameInput || !g_GameClient) return nullptr;
  return dynamic_cast<Human_Client*>(static_cast<Entity_Client*>(g_GameClient->GetEntity(g_GameInput->hoveredId)));
}

// The editor's single selected human: how far a Civilian is scared from, how
// far a BadGuy goes to investigate.
void DrawSelectedHumanRadius(GameRenderer& r) {
  const auto* h = dynamic_cast<const Human_Client*>(Editing::SelectedEntity());
  const Human_Template* t = h ? h->GetHumanTemplate() : nullptr;
  if (!t) return;
  float radius = 0.0f;
  if (t->type == HUMAN_CIVILIAN)
    radius = g_ObjectLibrary ? g_ObjectLibrary->humanParams.Get("civilianScareDistanceMeters") : 0.0f;
  else if (t->type == HUMAN_BADGUY)
    radius = t->traits.investigateMaxDistanceMeters;
  if (radius > 0.0f) r.DrawDebugCircle(h->position.x, h->position.y, h->position.z, radius, kPurple);
}

// While the tweak switch is on: the speed-synced animations' unit, editable.
void DrawAnimTweakSliders() {
  if (!g_AnimTweak || !ImGuiReady()) return;
  ImGui::Begin("AnimTweak");
  for (int32_t i = 0; i < AnimationLibrary::GetAnimationCount(); ++i) {
    sAnimation* a = AnimationLibrary::GetAnimation(i);
    if (!a || !(a->flags & ANIMFLAG_SPEED_SYNC)) continue;
    // The name is data: a label, never a format.
    ImGui::PushID(i);
    ImGui::InputFloat(a->name.GetText() ? a->name.GetText() : "?", &a->speedSyncWithUnit, 0.5f, 1.0f, "%.3f");
    ImGui::PopID();
  }
  ImGui::End();
}
}  // namespace

bool g_AnimTweak = false;

void GameRenderer_SetServerDebugViews(const sServerDebugViews& views) { g_ServerDebugViews = views; }
const sServerDebugViews& GameRenderer_GetServerDebugViews() { return g_ServerDebugViews; }

void GameRenderer::DrawDebugPlots() {
  Frame::Trace("DrawDebugPlots");
  // The editor's selected human's reach.
  // The queued shapes, drawn every frame and emptied after.
  if (Editing::IsOpen()) DrawSelectedHumanRadius(*this);
  // The queued shapes, drawn every frame and emptied after.
  for (const DebugShapes::sCircle& c : DebugShapes::Circles())
    DrawDebugCircle(c.centre.x, c.centre.y, c.centre.z, c.radius, kWhite);
  if (state->colorProgram >= 0 && DebugShapes::Markers().Count() > 0) {
    Render2D::UseProgramWithMatrices(state->colorProgram, camera.projection, camera.view, Matrix4());
    for (const DebugShapes::sMarker& m : DebugShapes::Markers()) {
      const Vector3& p = m.position;
      const sColorVertex quad[6] = {
          {Vector3(p.x - kMarkerHalf, p.y, p.z - kMarkerHalf), m.color},
          {Vector3(p.x + kMarkerHalf, p.y, p.z - kMarkerHalf), m.color},
          {Vector3(p.x + kMarkerHalf, p.y, p.z + kMarkerHalf), m.color},
          {Vector3(p.x - kMarkerHalf, p.y, p.z - kMarkerHalf), m.color},
          {Vector3(p.x + kMarkerHalf, p.y, p.z + kMarkerHalf), m.color},
          {Vector3(p.x - kMarkerHalf, p.y, p.z + kMarkerHalf), m.color},
      };
      DrawColorVertices(quad, 6, PRIM_TRIANGLES);
    }
  }
  // A tool's standing lines, kept until it clears them.
  const Array<DebugShapes::sLine>& lines = DebugShapes::Lines();
  if (state->colorProgram >= 0 && lines.Count() > 0) {
    Render2D::UseProgramWithMatrices(state->colorProgram, camera.projection, camera.view, Matrix4());
    Array<sColorVertex> v;
    v.Reserve(lines.Count() * 2);
    for (const DebugShapes::sLine& l : lines) {
      v.Add({l.a, l.color});
      v.Add({l.b, l.color});
    }
    DrawColorVertices(v.Data(), v.Count(), PRIM_LINES);
  }
  // Emptied in every frame, not only with "Debug Activities" on: a queue
  // left full would grow and be drawn again forever.
  DebugShapes::ClearQueues();

  // The plot of the last 256 values, while new ones come.
  DebugShapes::sPlot& plot = DebugShapes::Plot();
  if (plot.fresh && ImGuiReady()) {
    plot.fresh = false;
    ImGui::Begin("Debug Plot");
    ImGui::PlotLines("##plot", plot.values, DebugShapes::kPlotValues, 0, nullptr, FLT_MAX, FLT_MAX, ImVec2(0, 80));
    float average, maximum, minimum;
    DebugShapes::PlotSummary(&average, &maximum, &minimum);
    ImGui::Text("Avg:%.3f | Max:%.3f | Min:%.3f", double(average), double(maximum), double(minimum));
    ImGui::End();
  }

  // The AI's view while "Debug Activities" is on.
  if (!debugActivities) return;
  DrawAnimTweakSliders();
  Human_Client* hovered = HoveredHuman();
  const uint32_t hoveredId = hovered ? hovered->GetId() : 0;
  if ((AIDebug::g_Mode & AIDebug::MODE_COVER) && !Editing::IsOpen()) {
    const Vector3 enemy(AIDebug::g_FakeEnemyPos[0], 0.0f, AIDebug::g_FakeEnemyPos[1]);
    DrawDebugCircle(enemy.x, enemy.y + 0.6f, enemy.z, 0.3f, 0xFF0000FFu);
    DrawDebugCircle(enemy.x, enemy.y + 1.2f, enemy.z, 0.4f, 0xFF0000FFu);
    DrawDebugCircle(enemy.x, enemy.y + 1.8f, enemy.z, 0.2f, 0xFF00FF00u);
    // The fake enemy follows the cursor while Ctrl and the left button are held.
    if (ImGuiReady() && g_GameInput && ImGui::GetIO().KeyCtrl && ImGui::GetIO().MouseDown[0]) {
      AIDebug::g_FakeEnemyPos[0] = g_GameInput->cursor.ground.x;
      AIDebug::g_FakeEnemyPos[1] = g_GameInput->cursor.ground.z;
    }
  }
  if (g_ServerDebugViews.drawWorld)
    g_ServerDebugViews.drawWorld(*this, hoveredId, g_GameInput ? g_GameInput->cursor.ground : Vector3());
  if (hovered) DrawDebugCircle(hovered->position.x, hovered->position.y, hovered->position.z, 0.1f, 0xFFFF5733u);  // (51, 87, 255)
}

void GameRenderer::DrawEntityDebugLabels() {
  if (Editing::IsOpen() || !debugActivities || !ImGuiReady()) return;
  ImGui::Begin("AI");
  ModeButton("Cover", AIDebug::MODE_COVER);
  ImGui::SameLine();
  ModeButton("PointsOfInterest", AIDebug::MODE_POINTS_OF_INTEREST);
  ImGui::SameLine();
  ModeButton("Labels", AIDebug::MODE_LABELS);
  if (ImGui::SliderInt("##label_filter", &AIDebug::g_LabelFilter, 0, 100, "%d")) AIDebug::g_Mode |= AIDebug::MODE_LABELS;
  if (AIDebug::g_Mode & AIDebug::MODE_COVER) {
    ImGui::RadioButton("Cover", &AIDebug::g_CoverSearch, AIDebug::SEARCH_COVER);
    ImGui::SameLine();
    ImGui::RadioButton("Hide", &AIDebug::g_CoverSearch, AIDebug::SEARCH_HIDE);
    ImGui::SameLine();
    ImGui::RadioButton("Run", &AIDebug::g_CoverSearch, AIDebug::SEARCH_RUN);
    ImGui::DragFloat2("Debug Fake Enemy Pos", AIDebug::g_FakeEnemyPos, 0.1f, 0.0f, 0.0f, "%.3f");
  }
  Human_Client* hovered = HoveredHuman();
  const uint32_t hoveredId = hovered ? hovered->GetId() : 0;
  if (hovered) {
    ImGui::Text("ID: %d", int32_t(hoveredId));
    if (g_ServerDebugViews.drawHoveredLines) g_ServerDebugViews.drawHoveredLines(*this, hoveredId);
    if (const CSkeleton* sk = hovered->skeleton) {
      // Animation names come from data: always an argument, never the format.
      for (const CAnimationTrack* t : sk->blendList)
        ImGui::Text("Anim: %s | %f %f", t->name.GetText() ? t->name.GetText() : "", double(t->time),
                    double(t->weight));
      if (sk->fadeWeight > 0.0f) ImGui::TextUnformatted("... Blending");
    }
  }
  ImGui::End();
  if (g_ServerDebugViews.drawHumans) g_ServerDebugViews.drawHumans(*this, hoveredId);
}
