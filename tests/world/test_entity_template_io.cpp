// Writers of templates and placement records, and their round trips.
#include "template_dump.h"

#include "common/entitytype/entitytype.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tmpltest;

namespace {
// Compact mode leaves out line breaks and indentation, so expected output can be written as one
// string. With no file given the printer collects into its own buffer, which is copied into the
// returned string before the printer is destroyed.
std::string Print(const tinyxml2::XMLElement* e) {
  tinyxml2::XMLPrinter printer(nullptr, true);
  e->Accept(&printer);
  return printer.CStr();
}

// SaveXML fills an element that the caller supplies, so the document and the empty Entity are made
// here. The name and type attributes in the result therefore come from SaveXML.
std::string SaveToText(const Entity_Template& t) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = doc.NewElement("Entity");
  doc.InsertEndChild(e);
  t.SaveXML(e);
  return Print(e);
}

// Keys that the BasicEntity save keeps.
bool SavedKey(const std::string& k) {
  // Whole keys, compared exactly. ro3d.count has to be listed because the prefix test below looks
  // for "ro3d[" and would not match it.
  static const char* const kBase[] = {"name", "editorAutoHeight", "health", "physicsEnabled", "density",
                                      "physicsFlags", "ro3d.count"};
  for (const char* b : kBase)
    if (k == b) return true;
  // rfind with position 0 is a prefix test. A key such as ro3d[1].diffuseTex passes it and is
  // kept, while ro3d[1].detailTex passes it and is then dropped by its ending.
  if (k.rfind("ro3d[", 0) != 0) return false;
  // Not written: the attach slot, the preview flag (a preset) and the detail texture.
  for (const char* lost : {".attachSlot", ".coverFOVPreview", ".detailTex"})
    if (k.size() > strlen(lost) && k.compare(k.size() - strlen(lost), strlen(lost), lost) == 0) return false;
  return true;
}

// Applied to both sides of a comparison, so fields that belong to a derived class, or that the
// save leaves out, do not count as differences.
Fields SavedPart(const Fields& f) {
  Fields out;
  for (const auto& [k, v] : f)
    if (SavedKey(k)) out[k] = v;
  return out;
}
}  // namespace

// The input mixes saved and unsaved parts. Tooltip, tags, fog visibility, Breakable, AnimationSet,
// PolyShape, CanUseEquipment, attachSlot and detailTex vanish, and the type turns from Dave into
// BasicEntity. Several values change form: diffuseColor 00FF0080 loses its alpha and its leading
// zeros and becomes FF00, alphaTest comes out as alphaTestThreshold, and windAnimated 1 becomes
// on. disableDecals is written for both render objects though the input does not mention it.
TEST(EntityTemplateSave, WritesExactlyTheBasicEntityDescription) {
  Entity_Template* t = Load(
      "<Entity name='Door' type='Dave' tooltip='tip' initialHeight='0.25' hideInEditor='true' editorTags='x'"
      " fogOfWarVisibility='full'><PhysicalParams health='80' physicsEnabled='true' density='0.1' solid='false'"
      " blocksVision='true'/><Breakable/><AnimationSet name='door'/><PolyShape/><CanUseEquipment name='Crowbar'/>"
      "<RenderObject3D model='door.cvm' attachSlot='hinge' detailTex='detail.dds' diffuseTex='door.dds'"
      " diffuseColor='00FF0080' blendMode='normal' alphaTest='true' gossaoCastHeight='0.333' maxMipLevel='2'"
      " skipSSAO='true' disableLighting='true' windAnimated='1'><Specular shininess='4' intensity='2'/><Water/>"
      "</RenderObject3D><RenderObject3D/></Entity>");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(SaveToText(*t),
            "<Entity name=\"Door\" type=\"BasicEntity\" editorAutoHeight=\"false\">"
            "<PhysicalParams health=\"80\" physicsEnabled=\"true\" density=\"0.1\" solid=\"false\""
            " blocksVision=\"true\"/>"
            "<RenderObject3D model=\"door.cvm\" diffuseTex=\"door.dds\" diffuseColor=\"FF00\" blendMode=\"normal\""
            " alphaTestThreshold=\"true\" gossaoCastHeight=\"0.333\" maxMipLevel=\"2\" skipSSAO=\"true\""
            " disableLighting=\"true\" disableDecals=\"true\" windAnimated=\"on\">"
            "<Specular shininess=\"4\" intensity=\"2\"/><Water/></RenderObject3D>"
            "<RenderObject3D model=\"\" diffuseTex=\"\" disableDecals=\"true\"/></Entity>");
  delete t;

  // A fresh template writes its name, type and an empty PhysicalParams.
  Entity_Template plain;
  // Values still at their defaults are left out, which is why the element has no health, density
  // or flags.
  EXPECT_EQ(SaveToText(plain), "<Entity name=\"\" type=\"BasicEntity\"><PhysicalParams/></Entity>");
}

