#pragma once
// What the client asks of the sound system: plain plays by name, the source
// playing a sound, and sounds that a server names in its updates.
#include <cstdint>

#include "client/sound/soundmanageropenal.h"
#include "core/maths.h"

// Plays one of our own sounds (owner 0, no position) at once or after delay ms.
void Client_PlaySound(const char* name, int32_t delay = 0, float volume = 1.0f);

// The source playing this sound for this owner; null when none.
SoundManagerOpenAL::sSource* Client_FindPlayingSource(uint32_t soundHash, int32_t ownerId);

// Plays a sound a server named, at a position for an owner. The name comes
// from another machine in co-op: one this install does not define, or a
// position that is not finite, is dropped with a line (at most once a second
// per kind), never the error box. False when nothing was played.
bool Client_PlaySoundFromServer(uint32_t soundHash, int32_t ownerId, const Vector3& position);
