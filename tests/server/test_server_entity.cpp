// The server entity base: snapshot bits, activity by visibility, damage and
// breaking, death, debris, and entity creation with its ids.
#include "server_test_support.h"

#include "core/random.h"
#include "common/map/map.h"
#include "server/ai/coverpoints.h"
#include "server/human_server/human_server.h"
#include "common/missionstats.h"
#include "common/ranksandxp.h"

#include "cvmtext.h"
#include "cvmwriter.h"

using namespace svtest;

namespace {
class ServerEntity : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    MakeInstall();
    IndexFiles();
    templates.LoadText(kTestTemplates);
    templates.LoadText(R"(<Entities>
      <Entity name="Bullet Crate" type="BasicEntity"><Breakable breakOnDamage="bullet" deleteOnDeath="false"/></Entity>
      <Entity name="Fit Box" type="BasicEntity"><Breakable breakMode="fitVolume"><Piece entityName="Small Piece"/></Breakable></Entity>
      <Entity name="Fit Two" type="BasicEntity"><Breakable breakMode="fitVolume"><Piece entityName="Large Piece"/><Piece entityName="Small Piece"/></Breakable></Entity>
      <Entity name="Small Piece" type="BasicEntity"/>
      <Entity name="Large Piece" type="BasicEntity"/>
    </Entities>)");
    RegisterShells();
    Random_Seed(9);
    server = Own(new GameServer(), g_GameServer);
    server->map = new Map("data/maps/test.xml");  // positions are ranged by the map's size
    server->map->terrainWidth = server->map->terrainHeight = 24;
  }
  void TearDown() override {
    Debris_SetMeasureHook(nullptr);
    Delete(server);
    GameFixture::TearDown();
  }
  Entity_Server* Make(const char* name, Vector3 at = Vector3(0, 0, 0)) {
    Entity_Server* e = server->CreateEntity(name, nullptr);
    EXPECT_NE(e, nullptr) << name;
    if (e) e->SetTransform(1.0f, at, Matrix3());
    return e;
  }
  // Fakes the server as the only client's: a client record in game so messages are queued.
  GameServer::sClient* Listen() {
    GameServer::sClient* c = server->GetClient(0);
    c->state = GameServer::CLIENT_IN_GAME;
    c->hasPeer = true;
    return c;
  }
  static int Count(const GameCommon::MessageQueue& q, int32_t type) {
    int n = 0;
    for (const GameCommon::sNetMessage* m : q) n += m->type == type;
    return n;
  }

  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  Templates templates;
  GameServer* server = nullptr;
};

TEST_F(ServerEntity, SnapshotBitsAndActivity) {
  Entity_Server* block = Make("Test Block", Vector3(1, 2, 3));
  uint8_t buffer[512];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  block->WriteSnapshot(&out);
  // Raw position, an identity quaternion, no scale, no reserver, the active bit.
  BitPacker q;
  uint8_t qb[16];
  q.Init(qb, sizeof(qb));
  q.WriteQuaternion(Quaternion());
  const int32_t quaternionBits = q.bytePos * 8 + q.bitPos;
  EXPECT_EQ(out.bytePos * 8 + out.bitPos, 96 + quaternionBits + 2 + 1);

  Entity_Server* trooper = Make("Test Trooper");
  block->SetReservedBy(trooper->id);
  block->SetTransform(2.0f, block->position, Matrix3());
  out.Init(buffer, sizeof(buffer));
  block->WriteSnapshot(&out);
  EXPECT_EQ(out.bytePos * 8 + out.bitPos, 96 + quaternionBits + 1 + 32 + 1 + 12 + 1);
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  EXPECT_EQ(in.ReadVector3Raw(), Vector3(1, 2, 3));
  in.ReadQuaternion();
  EXPECT_TRUE(in.ReadBit());
  EXPECT_EQ(in.ReadFloatRaw(), 2.0f);
  EXPECT_TRUE(in.ReadBit());
  EXPECT_EQ(in.ReadBits(12), trooper->id);
  EXPECT_FALSE(in.ReadBit());

  struct Case {
    int32_t visibility;
    bool spotted, active;
  } cases[] = {{FOW_NORMAL, false, false},          {FOW_HIDDEN, false, true},
               {FOW_HIDDEN, true, false},           {FOW_HIDDEN_STATE, false, false},
               {FOW_HIDDEN_INITIALLY, false, true}, {FOW_HIDDEN_INITIALLY, true, false},
               {FOW_HIDDEN_FOREVER, true, true},    {FOW_FULL, false, false}};
  for (const Case& c : cases) {
    block->fogOfWarVisibility = c.visibility;
    block->spotted = c.spotted;
    EXPECT_EQ(block->IsActive(), c.active) << c.visibility << " " << c.spotted;
  }
}

