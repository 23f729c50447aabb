/*
 * Journals the font manager's construction, destruction and folder load; no font is read, and
 * g_FontManager starts null.
 */
#include "client/standins/fontmanager_standin.h"

#include "client/standins/standin_journal.h"

CFontManager* g_FontManager = nullptr;

CFontManager::CFontManager() { Standin_Record("CFontManager::CFontManager"); }
CFontManager::~CFontManager() { Standin_Record("CFontManager::~CFontManager"); }
void CFontManager::LoadAll(const char* folder) { Standin_Record("CFontManager::LoadAll %s", folder); }
