#pragma once
// The map generator: fills an outlined area with tiles of the tile library.
// From one root anchor on the area's edge it repeatedly takes the oldest
// open anchor, lists the tiles that fit there and places one at random,
// opening the new tile's anchors; an anchor that must be met but has no
// candidate left removes the tile that made it, and every later one, and
// tries again. A state machine advanced one step at a time, the same way for
// the same seed. Plain C++: no window, GL or GUI.
#include <cstdint>
#include <vector>

#include "client/editor/tags.h"
#include "core/maths.h"

class Entity_Client;
class MapGenTileSet;
class RandControl_Client;
struct sMapGenTile;

class MapGen {
 public:
  enum eState : int32_t { STATE_CHOOSING = 0, STATE_TRYING = 1, STATE_DONE = 2, STATE_FAILED = 3 };
  static constexpr uint32_t kFirstCounter = 1223;
  // Every run ends: a search this long is given up.
  static constexpr int32_t kMaxSteps = 1000000;
  static constexpr int32_t kMaxGridSide = 2048;

  struct sAnchor {
    float x = 0.0f, z = 0.0f;
    uint8_t direction = 0;  // 0 +x, 1 +z, 2 -x, 3 -z, 4 any
    uint8_t optional = 0;
    sTagMask tags;
    uint32_t priority = 0;
    int32_t owner = -1;  // uid of the placed tile that made it
    uint8_t built = 0;
    std::vector<uint32_t> candidates;  // tile 0-15, tile anchor 16-23 (signed), direction 24-31
  };
  struct sPlacedTile {
    int32_t tile = 0;
    uint32_t uid = 0;
    float x = 0.0f, z = 0.0f;
    uint8_t turn = 0;
    bool operator==(const sPlacedTile& o) const {
      return tile == o.tile && uid == o.uid && x == o.x && z == o.z && turn == o.turn;
    }
  };
  struct sRect {
    float x0 = 0.0f, z0 = 0.0f, x1 = 0.0f, z1 = 0.0f;
  };
  struct sRequiredPoint {
    float x = 0.0f, z = 0.0f;
    sTagMask tags;
  };
  struct sLimit {
    sTagMask tags;
    int32_t minimum = 0, maximum = 0, count = 0;
  };
  struct sSegment {
    float x = 0.0f, z = 0.0f;
    float invDx = 0.0f, invDz = 0.0f;
    float length = 0.0f;
  };

  explicit MapGen(const MapGenTileSet* tiles = nullptr);
  // Back to an empty run: counter 1223, state 0; the seed stays.
  void Reset();
  // Segments, bounds, grid and area from the outline; false (with the reason
  // in setupError) for an outline that cannot be filled.
  bool SetupArea();
  uint32_t Random();
  void Step();
  void FindCandidates(const sAnchor& anchor, std::vector<uint32_t>& out);
  bool FitTest(int32_t tile, int32_t turn, float x, float z);
  void PlaceTile(uint32_t candidate, float anchorX, float anchorZ);
  void RemoveTile(uint32_t uid, bool rebuild);
  bool IsComplete();

  // ---- set-up and result in the map (editor only)
  // The room-fill set-up for one placed tile of the main generator.
  void SetupRoomFill(const sPlacedTile& room);
  // (Re)creates the map entities of the placed tiles: one merged wall, one
  // door per connection, room contents.
  void Build();
  void DeleteGenerated();
  // A generated entity deleted elsewhere leaves the lists.
  void ForgetEntity(const Entity_Client* entity);

  // The placed rectangle of a tile at P with turn r.
  static sRect PlacedRect(float width, float height, int32_t turn, float x, float z);
  // Tests 1 to `last` of FitTest for any tile record (subtiles too).
  bool FitTestTile(const sMapGenTile& tile, int32_t turn, float x, float z, int32_t last);
  // The (tile, turn, P) of a candidate met at anchor A.
  void Resolve(uint32_t candidate, float anchorX, float anchorZ, int32_t& tile, int32_t& turn, float& x,
               float& z) const;

  const MapGenTileSet* library;
  std::vector<sAnchor> takenOver;
  std::vector<Vector2> outline;
  std::vector<sSegment> segments;
  float bounds[4] = {};  // min x, min z, max x, max z, widened by 0.02
  std::vector<uint64_t> grid;
  int32_t gridWidth = 0, gridHeight = 0;
  float area = 0.0f;
  std::vector<sPlacedTile> placed;
  std::vector<sRect> placedRects;
  // One list per placed tile (the first the generated wall): owned until kept.
  std::vector<std::vector<Entity_Client*>> generated;
  uint32_t nextUid = 1;
  int32_t state = STATE_CHOOSING;
  int32_t current = -1;
  std::vector<sAnchor> open;
  std::vector<sAnchor> closed;
  std::vector<sAnchor> blocked;
  std::vector<sAnchor> connections;
  std::vector<sRequiredPoint> required;
  std::vector<sLimit> limits;
  // Tiles may not touch it; empty unless a caller sets it.
  bool exclusionSet = false;
  float exclusion[4] = {};
  uint32_t seed = 0;
  uint32_t counter = kFirstCounter;
  bool fillMode = false;
  int32_t steps = 0;
  int32_t fullChecks = 0;
  char setupError[128] = {};

 private:
  const sMapGenTile* TileAt(int32_t index) const;
  void Fail(const char* why);
  bool OverLimit(const sMapGenTile& tile) const;
};

// The main generator and the one that furnishes rooms.
extern MapGen g_MapGen;
extern MapGen g_MapGenRoomFill;

// Sets the main generator up from the map's first random control: its
// targets' polygons outline the area, its place and facing give the root
// anchor. False (with the reason in setupError) when nothing can be run.
bool MapGen_SetupFromRandControl(MapGen& generator, RandControl_Client* root);
