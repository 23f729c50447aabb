// Sound definition files ("data/sounds") and effect files ("data/sounds/effects").
#include <tinyxml2.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/sound/sound_internal.h"
#include "client/sound/soundmanager.h"
#include "core/array.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/os.h"
#include "core/utils.h"
#include "core/xmlnumbers.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Keyed by the hash of the sound's name. The definitions are held by value, and an unordered_map
// does not move its elements when it grows, so the "next" links and the pointers handed out stay
// good until the entry is removed.
std::unordered_map<uint32_t, SoundManager::sSoundDef> SoundManager::s_Definitions;
// Keyed by the hash of the effect's ID. The map owns these pointers; FreeEffectDef() releases
// them.
std::unordered_map<uint32_t, SoundManager::sEffectDef*> SoundManager::s_EffectDefinitions;
std::unordered_map<uint32_t, SoundManager::sLoadedSound> SoundManager::s_LoadedSounds;
std::unordered_set<uint32_t> SoundManager::s_Packs;

// Bends the volume along a logarithmic curve: 0 gives 0, 0.5 gives about 0.30 and 0.9 gives about
// 1. The floor of 0.1 holds the result at 1 between 0.9 and 1 and keeps the logarithm away from 0.
// Volumes of 1 and more pass unchanged.
float Sound_VolumeToGain(float volume) {
  if (volume >= 1.0f) return volume;
  const double rest = 1.0 - double(volume);
  return float(std::fabs(std::log10(rest > 0.1 ? rest : 0.1)));
}

namespace {
const char kMergeEffects[] = "SoundManager::MergeEffectsLibrary";

// Reads the "properties" list of an EFX element into an entry: after each
// number the cursor moves just past the next space (so two spaces read the
// following number twice, as the files have always been read). Text that is
// no number ends the list; so does a number that is not finite, with a line
// (an effect short of values falls back to its preset).
void ReadProperties(const XMLElement* efx, const char* effectId, const char* text,
                    SoundManager::sEffectEntry* entry) {
  const char* p = text;
  const char* end = text + strlen(text);
  while (p < end) {
    // The values read so far are kept; only the surplus is dropped.
    if (entry->valueCount >= SoundManager::kMaxEffectValues) {
      g_Logger.Printf("[Warning] %s() properties would overflow - skip\n", kMergeEffects);
      return;
    }
    float value = 0.0f;
    const eXmlNumber read = Xml_ParseFloat(p, &value);
    if (Xml_IsRefused(read)) {
      // The refused number alone, not the rest of the list.
      char number[64];
      // Skips the blanks before the number, so that the cut at the next space yields the number
      // and not an empty string.
      const char* first = p + strspn(p, " \t\n\r\f\v");
      const size_t n = strcspn(first, " ");
      snprintf(number, sizeof(number), "%.*s", int(n < sizeof(number) ? n : sizeof(number) - 1), first);
      char subject[96];
      snprintf(subject, sizeof(subject), "EFX of SoundEffect %.64s", effectId ? effectId : "");
      Xml_ReportNumber(efx, subject, "properties", number, read, -FLT_MAX, FLT_MAX);
    }
    if (read != XMLNUMBER_READ) return;
    entry->values[entry->valueCount++] = value;
    // Only a space moves the cursor on to a next value; without one the list ends here.
    const char* space = static_cast<const char*>(memchr(p, ' ', size_t(end - p)));
    p = space ? space + 1 : end;
  }
}

// The ID is a copy of the definition's own, made with StrDup(), or null for an effect without one.
void FreeEffectDef(SoundManager::sEffectDef* def) {
  if (!def) return;
  delete[] def->id;
  delete def;
}

}  // namespace

// Creates the definition or overwrites the one with the same name hash in place, so the last file
// read wins and pointers to the entry stay good.
SoundManager::sSoundDef* SoundManager::CreateSoundEntry(const char* name, const char* path, const char* channel,
                                                        bool preload, bool stream, bool overlap) {
  const uint32_t key = Utils::HashName(name);
  auto found = s_Definitions.try_emplace(key);
  sSoundDef* def = &found.first->second;
  if (found.second) {
    // A new entry starts zeroed, which makes the name test below false for it. The game channel is
    // set as the one it keeps if none is recognised.
    memset(def, 0, sizeof(*def));
    def->channel = CHANNEL_GAME;
  }
  if (def->name[0]) {
    // Logged before the new path is copied in, while def->path still names the sound being
    // replaced.
    g_Logger.Printf(
        "SoundManager::CreateSoundEntry() Overwriting %s with %s (could be intentional or a name hash collision)\n",
        def->path, path ? path : "");
  }
  Utils::CopyString(def->name, kNameSize, name ? name : "");
  def->hash = key;
  Utils::CopyString(def->path, kPathSize, path ? path : "");
  def->preload = preload;
  def->stream = stream;
  def->overlap = overlap;

  if (channel && strcmp(channel, "game") == 0) {
    def->channel = CHANNEL_GAME;
  } else if (channel && strcmp(channel, "ambiental") == 0) {
    def->channel = CHANNEL_AMBIENTAL;
  } else if (channel && strcmp(channel, "music") == 0) {
    def->channel = CHANNEL_MUSIC;
  } else {
    // The entry is still returned and usable, on the channel it had before: the game channel for a
    // new one. The comparison is case-sensitive, so "Music" ends here too.
    const char* text = g_Logger.Printf(
        "[Error] SoundManager::CreateSoundEntry() sound %s doesn't have a volume channel assigned\n", def->path);
    OS_ERRORBOX(text);
  }
  return def;
}

