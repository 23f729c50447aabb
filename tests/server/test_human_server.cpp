// The server human: initialisation by type, placement after the map load and
// at points of interest, map overrides, loadouts, the order of its update,
// its snapshot fields, voices and equipment helpers.
#include "human_test_support.h"

#include "common/gameplay/loadout.h"
#include "common/ranksandxp.h"
#include "server/ai/ai_brain.h"

using namespace hutest;

namespace {

Vector3 Forward(const Entity_Common* e) {
  Matrix3 r;
  e->GetRotation(r);
  return Vector3(r[2], r[5], r[8]);
}

class HumanServer : public HumanWorld {};

TEST_F(HumanServer, InitByTypeBrainAndInventory) {
  Start(At("HT Trooper", 5, 0, 0) + At("HT Suspect", 6, 3, 0) + At("HT Lost", 7, 4, 0) + At("HT Hostage", 8, 5, 0) +
        At("HT VIP", 9, 6, 0));
  Human_Server* trooper = Get(5);
  Human_Server* suspect = Get(6);
  Human_Server* lost = Get(7);
  ASSERT_TRUE(trooper && suspect && lost);

  // Type, controller mask and the trooper's statistics entry.
  EXPECT_EQ(trooper->humanType, HUMAN_GOODGUY);
  EXPECT_EQ(trooper->controllerMask, 15u);
  EXPECT_EQ(suspect->controllerMask, 0u);
  ASSERT_EQ(server->missionStats.troopers.Count(), 2);  // trooper and VIP
  EXPECT_EQ(server->missionStats.troopers[0].humanId, 5);

  // Brains: a player brain without a starting behaviour, an NPC brain with a
  // loaded one (pickup task 0 for a plain suspect, 3 otherwise), none when it is not loaded.
  ASSERT_NE(trooper->brain, nullptr);
  EXPECT_EQ(trooper->brain->kind, AI::Brain::KIND_PLAYER);
  ASSERT_NE(suspect->brain, nullptr);
  EXPECT_EQ(suspect->brain->kind, AI::Brain::KIND_NPC);
  EXPECT_EQ(static_cast<AI::BrainNPC*>(suspect->brain)->pickupTask.state, 0);
  EXPECT_EQ(static_cast<AI::BrainNPC*>(Get(8)->brain)->pickupTask.state, 3);
  EXPECT_EQ(lost->brain, nullptr);
  EXPECT_TRUE(log.Has("NotLoaded"));
  // A human without a brain updates and takes events without trouble.
  AI_PostEvent(AI_MakePointEvent(Vector3(1, 0, 1), AI::HEAR_COMBAT, nullptr, 0), lost);
  lost->Update(20);

  // Inventory from the template: rifle in slot 1, pistol in slot 4; slot 1
  // ready at once, and the trooper's own brain starts raising it in the
  // map's first update.
  ASSERT_NE(trooper->inventory.Get(1), nullptr);
  ASSERT_NE(trooper->inventory.Get(4), nullptr);
  EXPECT_STREQ(trooper->inventory.Get(1)->GetTemplate()->GetName(), "HT Rifle");
  EXPECT_EQ(trooper->GetCurrentItem(), trooper->inventory.Get(1));
  EXPECT_EQ(trooper->GetCurrentItem()->state, Equipment::STATE_RAISING);
  // Without a slot-1 item the pistol is readied.
  EXPECT_EQ(suspect->GetCurrentItem(), suspect->inventory.Get(4));
  // The firearm's team is its owner's type.
  EXPECT_EQ(static_cast<Firearm*>(suspect->inventory.Get(4))->team, HUMAN_BADGUY);
  // The rifle's animation set is the one in use.
  ASSERT_NE(trooper->animationSet, nullptr);
  EXPECT_STREQ(trooper->animationSet->name.GetText(), "ht_rifle");
}

TEST_F(HumanServer, PlacementAfterTheMapLoad) {
  Start(At("HT Trooper", 5, 0, 0, R"(<Human needsRescue="true" roamRange="7.5"><Traits chanceToAmbush="0.9"/></Human>)") +
        At("HT Trooper", 6, 2, 0) + At("HT Hostage", 7, 3, 0) + At("HT Concealed", 8, 4, 0) +
        At("HT Executioner", 9, 5, 0) + At("HT Suspect", 10, 6, 0, R"(<Human roamRange="far"/>)"));
  Human_Server* rescue = Get(5);
  EXPECT_FALSE(rescue->secured);
  EXPECT_TRUE(Get(6)->secured);
  EXPECT_FLOAT_EQ(rescue->roamRange, 7.5f);
  EXPECT_FLOAT_EQ(rescue->traits.chanceToAmbush, 0.9f);
  EXPECT_FLOAT_EQ(rescue->traits.chanceToBlindFire, 0.0f);  // the template's value stays
  EXPECT_FLOAT_EQ(Get(10)->roamRange, 0.0f);  // text that is no number reads as 0
  EXPECT_FLOAT_EQ(Get(6)->roamRange, 5.0f);
  // A hostage crouches; a concealed suspect is unrevealed and holds nothing.
  EXPECT_TRUE(Get(7)->IsCrouched());
  EXPECT_FALSE(Get(8)->revealed);
  EXPECT_EQ(Get(8)->GetCurrentItem(), nullptr);
  EXPECT_NE(Get(8)->inventory.Get(4), nullptr);
  // An executioner with a cooldown is seen from the start.
  EXPECT_EQ(Get(9)->fogOfWarVisibility, FOW_FULL);
  EXPECT_EQ(Get(10)->fogOfWarVisibility, FOW_NORMAL);
}

TEST_F(HumanServer, PlaceAtPointOfInterest) {
  // A chair turned a quarter about y; its bounds reach 0.3 m along its first column.
  const std::string turned = R"( rot="0 0 1 0 1 0 -1 0 0")";
  Start(At("HT Chair", 20, 2, 3) + At("HT Laptop", 21, -4, 3) + At("HT Broken POI", 23, 8, 8) +
        "<Entity template=\"HT Chair\" id=\"22\" pos=\"6 0 -6\"" + turned + "/>" +
        At("HT Suspect", 5, 0, 0, R"(<Targets num="1" id0="20"/>)") +
        At("HT Suspect", 6, -5, 0, R"(<Targets num="1" id0="21"/>)") +
        At("HT Suspect", 7, 4, -6, R"(<Targets num="1" id0="22"/>)") +
        At("HT Suspect", 8, 9, 9, R"(<Targets num="1" id0="23"/>)"));
  Human_Server* sitter = Get(5);
  // 0.3 m of bounds and 0.4 m beyond, along +x; flags halt and both locks; POI in use.
  EXPECT_NEAR(sitter->position.x, 2.7f, 1e-4f);
  EXPECT_NEAR(sitter->position.z, 3.0f, 1e-4f);
  EXPECT_EQ(sitter->flags & 0x19u, 0x19u);
  EXPECT_EQ(sitter->currentPOI, 20u);
  EXPECT_NE(Human_GetPOIsInUse().Find(20), -1);
  // The facing is the chair's first column (the root is still at time 0).
  EXPECT_NEAR(sitter->bodyFacing.current.x, 1.0f, 1e-4f);
  EXPECT_NEAR(Forward(sitter).x, 1.0f, 1e-4f);
  EXPECT_NE(sitter->GetCurrentItem(), nullptr);  // the chair does not ask to unequip
  // A POI that asks for no weapon leaves the hands empty.
  Human_Server* typist = Get(6);
  EXPECT_EQ(typist->GetCurrentItem(), nullptr);
  EXPECT_NEAR(typist->position.x, -3.3f, 1e-4f);
  // The turned chair: its first column is -z.
  Human_Server* turnedSitter = Get(7);
  EXPECT_NEAR(turnedSitter->position.x, 6.0f, 1e-4f);
  EXPECT_NEAR(turnedSitter->position.z, -6.7f, 1e-4f);
  EXPECT_NEAR(turnedSitter->bodyFacing.current.z, -1.0f, 1e-4f);
  // A missing animation ends the placement with false: the human stays where it
  // was and readies its weapon, though it is held at the POI.
  Human_Server* stray = Get(8);
  EXPECT_NEAR(stray->position.x, 9.0f, 1e-4f);
  EXPECT_NE(stray->GetCurrentItem(), nullptr);
  EXPECT_EQ(stray->currentPOI, 23u);
  // Missing entity or not a POI: false, nothing changes.
  EXPECT_FALSE(sitter->PlaceAtPOI(nullptr));
  EXPECT_FALSE(sitter->PlaceAtPOI(typist));
  EXPECT_EQ(sitter->currentPOI, 20u);
}

TEST_F(HumanServer, DeadAndRescuedHumansRunNothing) {
  Start(At("HT Trooper", 5, 0, 0) + At("HT Trooper", 6, 3, 0) + At("HT Trooper", 7, 6, 0));
  Human_Server* dead = Get(5);
  Human_Server* rescued = Get(6);
  Human_Server* alive = Get(7);
  for (Human_Server* h : {dead, rescued, alive}) h->AddCommand(HCMD_HALT, true);
  dead->health = 0.9f;  // truncated to 0
  rescued->humanType = HUMAN_RESCUED;
  for (Human_Server* h : {dead, rescued, alive}) h->Update(20);
  EXPECT_EQ(dead->GetHeadCommandType(), HCMD_HALT);
  EXPECT_EQ(rescued->GetHeadCommandType(), HCMD_HALT);
  EXPECT_EQ(alive->GetHeadCommandType(), HCMD_NONE);
  EXPECT_TRUE(alive->flags & HUMANFLAG_HALTED);
}

TEST_F(HumanServer, FinishedCommandsLetTheNextRunInTheSameTick) {
  Start(At("HT Trooper", 5, 0, 0));
  Human_Server* h = Get(5);
  h->AddCommand(HCMD_HALT, true);
  h->AddLockFacing();
  h->AddCommand(HCMD_SPRINT, true);
  h->AddCommand(HCMD_HALT, true)->time = 1;
  h->commandVector = Vector3(1, 2, 3);
  h->Update(20);
  // Halt and lock ran, the sprint blocks the release behind it.
  EXPECT_EQ(h->GetHeadCommandType(), HCMD_SPRINT);
  EXPECT_EQ(h->commands.Count(), 2u);
  EXPECT_EQ(h->flags & (HUMANFLAG_HALTED | HUMANFLAG_BODY_LOCKED | HUMANFLAG_AIM_LOCKED | HUMANFLAG_SPRINTING),
            uint32_t(HUMANFLAG_HALTED | HUMANFLAG_BODY_LOCKED | HUMANFLAG_AIM_LOCKED | HUMANFLAG_SPRINTING));
  EXPECT_EQ(h->commandVector, Vector3());  // reset whenever a command finishes
  EXPECT_EQ(h->moveSpeedModifier, 70);
  for (int i = 0; i < 5; ++i) h->Update(20);
  EXPECT_EQ(h->commands.Count(), 2u);
}

TEST_F(HumanServer, SnapshotFieldsOfTheHuman) {
  Start(At("HT Trooper", 5, 0, 0) + At("HT Scout", 6, 2, 0));
  Human_Server* h = Get(5);
  h->health = 62.7f;
  sHumanSnapshotState s;
  h->GetSnapshotState(s);
  EXPECT_EQ(s.missingHealth, 38);
  EXPECT_EQ(s.headCommand, HCMD_NONE);
  ASSERT_TRUE(s.hasItem);
  EXPECT_EQ(s.itemHash, Utils::HashString("HT Rifle"));
  EXPECT_EQ(s.itemSlot, 1);
  EXPECT_EQ(s.itemState, Equipment::STATE_RAISING);  // by its brain in the map's first update
  EXPECT_EQ(s.itemCount, 31);  // closed bolt: one more than the magazine
  EXPECT_EQ(s.controllerMask, 15u);
  EXPECT_FLOAT_EQ(s.speed, 0.0f);
  EXPECT_FLOAT_EQ(s.turnSpeed, h->GetTurnSpeed());

  // An item in the hands that no slot holds is sent with slot 0.
  Equipment* loose = Equipment::New("HT Pistol");
  h->SetCurrentItem(loose);
  h->GetSnapshotState(s);
  EXPECT_EQ(s.itemSlot, 0);
  h->SetCurrentItem(nullptr);
  delete loose;
  h->GetSnapshotState(s);
  EXPECT_FALSE(s.hasItem);

  // The grenade throw shows its vector; the written bits match the shared table.
  h->AddCommand(HCMD_THROW_GRENADE, true);
  h->commandVector = Vector3(4, 5, 6);
  h->GetSnapshotState(s);
  EXPECT_EQ(s.headCommand, HCMD_THROW_GRENADE);
  uint8_t a[512], b[512];
  BitPacker whole, fields;
  whole.Init(a, sizeof(a));
  fields.Init(b, sizeof(b));
  h->WriteSnapshot(&whole);
  h->Entity_Server::WriteSnapshot(&fields);
  const int64_t entityBits = int64_t(fields.bytePos) * 8 + fields.bitPos;
  HumanSnapshot::Write(&fields, s);
  ASSERT_EQ(whole.BytesUsed(), fields.BytesUsed());
  EXPECT_EQ(std::memcmp(a, b, size_t(whole.BytesUsed())), 0);
  // And the reader finds the same fields behind the entity's.
  BitPacker in;
  in.Init(a, whole.BytesUsed());
  for (int64_t i = 0; i < entityBits; ++i) in.ReadBit();
  sHumanSnapshotState r;
  ASSERT_TRUE(HumanSnapshot::Read(&in, r));
  EXPECT_EQ(r.presentation, Vector3(4, 5, 6));
  EXPECT_EQ(r.missingHealth, 38);
}

TEST_F(HumanServer, VoiceEventCarriesTheLineAndVoiceHash) {
  Start(At("HT Trooper", 5, 0, 0));
  ConnectClient0();
  Get(5)->PlayVox("VOX_TRPR_HANDCUFF", true);
  Get(5)->PlayVox("", false);
  const auto events = Events(5);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, 6);
  BitPacker in;
  in.Init(const_cast<uint8_t*>(events[0].second.data()), int32_t(events[0].second.size()));
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("VOX_TRPR_HANDCUFFht_voice"));
  EXPECT_TRUE(in.ReadBit());
  in.Init(const_cast<uint8_t*>(events[1].second.data()), int32_t(events[1].second.size()));
  EXPECT_EQ(in.ReadBits(32), Utils::HashString("ht_voice"));
  EXPECT_FALSE(in.ReadBit());
}

