#pragma once
// STAND-IN for the font manager of the graphics core until it lands.
class CFontManager {
 public:
  CFontManager();
  ~CFontManager();
  // Loads every font definition (".xml") of the folder.
  void LoadAll(const char* folder);
};
extern CFontManager* g_FontManager;
