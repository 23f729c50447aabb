// The content catalogue over temporary install, user and mod roots: merge
// order and replacement, lookups, gameplay settings, and entity creation by
// name through the catalogue.
#include "content_roots.h"
#include "template_dump.h"

#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/particles/particletemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tmpltest;

namespace {
// Search resumes one character past the last hit, so overlapping matches count separately: "aa"
// occurs twice in "aaa". The tests compare the result with exactly 1, which catches a message that
// was dropped as well as one that was logged twice.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Joins the names in list order with a semicolon after each, so one string comparison checks
// order, length and duplicates together, as in "spark;smoke;dust;glow;". The entries are
// dereferenced unchecked, so the list must hold no null pointer.
std::string Names(const Array<sParticleTemplate*>& list) {
  std::string s;
  for (const sParticleTemplate* p : list) s += std::string(p->name.GetText()) + ";";
  return s;
}

// Gives a test a fresh catalogue over its own content roots. A test places its files through
// roots, calls Load, then inspects lib, the recorded boxes and the log. The fixture owns lib
// through a raw pointer: SetUp creates it and TearDown deletes it, so a test may call Clear on it
// but must not delete it. The members roots, boxes and log_ are still alive while TearDown runs,
// so whatever Clear reports is still captured.
class CatalogueTest : public testing::Test {
 protected:
  void SetUp() override {
    // The capture starts before the catalogue is constructed, so the log text covers everything
    // from construction onwards.
    log_ = std::make_unique<LogCapture>();
    lib = new ObjectLibrary();
    // Creation by name goes through this global and not through lib: with it set to null,
    // CreateClientInstance finds no template. It therefore has to point at the catalogue the test
    // loads.
    g_ObjectLibrary = lib;
  }
  void TearDown() override {
    // The global is reset before the object is freed, so at no moment does it point at a deleted
    // catalogue.
    g_ObjectLibrary = nullptr;
    lib->Clear();
    delete lib;
    // The lookup is state of EntityType that outlives the fixture. Resetting it keeps one test's
    // lookup from carrying over into the next.
    EntityType::SetTemplateLookup(nullptr);
  }
  // Indexes the roots and then loads the catalogue from that index, so a test has to place its
  // files before calling this. The mods are given in rising priority: with mods/m1 and mods/m2, a
  // definition in m2 replaces one of the same name in m1. Without an argument, the install and
  // user roots alone take part.
  void Load(std::vector<const char*> mods = {}) {
    roots.Index(mods);
    lib->Load();
  }
  // Returns a copy of the text logged so far. A copy kept in a local does not see what later
  // lookups log, so tests that check such messages call this again.
  std::string Log() const { return log_->Text(); }

  // Install files are named in messages by their relative path, such as data/entities/a.xml, while
  // files of the user folder carry the full path that starts with roots.user. Expected texts for
  // user files are therefore built at run time.
  cattest::ContentRoots roots;
  // The texts and captions lists run in step: captions[i] belongs to the box whose text is
  // texts[i], and both are in the order the boxes were raised.
  BoxRecorder boxes;
  ObjectLibrary* lib = nullptr;

 private:
  std::unique_ptr<LogCapture> log_;
};

const char* const kSettings = R"(<?xml version="1.0"?>
<GameplaySettings>
  <SoundsRangeMeters daveKick="18" daveOpen="x" daveKick2="3"/>
  <HumanParams openDaveTimeMsec="600" meleeDamage="25.5" voiceSet="gruff" empty="" openDaveTimeMsec2="1"/>
  <TeamColors>
    <Team value="FF0000"/>
    <Team value="00FF0080"/>
    <Team/>
    <Team value="nothex"/>
  </TeamColors>
</GameplaySettings>)";
}  // namespace

// Follows one name through three roots. Rifle is defined with a magazine of 10 in the install, 20
// in the user folder and 30 in the first mod, so two replacements are logged and 30 remains. Names
// defined in one root alone stay as they are.
TEST_F(CatalogueTest, LaterFilesWinInRootOrder) {
  // Install, user, then two mods: the last root listed wins.
  roots.Install("data/equipment/guns.xml", R"(<Equipment>
      <Firearm name="Rifle" quantity="1"><ModifiableParams roundsPerMagazine="10"/></Firearm>
      <Crowbar name="Bar"/>
    </Equipment>)");
  roots.User("data/equipment/user_guns.xml",
             R"(<Equipment><Firearm name="Rifle"><ModifiableParams roundsPerMagazine="20"/></Firearm></Equipment>)");
  roots.Install("mods/m1/equipment/more.xml",
                R"(<Equipment><Firearm name="Rifle"><ModifiableParams roundsPerMagazine="30"/></Firearm></Equipment>)");
  // The last mod brings an item but no Rifle, so the definition from m1 stays in force: priority
  // works per name, not per root.
  roots.Install("mods/m2/equipment/last.xml", R"(<Equipment><Lockpick name="Pick"/></Equipment>)");
  Load({"mods/m1", "mods/m2"});

  // The cast gives null both for a missing entry and for one of another type, so the single
  // assertion covers both before the pointer is used.
  auto* rifle = dynamic_cast<EqpFirearm_Template*>(lib->GetEquipment("Rifle"));
  ASSERT_NE(rifle, nullptr);
  // The winning definition has no quantity attribute. The 30 comes from its roundsPerMagazine,
  // which ends up in quantity, and the quantity="1" of the install's definition leaves no trace.
  EXPECT_EQ(rifle->quantity, 30u);
  // Five definitions were read: Rifle three times, Bar and Pick. Two of them replaced an earlier
  // one, which leaves three entries.
  EXPECT_EQ(lib->equipment.Count(), 3);
  EXPECT_NE(lib->GetEquipment("Bar"), nullptr);
  EXPECT_NE(lib->GetEquipment("Pick"), nullptr);
  // Each replacement names the file it replaces and the one it takes.
  for (const std::string& line :
       {"Overwriting Rifle of data/equipment/guns.xml with the one of " + roots.user + "/data/equipment/user_guns.xml\n",
        "Overwriting Rifle of " + roots.user + "/data/equipment/user_guns.xml with the one of mods/m1/equipment/more.xml\n"})
    EXPECT_EQ(Count(Log(), "ObjectLibrary::MergeEquipment() " + line), 1u) << line << Log();
  // Counts the replacements whatever their names. Three definitions of Rifle make two
  // replacements, so a third line would mean that a definition was merged twice.
  EXPECT_EQ(Count(Log(), "ObjectLibrary::MergeEquipment() Overwriting"), 2u);
  EXPECT_TRUE(boxes.texts.empty());
}

// A mod file with the same relative path as an install file does not hide that file. Both are read
// and merged by name: Crate goes from health 60 to the mod's 999 and Bar from quantity 1 to 7,
// while Barrel and Pick, which the mod leaves out, survive.
TEST_F(CatalogueTest, ModCopyOfAnInstalledFileKeepsTheInstallOnlyDefinitions) {
  roots.Install("data/entities/props.xml", R"(<Entities>
      <Entity name="Crate" type="BasicEntity"><PhysicalParams health="60"/></Entity>
      <Entity name="Barrel" type="BasicEntity"/>
    </Entities>)");
  roots.Install("data/equipment/gear.xml",
                R"(<Equipment><Crowbar name="Bar" quantity="1"/><Lockpick name="Pick" quantity="1"/></Equipment>)");
  // The mod ships its own copy of both files with only part of them.
  roots.Install("mods/m1/entities/props.xml",
                R"(<Entities><Entity name="Crate" type="BasicEntity"><PhysicalParams health="999"/></Entity></Entities>)");
  roots.Install("mods/m1/equipment/gear.xml", R"(<Equipment><Crowbar name="Bar" quantity="7"/></Equipment>)");
  Load({"mods/m1"});

  Entity_Template* crate = lib->GetEntity("Crate");
  ASSERT_NE(crate, nullptr);
  EXPECT_EQ(crate->health, 999);
  EXPECT_NE(lib->GetEntity("Barrel"), nullptr);
  EXPECT_EQ(lib->GetEquipment("Bar")->quantity, 7u);
  ASSERT_NE(lib->GetEquipment("Pick"), nullptr);
  // Each copy read once: the mod replaces by name, one line each and no box.
  EXPECT_TRUE(boxes.texts.empty());
  // Entity messages put the name in quotes, whereas equipment messages print it bare, so an
  // expected text for one kind does not fit the other.
  EXPECT_EQ(Count(Log(),
                  "ObjectLibrary::MergeEntity() Overwriting 'Crate' of data/entities/props.xml with the one "
                  "of mods/m1/entities/props.xml\n"),
            1u);
  EXPECT_EQ(Count(Log(), "ObjectLibrary::MergeEquipment() Overwriting"), 1u);
}

// A template that replaces one of the same name from a lower root (the user
// folder, a mod) is one line; two of one name within one root show the box.
// Either way the later one takes the old index.
TEST_F(CatalogueTest, ADuplicateEntityOfOneRootShowsTheBoxOneOfAnotherRootALine) {
  // Nine definitions of four names are placed, which makes five replacements. The install's first
  // file declares them all as BasicEntity and the later ones as Wall, so the type found afterwards
  // tells which definition won.
  roots.Install("data/entities/a.xml", R"(<Entities>
      <Entity name="Crate" type="BasicEntity"/>
      <Entity name="Other" type="BasicEntity"/>
      <Entity name="Shelf" type="BasicEntity"/>
      <Entity name="Table" type="BasicEntity"/>
    </Entities>)");
  roots.Install("data/entities/b.xml", R"(<Entities><Entity name="Crate" type="Wall"/></Entities>)");
  roots.User("data/entities/u.xml", R"(<Entities><Entity name="Other" type="Wall"/></Entities>)");
  roots.Install("mods/m1/entities/x.xml", R"(<Entities><Entity name="Shelf" type="Wall"/></Entities>)");
  // Shelf is replaced twice. The copy in x.xml takes the place of the install's, which crosses
  // roots and gives a line. The copy in y.xml then replaces the one in x.xml inside the same mod,
  // which gives a box.
  roots.Install("mods/m1/entities/y.xml", R"(<Entities><Entity name="Shelf" type="Wall"/></Entities>)");
  roots.Install("mods/m2/entities/x.xml", R"(<Entities><Entity name="Table" type="Wall"/></Entities>)");
  // Indices come from a running counter, so the test reads the next value before Load creates
  // templates and does not assume that it starts at 0. A replacement takes over the index of the
  // template it replaces, so Crate, Other, Shelf and Table end with firstIndex to firstIndex + 3,
  // the order in which the install's first file lists them.
  const int32_t firstIndex = Entity_Template::PeekNextIndex();
  Load({"mods/m1", "mods/m2"});
  EXPECT_EQ(lib->entities.Count(), 4);
  int32_t index = firstIndex;
  for (const char* name : {"Crate", "Other", "Shelf", "Table"}) {
    SCOPED_TRACE(name);
    Entity_Template* t = lib->GetEntity(name);
    ASSERT_NE(t, nullptr);
    // Wall is the type given by the replacing definitions alone, so the cast shows that the later
    // one is in force.
    EXPECT_NE(dynamic_cast<Wall_Template*>(t), nullptr);
    EXPECT_EQ(t->index, index++);
  }
  // Two in the install, two in one mod: a box each, naming both files.
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[0],
            "ObjectLibrary::MergeEntity() Overwriting 'Crate' (two entities with the same name) of "
            "data/entities/a.xml with the one of data/entities/b.xml\n");
  EXPECT_EQ(boxes.texts[1],
            "ObjectLibrary::MergeEntity() Overwriting 'Shelf' (two entities with the same name) of "
            "mods/m1/entities/x.xml with the one of mods/m1/entities/y.xml\n");
  // The caption is matched by a part of it, so its remaining text is not fixed by the test.
  EXPECT_NE(boxes.captions[0].find("objectlibrary"), std::string::npos) << boxes.captions[0];
  // The user folder over the install, a mod over the install, a later mod over an earlier one.
  for (const std::string& line :
       {"Overwriting 'Other' of data/entities/a.xml with the one of " + roots.user + "/data/entities/u.xml\n",
        std::string("Overwriting 'Shelf' of data/entities/a.xml with the one of mods/m1/entities/"),
        std::string("Overwriting 'Table' of data/entities/a.xml with the one of mods/m2/entities/x.xml\n")})
    EXPECT_EQ(Count(Log(), "ObjectLibrary::MergeEntity() " + line), 1u) << line << Log();
  // Three plain lines and two boxes add up to five, which shows that the text of a box is also
  // written to the log. The three searches above do not match the box texts, because those have a
  // bracketed remark after the name.
  EXPECT_EQ(Count(Log(), "ObjectLibrary::MergeEntity() Overwriting"), 5u) << Log();
}

