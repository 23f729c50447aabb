// The mission select over fixture bundles (packs, pages of three, progress,
// stars, thumbnails, choosing a mission), the end screen's filling and
// events, and the co-op host and search screens over a scripted lobby.
#include <algorithm>
#include <cstring>
#include <memory>

#include "client/game_client_lobby.h"
#include "client/gui/gui_events.h"
#include "client/gui/gui_lists.h"
#include "client/gui/localizationmanager.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/saves.h"
#include "client_test_support.h"
#include "services/chroma.h"
#include "services/steamclientp2p.h"
#include "common/map/map.h"
#include "core/steam_fake_layer.h"

namespace {
using cltest::ClientFixture;
using cltest::EndscreenEvents;
using GUI::Item;

// Client flags raised by the screens, in order. It is a global because the lambda that fills it
// captures nothing and so cannot reach the fixture. SetUp empties it for each test.
std::vector<uint32_t> g_Flags;

// Brings a client to the menus and offers shortcuts into the mission select. Flags the screens
// raise are recorded instead of carried out, so a chosen mission can be checked without a map
// restart following.
class MissionSelect : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    ToMenus();
    ASSERT_NE(g_GameGUI, nullptr);
    // Kept for TearDown, which puts these defaults back whatever a test has replaced in the
    // meantime.
    calls = GameGUI::DefaultCalls();
    GameGUI::s_Calls.setClientFlag = [](uint32_t flag) { g_Flags.push_back(flag); };
    g_Flags.clear();
    sampleIndex = client->FindMap("data/maps/sample_house.xml");
    ASSERT_GE(sampleIndex, 0);
  }
  // The calls and the stored results are static and outlive the test, so both are reset here, or a
  // later test would count stars it never earned.
  void TearDown() override {
    GameGUI::s_Calls = calls;
    MapSaves::Clear();
    ClientFixture::TearDown();
  }
  // Fixture maps appended to the client's list: one bundle per count, each
  // map "Fixture b.j" of scenario type j % 8 at "data/maps/fixture_b_j.xml".
  void UseBundles(std::initializer_list<int32_t> counts) {
    // The bundles are replaced, but the maps are appended to those already listed. With N maps
    // before, counts of 7, 0 and 3 give the ranges N to N+7, N+7 to N+7 and N+7 to N+10.
    client->bundleList.Clear();
    int32_t b = 0;
    for (int32_t count : counts) {
      sMapBundle bundle;
      std::snprintf(bundle.name, sizeof(bundle.name), "Pack %d", int(b));
      bundle.first = client->mapList.Count();
      for (int32_t j = 0; j < count; ++j) {
        char path[64], name[32];
        std::snprintf(path, sizeof(path), "data/maps/fixture_%d_%d.xml", int(b), int(j));
        std::snprintf(name, sizeof(name), "Fixture %d.%d", int(b), int(j));
        Map* m = new Map(path);
        // The name is held by pointer and the local buffer ends with this pass of the loop, so the
        // map needs a copy of its own.
        m->name = Utils::StrDup(name);
        m->scenario.type = j % 8;
        client->mapList.Add(m);
      }
      // One past the last map; a count of 0 leaves first and end equal, which is how an empty pack
      // looks.
      bundle.end = client->mapList.Count();
      client->bundleList.Add(bundle);
      ++b;
    }
    // Comes last because the pack cards are made from the lists as they stand now. Results meant
    // to count in the progress must also be stored before this call.
    g_GameGUI->BuildMissionSelect();
  }
  // Stores a result for the map at this path. The record is allocated here and handed to MapSaves,
  // so the caller has nothing to free.
  static void AddResult(const char* path, int32_t stars, int32_t elapsedMs = 0) {
    auto* r = new sMissionStats;
    r->SetMapName(path);
    r->values[MISSIONVALUE_STARS] = stars;
    r->values[MISSIONVALUE_ELAPSED_TIME_MSEC] = elapsedMs;
    MapSaves::Add(r);
  }
  static Item* Screen() { return g_GUIManager->FindItem("Menu_MissionSelect"); }
  static Item* Find(const char* name) { return Screen()->FindChild(name); }
  // Gives "(none)" for a missing parent, a missing item or an item that is not a static text, so a
  // wrong layout shows up as a readable mismatch and not as a crash.
  static std::string Text(Item* under, const char* name) {
    Item* t = under ? under->FindChild(name) : nullptr;
    return t && t->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(t)->GetText() : "(none)";
  }
  // Counts direct children and gives 0 for null. A missing page therefore looks like an empty one,
  // and a test that must tell them apart uses Find as well.
  static int32_t Count(const Item* item) {
    int32_t n = 0;
    for (const Item* c = item ? item->FirstChild() : nullptr; c; c = c->NextSibling()) ++n;
    return n;
  }
  // One character for each star: "*" shown, "-" hidden and "?" when the item is missing. Two stars
  // read "**-".
  static std::string Stars(const Item* button) {
    std::string s;
    for (const char* name : {"#star0", "#star1", "#star2"}) {
      const Item* star = button ? button->FindChild(name) : nullptr;
      s += star ? (star->hidden ? "-" : "*") : "?";
    }
    return s;
  }
  // The check box of pack i, found by its numbered name; null when there is none or the item of
  // that name is of another type.
  GUI::Checkbox* Pack(int32_t i) {
    char name[48];
    std::snprintf(name, sizeof(name), "#PackSelect_ButtonTemplate_%d", int(i));
    Item* item = Find(name);
    return item && item->GetType() == GUI::TYPE_CHECKBOX ? static_cast<GUI::Checkbox*>(item) : nullptr;
  }

  GameGUI::sGameCalls calls;
  int32_t sampleIndex = -1;
};

