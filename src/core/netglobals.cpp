/*
 * Gives the shared network tuning variables their storage and starting values.
 */
#include "core/netglobals.h"

int g_NetPacketLossPercent = 0;
int g_NetLatencyMinMs = 0;
int g_NetLatencyMaxMs = 0;
int g_ClientMaxSendRate = 80;
bool g_LocalServerActive = true;
int g_ServerFPS = 40;