// A mod's content file that does not load gives way to the copies below it,
// with the mod and its file named; an unknown type in a mod's file is its
// line alone, no box.
TEST_F(CatalogueTest, AModsBrokenContentFileIsNamedAndRaisesNoBox) {
  roots.Install("data/entities/props.xml",
                R"(<Entities><Entity name="Crate" type="BasicEntity"/></Entities>)");
  // The elements are not closed, so the file is not well-formed XML and is refused as a whole. The
  // install's file of the same relative path then supplies Crate.
  roots.Install("mods/m1/entities/props.xml", "<Entities><Entity name=\"Crate\" type=\"BasicEntity\">");
  // Two kinds of unknown value behave differently. Odd has an unknown entity type and gets no
  // template, while Lamp has a known type with an unknown light kind inside and is still created.
  roots.Install("mods/m1/entities/more.xml", R"(<Entities>
      <Entity name="Odd" type="NoSuchType"/>
      <Entity name="Lamp" type="Light"><Light type="Glowing"/></Entity>
    </Entities>)");
  roots.Install("mods/m1/equipment/gear.xml", R"(<Equipment><Teleporter name="Port"/></Equipment>)");
  Load({"mods/m1"});
  EXPECT_NE(lib->GetEntity("Crate"), nullptr);
  EXPECT_NE(lib->GetEntity("Lamp"), nullptr);
  // The streamed operand is evaluated when the expectation fails and not otherwise. At that point
  // the list is not empty, so reading its first element is valid.
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
  // Messages about a mod's content end with the file and then the mod, first in quotes and then in
  // brackets. Both are its path here.
  const std::string in = " (in mods/m1/entities/more.xml of the mod \"mods/m1\" (mods/m1))\n";
  for (const std::string& line :
       {std::string(
            "[Warning] ObjectLibrary::Load(): the mod \"mods/m1\" (mods/m1) gives "
            "mods/m1/entities/props.xml, which is refused: data/entities/props.xml is read in its place\n"),
        "Unknown entity type NoSuchType found!" + in, "[Error] Unknown light type: Glowing" + in,
        std::string("[Error] Unknown equipment type Teleporter (in mods/m1/equipment/gear.xml of the mod "
                    "\"mods/m1\" (mods/m1))\n")})
    EXPECT_EQ(Count(Log(), line), 1u) << line << Log();
}

// Reads several sections from one file and checks what is skipped. Element and type names are
// matched with their case, so crowbar and basicentity are unknown beside Crowbar and BasicEntity.
// In an install file an unknown name raises a box, whereas in a mod's file it gives a line alone.
TEST_F(CatalogueTest, SectionsTypesAndBrokenInput) {
  // One file with several sections; only the first "Entities" counts.
  roots.Install("data/entities/multi.xml", R"(<?xml version="1.0"?>
    <Equipment><Crowbar name="Bar"/><crowbar name="Lower"/><Lockpick name="Pick"/></Equipment>
    <Entities>
      <Entity name="First" type="BasicEntity"/>
      <Entity name="NoType"/>
      <Entity name="EmptyType" type=""/>
      <Entity name="Bad" type="basicentity"/>
      <Entity name="Second" type="Light"/>
    </Entities>
    <Entities><Entity name="Ignored" type="BasicEntity"/></Entities>
    <FirearmAttackTypes><AttackType name="Burst"><ModifiableParams minShots="3"/></AttackType></FirearmAttackTypes>
    <Animations><RenderObject2D name="blink" texture="data/textures/fx/blink.dds"/></Animations>)");
  // None of a malformed file is merged, not even the part before the error, so Lost must not turn
  // up.
  roots.Install("data/entities/broken.xml", "<Entities><Entity name=\"Lost\" type=\"BasicEntity\">");
  // The content is well-formed, but the extension is not xml, so the file is not read as content.
  roots.Install("data/entities/notes.txt", "<Entities><Entity name=\"Text\" type=\"BasicEntity\"/></Entities>");
  Load();

  EXPECT_NE(lib->GetEntity("First"), nullptr);
  EXPECT_NE(lib->GetEntity("Second"), nullptr);
  EXPECT_EQ(lib->entities.Count(), 2);
  // The map is searched directly because GetEntity raises a box for a name it cannot find. Six
  // such boxes would spoil the count of two checked further down.
  for (const char* missing : {"Ignored", "NoType", "EmptyType", "Bad", "Lost", "Text"})
    EXPECT_EQ(lib->entities.Find(Utils::HashString(missing)), nullptr) << missing;
  EXPECT_EQ(lib->equipment.Count(), 2);
  EXPECT_NE(lib->GetEquipment("Pick"), nullptr);
  ASSERT_NE(lib->GetFirearmAttackType(Utils::HashString("Burst")), nullptr);
  // The default passed here is 0, so the 3 can come from the file alone.
  EXPECT_FLOAT_EQ(lib->GetFirearmAttackType(Utils::HashString("Burst"))->GetValue("minShots", 0.0f), 3.0f);
  ASSERT_NE(lib->GetSpriteAnimation("blink"), nullptr);
  EXPECT_STREQ(lib->GetSpriteAnimation("blink")->texture, "data/textures/fx/blink.dds");

  // The unknown equipment tag and the unknown entity type box; the entity
  // without a type is skipped silently.
  ASSERT_EQ(boxes.texts.size(), 2u);
  // The box about the entity type comes first although the Equipment section stands above Entities
  // in the file, so the order of the boxes is not the order of the sections.
  EXPECT_EQ(boxes.texts[0], "Unknown entity type basicentity found!\n");
  EXPECT_NE(boxes.captions[0].find("objectlibrary"), std::string::npos);
  EXPECT_EQ(boxes.texts[1], "[Error] Unknown equipment type crowbar\n");
  const std::string log = Log();
  EXPECT_NE(log.find("[Error] EntityType::CreateTemplateInstance() cannot find entity type 'basicentity'\n"),
            std::string::npos);
  EXPECT_EQ(log.find("NoType"), std::string::npos);
  EXPECT_NE(log.find("broken.xml"), std::string::npos);  // the file system names the broken file
}

// Covers the merges that report without a file name or do not report at all. Sprites, attack types
// and abilities are replaced by name, while identities and portraits are appended. The user folder
// is merged after the install, so its versions are the ones that win.
TEST_F(CatalogueTest, OtherMergesReplaceOrAppend) {
  roots.Install("data/effects/a.xml", R"(
    <Animations>
      <RenderObject2D name="blink" texture="one.dds"/>
      <RenderObject2D name="glow" texture="glow.dds"/>
    </Animations>
    <FirearmAttackTypes><AttackType name="Burst"><ModifiableParams minShots="3"/></AttackType></FirearmAttackTypes>)");
  roots.Install("data/entities/people.xml", R"(
    <HumanIdentities>
      <Identity name="Alvarez"/>
      <Identity name="A name much longer than thirty-one characters" customPortrait="p.dds"/>
      <Portrait tex="data/textures/portraits/a.dds"/>
      <Portrait/>
    </HumanIdentities>
    <InnateAbilities>
      <InnateAbility name="Marksman"><Modifier target="accuracyAdd" rangeStart="1" rangeEnd="10"/></InnateAbility>
      <InnateAbility name="Quick"><Modifier target="reloadTime" rangeEnd="x"/><Modifier/></InnateAbility>
    </InnateAbilities>)");
  roots.User("data/entities/people2.xml", R"(
    <HumanIdentities><Identity name="Alvarez"/></HumanIdentities>
    <InnateAbilities><InnateAbility name="Marksman"><Modifier target="critChanceAdd" rangeEnd="5"/></InnateAbility></InnateAbilities>)");
  roots.User("data/effects/b.xml", R"(
    <Animations><RenderObject2D name="blink" texture="two.dds"/></Animations>
    <FirearmAttackTypes><AttackType name="Burst"><ModifiableParams minShots="5"/></AttackType></FirearmAttackTypes>)");
  Load();

  // Of three sprite definitions two share the name blink. The user's takes the slot of the first,
  // so index 0 now holds two.dds and the order of the list is unchanged.
  ASSERT_EQ(lib->spriteAnimations.Count(), 2);
  EXPECT_STREQ(lib->spriteAnimations[0]->texture, "two.dds");
  EXPECT_STREQ(lib->GetSpriteAnimation("glow")->texture, "glow.dds");
  // A sprite that is not found gives null quietly, as the check for no boxes at the end confirms.
  // A null name is accepted in the same way.
  EXPECT_EQ(lib->GetSpriteAnimation("none"), nullptr);
  EXPECT_EQ(lib->GetSpriteAnimation(nullptr), nullptr);
  EXPECT_FLOAT_EQ(lib->GetFirearmAttackType(Utils::HashString("Burst"))->GetValue("minShots", 0.0f), 5.0f);
  EXPECT_EQ(lib->firearmAttackTypes.Count(), 1);

  // Identities are all kept, duplicates included.
  ASSERT_EQ(lib->identities.Count(), 3);
  // The name is cut after 31 characters, which falls right behind the hyphen of "thirty-".
  EXPECT_STREQ(lib->identities[1].name, "A name much longer than thirty-");
  EXPECT_STREQ(lib->identities[1].portrait, "p.dds");
  // A missing customPortrait is kept as a null pointer, not as an empty text, so code that uses
  // the field has to test it.
  EXPECT_EQ(lib->identities[0].portrait, nullptr);
  EXPECT_STREQ(lib->identities[2].name, "Alvarez");
  ASSERT_EQ(lib->portraits.Count(), 2);
  EXPECT_STREQ(lib->portraits[0].tex, "data/textures/portraits/a.dds");
  // A Portrait element without a tex attribute still takes a slot, with an empty text. Positions
  // in the list therefore match the order of the elements.
  EXPECT_STREQ(lib->portraits[1].tex, "");

  // Abilities are replaced in place.
  ASSERT_EQ(lib->innateAbilities.Count(), 2);
  const sInnateAbility* marksman = lib->innateAbilities[0];
  EXPECT_STREQ(marksman->name.name, "Marksman");
  // The replacing ability brings its own modifier list. The accuracyAdd modifier of the install's
  // version is gone, so there is one modifier and not two.
  ASSERT_EQ(marksman->modifiers.Count(), 1);
  EXPECT_STREQ(marksman->modifiers[0].target.name, "critChanceAdd");
  EXPECT_EQ(marksman->modifiers[0].target.hash, Utils::HashString("critChanceAdd"));
  EXPECT_FLOAT_EQ(marksman->modifiers[0].rangeEnd, 5.0f);
  const sInnateAbility* quick = lib->innateAbilities[1];
  ASSERT_EQ(quick->modifiers.Count(), 2);
  // The text "x" is no number, so the end of the range stays at its default of 0. The modifier
  // itself is kept.
  EXPECT_FLOAT_EQ(quick->modifiers[0].rangeEnd, 0.0f);
  // A modifier without a target is kept as well and has the hash 0, so the position of an entry
  // does not depend on whether it names a target.
  EXPECT_EQ(quick->modifiers[1].target.hash, 0u);

  const std::string log = Log();
  EXPECT_EQ(Count(log, "ObjectLibrary::MergeAnimations() Overwriting blink\n"), 1u);
  EXPECT_EQ(Count(log, "ObjectLibrary::MergeFirearmAttackTypes() Overwriting Burst\n"), 1u);
  EXPECT_EQ(Count(log, "ObjectLibrary::MergeInnateAbilities() Overwriting Marksman\n"), 1u);
  EXPECT_TRUE(boxes.texts.empty());
}

// Particle systems are held in two places: one list over all files and one list per file.
// Replacing a system has to update both, and this test follows spark, replaced across files, and
// glow, replaced within one file.
TEST_F(CatalogueTest, ParticleOverrideKeepsThePerFileLists) {
  // One emitter serves all the systems, so clipRadius is what tells two definitions of the same
  // name apart.
  const char* const kEmitter = R"(<Emitter name="e"><Particle lifetime="1"/><Material mainTex="t.dds"/></Emitter>)";
  // Builds one system element from a name and a radius. The radius acts as the mark of a
  // definition: spark with 1 is the install's and spark with 10 the user's.
  auto System = [&](const char* name, const char* clip) {
    return std::string("<ParticleSystem name=\"") + name + "\" clipRadius=\"" + clip + "\">" + kEmitter +
           "</ParticleSystem>";
  };
  roots.Install("data/effects/one.xml", "<Particles>" + System("spark", "1") + System("smoke", "2") +
                                            System("dust", "3") + "</Particles>");
  roots.User("data/effects/two.xml", "<Particles>" + System("spark", "10") + System("glow", "4") +
                                         System("glow", "5") + "</Particles>");
  Load();

  ASSERT_EQ(lib->particleTemplates.Count(), 4);
  // Spark keeps position 0 although its definition came from the second file. Glow is new and goes
  // to the end, where its second definition then replaces the first in the same slot.
  EXPECT_EQ(Names(lib->particleTemplates), "spark;smoke;dust;glow;");
  EXPECT_FLOAT_EQ(lib->particleTemplates[0]->clipRadius, 10.0f);
  EXPECT_FLOAT_EQ(lib->particleTemplates[3]->clipRadius, 5.0f);
  // The files give no poolSize, so this is the default.
  EXPECT_EQ(lib->particleTemplates[0]->poolSize, 4);
  // The key of a per-file list is the path as messages show it: relative for the install, and the
  // full path for the user folder.
  ASSERT_EQ(lib->particleTemplatesByFile.size(), 2u);
  const std::string one = "data/effects/one.xml";
  const std::string two = roots.user + "/data/effects/two.xml";
  ASSERT_EQ(lib->particleTemplatesByFile.count(one), 1u);
  const Array<sParticleTemplate*>& first = lib->particleTemplatesByFile.at(one);
  // The replaced template left its old file's list (its place taken by that list's last entry).
  EXPECT_EQ(Names(first), "dust;smoke;");
  ASSERT_EQ(lib->particleTemplatesByFile.count(two), 1u);
  // Glow appears once although the file defines it twice. The first copy left the list when the
  // second replaced it, so the list went from spark and glow with radius 4 to spark and glow with
  // radius 5.
  EXPECT_EQ(Names(lib->particleTemplatesByFile.at(two)), "spark;glow;");
  // Both lists hold the same pointer and not a copy, so a template that leaves one of them has to
  // leave the other too.
  EXPECT_EQ(lib->particleTemplatesByFile.at(two)[0], lib->particleTemplates[0]);

  EXPECT_EQ(lib->GetParticleTemplateByHash("dust"), lib->particleTemplates[2]);
  EXPECT_EQ(lib->GetParticleTemplateByHash(sHashedString("glow")), lib->particleTemplates[3]);
  // Spark and glow make two replacements. Two definitions of one name inside one file are a line
  // here, whereas two entities of one name inside one root raise a box.
  EXPECT_EQ(Count(Log(), "ObjectLibrary::MergeParticleSystem() Overwriting"), 2u);
  EXPECT_TRUE(boxes.texts.empty());
}

