/*
 * Runs an overwatch sniper whose eye stands behind its placed position. Reading the XML builds the
 * rifle and the aim times, Init derives the eye point from the distance read, and the map load
 * then marks the cells that eye cannot see. Perception clears and refills the seen list; Update
 * and the client events choose currentTarget from it, and Fire shoots at that target. Choosing,
 * dropping and firing all move aimStart, from which the sway of the next shot is worked out.
 * Without a firearm, Update and the client events do nothing.
 */
#include "server/entities/sniperposition_server.h"

#include <chrono>
#include <cmath>

#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/game_common/game_common.h"
#include "common/gameplay/equipment_common.h"
#include "core/log.h"
#include "core/ratelimit.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/networkprotocol.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/pathfinder/pathfinder.h"
#include "server/ai/ai_brain.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "tinyxml2.h"

EntityType* SniperPosition_Server::s_EntityType =
    EntityType::Register("SniperPosition", nullptr, &SniperPosition_Server::Create, nullptr);

namespace {
constexpr float kCellSize = 0.25f;
constexpr int32_t kSeenCapacity = 50;

// ENTITYEVENT_SNIPER_TARGET, _AIM_POINT and _FIRE come from clients: one log line
// a second per client and kind.
bool LogAllowed(uint32_t senderMask, int32_t event) {
  static LogRateLimiter<4 * 8, uint32_t> s_Log;
  uint32_t client = 0;
  while (client < 3 && !(senderMask & (1u << client))) ++client;
  return s_Log.Allow(client, uint32_t(event) & 31u, Net_GetTimeMs(), 1000u);
}

// A value that is not a finite number keeps the default: the eye point and
// every sight line follow from it.
float ReadFloatAttr(const tinyxml2::XMLElement* e, const char* name, float fallback) {
  float v = fallback;
  if (e) e->QueryFloatAttribute(name, &v);
  return std::isfinite(v) ? v : fallback;
}
}  // namespace

SniperPosition_Server::SniperPosition_Server(Entity_Template* tmpl) : ListedEntity_Server(tmpl) {}

SniperPosition_Server::~SniperPosition_Server() { delete firearm; }

int32_t SniperPosition_Server::Now() const {
  const GameServer* server = Server_Current();
  return server ? int32_t(server->serverTime) : 0;
}

SniperPosition_Server* SniperPosition_Server::First() {
  GameServer* server = Server_Current();
  if (!server) return nullptr;
  for (LinkedList<SniperPosition_Server>* n = LinkedList<SniperPosition_Server>::ClassList().first; n; n = n->next)
    if (n->owner->gameNode.head == &server->entityList && !n->owner->markedForDeletion) return n->owner;
  return nullptr;
}

void SniperPosition_Server::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Common::SerializeXMLRead(element);
  const tinyxml2::XMLElement* own = element ? element->FirstChildElement("SniperPosition") : nullptr;
  const auto* t = dynamic_cast<const SniperPosition_Template*>(entityTemplate);
  const char* name = own ? own->Attribute("firearm") : nullptr;
  if (name)
    firearmName.Set(name, true);
  else if (t)
    firearmName = t->firearm;
  // A second read replaces the rifle, so the old one is freed first; the pointer is cleared
  // because no new one may follow.
  delete firearm;
  firearm = nullptr;
  Equipment* item = firearmName.text ? Equipment::New(firearmName.text) : nullptr;
  firearm = dynamic_cast<Firearm*>(item);
  if (!firearm) {
    delete item;  // not a firearm: the sniper stays inert
  } else {
    const auto* ft = dynamic_cast<const EqpFirearm_Template*>(firearm->GetTemplate());
    if (ft && ft->attackRanges.Count() > 0) {
      reloadTime = int32_t(firearm->GetValue("reloadEmptyTime", 2000.0f));
      const float accuracy = firearm->GetAccuracyAtDistance(0, 0.0f);
      // Better accuracy means less sway: 50 gives 0.7, 100 gives 0.35.
      if (accuracy > 0.0f) sway = 100.0f / accuracy * 0.35f;  // no accuracy keeps 1.0
      const FirearmAttack* attack =
          g_ObjectLibrary ? g_ObjectLibrary->GetFirearmAttackType(ft->attackRanges[0].attackType) : nullptr;
      minAimTime = attack ? int32_t(attack->GetValue("minAimTime", 1000.0f)) : 1000;
      maxAimTime = attack ? int32_t(attack->GetValue("maxAimTime", 1000.0f)) : 1000;
      // Fire divides by the difference of the two times, so it is kept at 1 or more.
      if (maxAimTime <= minAimTime) maxAimTime = minAimTime + 1;
    }
    firearm->owner = this;
    firearm->team = HUMAN_GOODGUY;
    // The rifle is run through its change-in and its aiming at once, with 10 seconds of simulated
    // time after each, so that play does not begin with these waits.
    firearm->SetState(Equipment::STATE_CHANGING_IN, firearm->WaitMs("changeInTime"));
    firearm->Update(10000);
    firearm->BeginAim();
    firearm->Update(10000);
  }
  aimDistance = ReadFloatAttr(own, "aimDistance", 50.0f);
  aimFOV = ReadFloatAttr(own, "aimFOV", 45.0f);
}

