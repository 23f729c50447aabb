#pragma once
// Mods: folders under the install folder's "mods" and the user folder's
// "mods", each described by a "mod.xml", whose files overlay the game's data
// once their folder is a search root of the file manager.
//
// Mod folders are outside input. The active list of the options is matched to
// installed mods by the whole path text, symbolic links below either "mods"
// folder are never used (warned about at Scan), and the folder handed to the
// file manager is always the installed record's own path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/array.h"
#include "core/filemanager.h"
#include "core/modfallback.h"
#include "core/utils.h"

class Mods {
 public:
  struct sMod {
    sHashedString name;
    sHashedString description;
    sHashedString author;
    sHashedString image;  // a file inside the mod folder, or empty
    char* folder = nullptr;  // as the file system lists it (owned)
    uint32_t folderHash = 0;
    sHashedString tags;
    sHashedString changeNotes;
    sHashedString languageMod;  // the language this mod provides; hash 0 when none
    uint32_t gameVersion = 0;   // 0 when "mod.xml" has none

    sMod() = default;
    ~sMod() { Utils::DeleteArrayAndNull(folder); }
    sMod(const sMod&) = delete;
    sMod& operator=(const sMod&) = delete;
  };

  // Deepest folder level the conflict check and the link search go down to.
  static constexpr int32_t kMaxDepth = 32;

  Mods() = default;
  ~Mods();
  Mods(const Mods&) = delete;
  Mods& operator=(const Mods&) = delete;

  // Rebuilds the installed list from the file index: install "mods", then the
  // user folder's "mods" (where a mod may also sit one folder deeper).
  void Scan();
  // Reads "<folder>/mod.xml" into the record; false when it is missing or
  // broken, with what is wrong with it in `problem` when given.
  bool LoadMod(const char* folder, sMod* mod, std::string* problem = nullptr);
  // The installed mod whose folder is exactly this text, or null.
  sMod* FindByPath(const char* folder) const;
  // Drops active paths that are not installed, mods in conflict with another
  // active mod, and duplicates (each removal moves the last path into the hole).
  void ValidateActiveMods();
  // True when the two folders hold a file of the same name at the same place
  // below their top level (".db" files aside); each such pair is logged.
  bool HaveConflictingFiles(const char* a, const char* b);
  // Keeps exactly the language mod of the options' language active; without
  // one the language becomes "English".
  void ApplyLanguageMod();
  // The installed folders of the active list, in its order: the search roots
  // for FileManager::AddSearchPaths. Returns how many were appended.
  int32_t GetSearchPaths(Array<const char*>& out) const;

  int32_t Count() const { return mods_.Count(); }
  const sMod* Get(int32_t i) const { return mods_[i]; }

 private:
  void Clear();
  void FindLinks(const char* folder, int32_t depth);
  bool IsLink(const char* path) const;
  bool Conflicts(const char* a, const char* b, int32_t depth, const char* rootA, const char* rootB);
  // The mod's own description and preview image: every mod has them, they
  // are never game data.
  bool IsOwnFile(const char* root, const char* folder, const char* name) const;

  Array<sMod*> mods_;            // owned, in scan order
  // The scanned folders that are no mod, with what is wrong with their mod.xml.
  std::vector<std::pair<std::string, std::string>> unloaded_;
  Array<char*> links_;           // symbolic links found below "mods" (owned texts)
  Array<uint32_t> linkHashes_;   // their hashes
};

extern Mods* g_Mods;

// "\"<name>\" (<folder>)" for a mod's folder, its name from the installed
// list (the folder alone when it has none), control characters escaped.
void Mods_Describe(const char* folder, char* out, size_t size);

// ModFallback (a mod's refused file gives way to the file below it) lives
// in the core, where every reader of data/ reaches it; the mods list gives it
// the mods' names (Mods_Describe).
