// The names an active mod's templates give, checked once their tables are
// loaded: a name that names nothing would otherwise be looked up at use
// (an error box for each hostile's unknown gun, a silent voice, a gun with no
// tracer). Each gets one line and the value the template of that name below
// the mod gives.
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/mods/mods.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/particles/particletemplate.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/utils_path.h"

using Exists = std::function<bool(uint32_t)>;

// One template of an active mod and the templates of its name it replaced.
class ModNameCheck {
 public:
  // Source, name and the templates below are borrowed, so they must outlive the check. ForEach
  // makes one check for a template and drops it after the callback.
  template <typename T>
  ModNameCheck(const char* reader, const ObjectLibrary::sSource& source, const char* templateName,
               const std::vector<ObjectLibrary::sBelow<T>>* below)
      : reader_(reader), source_(source), templateName_(templateName) {
    // The list is walked from its end so that below_ starts with the nearest template. Null means
    // that the template replaced nothing.
    if (below)
      for (auto it = below->rbegin(); it != below->rend(); ++it) below_.push_back({it->replaced, &it->source});
  }

  // Every template of an active mod's file, with what it replaced.
  template <typename T, typename F>
  static void ForEach(const HashedPtrMap<T>& map,
                      const std::unordered_map<uint32_t, ObjectLibrary::sSource>& sources,
                      const ObjectLibrary::BelowMap<T>& below, const char* reader, F&& f) {
    // The file manager decides which roots belong to mods, so without it there is nothing to
    // check.
    if (!g_FileManager) return;
    map.ForEach([&](T* t) {
      const auto source = sources.find(t->name.hash);
      // Templates from the game's own files, and those with no recorded source, are left as they
      // are.
      if (source == sources.end() || !g_FileManager->IsModRoot(source->second.root)) return;
      const auto replaced = below.find(t->name.hash);
      // A new check for each template also starts with an empty told_, so the same bad name in two
      // templates is reported for both.
      ModNameCheck check(reader, source->second, t->name.GetText(),
                         replaced == below.end() ? nullptr : &replaced->second);
      f(t, check);
    });
  }

  // A single name. `get` gives the name a template below holds (null: that
  // template is of another class); `set` stores the one used ("": none).
  template <typename T>
  void Name(const char* what, const char* name, const Exists& exists,
            const std::function<const char*(const T*)>& get, const std::function<void(const char*)>& set) {
    // Turns the test on a hash into one on text, so that names and file paths share Named.
    Named<T>(what, name, [&](const char* n) { return exists(Utils::HashName(n)); }, "which the game does not have",
             get, set);
  }

  // A file's path (a model, a texture): one that names no file is told and
  // replaced alike.
  template <typename T>
  void Path(const char* what, const char* path, const std::function<const char*(const T*)>& get,
            const std::function<void(const char*)>& set) {
    Named<T>(what, path, [](const char* p) { return g_FileManager->FileExists(p); }, "which names no file", get,
             set);
  }

  // A list of names (an Array of entries with a hash). Each entry that names
  // nothing gets its line; the list becomes the one below, or, with none
  // below, loses those entries.
  template <typename T, typename E>
  void List(const char* what, Array<E>& list, const Exists& exists,
            const std::function<const Array<E>*(const T*)>& get, const char* (*text)(const E&)) {
    using L = Array<E>;
    // An entry with hash 0 is empty and not a wrong name, so it raises no warning.
    const auto named = [&](const E& entry) { return entry.hash == 0 || exists(entry.hash); };
    bool bad = false;
    for (const auto& entry : list) bad |= !named(entry);
    // A list without a wrong name is left exactly as the mod gave it.
    if (!bad) return;
    const ObjectLibrary::sSource* from = nullptr;
    // A list below is taken whole or not at all: one unknown entry in another mod's list rules it
    // out, while the game's own list is taken as it stands.
    const L* value = Take<T, L>(
        get,
        [&](const L& v) {
          for (const auto& entry : v)
            if (!named(entry)) return false;
          return true;
        },
        &from);
    // Text for the log only, such as 'a', 'b'; an empty list reads as none.
    std::string used;
    if (value)
      for (const auto& entry : *value) used += std::string(used.empty() ? "'" : ", '") + text(entry) + "'";
    if (used.empty()) used = "none";
    // Reported before the list is replaced, since the names shown are read from it.
    for (const auto& entry : list)
      if (!named(entry)) Tell(what, text(entry), "which the game does not have", from, used, "it is left out");
    // Built apart because the old list is still being read. Take {m4, xyz} with xyz unknown: with
    // {ak47} below, the result is {ak47} and m4 goes too; with nothing below, it is {m4}.
    L kept;
    for (const E& entry : value ? *value : list)
      if (value || named(entry)) kept.Add(entry);
    list = std::move(kept);
  }

