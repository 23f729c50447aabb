// The deploy screen and the equipment customisation on the shipped sample
// map, with the real server over the loop-back link: the slots built at the
// map's load, drops at the trooper limit, what the server's spots hold, the
// restart's restore, the co-op share, and the customisation's purchases,
// equipping and stat bars.
#include "world_test_support.h"
#include "client/gui/gui_events.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "client/entities/deployslot_client.h"
#include "client/entities/human_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/renderinstance.h"
#include "client/roster.h"
#include "client/saves.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/loadout.h"
#include "common/missionstats.h"
#include "server/entities/deployslot_server.h"

using namespace cltest;

namespace {

std::vector<std::string> g_Sounds;

class Deploy : public World {
 protected:
  using Slot = GameGUI::sDeploySlot;

  void SetUp() override {
    World::SetUp();
    if (IsSkipped()) return;
    GameGUI::s_Calls.playSound = [](const char* name) { g_Sounds.push_back(name); };
    ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
    ASSERT_EQ(Roster::Squads().Count(), 1);
    // A 1280 x 720 view, so the map slots sit over their spots.
    for (int32_t& v : client->viewport) v = 0;
    client->viewport[2] = 1280;
    client->viewport[3] = 720;
    g_GUIManager->SetViewport(0, 0, 1280, 720);
    Restart();
    ASSERT_TRUE(StepUntil([&] { return (client->gameFlags & GAMEFLAG_DEPLOY) != 0; }));
    for (int32_t i = 0; i < 10; ++i) Step();
    gui = g_GameGUI;
    ASSERT_NE(gui->deployScreen, nullptr);
    g_Sounds.clear();
  }
  void TearDown() override {
    GameGUI::s_Calls = GameGUI::DefaultCalls();
    World::TearDown();
  }

  Slot* MapSlot(uint32_t spot) const {
    for (Slot* s : gui->deploySlots)
      if (s->isMapSlot && uint32_t(s->ref) == spot) return s;
    return nullptr;
  }
  // The first roster slot of the class that has no partner.
  Slot* FreeRosterSlot(const char* className) const {
    const uint32_t hash = Utils::HashName(className);
    for (Slot* s : gui->deploySlots)
      if (!s->isMapSlot && !s->partner && s->trooper->className.hash == hash) return s;
    return nullptr;
  }
  DeploySlot_Client* Spot(uint32_t id) const { return dynamic_cast<DeploySlot_Client*>(client->GetEntity(id)); }
  DeploySlot_Server* ServerSpot(uint32_t id) const {
    return dynamic_cast<DeploySlot_Server*>(server->GetEntity(id));
  }
  // The trooper's name the server's spot holds (after the unit and class hashes); "" when empty.
  std::string ServerTrooper(uint32_t id, uint32_t* unit = nullptr, uint32_t* cls = nullptr) const {
    const DeploySlot_Server* s = ServerSpot(id);
    if (!s || s->loadoutSize <= 0) return "";
    BitPacker in;
    in.Init(const_cast<uint8_t*>(s->loadout), s->loadoutSize);
    const uint32_t u = in.ReadBits(32), c = in.ReadBits(32);
    if (unit) *unit = u;
    if (cls) *cls = c;
    sTrooperLoadout loadout;
    if (!Gameplay_ReadLoadout(&in, loadout)) return "?";
    return loadout.name.name;
  }
  // A drag from the slot and a drop with the dragged item over the target's
  // button (or far away without a target), as the screen's events run them.
  void DragAndDrop(Slot* from, Slot* to) {
    g_CurrentGame = client;
    gui->OnDeploySlotCursorDown(from->item->FindChild("#deploy_slot_button"));
    ASSERT_NE(gui->dragSlot.item, nullptr);
    GUI::Item* target = to ? to->item->FindChild("#deploy_slot_button") : nullptr;
    gui->dragSlot.item->position[0] = target ? target->position[0] : 5000.0f;
    gui->dragSlot.item->position[1] = target ? target->position[1] : 5000.0f;
    gui->DropDraggedTrooper();
    EXPECT_EQ(gui->dragSlot.item, nullptr);
  }
  // Frames until the server's spots have the client's events.
  void Settle() {
    for (int32_t i = 0; i < 12; ++i) Step();
  }