TEST_F(ServerEntity, DamageBreaksByKindAndNeverSubtractsHealth) {
  struct Case {
    const char* what;
    const char* tmpl;
    int32_t kind;
    float damage, health;
    bool breaks;
  } cases[] = {
      {"bullet on a grenade-breakable", "Test Barrel", 0, 50, 10, false},
      {"grenade on a grenade-breakable", "Test Barrel", 1, 50, 10, true},
      {"kind 3 on a grenade-breakable", "Test Barrel", 3, 5, 10, true},
      {"zero grenade damage on a grenade-breakable", "Test Barrel", 1, 0, 10, false},
      {"zero bullet damage on a bullet-breakable", "Bullet Crate", 0, 0, 100, true},
      {"a hit on an unbreakable", "Test Block", 2, 90, 100, false},
      {"any hit below 1 health runs the break steps", "Test Block", 0, 0, 0.5f, true},
  };
  GameServer::sClient* c = Listen();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Entity_Server* e = Make(k.tmpl);
    e->health = k.health;
    server->ReleaseSentMessages(&c->unreliableQueue, c->unreliableQueue.Count());
    sDamageInfo hit;
    hit.kind = k.kind;
    hit.damage = k.damage;
    e->TakeDamage(hit);
    EXPECT_EQ(e->health, k.breaks ? 0.0f : k.health);
    // Death is the unreliable ENTITYEVENT_KILL.
    EXPECT_EQ(Count(c->unreliableQueue, GameServer::SMSG_ENTITY_EVENT) > 0, k.breaks);
    delete e;
  }
}

TEST_F(ServerEntity, KillMarksBreakablesAndRetiresTheirCoverPoints) {
  Entity_Server* barrel = Make("Test Barrel", Vector3(4, 0, 4));
  barrel->SetLocalBounds(Vector3(-0.5f, 0, -0.5f), Vector3(0.5f, 1.2f, 0.5f));
  Entity_Server* block = Make("Test Block", Vector3(-4, 0, -4));
  block->SetLocalBounds(Vector3(-0.5f, 0, -0.5f), Vector3(0.5f, 1.2f, 0.5f));
  CoverPoints::Build();
  CoverPoints& store = CoverPoints::Global();
  ASSERT_GT(store.count, 0);
  barrel->Kill();
  EXPECT_TRUE(barrel->markedForDeletion);
  EXPECT_EQ(barrel->collisionSlot, -1);
  int retired = 0, kept = 0;
  for (int32_t i = 0; i < store.count; ++i) {
    if (store.owners[i] == barrel->id) {
      EXPECT_EQ(store.points[i], Vector2(1000, 1000));
      EXPECT_EQ(store.reserved[i], 1);
      ++retired;
    } else {
      EXPECT_EQ(store.reserved[i], 0);
      ++kept;
    }
  }
  EXPECT_GT(retired, 0);
  EXPECT_GT(kept, 0);
  // An unbreakable block dies without the mark.
  block->Kill();
  EXPECT_FALSE(block->markedForDeletion);
  // Marked entities go in the next tick's entity walk; a successor is still updated.
  const int32_t before = server->entityList.count;
  server->runState = RUNSTATE_RUNNING;
  server->Tick(16);
  EXPECT_EQ(server->entityList.count, before - 1);
  EXPECT_EQ(server->GetEntity(block->id), block);
}