void SniperPosition_Server::Init() {
  Entity_Common::Init();
  Matrix3 r;
  GetRotation(r);
  // The placed position is what the sniper overlooks: the eye lies aimDistance behind it against
  // the forward axis, at a fixed height. At (10, 0, 20) without rotation and with 50 metres, the
  // eye is at (10, 16, -30). aimDistance therefore has to be read before this runs.
  eyePoint = Vector3(position.x - r[2] * aimDistance, kEyeHeight, position.z - r[8] * aimDistance);
  seen.Reserve(kSeenCapacity);
}

// Sets the sniper flag on cells whose centre the eye cannot see and clears it on visible ones;
// other blocked cells keep their old flag. Only the upper ends are clamped to the grid, so callers
// pass c0 and r0 of 0 or more.
void SniperPosition_Server::RefreshLos(int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
  GameServer* server = Server_Current();
  Pathfinder* grid = server ? server->pathfinder : nullptr;
  if (!grid) return;
  const int32_t w = grid->GetWidth(), h = grid->GetHeight();
  const uint32_t blocking = grid->GetBlockingMask();
  if (c1 > w) c1 = w;
  if (r1 > h) r1 = h;
  for (int32_t i = r0; i < r1; ++i)
    for (int32_t j = c0; j < c1; ++j) {
      Pathfinder::sCell* cell = grid->GetCell(j, i);
      if (!cell) continue;
      // A cell blocked only by a standing human still needs its flag: the
      // AI asks about the cells humans stand on.
      if ((cell->flags & blocking) && !dynamic_cast<const Human_Server*>(server->GetEntity(cell->flags >> 16)))
        continue;
      // The grid is centred on the world origin and the 0.125 is half a cell: with 400 columns,
      // column 0 has its centre at x = -49.875 and column 200 at 0.125.
      const Vector3 centre(float(j - w / 2) * kCellSize + 0.125f, kAimHeight, float(i - h / 2) * kCellSize + 0.125f);
      if (AI_IsLineClear(eyePoint, centre))
        cell->flags &= ~Pathfinder::kSniperFlag;
      else
        cell->flags |= Pathfinder::kSniperFlag;
    }
  grid->UpdateBlockSummary(c0, r0, c1, r1);
}

void SniperPosition_Server::OnMapLoaded() {
  GameServer* server = Server_Current();
  if (!server || !server->pathfinder) return;
  const auto start = std::chrono::steady_clock::now();
  RefreshLos(0, 0, server->pathfinder->GetWidth(), server->pathfinder->GetHeight());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  g_Logger.Printf("Sniper LOS map time: %ums\n", unsigned(ms.count()));
}

bool SniperPosition_Server::IsSeen(int32_t id) const {
  for (int32_t s : seen)
    if (s == id) return true;
  return false;
}

// Returns the closest seen entity on the ground plane, or 0 when none lies within the overwatch
// radius. The radius itself counts as inside, and at equal distance the later in the list wins.
int32_t SniperPosition_Server::NearestSeenTo(const Vector3& point) const {
  const float radius = g_ObjectLibrary ? g_ObjectLibrary->GetHumanParam("sniperOverwatchRadiusMeters") : 0.0f;
  const GameServer* server = Server_Current();
  int32_t best = 0;
  float bestSq = radius * radius;
  for (int32_t id : seen) {
    const Entity_Common* e = server ? server->GetEntity(uint32_t(id)) : nullptr;
    if (!e) continue;
    const float dx = e->position.x - point.x, dz = e->position.z - point.z;
    const float d = dx * dx + dz * dz;
    if (d <= bestSq) {
      bestSq = d;
      best = id;
    }
  }
  return best;
}

