#pragma once
// The process-wide model cache: each path is loaded once on first use and
// kept until UnloadAll. Keys are the djb2 hash of the path; two paths with
// one hash are told apart by their stored text.
#include <cstddef>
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

  // Whether a model serves a use; when it does not, why (a few words for the line).
  using Need = bool (*)(const CModel* model, const void* context, char* why, size_t size);
  // The model of the path held to a use its reader knows: an active mod's
  // model that loads but does not serve it gives way for good to the file
  // of its path below it, with one line naming the reader, why, the mod,
  // its file and what is read in its place, and the model below takes its
  // place in the cache (null when none loads). The model given way stays
  // alive until UnloadAll, for whoever still holds it; the replaced hook
  // hears of its path. The game's own model comes back as it is, serving or
  // not: its reader's own handling stands.
  static CModel* LoadModelFor(const char* path, const char* reader, Need need, const void* context = nullptr);
  // The same for a kept name; a name without its text can only be looked up.
  static CModel* LoadModelFor(const sHashedString& path, const char* reader, Need need,
                              const void* context = nullptr);
  // The same for the cached model only (never loads a path not cached yet).
  static CModel* FindModelFor(const char* path, const char* reader, Need need, const void* context = nullptr);
  // A model that is drawn: it has a mesh.
  static bool HasMesh(const CModel* model, const void* context, char* why, size_t size);
  // A model that is played: it has animation keys.
  static bool HasKeys(const CModel* model, const void* context, char* why, size_t size);
  // Told the path of each model that gave way once handed out (what was
  // made of the old model, such as a mesh on the device, is stale).
  using ReplacedHook = void (*)(const char* path);
  static void SetReplacedHook(ReplacedHook hook);

  // Makes room for n models (the data loader asks for 500).
  static void Reserve(int32_t n);
  // Deletes every cached model (those that gave way too) and empties the cache.
  static void UnloadAll();
  // Releases the table itself (exit).
  static void DestroyTable();
  static int32_t GetCount();
};
