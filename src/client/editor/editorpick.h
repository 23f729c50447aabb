#pragma once
// The editor's record of a hovered or picked entity; the editor names it
// Editor::sPickInfo.
#include <cstdint>

class Entity_Client;

struct sEditorPickInfo {
  Entity_Client* entity = nullptr;  // head of a selection ring, or null
  bool preview = false;             // placement preview following the cursor
  int32_t pickValue = 0;            // 0 the whole entity, else a 1-based point or node number
  float hitValue = 0.0f;            // ray distance, or the parameter along a wall segment
  bool moved = false;               // dragged since the button went down
  bool panelChanged = false;        // the selection panel changed a property
  bool addTargets = false;          // the next click adds to the selection's targets

  void Clear();
};
