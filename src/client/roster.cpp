/*
 * Holds the squads in memory and keeps them in roster.xml in the user folder. Init loads that file
 * through TryLoad; if it is missing or unusable, GenerateRoster builds one squad from the object
 * library, which is then saved. ReadTrooper and WriteTrooper are the two halves of the file format
 * and have to change together. The squad list owns its entries: AddSquad takes a pointer over and
 * Clear deletes it.
 */
#include "client/roster.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/entitytemplates/entitytemplates.h"
#include "common/gameplay/equipment_common.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"

using tinyxml2::XMLElement;

namespace {
// Both the key for finding human templates and the name GetUnitLocId compares against.
constexpr const char* kUnitName = "Rangers";
constexpr const char* kUnitLocId = "@menu_deploy_unit_rangers";
constexpr const char* kSquadName = "Alpha One";
constexpr int32_t kAbilityPoints = 100;
constexpr uint32_t kMaxPercent = 255;  // what the loadout carries to the server

struct sClassCount {
  const char* className;
  int32_t count;
};
// The counts add up to 20 troopers; GenerateRoster stops adding when sSquad::kMaxTroopers is
// reached.
constexpr sClassCount kSquadClasses[] = {{"Assault", 8}, {"Support", 4}, {"Marksman", 4}, {"Grenadier", 4}};

Array<sSquad*> s_Squads;

// The callers' 16 extra bytes cover the 11 characters appended here and the terminator.
void RosterPath(char* out, size_t size) { snprintf(out, size, "%s/roster.xml", g_UserFolder); }

// A whole decimal attribute clamped to lo..hi; `missing` when absent or not a number.
int64_t ReadClamped(const XMLElement* e, const char* name, int64_t missing, int64_t lo, int64_t hi) {
  int64_t v = 0;
  if (e->QueryInt64Attribute(name, &v) != tinyxml2::XML_SUCCESS) return missing;
  // A number out of range is pulled to the nearest bound rather than replaced: a percent of 300
  // reads as 255. The missing value itself is returned unclamped.
  return std::clamp(v, lo, hi);
}

int32_t CountChildren(const XMLElement* e) {
  int32_t n = 0;
  for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) ++n;
  return n;
}

// The first slot whose name contains the element's name; 0 when none does.
int32_t SlotOfElement(const char* elementName) {
  // This is a substring test, so a short element name can match several slots and the lowest one
  // wins.
  for (int32_t slot = 0; slot < kInventorySlotCount; ++slot)
    if (strstr(GetInventorySlotName(slot), elementName)) return slot;
  // Slot 0 serves as the catch-all: WriteTrooper does not save it and FillLoadout blanks it.
  return 0;
}

// Shuffled in place, as the first run leaves the library: entry i swapped with a uniform pick from all.
template <typename T>
void Shuffle(Array<T>& list) {
  const int32_t n = list.Count();
  if (n <= 0) return;
  for (int32_t i = 0; i < n; ++i) std::swap(list[i], list[Random_Int(n)]);
}

// The first clear bit (then set), or a random index when all are taken; -1 for an empty list.
int32_t TakeFirstFree(uint32_t* bits, int32_t count) {
  if (count <= 0) return -1;
  // Entry 37 is bit 5 of word 1. The caller provides enough words for count bits, cleared before
  // the first call. Taking the lowest free entry still gives a random pick, because Init shuffles
  // the lists beforehand.
  for (int32_t i = 0; i < count; ++i)
    if (!(bits[i >> 5] & (1u << (i & 31)))) {
      bits[i >> 5] |= 1u << (i & 31);
      return i;
    }
  // Once every entry is taken, repeats are accepted rather than leaving the trooper without one.
  return Random_IntInRange(0, count - 1);
}

// 100 points drawn over every library ability from a random start; what is
// left over is shared out, rounded up, so the percents add up to at least 100.
void GiveAbilities(sTrooper* trooper) {
  const Array<sInnateAbility*>& library = g_ObjectLibrary->innateAbilities;
  const int32_t n = library.Count();
  trooper->abilities.Clear();
  if (n == 0) return;
  Array<int32_t> draws;
  draws.Resize(n);
  int32_t points = kAbilityPoints;
  // Early draws come from a larger pool and tend to be bigger, so a random start keeps the first
  // library entries from being favoured.
  const int32_t start = Random_IntInRange(0, n - 1);
  for (int32_t i = start; i < start + n; ++i) {
    // A draw is at most points - 1, so at least one point is left for the share below.
    const int32_t r = points > 0 ? Random_IntInRange(0, points - 1) : 0;
    points -= r;
    draws[i % n] = r;
  }
  // With 4 abilities, start 2 and draws of 60, 25, 10 and 3, 2 points remain and the share is (2 +
  // 3) / 4 = 1. Entries 0 to 3 then get 11, 4, 61 and 26, which is 102 in total.
  const int32_t share = (points + n - 1) / n;
  for (int32_t i = 0; i < n; ++i) {
    sTrooperAbility a;
    a.name.Set(library[i] ? library[i]->name.name : nullptr);
    a.percent = std::min(uint32_t(draws[i] + share), kMaxPercent);
    trooper->abilities.Add(a);
  }
}

