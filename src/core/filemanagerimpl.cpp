/*
 * Indexes the files and folders below "data", "mods" and the user folder, then finds, reads and
 * lists files through that index. Init fills two hash tables, of entries and of folders, and the
 * list of search roots; FindInRoots tries a "data/" path under the roots from the last added down.
 * A path passes CheckPath first, and the methods named ...Checked rely on that. ReadBelow, for one
 * thread, and SetAside, for all threads, lower the root at which the search for a path starts.
 * SaveXML and the ZIP code write a temporary file that then replaces the old one.
 */
#include "core/filemanagerimpl.h"

#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "core/utils.h"
#include "core/utils_path.h"
#include "core/xmlbounds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <minizip/zip.h>

#include <tinyxml2.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

namespace {
FileManagerImpl s_FileManager;

// Without the NUL, so path buffers of kMaxPath + 1 bytes are 512 long.
constexpr size_t kMaxPath = FileManager::kMaxPathLength;
// A power of two, as the bucket count must be: buckets are picked with hash & (count - 1), so with
// 8 buckets hash 21 goes to 21 & 7 = 5.
constexpr uint32_t kMinBuckets = 8;

char* CopyText(const char* text) {
  // The copy belongs to an index record and is released with delete[] in ClearIndex; n + 1 carries
  // the NUL along.
  const size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

// The slash is part of the test: "data" alone is looked up as written, not through the search
// roots.
bool IsDataPath(const char* path) { return strncmp(path, "data/", 5) == 0; }

bool HasDotDotSegment(const char* path) {
  // Splits at '/', '\' and the end of the text and compares whole segments, so "a/../b" and a
  // closing ".." are caught while "a..b" and "..." are not.
  const char* segment = path;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\\' || *p == 0) {
      if (p - segment == 2 && segment[0] == '.' && segment[1] == '.') return true;
      if (*p == 0) return false;
      segment = p + 1;
    }
  }
}

// The names of a folder's FIFOs, sockets and devices, in name order.
std::vector<std::string> SpecialFilesIn(const char* folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder);
  if (!dir) return names;
  const int fd = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    // d_type spares ordinary entries a stat call. Some file systems report no type, so whatever is
    // left is decided by fstatat, which does not follow links here.
    if (e->d_type == DT_DIR || e->d_type == DT_REG || e->d_type == DT_LNK) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
      names.emplace_back(e->d_name);
  }
  closedir(dir);
  // readdir promises no order; sorting keeps the order of indexing the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// "mods" or the user folder's "mods", or a folder below either.
bool IsInModsTree(const char* folder) {
  // The character after the prefix must end the text or be '/', so "mods2" is not taken for
  // "mods".
  if (strncmp(folder, "mods", 4) == 0 && (folder[4] == 0 || folder[4] == '/')) return true;
  const size_t userLength = strlen(g_UserFolder);
  // An empty user folder would be a prefix of everything and turn "/mods" into a user path, so it
  // is ruled out first.
  if (userLength == 0 || strncmp(folder, g_UserFolder, userLength) != 0) return false;
  const char* rest = folder + userLength;
  return strncmp(rest, "/mods", 5) == 0 && (rest[5] == 0 || rest[5] == '/');
}

// The real path lies at or below the folder's real path.
bool IsBelow(const char* real, const char* folder) {
  // An empty folder is one that realpath could not resolve, and it holds nothing. The character
  // after the prefix keeps "/g/data2" out of "/g/data"; "/" needs its own case because its slash
  // is already the last character matched.
  const size_t n = strlen(folder);
  if (n == 0 || strncmp(real, folder, n) != 0) return false;
  return real[n] == 0 || real[n] == '/' || (n == 1 && folder[0] == '/');
}

// Appends text to out without repeated '/' or "." segments (".." is refused
// before this is reached).
void AppendNormalised(char* out, size_t size, const char* text) {
  // Continues what out already holds: "/g/mods" with "/x//./y" becomes "/g/mods/x/y". A slash is
  // written only when more text follows and out does not end in one, so trailing slashes vanish.
  // Text that does not fit is cut, and n + 1 < size leaves room for the NUL.
  size_t n = strlen(out);
  for (const char* p = text; *p && n + 1 < size;) {
    if (*p == '/') {
      while (*p == '/') ++p;
      if (p[0] == '.' && (p[1] == '/' || p[1] == 0)) {
        ++p;
        continue;
      }
      if (*p && (n == 0 || out[n - 1] != '/')) out[n++] = '/';
      continue;
    }
    out[n++] = *p++;
  }
  out[n] = 0;
}

uint32_t ElapsedMs(uint64_t startUs) { return static_cast<uint32_t>((OS_GetTimeMicroseconds() - startUs) / 1000); }

// The innermost ReadBelow of this thread; each links the one it covers.
thread_local FileManager::ReadBelow* t_ReadBelow = nullptr;
}  // namespace

// Several FileManager methods below cast this to FileManagerImpl, so the pointer must name an
// object of that class.
FileManager* g_FileManager = &s_FileManager;

// ---------------------------------------------------------------------------
// FileImpl
// ---------------------------------------------------------------------------
FileImpl::~FileImpl() {
  if (stream_) fclose(stream_);
}

int32_t FileImpl::Read(void* buffer, int32_t bytes) {
  if (!stream_ || !buffer || bytes <= 0) return 0;
  // With an item size of 1, fread returns bytes, so after the end of the file or an error the
  // result is the number that arrived.
  return static_cast<int32_t>(fread(buffer, 1, static_cast<size_t>(bytes), stream_));
}

int32_t FileImpl::Write(const void* buffer, int32_t bytes) {
  if (!stream_ || !buffer || bytes <= 0) return 0;
  return static_cast<int32_t>(fwrite(buffer, 1, static_cast<size_t>(bytes), stream_));
}

