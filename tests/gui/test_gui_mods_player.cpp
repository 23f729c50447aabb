// A mod's textures, shaders, sounds and music that the game refuses, as a
// player meets them: each case starts the game with one broken file in an active mod and
// goes through the menus by the window's input. The install's file stands in
// for the mod's (the same pixels, the sounds played), no error box is raised,
// and the log names the reader, the mod and its file once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/passes/overlays.h"
#include "client/sound/soundmanager.h"
#include "client/sound/soundmanageropenal.h"
#include "common/actionwp/actionwp.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/ranksandxp.h"
#include "client/entities/dave_client.h"
#include "common/cvm/modellibrary.h"
#include "core/globals.h"
#include "core/net_test_support.h"
#include "core/os.h"
#include "core/random.h"
#include "core/utils.h"
#include "gui/gui_driver.h"
#include "gui/mission_player.h"
#include "harness/bm2_test.h"

namespace {

using bm2test::Garbage;
using bm2test::ReplaceAll;

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}

// A true-colour TGA whose header declares 65535 x 65535 pixels over 4 KiB.
std::string GiantTga() {
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = t[13] = t[14] = t[15] = char(0xFF);
  t[16] = 32;
  return t + Garbage(4096, 7);
}

// A 16-bit mono WAV of 400 samples whose data chunk claims 0xFFFFFFF0 bytes.
std::string GiantDataWav() {
  std::string w = "RIFF";
  Put32(w, 36 + 800);
  w += "WAVEfmt ";
  Put32(w, 16);
  Put16(w, 1);
  Put16(w, 1);
  Put32(w, 22050);
  Put32(w, 44100);
  Put16(w, 2);
  Put16(w, 16);
  w += "data";
  Put32(w, 0xFFFFFFF0u);
  return w + std::string(800, '\0');
}

// The source a sound was given for an owner; null when none holds it.
const SoundManagerOpenAL::sSource* SourceOf(const char* sound, int32_t owner) {
  for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
    const SoundManagerOpenAL::sSource& s = SoundManagerOpenAL::s_Sources[i];
    if (s.soundHash == Utils::HashName(sound) && s.ownerId == owner) return &s;
  }
  return nullptr;
}

// The main menu's entries a player can point at.
std::vector<const GUI::Item*> MenuButtons(const guitest::GameDriver& driver) {
  std::vector<const GUI::Item*> buttons;
  const GUI::Item* panel = driver.Find("Menu_Main_Panel");
  for (const GUI::Item* child = panel ? panel->FirstChild() : nullptr; child; child = child->NextSibling())
    if (child->GetType() == GUI::TYPE_BUTTON && !child->hidden) buttons.push_back(child);
  return buttons;
}

enum eKind { PICTURE, SOUND, MUSIC };

struct sCase {
  const char* name;
  eKind kind;
  const char* file;  // below data/, given by the mod
  std::string bytes;
  const char* reader;
};

// What the game without the mod shows and plays.
struct sReference {
  std::vector<uint8_t> menu;
  int32_t hoverSize = 0, hoverDuration = 0;
};

class GuiModsPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    user = bm2test::UseTempUserFolder();
    mod = user + "/mods/broken";
  }
  void TearDown() override {
    std::filesystem::remove_all(mod);
    unlink((user + "/options.xml").c_str());
  }

  // Options with the mod active, or none; the last run's log gone.
  void Prepare(const sCase* c) {
    std::filesystem::remove_all(mod);
    std::vector<std::string> active;
    if (c) {
      ASSERT_TRUE(bm2test::WriteFile(mod + "/mod.xml", "<Mod name=\"Broken Mod\" gameVersion=\"1\"/>"));
      ASSERT_TRUE(bm2test::WriteFile(mod + "/" + c->file, c->bytes));
      active.push_back(mod);
    }
    ASSERT_TRUE(guitest::WriteModsOptions(user, active));
  }

  // The menu drawn a few frames after it shows, the same frame in every run:
  // the cursor in a corner, over no entry wherever the last game left it.
  void ToSettledMenu(guitest::GameDriver& driver) {
    ASSERT_TRUE(driver.ToMenus()) << driver.Log();
    driver.MoveTo(2, 2);
    driver.Frames(3);
  }

  std::string Line(const sCase& c) const {
    return std::string("[Warning] ") + c.reader + ": the mod \"Broken Mod\" (" + mod + ") gives " + mod +
           "/" + c.file + ", which is refused: data/" + c.file + " is read in its place\n";
  }

  std::string user, mod;
};

