/*
 * Flattens an entity template into a sorted map of text, one key per field or small group of
 * fields, and supplies the hooks that template tests need while loading. A definition goes from
 * XML through Load to a template, then through Dump to a map; Diff compares two such maps and
 * ToString prints one. BoxRecorder and FakeCatalogue install themselves in process-wide state when
 * built and clear it when destroyed, so keep one of each alive at a time: a second replaces the
 * first, and its end leaves none installed.
 */
#include "template_dump.h"

#include "common/entitytype/entitytype.h"

#include <cstdio>

namespace tmpltest {
namespace {
// Nine significant digits tell any two different finite floats apart, so a change in the last bit
// still shows in a comparison. The price is text such as 0.100000001 for 0.1f.
std::string F(float v) {
  char b[32];
  snprintf(b, sizeof(b), "%.9g", v);
  return b;
}
std::string I(long long v) { return std::to_string(v); }
// The longest result is "0x" and eight digits, 11 bytes with the terminator, so 16 bytes are
// enough.
std::string X(uint32_t v) {
  char b[16];
  snprintf(b, sizeof(b), "0x%X", v);
  return b;
}
std::string B(bool v) { return v ? "true" : "false"; }
// Prints the text and checks the stored hash against a fresh one, adding BADHASH when they differ.
// An empty text must carry hash 0, not the hash of "". Without text, a non-zero hash prints as
// "#0x..." and a zero hash as nothing, so an unset string and an empty one look the same here.
std::string H(const sHashedString& s) {
  if (!s.text) return s.hash ? "#" + X(s.hash) : "";
  return std::string(s.text) + (s.hash == (s.text[0] ? Utils::HashString(s.text) : 0u) ? "" : " BADHASH");
}
// The same hash check as H, for strings that keep their characters in name; there is no null case,
// as name[0] is read straight away.
template <size_t N>
std::string FH(const sFixedHashedString<N>& s) {
  return std::string(s.name) + (s.hash == (s.name[0] ? Utils::HashString(s.name) : 0u) ? "" : " BADHASH");
}
// Keeps the order of the list, so the same items in another order count as a difference.
std::string FL(const Array<sFixedHashedString<32>>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ",") + FH(s);
  return out;
}
std::string RGB(const float c[3]) { return F(c[0]) + " " + F(c[1]) + " " + F(c[2]); }

// The prefix p, such as "ro3d[0].", keeps the keys of several render objects apart in the one map.
void DumpRO3D(Fields& f, const std::string& p, const sRenderObject3D& r) {
  f[p + "model"] = r.model;
  f[p + "attachSlot"] = r.attachSlot;
  f[p + "blendMode"] = I(r.blendMode);
  f[p + "skipSSAO"] = B(r.skipSSAO);
  f[p + "skipGOSSAO"] = B(r.skipGOSSAO);
  f[p + "skipCastShadows"] = B(r.skipCastShadows);
  f[p + "coverFOVPreview"] = B(r.coverFOVPreview);
  f[p + "disableLighting"] = B(r.disableLighting);
  f[p + "disableDecals"] = B(r.disableDecals);
  f[p + "alphaTest"] = B(r.alphaTest);
  f[p + "gossaoCastHeight"] = F(r.gossaoCastHeight);
  f[p + "maxMipLevel"] = I(r.maxMipLevel);
  f[p + "diffuseTex"] = r.diffuseTex;
  f[p + "diffuseColor"] = X(r.diffuseColor);
  f[p + "specular"] = B(r.specular);
  f[p + "mask"] = r.mask;
  f[p + "shininess"] = F(r.shininess);
  f[p + "intensity"] = F(r.intensity);
  f[p + "water"] = B(r.water);
  f[p + "detailTex"] = r.detailTex;
  f[p + "reflections"] = B(r.reflections);
  f[p + "emissive"] = B(r.emissive);
  f[p + "windAnimated"] = I(r.windAnimated);
}

// Writes the fields that every template has. The "ro2d." keys exist only when there is a 2D
// object, so gaining one shows in Diff as new keys and losing one as "<absent>".
void DumpBase(Fields& f, const Entity_Template& t) {
  f["name"] = H(t.name);
  if (t.renderObject2D) {
    const sRenderObject2D& r = *t.renderObject2D;
    f["ro2d.name"] = H(r.name);
    f["ro2d.texture"] = r.texture;
    // Only presence is recorded: a pointer's value differs between two loads of the same
    // definition and would make equal templates look different.
    f["ro2d.textureAnimation"] = r.textureAnimation ? "set" : "";
    f["ro2d.size"] = F(r.sizeX) + " " + F(r.sizeY);
    f["ro2d.scale"] = F(r.scaleX) + " " + F(r.scaleY);
    f["ro2d.color"] = X(r.color);
    f["ro2d.blendMode"] = I(r.blendMode);
    f["ro2d.texRepeat"] = F(r.texRepeatX) + " " + F(r.texRepeatY);
    f["ro2d.flags"] = X(r.flags);
  }
  f["ro3d.count"] = I(t.renderObjects3D.Count());
  for (int i = 0; i < t.renderObjects3D.Count(); ++i)
    DumpRO3D(f, "ro3d[" + I(i) + "].", t.renderObjects3D[i]);
  std::string tags;
  // Tags are stored as indices into g_EntityTags, and each must be a valid one, as it is used
  // unchecked. The std::string is required: without it the line would add two char pointers, which
  // does not compile.
  for (int32_t idx : t.tags) tags += (tags.empty() ? "" : ",") + std::string(g_EntityTags[idx].text);
  f["tags"] = tags;
  f["animationSet"] = H(t.animationSet);
  f["fogOfWarVisibility"] = I(t.fogOfWarVisibility);
  // A missing tooltip and an empty one stay distinct in the dump.
  f["tooltip"] = t.tooltip ? t.tooltip : "<null>";
  f["initialHeight"] = F(t.initialHeight);
  f["editorAutoHeight"] = B(t.editorAutoHeight);
  f["hideInEditor"] = B(t.hideInEditor);
  f["hideInGame"] = B(t.hideInGame);
  f["physicsFlags"] = X(t.physicsFlags);
  f["health"] = I(t.health);
  f["physicsEnabled"] = B(t.physicsEnabled);
  f["density"] = F(t.density);
  const Entity_Template::sBreakable& b = t.breakable;
  f["breakable.breakable"] = B(b.breakable);
  f["breakable.deleteOnDeath"] = B(b.deleteOnDeath);
  f["breakable.template"] = H(b.templateName);
  std::string pieces;
  // Only the first pieceCount entries are read; whatever lies behind them in pieces does not take
  // part in comparisons.
  for (int i = 0; i < b.pieceCount; ++i) pieces += (i ? "," : "") + H(b.pieces[i]);
  f["breakable.pieces"] = pieces;
  f["breakable.fitVolume"] = B(b.fitVolume);
  f["breakable.breakOnDamage"] = I(b.breakOnDamage);
  f["breakable.sfx"] = H(b.sfx);
  f["hasPolyShape"] = B(t.hasPolyShape);
  // Each entry prints as name and allow, with allow as a number: "a" allowed with 1 and "b" with 0
  // give "a:1,b:0".
  std::string cue;
  for (int i = 0; i < t.canUseEquipmentCount; ++i)
    cue += (i ? "," : "") + H(t.canUseEquipment[i].name) + ":" + I(t.canUseEquipment[i].allow);
  f["canUseEquipment"] = cue;
  f["networked"] = B(t.networked);
}

void DumpFOV(Fields& f, const std::string& p, const sFOVParams& v) {
  f[p + "fov"] = F(v.degrees) + " " + F(v.distanceMeters) + " " + F(v.eyeRadiusMeters);
}

void DumpLight(Fields& f, const Light_Template::sLightParams& l) {
  f["light.type"] = I(l.type);
  f["light.color"] = RGB(l.color);
  f["light.color2"] = RGB(l.color2);
  f["light.colorMultiplier"] = F(l.colorMultiplier);
  f["light.radiusMeters"] = F(l.radiusMeters);
  f["light.angleDegrees"] = F(l.angleDegrees);
  f["light.limitType"] = I(l.limitType);
  f["light.limits"] = F(l.limitX) + " " + F(l.limitXNeg) + " " + F(l.limitY) + " " + F(l.limitYNeg);
}
}  // namespace