// The two bit arrays are shared by all troopers of a generation run, so names and portraits do not
// repeat until the library runs out of them.
void MakeTrooper(sTrooper* t, const Human_Template& tmpl, uint32_t* usedNames, uint32_t* usedPortraits) {
  ObjectLibrary& lib = *g_ObjectLibrary;
  t->unit = tmpl.unit;
  t->className = tmpl.className;
  SortLoadoutBySlot(tmpl.equipment, t->equipment);
  GiveAbilities(t);
  const int32_t name = TakeFirstFree(usedNames, lib.identities.Count());
  if (name >= 0) {
    const sHumanIdentity& id = lib.identities[name];
    t->name.Set(id.name);
    Utils::CopyString(t->portrait, sizeof(t->portrait), id.portrait);
  }
  // Reached with an empty portrait when the identity has none or no identity exists. Nothing
  // clears the field here, so t must arrive with it empty.
  if (!t->portrait[0]) {
    const int32_t portrait = TakeFirstFree(usedPortraits, lib.portraits.Count());
    if (portrait >= 0) Utils::CopyString(t->portrait, sizeof(t->portrait), lib.portraits[portrait].tex);
  }
}
}  // namespace

void sTrooper::CopyFrom(const sTrooper& o) {
  // Copying onto itself would clear the abilities before the loop below could read them.
  if (this == &o) return;
  name = o.name;
  memcpy(portrait, o.portrait, sizeof(portrait));
  unit = o.unit;
  className = o.className;
  for (int32_t i = 0; i < kInventorySlotCount; ++i) equipment[i] = o.equipment[i];
  abilities.Clear();
  for (const sTrooperAbility& a : o.abilities) abilities.Add(a);
  stats = o.stats;
}

// The caller owns the returned squad. Without an object library it has its names but no troopers,
// and a class that has no template is passed over.
sSquad* GenerateRoster(uint32_t* usedNames, uint32_t* usedPortraits) {
  auto* squad = new sSquad;
  squad->unit.Set(kUnitName);
  squad->name.Set(kSquadName);
  if (!g_ObjectLibrary) return squad;
  for (const sClassCount& c : kSquadClasses) {
    sFixedHashedString<32> className;
    className.Set(c.className);
    const Human_Template* tmpl = g_ObjectLibrary->FindHumanTemplate(squad->unit, className);
    if (!tmpl) continue;
    for (int32_t k = 0; k < c.count; ++k) {
      if (squad->trooperCount >= sSquad::kMaxTroopers) {
        const char* text = g_Logger.Printf("[Error] GenerateRoster() went badly\n");
        OS_ERRORBOX(text);
        break;
      }
      MakeTrooper(&squad->troopers[squad->trooperCount++], *tmpl, usedNames, usedPortraits);
    }
  }
  return squad;
}