bool FileImpl::Seek(int32_t offset, int32_t origin) {
  if (!stream_) return false;
  static const int kOrigins[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return false;
  return fseek(stream_, offset, kOrigins[origin]) == 0;
}

int32_t FileImpl::Tell() {
  if (!stream_) return 0;
  const long position = ftell(stream_);
  // A failed ftell and a position past INT32_MAX both give 0, so 0 does not by itself mean the
  // start of the file.
  return position < 0 || position > INT32_MAX ? 0 : static_cast<int32_t>(position);
}

bool FileImpl::IsEOF() { return !stream_ || feof(stream_) != 0; }

// ---------------------------------------------------------------------------
// Path table
// ---------------------------------------------------------------------------
template <typename V>
void FileManagerImpl::PathTable<V>::Reset(uint32_t capacity) {
  // Forgets the stored pointers without deleting what they point to; the owner must do that first.
  // The bucket count is the smallest power of two, from 8 up, that reaches the capacity: 4000
  // gives 4096 buckets and mask 4095.
  nodes_.clear();
  nodes_.shrink_to_fit();
  nodes_.reserve(capacity);
  uint32_t buckets = kMinBuckets;
  while (buckets < capacity) buckets *= 2;
  heads_.assign(buckets, -1);
  heads_.shrink_to_fit();
  mask_ = buckets - 1;
}

template <typename V>
V* FileManagerImpl::PathTable<V>::Find(uint32_t hash, const char* path) const {
  if (heads_.empty()) return nullptr;
  // heads_ holds the index of a chain's first node and -1 ends a chain. Comparing the full hash
  // first avoids most string comparisons between paths that merely share a bucket.
  for (int32_t i = heads_[hash & mask_]; i >= 0; i = nodes_[static_cast<size_t>(i)].next) {
    V* v = nodes_[static_cast<size_t>(i)].value;
    if (v->hash == hash && strcmp(v->path, path) == 0) return v;
  }
  return nullptr;
}

template <typename V>
V* FileManagerImpl::PathTable<V>::FindJoined(uint32_t hash, const char* head, uint32_t headLength,
                                             const char* tail) const {
  // Finds head + tail without building the joined text; the hash must be that of the whole.
  // strncmp comes first because its match proves the stored path has at least headLength
  // characters, so path + headLength stays inside it.
  if (heads_.empty()) return nullptr;
  for (int32_t i = heads_[hash & mask_]; i >= 0; i = nodes_[static_cast<size_t>(i)].next) {
    V* v = nodes_[static_cast<size_t>(i)].value;
    if (v->hash == hash && strncmp(v->path, head, headLength) == 0 && strcmp(v->path + headLength, tail) == 0)
      return v;
  }
  return nullptr;
}

template <typename V>
void FileManagerImpl::PathTable<V>::Insert(V* value) {
  if (heads_.empty()) Reset(kMinBuckets);
  // Keeps at most one node per bucket on average: the ninth node in 8 buckets first doubles them
  // to 16. Doubling also keeps the count a power of two. Duplicates are not looked for here, so
  // callers try Find beforehand.
  if (nodes_.size() + 1 > heads_.size()) Rehash(static_cast<uint32_t>(heads_.size() * 2));
  const uint32_t bucket = value->hash & mask_;
  nodes_.push_back({value, heads_[bucket]});
  heads_[bucket] = static_cast<int32_t>(nodes_.size() - 1);
}

template <typename V>
void FileManagerImpl::PathTable<V>::Rehash(uint32_t bucketCount) {
  // The nodes keep their places; the chains are rebuilt because the wider mask uses one more bit
  // of the hash. Hash 29, for example, moves from bucket 5 of 8 to bucket 13 of 16.
  heads_.assign(bucketCount, -1);
  mask_ = bucketCount - 1;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const uint32_t bucket = nodes_[i].value->hash & mask_;
    nodes_[i].next = heads_[bucket];
    heads_[bucket] = static_cast<int32_t>(i);
  }
}

// ---------------------------------------------------------------------------
// Index and search roots
// ---------------------------------------------------------------------------
FileManagerImpl::FileManagerImpl() {
  files_.Reset(kMinBuckets);
  folders_.Reset(kMinBuckets);
}

FileManagerImpl::~FileManagerImpl() { ClearIndex(); }

// The records are deleted before the tables are reset, because Reset only forgets the pointers. A
// folder's children point at records owned by files_, so they are not deleted a second time.
// Entries handed out by FindEntry or ListFiles dangle after this.
void FileManagerImpl::ClearIndex() {
  for (int32_t i = 0; i < files_.Count(); ++i) {
    delete[] files_.At(i)->path;
    delete files_.At(i);
  }
  for (int32_t i = 0; i < folders_.Count(); ++i) {
    delete[] folders_.At(i)->path;
    delete folders_.At(i);
  }
  files_.Reset(kMinBuckets);
  folders_.Reset(kMinBuckets);
  specialFiles_.clear();
  roots_.Free();
  // With no roots left, IsModRoot is false whatever index it is given.
  firstModRoot_ = 0;
  confined_ = false;
  // FindInRoots and IsSetAsideListed read these lists under the same lock, possibly on other
  // threads.
  std::lock_guard<std::mutex> lock(setAsideLock_);
  setAside_.clear();
  setAsideListed_.clear();
  anySetAside_ = false;
}

void FileManager::ConfineReads(bool on) {
  confined_ = on;
  // Makes the next confined read resolve the allowed folders afresh, even if the working directory
  // and the user folder have kept their names.
  static_cast<FileManagerImpl*>(this)->readRoots_.valid = false;
}

void FileManagerImpl::RefreshReadRoots() {
  char cwd[sizeof(readRoots_.cwd)];
  if (!getcwd(cwd, sizeof(cwd))) cwd[0] = 0;
  // The resolved folders are cached. "data" and "mods" are relative, so a change of working
  // directory makes the cache stale, as does another user folder. A folder that realpath cannot
  // resolve is stored as "", which permits nothing.
  if (readRoots_.valid && strcmp(cwd, readRoots_.cwd) == 0 && strcmp(g_UserFolder, readRoots_.user) == 0)
    return;
  sReadRoots& r = readRoots_;
  memcpy(r.cwd, cwd, sizeof(cwd));
  snprintf(r.user, sizeof(r.user), "%s", g_UserFolder);
  if (!realpath("data", r.data)) r.data[0] = 0;
  if (!realpath("mods", r.mods)) r.mods[0] = 0;
  if (!g_UserFolder[0] || !realpath(g_UserFolder, r.userReal)) r.userReal[0] = 0;
  char userMods[kPathSize + 8];
  snprintf(userMods, sizeof(userMods), "%s/mods", g_UserFolder);
  if (!g_UserFolder[0] || !realpath(userMods, r.userMods)) r.userMods[0] = 0;
  r.valid = true;
}

