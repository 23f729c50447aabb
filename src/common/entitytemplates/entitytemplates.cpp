/*
 * Turns XML definition elements into typed entity templates, and writes light and trigger records
 * back to XML. The type names are registered with their factories during static initialisation, so
 * a template can later be made from a name alone. A LoadXML override runs the base load first,
 * then usually reads a child element named after the type; without that child the class's own
 * fields keep their initial values. Numbers out of range are held to a bound or refused by the
 * shared Read and Hold helpers. Trigger data also turns spawn names into template pointers through
 * the lookup in g_EntityTypes, so that lookup must be in place before triggers are read.
 */
#include "common/entitytemplates/entitytemplates.h"

#include "common/entitytemplates/templatexml.h"
#include "common/entitytype/entitytype.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/log.h"
#include "core/os.h"
#include "core/xmlnumbers.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>

using tinyxml2::XMLElement;
using namespace TemplateXML;

// ---------------------------------------------------------------------------
// Registration: every type name with its template factory, before main.

#define BM2_REGISTER_TEMPLATE(Class, TypeName)                                                         \
  EntityType* Class::s_EntityType = EntityType::Register(TypeName, nullptr, nullptr, &Class::Create); \
  EntityType* Class::GetEntityType() const { return s_EntityType; }

// Written out because the macro would also define GetEntityType here. Static members of one source
// file are initialised from top to bottom, so the types register in the order of this list.
EntityType* Entity_Template::s_EntityType = EntityType::Register("BasicEntity", nullptr, nullptr, &Entity_Template::Create);
BM2_REGISTER_TEMPLATE(Wall_Template, "Wall")
BM2_REGISTER_TEMPLATE(Human_Template, "Human")
BM2_REGISTER_TEMPLATE(EquipmentPickup_Template, "EquipmentPickup")
BM2_REGISTER_TEMPLATE(Dave_Template, "Dave")
BM2_REGISTER_TEMPLATE(Window_Template, "Window")
BM2_REGISTER_TEMPLATE(Light_Template, "Light")
BM2_REGISTER_TEMPLATE(SoundEmitter_Template, "SoundEmitter")
BM2_REGISTER_TEMPLATE(SoundShader_Template, "SoundShader")
BM2_REGISTER_TEMPLATE(Decal_Template, "Decal")
BM2_REGISTER_TEMPLATE(EnvParticles_Template, "EnvParticles")
BM2_REGISTER_TEMPLATE(Projectile_Template, "Projectile")
BM2_REGISTER_TEMPLATE(ActionWP_Template, "ActionWaypoint")
BM2_REGISTER_TEMPLATE(AIGroupZone_Template, "AIGroupZone")
BM2_REGISTER_TEMPLATE(AltSpawnPoint_Template, "AltSpawnPoint")
BM2_REGISTER_TEMPLATE(Roof_Template, "Roof")
BM2_REGISTER_TEMPLATE(Floor_Template, "Floor")
BM2_REGISTER_TEMPLATE(Waypoints_Template, "Waypoints")
BM2_REGISTER_TEMPLATE(ExplosiveCharge_Template, "ExplosiveCharge")
BM2_REGISTER_TEMPLATE(POIObject_Template, "POIObject")
BM2_REGISTER_TEMPLATE(Terrain_Template, "Terrain")
BM2_REGISTER_TEMPLATE(GrenadeTarget_Template, "GrenadeTarget")
BM2_REGISTER_TEMPLATE(SniperPosition_Template, "SniperPosition")
BM2_REGISTER_TEMPLATE(BulletShell_Template, "BulletShell")
BM2_REGISTER_TEMPLATE(RescueZone_Template, "RescueZone")
BM2_REGISTER_TEMPLATE(DeploySlot_Template, "DeploySlot")
BM2_REGISTER_TEMPLATE(FOVCamera_Template, "FOVCamera")
BM2_REGISTER_TEMPLATE(Trigger_Template, "Trigger")
BM2_REGISTER_TEMPLATE(RandControl_Template, "RandControl")
BM2_REGISTER_TEMPLATE(RandControlShape_Template, "RandControlShape")
BM2_REGISTER_TEMPLATE(Drapes_Template, "Drapes")

