#pragma once
// A file an active mod gives for a "data/" path that its reader refuses
// gives way to the file of the same path below it (another active mod's,
// the user folder's, the install's): a mod's broken file never hides the
// game's own. While this lives, the reader keeps reading the path:
//   ModFallback fallback(path);
//   while (!Read(path) && fallback.Refused("Reader::Read()")) {}
// Here in the core so that every reader of data/ reaches it; the mods list
// (common/mods) names the mods in its lines.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/filemanager.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

class ModFallback {
 public:
  // Quiet: the refusals are left for the caller to tell (a check run
  // before the reader that tells them).
  explicit ModFallback(const char* path, bool quiet = false);
  ModFallback(const ModFallback&) = delete;
  ModFallback& operator=(const ModFallback&) = delete;
  // The path's file comes from an active mod now (a reader may hold a mod's
  // file to stricter rules than the game's own).
  bool FromMod() const;
  // The same for any "data/" path, without a fallback of its own.
  static bool IsFromMod(const char* path);
  // The reader refused what the path gave it. When that was an active mod's
  // file: one line naming the reader, the mod, its file and what is read in
  // its place, and from now on the path finds the file below; true when
  // there is one. False when the refused file was no mod's (the reader's own
  // handling stands) or nothing lies below.
  bool Refused(const char* reader);
  // As Refused, and the mod's file stays refused for the rest of the run
  // (FileManagerImpl::SetAside): readers that come back to the path (a texture
  // loaded again, a stream opened at each play) read the file below at once,
  // without the mod's being read, refused and told again.
  bool RefusedForGood(const char* reader);
  // Reads the path's XML document until one with a root element (named
  // rootName when given) is read, a refused mod's file giving way for good;
  // that root, or null.
  const tinyxml2::XMLElement* LoadXML(tinyxml2::XMLDocument* document, const char* reader,
                                      const char* rootName = nullptr);

  // The search root a file listed by FileManager::ListFiles lies under (the
  // longest root folder its real path begins with, then '/'), or -1; with
  // one, dataPath (when given) is the "data/" path the file answers to.
  static int32_t RootOfListed(const char* real, std::string* dataPath = nullptr);
  // Every listed copy is read, the game's own before the mods': when the
  // listed file a reader refused is an active mod's, the fallback's line
  // says so (naming what the path finds below that mod) and true.
  static bool RefusedListed(const char* reader, const char* real);
  // The path that reads exactly this listed copy: the install's real paths
  // begin "data/", which would resolve again to the winning root (a mod's
  // copy read twice, the install's never), so they get "./" before them.
  static void ListedCopy(const char* real, char* out, size_t size);

  // FileManager::ListFiles for readers that read every listed copy (a
  // filter other than "/"), and one line for each active mod's folder whose
  // name holds the filter: it stands where such a file belongs, and the
  // copies below it are what is read.
  static void ListFiles(const char* folder, const char* filter, const char* reader,
                        Array<FileManager::sIndexEntry*>& out);
  // For readers whose files replace one another by name: each file of a
  // "data/" folder whose name holds the filter, once by its name in the
  // order listed, in the copy its path finds (the last active mod's first).
  // read gets the "data/" path and the real path of that copy, and tells
  // whether the copy serves; a mod's copy that does not (or a mod's folder of
  // that name) gives way for good to the copy below it, with the line of
  // RefusedForGood.
  using ReadCopy = std::function<bool(const char* path, const char* real)>;
  static void ReadEach(const char* folder, const char* filter, const char* reader, const ReadCopy& read);

  // Writes "\"<name>\" (<folder>)" for a mod's folder, control characters
  // escaped. The mods list gives the names (Mods_Describe); without it the
  // folder stands for its name.
  using Describer = void (*)(const char* folder, char* out, size_t size);
  static void SetDescriber(Describer describer);
  static void Describe(const char* folder, char* out, size_t size);

 private:
  FileManager::ReadBelow below_;
  char path_[FileManager::kMaxPathLength + 1];
  bool quiet_;
};
