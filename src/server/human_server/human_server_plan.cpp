// The human's plan as far as the human itself needs it: the controller-mask
// gate of plan events, and STAND-IN bodies of the plan operations that come
// with the plan work (adding actions in path order, clearing, removing, and
// a reach test by path index). The plan work replaces the stand-in bodies in
// this file; the gate stays.
#include "common/actionwp/actionwp.h"
#include "common/game_common/game_common.h"
#include "common/kernel/log.h"
#include "common/networkprotocol/bitpacker.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_server_internal.h"
#include "server/standins/actionwp_server.h"

using namespace HumanInternal;

namespace {
// Plan events of clients: detach, path edit, add action, remove action.
bool IsPlanEvent(int32_t event) { return event == 18 || event == 24 || event == 25 || event == 26; }
}  // namespace

void Human_Server::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) {
  if (IsPlanEvent(event) && !(senderMask & controllerMask)) {
    g_Logger.Printf("[Warning] Human_Server::Net_OnEntityEvent() event %d for human %u from a client that does not "
                    "control it\n",
                    event, id);
    return;
  }
  if (!payload) return;
  switch (event) {
    case 25: {  // STAND-IN: one plan action
      const bool retired = payload->ReadBit();
      sActionWPData data;
      if (!data.Read(payload)) return;
      AddPlanAction(senderMask, retired, false, data);
      return;
    }
    case 26:
    case 18: {  // STAND-IN: the waypoint leaves the plan
      const uint32_t waypointId = payload->ReadBits(32);
      if (payload->readError) return;
      for (int32_t i = 0; i < planWaypoints.Count(); ++i)
        if (planWaypoints[i]->id == waypointId) {
          RemoveActionWaypointAt(i);
          return;
        }
      return;
    }
    default:
      Entity_Server::Net_OnEntityEvent(senderMask, event, sequence, payload);
      return;
  }
}

ActionWP_Server* Human_Server::AddPlanAction(uint32_t clientMask, bool intoRetired, bool noEcho,
                                              const sActionWPData& data) {
  if (!IsAlive() || !g_GameServer) return nullptr;
  Entity_Server* e = g_GameServer->CreateEntity("Action Waypoint", nullptr);
  auto* wp = e && e->GetEntityType() == ActionWP_Server::s_EntityType ? static_cast<ActionWP_Server*>(e) : nullptr;
  if (!wp) {
    delete e;
    return nullptr;
  }
  wp->data = data;
  wp->data.ownerId = id;
  wp->Init();
  wp->SetTransform(wp->scale, data.position, Matrix3());
  Array<ActionWP_Server*>& list = intoRetired ? retiredWaypoints : planWaypoints;
  int32_t at = list.Count();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list[i]->data.pathIndex > data.pathIndex) {
      at = i;
      break;
    }
  list.Add(nullptr);
  for (int32_t i = list.Count() - 1; i > at; --i) list[i] = list[i - 1];
  list[at] = wp;
  if (!noEcho) wp->Net_BeginReliableEvent(25, clientMask);
  return wp;
}

void Human_Server::ClearActionWaypoints() {
  for (ActionWP_Server* wp : planWaypoints)
    if (wp && !wp->DetachFromOwner()) wp->Retire();
  planWaypoints.Clear();
}

void Human_Server::RemoveActionWaypointAt(int32_t index) {
  if (index < 0 || index >= planWaypoints.Count()) return;
  ActionWP_Server* wp = planWaypoints[index];
  planWaypoints.RemoveAt(index);
  if (wp) wp->Retire();
}

bool Human_Server::CheckWaypointReached(ActionWP_Server* waypoint, int32_t, const Vector3&, int32_t& newIndex,
                                        Vector3& newPosition) {
  if (!waypoint || planWaypoints.Count() == 0 || planWaypoints[0] != waypoint) return false;
  if (waypoint->IsStarted() || waypoint->IsDone()) return false;
  const int32_t index = waypoint->data.pathIndex;
  const bool reached = index < newIndex || (index == newIndex && newIndex >= path.Count());
  if (!reached) return false;
  waypoint->Begin();
  waypoint->TryStart();
  const int32_t type = waypoint->data.type;
  const bool look = type >= ACTIONWP_LOOK_AT_DIR && type <= ACTIONWP_LOOK_AT_POINT;
  if (IsHalted() && !look && !waypoint->IsDone()) {
    newIndex = index;
    newPosition = waypoint->data.position;
  }
  return true;
}