// Every case of a broken texture, shader, sound or music file over the install's,
// each against one run of the game without the mod.
TEST_F(GuiModsPlayer, ARefusedTextureSoundOrTrackGivesWayToTheInstallsWithoutABox) {
  const std::string cut = bm2test::ReadFile(bm2test::SourceDir() + "/data/sounds/music/main_menu.ogg");
  ASSERT_GT(cut.size(), 4000u);
  const sCase kCases[] = {
      {"button texture of garbage", PICTURE, "textures/gui/button.tga", Garbage(4114, 1),
       "TextureManager::Load()"},
      {"button texture with a giant header", PICTURE, "textures/gui/button.tga", GiantTga(),
       "TextureManager::Load()"},
      {"menu background that is no DDS", PICTURE, "textures/gui/menu_background.dds",
       "This file only calls itself a DDS.\n" + Garbage(2000, 3), "TextureManager::Load()"},
      {"text shader that does not compile", PICTURE, "shaders/font.frag", "#version 140\n" + Garbage(600, 6),
       "sShaderProgram::BuildShader()"},
      {"text shader that does not link", PICTURE, "shaders/font.frag",
       "#version 140\n"
       "vec4 Elsewhere();\n"
       "out vec4 outFragColor;\n"
       "void main() { outFragColor = Elsewhere(); }\n",
       "sShaderProgram::CreateProgram()"},
      {"hover sound of garbage", SOUND, "sounds/gui/hover.wav", Garbage(1964, 4), "LoadSound()"},
      {"hover sound with a giant data length", SOUND, "sounds/gui/hover.wav", GiantDataWav(), "LoadSound()"},
      {"menu music of garbage", MUSIC, "sounds/music/main_menu.ogg", Garbage(18000, 5),
       "LoadSoundForStreaming()"},
      // Cut inside its setup header.
      {"menu music cut short", MUSIC, "sounds/music/main_menu.ogg", cut.substr(0, 2000),
       "LoadSoundForStreaming()"},
  };

  sReference reference;
  {
    SCOPED_TRACE("without the mod");
    Prepare(nullptr);
    nettest::ErrorBoxRecorder boxes;
    guitest::GameDriver driver;
    ASSERT_TRUE(driver.Start(800, 450)) << driver.Log();
    ToSettledMenu(driver);
    reference.menu = driver.backBuffer;
    const SoundManager::sLoadedSound* hover = SoundManager::GetSoundData(Utils::HashName("gui_hover"));
    ASSERT_TRUE(hover && hover->handle != 0);
    reference.hoverSize = hover->size;
    reference.hoverDuration = hover->duration;
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  }

  for (const sCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Prepare(&c);
    nettest::ErrorBoxRecorder boxes;
    guitest::GameDriver driver;
    ASSERT_TRUE(driver.Start(800, 450)) << driver.Log();
    ToSettledMenu(driver);
    const std::vector<const GUI::Item*> buttons = MenuButtons(driver);
    ASSERT_GE(buttons.size(), 4u);

    if (c.kind == PICTURE) {
      // The whole menu, buttons, texts and background, as without the mod.
      ASSERT_EQ(driver.backBuffer.size(), reference.menu.size());
      size_t differing = 0;
      int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
      for (size_t i = 0; i < reference.menu.size(); ++i) {
        if (driver.backBuffer[i] == reference.menu[i]) continue;
        ++differing;
        const int px = int(i / 4) % driver.width, py = int(i / 4) / driver.width;
        x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
      }
      EXPECT_EQ(differing, 0u) << "bytes unlike the menu without the mod, in " << x0 << "," << y0 << " - "
                               << x1 << "," << y1;
    }
    if (c.kind == SOUND) {
      // Every entry pointed at plays the install's hover sound for it.
      for (const GUI::Item* button : buttons) {
        int x = 0, y = 0;
        ASSERT_TRUE(driver.ItemPoint(button->name.text, 0.0f, 0.0f, &x, &y));
        driver.MoveTo(x, y);
        driver.Frame();
        const SoundManagerOpenAL::sSource* source = SourceOf("gui_hover", int32_t(button->id));
        ASSERT_NE(source, nullptr) << button->name.text;
        EXPECT_NE(source->buffer, 0u);
        EXPECT_NE(source->buffer, 0xFFFFFFFFu);
      }
      const SoundManager::sLoadedSound* hover = SoundManager::GetSoundData(Utils::HashName("gui_hover"));
      ASSERT_NE(hover, nullptr);
      EXPECT_EQ(hover->size, reference.hoverSize);
      EXPECT_EQ(hover->duration, reference.hoverDuration);
      EXPECT_EQ(bm2test::CountOf(driver.Log(), "LoadSound(data/sounds/gui/hover.wav) ...\n"), 1)
          << driver.Log();
    }
    if (c.kind == MUSIC) {
      // The install's track plays, and again after its tail (game time in
      // 100 ms frames): the mod's file is not read again.
      const uint32_t track = Utils::HashName("music_main_menu");
      ASSERT_EQ(g_GameClient->musicTrack, track);
      const SoundManagerOpenAL::sSource* source = SourceOf("music_main_menu", 0);
      ASSERT_NE(source, nullptr);
      EXPECT_TRUE(source->isStream);
      const SoundManager::sLoadedSound* music = SoundManager::GetSoundData(track);
      ASSERT_NE(music, nullptr);
      ASSERT_GT(music->duration, 0);
      const int32_t round = music->duration + 10000;
      EXPECT_GT(g_GameClient->musicTimer, 0);
      EXPECT_LE(g_GameClient->musicTimer, round);
      driver.frameUs = 100000;
      driver.readBack = false;
      int plays = 0;
      for (int32_t elapsed = 0, last = g_GameClient->musicTimer; elapsed < round + 1000; elapsed += 100) {
        driver.Frame();
        if (g_GameClient->musicTimer > last) {
          ++plays;
          EXPECT_EQ(g_GameClient->musicTimer, round) << "played again without its length";
        }
        last = g_GameClient->musicTimer;
      }
      EXPECT_EQ(plays, 1);
      EXPECT_EQ(
          bm2test::CountOf(driver.Log(), "LoadSoundForStreaming(data/sounds/music/main_menu.ogg) ...\n"), 1);
      EXPECT_EQ(bm2test::CountOf(driver.Log(), "Sound_OpenOgg(data/sounds/music/main_menu.ogg) refused"), 1);
    }

    // The menu is usable: Play opens the mission select, its close entry
    // brings the menu back.
    driver.readBack = true;
    ASSERT_TRUE(driver.Click("Menu_Main_Play"));
    EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_MissionSelect"));
    ASSERT_TRUE(driver.Click("MissionSelect_Close"));
    EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));

    const std::string log = driver.Log();
    EXPECT_EQ(bm2test::CountOf(log, Line(c)), 1) << Line(c) << log;
    // The shader builder's line names the mod's file it read, once.
    if (strncmp(c.file, "shaders/", 8) == 0)
      EXPECT_EQ(bm2test::CountOf(log, "sShaderProgram::BuildShader(" + mod + "/" + c.file + ")\n"), 1) << log;
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
    driver.Stop();
  }
}