// Numbers a mod's content file gets wrong (not finite, beyond the field's
// type or its range) are refused with a line naming the file, the line and
// the attribute; the template keeps its default.
TEST_F(CatalogueTest, HostileNumbersOfAModAreRefusedWithTheirFileAndTheDefaultKept) {
  roots.Install("mods/bad/entities/bad.xml", R"(<Entities>
  <Entity name="Crate" type="BasicEntity" initialHeight="nan">
    <PhysicalParams health="99999999999" density="1e308"/>
    <RenderObject2D texture="t.dds" sizeX="1e30" scaleY="-inf" texRepeatX="2"/>
  </Entity>
  <Entity name="Lamp" type="Light"><Light type="Point" radiusMeters="inf" colorMultiplier="1e39"/></Entity>
  <Entity name="Hostile" type="Human"><PhysicalParams health="-50"/>
    <Human><FOV distanceMeters="-25" eyeRadiusMeters="99999999"/><Traits chanceToThrowGrenade="-7"/></Human></Entity>
</Entities>)");
  roots.Install("mods/bad/equipment/guns.xml", R"(<Equipment>
  <Firearm name="Gun"><ModifiableParams reloadTime="1e308" accuracyStart="nan" roundsPerMagazine="30"/></Firearm>
</Equipment>)");
  roots.Install("mods/bad/effects/fx.xml", R"(<Particles>
  <ParticleSystem name="fx" clipRadius="1e308"><Emitter><Particle lifetime="nan"/><Material/></Emitter></ParticleSystem>
</Particles>)");
  Load({"mods/bad"});

  const Entity_Template* crate = lib->FindEntity(Utils::HashName("Crate"));
  ASSERT_NE(crate, nullptr);
  EXPECT_EQ(crate->initialHeight, 0.0f);
  // An absurd health such as 99999999999 is refused and the default of 100 stays. Health is not
  // moved to the nearer end of its range, which would give 1000000.
  EXPECT_EQ(crate->health, 100);
  EXPECT_EQ(crate->density, 20.0f);
  ASSERT_NE(crate->renderObject2D, nullptr);
  EXPECT_EQ(crate->renderObject2D->sizeX, 0.0f);
  EXPECT_EQ(crate->renderObject2D->scaleY, 1.0f);
  // A good attribute beside two refused ones is still taken: refusal works per attribute, not per
  // element.
  EXPECT_EQ(crate->renderObject2D->texRepeatX, 2.0f);
  const auto* lamp = dynamic_cast<const Light_Template*>(lib->FindEntity(Utils::HashName("Lamp")));
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->light.radiusMeters, 4.0f);
  EXPECT_EQ(lamp->light.colorMultiplier, 1.0f);
  const sParticleTemplate* fx = lib->GetParticleTemplateByHash("fx");
  ASSERT_NE(fx, nullptr);
  ASSERT_EQ(fx->emitters.Count(), 1);
  EXPECT_EQ(fx->emitters[0]->lifetime, 1.0f);
  const auto* hostile = dynamic_cast<const Human_Template*>(lib->FindEntity(Utils::HashName("Hostile")));
  ASSERT_NE(hostile, nullptr);
  EXPECT_EQ(hostile->health, 100);
  EXPECT_EQ(hostile->fov.distanceMeters, 8.0f);
  EXPECT_EQ(hostile->fov.eyeRadiusMeters, 0.65f);
  EXPECT_EQ(hostile->traits.chanceToThrowGrenade, 0.25f);
  const Equipment_Template* gun = lib->FindEquipment(Utils::HashName("Gun"));
  ASSERT_NE(gun, nullptr);
  // GetValue returns the default it is handed when the parameter has no entry. Getting 2200 and 90
  // back fits a refused parameter that was not stored, while 30 against a default of 0 shows that
  // the good one was.
  EXPECT_EQ(gun->GetValue("reloadTime", 2200.0f), 2200.0f);
  EXPECT_EQ(gun->GetValue("accuracyStart", 90.0f), 90.0f);
  EXPECT_EQ(gun->GetValue("roundsPerMagazine", 0.0f), 30.0f);

  const std::string log = Log();
  const std::string entities = " default kept (mods/bad/entities/bad.xml line ";
  const std::string guns = " is no finite number, default kept (mods/bad/equipment/guns.xml line 2)\n";
  for (const std::string& line :
       {"[Warning] Entity Crate: initialHeight=\"nan\" is no finite number," + entities + "2)\n",
        "[Warning] PhysicalParams of Entity Crate: health=\"99999999999\" is outside 1..1000000," +
            entities + "3)\n",
        "[Warning] PhysicalParams of Entity Crate: density=\"1e308\" is no finite number," + entities +
            "3)\n",
        "[Warning] RenderObject2D of Entity Crate: sizeX=\"1e30\" is outside -1000000..1000000," + entities +
            "4)\n",
        "[Warning] RenderObject2D of Entity Crate: scaleY=\"-inf\" is no finite number," + entities + "4)\n",
        "[Warning] Light of Entity Lamp: radiusMeters=\"inf\" is no finite number," + entities + "6)\n",
        "[Warning] Light of Entity Lamp: colorMultiplier=\"1e39\" is no finite number," + entities + "6)\n",
        "[Warning] PhysicalParams of Entity Hostile: health=\"-50\" is outside 1..1000000," + entities + "7)\n",
        "[Warning] FOV of Entity Hostile: distanceMeters=\"-25\" is outside 0..1000," + entities + "8)\n",
        "[Warning] FOV of Entity Hostile: eyeRadiusMeters=\"99999999\" is outside 0..1000," + entities + "8)\n",
        "[Warning] Traits of Entity Hostile: chanceToThrowGrenade=\"-7\" is outside 0..1," + entities + "8)\n",
        "[Warning] ModifiableParams of Firearm Gun: reloadTime=\"1e308\"" + guns,
        "[Warning] ModifiableParams of Firearm Gun: accuracyStart=\"nan\"" + guns,
        std::string("[Warning] Particle template fx: lifetime=\"nan\" is no finite number, default kept "
                    "(mods/bad/effects/fx.xml line 2)\n")})
    EXPECT_EQ(Count(log, line), 1u) << line << "\n" << log;
  EXPECT_TRUE(boxes.texts.empty());
}

