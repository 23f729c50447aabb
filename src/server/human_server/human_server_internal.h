#pragma once
// Helpers shared by the files of the server human.
#include <cstdint>

class Entity_Common;
class Equipment;
struct EntityType;
class Human_Server;
struct sHumanCommand;

namespace HumanInternal {
// Game time in milliseconds: the clock of the humans' timed commands.
int32_t Now();
// Unscaled server time in milliseconds.
uint32_t ServerTime();
// Named numbers of the gameplay settings (0 and the dictionary's line when missing).
float HumanParam(const char* name);
float SoundRange(const char* name);
bool IsOfTypeName(const Entity_Common* e, const char* typeName);
// The current game's entity of that id when it is of the type, else null: a
// command's target is looked up again each run, as ids are reused.
Entity_Common* EntityOfType(uint32_t id, const EntityType* type);
// A reliable entity event with a byte payload: through the entity's own
// event while it fits one pooled message, else as a server message in a
// heap block of the bytes plus 3.
void SendEntityEventBytes(Entity_Common* entity, int32_t event, uint32_t clientMask, const uint8_t* bytes,
                          int32_t size);
// 100 / "efficiencyPercent" of a tool; an efficiency below 2 (missing
// included) counts as full speed.
float EfficiencyFactor(const Equipment* tool);
// A time in milliseconds times a factor, truncated and kept in
// 0..TemplateXML::kMaxActionMs: the time of one action.
int32_t ScaledMs(float ms, float factor);
}  // namespace HumanInternal

// Handlers of the commands on doors, windows and obstacles.
namespace HumanBuildingCommands {
bool OpenCloseDave(Human_Server* h, sHumanCommand* c);
bool UnlockDave(Human_Server* h, sHumanCommand* c);
bool RamDave(Human_Server* h, sHumanCommand* c);
bool BreakWindow(Human_Server* h, sHumanCommand* c);
bool Jump(Human_Server* h, sHumanCommand* c);
}  // namespace HumanBuildingCommands

// Handlers of the commands that use an item against the world.
namespace HumanEquipmentCommands {
bool ThrowGrenade(Human_Server* h, sHumanCommand* c);
bool LaunchProjectile(Human_Server* h, sHumanCommand* c);
bool PlaceCharge(Human_Server* h, sHumanCommand* c);
bool SpyCamera(Human_Server* h, sHumanCommand* c);
// The throw animation for the target's side (+ left) and ground distance.
const char* GrenadeThrowAnimation(float side, float distance);
}  // namespace HumanEquipmentCommands

// Handlers of the commands between people.
namespace HumanPeopleCommands {
bool Surrender(Human_Server* h, sHumanCommand* c);
bool Arrest(Human_Server* h, sHumanCommand* c);
bool Melee(Human_Server* h, sHumanCommand* c);
}  // namespace HumanPeopleCommands
