#pragma once
// Helpers shared by the wall network tests: random forests, shape dumps and
// captured log lines.
#include <cmath>
#include <random>
#include <string>

#include <tinyxml2.h>

#include "core/log.h"
#include "common/wallnetwork/wallnetwork.h"
#include "harness/bm2_test.h"
#include "world_test_support.h"

namespace walltest {

// Random walls: lengths 1.5 to 5 m and at least 45 degrees between any two
// walls that meet at a node, so that every miter stays short.
inline void GrowRandomForest(WallNetwork& net, std::mt19937& rng, int numTrees, int nodesPerTree) {
  net.Clear();
  std::uniform_real_distribution<float> pos(-20.0f, 20.0f), len(1.5f, 5.0f), ang(0.0f, 6.2831853f);
  for (int t = 0; t < numTrees; ++t) {
    WallNode* root = new WallNode(pos(rng), pos(rng));
    net.trees.Add(root);
    Array<WallNode*> nodes;
    nodes.Add(root);
    for (int tries = 0; nodes.Count() < nodesPerTree && tries < nodesPerTree * 50; ++tries) {
      WallNode* n = nodes[int32_t(rng() % uint32_t(nodes.Count()))];
      if (n->childCount >= WallNode::kMaxChildren) continue;
      const float a = ang(rng);
      const Vector2 dir(std::cos(a), std::sin(a));
      bool ok = true;
      auto check = [&](const WallNode* other) {
        Vector2 d = other->GetPosition() - n->GetPosition();
        d.Normalize();
        if (Dot(d, dir) > 0.7071f) ok = false;  // closer than 45 degrees
      };
      if (n->parent) check(n->parent);
      for (int c = 0; c < n->childCount; ++c) check(n->children[c]);
      if (!ok) continue;
      WallNode* child = new WallNode();
      child->SetPosition(n->GetPosition() + dir * len(rng));
      n->AddChild(child);
      nodes.Add(child);
    }
  }
}

// The trees as text: per tree, pre-order "(x z)[childCount]" (positions with
// the given number of significant digits).
inline std::string Dump(const WallNetwork& net, int digits = 9) {
  std::string out;
  char buf[96];
  for (int32_t t = 0; t < net.trees.Count(); ++t) {
    out += "T:";
    const WallNode* root = net.trees[t];
    if (!root) {
      out += "null\n";
      continue;
    }
    Array<const WallNode*> stack;
    stack.Add(root);
    while (stack.Count() > 0) {
      const WallNode* n = stack[stack.Count() - 1];
      stack.count--;
      std::snprintf(buf, sizeof(buf), "(%.*g %.*g)[%d]", digits, double(n->x), digits, double(n->z),
                    n->childCount);
      out += buf;
      for (int i = n->childCount - 1; i >= 0; --i) stack.Add(n->children[i]);
    }
    out += "\n";
  }
  return out;
}

using worldtest::LogCapture;

inline void LoadString(WallNetwork& net, const std::string& xml) {
  tinyxml2::XMLDocument doc;
  doc.Parse(xml.c_str());
  net.LoadXML(doc.RootElement());
}

inline WallNode* Add(WallNode* parent, float x, float z) {
  WallNode* n = new WallNode(x, z);
  parent->AddChild(n);
  return n;
}

}  // namespace walltest
