/*
 * Builds the game's content catalogue from XML and answers lookups in it by name hash. Load()
 * lists the content folders, parses each file and passes it to MergeDocument(), which hands each
 * section to its own merge method; the gameplay settings are read last. Most kinds of object
 * replace an earlier one of the same name, so load order decides which definition wins. While a
 * file is merged, merging_ and t_ModFile hold where it came from, for the replacement rules and
 * for error texts. The catalogue owns what it loads until a replacement or Clear() frees it, and
 * lookups return borrowed pointers.
 */
#include "common/objectlibrary/objectlibrary.h"

#include <tinyxml2.h>

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytemplates/templatexml.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/mods/mods.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/os.h"
#include "core/xmlnumbers.h"
#include "common/particles/particletemplate.h"

using tinyxml2::XMLAttribute;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// The catalogue that CatalogueLookup() asks. Null until other code sets it, a case the lookup
// reports instead of crashing.
ObjectLibrary* g_ObjectLibrary = nullptr;

namespace {
// Folders of content files, in load order.
const char* const kContentFolders[] = {"data/effects", "data/entities", "data/equipment"};

// Sizes the Reserve() calls ahead of each merge loop. A null element counts as 0, and a null name
// makes tinyxml2 match child elements of whatever name.
int32_t CountChildren(const XMLElement* e, const char* name) {
  int32_t n = 0;
  for (const XMLElement* c = e ? e->FirstChildElement(name) : nullptr; c; c = c->NextSiblingElement(name)) ++n;
  return n;
}

// Keeps null away from "%s" and from std::string, neither of which accepts it.
const char* OrEmpty(const char* text) { return text ? text : ""; }

// The registry's template lookup: trigger spawns and entity creation by name.
Entity_Template* CatalogueLookup(const char* templateName) {
  if (!g_ObjectLibrary) {
    g_Logger.Printf("[Error] ObjectLibrary::GetEntity() no catalogue loaded to find '%s'\n", OrEmpty(templateName));
    return nullptr;
  }
  return g_ObjectLibrary->GetEntity(templateName);
}

// What the game can use of the gameplay settings' numbers: times of a
// human's actions in ms (a grenade's reaction in s), distances in metres.
// A man waits out each action: it is held to the longest action there is.
// The melee cooldown only keeps him from the next blow (he fires meanwhile).
constexpr float kMaxActionMs = float(TemplateXML::kMaxActionMs);
constexpr float kMaxCooldownMs = 600000.0f;  // ten minutes
constexpr float kMaxParamMeters = 1000.0f;
constexpr float kMaxNoiseMeters = 1000.0f;
// Lowest and highest value for each number LoadGameplaySettings() reads from HumanParams. Only
// names in this table are numbers by definition; a name absent from it may also carry a word. The
// grenade's limit is divided by 1000 because that entry is in seconds while kMaxActionMs is in
// milliseconds.
constexpr sXmlNamedRange kHumanParamRanges[] = {
    {"meleeKnockbackTimeMsec", 0.0f, kMaxActionMs},
    {"meleeActionTimeMsec", 0.0f, kMaxActionMs},
    {"meleeAttackCooldownMsec", 0.0f, kMaxCooldownMs},
    {"openDaveTimeMsec", 0.0f, kMaxActionMs},
    {"closeDaveTimeMsec", 0.0f, kMaxActionMs},
    {"breakWindowTimeMsec", 0.0f, kMaxActionMs},
    {"jumpWindowTimeMsec", 0.0f, kMaxActionMs},
    {"jumpObstacleTimeMsec", 0.0f, kMaxActionMs},
    {"crouchUpTimeMsec", 0.0f, kMaxActionMs},
    {"crouchDownTimeMsec", 0.0f, kMaxActionMs},
    {"pickupTimeMsec", 0.0f, kMaxActionMs},
    {"surrenderTimeMsec", 0.0f, kMaxActionMs},
    {"arrestTimeMsec", 0.0f, kMaxActionMs},
    {"grenadeReactionTime", 0.0f, kMaxActionMs / 1000.0f},
    {"sniperOverwatchRadiusMeters", 0.0f, kMaxParamMeters},
    {"meleeKnockbackDistance", 0.0f, kMaxParamMeters},
    {"meleeStartDistance", 0.0f, kMaxParamMeters},
    // A trooper beside a VIP stands a body apart: below that none would secure him.
    {"vipActivateRange", 1.0f, kMaxParamMeters},
    {"vipRunAwayDistanceMeters", 0.0f, kMaxParamMeters},
    {"runAwayDistanceMeters", 0.0f, kMaxParamMeters},
    {"civilianScareDistanceMeters", 0.0f, kMaxParamMeters},
    {"overTheShoulderShootRangeMeters", 0.0f, kMaxParamMeters},
    {"coverBlownMeters", 0.0f, kMaxParamMeters},
    {"meleeDamage", 0.0f, 1000000.0f},
};

// " (in the mod ... file ...)" while an active mod's content file is merged.
thread_local std::string t_ModFile;

}  // namespace

