// STAND-IN: see hud_standin.h.
#include "client/standins/hud_standin.h"

sHoverPick& GameInput_HoverPick() {
  static sHoverPick s_Pick;
  return s_Pick;
}