void SniperPosition_Server::SetTarget(int32_t id) {
  if (id == currentTarget) return;
  currentTarget = id;
  const int32_t now = Now();
  // During a reload the aim counts from its end: at 5000 with readyTime 6200, aimStart becomes
  // 6200.
  aimStart = readyTime > now ? readyTime : now;
}

void SniperPosition_Server::CycleTarget() {
  if (seen.Count() == 0) {
    SetTarget(0);
    return;
  }
  int32_t next = seen[0];
  for (int32_t i = 0; i < seen.Count(); ++i)
    if (seen[i] == currentTarget) {
      // Wraps at the end: with 7, 9, 12 seen and 12 current, the next is 7. A current target that
      // is not in the list leaves the first one chosen.
      next = seen[(i + 1) % seen.Count()];
      break;
    }
  SetTarget(next);
}

void SniperPosition_Server::Update(int32_t elapsedMs) {
  if (!firearm) return;
  GameServer* server = Server_Current();
  // One block of the sight map.
  if (Pathfinder* grid = server ? server->pathfinder : nullptr) {
    // Rounded up so a partial block at the edge is covered: 100 cells make 13 blocks of 8.
    const int32_t across = (grid->GetWidth() + kLosBlock - 1) / kLosBlock;
    const int32_t down = (grid->GetHeight() + kLosBlock - 1) / kLosBlock;
    if (across > 0 && down > 0) {
      // The modulus also brings the index back into range if the grid has fewer blocks than
      // before. With 13 blocks across, block 15 starts at column 16, row 8.
      losBlock = (losBlock + 1) % (across * down);
      const int32_t c0 = (losBlock % across) * kLosBlock, r0 = (losBlock / across) * kLosBlock;
      RefreshLos(c0, r0, c0 + kLosBlock, r0 + kLosBlock);
    }
  }
  // The rifle.
  firearm->Update(elapsedMs);
  // A point picks the seen hostile nearest to it.
  if (aimAtPoint) requestedTarget = NearestSeenTo(aimPoint);
  // The player's choice.
  if (requestedTarget) {
    // A choice out of sight is kept, and taken as soon as it is seen. When it was the current
    // target, the loss is timed and the code below drops it in the same call, so the time is
    // stamped once for each loss.
    const bool inSight = IsSeen(requestedTarget);
    if (inSight && requestedTarget != currentTarget)
      SetTarget(requestedTarget);
    else if (!inSight && requestedTarget == currentTarget)
      targetLostAt = Now();
  }
  // Keep the target in sight, or after a while pick another.
  if (!(aimAtPoint && !requestedTarget)) {
    if (IsSeen(currentTarget)) return;
    // Until more than 5 seconds have passed since that loss, control falls through and the target
    // is dropped. The initial -5001 lets the first pick happen at time 0: 0 + 5001 is above 5000.
    if (Now() - targetLostAt > kTargetLostDelayMs) {
      CycleTarget();
      return;
    }
  }
  // Drop it.
  if (currentTarget) {
    currentTarget = 0;
    const int32_t now = Now();
    aimStart = readyTime > now ? readyTime : now;
  }
}

void SniperPosition_Server::Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t, BitPacker* payload) {
  if (!firearm) return;
  switch (event) {
    case ENTITYEVENT_SNIPER_NEXT_TARGET:
      // The old choice is cleared, or the next Update would switch back to it while it is in
      // sight.
      requestedTarget = 0;
      CycleTarget();
      aimAtPoint = false;
      break;
    case ENTITYEVENT_SNIPER_TARGET: {
      if (!payload || payload->BitsLeft() < 32) {
        if (LogAllowed(senderMask, event))
          g_Logger.Printf("[Warning] SniperPosition_Server: short target choice from a client, ignored\n");
        return;
      }
      const int32_t id = int32_t(payload->ReadBits(32));
      // An unseen id is still kept as the request, so Update can switch to it once it comes into
      // sight.
      if (IsSeen(id)) SetTarget(id);
      requestedTarget = id;
      aimAtPoint = false;
      break;
    }
    case ENTITYEVENT_SNIPER_AIM_POINT: {
      if (!payload || payload->BitsLeft() < 96) {
        if (LogAllowed(senderMask, event))
          g_Logger.Printf("[Warning] SniperPosition_Server: short aim point from a client, ignored\n");
        return;
      }
      const Vector3 p = payload->ReadVector3Raw();
      // A point of the map: the sniper's aim feeds its rays and the AI.
      if (!GameCommon::Net_InMap(p)) {
        if (LogAllowed(senderMask, event))
          g_Logger.Printf("[Warning] SniperPosition_Server: aim point %s, ignored\n",
                          std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) ? "outside the map"
                                                                                         : "not finite");
        return;
      }
      aimAtPoint = true;
      aimPoint = p;
      requestedTarget = NearestSeenTo(p);
      if (requestedTarget != currentTarget) SetTarget(requestedTarget);
      break;
    }
    case ENTITYEVENT_SNIPER_FIRE:
      Fire();
      break;
    default:
      break;
  }
}

