// The developer views over the server's objects: cover points and the cover
// search, points of interest, and per human the "AnimTweak" buttons, the
// "AI" window's lines and a label over its head. Every name from data goes
// through "%s" (or an unformatted call), never as a format.
#include "spine/serverdebugviews.h"

#include <imgui.h>

#include <cstdio>

#include "client/editor/editor.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/scene/gamerenderer.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "services/debugshapes.h"
#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace {
// Packed colours, red in the low byte.
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kDarkGreen = 0xFF001F00u;       // (0, 31, 0)
constexpr uint32_t kPurple = 0xFFFF0099u;          // (153, 0, 255)
constexpr uint32_t kPOIReserved = 0xFF577B01u;     // (1, 123, 87)
constexpr uint32_t kPOIFree = 0xFFD6F58Cu;         // (140, 245, 214)
constexpr uint32_t kLabelColor = 0xFFFFFFFFu;

// ImGui calls need a current context, so DrawHumans asks this before it opens a window.
bool ImGuiReady() { return ImGui::GetCurrentContext() != nullptr; }

// The server's human with that id, this frame; null when there is none.
Human_Server* ServerHuman(uint32_t id) {
  // Id 0 means no human. The dynamic_cast also gives null for an entity of another class, so
  // callers have one null check to make.
  if (!g_GameServer || id == 0) return nullptr;
  return dynamic_cast<Human_Server*>(g_GameServer->GetEntity(id));
}

// The kind is tested before the static_cast, which checks nothing itself. Humans with no brain or
// another kind give null, and the callers then leave out the NPC part.
AI::BrainNPC* NpcBrain(const Human_Server* h) {
  return h->brain && h->brain->kind == AI::Brain::KIND_NPC ? static_cast<AI::BrainNPC*>(h->brain) : nullptr;
}

const char* ActivityName(int32_t id) {
  return id >= 0 && id < AI::ACTIVITY_COUNT ? AI::g_ActivityNames[id] : "UNKNOWN";
}

const char* TemplateName(const Human_Server* h) {
  const Human_Template* t = h->GetHumanTemplate();
  // Never null, since the result goes to a "%s".
  return t ? t->name.GetText() : "";
}

// By value: the run-away query is made on each call.
CoverPoints::sQuery SearchQuery() {
  static const CoverPoints::sQuery cover = {5.0f, 1.5f, 200.0f, 0};
  switch (AIDebug::g_CoverSearch) {
    case AIDebug::SEARCH_HIDE: return AI::GetNearHidingCoverQuery();
    case AIDebug::SEARCH_RUN: return AI::GetRunAwayCoverQuery();
    default: return cover;
  }
}

// Every point of a store: a ring of 0.4 m at 0.2 m in its reserved or free colour.
void DrawPointRings(GameRenderer& r, const CoverPoints& store, uint32_t reservedColor, uint32_t freeColor,
                    bool withCentre) {
  // The smaller of the two counts bounds the loop, so a count ahead of the array cannot index past
  // its end.
  int32_t n = store.count;
  if (n > store.points.Count()) n = store.points.Count();
  for (int32_t i = 0; i < n; ++i) {
    const Vector2& p = store.points[i];
    // The reserved list may be shorter than the points; a point beyond its end is drawn as free.
    const bool reserved = i < store.reserved.Count() && store.reserved[i] != 0;
    // Points lie on the ground plane: their y is the world's z, hence the third argument.
    r.DrawDebugCircle(p.x, 0.2f, p.y, 0.4f, reserved ? reservedColor : freeColor);
    if (withCentre) r.DrawDebugCircle(p.x, 0.2f, p.y, 0.05f, kPurple);
  }
}

// World to the window's pixels (top-left origin); false behind the camera.
bool ToScreen(const GameRenderer& r, const Vector3& p, float* x, float* y) {
  // The projection stands on the left, so a point goes through the view first.
  const Matrix4 m = r.camera.projection * r.camera.view;
  float c[4];
  for (int32_t i = 0; i < 4; ++i) c[i] = m.m[i * 4] * p.x + m.m[i * 4 + 1] * p.y + m.m[i * 4 + 2] * p.z + m.m[i * 4 + 3];
  // At or behind the camera's plane the division below would blow up or mirror the point to a
  // false place on screen.
  if (c[3] <= 1e-6f) return false;
  // The viewport is x, y, width, height. With 0, 0, 1280, 720 and a divided point of (0.5, 0.5), x
  // is 0.75 * 1280 = 960 and y is 0.25 * 720 = 180; y is subtracted because clip space points up
  // and the window's rows run down.
  const int32_t* vp = r.viewport;
  *x = float(vp[0]) + (c[0] / c[3] * 0.5f + 0.5f) * float(vp[2]);
  *y = float(vp[1]) + (0.5f - c[1] / c[3] * 0.5f) * float(vp[3]);
  return true;
}

