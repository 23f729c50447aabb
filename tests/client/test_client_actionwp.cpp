// Action waypoints on the client, against the real server on the sample map:
// the preview committed at the front door, edits that reach the server
// record, default actions and targets, the button table, the previews.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "world_test_support.h"
#include "client/entities/actionwp_client.h"
#include "client/gui/gui_slider.h"
#include "client/gui/guimanager.h"
#include "client/entities/human_client.h"
#include "client/gameinput.h"
#include "client/path/plannedpath.h"
#include "client/render/render.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/passes/areahighlights.h"
#include "client/entities/wall_client.h"
#include "common/collisionworld/collisionworld.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/netglobals.h"
#include "core/networkprotocol/bitpacker.h"
#include "server/actionwp_server/actionwp_server.h"
#include "server/entities/dave_server.h"
#include "client/entities/dave_client.h"

using namespace cltest;

namespace {
constexpr uint32_t kFrontDoor = 3, kLockedDoor = 5, kWindow = 6, kWalls = 1;
const Vector3 kOutsideFrontDoor(-4.0f, 0.0f, -5.6f);  // the door hangs from x = -4.45 to -3.55

class Waypoints : public World {
 protected:
  // The squad deployed and the game in its planning pause; the first own trooper.
  void Plan() {
    ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
    Restart();
    Deploy(false);
    own = 1u << (client->connection.ownPlayerIndex & 3);
    for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h && !trooper;
         h = h->listNode.NextOwner())
      if (h->IsTrooper() && (h->controllerMask & own)) trooper = h;
    ASSERT_NE(trooper, nullptr);
    ASSERT_TRUE(StepUntil([&] { return ServerTrooper() != nullptr; }));
    g_CurrentGame = client;
  }
  Entity_Client* Get(uint32_t id) { return static_cast<Entity_Client*>(client->GetEntity(id)); }
  Human_Server* ServerTrooper() { return dynamic_cast<Human_Server*>(server->GetEntity(trooper->GetId())); }
  // Frames, leaving the client current.
  void Steps(int32_t n) {
    for (int32_t i = 0; i < n; ++i) Step();
    g_CurrentGame = client;
  }
  // Draws the trooper a path through the points.
  void DrawPath(const std::vector<Vector3>& points) {
    const Vector3 at = trooper->GetPosition();
    trooper->BeginPathEdit(at.x, at.z, 0);
    for (const Vector3& p : points) trooper->CommitPathEdit(p.x, p.z);
    Steps(10);
    ASSERT_EQ(ServerTrooper()->path.Count(), trooper->mainPath.Count());
  }
  // The index of the trooper's path point nearest to p within reach, -1 when none.
  int32_t ClosestPathIndex(const Vector3& p, float reach) {
    Vector3 at;
    int32_t index = -1;
    return trooper->mainPath.FindClosestPoint(reach, p, &at, &index) ? index : -1;
  }
  // Puts an item into an inventory slot of the client copy (0 empties it).
  void Give(int32_t slot, const char* name, bool inHand = false) {
    Human_Client::sInventoryEntry& e = trooper->inventory[slot];
    e = Human_Client::sInventoryEntry();
    e.equipment = name ? g_ObjectLibrary->FindEquipment(Utils::HashName(name)) : nullptr;
    ASSERT_TRUE(!name || e.equipment) << name;
    if (e.equipment) e.rounds = int32_t(e.equipment->quantity & 0xFFFF);
    if (inHand) trooper->currentItem = e.equipment;
  }
  void EmptyInventory() {
    for (int32_t slot = 0; slot < kInventorySlotCount; ++slot) Give(slot, nullptr);
  }
  ActionWP_Server* ServerWaypoint(uint32_t id) {
    for (ActionWP_Server* wp : ServerTrooper()->planWaypoints)
      if (wp->id == id) return wp;
    return nullptr;
  }
  // The preview at path point 2 given a go-code: a waiting waypoint on the
  // server; its id once the client has its copy (0 when it never came).
  uint32_t AddWaitingWaypoint(int32_t code) {
    ActionWP_Client* preview = g_PreviewWaypoint;
    preview->action = sActionWPData();
    preview->action.ownerId = trooper->GetId();
    preview->action.position = trooper->mainPath.Point(2);
    preview->action.pathIndex = 2;
    preview->SetGoCode(code);
    Steps(10);
    if (ServerTrooper()->planWaypoints.Count() != 1) return 0;
    const uint32_t id = ServerTrooper()->planWaypoints[0]->id;
    if (!StepUntil([&] { return Get(id) != nullptr; })) return 0;
    Steps(3);
    return id;
  }
  int32_t DefaultAction(uint32_t target, const Vector3& at, int32_t* slot = nullptr) {
    int32_t type = -1, s = -1;
    Vector3 p, d;
    ActionWP_Client::ChooseDefaultAction(trooper, Get(target), at, type, s, p, d);
    if (slot) *slot = s;
    return type;
  }

  uint32_t own = 0;
  Human_Client* trooper = nullptr;
};
}  // namespace

