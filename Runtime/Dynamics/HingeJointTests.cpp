// Hinge joints: the clamps of motor, spring and limits; what reaches the kit
// in radians (negated, within 177 degrees, the contact distance rule); the
// choice between a revolute and a D6 kit joint as the flags change, keeping
// the frames; the measured angle; and on the simulation back-end a motor
// reaching its speed and limits holding a spun body.
#include <cfloat>
#include <cmath>
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/HingeJoint.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Math/Quaternion.h"

using namespace korvipx;
using Korvi::HingeJoint;
using Korvi::JointLimits;
using Korvi::JointMotor;
using Korvi::JointSpring;

namespace
{
// The hinge's reach in radians, about 3.089, written out apart from kMaxLimitDegrees so that a
// change of that constant shows up as a failure.
const float kRad177 = 177.0f / 360.0f * 2.0f * 3.1415927f;

// Runs on the simulation back-end, which the base fixture chooses by default, so kit getters
// answer from real joints and the bodies really move.
class HingeTest : public PhysicsTest
{
protected:
    // Hangs a new body from the world, as no connected body is set. Create is called again after
    // SetAxis so that the kit joint and the zero of the angle belong to the given axis.
    HingeJoint& Hinge(const Vector3f& at = Vector3f::zero, const Vector3f& axis = Vector3f(0, 1, 0))
    {
        Rigidbody& body = MakeBody("Door", at, "BoxCollider");
        m_Body = &body;
        HingeJoint& joint = *static_cast<HingeJoint*>(AddComponent(body.GetGameObject(), "HingeJoint"));
        joint.SetAxis(axis);
        joint.Create();
        return joint;
    }
    // Null means either no kit joint or one of the other kind, so a test for null is also a test
    // of the kind. Ask again after each change of flags: a rebuild releases the joint an earlier
    // pointer named.
    PxRevoluteJoint* Revolute(HingeJoint& joint) const
    {
        return joint.GetPxJoint() != nullptr && joint.GetPxJoint()->getConcreteType() == PxConcreteType::eREVOLUTE_JOINT
                   ? static_cast<PxRevoluteJoint*>(joint.GetPxJoint())
                   : nullptr;
    }
    PxD6Joint* D6(HingeJoint& joint) const
    {
        return joint.GetPxJoint() != nullptr && joint.GetPxJoint()->getConcreteType() == PxConcreteType::eD6_JOINT
                   ? static_cast<PxD6Joint*>(joint.GetPxJoint())
                   : nullptr;
    }
    // The body of the latest Hinge call only; a loop that makes several hinges must finish with
    // one before making the next.
    Rigidbody* m_Body = nullptr;
};

bool SamePose(const PxTransform& a, const PxTransform& b)
{
    // A quaternion and its negative are the same rotation, so the absolute value of their dot
    // product is compared with 1.
    return (a.p - b.p).magnitude() < 1e-6f && std::fabs(std::fabs(a.q.x * b.q.x + a.q.y * b.q.y + a.q.z * b.q.z + a.q.w * b.q.w) - 1) < 1e-6f;
}

// The bounce speed is not set here and keeps the default of JointLimits.
JointLimits Limits(float min, float max, float bounciness = 0, float contactDistance = 0)
{
    JointLimits l;
    l.min = min, l.max = max, l.bounciness = bounciness, l.contactDistance = contactDistance;
    return l;
}

// The given and stored ends are in degrees, the kit's values in radians.
struct LimitCase
{
    const char* name;
    JointLimits given;
    float storedMin, storedMax;
    float kitLower, kitUpper, kitContactDistance;
};

TEST_F(HingeTest, LimitsAreOrderedAndReachTheKitNegatedWithinTheHingesReach)
{
    // Stored values may exceed the reach while the kit's do not: -200 to 200 is kept, yet reaches
    // the kit as -177 to 177. A contact distance of 0 means the hinge picks one, 0.2 radians or
    // nearly none for a bouncy limit. A given 90 degrees is cut to 20, the whole width of -10 to
    // 10.
    const LimitCase cases[] = {
        {"swapped ends", Limits(30, 10), 10, 30, -Korvi::JointDegToRad(30), -Korvi::JointDegToRad(10), 0.2f},
        {"beyond the reach", Limits(-200, 200), -200, 200, -kRad177, kRad177, 0.2f},
        {"bouncy", Limits(-45, 45, 0.5f), -45, 45, -Korvi::JointDegToRad(45), Korvi::JointDegToRad(45), 1e-5f},
        {"given distance", Limits(-45, 45, 0, 20), -45, 45, -Korvi::JointDegToRad(45), Korvi::JointDegToRad(45), Korvi::JointDegToRad(20)},
        {"given distance wider than the range", Limits(-10, 10, 0, 90), -10, 10, -Korvi::JointDegToRad(10), Korvi::JointDegToRad(10),
         Korvi::JointDegToRad(20)},
    };
    HingeJoint& joint = Hinge();
    // The limits are on before the first case, and one hinge serves all cases, so every SetLimits
    // has to reach a joint that is already live.
    joint.SetUseLimits(true);
    for (const LimitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        joint.SetLimits(c.given);
        EXPECT_EQ(joint.GetLimits().min, c.storedMin);
        EXPECT_EQ(joint.GetLimits().max, c.storedMax);
        PxRevoluteJoint* kit = Revolute(joint);
        ASSERT_NE(kit, nullptr);
        EXPECT_FLOAT_EQ(kit->getLimit().lower, c.kitLower);
        EXPECT_FLOAT_EQ(kit->getLimit().upper, c.kitUpper);
        EXPECT_FLOAT_EQ(kit->getLimit().contactDistance, c.kitContactDistance);
        // Writing new limits must leave them switched on.
        EXPECT_NE(kit->getRevoluteJointFlags() & PxRevoluteJointFlag::eLIMIT_ENABLED, 0);
    }
}

// Limits given while unused reach a kit joint made without them (a new kind
// of kit joint, or one made from stored data) when they are switched on.
TEST_F(HingeTest, LimitsSwitchedOnAfterTheKitJointWasMadeWithoutThemAreTheHingesOwn)
{
    struct Case
    {
        const char* name;
        bool spring;
    };
    const Case cases[] = {{"revolute", false}, {"d6", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HingeJoint& joint = Hinge();
        // The other kind of kit joint takes the limits; then a new kit joint
        // of this kind is made while they are off.
        if (c.spring)
        {
            // The motor keeps the joint revolute while the limits and the spring are set.
            // Switching the motor off then builds the D6, with limits off, so that joint has not
            // seen the -20 to 40.
            joint.SetUseMotor(true);
            joint.SetLimits(Limits(-20, 40));
            joint.SetUseSpring(true);
            joint.SetUseMotor(false);
        }
        else
        {
            // The same the other way round: the spring makes a D6 that takes the limits, and the
            // motor then replaces it with a revolute joint that has none.
            joint.SetUseSpring(true);
            joint.SetLimits(Limits(-20, 40));
            joint.SetUseMotor(true);
        }
        joint.SetUseLimits(true);
        float lower = 0, upper = 0;
        if (c.spring)
        {
            ASSERT_NE(D6(joint), nullptr);
            EXPECT_EQ(D6(joint)->getMotion(PxD6Axis::eTWIST), PxD6Motion::eLIMITED);
            lower = D6(joint)->getTwistLimit().lower, upper = D6(joint)->getTwistLimit().upper;
        }
        else
        {
            ASSERT_NE(Revolute(joint), nullptr);
            EXPECT_NE(Revolute(joint)->getRevoluteJointFlags() & PxRevoluteJointFlag::eLIMIT_ENABLED, 0);
            lower = Revolute(joint)->getLimit().lower, upper = Revolute(joint)->getLimit().upper;
        }
        // -20 to 40 degrees, negated: the kit's lower end is the hinge's max and the upper end its
        // min.
        EXPECT_FLOAT_EQ(lower, -Korvi::JointDegToRad(40));
        EXPECT_FLOAT_EQ(upper, Korvi::JointDegToRad(20));
        m_Body->SetIsKinematic(true);
    }
}

TEST_F(HingeTest, MotorAndSpringValuesAreClampedAsStored)
{
    HingeJoint& joint = Hinge();
    JointSpring spring;
    // Each value breaks a different bound: the stiffness is below 0, the angle above 180. The
    // joint is revolute here, so only the stored spring is checked.
    spring.spring = -4, spring.damper = 2, spring.targetPosition = 270;
    joint.SetSpring(spring);
    EXPECT_EQ(joint.GetSpring().targetPosition, 180.0f);
    EXPECT_EQ(joint.GetSpring().spring, 0.0f);
    spring.targetPosition = -400;
    joint.SetSpring(spring);
    EXPECT_EQ(joint.GetSpring().targetPosition, -180.0f);

    JointMotor motor;
    motor.targetVelocity = -90, motor.force = -1, motor.freeSpin = 1;
    joint.SetMotor(motor);
    EXPECT_EQ(joint.GetMotor().force, 0.0f);
    // Infinity given to the setter becomes the largest allowed value; the same infinity read from
    // stored data becomes 0, as the last test shows.
    motor.force = INFINITY;
    joint.SetMotor(motor);
    EXPECT_EQ(joint.GetMotor().force, 3.4028233e38f) << "the largest float below FLT_MAX";
    PxRevoluteJoint* kit = Revolute(joint);
    ASSERT_NE(kit, nullptr);
    // The motor was never switched on, yet its speed is in the kit: SetMotor writes the values
    // whatever the enable flag says.
    EXPECT_FLOAT_EQ(kit->getDriveVelocity(), Korvi::JointDegToRad(90)) << "a negative target turns the kit's way positive";
    EXPECT_NE(kit->getRevoluteJointFlags() & PxRevoluteJointFlag::eDRIVE_FREESPIN, 0);
}

TEST_F(HingeTest, TheKitJointChangesKindWithTheSpringAndMotorKeepingItsFrames)
{
    HingeJoint& joint = Hinge(Vector3f(1, 2, 3), Vector3f(0, 0, 1));
    // An anchor off the centre and a turned axis give frames that differ from identity, so a
    // rebuild that lost them would be noticed.
    joint.SetAnchor(Vector3f(0.5f, 0, 0));
    ASSERT_NE(Revolute(joint), nullptr) << "neither on: revolute";
    const PxTransform frame0 = joint.GetPxJoint()->getLocalPose(PxJointActorIndex::eACTOR0);
    const PxTransform frame1 = joint.GetPxJoint()->getLocalPose(PxJointActorIndex::eACTOR1);

    JointSpring spring;
    spring.spring = 50, spring.damper = 3, spring.targetPosition = 90;
    joint.SetSpring(spring);
    joint.SetUseSpring(true);
    // This pointer holds until SetUseMotor below replaces the joint; from there on the joint is
    // fetched anew.
    PxD6Joint* d6 = D6(joint);
    ASSERT_NE(d6, nullptr) << "spring alone: D6";
    EXPECT_TRUE(SamePose(d6->getLocalPose(PxJointActorIndex::eACTOR0), frame0));
    EXPECT_TRUE(SamePose(d6->getLocalPose(PxJointActorIndex::eACTOR1), frame1));
    EXPECT_EQ(d6->getMotion(PxD6Axis::eTWIST), PxD6Motion::eFREE);
    for (PxD6Axis::Enum a : {PxD6Axis::eX, PxD6Axis::eY, PxD6Axis::eZ, PxD6Axis::eSWING1, PxD6Axis::eSWING2})
        EXPECT_EQ(d6->getMotion(a), PxD6Motion::eLOCKED);
    EXPECT_EQ(d6->getDrive(PxD6Drive::eTWIST).stiffness, 50.0f);
    EXPECT_EQ(d6->getDrive(PxD6Drive::eTWIST).forceLimit, FLT_MAX);
    const PxQuat target = d6->getDrivePosition().q;
    // Twice atan2 of x and w recovers the angle from the half-angle quaternion: about -0.707 and
    // 0.707 give -1.571.
    EXPECT_NEAR(2 * std::atan2(target.x, target.w), -Korvi::JointDegToRad(90), 1e-5f) << "the target angle, negated, about x";

    // The spring stays on, but the motor takes over, so the D6 joint has to go.
    joint.SetUseMotor(true);
    ASSERT_NE(Revolute(joint), nullptr) << "motor and spring: revolute, the motor acts";
    EXPECT_NE(Revolute(joint)->getRevoluteJointFlags() & PxRevoluteJointFlag::eDRIVE_ENABLED, 0);
    joint.SetUseMotor(false);
    ASSERT_NE(D6(joint), nullptr) << "motor off again: D6 with the spring";
    EXPECT_TRUE(SamePose(D6(joint)->getLocalPose(PxJointActorIndex::eACTOR0), frame0));

    // A D6 hinge whose limits meet locks the twist.
    joint.SetUseLimits(true);
    // Both ends become -20 degrees in the kit, which leaves the twist no range.
    joint.SetLimits(Limits(20, 20));
    EXPECT_EQ(D6(joint)->getMotion(PxD6Axis::eTWIST), PxD6Motion::eLOCKED);
    joint.SetLimits(Limits(-20, 20));
    EXPECT_EQ(D6(joint)->getMotion(PxD6Axis::eTWIST), PxD6Motion::eLIMITED);
    joint.SetUseLimits(false);
    // Switching the limits off frees the twist although the limit values are still stored.
    EXPECT_EQ(D6(joint)->getMotion(PxD6Axis::eTWIST), PxD6Motion::eFREE);
}

TEST_F(HingeTest, TheAngleIsZeroAtCreationAndFollowsTheBodyAboutTheAxis)
{
    HingeJoint& joint = Hinge(Vector3f::zero, Vector3f(0, 1, 0));
    EXPECT_NEAR(joint.GetAngle(), 0.0f, 1e-4f);
    // Covers both signs and an angle near the wrap at 180. SetRotation places the body directly,
    // so no step is needed before reading.
    for (float degrees : {30.0f, -45.0f, 170.0f})
    {
        m_Body->SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), Korvi::JointDegToRad(degrees)));
        EXPECT_NEAR(joint.GetAngle(), degrees, 1e-3f);
    }
    // Deactivating takes the kit joint away, and both measures fall back to 0 instead of reaching
    // for it.
    joint.Deactivate(kNormalDeactivate);
    EXPECT_EQ(joint.GetPxJoint(), nullptr);
    EXPECT_EQ(joint.GetAngle(), 0.0f) << "an inactive hinge reads 0";
    EXPECT_EQ(joint.GetVelocity(), 0.0f);
}

