// Co-op on the client: the lobby upkeep over a scripted lobby layer, other
// players' drawings, the line history and the effects spawned on the client.
#include "client_test_support.h"
#include "client/gui/gui_events.h"

#include <sys/stat.h>

#include <cmath>
#include <functional>

#include "client/entities/entity_client.h"
#include "client/entities/light_client.h"
#include "client/game_client_effects.h"
#include "client/game_client_lobby.h"
#include "client/gui/localizationmanager.h"
#include "client/render/renderfx.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/particlesystem.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/random.h"
#include "services/steamclientp2p.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/steam_fake_layer.h"

using namespace cltest;
using namespace fakesteam;

namespace {
// The defaults stand for "nothing queued", so a test can check `queued` first and read the other
// fields only when it is true.
struct LoadMapCommand {
  bool queued = false;
  std::string path;
  bool coop = false;
  uint32_t members = 0;
};

// The CCMD_LOAD_MAP waiting in the client's reliable queue, if any.
LoadMapCommand QueuedLoadMap(const GameClient* client) {
  // Reads each message through its own BitPacker and leaves the queue as it was, so a test may
  // call this repeatedly. The loop doesn't stop at a match: with two commands waiting, the later
  // one is returned.
  LoadMapCommand c;
  for (const GameCommon::sNetMessage* m : client->connection.reliableQueue) {
    if (m->type != GameClient::CCMD_LOAD_MAP) continue;
    BitPacker in;
    in.Init(m->payload.data, m->PayloadSize());
    char path[256];
    // The fields must be read in the order they were packed: path, one bit for co-op, then eight
    // bits for the member count.
    in.ReadString(path, sizeof(path));
    c.queued = true;
    c.path = path;
    c.coop = in.ReadBit();
    c.members = in.ReadBits(8);
  }
  return c;
}

// The client in the menus, its lobby logic on a scripted layer.
class LobbyUpkeep : public ClientFixture {
 protected:
  // No co-op screen shown, the host screen's defaults.
  static void ResetScreens() {
    // The lobby logic takes a different path depending on which of these two screens is shown, so
    // they are inputs to the tests as much as the settings below.
    for (const char* name : {"Menu_Coop_Quick_Search", "Menu_Coop_Host_Search"}) g_GUIManager->SetItemShown(name, false);
    g_GameGUI->coopNumPlayers = 4;
    g_GameGUI->coopPauseType = 0;
    g_GameGUI->coopFriendsOnly = 0;
    g_GameGUI->coopMapIndex = 0;
  }
  // The client has to be in the menus and the lobby logic on the fake layer before a test ticks
  // it. Clearing the call list last means Called() answers only for what the test itself caused,
  // not for Init().
  void SetUp() override {
    ClientFixture::SetUp();
    ToMenus();
    ResetScreens();
    Lobby_SetNetwork(&p2p, &fake);
    ASSERT_TRUE(p2p.Init());
    fake.calls.clear();
  }
  // The lobby logic is detached first because `p2p` and `fake` are members of this fixture and die
  // with it. The screens and g_Options are global and would otherwise carry over into the next
  // test.
  void TearDown() override {
    Lobby_SetNetwork(nullptr, nullptr);
    ResetScreens();
    g_Options.connectLobbyId = 0;
    ClientFixture::TearDown();
  }
  // One tick of the lobby logic, ms of client time later.
  void Tick(int32_t ms = 16) {
    // Runs only the lobby logic, not a whole client update; the clock moves first so that time
    // limits see the new time.
    client->clientTime += ms;
    Net_LobbyUpdate(client);
  }
  // The lobby record as the layer would leave it after entering a lobby.
  void InLobby(int32_t members, int32_t limit, int32_t ownIndex, uint64_t owner) {
    // Writes the record directly, with no callbacks or events, so a test can also set up odd
    // states such as an owner of 0 or an own index of -1. ownerIndex stays 0 in each case.
    INetwork::sLobby* lobby = p2p.GetLobbyId();
    lobby->lobbyId = kLobby;
    lobby->role = CSteamClientP2P::ROLE_IN_LOBBY;
    lobby->memberCount = members;
    lobby->memberLimit = limit;
    lobby->ownIndex = ownIndex;
    lobby->ownerIndex = 0;
    fake.owner = owner;
    // Only the number of entries follows the arguments; each is kCarl, whoever `owner` and
    // `ownIndex` point to.
    fake.members.assign(size_t(members), kCarl);
  }
  void Connected(int32_t players) {
    client->connection.state = GameClient::CONNECTION_CONNECTED;
    // Acknowledged at the current client time, so the link has no age when the test begins.
    client->connection.serverAcknowledgedTime = uint32_t(client->clientTime);
    // Slots from `players` upwards are cleared as well, so a table row with fewer players doesn't
    // inherit those of the row before.
    for (int32_t i = 0; i < GameClient::kMaxPlayers; ++i) client->connection.players[i].connected = i < players;
  }
  // The box shows the text id's English text.
  bool MessageBox(const char* textId) const {
    // Without a localization manager the id itself is the expected text. The box must also be
    // visible: a hidden one may still hold the text of an earlier message.
    const char* text = g_LocalizationManager ? g_LocalizationManager->GetTextOrId(textId) : textId;
    return g_GameGUI->IsItemShown("#MessageBox_OK") && GUIText("#MessageBox_OK", "#TextLine") == text;
  }

