#pragma once
// What the game world (entities, the scene renderer) may know of the map
// editor without including it: whether it is open, what it has selected, and
// the one call an entity makes on its way out. The editor defines them.
class Entity_Client;

namespace Editing {
// True while the editor is open (from its construction to its deletion).
bool IsOpen();
// The editor's single selected entity outside a selection preview; null when
// there is none or the editor is closed.
Entity_Client* SelectedEntity();
// Lets an open editor drop an entity that goes away from its selection and lists.
void ForgetEntity(const Entity_Client* entity);
}  // namespace Editing
