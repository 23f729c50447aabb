// The client's walls on the shipped sample house, with the real server in
// the same process: openings, meshes, occluders, breaches and cut points,
// and the line-of-sight sweep over the loaded house against a brute force.
#include "client_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/wall_client.h"
#include "client/editor/editor.h"
#include "client/scene/gamerenderer.h"
#include "client/visibilityedges.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/filemanager.h"
#include "core/netglobals.h"
#include "core/random.h"
#include "common/objectlibrary/objectlibrary.h"
#include "server/entities/wall_server.h"
#include "server/server_test_support.h"
#include "visibility_test_support.h"
#include "world_test_support.h"

using namespace cltest;
using vistest::Failure;

namespace {
constexpr uint32_t kWallId = 1;

// Positions of every tree, in tree order and pre-order.
std::vector<std::vector<Vector2>> Trees(const WallNetwork& network) {
  std::vector<std::vector<Vector2>> out;
  Array<Vector2> positions;
  for (const WallNode* root : network.trees) {
    if (!root) continue;
    positions.Clear();
    WallNode::CollectPositions(root, positions);
    out.emplace_back(positions.begin(), positions.end());
  }
  return out;
}

void ExpectSameNetworks(const WallNetwork& client, const WallNetwork& server) {
  const auto a = Trees(client), b = Trees(server);
  ASSERT_EQ(a.size(), b.size());
  for (size_t t = 0; t < a.size(); ++t) {
    ASSERT_EQ(a[t].size(), b[t].size()) << "tree " << t;
    for (size_t i = 0; i < a[t].size(); ++i) {
      EXPECT_NEAR(a[t][i].x, b[t][i].x, 1e-5f) << "tree " << t << " node " << i;
      EXPECT_NEAR(a[t][i].y, b[t][i].y, 1e-5f) << "tree " << t << " node " << i;
    }
  }
}

float SignedArea(const Array<Vector2>& loop) {
  float sum = 0.0f;
  for (int32_t i = 0; i < loop.count; ++i) {
    const Vector2 a = loop[i], b = loop[(i + 1) % loop.count];
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5f * sum;
}

float Farthest(const Array<Vector2>& polygon) {
  float best = 0.0f;
  for (int32_t i = 1; i < polygon.count; ++i) best = std::fmax(best, (polygon[i] - polygon[0]).Length());
  return best;
}

class Walls : public World {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(World::SetUp());
    if (IsSkipped()) return;
    if (g_GameRenderer) g_GameRenderer->rebuildStaticOccluders = false;
    ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }, 20));
  }
  void TearDown() override {
    delete g_Editor;
    World::TearDown();
  }
  void Restart() {
    ASSERT_NO_FATAL_FAILURE(World::Restart());
    wall = dynamic_cast<Wall_Client*>(client->GetEntity(kWallId));
    serverWall = dynamic_cast<Wall_Server*>(server->GetEntity(kWallId));
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(serverWall, nullptr);
  }
  // A charge on the server's wall at a world point; the event reaches the client.
  void Breach(const Vector3& at) {
    auto charge = std::unique_ptr<Equipment_Template>(Equipment_Template::CreateByTypeName("ExplosiveCharge"));
    charge->Add("area1WidthMeters", 1.1f);
    sDamageInfo info;
    info.damage = 100.0f;
    info.kind = 2;
    info.equipment = charge.get();
    info.hitPosition = at;
    info.direction = Vector3(1, 0, 0);
    g_CurrentGame = server;
    const int32_t nodes = serverWall->network.CountNodes();
    serverWall->TakeDamage(info);
    ASSERT_NE(serverWall->network.CountNodes(), nodes) << "the server cut nothing";
    for (int32_t i = 0; i < 10; ++i) Step();
    g_CurrentGame = client;
  }
  int32_t Debris() const {
    int32_t n = 0;
    for (LinkedList<Entity_Client>* e = client->entityList.first; e; e = e->next)
      n += e->owner->GetId() > 4096 && std::string(e->owner->templateName) == "Debris Rubble";
    return n;
  }

  Wall_Client* wall = nullptr;
  Wall_Server* serverWall = nullptr;
};
}  // namespace

