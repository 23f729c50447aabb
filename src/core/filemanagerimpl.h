#pragma once
// The one implementation of File and FileManager (reach it through g_FileManager).
#include "core/filemanager.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class FileImpl final : public File {
 public:
  FileImpl(FILE* stream, int32_t size) : stream_(stream), size_(size) {}
  ~FileImpl() override;
  FileImpl(const FileImpl&) = delete;
  FileImpl& operator=(const FileImpl&) = delete;

  int32_t Read(void* buffer, int32_t bytes) override;
  int32_t Write(const void* buffer, int32_t bytes) override;
  bool Seek(int32_t offset, int32_t origin) override;
  int32_t Tell() override;
  bool IsEOF() override;
  int32_t GetSize() override { return size_; }
  FILE* GetHandle() override { return stream_; }

 private:
  FILE* stream_;
  int32_t size_;
};

class FileManagerImpl final : public FileManager {
 public:
  FileManagerImpl();
  ~FileManagerImpl() override;
  FileManagerImpl(const FileManagerImpl&) = delete;
  FileManagerImpl& operator=(const FileManagerImpl&) = delete;

  void Init() override;
  void ClearIndex() override;
  void AddSearchPaths(const char* const* paths, int32_t count) override;
  bool GetRealPath(const char* path, char* out) override;
  File* OpenFile(const char* path, const char* mode) override;
  bool ReadFile(const char* path, int32_t size, void* buffer) override;
  uint8_t* LoadFile(const char* path, int32_t* outSize, bool addTerminator) override;
  char* LoadTextFile(const char* path, int32_t* outSize) override;
  bool LoadXML(const char* path, tinyxml2::XMLDocument* document, bool fatal,
               const sXmlLimits& limits = kXmlContentFile) override;
  bool SaveXML(tinyxml2::XMLDocument* document, const char* path) override;
  int32_t GetFileSize(const char* path) override;
  bool FileExists(const char* path) override;
  bool DirectoryExists(const char* path) override;
  void ListFiles(const char* folder, const char* filter, Array<sIndexEntry*>& out) override;

  int32_t GetSearchRootCount() const { return roots_.Count(); }
  const char* GetSearchRoot(int32_t i) const { return roots_[i].path; }
  int32_t GetIndexedFileCount() const { return files_.Count(); }
  // As a ReadBelow that holds on every thread until the index is built again
  // (Init, ClearIndex): a mod's file a reader refused is never read again.
  void SetAside(const char* path, int32_t root);
  // The same for a listed copy (a reader that reads every copy of a folder):
  // by its real path, left out of ModFallback::ListFiles until the index is
  // built again.
  void SetAsideListed(const char* real);
  bool IsSetAsideListed(const char* real) const;
  // A FIFO, socket or device in a mod's folder, indexed where a data file
  // belongs so that the path's reader refuses it (and says so) and the file
  // below is read; never opened (reads stat a path before they open it).
  bool IsSpecialFile(const char* real) const;

 private:
  friend class FileManager;

  struct sRoot {
    char path[512];
    uint32_t length;
    uint32_t hash;  // of path, so joined paths hash without being built
  };
  struct sFolder {
    uint32_t hash;
    char* path;
    Array<sIndexEntry*> children;  // sub-folders first, then files, each in name order
    bool indexed;
  };

  // Chained hash map keyed by the path hash. Lookups confirm the path text,
  // so two paths with equal hashes stay two entries.
  template <typename V>
  class PathTable {
   public:
    void Reset(uint32_t capacity);
    V* Find(uint32_t hash, const char* path) const;
    // The value whose path is head followed by tail.
    V* FindJoined(uint32_t hash, const char* head, uint32_t headLength, const char* tail) const;
    void Insert(V* value);
    int32_t Count() const { return static_cast<int32_t>(nodes_.size()); }
    V* At(int32_t i) const { return nodes_[static_cast<size_t>(i)].value; }

   private:
    struct sNode {
      V* value;
      int32_t next;
    };
    void Rehash(uint32_t bucketCount);
    std::vector<int32_t> heads_;
    std::vector<sNode> nodes_;
    uint32_t mask_ = 0;
  };

  // Checks length and ".." segments; logs the refusal under the caller's name.
  static bool CheckPath(const char* path, const char* caller);
  // Whether a read of the resolved path may go ahead (ConfineReads); logs a refusal.
  bool MayRead(const char* real, const char* path, const char* caller);
  void RefreshReadRoots();
  sIndexEntry* FindChecked(const char* path) const { return FindInRoots(path, nullptr); }
  // As FindChecked; *root (when given) is the search root it was found under, or -1.
  sIndexEntry* FindInRoots(const char* path, int32_t* root) const;
  bool ResolveChecked(const char* path, char* out) const;
  File* OpenChecked(const char* path, const char* mode);
  bool ReadChecked(const char* path, int32_t size, void* buffer);
  int32_t SizeChecked(const char* path) const;
  void AddRoot(const char* path);
  // The file and every folder above it that the index does not hold yet.
  void AddWrittenFile(const char* path, int32_t size);
  void IndexFolder(const char* folder);
  sIndexEntry* FindOrCreateEntry(const char* path, int32_t size);
  sFolder* FindOrCreateFolder(const char* path);

  // Real paths of the folders reads may come from, taken for this working
  // folder and user folder ("" when a folder is missing).
  struct sReadRoots {
    char cwd[4096];
    char user[512];
    char data[4096];
    char mods[4096];
    char userReal[4096];
    char userMods[4096];
    bool valid = false;
  };
  sReadRoots readRoots_;

  // Paths set aside for good (SetAside), each with the root it resolves below.
  struct sSetAside {
    std::string path;
    int32_t limit;
  };
  mutable std::mutex setAsideLock_;
  std::vector<sSetAside> setAside_;
  std::vector<std::string> setAsideListed_;
  std::atomic<bool> anySetAside_{false};
  // The index's special files (IsSpecialFile), by real path.
  std::vector<std::string> specialFiles_;

  Array<sRoot> roots_;
  int32_t firstModRoot_ = 0;  // the roots from here on came from AddSearchPaths
  PathTable<sIndexEntry> files_;
  PathTable<sFolder> folders_;
};
