#pragma once
// Animation descriptions and named animation sets, read from every ".xml"
// file under "data/animations". Loaded once per data load, read-only after.
#include <cstdint>

#include "core/array.h"
#include "core/utils.h"

class CModel;

enum eAnimationFlags : uint32_t {
  ANIMFLAG_INTERPOLATE = 0x1,
  ANIMFLAG_MASK_INVERT = 0x2,
  ANIMFLAG_IN_PLACE = 0x4,
  ANIMFLAG_LOOP = 0x8,
  ANIMFLAG_SPEED_SYNC = 0x10,  // speedSyncWithUnit was given
  ANIMFLAG_ADDITIVE = 0x20,
  ANIMFLAG_DONT_BLEND = 0x40,
};

enum eAnimationIKType : uint32_t {
  ANIMIK_NONE = 0,
  ANIMIK_GUN_TWO_HANDED = 1,  // left hand to the weapon's grip
};

struct sAnimation {
  sHashedString name;
  sHashedString file;  // the model with the keys
  sHashedString mask;  // the model whose node list masks nodes
  uint32_t flags = ANIMFLAG_INTERPOLATE;
  float speed = 1.0f;
  uint32_t startFrameRandomOffset = 0;
  uint32_t startFrame = 0;
  uint32_t endFrame = 0;  // 0: the animation's last frame
  float speedSyncWithUnit = 0.0f;
  uint32_t ikType = ANIMIK_NONE;
  float elbowHeightAdjust = 0.0f;
  uint32_t eventFrame = 0;  // 0: none

  // The frames played, [first, end), kept inside an animation of frameCount
  // frames: the first below frameCount, the end above the first and at most
  // frameCount (an endFrame of 0 plays to the last frame).
  void GetFrameRange(uint32_t frameCount, uint32_t& first, uint32_t& end) const;
  // The model with the keys, loaded on first use. An active mod's file
  // without keys gives way for good to the file below it, with a line
  // naming the reader; the game's own comes back as it is (or null).
  CModel* LoadKeys(const char* reader) const;
};

struct sAnimationSet {
  struct sEntry {
    char handle[32] = {};  // at most 31 characters
    uint32_t handleHash = 0;
    sAnimation* animation = nullptr;
  };

  sHashedString name;
  sHashedString inherit;  // the parent set's name hash, without text
  Array<sEntry> entries;

  // The description bound to the handle, or null.
  sAnimation* GetAnimation(const char* handle) const;
  // Parent's entries in its order; the set's own entries replace those with
  // the same handle or are appended. The parent is unchanged.
  static void Inherit(sAnimationSet* set, const sAnimationSet* parent);
  // Milliseconds from the animation's start to its event frame (0 when there
  // is none); durationMs 0 takes the animation's own length.
  static uint32_t GetEventTimeMs(const sAnimationSet* set, const char* handle, uint32_t durationMs);
};

class AnimationLibrary {
 public:
  static constexpr int32_t kAnimationRoom = 512;
  static constexpr int32_t kSetRoom = 32;

  // Reserves room, loads every ".xml" file under "data/animations" (all
  // animations first, then all sets) and resolves inheritance. Of the copies
  // of one path the top one is read, so a mod's file replaces the game's; a
  // mod's copy that is refused gives way to the copy below it, with a line,
  // and a set of a mod's file naming an animation that is not loaded is a
  // line where the game's own file shows the box.
  static void LoadAll();
  // Appends the "Animation" elements of one file ("Animations" root).
  static void LoadAnimations(const char* path);
  // Appends the "AnimationSet" elements of one file ("AnimationSets" root).
  static void LoadAnimationSets(const char* path);
  // One pass over the sets in table order: each merges the first set named
  // by its inherit hash.
  static void ResolveInheritance();
  static void Reserve(int32_t animations, int32_t sets);

  static sAnimationSet* FindAnimationSet(const sHashedString& name);
  static sAnimationSet* FindAnimationSet(const char* name);
  static sAnimation* FindAnimation(const sHashedString& name);
  static sAnimation* FindAnimation(const char* name);
  static int32_t GetAnimationCount();
  static int32_t GetSetCount();
  static sAnimation* GetAnimation(int32_t index);
  static sAnimationSet* GetSet(int32_t index);

  // Empties both tables.
  static void Clear();
};