TEST_F(ServerEntity, DebrisFromPiecesAndParticles) {
  GameServer::sClient* c = Listen();
  Entity_Server* barrel = Make("Test Barrel", Vector3(2, 0, -2));
  barrel->SetLocalBounds(Vector3(-0.5f, 0, -0.5f), Vector3(0.5f, 3.0f, 0.5f));
  const int32_t before = server->entityList.count;
  sDamageInfo hit;
  hit.kind = 1;
  hit.damage = 40;
  barrel->TakeDamage(hit);
  // One shard made on the server, the dust piece as a reliable message.
  EXPECT_EQ(server->entityList.count, before + 1);
  Entity_Server* shard = server->entityList.last->owner;
  EXPECT_STREQ(shard->templateName, "Test Shard");
  EXPECT_GE(shard->position.y, 0.001f);
  EXPECT_LE(shard->position.y, 2.0f);
  EXPECT_TRUE(shard->createdAfterLoad);
  ASSERT_EQ(Count(c->reliableQueue, GameServer::SMSG_DEBRIS), 1);
  BitPacker in;
  GameCommon::sNetMessage* debris = c->reliableQueue[0];
  in.Init(debris->payload.data, debris->PayloadSize());
  // The piece's template by its name hash, as every template travels.
  EXPECT_EQ(in.ReadBits(32), Utils::HashName("Test Dust"));
  const float x = in.ReadFloatRaw(), y = in.ReadFloatRaw(), z = in.ReadFloatRaw();
  EXPECT_GE(x, 1.5f);
  EXPECT_LE(x, 2.5f);
  EXPECT_GE(y, 0.001f);
  EXPECT_LE(y, 2.0f);  // the bounds' top is clipped to 2 m
  EXPECT_GE(z, -2.5f);
  EXPECT_LE(z, -1.5f);
  EXPECT_TRUE(log.Has("[Warning] Tried set velocity for non-rigid body\n"));
  // The break effect: unreliable ENTITYEVENT_SOUND with position, id and the effect's hash.
  bool effect = false;
  for (GameCommon::sNetMessage* m : c->unreliableQueue) {
    BitPacker e;
    e.Init(m->payload.data, m->PayloadSize());
    if (e.ReadBits(12) != barrel->id || e.ReadBits(5) != 2) continue;
    e.ReadBytes(nullptr, 0);
    EXPECT_EQ(e.ReadVector3Raw(), barrel->position);
    EXPECT_EQ(e.ReadBits(32), barrel->id);
    EXPECT_EQ(e.ReadBits(32), Utils::HashString("barrel_break"));
    effect = true;
  }
  EXPECT_TRUE(effect);
}

bool Measure(const Entity_Template* t, bool, float* volume, Vector3* extents) {
  const std::string name = NameText(t->name);
  if (name == "Fit Box" || name == "Fit Two") {
    *volume = 8.0f;
    *extents = Vector3(2, 2, 2);
  } else if (name == "Small Piece") {
    *volume = 0.01f;
    *extents = Vector3(0.2f, 0.2f, 0.2f);
  } else {
    *volume = 1.0f;
    *extents = Vector3(1.7f, 0.5f, 0.5f);  // longer than 80 % of 2 m
  }
  return true;
}

