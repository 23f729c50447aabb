// Wall networks: node ids and the registry, editing, searches and the XML form
// (exact examples, random round trips, broken files).
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <random>
#include <string>

#include "wall_test_util.h"

namespace {
using walltest::Add;
using walltest::Dump;

// Returns the XML in the printer's compact form, without line breaks or indentation, so tests can
// compare it as one exact string.
std::string Save(const WallNetwork& net) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = doc.NewElement("Wall");
  doc.InsertEndChild(e);
  net.SaveXML(e);
  tinyxml2::XMLPrinter printer(nullptr, true);
  doc.Print(&printer);
  return printer.CStr();
}

// A parse failure ends this helper and not the calling test, and net then keeps what it held
// before.
void Load(WallNetwork& net, const std::string& xml) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
  net.LoadXML(doc.RootElement());
}

// Every registered node belongs to a live network: nothing leaked, nothing freed twice.
void ExpectRegistryHolds(int32_t nodes) { EXPECT_EQ(int32_t(g_WallNodeIds.size()), nodes); }
}  // namespace

TEST(WallNetwork, IdsAreProcessWideAndNeverReused) {
  // Resetting the counter below would hand out ids of nodes still alive, so earlier tests must
  // have released all of theirs.
  ASSERT_TRUE(g_WallNodeIds.empty());
  EXPECT_GE(g_WallNodeIds.bucket_count(), 8u);
  EXPECT_EQ(g_WallNodeIds.max_load_factor(), 1.0f);
  // Ids now follow the order of construction across both networks: a's root 0, c1 1, b's root 2,
  // c2 3.
  g_NextWallNodeId = 0;
  WallNetwork a;  // its root takes id 0
  WallNode* root = a.trees[0];
  EXPECT_EQ(root->id, 0u);
  WallNode* c1 = Add(root, 1, 0);
  WallNetwork b;
  WallNode* c2 = Add(b.trees[0], 2, 0);
  EXPECT_EQ(c1->id, 1u);
  EXPECT_EQ(b.trees[0]->id, 2u);
  EXPECT_EQ(c2->id, 3u);
  EXPECT_EQ(g_WallNodeIds.at(3), c2);
  // Id 0 names the network's own first root; others are found across networks.
  EXPECT_EQ(b.FindNode(0), b.trees[0]);
  // c1 belongs to network a but is found through b, because ids other than 0 are looked up in the
  // shared registry.
  EXPECT_EQ(b.FindNode(1), c1);
  EXPECT_EQ(a.FindNode(12345), nullptr);

  // Unlinked first, so the parent keeps no pointer to the node that is deleted next.
  b.trees[0]->RemoveChild(c2);
  WallNode::Delete(c2);
  EXPECT_EQ(b.FindNode(3), nullptr);
  // A node on the stack is registered like any other. It accounts for the extra 1 in the count at
  // the end of this test.
  WallNode fresh;
  EXPECT_EQ(fresh.id, 4u);  // 3 is not reused
  b.Clear();
  // Clear drops the root made by the constructor too, so there is no first root left for id 0 to
  // name.
  EXPECT_EQ(b.trees.Count(), 0);
  EXPECT_EQ(b.FindNode(0), nullptr);
  ExpectRegistryHolds(a.CountNodes() + 1);
}

TEST(WallNetwork, EditingKeepsFiveChildrenAndSplitsWalls) {
  WallNetwork net;
  WallNode* root = net.trees[0];
  WallNode* kids[5];
  for (int i = 0; i < 5; ++i) kids[i] = Add(root, float(i + 1), 1.0f);
  WallNode extra;
  // A refused child stays unattached, so the caller still owns it. Here it lives on the stack and
  // must not be deleted by the tree.
  EXPECT_FALSE(root->AddChild(&extra));
  EXPECT_EQ(root->childCount, 5);
  EXPECT_EQ(extra.parent, nullptr);

  // A new node at (1, 0.5) takes child 2's slot and holds it as only child.
  WallNode* mid = WallNode::InsertAbove(Vector2(1.0f, 0.5f), kids[2]);
  EXPECT_EQ(root->children[2], mid);
  EXPECT_EQ(mid->parent, root);
  EXPECT_EQ(mid->childCount, 1);
  EXPECT_EQ(mid->children[0], kids[2]);
  EXPECT_EQ(kids[2]->parent, mid);
  // The new node replaces its child in the same slot, so a wall can be split even when the parent
  // already has five children.
  EXPECT_EQ(root->childCount, 5);

  // Above a root: a new root the caller puts into the trees.
  WallNode* top = WallNode::InsertAbove(Vector2(-1.0f, 0.0f), root);
  EXPECT_EQ(top->parent, nullptr);
  EXPECT_EQ(root->parent, top);
  // InsertAbove does not know the network. Without this the trees would still start at the old
  // root and miss the new one.
  net.trees[0] = top;
  // The new root, the old root, its five original children and the inserted node; extra was
  // refused and is not counted.
  EXPECT_EQ(net.CountNodes(), 8);

  Array<Vector2> pos;
  WallNode::CollectPositions(top, pos);
  ASSERT_EQ(pos.Count(), 8);
  EXPECT_EQ(pos[0], Vector2(-1, 0));
  EXPECT_EQ(pos[1], Vector2(0, 0));
  EXPECT_EQ(pos[2], Vector2(1, 1));
  EXPECT_EQ(pos[4], Vector2(1, 0.5f));  // pre-order: mid, then its child
  EXPECT_EQ(pos[5], Vector2(3, 1));
  // ExpandBounds widens the box it is given and does not reset it, so the start values have to lie
  // within the tree's extent.
  Vector2 lo(0, 0), hi(0, 0);
  WallNode::ExpandBounds(top, lo, hi);
  EXPECT_EQ(lo, Vector2(-1, 0));
  EXPECT_EQ(hi, Vector2(5, 1));
}

