#pragma once
// STAND-IN for the perception pass, which comes with the server humans: it
// only clears the spotted flags that a pass clears (visibility other than
// "full"). Planning mode runs the same.
class GameServer;
void Perception_Run(GameServer* server, bool planning);