TEST_F(Walls, TheSampleWallMatchesTheServersWithOneOutwardPolygonPerTree) {
  ASSERT_NO_FATAL_FAILURE(Restart());
  // Doors and the window cut the same openings on both sides.
  ExpectSameNetworks(wall->network, serverWall->network);
  EXPECT_GT(wall->network.CountNodes(), 9);
  ASSERT_EQ(wall->visionPolygons.Count(), int32_t(Trees(wall->network).size()));
  uint16_t first = 0, count = 0;
  ASSERT_TRUE(g_VisibilityEdges->FindOwner(wall->GetId(), first, count));
  EXPECT_EQ(count, wall->visionPolygons.Count());
  for (const Array<Vector2>* p : wall->visionPolygons) EXPECT_GT(SignedArea(*p), 0.0f);
  // Two instances (top, sides) per tree, a collision prism per segment.
  EXPECT_EQ(wall->renderInstances.Count(), 2 * wall->visionPolygons.Count());
  EXPECT_GT(wall->shapes.Count(), 8);
  // The bounds hold the house.
  EXPECT_LE(wall->worldBoundsMin.x, -8.0f);
  EXPECT_GE(wall->worldBoundsMax.z, 5.0f);
  // Saved with every opening.
  const tinyxml2::XMLElement* tree = wall->networkCopy->FirstChildElement("tree");
  ASSERT_NE(tree, nullptr);
  WallNetwork reloaded;
  reloaded.LoadXML(tree);
  ExpectSameNetworks(reloaded, wall->network);
  // Picking: a point on the south wall hits it and names a node.
  float along = -1.0f;
  int32_t node = 0;
  EXPECT_TRUE(wall->IntersectRay(Vector3(6.0f, 0.0f, -5.05f), Vector3(), along, &node));
  EXPECT_NE(node, 0);
  EXPECT_FALSE(wall->IntersectRay(Vector3(-4.0f, 0.0f, 0.0f), Vector3(), along, &node));
  EXPECT_EQ(node, 0);
}

TEST_F(Walls, TheSweepOverTheLoadedHouseAgreesWithTheBruteForce) {
  ASSERT_NO_FATAL_FAILURE(Restart());
  VisibilityEdges& store = *g_VisibilityEdges;
  struct Cone {
    float fov, radius;
    Vector3 direction;
  };
  std::vector<Cone> cones;
  for (float fov : {30.0f, 90.0f, 359.0f, 360.0f})
    for (float radius : {0.0f, 0.65f, 3.0f})
      for (const Vector3& d : {Vector3(1, 0, 0), Vector3(-1, 0, 0), Vector3(-1, 0, 1e-4f)})
        cones.push_back({fov, radius, d});
  // A 1 m grid in and around the house, eyes 1 cm from wall faces, at door jambs.
  std::vector<Vector2> eyes;
  for (float x = -11.0f; x <= 11.0f; x += 1.0f)
    for (float z = -8.0f; z <= 8.0f; z += 1.0f) eyes.push_back(Vector2(x, z));
  const float face = 0.15f + 0.01f;  // half the 0.3 m band, and 1 cm
  for (const Vector2 e : {Vector2(-6, -5 + face), Vector2(-6, -5 - face), Vector2(-face, 2), Vector2(face, -3),
                          Vector2(-8 + face, 0), Vector2(8 - face, 3), Vector2(5, face), Vector2(2, -face)})
    eyes.push_back(e);
  // Jambs: beside the front door's gap (door at x -4.45 on z -5) and the partition door (z 2.95 on x 0).
  for (const Vector2 e : {Vector2(-5.0f, -4.8f), Vector2(-3.9f, -4.8f), Vector2(-0.2f, 2.4f), Vector2(0.2f, 3.5f)})
    eyes.push_back(e);

  std::vector<Failure> failures;
  int32_t compared = 0;
  Array<Vector2> polygon;
  for (size_t k = 0; k < eyes.size(); ++k) {
    const Vector2 eye = eyes[k];
    const bool special = k + 12 >= eyes.size();
    // Every eye: the full circle and three cones of the table in turn; the
    // chosen eyes at faces and jambs: every cone.
    for (size_t c = 0; c < cones.size(); ++c) {
      if (!special && (c + k) % 12 != 0) continue;
      const Cone& cone = cones[c];
      store.ComputeCone(Vector3(eye.x, 1.5f, eye.y), cone.direction, cone.fov, cone.radius, polygon);
      const auto edges =
          vistest::FrontEdges(store, eye, cone.fov < 360.0f ? vistest::ArcPoints(cone.radius) - 1 : 0);
      compared += vistest::CompareWithBruteForce(polygon, eye, edges, 0.0f, 720, failures,
                                                 "eye " + std::to_string(eye.x) + "," + std::to_string(eye.y) +
                                                     " fov " + std::to_string(cone.fov) + " r " +
                                                     std::to_string(cone.radius));
    }
    store.ComputeAround(eye, 100.0f, polygon);  // beyond the map: the clip only adds samples
    compared += vistest::CompareWithBruteForce(polygon, eye, vistest::FrontEdges(store, eye, 0), 100.0f, 720,
                                               failures, "around " + std::to_string(eye.x) + "," +
                                                             std::to_string(eye.y));
  }
  EXPECT_GT(compared, 300000);
  for (const Failure& f : failures) ADD_FAILURE() << f.what;
}

