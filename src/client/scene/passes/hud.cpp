// The HUD pass: the screen-space layer drawn after the world under the HUD
// camera: the GUI manager's draw records in GUI units with their scissor
// rectangles and the tooltip, the co-op board and chat, the developer labels
// and statistics, the attack-info graph, then the text-cache purge.
#include "client/scene/passes/hud_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "client/game_client.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/font.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/render/camera.h"
#include "core/os.h"
#include "services/profiler.h"

namespace HUD {
// The new rectangle replaces the one in force and is not intersected with it. When the stack is
// full it is dropped, and SCISSOR_NONE tells the caller to leave the current clipping as it is.
eScissorChange sScissorStack::Push(const int32_t rect[4]) {
  if (count >= kMaxScissors) return SCISSOR_NONE;
  memcpy(rects[count++], rect, sizeof(rects[0]));
  return SCISSOR_SET;
}

// With two or more entries the one beneath comes back into force. Popping the last one, or an
// empty stack, ends at count 0 with clipping off.
eScissorChange sScissorStack::Pop() {
  if (count >= 2) {
    --count;
    return SCISSOR_SET;
  }
  count = 0;
  return SCISSOR_OFF;
}

// A sprite showing its texture exactly once has ranges of 1 and 1, so 1 + 1 - 2 = 0 and it clamps,
// which keeps filtering from pulling in the opposite edge. A range of 2 by 1 gives 3 and repeats.
// Squaring lets mirrored ranges of -1 clamp too.
int32_t WrapModeForRange(float u, float v) {
  constexpr float kUnitRangeEpsilon = 1.1920929e-7f;
  return std::fabs(u * u + v * v - 2.0f) < kUnitRangeEpsilon ? TEXWRAP_CLAMP_TO_EDGE : TEXWRAP_REPEAT;
}
}  // namespace HUD

namespace {
IFont* FontByHash(uint32_t hash) {
  if (!g_FontManager) return nullptr;
  sHashedString name;
  name.hash = hash;
  return g_FontManager->GetFontHashed(name);
}

// Must run after the push or pop, since it reads the new top of the stack. SCISSOR_NONE matches
// neither branch and changes no GL state.
void ApplyScissor(HUD::eScissorChange change, const HUD::sScissorStack& stack) {
  if (change == HUD::SCISSOR_SET) {
    const int32_t* r = stack.Top();
    g_GL.glEnable(GL_SCISSOR_TEST);
    g_GL.glScissor(r[0], r[1], r[2], r[3]);
  } else if (change == HUD::SCISSOR_OFF) {
    g_GL.glDisable(GL_SCISSOR_TEST);
  }
}
}  // namespace

void GameRenderer::RenderHUD(const int32_t hudViewport[4], const Camera& hudCamera) {
  if (!g_GameClient || g_GameClient->GetState() < GAMECLIENT_STATE_MENUS) return;
  Profiler_BeginGPUTimer("UI");
  SetMipmapBias(mipmapBias);
  // Replaces the renderer's own camera and viewport, which the draw calls below read for their
  // scale and matrices, so this has to come first. They are not put back here.
  camera = hudCamera;
  for (int32_t i = 0; i < 4; ++i) viewport[i] = hudViewport[i];
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetCulling(false, 0);  // back faces
  Render::SetStencilTest(false);
  g_Render2DProjection = camera.projection;
  g_Render2DModel.SetIdentity();
  g_Render2DView = camera.view;
  if (showAxes) {
    DrawDebugLine(Vector3(-10.0f, 0.0f, 0.0f), Vector3(10.0f, 0.0f, 0.0f), 0xFFFFFFFFu);
    DrawDebugLine(Vector3(0.0f, -10.0f, 0.0f), Vector3(0.0f, 10.0f, 0.0f), 0xFFFFFFFFu);
  }
  DrawGUIItems();
  DrawCoopPlayerBoard();
  DrawCoopChat();
  DrawEntityDebugLabels();
  DrawStatistics();
  // The spread plot of the weapon chosen in the customisation screen.
  if (g_GameGUI && g_GameGUI->attackInfoSelection.weapon) g_GameGUI->DrawAttackInfoGraph();
  // Comes after the last text of the pass, with the time in milliseconds.
  Render2D::PurgeTextCache(uint32_t(OS_GetTimeMicroseconds() / 1000u));
  // Undoes the bias set at the start so that it does not carry over into later drawing.
  SetMipmapBias(0.0f);
  Profiler_EndGPUTimer("UI");
}

