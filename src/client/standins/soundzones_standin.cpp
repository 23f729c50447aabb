/*
 * Ignores its arguments, so a visitor passed in is never called.
 */
#include "client/standins/soundzones_standin.h"

ClientSoundZones g_ClientSoundZones;

void ClientSoundZones::VisitZones(Visitor, void*) {}

bool ClientSoundZones::IsUnderRoof(const Vector3&) { return false; }
