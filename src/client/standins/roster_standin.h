#pragma once
// STAND-IN for the roster until it lands.
namespace Roster {
void Init();
void Clear();
void Save();
}  // namespace Roster
