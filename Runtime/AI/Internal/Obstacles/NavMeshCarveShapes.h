#pragma once
// Geometry of the two obstacle shapes, boxes and capsules, for the obstacle
// component (world bounds), tile carving (convex cutting volumes) and the
// crowd (2D footprints to avoid and overlap tests). World units, y up; "2D"
// is the x-z plane and a Vector2f holds (x, z). Pure functions; convex
// hulls are clockwise in x-z (the right side of every edge is inside) and
// never repeat their first point. A point is inside a plane set when its
// signed distance to every plane is at most 0.
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveData.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/dynamic_array.h"

// Radius 1/cos(22.5 deg) times the circle's: the octagon around the circle.
static const float kCarveOctagonRadiusScale = 1.0823922f;
static const float kCarveHalfSqrt2 = 0.70710677f;
// A hull turn sharper than about 90.1 degrees gets two points, not a mitre.
static const float kCarveSharpTurnDot = -0.00174542f;
// Obstacles leaning more than 10 degrees also get horizontal caps.
static const float kCarveUprightCos = 0.9848077f;

// radius = max(ex, ez), halfSegment = max(ey - radius, 0).
void FitCapsuleToExtents(float* radius, float* halfSegment, const float* extents);
void CalcCapsuleWorldExtents(float* out, const float* extents, const float* xAxis, const float* yAxis, const float* zAxis);
void CalcBoxWorldExtents(float* out, const float* extents, const float* xAxis, const float* yAxis, const float* zAxis);

// The 2D footprint of the part of a capsule between yMin and yMax: 0 when
// it misses, 1 a circle (points[0..1]), 2 a 2D capsule from points[0..1]
// to points[2..3]; radius is the footprint's radius.
int CalculateClippedCapsule(float* points, float* radius, const float* position, const float* extents, const float* yAxis, float yMin,
    float yMax);
// The x-z points of a box (8 corners) clipped to heights strictly between
// yMin and yMax: corners inside, then edge crossings of yMax and yMin.
void CalculatePointsFromClippedBox(dynamic_array<Vector2f>& out, const dynamic_array<Vector3f>& corners, float yMin, float yMax);
// Monotone chain; collinear points are dropped and points is reordered.
void CalculateConvexHull(dynamic_array<Vector2f>& hull, dynamic_array<Vector2f>& points);
int CalculateClippedBoxConvexHull(float* out, const float* corners, float yMin, float yMax);
// Per hull edge f (from the previous point to point i): the edge pushed out
// by expand (edges[f * 4..]) and its start point (points[f * 2..]). At most
// 12 points; 0 when the clipped box has no area.
int CalculateExpandedClippedBoxConvexHull(float* edges, float* points, const float* corners, float yMin, float yMax, float expand);
bool CircleHullOverlap(float* depth, const dynamic_array<Vector2f>& hull, const Vector2f& centre, float radius);
bool AlignedCylinderOverlapsOrientedBox(float* depth, const float* corners, const float* centre, float radius, float yMin, float yMax);
bool AlignedCylinderOverlapsOrientedCapsule(float* depth, const float* position, const float* extents, const float* yAxis,
    const float* centre, float radius, float yMin, float yMax);
template <class T>
float DistancePointLine(const T& point, const T& a, const T& b);

// Convex cutting volumes around origin (the tile centre): bottomExtension
// reaches below the shape, expand grows it outwards (the agent's walkable
// height and radius). False, with no planes, when the outline has no area.
bool BuildBoxCarvePlanes(dynamic_array<Plane>& planes, const NavMeshCarveData& carveData, const Vector3f& origin, float bottomExtension,
    float expand);
bool BuildCapsuleCarvePlanes(dynamic_array<Plane>& planes, const NavMeshCarveData& carveData, const Vector3f& origin,
    float bottomExtension, float expand);
bool BuildCarvePlanes(dynamic_array<Plane>& planes, const NavMeshCarveData& carveData, const Vector3f& origin, const Vector3f* points,
    float bottomExtension, float expand, int n);
void SimplifyHull2D(dynamic_array<Vector2f>& hull, float tolerance);
// The capsule's 34 points (before subtracting any origin).
int CalculateCapsuleCarvePoints(Vector3f* out, const NavMeshCarveData& carveData);
// Line pairs outlining the carve volume of a record, for inspection.
void CalculateHullWireMesh(dynamic_array<Vector3f>& lines, const NavMeshCarveData& carveData, float bottomExtension, float expand);
