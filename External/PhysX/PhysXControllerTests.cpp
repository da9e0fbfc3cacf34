// Character controllers of the layer on the simulation: resting height on
// flat ground, steps and slopes, sliding along walls, overlap recovery, the
// minimum move, the controller pair filter, hit reports and descriptions.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "External/PhysX/PhysXTestFixture.h"
#include "External/PhysX/PxCharacterController.h"

using namespace korvipx;

namespace korvipx_test
{
namespace
{
// These sizes put the centre at 0.3 + 0.7 + 0.08 = 1.08 at rest, with the capsule's lowest point
// one skin, 0.08, above the ground.
const PxReal kRadius = 0.3f, kCylinder = 1.4f, kSkin = 0.08f;
// The capsule's centre resting on the ground at height 0.
const PxReal kRestHeight = kRadius + kCylinder * 0.5f + kSkin;

// One log serves every controller that Make creates. It keeps growing across moves and SetUp does
// not empty it, so a test that counts reports per move must clear it first.
struct HitLog : PxUserControllerHitReport
{
    std::vector<const PxShape*> shapes;
    std::vector<const PxController*> controllers;
    void onShapeHit(const PxControllerShapeHit& hit) override { shapes.push_back(hit.shape); }
    void onControllerHit(const PxControllersHit& hit) override { controllers.push_back(hit.other); }
    void onObstacleHit(const PxControllerObstacleHit&) override {}
};

struct PairFilter : PxControllerFilterCallback
{
    // Read on each filter call, so a test can flip it between moves of the same controllers.
    bool collide = true;
    bool filter(const PxController&, const PxController&) override { return collide; }
};

class Controllers : public PhysicsWorld
{
protected:
    void SetUp() override
    {
        PhysicsWorld::SetUp();
        // The manager is bound to the scene the base class has just set up, so the base SetUp has
        // to run first.
        manager = PxCreateControllerManager(*scene);
        ASSERT_NE(manager, nullptr);
        filters.mCCTFilterCallback = &pairs;
    }
    void TearDown() override
    {
        // Released before the base class tears down the scene the manager was created on. The null
        // check covers a SetUp that stopped before making one.
        if (manager)
            manager->release();
        PhysicsWorld::TearDown();
    }
    // Takes the centre and half extents, and returns the shape so that a test can look for it in
    // the hit log.
    PxShape* StaticBox(const PxVec3& at, const PxVec3& half, const PxQuat& q = PxQuat(0, 0, 0, 1))
    {
        PxRigidStatic* a = physics->createRigidStatic(PxTransform(at, q));
        PxShape* s = a->createShape(PxBoxGeometry(half.x, half.y, half.z), *material);
        scene->addActor(*a);
        return s;
    }
    // Ground whose top is y = 0.
    PxShape* Floor() { return StaticBox(PxVec3(0, -0.5f, 0), PxVec3(50, 0.5f, 50)); }
    // A ramp rising along +x from x = 1 at the angle (degrees).
    void Ramp(PxReal degrees)
    {
        const PxReal a = degrees * 3.14159265f / 180.0f, length = 6;
        const PxQuat q(a, PxVec3(0, 0, 1));
        // The centre is chosen so that the lower edge of the top face lands exactly on (1, 0).
        // From there, length along the slope plus one half thickness along the face normal (-sin
        // a, cos a) backwards gives this position, whatever the angle.
        StaticBox(PxVec3(1 + length * std::cos(a) + std::sin(a), length * std::sin(a) - std::cos(a), 0), PxVec3(length, 1, 5), q);
    }
    // The position is the capsule's centre, so a y of kRestHeight starts it standing on the floor.
    // A refused description gives null, which passes through the cast for the caller to check.
    PxCapsuleController* Make(const PxVec3& at, PxReal stepOffset = 0.3f, PxReal slopeLimitDegrees = 45)
    {
        PxCapsuleControllerDesc desc;
        desc.position = PxExtendedVec3(at.x, at.y, at.z);
        desc.radius = kRadius;
        // Only the straight part between the two caps; the whole capsule is 1.4 + 2 * 0.3 = 2.0
        // tall.
        desc.height = kCylinder;
        desc.contactOffset = kSkin;
        desc.stepOffset = stepOffset;
        // The limit is given as the cosine of the steepest walkable angle: 45 degrees becomes
        // about 0.707, and a steeper limit gives a smaller number.
        desc.slopeLimit = std::cos(slopeLimitDegrees * 3.14159265f / 180.0f);
        desc.material = material;
        desc.reportCallback = &hits;
        desc.climbingMode = PxCapsuleClimbingMode::eCONSTRAINED;
        return static_cast<PxCapsuleController*>(manager->createController(desc));
    }
    // Walks frames of the step along x and z with a constant downward push.
    PxControllerCollisionFlags Walk(PxController& c, int frames, PxReal dx, PxReal dz = 0)
    {
        // Flags are gathered over all frames, so a contact in a single frame still shows in the
        // result.
        PxControllerCollisionFlags all = 0;
        for (int i = 0; i < frames; i++)
            all |= c.move(PxVec3(dx, -0.05f, dz), 0.001f, 0.02f, filters);
        return all;
    }
    static PxVec3 At(const PxController& c) { return PxVec3(PxReal(c.getPosition().x), PxReal(c.getPosition().y), PxReal(c.getPosition().z)); }

