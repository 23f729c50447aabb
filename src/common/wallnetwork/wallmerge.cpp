// The map generator's merge of a tile's walls into the map's one wall
// network. Trees hold no cycles, so two existing walls are joined by two
// stubs whose ends lie one width apart; their end caps close the gap.
#include <cmath>

#include "core/log.h"
#include "common/wallnetwork/wallnetwork.h"

namespace {
constexpr float kMinLength = 1.0e-6f;
constexpr float kFloatEpsilon = 1.1920929e-7f;  // 2^-23

struct sSplit {
  Vector2 point;
  WallNode* node;  // a node, or the child end of the wall the point stands on
  float t;         // 0 for a node, else the position along that wall from its child end
};

// Process-wide scratch lists (main thread only), freed at exit.
struct sMergeScratch {
  Array<Vector2> starts, ends;
  Array<WallNode*> candidates;
  Array<sSplit> splits;
  Array<uint8_t> done;
  Array<const WallNode*> walk;
};

sMergeScratch& MergeScratch() {
  static sMergeScratch s;
  return s;
}

bool FEq(float a, float b) {
  const float fa = std::fabs(a), fb = std::fabs(b);
  return std::fabs(a - b) <= (fa > fb ? fa : fb) * kFloatEpsilon;
}

bool Finite(const Vector2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

void RemoveSegmentSwap(sMergeScratch& s, int32_t j) {
  const int32_t last = s.starts.Count() - 1;
  s.starts[j] = s.starts[last];
  s.ends[j] = s.ends[last];
  s.starts.count--;
  s.ends.count--;
}

void RemoveSegmentKeepOrder(sMergeScratch& s, int32_t j) {
  s.starts.RemoveAt(j);
  s.ends.RemoveAt(j);
}

// Cleaning: collinear segments from one start merge; starts that share a
// coordinate snap together. Restarts are bounded: two parallel segments
// beside a third could otherwise move its start back and forth for ever.
void CleanSegments(sMergeScratch& s, float w) {
  bool logged = false;
  for (int32_t i = 0; i < s.starts.Count(); ++i) {
    int32_t restartsLeft = s.starts.Count() - i - 1;
    for (int32_t j = i + 1; j < s.starts.Count();) {
      Vector2& si = s.starts[i];
      Vector2& ei = s.ends[i];
      Vector2& sj = s.starts[j];
      const Vector2& ej = s.ends[j];
      if (!(std::fabs(sj.x - si.x) <= w && std::fabs(sj.y - si.y) <= w)) {
        ++j;
        continue;
      }
      const bool iAlongZ = FEq(si.x, ei.x), iAlongX = FEq(si.y, ei.y);
      const bool jAlongZ = FEq(sj.x, ej.x), jAlongX = FEq(sj.y, ej.y);
      bool changed = false;
      if ((iAlongZ && jAlongZ && FEq(si.x, sj.x)) || (iAlongX && jAlongX && FEq(si.y, sj.y))) {
        const Vector2 di = ei - si;
        if (Dot(di, ej - sj) > 0.0f) {
          // Same direction: one wall covers both (taking j's end as i's
          // start would drop the overlap).
          if (Dot(sj - si, di) < 0.0f) si = sj;
          if (Dot(ej - ei, di) > 0.0f) ei = ej;
        } else {
          si = ej;
        }
        RemoveSegmentSwap(s, j);
        changed = true;
      } else if (!(std::fabs(si.x - sj.x) <= 0.0001f && std::fabs(si.y - sj.y) <= 0.0001f)) {
        if (FEq(si.x, sj.x)) {
          if (iAlongZ)
            si = sj;
          else
            sj = si;
          changed = true;
        } else if (FEq(si.y, sj.y)) {
          if (iAlongX)
            si = sj;
          else
            sj = si;
          changed = true;
        }
      }
      if (!changed) {
        ++j;
        continue;
      }
      if (restartsLeft-- <= 0) {
        if (!logged)
          g_Logger.Printf(
              "[MapGen] WallNetwork::MergeTransformed() cleaning of segment %d does not settle, left as it "
              "is\n",
              i);
        logged = true;
        break;
      }
      j = i + 1;
    }
  }
}

// P's parameter along S -> E when P lies within tol of the segment (inside)
// or of an end (outside); onSegment when it is within 0.01 of it.
bool ParamNear(const Vector2& pt, const Vector2& S, const Vector2& E, float tol, float& u, bool* onSegment) {
  const Vector2 v = E - S;
  const float l2 = v.LengthSquared();
  const float uu = l2 > 0.0f ? Dot(pt - S, v) / l2 : -1.0f;
  if (uu >= 0.0f && uu <= 1.0f) {
    const float dist = Distance(pt, S + v * uu);
    if (!(dist <= tol)) return false;
    u = uu;
    if (onSegment) *onSegment = dist <= 0.01f;
    return true;
  }
  const float ds = Distance(pt, S), de = Distance(pt, E);
  if (ds <= tol)
    u = 0.0f;
  else if (de <= tol)
    u = 1.0f;
  else
    return false;
  if (onSegment) *onSegment = ds <= 0.01f || de <= 0.01f;
  return true;
}

// Before a segment is placed: two leaf stubs beside the segment at the same place move along a
// wall, out of the new wall's way.
void AdjustStubs(sMergeScratch& s, const Vector2& S, const Vector2& E, float w) {
  const int32_t n = s.candidates.Count();
  for (int32_t pi = 0; pi < n; ++pi) {
    WallNode* P = s.candidates[pi];
    float uP = 0.0f;
    bool onSegment = false;
    if (!ParamNear(P->GetPosition(), S, E, 0.6f * w, uP, &onSegment) || onSegment) continue;
    for (int32_t qi = 0; qi < n; ++qi) {
      WallNode* Q = s.candidates[qi];
      if (Q == P) continue;
      float uQ = 0.0f;
      if (!ParamNear(Q->GetPosition(), S, E, 0.51f * w, uQ, nullptr)) continue;
      if (!FEq(uP, uQ)) continue;
      if (!P->parent || !Q->parent || P->childCount > 0 || Q->childCount > 0 || Q->parent == P) break;
      Vector2 d = P->parent->GetPosition() - P->GetPosition();
      float len = d.Length();
      if (len < 2.0f * w) {
        d = Q->parent->GetPosition() - Q->GetPosition();
        len = d.Length();
        if (len < 2.0f * w) break;
      }
      d.Normalize();
      const Vector2 move = d * (len * 0.5f);
      P->SetPosition(P->GetPosition() + move);
      Q->SetPosition(Q->GetPosition() + move);
    }
  }
}

bool ParentAndChild(const WallNode* a, const WallNode* b) { return a->parent == b || b->parent == a; }

// Placing a segment: candidates near the segment become split points.
void FindSplits(sMergeScratch& s, const Vector2& S, const Vector2& E, float w) {
  s.splits.Clear();
  s.splits.Add({S, nullptr, 0.0f});
  s.splits.Add({E, nullptr, 0.0f});
  const float tol = 0.6f * w;
  for (WallNode* N : s.candidates) {
    const Vector2 np = N->GetPosition();
    for (int32_t a = 0; a + 1 < s.splits.Count(); ++a) {
      sSplit& A = s.splits[a];
      sSplit& B = s.splits[a + 1];
      if (A.node && B.node && ParentAndChild(A.node, B.node)) continue;
      const Vector2 v = B.point - A.point;
      const float l2 = v.LengthSquared();
      const float u = l2 > 0.0f ? Dot(np - A.point, v) / l2 : -1.0f;
      if (u >= 0.0f && u <= 1.0f) {
        if (!(Distance(np, A.point + v * u) <= tol)) continue;
        if (u < 0.001f) {
          A.node = N, A.t = 0.0f;
        } else if (u > 0.999f) {
          B.node = N, B.t = 0.0f;
        } else {
          s.splits.Add(sSplit{});
          for (int32_t k = s.splits.Count() - 1; k > a + 1; --k) s.splits[k] = s.splits[k - 1];
          s.splits[a + 1] = {np, N, 0.0f};
        }
        break;
      }
      if (Distance(np, A.point) <= tol) {
        A.node = N, A.t = 0.0f;
        break;
      }
      if (Distance(np, B.point) <= tol) {
        B.node = N, B.t = 0.0f;
        break;
      }
    }
  }
}

// A split point standing on a wall gets a node there. The wall is searched
// again: an earlier insertion may have split it since.
void InsertOnWall(const WallNetwork& map, sSplit& sp, float w) {
  WallNode* node = nullptr;
  float t = 0.0f;
  if (map.FindNearest(w * 0.125f, sp.point, node, t) && node) {
    if (t == 0.0f) {
      sp.node = node;
      sp.t = 0.0f;
      return;
    }
    sp.node = node;
    sp.t = t;
  }
  WallNode* child = sp.node;
  Vector2 pos = sp.point;
  if (child->parent)
    pos = child->GetPosition() + (child->parent->GetPosition() - child->GetPosition()) * sp.t;
  sp.node = WallNode::InsertAbove(pos, child);
  sp.t = 0.0f;
}

void AddChildAt(WallNode* node, const Vector2& pos) {
  if (node->childCount < WallNode::kMaxChildren) node->AddChild(new WallNode(pos.x, pos.y));
}

// Joins one piece of a split segment to the network (at a node, on a wall,
// or as a new child); true when it is done.
bool PlacePiece(const WallNetwork& map, sSplit* U, sSplit* V, float w) {
  const bool hasU = U->node != nullptr, hasV = V->node != nullptr;
  if (hasU && hasV &&
      (U->node == V->node || ParentAndChild(U->node, V->node) || Distance(U->point, V->point) <= 1.01f * w))
    return true;
  if (!hasU && !hasV) return false;
  const bool uOnWall = hasU && U->t != 0.0f, vIsNode = hasV && V->t == 0.0f;
  if ((!hasU && hasV) || (uOnWall && vIsNode)) {
    sSplit* tmp = U;
    U = V;
    V = tmp;
  }
  if (U->t != 0.0f) InsertOnWall(map, *U, w);
  if (V->node && V->t != 0.0f) InsertOnWall(map, *V, w);
  if (V->node) {
    Vector2 d = V->point - U->point;
    const float len = d.Length();
    d.Normalize();
    AddChildAt(U->node, U->point + d * ((len - w) * 0.5f));
    AddChildAt(V->node, U->point + d * ((len + w) * 0.5f));
    return true;
  }
  AddChildAt(U->node, V->point);
  return true;
}

bool PlaceSegment(WallNetwork& map, sMergeScratch& s, const Vector2& S, const Vector2& E, float w) {
  AdjustStubs(s, S, E, w);
  FindSplits(s, S, E, w);
  for (int end = 0; end < 2; ++end) {
    sSplit& sp = end == 0 ? s.splits[0] : s.splits[s.splits.Count() - 1];
    if (sp.node) continue;
    WallNode* node = nullptr;
    float t = 0.0f;
    if (map.FindNearest(w * 0.125f, sp.point, node, t)) sp.node = node, sp.t = t;
  }
  const int32_t numPieces = s.splits.Count() - 1;
  s.done.Clear();
  s.done.Resize(numPieces);
  for (;;) {
    bool progress = false, all = true;
    for (int32_t i = 0; i < numPieces; ++i) {
      if (s.done[i]) continue;
      if (PlacePiece(map, &s.splits[i], &s.splits[i + 1], w)) {
        s.done[i] = 1;
        progress = true;
      } else {
        all = false;
      }
    }
    if (all) return true;
    if (!progress) return false;
  }
}

WallNode* FirstRoot(const WallNetwork& net) {
  for (WallNode* root : net.trees)
    if (root) return root;
  return nullptr;
}
}  // namespace

void WallNode::CollectTransformedSegments(const WallNode* node, const Matrix3x4& m) {
  if (!node) return;
  sMergeScratch& s = MergeScratch();
  auto tf = [&](const WallNode* n) {
    return Vector2(m[0] * n->x + m[2] * n->z + m[3], m[8] * n->x + m[10] * n->z + m[11]);
  };
  Array<const WallNode*>& stack = s.walk;
  stack.Clear();
  stack.Add(node);
  while (stack.Count() > 0) {
    const WallNode* n = stack[stack.Count() - 1];
    stack.count--;
    if (n->parent) {
      const Vector2 a = tf(n->parent), b = tf(n);
      // Degenerate or broken links give no wall.
      if (Finite(a) && Finite(b) && (b - a).LengthSquared() >= kMinLength * kMinLength) {
        s.starts.Add(a);
        s.ends.Add(b);
      }
    }
    for (int i = n->childCount - 1; i >= 0; --i)
      if (n->children[i]) stack.Add(n->children[i]);
  }
}

void WallNetwork::MergeTransformed(const WallNetwork& tile, const Matrix3x4& transform, float width) {
  sMergeScratch& s = MergeScratch();
  s.starts.Clear();
  s.ends.Clear();
  if (!std::isfinite(width) || width < 0.0f) {
    g_Logger.Printf("[MapGen] WallNetwork::MergeTransformed() bad wall width %g\n", double(width));
    return;
  }
  const float w = width;
  for (WallNode* root : tile.trees) {
    if (!root) continue;
    for (int c = 0; c < root->childCount; ++c)
      WallNode::CollectTransformedSegments(root->children[c], transform);
  }
  CleanSegments(s, w);
  // Cleaning can fold a segment onto itself.
  for (int32_t i = 0; i < s.starts.Count();) {
    if ((s.ends[i] - s.starts[i]).LengthSquared() < kMinLength * kMinLength)
      RemoveSegmentKeepOrder(s, i);
    else
      ++i;
  }
  if (s.starts.Count() == 0) return;

  Vector2 lo = s.starts[0], hi = lo;
  for (int32_t i = 0; i < s.starts.Count(); ++i) {
    for (const Vector2& p : {s.starts[i], s.ends[i]}) {
      if (p.x < lo.x) lo.x = p.x;
      if (p.y < lo.y) lo.y = p.y;
      if (p.x > hi.x) hi.x = p.x;
      if (p.y > hi.y) hi.y = p.y;
    }
  }
  lo -= Vector2(w, w);
  hi += Vector2(w, w);

  // A segment that nothing can take starts a tree of its own.
  auto seedTree = [&](int32_t i) {
    WallNode* root = new WallNode(s.starts[i].x, s.starts[i].y);
    root->AddChild(new WallNode(s.ends[i].x, s.ends[i].y));
    trees.Add(root);
    RemoveSegmentKeepOrder(s, i);
  };
  if (!FirstRoot(*this)) seedTree(0);

  // Candidates: the first tree breadth first, then only those in the box.
  s.candidates.Clear();
  if (WallNode* root = FirstRoot(*this)) {
    s.candidates.Add(root);
    for (int32_t i = 0; i < s.candidates.Count(); ++i) {
      WallNode* n = s.candidates[i];
      for (int c = 0; c < n->childCount; ++c)
        if (n->children[c]) s.candidates.Add(n->children[c]);
    }
  }
  for (int32_t i = 0; i < s.candidates.Count();) {
    const WallNode* n = s.candidates[i];
    if (n->x < lo.x || n->x > hi.x || n->z < lo.y || n->z > hi.y) {
      s.candidates[i] = s.candidates[s.candidates.Count() - 1];
      s.candidates.count--;
    } else {
      ++i;
    }
  }

  while (s.starts.Count() > 0) {
    bool removed = false;
    for (int32_t i = 0; i < s.starts.Count();) {
      if (PlaceSegment(*this, s, s.starts[i], s.ends[i], w)) {
        RemoveSegmentKeepOrder(s, i);
        removed = true;
      } else {
        ++i;
      }
    }
    // Walls that touch nothing would otherwise be lost.
    if (!removed && s.starts.Count() > 0) seedTree(0);
  }
  s.candidates.Clear();
  s.splits.Clear();
}
