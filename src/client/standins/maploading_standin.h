#pragma once
// STAND-IN for the client's map loading and map lists until they land.
#include <cstdint>

// One bundle of the mission select's map groups.
struct sMapBundle {
  uint8_t bytes[204];
};

namespace Game {
// Unloads the map and asks for it again (the server's copy, or a local load in the editor).
void RestartMap();
}  // namespace Game