// Normally the list is rebuilt from the GUI manager on each call. With guiRecordsFixed the records
// already held are drawn as they are, and the manager may then be null.
void GameRenderer::DrawGUIItems() {
  GUIManager* gui = g_GUIManager;
  if (!drawGUI || (!gui && !guiRecordsFixed)) return;
  if (!guiRecordsFixed) {
    guiRecords.Clear();
    gui->BuildDrawList(guiRecords);
  }
  const GUI::Item* tipItem = gui ? gui->GetTooltipItem() : nullptr;
  const char* tip = tipItem ? tipItem->GetTooltip() : nullptr;

  // GUI units to window pixels.
  const Camera& cam = camera;
  const float spanX = cam.frustumRight - cam.frustumLeft, spanY = cam.frustumTop - cam.frustumBottom;
  // Pixels per GUI unit: a viewport 1920 wide over a span of 960 gives 2. A zero span gives a
  // scale of 0 in place of a division by zero.
  const float sx = spanX != 0.0f ? float(viewport[2]) / spanX : 0.0f;
  const float sy = spanY != 0.0f ? float(viewport[3]) / spanY : 0.0f;
  HUD::sScissorStack scissors;
  for (const GUI::sDrawCommand& c : guiRecords) {
    // The clip change is applied before the record's own sprite and text, so a pushing record is
    // clipped by its own rectangle and a popping one is already outside it.
    if (c.clip == 1) {
      // The origin rounds down and the size rounds up so that part pixels are not cut off: at 1.5
      // pixels per unit, x = 5 and w = 3 become 7 and 5, which reaches the true right edge at 12.
      const int32_t rect[4] = {int32_t(std::floor((float(c.x) - cam.frustumLeft) * sx)) + viewport[0],
                               int32_t(std::floor((float(c.y) - cam.frustumBottom) * sy)) + viewport[1],
                               int32_t(std::ceil(float(c.w) * sx)), int32_t(std::ceil(float(c.h) * sy))};
      ApplyScissor(scissors.Push(rect), scissors);
    } else if (c.clip == -1) {
      ApplyScissor(scissors.Pop(), scissors);
    }
    if (RenderInstance2D* s = c.sprite) {
      const float u = s->uMax - s->uMin, v = s->vMax - s->vMin;
      const int32_t wrap = HUD::WrapModeForRange(u, v);
      g_TextureManager.SetWrapMode(s->texture, wrap, wrap, 0);
      LayerBlend_Apply(s->blendMode);
      Render2D::UseProgramWithMatrices(c.program > 0 ? c.program : -1, cam.projection, cam.view, Matrix4());
      Render::BindTexture(0, TEXKIND_2D, g_TextureManager.GetTexture(s->texture).glName);
      Render2D::DrawQuadVertices(s->corners);
    }
    if (const GUI::sTextLine* t = c.text)
      Render2D::DrawText(FontByHash(t->fontHash), t->color, t->x, t->y, t->text, t->length, t->hash);
  }
  // A list that ends with rectangles still pushed would otherwise clip the tooltip and what is
  // drawn after it.
  if (scissors.count > 0) g_GL.glDisable(GL_SCISSOR_TEST);
  // Drawn last so it lies over the items. A non-null tip implies that gui is non-null, as it was
  // read through it.
  if (tip) DrawTooltip(tip, gui->tooltipTextColor, gui->tooltipBackColor, gui->cursor[0], gui->cursor[1]);
}

void GameRenderer::DrawTooltip(const char* textId, uint32_t textColor, uint32_t backColor, float x, float y) {
  if (!textId || !textId[0] || !g_FontManager) return;
  IFont* font = g_FontManager->GetFont("paragraph_2");
  if (!font) return;
  const char* text = GUI::LookupText(textId);
  // An id without a text entry is shown as it stands.
  if (!text) text = textId;
  int32_t w = 0, h = 0;
  font->MeasureText(text, int32_t(strlen(text)), 0, &w, &h);
  // One character width of padding on each side: a text 120 wide with a charWidth of 8 gets a box
  // of 136. The height comes from the font's line height, not from the measured text.
  const float boxW = float(w) + 2.0f * font->charWidth;
  const float boxH = 1.5f * font->lineHeight;
  // From the cursor to the right and down, or clear of the ring it belongs
  // to, inside the view.
  const Camera& cam = camera;
  const float view[4] = {cam.frustumLeft, cam.frustumBottom, cam.frustumRight, cam.frustumTop};
  float keepOut[4] = {};
  bool above = false;
  GUIManager* gui = g_GUIManager;
  const bool clear = gui && gui->GetTooltipKeepOut(keepOut, &above);
  float left = x, top = y;
  GUI_PlaceTooltip(x, y, boxW, boxH, view, clear ? keepOut : nullptr, above, &left, &top);
  if (gui) {
    // Ordered left, bottom, right, top, with y growing upwards.
    const float box[4] = {left, top - boxH, left + boxW, top};
    // Never over a window opened above the item's screen (the main menu's
    // Options tooltip stood on the Options window once the pointer came back
    // onto the button).
    if (gui->TooltipOverLaterScreen(gui->GetTooltipItem(), box)) {
      // An all-zero box records that no tooltip is on screen; leaving the old one would report a
      // box that is no longer drawn.
      std::fill(std::begin(gui->shownTooltipBox), std::end(gui->shownTooltipBox), 0.0f);
      return;
    }
    std::memcpy(gui->shownTooltipBox, box, sizeof(box));
  }
  sQuadVertex corners[4];
  const float xs[4] = {left, left + boxW, left + boxW, left};
  const float ys[4] = {top - boxH, top - boxH, top, top};
  for (int32_t i = 0; i < 4; ++i) {
    corners[i].pos = Vector3(xs[i], ys[i], 0.0f);
    corners[i].uv = Vector2(0.0f, 0.0f);
    corners[i].color = backColor;
  }
  // An untextured quad: the colour program takes position and colour.
  if (state->colorProgram >= 0) {
    // The source factor of one means backColor is taken as already multiplied by its alpha.
    Render::SetBlend(true, BLEND_ONE, BLEND_ONE_MINUS_SRC_ALPHA);
    Render2D::UseProgramWithMatrices(state->colorProgram, cam.projection, cam.view, Matrix4());
    Render2D::DrawQuadVertices(corners);
  }
  // Centres the text vertically: a box 30 high with text 20 high leaves 5 units below it.
  const float textY = top - boxH + (boxH - float(h)) / 2;
  Render2D::DrawText(font, textColor, left + font->charWidth, textY, text);
}
