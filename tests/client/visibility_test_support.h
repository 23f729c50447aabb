#pragma once
// Checks a visibility polygon against a brute-force ray cast over the same
// stored edges: along many rays from the eye, the polygon's boundary lies at
// the nearest front-facing edge (or the cone's arc behind the eye).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "client/visibilityedges.h"

namespace vistest {

inline float Cross2(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }

struct Segment {
  Vector2 a, b;
};

// Distance along the unit direction from the eye to the segment, or -1.
inline double RayHit(const Vector2& eye, double dx, double dz, const Segment& s) {
  const double ax = s.a.x - eye.x, az = s.a.y - eye.y, bx = s.b.x - eye.x, bz = s.b.y - eye.y;
  const double sx = bx - ax, sz = bz - az;
  const double den = dx * sz - dz * sx;
  if (std::fabs(den) < 1e-12) return -1.0;
  const double t = (ax * sz - az * sx) / den;
  const double u = (ax * dz - az * dx) / den;
  if (t < 0.0 || u < -1e-9 || u > 1.0 + 1e-9) return -1.0;
  return t;
}

// True when two segments cross away from their ends (shared corners are no crossing).
inline bool SegmentsCross(const Segment& p, const Segment& q) {
  const double rx = p.b.x - p.a.x, rz = p.b.y - p.a.y, sx = q.b.x - q.a.x, sz = q.b.y - q.a.y;
  const double den = rx * sz - rz * sx;
  const double qpx = q.a.x - p.a.x, qpz = q.a.y - p.a.y;
  if (std::fabs(den) < 1e-12) {
    // Collinear overlap counts as crossing.
    if (std::fabs(qpx * rz - qpz * rx) > 1e-9) return false;
    const double rr = rx * rx + rz * rz;
    if (rr <= 0.0) return false;
    const double t0 = (qpx * rx + qpz * rz) / rr, t1 = t0 + (sx * rx + sz * rz) / rr;
    return std::max(std::min(t0, t1), 0.0) < std::min(std::max(t0, t1), 1.0) - 1e-6;
  }
  const double t = (qpx * sz - qpz * sx) / den, u = (qpx * rz - qpz * rx) / den;
  const double e = 1e-6;
  return t > e && t < 1.0 - e && u > e && u < 1.0 - e;
}

// The stored edges that count for the eye, plus the cone's arc when asked.
inline std::vector<Segment> FrontEdges(const VisibilityEdges& store, const Vector2& eye, int32_t arcEdges) {
  std::vector<Segment> out;
  auto add = [&](const VisibilityEdges::sEdge& e) {
    const Vector2 p(e.x0 - eye.x, e.z0 - eye.y), q(e.x1 - eye.x, e.z1 - eye.y);
    if (Cross2(p, q) <= 0.0f) out.push_back({Vector2(e.x0, e.z0), Vector2(e.x1, e.z1)});
  };
  for (int32_t i = 0; i < store.GetPolygonCount(); ++i) {
    const VisibilityEdges::sPolygon& r = store.GetPolygon(i);
    for (int32_t k = 0; k < r.edgeCount; ++k) add(store.GetEdge(r.firstEdge + k));
  }
  // The arc sits in the slots above the top, wound the other way.
  for (int32_t k = 0; k < arcEdges; ++k) {
    const VisibilityEdges::sEdge& e = store.GetEdge(store.GetEdgeTop() + k);
    out.push_back({Vector2(e.x0, e.z0), Vector2(e.x1, e.z1)});
  }
  return out;
}

inline int32_t ArcPoints(float eyeRadius) {
  const float r = eyeRadius == 0.0f ? 0.05f : eyeRadius;
  return std::max(5, int32_t(20.0f * std::min(1.0f, r * 1.5384616f)));
}

struct Failure {
  std::string what;
};

// CCW angle from a to b in [0, 2 pi).
inline double Turn(double a, double b) {
  double d = std::fmod(b - a, 2.0 * M_PI);
  return d < 0.0 ? d + 2.0 * M_PI : d;
}

// Where the sweep may order two crossing edges wrongly: it orders edges when
// they start, by tests that hold only for edges that do not cross, and a
// wrong order passes on to the edges ordered against them. Both edges' whole
// angular spans are left out.
struct Shadow {
  double from, length;
};
inline std::vector<Shadow> CrossingShadows(const Vector2& eye, const std::vector<Segment>& edges) {
  std::vector<Shadow> out;
  auto span = [&](const Segment& s) {
    const Vector2 p(s.a.x - eye.x, s.a.y - eye.y), q(s.b.x - eye.x, s.b.y - eye.y);
    // Counter-clockwise from its first point to its last.
    const bool forward = Cross2(p, q) > 0.0f;
    const Vector2& first = forward ? p : q;
    const Vector2& last = forward ? q : p;
    const double from = std::atan2(double(first.y), double(first.x));
    return Shadow{from, Turn(from, std::atan2(double(last.y), double(last.x)))};
  };
  std::vector<bool> crossing(edges.size(), false);
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j)
      if (SegmentsCross(edges[i], edges[j])) crossing[i] = crossing[j] = true;
  for (size_t i = 0; i < edges.size(); ++i)
    if (crossing[i]) out.push_back(span(edges[i]));
  return out;
}

