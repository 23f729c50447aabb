#include "common/cvm/modellibrary.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "core/modfallback.h"

namespace {
struct sEntry {
  CModel* model;
  bool fromMod;  // an active mod gave the file it was loaded from
};
using ModelTable = std::unordered_multimap<uint32_t, sEntry>;
ModelTable* s_Models = nullptr;
// Models that gave way to the file below theirs: users may still hold them.
std::vector<CModel*> s_GivenWay;
CModelLibrary::ReplacedHook s_ReplacedHook = nullptr;

ModelTable& Table() {
  if (!s_Models) {
    s_Models = new ModelTable;
    s_Models->reserve(CModelLibrary::kDefaultRoom);
  }
  return *s_Models;
}

// The entry stored under the hash whose path text is the given one (with
// no text, the first under the hash), or null.
sEntry* Find(uint32_t hash, const char* text) {
  if (hash == 0 || !s_Models) return nullptr;
  auto range = s_Models->equal_range(hash);
  for (auto it = range.first; it != range.second; ++it)
    if (!text || std::strcmp(it->second.model->name.GetText(), text) == 0) return &it->second;
  return nullptr;
}

CModel* Lookup(uint32_t hash, const char* text) {
  const sEntry* entry = Find(hash, text);
  return entry ? entry->model : nullptr;
}

CModel* Load(uint32_t hash, const char* path) {
  if (hash == 0 || !path || !*path) return nullptr;
  if (CModel* model = Lookup(hash, path)) return model;
  ModelTable& table = Table();
  auto other = table.find(hash);
  if (other != table.end())
    g_Logger.Printf("[Warning] CModelLibrary::LoadModel(%s) - same name hash as %s, kept apart\n", path,
                    other->second.model->name.GetText());
  g_Logger.Printf("Loading %s\n", path);
  // A mod's model that does not load gives way for good to the file of its
  // path below it: every user of the path then finds the one kept here.
  ModFallback fallback(path);
  CModel* model = nullptr;
  char reader[256];
  do {
    CLoader loader;
    model = loader.LoadModel(path);
    // The refusal says why.
    std::snprintf(reader, sizeof(reader), "CModelLibrary::LoadModel() (%s)", loader.Reason());
  } while (!model && fallback.RefusedForGood(reader));
  if (!model) {
    g_Logger.Printf("[Error] CModelLibrary::LoadModel(%s) failed!\n", path);
    return nullptr;
  }
  table.emplace(hash, sEntry{model, fallback.FromMod()});
  return model;
}

// Held to the need: a mod's model that does not serve it is set aside for
// good, the path loaded again from below, until one serves or is the game's own.
CModel* Serving(uint32_t hash, const char* path, const char* reader, CModelLibrary::Need need,
                const void* context) {
  sEntry* entry = Find(hash, path);
  if (!entry || !need) return entry ? entry->model : nullptr;
  char why[256];
  ModFallback fallback(path);
  while (!need(entry->model, context, why, sizeof(why))) {
    // The game's own stays; so does a mod's that the path no longer finds
    // (the search roots changed under the cache).
    if (!entry->fromMod || !fallback.FromMod()) return entry->model;
    char shown[512];
    std::snprintf(shown, sizeof(shown), "%s (%s)", reader ? reader : "", why);
    fallback.RefusedForGood(shown);
    s_GivenWay.push_back(entry->model);
    auto range = s_Models->equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
      if (&it->second == entry) {
        s_Models->erase(it);
        break;
      }
    Load(hash, path);
    if (s_ReplacedHook) s_ReplacedHook(path);
    entry = Find(hash, path);
    if (!entry) return nullptr;
  }
  return entry->model;
}
}  // namespace

CModel* CModelLibrary::LoadModel(const char* path) { return Load(Utils::HashName(path), path); }

CModel* CModelLibrary::LoadModel(const sHashedString& path) {
  // A name kept without its text can only be looked up.
  if (!path.text) return Lookup(path.hash, nullptr);
  return Load(path.hash, path.text);
}

CModel* CModelLibrary::FindModel(const char* path) { return Lookup(Utils::HashName(path), path); }

CModel* CModelLibrary::FindModel(const sHashedString& path) { return Lookup(path.hash, path.text); }

CModel* CModelLibrary::LoadModelFor(const char* path, const char* reader, Need need, const void* context) {
  const uint32_t hash = Utils::HashName(path);
  Load(hash, path);
  return Serving(hash, path, reader, need, context);
}

CModel* CModelLibrary::LoadModelFor(const sHashedString& path, const char* reader, Need need, const void* context) {
  if (!path.text) return LoadModel(path);
  return LoadModelFor(path.text, reader, need, context);
}

CModel* CModelLibrary::FindModelFor(const char* path, const char* reader, Need need, const void* context) {
  return Serving(Utils::HashName(path), path, reader, need, context);
}

bool CModelLibrary::HasMesh(const CModel* model, const void*, char* why, size_t size) {
  if (model && model->mesh) return true;
  std::snprintf(why, size, "no mesh to draw");
  return false;
}

bool CModelLibrary::HasKeys(const CModel* model, const void*, char* why, size_t size) {
  if (model && model->animation && model->animation->HasKeys()) return true;
  std::snprintf(why, size, "no animation keys");
  return false;
}

void CModelLibrary::SetReplacedHook(ReplacedHook hook) { s_ReplacedHook = hook; }

void CModelLibrary::Reserve(int32_t n) {
  if (n > 0) Table().reserve(static_cast<size_t>(n));
}

void CModelLibrary::UnloadAll() {
  for (CModel* model : s_GivenWay) delete model;
  s_GivenWay.clear();
  s_GivenWay.shrink_to_fit();
  if (!s_Models) return;
  for (auto& entry : *s_Models) delete entry.second.model;
  s_Models->clear();
}

void CModelLibrary::DestroyTable() {
  UnloadAll();
  delete s_Models;
  s_Models = nullptr;
}

int32_t CModelLibrary::GetCount() { return s_Models ? static_cast<int32_t>(s_Models->size()) : 0; }