namespace Roster {
Array<sSquad*>& Squads() { return s_Squads; }

void Clear() {
  for (sSquad* s : s_Squads) delete s;
  s_Squads.Free();
}

// Takes ownership: the squad must come from new and must not be deleted by the caller. Null is
// ignored.
void AddSquad(sSquad* squad) {
  if (squad) s_Squads.Add(squad);
}

void Reserve(int32_t n) {
  if (n > s_Squads.Capacity()) s_Squads.Reserve(n);
}

// The caller owns the copy and has to delete it.
sTrooper* CloneTrooper(const sTrooper& trooper) {
  auto* copy = new sTrooper;
  copy->CopyFrom(trooper);
  return copy;
}

// For other units the result is the squad's own text, so it must not be used after the squad is
// gone.
const char* GetUnitLocId(const sSquad& squad) {
  sFixedHashedString<32> rangers;
  rangers.Set(kUnitName);
  return squad.unit == rangers ? kUnitLocId : squad.unit.name;
}

void FillLoadout(const sTrooper& trooper, sTrooperLoadout* loadout) {
  loadout->name = trooper.name;
  Utils::CopyString(loadout->text, sizeof(loadout->text), trooper.portrait);
  for (int32_t i = 0; i < kInventorySlotCount; ++i) loadout->equipment[i] = trooper.equipment[i];
  // Slot 0 may hold an item from an element that matched no slot name, which must not go out with
  // the loadout.
  loadout->equipment[0] = sFixedHashedString<32>();
  loadout->abilities.Clear();
  for (const sTrooperAbility& a : trooper.abilities) loadout->abilities.Add(a);
  loadout->xp = trooper.stats.values[TROOPERSTAT_XP];
}

// Expects a freshly made trooper: equipment slots the file does not mention are left as they are.
// The unit is not read here; TryLoad copies it from the squad.
void ReadTrooper(sTrooper* t, const XMLElement* element) {
  sHumanId id;
  id.LoadXML(element->FirstChildElement("Id"));
  t->name = id.name;
  memcpy(t->portrait, id.portrait, sizeof(t->portrait));
  t->className.Set(element->Attribute("class"));
  if (const XMLElement* eq = element->FirstChildElement("Equipment"))
    for (const XMLElement* c = eq->FirstChildElement(); c; c = c->NextSiblingElement())
      t->equipment[SlotOfElement(c->Name())].Set(c->Attribute("name"));
  t->abilities.Clear();
  if (const XMLElement* list = element->FirstChildElement("InnateAbilities")) {
    int32_t count = 0;
    for (const XMLElement* c = list->FirstChildElement("InnateAbility"); c; c = c->NextSiblingElement("InnateAbility"))
      ++count;
    t->abilities.Reserve(count);
    for (const XMLElement* c = list->FirstChildElement("InnateAbility"); c; c = c->NextSiblingElement("InnateAbility")) {
      sTrooperAbility a;
      a.name.Set(c->Attribute("name"));
      a.percent = uint32_t(ReadClamped(c, "percent", 0, 0, kMaxPercent));
      t->abilities.Add(a);
    }
  }
  // Reset first, so a trooper without a Statistics element ends up with default values.
  t->stats = sTrooperStats();
  if (const XMLElement* s = element->FirstChildElement("Statistics")) t->stats.LoadXML(s);
}

void WriteTrooper(const sTrooper& t, XMLElement* element) {
  element->SetAttribute("class", t.className.name);
  XMLElement* id = element->InsertNewChildElement("Id");
  id->SetAttribute("name", t.name.name);
  id->SetAttribute("portrait", t.portrait);
  XMLElement* eq = element->InsertNewChildElement("Equipment");
  // Slots 1 to 12: slot 0 only catches elements of unknown names when reading.
  for (int32_t slot = 1; slot < kInventorySlotCount; ++slot) {
    if (!t.equipment[slot].name[0]) continue;
    // The slot name becomes the element name, and SlotOfElement looks it up again by substring. A
    // slot name contained in that of a lower slot would come back in the lower slot.
    eq->InsertNewChildElement(GetInventorySlotName(slot))->SetAttribute("name", t.equipment[slot].name);
  }
  XMLElement* list = element->InsertNewChildElement("InnateAbilities");
  for (const sTrooperAbility& a : t.abilities) {
    XMLElement* e = list->InsertNewChildElement("InnateAbility");
    e->SetAttribute("name", a.name.name);
    e->SetAttribute("percent", a.percent);
  }
  t.stats.SaveXML(element->InsertNewChildElement("Statistics"));
}

// Returns 0 when loaded, 1 when there is no file and 2 when the file exists but cannot be used.
// The list is emptied first, so it holds no squads after 1 or 2. Init keeps a copy of the file
// only for 2.
int32_t TryLoad() {
  Clear();
  char path[kPathSize + 16];
  RosterPath(path, sizeof(path));
  if (!g_FileManager->FileExists(path)) return 1;
  tinyxml2::XMLDocument doc;
  if (!g_FileManager->LoadXML(path, &doc, false, kXmlSmallFile)) return 2;
  const XMLElement* root = doc.FirstChildElement();
  if (!root) return 2;
  // A root without a version counts as version 13. The clamp keeps the cast to 32 bits from
  // changing the number.
  const int32_t version = int32_t(ReadClamped(root, "version", 13, INT32_MIN, INT32_MAX));
  if (version != kFileVersion) {
    g_Logger.Printf("[Error] Roster::TryLoad() has a different version (%d) from what we're expecting (%d).\n",
                    version, kFileVersion);
    return 2;
  }
  // The count is a hint: never more room than there are squads.
  const int64_t hint = ReadClamped(root, "numSquads", 0, 0, INT32_MAX);
  const int32_t squads = CountChildren(root);
  // A file claiming 1000000 squads but holding 2 reserves room for no more than 2.
  Reserve(int32_t(std::min<int64_t>({hint, squads, kMaxSquads})));
  int32_t extraTroopers = 0;
  for (const XMLElement* s = root->FirstChildElement(); s && s_Squads.Count() < kMaxSquads;
       s = s->NextSiblingElement()) {
    auto* squad = new sSquad;
    squad->unit.Set(s->Attribute("unit"));
    squad->name.Set(s->Attribute("name"));
    const XMLElement* t = s->FirstChildElement();
    // The cursor is declared outside the loop so that the next loop can go on from the first
    // trooper that did not fit and count the rest.
    for (; t && squad->trooperCount < sSquad::kMaxTroopers; t = t->NextSiblingElement()) {
      sTrooper& trooper = squad->troopers[squad->trooperCount++];
      ReadTrooper(&trooper, t);
      trooper.unit = squad->unit;
    }
    for (; t; t = t->NextSiblingElement()) ++extraTroopers;
    AddSquad(squad);
  }
  // What was left out goes with the next save: the file is kept as it was.
  if (squads > kMaxSquads || extraTroopers > 0) {
    char bad[kPathSize + 32];
    const bool kept = OS_KeepBadCopy(path, bad, sizeof(bad));
    g_Logger.Printf(
        "[Warning] Roster::TryLoad() %s holds %d squads (at most %d are read) and %d troopers past %d in a "
        "squad; %s%s\n",
        path, squads, kMaxSquads, extraTroopers, sSquad::kMaxTroopers,
        kept ? "kept it as " : "could not keep it: ", kept ? bad : strerror(errno));
  }
  return 0;
}

void Save() {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  XMLElement* root = doc.NewElement("Roster");
  doc.InsertEndChild(root);
  root->SetAttribute("version", kFileVersion);
  // TryLoad uses this only to reserve room; the squads it reads are the elements themselves.
  root->SetAttribute("numSquads", s_Squads.Count());
  for (const sSquad* squad : s_Squads) {
    XMLElement* s = root->InsertNewChildElement("Squad");
    s->SetAttribute("unit", squad->unit.name);
    s->SetAttribute("name", squad->name.name);
    for (int32_t i = 0; i < squad->trooperCount && i < sSquad::kMaxTroopers; ++i)
      WriteTrooper(squad->troopers[i], s->InsertNewChildElement("Trooper"));
  }
  char path[kPathSize + 16];
  RosterPath(path, sizeof(path));
  if (!g_FileManager->SaveXML(&doc, path)) g_Logger.Printf("[Error] Roster::Save() could not write %s\n", path);
}

void Init() {
  const int32_t loaded = TryLoad();
  if (loaded == 0) return;
  if (loaded == 2) {
    // The player's squad must not vanish without a trace under the new one.
    char path[kPathSize + 16], bad[kPathSize + 32];
    RosterPath(path, sizeof(path));
    if (OS_KeepBadCopy(path, bad, sizeof(bad)))
      g_Logger.Printf("[Warning] Roster::Init(): %s cannot be used; kept it as %s\n", path, bad);
    else
      g_Logger.Printf("[Warning] Roster::Init(): %s cannot be used and could not be kept (%s)\n", path,
                      strerror(errno));
  }
  // From here on a new roster replaces whatever was in the list.
  Clear();
  Array<uint32_t> usedNames, usedPortraits;
  if (g_ObjectLibrary) {
    // Reorders the library itself, and has to happen before GenerateRoster, which hands out
    // entries from the front.
    Shuffle(g_ObjectLibrary->identities);
    Shuffle(g_ObjectLibrary->portraits);
    // One bit per entry, rounded up: 40 identities need 40 / 32 + 1 = 2 words, and an empty list
    // still gets one, so the pointer passed on has storage behind it.
    usedNames.Resize(g_ObjectLibrary->identities.Count() / 32 + 1);
    usedPortraits.Resize(g_ObjectLibrary->portraits.Count() / 32 + 1);
  } else {
    usedNames.Resize(1);
    usedPortraits.Resize(1);
  }
  // A set bit means taken, so every word has to start at 0.
  for (uint32_t& w : usedNames) w = 0;
  for (uint32_t& w : usedPortraits) w = 0;
  AddSquad(GenerateRoster(usedNames.Data(), usedPortraits.Data()));
  // Writes to the same path, so it must come after the unusable file has been copied aside.
  Save();
}
}  // namespace Roster
