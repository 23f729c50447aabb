// Client entities and maps: creating entities under the right ids, asking the
// server for a map and loading the same map locally when it is announced,
// the base snapshot, unloading, and the one-time preload of content whose
// first use would stall a running mission.
#include <SDL.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstring>

#include "client/entities/actionwp_client.h"
#include "client/gui/gui_events.h"
#include "client/entities/deployslot_client.h"
#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/editor/editor.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/gameinput.h"
#include "client/scene/gamerenderer.h"
#include "client/roster.h"
#include "client/saves.h"
#include "client/sound/soundmanager.h"
#include "client/visibilityedges.h"
#include "common/collisionworld/collisionworld.h"
#include "common/cvm/modellibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "services/analytics.h"
#include "core/filemanager.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "core/netglobals.h"
#include "core/options.h"
#include "core/os.h"
#include "platform/os_window.h"
#include "common/map/map.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/particles/particletemplate.h"
#include "common/pathfinder/pathfinder.h"

// LoadMap creates this waypoint as a local entity and then takes it off both entityList and its
// class list, so loops over those lists do not meet it. UnloadMap therefore has to delete it
// through this pointer. It stays null when the template is absent or has another type.
ActionWP_Client* g_PreviewWaypoint = nullptr;

namespace {
constexpr const char* kActionWaypointTemplate = "Action Waypoint";
// The largest id that 12 bits can hold: a map entity placed with id 4095 keeps it, one placed with
// 4096 is given a new id.
constexpr uint32_t kMaxMapEntityId = 4095;
// If GAMEFLAG_DEPLOY is a single bit, the product is the client mask shifted up to that bit, so
// one assignment in LoadMap sets the deploy bit of each client in the mask.
constexpr uint32_t kAllDeployBits = kAllClients * GAMEFLAG_DEPLOY;
constexpr float kRaisedAbove = 0.1f;
constexpr float kRaisedRayStart = 0.01f;
constexpr uint32_t kCoversFOVPreview = 0x20;
constexpr float kCameraBoundsShare = 0.4f;
constexpr float kCameraMinHeight = 25.0f;
// Also the length of the handle array in Preload, so the count taken from a template must be cut
// to it before the array is filled.
constexpr int32_t kMaxPreloadedSystems = 200;
constexpr int32_t kSpriteBlendScreen = 6;
const char* const kPreloadedTextures[] = {
    "data/textures/misc/human_light_damage1.dds", "data/textures/misc/human_light_damage2.dds",
    "data/textures/misc/human_light_damage3.dds", "data/textures/misc/human_heavy_damage1.dds",
    "data/textures/misc/human_heavy_damage2.dds", "data/textures/misc/human_heavy_damage3.dds",
};
const char* const kPreloadedAnimations[] = {"ANIM_FX_RADIO_WAVES", "ANIM_FX_RELOAD_TIMER"};

// The value is cut to 32 bits and wraps after about 49.7 days. Unsigned subtraction still gives
// the right span across a wrap: a start of 4294967290 and an end of 4 give 10 ms.
uint32_t NowMs() { return uint32_t(OS_GetTimeMicroseconds() / 1000u); }

// Carries the client and the drop counter through the untyped user pointer of Map::LoadEntities.
// It lives on LoadMap's stack, so it is valid only while that call runs.
struct sMapLoad {
  GameClient* client;
  MapEntityDrops* drops;
};

void LoadEntityThunk(tinyxml2::XMLElement* element, void* user) {
  const sMapLoad* load = static_cast<const sMapLoad*>(user);
  load->client->LoadEntityCallback(element, load->drops);
}

// A template of the catalogue by name, without the catalogue's box for a miss.
Entity_Template* FindTemplate(const char* name) {
  // An absent name, an empty name and a missing library all give null, which PreloadTemplate takes
  // as nothing to do.
  if (!name || !name[0] || !g_ObjectLibrary) return nullptr;
  return g_ObjectLibrary->FindEntity(Utils::HashName(name));
}

// Preloading is a head start only: content that is not there is left for
// its first use to report.
void PreloadTexture(const char* path, bool srgb) {
  if (!path || !path[0] || !g_FileManager || !g_FileManager->FileExists(path)) return;
  g_TextureManager.Load(path, srgb);
}

// Compares the type objects themselves, and a null template matches no type. The static casts in
// PreloadTemplate depend on this check having passed.
bool IsType(const Entity_Template* t, const char* typeName) {
  return t && t->GetEntityType() == EntityType::Find(typeName);
}
}  // namespace

