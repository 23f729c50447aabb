/*
 * Keeps one particle system in step with an entity. Init creates it from the template's particles
 * and stores only a handle, which GetSystem looks up afresh at each use because the system can be
 * gone. UpdateEmitter then writes the entity's placement into it: at the end of Init, after each
 * snapshot and, with the editor open, on each update.
 */
#include "client/entities/envparticles_client.h"

#include <tinyxml2.h>

#include "client/game_client.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/particlesystem.h"
#include "client/editing.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/particles/particletemplate.h"

EntityType* EnvParticles_Client::s_EntityType = EnvParticles_Client::Register("EnvParticles");

EnvParticles_Client::~EnvParticles_Client() {
  // An Init that returned early leaves hasSystem at 0, so there is nothing to release.
  if (hasSystem && GetSystem() && g_GameClient) g_GameClient->ReleaseParticles(handle);
}

ParticleSystem* EnvParticles_Client::GetSystem() const {
  return g_GameRenderer && handle ? g_GameRenderer->effects.GetParticleSystem(handle) : nullptr;
}

void EnvParticles_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (element) element->InsertNewChildElement("EnvParticles");
}

void EnvParticles_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
}

void EnvParticles_Client::Init() {
  Entity_Client::Init();
  const Entity_Template* t = entityTemplate;
  if (!t || t->GetEntityType() != EnvParticles_Template::s_EntityType || !g_ObjectLibrary || !g_GameClient) return;
  const sParticleTemplate* particles =
      g_ObjectLibrary->GetParticleTemplateByHash(static_cast<const EnvParticles_Template*>(t)->particles);
  if (!particles) return;
  handle = g_GameClient->CreateParticles(particles);
  ParticleSystem* system = GetSystem();
  if (system && g_GameClient->gameTime == 0) {
    // At map start the effect is already under way.
    system->paused = 0;
    ParticleSystem::Prewarm(system, kPrewarmSeconds);
  }
  // The first emitter alone decides, and it must be settled before UpdateEmitter, which chooses
  // between the box and the rotated axes by it.
  boxEmitter = particles->emitters.Count() > 0 && particles->emitters[0] &&
               particles->emitters[0]->shape == PARTICLESHAPE_SPHERE;
  UpdateEmitter();
  hasSystem = 1;
}

void EnvParticles_Client::UpdateEmitter() {
  ParticleSystem* system = GetSystem();
  if (!system) return;
  if (Editing::IsOpen()) system->releaseWhenFinished = 0;
  const Matrix3 r = GetRotation();
  float rows[3][3];
  if (boxEmitter) {
    // An upright box centred at the entity.
    const float size[3] = {boxSize.x, boxSize.y, boxSize.z};
    // Rotation and scale play no part here: a boxSize of (4, 1, 2) gives a diagonal of 4, 1, 2.
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j) rows[i][j] = i == j ? size[i] : 0.0f;
  } else {
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j) rows[i][j] = r[i * 3 + j] * scale;
  }
  // The system's transform takes the axes as columns.
  const float p[3] = {position.x, position.y, position.z};
  for (int32_t i = 0; i < 3; ++i) {
    // The swapped indices transpose: the first axis, rows[0], fills column 0. An unrotated entity
    // at scale 2 gets 2 on the diagonal and its position in the fourth column.
    for (int32_t j = 0; j < 3; ++j) system->worldTransform[i][j] = rows[j][i];
    system->worldTransform[i][3] = p[i];
  }
  system->moved = 1;
  system->paused = 0;
}

void EnvParticles_Client::ReadSnapshot(BitPacker* in) {
  Entity_Client::ReadSnapshot(in);
  // Must follow the base read, so that the emitter takes the placement just received.
  UpdateEmitter();
}

void EnvParticles_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  if (Editing::IsOpen()) UpdateEmitter();
}
