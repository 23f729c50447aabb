#pragma once
// Small helpers the game screens' files share.
#include "client/gui/gui_item.h"
#include "client/gui/gui_widgets.h"
#include "core/utils.h"
#include "common/objectlibrary/objectlibrary.h"

namespace gamegui {
// Shows or hides the item; nothing for null.
inline void SetShown(GUI::Item* item, bool shown) {
  if (!item) return;
  if (shown)
    item->Show();
  else
    item->Hide();
}

GUI::StaticText* TextChild(GUI::Item* parent, const char* name);
GUI::StaticImage* ImageChild(GUI::Item* parent, const char* name);
// Makes the item the first child of the parent (drawn first).
void LinkAsFirstChild(GUI::Item* item, GUI::Item* parent);
// Moves the item so that what it shows lies inside the window (centred on
// it where it is larger): a ring menu opened by the window's edge, a hover
// card beside a man by the edge.
void KeepOnScreen(GUI::Item* item);

// The catalogue's equipment of a roster name: null for an empty name; an
// unknown one gets the catalogue's data box (local data) and is null too.
inline Equipment_Template* EquipmentNamed(const sFixedHashedString<32>& name) {
  if (!name.hash || !name.name[0] || !g_ObjectLibrary) return nullptr;
  return g_ObjectLibrary->GetEquipment(name.name);
}
}  // namespace gamegui