// Registers one sound, or a chain of variants. A "Path" attribute gives a single definition and
// any child "Path" elements are then ignored; an element with neither registers nothing.
void SoundManager::ReadSoundElement(const XMLElement* element, const char* packName) {
  if (!element) return;
  const bool preload = element->BoolAttribute("preload", false);
  const bool stream = element->BoolAttribute("stream", false);
  const bool overlap = element->BoolAttribute("overlap", false);
  // Packs always play on the game channel.
  const char* channel = packName ? "game" : element->Attribute("channel");

  // A pack joins the ID (cut to 127 characters) and its name, cut to 127.
  char joined[kJoinedNameMax + 1];
  const char* name = element->Attribute("ID");
  if (packName) {
    // The count of characters copied is where the pack's name starts: ID "shot" in pack "_far"
    // becomes "shot_far".
    const int used = Utils::CopyString(joined, sizeof(joined), name);
    Utils::CopyString(joined + used, int(sizeof(joined)) - used, packName);
    name = joined;
  }

  if (const char* path = element->Attribute("Path")) {
    CreateSoundEntry(name, path, channel, preload, stream, overlap);
    return;
  }
  sSoundDef* previous = nullptr;
  int variant = 0;
  // Each child becomes a definition of its own, linked through "next" in file order. Three paths
  // under the ID "step" give "step", "step_1" and "step_2", so the plain name finds the head of
  // the chain.
  for (const XMLElement* p = element->FirstChildElement("Path"); p; p = p->NextSiblingElement("Path"), ++variant) {
    char variantName[kJoinedNameMax + 1];
    if (variant > 0) OS_FormatString(variantName, int(sizeof(variantName)), "%s_%d", name ? name : "", variant);
    sSoundDef* def =
        CreateSoundEntry(variant > 0 ? variantName : name, p->Attribute("name"), channel, preload, stream, overlap);
    if (previous) previous->next = def;
    previous = def;
  }
}

// False, with no definition changed, when the file does not load or its root is not "Sounds". The
// caller relies on that to leave a refused mod's file without effect.
bool SoundManager::LoadSoundsFile(const char* path, bool fatal) {
  XMLDocument document;
  if (!g_FileManager->LoadXML(path, &document, fatal)) return false;
  const XMLElement* root = document.RootElement();
  if (!root || strcmp(root->Name(), "Sounds") != 0) return false;

  size_t elements = 0;
  // Just a size hint for the two maps: siblings of other names after the first "Sound" count too,
  // and sounds inside packs do not.
  for (const XMLElement* e = root->FirstChildElement("Sound"); e; e = e->NextSiblingElement()) ++elements;
  s_Definitions.reserve(s_Definitions.size() + elements);
  s_LoadedSounds.reserve(s_LoadedSounds.size() + elements);

  for (const XMLElement* e = root->FirstChildElement("Sound"); e; e = e->NextSiblingElement("Sound"))
    ReadSoundElement(e, nullptr);
  for (const XMLElement* pack = root->FirstChildElement("Pack"); pack; pack = pack->NextSiblingElement("Pack")) {
    const char* packName = pack->Attribute("name");
    // A pack whose name hashes to 0 is not recorded, though its sounds are still read.
    if (const uint32_t hash = Utils::HashName(packName)) s_Packs.insert(hash);
    for (const XMLElement* e = pack->FirstChildElement("Sound"); e; e = e->NextSiblingElement("Sound"))
      ReadSoundElement(e, packName);
  }
  return true;
}