namespace {
// Logs an unknown name and shows the same text in the error box (a mod's
// file: the line alone).
void ReportUnknown(const char* format, const char* value, const char* file, unsigned line) {
  // The message is built first and then passed as an argument to "%s", so a percent sign in the
  // file's text is not taken for a format. Text past 511 characters is cut.
  char text[512];
  snprintf(text, sizeof(text), format, value ? value : "");
  ObjectLibrary_ContentError(file, line, "%s", text);
}

// Names of a fixed table to their index; -1 when none matches exactly.
int FindName(const char* text, const char* const* names, int count) {
  // A missing attribute arrives as null and gives -1 like an unknown name, so callers need no
  // check of their own.
  if (!text) return -1;
  for (int i = 0; i < count; ++i)
    if (strcmp(text, names[i]) == 0) return i;
  return -1;
}

// Counts elements alone, not text or XML comments between them; a null parent has none.
int CountElementChildren(const XMLElement* e) {
  int n = 0;
  for (const XMLElement* c = e ? e->FirstChildElement() : nullptr; c; c = c->NextSiblingElement()) ++n;
  return n;
}

// Every element child's "name", in order, into a list sized to the children.
void ReadNameList(const XMLElement* e, Array<sFixedHashedString<32>>& list) {
  // The list takes the new size even when that is 0, so a null or childless element leaves it
  // empty. The children's tag names are not looked at, and a child without "name" still takes up
  // its place.
  const int32_t n = CountElementChildren(e);
  list.Resize(n);
  int32_t i = 0;
  for (const XMLElement* c = e ? e->FirstChildElement() : nullptr; c && i < list.Count(); c = c->NextSiblingElement(), ++i)
    list[i].Set(c->Attribute("name"));
}

// Set runs even when the attribute is missing, and is then given null. Callers that need a default
// test the hash afterwards.
void SetName(sHashedString& s, const XMLElement* e, const char* attribute) { s.Set(e->Attribute(attribute), true); }

// Hex colour text to three channels in 0..1; alpha is not kept.
void ReadColor(const XMLElement* e, const char* attribute, float rgb[3]) {
  // The parsed value holds red in its low byte: 0x000000FF gives {1, 0, 0}. The three channels are
  // written whether or not the attribute is there.
  const uint32_t c = Utils::ParseHexColor(e->Attribute(attribute));
  rgb[0] = static_cast<float>(c & 0xFF) / 255.0f;
  rgb[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  rgb[2] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
}

// Channel back to its byte, truncated (byte / 255 comes back unchanged);
// clamped, so any float gives a byte.
uint32_t ChannelByte(float v) {
  // The test is written as "not above 0" so that nan, which fails every comparison, also ends as 0
  // and never reaches the cast, where it would be undefined behaviour.
  const float scaled = v * 255.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<uint32_t>(scaled);
}

void WriteColor(XMLElement* e, const char* attribute, const float rgb[3]) {
  char buf[16];
  // Red goes to the high byte of the text: {1.0, 0.5, 0.0} gives the bytes 255, 127 and 0 and is
  // written as "FF7F00".
  snprintf(buf, sizeof(buf), "%X", ChannelByte(rgb[0]) << 16 | ChannelByte(rgb[1]) << 8 | ChannelByte(rgb[2]));
  e->SetAttribute(attribute, buf);
}

float AtLeast(float v, float min) { return v < min ? min : v; }

// A man's walking or turning speed (or its maximum) held to [floor, max].
// One that is no number ("2.8m/s", nan, "") is read as 0 and held as 0 is:
// the 0 kept would leave a man written to move standing where he was placed.
// (A minimum's default, 0, is already what 0 gives.)
void HoldSpeed(const XMLElement* e, const char* name, float& out, float floor, float max) {
  const char* text = e->Attribute(name);
  // An absent attribute keeps the initial value and is not reported; the floor applies to written
  // values alone.
  if (!text) return;
  const eXmlNumber r = Xml_ParseFloatHeld(text, &out, floor, max);
  if (r == XMLNUMBER_READ) return;
  // Text that is no number takes the floor: "2.8m/s" as a walking speed gives 0.5. This must come
  // before the message is built, because the message quotes the value in use.
  if (!Xml_HasValue(r)) out = floor;
  char used[48], shown[32];
  snprintf(used, sizeof(used), "%s used", FormatFloat(shown, out));
  Xml_ReportNumber(e, nullptr, name, text, r, floor, max, used);
}

// A hinged door's openAngle, read within the swing either way that leaves
// its doorway open; outside it the default is kept, and the line shows the
// range of the side written.
void ReadSwing(const XMLElement* e, float& openAngle) {
  const char* text = e->Attribute("openAngle");
  if (!text) return;
  float v = 0.0f;
  eXmlNumber r = Xml_ParseWholeFloat(text, &v);
  // The sign picks the range to test. "-120" lies within -270 to -90 and is taken; "-30" does not,
  // so it is reported against -270 to -90, and "45" against 90 to 270. Text that cannot be read is
  // reported with the positive range.
  const bool back = r == XMLNUMBER_READ && v < 0.0f;
  const double low = Dave_Template::kMinSwingDegrees, high = Dave_Template::kMaxSwingDegrees;
  const double min = back ? -high : low, max = back ? -low : high;
  if (r == XMLNUMBER_READ && (double(v) < min || double(v) > max)) r = XMLNUMBER_OUT_OF_RANGE;
  if (r == XMLNUMBER_READ)
    openAngle = v;
  else
    Xml_ReportNumber(e, nullptr, "openAngle", text, r, min, max);
}
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The index found here is cast straight to eHumanType, so the order must follow the enum. A new
// name also needs the count passed to FindName raised.
constexpr const char* kHumanTypeNames[] = {"GoodGuy", "BadGuy", "Hostage", "Civilian", "Rescued"};
// In the order of sLightParams::eType; the index is stored as the light's type.
constexpr const char* kLightTypeNames[] = {"Ambiental", "Directional", "Point", "Spot"};
// In the order of sLightParams::eLimit. Loading turns a name into the index and saving turns the
// index back into the name, so a changed order would alter the meaning of existing files.
constexpr const char* kLimitTypeNames[] = {"None", "Box", "Shadow"};
// One behind eTrigger, whose value 0 (TRIGGER_ALWAYS) has no name here; the reader adds 1 to the
// index.
constexpr const char* kSoundTriggerNames[] = {"Before Combat", "During Combat", "Never"};
// Bit 4 first, as the conditions are read and written.
constexpr struct {
  uint32_t bit;
  const char* name;
} kTriggerConditions[] = {
    {Trigger_Template::ON_MAP_START, "ON_MAP_START"},
    {Trigger_Template::ON_AREA_REACHED, "ON_AREA_REACHED"},
    {Trigger_Template::ON_ALARM, "ON_ALARM"},
    {Trigger_Template::ON_RESCUE, "ON_RESCUE"},
    {Trigger_Template::ON_COMBAT_START, "ON_COMBAT_START"},
};
}  // namespace

// ---------------------------------------------------------------------------
// Shared records

void sFOVParams::LoadXML(const XMLElement* e) {
  // Null is accepted so that callers can pass the result of FirstChildElement unchecked; the
  // defaults then stay.
  if (!e) return;
  ReadFloat(e, "degrees", degrees, 0.0f, kMaxDegrees);
  ReadFloat(e, "distanceMeters", distanceMeters, 0.0f, kMaxMeters);
  ReadFloat(e, "eyeRadiusMeters", eyeRadiusMeters, 0.0f, kMaxMeters);
}

void sHumanId::LoadXML(const XMLElement* e) {
  // A null element keeps the whole record. A present one sets both fields, even from missing
  // attributes, so a block does not inherit one half from an earlier value.
  if (!e) return;
  name.Set(e->Attribute("name"));
  Utils::CopyString(portrait, sizeof(portrait), e->Attribute("portrait"));
}

// ---------------------------------------------------------------------------
// Wall

void Wall_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("Wall") : nullptr;
  if (!e) return;
  HoldFloat(e, "widthMeters", widthMeters, 0.0f, kMaxWallMeters);
  HoldFloat(e, "heightMeters", heightMeters, 0.0f, kMaxWallMeters);
  HoldFloat(e, "collisionHeight", collisionHeight, 0.0f, kMaxWallMeters);
  // Metres of debris pieces per metre of a breach: the pieces a breach makes.
  HoldFloat(e, "debrisDensityPerM", debrisDensityPerM, 0.0f, 10.0f);
  // Times a debris model's width between ground debris along the wall.
  HoldFloat(e, "groundDebrisSpacing", groundDebrisSpacing, 0.1, 100.0);
  SetName(breakTemplate, e, "breakTemplate");
  SetName(groundDebrisTemplate, e, "groundDebrisTemplate");
  // Derived from the name just read, not from an attribute of its own, so it has to follow the
  // SetName of breakTemplate.
  breachable = breakTemplate.hash != 0;
  for (const XMLElement* p = e->FirstChildElement("Piece"); p; p = p->NextSiblingElement("Piece")) {
    sPiece piece;
    Utils::CopyString(piece.entityName, sizeof(piece.entityName), p->Attribute("entityName"));
    // The starting value for a piece without a size. The bound is applied again after the read, so
    // no stored piece is below 0.1 m.
    piece.size = kMinPieceSize;
    HoldFloat(p, "size", piece.size, kMinPieceSize, kMaxWallMeters);
    piece.size = AtLeast(piece.size, kMinPieceSize);
    pieces.Add(piece);
  }
}

