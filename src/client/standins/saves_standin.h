#pragma once
// STAND-IN for the unlocked equipment and the map results until they land.
namespace UnlockedSaves {
void Load();
}  // namespace UnlockedSaves

namespace MapSaves {
void Clear();
}  // namespace MapSaves
