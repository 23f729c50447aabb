/*
 * Supplies gameplay tests with a catalogue, a rank table, an error box recorder and a scene of
 * boxes. Catalogue and SceneGame each put themselves in a global pointer on construction and put
 * the earlier value back on destruction, so nested ones must end in reverse order. AddBox looks
 * its template up through g_ObjectLibrary, so a Catalogue has to be alive before a scene is
 * filled. FinishGrid comes after the last box.
 */
#include "gameplay_fixture.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/os.h"
#include "common/map/map.h"
#include "common/pathfinder/pathfinder.h"
#include "common/ranksandxp.h"

namespace gameplaytest {

// The text has three top-level elements side by side, which tinyxml2 accepts, so Merge hands over
// the whole document and not a single root. Some entries differ in one respect only: Trooper Copy
// repeats Trooper's type, unit and class but has no FOV, and Loose Tool is a Lockpick without an
// inventoryBinding. The scope's two Aimed modifiers meet at range 20, where accuracyAdd goes from
// 5 to 9.
const char* const kCatalogueXml = R"(<?xml version="1.0"?>
<Equipment>
  <Firearm name="Rifle" inventoryBinding="PrimaryWeapon">
    <ModifiableParams accuracyStart="80.9" accuracyEnd="20.7" accuracyStartDist="10" accuracyEndDist="30"
                      fovDegrees="60" fovRangeMeters="25"/>
    <AttackTypes><AttackType name="Aimed" rangeMeters="60"/></AttackTypes>
  </Firearm>
  <Firearm name="Sidearm" inventoryBinding="SecondaryWeapon">
    <AttackTypes><AttackType name="Aimed" rangeMeters="30"/></AttackTypes>
  </Firearm>
  <Ammo name="Rifle Ammo" inventoryBinding="PrimaryWeaponAmmo"><Params roundsPerSecond="10"/></Ammo>
  <Scope name="Zoom Scope" inventoryBinding="PrimaryWeaponScope">
    <Params>
      <EquipmentModifier target="Zoom Scope" minRange="0" maxRange="100"><AddTo changeInTime="0.1"/></EquipmentModifier>
      <AttackTypeModifier target="Aimed" minRange="0" maxRange="20"><AddTo accuracyAdd="5"/></AttackTypeModifier>
      <AttackTypeModifier target="Aimed" minRange="20" maxRange="60"><AddTo accuracyAdd="9"/></AttackTypeModifier>
    </Params>
  </Scope>
  <Armor name="Vest" inventoryBinding="Armor"/>
  <Grenade name="Flashbang" inventoryBinding="UtilityPouch"/>
  <Lockpick name="Picks" inventoryBinding="SupportGear"/>
  <Crowbar name="Bar" inventoryBinding="SupportGear"/>
  <BoltCutter name="Cutter" inventoryBinding="SupportGear"/>
  <DynamicHammer name="Ram" inventoryBinding="SupportGear"/>
  <Lockpick name="Loose Tool"/>
</Equipment>
<InnateAbilities>
  <InnateAbility name="Marksman">
    <Modifier target="critChanceAdd" rangeStart="0" rangeEnd="5"/>
    <Modifier target="accuracyAdd" rangeStart="10" rangeEnd="30"/>
  </InnateAbility>
  <InnateAbility name="Steady">
    <Modifier target="accuracyAdd" rangeStart="100" rangeEnd="200"/>
  </InnateAbility>
</InnateAbilities>
<Entities>
  <Entity name="Trooper" type="Human">
    <Human type="GoodGuy" unit="Blue Team" class="Assaulter"><FOV degrees="120" distanceMeters="20" eyeRadiusMeters="0.5"/></Human>
  </Entity>
  <Entity name="Trooper Copy" type="Human"><Human type="GoodGuy" unit="Blue Team" class="Assaulter"/></Entity>
  <Entity name="Breacher" type="Human"><Human type="GoodGuy" unit="Blue Team" class="Breacher"/></Entity>
  <Entity name="Suspect" type="Human"><Human type="BadGuy" unit="Red Team" class="Assaulter"/></Entity>
  <Entity name="Phone" type="POIObject"><POI animIn="phone_in" anim="phone_loop" animOut="phone_out"/></Entity>
  <Entity name="Shelf" type="POIObject"><POI animIn="shelf_in"/></Entity>
  <Entity name="Wall" type="Wall">
    <PhysicalParams blocksMovement="true" blocksVision="true" usableCover="true"/><Wall widthMeters="0.3"/>
  </Entity>
  <Entity name="Low Wall" type="Wall"><PhysicalParams blocksMovement="true" usableCover="true"/></Entity>
  <Entity name="Crate" type="BasicEntity"><PhysicalParams blocksMovement="true" blocksVision="true"/></Entity>
  <Entity name="Planter" type="BasicEntity"><PhysicalParams blocksMovement="true" usableCover="true"/></Entity>
  <Entity name="Prop" type="BasicEntity"/>
  <Entity name="Window" type="Window"><PhysicalParams blocksVision="true"/><Breakable/></Entity>
  <Entity name="Glass Wall" type="BasicEntity"><Breakable/></Entity>
  <Entity name="Door" type="Dave"><PhysicalParams blocksMovement="true" blocksVision="true"/></Entity>
  <Entity name="Floor" type="Floor"/>
  <Entity name="Roof" type="Roof"/>
  <Entity name="Guard" type="Human"><Human type="BadGuy" unit="Red Team" class="Guard"/></Entity>
</Entities>
)";