TEST(WallNetwork, FindNearestNodesSegmentsAndTreeOrder) {
  WallNetwork net;
  WallNode* root = net.trees[0];
  WallNode* a = Add(root, 4, 0);
  WallNode* b = Add(a, 4, 4);
  WallNode* t1 = new WallNode(10, 0);
  Add(t1, 10, 4);
  net.trees.Add(t1);

  struct Case {
    const char* what;
    Vector2 point;
    const WallNode* node;
    // On a wall, the fraction of the way from the returned child back to its parent. For x = 1 on
    // the wall from 0 to 4 that is (4 - 1) / 4 = 0.75. A hit on a node gives 0.
    float t;
  } cases[] = {
      {"root square edge is inclusive", {0.25f, -0.25f}, root, 0.0f},
      {"node hit", {4.1f, 3.9f}, b, 0.0f},
      {"segment from the child end", {1.0f, 0.1f}, a, 0.75f},
      {"second wall", {3.9f, 1.0f}, b, 0.75f},
      {"second tree", {10.1f, 2.0f}, t1->children[0], 0.5f},
      {"miss", {2.0f, 2.0f}, nullptr, 0.0f},
      {"beyond the end", {-0.5f, 0.0f}, nullptr, 0.0f},
  };
  for (const Case& c : cases) {
    WallNode* node = nullptr;
    // Starts at a value no result has, which shows that a miss sets it to 0 as well.
    float t = -1.0f;
    // A width of 0.5 reaches 0.25 to each side, so the point (0.25, -0.25) still hits the root's
    // square.
    const bool hit = net.FindNearest(0.5f, c.point, node, t);
    EXPECT_EQ(hit, c.node != nullptr) << c.what;
    EXPECT_EQ(node, c.node) << c.what;
    EXPECT_NEAR(t, c.t, 1e-6f) << c.what;
  }

  // Tree 0 gives a far segment hit, tree 1 a nearer one: tree 0's stands.
  WallNetwork two;
  Add(two.trees[0], 4, 0);
  WallNode* r1 = new WallNode(0, 0.3f);
  WallNode* near = Add(r1, 4, 0.3f);
  two.trees.Add(r1);
  WallNode* node = nullptr;
  float t = 0;
  // The walls are 0.25 and 0.05 away, and both are within the reach of 0.3. The first tree with a
  // hit wins, so the order of trees matters more than distance.
  ASSERT_TRUE(two.FindNearest(0.6f, Vector2(2.0f, 0.25f), node, t));
  EXPECT_EQ(node, two.trees[0]->children[0]);
  EXPECT_NE(node, near);
  // A zero-length wall is skipped, not divided by.
  WallNetwork zero;
  Add(zero.trees[0], 0, 0);
  // The point is too far from both nodes for a hit on them, so just the wall itself could answer.
  EXPECT_FALSE(zero.FindNearest(0.5f, Vector2(0.0f, 1.0f), node, t));
}