    PxControllerManager* manager = nullptr;
    HitLog hits;
    PairFilter pairs;
    PxControllerFilters filters;
};

TEST_F(Controllers, OnFlatGroundTheCentreRestsOneSkinAboveTheCapsule)
{
    Floor();
    PxCapsuleController* c = Make(PxVec3(0, 2, 0));
    ASSERT_NE(c, nullptr);
    const PxControllerCollisionFlags last = [&] {
        // The start is 0.92 above rest and each frame drops at most 0.05, so the capsule lands
        // after about 19 of the 60 frames. The walk covers 3.0 along x and the separate last move
        // adds 0.05; only that move's flags are compared, and they must be down and nothing else.
        Walk(*c, 60, 0.05f, 0.02f);
        return c->move(PxVec3(0.05f, -0.05f, 0), 0.001f, 0.02f, filters);
    }();
    EXPECT_EQ(last, PxControllerCollisionFlag::eCOLLISION_DOWN);
    EXPECT_NEAR(At(*c).y, kRestHeight, 0.01f);
    EXPECT_NEAR(At(*c).x, 3.05f, 0.01f);
    // The kinematic actor follows the controller.
    EXPECT_NEAR(c->getActor()->getGlobalPose().p.y, At(*c).y, 1e-5f);
}

TEST_F(Controllers, StepsUpToTheStepOffsetAreClimbedAndHigherOnesStopTheController)
{
    struct { PxReal step; bool climbed; } cases[] = {{0.25f, true}, {0.4f, false}};
    for (auto& k : cases)
    {
        // Each case needs a world without the previous case's boxes. The pairing still balances:
        // this closes the SetUp made before the test body, and the last SetUp is closed by the
        // framework's own TearDown.
        TearDown();
        SetUp();
        Floor();
        // The near face stands at x = 6 - 5 = 1 and the top at the step height. Unhindered, 50
        // frames would reach x = 2.5; a blocked capsule stays short of 1 - 0.3 = 0.7.
        StaticBox(PxVec3(6, k.step * 0.5f, 0), PxVec3(5, k.step * 0.5f, 5));
        PxController* c = Make(PxVec3(0, kRestHeight, 0), 0.3f);
        ASSERT_NE(c, nullptr);
        const PxControllerCollisionFlags flags = Walk(*c, 50, 0.05f);
        if (k.climbed)
        {
            EXPECT_GT(At(*c).x, 2.0f) << k.step;
            EXPECT_NEAR(At(*c).y, kRestHeight + k.step, 0.01f) << k.step;
        }
        else
        {
            EXPECT_LT(At(*c).x, 1.0f - kRadius) << k.step;
            EXPECT_NEAR(At(*c).y, kRestHeight, 0.01f) << k.step;
            EXPECT_TRUE(flags & PxControllerCollisionFlag::eCOLLISION_SIDES) << k.step;
        }
    }
}

TEST_F(Controllers, SlopesBelowTheLimitAreWalkedAndSteeperOnesAreNot)
{
    struct { PxReal degrees; bool walked; } cases[] = {{30, true}, {60, false}};
    for (auto& k : cases)
    {
        TearDown();
        SetUp();
        Floor();
        Ramp(k.degrees);
        PxController* c = Make(PxVec3(0, kRestHeight, 0), 0.3f, 45);
        ASSERT_NE(c, nullptr);
        Walk(*c, 60, 0.05f);
        if (k.walked)
        {
            // Free walking would cover 3.0. At x = 2.5 a 30 degree ramp is already about 0.87
            // high, so the height check fails if the capsule went through the ramp instead of up
            // it.
            EXPECT_GT(At(*c).x, 2.5f) << k.degrees;
            EXPECT_GT(At(*c).y, kRestHeight + 0.6f) << k.degrees;
        }
        else
        {
            EXPECT_LT(At(*c).x, 1.0f) << k.degrees;
            EXPECT_LT(At(*c).y, kRestHeight + 0.1f) << k.degrees;
        }
    }
}

TEST_F(Controllers, WalkingIntoAWallSlidesAlongItAndReportsTheSides)
{
    Floor();
    // The wall's face is at x = 2.0, so the centre has to stop between 1.61 and 1.7: the radius
    // away, plus at most the skin and a small tolerance.
    PxShape* wall = StaticBox(PxVec3(2.5f, 1, 0), PxVec3(0.5f, 1, 10));
    PxController* c = Make(PxVec3(0, kRestHeight, 0));
    ASSERT_NE(c, nullptr);
    const PxControllerCollisionFlags flags = Walk(*c, 40, 0.05f, 0.05f);
    EXPECT_TRUE(flags & PxControllerCollisionFlag::eCOLLISION_SIDES);
    EXPECT_LT(At(*c).x, 2.0f - kRadius);
    EXPECT_GT(At(*c).x, 2.0f - kRadius - kSkin - 0.01f);
    // The full 40 * 0.05 = 2.0 along z must survive; the wall may take only the part of the motion
    // that goes into it.
    EXPECT_NEAR(At(*c).z, 2.0f, 0.01f);
    EXPECT_NE(std::find(hits.shapes.begin(), hits.shapes.end(), wall), hits.shapes.end());
}

TEST_F(Controllers, OverlapsAreRecoveredOnlyWhileRecoveryIsOn)
{
    Floor();
    // A box the capsule starts inside of, on its +x side.
    StaticBox(PxVec3(0.5f, 1, 0), PxVec3(0.4f, 0.4f, 0.4f));
    // The box spans x from 0.1 to 0.9 while the capsule reaches x = 0.3, an overlap of 0.2.
    // Recovery must bring the centre to about -0.2 or further.
    PxController* c = Make(PxVec3(0, kRestHeight, 0));
    ASSERT_NE(c, nullptr);
    manager->setOverlapRecoveryModule(false);
    // The small push down exceeds the minimum distance, so the move is carried out, and it has no
    // x part, so any sideways change comes from recovery.
    c->move(PxVec3(0, -0.01f, 0), 0.001f, 0.02f, filters);
    EXPECT_NEAR(At(*c).x, 0.0f, 1e-4f);
    manager->setOverlapRecoveryModule(true);
    c->move(PxVec3(0, -0.01f, 0), 0.001f, 0.02f, filters);
    EXPECT_LT(At(*c).x, 0.1f - kRadius + 1e-3f);
}

TEST_F(Controllers, MovesBelowTheMinimumDistanceAndNonFiniteOnesDoNothing)
{
    Floor();
    PxController* c = Make(PxVec3(0, kRestHeight + 0.5f, 0));
    ASSERT_NE(c, nullptr);
    const PxReal nan = std::nanf("");
    struct { PxVec3 disp; PxReal minDist; } cases[] = {
        {PxVec3(0.0005f, 0, 0), 0.001f}, {PxVec3(nan, 0, 0), 0.001f}, {PxVec3(0, -INFINITY, 0), 0.001f}, {PxVec3(1, 0, 0), nan},
        // Finite, but the end lies past what the sweeps can say.
        {PxVec3(3e38f, 3e38f, 0), 0.001f}, {PxVec3(0, 2e18f, 0), 0.001f}};
    for (auto& k : cases)
    {
        EXPECT_EQ(c->move(k.disp, k.minDist, 0.02f, filters), 0);
        // Compared exactly, since a refused move must leave the position untouched, not merely
        // close.
        EXPECT_EQ(At(*c), PxVec3(0, kRestHeight + 0.5f, 0));
    }
    EXPECT_FALSE(c->setPosition(PxExtendedVec3(nan, 0, 0)));
    EXPECT_TRUE(c->setPosition(PxExtendedVec3(1, 2, 3)));
    EXPECT_EQ(At(*c), PxVec3(1, 2, 3));
}

TEST_F(Controllers, ThePairFilterDecidesWhetherControllersBlockEachOther)
{
    Floor();
    PxController* mover = Make(PxVec3(0, kRestHeight, 0));
    PxController* other = Make(PxVec3(1.5f, kRestHeight, 0));
    ASSERT_TRUE(mover && other);
    pairs.collide = true;
    Walk(*mover, 40, 0.05f);
    // Two capsules of radius 0.3 cannot have centres closer than 0.6, so the mover stops before x
    // = 0.9, although 40 frames would take it to 2.0.
    EXPECT_LT(At(*mover).x, 1.5f - 2 * kRadius);
    ASSERT_FALSE(hits.controllers.empty());
    EXPECT_EQ(hits.controllers.back(), other);
    pairs.collide = false;
    Walk(*mover, 40, 0.05f);
    // From just under 0.9, another 2.0 of travel ends beyond 2.5 only if the mover passes through
    // the other controller at 1.5.
    EXPECT_GT(At(*mover).x, 2.5f);
}

TEST_F(Controllers, EachShapeIsReportedOncePerMove)
{
    PxShape* floor = Floor();
    PxController* c = Make(PxVec3(0, kRestHeight, 0));
    ASSERT_NE(c, nullptr);
    hits.shapes.clear();
    c->move(PxVec3(0.05f, -0.05f, 0), 0.001f, 0.02f, filters);
    ASSERT_EQ(hits.shapes.size(), 1u);
    EXPECT_EQ(hits.shapes[0], floor);

    // A step too high is met by a first pass that lands on it and a second
    // one that meets it as a wall: only the move made is reported, each
    // shape once.
    PxShape* step = StaticBox(PxVec3(6, 0.2f, 0), PxVec3(5, 0.2f, 5));
    bool metTheStep = false;
    for (int i = 0; i < 30; i++)
    {
        // Emptied before every move, because the floor is rightly reported again in later moves;
        // only repeats within one move count as duplicates.
        hits.shapes.clear();
        c->move(PxVec3(0.05f, -0.05f, 0), 0.001f, 0.02f, filters);
        for (size_t a = 0; a < hits.shapes.size(); a++)
            for (size_t b = a + 1; b < hits.shapes.size(); b++)
                ASSERT_NE(hits.shapes[a], hits.shapes[b]) << "move " << i;
        metTheStep = metTheStep || std::find(hits.shapes.begin(), hits.shapes.end(), step) != hits.shapes.end();
    }
    // Without this the duplicate check could pass simply because the step was never reached.
    EXPECT_TRUE(metTheStep);
    EXPECT_LT(At(*c).x, 1.0f - kRadius);
}

TEST_F(Controllers, DescriptionsAreCheckedBeforeAControllerIsMade)
{
    // The slope column is already a cosine. The step is measured against the full height, 1.4 + 2
    // * 0.3 = 2.0, so 2.0 is accepted and 2.1 is not.
    struct { PxReal radius, height, skin, step, slope; bool valid; } cases[] = {
        {0.3f, 1.4f, 0.08f, 0.3f, 0.7f, true},
        {0.3f, 1.4f, 0.0f, 0.3f, 0.7f, false},   // no contact offset
        {0.0f, 1.4f, 0.08f, 0.3f, 0.7f, false},  // no radius
        {0.3f, 1.4f, 0.08f, -0.1f, 0.7f, false}, // negative step
        {0.3f, 1.4f, 0.08f, 2.1f, 0.7f, false},  // step above the capsule
        {0.3f, 1.4f, 0.08f, 2.0f, 0.0f, true},   // no slope limit, step at the top
        {0.3f, 1.4f, 0.08f, 0.3f, -0.1f, false},
        {0.3f, INFINITY, 0.08f, 0.3f, 0.7f, false},
        // Sizes the sweeps' arithmetic would overflow.
        {3e38f, 1.4f, 0.08f, 0.3f, 0.7f, false},
        {0.3f, 1e30f, 0.08f, 0.3f, 0.7f, false},
    };
    for (auto& k : cases)
    {
        PxCapsuleControllerDesc desc;
        desc.radius = k.radius, desc.height = k.height, desc.contactOffset = k.skin, desc.stepOffset = k.step, desc.slopeLimit = k.slope;
        desc.material = material;
        EXPECT_EQ(desc.isValid(), k.valid) << k.radius << " " << k.skin << " " << k.step << " " << k.slope;
        // Creation must agree with isValid, returning null for each description that it rejects.
        PxController* c = manager->createController(desc);
        EXPECT_EQ(c != nullptr, k.valid);
        if (c)
            c->release();
    }
    // Accepted controllers were released in the loop, so a remaining count would mean that a
    // release or a refused creation left an entry behind.
    EXPECT_EQ(manager->getNbControllers(), 0u);
}
} // namespace
} // namespace korvipx_test
