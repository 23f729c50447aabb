#include "platform/os_clipboard.h"

#include "core/os.h"

#include <SDL.h>

bool OS_SetClipboardText(const char* text) {
  // SDL's clipboard lives in its video subsystem; without a window there is none.
  if (!text || OS_IsHeadless() || SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  return SDL_SetClipboardText(text) == 0;
}