 private:
  // The pointer has no type so that one class can serve entities and equipment. It must be cast
  // back to the same T it was stored from, and only then to a derived class.
  struct sEntry {
    const void* replaced;
    const ObjectLibrary::sSource* source;
  };

  template <typename T>
  void Named(const char* what, const char* name, const std::function<bool(const char*)>& has, const char* missing,
             const std::function<const char*(const T*)>& get, const std::function<void(const char*)>& set) {
    // An empty name is a valid way to say none and needs no warning.
    if (!name || !name[0] || has(name)) return;
    const ObjectLibrary::sSource* from = nullptr;
    // Take hands over a reference to one value, here the first character of a text, so &v is the
    // whole text. An empty text counts as usable and ends the search with no name.
    const char* value = Take<T, char>(get, [&](const char& v) { return !(&v)[0] || has(&v); }, &from);
    std::string used = value && value[0] ? std::string("'") + value + "'" : "none";
    // Told before set: name may be the field set.
    Tell(what, name, missing, from, used, "none is used");
    set(value ? value : "");
  }

  // The field of the nearest template below whose value the game has, or
  // the game's own template's as it stands (its broken data shows what its
  // lookups show); null when none below holds the field.
  template <typename T, typename V>
  const V* Take(const std::function<const V*(const T*)>& get, const std::function<bool(const V&)>& usable,
                const ObjectLibrary::sSource** from) {
    // Say mod B lies over mod A, over the game. If A's value is unknown too, it is passed over and
    // the game's is taken, even when the game does not have it either.
    for (const sEntry& b : below_) {
      const V* value = get(static_cast<const T*>(b.replaced));
      // A null value means that template is of another class or lacks the field, so the search
      // goes on further down.
      if (!value || !(usable(*value) || !g_FileManager->IsModRoot(b.source->root))) continue;
      *from = b.source;
      return value;
    }
    // The caller's from stays null here, and Tell reads that as nothing having been found.
    return nullptr;
  }

  // Once per template for one name of one kind: a human's concealed identity
  // copies his own, portrait and all.
  void Tell(const char* what, const char* name, const char* missing, const ObjectLibrary::sSource* from,
            const std::string& used, const char* none) {
    // The line break keeps kind and name apart in the key, so the same missing name is still
    // reported once for each kind.
    std::string key = std::string(what) + '\n' + name;
    for (const std::string& t : told_)
      if (t == key) return;
    told_.push_back(std::move(key));
    // The buffers are larger than the raw texts because escaping makes a text longer.
    char mod[kPathSize * 8 + 8];
    Mods_Describe(g_FileManager->GetRootFolder(source_.root), mod, sizeof(mod));
    char file[kPathSize * 4], shownName[512], shownTemplate[512];
    Utils::EscapeControlChars(source_.path.c_str(), file, sizeof(file));
    Utils::EscapeControlChars(name, shownName, sizeof(shownName));
    Utils::EscapeControlChars(templateName_, shownTemplate, sizeof(shownTemplate));
    // Stands unless a template below supplied the value; the used text is read only in that case.
    std::string outcome = none;
    if (from) {
      char path[kPathSize * 4], value[1024];
      Utils::EscapeControlChars(from->path.c_str(), path, sizeof(path));
      Utils::EscapeControlChars(used.c_str(), value, sizeof(value));
      outcome = std::string("the value of ") + path + " (" + value + ") is used in its place";
    }
    g_Logger.Printf("[Warning] %s: the mod %s gives %s, whose '%s' names the %s '%s', %s: %s\n", reader_, mod, file,
                    shownTemplate, what, shownName, missing, outcome.c_str());
  }

