// A mod's own mission pack, its animation lists, its font faces and a mod
// whose mod.xml is broken, as a player meets them in one game started with
// all five active. The "Pack Mod" gives a pack whose picture is missing,
// holding a new mission without its thumbnail, one whose thumbnail is random
// bytes and a map that is not there;
// the "Anim Mod" gives the game's two animation lists changed (the clip of
// the animation "human_idle", and the handle "idle" of the set "default"
// bound to a new animation); "Garbage Face" and, above it, "Empty Face" give
// the game's face DejaVuSans.ttf as random bytes and as an empty file; the
// "Broken Mod" has random bytes for its mod.xml.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/cvm/modellibrary.h"
#include "core/globals.h"
#include "core/options.h"
#include "gui/gui_driver.h"
#include "gui/mission_player.h"
#include "harness/bm2_test.h"

namespace {
using bm2test::ReplaceAll;

class GuiModsPack : public guitest::MissionPlayer {
 protected:
  static constexpr const char* kModHouse = "data/maps/mod_house.xml";
  static constexpr const char* kModYard = "data/maps/mod_yard.xml";
  static constexpr const char* kModClip = "data/models/humans/anims/interact.cvm";
  static constexpr const char* kNewClip = "data/models/humans/anims/sit.cvm";
  static constexpr const char* kGameClip = "data/models/humans/anims/idle.cvm";

  static void SetUpTestSuite() {
    const std::string user = bm2test::UseTempUserFolder();
    s_Mods = user + "/mods";
    const std::string data = bm2test::SourceDir() + "/data/";
    const std::string pack = s_Mods + "/pack", anim = s_Mods + "/anim";
    bm2test::WriteFile(pack + "/mod.xml", "<Mod name=\"Pack Mod\" gameVersion=\"1\"/>");
    bm2test::WriteFile(pack + "/maps_bundles/mod_pack.xml",
                       "<Maps><Bundle name=\"Mod Pack\" img=\"data/textures/gui/missionselect/mod_pack.tga\">"
                       "<Map source=\"data/maps/mod_house.xml\"/><Map source=\"data/maps/no_such_map.xml\"/>"
                       "<Map source=\"data/maps/mod_yard.xml\"/></Bundle></Maps>");
    std::string house = bm2test::ReadFile(data + "maps/sample_house.xml");
    int changed = ReplaceAll(house, "<Map name=\"Sample House\">", "<Map name=\"Mod House\">");
    bm2test::WriteFile(pack + "/maps/mod_house.xml", house);
    // A second mission whose thumbnail is there, but random bytes that call themselves a PNG.
    ReplaceAll(house, "<Map name=\"Mod House\">", "<Map name=\"Mod Yard\">");
    bm2test::WriteFile(pack + "/maps/mod_yard.xml", house);
    bm2test::WriteFile(pack + "/maps/mod_yard_thumb.png",
                       std::string("\x89PNG\r\n\x1a\n", 8) + bm2test::Garbage(3000, 23));

    std::string list = bm2test::ReadFile(data + "animations/human_animations.xml");
    changed += ReplaceAll(list, std::string("<File name=\"") + kGameClip + "\"/>",
                       std::string("<File name=\"") + kModClip + "\"/>");
    changed += ReplaceAll(list, "</Animations>",
                       std::string("  <Animation name=\"mod_idle\" loop=\"true\"><File name=\"") + kNewClip +
                           "\"/></Animation>\n</Animations>");
    std::string sets = bm2test::ReadFile(data + "animations/human_sets.xml");
    const std::string idle = "<Animation handle=\"idle\" name=\"human_idle\"/>";
    const size_t first = sets.find(idle);
    if (first != std::string::npos && sets.find("<AnimationSet name=\"default\">") < first &&
        sets.find("</AnimationSet>") > first) {
      sets.replace(first, idle.size(), "<Animation handle=\"idle\" name=\"mod_idle\"/>");
      ++changed;
    }
    s_Prepared = changed == 4;
    bm2test::WriteFile(anim + "/mod.xml", "<Mod name=\"Anim Mod\" gameVersion=\"1\"/>");
    bm2test::WriteFile(anim + "/animations/human_animations.xml", list);
    bm2test::WriteFile(anim + "/animations/human_sets.xml", sets);

    // Without a game version: two mods giving one path are not taken for a conflict.
    bm2test::WriteFile(s_Mods + "/garbage_face/mod.xml", "<Mod name=\"Garbage Face\"/>");
    bm2test::WriteFile(s_Mods + "/garbage_face/fonts/DejaVuSans.ttf", bm2test::Garbage(40000, 21));
    bm2test::WriteFile(s_Mods + "/empty_face/mod.xml", "<Mod name=\"Empty Face\"/>");
    bm2test::WriteFile(s_Mods + "/empty_face/fonts/DejaVuSans.ttf", "");
    bm2test::WriteFile(s_Mods + "/broken/mod.xml", bm2test::Garbage(300, 22));
    bm2test::WriteFile(s_Mods + "/broken/entities/notes.txt", "a mod that lost its description");

    std::vector<std::string> active;
    for (const char* folder : {"pack", "anim", "garbage_face", "empty_face", "broken"})
      active.push_back(s_Mods + "/" + folder);
    s_StartBoxes = SetUpTestSuiteWithMods(active);
  }
  static void TearDownTestSuite() { TearDownTestSuiteWithMods({s_Mods}); }

