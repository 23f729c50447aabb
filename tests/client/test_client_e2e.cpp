// The client and the real server in one process, as the frame loop runs
// them, on the shipped sample map with a lossy, slow loop-back ring.
#include "client_test_support.h"
#include "world_test_support.h"
#include "scripted_peer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "client/entities/decal_client.h"
#include "client/sound/soundmanager.h"
#include "client/entities/deployslot_client.h"
#include "client/entities/entity_client.h"
#include "client/entities/envparticles_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/game_client_effects.h"
#include "client/render/renderfx.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/particlesystem.h"
#include "client/roster.h"
#include "common/animationlibrary/animationlibrary.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/loadout.h"
#include "common/human_snapshot/humancommand.h"
#include "common/human_snapshot/human_snapshot.h"
#include "common/human_snapshot/pathedit.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/netglobals.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/equipment_server/equipment_server.h"
#include "server/human_server/human_server.h"
#include "server/server_test_support.h"
#include "sound/wave_capture.h"

using namespace cltest;

namespace {

// Every record the client decoded equals the server's of that time. A
// decoded snapshot keeps the records its delta removed, marked so: they are
// not the server's.
void ExpectSame(const sSnapshot& got, const sSnapshot& server, uint32_t time) {
  std::vector<const sSnapshot::sEntity*> live;
  for (const sSnapshot::sEntity& e : got.entities)
    if (!(e.flags & sSnapshot::sEntity::FLAG_REMOVED)) live.push_back(&e);
  ASSERT_EQ(int32_t(live.size()), server.entities.Count()) << time;
  EXPECT_EQ(uint16_t(got.mapLoadCounter), uint16_t(server.mapLoadCounter)) << time;
  EXPECT_EQ(got.gameTime, server.gameTime) << time;
  EXPECT_EQ(got.runState, server.runState) << time;
  EXPECT_EQ(got.gameFlags, server.gameFlags) << time;
  for (int32_t i = 0; i < int32_t(live.size()); ++i) {
    const sSnapshot::sEntity& a = *live[size_t(i)];
    const sSnapshot::sEntity& b = server.entities[i];
    EXPECT_EQ(a.id, b.id) << time;
    EXPECT_EQ(a.templateHash, b.templateHash) << time;
    if (a.flags & sSnapshot::sEntity::FLAG_UNCHANGED) continue;
    ASSERT_EQ(a.size, b.size) << time << " entity " << a.id;
    EXPECT_EQ(memcmp(a.state, b.state, a.size), 0) << time << " entity " << a.id;
  }
}
}  // namespace

TEST_F(World, SampleMissionOverALossyLinkDecodesEverySnapshotAndLeavesClean) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  g_NetPacketLossPercent = 20;
  g_NetLatencyMinMs = 20;
  g_NetLatencyMaxMs = 150;

  uint32_t checked = 0;
  uint32_t newestChecked = 0;
  int32_t probes = 0;
  bool requested = false, entered = false, deployed = false, resumed = false;
  for (int32_t frame = 0; frame < 2000; ++frame) {
    Step();

    // What the menus will do: start the map of the mission select; the
    // client loads it when the server announces it.
    GameClient::sServerConnection& c = client->connection;
    if (client->GetState() == GAMECLIENT_STATE_MENUS && !requested) {
      requested = true;
      client->currentMapIndex = client->FindMap(kSampleMap);
      ASSERT_GE(client->currentMapIndex, 0);
      Game::RestartMap();
    } else if (requested && !entered && client->GetState() == GAMECLIENT_STATE_IN_MAP) {
      entered = true;
    } else if (entered && !deployed && (client->gameFlags & GAMEFLAG_DEPLOY)) {
      client->TogglePause();  // confirms the deployment
      deployed = true;
    } else if (deployed && !resumed && !(client->gameFlags & GAMEFLAG_DEPLOY) &&
               (client->gameFlags & GAMEFLAG_PAUSE)) {
      client->TogglePause();  // ends the planning pause: the world runs
      resumed = true;
    }

    // A reliable message now and then, each with its own name. Queued between
    // the server's steps, it takes the next update's time, as the tick's own do.
    if (entered && frame % 40 == 0 && probes < 30) {
      BitPacker* out = server->Net_QueueMessage(true, SMSG_CLIENT_JOINED, 1, nullptr, 0);
      out->WriteBits(0, 8);
      out->WriteString(("probe" + std::to_string(probes++)).c_str());
      GameServer::MessageQueue& queue = server->GetClient(0)->reliableQueue;
      queue[queue.Count() - 1]->stamp = int32_t(server->serverTime + 1);
    }

    for (const GameClient::sReceivedSnapshot& entry : c.ring) {
      const uint32_t time = entry.snapshot.time;
      if (time == 0 || time <= newestChecked) continue;
      const sSnapshot* sent = server->FindSnapshot(time);
      ASSERT_NE(sent, nullptr) << time;
      ExpectSame(entry.snapshot, *sent, time);
      ++checked;
    }
    for (const GameClient::sReceivedSnapshot& entry : c.ring)
      if (entry.snapshot.time > newestChecked) newestChecked = entry.snapshot.time;
  }

  EXPECT_TRUE(entered && deployed && resumed);
  EXPECT_NE(server->runState, RUNSTATE_WAITING);
  EXPECT_GT(checked, 500u);
  // One player: every update is applied on arrival, the game time is the snapshot's.
  EXPECT_EQ(client->gameTime, client->currentGameTime);
  EXPECT_GT(client->gameTime, 1000);
  for (int32_t i = 0; i < probes; ++i)
    EXPECT_EQ(log.Count("Client probe" + std::to_string(i) + " (index=0) has joined the game\n"), 1) << i;

  // Leaving: the server unloads its map and both pools are whole again. The
  // leave goes once over the loop-back ring, which loses nothing untuned.
  g_NetPacketLossPercent = 0;
  g_CurrentGame = client;
  client->LeaveMap();
  for (int32_t frame = 0; frame < 100; ++frame) Step();
  EXPECT_EQ(server->map, nullptr);
  EXPECT_EQ(server->GetClient(0)->state, GameServer::CLIENT_FREE);
  EXPECT_EQ(client->Net_FreeMessageCount(), client->Net_MessagePoolSize());
  EXPECT_EQ(server->Net_FreeMessageCount(), server->Net_MessagePoolSize());
  EXPECT_EQ(client->Net_MessagePoolSize(), pool);

  ExpectNoErrors(log, boxes);
  // What the server itself sends is always within the bounds the client holds a host's values to.
  EXPECT_EQ(log.Count("out of range, held in range"), 0);
}