// The three counts stand for a pack with a partly filled last page (3 + 3 + 1), an empty one and
// one that fills a single page exactly.
TEST_F(MissionSelect, PacksAndPagesOfThree) {
  UseBundles({7, 0, 3});
  // One pack card per bundle, stacked down the list; a pack without maps takes no input.
  Item* packs = Find("#PackSelect_List");
  ASSERT_EQ(Count(packs), 3);
  const Item* templ = Find("#PackSelect_ItemTemplate");
  // Origins are measured from the list's centre with y upwards, so the first card touches the top
  // edge. A list 300 high with cards of 60 starts at 150 - 30 = 120 and puts the next card at 60.
  const float y0 = float(packs->sizeY) / 2 - float(templ->sizeY) / 2;
  int32_t i = 0;
  for (Item* card = packs->FirstChild(); card; card = card->NextSibling(), ++i) {
    // The cards themselves carry no name, so they are reached by walking the list and their check
    // boxes by number.
    EXPECT_EQ(card->name.hash, 0u);
    EXPECT_FLOAT_EQ(card->origin[1], y0 - float(i) * float(templ->sizeY)) << i;
    GUI::Checkbox* box = Pack(i);
    ASSERT_NE(box, nullptr) << i;
    EXPECT_EQ(box->IsAncestorOf(card), false);
    EXPECT_TRUE(card->IsAncestorOf(box)) << i;
    EXPECT_EQ(box->acceptInput, i != 1) << i;
    EXPECT_EQ(Text(box, "#name"), "Pack " + std::to_string(i));
    // The unchecked state's click opens this bundle.
    GUI::Button* unchecked = box->stateButtons[0];
    ASSERT_NE(unchecked, nullptr);
    EXPECT_EQ(unchecked->name.hash, box->name.hash);
    // Counted, since a click must open the bundle exactly once, with this card's own index as the
    // value.
    int32_t bundleEvents = 0;
    for (GUI::sAction* a : unchecked->events[GUI::EVENT_ON_CLICK].actions)
      if (a->type == GUI::ACTION_TRIGGER_EVENT && a->event == GUI_GAME_MISSIONSELECT_BUNDLE) {
        EXPECT_EQ(a->value, i);
        ++bundleEvents;
      }
    EXPECT_EQ(bundleEvents, 1);
  }

  struct Case {
    int32_t bundle;
    std::vector<int32_t> buttonsPerPage;
  };
  // Bundle 0 comes back at the end, so pages are both removed and made again: three pages, then
  // one, one and three. An empty bundle still keeps its first page, with no buttons on it.
  const Case cases[] = {{0, {3, 3, 1}}, {1, {0}}, {2, {3}}, {0, {3, 3, 1}}};
  Item* list = Find("#MissionSelect_ItemList");
  for (const Case& c : cases) {
    g_GameGUI->OpenBundlePage(c.bundle);
    std::vector<int32_t> got;
    Item* page0 = Find("#MissionSelect_Page");
    got.push_back(Count(page0));
    // The first page has the plain name and the further ones are numbered from 0, so seven maps
    // fill #MissionSelect_Page, Page0 and Page1. The first number not found ends the search.
    for (int32_t k = 0;; ++k) {
      char name[48];
      std::snprintf(name, sizeof(name), "#MissionSelect_Page%d", int(k));
      Item* page = Find(name);
      if (!page) break;
      EXPECT_EQ(page->parent, list);
      // Each further page lies one page height lower: with pages 200 high, Page1 is 400 below the
      // first.
      EXPECT_FLOAT_EQ(page->origin[1], page0->origin[1] - float(k + 1) * float(page0->sizeY));
      got.push_back(Count(page));
    }
    EXPECT_EQ(got, c.buttonsPerPage) << "bundle " << c.bundle;
    EXPECT_FALSE(page0->hidden);
    // Exactly one pack is checked, the empty one included when it is opened by code.
    for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(Pack(b)->state, b == c.bundle ? 1 : 0);
    EXPECT_EQ(Text(Screen(), "#current_pack_name"), "Pack " + std::to_string(c.bundle));
  }
  // Buttons a third of the page apart, named and labelled after their maps,
  // clicking one chooses its map index.
  Item* page0 = Find("#MissionSelect_Page");
  // The last case left bundle 0 open, so these are its first three maps. On a page 300 wide the
  // step is 100 and the buttons stand at -100, 0 and 100 from its centre.
  const float step = float(page0->sizeX) / 3;
  int32_t j = 0;
  for (Item* button = page0->FirstChild(); button; button = button->NextSibling(), ++j) {
    const Map* map = client->mapList[client->bundleList[0].first + j];
    EXPECT_FLOAT_EQ(button->origin[0], step / 2 - float(page0->sizeX) / 2 + float(j) * step);
    // A button is named by the hash of its map's path, which lets the tests below find it with
    // FindChild and the path.
    EXPECT_EQ(button->name.hash, Utils::HashName(map->GetFilePath()));
    EXPECT_EQ(Text(button, "#MapName"), map->name);
    for (GUI::sAction* a : button->events[GUI::EVENT_ON_CLICK].actions) {
      if (a->event == GUI_GAME_MISSIONSELECT_CHOSE_MISSION) {
        EXPECT_EQ(a->value, client->bundleList[0].first + j);
      }
    }
    for (GUI::sAction* a : button->events[GUI::EVENT_ON_HOVER].actions) {
      if (a->type == GUI::ACTION_SCROLL_LIST_HERE) {
        // The hover action has to refer to the page that holds this button.
        EXPECT_EQ(a->owner, page0);
      }
    }
  }
  // Scenario icons: the type's own, the rest hidden; type 0 shows none.
  Item* second = page0->FirstChild()->NextSibling();  // type 1
  EXPECT_FALSE(second->FindChild("#ScenarioImg_ClearHostiles")->hidden);
  EXPECT_TRUE(second->FindChild("#ScenarioImg_HostageRescue")->hidden);
  EXPECT_STREQ(second->FindChild("#ScenarioTooltip")->GetTooltip(), "@scenario_type_clear");
  EXPECT_TRUE(page0->FirstChild()->FindChild("#ScenarioImg_ClearHostiles")->hidden);

  // Bundle and map indices from the data outside the lists are ignored.
  nettest::LogCapture log;
  // With three bundles, 3 is the first index past the end. The pack still checked shows that the
  // open page stayed, and the empty flags that no restart was asked for.
  g_GameGUI->OpenBundlePage(3);
  g_GameGUI->OpenBundlePage(-1);
  EXPECT_EQ(Pack(0)->state, 1);
  g_GameGUI->ChooseMission(client->mapList.Count());
  g_GameGUI->ChooseMission(-1);
  EXPECT_TRUE(g_Flags.empty());
  EXPECT_EQ(log.Count("[Warning] GameGUI::OpenBundlePage() no bundle 3, ignored\n"), 1);
  EXPECT_EQ(log.Count("[Warning] GameGUI::ChooseMission() no map -1 in the map list, ignored\n"), 1);

  // No bundles: an empty pack list and one empty page.
  client->bundleList.Clear();
  // Bundle 0 was open with three pages, so this also checks that its buttons and its numbered
  // pages are cleared away.
  g_GameGUI->BuildMissionSelect();
  EXPECT_EQ(Count(Find("#PackSelect_List")), 0);
  EXPECT_EQ(Count(Find("#MissionSelect_Page")), 0);
  EXPECT_EQ(Find("#MissionSelect_Page0"), nullptr);
}

