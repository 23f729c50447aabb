/*
 * Keeps two lists in memory, unlocked equipment names and mission records, and moves each between
 * memory and its own XML file. Loading goes through OpenStore, which checks the file and bounds
 * its entry count; saving goes through NewStore and WriteStore, which write the whole file anew.
 * Changes stay in memory until the matching Save runs, and a Save replaces whatever the file held,
 * so Load has to come first. A file that is present but unusable is copied aside, since the list
 * is then empty and the next Save would write over it.
 */
#include "client/saves.h"

#include <tinyxml2.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "common/missionstats.h"
#include "common/objectlibrary/objectlibrary.h"

using tinyxml2::XMLElement;

namespace {
constexpr const char* kRootName = "MapSaves";
constexpr const char* kUnlockedFile = "unlocked.xml";
constexpr const char* kMapSavesFile = "mapsaves.xml";
constexpr int32_t kMaxStars = 3;

Array<sFixedHashedString<48>> s_Unlocked;
Array<sMissionStats*> s_MapSaves;

// The callers' buffers add 32 bytes to kPathSize for the slash and the file name; "/mapsaves.xml"
// takes 13 of them plus the terminator.
void StorePath(char* out, size_t size, const char* file) { snprintf(out, size, "%s/%s", g_UserFolder, file); }

// Keeps the file beside itself before a later save replaces it.
void KeepBad(const char* who, const char* path, const char* why) {
  char bad[kPathSize + 48];
  // The failure branch reads errno for the reason, so no call that may change it belongs between
  // the copy and that message.
  if (OS_KeepBadCopy(path, bad, sizeof(bad)))
    g_Logger.Printf("[Warning] %s(): %s %s; kept it as %s\n", who, path, why, bad);
  else
    g_Logger.Printf("[Warning] %s(): %s %s and could not be kept (%s)\n", who, path, why, strerror(errno));
}

// The store's root element when the file is there, readable and of our
// version; null otherwise (a missing file says nothing). `limit` is how many
// entries the file may fill: its "num", never more than the children present,
// of which there are `children`.
const XMLElement* OpenStore(tinyxml2::XMLDocument* doc, const char* file, const char* who, int32_t* limit,
                            int32_t* children = nullptr) {
  // The root returned below is owned by the caller's doc and dies with it, so doc must outlive
  // every use of the elements.
  char path[kPathSize + 32];
  StorePath(path, sizeof(path), file);
  if (!g_FileManager->FileExists(path)) return nullptr;
  if (!g_FileManager->LoadXML(path, doc, false, kXmlSmallFile)) {
    KeepBad(who, path, "is not readable XML");
    return nullptr;
  }
  const XMLElement* root = doc->FirstChildElement();
  int32_t version = 0;
  if (root) root->QueryIntAttribute("version", &version);
  // A document without a root leaves version at 0 and is turned away here too, so root is not null
  // past this check.
  if (version != 1) {
    g_Logger.Printf("[Error] %s() has a different version (%d) from what we're expecting (%d).\n", who, version, 1);
    KeepBad(who, path, "is of another version");
    return nullptr;
  }
  // Read as 64 bits and clamped to the children counted, so a wild "num" cannot size an array.
  // With 5 children, 3 gives 3, 9 gives 5, and -2 or a missing attribute gives 0.
  int64_t num = 0;
  root->QueryInt64Attribute("num", &num);
  int32_t count = 0;
  for (const XMLElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) ++count;
  *limit = int32_t(std::clamp<int64_t>(num, 0, count));
  if (children) *children = count;
  return root;
}

// Copies the file beside itself when a load left out entries it held: the
// next save writes only what was loaded.
void KeepDropped(const char* file, const char* who, int32_t held, int32_t loaded) {
  if (loaded >= held) return;
  char path[kPathSize + 32], why[96];
  StorePath(path, sizeof(path), file);
  snprintf(why, sizeof(why), "holds %d entries of which %d were read", held, loaded);
  KeepBad(who, path, why);
}

// Starts the document with its declaration and root. The count must match the children the caller
// adds, because UnlockedSaves::Load reads no more entries than "num" says.
XMLElement* NewStore(tinyxml2::XMLDocument* doc, int32_t count) {
  doc->InsertEndChild(doc->NewDeclaration());
  XMLElement* root = doc->NewElement(kRootName);
  doc->InsertEndChild(root);
  root->SetAttribute("version", 1);
  root->SetAttribute("num", count);
  return root;
}

// A failed write is only logged: the caller gets no result, and the list in memory is unchanged.
void WriteStore(tinyxml2::XMLDocument* doc, const char* file, const char* who) {
  char path[kPathSize + 32];
  StorePath(path, sizeof(path), file);
  if (!g_FileManager->SaveXML(doc, path)) g_Logger.Printf("[Error] %s() could not write %s\n", who, path);
}
}  // namespace

