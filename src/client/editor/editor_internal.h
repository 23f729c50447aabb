#pragma once
// What only the editor's own files share: the input tests, ring helpers, the
// data set's template names and a scope that makes the client the current
// game while entities are made, renamed or deleted.
#include <cstdint>

#include "core/array.h"
#include "platform/gamekeys.h"
#include "platform/inputqueue.h"
#include "core/linkedlist.h"

class Entity_Client;
class GameCommon;
struct EntityType;

inline bool Editor_KeyHeld(int32_t key) { return g_InputState.keyDown[key & 0xFF]; }
inline bool Editor_KeyPressed(int32_t key) { return g_InputState.keyDown[key & 0xFF] && g_InputState.keyPressed[key & 0xFF]; }
inline bool Editor_KeyReleased(int32_t key) {
  return !g_InputState.keyDown[key & 0xFF] && g_InputState.keyPressed[key & 0xFF];
}
inline bool Editor_ButtonHeld(int32_t b) { return (g_InputState.buttonsHeld >> b) & 1u; }
inline bool Editor_ButtonWentDown(int32_t b) { return (g_InputState.buttonsPressed >> b) & 1u; }
inline bool Editor_ButtonWentUp(int32_t b) { return (g_InputState.buttonsReleased >> b) & 1u; }

// The client is the current game for the scope's life.
struct EditorClientScope {
  EditorClientScope();
  ~EditorClientScope();
  EditorClientScope(const EditorClientScope&) = delete;
  EditorClientScope& operator=(const EditorClientScope&) = delete;
  GameCommon* previous;
};

// No game is current for the scope's life: entities made, moved or deleted
// in it stay outside every game (no collision, navigation or id table sees
// them): generator tiles, the entities panel's previews.
struct EditorOutsideScope {
  EditorOutsideScope();
  ~EditorOutsideScope();
  EditorOutsideScope(const EditorOutsideScope&) = delete;
  EditorOutsideScope& operator=(const EditorOutsideScope&) = delete;
  GameCommon* previous;
};

// The registry record of a type name, remembered after the first look-up.
const EntityType* Editor_FindType(const char* typeName);
// The entity's class has that registry name.
bool Editor_IsType(const Entity_Client* e, const char* typeName);
// The members of the head's selection ring, head first.
void Editor_RingMembers(Entity_Client* head, Array<Entity_Client*>& out);
// The members of e's editor group ring, e first.
void Editor_GroupMembers(Entity_Client* e, Array<Entity_Client*>& out);
// Appends the node at the end of the ring that headNode heads.
void Editor_AppendToRing(CircLinkedList<Entity_Client>& headNode, CircLinkedList<Entity_Client>& node);
// The ring's entities leave it (each alone again).
void Editor_DissolveRing(Entity_Client* head);

// Template names of the data set the editor creates by itself, and its sounds.
namespace EditorTemplates {
inline constexpr const char* kFloor = "Floor Tiles";
inline constexpr const char* kAmbientLight = "Light Ambiental";
inline constexpr const char* kDirectionalLight = "Light Directional";
inline constexpr const char* kEffectOutdoors = "Sound Shader Outdoor";
inline constexpr const char* kEffectIndoors = "Sound Shader Indoor";
inline constexpr const char* kAltSpawnPoint = "Alt Spawn Point";
inline constexpr const char* kParticlePreview = "PS_ParticlePreview";
// The map generator's one wall of a generated layout.
inline constexpr const char* kGeneratedWall = "Wall Brick";
inline constexpr const char* kAll[] = {kFloor,          kAmbientLight,  kDirectionalLight, kEffectOutdoors,
                                        kEffectIndoors, kAltSpawnPoint, kParticlePreview,  kGeneratedWall};
inline constexpr const char* kClickSound = "gui_click";
}  // namespace EditorTemplates
