// Entity templates: readers of the base and of every class, their defaults
// and presets, the edge cases of the definition format, and the boxes.
#include "template_dump.h"

#include "common/entitytype/entitytype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tmpltest;

namespace {
// The loops over every class walk this list, so a class missing here gets neither its defaults nor
// its reading of the base definition checked. Each name is passed as it stands to
// CreateTemplateInstance and into the type attribute, so spelling and case matter.
const char* const kAllTypes[] = {
    "AIGroupZone", "ActionWaypoint", "AltSpawnPoint", "BasicEntity", "BulletShell", "Decal", "DeploySlot",
    "Dave", "Drapes", "EnvParticles", "EquipmentPickup", "ExplosiveCharge", "FOVCamera", "Floor",
    "GrenadeTarget", "Human", "Light", "POIObject", "Projectile", "RandControl", "RandControlShape",
    "RescueZone", "Roof", "SniperPosition", "SoundEmitter", "SoundShader", "Terrain", "Trigger", "Wall",
    "Waypoints", "Window"};

// Tells whether a fresh template of the type already has networked on. The answer serves twice: as
// the expected default, and to decide whether physicsEnabled shows up as a change of networked.
// The comparison is exact and case-sensitive, and any type not listed counts as not networked.
bool PresetNetworked(const std::string& type) {
  for (const char* n : {"Human", "EquipmentPickup", "Dave", "Projectile", "ActionWaypoint", "SniperPosition",
                        "DeploySlot", "Trigger"})
    if (type == n) return true;
  return false;
}

// Dumps a newly created template and deletes it again, so callers own nothing. This dump is the
// reference Changed compares against, and it is itself checked against the written-out defaults in
// DefaultsAndPresetsOfEveryClass.
Fields FreshDump(const char* type) {
  Entity_Template* t = EntityType::CreateTemplateInstance(type);
  // A type that cannot be created gives an empty dump, so the comparison fails with readable text
  // instead of dereferencing null; the delete below accepts null as well.
  Fields f = t ? Dump(*t) : Fields{};
  delete t;
  return f;
}

// Fields that loading the definition changed against a fresh template.
Fields Changed(const std::string& xml) {
  // The document owns the element that Parse returns, so it has to stay alive until the type
  // attribute is read below.
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = Parse(doc, xml);
  // Both failures come back as a field that no expectation contains. The caller's comparison then
  // fails and prints the definition at fault, without a separate error path.
  if (!e) return {{"<parse error>", xml}};
  // Load gets the text and not the element; the parse above serves only to find the type.
  Entity_Template* t = Load(xml);
  if (!t) return {{"<no template>", xml}};
  // The fresh dump goes first and the loaded one second, and the result carries the loaded values:
  // density 20 against 25 gives density 25. A field the fresh dump lacks, such as one of a model
  // or sprite, is reported even at its default. The definition must carry a type attribute, since
  // tinyxml2 returns null for a missing one.
  Fields diff = Diff(FreshDump(e->Attribute("type")), Dump(*t));
  delete t;
  return diff;
}

// Nine significant digits are enough to tell any two floats apart, so expected texts for values
// that are not exact in binary are built from the float itself. 0.65f becomes 0.649999976, which a
// plain 0.65 in a table would not match, whereas 0.5 or 20 can be written out directly.
std::string F9(float v) {
  char b[32];
  snprintf(b, sizeof(b), "%.9g", v);
  return b;
}

// Installs the flip-book callbacks for the length of a scope and clears them on leaving it, even
// when an assertion returns early, so no later test inherits them. Declare it before loading a
// definition with a TextureAnimation, and keep it alive until the templates are deleted, because
// the freeing also goes through a hook.
struct FlipBookHooks {
  FlipBookHooks() { TemplateFlipBook::SetHooks(&MakeFlipBook, &FreeFlipBook); }
  ~FlipBookHooks() { TemplateFlipBook::SetHooks(nullptr, nullptr); }
};
}  // namespace

