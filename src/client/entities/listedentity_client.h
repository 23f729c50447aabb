#pragma once
// The common shape of a client entity class: its own class-list node, a
// factory that links the new entity at the end of the class's process-wide
// list when asked, a destructor that unlinks it, and the class's registry
// record (T::s_EntityType) as its type.
#include "client/entities/entity_client.h"
#include "common/entitytype/entitytype.h"
#include "core/linkedlist.h"

template <class T, class Base = Entity_Client>
class ListedEntity_Client : public Base {
 public:
  explicit ListedEntity_Client(Entity_Template* tmpl) : Base(tmpl) {}
  ~ListedEntity_Client() override { listNode.Unlink(); }

  EntityType* GetEntityType() const override { return T::s_EntityType; }

  static Entity_Client* Create(Entity_Template* tmpl, bool addToList) {
    T* entity = new T(tmpl);
    entity->listNode.owner = entity;
    if (addToList) entity->listNode.LinkAtEnd(&LinkedList<T>::ClassList());
    return entity;
  }
  // The class's registration: the client factory of the type name.
  static EntityType* Register(const char* typeName) {
    return EntityType::Register(typeName, &ListedEntity_Client::Create, nullptr, nullptr);
  }

  LinkedList<T> listNode;
};
