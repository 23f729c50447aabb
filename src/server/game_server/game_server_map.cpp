// Map loading and unloading, entity creation, developer actions and the
// mission statistics.
#include <tinyxml2.h>

#include <cmath>
#include <cstring>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "core/os.h"
#include "core/random.h"
#include "services/tuningtool.h"
#include "core/utils.h"
#include "common/pathfinder/pathfinder.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/entities/entity_server.h"
#include "server/entities/projectile_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "common/map/map.h"
#include "common/missionstats.h"
#include "common/ranksandxp.h"

namespace {
// Null until Server_SetDebugCursor is called; DebugActions does nothing without it.
ServerDebugCursorFn g_DebugCursor = nullptr;

// Cut to 32 bits, so it wraps after about 49.7 days. Use it only for unsigned differences, which
// stay right across one wrap.
uint32_t NowMs() { return uint32_t(OS_GetTimeMicroseconds() / 1000); }

// Map paths come from clients: a relative "data/" path without ".." that the
// file index knows.
bool IsAcceptableMapPath(const char* path) {
  if (!path || strncmp(path, "data/", 5) != 0) return false;
  if (strstr(path, "..") || strchr(path, '\\')) return false;
  if (!g_FileManager) return false;
  char real[kPathSize];
  // Only success matters here; the resolved path is dropped and LoadMap goes on with the original
  // one.
  return g_FileManager->ResolvePathStrict(path, real);
}

// Carries LoadMap's context through the loader's void pointer. It lives on LoadMap's stack and
// must not be kept after LoadEntities returns.
struct sMapLoad {
  GameServer* server;
  MapEntityDrops* drops;
};

void LoadMapEntityCallback(tinyxml2::XMLElement* element, void* user) {
  const sMapLoad* load = static_cast<const sMapLoad*>(user);
  load->server->LoadMapEntity(element, load->drops);
}
}  // namespace

// Cells along one side of the grid: two per 8 metres, rounded to the nearest 8, plus one. 100
// metres is 12.5 steps, rounded to 13, which gives 27 cells. Zero or negative sizes give 1, so the
// grid is never empty.
int32_t GameServer::CellGridCells(int32_t meters) {
  const int32_t rounded = int32_t(std::lround(double(meters) / 8.0));
  return 2 * (rounded > 0 ? rounded : 0) + 1;
}