TEST(WallNetwork, SavesThePartExamplesExactly) {
  WallNetwork one;
  Add(one.trees[0], 4, 0);
  EXPECT_EQ(Save(one),
            "<Wall numTrees=\"1\" numNodes=\"2\"><Branch parent=\"0\" p0=\"0 0\" p1=\"4 0\"/></Wall>");

  WallNetwork fork;
  // A branch follows the first child downwards and numbers the nodes as it goes. A further child
  // starts a new branch that names its parent's number, here 0 for the node p3.
  WallNode* a = Add(fork.trees[0], 1, 1);
  Add(a, 2, 2);
  Add(fork.trees[0], -1.5f, 0.125f);
  EXPECT_EQ(Save(fork),
            "<Wall numTrees=\"1\" numNodes=\"4\"><Branch parent=\"0\" p0=\"0 0\" p1=\"1 1\" p2=\"2 2\"/>"
            "<Branch parent=\"0\" p3=\"-1.5 0.125\"/></Wall>");

  // A second tree: its first branch carries "tree" and its root's number;
  // the branch holding a node with several children gets "tree" again.
  WallNetwork forest;
  Add(forest.trees[0], 4, 0);
  // 0.1 has no exact float, so it is written with nine significant digits, enough to read the same
  // value back.
  WallNode* r1 = new WallNode(0.1f, 5);
  Add(r1, 1, 5);
  Add(r1, 0, 6);
  forest.trees.Add(r1);
  EXPECT_EQ(Save(forest),
            "<Wall numTrees=\"2\" numNodes=\"5\"><Branch parent=\"0\" p0=\"0 0\" p1=\"4 0\"/>"
            "<Branch parent=\"2\" tree=\"1\" p2=\"0.100000001 5\" p3=\"1 5\"/><Branch parent=\"2\" p4=\"0 "
            "6\"/></Wall>");

  // Nothing at all without trees; null roots are skipped.
  WallNetwork none;
  none.Clear();
  EXPECT_EQ(Save(none), "<Wall/>");
  none.trees.Add(nullptr);
  EXPECT_EQ(Save(none), "<Wall/>");

  for (WallNetwork* net : {&one, &fork, &forest}) {
    WallNetwork back;
    Load(back, Save(*net));
    EXPECT_EQ(Dump(back), Dump(*net));
    // Saving again must give the same text, which also pins the numbering and the way the branches
    // are split.
    EXPECT_EQ(Save(back), Save(*net));
  }
}

TEST(WallNetwork, ReadsTheLooseForms) {
  struct Case {
    const char* what;
    const char* xml;
    const char* dump;
  } cases[] = {
      {"numTrees 0 gives one entry", "<Wall numTrees=\"0\"/>", "T:null\n"},
      {"absent counts", "<Wall><Branch p0=\"1 2\"/></Wall>", "T:null\n"},
      {"negative numTrees", "<Wall numTrees=\"-3\" numNodes=\"1\"><Branch p0=\"1 2\"/></Wall>",
       "T:(1 2)[0]\n"},
      {"any element name, running number across elements",
       "<Wall numTrees=\"1\" numNodes=\"3\"><A p0=\"0 0\" p1=\"1 0\"/><B parent=\"0\" p2=\"0 1\"/></Wall>",
       "T:(0 0)[2](1 0)[0](0 1)[0]\n"},
      {"first missing number ends the element",
       "<Wall numTrees=\"1\" numNodes=\"3\"><Branch p0=\"0 0\" p2=\"5 5\"/><Branch parent=\"0\" p1=\"1 1\" "
       "p2=\"2 2\"/></Wall>",
       "T:(0 0)[1](1 1)[1](2 2)[0]\n"},
      {"unparsable point ends the element",
       "<Wall numTrees=\"1\" numNodes=\"2\"><Branch p0=\"0 0\" p1=\"1\"/></Wall>", "T:(0 0)[0]\n"},
      {"a second root for a filled tree is dropped",
       "<Wall numTrees=\"1\" numNodes=\"3\"><Branch p0=\"0 0\"/><Branch parent=\"1\" p1=\"7 7\" p2=\"8 "
       "8\"/></Wall>",
       "T:(0 0)[0]\n"},
      {"two trees, the second left empty",
       "<Wall numTrees=\"2\" numNodes=\"2\"><Branch p0=\"0 0\" p1=\"1 0\"/></Wall>",
       "T:(0 0)[1](1 0)[0]\nT:null\n"},
  };
  for (const Case& c : cases) {
    WallNetwork net;
    Load(net, c.xml);
    EXPECT_EQ(Dump(net), c.dump) << c.what;
    // Nodes that the loader dropped, such as a second root, must have been deleted and not merely
    // left out of the trees.
    ExpectRegistryHolds(net.CountNodes());
  }
  // Has to exist before the load whose message it is to catch.
  walltest::LogCapture log;
  WallNetwork many;
  Load(many, "<Wall numTrees=\"100000\" numNodes=\"1\"><Branch tree=\"70000\" p0=\"1 1\"/></Wall>");
  // The tree count is cut down to the limit. Tree 70000 then lies outside the range, so its branch
  // leaves no node behind.
  EXPECT_EQ(many.trees.Count(), WallNetwork::kMaxLoadTrees);
  EXPECT_EQ(many.CountNodes(), 0);
  EXPECT_NE(log.Text().find("[Error] WallNetwork::LoadXML() numTrees 100000 is more than 65536"),
            std::string::npos);
}