  // The mission select's pack button of the pack of that name; null if none.
  static GUI::Item* PackButton(const char* name) {
    for (int i = 0; i < 8; ++i) {
      GUI::Item* box = s_Driver->Find(("#PackSelect_ButtonTemplate_" + std::to_string(i)).c_str());
      const GUI::Item* label = box ? box->FindChild("#name") : nullptr;
      if (label && label->GetType() == GUI::TYPE_STATIC_TEXT &&
          std::strcmp(static_cast<const GUI::StaticText*>(label)->GetText(), name) == 0)
        return box;
    }
    return nullptr;
  }
  // A click on the pack's button: its missions on the pages.
  bool OpenPack(const char* name) {
    const GUI::Item* box = PackButton(name);
    if (!box || !ClickItem(box)) return false;
    driver.Frames(10);
    return true;
  }

  std::string Mod(const char* name, const char* folder) const {
    return std::string("the mod \"") + name + "\" (" + s_Mods + "/" + folder + ")";
  }

  // The window pixels inside an image item (its middle, two pixels in from
  // its edges): how many differ from the first of them by more than the tolerance.
  int Unlike(const GUI::Item* image, int tolerance, int* count) const {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    GUIToWindow(image->position[0] - float(image->sizeX) / 2, image->position[1] + float(image->sizeY) / 2, &x0,
                &y0);
    GUIToWindow(image->position[0] + float(image->sizeX) / 2, image->position[1] - float(image->sizeY) / 2, &x1,
                &y1);
    *count = 0;
    int unlike = 0;
    const uint32_t first = driver.Pixel(x0 + 2, y0 + 2);
    for (int y = y0 + 2; y <= y1 - 2; ++y)
      for (int x = x0 + 2; x <= x1 - 2; ++x) {
        ++*count;
        unlike += !guitest::Near(driver.Pixel(x, y), first, tolerance);
      }
    return unlike;
  }

  // The image shows the plain stand-in, drawn flat over its whole face.
  void ExpectPlain(const GUI::Item* item) const {
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->GetType(), GUI::TYPE_STATIC_IMAGE);
    const auto* image = static_cast<const GUI::StaticImage*>(item);
    ASSERT_TRUE(image->sprite && image->sprite->texture != 0);
    EXPECT_STREQ(g_TextureManager.GetTexture(image->sprite->texture).name, GameGUI::kPlainPicture);
    int count = 0;
    EXPECT_EQ(Unlike(item, 6, &count), 0) << "of " << count << " pixels";
    EXPECT_GT(count, 20);
  }

  static inline std::string s_Mods;
  static inline bool s_Prepared = false;
  static inline int s_StartBoxes = 0;
};

// The broken mod.xml: the mod leaves the active list (and options.xml when
// the options are saved), and the log says what is wrong with it, once, and
// not that the mod is gone.
TEST_F(GuiModsPack, ABrokenModXmlIsToldAndTheModTakenOut) {
  const std::string broken = s_Mods + "/broken";
  for (const sModFolder& m : g_ActiveMods) EXPECT_NE(std::string(m.path), broken);
  EXPECT_EQ(g_ActiveMods.Count(), 4);
  const std::string log = driver.Log();
  // Its folder is there: it is not told as gone.
  EXPECT_EQ(bm2test::CountOf(log, "Could not find mod " + broken + ","), 0) << log;
  const std::string why = "[Warning] Mods::ValidateActiveMods(): the mod folder " + broken +
                          " is there, but its mod.xml does not parse (XML_ERROR_";
  EXPECT_EQ(bm2test::CountOf(log, why), 1) << log;
  // The reader names the file, once.
  EXPECT_EQ(bm2test::CountOf(log, "[Error] Mods::LoadMod(" + broken + "/mod.xml) XML_ERROR_"), 1) << log;
  EXPECT_EQ(bm2test::CountOf(log, "; make it active again once its mod.xml is mended\n"), 1);
  EXPECT_EQ(s_StartBoxes, 0);
}

