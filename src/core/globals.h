#pragma once
// Process-wide globals of start-up that every subsystem may read.
#include <atomic>
#include <cstdint>

constexpr int kPathSize = 512;
// Developer switch "Blind everyone" (branch "Trailer controls"): while it is
// on, the AI's target choice picks no targets.
extern bool g_BlindEveryone;

extern char g_UserFolder[kPathSize];     // "<local app data>/CorvellanWorks/Brackenmoor2"
extern char g_InstallFolder[kPathSize];  // working directory at entry
extern float g_UIScale;
extern std::atomic<bool> g_QuitRequested;
extern std::atomic<bool> g_RestartRequested;
// Set when the frame loop has come back (the quit watchdog's mark), cleared
// when it starts.
extern std::atomic<bool> g_FrameLoopEnded;
extern bool g_DevMode;
// Developer switch "Debug Activities" (branch "AI"): the AI writes its
// activity log lines only while it is on.
extern bool debugActivities;
// Frame limiter rate ("Client FPS", 1 to 500); start-up copies maxFPS into it.
extern int g_ClientFPS;
