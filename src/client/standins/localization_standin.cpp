/*
 * Journals construction, destruction and loading but holds no text: every lookup returns null, so
 * callers need their own fallback. The global pointer starts null and is not assigned here.
 */
#include "client/standins/localization_standin.h"

#include "client/standins/standin_journal.h"

CLocalizationManager* g_LocalizationManager = nullptr;

CLocalizationManager::CLocalizationManager() { Standin_Record("CLocalizationManager::CLocalizationManager"); }
CLocalizationManager::~CLocalizationManager() {
  Standin_Record("CLocalizationManager::~CLocalizationManager");
}
const char* CLocalizationManager::GetTextForId(const char*, int32_t) const { return nullptr; }
void CLocalizationManager::LoadAll() { Standin_Record("CLocalizationManager::LoadAll"); }
