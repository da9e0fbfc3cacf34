#pragma once
// A sphere swept against one sphere, box or capsule, solved in closed form
// (internal). Particle batches sweep thousands of small spheres against
// single shapes; the simulation library's general convex cast and contact
// test cost far more than the answer needs.
#include "External/PhysX/PxPhysicsAPI.h"

namespace korvipx
{
namespace kit
{
// Sweeps a sphere of `radius` from `origin` along the unit `dir` for
// `distance` against a sphere, box or capsule geometry at `pose`, as
// PxShapeExt::sweep answers: a sphere that already touches or overlaps the
// shape hits at distance 0 (with eMTD at minus its depth, the normal pushing
// it out), or, with eASSUME_NO_INITIAL_OVERLAP, is not met; otherwise the
// first touch on the way, its point on the shape's surface and the surface's
// outward normal. False when it misses. Other geometry types are not
// `handled`.
bool SweepSphereAgainstPrimitive(const PxGeometry& geometry, const PxTransform& pose, PxReal radius, const PxVec3& origin, const PxVec3& dir,
                                 PxReal distance, PxHitFlags hitFlags, PxSweepHit& hit, bool& handled);
} // namespace kit
} // namespace korvipx
