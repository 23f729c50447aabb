/*
 * Defines the process-wide start-up globals, each with the value it holds until other code sets
 * it.
 */
#include "core/globals.h"

bool g_BlindEveryone = false;

char g_UserFolder[kPathSize] = "";
char g_InstallFolder[kPathSize] = "";
float g_UIScale = 1.0f;
std::atomic<bool> g_QuitRequested{false};
std::atomic<bool> g_RestartRequested{false};
std::atomic<bool> g_FrameLoopEnded{false};
bool g_DevMode = false;
bool debugActivities = false;
int g_ClientFPS = 144;

