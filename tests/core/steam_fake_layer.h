/*
 * Stands in for the Steam lobby and packet calls, so a test can drive the code above it with no
 * Steam client. A test sets the public fields first, the code under test then calls the overrides,
 * and the test reads back what was recorded. Calls that start asynchronous work return a handle
 * from one shared counter, and this class goes no further with them. Setters seldom feed the
 * getters: creating, joining or leaving a lobby changes neither the member list nor the owner, so
 * the test scripts those itself.
 */
#pragma once
// A scripted lobby layer for the tests of the network layer and of the
// client's lobby upkeep: it answers from its fields and records every call.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "services/steam/steamlayer.h"

namespace fakesteam {
constexpr uint64_t User(uint32_t n) { return SteamId_Make(n, kSteamAccountIndividual, 1); }
constexpr uint64_t Lobby(uint32_t n) { return SteamId_Make(n, kSteamAccountLobby, 0); }

const uint64_t kSelf = User(11);
const uint64_t kBob = User(22);
const uint64_t kCarl = User(33);
const uint64_t kLobby = Lobby(500);

// A layer that answers from its fields and records every call that reaches it.
class FakeLayer final : public SteamOfflineLayer {
 public:
  struct Packet {
    uint64_t sender;
    std::vector<uint8_t> data;
    // Size reported by IsP2PPacketAvailable, kept apart from data.size() so that a test can make
    // the two disagree.
    uint32_t announced;
  };

  std::vector<std::string> calls;
  bool loggedOn = true;
  // Holds the last handle given out, not the next: Handle increments first, so the first call
  // returns 101.
  uint64_t nextHandle = 100;
  uint64_t lastHandle = 0;
  // The local user owns the lobby by default, yet members starts empty, so a test that needs the
  // owner listed must add it.
  uint64_t owner = kSelf;
  std::vector<uint64_t> members;
  int32_t limit = 4;
  std::map<std::string, std::string> presence;
  std::map<uint64_t, std::map<std::string, std::string>> lobbyData;
  // Keeps each write in order, repeats included but without the lobby id, while lobbyData holds
  // only the latest value per key.
  std::vector<std::pair<std::string, std::string>> lobbyDataSets;
  std::vector<uint64_t> listResult;
  std::vector<uint64_t> dataRequests;
  std::map<uint64_t, std::string> names{{kSelf, "Alice"}, {kBob, "Bob"}, {kCarl, "Carl"}};
  std::deque<Packet> packets;
  bool sendOk = true;
  bool sessionKnown = true;
  std::vector<uint64_t> accepted;
  std::vector<uint64_t> closed;
  std::vector<uint64_t> playedWith;
  std::vector<uint64_t> leftLobbies;

  // Compares whole entries, so calls logged with arguments need their full text: "Count 50"
  // matches, "Count" does not.
  bool Called(const std::string& name) const {
    for (const std::string& c : calls)
      if (c == name) return true;
    return false;
  }
  uint64_t Handle(const char* call) {
    calls.push_back(call);
    lastHandle = ++nextHandle;
    return lastHandle;
  }

