// A mod's textures, shaders, sounds and music that the game refuses, as a
// player meets them: each case starts the game with one broken file in an active mod and
// goes through the menus by the window's input. The install's file stands in
// for the mod's (the same pixels, the sounds played), no error box is raised,
// and the log names the reader, the mod and its file once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/screens/gamegui.h"
#include "client/sound/soundmanager.h"
#include "client/sound/soundmanageropenal.h"
#include "core/net_test_support.h"
#include "core/os.h"
#include "core/utils.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

namespace {

// The same bytes at every run: no file of any format.
std::string Garbage(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = char(seed >> 24);
  }
  return bytes;
}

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
    std::string active;
    if (c) {
      ASSERT_TRUE(bm2test::WriteFile(mod + "/mod.xml", "<Mod name=\"Broken Mod\" gameVersion=\"1\"/>"));
      ASSERT_TRUE(bm2test::WriteFile(mod + "/" + c->file, c->bytes));
      active = "<Mods path0=\"" + mod + "\"/>";
    }
    ASSERT_TRUE(
        bm2test::WriteFile(user + "/options.xml",
                           "<?xml version=\"1.0\"?>\n<Options fileVersion=\"1\">" + active + "</Options>\n"));
    unlink((user + "/log.txt").c_str());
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

}  // namespace