  // All three are borrowed: the label of the loading step for the log, the mod's file the template
  // came from, and the template's name.
  const char* reader_;
  const ObjectLibrary::sSource& source_;
  const char* templateName_;
  std::vector<sEntry> below_;  // the nearest first
  std::vector<std::string> told_;
};

namespace {
// These two give List the text of an entry; the two kinds of list store their names in different
// types.
const char* FixedName(const sFixedHashedString<32>& s) { return s.name; }
const char* HashedName(const sHashedString& s) { return s.GetText(); }

// Setting through the field's own Set keeps its hash in step with the text.
void SetHashed(sHashedString& field, const char* name) { field.Set(name, true); }

// The file paths of a model description, with what each names.
using PathField = char (sRenderObject3D::*)[128];
// All four fields are char[128], which lets one table of member pointers cover them. The texture
// flag marks those that may hold a sprite name where the model must be a file.
const struct {
  const char* what;
  PathField field;
  bool texture;
} kModelPaths[] = {{"model", &sRenderObject3D::model, false},
                   {"texture", &sRenderObject3D::diffuseTex, true},
                   {"mask texture", &sRenderObject3D::mask, true},
                   {"detail texture", &sRenderObject3D::detailTex, true}};

// A texture named without an extension is a sprite of an atlas's list (the
// texture manager looks it up there), not a file.
bool SpriteName(const char* texture) {
  // "hull" counts as a sprite and "gfx/hull.dds" as a file.
  const char* extension = nullptr;
  Utils::GetFileName(texture, &extension);
  return extension == nullptr;
}

// Each path of a template's model description (below: the description of
// the same place in a template below, or null).
template <typename T>
void CheckModelPaths(ModNameCheck& check, sRenderObject3D* object,
                     const std::function<const sRenderObject3D*(const T*)>& below) {
  // A template without a model description has nothing to check.
  if (!object) return;
  for (const auto& path : kModelPaths) {
    // Points into the live template, so the setter below changes it in place. The size of model
    // serves for each of the four fields, as they are equally long.
    char* field = object->*path.field;
    if (path.texture && SpriteName(field)) continue;
    check.Path<T>(
        path.what, field,
        [&](const T* b) {
          // Null when the template below has no description at this place; Take then looks further
          // down.
          const sRenderObject3D* o = below(b);
          return o ? static_cast<const char*>(o->*path.field) : nullptr;
        },
        [field](const char* p) { Utils::CopyString(field, sizeof(sRenderObject3D::model), p); });
  }
}

// Does for the one texture of a 2D description what CheckModelPaths does for the four paths of a
// 3D one.
template <typename T>
void CheckSpritePath(ModNameCheck& check, sRenderObject2D* sprite,
                     const std::function<const sRenderObject2D*(const T*)>& below) {
  if (!sprite || SpriteName(sprite->texture)) return;
  check.Path<T>(
      "texture", sprite->texture,
      [&](const T* b) {
        const sRenderObject2D* s = below(b);
        return s ? static_cast<const char*>(s->texture) : nullptr;
      },
      [sprite](const char* p) { Utils::CopyString(sprite->texture, sizeof(sprite->texture), p); });
}

// Gives null for another class, which the getters pass on so that Take skips that template.
const Human_Template* AsHuman(const Entity_Template* t) { return dynamic_cast<const Human_Template*>(t); }
// Goes by the type tag and not by a dynamic_cast, so the cast holds only behind that test. Null
// comes back for null and for other equipment.
const EqpFirearm_Template* AsFirearm(const Equipment_Template* t) {
  return t && t->type == EQUIPMENT_FIREARM ? static_cast<const EqpFirearm_Template*>(t) : nullptr;
}

}  // namespace

