#pragma once
// The content catalogue: every entity template, equipment template, firearm
// attack type, sprite animation, particle template, innate ability, human
// identity, portrait, team colour and the two gameplay tables of named
// numbers, loaded once from the "data" tree and then found by name hash.
// One instance, g_ObjectLibrary; only its loader writes it.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/array.h"
#include "core/utils.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2
class Entity_Template;
class Equipment_Template;
class Human_Template;
class FirearmAttack;
struct sRenderObject2D;
struct sParticleTemplate;

// A map from a 32-bit name hash to a pointer (not owned by the map): open
// addressing with linear probing. Two names with one hash are one name.
template <typename T>
class HashedPtrMap {
 public:
  HashedPtrMap() = default;
  ~HashedPtrMap() { Free(); }
  HashedPtrMap(const HashedPtrMap&) = delete;
  HashedPtrMap& operator=(const HashedPtrMap&) = delete;

  T* Find(uint32_t key) const {
    if (!slots_) return nullptr;
    for (uint32_t i = Home(key);; i = (i + 1) & mask_) {
      const sSlot& s = slots_[i];
      if (!s.value) return nullptr;
      if (s.key == key) return s.value;
    }
  }
  // Stores the value under the key and returns the value it replaced (null
  // when the key was new).
  T* Insert(uint32_t key, T* value) {
    if (!value) return nullptr;
    if (2 * (count_ + 1) > Capacity()) Grow(2 * (count_ + 1));
    for (uint32_t i = Home(key);; i = (i + 1) & mask_) {
      sSlot& s = slots_[i];
      if (!s.value) {
        s.key = key;
        s.value = value;
        ++count_;
        return nullptr;
      }
      if (s.key == key) {
        T* old = s.value;
        s.value = value;
        return old;
      }
    }
  }
  // Room for n entries without growing.
  void Reserve(int32_t n) {
    if (n > 0 && 2 * n > Capacity()) Grow(2 * n);
  }
  int32_t Count() const { return count_; }
  // Calls f(T*) for every value, in slot order.
  template <typename F>
  void ForEach(F&& f) const {
    for (int32_t i = 0; i < Capacity(); ++i)
      if (slots_[i].value) f(slots_[i].value);
  }
  void Free() {
    delete[] slots_;
    slots_ = nullptr;
    mask_ = 0;
    shift_ = 32;
    count_ = 0;
  }

 private:
  struct sSlot {
    uint32_t key = 0;
    T* value = nullptr;
  };
  int32_t Capacity() const { return slots_ ? int32_t(mask_ + 1) : 0; }
  // Fibonacci hashing: djb2 leaves similar names close together in the low bits.
  uint32_t Home(uint32_t key) const { return uint32_t((key * 2654435769u) >> shift_) & mask_; }
  void Grow(int32_t minimum) {
    uint32_t size = 16;
    int32_t bits = 4;
    while (int32_t(size) < minimum) size <<= 1, ++bits;
    sSlot* old = slots_;
    const int32_t oldCapacity = Capacity();
    slots_ = new sSlot[size];
    mask_ = size - 1;
    shift_ = 32 - bits;
    count_ = 0;
    for (int32_t i = 0; i < oldCapacity; ++i)
      if (old[i].value) Insert(old[i].key, old[i].value);
    delete[] old;
  }

  sSlot* slots_ = nullptr;
  uint32_t mask_ = 0;
  int32_t shift_ = 32;
  int32_t count_ = 0;
};

// A table of named float values.
class Dictionary {
 public:
  struct sEntry {
    char name[48] = {};
    uint32_t hash = 0;
    float value = 0.0f;
  };

  // The value of the first entry whose hash is the name's (0 for a null or
  // empty name); 0.0 and an "[Info]" line when none matches.
  float Get(const char* name) const;
  // First match; false (and no line) when none.
  bool Find(const char* name, float* out) const;
  // Appends an entry (name cut to 47 characters).
  void Add(const char* name, float value);
  void Free() { entries.Free(); }