// Each cast is tested on its own, not in an else chain, so a template whose class derives from
// another one listed here gets the keys of both. A field added to a template class needs a line
// here as well, or Diff cannot see it change.
Fields Dump(const Entity_Template& t) {
  Fields f;
  DumpBase(f, t);
  if (auto* w = dynamic_cast<const Wall_Template*>(&t)) {
    f["wall.widthMeters"] = F(w->widthMeters);
    f["wall.heightMeters"] = F(w->heightMeters);
    f["wall.collisionHeight"] = F(w->collisionHeight);
    f["wall.debrisDensityPerM"] = F(w->debrisDensityPerM);
    f["wall.groundDebrisSpacing"] = F(w->groundDebrisSpacing);
    f["wall.breachable"] = B(w->breachable);
    f["wall.breakTemplate"] = H(w->breakTemplate);
    f["wall.groundDebrisTemplate"] = H(w->groundDebrisTemplate);
    std::string pieces;
    for (const auto& p : w->pieces) pieces += (pieces.empty() ? "" : ",") + std::string(p.entityName) + ":" + F(p.size);
    f["wall.pieces"] = pieces;
  }
  if (auto* h = dynamic_cast<const Human_Template*>(&t)) {
    f["human.type"] = I(h->type);
    f["human.unit"] = FH(h->unit);
    f["human.class"] = FH(h->className);
    DumpFOV(f, "human.", h->fov);
    const auto& m = h->mobility;
    f["human.moveSpeed"] = F(m.moveSpeedDefault) + " " + F(m.moveSpeedMin) + " " + F(m.moveSpeedMax);
    f["human.turnSpeed"] = F(m.turnSpeedDefault) + " " + F(m.turnSpeedMin) + " " + F(m.turnSpeedMax);
    f["human.id"] = FH(h->id.name) + "|" + h->id.portrait;
    f["human.idConcealed"] = FH(h->idConcealed.name) + "|" + h->idConcealed.portrait;
    const auto& tr = h->traits;
    // Eight values share this key, so a change to one of them makes Diff report the whole row. The
    // order of the values is the only thing that tells them apart.
    f["human.traits"] = F(tr.investigateMaxDistanceMeters) + " " + F(tr.chanceToInvestigate) + " " +
                        F(tr.chanceToThrowGrenade) + " " + F(tr.chanceToAmbush) + " " + F(tr.chanceToBlindFire) +
                        " " + I(tr.executionCooldownMs) + " " + B(tr.usesSuppressionFire) + " " + B(tr.stopsToShoot);
    f["human.isConcealed"] = B(h->isConcealed);
    f["human.executioner"] = B(h->executioner);
    f["human.isVIP"] = B(h->isVIP);
    f["human.equipment"] = FL(h->equipment);
    f["human.brain"] = H(h->startingBehavior) + "|" + H(h->defaultBehavior) + "|" + H(h->combatBehavior);
    f["human.voice"] = H(h->voice);
    f["human.gibsEntity"] = H(h->gibsEntity);
  }
  if (auto* p = dynamic_cast<const EquipmentPickup_Template*>(&t)) f["pickup.equipment"] = FL(p->equipment);
  if (auto* d = dynamic_cast<const Dave_Template*>(&t)) {
    f["dave.sliding"] = I(d->sliding);
    f["dave.locked"] = B(d->locked);
    f["dave.openAngle"] = F(d->openAngle);
    f["dave.openCloseTimeMsec"] = I(d->openCloseTimeMsec);
    f["dave.breachTimeMsec"] = I(d->breachTimeMsec);
    f["dave.lockPickTimeMsec"] = I(d->lockPickTimeMsec);
    f["dave.hammerHitsNeeded"] = I(d->hammerHitsNeeded);
    f["dave.unlockedSymbolMesh"] = H(d->unlockedSymbolMesh);
    f["dave.sfx"] = H(d->sfxOpen) + "|" + H(d->sfxClose) + "|" + H(d->sfxKick) + "|" + H(d->sfxLockpick) + "|" +
                    H(d->sfxBreachTool) + "|" + H(d->sfxBreakHammer);
  }
  if (auto* l = dynamic_cast<const Light_Template*>(&t)) {
    DumpLight(f, l->light);
    f["light.animation"] = I(l->animation);
    f["light.animRate"] = F(l->animRate);
    f["light.animAmount"] = F(l->animAmount);
    f["light.dontLoop"] = B(l->dontLoop);
  }
  if (auto* s = dynamic_cast<const SoundEmitter_Template*>(&t)) {
    const auto& p = s->params;
    f["emitter.soundID"] = H(s->soundID);
    f["emitter.trigger"] = I(s->trigger);
    f["emitter.maxPlayCount"] = I(p.maxPlayCount);
    f["emitter.volume"] = F(p.volume);
    f["emitter.outOfRangeTime"] = F(p.outOfRangeTime);
    f["emitter.startChance"] = F(p.startChance);
    f["emitter.secondsBetweenTries"] = F(p.secondsBetweenTries);
    f["emitter.attenuation"] = F(p.minAttenuationDistance) + " " + F(p.maxAttenuationDistance);
    f["emitter.loop"] = B(p.loop);
    f["emitter.disableEffects"] = B(p.disableEffects);
  }
  if (auto* s = dynamic_cast<const SoundShader_Template*>(&t)) {
    f["shader.effectID"] = H(s->effectID);
    f["shader.defaultIndoors"] = B(s->defaultIndoors);
    f["shader.defaultOutdoors"] = B(s->defaultOutdoors);
  }
  if (auto* d = dynamic_cast<const Decal_Template*>(&t)) f["decal.size"] = F(d->size);
  if (auto* e = dynamic_cast<const EnvParticles_Template*>(&t)) f["env.particles"] = H(e->particles);
  if (auto* p = dynamic_cast<const POIObject_Template*>(&t)) {
    f["poi.anims"] = H(p->animIn) + "|" + H(p->anim) + "|" + H(p->animOut);
    f["poi.interactible"] = B(p->interactible);
    f["poi.needsUnequip"] = B(p->needsUnequip);
  }
  if (auto* s = dynamic_cast<const SniperPosition_Template*>(&t)) {
    f["sniper.firearm"] = H(s->firearm);
    f["sniper.textureAnimation"] = s->textureAnimation ? "set" : "";
  }
  if (auto* r = dynamic_cast<const RescueZone_Template*>(&t)) f["rescue.civilian"] = B(r->civilian);
  if (auto* c = dynamic_cast<const FOVCamera_Template*>(&t)) DumpFOV(f, "camera.", c->fov);
  return f;
}

