/*
 * Finds mod folders on disk, reads each one's mod.xml into a record, and keeps the global active
 * list in step with those records. Scan rebuilds the records, the table of symbolic links and the
 * reasons why other folders were refused. Validation, the language choice, the search roots and
 * the log names then look records up by folder text, so a Scan has to come first. Records belong
 * to the object and die at the next Scan, so pointers to them must not be kept across one. The
 * conflict check walks two mod folders side by side through the file manager's index.
 */
#include "common/mods/mods.h"

#include "common/entitytemplates/templatexml.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/options.h"
#include "common/mods/modpaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// Stays null until an owner sets it. Mods_Describe checks for that, because log lines may want a
// mod's name before the list exists.
Mods* g_Mods = nullptr;

namespace {
using Entry = FileManager::sIndexEntry;

// "Sub-folders" are folder entries only: the listing with "/" also gives files.
void ListFolders(const char* folder, Array<Entry*>& out) {
  Array<Entry*> all;
  g_FileManager->ListFiles(folder, "/", all);
  // A negative size marks a folder entry. Entries are appended, so Scan gathers both "mods"
  // folders in one array with two calls.
  for (Entry* e : all)
    if (e->size < 0) out.Add(e);
}

// Points into the given text, so it lives only as long as that does: "mods/a/b.dds" gives "b.dds",
// and a path without '/' gives itself.
const char* LastName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The file name's extension after its first '.' is exactly "db" (Thumbs.db and the like).
bool IsDbFile(const char* name) {
  // "Thumbs.db" matches; "a.b.db" does not, since the text after its first '.' is "b.db".
  const char* dot = strchr(name, '.');
  return dot && strcmp(dot + 1, "db") == 0;
}

// Removal from the active list: the last path takes the hole.
void RemoveSwapLast(int32_t i) {
  // Needs a valid index. Removing index 1 from A B C D leaves A D C, so a loop must look at the
  // same index again afterwards. Removing the last entry only shortens the list.
  const int32_t last = g_ActiveMods.Count() - 1;
  if (i != last) g_ActiveMods[i] = g_ActiveMods[last];
  g_ActiveMods.count = last;
}

// A folder or file name for the log: names come from the disk and from the
// options file, and control characters in them could forge log lines.
#define SHOWN(text) (Utils::sShown(text).buffer)

// A mod's name as its mod.xml gives it, else its folder.
const char* NameOf(const Mods::sMod* mod) {
  // Never returns null, so the result can go straight into a "%s".
  if (!mod) return "";
  return mod->name.text && mod->name.text[0] ? mod->name.text : (mod->folder ? mod->folder : "");
}

// Ordered by hash alone: names with equal hashes end up side by side and the text tells them
// apart. The text is borrowed from an index entry's path.
struct sName {
  uint32_t hash;
  const char* text;
  bool operator<(const sName& o) const { return hash < o.hash; }
};
}  // namespace

// The arrays hold raw pointers, so Clear has to delete the records and link texts before the
// arrays themselves are freed.
Mods::~Mods() {
  Clear();
  mods_.Free();
  links_.Free();
  linkHashes_.Free();
}

// links_ and linkHashes_ are emptied together, because IsLink pairs them by index.
void Mods::Clear() {
  for (sMod* mod : mods_) delete mod;
  mods_.Clear();
  unloaded_.clear();
  for (char* link : links_) delete[] link;
  links_.Clear();
  linkHashes_.Clear();
}

// ---------------------------------------------------------------------------
// Symbolic links. The index lists a link to a file as that file; a mod must
// not reach outside its folder through one, so links are found here once and
// left out of everything the mods read.
// ---------------------------------------------------------------------------
void Mods::FindLinks(const char* folder, int32_t depth) {
  // Reads the directory itself and not the index, which would show a link as an ordinary file. A
  // folder that cannot be opened, such as a missing "mods", simply has no links.
  DIR* dir = opendir(folder);
  if (!dir) return;
  const int dirFd = dirfd(dir);
  char path[kPathSize];
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    // Without this test ".." would lead the search up and out of the mod folder.
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    unsigned char type = e->d_type;
    // Some file systems do not report a type in readdir. AT_SYMLINK_NOFOLLOW then describes the
    // link itself; following it would hide that it is one. Whatever is neither link nor folder
    // becomes DT_REG and is passed over below.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_LNK && type != DT_DIR) continue;
    const int n = snprintf(path, sizeof(path), "%s/%s", folder, name);
    if (n < 0 || n >= static_cast<int>(sizeof(path))) continue;  // the index skips it as well
    // A link to a folder is recorded but not entered, so links that form a circle cannot trap the
    // search. Text and hash are added as a pair to keep the two arrays aligned.
    if (type == DT_LNK) {
      g_Logger.Printf("[Warning] Mods::Scan() %s is a symbolic link, skipped\n", SHOWN(path));
      links_.Add(Utils::StrDup(path));
      linkHashes_.Add(Utils::HashString(path));
    } else if (depth + 1 < kMaxDepth) {
      // The top folder is depth 0, so with kMaxDepth 32 the folders at depths 0 to 31 are read.
      // The nested call reads this frame's path buffer, which is rewritten only after it returns.
      FindLinks(path, depth + 1);
    }
  }
  closedir(dir);
}

