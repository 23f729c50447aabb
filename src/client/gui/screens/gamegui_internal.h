#pragma once
// Small helpers the game screens' files share.
#include "client/gui/gui_item.h"

namespace gamegui {
// Shows or hides the item; nothing for null.
inline void SetShown(GUI::Item* item, bool shown) {
  if (!item) return;
  if (shown)
    item->Show();
  else
    item->Hide();
}
}  // namespace gamegui
