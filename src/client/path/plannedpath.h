#pragma once
// Paths the player draws with the mouse: a trooper's planned path (which
// follows the cursor, slides along walls, jumps low obstacles and windows
// and adds the door and jump actions it implies) and the free-hand co-op
// drawing. Both sample a smooth curve through their last control points at
// 15 points per metre and keep a ribbon vertex buffer the path pass draws
// as a triangle strip. Main thread only.
#include <cstdint>

#include "common/actionwp/actionwp.h"
#include "core/array.h"
#include "core/maths.h"
#include "common/path/path.h"

class Human_Client;
struct BitPacker;
struct VertexBuffer;

// One ribbon vertex; every path point gives two identical ones (2i, 2i + 1),
// which the path program spreads to the two sides by vertex parity.
struct sRibbonVertex {
  float x, y, z;
  float length;  // running length along the path up to this point
  float sideX, sideZ;
};
static_assert(sizeof(sRibbonVertex) == 24, "ribbon vertex layout");

constexpr float kPathSampleRate = 14.999999f;     // samples per metre of a span
constexpr float kPathControlSpacing = 0.4f;       // between control points
constexpr float kPathMinMove = 0.005f;            // smaller cursor moves are ignored
constexpr int32_t kPathMaxActions = 32;           // action records one rebuild returns
constexpr int32_t kPathMaxCandidates = 128;       // entities one rebuild tests
constexpr float kPathActionHeight = 0.11f;        // height of a placed action
constexpr float kPathDoorBacktrack = 0.7f;        // actions stand this far before their target

// Samples a span of length d gets: int(d x 14.999999 + 0.015), at least 1.
int32_t PlannedPath_SampleCount(float length);
// Appends the samples of the middle span p1..p2 of the smooth curve through
// p0..p3 (t = 0 .. (n - 1) / n; p2 itself is the next span's first sample).
void PlannedPath_SampleSpan(sPath& path, const Vector2& p0, const Vector2& p1, const Vector2& p2,
                            const Vector2& p3);
// Adds q int(2.5 x distance) times when it lies at least 0.4 m from the last
// control point (always when there is none); true when it was added.
bool PlannedPath_AddControlPoints(Array<Vector2>& controlPoints, const Vector2& q);

// A ribbon for `points` path points (2 x points vertices, dynamic, no
// indices); null without a renderer.
VertexBuffer* PlannedPath_CreateRenderBuffer(int32_t points);
// Frees a ribbon made above and nulls the pointer.
void PlannedPath_ReleaseRenderBuffer(VertexBuffer*& ribbon);
// Writes the vertices of points first..n-1 (n capped by the ribbon's room)
// and sets the draw count to 2n; fewer than 2 points draw nothing. A null
// ribbon does nothing.
void PlannedPath_FillRenderBuffer(const Vector3* points, VertexBuffer* ribbon, int32_t n, int32_t first);
// The jump test from the reached end s toward the cursor c over the
// obstacle (a Window jumps 1.4 m, anything else 1.5 m): free at head height,
// blocked at hip height, room to land strictly inside the map. False for no
// obstacle or a cursor nearer than the jump. The collision slot given (the
// walking human's own) is never in the way.
bool PlannedPath_FindCollisionFreeEnd(const Vector2& s, const Vector2& c, uint32_t obstacleId,
                                      Vector2* outLanding, int32_t ignoredSlot = -1);
// The jump length over that obstacle: 1.4 for a Window, else 1.5.
float PlannedPath_JumpLength(uint32_t obstacleId);

class PlannedPath;
// The person the path's last point is on, as the screen shows him: a hostile
// who gave up (inside his white ring, of the given radius, or touching him)
// or a hostage (touching him: within a body's width of his frame). The
// nearest such to the end; null when none, or when the human cannot act on him.
Human_Client* PlannedPath_PersonAtEnd(const PlannedPath& path, const Human_Client* human, float ringRadius);
// The action the human's path end gets on that person by itself (the
// handcuffs, the securing), standing where the path comes near him; false
// when he offers none.
bool PlannedPath_EndAction(const PlannedPath& path, Human_Client* human, Human_Client* person, sActionWPData& out);