Catalogue::Catalogue(const char* xml) {
  previous_ = g_ObjectLibrary;
  // Installed before the merge, so g_ObjectLibrary already points at this library while the XML is
  // read.
  g_ObjectLibrary = &lib;
  if (xml) Merge(xml);
}

// The global pointer is put back before the library is cleared, so it never refers to an emptied
// catalogue. The ranks are static and would outlast this object, so they are cleared here as well.
Catalogue::~Catalogue() {
  g_ObjectLibrary = previous_;
  lib.Clear();
  RanksAndXP::Clear();
}

void Catalogue::Merge(const char* xml) {
  tinyxml2::XMLDocument doc;
  // A failed ASSERT only returns from this function: the test is marked as failed but runs on,
  // with nothing merged from this text.
  ASSERT_EQ(doc.Parse(xml), tinyxml2::XML_SUCCESS);
  lib.MergeDocument(doc, "gameplay_fixture.xml");
}

// Replaces the whole table, with each rank's index taken from its position: {0, 100, 250} gives
// rank 0 at 0 XP, rank 1 at 100 and rank 2 at 250. An empty list leaves no ranks.
void Catalogue::SetRanks(const std::vector<int>& xpNeeded) {
  RanksAndXP::trooperRanks.Free();
  for (size_t i = 0; i < xpNeeded.size(); ++i) {
    RanksAndXP::sTrooperRank r;
    r.index = int32_t(i);
    r.xpNeeded = xpNeeded[i];
    RanksAndXP::trooperRanks.Add(r);
  }
}

namespace {
int RecordBox(const char* caption, const char* text, void* user) {
  auto* log = static_cast<BoxLog*>(user);
  // A std::string must not be built from a null pointer, so a missing caption or text is recorded
  // as empty. Both lists grow together, and entry i of each belongs to the same box.
  log->captions.push_back(caption ? caption : "");
  log->texts.push_back(text ? text : "");
  return OS_ERRORBOX_IGNORE;
}
}  // namespace

// The hook keeps a pointer to this object, which must therefore stay in place until the destructor
// removes the hook. Removal sets no hook at all instead of an earlier one, so use one log at a
// time.
BoxLog::BoxLog() { OS_SetErrorBoxHook(&RecordBox, this); }
BoxLog::~BoxLog() { OS_SetErrorBoxHook(nullptr, nullptr); }

EntityType* SceneEntity::GetEntityType() const {
  return entityTemplate ? entityTemplate->GetEntityType() : nullptr;
}

SceneGame::SceneGame(int32_t widthMeters, int32_t heightMeters) {
  collisionWorld = new CollisionWorld(false);
  collisionWorld->Init();
  previous_ = g_CurrentGame;
  g_CurrentGame = this;
  map = new Map(nullptr);
  map->terrainWidth = widthMeters;
  map->terrainHeight = heightMeters;
  pathfinder->Init(widthMeters, heightMeters, 0);
}

SceneGame::~SceneGame() {
  // The map is unloaded while g_CurrentGame still points at this game.
  UnloadMap();
  // If the global already held this object when the constructor saved it, restoring it would leave
  // a pointer to a destroyed game, so null is stored instead.
  g_CurrentGame = previous_ == this ? nullptr : previous_;
}

SceneEntity* SceneGame::AddBox(const char* templateName, const Vector3& centre, const Vector3& halfExtents,
                               float yawDegrees) {
  Entity_Template* t = g_ObjectLibrary ? g_ObjectLibrary->GetEntity(templateName) : nullptr;
  // EXPECT is used because ASSERT cannot return from a function with a result. An unknown name
  // fails the test and yields null, which the caller must be ready for.
  EXPECT_NE(t, nullptr) << templateName;
  if (!t) return nullptr;
  auto* e = new SceneEntity(t);
  e->SetId(NewEntityId(false));
  CollisionShape box;
  box.kind = CollisionShape::KIND_BOX;
  box.halfExtents = halfExtents;
  e->shapes.Add(box);
  Matrix3 rotation;
  rotation.SetFromEulerAngles(0.0f, yawDegrees, 0.0f);
  e->AssignTransform(1.0f, centre, rotation);
  // Bounds are in the entity's own space, without centre or yaw: half extents (2, 1, 0.5) give
  // -2..2, -1..1 and -0.5..0.5, a box 4 by 2 by 1. Init follows once id, shape, transform and
  // bounds are all set.
  e->SetLocalBounds(-halfExtents, halfExtents);
  e->Init();
  return e;
}

void SceneGame::FinishGrid() { pathfinder->Finalize(0x2000, false); }

}  // namespace gameplaytest
