// Content catalogue: a template found by its precomputed name hash among
// 2,000 (against std::unordered_map), and the load of a generated content
// set of 1,000 entities and 500 equipment items in 20 files.
#include <benchmark/benchmark.h>

#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "common/objectlibrary/objectlibrary.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
// Times the catalogue in two ways: finding one template by hash, and loading a whole content tree
// from disk. For the lookups, LookupSet puts the same templates into an ObjectLibrary and a
// std::unordered_map, and both benchmarks walk the shared key list in the same order, so only the
// container differs. For the load, ContentTree writes generated XML, makes its directory the
// working directory and starts the file manager there. Each iteration then fills a new
// ObjectLibrary, published as g_ObjectLibrary while it loads.
constexpr int kTemplates = 2000;

struct LookupSet {
  LookupSet() {
    for (int i = 0; i < kTemplates; ++i) {
      auto* t = new Entity_Template();
      // The name goes first: its hash is the key in both containers.
      t->name.Set(("Template " + std::to_string(i)).c_str(), true);
      library.entities.Insert(t->name.hash, t);
      map[t->name.hash] = t;
      keys.push_back(t->name);
    }
  }
  ~LookupSet() { library.Clear(); }
  ObjectLibrary library;
  std::unordered_map<uint32_t, Entity_Template*> map;
  std::vector<sHashedString> keys;
};

// Built on the first call, before that caller's timed loop starts, and shared by both lookup
// benchmarks until the process ends.
LookupSet& Set() {
  static LookupSet set;
  return set;
}

void BM_CatalogueFindByHash(benchmark::State& state) {
  LookupSet& s = Set();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.library.GetEntity(s.keys[i]));
    // 7 has no common factor with 2,000, so the walk reaches all keys before repeating, without
    // following insertion order: 0, 7, 14 up to 1995, then 2.
    i = (i + 7) % kTemplates;
  }
}
BENCHMARK(BM_CatalogueFindByHash);

void BM_UnorderedMapFind(benchmark::State& state) {
  LookupSet& s = Set();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.map.find(s.keys[i].hash));
    i = (i + 7) % kTemplates;
  }
}
BENCHMARK(BM_UnorderedMapFind);