void DrawAnimTweakButtons(Human_Server* h) {
  ImGui::Begin("AnimTweak");
  // The buttons write straight into the server's human. This one toggles the flag, so a second
  // press undoes the first.
  if (ImGui::Button("Crouch")) h->flags ^= HUMANFLAG_CROUCHED;
  if (ImGui::Button("Sprint")) h->moveSpeedModifier = 70;
  if (ImGui::Button("Walk")) h->moveSpeedModifier = 0;
  ImGui::End();
}

}  // namespace

void ServerDebugViews_DrawHumanLines(Human_Server* h) {
  ImGui::Text("%d: %s", int32_t(h->id), TemplateName(h));
  ImGui::TextUnformatted(AI_IsInSniperSight(h) ? "Seen by sniper" : "Not seen by sniper");
  if (const Equipment* item = h->GetCurrentItem())
    ImGui::Text("Equipped: %s | State %d", EquipmentType_GetName(item->GetEquipmentType()), int32_t(item->state));
  else
    ImGui::TextUnformatted("Equipped: NONE");
  if (h->IsCrouched()) ImGui::TextUnformatted("Crouched");
  if (h->flags & HUMANFLAG_HALTED) ImGui::TextUnformatted("Stopped");
  if (h->currentPOI != 0) ImGui::TextUnformatted("Interacting");
  if (h->spotted) ImGui::TextUnformatted("Spotted");
  // From here on the lines need an NPC brain; other humans go straight to the pointers at the end.
  if (AI::BrainNPC* brain = NpcBrain(h)) {
    ImGui::Text("Behavior: %s", brain->currentBehavior ? brain->currentBehavior->name.GetText() : "NONE");
    ImGui::Text("Activity: %s", brain->activity ? ActivityName(brain->activityId) : "NONE");
    // Both levels are printed, but the word follows the smoothed one: 0.60|0.30 reads SUPPRESSED,
    // not PINNED.
    ImGui::Text("Suppression: %.2f|%.2f %s", double(brain->alertness), double(brain->smoothedAlertness),
                ServerDebugViews_SuppressionText(brain->smoothedAlertness));
    // The factor 1000 scales the speeds for display: a GetMoveSpeed of 0.0015 shows as 1.50 mps.
    ImGui::Text("Move Speed %.2f mps | Turn Speed %.2f", double(h->GetMoveSpeed() * 1000.0f),
                double(h->GetTurnSpeed() * 1000.0f));
    ImGui::TextUnformatted("Traits");
    // The sliders and the checkbox edit the live values in place, for this human only.
    ImGui::SliderFloat("chanceToInvestigate", &h->traits.chanceToInvestigate, 0.0f, 1.0f, "%.1f");
    ImGui::SliderFloat("investigateMaxDistanceMeters", &h->traits.investigateMaxDistanceMeters, 0.0f, 50.0f, "%.1f");
    ImGui::TextUnformatted("Status");
    ImGui::Checkbox("Is Alerted", &brain->alerted);
    // Only raises a flag, so the brain stays intact while its lines are drawn.
    if (ImGui::Button("Break brain")) brain->breakRequested = true;
  }
  // The same id is looked up in the client's game; a null here shows that the client has no such
  // entity.
  const void* client = g_GameClient ? static_cast<const void*>(g_GameClient->GetEntity(h->id)) : nullptr;
  ImGui::Text("Server: %p | Client: %p", static_cast<const void*>(h), client);
}

const char* ServerDebugViews_FirearmStateName(int32_t state) {
  // Indexed by the state's value, so the order of the names matters and the bound below must match
  // the table's size.
  static const char* const kNames[13] = {"AWAY",     "CHANGING_IN", "CHANGING_OUT", "READY",     "RAISING",
                                         "AIMED",    "LOWERING",    "STATE_7",      "STATE_8",   "FIRING",
                                         "RELOADING", "RAISING_OTHER", "STATE_12"};
  return state >= 0 && state < 13 ? kNames[state] : "UNKNOWN";
}

const char* ServerDebugViews_SuppressionText(float level) {
  // Both limits are exclusive: 0.5 is still SUPPRESSED and 0.25 is Not suppressed. The higher one
  // is tested first, as its levels also pass the lower.
  if (level > 0.5f) return "PINNED";
  if (level > 0.25f) return "SUPPRESSED";
  return "Not suppressed";
}

