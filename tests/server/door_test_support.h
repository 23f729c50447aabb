#pragma once
// Fixtures of the door tests: a hinged door (1 m wide, turning on its edge
// at the origin, its side pivots 5 cm off either face, splinters when forced),
// the same door with every pivot on the edge, a locked one, a sliding one, a
// door whose model has no pivots, obstacles, a window that breaks into
// shards, a trigger waiting for a rescue; the door tools and a charge; the
// gameplay values the door work reads; and readers of what clients get.
#include <string>

#include "common/missionstats.h"
#include "human_test_support.h"
#include "server/entities/dave_server.h"

namespace dtest {

inline const char* kDoorTemplates = R"(<Entities>
  <Entity name="DT Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true" blocksVision="true"/>
    <Breakable deleteOnDeath="false">
      <Piece entityName="DT Splinter"/><Piece entityName="DT Splinter"/><Piece entityName="DT Splinter"/>
      <Piece entityName="DT Splinter"/><Piece entityName="DT Splinter"/>
    </Breakable>
    <Dave openAngle="170" openCloseTimeMsec="1000" lockPickTimeMsec="3000" breachTimeMsec="2000"
          hammerHitsNeeded="3" sfxKick="dt_kick"/>
    <RenderObject3D model="data/models/dt/door.cvm"/>
  </Entity>
  <Entity name="DT Plain Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true" blocksVision="true"/>
    <Dave openAngle="170" openCloseTimeMsec="1000"/>
    <RenderObject3D model="data/models/dt/plain.cvm"/>
  </Entity>
  <Entity name="DT Locked Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true" blocksVision="true"/>
    <Dave locked="true" openAngle="170" openCloseTimeMsec="1000" lockPickTimeMsec="3000" breachTimeMsec="2000"
          hammerHitsNeeded="3"/>
    <RenderObject3D model="data/models/dt/door.cvm"/>
  </Entity>
  <Entity name="DT Sliding Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true" blocksVision="true"/>
    <Dave type="sliding" openCloseTimeMsec="500"/>
    <RenderObject3D model="data/models/dt/door.cvm"/>
  </Entity>
  <Entity name="DT Stuck Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true" blocksVision="true"/>
    <Dave openAngle="0" openCloseTimeMsec="1000"/>
    <RenderObject3D model="data/models/dt/door.cvm"/>
  </Entity>
  <Entity name="DT Instant Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true" blocksVision="true"/>
    <Dave openAngle="170" openCloseTimeMsec="0"/>
    <RenderObject3D model="data/models/dt/door.cvm"/>
  </Entity>
  <Entity name="DT Bare Door" type="Dave">
    <PhysicalParams health="100" blocksMovement="true"/>
    <RenderObject3D model="data/models/dt/bare.cvm"/>
  </Entity>
  <Entity name="DT Splinter" type="BasicEntity"><PhysicalParams physicsEnabled="true" solid="false"/></Entity>
  <Entity name="DT Shard" type="BasicEntity"><PhysicalParams physicsEnabled="true" solid="false"/></Entity>
  <Entity name="DT Block" type="BasicEntity">
    <PhysicalParams blocksMovement="true" blocksVision="true"/>
    <RenderObject3D model="data/models/dt/block.cvm"/>
  </Entity>
  <Entity name="DT Stub" type="BasicEntity">
    <PhysicalParams blocksMovement="true" blocksVision="true"/>
    <RenderObject3D model="data/models/dt/stub.cvm"/>
  </Entity>
  <Entity name="DT Window" type="Window">
    <PhysicalParams health="20" blocksMovement="true"/>
    <Breakable breakOnDamage="bullet">
      <Piece entityName="DT Shard"/><Piece entityName="DT Shard"/><Piece entityName="DT Shard"/>
      <Piece entityName="DT Shard"/><Piece entityName="DT Shard"/>
    </Breakable>
    <RenderObject3D model="data/models/dt/pane.cvm"/>
  </Entity>
  <Entity name="DT Trigger" type="Trigger"><PhysicalParams solid="false"/></Entity>
</Entities>)";