// The game's own broken menu track (the user folder's data is no mod's):
// the sound loader's error box, once, and the track is not tried again at
// each of its rounds.
TEST_F(GuiModsPlayer, TheGamesOwnBrokenTrackBoxesOnceAndIsNotRetried) {
  const std::string own = user + "/data/sounds/music/main_menu.ogg";
  ASSERT_TRUE(bm2test::WriteFile(own, Garbage(18000, 5)));
  Prepare(nullptr);
  nettest::ErrorBoxRecorder boxes;
  guitest::GameDriver driver;
  ASSERT_TRUE(driver.Start(800, 450)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus()) << driver.Log();
  ASSERT_EQ(g_GameClient->musicTrack, Utils::HashName("music_main_menu"));
  ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.Texts();
  EXPECT_NE(boxes.boxes[0].second.find("SoundManager::Play() trying to play an invalid soundID="),
            std::string::npos)
      << boxes.boxes[0].second;
  const int reads =
      bm2test::CountOf(driver.Log(), "LoadSoundForStreaming(data/sounds/music/main_menu.ogg) ...\n");
  // 25 s of game time in the menu: a failed track of no length would have
  // been tried again after each 10 s tail.
  driver.frameUs = 100000;
  driver.readBack = false;
  driver.Frames(250);
  EXPECT_EQ(boxes.boxes.size(), 1u) << boxes.Texts();
  EXPECT_EQ(bm2test::CountOf(driver.Log(), "LoadSoundForStreaming(data/sounds/music/main_menu.ogg) ...\n"),
            reads);
  driver.Stop();
  unlink(own.c_str());
}


// ---------------------------------------------------------------- models and animation lists

// A mod's models (a human's body, a prop's, a wall's, an animation clip, one
// far past a model's size) and animation lists (garbage, empty, a folder), as
// a player meets them: from the menu, whose texts are words, through Sample
// House's deploy to a shot fired, with no error box on the way. Every human
// is drawn (a trooper's body fills his ring), a drag from a trooper draws
// his path, and each refused file has its line once and is read once. One
// game a row: independent files share a mod and a run; the animation lists
// share a run as three mods over one another, each read and refused alone.
class GuiModsInSampleHouse : public guitest::MissionPlayer {
 protected:
  // A game a row, started by the row: none for the suite.
  static void SetUpTestSuite() { s_Driver = new guitest::GameDriver; }
  static void TearDownTestSuite() {
    delete s_Driver;
    s_Driver = nullptr;
  }
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    user = bm2test::UseTempUserFolder();
  }
  void TearDown() override {
    driver.Stop();
    std::filesystem::remove_all(user + "/mods");
    unlink((user + "/options.xml").c_str());
  }

  // A file of a mod: its bytes, a folder in its place, or its bytes followed
  // by nothing up to a size (a sparse file).
  struct sGiven {
    const char* file;  // below the mod's folder
    std::string bytes;
    bool folder = false;
    off_t size = 0;
  };
  struct sGivingMod {
    const char* folder;  // below the user folder's mods
    const char* name;
    // Without a game version no conflict check stands between mods that give one path.
    bool versioned;
    std::vector<sGiven> files;
  };

  // The mods active in this order (the last winning), the last log gone.
  void Prepare(const std::vector<sGivingMod>& mods) {
    std::filesystem::remove_all(user + "/mods");
    std::vector<std::string> active;
    for (size_t i = 0; i < mods.size(); ++i) {
      const std::string folder = Folder(mods[i]);
      ASSERT_TRUE(bm2test::WriteFile(folder + "/mod.xml", std::string("<Mod name=\"") + mods[i].name + "\"" +
                                                              (mods[i].versioned ? " gameVersion=\"1\"" : "") +
                                                              "/>"));
      for (const sGiven& f : mods[i].files) {
        const std::string path = folder + "/" + f.file;
        if (f.folder) {
          ASSERT_TRUE(bm2test::WriteFile(path + "/notes.txt", "a folder where a file belongs"));
          continue;
        }
        ASSERT_TRUE(bm2test::WriteFile(path, f.bytes));
        if (f.size) ASSERT_EQ(truncate(path.c_str(), f.size), 0);
      }
      active.push_back(folder);
    }
    ASSERT_TRUE(guitest::WriteModsOptions(user, active));
  }
  std::string Folder(const sGivingMod& mod) const { return user + "/mods/" + mod.folder; }

  // The game with the prepared mods, at its main menu: the cheap frames of
  // the mission players, the scene drawn whole for its pixels.
  void StartAtMainMenu() {
    driver.antialiasing = 0;
    driver.lowCostShading = true;
    driver.renderScale = 100;
    Random_Seed(1);
    ASSERT_TRUE(driver.Start(kWidth, kHeight)) << driver.Log();
    ASSERT_TRUE(ToMainMenu()) << driver.Log();
  }

  // The main menu's title and entries read as words, not text ids.
  void ExpectMenuInWords() {
    const auto* title = dynamic_cast<const GUI::StaticText*>(driver.Find("Menu_Main_Title"));
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->GetText(), "Brackenmoor 2");
    const std::vector<const GUI::Item*> buttons = MenuButtons(driver);
    EXPECT_GE(buttons.size(), 4u);
    for (const GUI::Item* button : buttons) {
      const GUI::StaticText* label = static_cast<const GUI::Button*>(button)->texts[0];
      ASSERT_NE(label, nullptr);
      EXPECT_TRUE(label->GetText()[0] && label->GetText()[0] != '@') << label->GetText();
    }
  }

  // Every person of the map has his body drawn: a mesh under his skeleton.
  static void ExpectEveryHumanDrawn() {
    int humans = 0;
    for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
      const Human_Client* h = n->owner;
      SCOPED_TRACE(h->templateName);
      ++humans;
      ASSERT_GT(h->renderInstances.Count(), 0);
      const RenderInstance3D* body = g_GameRenderer->GetRenderInstance(h->renderInstances[0]);
      ASSERT_TRUE(body && body->vertexBuffer) << "no body to draw";
      ASSERT_NE(h->skeleton, nullptr);
      EXPECT_EQ(body->bones, h->skeleton->skinMatrices);
    }
    EXPECT_GE(humans, 7);  // two troopers, three hostiles, the hostage, the civilian
  }

  // The pixels inside a trooper's ring that his body makes: the frame as
  // drawn against the same frame with his body left out.
  int BodyPixelsInRing(Human_Client* h) {
    int cx = 0, cy = 0;
    if (!ToWindow(h->GetPosition(), &cx, &cy)) return -1;
    const float radius = SelectionRing_Size(g_GameRenderer->zoomFactor) * 0.5f / MetresPerPixel();
    RenderInstance3D* body =
        h->renderInstances.Count() > 0 ? g_GameRenderer->GetRenderInstance(h->renderInstances[0]) : nullptr;
    if (!body || !body->vertexBuffer) return 0;
    driver.Frame();
    const guitest::GameDriver& d = driver;
    std::vector<uint32_t> drawn, left;
    const auto ring = [&](std::vector<uint32_t>& out) {
      for (int y = cy - int(radius); y <= cy + int(radius); ++y)
        for (int x = cx - int(radius); x <= cx + int(radius); ++x)
          if (float((x - cx) * (x - cx) + (y - cy) * (y - cy)) <= radius * radius) out.push_back(d.Pixel(x, y));
    };
    ring(drawn);
    VertexBuffer* kept = body->vertexBuffer;
    body->vertexBuffer = nullptr;
    driver.Frame();
    ring(left);
    body->vertexBuffer = kept;
    driver.Frame();
    int differing = 0;
    for (size_t i = 0; i < drawn.size(); ++i) differing += !guitest::Near(drawn[i], left[i], 24);
    return differing;
  }

  // Each person's rounds in his magazines and his health, as the client
  // shows them: a shot takes a round from the one who fires, or health from
  // the one it hits.
  struct sArmed {
    int rounds = 0;
    float health = 0.0f;
  };
  static std::map<uint32_t, sArmed> Armed() {
    std::map<uint32_t, sArmed> out;
    for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
      sArmed& a = out[n->owner->GetId()];
      for (const Human_Client::sInventoryEntry& e : n->owner->inventory) a.rounds += e.rounds;
      a.health = n->owner->health;
    }
    return out;
  }
  static bool ShotSince(const std::map<uint32_t, sArmed>& before) {
    for (const auto& [id, now] : Armed()) {
      const auto was = before.find(id);
      if (was != before.end() && (now.rounds < was->second.rounds || now.health < was->second.health)) return true;
    }
    return false;
  }

  std::string user;
};

