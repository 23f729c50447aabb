// The shipped sound data: the samples equal a fresh run of their generator,
// every sound the game and its data can play is defined, and every sample loads.
#include "sound_test_support.h"

#include <tinyxml2.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/filemanager.h"
#include "core/utils.h"
#include "sndgen.h"

namespace {
namespace fs = std::filesystem;

// Sounds the game plays by fixed names.
const char* const kFixedNames[] = {
    "gui_hover", "gui_click", "gui_disabled", "gui_purchase", "gui_chat_msg", "gui_game_pause", "gui_game_unpause",
    "gui_pencil_write", "logo", "alarm_sounded", "music_main_menu", "music_ingame", "music_win", "music_fail",
    "vox_cmdr_alpha", "vox_cmdr_bravo", "vox_cmdr_charlie", "vox_cmdr_delta", "vox_cmdr_host_sec",
    "vox_cmdr_susp_sec", "trpr_kneel", "trpr_stand", "melee_hit", "step_exterior_short", "step_interior_short",
    "step_long"};
// Voice lines, joined with the speaker's voice name.
const char* const kVoiceLines[] = {
    "VOX_AI_ARRESTED_FINISHED", "VOX_AI_FLEE_ESCAPE", "VOX_AI_FLEE_WHIMPER", "VOX_AI_START_COMBAT", "VOX_DYING",
    "VOX_SNIPER_NOTRDY", "VOX_SNIPER_TANGOINSIGHT", "VOX_SUICIDE_SHOUT", "VOX_THREATEN_HOSTAGE", "VOX_TRPR_CANT",
    "VOX_TRPR_EYESONTARGET", "VOX_TRPR_HANDCUFF", "VOX_TRPR_HOST_COME", "VOX_TRPR_HOST_WAIT", "VOX_TRPR_HOST_SEC",
    "VOX_TRPR_INJURED", "VOX_TRPR_ROGER", "VOX_TRPR_SUSP_SEC", "VOX_TRPR_TARGET_SEC", "VOX_VIP_ACTIVATED"};
// Added to the voices found in the data, so its lines are required even when no file names it. The
// line comes first in a joined name: "VOX_DYING" gives "VOX_DYINGmale_very_american".
const char kDefaultVoice[] = "male_very_american";

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
// The size test must come first: the sizes are unsigned, so for a suffix longer than s the
// subtraction would wrap and compare would throw out_of_range.
bool EndsWith(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// Names the data files give to sounds, voices and sound effects.
struct DataNames {
  std::set<std::string> sounds, voices, effects;

  // Walks e and its later siblings in the loop and their children by recursion, so one call on the
  // root element covers the whole document. A null e, as for an element without children, ends the
  // descent.
  void Scan(const tinyxml2::XMLElement* e) {
    for (; e; e = e->NextSiblingElement()) {
      // The parent of a root element is the document, for which ToElement returns null, hence the
      // test before its name is read. A plain "name" attribute counts as a sound only directly
      // below a "Sounds" element, since elsewhere it may name anything.
      const bool soundSlot = e->Parent() && e->Parent()->ToElement() &&
                             std::string(e->Parent()->ToElement()->Name()) == "Sounds";
      for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        const std::string name = a->Name(), value = a->Value();
        // An empty voice would otherwise demand the bare line names, such as "VOX_DYING", as
        // sounds.
        if (value.empty()) continue;
        if (name == "voice") voices.insert(value);
        if (name == "effectID") effects.insert(value);
        if (StartsWith(name, "sound") || StartsWith(name, "sfx") || EndsWith(name, "Sound") ||
            (soundSlot && name == "name"))
          sounds.insert(value);
      }
      Scan(e->FirstChildElement());
    }
  }
};

class SoundDataTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with
    // relative paths resolved against another directory.
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    bm2test::UseTempUserFolder();
    g_FileManager->Init();
  }
  // Runs for both tests, also after a failed assertion has ended the body early, so the static
  // sound state does not carry over into the next test.
  void TearDown() override {
    SoundManagerOpenAL::Shutdown();
    SoundManager::ClearDefinitions();
    g_FileManager->ClearIndex();
  }
  // Members are constructed before SetUp runs, so both recorders already exist while the file
  // manager is initialised.
  soundtest::LogCapture log;
  soundtest::ErrorBoxRecorder boxes;
};

