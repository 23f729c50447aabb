// Selection rings and highlights, collected with the frame's render lists:
// turning rings on the ground under the squad, the selection, the end of the
// path being drawn and the hovered entity; a white ring under a hostile who
// gave up and is not yet cuffed; a pulsing translucent copy of a
// hovered object and of the objects planned actions act on.
#include <cmath>
#include <memory>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/entities/grenadetarget_client.h"
#include "client/entities/human_client.h"
#include "client/entities/wall_client.h"
#include "client/editing.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/overlays.h"
#include "client/scene/passes/plannedpaths.h"
#include "common/game_common/game_common.h"
#include "core/utils.h"

namespace {
constexpr float kTurnPerMs = 0.0025f;
constexpr float kCursorRingHeight = 0.11f;
constexpr float kTrooperRingHeight = 0.05f;
constexpr uint32_t kDeployingFlags = kAllClients * GAMEFLAG_DEPLOY;
constexpr uint32_t kHighlightColor = 0x7FF0E3CCu;  // red 204, green 227, blue 240 (alpha unused)
constexpr int32_t kHighlightBlend = 9;             // normal_premultiplied_alpha
constexpr uint32_t kWhite = 0xFFFFFFFFu;

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

Human_Client* AsHuman(Entity_Client* e) {
  return e && e->GetEntityType() == Human_Client::s_EntityType ? static_cast<Human_Client*>(e) : nullptr;
}

uint32_t PlayerColor(const Human_Client* h) {
  return g_GameClient && h ? g_GameClient->GetPlayerColor(h->controllerMask) : kWhite;
}

// The highlight copies of a frame: kept until the next collection, since the
// render lists point at them until the frame is drawn.
std::vector<std::unique_ptr<RenderInstance3D>> s_Highlights;
int32_t s_HighlightsUsed = 0;

struct sCollect {
  SceneRenderer* r;
  Vector3 turnRight, turnSecond;
  float size;
  Color highlight;
  uint64_t highlightMask;
  // The copies' programs by source options: a frame's copies share a few,
  // and looking one up costs more than the rest of a copy.
  struct sProgramOf {
    uint64_t sourceMask;
    bool skinned;
    sShaderProgram* program;
  };
  static constexpr int32_t kProgramsKept = 8;
  sProgramOf programs[kProgramsKept];
  int32_t programCount = 0;
};

void AddRing(const sCollect& c, const Vector3& at, float minHeight, uint32_t texture, uint32_t color, bool turning) {
  RenderInstance2D sprite;
  sprite.Init();
  sprite.SetTexture(texture);
  sprite.position = Vector3(at.x, std::fmax(at.y, minHeight), at.z);
  if (turning)
    sprite.SetAxes(c.turnRight, c.turnSecond);
  else
    sprite.SetAxes(Vector3(0.0f, 0.0f, 1.0f), Vector3(-1.0f, 0.0f, 0.0f));
  sprite.width = sprite.height = c.size;
  sprite.dirty = 1;
  sprite.UpdateVertices();
  for (sQuadVertex& v : sprite.corners) v.color = color;
  sRenderItem item;
  c.r->InitRenderItem(&item, sprite);
  RenderItems_Add(item);
}

// The pulsing copy of one instance, into the blended list.
void AddHighlight(sCollect& c, const RenderInstance3D* source) {
  if (!source || !source->vertexBuffer || !source->vertexBuffer->vao) return;
  sRenderLists& l = c.r->renderLists;
  if (l.candidates[RENDERLIST_SOLID].Count() + l.candidates[RENDERLIST_BLENDED].Count() >= sRenderLists::kMaxRows)
    return;
  if (s_HighlightsUsed == int32_t(s_Highlights.size())) s_Highlights.emplace_back(new RenderInstance3D);
  RenderInstance3D& h = *s_Highlights[size_t(s_HighlightsUsed++)];
  h.Init();
  h.vertexBuffer = source->vertexBuffer;
  h.primitive = source->primitive;
  h.transform = source->transform;
  h.bones = source->bones;
  h.boneCount = source->boneCount;
  h.topHeight = source->topHeight;
  h.gossaoCastHeight = source->gossaoCastHeight;
  h.blendMode = kHighlightBlend;
  h.color = c.highlight;
  // The copies are drawn in the blended list only: no shadow or occlusion programs.
  h.skipGossao = 1;
  h.skipCastShadows = 1;
  const uint64_t sourceMask = source->mainProgram ? source->mainProgram->options.mask : 0;
  const bool skinned = source->vertexBuffer->layout.IsSkinned();
  int32_t known = 0;
  while (known < c.programCount &&
         (c.programs[known].sourceMask != sourceMask || c.programs[known].skinned != skinned))
    ++known;
  if (known < c.programCount) {
    h.mainProgram = c.programs[known].program;
  } else {
    sShaderOptions key;
    key.mask = c.highlightMask | (sourceMask & ~((uint64_t(1) << SHADER_PIXEL_TEXTURE_DIFFUSE) |
                                                (uint64_t(1) << SHADER_CLUSTER_DECALS) |
                                                (uint64_t(1) << SHADER_LIGHTING_ENABLED)));
    key.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 0);
    key.SetOption(SHADER_VERTEX_ANIMATED, skinned);
    if (skinned) {
      key.layout.Add(VATTR_BLEND_INDEX, VCT_UNSIGNED_BYTE, 4, false, 0);
      key.layout.Add(VATTR_BLEND_WEIGHT, VCT_FLOAT, 4, false, 0);
    }
    h.SelectPrograms(key, false);
    if (c.programCount < sCollect::kProgramsKept)
      c.programs[c.programCount++] = sCollect::sProgramOf{sourceMask, skinned, h.mainProgram};
  }
  if (!h.mainProgram) return;
  l.candidates[RENDERLIST_BLENDED].Add(sRenderCandidate{h.GetSortKey(RenderInstance3D::PASS_MAIN), &h});
}

