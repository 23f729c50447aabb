#pragma once
// Helpers shared by the files of the server human.
#include <cstdint>

class Entity_Common;
namespace AI {
class Brain;
}

namespace HumanInternal {
// Game time in milliseconds: the clock of the humans' timed commands.
int32_t Now();
// Unscaled server time in milliseconds.
uint32_t ServerTime();
// Named numbers of the gameplay settings (0 and the dictionary's line when missing).
float HumanParam(const char* name);
float SoundRange(const char* name);
bool IsOfTypeName(const Entity_Common* e, const char* typeName);
// A reliable entity event with a byte payload: through the entity's own
// event while it fits one pooled message, else as a server message in a
// heap block of the bytes plus 3.
void SendEntityEventBytes(Entity_Common* entity, int32_t event, uint32_t clientMask, const uint8_t* bytes,
                          int32_t size);
}  // namespace HumanInternal

// The player brain's engagement target for the snapshot: true while it
// engages (its states 3 and 4), with the target's id.
bool AI_GetPlayerBrainTarget(const AI::Brain* brain, uint32_t* targetId);
