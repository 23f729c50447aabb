// Wall nodes, the id registry, the network's life, searches and the XML form.
// Trees come from map files and can be deep chains: every walk here uses an
// explicit stack, never recursion.
#include "common/wallnetwork/wallnetwork.h"

#include <tinyxml2.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

uint32_t g_NextWallNodeId = 0;

namespace {
// Set while g_WallNodeIds exists, so nodes of networks that outlive it at exit
// do not touch a destroyed map. Constant-initialised: valid before and after.
bool s_IdMapAlive = false;
}  // namespace

WallNodeIdMap::WallNodeIdMap() : std::unordered_map<uint32_t, WallNode*>(8) {
  max_load_factor(1.0f);
  s_IdMapAlive = true;
}

WallNodeIdMap::~WallNodeIdMap() { s_IdMapAlive = false; }

WallNodeIdMap g_WallNodeIds;

// ---------------------------------------------------------------------------
// Nodes

WallNode::WallNode() : id(g_NextWallNodeId++) {
  if (s_IdMapAlive) g_WallNodeIds[id] = this;
}

WallNode::~WallNode() {
  if (!s_IdMapAlive) return;
  auto it = g_WallNodeIds.find(id);
  if (it != g_WallNodeIds.end() && it->second == this) g_WallNodeIds.erase(it);
}

void WallNode::Delete(WallNode* node) { delete node; }

WallNode* WallNode::InsertAbove(const Vector2& position, WallNode* node) {
  if (!node) return nullptr;
  WallNode* n = new WallNode(position.x, position.y);
  WallNode* p = node->parent;
  if (p) {
    const int i = p->FindChild(node);
    if (i >= 0) p->children[i] = n;
    n->parent = p;
  }
  n->children[0] = node;
  n->childCount = 1;
  node->parent = n;
  return n;
}

bool WallNode::AddChild(WallNode* child) {
  if (!child || childCount >= kMaxChildren) return false;
  children[childCount++] = child;
  child->parent = this;
  return true;
}

int WallNode::FindChild(const WallNode* child) const {
  for (int i = 0; i < childCount; ++i)
    if (children[i] == child) return i;
  return -1;
}

bool WallNode::RemoveChild(WallNode* child) {
  const int i = FindChild(child);
  if (i < 0) return false;
  for (int k = i; k + 1 < childCount; ++k) children[k] = children[k + 1];
  children[--childCount] = nullptr;
  if (child->parent == this) child->parent = nullptr;
  return true;
}

namespace {
// Pre-order walk: the node, then each child's subtree in child order.
template <typename Fn>
void WalkPreOrder(const WallNode* root, Array<const WallNode*>& stack, Fn&& fn) {
  if (!root) return;
  stack.Clear();
  stack.Add(root);
  while (stack.Count() > 0) {
    const WallNode* n = stack[stack.Count() - 1];
    stack.count--;
    fn(n);
    for (int i = n->childCount - 1; i >= 0; --i)
      if (n->children[i]) stack.Add(n->children[i]);
  }
}

Array<const WallNode*> s_WalkStack;

// The segment node -> child against the point; see WallNode::FindNearest.
void TestSegment(const WallNode* n, const WallNode* c, const Vector2& point, float hw,
                 const WallNode*& outNode, float& outT, float& best) {
  const float sx = c->x - n->x, sz = c->z - n->z;
  const float len2 = sx * sx + sz * sz;
  if (!(len2 > 0.0f)) return;  // a zero-length wall is no wall
  const float len = std::sqrt(len2);
  const float px = point.x - n->x, pz = point.y - n->z;
  const float dist = std::fabs(px * sz - pz * sx) / len;
  if (!(dist <= hw)) return;
  // From the child end: 0 at the child, 1 at the node.
  const float t = ((point.x - c->x) * -sx + (point.y - c->z) * -sz) / len2;
  if (t > 0.0f && t < 1.0f && dist < best) {
    best = dist;
    outNode = c;
    outT = t;
  }
}

struct sFindFrame {
  const WallNode* node;
  int next;
};
Array<sFindFrame> s_FindStack;
}  // namespace