TEST_F(World, TheClientMirrorsTheServersWorldOverALossyLink) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  g_NetPacketLossPercent = 20;
  g_NetLatencyMinMs = 20;
  g_NetLatencyMaxMs = 150;
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  ASSERT_GE(client->FindMap(kSampleMap), 0);  // from the bundle

  // Three loads, three seeds: the same spawns on both sides.
  uint32_t seeds[3];
  for (uint32_t& seed : seeds) {
    Restart();
    ExpectSameMap();
    seed = client->mapSeed;
  }
  EXPECT_FALSE(seeds[0] == seeds[1] && seeds[1] == seeds[2]);
  EXPECT_EQ(log.Count("Preloading some things...\n"), 1);

  Deploy();
  for (int32_t i = 0; i < 40; ++i) Step();
  ExpectEveryNetworkedEntity();

  // A trooper walks a server path; its client copy ends where it stops.
  Vector3 from;
  Human_Server* trooper = WalkATrooper(Vector3(1.5f, 0.0f, -2.5f), &from);
  ASSERT_NE(trooper, nullptr);
  ASSERT_TRUE(StepUntil([&] { return !trooper->HasPathPointsLeft() && !trooper->IsMoving(); }));
  for (int32_t i = 0; i < 30; ++i) Step();
  const Entity_Common* copy = client->GetEntity(trooper->id);
  ASSERT_NE(copy, nullptr);
  EXPECT_GT((trooper->GetPosition() - from).Length(), 1.0f);
  for (int32_t a = 0; a < 3; ++a)
    EXPECT_NEAR(copy->GetPosition()[a], trooper->GetPosition()[a], 0.0061f) << a;

  // An entity made while the mission runs, its reliable event, its removal.
  g_CurrentGame = server;
  Entity_Server* crate = server->CreateEntity("Crate", nullptr);
  ASSERT_NE(crate, nullptr);
  crate->Init();
  crate->SetTransform(1.0f, Vector3(-3.0f, 0.0f, -9.0f), Matrix3());
  const uint32_t crateId = crate->id;
  ASSERT_TRUE(StepUntil([&] { return client->GetEntity(crateId) != nullptr; }));
  EXPECT_EQ(client->GetEntity(crateId)->entityTemplate, crate->entityTemplate);
  g_CurrentGame = server;
  BitPacker* event = crate->Net_BeginReliableEvent(ENTITYEVENT_SOUND, kAllClients);
  event->WriteVector3Raw(crate->GetPosition());
  event->WriteBits(int32_t(crateId), 32);
  event->WriteBits(int32_t(Utils::HashName("charge_explode")), 32);  // overlapping: each play a source
  // Queued between the server's steps: it takes the next update's time, as the tick's own do.
  GameServer::MessageQueue& queue = server->GetClient(0)->reliableQueue;
  queue[queue.Count() - 1]->stamp = int32_t(server->serverTime + 1);
  ASSERT_TRUE(StepUntil([&] { return Playing("charge_explode", int32_t(crateId)) != nullptr; }));
  int32_t most = 0;
  for (int32_t i = 0; i < 60; ++i) {
    Step();
    most = std::max(most, PlayingCount("charge_explode", int32_t(crateId)));
  }
  EXPECT_EQ(most, 1);  // once, whatever was sent again
  crate->markedForDeletion = true;
  ASSERT_TRUE(StepUntil([&] { return client->GetEntity(crateId) == nullptr; }));
  for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next)
    EXPECT_FALSE(n->owner->markedForDeletion);  // a removed entity lasts no frame

  // An announcement of the map already loaded changes nothing.
  const int32_t loads = log.Count("GameClient::LoadMap(data/maps/sample_house.xml) ...\n");
  for (int32_t i = 0; i < 5; ++i) {
    BitPacker* out = server->Net_QueueMessage(false, SMSG_MAP_INFO, kAllClients, nullptr, 0);
    out->WriteBits(server->mapLoadCounter, 16);
    out->WriteBits(int32_t(server->mapSeed), 32);
    out->WriteBits(int32_t(Utils::HashName(kSampleMap)), 32);
    Step();
  }
  for (int32_t i = 0; i < 20; ++i) Step();
  EXPECT_EQ(log.Count("GameClient::LoadMap(data/maps/sample_house.xml) ...\n"), loads);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP);

  while (frames < 2000) Step();

  // Leaving ends with no entity and every message back in the pool.
  g_NetPacketLossPercent = 0;
  g_CurrentGame = client;
  client->LeaveMap();
  for (int32_t i = 0; i < 60; ++i) Step();
  EXPECT_EQ(client->entityList.count, 0);
  for (const Entity_Common* e : client->entities) EXPECT_EQ(e, nullptr);
  EXPECT_EQ(client->Net_FreeMessageCount(), client->Net_MessagePoolSize());
  EXPECT_EQ(client->Net_MessagePoolSize(), pool);
  EXPECT_EQ(server->map, nullptr);

  ExpectNoErrors(log, boxes);
}

namespace {
// The world with a second player on the peer transport, in the sample mission.
class TwoPlayers : public World {
 protected:
  void Join() {
    g_PeerTransport = &peer;
    ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
    Restart();
    peer.Send(server->serverTime, {{CCMD_CLIENT_NAME, ScriptedPeer::Text("Second")}});
    ASSERT_TRUE(StepUntil([&] { return client->CountPlayers() == 2; }));
    peer.Send(server->serverTime, {{CCMD_ENTER_GAME, ScriptedPeer::Text(kSampleMap)}});
  }
  ScriptedPeer peer;
};
}  // namespace

TEST_F(TwoPlayers, EntitiesMoveBetweenTheLastTwoSnapshots) {
  Join();
  // The peer keeps talking, and stays in the mission without troopers.
  beforeClient = [&] {
    if (frames % 10 == 0) {
      peer.Send(server->serverTime, {{CCMD_DEPLOY_DONE, {}}, {CCMD_RESUME, {1}}});
    }
  };
  Deploy();
  for (int32_t i = 0; i < 40; ++i) Step();

  Vector3 from;
  Human_Server* trooper = WalkATrooper(Vector3(0.0f, 0.0f, -3.0f), &from);
  ASSERT_NE(trooper, nullptr);
  auto* copy = static_cast<Entity_Client*>(client->GetEntity(trooper->id));
  ASSERT_NE(copy, nullptr);

  // While it walks: the copy lies between the two snapshots it goes between,
  // and the share of the way never passes 1.
  int32_t between = 0;
  for (int32_t i = 0; i < 200; ++i) {
    Step();
    const float t = Entity_Client::InterpolationFactor(client->interpolationClock,
                                                       client->currentSnapshotTime, client->nextSnapshotTime);
    EXPECT_LE(t, 1.0f);
    if (copy->IsResting()) continue;
    const Vector3 lo = copy->previousPosition, hi = copy->targetPosition;
    for (int32_t a = 0; a < 3; ++a) {
      EXPECT_GE(copy->GetPosition()[a], std::min(lo[a], hi[a]) - 1e-4f) << i;
      EXPECT_LE(copy->GetPosition()[a], std::max(lo[a], hi[a]) + 1e-4f) << i;
    }
    ++between;
  }
  EXPECT_GT(between, 20);
  EXPECT_GT(client->QueuedUpdates(), 0u);  // the interpolation path, not the one of a lone player

  // Once it stands, the copy rests and is not moved again.
  ASSERT_TRUE(StepUntil([&] { return !trooper->IsMoving() && !trooper->HasPathPointsLeft(); }));
  ASSERT_TRUE(StepUntil([&] { return copy->IsResting(); }));
  const Vector3 rested = copy->GetPosition();
  for (int32_t i = 0; i < 30; ++i) {
    Step();
    EXPECT_EQ(copy->GetPosition(), rested);
  }
  for (int32_t a = 0; a < 3; ++a) EXPECT_NEAR(rested[a], trooper->GetPosition()[a], 0.0061f) << a;
}