// Which shards a break picks is the server's draw: the client drawing in
// between (particles, sounds) leaves it alone, and a reseed repeats it.
TEST_F(ServerEntity, DebrisShuffleIgnoresTheClientsRandomDraws) {
  std::string shards = "<Entities><Entity name=\"Shard Box\" type=\"BasicEntity\"><Breakable breakMode=\"fitVolume\">";
  for (char c = 'A'; c <= 'L'; ++c) shards += std::string("<Piece entityName=\"Shard ") + c + "\"/>";
  shards += "</Breakable></Entity>";
  for (char c = 'A'; c <= 'L'; ++c) shards += std::string("<Entity name=\"Shard ") + c + "\" type=\"BasicEntity\"/>";
  templates.LoadText(shards + "</Entities>");
  Debris_SetMeasureHook([](const Entity_Template* t, bool, float* volume, Vector3* extents) {
    const bool box = std::string(NameText(t->name)) == "Shard Box";
    *volume = box ? 8.0f : 0.01f;
    *extents = box ? Vector3(2, 2, 2) : Vector3(0.2f, 0.2f, 0.2f);
    return true;
  });
  auto breaks = [&](bool clientDraws) {
    Random_Seed(9);
    std::vector<std::string> made;
    for (int round = 0; round < 3; ++round) {
      if (clientDraws)
        for (int k = 0; k < 5; ++k) Random_Float();
      Entity_Server* box = Make("Shard Box");
      {
        Random_EngineScope serverDraws(g_ServerRandom);  // as GameServer::Update runs its work
        box->SpawnDebris(box->entityTemplate->breakable, box->position, Vector3(0, 0, 1), -1, 0.0f);
      }
      for (LinkedList<Entity_Server>* n = box->gameNode.next; n; n = n->next) made.push_back(n->owner->templateName);
    }
    return made;
  };
  const std::vector<std::string> quiet = breaks(false);
  // Ten of the twelve shards each round, and the shuffle in play: not the listed order.
  ASSERT_EQ(quiet.size(), 30u);
  std::vector<std::string> listedOrder;
  for (char c = 'A'; c <= 'J'; ++c) listedOrder.push_back(std::string("Shard ") + c);
  EXPECT_NE(std::vector<std::string>(quiet.begin(), quiet.begin() + 10), listedOrder);
  EXPECT_EQ(breaks(true), quiet);
}

TEST_F(ServerEntity, FitVolumeListsAndFits) {
  // One small candidate under a large budget is listed ten times.
  sDebrisCandidate one[1] = {{0, 0.03f}}, out[32];
  EXPECT_EQ(Debris_ListPieces(one, 1, 4.0f, out), 10);
  // Over the budget: cut after the piece whose running sum first exceeds it.
  sDebrisCandidate heavy[3] = {{0, 2.0f}, {1, 2.0f}, {2, 2.0f}};
  EXPECT_EQ(Debris_ListPieces(heavy, 3, 3.0f, out), 2);
  // At most ten of many.
  sDebrisCandidate many[20];
  for (int i = 0; i < 20; ++i) many[i] = {i, 0.0f};
  EXPECT_EQ(Debris_ListPieces(many, 20, 0.0f, out), 10);

  const float parent[3] = {1.6f, 1.6f, 1.6f};
  const float small[3] = {0.5f, 0.2f, 0.1f}, tooLong[3] = {1.7f, 0.1f, 0.1f}, equal[3] = {1.6f, 1.0f, 1.0f};
  EXPECT_TRUE(Debris_FitsInside(small, parent));
  EXPECT_FALSE(Debris_FitsInside(tooLong, parent));
  EXPECT_FALSE(Debris_FitsInside(equal, parent));  // strictly smaller

  Debris_SetMeasureHook(&Measure);
  Entity_Server* box = Make("Fit Two");
  const int32_t before = server->entityList.count;
  box->SpawnDebris(box->entityTemplate->breakable, box->position, Vector3(0, 0, 1), -1, 0.0f);
  EXPECT_EQ(server->entityList.count, before + 10);
  for (LinkedList<Entity_Server>* n = box->gameNode.next; n; n = n->next)
    EXPECT_STREQ(n->owner->templateName, "Small Piece");
  // A piece limit caps what is made.
  box->SpawnDebris(box->entityTemplate->breakable, box->position, Vector3(0, 0, 1), 3, 0.0f);
  EXPECT_EQ(server->entityList.count, before + 13);
}

