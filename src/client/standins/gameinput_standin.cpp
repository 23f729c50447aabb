// STAND-IN: see gameinput_standin.h.
#include "client/standins/gameinput_standin.h"

#include <map>

#include "client/standins/standin_journal.h"

namespace {
// The map is a function-local static, so it is built on first use; the sniper's address is the
// key.
std::map<const SniperPosition_Client*, sSniperAim>& Aims() {
  static std::map<const SniperPosition_Client*, sSniperAim> aims;
  return aims;
}
}  // namespace

// The first request creates a default state. The reference stays valid while other snipers are
// added, until SniperAim_Clear empties the map.
sSniperAim& SniperAim_Get(const SniperPosition_Client* sniper) { return Aims()[sniper]; }

Human_Client* SniperAim_PickHumanUnderRay(const SniperPosition_Client*, const Vector3&, const Vector3&) {
  Standin_Record("SniperPosition_Client::PickHumanUnderRay");
  return nullptr;
}

bool SniperAim_IsLineClear(const Vector3&, const Vector3&) {
  Standin_Record("AI_IsLineClear");
  return true;
}

void SniperAim_Clear() { Aims().clear(); }