// ---------------------------------------------------------------------------
// Human

void Human_Template::sTraits::LoadXML(const XMLElement* e) {
  // Null leaves the traits as they are. ReadPlacementXML relies on this to lay a placement's few
  // values over the template's.
  if (!e) return;
  ReadFloat(e, "investigateMaxDistanceMeters", investigateMaxDistanceMeters, 0.0f, sFOVParams::kMaxMeters);
  ReadFloat(e, "chanceToInvestigate", chanceToInvestigate, 0.0f, 1.0f);
  ReadFloat(e, "chanceToThrowGrenade", chanceToThrowGrenade, 0.0f, 1.0f);
  ReadFloat(e, "chanceToAmbush", chanceToAmbush, 0.0f, 1.0f);
  ReadFloat(e, "chanceToBlindFire", chanceToBlindFire, 0.0f, 1.0f);
  ReadBool(e, "usesSuppressionFire", usesSuppressionFire);
  ReadBool(e, "stopsToShoot", stopsToShoot);
  ReadInt(e, "executionCooldownMs", executionCooldownMs, 0, INT32_MAX);
}

void Human_Template::ReadPlacementXML(const XMLElement* element, const Human_Template* tmpl, float& roamRange,
                                      bool& needsRescue, sTraits& traits) {
  // Copied before the placement's own values, which would otherwise be overwritten. A placement
  // whose "Traits" holds just chanceToAmbush="1" gets that 1 and the template's value for the
  // rest.
  if (tmpl) traits = tmpl->traits;
  const XMLElement* own = element ? element->FirstChildElement("Human") : nullptr;
  // Leaves after the copy, so a placement without a "Human" child still has its template's traits,
  // while roamRange and needsRescue stay as the caller set them.
  if (!own) return;
  if (const char* text = own->Attribute("roamRange")) {
    // As "%f" reads it: text that is no number gives 0.
    if (!ParseFloat(text, roamRange)) roamRange = 0.0f;
  }
  ReadBool(own, "needsRescue", needsRescue);
  traits.LoadXML(own->FirstChildElement("Traits"));
}