// Numbers that size a loop, a count, a time or a wire field, beyond what the
// game can use, in a mod's files and in the install's own: each is held to
// the nearer end of its range with one line naming the file, the line, the
// value and the value used; nothing shows a box. A scope's or an ability's
// added value is held to the span of its parameter's range either way. A
// word, an empty text or a number followed by letters where a number belongs
// is no number, in every reader of these files: the default is kept (a named
// parameter gets no entry, so its reader's default holds), with one line.
TEST_F(CatalogueTest, NumbersBeyondWhatTheGameCanUseAreHeldWithTheirLine) {
  // This file holds sixteen refused numbers, and a file reports no more than its first sixteen. A
  // further bad value here would go unreported, so new cases belong in a file of their own. The
  // number unread on Less does not count, because its name has no range. Each element's line in
  // the text is part of an expected warning, so lines must not be inserted or joined.
  roots.Install("mods/held/equipment/held.xml", R"(<Equipment>
<Firearm name="Gun"><ModifiableParams numPellets="99999999" roundsPerMagazine="1e9" reloadEmptyTime="40000"/>
<Projectile roundsPerSecond="0" triggerTimeAfterTargetHitMsec="-1"><EffectRange radiusMeters="5"><StunEffect chancePercent="500" innerRangeTimeMSec="2147483647"/></EffectRange></Projectile></Firearm>
<Firearm name="Sixteen"><ModifiableParams numPellets="16" changeInTime="-3" maxShots="-5"/></Firearm>
<Firearm name="Less"><ModifiableParams numPellets="-1" audibleSoundRadius="-35" unread="5e30"/></Firearm>
<Ammo name="Slow"><Params roundsPerSecond="-4" audibleSoundRadius="-35"/></Ammo>
<Scope name="Sight"><Params><EquipmentModifier target="Gun"><AddTo numPellets="40" accuracyAdd="8"/></EquipmentModifier></Params></Scope>
<Armor name="Vest"><MobilityModifiers moveSpeedModifierPercent="-2147483648"/></Armor>
</Equipment>)");
  roots.Install("mods/held/equipment/attacks.xml", R"(<FirearmAttackTypes>
<AttackType name="Burst"><ModifiableParams roundsPerSecondOverride="-3" minShots="99999999"/></AttackType>
</FirearmAttackTypes>
<InnateAbilities><InnateAbility name="Slow Hands"><Modifier target="reloadTime" rangeEnd="1e30"/></InnateAbility>
</InnateAbilities>)");
  // The two ends of a turning speed have different limits: min may go down to 0, but max not below
  // 1. The value 1e30 for max is therefore held at 36000 and -1e30 for min at 0.
  roots.Install("mods/held/entities/held.xml", R"(<Entities>
<Entity name="Runner" type="Human"><Human><Mobility><MoveSpeed defaultMetersPerSec="1e9"/>
<TurnSpeed min="-1e30" max="1e30"/></Mobility></Human></Entity>
<Entity name="Door" type="Dave"><Dave openCloseTimeMsec="4294967295" hammerHitsNeeded="99999999"/></Entity>
<Entity name="Brick" type="Wall"><Wall groundDebrisSpacing="0" debrisDensityPerM="1e9"/></Entity>
</Entities>)");
  // The values sit on different levels of one system: the pool on the system, the delay on the
  // emitter, and the fade inside the material. The warnings name the system fx for all of them, so
  // the line number and the attribute tell them apart.
  roots.Install("mods/held/effects/held.xml", R"(<Particles>
<ParticleSystem name="fx" poolSize="99999"><Emitter emitDelay="99999"><Particle lifetime="-1"/>
<Material fadeIn="7"/></Emitter></ParticleSystem>
</Particles>)");
  // Words where numbers belong, reader by reader.
  roots.Install("mods/held/equipment/words.xml", R"(<Equipment>
<Firearm name="Worded"><ModifiableParams numPellets="abc" roundsPerMagazine="" reloadTime="5x" roundsPerSecondOverride="1.0f"/>
<Projectile roundsPerSecond="abc" triggerTimeAfterTargetHitMsec="5x"/></Firearm>
<Ammo name="Rate"><Params roundsPerSecond="" audibleSoundRadius="35m"/></Ammo>
<Scope name="Glass"><Params><EquipmentModifier target="Worded" minRange="near"><AddTo accuracyAdd="abc"/></EquipmentModifier></Params></Scope>
</Equipment>
<FirearmAttackTypes><AttackType name="Spray"><ModifiableParams minShots="abc"/></AttackType></FirearmAttackTypes>
<InnateAbilities><InnateAbility name="Wordy Hands"><Modifier target="reloadTime" rangeStart="5x" rangeEnd=""/></InnateAbility>
</InnateAbilities>)");
  // Only part of a value being a number is not enough: 5x, 90deg and 1.0f are treated like the
  // plain words abc and far.
  roots.Install("mods/held/entities/words.xml", R"(<Entities>
<Entity name="Wordy" type="Human" initialHeight="abc"><PhysicalParams health="" density="5x"/>
<Human><FOV distanceMeters="far"/><Mobility><TurnSpeed max="90deg"/></Mobility></Human></Entity>
<Entity name="Wordy Door" type="Dave"><Dave openCloseTimeMsec="1.0f"/></Entity>
</Entities>)");
  // The warnings again name just the system, wordfx, even for the texture animation nested two
  // levels inside the emitter.
  roots.Install("mods/held/effects/words.xml", R"(<Particles>
<ParticleSystem name="wordfx" poolSize="abc" clipRadius="5x"><Emitter emitCount="" emitDelay="1.0f"><Particle lifetime="abc"/>
<Material fadeIn="half"><TextureAnimation frameWidth="64px"/></Material><Initial scale="big"/></Emitter></ParticleSystem>
</Particles>)");
  // The install's own data is held the same way.
  roots.Install("data/gameplay_settings.xml", R"(<GameplaySettings>
<SoundsRangeMeters daveKick="-1" daveOpen="abc"/>
<HumanParams openDaveTimeMsec="-600" meleeKnockbackTimeMsec="1e12" voiceSet="gruff" closeDaveTimeMsec="" coverBlownMeters="3m" vipActivateRange="0"/>
</GameplaySettings>)");
  // Own has one value of each kind on the same line: -90 is a number and is held at 1, while slow
  // is no number and leaves the default of the type.
  roots.Install("data/entities/own.xml", R"(<Entities>
<Entity name="Own" type="Human"><Human><Mobility><TurnSpeed max="-90" min="slow"/></Mobility></Human></Entity>
</Entities>)");
  Load({"mods/held"});

  const auto* gun = dynamic_cast<const EqpFirearm_Template*>(lib->FindEquipment(Utils::HashName("Gun")));
  const auto* slow = dynamic_cast<const EqpAmmo_Template*>(lib->FindEquipment(Utils::HashName("Slow")));
  const auto* sight = dynamic_cast<const EqpScope_Template*>(lib->FindEquipment(Utils::HashName("Sight")));
  const Equipment_Template* sixteen = lib->FindEquipment(Utils::HashName("Sixteen"));
  const Equipment_Template* less = lib->FindEquipment(Utils::HashName("Less"));
  const Equipment_Template* vest = lib->FindEquipment(Utils::HashName("Vest"));
  const FirearmAttack* burst = lib->GetFirearmAttackType(Utils::HashName("Burst"));
  // Abilities are kept in a plain array, so the test searches it by hash. It gives null when no
  // name matches, which the assertion further down catches before the pointer is used.
  const auto ability = [&](const char* name) -> const sInnateAbility* {
    for (const sInnateAbility* a : lib->innateAbilities)
      if (a->name.hash == Utils::HashName(name)) return a;
    return nullptr;
  };
  const sInnateAbility* hands = ability("Slow Hands");
  const auto* runner = dynamic_cast<const Human_Template*>(lib->FindEntity(Utils::HashName("Runner")));
  const auto* own = dynamic_cast<const Human_Template*>(lib->FindEntity(Utils::HashName("Own")));
  const auto* door = dynamic_cast<const Dave_Template*>(lib->FindEntity(Utils::HashName("Door")));
  const auto* brick = dynamic_cast<const Wall_Template*>(lib->FindEntity(Utils::HashName("Brick")));
  const sParticleTemplate* fx = lib->GetParticleTemplateByHash("fx");
  // The rows below read through these pointers while the table is being built, so they are all
  // checked first. Within the chain a pointer is tested ahead of its own members, because the
  // evaluation stops at the first false operand.
  ASSERT_TRUE(gun && gun->projectile && slow && sight && sight->modifiers.Count() == 1 && sixteen && less && vest &&
              burst && hands && hands->modifiers.Count() == 1 && runner && own && door && brick && fx && fx->emitters.Count() == 1);

  // Each prefix ends in "line " and a row appends the number, so moving an element within its file
  // means changing the rows that name it.
  const std::string equipment = "mods/held/equipment/held.xml line ";
  const std::string entities = "mods/held/entities/held.xml line ";
  const std::string effects = "mods/held/effects/held.xml line ";
  const std::string settings = "data/gameplay_settings.xml line ";
  // The same attribute can have different limits. Gun, which has a Projectile of its own, is told
  // 0..15 for numPellets, while Sixteen and Less, which have none, are told 1..15. Added values
  // use the width of the range in both directions: 1..15 is 14 wide, so the scope's 40 is outside
  // -14..14 and becomes 14. In the same way reloadTime with 0..30000 lets an ability add between
  // -30000 and 30000.
  const struct {
    std::string line;  // without "[Warning] " and the closing ")\n"
    // The values are compared as doubles without a tolerance. A limit of 0.1 held in a float is
    // not the double 0.1, so these rows expect double(0.1f). For the magazine the low 16 bits of
    // quantity are compared, whose largest value is 65535.
    double held, expected;
  } kRows[] = {
      {"ModifiableParams of Firearm Gun: numPellets=\"99999999\" is outside 0..15, 15 used (" + equipment + "2",
       gun->GetValue("numPellets", -1.0f), 15.0},
      {"ModifiableParams of Firearm Sixteen: numPellets=\"16\" is outside 1..15, 15 used (" + equipment + "4",
       sixteen->GetValue("numPellets", -1.0f), 15.0},
      {"ModifiableParams of Firearm Less: numPellets=\"-1\" is outside 1..15, 1 used (" + equipment + "5",
       less->GetValue("numPellets", -1.0f), 1.0},
      {"ModifiableParams of Firearm Gun: roundsPerMagazine=\"1e9\" is outside 1..65535, 65535 used (" + equipment +
           "2",
       double(gun->quantity & 0xFFFFu), 65535.0},
      {"ModifiableParams of Firearm Gun: reloadEmptyTime=\"40000\" is outside 0..30000, 30000 used (" + equipment +
           "2",
       gun->GetValue("reloadEmptyTime", -1.0f), 30000.0},
      {"Projectile of Firearm Gun: roundsPerSecond=\"0\" is outside 0.1..1000, 0.1 used (" + equipment +
           "3",
       gun->projectile->roundsPerSecond, double(0.1f)},
      {"Projectile of Firearm Gun: triggerTimeAfterTargetHitMsec=\"-1\" is outside 0..30000, 0 used (" +
           equipment + "3",
       double(gun->projectile->triggerTimeAfterTargetHitMsec), 0.0},
      {"StunEffect of Firearm Gun: chancePercent=\"500\" is outside 0..100, 100 used (" + equipment + "3",
       double(gun->projectile->effectRanges[0].stunChancePercent), 100.0},
      {"StunEffect of Firearm Gun: innerRangeTimeMSec=\"2147483647\" is outside 0..30000, 30000 used (" +
           equipment + "3",
       double(gun->projectile->effectRanges[0].stunInnerRangeTimeMSec), 30000.0},
      {"ModifiableParams of Firearm Sixteen: changeInTime=\"-3\" is outside 0..30000, 0 used (" + equipment + "4",
       sixteen->GetValue("changeInTime", -1.0f), 0.0},
      {"ModifiableParams of Firearm Sixteen: maxShots=\"-5\" is outside -1..1000, -1 used (" + equipment + "4",
       sixteen->GetValue("maxShots", 0.0f), -1.0},
      {"ModifiableParams of Firearm Less: audibleSoundRadius=\"-35\" is outside 0..1000, 0 used (" + equipment +
           "5",
       less->GetValue("audibleSoundRadius", -1.0f), 0.0},
      {"Params of Ammo Slow: roundsPerSecond=\"-4\" is outside 0.1..1000, 0.1 used (" + equipment + "6",
       slow->roundsPerSecond, double(0.1f)},
      {"Params of Ammo Slow: audibleSoundRadius=\"-35\" is outside 0..1000, 0 used (" + equipment + "6",
       slow->audibleSoundRadius, 0.0},
      {"AddTo of Scope Sight: numPellets=\"40\" is outside -14..14, 14 used (" + equipment + "7",
       sight->modifiers[0]->GetValue("numPellets", -1.0f), 14.0},
      {"MobilityModifiers of Armor Vest: moveSpeedModifierPercent=\"-2147483648\" is outside -100..1000, -100 used (" +
           equipment + "8",
       double(vest->moveSpeedModifierPercent), -100.0},
      {"ModifiableParams of AttackType Burst: roundsPerSecondOverride=\"-3\" is outside 0..1000, 0 used "
       "(mods/held/equipment/attacks.xml line 2",
       burst->GetValue("roundsPerSecondOverride", -1.0f), 0.0},
      {"ModifiableParams of AttackType Burst: minShots=\"99999999\" is outside 0..1000, 1000 used "
       "(mods/held/equipment/attacks.xml line 2",
       burst->GetValue("minShots", -1.0f), 1000.0},
      {"Modifier of InnateAbility Slow Hands: rangeEnd=\"1e30\" is outside -30000..30000, 30000 used "
       "(mods/held/equipment/attacks.xml line 4",
       hands->modifiers[0].rangeEnd, 30000.0},
      {"MoveSpeed of Entity Runner: defaultMetersPerSec=\"1e9\" is outside 0.5..100, 100 used (" + entities + "2",
       runner->mobility.moveSpeedDefault, 100.0},
      {"TurnSpeed of Entity Runner: min=\"-1e30\" is outside 0..36000, 0 used (" + entities + "3",
       runner->mobility.turnSpeedMin, 0.0},
      {"TurnSpeed of Entity Runner: max=\"1e30\" is outside 1..36000, 36000 used (" + entities + "3",
       runner->mobility.turnSpeedMax, 36000.0},
      {"Dave of Entity Door: openCloseTimeMsec=\"4294967295\" is outside 0..30000, 30000 used (" + entities + "4",
       double(door->openCloseTimeMsec), 30000.0},
      {"Dave of Entity Door: hammerHitsNeeded=\"99999999\" is outside 0..1000, 1000 used (" + entities + "4",
       double(door->hammerHitsNeeded), 1000.0},
      {"Wall of Entity Brick: groundDebrisSpacing=\"0\" is outside 0.1..100, 0.1 used (" + entities + "5",
       brick->groundDebrisSpacing, double(0.1f)},
      {"Wall of Entity Brick: debrisDensityPerM=\"1e9\" is outside 0..10, 10 used (" + entities + "5",
       brick->debrisDensityPerM, 10.0},
      {"Particle template fx: poolSize=\"99999\" is outside 0..256, 256 used (" + effects + "2",
       double(fx->poolSize), 256.0},
      {"Particle template fx: emitDelay=\"99999\" is outside -3600..3600, 3600 used (" + effects + "2",
       fx->emitters[0]->emitDelay, 3600.0},
      {"Particle template fx: lifetime=\"-1\" is outside 0..3600, 0 used (" + effects + "2",
       fx->emitters[0]->lifetime, 0.0},
      {"Particle template fx: fadeIn=\"7\" is outside 0..1, 1 used (" + effects + "3",
       fx->emitters[0]->material.fadeIn, 1.0},
      {"SoundsRangeMeters: daveKick=\"-1\" is outside 0..1000, 0 used (" + settings + "2",
       lib->soundsRangeMeters.Get("daveKick"), 0.0},
      {"HumanParams: openDaveTimeMsec=\"-600\" is outside 0..30000, 0 used (" + settings + "3",
       lib->GetHumanParam("openDaveTimeMsec"), 0.0},
      {"HumanParams: meleeKnockbackTimeMsec=\"1e12\" is outside 0..30000, 30000 used (" + settings + "3",
       lib->GetHumanParam("meleeKnockbackTimeMsec"), 30000.0},
      // No trooper reaches a VIP's centre: at 0 none ever secures him.
      {"HumanParams: vipActivateRange=\"0\" is outside 1..1000, 1 used (" + settings + "3",
       lib->GetHumanParam("vipActivateRange"), 1.0},
      {"TurnSpeed of Entity Own: max=\"-90\" is outside 1..36000, 1 used (data/entities/own.xml line 2",
       own->mobility.turnSpeedMax, 1.0},
  };
  const std::string log = Log();
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Count(log, "[Warning] " + row.line + ")\n"), 1u) << log;
    EXPECT_EQ(row.held, row.expected);
  }
  // A name the game does not read takes any finite number, without a line;
  // a scope's accuracy adds as ever.
  EXPECT_EQ(less->GetValue("unread", 0.0f), 5e30f);
  // The name is searched together with its equals sign, the form in which a warning would show it,
  // so any complaint about this parameter would be found.
  EXPECT_EQ(Count(log, "unread="), 0u);
  EXPECT_EQ(sight->modifiers[0]->GetValue("accuracyAdd", 0.0f), 8.0f);

  // The words: each one line, the default kept.
  const auto* worded =
      dynamic_cast<const EqpFirearm_Template*>(lib->FindEquipment(Utils::HashName("Worded")));
  const auto* rate = dynamic_cast<const EqpAmmo_Template*>(lib->FindEquipment(Utils::HashName("Rate")));
  const auto* glass = dynamic_cast<const EqpScope_Template*>(lib->FindEquipment(Utils::HashName("Glass")));
  const FirearmAttack* spray = lib->GetFirearmAttackType(Utils::HashName("Spray"));
  const sInnateAbility* wordyHands = ability("Wordy Hands");
  const auto* wordy = dynamic_cast<const Human_Template*>(lib->FindEntity(Utils::HashName("Wordy")));
  const auto* wordyDoor = dynamic_cast<const Dave_Template*>(lib->FindEntity(Utils::HashName("Wordy Door")));
  const sParticleTemplate* wordfx = lib->GetParticleTemplateByHash("wordfx");
  ASSERT_TRUE(worded && worded->projectile && rate && glass && glass->modifiers.Count() == 1 && spray &&
              wordyHands && wordyHands->modifiers.Count() == 1 && wordy && wordyDoor && wordfx &&
              wordfx->emitters.Count() == 1);
  // The expected values come from default-constructed objects of the same types, so the comparison
  // follows the defaults when those change. The pool size of 4 and the radius of 0 are written out
  // in the rows and would have to be changed by hand.
  const sProjectileParams projectileDefaults;
  const EqpAmmo_Template ammoDefaults;
  const Human_Template humanDefaults;
  const Dave_Template doorDefaults;
  const sParticleEmitterTemplate emitterDefaults;
  const std::string words = "mods/held/equipment/words.xml line ";
  const std::string wordEntities = "mods/held/entities/words.xml line ";
  const std::string wordEffects = "mods/held/effects/words.xml line ";
  // How a kept default is recognised depends on the reader. A field of a template equals the field
  // of a fresh object. A named parameter is asked for with -1 and gives -1 back, which shows that
  // no entry exists. For the settings the search result is turned into 1 or 0, and 0 means there
  // is no entry.
  const struct {
    std::string what, where;  // the line's subject and attribute, and its file and line
    double kept, expected;
  } kWords[] = {
      {"ModifiableParams of Firearm Worded: numPellets=\"abc\"", words + "2",
       worded->GetValue("numPellets", -1.0f), -1.0},
      {"ModifiableParams of Firearm Worded: roundsPerMagazine=\"\"", words + "2",
       worded->GetValue("roundsPerMagazine", -1.0f), -1.0},
      {"ModifiableParams of Firearm Worded: reloadTime=\"5x\"", words + "2",
       worded->GetValue("reloadTime", -1.0f), -1.0},
      {"ModifiableParams of Firearm Worded: roundsPerSecondOverride=\"1.0f\"", words + "2",
       worded->GetValue("roundsPerSecondOverride", -1.0f), -1.0},
      {"Projectile of Firearm Worded: roundsPerSecond=\"abc\"", words + "3",
       worded->projectile->roundsPerSecond, projectileDefaults.roundsPerSecond},
      {"Projectile of Firearm Worded: triggerTimeAfterTargetHitMsec=\"5x\"", words + "3",
       double(worded->projectile->triggerTimeAfterTargetHitMsec),
       double(projectileDefaults.triggerTimeAfterTargetHitMsec)},
      {"Params of Ammo Rate: roundsPerSecond=\"\"", words + "4", rate->roundsPerSecond,
       ammoDefaults.roundsPerSecond},
      {"Params of Ammo Rate: audibleSoundRadius=\"35m\"", words + "4", rate->audibleSoundRadius,
       ammoDefaults.audibleSoundRadius},
      {"EquipmentModifier of Scope Glass: minRange=\"near\"", words + "5", glass->modifiers[0]->minRange,
       0.0},
      {"AddTo of Scope Glass: accuracyAdd=\"abc\"", words + "5",
       glass->modifiers[0]->GetValue("accuracyAdd", -1.0f), -1.0},
      {"ModifiableParams of AttackType Spray: minShots=\"abc\"", words + "7",
       spray->GetValue("minShots", -1.0f), -1.0},
      {"Modifier of InnateAbility Wordy Hands: rangeStart=\"5x\"", words + "8",
       wordyHands->modifiers[0].rangeStart, 0.0},
      {"Modifier of InnateAbility Wordy Hands: rangeEnd=\"\"", words + "8", wordyHands->modifiers[0].rangeEnd,
       0.0},
      {"Entity Wordy: initialHeight=\"abc\"", wordEntities + "2", wordy->initialHeight,
       humanDefaults.initialHeight},
      {"PhysicalParams of Entity Wordy: health=\"\"", wordEntities + "2", double(wordy->health),
       double(humanDefaults.health)},
      {"PhysicalParams of Entity Wordy: density=\"5x\"", wordEntities + "2", wordy->density,
       humanDefaults.density},
      {"FOV of Entity Wordy: distanceMeters=\"far\"", wordEntities + "3", wordy->fov.distanceMeters,
       humanDefaults.fov.distanceMeters},
      {"Dave of Entity Wordy Door: openCloseTimeMsec=\"1.0f\"", wordEntities + "4",
       double(wordyDoor->openCloseTimeMsec), double(doorDefaults.openCloseTimeMsec)},
      {"Particle template wordfx: poolSize=\"abc\"", wordEffects + "2", double(wordfx->poolSize), 4.0},
      {"Particle template wordfx: clipRadius=\"5x\"", wordEffects + "2", wordfx->clipRadius, 0.0},
      {"Particle template wordfx: emitCount=\"\"", wordEffects + "2", double(wordfx->emitters[0]->emitCount),
       double(emitterDefaults.emitCount)},
      {"Particle template wordfx: emitDelay=\"1.0f\"", wordEffects + "2", wordfx->emitters[0]->emitDelay,
       emitterDefaults.emitDelay},
      {"Particle template wordfx: lifetime=\"abc\"", wordEffects + "2", wordfx->emitters[0]->lifetime,
       emitterDefaults.lifetime},
      {"Particle template wordfx: fadeIn=\"half\"", wordEffects + "3", wordfx->emitters[0]->material.fadeIn,
       emitterDefaults.material.fadeIn},
      {"Particle template wordfx: frameWidth=\"64px\"", wordEffects + "3",
       double(wordfx->emitters[0]->material.frameWidth), double(emitterDefaults.material.frameWidth)},
      {"Particle template wordfx: scale=\"big\"", wordEffects + "3", wordfx->emitters[0]->scale,
       emitterDefaults.scale},
      {"SoundsRangeMeters: daveOpen=\"abc\"", settings + "2",
       lib->soundsRangeMeters.Find("daveOpen", nullptr) ? 1.0 : 0.0, 0.0},
      {"HumanParams: closeDaveTimeMsec=\"\"", settings + "3",
       lib->humanParams.Find("closeDaveTimeMsec", nullptr) ? 1.0 : 0.0, 0.0},
      {"HumanParams: coverBlownMeters=\"3m\"", settings + "3",
       lib->humanParams.Find("coverBlownMeters", nullptr) ? 1.0 : 0.0, 0.0},
      {"TurnSpeed of Entity Own: min=\"slow\"", "data/entities/own.xml line 2", own->mobility.turnSpeedMin,
       humanDefaults.mobility.turnSpeedMin},
  };
  // These warnings end in "default kept", whereas a held number ends in the value used. The
  // complete line is built from the two parts of the row and has to occur exactly once.
  for (const auto& row : kWords) {
    const std::string line = "[Warning] " + row.what + " is no number, default kept (" + row.where + ")\n";
    SCOPED_TRACE(line);
    EXPECT_EQ(Count(log, line), 1u) << log;
    EXPECT_EQ(row.kept, row.expected);
  }
  // A man's speed that is no number is read as 0, so held as 0 is.
  EXPECT_EQ(Count(log, "[Warning] TurnSpeed of Entity Wordy: max=\"90deg\" is no number, 1 used (" + wordEntities +
                           "3)\n"),
            1u)
      << log;
  EXPECT_EQ(wordy->mobility.turnSpeedMax, 1.0f);
  // The words of the settings stay words where the game reads no number.
  ASSERT_EQ(lib->humanParamTexts.Count(), 1);
  // One text remains out of the settings. The empty closeDaveTimeMsec and the "3m" of
  // coverBlownMeters are names the game reads as numbers, so they get a warning and do not turn
  // into texts, while voiceSet is kept as a word.
  EXPECT_STREQ(lib->humanParamTexts[0].name, "voiceSet");
  EXPECT_TRUE(boxes.texts.empty());
}

