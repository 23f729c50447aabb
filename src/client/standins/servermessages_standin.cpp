// STAND-IN for applying server updates until that piece lands: copies the
// snapshot header of the map being played and runs the messages that join
// and leave players and announce maps (only their counter). Entity records,
// entity events and the other messages are left for the real piece.
#include "client/game_client.h"
#include "common/kernel/log.h"
#include "common/kernel/utils.h"

void Net_ChatMessageReceived(GameClient* client, BitPacker* in, int32_t kind);

void GameClient::ParseServerSnapshot(sReceivedSnapshot* entry) {
  const sSnapshot& s = entry->snapshot;
  if (map && s.time != 0 && uint16_t(s.mapLoadCounter) == uint16_t(connection.mapLoadCounter)) {
    gameTime = int32_t(s.gameTime);
    gameFlags = s.gameFlags;
    runState = s.runState;
  }
  // A handler may reset the connection, which releases the list itself.
  while (entry->messages.Count() > 0) {
    sNetMessage* m = entry->messages[0];
    if (m->type != SMSG_ENTITY_EVENT) {
      BitPacker in;
      in.Init(m->payload.data, m->PayloadSize());
      in.quiet = connection.serverPeerId != 0;
      Net_ChatMessageReceived(this, &in, m->type - 1);
    }
    if (entry->messages.Count() > 0 && entry->messages[0] == m) ReleaseSentMessages(&entry->messages, 1);
  }
}

void Net_ChatMessageReceived(GameClient* client, BitPacker* in, int32_t kind) {
  GameClient::sServerConnection& c = client->connection;
  switch (kind + 1) {
    case SMSG_MAP_INFO: {
      const int32_t counter = int32_t(in->ReadBits(16));
      const uint32_t seed = in->ReadBits(32);
      if (in->readError || uint16_t(counter) == uint16_t(c.mapLoadCounter)) return;
      c.mapLoadCounter = int16_t(counter);
      client->mapSeed = seed;
      return;
    }
    case SMSG_CLIENT_INDEX: {
      const int32_t index = int32_t(in->ReadBits(8));
      if (in->readError || index >= GameClient::kMaxPlayers) return;
      c.state = GameClient::CONNECTION_CONNECTED;
      c.ownPlayerIndex = index;
      g_Logger.Printf("Successfully connected to server\n");
      return;
    }
    case SMSG_CLIENT_JOINED: {
      const int32_t index = int32_t(in->ReadBits(8));
      char name[GameClient::kPlayerNameSize];
      in->ReadString(name, GameClient::kPlayerNameSize);
      if (in->readError || index >= GameClient::kMaxPlayers) return;
      Utils::CopyString(c.players[index].name, GameClient::kPlayerNameSize, name);
      c.players[index].connected = 1;
      g_Logger.Printf("Client %s (index=%d) has joined the game\n", name, index);
      return;
    }
    case SMSG_CLIENT_LEFT: {
      const int32_t index = int32_t(in->ReadBits(8));
      if (in->readError || index >= GameClient::kMaxPlayers) return;
      if (client->runState != RUNSTATE_WAITING)
        g_Logger.Printf("Client  %s (index=%d) has left the game\n", c.players[index].name, index);
      c.players[index].connected = 0;
      return;
    }
    default:
      return;
  }
}
