#pragma once
// How often a co-op client sends its packet, shared by the client and the
// bandwidth benchmark so that both pace alike.
#include <cstdint>

#include "core/netglobals.h"

// A client with nothing new to say still sends this often, so that the
// server's echo of its time keeps the link watch fed.
constexpr int32_t kNetClientKeepAliveMs = 250;

// The least time between two client packets: none with one player (the
// loop-back ring); with others, 1000 / "Client max send rate" ms but never
// less than the server's tick, which reads the packets once a step.
inline int32_t Net_ClientSendIntervalMs(int32_t players, int32_t serverTickMs) {
  if (players <= 1) return 0;
  const int32_t rate = g_ClientMaxSendRate < 1 ? 1 : g_ClientMaxSendRate;
  const int32_t interval = 1000 / rate;
  return interval > serverTickMs ? interval : serverTickMs;
}

// After `ms` more milliseconds: true when a packet goes now. `news` says the
// packet would tell the server something (an update heard since the last
// packet, a queued command); without it the packet waits for the keep-alive.
// The interval is kept on average: a late frame's overshoot shortens the next.
inline bool Net_ClientPacketDue(int32_t* timerMs, int32_t* quietMs, int32_t ms, int32_t intervalMs, bool news) {
  *timerMs -= ms;
  if (*timerMs < -intervalMs) *timerMs = -intervalMs;
  if (*quietMs < kNetClientKeepAliveMs) *quietMs += ms;
  if (*timerMs > 0) return false;
  if (!news && *quietMs < kNetClientKeepAliveMs) return false;
  *timerMs += intervalMs;
  *quietMs = 0;
  return true;
}
