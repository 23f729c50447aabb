/*
 * Shows a door from the server's records and simulates nothing itself. ReadSnapshot reads a whole
 * record, then compares it with the stored state, so sounds, shakes, the timer and the lock symbol
 * are triggered by a change and not by the state. A running tool sound is remembered in heldSound
 * and heldSoundId, which Update uses to pause it while game time stands still. What the door plays
 * goes out under its entity id, and that is how it is stopped again.
 */
#include "client/entities/dave_client.h"

#include "client/entities/entityeffects_client.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/sound/soundmanager.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/log.h"
#include "core/networkprotocol/bitpacker.h"

EntityType* Dave_Client::s_EntityType = Dave_Client::Register("Dave");

namespace {
// Gives null both for a null template and for one of another class, so callers test the result
// before using it.
const Dave_Template* DoorTemplate(const Entity_Template* t) { return dynamic_cast<const Dave_Template*>(t); }

// The tool sound of a timed action: looping while it runs, or at its end.
struct sToolSounds {
  const sHashedString* running = nullptr;
  const sHashedString* end = nullptr;
};
// A lockpick and a crowbar sound for as long as the work runs, the hammer only when it ends, other
// equipment not at all. The pointers refer into the template and must not outlive it.
sToolSounds ToolSounds(const Dave_Template* t, const Equipment_Template* equipment) {
  sToolSounds s;
  if (!t || !equipment) return s;
  switch (equipment->type) {
    case EQUIPMENT_LOCKPICK:
      s.running = &t->sfxLockpick;
      break;
    case EQUIPMENT_CROWBAR:
      s.running = &t->sfxBreachTool;
      break;
    case EQUIPMENT_DYNAMIC_HAMMER:
      s.end = &t->sfxBreakHammer;
      break;
    default:
      break;
  }
  return s;
}
}  // namespace

Dave_Client::Dave_Client(Entity_Template* tmpl) : ListedEntity_Client(tmpl) {
  const Dave_Template* t = DoorTemplate(tmpl);
  // A stand-by value from the template; each good record then overwrites it.
  locked = t && t->locked ? 1 : 0;
}

void Dave_Client::ReadSnapshot(BitPacker* in) {
  // The reads follow the order and widths of the record. All of them come before the first check,
  // so nothing of the door's own state changes on a bad record, though the base part is already
  // applied.
  Entity_Client::ReadSnapshot(in);
  const bool nowLocked = in->ReadBit();
  const bool nowOpen = in->ReadBit();
  const int32_t value = in->ReadVarInt();
  const int32_t length = in->ReadVarInt();
  const int32_t mode = int32_t(in->ReadBits(2));
  const uint32_t equipmentHash = in->ReadBits(32);
  // The door keeps its last good state on a short or broken record.
  if (in->readError || length < 0) {
    if (EntityEffects::LogAllowed(EntityEffects::FAULT_DOOR))
      g_Logger.Printf("[Warning] Dave_Client::ReadSnapshot() %s (%u) bad door state, dropped\n", templateName, id);
    return;
  }
  const Dave_Template* t = DoorTemplate(entityTemplate);
  const Equipment_Template* equipment = EntityEffects::FindEquipment(equipmentHash);

  // The new state is stored first because SwapLockSymbol reads the member, not the record.
  if (uint8_t(nowLocked) != locked) {
    locked = nowLocked;
    SwapLockSymbol();
  }

  // Start and end are the steps from and to zero. Values of 0, 3000, 1200 and 0 in successive
  // records start the action at 3000, do nothing at 1200 and end it at the last 0.
  const bool started = value != 0 && actionValue == 0;
  const bool ended = value == 0 && actionValue != 0;
  actionValue = value;
  actionLength = length;
  if (started || ended) {
    const sToolSounds sounds = ToolSounds(t, equipment);
    if (started) {
      if (sounds.running) {
        heldSound = EntityEffects::Play(*sounds.running, int32_t(id), position, true);
        // A sound that did not start leaves 0 here, which makes Update skip the door.
        heldSoundId = heldSound ? sounds.running->hash : 0;
      }
      // The action's value is the time it still needs.
      if (g_GameRenderer) g_GameRenderer->CreateTimerFX(actionLength, actionValue, this, Vector3(0.0f, kTimerHeight, 0.0f));
    } else {
      if (g_GameRenderer) g_GameRenderer->StopRenderFXOfEntity(id);
      // This silences everything the door plays, so it has to come before the closing sound below,
      // which would otherwise be cut off at once.
      SoundManager::StopAllOfOwner(int32_t(id));
      heldSound = heldSoundId = 0;
      if (sounds.end) {
        heldSound = EntityEffects::Play(*sounds.end, int32_t(id), position);
        heldSoundId = heldSound ? sounds.end->hash : 0;
      }
    }
  }

  // The stored flag begins at 0, so a first record with an open door also plays the effects of its
  // mode; OPEN_SILENT plays none.
  if (uint8_t(nowOpen) != open) {
    if (nowOpen)
      PlayOpenEffects(mode, equipment);
    else if (t)
      EntityEffects::Play(t->sfxClose, int32_t(id), position);
    open = nowOpen;
  }
}

