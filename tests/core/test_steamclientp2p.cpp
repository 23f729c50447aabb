// CSteamClientP2P on a scripted layer: events, lobby states, packets and callbacks.
#include <gtest/gtest.h>

#include "core/log.h"
#include "services/steam/steamlayer.h"
#include "services/steamclientp2p.h"
#include "core/steam_fake_layer.h"
#include "harness/bm2_test.h"

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace fakesteam;

namespace {
// A clock the tests move by hand. It is a global because SetClockForTests is given a plain
// function, which cannot carry state; SetUp puts it back to 1000 for each test.
uint64_t g_NowMs = 1000;
uint64_t FakeNow() { return g_NowMs; }

// Puts one client between a fake layer, which records calls and holds the scripted answers, and a
// callback registry, through which the tests play Steam's part. A typical step sets fields of
// fake_, makes a request on p2p_, then posts a record with Answer or Deliver and checks state,
// events, calls and log. Init is left to the tests, because some change the fake before it.
class SteamClientP2PTest : public testing::Test {
 protected:
  void SetUp() override {
    logPath_ = bm2test::TempDir() + "/log.txt";
    ASSERT_TRUE(g_Logger.Open(logPath_.c_str()));
    g_NowMs = 1000;
    p2p_.SetClockForTests(&FakeNow);
  }

  // Log text written since the last call.
  std::string NewLog() {
    // Reads the whole file and returns what lies behind the mark of the last call. A bare call
    // therefore serves to skip text that a later check must not find. The min keeps substr from
    // throwing if the file is shorter than the mark.
    const std::string all = bm2test::ReadFile(logPath_);
    std::string fresh = all.substr(std::min(logSeen_, all.size()));
    logSeen_ = all.size();
    return fresh;
  }

  // For callbacks that answer no request: Post queues the record and Dispatch runs the handler, so
  // its effects are complete on return.
  template <typename T>
  void Deliver(const T& record) {
    registry_.Post(record);
    registry_.Dispatch();
  }
  // Answers the request made last, which the fake knows by lastHandle. A test that does something
  // else before the answer keeps the handle and calls PostResult itself.
  template <typename T>
  void Answer(const T& record, bool ioFailure = false) {
    registry_.PostResult(fake_.lastHandle, record, ioFailure);
    registry_.Dispatch();
  }
  std::vector<INetwork::sEvent> PopAll() {
    std::vector<INetwork::sEvent> out;
    INetwork::sEvent e;
    while (p2p_.PopEvent(&e)) out.push_back(e);
    return out;
  }
  // Creates a lobby whose creation succeeds, alone in it.
  void CreateAlone() {
    p2p_.Init();
    // The handler of the creation answer reads the member list from the layer, so the list has to
    // be in place before it.
    fake_.members = {kSelf};
    p2p_.CreateLobby(false, 4, 0, nullptr);
    LobbyCreated_t created;
    created.result = kSteamResultOK;
    created.lobby = kLobby;
    Answer(created);
    PopAll();
  }
  // The record names only one user and what happened; the client then fetches the member list from
  // the layer again. So callers set fake_.members first, to the list as it is after the change.
  void MemberChange(uint64_t user, uint32_t change) {
    LobbyChatUpdate_t cu;
    cu.lobby = kLobby;
    cu.userChanged = user;
    cu.madeBy = user;
    cu.change = change;
    Deliver(cu);
  }