// The hash is a quick filter and the text decides. The path must be spelled as FindLinks builds
// it, the folder, a '/' and the name.
bool Mods::IsLink(const char* path) const {
  if (links_.Count() == 0) return false;
  const uint32_t hash = Utils::HashString(path);
  for (int32_t i = 0; i < links_.Count(); ++i)
    if (linkHashes_[i] == hash && strcmp(links_[i], path) == 0) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Installed list
// ---------------------------------------------------------------------------
void Mods::Scan() {
  Clear();
  char userMods[kPathSize + 8] = "";
  // Without a user folder userMods stays empty, and that skips both of its steps below. The 8
  // extra bytes hold "/mods" and the terminator behind a path of nearly kPathSize.
  if (g_UserFolder[0]) snprintf(userMods, sizeof(userMods), "%s/mods", g_UserFolder);

  // Must run before the LoadMod calls, which ask IsLink whether a mod.xml is a link.
  FindLinks("mods", 0);
  if (userMods[0]) FindLinks(userMods, 0);

  Array<Entry*> folders;
  ListFolders("mods", folders);
  // Added after the install folder's mods, so those come first in scan order; ApplyLanguageMod
  // takes the first match in that order.
  if (userMods[0]) ListFolders(userMods, folders);

  for (const Entry* entry : folders) {
    const char* path = entry->path;
    const size_t length = strlen(path);
    // Passes over an empty path and the "." and ".." entries, along with other paths that end in a
    // dot.
    if (length == 0 || path[length - 1] == '.') continue;
    auto* mod = new sMod();
    std::string problem;
    bool loaded = LoadMod(path, mod, &problem);
    // A mod unpacked into the user folder often sits one folder deeper.
    if (!loaded && strncmp(path, "mods/", 5) != 0) {
      // The same record can be tried again, as a refused LoadMod leaves it untouched. The first
      // inner folder that loads wins, and the record then holds the inner path. No problem text is
      // asked for here, so the reason kept is the outer folder's.
      Array<Entry*> inner;
      ListFolders(path, inner);
      for (int32_t i = 0; i < inner.Count() && !loaded; ++i) loaded = LoadMod(inner[i]->path, mod);
    }
    if (loaded) {
      // The list owns the record from here on; Clear deletes it.
      mods_.Add(mod);
    } else {
      delete mod;
      // Kept so that ValidateActiveMods can tell a folder with a broken mod.xml from one that is
      // gone.
      unloaded_.emplace_back(path, problem);
    }
  }
}

// The record is written only after the last check has passed, which lets Scan reuse it after a
// failure.
bool Mods::LoadMod(const char* folder, sMod* mod, std::string* problem) {
  if (!folder || !mod) return false;
  const auto fail = [problem](const char* why) {
    if (problem) *problem = why;
    return false;
  };
  char path[kPathSize];
  // snprintf returns the length it wanted to write, so a value at or above the buffer size means
  // the path was cut and would name another file.
  const int n = snprintf(path, sizeof(path), "%s/mod.xml", folder);
  if (n < 0 || n >= static_cast<int>(sizeof(path))) return fail("the path of its mod.xml is too long");
  if (!g_FileManager->FileExists(path)) return fail("it has no mod.xml");
  if (IsLink(path)) return fail("its mod.xml is a symbolic link");

  tinyxml2::XMLDocument document;
  if (!g_FileManager->LoadXML(path, &document, false, kXmlSmallFile)) {
    // What the XML library did not see (a folder, an empty or a refused
    // file) is named as the file manager found it.
    std::string why;
    const char* error = document.ErrorName();
    const char* text = document.ErrorStr() ? document.ErrorStr() : "";
    char real[FileManager::kMaxPathLength + 1];
    // stat works on real disk paths, so the path is first resolved through the file manager. st
    // may be read only when found is true.
    g_FileManager->ResolvePath(path, real);
    struct stat st;
    const bool found = stat(real, &st) == 0;
    // A parse error comes first because the library then has the exact detail. The other branches
    // borrow the library's error names, so the log line keeps one form in all cases.
    if (document.Error()) {
      why = std::string("its mod.xml does not parse (") + error + " " + text + ")";
    } else if (found && S_ISDIR(st.st_mode)) {
      error = tinyxml2::XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
      text = "a folder, not a file";
      why = "its mod.xml is a folder";
    } else if (found && st.st_size == 0) {
      error = tinyxml2::XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_EMPTY_DOCUMENT);
      text = "empty file";
      why = "its mod.xml is empty";
    } else {
      error = tinyxml2::XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_FILE_READ_ERROR);
      text = "refused";
      why = "its mod.xml cannot be read";
    }
    g_Logger.Printf("[Error] Mods::LoadMod(%s) %s %s\n", SHOWN(path), error, SHOWN(text));
    return fail(why.c_str());
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  // Text that holds only a comment or a declaration parses without error but has no root element.
  if (!root) return fail("its mod.xml has no element");

  mod->name.Set(root->Attribute("name"), true);
  mod->description.Set(root->Attribute("description"), true);
  const char* image = root->Attribute("image");
  // The image is optional, so a bad path costs the mod only its picture: "../other/a.png" is
  // dropped and "preview.png" is kept.
  if (image && image[0] && !Mods_IsPlainRelativePath(image, kPathSize)) {
    g_Logger.Printf("[Warning] Mods::LoadMod(%s) image is not a file inside the mod folder, dropped\n", SHOWN(path));
    image = nullptr;
  }
  mod->image.Set(image, true);
  mod->author.Set(root->Attribute("author"), true);
  mod->tags.Set(root->Attribute("tags"), true);
  mod->changeNotes.Set(root->Attribute("changeNotes"), true);
  mod->languageMod.Set(root->Attribute("languageMod"), true);
  // Set first so that a missing attribute leaves 0, which ValidateActiveMods reports as not
  // compatible.
  mod->gameVersion = 0;
  TemplateXML::ReadUInt(root, "gameVersion", mod->gameVersion);

  // A record may be loaded twice, so the old text is freed first; the folder argument must
  // therefore not be the record's own text.
  Utils::DeleteArrayAndNull(mod->folder);
  mod->folder = Utils::StrDup(folder);
  mod->folderHash = Utils::HashName(folder);
  return true;
}

