// The collision module against the real worlds: particles fired at a 3D box
// (with and without a rigid body) and at a 2D box leave at the angles worked
// out here from the contact geometry, and their events name the collider and
// the receiver the physics reports; a 2D circle serves as a trigger shape.
#include <cmath>
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/TriggerModule.h"
#include "Runtime/ParticleSystem/ParticleLifetimeModulesTestSupport.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/Physics2DTestSupport.h"

namespace
{
struct Shot
{
    Vector3f from;     // position at the start of the step
    Vector3f velocity;
    float bounce;
};

// A particle of radius r fired from shot.from over one step of dt against a
// face with normal n at plane n·p + d = 0: where the response puts it and
// how fast it leaves, worked out on its own from the sphere's contact point.
void ExpectedBounce(const Shot& shot, const Vector3f& n, float d, float r, float dt, Vector3f& position, Vector3f& velocity)
{
    const Vector3f D = shot.velocity * dt;
    const float t = -(Dot(n, shot.from) + d - r) / Dot(n, D);
    const Vector3f H = shot.from + D * t;
    const Vector3f rest = shot.from + D - H;
    const float restNormal = Dot(rest, n), vNormal = Dot(shot.velocity, n);
    position = H + (rest - n * restNormal) - n * (restNormal * shot.bounce);
    velocity = (shot.velocity - n * vNormal) - n * (vNormal * shot.bounce);
}

void Fire(CollisionModule& module, ParticleSet& set, const Shot& shot, float r, float dt)
{
    set.readOnly.moveWithTransform = false;
    set.particles.size[0][0] = 2.0F * r;
    set.particles.position.assign(0, shot.from + shot.velocity * dt);
    set.particles.velocity.assign(0, shot.velocity);
    module.m_Bounce.SetScalar(shot.bounce);
    set.state.rayBudget = 1;
    module.Update(set.readOnly, set.state, set.particles, 0, dt);
}

void SetWorld(CollisionModule& module, int mode)
{
    module.type = CollisionModule::kWorldCollision;
    module.collisionMode = mode;
    module.collisionMessages = true;
}

class ParticleCollisionPhysics3D : public PhysicsTest
{
protected:
    // Placed before its collider exists, so the shape starts where it
    // stands whatever the message tables of this program hold.
    GameObject& PlacedObject(const char* name, const Vector3f& position)
    {
        GameObject& go = CreateGameObject(name, "Transform", nullptr);
        go.GetComponentTransform().SetPosition(position);
        m_Objects.push_back(&go);
        return go;
    }
};

TEST_F(ParticleCollisionPhysics3D, ParticlesFiredAtABoxBounceAtTheComputedAngles)
{
    GameObject& slab = MakeObject("Slab", "BoxCollider");
    slab.QueryComponent<BoxCollider>()->SetSize(Vector3f(10, 1, 10));   // top face y = 0.5
    GameObject& crate = PlacedObject("Crate", Vector3f(20, 0, 0));
    Rigidbody& body = *static_cast<Rigidbody*>(AddComponent(crate, "Rigidbody"));
    body.SetIsKinematic(true);
    AddComponent(crate, "BoxCollider");
    const int slabID = slab.QueryComponent<BoxCollider>()->GetInstanceID();
    const float r = 0.05F, dt = 0.1F;
    struct Case { Shot shot; Vector3f normal; float d; int collider, receiver; };
    const Case cases[] = {
        {{Vector3f(0, 0.7F, 0), Vector3f(2, -2, 0), 1.0F}, Vector3f(0, 1, 0), -0.5F, slabID, slabID},             // 45°
        {{Vector3f(1, 0.8F, 1), Vector3f(1, -3, -0.5F), 0.5F}, Vector3f(0, 1, 0), -0.5F, slabID, slabID},
        {{Vector3f(-5.2F, 0, 0), Vector3f(3, 0.5F, 0), 1.0F}, Vector3f(-1, 0, 0), -5.0F, slabID, slabID},          // the side face
        {{Vector3f(20, 0.9F, 0), Vector3f(-1, -4, 0), 0.8F}, Vector3f(0, 1, 0), -0.5F,
         body.GetGameObject().QueryComponent<BoxCollider>()->GetInstanceID(), body.GetInstanceID()},
    };
    CollisionModule module;
    SetWorld(module, CollisionModule::kCollision3D);
    for (const Case& c : cases)
    {
        Vector3f position, velocity;
        ExpectedBounce(c.shot, c.normal, c.d, r, dt, position, velocity);
        ParticleSet set(1, 10.0F);
        Fire(module, set, c.shot, r, dt);
        ExpectVectorNear(velocity, set.particles.velocity.xyz(0), 1e-3F);
        ExpectVectorNear(position, set.particles.position.xyz(0), 1e-3F);
        ASSERT_EQ(1u, set.particles.collisionEvents.events.size());
        const ParticleCollisionEvent& e = set.particles.collisionEvents.events[0];
        EXPECT_EQ(c.collider, e.colliderInstanceID);
        EXPECT_EQ(c.receiver, e.rigidBodyOrColliderInstanceID) << "a body receives for its colliders";
        ExpectVectorNear(c.normal, e.normal, 1e-4F);
        ExpectVectorNear(c.shot.velocity, e.velocity, 1e-5F);
    }
    // Dynamic colliders are left out at quality 2.
    module.quality = 2;
    ParticleSet low(1, 10.0F);
    Fire(module, low, cases[3].shot, r, dt);
    EXPECT_FLOAT_EQ(cases[3].shot.velocity.y, low.particles.velocity.y[0]);
}

class ParticleCollisionPhysics2D : public Physics2DTest
{
};

TEST_F(ParticleCollisionPhysics2D, ParticlesFiredAtA2DBoxBounceAtTheComputedAngles)
{
    GameObject& slab = MakeObject("Slab2D");
    BoxCollider2D& box = *static_cast<BoxCollider2D*>(AddComponent(slab, "BoxCollider2D"));
    box.SetSize(Vector2f(10, 1));
    const float r = 0.05F, dt = 0.1F;
    struct Case { Shot shot; Vector3f normal; float d; };
    const Case cases[] = {
        {{Vector3f(0, 0.7F, 0), Vector3f(2, -2, 0), 1.0F}, Vector3f(0, 1, 0), -0.5F},
        {{Vector3f(2, 0.9F, 0), Vector3f(-1, -4, 0), 0.25F}, Vector3f(0, 1, 0), -0.5F},
        {{Vector3f(-5.2F, 0, 0), Vector3f(3, 0.5F, 0), 1.0F}, Vector3f(-1, 0, 0), -5.0F},
    };
    CollisionModule module;
    SetWorld(module, CollisionModule::kCollision2D);
    for (const Case& c : cases)
    {
        ParticleSet set(1, 10.0F);
        Fire(module, set, c.shot, r, dt);
        ASSERT_EQ(1u, set.particles.collisionEvents.events.size());
        const ParticleCollisionEvent& e = set.particles.collisionEvents.events[0];
        EXPECT_EQ(box.GetInstanceID(), e.colliderInstanceID);
        ExpectVectorNear(c.normal, e.normal, 1e-4F);
        // 2D polygons carry a skin and the circle cast stops within its own
        // tolerance of it: the face met is the one the contact reports,
        // within a few thousandths of the box's face plus the skin.
        const float face = Dot(c.normal, e.intersection) - r;
        EXPECT_NEAR(-c.d + b2_polygonRadius, face, 0.005F);
        Vector3f position, velocity;
        ExpectedBounce(c.shot, c.normal, -face, r, dt, position, velocity);
        ExpectVectorNear(velocity, set.particles.velocity.xyz(0), 1e-3F);
        ExpectVectorNear(position, set.particles.position.xyz(0), 1e-4F);
        const float angleIn = std::atan2(std::fabs(Dot(c.shot.velocity, c.normal)), Magnitude(c.shot.velocity - c.normal * Dot(c.shot.velocity, c.normal)));
        const float angleOut = std::atan2(Dot(velocity, c.normal), Magnitude(velocity - c.normal * Dot(velocity, c.normal)));
        EXPECT_NEAR(std::atan(std::tan(angleIn) * c.shot.bounce), angleOut, 1e-5F);
    }
    // The 3D world knows nothing of 2D colliders.
    CollisionModule other;
    SetWorld(other, CollisionModule::kCollision3D);
    ParticleSet set(1, 10.0F);
    Fire(other, set, cases[0].shot, r, dt);
    EXPECT_FLOAT_EQ(-2.0F, set.particles.velocity.y[0]);
}

TEST_F(ParticleCollisionPhysics2D, A2DColliderIsATriggerShapeToo)
{
    GameObject& zone = MakeObject("Zone2D", Vector3f(5, 0, 0));
    CircleCollider2D& circle = *static_cast<CircleCollider2D*>(AddComponent(zone, "CircleCollider2D"));
    circle.SetRadius(1.0F);
    TriggerModule module;
    module.collisionShapes[0] = &circle;
    module.inside = TriggerModule::kCallback;
    module.outside = TriggerModule::kKill;
    ParticleSet set(3, 10.0F);
    set.readOnly.moveWithTransform = false;
    const float xs[] = {5.0F, 5.9F, 8.0F};
    for (size_t i = 0; i < 3; ++i)
    {
        set.particles.size[0][i] = 0.1F;
        set.particles.position.assign(i, Vector3f(xs[i], 0, 0));
    }
    module.Update(set.readOnly, set.state, set.particles, 0, 0.02F);
    const dynamic_array<uint32_t>& inside = set.particles.triggerEvents.lists[TriggerEvents::kInside];
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), std::vector<uint32_t>(inside.begin(), inside.end()));
    EXPECT_FLOAT_EQ(10.0F, set.particles.agePercent[1]);
    EXPECT_FLOAT_EQ(100.0F, set.particles.agePercent[2]) << "outside every shape";
}
}