// ---------------------------------------------------------------------------
// Entities

Entity_Client* GameClient::CreateEntity(const char* templateName, const tinyxml2::XMLElement* element,
                                        bool local) {
  // Code run while the entity is made and read sees this client as the current game. Each return
  // below must put the previous one back.
  GameCommon* previous = g_CurrentGame;
  g_CurrentGame = this;
  Entity_Client* e = EntityType::CreateClientInstance(templateName, true);
  if (!e) {
    // The server made one here: the networked ids stay in step with its.
    if (!local) NewEntityId(false);
    g_CurrentGame = previous;
    return nullptr;
  }
  // Adding at the end keeps the list in creation order, which is the order LoadMap initialises
  // entities in and BuildBaseSnapshot records them in.
  e->clientNode.LinkAtEnd(&entityList);
  if (element) e->SerializeXMLRead(element);
  // An id read from the element is kept, and an entity still at 0 takes one from the pool. With
  // the pool empty the new id is 0 as well, so the entity is deleted and the caller gets null.
  if (e->id == 0) {
    const uint32_t id = NewEntityId(local);
    if (id == 0) {
      delete e;
      g_CurrentGame = previous;
      return nullptr;
    }
    e->SetId(id);
  }
  g_CurrentGame = previous;
  return e;
}

void GameClient::LoadEntityCallback(const tinyxml2::XMLElement* element, MapEntityDrops* drops) {
  if (drops && !drops->Admit(element)) return;
  // A missing or unreadable id attribute also reads as 0 and so counts as a request for a new id.
  const uint32_t placed = element->UnsignedAttribute("id", 0);
  // As the server does: past the networked pool an element that needs a new
  // id is only counted (the two sides run out at the same element).
  const bool needsId = placed == 0 || placed > kMaxMapEntityId;
  if (needsId && drops && drops->IdPoolFull()) {
    drops->Drop(element, MAPDROP_NO_FREE_ID);
    return;
  }
  Entity_Client* e = CreateEntity(element->Attribute("template"), element, false);
  if (!e) {
    // CreateEntity returns null both for an instance it cannot make and for an empty pool. Only an
    // element that needed a new id, at a time when none is free, is counted as lacking one.
    if (drops) drops->Drop(element, needsId && !HasFreeEntityId(false) ? MAPDROP_NO_FREE_ID : MAPDROP_NOT_MADE);
    return;
  }
  // As the server does: a map id that does not travel in 12 bits is replaced.
  if (placed != 0 && (placed > kMaxMapEntityId || e->id != placed) &&
      (e->id == 0 || e->id > kMaxMapEntityId)) {
    // If a placed id of 5000 is still on the entity, it is above 4095 and is swapped for one from
    // the pool. An entity that CreateEntity has already given an id from 1 to 4095 keeps it, so no
    // second id is used up.
    const uint32_t id = NewEntityId(false);
    if (id == 0) {
      delete e;
      if (drops) drops->Drop(element, MAPDROP_NO_FREE_ID);
      return;
    }
    e->SetId(id);
  }
  // Keeps the cursor beyond the ids loaded so far: from 10, an entity with id 3 leaves it at 10
  // and one with id 41 moves it to 42. The remainder brings it back to 0 when it would step past
  // the pool.
  if (e->id >= networkIdCursor) networkIdCursor = (e->id + 1) % uint32_t(kNetworkedIdPoolSize);
}

// Writes one child element per entity in list order. The preview waypoint is not in entityList, so
// it never reaches a saved map.
void GameClient::SaveEntityCallback(tinyxml2::XMLElement* entities, const char* childName) {
  for (LinkedList<Entity_Client>* n = entityList.first; n; n = n->next)
    n->owner->SerializeXMLWrite(entities->InsertNewChildElement(childName));
}

// ---------------------------------------------------------------------------
// Restart, start, load

