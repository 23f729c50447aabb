#pragma once
// The localisation tables: every user-visible text is written in data as an
// id beginning with "@" and looked up here. Files of "data/localization"
// fill one table; the first definition of an id wins. Main thread only.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

class CLocalizationManager {
 public:
  static constexpr int32_t kIdBufferSize = 512;  // an id is at most 511 bytes
  // What one file may hold: a whole language is a few hundred kilobytes, a
  // text a few kilobytes. A larger file is not read; a longer text is cut
  // (at a character's start). Either way one line names the file.
  static constexpr int32_t kMaxFileBytes = 16 << 20;
  static constexpr int32_t kMaxTextBytes = 64 << 10;
  static constexpr int32_t kStartBuckets = 8;
  static constexpr int32_t kReservedEntries = 1024;
  static constexpr const char* kFolder = "data/localization";

  CLocalizationManager();
  ~CLocalizationManager();
  CLocalizationManager(const CLocalizationManager&) = delete;
  CLocalizationManager& operator=(const CLocalizationManager&) = delete;

  // Every ".txt" file of the folder, each name once from the winning root;
  // a mod's file that is not read, or holds no entry (empty, a folder), gives
  // way for the rest of the run to the one of its path below it.
  void LoadAll();
  // Reads and merges one file; false when it cannot be read. The entries it
  // holds (new or already known) are counted into *entries when given.
  bool LoadLocalizationFile(const char* path, int32_t* entries = nullptr);
  // The text of an "@" id, or null (a warning line only when asked). An id
  // longer than any stored one is not hashed: null at once.
  const char* GetTextForId(const char* id, bool warn = false) const;
  // The text, else a copy of the id in the shared buffer (valid until the
  // next fallback), else "" for a null id or one of 512 bytes or more.
  const char* GetTextOrId(const char* id, bool warn = false) const;
  // Frees every text; the table goes back to its first size.
  void Clear();

  int32_t Count() const { return int32_t(texts.size()); }
  size_t BucketCount() const { return texts.bucket_count(); }

  // The id copied into the shared fallback buffer ("" for null or too long).
  static const char* FallbackToId(const char* id);
  // The fallback buffer shared with the ImGui glue.
  static char s_SharedBuffer[kIdBufferSize];

 private:
  std::unordered_map<uint32_t, char*> texts;
};

extern CLocalizationManager* g_LocalizationManager;
