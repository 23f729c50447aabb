#include "common/animationlibrary/animationlibrary.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cvm/modellibrary.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/os.h"

namespace {
// Records live behind pointers, so descriptions and sets keep their
// addresses however the tables grow.
Array<sAnimation*> s_Animations;
Array<sAnimationSet*> s_Sets;

// "%f": text that is no number reads as 0; a number that is not finite
// leaves the default.
void ReadFloat(const tinyxml2::XMLElement* e, const char* name, float& out, bool* read = nullptr) {
  const char* text = e->Attribute(name);
  if (!text) return;
  float v = 0.0f;
  if (std::sscanf(text, "%f", &v) != 1) v = 0.0f;
  if (!std::isfinite(v)) return;
  out = v;
  if (read) *read = true;
}

// "%u": text that is no number reads as 0 ("-5" wraps, as the C library reads it).
void ReadUnsigned(const tinyxml2::XMLElement* e, const char* name, uint32_t& out) {
  const char* text = e->Attribute(name);
  if (!text) return;
  unsigned v = 0;
  if (std::sscanf(text, "%u", &v) != 1) v = 0;
  out = v;
}

// Sets the bit when the attribute reads true.
void ReadFlag(const tinyxml2::XMLElement* e, const char* name, uint32_t& flags, uint32_t bit) {
  bool value = false;
  if (e->QueryBoolAttribute(name, &value) == tinyxml2::XML_SUCCESS && value) flags |= bit;
}

void ReadAnimation(const tinyxml2::XMLElement* e, sAnimation& a) {
  a.name.Set(e->Attribute("name"), true);
  if (const tinyxml2::XMLElement* file = e->FirstChildElement("File"))
    a.file.Set(file->Attribute("name"), true);
  if (const tinyxml2::XMLElement* mask = e->FirstChildElement("Mask")) {
    a.mask.Set(mask->Attribute("name"), true);
    ReadFlag(mask, "invert", a.flags, ANIMFLAG_MASK_INVERT);
  }
  bool interpolate = false;
  if (e->QueryBoolAttribute("interpolateFrames", &interpolate) == tinyxml2::XML_SUCCESS) {
    if (interpolate)
      a.flags |= ANIMFLAG_INTERPOLATE;
    else
      a.flags &= ~uint32_t(ANIMFLAG_INTERPOLATE);
  }
  ReadFlag(e, "inPlace", a.flags, ANIMFLAG_IN_PLACE);
  ReadFlag(e, "loop", a.flags, ANIMFLAG_LOOP);
  ReadFlag(e, "additive", a.flags, ANIMFLAG_ADDITIVE);
  ReadFlag(e, "dont_blend", a.flags, ANIMFLAG_DONT_BLEND);
  ReadFloat(e, "speed", a.speed);
  ReadUnsigned(e, "startFrameRandomOffset", a.startFrameRandomOffset);
  ReadUnsigned(e, "startFrame", a.startFrame);
  ReadUnsigned(e, "endFrame", a.endFrame);
  bool sync = false;
  ReadFloat(e, "speedSyncWithUnit", a.speedSyncWithUnit, &sync);
  if (sync) a.flags |= ANIMFLAG_SPEED_SYNC;
  if (const tinyxml2::XMLElement* ik = e->FirstChildElement("IK")) {
    const char* type = ik->Attribute("type");
    if (type && std::strcmp(type, "gunTwoHanded") == 0) a.ikType = ANIMIK_GUN_TWO_HANDED;
    ReadFloat(ik, "elbowHeightAdjust", a.elbowHeightAdjust);
  }
  if (const tinyxml2::XMLElement* ev = e->FirstChildElement("Event")) ReadUnsigned(ev, "frame", a.eventFrame);
}

sAnimation* FindAnimationByHash(uint32_t hash) {
  if (hash == 0) return nullptr;
  for (sAnimation* a : s_Animations)
    if (a->name.hash == hash) return a;
  return nullptr;
}

sAnimationSet* FindSetByHash(uint32_t hash) {
  if (hash == 0) return nullptr;
  for (sAnimationSet* s : s_Sets)
    if (s->name.hash == hash) return s;
  return nullptr;
}

bool EndsWithXml(const char* path) {
  const size_t n = std::strlen(path);
  return n >= 4 && std::strcmp(path + n - 4, ".xml") == 0;
}
}  // namespace