void Human_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("Human") : nullptr;
  if (!e) return;

  // A missing type gives a GoodGuy silently; an unknown one gives the same but is reported.
  // "BadGuy" is found at index 1, which is HUMAN_BADGUY.
  type = HUMAN_GOODGUY;
  if (const char* t = e->Attribute("type")) {
    const int found = FindName(t, kHumanTypeNames, 5);
    if (found < 0) ReportUnknown("[Error] Unknown human type: %s\n", t, __FILE__, __LINE__);
    type = static_cast<eHumanType>(found < 0 ? 0 : found);
  }
  unit.Set(e->Attribute("unit"));
  className.Set(e->Attribute("class"));
  // animationSet belongs to the base class, so this fallback has to come after the base load.
  if (animationSet.hash == 0) animationSet.Set("default", true);
  SetName(gibsEntity, e, "gibsEntity");
  voice.Set(e->Attribute("voice") ? e->Attribute("voice") : "male_very_american", true);
  isConcealed = false;
  ReadBool(e, "isConcealed", isConcealed);
  isVIP = false;
  ReadBool(e, "isVIP", isVIP);

  // Kept for the end of the method, where the combat behaviour's text decides executioner.
  const XMLElement* brain = e->FirstChildElement("Brain");
  if (brain) {
    SetName(startingBehavior, brain, "startingBehavior");
    SetName(defaultBehavior, brain, "defaultBehavior");
    SetName(combatBehavior, brain, "combatBehavior");
  }
  fov.LoadXML(e->FirstChildElement("FOV"));
  traits.LoadXML(e->FirstChildElement("Traits"));
  if (const XMLElement* mob = e->FirstChildElement("Mobility")) {
    if (const XMLElement* move = mob->FirstChildElement("MoveSpeed")) {
      // The default and maximum go through HoldSpeed, which lifts low or unreadable values to a
      // speed that still moves: "0.2" becomes 0.5. The minimum may be 0 and so uses the plain
      // hold. Without this element the three speeds stay 0.
      HoldSpeed(move, "defaultMetersPerSec", mobility.moveSpeedDefault, sMobility::kMinMoveSpeed,
                sMobility::kMaxMoveSpeed);
      HoldFloat(move, "min", mobility.moveSpeedMin, 0.0f, sMobility::kMaxMoveSpeed);
      HoldSpeed(move, "max", mobility.moveSpeedMax, sMobility::kMinMoveSpeed, sMobility::kMaxMoveSpeed);
    }
    if (const XMLElement* turn = mob->FirstChildElement("TurnSpeed")) {
      // Held like the walking speeds, but in degrees a second with a floor of 1: a written "0.2"
      // becomes 1.
      HoldSpeed(turn, "defaultMetersPerSec", mobility.turnSpeedDefault, sMobility::kMinTurnSpeed,
                sMobility::kMaxTurnSpeed);
      HoldFloat(turn, "min", mobility.turnSpeedMin, 0.0f, sMobility::kMaxTurnSpeed);
      HoldSpeed(turn, "max", mobility.turnSpeedMax, sMobility::kMinTurnSpeed, sMobility::kMaxTurnSpeed);
    }
  }
  // Without an "Equipment" child the list is left alone; a present but empty one clears it.
  if (const XMLElement* eq = e->FirstChildElement("Equipment")) ReadNameList(eq, equipment);
  id.LoadXML(e->FirstChildElement("Id"));
  // Either the whole concealed identity comes from its own block or the whole of it is copied from
  // "Id", so id must be read first. An "IdConcealed" holding just a portrait does not borrow the
  // name from "Id".
  if (const XMLElement* concealed = e->FirstChildElement("IdConcealed"))
    idConcealed.LoadXML(concealed);
  else
    idConcealed = id;
  // Compares the attribute's text, case included, and looks at combatBehavior alone; "Executioner"
  // as a starting or default behaviour does not count. Without a "Brain" the result is false.
  const char* combat = brain ? brain->Attribute("combatBehavior") : nullptr;
  executioner = combat && strcmp(combat, "Executioner") == 0;
}

