#pragma once
// STAND-IN for what the path pass reads of client entities that later
// pieces build: the door's snapshot flag byte that hides a waypoint's link.
class Entity_Client;

// The door's snapshot flag byte is set (the link to it is hidden). Always
// false until the client door lands.
bool Dave_Client_HidesTargetLink(const Entity_Client* door);
