// Map files: the element table, defaults, the writer's order and formats,
// the entity callbacks, failures and the thumbnail path.
#include "common/map/map.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "core/utils.h"
#include "core/xmlnumbers.h"
#include "world_test_support.h"

namespace {
// Returns the full path as well as writing the file, because several tests search for that exact
// path in log lines. EXPECT is used since gtest's ASSERT macros need a void function; after a
// failed write the test is marked failed but runs on.
std::string WriteMap(const std::string& name, const std::string& text) {
  const std::string path = bm2test::TempDir() + "/maps/" + name;
  EXPECT_TRUE(bm2test::WriteFile(path, text));
  return path;
}

// The tolerance of 0.001 is smaller than one step of an 8-bit channel (1/255, about 0.0039), so it
// absorbs float rounding yet still catches a channel that is off by one.
void ExpectColor(const Color& got, const Color& want) {
  EXPECT_NEAR(got.r, want.r, 0.001f);
  EXPECT_NEAR(got.g, want.g, 0.001f);
  EXPECT_NEAR(got.b, want.b, 0.001f);
  EXPECT_NEAR(got.a, want.a, 0.001f);
}

// Runs Map::LoadEntities with a callback that notes each element as "tag:template" in the order of
// the calls. The lambda captures nothing and reaches the vector through the user pointer. An empty
// result means the callback was never called.
std::vector<std::string> EntityTags(Map& map) {
  std::vector<std::string> seen;
  map.LoadEntities(
      [](tinyxml2::XMLElement* e, void* user) {
        // Attribute gives null when "template" is absent; it is replaced by an empty string below,
        // since appending a null pointer to a std::string is undefined.
        const char* t = e->Attribute("template");
        static_cast<std::vector<std::string>*>(user)->push_back(std::string(e->Name()) + ":" + (t ? t : ""));
      },
      &seen);
  return seen;
}
}  // namespace

TEST(Map, ReadsEveryElement) {
  const std::string path = WriteMap("full.xml", R"(<?xml version="1.0"?>
<Map name="House" isTutorial="true" tutorialMovie="data/movies/tut.ogv">
  <Entities><Entity template="A"/><Door template="B"/><Entity template="C"/></Entities>
  <MusicTracks><Track name="calm"/><Track/><Track name="tense"/></MusicTracks>
  <Terrain widthMeters="64" heightMeters="48"><Materials num="3" mat0="grass" mat1="dirt" mat2="stone"/></Terrain>
  <Graphics fogColor="00FF7F" fogDensity="0.5" windSpeed="0.2" windDirection="90" cloudDensity="0.3"
            waterClarity="0.5" terrainNormalsStrength="2" gossaoStrength="4" gossaoStrengthTerrain="6"
            gossaoDirectionalOcclusion="0.25" gossaoLevelsMin="0.1"/>
  <Scenario type="hostagerescue" noVisualIntel="true" referenceWinTimeSeconds="90.5" numKnownHostiles="3"
            numUncertainHostiles="1" numArrestWarrants="2" numKnownHostages="1" challenges="7"/>
</Map>)");
  Map map(path.c_str());
  ASSERT_EQ(map.Load(), 0);
  EXPECT_STREQ(map.name, "House");
  EXPECT_TRUE(map.isTutorial);
  EXPECT_STREQ(map.tutorialMovie, "data/movies/tut.ogv");
  // The file spells the type in lower case while Save writes "HostageRescue", so the match ignores
  // case.
  EXPECT_EQ(map.scenario.type, SCENARIO_HOSTAGE_RESCUE);
  EXPECT_TRUE(map.scenario.noVisualIntel);
  // Seconds in the file, milliseconds in the record: 90.5 * 1000 = 90500.
  EXPECT_EQ(map.scenario.referenceWinTimeMs, 90500);
  EXPECT_EQ(map.scenario.numKnownHostiles, 3);
  EXPECT_EQ(map.scenario.numUncertainHostiles, 1);
  EXPECT_EQ(map.scenario.numArrestWarrants, 2);
  EXPECT_EQ(map.scenario.numKnownHostages, 1);
  EXPECT_EQ(map.scenario.challenges, 7u);
  // 00FF7F splits into 0, 255 and 127, each divided by 255; the six digits hold no alpha, which
  // becomes 1.
  ExpectColor(map.graphics.fogColor, Color(0.0f, 1.0f, 127.0f / 255.0f, 1.0f));
  EXPECT_EQ(map.graphics.windDirection, 90);
  EXPECT_FLOAT_EQ(map.graphics.gossaoLevelsMin, 0.1f);
  EXPECT_EQ(map.terrainWidth, 64);
  EXPECT_EQ(map.terrainHeight, 48);
  ASSERT_EQ(map.materials.count, 3);
  EXPECT_STREQ(map.materials[2], "stone");
  ASSERT_EQ(map.musicTracks.count, 3);
  // A Track without a name keeps its place as an empty string, so "tense" stays at index 2.
  EXPECT_STREQ(map.musicTracks[1], "");

  worldtest::LogCapture log;
  // The children of Entities are passed on whatever their tag, in document order: Door comes
  // through between the two Entity elements.
  EXPECT_EQ(EntityTags(map), (std::vector<std::string>{"Entity:A", "Door:B", "Entity:C"}));
  EXPECT_TRUE(log.Has("Map::LoadEntities(House): " + path + " ...\n"));
  EXPECT_TRUE(log.Has("Map::LoadEntities(House) end\n"));
}