// Kept plans on the sample map: a fresh user folder gets its roster, two of
// its troopers deploy, their plan is kept when it starts to run, and after a
// restart and the same deployment the kept plan alone gives the server the
// same paths and door reservation.
TEST_F(World, ARestartedMapGetsThePlanBackAfterTheSameDeployment) {
  constexpr uint32_t kDoorId = 3;
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  g_Options.keepPlans = true;
  const std::string rosterFile = std::string(g_UserFolder) + "/roster.xml";
  unlink(rosterFile.c_str());  // a first start
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  ASSERT_EQ(access(rosterFile.c_str(), F_OK), 0);
  ASSERT_EQ(Roster::Squads().Count(), 1);
  const sSquad& squad = *Roster::Squads()[0];
  ASSERT_EQ(squad.trooperCount, 20);
  const uint32_t own = 1u << (client->connection.ownPlayerIndex & 3);

  // The deploy screen's part: the first two roster troopers on the first two
  // slots. The client's copies of them, once the snapshots say they are its.
  std::vector<Human_Client*> mine;
  auto deploy = [&] {
    g_CurrentGame = client;
    LinkedList<DeploySlot_Client>* n = LinkedList<DeploySlot_Client>::ClassList().first;
    for (int32_t k = 0; k < 2; ++k, n = n->next) {
      ASSERT_NE(n, nullptr);
      sTrooperLoadout loadout;
      Roster::FillLoadout(squad.troopers[k], &loadout);
      loadout.deployPosition = n->owner->GetPosition();
      BitPacker* out = n->owner->Net_BeginReliableEvent(ENTITYEVENT_DEPLOY_ASSIGN, kAllClients);
      out->WriteBits(int32_t(squad.troopers[k].unit.hash), 32);
      out->WriteBits(int32_t(squad.troopers[k].className.hash), 32);
      Gameplay_WriteLoadout(out, loadout);
    }
    for (int32_t i = 0; i < 20; ++i) Step();
    client->TogglePause();
    ASSERT_TRUE(StepUntil([&] { return !(client->gameFlags & GAMEFLAG_DEPLOY); }));
    ASSERT_TRUE(StepUntil([&] { return client->gameFlags & GAMEFLAG_PAUSE; }));
    mine.clear();
    for (LinkedList<Human_Server>* h = LinkedList<Human_Server>::ClassList().first; h; h = h->next) {
      if (h->owner->humanType != HUMAN_GOODGUY || h->owner->controllerMask != own) continue;
      auto* copy = dynamic_cast<Human_Client*>(client->GetEntity(h->owner->id));
      ASSERT_NE(copy, nullptr) << h->owner->id;
      mine.push_back(copy);
    }
    ASSERT_EQ(mine.size(), 2u);
    ASSERT_TRUE(StepUntil([&] { return mine[0]->controllerMask == own && mine[1]->controllerMask == own; }));
  };
  auto serverHuman = [&](const Human_Client* h) { return dynamic_cast<Human_Server*>(server->GetEntity(h->GetId())); };

  // First run: the player draws two paths and reserves door 3; the plan is kept when it starts to run.
  Restart();
  deploy();
  ASSERT_EQ(mine.size(), 2u);
  const std::vector<std::vector<Vector3>> drawn = {
      {mine[0]->GetPosition(), {-4.5f, 0, -6.5f}, {-4.45f, 0, -5.6f}},
      {mine[1]->GetPosition(), {-3.0f, 0, -7.0f}},
  };
  for (size_t i = 0; i < 2; ++i)
    for (const Vector3& p : drawn[i]) mine[i]->mainPath.path.AddPoint(p);
  ASSERT_NE(client->GetEntity(kDoorId), nullptr);
  client->GetEntity(kDoorId)->SetReservedBy(mine[0]->GetId());
  EXPECT_EQ(log.Count("GameClient::SavePlan() took "), 0);
  client->TogglePause();
  ASSERT_TRUE(StepUntil([&] { return !(client->gameFlags & GAMEFLAG_PAUSE); }));
  for (int32_t i = 0; i < 5; ++i) Step();
  EXPECT_EQ(log.Count("GameClient::SavePlan() took "), 1);

  ExpectNoErrors(log, boxes);

  // Restart and the same deployment: the kept plan goes out without drawing anything.
  // (At the load the map's own two troopers stand on the first two spots, where the plan starts.)
  Restart();
  EXPECT_EQ(log.Count("[Error] GameClient::LoadPlan() cannot load plan for human at "), 0);
  log.Clear();
  deploy();
  ASSERT_EQ(mine.size(), 2u);
  for (int32_t i = 0; i < 10; ++i) Step();
  for (size_t i = 0; i < 2; ++i) {
    Human_Server* s = serverHuman(mine[i]);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->path.Count(), int32_t(drawn[i].size())) << i;
    for (size_t p = 0; p < drawn[i].size(); ++p) {
      EXPECT_NEAR(s->path.points[int32_t(p)].x, drawn[i][p].x, 0.01f) << i << " " << p;
      EXPECT_NEAR(s->path.points[int32_t(p)].z, drawn[i][p].z, 0.01f) << i << " " << p;
    }
  }
  EXPECT_EQ(server->GetEntity(kDoorId)->GetReservedBy(), mine[0]->GetId());
  EXPECT_FALSE(log.Has("cannot load plan"));
  ExpectNoErrors(log, boxes);
}

namespace {
// Main-path points of the client copy equal the server's path, within `tolerance`.
void ExpectSamePath(const PlannedPath& mine, const sPath& server, float tolerance) {
  ASSERT_EQ(mine.Count(), server.Count());
  for (int32_t i = 0; i < mine.Count(); ++i) {
    EXPECT_NEAR(mine.Point(i).x, server.points[i].x, tolerance) << i;
    EXPECT_NEAR(mine.Point(i).z, server.points[i].z, tolerance) << i;
  }
}

// The player draws a path of a few mouse moves from where the trooper
// stands, then a detour from its point 20 that rejoins it at point 29 (the
// client is the current game).
void DrawPathAndDetour(Human_Client* trooper) {
  const Vector3 at = trooper->GetPosition();
  trooper->BeginPathEdit(at.x, at.z, 0);
  for (int32_t k = 1; k <= 8; ++k) trooper->CommitPathEdit(at.x + 0.5f * float(k), at.z);
  const int32_t count = trooper->mainPath.Count();
  ASSERT_GT(count, 45);
  const Vector3 from = trooper->mainPath.Point(20), to = trooper->mainPath.Point(29);
  trooper->BeginPathEdit(from.x, from.z, 20);
  ASSERT_EQ(trooper->pathEditMode, Human_Client::PATHEDIT_DETOUR);
  trooper->CommitPathEdit(from.x + 0.3f, from.z + 0.6f);
  trooper->CommitPathEdit(to.x, to.z);
  // The detour's end meets the segment that ends at point 30 (a tie goes to the later segment).
  ASSERT_EQ(trooper->spliceEnd, 30);
  // The commit as the input side sends it, and applies it here.
  uint8_t commit[16];
  BitPacker local;
  local.Init(commit, sizeof(commit));
  PlanPath::WritePathEditHeader(&local, PlanPath::sPathEdit::MODE_COMMIT, uint32_t(trooper->spliceStart),
                                uint32_t(trooper->spliceEnd), 0);
  BitPacker* out = trooper->Net_BeginReliableEvent(Human_Client::EVENT_PATH_EDIT, kAllClients);
  out->WriteBytes(commit, local.BytesUsed());
  const int32_t insertCount = trooper->insertPath.Count();
  local.Init(commit, local.BytesUsed());
  trooper->Net_OnEntityEvent(1, Human_Client::EVENT_PATH_EDIT, 0, &local);
  ASSERT_EQ(trooper->mainPath.Count(), count - 10 + insertCount);
}
}  // namespace