// Compares the polygon with the brute force along `rays` directions. Rays
// within two angle quanta of an edge end, and rays in the shadow of a
// crossing of two edges, are skipped. clipRadius > 0 clips the brute force to
// a circle (ComputeAround). Returns the number of rays compared; failures are appended.
inline int32_t CompareWithBruteForce(const Array<Vector2>& polygon, const Vector2& eye,
                                     const std::vector<Segment>& edges, float clipRadius, int32_t rays,
                                     std::vector<Failure>& failures, const std::string& label) {
  constexpr double kQuantum = 1.0 / 10429.4228515625;
  std::vector<double> ends;
  for (const Segment& s : edges)
    for (const Vector2& p : {s.a, s.b}) {
      const double dx = p.x - eye.x, dz = p.y - eye.y;
      if (dx * dx + dz * dz > 0.0) ends.push_back(std::atan2(dz, dx));
    }
  std::sort(ends.begin(), ends.end());
  auto nearEnd = [&](double a) {
    auto it = std::lower_bound(ends.begin(), ends.end(), a);
    double best = 10.0;
    if (it != ends.end()) best = std::min(best, *it - a);
    if (it != ends.begin()) best = std::min(best, a - *(it - 1));
    // Around the wrap at +-pi.
    if (!ends.empty()) {
      best = std::min(best, std::fabs(a + 2 * M_PI - ends.front()));
      best = std::min(best, std::fabs(ends.back() - (a - 2 * M_PI)));
    }
    return best < 2.5 * kQuantum;
  };
  const std::vector<Shadow> shadows = CrossingShadows(eye, edges);
  auto shadowed = [&](double a) {
    for (const Shadow& s : shadows) {
      const double d = Turn(s.from, a);
      if (d <= s.length + 2.5 * kQuantum || d >= 2.0 * M_PI - 2.5 * kQuantum) return true;
    }
    return false;
  };
  int32_t compared = 0;
  for (int32_t k = 0; k < rays; ++k) {
    const double a = -M_PI + (k + 0.5) * 2.0 * M_PI / rays;
    if (nearEnd(a) || shadowed(a)) continue;
    const double dx = std::cos(a), dz = std::sin(a);
    double expected = 1e9;
    for (const Segment& s : edges) {
      const double t = RayHit(eye, dx, dz, s);
      if (t >= 0.0) expected = std::min(expected, t);
    }
    if (clipRadius > 0.0f) expected = std::min(expected, double(clipRadius));
    // The polygon's boundary along this ray: its nearest boundary segment.
    double got = 1e18;
    for (int32_t i = 1; i < polygon.count; ++i) {
      const int32_t j = i + 1 < polygon.count ? i + 1 : 1;
      const double t = RayHit(eye, dx, dz, {polygon[i], polygon[j]});
      if (t >= 0.0) got = std::min(got, t);
    }
    ++compared;
    // Arc samples of a clipped polygon lie on chords of the circle.
    const double sag = clipRadius * (1.0 - std::cos(6.0 * M_PI / 180.0));
    const double tolerance = clipRadius > 0.0f && expected > clipRadius - 2.0 * sag ? 0.001 + sag : 0.001;
    if (std::fabs(got - expected) > tolerance && failures.size() < 20)
      failures.push_back({label + " ray " + std::to_string(a) + " polygon " + std::to_string(got) +
                          " nearest " + std::to_string(expected)});
  }
  return compared;
}

}  // namespace vistest