// Every class: a fresh template holds the defaults and presets; an entity
// element without any class element changes nothing but the name.
TEST(EntityTemplates, DefaultsAndPresetsOfEveryClass) {
  // Defaults of the base and of each class's own fields.
  const Fields base = {
      {"name", ""}, {"ro3d.count", "0"}, {"tags", ""}, {"animationSet", ""}, {"fogOfWarVisibility", "0"},
      {"tooltip", "<null>"}, {"initialHeight", "0"}, {"editorAutoHeight", "true"}, {"hideInEditor", "false"},
      {"hideInGame", "false"}, {"physicsFlags", "0x3"}, {"health", "100"}, {"physicsEnabled", "false"},
      {"density", "20"}, {"breakable.breakable", "false"}, {"breakable.deleteOnDeath", "true"},
      {"breakable.template", ""}, {"breakable.pieces", ""}, {"breakable.fitVolume", "false"},
      {"breakable.breakOnDamage", "2"}, {"breakable.sfx", ""}, {"hasPolyShape", "false"}, {"canUseEquipment", ""}};
  // Holds only the classes that add fields of their own; the others are expected to match the base
  // alone. Several members are joined into one text in a fixed order: human.fov is degrees,
  // distance and eye radius, and light.limits is X, negative X, Y, negative Y. A new field needs
  // its default entered here, or the full comparison fails.
  const std::map<std::string, Fields> own = {
      {"Wall",
       {{"wall.widthMeters", "0.25"}, {"wall.heightMeters", "2"}, {"wall.collisionHeight", "10"},
        {"wall.debrisDensityPerM", "0"}, {"wall.groundDebrisSpacing", "1"}, {"wall.breachable", "false"},
        {"wall.breakTemplate", ""}, {"wall.groundDebrisTemplate", ""}, {"wall.pieces", ""}}},
      {"Human",
       {{"human.type", "0"}, {"human.unit", ""}, {"human.class", ""}, {"human.fov", "90 8 " + F9(0.65f)},
        {"human.moveSpeed", "0 0 0"}, {"human.turnSpeed", "0 0 0"}, {"human.id", "|"}, {"human.idConcealed", "|"},
        {"human.traits", "15 0.5 0.25 0.25 0 0 false false"}, {"human.isConcealed", "false"},
        {"human.executioner", "false"}, {"human.isVIP", "false"}, {"human.equipment", ""},
        {"human.brain", "||"}, {"human.voice", ""}, {"human.gibsEntity", ""}}},
      {"EquipmentPickup", {{"pickup.equipment", ""}}},
      {"Dave",
       {{"dave.sliding", "0"}, {"dave.locked", "false"}, {"dave.openAngle", "175"},
        {"dave.openCloseTimeMsec", "1000"}, {"dave.breachTimeMsec", "0"}, {"dave.lockPickTimeMsec", "0"},
        {"dave.hammerHitsNeeded", "0"}, {"dave.unlockedSymbolMesh", ""}, {"dave.sfx", "|||||"}}},
      {"Light",
       {{"light.type", "0"}, {"light.color", "1 1 1"}, {"light.color2", "1 1 1"}, {"light.colorMultiplier", "1"},
        {"light.radiusMeters", "4"}, {"light.angleDegrees", "30"}, {"light.limitType", "0"},
        {"light.limits", "40 40 40 40"}, {"light.animation", "0"}, {"light.animRate", "0"},
        {"light.animAmount", "0"}, {"light.dontLoop", "false"}}},
      {"SoundEmitter",
       {{"emitter.soundID", ""}, {"emitter.trigger", "0"}, {"emitter.maxPlayCount", "0"}, {"emitter.volume", "1"},
        {"emitter.outOfRangeTime", "5"}, {"emitter.startChance", "1"}, {"emitter.secondsBetweenTries", "0"},
        {"emitter.attenuation", "0 " + F9(1e10f)}, {"emitter.loop", "false"}, {"emitter.disableEffects", "false"}}},
      {"SoundShader",
       {{"shader.effectID", ""}, {"shader.defaultIndoors", "false"}, {"shader.defaultOutdoors", "false"}}},
      {"Decal", {{"decal.size", "1"}}},
      {"EnvParticles", {{"env.particles", ""}}},
      {"POIObject", {{"poi.anims", "||"}, {"poi.interactible", "false"}, {"poi.needsUnequip", "false"}}},
      {"SniperPosition", {{"sniper.firearm", ""}, {"sniper.textureAnimation", ""}}},
      {"RescueZone", {{"rescue.civilian", "false"}}},
      {"FOVCamera", {{"camera.fov", "90 8 " + F9(0.65f)}}},
  };

  for (const char* type : kAllTypes) {
    // Names the class in a failure message, as the assertions below are the same for all of them.
    SCOPED_TRACE(type);
    // A copy for each class, so that fields added for one type do not leak into the expectation of
    // the next.
    Fields expected = base;
    // Left out of the base table because it is the one base field whose fresh value depends on the
    // class.
    expected["networked"] = PresetNetworked(type) ? "true" : "false";
    // The count check comes first because at() throws for a class without an entry.
    if (own.count(type))
      for (const auto& [k, v] : own.at(type)) expected[k] = v;
    // Whole dumps are compared and not single fields, so a field added to the dump without an
    // expectation here is noticed too.
    EXPECT_EQ(ToString(FreshDump(type)), ToString(expected));

    // With no child element the class's own element is absent as well, so this covers the path
    // where a reader finds nothing to read. Human shows the difference: its animation set and
    // voice are filled in only when a Human element exists, even an empty one, as EdgeCases
    // checks.
    Fields changed = Changed(std::string("<Entity name=\"Plain\" type=\"") + type + "\"/>");
    Fields want = {{"name", "Plain"}};
    // The firearm is an attribute of the Entity element itself, so it is handled even without
    // children. Loading without it puts in SniperRifle, which a fresh template does not hold, and
    // so it counts as a change.
    if (std::string(type) == "SniperPosition") want["sniper.firearm"] = "SniperRifle";
    EXPECT_EQ(ToString(changed), ToString(want));
  }
}

namespace {
// Every base attribute and child with a value that is not the default.
std::string FullBase(const char* type) {
  // Some values are there for how they interact. editorAutoHeight is true but loses to
  // initialHeight. The first model sets coverFOVPreview and disableDecals to false to override
  // presets that the second, bare model takes. The sprite's flags use several spellings of true:
  // true, 1, TRUE and True. No class element is included, so the text fits any type.
  return std::string("<Entity name=\"Full\" type=\"") + type +
         "\" tooltip=\"tip_full\" initialHeight=\"0.5\" editorAutoHeight=\"true\" hideInEditor=\"true\""
         " hideInGame=\"true\" editorTags=\"alpha,beta\" fogOfWarVisibility=\"hiddenState\">"
         "<PhysicalParams health=\"250\" physicsEnabled=\"true\" density=\"7.5\" solid=\"false\""
         " blocksMovement=\"true\" blocksVision=\"true\" usableCover=\"true\"/>"
         "<Breakable breakOnDamage=\"bullet\" deleteOnDeath=\"false\" sfx=\"crate_break\" breakMode=\"fitVolume\">"
         "<Piece entityName=\"Piece A\"/><Piece entityName=\"Piece B\"/></Breakable>"
         "<RenderObject2D name=\"sprite\" texture=\"tex.dds\" sizeX=\"2\" sizeY=\"3\" scaleX=\"0.5\" scaleY=\"0.25\""
         " color=\"11223344\" blendMode=\"add\" texRepeatX=\"2\" texRepeatY=\"4\" flipX=\"true\" flipY=\"1\""
         " billboard=\"true\" hideInGame=\"TRUE\" disableDepthTest=\"True\"><TextureAnimation frameWidth=\"8\"/>"
         "</RenderObject2D>"
         "<RenderObject3D model=\"m.cvm\" attachSlot=\"hand\" diffuseTex=\"d.dds\" diffuseColor=\"102030\""
         " blendMode=\"multiply\" alphaTest=\"true\" skipSSAO=\"true\" skipGOSSAO=\"true\" skipCastShadows=\"true\""
         " coverFOVPreview=\"false\" disableLighting=\"true\" disableDecals=\"false\" reflections=\"true\""
         " emissive=\"true\" gossaoCastHeight=\"1.25\" maxMipLevel=\"3\" windAnimated=\"auto\""
         " detailTex=\"detail.dds\"><Specular mask=\"mask.dds\" shininess=\"16\" intensity=\"0.5\"/><Water/>"
         "</RenderObject3D>"
         "<RenderObject3D model=\"second.cvm\"/>"
         "<AnimationSet name=\"crate_anims\"/><PolyShape/>"
         "<CanUseEquipment name=\"Crowbar\" allow=\"1\"/><CanUseEquipment name=\"Lockpick\"/>"
         "</Entity>";
}

// Builds the complete set of fields of one model: defaults, then the given changes, then the
// prefix on each key. The defaults have to be listed because a fresh template has no models, so a
// diff reports every field of a loaded one. A misspelled key in changes adds a field instead of
// replacing one and so makes the comparison fail.
Fields RO3D(const std::string& prefix, const Fields& changes) {
  Fields f = {{"model", ""}, {"attachSlot", ""}, {"blendMode", "0"}, {"skipSSAO", "false"},
              {"skipGOSSAO", "false"}, {"skipCastShadows", "false"}, {"coverFOVPreview", "false"},
              {"disableLighting", "false"}, {"disableDecals", "false"}, {"alphaTest", "false"},
              {"gossaoCastHeight", "0"}, {"maxMipLevel", "1000"}, {"diffuseTex", ""},
              {"diffuseColor", "0xFFFFFFFF"}, {"specular", "false"}, {"mask", ""}, {"shininess", "8"},
              {"intensity", "1"}, {"water", "false"}, {"detailTex", ""}, {"reflections", "false"},
              {"emissive", "false"}, {"windAnimated", "0"}};
  // Changes use the bare names, so they are applied before the prefix is added.
  for (const auto& [k, v] : changes) f[k] = v;
  Fields out;
  for (const auto& [k, v] : f) out[prefix + k] = v;
  return out;
}

// The fields of a definition's only model description.
Fields Single(const Fields& changes) {
  // Index 0 and a count of 1 belong together; definitions with more models call RO3D for each
  // index and set the count themselves.
  Fields f = RO3D("ro3d[0].", changes);
  f["ro3d.count"] = "1";
  return f;
}
}  // namespace