// ---------------------------------------------------------------------------

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// data/entities: 14 files of 1,000 entities in all; data/equipment: 6 files
// of 500 items (firearms, ammunition and tools) and their attack types.
class ContentTree {
 public:
  ContentTree() {
    char pattern[] = "/tmp/bm2bench-catalogue-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    root_ = pattern;
    // mkdir() makes one level only, so /data has to come before its subdirectories.
    for (const char* dir : {"/data", "/data/entities", "/data/equipment", "/data/effects", "/user"})
      mkdir((root_ + dir).c_str(), 0700);
    int entity = 0;
    for (int f = 0; f < 14; ++f) {
      std::string text = "<Entities>\n";
      // 6 * 72 + 8 * 71 = 1,000. entity keeps counting across files, so no name repeats.
      for (int n = 0; n < (f < 6 ? 72 : 71); ++n, ++entity) {
        const std::string name = "Entity " + std::to_string(entity);
        if (entity % 10 == 0) {
          text += "<Entity name=\"" + name + "\" type=\"Human\" editorTags=\"humans,hostiles\">"
                  "<PhysicalParams health=\"100\" blocksMovement=\"true\"/>"
                  "<Human type=\"BadGuy\" voice=\"hostile_male\"><FOV degrees=\"90\" distanceMeters=\"25\"/>"
                  "<Mobility><MoveSpeed defaultMetersPerSec=\"2.4\" min=\"1\" max=\"4.5\"/></Mobility>"
                  "<Equipment><Primary name=\"Gun 0\"/></Equipment><Id name=\"Rifleman\"/></Human>"
                  "<RenderObject3D model=\"data/models/humans/hostile.cvm\" diffuseTex=\"data/textures/h.dds\"/></Entity>\n";
        } else {
          text += "<Entity name=\"" + name + "\" type=\"BasicEntity\" editorTags=\"props,cover\" tooltip=\"ui_prop\">"
                  "<PhysicalParams health=\"60\" blocksMovement=\"true\" usableCover=\"true\"/>"
                  "<RenderObject3D model=\"data/models/props/crate.cvm\" diffuseTex=\"data/textures/props/crate.dds\"/>"
                  "<CanUseEquipment name=\"Tool 1\" allow=\"1\"/></Entity>\n";
        }
      }
      text += "</Entities>\n";
      WriteText(root_ + "/data/entities/e" + std::to_string(f) + ".xml", text);
    }
    int item = 0;
    for (int f = 0; f < 6; ++f) {
      std::string text = "<Equipment>\n";
      // 2 * 84 + 4 * 83 = 500, numbered across files like the entities.
      for (int n = 0; n < (f < 2 ? 84 : 83); ++n, ++item) {
        const std::string id = std::to_string(item);
        // The remainder picks the kind: 0, 3, 6 are guns, 1, 4, 7 ammunition and 2, 5, 8 tools,
        // which makes 167, 167 and 166. The humans' Gun 0 and the guns' Ammo 1 therefore exist.
        if (item % 3 == 0) {
          text += "<Firearm name=\"Gun " + id + "\" category=\"rifle\" inventoryBinding=\"PrimaryWeapon\">"
                  "<ModifiableParams roundsPerMagazine=\"30\" closedBolt=\"1\" reloadTime=\"2.2\" changeInTime=\"0.5\"/>"
                  "<Params ejectingShellEntity=\"Shell\" ai_rangeMax=\"40\"/>"
                  "<AttackTypes><A name=\"Close\" rangeMeters=\"8\"/><A name=\"Aimed\" rangeMeters=\"25\"/></AttackTypes>"
                  "<AmmoTypes><Ammo name=\"Ammo 1\"/></AmmoTypes><MuzzleFlash><Flare particles=\"flash\"/></MuzzleFlash>"
                  "<Sounds><Fire name=\"fire\"/><Reload name=\"reload\"/></Sounds></Firearm>\n";
        } else if (item % 3 == 1) {
          text += "<Ammo name=\"Ammo " + id + "\" inventoryBinding=\"PrimaryWeaponAmmo\"><Params roundsPerSecond=\"12\">"
                  "<Damage startDist=\"10\" endDist=\"60\" start=\"35\" end=\"25\"/></Params></Ammo>\n";
        } else {
          text += "<Lockpick name=\"Tool " + id + "\" inventoryBinding=\"SupportGear\" crouchOnUse=\"true\">"
                  "<ModifiableParams useTime=\"3\"/></Lockpick>\n";
        }
      }
      text += "</Equipment>\n";
      // The guns in all six files name Close and Aimed, so one definition, in the first file, is
      // enough.
      if (f == 0)
        text += "<FirearmAttackTypes><AttackType name=\"Close\"><ModifiableParams minShots=\"2\" maxShots=\"3\"/>"
                "</AttackType><AttackType name=\"Aimed\"><ModifiableParams minShots=\"1\"/></AttackType>"
                "</FirearmAttackTypes>\n";
      WriteText(root_ + "/data/equipment/q" + std::to_string(f) + ".xml", text);
    }
    if (getcwd(previous_, sizeof(previous_)) == nullptr) abort();
    if (chdir(root_.c_str()) != 0) abort();
    snprintf(g_UserFolder, kPathSize, "%s/user", root_.c_str());
    // Runs last, once the files exist and the working directory and user folder point into the
    // tree.
    g_FileManager->Init();
  }
  ~ContentTree() {
    g_FileManager->ClearIndex();
    // A failed return is ignored: root_ is absolute, so the removal below still finds the tree.
    if (chdir(previous_) != 0) {
    }
    nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string root_;
  char previous_[4096] = {};
};

void BM_CatalogueLoad(benchmark::State& state) {
  ContentTree tree;
  for (auto _ : state) {
    auto* library = new ObjectLibrary();
    g_ObjectLibrary = library;
    library->Load();
    state.PauseTiming();
    // Exact counts catch a load that dropped an item, which would otherwise look like a faster
    // one. The check and the delete sit in the paused stretch.
    if (library->entities.Count() != 1000 || library->equipment.Count() != 500) abort();
    // Cleared first, so the global does not outlive the library it points to.
    g_ObjectLibrary = nullptr;
    delete library;
    state.ResumeTiming();
  }
  EntityType::SetTemplateLookup(nullptr);
}
BENCHMARK(BM_CatalogueLoad)->Unit(benchmark::kMillisecond);
}  // namespace