  bool IsLoggedOn() override { return loggedOn; }
  uint64_t GetSteamID() override { return kSelf; }
  const char* GetPersonaName() override { return "Alice"; }
  // The pointer refers to the string stored in names, so changing or erasing that entry can
  // invalidate it. Unknown users get an empty name.
  const char* GetFriendPersonaName(uint64_t user) override {
    auto it = names.find(user);
    return it == names.end() ? "" : it->second.c_str();
  }
  bool IsUserInLobby(uint64_t user, uint64_t) override {
    return std::find(members.begin(), members.end(), user) != members.end();
  }
  void SetPlayedWith(uint64_t user) override { playedWith.push_back(user); }
  void ActivateInviteDialog(uint64_t) override { calls.push_back("ActivateInviteDialog"); }
  bool SetRichPresence(const char* key, const char* value) override {
    presence[key] = value;
    return true;
  }
  // Both arguments are ignored; GetLobbyMemberLimit keeps answering from limit.
  uint64_t CreateLobby(int32_t, int32_t) override { return Handle("CreateLobby"); }
  uint64_t JoinLobby(uint64_t) override { return Handle("JoinLobby"); }
  void LeaveLobby(uint64_t lobby) override {
    calls.push_back("LeaveLobby");
    leftLobbies.push_back(lobby);
  }
  uint64_t GetLobbyOwner(uint64_t) override { return owner; }
  int32_t GetNumLobbyMembers(uint64_t) override { return static_cast<int32_t>(members.size()); }
  uint64_t GetLobbyMemberByIndex(uint64_t, int32_t i) override {
    // The sign test must come before the cast, since a negative index would turn into a huge
    // size_t.
    return i >= 0 && i < static_cast<int32_t>(members.size()) ? members[static_cast<size_t>(i)] : 0;
  }
  int32_t GetLobbyMemberLimit(uint64_t) override { return limit; }
  const char* GetLobbyData(uint64_t lobby, const char* key) override {
    // find rather than operator[], so that reading a missing lobby or key adds no empty entry.
    auto l = lobbyData.find(lobby);
    if (l == lobbyData.end()) return "";
    auto v = l->second.find(key);
    return v == l->second.end() ? "" : v->second.c_str();
  }
  bool SetLobbyData(uint64_t lobby, const char* key, const char* value) override {
    lobbyDataSets.emplace_back(key, value);
    lobbyData[lobby][key] = value;
    return true;
  }
  bool RequestLobbyData(uint64_t lobby) override {
    dataRequests.push_back(lobby);
    return true;
  }
  void AddLobbyListDistanceFilter(int32_t d) override { calls.push_back("Distance " + std::to_string(d)); }
  void AddLobbyListResultCountFilter(int32_t n) override { calls.push_back("Count " + std::to_string(n)); }
  void AddLobbyListStringFilter(const char* k, const char* v) override {
    calls.push_back(std::string("Filter ") + k + "=" + v);
  }
  // The filters above are only logged; listResult comes back unfiltered.
  uint64_t RequestLobbyList() override { return Handle("RequestLobbyList"); }
  uint64_t GetLobbyByIndex(int32_t i) override {
    return i >= 0 && i < static_cast<int32_t>(listResult.size()) ? listResult[static_cast<size_t>(i)] : 0;
  }
  bool SendP2PPacket(uint64_t dest, const void*, uint32_t size, int32_t type, int32_t channel) override {
    // Logged before sendOk is returned, so refused sends show up too. The payload is not kept.
    calls.push_back("Send " + std::to_string(dest) + " " + std::to_string(size) + " type" +
                    std::to_string(type) + " ch" + std::to_string(channel));
    return sendOk;
  }
  bool IsP2PPacketAvailable(uint32_t* size, int32_t channel) override {
    // Packets are offered on channel 1 only; ReadP2PPacket does not look at the channel.
    if (packets.empty() || channel != 1) return false;
    *size = packets.front().announced;
    return true;
  }
  bool ReadP2PPacket(void* buffer, uint32_t capacity, uint32_t* size, uint64_t* sender, int32_t) override {
    if (packets.empty()) return false;
    const Packet p = packets.front();
    packets.pop_front();
    // Copies no more than capacity, though the size reported is the full stored one: 10 bytes read
    // with capacity 4 copy 4 and report 10. The packet has already left the queue by then.
    if (!p.data.empty()) memcpy(buffer, p.data.data(), std::min<size_t>(capacity, p.data.size()));
    *size = static_cast<uint32_t>(p.data.size());
    *sender = p.sender;
    return true;
  }
  bool AcceptP2PSessionWithUser(uint64_t user) override {
    accepted.push_back(user);
    return true;
  }
  bool CloseP2PSessionWithUser(uint64_t user) override {
    closed.push_back(user);
    return true;
  }
  bool GetP2PSessionState(uint64_t, sSteamSessionState* st) override {
    if (!sessionKnown) return false;
    // Only this field is written; the others keep what the caller put there.
    st->connectionActive = true;
    return true;
  }
};

}  // namespace fakesteam
