#pragma once
// Start-up cycles, frame loop and shutdown of the process.

int Common_RunGame(int argc, char** argv);
int Common_Init(int argc, char** argv);
void Common_Shutdown();
