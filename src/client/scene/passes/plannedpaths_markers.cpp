// The action-waypoint markers of the "path" pass: icons, aim arrows of the
// look actions, the owner's view-cone edges, dashed links to targets and
// go-code icons, all added to the render item list.
#include <cmath>
#include <cstring>

#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "client/entities/wall_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/render/render.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/plannedpaths.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplate.h"

namespace {
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Also the edge length used when the ray hits nothing or there is no collision world.
constexpr float kViewConeReach = 20.0f;

uint32_t LookColor(int32_t type) {
  switch (type) {
    case ACTIONWP_LOOK_AT_DIR: return 0xFF03B9FAu;         // 250, 185, 3
    case ACTIONWP_LOOK_AT_DIR_LOCKED: return 0xFFFFD39Fu;  // 159, 211, 255
    default: return 0xFFFF7F7Fu;                           // 127, 127, 255
  }
}

bool IsLook(int32_t type) {
  return type == ACTIONWP_LOOK_AT_DIR || type == ACTIONWP_LOOK_AT_DIR_LOCKED || type == ACTIONWP_LOOK_AT_POINT;
}

// Takes alpha from 0 to 1. The clamp matters, since the fade formulas for dragged arrows run below
// 0 and above 1.
uint32_t WithAlpha(uint32_t color, float alpha01) {
  const float a = alpha01 < 0.0f ? 0.0f : (alpha01 > 1.0f ? 1.0f : alpha01);
  return (color & 0x00FFFFFFu) | uint32_t(int32_t(a * 255.0f)) << 24;
}

const sTexture& Tex(uint32_t id) { return g_TextureManager.GetTexture(id); }

// A ground strip along a direction, its second axis across it.
void Strip(const Vector3& center, const Vector3& along, float length, float width, uint32_t color,
           float uRepeat, sQuadVertex q[4]) {
  // The second axis is the first turned a quarter turn on the ground: +X gives +Z. These quads
  // face down, so they show only because the sprites are drawn with culling off.
  PathPass_Quad(center, along, Vector3(-along.z, 0.0f, along.x), length, width, color, uRepeat, q);
}

void Add(const sQuadVertex q[4], uint32_t texture, bool onTop) { PathPass_AddItem(q, texture, onTop); }

void Icon(const Vector3& at, float width, float height, uint32_t texture, bool onTop) {
  sQuadVertex q[4];
  Strip(at, Vector3(1.0f, 0.0f, 0.0f), width, height, kWhite, 1.0f, q);
  Add(q, texture, onTop);
}
}  // namespace

// Turns the view direction half the angle each way on the ground, then casts a ray along both
// edges so that they stop at the first thing that blocks vision.
void GameRenderer::GetViewConeEdges(const Vector3& eye, const Vector3& direction, float degrees, Vector3& left,
                                    Vector3& right, float& leftLength, float& rightLength) {
  // Half the angle in radians, hence 360 rather than 180: 90 degrees gives about 0.785. Looking
  // along +X, left becomes (0.707, 0, 0.707) and right (0.707, 0, -0.707).
  const float half = degrees * 3.14159265f / 360.0f;
  const float c = std::cos(half), s = std::sin(half);
  left = Vector3(direction.x * c - direction.z * s, 0.0f, direction.x * s + direction.z * c);
  right = Vector3(direction.x * c + direction.z * s, 0.0f, -direction.x * s + direction.z * c);
  // Dropping y can leave the edges shorter than 1, and hit distances are used as lengths along
  // them, so they must be unit vectors.
  left.Normalize();
  right.Normalize();
  // Set before the world is looked up, so the caller gets usable lengths on every way out.
  leftLength = rightLength = kViewConeReach;
  CollisionWorld* world = g_GameClient ? g_GameClient->collisionWorld : nullptr;
  if (!world) return;
  const Vector3* edges[2] = {&left, &right};
  float* lengths[2] = {&leftLength, &rightLength};
  for (int32_t i = 0; i < 2; ++i) {
    CollisionWorld::sRay ray;
    ray.origin = eye;
    ray.direction = *edges[i];
    ray.maxDistance = kViewConeReach;
    ray.flagsMask = PHYSICS_BLOCKS_VISION;
    CollisionWorld::sHit hit;
    if (world->Raycast(ray, hit) && hit.hit) *lengths[i] = hit.distance;
  }
}

void GameRenderer::SetupTargetLinkSprite(const Vector3& from, const Vector3& to, sQuadVertex out[4]) {
  Vector3 d = to - from;
  const float length = d.Length();
  // With both points in one place any direction will do; +X keeps the quad's axes valid.
  d = length > 0.0f ? d * (1.0f / length) : Vector3(1.0f, 0.0f, 0.0f);
  const sTexture& t = Tex(state->aimDirPathTexture);
  const float tile = t.height > 0 ? float(t.width) * 0.1f / float(t.height) : 1.0f;
  // Twice the natural repeat count makes the dashes half as long: a 32 by 16 texture tiles every
  // 0.2 units, so a link of 3 repeats 30 times. The colour is white at about half alpha.
  Strip((from + to) * 0.5f, d, length, 0.1f, 0x7FFFFFFFu, tile > 0.0f ? 2.0f * length / tile : 1.0f, out);
}

