// Timed effects other subsystems start through the renderer: the progress
// timer of an action and the floating texts the label pass draws.
#include <cstring>

#include "client/entities/entity_client.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/render/textureanimation.h"
#include "client/scene/gamerenderer.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/utils.h"
#include "common/objectlibrary/objectlibrary.h"

// Fills effect records obtained from the renderer's effects: a sprite tied to an entity that plays
// a timer animation, or a text that moves between two world points. Nothing is drawn here; the
// world label pass later walks the active effects and draws the texts at their sprite position. If
// no record can be had, the request is dropped silently.
void GameRenderer::CreateTimerFX(int32_t totalMs, int32_t remainingMs, Entity_Client* entity, const Vector3& offset) {
  // Both values may come from a remote host's snapshot.
  if (totalMs <= 0 || !entity) return;
  // Clamped to 0..totalMs so the elapsed part computed below can't be negative or exceed the
  // total: of 5000, 7000 becomes 5000 and -20 becomes 0.
  const int32_t remaining = remainingMs < 0 ? 0 : remainingMs > totalMs ? totalMs : remainingMs;
  RenderFX* fx = effects.CreateRenderFX();
  if (!fx) return;
  fx->type = RenderFX::TYPE_SPRITE;
  fx->duration = remaining;
  fx->elapsed = 0;
  fx->entityId = entity->GetId();
  fx->offset = offset;
  fx->follow = 1;
  fx->orient = 0;
  fx->fadeMode = RenderFX::FADE_NONE;
  const sRenderObject2D* animation =
      g_ObjectLibrary ? g_ObjectLibrary->GetSpriteAnimation("ANIM_FX_RELOAD_TIMER") : nullptr;
  if (animation) {
    fx->sprite.InitFromDesc(*animation);
    if (TextureAnimation* book = fx->sprite.animation) {
      // Joins the animation part-way: with 5000 total and 2000 remaining it is advanced by 3000
      // after the restart.
      book->SetTotalTime(totalMs);
      book->Restart();
      book->Update(float(totalMs - remaining));
    }
  }
  fx->sprite.scale = 1.0f;
  fx->sprite.position = entity->position;
  if (!(fx->sprite.flags & RenderInstance2D::FLAG_BILLBOARD_SECOND)) fx->sprite.right = Vector3(1.0f, 0.0f, 0.0f);
  if (!(fx->sprite.flags & RenderInstance2D::FLAG_BILLBOARD_RIGHT)) fx->sprite.second = Vector3(0.0f, 0.0f, 1.0f);
  fx->sprite.dirty = 1;
}

void GameRenderer::CreateTextFX(const char* text, const char* font, uint32_t color, const Vector3& from,
                                const Vector3& to, int32_t durationMs) {
  RenderFX* fx = effects.CreateRenderFX();
  if (!fx) return;
  fx->type = RenderFX::TYPE_LABEL;
  fx->SetText(text);
  fx->textColor = color;
  // Only the hash is kept; the label pass looks the font up by it at each draw.
  fx->fontHash = Utils::HashName(font);
  fx->duration = durationMs;
  fx->sprite.position = from;
  fx->positionStart = from;
  fx->positionEnd = to;
  // Same span as the duration, so the move lasts as long as the text.
  fx->positionTime = durationMs;
  fx->interpolations = RenderFX::INTERP_POSITION;
}