bool ServerDebugViews_FormatLabel(const Human_Server* h, char* out, int32_t size) {
  // When the result is false nothing has been written to out, so the caller must not read it.
  // Longer labels are cut to size, with the ending zero kept.
  if (size <= 0) return false;
  const int32_t id = int32_t(h->id);
  const double x = h->position.x, z = h->position.z;
  if (const AI::BrainNPC* brain = NpcBrain(h)) {
    // Only NPC brains drop the label on death; a human without one keeps its short label.
    if (!h->IsAlive()) return false;
    if (brain->activity)
      snprintf(out, size_t(size), "[ %d (%.2f,%.2f) %s %d :: %s]", id, x, z, ActivityName(brain->activityId),
               int32_t(brain->activityPriority), brain->activity->GetDebugText());
    else
      snprintf(out, size_t(size), "[ %d (%.2f,%.2f) %s]", id, x, z, "NO ACTIVITY");
    return true;
  }
  snprintf(out, size_t(size), "[ %d (%.2f,%.2f) ]", id, x, z);
  return true;
}

void ServerDebugViews_DrawWorld(GameRenderer& r, uint32_t hoveredId, const Vector3&) {
  if (!g_GameServer) return;
  // The modes are bits, so cover points and points of interest can show in the same frame.
  if (AIDebug::g_Mode & AIDebug::MODE_COVER) {
    CoverPoints& cover = CoverPoints::Global();
    if (g_Editor) {
      if (Entity_Client* selected = Editor_GetSelectedEntity()) {
        // Both calls run on each draw while an entity is selected, ahead of the rings below.
        CoverPoints::Build();
        cover.AddForEntity(selected);
      }
    } else if (const Human_Server* h = ServerHuman(hoveredId)) {
      // The search runs against this set position instead of a real enemy.
      const Vector2 enemy(AIDebug::g_FakeEnemyPos[0], AIDebug::g_FakeEnemyPos[1]);
      const int32_t best = cover.FindBest(h, Vector2(h->position.x, h->position.z), enemy, SearchQuery());
      // A negative index means no cover was found; then only the rings are drawn.
      if (best >= 0 && best < cover.points.Count())
        r.DrawDebugCircle(cover.points[best].x, 0.6f, cover.points[best].y, 0.1f, kGreen);
    }
    DrawPointRings(r, cover, kRed, kDarkGreen, true);
  }
  if (AIDebug::g_Mode & AIDebug::MODE_POINTS_OF_INTEREST) DrawPointRings(r, g_PointsOfInterest, kPOIReserved, kPOIFree, false);
}

void ServerDebugViews_DrawHoveredLines(GameRenderer&, uint32_t hoveredId) {
  const Human_Server* h = ServerHuman(hoveredId);
  // No human, no item in hand or an item of another type all end without a line.
  const Equipment* item = h ? h->GetCurrentItem() : nullptr;
  if (item && item->GetEquipmentType() == EQUIPMENT_FIREARM)
    ImGui::Text("Firearm State: %s", ServerDebugViews_FirearmStateName(item->state));
}

void ServerDebugViews_DrawHumans(GameRenderer& r, uint32_t hoveredId) {
  if (!g_GameServer || !ImGuiReady()) return;
  if (Human_Server* h = ServerHuman(hoveredId)) {
    DrawAnimTweakButtons(h);
    // ImGui appends to a window of the same name already begun this frame. Each Begin needs its
    // End.
    ImGui::Begin("AI");
    ImGui::Separator();
    ServerDebugViews_DrawHumanLines(h);
    ImGui::End();
  }
  // The hovered human's windows above do not depend on this bit, only the labels do.
  if (!(AIDebug::g_Mode & AIDebug::MODE_LABELS)) return;
  // This list draws over all ImGui windows and takes pixels from the top left, as ToScreen gives
  // them.
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n; n = n->Next()) {
    const Human_Server* h = n->owner;
    if (!h || ServerHuman(h->id) != h) continue;  // another server's
    // Filter 0 labels everyone; another value keeps only the human with that id.
    if (AIDebug::g_LabelFilter != 0 && AIDebug::g_LabelFilter != int32_t(h->id)) continue;
    char text[256];
    float x, y;
    // The order matters: text and x, y are filled only when both calls succeed.
    if (!ServerDebugViews_FormatLabel(h, text, int32_t(sizeof(text))) || !ToScreen(r, h->position, &x, &y)) continue;
    draw->AddText(ImVec2(x, y), kLabelColor, text);
  }
}

void ServerDebugViews_Register() {
  GameRenderer_SetServerDebugViews(
      {ServerDebugViews_DrawWorld, ServerDebugViews_DrawHoveredLines, ServerDebugViews_DrawHumans});
}

// An empty set replaces the three hooks, so the renderer no longer holds these functions.
void ServerDebugViews_Unregister() { GameRenderer_SetServerDebugViews({}); }