// Returns 0, or -1 on failure. A refused path leaves the current map running, but a map that fails
// to load or has a bad size is found out only after UnloadMap, so the server is then left without
// one.
int32_t GameServer::LoadMap(const char* path, bool coop) {
  if (!IsAcceptableMapPath(path)) {
    // A guest's text: shown with its control characters escaped.
    char shown[2048];
    Utils::EscapeControlChars(path, shown, sizeof(shown));
    g_Logger.Printf("[Error] GameServer::LoadMap(%s) refused: not a map of the game's data\n", shown);
    return -1;
  }
  UnloadMap();
  Human_Server::ResetCachedParams();
  if (coop) gameFlags |= GAMEFLAG_COOP;
  speedFactor = 1.0f;
  const uint32_t startMs = NowMs();
  g_Logger.Printf("GameServer::LoadMap(%s) ...\n", path);

  Map* newMap = new Map(path);
  map = newMap;
  // A map without a size the navigation grid holds is refused before any grid exists.
  const bool loaded = newMap->Load() == 0;
  if (loaded && !Pathfinder::IsValidMapSize(newMap->terrainWidth, newMap->terrainHeight))
    g_Logger.Printf("[Error] GameServer::LoadMap(%s) refused: terrain %d x %d metres\n", path, newMap->terrainWidth,
                    newMap->terrainHeight);
  if (!loaded || !Pathfinder::IsValidMapSize(newMap->terrainWidth, newMap->terrainHeight)) {
    // map already points at this object, so it must be cleared along with the delete.
    delete newMap;
    map = nullptr;
    return -1;
  }
  Utils::CopyString(mapPath, int(sizeof(mapPath)), path);

  // One seed per load; every entity gets the same one when it picks its alternative spawn point
  // below.
  mapSeed = Random_Index(4294967295u);
  ++mapLoadCounter;
  Net_Update();

  mapWidth = newMap->terrainWidth;
  mapHeight = newMap->terrainHeight;
  const int32_t w = CellGridCells(mapWidth), h = CellGridCells(mapHeight);
  // The grid is kept when the next map has the same dimensions. Its contents are cleared either
  // way, so nothing carries over from the map before.
  if (w != cellGrid.width || h != cellGrid.height || !cellGrid.cells) {
    cellGrid.Free();
    cellGrid.cells = new int32_t[size_t(w) * size_t(h) * CellGrid::kWordsPerCell];
    cellGrid.width = w;
    cellGrid.height = h;
  }
  memset(cellGrid.cells, 0, sizeof(int32_t) * size_t(w) * size_t(h) * CellGrid::kWordsPerCell);
  hostageThreat = false;
  if (collisionWorld) collisionWorld->Clear();
  // The pathfinder is set up before any entity exists and finalized only after all of them have
  // run Init.
  if (pathfinder) pathfinder->Init(mapWidth, mapHeight, 0);

  // Stays false until every map entity has been created and has run Init.
  g_MapEntitiesLoaded = false;
  MapEntityDrops drops("GameServer::LoadMap", newMap);
  sMapLoad load = {this, &drops};
  newMap->LoadEntities(&LoadMapEntityCallback, &load);
  drops.Summarise();
  // Init runs in a pass of its own, so each entity can already find all the others. The spawn
  // point is picked first because Init should see the final place. Entities that Init creates are
  // linked at the end of the list, so this walk reaches them too.
  for (LinkedList<Entity_Server>* n = entityList.first; n; n = n->next) {
    n->owner->PickAltSpawnPoint(mapSeed);
    n->owner->Init();
  }
  g_MapEntitiesLoaded = true;
  if (pathfinder) pathfinder->Finalize(8192, true);

  AI::sMoveController::ResetPathQueryToggle();  // seeded runs plan alike
  const uint32_t coverStart = NowMs();
  CoverPoints::Build();
  g_PointsOfInterest.Empty();
  g_PointsOfInterest.Reserve(1000);
  for (LinkedList<Entity_Server>* n = entityList.first; n; n = n->next) {
    Entity_Server* e = n->owner;
    // Points of interest that can be interacted with are left out of this list.
    if (e->GetEntityType() == EntityType::Find("POIObject") && !POIObject_IsInteractible(e))
      g_PointsOfInterest.AddForEntity(e);
  }
  g_PointsOfInterest.Prune(pathfinder);
  g_Logger.Printf("Cover points gen time: %u\n", NowMs() - coverStart);

  baseSnapshot->entities.Reserve(4096);
  // The base snapshot shows the entities after Init but before OnMapLoaded and the first update,
  // so changes made by those are not part of it.
  BuildSnapshot(baseSnapshot);
  int32_t baseBytes = 0;
  // Used only for the log line below.
  for (const sSnapshot::sEntity& e : baseSnapshot->entities) baseBytes += e.size + 12;
  g_Logger.Printf("Base snapshot size = %d bytes\n", baseBytes);

  // Empties the snapshot history so that no entity of the previous map remains in it. The reserve
  // leaves room for 100 entities more than the base holds.
  for (sSnapshot* s : snapshots) {
    s->time = 0;
    s->mapLoadCounter = 0xFFFF;
    s->gameTime = 0;
    s->runState = 0;
    s->gameFlags = 0;
    s->entities.Clear();
    s->entities.Reserve(baseSnapshot->entities.Count() + 100);
  }

  // Every entity hears that the map is loaded before perception runs, and perception has run
  // before the first update.
  for (LinkedList<Entity_Server>* n = entityList.first; n; n = n->next) n->owner->OnMapLoaded();
  UpdatePerception(false);
  for (LinkedList<Entity_Server>* n = entityList.first; n;) {
    Entity_Server* e = n->owner;
    // The next node is taken before Update, so an entity that goes away during its own update
    // doesn't break the walk.
    n = n->next;
    e->Update(0);
  }
  g_Logger.Printf("GameServer::LoadMap(%s) loading time: %u\n", path, NowMs() - startMs);
  return 0;
}

void GameServer::UnloadMap() {
  Stats()->Reset();
  // Set while the entities are destroyed. The loop deletes the head until the list is empty, so it
  // relies on each entity unlinking itself when destroyed.
  unloading = true;
  while (entityList.first) delete entityList.first->owner;
  unloading = false;
  mapPath[0] = 0;
  mapWidth = mapHeight = 0;
  GameCommon::UnloadMap();
  CoverPoints::Clear();
  g_PointsOfInterest.Empty();
  if (TTBranch* entities = CTuningTool::GetInstance()->FindBranch("Entities"))
    CTuningTool::GetInstance()->RemoveBranch(entities, true, true);
}