TEST_F(Walls, ABreachOverTheLoopBackOpensTheWallLaysDebrisAndKeepsTheDoors) {
  ASSERT_NO_FATAL_FAILURE(Restart());
  Array<Vector2> cone;
  const Vector3 eye(-6.0f, 1.5f, 0.0f);
  g_VisibilityEdges->ComputeCone(eye, Vector3(-1, 0, 0), 30.0f, 0.0f, cone);
  EXPECT_LT(Farthest(cone), 2.5f);  // the west wall 2 m away
  const int32_t debrisBefore = Debris();

  ASSERT_NO_FATAL_FAILURE(Breach(Vector3(-8.0f, 1.0f, 0.0f)));  // the west wall of the west room
  ExpectSameNetworks(wall->network, serverWall->network);
  EXPECT_TRUE(g_GameRenderer->rebuildStaticOccluders);
  // The west room's cone reaches outside through the hole.
  g_VisibilityEdges->ComputeCone(eye, Vector3(-1, 0, 0), 30.0f, 0.0f, cone);
  EXPECT_GT(Farthest(cone), 10.0f);
  // Debris as the server's cut records predict, spaced along the removed walls.
  int32_t expected = 0;
  Vector2 at[256];
  for (const WallNetwork::sCut& cut : serverWall->network.cuts)
    expected += Wall_Client::DebrisPlacements(cut, 0.3f, wall->debrisSpacing, at, 256);
  EXPECT_GT(wall->debrisSpacing, 0.0f);
  EXPECT_GT(expected, 0);
  EXPECT_EQ(Debris() - debrisBefore, expected);

  // A later breach elsewhere keeps the first hole and the door openings.
  ASSERT_NO_FATAL_FAILURE(Breach(Vector3(6.0f, 1.0f, 5.0f)));
  ExpectSameNetworks(wall->network, serverWall->network);
  g_VisibilityEdges->ComputeCone(eye, Vector3(-1, 0, 0), 30.0f, 0.0f, cone);
  EXPECT_GT(Farthest(cone), 10.0f);
  // Through the front door's gap (the door itself stands open or shut: look past its frame).
  WallNetwork fresh;
  fresh.LoadXML(wall->networkCopy->FirstChildElement("tree"));
  ExpectSameNetworks(fresh, serverWall->network);
}