TEST_F(World, ClientHumansMirrorTheServersAndTheDrawnPathReachesIt) {
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  Restart();
  Deploy();
  client->TogglePause();  // planning
  ASSERT_TRUE(StepUntil([&] { return client->gameFlags & GAMEFLAG_PAUSE; }));
  for (int32_t i = 0; i < 20; ++i) Step();

  Human_Client* trooper = nullptr;
  int32_t compared = 0;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
    Human_Client* h = n->owner;
    auto* s = dynamic_cast<Human_Server*>(server->GetEntity(h->GetId()));
    ASSERT_NE(s, nullptr) << h->GetId();
    if (h->hidden) continue;  // fog of war: the client is not told about hidden hostiles
    sHumanSnapshotState st;
    s->GetSnapshotState(st);
    SCOPED_TRACE(h->templateName);
    for (int32_t a = 0; a < 3; ++a) EXPECT_NEAR(h->GetPosition()[a], s->GetPosition()[a], 0.0061f);
    EXPECT_NEAR(h->facing.x, std::cos(st.aimAngle), 1e-4f);
    EXPECT_NEAR(h->facing.z, std::sin(st.aimAngle), 1e-4f);
    EXPECT_EQ(h->controllerMask, st.controllerMask);
    EXPECT_EQ(h->crouched, st.crouched);
    EXPECT_EQ(h->health, float(h->GetHumanTemplate()->health - st.missingHealth));
    EXPECT_EQ(h->currentItem ? h->currentItem->name.hash : 0u, st.hasItem ? st.itemHash : 0u);
    if (st.hasItem) {
      EXPECT_EQ(h->inventory[st.itemSlot].equipment, h->currentItem);
      EXPECT_EQ(h->inventory[st.itemSlot].state, st.itemState);
    }
    if (h->IsTrooper() && !trooper) trooper = h;
    ++compared;
  }
  EXPECT_GT(compared, 4);
  ASSERT_NE(trooper, nullptr);
  auto* walker = static_cast<Human_Server*>(server->GetEntity(trooper->GetId()));

  g_CurrentGame = client;
  DrawPathAndDetour(trooper);

  ASSERT_TRUE(StepUntil([&] { return walker->path.Count() == trooper->mainPath.Count(); }));
  for (int32_t i = 0; i < 10; ++i) Step();
  ExpectSamePath(trooper->mainPath, walker->path, 0.0f);

  // The server sends its own copy between two updates (ENTITYEVENT_PATH): it reaches
  // the client and rebuilds the path there within its 1 cm step.
  trooper->mainPath.Clear();
  g_CurrentGame = server;
  walker->SendPath();
  // The copy ends with its end point once more: the next edit goes on from it.
  ASSERT_TRUE(StepUntil([&] { return trooper->mainPath.Count() == walker->path.Count() + 1; }, 60));
  const int32_t n = walker->path.Count();
  EXPECT_EQ(trooper->mainPath.Point(n), trooper->mainPath.Point(n - 1));
  trooper->mainPath.path.Resize(n);
  ExpectSamePath(trooper->mainPath, walker->path, 0.0051f);
}

// What the server does to humans shows on the client: a queued crouch, a hit
// and a kill, each with its animation, sounds and marks.
TEST_F(World, HumansLookAndSoundAsTheServerPlaysThem) {
  AnimationLibrary::LoadAll();
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  Restart();
  Deploy();
  Human_Client *trooper = nullptr, *rifleman = nullptr, *hostage = nullptr;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
    Human_Client* h = n->owner;
    const std::string name = h->templateName ? h->templateName : "";
    if (h->IsTrooper() && h->controllerMask == 1 && !trooper) trooper = h;
    if (name == "Hostile Rifleman") rifleman = h;
    if (name == "Hostage") hostage = h;
  }
  ASSERT_TRUE(trooper && rifleman && hostage);
  ASSERT_TRUE(trooper->skeleton && rifleman->skeleton && hostage->skeleton);
  auto serverHuman = [&](const Human_Client* h) { return static_cast<Human_Server*>(server->GetEntity(h->GetId())); };
  auto base = [](const Human_Client* h) {
    return h->skeleton->blendList.Count() > 0 ? std::string(h->skeleton->blendList[0]->name.GetText()) : "";
  };

  // A crouch: "crouch_down" for crouchDownTimeMsec, then the crouched idle, and one kneel (no stand).
  // The kneel outlasts the crouch in game time; the mixer is held so that it
  // does in the test too, where the device plays in wall time and a loaded
  // machine's slow frames would let it end before the idle is reached.
  {
    HeldMixer held;
    const int32_t id = int32_t(trooper->GetId());
    const int32_t kneels = PlayingCount("trpr_kneel", id), stands = PlayingCount("trpr_stand", id);
    g_CurrentGame = server;
    serverHuman(trooper)->AddCommand(HCMD_CROUCH, true)->pointA.x = 1.0f;
    ASSERT_TRUE(StepUntil([&] { return std::string(trooper->lastRequest.fullBody) == "crouch_down"; }, 60));
    EXPECT_EQ(base(trooper), "human_crouch_down");
    EXPECT_FLOAT_EQ(trooper->skeleton->blendList[0]->duration,
                    g_ObjectLibrary->GetHumanParam("crouchDownTimeMsec"));
    EXPECT_EQ(PlayingCount("trpr_kneel", id), kneels + 1);
    ASSERT_TRUE(StepUntil([&] { return std::string(trooper->lastRequest.fullBody) == "idle_crouch"; }, 60));
    EXPECT_EQ(base(trooper), "human_idle_crouch");
    EXPECT_EQ(PlayingCount("trpr_kneel", id), kneels + 1);
    EXPECT_EQ(PlayingCount("trpr_stand", id), stands);
  }

  // A hit on the rifleman: a hurt track on the side the shot came from, blood on the floor.
  int32_t decals = 0;
  auto countDecals = [&] {
    int32_t n = 0;
    for (LinkedList<Decal_Client>* d = LinkedList<Decal_Client>::ClassList().first; d; d = d->next)
      n += d->owner->templateName && std::string(d->owner->templateName).rfind("Decal Blood", 0) == 0;
    return n;
  };
  decals = countDecals();
  g_Options.gore = 1;
  sDamageInfo hit;
  hit.damage = 30.0f;
  hit.direction = Vector3(1.0f, 0.0f, 0.0f);
  hit.origin = serverHuman(rifleman)->GetPosition() + Vector3(0.0f, 1.2f, 0.0f);
  hit.hitPosition = hit.origin;
  g_CurrentGame = server;
  serverHuman(rifleman)->TakeDamage(hit);
  ASSERT_TRUE(StepUntil([&] { return rifleman->hurtDirection != 0; }, 30));
  const Vector3 f = rifleman->GetForwardAxis();
  const float angle = std::atan2(-hit.direction.z * f.x + hit.direction.x * f.z, -hit.direction.x * f.x - hit.direction.z * f.z) *
                      57.29578f;
  const int32_t side = angle > -45.0f && angle <= 45.0f ? 1 : angle > 45.0f && angle <= 135.0f ? 2
                       : angle > -135.0f && angle <= -45.0f ? 3 : 4;
  EXPECT_EQ(rifleman->hurtDirection, side);
  bool hurtTrack = false;
  for (const CAnimationTrack* t : rifleman->skeleton->blendList) hurtTrack |= t->additive;
  EXPECT_TRUE(hurtTrack);
  EXPECT_GT(countDecals(), decals);

  // The hostage, crouched and not revealing fog, is killed: executed, a dying line, one dead body.
  g_CurrentGame = server;
  serverHuman(hostage)->AddCommand(HCMD_CROUCH, true)->pointA.x = 1.0f;
  ASSERT_TRUE(StepUntil([&] { return hostage->crouched; }, 60));
  for (int32_t i = 0; i < 30; ++i) Step();
  g_CurrentGame = server;
  serverHuman(hostage)->Kill();
  ASSERT_TRUE(StepUntil([&] { return hostage->health < 1.0f; }, 60));
  EXPECT_STREQ(hostage->lastRequest.fullBody, "die_executed");
  EXPECT_EQ(base(hostage), "human_die_executed");
  bool dying = SoundManager::s_ActiveVoice.soundHash == Utils::HashName("VOX_DYINGcivilian_female");
  for (int32_t i = 0; i < SoundManager::s_VoiceQueue.Size(); ++i)
    dying |= SoundManager::s_VoiceQueue.At(i).soundHash == Utils::HashName("VOX_DYINGcivilian_female");
  EXPECT_TRUE(dying);
  // The mission is lost: time slows down, and the fall with it.
  // Handed to the renderer's dead bodies once (baked by a drawn frame, else still queued).
  auto handed = [&] {
    int32_t n = hostage->bodySprite ? 1 : 0;
    for (Human_Client* body : g_GameRenderer->deadBodies) n += body == hostage;
    return n;
  };
  ASSERT_TRUE(StepUntil([&] { return handed() > 0; }, 3000));
  for (int32_t i = 0; i < 30; ++i) Step();
  EXPECT_EQ(handed(), 1);
  AnimationLibrary::Clear();
}