bool WallNode::FindNearest(const WallNode* node, const Vector2& point, float hw, bool testNodes,
                           const WallNode*& outNode, float& outT, float& bestDistance) {
  if (!node) return false;
  // Frames in place of recursion; a node is tested when its frame starts, its
  // segment to a child after that child's subtree.
  Array<sFindFrame>& stack = s_FindStack;
  stack.Clear();
  auto enter = [&](const WallNode* n) {
    if (testNodes && std::fabs(point.x - n->x) <= hw && std::fabs(point.y - n->z) <= hw) {
      outNode = n;
      outT = 0.0f;
      return true;
    }
    stack.Add({n, 0});
    return false;
  };
  if (enter(node)) return true;
  while (stack.Count() > 0) {
    sFindFrame& f = stack[stack.Count() - 1];
    if (f.next > 0) {
      const WallNode* done = f.node->children[f.next - 1];
      if (done) TestSegment(f.node, done, point, hw, outNode, outT, bestDistance);
    }
    if (f.next >= f.node->childCount) {
      stack.count--;
      continue;
    }
    const WallNode* c = f.node->children[f.next++];
    if (c && enter(c)) return true;
  }
  return false;
}

void WallNode::CollectPositions(const WallNode* node, Array<Vector2>& out) {
  WalkPreOrder(node, s_WalkStack, [&](const WallNode* n) { out.Add(n->GetPosition()); });
}

void WallNode::ExpandBounds(const WallNode* node, Vector2& min, Vector2& max) {
  WalkPreOrder(node, s_WalkStack, [&](const WallNode* n) {
    if (n->x < min.x) min.x = n->x;
    if (n->z < min.y) min.y = n->z;
    if (n->x > max.x) max.x = n->x;
    if (n->z > max.y) max.y = n->z;
  });
}

// ---------------------------------------------------------------------------
// Network

WallNetwork::WallNetwork() { trees.Add(new WallNode()); }

WallNetwork::~WallNetwork() { Clear(); }

namespace {
// Frees a tree, children before their parent.
void DeleteTree(WallNode* root) {
  static Array<WallNode*> order;
  order.Clear();
  WalkPreOrder(root, s_WalkStack, [&](const WallNode* n) { order.Add(const_cast<WallNode*>(n)); });
  for (int32_t i = order.Count() - 1; i >= 0; --i) WallNode::Delete(order[i]);
  order.Clear();
}
}  // namespace

void WallNetwork::Clear() {
  for (WallNode* root : trees) DeleteTree(root);
  trees.Free();
  cuts.Free();
}

WallNode* WallNetwork::FindNode(uint32_t id) const {
  if (id == 0) {
    for (WallNode* root : trees)
      if (root) return root;
    return nullptr;
  }
  auto it = g_WallNodeIds.find(id);
  return it == g_WallNodeIds.end() ? nullptr : it->second;
}

bool WallNetwork::FindNearest(float width, const Vector2& point, WallNode*& outNode, float& outT) const {
  const float hw = width * 0.5f;
  float best = FLT_MAX;
  const WallNode* found = nullptr;
  float t = 0.0f;
  outNode = nullptr;
  outT = 0.0f;
  for (WallNode* root : trees) {
    if (!root) continue;
    // The root's square first, then every subtree and the root's own walls.
    if (WallNode::FindNearest(root, point, hw, true, found, t, best) || found) {
      outNode = const_cast<WallNode*>(found);
      outT = t;
      return true;
    }
  }
  return false;
}

int32_t WallNetwork::CountNodes() const {
  int32_t n = 0;
  for (WallNode* root : trees) WalkPreOrder(root, s_WalkStack, [&](const WallNode*) { ++n; });
  return n;
}

// ---------------------------------------------------------------------------
// XML form

