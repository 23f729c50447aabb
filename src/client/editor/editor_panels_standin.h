#pragma once
// STAND-INS for the editor's panels that later work builds: the sound effect
// test panel and the particles panel. Each keeps the fields and
// calls the editor core uses and does nothing else.
#include <cstdint>

#include "common/kernel/maths.h"

class Entity_Client;
class Entity_Template;

class SoundEfxPanel {
 public:
  void Init() {}
  void StopAll() {}
  void Draw() {}
};