// Writes a model file from a model description.
void WriteModel(const std::string& path, const std::string& description) {
  cvmw::Model model;
  std::string error;
  ASSERT_TRUE(cvmw::ParseDescription(description, path, model, error)) << error;
  ASSERT_TRUE(bm2test::WriteFile(path, ""));
  ASSERT_TRUE(cvmw::WriteFile(path, cvmw::Serialize(model)));
}

TEST_F(ServerEntity, FitVolumeMeasuresTheModels) {
  WriteModel("data/models/big.cvm", "mesh \"big\"\nbox half 1.5 1.5 1.5\nshape box half 1.5 1.5 1.5\n");
  WriteModel("data/models/pebble.cvm", "mesh \"pebble\"\nbox half 0.1 0.1 0.1\nshape box half 0.1 0.1 0.1\n");
  WriteModel("data/models/plank.cvm",
             "mesh \"plank\"\nbox half 1.25 0.05 0.1\nshape box half 1.25 0.05 0.1\n");
  IndexFiles();
  templates.LoadText(R"(<Entities>
    <Entity name="Big Box" type="BasicEntity"><RenderObject3D model="data/models/big.cvm"/>
      <Breakable breakMode="fitVolume"><Piece entityName="Plank"/><Piece entityName="Pebble"/></Breakable></Entity>
    <Entity name="Pebble" type="BasicEntity"><RenderObject3D model="data/models/pebble.cvm"/></Entity>
    <Entity name="Plank" type="BasicEntity"><RenderObject3D model="data/models/plank.cvm"/></Entity>
  </Entities>)");
  float volume = 0;
  Vector3 extents;
  // Box shapes count at most 2 m per axis; stored volumes count as they are.
  ASSERT_TRUE(Entity_Server::MeasureTemplateModels(templates.Get("Big Box"), true, &volume, &extents));
  EXPECT_FLOAT_EQ(volume, 8.0f);
  EXPECT_EQ(extents, Vector3(3, 3, 3));
  ASSERT_TRUE(Entity_Server::MeasureTemplateModels(templates.Get("Big Box"), false, &volume, &extents));
  EXPECT_FLOAT_EQ(volume, 27.0f);
  Entity_Server* box = Make("Big Box");
  EXPECT_FLOAT_EQ(box->modelVolume, 27.0f);
  EXPECT_EQ(box->localBoundsMax, Vector3(1.5f, 1.5f, 1.5f));  // the model's bounds
  const int32_t before = server->entityList.count;
  box->SpawnDebris(box->entityTemplate->breakable, box->position, Vector3(0, 0, 1), -1, 0.0f);
  // The plank (2.5 m, over 80 % of 3 m) never fits; the one small pebble is listed ten times.
  EXPECT_EQ(server->entityList.count, before + 10);
  for (LinkedList<Entity_Server>* n = box->gameNode.next; n; n = n->next)
    EXPECT_STREQ(n->owner->templateName, "Pebble");
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ServerEntity, CreationIdsAndMissingTemplatesOrFactories) {
  EXPECT_EQ(server->CreateEntity(nullptr, nullptr), nullptr);
  EXPECT_EQ(server->CreateEntity("", nullptr), nullptr);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(server->CreateEntity("No Such Thing", nullptr), nullptr);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].second.find("cannot find entity No Such Thing"), std::string::npos);

  // Map ids: 4095 leaves the cursor at 0, so the next run-time entity takes the lowest free id.
  tinyxml2::XMLDocument doc;
  doc.Parse(R"(<E template="Test Crate" id="4095"/><E template="Test Crate" id="5000"/>)");
  server->LoadMapEntity(doc.FirstChildElement());
  EXPECT_NE(server->GetEntity(4095), nullptr);
  EXPECT_EQ(server->networkIdCursor, 0u);
  EXPECT_EQ(server->CreateEntity("Test Crate", nullptr)->id, 1u);
  // An id outside 1 to 4095 is logged and replaced by a fresh one.
  server->LoadMapEntity(doc.FirstChildElement()->NextSiblingElement());
  EXPECT_EQ(server->GetEntity(5000), nullptr);
  EXPECT_TRUE(log.Has("[Error] GameServer::LoadMapEntity() entity id 5000 of 'Test Crate' is out of range"));
  EXPECT_EQ(server->entityList.last->owner->id, 2u);
  EXPECT_EQ(server->GetEntity(2), server->entityList.last->owner);
}

