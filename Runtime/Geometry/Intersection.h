#pragma once
// Intersection and distance tests between the bounding volumes. Stateless and
// allocation-free; callable from any thread. Strict tests leave touching
// volumes apart, the Inclusive forms join them; the epsilons (1e-6 for
// denominators and the ray-triangle determinant, 1e-4 for skew) are part of
// the contract.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Geometry/Sphere.h"

bool IntersectAABBAABB(const AABB& a, const AABB& b);
bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b);
bool IntersectAABBAABB(const MinMaxAABB& a, const MinMaxAABB& b);
// The overlap when the boxes meet (inclusive); out untouched otherwise.
bool IntersectionAABBAABB(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB* out);
bool IntersectAABBSphere(const AABB& box, const Sphere& sphere);
bool IntersectAABBSphereInclusive(const AABB& box, const Sphere& sphere);
bool IntersectSphereSphere(const Sphere& a, const Sphere& b);
bool IntersectSphereSphereInclusive(const Sphere& a, const Sphere& b);

// t is written whenever the ray is not parallel, also when t <= 0 (false).
bool IntersectRayPlane(const Ray& ray, const Plane& plane, float* t);
bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f* point);
// The direction is taken as unit length.
bool IntersectRaySphere(const Ray& ray, const Sphere& sphere);
bool IntersectRaySphere(const Ray& ray, const Sphere& sphere, float* t0, float* t1);
// Slab test; tEnter is negative when the origin is inside the box.
bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter, float* tExit);
bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter);
bool IntersectRayAABB(const Ray& ray, const AABB& box);
// Double-sided; edges, vertices and t = 0 count.
bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float* t);
bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c);
bool IntersectSphereTriangle(const Sphere& sphere, const Vector3f& a, const Vector3f& b, const Vector3f& c);
// start/end are meaningful for non-coplanar hits only.
bool IntersectTriTri(const Vector3f& a0, const Vector3f& a1, const Vector3f& a2,
                     const Vector3f& b0, const Vector3f& b1, const Vector3f& b2,
                     Vector3f* start, Vector3f* end, bool* coplanar);

// Frustum tests: a box is outside a plane when it lies wholly on its negative
// side; touching (s = 0) is not outside. Bits 0..31 of the mask pick planes.
bool IntersectAABBFrustum(const AABB& box, const Plane* planes, uint32_t mask);
bool IntersectAABBPlaneBounds(const AABB& box, const Plane* planes, int count);
bool IntersectAABBFrustumFull(const AABB& box, const Plane planes[6]);
// Planes past the 32nd are ignored.
bool TestPlanesAABB(const Plane* planes, int count, const AABB& box);

// Planes four at a time: normal x of four planes, then y, z and distances;
// lanes past the last plane repeat it. count planes take (count + 3) / 4 groups.
struct OptimizedPlaneGroup
{
    float nx[4];
    float ny[4];
    float nz[4];
    float d[4];
};
inline int GetOptimizedPlaneGroupCount(int planeCount) { return (planeCount + 3) / 4; }
void PrepareOptimizedPlanes(const Plane* planes, int count, OptimizedPlaneGroup* groups);
bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const OptimizedPlaneGroup* groups, int count);
// sphere: centre x, y, z and radius.
bool IntersectSpherePlaneBoundsOptimized(const float sphere[4], const OptimizedPlaneGroup* groups, int count);

// Spheres four at a time, for one box against many spheres: centre x of four
// spheres, then y, z and radii. A lane without a sphere has radius 0 and
// meets nothing.
struct SphereGroup
{
    float cx[4];
    float cy[4];
    float cz[4];
    float r[4];
};
inline int GetSphereGroupCount(int sphereCount) { return (sphereCount + 3) / 4; }
// Fills count spheres into (count + 3) / 4 groups, the last group's spare lanes empty.
void PrepareSphereGroups(const Sphere* spheres, int count, SphereGroup* groups);
// Bit i is set when the box meets the group's sphere i: each bit is
// IntersectAABBSphere's answer for that sphere, bit for bit.
uint32_t IntersectAABBSphereGroup(const AABB& box, const SphereGroup& group);

// box in local space with its local-to-world matrix; type holds the
// transform-type flags, 2 being non-uniform scale.
bool IntersectTransformedAABBSphere(const AABB& box, const Matrix4x4f& matrix, int type, const Sphere& sphere);
// Minus the negative signed distance closest to zero, 0 when inside every plane.
float PointDistanceToFrustum(const Vector3f& point, const Plane* planes, int count);
