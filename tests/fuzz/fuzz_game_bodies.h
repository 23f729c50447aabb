#pragma once
// Fuzz bodies of the game's remote readers, on the shipped sample map (loaded
// once per process; see fuzz_game_world.h). Each input is a flags byte and
// frames of a 16-bit little-endian length and its bytes (fuzz_game_world.h).
//
// Fuzz_ClientUpdates: each frame is a decompressed server update as a remote
// host sends it (sequence numbers are moved on so they stay new); the client
// reads it (Net_ReadServerUpdate, ParseServerSnapshot, every entity's
// ReadSnapshot and Net_OnEntityEvent, the server-message handlers) and runs
// its frames, then is put back to the recorded state. Flags bit 0: a frame
// after every update.
//
// Fuzz_ServerCommands: each frame is a decompressed client message of the
// remote guest (Net_ProcessClientMessage, Net_OnClientCommand, loadouts,
// client entity events on the troopers it shares); the server and the local
// client then run their frames. Flags bit 0: a frame after every message.
//
// Both return 0; a broken invariant (an error box, a value outside the map
// that reached an entity) aborts.
#include <cstddef>
#include <cstdint>

int Fuzz_ClientUpdates(const uint8_t* data, size_t size);
int Fuzz_ServerCommands(const uint8_t* data, size_t size);