// The whole road of one waypoint: the preview picks the front door and
// offers a kick, its commit puts the kick into the server's plan, edits reach
// the server record and survive an older snapshot, the path is cut there and
// the waypoint removed; the server has nothing to complain about.
TEST_F(Waypoints, APreviewAtTheFrontDoorBecomesAServerActionThatTheClientEdits) {
  nettest::LogCapture log;
  Plan();
  log.Clear();  // from here on, the waypoint's own road
  EmptyInventory();
  Give(1, "M4 Carbine", true);
  DrawPath({kOutsideFrontDoor, Vector3(-3.0f, 0.0f, -7.5f)});
  const int32_t index = ClosestPathIndex(kOutsideFrontDoor, 0.3f);
  ASSERT_GT(index, 0);
  const Vector3 placement = trooper->mainPath.Point(index);

  // The preview: the door is picked and a kick offered.
  ActionWP_Client* preview = g_PreviewWaypoint;
  ASSERT_NE(preview, nullptr);
  Vector3 point, direction;
  ASSERT_EQ(ActionWP_Client::PickTarget(trooper, placement, point, direction), kFrontDoor);
  int32_t type = 0, slot = -1;
  ActionWP_Client::ChooseDefaultAction(trooper, Get(kFrontDoor), placement, type, slot, point, direction);
  EXPECT_EQ(type, ACTIONWP_DAVE_KICK);
  preview->action = sActionWPData();
  preview->action.ownerId = trooper->GetId();
  preview->action.position = placement;
  preview->action.pathIndex = index;
  preview->action.targetId = kFrontDoor;
  preview->action.type = type;
  preview->action.itemSlot = slot;
  preview->action.point1 = direction;
  preview->action.point2 = point;
  const int32_t queued = client->connection.reliableQueue.Count();
  preview->SetAction(type, slot);  // the same action: the preview sends nothing
  EXPECT_EQ(client->connection.reliableQueue.Count(), queued);
  preview->Net_SendAddAction();
  Steps(10);
  ASSERT_EQ(ServerTrooper()->planWaypoints.Count(), 1);
  ActionWP_Server* kick = ServerTrooper()->planWaypoints[0];
  EXPECT_EQ(kick->data.type, ACTIONWP_DAVE_KICK);
  EXPECT_EQ(kick->data.targetId, kFrontDoor);
  EXPECT_EQ(kick->data.pathIndex, index);
  const uint32_t id = kick->id;
  ASSERT_TRUE(StepUntil([&] { return dynamic_cast<ActionWP_Client*>(Get(id)) != nullptr; }));
  auto* wp = dynamic_cast<ActionWP_Client*>(Get(id));
  ASSERT_NE(wp, nullptr);
  Steps(5);
  EXPECT_EQ(wp->action.type, ACTIONWP_DAVE_KICK);
  EXPECT_GE(wp->collisionSlot, 0);
  EXPECT_EQ(Get(kFrontDoor)->GetReservedBy(), trooper->GetId());

  // A go-code and another action reach the server record.
  wp->SetGoCode(sActionWPData::GOCODE_B);
  Steps(6);
  EXPECT_EQ(ServerWaypoint(id)->data.goCode, sActionWPData::GOCODE_B);
  // The player's change stands while a snapshot still tells the old action.
  uint8_t bytes[256];
  BitPacker old;
  old.Init(bytes, sizeof(bytes));
  ServerWaypoint(id)->WriteSnapshot(&old);
  wp->SetAction(ACTIONWP_DAVE_OPEN, 0);
  BitPacker in;
  in.Init(bytes, old.BytesUsed());
  wp->ReadSnapshot(&in);
  EXPECT_EQ(wp->action.type, ACTIONWP_DAVE_OPEN);
  Steps(6);
  EXPECT_EQ(ServerWaypoint(id)->data.type, ACTIONWP_DAVE_OPEN);
  EXPECT_EQ(wp->action.type, ACTIONWP_DAVE_OPEN);

  // Cut the path at the waypoint, then remove it.
  const int32_t before = ServerTrooper()->path.Count();
  ASSERT_GT(before, index + 1);
  wp->TruncatePathHere();
  Steps(6);
  EXPECT_EQ(ServerTrooper()->path.Count(), index + 1);
  EXPECT_EQ(trooper->mainPath.Count(), index + 1);
  wp->Net_RequestRemove();
  Steps(6);
  EXPECT_EQ(ServerWaypoint(id), nullptr);
  EXPECT_TRUE(StepUntil([&] { return Get(id) == nullptr; }));
  for (const char* server : {"[Warning] Human_Server", "[Warning] ActionWP_Server", "[Warning] GameServer"})
    EXPECT_FALSE(log.Has(server)) << server;
  EXPECT_FALSE(log.Has("ActionWP_Client"));
  EXPECT_FALSE(log.Has("NULL owner"));
}

// What a waypoint gets by itself, with the trooper's hands and pockets as the table says.
// A path drawn straight at the front door: a shut door stops its end in
// front of the leaf; through the open doorway it walks on into the west room
// as a trooper would.
TEST_F(Waypoints, APathStopsAtAShutDoorAndPassesTheOpenDoorway) {
  Plan();
  auto* door = dynamic_cast<Dave_Server*>(server->GetEntity(kFrontDoor));
  ASSERT_NE(door, nullptr);
  const std::vector<Vector3> through = {Vector3(-4.0f, 0.0f, -6.0f), Vector3(-4.0f, 0.0f, -5.5f),
                                        Vector3(-4.0f, 0.0f, -5.0f), Vector3(-4.0f, 0.0f, -4.5f),
                                        Vector3(-4.0f, 0.0f, -4.0f), Vector3(-4.0f, 0.0f, -3.5f)};
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "shut");
    if (open) {
      // The world runs while the door swings, then the planning pause again.
      client->TogglePause();
      ASSERT_TRUE(StepUntil([&] { return !(client->gameFlags & GAMEFLAG_PAUSE); }));
      g_CurrentGame = server;
      door->Open(door->GetBoundsCenter() + Vector3(0, 0, -1.0f), nullptr, Dave_Server::MODE_OPEN, nullptr);
      ASSERT_TRUE(StepUntil([&] { return door->state == Dave_Server::STATE_OPEN; }));
      Steps(5);
      client->TogglePause();
      ASSERT_TRUE(StepUntil([&] { return (client->gameFlags & GAMEFLAG_PAUSE) != 0; }));
      g_CurrentGame = client;
      ASSERT_TRUE(static_cast<Dave_Client*>(Get(kFrontDoor))->IsOpen());
    }
    DrawPath(through);
    Vector3 end;
    ASSERT_TRUE(trooper->mainPath.GetEndPoint(end));
    if (open) {
      EXPECT_NEAR(end.z, -3.5f, 0.05f);
    } else {
      EXPECT_LT(end.z, -5.0f);
      EXPECT_GT(end.z, -5.5f);
    }
  }
}

// A trooper left overlapping a door (pushed, or the door swung into him)
// can still be given a path away from it: the path's start steps out of the
// door the shortest way and the drawing goes on from there.
TEST_F(Waypoints, APathLeavesATrooperStandingInsideTheDoor) {
  Plan();
  const Vector3 inside(-4.0f, 0.0f, -5.2f);  // 0.3 m body into the shut front door's leaf
  g_CurrentGame = server;
  ServerTrooper()->SetTransform(1.0f, inside, ServerTrooper()->rotation);
  g_CurrentGame = client;
  trooper->SetTransform(1.0f, inside, trooper->rotation);
  DrawPath({Vector3(-4.0f, 0.0f, -5.6f), Vector3(-4.0f, 0.0f, -6.0f), Vector3(-4.0f, 0.0f, -6.5f)});
  Vector3 end;
  ASSERT_TRUE(trooper->mainPath.GetEndPoint(end));
  EXPECT_NEAR(end.z, -6.5f, 0.05f);
  EXPECT_NEAR(end.x, -4.0f, 0.05f);
}