  GameGUI* gui = nullptr;
};
}  // namespace

TEST_F(Deploy, TheMapsTroopersSetTheLimitAndTheirSpotsGetTheMatchingClassAtTheServer) {
  // One map slot per spot; one roster slot per trooper, in his class's panel.
  int32_t maps = 0, rosters = 0;
  for (const Slot* s : gui->deploySlots) {
    if (s->isMapSlot) {
      ++maps;
      continue;
    }
    ++rosters;
    ASSERT_NE(s->item->parent, nullptr);
    GUI::Item* classPanel = s->item->parent->parent;
    ASSERT_NE(classPanel, nullptr);
    EXPECT_EQ(classPanel->name.hash, s->trooper->className.hash) << s->trooper->name.name;
    EXPECT_STREQ(classPanel->parent->name.text, "Rangers");
  }
  EXPECT_EQ(maps, 4);
  EXPECT_EQ(rosters, Roster::Squads()[0]->trooperCount);
  // Two Rangers stand on the first two spots: the limit, and the matching by class.
  EXPECT_EQ(gui->controllableHumans.Count(), 2);
  EXPECT_EQ(gui->CountDeployedTroopers(), 2);
  struct Case {
    uint32_t spot;
    const char* className;
  };
  for (const Case& c : {Case{14, "Assault"}, Case{15, "Support"}}) {
    const Slot* m = MapSlot(c.spot);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->partner, nullptr) << c.spot;
    const sTrooper* t = m->partner->trooper;
    EXPECT_EQ(t->className.hash, Utils::HashName(c.className)) << c.spot;
    // The server's spot: this player's bit and the event's bytes.
    EXPECT_EQ(ServerSpot(c.spot)->ownerBits, 1u) << c.spot;
    uint32_t unit = 0, cls = 0;
    EXPECT_EQ(ServerTrooper(c.spot, &unit, &cls), t->name.name);
    EXPECT_EQ(unit, Utils::HashName("Rangers"));
    EXPECT_EQ(cls, t->className.hash);
  }
  for (uint32_t spot : {16u, 17u}) {
    EXPECT_EQ(MapSlot(spot)->partner, nullptr);
    EXPECT_EQ(ServerSpot(spot)->ownerBits, 15u);
  }
  // The scenario panel counts them against the limit.
  gui->Update(16);
  const auto* limit = static_cast<GUI::StaticText*>(gui->scenarioPanel->FindChild("#trooper_limit"));
  EXPECT_STREQ(limit->GetText(), "Troopers: 2 / 2");
}