// Makes an entity, links it into the list and sees that it has an id. Returns null for an empty
// name, an unknown template or a full id pool. Init is not called here: LoadMap does it in a later
// pass, and other callers must do it themselves.
Entity_Server* GameServer::CreateEntity(const char* templateName, const tinyxml2::XMLElement* element) {
  if (!templateName || !templateName[0]) return nullptr;
  GameCommon* previous = g_CurrentGame;
  // This server is made the current game while the entity is constructed and reads its XML. The
  // previous value is put back on success and failure alike.
  g_CurrentGame = this;
  Entity_Server* e = EntityType::CreateServerInstance(templateName);
  if (e) {
    e->gameNode.LinkAtEnd(&entityList);
    if (element) e->SerializeXMLRead(element);
    // The XML may have supplied an id; 0 means it didn't. An entity that can't get one is deleted,
    // since nothing could refer to it over the network.
    if (e->id == 0) {
      const uint32_t id = NewEntityId(false);
      if (id == 0) {
        delete e;
        e = nullptr;
      } else {
        e->SetId(id);
      }
    }
  }
  g_CurrentGame = previous;
  return e;
}

// Creates one entity from the map file. An element that yields no entity is reported to drops, if
// given, so that LoadMap can sum up the losses at the end.
void GameServer::LoadMapEntity(const tinyxml2::XMLElement* element, MapEntityDrops* drops) {
  if (drops && !drops->Admit(element)) return;
  const uint32_t placed = element->UnsignedAttribute("id", 0);
  // Past the networked pool an element that needs a new id is only counted:
  // each would log its id and the full pool again.
  const bool needsId = placed == 0 || placed > 4095;
  if (needsId && drops && drops->IdPoolFull()) {
    drops->Drop(element, MAPDROP_NO_FREE_ID);
    return;
  }
  Entity_Server* e = CreateEntity(element->Attribute("template"), element);
  if (!e) {
    // A full pool is blamed only if the element needed a new id; otherwise the template itself
    // could not be made.
    if (drops) drops->Drop(element, needsId && !HasFreeEntityId(false) ? MAPDROP_NO_FREE_ID : MAPDROP_NOT_MADE);
    return;
  }
  // Map ids must travel in 12 bits.
  if (placed != 0 && (placed > 4095 || e->id != placed)) {
    g_Logger.Printf(
        "[Error] GameServer::LoadMapEntity() entity id %u of '%s' is out of range, given a new id\n", placed,
        e->templateName);
    // An entity that already holds a different id within 1..4095 keeps it. A placed id of 5000
    // that was taken over as it stands is replaced here.
    if (e->id == 0 || e->id > 4095) {
      const uint32_t id = NewEntityId(false);
      if (id == 0) {
        delete e;
        if (drops) drops->Drop(element, MAPDROP_NO_FREE_ID);
        return;
      }
      e->SetId(id);
    }
  }
  // Moves the cursor past the ids used by the map: with the cursor at 5, an entity with id 10
  // moves it to 11. Id 4095 wraps it to 0.
  if (e->id >= networkIdCursor) networkIdCursor = (e->id + 1) % 4096;
}

Entity_Server* GameServer::CreateProjectile(Entity_Server* owner, Equipment_Template* equipment,
                                            const sProjectileParams* part, const Vector3& start,
                                            const Vector3& target) {
  // Without a part the name is empty, CreateEntity returns null and so does this function.
  const char* bodyTemplate = part ? part->bodyTemplate.GetText() : "";
  Entity_Server* e = CreateEntity(bodyTemplate, nullptr);
  if (!e) return nullptr;
  auto* projectile = dynamic_cast<Projectile_Server*>(e);
  if (!projectile) {
    const char* text = g_Logger.Printf(
        "[Error] GameServer::CreateProjectile() entity %s should be a 'Projectile' type\n", bodyTemplate);
    OS_ERRORBOX(text);
    // Already linked into the entity list, so it is marked for the tick to remove rather than
    // deleted on the spot.
    e->markedForDeletion = true;
    return nullptr;
  }
  GameCommon* previous = g_CurrentGame;
  // CreateEntity has put the old game back by now, so it is switched again for the setup and Init.
  g_CurrentGame = this;
  // Owner, parameters, target and position are all set before Init, which can then rely on them.
  projectile->SetOwner(owner);
  projectile->equipment = equipment;
  projectile->params = part;
  projectile->targetPoint = target;
  projectile->SetTransform(projectile->scale, start, Matrix3());
  projectile->Init();
  g_CurrentGame = previous;
  return projectile;
}

void Server_SetDebugCursor(ServerDebugCursorFn fn) { g_DebugCursor = fn; }
ServerDebugCursorFn Server_GetDebugCursor() { return g_DebugCursor; }

