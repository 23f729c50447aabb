#pragma once
// Server classes of the entities that carry little or no behaviour of their
// own: they are on the server for their ids, transform, collision,
// navigation obstacle and snapshot state, which Entity_Server gives them.
#include <cstdint>

#include "server/entities/listedentity_server.h"

#define BM2_PLAIN_SERVER_CLASS(Class)                                     \
  class Class final : public ListedEntity_Server<Class> {                  \
   public:                                                                 \
    using ListedEntity_Server<Class>::ListedEntity_Server;                 \
    static EntityType* s_EntityType;                                       \
  };

BM2_PLAIN_SERVER_CLASS(AIGroupZone_Server)
BM2_PLAIN_SERVER_CLASS(AltSpawnPoint_Server)
BM2_PLAIN_SERVER_CLASS(Decal_Server)
BM2_PLAIN_SERVER_CLASS(EnvParticles_Server)
BM2_PLAIN_SERVER_CLASS(SoundEmitter_Server)
BM2_PLAIN_SERVER_CLASS(SoundShader_Server)
BM2_PLAIN_SERVER_CLASS(Light_Server)
BM2_PLAIN_SERVER_CLASS(POIObject_Server)
BM2_PLAIN_SERVER_CLASS(GrenadeTarget_Server)
BM2_PLAIN_SERVER_CLASS(BulletShell_Server)
BM2_PLAIN_SERVER_CLASS(Terrain_Server)
BM2_PLAIN_SERVER_CLASS(Window_Server)
BM2_PLAIN_SERVER_CLASS(RandControl_Server)
BM2_PLAIN_SERVER_CLASS(RandControlShape_Server)
BM2_PLAIN_SERVER_CLASS(Drapes_Server)

#undef BM2_PLAIN_SERVER_CLASS

// Floors and roofs collide through their closed polygon (solid), so shots,
// grenades and sight lines from above stop on them.
class Roof_Server final : public ListedEntity_Server<Roof_Server> {
 public:
  using ListedEntity_Server<Roof_Server>::ListedEntity_Server;
  void Init() override;
  static EntityType* s_EntityType;
};

class Floor_Server final : public ListedEntity_Server<Floor_Server> {
 public:
  using ListedEntity_Server<Floor_Server>::ListedEntity_Server;
  // One default shape in place of its own shapes, then the collision and
  // obstacle of its polygon.
  void Init() override;
  static EntityType* s_EntityType;
};

// A bag of equipment on the ground that a human can pick up. The AI reserves
// it while one of its humans walks to it.
class EquipmentPickup_Server final : public ListedEntity_Server<EquipmentPickup_Server> {
 public:
  using ListedEntity_Server<EquipmentPickup_Server>::ListedEntity_Server;
  static EntityType* s_EntityType;

  bool unreachable = false;          // the AI could not walk to it
  uint32_t reservingHumanId = 0;     // 0: nobody
  int32_t reservationTime = -1;      // game time, -1: none
};

// A fixed camera: what it sees stays revealed to the players.
class FOVCamera_Server final : public ListedEntity_Server<FOVCamera_Server> {
 public:
  using ListedEntity_Server<FOVCamera_Server>::ListedEntity_Server;
  // Its position, its forward axis and the template's field of view.
  void GetViewCone(Vector3* eye, Vector3* direction, sFOVParams* fov) override;
  // Spots the entity; a "hiddenInitially" one becomes "full" for good.
  void OnSeeEntity(Entity_Server* seen) override;
  static EntityType* s_EntityType;
};
