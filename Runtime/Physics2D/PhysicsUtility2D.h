#pragma once
// Small helpers the 2D components share. Main thread only.
#include "Runtime/Math/Quaternion.h"

struct b2Vec2;
class b2Body;

namespace PhysicsUtility2D
{
    // Script-facing angles are degrees, Box2D's radians.
    const float kDegreesToRadians = 0.017453292f;
    const float kRadiansToDegrees = 57.29578f;

    // The turn about z of a rotation, in radians: 2·atan2(z, w) after the
    // sign is made positive (w < 0 negates z and w).
    float ZAngleFromRot(const Quaternionf& rotation);
    // Drops the broad phase's pending pairs, only while the world is not
    // playing (in play the next step pairs them as usual).
    void FlushPendingContacts();
    // The velocity of the body's material at a world point: v + ω × (p − c).
    b2Vec2 PointVelocity(const b2Body& body, const b2Vec2& point);
}
