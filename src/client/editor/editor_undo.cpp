// Undo and redo as XML snapshots of entity rings; copy, paste and groups.
#include <tinyxml2.h>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "core/log.h"

// Translates between entity ids and positions in a set. While writing, slot i holds the id of the
// i-th ring member; while creating, it holds the new id of the i-th element. Both directions clear
// it before filling it.
Array<uint32_t> g_EditorIdRemap;

// One document owns the step snapshots, the clipboard and the temporary elements. A node made here
// must also be deleted through this document.
tinyxml2::XMLDocument* Editor_UndoDocument() {
  static tinyxml2::XMLDocument document;
  return &document;
}

// The ring is listed before anyone leaves it, because Leave changes the very links a walk would
// follow.
void Editor_DissolveRing(Entity_Client* head) {
  if (!head) return;
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  for (Entity_Client* e : ring) e->selectionRing.Leave();
}

// ---------------------------------------------------------------------------
// Steps

UndoRedo::SavedEntityState::SavedEntityState(Entity_Client* head, bool d, bool r)
    : snapshot(Editor_UndoDocument()->NewElement("Entities")), deleteEntities(d), recreateEntities(r) {
  // A null head leaves an empty "Entities" element, on which Apply does nothing.
  if (!head) return;
  CircLinkedList<Entity_Client>* n = &head->selectionRing;
  // The ring is circular and the end test compares with the head, so the body has to run once
  // before the test. An entity that is alone is written exactly once.
  do {
    n->owner->SerializeXMLWrite(snapshot->InsertNewChildElement("Entity"));
    n = n->next;
  } while (n != &head->selectionRing);
}

UndoRedo::SavedEntityState::~SavedEntityState() {
  if (snapshot) Editor_UndoDocument()->DeleteNode(snapshot);
}

// The flags describe the undo direction, and a redo swaps them when they differ. Paste pushes
// (true, false): undo deletes the pasted entities, redo recreates them from the snapshot. With
// both flags set, either direction deletes and recreates. Returns the first entity made, or null
// if the step only deleted.
Entity_Client* UndoRedo::SavedEntityState::Apply(bool redo) {
  bool d = deleteEntities, r = recreateEntities;
  if (d != r && redo) {
    d = !d;
    r = !r;
  }
  EditorClientScope scope;
  Entity_Client* first = nullptr;
  Array<Entity_Client*> created;
  for (tinyxml2::XMLElement* c = snapshot->FirstChildElement(); c; c = c->NextSiblingElement()) {
    unsigned id = 0;
    if (const char* text = c->Attribute("id")) sscanf(text, "%u", &id);
    // Deleting comes before the id check below, so a step that does both does not mistake the
    // entity it replaces for a foreign one holding the id.
    if (d) Editor_DeleteEntity(Editor_FindEntity(id));
    if (!r) continue;
    // A preview may have taken the id since: the entity comes back under a new one.
    const tinyxml2::XMLElement* source = c;
    tinyxml2::XMLElement* renamed = nullptr;
    if (id != 0 && Editor_FindEntity(id)) {
      // The id is removed from a copy, so the snapshot keeps the recorded id for later steps.
      renamed = c->DeepClone(Editor_UndoDocument())->ToElement();
      renamed->DeleteAttribute("id");
      source = renamed;
    }
    Entity_Client* e = Editor_CreateEntity(c->Attribute("template"), source);
    if (renamed) {
      Editor_UndoDocument()->DeleteNode(renamed);
      if (e)
        g_Logger.Printf("[Warning] Editor: entity id %u is taken, restored %s as %u\n", id,
                        e->templateName ? e->templateName : "", e->GetId());
    }
    if (!e) continue;
    created.Add(e);
    if (!first) first = e;
  }
  // Init waits until the step's whole set has been created, so no entity is initialised while a
  // later element is still missing.
  for (Entity_Client* e : created) e->Init();
  return first;
}

// ---------------------------------------------------------------------------
// The history

namespace {
UndoRedo::sHistory* History() { return g_Editor ? &g_Editor->undo : nullptr; }

// At either end of the list the neighbour takes over as first or last. A cursor on the removed
// step falls back to the one before it, so it never points at a deleted step. Deleting the step
// also frees its XML through the destructor.
void Unlink(UndoRedo::sHistory& h, UndoRedo::SavedEntityState* s) {
  (s->prev ? s->prev->next : h.first) = s->next;
  (s->next ? s->next->prev : h.last) = s->prev;
  if (h.cursor == s) h.cursor = s->prev;
  --h.count;
  delete s;
}
}  // namespace

// The cursor marks the step that the next undo applies, and null means that everything is undone.
// With steps A, B, C and the cursor on A, a push removes C and B and then appends the new step
// after A. Beyond kMaxSteps the oldest steps go.
void UndoRedo::Push(Entity_Client* head, bool deleteEntities, bool recreateEntities) {
  sHistory* h = History();
  if (!head || !h) return;
  // Steps after the cursor are no longer reachable.
  while (h->last && h->last != h->cursor) Unlink(*h, h->last);
  // The snapshot is taken right here, so the entities must already be in the state that the step
  // is to record.
  SavedEntityState* s = new SavedEntityState(head, deleteEntities, recreateEntities);
  s->prev = h->last;
  (h->last ? h->last->next : h->first) = s;
  h->last = s;
  h->cursor = s;
  ++h->count;
  while (h->count > kMaxSteps) Unlink(*h, h->first);
}