// The full base definition read by every class gives exactly the same fields
// (presets of the classes aside).
TEST(EntityTemplates, BaseDefinitionOnEveryClass) {
  // The definition holds a sprite with a TextureAnimation, so the hooks must be in place before
  // the first load.
  FlipBookHooks hooks;
  // Values that differ from the attribute text are worked out by the reader. Physics flags start
  // at 0x3; solid false clears 0x2, and blocksMovement, blocksVision and usableCover add 0x4, 0x8
  // and 0x10, giving 0x1D. Sprite colour 11223344 is stored as 0x44332211, with the first pair in
  // the lowest byte. editorAutoHeight ends up false because an initial height is given.
  Fields expected = {
      {"name", "Full"}, {"tooltip", "tip_full"}, {"initialHeight", "0.5"}, {"editorAutoHeight", "false"},
      {"hideInEditor", "true"}, {"hideInGame", "true"}, {"tags", "alpha,beta"}, {"fogOfWarVisibility", "2"},
      {"physicsFlags", "0x1D"}, {"health", "250"}, {"physicsEnabled", "true"}, {"density", "7.5"},
      {"breakable.breakable", "true"}, {"breakable.deleteOnDeath", "false"},
      {"breakable.pieces", "Piece A,Piece B"}, {"breakable.fitVolume", "true"}, {"breakable.breakOnDamage", "0"},
      {"breakable.sfx", "crate_break"}, {"ro2d.name", "sprite"}, {"ro2d.texture", "tex.dds"},
      {"ro2d.textureAnimation", "set"}, {"ro2d.size", "2 3"}, {"ro2d.scale", "0.5 0.25"},
      {"ro2d.color", "0x44332211"}, {"ro2d.blendMode", "4"}, {"ro2d.texRepeat", "2 4"}, {"ro2d.flags", "0x3F"},
      {"ro3d.count", "2"}, {"animationSet", "crate_anims"}, {"hasPolyShape", "true"},
      {"canUseEquipment", "Crowbar:1,Lockpick:0"}};
  // coverFOVPreview and disableDecals are missing from the changes because the explicit false in
  // the definition beats the presets and equals the default. The colour 102030 has no alpha, so FF
  // is filled in and the value becomes 0xFF302010. Wind "auto" is stored as 2.
  for (const auto& [k, v] :
       RO3D("ro3d[0].", {{"model", "m.cvm"}, {"attachSlot", "hand"}, {"diffuseTex", "d.dds"},
                         {"diffuseColor", "0xFF302010"}, {"blendMode", "2"}, {"alphaTest", "true"},
                         {"skipSSAO", "true"}, {"skipGOSSAO", "true"}, {"skipCastShadows", "true"},
                         {"disableLighting", "true"}, {"reflections", "true"}, {"emissive", "true"},
                         {"gossaoCastHeight", "1.25"}, {"maxMipLevel", "3"}, {"windAnimated", "2"},
                         {"detailTex", "detail.dds"}, {"specular", "true"}, {"mask", "mask.dds"},
                         {"shininess", "16"}, {"intensity", "0.5"}, {"water", "true"}}))
    expected[k] = v;
  // The second model takes the presets: blocksMovement covers the preview,
  // physics disables decals.
  for (const auto& [k, v] : RO3D("ro3d[1].", {{"model", "second.cvm"}, {"coverFOVPreview", "true"},
                                              {"disableDecals", "true"}}))
    expected[k] = v;

  for (const char* type : kAllTypes) {
    SCOPED_TRACE(type);
    // Copied for each type because the two adjustments below hold for some classes only.
    Fields want = expected;
    // A class that starts out networked shows no difference, so the field is expected only where
    // the fresh value is false. The Breakable element plays no part here, since its deleteOnDeath
    // is false.
    if (!PresetNetworked(type)) want["networked"] = "true";  // physicsEnabled
    if (std::string(type) == "SniperPosition") want["sniper.firearm"] = "SniperRifle";
    // Human gets no special case: without a Human element its reader leaves the animation set from
    // the base definition alone.
    EXPECT_EQ(ToString(Changed(FullBase(type))), ToString(want));
  }
  // Changed deletes each template before returning, so a count other than zero means a flip-book
  // was created without being freed, or freed twice.
  EXPECT_EQ(g_FlipBooks, 0);  // every flip-book freed with its template
}