// A trooper's shot into the open hits nothing: the client still draws it,
// its tracer running from his muzzle out to the map's edge, with no line
// about a malformed shot (once every such miss dropped the whole shot), and
// no wall hit out past the map where the shot ended.
TEST_F(World, AShotIntoTheOpenIsDrawnToTheMapsEdge) {
  nettest::LogCapture log;
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  Restart();
  Deploy();
  Human_Client* trooper = nullptr;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n && !trooper; n = n->next)
    if (n->owner->IsTrooper() && n->owner->controllerMask == 1) trooper = n->owner;
  ASSERT_NE(trooper, nullptr);
  auto* shooter = static_cast<Human_Server*>(server->GetEntity(trooper->GetId()));
  ASSERT_NE(shooter, nullptr);
  g_CurrentGame = server;
  auto* rifle = dynamic_cast<Firearm*>(shooter->inventory.Equip("M4 Carbine", 1, shooter));
  ASSERT_NE(rifle, nullptr);
  const sParticleTemplate* tracer = g_ObjectLibrary->GetParticleTemplateByHash(
      static_cast<const EqpFirearm_Template*>(rifle->GetTemplate())->tracerTemplate);
  ASSERT_NE(tracer, nullptr) << "the trooper's rifle draws tracers";
  const sParticleTemplate* wallHit = g_ObjectLibrary->GetParticleTemplateByHash(sHashedString("Hit_Wall"));
  ASSERT_NE(wallHit, nullptr);
  auto systems = [&](const sParticleTemplate* of) {
    std::vector<ParticleSystem*> out;
    for (auto* node = g_GameRenderer->effects.activeParticleSystems.first; node; node = node->Next())
      if (node->owner->particleTemplate == of) out.push_back(node->owner);
    return out;
  };
  auto tracers = [&] { return systems(tracer); };
  const size_t before = tracers().size();

  // South from the deploy spots: open ground to the map's edge, 20 m from its middle.
  rifle->SetState(Equipment::STATE_AIMED, 0);
  rifle->SetRounds(5);
  const Vector3 origin = shooter->GetPosition() + Vector3(0.0f, 1.2f, 0.0f);
  ASSERT_TRUE(rifle->Fire(origin, Vector3(0.0f, 0.0f, -1.0f), 0.5f, 1000, 0.0f, 0.0f, 0.0f, 20.0f));
  ASSERT_TRUE(StepUntil([&] { return tracers().size() > before; }, 60)) << log.Text();
  ParticleSystem* drawn = tracers().back();
  const Vector3 start = drawn->GetTranslation(), end = start + drawn->direction;
  EXPECT_LT(Vector3(start.x - origin.x, 0.0f, start.z - origin.z).Length(), 1.5f)
      << "from the trooper's muzzle";
  const float edge = float(client->map->terrainHeight / 2);
  EXPECT_NEAR(end.z, -edge, 0.2f) << "to the edge of the ground";
  EXPECT_NEAR(end.x, start.x, 0.5f);
  EXPECT_FALSE(log.Has("malformed")) << log.Text();
  for (ParticleSystem* hit : systems(wallHit))
    EXPECT_LE(std::fabs(hit->GetTranslation().z), edge) << "a wall hit past the map's edge";
}

TEST_F(TwoPlayers, PathEditsOnASharedTrooperReachTheServerAndTheOtherPlayer) {
  peer.listening = true;
  Join();
  // The second player deploys nobody and stays in its planning pause, which
  // holds the world still.
  beforeClient = [&] {
    if (frames % 10 == 0) peer.Send(server->serverTime, {{CCMD_DEPLOY_DONE, {}}});
  };
  Deploy();

  // A trooper both players control.
  Human_Server* walker = nullptr;
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n && !walker; n = n->next)
    if (n->owner->controllerMask == 1) walker = n->owner;
  ASSERT_NE(walker, nullptr);
  walker->controllerMask = 15;
  auto* trooper = static_cast<Human_Client*>(client->GetEntity(walker->GetId()));
  ASSERT_NE(trooper, nullptr);
  ASSERT_TRUE(StepUntil([&] { return trooper->controllerMask == 15; }));

  // This player draws; the server takes it and relays it to the second
  // player, whose copy (fed the events it heard) ends up the same.
  g_CurrentGame = client;
  DrawPathAndDetour(trooper);
  ASSERT_TRUE(StepUntil([&] { return walker->path.Count() == trooper->mainPath.Count(); }));
  for (int32_t i = 0; i < 10; ++i) Step();
  ExpectSamePath(trooper->mainPath, walker->path, 0.0f);
  // The second player's copy of the trooper, kept out of this client's id table.
  std::unique_ptr<Human_Client> copy(
      static_cast<Human_Client*>(Human_Client::Create(trooper->entityTemplate, false)));
  int32_t edits = 0;
  g_CurrentGame = client;
  for (const ScriptedPeer::HeardEvent& e : peer.heard) {
    if (e.entity != trooper->GetId() || e.event != Human_Client::EVENT_PATH_EDIT) continue;
    BitPacker in;
    in.Init(const_cast<uint8_t*>(e.payload.data()), int32_t(e.payload.size()));
    copy->Net_OnEntityEvent(1, e.event, 0, &in);
    ++edits;
  }
  EXPECT_GE(edits, 4);  // path, truncation, detour, commit
  ExpectSamePath(copy->mainPath, walker->path, 0.0f);

  // The second player cuts the path after point 10 and goes on elsewhere: the
  // edit lands on the server and, relayed, on this player's copy.
  const Vector3 turn = walker->path.points[10] + Vector3(0.0f, 0.0f, 1.0f);
  PlanPath::sPathEdit edit;
  edit.mode = PlanPath::sPathEdit::MODE_TRUNCATE;
  edit.start = 11;
  edit.count = 1;
  edit.points.Add(turn);
  std::vector<uint8_t> command(600);
  BitPacker out;
  out.Init(command.data(), int32_t(command.size()));
  out.WriteBits(int32_t(walker->GetId()), Entity_Common::kEventIdBits);
  out.WriteBits(Human_Client::EVENT_PATH_EDIT, Entity_Common::kEventNumberBits);
  out.WriteBytes(nullptr, 0);
  PlanPath::WritePathEdit(&out, edit);
  command.resize(size_t(out.BytesUsed()));
  peer.Send(server->serverTime, {{CCMD_ENTITY_EVENT, command}});
  ASSERT_TRUE(StepUntil([&] { return walker->path.Count() == 12 && trooper->mainPath.Count() == 12; }, 120));
  ExpectSamePath(trooper->mainPath, walker->path, 0.0f);
  EXPECT_EQ(trooper->mainPath.Point(11), turn);
}

namespace {
// The same world recorded as the player hears it: OpenAL Soft's wave writer
// is chosen before the client opens its device. OpenAL Soft reads that
// choice once per process: run whole, the test runs in a process of its own.
class HeardWorld : public World {
 protected:
  void SetUp() override {
    if ((elsewhere = bm2test::RunInOwnProcess())) return;
    output = bm2test::TempDir() + "/mission.wav";
    soundtest::UseWaveWriter(output);
    World::SetUp();
  }
  std::string output;
  bool elsewhere = false;
};
}  // namespace