TEST_F(GuiModsInSampleHouse, AModsBrokenModelOrAnimationListGivesWayFromTheMenuToAShot) {
  constexpr const char* kCard = "data/maps/sample_house.xml";
  constexpr guitest::MapPoint kAssaultSpot = {-5.5f, -8.0f}, kSupportSpot = {-4.5f, -8.0f};
  // A model's head (version 101), then nothing: 200 MB that would load as a
  // model with no mesh.
  const std::string head("CVM\0\x65\0\0\0", 8);
  const sGivingMod models = {"models",
                             "Broken Models",
                             true,
                             {{"models/humans/humanoid.cvm", Garbage(51219, 11)},
                              {"models/props/chair.cvm", Garbage(3000, 12)},
                              {"models/structure/wall_brick.cvm", Garbage(3000, 13)},
                              {"models/humans/anims/crouch.cvm", Garbage(49541, 14)},
                              {"models/structure/door_wood.cvm", head, false, off_t(200) << 20}}};
  const char* kList = "animations/human_animations.xml";
  const sGivingMod garbageList = {"list_garbage", "Garbage List", false, {{kList, Garbage(6000, 15)}}};
  const sGivingMod emptyList = {"list_empty", "Empty List", false, {{kList, ""}}};
  const sGivingMod folderList = {"list_folder", "Folder List", false, {{kList, "", true}}};

  const auto refused = [&](const char* reader, const sGivingMod& mod, const std::string& file,
                           const std::string& instead) {
    return std::string("[Warning] ") + reader + ": the mod \"" + mod.name + "\" (" + Folder(mod) + ") gives " +
           Folder(mod) + "/" + file + ", which is refused: " + instead + " is read in its place\n";
  };
  const auto model = [&](const char* file, const std::string& why = "no model: it does not begin \"CVM\"") {
    return refused(("CModelLibrary::LoadModel() (" + why + ")").c_str(), models, file, std::string("data/") + file);
  };
  const auto listRead = [&](const sGivingMod& mod) { return "FileManager::LoadXML(" + Folder(mod) + "/" + kList; };
  const struct {
    const char* name;
    std::vector<sGivingMod> mods;
    // Each once: a file's line, and that it was read once.
    std::vector<std::string> once;
    std::vector<std::string> never;
  } kRows[] = {
      {"a body, a prop, a wall and a clip of garbage; a model of 200 MB",
       {models},
       {model("models/humans/humanoid.cvm"), model("models/props/chair.cvm"),
        model("models/structure/wall_brick.cvm"), model("models/humans/anims/crouch.cvm"),
        model("models/structure/door_wood.cvm", "209715200 bytes, more than the 67108864 a model may have"),
        "Loading data/models/humans/humanoid.cvm\n",
        "Loading data/models/props/chair.cvm\n", "Loading data/models/structure/wall_brick.cvm\n",
        "Loading data/models/humans/anims/crouch.cvm\n", "Loading data/models/structure/door_wood.cvm\n",
        "[Error] CLoader::LoadModel(" + Folder(models) + "/models/structure/door_wood.cvm) - 209715200 bytes, "
        "more than the 67108864 a model may have\n"},
       {}},
      {"an animation list of garbage, one empty and a folder, each over the next",
       {garbageList, emptyList, folderList},
       {refused("AnimationLibrary::LoadAll()", garbageList, kList, std::string("data/") + kList),
        refused("AnimationLibrary::LoadAll()", emptyList, kList, Folder(garbageList) + "/" + kList),
        refused("AnimationLibrary::LoadAll()", folderList, kList, Folder(emptyList) + "/" + kList),
        "[Error] " + listRead(garbageList) + ") Error loading", "[Error] " + listRead(emptyList) + ") Error loading",
        "FileManager::LoadXML(./data/animations/human_animations.xml) - "},
       {listRead(folderList)}},
  };

  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Prepare(row.mods);
    nettest::ErrorBoxRecorder boxes;
    // No block as large as a file a model may not be, held at any time.
    const bm2test::LargestAllocation largest;
    ASSERT_NO_FATAL_FAILURE(StartAtMainMenu());
    ExpectMenuInWords();

    ASSERT_TRUE(StartMission(kCard)) << driver.Log();
    ASSERT_TRUE(Deploy());
    ExpectEveryHumanDrawn();
    if (HasFatalFailure()) return;
    Human_Client* lead = Trooper(kSupportSpot);
    Human_Client* second = Trooper(kAssaultSpot);
    ASSERT_TRUE(lead && second);
    // Close to the squad: each body covers much of its ring.
    ASSERT_TRUE(Look({{-6.5f, -9.0f}, {-3.5f, -7.0f}}, 0.04f));
    for (Human_Client* h : {lead, second}) {
      const float ringPixels = 3.14159f * std::pow(SelectionRing_Size(g_GameRenderer->zoomFactor) * 0.5f /
                                                       MetresPerPixel(), 2.0f);
      const int px = BodyPixelsInRing(h);
      EXPECT_GT(px, int(ringPixels * 0.1f)) << "of " << ringPixels << " in the ring";
    }
    Shot("squad");

    // His path to the front door, drawn by a drag from him, the door opened
    // at its end; the world runs until someone fires.
    ASSERT_TRUE(Look({{-8, -9}, {8, -9}, {-8, 5}, {8, 5}}, 0.08f));
    ASSERT_TRUE(DrawPath(lead, {{-4, -6}, {-4, -3.8f}}));
    ASSERT_TRUE(PlanAtPathEnd(lead, ACTIONWP_DAVE_OPEN));
    const std::map<uint32_t, sArmed> before = Armed();
    ASSERT_TRUE(SetPaused(false));
    EXPECT_TRUE(Run([&] { return ShotSince(before); }, 60000)) << "no shot fired";
    Shot("fired");

    const std::string log = driver.Log();
    for (const std::string& line : row.once) EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
    for (const std::string& line : row.never) EXPECT_EQ(bm2test::CountOf(log, line), 0) << line;
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
    if (bm2test::LargestAllocation::Available()) EXPECT_LT(largest.Bytes(), size_t(CLoader::kMaxFileBytes));
    driver.Stop();
  }
}