// Load, save, load as BasicEntity: every saved field comes back, for every
// class and with each flag both ways. Known losses are listed.
TEST(EntityTemplateSave, RoundTripOfEveryClass) {
  // Sets nearly all attributes, so that a field forgotten by the writer or the reader shows up.
  // attachSlot and detailTex are present although they are lost, and SavedKey filters them out.
  const char* const ro3dFull =
      "<RenderObject3D model='a.cvm' attachSlot='hand' detailTex='d.dds' diffuseTex='a.dds' diffuseColor='A1B2C3'"
      " blendMode='overlay' alphaTest='true' gossaoCastHeight='0.75' maxMipLevel='4' skipSSAO='true'"
      " skipGOSSAO='true' skipCastShadows='true' disableLighting='true' disableDecals='true' reflections='true'"
      " emissive='true' windAnimated='auto'><Specular mask='m.dds' shininess='32' intensity='0.25'/><Water/>"
      "</RenderObject3D>";
  // Holds the values that do not survive: a diffuse colour with alpha, and disableDecals turned
  // off.
  const char* const ro3dLossy =
      "<RenderObject3D model='b.cvm' diffuseTex='b.dds' diffuseColor='0A0B0C80' disableDecals='false'"
      " windAnimated='on' blendMode='none'><Specular shininess='2' intensity='3'/></RenderObject3D>";
  struct Variant {
    const char* what;
    // Starts inside the opening Entity tag with a last attribute and its closing bracket, and ends
    // before the closing tag. The test puts the name and type in front and the end tag behind.
    std::string body;
    Fields losses;  // field -> value after the round trip
  };
  // The colour 0A0B0C80 comes back as 0xFF0C0B0A: red 0A sits in the lowest byte, and the dropped
  // alpha 80 is replaced by FF. With physics off there is no preset to turn disableDecals on
  // again, so the second variant lists the colour alone.
  const std::vector<Variant> variants = {
      {"physics on, solid off, other flags on",
       "editorAutoHeight='false'><PhysicalParams health='55' physicsEnabled='true' density='3.25' solid='false'"
       " blocksMovement='true' blocksVision='true' usableCover='true'/>" +
           std::string(ro3dFull) + ro3dLossy,
       // Diffuse alpha is dropped; disableDecals="false" equals the default,
       // is not written, and the physics preset turns it on again.
       {{"ro3d[1].diffuseColor", "0xFF0C0B0A"}, {"ro3d[1].disableDecals", "true"}}},
      {"physics off, solid on, other flags off",
       "editorAutoHeight='true'><PhysicalParams health='-5' physicsEnabled='false' density='0.5' solid='true'"
       " blocksMovement='false' blocksVision='false' usableCover='false'/>" +
           std::string(ro3dFull) + ro3dLossy,
       {{"ro3d[1].diffuseColor", "0xFF0C0B0A"}}},
  };
  // Kept by hand and not taken from the registry, so a new type has to be added here to be
  // covered. The 31 names and two variants make 62 round trips.
  const char* const types[] = {
      "AIGroupZone", "ActionWaypoint", "AltSpawnPoint", "BasicEntity", "BulletShell", "Decal", "DeploySlot",
      "Dave", "Drapes", "EnvParticles", "EquipmentPickup", "ExplosiveCharge", "FOVCamera", "Floor",
      "GrenadeTarget", "Human", "Light", "POIObject", "Projectile", "RandControl", "RandControlShape",
      "RescueZone", "Roof", "SniperPosition", "SoundEmitter", "SoundShader", "Terrain", "Trigger", "Wall",
      "Waypoints", "Window"};
  LogCapture log;
  for (const Variant& v : variants) {
    for (const char* type : types) {
      SCOPED_TRACE(std::string(v.what) + " / " + type);
      Entity_Template* first = Load(std::string("<Entity name='RT ") + type + "' type='" + type + "' " + v.body +
                                    "</Entity>");
      ASSERT_NE(first, nullptr);
      tinyxml2::XMLDocument doc;
      tinyxml2::XMLElement* e = doc.NewElement("Entity");
      doc.InsertEndChild(e);
      first->SaveXML(e);
      // Whatever class was saved, the written type is BasicEntity, so the second template is made
      // as one and only the shared fields can be compared.
      ASSERT_STREQ(e->Attribute("type"), "BasicEntity");
      Entity_Template* second = EntityType::CreateTemplateInstance(e->Attribute("type"));
      ASSERT_NE(second, nullptr);
      second->LoadXML(e);

      Fields want = SavedPart(Dump(*first));
      // Overwrites the expected values after the dump of the first template, so a listed loss is
      // itself checked: if the value started to survive, the comparison would fail until the entry
      // is removed.
      for (const auto& [k, val] : v.losses) want[k] = val;
      // Compared as text so that a failure prints the fields on both sides.
      EXPECT_EQ(ToString(SavedPart(Dump(*second))), ToString(want));
      delete first;
      delete second;
    }
  }
}