TEST_F(HeardWorld, TheSampleMissionIsHeard) {
  if (elsewhere) return;
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  // The device opens after the menu's first frame; the music follows on the next.
  Step();
  EXPECT_NE(Playing("music_main_menu"), nullptr);
  Restart();
  EXPECT_EQ(Playing("music_main_menu"), nullptr);
  ASSERT_NE(Playing("music_ingame"), nullptr) << "the mission music while deploying";
  const double musicAt = soundtest::DeviceSeconds();
  bool resumeHeard = false;
  beforeClient = [&] { resumeHeard |= Playing("gui_game_unpause") != nullptr; };
  Deploy();
  EXPECT_TRUE(resumeHeard);
  // The mission runs for a while of real time: the device mixes as the clock goes.
  const double until = soundtest::DeviceSeconds() + 0.6;
  while (soundtest::DeviceSeconds() < until && frames < 5000) {
    Step();
    usleep(16000);
  }
  EXPECT_EQ(client->runState, RUNSTATE_RUNNING);
  EXPECT_NE(Playing("music_ingame"), nullptr);
  const double ended = soundtest::DeviceSeconds();
  Delete(client);  // closes the device and its recording
  client = nullptr;

  const std::vector<int16_t> s = soundtest::RecordedFrames(bm2test::ReadFile(output));
  EXPECT_GT(soundtest::LeftRmsBetween(s, musicAt + 0.1, ended - 0.1), 300.0);
  ExpectNoErrors(log, boxes);
}

// Another player's stroke of 1,000 points reaches this client through the
// real server in chunks: the first 800 points land in that player's table, the
// pencil plays once, the end flag lets the record fade. This client's own
// stroke comes back from the server too and is ignored.
TEST_F(TwoPlayers, AnotherPlayersDrawingArrivesInItsTableAndOurOwnIsIgnored) {
  Join();
  for (auto& table : g_CoopDrawingPoints)
    for (Vector3& p : table) p = Vector3(-1.0f, -1.0f, -1.0f);
  const int32_t own = client->connection.ownPlayerIndex;
  int32_t other = -1;
  for (int32_t i = 0; i < GameClient::kMaxPlayers; ++i)
    if (i != own && client->connection.players[i].connected) other = i;
  ASSERT_GE(other, 0);
  auto chunk = [](bool end, uint32_t offset, const std::vector<Vector3>& points) {
    uint8_t buffer[4096];
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    Drawing_WriteChunk(&out, end, offset, points.data(), int32_t(points.size()));
    return std::vector<uint8_t>(buffer, buffer + out.BytesUsed());
  };
  std::vector<Vector3> stroke;
  for (int32_t i = 0; i < 1000; ++i) stroke.emplace_back(float(i) * 0.01f, 0.0f, 3.0f - float(i) * 0.002f);
  const int32_t sounds = client->drawingSoundsPlayed;
  for (uint32_t first = 0; first < 1000; first += 100) {
    const std::vector<Vector3> part(stroke.begin() + first, stroke.begin() + first + 100);
    peer.Send(server->serverTime, {{CCMD_RELAY_B, chunk(false, first, part)}});
    for (int32_t i = 0; i < 3; ++i) Step();
  }
  ASSERT_TRUE(StepUntil([&] { return g_CoopDrawingPoints[other][799].y == 0.0f; }, 120));
  for (int32_t i = 0; i < kDrawingPoints; ++i) ASSERT_EQ(g_CoopDrawingPoints[other][i], stroke[size_t(i)]) << i;
  EXPECT_EQ(client->drawingSoundsPlayed - sounds, 1);
  int32_t record = -1;
  for (int32_t i = 0; i < GameClient::kLineHistory; ++i)
    if (client->lineHistory[i].active && client->lineHistory[i].playerIndex == other) record = i;
  ASSERT_GE(record, 0);
  peer.Send(server->serverTime, {{CCMD_RELAY_B, chunk(true, 0, {})}});
  ASSERT_TRUE(StepUntil([&] { return !client->lineHistory[record].active; }, 120));

  // Our own stroke goes out to everyone, us included, and changes nothing here.
  g_CurrentGame = client;
  const std::vector<uint8_t> mine = chunk(false, 0, std::vector<Vector3>(stroke.begin(), stroke.begin() + 50));
  client->Net_QueueMessage(false, CCMD_RELAY_B, 15, nullptr, 0)->WriteBytes(mine.data(), int32_t(mine.size()));
  peer.listening = true;
  const size_t heard = peer.heard.size();
  for (int32_t i = 0; i < 30; ++i) Step();
  (void)heard;
  EXPECT_EQ(g_CoopDrawingPoints[own][0], Vector3(-1.0f, -1.0f, -1.0f));
  EXPECT_EQ(client->drawingSoundsPlayed - sounds, 1);
}

// Effects spawned on the client on the sample map: a particle system placed by
// the FX, debris entities at their heights (one turned about the vertical
// only), a light marked as the effect's, a sprite animation just above the
// point; then the effect step on game and real time.
TEST_F(World, AnFXSpawnsItsPartsAndTheEffectStepRunsThem) {
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  Restart();
  g_CurrentGame = client;
  Entity_Template* crate = g_ObjectLibrary->GetEntity("Crate Piece");
  ASSERT_NE(crate, nullptr);
  const float crateHeight = crate->initialHeight;
  crate->initialHeight = 0.3f;
  sFXParams fx;
  fx.particles = sHashedString("explosion");
  fx.anim2D = sHashedString("blast");
  fx.entities[0] = sHashedString("Debris Rubble");
  fx.randRotation[0] = true;
  fx.entities[1] = sHashedString("Crate Piece");
  fx.entities[2] = sHashedString("Light Point");
  fx.entities[3] = sHashedString("No Such Template");
  fx.numEntities = 4;

  EffectPools& pools = g_GameRenderer->effects;
  auto count = [](auto& head) {
    int32_t n = 0;
    for (auto* node = head.first; node; node = node->Next()) ++n;
    return n;
  };
  const int32_t entitiesBefore = count(client->entityList);
  const int32_t systemsBefore = count(pools.activeParticleSystems);
  const int32_t spritesBefore = count(pools.activeRenderFX);
  const Vector3 at(2.0f, 1.0f, -3.0f);
  const Matrix3 turn = Matrix3::FromForwardUp(Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f));
  Random_Seed(11);
  client->SpawnFX(at, turn, fx);
  crate->initialHeight = crateHeight;

  ASSERT_EQ(count(client->entityList), entitiesBefore + 3);  // the unknown template is skipped
  std::vector<Entity_Client*> made;
  for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next)
    if (n->owner->GetId() > 4095) made.push_back(n->owner);
  ASSERT_EQ(made.size(), 3u);
  EXPECT_STREQ(made[0]->templateName, "Debris Rubble");
  EXPECT_EQ(made[0]->GetPosition(), at);
  EXPECT_EQ(made[1]->GetPosition(), Vector3(2.0f, 0.3f, -3.0f));
  const Matrix3 debris = made[0]->GetRotation(), crateTurn = made[1]->GetRotation();
  // Turned about the vertical only: the up axis stays, the forward axis moves.
  EXPECT_NEAR(debris.m[4], 1.0f, 1e-5f);
  EXPECT_NEAR(debris.m[1], 0.0f, 1e-5f);
  EXPECT_NEAR(debris.m[7], 0.0f, 1e-5f);
  for (int32_t i = 0; i < 9; ++i) EXPECT_NEAR(crateTurn.m[i], turn.m[i], 1e-5f) << i;
  ASSERT_TRUE(made[2]->IsOfType(Light_Client::s_EntityType));
  EXPECT_EQ(static_cast<Light_Client*>(made[2])->spawnedByEffect, 1);

  ASSERT_EQ(count(pools.activeParticleSystems), systemsBefore + 1);
  ParticleSystem* system = pools.activeParticleSystems.last->owner;
  EXPECT_EQ(system->GetTranslation(), at);
  EXPECT_EQ(system->worldTransform[0][2], turn.m[2]);
  EXPECT_EQ(system->moved, 1);
  ASSERT_EQ(count(pools.activeRenderFX), spritesBefore + 1);
  RenderFX* sprite = pools.activeRenderFX.last->owner;
  EXPECT_NEAR(sprite->sprite.position.y, 1.05f, 1e-6f);
  EXPECT_EQ(sprite->sprite.scale, 1.0f);

  // Game time standing: a game-time system waits, a real-time one goes on; "Freeze" stops both.
  int32_t index = -1;
  for (int32_t i = 0; i < pools.particlePool.Count(); ++i)
    if (pools.particlePool[i] == system) index = i;
  ASSERT_GE(index, 0);
  const ParticleHandle handle = uint32_t(index) | (uint32_t(system->serial) << 16);
  ASSERT_EQ(pools.GetParticleSystem(handle), system);
  const float start = system->totalTime;
  GameClient_UpdateEffects(client, 0, 16);
  EXPECT_EQ(system->totalTime, start);
  system->useFrameTime = 1;
  GameClient_UpdateEffects(client, 0, 16);
  EXPECT_NEAR(system->totalTime, start + 0.016f, 1e-6f);
  g_GameRenderer->particlesFrozen = true;
  GameClient_UpdateEffects(client, 500, 500);
  EXPECT_NEAR(system->totalTime, start + 0.016f, 1e-6f);
  g_GameRenderer->particlesFrozen = false;
  system->useFrameTime = 0;
  // Run on game time until it finishes: freed, and its old handle names nothing.
  for (int32_t i = 0; i < 600 && pools.GetParticleSystem(handle); ++i) GameClient_UpdateEffects(client, 100, 16);
  EXPECT_EQ(pools.GetParticleSystem(handle), nullptr);
  EXPECT_FALSE(system->IsLinked());
  // A finished sprite effect leaves the active list at the next step.
  sprite->state = RenderFX::STATE_FINISHED;
  GameClient_UpdateEffects(client, 16, 16);
  EXPECT_FALSE(sprite->IsLinked());
}