  std::string logPath_;
  size_t logSeen_ = 0;
  // Declared before p2p_, which is built with the addresses of both objects, and so destroyed
  // after it.
  FakeLayer fake_;
  SteamCallbacks registry_;
  CSteamClientP2P p2p_{&fake_, &registry_};
};

// Events live for one frame: RunFrame empties the queue, so the game has to pop what it wants
// before the next one.
TEST_F(SteamClientP2PTest, EventsPopOldestFirstAndUnpoppedOnesVanishAtRunFrame) {
  ASSERT_TRUE(p2p_.Init());
  EXPECT_GE(p2p_.GetEventCapacity(), 20);
  p2p_.PushEvent(EV_LOBBY_PLAYER_JOINED, 1);
  p2p_.PushEvent(EV_LOBBY_PLAYER_LEFT, 2);
  const std::vector<INetwork::sEvent> popped = PopAll();
  ASSERT_EQ(popped.size(), 2u);
  EXPECT_EQ(popped[0].type, EV_LOBBY_PLAYER_JOINED);
  EXPECT_EQ(popped[0].data, 1u);
  EXPECT_EQ(popped[1].type, EV_LOBBY_PLAYER_LEFT);

  p2p_.PushEvent(EV_LOBBY_INVITED, 7);
  p2p_.RunFrame();
  INetwork::sEvent e;
  EXPECT_FALSE(p2p_.PopEvent(&e));

  // The name table is indexed by the event value, so its order must follow the enum. The function
  // adds the range check that the bare table does not have: -1 and EV_COUNT both give the name of
  // entry 0.
  EXPECT_STREQ(g_NetworkEventNames[0], "EV_UNKNOWN");
  EXPECT_STREQ(g_NetworkEventNames[EV_LOBBY_LIST_RECEIVED], "EV_LOBBY_LIST_RECEIVED");
  EXPECT_STREQ(g_NetworkEventNames[9], "EV_CONNECTION_LOST");
  EXPECT_STREQ(NetworkEvent_GetName(-1), "EV_UNKNOWN");
  EXPECT_STREQ(NetworkEvent_GetName(EV_COUNT), "EV_UNKNOWN");
}

TEST_F(SteamClientP2PTest, ListWithUnknownNamesPublishesOnlyAfterTheLastData) {
  p2p_.Init();
  const uint64_t a = Lobby(1), b = Lobby(2), c = Lobby(3);
  // Only a has a name, so b and c must be asked for separately, and the list event is held back
  // until both have answered.
  fake_.listResult = {a, b, c};
  fake_.lobbyData[a]["name"] = "Bob's lobby";
  // Names and values alternate; the count passed with them is the number of pairs, 2, not of
  // strings, 4.
  const char* filters[] = {"version", "0.1", "CRC", "B2M1"};
  p2p_.RequestLobbyList(false, 1, 2, filters);
  EXPECT_TRUE(fake_.Called("Distance " + std::to_string(kSteamLobbyDistanceFar)));
  EXPECT_TRUE(fake_.Called("Count 1"));
  EXPECT_TRUE(fake_.Called("Filter version=0.1"));
  EXPECT_TRUE(fake_.Called("Filter CRC=B2M1"));
  // A second request while one is pending makes no call.
  fake_.calls.clear();
  p2p_.RequestLobbyList(true, 1, 2, filters);
  EXPECT_FALSE(fake_.Called("RequestLobbyList"));

  LobbyMatchList_t list;
  list.count = 3;
  Answer(list);
  // Three lobbies came but two lack data: the list is filled already, yet the game is not told.
  // Meanwhile b shows a placeholder name.
  EXPECT_EQ(p2p_.GetEventCount(), 0);
  ASSERT_EQ(p2p_.GetLobbyListCount(), 3);
  EXPECT_TRUE(p2p_.GetLobbyListEntry(0)->dataReceived);
  EXPECT_STREQ(p2p_.GetLobbyListEntry(1)->name, "Lobby 2");
  EXPECT_FALSE(p2p_.GetLobbyListEntry(1)->dataReceived);
  EXPECT_EQ(fake_.dataRequests, (std::vector<uint64_t>{b, c}));

  LobbyDataUpdate_t du;
  du.lobby = b;
  // Member equal to lobby marks data of the lobby itself, not of a member in it.
  du.member = b;
  du.success = true;
  fake_.lobbyData[b]["name"] = "Carl's lobby";
  Deliver(du);
  EXPECT_EQ(p2p_.GetEventCount(), 0);
  EXPECT_STREQ(p2p_.GetLobbyListEntry(1)->name, "Carl's lobby");

  // The fake holds no name for c even now: the arrival of its data completes the list, not finding
  // a name.
  du.lobby = c;
  du.member = c;
  Deliver(du);
  const std::vector<INetwork::sEvent> events = PopAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EV_LOBBY_LIST_RECEIVED);
  EXPECT_EQ(events[0].data, 3u);
  // Publishing empties the client's working list; the lobbies stay reachable by index and their
  // data by id.
  EXPECT_EQ(p2p_.GetLobbyListCount(), 0);
  EXPECT_NE(NewLog().find("Network:: EV_LOBBY_LIST_RECEIVED - 3 lobbies\n"), std::string::npos);
  EXPECT_EQ(p2p_.GetLobbyByIndex(1), b);
  EXPECT_STREQ(p2p_.GetLobbyData(a, "name"), "Bob's lobby");

  // No lobby at all answers at once with 0.
  p2p_.RequestLobbyList(true, 1, 0, nullptr);
  // The finished request no longer blocks this new one. With nothing to wait for, the answer
  // itself publishes.
  list.count = 0;
  Answer(list);
  const std::vector<INetwork::sEvent> none = PopAll();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].type, EV_LOBBY_LIST_RECEIVED);
  EXPECT_EQ(none[0].data, 0u);
}

TEST_F(SteamClientP2PTest, SendPacketRefusesBadIdsAndSizesBeforeAnyLayerCall) {
  p2p_.Init();
  // One byte more than the limit of 1200, so the refused size of 1201 is backed by real memory.
  static uint8_t data[1201] = {};
  struct Case {
    uint64_t dest;
    int32_t size;
    bool sent;
  } cases[] = {
      {kBob, 1200, true},
      {kBob, 1201, false},
      {kBob, -1, false},
      {0, 10, false},
      {SteamId_Make(5, kSteamAccountIndividual, 1, 9), 10, false},  // universe out of range
      {SteamId_Make(0, kSteamAccountIndividual, 1), 10, false},     // account 0
  };
  for (const Case& c : cases) {
    // Clearing per row makes the count exact: a sent packet is one layer call, a refused one none.
    fake_.calls.clear();
    EXPECT_EQ(p2p_.SendPacket(c.dest, data, c.size), c.sent) << c.dest << " " << c.size;
    EXPECT_EQ(fake_.calls.size(), c.sent ? 1u : 0u) << c.dest << " " << c.size;
  }
  fake_.calls.clear();
  p2p_.SendPacket(kBob, data, 5);
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0], "Send " + std::to_string(kBob) + " 5 type" +
                                std::to_string(kSteamSendUnreliableNoDelay) + " ch1");

  // A packet whose id and size pass can still fail in the layer; that gives false and a log line.
  fake_.sendOk = false;
  NewLog();
  EXPECT_FALSE(p2p_.SendPacket(kBob, data, 5));
  EXPECT_NE(NewLog().find("[Error] Network:: Failed sending data to client!\n"), std::string::npos);
}