TEST(WallNetwork, RandomForestsRoundTrip) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 40; ++round) {
    WallNetwork net;
    walltest::GrowRandomForest(net, rng, 1 + int(rng() % 4), 1 + int(rng() % 40));
    const std::string xml = Save(net);
    WallNetwork back;
    Load(back, xml);
    ASSERT_EQ(Dump(back), Dump(net)) << xml;
    // Comparing the text as well as the dump catches differences that the dump's rounding would
    // hide.
    EXPECT_EQ(Save(back), xml);
  }
}

TEST(WallNetwork, BrokenFilesLoadWithoutHarm) {
  struct Case {
    const char* file;
    const char* dump;
    const char* log;  // a line the load must write, or ""
  } cases[] = {
      {"broken_number_too_large.xml", "T:(0 0)[1](1 0)[0]\n", "node 2 beyond numNodes 2"},
      {"broken_unknown_parent.xml", "T:(0 0)[1](1 0)[0]\n", "names parent 7 that is not read yet"},
      {"broken_sixth_child.xml", "T:(0 0)[5](1 0)[0](0 1)[0](-1 0)[0](0 -1)[0](1 1)[0]\n",
       "would be a sixth child of node 0"},
      {"broken_cycle.xml", "T:(0 0)[1](1 0)[1](2 0)[0]\n", "node 3 names parent 4 that is not read yet"},
      {"broken_negative_counts.xml", "T:null\n", ""},
      {"broken_tree_index.xml", "T:(0 0)[1](1 0)[0]\n", "branch of tree 5 outside 0..0 skipped"},
      {"broken_huge_counts.xml", "T:(0 0)[1](1 0)[0]\n", "numNodes 2147483647 is more than 65536"},
      {"broken_not_numbers.xml", "T:(0 0)[0]\n", ""},
  };
  for (const Case& c : cases) {
    const std::string xml = bm2test::ReadFile(bm2test::SourceDir() + "/tests/world/wallnetwork/" + c.file);
    // Stops at a file that could not be read, which would otherwise look like a parse error.
    ASSERT_FALSE(xml.empty()) << c.file;
    walltest::LogCapture log;
    {
      // Both networks live in this inner block, so their destructors have run before the registry
      // is expected to be empty.
      WallNetwork net;
      Load(net, xml);
      EXPECT_EQ(Dump(net), c.dump) << c.file;
      // Checked before the second network is built, while the registry holds the nodes of this one
      // alone.
      ExpectRegistryHolds(net.CountNodes());
      // What it kept behaves: it saves and reads back the same.
      WallNetwork back;
      Load(back, Save(net));
      EXPECT_EQ(Dump(back), Dump(net)) << c.file;
    }
    ExpectRegistryHolds(0);
    // Cases with no message listed load without a check of the log.
    if (*c.log) {
      EXPECT_NE(log.Text().find(std::string("[Error] WallNetwork::LoadXML() ")), std::string::npos) << c.file;
      EXPECT_NE(log.Text().find(c.log), std::string::npos) << c.file << "\n" << log.Text();
    }
  }
}

TEST(WallNetwork, DeepChainsNeedNoDeepStack) {
  // The longest chain a file may hold, one node per element (linear to parse).
  std::string xml = "<Wall numTrees=\"1\" numNodes=\"65536\">";
  char buf[96];
  // Each element names the node before it as parent, which makes one chain 65536 nodes deep. Code
  // that called itself once per node would need as many stack frames.
  for (int i = 0; i < 65536; ++i) {
    // Node i stands at (i % 7, i), so neighbours never coincide and a node's place follows from
    // its number. The longest element takes under 40 characters of the buffer.
    std::snprintf(buf, sizeof(buf), "<B parent=\"%d\" p%d=\"%d %d\"/>", i == 0 ? 0 : i - 1, i, i % 7, i);
    xml += buf;
  }
  xml += "</Wall>";
  WallNetwork net;
  Load(net, xml);
  ASSERT_EQ(net.CountNodes(), 65536);
  WallNode* node = nullptr;
  float t = 0;
  // This is the last node, as 65535 % 7 = 1, so the search has to go down the whole chain to find
  // it.
  EXPECT_TRUE(net.FindNearest(0.5f, Vector2(1.0f, 65535.0f), node, t));
  Array<Vector2> positions, outline;
  Array<sWallSegment> pieces;
  WallNode::BuildGeometry(net.trees[0], &positions, nullptr, 0.25f, &outline, &pieces);
  EXPECT_EQ(pieces.Count(), 65535);
  // Node 30000 stands at x = 30000 % 7 = 5, the circle's centre. Both walls that meet there are
  // shortened, which leaves the chain in two trees.
  EXPECT_TRUE(net.CutOpening(0.25f, 0.2f, Vector2(5.0f, 30000.0f), false));
  EXPECT_EQ(net.trees.Count(), 2);
  // Clearing has to manage two chains of many thousand nodes, again without a frame per node.
  net.Clear();
  ExpectRegistryHolds(0);
}