namespace Game {
// Unloads the map and asks the server to load it again; the client itself loads nothing here and
// waits in the requested state. In the editor no request is sent: it disconnects and goes straight
// to the map start state.
void RestartMap() {
  GameClient* client = g_GameClient;
  if (!client) return;
  g_Logger.Printf("Game::RestartMap()\n\n");
  // Read before UnloadMap, so the request below carries the co-op bit whatever unloading does to
  // gameFlags.
  const uint32_t coop = client->gameFlags & GAMEFLAG_COOP;
  client->UnloadMap();
  if (g_Editor) {
    client->Net_Disconnect();
    client->SetState(GAMECLIENT_STATE_MAP_START);
    return;
  }
  // UnloadMap leaves the records of mapList alive, so the index can still be used for the path
  // after it.
  if (client->currentMapIndex < 0 || client->currentMapIndex >= client->mapList.Count()) {
    g_Logger.Printf("[Warning] Game::RestartMap() no map %d in the map list\n", client->currentMapIndex);
    client->SetState(GAMECLIENT_STATE_MENUS);
    return;
  }
  if (client->connection.state == GameClient::CONNECTION_NONE) client->Net_Connect(0);
  // The reader has to take the fields in this order and width: the path, one co-op bit, then the
  // player count in 8 bits, which holds at most 255.
  BitPacker* out = client->Net_QueueMessage(true, GameClient::CCMD_LOAD_MAP, kAllClients, nullptr, 0);
  out->WriteString(client->mapList[client->currentMapIndex]->GetFilePath());
  out->WriteBit(coop != 0);
  out->WriteBits(client->CountPlayers(), 8);
  client->SetState(GAMECLIENT_STATE_MAP_REQUESTED);
}
}  // namespace Game

void GameClient::StartMap() {
  InputQueue::ResetPointers();
  Preload();
  // A failed load has already switched to the menus and may have left no map, so nothing below,
  // which reads map freely, may run.
  if (LoadMap() != 0) return;

  Camera& camera = mainCamera;
  camera.SetDefaults();
  GameClient_ClearSavedCameraBounds();
  freeCamera = false;
  mouseLook = false;
  if (g_OSWindow.window) SDL_ShowCursor(SDL_ENABLE);
  if (g_Options.mode == 0) OS_ClipCursor(false);
  const float width = float(map->terrainWidth), height = float(map->terrainHeight);
  const float h = GameClient_MapViewHeight(map, camera.fov);
  // The same height is the start position and the upper limit in moveMax, so the camera starts at
  // its highest point.
  camera.position.y = camera.basePosition.y = h;
  // The share is taken to each side of the origin: a map 100 wide and 60 high gives x from -40 to
  // 40 and z from -24 to 24.
  camera.moveMin = Vector3(-kCameraBoundsShare * width, kCameraMinHeight, -kCameraBoundsShare * height);
  camera.moveMax = Vector3(kCameraBoundsShare * width, h, kCameraBoundsShare * height);
  UpdateCamera(0);
  UpdateCamera(0);
  flags &= ~uint32_t(GAMECLIENT_FRAME_SQUAD);
  FrameDeploySpots();

  if (g_GUIManager) {
    g_GUIManager->SetItemShown("Menu_Loading", false);
    // A map entered without a mission card (the editor's shortcut from the
    // menus, leaving the editor) must not keep the menus over it.
    for (const char* menu : {"Menu_MissionSelect", "Menu_Options", "howtoplay", "Menu_Coop_Host"})
      g_GUIManager->SetItemShown(menu, false);
    g_EventSystem.TriggerEvent(GAME_GUI_HIDE_MAIN_MENU, nullptr);
  }
  // Sent only after LoadMap has succeeded, so the path names a map this client has really loaded.
  if (!g_Editor) Net_QueueMessage(true, CCMD_ENTER_GAME, kAllClients, nullptr, 0)->WriteString(map->GetFilePath());

  // The first play of a tutorial map alone: no deploy screen, the how-to first.
  if (CountPlayers() == 1 && !MapSaves::Find(map->GetFilePath())) {
    if (map->isTutorial) Net_QueueMessage(true, CCMD_DEPLOY_DONE, kAllClients, nullptr, 0);
    if (map->tutorialMovie && map->tutorialMovie[0] && g_GUIManager) {
      g_GUIManager->SetItemShown("howtoplay_singlemap", true);
      // Only the page of this map's movie shows.
      if (GUI::Item* pages = g_GUIManager->FindItem("howtoplay"))
        for (GUI::Item* page = pages->FirstChild(); page; page = page->NextSibling()) {
          // A page without a name is hidden too, and if no page bears the movie's name they all
          // end up hidden.
          if (page->name.text && strcmp(page->name.text, map->tutorialMovie) == 0)
            page->Show();
          else
            page->Hide();
        }
    }
  }
  if (g_GameGUI) g_GameGUI->Update(0);
  Analytics::SendNamedEvent(CountPlayers() > 1 ? "map_start_coop" : "map_start");
}

