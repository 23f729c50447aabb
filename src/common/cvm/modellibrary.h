#pragma once
// The process-wide model cache: each path is loaded once on first use and
// kept until UnloadAll. Keys are the djb2 hash of the path; two paths with
// one hash are told apart by their stored text.
#include <cstdint>

#include "common/cvm/cvm.h"

class CModelLibrary {
 public:
  static constexpr int32_t kDefaultRoom = 500;

  // The cached model of the path, loading it on first use. Null for an
  // empty path or a failed load (nothing is stored: the next call retries).
  // An active mod's file that does not load is refused for good, with a
  // line, and the file of the same path below it is loaded in its place.
  static CModel* LoadModel(const char* path);
  static CModel* LoadModel(const sHashedString& path);
  // The cached model or null; never loads. A name without text matches by hash.
  static CModel* FindModel(const char* path);
  static CModel* FindModel(const sHashedString& path);
  // Makes room for n models (the data loader asks for 500).
  static void Reserve(int32_t n);
  // Deletes every cached model and empties the cache.
  static void UnloadAll();
  // Releases the table itself (exit).
  static void DestroyTable();
  static int32_t GetCount();
};