void UndoRedo::Clear() {
  sHistory* h = History();
  if (!h) return;
  while (h->first) Unlink(*h, h->first);
  h->cursor = nullptr;
}

// Removes the current step without applying it; the step before it becomes the next one to undo.
void UndoRedo::DropCursor() {
  sHistory* h = History();
  if (h && h->cursor) Unlink(*h, h->cursor);
}

int32_t UndoRedo::Count() {
  const sHistory* h = History();
  return h ? h->count : 0;
}

void UndoRedo::Undo() {
  Editor* editor = g_Editor;
  if (!editor) return;
  // The selection goes first, because applying the step may delete the entities it points to. This
  // happens even when there is nothing to undo.
  editor->ClearSelection();
  SavedEntityState* s = editor->undo.cursor;
  if (!s) return;
  editor->undo.cursor = s->prev;
  s->Apply(false);
}

void UndoRedo::Redo() {
  Editor* editor = g_Editor;
  if (!editor) return;
  editor->ClearSelection();
  // A null cursor means that all steps are undone, so redo starts with the first. After A and B
  // have both been undone, the first redo applies A and the second B.
  SavedEntityState* n = editor->undo.cursor ? editor->undo.cursor->next : editor->undo.first;
  if (!n) return;
  editor->undo.cursor = n;
  n->Apply(true);
}

// ---------------------------------------------------------------------------
// Writing and creating entity sets

void Editor::WriteEntitiesXML(Entity_Client* head, tinyxml2::XMLElement* parent, const Vector3& origin, bool remap) {
  if (!head || !parent) return;
  EditorClientScope scope;
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  // The ids of the whole ring are gathered before anything is written, so an entity can also refer
  // to a member that comes after it.
  g_EditorIdRemap.Clear();
  for (Entity_Client* e : ring) g_EditorIdRemap.Add(e->GetId());
  for (Entity_Client* e : ring) {
    tinyxml2::XMLElement* element = parent->InsertNewChildElement("Entity");
    // Targets become positions in the ring. With ring ids 7, 12 and 30, the targets 30 and 99 give
    // just the index 2, since 99 lies outside the ring. The list is used only when remap is set;
    // otherwise the targets are written as they are.
    Array<uint32_t> remapped;
    for (uint32_t t : e->targets)
      for (int32_t i = 0; i < g_EditorIdRemap.Count(); ++i)
        if (g_EditorIdRemap[i] == t && t != 0) {
          remapped.Add(uint32_t(i));
          break;
        }
    const uint32_t id = e->GetId();
    const uint32_t group = e->group;
    const Vector3 position = e->GetPosition();
    const Matrix3 rotation = e->GetRotation();
    Array<uint32_t> saved;
    if (remap) {
      saved = static_cast<Array<uint32_t>&&>(e->targets);
      e->targets = static_cast<Array<uint32_t>&&>(remapped);
    }
    // The live entity itself is altered for the write: position relative to origin, no group, id
    // 0. Its old values were copied above and are put back straight after the write, so an early
    // exit between the two would leave the entity damaged.
    e->AssignTransform(e->GetScale(), position - origin, rotation);
    e->group = 0;
    e->SetId(0);
    e->SerializeXMLWrite(element);
    // A taken slot is broken map data: the registry shows the error box.
    e->SetId(id);
    e->group = group;
    e->AssignTransform(e->GetScale(), position, rotation);
    if (remap) e->targets = static_cast<Array<uint32_t>&&>(saved);
  }
}

// Works in two passes: the first creates the entities and joins them into one selection ring, the
// second translates targets and runs Init. Returns the head of that ring, or null when no element
// produced an entity.
Entity_Client* Editor::CreateEntitiesFromXML(const tinyxml2::XMLElement* element) {
  g_EditorIdRemap.Clear();
  if (!element) return nullptr;
  EditorClientScope scope;
  Entity_Client* first = nullptr;
  Array<Entity_Client*> created;
  Array<int32_t> skipped;  // remap indices of elements that made nothing
  for (const tinyxml2::XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
    Entity_Client* e = Editor_CreateEntity(c->Attribute("template"), c);
    // An element that makes nothing still takes a slot, holding 0, so the later indices keep
    // matching the element order.
    g_EditorIdRemap.Add(e ? e->GetId() : 0u);
    if (!e) {
      skipped.Add(g_EditorIdRemap.Count() - 1);
      continue;
    }
    created.Add(e);
    if (!first)
      first = e;
    else
      Editor_AppendToRing(first->selectionRing, e->selectionRing);
  }
  if (!first) return nullptr;
  const uint32_t n = uint32_t(g_EditorIdRemap.Count());
  for (Entity_Client* e : created) {
    Array<uint32_t> kept;
    for (uint32_t v : e->targets) {
      // A value below the element count is read as an index, a larger one as a real id. If three
      // elements got the ids 40, 41 and 42, target 2 becomes 42 while target 57 stays 57.
      uint32_t t = v < n ? g_EditorIdRemap[int32_t(v)] : v;
      // A target of an element that made nothing, or the entity itself, is dropped.
      if (v < n && t == 0) continue;
      if (t == e->GetId()) continue;
      kept.Add(t);
    }
    e->targets = static_cast<Array<uint32_t>&&>(kept);
    e->Init();
  }
  return first;
}