TEST_F(Deploy, AtTheLimitAnEmptySpotIsRefusedAnOccupiedOneSwapsAndDraggingOffUnassigns) {
  const Slot* was14 = MapSlot(14)->partner;
  ASSERT_NE(was14, nullptr);
  Slot* extra = FreeRosterSlot("Assault");
  ASSERT_NE(extra, nullptr);

  // Limit reached: the empty spot refuses him with the voice line.
  DragAndDrop(extra, MapSlot(16));
  EXPECT_EQ(g_Sounds, (std::vector<std::string>{"gui_disabled", "VOX_TRPR_CANTmale_very_american"}));
  EXPECT_EQ(Spot(16)->trooper, nullptr);
  EXPECT_EQ(extra->partner, nullptr);

  // An occupied spot takes him in a swap.
  g_Sounds.clear();
  DragAndDrop(extra, MapSlot(14));
  EXPECT_EQ(g_Sounds, (std::vector<std::string>{"gui_click", "VOX_TRPR_ROGERmale_very_american"}));
  EXPECT_EQ(MapSlot(14)->partner, extra);
  EXPECT_EQ(was14->partner, nullptr);
  ASSERT_NE(Spot(14)->trooper, nullptr);
  EXPECT_EQ(Spot(14)->trooper->name.hash, extra->trooper->name.hash);
  Settle();
  EXPECT_EQ(ServerTrooper(14), extra->trooper->name.name);

  // Dragged off onto nothing: ENTITYEVENT_DEPLOY_UNASSIGN frees the spot.
  g_Sounds.clear();
  DragAndDrop(MapSlot(15), nullptr);
  EXPECT_EQ(g_Sounds, (std::vector<std::string>{"gui_disabled"}));
  EXPECT_EQ(Spot(15)->trooper, nullptr);
  EXPECT_EQ(gui->CountDeployedTroopers(), 1);
  Settle();
  EXPECT_EQ(ServerSpot(15)->ownerBits, 15u);
  EXPECT_EQ(ServerSpot(15)->loadoutSize, 0);
  // Below the limit again: an empty spot takes a trooper.
  g_Sounds.clear();
  DragAndDrop(was14 ? const_cast<Slot*>(was14) : nullptr, MapSlot(17));
  EXPECT_EQ(g_Sounds[0], "gui_click");
  EXPECT_EQ(gui->CountDeployedTroopers(), 2);
}

TEST_F(Deploy, AnotherPlayersSpotIsInert) {
  // Spot 17 as a co-op peer's snapshot gives it: player 1's, with his trooper.
  DeploySlot_Client* spot = Spot(17);
  spot->playerMask = 2;
  spot->trooper = Roster::CloneTrooper(*FreeRosterSlot("Marksman")->trooper);
  gui->UpdateDeploySlots();
  Slot* foreign = MapSlot(17);
  auto* button = static_cast<GUI::Button*>(foreign->item->FindChild("#deploy_slot_button"));
  EXPECT_FALSE(button->acceptInput);
  EXPECT_FALSE(foreign->item->FindChild("#trooper_portrait")->hidden);  // his portrait is shown
  // No drag starts from it; a drop on it is refused without the voice line (below the limit).
  gui->OnDeploySlotCursorDown(button);
  EXPECT_EQ(gui->dragSlot.item, nullptr);
  DragAndDrop(MapSlot(15), nullptr);  // one under the limit
  g_Sounds.clear();
  DragAndDrop(FreeRosterSlot("Support"), foreign);
  EXPECT_EQ(g_Sounds, (std::vector<std::string>{"gui_disabled"}));
  EXPECT_EQ(spot->playerMask, 2u);
}

TEST_F(Deploy, ARestartRestoresTheLastDeploymentOnlyWhenEveryTrooperAndSpotStillFits) {
  // A Marksman on spot 16 instead of the Support on 15, confirmed.
  DragAndDrop(MapSlot(15), nullptr);
  Slot* marksman = FreeRosterSlot("Marksman");
  const uint32_t marksmanName = marksman->trooper->name.hash;
  const uint32_t assaultName = MapSlot(14)->partner->trooper->name.hash;
  DragAndDrop(marksman, MapSlot(16));
  gui->GatherDeployment();
  ASSERT_EQ(gui->deployment.Count(), 2);
  EXPECT_FLOAT_EQ(gui->deployment[1].x, -3.5f);
  EXPECT_FLOAT_EQ(gui->deployment[1].z, -8.0f);

  struct Case {
    float shift;
    uint32_t expected14, expected15, expected16;
  };
  // Within 0.1 m the remembered spots hold; beyond it the map's troopers are matched again.
  const Case cases[] = {{0.05f, assaultName, 0, marksmanName}, {0.2f, assaultName, 1, 0}};
  const std::vector<GameGUI::sDeploymentEntry> kept(gui->deployment.begin(), gui->deployment.end());
  for (const Case& c : cases) {
    gui->deployment.Clear();
    for (GameGUI::sDeploymentEntry e : kept) {
      e.x += c.shift;
      gui->deployment.Add(e);
    }
    Restart();
    for (int32_t i = 0; i < 5; ++i) Step();
    const auto name = [&](uint32_t spot) {
      const Slot* m = MapSlot(spot);
      return m && m->partner ? m->partner->trooper->name.hash : 0u;
    };
    EXPECT_EQ(name(14), c.expected14) << c.shift;
    EXPECT_EQ(name(16), c.expected16) << c.shift;
    if (c.expected15 == 0)
      EXPECT_EQ(name(15), 0u) << c.shift;
    else
      EXPECT_EQ(MapSlot(15)->partner->trooper->className.hash, Utils::HashName("Support")) << c.shift;
  }
}