// Returns -1 only for an index outside the map list, before any map data is touched. Elements that
// could not be created are counted in drops and do not fail the load, so the result is then still
// 0.
int32_t GameClient::LoadMap() {
  if (currentMapIndex < 0 || currentMapIndex >= mapList.Count()) {
    SetState(GAMECLIENT_STATE_MENUS);
    return -1;
  }
  GameCommon* previous = g_CurrentGame;
  g_CurrentGame = this;
  flags &= ~uint32_t(GAMECLIENT_PLAN_SAVED);
  currentGameTime = nextGameTime = lastInterpolatedGameTime = 0;
  SoundManager::StopEntitySounds();
  const uint32_t start = NowMs();

  map = mapList[currentMapIndex];
  g_Logger.Printf("GameClient::LoadMap(%s) ...\n", map->GetFilePath());
  // The collision world is emptied and the pathfinder sized before the entities are loaded.
  // Clearing it later would also remove whatever the new entities had put there.
  if (collisionWorld) collisionWorld->Clear();
  if (pathfinder) pathfinder->Init(map->terrainWidth, map->terrainHeight, 0);

  if (g_VisibilityEdges) g_VisibilityEdges->ResetForMap(float(map->terrainWidth), float(map->terrainHeight));

  MapEntityDrops drops("GameClient::LoadMap", map);
  sMapLoad load = {this, &drops};
  // Outside the editor, a local server has read this file just before and
  // told the numbers it shares with the client.
  map->LoadEntities(&LoadEntityThunk, &load, !g_Editor && g_LocalServerActive);
  drops.Summarise();

  // This can be told only after LoadEntities, because the deploy slots are themselves entities of
  // the map. It decides the starting game flags here and the deployment setup further down.
  const bool deployment = !g_Editor && LinkedList<DeploySlot_Client>::ClassList().count > 0;
  runState = RUNSTATE_RUNNING;
  gameFlags = deployment ? kAllDeployBits : 0u;
  SetState(GAMECLIENT_STATE_IN_MAP);

  // Initialising waits until all elements are loaded, so an entity's Init can find the others
  // whatever their order in the file. The spawn point is picked first, so that Init works with the
  // final choice.
  for (LinkedList<Entity_Client>* n = entityList.first; n; n = n->next) {
    if (!g_Editor) n->owner->PickAltSpawnPoint(mapSeed);
    n->owner->Init();
  }

  // Raised objects (on a table, a shelf) cover the field-of-view preview.
  for (LinkedList<Entity_Client>* n = entityList.first; n && collisionWorld && g_GameRenderer; n = n->next) {
    Entity_Client* e = n->owner;
    if ((e->GetPhysicsFlags() & PHYSICS_BLOCKS_MOVEMENT) || e->renderInstances.Count() == 0) continue;
    // The negated comparison also skips an entity whose bound is not a number.
    if (!(e->worldBoundsMin.y > kRaisedAbove)) continue;
    CollisionWorld::sRay ray;
    ray.origin =
        Vector3((e->worldBoundsMin.x + e->worldBoundsMax.x) * 0.5f, e->worldBoundsMin.y + kRaisedRayStart,
                (e->worldBoundsMin.z + e->worldBoundsMax.z) * 0.5f);
    ray.direction = Vector3(0.0f, -1.0f, 0.0f);
    // Starting just above the object's underside, the ray is long enough to pass the ground:
    // bounds from 0.9 to 1.2 start it at 0.91 and let it reach -0.29.
    ray.maxDistance = e->worldBoundsMax.y;
    ray.flagsMask = PHYSICS_BLOCKS_MOVEMENT;
    ray.ignoredSlot = e->collisionSlot;
    // An object with nothing that blocks movement beneath it, such as one hanging in the air, is
    // left unflagged.
    if (!collisionWorld->RaycastAny(ray)) continue;
    for (int32_t slot : e->renderInstances) g_GameRenderer->SetUnblendedInstanceFlag(slot, kCoversFOVPreview);
  }

  if (pathfinder) {
    if (g_Editor)
      pathfinder->Finalize(0, false);
    else
      pathfinder->Finalize(8192, true);
  }
  // Taken before the preview waypoint is created, so that local entity cannot get into the base
  // snapshot.
  BuildBaseSnapshot();
  UpdateEntities(0);

  // Looked up first because FindTemplate misses quietly; without the template the map simply has
  // no preview waypoint.
  if (FindTemplate(kActionWaypointTemplate)) {
    Entity_Client* preview = CreateEntity(kActionWaypointTemplate, nullptr, true);
    // The template comes from data and could have another type, so the type is checked before the
    // cast. An entity of another type is deleted, and deleting a null result does nothing.
    if (preview && preview->GetEntityType() == ActionWP_Client::s_EntityType) {
      preview->Init();
      preview->clientNode.Unlink();
      static_cast<ActionWP_Client*>(preview)->listNode.Unlink();
      g_PreviewWaypoint = static_cast<ActionWP_Client*>(preview);
    } else {
      delete preview;
    }
  }

  if (deployment && g_GameGUI) {
    g_GameGUI->ClearDeploySlots();
    // No query finds a trooper while the player places it.
    for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
      Human_Client* h = n->owner;
      if (Human_Client::IsExcludedKind(h->entityTemplate) || h->collisionSlot < 0 || !collisionWorld)
        continue;
      collisionWorld->SetSlotFlags(h->collisionSlot, 0);
    }
    const int32_t humans = g_GameGUI->GetControllableHumans();
    sSquad* squad = Roster::Squads().Count() > 0 ? Roster::Squads()[0] : nullptr;
    // Room is made before the slots are built: a squad of 6 and 2 controllable humans on the map
    // reserve 8, and without a squad only the humans count.
    g_GameGUI->ReserveDeploySlots((squad ? squad->trooperCount : 0) + humans);
    g_GameGUI->BuildRosterSlots(squad);
    if (g_GameGUI->HasMapSlots()) {
      g_GameGUI->BuildMapSlots();
      // A deployment that can be restored wins; humans are matched to slots only when there is
      // none to restore.
      if (!g_GameGUI->RestoreDeployment()) g_GameGUI->MatchHumansToDeploySlots();
    }
    g_GameGUI->UpdateDeploySlots();
  }

  if (g_Editor) {
    if (planBuffer) {
      planBuffer[0] = planBuffer[1] = planBuffer[2] = planBuffer[3] = 0;
    }
    planSize = 0;
  }
  LoadPlan(deployment ? 0 : 1);

  if (g_GameRenderer) g_GameRenderer->OnMapLoaded(mainCamera, map);
  if (g_GameInput) g_GameInput->ClearMouseRecords();
  if (g_Editor) g_Editor->OnMapLoaded();
  // The programs start-up left unbuilt, so the first mission frame does not wait on them.
  if (g_ShaderManager) g_ShaderManager->BuildPending();
  g_Logger.Printf("GameClient::LoadMap(%s) loading time: %u\n", map->GetFilePath(), NowMs() - start);
  g_CurrentGame = previous;
  return 0;
}