// The game's face given by two mods, empty over random bytes: the game reads
// its own in their place, every text of the menu is drawn, and the player is
// told in one information box (its text in the log) which mod and file.
TEST_F(GuiModsPack, AModsFaceThatIsNoFontIsToldInOneBoxAndTheGamesIsDrawn) {
  const std::string log = driver.Log();
  const std::string empty = s_Mods + "/empty_face/fonts/DejaVuSans.ttf";
  const std::string garbage = s_Mods + "/garbage_face/fonts/DejaVuSans.ttf";
  EXPECT_EQ(bm2test::CountOf(log, "[Warning] The mod \"Empty Face\" (" + s_Mods + "/empty_face) gives the font file " +
                                      empty + " and 1 more for data/fonts/DejaVuSans.ttf, which cannot be used: it "
                                      "is no font file.\ndata/fonts/DejaVuSans.ttf is read in its place.\nMend the "
                                      "mod, or take it out of the active mods in " +
                                      std::string(g_UserFolder) + "/options.xml.\n"),
            1)
      << log;
  EXPECT_EQ(bm2test::CountOf(log, "[Warning] The mod "), 1);
  // The face read once, after each mod's copy was refused with its line.
  const std::string reader = "[Warning] CFontManager::InitFreeTypeFontFace(): ";
  EXPECT_EQ(bm2test::CountOf(log, reader + Mod("Empty Face", "empty_face") + " gives " + empty +
                                      ", which is refused: " + garbage + " is read in its place\n"),
            1);
  EXPECT_EQ(bm2test::CountOf(log, reader + Mod("Garbage Face", "garbage_face") + " gives " + garbage +
                                      ", which is refused: data/fonts/DejaVuSans.ttf is read in its place\n"),
            1);
  // The reader's own lines name the file it read.
  for (const std::string& file : {empty, garbage})
    EXPECT_EQ(bm2test::CountOf(log, "[Error] CFontManager::InitFreeTypeFontFace() Could not create font face from "
                                    "file '" + file + "'! \n"),
              1)
        << file;
  EXPECT_EQ(bm2test::CountOf(log, "Could not create font face from file 'data/fonts/DejaVuSans.ttf'"), 0);
  EXPECT_EQ(bm2test::CountOf(log, "CFontManager::InitFreeTypeFontFace() Loading font 'data/fonts/DejaVuSans.ttf'\n"),
            1);

  // Every entry of the main menu shows its label: light text over its face.
  const GUI::Item* panel = driver.Find("Menu_Main_Panel");
  ASSERT_NE(panel, nullptr);
  int entries = 0;
  for (const GUI::Item* child = panel->FirstChild(); child; child = child->NextSibling()) {
    if (child->GetType() != GUI::TYPE_BUTTON || child->hidden) continue;
    const GUI::StaticText* label = static_cast<const GUI::Button*>(child)->texts[0];
    ASSERT_NE(label, nullptr);
    ++entries;
    EXPECT_GT(driver.TextPixels(label, 0xF2EBD9, 60, 0.5f), 0) << label->GetText();
  }
  EXPECT_GE(entries, 4);
  EXPECT_EQ(s_StartBoxes, 0);
}