// Formats the message, then chooses how loudly to tell it. With t_ModFile empty it is logged and
// also shown in an error box with file and line; for a mod's file it goes to the log alone,
// followed by the mod's name. vsnprintf cuts text longer than 1023 characters.
void ObjectLibrary_ContentError(const char* file, unsigned line, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (t_ModFile.empty()) {
    // Printed through "%s" because the text is already formatted: a percent sign taken from the
    // content must not be read as a format again.
    g_Logger.Printf("%s", text);
    OS_ErrorBox(text, file, line);
    return;
  }
  size_t n = strlen(text);
  // The message's own line break goes first, so that the mod suffix lands on the same log line:
  // "Unknown type x\n" becomes "Unknown type x (in ...)".
  if (n > 0 && text[n - 1] == '\n') text[--n] = 0;
  g_Logger.Printf("%s%s\n", text, t_ModFile.c_str());
}

bool ObjectLibrary::LoadOwnCopy(const char* realPath, XMLDocument* document) {
  char path[FileManager::kMaxPathLength + 3];
  ModFallback::ListedCopy(realPath, path, sizeof(path));
  return g_FileManager->LoadXML(path, document, false);
}

// ---------------------------------------------------------------------------
// Dictionary and identities

bool Dictionary::Find(const char* name, float* out) const {
  const uint32_t hash = Utils::HashName(name);
  for (const sEntry& e : entries)
    if (e.hash == hash) {
      if (out) *out = e.value;
      return true;
    }
  return false;
}

// A missing name gives 0, the same as a stored 0; a caller that must tell them apart uses Find().
float Dictionary::Get(const char* name) const {
  float value = 0.0f;
  if (Find(name, &value)) return value;
  g_Logger.Printf("[Info] Dictionary::Get() could not find %s, defaultValue returned\n", OrEmpty(name));
  return 0.0f;
}

// Appends without looking for an entry of the same name. The hash is the one SetFixedName()
// returns for the name it stores, and Find() compares against it.
void Dictionary::Add(const char* name, float value) {
  sEntry e;
  e.hash = Utils::SetFixedName(e.name, sizeof(e.name), name);
  e.value = value;
  entries.Add(e);
}

// Takes over the portrait text and leaves null behind, so that the heap array keeps a single
// owner.
sHumanIdentity::sHumanIdentity(sHumanIdentity&& o) noexcept : portrait(o.portrait) {
  memcpy(name, o.name, sizeof(name));
  o.portrait = nullptr;
}

sHumanIdentity& sHumanIdentity::operator=(sHumanIdentity&& o) noexcept {
  // Moving onto itself would otherwise free the portrait and then keep the null written to the
  // source.
  if (this != &o) {
    delete[] portrait;
    memcpy(name, o.name, sizeof(name));
    portrait = o.portrait;
    o.portrait = nullptr;
  }
  return *this;
}

// Copies both texts into the identity. The old portrait is freed before the new one is duplicated,
// so the portrait argument must not point at the identity's own text.
void sHumanIdentity::Set(sHumanIdentity* identity, const char* name, const char* portrait) {
  if (!identity) return;
  Utils::CopyString(identity->name, sizeof(identity->name), name);
  delete[] identity->portrait;
  identity->portrait = Utils::StrDup(portrait);
}

// ---------------------------------------------------------------------------
// Load and clear