// The results are stored before the bundles are built, so the first build already counts them. In
// pack 0 two of seven maps have stars, as a result with none does not count: 2/7. Its stars are 3
// + 0 + 2 = 5 out of 7 x 3 = 21.
TEST_F(MissionSelect, ProgressAndStarsFromTheResults) {
  AddResult("data/maps/fixture_0_0.xml", 3);
  AddResult("data/maps/fixture_0_1.xml", 0);
  AddResult("data/maps/fixture_0_5.xml", 2);
  AddResult("data/maps/fixture_1_0.xml", 1);
  UseBundles({7, 2});
  // Missions with stars over the missions; stars over three a mission.
  EXPECT_EQ(Text(Pack(0)->stateButtons[0], "#name"), "(none)");
  // The progress is repeated in each text of each state button, so it reads the same whichever
  // state the check box is drawn in.
  for (GUI::Button* state : Pack(0)->stateButtons)
    for (GUI::StaticText* t : state->texts) {
      ASSERT_NE(t, nullptr);
      EXPECT_STREQ(t->GetText(), "2/7");
    }
  EXPECT_STREQ(Pack(1)->stateButtons[1]->texts[2]->GetText(), "1/2");
  EXPECT_EQ(Text(Screen(), "#current_pack_missions_progress"), "2/7");
  EXPECT_EQ(Text(Screen(), "#current_pack_stars_progress"), "5/21");
  // Searching from the list covers all pages of the open bundle; map 0_5, for example, is the last
  // button of the second page.
  Item* list = Find("#MissionSelect_ItemList");
  const auto button = [&](const char* path) { return list->FindChild(path); };
  EXPECT_EQ(Stars(button("data/maps/fixture_0_0.xml")), "***");
  EXPECT_EQ(Stars(button("data/maps/fixture_0_1.xml")), "---");
  EXPECT_EQ(Stars(button("data/maps/fixture_0_2.xml")), "---");
  EXPECT_EQ(Stars(button("data/maps/fixture_0_5.xml")), "**-");

  // A new result after a mission: the pack line, the current line and the button.
  AddResult("data/maps/fixture_0_6.xml", 1);
  // The same result is in the store already, as it would be after a real mission. One more map
  // with one star turns 2/7 into 3/7 and 5/21 into 6/21.
  sMissionStats result;
  result.SetMapName("data/maps/fixture_0_6.xml");
  result.values[MISSIONVALUE_STARS] = 1;
  g_GameGUI->ShowMissionInMissionSelect(result);
  EXPECT_STREQ(Pack(0)->stateButtons[0]->texts[0]->GetText(), "3/7");
  EXPECT_EQ(Text(Screen(), "#current_pack_stars_progress"), "6/21");
  EXPECT_EQ(Stars(button("data/maps/fixture_0_6.xml")), "*--");
  // A map of no bundle changes nothing.
  result.SetMapName("data/maps/elsewhere.xml");
  result.values[MISSIONVALUE_STARS] = 3;
  // The map is in no bundle, so its three stars must not reach the open pack's line.
  g_GameGUI->ShowMissionInMissionSelect(result);
  EXPECT_EQ(Text(Screen(), "#current_pack_stars_progress"), "6/21");
}