TEST_F(SoundDataTest, CommittedSamplesEqualAFreshRun) {
  const fs::path descriptions = fs::path(bm2test::SourceDir()) / "tools/sndgen/sounds";
  const fs::path data = fs::path(bm2test::SourceDir()) / "data";
  std::set<std::string> described;
  for (const fs::directory_entry& e : fs::directory_iterator(descriptions)) {
    if (e.path().extension() != ".snd") continue;
    std::vector<sndgen::Sound> sounds;
    std::string error;
    ASSERT_TRUE(sndgen::ParseDescriptionFile(e.path().string(), sounds, error)) << error;
    for (const sndgen::Sound& sound : sounds) {
      // Recorded before the ogg check, so that encoded samples also count as described in the
      // reverse check below.
      described.insert(sound.path);
      if (sound.ogg) continue;  // encoded once, checked by loading below
      SCOPED_TRACE(sound.path);
      const std::vector<uint8_t> fresh = sndgen::Render(sound);
      const std::string committed = bm2test::ReadFile((data / sound.path).string());
      // Fatal on purpose: the memcmp below reads fresh.size() bytes from both buffers, which is
      // only valid when the sizes match.
      ASSERT_EQ(committed.size(), fresh.size()) << "run: cmake --build <build> --target sound_update_data";
      EXPECT_EQ(memcmp(committed.data(), fresh.data(), fresh.size()), 0);
    }
  }
  // Guards against an empty pass: with no descriptions found, the loop above would compare nothing
  // and still succeed.
  EXPECT_GE(described.size(), 100u);
  // Every committed sample comes from a description.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(data / "sounds")) {
    const std::string extension = e.path().extension().string();
    if (extension != ".wav" && extension != ".ogg") continue;
    // The path is taken relative to data, giving the form "sounds/x.wav", because the described
    // paths are relative to that folder too.
    EXPECT_TRUE(described.count(fs::relative(e.path(), data).string())) << e.path();
  }
}

TEST_F(SoundDataTest, EverySoundTheGameCanPlayIsDefinedAndLoads) {
  SoundManager::LoadDefinitionFiles();
  EXPECT_TRUE(boxes.boxes.empty());

  DataNames names;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(bm2test::SourceDir()) / "data")) {
    if (e.path().extension() != ".xml" || e.path().string().find("/data/sounds/") != std::string::npos) continue;
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(e.path().c_str()), tinyxml2::XML_SUCCESS) << e.path();
    names.Scan(document.FirstChildElement());
  }
  // These lower bounds catch a scan that stops recognising attributes, which would leave little to
  // check and let the test pass.
  EXPECT_GE(names.sounds.size(), 30u);
  EXPECT_GE(names.voices.size(), 4u);
  names.voices.insert(kDefaultVoice);
  std::set<std::string> wanted(names.sounds);
  wanted.insert(std::begin(kFixedNames), std::end(kFixedNames));
  // Each voice must have all 20 lines, so four voices alone ask for 80 names.
  for (const std::string& voice : names.voices)
    for (const char* line : kVoiceLines) wanted.insert(line + voice);
  // The lookup goes by hash, so the message prints the name, which a failed lookup could not show.
  for (const std::string& name : wanted)
    EXPECT_NE(SoundManager::FindDefinition(Utils::HashName(name.c_str())), nullptr) << "undefined sound " << name;
  for (const std::string& effect : names.effects) {
    const SoundManager::sEffectDef* def = SoundManager::FindEffectDefinition(Utils::HashName(effect.c_str()));
    EXPECT_NE(def, nullptr) << "undefined effect " << effect;
  }

  // Effects carry the values their kinds need.
  for (const auto& entry : SoundManager::s_EffectDefinitions) {
    SCOPED_TRACE(entry.second->id ? entry.second->id : "");
    ASSERT_GE(entry.second->entryCount, 1);
    for (int i = 0; i < entry.second->entryCount; ++i) {
      const SoundManager::sEffectEntry& e = entry.second->entries[i];
      EXPECT_EQ(e.valueCount, e.kind == SoundManager::EFFECT_REVERB ? 27 : 10);
    }
  }

  // Every sample loads, whole or as a stream.
  ASSERT_EQ(SoundManagerOpenAL::Init(), 0);
  for (const auto& entry : SoundManager::s_Definitions) {
    const SoundManager::sSoundDef& def = entry.second;
    SCOPED_TRACE(def.name);
    uint32_t handle = 0;
    int32_t duration = 0, size = 0;
    const bool ok = def.stream ? LoadSoundForStreaming(def.path, &handle, &duration, &size)
                               : LoadSound(def.path, &handle, &duration, &size);
    EXPECT_TRUE(ok);
    EXPECT_GT(duration, 0);
    // Releasing each buffer straight away keeps the loop from holding all whole samples at once.
    // Only handles from LoadSound are released this way.
    if (!def.stream) SoundManagerOpenAL::DeleteSoundBuffer(handle);
  }
  EXPECT_TRUE(boxes.boxes.empty());
  // The log has been recorded since the fixture was built, so this covers errors from reading the
  // definitions as well as from loading samples.
  EXPECT_FALSE(log.Has("[Error]"));
}
}  // namespace