TEST_F(Waypoints, DefaultActionsFollowTheItemInHandAndTheToolsCarried) {
  Plan();
  const Vector3 nearLocked(3.55f, 0.0f, 0.8f);  // north of the locked door, in the north-east room
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, const char*>> items;  // slot, item
    const char* inHand;
    uint32_t target;
    Vector3 at;
    int32_t type, slot;
  };
  const std::vector<Case> cases = {
      {"pistol at a closed door", {{2, "Pistol"}}, "Pistol", kFrontDoor, kOutsideFrontDoor, ACTIONWP_DAVE_KICK, 0},
      {"grenade at a closed door", {{4, "Frag Grenade"}}, "Frag Grenade", kFrontDoor, kOutsideFrontDoor,
       ACTIONWP_DAVE_OPEN, 0},
      {"locked door, no tools", {{1, "M4 Carbine"}}, nullptr, kLockedDoor, nearLocked, ACTIONWP_CROWBAR, 0},
      {"locked door: crowbar before lockpicks", {{5, "Lockpick Set"}, {6, "Crowbar"}}, nullptr, kLockedDoor,
       nearLocked, ACTIONWP_CROWBAR, 6},
      {"locked door: the ram before the crowbar", {{6, "Crowbar"}, {7, "Door Ram"}}, nullptr, kLockedDoor,
       nearLocked, ACTIONWP_DYNAMIC_HAMMER, 7},
      {"locked door: a charge from support gear is not offered", {{11, "Breaching Charge"}, {5, "Lockpick Set"}},
       nullptr, kLockedDoor, nearLocked, ACTIONWP_PICK_LOCK, 5},
      {"locked door: a charge from a pouch is", {{8, "Breaching Charge"}, {5, "Lockpick Set"}}, nullptr, kLockedDoor,
       nearLocked, ACTIONWP_PLANT_EXPLOSIVES, 8},
      {"locked door: the lockpick gun first", {{8, "Breaching Charge"}, {9, "Lockpick Gun"}}, nullptr, kLockedDoor,
       nearLocked, ACTIONWP_DAVE_LOCKPICK_MACHINE, 9},
      {"window with a charge it accepts", {{8, "Breaching Charge"}}, nullptr, kWindow, Vector3(-4.0f, 0.0f, 5.8f),
       ACTIONWP_WINDOW_CLEAR, 8},
  };
  // The window takes charges for this test: it still never gets one by default.
  Entity_Template* window = Get(kWindow)->entityTemplate;
  ASSERT_LT(window->canUseEquipmentCount, Entity_Template::kMaxCanUseEquipment);
  window->canUseEquipment[window->canUseEquipmentCount++].name.Set("Breaching Charge", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyInventory();
    trooper->currentItem = nullptr;
    for (const auto& [slot, name] : c.items) Give(slot, name, c.inHand && std::string(c.inHand) == name);
    int32_t slot = -1;
    EXPECT_EQ(DefaultAction(c.target, c.at, &slot), c.type);
    EXPECT_EQ(slot, c.slot);
  }
  --window->canUseEquipmentCount;

  // A used-up charge is no tool.
  EmptyInventory();
  Give(8, "Breaching Charge");
  trooper->inventory[8].rounds = 0;
  trooper->inventory[8].state = 1;
  Give(6, "Crowbar");
  const Human_Client::sInventoryEntry spent = trooper->inventory[8];
  trooper->currentItem = spent.equipment;  // in hand: its count is the snapshot's
  int32_t slot = -1;
  EXPECT_EQ(DefaultAction(kLockedDoor, nearLocked, &slot), ACTIONWP_CROWBAR);
  EXPECT_EQ(slot, 6);
}

// Reach, targets and the objects a trooper may act on.
TEST_F(Waypoints, TargetsAndReach) {
  Plan();
  Entity_Client* door = Get(kFrontDoor);
  const Vector3 centre = door->GetBoundsCenter();
  Vector3 p, d;
  float distance = 0.0f;
  EXPECT_TRUE(ActionWP_Client::GetInteractionPoint(door, centre.x, centre.z - 1.4f, p, d, distance));
  EXPECT_NEAR(distance, 1.4f, 1e-4f);
  EXPECT_LT(p.z, centre.z);  // the door's near face
  EXPECT_NEAR(d.z, -1.0f, 1e-3f);
  EXPECT_FALSE(ActionWP_Client::GetInteractionPoint(door, centre.x, centre.z - 1.5f, p, d, distance));

  Human_Client* mate = nullptr;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner())
    if (h != trooper && h->IsTrooper()) mate = h;
  ASSERT_NE(mate, nullptr);
  struct Case {
    const char* what;
    Entity_Client* entity;
    bool valid;
  };
  EmptyInventory();
  const std::vector<Case> cases = {
      {"itself", trooper, false},
      {"another trooper", mate, false},
      {"a closed door", door, true},
      {"a window", Get(kWindow), true},
      {"a wall that does not break", Get(kWalls), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ActionWP_Client::IsValidTarget(trooper, c.entity), c.valid) << c.what;
  // Hidden by the fog of war, or broken: no target.
  door->hidden = true;
  EXPECT_FALSE(ActionWP_Client::IsValidTarget(trooper, door));
  door->hidden = false;
  door->health = 0.5f;
  EXPECT_FALSE(ActionWP_Client::IsValidTarget(trooper, door));
  door->health = 150.0f;

  // Picking: the door beats the wall it stands in; a non-trooper picks nothing.
  EXPECT_EQ(ActionWP_Client::PickTarget(trooper, kOutsideFrontDoor, p, d), kFrontDoor);
  EXPECT_EQ(ActionWP_Client::PickTarget(trooper, Vector3(-6.0f, 0.0f, -5.6f), p, d), 0u);  // only the wall
  EXPECT_EQ(ActionWP_Client::PickTarget(static_cast<Human_Client*>(Get(10)), kOutsideFrontDoor, p, d), 0u);

  // Which actions keep their target when added.
  struct Keep {
    int32_t type;
    Entity_Client* target;
    bool kept;
  };
  const std::vector<Keep> keeps = {
      {ACTIONWP_DAVE_KICK, door, true},          {ACTIONWP_PLANT_EXPLOSIVES, Get(kWalls), true},
      {ACTIONWP_THROW_GRENADE, Get(kWindow), true}, {ACTIONWP_THROW_GRENADE, door, true},
      {ACTIONWP_THROW_GRENADE, Get(kWalls), false}, {ACTIONWP_GRENADE_LAUNCHER, Get(kWindow), false},
      {ACTIONWP_LOOK_AT_POINT, door, false},     {ACTIONWP_WAIT_FOR_GOCODE, door, false},
      {ACTIONWP_SPRINT, door, false},            {ACTIONWP_SECURE_HOSTAGE, Get(13), true},
  };
  for (const Keep& k : keeps)
    EXPECT_EQ(ActionWP_ActsOnTarget(k.type, k.target), k.kept) << ActionWP_GetTypeName(k.type);
}