inline const char* kDoorEquipment = R"(<Equipment>
  <Lockpick name="DT Lockpick" inventoryBinding="SupportGear">
    <ModifiableParams efficiencyPercent="50" audibleSoundRadius="4"/>
  </Lockpick>
  <LockpickMachine name="DT Pick Gun" inventoryBinding="SupportGear">
    <ModifiableParams efficiencyPercent="1" audibleSoundRadius="8"/>
  </LockpickMachine>
  <Crowbar name="DT Crowbar" inventoryBinding="SupportGear">
    <ModifiableParams efficiencyPercent="200" audibleSoundRadius="6"/>
  </Crowbar>
  <DynamicHammer name="DT Hammer" inventoryBinding="SupportGear">
    <ModifiableParams hitTime="400" audibleSoundRadius="20"/>
  </DynamicHammer>
  <ExplosiveCharge name="DT Charge" inventoryBinding="UtilityPouch" quantity="1"/>
</Equipment>)";

// Slots of a trooper's door kit.
constexpr int32_t kLockpickSlot = 10, kCrowbarSlot = 11, kHammerSlot = 12, kPickGunSlot = 9;

inline void WriteDoorModels() {
  const std::string leaf = "box at 0.5 1 0 half 0.5 1 0.05\nshape box at 0.5 1 0 half 0.5 1 0.05\n";
  hutest::WriteModel("data/models/dt/door.cvm",
                     "mesh \"door\"\nhelper \"dave_rotate\" pos 0 0 0\nhelper \"dave_rotate_left\" pos 0 0 -0.05\n"
                     "helper \"dave_rotate_right\" pos 0 0 0.05\n" +
                         leaf);
  hutest::WriteModel("data/models/dt/plain.cvm",
                     "mesh \"door\"\nhelper \"dave_rotate\" pos 0 0 0\nhelper \"dave_rotate_left\" pos 0 0 0\n"
                     "helper \"dave_rotate_right\" pos 0 0 0\n" +
                         leaf);
  hutest::WriteModel("data/models/dt/bare.cvm", "mesh \"door\"\n" + leaf);
  // A wall face at x = -0.6 (placed at x = -1.1) over z -1.5 .. -0.05 (placed at z = -0.775).
  hutest::WriteModel("data/models/dt/block.cvm",
                     "mesh \"block\"\nbox at 0 1 0 half 0.5 1 0.725\nshape box at 0 1 0 half 0.5 1 0.725\n");
  hutest::WriteModel("data/models/dt/stub.cvm",
                     "mesh \"stub\"\nbox at 0 1 0 half 0.1 1 0.1\nshape box at 0 1 0 half 0.1 1 0.1\n");
  hutest::WriteModel("data/models/dt/pane.cvm",
                     "mesh \"pane\"\nbox at 0 1.5 0 half 0.6 0.6 0.02\nshape box at 0 1.5 0 half 0.6 0.6 0.02\n");
}

// An entity element with a rotation (rows of the 3 x 3 matrix).
inline std::string Placed(const char* tmpl, int id, float x, float z, const char* rot, const std::string& inner = "") {
  char buffer[256];
  snprintf(buffer, sizeof(buffer), "<Entity template=\"%s\" id=\"%d\" pos=\"%g 0 %g\" rot=\"%s\">", tmpl, id, x, z,
           rot);
  return std::string(buffer) + inner + "</Entity>";
}

// What a client reads of a door after the common entity bits.
struct DoorBits {
  bool locked = false, open = false;
  int32_t remaining = 0, stored = 0, mode = 0;
  uint32_t tool = 0;
};

inline DoorBits ReadDoorSnapshot(const Dave_Server* door) {
  uint8_t buffer[256] = {};
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  door->WriteSnapshot(&out);
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  in.ReadVector3Raw();
  in.ReadQuaternion();
  if (in.ReadBit()) in.ReadFloatRaw();
  if (in.ReadBit()) in.ReadBits(12);
  in.ReadBit();  // hidden by the fog of war
  DoorBits b;
  b.locked = in.ReadBit();
  b.open = in.ReadBit();
  b.remaining = in.ReadVarInt();
  b.stored = in.ReadVarInt();
  b.mode = int32_t(in.ReadBits(2));
  b.tool = in.ReadBits(32);
  EXPECT_FALSE(in.readError);
  return b;
}

