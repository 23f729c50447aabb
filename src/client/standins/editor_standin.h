#pragma once
// STAND-IN for the map editor until it lands: exists or not (g_Editor) and
// records its calls.
#include <cstdint>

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
};
extern Editor* g_Editor;

class Entity_Client;
// The editor's single selected entity, null when none or several are selected.
Entity_Client* Editor_GetSelectedEntity();
// What the stand-in reports as selected (tests set it).
extern Entity_Client* g_EditorSelectedEntityStandin;