namespace {
// The record with its position and scale replaced, the rest of its state as
// it was (a record whose position travels raw: not a physics body's).
bool Lie(sSnapshot::sEntity* record, const Vector3& position, float scale) {
  BitPacker in;
  in.Init(record->state, record->size);
  in.ReadVector3Raw();
  const Quaternion q = in.ReadQuaternion();
  if (in.ReadBit()) in.ReadFloatRaw();
  if (in.readError) return false;
  uint8_t state[kSnapshotStateSize];
  BitPacker out;
  out.Init(state, sizeof(state));
  out.quiet = true;
  out.WriteVector3Raw(position);
  out.WriteQuaternion(q);
  out.WriteBit(true);
  out.WriteFloatRaw(scale);
  while (in.BitsLeft() > 0) {
    const int32_t n = in.BitsLeft() < 16 ? int32_t(in.BitsLeft()) : 16;
    out.WriteBits(int32_t(in.ReadBits(n)), n);
  }
  if (out.writeError || out.BytesUsed() > kSnapshotStateSize) return false;
  record->size = uint16_t(out.BytesUsed());
  memcpy(record->state, state, record->size);
  return true;
}
}  // namespace

// A host that sends every entity far outside any map at a scale near zero
// (finite values: they pass a finiteness check) once broke the collision
// world: the cover probe of the next human read, and the next frame's debris
// step, rebuilt the broad phase over them. Every such value is kept out,
// with a line, and the world goes on.
TEST_F(World, AHostsFarFlungTinyEntitiesAreRefusedAndTheWorldGoesOn) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  Restart();
  Deploy();
  for (int32_t i = 0; i < 10; ++i) Step();

  GameClient::sServerConnection& c = client->connection;
  const sSnapshot* latest = server->FindSnapshot(c.lastReceivedSequence);
  ASSERT_NE(latest, nullptr);
  std::map<uint32_t, std::pair<Vector3, float>> before;
  int32_t humans = 0;
  for (const sSnapshot::sEntity& e : latest->entities) {
    Entity_Common* mine = client->GetEntity(uint32_t(e.id));
    if (!mine || !mine->entityTemplate || mine->entityTemplate->physicsEnabled) continue;
    before[uint32_t(e.id)] = {mine->GetPosition(), mine->GetScale()};
    humans += mine->GetEntityType() == Human_Client::s_EntityType;
  }
  ASSERT_GE(before.size(), 10u);
  ASSERT_GT(humans, 4);
  // Four updates, each against the base so every record is read, each
  // entity elsewhere far away at another absurd scale: every accepted scale
  // would rebuild the entity's collision, inserting it into the broad phase.
  const Vector3 far[4] = {Vector3(-2.9e34f, 0.0f, 1.0f), Vector3(1.0f, 3.0e38f, -3.0e38f),
                          Vector3(5.0e20f, -1.0f, 7.0e33f), Vector3(-1.0e9f, 2.0f, 0.5f)};
  const float scales[4] = {7.6e-35f, 3.0e38f, 1.0e-30f, 1.0e12f};
  uint32_t sent = 0;
  for (int32_t k = 0; k < 4; ++k) {
    auto lying = std::make_unique<sSnapshot>();
    lying->time = c.lastReceivedSequence + 1;
    lying->mapLoadCounter = latest->mapLoadCounter;
    lying->gameTime = latest->gameTime;
    lying->runState = latest->runState;
    lying->gameFlags = latest->gameFlags;
    for (sSnapshot::sEntity e : latest->entities) {
      e.flags = 0;
      if (before.count(uint32_t(e.id))) ASSERT_TRUE(Lie(&e, far[k], scales[k])) << e.id;
      lying->entities.Add(e);
    }
    UpdateWriter writer;
    writer.Write(lying->time, c.serverAcknowledgedTime, &c.baseSnapshot, lying.get(), 0, {});
    g_CurrentGame = client;
    client->Net_ReceiveMessage(writer.buffer, writer.size);
    sent = lying->time;
    Step();
  }
  for (int32_t i = 0; i < 30; ++i) Step();

  g_CurrentGame = client;
  for (const auto& [id, was] : before) {
    const Entity_Common* e = client->GetEntity(id);
    if (!e) continue;  // the server removed it since
    EXPECT_TRUE(GameCommon::Net_InMap(e->GetPosition())) << e->templateName;
    EXPECT_GE(e->GetScale(), GameCommon::kPeerMinScale) << e->templateName;
    EXPECT_LE(e->GetScale(), GameCommon::kPeerMaxScale) << e->templateName;
  }
  EXPECT_TRUE(log.Has("outside the map, kept"));
  EXPECT_TRUE(boxes.boxes.empty());
  // The world still answers: the humans' cover probes and the server's updates go on.
  EXPECT_GT(c.lastReceivedSequence, sent);
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP);
}