TEST(ServerEntityFactory, TypeWithoutServerFactoryShowsTheBox) {
  nettest::ErrorBoxRecorder boxes;
  Templates templates;
  templates.LoadText(R"(<Entities><Entity name="A Decal" type="Decal"/></Entities>)");
  // Decals have their server class: this one loses it for the test.
  EntityType* decal = EntityType::Find("Decal");
  ASSERT_NE(decal, nullptr);
  const EntityServerFactory factory = decal->serverFactory;
  decal->serverFactory = nullptr;
  auto server = std::make_unique<GameServer>();
  g_CurrentGame = server.get();
  EXPECT_EQ(server->CreateEntity("A Decal", nullptr), nullptr);
  decal->serverFactory = factory;
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].second.find("Type 'Decal' not defined for server!"), std::string::npos);
  EXPECT_NE(boxes.boxes[0].first.find("entitytype"), std::string::npos);
  server.reset();
  g_CurrentGame = nullptr;
}

TEST_F(ServerEntity, TrooperStatsAtTheEnd) {
  auto* alive = static_cast<Human_Server*>(Make("Test Trooper"));
  auto* hurt = static_cast<Human_Server*>(Make("Test Trooper"));
  auto* dead = static_cast<Human_Server*>(Make("Test Trooper"));
  alive->distanceWalked = 12.9f;
  hurt->health = 50.7f;
  dead->health = 0.0f;
  sMissionStats* stats = server->Stats();
  for (Human_Server* h : {alive, hurt, dead}) stats->AddTrooper(int32_t(h->id));
  stats->AddTrooper(4000);  // a human that is gone: untouched
  stats->troopers[0].stats.values[TROOPERSTAT_BULLETS_FIRED] = 4;
  stats->troopers[0].stats.values[TROOPERSTAT_BULLETS_HIT] = 4;
  stats->troopers[1].stats.values[TROOPERSTAT_BULLETS_FIRED] = 4;
  RanksAndXP::Clear();
  RanksAndXP::xpPerUnit[TROOPERSTAT_MISSION_2_STAR] = 100;
  RanksAndXP::xpPerUnit[TROOPERSTAT_DISTANCE_WALKED_METERS] = 2;
  RanksAndXP::xpPerUnit[TROOPERSTAT_XP] = 1;
  stats->troopers[0].stats.values[TROOPERSTAT_XP] = 7;  // counted as it stands
  // Ranks at 0, 100, 200 and 400 XP: the first trooper came with 90, the second with 250.
  for (int32_t need : {0, 100, 200, 400}) {
    RanksAndXP::sTrooperRank r;
    r.index = RanksAndXP::trooperRanks.Count();
    r.xpNeeded = need;
    RanksAndXP::trooperRanks.Add(r);
  }
  alive->trooperXP = 90;
  hurt->trooperXP = 250;
  server->UpdateTrooperStats(stats, 2);
  const int32_t* a = stats->troopers[0].stats.values;
  EXPECT_EQ(a[TROOPERSTAT_MISSION_2_STAR], 1);
  EXPECT_EQ(a[TROOPERSTAT_TOTAL_MISSIONS_WON], 1);
  EXPECT_EQ(a[TROOPERSTAT_DISTANCE_WALKED_METERS], 12);
  EXPECT_EQ(a[TROOPERSTAT_COMPLETED_HEALTHY], 1);
  EXPECT_EQ(a[TROOPERSTAT_INJURIES], 0);
  EXPECT_EQ(a[TROOPERSTAT_PERFECT_ACCURACY], 1);
  EXPECT_EQ(a[TROOPERSTAT_XP], 7 + 100 + 24);
  EXPECT_EQ(a[TROOPERSTAT_PROMOTED], 2);  // 90 + 131: from the first rank to the third
  const int32_t* h = stats->troopers[1].stats.values;
  EXPECT_EQ(h[TROOPERSTAT_INJURIES], 1);
  EXPECT_EQ(h[TROOPERSTAT_COMPLETED_HEALTHY], 0);
  EXPECT_EQ(h[TROOPERSTAT_PERFECT_ACCURACY], 0);
  EXPECT_EQ(h[TROOPERSTAT_PROMOTED], 0);  // 250 + 100 stays in the third
  const int32_t* d = stats->troopers[2].stats.values;
  EXPECT_EQ(d[TROOPERSTAT_XP], 0);
  EXPECT_EQ(d[TROOPERSTAT_INJURIES], 2);
  EXPECT_EQ(d[TROOPERSTAT_PROMOTED], 0);
  EXPECT_EQ(stats->troopers[3].stats.values[TROOPERSTAT_MISSION_2_STAR], 0);
  RanksAndXP::Clear();
}

