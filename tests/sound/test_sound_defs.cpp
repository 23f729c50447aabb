// Sound definition files and effect files.
#include "sound_test_support.h"

#include "core/utils.h"

namespace {
using soundtest::SoundFixture;
using Def = SoundManager::sSoundDef;

// Feeds the definition loader small XML files and checks the records it leaves in SoundManager.
// Load writes, indexes and reads a set of files in one go, while the tests that involve a mod
// install its files through roots and take the same steps themselves. Find then looks a record up
// by the hash of its name, and log and boxes hold the lines and message boxes that loading
// produced.
class SoundDefsTest : public SoundFixture {
 protected:
  // Writes the files, indexes the install folder and reads every file.
  void Load(const std::vector<std::pair<std::string, std::string>>& files) {
    // The files have to be on disk before Index, and Index has to run before the loader. A test
    // that adds a file later, as the last one here does, must index and load again.
    for (const auto& f : files) Data(f.first, f.second);
    Index();
    SoundManager::LoadDefinitionFiles();
  }
  // Returns the manager's own record, or null when no definition has that name. Tests rely on
  // getting the record itself when they compare it with next pointers.
  static const Def* Find(const char* name) { return SoundManager::FindDefinition(Utils::HashName(name)); }
  // The root element matters: a file with a Sounds root inside the effects folder is not taken as
  // an effect file, which two tests below use.
  static std::string Sounds(const std::string& body) { return "<Sounds>" + body + "</Sounds>"; }
  static std::string Effects(const std::string& body) { return "<SoundEffects>" + body + "</SoundEffects>"; }
};

TEST_F(SoundDefsTest, SoundsVariantsAndPacks) {
  Load({{"sounds/a.xml",
         Sounds(R"(<Pack name="_smg"><Sound ID="shot" channel="music" Path="p/smg.wav"/></Pack>
                   <Sound ID="both" channel="game" Path="attr.wav"><Path name="child.wav"/></Sound>
                   <Sound ID="x" channel="ambiental" preload="true" stream="true" overlap="true">
                     <Path name="a.wav"/><Path name="b.wav"/><Path name="c.wav"/></Sound>
                   <Pack><Sound ID="loose" channel="music" Path="loose.wav"/></Pack>
                   <Sound ID="nothing" channel="game"/>)")}});

  // The attribute wins over children: one definition, no variant.
  ASSERT_NE(Find("both"), nullptr);
  EXPECT_STREQ(Find("both")->path, "attr.wav");
  EXPECT_EQ(Find("both")->next, nullptr);
  EXPECT_EQ(Find("both_1"), nullptr);

  // Children make a chain x -> x_1 -> x_2, each a definition of its own.
  const Def* x = Find("x");
  ASSERT_NE(x, nullptr);
  // Numbering starts at the second child: a.wav keeps the bare ID, b.wav gets _1 and c.wav gets
  // _2.
  const Def* x1 = Find("x_1");
  const Def* x2 = Find("x_2");
  ASSERT_NE(x1, nullptr);
  ASSERT_NE(x2, nullptr);
  EXPECT_EQ(x->next, x1);
  EXPECT_EQ(x1->next, x2);
  EXPECT_EQ(x2->next, nullptr);
  EXPECT_STREQ(x->path, "a.wav");
  EXPECT_STREQ(x1->path, "b.wav");
  EXPECT_STREQ(x2->path, "c.wav");
  EXPECT_STREQ(x2->name, "x_2");
  // Channel and flags are written once, on the Sound element, so each record of the chain has to
  // carry its own copy.
  for (const Def* d : {x, x1, x2}) {
    EXPECT_EQ(d->channel, SoundManager::CHANNEL_AMBIENTAL);
    EXPECT_TRUE(d->preload && d->stream && d->overlap);
  }

  // A named pack appends its name and forces the game channel; a pack
  // without a name reads like the top level (Sounds are read before Packs).
  ASSERT_NE(Find("shot_smg"), nullptr);
  // The Sound asks for music, yet game is expected. ID and pack name join as shot + _smg, and the
  // bare ID is not registered.
  EXPECT_EQ(Find("shot_smg")->channel, SoundManager::CHANNEL_GAME);
  EXPECT_EQ(Find("shot"), nullptr);
  ASSERT_NE(Find("loose"), nullptr);
  EXPECT_EQ(Find("loose")->channel, SoundManager::CHANNEL_MUSIC);

  // A Sound with neither a Path attribute nor a Path child makes no record, and raises no box
  // either.
  EXPECT_EQ(Find("nothing"), nullptr);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SoundDefsTest, LaterFilesOverwriteWithTheirLine) {
  // Both files define door, and b.xml must be read after a.xml for new.wav to win.
  Load({{"sounds/a.xml", Sounds(R"(<Sound ID="door" channel="music" Path="old.wav"/>)")},
        {"sounds/b.xml", Sounds(R"(<Sound ID="door" channel="loud" Path="new.wav"/>)")}});
  const Def* door = Find("door");
  ASSERT_NE(door, nullptr);
  EXPECT_STREQ(door->path, "new.wav");
  EXPECT_TRUE(log.Has("SoundManager::CreateSoundEntry() Overwriting old.wav with new.wav (could be intentional or "
                      "a name hash collision)\n"));
  // An invalid channel on an overwrite keeps the earlier one, with the line and the box.
  EXPECT_EQ(door->channel, SoundManager::CHANNEL_MUSIC);
  EXPECT_TRUE(log.Has("[Error] SoundManager::CreateSoundEntry() sound new.wav doesn't have a volume channel assigned\n"));
  // One box in total: the channel in a.xml is valid, so only the overwrite with "loud" raises one.
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(SoundDefsTest, RecordSizesAndChannelText) {
  // Both lengths are above what a record keeps, 47 characters for the name and 127 for the path.
  const std::string longName(60, 'n');
  const std::string longPath(200, 'p');
  struct Case {
    const char* channel;  // null: no attribute
    // Plain numbers instead of the CHANNEL_ names, so renumbering the channels fails this test.
    int32_t expected;
    bool box;
  } cases[] = {{"game", 2, false}, {"ambiental", 3, false}, {"music", 1, false},
               {"Music", 2, true}, {"game ", 2, true},      {nullptr, 2, true}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel ? c.channel : "(none)");
    // Boxes add up over the cases, so only the growth within the current one is compared.
    const size_t before = boxes.boxes.size();
    // The names s0 to s5 differ, so each case makes a new record. With a reused name, a bad
    // channel would keep the earlier record's channel, as the overwrite test shows, instead of
    // ending at 2.
    const std::string name = "s" + std::to_string(index++);
    const Def* def = SoundManager::CreateSoundEntry(name.c_str(), "p.wav", c.channel, false, false, false);
    // The channel text must match exactly: a capital letter, a trailing space and a missing
    // attribute all end at 2. Since "game" gives 2 as well, only the box tells a fallback from a
    // match.
    EXPECT_EQ(def->channel, c.expected);
    EXPECT_EQ(boxes.boxes.size() - before, c.box ? 1u : 0u);
  }
  // One line for each of the three bad cases: "Music", "game " and no attribute.
  EXPECT_EQ(log.Count("doesn't have a volume channel assigned"), 3);
  EXPECT_NE(boxes.boxes.back().first.find("sounddefs.cpp"), std::string::npos);

  const Def* def = SoundManager::CreateSoundEntry(longName.c_str(), longPath.c_str(), "game", false, false, false);
  EXPECT_EQ(strlen(def->name), 47u);
  EXPECT_EQ(strlen(def->path), 127u);
  // The hash is taken from all 60 letters, not from the 47 that are kept. Lookup by the full name
  // therefore works, but hashing def->name need not lead back to this record.
  EXPECT_EQ(def->hash, Utils::HashString(longName.c_str()));
  EXPECT_EQ(SoundManager::FindDefinition(Utils::HashString(longName.c_str())), def);
}

TEST_F(SoundDefsTest, EffectEntriesAndProperties) {
  std::string thirtyOne;
  // Gives "1 2 ... 31 ", one number more than an entry holds and with a space after the last.
  for (int i = 1; i <= 31; ++i) thirtyOne += std::to_string(i) + " ";
  Load({{"sounds/effects/a.xml",
         Effects(R"(<SoundEffect ID="spaces"><EFX type="equalizer" properties="1 2  3"/></SoundEffect>
                    <SoundEffect ID="three">
                      <EFX type="reverb"/>
                      <EFX type="Reverb" properties="0.5"/>
                      <EFX type="Compressor" properties="1"/>
                      <EFX type="equalizerX" properties="7 x 9"/>
                      <EFX type="reverb" properties="4"/>
                    </SoundEffect>
                    <SoundEffect ID="long"><EFX type="reverb" properties=")" +
                 thirtyOne + R"("/></SoundEffect>
                    <SoundEffect ID="trailing"><EFX type="reverb" properties="2.5 "/></SoundEffect>)")}});

  const SoundManager::sEffectDef* spaces = SoundManager::FindEffectDefinition(Utils::HashName("spaces"));
  ASSERT_NE(spaces, nullptr);
  ASSERT_EQ(spaces->entryCount, 1);
  EXPECT_EQ(spaces->entries[0].kind, SoundManager::EFFECT_EQUALIZER);
  // Three numbers give four values: the 3 that follows two spaces is expected twice.
  ASSERT_EQ(spaces->entries[0].valueCount, 4);
  const float expected[4] = {1, 2, 3, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(spaces->entries[0].values[i], expected[i]);
  EXPECT_EQ(spaces->index, 0);

  // A missing "properties" and an unknown type are skipped and do not count;
  // the first two valid entries are kept, whatever the keyword's case.
  const SoundManager::sEffectDef* three = SoundManager::FindEffectDefinition(Utils::HashName("three"));
  ASSERT_NE(three, nullptr);
  // Of the five EFX elements, the first has no properties and Compressor is unknown. "Reverb" and
  // "equalizerX" fill the two places, so the final reverb with 4 is dropped.
  ASSERT_EQ(three->entryCount, 2);
  EXPECT_EQ(three->entries[0].kind, SoundManager::EFFECT_REVERB);
  EXPECT_EQ(three->entries[0].values[0], 0.5f);
  // "equalizerX" still counts as an equalizer, so extra letters after the keyword do no harm to
  // the match.
  EXPECT_EQ(three->entries[1].kind, SoundManager::EFFECT_EQUALIZER);
  EXPECT_EQ(three->entries[1].valueCount, 1);  // "x" ends the list
  EXPECT_STREQ(three->id, "three");
  EXPECT_EQ(three->index, 1);
  EXPECT_TRUE(log.Has("[Error] SoundManager::MergeEffectsLibrary() undefined EFX type: `Compressor`"));
  // Pins the exact text: no line break directly follows the closing quote.
  EXPECT_FALSE(log.Has("`Compressor`\n"));

  const SoundManager::sEffectDef* longer = SoundManager::FindEffectDefinition(Utils::HashName("long"));
  ASSERT_NE(longer, nullptr);
  // The 31st number is dropped and 30 stay, so the last one kept is values[29] = 30. The warning
  // must come once, even with the space at the end of the text.
  EXPECT_EQ(longer->entries[0].valueCount, 30);
  EXPECT_EQ(longer->entries[0].values[29], 30.0f);
  EXPECT_EQ(log.Count("[Warning] SoundManager::MergeEffectsLibrary() properties would overflow - skip\n"), 1);

  const SoundManager::sEffectDef* trailing = SoundManager::FindEffectDefinition(Utils::HashName("trailing"));
  ASSERT_NE(trailing, nullptr);
  EXPECT_EQ(trailing->entries[0].valueCount, 1);
}

// A number of an effect file that is not finite (or beyond a float) ends its
// list with a line naming the file: a reverb short of values falls back to
// its preset, and nothing unplayable reaches the device.
TEST_F(SoundDefsTest, NumbersThatAreNotFiniteEndThePropertiesWithALine) {
  roots.Install("mods/m/sounds/effects/bad.xml", Effects(R"(<SoundEffect ID="hall">
      <EFX type="reverb" properties="1 0.5 nan 0.9"/>
      <EFX type="equalizer" properties="1e308 2"/>
    </SoundEffect>)"));
  roots.Index({"mods/m"});
  SoundManager::LoadDefinitionFiles();
  const SoundManager::sEffectDef* hall = SoundManager::FindEffectDefinition(Utils::HashName("hall"));
  ASSERT_NE(hall, nullptr);
  ASSERT_EQ(hall->entryCount, 2);
  // 1 and 0.5 come before nan and are kept; the 0.9 after it is not read.
  ASSERT_EQ(hall->entries[0].valueCount, 2);
  EXPECT_EQ(hall->entries[0].values[1], 0.5f);
  // 1e308 fits a double but not a float, which ends near 3.4e38. As it is the first number, the
  // entry stays but has no values, and the 2 after it is not read.
  EXPECT_EQ(hall->entries[1].valueCount, 0);
  EXPECT_TRUE(
      log.Has("[Warning] EFX of SoundEffect hall: properties=\"nan\" is no finite number, default kept "
              "(mods/m/sounds/effects/bad.xml line 2)\n"))
      << log.Text();
  EXPECT_TRUE(
      log.Has("[Warning] EFX of SoundEffect hall: properties=\"1e308\" is no finite number, default kept "
              "(mods/m/sounds/effects/bad.xml line 3)\n"));
}

TEST_F(SoundDefsTest, DuplicateEffectsReplaceTheEarlierRecord) {
  Load({{"sounds/effects/a.xml", Effects(R"(<SoundEffect ID="room"><EFX type="reverb" properties="1"/></SoundEffect>)")},
        {"sounds/effects/b.xml",
         Effects(R"(<SoundEffect ID="other"/><SoundEffect ID="room"><EFX type="equalizer" properties="2"/></SoundEffect>)")},
        {"sounds/effects/c.xml", R"(<Sounds><Sound ID="not_an_effect_file" channel="game" Path="x.wav"/></Sounds>)"}});
  const SoundManager::sEffectDef* room = SoundManager::FindEffectDefinition(Utils::HashName("room"));
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->entries[0].kind, SoundManager::EFFECT_EQUALIZER);
  EXPECT_EQ(room->index, 1);  // counted within its own file
  EXPECT_TRUE(log.Has("[Warning] SoundManager::MergeEffectsLibrary() duplicate effect ID or hash collision: room\n"));
  // Effect files are not sound files, and the other way round.
  EXPECT_EQ(SoundManager::FindDefinition(Utils::HashName("not_an_effect_file")), nullptr);
  // The two are room and other: the second room took the place of the first, and other counts
  // although it has no EFX.
  EXPECT_EQ(SoundManager::s_EffectDefinitions.size(), 2u);
}

TEST_F(SoundDefsTest, AModsFileOverlaysAndInstallOnlyFilesStay) {
  Data("sounds/base.xml", Sounds(R"(<Sound ID="kept" channel="game" Path="base.wav"/>
                                    <Sound ID="swapped" channel="game" Path="base.wav"/>)"));
  // Same path as the game's file, but only swapped is in it. As kept must survive, the two files
  // are merged record by record and the mod's does not hide the other.
  roots.Install("mods/m/sounds/base.xml", Sounds(R"(<Sound ID="swapped" channel="game" Path="mod.wav"/>)"));
  roots.Index({"mods/m"});
  SoundManager::LoadDefinitionFiles();
  ASSERT_NE(Find("kept"), nullptr);
  ASSERT_NE(Find("swapped"), nullptr);
  EXPECT_STREQ(Find("swapped")->path, "mod.wav");
}

// A mod's definition or effect file that does not parse, or has another
// root, is left out with a line and no box: the game's files of its path
// stand. The game's own broken file keeps its box.
TEST_F(SoundDefsTest, AModsBrokenFileIsLeftOutWithoutABox) {
  Data("sounds/base.xml", Sounds(R"(<Sound ID="kept" channel="game" Path="base.wav"/>)"));
  Data("sounds/effects/rooms.xml",
       Effects(R"(<SoundEffect ID="room"><EFX type="reverb" properties="1"/></SoundEffect>)"));
  // Three ways to be refused: this file breaks off inside an element, the next parses but has the
  // wrong root for an effect file, and the third breaks off and has no game file of the same path
  // behind it.
  roots.Install("mods/m/sounds/base.xml", "<Sounds><Sound ID=\"swapped\"");
  roots.Install("mods/m/sounds/effects/rooms.xml", Sounds(""));
  roots.Install("mods/m/sounds/new.xml", "<Sounds");
  roots.Index({"mods/m"});
  SoundManager::LoadDefinitionFiles();
  EXPECT_NE(Find("kept"), nullptr);
  // Nothing may be taken from the part of the mod's file that comes before the break.
  EXPECT_EQ(Find("swapped"), nullptr);
  EXPECT_NE(SoundManager::FindEffectDefinition(Utils::HashName("room")), nullptr);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().second;
  const char* const kLines[] = {
      "[Warning] SoundManager::LoadSoundsFile(): the mod \"mods/m\" (mods/m) gives mods/m/sounds/base.xml, "
      "which is refused: data/sounds/base.xml is read in its place\n",
      "[Warning] SoundManager::MergeEffectsLibrary(): the mod \"mods/m\" (mods/m) gives "
      "mods/m/sounds/effects/rooms.xml, which is refused: "
      "data/sounds/effects/rooms.xml is read in its place\n",
      "[Warning] SoundManager::LoadSoundsFile(): the mod \"mods/m\" (mods/m) gives mods/m/sounds/new.xml, "
      "which is refused; the game has no data/sounds/new.xml to read in its place\n"};
  for (const char* line : kLines) EXPECT_TRUE(log.Has(line)) << line << log.Text();

  // Now the broken file is the game's own. No box had come up until here, so the one checked below
  // stems from this second load.
  Data("sounds/own.xml", "<Sounds");
  roots.Index({"mods/m"});
  SoundManager::LoadDefinitionFiles();
  EXPECT_TRUE(HasBoxWith("FileManager::LoadXML(./data/sounds/own.xml) Error loading"))
      << (boxes.boxes.empty() ? "no box" : boxes.boxes.front().second);
}
}  // namespace