// ---------------------------------------------------------------------------
// Into Sample House with a mod's translation that holds no text and
// templates that name what the game does not have. One game, two mods: the
// "Names Mod" gives an empty english.txt, a hostile whose gear, voice, gibs
// and animation set name nothing, and an M4 whose sounds, flare, tracer,
// shell and animation set name nothing; the "Folder Mod", above it, gives a
// folder named english.txt. Each gets its line once, the game's own file or
// value stands in, and no box comes up from the start to a shot of the M4.

using guitest::ElementOf;

class GuiModsMission : public guitest::MissionPlayer {
 protected:
  static constexpr const char* kCard = "data/maps/sample_house.xml";
  static constexpr const char* kSounds[] = {"Equip", "Unequip", "Reload", "ReloadEmpty", "Fire", "ShellDrop",
                                            "Empty"};

  static void SetUpTestSuite() {
    // The folder the suite's game takes as its user folder.
    const std::string user = bm2test::UseTempUserFolder();
    s_Names = user + "/mods/names";
    s_Folder = user + "/mods/folder";
    const std::string data = bm2test::SourceDir() + "/data/";
    // The hostile of Sample House's left room with his names changed.
    std::string hostile = ElementOf(bm2test::ReadFile(data + "entities/humans.xml"),
                                    "<Entity name=\"Hostile Rifleman\"", "Entity");
    int changed = ReplaceAll(hostile, "voice=\"hostile_male\" gibsEntity=\"Gibs\"",
                             "voice=\"No Such Voice\" gibsEntity=\"No Such Gibs\"");
    changed += ReplaceAll(hostile, "<Primary name=\"M4 Carbine\"/>", "<Primary name=\"No Such Gun\"/>");
    changed += ReplaceAll(hostile, "<Utility name=\"Frag Grenade\"/>", "<Utility name=\"No Such Grenade\"/>");
    changed += ReplaceAll(hostile, "<Human ", "<AnimationSet name=\"No Such Set\"/>\n<Human ");
    // The M4 with every name of its own changed.
    std::string m4 =
        ElementOf(bm2test::ReadFile(data + "equipment/firearms.xml"), "<Firearm name=\"M4 Carbine\"", "Firearm");
    changed += ReplaceAll(m4, "animationSet=\"rifle\"", "animationSet=\"No Such Set\"");
    changed += ReplaceAll(m4, "ejectingShellEntity=\"Shell 556\"", "ejectingShellEntity=\"No Such Shell\"");
    changed += ReplaceAll(m4, "tracerTemplate=\"tracer\"", "tracerTemplate=\"no_such_tracer\"");
    changed += ReplaceAll(m4, "<Flare particles=\"flash\"/>", "<Flare particles=\"no_such_flash\"/>");
    for (const char* sound : kSounds) {
      const std::string open = std::string("<") + sound + " name=\"";
      const size_t at = m4.find(open);
      if (at == std::string::npos) continue;
      m4.replace(at + open.size(), m4.find('"', at + open.size()) - at - open.size(),
                 std::string("no_such_") + sound);
      ++changed;
    }
    s_Prepared = changed == 15;
    const std::string &names = s_Names, &folder = s_Folder;
    bm2test::WriteFile(names + "/mod.xml", "<Mod name=\"Names Mod\" gameVersion=\"1\"/>");
    bm2test::WriteFile(names + "/localization/english.txt", "");
    bm2test::WriteFile(names + "/entities/names.xml", "<Entities>\n" + hostile + "\n</Entities>\n");
    bm2test::WriteFile(names + "/equipment/names.xml", "<Equipment>\n" + m4 + "\n</Equipment>\n");
    bm2test::WriteFile(folder + "/mod.xml", "<Mod name=\"Folder Mod\" gameVersion=\"1\"/>");
    bm2test::WriteFile(folder + "/localization/english.txt/keep", "a folder, not a file\n");
    // The folder's mod is added last: its file is found first.
    s_StartBoxes = SetUpTestSuiteWithMods({names, folder});
  }
  static void TearDownTestSuite() { TearDownTestSuiteWithMods({s_Names, s_Folder}); }