// Here real is the path about to be opened, while path is the one asked for and serves only the
// log lines. Paths written as inside a mods folder must resolve to exactly the expected text;
// others need only end up at or below an allowed folder.
bool FileManagerImpl::MayRead(const char* real, const char* path, const char* caller) {
  if (!confined_) return true;
  char resolved[PATH_MAX];
  if (!realpath(real, resolved)) {
    // A missing file fails its open by itself.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    g_Logger.Printf("[Warning] FileManager::%s(%s) cannot be followed (%s): refused\n", caller, path,
                    strerror(errno));
    return false;
  }
  RefreshReadRoots();
  const sReadRoots& r = readRoots_;

  // Inside a mods folder (as written): no link anywhere below the mods folder,
  // so the real path is the mods folder's own followed by the rest as written.
  const char* rest = nullptr;
  const char* modsReal = nullptr;
  const size_t cwdLength = strlen(r.cwd);
  const size_t userLength = strlen(r.user);
  // In each case rest keeps its leading slash: "mods/x/a.xml" gives "/x/a.xml", and so does
  // "/g/mods/x/a.xml" when the working directory is "/g".
  if (strncmp(real, "mods/", 5) == 0) {
    rest = real + 4, modsReal = r.mods;
  } else if (real[0] == '/' && cwdLength && strncmp(real, r.cwd, cwdLength) == 0 &&
             strncmp(real + cwdLength, "/mods/", 6) == 0) {
    rest = real + cwdLength + 5, modsReal = r.mods;
  } else if (userLength && strncmp(real, r.user, userLength) == 0 &&
             strncmp(real + userLength, "/mods/", 6) == 0) {
    rest = real + userLength + 5, modsReal = r.userMods;
  }
  bool ok;
  const char* why = "outside the game's folders";
  if (rest) {
    char expected[PATH_MAX + kMaxPath + 2];
    // Starting from the resolved mods folder lets that folder itself be a link, while a link
    // further down makes expected and resolved differ. An unresolved mods folder refuses the read.
    snprintf(expected, sizeof(expected), "%s", modsReal);
    AppendNormalised(expected, sizeof(expected), rest);
    ok = modsReal[0] && strcmp(expected, resolved) == 0;
    why = "a link inside a mod";
  } else {
    // Outside the mods folders a link is accepted as long as it ends in one of these folders.
    ok = IsBelow(resolved, r.data) || IsBelow(resolved, r.mods) || IsBelow(resolved, r.userReal);
  }
  if (!ok)
    g_Logger.Printf("[Warning] FileManager::%s(%s) reaches %s, %s: refused\n", caller, path, resolved, why);
  return ok;
}

void FileManagerImpl::Init() {
  ClearIndex();
  const uint64_t start = OS_GetTimeMicroseconds();
  // Starting sizes, not limits: Insert grows the tables when more entries arrive.
  files_.Reset(4000);
  folders_.Reset(2000);
  IndexFolder("data");
  IndexFolder("mods");
  if (g_UserFolder[0]) IndexFolder(g_UserFolder);

  roots_.Reserve(20);
  // The order is the priority. FindInRoots starts at the end of this list, so a root added later
  // hides the same file in an earlier one.
  AddRoot("data");
  char userData[kPathSize + 8];
  snprintf(userData, sizeof(userData), "%s/data", g_UserFolder);
  AddRoot(userData);
  // With both roots above accepted this is 2, so indexes from 2 up are the folders that
  // AddSearchPaths adds.
  firstModRoot_ = roots_.Count();
  g_Logger.Printf("FileManager::Init() took %u miliseconds\n", ElapsedMs(start));
}

void FileManagerImpl::AddSearchPaths(const char* const* paths, int32_t count) {
  if (!paths) return;
  for (int32_t i = 0; i < count; ++i) AddRoot(paths[i]);
}

void FileManagerImpl::AddRoot(const char* path) {
  if (!path || !path[0]) return;
  if (!CheckPath(path, "AddSearchPaths")) return;
  sRoot root;
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') --n;  // "mods/x/" joins like "mods/x"
  memcpy(root.path, path, n);
  root.path[n] = 0;
  root.length = static_cast<uint32_t>(n);
  // Stored so that a look-up can continue this hash with the tail: root "mods/x" and tail "/a.xml"
  // must give the hash of "mods/x/a.xml", the one kept in the index.
  root.hash = Utils::HashString(root.path);
  roots_.Add(root);
}

FileManager::sIndexEntry* FileManagerImpl::FindOrCreateEntry(const char* path, int32_t size) {
  const uint32_t hash = Utils::HashString(path);
  // A path met again only gets its new size. The record keeps its address, so folder child lists
  // that point to it stay valid and the path is not stored twice.
  if (sIndexEntry* e = files_.Find(hash, path)) {
    e->size = size;
    return e;
  }
  auto* e = new sIndexEntry{hash, CopyText(path), size};
  files_.Insert(e);
  return e;
}

FileManagerImpl::sFolder* FileManagerImpl::FindOrCreateFolder(const char* path) {
  const uint32_t hash = Utils::HashString(path);
  // A subfolder has two records: this one holds its children, and an entry of size -1 in files_
  // answers path look-ups.
  if (sFolder* f = folders_.Find(hash, path)) return f;
  auto* f = new sFolder{hash, CopyText(path), {}, false};
  folders_.Insert(f);
  return f;
}