// Every class with own fields: a definition with every attribute set to a
// value that is not the default gives exactly those fields.
TEST(EntityTemplates, ClassDefinitionsChangeExactlyTheirFields) {
  // Needed for the SniperPosition row, whose TextureAnimation sits directly under the Entity
  // element.
  FlipBookHooks hooks;
  // A definition and the complete set of fields it changes, the name included, since every
  // definition here has one.
  struct Row {
    const char* xml;
    Fields expected;
  };
  // Some expected fields have no attribute of their own. Wall pieces of 0.05 or without a size
  // come out as 0.1, and breachable turns on, which pieces alone do not cause. Human gets the
  // animation set "default", and executioner follows from the combat behavior "Executioner". For
  // the POIObject, the animations of Interactible win over those of POI, and needsUnequip is on
  // unless switched off.
  const std::vector<Row> rows = {
      {"<Entity name='W' type='Wall'><Wall widthMeters='0.5' heightMeters='3' collisionHeight='4'"
       " debrisDensityPerM='2' groundDebrisSpacing='0.75' breakTemplate='Wall Broken'"
       " groundDebrisTemplate='Debris Rubble'><Piece entityName='Brick A' size='0.5'/>"
       "<Piece entityName='Brick B' size='0.05'/><Piece/></Wall></Entity>",
       {{"name", "W"}, {"wall.widthMeters", "0.5"}, {"wall.heightMeters", "3"}, {"wall.collisionHeight", "4"},
        {"wall.debrisDensityPerM", "2"}, {"wall.groundDebrisSpacing", "0.75"}, {"wall.breachable", "true"},
        {"wall.breakTemplate", "Wall Broken"}, {"wall.groundDebrisTemplate", "Debris Rubble"},
        {"wall.pieces", "Brick A:0.5,Brick B:" + F9(0.1f) + ",:" + F9(0.1f)}}},
      {"<Entity name='H' type='Human'><Human type='BadGuy' unit='Alpha Unit' class='Rifleman' gibsEntity='Gibs'"
       " voice='male_gruff' isConcealed='true' isVIP='true'>"
       "<Brain startingBehavior='Patrol' defaultBehavior='Guard' combatBehavior='Executioner'/>"
       "<FOV degrees='120' distanceMeters='20' eyeRadiusMeters='0.5'/>"
       "<Traits investigateMaxDistanceMeters='30' chanceToInvestigate='0.75' chanceToThrowGrenade='0.5'"
       " chanceToAmbush='0.125' chanceToBlindFire='0.25' executionCooldownMs='4000' usesSuppressionFire='true'"
       " stopsToShoot='true'/>"
       "<Mobility><MoveSpeed defaultMetersPerSec='2.5' min='1' max='4'/>"
       "<TurnSpeed defaultMetersPerSec='180' min='90' max='360'/></Mobility>"
       "<Equipment><Primary name='M4 Carbine'/><Item name='Frag Grenade'/></Equipment>"
       "<Id name='Rook' portrait='portraits/rook.png'/><IdConcealed name='Civilian Rook' portrait='civ.png'/>"
       "</Human></Entity>",
       {{"name", "H"}, {"animationSet", "default"}, {"human.type", "1"}, {"human.unit", "Alpha Unit"},
        {"human.class", "Rifleman"}, {"human.gibsEntity", "Gibs"}, {"human.voice", "male_gruff"},
        {"human.isConcealed", "true"}, {"human.isVIP", "true"}, {"human.brain", "Patrol|Guard|Executioner"},
        {"human.executioner", "true"}, {"human.fov", "120 20 0.5"},
        {"human.traits", "30 0.75 0.5 0.125 0.25 4000 true true"}, {"human.moveSpeed", "2.5 1 4"},
        {"human.turnSpeed", "180 90 360"}, {"human.equipment", "M4 Carbine,Frag Grenade"},
        {"human.id", "Rook|portraits/rook.png"}, {"human.idConcealed", "Civilian Rook|civ.png"}}},
      {"<Entity name='P' type='EquipmentPickup'><EquipmentPickup><Equipment><Item name='M4 Carbine'/>"
       "<Item name='Flashbang'/></Equipment></EquipmentPickup></Entity>",
       {{"name", "P"}, {"pickup.equipment", "M4 Carbine,Flashbang"}}},
      {"<Entity name='D' type='Dave'><Dave type='sliding' locked='true' unlockedSymbolMesh='lock.cvm'"
       " openCloseTimeMsec='1500' openAngle='90' lockPickTimeMsec='3000' breachTimeMsec='2000'"
       " hammerHitsNeeded='3' sfxOpen='o' sfxClose='c' sfxKick='k' sfxLockpick='l' sfxBreachTool='b'"
       " sfxBreakHammer='h'/></Entity>",
       {{"name", "D"}, {"dave.sliding", "1"}, {"dave.locked", "true"}, {"dave.unlockedSymbolMesh", "lock.cvm"},
        {"dave.openCloseTimeMsec", "1500"}, {"dave.openAngle", "90"}, {"dave.lockPickTimeMsec", "3000"},
        {"dave.breachTimeMsec", "2000"}, {"dave.hammerHitsNeeded", "3"}, {"dave.sfx", "o|c|k|l|b|h"}}},
      {"<Entity name='L' type='Light'><Light type='Spot' radiusMeters='12' limitType='Box' limitX='1'"
       " limitXNeg='2' limitY='3' limitYNeg='4' angleDegrees='45' colorMultiplier='2' color='FF8000'"
       " dontLoop='true' animation='pulse' animRate='2' animAmount='0.5'/></Entity>",
       {{"name", "L"}, {"light.type", "3"}, {"light.radiusMeters", "12"}, {"light.limitType", "1"},
        {"light.limits", "1 2 3 4"}, {"light.angleDegrees", "45"}, {"light.colorMultiplier", "2"},
        {"light.color", "1 " + F9(128 / 255.0f) + " 0"}, {"light.dontLoop", "true"}, {"light.animation", "1"},
        {"light.animRate", "2"}, {"light.animAmount", "0.5"}}},
      {"<Entity name='S' type='SoundEmitter'><SoundEmitter soundID='amb_wind' trigger='During Combat'"
       " loop='true' maxPlayCount='3' volume='0.5' outOfRangeTime='2' startChance='0.25'"
       " secondsBetweenTries='10' minAttenuationDistance='1' maxAttenuationDistance='30'"
       " disableEffects='true'/></Entity>",
       {{"name", "S"}, {"emitter.soundID", "amb_wind"}, {"emitter.trigger", "2"}, {"emitter.loop", "true"},
        {"emitter.maxPlayCount", "3"}, {"emitter.volume", "0.5"}, {"emitter.outOfRangeTime", "2"},
        {"emitter.startChance", "0.25"}, {"emitter.secondsBetweenTries", "10"}, {"emitter.attenuation", "1 30"},
        {"emitter.disableEffects", "true"}}},
      {"<Entity name='SS' type='SoundShader'><SoundShader effectID='hall' defaultIndoors='true'"
       " defaultOutdoors='true'/></Entity>",
       {{"name", "SS"}, {"shader.effectID", "hall"}, {"shader.defaultIndoors", "true"},
        {"shader.defaultOutdoors", "true"}}},
      {"<Entity name='De' type='Decal'><Decal size='2.5'/></Entity>", {{"name", "De"}, {"decal.size", "2.5"}}},
      {"<Entity name='E' type='EnvParticles'><EnvParticles particles='dust'/></Entity>",
       {{"name", "E"}, {"env.particles", "dust"}}},
      {"<Entity name='I' type='POIObject'><POI animIn='x' anim='y' animOut='z'/>"
       "<Interactible animIn='in' anim='loop' animOut='out'/></Entity>",
       {{"name", "I"}, {"poi.anims", "in|loop|out"}, {"poi.interactible", "true"}, {"poi.needsUnequip", "true"}}},
      {"<Entity name='SP' type='SniperPosition' firearm='Heavy Rifle'><TextureAnimation frameWidth='4'/></Entity>",
       {{"name", "SP"}, {"sniper.firearm", "Heavy Rifle"}, {"sniper.textureAnimation", "set"}}},
      {"<Entity name='R' type='RescueZone'><RescueZone type='Civilian'/></Entity>",
       {{"name", "R"}, {"rescue.civilian", "true"}}},
      {"<Entity name='C' type='FOVCamera'><FOVCamera><FOV degrees='60' distanceMeters='15'"
       " eyeRadiusMeters='0.25'/></FOVCamera></Entity>",
       {{"name", "C"}, {"camera.fov", "60 15 0.25"}}},
  };
  for (const Row& r : rows) {
    // The definition itself serves as the label, as these rows have no description.
    SCOPED_TRACE(r.xml);
    // Because the diff is complete, an attribute that also disturbs a field of the base or of
    // another element fails here, not only one that is read wrongly.
    EXPECT_EQ(ToString(Changed(r.xml)), ToString(r.expected));
  }
  EXPECT_EQ(g_FlipBooks, 0);
}

