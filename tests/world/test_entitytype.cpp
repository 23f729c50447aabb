// Entity-type registry: ordering, merging, numbering, lookups and the boxes.
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "core/log.h"
#include "core/os.h"
#include "harness/bm2_test.h"
#include "world_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Collects the error boxes raised while RecordBox is installed. Both vectors grow by one entry per
// box, so index i in captions and texts belongs to the same box, and texts.size() tells how many
// boxes have come up so far.
struct BoxRecord {
  std::vector<std::string> captions;
  std::vector<std::string> texts;
};
// The hook gets the BoxRecord back through the user pointer and copies both strings, so the record
// does not depend on the caller's buffers. Answering with "ignore" lets the code under test run on
// to its return value, which the tests check as well.
int RecordBox(const char* caption, const char* text, void* user) {
  auto* r = static_cast<BoxRecord*>(user);
  r->captions.push_back(caption);
  r->texts.push_back(text);
  return OS_ERRORBOX_IGNORE;
}

using worldtest::LogCapture;

// The fake factories return distinct made-up addresses with no object behind them. They may be
// compared, but never dereferenced or deleted.
Entity_Client* FakeClient(Entity_Template*, bool) { return reinterpret_cast<Entity_Client*>(0x10); }
Entity_Client* FakeClient2(Entity_Template*, bool) { return reinterpret_cast<Entity_Client*>(0x20); }
Entity_Server* FakeServer(Entity_Template*) { return reinterpret_cast<Entity_Server*>(0x30); }
Entity_Template* FakeTemplate() { return nullptr; }

// Expected content of the program's registry, where the position in the array is also the expected
// id. The order is by byte value: "AIGroupZone" comes before "ActionWaypoint" because 'I' (0x49)
// is less than 'c' (0x63). A new type has to go in at its sorted place, and the counts of 31 in
// the last test change with it.
const char* const kAllNames[] = {
    "AIGroupZone", "ActionWaypoint", "AltSpawnPoint", "BasicEntity", "BulletShell", "Dave", "Decal",
    "DeploySlot", "Drapes", "EnvParticles", "EquipmentPickup", "ExplosiveCharge", "FOVCamera", "Floor",
    "GrenadeTarget", "Human", "Light", "POIObject", "Projectile", "RandControl", "RandControlShape",
    "RescueZone", "Roof", "SniperPosition", "SoundEmitter", "SoundShader", "Terrain", "Trigger", "Wall",
    "Waypoints", "Window"};
}  // namespace

// The byte 0xC3 is 195 unsigned but negative as a signed char, so a signed comparison would put
// the accented name first instead of last. "Act" is a prefix of "ActionWaypoint" and has to come
// before it.
TEST(EntityTypeRegistry, KeepsUnsignedByteOrderWhateverTheRegistrationOrder) {
  EntityTypeRegistry reg;
  // Reverse order plus texts that only unsigned comparison sorts right.
  const char* names[] = {"Window", "abc", "\xC3\xA9t\xC3\xA9", "ActionWaypoint", "AIGroupZone", "Act", "A"};
  for (const char* n : names) reg.Register(n, nullptr, nullptr, nullptr);
  reg.Init();
  std::vector<std::string> order;
  for (EntityType* t = reg.GetFirst(); t; t = t->next) order.push_back(t->name);
  const std::vector<std::string> expected = {"A", "AIGroupZone", "Act", "ActionWaypoint", "Window", "abc",
                                             "\xC3\xA9t\xC3\xA9"};
  EXPECT_EQ(order, expected);
  // Ids are list positions counted from 0, so they are checked along the next chain and not in
  // registration order.
  int32_t id = 0;
  for (EntityType* t = reg.GetFirst(); t; t = t->next) EXPECT_EQ(t->id, id++) << t->name;
}

TEST(EntityTypeRegistry, MergesFactoriesIntoOneRecordAndKeepsTheNamePointer) {
  EntityTypeRegistry reg;
  // A named array has an address of its own, different from the "Dave" literals below. The pointer
  // comparison further down therefore proves that the record holds the first caller's pointer,
  // which means a registered name has to outlive its record.
  static const char kDave[] = "Dave";
  EntityType* a = reg.Register(kDave, &FakeClient, nullptr, nullptr);
  EntityType* b = reg.Register("Dave", nullptr, &FakeServer, nullptr);
  EntityType* c = reg.Register("Dave", nullptr, nullptr, &FakeTemplate);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a->name, kDave);  // not copied
  EXPECT_EQ(a->clientFactory, &FakeClient);
  EXPECT_EQ(a->serverFactory, &FakeServer);
  EXPECT_EQ(a->templateFactory, &FakeTemplate);
  EXPECT_EQ(reg.GetCount(), 1);

  // A null factory never clears; a non-null one replaces.
  reg.Register("Dave", nullptr, nullptr, nullptr);
  EXPECT_EQ(a->clientFactory, &FakeClient);
  reg.Register("Dave", &FakeClient2, nullptr, nullptr);
  EXPECT_EQ(a->clientFactory, &FakeClient2);
  EXPECT_EQ(a->serverFactory, &FakeServer);
  // A null name is refused with a null result even though a factory comes with it.
  EXPECT_EQ(reg.Register(nullptr, &FakeClient, nullptr, nullptr), nullptr);
}

