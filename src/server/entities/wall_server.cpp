/*
 * Keeps a wall's flat network and its collision in step. Init cuts the openings for doors and
 * windows before it builds the collision boxes. Damage of a kind that breaks the wall cuts a
 * further opening, spawns debris along the cut edges, rebuilds the boxes and sends the cut to the
 * clients in wall coordinates. Collision is derived from the network, so RebuildCollision has to
 * follow a cut. The scratch arrays are shared by all walls.
 */
#include "server/entities/wall_server.h"

#include <tinyxml2.h>

#include <cmath>

#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/random.h"
#include "common/missionstats.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/entities/dave_server.h"
#include "server/entities/simpleentities_server.h"
#include "server/game_server/game_server.h"

EntityType* Wall_Server::s_EntityType = EntityType::Register("Wall", nullptr, &Wall_Server::Create, nullptr);

namespace {
// Reused by every rebuild and cut: the main thread builds walls one at a time.
Array<sWallSegment> g_Segments;
Array<Entity_Common*> g_Openings;

// The rotation whose forward (z) axis is the ground direction.
Matrix3 TurnedTo(const Vector3& d) { return Matrix3{{d.z, 0.0f, d.x, 0.0f, 1.0f, 0.0f, -d.x, 0.0f, d.z}}; }

// A band radius read from data, or none.
bool UsableRadius(float r) { return std::isfinite(r) && r > 0.0f && r < 999.0f; }
}  // namespace

const Wall_Template* Wall_Server::GetWallTemplate() const {
  return dynamic_cast<const Wall_Template*>(entityTemplate);
}

void Wall_Server::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Server::SerializeXMLRead(element);
  network.LoadXML(element ? element->FirstChildElement("Wall") : nullptr);
}

void Wall_Server::Init() {
  Entity_Server::Init();
  CutOpeningsForEntities();
  RebuildCollision();
}

bool Wall_Server::CutOpeningsForEntities() {
  const Wall_Template* t = GetWallTemplate();
  if (!t) return false;
  // Doors, then windows, each in creation order and all of them: the clients
  // cut the same openings in the same order, so both networks agree.
  g_Openings.Clear();
  Dave_Server::ForEachInGame(this, [](Dave_Server* d) { g_Openings.Add(d); });
  Window_Server::ForEachInGame(this, [](Window_Server* w) { g_Openings.Add(w); });
  return network.CutOpeningsForEntities(t->widthMeters, position, GetRotation(), g_Openings.items,
                                        g_Openings.count);
}

void Wall_Server::RebuildCollision() {
  const Wall_Template* t = GetWallTemplate();
  // The obstacle is taken out while the old shapes still exist and put back once the new shapes
  // and bounds are set.
  UpdateNavGridObstacle(false);
  for (CollisionShape& s : shapes)
    if (s.kind == CollisionShape::KIND_HULL || s.kind == CollisionShape::KIND_MESH) s.hull.Free();
  shapes.Clear();
  g_Segments.Reserve(kScratchSegments);
  Vector3 lo, hi;
  if (t) network.BuildAllCollisionBoxes(t->widthMeters, t->collisionHeight, g_Segments, shapes, lo, hi);
  SetLocalBounds(lo, hi);
  UpdateCollisionData();
  UpdateNavGridObstacle(true);
}

// The width given by the equipment comes first, then the smallest effect band of its projectile,
// then the default. A launcher's band is scaled by kLauncherBandFactor.
float Wall_Server::GetBreachRadius(const Equipment_Template* source) {
  if (!source) return kDefaultBreachRadius;
  const float w = source->GetValue("area1WidthMeters", 0.0f);
  // Half the width, rounded up to a quarter metre: 1.2 doubles to 2.4, rounds up to 3 and gives
  // 0.75.
  if (std::isfinite(w) && w > 0.0f) return std::ceil(2.0f * w) * 0.25f;
  float band = 0.0f;
  if (const auto* grenade = dynamic_cast<const EqpGrenade_Template*>(source))
    band = grenade->projectile.GetMinEffectRadius();
  else if (const auto* firearm = dynamic_cast<const EqpFirearm_Template*>(source); firearm && firearm->projectile)
    band = firearm->projectile->GetMinEffectRadius() * kLauncherBandFactor;
  // Without bands the smallest band reads 999.
  return UsableRadius(band) ? band : kDefaultBreachRadius;
}