// The mod's pack and its missions: a plain picture where their pictures are
// missing, each missing file told once by the mod and its pack file; a
// thumbnail of random bytes is refused once, with why, naming the mod's
// file, and the plain picture stands in for it too.
TEST_F(GuiModsPack, AModsMissionWithoutItsPicturesShowsThePlainStandIn) {
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  driver.Frames(2);
  // The mod's pack card, with its picture.
  GUI::Item* box = PackButton("Mod Pack");
  ASSERT_NE(box, nullptr);
  ExpectPlain(box->parent->FindChild("#mission_pack_img"));
  ASSERT_TRUE(OpenPack("Mod Pack"));
  const auto* name = static_cast<const GUI::StaticText*>(driver.Find("#current_pack_name"));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name->GetText(), "Mod Pack");
  // Its one mission's card, the map that is not there left out.
  GUI::Item* card = driver.Find(kModHouse);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(driver.Find("data/maps/no_such_map.xml"), nullptr);
  const auto* mapName = static_cast<const GUI::StaticText*>(card->FindChild("#MapName"));
  ASSERT_NE(mapName, nullptr);
  EXPECT_STREQ(mapName->GetText(), "Mod House");
  ExpectPlain(card->FindChild("#MapThumbnail"));
  GUI::Item* yard = driver.Find(kModYard);
  ASSERT_NE(yard, nullptr);
  ExpectPlain(yard->FindChild("#MapThumbnail"));
  // Again after the page was closed and opened: the stand-ins, nothing read.
  const size_t before = driver.Log().size();
  ASSERT_TRUE(OpenPack("First Missions"));
  ASSERT_TRUE(OpenPack("Mod Pack"));
  ExpectPlain(driver.Find(kModHouse)->FindChild("#MapThumbnail"));
  ExpectPlain(driver.Find(kModYard)->FindChild("#MapThumbnail"));
  EXPECT_EQ(driver.Log().find("mod_house_thumb", before), std::string::npos) << driver.Log().substr(before);
  EXPECT_EQ(driver.Log().find("mod_yard_thumb", before), std::string::npos) << driver.Log().substr(before);

  const std::string log = driver.Log();
  const std::string from = "[Warning] GameClient::MergeMapsBundle(): " + Mod("Pack Mod", "pack") + " gives " +
                           s_Mods + "/pack/maps_bundles/mod_pack.xml, whose pack Mod Pack names ";
  for (const std::string& line :
       {from + "the picture data/textures/gui/missionselect/mod_pack.tga, which is not there: a plain picture "
               "stands in for it\n",
        from + "the map data/maps/mod_house.xml, which has no thumbnail data/maps/mod_house_thumb.png: a plain "
               "picture stands in for it\n",
        from + "the map data/maps/no_such_map.xml, which cannot be loaded: the pack goes without it\n",
        // The thumbnail of random bytes: why, and that it was refused, each naming the mod's file.
        "[Error] LoadPNG(" + s_Mods + "/pack/maps/mod_yard_thumb.png) is not a PNG file\n",
        "[Warning] TextureManager::Load(): " + Mod("Pack Mod", "pack") + " gives " + s_Mods +
            "/pack/maps/mod_yard_thumb.png, which is refused; the game has no data/maps/mod_yard_thumb.png to read "
            "in its place\n"})
    EXPECT_EQ(bm2test::CountOf(log, line), 1) << line << log;
  EXPECT_EQ(bm2test::CountOf(log, "Loading data/maps/mod_yard_thumb.png\n"), 1) << log;
  EXPECT_EQ(bm2test::CountOf(log, "Cannot find texture"), 0) << log;
  ASSERT_TRUE(driver.Click("MissionSelect_Close"));
  EXPECT_EQ(s_StartBoxes + s_Boxes, 0);
}

// The mod's mission played with the mod's animation lists: every person
// plays the mod's clips, never the game's own idle clip the mod replaced.
TEST_F(GuiModsPack, TheModsAnimationListsAreWhatThePeoplePlay) {
  ASSERT_TRUE(s_Prepared) << "the install's animation lists are no longer as this test changes them";
  ASSERT_TRUE(driver.Click("Menu_Main_Play"));
  driver.Frames(2);
  ASSERT_TRUE(OpenPack("Mod Pack"));
  Seed(3);
  ASSERT_TRUE(StartMission(kModHouse)) << driver.Log();
  ASSERT_TRUE(Deploy());
  const CModel* modClip = CModelLibrary::FindModel(kModClip);
  const CModel* newClip = CModelLibrary::FindModel(kNewClip);
  const CModel* gameClip = CModelLibrary::FindModel(kGameClip);
  ASSERT_TRUE(modClip && modClip->animation);
  ASSERT_TRUE(newClip && newClip->animation);
  const auto check = [&](const char* when, bool standing) {
    SCOPED_TRACE(when);
    std::set<std::string> played;
    for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
      const CSkeleton* skeleton = n->owner->skeleton;
      if (!skeleton) continue;
      for (const CAnimationTrack* track : skeleton->blendList) {
        const std::string name = track->name.GetText() ? track->name.GetText() : "";
        played.insert(name);
        if (gameClip) EXPECT_NE(track->animation, gameClip->animation) << name;
        if (name == "human_idle") EXPECT_EQ(track->animation, modClip->animation);
        if (name == "mod_idle") EXPECT_EQ(track->animation, newClip->animation);
      }
    }
    if (!standing) return;
    // The idle of the set "default" is the mod's new animation, the lowered
    // idle of the sets inheriting from it the mod's clip.
    EXPECT_EQ(played.count("mod_idle"), 1u);
    EXPECT_EQ(played.count("human_idle"), 1u);
  };
  check("deployed", true);
  // On the move, whatever each one plays.
  ASSERT_TRUE(SetPaused(false));
  Run([] { return false; }, 3000);
  check("after 3 s", false);
  ExpectNoErrors();
  EXPECT_EQ(s_StartBoxes, 0);
}

}  // namespace