// The tests search the live tables, so entities, equipment and particle templates must all be
// loaded first; a name checked too early would count as missing and be replaced.
void ObjectLibrary::CheckModNames() {
  const Exists equipmentExists = [this](uint32_t h) { return equipment.Find(h) != nullptr; };
  const Exists entityExists = [this](uint32_t h) { return entities.Find(h) != nullptr; };
  const Exists particlesExist = [this](uint32_t h) { return FindParticleTemplate(h) != nullptr; };
  // Only a label that opens each log line.
  const char* const reader = "ObjectLibrary::Load()";

  // The tables hold base class pointers and the templates below are stored the same way, so the
  // base class is the T throughout and the real class is found inside each callback.
  ModNameCheck::ForEach(entities, entitySources_, entitiesBelow_, reader, [&](Entity_Template* t, ModNameCheck& check) {
    if (auto* human = dynamic_cast<Human_Template*>(t)) {
      // A single unknown item can replace the whole list with the one below; see List.
      check.List<Entity_Template, sFixedHashedString<32>>(
          "equipment", human->equipment, equipmentExists,
          [](const Entity_Template* b) { return AsHuman(b) ? &AsHuman(b)->equipment : nullptr; }, FixedName);
      // The getter reads the same field from the template below, and the setter writes this one.
      // Both must name the same field, or a value of another kind would be copied in.
      check.Name<Entity_Template>(
          "gibs entity", human->gibsEntity.text, entityExists,
          [](const Entity_Template* b) { return AsHuman(b) ? AsHuman(b)->gibsEntity.GetText() : nullptr; },
          [human](const char* n) { SetHashed(human->gibsEntity, n); });
    }
    if (auto* pickup = dynamic_cast<EquipmentPickup_Template*>(t)) {
      check.List<Entity_Template, sFixedHashedString<32>>(
          "equipment", pickup->equipment, equipmentExists,
          [](const Entity_Template* b) {
            const auto* p = dynamic_cast<const EquipmentPickup_Template*>(b);
            return p ? &p->equipment : nullptr;
          },
          FixedName);
    }
  });

  ModNameCheck::ForEach(equipment, equipmentSources_, equipmentBelow_, reader, [&](Equipment_Template* t,
                                                                                  ModNameCheck& check) {
    // Only firearms hold the names checked here, and the static_cast below relies on this test.
    if (t->type != EQUIPMENT_FIREARM) return;
    auto* firearm = static_cast<EqpFirearm_Template*>(t);
    check.List<Equipment_Template, sHashedString>(
        "muzzle flare particles", firearm->flares, particlesExist,
        [](const Equipment_Template* b) { return AsFirearm(b) ? &AsFirearm(b)->flares : nullptr; }, HashedName);
    check.Name<Equipment_Template>(
        "tracer particles", firearm->tracerTemplate.text, particlesExist,
        [](const Equipment_Template* b) { return AsFirearm(b) ? AsFirearm(b)->tracerTemplate.GetText() : nullptr; },
        [firearm](const char* n) { SetHashed(firearm->tracerTemplate, n); });
    // This field is a plain character array and not a hashed string, so its setter copies with the
    // array's size as limit.
    check.Name<Equipment_Template>(
        "shell entity", firearm->ejectingShellEntity, entityExists,
        [](const Equipment_Template* b) { return AsFirearm(b) ? AsFirearm(b)->ejectingShellEntity : nullptr; },
        [firearm](const char* n) {
          Utils::CopyString(firearm->ejectingShellEntity, EqpFirearm_Template::kShellNameSize, n);
        });
    check.Name<Equipment_Template>(
        "muzzle light entity", firearm->lightTemplate.text, entityExists,
        [](const Equipment_Template* b) { return AsFirearm(b) ? AsFirearm(b)->lightTemplate.GetText() : nullptr; },
        [firearm](const char* n) { SetHashed(firearm->lightTemplate, n); });
  });
}