// The man a path's end lies on, as the screen shows him, and what it gets
// there by itself: a hostile who gave up inside his white ring (of the radius
// it is drawn with at the zoom) or touching him gets the handcuffs; a
// hostage touching it gets the securing, and a secured one is found (the
// gold line then says why he gets none) but offers no action; a cuffed man
// and anyone farther off are no one's.
TEST_F(Waypoints, APathEndInsideTheWhiteRingOrTouchingAHostageFindsHim) {
  Plan();
  auto* hostage = dynamic_cast<Human_Client*>(Get(13));
  Human_Client* suspect = nullptr;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner())
    if (h->GetHumanType() == HUMAN_BADGUY && h->health >= 1.0f && !suspect) suspect = h;
  ASSERT_TRUE(hostage && suspect);
  ASSERT_EQ(hostage->GetHumanType(), HUMAN_HOSTAGE);
  hostage->hidden = suspect->hidden = false;  // both seen
  // A straight path from the west whose end stands `away` from his middle.
  const auto endAt = [](PlannedPath& path, const Human_Client* man, float away) {
    const Vector3 at = man->GetPosition();
    path.path.AddPoint(Vector3(at.x - away - 3.0f, 0.0f, at.z));
    path.path.AddPoint(Vector3(at.x - away - 1.5f, 0.0f, at.z));
    path.path.AddPoint(Vector3(at.x - away, 0.0f, at.z));
  };
  struct Case {
    const char* what;
    Human_Client* man;
    bool gaveUp, cuffed, secured;
    float away, ring;
    bool found;
    int32_t action;
  };
  const Case cases[] = {
      {"gave up, end inside his ring", suspect, true, false, false, 0.9f, 1.0f, true, ACTIONWP_ARREST},
      {"gave up, end outside a small ring", suspect, true, false, false, 0.9f, 0.6f, false, 0},
      {"gave up, end touching him", suspect, true, false, false, 0.45f, 0.0f, true, ACTIONWP_ARREST},
      {"cuffed, end inside the ring he had", suspect, true, true, false, 0.9f, 1.0f, false, 0},
      {"standing hostile, end at his feet", suspect, false, false, false, 0.45f, 1.0f, false, 0},
      {"hostage, end touching him", hostage, false, false, false, 0.45f, 1.0f, true, ACTIONWP_SECURE_HOSTAGE},
      {"hostage, end a step off", hostage, false, false, false, 1.2f, 1.0f, false, 0},
      {"secured hostage, end touching him", hostage, false, false, true, 0.45f, 1.0f, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.man->surrendered = c.gaveUp;
    c.man->arrested = c.cuffed;
    c.man->controlled = c.secured || c.cuffed;
    PlannedPath path;
    endAt(path, c.man, c.away);
    Human_Client* found = PlannedPath_PersonAtEnd(path, trooper, c.ring);
    EXPECT_EQ(found, c.found ? c.man : nullptr);
    if (!found) continue;
    sActionWPData action;
    EXPECT_EQ(PlannedPath_EndAction(path, trooper, found, action), c.action != 0);
    if (c.action == 0) continue;
    EXPECT_EQ(action.type, c.action);
    EXPECT_EQ(action.targetId, c.man->GetId());
    EXPECT_EQ(action.ownerId, trooper->GetId());
    // Where the path comes near him: at its end or short of it, never past it.
    EXPECT_LE(action.pathIndex, path.Count() - 1);
    EXPECT_LE(std::hypot(action.position.x - path.Point(2).x, action.position.z - path.Point(2).z), 1.5f + 1e-4f);
  }
  suspect->surrendered = suspect->arrested = suspect->controlled = false;
  hostage->controlled = false;
}

// The button table of the shipped file.
TEST_F(Waypoints, TheButtonTableComesFromTheShippedFile) {
  Plan();
  ASSERT_EQ(ActionWP_Client::GetSettingsCount(), ACTIONWP_TYPE_COUNT + 3);  // and the two grenades of THROW_GRENADE
  const sActionWPSettings* kick = ActionWP_Client::FindSettings(ACTIONWP_DAVE_KICK, nullptr);
  ASSERT_EQ(kick->type, ACTIONWP_DAVE_KICK);
  const char* folder = "data/textures/gui_ingame/waypoints/";
  auto id = [&](const char* name) { return g_TextureManager.Load((std::string(folder) + name).c_str(), true); };
  EXPECT_EQ(kick->normalTexture, id("kick_normal.dds"));  // the .dds wins over the .tga
  EXPECT_NE(kick->normalTexture, id("kick_normal.tga"));
  EXPECT_EQ(kick->pathTexture, id("kick_path.tga"));
  EXPECT_EQ(kick->potentialTexture, id("button_potential.dds"));  // a fallback
  EXPECT_EQ(kick->disabledTexture, id("kick_disabled.dds"));
  EXPECT_EQ(kick->emptyTexture, kick->disabledTexture);  // none of its own: the disabled one
  EXPECT_STREQ(kick->ttip, "Kick the door");

  // Equipment-specific entries: each grenade with its own entry gets it.
  const Equipment_Template* flash = g_ObjectLibrary->FindEquipment(Utils::HashName("Flashbang"));
  const Equipment_Template* frag = g_ObjectLibrary->FindEquipment(Utils::HashName("Frag Grenade"));
  ASSERT_TRUE(flash && frag);
  EXPECT_STREQ(ActionWP_Client::FindSettings(ACTIONWP_THROW_GRENADE, flash)->ttip, "Throw a flashbang");
  EXPECT_STREQ(ActionWP_Client::FindSettings(ACTIONWP_THROW_GRENADE, frag)->ttip, "Throw a frag grenade");
  EXPECT_STREQ(ActionWP_Client::FindSettings(ACTIONWP_THROW_GRENADE, nullptr)->ttip, "Throw a flashbang");
  EXPECT_EQ(ActionWP_Client::FindSettings(ACTIONWP_TYPE_COUNT, nullptr), ActionWP_Client::GetSettings(0));

  // A greyed ring button says why: the ring greys reload and switch without
  // their weapons, kicking an open door and clearing a window with nothing
  // ahead as not fitting here ("empty"), an unloaded launcher as used up.
  for (int32_t type :
       {ACTIONWP_RELOAD_WEAPON, ACTIONWP_SWITCH_WEAPON, ACTIONWP_DAVE_KICK, ACTIONWP_WINDOW_CLEAR})
    EXPECT_NE(ActionWP_Client::FindSettings(type, nullptr)->ttipEmpty[0], 0) << ActionWP_GetTypeName(type);
  EXPECT_NE(ActionWP_Client::FindSettings(ACTIONWP_GRENADE_LAUNCHER, nullptr)->ttipDisabled[0], 0);
  // Every item a trooper may carry in a pouch or as support gear has its own
  // entry, which says why it does not fit here and, when it counts uses,
  // that none is left.
  int items = 0;
  g_ObjectLibrary->equipment.ForEach([&](const Equipment_Template* e) {
    const std::string binding = e->inventoryBinding ? e->inventoryBinding : "";
    if (e->classBindings.Count() == 0 || (binding != "UtilityPouch" && binding != "SupportGear")) return;
    ++items;
    const sActionWPSettings* own = nullptr;
    for (int32_t i = 0; i < ActionWP_Client::GetSettingsCount() && !own; ++i)
      if (ActionWP_Client::GetSettings(i)->equipmentHash == e->name.hash)
        own = ActionWP_Client::GetSettings(i);
    ASSERT_NE(own, nullptr) << e->GetName() << " has no ring button of its own";
    EXPECT_NE(own->ttipEmpty[0], 0) << e->GetName();
    if (e->quantity & 0xFFFFu) {
      EXPECT_NE(own->ttipDisabled[0], 0) << e->GetName();
      EXPECT_STRNE(own->ttipDisabled, "Not available") << e->GetName();
    }
  });
  EXPECT_GE(items, 8);
  EXPECT_STREQ(ActionWP_Client::GetGoCodeSettings(1).tooltip, "@menu_game_gocodeb_ttip");
  EXPECT_NE(ActionWP_Client::GetGoCodeSettings(5).textures[0], 0u);
  EXPECT_NE(ActionWP_Client::GetAreaTexture(false, 0), ActionWP_Client::GetAreaTexture(true, 0));
}

