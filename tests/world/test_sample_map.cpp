// The shipped sample map: every element becomes an entity made through the
// entity-type registry from the shipped definitions, and saving and loading
// again gives the same entities.
#include <dirent.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/cvm/modellibrary.h"
#include "core/filemanager.h"
#include "common/map/map.h"
#include "common/path/path.h"
#include "entity_test_support.h"
#include "template_dump.h"
#include "world_test_support.h"

// Test-only stand-in for the client's entity base (the client library is not
// part of this test program): the registry's client factories make these.
class Entity_Client : public worldtest::TestEntity {
 public:
  using TestEntity::TestEntity;
};

namespace {
using worldtest::TestGame;

// Matches the factory signature that EntityType::Register expects; the bool is ignored.
Entity_Client* MakeClientEntity(Entity_Template* t, bool) { return new Entity_Client(t); }

// Collects the paths of the .xml files in data/entities. readdir returns names in no fixed order,
// so the list is sorted to make templates load in the same order on each run. If the directory
// cannot be opened the list is empty, and no templates are made.
std::vector<std::string> DefinitionFiles() {
  std::vector<std::string> files;
  const std::string dir = bm2test::SourceDir() + "/data/entities";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* ent = readdir(d)) {
      const std::string name = ent->d_name;
      if (name.size() > 4 && name.ends_with(".xml")) files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The shipped definitions in a stand-in catalogue, and a test class for every type.
class SampleMapTest : public testing::Test {
 protected:
  // The order matters: the working directory is changed first because the tests open maps by
  // relative path, then the files are indexed, then one template is built per Entity element. A
  // failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    bm2test::UseTempUserFolder();
    g_FileManager->Init();
    for (const std::string& file : DefinitionFiles()) {
      tinyxml2::XMLDocument doc;
      ASSERT_EQ(doc.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS) << file;
      for (const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement("Entity"); e;
           e = e->NextSiblingElement("Entity")) {
        // The type attribute picks the template class, and LoadXML then fills it from the same
        // element. An unregistered type stops the setup before the null pointer is used.
        Entity_Template* t = EntityType::CreateTemplateInstance(e->Attribute("type"));
        ASSERT_NE(t, nullptr) << e->Attribute("name");
        t->LoadXML(e);
        catalogue_.Add(t);
      }
    }
    // Walks the registry's linked list and gives each type the same factory, so whatever the map
    // asks for is created as an Entity_Client.
    for (EntityType* type = EntityType::GetFirst(); type; type = type->next)
      EntityType::Register(type->name, &MakeClientEntity, nullptr, nullptr);
  }
  // The model table and the file index are global, so they are emptied here to keep one test's
  // content out of the next.
  void TearDown() override {
    CModelLibrary::DestroyTable();
    g_FileManager->ClearIndex();
  }

  // Loads a map into the game as the games do: create, place, give ids, then
  // initialise and pick spawn points.
  static void LoadInto(TestGame& game, const char* path, uint32_t spawnSeed) {
    game.map = new Map(path);
    ASSERT_EQ(game.map->Load(), 0);
    // Must follow Load(), since the terrain size is read from the map.
    game.pathfinder->Init(game.map->terrainWidth, game.map->terrainHeight, 0);
    std::vector<Entity_Common*> made;
    // The callback is a plain function with a void* argument, so the lambda captures nothing and
    // reaches the list through user.
    game.map->LoadEntities(
        [](tinyxml2::XMLElement* element, void* user) {
          Entity_Client* e = EntityType::CreateClientInstance(element->Attribute("template"), true);
          // An element whose template cannot be made is skipped without a failure here; the first
          // test notices it because the entity count falls short of the element count.
          if (!e) return;
          e->SerializeXMLRead(element);
          // The id is tested only after SerializeXMLRead, which may have set it from the file.
          // Zero means the file gave none, so the game hands out a new one.
          if (e->id == 0) e->SetId(g_CurrentGame->NewEntityId(false));
          static_cast<std::vector<Entity_Common*>*>(user)->push_back(e);
        },
        &made);
    // Two separate passes: all entities exist with their ids before the first Init(), and all are
    // initialised before any picks a spawn point. The fixed seed makes the picks repeatable.
    for (Entity_Common* e : made) e->Init();
    for (Entity_Common* e : made) e->PickAltSpawnPoint(spawnSeed);
  }

  // Slots in game.entities can be null; this keeps only the live entities, in slot order.
  static std::vector<Entity_Common*> Entities(const TestGame& game) {
    std::vector<Entity_Common*> all;
    for (Entity_Common* e : game.entities)
      if (e) all.push_back(e);
    return all;
  }

  // Every entity's written XML, by id.
  static std::map<uint32_t, std::string> Written(const TestGame& game) {
    std::map<uint32_t, std::string> out;
    for (Entity_Common* e : Entities(game)) {
      tinyxml2::XMLDocument doc;
      tinyxml2::XMLElement* el = doc.NewElement("Entity");
      doc.InsertEndChild(el);
      e->SerializeXMLWrite(el);
      tinyxml2::XMLPrinter p(nullptr, true);
      doc.Print(&p);
      out[e->id] = p.CStr();
    }
    return out;
  }

  // Being a fixture member, it lives from before SetUp until after TearDown, so templates can be
  // looked up throughout the test.
  tmpltest::FakeCatalogue catalogue_;
};

// Compares registry types, not template names, so entities made from different templates of one
// type are counted together.
int CountType(const std::vector<Entity_Common*>& all, const char* type) {
  return int(std::count_if(all.begin(), all.end(),
                           [&](Entity_Common* e) { return e->GetEntityType() == EntityType::Find(type); }));
}
}  // namespace

