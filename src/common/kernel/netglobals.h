#pragma once
// The "Network" tuning variables: simulated loss and latency of the loop-back
// transport. 0 unless changed, so loop-back packets are due at once and never lost.
extern int g_NetPacketLossPercent;  // "Packet loss %", 0 to 100
extern int g_NetLatencyMinMs;       // "Latency min ms", 0 to 999
extern int g_NetLatencyMaxMs;       // "Latency max ms", 0 to 999