TEST_F(MissionSelect, ThumbnailsLoadWhileTheirPageIsOpen) {
  // The shipped bundle: the sample's card on page 0, opened at start-up.
  Item* card = Find("#MissionSelect_ItemList")->FindChild("data/maps/sample_house.xml");
  ASSERT_NE(card, nullptr);
  auto* thumb = static_cast<GUI::StaticImage*>(card->FindChild("#MapThumbnail"));
  ASSERT_TRUE(thumb && thumb->sprite);
  const uint32_t texture = thumb->sprite->texture;
  ASSERT_NE(texture, 0u);
  // The thumbnail's path is the map's path with "_thumb.png" in place of ".xml".
  EXPECT_STREQ(g_TextureManager.GetTexture(texture).name, "data/maps/sample_house_thumb.png");
  EXPECT_EQ(g_TextureManager.GetTexture(texture).refCount, 1);
  // Closed: back to the default texture, the thumbnail freed.
  Item* page = Find("#MissionSelect_Page");
  // The page is hidden, not the card, so its cards must give up their textures when the page
  // closes.
  page->Hide();
  EXPECT_EQ(thumb->sprite->texture, 0u);
  EXPECT_EQ(g_TextureManager.GetTexture(texture).refCount, 0);
  // Open again, and again: one reference at a time.
  page->Show();
  // Read again, because a reload need not give the same texture id as before.
  const uint32_t again = thumb->sprite->texture;
  ASSERT_NE(again, 0u);
  page->Hide();
  page->Show();
  // A reference left behind by an earlier opening would make this 2.
  EXPECT_EQ(g_TextureManager.GetTexture(thumb->sprite->texture).refCount, 1);
}

