#pragma once
// Steps the two path classes share (plannedpath.cpp, plannedpath_rebuild.cpp).
#include <cstdint>

#include "client/path/plannedpath.h"

// Called with the index of each new point that ends a new segment.
using PlannedPath_SegmentFn = void (*)(void* user, int32_t segmentEnd);

// Keeps the last `keep` control points.
void PlannedPath_TrimControlPoints(Array<Vector2>& controlPoints, int32_t keep);
// Drops the samples of the old last span (and of the span before it when no
// control point was added since), then samples the spans up to the new end
// e through the control points and e; the end point itself is left to the
// caller. The control points are as before on return. The first changed index.
int32_t PlannedPath_ResampleTail(sPath& path, Array<Vector2>& controlPoints, int32_t k0, const Vector2& oldEnd,
                                 const Vector2& e, PlannedPath_SegmentFn test, void* user);