TEST_F(SteamClientP2PTest, OfflineRequestsAnswerAtOnceWithTheLastFailureCode) {
  // Has to be set before Init, which ends offline or idle depending on it.
  fake_.loggedOn = false;
  p2p_.Init();
  EXPECT_EQ(p2p_.GetState(), CSteamClientP2P::STATE_OFFLINE);
  EXPECT_EQ(fake_.presence.count("status"), 0u);

  // Offline, the event is queued within the call, with no layer answer to wait for. Its data is
  // the last failure code, still 0 here.
  p2p_.CreateLobby(false, 2, 0, nullptr);
  std::vector<INetwork::sEvent> events = PopAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EV_CONNECTION_LOST);
  EXPECT_EQ(events[0].data, 0u);

  // A lost connection stores code 1 for the next offline answers.
  Deliver(SteamServersDisconnected_t{});
  // Removes the event the disconnect raised itself, so that the three requests leave exactly three
  // events.
  PopAll();
  EXPECT_EQ(p2p_.GetLastFailureCode(), 1u);
  p2p_.JoinLobby(kLobby);
  p2p_.RequestLobbyList(true, 1, 0, nullptr);
  p2p_.CreateLobby(true, 4, 0, nullptr);
  events = PopAll();
  ASSERT_EQ(events.size(), 3u);
  for (const INetwork::sEvent& e : events) {
    EXPECT_EQ(e.type, EV_CONNECTION_LOST);
    EXPECT_EQ(e.data, 1u);
  }
  EXPECT_FALSE(fake_.Called("CreateLobby"));
  EXPECT_FALSE(fake_.Called("JoinLobby"));
  EXPECT_FALSE(fake_.Called("RequestLobbyList"));
}

TEST_F(SteamClientP2PTest, ServersConnectedBringsOnlyAnOfflineTransportBackToIdle) {
  p2p_.Init();
  p2p_.CreateLobby(false, 2, 0, nullptr);
  const uint64_t handle = fake_.lastHandle;
  // The notice queued when the layer started arrives in the same frame as the answer.
  registry_.Post(SteamServersConnected_t{});
  LobbyCreated_t created;
  created.result = kSteamResultOK;
  created.lobby = kLobby;
  // The notice is handled first, while the state is still creating. If it set the state to idle,
  // this answer would look like one whose user had left, and the new lobby would be abandoned, as
  // in the next test.
  registry_.PostResult(handle, created);
  registry_.Dispatch();
  EXPECT_EQ(p2p_.GetState(), CSteamClientP2P::STATE_IN_LOBBY);
  EXPECT_EQ(p2p_.GetLobbyId()->lobbyId, kLobby);

  Deliver(SteamServersDisconnected_t{});
  EXPECT_EQ(p2p_.GetState(), CSteamClientP2P::STATE_OFFLINE);
  Deliver(SteamServersConnected_t{});
  EXPECT_EQ(p2p_.GetState(), CSteamClientP2P::STATE_IDLE);
  // Being told of a connection is not enough: the handler asks the layer, and without a logon the
  // state goes from idle to offline.
  fake_.loggedOn = false;
  Deliver(SteamServersConnected_t{});
  EXPECT_EQ(p2p_.GetState(), CSteamClientP2P::STATE_OFFLINE);
  EXPECT_NE(NewLog().find("Network:: SteamServersConnected_t, but not logged on?\n"), std::string::npos);
}

// A creation under way cannot be called back, so its answer may arrive after the user left. The
// handler then has to leave the lobby it is handed; otherwise Steam would go on counting the
// player in a lobby the game knows nothing of. No event is raised.
TEST_F(SteamClientP2PTest, LeavingBeforeTheCreationAnswerLeavesTheNewLobby) {
  p2p_.Init();
  p2p_.CreateLobby(false, 2, 0, nullptr);
  const uint64_t handle = fake_.lastHandle;
  p2p_.LeaveLobby();
  EXPECT_EQ(p2p_.GetState(), CSteamClientP2P::STATE_IDLE);
  EXPECT_FALSE(fake_.Called("LeaveLobby"));  // nothing to leave yet
  NewLog();

  LobbyCreated_t created;
  created.result = kSteamResultOK;
  created.lobby = kLobby;
  registry_.PostResult(handle, created);
  registry_.Dispatch();
  EXPECT_EQ(fake_.leftLobbies, (std::vector<uint64_t>{kLobby}));
  EXPECT_NE(NewLog().find("Network:: Lobby created, but immediately left after! User canceled! \n"),
            std::string::npos);
  EXPECT_EQ(p2p_.GetLobbyId()->lobbyId, 0u);
  EXPECT_EQ(p2p_.GetEventCount(), 0);
}