TEST_F(HumanServer, EquipmentHelpers) {
  Start(At("HT Trooper", 5, 0, 0));
  Human_Server* h = Get(5);
  // Grenades: a ready one with a count wins, else the first, else a later one with a count.
  Equipment* smoke = h->inventory.Equip("HT Smoke", 8, h);
  Equipment* frag = h->inventory.Equip("HT Grenade", 9, h);
  EXPECT_EQ(h->FindEquipmentOfType(EQUIPMENT_GRENADE), frag);  // the first has no count
  frag->count = 0;
  EXPECT_EQ(h->FindEquipmentOfType(EQUIPMENT_GRENADE), smoke);
  frag->count = 2;
  smoke->count = 1;
  smoke->state = Equipment::STATE_READY;
  EXPECT_EQ(h->FindEquipmentOfType(EQUIPMENT_GRENADE), smoke);
  EXPECT_EQ(h->FindEquipmentOfType(EQUIPMENT_FIREARM), h->inventory.Get(1));  // the current item
  EXPECT_EQ(h->FindEquipmentOfType(EQUIPMENT_SHIELD), nullptr);
  EXPECT_EQ(h->FindSlotByEquipmentType(EQUIPMENT_GRENADE), 8);
  EXPECT_EQ(h->FindSlotOfItem(frag), 9);
  EXPECT_EQ(h->FindSlotOfItem(nullptr), 0);

  // Raising and lowering the rifle at once.
  auto* rifle = static_cast<Firearm*>(h->GetCurrentItem());
  rifle->SetState(Equipment::STATE_READY, 0);  // its brain began raising it when the map loaded
  EXPECT_EQ(h->RaiseReadyFirearm(), 1);
  EXPECT_EQ(rifle->state, Equipment::STATE_RAISING);
  rifle->Update(1000);
  EXPECT_EQ(rifle->state, Equipment::STATE_AIMED);
  EXPECT_EQ(h->GetReadyFirearm(), rifle);
  h->LowerWeaponNow();
  EXPECT_EQ(rifle->state, Equipment::STATE_READY);
  h->ReadySlotNow(9);
  EXPECT_EQ(h->RaiseReadyFirearm(), EQUIPMENT_GRENADE);
  EXPECT_EQ(h->GetReadyFirearm(), nullptr);

  // Replacing the item in the hands never leaves a dangling current item.
  h->ReadySlotNow(1);
  h->inventory.Equip("HT Pistol", 1, h);
  EXPECT_EQ(h->GetCurrentItem(), nullptr);
}