// Values inside the ranges the game once read that left a man unable to
// act: a pellet count or a magazine of 0 (the weapon stayed empty and its man
// reloaded it for ever), a rate just above 0 (a firing cycle of hours), ten
// minutes of drawing, raising, aiming, reloading, using, throwing, a door, a
// stun or a thrown grenade's fuse, and a speed of 0 to walk or turn at. Each is held with its one line. A bomb's changeInTime is its
// timer and the melee cooldown no wait: both keep ten minutes; a rate of 0
// (the ammunition's) and a scope's added rate stay as written.
TEST_F(CatalogueTest, NumbersThatWouldKeepAManFromActingAreHeldWithTheirLine) {
  // The list has sixteen names, exactly as many refusals as one file reports. A seventeenth would
  // be held too, but its line would be missing and its row would fail.
  const char* const kWaits[] = {"minAimTime", "maxAimTime", "guardTime", "readyTime", "resetTime", "hitTime",
                                "changeInTime", "changeOutTime", "deployTime", "throwTime", "throwTimeCorner",
                                "useTime", "area1StunTime", "area2StunTime", "reloadTime", "reloadEmptyTime"};
  std::string waits;
  for (const char* name : kWaits) waits += std::string(" ") + name + "=\"600000\"";
  // The same attribute is limited by the kind of equipment. A changeInTime of 75000 stays as
  // written on a suicide bomb, whose limit is 600000, but is held at 30000 on the grenade. The
  // bomb's changeOutTime has the ordinary limit, so 600000 becomes 30000 there.
  roots.Install("mods/stall/equipment/stall.xml", R"(<Equipment>
<Firearm name="Empty"><ModifiableParams numPellets="0" roundsPerMagazine="0" projectilesPerMagazine="0" roundsPerSecondOverride="0.001" roundsPerSecond="0"/></Firearm>
<SuicideBomb name="Late Bomb"><ModifiableParams changeInTime="700000" changeOutTime="600000"/></SuicideBomb>
<SuicideBomb name="Timed Bomb"><ModifiableParams changeInTime="75000"/></SuicideBomb>
<Grenade name="Slow Grenade"><ModifiableParams changeInTime="75000"/>
<Projectile triggerTimeAfterTargetHitMsec="600000"><EffectRange radiusMeters="5"><StunEffect chancePercent="50" innerRangeTimeMSec="600000" outerRangeTimeMSec="3000"/></EffectRange></Projectile></Grenade>
<Scope name="Quick"><Params><EquipmentModifier target="Empty"><AddTo roundsPerSecondOverride="0.001"/></EquipmentModifier></Params></Scope>
</Equipment>)");
  // A file tells its first 16 refusals: the waits have one of their own.
  roots.Install("mods/stall/equipment/waits.xml",
                "<Equipment>\n<Firearm name=\"Slowpoke\"><ModifiableParams" + waits + "/></Firearm>\n</Equipment>");
  // The lower ends of walking and turning are 0 and stay so, while the default and maximum speeds
  // are raised, to 0.5 for walking and 1 for turning. A maximum of 0.5 for turning is therefore
  // also too low.
  roots.Install("mods/stall/entities/stall.xml", R"(<Entities>
<Entity name="Stiff Door" type="Dave"><Dave openCloseTimeMsec="600000" lockPickTimeMsec="600000" breachTimeMsec="600000"/></Entity>
<Entity name="Statue" type="Human"><Human><Mobility><MoveSpeed defaultMetersPerSec="0" min="0" max="0"/>
<TurnSpeed defaultMetersPerSec="0" min="0" max="0.5"/></Mobility></Human></Entity>
</Entities>)");
  const char* const kActions[] = {"meleeKnockbackTimeMsec", "meleeActionTimeMsec", "openDaveTimeMsec",
                                  "closeDaveTimeMsec", "breakWindowTimeMsec", "jumpWindowTimeMsec",
                                  "jumpObstacleTimeMsec", "crouchUpTimeMsec", "crouchDownTimeMsec",
                                  "pickupTimeMsec", "surrenderTimeMsec", "arrestTimeMsec"};
  std::string actions;
  for (const char* name : kActions) actions += std::string(" ") + name + "=\"600000\"";
  roots.Install("data/gameplay_settings.xml", "<GameplaySettings>\n<HumanParams" + actions +
                                                  " grenadeReactionTime=\"600\" meleeAttackCooldownMsec=\"600000\"/>\n"
                                                  "</GameplaySettings>");
  Load({"mods/stall"});

  const Equipment_Template* empty = lib->FindEquipment(Utils::HashName("Empty"));
  const Equipment_Template* slowpoke = lib->FindEquipment(Utils::HashName("Slowpoke"));
  const Equipment_Template* late = lib->FindEquipment(Utils::HashName("Late Bomb"));
  const Equipment_Template* timed = lib->FindEquipment(Utils::HashName("Timed Bomb"));
  const auto* grenade = dynamic_cast<const EqpGrenade_Template*>(lib->FindEquipment(Utils::HashName("Slow Grenade")));
  const auto* quick = dynamic_cast<const EqpScope_Template*>(lib->FindEquipment(Utils::HashName("Quick")));
  const auto* door = dynamic_cast<const Dave_Template*>(lib->FindEntity(Utils::HashName("Stiff Door")));
  const auto* statue = dynamic_cast<const Human_Template*>(lib->FindEntity(Utils::HashName("Statue")));
  // A grenade holds its projectile as a member, so there is no pointer to test. The number of
  // effect ranges is checked instead, because the rows read the first one.
  ASSERT_TRUE(empty && slowpoke && late && timed && grenade && grenade->projectile.numEffectRanges == 1 && quick &&
              quick->modifiers.Count() == 1 && door && statue);

  const std::string equipment = "mods/stall/equipment/stall.xml line ";
  const std::string entities = "mods/stall/entities/stall.xml line ";
  const std::string settings = "data/gameplay_settings.xml line 2";
  struct sRow {
    std::string line;  // without "[Warning] " and the closing ")\n"
    double held, expected;
  };
  // A vector is used because the rows for the waits and actions are appended in loops after the
  // written ones. The held values are read while the rows are built, so the assertion on the
  // pointers has to come before.
  std::vector<sRow> rows = {
      {"ModifiableParams of Firearm Empty: numPellets=\"0\" is outside 1..15, 1 used (" + equipment + "2",
       empty->GetValue("numPellets", -1.0f), 1.0},
      {"ModifiableParams of Firearm Empty: roundsPerMagazine=\"0\" is outside 1..65535, 1 used (" + equipment + "2",
       double(empty->quantity & 0xFFFFu), 1.0},
      {"ModifiableParams of Firearm Empty: projectilesPerMagazine=\"0\" is outside 1..65535, 1 used (" + equipment +
           "2",
       empty->GetValue("projectilesPerMagazine", -1.0f), 1.0},
      {"ModifiableParams of Firearm Empty: roundsPerSecondOverride=\"0.001\" is outside 0.1..1000, 0.1 used (" +
           equipment + "2",
       empty->GetValue("roundsPerSecondOverride", -1.0f), double(kMinRoundsPerSecond)},
      {"ModifiableParams of SuicideBomb Late Bomb: changeInTime=\"700000\" is outside 0..600000, 600000 used (" +
           equipment + "3",
       late->GetValue("changeInTime", -1.0f), 600000.0},
      {"ModifiableParams of SuicideBomb Late Bomb: changeOutTime=\"600000\" is outside 0..30000, 30000 used (" +
           equipment + "3",
       late->GetValue("changeOutTime", -1.0f), 30000.0},
      {"ModifiableParams of Grenade Slow Grenade: changeInTime=\"75000\" is outside 0..30000, 30000 used (" +
           equipment + "5",
       grenade->GetValue("changeInTime", -1.0f), 30000.0},
      {"StunEffect of Grenade Slow Grenade: innerRangeTimeMSec=\"600000\" is outside 0..30000, 30000 used (" +
           equipment + "6",
       double(grenade->projectile.effectRanges[0].stunInnerRangeTimeMSec), 30000.0},
      {"Projectile of Grenade Slow Grenade: triggerTimeAfterTargetHitMsec=\"600000\" is outside 0..30000, 30000 used (" +
           equipment + "6",
       double(grenade->projectile.triggerTimeAfterTargetHitMsec), 30000.0},
      {"Dave of Entity Stiff Door: openCloseTimeMsec=\"600000\" is outside 0..30000, 30000 used (" + entities + "2",
       double(door->openCloseTimeMsec), 30000.0},
      {"Dave of Entity Stiff Door: lockPickTimeMsec=\"600000\" is outside 0..30000, 30000 used (" + entities + "2",
       double(door->lockPickTimeMsec), 30000.0},
      {"Dave of Entity Stiff Door: breachTimeMsec=\"600000\" is outside 0..30000, 30000 used (" + entities + "2",
       double(door->breachTimeMsec), 30000.0},
      {"HumanParams: grenadeReactionTime=\"600\" is outside 0..30, 30 used (" + settings,
       lib->GetHumanParam("grenadeReactionTime"), 30.0},
      // A man who never walks or turns: his plan waits for ever, his aim never comes round.
      {"MoveSpeed of Entity Statue: defaultMetersPerSec=\"0\" is outside 0.5..100, 0.5 used (" + entities + "3",
       statue->mobility.moveSpeedDefault, 0.5},
      {"MoveSpeed of Entity Statue: max=\"0\" is outside 0.5..100, 0.5 used (" + entities + "3",
       statue->mobility.moveSpeedMax, 0.5},
      {"TurnSpeed of Entity Statue: defaultMetersPerSec=\"0\" is outside 1..36000, 1 used (" + entities + "4",
       statue->mobility.turnSpeedDefault, 1.0},
      {"TurnSpeed of Entity Statue: max=\"0.5\" is outside 1..36000, 1 used (" + entities + "4",
       statue->mobility.turnSpeedMax, 1.0},
  };
  // Each wait of 600000 is expected to be held at 30000, so one row shape covers the whole list,
  // including changeInTime, which has this limit on a firearm.
  for (const char* name : kWaits)
    rows.push_back({std::string("ModifiableParams of Firearm Slowpoke: ") + name +
                        "=\"600000\" is outside 0..30000, 30000 used (mods/stall/equipment/waits.xml line 2",
                    slowpoke->GetValue(name, -1.0f), 30000.0});
  for (const char* name : kActions)
    rows.push_back({std::string("HumanParams: ") + name + "=\"600000\" is outside 0..30000, 30000 used (" + settings,
                    lib->GetHumanParam(name), 30000.0});
  const std::string log = Log();
  for (const sRow& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Count(log, "[Warning] " + row.line + ")\n"), 1u) << log;
    EXPECT_EQ(row.held, row.expected);
  }
  // Kept as written, without a line.
  EXPECT_EQ(timed->GetValue("changeInTime", -1.0f), 75000.0f);
  // The cooldown keeps its ten minutes although it stands in the same element as the twelve action
  // times that are cut to 30000.
  EXPECT_EQ(lib->GetHumanParam("meleeAttackCooldownMsec"), 600000.0f);
  EXPECT_EQ(empty->GetValue("roundsPerSecond", -1.0f), 0.0f);
  // The scope's 0.001 is an added value, so the minimum rate does not apply to it. The same number
  // as the firearm's own roundsPerSecondOverride was raised to the minimum.
  EXPECT_EQ(quick->modifiers[0]->GetValue("roundsPerSecondOverride", -1.0f), 0.001f);
  EXPECT_EQ(grenade->projectile.effectRanges[0].stunOuterRangeTimeMSec, 3000);
  EXPECT_EQ(statue->mobility.moveSpeedMin, 0.0f);  // no lower bound of his speed is no standstill
  EXPECT_EQ(statue->mobility.turnSpeedMin, 0.0f);
  // These fragments stand for the values left alone. The quoted zero matters in the third: it
  // cannot match the warning about roundsPerSecondOverride, where the name goes on before the
  // equals sign.
  for (const char* kept : {"Timed Bomb", "meleeAttackCooldownMsec", "roundsPerSecond=\"0\"", "AddTo of Scope"})
    EXPECT_EQ(Count(log, kept), 0u) << kept;
  EXPECT_TRUE(boxes.texts.empty());
}

