#pragma once
// STAND-INS for the editor's panels that later work builds: the sound effect
// test panel and the particles panel. Each keeps the fields and
// calls the editor core uses and does nothing else.
#include <cstdint>

#include "common/kernel/maths.h"

class Entity_Client;
class Entity_Template;

class ParticlesPanel {
 public:
  void StopPreview();
  bool HasUnsavedChanges() const { return unsaved; }
  // Writes the library files; false when one could not be written.
  bool SaveParticleLibrary() {
    unsaved = false;
    return true;
  }
  void Draw() {}

  Entity_Template* previewTemplate = nullptr;
  Entity_Client* previewEntity = nullptr;
  Vector3 previewPosition;
  bool libraryOpen[10] = {};
  bool editing = false;
  bool unsaved = false;
};