// The edge cases of the definition format, as one table of definitions and
// the fields they change against a fresh template of their type.
TEST(EntityTemplates, EdgeCases) {
  // Longer than every fixed text it is put into, so each one has to be cut: 127 characters for
  // model, texture and mask names, 47 for attachSlot and 31 for a human's unit.
  const std::string longText(200, 'x');
  const std::string cut127(127, 'x');
  std::string manyCue;
  // Two entries more than the 16 that are kept, so E16 and E17 must be dropped without disturbing
  // E0 to E15.
  for (int i = 0; i < 18; ++i) manyCue += "<CanUseEquipment name='E" + std::to_string(i) + "'/>";
  std::string cueExpected;
  // Each entry reads name:allow, and allow is 0 because the definitions leave it out. The comma
  // goes before every entry but the first, giving E0:0,E1:0 and so on up to E15:0.
  for (int i = 0; i < 16; ++i) cueExpected += (i ? ",E" : "E") + std::to_string(i) + ":0";

  // The description labels a failure. The definition is a std::string here because some rows are
  // put together from the generated texts above.
  struct Row {
    const char* what;
    std::string xml;
    Fields expected;
  };
  // An empty expectation means the definition leaves the template as created. A value corrected to
  // its default is also absent: in the clamp row, volume 1.5 becomes 1 and maxPlayCount -3 becomes
  // 0, both defaults, so only the start chance, the out-of-range time and the attenuation appear.
  // For the same reason breakOnDamage "explosive" is not listed. A bool given as 2 counts as true,
  // which is why blocksMovement adds 0x4 to the flags.
  const std::vector<Row> rows = {
      {"solid off, blocksVision on", "<Entity type='BasicEntity'><PhysicalParams solid='false' blocksVision='true'/></Entity>",
       {{"physicsFlags", "0x9"}}},
      {"unparsable numbers and bools change nothing",
       "<Entity type='BasicEntity' initialHeight='high' hideInGame='yes'><PhysicalParams health='lots'"
       " density='' physicsEnabled='maybe' solid='nope' blocksMovement='2'/></Entity>",
       {{"physicsFlags", "0x7"}}},
      {"numbers read whole: white space around them and a sign",
       "<Entity type='BasicEntity'><PhysicalParams health=' 42 ' density='+2.5e1'/></Entity>",
       {{"health", "42"}, {"density", "25"}}},
      {"a number followed by letters is no number and changes nothing",
       "<Entity type='BasicEntity'><PhysicalParams health=' 42abc' density='+2.5e1x'/></Entity>", {}},
      {"out-of-range and non-finite numbers change nothing",
       "<Entity type='BasicEntity'><PhysicalParams health='99999999999' density='nan'/>"
       "<RenderObject3D gossaoCastHeight='inf'/></Entity>",
       Single({})},
      {"a whole number written with an exponent is the number written",
       "<Entity type='BasicEntity'><RenderObject3D maxMipLevel='3e0'/></Entity>", Single({{"maxMipLevel", "3"}})},
      {"breakable template: the rest is not read, networked",
       "<Entity type='BasicEntity'><Breakable template='Crate Broken' deleteOnDeath='false' sfx='s'"
       " breakMode='fitVolume' breakOnDamage='grenade'><Piece entityName='P'/></Breakable></Entity>",
       {{"breakable.breakable", "true"}, {"breakable.template", "Crate Broken"}, {"breakable.breakOnDamage", "1"},
        {"networked", "true"}}},
      {"breakable without template, deleteOnDeath false: not networked",
       "<Entity type='BasicEntity'><Breakable deleteOnDeath='false' breakOnDamage='explosive'/></Entity>",
       {{"breakable.breakable", "true"}, {"breakable.deleteOnDeath", "false"}}},
      {"tags between commas as they stand",
       "<Entity type='BasicEntity' editorTags='a,,b, c'/>", {{"tags", "a,,b, c"}}},
      {"initialHeight turns editorAutoHeight off",
       "<Entity type='BasicEntity' initialHeight='0.5' editorAutoHeight='true'/>",
       {{"initialHeight", "0.5"}, {"editorAutoHeight", "false"}}},
      {"fog names", "<Entity type='BasicEntity' fogOfWarVisibility='full'/>", {{"fogOfWarVisibility", "5"}}},
      {"a door's models cover the preview",
       "<Entity type='Dave'><RenderObject3D/></Entity>", Single({{"coverFOVPreview", "true"}})},
      {"a basic entity's do not", "<Entity type='BasicEntity'><RenderObject3D/></Entity>", Single({})},
      {"wind by number", "<Entity type='BasicEntity'><RenderObject3D windAnimated='2'/></Entity>",
       Single({{"windAnimated", "2"}})},
      {"wind by name", "<Entity type='BasicEntity'><RenderObject3D windAnimated='on'/></Entity>",
       Single({{"windAnimated", "1"}})},
      {"wind out of range or unknown",
       "<Entity type='BasicEntity'><RenderObject3D windAnimated='5'/><RenderObject3D windAnimated='-1'/>"
       "<RenderObject3D windAnimated='AUTO'/></Entity>",
       [] {
         // None of the three spellings is accepted: 5 and -1 lie outside the range and AUTO has
         // the wrong case. Each model therefore keeps wind 0 and all its other defaults.
         Fields f = RO3D("ro3d[0].", {});
         // The prefixes differ, so insert never meets an existing key and nothing is silently kept
         // from an earlier model.
         for (const auto& kv : RO3D("ro3d[1].", {})) f.insert(kv);
         for (const auto& kv : RO3D("ro3d[2].", {})) f.insert(kv);
         f["ro3d.count"] = "3";
         return f;
       }()},
      {"saved alpha test read back when alphaTest is absent",
       "<Entity type='BasicEntity'><RenderObject3D alphaTestThreshold='true'/>"
       "<RenderObject3D alphaTest='false' alphaTestThreshold='true'/></Entity>",
       [] {
         // The first model has only alphaTestThreshold and takes its value. The second also has
         // alphaTest false, which wins, so it stays at the defaults.
         Fields f = RO3D("ro3d[0].", {{"alphaTest", "true"}});
         for (const auto& kv : RO3D("ro3d[1].", {})) f.insert(kv);
         f["ro3d.count"] = "2";
         return f;
       }()},
      {"fixed texts are cut",
       "<Entity type='BasicEntity'><RenderObject3D model='" + longText + "' attachSlot='" + longText +
           "' diffuseTex='" + longText + "' detailTex='" + longText + "'><Specular mask='" + longText +
           "'/></RenderObject3D><RenderObject2D texture='" + longText + "'/></Entity>",
       [&] {
         // The mask comes from a Specular element, and the presence of that element alone turns
         // specular on, so both fields change.
         Fields f = RO3D("ro3d[0].", {{"model", cut127}, {"attachSlot", std::string(47, 'x')},
                                      {"diffuseTex", cut127}, {"detailTex", cut127}, {"mask", cut127},
                                      {"specular", "true"}});
         f["ro3d.count"] = "1";
         // A fresh dump has no sprite fields at all, so once a RenderObject2D exists every one of
         // them is reported, including those the definition never mentions. A new sprite field has
         // to be added here and in the last row of the table.
         f["ro2d.name"] = "";
         f["ro2d.texture"] = cut127;
         f["ro2d.textureAnimation"] = "";
         f["ro2d.size"] = "0 0";
         f["ro2d.scale"] = "1 1";
         f["ro2d.color"] = "0xFFFFFFFF";
         f["ro2d.blendMode"] = "1";
         f["ro2d.texRepeat"] = "1 1";
         f["ro2d.flags"] = "0x0";
         return f;
       }()},
      {"at most 16 CanUseEquipment", "<Entity type='BasicEntity'>" + manyCue + "</Entity>",
       {{"canUseEquipment", cueExpected}}},
      {"loading never turns a preset networked off",
       "<Entity type='Trigger'><PhysicalParams physicsEnabled='false'/></Entity>", {}},
      {"a swinging door stays swinging", "<Entity type='Dave'><Dave type='swing'/></Entity>", {}},
      {"wall piece sizes", "<Entity type='Wall'><Wall><Piece entityName='a' size='0.05'/><Piece entityName='b'/>"
                           "<Piece entityName='c' size='junk'/></Wall></Entity>",
       {{"wall.pieces", "a:" + F9(0.1f) + ",b:" + F9(0.1f) + ",c:" + F9(0.1f)}}},
      {"human defaults, concealed identity copied",
       "<Entity type='Human'><Human><Id name='Ghost' portrait='g.png'/><Brain combatBehavior='executioner'/>"
       "</Human></Entity>",
       {{"animationSet", "default"}, {"human.voice", "male_very_american"}, {"human.id", "Ghost|g.png"},
        {"human.idConcealed", "Ghost|g.png"}, {"human.brain", "||executioner"}}},
      {"human keeps its own animation set",
       "<Entity type='Human'><AnimationSet name='swat'/><Human/></Entity>",
       {{"animationSet", "swat"}, {"human.voice", "male_very_american"}}},
      {"human parts that may be missing",
       "<Entity type='Human'><Human unit='" + longText + "'><Mobility><TurnSpeed min='5'/></Mobility>"
       "<Equipment><A name='Knife'/><B/></Equipment><Id/></Human></Entity>",
       {{"animationSet", "default"}, {"human.voice", "male_very_american"}, {"human.unit", std::string(31, 'x')},
        {"human.turnSpeed", "0 5 0"}, {"human.equipment", "Knife,"}}},
      {"pulse without values", "<Entity type='Light'><Light type='Point' animation='pulse'/></Entity>",
       {{"light.type", "2"}, {"light.animation", "1"}}},
      {"flicker without rate", "<Entity type='Light'><Light type='Point' animation='flicker' animAmount='3'/></Entity>",
       {{"light.type", "2"}, {"light.animation", "2"}, {"light.animRate", "3"}}},
      {"a point light reads no angle, limits only for Box",
       "<Entity type='Light'><Light type='Point' angleDegrees='80' limitType='Shadow' limitX='1' radiusMeters='6'"
       " color='00FF00'/></Entity>",
       {{"light.type", "2"}, {"light.limitType", "2"}, {"light.radiusMeters", "6"}, {"light.color", "0 1 0"}}},
      {"an unknown limit type is None",
       "<Entity type='Light'><Light type='Spot' limitType='box' limitX='1' angleDegrees='80'/></Entity>",
       {{"light.type", "3"}, {"light.angleDegrees", "80"}}},
      {"directional: no radius, one colour, alpha dropped",
       "<Entity type='Light'><Light type='Directional' radiusMeters='9' color='0000FF80' color1='FF0000'/></Entity>",
       {{"light.type", "1"}, {"light.color", "0 0 1"}}},
      {"ambiental: two colours",
       "<Entity type='Light'><Light color='000000' color0='FF0000' color1='0000FF'/></Entity>",
       {{"light.color", "1 0 0"}, {"light.color2", "0 0 1"}}},
      {"sound emitter clamps",
       "<Entity type='SoundEmitter'><SoundEmitter volume='1.5' startChance='-1' maxPlayCount='-3'"
       " outOfRangeTime='-2' secondsBetweenTries='-1' minAttenuationDistance='-5' maxAttenuationDistance='-6'"
       " trigger='never'/></Entity>",
       {{"emitter.startChance", "0"}, {"emitter.outOfRangeTime", "0"}, {"emitter.attenuation", "0 0"}}},
      {"sound emitter trigger names", "<Entity type='SoundEmitter'><SoundEmitter trigger='Never'/></Entity>",
       {{"emitter.trigger", "3"}}},
      {"needsUnequip is off only for exactly false",
       "<Entity type='POIObject'><Interactible needsUnequip='false'/></Entity>",
       {{"poi.interactible", "true"}}},
      {"needsUnequip False stays on", "<Entity type='POIObject'><Interactible needsUnequip='False'/></Entity>",
       {{"poi.interactible", "true"}, {"poi.needsUnequip", "true"}}},
      {"POI alone", "<Entity type='POIObject'><POI anim='sit'/></Entity>", {{"poi.anims", "|sit|"}}},
      {"rescue zone type is exact", "<Entity type='RescueZone'><RescueZone type='civilian'/></Entity>", {}},
      {"camera without FOV", "<Entity type='FOVCamera'><FOVCamera/></Entity>", {}},
      {"pickup without list", "<Entity type='EquipmentPickup'><EquipmentPickup/></Entity>", {}},
      {"sprite flags never cleared, blend kept when absent",
       "<Entity type='BasicEntity'><RenderObject2D flipX='false' billboardY='true'/></Entity>",
       {{"ro2d.name", ""}, {"ro2d.texture", ""}, {"ro2d.textureAnimation", ""}, {"ro2d.size", "0 0"},
        {"ro2d.scale", "1 1"}, {"ro2d.color", "0xFFFFFFFF"}, {"ro2d.blendMode", "1"}, {"ro2d.texRepeat", "1 1"},
        {"ro2d.flags", "0x8"}}},
  };
  // Both recorders are created before the loop and so cover every row. They also show which
  // unknown names are accepted quietly: the wrong wind, limit type and sound trigger names in the
  // table fall back without an error or a box, unlike the fog, human and light types checked in
  // the next test.
  LogCapture log;
  BoxRecorder boxes;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ToString(Changed(r.xml)), ToString(r.expected)) << r.xml;
  }
  EXPECT_TRUE(boxes.texts.empty());
  // Only error lines are ruled out; a warning in the log does not fail the table.
  EXPECT_EQ(log.Text().find("[Error]"), std::string::npos) << log.Text();
}