TEST_F(ServerEntity, HumansCountByTruncatedHealth) {
  auto* a = static_cast<Human_Server*>(Make("Test Trooper"));
  auto* b = static_cast<Human_Server*>(Make("Test Trooper"));
  auto* s = static_cast<Human_Server*>(Make("Test Suspect"));
  for (Human_Server* h : {a, b, s}) {
    h->Init();
    h->OnMapLoaded();  // a trooper is secured once placed
  }
  b->health = 0.5f;  // counts as dead
  GameServer::sHumanCounts c;
  server->CountHumans(&c);
  EXPECT_EQ(c.alive[HUMAN_GOODGUY], 1u);
  EXPECT_EQ(c.dead[HUMAN_GOODGUY], 1u);
  EXPECT_EQ(c.freeTroopers, 1u);
  EXPECT_EQ(c.alive[HUMAN_BADGUY], 1u);
  EXPECT_EQ(c.hostilesAliveSecured, 0u);
}

// Rescued bystanders count as civilians, so they win no hostage mission; a
// VIP brought out counts as rescued whatever his template's type, so a
// protect-the-VIP mission is won when he reaches the zone.
TEST_F(ServerEntity, ARescuedVIPCountsAsRescuedWhateverHisTemplate) {
  auto* trooper = static_cast<Human_Server*>(Make("Test Trooper"));
  auto* suspect = static_cast<Human_Server*>(Make("Test Suspect"));
  auto* bystander = static_cast<Human_Server*>(Make("Test Civilian"));
  auto* vip = static_cast<Human_Server*>(Make("Test VIP Civilian"));
  for (Human_Server* h : {trooper, suspect, bystander, vip}) {
    h->Init();
    h->OnMapLoaded();
  }
  bystander->humanType = HUMAN_RESCUED;
  GameServer::sHumanCounts c;
  server->CountHumans(&c);
  EXPECT_EQ(c.alive[HUMAN_RESCUED], 0u);
  EXPECT_EQ(c.alive[HUMAN_CIVILIAN], 2u);
  EXPECT_EQ(c.vipsAliveRescued, 0u);
  EXPECT_EQ(GameServer::DecideOutcome(c, 6, nullptr), int32_t(GameServer::OUTCOME_UNDECIDED));
  vip->humanType = HUMAN_RESCUED;
  server->CountHumans(&c);
  EXPECT_EQ(c.alive[HUMAN_RESCUED], 1u);
  EXPECT_EQ(c.vipsAlive, 1u);
  EXPECT_EQ(c.vipsAliveRescued, 1u);
  const char* text = nullptr;
  EXPECT_EQ(GameServer::DecideOutcome(c, 6, &text), int32_t(GameServer::OUTCOME_WON));
  EXPECT_STREQ(text, "@scenario_rescue_win");
}
}  // namespace