void ObjectLibrary::Load() {
  // Registered before any file is merged. The function reads g_ObjectLibrary at each call, so it
  // asks the global catalogue and not necessarily the object being loaded.
  EntityType::SetTemplateLookup(&CatalogueLookup);
  Array<FileManager::sIndexEntry*> files;
  // The lists are appended folder by folder into one array, which keeps effects ahead of entities
  // and entities ahead of equipment in the merge.
  for (const char* folder : kContentFolders) ModFallback::ListFiles(folder, ".xml", "ObjectLibrary::Load()", files);
  for (const FileManager::sIndexEntry* file : files) {
    if (!file || !file->path || file->size < 0) continue;
    // Lives for one pass of the loop, so whatever the merge keeps has to be copied out of the XML
    // and not point into it.
    XMLDocument document;
    // Unreadable files are skipped; the file system logs why. The copies
    // below a mod's are read as ever, which the mod's refusal says.
    if (!LoadOwnCopy(file->path, &document)) {
      ModFallback::RefusedListed("ObjectLibrary::Load()", file->path);
      continue;
    }
    MergeDocument(document, file->path, ModFallback::RootOfListed(file->path));
  }
  // Both checks come after the last file, when replacements are settled and the source maps are
  // complete.
  CheckModNames();
  CheckModPaths();
  LoadGameplaySettings();
}

// A file may hold several of these sections, and the merge methods return at once on a null
// section. Only the first element of each name at the top level is read.
void ObjectLibrary::MergeDocument(const XMLDocument& document, const char* path, int32_t root) {
  const XmlFileScope scope(path);  // refused numbers name this file
  merging_.root = root;
  merging_.path = OrEmpty(path);
  t_ModFile.clear();
  // Only a file from a mod's root gets the suffix. An empty t_ModFile is what tells
  // ObjectLibrary_ContentError() that the content is not a mod's.
  if (g_FileManager && g_FileManager->IsModRoot(root)) {
    char mod[kPathSize * 8 + 8];
    Mods_Describe(g_FileManager->GetRootFolder(root), mod, sizeof(mod));
    char shown[kPathSize * 4];
    Utils::EscapeControlChars(OrEmpty(path), shown, sizeof(shown));
    t_ModFile = std::string(" (in ") + shown + " of the mod " + mod + ")";
  }
  // Resets the per-file state on whichever way the function is left, so that a later error is not
  // blamed on this mod and a later merge does not inherit its source.
  struct sDone {
    sSource* merging;
    ~sDone() {
      t_ModFile.clear();
      *merging = sSource();
    }
  } done{&merging_};
  MergeParticleSystem(document.FirstChildElement("Particles"), path);
  MergeAnimations(document.FirstChildElement("Animations"));
  MergeEntities(document.FirstChildElement("Entities"));
  MergeEquipments(document.FirstChildElement("Equipment"));
  MergeFirearmAttackTypes(document.FirstChildElement("FirearmAttackTypes"));
  MergeHumanIdentities(document.FirstChildElement("HumanIdentities"));
  MergeInnateAbilities(document.FirstChildElement("InnateAbilities"));
}

// Frees the owned objects first and then the containers, which hold plain pointers. Pointers
// handed out by the lookups are invalid afterwards.
void ObjectLibrary::Clear() {
  entities.ForEach([](Entity_Template* t) { delete t; });
  entities.Free();
  firearmAttackTypes.ForEach([](FirearmAttack* a) { delete a; });
  firearmAttackTypes.Free();
  equipment.ForEach([](Equipment_Template* t) { delete t; });
  equipment.Free();
  for (sRenderObject2D* a : spriteAnimations) delete a;
  spriteAnimations.Free();
  for (sParticleTemplate* p : particleTemplates) sParticleTemplate::DeleteEmitters(p);
  particleTemplates.Free();
  // These lists borrow the pointers held in particleTemplates, so they are only emptied and
  // nothing is deleted through them.
  particleTemplatesByFile.clear();
  // Templates that a mod replaced are no longer in the main tables; the below maps are their
  // owners and free them here.
  for (auto& entry : entitiesBelow_)
    for (const sBelow<Entity_Template>& b : entry.second) delete b.replaced;
  entitiesBelow_.clear();
  for (auto& entry : equipmentBelow_)
    for (const sBelow<Equipment_Template>& b : entry.second) delete b.replaced;
  equipmentBelow_.clear();
  entitySources_.clear();
  equipmentSources_.clear();
  soundsRangeMeters.Free();
  humanParams.Free();
  humanParamTexts.Free();
  for (sInnateAbility* a : innateAbilities) delete a;
  innateAbilities.Free();
  identities.Free();
  portraits.Free();
  teamColors.Free();
}

// ---------------------------------------------------------------------------
// Sections

