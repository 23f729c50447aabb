#pragma once
// How often a co-op client sends its packet, shared by the client and the
// bandwidth benchmark so that both pace alike.
#include <cstdint>

#include "common/kernel/netglobals.h"

// The least time between two client packets: none with one player, else
// 1000 / "Client max send rate" ms.
inline int32_t Net_ClientSendIntervalMs(int32_t players, int32_t serverTickMs) {
  (void)serverTickMs;
  const int32_t rate = g_ClientMaxSendRate < 1 ? 1 : g_ClientMaxSendRate;
  return players > 1 ? 1000 / rate : 0;
}

// After `ms` more milliseconds: true when a packet is due now (the timer then
// restarts at `intervalMs`).
inline bool Net_SendDue(int32_t* timerMs, int32_t ms, int32_t intervalMs) {
  *timerMs -= ms;
  if (*timerMs > 0) return false;
  *timerMs = intervalMs;
  return true;
}