void FileManagerImpl::IndexFolder(const char* folder) {
  sFolder* entry = FindOrCreateFolder(folder);
  if (entry->indexed) return;  // reached twice (a user folder inside the data): list it once
  entry->indexed = true;

  Array<sFileEntry> subFolders;
  Array<sFileEntry> files;
  if (!OS_ListFiles(folder, "/", false, subFolders)) {
    // A folder that does not exist, such as an absent "mods", is passed over without a log line;
    // other errors are reported.
    if (errno != ENOENT) g_Logger.Printf("[Warning] FileManager::Init() cannot read %s (%s), skipped\n", folder, strerror(errno));
    return;
  }
  OS_ListFiles(folder, "", true, files);
  entry->children.Reserve(subFolders.Count() + files.Count());

  const size_t folderLength = strlen(folder);
  char path[kMaxPath + 1];
  for (const sFileEntry& sub : subFolders) {
    const size_t nameLength = strlen(sub.path);
    // Counts the folder, one '/' and the name. A sum of 511 still fits path with its NUL; 512 is
    // skipped together with everything below that folder.
    if (folderLength + 1 + nameLength > kMaxPath) {
      g_Logger.Printf("[Warning] FileManager::Init() path too long, skipped: %s/%s\n", folder, sub.path);
      continue;
    }
    memcpy(path, folder, folderLength);
    path[folderLength] = '/';
    memcpy(path + folderLength + 1, sub.path, nameLength + 1);
    // The entry joins this folder's children before the recursion. The recursive call reads path
    // from this frame but builds its own paths in a buffer of its own, so the text stays intact.
    entry->children.Add(FindOrCreateEntry(path, -1));
    IndexFolder(path);
  }
  // Mods are outside input: a link inside one could point anywhere, so only
  // their plain files are indexed (Mods::Scan names the links it skips).
  const bool inMods = IsInModsTree(folder);
  for (const sFileEntry& file : files) {
    struct stat st;
    // lstat looks at the link itself rather than its target. A file that has vanished since the
    // listing is skipped here too.
    if (inMods && (lstat(file.path, &st) != 0 || S_ISLNK(st.st_mode))) continue;
    // Sizes are kept as int32_t and a negative one marks a folder, so a larger size converted to
    // that type could pass for a folder.
    if (file.size > static_cast<uint32_t>(INT32_MAX)) {
      g_Logger.Printf("[Warning] FileManager::Init() %s is 2 GiB or more, skipped\n", file.path);
      continue;
    }
    entry->children.Add(FindOrCreateEntry(file.path, static_cast<int32_t>(file.size)));
  }
  // A mod's special file stands where a data file belongs: indexed, so the
  // reader of its path refuses it with its line rather than passing over it.
  if (!inMods) return;
  for (const std::string& name : SpecialFilesIn(folder)) {
    if (folderLength + 1 + name.size() > kMaxPath) continue;
    memcpy(path, folder, folderLength);
    path[folderLength] = '/';
    memcpy(path + folderLength + 1, name.c_str(), name.size() + 1);
    // Size 0 makes it count as a file, since folders are recognised by a negative size.
    // specialFiles_ is what lets IsSpecialFile tell it from an empty file.
    entry->children.Add(FindOrCreateEntry(path, 0));
    specialFiles_.emplace_back(path);
  }
}

bool FileManagerImpl::IsSpecialFile(const char* real) const {
  return real && !specialFiles_.empty() &&
         std::find(specialFiles_.begin(), specialFiles_.end(), real) != specialFiles_.end();
}

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------
bool FileManagerImpl::CheckPath(const char* path, const char* caller) {
  if (!path) return false;
  // strnlen stops after 512 characters, so an overlong text is recognised without walking to its
  // end. An empty path passes this check, and FindInRoots finds nothing for it.
  const size_t length = strnlen(path, kMaxPath + 1);
  if (length > kMaxPath) {
    g_Logger.Printf("[Warning] FileManager::%s(%.64s...) path longer than %d characters, refused\n", caller, path,
                    FileManager::kMaxPathLength);
    return false;
  }
  const char* checked = path;
  const size_t userLength = strlen(g_UserFolder);
  // Only the text after the user folder is tested: with user folder "/u/../g", the path
  // "/u/../g/a" passes but "/u/../g/../a" is refused.
  if (userLength && strncmp(path, g_UserFolder, userLength) == 0) checked = path + userLength;
  if (HasDotDotSegment(checked)) {
    g_Logger.Printf("[Warning] FileManager::%s(%s) path with a \"..\" segment, refused\n", caller, path);
    return false;
  }
  return true;
}

FileManager::sIndexEntry* FileManagerImpl::FindInRoots(const char* path, int32_t* rootIndex) const {
  if (rootIndex) *rootIndex = -1;
  if (!path[0]) return nullptr;
  if (!IsDataPath(path)) return files_.Find(Utils::HashString(path), path);
  // The tail keeps its slash, so "data/a.xml" under the root "mods/x" becomes "mods/x/a.xml".
  const char* tail = path + 4;  // from the '/' after "data"
  const size_t tailLength = strlen(tail);
  // The limits below can only lower top. With four roots it starts at 3; a limit of 3 makes it 2,
  // a further limit of 1 makes it 0, and a limit of 0 makes it -1, so that no root is searched.
  // Paths are compared as text, so another spelling of the same file is not limited.
  int32_t top = roots_.Count() - 1;
  for (const ReadBelow* below = t_ReadBelow; below; below = below->outer_)
    if (below->limit_ <= top && strcmp(below->path_, path) == 0) top = below->limit_ - 1;
  // The flag spares look-ups the lock for as long as nothing has been set aside.
  if (anySetAside_) {
    std::lock_guard<std::mutex> lock(setAsideLock_);
    for (const sSetAside& aside : setAside_)
      if (aside.limit <= top && aside.path == path) top = aside.limit - 1;
  }
  for (int32_t i = top; i >= 0; --i) {
    const sRoot& root = roots_[i];
    // A joined path over the limit cannot be in the index, which refuses such paths when it is
    // built.
    if (root.length + tailLength > kMaxPath) continue;
    if (sIndexEntry* e =
            files_.FindJoined(Utils::HashString(tail, root.hash), root.path, root.length, tail)) {
      if (rootIndex) *rootIndex = i;
      return e;
    }
  }
  return nullptr;
}

int32_t FileManager::FindRoot(const char* path) {
  if (!FileManagerImpl::CheckPath(path, "FindRoot") || !IsDataPath(path)) return -1;
  int32_t root = -1;
  static_cast<FileManagerImpl*>(this)->FindInRoots(path, &root);
  return root;
}