TEST_F(HumanServer, InnateAbilitiesByRank) {
  Start(At("HT Trooper", 5, 0, 0));
  Human_Server* h = Get(5);
  // Five ranks, the third reached: factor = 2/4 + 0.25.
  RanksAndXP::trooperRanks.Clear();
  for (int i = 0; i < 5; ++i) {
    RanksAndXP::sTrooperRank r;
    r.index = i;
    r.xpNeeded = i * 100;
    RanksAndXP::trooperRanks.Add(r);
  }
  auto* ability = new sInnateAbility;
  ability->name.Set("Steady");
  sInnateAbility::sModifier m;
  m.target.Set("readyTime");
  m.rangeStart = 10.0f;
  m.rangeEnd = 50.0f;
  ability->modifiers.Add(m);
  g_ObjectLibrary->innateAbilities.Add(ability);
  h->innateAbilities.Add(Human_Server::sAbility{Utils::HashString("Steady"), 25});
  h->trooperXP = 250;
  Equipment* pistol = h->inventory.Equip("HT Pistol", 4, h);
  EXPECT_FLOAT_EQ(pistol->Param("readyTime"), 100.0f + 10.0f + 0.75f * 40.0f);
  // A parameter the item lacks is not added.
  EXPECT_EQ(pistol->GetValue("steadiness", -1.0f), -1.0f);
  // At the last rank the factor is 1 whatever the percent.
  h->trooperXP = 1000;
  pistol = h->inventory.Equip("HT Pistol", 4, h);
  EXPECT_FLOAT_EQ(pistol->Param("readyTime"), 150.0f);
  RanksAndXP::trooperRanks.Clear();
}

