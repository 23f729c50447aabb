/*
 * Lets a reader that rejects a mod's copy of a file go on to the copy in a lower root, and logs
 * which mod was refused. An instance keeps one path and a lookup limit; each refusal moves the
 * limit under the root just refused, so the same path then resolves lower. LoadXML and ReadEach
 * repeat this until a copy is accepted or none is left. Listings start from real disk paths
 * instead, which are first mapped back to a root and a data path. The casts need g_FileManager to
 * be a FileManagerImpl.
 */
#include "core/modfallback.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/filemanagerimpl.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/utils.h"
#include "core/utils_path.h"

namespace {
ModFallback::Describer s_Describer = nullptr;

// Paths come from the disk: control characters in them could forge log lines.
#define SHOWN(text) (Utils::sShown(text).buffer)
}  // namespace

void ModFallback::SetDescriber(Describer describer) { s_Describer = describer; }

void ModFallback::Describe(const char* folder, char* out, size_t size) {
  if (!out || size == 0) return;
  if (!folder) folder = "";
  if (s_Describer) {
    s_Describer(folder, out, size);
    return;
  }
  // Each SHOWN buffer belongs to a temporary that lasts only to the end of this statement, so it
  // is passed straight on and not kept.
  snprintf(out, size, "\"%s\" (%s)", SHOWN(folder), SHOWN(folder));
}

ModFallback::ModFallback(const char* path, bool quiet) : below_(path), quiet_(quiet) {
  snprintf(path_, sizeof(path_), "%s", path ? path : "");
}

bool ModFallback::FromMod() const { return IsFromMod(path_); }

bool ModFallback::IsFromMod(const char* path) {
  return path && g_FileManager->IsModRoot(g_FileManager->FindRoot(path));
}

// True means a lower root also has the path, so the caller can load it again. With copies in base
// root 0 and mod roots 2 and 3, successive calls drop 3 (true), then 2 (true), then return false
// at 0, which is no mod.
bool ModFallback::Refused(const char* reader) {
  const int32_t root = g_FileManager->FindRoot(path_);
  if (!g_FileManager->IsModRoot(root)) return false;
  char refused[FileManager::kMaxPathLength + 1];
  // Must come before Below: afterwards path_ resolves to the replacement, and the log would name
  // the wrong file.
  g_FileManager->ResolvePath(path_, refused);
  below_.Below(root);
  const bool found = g_FileManager->FindRoot(path_) >= 0;
  if (quiet_) return found;
  char mod[kPathSize * 8 + 8];
  Describe(g_FileManager->GetRootFolder(root), mod, sizeof(mod));
  if (found) {
    char used[FileManager::kMaxPathLength + 1];
    g_FileManager->ResolvePath(path_, used);
    g_Logger.Printf("[Warning] %s: the mod %s gives %s, which is refused: %s is read in its place\n", reader,
                    mod, SHOWN(refused), SHOWN(used));
  } else {
    g_Logger.Printf(
        "[Warning] %s: the mod %s gives %s, which is refused; the game has no %s to read in its place\n",
        reader, mod, SHOWN(refused), SHOWN(path_));
  }
  return found;
}

bool ModFallback::RefusedForGood(const char* reader) {
  // Taken before Refused moves the limit; looked up later, it would set aside the lower copy
  // instead of the refused one.
  const int32_t root = g_FileManager->FindRoot(path_);
  const bool found = Refused(reader);
  if (g_FileManager->IsModRoot(root)) static_cast<FileManagerImpl*>(g_FileManager)->SetAside(path_, root);
  return found;
}

// A document that loads but lacks rootName counts as refused too. The returned element belongs to
// the document and dies with it or on Clear.
const tinyxml2::XMLElement* ModFallback::LoadXML(tinyxml2::XMLDocument* document, const char* reader,
                                                 const char* rootName) {
  for (;;) {
    if (g_FileManager->LoadXML(path_, document, false))
      if (const tinyxml2::XMLElement* root = document->FirstChildElement(rootName)) return root;
    if (!RefusedForGood(reader)) return nullptr;
    document->Clear();
  }
}

int32_t ModFallback::RootOfListed(const char* real, std::string* dataPath) {
  if (!real || !g_FileManager) return -1;
  int32_t best = -1;
  size_t bestLength = 0;
  for (int32_t i = 0;; ++i) {
    const char* folder = g_FileManager->GetRootFolder(i);
    if (!folder[0]) break;
    const size_t n = strlen(folder);
    // The longest matching folder wins, and the '/' test keeps "mods/a" from claiming
    // "mods/ab/x.xml". With roots "data" and "data/mods/a", "data/mods/a/ui/x.xml" matches lengths
    // 4 and 11, giving the second root and the data path "data/ui/x.xml".
    if (n > bestLength && strncmp(real, folder, n) == 0 && real[n] == '/') {
      best = i;
      bestLength = n;
    }
  }
  if (best >= 0 && dataPath) *dataPath = std::string("data") + (real + bestLength);
  return best;
}

