#pragma once
// STAND-INS for the editor's panels that later work builds: the entities
// browser, terrain brushes, sound effect test panel and particles panel. Each
// keeps the fields and calls the editor core uses and
// does nothing else. The category table of the entities panel is real: the
// pick filter and the layer rows read it (editor_layers.cpp).
#include <cstdint>

#include "common/kernel/maths.h"

class Entity_Client;
class Entity_Template;

class EntitiesPanel {
 public:
  static constexpr int32_t kCategoryCount = 8;
  // One row of the category table: membership test, name and tooltip ids.
  struct sCategory {
    bool (*predicate)(const Entity_Client* entity);
    const char* nameId;
    const char* tooltipId;
  };
  static const sCategory s_Categories[kCategoryCount];

  using EntryCallback = void (*)(void* user, Entity_Client* firstEntity);

  void Init() {}
  void Clear() {}
  void SetTab(int32_t tab) { currentTab = tab; }
  // The search field only, for now.
  void Draw(int32_t ms);
  // The eyedropper: no entries yet.
  void SelectEntryForEntity(Entity_Client*) {}
  // The constructor of the editor resets the tab states.
  static void ResetTabStates() {}

  int32_t currentTab = 0;
  float firstWidth = -1.0f;
  char search[64] = {};  // the filter text
  EntryCallback onEntryChosen = nullptr;
  void* onEntryUser = nullptr;
};

class SoundEfxPanel {
 public:
  void Init() {}
  void StopAll() {}
  void Draw() {}
};

class ParticlesPanel {
 public:
  void StopPreview();
  bool HasUnsavedChanges() const { return unsaved; }
  void Draw() {}

  Entity_Template* previewTemplate = nullptr;
  Entity_Client* previewEntity = nullptr;
  Vector3 previewPosition;
  bool libraryOpen[10] = {};
  bool editing = false;
  bool unsaved = false;
};
