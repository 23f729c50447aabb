#pragma once
// The renderer's pools of sprite effects and particle systems, filled ahead
// of play so that starting an effect in a fight allocates nothing. An object
// is in use exactly while it is linked in its active list. Particle systems
// are handed out as handles (pool index in the low 16 bits, the system's
// serial in the high 16 bits) that stay safe after the system is reused.
// No GL calls, so tests run without a window. Main thread only.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/array.h"
#include "core/linkedlist.h"

class ParticleSystem;
class RenderFX;
struct sParticleTemplate;

using ParticleHandle = uint32_t;

class EffectPools {
 public:
  static constexpr int32_t kRenderFXReserve = 300;
  static constexpr int32_t kParticleReserve = 1200;
  static constexpr int32_t kTemplateReserve = 50;
  // Handles carry a 16-bit index, and index 0xFFFF is never a system.
  static constexpr int32_t kMaxParticleSystems = 0xFFFF;

  // The last pools made receive the particle templates' hooks (deletion, reload).
  EffectPools();
  ~EffectPools();
  EffectPools(const EffectPools&) = delete;
  EffectPools& operator=(const EffectPools&) = delete;

  // Fills both pools; a second call keeps the objects it made.
  void Preallocate();
  // Deletes every pooled object (the renderer's end).
  void FreeAll();

  // A reset effect linked at the end of the active list; never null (the
  // pool grows when every effect is in use).
  RenderFX* CreateRenderFX();
  // Unlinks every active effect that follows the entity.
  void StopRenderFXOfEntity(uint32_t entityId);

  // A system set up for the template and linked in the active list; 0 for
  // a null template or when the pool cannot grow any more.
  ParticleHandle CreateParticles(const sParticleTemplate* particleTemplate);
  // Fire and forget: a system placed at the position with the rotation rows
  // r[0..8]; it ends itself when its emitters are done.
  void SpawnParticlesAt(const sParticleTemplate* particleTemplate, float x, float y, float z, const float r[9]);
  // Ends the system when the handle is still current; stale handles do nothing.
  void ReleaseParticles(ParticleHandle handle);
  // The system a current handle names, else null.
  ParticleSystem* GetParticleSystem(ParticleHandle handle) const;
  // The one way back to the pool (release, a finished system, map unload):
  // unlinked, serial bumped, releaseWhenFinished 1, not paused, game time,
  // clip polygon empty. The template binding stays.
  void ReleaseSystem(ParticleSystem* system);
  // Every active system steps by the game or the frame time; finished
  // systems that release themselves go back to the pool.
  void UpdateParticleSystems(float gameStep, float frameStep);
  // The map is gone: both active lists empty.
  void ClearActive();

  // The template is about to be deleted: its systems are released, unbound
  // from it and its index entry dropped.
  void ForgetTemplate(const sParticleTemplate* particleTemplate);
  // The editor's live update: every active system of the template takes the
  // template's emitters again, reseeded, with no direction.
  void RefreshSystems(const sParticleTemplate* particleTemplate);

  Array<RenderFX*> renderFXPool;        // owned
  Array<ParticleSystem*> particlePool;  // owned
  // The pool indices of the systems bound to each template, in binding order,
  // and how many of them were released since (so a template whose systems
  // are all running is not scanned).
  struct sTemplateSystems {
    std::vector<uint16_t> indices;
    int32_t idle = 0;
  };
  std::unordered_map<const sParticleTemplate*, sTemplateSystems> templateIndex;
  LinkedList<RenderFX>::sHead activeRenderFX;
  LinkedList<ParticleSystem>::sHead activeParticleSystems;

 private:
  static uint16_t NextSerial(uint16_t serial) { return serial == 0xFFFF ? 1 : uint16_t(serial + 1); }
  // A new system appended to the pool, or -1 when the pool is at its limit.
  int32_t AppendSystem();
  // Every system below this index is bound to a template.
  int32_t firstUnbound = 0;
};

// The editor's refresh of a template's running systems (the renderer's pools).
void ParticleTemplate_RefreshSystems(const sParticleTemplate* particleTemplate);