TEST_F(SampleMapTest, LoadsWithEveryEntityFromItsTemplate) {
  // Created before the map is loaded so that it catches the loading messages; whatever SetUp
  // logged came earlier and is not included.
  worldtest::LogCapture log;
  TestGame game;
  // Seed 1 keeps the rifleman (id 10) where he is placed.
  LoadInto(game, "data/maps/sample_house.xml", 1);
  EXPECT_STREQ(game.map->name, "Sample House");
  EXPECT_EQ(game.map->scenario.type, SCENARIO_HOSTAGE_RESCUE);

  // One entity per element, each under its own id.
  tinyxml2::XMLDocument doc;
  // The file is parsed a second time with plain tinyxml2, giving a count and a set of ids that do
  // not depend on the loader being tested.
  ASSERT_EQ(doc.LoadFile("data/maps/sample_house.xml"), tinyxml2::XML_SUCCESS);
  int elements = 0;
  std::set<uint32_t> ids;
  for (const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement("Entities")->FirstChildElement();
       e; e = e->NextSiblingElement()) {
    ++elements;
    // Repeated ids collapse in the set, so its size equals the element count only if they are all
    // different.
    ids.insert(e->UnsignedAttribute("id"));
  }
  const std::vector<Entity_Common*> all = Entities(game);
  EXPECT_EQ(int(all.size()), elements);
  EXPECT_EQ(int(ids.size()), elements);
  for (Entity_Common* e : all) {
    EXPECT_NE(dynamic_cast<Entity_Client*>(e), nullptr);
    // Compares pointers: the entity must share the catalogue's own template, not an equal copy.
    EXPECT_EQ(e->GetTemplate(), tmpltest::FakeCatalogue::Lookup(e->templateName)) << e->templateName;
  }

  EXPECT_EQ(CountType(all, "Wall"), 1);
  EXPECT_EQ(CountType(all, "Dave"), 3);
  EXPECT_EQ(CountType(all, "Window"), 1);
  EXPECT_EQ(CountType(all, "DeploySlot"), 4);
  EXPECT_EQ(CountType(all, "AltSpawnPoint"), 2);
  EXPECT_EQ(CountType(all, "Floor"), 1);
  EXPECT_EQ(CountType(all, "Waypoints"), 1);
  EXPECT_EQ(CountType(all, "RescueZone"), 2);  // the hostage's and the civilians'
  int suspects = 0, hostages = 0, locked = 0;
  for (Entity_Common* e : all) {
    if (auto* h = dynamic_cast<Human_Template*>(e->GetTemplate())) {
      // Adds 0 or 1 from the comparison. The cast gives null for templates that are not human,
      // which are passed over.
      suspects += h->type == HUMAN_BADGUY;
      hostages += h->type == HUMAN_HOSTAGE;
    }
    if (auto* d = dynamic_cast<Dave_Template*>(e->GetTemplate())) {
      locked += d->locked;
      // The door models are loaded: doors have bounds and collision.
      EXPECT_GT(e->localBoundsMax.y, 2.0f) << e->templateName;
      EXPECT_GE(e->collisionSlot, 0) << e->templateName;
    }
  }
  EXPECT_EQ(suspects, 3);
  EXPECT_EQ(hostages, 1);
  EXPECT_EQ(locked, 1);

  // One suspect may start at either of two spawn points.
  int withTwoSpawns = 0;
  for (Entity_Common* e : all) {
    Entity_Common* spawns[Entity_Common::kMaxAltSpawnPoints];
    int32_t n = 0;
    // Fills spawns up to its capacity and reports the number through n. The map has two
    // AltSpawnPoint entities, so n == 2 means this entity is linked to both.
    e->GetTargetsOfType(EntityType::Find("AltSpawnPoint"), spawns, Entity_Common::kMaxAltSpawnPoints, n);
    withTwoSpawns += n == 2;
  }
  EXPECT_EQ(withTwoSpawns, 1);
  ASSERT_NE(game.GetEntity(10), nullptr);
  EXPECT_EQ(game.GetEntity(10)->GetPosition(), Vector3(-5, 0, 2));

  // The floor polygon is closed; the patrol path has a wait.
  for (Entity_Common* e : all) {
    if (e->GetEntityType() == EntityType::Find("Floor")) {
      ASSERT_NE(e->polyShape, nullptr);
      EXPECT_TRUE(e->polyShape->IsClosed());
      EXPECT_EQ(e->polyShape->indices.count, 6);
    }
  }
  const tinyxml2::XMLElement* patrol = nullptr;
  for (const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement("Entities")->FirstChildElement();
       e; e = e->NextSiblingElement())
    if (std::string(e->Attribute("template")) == "Waypoints") patrol = e;
  ASSERT_NE(patrol, nullptr);
  sPath path;
  path.LoadXML(patrol->FirstChildElement("Waypoints"));
  EXPECT_EQ(path.Count(), 4);
  EXPECT_TRUE(path.loopable);
  // Of the four points, exactly one may have a wait above zero.
  EXPECT_EQ(std::count_if(path.waits.begin(), path.waits.end(), [](uint16_t w) { return w > 0; }), 1);

  const std::string text = log.Text();
  EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
  EXPECT_NE(text.find("Map::LoadEntities(Sample House): data/maps/sample_house.xml ..."), std::string::npos);
}