// ---------------------------------------------------------------------------
// EquipmentPickup, Dave

void EquipmentPickup_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("EquipmentPickup") : nullptr;
  if (!e) return;
  // A missing "Equipment" child is passed on as null and empties the list, where Human_Template
  // would keep it.
  ReadNameList(e->FirstChildElement("Equipment"), equipment);
}

void Dave_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("Dave") : nullptr;
  if (!e) return;
  // Must be known before openAngle is read, since it picks the range for the angle. Text other
  // than "sliding" leaves the door hinged, without a report.
  if (const char* t = e->Attribute("type"))
    if (strcmp(t, "sliding") == 0) sliding = 1;
  ReadBool(e, "locked", locked);
  SetName(unlockedSymbolMesh, e, "unlockedSymbolMesh");
  HoldUInt(e, "openCloseTimeMsec", openCloseTimeMsec, 0, kMaxTimeMsec);
  // A sliding door slides whatever its angle says.
  if (sliding)
    HoldFloat(e, "openAngle", openAngle, -sFOVParams::kMaxDegrees, sFOVParams::kMaxDegrees);
  else
    ReadSwing(e, openAngle);
  HoldUInt(e, "lockPickTimeMsec", lockPickTimeMsec, 0, kMaxTimeMsec);
  HoldUInt(e, "breachTimeMsec", breachTimeMsec, 0, kMaxTimeMsec);
  HoldUInt(e, "hammerHitsNeeded", hammerHitsNeeded, 0, kMaxHammerHits);
  SetName(sfxOpen, e, "sfxOpen");
  SetName(sfxClose, e, "sfxClose");
  SetName(sfxKick, e, "sfxKick");
  SetName(sfxLockpick, e, "sfxLockpick");
  SetName(sfxBreachTool, e, "sfxBreachTool");
  SetName(sfxBreakHammer, e, "sfxBreakHammer");
}