// The kind and attacker of a damage event's payload.
inline void ReadHit(const std::vector<uint8_t>& payload, int32_t* kind, uint32_t* attacker, float* force = nullptr) {
  BitPacker in;
  in.Init(const_cast<uint8_t*>(payload.data()), int32_t(payload.size()));
  in.ReadRangedFloat(0.0f, 100.0f, 0.05f);
  *kind = int32_t(in.ReadBits(2));
  in.ReadBits(8);
  in.ReadRangedFloat(0.0f, 100.0f, 0.05f);
  in.ReadBits(32);
  *attacker = in.ReadBits(32);
  if (force) {
    GameCommon::Net_ReadPosition(&in);
    in.ReadBit();
    in.ReadBits(16);
    in.ReadBits(16);
    GameCommon::Net_ReadPosition(&in);
    *force = in.ReadRangedFloat(0.0f, 100.0f, 0.5f);
  }
}

class DoorWorld : public hutest::HumanWorld {
 protected:
  void SetUp() override {
    HumanWorld::SetUp();
    WriteDoorModels();
  }
  void StartDoors(const std::string& entities) {
    templates.LoadText(kDoorTemplates);
    hutest::LoadEquipment(kDoorEquipment);
    Start(entities);
    Dictionary& human = g_ObjectLibrary->humanParams;
    human.Add("meleeKnockbackTimeMsec", 500);
    g_ObjectLibrary->soundsRangeMeters.Add("daveKick", 18);
    g_ObjectLibrary->soundsRangeMeters.Add("daveOpen", 6);
    ConnectClient0();
  }
  Dave_Server* Door(uint32_t id) { return dynamic_cast<Dave_Server*>(server->GetEntity(id)); }
  // The door's own updates until its movement ends; the milliseconds it took.
  int32_t Settle(Dave_Server* door, int32_t dt = 20) {
    int32_t t = 0;
    while (door->moving && t < 100000) door->Update(dt), t += dt;
    return t;
  }
  // A trooper at (x, z) facing +x, counted in the mission's statistics, with the door kit.
  Human_Server* Trooper(float x, float z) {
    Human_Server* h = Spawn("HT Trooper", x, z);
    if (!h) return nullptr;
    server->missionStats.AddTrooper(int32_t(h->id));
    h->inventory.Equip("DT Lockpick", kLockpickSlot, h);
    h->inventory.Equip("DT Crowbar", kCrowbarSlot, h);
    h->inventory.Equip("DT Hammer", kHammerSlot, h);
    h->inventory.Equip("DT Pick Gun", kPickGunSlot, h);
    h->commands.Clear();
    return h;
  }
  int32_t Stat(const Human_Server* h, int32_t stat) {
    for (const sMissionStats::sTrooperEntry& e : server->missionStats.troopers)
      if (e.humanId == int32_t(h->id)) return e.stats.values[stat];
    return -1;
  }
  // Entities of a template now in the world.
  int32_t CountOf(const char* tmpl) {
    int32_t n = 0;
    const uint32_t hash = Utils::HashString(tmpl);
    for (uint32_t id = 1; id < 4096; ++id)
      if (Entity_Common* e = server->GetEntity(id))
        n += e->entityTemplate && e->entityTemplate->name.hash == hash && !e->markedForDeletion;
    return n;
  }
  // The radii of the noises shown to the players, in order.
  std::vector<float> Noises() {
    std::vector<float> out;
    for (const std::vector<uint8_t>& m : Messages(GameServer::SMSG_NOISE)) {
      BitPacker in;
      in.Init(const_cast<uint8_t*>(m.data()), int32_t(m.size()));
      in.ReadVector3Raw();
      out.push_back(in.ReadFloatRaw());
    }
    return out;
  }
  // The voice-line hashes a human said, in order.
  std::vector<uint32_t> Voices(uint32_t id) {
    std::vector<uint32_t> out;
    for (const auto& e : Events(id)) {
      if (e.first != ENTITYEVENT_VOICE) continue;
      BitPacker in;
      in.Init(const_cast<uint8_t*>(e.second.data()), int32_t(e.second.size()));
      out.push_back(in.ReadBits(32));
    }
    return out;
  }
  static uint32_t Vox(const char* line, const char* voice) { return Utils::HashConcat(line, voice); }
};

}  // namespace dtest