void sAnimation::GetFrameRange(uint32_t frameCount, uint32_t& first, uint32_t& end) const {
  if (frameCount == 0) {
    first = end = 0;
    return;
  }
  first = startFrame < frameCount ? startFrame : frameCount - 1;
  end = endFrame == 0 || endFrame > frameCount ? frameCount : endFrame;
  if (end <= first) end = first + 1;
}

CModel* sAnimation::LoadKeys(const char* reader) const {
  return CModelLibrary::LoadModelFor(file, reader, CModelLibrary::HasKeys);
}

sAnimation* sAnimationSet::GetAnimation(const char* handle) const {
  const uint32_t hash = Utils::HashName(handle);
  for (const sEntry& e : entries)
    if (e.handleHash == hash) return e.animation;
  return nullptr;
}

void sAnimationSet::Inherit(sAnimationSet* set, const sAnimationSet* parent) {
  if (!set || !parent) return;
  // Built aside before the old list goes: the parent may be the set itself.
  Array<sEntry> merged;
  merged.Reserve(parent->entries.Count() + set->entries.Count());
  for (const sEntry& e : parent->entries) merged.Add(e);
  for (const sEntry& own : set->entries) {
    bool replaced = false;
    for (sEntry& e : merged) {
      if (e.handleHash == own.handleHash) {
        e.animation = own.animation;
        replaced = true;
        break;
      }
    }
    if (!replaced) merged.Add(own);
  }
  set->entries = std::move(merged);
}

uint32_t sAnimationSet::GetEventTimeMs(const sAnimationSet* set, const char* handle, uint32_t durationMs) {
  if (!set) return 0;
  const sAnimation* a = set->GetAnimation(handle);
  if (!a || a->eventFrame == 0) return 0;
  const CModel* model = a->LoadKeys("sAnimationSet::GetEventTimeMs()");
  if (!model || !model->animation || !model->animation->HasKeys()) return 0;
  const CAnimation* anim = model->animation;
  uint32_t first = 0, end = 0;
  a->GetFrameRange(anim->frameCount, first, end);
  const uint32_t last = end - first - 1;
  if (last == 0) return 0;
  const float duration =
      durationMs ? static_cast<float>(durationMs) : static_cast<float>(last) * anim->msPerFrame;
  // Frames from the start (or, played backwards, from the end), kept in range.
  const int64_t event = a->eventFrame;
  int64_t frames = a->speed >= 0.0f ? event - int64_t(first) : int64_t(end) - event;
  if (frames < 0) frames = 0;
  if (frames > int64_t(last)) frames = last;
  const float ms = static_cast<float>(frames) * duration / static_cast<float>(last);
  if (!(ms > 0.0f)) return 0;
  if (ms >= 4294967040.0f) return 4294967040u;
  return static_cast<uint32_t>(ms);
}

void AnimationLibrary::Reserve(int32_t animations, int32_t sets) {
  s_Animations.Reserve(animations);
  s_Sets.Reserve(sets);
}

namespace {
// A list of animations with one that can be played (a File named), or of
// sets with a set.
bool Usable(const tinyxml2::XMLElement* root) {
  if (!root) return false;
  if (std::strcmp(root->Name(), "AnimationSets") == 0) return root->FirstChildElement("AnimationSet") != nullptr;
  if (std::strcmp(root->Name(), "Animations") != 0) return false;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("Animation"); e;
       e = e->NextSiblingElement("Animation")) {
    const tinyxml2::XMLElement* file = e->FirstChildElement("File");
    const char* name = file ? file->Attribute("name") : nullptr;
    if (name && name[0]) return true;
  }
  return false;
}