// Names a mod's template gives that the game does not have: one line each
// at load, naming the mod's file, the template and the name, and the value
// of the template of that name below the mod is used (none, or the list
// without them, when the mod's template replaces nothing). The game's own
// templates keep what they name.
TEST_F(CatalogueTest, NamesAModsTemplateGivesThatNameNothingTakeTheValueBelow) {
  // The install supplies the good names first: the effects, the entities and equipment that refer
  // to them, and one template, Own Broken, whose own names do not exist either. That last one
  // shows that the check leaves the game's own templates alone.
  roots.Install("data/effects/fx.xml", R"(<Particles>
      <ParticleSystem name="flash"/><ParticleSystem name="tracer"/></Particles>)");
  roots.Install("data/entities/humans.xml", R"(<Entities>
      <Entity name="Gibs" type="BasicEntity"/>
      <Entity name="Shell 556" type="BulletShell"/>
      <Entity name="Muzzle Light" type="Light"/>
      <Entity name="Rifleman" type="Human"><AnimationSet name="default"/>
        <Human voice="hostile_male" gibsEntity="Gibs">
          <Equipment><Primary name="M4 Carbine"/><Utility name="Frag Grenade"/></Equipment></Human></Entity>
      <Entity name="Own Broken" type="Human"><Human voice="nobody" gibsEntity="Nothing">
          <Equipment><Primary name="Nothing"/></Equipment></Human></Entity>
    </Entities>)");
  roots.Install("data/equipment/guns.xml", R"(<Equipment>
      <Firearm name="M4 Carbine" animationSet="rifle">
        <Params ejectingShellEntity="Shell 556"/>
        <MuzzleFlash tracerTemplate="tracer" lightTemplate="Muzzle Light"><Flare particles="flash"/></MuzzleFlash>
        <Sounds><Fire name="m4_fire"/><Reload name="m4_reload"/></Sounds>
      </Firearm>
      <Grenade name="Frag Grenade"/>
    </Equipment>)");
  roots.Install("mods/bad/mod.xml", R"(<Mod name="Bad Mod" gameVersion="1"/>)");
  // Rifleman and Guard cover the two outcomes. Rifleman replaces a template of the install, so its
  // bad names fall back to the values there. Guard is new, so there is nothing to fall back to:
  // the unknown pistol is dropped from the list and the unknown gibs entity is cleared.
  roots.Install("mods/bad/entities/humans.xml", R"(<Entities>
      <Entity name="Rifleman" type="Human"><AnimationSet name="no_set"/>
        <Human voice="no_voice" gibsEntity="No Gibs">
          <Equipment><Primary name="No Such Gun"/><Utility name="No Such Grenade"/></Equipment></Human></Entity>
      <Entity name="Guard" type="Human"><Human gibsEntity="No Gibs">
          <Equipment><Primary name="M4 Carbine"/><Secondary name="No Such Pistol"/></Equipment></Human></Entity>
    </Entities>)");
  // All the names are bad except the reload sound, so that sound must stay the mod's choice and
  // give no line.
  roots.Install("mods/bad/equipment/guns.xml", R"(<Equipment>
      <Firearm name="M4 Carbine" animationSet="no_set">
        <Params ejectingShellEntity="No Shell"/>
        <MuzzleFlash tracerTemplate="no_tracer" lightTemplate="No Light"><Flare particles="no_flash"/></MuzzleFlash>
        <Sounds><Fire name="no_fire"/><Reload name="m4_reload"/></Sounds>
      </Firearm>
    </Equipment>)");
  Load({"mods/bad"});
  // The animation sets and the sounds, once their tables are there.
  lib->CheckModAnimationSets([](uint32_t h) { return h == Utils::HashName("rifle") || h == Utils::HashName("default"); });
  // The check asks a function whether a hash is known, so the test can stand in for the sound
  // table with two names. The function objects are kept in variables because the same check runs
  // again at the end.
  const ObjectLibrary::NameExists sound = [](uint32_t h) {
    return h == Utils::HashName("m4_fire") || h == Utils::HashName("m4_reload");
  };
  const ObjectLibrary::NameExists voice = [](uint32_t h) {
    return h == Utils::HashName("hostile_male") || h == Utils::HashName("male_very_american");
  };
  // Sounds and voices are checked apart from Load, and their lines name SoundManager::Init() as
  // the reader. Until this call the mod's no_fire and no_voice have not been replaced.
  lib->CheckModSounds(sound, voice);
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];

  // Gives null when the name is missing and also when the template is not a human, so one
  // assertion covers both.
  const auto human = [&](const char* name) {
    return dynamic_cast<const Human_Template*>(lib->FindEntity(Utils::HashName(name)));
  };
  const Human_Template* rifleman = human("Rifleman");
  ASSERT_NE(rifleman, nullptr);
  // The whole loadout comes from the install's template: two bad names do not leave an empty list,
  // they bring back both entries from below in their order.
  ASSERT_EQ(rifleman->equipment.Count(), 2);
  EXPECT_STREQ(rifleman->equipment[0].name, "M4 Carbine");
  EXPECT_STREQ(rifleman->equipment[1].name, "Frag Grenade");
  EXPECT_STREQ(rifleman->gibsEntity.GetText(), "Gibs");
  EXPECT_STREQ(rifleman->voice.GetText(), "hostile_male");
  EXPECT_STREQ(rifleman->animationSet.GetText(), "default");
  const Human_Template* guard = human("Guard");
  ASSERT_NE(guard, nullptr);
  ASSERT_EQ(guard->equipment.Count(), 1);
  EXPECT_STREQ(guard->equipment[0].name, "M4 Carbine");
  // A hash of 0 stands for no name, which is how the cleared reference of Guard is recognised.
  EXPECT_EQ(guard->gibsEntity.hash, 0u);
  // The game's own template as its file has it.
  const Human_Template* own = human("Own Broken");
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->gibsEntity.GetText(), "Nothing");
  EXPECT_STREQ(own->voice.GetText(), "nobody");
  ASSERT_EQ(own->equipment.Count(), 1);
  EXPECT_STREQ(own->equipment[0].name, "Nothing");

  const auto* m4 = dynamic_cast<const EqpFirearm_Template*>(lib->FindEquipment(Utils::HashName("M4 Carbine")));
  ASSERT_NE(m4, nullptr);
  ASSERT_EQ(m4->flares.Count(), 1);
  EXPECT_STREQ(m4->flares[0].GetText(), "flash");
  EXPECT_STREQ(m4->tracerTemplate.GetText(), "tracer");
  EXPECT_STREQ(m4->ejectingShellEntity, "Shell 556");
  EXPECT_STREQ(m4->lightTemplate.GetText(), "Muzzle Light");
  EXPECT_STREQ(m4->animationSet.GetText(), "rifle");
  EXPECT_STREQ(m4->sounds[FIREARMSOUND_FIRE].GetText(), "m4_fire");
  EXPECT_STREQ(m4->sounds[FIREARMSOUND_RELOAD].GetText(), "m4_reload");

  const std::string log = Log();
  // Builds one complete warning from its changing parts: the reader that reports, the mod's file,
  // the template, the kind of name, the name itself and the outcome. The mod's path is fixed, so
  // the helper fits this test's mod and no other.
  const auto line = [](const char* reader, const char* file, const char* tmpl, const char* what, const char* name,
                       const std::string& outcome) {
    return std::string("[Warning] ") + reader + ": the mod \"mods/bad\" (mods/bad) gives mods/bad/" + file +
           ", whose '" + tmpl + "' names the " + what + " '" + name + "', which the game does not have: " +
           outcome + "\n";
  };
  // The outcome for a template that has a version below the mod. The value is passed with its
  // quotes, because a loadout lists several quoted names separated by commas.
  const auto below = [](const char* file, const char* value) {
    return std::string("the value of data/") + file + " (" + value + ") is used in its place";
  };
  const char* load = "ObjectLibrary::Load()";
  const char* sets = "AnimationLibrary::LoadAll()";
  const char* sounds = "SoundManager::Init()";
  // Both bad names of Rifleman's loadout are reported with the same outcome, since the list is
  // replaced as a whole and not entry by entry.
  const std::string loadout = below("entities/humans.xml", "'M4 Carbine', 'Frag Grenade'");
  for (const std::string& expected :
       {line(load, "entities/humans.xml", "Rifleman", "equipment", "No Such Gun", loadout),
        line(load, "entities/humans.xml", "Rifleman", "equipment", "No Such Grenade", loadout),
        line(load, "entities/humans.xml", "Rifleman", "gibs entity", "No Gibs", below("entities/humans.xml", "'Gibs'")),
        line(load, "entities/humans.xml", "Guard", "equipment", "No Such Pistol", "it is left out"),
        line(load, "entities/humans.xml", "Guard", "gibs entity", "No Gibs", "none is used"),
        line(load, "equipment/guns.xml", "M4 Carbine", "muzzle flare particles", "no_flash",
             below("equipment/guns.xml", "'flash'")),
        line(load, "equipment/guns.xml", "M4 Carbine", "tracer particles", "no_tracer",
             below("equipment/guns.xml", "'tracer'")),
        line(load, "equipment/guns.xml", "M4 Carbine", "shell entity", "No Shell",
             below("equipment/guns.xml", "'Shell 556'")),
        line(load, "equipment/guns.xml", "M4 Carbine", "muzzle light entity", "No Light",
             below("equipment/guns.xml", "'Muzzle Light'")),
        line(sets, "entities/humans.xml", "Rifleman", "animation set", "no_set",
             below("entities/humans.xml", "'default'")),
        line(sets, "equipment/guns.xml", "M4 Carbine", "animation set", "no_set", below("equipment/guns.xml", "'rifle'")),
        line(sounds, "entities/humans.xml", "Rifleman", "voice", "no_voice",
             below("entities/humans.xml", "'hostile_male'")),
        line(sounds, "equipment/guns.xml", "M4 Carbine", "Fire sound", "no_fire",
             below("equipment/guns.xml", "'m4_fire'"))})
    EXPECT_EQ(Count(log, expected), 1u) << expected << log;
  // Nothing else is told: the game's own names and the mod's good ones.
  EXPECT_EQ(Count(log, "which the game does not have"), 13u) << log;

  // Checked again (a data reload, the sound started later): all is named now.
  lib->CheckModNames();
  lib->CheckModSounds(sound, voice);
  // The thirteen are nine from the load, two from the animation sets and two from the sounds. The
  // bad names were replaced in the templates at the first check, so a second one meets names that
  // exist and the count stays the same.
  EXPECT_EQ(Count(Log(), "which the game does not have"), 13u) << Log();
}

