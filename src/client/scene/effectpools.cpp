/*
 * Hands out sprite effects and particle systems from pools and takes them back, with list
 * membership deciding what is free. CreateParticles prefers an idle system already bound to the
 * template, then an unbound one, then a new one. ReleaseSystem keeps the binding, so the next
 * request for that template can find the system through templateIndex. Hooks set by the
 * constructor tie this to the templates: deleting one unbinds its systems, reloading one rebuilds
 * the emitters of those running. The idle counts, firstUnbound and the serials must stay in step
 * with the lists, so particle systems should go back through ReleaseSystem rather than a bare
 * Unlink.
 */
#include "client/scene/effectpools.h"

#include "client/render/renderfx.h"
#include "client/scene/particlesystem.h"
#include "core/log.h"
#include "core/os.h"
#include "core/ratelimit.h"
#include "common/particles/particletemplate.h"

namespace {
// The pools that receive the templates' hooks.
EffectPools* g_HookedPools = nullptr;

void BeforeTemplateDeleted(const sParticleTemplate* t) {
  if (g_HookedPools) g_HookedPools->ForgetTemplate(t);
}
void AfterTemplateReloaded(const sParticleTemplate* t) {
  if (g_HookedPools) g_HookedPools->RefreshSystems(t);
}

enum eRefusal : uint32_t { REFUSED_NULL_TEMPLATE = 1, REFUSED_POOL_FULL = 2 };
bool AllowRefusalLine(eRefusal kind) {
  // Static, so the limiter remembers earlier refusals between calls and is shared by all pools.
  // Times are in microseconds, which makes 1000000 one second.
  static LogRateLimiter<2> s_Log;
  return s_Log.Allow(0, kind, OS_GetTimeMicroseconds(), 1000000u);
}
}  // namespace

EffectPools::EffectPools() {
  g_HookedPools = this;
  ParticleTemplateHooks::SetHooks(BeforeTemplateDeleted, AfterTemplateReloaded);
}

EffectPools::~EffectPools() {
  FreeAll();
  // If newer pools have taken the hooks since, they keep them; clearing them here would cut those
  // pools off from template deletions.
  if (g_HookedPools == this) {
    g_HookedPools = nullptr;
    ParticleTemplateHooks::SetHooks(nullptr, nullptr);
  }
}

// Everything is unlinked before it is deleted, so neither list is left pointing into freed
// objects. The index goes too, since it holds positions in the emptied pool.
void EffectPools::FreeAll() {
  while (activeRenderFX.first) activeRenderFX.first->Unlink();
  while (activeParticleSystems.first) activeParticleSystems.first->Unlink();
  for (RenderFX* fx : renderFXPool) delete fx;
  for (ParticleSystem* system : particlePool) delete system;
  renderFXPool.Free();
  particlePool.Free();
  templateIndex.clear();
  firstUnbound = 0;
}

void EffectPools::Preallocate() {
  if (renderFXPool.Count() < kRenderFXReserve) {
    renderFXPool.Reserve(kRenderFXReserve);
    // Starts at the present count, so only the shortfall is made: a pool of 100 effects gets 200
    // more to reach 300.
    for (int32_t i = renderFXPool.Count(); i < kRenderFXReserve; ++i) renderFXPool.Add(new RenderFX);
  }
  if (particlePool.Count() < kParticleReserve) {
    particlePool.Reserve(kParticleReserve);
    for (int32_t i = particlePool.Count(); i < kParticleReserve; ++i) particlePool.Add(new ParticleSystem);
  }
  templateIndex.reserve(kTemplateReserve);
}

// ---------------------------------------------------------------------------
// Sprite effects

RenderFX* EffectPools::CreateRenderFX() {
  for (RenderFX* fx : renderFXPool) {
    if (fx->IsLinked()) continue;
    // Effects are reset when handed out, not when stopped, which is why a plain Unlink is enough
    // to give one back.
    fx->Reset();
    fx->LinkAtEnd(&activeRenderFX);
    return fx;
  }
  g_Logger.Printf(
      "[Error] GameClient::CreateRenderFX() ran out of preallocated effects! This should not happen, but we can "
      "manage it...\n");
  RenderFX* fx = new RenderFX;
  renderFXPool.Add(fx);
  fx->LinkAtEnd(&activeRenderFX);
  return fx;
}

