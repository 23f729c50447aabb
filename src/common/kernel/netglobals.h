#pragma once
// Tuning variables of the "Network" branch (registered by start-up in every
// cycle); the loop-back transport and the client's send pacing read them.
extern int g_NetPacketLossPercent;  // "Packet loss %", 0 to 100
extern int g_NetLatencyMinMs;       // "Latency min ms", 0 to 999
extern int g_NetLatencyMaxMs;       // "Latency max ms", 0 to 999
extern int g_ClientMaxSendRate;     // "Client max send rate", 10 to 144
