#include "client/gameinput.h"

#include "client/entities/actionwp_client.h"
#include "client/entities/grenadetarget_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "common/kernel/linkedlist.h"

GameInput* g_GameInput = nullptr;

GameInput::GameInput() = default;

GameInput::~GameInput() = default;

Human_Client* GameInput::GetControlledHuman(Entity_Client* entity) {
  if (!entity) return nullptr;
  if (auto* human = dynamic_cast<Human_Client*>(entity)) return human;
  if (entity->IsOfType(GrenadeTarget_Client::s_EntityType)) {
    if (entity->targets.Count() == 0 || !g_GameClient) return nullptr;
    auto* wp = dynamic_cast<ActionWP_Client*>(g_GameClient->GetEntity(entity->targets[0]));
    return wp ? wp->GetHuman() : nullptr;
  }
  if (auto* wp = dynamic_cast<ActionWP_Client*>(entity)) return wp->GetHuman();
  return nullptr;
}

void GameInput::SetSelectedHuman(Entity_Client* entity) {
  Human_Client* human = GetControlledHuman(entity);
  const uint32_t own = g_GameClient ? 1u << (g_GameClient->connection.ownPlayerIndex & 3) : 0u;
  if (human && !(human->controllerMask & own)) human = nullptr, entity = nullptr;
  g_SelectedHuman = human;
  selectedId = entity ? entity->GetId() : 0;
}

void GameInput::ValidateSelection() {
  if (!g_GameClient) return;
  if (selectedId != 0) {
    auto* e = static_cast<Entity_Client*>(g_GameClient->GetEntity(selectedId));
    bool drop = e == nullptr;
    if (auto* wp = dynamic_cast<ActionWP_Client*>(e)) drop = wp->GetHuman() == nullptr;
    if (drop) {
      selectedId = 0;
      if (mode != GAMEINPUT_MODE_NONE) {
        mode = GAMEINPUT_MODE_NONE;
        for (sMouseButton& b : buttons) b.entityId = 0;
      }
    }
  }
  if (hoveredId != 0 && !g_GameClient->GetEntity(hoveredId)) hoveredId = 0;
}

void GameInput::StartTargetPlacement(Entity_Client* target) {
  if (!pendingTargetPlacement || !target) return;
  pendingTargetPlacement = 0;
  SetSelectedHuman(target);
  mode = GAMEINPUT_MODE_THROW_TARGET_DRAG;
  Vector3 ground;
  if (g_GameClient && g_GameClient->GetMouseGroundPoint(&ground)) {
    Matrix3 identity;
    target->SetTransform(target->GetScale(), Vector3(ground.x, target->GetPosition().y, ground.z), identity);
  }
  if (target->targets.Count() > 0 && g_GameClient)
    if (auto* wp = dynamic_cast<ActionWP_Client*>(g_GameClient->GetEntity(target->targets[0]))) wp->UpdateThrowArc();
}

void GameInput::Reset() {
  ClearMouseRecords();
  mode = GAMEINPUT_MODE_NONE;
  selectedId = 0;
  hoveredId = 0;
  // The stroke's ribbon goes to the line history with the drawing handler.
  stroke.Clear();
}

void GameInput::ClearMouseRecords() {
  for (sMouseButton& b : buttons) b = sMouseButton();
}