void AddAnimations(const tinyxml2::XMLElement* root) {
  if (!root || std::strcmp(root->Name(), "Animations") != 0) return;
  int32_t count = 0;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("Animation"); e;
       e = e->NextSiblingElement("Animation"))
    ++count;
  s_Animations.Reserve(s_Animations.Count() + count);
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("Animation"); e;
       e = e->NextSiblingElement("Animation")) {
    sAnimation* a = new sAnimation;
    ReadAnimation(e, *a);
    if (a->file.hash == 0) {
      delete a;  // no keys to play
      continue;
    }
    s_Animations.Add(a);
  }
}

// A set's entry naming no loaded animation: the game's own file shows the
// box; a mod's file gets a line naming it, and the handle is left out.
void BadEntry(const sAnimationSet* set, const char* animName, const char* handle, const std::string& modFile) {
  char text[1024];
  if (modFile.empty()) {
    std::snprintf(text, sizeof(text), "[Error] Bad animation set %s. Cannot load animation %s (handle %s).\n",
                  set->name.GetText(), animName ? animName : "", handle);
    g_Logger.Printf("%s", text);
    OS_ERRORBOX(text);
    return;
  }
  char setName[256], name[256], shownHandle[128];
  Utils::EscapeControlChars(set->name.GetText(), setName, sizeof(setName));
  Utils::EscapeControlChars(animName ? animName : "", name, sizeof(name));
  Utils::EscapeControlChars(handle, shownHandle, sizeof(shownHandle));
  g_Logger.Printf(
      "[Warning] AnimationLibrary::LoadAnimationSets(): the set %s in %s names the animation %s (handle %s), "
      "which no file gives: the handle is left out\n",
      setName, modFile.c_str(), name, shownHandle);
}

void AddAnimationSets(const tinyxml2::XMLElement* root, const std::string& modFile) {
  if (!root || std::strcmp(root->Name(), "AnimationSets") != 0) return;
  int32_t count = 0;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) ++count;
  s_Sets.Reserve(s_Sets.Count() + count);
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("AnimationSet"); e;
       e = e->NextSiblingElement("AnimationSet")) {
    sAnimationSet* set = new sAnimationSet;
    set->name.Set(e->Attribute("name"), true);
    set->inherit.Set(e->Attribute("inherit"), false);
    int32_t children = 0;
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) ++children;
    set->entries.Reserve(children);
    for (const tinyxml2::XMLElement* c = e->FirstChildElement("Animation"); c;
         c = c->NextSiblingElement("Animation")) {
      sAnimationSet::sEntry entry;
      entry.handleHash = Utils::SetFixedName(entry.handle, sizeof(entry.handle), c->Attribute("handle"));
      const char* animName = c->Attribute("name");
      entry.animation = FindAnimationByHash(Utils::HashName(animName));
      if (!entry.animation) {
        BadEntry(set, animName, entry.handle, modFile);
        continue;
      }
      set->entries.Add(entry);
    }
    s_Sets.Add(set);
  }
}

// The copy of one file under data/animations that the game takes, read once for both passes.
struct sListedFile {
  tinyxml2::XMLDocument document;
  std::string modFile;  // "<file> of the mod <mod>"; empty for the game's own
};

// The listed copies of one path under data/animations, by search root.
struct sListedPath {
  std::string path;  // "data/animations/..."
  std::vector<std::pair<int32_t, const FileManager::sIndexEntry*>> copies;
};

// The copy of a path the game takes: the top one, as for every file of the
// data folder. A mod's copy that is refused (no XML, no list of animations or
// sets, nothing usable in it, a folder) gives way to the copy below it, with
// its line; the game's own copy is taken as it is. Null when none is taken.
std::unique_ptr<sListedFile> TakeCopy(sListedPath& listed, const char* reader) {
  std::sort(listed.copies.begin(), listed.copies.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [root, entry] : listed.copies) {
    const bool fromMod = g_FileManager->IsModRoot(root);
    if (entry->size < 0) {
      if (fromMod) ModFallback::RefusedListed(reader, entry->path);
      continue;
    }
    auto file = std::make_unique<sListedFile>();
    char path[FileManager::kMaxPathLength + 3];
    ModFallback::ListedCopy(entry->path, path, sizeof(path));
    const bool loaded = g_FileManager->LoadXML(path, &file->document, false);
    if (!fromMod) return loaded ? std::move(file) : nullptr;
    if (!loaded || !Usable(file->document.RootElement())) {
      ModFallback::RefusedListed(reader, entry->path);
      continue;
    }
    char mod[kPathSize * 8 + 8], shown[kPathSize * 4];
    ModFallback::Describe(g_FileManager->GetRootFolder(root), mod, sizeof(mod));
    Utils::EscapeControlChars(entry->path, shown, sizeof(shown));
    file->modFile = std::string(shown) + " of the mod " + mod;
    return file;
  }
  return nullptr;
}
}  // namespace