// A waypoint's own go-code and action rules on an existing waypoint.
TEST_F(Waypoints, GoCodesTurnAnEmptyWaypointIntoAWaitAndBack) {
  Plan();
  DrawPath({Vector3(-3.0f, 0.0f, -7.0f)});
  const uint32_t id = AddWaitingWaypoint(sActionWPData::GOCODE_A);  // the preview given a go-code
  ASSERT_NE(id, 0u);
  EXPECT_EQ(ServerWaypoint(id)->data.type, ACTIONWP_WAIT_FOR_GOCODE);
  auto* wp = static_cast<ActionWP_Client*>(Get(id));
  struct Case {
    int32_t from, code, to;
  };
  const Case cases[] = {
      {ACTIONWP_WAIT_FOR_GOCODE, 0, ACTIONWP_IGNORE},
      {ACTIONWP_IGNORE, 3, ACTIONWP_WAIT_FOR_GOCODE},
      {ACTIONWP_IGNORE, 0, ACTIONWP_WAIT_FOR_GOCODE},
      {ACTIONWP_SPRINT, 0, ACTIONWP_SPRINT},
      {ACTIONWP_WAIT_FOR_GOCODE, 4, ACTIONWP_WAIT_FOR_GOCODE},
  };
  for (const Case& c : cases) {
    wp->action.type = c.from;
    wp->SetGoCode(c.code);
    EXPECT_EQ(wp->action.type, c.to) << c.from << " " << c.code;
    EXPECT_EQ(wp->action.goCode, c.code);
  }
  wp->SetGoCode(sActionWPData::GOCODE_C);
  Steps(6);
  EXPECT_EQ(ServerWaypoint(id)->data.goCode, sActionWPData::GOCODE_C);

  // Waiting for detonation a second time detonates: the resume, then ENTITYEVENT_DETONATE.
  wp->action.type = ACTIONWP_WAITING_FOR_DETONATION;
  const int32_t queued = client->connection.reliableQueue.Count();
  wp->SetAction(ACTIONWP_WAITING_FOR_DETONATION, 0);
  ASSERT_EQ(client->connection.reliableQueue.Count(), queued + 2);
  EXPECT_EQ(client->connection.reliableQueue[queued]->type, int32_t(GameClient::CCMD_RESUME));
  // Another player's charge: the click does nothing.
  trooper->controllerMask = own == 1 ? 2 : 1;
  EXPECT_FALSE(wp->OnDetonateClick());
  EXPECT_EQ(client->connection.reliableQueue.Count(), queued + 2);
  trooper->controllerMask = own;
  EXPECT_TRUE(wp->OnDetonateClick());  // no target: at once
  EXPECT_EQ(client->connection.reliableQueue.Count(), queued + 4);

  // Deleting the only waypoint leaves the trooper a path to where he stands.
  wp->DeleteWaypoint();
  Steps(6);
  ASSERT_EQ(ServerTrooper()->path.Count(), 1);
  EXPECT_NEAR(ServerTrooper()->path.points[0].x, trooper->GetPosition().x, 0.01f);
  EXPECT_NEAR(ServerTrooper()->path.points[0].z, trooper->GetPosition().z, 0.01f);
  EXPECT_EQ(ServerTrooper()->planWaypoints.Count(), 0);
}