TEST_F(MissionSelect, ChoosingAMissionStartsItOrMakesItTheCoopHostsMap) {
  // Outside the co-op host screen: the modal items close and the map restarts.
  ASSERT_TRUE(g_GUIManager->ShowMessageBoxOK("", ""));
  g_GameGUI->ChooseMission(sampleIndex);
  // The message box opened above counted as a modal item, so 0 means that choosing the mission
  // closed it.
  EXPECT_EQ(g_GUIManager->GetModalCount(), 0);
  EXPECT_EQ(client->currentMapIndex, sampleIndex);
  // The recording hook keeps the restart from being carried out; the flag is the whole effect seen
  // here.
  EXPECT_EQ(g_Flags, std::vector<uint32_t>{GAMECLIENT_RESTART_MAP});
  // With the host screen shown it only becomes the co-op map.
  g_Flags.clear();
  // An index no map can have, so the value found below must come from this choice.
  g_GameGUI->coopMapIndex = -1;
  // Whether this screen is shown decides between the two outcomes of ChooseMission.
  g_GUIManager->SetItemShown("Menu_Coop_Host", true);
  g_GameGUI->ChooseMission(sampleIndex);
  EXPECT_TRUE(g_Flags.empty());
  EXPECT_EQ(g_GameGUI->coopMapIndex, sampleIndex);
  Item* mission = g_GUIManager->FindItem("Menu_Coop_Host")->FindChild("#mission");
  EXPECT_EQ(Text(mission, "#MapName"), "Sample House");
  EXPECT_FALSE(mission->FindChild("#ScenarioImg_HostageRescue")->hidden);
  EXPECT_NE(static_cast<GUI::StaticImage*>(mission->FindChild("#MapThumbnail"))->sprite->texture, 0u);
  g_GUIManager->SetItemShown("Menu_Coop_Host", false);
}

// ---------------------------------------------------------------- end screen

