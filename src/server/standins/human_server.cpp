// STAND-IN for the server human (see human_server.h).
#include "server/standins/human_server.h"

#include <tinyxml2.h>

#include "common/entitytype/entitytype.h"
#include "server/ai/ai_brain.h"
#include "server/ai/behaviormanager.h"

// Registers the "Human" type with its factory and runs a human from placement to death.
// SerializeXMLRead must come before Init, which uses needsRescue to set secured and the template's
// behaviours to choose the brain. Update then drives that brain while the human is alive, and Kill
// stops it.
EntityType* Human_Server::s_EntityType =
    EntityType::Register("Human", nullptr, &Human_Server::Create, nullptr);

Entity_Server* Human_Server::Create(Entity_Template* tmpl) {
  // Other template kinds are refused, which keeps the static_cast in GetHumanTemplate valid.
  auto* human = dynamic_cast<Human_Template*>(tmpl);
  if (!human) return nullptr;
  return new Human_Server(human);
}

Human_Server::Human_Server(Human_Template* tmpl) : Entity_Server(tmpl), humanNode(this) {
  humanNode.LinkAtEnd(&LinkedList<Human_Server>::ClassList());
  humanType = tmpl ? tmpl->type : HUMAN_GOODGUY;
  revealed = !(tmpl && tmpl->isConcealed);
}

Human_Server::~Human_Server() {
  humanNode.Unlink();
  delete brain;
}

EntityType* Human_Server::GetEntityType() const { return s_EntityType; }

void Human_Server::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Server::SerializeXMLRead(element);
  if (element) needsRescue = element->BoolAttribute("needsRescue", false);
}

void Human_Server::Init() {
  Entity_Server::Init();
  // A trooper is secured unless its placement says it needs rescue.
  secured = humanType == HUMAN_GOODGUY && !needsRescue;
  // Init can run again, so the previous brain is freed first.
  delete brain;
  brain = nullptr;
  const Human_Template* t = GetHumanTemplate();
  if (t && t->startingBehavior.hash != 0) {
    // A starting behaviour that is named but not found leaves brain null, hence the checks in
    // Update and Kill.
    if (const AI::sBehavior* start = BehaviorManager::Find(t->startingBehavior.hash)) {
      auto* npc = new AI::BrainNPC(this);
      npc->Init(start, BehaviorManager::Find(t->defaultBehavior.hash),
                BehaviorManager::Find(t->combatBehavior.hash));
      brain = npc;
    }
  } else {
    brain = new AI::BrainPlayer(this);
  }
}

void Human_Server::Update(int32_t) {
  if (brain && IsAlive()) brain->Update();
}

void Human_Server::Kill() {
  if (brain) brain->StopActivity();
  if (health > 0.0f) health = 0.0f;
  // Full visibility also keeps Perception_Run from clearing the spotted flag.
  fogOfWarVisibility = FOW_FULL;
}