TEST_F(SteamClientP2PTest, CreationSetsNameThenPendingPairsAndConnectFollowsBeingAlone) {
  p2p_.Init();
  fake_.members = {kSelf};
  fake_.limit = 2;
  const char* pairs[] = {"version", "0.1", "CRC", "B2M1"};
  p2p_.CreateLobby(false, 2, 2, pairs);
  EXPECT_EQ(p2p_.GetState(), CSteamClientP2P::STATE_CREATING);
  EXPECT_EQ(p2p_.GetLobbyId()->role, CSteamClientP2P::ROLE_CREATING);
  EXPECT_EQ(p2p_.GetLobbyId()->memberLimit, 2);
  EXPECT_EQ(fake_.presence["status"], "Creating a lobby");
  EXPECT_TRUE(fake_.lobbyDataSets.empty());  // pairs wait for the lobby

  LobbyCreated_t created;
  created.result = kSteamResultOK;
  created.lobby = kLobby;
  Answer(created);
  const std::vector<INetwork::sEvent> events = PopAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EV_LOBBY_CREATE_SUCCESS);
  const INetwork::sLobby* lobby = p2p_.GetLobbyId();
  EXPECT_EQ(lobby->lobbyId, kLobby);
  EXPECT_EQ(lobby->role, CSteamClientP2P::ROLE_IN_LOBBY);
  EXPECT_EQ(lobby->memberCount, 1);
  EXPECT_EQ(lobby->members[0].steamId, kSelf);
  EXPECT_STREQ(lobby->members[0].name, "Alice");
  // The list is compared in order: the name comes first, then the pairs as they were given.
  const std::vector<std::pair<std::string, std::string>> sets = {
      {"name", "Alice's lobby"}, {"version", "0.1"}, {"CRC", "B2M1"}};
  EXPECT_EQ(fake_.lobbyDataSets, sets);
  EXPECT_EQ(fake_.presence["status"], "In lobby");
  // These are the words that Common_ReadConnectLobby looks for on the command line, so a friend's
  // game started with them finds the lobby.
  const std::string connect = "+connect_lobby " + std::to_string(kLobby);
  EXPECT_EQ(fake_.presence["connect"], connect);

  // A second member: no longer offered; it left again: offered again.
  fake_.members = {kSelf, kBob};
  MemberChange(kBob, kSteamMemberEntered);
  EXPECT_EQ(fake_.presence["connect"], "");
  EXPECT_TRUE(p2p_.IsAcceptingSessions());
  EXPECT_EQ(fake_.playedWith, (std::vector<uint64_t>{kBob}));
  fake_.members = {kSelf};
  NewLog();
  MemberChange(kBob, kSteamMemberLeft);
  EXPECT_EQ(fake_.presence["connect"], connect);
  EXPECT_FALSE(p2p_.IsAcceptingSessions());
  // Only the session with the user who left is closed, and with nobody else present new ones are
  // no longer accepted.
  EXPECT_EQ(fake_.closed, (std::vector<uint64_t>{kBob}));
  EXPECT_NE(NewLog().find("Network:: Closing session with user: '22'\n"), std::string::npos);
  const std::vector<INetwork::sEvent> changes = PopAll();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].type, EV_LOBBY_PLAYER_JOINED);
  EXPECT_EQ(changes[1].type, EV_LOBBY_PLAYER_LEFT);

  // Kicks and bans change nothing.
  MemberChange(kCarl, kSteamMemberKicked);
  EXPECT_EQ(p2p_.GetEventCount(), 0);

  // The owner no longer counts us: a departure, and we are not among the members.
  fake_.members = {kBob};
  fake_.owner = kBob;
  // Disconnected counts as a departure, like left. The refreshed list lacks our id, so the own
  // index turns negative; code must check that before it indexes with it.
  MemberChange(kSelf, kSteamMemberDisconnected);
  const std::vector<INetwork::sEvent> dropped = PopAll();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].type, EV_LOBBY_PLAYER_LEFT);
  EXPECT_LT(p2p_.GetLobbyId()->ownIndex, 0);
}