TEST(EntityTypeRegistry, InitReportsOnlyRecordsWithExactlyOneSide) {
  EntityTypeRegistry reg;
  reg.Register("ClientOnly", &FakeClient, nullptr, nullptr);
  reg.Register("ServerOnly", nullptr, &FakeServer, nullptr);
  reg.Register("Both", &FakeClient, &FakeServer, nullptr);
  reg.Register("TemplateOnly", nullptr, nullptr, &FakeTemplate);
  // The capture has to exist before Init runs, since Init writes its report straight to the log.
  LogCapture log;
  reg.Init();
  const std::string text = log.Text();
  EXPECT_NE(text.find("[Error] EntityType::Init() Entity type ClientOnly has not been declared on both server and "
                      "client!\n"),
            std::string::npos);
  EXPECT_NE(text.find("Entity type ServerOnly has not"), std::string::npos);
  // The search is case-sensitive, so the lowercase "both" in the message text does not count as a
  // hit for the record named "Both".
  EXPECT_EQ(text.find("Both"), std::string::npos);
  EXPECT_EQ(text.find("TemplateOnly"), std::string::npos);
}

TEST(EntityTypeRegistry, LookupsAreExactAndCaseSensitive) {
  EntityTypeRegistry reg;
  // The real factory is needed here because the test wants an object it can delete. FakeTemplate
  // returns null, which would look the same as a failed lookup.
  reg.Register("Dave", nullptr, nullptr, &Entity_Template::Create);
  reg.Register("Wall", nullptr, nullptr, nullptr);
  EXPECT_NE(reg.Find("Dave"), nullptr);
  EXPECT_EQ(reg.Find("dave"), nullptr);
  EXPECT_EQ(reg.Find("Dav"), nullptr);
  EXPECT_EQ(reg.Find("Dave "), nullptr);
  EXPECT_EQ(reg.Find(nullptr), nullptr);

  LogCapture log;
  Entity_Template* t = reg.CreateTemplateInstance("Dave");
  ASSERT_NE(t, nullptr);
  delete t;
  // Three ways to fail share one message: a name in the wrong case, a known type without a
  // template factory, and a null name.
  struct Case {
    const char* name;
    const char* printed;
  } cases[] = {{"dave", "dave"}, {"Wall", "Wall"} /* no template factory */, {nullptr, ""}};
  for (const Case& c : cases) EXPECT_EQ(reg.CreateTemplateInstance(c.name), nullptr);
  const std::string text = log.Text();
  for (const Case& c : cases)
    EXPECT_NE(text.find(std::string("[Error] EntityType::CreateTemplateInstance() cannot find entity type '") +
                        c.printed + "'\n"),
              std::string::npos)
        << c.printed;
}

namespace {
// The lookup is a plain function without a user pointer, so the test steers and observes it
// through these globals.
Entity_Template* g_LookupResult = nullptr;
int g_LookupCalls = 0;
// The name is ignored, so the template names passed in the test below are arbitrary. The result
// depends on g_LookupResult alone.
Entity_Template* TestLookup(const char*) {
  ++g_LookupCalls;
  return g_LookupResult;
}
Entity_Template* g_ClientGot = nullptr;
bool g_ClientAddToList = false;
// Keeps both arguments so the test can check that they arrive unchanged, and returns a marker
// address that identifies this factory.
Entity_Client* RecordingClient(Entity_Template* t, bool addToList) {
  g_ClientGot = t;
  g_ClientAddToList = addToList;
  return reinterpret_cast<Entity_Client*>(0x40);
}
}  // namespace

