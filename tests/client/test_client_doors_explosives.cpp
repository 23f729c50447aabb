// Doors, the sniper, charges, projectiles and shells on the client, on the
// shipped data in the sample house plus a few test templates: what the
// server's snapshots and events make them play, shake, show and remove.
#include <AL/al.h>
#include <tinyxml2.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/bulletshell_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/explosivecharge_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/entities/projectile_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/particlesystem.h"
#include "client/sound/soundmanager.h"
#include "client/editor/editor.h"
#include "client_test_support.h"
#include "house_test_support.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/gameplay/equipment_common.h"
#include "services/chroma.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/net_test_support.h"
#include "server/entities/dave_server.h"
#include "server/entities/sniperposition_server.h"
#include "server/game_server/game_server.h"
#include "world_test_support.h"

using namespace cltest;

namespace {
uint32_t Hash(const char* name) { return Utils::HashName(name); }

// The sources of the owner holding a sound (by name) in an OpenAL state.
int32_t SourcesIn(const char* name, int32_t owner, ALint wanted) {
  int32_t n = 0;
  for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
    const SoundManagerOpenAL::sSource& s = SoundManagerOpenAL::s_Sources[i];
    // Both the name's hash and the owner must match, so the same sound played by another entity or
    // by owner 0 is not counted for this one.
    if (s.soundHash != Hash(name) || s.ownerId != owner) continue;
    // Starts as stopped, so a source whose query writes nothing is not counted as playing or
    // paused.
    ALint state = AL_STOPPED;
    alGetSourcei(s.id, AL_SOURCE_STATE, &state);
    n += state == wanted;
  }
  return n;
}
// Counts playing sources only. A paused source drops out of this count, so the pause test also
// asks SourcesIn for AL_PAUSED to tell a held sound from an ended one.
int32_t Sounding(const char* name, int32_t owner) { return SourcesIn(name, owner, AL_PLAYING); }

// Every playing source of the owner.
int32_t OwnerSounds(int32_t owner) {
  // Ignores the sound's name, so a result of 0 proves full silence for that owner, where Sounding
  // could only rule out one sound.
  int32_t n = 0;
  for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
    const SoundManagerOpenAL::sSource& s = SoundManagerOpenAL::s_Sources[i];
    if (s.ownerId != owner) continue;
    ALint state = AL_STOPPED;
    alGetSourcei(s.id, AL_SOURCE_STATE, &state);
    n += state == AL_PLAYING;
  }
  return n;
}

// Effects that follow the entity.
int32_t FollowingFX(uint32_t id) {
  int32_t n = 0;
  // Pool entries stay in the array while idle; only linked ones are running. The entity id of an
  // idle entry may be left from earlier use, so the link has to be tested as well.
  for (RenderFX* fx : g_GameRenderer->effects.renderFXPool) n += fx->IsLinked() && fx->entityId == id;
  return n;
}

// A running progress timer on the entity: its lifetime and its height over it.
bool TimerFX(uint32_t id, int32_t lifetimeMs, float height) {
  // The lifetime must match to the millisecond, while the height gets a small tolerance because it
  // is a float. The follow flag is required too, so an effect merely placed at the entity does not
  // pass.
  for (RenderFX* fx : g_GameRenderer->effects.renderFXPool)
    if (fx->IsLinked() && fx->entityId == id && fx->follow && fx->duration == lifetimeMs &&
        std::fabs(fx->offset.y - height) < 1e-4f)
      return true;
  return false;
}

int32_t ActiveParticleSystems() {
  // The tests read this count before an event and compare with it afterwards, so systems already
  // running in the scene do not disturb them.
  int32_t n = 0;
  for (ParticleSystem* s : g_GameRenderer->effects.particlePool) n += s->IsLinked();
  return n;
}

// A payload written by the test, read as the client reads the server's.
struct Payload {
  uint8_t bytes[256] = {};
  BitPacker out;
  Payload() { out.Init(bytes, int32_t(sizeof(bytes))); }
  // The reader covers only the bytes written so far, not the whole buffer, so a short payload
  // really ends early for the code that reads it. It reads straight from this object's bytes, so
  // the Payload has to outlive the reader.
  BitPacker Reader() {
    BitPacker in;
    in.Init(bytes, out.BytesUsed());
    in.quiet = true;
    return in;
  }
};

// The sample house as the editor loads it, with the test templates.
class DoorsAndExplosives : public SampleHouse {
 protected:
  // Merges the test templates into the shared library, so that names such as "Test Door" or "Test
  // Charge Wide" resolve in Make and in the equipment lookups. The path is relative, so the tests
  // must run from the directory that holds "tests". A failed load returns before the merge.
  void BeforeClient() override {
    tinyxml2::XMLDocument doc;
    const std::string path = "tests/client/fixtures/entities/doors_explosives.xml";
    ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    g_ObjectLibrary->MergeDocument(doc, path.c_str());
  }
  void SetUp() override {
    // A fatal failure in the base set-up only returns from that function. This wrapper stops here
    // as well, before ResetShake uses the client.
    ASSERT_NO_FATAL_FAILURE(SampleHouse::SetUp());
    ASSERT_NE(g_GameRenderer, nullptr);
    ResetShake();
  }
  // A networked entity of the template at the point.
  template <class T>
  T* Make(const char* templateName, const Vector3& at, const tinyxml2::XMLElement* element = nullptr) {
    g_CurrentGame = client;
    // The last argument is false for a networked entity and true for a local one. FindNear treats
    // the two differently, so the charge tests depend on it.
    Entity_Client* e = client->CreateEntity(templateName, element, false);
    EXPECT_NE(e, nullptr) << templateName;
    if (!e) return nullptr;
    // The position is set before Init, so anything Init derives from it, such as a sniper's eye
    // point, starts from the final place.
    e->SetTransform(1.0f, at, Matrix3());
    e->Init();
    // Gives null when the template builds another class than T, so callers assert the result
    // before using it.
    return dynamic_cast<T*>(e);
  }
  // One door snapshot: the common fields as the server writes them, then the door's.
  static void DoorState(Dave_Client* door, bool locked, bool open, int32_t value, int32_t length, int32_t mode,
                        const char* equipment) {
    // The stream carries no field names, so the order and widths below must match
    // Dave_Client::ReadSnapshot: a change there has to be made here too. The mode has two bits, so
    // it must lie in 0 to 3, and a null equipment is written as hash 0. The door reacts to the
    // difference from its previous state, so what a call triggers depends on the calls before it.
    Payload p;
    // The qualified call writes just the common part, and from the door's own present values, so
    // reading it back leaves those fields as they are.
    door->Entity_Common::WriteSnapshot(&p.out);
    p.out.WriteBit(false);
    p.out.WriteBit(locked);
    p.out.WriteBit(open);
    p.out.WriteVarInt(value);
    p.out.WriteVarInt(length);
    p.out.WriteBits(mode, 2);
    p.out.WriteBits(int32_t(equipment ? Hash(equipment) : 0u), 32);
    BitPacker in = p.Reader();
    door->ReadSnapshot(&in);
  }
  static void Event(Entity_Client* e, int32_t event, Payload* p) {
    if (!p) {
      e->Net_OnEntityEvent(0, event, 0, nullptr);
      return;
    }
    // The reader is a local that lives until the event call returns; the handler gets only its
    // address.
    BitPacker in = p->Reader();
    e->Net_OnEntityEvent(0, event, 0, &in);
  }
  static void EventWithHash(Entity_Client* e, int32_t event, uint32_t hash) {
    Payload p;
    p.out.WriteBits(int32_t(hash), 32);
    Event(e, event, &p);
  }
  // The camera keeps the last shake, so a test that checks for a new one, or for none, clears it
  // first. Otherwise an earlier case could satisfy the check.
  void ResetShake() {
    client->mainCamera.shakeTimeMs = 0;
    client->mainCamera.shakeStrength = 0.0f;
  }

};