sParticleTemplate* ObjectLibrary::FindParticleTemplate(uint32_t hash) const {
  for (sParticleTemplate* p : particleTemplates)
    if (p->name.hash == hash) return p;
  return nullptr;
}

// Adds the section's templates to the catalogue and to the list of the file they came from. A
// replaced template has to leave both, or the per-file list would keep a stale pointer.
void ObjectLibrary::MergeParticleSystem(const XMLElement* section, const char* path) {
  if (!section) return;
  particleTemplates.Reserve(particleTemplates.Count() + CountChildren(section, nullptr));
  Array<sParticleTemplate*>& fileList = particleTemplatesByFile[OrEmpty(path)];
  for (const XMLElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
    auto* p = new sParticleTemplate();
    // Loaded before the search, since the name that is looked for comes from the XML.
    p->Load(e);
    int32_t slot = -1;
    for (int32_t i = 0; i < particleTemplates.Count(); ++i)
      if (particleTemplates[i]->name.hash == p->name.hash) {
        slot = i;
        break;
      }
    if (slot >= 0) {
      sParticleTemplate* old = particleTemplates[slot];
      g_Logger.Printf("ObjectLibrary::MergeParticleSystem() Overwriting %s\n", p->name.GetText());
      // The old template may be listed under another file or under this one, so each file's list
      // is gone through.
      for (auto& entry : particleTemplatesByFile) {
        Array<sParticleTemplate*>& list = entry.second;
        for (int32_t i = 0; i < list.Count(); ++i) {
          if (list[i] != old) continue;
          // Removal by moving the last entry into the gap, which does not keep the order. The
          // index steps back so that the moved entry is tested too: removing A from A, B, C gives
          // C, B, and index 0 is looked at again for C.
          list[i] = list[list.Count() - 1];
          list.RemoveAt(list.Count() - 1);
          --i;
        }
      }
      sParticleTemplate::DeleteEmitters(old);
      // The new template takes the old one's position, so the other entries keep their indices.
      particleTemplates[slot] = p;
    } else {
      particleTemplates.Add(p);
    }
    fileList.Add(p);
  }
}

// Same replace-in-place rule as for particles: a repeated name frees the old animation and keeps
// its position, a new name is appended.
void ObjectLibrary::MergeAnimations(const XMLElement* section) {
  if (!section) return;
  spriteAnimations.Reserve(spriteAnimations.Count() + CountChildren(section, "RenderObject2D"));
  for (const XMLElement* e = section->FirstChildElement("RenderObject2D"); e;
       e = e->NextSiblingElement("RenderObject2D")) {
    auto* a = new sRenderObject2D();
    a->LoadXML(e);
    int32_t slot = -1;
    for (int32_t i = 0; i < spriteAnimations.Count(); ++i)
      if (spriteAnimations[i]->name.hash == a->name.hash) {
        slot = i;
        break;
      }
    if (slot >= 0) {
      delete spriteAnimations[slot];
      spriteAnimations[slot] = a;
      g_Logger.Printf("ObjectLibrary::MergeAnimations() Overwriting %s\n", a->name.GetText());
    } else {
      spriteAnimations.Add(a);
    }
  }
}

void ObjectLibrary::MergeEntities(const XMLElement* section) {
  if (!section) return;
  entities.Reserve(entities.Count() + CountChildren(section, "Entity"));
  for (const XMLElement* e = section->FirstChildElement("Entity"); e; e = e->NextSiblingElement("Entity")) {
    const char* type = e->Attribute("type");
    // An element without a type is skipped silently, while a type that cannot be created is
    // reported.
    if (!type || !type[0]) continue;
    Entity_Template* t = EntityType::CreateTemplateInstance(type);
    if (!t) {
      CONTENT_ERROR("Unknown entity type %s found!\n", type);
      continue;
    }
    // The name is read here, and MergeEntity() uses its hash as the key, so loading has to come
    // first.
    t->LoadXML(e);
    MergeEntity(t);
  }
}

template <typename T>
void ObjectLibrary::Replaced(T* old, uint32_t hash, const sSource& source, BelowMap<T>& below) const {
  if (g_FileManager && source.root != merging_.root && g_FileManager->IsModRoot(merging_.root))
    below[hash].push_back(sBelow<T>{old, source});
  else
    delete old;
}