// ---------------------------------------------------------------------------
// Light

void Light_Template::sLightParams::LoadXML(const XMLElement* e) {
  if (!e) return;
  // The caller must have set type beforehand, as it decides which attributes are read. Ambiental
  // and directional lights skip radius, limits and angle and keep their initial values.
  if (type == TYPE_POINT || type == TYPE_SPOT) {
    HoldFloat(e, "radiusMeters", radiusMeters, 0.0f, kMaxLightMeters);
    // A missing or unknown limit name gives LIMIT_NONE without a report.
    const int limit = FindName(e->Attribute("limitType"), kLimitTypeNames, 3);
    limitType = limit < 0 ? LIMIT_NONE : limit;
    if (limitType == LIMIT_BOX) {
      HoldFloat(e, "limitX", limitX, 0.0f, kMaxLightMeters);
      HoldFloat(e, "limitXNeg", limitXNeg, 0.0f, kMaxLightMeters);
      HoldFloat(e, "limitY", limitY, 0.0f, kMaxLightMeters);
      HoldFloat(e, "limitYNeg", limitYNeg, 0.0f, kMaxLightMeters);
    }
    if (type == TYPE_SPOT) HoldFloat(e, "angleDegrees", angleDegrees, 0.0f, 180.0f);
  }
  HoldFloat(e, "colorMultiplier", colorMultiplier, 0.0f, 1000.0f);
  // An ambiental light has two colours under their own names, color0 and color1; the other types
  // have one, "color". SaveXML makes the same choice, and the two must agree for a saved light to
  // load again.
  if (type != TYPE_AMBIENTAL) {
    ReadColor(e, "color", color);
  } else {
    ReadColor(e, "color0", color);
    ReadColor(e, "color1", color2);
  }
}

void Light_Template::sLightParams::SaveXML(XMLElement* e) const {
  if (!e) return;
  if (type != TYPE_AMBIENTAL) {
    WriteColor(e, "color", color);
  } else {
    WriteColor(e, "color0", color);
    WriteColor(e, "color1", color2);
  }
  if (type == TYPE_POINT || type == TYPE_SPOT) WriteFloat(e, "radiusMeters", radiusMeters);
  if (type == TYPE_SPOT) WriteFloat(e, "angleDegrees", angleDegrees);
  // A value outside the enum is written as "None" instead of indexing past the table. The
  // attribute is written for every type, though LoadXML looks at it for point and spot lights
  // alone.
  WriteText(e, "limitType", kLimitTypeNames[(limitType >= LIMIT_NONE && limitType <= LIMIT_SHADOW) ? limitType : 0]);
  if (limitType == LIMIT_BOX) {
    WriteFloat(e, "limitX", limitX);
    WriteFloat(e, "limitXNeg", limitXNeg);
    WriteFloat(e, "limitY", limitY);
    WriteFloat(e, "limitYNeg", limitYNeg);
  }
  WriteFloat(e, "colorMultiplier", colorMultiplier);
}

void Light_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("Light") : nullptr;
  if (!e) return;
  // The type is settled before light.LoadXML, which reads by it. "Spot" is index 3, TYPE_SPOT; a
  // missing type, or an unknown one after its report, gives an ambiental light.
  light.type = sLightParams::TYPE_AMBIENTAL;
  if (const char* t = e->Attribute("type")) {
    const int found = FindName(t, kLightTypeNames, 4);
    if (found < 0) ReportUnknown("[Error] Unknown light type: %s\n", t, __FILE__, __LINE__);
    light.type = found < 0 ? 0 : found;
  }
  light.LoadXML(e);
  ReadBool(e, "dontLoop", dontLoop);
  if (const char* a = e->Attribute("animation")) {
    if (strcmp(a, "pulse") == 0) {
      // Rate and amount start from 0, so a pulse that names neither has no rate and no strength.
      animation = ANIM_PULSE;
      animRate = 0.0f;
      animAmount = 0.0f;
      HoldFloat(e, "animRate", animRate, 0.0f, kMaxAnimRate);
      HoldFloat(e, "animAmount", animAmount, 0.0f, 1000.0f);
    } else if (strcmp(a, "flicker") == 0) {
      // Flicker has a rate of 3 cycles a second unless the file gives one, and does not read
      // animAmount. An animation name other than these two leaves the field as it was.
      animation = ANIM_FLICKER;
      animRate = 3.0f;
      HoldFloat(e, "animRate", animRate, 0.0f, kMaxAnimRate);
    }
  }
}

