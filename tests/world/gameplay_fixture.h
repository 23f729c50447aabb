#pragma once
// Fixtures of the gameplay tests: a small catalogue read from XML text, the
// trooper rank table, a recorder for the error box, and a game whose scene
// is made of boxes with chosen templates.
#include <string>
#include <vector>

#include "common/entity_common/entity_common.h"
#include "common/game_common/game_common.h"
#include "core/maths.h"
#include "common/objectlibrary/objectlibrary.h"

namespace gameplaytest {

// Equipment (firearm, ammunition, scope with range modifiers, armour,
// utility and support items), innate abilities and the entity templates of
// the scenes.
extern const char* const kCatalogueXml;

// A catalogue installed as g_ObjectLibrary for the test's life.
class Catalogue {
 public:
  explicit Catalogue(const char* xml = kCatalogueXml);
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;
  void Merge(const char* xml);
  // The trooper rank table: one rank per value, in order.
  static void SetRanks(const std::vector<int>& xpNeeded);

  ObjectLibrary lib;

 private:
  ObjectLibrary* previous_ = nullptr;
};

// Every error box from now on, answered with Ignore.
class BoxLog {
 public:
  BoxLog();
  ~BoxLog();
  std::vector<std::string> captions;
  std::vector<std::string> texts;
};

// The entity class of the scenes: its type is its template's.
class SceneEntity : public Entity_Common {
 public:
  explicit SceneEntity(Entity_Template* t) : Entity_Common(t) {}
  EntityType* GetEntityType() const override;
  bool IsActive() const override { return false; }
};

// A current game with a collision world, a map record and a navigation grid.
class SceneGame : public GameCommon {
 public:
  SceneGame(int32_t widthMeters, int32_t heightMeters);
  ~SceneGame() override;
  void Update(uint64_t) override {}
  BitPacker* Net_QueueMessage(bool, int32_t, uint32_t, void*, int32_t) override {
    return Net_ScratchStream();
  }
  void Net_OnRawMessageReceived(uint64_t, const void*, int32_t) override {}

  // A box of the named catalogue template centred at `centre`, turned by
  // `yawDegrees` about the vertical; registered under a new id (the game owns it).
  SceneEntity* AddBox(const char* templateName, const Vector3& centre, const Vector3& halfExtents,
                      float yawDegrees = 0.0f);
  // Borders and clearance of the grid, once the scene stands.
  void FinishGrid();

 private:
  GameCommon* previous_ = nullptr;
};

}  // namespace gameplaytest