// Takes ownership of the entity and makes it the current one for its name, recording the file it
// came from.
void ObjectLibrary::MergeEntity(Entity_Template* entity) {
  if (!entity) return;
  Entity_Template* old = entities.Insert(entity->name.hash, entity);
  sSource& source = entitySources_[entity->name.hash];
  // A copy, because the next line overwrites the same map entry and the old source is still needed
  // below.
  const sSource replaced = source;
  source = merging_;
  // Merging the very same object again must stop here: Replaced() could delete the template that
  // is still in the table.
  if (!old || old == entity) return;
  // The newcomer inherits the index, so whatever refers to the template by it still finds the
  // name's current one. It is read before Replaced(), which may delete old.
  entity->index = old->index;
  Replaced(old, entity->name.hash, replaced, entitiesBelow_);
  // A mod (or the user folder) replacing a template by name is how it
  // changes the game; two of one name in one root are a fault of its data.
  if (replaced.root != merging_.root) {
    g_Logger.Printf("ObjectLibrary::MergeEntity() Overwriting '%s' of %s with the one of %s\n",
                    entity->name.GetText(), replaced.path.c_str(), merging_.path.c_str());
    return;
  }
  const char* text = g_Logger.Printf(
      "ObjectLibrary::MergeEntity() Overwriting '%s' (two entities with the same name) of %s with the one of %s\n",
      entity->name.GetText(), replaced.path.c_str(), merging_.path.c_str());
  OS_ERRORBOX(text);
}

void ObjectLibrary::MergeEquipments(const XMLElement* section) {
  if (!section) return;
  equipment.Reserve(equipment.Count() + CountChildren(section, nullptr));
  for (const XMLElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
    // For equipment the element's own tag name is the type, where entities carry it in an
    // attribute. Tags that yield no template are passed over.
    Equipment_Template* t = Equipment_Template::CreateByTypeName(e->Name());
    if (!t) continue;
    t->LoadXML(e);
    MergeEquipment(t);
  }
}

// Works as MergeEntity() does, with the same ownership and the same handling of displaced
// templates, but a repeated name within one root is only logged and there is no index to carry
// over.
void ObjectLibrary::MergeEquipment(Equipment_Template* item) {
  if (!item) return;
  Equipment_Template* old = equipment.Insert(item->name.hash, item);
  sSource& source = equipmentSources_[item->name.hash];
  const sSource replaced = source;
  source = merging_;
  if (!old || old == item) return;
  Replaced(old, item->name.hash, replaced, equipmentBelow_);
  g_Logger.Printf("ObjectLibrary::MergeEquipment() Overwriting %s of %s with the one of %s\n", item->name.GetText(),
                  replaced.path.c_str(), merging_.path.c_str());
}

void ObjectLibrary::MergeFirearmAttackTypes(const XMLElement* section) {
  if (!section) return;
  firearmAttackTypes.Reserve(firearmAttackTypes.Count() + CountChildren(section, "AttackType"));
  for (const XMLElement* e = section->FirstChildElement("AttackType"); e; e = e->NextSiblingElement("AttackType")) {
    auto* a = new FirearmAttack();
    a->LoadXML(e);
    FirearmAttack* old = firearmAttackTypes.Insert(a->name.hash, a);
    if (!old) continue;
    // Attack types have no below map: the old one is freed at once, even when a mod replaces it.
    delete old;
    g_Logger.Printf("ObjectLibrary::MergeFirearmAttackTypes() Overwriting %s\n", a->name.GetText());
  }
}

// Identities and portraits are only appended, with no search for equal names, so each file adds to
// the pool and repeats stay in it.
void ObjectLibrary::MergeHumanIdentities(const XMLElement* section) {
  if (!section) return;
  identities.Reserve(identities.Count() + CountChildren(section, "Identity"));
  for (const XMLElement* e = section->FirstChildElement("Identity"); e; e = e->NextSiblingElement("Identity")) {
    sHumanIdentity identity;
    sHumanIdentity::Set(&identity, e->Attribute("name"), e->Attribute("customPortrait"));
    // Moved, not copied: the list's entry becomes the owner of the portrait text.
    identities.Add(std::move(identity));
  }
  portraits.Reserve(portraits.Count() + CountChildren(section, "Portrait"));
  for (const XMLElement* e = section->FirstChildElement("Portrait"); e; e = e->NextSiblingElement("Portrait")) {
    sPortrait portrait;
    Utils::CopyString(portrait.tex, sizeof(portrait.tex), e->Attribute("tex"));
    portraits.Add(portrait);
  }
}