// Sets out which failed lookups raise a box and which return null quietly. A reference with hash 0
// is quiet for entities and equipment. An empty text is quiet for equipment but raises a box for
// an entity. Missing attack types and sprites are quiet, missing particle templates are not.
TEST_F(CatalogueTest, LookupsAndTheirMessages) {
  roots.Install("data/entities/a.xml", R"(<Entities><Entity name="Crate" type="BasicEntity"/></Entities>)");
  roots.Install("data/equipment/a.xml", R"(<Equipment><Crowbar name="Bar"/></Equipment>
      <FirearmAttackTypes><AttackType name="Burst"/></FirearmAttackTypes>)");
  roots.Install("data/effects/a.xml", R"(<Particles><ParticleSystem name="dust"/></Particles>
      <Animations><RenderObject2D name="blink"/></Animations>)");
  roots.Install("data/gameplay_settings.xml", kSettings);
  Load();
  ASSERT_TRUE(boxes.texts.empty());

  // A reference with a hash but no text. The message cannot show a name then: equipment prints the
  // number of the hash instead, and particle templates print a question mark.
  sHashedString noText;
  noText.hash = Utils::HashString("Nothing");
  const std::string noTextBox =
      "[Error] ObjectLibrary::GetEquipment() cannot find equipment " + std::to_string(noText.hash) + "\n";
  struct Case {
    const char* what;
    // Says whether the lookup behaved as the case expects, not whether something was found: for a
    // missing name it is true when null came back.
    bool found;
    std::string box;  // empty: no box
  };
  // Fetched ahead of the table so that the cases can compare against it. The name exists, so this
  // lookup adds no box that would shift the order.
  Entity_Template* crate = lib->GetEntity("Crate");
  // Initialisers run in order, so the boxes come in the order of the cases.
  const Case cases[] = {
      {"entity by hash", lib->GetEntity(sHashedString("Crate")) == crate, ""},
      {"entity hash 0", lib->GetEntity(sHashedString()) == nullptr, ""},
      {"entity missing hash", lib->GetEntity(sHashedString("Nope")) == nullptr,
       "[Error] ObjectLibrary::GetEntity() cannot find entity Nope\n"},
      {"entity by text", lib->GetEntity("Crate") == crate, ""},
      {"entity missing text", lib->GetEntity("Nope2") == nullptr,
       "[Error] ObjectLibrary::GetEntity() cannot find entity Nope2\n"},
      {"entity empty text", lib->GetEntity("") == nullptr, "[Error] ObjectLibrary::GetEntity() cannot find entity \n"},
      {"equipment by hash", lib->GetEquipment(sHashedString("Bar")) != nullptr, ""},
      {"equipment hash 0", lib->GetEquipment(sHashedString()) == nullptr, ""},
      {"equipment missing hash", lib->GetEquipment(sHashedString("Gone")) == nullptr,
       "[Error] ObjectLibrary::GetEquipment() cannot find equipment Gone\n"},
      {"equipment missing, no text", lib->GetEquipment(noText) == nullptr, noTextBox},
      {"equipment by text", lib->GetEquipment("Bar") != nullptr, ""},
      {"equipment empty text", lib->GetEquipment("") == nullptr && lib->GetEquipment(nullptr) == nullptr, ""},
      {"equipment missing text", lib->GetEquipment("Gone2") == nullptr,
       "[Error] ObjectLibrary::GetEquipment() cannot find equipment Gone2\n"},
      {"attack type", lib->GetFirearmAttackType(sHashedString("Burst")) != nullptr, ""},
      {"attack type missing", lib->GetFirearmAttackType(sHashedString("Nope")) == nullptr, ""},
      {"particle by text", lib->GetParticleTemplateByHash("dust") != nullptr, ""},
      {"particle missing text", lib->GetParticleTemplateByHash("fog") == nullptr,
       "[Error] ObjectLibrary::GetParticleTemplateByHash() cannot find particle template fog\n"},
      {"particle missing, no text", lib->GetParticleTemplateByHash(noText) == nullptr,
       "[Error] ObjectLibrary::GetParticleTemplateByHash() cannot find particle template ?\n"},
      {"sprite", lib->GetSpriteAnimation("blink") != nullptr, ""},
      {"sprite missing", lib->GetSpriteAnimation("fog") == nullptr, ""},
      {"human param", lib->GetHumanParam("meleeDamage") == 25.5f, ""},
  };
  // Walks the recorded boxes alongside the cases and moves on when a case expects one. An
  // unexpected box therefore shows up as a wrong text at the next such case, or as a left-over in
  // the final comparison.
  size_t box = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.found);
    if (c.box.empty()) continue;
    // Stops the test if fewer boxes were raised than expected, before the index runs past the end
    // of the list.
    ASSERT_LT(box, boxes.texts.size());
    EXPECT_EQ(boxes.texts[box], c.box);
    EXPECT_NE(boxes.captions[box].find("objectlibrary"), std::string::npos);
    ++box;
  }
  EXPECT_EQ(box, boxes.texts.size());
  EXPECT_EQ(lib->FindEntity(Utils::HashString("Crate")), crate);
  EXPECT_EQ(lib->FindEquipment(Utils::HashString("Gone")), nullptr);
}

// Traces kSettings into the four tables it fills: sound ranges, numeric human parameters, text
// parameters and team colours. It then tests the dictionary behind the numeric ones by itself.
TEST_F(CatalogueTest, GameplaySettings) {
  roots.Install("data/gameplay_settings.xml", kSettings);
  Load();
  const std::string log = Log();
  EXPECT_NE(log.find("ObjectLibrary::LoadGameplaySettings() ...\n"), std::string::npos);
  EXPECT_NE(log.find("ObjectLibrary::LoadGameplaySettings() end\n"), std::string::npos);

  // No number: no entry, the lookup's default, with the line.
  ASSERT_EQ(lib->soundsRangeMeters.entries.Count(), 2);
  // Two sound entries exist, daveKick and daveKick2. The lookup of daveKick gives 18 and not the 3
  // of the longer name, so names are compared in full.
  EXPECT_FLOAT_EQ(lib->soundsRangeMeters.Get("daveKick"), 18.0f);
  EXPECT_FLOAT_EQ(lib->soundsRangeMeters.Get("daveOpen"), 0.0f);
  EXPECT_EQ(Count(log,
                  "[Warning] SoundsRangeMeters: daveOpen=\"x\" is no number, default kept "
                  "(data/gameplay_settings.xml line 3)\n"),
            1u)
      << log;

  // Numbers go to the dictionary, words to the text values.
  EXPECT_EQ(lib->humanParams.entries.Count(), 3);
  EXPECT_FLOAT_EQ(lib->GetHumanParam("openDaveTimeMsec"), 600.0f);
  // Both attributes that are not numbers are kept as texts, in the order of the file. Neither gets
  // a warning, unlike daveOpen, because the game reads no number under these names.
  ASSERT_EQ(lib->humanParamTexts.Count(), 2);
  EXPECT_STREQ(lib->humanParamTexts[0].name, "voiceSet");
  EXPECT_EQ(lib->humanParamTexts[0].hash, Utils::HashString("voiceSet"));
  EXPECT_EQ(lib->humanParamTexts[0].valueHash, Utils::HashString("gruff"));
  EXPECT_EQ(lib->humanParamTexts[1].valueHash, 0u);
  // Asking for a text parameter as a number is allowed: it is not in the numeric table, so 0 comes
  // back and a line is logged. That line is younger than the copy in log, which is why the next
  // check calls Log() again.
  EXPECT_FLOAT_EQ(lib->GetHumanParam("voiceSet"), 0.0f);
  EXPECT_NE(Log().find("[Info] Dictionary::Get() could not find voiceSet, defaultValue returned\n"), std::string::npos);

  // Red in the low byte, alpha on top.
  ASSERT_EQ(lib->teamColors.Count(), 4);
  // Six digits are red, green and blue, so FF0000 becomes 0xFF0000FF with full alpha added. Eight
  // digits add the alpha at the end: 00FF0080 has green FF and alpha 80 and becomes 0x8000FF00. A
  // missing value and one that is not hexadecimal both give opaque white, and they still take
  // their slot, so a colour's position matches its element.
  EXPECT_EQ(lib->teamColors[0], 0xFF0000FFu);
  EXPECT_EQ(lib->teamColors[1], 0x8000FF00u);
  EXPECT_EQ(lib->teamColors[2], 0xFFFFFFFFu);
  EXPECT_EQ(lib->teamColors[3], 0xFFFFFFFFu);
  EXPECT_GE(lib->teamColors.Capacity(), ObjectLibrary::kReservedTeamColors);

  // The first match wins; misses say which name was asked for.
  Dictionary d;
  // Add does not look for an existing name. Both entries called "a" are stored, which is why the
  // long name below is at index 2, and Get stops at the first, with 1.
  d.Add("a", 1.0f);
  d.Add("a", 2.0f);
  d.Add("a name that is much longer than forty-seven characters", 3.0f);
  EXPECT_FLOAT_EQ(d.Get("a"), 1.0f);
  // The stored name is cut after 47 characters. Asking with the cut form finds the entry and gives
  // 3.
  EXPECT_STREQ(d.entries[2].name, "a name that is much longer than forty-seven cha");
  EXPECT_FLOAT_EQ(d.Get("a name that is much longer than forty-seven cha"), 3.0f);
  EXPECT_FLOAT_EQ(d.Get(nullptr), 0.0f);
  EXPECT_FLOAT_EQ(d.Get("missing"), 0.0f);
  EXPECT_NE(Log().find("[Info] Dictionary::Get() could not find missing, defaultValue returned\n"), std::string::npos);
  // The lookup with a null name above returned 0 and must not have put a printed null into the
  // log.
  EXPECT_EQ(Log().find("(null)"), std::string::npos);
}

// A mod's settings replace the game's whole; the lines of their numbers name
// the mod's file, not the path that found it.
TEST_F(CatalogueTest, AModsSettingsNameTheModsFileInTheirLines) {
  roots.Install("data/gameplay_settings.xml", kSettings);
  roots.Install("mods/m/gameplay_settings.xml", R"(<GameplaySettings>
<SoundsRangeMeters daveKick="-1" daveOpen="abc"/>
<HumanParams openDaveTimeMsec="1e12"/>
</GameplaySettings>)");
  Load({"mods/m"});
  const std::string log = Log();
  for (const std::string& line :
       {"[Warning] SoundsRangeMeters: daveKick=\"-1\" is outside 0..1000, 0 used "
        "(mods/m/gameplay_settings.xml line 2)\n",
        "[Warning] SoundsRangeMeters: daveOpen=\"abc\" is no number, default kept "
        "(mods/m/gameplay_settings.xml line 2)\n",
        "[Warning] HumanParams: openDaveTimeMsec=\"1e12\" is outside 0..30000, 30000 used "
        "(mods/m/gameplay_settings.xml line 3)\n"})
    EXPECT_EQ(Count(log, line), 1u) << line << log;
  EXPECT_EQ(Count(log, "data/gameplay_settings.xml line"), 0u) << log;
  EXPECT_FLOAT_EQ(lib->GetHumanParam("openDaveTimeMsec"), 30000.0f);
  EXPECT_TRUE(boxes.texts.empty());
}