TEST_F(SteamClientP2PTest, CreationFailuresNameTheirReason) {
  // Each result clears the role, but only NoConnection goes on to the connection failure, which
  // resets to idle and stores code 1. The others leave the state at creating and raise
  // EV_LOBBY_CREATE_FAILED.
  struct Case {
    int32_t result;
    const char* reason;
    int32_t stateAfter;
  } cases[] = {
      {kSteamResultNoConnection, "NoConnection: Steam client doesn't have a connection to the back-end",
       CSteamClientP2P::STATE_IDLE},
      {kSteamResultAccessDenied,
       "AccessDenied: Game not allowed to set-up lobbies; or client not allowed to play game",
       CSteamClientP2P::STATE_CREATING},
      {kSteamResultTimeout, "Timeout: Steam servers didn't respond", CSteamClientP2P::STATE_CREATING},
      {kSteamResultLimitExceeded, "LimitExceeded: Too many lobbies created", CSteamClientP2P::STATE_CREATING},
      {kSteamResultFail, "UnknownInternalError: Steam", CSteamClientP2P::STATE_CREATING},
  };
  for (const Case& c : cases) {
    // A client of its own per row, so that no state or failure code carries over; only the log is
    // shared, hence the NewLog before the answer.
    FakeLayer fake;
    SteamCallbacks registry;
    CSteamClientP2P p2p(&fake, &registry);
    p2p.Init();
    p2p.CreateLobby(false, 2, 0, nullptr);
    NewLog();
    LobbyCreated_t created;
    created.result = c.result;
    registry.PostResult(fake.lastHandle, created);
    registry.Dispatch();
    const std::string log = NewLog();
    EXPECT_NE(log.find(std::string("[Error] Network:: Creating lobby failed 'Failed to create lobby (") +
                       c.reason + ").'\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(p2p.GetLobbyId()->role, CSteamClientP2P::ROLE_NONE);
    EXPECT_EQ(p2p.GetState(), c.stateAfter) << c.reason;
    INetwork::sEvent e;
    if (c.result == kSteamResultNoConnection) {
      // The connection failure resets the lobby, which empties the queue.
      EXPECT_NE(log.find("ConnectionFailure:: Reason: Failed to create lobby (NoConnection"),
                std::string::npos);
      EXPECT_EQ(p2p.GetLastFailureCode(), 1u);
    } else {
      ASSERT_TRUE(p2p.PopEvent(&e));
      EXPECT_EQ(e.type, EV_LOBBY_CREATE_FAILED);
    }
  }
}

TEST_F(SteamClientP2PTest, CallbacksGiveTheirLogLinesAndEvents) {
  const std::string lobbyText = std::to_string(kLobby);
  // post queues the row's record into the registry of that row's own client. The lines are
  // searched one by one, so their order is not checked. state is expected after the dispatch,
  // starting from a lobby with only ourselves in it.
  struct Row {
    const char* name;
    std::function<void(SteamCallbacks&)> post;
    std::vector<std::string> lines;
    eNetworkEvent event;  // EV_UNKNOWN: none
    uint64_t data;
    int32_t state;
  };
  // The records are of different types. The lambda copies one and hides its type behind a common
  // signature, so they fit in one table.
  auto post = [](auto record) { return [record](SteamCallbacks& r) { r.Post(record); }; };
  P2PSessionConnectFail_t timeout;
  timeout.remote = User(7);
  timeout.error = kSteamSessionErrorTimeout;
  P2PSessionConnectFail_t odd = timeout;
  odd.error = 42;
  SteamServerConnectFailure_t connectFailure;
  connectFailure.result = 3;
  // A lobby invitation and a rich presence join end alike: the current lobby is left,
  // EV_LOBBY_INVITED carries the new id, and the state is idle. The client does not join by
  // itself; that takes a JoinLobby call.
  GameLobbyJoinRequested_t invite;
  invite.lobby = kLobby;
  invite.user = kBob;
  GameLobbyJoinRequested_t badInvite = invite;
  badInvite.lobby = kBob;  // a user id is no lobby
  GameRichPresenceJoinRequested_t rich;
  rich.user = kBob;
  snprintf(rich.connect, sizeof(rich.connect), "+connect_lobby %s", lobbyText.c_str());

  std::vector<Row> rows = {
      {"connect fail",
       post(timeout),
       {"[Error] Network:: ConnectionFailure:: Reason: Failed to make P2P connection! Reason: "
        "k_EP2PSessionErrorTimeout\n",
        "[Error] Network:: Failed to make P2P connection! Reason: k_EP2PSessionErrorTimeout (user 7)\n"},
       EV_CONNECTION_LOST,
       0,
       CSteamClientP2P::STATE_OFFLINE},
      {"connect fail, unknown",
       post(odd),
       {"Reason: Unknown Error (user 7)\n"},
       EV_CONNECTION_LOST,
       0,
       CSteamClientP2P::STATE_OFFLINE},
      {"servers connected",
       post(SteamServersConnected_t{}),
       {"Network:: SteamServersConnected_t, also logged in!\n"},
       EV_UNKNOWN,
       0,
       CSteamClientP2P::STATE_IN_LOBBY},
      {"servers disconnected",
       post(SteamServersDisconnected_t{}),
       {"[Error] Network:: ConnectionFailure:: Reason: Steam connection lost.\n",
        "Network:: SteamServersDisconnected_t\n"},
       EV_CONNECTION_LOST,
       1,
       CSteamClientP2P::STATE_OFFLINE},
      {"server connect failure",
       post(connectFailure),
       {"[Error] Network:: SteamServerConnectFailure_t: 3\n"},
       EV_UNKNOWN,
       0,
       CSteamClientP2P::STATE_IN_LOBBY},
      {"ipc failure",
       post(IPCFailure_t{}),
       {"[Error] Network:: Steam IPC Failure, shutting down - callback system is in error state ( Steam "
        "fatal error )\n",
        "[Error] Network:: Disconnect from Steam, reset any stored Steam state and reconnect.\n",
        "Network:: Left lobby!\n", "ConnectionFailure:: Reason: Steam shutdown.\n"},
       EV_CONNECTION_LOST,
       1,
       CSteamClientP2P::STATE_OFFLINE},
      {"shutdown",
       post(SteamShutdown_t{}),
       {"Network:: Steam shutdown request, shutting down\n", "ConnectionFailure:: Reason: Steam shutdown.\n"},
       EV_CONNECTION_LOST,
       1,
       CSteamClientP2P::STATE_OFFLINE},
      {"lobby invite",
       post(invite),
       {"Network:: OnGameLobbyJoinRequested:: got lobby id: '" + lobbyText + "', from user '" +
            std::to_string(kBob) + "'\n",
        "Network:: Left lobby!\n"},
       EV_LOBBY_INVITED,
       kLobby,
       CSteamClientP2P::STATE_IDLE},
      {"lobby invite, bad id",
       post(badInvite),
       {"invalid lobby id, invite dropped"},
       EV_UNKNOWN,
       0,
       CSteamClientP2P::STATE_IN_LOBBY},
      {"rich presence join",
       post(rich),
       {"Network:: OnGameJoinRequested:: got string: '+connect_lobby " + lobbyText + "'\n"},
       EV_LOBBY_INVITED,
       kLobby,
       CSteamClientP2P::STATE_IDLE},
      {"game created", post(LobbyGameCreated_t{}), {}, EV_UNKNOWN, 0, CSteamClientP2P::STATE_IN_LOBBY},
  };
  for (const Row& row : rows) {
    FakeLayer fake;
    fake.members = {kSelf};
    SteamCallbacks registry;
    CSteamClientP2P p2p(&fake, &registry);
    p2p.Init();
    p2p.CreateLobby(false, 4, 0, nullptr);
    LobbyCreated_t created;
    created.result = kSteamResultOK;
    created.lobby = kLobby;
    registry.PostResult(fake.lastHandle, created);
    registry.Dispatch();
    // Drops the creation event, so that the first event popped below is the row's own.
    p2p.RunFrame();
    NewLog();
    row.post(registry);
    registry.Dispatch();
    const std::string log = NewLog();
    for (const std::string& line : row.lines)
      EXPECT_NE(log.find(line), std::string::npos) << row.name << ": " << line;
    INetwork::sEvent e;
    if (row.event == EV_UNKNOWN) {
      EXPECT_FALSE(p2p.PopEvent(&e)) << row.name;
    } else {
      ASSERT_TRUE(p2p.PopEvent(&e)) << row.name;
      EXPECT_EQ(e.type, row.event) << row.name;
      EXPECT_EQ(e.data, row.data) << row.name;
    }
    EXPECT_EQ(p2p.GetState(), row.state) << row.name;

    // IPC failure and shutdown act only the first time.
    if (strstr(row.name, "ipc") || strstr(row.name, "shutdown")) {
      // The queue is cleared first, so an event found after the repeat could only come from the
      // second record.
      p2p.RunFrame();
      row.post(registry);
      registry.Dispatch();
      EXPECT_EQ(NewLog(), "") << row.name;
      EXPECT_FALSE(p2p.PopEvent(&e)) << row.name;
    }
  }
}

TEST_F(SteamClientP2PTest, JoinByRichPresenceParsesStrictlyAndKeepsTheLobbyOtherwise) {
  const std::string lobbyText = std::to_string(kLobby);
  // The prefix must be followed by exactly one space and a decimal lobby id up to the end of the
  // text. Overflow, a sign, a second space and ids of the wrong kind are refused; so is a missing
  // plus.
  const std::string bad[] = {
      "",
      "+connect_lobby",
      "+connect_lobby ",
      "+connect_lobby " + lobbyText + "x",
      "+connect_lobby  " + lobbyText,
      "+connect_lobby -" + lobbyText,
      "+connect_lobby " + std::to_string(kBob),  // a user id
      "+connect_lobby 0",
      "+connect_lobby 99999999999999999999999",
      "connect_lobby " + lobbyText,
  };
  CreateAlone();
  for (const std::string& text : bad) {
    GameRichPresenceJoinRequested_t rich;
    rich.user = kBob;
    Steam_CopyBounded(rich.connect, sizeof(rich.connect), text.c_str());
    Deliver(rich);
    EXPECT_EQ(p2p_.GetEventCount(), 0) << text;
    // A refused text must not cost the player the current lobby: the handler has to check before
    // it leaves.
    EXPECT_EQ(p2p_.GetLobbyId()->lobbyId, kLobby) << text;
  }
  EXPECT_FALSE(fake_.Called("LeaveLobby"));
}

TEST_F(SteamClientP2PTest, SessionRequestsAreAcceptedOnlyFromLobbyMembers) {
  CreateAlone();
  P2PSessionRequest_t request;
  request.remote = kBob;
  Deliver(request);  // alone: accept sessions is off
  EXPECT_TRUE(fake_.accepted.empty());

  fake_.members = {kSelf, kBob};
  MemberChange(kBob, kSteamMemberEntered);
  ASSERT_TRUE(p2p_.IsAcceptingSessions());
  Deliver(request);
  EXPECT_EQ(fake_.accepted, (std::vector<uint64_t>{kBob}));

  NewLog();
  request.remote = kCarl;
  Deliver(request);
  // Our own id is in the member list, so being listed is not enough: it is refused all the same.
  request.remote = kSelf;
  Deliver(request);
  EXPECT_EQ(fake_.accepted, (std::vector<uint64_t>{kBob}));
  EXPECT_NE(NewLog().find("Network:: Refused a P2P session from user " + std::to_string(kCarl)),
            std::string::npos);
}

TEST_F(SteamClientP2PTest, StatesAndRolesFollowTheLobbyLife) {
  const int32_t kOff = CSteamClientP2P::STATE_OFFLINE, kIdle = CSteamClientP2P::STATE_IDLE,
                kCreating = CSteamClientP2P::STATE_CREATING, kIn = CSteamClientP2P::STATE_IN_LOBBY,
                kJoining = CSteamClientP2P::STATE_JOINING;
  // Besides state and role it checks that the state's time stamp is the current clock. The clock
  // moves before most steps, so a change that forgot to stamp would show the older time.
  auto expect = [&](const char* step, int32_t state, int32_t role) {
    EXPECT_EQ(p2p_.GetState(), state) << step;
    EXPECT_EQ(p2p_.GetLobbyId()->role, role) << step;
    EXPECT_EQ(p2p_.GetStateTimeMs(), g_NowMs) << step;
  };
  EXPECT_EQ(p2p_.GetState(), kOff);
  p2p_.Init();
  expect("init", kIdle, 0);
  EXPECT_EQ(p2p_.GetOwnSteamId(), kSelf);
  EXPECT_EQ(fake_.presence["status"], "Idle");

  g_NowMs += 10;
  fake_.members = {kSelf};
  p2p_.CreateLobby(true, 3, 0, nullptr);
  expect("create", kCreating, 1);
  g_NowMs += 10;
  LobbyCreated_t created;
  created.result = kSteamResultOK;
  created.lobby = kLobby;
  Answer(created);
  expect("created", kIn, 3);
  g_NowMs += 10;
  p2p_.LeaveLobby();
  expect("left", kIdle, 0);
  EXPECT_EQ(fake_.presence["status"], "Idle");

  // A failed entry goes back to idle.
  g_NowMs += 10;
  p2p_.JoinLobby(kLobby);
  expect("join", kJoining, 2);
  g_NowMs += 10;
  LobbyEnter_t enter;
  enter.lobby = kLobby;
  enter.response = kSteamEnterFull;
  NewLog();
  Answer(enter);
  expect("join failed", kIdle, 0);
  EXPECT_NE(NewLog().find("[Error] Network:: Failed to enter lobby (reason: 4)\n"), std::string::npos);
  // The creation's success event was never popped, but resetting the lobby emptied the queue, so
  // the first event here belongs to the failed join.
  INetwork::sEvent e;
  ASSERT_TRUE(p2p_.PopEvent(&e));
  EXPECT_EQ(e.type, EV_LOBBY_JOIN_FAILED);

  // A joined lobby: members refreshed, owner and own index, played-with notes.
  g_NowMs += 10;
  p2p_.JoinLobby(kLobby);
  // The layer's member order decides the indexes: Bob, the owner, is 0 and we are 1. The members
  // must be set before the answer makes the client read them.
  fake_.members = {kBob, kSelf, kCarl};
  fake_.owner = kBob;
  fake_.lobbyData[kLobby]["name"] = "Bob's lobby";
  enter.response = kSteamEnterSuccess;
  g_NowMs += 10;
  Answer(enter);
  expect("joined", kIn, 3);
  EXPECT_NE(NewLog().find("Network:: Joined lobby 'Bob's lobby'\n"), std::string::npos);
  const INetwork::sLobby* lobby = p2p_.GetLobbyId();
  EXPECT_EQ(lobby->ownerIndex, 0);
  EXPECT_EQ(lobby->ownIndex, 1);
  EXPECT_EQ(lobby->memberCount, 3);
  EXPECT_STREQ(lobby->members[2].name, "Carl");
  EXPECT_TRUE(p2p_.IsAcceptingSessions());
  EXPECT_EQ(fake_.playedWith, (std::vector<uint64_t>{kBob, kCarl}));
  ASSERT_TRUE(p2p_.PopEvent(&e));
  EXPECT_EQ(e.type, EV_LOBBY_JOIN_SUCCESS);

  // Leaving closes the session with every other member.
  p2p_.LeaveLobby();
  EXPECT_EQ(fake_.closed, (std::vector<uint64_t>{kBob, kCarl}));
  expect("left again", kIdle, 0);

  // An entry answer outside the joining state is ignored.
  p2p_.JoinLobby(kLobby);
  p2p_.LeaveLobby();
  // The record still says success: even a good answer must be dropped, as nobody is joining any
  // more.
  Answer(enter);
  expect("late answer", kIdle, 0);
  EXPECT_EQ(p2p_.GetLobbyId()->lobbyId, 0u);
  EXPECT_EQ(p2p_.GetEventCount(), 0);

  g_NowMs += 10;
  Deliver(SteamServersDisconnected_t{});
  expect("disconnected", kOff, 0);
}

TEST_F(SteamClientP2PTest, JoinTimeOutIsLoggedOncePerAttempt) {
  p2p_.Init();
  NewLog();
  p2p_.JoinLobby(Lobby(9));
  // The limit has to be exceeded, not just reached: at exactly 10000 ms nothing is logged, at
  // 10001 it is.
  g_NowMs += 10000;
  p2p_.RunFrame();
  EXPECT_EQ(NewLog(), "");
  g_NowMs += 1;
  p2p_.RunFrame();
  // A second frame would log again if the attempt were not marked as reported; equal find and
  // rfind positions prove a single line.
  p2p_.RunFrame();
  const std::string log = NewLog();
  const std::string line = "[Error] Network:: Timed out connecting to lobby.\n";
  ASSERT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line), log.rfind(line));
  // The time-out only writes a log line: the state stays joining, so a late answer can still be
  // taken.
  EXPECT_EQ(p2p_.GetState(), CSteamClientP2P::STATE_JOINING);
  // A new attempt may log again.
  p2p_.JoinLobby(Lobby(9));
  g_NowMs += 20000;
  p2p_.RunFrame();
  EXPECT_NE(NewLog().find(line), std::string::npos);

  NewLog();
  p2p_.JoinLobby(0);
  EXPECT_NE(NewLog().find("[Error] Network:: JoinLobby - Invalid lobby steam id: 0\n"), std::string::npos);
}