void GameRenderer::AddWaypointMarkers() {
  GameClient* client = g_GameClient;
  if (!client) return;
  const float zoom = zoomFactor;
  const float iconSize = zoom * 0.48f + 0.4f;
  const float lineWidth = zoom * 0.216f + 0.18f;
  const sTexture& shaftTex = Tex(state->aimDirPathTexture);
  // World size of one pixel when the shaft has its full line width. Shaft, head and cone edges
  // share it, so their textures stay in proportion at every zoom.
  const float texel = shaftTex.height > 0 ? lineWidth / float(shaftTex.height) : 0.0f;
  const sTexture& headTex = Tex(state->aimDirArrowTexture);
  const float headLength = float(headTex.width) * texel, headWidth = float(headTex.height) * texel;
  const uint32_t selected = g_GameInput ? g_GameInput->selectedId : 0;
  const uint32_t hovered = g_GameInput ? g_GameInput->hoveredId : 0;
  const int32_t mode = g_GameInput ? g_GameInput->mode : 0;

  for (ActionWP_Client* wp = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); wp;
       wp = wp->listNode.NextOwner()) {
    const sActionWPData& a = wp->action;
    // Markers that are not drawn.
    if (a.flags & 1) continue;
    const bool preview = wp == g_PreviewWaypoint;
    // The preview waypoint and placed ones are filtered differently: a preview shows no look
    // actions, a placed one no ignore action.
    if (preview ? IsLook(a.type) : a.type == ACTIONWP_IGNORE) continue;
    Human_Client* owner = wp->GetHuman();
    if (!owner) continue;
    // Its state.
    const bool reached = !(a.flags & 8) && (wp->IsReachedByOwner() || (a.flags & 2));
    const bool highlighted = owner == g_SelectedHuman || wp->GetId() == selected;
    const bool dragged = wp->GetId() == selected && mode == GAMEINPUT_MODE_WAYPOINT_DRAG;
    const bool isHovered = wp->GetId() == hovered;
    // Where it is drawn: a detonation at its charge; lifted a little when picked out.
    Vector3 p = wp->GetPosition();
    Vector3 targetAt;
    const bool targetElsewhere = a.GetTargetPosition(targetAt);
    if (a.type == ACTIONWP_WAITING_FOR_DETONATION && targetElsewhere) p = targetAt;
    const Entity_Common* target = client->GetEntity(a.targetId);
    // The owner test is needed because 0 also means unreserved; without it an ownerless waypoint
    // would seem to hold a free target.
    const bool reservedByOwner = target && target->GetReservedBy() == a.ownerId && a.ownerId != 0;
    if (isHovered || highlighted || reservedByOwner) p.y += 0.02f;
    // Picked out markers draw over the others.
    const bool onTop = isHovered || highlighted || (a.flags & 2);

    // Look actions: the aim arrow.
    if (IsLook(a.type)) {
      Vector3 dir;
      float aim = 0.0f;
      a.GetAimDirection(dir, aim);
      dir = Vector3(dir.x, 0.0f, dir.z);
      dir.Normalize();
      // L is the distance to the head's centre. For a look at a point, half the head is taken off
      // so that its tip lands on the point.
      float L = a.type == ACTIONWP_LOOK_AT_POINT ? aim - headLength * 0.5f : 0.85f;
      uint32_t color = LookColor(a.type);
      Vector3 cursor;
      if (dragged && client->GetMouseGroundPoint(&cursor)) {
        Vector3 to(cursor.x - p.x, 0.0f, cursor.z - p.z);
        const float d = to.Length();
        // With the cursor exactly on the waypoint the stored direction is kept, as there is
        // nothing to normalize.
        if (d > 0.0f) dir = to * (1.0f / d);
        L = d - headLength * 0.5f;
        // A dragged arrow fades in with its length, from clear at 0.06 through half at 0.09 to
        // solid at 0.12.
        color = WithAlpha(color, (L - 0.06f) * 16.666666f);
      }
      // The arrow begins 0.25 from the centre, leaving room for the icon; m is what remains up to
      // the head.
      const Vector3 b = p + dir * 0.25f;
      const float m = L - 0.25f;
      const bool fullShaft = dragged || a.type == ACTIONWP_LOOK_AT_POINT;
      // Fixed-length arrows draw only the middle 30 percent of the shaft. With L = 0.85, m is 0.6
      // and the piece is 0.18 long, centred 0.55 from the waypoint.
      const float drawn = fullShaft ? m : 0.3f * m;
      if (!(a.flags & 2) || fullShaft) {
        sQuadVertex q[4];
        const float repeat = shaftTex.width > 0 && texel > 0.0f ? drawn / (float(shaftTex.width) * texel) : 1.0f;
        Strip(b + dir * (m * 0.5f), dir, drawn, lineWidth, color, repeat, q);
        Add(q, state->aimDirPathTexture, onTop);
      }
      sQuadVertex head[4];
      Strip(b + dir * m, dir, headLength, headWidth, color, 1.0f, head);
      Add(head, state->aimDirArrowTexture, onTop);
      if (isHovered || wp->GetId() == selected) {
        // While dragging, the cone stays clear until m passes 0.4 and is solid at 0.8.
        const float alpha = dragged ? (m - 0.4f) * 2.5f : 1.0f;
        Vector3 left, right;
        float nl = 0.0f, nr = 0.0f;
        GetViewConeEdges(p, dir, owner->GetFieldOfView().degrees, left, right, nl, nr);
        const sTexture& sideTex = Tex(state->aimDirSideTexture);
        const float sideWidth = float(sideTex.height) * texel;
        const Vector3 edges[2] = {left, right};
        const float lengths[2] = {nl, nr};
        for (int32_t i = 0; i < 2; ++i) {
          sQuadVertex q[4];
          // The edges start at the same 0.25 gap as the shaft, so that much comes off for the far
          // end to land on the hit.
          const float n = lengths[i] - 0.25f;
          Strip(p + edges[i] * 0.25f + edges[i] * (n * 0.5f), edges[i], n, sideWidth, WithAlpha(kWhite, alpha), 1.0f,
                q);
          Add(q, state->aimDirSideTexture, onTop);
        }
      }
    }

    // The icon.
    const bool wallPreview = preview && target && target->IsOfType(Wall_Client::s_EntityType);
    bool showIcon = !((IsLook(a.type) || a.type == ACTIONWP_IGNORE || a.type == ACTIONWP_WAIT_FOR_GOCODE) && reached) &&
                    !(a.type == ACTIONWP_JUMP_THROUGH_WINDOW && (a.flags & 2));
    if (wallPreview && reached) showIcon = false;
    if (showIcon) {
      // The item stays null for slot 0 or a slot outside the inventory, and the settings are then
      // looked up by type alone.
      const Equipment_Template* item =
          a.itemSlot > 0 && a.itemSlot < kInventorySlotCount ? owner->inventory[a.itemSlot].equipment : nullptr;
      const sActionWPSettings* s = ActionWP_Client::FindSettings(a.type, item);
      // A target reserved for another owner gets the same look as a preview.
      const bool potential =
          preview || (target && target->GetReservedBy() != 0 && target->GetReservedBy() != a.ownerId);
      const uint32_t texture = s ? (potential ? s->potentialTexture : s->pathTexture) : 0;
      // With flag 2 set the icon hangs 1.8 above the ground position instead of lying on it.
      const Vector3 at = (a.flags & 2) ? p + Vector3(0.0f, 1.8f, 0.0f) : p;
      Icon(at, iconSize, iconSize, texture, onTop && !wallPreview);
      // The link to a target that stands elsewhere.
      // An open door has no link left to show.
      const bool flaggedDave = target && target->IsOfType(Dave_Client::s_EntityType) &&
                               static_cast<const Dave_Client*>(target)->IsOpen();
      if (targetElsewhere && !flaggedDave && !wallPreview) {
        sQuadVertex q[4];
        SetupTargetLinkSprite(Vector3(p.x, 0.11f, p.z), Vector3(targetAt.x, 0.11f, targetAt.z), q);
        if (!target || target->GetReservedBy() == 0 || target->GetReservedBy() == a.ownerId) {
          // The falling u offset makes the dashes run towards the target, two repeats per second:
          // 1000 ms shifts them by -2. A target reserved for someone else keeps still dashes.
          const float shift = -float(client->clientTime) * 0.002f;
          for (sQuadVertex& v : q) v.uv.x += shift;
        }
        Add(q, state->aimDirPathTexture, onTop);
      }
    }

    // The go-code.
    if (a.goCode >= 1 && a.goCode <= 4) {
      // Go-codes count from 1, their settings from 0.
      const uint32_t texture = ActionWP_Client::GetGoCodeSettings(a.goCode - 1).textures[2];
      const sTexture& t = Tex(texture);
      const float h = iconSize;
      const float w = t.height > 0 ? h * float(t.width) / float(t.height) : h;
      Vector3 at;
      if (!reached) {
        // Until reached, the code sits diagonally beside the icon, further out as the icon grows
        // with zoom.
        const float off = zoom * 0.18f + 0.15f;
        at = p + Vector3(off, 0.02f, off);
      } else {
        const Matrix3 rot = owner->GetRotation();
        // Once reached, it floats at 1.64 above the waypoint, moved 0.4 back along the first axis
        // of the owner's rotation, so it turns with the human.
        at = p + Vector3(0.0f, 1.62f + 0.02f, 0.0f) - Vector3(rot.m[0], rot.m[3], rot.m[6]) * 0.4f;
      }
      Icon(at, w, h, texture, true);
    }
  }
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
}