TEST_F(World, ABrokenWindowsGlassDustReachesTheClientAndUnknownDebrisIsDroppedOnce) {
  nettest::LogCapture log;
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  Restart();
  Deploy();  // the mission runs
  // The sample mission's window, shot.
  g_CurrentGame = server;
  Entity_Server* window = nullptr;
  for (LinkedList<Entity_Server>* n = server->entityList.first; n; n = n->next)
    if (n->owner->templateName && std::string(n->owner->templateName) == "Window Glass") window = n->owner;
  ASSERT_NE(window, nullptr);
  const Vector3 w = window->GetPosition();  // the broken window goes
  sDamageInfo hit;
  hit.kind = sDamageInfo::KIND_BULLET;
  hit.damage = 30.0f;
  hit.hitPosition = w + Vector3(0.0f, 1.5f, 0.0f);
  hit.direction = Vector3(0.0f, 0.0f, 1.0f);
  hit.force = 1.0f;
  window->TakeDamage(hit);
  // Server pieces are made there; the dust is made only on the client, under a local id.
  auto dust = [&]() -> EnvParticles_Client* {
    for (LinkedList<EnvParticles_Client>* n = LinkedList<EnvParticles_Client>::ClassList().first; n; n = n->next)
      if (std::string(n->owner->templateName) == "Glass Dust") return n->owner;
    return nullptr;
  };
  ASSERT_TRUE(StepUntil([&] { return dust() != nullptr; }, 60));
  EnvParticles_Client* made = dust();
  g_CurrentGame = client;
  EXPECT_GT(made->GetId(), 4095u);
  EXPECT_NE(made->GetSystem(), nullptr);
  const Vector3 at = made->GetPosition();
  EXPECT_NEAR(at.x, w.x, 0.7f);
  EXPECT_NEAR(at.z, w.z, 0.1f);
  EXPECT_GE(at.y, 0.8f);
  EXPECT_LE(at.y, 2.2f);

  // Debris of a template this client lacks, twice: one line, nothing made.
  auto local = [&] {
    int32_t n = 0;
    for (LinkedList<Entity_Client>* e = client->entityList.first; e; e = e->next) n += e->owner->GetId() > 4095;
    return n;
  };
  const int32_t entities = local();
  g_CurrentGame = server;
  for (int32_t i = 0; i < 2; ++i) {
    BitPacker* out = server->Net_QueueMessage(true, GameServer::SMSG_DEBRIS, Entity_Common::kAllClients, nullptr, 0);
    out->WriteBits(int32_t(Utils::HashName("No Such Debris")), 32);
    out->WriteVector3Raw(Vector3(1.0f, 0.5f, 1.0f));
    out->WriteQuaternion(Quaternion());
  }
  for (int32_t i = 0; i < 20; ++i) Step();
  EXPECT_EQ(log.Count("[Warning] Net_ChatMessageReceived() SMSG_DEBRIS for unknown template hash " +
                      std::to_string(Utils::HashName("No Such Debris")) + " dropped\n"),
            1);
  EXPECT_EQ(local(), entities);
}

// A map of entity elements without a template or of unknown ones: both sides
// drop them alike (the client takes no id for them, so the ids of the rest
// stay the server's), each names the first few, shows the catalogue's box
// once and sums the load up in one line.
TEST_F(World, AMapsEntitiesWithoutATemplateAreDroppedAlikeAndSummedUpOncePerSide) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  std::string entities;
  for (int32_t i = 0; i < 300; ++i) entities += "<Entity pos=\"1 0 1\"/>\n";
  for (int32_t i = 0; i < 300; ++i)
    entities += "<Entity template=\"No Such Prop " + std::to_string(i % 7) + "\"/>\n";
  for (int32_t i = 0; i < 3; ++i)
    entities += "<Entity template=\"Crate Piece\" pos=\"" + std::to_string(i) + " 0 2\"/>\n";
  const char* const path = "data/maps/drops.xml";
  ASSERT_NO_FATAL_FAILURE(PlayUserMap(path, svtest::MapText("None", entities)));

  for (const char* side : {"GameServer::LoadMap", "GameClient::LoadMap"}) {
    SCOPED_TRACE(side);
    const std::string load = std::string("[Error] ") + side + "(" + path + ")";
    EXPECT_EQ(log.Count(load + " line "), MapEntityDrops::kNamedDrops);
    EXPECT_EQ(log.Count(load + " line 1: an entity element without a template, dropped\n"), 1);
    EXPECT_EQ(
        log.Count(load + " 600 map entities dropped: 300 without a template, 300 of unknown templates, 0 not "
                         "made\n"),
        1)
        << log.Text();
  }
  EXPECT_EQ(log.Count("[Error] ObjectLibrary::GetEntity() cannot find entity No Such Prop 0\n"), 2);
  EXPECT_EQ(boxes.boxes.size(), 2u);
  // The crates stand under the same ids on both sides.
  const sSnapshot& mine = client->connection.baseSnapshot;
  const sSnapshot& theirs = *server->baseSnapshot;
  ASSERT_EQ(mine.entities.Count(), theirs.entities.Count());
  int32_t crates = 0;
  for (int32_t i = 0; i < mine.entities.Count(); ++i) {
    EXPECT_EQ(mine.entities[i].id, theirs.entities[i].id) << i;
    crates += theirs.entities[i].templateHash == Utils::HashName("Crate Piece");
  }
  EXPECT_EQ(crates, 3);
}

// A map of more entities than the networked ids hold: past the pool each
// element is only counted, so the load costs a few lines on each side (not
// two per element) and its summary gives the count; both sides give out the
// same ids.
TEST_F(World, AMapPastTheIdPoolIsCountedInTheSummaryLineOfEachSide) {
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  // Numbered 1 to 6000 (4096, the local ids and those above all need a new
  // networked one), then some without a number.
  constexpr int32_t kNumbered = 6000, kUnnumbered = 100, kPast = kNumbered + kUnnumbered - 4095;
  std::string entities;
  for (int32_t i = 0; i < kNumbered + kUnnumbered; ++i) {
    entities += "<Entity template=\"Alt Spawn Point\" pos=\"" + std::to_string(i % 60 - 30) + " 0 " +
                std::to_string(i / 60 % 60 - 30) + "\"";
    if (i < kNumbered) entities += " id=\"" + std::to_string(i + 1) + "\"";
    entities += "/>\n";
  }
  const char* const path = "data/maps/crowded.xml";
  ASSERT_NO_FATAL_FAILURE(PlayUserMap(path, svtest::MapText("None", entities, 64, 64), [&] { log.Clear(); }));

  const std::string text = log.Text();
  for (const char* side : {"GameServer::LoadMap", "GameClient::LoadMap"}) {
    SCOPED_TRACE(side);
    // From the load's first line to its last, a few errors (it was two per element).
    const size_t from = text.find(std::string(side) + "(" + path + ") ...\n");
    const size_t to = text.find(std::string(side) + "(" + path + ") loading time: ");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string load = text.substr(from, to - from);
    int32_t said = 0;
    for (const char* kind : {"[Error]", "[Warning]"})
      for (size_t at = load.find(kind); at != std::string::npos; at = load.find(kind, at + 1)) ++said;
    EXPECT_LE(said, 5) << load;
    EXPECT_EQ(log.Count(std::string("[Error] ") + side + "(" + path + ") " + std::to_string(kPast) +
                        " map entities dropped: 0 without a template, 0 of unknown templates, 0 not made, " +
                        std::to_string(kPast) + " past the id pool\n"),
              1);
  }
  // The first element past the pool says why, once on each side.
  EXPECT_EQ(log.Count("[Error] GameCommon::NewEntityId(false) no free entities left, entire pool of 4096 "
                      "entities is full\n"),
            2);
  EXPECT_TRUE(boxes.boxes.empty());
  for (uint32_t id = 1; id <= 4095; ++id) {
    const Entity_Common* mine = client->GetEntity(id);
    const Entity_Common* theirs = server->GetEntity(id);
    ASSERT_NE(theirs, nullptr) << id;
    ASSERT_NE(mine, nullptr) << id;
    ASSERT_EQ(mine->GetPosition(), theirs->GetPosition()) << id;
  }
}
