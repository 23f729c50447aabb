#pragma once
// Helpers shared by the GUI library's own files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class RenderInstance2D;

namespace GUI {

class Item;

// The "<folder>/<name>" paths of the folder's files that pass the filter,
// each name once: opened through the search roots, a mod's copy replaces the
// original instead of adding to it.
void ListDataFiles(const char* folder, const char* filter, std::vector<std::string>& out);

// Marks the sprite for rebuilding at the position (depth 0) and updates it.
void PlaceSprite(RenderInstance2D* sprite, const float* position, int32_t ms);

// Length of the text without a UTF-8 sequence cut short at its end.
size_t TrimIncompleteUtf8(const char* text, size_t length);

// Plays an interface sound for the item through a PlaySound action it owns
// (made on first use and kept in *slot).
struct sAction;
void PlayItemSound(Item* owner, sAction** slot, const char* sound);

}  // namespace GUI
