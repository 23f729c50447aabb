// Openings: a circle cuts every wall it overlaps. Nodes inside go to a
// delete list, new wall ends are inserted on the circle, and the parts cut
// off start new trees; the cut records describe the new ends.
#include <cmath>

#include "common/wallnetwork/wallnetwork.h"

namespace {
constexpr float kMinLength = 1.0e-6f;
// Markers of a wholly removed segment stand this far beyond its ends.
constexpr float kMarkerOffset = 0.25f;

struct sCutFrame {
  WallNode* node;
  int32_t next;
};

struct sCutScratch {
  Array<WallNode*> deleteList;
  Array<WallNode*> newRoots;
  Array<sCutFrame> frames;
};

sCutScratch& CutScratch() {
  static sCutScratch s;
  return s;
}

void RemoveSwap(Array<WallNode*>& list, WallNode* node) {
  const int32_t i = list.Find(node);
  if (i < 0) return;
  list[i] = list[list.Count() - 1];
  list.count--;
}

// Removes a child, the last child taking its place.
void RemoveChildSwap(WallNode* parent, WallNode* child) {
  const int i = parent->FindChild(child);
  if (i < 0) return;
  parent->children[i] = parent->children[parent->childCount - 1];
  parent->children[--parent->childCount] = nullptr;
}

// Removes the child at i keeping the order (the next one takes its place).
void RemoveChildAt(WallNode* parent, int i) {
  for (int k = i; k + 1 < parent->childCount; ++k) parent->children[k] = parent->children[k + 1];
  parent->children[--parent->childCount] = nullptr;
}

WallNetwork::sCut MakeCut(const Vector2& pos, const Vector2& dir, float length, bool partial) {
  WallNetwork::sCut c;
  c.x = pos.x, c.z = pos.y;
  c.dirX = dir.x, c.dirZ = dir.y;
  c.length = length;
  c.partial = partial;
  return c;
}
}  // namespace

bool WallNetwork::CutOpening(float width, float radius, const Vector2& centre, bool preTest) {
  cuts.Clear();
  sCutScratch& s = CutScratch();
  s.deleteList.Clear();
  s.newRoots.Clear();
  if (!std::isfinite(radius) || !std::isfinite(centre.x) || !std::isfinite(centre.y)) return false;
  const double r2 = double(radius) * double(radius);
  const float halfWidth = width * 0.5f;

  // Cuts the wall n -> children[i]; returns how far the child index moves on
  // (0 when the child left the list and the next one took its place).
  auto cutChild = [&](WallNode* n, int i) -> int {
    WallNode* q = n->children[i];
    const Vector2 np = n->GetPosition(), qp = q->GetPosition();
    const Vector2 v = qp - np;
    const float len = v.Length();
    if (!(len >= kMinLength)) return 1;
    const Vector2 u = v * (1.0f / len);
    if (preTest) {
      const float tp = Dot(centre - np, v) / (len * len);
      if (!(tp >= 0.0f && tp <= 1.0f)) return 1;
      if (!(Distance(np + v * tp, centre) <= halfWidth)) return 1;
    }
    // |n + t v - c|^2 = r^2
    const double fx = double(np.x) - centre.x, fz = double(np.y) - centre.y;
    const double a = double(v.x) * v.x + double(v.y) * v.y;
    const double b = 2.0 * (fx * v.x + fz * v.y);
    const double cc = fx * fx + fz * fz - r2;
    const double disc = b * b - 4.0 * a * cc;
    if (disc < 0.0) return 1;
    const double sq = std::sqrt(disc);
    const float t1 = float((-b - sq) / (2.0 * a));
    const float t2 = float((-b + sq) / (2.0 * a));
    const float eps = 0.001f / len;
    const bool onN = std::fabs(t1) <= eps;
    const bool onQ = std::fabs(t2 - 1.0f) <= eps;
    const bool in1 = t1 >= 0.0f && t1 <= 1.0f;
    const bool in2 = t2 >= 0.0f && t2 <= 1.0f;

    if (in1 && in2) {
      // The circle cuts out a middle part.
      int move = 1;
      if (onN) {
        RemoveChildAt(n, i);
        move = 0;
      } else {
        WallNode* k = new WallNode(np.x + t1 * v.x, np.y + t1 * v.y);
        n->children[i] = k;
        k->parent = n;
        cuts.Add(MakeCut(k->GetPosition(), u, (t2 - t1) * len, true));
      }
      q->parent = nullptr;
      if (onQ) {
        s.newRoots.Add(q);
      } else {
        WallNode* m = new WallNode(np.x + t2 * v.x, np.y + t2 * v.y);
        m->AddChild(q);
        s.newRoots.Add(m);
        cuts.Add(MakeCut(m->GetPosition(), -u, 0.0f, true));
      }
      return move;
    }
    if (in1 && t2 > 1.0f) {
      // The circle holds q.
      WallNode* k = new WallNode(np.x + t1 * v.x, np.y + t1 * v.y);
      n->children[i] = k;
      k->parent = n;
      q->parent = nullptr;
      s.deleteList.AddUnique(q);
      cuts.Add(MakeCut(k->GetPosition(), u, (1.0f - t1) * len, true));
      return 1;
    }
    if (t1 < 0.0f && in2) {
      // The circle holds n.
      RemoveChildAt(n, i);
      WallNode* m = new WallNode(np.x + t2 * v.x, np.y + t2 * v.y);
      m->AddChild(q);
      s.newRoots.Add(m);
      if (!onN) s.deleteList.AddUnique(n);
      cuts.Add(MakeCut(m->GetPosition(), -u, t2 * len, true));
      return 0;
    }
    if (t1 < 0.0f && t2 > 1.0f) {
      // The circle holds the whole segment.
      s.deleteList.AddUnique(n);
      s.deleteList.AddUnique(q);
      cuts.Add(MakeCut(np - u * kMarkerOffset, u, len, false));
      cuts.Add(MakeCut(qp + u * kMarkerOffset, -u, 0.0f, false));
      return 1;
    }
    return 1;
  };

  const int32_t numRoots = trees.Count();
  for (int32_t ri = 0; ri < numRoots; ++ri) {
    if (!trees[ri]) continue;
    s.frames.Clear();
    s.frames.Add({trees[ri], 0});
    while (s.frames.Count() > 0) {
      const sCutFrame f = s.frames[s.frames.Count() - 1];
      if (f.next >= f.node->childCount) {
        s.frames.count--;
        continue;
      }
      WallNode* q = f.node->children[f.next];
      s.frames[s.frames.Count() - 1].next += cutChild(f.node, f.next);
      // Then q's own walls, as q was before the cut.
      s.frames.Add({q, 0});
    }
  }

  const bool changed = s.deleteList.Count() > 0 || s.newRoots.Count() > 0;
  for (int32_t di = 0; di < s.deleteList.Count(); ++di) {
    WallNode* d = s.deleteList[di];
    RemoveSwap(trees, d);
    // A node cut off as a new root and then found inside the circle from below.
    RemoveSwap(s.newRoots, d);
    if (d->parent) RemoveChildSwap(d->parent, d);
    for (int c = 0; c < d->childCount; ++c) {
      WallNode* ch = d->children[c];
      if (!ch || ch->parent != d) continue;
      ch->parent = nullptr;
      if (s.deleteList.Find(ch) >= 0) continue;
      if (ch->childCount > 0)
        s.newRoots.Add(ch);
      else
        WallNode::Delete(ch);
    }
    WallNode::Delete(d);
  }
  for (WallNode* root : s.newRoots) trees.Add(root);
  s.deleteList.Clear();
  s.newRoots.Clear();
  return changed;
}