// Walks b for new or changed keys, then a for keys that b lost. The result holds b's values: with
// a = {x=1, y=2} and b = {x=1, z=3} it is {y=<absent>, z=3}. A key that only b has shows its
// value, not "<absent>".
Fields Diff(const Fields& a, const Fields& b) {
  Fields out;
  for (const auto& [k, v] : b) {
    auto it = a.find(k);
    if (it == a.end() || it->second != v) out[k] = v;
  }
  for (const auto& [k, v] : a)
    if (!b.count(k)) out[k] = "<absent>";
  return out;
}

std::string ToString(const Fields& f) {
  std::string s;
  for (const auto& [k, v] : f) s += "  " + k + " = " + v + "\n";
  return s;
}

tinyxml2::XMLElement* Parse(tinyxml2::XMLDocument& doc, const std::string& xml) {
  if (doc.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS) return nullptr;
  return doc.RootElement();
}

// Returns null when the XML does not parse or no template is made for the type. The document is
// local and dies on return, so a template must not keep pointers into the XML after LoadXML.
// Nothing here deletes the result; the caller does, or hands it to FakeCatalogue::Add.
Entity_Template* Load(const std::string& xml) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = Parse(doc, xml);
  if (!e) return nullptr;
  Entity_Template* t = EntityType::CreateTemplateInstance(e->Attribute("type"));
  if (t) t->LoadXML(e);
  return t;
}

