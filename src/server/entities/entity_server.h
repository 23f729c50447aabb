#pragma once
// Entity_Server: the server side of every entity. It links the entity into
// the server's entity list and its class list, keeps the fog-of-war state
// that decides what the players may see, breaks into debris when damaged and
// writes the entity's state into every snapshot. "BasicEntity" is served by
// this class itself.
#include <cstdint>

#include "common/entitytemplates/entitytemplate.h"
#include "core/linkedlist.h"
#include "common/entity_common/entity_common.h"

struct sFOVParams;

class Entity_Server : public Entity_Common {
 public:
  explicit Entity_Server(Entity_Template* tmpl);
  ~Entity_Server() override;

  // ---- slots of the common base
  EntityType* GetEntityType() const override;
  void WriteSnapshot(BitPacker* out) const override;
  void TakeDamage(sDamageInfo info) override;
  void Kill() override;
  bool IsActive() const override;

  // ---- own slots 13 to 16
  virtual void OnMapLoaded() {}
  virtual void ClearSeenEntities() {}
  virtual void OnSeeEntity(Entity_Server* seen) { (void)seen; }
  // Keeps the defaults its caller put in.
  virtual void GetViewCone(Vector3* eye, Vector3* direction, sFOVParams* fov) {
    (void)eye;
    (void)direction;
    (void)fov;
  }

  // Breaks the entity into the pieces of the breakable settings. limit < 0: no limit.
  void SpawnDebris(const Entity_Template::sBreakable& breakable, const Vector3& hitPosition,
                   const Vector3& hitDirection, int32_t limit, float impulse);
  void SendBreakEffect(uint32_t effectHash);
  // ENTITYEVENT_SOUND: a sound (or voice) by name hash at the entity's position.
  void SendSoundEvent(uint32_t soundHash);
  // Sizes a template for debris fitting: true when it has models to measure.
  static bool MeasureTemplateModels(const Entity_Template* tmpl, bool useShapeVolumes, float* outVolume,
                                    Vector3* outExtents);

  static Entity_Server* Create(Entity_Template* tmpl);
  static EntityType* s_EntityType;

  LinkedList<Entity_Server> classNode;  // the "BasicEntity" list
  LinkedList<Entity_Server> gameNode;   // the server's entity list
  bool createdAfterLoad = false;
  int32_t fogOfWarVisibility = FOW_NORMAL;
  bool spotted = false;
  float modelVolume = 0.0f;
};

// Debris fitting without the entity: which candidate pieces a "fitVolume"
// break lists. Extents are sorted from largest to smallest.
struct sDebrisCandidate {
  int32_t piece = 0;  // index into the breakable's pieces
  float weight = 0.0f;
};
// True when every piece extent fits below a distinct parent extent.
bool Debris_FitsInside(const float pieceExtents[3], const float parentExtents[3]);
// Shuffles (entry i swapped with a uniform pick from all, on the current
// engine: the server's inside its update), keeps at most 10, then cuts at the budget or repeats
// pieces until it is reached. Returns the listed count.
int32_t Debris_ListPieces(sDebrisCandidate* candidates, int32_t count, float budget, sDebrisCandidate* out);

// Lets tests measure a template's models without loading them.
using DebrisMeasureFn = bool (*)(const Entity_Template* tmpl, bool useShapeVolumes, float* outVolume,
                                 Vector3* outExtents);
void Debris_SetMeasureHook(DebrisMeasureFn fn);