// A refused number of a placed entity names the map's file and line. The
// client's read of the same load after its local server's tells only what
// the server did not read (a light's own numbers), so the word both read is
// told once; the next load, or a client alone, tells it again.
TEST(Map, ARefusedNumberOfAnEntityNamesTheFileOnceForTheServerAndItsClient) {
  const std::string path = WriteMap("words.xml", R"(<Map name="Words">
  <Entities>
    <Entity template="H"><Human><Traits executionCooldownMs="5s"/></Human></Entity>
    <Entity template="L"><Light colorMultiplier="bright"/></Entity>
  </Entities>
</Map>)");
  Map map(path.c_str());
  ASSERT_EQ(map.Load(), 0);
  struct sRead {
    bool lights;  // the client reads them; the server does not
  };
  // One callback plays both sides, so both read Traits in the same way, and only the flag behind
  // the user pointer adds the Light. The numbers read are thrown away; the test looks only at the
  // warnings.
  const auto read = [](tinyxml2::XMLElement* e, void* user) {
    int32_t cooldown = 0;
    float multiplier = 1.0f;
    if (const tinyxml2::XMLElement* human = e->FirstChildElement("Human"))
      Xml_ReadInt(human->FirstChildElement("Traits"), "executionCooldownMs", &cooldown, 0, INT32_MAX);
    if (static_cast<const sRead*>(user)->lights)
      if (const tinyxml2::XMLElement* light = e->FirstChildElement("Light"))
        Xml_ReadFloat(light, "colorMultiplier", &multiplier, 0.0, 1000.0);
  };
  const std::string traits = "[Warning] Traits of Map Words: executionCooldownMs=\"5s\" is no number, default kept (" +
                             path + " line 3)\n";
  const std::string light =
      "[Warning] Light of Map Words: colorMultiplier=\"bright\" is no number, default kept (" + path + " line 4)\n";
  worldtest::LogCapture log;
  sRead server{false}, client{true};
  map.LoadEntities(read, &server);
  // The third argument marks this read as the one following the server's. The order matters: the
  // Traits warning was already told by the call above, while the Light was not read there and is
  // told now.
  map.LoadEntities(read, &client, true);
  EXPECT_EQ(bm2test::CountOf(log.Text(), traits), 1) << log.Text();
  EXPECT_EQ(bm2test::CountOf(log.Text(), light), 1) << log.Text();
  // Counts the bare value as well, so a second message about it in other words would also fail.
  EXPECT_EQ(bm2test::CountOf(log.Text(), "5s"), 1) << log.Text();
  // A read that follows no server's (the editor's, a guest's) tells all it meets.
  map.LoadEntities(read, &client);
  // The log was not cleared, so the counts add up: one from the pair above and one from this read.
  EXPECT_EQ(bm2test::CountOf(log.Text(), traits), 2) << log.Text();
  EXPECT_EQ(bm2test::CountOf(log.Text(), light), 2) << log.Text();
}