TEST_F(HingeTest, AMotorisedHingeReachesItsTargetSpeedThroughFixedSteps)
{
    // Without gravity the motor is the only thing that turns the door.
    manager->SetGravity(Vector3f(0, 0, 0));
    HingeJoint& joint = Hinge(Vector3f::zero, Vector3f(0, 1, 0));
    // The second target meets a motor that is already running at 90, so the new speed must reach
    // the live joint and reverse the body. Sixty steps of 0.02 seconds give it 1.2 seconds.
    for (float target : {90.0f, -120.0f})
    {
        SCOPED_TRACE(target);
        JointMotor motor;
        motor.targetVelocity = target, motor.force = 100;
        joint.SetMotor(motor);
        joint.SetUseMotor(true);
        for (int i = 0; i < 60; i++)
            FixedStep();
        // Five percent of the target: 4.5 degrees per second for 90 and 6 for -120.
        EXPECT_NEAR(joint.GetVelocity(), target, 0.05f * std::fabs(target));
    }
}

TEST_F(HingeTest, HingeLimitsHoldASpunBodyWithinTwoDegrees)
{
    manager->SetGravity(Vector3f(0, 0, 0));
    struct SpinCase
    {
        const char* name;
        bool spring;
        float spin;  // degrees per second about the axis
    };
    const SpinCase cases[] = {{"revolute, up", false, 300}, {"revolute, down", false, -300}, {"d6, up", true, 300}, {"d6, down", true, -300}};
    float x = 0;
    for (const SpinCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Apart from the bodies of the cases before, which stay in the scene.
        x += 5;
        HingeJoint& joint = Hinge(Vector3f(x, 0, 0), Vector3f(0, 1, 0));
        // The limits are set before the spring, so in the D6 cases SetUseSpring rebuilds the joint
        // and the limits have to survive that.
        joint.SetLimits(Limits(-30, 45));
        joint.SetUseLimits(true);
        joint.SetUseSpring(c.spring);
        // 300 degrees per second is 6 degrees a step, so an unhindered body would pass 45 in the
        // eighth of the 50 steps.
        m_Body->SetAngularVelocity(Vector3f(0, Korvi::JointDegToRad(c.spin), 0));
        float reached = 0;
        for (int i = 0; i < 50; i++)
        {
            FixedStep();
            const float angle = joint.GetAngle();
            ASSERT_GE(angle, -30.0f - 2.0f) << "step " << i;
            ASSERT_LE(angle, 45.0f + 2.0f) << "step " << i;
            // The furthest angle towards the limit under test. Without it a body that never got
            // near the limit would pass the checks above.
            reached = c.spin > 0 ? std::max(reached, angle) : std::min(reached, angle);
        }
        EXPECT_NEAR(reached, c.spin > 0 ? 45.0f : -30.0f, 2.0f);
        m_Body->SetAngularVelocity(Vector3f::zero);
        // The body stays in the scene while later cases step it, so it is stopped and made
        // kinematic.
        m_Body->SetIsKinematic(true);
    }
}
} // namespace