// ---------------------------------------------------------------------------
// Sound emitter and shader

void SoundEmitter_Template::sParams::LoadXML(const XMLElement* e) {
  if (!e) return;
  ReadBool(e, "loop", loop);
  ReadInt(e, "maxPlayCount", maxPlayCount);
  ReadFloat(e, "volume", volume);
  // Times in seconds: at most a day, held.
  HoldFloat(e, "outOfRangeTime", outOfRangeTime, 0.0f, 86400.0f);
  ReadFloat(e, "startChance", startChance);
  HoldFloat(e, "secondsBetweenTries", secondsBetweenTries, 0.0f, 86400.0f);
  ReadFloat(e, "minAttenuationDistance", minAttenuationDistance);
  ReadFloat(e, "maxAttenuationDistance", maxAttenuationDistance);
  ReadBool(e, "disableEffects", disableEffects);
  // volume and startChance are read without a range and limited here: "1.5" becomes 1 and "-0.2"
  // becomes 0.
  volume = Clamp01(volume);
  startChance = Clamp01(startChance);
  // A negative count is treated as 0, the field's initial value.
  if (maxPlayCount < 0) maxPlayCount = 0;
  outOfRangeTime = AtLeast(outOfRangeTime, 0.0f);
  secondsBetweenTries = AtLeast(secondsBetweenTries, 0.0f);
  minAttenuationDistance = AtLeast(minAttenuationDistance, 0.0f);
  maxAttenuationDistance = AtLeast(maxAttenuationDistance, 0.0f);
}

void SoundEmitter_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("SoundEmitter") : nullptr;
  if (!e) return;
  SetName(soundID, e, "soundID");
  // "During Combat" is index 1 and becomes 2, TRIGGER_DURING_COMBAT. A missing or unknown name is
  // -1 and becomes 0, TRIGGER_ALWAYS.
  trigger = FindName(e->Attribute("trigger"), kSoundTriggerNames, 3) + 1;  // none matching: 0
  params.LoadXML(e);
}

void SoundShader_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("SoundShader") : nullptr;
  if (!e) return;
  SetName(effectID, e, "effectID");
  ReadBool(e, "defaultIndoors", defaultIndoors);
  ReadBool(e, "defaultOutdoors", defaultOutdoors);
}

// ---------------------------------------------------------------------------
// Decal, EnvParticles, POIObject, SniperPosition, RescueZone, FOVCamera

void Decal_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("Decal") : nullptr;
  if (!e) return;
  HoldFloat(e, "size", size, 0.0f, 100.0f);
}

void EnvParticles_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("EnvParticles") : nullptr;
  if (!e) return;
  SetName(particles, e, "particles");
}

void POIObject_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  if (!element) return;
  // The animation names can come from either of two children. When both are present "Interactible"
  // replaces "POI" as the source, and nothing is merged.
  const XMLElement* source = element->FirstChildElement("POI");
  if (const XMLElement* interact = element->FirstChildElement("Interactible")) {
    interactible = true;
    // True unless the text is exactly "false": a missing attribute or "0" also gives true,
    // although the field itself starts false for objects that are not interactible.
    const char* unequip = interact->Attribute("needsUnequip");
    needsUnequip = !(unequip && strcmp(unequip, "false") == 0);
    source = interact;
  }
  if (!source) return;
  SetName(animIn, source, "animIn");
  SetName(anim, source, "anim");
  SetName(animOut, source, "animOut");
}

// The template owns the flip-book, and it goes back through the same hooks that made it.
SniperPosition_Template::~SniperPosition_Template() { TemplateFlipBook::Delete(textureAnimation); }

void SniperPosition_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  if (!element) return;
  // The old flip-book is freed before its pointer is replaced, so a second load does not leak it.
  // Both the flip-book and the firearm are read from the definition element itself, not from a
  // child named after the type.
  TemplateFlipBook::Delete(textureAnimation);
  textureAnimation = TemplateFlipBook::Create(element->FirstChildElement("TextureAnimation"));
  SetName(firearm, element, "firearm");
  // The fallback weapon for a definition that names none; it must follow SetName, which would
  // overwrite it.
  if (firearm.hash == 0) firearm.Set("SniperRifle", true);
}

