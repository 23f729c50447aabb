#pragma once
// Tags name what kind of thing a generator tile, anchor or random control is
// ("room", "room_contents"...). Every name met in this run gets a small index
// for the rest of the process; a set of tags is 128 bits. Files store names,
// never indices, since indices depend on the order names were first met.
#include <cstdint>
#include <string>

struct sTagMask {
  static constexpr int32_t kMaxTags = 128;
  uint32_t words[4] = {0, 0, 0, 0};

  bool IsEmpty() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
  bool Has(int32_t index) const {
    return index >= 0 && index < kMaxTags && ((words[index >> 5] >> (index & 31)) & 1u);
  }
  void Set(int32_t index) {
    if (index >= 0 && index < kMaxTags) words[index >> 5] |= 1u << (index & 31);
  }
  void Clear(int32_t index) {
    if (index >= 0 && index < kMaxTags) words[index >> 5] &= ~(1u << (index & 31));
  }
  // Any common member.
  bool Meets(const sTagMask& o) const {
    return ((words[0] & o.words[0]) | (words[1] & o.words[1]) | (words[2] & o.words[2]) |
            (words[3] & o.words[3])) != 0;
  }
  // Every member of o is also here.
  bool Contains(const sTagMask& o) const {
    for (int32_t i = 0; i < 4; ++i)
      if ((words[i] & o.words[i]) != o.words[i]) return false;
    return true;
  }
  sTagMask& operator|=(const sTagMask& o) {
    for (int32_t i = 0; i < 4; ++i) words[i] |= o.words[i];
    return *this;
  }
  bool operator==(const sTagMask& o) const {
    return words[0] == o.words[0] && words[1] == o.words[1] && words[2] == o.words[2] && words[3] == o.words[3];
  }
  bool operator!=(const sTagMask& o) const { return !(*this == o); }
  // Every index set: any tag at all.
  static sTagMask All() {
    sTagMask m;
    for (uint32_t& w : m.words) w = 0xFFFFFFFFu;
    return m;
  }
  static sTagMask Of(int32_t index) {
    sTagMask m;
    m.Set(index);
    return m;
  }
  // The next member at or after `from`, or -1.
  int32_t Next(int32_t from) const {
    for (int32_t i = from < 0 ? 0 : from; i < kMaxTags; ++i)
      if (Has(i)) return i;
    return -1;
  }
};

// Name slots hold 63 characters and the terminator.
constexpr int32_t kTagNameSlot = 64;

// The index of the name (length 0: up to its NUL), registering it when new.
// Two names are one tag exactly when their djb2 hashes are equal.
int32_t Tags_FindOrAdd(const char* name, int32_t length);
// The set of a comma-separated list; empty entries are skipped, nothing is
// trimmed, new names are registered, indices of 128 and above are left out.
sTagMask Tags_ParseList(const char* text);
// Writes the members' names, comma-separated, in index order. False when the
// buffer filled up (the last name cut, or fitting exactly).
bool Tags_MaskToString(char* buffer, int32_t size, const sTagMask& mask);
// The whole list of a set, never cut: files keep every tag.
std::string Tags_ToList(const sTagMask& mask);
// Registered names and the name of an index ("" when unknown).
int32_t Tags_Count();
const char* Tags_Name(int32_t index);
// Forgets every name: only where no index is held any more (between tests).
void Tags_Clear();

// The tag set editor: a button with the label and the set beside it; the
// button opens a popup to search, toggle and (when allowed) add tags. True
// when the set changed in this frame.
bool Tags_EditSet(const char* label, sTagMask* mask, bool mayAdd);
