#pragma once
// STAND-IN for the localisation tables of the GUI until they land.
#include <cstdint>

class CLocalizationManager {
 public:
  CLocalizationManager();
  ~CLocalizationManager();
  void LoadAll();
  // The localised text of an id; null when the id is unknown (always, here).
  const char* GetTextForId(const char* id, int32_t flags) const;
};
extern CLocalizationManager* g_LocalizationManager;
