// The game screens object: its small helpers, the keyboard test, the
// end-screen timer, the event table over recorded game calls, the lighting
// scenes and the options page's steppers and apply rules.
#include <algorithm>
#include <cstdarg>
#include <memory>

#include "client/entities/actionwp_client.h"
#include "client/gui/gui_events.h"
#include "client/entities/human_client.h"
#include "client/gui/gui_slider.h"
#include "client/sound/soundmanager.h"
#include "client/gameinput.h"
#include "client_test_support.h"
#include "common/entitytemplates/entitytemplate.h"
#include "services/chroma.h"
#include "core/globals.h"

namespace {
using cltest::ClientFixture;
using cltest::EndscreenEvents;

// Both bounds belong to the range, so 2..4 spans three values. A value one past the end lands on
// the start (5 gives 2), and one before the start lands on the end (1 gives 4).
TEST(GameGUIHelpers, WrapIndexKeepsTheDividendsSign) {
  struct Case {
    int32_t v, a, b, expected;
  };
  // The last case is the hard one: in C++ -7 % 3 is -1, not 2, so a negative remainder has to be
  // moved back into the range. One step below 0 in 0..2 is 2.
  const Case cases[] = {{5, 2, 4, 2}, {1, 2, 4, 4}, {-1, 0, 1, 1}, {2, 0, 1, 0}, {3, 2, 4, 3}, {-7, 0, 2, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(GameGUI::WrapIndex(c.v, c.a, c.b), c.expected) << c.v << " in " << c.a << ".." << c.b;
}

// Valid slots run from 1 to 12. The ids just outside, 0 and 13, share the invalid name, so a bad
// id still gives a printable string.
TEST(GameGUIHelpers, InventorySlotNames) {
  EXPECT_STREQ(InventorySlot_ToString(0), "INVALID_INVENTORY_ENUM");
  EXPECT_STREQ(InventorySlot_ToString(13), "INVALID_INVENTORY_ENUM");
  EXPECT_STREQ(InventorySlot_ToString(1), "PrimaryWeapon");
  EXPECT_STREQ(InventorySlot_ToString(12), "SupportGear3");
  struct Case {
    const char* text;
    int32_t slot;
  };
  // The first slot whose name contains the text; a piece of the invalid name is 0.
  const Case cases[] = {{"PrimaryWeapon", 1}, {"Scope", 2}, {"Ammo", 3}, {"Armor", 7}, {"Gear3", 12},
                        {"", 0},             {"INVALID", 0}, {"Knife", 0}};
  // A result of 0 covers two situations: no slot's name contains the text ("Knife"), or the text
  // is a piece of the invalid name. "Gear3" finds 12 because the search accepts any part of a
  // name, not just its beginning.
  for (const Case& c : cases) EXPECT_EQ(InventorySlot_FromName(c.text), c.slot) << c.text;
  // The round trip holds as long as no earlier slot's name contains a later slot's full name,
  // since the first match wins. Keep this in mind when adding or renaming a slot.
  for (int32_t slot = 1; slot <= 12; ++slot) EXPECT_EQ(InventorySlot_FromName(InventorySlot_ToString(slot)), slot);
}

// A printf format that disagrees with its arguments is undefined behaviour, so a format has to
// prove it takes two plain ints. "%%" takes no argument and is allowed, "%*d" takes an extra one,
// "%ld" expects another size and "%n" writes to memory.
TEST(GameGUIHelpers, TrooperLimitFormatsMustHoldExactlyTheirConversions) {
  struct Case {
    const char* format;
    bool accepted;
  };
  const Case cases[] = {{"Troopers: %d / %d", true}, {"%d%% of %3d", true},  {"%d", false},
                        {"%d %d %d", false},         {"%s / %d", false},     {"%d / %n", false},
                        {"%ld / %d", false},         {"%*d / %d", false},    {"no numbers", false},
                        // A width or precision wider than a line of text would take seconds to pad.
                        {"%2147483000d / %d", false}, {"%d / %.2147483000d", false}, {"%256d / %-0256d", true},
                        {"%257d / %d", false},        {"%05d / %3.2d", true},        {"%12345d / %d", false}};
  // "dd" stands for the two int conversions expected, in order. The widest width accepted is 256:
  // "%256d" passes and "%257d" fails, and precision is checked for size as well.
  for (const Case& c : cases) EXPECT_EQ(GameGUI_FormatMatches(c.format, "dd"), c.accepted) << c.format;
}

// A manager of its own with hand-made items on the modal stack.
TEST(GameGUIHelpers, KeyboardIsCapturedByAModalPlainItemOrEditBoxOnly) {
  // The keyboard test looks at the global manager, so it is swapped for an empty one and the old
  // pointer is put back at the end.
  GUIManager* saved = g_GUIManager;
  g_GUIManager = new GUIManager;
  GUI::Item plain;
  GUI::Editbox edit;
  GUI::Item chat;
  // This item has the same type as the plain one above and differs just by its name, so the name
  // alone is what exempts it from capturing the keyboard.
  chat.SetName("Menu_CoopChat_Edit");
  GUI::Button button;
  struct Case {
    const char* what;
    GUI::Item* top;
    bool captured;
  };
  const Case cases[] = {{"plain item", &plain, true},
                        {"edit box", &edit, true},
                        {"co-op chat", &chat, false},
                        {"button", &button, false},
                        {"empty stack", nullptr, false}};
  GameGUI gui;
  for (const Case& c : cases) {
    // Each case starts from an empty stack, so the item under test is the sole entry and therefore
    // the top one.
    g_GUIManager->modalStack.Clear();
    if (c.top) g_GUIManager->modalStack.Add(c.top);
    EXPECT_EQ(gui.IsKeyboardCaptured(), c.captured) << c.what;
  }
  // The items are locals of this test, so their pointers are dropped before the manager is
  // deleted.
  g_GUIManager->modalStack.Clear();
  // The destructor would delete the manager: hand it back first.
  delete g_GUIManager;
  g_GUIManager = saved;
}

// Runs the screens object against a loaded GUI while the table of game calls is replaced by
// recorders. A test can then raise "quit" or "restart" and compare the text of the call instead of
// having it happen.
class GameGUITest : public ClientFixture {
 protected:
  // The GUI has to be loaded before the checks can find its items. If the assertion here fails,
  // GoogleTest skips the test body but still runs TearDown, which is why the restore there does
  // not depend on how far this got.
  void SetUp() override {
    ClientFixture::SetUp();
    ToMenus();  // the texts and the GUI loaded as the game does
    ASSERT_NE(g_GUIManager->root, nullptr);
    GameGUI::s_Calls = RecordingCalls();
  }
  // The call table and the input state are static or global and outlive the fixture. A recorder or
  // a held Esc left behind would change the next test.
  void TearDown() override {
    GameGUI::s_Calls = GameGUI::DefaultCalls();
    g_InputState.keyDown[GameGUI::kKeyEscape] = false;
    g_InputState.buttonsPressed = 0;
    ClientFixture::TearDown();
  }
  // Formats one call into a line of the record. Text beyond 127 characters would be cut by
  // vsnprintf, and the attribute lets the compiler check the arguments against the format.
  static void Call(const char* format, ...) __attribute__((format(printf, 1, 2))) {
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Calls().emplace_back(text);
  }
  // The game calls made since the last event was raised, in order.
  static std::vector<std::string>& Calls() {
    // A function-local static, because the recorders are lambdas without captures and have no
    // fixture object to write to. It keeps its contents between tests until it is cleared.
    static std::vector<std::string> calls;
    return calls;
  }
  // The entries are matched to the table's fields by position. Neighbours with the same signature,
  // such as quit and restart, would still compile if swapped, so the order here must follow the
  // struct's.
  static GameGUI::sGameCalls RecordingCalls() {
    return {[](bool f) { Call("Net_SendPause %d", int(f)); },
            [](bool f) { Call("Net_SendResume %d", int(f)); },
            [](uint32_t flag) { Call("flag %u", flag); },
            [] { Call("quit"); },
            [] { Call("restart"); },
            [](int32_t code) { Call("GoCode %d", code); },
            [] { Call("FireSniper"); },
            [] { Call("TogglePause"); },
            [] { Call("Net_Disconnect"); },
            [] { Call("ApplyWheelZoom"); },
            [](const char* name) { Call("PlaySound %s", name); }};
  }
  // The game calls one event gives, in order.
  std::vector<std::string> Raise(uint32_t id, GUI::Item* sender, int32_t value) {
    // Earlier events and frames may have recorded calls too. Clearing first makes the result
    // belong to this event alone.
    Calls().clear();
    GUI::sAction action;
    action.sender = sender;
    action.value = value;
    g_GameGUI->OnEvent(id, action.Parameters());
    // Returned by value, so a later event does not alter a result the caller still holds.
    return Calls();
  }
};

TEST_F(GameGUITest, EachEventGivesItsCall) {
  // The ring menu's waypoint: an empty one of entity id 7.
  Entity_Template t;
  g_CurrentGame = client;
  std::unique_ptr<Entity_Client> entity(ActionWP_Client::Create(&t, true));
  // The ring menu refers to its waypoint by entity id, held in the value of its callback below.
  // The two numbers must agree for the waypoint events to find this entity.
  entity->SetId(7);
  GUI::Item* ring = g_GameGUI->waypointMenu;
  ASSERT_NE(ring, nullptr);
  GUI::sCallback cb;
  cb.value = 7;
  ring->SetCallback(cb, false);
  GUI::Item sender;
  sender.SetName("Sender");
  GUI::sCallback senderCb;
  senderCb.value = 3;
  sender.SetCallback(senderCb, false);

  using V = std::vector<std::string>;
  // The expected list is the complete record, so an empty one states that the event makes none of
  // the recorded calls, not that nothing else happens.
  struct Case {
    uint32_t id;
    int32_t value;
    V expected;
  };
  const Case cases[] = {
      {3, 0, {"Net_SendPause 0"}},
      {4, 0, {"Net_SendResume 0"}},
      {5, 0, {"flag 1"}},
      {6, 0, {"quit"}},
      {7, 0, {"flag 2"}},
      {8, 0, {"restart"}},
      // The waypoint events act on the waypoint itself (the ring menu's tests).
      {31, 4, {"Net_SendResume 0"}},
      {31, 14, {}},  // a grenade throw waits for its aim
      {31, 11, {}},
      {37, 0, {"GoCode 1"}},
      {38, 0, {"GoCode 2"}},
      {39, 0, {"GoCode 3"}},
      {40, 0, {"GoCode 4"}},
      {41, 0, {"FireSniper"}},
      {42, 0, {"TogglePause"}},
      {43, 0, {}},
      {44, 0, {}},
      {47, 0, {}},
      {48, 0, {}},
      {49, 0, {}},
      {50, 0, {"ApplyWheelZoom"}},
      {51, 0, {"ApplyWheelZoom"}},
      {52, 0, {}},
      {53, 0, {}},
      {54, 0, {}},
      {55, 0, {}},
      {56, 0, {}},
      {57, 0, {}},
      {58, 0, {}},
      {59, 0, {}},
      {60, 0, {"Net_Disconnect"}},
      {71, 0, {"flag 4"}},
      {0, 0, {}},
      {1, 0, {}},
      {9, 0, {}},
      {45, 0, {}},
      {70, 0, {}},
      {72, 0, {}},
  };
  // Gives the co-op events one list entry and an index that is valid for it, so they have
  // something to work on.
  g_GameGUI->coopMapIndex = 0;
  client->quickCoopList.Clear();
  client->quickCoopList.Add(5);
  for (const Case& c : cases) {
    // The ring menu closes on 30; open it again for the next case.
    ring->Show();
    EXPECT_EQ(Raise(c.id, &sender, c.value), c.expected) << "event " << c.id;
  }
  client->quickCoopList.Clear();

  // A waypoint that no longer exists changes nothing, but the menu still
  // closes and forgets it.
  entity.reset();
  EXPECT_EQ(Raise(32, &sender, 0), V{});
  ring->Show();
  EXPECT_EQ(Raise(30, &sender, 0), V{});
  EXPECT_TRUE(ring->hidden);
  EXPECT_EQ(ring->GetCallback().value, 0);

  // Customisation toggles its screen.
  GUI::Item* custom = g_GameGUI->customizationScreen;
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->parent, g_GameGUI->deployScreen);
  EXPECT_EQ(g_GameGUI->deployScreen->FirstChild(), custom);
  // The starting state is read rather than assumed, so the check holds whether the screen begins
  // shown or hidden.
  const bool before = custom->hidden;
  Raise(46, &sender, 0);
  EXPECT_NE(custom->hidden, before);

  // No parameter block: the events that read it do nothing.
  Calls().clear();
  // OnEvent still returns true for these, although there are no parameters to read.
  for (uint32_t id : {2u, 13u, 14u, 31u, 43u, 54u}) EXPECT_TRUE(g_GameGUI->OnEvent(id, nullptr));
  EXPECT_TRUE(Calls().empty());
}

// The reset needs two things from the sender's callback: the consumer must be the game's own
// screens object and the value must be 1. The first three cases each get one of these wrong, and
// the last has both right.
TEST_F(GameGUITest, OnlyTheResetQuestionsYesResetsProgress) {
  GUI::Item sender;
  struct Case {
    IEventConsumer* consumer;
    int32_t value;
    bool resets;
  };
  // A second object of the same type, so the check has to compare identity and cannot pass on type
  // alone.
  GameGUI other;
  const Case cases[] = {{&other, 1, false}, {g_GameGUI, 2, false}, {nullptr, 1, false}, {g_GameGUI, 1, true}};
  for (const Case& c : cases) {
    // One mod is made active again for each case, so an empty list afterwards is proof that this
    // case did the reset.
    g_ActiveMods.Clear();
    Options::AddActiveMod("mods/sample");
    GUI::sCallback cb;
    cb.consumer = c.consumer;
    cb.value = c.value;
    sender.SetCallback(cb, false);
    // The mission select's pack cards are made anew by a reset.
    GUI::Item* packs = g_GUIManager->FindItem("#PackSelect_List");
    ASSERT_TRUE(packs && packs->FirstChild());
    // The id is compared and not the pointer, because a new card could be allocated at the address
    // of the one just freed.
    const uint32_t packId = packs->FirstChild()->id;
    Raise(2, &sender, 0);
    EXPECT_EQ(g_ActiveMods.IsEmpty(), c.resets);
    EXPECT_EQ(packs->FirstChild()->id != packId, c.resets);
  }
  g_ActiveMods.Clear();
}

// The early click at frame 100 comes at 1600 ms, before the delay has run out, and is ignored. The
// late one at frame 290 opens the screen a second time. Once Esc has opened it at frame 10, the
// delay does not open it again at frame 282.
TEST_F(GameGUITest, EndScreenOpensAfterTheDelayOrOnEscOrALaterClick) {
  client->runState = RUNSTATE_OVER;
  struct Case {
    const char* what;
    int escFrame, clickFrame;  // -1: none
    bool captured;
    std::vector<int> opens;  // frames that open it, of 300
  };
  // 281 frames of 16 ms are 4496 ms; the 282nd crosses 4500.
  const Case cases[] = {
      {"the delay", -1, -1, false, {282}},
      {"Esc held", 10, -1, false, {10}},
      {"an early click", -1, 100, false, {282}},
      {"a late click", -1, 290, false, {282, 290}},
      {"a captured keyboard", 10, -1, true, {}},
  };
  for (const Case& c : cases) {
    // The timer carries over from frame to frame, so it has to restart at 0 or a case would begin
    // with the time of the one before.
    g_GameGUI->endscreenTimerMs = 0;
    if (c.captured) {
      // The open box captures the keyboard for all 300 frames, which holds back the delay as well
      // as Esc.
      ASSERT_TRUE(g_GUIManager->ShowMessageBoxOK("", ""));
    }
    std::vector<int> opened;
    EndscreenEvents events;
    for (int frame = 1; frame <= 300; ++frame) {
      // Esc is down for a single frame and released on the next, so a case contains one press.
      g_InputState.keyDown[GameGUI::kKeyEscape] = frame == c.escFrame;
      g_InputState.buttonsPressed = frame == c.clickFrame ? GameGUI::kLeftButton : 0;
      // Emptied before each update, so anything found after it was raised by this very frame.
      events.raised.clear();
      g_GameGUI->Update(16);
      if (!events.raised.empty()) opened.push_back(frame);
      g_GUIManager->SetItemShown("Menu_Endscreen", false);  // so a later opening shows too
    }
    EXPECT_EQ(opened, c.opens) << c.what;
    // Closes the message box of the captured case, which would otherwise block whatever runs next.
    g_GameGUI->HideModalItems();
  }
  // Outside the ended mission the timer rests at 0.
  client->runState = RUNSTATE_RUNNING;
  g_GameGUI->Update(16);
  EXPECT_EQ(g_GameGUI->endscreenTimerMs, 0);
}

TEST_F(GameGUITest, ACapturedKeyboardHidesTheHudAndTheScenarioPanel) {
  client->runState = RUNSTATE_RUNNING;
  client->gameFlags = GAMEFLAG_DEPLOY;  // player 0 deploys
  // The first update without a box sets the baseline: the panels must be visible here for the
  // later hidden checks to mean anything.
  g_GameGUI->Update(16);
  GUI::Item* countdowns = g_GameGUI->countdownTooltip->parent;
  EXPECT_FALSE(g_GameGUI->scenarioPanel->hidden);
  EXPECT_FALSE(g_GameGUI->hudDeploy->hidden);
  EXPECT_FALSE(countdowns->hidden);
  EXPECT_EQ(cltest::GUIText("#Scenario", "#trooper_limit"), "Troopers: 0 / 0");
  // Scene 1 belongs to deploying and scene 0 is what remains once the message box takes over.
  EXPECT_EQ(g_GameGUI->GetLightingScene(), 1);

  ASSERT_TRUE(g_GUIManager->ShowMessageBoxOK("", ""));
  g_GameGUI->Update(16);
  for (GUI::Item* item : {g_GameGUI->hud, g_GameGUI->hudDeploy, g_GameGUI->scenarioPanel, countdowns,
                          g_GameGUI->deployScreen})
    EXPECT_TRUE(item->hidden) << item->name.text;
  EXPECT_EQ(g_GameGUI->GetLightingScene(), 0);
}

// The clock shows the world: paused by this player's pause, and in a
// full-pause game (no co-op bit) by any player's.
TEST_F(GameGUITest, PlayingHudShowsThePanelOfTheWorldsPauseAndTheClock) {
  client->runState = RUNSTATE_RUNNING;
  // 125400 ms is 125.4 seconds, shown as 02:05: two full minutes, five seconds, and the fraction
  // dropped.
  client->gameTime = 125400;
  struct Case {
    uint32_t flags;
    const char* shown;
    const char* hiddenPanel;
    int32_t scene;
  };
  // Pause flags hold one bit per player, so shifting by one gives the next player's. The same
  // foreign pause gives scene 3 with the co-op bit and scene 2 without it, while this player's own
  // pause gives scene 2 in both kinds of game.
  const Case cases[] = {
      {GAMEFLAG_PAUSE, "HUD_Paused", "HUD_Playing", 2},
      {0, "HUD_Playing", "HUD_Paused", 3},
      {GAMEFLAG_PAUSE << 1 | GAMEFLAG_COOP, "HUD_Playing", "HUD_Paused", 3},  // another's, real time
      {GAMEFLAG_PAUSE << 1, "HUD_Paused", "HUD_Playing", 2},                  // another's, full pause
      {GAMEFLAG_PAUSE | GAMEFLAG_COOP, "HUD_Paused", "HUD_Playing", 2}};
  for (const Case& c : cases) {
    client->gameFlags = c.flags;
    g_GameGUI->Update(16);
    EXPECT_FALSE(g_GameGUI->hud->hidden);
    EXPECT_FALSE(g_GameGUI->hud->FindChild(c.shown)->hidden) << c.shown;
    EXPECT_TRUE(g_GameGUI->hud->FindChild(c.hiddenPanel)->hidden) << c.hiddenPanel;
    // Both panels have a timer of the same name, so it is looked up inside the panel that is
    // shown.
    EXPECT_EQ(cltest::GUIText(c.shown, "HUD_Timer"), "02:05");
    EXPECT_EQ(g_GameGUI->GetLightingScene(), c.scene);
  }
}

TEST_F(GameGUITest, LightingScenesBlendFromThePreviousAndDeployingClearsTheTransientState) {
  // Starts in a known scene, so the second call with 3 really is a repeat and the later change has
  // 3 as its previous scene.
  g_GameGUI->SetLightingScene(3);
  g_ChromaState.goCodes = 0x5;
  g_ChromaState.pulse = true;
  g_ChromaState.outcome = 1;
  g_ChromaState.StartFlash(1.0f, 0.0f, 0.0f, 0x0203, false);
  // The blend time is set to 0 by hand, so a blend started by mistake would show as a non-zero
  // value.
  g_ChromaState.fadeTimeLeft = 0;
  g_GameGUI->SetLightingScene(3);  // unchanged: no new blend, nothing cleared
  EXPECT_EQ(g_ChromaState.fadeTimeLeft, 0);
  EXPECT_EQ(g_ChromaState.goCodes, 0x5u);
  // A real change, from 3 to 1, starts a blend of 100 and drops the go codes, the pulse, the
  // outcome and the flash that were set above.
  g_GameGUI->SetLightingScene(1);
  EXPECT_EQ(g_ChromaState.previousColorState, 3);
  EXPECT_EQ(g_ChromaState.colorState, 1);
  EXPECT_EQ(g_ChromaState.fadeTimeLeft, 100);
  EXPECT_EQ(g_ChromaState.goCodes, 0u);
  EXPECT_FALSE(g_ChromaState.pulse);
  EXPECT_EQ(g_ChromaState.outcome, -1);
  EXPECT_EQ(g_ChromaState.GetFlashTime(), 0);
  g_GameGUI->SetLightingScene(0);
}

// Guards against an endless loop: code that hid the top item until the stack was empty would not
// finish if hiding an already hidden item leaves it there.
TEST_F(GameGUITest, HideModalItemsEndsEvenWhenAnItemStaysOnTheStackHidden) {
  ASSERT_TRUE(g_GUIManager->ShowMessageBoxOK("", ""));
  GUI::Item* stuck = g_GUIManager->FindItem("HUD_Sniper");
  // Hidden before it is put on the stack, which produces the hidden entry the test is about.
  stuck->Hide();
  g_GUIManager->modalStack.Add(stuck);
  g_GameGUI->HideModalItems();
  EXPECT_EQ(g_GUIManager->GetModalCount(), 0);
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_OK"));
}

// ---------------------------------------------------------------- options page

class OptionsPageTest : public GameGUITest {
 protected:
  // Replaces the machine's resolutions and options with fixed ones so the expected labels hold on
  // any computer. The list is ordered from the largest size down, and the steppers and the
  // windowed default depend on that order.
  void SetUp() override {
    GameGUITest::SetUp();
    saved.assign(g_SupportedResolutions.begin(), g_SupportedResolutions.end());
    g_SupportedResolutions.Clear();
    for (const sResolution& r : {sResolution{1920, 1080, 6}, sResolution{1600, 900, 3}, sResolution{1280, 720, 3}})
      g_SupportedResolutions.Add(r);
    g_Options = sOptions();
    g_Options.desktopWidth = 1920;
    g_Options.desktopHeight = 1080;
    g_Options.mode = 0;
    g_Options.width = 1280;
    g_Options.height = 720;
    g_Options.antialiasing = 0;
    g_Options.ssao = 1;
    g_Options.vsync = 1;
    std::snprintf(g_Options.language, sizeof(g_Options.language), "English");
  }
  // Puts the real resolution list back before the base class takes the client down.
  void TearDown() override {
    g_SupportedResolutions.Clear();
    for (const sResolution& r : saved) g_SupportedResolutions.Add(r);
    GameGUITest::TearDown();
  }
  // A missing item and one of another type both end as "(none)", since dynamic_cast gives null for
  // each. A wrong name then shows up as a failed comparison and not as a crash.
  static std::string Label(const char* name) {
    auto* t = dynamic_cast<GUI::StaticText*>(g_GUIManager->FindItem(name));
    return t ? t->GetText() : "(none)";
  }
  // Shows the page and then fills its controls from g_Options. Options changed after this call are
  // not on the page until it is opened again.
  static void Open() {
    g_GUIManager->SetItemShown("Menu_Options", true);
    g_GameGUI->OnEvent(GUI_GAME_OPTIONS_LOAD_PAGE, nullptr);
  }
  // Judged by the message box being shown, so a box left from an earlier apply would count as
  // well. Tests that apply several times close it in between.
  bool RestartAsked() const { return g_GameGUI->IsItemShown("#MessageBox_ResolutionChanged_Restart"); }
  std::vector<sResolution> saved;
};

TEST_F(OptionsPageTest, SteppersClampAtTheirEndsAndTheLanguageWraps) {
  Open();
  struct Case {
    const char* label;
    uint32_t prev, next;
    std::vector<std::string> forward;  // from the loaded value on, stepping next to the end and one past it
  };
  // Full screen is the mode in which the resolution can be stepped, and 1600x900 sits in the
  // middle of the list, leaving room in both directions.
  g_Options.mode = 2;
  g_Options.width = 1600;
  g_Options.height = 900;
  g_Options.ssao = 1;
  Open();
  // The display mode has to come last. Stepping it back down leaves the page in windowed mode,
  // where the resolution label is empty, and the checks after the loop start from that state.
  const Case cases[] = {
      {"Options_SSAO", 25, 26, {"High", "Ultra", "Ultra"}},
      {"Options_Antialiasing", 23, 24, {"None", "FXAA", "MSAA 2X", "MSAA 4X", "MSAA 8X", "MSAA 8X"}},
      // The list runs from the largest: "next" goes to the larger sizes.
      {"Options_Resolution", 19, 20, {"1600x900", "1920x1080", "1920x1080"}},
      {"Options_DisplayMode", 21, 22, {"Full screen", "Full screen"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Label(c.label), c.forward[0]) << c.label;
    for (size_t i = 1; i < c.forward.size(); ++i) {
      g_GameGUI->OnEvent(c.next, nullptr);
      EXPECT_EQ(Label(c.label), c.forward[i]) << c.label << " step " << i;
    }
    // Back down past the start: it stops at the first entry.
    for (size_t i = 0; i < 8; ++i) g_GameGUI->OnEvent(c.prev, nullptr);
    const std::string first = std::string(c.label) == "Options_Resolution" ? "1280x720"
                              : std::string(c.label) == "Options_DisplayMode" ? "Windowed"
                              : std::string(c.label) == "Options_SSAO"        ? "Disabled"
                                                                              : "None";
    EXPECT_EQ(Label(c.label), first) << c.label;
  }
  // Windowed: no resolution shown, its buttons off and the label faded.
  auto* res = dynamic_cast<GUI::StaticText*>(g_GUIManager->FindItem("Options_Resolution"));
  EXPECT_EQ(Label("Options_Resolution"), "");
  EXPECT_FALSE(g_GUIManager->FindItem("Options_ResBut1")->acceptInput);
  // The top byte of the colour is its alpha: 0x7F is about half and 0xFF is fully opaque.
  EXPECT_EQ(res->color >> 24, 0x7Fu);
  g_GameGUI->OnEvent(22, nullptr);  // full window: the desktop size
  EXPECT_EQ(Label("Options_Resolution"), "1920x1080");
  EXPECT_FALSE(g_GUIManager->FindItem("Options_ResBut2")->acceptInput);
  g_GameGUI->OnEvent(22, nullptr);
  EXPECT_TRUE(g_GUIManager->FindItem("Options_ResBut2")->acceptInput);
  EXPECT_EQ(res->color >> 24, 0xFFu);
  // Text lines carry a colour of their own, so restoring the label's colour alone would leave the
  // visible text faded.
  for (const GUI::sTextLine& line : res->lines) EXPECT_EQ(line.color >> 24, 0xFFu);

  // One language: both directions wrap to it; a label not in the list stays.
  EXPECT_EQ(Label("Options_Language"), "English");
  g_GameGUI->OnEvent(18, nullptr);
  EXPECT_EQ(Label("Options_Language"), "English");
  g_GameGUI->OnEvent(17, nullptr);
  EXPECT_EQ(Label("Options_Language"), "English");
  dynamic_cast<GUI::StaticText*>(g_GUIManager->FindItem("Options_Language"))->SetText("Klingon");
  g_GameGUI->OnEvent(18, nullptr);
  EXPECT_EQ(Label("Options_Language"), "Klingon");

  // An empty resolution list: stepping keeps the shown size.
  g_SupportedResolutions.Clear();
  // Stepping divides or indexes by the list's size in a careless version; with no entries there is
  // no position to move to, so the label must stay as it was.
  const std::string shown = Label("Options_Resolution");
  g_GameGUI->OnEvent(19, nullptr);
  g_GameGUI->OnEvent(20, nullptr);
  EXPECT_EQ(Label("Options_Resolution"), shown);
}

// Moving to a different MSAA level asks for a restart, while switching to FXAA or to none does
// not, even from MSAA 4X. A new display mode asks too; SSAO does not.
TEST_F(OptionsPageTest, ApplyAsksForARestartOnlyForWhatNeedsOne) {
  struct Case {
    const char* what;
    // The position in the antialiasing list: 0 is None, 1 is FXAA, and 2 to 4 are MSAA 2X, 4X and
    // 8X.
    int32_t loadedAA;
    const char* aa;  // the label before applying (null: as loaded)
    std::vector<uint32_t> steps;
    bool restart;
  };
  const Case cases[] = {
      {"nothing changed", 0, nullptr, {}, false},
      {"MSAA 4X to FXAA", 3, "FXAA", {}, false},
      {"None to MSAA 2X", 0, "MSAA 2X", {}, true},
      {"FXAA to None", 1, "None", {}, false},
      {"MSAA 2X to MSAA 8X", 2, "MSAA 8X", {}, true},
      {"to full screen", 0, nullptr, {22, 22}, true},
      {"SSAO only", 0, nullptr, {26}, false},
  };
  for (const Case& c : cases) {
    // Applying writes the page back to g_Options, so the starting values are set again before each
    // load.
    g_Options.antialiasing = c.loadedAA;
    g_Options.mode = 0;
    g_Options.width = 1280;
    g_Options.height = 720;
    g_GameGUI->HideModalItems();
    Open();
    // Setting the label is enough to make the choice, because apply takes the antialiasing level
    // from the text shown.
    if (c.aa) dynamic_cast<GUI::StaticText*>(g_GUIManager->FindItem("Options_Antialiasing"))->SetText(c.aa);
    for (uint32_t id : c.steps) g_GameGUI->OnEvent(id, nullptr);
    g_GameGUI->OnEvent(GUI_GAME_OPTIONS_APPLY, nullptr);
    EXPECT_EQ(RestartAsked(), c.restart) << c.what;
  }
  // SSAO is not set again between cases. It starts at 1 and the last case alone steps it, which
  // gives 2.
  EXPECT_EQ(g_Options.ssao, 2);
}

TEST_F(OptionsPageTest, VolumesAndVsyncApplyAtOnceWithoutARestart) {
  Open();
  auto* master = dynamic_cast<GUI::Slider*>(g_GUIManager->FindItem("Options_Master_Volume"));
  auto* music = dynamic_cast<GUI::Slider*>(g_GUIManager->FindItem("Options_Music_Volume"));
  auto* gore = dynamic_cast<GUI::Slider*>(g_GUIManager->FindItem("Options_Gore"));
  auto* vsync = dynamic_cast<GUI::Checkbox*>(g_GUIManager->FindItem("Options_VSync"));
  ASSERT_TRUE(master && music && gore && vsync);
  EXPECT_EQ(vsync->state, 1);
  master->SetValue(0.25f);
  music->SetValue(0.6f);
  // Written straight to the field, past SetValue. Apply has to round it: 1.6 becomes 2, where
  // cutting off the fraction would give 1.
  gore->value = 1.6f;  // as a drag without whole numbers would leave it
  vsync->SetState(0, true);
  g_GameGUI->OnEvent(GUI_GAME_OPTIONS_APPLY, nullptr);
  EXPECT_FALSE(RestartAsked());
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_OK"));
  EXPECT_FLOAT_EQ(g_Options.masterVolume, 0.25f);
  EXPECT_FLOAT_EQ(SoundManager::s_Volumes[0], 0.25f);
  // The music channel keeps its own 0.6. It is not multiplied by the master volume, which would
  // give 0.15.
  EXPECT_FLOAT_EQ(SoundManager::s_Volumes[SoundManager::CHANNEL_MUSIC], 0.6f);
  EXPECT_EQ(g_Options.gore, 2);
  EXPECT_EQ(g_Options.vsync, 0);
  // Reads the file back to show that apply also saved the options to disk. This local hides the
  // fixture's member of the same name.
  const std::string saved = bm2test::ReadFile(std::string(g_UserFolder) + "/options.xml");
  EXPECT_NE(saved.find("vsync=\"0\""), std::string::npos) << saved;
}

TEST_F(OptionsPageTest, WindowedFromFullWindowTakesTheSecondSizeOrThreeQuartersOfTheDesktop) {
  struct Case {
    int32_t listed;
    int32_t w, h;
  };
  // With three sizes listed the second is taken. With one or none there is no second, and three
  // quarters of the 1920x1080 desktop give 1440x810.
  const Case cases[] = {{3, 1600, 900}, {1, 1440, 810}, {0, 1440, 810}};
  // A copy, because the loop empties the list and refills it with the first entries of this one.
  const std::vector<sResolution> full(g_SupportedResolutions.begin(), g_SupportedResolutions.end());
  for (const Case& c : cases) {
    g_SupportedResolutions.Clear();
    for (int32_t i = 0; i < c.listed; ++i) g_SupportedResolutions.Add(full[size_t(i)]);
    g_Options.mode = 1;
    g_Options.width = 1920;
    g_Options.height = 1080;
    g_GameGUI->HideModalItems();
    Open();
    // One step back from mode 1, the full window, to mode 0, windowed.
    g_GameGUI->OnEvent(GUI_GAME_OPTIONS_PREV_DISPLAY_MODE, nullptr);
    g_GameGUI->OnEvent(GUI_GAME_OPTIONS_APPLY, nullptr);
    EXPECT_EQ(g_Options.mode, 0);
    EXPECT_EQ(g_Options.width, c.w) << c.listed;
    EXPECT_EQ(g_Options.height, c.h) << c.listed;
    EXPECT_TRUE(RestartAsked());
  }
}

TEST_F(OptionsPageTest, TutorialPagesStepAroundTheList) {
  GUI::Item* list = g_GUIManager->FindItem("howtoplay_tut_list");
  ASSERT_NE(list, nullptr);
  // Writes the pages as a string, '#' for visible and '.' for hidden. One comparison then checks
  // both which page is open and that no other is.
  const auto shown = [&] {
    std::string s;
    for (GUI::Item* c = list->FirstChild(); c; c = c->NextSibling()) s += c->hidden ? '.' : '#';
    return s;
  };
  const size_t pages = shown().size();
  // With two pages, Next and Previous would lead to the same place and a mix-up would pass unseen.
  ASSERT_GE(pages, 3u);
  const auto only = [&](size_t page) {
    std::string s(pages, '.');
    s[page] = '#';
    return s;
  };
  ASSERT_EQ(shown(), only(0));
  // Next through every page and round to the first; Previous round to the last and back.
  for (size_t k = 1; k <= pages; ++k) {
    g_GameGUI->OnEvent(29, nullptr);
    // With three pages k runs 1, 2, 3 and the expected page is 1, 2, 0, so the final step proves
    // the wrap.
    EXPECT_EQ(shown(), only(k % pages));
  }
  g_GameGUI->OnEvent(28, nullptr);
  EXPECT_EQ(shown(), only(pages - 1));
  g_GameGUI->OnEvent(28, nullptr);
  EXPECT_EQ(shown(), only(pages - 2));
}
}  // namespace

namespace {
TEST_F(GameGUITest, EscClosesTheRingMenuFirstThenTogglesTheInGameMenu) {
  client->state = GAMECLIENT_STATE_IN_MAP;
  GUI::Item* menu = g_GUIManager->FindItem("Menu_Ingame");
  GUI::Item* ring = g_GameGUI->waypointMenu;
  ASSERT_TRUE(menu && ring);
  // One complete key press: down and newly pressed for a single input update, then released.
  // Without the release the next call would not be a fresh press.
  const auto esc = [] {
    g_InputState.keyDown[GameGUI::kKeyEscape] = true;
    g_InputState.keyPressed[GameGUI::kKeyEscape] = true;
    g_GameInput->Update(16);
    g_InputState.keyDown[GameGUI::kKeyEscape] = false;
    g_InputState.keyPressed[GameGUI::kKeyEscape] = false;
  };
  ring->Show();
  // The ring menu takes this press for itself, so the in-game menu stays hidden until the next
  // one.
  esc();
  EXPECT_TRUE(ring->hidden);
  EXPECT_TRUE(menu->hidden);
  esc();
  EXPECT_FALSE(menu->hidden);
  esc();
  EXPECT_TRUE(menu->hidden);
  // An open question keeps it closed.
  ASSERT_TRUE(g_GUIManager->ShowMessageBoxOK("", ""));
  esc();
  EXPECT_TRUE(menu->hidden);
  g_GameGUI->HideModalItems();
  // After the mission Esc opens the end screen instead.
  client->runState = RUNSTATE_OVER;
  esc();
  EXPECT_TRUE(menu->hidden);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Endscreen"));
  g_GUIManager->SetItemShown("Menu_Endscreen", false);
  // Returns the client to the menus state before the tear-down runs.
  client->runState = RUNSTATE_WAITING;
  client->state = GAMECLIENT_STATE_MENUS;
}

TEST_F(GameGUITest, TheRandomCoOpMapNeverReadsPastItsBundle) {
  // The sample pack below covers map 0, so the list must hold at least one map.
  ASSERT_GT(client->mapList.Count(), 0);
  struct Case {
    const char* what;
    std::vector<sMapBundle> bundles;
  };
  sMapBundle own;
  own.userMaps = 1;
  sMapBundle empty;
  sMapBundle pack;
  pack.first = 0;
  // The end is exclusive: 0 to 1 is a pack of exactly one map, which leaves index 0 as the sole
  // valid draw.
  pack.end = 1;
  const Case cases[] = {{"no bundle", {}},
                        {"only the player's own maps", {own}},
                        {"an empty pack", {empty}},
                        {"the player's own and an empty pack", {own, empty}},
                        {"the sample pack after the player's own", {own, pack}}};
  for (const Case& c : cases) {
    client->bundleList.Clear();
    for (const sMapBundle& b : c.bundles) client->bundleList.Add(b);
    // The map is drawn at random, so a single try could hit a valid index by luck.
    for (int i = 0; i < 8; ++i) {
      // An index no case allows, so Init has to replace it even when there is no bundle to draw
      // from; the fallback is 0.
      g_GameGUI->coopMapIndex = 99;
      ASSERT_EQ(g_GameGUI->Init(), 0);
      EXPECT_EQ(g_GameGUI->coopMapIndex, 0) << c.what;
    }
  }
}
}  // namespace