  Array<sEntry> entries;
};

struct sInnateAbility {
  struct sModifier {
    sFixedHashedString<32> target;  // parameter name
    float rangeStart = 0.0f;
    float rangeEnd = 0.0f;
  };
  sFixedHashedString<32> name;
  Array<sModifier> modifiers;
};

struct sHumanIdentity {
  char name[32] = {};
  char* portrait = nullptr;  // owned, may be null

  sHumanIdentity() = default;
  ~sHumanIdentity() { Utils::DeleteArrayAndNull(portrait); }
  sHumanIdentity(const sHumanIdentity&) = delete;
  sHumanIdentity& operator=(const sHumanIdentity&) = delete;
  sHumanIdentity(sHumanIdentity&& o) noexcept;
  sHumanIdentity& operator=(sHumanIdentity&& o) noexcept;

  // Copies at most 31 characters of the name (null: empty) and a new copy of
  // the portrait text (null when none is given).
  static void Set(sHumanIdentity* identity, const char* name, const char* portrait);
};

class ObjectLibrary {
 public:
  struct sTextParam {
    char name[48] = {};
    uint32_t hash = 0;
    uint32_t valueHash = 0;  // 0 for empty text
  };
  struct sPortrait {
    char tex[128] = {};
  };
  static constexpr int32_t kReservedTeamColors = 5;

  ObjectLibrary() = default;
  ~ObjectLibrary() { Clear(); }
  ObjectLibrary(const ObjectLibrary&) = delete;
  ObjectLibrary& operator=(const ObjectLibrary&) = delete;

  // Reads every content file: the ".xml" files of "data/effects",
  // "data/entities" and "data/equipment" under every search root (each copy
  // from its own real path; later files win), then the gameplay settings.
  // Installs the catalogue as the entity-type registry's template lookup.
  void Load();
  // Deletes everything the catalogue owns.
  void Clear();
  bool LoadGameplaySettings();

  // One content document: its sections in the fixed order. path names the
  // file for the per-file particle lists; root is the search root it lies
  // under (-1 none): an entity template that replaces one of the same name
  // from another root is a line, two of one root show the box.
  void MergeDocument(const tinyxml2::XMLDocument& document, const char* path, int32_t root = -1);
  // Loads one listed copy of a content file from its own real path (never
  // another root's copy of the same name).
  static bool LoadOwnCopy(const char* realPath, tinyxml2::XMLDocument* document);
  void MergeParticleSystem(const tinyxml2::XMLElement* section, const char* path);
  void MergeAnimations(const tinyxml2::XMLElement* section);
  void MergeEntities(const tinyxml2::XMLElement* section);
  void MergeEntity(Entity_Template* entity);
  void MergeEquipments(const tinyxml2::XMLElement* section);
  void MergeEquipment(Equipment_Template* equipment);
  void MergeFirearmAttackTypes(const tinyxml2::XMLElement* section);
  void MergeHumanIdentities(const tinyxml2::XMLElement* section);
  void MergeInnateAbilities(const tinyxml2::XMLElement* section);
  static sInnateAbility* ReadInnateAbility(const tinyxml2::XMLElement* element);