TEST_F(MissionSelect, TheEndScreenShowsTheResult) {
  Item* screen = g_GUIManager->FindItem("Menu_Endscreen");
  ASSERT_NE(screen, nullptr);
  // Reads the colour at the time of the call, so it can be compared before and after a filling.
  // The item must exist, as there is no check for null.
  const auto color = [&](const char* name) { return static_cast<GUI::StaticText*>(screen->FindChild(name))->color; };
  const uint32_t good = color("#GoodResult"), bad = color("#BadResult");
  // If the two were equal, the checks of the marked figures below could not fail.
  ASSERT_NE(good, bad);
  // No map is loaded in this test; the record from the list is borrowed so that the screen has a
  // map name to show.
  client->map = client->mapList[sampleIndex];
  // A reason from the peer is shown as it is, never formatted.
  Utils::CopyString(client->outcomeText, int(sizeof(client->outcomeText)), "%s%n%d");

  struct Case {
    int32_t stars;
    int32_t penalty;  // the figure marked against the player, -1 none
    int32_t bestMs;   // the previous result's time, -1 none
    const char* shown;
    const char* bestTime;
  };
  // The previous time is left out when no record is passed, not when it is 0: the last case still
  // shows "00:00". In the second, 61000 ms are 61 s, hence "01:01".
  const Case cases[] = {
      {0, -1, -1, "#NoStar", nullptr},
      {1, MISSIONVALUE_ELAPSED_TIME_MSEC, 61000, "#1Star", "01:01"},
      {2, MISSIONVALUE_CASUALTIES, -1, "#2Star", nullptr},
      {3, MISSIONVALUE_CIV_CASUALTIES, 3599000, "#3Star", "59:59"},
      {3, MISSIONVALUE_KILLED_HOSTILES, 0, "#3Star", "00:00"},
  };
  const char* const figures[] = {"#Elapsed", "#Casualties", "#CivCasualties", "#Kills"};
  const int32_t values[] = {MISSIONVALUE_ELAPSED_TIME_MSEC, MISSIONVALUE_CASUALTIES, MISSIONVALUE_CIV_CASUALTIES,
                            MISSIONVALUE_KILLED_HOSTILES};
  // All cases fill the same screen one after another, so stars, colours or a best time left over
  // from the case before would be caught.
  for (const Case& c : cases) {
    sMissionStats r;
    r.values[MISSIONVALUE_STARS] = c.stars;
    // 754 whole seconds are 12 x 60 + 34; the remaining 321 ms are dropped.
    r.values[MISSIONVALUE_ELAPSED_TIME_MSEC] = 754321;  // 12:34
    r.values[MISSIONVALUE_CASUALTIES] = 1;
    r.values[MISSIONVALUE_CIV_CASUALTIES] = 2;
    r.values[MISSIONVALUE_KILLED_HOSTILES] = 3;
    // Penalties use the same index as the values, so the colour check below can compare a figure's
    // index with the case's directly.
    if (c.penalty >= 0) r.penalties[c.penalty] = true;
    r.AddTrooper(1);
    r.AddTrooper(2);
    // The entries add up to 65 while 40 is passed in; the expected "+40" shows that the screen
    // uses the argument and not the sum.
    r.troopers[0].stats.values[TROOPERSTAT_XP] = 40;
    r.troopers[1].stats.values[TROOPERSTAT_XP] = 25;
    sMissionStats best;
    best.values[MISSIONVALUE_ELAPSED_TIME_MSEC] = c.bestMs;
    // The roster received 40 of the entries' 65 (the other entry is no trooper of it).
    g_GameGUI->FillEndscreen(r, c.bestMs >= 0 ? &best : nullptr, 40);
    for (const char* name : {"#NoStar", "#1Star", "#2Star", "#3Star"})
      EXPECT_EQ(screen->FindChild(name)->hidden, std::string(name) != c.shown) << name << " at " << c.stars;
    EXPECT_EQ(Text(screen, "#Elapsed"), "12:34");
    EXPECT_EQ(Text(screen, "#Casualties"), "1");
    EXPECT_EQ(Text(screen, "#CivCasualties"), "2");
    EXPECT_EQ(Text(screen, "#Kills"), "3");
    // Only the penalised figure has the bad colour. With -1 no index matches, so all four must be
    // good.
    for (int32_t f = 0; f < 4; ++f)
      EXPECT_EQ(color(figures[f]), values[f] == c.penalty ? bad : good) << figures[f] << " at " << c.stars;
    EXPECT_EQ(Text(screen, "#XP"), "+40");
    EXPECT_EQ(screen->FindChild("#BestTime")->hidden, c.bestTime == nullptr);
    // Its label shows with it, never beside an empty place.
    const Item* label = screen->FindChild("Endscreen_BestTimeLabel");
    ASSERT_NE(label, nullptr);
    bool labelShown = true;
    // A hidden parent hides the label while the label's own flag stays clear, so all levels up to
    // the screen are looked at.
    for (const Item* i = label; i && i != screen; i = i->parent) labelShown = labelShown && !i->hidden;
    EXPECT_EQ(labelShown, c.bestTime != nullptr) << c.stars;
    if (c.bestTime) {
      EXPECT_EQ(Text(screen, "#BestTime"), c.bestTime);
    }
    EXPECT_EQ(Text(screen, "#MapName"), "Sample House");
    EXPECT_EQ(Text(screen, "#Reason"), "%s%n%d");
  }
  // Without the colour holders the default colours.
  g_GUIManager->DestroyItem(screen->FindChild("#GoodResult"));
  g_GUIManager->DestroyItem(screen->FindChild("#BadResult"));
  sMissionStats r;
  r.penalties[MISSIONVALUE_KILLED_HOSTILES] = true;
  // Both colour items are gone now, so the marked and the unmarked figure must fall back to two
  // fixed colours.
  g_GameGUI->FillEndscreen(r, nullptr, 0);
  EXPECT_EQ(color("#Kills"), 0xFF0000FFu);
  EXPECT_EQ(color("#Casualties"), 0xB0CCE3F0u);
  // The map was never loaded and still belongs to the list, so the client must not enter its
  // teardown with it.
  client->map = nullptr;
}