// Developer keys, acting at the point under the debug cursor. The '.' and ',' keys need no
// selection, while 't' and 'k' apply only if the selected entity is a human. Key states are
// cleared after an action, so a key held down doesn't repeat it on each call.
void GameServer::DebugActions() {
  if (!g_DevMode || !g_DebugCursor) return;
  Vector3 ground;
  uint32_t selected = 0;
  if (!g_DebugCursor(&ground, &selected)) return;
  const bool* down = g_InputState.keyDown;
  if (down[uint8_t('.')]) {
    AI_BroadcastEvent(AI_MakePointEvent(ground, AI::HEAR_COMBAT, nullptr, 0));
    InputQueue::ClearKeyStates();
  } else if (down[uint8_t(',')]) {
    if (Entity_Server* e = CreateEntity(kDebugSpawnTemplate, nullptr)) {
      // Placed first: its brain keeps where it stood when made.
      e->SetTransform(e->scale, ground, Matrix3());
      e->Init();
    }
    InputQueue::ClearKeyStates();
  } else if (auto* human = dynamic_cast<Human_Server*>(GetEntity(selected))) {
    // 't' throws the selected human's grenade at the point.
    if (down[uint8_t('t')]) {
      const int32_t slot = human->FindSlotByEquipmentType(EQUIPMENT_GRENADE);
      // Slots of 0 and below count as no grenade. The throw starts 1.6 above the human's position.
      if (slot > 0) human->QueueThrowGrenade(slot, human->position + Vector3(0.0f, 1.6f, 0.0f), ground, nullptr);
      InputQueue::ClearKeyStates();
    } else if (down[uint8_t('k')]) {
      human->Kill();
      InputQueue::ClearKeyStates();
    }
  }
}

// ---------------------------------------------------------------------------
// Statistics

int32_t GameServer::ComputeStars(sMissionStats* stats, bool won, int32_t scenarioType,
                                 int32_t referenceWinTimeMs) {
  int32_t* v = stats->values;
  // A lost mission gets 0 stars and no penalty marks. A won one starts at 3 and never falls below
  // 1: one dead trooper gives 2, a dead civilian as well gives 1, and a late finish on top would
  // give 0 but is lifted back to 1.
  if (!won) return 0;
  int32_t stars = 3;
  if (v[MISSIONVALUE_CASUALTIES] > 0) {
    stats->penalties[MISSIONVALUE_CASUALTIES] = true;
    stars = 2;
  }
  if (v[MISSIONVALUE_CIV_CASUALTIES] > 0) {
    stats->penalties[MISSIONVALUE_CIV_CASUALTIES] = true;
    --stars;
  }
  // In a hostage rescue, hostiles may be left standing at no cost.
  if (v[MISSIONVALUE_KILLED_HOSTILES] < v[MISSIONVALUE_NUM_HOSTILES] &&
      scenarioType != SCENARIO_HOSTAGE_RESCUE) {
    stats->penalties[MISSIONVALUE_KILLED_HOSTILES] = true;
    --stars;
  }
  // Times are compared in whole seconds. With a reference of 90500 ms the limit is 90, so 90999 ms
  // still passes and 91000 ms costs a star. A reference below 1000 ms turns the time penalty off.
  const int32_t referenceSeconds = referenceWinTimeMs / 1000;
  if (referenceSeconds >= 1 &&
      uint32_t(v[MISSIONVALUE_ELAPSED_TIME_MSEC]) / 1000 > uint32_t(referenceSeconds)) {
    stats->penalties[MISSIONVALUE_ELAPSED_TIME_MSEC] = true;
    --stars;
  }
  // Comes last because it sets the result instead of lowering it: a dead hostage means one star
  // however well the rest went.
  if (v[MISSIONVALUE_HOSTAGE_CASUALTIES] > 0) {
    stats->penalties[MISSIONVALUE_HOSTAGE_CASUALTIES] = true;
    stars = 1;
  }
  return stars < 1 ? 1 : stars;
}