bool ModFallback::RefusedListed(const char* reader, const char* real) {
  std::string path;
  const int32_t root = RootOfListed(real, &path);
  if (!g_FileManager->IsModRoot(root)) return false;
  // The path as it resolves from this mod down, whatever lies above it.
  FileManager::ReadBelow fromThisMod(path.c_str());
  // The limit is exclusive, so root + 1 keeps this mod in the lookup while hiding the roots above
  // it.
  fromThisMod.Below(root + 1);
  ModFallback(path.c_str()).Refused(reader);
  // Told once: the listings after this one leave it out.
  static_cast<FileManagerImpl*>(g_FileManager)->SetAsideListed(real);
  return true;
}

void ModFallback::ListedCopy(const char* real, char* out, size_t size) {
  if (!out || size == 0) return;
  if (!real) real = "";
  snprintf(out, size, "%s%s", strncmp(real, "data/", 5) == 0 ? "./" : "", real);
}

namespace {
// The name part of a listed real path, when it holds the filter ("" any).
const char* NameWith(const FileManager::sIndexEntry* entry, const char* filter) {
  const char* name = entry && entry->path ? Utils::GetFileName(entry->path, nullptr) : nullptr;
  return name && name[0] && strstr(name, filter ? filter : "") ? name : nullptr;
}
}  // namespace

void ModFallback::ListFiles(const char* folder, const char* filter, const char* reader,
                            Array<FileManager::sIndexEntry*>& out) {
  if (!g_FileManager) return;
  g_FileManager->ListFiles(folder, filter, out);
  // A mod's copy refused before in this index is not read again.
  const auto* files = static_cast<const FileManagerImpl*>(g_FileManager);
  // Runs backwards so that RemoveAt shifts only entries already checked.
  for (int32_t i = out.Count() - 1; i >= 0; --i)
    if (out[i] && files->IsSetAsideListed(out[i]->path)) out.RemoveAt(i);
  if (!filter || strcmp(filter, "/") == 0) return;
  // A mod's FIFO or device where such a file belongs is told as a folder is, and never read.
  for (int32_t i = 0; i < out.Count();) {
    if (out[i] && files->IsSpecialFile(out[i]->path) && RefusedListed(reader, out[i]->path)) {
      out.RemoveAt(i);
      continue;
    }
    ++i;
  }
  Array<FileManager::sIndexEntry*> all;
  g_FileManager->ListFiles(folder, "/", all);
  // A negative size marks a folder. Those in a mod whose name holds the filter are only reported;
  // out stays as it is.
  for (const FileManager::sIndexEntry* entry : all)
    if (entry->size < 0 && NameWith(entry, filter) && !files->IsSetAsideListed(entry->path))
      RefusedListed(reader, entry->path);
}

void ModFallback::ReadEach(const char* folder, const char* filter, const char* reader, const ReadCopy& read) {
  if (!g_FileManager || !folder || !read) return;
  Array<FileManager::sIndexEntry*> all;
  g_FileManager->ListFiles(folder, "/", all);
  std::vector<std::string> names;
  for (const FileManager::sIndexEntry* entry : all) {
    const char* name = NameWith(entry, filter);
    // Several roots can list the same name; keeping it once means one fallback run per file.
    if (name && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  size_t folderLength = strlen(folder);
  if (folderLength > 0 && folder[folderLength - 1] == '/') --folderLength;
  for (const std::string& name : names) {
    char path[FileManager::kMaxPathLength + 1];
    const int n = snprintf(path, sizeof(path), "%.*s/%s", int(folderLength), folder, name.c_str());
    // A path that does not fit is skipped, since its cut form could name another file.
    if (n < 0 || size_t(n) >= sizeof(path)) continue;
    ModFallback fallback(path);
    for (;;) {
      // Looked up anew on each pass, because a refusal changes which copy the path finds.
      const FileManager::sIndexEntry* copy = g_FileManager->FindEntry(path);
      if (!copy) break;
      // A folder, FIFO or device where the file belongs serves no reader.
      const bool special = static_cast<const FileManagerImpl*>(g_FileManager)->IsSpecialFile(copy->path);
      if (copy->size >= 0 && !special && read(path, copy->path)) break;
      if (!fallback.RefusedForGood(reader)) break;
    }
  }
}
