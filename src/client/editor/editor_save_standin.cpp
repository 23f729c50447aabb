// STAND-IN for the editor's map saving until it lands: writes the map file
// the editor opened with its "Entities" replaced by the client's entities,
// through FileManager::SaveXML (temporary file, rename).
#include <tinyxml2.h>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "common/kernel/filemanager.h"
#include "common/kernel/log.h"

bool Editor_SaveMapStandIn(const char* path) {
  if (!g_GameClient || !g_GameClient->map || !g_FileManager || !path) return false;
  tinyxml2::XMLDocument doc;
  if (!g_FileManager->LoadXML(g_GameClient->map->GetFilePath(), &doc, false)) return false;
  tinyxml2::XMLElement* root = doc.FirstChildElement("Map");
  if (!root) return false;
  if (tinyxml2::XMLElement* old = root->FirstChildElement("Entities")) root->DeleteChild(old);
  tinyxml2::XMLElement* list = root->InsertNewChildElement("Entities");
  EditorClientScope scope;
  for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next)
    n->owner->SerializeXMLWrite(list->InsertNewChildElement("Entity"));
  return g_FileManager->SaveXML(&doc, path);
}