  // Pixels of the human's body inside his ring: around where his chest is
  // drawn, colours unlike the ground just outside his ring.
  int BodyPixels(const Human_Client* human) const {
    const Vector3 at = human->GetPosition();
    int cx = 0, cy = 0, ex = 0, ey = 0;
    if (!ToWindow(Vector3(at.x, 1.2f, at.z), &cx, &cy, 4) || !ToWindow(Vector3(at.x + 0.8f, 0.0f, at.z), &ex, &ey))
      return -1;
    // The ground: a ring of pixels 0.8 m from him.
    const int r = std::max(2, std::abs(ex - cx));
    int ground[3] = {0, 0, 0}, n = 0;
    for (int i = 0; i < 16; ++i) {
      const float a = float(i) * 0.3927f;
      const uint32_t p = driver.Pixel(cx + int(float(r) * std::cos(a)), cy + int(float(r) * std::sin(a)));
      ground[0] += int(p >> 16 & 0xFF), ground[1] += int(p >> 8 & 0xFF), ground[2] += int(p & 0xFF), ++n;
    }
    const uint32_t mean = uint32_t(ground[0] / n) << 16 | uint32_t(ground[1] / n) << 8 | uint32_t(ground[2] / n);
    int body = 0;
    const int inner = std::max(1, r / 4);
    for (int y = cy - inner; y <= cy + inner; ++y)
      for (int x = cx - inner; x <= cx + inner; ++x) body += !guitest::Near(driver.Pixel(x, y), mean, 40);
    return body;
  }

  static inline std::string s_Names, s_Folder;
  static inline bool s_Prepared = false;
  static inline int s_StartBoxes = 0;
};

TEST_F(GuiModsMission, AnEmptyOrFolderTranslationAndTemplatesNamingNothingGiveWayWithoutABox) {
  ASSERT_TRUE(s_Prepared) << "the install's hostile or M4 is no longer as this test changes them";
  const std::string &names = s_Names, &folder = s_Folder;
  const auto mod = [](const char* name, const std::string& path) {
    return std::string("the mod \"") + name + "\" (" + path + ")";
  };
  // The menu in words: each entry's label its text, not its id.
  for (const GUI::Item* button : MenuButtons(driver)) {
    const GUI::StaticText* label = static_cast<const GUI::Button*>(button)->texts[0];
    ASSERT_NE(label, nullptr);
    EXPECT_NE(label->GetText()[0], '@') << button->name.text;
  }
  const auto* play = static_cast<const GUI::Button*>(driver.Find("Menu_Main_Play"));
  ASSERT_TRUE(play && play->texts[0]);
  EXPECT_STREQ(play->texts[0]->GetText(), "Play");

  Seed(2);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  // Both troopers on their spots above the house, seen close.
  ASSERT_TRUE(Look({{-6.5f, -9}, {-2.5f, -7}}, 0.04f));
  // The cursor off the squad: no hover card over them.
  driver.MoveTo(driver.width / 2, driver.height - 4);
  driver.Frames(3);
  Shot("deployed");
  int troopers = 0;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
    const Human_Client* h = n->owner;
    if (!h->IsTrooper() || h->hidden) continue;
    ++troopers;
    // An unseen body leaves the ground's colour there (a pixel or two unlike it).
    EXPECT_GT(BodyPixels(h), 20) << "no body drawn in the ring at " << h->GetPosition().x << ", "
                                << h->GetPosition().z;
  }
  EXPECT_EQ(troopers, 2);

  // The assault trooper, who carries the M4, to the front door, which he
  // opens on the hostile's room.
  Human_Client* assault = Trooper({-5.5f, -8.0f});
  ASSERT_NE(assault, nullptr);
  ASSERT_TRUE(Look({{-8, -9}, {8, -9}, {-8, 5}, {8, 5}}, 0.08f));
  ASSERT_TRUE(DrawPath(assault, {{-4, -6}, {-4, -3.8f}}));
  ASSERT_TRUE(PlanAtPathEnd(assault, ACTIONWP_DAVE_OPEN));
  ASSERT_TRUE(SetPaused(false));
  // Until the M4 is heard: its fire sound is the game's own.
  const auto m4Heard = [] {
    for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i)
      if (SoundManagerOpenAL::s_Sources[i].soundHash == Utils::HashName("m4_fire")) return true;
    return false;
  };
  EXPECT_TRUE(Run(m4Heard, 30000)) << "no shot of the M4";
  Shot("shot");

  EXPECT_EQ(s_StartBoxes + s_Boxes, 0);
  ExpectNoErrors();
  const std::string log = driver.Log();
  const auto refused = [&](const std::string& who, const std::string& file, const std::string& instead) {
    return "[Warning] CLocalizationManager::LoadAll(): " + who + " gives " + file + ", which is refused: " + instead +
           " is read in its place\n";
  };
  const auto named = [&](const char* reader, const char* file, const char* tmpl, const std::string& what,
                         const std::string& name, const std::string& outcome) {
    return std::string("[Warning] ") + reader + ": " + mod("Names Mod", names) + " gives " + names + "/" + file +
           ", whose '" + tmpl + "' names the " + what + " '" + name + "', which the game does not have: " +
           outcome + "\n";
  };
  const auto below = [](const char* file, const char* value) {
    return std::string("the value of data/") + file + " (" + value + ") is used in its place";
  };
  const std::string gear = below("entities/humans.xml", "'M4 Carbine', 'Frag Grenade'");
  std::vector<std::string> lines = {
      refused(mod("Folder Mod", folder), folder + "/localization/english.txt",
              names + "/localization/english.txt"),
      refused(mod("Names Mod", names), names + "/localization/english.txt", "data/localization/english.txt"),
      named("ObjectLibrary::Load()", "entities/names.xml", "Hostile Rifleman", "equipment", "No Such Gun", gear),
      named("ObjectLibrary::Load()", "entities/names.xml", "Hostile Rifleman", "equipment", "No Such Grenade", gear),
      named("ObjectLibrary::Load()", "entities/names.xml", "Hostile Rifleman", "gibs entity", "No Such Gibs",
            below("entities/humans.xml", "'Gibs'")),
      named("AnimationLibrary::LoadAll()", "entities/names.xml", "Hostile Rifleman", "animation set", "No Such Set",
            below("entities/humans.xml", "'default'")),
      named("SoundManager::Init()", "entities/names.xml", "Hostile Rifleman", "voice", "No Such Voice",
            below("entities/humans.xml", "'hostile_male'")),
      named("ObjectLibrary::Load()", "equipment/names.xml", "M4 Carbine", "muzzle flare particles", "no_such_flash",
            below("equipment/firearms.xml", "'flash'")),
      named("ObjectLibrary::Load()", "equipment/names.xml", "M4 Carbine", "tracer particles", "no_such_tracer",
            below("equipment/firearms.xml", "'tracer'")),
      named("ObjectLibrary::Load()", "equipment/names.xml", "M4 Carbine", "shell entity", "No Such Shell",
            below("equipment/firearms.xml", "'Shell 556'")),
      named("AnimationLibrary::LoadAll()", "equipment/names.xml", "M4 Carbine", "animation set", "No Such Set",
            below("equipment/firearms.xml", "'rifle'")),
  };
  const std::string m4 = bm2test::ReadFile(bm2test::SourceDir() + "/data/equipment/firearms.xml");
  for (const char* sound : kSounds) {
    const std::string open = std::string("<") + sound + " name=\"";
    const size_t at = m4.find(open);
    if (at == std::string::npos) continue;
    const std::string value = m4.substr(at + open.size(), m4.find('"', at + open.size()) - at - open.size());
    lines.push_back(named("SoundManager::Init()", "equipment/names.xml", "M4 Carbine", std::string(sound) + " sound",
                          std::string("no_such_") + sound, below("equipment/firearms.xml", ("'" + value + "'").c_str())));
  }
  for (const std::string& line : lines) EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
  // Each of the mod's files read once.
  for (const char* file : {"entities/names.xml", "equipment/names.xml"})
    EXPECT_EQ(bm2test::CountOf(log, "FileManager::LoadXML(" + names + "/" + file + ")"), 1) << file;
}