void Dave_Client::PlayOpenEffects(int32_t mode, const Equipment_Template* equipment) {
  const Dave_Template* t = DoorTemplate(entityTemplate);
  if (!t) return;
  const int32_t owner = int32_t(id);
  // A breach counts as the hammer's only when that equipment is known. With other or unknown
  // equipment it falls to the next branch and sounds and shakes like a kick.
  if (mode == OPEN_BREACHED && equipment && equipment->type == EQUIPMENT_DYNAMIC_HAMMER) {
    EntityEffects::Play(t->sfxBreakHammer, owner, position);
    EntityEffects::Shake(EntityEffects::kShakeMs, kHammerShake);
  } else if (mode == OPEN_KICKED || mode == OPEN_BREACHED) {
    EntityEffects::Play(t->sfxKick, owner, position);
    EntityEffects::Shake(EntityEffects::kShakeMs, kKickShake);
  } else if (mode == OPEN_NORMAL) {
    EntityEffects::Play(t->sfxOpen, owner, position);
  }
}

void Dave_Client::Update(int32_t elapsedMs) {
  Entity_Client::Update(elapsedMs);
  if (heldSound == 0 || heldSoundId == 0) return;
  // The sound manager is asked by name hash, so a key holding nothing but the hash is enough.
  sHashedString sound;
  sound.hash = heldSoundId;
  if (!SoundManager::HasSound(sound)) return;
  // The tool stops with the game: a frame that does not advance it pauses the sound.
  if (elapsedMs == 0)
    SoundManager::PauseSound(sound, int32_t(id));
  else
    SoundManager::ResumeSound(sound, int32_t(id));
}

bool Dave_Client::CanUseEquipment(const sHashedString& equipmentName) const {
  if (!entityTemplate) return false;
  for (int32_t i = 0; i < entityTemplate->canUseEquipmentCount && i < Entity_Template::kMaxCanUseEquipment; ++i) {
    const Entity_Template::sCanUseEquipment& entry = entityTemplate->canUseEquipment[i];
    // The first entry with this name decides; a later one of the same name is not reached.
    if (entry.name.hash != equipmentName.hash) continue;
    if (entry.allow == 1) return !locked;
    if (entry.allow == 2) return locked != 0;
    return true;
  }
  return false;
}

void Dave_Client::SwapLockSymbol() {
  const Dave_Template* t = DoorTemplate(entityTemplate);
  if (!t || !t->unlockedSymbolMesh.text || !t->unlockedSymbolMesh.text[0]) return;
  const bool unlocked = locked == 0;
  // Nothing to do when the symbol already shows this state, so repeated calls are harmless.
  if (unlocked == symbolUnlocked) return;
  if (!g_GameRenderer) {
    // Without a renderer the flag still follows the lock.
    symbolUnlocked = unlocked;
    return;
  }
  RenderInstance3D* instance = nullptr;
  // The remembered slot counts only while it is still in this entity's own list.
  for (int32_t slot : renderInstances)
    if (symbolSlot != 0 && slot == symbolSlot) instance = g_GameRenderer->GetRenderInstance(slot);
  if (!instance) {
    symbolSlot = 0;
    // The symbol is taken to be the first instance without a diffuse texture. Its mesh at that
    // moment is kept as the locked one.
    for (int32_t slot : renderInstances) {
      RenderInstance3D* candidate = g_GameRenderer->GetRenderInstance(slot);
      if (candidate && candidate->diffuseTexture == 0) {
        instance = candidate;
        symbolSlot = slot;
        lockedMesh = candidate->vertexBuffer;
        break;
      }
    }
  }
  if (!instance) return;
  // Locking again brings the first symbol back.
  VertexBuffer* mesh = unlocked ? g_GameRenderer->GetModelMesh(t->unlockedSymbolMesh.text) : lockedMesh;
  instance->vertexBuffer = mesh;
  symbolUnlocked = unlocked;
  if (!mesh || !instance->mainProgram) return;
  // The shader programs depend on the mesh's vertex layout as well as on the instance's options,
  // so they are selected again for the new mesh.
  sShaderOptions key;
  key.mask = instance->ComputeOptionBits();
  key.layout = mesh->layout;
  instance->SelectPrograms(key, true);
}