// The path under test runs from template name to lookup, from the found template to its type name,
// and from there to this registry's record and its factory. Each step can end in null, but a
// missing factory or record also raises a box.
TEST(EntityTypeRegistry, ClientAndServerCreationByTemplateName) {
  EntityTypeRegistry reg;
  reg.SetTemplateLookup(&TestLookup);
  // The template's own type record names the type; a "Dave" template here.
  Dave_Template dave;
  g_LookupResult = &dave;
  reg.Register("Dave", &RecordingClient, nullptr, nullptr);

  BoxRecord boxes;
  // The hook keeps the address of the local record, so it is taken out again at the end of the
  // test.
  OS_SetErrorBoxHook(&RecordBox, &boxes);
  LogCapture log;

  // A null name gives null silently, without even a lookup.
  EXPECT_EQ(reg.CreateClientInstance(nullptr, true), nullptr);
  EXPECT_EQ(reg.CreateServerInstance(nullptr), nullptr);
  EXPECT_EQ(g_LookupCalls, 0);
  EXPECT_TRUE(boxes.texts.empty());

  EXPECT_EQ(reg.CreateClientInstance("Door Wood", true), reinterpret_cast<Entity_Client*>(0x40));
  EXPECT_EQ(g_ClientGot, &dave);
  EXPECT_TRUE(g_ClientAddToList);
  EXPECT_TRUE(boxes.texts.empty());

  // No server factory: the line and the box, then null.
  EXPECT_EQ(reg.CreateServerInstance("Door Wood"), nullptr);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "[Error] EntityType::CreateServerInstance() Type 'Dave' not defined for server!\n");
  // rfind with position 0 is a "starts with" test. It leaves the line number open, so edits to
  // entitytype.cpp do not break the expectation.
  EXPECT_EQ(boxes.captions[0].rfind("entitytype.cpp, line ", 0), 0u) << boxes.captions[0];

  // A type unknown to this registry: the client box.
  Wall_Template wall;
  g_LookupResult = &wall;
  EXPECT_EQ(reg.CreateClientInstance("Wall Brick", false), nullptr);
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[1], "[Error] EntityType::CreateClientInstance() Type 'Wall' not defined for client!\n");
  EXPECT_EQ(boxes.captions[1].rfind("entitytype.cpp, line ", 0), 0u);

  // An unknown template: the catalogue's business, null here without a box.
  g_LookupResult = nullptr;
  EXPECT_EQ(reg.CreateClientInstance("Nothing", true), nullptr);
  EXPECT_EQ(boxes.texts.size(), 2u);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Type 'Dave' not defined for server!"), std::string::npos);
  EXPECT_NE(text.find("Type 'Wall' not defined for client!"), std::string::npos);
  OS_SetErrorBoxHook(nullptr, nullptr);
}

TEST(EntityTypeRegistry, ShutdownEmptiesTheList) {
  EntityTypeRegistry reg;
  reg.Register("A", nullptr, nullptr, nullptr);
  reg.Register("B", nullptr, nullptr, nullptr);
  reg.Shutdown();
  EXPECT_EQ(reg.GetFirst(), nullptr);
  EXPECT_EQ(reg.Find("A"), nullptr);
  // "A" sorts ahead of "B", so a "B" left over from before the shutdown would show up as its next.
  // Null proves the list was really empty, and that it can be filled again.
  EXPECT_EQ(reg.Register("A", nullptr, nullptr, nullptr)->next, nullptr);
}

TEST(EntityTypeRegistry, UnregisterRemovesOneRecordAndNumbersTheRestAgain) {
  EntityTypeRegistry reg;
  for (const char* n : {"A", "B", "C"}) reg.Register(n, nullptr, nullptr, nullptr);
  // Init numbers the records A=0, B=1, C=2. The later drop of C to 1 and then 0 comes from
  // Unregister itself, without another Init.
  reg.Init();
  EXPECT_FALSE(reg.Unregister("Z"));
  EXPECT_FALSE(reg.Unregister(nullptr));
  EXPECT_TRUE(reg.Unregister("B"));
  EXPECT_EQ(reg.Find("B"), nullptr);
  ASSERT_NE(reg.Find("C"), nullptr);
  EXPECT_EQ(reg.Find("C")->id, 1);
  EXPECT_EQ(reg.GetCount(), 2);
  EXPECT_TRUE(reg.Unregister("A"));
  // Removing the head has to move the list's start to the next record.
  EXPECT_EQ(reg.GetFirst(), reg.Find("C"));
  EXPECT_EQ(reg.Find("C")->id, 0);
}

// The program's own registry, filled before main by the template classes.
TEST(EntityTypeRegistry, ProgramSeesAllThirtyOneTypesInNameOrder) {
  EntityType::Init();
  std::vector<std::string> seen;
  for (EntityType* t = EntityType::GetFirst(); t; t = t->next) {
    seen.push_back(t->name);
    EXPECT_NE(t->templateFactory, nullptr) << t->name;
  }
  // Fatal on purpose: the loop below reads seen[0] to seen[30] and would run past the end of a
  // shorter list.
  ASSERT_EQ(seen.size(), 31u);
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(seen[i], kAllNames[i]);
    EntityType* t = EntityType::Find(kAllNames[i]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, i) << kAllNames[i];
    // Each factory makes a template of its own type.
    Entity_Template* tmpl = EntityType::CreateTemplateInstance(kAllNames[i]);
    ASSERT_NE(tmpl, nullptr);
    // Compares record pointers, so the class behind the factory has to be tied to the very record
    // that was looked up by name.
    EXPECT_EQ(tmpl->GetEntityType(), t);
    delete tmpl;
  }
  EXPECT_EQ(EntityType::Find("AIGroupZone")->id, 0);
  EXPECT_EQ(EntityType::Find("ActionWaypoint")->id, 1);
  EXPECT_EQ(EntityType::Find("Window")->id, 30);
  // Each class reaches its record through its static member. The class name need not match the
  // registered one: ActionWP_Template stands for "ActionWaypoint" and Entity_Template for
  // "BasicEntity".
  EXPECT_EQ(Dave_Template::s_EntityType, EntityType::Find("Dave"));
  EXPECT_EQ(Entity_Template::s_EntityType, EntityType::Find("BasicEntity"));
  EXPECT_EQ(ActionWP_Template::s_EntityType, EntityType::Find("ActionWaypoint"));
}