TEST_F(HumanServer, LoadoutReplacesInventoryAndIsEchoed) {
  Start(At("HT Trooper", 5, 0, 0));
  ConnectClient0();
  Human_Server* h = Get(5);
  sTrooperLoadout loadout;
  loadout.name.Set("Kestrel");
  loadout.equipment[4].Set("HT Pistol");
  loadout.equipment[8].Set("HT Grenade");
  loadout.xp = 300;
  loadout.deployPosition = Vector3(3, 0, -2);
  loadout.deployRotation = Quaternion(0.0f, 0.70710677f, 0.0f, 0.70710677f);  // forward +x
  uint8_t buffer[512];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  Gameplay_WriteLoadout(&out, loadout);
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  h->ApplyLoadout(&in);
  EXPECT_EQ(h->trooperXP, 300);
  EXPECT_NEAR(h->position.x, 3.0f, 0.01f);
  EXPECT_NEAR(h->position.z, -2.0f, 0.01f);
  EXPECT_NEAR(h->bodyFacing.current.x, 1.0f, 1e-3f);
  EXPECT_EQ(h->inventory.Get(1), nullptr);
  ASSERT_NE(h->inventory.Get(4), nullptr);
  ASSERT_NE(h->inventory.Get(8), nullptr);
  EXPECT_EQ(h->GetCurrentItem(), nullptr);
  // The loadout goes on to the clients unchanged as ENTITYEVENT_LOADOUT.
  const auto events = Events(5);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 9);
  EXPECT_EQ(events[0].second, std::vector<uint8_t>(buffer, buffer + out.BytesUsed()));

  // A truncated loadout changes nothing and is not echoed.
  in.Init(buffer, 6);
  h->ApplyLoadout(&in);
  EXPECT_EQ(Events(5).size(), 1u);
  EXPECT_NE(h->inventory.Get(4), nullptr);
  EXPECT_TRUE(log.Has("truncated loadout"));
}