void AddHighlights(sCollect& c, const Entity_Client* e) {
  for (int32_t slot : e->renderInstances) AddHighlight(c, c.r->GetRenderInstance(slot));
}

// A waypoint's target that is not where the waypoint stands.
void HighlightTarget(sCollect& c, const ActionWP_Client* wp) {
  if (wp->action.flags & sActionWPData::FLAG_DONE) return;
  if (wp->action.type == ACTIONWP_IGNORE && wp != g_PreviewWaypoint) return;
  Entity_Client* target = wp->action.targetId && g_GameClient
                              ? static_cast<Entity_Client*>(g_GameClient->GetEntity(wp->action.targetId))
                              : nullptr;
  if (!target) return;
  const bool wall = target->GetEntityType() == Wall_Client::s_EntityType;
  const Vector3 at = wall ? wp->action.point2 : target->GetPosition();
  const float dx = at.x - wp->action.position.x, dz = at.z - wp->action.position.z;
  if (std::sqrt(dx * dx + dz * dz) > 0.01f && !wall) AddHighlights(c, target);
}
}  // namespace

float SelectionRing_Size(float zoom) { return 1.0f + 1.2f * zoom; }

float SelectionRing_LineRadius(float zoom) { return SelectionRing_Size(zoom) * (29.0f / 64.0f); }

float SelectionRing_Pulse(int32_t totalMs) { return Clamp01(0.35000002f + 0.15f * std::sin(float(totalMs) * 0.002f)); }

Color SelectionRing_HighlightColor(float p) {
  const Color c = Utils::ColorFromUInt32Linear(kHighlightColor);
  return Color(c.r * p, c.g * p, c.b * p, p * p);
}

