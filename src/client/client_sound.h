#pragma once
// What the client asks of the sound system beyond plain plays: the source
// playing a sound, and sounds that a server names in its updates.
#include <cstdint>

#include "client/sound/soundmanageropenal.h"
#include "common/kernel/maths.h"

// The source playing this sound for this owner; null when none.
SoundManagerOpenAL::sSource* Client_FindPlayingSource(uint32_t soundHash, int32_t ownerId);

// Plays a sound a server named, at a position for an owner. The name comes
// from another machine in co-op: one this install does not define is dropped
// with a line (at most once a second per peer), never the error box.
// False when nothing was played.
bool Client_PlayServerSound(uint64_t peer, uint32_t soundHash, int32_t ownerId, const Vector3& position);
