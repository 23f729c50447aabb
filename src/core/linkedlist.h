#pragma once
// Intrusive lists of entities: a node is a member of the object it links
// (owner pointer), unlinks itself when destroyed, and a list is walked in link
// order. Every entity class keeps one process-wide list of its own objects
// (LinkedList<T>::ClassList()); each game also keeps its own list of every
// entity it owns.
#include <cstdint>

template <class T>
class LinkedList {
 public:
  struct sHead {
    LinkedList* first = nullptr;
    LinkedList* last = nullptr;
    int32_t count = 0;

    T* FirstOwner() const { return first ? first->owner : nullptr; }
  };

  explicit LinkedList(T* owner_ = nullptr) : owner(owner_) {}
  virtual ~LinkedList() { Unlink(); }
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // Appends the node to the list (after unlinking it from any list it is in).
  void LinkAtEnd(sHead* list) {
    Unlink();
    if (!list) return;
    head = list;
    prev = list->last;
    next = nullptr;
    if (list->last)
      list->last->next = this;
    else
      list->first = this;
    list->last = this;
    ++list->count;
  }

  void Unlink() {
    if (!head) return;
    if (prev)
      prev->next = next;
    else
      head->first = next;
    if (next)
      next->prev = prev;
    else
      head->last = prev;
    --head->count;
    head = nullptr;
    prev = next = nullptr;
  }

  bool IsLinked() const { return head != nullptr; }
  LinkedList* Next() const { return next; }
  T* NextOwner() const { return next ? next->owner : nullptr; }

  // The process-wide list of class T.
  static sHead& ClassList() {
    static sHead list;
    return list;
  }

  T* owner = nullptr;
  LinkedList* prev = nullptr;
  LinkedList* next = nullptr;
  sHead* head = nullptr;
};

// An intrusive ring: a lone node points to itself; joining a node puts it
// right after another member of the ring. Used where membership has no head
// (editor groups and selections).
template <class T>
class CircLinkedList {
 public:
  explicit CircLinkedList(T* owner_ = nullptr) : owner(owner_) {}
  ~CircLinkedList() { Leave(); }
  CircLinkedList(const CircLinkedList&) = delete;
  CircLinkedList& operator=(const CircLinkedList&) = delete;

  // Leaves its own ring, then joins the ring of `member` after it.
  void Join(CircLinkedList* member) {
    if (!member || member == this) return;
    Leave();
    next = member->next;
    prev = member;
    member->next->prev = this;
    member->next = this;
  }
  void Leave() {
    prev->next = next;
    next->prev = prev;
    next = prev = this;
  }
  bool IsAlone() const { return next == this; }
  int32_t Count() const {
    int32_t n = 1;
    for (const CircLinkedList* c = next; c != this; c = c->next) ++n;
    return n;
  }

  CircLinkedList* next = this;
  CircLinkedList* prev = this;
  T* owner = nullptr;
};