TEST_F(SteamClientP2PTest, ReadPacketChecksSendersAndSizes) {
  CreateAlone();
  fake_.members = {kSelf, kBob};
  MemberChange(kBob, kSteamMemberEntered);
  // size is what can be read, announced is what the layer reports beforehand; they differ only in
  // the mismatch case.
  auto packet = [](uint64_t sender, size_t size, uint32_t announced) {
    return FakeLayer::Packet{sender, std::vector<uint8_t>(size, 0x5A), announced};
  };
  // The client is told 64; the 8 bytes behind are a guard. Payload bytes are 0x5A and the fill is
  // 0xEE, so a write past the end would show.
  uint8_t buffer[64 + 8];
  memset(buffer, 0xEE, sizeof(buffer));
  int32_t size = 0;
  uint64_t sender = 0;
  NewLog();

  // Strangers, the loop-back id and our own id never reach the game; a
  // zero-size packet is skipped; the member's packet is read in the same call.
  fake_.packets = {packet(kCarl, 10, 10), packet(0, 10, 10), packet(kSelf, 10, 10), packet(kBob, 0, 0),
                   packet(kBob, 20, 20)};
  // One call goes through the queue until it finds a packet it may hand out: four are dropped
  // here, the fifth is returned.
  ASSERT_TRUE(p2p_.ReadPacket(buffer, 64, &size, &sender));
  EXPECT_EQ(size, 20);
  EXPECT_EQ(sender, kBob);
  std::string log = NewLog();
  EXPECT_NE(
      log.find("Network:: P2P Connection State: relay(no), connecting(no), connActive(yes), error?(NOERR)\n"),
      std::string::npos);
  EXPECT_NE(log.find("not in our lobby"), std::string::npos);
  EXPECT_TRUE(fake_.packets.empty());

  // Too big for the buffer: logged and dropped, nothing written past it.
  fake_.packets = {packet(kBob, 100, 100)};
  EXPECT_FALSE(p2p_.ReadPacket(buffer, 64, &size, &sender));
  for (size_t i = 64; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 0xEE);
  log = NewLog();
  EXPECT_NE(log.find("Network:: Received packet size is larger than expected ! \n"), std::string::npos);
  EXPECT_NE(log.find("[Error] Network:: Got packet size '100', only have room for '64' - truncating ! \n"),
            std::string::npos);
  EXPECT_EQ(log.find("P2P Connection State"), std::string::npos);  // once after a reset only

  // A size that differs from the announced one is only logged; the 30 bytes still reach the
  // caller.
  fake_.packets = {packet(kBob, 30, 31)};
  ASSERT_TRUE(p2p_.ReadPacket(buffer, 64, &size, &sender));
  EXPECT_NE(NewLog().find("[Erro]r Network:: Got packet size '30', expecting to have '31' ! \n"),
            std::string::npos);
  EXPECT_FALSE(p2p_.ReadPacket(buffer, 64, &size, &sender));

  // After a reset the state is reported again; without a session it says so.
  p2p_.LeaveLobby();
  CreateAlone();
  fake_.members = {kSelf, kBob};
  MemberChange(kBob, kSteamMemberEntered);
  // The member's packet is read although the layer knows no session with the sender; only the log
  // text changes.
  fake_.sessionKnown = false;
  fake_.packets = {packet(kBob, 8, 8)};
  NewLog();
  ASSERT_TRUE(p2p_.ReadPacket(buffer, 64, &size, &sender));
  EXPECT_NE(NewLog().find("Network:: P2P Connection State: no connection yet, even if we accepted !\n"),
            std::string::npos);
}

// Four members are stored but memberCount keeps the real number, so a loop over the members must
// stop at four. Here we are the fifth: not stored, and so without an own index.
TEST_F(SteamClientP2PTest, BigLobbiesKeepTheFirstFourMembers) {
  CreateAlone();
  const uint64_t others[] = {User(1), User(2), User(3), User(4)};
  fake_.members = {others[0], others[1], others[2], others[3], kSelf};
  fake_.owner = others[0];
  MemberChange(others[3], kSteamMemberEntered);
  const INetwork::sLobby* lobby = p2p_.GetLobbyId();
  EXPECT_EQ(lobby->memberCount, 5);
  EXPECT_EQ(lobby->members[3].steamId, others[3]);
  EXPECT_EQ(lobby->ownerIndex, 0);
  EXPECT_EQ(lobby->ownIndex, -1);
}
}  // namespace