// Unknown names: the line, the box (captioned with our source file), then 0.
TEST(EntityTemplates, UnknownNamesLogBoxAndFallBackToZero) {
  // One bad name: the exact log line with its line break, the source file expected at the start of
  // the box caption, and the dump field that must end up as 0.
  struct Row {
    std::string xml;
    std::string line;
    const char* source;
    std::string key;
  };
  const std::vector<Row> rows = {
      {"<Entity type='BasicEntity' fogOfWarVisibility='Hidden'/>", "[Error] Unknown fog type: Hidden\n",
       "entitytemplate.cpp", "fogOfWarVisibility"},
      {"<Entity type='Human'><Human type='Terrorist'/></Entity>", "[Error] Unknown human type: Terrorist\n",
       "entitytemplates.cpp", "human.type"},
      {"<Entity type='Light'><Light type='Sun' color='FF0000'/></Entity>", "[Error] Unknown light type: Sun\n",
       "entitytemplates.cpp", "light.type"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.xml);
    // New recorders for each row, so the count of one box below refers to this definition alone.
    LogCapture log;
    BoxRecorder boxes;
    Entity_Template* t = Load(r.xml);
    // An unknown name must still yield a template; the assertion also keeps the dereference below
    // from using null.
    ASSERT_NE(t, nullptr);
    // Looking up a key that the dump lacks gives an empty text and not 0, so a misspelled key in
    // the table fails as well.
    EXPECT_EQ(Dump(*t)[r.key], "0");
    // Deleted before the next ASSERT, which returns from the test when it fails and would
    // otherwise leak the template.
    delete t;
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], r.line);
    // rfind with position 0 matches only at the start, which makes this a prefix check. The number
    // that follows in the caption is not compared, so moving code within the source file does not
    // break the test.
    EXPECT_EQ(boxes.captions[0].rfind(std::string(r.source) + ", line ", 0), 0u) << boxes.captions[0];
    // The log is searched, not compared whole, so other text around the line is allowed.
    EXPECT_NE(log.Text().find(r.line), std::string::npos);
  }
}

