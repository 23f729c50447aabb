#pragma once
// A short-lived visual effect: a sprite or a list of coloured vertices that
// lives for a duration, may follow an entity, fades in or out and may move,
// turn and resize over time. The scene renderer keeps a pool of them and
// links the live ones into one list. Main thread only.
#include <cstdint>

#include "client/render/renderinstance.h"
#include "core/linkedlist.h"
#include "core/maths.h"
#include "core/quad.h"

class Entity_Common;

// The client entity of an id, or null. The client installs it; without it a
// followed entity counts as gone.
using RenderFXEntityLookup = Entity_Common* (*)(uint32_t id);
void RenderFX_SetEntityLookup(RenderFXEntityLookup lookup);

class RenderFX : public LinkedList<RenderFX> {
 public:
  enum eType : int32_t { TYPE_SPRITE = 0, TYPE_LABEL = 1, TYPE_VERTICES = 2, TYPE_VERTICES_DARKEN = 3 };
  enum eState : int32_t { STATE_NEW = 0, STATE_RUNNING = 1, STATE_FINISHED = 2 };
  enum eFade : int32_t { FADE_NONE = 0, FADE_IN = 1, FADE_OUT = 2 };
  enum eInterpolation : uint8_t { INTERP_SIZE = 1, INTERP_ROTATION = 2, INTERP_POSITION = 4 };
  static constexpr int32_t kTextSize = 64;

  RenderFX();
  ~RenderFX() override;

  // Back to the state of a new effect (the pool hands effects out this way).
  void Reset();
  void Update(int32_t dtMs);
  void UpdateInterpolations();
  // The label's text, cut to 63 bytes at a UTF-8 character boundary.
  void SetText(const char* text);
  // Takes over a vertex list of n vertices (new[]); the old one is freed.
  void SetVertices(sQuadVertex* list, int32_t n);

  int32_t type;
  int32_t state;
  uint32_t entityId;  // followed entity, 0 none
  int32_t duration;   // ms
  int32_t elapsed;    // ms
  uint8_t ownerBytes[2];  // the owner's; the render lists skip an effect whose hidden flag is set there
  uint8_t follow;         // placed at the entity
  uint8_t orient;         // takes the entity's axes
  Vector3 offset;         // from the followed entity, in its axes
  int32_t fadeMode;
  int32_t fadeTime;  // ms
  RenderInstance2D sprite;
  sQuadVertex* vertices;  // owned
  int32_t vertexCount;
  int32_t primitive;
  char text[kTextSize];  // UTF-8 text or a localisation id
  uint32_t textColor;    // packed RGBA
  uint32_t fontHash;     // djb2 of the font's name
  uint8_t interpolations;
  Vector3 sizeStart, sizeEnd;
  float sizeProgress;
  int32_t sizeTime;
  Vector3 positionStart, positionEnd;
  float positionProgress;
  int32_t positionTime;
  Vector3 rotationStart, rotationEnd;  // degrees
  float rotationProgress;
  int32_t rotationTime;

 private:
  void Clear();
};