void RescueZone_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("RescueZone") : nullptr;
  // There is no early return: a missing child or attribute makes t null and civilian false, so the
  // field is set on every load.
  const char* t = e ? e->Attribute("type") : nullptr;
  civilian = t && strcmp(t, "Civilian") == 0;
}

void FOVCamera_Template::LoadXML(const XMLElement* element) {
  Entity_Template::LoadXML(element);
  const XMLElement* e = element ? element->FirstChildElement("FOVCamera") : nullptr;
  if (!e) return;
  fov.LoadXML(e->FirstChildElement("FOV"));
}

// ---------------------------------------------------------------------------
// Trigger placement data

void Trigger_Template::sData::Clear() { *this = sData(); }

void Trigger_Template::sData::LoadXML(const XMLElement* e) {
  // Conditions add to those already held, and absent numbers keep their old values. A record that
  // is used again needs Clear first to hold this element's data alone.
  if (!e) return;
  // Any value sets the bit, "false" included; bits are only ever set.
  for (const auto& c : kTriggerConditions)
    if (e->Attribute(c.name)) conditions |= c.bit;
  // Both names fill the same field, and the later read lets "radius" win over "areaW". SaveXML
  // writes "radius", so a file with "areaW" changes to that name when saved.
  ReadFloat(e, "areaW", radius);
  ReadFloat(e, "radius", radius);
  ReadFloat(e, "noiseRadius", noiseRadius);
  ReadBool(e, "noiseSuspicion", noiseSuspicion);
  ReadBool(e, "noiseMakesCircle", noiseMakesCircle);

  const EntityTemplateLookupFn lookup = g_EntityTypes.GetTemplateLookup();
  int count = 0;
  // Starts at the first "Spawn" and then takes each following sibling element, whatever its tag.
  // The walk ends at one without "template" or once kMaxSpawns entries are stored; skipped names
  // do not use up a place.
  for (const XMLElement* s = e->FirstChildElement("Spawn"); s && count < kMaxSpawns; s = s->NextSiblingElement()) {
    const char* name = s->Attribute("template");
    if (!name) break;
    Entity_Template* tmpl = lookup ? lookup(name) : nullptr;
    if (!tmpl) {
      // Skipped, not stored: a null entry would end the list and lose the
      // spawns after it at the next save. The catalogue showed its box.
      if (!lookup)
        g_Logger.Printf("[Error] Trigger_Template::sData::LoadXML() no template catalogue to find '%s'\n", name);
      continue;
    }
    // An entry without a number is stored with 0.
    int32_t number = 0;
    // Humans made when the trigger fires, each placed by a search for room.
    HoldInt(s, "number", number, 0, kMaxSpawnNumber);
    // The pointer is borrowed from the lookup and this record does not free it. Entries are
    // packed: of three spawns with the second unknown, the first and third land in 0 and 1.
    spawnTemplates[count] = tmpl;
    spawnNumbers[count] = number;
    ++count;
  }
  // Clears the rest, so entries of an earlier load cannot follow the new ones and the first null
  // marks the end, where SaveXML stops.
  for (int i = count; i < kMaxSpawns; ++i) {
    spawnTemplates[i] = nullptr;
    spawnNumbers[i] = 0;
  }
}

void Trigger_Template::sData::SaveXML(XMLElement* e) const {
  if (!e) return;
  // The "0" has no meaning of its own: LoadXML tests whether the attribute is there, so a cleared
  // condition must be left out, not written with some other value.
  for (const auto& c : kTriggerConditions)
    if (conditions & c.bit) e->SetAttribute(c.name, "0");
  // A radius of 0.01 or less counts as none and is left out; a cleared record then reads it back
  // as 0.
  if (radius > 0.01f) WriteFloat(e, "radius", radius);
  // The two flags are written with the noise radius, so without one their values are not saved.
  if (noiseRadius > 0.01f) {
    WriteFloat(e, "noiseRadius", noiseRadius);
    WriteBool(e, "noiseSuspicion", noiseSuspicion);
    WriteBool(e, "noiseMakesCircle", noiseMakesCircle);
  }
  for (int i = 0; i < kMaxSpawns && spawnTemplates[i]; ++i) {
    XMLElement* s = e->InsertNewChildElement("Spawn");
    WriteText(s, "template", NameText(spawnTemplates[i]->name));
    WriteInt(s, "number", spawnNumbers[i]);
  }
}