namespace {
// "%d" as the game reads it: leading number or 0, clamped to 32 bits.
int32_t ReadIntAttr(const tinyxml2::XMLElement* e, const char* name, int32_t absent) {
  const char* text = e->Attribute(name);
  if (!text) return absent;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// "%f %f": both numbers, finite and within the map's reach.
bool ParsePoint(const char* text, float& x, float& z) {
  char* end = nullptr;
  x = std::strtof(text, &end);
  if (end == text) return false;
  const char* second = end;
  z = std::strtof(second, &end);
  if (end == second) return false;
  return std::isfinite(x) && std::isfinite(z) && std::fabs(x) <= WallNetwork::kMaxCoordinate &&
         std::fabs(z) <= WallNetwork::kMaxCoordinate;
}

// "p" followed by a number as "%d" writes it (no sign, no leading zero).
bool PointNumber(const char* name, int32_t& out) {
  if (name[0] != 'p' || name[1] < '0' || name[1] > '9') return false;
  if (name[1] == '0' && name[2] != 0) return false;
  int64_t v = 0;
  for (const char* c = name + 1; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (*c - '0');
    if (v > INT32_MAX) return false;
  }
  out = int32_t(v);
  return true;
}

struct sSaveFrame {
  const WallNode* node;
  int32_t number;
  tinyxml2::XMLElement* holder;   // the branch that holds the node
  tinyxml2::XMLElement* current;  // the branch for the next child
  int next;
};

void SetPointAttr(tinyxml2::XMLElement* branch, int32_t number, const WallNode* n) {
  char name[24], value[64];
  std::snprintf(name, sizeof(name), "p%d", number);
  std::snprintf(value, sizeof(value), "%.9g %.9g", double(n->x), double(n->z));
  branch->SetAttribute(name, value);
}
}  // namespace

void WallNetwork::SaveXML(tinyxml2::XMLElement* element) const {
  if (!element) return;
  int32_t numTrees = 0;
  for (WallNode* root : trees)
    if (root) ++numTrees;
  if (numTrees == 0) return;
  element->SetAttribute("numTrees", numTrees);
  tinyxml2::XMLDocument* doc = element->GetDocument();
  int32_t count = 0;
  int32_t t = 0;
  static Array<sSaveFrame> stack;
  for (WallNode* root : trees) {
    if (!root) continue;
    tinyxml2::XMLElement* first = doc->NewElement("Branch");
    element->InsertEndChild(first);
    first->SetAttribute("parent", count);
    if (t != 0) first->SetAttribute("tree", t);
    // Writing a node: its number and position into the current branch, then
    // its children; every child but the first opens a new branch that hangs
    // from the node.
    stack.Clear();
    SetPointAttr(first, count, root);
    stack.Add({root, count++, first, first, 0});
    while (stack.Count() > 0) {
      sSaveFrame& f = stack[stack.Count() - 1];
      if (f.next >= f.node->childCount) {
        stack.count--;
        continue;
      }
      if (f.next > 0) {
        tinyxml2::XMLElement* b = doc->NewElement("Branch");
        element->InsertEndChild(b);
        b->SetAttribute("parent", f.number);
        f.current = b;
        if (t != 0) f.holder->SetAttribute("tree", t);
      }
      const WallNode* c = f.node->children[f.next++];
      tinyxml2::XMLElement* into = f.current;
      SetPointAttr(into, count, c);
      stack.Add({c, count++, into, into, 0});  // f may move: copy first
    }
    element->SetAttribute("numNodes", count);
    ++t;
  }
}

void WallNetwork::LoadXML(const tinyxml2::XMLElement* element) {
  Clear();
  if (!element) {
    trees.Add(nullptr);
    return;
  }
  int32_t numTrees = ReadIntAttr(element, "numTrees", 0);
  if (numTrees <= 0) numTrees = 1;
  if (numTrees > kMaxLoadTrees) {
    g_Logger.Printf("[Error] WallNetwork::LoadXML() numTrees %d is more than %d, using %d\n", numTrees,
                    kMaxLoadTrees, kMaxLoadTrees);
    numTrees = kMaxLoadTrees;
  }
  int32_t numNodes = ReadIntAttr(element, "numNodes", 0);
  if (numNodes < 0) numNodes = 0;
  if (numNodes > kMaxLoadNodes) {
    g_Logger.Printf("[Error] WallNetwork::LoadXML() numNodes %d is more than %d, using %d\n", numNodes,
                    kMaxLoadNodes, kMaxLoadNodes);
    numNodes = kMaxLoadNodes;
  }
  trees.Resize(numTrees);
  for (WallNode*& root : trees) root = nullptr;

  Array<WallNode*> nodes;
  nodes.Reserve(numNodes);
  for (int32_t i = 0; i < numNodes; ++i) nodes.Add(new WallNode());

  // One line per kind of fault and file: a hostile file must not flood the log.
  bool loggedRange = false, loggedParent = false, loggedFull = false, loggedTree = false;
  int32_t j = 0;
  // The "p" attributes of one element by number from the running number on,
  // found in one pass (lookups by name would be quadratic in long branches).
  static Array<const char*> slots;
  for (const tinyxml2::XMLElement* b = element->FirstChildElement(); b; b = b->NextSiblingElement()) {
    const int32_t tree = ReadIntAttr(b, "tree", 0);
    int32_t current = ReadIntAttr(b, "parent", 0);
    if (tree < 0 || tree >= numTrees) {
      if (!loggedTree) {
        g_Logger.Printf("[Error] WallNetwork::LoadXML() branch of tree %d outside 0..%d skipped\n", tree,
                        numTrees - 1);
        loggedTree = true;
      }
      continue;
    }
    int32_t numAttrs = 0;
    for (const tinyxml2::XMLAttribute* a = b->FirstAttribute(); a; a = a->Next()) ++numAttrs;
    slots.Clear();
    slots.Resize(numAttrs);
    for (const tinyxml2::XMLAttribute* a = b->FirstAttribute(); a; a = a->Next()) {
      int32_t k = 0;
      if (PointNumber(a->Name(), k) && k >= j && k - j < numAttrs) slots[k - j] = a->Value();
    }
    for (int32_t slot = 0;; ++slot) {
      const char* text = slot < numAttrs ? slots[slot] : nullptr;
      float px = 0.0f, pz = 0.0f;
      if (!text || !ParsePoint(text, px, pz)) break;
      if (j >= numNodes) {
        if (!loggedRange) {
          g_Logger.Printf("[Error] WallNetwork::LoadXML() node %d beyond numNodes %d\n", j, numNodes);
          loggedRange = true;
        }
        break;
      }
      WallNode* node = nodes[j];
      if (j != current) {
        // The parent must be a node already read: that keeps every tree a tree.
        if (current < 0 || current >= j) {
          if (!loggedParent) {
            g_Logger.Printf("[Error] WallNetwork::LoadXML() node %d names parent %d that is not read yet\n",
                            j, current);
            loggedParent = true;
          }
          break;
        }
        if (!nodes[current]->AddChild(node)) {
          if (!loggedFull) {
            g_Logger.Printf("[Error] WallNetwork::LoadXML() node %d would be a sixth child of node %d\n", j,
                            current);
            loggedFull = true;
          }
          break;
        }
      }
      node->x = px;
      node->z = pz;
      current = j;
      if (!trees[tree] && !node->parent) trees[tree] = node;
      ++j;
    }
  }
  slots.Free();

  // Nodes outside every tree are freed (their ids stay used). The nodes were
  // made in one run, so an id names its number.
  if (numNodes == 0) return;
  const uint32_t firstId = nodes[0]->id;
  static Array<uint8_t> inTree;
  inTree.Clear();
  inTree.Resize(numNodes);
  for (WallNode* root : trees)
    WalkPreOrder(root, s_WalkStack, [&](const WallNode* n) { inTree[int32_t(n->id - firstId)] = 1; });
  for (int32_t i = 0; i < numNodes; ++i)
    if (!inTree[i]) WallNode::Delete(nodes[i]);
  inTree.Free();
}