namespace {
// Each member is shifted by the same amount, so their arrangement is kept.
void MoveBy(Entity_Client* head, const Vector3& d) {
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  for (Entity_Client* e : ring) e->SetTransform(e->GetScale(), e->GetPosition() + d, e->GetRotation());
}
}  // namespace

void Editor::Copy() {
  if (!selection.entity) return;
  tinyxml2::XMLDocument* doc = Editor_UndoDocument();
  if (clipboard) doc->DeleteNode(clipboard);
  clipboard = doc->NewElement("Entities");
  // The zero origin keeps the map positions, which Paste shifts later. Remapping makes targets
  // inside the selection point at the pasted copies.
  WriteEntitiesXML(selection.entity, clipboard, Vector3(0, 0, 0), true);
}

void Editor::Paste() {
  if (!clipboard) return;
  Entity_Client* f = CreateEntitiesFromXML(clipboard);
  if (!f) return;
  // The cursor's y is the map's z, and the height is left alone. With the cursor at (10, 4) and
  // the first entity at (3, 1, 9), the offset is (7, 0, -5) and the entity lands at (10, 1, 4).
  const Vector3 offset(cursor.x - f->GetPosition().x, 0.0f, cursor.y - f->GetPosition().z);
  MoveBy(f, offset);
  ClearSelection();
  mapSaved = false;
  // Pushed after the move, so that a redo brings the entities back where they were pasted.
  UndoRedo::Push(f, true, false);
  sPickInfo r;
  r.entity = f;
  SetSelection(r);
  if (f->selectionRing.Count() > 1) Entity_Client::GroupWithSelection(f);
}

// The copy is made by writing the head's ring to a temporary element and creating entities from
// it. The result becomes a preview selection; no undo step is pushed for it.
void Editor::PlaceCopyAtCursor(void* user, Entity_Client* head) {
  Editor* editor = static_cast<Editor*>(user);
  if (!editor || !head) return;
  tinyxml2::XMLDocument* doc = Editor_UndoDocument();
  tinyxml2::XMLElement* element = doc->NewElement("Entities");
  editor->WriteEntitiesXML(head, element, Vector3(0, 0, 0), false);
  Entity_Client* f = editor->CreateEntitiesFromXML(element);
  doc->DeleteNode(element);
  if (!f) return;
  Entity_Client::GroupWithSelection(f);
  // The cursor position is added to each entity's own position, so a source at the origin lands
  // exactly on the cursor and other members keep their distance from it.
  MoveBy(f, Vector3(editor->cursor.x, 0.0f, editor->cursor.y));
  editor->ClearSelection();
  sPickInfo r;
  r.entity = f;
  r.preview = true;
  editor->SetSelection(r);
}

// ---------------------------------------------------------------------------
// Groups

void Entity_Client::GroupWithSelection(Entity_Client* head) {
  // The new group gets a number one above the highest in the entity list: with groups 1, 2 and 5
  // present it becomes 6, even though 3 is free.
  if (!head || !g_GameClient) return;
  uint32_t highest = 0;
  for (LinkedList<Entity_Client>* n = g_GameClient->entityList.first; n; n = n->next)
    if (n->owner->group > highest) highest = n->owner->group;
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  // Members leave their old groups, whose others stay together.
  for (Entity_Client* e : ring) e->groupRing.Leave();
  for (Entity_Client* e : ring) {
    e->group = highest + 1;
    if (e != head) e->groupRing.Join(head->groupRing.prev);
  }
}

void Entity_Client::SelectWholeGroup(Entity_Client* e) {
  if (!e) return;
  Array<Entity_Client*> members;
  // Starting at the next link leaves out e itself, so an ungrouped entity adds nothing.
  for (CircLinkedList<Entity_Client>* g = e->groupRing.next; g != &e->groupRing; g = g->next) members.Add(g->owner);
  for (Entity_Client* m : members) Editor_AppendToRing(e->selectionRing, m->selectionRing);
}

void Editor::GroupSelection() {
  if (selection.entity && !selection.entity->selectionRing.IsAlone()) {
    Entity_Client::GroupWithSelection(selection.entity);
    mapSaved = false;
  }
}

void Editor::UngroupSelection() {
  Entity_Client* head = selection.entity;
  // Nothing happens when the head of the selection belongs to no group.
  if (!head || head->groupRing.IsAlone()) return;
  Array<Entity_Client*> ring;
  Editor_RingMembers(head, ring);
  // Only selected entities leave; unselected members of the same groups stay linked to each other.
  for (Entity_Client* e : ring) {
    e->groupRing.Leave();
    e->group = 0;
  }
  mapSaved = false;
  ClearSelection();
}