// Light parameters of placements: every value written, every colour byte
// read back unchanged.
TEST(LightParams, SaveWritesEveryValueAndRoundTripsEveryByte) {
  using LP = Light_Template::sLightParams;
  {
    LP p;
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* e = doc.NewElement("Light");
    p.SaveXML(e);
    // A fresh light is written with two colours and without radius or angle. Its type is not among
    // the attributes.
    EXPECT_EQ(Print(e), "<Light color0=\"FFFFFF\" color1=\"FFFFFF\" limitType=\"None\" colorMultiplier=\"1\"/>");
    // A spot has a single colour plus radius and angle, and the box limit adds four distances.
    // Those numbers were not set here, so they show the defaults. The green value 128/255 must
    // come out as 80.
    p.type = LP::TYPE_SPOT;
    p.limitType = LP::LIMIT_BOX;
    p.color[0] = 1.0f;
    p.color[1] = 128 / 255.0f;
    p.color[2] = 0.0f;
    tinyxml2::XMLElement* s = doc.NewElement("Light");
    p.SaveXML(s);
    EXPECT_EQ(Print(s),
              "<Light color=\"FF8000\" radiusMeters=\"4\" angleDegrees=\"30\" limitType=\"Box\" limitX=\"40\""
              " limitXNeg=\"40\" limitY=\"40\" limitYNeg=\"40\" colorMultiplier=\"1\"/>");
    // The same object is reused, so it still holds the radius, angle and box distances written a
    // moment ago. Their absence below shows that the writer chooses attributes by type and limit.
    p.type = LP::TYPE_DIRECTIONAL;
    p.limitType = LP::LIMIT_SHADOW;
    p.color[0] = 2.0f;  // out of range: clamped, never spilling into the next byte
    p.color[1] = -1.0f;
    tinyxml2::XMLElement* d = doc.NewElement("Light");
    p.SaveXML(d);
    EXPECT_EQ(Print(d), "<Light color=\"FF0000\" limitType=\"Shadow\" colorMultiplier=\"1\"/>");
  }

  // Exact float comparison, with no tolerance: a colour byte that came back one step off must
  // fail.
  auto Equal = [](const LP& a, const LP& b) {
    for (int i = 0; i < 3; ++i)
      if (a.color[i] != b.color[i] || a.color2[i] != b.color2[i]) return false;
    return a.type == b.type && a.colorMultiplier == b.colorMultiplier && a.radiusMeters == b.radiusMeters &&
           a.angleDegrees == b.angleDegrees && a.limitType == b.limitType && a.limitX == b.limitX &&
           a.limitXNeg == b.limitXNeg && a.limitY == b.limitY && a.limitYNeg == b.limitYNeg;
  };
  const char* const limits[] = {"None", "Box", "Shadow"};
  int checked = 0;
  // In each of the nine colour positions b runs through all 256 bytes once per type, because 255 -
  // b and multiplication by an odd number modulo 256 are both one to one. For b = 1 the colour is
  // 01FE25, color0 is 0B01FE and color1 is FE0701.
  for (int type = 0; type < 4; ++type) {
    for (int b = 0; b < 256; ++b) {
      char xml[512];
      // The fractions .5, .25, .125 and .75 are exact in binary, so rounding in the text cannot
      // upset the exact comparison. The remainders vary the limit, angle and multiplier along with
      // the colours; b = 1 gives limit Box, radius 1.5, angle 1 and multiplier 1.75.
      snprintf(xml, sizeof(xml),
               "<Light color='%02X%02X%02X' color0='%02X%02X%02X' color1='%02X%02X%02X' radiusMeters='%d.5'"
               " angleDegrees='%d' limitType='%s' limitX='%d' limitXNeg='1.25' limitY='%d' limitYNeg='0.125'"
               " colorMultiplier='%d.75'/>",
               b, 255 - b, (b * 37) & 255, (b * 11) & 255, b, 255 - b, 255 - b, (b * 7) & 255, b, b % 20, b % 90,
               limits[b % 3], b, 2 * b, b % 4);
      tinyxml2::XMLDocument doc;
      tinyxml2::XMLElement* in = Parse(doc, xml);
      LP first;
      first.type = type;
      first.LoadXML(in);
      tinyxml2::XMLElement* out = doc.NewElement("Light");
      first.SaveXML(out);
      LP second;
      // The saved element carries no type, so it has to be set by hand before loading, as for the
      // first light.
      second.type = type;
      second.LoadXML(out);
      // Compares the two loaded lights, not the light with the input text. An attribute that
      // loading accepts for a type but saving leaves out would show here as a difference.
      EXPECT_TRUE(Equal(first, second)) << "type " << type << " byte " << b << ": " << xml << " -> " << Print(out);
      ++checked;
    }
  }
  // Guards against loops that were shortened or ended early, which would otherwise pass in
  // silence.
  EXPECT_EQ(checked, 4 * 256);
}