TEST_F(MissionSelect, OpeningTheEndScreenRaisesWonOrLostAndTheCoopEvent) {
  struct Case {
    int32_t stars;
    int32_t players;
    std::vector<uint32_t> raised;
  };
  const Case cases[] = {
      {2, 1, {GAME_GUI_ENDSCREEN_WON}},
      {0, 1, {GAME_GUI_ENDSCREEN_LOST}},
      {3, 2, {GAME_GUI_ENDSCREEN_WON, GAME_GUI_ENDSCREEN_FIX_COOP}},
      {0, 4, {GAME_GUI_ENDSCREEN_LOST, GAME_GUI_ENDSCREEN_FIX_COOP}},
  };
  for (const Case& c : cases) {
    // Connects the first c.players slots and clears the rest, which undoes the case before. The
    // co-op event is expected from two connected players on, after the won or lost event.
    for (int32_t p = 0; p < GameClient::kMaxPlayers; ++p) client->connection.players[p].connected = p < c.players;
    client->missionStats.values[MISSIONVALUE_STARS] = c.stars;
    // Set up before the screen opens, so that it catches the events raised by opening it.
    EndscreenEvents events;
    g_GameGUI->OpenEndscreen();
    EXPECT_EQ(events.raised, c.raised) << c.stars << " " << c.players;
    EXPECT_EQ(g_ChromaState.outcome, c.stars);
    EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Endscreen"));
    // While it is shown nothing more.
    events.raised.clear();
    g_GameGUI->OpenEndscreen();
    EXPECT_TRUE(events.raised.empty());
    // Hidden again, or the next case would count as already open and raise nothing.
    g_GUIManager->SetItemShown("Menu_Endscreen", false);
  }
  // The last case had four players connected, so this looks at the co-op form of the screen.
  EXPECT_FALSE(g_GameGUI->IsItemShown("Endscreen_Retry"));  // co-op: the host goes on
  for (GameClient::sPlayerSlot& p : client->connection.players) p.connected = 0;
  client->missionStats.values[MISSIONVALUE_STARS] = 0;
}

// ---------------------------------------------------------------- co-op

class CoopMenus : public MissionSelect {
 protected:
  // The menus are up before the scripted network is attached. The calls made by Init are then
  // cleared, so the tests count only what they cause themselves.
  void SetUp() override {
    MissionSelect::SetUp();
    Lobby_SetNetwork(&p2p, &fake);
    ASSERT_TRUE(p2p.Init());
    fake.calls.clear();
  }
  // The network and the lookup hook are detached before the client goes down, also when a test
  // stopped early. Both are globals, and the network would keep pointing at this fixture's
  // members.
  void TearDown() override {
    Lobby_SetNetwork(nullptr, nullptr);
    GUI::SetTextLookupHook(nullptr);
    MissionSelect::TearDown();
  }
  // Sends the event straight to the game's screens with null for its second argument, as no item
  // was clicked.
  void Raise(uint32_t id) { g_GameGUI->OnEvent(id, nullptr); }
  std::string HostText(const char* name) { return Text(g_GUIManager->FindItem("Menu_Coop_Host"), name); }
  fakesteam::FakeLayer fake;
  SteamCallbacks registry;
  // Takes the addresses of the two members above, so it is declared after them and destroyed
  // before them.
  CSteamClientP2P p2p{&fake, &registry};
};

TEST_F(CoopMenus, HostSettingsStepCyclicallyAndReachTheLobbyCode) {
  struct Case {
    int32_t players, pause;
    uint32_t event;
    int32_t playersAfter, pauseAfter;
    const char* pauseText;
    const char* pauseTip;
  };
  // The player count runs from 2 to 4 and wraps both ways: next after 4 gives 2 and previous
  // before 2 gives 4. The pause type switches between 0 and 1. A count of 9 is brought down to 4
  // when the host menu opens.
  const Case cases[] = {
      {4, 0, GUI_GAME_COOP_NEXT_NUMPLAYERS, 2, 0, "Real time", "@menu_m_coop_pause_realtime_ttip"},
      {2, 0, GUI_GAME_COOP_PREV_NUMPLAYERS, 4, 0, "Real time", "@menu_m_coop_pause_realtime_ttip"},
      {3, 0, GUI_GAME_COOP_NEXT_PAUSETYPE, 3, 1, "Full pause", "@menu_m_coop_pause_full_ttip"},
      {3, 1, GUI_GAME_COOP_NEXT_PAUSETYPE, 3, 0, "Real time", "@menu_m_coop_pause_realtime_ttip"},
      {9, 1, GUI_GAME_COOP_HOST_MENU_OPENED, 4, 1, "Full pause", "@menu_m_coop_pause_full_ttip"},
  };
  for (const Case& c : cases) {
    // Set directly, so no case depends on the result of the one before.
    g_GameGUI->coopNumPlayers = c.players;
    g_GameGUI->coopPauseType = c.pause;
    Raise(c.event);
    EXPECT_EQ(g_GameGUI->coopNumPlayers, c.playersAfter) << c.event;
    EXPECT_EQ(g_GameGUI->coopPauseType, c.pauseAfter) << c.event;
    EXPECT_EQ(HostText("#numplayers"), std::to_string(c.playersAfter));
    EXPECT_EQ(HostText("#pausetype"), c.pauseText);
    // The tooltip belongs to the item around the text, so that it is read from the parent.
    EXPECT_STREQ(g_GUIManager->FindItem("Menu_Coop_Host")->FindChild("#pausetype")->parent->GetTooltip(), c.pauseTip);
  }
  // A random map of the list, shown on the host screen.
  Raise(GUI_GAME_COOP_HOST_RNDMAP);
  // The map is random, so the test can check no more than the range and that the name on the
  // screen belongs to the chosen index.
  ASSERT_GE(g_GameGUI->coopMapIndex, 0);
  ASSERT_LT(g_GameGUI->coopMapIndex, client->mapList.Count());
  EXPECT_EQ(HostText("#MapName"), g_LocalizationManager->GetTextOrId(client->mapList[g_GameGUI->coopMapIndex]->name));
}