TEST(EntityTemplates, TagsAreCutAndSharedByHash) {
  LogCapture log;
  BoxRecorder boxes;
  // The tag table is global and outlives each test, so only its growth can be checked. The tt_
  // names must not be used by other tests, or fewer than two new entries would appear here.
  const int32_t before = g_EntityTags.Count();
  Entity_Template a, b;
  // The first 10 characters are exactly "tt_kitchen"; the comma and what follows must not end up
  // in the tag. This is how one tag can be taken out of a comma-separated list without copying it.
  a.AddEntityTag("tt_kitchen,tt_props", 10);  // only the first 10 characters
  // A length of -1 takes the text up to its terminator.
  a.AddEntityTag("tt_props", -1);
  b.AddEntityTag("tt_props", -1);
  b.AddEntityTag("tt_kitchen", -1);
  // Four calls with two different texts add only two entries, because the second template finds
  // those of the first.
  EXPECT_EQ(g_EntityTags.Count(), before + 2);
  // A length of 0 still adds a tag to the template and raises no box.
  b.AddEntityTag("", 0);
  b.AddEntityTag("", -1);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(b.tags.Count(), 4);  // duplicates within a template are kept
  // A template's tags are indexes into the global table in the order they were added. The two
  // templates added the same texts in opposite order, so the equal indexes are found crosswise.
  EXPECT_EQ(a.tags[0], b.tags[1]);
  EXPECT_EQ(a.tags[1], b.tags[0]);
  EXPECT_EQ(b.tags[2], b.tags[3]);
  EXPECT_EQ(g_EntityTags[b.tags[2]].hash, 0u);
  EXPECT_STREQ(g_EntityTags[a.tags[0]].text, "tt_kitchen");
  // The hash is that of the cut text, not of the longer string passed in; otherwise the entry
  // could not be shared with the tag added as plain "tt_kitchen".
  EXPECT_EQ(g_EntityTags[a.tags[0]].hash, Utils::HashString("tt_kitchen"));

  // Over-long: warned, boxed, cut to 25 characters; a length past the text's
  // end never reads beyond it.
  const std::string longTag = "abcdefghijklmnopqrstuvwxyz0123";
  // The text has 30 characters, five more than allowed, so the stored tag ends with the letter y.
  a.AddEntityTag(longTag.c_str(), -1);
  ASSERT_EQ(boxes.texts.size(), 1u);
  // The warning quotes the full text as passed in, not the cut one.
  const std::string line = "[Warning] Entity_Template::AddEntityTag() tag '" + longTag +
                           "' exceeds maximum length 25 - truncating\n";
  EXPECT_EQ(boxes.texts[0], line);
  EXPECT_EQ(boxes.captions[0].rfind("entitytemplate.cpp, line ", 0), 0u);
  EXPECT_NE(log.Text().find(line), std::string::npos);
  EXPECT_STREQ(g_EntityTags[a.tags[2]].text, longTag.substr(0, 25).c_str());
  // The warning goes by the length of the text and not by the argument: 1000 with a five-character
  // text adds no box, as the unchanged count below confirms.
  a.AddEntityTag("short", 1000);
  EXPECT_STREQ(g_EntityTags[a.tags[3]].text, "short");
  EXPECT_EQ(boxes.texts.size(), 1u);
}