namespace
{
// A stored hinge as damaged data could hold it: values no setter lets through.
struct DamagedHinge
{
    // Bears the hinge's own type name, and Transfer uses the hinge's field names, so that the
    // reader can match this data to a real hinge. Only four fields are stored.
    static const char* GetTypeString() { return "HingeJoint"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.Transfer(axis, "m_Axis");
        transfer.Transfer(motor, "m_Motor");
        transfer.Transfer(limits, "m_Limits");
        transfer.Transfer(breakForce, "m_BreakForce");
    }
    Vector3f axis = Vector3f(NAN, -INFINITY, 1);
    JointMotor motor{NAN, INFINITY, 1};
    // Crossed ends, a bounciness that is not a number and a bounce speed of -1. The last is
    // finite, so it is clamped to 0 and does not take the 0.2 fallback.
    JointLimits limits{40, 10, NAN, -1, 0};
    float breakForce = NAN;
};

TEST_F(HingeTest, StoredHingeValuesAreMadeFiniteAndOrderedAsTheyAreRead)
{
    DamagedHinge damaged;
    GameObject& gameObject = MakeObject("Read", nullptr);
    // The hinge is produced and attached by hand and the test never calls Create: what counts here
    // is the fields after reading.
    HingeJoint& joint = *static_cast<HingeJoint*>(Object::Produce(HingeJoint::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    GameObject::AddComponentInternal(gameObject, joint);
    ReadStoredThroughSafeReader(damaged, joint);
    // The axis is not checked for length here: its first two parts end at the bounds of the joint
    // range.
    EXPECT_EQ(joint.GetAxis(), Vector3f(3.4028233e38f, -3.4028233e38f, 1));
    EXPECT_EQ(joint.GetMotor().targetVelocity, 0.0f);
    // Infinity is replaced by 0 before ClampMotor could turn it into the largest value.
    EXPECT_EQ(joint.GetMotor().force, 0.0f);
    EXPECT_EQ(joint.GetLimits().min, 10.0f);
    EXPECT_EQ(joint.GetLimits().max, 40.0f);
    EXPECT_EQ(joint.GetLimits().bounciness, 0.0f);
    EXPECT_EQ(joint.GetLimits().bounceMinVelocity, 0.0f);
    EXPECT_EQ(joint.GetBreakForce(), INFINITY) << "a damaged limit never breaks the joint by itself";
}
} // namespace