void GameRenderer::CollectEntityRenderItems() {
  s_HighlightsUsed = 0;
  // The editor marks its own selection; the mission's feedback stays out of it.
  if (!g_GameClient || g_GameClient->runState == RUNSTATE_OVER || Editing::IsOpen()) return;
  const int32_t now = sceneSource.clientTimeMs;
  const float angle = float(now) * kTurnPerMs;
  sCollect c;
  c.r = &SceneRenderer_Get(*this);
  c.turnRight = Vector3(std::sin(angle), 0.0f, std::cos(angle));
  c.turnSecond = Vector3(-std::cos(angle), 0.0f, std::sin(angle));
  c.size = SelectionRing_Size(zoomFactor);
  c.highlight = SelectionRing_HighlightColor(SelectionRing_Pulse(now));
  c.highlightMask = uint64_t(1) << SHADER_VERTEX_MULTIPLY_COLOR;

  // The cursor ring.
  const GameInput* input = g_GameInput;
  const int32_t mode = input ? input->mode : GAMEINPUT_MODE_NONE;
  Entity_Client* selected =
      input && input->selectedId ? static_cast<Entity_Client*>(g_GameClient->GetEntity(input->selectedId)) : nullptr;
  Entity_Client* hovered =
      input && input->hoveredId ? static_cast<Entity_Client*>(g_GameClient->GetEntity(input->hoveredId)) : nullptr;
  const uint32_t localBit = 1u << (sceneSource.playerIndex & 3);
  if (mode == GAMEINPUT_MODE_PATH_DRAWING) {
    if (Human_Client* h = AsHuman(selected))
      AddRing(c, h->GetPlanEndPoint(), kCursorRingHeight, state->selectionHighlightTexture, PlayerColor(h), true);
  } else if (mode != GAMEINPUT_MODE_NONE && mode != GAMEINPUT_MODE_SNIPER_AIM) {
    if (selected) {
      uint32_t color = kWhite;
      if (selected->GetEntityType() == ActionWP_Client::s_EntityType)
        color = PlayerColor(static_cast<ActionWP_Client*>(selected)->GetHuman());
      AddRing(c, selected->GetPosition(), kCursorRingHeight, state->selectionHighlightTexture, color, true);
    }
  } else if (hovered) {
    const EntityType* type = hovered->GetEntityType();
    if (type == Human_Client::s_EntityType || type == ActionWP_Client::s_EntityType) {
      const Human_Client* h = type == Human_Client::s_EntityType ? static_cast<Human_Client*>(hovered)
                                                                 : static_cast<ActionWP_Client*>(hovered)->GetHuman();
      if (h && h->GetHumanType() != HUMAN_BADGUY && (h->controllerMask & localBit))
        AddRing(c, hovered->GetPosition(), kCursorRingHeight,
                h == g_SelectedHuman ? state->selectionHighlightTexture : state->selectionNormalTexture, PlayerColor(h), true);
    } else if (type == GrenadeTarget_Client::s_EntityType) {
      AddRing(c, hovered->GetPosition(), kCursorRingHeight, state->selectionNormalTexture, kWhite, true);
    } else {
      AddHighlights(c, hovered);
    }
  }

  // The squad's rings.
  const bool deploying = (sceneSource.gameFlags & kDeployingFlags) != 0;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    // Only humans whose sight clears the fog (the controlled flag): a trooper
    // still to be rescued gets no ring.
    if (h->GetHumanType() != HUMAN_GOODGUY || h->health < 1.0f || !h->controlled || h->IsActive()) continue;
    if (deploying && h->controllerMask == kAllClients) continue;
    const bool isSelected = h == g_SelectedHuman;
    Vector3 at = h->GetPosition();
    at.y = kTrooperRingHeight;
    AddRing(c, at, kTrooperRingHeight, isSelected ? state->selectionNormalTexture : state->selectionGhostedTexture, PlayerColor(h),
            isSelected);
  }

  // Hostiles who gave up and wait for the handcuffs: a thick white ring, so
  // the surrender reads at the zoom of play, where raised hands do not.
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    if (h->GetHumanType() != HUMAN_BADGUY || h->health < 1.0f || !h->surrendered || h->arrested || h->controlled ||
        h->IsActive())
      continue;
    Vector3 at = h->GetPosition();
    at.y = kTrooperRingHeight;
    AddRing(c, at, kTrooperRingHeight, state->selectionHighlightTexture, kWhite, false);
  }

  // What planned actions act on.
  bool previewSeen = false;
  for (ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner()) {
    previewSeen |= wp == g_PreviewWaypoint;
    HighlightTarget(c, wp);
  }
  if (g_PreviewWaypoint && !previewSeen) HighlightTarget(c, g_PreviewWaypoint);
}