TEST_F(Deploy, FourPlayersShareSevenTroopersByPosition) {
  g_CurrentGame = client;
  // Seven more Rangers, west to east; the map's two stand further east still.
  std::vector<uint32_t> ids;
  for (int32_t i = 0; i < 7; ++i) {
    Entity_Client* e = client->CreateEntity("Ranger Assault", nullptr, true);
    ASSERT_NE(e, nullptr);
    e->SetPositionRotation(Vector3(-40.0f + float(i), 0.0f, 10.0f), e->GetRotationQuat());
    ids.push_back(e->GetId());
  }
  // The map's two (x -5.5 and -4.5) come after them in x order.
  for (int32_t p = 0; p < 4; ++p) client->connection.players[p].connected = 1;
  std::vector<std::vector<int32_t>> got;
  for (int32_t p = 0; p < 4; ++p) {
    client->connection.ownPlayerIndex = p;
    gui->GetControllableHumans();
    got.emplace_back(gui->controllableHumans.begin(), gui->controllableHumans.end());
  }
  // Nine troopers, four players: two each, the host also the last; one belongs to nobody.
  EXPECT_EQ(got[0], (std::vector<int32_t>{int32_t(ids[0]), int32_t(ids[1]), 64}));
  EXPECT_EQ(got[1], (std::vector<int32_t>{int32_t(ids[2]), int32_t(ids[3])}));
  EXPECT_EQ(got[2], (std::vector<int32_t>{int32_t(ids[4]), int32_t(ids[5])}));
  EXPECT_EQ(got[3], (std::vector<int32_t>{int32_t(ids[6]), 63}));
  client->connection.ownPlayerIndex = 0;
  for (int32_t p = 1; p < 4; ++p) client->connection.players[p].connected = 0;
}

// ---------------------------------------------------------------- customisation

namespace {
class Customize : public Deploy {
 protected:
  void SetUp() override {
    Deploy::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gui->OnEvent(GUI_GAME_DEPLOY_ON_CUSTOMIZE_TOGGLE, nullptr);
    ASSERT_FALSE(gui->customizationScreen->hidden);
    trooper = gui->customizedTrooper;
    ASSERT_NE(trooper, nullptr);
  }
  GUI::Checkbox* SlotBox(int32_t slot) const {
    return static_cast<GUI::Checkbox*>(gui->customizationScreen->FindChild(InventorySlot_ToString(slot)));
  }
  // Checks the slot's box as a click does and lists what fits it.
  std::vector<std::string> Select(int32_t slot) {
    GUI::Checkbox* box = SlotBox(slot);
    box->SetState(1, false);
    GUI::sAction a;
    a.sender = box;
    gui->OnEvent(GUI_GAME_CUSTOMIZE_INVENTORY_SELECT, a.Parameters());
    std::vector<std::string> names;
    for (GUI::Item* c = ListParent()->FirstChild(); c; c = c->NextSibling()) {
      const Equipment_Template* e = GameGUI::GetListItemEquipment(c);
      names.push_back(e ? e->GetName() : "(empty)");
    }
    return names;
  }
  GUI::Item* ListParent() const { return gui->customizationScreen->FindChild("#equipment_list_parent"); }
  GUI::Item* Entry(const char* name) const {
    for (GUI::Item* c = ListParent()->FirstChild(); c; c = c->NextSibling()) {
      const Equipment_Template* e = GameGUI::GetListItemEquipment(c);
      if ((e && std::string(e->GetName()) == name) || (!e && !name)) return c;
    }
    return nullptr;
  }
  void Click(const char* name) {
    GUI::Item* entry = Entry(name);
    ASSERT_NE(entry, nullptr) << (name ? name : "(empty)");
    GUI::sAction a;
    a.sender = entry->FindChild("#equipment_item_button");
    gui->OnEvent(GUI_GAME_CUSTOMIZE_ITEM_TRY_EQUIP, a.Parameters());
  }
  sTrooper* trooper = nullptr;
};
}  // namespace