// The throw and launcher previews on the sample map.
TEST_F(Waypoints, ThrowPreviewsClampAndLandAsTheWorldAllows) {
  Plan();
  EmptyInventory();
  Give(4, "Frag Grenade");
  ActionWP_Client* wp = g_PreviewWaypoint;
  const Vector3 from(-4.0f, 0.0f, -10.0f);  // outside, south of the house
  wp->SetTransform(1.0f, from, Matrix3());
  wp->action = sActionWPData();
  wp->action.ownerId = trooper->GetId();
  wp->action.position = from;
  wp->action.type = ACTIONWP_THROW_GRENADE;
  wp->action.itemSlot = 4;
  auto throwTo = [&](const Vector3& target) {
    wp->action.point2 = target;
    wp->UpdateThrowArc();
  };

  // 50 m away: a 35 m throw.
  throwTo(from + Vector3(-50.0f, 0.0f, 0.0f));
  EXPECT_NEAR((wp->action.point2 - from).Length(), 35.0f, 1e-3f);
  EXPECT_LE(wp->arcVertices.Count(), ActionWP_Client::kMaxArcVertices);
  EXPECT_GT(wp->arcVertices.Count(), 10);

  // Over open ground the grenade lands by its target: the target is kept.
  const Vector3 open = from + Vector3(-8.0f, 0.0f, -2.0f);
  throwTo(open);
  EXPECT_TRUE(wp->throwLineFree);
  EXPECT_EQ(wp->landingPoint, open);
  EXPECT_NEAR(wp->action.point1.y, 0.9f, 1e-6f);
  // Into the closed house: the line is blocked and the grenade rests where it fell.
  const Vector3 inside(-4.0f, 0.0f, -2.0f);
  throwTo(inside);
  EXPECT_FALSE(wp->throwLineFree);
  EXPECT_NE(wp->landingPoint, inside);
  EXPECT_LT(Vector2(wp->landingPoint.x - inside.x, wp->landingPoint.z - inside.z).Length(), 1.0f);
  // Arc vertices: two per point, the side vector unit and flat.
  ASSERT_GE(wp->arcVertices.Count(), 4);
  const sArcVertex& v = wp->arcVertices[3];
  EXPECT_NEAR(std::hypot(v.sideX, v.sideZ), 1.0f, 1e-4f);
  EXPECT_EQ(wp->arcVertices[2].distance, wp->arcVertices[3].distance);

  // A target straight above the throw origin cannot be reached: no flight, finite values.
  throwTo(Vector3(from.x, 4.0f, from.z));
  EXPECT_TRUE(std::isfinite(wp->action.point1.x) && std::isfinite(wp->action.point1.y));
  EXPECT_TRUE(std::isfinite(wp->action.point2.y) && std::isfinite(wp->landingPoint.y));
  EXPECT_LE(wp->arcVertices.Count(), 2);

  // A fast server: the arc stops at the buffer's end.
  const int fps = g_ServerFPS;
  g_ServerFPS = 999;
  throwTo(from + Vector3(-35.0f, 0.0f, 0.0f));
  g_ServerFPS = fps;
  EXPECT_EQ(wp->arcVertices.Count(), ActionWP_Client::kMaxArcVertices);

  // Blast zones: the frag's bands (3 m kill, 6 m) at the landing point.
  sAreaHighlight* inner = AreaHighlight_Get(wp->areaSlots[0]);
  sAreaHighlight* outer = AreaHighlight_Get(wp->areaSlots[1]);
  ASSERT_TRUE(inner && outer);
  EXPECT_EQ(inner->transform.m[0], 3.0f);
  EXPECT_EQ(outer->transform.m[0], 6.0f);
  EXPECT_EQ(inner->texture, ActionWP_Client::GetAreaTexture(false, 0));
  EXPECT_EQ(outer->texture, ActionWP_Client::GetAreaTexture(true, 0));
  EXPECT_EQ(inner->transform.m[3], wp->landingPoint.x);
  EXPECT_EQ(inner->transform.m[7], -0.5f);

  // The launcher: against the wall it stops 0.1 m short; in the open it lands on the target.
  wp->action.type = ACTIONWP_GRENADE_LAUNCHER;
  const Vector3 wallTarget(-4.0f, 0.0f, 0.0f);  // behind the south wall (z = -5)
  wp->action.point2 = wallTarget;
  wp->UpdateThrowArc();
  EXPECT_NEAR(wp->action.point1.y, 1.8f, 1e-6f);
  EXPECT_LT(wp->landingPoint.z, -5.0f);
  EXPECT_GT(wp->landingPoint.z, -5.5f);
  EXPECT_EQ(wp->landingPoint, wp->action.point2);
  wp->action.point2 = open;
  wp->UpdateThrowArc();
  EXPECT_EQ(wp->landingPoint, open);
  EXPECT_NEAR(wp->action.point2.y, 0.11f, 1e-3f);
  wp->ReleaseVisuals();
  EXPECT_EQ(wp->areaSlots[0], -1);
  EXPECT_FALSE(inner->inUse || outer->inUse);
  EXPECT_TRUE(wp->arcVertices.Count() == 0 && wp->arcInstance == 0);
}

// The spy camera slider's range and the previews' lifetime.
TEST_F(Waypoints, TheSpyCameraSliderSpansHalfACircleAroundTheCamera) {
  Plan();
  ActionWP_Client* wp = g_PreviewWaypoint;
  wp->action = sActionWPData();
  wp->action.ownerId = trooper->GetId();
  wp->action.type = ACTIONWP_SPY_CAMERA;
  // The dial's range runs through 0 degrees when its start lies above its end.
  struct Case {
    Vector3 direction;
    float start, end;
  };
  const Case cases[] = {
      {Vector3(1, 0, 0), 270.5f - 360.0f, 89.5f},
      {Vector3(0, 0, -1), 0.5f, 179.5f},     // a = 90
      {Vector3(-1, 0, 0), 90.5f, 269.5f},    // a = 180
      {Vector3(0, 0, 1), 180.5f, 359.5f},    // a = -90: the end wraps
  };
  GUI::Item* root = g_GUIManager->root;
  for (const Case& c : cases) {
    wp->ReleaseVisuals();
    wp->action.point1 = c.direction;
    wp->RefreshVisuals();
    ASSERT_NE(wp->slider, nullptr);
    EXPECT_NEAR(wp->slider->startValue, c.start, 1e-3f) << c.direction.x << " " << c.direction.z;
    EXPECT_NEAR(wp->slider->endValue, c.end, 1e-3f) << c.direction.x << " " << c.direction.z;
    EXPECT_TRUE(wp->slider->acceptInput);
    EXPECT_TRUE(wp->slider->hidden);
    EXPECT_EQ(wp->slider->parent, root);
    EXPECT_EQ(wp->slider->GetCallback().value, int32_t(wp->GetId()));
  }
  wp->action.point1 = Vector3(0.5f, 0, 0.5f);
  wp->RefreshVisuals();  // a later refresh stores the direction only
  EXPECT_EQ(wp->slider->knobDirection[1], -0.5f);
  EXPECT_NEAR(wp->slider->startValue, 180.5f, 1e-3f);
  const auto dials = [root] {
    int32_t n = 0;
    for (GUI::Item* c = root->FirstChild(); c; c = c->NextSibling())
      n += c->GetType() == GUI::TYPE_SLIDER && c->name.hash == Utils::HashName("#waypoint_camera_slider");
    return n;
  };
  const int32_t sliders = dials();
  wp->ReleaseVisuals();
  EXPECT_EQ(dials(), sliders - 1);
}

namespace {
// Overwrites n bits of a bit stream (first bit lowest) from bit position `at`.
void SetBits(uint8_t* data, int32_t at, int32_t n, uint32_t value) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t bit = at + i;
    data[bit / 8] = uint8_t((data[bit / 8] & ~(1u << (bit % 8))) | (((value >> i) & 1u) << (bit % 8)));
  }
}
constexpr int32_t kRecordBits = sActionWPData::kWireBits + 1;  // the record and the reserve bit
}  // namespace

