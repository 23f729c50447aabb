#pragma once
// The system clipboard (SDL2). Text only.

// Puts UTF-8 text on the clipboard; false when there is no clipboard (no
// video subsystem, headless runs).
bool OS_SetClipboardText(const char* text);
