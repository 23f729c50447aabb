// The last step of the main scene: floating texts of timed effects placed
// over their world points, the distance readout while a waypoint is
// dragged, and the attack info of the dragger's weapon while Alt is held;
// and the shared debug line.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_item.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/font.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderfx.h"
#include "client/render/shadermanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/scene/passes/hud_internal.h"
#include "platform/gamekeys.h"
#include "platform/inputqueue.h"

namespace {
IFont* FontByHash(uint32_t hash) {
  if (!g_FontManager) return nullptr;
  sHashedString name;
  name.hash = hash;
  return g_FontManager->GetFontHashed(name);  // logs and gives the first font when missing
}

Matrix4 Translation(float x, float y) {
  Matrix4 m;
  m.SetTranslationXYZ(x, y, 0.0f);
  return m;
}

// Window pixels of a world point through projection x view, false behind the camera.
bool ToPixels(const Camera& cam, const int32_t viewport[4], const Vector3& p, float* x, float* y) {
  const Matrix4 pv = cam.projection * cam.view;
  const float* m = pv.m;
  const float cx = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
  const float cy = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
  const float cw = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
  if (!(cw > 1e-6f)) return false;
  *x = (cx / cw + 1.0f) * 0.5f * float(viewport[2]) + float(viewport[0]);
  *y = (cy / cw + 1.0f) * 0.5f * float(viewport[3]) + float(viewport[1]);
  return true;
}

uint32_t WithAlphaByte(uint32_t color, float alpha) {
  const uint32_t a = uint32_t(alpha * 255.0f + 0.5f);
  return (color & 0x00FFFFFFu) | ((a > 255u ? 255u : a) << 24);
}
}  // namespace

void GameRenderer::RenderWorldLabels() {
  Frame::Trace("RenderWorldLabels");
  const float w = float(viewport[2]), h = float(viewport[3]);
  if (!(w > 0.0f) || !(h > 0.0f)) return;
  // Window pixels, no depth.
  Matrix4 screen;
  screen.SetOrtho(0.0f, w, 0.0f, h, -1.0f, 1.0f);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetStencilTest(false);
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  const Matrix4 identity;
  const int32_t origin[4] = {0, 0, viewport[2], viewport[3]};

  // Text effects over their points.
  for (RenderFX* fx = effects.activeRenderFX.FirstOwner(); fx; fx = fx->NextOwner()) {
    if (fx->type != RenderFX::TYPE_LABEL || !fx->text[0]) continue;
    float x, y;
    if (!ToPixels(camera, origin, fx->sprite.position, &x, &y)) continue;
    IFont* font = FontByHash(fx->fontHash);
    if (!font) continue;
    Render2D::DrawTextImmediate(Translation(x, y), screen, identity, font, fx->textColor, fx->text);
  }

  // The distance readout while a waypoint is dragged.
  bool attackInfoShown = false;
  GameInput* input = g_GameInput;
  ActionWP_Client* wp = nullptr;
  if (input && input->mode == GAMEINPUT_MODE_WAYPOINT_DRAG && g_GameClient)
    wp = ActionWP_Client::Cast(static_cast<Entity_Client*>(g_GameClient->GetEntity(input->selectedId)));
  if (wp) {
    const Vector3 anchor = wp->action.position, cursor = input->cursor.ground;
    const float dx = cursor.x - anchor.x, dz = cursor.z - anchor.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    IFont* font = g_FontManager ? g_FontManager->GetFont("paragraph_3") : nullptr;
    float ax, ay, cx, cy;
    const float alpha = HUD::ReadoutAlpha(d);
    if (font && alpha > 0.0f && ToPixels(camera, origin, anchor, &ax, &ay) &&
        ToPixels(camera, origin, cursor, &cx, &cy)) {
      char text[32];
      snprintf(text, sizeof(text), "%.1fm", double(d));
      int32_t tw = 0, th = 0;
      font->MeasureText(text, int32_t(strlen(text)), 0, &tw, &th);
      float sx = cx - ax, sy = cy - ay;
      const float len = std::sqrt(sx * sx + sy * sy);
      if (len > 1e-4f) {
        sx /= len;
        sy /= len;
      }
      // Ahead of the cursor along the drag, its far edge mirrored for the
      // left-hand quadrants so that the text never covers the path.
      float x = cx + sx * 1.3f * float(tw), y = cy + sy * 1.3f * float(th);
      if (sx < 0.0f) x -= float(tw);
      Human_Client* owner = wp->GetHuman();
      const uint32_t color = g_GameClient->GetPlayerColor(owner ? owner->controllerMask : 15u);
      Render2D::DrawTextImmediate(Translation(x, y), screen, identity, font, WithAlphaByte(color, alpha), text);
    }
    // While Alt is held, the attack info of the dragging trooper's weapon
    // at the dragged point: the spread of a shot there, as a triangle from
    // the waypoint to the ends of the spread.
    Human_Client* shooter = wp->GetHuman();
    if (g_InputState.keyDown[GAMEKEY_ALT] && shooter && g_GameGUI) {
      const float point[3] = {cursor.x, cursor.y, cursor.z};
      const float length = d > 0.0f ? d : 1.0f;
      const float direction[3] = {dx / length, 0.0f, dz / length};
      float axis[3] = {0.0f, 0.0f, 0.0f}, half = 0.0f;
      attackInfoShown = g_GameGUI->UpdateAttackInfo(shooter, point, direction, d, axis, &half);
      if (attackInfoShown) {
        const Vector3 side(axis[0] * half, axis[1] * half, axis[2] * half);
        const Vector3 lift(0.0f, 0.02f, 0.0f);
        const Vector3 a = anchor + lift, b = cursor + side + lift, c = cursor - side + lift;
        DrawDebugLine(b, c, HUD::kAttackInfoOrange);
        DrawDebugLine(a, b, HUD::kAttackInfoOrange);
        DrawDebugLine(a, c, HUD::kAttackInfoOrange);
      }
    }
  }
  // The attack-info panel shows exactly while it has a readout.
  if (g_GameGUI && g_GameGUI->attackInfo) g_GameGUI->attackInfo->SetVisible(attackInfoShown);
}