// ---------------------------------------------------------------------------
// A mod's data file of random bytes, each alone: the game's settings, the
// rank tables, the ring's buttons, the behaviours' two files and the ground's
// materials; and a mod whose hostile names a model, a texture and a portrait
// (his concealed identity's too) that no file holds, beside folders where
// three content files belong. Each row is one
// game, played in Sample House as in the rows above: deployed, the ground
// drawn, every human drawn, the front door opened from the ring, the
// hostiles about as their brains have them; each refusal's line once, the
// mod's file read once, no box and no other error.

// The mean brightness (0-255) of a 9 x 9 patch of the frame; -1 off the window.
int PatchBrightness(const guitest::GameDriver& driver, int x, int y) {
  if (x < 4 || y < 4 || x >= driver.width - 4 || y >= driver.height - 4) return -1;
  int sum = 0;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      const uint32_t p = driver.Pixel(x + dx, y + dy);
      sum += int((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3;
    }
  return sum / 81;
}

TEST_F(GuiModsInSampleHouse, AModsRefusedDataFileOrPathToNothingGivesWayInPlay) {
  constexpr const char* kCard = "data/maps/sample_house.xml";
  constexpr guitest::MapPoint kSupportSpot = {-4.5f, -8.0f}, kFrontDoor = {-4.0f, -5.0f};
  // Open ground south of the house, clear of the squad.
  constexpr guitest::MapPoint kGround[] = {{2.0f, -8.0f}, {6.0f, -9.0f}, {-1.0f, -11.0f}};
  const std::string data = bm2test::SourceDir() + "/data/";
  std::string hostile = ElementOf(bm2test::ReadFile(data + "entities/humans.xml"),
                                  "<Entity name=\"Hostile Rifleman\"", "Entity");
  const int changed =
      ReplaceAll(hostile, "model=\"data/models/humans/humanoid.cvm\"", "model=\"data/models/humans/no_such_model.cvm\"") +
      ReplaceAll(hostile, "diffuseTex=\"data/textures/humans/hostile.dds\"",
                 "diffuseTex=\"data/textures/humans/no_such_skin.dds\"") +
      // His concealed identity (he has none of his own) copies the portrait.
      ReplaceAll(hostile, "portrait=\"data/textures/portraits/hostile_1.dds\"",
                 "portrait=\"data/textures/portraits/no_such_face.dds\"");
  ASSERT_EQ(changed, 3) << "the install's hostile is no longer as this test changes him";

  const auto refused = [&](const char* reader, const sGivingMod& mod, const std::string& file) {
    return std::string("[Warning] ") + reader + ": the mod \"" + mod.name + "\" (" + Folder(mod) + ") gives " +
           Folder(mod) + "/" + file + ", which is refused: data/" + file + " is read in its place\n";
  };
  struct sRow {
    const char* name;
    sGivingMod mod;
    const char* reader;  // of the refused file, for the six
  };
  const auto broken = [](const char* file, uint32_t seed) {
    return sGivingMod{"data_file", "Broken Data", true, {{file, Garbage(3000, seed)}}};
  };
  const sRow kRows[] = {
      {"gameplay settings", broken("gameplay_settings.xml", 21), "ObjectLibrary::LoadGameplaySettings()"},
      {"rank tables", broken("ranks_and_xp_tables.xml", 22), "RanksAndXP::Init()"},
      {"ring buttons", broken("action_waypoints.xml", 23), "ActionWP_Client::LoadSettings()"},
      {"common behaviours", broken("ai/common.xml", 24), "BehaviorManager::Init()"},
      {"roles", broken("ai/roles.xml", 25), "BehaviorManager::Init()"},
      {"terrain materials", broken("terrain/materials.xml", 26), "Terrain::LoadMaterialLibrary()"},
      {"a model and a texture that are nowhere; folders for content files",
       {"paths",
        "Paths To Nothing",
        true,
        {{"entities/nobody.xml", "<Entities>\n" + hostile + "\n</Entities>\n"},
         {"effects/effects.xml", "", true},
         {"entities/props.xml", "", true},
         {"sounds/gui.xml", "", true}}},
       nullptr},
  };

  // A row that fails stops there; the next row plays all the same.
  const auto play = [&](const sRow& row) {
    Prepare({row.mod});
    nettest::ErrorBoxRecorder boxes;
    ASSERT_NO_FATAL_FAILURE(StartAtMainMenu());
    ASSERT_TRUE(StartMission(kCard)) << driver.Log();
    ASSERT_TRUE(Deploy());
    ExpectEveryHumanDrawn();

    // The house and the ground round it, the ground lit, not black.
    ASSERT_TRUE(Look({{-8, -12}, {8, -12}, {-8, 5}, {8, 5}}, 0.1f));
    for (const guitest::MapPoint& at : kGround) {
      int x = 0, y = 0;
      ASSERT_TRUE(ToWindow(Vector3(at.x, 0.0f, at.z), &x, &y, 8));
      EXPECT_GT(PatchBrightness(driver, x, y), 40) << "the ground at " << at.x << ", " << at.z;
    }
    Shot("deployed");

    // The front door opened from the ring at his path's end, while the
    // hostiles go about as their brains have them: one of them moves.
    Human_Client* lead = Trooper(kSupportSpot);
    Dave_Client* front = Door(kFrontDoor);
    ASSERT_TRUE(lead && front);
    ASSERT_TRUE(DrawPath(lead, {{-4, -6}, {-4, -3.8f}}));
    ASSERT_TRUE(PlanAtPathEnd(lead, ACTIONWP_DAVE_OPEN)) << "no door action on the ring";
    std::map<const Human_Client*, Vector3> start;
    for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next)
      if (n->owner->GetHumanType() == HUMAN_BADGUY) start[n->owner] = n->owner->GetPosition();
    ASSERT_FALSE(start.empty());
    const auto hostileMoved = [&] {
      for (const auto& [h, at] : start)
        if ((h->GetPosition() - at).Length() > 1.0f) return true;
      return false;
    };
    ASSERT_TRUE(SetPaused(false));
    bool opened = false, moved = false;
    Run([&] { return (opened = opened || DoorOpen(front)) && (moved = moved || hostileMoved()); }, 60000);
    EXPECT_TRUE(opened) << "the front door did not open";
    EXPECT_TRUE(moved) << "no hostile moved";
    Shot("played");

    const std::string log = driver.Log();
    std::vector<std::string> once;
    std::string allowedError;  // the one error line the row's mod brings
    if (row.reader) {
      const char* file = row.mod.files[0].file;
      once = {refused(row.reader, row.mod, file), "FileManager::LoadXML(" + Folder(row.mod) + "/" + file + ")"};
      allowedError = "[Error] FileManager::LoadXML(" + Folder(row.mod) + "/" + file + ")";
    } else {
      const std::string given = "[Warning] ObjectLibrary::Load(): the mod \"Paths To Nothing\" (" + Folder(row.mod) +
                                ") gives " + Folder(row.mod) + "/entities/nobody.xml, whose 'Hostile Rifleman' names ";
      once = {given + "the model 'data/models/humans/no_such_model.cvm', which names no file: the value of "
                      "data/entities/humans.xml ('data/models/humans/humanoid.cvm') is used in its place\n",
              given + "the texture 'data/textures/humans/no_such_skin.dds', which names no file: the value of "
                      "data/entities/humans.xml ('data/textures/humans/hostile.dds') is used in its place\n",
              given + "the portrait 'data/textures/portraits/no_such_face.dds', which names no file: the value of "
                      "data/entities/humans.xml ('data/textures/portraits/hostile_1.dds') is used in its place\n",
              refused("ObjectLibrary::Load()", row.mod, "effects/effects.xml"),
              refused("ObjectLibrary::Load()", row.mod, "entities/props.xml"),
              refused("SoundManager::LoadSoundsFile()", row.mod, "sounds/gui.xml")};
      EXPECT_EQ(bm2test::CountOf(log, "no_such_model.cvm) failed"), 0);
    }
    for (const std::string& line : once) EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
    for (size_t at = log.find("[Error]"); at != std::string::npos; at = log.find("[Error]", at + 1))
      if (allowedError.empty() || log.compare(at, allowedError.size(), allowedError) != 0)
        ADD_FAILURE() << log.substr(at, log.find('\n', at) - at);
    for (const char* broke : {"no brain", "Could not find parent", "could not find"})
      EXPECT_EQ(bm2test::CountOf(log, broke), 0) << broke;
    EXPECT_GT(RanksAndXP::trooperRanks.Count(), 0);
    ASSERT_NE(g_ObjectLibrary, nullptr);
    EXPECT_GT(g_ObjectLibrary->humanParams.entries.Count(), 0);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  };
  for (const sRow& row : kRows) {
    SCOPED_TRACE(row.name);
    play(row);
    driver.Stop();
  }
}

}  // namespace
