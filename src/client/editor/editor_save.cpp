// Saving the edited map. A save never loses a map: the previous file is
// copied (not moved) to "<name>backup.<ext>" first, and the new one is
// written to a temporary file renamed over the old, so a failed or cut-off
// write leaves the previous map where it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/gui/guimanager.h"
#include "client/scene/screenshots.h"
#include "client/scene/terrain_materials.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/utils_path.h"
#include "common/map/map.h"

namespace {

void SaveEntities(tinyxml2::XMLElement* entities, const char* childTag, void* client) {
  static_cast<GameClient*>(client)->SaveEntityCallback(entities, childTag);
}

// The backup name: the extension cut off, then "backup." and the extension.
void BackupPath(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(path, '.');
  if (!dot || (slash && dot < slash)) {
    snprintf(out, size, "%sbackup.", path);
    return;
  }
  snprintf(out, size, "%.*sbackup%s", int(dot - path), path, dot);
}

// The map file and its terrain files, as far as they were written.
void IndexWritten(const char* mapPath) {
  if (!g_FileManager) return;
  g_FileManager->IndexWrittenFile(mapPath);
  char path[kPathSize + 16];
  for (const char* extension : {"tga", "mat"})
    if (Utils::ReplaceExtension(mapPath, extension, path, int32_t(sizeof(path))))
      g_FileManager->IndexWrittenFile(path);
}

// The player's copy of a shipped map (saved outside developer mode to the
// user folder's data) keeps the picture its mission card ships with: the
// install's thumbnail beside the install's map. False for any other map.
bool ShippedThumbnail(const char* real, const char* thumbnail, char* out, size_t size) {
  if (g_DevMode || !g_UserFolder[0]) return false;
  const size_t n = strlen(g_UserFolder);
  if (strncmp(real, g_UserFolder, n) != 0 || strncmp(real + n, "/data/", 6) != 0) return false;
  if (strncmp(thumbnail, g_UserFolder, n) != 0 || thumbnail[n] != '/') return false;
  const char* installMap = real + n + 1;
  const char* installThumbnail = thumbnail + n + 1;
  struct stat st;
  if (stat(installMap, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (stat(installThumbnail, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  snprintf(out, size, "%s", installThumbnail);
  return true;
}

void ShowBox(const char* caption, const char* text) {
  if (g_GUIManager) g_GUIManager->ShowMessageBoxOK(caption, text);
}
}  // namespace

bool Editor_CopyFileSafely(const char* from, const char* to) {
  FILE* in = fopen(from, "rbe");
  if (!in) return false;
  const bool ok = Utils::ReplaceFileStream(to, nullptr, true, [in](FILE* out) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0)
      if (fwrite(buffer, 1, n, out) != n) return false;
    return !ferror(in);
  });
  fclose(in);
  return ok;
}

void Editor_RealMapPath(const Map* map, char* out, size_t size) {
  const char* stored = map && map->GetFilePath() ? map->GetFilePath() : "";
  const FileManager::sIndexEntry* entry = g_FileManager ? g_FileManager->FindEntry(stored) : nullptr;
  const char* real = entry && entry->path ? entry->path : stored;
  // Outside developer mode the install's data stays as shipped: its maps are
  // saved to the same path in the user folder's data, which the game reads
  // before the install's.
  if (!g_DevMode && g_UserFolder[0] && strncmp(real, "data/", 5) == 0)
    snprintf(out, size, "%s/%s", g_UserFolder, real);
  else
    snprintf(out, size, "%s", real);
}

bool Editor::SaveMap() {
  Map* map = g_GameClient ? g_GameClient->map : nullptr;
  if (!map || !map->GetFilePath()) return false;
  // A placement preview goes.
  ClearSelection();
  // Targets whose entity is gone.
  for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next) {
    Array<uint32_t>& targets = n->owner->targets;
    for (int32_t i = 0; i < targets.Count();) {
      if (Editor_FindEntity(targets[i]))
        ++i;
      else
        targets.RemoveAt(i);
    }
  }
  // Entities are saved from the entities tool.
  const eEditorTool noted = tool;
  SetTool(EDITOR_TOOL_ENTITIES);
  // Where the map is read from and where it is written.
  char stored[kPathSize];
  snprintf(stored, sizeof(stored), "%s", map->GetFilePath());
  char real[kPathSize];
  Editor_RealMapPath(map, real, sizeof(real));
  char backup[kPathSize + 16];
  BackupPath(real, backup, sizeof(backup));
  if (!Editor_MakeFoldersFor(real))
    g_Logger.Printf("[Error] Editor::SaveMap() cannot create the folders of %s\n", real);
  // A copy, so the map stays in place whatever happens next.
  if (access(real, F_OK) == 0 && !Editor_CopyFileSafely(real, backup))
    g_Logger.Printf("[Error] Editor::SaveMap() cannot create backup for map, probably no write access.\n");
  // The map saves under the path it is written to.
  const bool moved = strcmp(stored, real) != 0;
  if (moved) map->SetFilePath(real);
  // The library does not depend on the map: the map is still saved, but
  // the save is not reported done.
  const bool libraryWritten = particlesPanel.SaveParticleLibrary();
  if (!libraryWritten)
    g_Logger.Printf("[Error] Editor::SaveMap() cannot save the particle library, probably no write access.\n");
  // A terrain write that fails leaves the previous files, and the map file
  // is then not written either, so it never names materials its terrain
  // files do not have.
  char failed[kPathSize + 16] = {};
  if (!brushes.IsTerrainSaved()) {
    brushes.Stamp(brushes.layersFramebuffer);
    if (Terrain::WriteMaterialsFile(real, map->materials)) {
      brushes.terrainSaved = true;
    } else {
      g_Logger.Printf("[Error] Editor::SaveMap() cannot save the terrain of %s, probably no write access.\n", real);
      Utils::ReplaceExtension(real, "mat", failed, int32_t(sizeof(failed)));
    }
  }
  // The map file.
  if (!failed[0] && map->Save(&SaveEntities, g_GameClient) != 0) {
    g_Logger.Printf("[Error] Editor::SaveMap() cannot save map to %s, probably no write access.\n", real);
    snprintf(failed, sizeof(failed), "%s", real);
  }
  if (failed[0]) {
    char text[kPathSize + 48];
    snprintf(text, sizeof(text), "Could not save map to:\n%s", failed);
    ShowBox("Error", text);
    if (moved) map->SetFilePath(stored);
    return false;
  }
  // The thumbnail, and the path the map is known by again.
  char thumbnail[kPathSize];
  snprintf(thumbnail, sizeof(thumbnail), "%s", map->GetThumbnailPath());
  if (moved) map->SetFilePath(stored);
  // What was written joins the file index: the map reads back from it below,
  // and a "data/" path finds the user folder's copy from now on.
  IndexWritten(real);
  map->Load();
  char shipped[kPathSize];
  bool thumbnailWritten = true;
  if (thumbnail[0] && ShippedThumbnail(real, thumbnail, shipped, sizeof(shipped)))
    thumbnailWritten = Editor_CopyFileSafely(shipped, thumbnail);
  else if (thumbnail[0])
    thumbnailWritten = SaveMapThumbnail(thumbnail);
  if (thumbnailWritten && thumbnail[0] && g_FileManager) g_FileManager->IndexWrittenFile(thumbnail);
  if (!thumbnailWritten || !libraryWritten) {
    char text[kPathSize + 48];
    snprintf(text, sizeof(text), "Could not save map to:\n%s", thumbnailWritten ? "the particle library" : thumbnail);
    ShowBox("Error", text);
    SetTool(noted);
    return true;
  }
  ShowBox("Map saved to:", real);
  mapSaved = true;
  SetTool(noted);
  return true;
}