TEST_F(HumanServer, LargeLoadoutEchoUsesAHeapBlock) {
  Start(At("HT Trooper", 5, 0, 0));
  ConnectClient0();
  sTrooperLoadout loadout;
  for (int i = 0; i < 120; ++i) loadout.abilities.Add(sTrooperAbility());  // 5 bytes each on the wire
  uint8_t buffer[2048];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  Gameplay_WriteLoadout(&out, loadout);
  ASSERT_GT(out.BytesUsed(), 512);
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  Get(5)->ApplyLoadout(&in);
  const auto messages = Messages(GameServer::SMSG_ENTITY_EVENT);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(int32_t(messages[0].size()), out.BytesUsed() + 3);
  EXPECT_EQ(Get(5)->innateAbilities.Count(), 120);
}

TEST_F(HumanServer, DestructionDropsTheStatisticsEntry) {
  Start(At("HT Trooper", 5, 0, 0) + At("HT Trooper", 6, 1, 0) + At("HT Trooper", 7, 2, 0));
  ASSERT_EQ(server->missionStats.troopers.Count(), 3);
  delete Get(5);
  ASSERT_EQ(server->missionStats.troopers.Count(), 2);
  EXPECT_EQ(server->missionStats.troopers[0].humanId, 7);  // the last entry took its place
  EXPECT_EQ(server->missionStats.troopers[1].humanId, 6);
}

