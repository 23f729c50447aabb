#pragma once
// Tuning variables of the "Network" branch (registered by start-up in every
// cycle); the loop-back transport and the client's send pacing read them.
extern int g_NetPacketLossPercent;  // "Packet loss %", 0 to 100
extern int g_NetLatencyMinMs;       // "Latency min ms", 0 to 999
extern int g_NetLatencyMaxMs;       // "Latency max ms", 0 to 999
extern int g_ClientMaxSendRate;     // "Client max send rate", 10 to 144

// Shared by the server and the client, which never include each other.
// Off while the client plays on a remote server; the local server then rests.
extern bool g_LocalServerActive;
// "Server FPS" (1 to 999): the server's tick rate, which the client's snapshot
// pacing and link watch also count in.
extern int g_ServerFPS;