TEST_F(Customize, TheListsEndWithAnEmptyEntryButForThePrimaryAndItsAttachments) {
  trooper->equipment[1].Set("M4 Carbine");
  // The Assault's lists: what binds to his slot and class, by definition order.
  EXPECT_EQ(Select(1), (std::vector<std::string>{"M4 Carbine", "Shotgun"}));
  EXPECT_EQ(Select(3), (std::vector<std::string>{"556 FMJ", "556 AP"}));
  EXPECT_EQ(Select(4), (std::vector<std::string>{"Pistol", "(empty)"}));
  EXPECT_EQ(Select(7), (std::vector<std::string>{"Plate Carrier", "(empty)"}));
  EXPECT_EQ(Select(8), (std::vector<std::string>{"Frag Grenade", "Flashbang", "Smoke Grenade", "(empty)"}));
}

TEST_F(Customize, APrimaryChangeEmptiesItsScopeAndAmmunitionAndIsSaved) {
  trooper->equipment[1].Set("M4 Carbine");
  trooper->equipment[2].Set("Red Dot");
  trooper->equipment[3].Set("556 FMJ");
  UnlockedSaves::Unlock("Shotgun");  // bought earlier
  Select(1);
  Click("Shotgun");
  EXPECT_STREQ(trooper->equipment[1].name, "Shotgun");
  EXPECT_EQ(trooper->equipment[2].hash, 0u);
  EXPECT_EQ(trooper->equipment[3].hash, 0u);
  EXPECT_EQ(gui->GetCheckedInventorySlot(), 0);  // every box cleared
  EXPECT_TRUE(gui->customizationScreen->FindChild("#equipment_list_panel")->hidden);
  // The roster file has it.
  const std::string saved = bm2test::ReadFile(std::string(g_UserFolder) + "/roster.xml");
  EXPECT_NE(saved.find("Shotgun"), std::string::npos);
}

TEST_F(Customize, BuyingCostsTheUnlockCostPlaysItsSoundAndEquips) {
  // 400 stars earned: the AP rounds cost 200; a 0 cost is never locked.
  for (int32_t i = 0; i < 2; ++i) {
    auto* won = new sMissionStats;
    won->SetMapName(i ? "a.xml" : "b.xml");
    won->values[MISSIONVALUE_STARS] = 200;
    MapSaves::Add(won);
  }
  const Equipment_Template* ap = g_ObjectLibrary->GetEquipment("556 AP");
  ASSERT_EQ(ap->unlockCost, 200u);
  trooper->equipment[1].Set("M4 Carbine");
  Select(3);
  EXPECT_FALSE(Entry("556 FMJ")->FindChild("#unlock") && !Entry("556 FMJ")->FindChild("#unlock")->hidden);
  EXPECT_FALSE(Entry("556 AP")->FindChild("#unlock")->hidden);
  const int32_t before = GameGUI::AvailableStars();
  EXPECT_EQ(before, 400);
  Click("556 AP");
  GUI::Item* box = g_GUIManager->FindItem("Customization_UnlockItem");
  ASSERT_FALSE(box->hidden);
  EXPECT_STREQ(static_cast<GUI::StaticText*>(box->FindChild("#stars"))->GetText(), "200");
  g_Sounds.clear();
  gui->OnEvent(GUI_GAME_CUSTOMIZE_UNLOCKITEM_YES, GUI::sAction().Parameters());
  EXPECT_EQ(GameGUI::AvailableStars(), before - 200);
  EXPECT_STREQ(static_cast<GUI::StaticText*>(gui->customizationScreen->FindChild("#total_stars"))->GetText(), "200");
  EXPECT_EQ(g_Sounds, (std::vector<std::string>{"gui_purchase"}));
  EXPECT_STREQ(trooper->equipment[3].name, "556 AP");
  EXPECT_TRUE(UnlockedSaves::IsUnlocked(ap));
  // Too few stars for the spy camera (250): the box says so and nothing changes.
  box->Hide();
  Select(10);
  const std::string gear = trooper->equipment[10].name;
  Click("Spy Camera");
  EXPECT_EQ(std::string(trooper->equipment[10].name), gear);
  EXPECT_TRUE(box->hidden);
  EXPECT_TRUE(g_GUIManager->FindItem("#MessageBox_OK") && !g_GUIManager->FindItem("#MessageBox_OK")->hidden);
}

