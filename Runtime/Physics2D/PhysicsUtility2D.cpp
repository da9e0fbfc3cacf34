/*
 * Gives the 2D components quaternion angles, body point velocities and a guarded flush of pending
 * contacts.
 */
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include <cmath>
#include "External/Box2D/Box2D.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Physics2D/Physics2DManager.h"

float PhysicsUtility2D::ZAngleFromRot(const Quaternionf& rotation)
{
    float z = rotation.z;
    float w = rotation.w;
    // q and -q are the same turn; with w positive the result stays within -π to π. For z = w =
    // -0.7071 it is π/2, not -3π/2.
    if (w < 0.0f)
    {
        z = -z;
        w = -w;
    }
    return 2.0f * std::atan2(z, w);
}

void PhysicsUtility2D::FlushPendingContacts()
{
    if (IsWorldPlaying())
        return;
    if (b2World* world = GetPhysicsWorld2D())
        ::FlushPendingContacts(*world);
}

b2Vec2 PhysicsUtility2D::PointVelocity(const b2Body& body, const b2Vec2& point)
{
    const b2Vec2 c = body.GetWorldCenter();
    const float w = body.GetAngularVelocity();
    const b2Vec2 v = body.GetLinearVelocity();
    // With w = 2, a point one unit right of the centre gains (0, 2).
    return b2Vec2(v.x - w * (point.y - c.y), v.y + w * (point.x - c.x));
}
