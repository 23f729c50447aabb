#pragma once
// A remote player on the peer transport, written as the client writes its
// packets, and a hub that carries several of them.
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "common/entity_common/entity_common.h"
#include "common/game_common/game_common.h"
#include "core/networkprotocol/gameprotocol.h"
#include "core/networkprotocol/networkprotocol.h"

namespace cltest {
// A second player on the peer transport: it joins, enters the mission,
// deploys nobody and keeps its link alive. Its packets are written as the
// client writes them.
struct ScriptedPeer : IPeerTransport {
  static constexpr uint64_t kDefaultId = 77;
  explicit ScriptedPeer(uint64_t peerId = kDefaultId) : kPeer(peerId) {}
  const uint64_t kPeer;
  // Bytes of every packet the server sent this player.
  uint64_t receivedBytes = 0;
  uint64_t receivedPackets = 0;
  // Of the updates heard (decompressed): all of them, and their snapshot blocks.
  uint64_t heardUpdateBytes = 0;
  uint64_t heardSnapshotBytes = 0;

  bool SendPacket(uint64_t destination, const void* data, int32_t size) override {
    if (destination != kPeer || size <= 0) return false;
    receivedBytes += uint64_t(size);
    ++receivedPackets;
    if (listening) Hear(data, size);
    return true;
  }
  // The server's updates as the second client reads them: the entity events
  // of each message, repeats of reliable ones left out.
  struct HeardEvent {
    uint32_t entity = 0;
    int32_t event = 0;
    std::vector<uint8_t> payload;
  };
  void Hear(const void* data, int32_t size) {
    if (received.InputPacket(data, size, kPeer) != NetworkChannel::INPUT_COMPLETE) return;
    static uint8_t update[kNetMaxMessageSize];
    int32_t length = kNetMaxMessageSize;
    if (!received.DecompressMessage(update, &length, kPeer)) return;
    BitPacker in;
    in.Init(update, length);
    const uint32_t updateSequence = in.ReadBits(32);
    in.ReadBits(32);
    in.ReadBytes(nullptr, 0);
    const int32_t block = int32_t(in.ReadBits(16));
    in.ReadBytes(nullptr, block);
    heardUpdateBytes += uint64_t(length);
    heardSnapshotBytes += uint64_t(block > 0 ? block : 0);
    NetMessageBlockReader messages;
    if (in.readError || updateSequence <= heardSequence || !messages.Begin(&in, kPeer)) return;
    int32_t type = 0;
    uint32_t age = 0;
    BitPacker payload;
    while (messages.Next(&type, &age, &payload)) {
      if (type != SMSG_ENTITY_EVENT || age > updateSequence || updateSequence - age <= heardSequence) continue;
      HeardEvent e;
      e.entity = payload.ReadBits(Entity_Common::kEventIdBits);
      e.event = int32_t(payload.ReadBits(Entity_Common::kEventNumberBits));
      payload.ReadBytes(nullptr, 0);
      e.payload.assign(payload.data + payload.bytePos, payload.data + payload.maxBytes);
      heard.push_back(e);
    }
    heardSequence = updateSequence;
    if (block > 0) heardSnapshot = updateSequence;
  }
  bool ReadPacket(void* buffer, int32_t capacity, int32_t* size, uint64_t* sender) override {
    if (inbox.empty()) return false;
    const std::vector<uint8_t>& p = inbox.front();
    *size = int32_t(p.size()) > capacity ? capacity : int32_t(p.size());
    memcpy(buffer, p.data(), size_t(*size));
    *sender = kPeer;
    inbox.pop_front();
    return true;
  }
  static int32_t Sink(void* user, uint64_t, const uint8_t* packet, int32_t size) {
    static_cast<ScriptedPeer*>(user)->inbox.emplace_back(packet, packet + size);
    return size;
  }
  // One packet: its sequence, the server time it has heard (a listening peer
  // acknowledges only what it heard), commands of (type, payload).
  void Send(uint32_t serverTime, const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& commands) {
    uint8_t buffer[1024];
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    out.WriteBits(int32_t(++sequence), 32);
    out.WriteBits(int32_t(listening ? heardSequence : serverTime), 32);
    out.WriteBits(int32_t(listening ? heardSnapshot : 0), 32);
    out.WriteBytes(nullptr, 0);
    out.WriteBits(int32_t(commands.size()), 8);
    for (const auto& c : commands) {
      out.WriteBits(c.first, 4);
      out.WriteVarUInt(0);
      out.WriteVarUInt(uint32_t(c.second.size()));
      out.WriteBytes(c.second.data(), int32_t(c.second.size()));
    }
    Net_SendMessage(&channel, 0, buffer, out.BytesUsed(), &Sink, this);
  }
  static std::vector<uint8_t> Text(const char* text, std::vector<uint8_t> head = {}) {
    head.insert(head.end(), text, text + strlen(text) + 1);
    return head;
  }

  NetworkChannel channel;
  std::deque<std::vector<uint8_t>> inbox;
  uint32_t sequence = 0;
  bool listening = false;
  NetworkChannel received;
  uint32_t heardSequence = 0;
  uint32_t heardSnapshot = 0;
  std::vector<HeardEvent> heard;
};


// Several scripted players on one transport: the server's packets go to the
// player they name, and their packets are read in turn.
struct PeerHub : IPeerTransport {
  std::vector<ScriptedPeer*> peers;
  size_t next = 0;

  bool SendPacket(uint64_t destination, const void* data, int32_t size) override {
    for (ScriptedPeer* p : peers)
      if (p->kPeer == destination) return p->SendPacket(destination, data, size);
    return false;
  }
  bool ReadPacket(void* buffer, int32_t capacity, int32_t* size, uint64_t* sender) override {
    for (size_t i = 0; i < peers.size(); ++i) {
      ScriptedPeer* p = peers[(next + i) % peers.size()];
      if (p->ReadPacket(buffer, capacity, size, sender)) {
        next = (next + i + 1) % peers.size();
        return true;
      }
    }
    return false;
  }
};
}  // namespace cltest