// The order matters: the counts go in first, ComputeStars rates them and marks penalties, and the
// trooper statistics then need the finished star count.
void GameServer::FillMissionStats(int32_t outcome, sMissionStats* stats) {
  sHumanCounts c;
  CountHumans(&c);
  stats->SetMapName(map ? map->GetFilePath() : "");
  int32_t* v = stats->values;
  v[MISSIONVALUE_ELAPSED_TIME_MSEC] = gameTime;
  v[MISSIONVALUE_CASUALTIES] = int32_t(c.dead[HUMAN_GOODGUY]);
  v[MISSIONVALUE_CIV_CASUALTIES] = int32_t(c.dead[HUMAN_CIVILIAN]);
  v[MISSIONVALUE_NUM_HOSTILES] = int32_t(c.alive[HUMAN_BADGUY] + c.dead[HUMAN_BADGUY]);
  // Hostiles secured alive count as dealt with. Of 5 hostiles, 3 dead and 2 secured give 5 of 5
  // and no penalty in ComputeStars.
  v[MISSIONVALUE_KILLED_HOSTILES] = int32_t(c.dead[HUMAN_BADGUY] + c.hostilesAliveSecured);
  v[MISSIONVALUE_NUM_HOSTAGES] = int32_t(c.alive[HUMAN_HOSTAGE] + c.dead[HUMAN_HOSTAGE]);
  v[MISSIONVALUE_HOSTAGE_CASUALTIES] = int32_t(c.dead[HUMAN_HOSTAGE]);
  // The same number as MISSIONVALUE_CIV_CASUALTIES above, which is the one ComputeStars reads.
  v[MISSIONVALUE_CIVILIAN_CASUALTIES] = int32_t(c.dead[HUMAN_CIVILIAN]);
  const int32_t stars = ComputeStars(stats, outcome == OUTCOME_WON, map ? map->scenario.type : 0,
                                     map ? map->scenario.referenceWinTimeMs : 0);
  v[MISSIONVALUE_STARS] = stars;
  UpdateTrooperStats(stats, stars);
}

namespace {
// Brings the 64-bit experience sums back into 32 bits by stopping at the limits instead of
// wrapping round.
int32_t ClampToInt32(int64_t v) { return int32_t(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v)); }
}  // namespace

// Fills in the entries already listed in the statistics; it adds none. An entry whose human no
// longer exists keeps its values as they are.
void GameServer::UpdateTrooperStats(sMissionStats* stats, int32_t stars) {
  for (sMissionStats::sTrooperEntry& entry : stats->troopers) {
    Human_Server* human = dynamic_cast<Human_Server*>(GetEntity(uint32_t(entry.humanId)));
    if (!human) continue;
    int32_t* s = entry.stats.values;
    // Indexed by the star count, so 0 selects the failed mission and 3 the three-star one.
    static const int32_t kStarCounters[4] = {TROOPERSTAT_MISSION_FAILED, TROOPERSTAT_MISSION_1_STAR,
                                             TROOPERSTAT_MISSION_2_STAR, TROOPERSTAT_MISSION_3_STAR};
    if (stars >= 0 && stars <= 3) s[kStarCounters[stars]] = 1;
    if (stars >= 1) ++s[TROOPERSTAT_TOTAL_MISSIONS_WON];
    s[TROOPERSTAT_DISTANCE_WALKED_METERS] = int32_t(human->distanceWalked);
    const int32_t health = int32_t(human->health);
    const int32_t full = human->entityTemplate ? human->entityTemplate->health : 0;
    s[TROOPERSTAT_COMPLETED_HEALTHY] = health == full ? 1 : 0;
    // Health up to 33 counts as two injuries, 34 to 99 as one, and 100 or more as none.
    s[TROOPERSTAT_INJURIES] = health <= 33 ? 2 : (health <= 99 ? 1 : 0);
    // Also holds for a trooper who never fired, with 0 shots and 0 hits.
    s[TROOPERSTAT_PERFECT_ACCURACY] = s[TROOPERSTAT_BULLETS_FIRED] == s[TROOPERSTAT_BULLETS_HIT] ? 1 : 0;
    // A dead trooper earns nothing and skips the promotion step as well.
    if (health < 1) {
      s[TROOPERSTAT_XP] = 0;
      continue;
    }
    int64_t xp = 0;
    // Must run after the counters above are set, as it weighs every one of them. The sum is kept
    // in 64 bits because the products could overflow 32.
    for (int32_t i = 0; i < TROOPERSTAT_COUNT; ++i) xp += int64_t(s[i]) * RanksAndXP::xpPerUnit[i];
    s[TROOPERSTAT_XP] = ClampToInt32(xp);
    // The ranks this mission's experience lifted the trooper by, from what he brought into it.
    const RanksAndXP::sTrooperRank* before = RanksAndXP::GetRankForXP(human->trooperXP);
    const RanksAndXP::sTrooperRank* after =
        RanksAndXP::GetRankForXP(ClampToInt32(int64_t(human->trooperXP) + s[TROOPERSTAT_XP]));
    // Counts the ranks gained: going from index 2 to 4 gives 2. It is 0 if either rank is missing
    // or the trooper did not rise, so a loss of experience never shows as a negative number.
    s[TROOPERSTAT_PROMOTED] = before && after && after->index > before->index ? after->index - before->index : 0;
  }
}