TEST(TriggerData, ReadsConditionsRadiusNoiseAndSpawns) {
  FakeCatalogue catalogue;
  for (int i = 0; i < 8; ++i) {
    auto* t = new Entity_Template;
    t->name.Set(("Spawn" + std::to_string(i)).c_str(), true);
    catalogue.Add(t);
  }
  using TD = Trigger_Template::sData;
  // One input with the condition bits, radius and spawn list it should give. Spawns are name and
  // number pairs in slot order.
  struct Row {
    const char* what;
    const char* xml;
    uint32_t conditions;
    float radius;
    std::vector<std::pair<std::string, int>> spawns;
  };
  // In the long row the list begins at the first Spawn, so Other before it is passed over, but
  // from there siblings of any name count, which lets Note in as Spawn1. Spawn4 has no number and
  // gets 0, and Spawn6 would be the seventh and is cut off. In the last row the unknown name
  // leaves no gap: Spawn2 moves up into the second slot.
  const std::vector<Row> rows = {
      {"any value sets a condition; radius wins over areaW",
       "<T ON_ALARM='false' ON_MAP_START='' ON_RESCUE='x' areaW='3' radius='5'/>",
       Trigger_Template::ON_ALARM | Trigger_Template::ON_MAP_START | Trigger_Template::ON_RESCUE, 5.0f, {}},
      {"areaW alone", "<T ON_COMBAT_START='1' ON_AREA_REACHED='1' areaW='3'/>",
       Trigger_Template::ON_COMBAT_START | Trigger_Template::ON_AREA_REACHED, 3.0f, {}},
      {"spawns run through the following siblings, at most six",
       "<T><Other template='Spawn7'/><Spawn template='Spawn0' number='1'/><Note template='Spawn1' number='2'/>"
       "<Spawn template='Spawn2' number='3'/><Spawn template='Spawn3' number='4'/><Spawn template='Spawn4'/>"
       "<Spawn template='Spawn5' number='6'/><Spawn template='Spawn6' number='7'/></T>",
       0, 0.0f, {{"Spawn0", 1}, {"Spawn1", 2}, {"Spawn2", 3}, {"Spawn3", 4}, {"Spawn4", 0}, {"Spawn5", 6}}},
      {"a spawn without template ends the list",
       "<T><Spawn template='Spawn0' number='1'/><Spawn number='2'/><Spawn template='Spawn2' number='3'/></T>", 0,
       0.0f, {{"Spawn0", 1}}},
      {"an unknown template is skipped, the spawns after it kept",
       "<T><Spawn template='Spawn0' number='1'/><Spawn template='Missing' number='2'/>"
       "<Spawn template='Spawn2' number='3'/></T>",
       0, 0.0f, {{"Spawn0", 1}, {"Spawn2", 3}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    tinyxml2::XMLDocument doc;
    TD d;
    d.LoadXML(Parse(doc, r.xml));
    EXPECT_EQ(d.conditions, r.conditions);
    EXPECT_EQ(d.radius, r.radius);
    int n = 0;
    while (n < Trigger_Template::kMaxSpawns && d.spawnTemplates[n]) ++n;
    // Fatal on purpose, since the loop below uses n to index the expected list and would run past
    // its end if more spawns were read.
    ASSERT_EQ(n, static_cast<int>(r.spawns.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_STREQ(d.spawnTemplates[i]->name.text, r.spawns[i].first.c_str());
      EXPECT_EQ(d.spawnNumbers[i], r.spawns[i].second);
    }
  }
}

TEST(TriggerData, SaveAndRoundTrip) {
  FakeCatalogue catalogue;
  using TD = Trigger_Template::sData;
  TD d;
  // Fills the spawn list to its limit of six, so the writer has to stop at the end of the array
  // without meeting a null slot.
  for (int i = 0; i < 6; ++i) {
    auto* t = new Entity_Template;
    t->name.Set(("Guard " + std::to_string(i)).c_str(), true);
    catalogue.Add(t);
    d.spawnTemplates[i] = t;
    d.spawnNumbers[i] = i + 1;
  }
  // Sets the five condition bits. They are written with the value 0, which still reads back as set
  // because the presence of the attribute is what counts.
  d.conditions = 0x1F;
  d.radius = 5.5f;
  d.noiseRadius = 12.0f;
  d.noiseSuspicion = true;
  // A false flag is expected in the output as well, next to the noise radius it belongs to.
  d.noiseMakesCircle = false;

  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = doc.NewElement("Trigger");
  d.SaveXML(e);
  std::string expected =
      "<Trigger ON_MAP_START=\"0\" ON_AREA_REACHED=\"0\" ON_ALARM=\"0\" ON_RESCUE=\"0\" ON_COMBAT_START=\"0\""
      " radius=\"5.5\" noiseRadius=\"12\" noiseSuspicion=\"true\" noiseMakesCircle=\"false\">";
  for (int i = 0; i < 6; ++i)
    expected += "<Spawn template=\"Guard " + std::to_string(i) + "\" number=\"" + std::to_string(i + 1) + "\"/>";
  expected += "</Trigger>";
  EXPECT_EQ(Print(e), expected);

  TD back;
  back.LoadXML(e);
  EXPECT_EQ(back.conditions, d.conditions);
  EXPECT_EQ(back.radius, d.radius);
  EXPECT_EQ(back.noiseRadius, d.noiseRadius);
  EXPECT_EQ(back.noiseSuspicion, d.noiseSuspicion);
  EXPECT_EQ(back.noiseMakesCircle, d.noiseMakesCircle);
  for (int i = 0; i < 6; ++i) {
    // Compares pointers, not names: loading must find the very template that the catalogue holds
    // under that name.
    EXPECT_EQ(back.spawnTemplates[i], d.spawnTemplates[i]);
    EXPECT_EQ(back.spawnNumbers[i], d.spawnNumbers[i]);
  }

  // Small radius and noise are not written; nothing set writes nothing.
  TD small;
  // Values this close to zero count as unset. noiseSuspicion is true here and is still left out,
  // because it is written along with a noise radius and there is none to write.
  small.radius = 0.01f;
  small.noiseRadius = 0.005f;
  small.noiseSuspicion = true;
  tinyxml2::XMLElement* s = doc.NewElement("Trigger");
  small.SaveXML(s);
  EXPECT_EQ(Print(s), "<Trigger/>");
  small.Clear();
  EXPECT_EQ(small.radius, 0.0f);
  EXPECT_FALSE(small.noiseSuspicion);
}

// No FakeCatalogue is created in this test, so the name cannot be looked up. The slot must stay
// null and the log must name the template that was wanted.
TEST(TriggerData, WithoutCatalogueSpawnsAreSkippedWithALine) {
  LogCapture log;
  tinyxml2::XMLDocument doc;
  Trigger_Template::sData d;
  d.LoadXML(Parse(doc, "<T><Spawn template='Guard' number='1'/></T>"));
  EXPECT_EQ(d.spawnTemplates[0], nullptr);
  EXPECT_NE(log.Text().find("no template catalogue to find 'Guard'"), std::string::npos);
}

// Numbers are read and written in the C locale whatever the process locale.
TEST(EntityTemplates, CommaDecimalLocaleChangesNothing) {
  // Builds its own locale in the temporary folder, so the test does not depend on what the machine
  // has installed. Where that fails the test is skipped.
  const std::string dir = bm2test::TempDir() + "/locale";
  const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  mkdir(dir.c_str(), 0700);
  if (system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot build a de_DE locale here";
  // Must be set before setlocale, which searches this folder for the new locale.
  setenv("LOCPATH", dir.c_str(), 1);
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE locale not usable";
  char probe[16];
  snprintf(probe, sizeof(probe), "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5");  // the locale is really in force

  Entity_Template* t = Load("<Entity name='L' type='Light'><PhysicalParams density='2.5'/>"
                            "<Light type='Point' radiusMeters='6.25' colorMultiplier='1.5'/></Entity>");
  ASSERT_NE(t, nullptr);
  // A reader that followed the locale would stop at the point and give 2 here and 6 for the radius
  // below.
  EXPECT_EQ(t->density, 2.5f);
  auto* light = dynamic_cast<Light_Template*>(t);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->light.radiusMeters, 6.25f);
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = doc.NewElement("Light");
  // The other direction: a writer that followed the locale would put 6,25 and 2,5 into the file.
  light->light.SaveXML(e);
  EXPECT_STREQ(e->Attribute("radiusMeters"), "6.25");
  EXPECT_NE(SaveToText(*t).find("density=\"2.5\""), std::string::npos);
  delete t;
  // The locale belongs to the whole process, so it is put back for the tests that run afterwards.
  setlocale(LC_ALL, "C");
}
