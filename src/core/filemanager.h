#pragma once
// The virtual file system. One index of every file and folder below the
// install folder's "data" and "mods" and below the user folder, built once at
// start-up, and the search roots through which a path beginning "data/" is
// found: the active mods (the last added first), then the user folder's
// "data", then the install "data". Paths are UTF-8 with '/'.
//
// Paths are limited to 511 characters: longer ones are refused with a log
// line, never cut. A path with a ".." segment is refused (the user-folder
// prefix itself is taken as given).
#include <climits>
#include <cstdint>
#include <cstdio>

#include "core/array.h"
#include "core/xmlbounds.h"

namespace tinyxml2 {
class XMLDocument;
}

// An open file. Made by FileManager::OpenFile; deleting it closes the stream.
class File {
 public:
  virtual ~File() = default;
  // Bytes read (0 without a stream or for a negative count).
  virtual int32_t Read(void* buffer, int32_t bytes) = 0;
  // Bytes written (0 without a stream or for a negative count).
  virtual int32_t Write(const void* buffer, int32_t bytes) = 0;
  // Origin 0 start, 1 current, 2 end; true on success.
  virtual bool Seek(int32_t offset, int32_t origin) = 0;
  // Position; 0 without a stream.
  virtual int32_t Tell() = 0;
  // True at end of file or without a stream.
  virtual bool IsEOF() = 0;
  // The size in bytes taken at opening (0 for a folder).
  virtual int32_t GetSize() = 0;
  virtual FILE* GetHandle() = 0;
};

class FileManager {
 public:
  static constexpr int32_t kMaxPathLength = 511;  // characters, without the NUL

  struct sIndexEntry {
    uint32_t hash;  // Utils::HashString of path
    char* path;     // the real path, as the index builder wrote it (owned)
    int32_t size;   // bytes; -1 for a folder
  };

  virtual ~FileManager() = default;
  // Builds the index of "data", "mods" and the user folder and sets the
  // search roots "data" and "<user folder>/data". Clears any previous index.
  virtual void Init() = 0;
  // Frees the index and drops the search roots.
  virtual void ClearIndex() = 0;
  // Appends search roots (mod folders) in the order given; later ones win.
  virtual void AddSearchPaths(const char* const* paths, int32_t count) = 0;
  // As ResolvePath; out holds 512 bytes.
  virtual bool GetRealPath(const char* path, char* out) = 0;
  // A mode with "w" or "a" writes the path unchanged (a warning when it is
  // outside the user folder); other modes resolve it. Null on failure.
  virtual File* OpenFile(const char* path, const char* mode) = 0;
  // Reads exactly size bytes from the start of the file; false when fewer arrive.
  virtual bool ReadFile(const char* path, int32_t size, void* buffer) = 0;
  // The whole file in a new[] buffer (one byte more, set to 0, with the
  // terminator); null when it cannot be read. outSize may be null.
  virtual uint8_t* LoadFile(const char* path, int32_t* outSize, bool addTerminator) = 0;
  virtual char* LoadTextFile(const char* path, int32_t* outSize) = 0;
  // Loads an XML file (extension exactly "xml", any case): a regular file
  // within the limits of its kind (xmlbounds.h), refused before parsing. Load errors and refusals are logged, and shown in the
  // fatal-error box when fatal is set.
  virtual bool LoadXML(const char* path, tinyxml2::XMLDocument* document, bool fatal,
                       const sXmlLimits& limits = kXmlContentFile) = 0;
  // Saves the document, indented, to the path as given (through a temporary
  // file renamed over the old one).
  virtual bool SaveXML(tinyxml2::XMLDocument* document, const char* path) = 0;
  // Size in bytes of the resolved path; 0 for a folder or a missing file.
  virtual int32_t GetFileSize(const char* path) = 0;
  // In the index, or a regular file on disk.
  virtual bool FileExists(const char* path) = 0;
  // An indexed folder (one trailing '/' allowed).
  virtual bool DirectoryExists(const char* path) = 0;
  // Appends the children of a folder over every search root (install data
  // first, mods last) for a "data/" folder, else of that folder alone. The
  // filter "/" gives the sub-folders and every file; any other filter gives
  // the files whose real path contains it ("" every file).
  virtual void ListFiles(const char* folder, const char* filter, Array<sIndexEntry*>& out) = 0;

  // The index entry of a path: "data/" paths through the search roots, the
  // last added first; any other path as written. Null when not indexed.
  sIndexEntry* FindEntry(const char* path);
  // Writes the entry's real path (512 bytes), or the path unchanged when it is
  // not indexed; "" for a refused path. True when found.
  bool ResolvePath(const char* path, char* out);
  // The file a path reads, for a log line (512 bytes): its real path (a
  // mod's copy, not the path that finds it), or the path as given when it
  // resolves to nothing.
  void ShownPath(const char* path, char* out);
  // For paths from outside the process (a peer, a dropped file): only a
  // "data/" path that is indexed below a search root resolves; nothing falls
  // back to the raw path. out is "" when refused.
  bool ResolvePathStrict(const char* path, char* out);
  // For readers that open files themselves (FFmpeg, ImGui): the resolved path
  // of a regular file that reads may take (below), or false with a log line.
  bool ResolveForReading(const char* path, char* out);
  // A file written after the index was built (an editor save into the user
  // folder's data) joins the index with its folders, so its "data/" path
  // finds it through its root from now on. False when it is no regular file.
  bool IndexWrittenFile(const char* path);

  // The search root a "data/" path's file is found under now, as a read
  // would find it: 0 the install's "data", 1 the user folder's, then the
  // active mods in the order added; -1 when none holds it.
  int32_t FindRoot(const char* path);
  // The root's folder; "" for no root.
  const char* GetRootFolder(int32_t root) const;
  // A root added by AddSearchPaths: an active mod's folder.
  bool IsModRoot(int32_t root) const;

  // While one lives, its "data/" path resolves on this thread only through
  // the roots below a given one: how a reader that refuses a mod's file
  // reads the file of the same path under it. Other paths, and other
  // threads, resolve as ever; for one path the lowest limit holds.
  class ReadBelow {
   public:
    explicit ReadBelow(const char* path);
    ~ReadBelow();
    ReadBelow(const ReadBelow&) = delete;
    ReadBelow& operator=(const ReadBelow&) = delete;
    // From now on the path resolves through the roots below this one.
    void Below(int32_t root) { limit_ = root; }

   private:
    friend class FileManagerImpl;
    char path_[kMaxPathLength + 1];
    int32_t limit_ = INT32_MAX;
    ReadBelow* outer_;
  };

  // While set (the game's file system turns it on; ClearIndex turns it off),
  // a file is read only when its real path, links followed, lies below the
  // install folder's "data" or "mods" or below the user folder, and a path
  // inside a mods folder does not pass through a link. Anything else is
  // refused with a log line.
  void ConfineReads(bool on);
  bool ReadsConfined() const { return confined_; }

 protected:
  bool confined_ = false;

 public:
  // Adds a file to a ZIP archive at level 9, creating the archive when no
  // file exists there. On failure the archive is left as it was (a new one is
  // not left behind). Needs only its arguments and the log (crash reports).
  static bool AppendFileToCompressedZip(const char* zipPath, const char* filePath, const char* nameInZip);
};

extern FileManager* g_FileManager;