namespace {
// Gets the recorder back through user, the pointer given at registration. The strings are copied,
// so they outlast the call, and the fixed answer lets the code under test carry on.
int Record(const char* caption, const char* text, void* user) {
  auto* r = static_cast<BoxRecorder*>(user);
  r->captions.push_back(caption);
  r->texts.push_back(text);
  return OS_ERRORBOX_IGNORE;
}
// Gives each capture in this process its own file, log_0.txt, log_1.txt and so on, so one capture
// never reads the lines of another.
int g_CaptureCounter = 0;
// The lookup hook is a static function without an object, so it reaches the live catalogue's list
// through this pointer; null means that no catalogue exists.
std::vector<Entity_Template*>* g_FakeTemplates = nullptr;
}  // namespace

// The hook keeps this address, so the recorder has to stay where it was built until its destructor
// clears the hook.
BoxRecorder::BoxRecorder() { OS_SetErrorBoxHook(&Record, this); }
BoxRecorder::~BoxRecorder() { OS_SetErrorBoxHook(nullptr, nullptr); }

LogCapture::LogCapture() : path_(bm2test::TempDir() + "/log_" + std::to_string(g_CaptureCounter++) + ".txt") {
  g_Logger.Open(path_.c_str());
}
LogCapture::~LogCapture() { g_Logger.Close(); }
std::string LogCapture::Text() const {
  // Skip the byte-order mark.
  std::string s = bm2test::ReadFile(path_);
  // A file shorter than the mark is returned as it is; substr(3) would throw on it.
  return s.size() >= 3 ? s.substr(3) : s;
}

