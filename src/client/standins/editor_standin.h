#pragma once
// STAND-IN for the map editor until it lands: exists or not (g_Editor) and
// records its calls.
#include <cstdint>

#include "common/kernel/camera.h"

class Editor {
 public:
  Editor();
  ~Editor();
  void Init();
  void DrawUI(int32_t ms);
  void RenderOverlay();
  void ClearSelectionAndUndo();
  // Forgets the entity under the cursor.
  void ClearPick();
  void OnMapLoaded();
  float ViewCentreX() const { return (viewRect[0] + viewRect[2]) * 0.5f; }
  float ViewCentreZ() const { return (viewRect[1] + viewRect[3]) * 0.5f; }

  // What the client's view copies while the editor is open.
  Camera camera;
  int32_t viewport[4] = {};
  float viewRect[4] = {};  // the ground it shows: min x, min z, max x, max z
};
extern Editor* g_Editor;

class Entity_Client;
// The editor's single selected entity, null when none or several are selected.
Entity_Client* Editor_GetSelectedEntity();
// What the stand-in reports as selected (tests set it).
extern Entity_Client* g_EditorSelectedEntityStandin;