class PlannedPath {
 public:
  PlannedPath();
  ~PlannedPath();
  PlannedPath(const PlannedPath&) = delete;
  PlannedPath& operator=(const PlannedPath&) = delete;

  // The owner's set-up: room for `points` points and a ribbon for them (the
  // ribbon only when a renderer exists).
  void SetCapacity(int32_t points);

  // Truncates to max(keep, 0) points; an empty path then sets startedEmpty
  // and takes nothing; else (x, 0, z) is appended unless it repeats the last
  // point. The end point and control points follow the path's end.
  void AddPoint(int32_t keep, bool* outAdded, float x, float z);
  // The end point becomes a control point and a path point.
  void CommitControlPoint();
  // The points between a and b become the given ones (sPath::ReplacePoints).
  void SetPoints(int32_t a, int32_t b, int32_t count, const Vector3* points);
  void SetStart(float x, float z);
  // One mouse move while the path is drawn: extends it toward the cursor.
  // Reports the first changed point, the number of new points and the plan
  // actions (at most 32, into an array of 32) the new stretch implies.
  void Rebuild(float x, float z, Human_Client* human, int32_t* outFirst, int32_t* outNewPoints,
               sActionWPData* outActions, int32_t* outActionCount);
  // The nearest place on the path (from its current index on, jump arcs
  // skipped) within radius of the position; near the end the last point wins.
  bool FindClosestPoint(float radius, const Vector3& position, Vector3* outPoint, int32_t* outIndex) const;
  // A path in its bit form (the current map's size); false, with an empty
  // path, for a malformed one.
  bool ReadAndRebuild(BitPacker* in);
  bool ReadAndRebuild(BitPacker* in, float mapWidth, float mapHeight);
  void UpdateBounds(int32_t first);

  // ---- helpers of the owners
  // Empties points, control points and the ribbon.
  void Clear();
  // The path in the bit form the server's plan reader takes (map size in metres).
  void Write(BitPacker* out, float mapWidth, float mapHeight) const;
  // Ribbon vertices of points first.. (capped by maxPoints).
  void RefreshRibbon(int32_t first);
  int32_t Count() const { return path.Count(); }
  const Vector3& Point(int32_t i) const { return path.points[i]; }
  const Vector3* Points() const { return path.points.Data(); }
  int32_t ControlPointCount() const { return controlPoints.Count(); }
  // The last point; false for an empty path.
  bool GetEndPoint(Vector3& out) const;
  int32_t GetDrawCount() const;

  // ---- members, in the order of the record
  sPath path;
  int32_t maxPoints = 0;
  Array<Vector2> controlPoints;
  Vector2 endPoint;
  Vector2 boundsMin, boundsMax;
  VertexBuffer* ribbon = nullptr;  // owned
  uint8_t startedEmpty = 0;
  uint32_t escapeEntity = 0;
  Vector2 escapeNormal;

 private:
  // The end slides from endPoint toward the cursor; the reached point. The
  // walking human's own body (its collision slot) never stops it.
  Vector2 SlideCursor(const Vector2& cursor, int32_t ignoredSlot);
};

class DrawingPath {
 public:
  static constexpr int32_t kMaxPoints = 800;

  DrawingPath();
  ~DrawingPath();
  DrawingPath(const DrawingPath&) = delete;
  DrawingPath& operator=(const DrawingPath&) = delete;

  // Empties the path and starts it at (x, z); makes the ribbon when there is none.
  void Reset(float x, float z);
  void Clear();
  // Extends the drawing toward the cursor (no collisions, at most 800 points).
  void DragTo(float x, float z, int32_t* outFirst, int32_t* outNewPoints);
  int32_t Count() const { return path.Count(); }
  int32_t GetDrawCount() const;

  // ---- members, in the order of the record
  sPath path;
  Array<Vector2> controlPoints;
  Vector2 endPoint;
  VertexBuffer* ribbon = nullptr;  // owned
};