const char* FileManager::GetRootFolder(int32_t root) const {
  const auto* self = static_cast<const FileManagerImpl*>(this);
  // The text lives inside the root list, so it is good only until AddSearchPaths or ClearIndex
  // changes that list.
  return root >= 0 && root < self->roots_.Count() ? self->roots_[root].path : "";
}

bool FileManager::IsModRoot(int32_t root) const {
  const auto* self = static_cast<const FileManagerImpl*>(this);
  return root >= self->firstModRoot_ && root < self->roots_.Count();
}

// Joins this thread's chain but changes no look-up yet: the limit is INT32_MAX until Below is
// called. The object must be made and destroyed on the same thread, because the chain's head is
// thread_local.
FileManager::ReadBelow::ReadBelow(const char* path) : outer_(t_ReadBelow) {
  // A path too long to copy matches no lookup (CheckPath refuses it anyway).
  if (!path || strnlen(path, sizeof(path_)) >= sizeof(path_)) path = "";
  memcpy(path_, path, strlen(path) + 1);
  t_ReadBelow = this;
}

// Hides the file under this root and those above it from later look-ups on all threads, until
// ClearIndex. Root 2 leaves roots 1 and 0 to be searched. For a path given twice the lower root
// stays, so a later call cannot bring a hidden file back.
void FileManagerImpl::SetAside(const char* path, int32_t root) {
  if (!CheckPath(path, "SetAside") || !IsDataPath(path) || root < 0) return;
  std::lock_guard<std::mutex> lock(setAsideLock_);
  for (sSetAside& aside : setAside_)
    if (aside.path == path) {
      if (root < aside.limit) aside.limit = root;
      return;
    }
  setAside_.push_back({path, root});
  anySetAside_ = true;
}

// Kept apart from anySetAside_: a path lookup never reads this list, so it
// stays off the lookup's lock.
void FileManagerImpl::SetAsideListed(const char* real) {
  if (!real || !real[0]) return;
  std::lock_guard<std::mutex> lock(setAsideLock_);
  if (std::find(setAsideListed_.begin(), setAsideListed_.end(), real) == setAsideListed_.end())
    setAsideListed_.emplace_back(real);
}

bool FileManagerImpl::IsSetAsideListed(const char* real) const {
  if (!real) return false;
  std::lock_guard<std::mutex> lock(setAsideLock_);
  return std::find(setAsideListed_.begin(), setAsideListed_.end(), real) != setAsideListed_.end();
}

FileManager::ReadBelow::~ReadBelow() {
  // Destroyed in the reverse order of construction, as scopes are.
  t_ReadBelow = outer_;
}

bool FileManagerImpl::ResolveChecked(const char* path, char* out) const {
  const sIndexEntry* e = FindChecked(path);
  const char* real = e ? e->path : path;
  // An unindexed path is copied as given, and memmove keeps that correct when out and path
  // overlap. Both sources are at most 511 characters, so out needs 512 bytes.
  memmove(out, real, strlen(real) + 1);
  return e != nullptr;
}

FileManager::sIndexEntry* FileManager::FindEntry(const char* path) {
  auto* self = static_cast<FileManagerImpl*>(this);
  if (!FileManagerImpl::CheckPath(path, "FindEntry")) return nullptr;
  return self->FindChecked(path);
}

bool FileManager::ResolvePath(const char* path, char* out) {
  if (!out) return false;
  if (!FileManagerImpl::CheckPath(path, "ResolvePath")) {
    out[0] = 0;
    return false;
  }
  return static_cast<FileManagerImpl*>(this)->ResolveChecked(path, out);
}

void FileManager::ShownPath(const char* path, char* out) {
  if (!out) return;
  // An empty out means that CheckPath refused the path; the log line then shows the raw text, cut
  // to 511 characters.
  if (!ResolvePath(path, out) && !out[0]) snprintf(out, kMaxPath + 1, "%s", path ? path : "");
}

bool FileManager::ResolvePathStrict(const char* path, char* out) {
  if (!out) return false;
  // Emptied before the tests, so that each refusal below leaves "" behind. There is no fallback to
  // the path as given, unlike in ResolveChecked.
  out[0] = 0;
  if (!path || !IsDataPath(path) || strchr(path, '\\')) return false;
  if (!FileManagerImpl::CheckPath(path, "ResolvePathStrict")) return false;
  const sIndexEntry* e = static_cast<FileManagerImpl*>(this)->FindChecked(path);
  if (!e) return false;
  memcpy(out, e->path, strlen(e->path) + 1);
  return true;
}

bool FileManagerImpl::GetRealPath(const char* path, char* out) { return ResolvePath(path, out); }