namespace UnlockedSaves {
Array<sFixedHashedString<48>>& Items() { return s_Unlocked; }

void Clear() { s_Unlocked.Free(); }

// The list is emptied before the file is opened, so a missing or refused file leaves nothing
// unlocked rather than the earlier list.
void Load() {
  Clear();
  tinyxml2::XMLDocument doc;
  int32_t limit = 0, children = 0;
  const XMLElement* root = OpenStore(&doc, kUnlockedFile, "UnlockedSaves::Load", &limit, &children);
  if (!root) return;
  // "num" below the entries (or missing) reads fewer than the file holds.
  KeepDropped(kUnlockedFile, "UnlockedSaves::Load", children, limit);
  // The limit never exceeds the number of children, so the loop below fills every slot made here.
  s_Unlocked.Resize(limit);
  int32_t i = 0;
  for (const XMLElement* c = root->FirstChildElement(); c && i < limit; c = c->NextSiblingElement())
    s_Unlocked[i++].Set(c->Attribute("name"));
}

void Save() {
  tinyxml2::XMLDocument doc;
  XMLElement* root = NewStore(&doc, s_Unlocked.Count());
  // Only the name is written; Load hands it to Set again to rebuild the entry.
  for (const sFixedHashedString<48>& item : s_Unlocked)
    root->InsertNewChildElement("Equipment")->SetAttribute("name", item.name);
  WriteStore(&doc, kUnlockedFile, "UnlockedSaves::Save");
}

bool IsUnlocked(const Equipment_Template* equipment) {
  // Load does not filter out entries with hash 0, so without this test a nameless template could
  // match one.
  if (!equipment || equipment->name.hash == 0) return false;
  for (const sFixedHashedString<48>& item : s_Unlocked)
    if (item.hash == equipment->name.hash) return true;
  return false;
}

uint32_t GetTotalUnlockCost() {
  // Saturating: costs from data never wrap round to a small total.
  uint64_t total = 0;
  if (!g_ObjectLibrary) return 0;
  // The sum is made in 64 bits and cut at each step: 4294967290 plus a cost of 10 becomes
  // 4294967295 instead of wrapping to 4. Items the library does not know add nothing.
  for (const sFixedHashedString<48>& item : s_Unlocked)
    if (const Equipment_Template* e = item.hash ? g_ObjectLibrary->FindEquipment(item.hash) : nullptr)
      total = std::min<uint64_t>(total + e->unlockCost, UINT32_MAX);
  return uint32_t(total);
}

// Compares by hash and changes only the list in memory; the caller has to call Save to keep the
// unlock.
void Unlock(const char* equipmentName) {
  sFixedHashedString<48> item;
  item.Set(equipmentName);
  if (item.hash == 0) return;
  for (const sFixedHashedString<48>& have : s_Unlocked)
    if (have.hash == item.hash) return;
  s_Unlocked.Add(item);
}
}  // namespace UnlockedSaves

namespace MapSaves {
Array<sMissionStats*>& Records() { return s_MapSaves; }

// Pointers obtained from Find or Records dangle after this, and so after Load, which calls it
// first.
void Clear() {
  for (sMissionStats* r : s_MapSaves) delete r;
  s_MapSaves.Free();
}

void Load() {
  Clear();
  tinyxml2::XMLDocument doc;
  int32_t limit = 0;
  const XMLElement* root = OpenStore(&doc, kMapSavesFile, "MapSaves::Load", &limit);
  if (!root) return;
  // Here the limit only sizes the reservation; the loop reads every child whatever "num" says, so
  // no entries are left out and KeepDropped is not needed.
  s_MapSaves.Reserve(limit);
  for (const XMLElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement()) {
    auto* record = new sMissionStats;
    record->LoadXML(c);
    // A map gives 0 to 3 stars.
    int32_t& stars = record->values[MISSIONVALUE_STARS];
    if (stars < 0 || stars > kMaxStars) {
      g_Logger.Printf("[Warning] MapSaves::Load() %s has %d stars, read as %d\n", record->mapName, stars,
                      std::clamp(stars, 0, kMaxStars));
      stars = std::clamp(stars, 0, kMaxStars);
    }
    Add(record);
  }
}

void Save() {
  tinyxml2::XMLDocument doc;
  XMLElement* root = NewStore(&doc, s_MapSaves.Count());
  for (const sMissionStats* r : s_MapSaves) r->SaveXML(root->InsertNewChildElement("Map"));
  WriteStore(&doc, kMapSavesFile, "MapSaves::Save");
}

sMissionStats* Find(const char* mapPath) {
  const uint32_t hash = Utils::HashName(mapPath);
  if (hash == 0) return nullptr;
  for (sMissionStats* r : s_MapSaves)
    if (r->mapHash == hash) return r;
  return nullptr;
}

// Does not look for a record of the same map. Find returns the first match, so a second record
// would stay hidden from it while its stars still count in the total.
void Add(sMissionStats* record) {
  if (record) s_MapSaves.Add(record);
}

int32_t GetTotalStars() {
  int64_t total = 0;
  // Load clamps the stars it reads but Add takes records as they are, hence the 64-bit sum and the
  // clamp on return.
  for (const sMissionStats* r : s_MapSaves) total += r->values[MISSIONVALUE_STARS];
  return int32_t(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}
}  // namespace MapSaves