void Wall_Server::TakeDamage(sDamageInfo info) {
  Entity_Server::TakeDamage(info);
  const Wall_Template* t = GetWallTemplate();
  // The negated comparison also turns away a damage that is NaN.
  if (!t || !t->breachable || !(info.damage > 0.0f) || info.kind < t->breakable.breakOnDamage) return;
  const float radius = GetBreachRadius(info.equipment);
  const Matrix3 r = GetRotation();
  const Vector3 offset = info.hitPosition - position;
  // Multiplying by the columns of the rotation undoes it, giving the hit in wall coordinates
  // without its height. For a wall whose z axis points along world x, a hit 2 metres along x
  // becomes (0, 2).
  const Vector2 local(offset.x * r[0] + offset.y * r[3] + offset.z * r[6],
                      offset.x * r[2] + offset.y * r[5] + offset.z * r[8]);
  if (!network.CutOpening(t->widthMeters, radius, local, false)) return;

  const auto* attacker = info.attacker;
  if (attacker && info.equipment && info.equipment->type == EQUIPMENT_EXPLOSIVE_CHARGE && g_CurrentGame)
    g_CurrentGame->missionStats.IncrementTrooperStat(int32_t(attacker->id), TROOPERSTAT_WALLS_BREACHED);
  SpawnBreachDebris(info);
  RebuildCollision();

  BitPacker* out = Net_BeginReliableEvent(kBreachEvent, kAllClients);
  // Centre and radius are enough for a client to repeat the same cut on its own network.
  out->WriteFloatRaw(local.x);
  out->WriteFloatRaw(local.y);
  out->WriteFloatRaw(radius);
}

void Wall_Server::SpawnBreachDebris(const sDamageInfo& info) {
  const Wall_Template* t = GetWallTemplate();
  GameServer* server = Server_Current();
  if (!t || !server) return;
  const Matrix3 r = GetRotation();
  auto toWorld = [&](float x, float z) { return position + r * Vector3(x, 0.0f, z); };
  const int32_t pieceCount = t->pieces.count;
  float budget = 0.0f;
  for (const WallNetwork::sCut& cut : network.cuts) {
    Vector3 along = r * Vector3(cut.dirX, 0.0f, cut.dirZ);
    // TurnedTo expects a level direction of length 1.
    along.y = 0.0f;
    along.Normalize();
    if (cut.partial && t->breakTemplate.hash != 0) {
      Entity_Server* edge = server->CreateEntity(t->breakTemplate.GetText(), nullptr);
      if (!edge) return;  // the id pool is full: no more debris
      edge->Init();
      const float half = t->widthMeters * 0.5f;
      edge->SetTransform(edge->scale, toWorld(cut.x + cut.dirX * half, cut.z + cut.dirZ * half), TurnedTo(along));
    }
    if (pieceCount == 0) continue;
    // The budget is counted in piece sizes: 2 metres at a density of 3 add 6. A piece of size 1.5
    // then stands for 0.5 metres of the cut and lands in the middle of that stretch, at 0.25.
    budget += cut.length * t->debrisDensityPerM;
    float walked = 0.0f;
    for (;;) {
      const Wall_Template::sPiece* piece = nullptr;
      for (int32_t draw = 0; draw < kMaxPieceDraws && !piece; ++draw) {
        const Wall_Template::sPiece& p = t->pieces[Random_IntInRange(0, pieceCount - 1)];
        if (p.size < budget) piece = &p;
      }
      if (!piece) break;  // what is left carries over to the next segment
      budget -= piece->size;
      const float share = piece->size / t->debrisDensityPerM;
      float middle = walked + share * 0.5f;
      walked += share;
      // Budget carried over from earlier segments can buy more length than this one has.
      if (middle > cut.length) middle = cut.length;
      Vector3 at = toWorld(cut.x + cut.dirX * middle, cut.z + cut.dirZ * middle);
      at.y = position.y + t->heightMeters * Random_Float();
      Entity_Server* made = server->CreateEntity(piece->entityName, nullptr);
      if (!made) return;
      made->Init();
      made->SetTransform(made->scale, at, Matrix3());
      if (made->collisionSlot < 0) continue;
      Vector3 push = at - info.hitPosition;
      push.y *= kPushVertical;
      const float d2 = push.LengthSquared();
      // A piece exactly at the hit point has no direction to be pushed in, and the next line would
      // divide by zero.
      if (!(d2 > 0.0f)) continue;
      push = push * (1.0f / std::sqrt(d2));
      // Full force up to 1 metre, then falling with the square of the distance: a quarter at 2.
      // The distance includes the vertical scaling above.
      made->ApplyForceAtPosition(info.force / (d2 > 1.0f ? d2 : 1.0f), info.hitPosition, push);
    }
  }
}