bool FileManager::ResolveForReading(const char* path, char* out) {
  if (!out) return false;
  out[0] = 0;
  auto* self = static_cast<FileManagerImpl*>(this);
  if (!FileManagerImpl::CheckPath(path, "ResolveForReading")) return false;
  // Resolved into a local buffer first: out stays "" until the path has passed both MayRead and
  // the test for a regular file.
  char real[kMaxPath + 1];
  self->ResolveChecked(path, real);
  if (!self->MayRead(real, path, "ResolveForReading")) return false;
  struct stat st;
  if (stat(real, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    g_Logger.Printf("[Warning] FileManager::ResolveForReading(%s) is not a regular file, refused\n", path);
    return false;
  }
  memcpy(out, real, strlen(real) + 1);
  return true;
}

bool FileManager::IndexWrittenFile(const char* path) {
  if (!FileManagerImpl::CheckPath(path, "IndexWrittenFile") || !path[0]) return false;
  // The path is taken as the real one and is not resolved through the roots. The size comes from
  // disk and must fit the index's int32_t.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX) return false;
  static_cast<FileManagerImpl*>(this)->AddWrittenFile(path, static_cast<int32_t>(st.st_size));
  return true;
}

void FileManagerImpl::AddWrittenFile(const char* path, int32_t size) {
  // Climbs from the file towards the top, adding each child to its folder, and stops at the first
  // folder already known, since that one is linked already. For "u/data/a/b.xml" with "u/data"
  // known, b.xml joins the new "u/data/a", that folder joins "u/data", and the walk ends.
  sIndexEntry* child = FindOrCreateEntry(path, size);
  char folder[kMaxPath + 1];
  memcpy(folder, path, strlen(path) + 1);
  for (;;) {
    char* slash = strrchr(folder, '/');
    if (!slash || slash == folder) return;
    *slash = 0;
    sFolder* known = folders_.Find(Utils::HashString(folder), folder);
    sFolder* f = known ? known : FindOrCreateFolder(folder);
    // Marked as listed, so that IndexFolder would not read the folder again and add its children
    // twice.
    f->indexed = true;
    bool listed = false;
    // Saving over an existing file comes here too, and must not list the file a second time.
    for (const sIndexEntry* c : f->children) listed = listed || c == child;
    if (!listed) f->children.Add(child);
    if (known) return;
    child = FindOrCreateEntry(folder, -1);
  }
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------
File* FileManagerImpl::OpenFile(const char* path, const char* mode) {
  if (!mode || !mode[0] || !CheckPath(path, "OpenFile")) return nullptr;
  return OpenChecked(path, mode);
}

File* FileManagerImpl::OpenChecked(const char* path, const char* mode) {
  char real[kMaxPath + 1];
  const bool writing = strchr(mode, 'w') || strchr(mode, 'a');
  if (writing) {
    memcpy(real, path, strlen(path) + 1);
    if (!strstr(path, g_UserFolder))
      g_Logger.Printf("[Warning] FileManager::OpenFile(%s) trying to write outside the documents folder!\n", path);
  } else {
    ResolveChecked(path, real);
    if (!MayRead(real, path, "OpenFile")) return nullptr;
  }

  // Close on exec, so spawned helpers never inherit our files.
  char modeCloexec[16];
  const size_t modeLength = strlen(mode);
  // Two bytes are needed for the 'e' and the NUL, so a mode of up to 14 characters fits and a
  // longer one fails the open.
  if (modeLength + 2 > sizeof(modeCloexec)) return nullptr;
  memcpy(modeCloexec, mode, modeLength);
  modeCloexec[modeLength] = 'e';
  modeCloexec[modeLength + 1] = 0;

  // A FIFO or device would block or stream forever.
  struct stat st;
  // This must come before fopen, which can itself block on a FIFO. Folders get through, and their
  // size stays 0.
  if (stat(real, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return nullptr;
  FILE* stream = fopen(real, modeCloexec);
  if (!stream) return nullptr;
  int32_t size = 0;
  // Asks the open stream rather than the path, so the size belongs to the file that was really
  // opened even if the path has been replaced since the test above.
  if (fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size > INT32_MAX) {
      g_Logger.Printf("[Warning] FileManager::OpenFile(%s) file of 2 GiB or more, refused\n", path);
      fclose(stream);
      return nullptr;
    }
    size = static_cast<int32_t>(st.st_size);
  }
  // The new object takes over the stream and closes it when the caller deletes the object.
  return new FileImpl(stream, size);
}

bool FileManagerImpl::ReadFile(const char* path, int32_t size, void* buffer) {
  if (!CheckPath(path, "ReadFile")) return false;
  return ReadChecked(path, size, buffer);
}

bool FileManagerImpl::ReadChecked(const char* path, int32_t size, void* buffer) {
  // A size of 0 is let through with a null buffer, but the file is still opened, so a missing file
  // fails here.
  if (size < 0 || (size > 0 && !buffer)) return false;
  File* file = OpenChecked(path, "rb");
  if (!file) return false;
  const int32_t read = file->Read(buffer, size);
  delete file;
  return read == size;
}

int32_t FileManagerImpl::GetFileSize(const char* path) {
  if (!CheckPath(path, "GetFileSize")) return 0;
  return SizeChecked(path);
}

int32_t FileManagerImpl::SizeChecked(const char* path) const {
  char real[kMaxPath + 1];
  ResolveChecked(path, real);
  // The size comes from disk and not from the index, so a file rewritten since Init reports its
  // present length.
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (st.st_size > INT32_MAX) {
    g_Logger.Printf("[Warning] FileManager::GetFileSize(%s) file of 2 GiB or more, refused\n", path);
    return 0;
  }
  return static_cast<int32_t>(st.st_size);
}

uint8_t* FileManagerImpl::LoadFile(const char* path, int32_t* outSize, bool addTerminator) {
  if (outSize) *outSize = 0;
  if (!CheckPath(path, "LoadFile")) return nullptr;
  // 0 may mean an empty or a missing file; ReadChecked below tells them apart, because it has to
  // open the file.
  const int32_t size = SizeChecked(path);
  // The caller releases this with delete[]. Even for an empty file the pointer is not null, so
  // null means failure. The terminator's extra byte is not counted in outSize.
  auto* buffer = new uint8_t[static_cast<size_t>(size) + (addTerminator ? 1 : 0)];
  // A file that shrank since its size was taken fails here rather than
  // handing out bytes that were never read.
  if (!ReadChecked(path, size, buffer)) {
    delete[] buffer;
    return nullptr;
  }
  if (outSize) *outSize = size;
  if (addTerminator) buffer[size] = 0;
  return buffer;
}

char* FileManagerImpl::LoadTextFile(const char* path, int32_t* outSize) {
  return reinterpret_cast<char*>(LoadFile(path, outSize, true));
}

bool FileManagerImpl::FileExists(const char* path) {
  if (!CheckPath(path, "FileExists")) return false;
  // The index is asked first, and its answer stands without a look at the disk. The stat below
  // serves paths that are not indexed, taken as written.
  if (FindChecked(path)) return true;
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool FileManagerImpl::DirectoryExists(const char* path) {
  if (!CheckPath(path, "DirectoryExists")) return false;
  char folder[kMaxPath + 1];
  size_t n = strlen(path);
  memcpy(folder, path, n + 1);
  if (n > 0 && folder[n - 1] == '/') folder[--n] = 0;
  const sIndexEntry* e = FindChecked(folder);
  return e && e->size < 0;
}

void FileManagerImpl::ListFiles(const char* folder, const char* filter, Array<sIndexEntry*>& out) {
  if (!filter) filter = "";
  if (!CheckPath(folder, "ListFiles")) return;
  char path[kMaxPath + 1];
  size_t n = strlen(folder);
  memcpy(path, folder, n + 1);
  if (n > 0 && path[n - 1] == '/') path[--n] = 0;
  // Without roots, before Init or after ClearIndex, nothing is listed, not even for a folder
  // outside "data/".
  if (roots_.Count() == 0) return;

  const bool withFolders = strcmp(filter, "/") == 0;
  auto append = [&](const sFolder* f) {
    if (!f) return;
    for (sIndexEntry* child : f->children) {
      // Folders are chosen by the filter "/" alone. Files need the filter somewhere in their real
      // path, and as an indexed file's path holds a '/', that same filter lets the files through
      // as well. The pointers added still belong to the index.
      if (child->size < 0 ? withFolders : strstr(child->path, filter) != nullptr) out.Add(child);
    }
  };
  if (!IsDataPath(path)) {
    append(folders_.Find(Utils::HashString(path), path));
    return;
  }
  const char* tail = path + 4;
  const size_t tailLength = strlen(tail);
  // Goes up through the roots, the reverse of FindInRoots. Copies in different roots are not
  // merged: a file held by "data" and by a mod appears twice, the mod's copy last.
  for (const sRoot& root : roots_) {
    if (root.length + tailLength > kMaxPath) continue;
    append(folders_.FindJoined(Utils::HashString(tail, root.hash), root.path, root.length, tail));
  }
}

// ---------------------------------------------------------------------------
// XML
// ---------------------------------------------------------------------------
namespace {
bool IsXmlExtension(const char* path) {
  const char* extension = nullptr;
  Utils::GetFileName(path, &extension);
  // The comparison covers three characters, so the length test is what keeps "xmlx" out.
  return extension && strlen(extension) == 3 && Utils::CompareNoCase(extension, "xml", 3) == 0;
}
}  // namespace

bool FileManagerImpl::LoadXML(const char* path, tinyxml2::XMLDocument* document, bool fatal,
                              const sXmlLimits& limits) {
  if (!path || !document) return false;
  if (!CheckPath(path, "LoadXML")) return false;
  const uint64_t start = OS_GetTimeMicroseconds();
  char real[kMaxPath + 1];
  ResolveChecked(path, real);
  // Tests the resolved file's extension rather than that of the path asked for. A wrong extension
  // fails without a log line or an error box.
  if (!IsXmlExtension(real)) return false;

  char text[2048];
  // The line names the file read: a mod's copy, not the path that found it.
  auto fail = [&](const char* format, auto... args) {
    // The real path goes in as the first argument, so each format must begin its placeholders with
    // a %s for it. The result is false so that callers can return it directly.
    snprintf(text, sizeof(text), format, real, args...);
    g_Logger.Printf("%s", text);
    if (fatal) OS_ERRORBOX(text);
    return false;
  };
  if (!MayRead(real, path, "LoadXML"))
    return fail("[Error] FileManager::LoadXML(%s) Error loading: refused\n");
  // Regular files only, read whole and bounded before the parser sees them:
  // a FIFO or device would block start-up for ever (or wake its writer: it is
  // not even opened), a huge file would stall it.
  struct stat st;
  if (stat(real, &st) == 0 && !S_ISREG(st.st_mode))
    return fail("[Error] FileManager::LoadXML(%s) Error loading: %s not a regular file\n",
                tinyxml2::XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED));
  // O_NONBLOCK keeps this open from waiting if a FIFO has taken the file's place since the stat
  // above, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = open(real, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Saved first, because the calls made while building the message may change errno.
    const int error = errno;
    return fail("[Error] FileManager::LoadXML(%s) Error loading: %s %s\n",
                tinyxml2::XMLDocument::ErrorIDToName(error == ENOENT ? tinyxml2::XML_ERROR_FILE_NOT_FOUND
                                                                     : tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED),
                strerror(error));
  }
  // Repeats the test on the open descriptor, which can no longer be swapped for something else as
  // the path could.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail("[Error] FileManager::LoadXML(%s) Error loading: %s not a regular file\n",
                tinyxml2::XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED));
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limits.maxBytes) {
    close(fd);
    return fail("[Error] FileManager::LoadXML(%s) refused: %lld bytes, more than the %zu allowed for this file\n",
                static_cast<long long>(st.st_size), limits.maxBytes);
  }
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(st.st_size) + 1]);
  size_t size = 0;
  while (size < static_cast<size_t>(st.st_size)) {
    // One read may return less than asked for, so the loop goes on until the size taken above is
    // reached. A signal only causes another try; the end of the file or an error leaves size at
    // what has arrived.
    const ssize_t n = read(fd, buffer.get() + size, static_cast<size_t>(st.st_size) - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  close(fd);
  if (size == 0) {
    return fail("[Error] FileManager::LoadXML(%s) Error loading: %s %s\n",
                tinyxml2::XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_EMPTY_DOCUMENT), "empty file");
  }
  char reason[256];
  // Runs on the raw text before the parser, so a document over the attribute limit is refused
  // without being parsed.
  if (!Xml_CheckAttributes(buffer.get(), size, limits.maxAttributes, reason, sizeof(reason)))
    return fail("[Error] FileManager::LoadXML(%s) refused: %s\n", reason);
  // The parser gets an explicit length, so the buffer needs no terminator. It works on a copy of
  // its own, so the buffer may go when this method returns.
  if (document->Parse(buffer.get(), size) != tinyxml2::XML_SUCCESS)
    return fail("[Error] FileManager::LoadXML(%s) Error loading: %s %s\n", document->ErrorName(),
                document->ErrorStr());
  // Text with nothing but a comment or a declaration parses without an error, yet has no root
  // element to read.
  if (!document->FirstChildElement())
    return fail("[Error] FileManager::LoadXML(%s) cannot get first element, malformed file?\n");
  g_Logger.Printf("FileManager::LoadXML(%s) - %d msec\n", real, static_cast<int>(ElapsedMs(start)));
  return true;
}

