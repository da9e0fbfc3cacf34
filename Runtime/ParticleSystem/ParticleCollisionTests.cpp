// The collision module: planes given by transforms (touching at exactly the
// radius, reflection with bounce and dampen, energy loss and the strict kill
// test, events naming the plane), the load clamps and older stored forms,
// and world collision against an analytic world (the ray budget's blocks,
// the plane cache serving untraced particles, the result room handed to the
// query, local simulation).
#include <cfloat>
#include "Runtime/ParticleSystem/ParticleCollisionTestSupport.h"
#include "Runtime/ParticleSystem/ParticleLifetimeModulesTestSupport.h"
#include "Runtime/ParticleSystem/ParticleModulesTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"

namespace
{
class ParticleCollisionPlanes : public ParticleSystemTest
{
protected:
    // A plane through position with the transform's up axis as normal.
    Transform& MakePlane(const Vector3f& position, const Quaternionf& rotation = Quaternionf::identity())
    {
        GameObject& go = CreateGameObject("Plane", "Transform", nullptr);
        m_Objects.push_back(&go);
        Transform& t = go.GetComponentTransform();
        t.SetPosition(position);
        t.SetRotation(rotation);
        return t;
    }
    // One step of the module over the set, as the component runs it.
    void Step(CollisionModule& module, ParticleSet& set, float dt = 0.02F)
    {
        module.Allocate(set.readOnly, set.state);
        module.Cache(set.readOnly, set.state);
        module.Update(set.readOnly, set.state, set.particles, 0, dt);
        CollisionModule::FreeCache(set.state);
    }
};

TEST_F(ParticleCollisionPlanes, NullPlanesChangeNothingAndAContactNeedsTheSphereToTouch)
{
    CollisionModule module;
    ParticleSet set(1, 10.0F);
    set.particles.position.assign(0, Vector3f(0, 0.5F, 0));
    set.SetVelocity(Vector3f(0, -1, 0));
    Step(module, set);
    ExpectVectorNear(Vector3f(0, 0.5F, 0), set.particles.position.xyz(0), 0);
    ExpectVectorNear(Vector3f(0, -1, 0), set.particles.velocity.xyz(0), 0);

    module.planes[3] = &MakePlane(Vector3f::zero);
    // Size 1: radius 0.5. Exactly touching counts, a hair above does not.
    struct Case { float height; float expectedVy; };
    const Case cases[] = {{0.5F, 1.0F}, {0.5F + 1e-5F, -1.0F}, {0.2F, 1.0F}};
    for (const Case& c : cases)
    {
        set.particles.position.assign(0, Vector3f(0, c.height, 0));
        set.SetVelocity(Vector3f(0, -1, 0));
        Step(module, set);
        EXPECT_FLOAT_EQ(c.expectedVy, set.particles.velocity.y[0]) << "height " << c.height;
    }
}

TEST_F(ParticleCollisionPlanes, BounceAndDampenShapeTheReflection)
{
    CollisionModule module;
    module.planes[0] = &MakePlane(Vector3f::zero);
    struct Case { float bounce, dampen; Vector3f in, out; };
    const Case cases[] = {
        {1.0F, 0.0F, Vector3f(0, -2, 0), Vector3f(0, 2, 0)},      // head-on, full speed back
        {0.0F, 0.0F, Vector3f(1, -1, 0), Vector3f(1, 0, 0)},      // slides: tangential part only
        {0.5F, 0.0F, Vector3f(1, -1, 0), Vector3f(1, 0.5F, 0)},
        {1.0F, 0.5F, Vector3f(2, -2, 0), Vector3f(1, 1, 0)},
        {2.0F, 0.0F, Vector3f(0, -1, 0), Vector3f(0, 2, 0)},      // bounce 2 doubles the normal part
    };
    for (const Case& c : cases)
    {
        module.m_Bounce.SetScalar(c.bounce);
        module.m_Dampen.SetScalar(c.dampen);
        ParticleSet set(1, 10.0F);
        set.particles.position.assign(0, Vector3f(0, 0.5F, 0));
        set.SetVelocity(c.in);
        set.particles.animatedVelocity.assign(0, Vector3f::zero);
        Step(module, set);
        ExpectVectorNear(c.out, set.particles.velocity.xyz(0), 1e-5F);
    }
    // With an animated velocity the stored velocity is what makes the total reflected.
    ParticleSet set(1, 10.0F);
    module.m_Bounce.SetScalar(1.0F);
    module.m_Dampen.SetScalar(0.0F);
    set.particles.position.assign(0, Vector3f(0, 0.5F, 0));
    set.SetVelocity(Vector3f(0, -1, 0));
    set.particles.animatedVelocity.assign(0, Vector3f(0, -1, 0));
    Step(module, set);
    ExpectVectorNear(Vector3f(0, 3, 0), set.particles.velocity.xyz(0), 1e-5F);
}

TEST_F(ParticleCollisionPlanes, EnergyLossAgesAndKillsOnlyAboveTheEndOfLife)
{
    CollisionModule module;
    module.planes[0] = &MakePlane(Vector3f::zero);
    module.m_EnergyLossOnCollision.SetScalar(1.0F);
    ParticleSet set(2, 0.0F);
    set.particles.agePercent[1] = 10.0F;
    set.particles.position.x[1] = 5.0F;
    for (size_t i = 0; i < 2; ++i)
        set.particles.position.y[i] = 0.4F;
    set.SetVelocity(Vector3f(0, -1, 0));
    Step(module, set);
    ASSERT_EQ(1u, set.size()) << "the particle at 10 % reached 110 % and died";
    EXPECT_FLOAT_EQ(100.0F, set.particles.agePercent[0]) << "exactly 100 % survives this pass";
    EXPECT_FLOAT_EQ(0.0F, set.particles.position.x[0]);

    // The kill-speed window works on the speed before the response.
    CollisionModule window;
    window.planes[0] = module.planes[0];
    window.minKillSpeed = 1.5F;
    window.maxKillSpeed = 3.0F;
    ParticleSet speeds(3, 10.0F);
    const float vy[] = {-1.0F, -2.0F, -4.0F};
    for (size_t i = 0; i < 3; ++i)
    {
        speeds.particles.position.assign(i, Vector3f(float(i), 0.4F, 0));
        speeds.particles.velocity.assign(i, Vector3f(0, vy[i], 0));
    }
    Step(window, speeds);
    ASSERT_EQ(1u, speeds.size());
    EXPECT_FLOAT_EQ(1.0F, speeds.particles.position.x[0]);
    EXPECT_FLOAT_EQ(2.0F, speeds.particles.velocity.y[0]);
}

TEST_F(ParticleCollisionPlanes, AContactRecordsAnEventNamingThePlaneTwiceInWorldSpace)
{
    CollisionModule module;
    Transform& plane = MakePlane(Vector3f(0, -1, 0));
    module.planes[0] = &plane;
    module.collisionMessages = true;
    ParticleSet set(1, 10.0F);
    set.particles.position.assign(0, Vector3f(0, -0.6F, 0));
    set.SetVelocity(Vector3f(0, -1, 0));
    // A local simulation whose emitter stands at x = 3: planes come into
    // local space, events go back out to world space.
    set.state.localToWorld.SetTranslate(Vector3f(3, 0, 0));
    set.state.worldToLocal.SetTranslate(Vector3f(-3, 0, 0));
    Step(module, set);
    ASSERT_TRUE(set.particles.usesCollisionEvents);
    ASSERT_EQ(1u, set.particles.collisionEvents.events.size());
    const ParticleCollisionEvent& e = set.particles.collisionEvents.events[0];
    EXPECT_EQ(plane.GetInstanceID(), e.colliderInstanceID);
    EXPECT_EQ(plane.GetInstanceID(), e.rigidBodyOrColliderInstanceID);
    ExpectVectorNear(Vector3f(3, -0.5F, 0), e.intersection, 1e-5F);
    ExpectVectorNear(Vector3f(0, 1, 0), e.normal, 1e-6F);
    ExpectVectorNear(Vector3f(0, -1, 0), e.velocity, 1e-6F);

    // Messages off: no events, and the list is emptied.
    module.collisionMessages = false;
    Step(module, set);
    EXPECT_FALSE(set.particles.usesCollisionEvents);
    EXPECT_TRUE(set.particles.collisionEvents.events.empty());
}

// ---- Stored form ------------------------------------------------------------

struct CollisionFormV1
{
    static const char* GetTypeString() { return "CollisionModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        module.Transfer(transfer);
        transfer.Transfer(dampen, "dampen");
        transfer.Transfer(bounce, "bounce");
        transfer.Transfer(energyLoss, "energyLossOnCollision");
    }
    CollisionModule module;
    float dampen = 0.3F, bounce = 0.7F, energyLoss = 0.2F;
};

TEST(ParticleCollisionStoredForm, OldFormsAndDamagedValuesAreRepairedOnLoad)
{
    CollisionFormV1 v1;
    CollisionModule read;
    SafeReadAsVersion(v1, read, 1);
    EXPECT_EQ(kMMCScalar, read.m_Dampen.minMaxState);
    EXPECT_FLOAT_EQ(0.3F, read.m_Dampen.GetScalar());
    EXPECT_FLOAT_EQ(0.7F, read.m_Bounce.GetScalar());
    EXPECT_FLOAT_EQ(0.2F, read.m_EnergyLossOnCollision.GetScalar());
    EXPECT_FLOAT_EQ(0.3F, Evaluate(read.m_Dampen, 0.0F, 0.9F));

    // Version 2 of world 3D type took the collision radius as it was; planes keep theirs.
    struct Case { int type, mode, version; float radius; };
    const Case cases[] = {{1, 0, 2, 0.01F}, {1, 1, 2, 0.4F}, {0, 0, 2, 0.4F}, {1, 0, 3, 0.4F}};
    for (const Case& c : cases)
    {
        CollisionModule stored, back;
        stored.type = c.type;
        stored.collisionMode = c.mode;
        stored.radiusScale = 0.4F;
        SafeReadAsVersion(stored, back, c.version);
        EXPECT_FLOAT_EQ(c.radius, back.radiusScale) << c.type << " " << c.mode << " v" << c.version;
    }

    CollisionModule damaged;
    damaged.minKillSpeed = 50.0F;
    damaged.maxKillSpeed = 20.0F;
    damaged.m_Bounce.SetScalar(3.0F);
    damaged.m_Dampen.SetScalar(-1.0F);
    damaged.m_EnergyLossOnCollision.SetScalar(NAN);
    damaged.radiusScale = 0.0F;
    damaged.voxelSize = 0.0F;
    damaged.maxCollisionShapes = -4;
    damaged.CheckConsistency();
    EXPECT_FLOAT_EQ(20.0F, damaged.minKillSpeed) << "lowered to the upper kill speed";
    EXPECT_FLOAT_EQ(2.0F, damaged.m_Bounce.GetScalar());
    EXPECT_FLOAT_EQ(0.0F, damaged.m_Dampen.GetScalar());
    EXPECT_FLOAT_EQ(0.0F, damaged.m_EnergyLossOnCollision.GetScalar());
    EXPECT_FLOAT_EQ(0.01F, damaged.radiusScale);
    EXPECT_FLOAT_EQ(0.0001F, damaged.voxelSize);
    EXPECT_EQ(0, damaged.maxCollisionShapes);
    damaged.SetVoxelSize(-3.0F);
    EXPECT_FLOAT_EQ(0.0001F, damaged.voxelSize);
    damaged.SetVoxelSize(NAN);
    EXPECT_FLOAT_EQ(0.0001F, damaged.voxelSize);
}

// ---- World collision ----------------------------------------------------------

class ParticleCollisionWorld : public testing::Test
{
protected:
    void SetUp() override
    {
        module.type = CollisionModule::kWorldCollision;
        world.AddPlane(Vector3f::zero, Vector3f(0, 1, 0), 77, 78);
    }
    // n particles of radius 0.05 at x = i, moving down at 1 from y = 0.1
    // to y = 0 in a step of 0.1 (crossing the floor's contact height 0.05).
    static void Falling(ParticleSet& set)
    {
        for (size_t i = 0; i < set.size(); ++i)
        {
            set.particles.size[0][i] = 0.1F;
            set.particles.position.assign(i, Vector3f(float(i), 0.0F, 0));
            set.particles.velocity.assign(i, Vector3f(0, -1, 0));
        }
    }
    void Frame(ParticleSet& set, int budget)
    {
        set.state.rayBudget = budget;
        module.Update(set.readOnly, set.state, set.particles, 0, 0.1F);
    }
    AnalyticRaycast world;
    CollisionModule module;
};

TEST_F(ParticleCollisionWorld, QualityZeroTracesEveryParticleOverItsWholeMove)
{
    ParticleSet set(8, 10.0F);
    Falling(set);
    Frame(set, 8);
    ASSERT_EQ(1u, world.batches.size());
    ASSERT_EQ(8u, world.batches[0].size());
    EXPECT_EQ(8u, world.roomGiven[0]) << "one result per ray is all the query may write";
    for (size_t i = 0; i < 8; ++i)
    {
        ExpectVectorNear(Vector3f(float(i), 0.1F, 0), world.batches[0][i].from, 1e-6F);
        ExpectVectorNear(Vector3f(float(i), 0.0F, 0), world.batches[0][i].to, 1e-6F);
        EXPECT_FLOAT_EQ(0.05F, world.batches[0][i].radius);
        EXPECT_FLOAT_EQ(1.0F, set.particles.velocity.y[i]) << i;
        EXPECT_NEAR(0.1F, set.particles.position.y[i], 1e-5F) << "reflected about the contact height";
    }
    EXPECT_EQ(0, set.state.rayBudget) << "the rays spent";
}

TEST_F(ParticleCollisionWorld, BudgetedBlocksContinueWhereTheLastEndedAndWrapToTheStart)
{
    module.quality = 1;
    ParticleSet set(8, 10.0F);
    const size_t expectedFirst[] = {0, 3, 6, 0};
    const size_t expectedCount[] = {3, 3, 2, 3};
    for (int frame = 0; frame < 4; ++frame)
    {
        Falling(set);
        Frame(set, 3);
        ASSERT_EQ(size_t(frame + 1), world.batches.size());
        const std::vector<BatchedRaycast>& rays = world.batches.back();
        ASSERT_EQ(expectedCount[frame], rays.size()) << "frame " << frame;
        for (size_t r = 0; r < rays.size(); ++r)
            EXPECT_FLOAT_EQ(float(expectedFirst[frame] + r), rays[r].from.x) << "frame " << frame;
        EXPECT_EQ(frame == 2 ? 1 : 0, set.state.rayBudget);
    }
    // Cached rays run a fixed length (4 voxels) along the movement.
    ExpectVectorNear(Vector3f(0, 0.1F - 2.0F, 0), world.batches[0][0].to, 1e-5F);
}

TEST_F(ParticleCollisionWorld, UntracedParticlesCollideWithThePlaneCachedByTheirCell)
{
    module.quality = 1;
    module.collisionMessages = true;
    ParticleSet set(3, 10.0F);
    Falling(set);
    // Two in the first particle's cell and moving its way, one far off.
    set.particles.position.x[1] = 0.01F;
    set.particles.position.x[2] = 40.0F;
    Frame(set, 1);
    ASSERT_EQ(1u, world.batches.back().size());
    EXPECT_FLOAT_EQ(1.0F, set.particles.velocity.y[0]);
    EXPECT_FLOAT_EQ(1.0F, set.particles.velocity.y[1]) << "served from the plane the first one's ray found";
    EXPECT_FLOAT_EQ(-1.0F, set.particles.velocity.y[2]) << "no cached plane in its cell";
    ASSERT_EQ(2u, set.particles.collisionEvents.events.size());
    EXPECT_EQ(77, set.particles.collisionEvents.events[1].colliderInstanceID);
    EXPECT_EQ(78, set.particles.collisionEvents.events[1].rigidBodyOrColliderInstanceID);

    // A cached plane is only a guess: a particle moving away from it, or
    // not reaching it within the step, is left alone.
    ParticleSet away(2, 10.0F);
    Falling(away);
    away.particles.position.x[1] = 0.02F;
    away.particles.position.y[1] = 0.4F;   // reaches the floor only in later steps
    Frame(away, 1);
    EXPECT_FLOAT_EQ(1.0F, away.particles.velocity.y[0]);
    EXPECT_FLOAT_EQ(-1.0F, away.particles.velocity.y[1]);
}

TEST_F(ParticleCollisionWorld, InteriorHitsAndALocalSimulationMeetTheWorldInWorldSpace)
{
    world.shapes.clear();
    world.AddSphere(Vector3f(10, 0, 0), 1.0F, 5, 6);
    ParticleSet set(1, 10.0F);
    set.readOnly.moveWithTransform = true;
    set.state.localToWorld.SetTranslate(Vector3f(10, 0, 0));
    set.state.worldToLocal.SetTranslate(Vector3f(-10, 0, 0));
    set.particles.size[0][0] = 0.2F;
    // Local (0, 2, 0) is world (10, 2, 0): falling onto the sphere's top.
    set.particles.position.assign(0, Vector3f(0, 1.0F, 0));
    set.SetVelocity(Vector3f(0, -2, 0));
    Frame(set, 1);
    ExpectVectorNear(Vector3f(10, 1.2F, 0), world.batches[0][0].from, 1e-5F);
    EXPECT_NEAR(2.0F, set.particles.velocity.y[0], 1e-4F);
    EXPECT_NEAR(1.2F, set.particles.position.y[0], 1e-4F) << "reflected in local space";

    // Starting inside with interior collisions on: pushed out along the
    // surface-to-start normal; with them off nothing is reported.
    for (bool interior : {true, false})
    {
        module.interiorCollisions = interior;
        ParticleSet inside(1, 10.0F);
        inside.readOnly.moveWithTransform = false;
        inside.particles.size[0][0] = 0.2F;
        inside.particles.position.assign(0, Vector3f(10.5F, 0, 0));
        inside.SetVelocity(Vector3f(-1, 0, 0));
        Frame(inside, 1);
        EXPECT_FLOAT_EQ(interior ? 1.0F : -1.0F, inside.particles.velocity.x[0]) << interior;
    }
}
}