// Elements that give only some of their attributes, or unknown values, keep
// the defaults of the rest.
TEST(Map, PartialElementsKeepDefaults) {
  const std::string path = WriteMap("partial.xml", R"(<Map>
  <Graphics fogDensity="0.75"/>
  <Terrain><Materials num="3" mat0="grass" mat2="stone"/></Terrain>
  <Scenario type="NoSuchType" numKnownHostages="2"/>
</Map>)");
  Map map(path.c_str());
  // These three are set before Load to values the file does not give, so a kept value can be told
  // from a reset one.
  map.scenario.type = SCENARIO_BOMB_DEFUSAL;
  map.scenario.referenceWinTimeMs = 5000;
  map.terrainWidth = 10;
  ASSERT_EQ(map.Load(), 0);
  // Comparing with a fresh sMapGraphics keeps the default numbers out of the test.
  const sMapGraphics defaults;
  EXPECT_EQ(map.graphics.fogColor, Color(1, 1, 1, 1));  // missing colour: opaque white
  EXPECT_EQ(map.graphics.fogDensity, 0.75f);
  EXPECT_EQ(map.graphics.windSpeed, defaults.windSpeed);
  EXPECT_EQ(map.graphics.windDirection, defaults.windDirection);
  EXPECT_EQ(map.graphics.gossaoStrengthTerrain, defaults.gossaoStrengthTerrain);
  // num says 3, but reading stops at the first gap, so mat2 is dropped although it is present.
  ASSERT_EQ(map.materials.count, 1);  // mat1 missing ends the list
  EXPECT_STREQ(map.materials[0], "grass");
  EXPECT_EQ(map.scenario.type, SCENARIO_BOMB_DEFUSAL);  // unknown type keeps the value
  EXPECT_EQ(map.scenario.referenceWinTimeMs, 0);        // missing time reads as 0
  EXPECT_EQ(map.scenario.numKnownHostages, 2);
  EXPECT_EQ(map.terrainWidth, 10);
  EXPECT_EQ(map.name, nullptr);
  EXPECT_EQ(map.musicTracks.count, 0);
  // No "Entities": both lines, no call.
  EXPECT_TRUE(EntityTags(map).empty());
}

TEST(Map, SaveWritesTheOrderAndFormatsAndReadsBack) {
  const std::string path = bm2test::TempDir() + "/saved_map.xml";
  Map map(path.c_str());
  map.name = Utils::StrDup("Saved");
  map.terrainWidth = 32;
  map.terrainHeight = 16;
  map.materials.Add(Utils::StrDup("grass"));
  map.materials.Add(Utils::StrDup("rock"));
  map.musicTracks.Add(Utils::StrDup("calm"));
  map.scenario.type = SCENARIO_HOSTAGE_RESCUE;
  map.scenario.referenceWinTimeMs = 90500;
  map.scenario.challenges = 3;
  map.graphics.fogColor = Color(0.0f, 1.0f, 0.5f, 0.2f);
  map.graphics.windDirection = -10;
  // Save hands the callback the parent element and the tag to use for each child; the callback
  // inserts the entities itself. The read-back at the end shows that the tag is "Entity".
  ASSERT_EQ(map.Save(
                [](tinyxml2::XMLElement* parent, const char* tag, void*) {
                  for (const char* t : {"One", "Two", "Three"})
                    parent->InsertNewChildElement(tag)->SetAttribute("template", t);
                },
                nullptr),
            0);

  // The file is first parsed with tinyxml2 alone, so that a mistake shared by Save and Load cannot
  // cancel out.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* root = doc.FirstChildElement("Map");
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->Attribute("name"), "Saved");
  EXPECT_EQ(root->Attribute("isTutorial"), nullptr);  // only when true
  EXPECT_EQ(root->Attribute("tutorialMovie"), nullptr);
  std::vector<std::string> order;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
    order.push_back(e->Name());
  EXPECT_EQ(order, (std::vector<std::string>{"Scenario", "Graphics", "Terrain", "MusicTracks", "Entities"}));
  const tinyxml2::XMLElement* scenario = root->FirstChildElement("Scenario");
  EXPECT_STREQ(scenario->Attribute("type"), "HostageRescue");
  EXPECT_STREQ(scenario->Attribute("referenceWinTimeSeconds"), "90.5");
  EXPECT_STREQ(scenario->Attribute("noVisualIntel"), "false");
  EXPECT_STREQ(scenario->Attribute("numArrestWarrants"), "0");
  // Red is 0 and the number is written without leading zeros, so 00FF7F shrinks to FF7F. Blue 0.5
  // * 255 = 127.5 is cut to 127, hex 7F. The alpha of 0.2 is not written.
  EXPECT_STREQ(root->FirstChildElement("Graphics")->Attribute("fogColor"), "FF7F");
  // The test never sets fogDensity: 0.25 is what a new map holds, so untouched values are written
  // too.
  EXPECT_STREQ(root->FirstChildElement("Graphics")->Attribute("fogDensity"), "0.25");
  const tinyxml2::XMLElement* mats = root->FirstChildElement("Terrain")->FirstChildElement("Materials");
  EXPECT_STREQ(mats->Attribute("num"), "2");
  EXPECT_STREQ(mats->Attribute("mat1"), "rock");

  Map back(path.c_str());
  ASSERT_EQ(back.Load(), 0);
  EXPECT_STREQ(back.name, "Saved");
  EXPECT_EQ(back.scenario.type, SCENARIO_HOSTAGE_RESCUE);
  EXPECT_EQ(back.scenario.referenceWinTimeMs, 90500);
  EXPECT_EQ(back.scenario.challenges, 3u);
  // Blue returns as 127/255 = 0.498, not the 0.5 that was saved.
  ExpectColor(back.graphics.fogColor, Color(0.0f, 1.0f, 0.498f, 1.0f));  // alpha back to 1
  EXPECT_EQ(back.graphics.windDirection, -10);
  EXPECT_EQ(back.terrainWidth, 32);
  ASSERT_EQ(back.materials.count, 2);
  ASSERT_EQ(back.musicTracks.count, 1);
  EXPECT_EQ(EntityTags(back), (std::vector<std::string>{"Entity:One", "Entity:Two", "Entity:Three"}));
}