void SniperPosition_Server::AddAimSway(Vector3& point, float amplitude) {
  const GameServer* server = Server_Current();
  AddSniperAimSway(uint32_t(server ? server->gameTime : 0), amplitude, point);
}

void SniperPosition_Server::Fire() {
  GameServer* server = Server_Current();
  Entity_Common* target = currentTarget && server ? server->GetEntity(uint32_t(currentTarget)) : nullptr;
  if (!firearm || !target) return;
  Vector3 aim(target->position.x, kAimHeight, target->position.z);
  // Goes from 0 at minAimTime to 1 at maxAimTime, counted from aimStart, and the sway shrinks to
  // nothing along with it: with 1000 and 2000, a shot after 1500 ms has half the sway. While
  // aimStart is still ahead, the value is negative and is clamped to 0, which means full sway.
  float t = float(Now() - minAimTime - aimStart) / float(maxAimTime - minAimTime);
  t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  AddAimSway(aim, (1.0f - t) * sway);
  Vector3 direction = aim - eyePoint;
  const float distance = direction.Normalize();
  const float ex = target->worldBoundsMax.x - target->worldBoundsMin.x;
  const float ez = target->worldBoundsMax.z - target->worldBoundsMin.z;
  const bool fired = firearm->Fire(eyePoint, direction, 0.705f * (ex > ez ? ex : ez), 50000, 0.0f, 0.0f, 0.0f, distance);
  // The aim starts over after a shot; once the rifle is empty it counts from the end of the
  // reload.
  if (!firearm->IsEmpty()) {
    aimStart = Now();
  } else {
    firearm->StartReload();
    readyTime = Now() + reloadTime;
    aimStart = readyTime;
  }
  if (fired) {
    AI::sEvent e = AI_MakePointEvent(Vector3(eyePoint.x, kAimHeight, eyePoint.z), AI::HEAR_SNIPER_SHOT, nullptr, 0);
    AI_SetEventSource(&e, this);
    AI_BroadcastNoise(e, false, 999.0f);
  }
}

void SniperPosition_Server::ClearSeenEntities() { seen.Clear(); }

void SniperPosition_Server::OnSeeEntity(Entity_Server* other) {
  if (!other) return;
  if (other->fogOfWarVisibility == FOW_HIDDEN_INITIALLY) {
    other->fogOfWarVisibility = FOW_FULL;
    other->spotted = true;
  }
  const auto* human = dynamic_cast<const Human_Server*>(other);
  // Living hostiles other than VIPs become targets, once each: CycleTarget looks for the first
  // match in the list, so a duplicate id would keep it from getting past that target.
  if (human && human->IsAlive() && human->humanType == HUMAN_BADGUY && !human->IsVIP() && !IsSeen(int32_t(human->id)))
    seen.Add(int32_t(human->id));
}

void SniperPosition_Server::GetViewCone(Vector3* eye, Vector3* direction, sFOVParams* fov) {
  Matrix3 r;
  GetRotation(r);
  if (eye) *eye = eyePoint;
  if (direction) *direction = Vector3(r[2], r[5], r[8]);
  if (fov) {
    fov->degrees = aimFOV;
    fov->distanceMeters = 999.0f;
    fov->eyeRadiusMeters = 0.0f;
  }
}

void SniperPosition_Server::WriteSnapshot(BitPacker* out) const {
  Entity_Server::WriteSnapshot(out);
  out->WriteBits(currentTarget, 32);
  out->WriteBit(aimAtPoint);
  out->WriteFloatRaw(aimPoint.x);
  out->WriteFloatRaw(aimPoint.y);
  out->WriteFloatRaw(aimPoint.z);
}
