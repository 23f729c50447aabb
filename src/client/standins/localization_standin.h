#pragma once
// STAND-IN for the localisation tables of the GUI until they land.
class CLocalizationManager {
 public:
  CLocalizationManager();
  ~CLocalizationManager();
  void LoadAll();
};
extern CLocalizationManager* g_LocalizationManager;