void EffectPools::StopRenderFXOfEntity(uint32_t entityId) {
  LinkedList<RenderFX>* node = activeRenderFX.first;
  while (node) {
    // Taken before the node may be unlinked, as the walk could not go on from it afterwards.
    LinkedList<RenderFX>* next = node->Next();
    if (node->owner->entityId == entityId) node->Unlink();
    node = next;
  }
}

// ---------------------------------------------------------------------------
// Particle systems

int32_t EffectPools::AppendSystem() {
  // With at most 65535 systems the highest index is 65534, which fits both the handle's low half
  // and the 16-bit entries of templateIndex.
  if (particlePool.Count() >= kMaxParticleSystems) return -1;
  g_Logger.Printf(
      "[Error] GameClient::CreateParticles() ran out of preallocated effects! This should not happen, but we can "
      "manage it...\n");
  return particlePool.Add(new ParticleSystem);
}

ParticleHandle EffectPools::CreateParticles(const sParticleTemplate* t) {
  if (!t) {
    if (AllowRefusalLine(REFUSED_NULL_TEMPLATE))
      g_Logger.Printf("[Error] GameClient::CreateParticles() no particle template\n");
    return 0;
  }
  int32_t index = -1;
  auto found = templateIndex.find(t);
  if (found == templateIndex.end()) {
    found = templateIndex.emplace(t, sTemplateSystems()).first;
    found->second.indices.reserve(size_t(t->poolSize > 0 ? t->poolSize : 4));
  } else if (found->second.idle > 0) {
    for (uint16_t i : found->second.indices)
      if (!particlePool[i]->IsLinked()) {
        index = i;
        // Balances the increment ReleaseSystem made when this system went idle.
        --found->second.idle;
        break;
      }
    if (index < 0) found->second.idle = 0;  // off by a system unlinked outside the pools
  }
  if (index < 0) {
    // firstUnbound moves only past bound systems, so repeated calls do not rescan the front of the
    // pool. It rests on the system picked here, which the next search steps over once it is bound.
    for (; firstUnbound < particlePool.Count(); ++firstUnbound)
      if (!particlePool[firstUnbound]->particleTemplate) {
        index = firstUnbound;
        break;
      }
    if (index < 0) index = AppendSystem();
    if (index < 0) {
      if (AllowRefusalLine(REFUSED_POOL_FULL))
        g_Logger.Printf("[Error] GameClient::CreateParticles() %d particle systems in use, %s refused\n",
                        kMaxParticleSystems, t->name.GetText());
      return 0;
    }
    found->second.indices.push_back(uint16_t(index));
  }

  ParticleSystem* system = particlePool[index];
  system->particleTemplate = t;
  // Done for reused systems as well, so one that sat idle while its template was reloaded is set
  // up again from the current template.
  ParticleSystem::RebuildEmitters(system);
  // Index 5 with new serial 3 gives the handle 0x00030005. NextSerial goes from 0xFFFF to 1, so no
  // live system has serial 0 and no handle equals the 0 that means failure.
  system->serial = NextSerial(system->serial);
  system->LinkAtEnd(&activeParticleSystems);
  return uint32_t(index) | uint32_t(system->serial) << 16;
}

ParticleSystem* EffectPools::GetParticleSystem(ParticleHandle handle) const {
  const uint32_t index = handle & 0xFFFFu;
  const uint16_t serial = uint16_t(handle >> 16);
  // The index is checked before the pool is read, because a handle may outlive the pool it came
  // from. A serial that differs means the system has been released or handed out again.
  if (serial == 0 || index >= uint32_t(particlePool.Count())) return nullptr;
  ParticleSystem* system = particlePool[int32_t(index)];
  return system->serial == serial ? system : nullptr;
}