// Records the networked entities in list order with id and template hash but no state data, as the
// starting point for this map. It also empties the received ring, so no snapshot of the previous
// map remains in it.
void GameClient::BuildBaseSnapshot() {
  sSnapshot& base = connection.baseSnapshot;
  base.time = uint32_t(clientTime);
  base.mapLoadCounter = connection.mapLoadCounter;
  base.gameTime = 0;
  base.runState = 0;
  base.gameFlags = 0;
  base.entities.Clear();
  for (LinkedList<Entity_Client>* n = entityList.first; n; n = n->next) {
    const Entity_Client* e = n->owner;
    if (!e->entityTemplate || !e->entityTemplate->networked) continue;
    // The element is written straight into the storage below, so there must be room first. Growth
    // runs 0, 1, 3, 7, and the added one is what lets an empty array grow at all.
    if (base.entities.Count() >= base.entities.Capacity())
      base.entities.Reserve(2 * base.entities.Count() + 1);
    sSnapshot::sEntity& r = base.entities.items[base.entities.count++];
    r.id = int32_t(e->id);
    r.templateHash = e->entityTemplate->name.hash;
    r.flags = 0;
    r.size = 0;
  }
  for (sReceivedSnapshot& slot : connection.ring) {
    ClearSnapshot(&slot.snapshot);
    // Each slot gets room for 100 entities more than the map starts with, so a map with 250 has
    // room for 350 before a slot must grow.
    slot.snapshot.entities.Reserve(base.entities.Count() + 100);
  }
}