  // Lookups. Misses show the error box unless noted.
  Entity_Template* GetEntity(const sHashedString& name) const;  // hash 0: null, silent
  Entity_Template* GetEntity(const char* name) const;
  Equipment_Template* GetEquipment(const sHashedString& name) const;  // hash 0: null, silent
  Equipment_Template* GetEquipment(const char* name) const;           // empty: null, silent
  FirearmAttack* GetFirearmAttackType(const sHashedString& name) const;  // silent
  FirearmAttack* GetFirearmAttackType(uint32_t hash) const;              // silent
  // Silent lookups by a hash alone (snapshots name templates by hash).
  Entity_Template* FindEntity(uint32_t hash) const { return entities.Find(hash); }
  Equipment_Template* FindEquipment(uint32_t hash) const { return equipment.Find(hash); }
  // The first in load order with the name's hash.
  sParticleTemplate* GetParticleTemplateByHash(const char* name) const;
  sParticleTemplate* GetParticleTemplateByHash(const sHashedString& name) const;
  sRenderObject2D* GetSpriteAnimation(const char* name) const;  // silent
  float GetHumanParam(const char* name) const { return humanParams.Get(name); }
  // The Human template of that unit and class (the lowest template index
  // when several match); null when none (gameplay/gameplay.cpp).
  Human_Template* FindHumanTemplate(const sFixedHashedString<32>& unit,
                                    const sFixedHashedString<32>& className) const;

  // Names a mod's template gives that name nothing the game has (an
  // equipment, an entity, a particle template, an animation set, a sound, a
  // voice): one line each at load, naming the mod, its file, the template and
  // the name, and the field takes the value of the template of that name
  // below the mod (none when there is none), so nothing looks the name up at
  // use. The catalogue's own names are checked at the end of Load; the
  // others once their tables are loaded. The game's own templates are not
  // checked: its broken data keeps what its lookups show.
  using NameExists = bool (*)(uint32_t hash);
  void CheckModNames();
  // The same for the file paths a mod's template gives (models, textures,
  // pictures) that name no file, at the end of Load.
  void CheckModPaths();
  void CheckModAnimationSets(NameExists setExists);
  void CheckModSounds(NameExists soundExists, NameExists voiceExists);

  HashedPtrMap<Entity_Template> entities;
  HashedPtrMap<FirearmAttack> firearmAttackTypes;
  HashedPtrMap<Equipment_Template> equipment;
  Array<sRenderObject2D*> spriteAnimations;     // owned
  Array<sParticleTemplate*> particleTemplates;  // owned
  // Source file path -> the templates read from it, in file order (not owned).
  std::map<std::string, Array<sParticleTemplate*>> particleTemplatesByFile;
  Dictionary soundsRangeMeters;
  Dictionary humanParams;
  Array<sTextParam> humanParamTexts;
  Array<sInnateAbility*> innateAbilities;  // owned
  Array<sHumanIdentity> identities;
  Array<sPortrait> portraits;
  Array<uint32_t> teamColors;  // packed, red in the low byte

 private:
  sParticleTemplate* FindParticleTemplate(uint32_t hash) const;

  // Where each entity and equipment template came from, for the next of the
  // same name.
  struct sSource {
    int32_t root = -1;
    std::string path;
  };
  // A template a mod's replaced, kept for the names the mod's gets wrong.
  template <typename T>
  struct sBelow {
    T* replaced;
    sSource source;
  };
  template <typename T>
  using BelowMap = std::unordered_map<uint32_t, std::vector<sBelow<T>>>;  // the newest last
  friend class ModNameCheck;
  // The template the one being merged replaces: deleted, or kept below when
  // the new one is an active mod's and the old one another root's.
  template <typename T>
  void Replaced(T* old, uint32_t hash, const sSource& source, BelowMap<T>& below) const;

  std::unordered_map<uint32_t, sSource> entitySources_;
  std::unordered_map<uint32_t, sSource> equipmentSources_;
  BelowMap<Entity_Template> entitiesBelow_;
  BelowMap<Equipment_Template> equipmentBelow_;
  sSource merging_;  // the document being merged
};

extern ObjectLibrary* g_ObjectLibrary;

// A problem of the content file being merged (an unknown type or name):
// logged and shown in the fatal-error box for the game's own data. In an
// active mod's file the line names the mod and its file and raises no box.
void ObjectLibrary_ContentError(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#define CONTENT_ERROR(...) ObjectLibrary_ContentError(__FILE__, __LINE__, __VA_ARGS__)