TEST_F(HumanServer, DeadTrooperStatistics) {
  Start(At("HT Trooper", 5, 0, 0) + At("HT Trooper", 6, 2, 0) + At("HT Suspect", 7, 5, 5));
  ConnectClient0();
  Human_Server* dead = Get(5);
  Human_Server* hurt = Get(6);
  dead->SetPath(std::vector<Vector3>{Vector3(0, 0, 0), Vector3(3, 0, 0)}.data(), 2);
  sDamageInfo hit;
  hit.damage = 150.0f;
  hit.attacker = Get(7);
  dead->TakeDamage(hit);
  EXPECT_FALSE(dead->IsAlive());
  EXPECT_EQ(dead->fogOfWarVisibility, FOW_FULL);
  EXPECT_GE(dead->health, -100.0f);
  EXPECT_EQ(dead->path.Count(), 0);  // the path goes with the plan
  hurt->health = 30.0f;
  RanksAndXP::xpPerUnit[TROOPERSTAT_MISSION_1_STAR] = 50;
  server->UpdateTrooperStats(&server->missionStats, 1);
  const int32_t* d = server->missionStats.troopers[0].stats.values;
  EXPECT_EQ(d[TROOPERSTAT_XP], 0);
  EXPECT_EQ(d[TROOPERSTAT_INJURIES], 2);
  const int32_t* h = server->missionStats.troopers[1].stats.values;
  EXPECT_EQ(h[TROOPERSTAT_INJURIES], 2);
  EXPECT_EQ(h[TROOPERSTAT_XP], 50);
  // The death is counted in the investigation grid, and the outcome counts it.
  GameServer::sHumanCounts c;
  server->CountHumans(&c);
  EXPECT_EQ(c.dead[HUMAN_GOODGUY], 1u);
  EXPECT_EQ(c.freeTroopers, 1u);
  for (int32_t& x : RanksAndXP::xpPerUnit) x = 0;
}

}  // namespace