// Returns a new object that the caller owns, also for a null element, when it is left without
// modifiers.
sInnateAbility* ObjectLibrary::ReadInnateAbility(const XMLElement* element) {
  auto* a = new sInnateAbility();
  if (!element) return a;
  a->name.Set(element->Attribute("name"));
  a->modifiers.Reserve(CountChildren(element, "Modifier"));
  for (const XMLElement* m = element->FirstChildElement("Modifier"); m; m = m->NextSiblingElement("Modifier")) {
    sInnateAbility::sModifier modifier;
    modifier.target.Set(m->Attribute("target"));
    // Added to the trooper's parameter of that name: held as a scope's addition is.
    double min = 0.0, max = 0.0;
    // The limits depend on the parameter that the modifier targets, so the target has to be read
    // before the two range ends.
    ModifiableParamsList::GetRange(modifier.target.name, true, &min, &max);
    TemplateXML::HoldFloat(m, "rangeStart", modifier.rangeStart, min, max);
    TemplateXML::HoldFloat(m, "rangeEnd", modifier.rangeEnd, min, max);
    a->modifiers.Add(modifier);
  }
  return a;
}

// A repeated name replaces the earlier ability in its position; nothing of the old modifiers is
// combined with the new ones.
void ObjectLibrary::MergeInnateAbilities(const XMLElement* section) {
  if (!section) return;
  innateAbilities.Reserve(innateAbilities.Count() + CountChildren(section, "InnateAbility"));
  for (const XMLElement* e = section->FirstChildElement("InnateAbility"); e;
       e = e->NextSiblingElement("InnateAbility")) {
    sInnateAbility* a = ReadInnateAbility(e);
    int32_t slot = -1;
    for (int32_t i = 0; i < innateAbilities.Count(); ++i)
      if (innateAbilities[i]->name.hash == a->name.hash) {
        slot = i;
        break;
      }
    if (slot >= 0) {
      delete innateAbilities[slot];
      innateAbilities[slot] = a;
      g_Logger.Printf("ObjectLibrary::MergeInnateAbilities() Overwriting %s\n", a->name.name);
    } else {
      innateAbilities.Add(a);
    }
  }
}

// Rereads the settings from scratch. The tables are emptied before the file is opened, so on a
// failed load they stay empty instead of keeping old values, and the result is false.
bool ObjectLibrary::LoadGameplaySettings() {
  g_Logger.Printf("ObjectLibrary::LoadGameplaySettings() ...\n");
  soundsRangeMeters.Free();
  humanParams.Free();
  humanParamTexts.Free();
  teamColors.Free();
  XMLDocument document;
  const XMLElement* root = ModFallback("data/gameplay_settings.xml")
                               .LoadXML(&document, "ObjectLibrary::LoadGameplaySettings()", "GameplaySettings");
  if (!root) return false;

  // Refused numbers name the file read: a mod's copy, not the path that found it.
  char file[FileManager::kMaxPathLength + 1];
  g_FileManager->ShownPath("data/gameplay_settings.xml", file);
  const XmlFileScope scope(file);
  // A number told (no number, not finite) leaves no entry: the lookups' default holds.
  if (const XMLElement* e = root->FirstChildElement("SoundsRangeMeters")) {
    for (const XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      float value = 0.0f;
      if (Xml_HasValue(Xml_HoldText(e, a->Name(), a->Value(), &value, 0.0, kMaxNoiseMeters)))
        soundsRangeMeters.Add(a->Name(), value);
    }
  }
  if (const XMLElement* e = root->FirstChildElement("HumanParams")) {
    for (const XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      float value = 0.0f;
      // Three cases follow. A listed name is read as a number within its limits, so a word there
      // is reported. An unlisted name holding a word is stored as a text with its hash. An
      // unlisted name holding a number such as 12.5 goes to humanParams, limited only by what a
      // float can hold.
      const sXmlNamedRange* range = Xml_FindNamedRange(kHumanParamRanges, a->Name());
      // A word where the game reads no number is a text value; where it reads one, a number told.
      if (!range && Xml_ParseWholeFloat(a->Value(), &value) == XMLNUMBER_NOT_A_NUMBER) {
        sTextParam text;
        text.hash = Utils::SetFixedName(text.name, sizeof(text.name), a->Name());
        text.valueHash = Utils::HashName(a->Value());
        humanParamTexts.Add(text);
        continue;
      }
      if (Xml_HasValue(Xml_HoldText(e, a->Name(), a->Value(), &value, range ? range->min : -FLT_MAX,
                            range ? range->max : FLT_MAX)))
        humanParams.Add(a->Name(), value);
    }
  }
  teamColors.Reserve(kReservedTeamColors);
  if (const XMLElement* e = root->FirstChildElement("TeamColors")) {
    // Colours are stored in document order whatever the element names are, so a colour is known by
    // its position alone.
    for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
      teamColors.Add(Utils::ParseHexColor(c->Attribute("value")));
  }
  g_Logger.Printf("ObjectLibrary::LoadGameplaySettings() end\n");
  return true;
}