// Adds one file's effects to those already read; like LoadSoundsFile() it changes nothing when the
// file or its root is wrong.
bool SoundManager::MergeEffectsLibrary(const char* path, bool fatal) {
  XMLDocument document;
  if (!g_FileManager->LoadXML(path, &document, fatal)) return false;
  const XMLElement* root = document.RootElement();
  if (!root || strcmp(root->Name(), "SoundEffects") != 0) return false;
  const XmlFileScope scope(path);

  // The effect's position within this file, starting from 0 again for the next one.
  int32_t index = 0;
  for (const XMLElement* e = root->FirstChildElement("SoundEffect"); e;
       e = e->NextSiblingElement("SoundEffect"), ++index) {
    const char* id = e->Attribute("ID");
    const uint32_t key = Utils::HashName(id);
    auto* def = new sEffectDef{};
    def->id = (id && id[0]) ? Utils::StrDup(id) : nullptr;
    def->index = index;

    auto found = s_EffectDefinitions.find(key);
    // The later definition wins. The old one is freed at once, so a pointer from
    // FindEffectDefinition() must not be kept across a merge.
    if (found != s_EffectDefinitions.end()) {
      g_Logger.Printf("[Warning] %s() duplicate effect ID or hash collision: %s\n", kMergeEffects, id ? id : "");
      FreeEffectDef(found->second);
      found->second = def;
    } else {
      s_EffectDefinitions.emplace(key, def);
    }

    // EFX elements past kMaxEffectEntries are left out without a message. One that lacks a type or
    // properties, or has an unknown type, takes up no entry.
    for (const XMLElement* efx = e->FirstChildElement("EFX"); efx && def->entryCount < kMaxEffectEntries;
         efx = efx->NextSiblingElement("EFX")) {
      const char* type = efx->Attribute("type");
      const char* properties = efx->Attribute("properties");
      if (!type || !properties) continue;
      int32_t kind;
      // Only the beginning of the type is compared, so "Reverb" and "reverb_hall" both count as
      // reverb.
      if (Sound_StartsWithNoCase(type, "reverb")) {
        kind = EFFECT_REVERB;
      } else if (Sound_StartsWithNoCase(type, "equalizer")) {
        kind = EFFECT_EQUALIZER;
      } else {
        g_Logger.Printf("[Error] %s() undefined EFX type: `%s`", kMergeEffects, type);
        continue;
      }
      // The entry is claimed before its values are read, so it stays in the definition even when
      // the list turns out short or empty.
      sEffectEntry* entry = &def->entries[def->entryCount++];
      entry->kind = kind;
      ReadProperties(efx, id, properties, entry);
    }
  }
  return true;
}

// Reads the sound files, then the effect files. Since later definitions overwrite earlier ones,
// the order of the listing decides which file has the last word.
void SoundManager::LoadDefinitionFiles() {
  char path[FileManager::kMaxPathLength + 3];
  Array<FileManager::sIndexEntry*> files;
  ModFallback::ListFiles("data/sounds", ".xml", "SoundManager::LoadSoundsFile()", files);
  for (const FileManager::sIndexEntry* file : files) {
    if (!file || !file->path || file->size < 0) continue;
    ModFallback::ListedCopy(file->path, path, sizeof(path));
    // Every listed file is read, the game's own before the mods': a mod's
    // that is refused leaves the game's file of its path as the one read.
    const bool mod = g_FileManager->IsModRoot(ModFallback::RootOfListed(file->path));
    if (!LoadSoundsFile(path, !mod)) ModFallback::RefusedListed("SoundManager::LoadSoundsFile()", file->path);
  }
  // The same array takes the effect files next, so the sound files must be gone first.
  files.Clear();
  ModFallback::ListFiles("data/sounds/effects", ".xml", "SoundManager::MergeEffectsLibrary()", files);
  for (const FileManager::sIndexEntry* file : files) {
    if (!file || !file->path || file->size < 0) continue;
    ModFallback::ListedCopy(file->path, path, sizeof(path));
    const bool mod = g_FileManager->IsModRoot(ModFallback::RootOfListed(file->path));
    if (!MergeEffectsLibrary(path, !mod))
      ModFallback::RefusedListed("SoundManager::MergeEffectsLibrary()", file->path);
  }
}

// Effects are freed one by one because the map holds bare pointers; sound definitions go with
// their map. Pointers from both find functions are invalid afterwards. s_LoadedSounds is left
// alone.
void SoundManager::ClearDefinitions() {
  for (auto& entry : s_EffectDefinitions) FreeEffectDef(entry.second);
  s_EffectDefinitions.clear();
  s_Definitions.clear();
  s_Packs.clear();
}

// Null for an unknown hash. The pointer leads into the map itself, so a later file that redefines
// the sound changes what it shows.
SoundManager::sSoundDef* SoundManager::FindDefinition(uint32_t hash) {
  auto found = s_Definitions.find(hash);
  return found == s_Definitions.end() ? nullptr : &found->second;
}

// Null for an unknown hash. The map keeps ownership, so the caller must not free the result.
SoundManager::sEffectDef* SoundManager::FindEffectDefinition(uint32_t hash) {
  auto found = s_EffectDefinitions.find(hash);
  return found == s_EffectDefinitions.end() ? nullptr : found->second;
}
