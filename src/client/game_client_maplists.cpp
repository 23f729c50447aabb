// The map list, the bundles (mission packs) and the quick co-op list. Map
// records are kept by the "data/..." path the server accepts, so a map seen
// under two roots is listed once.
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/game_client.h"
#include "client/saves.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/utils.h"
#include "core/utils_path.h"
#include "common/map/map.h"

namespace {
constexpr const char* kUserMapsBundle = "@menu_m_yourcreations";
constexpr int32_t kMaxPath = FileManager::kMaxPathLength;

bool EndsWithXml(const char* path) {
  const size_t n = strlen(path);
  return n >= 4 && strcmp(path + n - 4, ".xml") == 0;
}

// The files of a folder ending in ".xml", sorted by path (the index keeps
// folder order, which differs between machines).
void ListXmlFiles(const char* folder, Array<FileManager::sIndexEntry*>& out) {
  if (!g_FileManager) return;
  g_FileManager->ListFiles(folder, ".xml", out);
  int32_t kept = 0;
  for (int32_t i = 0; i < out.Count(); ++i)
    if (out[i]->path && EndsWithXml(out[i]->path)) out[kept++] = out[i];
  out.Resize(kept);
  std::sort(out.begin(), out.end(), [](const FileManager::sIndexEntry* a, const FileManager::sIndexEntry* b) {
    return strcmp(a->path, b->path) < 0;
  });
}

// "data/..." from the folder name on: the form every search root resolves.
const char* DataRelative(const char* folder) {
  if (strncmp(folder, "data/", 5) == 0) return folder;
  const char* at = nullptr;
  for (const char* p = strstr(folder, "/data/"); p; p = strstr(p + 1, "/data/")) at = p + 1;
  if (!at) {
    const size_t n = strlen(folder);
    if (n >= 5 && strcmp(folder + n - 5, "/data") == 0) return folder + n - 4;
  }
  return at ? at : folder;
}

Map* LoadMapRecord(const char* path) {
  if (!path || !path[0] || strlen(path) > size_t(kMaxPath)) return nullptr;
  Map* m = new Map(path);
  if (m->Load() != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

// The active mod a bundle file was read from, for the lines about what its
// packs name; none for the game's own file.
struct sModBundle {
  explicit sModBundle(const char* path) {
    const int32_t root = g_FileManager->FindRoot(path);
    if (!g_FileManager->IsModRoot(root)) return;
    ModFallback::Describe(g_FileManager->GetRootFolder(root), mod, sizeof(mod));
    char real[kMaxPath + 1];
    g_FileManager->ResolvePath(path, real);
    Utils::EscapeControlChars(real, file, sizeof(file));
  }
  bool FromMod() const { return mod[0] != 0; }
  // "[Warning] <reader>: the mod <mod> gives <file>, whose <what>\n"
  void Tell(const char* reader, const std::string& what) const {
    g_Logger.Printf("[Warning] %s: the mod %s gives %s, whose %s\n", reader, mod, file, what.c_str());
  }
  char mod[kPathSize * 8 + 8] = "";
  char file[kPathSize * 4] = "";
};

// An active mod's bundle file that cannot be read gives way, once for the
// run, to the file of its path below it.
bool LoadBundleFile(const char* path, tinyxml2::XMLDocument* document, const tinyxml2::XMLElement** root,
                    const char* reader) {
  *root = nullptr;
  if (!g_FileManager) return false;
  // For good: the bundles, then the quick co-op list read the path.
  *root = ModFallback(path).LoadXML(document, reader, "Maps");
  return *root != nullptr;
}
}  // namespace

int32_t GameClient::FindMap(const char* path) const {
  if (!path) return -1;
  for (int32_t i = 0; i < mapList.Count(); ++i)
    if (mapList[i]->GetFilePath() && strcmp(mapList[i]->GetFilePath(), path) == 0) return i;
  return -1;
}

int32_t GameClient::FindMapByHash(uint32_t pathHash) const {
  for (int32_t i = 0; i < mapList.Count(); ++i)
    if (Utils::HashName(mapList[i]->GetFilePath()) == pathHash) return i;
  return -1;
}

void GameClient::LoadMapLists() {
  MapSaves::Load();
  AddMapsFromFolder("data/maps_wip", mapList);
  char user[kPathSize + 32];
  snprintf(user, sizeof(user), "%s/data/maps_wip", g_UserFolder);
  if (g_UserFolder[0]) AddMapsFromFolder(user, mapList);
  if (mapList.Count() > 0) {
    sMapBundle bundle;
    Utils::CopyString(bundle.name, int(sizeof(bundle.name)), kUserMapsBundle);
    bundle.first = 0;
    bundle.end = mapList.Count();
    bundle.userMaps = 1;
    bundleList.Add(bundle);
  }
  Array<FileManager::sIndexEntry*> files;
  ListXmlFiles("data/maps_bundles", files);
  // A bundle file of one path under several roots is read once, by that
  // path: a mod's copy stands in for the game's, as every file does.
  std::vector<std::string> paths;
  for (const FileManager::sIndexEntry* f : files) {
    std::string path;
    if (ModFallback::RootOfListed(f->path, &path) < 0) path = f->path;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  for (const std::string& path : paths) MergeMapsBundle(path.c_str());
  for (const std::string& path : paths) MergeMapsBundleCoop(path.c_str());
}

void GameClient::AddMapsFromFolder(const char* folder, Array<Map*>& list) {
  if (!folder) return;
  Array<FileManager::sIndexEntry*> files;
  ListXmlFiles(folder, files);
  const char* relative = DataRelative(folder);
  char path[kMaxPath + 2];
  for (const FileManager::sIndexEntry* f : files) {
    const char* name = Utils::GetFileName(f->path, nullptr);
    if (!name || strstr(name, "backup")) continue;
    const int written = snprintf(path, sizeof(path), "%s/%s", relative, name);
    if (written < 0 || written > kMaxPath) continue;
    bool listed = false;
    for (const Map* m : list) listed = listed || (m->GetFilePath() && strcmp(m->GetFilePath(), path) == 0);
    if (listed) continue;
    if (Map* m = LoadMapRecord(path)) list.Add(m);
  }
}

void GameClient::MergeMapsBundle(const char* path) {
  g_Logger.Printf("GameClient::MergeMapsBundle(%s) ...\n", path);
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* root = nullptr;
  static const char* const kReader = "GameClient::MergeMapsBundle()";
  if (LoadBundleFile(path, &document, &root, kReader)) {
    // What a mod's pack names and the game cannot show is told by the mod
    // and its bundle file; the mission select shows a plain picture for a
    // missing one.
    const sModBundle from(path);
    for (const tinyxml2::XMLElement* b = root->FirstChildElement("Bundle"); b;
         b = b->NextSiblingElement("Bundle")) {
      sMapBundle bundle;
      Utils::CopyString(bundle.name, int(sizeof(bundle.name)),
                        b->Attribute("name") ? b->Attribute("name") : "");
      Utils::CopyString(bundle.image, int(sizeof(bundle.image)),
                        b->Attribute("img") ? b->Attribute("img") : "");
      bundle.fromMod = from.FromMod();
      const std::string pack = std::string("pack ") + Utils::sShown(bundle.name).buffer;
      if (bundle.fromMod && bundle.image[0] && !g_FileManager->FileExists(bundle.image))
        from.Tell(kReader, pack + " names the picture " + Utils::sShown(bundle.image).buffer +
                               ", which is not there: a plain picture stands in for it");
      bundle.first = mapList.Count();
      for (const tinyxml2::XMLElement* e = b->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* source = e->Attribute("source");
        Map* m = LoadMapRecord(source);
        if (m) mapList.Add(m);
        if (!bundle.fromMod) continue;
        if (!m)
          from.Tell(kReader, pack + " names the map " + Utils::sShown(source).buffer +
                                 ", which cannot be loaded: the pack goes without it");
        else if (!g_FileManager->FileExists(m->GetThumbnailPath()))
          from.Tell(kReader, pack + " names the map " + Utils::sShown(source).buffer +
                                 ", which has no thumbnail " + Utils::sShown(m->GetThumbnailPath()).buffer +
                                 ": a plain picture stands in for it");
      }
      bundle.end = mapList.Count();
      bundleList.Add(bundle);
    }
  }
  g_Logger.Printf("GameClient::MergeMapsBundle(%s) end\n", path);
}

void GameClient::MergeMapsBundleCoop(const char* path) {
  g_Logger.Printf("GameClient::MergeMapsBundleCoop(%s) ...\n", path);
  tinyxml2::XMLDocument document;
  const tinyxml2::XMLElement* root = nullptr;
  static const char* const kReader = "GameClient::MergeMapsBundleCoop()";
  const tinyxml2::XMLElement* quick =
      LoadBundleFile(path, &document, &root, kReader) ? root->FirstChildElement("BundleCoopQuick") : nullptr;
  const sModBundle from(path);
  for (const tinyxml2::XMLElement* e = quick ? quick->FirstChildElement() : nullptr; e;
       e = e->NextSiblingElement()) {
    const char* source = e->Attribute("source");
    int32_t index = FindMap(source);
    if (index < 0) {
      Map* m = LoadMapRecord(source);
      if (!m && from.FromMod())
        from.Tell(kReader, std::string("quick co-op list names the map ") + Utils::sShown(source).buffer +
                               ", which cannot be loaded: the list goes without it");
      if (!m) continue;
      index = mapList.Add(m);
    }
    bool listed = false;
    for (int32_t i : quickCoopList) listed = listed || i == index;
    if (!listed) quickCoopList.Add(index);
  }
}