TEST_F(Walls, HostileBreachEventsChangeNothingAndAreToldOnceASecond) {
  ASSERT_NO_FATAL_FAILURE(Restart());
  nettest::LogCapture log;
  const auto before = Trees(wall->network);
  const int32_t shapes = wall->shapes.Count();
  struct {
    const char* what;
    std::vector<float> fields;
  } const kCases[] = {
      {"short", {1.0f, 2.0f}},
      {"x not finite", {NAN, 0.0f, 1.0f}},
      {"z infinite", {-8.0f, INFINITY, 1.0f}},
      {"radius 0", {-8.0f, 0.0f, 0.0f}},
      {"radius negative", {-8.0f, 0.0f, -1.0f}},
      {"radius beyond 64 m", {-8.0f, 0.0f, 64.5f}},
      {"radius not finite", {-8.0f, 0.0f, NAN}},
  };
  for (const auto& c : kCases) {
    uint8_t bytes[64] = {};
    BitPacker out;
    out.Init(bytes, sizeof(bytes));
    for (float f : c.fields) out.WriteFloatRaw(f);
    BitPacker in;
    in.Init(bytes, int32_t(c.fields.size() * 4));
    wall->Net_OnEntityEvent(1, Wall_Client::kBreachEvent, 0, &in);
    EXPECT_EQ(Trees(wall->network), before) << c.what;
    EXPECT_EQ(wall->shapes.Count(), shapes) << c.what;
  }
  EXPECT_FALSE(g_GameRenderer->rebuildStaticOccluders);
  // Two kinds of fault: at most a line each within the second.
  EXPECT_LE(log.Count("breach"), 2);
}

TEST_F(Walls, CutPointsOpenTheCollisionUntilRemoved) {
  ASSERT_NO_FATAL_FAILURE(Restart());
  const int32_t shapes = wall->shapes.Count();
  const int32_t nodes = wall->network.CountNodes();
  const int32_t meshes = wall->renderInstances.Count();
  // Unknown: nothing.
  EXPECT_FALSE(Wall_Client::RemoveCutPoint(100.0f, 0.0f, 100.0f));
  wall->AddCutPoint(Vector3(6.0f, 0.0f, -5.0f));
  wall->AddCutPoint(Vector3(-8.0f, 0.0f, -2.0f));
  const int32_t cutNodes = wall->network.CountNodes();
  EXPECT_GT(cutNodes, nodes);
  EXPECT_GT(wall->shapes.Count(), shapes);  // split walls
  EXPECT_EQ(wall->renderInstances.Count(), meshes);  // collision only
  // A breach keeps the cut points applied.
  ASSERT_NO_FATAL_FAILURE(Breach(Vector3(-8.0f, 1.0f, 3.0f)));
  EXPECT_GT(wall->network.CountNodes(), serverWall->network.CountNodes());
  // Removing one (within 1 cm) reopens the other only; the copy holds no cut points.
  EXPECT_TRUE(Wall_Client::RemoveCutPoint(6.005f, 0.0f, -4.995f));
  EXPECT_EQ(wall->cutPoints.Count(), 1);
  EXPECT_GT(wall->network.CountNodes(), serverWall->network.CountNodes());
  EXPECT_TRUE(Wall_Client::RemoveCutPoint(-8.0f, 0.0f, -2.0f));
  EXPECT_TRUE(wall->cutPoints.IsEmpty());
  ExpectSameNetworks(wall->network, serverWall->network);
  EXPECT_FALSE(Wall_Client::RemoveCutPoint(-8.0f, 0.0f, -2.0f));
}

TEST_F(Walls, TheEditorCutsNoOpenings) {
  g_CurrentGame = client;
  client->currentMapIndex = client->FindMap(kSampleMap);
  new Editor;
  Game::RestartMap();
  Step();
  auto* w = dynamic_cast<Wall_Client*>(client->GetEntity(kWallId));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->network.CountNodes(), 9);
  // Written back as the map holds it: the "Wall" child element.
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = doc.NewElement("Entity");
  doc.InsertEndChild(e);
  w->SerializeXMLWrite(e);
  const tinyxml2::XMLElement* child = e->FirstChildElement("Wall");
  ASSERT_NE(child, nullptr);
  WallNetwork back;
  back.LoadXML(child);
  ExpectSameNetworks(back, w->network);
}

