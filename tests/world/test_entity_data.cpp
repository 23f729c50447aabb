// The project's entity definitions: every one is made through the registry
// and read without an error line or box, and together they use every type.
#include "template_dump.h"

#include "common/entitytype/entitytype.h"
#include "common/gameplay/gameplay.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tmpltest;

namespace {
// Lists the paths of the XML files directly under data/entities, without descending into
// subfolders. A folder that cannot be opened gives an empty list, which the test then reports
// through its check for the wanted files.
std::vector<std::string> EntityFiles() {
  std::vector<std::string> files;
  const std::string dir = bm2test::SourceDir() + "/data/entities";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* ent = readdir(d)) {
      const std::string name = ent->d_name;
      // The size check must come before the subtraction, since a name shorter than four characters
      // would wrap the unsigned position. It also drops a file named just ".xml".
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  // readdir gives no fixed order. Sorting makes the load order, and so which of two equal names
  // counts as the second, the same on each machine.
  std::sort(files.begin(), files.end());
  return files;
}
}  // namespace

// Loads the definitions into byName first, judges the log, boxes and type coverage, and only then
// follows references, because a definition may name an entity from a file that is read later. The
// last part looks up single entities by name, so renaming one of those in the data means changing
// it here too.
TEST(EntityData, EveryDefinitionLoadsCleanlyAndEveryTypeIsUsed) {
  // The hooks must be in place before the first template loads, so that flip books are made and
  // freed by the test's own functions.
  TemplateFlipBook::SetHooks(&MakeFlipBook, &FreeFlipBook);
  LogCapture log;
  BoxRecorder boxes;
  // Owns the templates until the loop at the end deletes them.
  std::map<std::string, Entity_Template*> byName;
  std::set<std::string> types;
  const std::vector<std::string> files = EntityFiles();
  for (const char* wanted : {"structure.xml", "props.xml", "humans.xml", "gameplay.xml"})
    EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                            [&](const std::string& f) { return f.size() > strlen(wanted) && f.ends_with(wanted); }))
        << wanted;

  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS) << doc.ErrorStr();
    const tinyxml2::XMLElement* section = doc.FirstChildElement("Entities");
    // A file without an Entities root is skipped rather than failed.
    if (!section) continue;
    for (const tinyxml2::XMLElement* e = section->FirstChildElement("Entity"); e;
         e = e->NextSiblingElement("Entity")) {
      const char* type = e->Attribute("type");
      ASSERT_NE(type, nullptr);
      Entity_Template* t = EntityType::CreateTemplateInstance(type);
      ASSERT_NE(t, nullptr) << type;
      t->LoadXML(e);
      types.insert(type);
      const std::string name = NameText(t->name);
      EXPECT_FALSE(name.empty());
      EXPECT_EQ(byName.count(name), 0u) << "defined twice: " << name;
      // For a new name operator[] inserts a null pointer and the delete does nothing. For a
      // duplicate it frees the earlier template before the later one takes its place. The count
      // check has to stand above this line, as the insertion would make it see 1.
      delete byName[name];
      byName[name] = t;
    }
  }
  // Pins the number of distinct types used by the data, while the loop below names a registered
  // type that has no definition. Adding a type needs both a definition and a new number here.
  EXPECT_EQ(types.size(), 31u);
  for (EntityType* t = EntityType::GetFirst(); t; t = t->next) EXPECT_EQ(types.count(t->name), 1u) << t->name;
  EXPECT_TRUE(boxes.texts.empty()) << (boxes.texts.empty() ? "" : boxes.texts[0]);
  // Read at this point, so the text covers loading and not the lookups that follow.
  const std::string text = log.Text();
  EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Warning]"), std::string::npos) << text;

  // Entity names that definitions refer to exist.
  auto Has = [&](const char* n) { return n && n[0] && byName.count(n) == 1; };
  for (const auto& [name, t] : byName) {
    SCOPED_TRACE(name);
    // A zero hash stands for no template name, which is allowed; a name that is set must exist.
    if (t->breakable.templateName.hash) {
      EXPECT_TRUE(Has(t->breakable.templateName.text));
    }
    for (int i = 0; i < t->breakable.pieceCount; ++i) EXPECT_TRUE(Has(t->breakable.pieces[i].text));
    // Unlike the optional breakable template above, a wall must name both templates, and an empty
    // name in its pieces fails as well.
    if (auto* w = dynamic_cast<Wall_Template*>(t)) {
      EXPECT_TRUE(Has(w->breakTemplate.text));
      EXPECT_TRUE(Has(w->groundDebrisTemplate.text));
      for (const auto& p : w->pieces) EXPECT_TRUE(Has(p.entityName));
    }
    if (auto* h = dynamic_cast<Human_Template*>(t)) {
      EXPECT_TRUE(Has(h->gibsEntity.text));
      EXPECT_STRNE(h->id.name.name, "");
    }
  }

  // What the data is meant to show.
  auto Get = [&](const char* n) -> Entity_Template* { return byName.count(n) ? byName[n] : nullptr; };
  // Get gives null for an unknown name and dynamic_cast passes null through, so the one assertion
  // catches both a missing entity and one of the wrong class.
  auto* spot = dynamic_cast<Light_Template*>(Get("Light Spot"));
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->animation, Light_Template::ANIM_FLICKER);
  EXPECT_EQ(spot->animRate, 3.0f);
  EXPECT_EQ(spot->light.limitType, Light_Template::sLightParams::LIMIT_BOX);
  for (const char* light : {"Light Directional", "Light Ambiental", "Light Point"})
    EXPECT_NE(dynamic_cast<Light_Template*>(Get(light)), nullptr) << light;
  auto* sliding = dynamic_cast<Dave_Template*>(Get("Door Sliding"));
  ASSERT_NE(sliding, nullptr);
  EXPECT_EQ(sliding->sliding, 1);
  auto* locked = dynamic_cast<Dave_Template*>(Get("Door Metal Locked"));
  ASSERT_NE(locked, nullptr);
  EXPECT_TRUE(locked->locked && locked->breakable.breakable && locked->hammerHitsNeeded > 0);
  auto* concealed = dynamic_cast<Human_Template*>(Get("Hostile Concealed"));
  ASSERT_NE(concealed, nullptr);
  EXPECT_TRUE(concealed->isConcealed);
  // The concealed identity must differ from the open one, or concealment would change nothing in
  // the name.
  EXPECT_NE(concealed->idConcealed.name.hash, concealed->id.name.hash);
  auto* executioner = dynamic_cast<Human_Template*>(Get("Hostile Executioner"));
  ASSERT_NE(executioner, nullptr);
  EXPECT_TRUE(executioner->executioner);
  auto* vip = dynamic_cast<Human_Template*>(Get("VIP Civilian"));
  ASSERT_NE(vip, nullptr);
  EXPECT_TRUE(vip->isVIP);
  EXPECT_EQ(vip->type, HUMAN_CIVILIAN);
  // Harbour Road's VIP walks with the squad and takes a path; The
  // Consulate's is held like a hostage and follows the trooper who reaches
  // him; the hostile to take alive and a plain hostage are neither.
  const struct {
    const char* name;
    bool takesPath, heldLikeHostage;
  } vips[] = {{"VIP Principal", true, false},
              {"VIP Hostage", false, true},
              {"Hostile Target", false, false},
              {"Hostage", false, false},
              {"Trooper Assaulter", false, false}};
  // Both questions are asked of each row, so a template that answers yes to the wrong one fails
  // too. The last three rows expect no to both.
  for (const auto& v : vips) {
    const auto* h = dynamic_cast<const Human_Template*>(Get(v.name));
    ASSERT_NE(h, nullptr) << v.name;
    EXPECT_EQ(Gameplay_IsVIPWhoTakesAPath(h), v.takesPath) << v.name;
    EXPECT_EQ(Gameplay_IsVIPHeldLikeHostage(h), v.heldLikeHostage) << v.name;
  }
  auto* a = dynamic_cast<Human_Template*>(Get("Trooper Assaulter"));
  auto* b = dynamic_cast<Human_Template*>(Get("Trooper Breacher"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->unit.hash, b->unit.hash);
  EXPECT_NE(a->className.hash, b->className.hash);
  auto* sniper = dynamic_cast<SniperPosition_Template*>(Get("Sniper Position"));
  ASSERT_NE(sniper, nullptr);
  EXPECT_STREQ(sniper->firearm.text, "SniperRifle");
  EXPECT_NE(sniper->textureAnimation, nullptr);
  auto* civZone = dynamic_cast<RescueZone_Template*>(Get("Rescue Zone Civilian"));
  auto* squadZone = dynamic_cast<RescueZone_Template*>(Get("Rescue Zone"));
  ASSERT_TRUE(civZone && squadZone);
  EXPECT_TRUE(civZone->civilian);
  EXPECT_FALSE(squadZone->civilian);
  auto* laptop = dynamic_cast<POIObject_Template*>(Get("Evidence Laptop"));
  ASSERT_NE(laptop, nullptr);
  EXPECT_TRUE(laptop->interactible);
  EXPECT_FALSE(laptop->needsUnequip);

  // Deletion comes before the count, which must return to zero if each flip book made was freed,
  // and before the hooks are removed, since freeing still goes through them.
  for (auto& [name, t] : byName) delete t;
  EXPECT_EQ(g_FlipBooks, 0);
  TemplateFlipBook::SetHooks(nullptr, nullptr);
}