  nettest::LogCapture log;
  // `fake` and `registry` must stay declared before `p2p`, which is built with their addresses:
  // members are constructed in this order and destroyed in reverse.
  FakeLayer fake;
  SteamCallbacks registry;
  CSteamClientP2P p2p{&fake, &registry};
};
}  // namespace

// Each row prepares a state with `before`, pushes one event, runs the lobby logic once and
// inspects the result with `check`. The lambdas capture the fixture by reference, so they see the
// state as it is when they run, not when the table is built.
TEST_F(LobbyUpkeep, EachEventGetsItsReaction) {
  struct Row {
    const char* name;
    eNetworkEvent event;
    uint64_t data;
    std::function<void()> before;
    std::function<void()> check;
  };
  const Row rows[] = {
      {"created: joins the server of this process", EV_LOBBY_CREATE_SUCCESS, 0, [] {},
       [&] {
         EXPECT_EQ(client->connection.state, GameClient::CONNECTION_CONNECTING);
         // Peer id 0 is how the client addresses the server in its own process.
         EXPECT_EQ(client->connection.serverPeerId, 0u);
       }},
      {"creation failed: main menu and a box", EV_LOBBY_CREATE_FAILED, 0, [&] { InLobby(1, 2, 0, kSelf); },
       [&] {
         EXPECT_EQ(fake.leftLobbies, std::vector<uint64_t>{kLobby});
         EXPECT_EQ(p2p.GetLobbyId()->role, 0);
         EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
         EXPECT_TRUE(MessageBox("@menu_coop_lobby_create_failed"));
         EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
       }},
      {"joined: connects to the owner", EV_LOBBY_JOIN_SUCCESS, 0, [&] { InLobby(2, 2, 1, kBob); },
       [&] {
         EXPECT_EQ(client->connection.state, GameClient::CONNECTION_CONNECTING);
         EXPECT_EQ(client->connection.serverPeerId, kBob);
       }},
      {"joined a lobby without an owner: a join failure, never the local server", EV_LOBBY_JOIN_SUCCESS, 0,
       [&] { InLobby(2, 2, -1, 0); },
       [&] {
         // The owner id here is 0, which as a peer id would mean the local server, so it has to be
         // caught before connecting.
         EXPECT_EQ(client->connection.state, GameClient::CONNECTION_NONE);
         EXPECT_TRUE(MessageBox("@menu_coop_lobby_join_failed"));
       }},
      {"joined a lobby that names us as owner: a join failure", EV_LOBBY_JOIN_SUCCESS, 0,
       [&] { InLobby(2, 2, 0, kSelf); },
       [&] {
         EXPECT_EQ(client->connection.state, GameClient::CONNECTION_NONE);
         EXPECT_TRUE(MessageBox("@menu_coop_lobby_join_failed"));
       }},
      {"join failed", EV_LOBBY_JOIN_FAILED, 0, [] {},
       [&] { EXPECT_TRUE(MessageBox("@menu_coop_lobby_join_failed")); }},
      {"the last other member left: we leave", EV_LOBBY_PLAYER_LEFT, 0, [&] { InLobby(1, 2, 0, kSelf); },
       [&] { EXPECT_EQ(fake.leftLobbies, std::vector<uint64_t>{kLobby}); }},
      {"a member left, others remain: we stay", EV_LOBBY_PLAYER_LEFT, 0, [&] { InLobby(2, 3, 0, kSelf); },
       [&] { EXPECT_TRUE(fake.leftLobbies.empty()); }},
      {"a list outside the quick search is ignored", EV_LOBBY_LIST_RECEIVED, 1, [] {},
       [&] { EXPECT_FALSE(fake.Called("JoinLobby")); }},
      {"a list with a lobby joins it", EV_LOBBY_LIST_RECEIVED, 1,
       [&] {
         // The row above pushes the same event with this screen hidden and expects no join; the
         // shown screen is what makes the list count.
         g_GUIManager->SetItemShown("Menu_Coop_Quick_Search", true);
         fake.listResult = {Lobby(9)};
       },
       [&] { EXPECT_TRUE(fake.Called("JoinLobby")); }},
      {"an empty list creates a public lobby for two", EV_LOBBY_LIST_RECEIVED, 0,
       [&] { g_GUIManager->SetItemShown("Menu_Coop_Quick_Search", true); },
       [&] {
         EXPECT_TRUE(fake.Called("CreateLobby"));
         EXPECT_EQ(p2p.GetLobbyId()->memberLimit, 2);
         EXPECT_EQ(fake.lobbyDataSets.size(), 0u);  // set once the lobby exists
       }},
      {"lost connection: nothing", EV_CONNECTION_LOST, 3, [] {},
       [&] {
         EXPECT_EQ(client->connection.state, GameClient::CONNECTION_NONE);
         EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_OK"));
       }},
      {"the last guest left the host waiting for players: he keeps his lobby", EV_LOBBY_PLAYER_LEFT, 0,
       [&] {
         // Like the earlier row where we are left alone in our own lobby and leave it, but with
         // the host screen shown. The last row keeps that screen and changes the owner to Bob,
         // which makes us leave again.
         InLobby(1, 3, 0, kSelf);
         g_GUIManager->SetItemShown("Menu_Coop_Host_Search", true);
       },
       [&] {
         EXPECT_TRUE(fake.leftLobbies.empty());
         EXPECT_EQ(p2p.GetLobbyId()->lobbyId, kLobby);
         EXPECT_EQ(GUIText("Menu_Coop_Host", "#waiting"), "Waiting for players: 1 / 3");
       }},
      // Last: the host screen then asks for a lobby of its own.
      {"alone on the host screen in another's lobby: we leave", EV_LOBBY_PLAYER_LEFT, 0,
       [&] {
         InLobby(1, 3, 0, kBob);
         g_GUIManager->SetItemShown("Menu_Coop_Host_Search", true);
       },
       [&] { EXPECT_EQ(fake.leftLobbies, std::vector<uint64_t>{kLobby}); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Undoes what the previous row left behind: link, message box, menu, screens, fake layer and
    // lobby record. `before` has to run after all of this, or its state would be wiped.
    client->Net_Disconnect();
    g_GameGUI->HideModalItems();
    g_EventSystem.TriggerEvent(GAME_GUI_OPEN_MAIN_MENU, nullptr);
    ResetScreens();
    // Assigned in place, so the address that `p2p` and the lobby logic hold stays valid.
    fake = FakeLayer();
    p2p.ResetLobby();
    row.before();
    log.Clear();
    p2p.PushEvent(row.event, row.data);
    Net_LobbyUpdate(client);
    char line[128];
    // The cast matches %llu on platforms where uint64_t is a different type from unsigned long
    // long.
    snprintf(line, sizeof(line), "Net_LobbyUpdate() PopEvent %s, data=%llu\n", NetworkEvent_GetName(row.event),
             (unsigned long long)row.data);
    EXPECT_TRUE(log.Has(line));
    row.check();
  }
}

// Follows the whole chain: search, empty result, creation, connection to the own server. A posted
// result reaches the lobby logic in two steps: Dispatch() hands it to `p2p`, and the next Tick()
// acts on it.
TEST_F(LobbyUpkeep, QuickSearchCreatesALobbyForTwoWhenNoneIsFoundAndConnectsToItsOwnServer) {
  g_GUIManager->SetItemShown("Menu_Coop_Quick_Search", true);
  client->quickCoopList.Clear();
  const int32_t sample = client->FindMap("data/maps/sample_house.xml");
  ASSERT_GE(sample, 0);
  // With a single map in the list, the pick can only be this one, and the -1 below shows that a
  // pick was made.
  client->quickCoopList.Add(sample);
  client->currentMapIndex = -1;
  Tick();
  EXPECT_TRUE(fake.Called("Distance " + std::to_string(kSteamLobbyDistanceFar)));
  EXPECT_TRUE(fake.Called("Count 1"));
  EXPECT_TRUE(fake.Called("Filter version=0.1"));
  EXPECT_TRUE(fake.Called(std::string("Filter CRC=") + kLobbyCRC));
  EXPECT_EQ(client->currentMapIndex, sample);
  EXPECT_EQ(GUIText("Menu_Coop_Quick_Search", "#menu_coop_client_waiting_txt"),
            "Searching for games...");

  LobbyMatchList_t none;
  none.count = 0;
  registry.PostResult(fake.lastHandle, none, false);
  registry.Dispatch();
  // Cleared so that the calls checked next belong to the reaction to the empty list, not to the
  // search.
  fake.calls.clear();
  Tick();
  // Must hold before going on: fake.lastHandle is used below as the handle of this creation
  // request.
  ASSERT_TRUE(fake.Called("CreateLobby"));
  EXPECT_EQ(p2p.GetLobbyId()->role, CSteamClientP2P::ROLE_CREATING);
  EXPECT_EQ(fake.presence["status"], "Creating a lobby");

  // The lobby has to list us before the creation result is dispatched, since entering it reads the
  // members.
  fake.members = {kSelf};
  LobbyCreated_t created;
  created.result = kSteamResultOK;
  created.lobby = kLobby;
  registry.PostResult(fake.lastHandle, created, false);
  registry.Dispatch();
  Tick();
  EXPECT_EQ(client->connection.state, GameClient::CONNECTION_CONNECTING);
  EXPECT_EQ(client->connection.serverPeerId, 0u);
  // The same version and CRC that the search filtered by, so another client's quick search can
  // match this lobby.
  EXPECT_EQ(fake.lobbyData[kLobby]["version"], "0.1");
  EXPECT_EQ(fake.lobbyData[kLobby]["CRC"], kLobbyCRC);
  // In the lobby, waiting for the second player: nothing starts.
  Connected(1);
  // One player of two: the tick must leave both the queue and the state alone.
  Tick();
  EXPECT_FALSE(QueuedLoadMap(client).queued);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
}

// Two outcomes are checked apart: `queued` is the load command sent to the server, `requested` the
// client's move to the map-requested state. The owner does both; a plain member only the second.
// `coop` is compared only in rows that queue a command.
TEST_F(LobbyUpkeep, TheOwnerStartsTheMapOnceEnoughPlayersAreThere) {
  const int32_t sample = client->FindMap("data/maps/sample_house.xml");
  ASSERT_GE(sample, 0);
  struct Row {
    const char* name;
    int32_t members, limit, connected, ownIndex;
    uint64_t owner;
    bool hostScreen;
    int32_t pauseType;
    bool queued, requested, coop;
  };
  // Members and connected players must both reach the maximum: 2 members with 1 connected don't
  // start, nor does 1 member with 2 connected. A pause type of 1 turns the co-op bit off, with or
  // without the host screen.
  const Row rows[] = {
      {"owner, two of two", 2, 2, 2, 0, kSelf, false, 0, true, true, true},
      {"owner, more connected and members than the maximum", 3, 2, 3, 0, kSelf, false, 0, true, true, true},
      {"owner on the host screen: its maximum counts", 3, 4, 3, 0, kSelf, true, 0, true, true, true},
      {"host screen with Full pause chosen", 3, 4, 3, 0, kSelf, true, 1, true, true, false},
      // Full pause chosen on the co-op page, then a Quick game that found no lobby and hosts.
      {"owner hosting a Quick game with Full pause chosen", 2, 2, 2, 0, kSelf, false, 1, true, true, false},
      {"a member follows without asking", 2, 2, 2, 1, kBob, false, 0, false, true, true},
      {"too few connected", 2, 2, 1, 0, kSelf, false, 0, false, false, true},
      {"too few members", 1, 2, 2, 0, kSelf, false, 0, false, false, true},
      {"not among the first four records: never starts", 5, 2, 4, -1, kSelf, false, 0, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The load command of the previous row must be gone, or a row that expects none would find it.
    client->Net_Disconnect();
    client->SetState(GAMECLIENT_STATE_MENUS);
    ResetScreens();
    g_GUIManager->SetItemShown("Menu_Coop_Host_Search", row.hostScreen);
    // Below the lobby's limit of 4 in the host screen rows, so 3 members can start only if the
    // screen's number is the one that counts.
    g_GameGUI->coopNumPlayers = 3;
    g_GameGUI->coopPauseType = row.pauseType;
    g_GameGUI->coopMapIndex = sample;
    client->currentMapIndex = sample;
    InLobby(row.members, row.limit, row.ownIndex, row.owner);
    Connected(row.connected);
    Tick();
    const LoadMapCommand c = QueuedLoadMap(client);
    EXPECT_EQ(c.queued, row.queued);
    if (c.queued) {
      EXPECT_EQ(c.path, "data/maps/sample_house.xml");
      EXPECT_EQ(c.coop, row.coop);
      EXPECT_EQ(c.members, uint32_t(row.members));
    }
    EXPECT_EQ(client->GetState(), row.requested ? GAMECLIENT_STATE_MAP_REQUESTED : GAMECLIENT_STATE_MENUS);
    if (row.hostScreen) {
      // The text shows the lobby's own limit, not the screen's number: "3 / 4" in these rows,
      // although 3 players are enough to start.
      const std::string counts = std::to_string(row.members) + " / " + std::to_string(row.limit);
      const std::string waiting = GUIText("Menu_Coop_Host", "#waiting");
      EXPECT_NE(waiting.find(counts), std::string::npos) << waiting;
    }
  }
}

TEST_F(LobbyUpkeep, AnInvitationInAMapLeavesItAndJoinsAtTheNextTick) {
  // Set directly instead of through SetState(), as no map is loaded here.
  client->state = GAMECLIENT_STATE_IN_MAP;
  const uint64_t invited = Lobby(77);
  p2p.PushEvent(EV_LOBBY_INVITED, invited);
  // The first tick only leaves the map and keeps the invitation as pending; joining is left to the
  // second.
  Tick();
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_FALSE(fake.Called("JoinLobby"));
  EXPECT_EQ(Lobby_PendingId(), invited);
  // Opened between the ticks so that the modal count of 0 at the end proves the join closed it.
  ASSERT_TRUE(g_GUIManager->ShowMessageBoxOK("@x", "@y"));
  Tick();
  EXPECT_TRUE(fake.Called("JoinLobby"));
  EXPECT_EQ(p2p.GetLobbyId()->role, CSteamClientP2P::ROLE_JOINING);
  EXPECT_EQ(Lobby_PendingId(), 0u);
  EXPECT_EQ(g_GUIManager->GetModalCount(), 0);  // modal items closed for the join
}

// Playing on Bob's server, a member leaves the lobby. Bob gone from it: the
// host has left. We gone from it (Bob let us go while we stood still): the
// box of a link that timed out. Either way at once, back in the main menu.
TEST_F(LobbyUpkeep, ADepartureWhilePlayingOnTheHostsServerSaysWhoseItWas) {
  // One member remains in both rows. With own index 0 that member is us, so Bob is the one who
  // left; with -1 we are no longer in the list ourselves.
  struct Row {
    const char* name;
    int32_t ownIndex;
    const char* line;
    std::string box;
  };
  const Row rows[] = {
      {"the host left", 0, "Net_LobbyUpdate() the host has left the lobby: the game is over\n",
       "Bob, the host, has left the game."},
      {"the lobby no longer counts us", -1,
       "Net_LobbyUpdate() the host's lobby no longer counts us: the game is over\n",
       g_LocalizationManager->GetTextOrId("@menu_coop_server_timedout")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    client->state = GAMECLIENT_STATE_IN_MAP;
    g_GUIManager->SetItemShown("Menu_Main", false);
    InLobby(1, 2, row.ownIndex, kBob);
    // Net_Connect() sets Bob as the server, then Connected() marks the link as established without
    // a handshake.
    client->Net_Connect(kBob);
    Connected(2);
    // The first row's message box takes the host's name from this player slot.
    Utils::CopyString(client->connection.players[0].name, GameClient::kPlayerNameSize, "Bob");
    log.Clear();
    p2p.PushEvent(EV_LOBBY_PLAYER_LEFT, 0);
    client->Net_UpdateLobby();
    EXPECT_TRUE(log.Has(row.line));
    EXPECT_EQ(client->connection.state, GameClient::CONNECTION_NONE);
    EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
    EXPECT_EQ(p2p.GetLobbyId()->lobbyId, 0u);
    EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
    EXPECT_TRUE(g_GameGUI->IsItemShown("#MessageBox_OK"));
    EXPECT_EQ(GUIText("#MessageBox_OK", "#TextLine"), row.box);
    // The box is modal and would still be up when the next row checks for its own.
    g_GameGUI->HideModalItems();
  }
}

TEST_F(LobbyUpkeep, OfflineSearchAndHostScreenAskAtMostOnceASecond) {
  fake.loggedOn = false;
  // Initialised again so that `p2p` takes in the logged-off state.
  ASSERT_TRUE(p2p.Init());
  client->quickCoopList.Clear();
  for (int32_t screen = 0; screen < 2; ++screen) {
    SCOPED_TRACE(screen == 0 ? "quick search" : "host screen");
    ResetScreens();
    g_GUIManager->SetItemShown("Menu_Coop_Quick_Search", false);  // the search shows it
    g_GUIManager->SetItemShown(screen == 0 ? "Menu_Coop_Quick_Search" : "Menu_Coop_Host_Search", true);
    // Set again for each screen, so the request count and the time of the last request start
    // afresh; otherwise the second pass wouldn't count 2.
    Lobby_SetNetwork(&p2p, &fake);
    log.Clear();
    const int32_t map = client->currentMapIndex;
    // 125 ticks of 16 ms make 2000 ms. With the first request at 16 ms, the second is due from
    // 1016 and a third not before 2016, which gives the 2 expected below.
    for (int32_t i = 0; i < 125; ++i) Tick(16);  // two seconds of frames
    EXPECT_EQ(Lobby_RequestCount(), 2);
    // Logged once although two requests were made: the empty map list isn't reported again at each
    // retry.
    EXPECT_EQ(log.Count("no quick co-op maps"), screen == 0 ? 1 : 0);
    EXPECT_EQ(client->currentMapIndex, map);
    EXPECT_EQ(p2p.GetLobbyId()->role, 0);
  }
}

namespace {
// Other players' drawings as the server relays them: sender index, then the chunk.
struct Relay {
  // `out` writes into this array, so a Relay must not be copied. The writing methods return a
  // reference, which lets a temporary be filled and sent within one expression.
  uint8_t buffer[16384];
  BitPacker out;
  explicit Relay(int32_t sender) {
    out.Init(buffer, sizeof(buffer));
    out.WriteBits(sender, 8);
  }
  Relay& Chunk(uint32_t offset, const std::vector<Vector3>& points) {
    Drawing_WriteChunk(&out, false, offset, points.data(), int32_t(points.size()));
    return *this;
  }
  Relay& End() {
    // The flag is what ends a stroke; the chunk carries no points.
    Drawing_WriteChunk(&out, true, 0, nullptr, 0);
    return *this;
  }
  // A chunk header promising `count` points, followed by the raw floats given.
  Relay& Raw(uint64_t offset, uint64_t count, const std::vector<float>& floats) {
    // Packs by hand what Drawing_WriteChunk() would: end flag, offset, count, then two floats for
    // each point. The count is free to disagree with the floats that follow, which the writer
    // itself wouldn't allow.
    out.WriteBit(false);
    out.WriteVarUInt(uint32_t(offset));
    out.WriteVarUInt(uint32_t(count));
    for (float f : floats) out.WriteFloatRaw(f);
    return *this;
  }
  void To(GameClient* client) {
    BitPacker in;
    // Only the bytes written are visible to the reader, so a count that promises more runs into
    // the end of the data.
    in.Init(buffer, out.BytesUsed());
    in.quiet = true;
    client->Net_DrawingReceived(&in);
  }
};

std::vector<Vector3> Stroke(int32_t n, float x0) {
  std::vector<Vector3> points;
  // Point i is (x0 + i, 0, i / 2), so a stored point reveals its place in the stroke.
  for (int32_t i = 0; i < n; ++i) points.emplace_back(x0 + float(i), 0.0f, float(i) * 0.5f);
  return points;
}

class Drawings : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    ToMenus();
    // Makes sender 0 ourselves; the other indices are remote players.
    client->connection.ownPlayerIndex = 0;
    // Received points have height 0, so a height of -1 marks an entry that was never written.
    for (auto& table : g_CoopDrawingPoints)
      for (Vector3& p : table) p = Vector3(-1.0f, -1.0f, -1.0f);
  }
  // Index of the active record of a player, -1 when none.
  int32_t ActiveRecord(int32_t player) const {
    for (int32_t i = 0; i < GameClient::kLineHistory; ++i)
      if (client->lineHistory[i].active && client->lineHistory[i].playerIndex == player) return i;
    return -1;
  }
  nettest::LogCapture log;
};
}  // namespace

TEST_F(Drawings, ChunksLandInTheSendersTableWithinItsEightHundredPoints) {
  const Vector3 untouched(-1.0f, -1.0f, -1.0f);
  const float nan = std::nanf("");
  struct Row {
    const char* name;
    int32_t sender;
    std::function<void(Relay&)> write;
    // An empty range, 0 to 0, means that no table may change.
    int32_t firstStored, endStored;  // [first, end) of the sender's table written
    bool recordActive;
  };
  // The cut chunk would cover 790 to 809 and keeps 790 to 799. Five floats after a promise of 500
  // points make two whole points, entries 10 and 11. The overflow row's 0xFFFFFFF0 is -16 as a
  // signed 32-bit number, so a signed comparison with 800 alone would let it pass.
  const Row rows[] = {
      {"a chunk past 800 is cut there", 1, [](Relay& r) { r.Chunk(790, Stroke(20, 5.0f)); }, 790, 800, true},
      {"offset 800 stores nothing", 2, [](Relay& r) { r.Chunk(800, Stroke(3, 5.0f)); }, 0, 0, false},
      {"offset and count that overflow 32 bits store nothing", 3,
       [](Relay& r) { r.Raw(0xFFFFFFF0u, 0xFFFFFFF0u, {1, 2, 3, 4}); }, 0, 0, false},
      {"a count beyond the bytes left stops there", 1, [](Relay& r) { r.Raw(10, 500, {1, 2, 3, 4, 5}); }, 10, 12,
       true},
      {"a point that is not finite ends the chunk", 3, [&](Relay& r) { r.Raw(0, 3, {1, 2, nan, 4, 5, 6}); }, 0, 1,
       true},
      {"our own drawing, relayed back, is ignored", 0, [](Relay& r) { r.Chunk(0, Stroke(5, 1.0f)); }, 0, 0, false},
      {"sender 4 is dropped (four tables)", 4, [](Relay& r) { r.Chunk(0, Stroke(5, 1.0f)); }, 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (auto& table : g_CoopDrawingPoints)
      for (Vector3& p : table) p = untouched;
    for (sLineHistory& r : client->lineHistory) r.active = 0;
    const int32_t sounds = client->drawingSoundsPlayed;
    Relay relay(row.sender);
    row.write(relay);
    relay.To(client);
    // Goes through every player's table, not just the sender's, to catch a point stored in the
    // wrong one. The untouched entries use ASSERT, so a stray write stops the test instead of
    // reporting thousands of entries.
    for (int32_t player = 0; player < kDrawingPlayers; ++player)
      for (int32_t i = 0; i < kDrawingPoints; ++i) {
        const bool written = player == row.sender && i >= row.firstStored && i < row.endStored;
        if (written) {
          EXPECT_EQ(g_CoopDrawingPoints[player][i].y, 0.0f) << i;
          EXPECT_TRUE(std::isfinite(g_CoopDrawingPoints[player][i].x)) << i;
        } else {
          ASSERT_EQ(g_CoopDrawingPoints[player][i], untouched) << player << " " << i;
        }
      }
    EXPECT_EQ(ActiveRecord(row.sender) >= 0, row.recordActive);
    EXPECT_EQ(client->drawingSoundsPlayed - sounds, row.recordActive ? 1 : 0);
    if (row.recordActive) {
      // The record draws what its ribbon holds (nothing on the null GL of these tests).
      const sLineHistory& record = client->lineHistory[ActiveRecord(row.sender)];
      ASSERT_NE(record.buffer, nullptr);
      EXPECT_EQ(record.vertexCount, record.buffer->drawCount);
    }
  }
  // The first chunk's points, in order, with height 0.
  Relay(1).Chunk(790, Stroke(20, 5.0f)).To(client);
  EXPECT_EQ(g_CoopDrawingPoints[1][790], Vector3(5.0f, 0.0f, 0.0f));
  // The tenth point of the stroke: 5 + 9 = 14 and 9 / 2 = 4.5. The remaining ten fell beyond the
  // table.
  EXPECT_EQ(g_CoopDrawingPoints[1][799], Vector3(14.0f, 0.0f, 4.5f));
  EXPECT_TRUE(log.Has("[Warning] GameClient::Net_DrawingReceived() dropped a drawing of player 4\n"));
}

TEST_F(Drawings, StrokesShareTheActiveRecordAndTheRingOverwritesItsOldest) {
  Relay(2).Chunk(0, Stroke(10, 0.0f)).To(client);
  const int32_t record = ActiveRecord(2);
  ASSERT_GE(record, 0);
  // Taken after player 2's first chunk, so the one record added later is player 3's; player 2's
  // second chunk adds none.
  const int32_t counter = client->lineHistoryCount;
  Relay(2).Chunk(10, Stroke(10, 10.0f)).To(client);
  Relay(3).Chunk(0, Stroke(4, 0.0f)).To(client);  // another player takes its own record
  EXPECT_EQ(ActiveRecord(2), record);
  EXPECT_NE(ActiveRecord(3), record);
  EXPECT_EQ(client->lineHistoryCount, counter + 1);
  EXPECT_EQ(client->drawingSoundsPlayed, 2);  // once per stroke start

  // The end flag lets it fade; the next stroke of the player takes a new record.
  Relay(2).End().To(client);
  EXPECT_EQ(ActiveRecord(2), -1);
  // Ending a stroke only clears `active`; the record still knows its player while it fades.
  EXPECT_EQ(client->lineHistory[record].playerIndex, 2);
  Relay(2).Chunk(0, Stroke(3, 0.0f)).To(client);
  EXPECT_NE(ActiveRecord(2), record);
  EXPECT_EQ(client->drawingSoundsPlayed, 3);

  // Sixteen records in a ring: the seventeenth push lands on the oldest.
  client->lineHistoryCount = 0;
  // Push i lands in slot i % 16, so the last one, i = 16, replaces slot 0 with time 1016 and 10 +
  // 16 = 26 vertices, while slot 1 keeps time 1001. The counter itself runs on to 17 and isn't
  // wrapped.
  for (int32_t i = 0; i < 17; ++i) {
    client->clientTime = 1000 + i;
    client->PushLineHistory(client->lineHistory[15].buffer, 10 + i);
  }
  EXPECT_EQ(client->lineHistoryCount, 17);
  EXPECT_EQ(client->lineHistory[0].time, 1016);
  EXPECT_EQ(client->lineHistory[0].vertexCount, 26);
  EXPECT_EQ(client->lineHistory[1].time, 1001);
  for (const sLineHistory& r : client->lineHistory) {
    // A pushed record is a finished stroke of our own: never active, and carrying our player index
    // even where a remote player's record was before.
    EXPECT_EQ(r.active, 0);
    EXPECT_EQ(r.playerIndex, client->connection.ownPlayerIndex);
  }
  // A count beyond the buffer is the buffer.
  client->PushLineHistory(client->lineHistory[0].buffer, 100000);
  // The counter stood at 17, so this push went to slot 1, its 100000 vertices cut to what a buffer
  // holds.
  EXPECT_EQ(client->lineHistory[1].vertexCount, sLineHistory::kVertices);
}
