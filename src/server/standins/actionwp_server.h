#pragma once
// STAND-IN for the plan action waypoints ("ActionWaypoint"), which come with
// the plan work: the record, the class list, and the operations the server
// human and the client commands call, with the least behaviour that lets a
// plan run (a reached waypoint halts its owner and is done once the owner's
// queue is empty and no go-code holds it). The action types' own starts,
// updates and finishes, detaching, detonating, snapshots and client edits
// come with the real class, which replaces this file and actionwp_server.cpp.
#include <cstdint>

#include "common/actionwp/actionwp.h"
#include "server/entities/entity_server.h"
#include "server/linkedlist.h"

class Human_Server;

class ActionWP_Server : public Entity_Server {
 public:
  explicit ActionWP_Server(Entity_Template* tmpl);
  ~ActionWP_Server() override;

  EntityType* GetEntityType() const override;
  static Entity_Server* Create(Entity_Template* tmpl);
  static EntityType* s_EntityType;

  bool IsStarted() const { return (data.flags & sActionWPData::FLAG_STARTED) != 0; }
  bool IsDone() const { return (data.flags & sActionWPData::FLAG_DONE) != 0; }
  bool IsDetached() const { return (data.flags & sActionWPData::FLAG_DETACHED) != 0; }
  Human_Server* GetOwner() const;

  // Started (when neither done nor started) and moved to the owner.
  void Begin();
  // Run while started and not done.
  void TryStart();
  // One tick of the started waypoint.
  void Run();
  // Done; the owner's halt released; the go-code and the reservation released.
  void Finish();
  // Clears the go-code; the owner's halt goes when started and its queue is empty.
  void ReleaseGoCode();
  // True when the waypoint was detached (stand-in: finishes, never detached).
  bool Detonate();
  // True when the waypoint stays as a marker (stand-in: never).
  bool DetachFromOwner();
  void SnapToOwner();
  // A waypoint the owner walked past: started anyway.
  void StartAnyway();
  // Dropped from the plan: finished, marked for deletion, no collision.
  void Retire();

  LinkedList<ActionWP_Server> waypointNode;
  sActionWPData data;
};