// Tests that files exist, where CheckModNames looks in the tables. It asks the file manager, so
// the mods' search roots must already be in place.
void ObjectLibrary::CheckModPaths() {
  const char* const reader = "ObjectLibrary::Load()";
  ModNameCheck::ForEach(entities, entitySources_, entitiesBelow_, reader, [&](Entity_Template* t, ModNameCheck& check) {
    // Objects are matched by position: object 2 is compared with object 2 below, and a template
    // below with only two objects offers nothing for it.
    for (int32_t i = 0; i < t->renderObjects3D.Count(); ++i)
      CheckModelPaths<Entity_Template>(check, &t->renderObjects3D[i], [i](const Entity_Template* b) {
        return i < b->renderObjects3D.Count() ? &b->renderObjects3D[i] : nullptr;
      });
    CheckSpritePath<Entity_Template>(check, t->renderObject2D,
                                     [](const Entity_Template* b) { return b->renderObject2D; });
    if (auto* human = dynamic_cast<Human_Template*>(t)) {
      // Goes through both identities with one member pointer. If they share a wrong portrait, Tell
      // writes one line, but each field is still corrected.
      for (sHumanId Human_Template::*id : {&Human_Template::id, &Human_Template::idConcealed}) {
        char* portrait = (human->*id).portrait;
        check.Path<Entity_Template>(
            "portrait", portrait,
            [id](const Entity_Template* b) { return AsHuman(b) ? (AsHuman(b)->*id).portrait : nullptr; },
            [portrait](const char* p) { Utils::CopyString(portrait, sizeof(sHumanId::portrait), p); });
      }
    }
    // The template below must be of this class as well, or its mesh is not used.
    if (auto* door = dynamic_cast<Dave_Template*>(t)) {
      check.Path<Entity_Template>(
          "model", door->unlockedSymbolMesh.text,
          [](const Entity_Template* b) {
            const auto* d = dynamic_cast<const Dave_Template*>(b);
            return d ? d->unlockedSymbolMesh.GetText() : nullptr;
          },
          [door](const char* p) { SetHashed(door->unlockedSymbolMesh, p); });
    }
  });

  ModNameCheck::ForEach(equipment, equipmentSources_, equipmentBelow_, reader, [&](Equipment_Template* t,
                                                                                  ModNameCheck& check) {
    // A template below without a picture has a null here and is passed over, so the search goes on
    // to the next.
    check.Path<Equipment_Template>(
        "picture", t->img, [](const Equipment_Template* b) { return b->img; },
        [t](const char* p) {
          // The picture is an owned text, so the old one is freed before the copy is made. That
          // works because p comes from a template below or is "", never from this field, and
          // because Named has logged the old name already. Empty is stored as null.
          delete[] t->img;
          t->img = p[0] ? Utils::StrDup(p) : nullptr;
        });
    CheckModelPaths<Equipment_Template>(check, t->renderObject3D,
                                        [](const Equipment_Template* b) { return b->renderObject3D; });
    // The scope's own description is a second one beside the general one above, and is compared
    // only with that of another scope.
    if (auto* scope = dynamic_cast<EqpScope_Template*>(t))
      CheckModelPaths<Equipment_Template>(check, scope->scopeRenderObject, [](const Equipment_Template* b) {
        const auto* s = dynamic_cast<const EqpScope_Template*>(b);
        return s ? s->scopeRenderObject : nullptr;
      });
    // The indicator is a 2D description, so it follows the sprite rule: a name without an
    // extension is not looked up as a file.
    if (auto* shield = dynamic_cast<EqpShield_Template*>(t))
      CheckSpritePath<Equipment_Template>(check, shield->indicator, [](const Equipment_Template* b) {
        const auto* s = dynamic_cast<const EqpShield_Template*>(b);
        return s ? s->indicator : nullptr;
      });
    // Checked with Path directly, so a name without an extension is looked up as a file here too.
    if (auto* grenade = dynamic_cast<EqpGrenade_Template*>(t))
      check.Path<Equipment_Template>(
          "path icon texture", grenade->pathIconTexture.text,
          [](const Equipment_Template* b) {
            const auto* g = dynamic_cast<const EqpGrenade_Template*>(b);
            return g ? g->pathIconTexture.GetText() : nullptr;
          },
          [grenade](const char* p) { SetHashed(grenade->pathIconTexture, p); });
  });
}