// A record the server should never send keeps the old one; a waypoint whose
// owner is no human is cleared here only and goes at its next update.
TEST_F(Waypoints, BadRecordsAndOrphansAreHandledHere) {
  nettest::LogCapture log;
  Plan();
  DrawPath({Vector3(-3.0f, 0.0f, -7.0f)});
  const uint32_t id = AddWaitingWaypoint(sActionWPData::GOCODE_D);
  ASSERT_NE(id, 0u);
  auto* wp = static_cast<ActionWP_Client*>(Get(id));
  const sActionWPData before = wp->action;

  uint8_t bytes[256] = {};
  BitPacker out;
  out.Init(bytes, sizeof(bytes));
  ServerWaypoint(id)->WriteSnapshot(&out);
  const int32_t bits = out.bytePos * 8 + out.bitPos;
  const int32_t record = bits - kRecordBits;
  SetBits(bytes, record + 12, 6, 63);  // type 63
  BitPacker in;
  in.Init(bytes, out.BytesUsed());
  wp->ReadSnapshot(&in);
  EXPECT_EQ(in.bytePos * 8 + in.bitPos, bits);  // the reserve bit is read too
  EXPECT_EQ(wp->action.type, before.type);
  EXPECT_EQ(wp->action.goCode, before.goCode);
  EXPECT_TRUE(log.Has("ActionWP_Client::ReadSnapshot() waypoint " + std::to_string(id) + ": malformed action record"));

  // The owner id names a door: nothing is sent, the action is cleared, the waypoint goes.
  SetBits(bytes, record + 12, 6, ACTIONWP_WAIT_FOR_GOCODE);
  SetBits(bytes, record, 12, kFrontDoor);
  const int32_t queued = client->connection.reliableQueue.Count();
  in.Init(bytes, out.BytesUsed());
  wp->ReadSnapshot(&in);
  EXPECT_EQ(wp->action.type, ACTIONWP_IGNORE);
  EXPECT_EQ(client->connection.reliableQueue.Count(), queued);
  wp->Update(0);
  EXPECT_TRUE(wp->markedForDeletion);
  EXPECT_TRUE(log.Has("[Error] waypoint with NULL owner, wp_id=" + std::to_string(id) + "\n"));
}

// A breaching charge: its ghost and zones behind the door, the flags it took
// given back exactly, and the planted charge leaving a path that no longer crosses the door.
TEST_F(Waypoints, TheChargePreviewGivesBackWhatItTook) {
  Plan();
  EmptyInventory();
  Give(8, "Breaching Charge");
  DrawPath({kOutsideFrontDoor, Vector3(-3.0f, 0.0f, -7.5f)});
  const int32_t index = ClosestPathIndex(kOutsideFrontDoor, 0.3f);
  ASSERT_GT(index, 0);
  ActionWP_Client* preview = g_PreviewWaypoint;
  preview->action = sActionWPData();
  preview->action.ownerId = trooper->GetId();
  preview->action.position = trooper->mainPath.Point(index);
  preview->action.pathIndex = index;
  preview->action.targetId = kFrontDoor;
  preview->SetTransform(1.0f, preview->action.position, Matrix3());
  preview->SetAction(ACTIONWP_PLANT_EXPLOSIVES, 8);
  EXPECT_NEAR(preview->action.point2.z, -5.025f, 1e-3f);  // the door's outer face
  EXPECT_NEAR(preview->action.point1.z, -1.0f, 1e-3f);
  preview->RefreshVisuals();
  ASSERT_NE(preview->chargePreview, nullptr);
  EXPECT_EQ(preview->chargePreview->sprite, nullptr);
  EXPECT_NEAR(preview->chargeBack1.z, -4.925f, 1e-3f);
  sAreaHighlight* kill = AreaHighlight_Get(preview->areaSlots[0]);
  sAreaHighlight* blast = AreaHighlight_Get(preview->areaSlots[1]);
  ASSERT_TRUE(kill && blast);
  EXPECT_EQ(kill->kind, 2);
  EXPECT_FLOAT_EQ(kill->coneWidth, 0.55f);  // half the charge's area1WidthMeters
  EXPECT_FLOAT_EQ(blast->coneLength, 4.0f);
  EXPECT_GT(kill->transform.m[11], -5.0f);  // centred inside the house
  EXPECT_EQ(kill->texture, ActionWP_Client::GetAreaTexture(false, 0));

  // Two humans behind the door: one that blocks and one (a body, say) that does not.
  auto* blocker = static_cast<Entity_Client*>(Get(41));
  auto* body = static_cast<Entity_Client*>(Get(13));
  ASSERT_TRUE(blocker && body && blocker->collisionSlot >= 0 && body->collisionSlot >= 0);
  blocker->SetTransform(1.0f, Vector3(-4.0f, 0.0f, -4.3f), Matrix3());
  body->SetTransform(1.0f, Vector3(-3.8f, 0.0f, -4.0f), Matrix3());
  CollisionWorld* world = client->collisionWorld;
  const uint32_t bodyFlags = world->GetSlot(body->collisionSlot)->flags & ~uint32_t(PHYSICS_BLOCKS_MOVEMENT);
  world->GetSlot(body->collisionSlot)->flags = bodyFlags;
  world->SetSlotFlags(body->collisionSlot, bodyFlags);
  const uint32_t blockerFlags = world->GetSlot(blocker->collisionSlot)->flags | PHYSICS_BLOCKS_MOVEMENT;
  world->GetSlot(blocker->collisionSlot)->flags = blockerFlags;
  preview->ClearBlockingBehindCharge();
  EXPECT_EQ(world->GetSlot(blocker->collisionSlot)->flags & PHYSICS_BLOCKS_MOVEMENT, 0u);
  // A cut made where the charge sits is closed again with the preview.
  Wall_Client* cut = LinkedList<Wall_Client>::ClassList().FirstOwner();
  ASSERT_NE(cut, nullptr);
  cut->AddCutPoint(preview->chargeBack1);
  const int32_t cuts = cut->cutPoints.count;
  preview->ReleaseVisuals();
  EXPECT_EQ(cut->cutPoints.count, cuts - 1);
  EXPECT_EQ(world->GetSlot(blocker->collisionSlot)->flags, blockerFlags);
  EXPECT_EQ(world->GetSlot(body->collisionSlot)->flags, bodyFlags);
  EXPECT_EQ(preview->chargePreview, nullptr);

  // Planted: the waypoint waits for detonation; the path never crosses the
  // door, so the server is asked to drop it from the trooper's plan.
  preview->Net_SendAddAction();
  Steps(10);
  ASSERT_EQ(ServerTrooper()->planWaypoints.Count(), 1);
  const uint32_t id = ServerTrooper()->planWaypoints[0]->id;
  EXPECT_EQ(ServerWaypoint(id)->data.type, ACTIONWP_PLANT_EXPLOSIVES);
  ASSERT_TRUE(StepUntil([&] { return Get(id) != nullptr; }));
  Steps(3);
  auto* wp = static_cast<ActionWP_Client*>(Get(id));
  wp->Net_OnEntityEvent(1, ActionWP_Client::EVENT_CHARGE_PLANTED, 0, nullptr);
  EXPECT_EQ(wp->action.type, ACTIONWP_WAITING_FOR_DETONATION);
  EXPECT_EQ(wp->shapes.Count(), 2);  // now with the box around the door
  Steps(6);
  EXPECT_EQ(ServerTrooper()->planWaypoints.Count(), 0);
}