bool FileManagerImpl::SaveXML(tinyxml2::XMLDocument* document, const char* path) {
  if (!document || !path || !path[0]) return false;
  if (!CheckPath(path, "SaveXML")) return false;
  const char* errorName = nullptr;
  char errorText[256] = "";
  tinyxml2::XMLError result = tinyxml2::XML_SUCCESS;
  Utils::eReplaceStep failedAt = Utils::REPLACE_DONE;
  Utils::ReplaceFileStream(
      path, nullptr, true,
      [&](FILE* stream) {
        result = document->SaveFile(stream, false);
        return result == tinyxml2::XML_SUCCESS;
      },
      &failedAt);
  // Each failed step sets errorName, and its staying null stands for success further down. The
  // open and rename steps take their reason from errno.
  if (failedAt == Utils::REPLACE_OPEN) {
    errorName = tinyxml2::XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
    snprintf(errorText, sizeof(errorText), "%s", strerror(errno));
  } else if (failedAt == Utils::REPLACE_WRITE) {
    // The write step can fail in two ways: the document reports an error of its own, or it was
    // written out but the stream then failed, in which case errno has the reason.
    errorName = result != tinyxml2::XML_SUCCESS ? document->ErrorName() : "write failed";
    snprintf(errorText, sizeof(errorText), "%s",
             result != tinyxml2::XML_SUCCESS ? document->ErrorStr() : strerror(errno));
  } else if (failedAt == Utils::REPLACE_RENAME) {
    errorName = "rename failed";
    snprintf(errorText, sizeof(errorText), "%s", strerror(errno));
  }
  if (errorName) {
    char text[1024];
    snprintf(text, sizeof(text), "[Error] FileManager::SaveXML() could not save %s! (%s %s)\n", path, errorName, errorText);
    g_Logger.Printf("%s", text);
    OS_ERRORBOX(text);
    return false;
  }
  g_Logger.Printf("FileManager::SaveXML(%s) done!\n", path);
  return true;
}