// A portrait a mod's human names that no file holds, which his concealed
// identity copies (he has none of his own): one line, and each identity takes
// the portrait of its own below.
TEST_F(CatalogueTest, APortraitThatNamesNoFileIsToldOnce) {
  // The contents are not a real image: what counts for the portrait check is that a file exists
  // under the name.
  roots.Install("data/textures/portraits/guard.dds", "a picture");
  roots.Install("data/textures/portraits/bystander.dds", "a picture");
  roots.Install("data/entities/humans.xml", R"(<Entities><Entity name="Guard" type="Human"><Human>
<Id name="Guard" portrait="data/textures/portraits/guard.dds"/>
<IdConcealed name="Bystander" portrait="data/textures/portraits/bystander.dds"/></Human></Entity></Entities>)");
  // This Guard has no concealed identity of his own, so his second identity copies the bad
  // portrait of the first. Without the values below being taken per identity, both would end up
  // with the same face.
  roots.Install("mods/m/entities/humans.xml", R"(<Entities><Entity name="Guard" type="Human"><Human>
<Id name="Guard" portrait="data/textures/portraits/no_such_face.dds"/></Human></Entity></Entities>)");
  Load({"mods/m"});
  const auto* guard = dynamic_cast<const Human_Template*>(lib->FindEntity(Utils::HashName("Guard")));
  ASSERT_NE(guard, nullptr);
  // Each identity is put right from its own counterpart in the install: guard.dds for the first
  // and bystander.dds for the concealed one, although both had carried the same bad path.
  EXPECT_STREQ(guard->id.portrait, "data/textures/portraits/guard.dds");
  EXPECT_STREQ(guard->idConcealed.portrait, "data/textures/portraits/bystander.dds");
  const std::string log = Log();
  EXPECT_EQ(
      Count(log,
            "[Warning] ObjectLibrary::Load(): the mod \"mods/m\" (mods/m) gives mods/m/entities/humans.xml, "
            "whose 'Guard' names the portrait 'data/textures/portraits/no_such_face.dds', which names no "
            "file: the value of data/entities/humans.xml ('data/textures/portraits/guard.dds') is used in "
            "its place\n"),
      1u)
      << log;
  // Searches for the bare file name over the whole log, so a second message about the copied
  // portrait would be found whatever its wording.
  EXPECT_EQ(Count(log, "no_such_face.dds"), 1u) << log;
  EXPECT_TRUE(boxes.texts.empty());
}

// A texture named without an extension is a sprite of an atlas's list, which
// the texture manager finds: a mod's copy of a template naming one (a decal's
// blood) is no path to a missing file; a file path that names nothing still is.
TEST_F(CatalogueTest, ATextureNamedAsASpriteIsNoMissingFile) {
  roots.Install("data/textures/decals/pool.dds", "a picture");
  // Produces the same three entities for the install and the mod, with the puddle's texture as the
  // one difference. Whatever the log says about a missing file can then be traced to that texture.
  auto decals = [](const std::string& puddle) {
    return "<Entities>\n"
           "<Entity name=\"Pool\" type=\"Decal\"><Decal size=\"1\"/><RenderObject3D "
           "diffuseTex=\"blood\"/></Entity>\n"
           "<Entity name=\"Mark\" type=\"BasicEntity\"><RenderObject2D texture=\"scorch\"/></Entity>\n"
           "<Entity name=\"Puddle\" type=\"Decal\"><Decal size=\"1\"/><RenderObject3D diffuseTex=\"" +
           puddle + "\"/></Entity>\n</Entities>";
  };
  roots.Install("data/entities/props.xml", decals("data/textures/decals/pool.dds"));
  roots.Install("mods/m/entities/props.xml", decals("data/textures/decals/no_such_pool.dds"));
  Load({"mods/m"});
  const std::string log = Log();
  EXPECT_EQ(Count(log, "blood"), 0u) << log;
  EXPECT_EQ(Count(log, "scorch"), 0u) << log;
  EXPECT_EQ(Count(log, "the texture 'data/textures/decals/no_such_pool.dds', which names no file"), 1u)
      << log;
  // The sprite name stays as the mod wrote it. Puddle, whose name has an extension and is thus a
  // path, goes back to the install's texture.
  EXPECT_STREQ(lib->FindEntity(Utils::HashName("Pool"))->renderObjects3D[0].diffuseTex, "blood");
  EXPECT_STREQ(lib->FindEntity(Utils::HashName("Puddle"))->renderObjects3D[0].diffuseTex,
               "data/textures/decals/pool.dds");
  EXPECT_TRUE(boxes.texts.empty());
}

// Runs two cases on one catalogue: no settings file, and a file with the wrong root element. The
// order matters, because a file once installed stays in the root and would spoil a later case
// without one.
TEST_F(CatalogueTest, MissingOrWrongSettingsLeaveTablesEmpty) {
  for (const char* contents : {"", "<Settings><HumanParams a=\"1\"/></Settings>"}) {
    SCOPED_TRACE(contents);
    if (contents[0]) roots.Install("data/gameplay_settings.xml", contents);
    // The roots are indexed here directly instead of through Load, since the test needs the return
    // value of LoadGameplaySettings. Indexing again in the second round is what makes the newly
    // placed file visible.
    roots.Index();
    EXPECT_FALSE(lib->LoadGameplaySettings());
    EXPECT_EQ(lib->humanParams.entries.Count(), 0);
    EXPECT_EQ(lib->soundsRangeMeters.entries.Count(), 0);
    EXPECT_EQ(lib->humanParamTexts.Count(), 0);
    EXPECT_EQ(lib->teamColors.Count(), 0);
    // With empty tables the lookup still answers, with 0, so callers need no check that the
    // settings were loaded.
    EXPECT_FLOAT_EQ(lib->GetHumanParam("openDaveTimeMsec"), 0.0f);
  }
  EXPECT_TRUE(boxes.texts.empty());
}

namespace {
// Records which templates the factory was called with, in order. It is a global because the
// factory is registered as a plain function and cannot carry state of its own.
std::vector<Entity_Template*> g_ClientsMade;
// Returns the template's address under the client type. No client object exists behind it: the
// pointer serves as a token to compare and must not be dereferenced.
Entity_Client* MakeClient(Entity_Template* tmpl, bool) {
  g_ClientsMade.push_back(tmpl);
  return reinterpret_cast<Entity_Client*>(tmpl);
}
}  // namespace

// Follows a name through the catalogue in two ways: into the registered client factory, and into
// the spawn list of a trigger. A name that is not found gives null in the first and is left out of
// the second.
TEST_F(CatalogueTest, EntitiesAreCreatedAndSpawnedByName) {
  roots.Install("data/entities/a.xml", R"(<Entities>
      <Entity name="Crate" type="BasicEntity"/>
      <Entity name="Hostile" type="Human"/>
    </Entities>)");
  Load();
  // The client's factory of BasicEntity, for this test only.
  EntityType::Register("BasicEntity", &MakeClient, nullptr, nullptr);
  Entity_Template* crate = lib->GetEntity("Crate");
  // The factory returns the address it was given, so equality shows that the name was resolved to
  // the catalogue's own template and that the factory's result was passed back unchanged.
  EXPECT_EQ(EntityType::CreateClientInstance("Crate", true), reinterpret_cast<Entity_Client*>(crate));
  ASSERT_EQ(g_ClientsMade.size(), 1u);
  EXPECT_EQ(g_ClientsMade[0], crate);
  EXPECT_EQ(EntityType::CreateClientInstance("Missing", true), nullptr);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "[Error] ObjectLibrary::GetEntity() cannot find entity Missing\n");

  tinyxml2::XMLDocument doc;
  Trigger_Template::sData data;
  // The parsed element belongs to doc, so doc has to stay alive while the trigger data reads from
  // it.
  data.LoadXML(Parse(doc, R"(<Trigger onMapStart="1">
      <Spawn template="Hostile" number="3"/><Spawn template="Missing"/><Spawn template="Crate" number="1"/>
    </Trigger>)"));
  // The entry for Missing takes no slot. The three Spawn elements end up as Hostile in slot 0 and
  // Crate in slot 1, with slot 2 null, so slot numbers do not match the element numbers in the
  // file.
  EXPECT_EQ(data.spawnTemplates[0], lib->GetEntity("Hostile"));
  EXPECT_EQ(data.spawnNumbers[0], 3);
  EXPECT_EQ(data.spawnTemplates[1], crate);
  EXPECT_EQ(data.spawnTemplates[2], nullptr);
  // One box came from the failed client creation and one from the trigger's Missing entry.
  EXPECT_EQ(boxes.texts.size(), 2u);

  // Without a catalogue nothing is found, and nothing crashes.
  g_ObjectLibrary = nullptr;
  EXPECT_EQ(EntityType::CreateClientInstance("Crate", true), nullptr);
  // Restores the state that SetUp established, so code added after this point would again find the
  // catalogue.
  g_ObjectLibrary = lib;
}

// Fills the tables with at least one entry each and with duplicates in several of them, so that
// clearing also meets the results of replacement. It then checks that they are empty and that the
// catalogue can be loaded again.
TEST_F(CatalogueTest, ClearFreesEverythingAndEmpties) {
  roots.Install("data/entities/a.xml", R"(<Entities><Entity name="Crate" type="BasicEntity"/>
      <Entity name="Crate" type="Human"/></Entities>
    <HumanIdentities><Identity name="A" customPortrait="p.dds"/></HumanIdentities>
    <InnateAbilities><InnateAbility name="X"><Modifier target="t"/></InnateAbility></InnateAbilities>)");
  // Six elements give five entries, as the second Firearm F replaces the first. The items carry
  // nested parts such as a projectile, attack types, render objects and texts, so Clear works on
  // templates that have sub-objects.
  roots.Install("data/equipment/a.xml", R"(<Equipment>
      <Firearm name="F"><Projectile/><AttackTypes><A name="x" rangeMeters="1"/></AttackTypes></Firearm>
      <Firearm name="F"/><Scope name="S"><Params><RenderObject3D/><EquipmentModifier/></Params></Scope>
      <Shield name="Sh"><Params><Indicator_RenderObject name="i"/></Params></Shield>
      <Armor name="A"><Params protectionInfoText="t"/></Armor><Lockpick name="L" tooltip="t"><RenderObject3D/></Lockpick>
    </Equipment>
    <FirearmAttackTypes><AttackType name="x"/><AttackType name="x"/></FirearmAttackTypes>)");
  roots.Install("data/effects/a.xml", R"(<Particles><ParticleSystem name="p"><Emitter><Particle/><Material/></Emitter></ParticleSystem>
      <ParticleSystem name="p"/></Particles><Animations><RenderObject2D name="r"/><RenderObject2D name="r"/></Animations>)");
  roots.Install("data/gameplay_settings.xml", kSettings);
  Load();
  EXPECT_EQ(lib->entities.Count(), 1);
  // TearDown calls Clear once more before deleting the catalogue, so it has to work after a second
  // load too.
  lib->Clear();
  EXPECT_EQ(lib->entities.Count(), 0);
  EXPECT_EQ(lib->equipment.Count(), 0);
  EXPECT_EQ(lib->firearmAttackTypes.Count(), 0);
  EXPECT_EQ(lib->particleTemplates.Count(), 0);
  EXPECT_TRUE(lib->particleTemplatesByFile.empty());
  EXPECT_EQ(lib->spriteAnimations.Count(), 0);
  EXPECT_EQ(lib->identities.Count(), 0);
  EXPECT_EQ(lib->innateAbilities.Count(), 0);
  EXPECT_EQ(lib->teamColors.Count(), 0);
  EXPECT_EQ(lib->GetEntity(sHashedString("Crate")), nullptr);
  // Loading again into the cleared catalogue works the same.
  lib->Load();
  // The second load uses the index built before, without indexing again. The counts match one
  // load, so nothing of the first was left behind to be added to.
  EXPECT_EQ(lib->entities.Count(), 1);
  EXPECT_EQ(lib->equipment.Count(), 5);
}

// Insert returns the pointer that was stored under the key before, or null for a new key, which is
// how a caller learns what it has replaced. The map keeps the addresses it is given, so the values
// live outside it.
TEST(HashedPtrMap, InsertFindReplaceAndGrow) {
  HashedPtrMap<int> map;
  EXPECT_EQ(map.Find(0), nullptr);
  // The vector has its full size from the start. Growing it later would move its elements and
  // leave the map with addresses that are no longer valid.
  std::vector<int> values(5000);
  for (int i = 0; i < 5000; ++i) {
    values[i] = i;
    // A null result for all 5000 keys also shows that no two of these hashes are equal, since an
    // equal one would return the earlier value.
    EXPECT_EQ(map.Insert(Utils::HashString(std::to_string(i).c_str()), &values[i]), nullptr);
  }
  int other = -1;
  EXPECT_EQ(map.Insert(0, &other), nullptr);  // the empty name's hash is a key like any other
  EXPECT_EQ(map.Count(), 5001);
  // The lookups run after the last insertion, so they show that entries survived the growth of the
  // map and are still found with their own values.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(map.Find(Utils::HashString(std::to_string(i).c_str())), &values[i]);
  EXPECT_EQ(map.Find(0), &other);
  // Replacing under an existing key hands back the old pointer and leaves the count at 5001. The
  // variable other is now stored under two keys, its own and that of "7".
  EXPECT_EQ(map.Insert(Utils::HashString("7"), &other), &values[7]);
  EXPECT_EQ(map.Count(), 5001);
  EXPECT_EQ(map.Find(Utils::HashString("nope")), nullptr);
  int visited = 0;
  map.ForEach([&](int*) { ++visited; });
  // ForEach goes by entry and not by distinct value, so other is visited twice and the total
  // equals the count.
  EXPECT_EQ(visited, 5001);
}