Mods::sMod* Mods::FindByPath(const char* folder) const {
  // The whole text decides: short paths collide under the hash alone.
  const uint32_t hash = Utils::HashName(folder);
  // A hash of 0 stands for no name here and finds nothing.
  if (hash == 0) return nullptr;
  for (sMod* mod : mods_)
    if (mod->folderHash == hash && strcmp(mod->folder, folder) == 0) return mod;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Active list
// ---------------------------------------------------------------------------
void Mods::ValidateActiveMods() {
  // The index moves on only when an entry stays, since a removal puts another path into the same
  // slot.
  for (int32_t i = 0; i < g_ActiveMods.Count();) {
    const char* path = g_ActiveMods[i].path;
    const sMod* mod = FindByPath(path);
    if (!mod) {
      // A folder that is there but no mod is told as that alone (it is not
      // gone): the modder puts it back in the active list once its mod.xml
      // is mended.
      const auto there = std::find_if(unloaded_.begin(), unloaded_.end(),
                                      [path](const auto& folder) { return folder.first == path; });
      if (there == unloaded_.end())
        g_Logger.Printf("[Error] Could not find mod %s, it's not there anymore...\n", SHOWN(path));
      else
        g_Logger.Printf(
            "[Warning] Mods::ValidateActiveMods(): the mod folder %s is there, but %s: it is taken out of the "
            "active mods (and out of options.xml when the options are next saved); make it active again once its "
            "mod.xml is mended\n",
            SHOWN(path), SHOWN(there->second.c_str()));
      // The log lines come before this call, because path belongs to the entry that the removal
      // may overwrite.
      RemoveSwapLast(i);
      continue;
    }
    // Such a mod stays and skips its own conflict pass, though a later entry's pass can still
    // compare itself with it.
    if (mod->gameVersion == 0) {
      g_Logger.Printf("[Error] Active mod %s is not compatible with the current game version. Will keep active but "
                      "run it on your own risk.\n",
                      SHOWN(path));
      ++i;
      continue;
    }
    if (mod->gameVersion > kGameVersion)
      g_Logger.Printf("[Warning] Active mod %s is made for game version %u, later than this game's %u. Will keep "
                      "active but run it on your own risk.\n",
                      SHOWN(path), mod->gameVersion, kGameVersion);
    bool removed = false;
    for (int32_t j = 0; j < g_ActiveMods.Count(); ++j) {
      const char* other = g_ActiveMods[j].path;
      // Also passes over a second listing of the same mod, which would otherwise conflict with
      // itself; the loop at the end removes it.
      if (strcmp(other, path) == 0) continue;
      if (!HaveConflictingFiles(mod->folder, other)) continue;
      if (!FindByPath(other)) break;  // not installed: it goes when its turn comes
      g_Logger.Printf("[Error] Active mod %s is in conflict with at least one another mod, will deactivate.\n",
                      SHOWN(path));
      // Which of the two the player keeps, and where the choice is kept.
      const sMod* stays = FindByPath(other);
      g_Logger.Printf(
          "[Warning] Mods::ValidateActiveMods(): the mod \"%s\" (%s) is taken out of the active mods (and out of "
          "options.xml when the options are next saved); the mod \"%s\" (%s) stays active\n",
          SHOWN(NameOf(mod)), SHOWN(path), SHOWN(NameOf(stays)), SHOWN(other));
      // The mod whose turn it is goes and the other stays. With A B C active and only A and C in
      // conflict, A is dropped, C moves into slot 0 and is checked next.
      RemoveSwapLast(i);
      removed = true;
      break;
    }
    if (!removed) ++i;
  }

  // Duplicates: the first listing stays.
  for (int32_t i = 0; i < g_ActiveMods.Count(); ++i) {
    // In A B A C the second A is replaced by C, giving A B C; j stays put so that C is compared
    // too.
    for (int32_t j = i + 1; j < g_ActiveMods.Count();) {
      if (strcmp(g_ActiveMods[i].path, g_ActiveMods[j].path) == 0) RemoveSwapLast(j);
      else ++j;
    }
  }
}

bool Mods::HaveConflictingFiles(const char* a, const char* b) {
  if (!a || !b) return false;
  return Conflicts(a, b, 0, a, b);
}

bool Mods::IsOwnFile(const char* root, const char* folder, const char* name) const {
  // The file's path inside the mod folder.
  const size_t rootLength = strlen(root);
  char relative[kPathSize];
  // Folder must begin with root. With root "mods/x", the folder "mods/x/gfx" and name "a.png" give
  // "gfx/a.png"; at the root itself the name stands alone. That is the form in which mod.xml gives
  // its image.
  const char* below = folder + rootLength;
  const int n = snprintf(relative, sizeof(relative), "%s%s%s", *below == '/' ? below + 1 : below,
                         *below ? "/" : "", name);
  if (n < 0 || n >= static_cast<int>(sizeof(relative))) return false;
  if (strcmp(relative, "mod.xml") == 0) return true;
  // A root that is not installed has no record, so only its mod.xml counts as its own.
  const sMod* mod = FindByPath(root);
  const char* image = mod ? mod->image.GetText() : nullptr;
  return image && image[0] && strcmp(relative, image) == 0;
}

bool Mods::Conflicts(const char* a, const char* b, int32_t depth, const char* rootA, const char* rootB) {
  // Bounds the recursion; folders at this level count as having no conflict.
  if (depth >= kMaxDepth) {
    g_Logger.Printf("[Warning] Mods::HaveConflictingFiles() %s is nested too deep, not compared\n", SHOWN(a));
    return false;
  }
  Array<Entry*> foldersA;
  Array<Entry*> foldersB;
  ListFolders(a, foldersA);
  ListFolders(b, foldersB);

  // Files are compared only in a pair of folders that both have no subfolders. Otherwise the walk
  // goes on into the subfolders whose names both sides share.
  if (foldersA.Count() == 0 && foldersB.Count() == 0) {
    Array<Entry*> filesA;
    Array<Entry*> filesB;
    g_FileManager->ListFiles(a, "", filesA);
    g_FileManager->ListFiles(b, "", filesB);
    if (filesA.Count() == 0 || filesB.Count() == 0) return false;

    // A name set of b, so the pairs come out in a's order without a
    // comparison of every pair.
    std::vector<sName> namesB;
    namesB.reserve(static_cast<size_t>(filesB.Count()));
    for (const Entry* e : filesB) {
      if (IsLink(e->path)) continue;
      const char* name = LastName(e->path);
      namesB.push_back({Utils::HashString(name), name});
    }
    std::sort(namesB.begin(), namesB.end());

    bool conflict = false;
    for (const Entry* e : filesA) {
      const char* name = LastName(e->path);
      if (IsDbFile(name) || IsLink(e->path)) continue;
      // Two mods may both carry "preview.png" as their image without being in conflict.
      if (IsOwnFile(rootA, a, name) || IsOwnFile(rootB, b, name)) continue;
      const sName key{Utils::HashString(name), name};
      // lower_bound finds the first name with this hash, and the loop walks the run of equal
      // hashes until the text matches too. One match is enough for a file, but the outer loop goes
      // on so that this folder's other pairs are logged.
      for (auto it = std::lower_bound(namesB.begin(), namesB.end(), key); it != namesB.end() && it->hash == key.hash;
           ++it) {
        if (strcmp(it->text, name) != 0) continue;
        g_Logger.Printf("[Error] Conflictual files %s/%s and %s/%s\n", SHOWN(a), SHOWN(name), SHOWN(b), SHOWN(name));
        conflict = true;
        break;
      }
    }
    return conflict;
  }

  char subA[kPathSize];
  char subB[kPathSize];
  for (const Entry* folderA : foldersA) {
    const char* name = LastName(folderA->path);
    for (const Entry* folderB : foldersB) {
      if (strcmp(LastName(folderB->path), name) != 0) continue;
      const int na = snprintf(subA, sizeof(subA), "%s/%s", a, name);
      const int nb = snprintf(subB, sizeof(subB), "%s/%s", b, name);
      if (na < 0 || nb < 0 || na >= static_cast<int>(sizeof(subA)) || nb >= static_cast<int>(sizeof(subB))) break;
      // One conflict settles the answer, so the remaining subfolders are not walked.
      if (Conflicts(subA, subB, depth + 1, rootA, rootB)) return true;
      break;
    }
  }
  return false;
}

void Mods::ApplyLanguageMod() {
  for (int32_t i = 0; i < g_ActiveMods.Count();) {
    const sMod* mod = FindByPath(g_ActiveMods[i].path);
    // Every language mod is taken out, the right one included; that one is added again at the end
    // of the list below.
    if (mod && mod->languageMod.hash != 0) g_ActiveMods.RemoveAt(i);  // keeps the order
    else ++i;
  }

  char* language = g_Options.language;
  // English needs no mod, so the active list is then left without a language mod.
  if (strcmp(language, "English") == 0) return;
  const uint32_t hash = Utils::HashName(language);
  for (const sMod* mod : mods_) {
    if (hash != 0 && mod->languageMod.hash == hash && strcmp(mod->languageMod.GetText(), language) == 0) {
      Options::AddActiveMod(mod->folder);
      return;
    }
  }
  g_Logger.Printf("[Warning] Mods::ApplyLanguageMod() no installed mod provides the language %s, English used\n",
                  language);
  // Comes after the log line, because language points at the option that is overwritten here.
  Utils::CopyString(language, sizeof(g_Options.language), "English");
}

// Hands out the records' own texts, valid until the next Scan. Active paths that are not installed
// are passed over, so the count can be lower than the active list's.
int32_t Mods::GetSearchPaths(Array<const char*>& out) const {
  int32_t added = 0;
  for (const sModFolder& active : g_ActiveMods) {
    if (const sMod* mod = FindByPath(active.path)) {
      out.Add(mod->folder);
      ++added;
    }
  }
  return added;
}

namespace {
// The fallback's lines name a mod by its name from the installed list.
[[maybe_unused]] const bool s_ModsNamed = (ModFallback::SetDescriber(&Mods_Describe), true);
}  // namespace

void Mods_Describe(const char* folder, char* out, size_t size) {
  if (!out || size == 0) return;
  if (!folder) folder = "";
  const Mods::sMod* mod = g_Mods ? g_Mods->FindByPath(folder) : nullptr;
  const char* name = mod ? NameOf(mod) : folder;
  // Gives for example "Desert" (mods/desert) with the quotes. The escaped texts are temporaries
  // that last until the end of this statement, and a small buffer cuts the result.
  snprintf(out, size, "\"%s\" (%s)", SHOWN(name), SHOWN(folder));
}