void EffectPools::SpawnParticlesAt(const sParticleTemplate* t, float x, float y, float z, const float r[9]) {
  // A refused creation returns 0, which GetParticleSystem turns into null, so one test covers both
  // steps.
  ParticleSystem* system = GetParticleSystem(CreateParticles(t));
  if (!system) return;
  const float position[3] = {x, y, z};
  for (int32_t row = 0; row < 3; ++row) {
    // The rotation fills columns 0 to 2 and the position column 3: r[5] lands in row 1, column 2,
    // and y in row 1, column 3.
    for (int32_t column = 0; column < 3; ++column) system->worldTransform[row][column] = r[row * 3 + column];
    system->worldTransform[row][3] = position[row];
  }
  system->moved = 1;
}

void EffectPools::ReleaseParticles(ParticleHandle handle) {
  if (ParticleSystem* system = GetParticleSystem(handle)) ReleaseSystem(system);
}

void EffectPools::ReleaseSystem(ParticleSystem* system) {
  // Must run before Unlink, since the link shows that the system was in use. Releasing an idle
  // system again therefore does not count it twice.
  if (system->IsLinked() && system->particleTemplate) {
    auto found = templateIndex.find(system->particleTemplate);
    if (found != templateIndex.end()) ++found->second.idle;
  }
  system->Unlink();
  // Makes the handles given out so far stale at once, not only when the system is next reused.
  system->serial = NextSerial(system->serial);
  system->releaseWhenFinished = 1;
  system->paused = 0;
  system->useFrameTime = 0;
  system->clipPolygon.Clear();
}

void EffectPools::UpdateParticleSystems(float gameStep, float frameStep) {
  LinkedList<ParticleSystem>* node = activeParticleSystems.first;
  while (node) {
    // Saved first because ReleaseSystem unlinks the node when the system has finished.
    LinkedList<ParticleSystem>* next = node->Next();
    ParticleSystem* system = node->owner;
    if (ParticleSystem::Update(system, system->useFrameTime ? frameStep : gameStep)) ReleaseSystem(system);
    node = next;
  }
}

void EffectPools::ClearActive() {
  while (activeRenderFX.first) activeRenderFX.first->Unlink();
  while (activeParticleSystems.first) ReleaseSystem(activeParticleSystems.first->owner);
}

void EffectPools::ForgetTemplate(const sParticleTemplate* t) {
  auto found = templateIndex.find(t);
  if (found == templateIndex.end()) return;
  for (uint16_t i : found->second.indices) {
    ParticleSystem* system = particlePool[i];
    // Released while still bound, because ReleaseSystem looks the template up. It only changes the
    // idle count of the entry, so the loop over the indices stays valid.
    if (system->IsLinked()) ReleaseSystem(system);
    system->particleTemplate = nullptr;
    system->emitters.clear();
    // Lowered to the smallest index freed, or the search in CreateParticles would pass these
    // systems by: if it stood at 40 and system 12 is unbound, it becomes 12.
    if (i < firstUnbound) firstUnbound = i;
  }
  templateIndex.erase(found);
}

void EffectPools::RefreshSystems(const sParticleTemplate* t) {
  // A null template would otherwise match an unbound system in the list and be read just below.
  if (!t) return;
  // Only running systems are visited; idle ones get their emitters rebuilt when CreateParticles
  // hands them out.
  for (LinkedList<ParticleSystem>* node = activeParticleSystems.first; node; node = node->Next()) {
    ParticleSystem* system = node->owner;
    if (system->particleTemplate != t) continue;
    system->emitters.resize(size_t(t->emitters.Count()));
    for (int32_t i = 0; i < t->emitters.Count(); ++i) {
      ParticleSystem::sEmitter::Init(&system->emitters[size_t(i)], system, t->emitters[i]);
      ParticleSystem::sEmitter::Reset(&system->emitters[size_t(i)], true);
    }
    system->direction = Vector3();
  }
}

void ParticleTemplate_RefreshSystems(const sParticleTemplate* t) {
  if (g_HookedPools) g_HookedPools->RefreshSystems(t);
}