TEST(CustomizeBars, SegmentsOfTheStatBar) {
  // A bar of ten 8-unit segments.
  GUI::Item bar;
  bar.sizeX = 80;
  // The parts' sprites told apart by their widths.
  float width = 1.0f;
  for (const char* name : {"#bar_element", "#bar_less", "#bar_more"}) {
    auto* part = new GUI::StaticImage;
    part->SetName(name);
    part->sizeX = 8;
    part->sprite = new RenderInstance2D;
    part->sprite->width = width++;
    bar.AddChild(part);
  }
  struct Case {
    int32_t current, candidate;
    int32_t base, less, more;
  };
  // 50 against 52 rounds to the same five: one segment of difference shows.
  const Case cases[] = {{50, 52, 5, 0, 1}, {50, 50, 5, 0, 0}, {70, 30, 3, 4, 0}, {0, 0, 1, 0, 0}, {48, 46, 4, 1, 0}};
  for (const Case& c : cases) {
    GameGUI::SetStatBar(&bar, c.current, c.candidate);
    int32_t base = 0, less = 0, more = 0;
    for (int32_t i = 0; i < 10; ++i) {
      auto* seg = static_cast<GUI::StaticImage*>(bar.FindChild(("#bar" + std::to_string(i)).c_str()));
      ASSERT_NE(seg, nullptr);
      if (seg->hidden) continue;
      base += seg->sprite->width == 1.0f;
      less += seg->sprite->width == 2.0f;
      more += seg->sprite->width == 3.0f;
    }
    EXPECT_EQ(base, c.base) << c.current << " " << c.candidate;
    EXPECT_EQ(less, c.less) << c.current << " " << c.candidate;
    EXPECT_EQ(more, c.more) << c.current << " " << c.candidate;
  }
}

TEST_F(Customize, TheProfileShowsEachInnateAbilityAsABarWithTheRanksBonus) {
  // A fresh recruit's ability of 40: the bar's first 40 percent, no bonus yet.
  trooper->abilities.Clear();
  sTrooperAbility steady;
  steady.name.Set("Steady Aim");
  steady.percent = 40;
  trooper->abilities.Add(steady);
  trooper->stats.values[TROOPERSTAT_XP] = 0;
  gui->SetCustomizedTrooper(trooper);
  GUI::Item* bar = gui->customizationScreen->FindChild("#player_profile_panel")->FindChild("Steady Aim");
  ASSERT_NE(bar, nullptr);
  // 15 segments of 8 units: 40 percent rounds to 6.
  int32_t shown = 0;
  for (int32_t i = 0; i < 15; ++i) {
    GUI::Item* seg = bar->FindChild(("#bar" + std::to_string(i)).c_str());
    ASSERT_NE(seg, nullptr) << i;
    shown += !seg->hidden;
  }
  EXPECT_EQ(shown, 6);
}