TEST(Map, FailuresKeepTheRecord) {
  worldtest::LogCapture log;
  const std::string good =
      WriteMap("good.xml", R"(<Map name="Good"><Terrain widthMeters="20" heightMeters="20"/>
    <MusicTracks><Track name="a"/></MusicTracks><Entities><Entity template="X"/></Entities></Map>)");
  const std::string broken = WriteMap("broken.xml", "<Map name=\"Broken\"><Terrain </Map>");
  Map map(good.c_str());
  ASSERT_EQ(map.Load(), 0);
  // The same Map is pointed at the broken file, so what the first load filled in is at stake. The
  // failed load drops the document but leaves name, terrain and music as they were.
  map.SetFilePath(broken.c_str());
  EXPECT_EQ(map.Load(), -1);
  EXPECT_EQ(map.document, nullptr);
  EXPECT_STREQ(map.name, "Good");
  EXPECT_EQ(map.terrainWidth, 20);
  EXPECT_EQ(map.musicTracks.count, 1);
  // Without a document: a log line and no call.
  log.Clear();
  EXPECT_TRUE(EntityTags(map).empty());
  EXPECT_TRUE(log.Has("[Error] Map::LoadEntities(Good) no map loaded\n"));

  Map missing((bm2test::TempDir() + "/maps/none.xml").c_str());
  EXPECT_EQ(missing.Load(), -1);
  Map unnamed(nullptr);
  EXPECT_EQ(unnamed.Load(), -1);
  EXPECT_EQ(unnamed.Save(nullptr, nullptr), -1);
  log.Clear();
  // The result is ignored, as only the log line counts; the brackets in it are empty because this
  // map has no name.
  EntityTags(unnamed);
  EXPECT_TRUE(log.Has("[Error] Map::LoadEntities() no map loaded\n"));

  // A path that cannot be written.
  Map unwritable((bm2test::TempDir() + "/no/such/folder/m.xml").c_str());
  EXPECT_EQ(unwritable.Save(nullptr, nullptr), -1);
}

// The cases fix the rule: the file name is cut at its first dot, so a.b.xml gives a_thumb.png,
// while a dot in a folder name is left alone.
TEST(Map, ThumbnailPath) {
  struct Case {
    const char* path;
    const char* thumb;
  } cases[] = {
      {"data/maps/a.xml", "data/maps/a_thumb.png"},
      {"data/maps/a.b.xml", "data/maps/a_thumb.png"},
      {"data/maps.v2/house", "data/maps.v2/house_thumb.png"},
      {"plain", "plain_thumb.png"},
  };
  for (const Case& c : cases) {
    Map map(c.path);
    EXPECT_STREQ(map.GetThumbnailPath(), c.thumb) << c.path;
  }
  // Too long for the buffer: empty, never past its end.
  worldtest::LogCapture log;
  const std::string longPath(600, 'x');
  Map map(longPath.c_str());
  EXPECT_STREQ(map.GetThumbnailPath(), "");
  EXPECT_TRUE(log.Has("[Error] Map::GetThumbnailPath() path too long"));
  // 501 characters plus the ten of "_thumb.png" make 511, or 512 with the terminator. The ".xml"
  // is dropped and must not count towards the length. Reusing the map also shows that the earlier
  // failure does not stick.
  const std::string justFits = std::string(501, 'y') + ".xml";
  map.SetFilePath(justFits.c_str());
  EXPECT_EQ(std::string(map.GetThumbnailPath()), std::string(501, 'y') + "_thumb.png");
}
