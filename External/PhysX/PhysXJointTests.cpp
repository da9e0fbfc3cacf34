// Joints on the simulation back-end: drives, limits, distance ranges and
// fixed poses hold through steps, breaks are reported once, and actors that
// go leave their joints on the world. Each case builds a small scene of a
// box or two on the fixture's scene.
#include <cmath>
#include "External/PhysX/PhysXTestFixture.h"

namespace korvipx_test
{
namespace
{
constexpr PxReal kDeg = 3.1415927f / 180.0f;
// A frame whose x axis (the joint axis) points along world +Y.
const PxQuat kXToY(1.5707964f, PxVec3(0, 0, 1));

class PhysicsJoints : public PhysicsWorld
{
protected:
    void SetUp() override
    {
        PhysicsWorld::SetUp();
        // Without gravity the motion of a free box comes from the joint and the test alone. Cases
        // that need weight switch gravity on again.
        scene->setGravity(PxVec3(0, 0, 0));
    }
    PxRigidDynamic* FreeBox(const PxVec3& at, PxReal half = 0.5f) { return Box(at, half, 0); }
};

struct DriveCase
{
    const char* name;
    // The side of the joint the box takes; the other side is null, which means the world.
    bool bodyIsActor0;
    PxReal velocity;
};

TEST_F(PhysicsJoints, ARevoluteDriveBringsTheRelativeSpinToItsTargetWhicheverSideTheBodyIs)
{
    const DriveCase cases[] = {{"body first", true, 2.0f}, {"body second", false, 2.0f}, {"backwards", true, -1.5f}};
    for (const DriveCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PxRigidDynamic* box = FreeBox(PxVec3(0, 0, 0));
        // One frame serves both sides: the box sits unturned at the origin, so its local space and
        // the world coincide.
        PxTransform frame(PxVec3(0, 0, 0), kXToY);
        PxRevoluteJoint* joint = c.bodyIsActor0 ? PxRevoluteJointCreate(*physics, box, frame, nullptr, frame)
                                                : PxRevoluteJointCreate(*physics, nullptr, frame, box, frame);
        ASSERT_NE(joint, nullptr);
        joint->setDriveVelocity(c.velocity);
        joint->setDriveForceLimit(1000);
        joint->setRevoluteJointFlag(PxRevoluteJointFlag::eDRIVE_ENABLED, true);
        Step(60);
        EXPECT_NEAR(joint->getVelocity(), c.velocity, 0.05f * std::fabs(c.velocity));
        // The spin is about the joint axis, in the sense the sides say.
        PxReal spinAboutY = box->getAngularVelocity().y;
        // The joint's velocity is the spin of actor 1 against actor 0. With the box as actor 0 and
        // the world as actor 1, a target of 2 makes the box turn at -2 about +Y; as actor 1 it
        // turns at +2.
        EXPECT_NEAR(spinAboutY, c.bodyIsActor0 ? -c.velocity : c.velocity, 0.05f * std::fabs(c.velocity));
        EXPECT_NEAR(box->getAngularVelocity().x, 0, 1e-3f);
        joint->release();
        box->release();
    }
}

TEST_F(PhysicsJoints, AWeakDriveIsHeldBackByItsForceLimitAndAFreeSpinningOneNeverBrakes)
{
    PxRigidDynamic* box = FreeBox(PxVec3(0, 0, 0));
    PxTransform frame(PxVec3(0, 0, 0), kXToY);
    PxRevoluteJoint* joint = PxRevoluteJointCreate(*physics, nullptr, frame, box, frame);
    joint->setDriveVelocity(3);
    joint->setDriveForceLimit(0.01f);
    joint->setRevoluteJointFlag(PxRevoluteJointFlag::eDRIVE_ENABLED, true);
    Step(10);
    // The weak drive has to move the box, yet be far from its target of 3 after ten steps.
    EXPECT_GT(joint->getVelocity(), 0.0f);
    EXPECT_LT(joint->getVelocity(), 1.0f);

    // Spun faster than its target, a free-spinning drive lets it run.
    joint->setDriveForceLimit(1000);
    joint->setRevoluteJointFlag(PxRevoluteJointFlag::eDRIVE_FREESPIN, true);
    box->setAngularVelocity(PxVec3(0, 6, 0));
    Step(5);
    EXPECT_NEAR(joint->getVelocity(), 6.0f, 0.1f);
    // With the flag off the same drive brakes as well and pulls the 6 down to 3.
    joint->setRevoluteJointFlag(PxRevoluteJointFlag::eDRIVE_FREESPIN, false);
    Step(20);
    EXPECT_NEAR(joint->getVelocity(), 3.0f, 0.15f);
}

TEST_F(PhysicsJoints, RevoluteAndD6LimitsHoldASpunBodyWithinTwoDegrees)
{
    struct LimitCase
    {
        const char* name;
        bool d6;
        PxReal lower, upper, spin;
    };
    const LimitCase cases[] = {{"revolute up", false, -0.5f, 0.8f, 6}, {"revolute down", false, -0.5f, 0.8f, -6},
                               {"d6 up", true, -0.3f, 0.6f, 6}, {"d6 down", true, -0.3f, 0.6f, -6}};
    for (const LimitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PxRigidDynamic* box = FreeBox(PxVec3(0, 0, 0));
        PxTransform frame(PxVec3(0, 0, 0), kXToY);
        PxJoint* joint = nullptr;
        PxJointAngularLimitPair limit(c.lower, c.upper, 0.2f);
        if (c.d6)
        {
            PxD6Joint* d6 = PxD6JointCreate(*physics, nullptr, frame, box, frame);
            // The D6 joint applies its twist limit once that axis is set to limited; the revolute
            // joint has a flag for the same purpose.
            d6->setMotion(PxD6Axis::eTWIST, PxD6Motion::eLIMITED);
            d6->setTwistLimit(limit);
            joint = d6;
        }
        else
        {
            PxRevoluteJoint* revolute = PxRevoluteJointCreate(*physics, nullptr, frame, box, frame);
            revolute->setLimit(limit);
            revolute->setRevoluteJointFlag(PxRevoluteJointFlag::eLIMIT_ENABLED, true);
            joint = revolute;
        }
        // The box is actor 1, so a positive spin about +Y runs towards the upper limit with both
        // kinds of joint.
        box->setAngularVelocity(PxVec3(0, c.spin, 0));
        PxReal reached = 0;
        for (int i = 0; i < 60; ++i)
        {
            Step();
            // The twist of the body (actor1) against the world about +Y.
            PxQuat q = box->getGlobalPose().q;
            // For a turn by t about Y the quaternion holds y = sin(t/2) and w = cos(t/2), so twice
            // the arctangent gives t back with its sign: 0.8 has y = 0.389 and w = 0.921.
            PxReal angle = 2 * std::atan2(q.y, q.w);
            // Checked after each step, so a short overshoot fails too. Two degrees are about 0.035
            // rad.
            EXPECT_GE(angle, c.lower - 2 * kDeg);
            EXPECT_LE(angle, c.upper + 2 * kDeg);
            // Keeps the farthest angle in the direction of the spin. A joint that held the box at
            // 0 would pass the range checks, but not the check on this value.
            reached = c.spin > 0 ? std::max(reached, angle) : std::min(reached, angle);
        }
        EXPECT_NEAR(reached, c.spin > 0 ? c.upper : c.lower, 2 * kDeg);
        joint->release();
        box->release();
    }
}

TEST_F(PhysicsJoints, TheAngleOfARevoluteJointIsActor1sTwistAgainstActor0)
{
    PxRigidDynamic* a = FreeBox(PxVec3(0, 0, 0));
    PxRigidDynamic* b = FreeBox(PxVec3(2, 0, 0));
    PxTransform frame(PxVec3(1, 0, 0), kXToY);
    // The two anchors meet at (1, 0, 0): 1 to the right of the first box and 1 to the left of the
    // second.
    PxRevoluteJoint* joint = PxRevoluteJointCreate(*physics, a, frame, b, PxTransform(PxVec3(-1, 0, 0), kXToY));
    EXPECT_NEAR(joint->getAngle(), 0, 1e-6f);
    // No step is run, so the angle has to come from the poses as they are now. Turning b about its
    // own centre also pulls the anchors apart, which must not affect the angle.
    b->setGlobalPose(PxTransform(PxVec3(2, 0, 0), PxQuat(0.5f, PxVec3(0, 1, 0))));
    EXPECT_NEAR(joint->getAngle(), 0.5f, 1e-5f);
    a->setGlobalPose(PxTransform(PxVec3(0, 0, 0), PxQuat(0.2f, PxVec3(0, 1, 0))));
    EXPECT_NEAR(joint->getAngle(), 0.3f, 1e-5f);
    EXPECT_EQ(joint->getConcreteType(), PxConcreteType::eREVOLUTE_JOINT);
}

TEST_F(PhysicsJoints, AFixedJointKeepsTheRelativePoseOfTwoBodiesUnderLoad)
{
    PxRigidDynamic* a = FreeBox(PxVec3(0, 0, 0));
    PxRigidDynamic* b = FreeBox(PxVec3(1.5f, 0.2f, 0));
    // The pose of b seen from a. As the frame on a, with the identity on b, it makes the joint
    // hold the boxes as they stand now.
    PxTransform pose = a->getGlobalPose().getInverse() * b->getGlobalPose();
    PxFixedJoint* joint = PxFixedJointCreate(*physics, a, pose, b, PxTransform());
    ASSERT_NE(joint, nullptr);
    a->setAngularVelocity(PxVec3(0, 0, 3));
    b->addForce(PxVec3(0, 50, 0));
    for (int i = 0; i < 60; ++i)
    {
        Step();
        PxTransform rel = a->getGlobalPose().getInverse() * b->getGlobalPose();
        ASSERT_NEAR((rel.p - pose.p).magnitude(), 0, 0.02f) << "step " << i;
        // q and -q are the same rotation, hence the absolute value. Both boxes start unturned, so
        // w = 1 is the wanted result, and 0.999 allows about 5 degrees.
        ASSERT_NEAR(std::fabs(rel.q.w), 1, 1e-3f) << "step " << i;
    }
}

TEST_F(PhysicsJoints, ADistanceJointKeepsItsAnchorsWithinTheRangeAndTolerance)
{
    struct RangeCase
    {
        const char* name;
        PxReal min, max, speed;
        bool spring;
    };
    const RangeCase cases[] = {{"pulled apart, hard", 1, 2, 5, false}, {"pushed together, hard", 1, 2, -5, false},
                               {"pulled apart slowly, stiff spring", 1, 2, 0.5f, true}};
    for (const RangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PxRigidDynamic* a = FreeBox(PxVec3(0, 0, 0), 0.1f);
        PxRigidDynamic* b = FreeBox(PxVec3(1.5f, 0, 0), 0.1f);
        PxDistanceJoint* joint = PxDistanceJointCreate(*physics, a, PxTransform(), b, PxTransform());
        joint->setMinDistance(c.min);
        joint->setMaxDistance(c.max);
        joint->setTolerance(0.025f);
        joint->setStiffness(1e5f);
        joint->setDamping(10);
        joint->setDistanceJointFlags(PxDistanceJointFlag::eMAX_DISTANCE_ENABLED | PxDistanceJointFlag::eMIN_DISTANCE_ENABLED |
                                     (c.spring ? PxDistanceJointFlag::eSPRING_ENABLED : 0));
        // The boxes get opposite speeds, so at 5 each the distance changes by 10 per second,
        // starting from 1.5 in the middle of the range.
        b->setLinearVelocity(PxVec3(c.speed, 0, 0));
        a->setLinearVelocity(PxVec3(-c.speed, 0, 0));
        for (int i = 0; i < 60; ++i)
        {
            Step();
            PxReal d = joint->getDistance();
            // The bounds are the range, widened by the joint's tolerance of 0.025 and a further
            // 0.05: from 0.925 to 2.075.
            ASSERT_GE(d, c.min - 0.025f - 0.05f) << "step " << i;
            ASSERT_LE(d, c.max + 0.025f + 0.05f) << "step " << i;
        }
        joint->release();
        a->release();
        b->release();
    }
}

TEST_F(PhysicsJoints, AJointOverItsBreakForceBreaksOnceAndIsReportedWithItsForce)
{
    scene->setGravity(PxVec3(0, -9.81f, 0));
    PxRigidDynamic* box = Box(PxVec3(0, 2, 0), 0.5f, 0);
    // The world side takes the box's present pose as its frame, so the box is held where it is.
    PxFixedJoint* joint = PxFixedJointCreate(*physics, box, PxTransform(), nullptr, box->getGlobalPose());
    joint->userData = this;
    joint->setBreakForce(1000, 1000);
    Step(10);
    EXPECT_TRUE(reports.broken.empty()) << "a box of 1 kg weighs far less than the limit";
    PxVec3 force, torque;
    joint->getConstraint()->getForce(force, torque);
    EXPECT_NEAR(force.magnitude(), 9.81f, 1.0f);

    // The limit of 1 is below the 9.81 needed to hold the box, so the next step breaks the joint.
    joint->setBreakForce(1, 1);
    Step();
    ASSERT_EQ(reports.broken.size(), 1u);
    EXPECT_EQ(reports.broken[0].externalReference, joint);
    EXPECT_EQ(reports.broken[0].constraint, joint->getConstraint());
    EXPECT_EQ(static_cast<PxJoint*>(reports.broken[0].externalReference)->userData, this);
    EXPECT_TRUE(joint->getConstraintFlags() & PxConstraintFlag::eBROKEN);
    joint->getConstraint()->getForce(force, torque);
    // The force of the step that broke it: the box's weight, not the limit.
    EXPECT_NEAR(force.magnitude(), 9.81f, 1.0f);
    PxReal y = box->getGlobalPose().p.y;
    // Cleared so that a second report of the same break would be seen.
    reports.clear();
    Step(10);
    EXPECT_TRUE(reports.broken.empty());
    EXPECT_LT(box->getGlobalPose().p.y, y - 0.1f) << "a broken joint holds nothing";
}

TEST_F(PhysicsJoints, AReleasedActorLeavesItsJointHoldingOnToTheWorld)
{
    scene->setGravity(PxVec3(0, -9.81f, 0));
    PxRigidDynamic* hook = FreeBox(PxVec3(0, 5, 0));
    PxRigidDynamic* weight = Box(PxVec3(0, 3, 0), 0.5f, 0);
    // The anchor is 2 above the weight's centre at y = 3, which is where the hook is.
    PxFixedJoint* joint = PxFixedJointCreate(*physics, weight, PxTransform(PxVec3(0, 2, 0)), hook, PxTransform());
    hook->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
    Step(5);
    hook->release();
    PxRigidActor* a0 = nullptr;
    // Starts as a pointer that is not null, so the check below shows that getActors wrote the
    // null.
    PxRigidActor* a1 = reinterpret_cast<PxRigidActor*>(this);
    joint->getActors(a0, a1);
    EXPECT_EQ(a0, weight);
    EXPECT_EQ(a1, nullptr);
    Step(20);
    // The joint has to hold on at the place where the hook was, not merely stay alive: a weight
    // let go would have fallen.
    EXPECT_NEAR(weight->getGlobalPose().p.y, 3, 0.05f);
}

TEST_F(PhysicsJoints, JointsNeedTwoDifferentActorsAndValidFrames)
{
    PxRigidDynamic* box = FreeBox(PxVec3(0, 0, 0));
    // Two null sides would tie the world to itself, and one box on both sides has no relative pose
    // to hold.
    EXPECT_EQ(PxRevoluteJointCreate(*physics, nullptr, PxTransform(), nullptr, PxTransform()), nullptr);
    EXPECT_EQ(PxFixedJointCreate(*physics, box, PxTransform(), box, PxTransform()), nullptr);
    PxTransform bad(PxVec3(NAN, 0, 0));
    EXPECT_EQ(PxD6JointCreate(*physics, box, bad, nullptr, PxTransform()), nullptr);
    EXPECT_TRUE(Error(PxErrorCode::eINVALID_PARAMETER));
    PxD6Joint* d6 = PxD6JointCreate(*physics, box, PxTransform(), nullptr, PxTransform());
    ASSERT_NE(d6, nullptr);
    EXPECT_EQ(d6->getConcreteType(), PxConcreteType::eD6_JOINT);
    d6->setLocalPose(PxJointActorIndex::eACTOR0, bad);
    // A refused frame must leave the old one in place.
    EXPECT_EQ(d6->getLocalPose(PxJointActorIndex::eACTOR0).p.x, 0.0f);
    // The joint is left for the physics object's release, as an engine that forgets it would.
}
} // namespace
} // namespace korvipx_test