TEST(EntityTemplates, PhysicsWithMovementBlockIsWarnedOnce) {
  LogCapture log;
  // The template is not needed, only what loading it writes to the log, so it is deleted at once.
  delete Load("<Entity name='Barrel' type='BasicEntity'><PhysicalParams physicsEnabled='true'"
              " blocksMovement='true'/></Entity>");
  // The counterexample: physics without blocksMovement is an ordinary combination and must stay
  // quiet.
  delete Load("<Entity name='Box' type='BasicEntity'><PhysicalParams physicsEnabled='true'/></Entity>");
  const std::string text = log.Text();
  const std::string line =
      "[Warning] Entity Barrel has both movement block and physics enabled, could impact gameplay!\n";
  // The definition's name has to appear in the message, so it must have been read by the time the
  // check runs. For the second definition it is enough that its name occurs nowhere in that form.
  EXPECT_NE(text.find(line), std::string::npos);
  EXPECT_EQ(text.find("Entity Box"), std::string::npos);
}

TEST(EntityTemplates, IndexesComeFromOneCounterIncludingSaves) {
  // Peeking does not use up an index, so the next template created must get exactly this value.
  // The starting value depends on what ran before, hence the relative checks.
  const int32_t first = Entity_Template::PeekNextIndex();
  Entity_Template* a = EntityType::CreateTemplateInstance("Wall");
  Entity_Template* b = EntityType::CreateTemplateInstance("BasicEntity");
  EXPECT_EQ(a->index, first);
  EXPECT_EQ(b->index, first + 1);
  tinyxml2::XMLDocument doc;
  // The new element is never linked into the document, but tinyxml2 still frees it along with the
  // document.
  b->SaveXML(doc.NewElement("Entity"));  // its comparison template takes one too
  // Wall took first, BasicEntity first + 1 and the comparison template first + 2, so the next free
  // index is first + 3. Code that saves between two creations therefore cannot rely on consecutive
  // indexes.
  EXPECT_EQ(Entity_Template::PeekNextIndex(), first + 3);
  delete a;
  delete b;
}

TEST(EntityTemplates, ResizeSetsTheCountAndStartsNewRecordsAtTheirDefaults) {
  Array<sRenderObject3D> list;
  list.Resize(2);
  // Both checks matter: Resize raises the count itself, not just the room, and allocates exactly
  // what was asked for, without spare capacity.
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Capacity(), 2);
  // Marks the second record with a value other than the default, to see whether it survives the
  // shrink and regrowth below.
  list[1].maxMipLevel = 5;
  list.Resize(1);
  list.Resize(3);  // the record re-entering the count starts fresh
  EXPECT_EQ(list.Count(), 3);
  // Record 1 left the count when it shrank to 1, so its 5 must be gone and the default 1000 back.
  // Code that shrinks and regrows a list cannot count on old contents.
  EXPECT_EQ(list[1].maxMipLevel, 1000);
  EXPECT_EQ(list[2].diffuseColor, 0xFFFFFFFFu);

  // The array works on memory owned by the caller, which must outlive it; locals are destroyed in
  // reverse order, so the storage is declared first.
  sRenderObject3D storage[2];
  Array<sRenderObject3D> fixed(storage, 2);
  // Asking for more than the given storage holds does not move the array to the heap; the caller
  // has to read the count to learn how many records it got.
  fixed.Resize(5);
  EXPECT_EQ(fixed.Count(), 2);  // capped at the fixed capacity
}