// The caller supplies the test because the sets are not in this class's tables; without one
// nothing is checked or changed.
void ObjectLibrary::CheckModAnimationSets(NameExists setExists) {
  if (!setExists) return;
  const Exists exists = setExists;
  const char* const reader = "AnimationLibrary::LoadAll()";
  // Entities and equipment name their sets alike.
  const auto checkSet = [&](auto* t, ModNameCheck& check) {
    using T = std::remove_pointer_t<decltype(t)>;
    // T follows from the pointer ForEach passes in, so it is the base class that the templates
    // below were stored with, as Take requires.
    check.Name<T>(
        "animation set", t->animationSet.text, exists, [](const T* b) { return b->animationSet.GetText(); },
        [t](const char* n) { SetHashed(t->animationSet, n); });
  };
  ModNameCheck::ForEach(entities, entitySources_, entitiesBelow_, reader, checkSet);
  ModNameCheck::ForEach(equipment, equipmentSources_, equipmentBelow_, reader, checkSet);
}

// Sounds and voices have separate tests, and both must be given or neither check runs.
void ObjectLibrary::CheckModSounds(NameExists soundExists, NameExists voiceExists) {
  if (!soundExists || !voiceExists) return;
  const Exists sound = soundExists, voice = voiceExists;
  const char* const reader = "SoundManager::Init()";
  ModNameCheck::ForEach(entities, entitySources_, entitiesBelow_, reader, [&](Entity_Template* t, ModNameCheck& check) {
    // Only humans have a voice; other entities are passed over.
    auto* human = dynamic_cast<Human_Template*>(t);
    if (!human) return;
    check.Name<Entity_Template>(
        "voice", human->voice.text, voice,
        [](const Entity_Template* b) { return AsHuman(b) ? AsHuman(b)->voice.GetText() : nullptr; },
        [human](const char* n) { SetHashed(human->voice, n); });
  });
  ModNameCheck::ForEach(equipment, equipmentSources_, equipmentBelow_, reader, [&](Equipment_Template* t,
                                                                                  ModNameCheck& check) {
    if (t->type != EQUIPMENT_FIREARM) return;
    auto* firearm = static_cast<EqpFirearm_Template*>(t);
    // Slots are matched by number, so a wrong sound is replaced with the one for the same slot in
    // the firearm below.
    for (int32_t i = 0; i < FIREARMSOUND_COUNT; ++i) {
      // The slot's name is part of the kind, so one missing sound used in two slots gets a line
      // for each. The string must live through the Name call, which receives only a pointer to it.
      const std::string what = std::string(FirearmSound_GetName(i)) + " sound";
      check.Name<Equipment_Template>(
          what.c_str(), firearm->sounds[i].text, sound,
          [i](const Equipment_Template* b) { return AsFirearm(b) ? AsFirearm(b)->sounds[i].GetText() : nullptr; },
          [firearm, i](const char* n) { SetHashed(firearm->sounds[i], n); });
    }
  });
}
