#pragma once
// Human_Client: the client's copy of a person of the mission (trooper,
// hostile, hostage, civilian, rescued). It reads the human's snapshot fields
// through the table it shares with the server.
#include <cstdint>

#include "client/entities/listed_entity_client.h"
#include "client/standins/plannedpath_standin.h"
#include "common/entitytemplates/entity_templates.h"

class Human_Client : public ListedEntity_Client<Human_Client> {
 public:
  explicit Human_Client(Entity_Template* tmpl);
  void ReadSnapshot(BitPacker* in) override;

  // Null when the template is not a human's.
  const Human_Template* GetHumanTemplate() const;
  // Every template that is not a trooper of the players, as the server counts
  // troopers (GoodGuy and not a VIP): left out of deployment, kept plans and
  // the mission bookkeeping.
  static bool IsExcludedKind(const Entity_Template* tmpl);
  // Empties its planned-path ribbon.
  void ClearPlannedPath();
  static EntityType* s_EntityType;

  sHumanId identity;              // "Id", or "IdConcealed" for a concealed template
  uint32_t controllerMask = 15;   // one bit per player slot that controls it
  int32_t plannedPathPoints = 0;  // points of its planned-path ribbon
  PlannedPath mainPath;           // the path kept plans save and redraw
};

// Plays the commander's go-code line (1 to 4) and, with send, queues the go-code command.
void PlayGoCode(int32_t code, bool send);