namespace {
// A client whose user folder holds its own "data/action_waypoints.xml".
class ButtonFile : public ClientFixture {
 protected:
  void Load(const std::string& text) {
    const std::string folder = std::string(g_UserFolder) + "/data";
    mkdir(folder.c_str(), 0755);
    FILE* f = fopen((folder + "/action_waypoints.xml").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    g_FileManager->Init();
    ActionWP_Client::LoadSettings();
  }
};
}  // namespace

TEST_F(ButtonFile, EntriesAreBoundedAndPrefixesStayInTheData) {
  nettest::LogCapture log;
  const std::string longName(40, 'n'), longText(80, 't');
  std::string text = "<Buttons><defaults buttonNormal=\"data/textures/gui_ingame/waypoints/button_normal.dds\"/>";
  text += "<wp type=\"SPRINT\" ui_prefix=\"../../etc/x\"/>";
  text += "<wp type=\"dave_kick\" equipment=\"" + longName + "\" ttip=\"" + longText + "\"/>";
  text += "<wp type=\"CROWBAR\" ui_prefix=\"/data/textures/gui_ingame/waypoints/kick\"/>";
  for (int32_t i = 0; i < 70; ++i) text += "<wp type=\"RELOAD_WEAPON\"/>";
  text += "</Buttons>";
  Load(text);
  ASSERT_EQ(ActionWP_Client::GetSettingsCount(), ActionWP_Client::kMaxSettings);
  const uint32_t normal = g_TextureManager.Load("data/textures/gui_ingame/waypoints/button_normal.dds", true);
  const sActionWPSettings* sprint = ActionWP_Client::GetSettings(0);
  EXPECT_EQ(sprint->type, ACTIONWP_SPRINT);
  EXPECT_EQ(sprint->normalTexture, normal);  // the defaults
  EXPECT_TRUE(log.Has("ui_prefix \"../../etc/x\" leaves the data folders"));
  EXPECT_TRUE(log.Has("ui_prefix \"/data/textures/gui_ingame/waypoints/kick\" leaves the data folders"));
  EXPECT_EQ(ActionWP_Client::GetSettings(2)->normalTexture, normal);
  const sActionWPSettings* unknown = ActionWP_Client::GetSettings(1);
  EXPECT_EQ(unknown->type, ACTIONWP_IGNORE);  // names are exact
  EXPECT_EQ(std::string(unknown->equipment), longName.substr(0, 31));
  EXPECT_EQ(unknown->equipmentHash, Utils::HashName(longName.substr(0, 31).c_str()));
  EXPECT_EQ(std::string(unknown->ttip), longText.substr(0, 63));
  EXPECT_STREQ(unknown->ttipEmpty, "");

  // A file that does not parse leaves the table empty; lookups get an empty entry.
  Load("<Buttons><wp type=\"SPRINT\"");
  EXPECT_EQ(ActionWP_Client::GetSettingsCount(), 0);
  const sActionWPSettings* none = ActionWP_Client::FindSettings(ACTIONWP_SPRINT, nullptr);
  EXPECT_EQ(none->type, ACTIONWP_IGNORE);
  EXPECT_EQ(none->normalTexture, 0u);
}

// A throw chosen on a waypoint: its target is made and dragged at once, the
// input record selects it for the trooper, and the server gets the throw.
TEST_F(Waypoints, AThrowStartsDraggingItsNewTarget) {
  Plan();
  EmptyInventory();
  Give(4, "Frag Grenade");
  DrawPath({Vector3(-3.0f, 0.0f, -7.0f)});
  const uint32_t id = AddWaitingWaypoint(sActionWPData::GOCODE_NONE);
  ASSERT_NE(id, 0u);
  auto* wp = static_cast<ActionWP_Client*>(Get(id));
  g_GameInput->buttons[0].point = Vector3(-8.0f, 0.0f, -12.0f);  // the cursor's pick
  wp->SetAction(ACTIONWP_THROW_GRENADE, 4);
  ASSERT_NE(wp->throwTarget, nullptr);
  EXPECT_EQ(g_GameInput->pendingTargetPlacement, 0);
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_THROW_TARGET_DRAG);
  EXPECT_EQ(g_GameInput->selectedId, wp->throwTarget->GetId());
  EXPECT_EQ(g_SelectedHuman, trooper);
  EXPECT_EQ(GameInput::GetControlledHuman(wp->throwTarget), trooper);
  EXPECT_EQ(GameInput::GetControlledHuman(wp), trooper);
  EXPECT_EQ(GameInput::GetControlledHuman(Get(kFrontDoor)), nullptr);
  EXPECT_GT(wp->arcVertices.Count(), 4);
  // The arc is a render instance over a strip of 2048 vertices that holds the flight.
  const int32_t arcIndex = wp->arcInstance;
  RenderInstance3D* arc = g_GameRenderer->GetRenderInstance(arcIndex);
  ASSERT_NE(arc, nullptr);
  VertexBuffer* strip = arc->vertexBuffer;
  ASSERT_TRUE(strip && strip->vbo && strip->vao);
  EXPECT_EQ(arc->primitive, PRIM_TRIANGLE_STRIP);
  EXPECT_EQ(arc->skipCastShadows, 1);
  EXPECT_EQ(arc->gossaoCastHeight, 13.0f);
  EXPECT_EQ(strip->layout.GetStride(), int32_t(sizeof(sArcVertex)));
  EXPECT_EQ(strip->drawCount, wp->arcVertices.Count());
  // (What the buffer holds and how the path pass draws it: the ribbon pixel tests.)
  Steps(6);
  EXPECT_EQ(ServerWaypoint(id)->data.type, ACTIONWP_THROW_GRENADE);
  EXPECT_EQ(ServerWaypoint(id)->data.itemSlot, 4);
  EXPECT_EQ(ServerWaypoint(id)->data.point2, wp->action.point2);

  // Another player's trooper is not selected through its waypoint.
  trooper->controllerMask = own == 1 ? 2 : 1;
  g_GameInput->SetSelectedHuman(wp);
  EXPECT_EQ(g_SelectedHuman, nullptr);
  EXPECT_EQ(g_GameInput->selectedId, 0u);
  trooper->controllerMask = own;
  // A selection whose entity is gone is dropped, and the drag with it.
  g_GameInput->SetSelectedHuman(wp->throwTarget);
  wp->ReleaseVisuals();
  // The arc's instance and its strip are freed with the visuals.
  EXPECT_EQ(wp->arcInstance, 0);
  EXPECT_EQ(g_GameRenderer->GetRenderInstance(arcIndex), nullptr);
  EXPECT_EQ(strip->vbo, 0u);
  Steps(2);
  g_GameInput->ValidateSelection();
  EXPECT_EQ(g_GameInput->selectedId, 0u);
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_NONE);
  // A new target, left for the map's end to take with its waypoint.
  wp->RefreshVisuals();
  EXPECT_NE(wp->throwTarget, nullptr);
}
