#pragma once
// STAND-IN for what the game screens ask of pieces that land later: the
// waypoint's own operations (the action-waypoint issue) and the input
// handler's wheel zoom. Every call is written to the stand-in journal.
#include <cstdint>

class ActionWP_Client;

void Waypoint_RequestRemove(ActionWP_Client* waypoint);
void Waypoint_SetAction(ActionWP_Client* waypoint, int32_t actionType, int32_t value);
void Waypoint_SendAddAction(ActionWP_Client* waypoint);
void Waypoint_DeleteWaypoint(ActionWP_Client* waypoint);
void Waypoint_TruncatePathHere(ActionWP_Client* waypoint);
void Waypoint_SetGoCode(ActionWP_Client* waypoint, int32_t goCode);
// GameInput::ApplyWheelZoom with the frame time.
void GameScreens_ApplyWheelZoom(int32_t frameMs);