void AnimationLibrary::LoadAnimations(const char* path) {
  tinyxml2::XMLDocument doc;
  if (g_FileManager->LoadXML(path, &doc, false)) AddAnimations(doc.RootElement());
}

void AnimationLibrary::LoadAnimationSets(const char* path) {
  tinyxml2::XMLDocument doc;
  if (g_FileManager->LoadXML(path, &doc, false)) AddAnimationSets(doc.RootElement(), std::string());
}

void AnimationLibrary::ResolveInheritance() {
  for (sAnimationSet* set : s_Sets) {
    if (set->inherit.hash == 0) continue;
    if (const sAnimationSet* parent = FindSetByHash(set->inherit.hash)) sAnimationSet::Inherit(set, parent);
  }
}

void AnimationLibrary::LoadAll() {
  static const char* const kReader = "AnimationLibrary::LoadAll()";
  Reserve(kAnimationRoom, kSetRoom);
  // One copy of each path is read, the top one: a mod's file replaces the
  // file of its path below it, as everywhere in the data folder (a lookup
  // takes the first of a name, so both copies read would keep the game's).
  Array<FileManager::sIndexEntry*> listed;
  g_FileManager->ListFiles("data/animations", "/", listed);
  std::vector<sListedPath> paths;
  for (const FileManager::sIndexEntry* f : listed) {
    if (!f || !f->path || !EndsWithXml(f->path)) continue;
    std::string path;
    const int32_t root = ModFallback::RootOfListed(f->path, &path);
    if (root < 0) continue;
    auto at = std::find_if(paths.begin(), paths.end(), [&](const sListedPath& p) { return p.path == path; });
    if (at == paths.end()) at = paths.insert(paths.end(), sListedPath{path, {}});
    at->copies.emplace_back(root, f);
  }
  std::vector<std::unique_ptr<sListedFile>> files;
  for (sListedPath& path : paths)
    if (auto file = TakeCopy(path, kReader)) files.push_back(std::move(file));
  for (const auto& file : files) AddAnimations(file->document.RootElement());
  for (const auto& file : files) AddAnimationSets(file->document.RootElement(), file->modFile);
  ResolveInheritance();
}

sAnimationSet* AnimationLibrary::FindAnimationSet(const sHashedString& name) {
  return FindSetByHash(name.hash);
}
sAnimationSet* AnimationLibrary::FindAnimationSet(const char* name) {
  return FindSetByHash(Utils::HashName(name));
}
sAnimation* AnimationLibrary::FindAnimation(const sHashedString& name) {
  return FindAnimationByHash(name.hash);
}
sAnimation* AnimationLibrary::FindAnimation(const char* name) {
  return FindAnimationByHash(Utils::HashName(name));
}
int32_t AnimationLibrary::GetAnimationCount() { return s_Animations.Count(); }
int32_t AnimationLibrary::GetSetCount() { return s_Sets.Count(); }
sAnimation* AnimationLibrary::GetAnimation(int32_t index) {
  return index >= 0 && index < s_Animations.Count() ? s_Animations[index] : nullptr;
}
sAnimationSet* AnimationLibrary::GetSet(int32_t index) {
  return index >= 0 && index < s_Sets.Count() ? s_Sets[index] : nullptr;
}

void AnimationLibrary::Clear() {
  for (sAnimationSet* s : s_Sets) delete s;
  for (sAnimation* a : s_Animations) delete a;
  s_Sets.Free();
  s_Animations.Free();
}