// Without a map this does nothing, so a second call is harmless. The editor's pick, selection and
// undo and the input state are let go first, while the entities they may refer to still exist.
void GameClient::UnloadMap() {
  if (!map) return;
  GameCommon* previous = g_CurrentGame;
  g_CurrentGame = this;
  SoundManager::StopEntitySounds();
  if (g_GUIManager) g_GUIManager->SetItemShown("Menu_Endscreen", false);
  interpolationClock = currentSnapshotTime = nextSnapshotTime = 0;
  if (g_Editor) {
    g_Editor->ClearPick();
    g_Editor->ClearSelectionAndUndo();
  }
  if (g_GameInput) g_GameInput->Reset();
  delete g_PreviewWaypoint;
  g_PreviewWaypoint = nullptr;
  // A record of the map list stays with the list; any other map goes with the game.
  for (const Map* m : mapList)
    if (m == map) map = nullptr;
  // Must follow the loop above: map is null by now if its record belongs to mapList, which keeps
  // that record alive for RestartMap to use again.
  GameCommon::UnloadMap();
  // Entities that never got an id are not in the table.
  while (entityList.first) delete entityList.first->owner;
  // Cleared after the entities are deleted, since their destructors may still have to give back
  // render instances.
  if (g_GameRenderer) g_GameRenderer->ClearMapLists();
  g_CurrentGame = previous;
}

// ---------------------------------------------------------------------------
// Preload

void GameClient::Preload() {
  // The flag makes this run once. In the editor it returns without setting the flag, so the first
  // map started outside the editor still preloads.
  if ((flags & GAMECLIENT_PRELOADED) || g_Editor) return;
  flags |= GAMECLIENT_PRELOADED;
  const uint32_t start = NowMs();
  g_Logger.Printf("Preloading some things...\n");
  g_Logger.Printf("Particles::Init() Start\n");
  const uint32_t particlesStart = NowMs();
  if (g_ObjectLibrary) {
    uint32_t handles[kMaxPreloadedSystems];
    for (const sParticleTemplate* t : g_ObjectLibrary->particleTemplates) {
      ReleaseParticles(CreateParticles(t));
      // The systems are all created before any is released, so the pool has to supply that many
      // different ones; releasing each at once could hand out the same one again. A pool of 500 is
      // filled to 200, and a size of 0 skips both loops.
      const int32_t n = t->poolSize < kMaxPreloadedSystems ? t->poolSize : kMaxPreloadedSystems;
      for (int32_t i = 0; i < n; ++i) handles[i] = CreateParticles(t);
      for (int32_t i = 0; i < n; ++i) ReleaseParticles(handles[i]);
    }
  }
  g_Logger.Printf("Particles::Init() Done. %d Msec\n", int32_t(NowMs() - particlesStart));

  if (g_ObjectLibrary) {
    // Without force, a template's own meshes are loaded only for the few types PreloadTemplate
    // lists; for other types it loads just what the template names.
    g_ObjectLibrary->entities.ForEach([this](Entity_Template* t) { PreloadTemplate(t, false); });
    g_ObjectLibrary->equipment.ForEach([this](Equipment_Template* t) {
      const sProjectileParams* projectile = nullptr;
      if (t->type == EQUIPMENT_FIREARM) {
        const auto* firearm = static_cast<const EqpFirearm_Template*>(t);
        projectile = firearm->projectile;
        // Forced, because the shell's own meshes are wanted whatever entity type its template has.
        PreloadTemplate(FindTemplate(firearm->ejectingShellEntity), true);
      } else if (t->type == EQUIPMENT_GRENADE) {
        projectile = &static_cast<const EqpGrenade_Template*>(t)->projectile;
      }
      // Equipment that is neither firearm nor grenade ends here, as does a firearm without
      // projectile data. A grenade holds its projectile as a member, so that pointer is never
      // null.
      if (!projectile) return;
      PreloadTemplate(FindTemplate(NameText(projectile->bodyTemplate)), true);
      PreloadTemplate(FindTemplate(NameText(projectile->lightTemplate)), true);
    });
    for (const sRenderObject2D* a : g_ObjectLibrary->spriteAnimations) PreloadTexture(a->texture, true);
  }
  for (const auto& entry : SoundManager::s_Definitions)
    if (entry.second.preload) SoundManager::LoadVariant(&entry.second);
  for (const char* path : kPreloadedTextures) PreloadTexture(path, true);
  for (const char* name : kPreloadedAnimations)
    if (const sRenderObject2D* a = g_ObjectLibrary ? g_ObjectLibrary->GetSpriteAnimation(name) : nullptr)
      PreloadTexture(a->texture, true);
  g_Logger.Printf("Preloading some things took %u msec\n", NowMs() - start);
}