TEST_F(SampleMapTest, SaveAndReloadGiveTheSameEntities) {
  std::map<uint32_t, std::string> first;
  const std::string saved = bm2test::TempDir() + "/sample_house_saved.xml";
  {
    // The inner scope destroys this game before the second is created, so nothing from it can leak
    // into the reload.
    TestGame game;
    // Seed 12345 moves the rifleman (id 10) to his first spawn point.
    LoadInto(game, "data/maps/sample_house.xml", 12345);
    ASSERT_NE(game.GetEntity(10), nullptr);
    EXPECT_EQ(game.GetEntity(10)->GetPosition(), Vector3(-6, 0, -3));
    // Taken after the spawn point was picked, so it holds the moved position.
    first = Written(game);
    // Save() takes no path, so the map is pointed at the temporary file first; the shipped map
    // must stay untouched.
    game.map->SetFilePath(saved.c_str());
    ASSERT_EQ(game.map->Save(
                  [](tinyxml2::XMLElement* parent, const char* tag, void*) {
                    // Adds one child with the given tag per live entity. The lambda captures
                    // nothing, so it finds the entities through g_CurrentGame.
                    for (Entity_Common* e : g_CurrentGame->entities)
                      if (e) e->SerializeXMLWrite(parent->InsertNewChildElement(tag));
                  },
                  nullptr),
              0);
  }
  TestGame again;
  // The seed must be the same as before: another one could leave entity 10 elsewhere, as seed 1
  // does, and the written XML would differ.
  LoadInto(again, saved.c_str(), 12345);
  EXPECT_STREQ(again.map->name, "Sample House");
  EXPECT_EQ(again.map->scenario.type, SCENARIO_HOSTAGE_RESCUE);
  EXPECT_EQ(again.map->terrainWidth, 48);
  // Compares ids as well as text, so a lost, added or renumbered entity fails too.
  EXPECT_EQ(first, Written(again));
}