TEST_F(CoopMenus, TheLobbyGivesTheSearchLineAndTheStartCount) {
  // Points at the lobby inside p2p, so writing to it scripts what the screens see without any
  // lobby calls.
  INetwork::sLobby* lobby = p2p.GetLobbyId();
  struct Case {
    const char* what;
    int32_t role, members, limit;
    const char* line;
  };
  // The counts appear with role 3 alone; role 2 still reads as searching, although it has the same
  // members and limit. One member in role 3 gets the hosting text, three get the plain one.
  const Case cases[] = {
      {"no lobby yet", 0, 0, 0, "Searching for games..."},
      {"found none and hosts: alone in its lobby", 3, 1, 4, "Hosting a game: waiting for players: 1 / 4"},
      {"three of four", 3, 3, 4, "Waiting for players: 3 / 4"},
      {"joining", 2, 3, 4, "Searching for games..."},
  };
  for (const Case& c : cases) {
    lobby->role = c.role;
    lobby->memberCount = c.members;
    lobby->memberLimit = c.limit;
    // Hidden first, so that finding it shown proves the update opened it.
    g_GUIManager->SetItemShown("Menu_Coop_Quick_Search", false);
    g_GameGUI->UpdateCoopSearchScreen();
    EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Coop_Quick_Search")) << c.what;
    EXPECT_EQ(Text(g_GUIManager->FindItem("Menu_Coop_Quick_Search"), "#menu_coop_client_waiting_txt"), c.line)
        << c.what;
  }
  // Starting now takes the lobby's member count.
  g_GameGUI->coopNumPlayers = 4;
  Raise(GUI_GAME_COOP_START_ANYWAYS);
  // The lobby still holds the last case's three members, which replace the 4 set just before.
  EXPECT_EQ(g_GameGUI->coopNumPlayers, 3);
  // The invite goes to the overlay's dialog for the lobby.
  Raise(GUI_GAME_COOP_INVITE_FRIEND);
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "ActivateInviteDialog"), 1);
  // A waiting text that is not a two-count format is shown as it is.
  GUI::SetTextLookupHook([](const char* id) -> const char* {
    // A single text is replaced, by one with "%s". Formatting two numbers with it would read a
    // number as a string pointer, so the text must reach the screen unformatted.
    return std::strcmp(id, "@menu_m_coop_host_wait") == 0 ? "%s waiting" : nullptr;
  });
  // Role 3 with three members leads to the waiting text that the hook has replaced.
  lobby->role = 3;
  g_GameGUI->UpdateCoopSearchScreen();
  EXPECT_EQ(Text(g_GUIManager->FindItem("Menu_Coop_Quick_Search"), "#menu_coop_client_waiting_txt"), "%s waiting");
  // The host screen's waiting line.
  GUI::SetTextLookupHook(nullptr);
  // The hook is removed first, so the usual text with its two counts is used again.
  GameGUI::SetWaitingText(
      static_cast<GUI::StaticText*>(g_GUIManager->FindItem("Menu_Coop_Host")->FindChild("#waiting")), 2, 3);
  EXPECT_EQ(HostText("#waiting"), "Waiting for players: 2 / 3");
  *lobby = INetwork::sLobby();
}

TEST_F(CoopMenus, ContinueChoosesFromTheQuickList) {
  // Emptied, because the shipped data may fill it; with nothing to choose from, the event must not
  // ask for a restart.
  client->quickCoopList.Clear();
  Raise(GUI_GAME_COOP_CONTINUE);
  EXPECT_TRUE(g_Flags.empty());
  // With a single entry the choice is certain, whatever way one is picked from the list.
  client->quickCoopList.Add(sampleIndex);
  Raise(GUI_GAME_COOP_CONTINUE);
  EXPECT_EQ(g_Flags, std::vector<uint32_t>{GAMECLIENT_RESTART_MAP});
  EXPECT_EQ(client->currentMapIndex, sampleIndex);
}

}  // namespace