// ---------------------------------------------------------------------------
// ZIP
// ---------------------------------------------------------------------------
namespace {
// One buffer of this size is allocated in AppendFileToCompressedZip and used first for the copy,
// then for the compression.
constexpr size_t kZipChunk = 64 * 1024;

// Names a reader would place outside its target folder are refused.
bool IsSafeZipName(const char* name) {
  if (!name || !name[0] || name[0] == '/' || strnlen(name, kMaxPath + 1) > kMaxPath) return false;
  // On Windows a backslash separates folders and a colon follows a drive letter, so both could
  // lead out of the target folder there.
  if (strchr(name, '\\') || strchr(name, ':')) return false;
  return !HasDotDotSegment(name);
}

bool CopyWholeFile(const char* from, const char* to, unsigned char* chunk) {
  FILE* in = fopen(from, "rbe");
  if (!in) return false;
  FILE* out = fopen(to, "wbe");
  if (!out) {
    fclose(in);
    return false;
  }
  bool ok = true;
  size_t n;
  while (ok && (n = fread(chunk, 1, kZipChunk, in)) > 0) ok = fwrite(chunk, 1, n, out) == n;
  if (ferror(in)) ok = false;
  fclose(in);
  // Buffered bytes may be written only now, so a full disk can show up first in fclose; its result
  // has to count.
  if (fclose(out) != 0) ok = false;
  return ok;
}

bool AddToArchive(const char* archive, bool create, const char* filePath, const char* name, unsigned char* chunk) {
  // The input is opened and tested before the archive, so a missing or irregular file fails before
  // the archive is touched.
  FILE* in = fopen(filePath, "rbe");
  if (!in) return false;
  struct stat st;
  if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(in);
    return false;
  }
  // Adding works on an archive that already exists, which is why the caller copies the old one to
  // this path first. Creating starts a new one.
  zipFile zip = zipOpen64(archive, create ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP);
  if (!zip) {
    fclose(in);
    return false;
  }
  zip_fileinfo info{};
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local)) {
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    // localtime_r counts years from 1900 while minizip takes the full year: 124 becomes 2024. The
    // month counts from 0 in both and needs no change.
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  }
  // The ZIP format's plain size fields have 32 bits, and 0xFFFFFFFF itself is reserved as a
  // marker, so the 64-bit form starts at that size.
  const int zip64 = st.st_size >= 0xFFFFFFFFll ? 1 : 0;
  bool ok = zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, zip64) == ZIP_OK;
  if (ok) {
    size_t n;
    while (ok && (n = fread(chunk, 1, kZipChunk, in)) > 0)
      ok = zipWriteInFileInZip(zip, chunk, static_cast<unsigned>(n)) == ZIP_OK;
    if (ferror(in)) ok = false;
    if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
  }
  // Closing writes the archive's central directory, without which the entries cannot be found, so
  // an error here fails the whole step. It also runs after a failed entry, to release the handle.
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  fclose(in);
  return ok;
}
}  // namespace

bool FileManager::AppendFileToCompressedZip(const char* zipPath, const char* filePath, const char* nameInZip) {
  g_Logger.Printf("FileManager::AppendFileToCompressedZip() Appending %s to %s\n", filePath ? filePath : "",
                  zipPath ? zipPath : "");
  bool ok = false;
  if (zipPath && zipPath[0] && filePath && filePath[0] && IsSafeZipName(nameInZip) && strlen(zipPath) <= kMaxPath) {
    // Work on a copy renamed over the archive at the end, so a failure
    // leaves an existing archive as it was and a new one never appears.
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kZipChunk]);
    struct stat st;
    // lstat counts a link as existing even when its target is missing; the copy then fails and so
    // does the call, rather than a new archive being started.
    const bool exists = lstat(zipPath, &st) == 0;
    ok = Utils::ReplaceFile(zipPath, nullptr, [&](const char* temporary) {
      return (!exists || CopyWholeFile(zipPath, temporary, chunk.get())) &&
             AddToArchive(temporary, !exists, filePath, nameInZip, chunk.get());
    });
  }
  if (!ok)
    g_Logger.Printf("[Error] FileManager::AppendFileToCompressedZip() Could not add %s (%s) to %s!\n",
                    filePath ? filePath : "", nameInZip ? nameInZip : "", zipPath ? zipPath : "");
  return ok;
}