// ---------------------------------------------------------------------------
// Doors

TEST_F(DoorsAndExplosives, ALockpickLoopsWithItsTimerPausesWithTheGameAndEndsWithTheAction) {
  Dave_Client* door = Make<Dave_Client>("Test Door", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_NE(door, nullptr);
  const int32_t id = int32_t(door->GetId());
  ASSERT_TRUE(door->IsLocked());

  // A value equal to the length is the start of an action; the value then runs down to 0. This
  // first snapshot starts the tool's loop and a timer effect lasting the full 3000 ms.
  DoorState(door, true, false, 3000, 3000, 0, "Lockpick Set");
  EXPECT_EQ(Sounding("door_lockpick", id), 1);
  EXPECT_EQ(FollowingFX(door->GetId()), 1);
  EXPECT_TRUE(TimerFX(door->GetId(), 3000, 2.05f));
  // The running action's next values start nothing more.
  DoorState(door, true, false, 2000, 3000, 0, "Lockpick Set");
  EXPECT_EQ(Sounding("door_lockpick", id), 1);
  EXPECT_EQ(FollowingFX(door->GetId()), 1);

  door->Update(0);  // the game stands still
  EXPECT_EQ(Sounding("door_lockpick", id), 0);
  // The source is paused, not stopped, so the loop can go on from the same source when time moves
  // again.
  EXPECT_EQ(SourcesIn("door_lockpick", id, AL_PAUSED), 1);
  // A second standing frame must neither resume the sound nor add another source.
  door->Update(0);
  EXPECT_EQ(SourcesIn("door_lockpick", id, AL_PAUSED), 1);
  door->Update(16);
  EXPECT_EQ(Sounding("door_lockpick", id), 1);

  // The end (the lock opened): the tool and the timer stop; nothing to play at the end of a lockpick.
  DoorState(door, false, false, 0, 3000, 0, "Lockpick Set");
  EXPECT_EQ(Sounding("door_lockpick", id), 0);
  EXPECT_EQ(SourcesIn("door_lockpick", id, AL_PAUSED), 0);
  EXPECT_EQ(FollowingFX(door->GetId()), 0);
  // With the handle cleared, the door has no held sound left for a later Update to pause or
  // resume.
  EXPECT_EQ(door->heldSound, 0u);
  EXPECT_FALSE(door->IsLocked());
}

TEST_F(DoorsAndExplosives, AHammerSoundsAtTheEndAndAgainWithItsBreach) {
  Dave_Client* door = Make<Dave_Client>("Test Door", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_NE(door, nullptr);
  const int32_t id = int32_t(door->GetId());

  DoorState(door, true, false, 1500, 1500, 0, "Door Ram");
  // Unlike the lockpick, the ram is silent while it is being used; only the timer shows that the
  // action runs.
  EXPECT_EQ(OwnerSounds(id), 0);
  EXPECT_EQ(FollowingFX(door->GetId()), 1);
  // The value reaches 0 with the door still shut: the blow is heard and the timer goes, but the
  // camera stays still, because the shake belongs to the breach.
  DoorState(door, true, false, 0, 1500, 0, "Door Ram");
  EXPECT_EQ(Sounding("door_hammer", id), 1);
  EXPECT_EQ(FollowingFX(door->GetId()), 0);
  EXPECT_EQ(client->mainCamera.shakeTimeMs, 0);

  // Silences the first blow, so the count of 1 below can only come from the breach.
  SoundManager::StopAllOfOwner(id);
  // The value was already 0, so the only change here is from closed to open. The ram brings its
  // own breach sound and a shake of 0.8, where tools without such data fall back to the kick's.
  DoorState(door, true, true, 0, 1500, Dave_Client::OPEN_BREACHED, "Door Ram");
  EXPECT_EQ(Sounding("door_hammer", id), 1);
  EXPECT_EQ(client->mainCamera.shakeTimeMs, 440);
  EXPECT_FLOAT_EQ(client->mainCamera.shakeStrength, 0.8f);
}

TEST_F(DoorsAndExplosives, OpeningsAndClosingsPlayTheirSoundsAndShakes) {
  Dave_Client* door = Make<Dave_Client>("Test Door", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_NE(door, nullptr);
  const int32_t id = int32_t(door->GetId());
  struct Case {
    int32_t mode;
    const char* equipment;
    const char* sound;  // null: nothing
    float shake;
  };
  // A breach with the crowbar, or with a tool the library does not know, sounds and shakes like a
  // kick. A silent opening does neither.
  const Case cases[] = {
      {Dave_Client::OPEN_NORMAL, nullptr, "door_wood_open", 0.0f},
      {Dave_Client::OPEN_KICKED, nullptr, "door_wood_kick", 0.5f},
      {Dave_Client::OPEN_BREACHED, "Crowbar", "door_wood_kick", 0.5f},
      {Dave_Client::OPEN_BREACHED, "No Such Tool", "door_wood_kick", 0.5f},
      {Dave_Client::OPEN_SILENT, nullptr, nullptr, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each pass needs the change from closed to open, so the door is shut first. The sounds are
    // stopped after that, because the closing itself may play one, and then the shake is cleared.
    DoorState(door, false, false, 0, 0, 0, nullptr);
    SoundManager::StopAllOfOwner(id);
    ResetShake();
    DoorState(door, false, true, 0, 0, c.mode, c.equipment);
    if (c.sound)
      EXPECT_EQ(Sounding(c.sound, id), 1);
    else
      EXPECT_EQ(OwnerSounds(id), 0);
    EXPECT_EQ(client->mainCamera.shakeTimeMs, c.shake > 0.0f ? 440 : 0);
    EXPECT_FLOAT_EQ(client->mainCamera.shakeStrength, c.shake);
    // Staying open plays nothing more; closing plays the close.
    SoundManager::StopAllOfOwner(id);
    // The same snapshot once more is no change of state, so it must stay silent. This matters
    // because snapshots go on arriving while a door stands open.
    DoorState(door, false, true, 0, 0, c.mode, c.equipment);
    EXPECT_EQ(OwnerSounds(id), 0);
    DoorState(door, false, false, 0, 0, 0, nullptr);
    EXPECT_EQ(Sounding("door_wood_close", id), 1);
  }
}

TEST_F(DoorsAndExplosives, EquipmentFitsTheDoorByItsEntryAndTheLock) {
  Dave_Client* door = Make<Dave_Client>("Test Door", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_NE(door, nullptr);
  struct Case {
    const char* equipment;
    bool whenLocked, whenUnlocked;
  };
  const Case cases[] = {
      {"Lockpick Set", false, true},      // allow 1
      {"Crowbar", true, false},           // allow 2
      {"Door Ram", true, true},           // allow 0
      {"Breaching Charge", false, false}  // no entry
  };
  for (const Case& c : cases) {
    // The field is set directly instead of through a snapshot, since just the rule in
    // CanUseEquipment is tested. As the table shows, allow 1 wants the door unlocked, allow 2
    // wants it locked, allow 0 takes both, and equipment without an entry on this door never fits.
    door->locked = 1;
    EXPECT_EQ(door->CanUseEquipment(sHashedString(c.equipment)), c.whenLocked) << c.equipment;
    door->locked = 0;
    EXPECT_EQ(door->CanUseEquipment(sHashedString(c.equipment)), c.whenUnlocked) << c.equipment;
  }
}

TEST_F(DoorsAndExplosives, TheLockSymbolFollowsTheLockBothWays) {
  Dave_Client* door = Make<Dave_Client>("Test Door", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_NE(door, nullptr);
  // Index 0 is the door's model and index 1 the lock symbol; the checks below rely on that order.
  ASSERT_EQ(door->renderInstances.Count(), 2);
  RenderInstance3D* symbol = g_GameRenderer->GetRenderInstance(door->renderInstances[1]);
  ASSERT_NE(symbol, nullptr);
  ASSERT_EQ(symbol->diffuseTexture, 0u);
  // The door starts locked, so the mesh it has now is taken as the locked one.
  VertexBuffer* locked = symbol->vertexBuffer;
  VertexBuffer* unlocked = g_GameRenderer->GetModelMesh("data/models/fx/unlocked_symbol.cvm");
  // If both names led to the same mesh, every comparison below would pass without the symbol
  // changing.
  ASSERT_NE(locked, unlocked);

  DoorState(door, false, false, 0, 0, 0, nullptr);
  EXPECT_EQ(symbol->vertexBuffer, unlocked);
  EXPECT_TRUE(door->IsSymbolUnlocked());
  DoorState(door, true, false, 0, 0, 0, nullptr);
  EXPECT_EQ(symbol->vertexBuffer, locked);
  DoorState(door, false, false, 0, 0, 0, nullptr);
  EXPECT_EQ(symbol->vertexBuffer, unlocked);
  // The door's own model keeps its mesh throughout.
  EXPECT_NE(g_GameRenderer->GetRenderInstance(door->renderInstances[0])->vertexBuffer, unlocked);
}

TEST_F(DoorsAndExplosives, ABrokenDoorStateIsDroppedKeepingTheLastGoodOne) {
  Dave_Client* door = Make<Dave_Client>("Test Door", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_NE(door, nullptr);
  nettest::LogCapture log;
  // The values before the bad length are well formed, so this also shows that nothing is applied
  // until the whole record has been accepted: the action value stays 0 below and no lockpick
  // sounds.
  DoorState(door, true, false, 2000, -5, 0, "Lockpick Set");  // a negative length
  Payload p;
  door->Entity_Common::WriteSnapshot(&p.out);
  p.out.WriteBit(false);
  // This bit says unlocked, and the fields after it are absent. The door must still be locked
  // afterwards, which it would not be if fields were stored as they are read.
  p.out.WriteBit(false);  // then the record ends
  BitPacker in = p.Reader();
  door->ReadSnapshot(&in);
  EXPECT_TRUE(door->IsLocked());
  EXPECT_EQ(door->actionValue, 0);
  EXPECT_EQ(OwnerSounds(int32_t(door->GetId())), 0);
  // Two snapshots were dropped but just one message came, so a stream of bad records does not
  // flood the log.
  EXPECT_EQ(log.Count("Dave_Client::ReadSnapshot()"), 1);  // once a second
}

// ---------------------------------------------------------------------------
// Charges

TEST_F(DoorsAndExplosives, AChargeShakesByItsBlastWidthAndFlashesTheKeys) {
  struct Case {
    const char* equipment;
    float shake;
  };
  const Case cases[] = {{"Test Charge Wide", 5.0f}, {"Test Charge Narrow", 2.5f}, {"Test Charge Plain", 2.5f}};
  for (const Case& c : cases) {
    // The detonation event has a single 32-bit value, which may be the equipment's template id or
    // the hash of its name. Both have to find the same item and give the same effects.
    for (bool byTemplateId : {false, true}) {
      SCOPED_TRACE(std::string(c.equipment) + (byTemplateId ? " by template id" : " by name"));
      auto* charge = Make<ExplosiveCharge_Client>("Test Charge Body", Vector3(2.0f, 0.5f, 2.0f));
      ASSERT_NE(charge, nullptr);
      ResetShake();
      // Replaces the flash left by the previous pass with an empty one, so the colours read below
      // can only come from this detonation.
      g_ChromaState.StartFlash(0.0f, 0.0f, 0.0f, 0, false);
      const auto* item = g_ObjectLibrary->GetEquipment(c.equipment);
      ASSERT_NE(item, nullptr);
      const int32_t systems = ActiveParticleSystems();
      EventWithHash(charge, ExplosiveCharge_Client::kDetonationEvent,
                    byTemplateId ? uint32_t(item->templateId) : item->name.hash);
      // The sound is played for owner 0 rather than for the charge, so removing the charge does
      // not cut it off.
      EXPECT_EQ(Sounding("charge_explode", 0), 1);
      EXPECT_EQ(client->mainCamera.shakeTimeMs, 440);
      EXPECT_FLOAT_EQ(client->mainCamera.shakeStrength, c.shake);
      EXPECT_EQ(ActiveParticleSystems(), systems + 1);
      float rgb[3];
      uint32_t centre = 0;
      g_ChromaState.GetFlash(rgb, nullptr, &centre);
      EXPECT_EQ(centre, 7u);
      EXPECT_FLOAT_EQ(rgb[1], 0.66f);
      // The charge goes with its detonation; the blast is heard out.
      charge->markedForDeletion = true;
      Frame();
      EXPECT_EQ(Sounding("charge_explode", 0), 1);
      // The blast is still playing under owner 0, and the next pass expects exactly one of them.
      SoundManager::StopAll();
    }
  }
}

TEST_F(DoorsAndExplosives, FindNearTakesNetworkedChargesUnderTheRadiusInTheGroundPlane) {
  auto* charge = Make<ExplosiveCharge_Client>("Test Charge Body", Vector3(2.0f, 1.0f, 2.0f));
  ASSERT_NE(charge, nullptr);
  Entity_Client* local = client->CreateEntity("Test Charge Body", nullptr, true);
  ASSERT_NE(local, nullptr);
  local->SetTransform(1.0f, Vector3(6.0f, 0.0f, 6.0f), Matrix3());
  // The point is 0.6 m from the charge and counts as near; the one at 2.65 is 0.65 m away and does
  // not. The charge hangs at a height of 1, which plays no part because only x and z are passed.
  EXPECT_EQ(ExplosiveCharge_Client::FindNear(2.6f, 2.0f), charge);
  EXPECT_EQ(ExplosiveCharge_Client::FindNear(2.0f, 1.4f), charge);  // height does not count
  EXPECT_EQ(ExplosiveCharge_Client::FindNear(2.65f, 2.0f), nullptr);
  EXPECT_EQ(ExplosiveCharge_Client::FindNear(6.0f, 6.0f), nullptr);  // local: never planted by a player
}

// ---------------------------------------------------------------------------
// Projectiles

TEST_F(DoorsAndExplosives, ABareGrenadeExplodesWithOnlyItsFXShakeAndFlash) {
  auto* grenade = Make<Projectile_Client>("Test Grenade Body", Vector3(2.0f, 1.0f, 2.0f));
  ASSERT_NE(grenade, nullptr);
  const int32_t id = int32_t(grenade->GetId());
  // Both counts are taken before the set-up, so a light entity or trail made by it would show as a
  // difference.
  const int32_t entities = client->entityList.count;
  const int32_t systems = ActiveParticleSystems();
  EventWithHash(grenade, Projectile_Client::kSetupEvent, Hash("Test Grenade Bare"));
  ASSERT_NE(grenade->params, nullptr);
  EXPECT_EQ(grenade->trail, 0u);
  EXPECT_EQ(grenade->lightId, 0u);
  EXPECT_EQ(client->entityList.count, entities);
  EXPECT_EQ(ActiveParticleSystems(), systems);

  // The next steps cover the paths where there is no trail, no light and no sound: update, move,
  // bounce and explosion must all cope with their absence.
  grenade->Update(16);
  grenade->SetTransform(1.0f, Vector3(3.0f, 1.0f, 2.0f), Matrix3());
  Event(grenade, Projectile_Client::kBounceEvent, nullptr);
  Event(grenade, Projectile_Client::kExplosionEvent, nullptr);
  EXPECT_EQ(OwnerSounds(id), 0);
  EXPECT_EQ(ActiveParticleSystems(), systems + 1);
  EXPECT_EQ(client->mainCamera.shakeTimeMs, 440);
  EXPECT_FLOAT_EQ(client->mainCamera.shakeStrength, 3.0f);  // the first damaging band: type 2
  float rgb[3];
  uint32_t centre = 0;
  g_ChromaState.GetFlash(rgb, nullptr, &centre);
  EXPECT_EQ(centre, 0x20Bu);
}

TEST_F(DoorsAndExplosives, ExplosionShakeComesFromTheFirstDamagingBand) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> bands;  // damage, type
    float shake;
  };
  // The first band with damage above 0 decides alone. In the second case the band with damage 0 is
  // skipped and type 1 gives 2.0. In the fifth, type 0 is the first that does damage and gives 0,
  // although a type 2 band follows. Type 2 gives 3.0.
  const Case cases[] = {
      {{}, 0.0f},
      {{{0, 2}, {10, 1}}, 2.0f},
      {{{5, 2}}, 3.0f},
      {{{5, 3}}, 0.0f},
      {{{5, 0}, {5, 2}}, 0.0f},
      {{{0, 1}, {0, 2}}, 0.0f},
  };
  for (const Case& c : cases) {
    sProjectileParams p;
    for (const auto& band : c.bands) {
      // The count is also the index of the next free band, so it goes up only after both fields
      // are filled.
      p.effectRanges[p.numEffectRanges].damage = band.first;
      p.effectRanges[p.numEffectRanges].damageType = band.second;
      ++p.numEffectRanges;
    }
    EXPECT_FLOAT_EQ(Projectile_Client::ExplosionShake(p), c.shake) << c.bands.size();
  }
}

TEST_F(DoorsAndExplosives, AFullGrenadeCarriesTrailLightAndSoundsUntilKilled) {
  auto* grenade = Make<Projectile_Client>("Test Grenade Body", Vector3(2.0f, 1.0f, 2.0f));
  ASSERT_NE(grenade, nullptr);
  const int32_t id = int32_t(grenade->GetId());
  EventWithHash(grenade, Projectile_Client::kSetupEvent, Hash("Test Grenade Full"));
  ASSERT_NE(grenade->trail, 0u);
  // The pointer is kept because the grenade's own handle becomes 0 on Kill, and the emitters are
  // checked after that.
  ParticleSystem* trail = g_GameRenderer->effects.GetParticleSystem(grenade->trail);
  ASSERT_NE(trail, nullptr);
  auto* light = dynamic_cast<Light_Client*>(client->GetEntity(grenade->lightId));
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->GetPosition(), grenade->GetPosition());
  EXPECT_EQ(Sounding("frag_out", id), 1);
  // The flight sound waits for the spawn sound.
  ASSERT_EQ(SoundManager::s_Delayed.Count(), 1);
  EXPECT_EQ(SoundManager::s_Delayed[0].soundHash, Hash("door_lockpick"));
  EXPECT_GT(SoundManager::s_Delayed[0].remaining, 1);
  EXPECT_TRUE(SoundManager::s_Delayed[0].loop);

  grenade->SetTransform(1.0f, Vector3(2.5f, 1.2f, 2.0f), Matrix3());
  // The light and the trail have no motion of their own; Update carries them to the grenade's
  // position, so a move shows on them once Update has run.
  grenade->Update(16);
  EXPECT_EQ(light->GetPosition(), grenade->GetPosition());
  // Row 0, column 3 holds the x part of the translation, the 2.5 set above.
  EXPECT_FLOAT_EQ(trail->worldTransform[0][3], 2.5f);
  EXPECT_EQ(trail->paused, 0);

  Event(grenade, Projectile_Client::kBounceEvent, nullptr);
  EXPECT_EQ(Sounding("grenade_bounce", id), 1);
  Event(grenade, 0, nullptr);  // the server's removal: Kill
  EXPECT_EQ(grenade->trail, 0u);
  EXPECT_EQ(grenade->lightId, 0u);
  EXPECT_TRUE(light->markedForDeletion);
  // The trail is not cut off: its emitters are finished, so no new particles come while the system
  // itself is still there.
  for (const ParticleSystem::sEmitter& e : trail->emitters) EXPECT_TRUE(e.finished);
}

TEST_F(DoorsAndExplosives, TheBlastIsHeardOutAfterTheGrenadeIsGone) {
  auto* grenade = Make<Projectile_Client>("Test Grenade Body", Vector3(2.0f, 1.0f, 2.0f));
  ASSERT_NE(grenade, nullptr);
  const int32_t id = int32_t(grenade->GetId());
  EventWithHash(grenade, Projectile_Client::kSetupEvent, Hash("Test Grenade Full"));
  // Drops the flight sound still waiting for the spawn sound, so it cannot start in the frame
  // below and disturb the silence check.
  SoundManager::s_Delayed.Clear();
  Event(grenade, Projectile_Client::kExplosionEvent, nullptr);
  Event(grenade, 0, nullptr);
  grenade->markedForDeletion = true;
  Frame();
  // The explosion belongs to owner 0 and plays on, while everything the grenade itself owned, the
  // spawn sound included, ends with its removal.
  EXPECT_EQ(Sounding("grenade_explode", 0), 1);
  EXPECT_EQ(OwnerSounds(id), 0);
}

TEST_F(DoorsAndExplosives, TheFlightSoundDropsWhileTheGameStandsStill) {
  auto* grenade = Make<Projectile_Client>("Test Grenade Body", Vector3(2.0f, 1.0f, 2.0f));
  ASSERT_NE(grenade, nullptr);
  const int32_t id = int32_t(grenade->GetId());
  // The full grenade's flight sound, started by hand without the spawn sound's wait.
  EventWithHash(grenade, Projectile_Client::kSetupEvent, Hash("Test Grenade Full"));
  // The waiting copy is removed first; otherwise a second source of the same sound and owner could
  // start beside the one played here.
  SoundManager::s_Delayed.Clear();
  SoundManager::sPlayParams loop;
  loop.loop = true;
  SoundManager::Play(sHashedString("door_lockpick"), 0, id, loop, &grenade->GetPosition());
  SoundManagerOpenAL::sSource* source = Client_FindPlayingSource(Hash("door_lockpick"), id);
  ASSERT_NE(source, nullptr);
  // Reads the gain from OpenAL itself, so the test sees what the source really got, not a value
  // remembered by the sound manager.
  auto gain = [&] {
    float g = 0.0f;
    alGetSourcef(source->id, AL_GAIN, &g);
    return g;
  };
  const float channel = SoundManager::s_Volumes[SoundManager::CHANNEL_GAME];
  grenade->Update(0);
  // With a time step of 0 the loop falls to 6 percent of the channel's volume instead of pausing,
  // and the next moving frame brings it back. Both expected values include the channel volume, so
  // the user's setting does not matter.
  EXPECT_FLOAT_EQ(gain(), Sound_VolumeToGain(channel * 0.06f));
  grenade->Update(16);
  EXPECT_FLOAT_EQ(gain(), Sound_VolumeToGain(channel * 1.0f));
  // Gone with the projectile.
  grenade->markedForDeletion = true;
  Frame();
  EXPECT_EQ(Sounding("door_lockpick", id), 0);
}

TEST_F(DoorsAndExplosives, SetUpFaultsAreToldAndLeaveNothingBehind) {
  nettest::LogCapture log;
  auto* odd = Make<Projectile_Client>("Test Grenade Body", Vector3(2.0f, 1.0f, 2.0f));
  ASSERT_NE(odd, nullptr);
  // Counted after the grenade is made, so only the entity created for its light can raise it.
  const int32_t entities = client->entityList.count;
  EventWithHash(odd, Projectile_Client::kSetupEvent, Hash("Test Grenade Odd Light"));
  EXPECT_EQ(odd->lightId, 0u);
  // The entity made for the light that is not one is on its way out at once.
  ASSERT_EQ(client->entityList.count, entities + 1);
  // The newest entity stands at the end of the list. Marking it is not yet removal: it still
  // counts here and leaves in the next frame.
  EXPECT_TRUE(client->entityList.last->owner->markedForDeletion);
  Frame();
  EXPECT_EQ(client->entityList.count, entities);

  auto* unknown = Make<Projectile_Client>("Test Grenade Body", Vector3(2.0f, 1.0f, 2.0f));
  ASSERT_NE(unknown, nullptr);
  // Three failed set-ups give one message, and the parameters stay null each time.
  for (int i = 0; i < 3; ++i) EventWithHash(unknown, Projectile_Client::kSetupEvent, Hash("No Such Grenade"));
  EXPECT_EQ(unknown->params, nullptr);
  EXPECT_EQ(log.Count("[Error] Projectile_Client::Init() could not find a projectile associated with entity " +
                      std::to_string(Hash("No Such Grenade")) + ", check entity .xml"),
            1);
  ResetShake();
  // Without parameters there is nothing to take effects from, so the explosion event must leave
  // the camera alone rather than use the null pointer.
  Event(unknown, Projectile_Client::kExplosionEvent, nullptr);
  EXPECT_EQ(client->mainCamera.shakeTimeMs, 0);
  Payload empty;
  Event(unknown, Projectile_Client::kSetupEvent, &empty);  // a short set-up
  EXPECT_EQ(unknown->params, nullptr);
}

// ---------------------------------------------------------------------------
// Shells

TEST_F(DoorsAndExplosives, AShellRestsOnTheFloorFadesOverItsLastTwoSecondsAndGoes) {
  // A fixed seed makes the random throw the same on every run, so the step counts and bounces are
  // repeatable.
  Random_Seed(11);
  Entity_Client* made = client->CreateEntity("Shell 556", nullptr, true);
  ASSERT_NE(made, nullptr);
  auto* shell = dynamic_cast<BulletShell_Client*>(made);
  ASSERT_NE(shell, nullptr);
  shell->SetTransform(1.0f, Vector3(1.0f, 1.2f, 1.0f), Matrix3());
  shell->Init();
  EXPECT_GT(shell->velocity.y, 0.0f);
  EXPECT_GT(shell->spin, 17.9f);
  EXPECT_LT(shell->spin, 22.1f);
  ASSERT_GT(shell->renderInstances.Count(), 0);
  RenderInstance3D* instance = g_GameRenderer->GetRenderInstance(shell->renderInstances[0]);
  ASSERT_NE(instance, nullptr);

  int32_t flying = 0;
  float lowest = 1e9f;
  // The limit of 2000 steps, 32 seconds of game time, turns a shell that never settles into a
  // failed test instead of an endless loop.
  while (shell->velocity.Length() >= BulletShell_Client::kRestSpeed && flying < 2000) {
    shell->Update(16);
    // The lowest point is followed through the whole flight, because a shell could dip through the
    // floor on a bounce and still come to rest above it.
    lowest = std::fmin(lowest, shell->GetPosition().y);
    ++flying;
  }
  ASSERT_LT(flying, 2000) << "never came to rest";
  EXPECT_GT(lowest, -0.05f);  // on the floor, not through it
  EXPECT_LT(shell->GetPosition().y, 0.2f);

  int32_t rested = 0;
  bool fadeSeen = false;
  while (!shell->markedForDeletion && rested < 10000) {
    shell->Update(10);
    rested += 10;
    const bool fading = instance->blendMode == LAYERBLEND_NORMAL && instance->color.a < 1.0f;
    // Steps of 10 ms land exactly on 4000 and 5000, which the equality branches need. After 4000
    // ms at rest, 2000 ms of life are left and the fade begins at full opacity.
    if (rested < 4000) {
      EXPECT_FALSE(fading) << rested;
    } else if (rested == 4000) {
      EXPECT_EQ(shell->life, 2000);
      EXPECT_EQ(instance->blendMode, LAYERBLEND_NORMAL);
      EXPECT_FLOAT_EQ(instance->color.a, 255.0f / 255.0f);
      EXPECT_TRUE(instance->GetShaderOptions().HasOption(SHADER_VERTEX_MULTIPLY_COLOR) || !instance->mainProgram);
    } else if (rested == 5000) {
      // At 5000 ms the life is 1000 of the last 2000, a factor of 0.5. It is cut to a whole byte,
      // 127.5 to 127, so the alpha is 127/255, about 0.498 and not 0.5.
      EXPECT_FLOAT_EQ(instance->color.a, float(uint32_t(0.5f * 255.0f)) / 255.0f);
      fadeSeen = true;
    }
  }
  EXPECT_TRUE(fadeSeen);
  // At 6000 ms the life is exactly 0 and the shell is still kept; the next step takes it to -10
  // and marks it.
  EXPECT_EQ(rested, 6010);  // the first step below zero life
}

// However long the fight, the shells keep to their share of the local id
// pool: each one beyond it removes the oldest, whatever the newest are doing.
TEST_F(DoorsAndExplosives, ShellsBeyondTheirShareOfThePoolRemoveTheOldest) {
  std::vector<BulletShell_Client*> shells;
  for (int32_t i = 0; i < BulletShell_Client::kMaxLive + 2; ++i) {
    auto* shell = dynamic_cast<BulletShell_Client*>(client->CreateEntity("Shell 556", nullptr, true));
    ASSERT_NE(shell, nullptr) << i;
    // Spreads the shells over a grid of 20 to a row, 0.1 apart, so they do not start inside each
    // other. Shell 45, for example, starts at x 0.5 and z 0.2.
    shell->SetTransform(1.0f, Vector3(float(i % 20) * 0.1f, 1.2f, float(i / 20) * 0.1f), Matrix3());
    shell->Init();
    shells.push_back(shell);
  }
  // Counted before any update: the limit is applied while shells are being made, by marking the
  // oldest. The marked ones stay in the class list until the entity update below removes them.
  int32_t doomed = 0;
  for (BulletShell_Client* shell : shells) doomed += shell->markedForDeletion;
  EXPECT_EQ(doomed, 2);
  EXPECT_TRUE(shells[0]->markedForDeletion);
  EXPECT_TRUE(shells[1]->markedForDeletion);
  EXPECT_FALSE(shells.back()->markedForDeletion);
  client->UpdateEntities(16);  // the doomed go, the rest fly on
  EXPECT_EQ(LinkedList<BulletShell_Client>::ClassList().count, BulletShell_Client::kMaxLive);
}

// ---------------------------------------------------------------------------
// The sniper

TEST_F(DoorsAndExplosives, TheSnipersMapValuesChooseItsRifleAndAimTimes) {
  tinyxml2::XMLDocument doc;
  struct Case {
    const char* xml;
    const char* firearm;  // null: none
    int32_t minAim, maxAim, reload;
    float aimDistance;
  };
  // An aim time of -1 means that the values are compared with the rifle's own data instead of
  // fixed numbers. Equipment that is no rifle leaves the sniper without one, and both that case
  // and a rifle without values fall back to 1000, 2000 and 1.
  const Case cases[] = {
      {"<Entity><SniperPosition/></Entity>", "SniperRifle", -1, -1, -1, 50.0f},
      {"<Entity><SniperPosition firearm=\"Lockpick Set\" aimDistance=\"30\"/></Entity>", nullptr, 1000, 2000, 1,
       30.0f},
      {"<Entity><SniperPosition firearm=\"Test Bare Rifle\"/></Entity>", "Test Bare Rifle", 1000, 2000, 1, 50.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    ASSERT_EQ(doc.Parse(c.xml), tinyxml2::XML_SUCCESS);
    auto* sniper = Make<SniperPosition_Client>("Sniper Position", Vector3(0.0f, 0.0f, 10.0f), doc.RootElement());
    ASSERT_NE(sniper, nullptr);
    if (c.firearm) {
      ASSERT_NE(sniper->firearm, nullptr);
      EXPECT_STREQ(sniper->firearm->GetName(), c.firearm);
    } else {
      EXPECT_EQ(sniper->firearm, nullptr);
    }
    if (c.minAim >= 0) {
      EXPECT_EQ(sniper->minAimTime, c.minAim);
      EXPECT_EQ(sniper->maxAimTime, c.maxAim);
      EXPECT_EQ(sniper->reloadLength, c.reload);
    } else {
      // The shipped rifle's own values, as the server derives them.
      EXPECT_EQ(sniper->reloadLength, int32_t(sniper->firearm->GetValue("reloadEmptyTime", 2000.0f)));
      EXPECT_GT(sniper->maxAimTime, sniper->minAimTime);
    }
    EXPECT_FLOAT_EQ(sniper->aimDistance, c.aimDistance);
    EXPECT_FLOAT_EQ(sniper->eyePoint.y, 16.0f);
    // The eye stands back from the sniper's position by the aim distance along z: from z 10, a
    // distance of 50 gives -40 and a distance of 30 gives -20.
    EXPECT_FLOAT_EQ(sniper->eyePoint.z, 10.0f - c.aimDistance);
    // Written back: the distance and field of view always, the rifle when set.
    tinyxml2::XMLDocument out;
    tinyxml2::XMLElement* e = out.NewElement("Entity");
    out.InsertEndChild(e);
    sniper->SerializeXMLWrite(e);
    const tinyxml2::XMLElement* own = e->FirstChildElement("SniperPosition");
    ASSERT_NE(own, nullptr);
    EXPECT_FLOAT_EQ(own->FloatAttribute("aimDistance"), c.aimDistance);
    EXPECT_FLOAT_EQ(own->FloatAttribute("aimFOV"), 45.0f);

    // Without a rifle its reload event does nothing.
    Payload p;
    p.out.WriteBits(0, 32);
    p.out.WriteBits(1500, 16);
    p.out.WriteBit(true);
    p.out.WriteBit(false);
    Event(sniper, SniperPosition_Client::EVENT_RELOAD, &p);
    // The reload ends at the game time of 1000 plus the event's 1500 ms. Without a rifle the end
    // stays at 0.
    EXPECT_EQ(sniper->reloadEnd, c.firearm ? 2500 : 0);
    sniper->markedForDeletion = true;
    Frame();
    // A frame may move the clock, so it is put back for the next pass, whose expected 2500 counts
    // from 1000.
    client->gameTime = 1000;
  }
}

TEST_F(DoorsAndExplosives, TheSniperCallsItsFirstTargetOnceAndRestartsTheAimOnASwitch) {
  auto* sniper = Make<SniperPosition_Client>("Sniper Position", Vector3(0.0f, 0.0f, 10.0f));
  ASSERT_NE(sniper, nullptr);
  const int32_t id = int32_t(sniper->GetId());
  // Writes a sniper snapshot in the order ReadSnapshot takes it: the common part, a bit, the
  // target, the overwatch flag and the point. The floats go raw, so the values arrive unrounded
  // and even NAN gets through to the check.
  auto state = [&](uint32_t target, bool watch, const Vector3& point) {
    Payload p;
    sniper->Entity_Common::WriteSnapshot(&p.out);
    p.out.WriteBit(false);
    p.out.WriteBits(int32_t(target), 32);
    p.out.WriteBit(watch);
    p.out.WriteFloatRaw(point.x);
    p.out.WriteFloatRaw(point.y);
    p.out.WriteFloatRaw(point.z);
    BitPacker in = p.Reader();
    sniper->ReadSnapshot(&in);
  };
  const char* kVoice = "VOX_SNIPER_TANGOINSIGHTmale_very_american";
  sniper->reloadEnd = 1800;
  state(12, false, Vector3());
  EXPECT_EQ(Sounding(kVoice, id), 1);
  // The aim starts at the later of the game time and the end of the reload. Here the reload wins
  // with 1800; after the switch below the game time of 3000 does.
  EXPECT_EQ(sniper->aimStart, 1800);  // not before the reload ends
  SoundManager::StopAllOfOwner(id);
  client->gameTime = 3000;
  state(13, false, Vector3());
  // The call is made on going from no target to one. A switch from 12 to 13 only restarts the aim.
  EXPECT_EQ(OwnerSounds(id), 0);
  EXPECT_EQ(sniper->aimStart, 3000);
  state(13, false, Vector3());
  EXPECT_EQ(sniper->aimStart, 3000);

  // Losing the target aims where it was last; overwatch watches its point.
  sniper->lastTargetPosition = Vector3(4.0f, 0.0f, 5.0f);
  state(0, true, Vector3(7.0f, 0.0f, 8.0f));
  // The aim takes the old last position, raised by 1.47, before the overwatch point overwrites it.
  // Storing the new point first would send the aim to (7, 1.47, 8).
  EXPECT_EQ(sniper->aimPoint, Vector3(4.0f, 1.47f, 5.0f));
  EXPECT_EQ(sniper->lastTargetPosition, Vector3(7.0f, 0.0f, 8.0f));

  // Bad states keep the last good one.
  nettest::LogCapture log;
  state(4096, false, Vector3());
  state(14, true, Vector3(NAN, 0.0f, 0.0f));
  // The first bad state names a target outside the accepted range, the second has a good target
  // but a point that is not a number. Neither leaves a part behind, and the two share one log
  // message.
  EXPECT_EQ(sniper->targetId, 0u);
  EXPECT_EQ(sniper->overwatchPoint, Vector3(7.0f, 0.0f, 8.0f));
  EXPECT_EQ(log.Count("SniperPosition_Client::ReadSnapshot()"), 1);
}

TEST_F(DoorsAndExplosives, TheAimSettlesWithTheAimTimeAndSwaysAsTheServers) {
  auto* sniper = Make<SniperPosition_Client>("Sniper Position", Vector3(0.0f, 0.0f, 10.0f));
  ASSERT_NE(sniper, nullptr);
  sniper->minAimTime = 1000;
  sniper->maxAimTime = 2000;
  sniper->swayFactor = 2.0f;
  sniper->aimStart = 5000;
  struct Case {
    int32_t now;
    float amplitude;
  };
  // The sway keeps its full size for the minimum time, then falls in a straight line to 0 at the
  // maximum. At 6500, 1500 ms have passed, halfway from 1000 to 2000, so 2.0 becomes 1.0. Later
  // times stay at 0 and do not go negative.
  const Case cases[] = {{5000, 2.0f}, {5999, 2.0f}, {6000, 2.0f}, {6500, 1.0f}, {7000, 0.0f}, {9000, 0.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(sniper->AimSwayAmplitude(c.now), c.amplitude) << c.now;

  // The client's sway of its aim is the server's own function at the same game time.
  GameServer* server = Own(new GameServer());  // not published: the client stays alone
  for (int32_t t : {0, 1, 799, 800, 801, 12345, 99999}) {
    server->gameTime = t;
    // The server's function takes no time argument but uses the current game's clock, so the
    // global must point at the server for that call and back at the client afterwards. The
    // client's function gets the same time as a parameter.
    g_CurrentGame = server;
    Vector3 theirs(3.0f, 1.47f, 4.0f);
    SniperPosition_Server::AddAimSway(theirs, 1.5f);
    g_CurrentGame = client;
    Vector3 mine(3.0f, 1.47f, 4.0f);
    AddSniperAimSway(uint32_t(t), 1.5f, mine);
    EXPECT_EQ(mine, theirs) << t;
  }
  Delete(server);
  g_CurrentGame = client;
}

TEST_F(DoorsAndExplosives, TheIdleSwayIsContinuousAndTheSameForTheSameTime) {
  auto at = [](int32_t t) {
    Vector3 p(1.0f, 1.47f, 2.0f);
    SniperPosition_Client::AddIdleSway(p, 1.8f, t);
    return p;
  };
  // Each of these times is a multiple of the 3000 ms period. The last millisecond of one move and
  // the first of the next must nearly meet, or the scope would jump.
  for (int32_t boundary : {3000, 6000, 300000}) {
    const Vector3 before = at(boundary - 1), after = at(boundary);
    EXPECT_LT((after - before).Length(), 0.01f) << boundary;
  }
  EXPECT_EQ(at(4321), at(4321));
  // Both times lie 1500 ms into their periods, yet the points differ: each of these periods has
  // its own move, not a repeat of the same one.
  EXPECT_NE(at(1500), at(4500));
  // The move ends two thirds into its period and holds there.
  EXPECT_EQ(at(5200), at(5999));
}

TEST_F(DoorsAndExplosives, PickingTakesOnlyLivingVisibleHostilesNearThePoint) {
  auto* sniper = Make<SniperPosition_Client>("Sniper Position", Vector3(0.0f, 0.0f, 10.0f));
  ASSERT_NE(sniper, nullptr);
  auto spawn = [&](const char* name, const Vector3& at) {
    Entity_Client* e = client->CreateEntity(name, nullptr, true);
    EXPECT_NE(e, nullptr) << name;
    e->SetTransform(1.0f, at, Matrix3());
    e->Init();
    auto* human = dynamic_cast<Human_Client*>(e);
    // Picking demands a living target, so the health is set by hand after Init and the later
    // checks change nothing but this value.
    if (human) human->health = 100.0f;
    return human;
  };
  // A hostile in the house is seen from straight above it; the point must be under 0.5 m from it.
  Human_Client* h = spawn("Hostile Rifleman", Vector3(1.0f, 0.0f, 1.0f));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->GetHumanType(), HUMAN_BADGUY);
  const Vector3 above(h->position.x, 40.0f, h->position.z);
  // An offset of 0.3 on both axes is about 0.42 m and is accepted; the next line's 0.5 m lies
  // exactly on the limit and is refused.
  EXPECT_EQ(sniper->PickHumanUnderRay(above, h->position + Vector3(0.3f, 0.0f, 0.3f)), h->GetId());
  EXPECT_EQ(sniper->PickHumanUnderRay(above, h->position + Vector3(0.5f, 0.0f, 0.0f)), 0u);
  // The nearer of two wins.
  Human_Client* second = spawn("Hostile Rifleman", Vector3(1.6f, 0.0f, 1.0f));
  ASSERT_NE(second, nullptr);
  // The point is 0.35 m from the first and 0.25 m from the second, so both are in reach and the
  // distance has to decide.
  EXPECT_EQ(sniper->PickHumanUnderRay(above, Vector3(1.35f, 0.0f, 1.0f)), second->GetId());
  second->markedForDeletion = true;
  Frame();
  // A health of 0.5 is above zero but no longer counts as living.
  h->health = 0.5f;
  EXPECT_EQ(sniper->PickHumanUnderRay(above, h->position), 0u);
  h->health = 100.0f;
  Human_Client* civilian = spawn("Civilian", Vector3(3.0f, 0.0f, 1.0f));
  ASSERT_NE(civilian, nullptr);
  EXPECT_EQ(sniper->PickHumanUnderRay(Vector3(3.0f, 40.0f, 1.0f), civilian->position), 0u);

  // A wall between: found by walking a ray out sideways until it is blocked.
  CollisionWorld* world = client->collisionWorld;
  Vector3 hidden = g_InvalidPoint;
  // Tries 16 directions, 22.5 degrees apart, for a full circle, and stops at the first blocked
  // one. Searching for it keeps the test free of fixed wall positions in the house.
  for (int32_t a = 0; a < 16 && IsInvalidPoint(hidden); ++a) {
    const float angle = float(a) * 0.3926991f;
    const Vector3 eye = h->position + Vector3(std::cos(angle) * 30.0f, 1.47f, std::sin(angle) * 30.0f);
    CollisionWorld::sRay ray;
    ray.origin = Vector3(h->position.x, 1.47f, h->position.z);
    Vector3 d = eye - ray.origin;
    // Normalize changes the vector in place and returns its former length, so the distance is
    // taken here and the direction copied only afterwards.
    ray.maxDistance = d.Normalize();
    ray.direction = d;
    ray.flagsMask = PHYSICS_BLOCKS_VISION;
    // A hit means that something blocks sight between the hostile's eye height and the far point,
    // so that point serves as a viewer who cannot see him.
    if (world->RaycastAny(ray)) hidden = eye;
  }
  ASSERT_FALSE(IsInvalidPoint(hidden));
  EXPECT_EQ(sniper->PickHumanUnderRay(hidden, h->position), 0u);

}

// ---------------------------------------------------------------------------
// Over the loop-back with the real server on the sample house

class DoorsLoopBack : public World {};

TEST_F(DoorsLoopBack, ATrooperKickingAWoodDoorPlaysTheKickOnce) {
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(Deploy());
  Dave_Server* door = nullptr;
  for (Dave_Server* d = LinkedList<Dave_Server>::ClassList().FirstOwner(); d && !door; d = d->listNode.NextOwner())
    if (d->templateName && std::strcmp(d->templateName, "Door Wood") == 0 && !d->IsOpenOrOpening()) door = d;
  ASSERT_NE(door, nullptr);
  Human_Server* trooper = nullptr;
  // Looks for a trooper whose controller mask has bit 0 alone, which leaves out those controlled
  // by anyone else or shared.
  for (LinkedList<Human_Server>* n = LinkedList<Human_Server>::ClassList().first; n && !trooper; n = n->next)
    if (n->owner->controllerMask == 1) trooper = n->owner;
  ASSERT_NE(trooper, nullptr);
  const int32_t id = int32_t(door->id);
  g_CurrentGame = client;
  auto* mine = dynamic_cast<Dave_Client*>(client->GetEntity(uint32_t(id)));
  ASSERT_NE(mine, nullptr);
  ASSERT_FALSE(mine->IsOpen());

  // Client and server run in one process and share this global, so it is switched to the side
  // whose code is called next.
  g_CurrentGame = server;
  // The door is opened on the server only. The client learns of it over the link, so the sound
  // must come from the arriving state and not from a local action.
  ASSERT_TRUE(door->Open(trooper->position, trooper, Dave_Server::MODE_KICK, nullptr));
  ASSERT_TRUE(StepUntil([&] { return mine->IsOpen(); }));
  int32_t kicks = 0;
  for (int32_t i = 0; i < 20; ++i) {
    // The sound is short and may end within these frames, so the highest count is kept. It is read
    // before each step, to catch the frame in which the door was first seen open.
    kicks = std::max(kicks, Sounding("door_wood_kick", id));
    Step();
  }
  EXPECT_EQ(kicks, 1);
  EXPECT_EQ(Sounding("door_wood_open", id), 0);
  EXPECT_FALSE(mine->IsLocked());
}

TEST_F(DoorsLoopBack, ASnipersStateArrivesAsTheServerHasIt) {
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(Deploy());
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse("<Entity><SniperPosition aimDistance=\"40\"/></Entity>"), tinyxml2::XML_SUCCESS);
  // Created on the server after the deployment, so the client can only get its own copy through
  // the link, which the wait below checks.
  auto* theirs = dynamic_cast<SniperPosition_Server*>(server->CreateEntity("Sniper Position", doc.RootElement()));
  ASSERT_NE(theirs, nullptr);
  g_CurrentGame = server;
  theirs->SetTransform(1.0f, Vector3(0.0f, 0.0f, 12.0f), Matrix3());
  theirs->Init();
  const uint32_t id = theirs->id;
  SniperPosition_Client* mine = nullptr;
  ASSERT_TRUE(StepUntil([&] { return (mine = dynamic_cast<SniperPosition_Client*>(client->GetEntity(id))) != nullptr; }));

  // The player points the scope at a spot: the server watches it.
  g_CurrentGame = client;
  const Vector3 spot(2.5f, 0.0f, 3.5f);
  // The point goes out as raw floats, which allows the comparison with the spot below to ask for
  // equal values.
  mine->Net_BeginReliableEvent(ENTITYEVENT_SNIPER_AIM_POINT, kAllClients)->WriteVector3Raw(spot);
  // Waits for the full round trip: the event has to reach the server, and the server's next state
  // has to come back with the overwatch set.
  ASSERT_TRUE(StepUntil([&] { return theirs->aimAtPoint && mine->overwatch; }));
  for (int32_t i = 0; i < 10; ++i) Step();
  EXPECT_EQ(mine->targetId, uint32_t(theirs->currentTarget));
  EXPECT_EQ(mine->overwatch != 0, theirs->aimAtPoint);
  EXPECT_EQ(mine->overwatchPoint, theirs->aimPoint);
  EXPECT_EQ(mine->overwatchPoint, spot);
  // Its scope wanders around the spot, and the roof over it stops the line of fire short.
  g_CurrentGame = client;
  mine->Update(16);
  EXPECT_FALSE(IsInvalidPoint(mine->aimPoint));
  EXPECT_GT(mine->aimPoint.y, 1.47f);
  EXPECT_EQ(mine->inSight, 0);
}
}  // namespace
