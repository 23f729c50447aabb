#pragma once
// STAND-IN for the client's sound zones until its sound-shader and roof
// entities land: the zones the sound system takes reverb from, none yet, and
// nothing counts as under a roof. The real one walks the sound-shader list in
// order and asks the roofs.
#include "client/sound/soundzones.h"

class ClientSoundZones : public ISoundZones {
 public:
  void VisitZones(Visitor visit, void* context) override;
  bool IsUnderRoof(const Vector3& point) override;
};
extern ClientSoundZones g_ClientSoundZones;
