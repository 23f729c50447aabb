#pragma once
// The common shape of a server entity class: its own class-list node as its
// first member, a factory that links the new entity at the end of the class's
// process-wide list, a destructor that unlinks it, and the class's registry
// record (T::s_EntityType) as its type.
#include "server/entities/entity_server.h"
#include "core/linkedlist.h"

template <class T>
class ListedEntity_Server : public Entity_Server {
 public:
  explicit ListedEntity_Server(Entity_Template* tmpl) : Entity_Server(tmpl) {}
  ~ListedEntity_Server() override { listNode.Unlink(); }

  EntityType* GetEntityType() const override { return T::s_EntityType; }

  static Entity_Server* Create(Entity_Template* tmpl) {
    T* entity = new T(tmpl);
    entity->listNode.owner = entity;
    entity->listNode.LinkAtEnd(&LinkedList<T>::ClassList());
    return entity;
  }

  // The entities of the class that belong to the same game as this one, in
  // creation order (other games' entities share the process-wide list).
  template <class Fn>
  static void ForEachInGame(const Entity_Server* member, Fn fn) {
    for (LinkedList<T>* n = LinkedList<T>::ClassList().first; n; n = n->next)
      if (n->owner->gameNode.head == member->gameNode.head) fn(n->owner);
  }

  LinkedList<T> listNode;
};