TEST(WallMeshes, SidesAndTopFollowTheOutline) {
  // A 2 x 1 rectangle, wound as band outlines come (negative area).
  Array<Vector2> outline;
  for (const Vector2 p : {Vector2(0, 0), Vector2(0, 1), Vector2(2, 1), Vector2(2, 0)}) outline.Add(p);
  Wall_Client::sBandMesh sides;
  const float h = 2.5f, s = 0.2f;
  Wall_Client::BuildSideMesh(outline, 0, 4, h, s, sides);
  ASSERT_EQ(sides.positions.Count(), 16);
  ASSERT_EQ(sides.indices.Count(), 24);
  const float lengths[4] = {1, 2, 1, 2};
  for (int32_t k = 0; k < 4; ++k) {
    const Vector3 a = sides.positions[2 * k], b = sides.positions[2 * k + 1];
    const Vector3 top = sides.positions[2 * (4 + k)];
    EXPECT_EQ(a, Vector3(outline[k].x, 0, outline[k].y)) << k;
    EXPECT_EQ(b.y, 0.0f);
    EXPECT_EQ(top, Vector3(b.x, h, b.z)) << k;
    EXPECT_EQ(sides.positions[2 * (4 + k) + 1], Vector3(a.x, h, a.z)) << k;
    EXPECT_FLOAT_EQ(sides.texCoords[2 * k + 1].x, lengths[k] * s) << k;
    EXPECT_EQ(sides.texCoords[2 * (4 + k)].y, 1.0f);
    // Outward: away from the rectangle's centre.
    const Vector3 n = sides.normals[2 * k];
    const Vector3 mid = (a + b) * 0.5f - Vector3(1.0f, 0.0f, 0.5f);
    EXPECT_GT(n.x * mid.x + n.z * mid.z, 0.0f) << k;
    for (int32_t v = 0; v < 6; ++v) EXPECT_LT(sides.indices[6 * k + v], 16);
  }
  Array<Vector2> band, uv;
  for (int32_t i = 0; i < 6; ++i) {
    band.Add(Vector2(float(i), 1.0f));
    uv.Add(Vector2(0.5f, float(i)));
  }
  Wall_Client::sBandMesh topMesh;
  Wall_Client::BuildTopMesh(band, uv, h, topMesh);
  ASSERT_EQ(topMesh.positions.Count(), 6);
  EXPECT_TRUE(topMesh.indices.IsEmpty());
  EXPECT_EQ(topMesh.positions[3], Vector3(3, h, 1));
  EXPECT_EQ(topMesh.texCoords[3], Vector2(0.5f, 3));
}

TEST(WallMeshes, DebrisIsSpacedAlongTheRemovedWall) {
  struct {
    float length, spacing;
    int32_t pieces;
  } const kCases[] = {{2.5f, 1.0f, 3}, {2.0f, 1.0f, 3}, {0.5f, 1.0f, 1}, {0.0f, 1.0f, 0}, {2.0f, 0.0f, 0}};
  for (const auto& c : kCases) {
    WallNetwork::sCut cut;
    cut.x = 1.0f;
    cut.dirX = 1.0f;
    cut.length = c.length;
    Vector2 at[16];
    const int32_t n = Wall_Client::DebrisPlacements(cut, 0.3f, c.spacing, at, 16);
    EXPECT_EQ(n, c.pieces) << c.length;
    if (n == 0) continue;
    // The last piece half a spacing back from the far end of the gap.
    EXPECT_NEAR(at[n - 1].x, 1.0f + c.length + 0.15f - c.spacing * 0.5f, 1e-5f);
    if (n > 1) {
      EXPECT_NEAR(at[1].x - at[0].x, c.spacing, 1e-5f);
    }
  }
}