bool WallNetwork::GetWorldBox(const Vector3& position, const Matrix3& rotation, Vector3& outMin,
                              Vector3& outMax) const {
  Vector2 lo(3.0e38f, 3.0e38f), hi(-3.0e38f, -3.0e38f);
  bool any = false;
  for (WallNode* root : trees) {
    if (!root) continue;
    WallNode::ExpandBounds(root, lo, hi);
    any = true;
  }
  if (!any) return false;
  const Matrix3x4 m = Matrix3x4::FromRotationTranslation(rotation, position);
  Math_TransformAABB(Vector3(lo.x, 0.0f, lo.y), Vector3(hi.x, 0.0f, hi.y), m, outMin, outMax);
  return true;
}

bool WallNetwork::CutOpeningForBounds(float width, const Vector3& position, const Matrix3& rotation,
                                      const Vector3& wallBoxMin, const Vector3& wallBoxMax,
                                      const sOpeningBounds& bounds) {
  const Vector3 centre = (bounds.worldMin + bounds.worldMax) * 0.5f;
  const float ex = bounds.localMax.x - bounds.localMin.x;
  const float ez = bounds.localMax.z - bounds.localMin.z;
  const float radius = ((ex > ez ? ex : ez) + width) * 0.5f;
  if (!std::isfinite(radius) || !std::isfinite(centre.x) || !std::isfinite(centre.z)) return false;
  if (centre.x + radius < wallBoxMin.x || centre.x - radius > wallBoxMax.x) return false;
  if (centre.z + radius < wallBoxMin.z || centre.z - radius > wallBoxMax.z) return false;
  const Vector3 local = rotation.TransposeMultiply(centre - position);
  return CutOpening(width, radius, Vector2(local.x, local.z), true);
}

bool WallNetwork::CutOpeningsForEntities(float width, const Vector3& position, const Matrix3& rotation,
                                         const sOpeningBounds* openings, int count) {
  Vector3 boxMin, boxMax;
  if (!openings || count <= 0 || !GetWorldBox(position, rotation, boxMin, boxMax)) return false;
  bool changed = false;
  for (int i = 0; i < count; ++i)
    changed |= CutOpeningForBounds(width, position, rotation, boxMin, boxMax, openings[i]);
  return changed;
}