FakeCatalogue::FakeCatalogue() {
  g_FakeTemplates = &templates_;
  EntityType::SetTemplateLookup(&FakeCatalogue::Lookup);
}
// The hook and the pointer go first, so no lookup can reach a template that is already deleted.
// Templates handed to Add must not be deleted elsewhere.
FakeCatalogue::~FakeCatalogue() {
  EntityType::SetTemplateLookup(nullptr);
  g_FakeTemplates = nullptr;
  for (Entity_Template* t : templates_) delete t;
}
void FakeCatalogue::Add(Entity_Template* t) { templates_.push_back(t); }
// Compares hashes only, and the first template added wins when two share a name. An empty name
// counts as hash 0, the same rule as in H. The catalogue still owns what it returns.
Entity_Template* FakeCatalogue::Lookup(const char* name) {
  if (!g_FakeTemplates || !name) return nullptr;
  const uint32_t h = name[0] ? Utils::HashString(name) : 0;
  for (Entity_Template* t : *g_FakeTemplates)
    if (t->name.hash == h) return t;
  return nullptr;
}

// Made minus freed: back at its earlier value once a test has dropped its templates, it shows that
// each flip-book was released.
int g_FlipBooks = 0;
// The single char only provides a distinct non-null address. It is no real TextureAnimation, so it
// must never be read through the pointer, and only FreeFlipBook may release it, because it has to
// be deleted as the char array it is.
TextureAnimation* MakeFlipBook(const tinyxml2::XMLElement*) {
  ++g_FlipBooks;
  return reinterpret_cast<TextureAnimation*>(new char[1]);
}
void FreeFlipBook(TextureAnimation* a) {
  --g_FlipBooks;
  delete[] reinterpret_cast<char*>(a);
}
}  // namespace tmpltest
