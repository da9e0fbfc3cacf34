#pragma once
// Frustum corners, bounding spheres, projected areas, convex-polygon clipping
// and the light hulls of shadow rendering and light culling. Free functions on
// plain arrays; they keep no state and may run on any thread. Nothing
// allocates except CalculateFocusedLightHull, which appends to the caller's
// array.
//
// Corner arrays of a frustum are in ring order: the near face at normalised
// (-1,-1), (1,-1), (1,1), (-1,1), then the far face in the same order (the
// order of MinMaxAABB::CalculateVertices). Polygon lists are one flat vertex
// array with one 8-bit vertex count per polygon.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// The apex, then the far square's corners (-r, -r), (r, -r), (r, r), (-r, r)
// in world space.
struct SpotLightBounds
{
    Vector3f points[5];
};

// Negative for a counter-clockwise triangle when y points up.
float SignedTriangleArea2D(const Vector2f& a, const Vector2f& b, const Vector2f& c);
// The same on the x and y of three points.
float SignedTriangleArea2D(const Vector3f points[3]);
float TriangleArea3D(const Vector3f& a, const Vector3f& b, const Vector3f& c);

// The six faces of a box, each a cycle of four corners in bit order (bit 0
// max x, bit 1 max y, bit 2 max z): the faces CalculateProjectedBoxArea2D sums.
extern const int kBoxFaceCorners[6][4];
// The six faces of a frustum, each a cycle of four corners in ring order: the
// polygons CalculateFocusedLightHull starts clipping from.
extern const int kFrustumFaceCorners[6][4];

// Corners in bit order (AABB::CalculateVertices); x and y only. For a box this
// is twice the area of its outline.
float CalculateProjectedBoxArea2D(const Vector3f corners[8]);
// fov in degrees.
float CalculateBoxAreaRadialFrustum(const Vector3f corners[8], float fov, float nearPlane, float farPlane, float size);
float CalculateBoxAreaRadialFrustum2(const Vector3f corners[8], float a, float b, float c);
float CalculateTriangleAreaRadialFrustum(const Vector3f points[3], float fov, float nearPlane, float farPlane, float size);
float CalculateTriangleAreaRadialFrustum2(const Vector3f points[3], float a, float b, float c);
float CalculateTriangleAreaRotationless(const Vector3f points[3], float fov, float a, float b, const Vector3f& viewPoint);

// Keeps the positive side; vertices within 0.001 of the plane count as on it
// and never produce crossings. classes is caller scratch of count bytes; out
// must hold 2 * count vertices. Returns the number of vertices written.
int ClipPolygonAgainstPlane(int count, const Vector3f* in, const Plane& plane, int8_t* classes, Vector3f* out);

void GetFrustumPoints(const Matrix4x4f& clipToWorld, Vector3f corners[8]);
void GetFrustumPortion(const Vector3f corners[8], float nearFraction, float farFraction, Vector3f out[8]);

// Hull clipping: a vertex is outside only when its distance is below 0. Every
// crossing is also appended to crossings. The outputs stop at their
// capacities (out holds at most 2 * count when left unbounded; the crossing
// count is 8-bit), dropping what does not fit. True when a vertex remains.
const int kClipUnboundedCapacity = -1;
bool ClipPolysByPlane(int count, const Vector3f* in, const Plane& plane, int& outCount, Vector3f* out,
                      uint8_t& crossingCount, Vector3f* crossings,
                      int outCapacity = kClipUnboundedCapacity, int crossingCapacity = 255);

// Working storage of the hull bounds: polygons and clipped vertices past
// these are left out.
const int kHullBoundsMaxPolygons = 64;
const int kHullBoundsMaxVertices = 128;
const int kHullBoundsMaxCrossings = 128;
// The polygons clipped by the plane and projected through clipMatrix,
// encapsulated into box (initialised by the caller); x and y end in [-1, 1].
void CalcHullBounds(const Vector3f* vertices, const uint8_t* counts, int polygonCount, const Plane& plane,
                    const Matrix4x4f& clipMatrix, MinMaxAABB& box);

// Four coplanar points give a non-finite result.
void CalculateSphereFrom4Points(const Vector3f points[4], Vector3f& centre, float& radius);
void CalculateBoundingSphereFromFrustumPoints(const Vector3f corners[8], Vector3f& centre, float& radius);
void CalculateSpotLightBounds(float range, float k, const Matrix4x4f& lightToWorld, SpotLightBounds& bounds);

// Working storage of the focused hull, per clipping buffer.
const int kLightHullMaxPolygons = 128;
const int kLightHullMaxVertices = 256;
// The frustum clipped to the scene box and swept along the light direction,
// appended to points; nothing is appended when nothing of the frustum is
// inside the box.
void CalculateFocusedLightHull(const Vector3f corners[8], const Vector3f& lightDirection, const MinMaxAABB& sceneBox,
                               dynamic_array<Vector3f>& points);