void GameClient::PreloadRenderObject3D(const sRenderObject3D& description) {
  // A passing instance loads the model, its textures and its programs.
  RenderInstance3D instance;
  instance.SetMaterial(&description);
  // Without the renderer no mesh hook loads the model: entities still need it.
  if (!instance.vertexBuffer && description.model[0]) CModelLibrary::LoadModel(description.model);
}

// Goes one level deep: it loads the meshes of the templates this one names, but does not follow
// the names in those. Templates that name each other therefore cannot make it loop.
void GameClient::PreloadTemplate(const Entity_Template* tmpl, bool force) {
  if (!tmpl) return;
  auto preloadNamed = [this](const char* name) {
    if (const Entity_Template* t = FindTemplate(name))
      for (const sRenderObject3D& ro : t->renderObjects3D) PreloadRenderObject3D(ro);
  };
  // The templates it names: what it breaks into.
  preloadNamed(NameText(tmpl->breakable.templateName));
  // A count without a piece array is treated as no pieces.
  for (int32_t i = 0; i < tmpl->breakable.pieceCount && tmpl->breakable.pieces; ++i)
    preloadNamed(NameText(tmpl->breakable.pieces[i]));
  if (IsType(tmpl, "Human")) preloadNamed(NameText(static_cast<const Human_Template*>(tmpl)->gibsEntity));
  // Walls return early, so a wall's own meshes are not loaded here even with force.
  if (IsType(tmpl, "Wall")) {
    const auto* wall = static_cast<const Wall_Template*>(tmpl);
    for (const Wall_Template::sPiece& piece : wall->pieces) preloadNamed(piece.entityName);
    preloadNamed(NameText(wall->breakTemplate));
    preloadNamed(NameText(wall->groundDebrisTemplate));
    return;
  }
  // A plain breakable object met in the catalogue pass loads only its pieces, while a projectile
  // also loads its own meshes and sprite.
  const bool own = force || IsType(tmpl, "Projectile") || IsType(tmpl, "ExplosiveCharge") ||
                   IsType(tmpl, "GrenadeTarget") || IsType(tmpl, "BulletShell");
  if (!own) return;
  for (const sRenderObject3D& ro : tmpl->renderObjects3D) PreloadRenderObject3D(ro);
  // Sprites that use the screen blend are loaded without the sRGB setting and others with it. The
  // first real use should ask for the same setting, or the preload may not serve it.
  if (const sRenderObject2D* sprite = tmpl->renderObject2D)
    PreloadTexture(sprite->texture, int32_t(sprite->blendMode) != kSpriteBlendScreen);
}