#include "core/globals.h"
#include "platform/inputqueue.h"
#include "server/ai/ai_brain.h"

namespace {
Vector3 g_Cursor(3, 0, 4);
uint32_t g_Selected = 0;
bool Cursor(Vector3* ground, uint32_t* selected) {
  *ground = g_Cursor;
  *selected = g_Selected;
  return true;
}

TEST_F(ServerEntity, DeveloperKeysActAtTheCursorOnce) {
  templates.LoadText(
      R"(<Entities><Entity name="Grunt Insurgent" type="Human"><Human type="BadGuy"/></Entity></Entities>)");
  auto* trooper = static_cast<Human_Server*>(Make("Test Trooper"));
  trooper->Init();
  Server_SetDebugCursor(&Cursor);
  server->runState = RUNSTATE_RUNNING;
  // Outside developer mode nothing happens.
  g_DevMode = false;
  g_InputState.keyDown[uint8_t('.')] = true;
  server->Tick(16);
  EXPECT_TRUE(g_InputState.keyDown[uint8_t('.')]);
  EXPECT_EQ(trooper->brain->PendingCount(), 0);
  g_DevMode = true;
  // '.': combat heard at the cursor by every living human; the keys are cleared.
  server->DebugActions();
  EXPECT_FALSE(g_InputState.keyDown[uint8_t('.')]);
  ASSERT_EQ(trooper->brain->PendingCount(), 1);
  EXPECT_EQ(trooper->brain->PendingEvent(0).type, AI::HEAR_COMBAT);
  EXPECT_EQ(trooper->brain->PendingEvent(0).position, g_Cursor);
  // ',': a grunt at the cursor.
  const int32_t before = server->entityList.count;
  g_InputState.keyDown[uint8_t(',')] = true;
  server->DebugActions();
  ASSERT_EQ(server->entityList.count, before + 1);
  EXPECT_EQ(server->entityList.last->owner->position, g_Cursor);
  server->DebugActions();  // cleared: once
  EXPECT_EQ(server->entityList.count, before + 1);
  // 'k' kills the selected human.
  g_Selected = trooper->id;
  g_InputState.keyDown[uint8_t('k')] = true;
  server->DebugActions();
  EXPECT_EQ(trooper->health, 0.0f);
  g_DevMode = false;
  Server_SetDebugCursor(nullptr);
}
}  // namespace

#include "common/equipmenttemplates/equipmenttemplates.h"

namespace {
TEST_F(ServerEntity, ProjectilesMustBeOfTheProjectileType) {
  templates.LoadText(R"(<Entities><Entity name="Test Rocket" type="Projectile"/></Entities>)");
  sProjectileParams part;
  part.bodyTemplate.Set("Test Rocket", true);
  Entity_Server* rocket =
      server->CreateProjectile(nullptr, nullptr, &part, Vector3(1, 2, 3), Vector3(0, 0, 10));
  ASSERT_NE(rocket, nullptr);
  EXPECT_EQ(rocket->position, Vector3(1, 2, 3));
  EXPECT_TRUE(rocket->createdAfterLoad);
  EXPECT_TRUE(boxes.boxes.empty());
  part.bodyTemplate.Set("Test Crate", true);
  EXPECT_EQ(server->CreateProjectile(nullptr, nullptr, &part, Vector3(), Vector3()), nullptr);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].second.find("entity Test Crate should be a 'Projectile' type"), std::string::npos);
  EXPECT_NE(boxes.boxes[0].first.find("game_server"), std::string::npos);
  EXPECT_TRUE(server->entityList.last->owner->markedForDeletion);
}
}  // namespace
