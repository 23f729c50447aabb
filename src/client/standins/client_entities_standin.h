#pragma once
// STAND-IN for the client entity classes until they land: the base with the
// client's entity list node and delete mark, and the few fields of action
// waypoints, sniper positions and humans that the player commands read.
#include <cstdint>

#include "client/standins/plannedpath_standin.h"
#include "common/actionwp/actionwp.h"
#include "common/entity_common/entity_common.h"
#include "common/kernel/linkedlist.h"

class Entity_Client : public Entity_Common {
 public:
  explicit Entity_Client(Entity_Template* t) : Entity_Common(t) {}
  bool IsActive() const override { return true; }
  // Takes the position and rotation of a queued snapshot record as the interpolation target.
  virtual void ReadSnapshotTransform(BitPacker*) {}

  LinkedList<Entity_Client> clientNode{this};  // in GameClient::entityList
  bool markedForDeletion = false;
};

class ActionWP_Client : public Entity_Client {
 public:
  explicit ActionWP_Client(Entity_Template* t) : Entity_Client(t) {
    classNode.LinkAtEnd(&LinkedList<ActionWP_Client>::ClassList());
  }
  EntityType* GetEntityType() const override;
  // Reads the waypoint button table.
  static void LoadSettings();

  LinkedList<ActionWP_Client> classNode{this};
  sActionWPData action;
};

class SniperPosition_Client : public Entity_Client {
 public:
  explicit SniperPosition_Client(Entity_Template* t) : Entity_Client(t) {
    classNode.LinkAtEnd(&LinkedList<SniperPosition_Client>::ClassList());
  }
  EntityType* GetEntityType() const override;
  void PlayVox(const char* line);

  LinkedList<SniperPosition_Client> classNode{this};
  int32_t reloadEnd = 0;  // game ms
  int32_t aimStart = 0;   // game ms
  int32_t minAimTime = 0;
  bool held = false;
};

class Human_Client : public Entity_Client {
 public:
  explicit Human_Client(Entity_Template* t) : Entity_Client(t) {
    classNode.LinkAtEnd(&LinkedList<Human_Client>::ClassList());
  }
  EntityType* GetEntityType() const override;
  // Empties its planned-path ribbon.
  void ClearPlannedPath();

  LinkedList<Human_Client> classNode{this};
  uint32_t controllerMask = 0;
  int32_t plannedPathPoints = 0;  // points of its planned-path ribbon
  PlannedPath mainPath;
};

// Plays the commander's go-code line (1 to 4) and, with send, queues the go-code command.
void PlayGoCode(int32_t code, bool send);