// ---------------------------------------------------------------------------
// Lookups

Entity_Template* ObjectLibrary::GetEntity(const sHashedString& name) const {
  if (name.hash == 0) return nullptr;
  if (Entity_Template* t = entities.Find(name.hash)) return t;
  const char* text = g_Logger.Printf("[Error] ObjectLibrary::GetEntity() cannot find entity %s\n", name.GetText());
  OS_ERRORBOX(text);
  return nullptr;
}

// Unlike the hashed overload this has no early exit for an empty name: it is looked up like the
// others and reported when not found.
Entity_Template* ObjectLibrary::GetEntity(const char* name) const {
  if (Entity_Template* t = entities.Find(Utils::HashName(name))) return t;
  const char* text = g_Logger.Printf("[Error] ObjectLibrary::GetEntity() cannot find entity %s\n", OrEmpty(name));
  OS_ERRORBOX(text);
  return nullptr;
}

Equipment_Template* ObjectLibrary::GetEquipment(const sHashedString& name) const {
  if (name.hash == 0) return nullptr;
  if (Equipment_Template* t = equipment.Find(name.hash)) return t;
  const char* text;
  // A hashed name may come without its text; then the number is the only thing left to identify it
  // in the log.
  if (name.text)
    text = g_Logger.Printf("[Error] ObjectLibrary::GetEquipment() cannot find equipment %s\n", name.text);
  else
    text = g_Logger.Printf("[Error] ObjectLibrary::GetEquipment() cannot find equipment %u\n", name.hash);
  OS_ERRORBOX(text);
  return nullptr;
}

Equipment_Template* ObjectLibrary::GetEquipment(const char* name) const {
  if (!name || !name[0]) return nullptr;
  if (Equipment_Template* t = equipment.Find(Utils::HashString(name))) return t;
  const char* text = g_Logger.Printf("[Error] ObjectLibrary::GetEquipment() cannot find equipment %s\n", name);
  OS_ERRORBOX(text);
  return nullptr;
}

// A miss returns null without any message in both overloads, so the caller has to test the result.
FirearmAttack* ObjectLibrary::GetFirearmAttackType(const sHashedString& name) const {
  return firearmAttackTypes.Find(name.hash);
}

FirearmAttack* ObjectLibrary::GetFirearmAttackType(uint32_t hash) const { return firearmAttackTypes.Find(hash); }

sParticleTemplate* ObjectLibrary::GetParticleTemplateByHash(const char* name) const {
  if (sParticleTemplate* p = FindParticleTemplate(Utils::HashName(name))) return p;
  const char* text = g_Logger.Printf(
      "[Error] ObjectLibrary::GetParticleTemplateByHash() cannot find particle template %s\n", OrEmpty(name));
  OS_ERRORBOX(text);
  return nullptr;
}

// No exception is made for hash 0 here: an unset name that matches no template is reported too.
sParticleTemplate* ObjectLibrary::GetParticleTemplateByHash(const sHashedString& name) const {
  if (sParticleTemplate* p = FindParticleTemplate(name.hash)) return p;
  const char* text =
      g_Logger.Printf("[Error] ObjectLibrary::GetParticleTemplateByHash() cannot find particle template %s\n",
                      name.text ? name.text : "?");
  OS_ERRORBOX(text);
  return nullptr;
}

// Linear search that returns null silently on a miss.
sRenderObject2D* ObjectLibrary::GetSpriteAnimation(const char* name) const {
  const uint32_t hash = Utils::HashName(name);
  for (sRenderObject2D* a : spriteAnimations)
    if (a->name.hash == hash) return a;
  return nullptr;
}
