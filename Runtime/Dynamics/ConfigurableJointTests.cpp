// Configurable joints: a new joint's free motions, the clamps of limits,
// drives, targets and projection, what the kit's D6 joint receives (locks
// for zero limits, the cone, the twist pair, which rotation drives the mode
// writes, contact distances), frames in world space, exchanged bodies whose
// frames stay with their actors through repeated creation and axis changes,
// the first stored form, damaged stored data, and on the simulation
// back-end angular limits holding a spun body.
#include <cfloat>
#include <cmath>
#include "Runtime/Dynamics/ConfigurableJoint.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Math/Quaternion.h"

using namespace korvipx;
using Korvi::ConfigurableJoint;
using Korvi::JointDrive;
using Korvi::SoftJointLimit;

namespace ConfigurableJointTesting
{
// The float nearest a quarter turn in radians. It turns the body in the world space test and is
// the cone angle expected where a swing limit is zero.
const float kHalfPi = 1.5707964f;

class ConfigurableJointTest : public PhysicsTest
{
protected:
    // Builds a box body, adds the component, puts in its defaults and makes the kit joint last, so
    // that a connected body given here is already set when Create first runs. Without one the
    // other side of the joint is the world. Tests that need other settings make them afterwards,
    // on a live kit joint.
    ConfigurableJoint& Joint(const Vector3f& at = Vector3f::zero, Rigidbody* connected = nullptr)
    {
        m_Body = &MakeBody("Part", at, "BoxCollider");
        ConfigurableJoint& joint = *static_cast<ConfigurableJoint*>(AddComponent(m_Body->GetGameObject(), "ConfigurableJoint"));
        joint.Reset();
        if (connected != nullptr)
            joint.SetConnectedBody(connected);
        joint.Create();
        return joint;
    }
    // The cast is unchecked and rests on the component making a D6 joint, which the first test
    // asserts. A reference taken here belongs to the kit joint of that moment, so fetch it again
    // after a Create that may replace a broken one.
    static PxD6Joint& Kit(ConfigurableJoint& joint) { return *static_cast<PxD6Joint*>(joint.GetPxJoint()); }
    // The body of the latest Joint call only. The spin test calls Joint once per case and so
    // reaches the newest body through it.
    Rigidbody* m_Body = nullptr;
};

// The values go in as given, with no clamp, so tests can hand out-of-range ones to the setters.
// The limit is in degrees for the angular limits and a distance for the linear one.
SoftJointLimit Limit(float limit, float bounciness = 0, float contactDistance = 0)
{
    SoftJointLimit l;
    l.limit = limit, l.bounciness = bounciness, l.contactDistance = contactDistance;
    return l;
}

// The default force is FLT_MAX itself. Once a setter has clamped it, it reads back as
// 3.4028233e38, the next float below, so comparing it with FLT_MAX after a setter would fail.
JointDrive Drive(float spring, float damper, float force = FLT_MAX)
{
    JointDrive d;
    d.positionSpring = spring, d.positionDamper = damper, d.maximumForce = force;
    return d;
}

// Where a kit slot's frame lies in the world: its actor's pose (the world's
// for none) times the slot's local pose.
PxTransform GlobalFrame(PxJoint& joint, int slot)
{
    PxRigidActor* actors[2] = {nullptr, nullptr};
    joint.getActors(actors[0], actors[1]);
    const PxTransform local = joint.getLocalPose(slot == 0 ? PxJointActorIndex::eACTOR0 : PxJointActorIndex::eACTOR1);
    // The slot's pose stands on the right because it is given in the actor's space. A null actor
    // is the world, whose local pose is a world pose already.
    return actors[slot] != nullptr ? actors[slot]->getGlobalPose() * local : local;
}

// Both frames of a joint just set up lie on the same world anchor with the
// same axes, whichever actor each belongs to.
void ExpectFramesMeet(PxJoint& joint, const char* when)
{
    const PxTransform a = GlobalFrame(joint, 0), b = GlobalFrame(joint, 1);
    EXPECT_LT((a.p - b.p).magnitude(), 1e-4f) << when;
    // Two axes are enough, as the third is their cross product. The dot product is the cosine of
    // the angle between the frames' axes, so a tolerance of 1e-4 lets them differ by about 0.8
    // degrees.
    for (const PxVec3& axis : {PxVec3(1, 0, 0), PxVec3(0, 1, 0)})
        EXPECT_NEAR(a.q.rotate(axis).dot(b.q.rotate(axis)), 1.0f, 1e-4f) << when;
}

TEST_F(ConfigurableJointTest, ANewJointIsFreeInEveryMotionWithNoDriveActingAndNoProjection)
{
    ConfigurableJoint& joint = Joint();
    PxD6Joint& kit = Kit(joint);
    ASSERT_EQ(kit.getConcreteType(), PxConcreteType::eD6_JOINT);
    for (int axis = PxD6Axis::eX; axis < PxD6Axis::eCOUNT; axis++)
        EXPECT_EQ(kit.getMotion(static_cast<PxD6Axis::Enum>(axis)), PxD6Motion::eFREE) << axis;
    // The slerp drive is left out of this list; the test of the rotation drive mode covers it.
    for (PxD6Drive::Enum drive : {PxD6Drive::eX, PxD6Drive::eY, PxD6Drive::eZ, PxD6Drive::eSWING, PxD6Drive::eTWIST})
    {
        EXPECT_EQ(kit.getDrive(drive).stiffness, 0.0f) << drive;
        EXPECT_EQ(kit.getDrive(drive).damping, 0.0f) << drive;
        // An exact comparison: the default reaches the kit unclamped, while a drive passed through
        // a setter arrives one float lower.
        EXPECT_EQ(kit.getDrive(drive).forceLimit, FLT_MAX) << "a new drive's force is unlimited until a clamp runs";
    }
    EXPECT_EQ(kit.getConstraintFlags() & PxConstraintFlag::ePROJECTION, 0);
    EXPECT_FLOAT_EQ(kit.getProjectionLinearTolerance(), 0.1f);
    // Half a turn in radians. The component holds the projection angle in degrees, and the kit
    // takes radians.
    EXPECT_FLOAT_EQ(kit.getProjectionAngularTolerance(), 3.1415927f);
    EXPECT_EQ(joint.GetSecondaryAxis(), Vector3f(0, 1, 0));
}

TEST_F(ConfigurableJointTest, ZeroLimitsLockWhatIsLimitedAndTheConeTakesAQuarterTurnForThem)
{
    ConfigurableJoint& joint = Joint();
    PxD6Joint& kit = Kit(joint);
    // The linear limit is still at its default of 0 here, so a limited motion has no room and is
    // locked instead.
    joint.SetXMotion(ConfigurableJoint::kLimited);
    joint.SetYMotion(ConfigurableJoint::kFree);
    EXPECT_EQ(kit.getMotion(PxD6Axis::eX), PxD6Motion::eLOCKED) << "a linear limit of 0";
    EXPECT_EQ(kit.getMotion(PxD6Axis::eY), PxD6Motion::eFREE);
    // 0.0005 is raised to the smallest non-zero limit, 0.001. As that is no longer zero, the X
    // motion goes from locked to limited without a second SetXMotion call, so a limit setter has
    // to rewrite the motions too.
    joint.SetLinearLimit(Limit(0.0005f));
    EXPECT_EQ(joint.GetLinearLimit().limit, 0.001f);
    EXPECT_EQ(kit.getMotion(PxD6Axis::eX), PxD6Motion::eLIMITED);
    EXPECT_FLOAT_EQ(kit.getLinearLimit().value, 0.001f);

    joint.SetAngularYMotion(ConfigurableJoint::kLimited);
    joint.SetAngularZMotion(ConfigurableJoint::kLimited);
    // 200 is cut to 177 degrees. The Y limit is still 0, so the two swings differ: the first is
    // locked and the second limited.
    joint.SetAngularZLimit(Limit(200));
    EXPECT_EQ(kit.getMotion(PxD6Axis::eSWING1), PxD6Motion::eLOCKED);
    EXPECT_FLOAT_EQ(kit.getSwingLimit().yAngle, kHalfPi);
    EXPECT_EQ(kit.getMotion(PxD6Axis::eSWING2), PxD6Motion::eLIMITED);
    EXPECT_EQ(joint.GetAngularZLimit().limit, 177.0f);
    EXPECT_FLOAT_EQ(kit.getSwingLimit().zAngle, Korvi::JointDegToRad(177));
    // 1 degree is raised to 3, the lower clamp of a non-zero swing limit, and the first swing is
    // released from its lock.
    joint.SetAngularYLimit(Limit(1));
    EXPECT_EQ(joint.GetAngularYLimit().limit, 3.0f);
    EXPECT_EQ(kit.getMotion(PxD6Axis::eSWING1), PxD6Motion::eLIMITED);
}

TEST_F(ConfigurableJointTest, TwistEndsStayOrderedAndMeetingEndsLockALimitedTwist)
{
    ConfigurableJoint& joint = Joint();
    joint.SetAngularXMotion(ConfigurableJoint::kLimited);
    // The high end is set first so that the low end of 50 has something to run into: it is cut to
    // 10, and the high end stays where it was. With both ends at 10 no range is left, hence the
    // lock.
    joint.SetHighAngularXLimit(Limit(10));
    joint.SetLowAngularXLimit(Limit(50));
    EXPECT_EQ(joint.GetLowAngularXLimit().limit, 10.0f);
    EXPECT_EQ(joint.GetHighAngularXLimit().limit, 10.0f);
    EXPECT_EQ(Kit(joint).getMotion(PxD6Axis::eTWIST), PxD6Motion::eLOCKED);
    // Opens the range again: -200 is cut to -177, which lies below 10, so the twist becomes
    // limited. The ends are converted to radians without being negated or exchanged.
    joint.SetLowAngularXLimit(Limit(-200));
    EXPECT_EQ(joint.GetLowAngularXLimit().limit, -177.0f);
    EXPECT_EQ(Kit(joint).getMotion(PxD6Axis::eTWIST), PxD6Motion::eLIMITED);
    EXPECT_FLOAT_EQ(Kit(joint).getTwistLimit().lower, Korvi::JointDegToRad(-177)) << "with its own sign";
    EXPECT_FLOAT_EQ(Kit(joint).getTwistLimit().upper, Korvi::JointDegToRad(10));
}

// One limit is tried in two places with separate expected values, because the same number is a
// distance for the linear limit and degrees for the twist.
struct ContactCase
{
    const char* name;
    SoftJointLimit limit;
    float linear;   // at the kit's linear limit
    float twist;    // at the kit's twist pair (as the low limit)
};

TEST_F(ConfigurableJointTest, EveryLimitGetsItsContactDistanceByTheSameRule)
{
    // A bouncy limit without a distance gets 1e-5 and a plain one 0.2; a given distance below 0.2
    // is raised to it. In the third case 0.5 stays 0.5 for the linear limit, but as degrees it is
    // only about 0.0087 radians, so the twist gets 0.2.
    const ContactCase cases[] = {
        {"bouncy", Limit(0.5f, 0.2f), 1e-5f, 1e-5f},
        {"small given distance", Limit(0.5f, 0, 0.05f), 0.2f, 0.2f},
        {"large given distance", Limit(0.5f, 0, 0.5f), 0.5f, 0.2f},
        {"nothing given", Limit(0.5f), 0.2f, 0.2f},
    };
    ConfigurableJoint& joint = Joint();
    // Keeps the high end well above the low limits of 0.5, which would otherwise be cut down to
    // it. It has no bounciness of its own, so the 1e-5 of the bouncy case can only come from the
    // low limit.
    joint.SetHighAngularXLimit(Limit(60));
    for (const ContactCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        joint.SetLinearLimit(c.limit);
        joint.SetLowAngularXLimit(c.limit);
        EXPECT_FLOAT_EQ(Kit(joint).getLinearLimit().contactDistance, c.linear);
        EXPECT_FLOAT_EQ(Kit(joint).getTwistLimit().contactDistance, c.twist) << "radians, raised to 0.2";
        EXPECT_FLOAT_EQ(Kit(joint).getLinearLimit().restitution, c.limit.bounciness);
    }
    // 30 degrees are about 0.52 radians, above the floor of 0.2, so here the converted distance
    // itself can be seen.
    joint.SetLowAngularXLimit(Limit(0, 0, 30));
    EXPECT_FLOAT_EQ(Kit(joint).getTwistLimit().contactDistance, Korvi::JointDegToRad(30));
}

TEST_F(ConfigurableJointTest, TheRotationDriveModeChoosesWhichDrivesReachTheKit)
{
    ConfigurableJoint& joint = Joint();
    PxD6Joint& kit = Kit(joint);
    joint.SetAngularXDrive(Drive(10, 1));
    joint.SetAngularYZDrive(Drive(20, 2));
    joint.SetSlerpDrive(Drive(30, 3, 100));
    EXPECT_EQ(kit.getDrive(PxD6Drive::eTWIST).stiffness, 10.0f);
    EXPECT_EQ(kit.getDrive(PxD6Drive::eSWING).stiffness, 20.0f);
    EXPECT_EQ(kit.getDrive(PxD6Drive::eSLERP).stiffness, 0.0f) << "mode 0 leaves the slerp drive alone";
    joint.SetRotationDriveMode(1);
    EXPECT_EQ(kit.getDrive(PxD6Drive::eSLERP).stiffness, 30.0f);
    EXPECT_EQ(kit.getDrive(PxD6Drive::eSLERP).forceLimit, 100.0f);
    // Set while the slerp mode is on: the joint keeps the value, the kit does not get it, and the
    // switch back to mode 0 has to bring 11 there, not the earlier 10.
    joint.SetAngularXDrive(Drive(11, 1));
    // The drives of the mode not chosen are emptied at the kit: a slerp drive
    // left there would move the rotations in place of the twist and swing
    // drives, and those left there would act for an empty slerp drive.
    EXPECT_EQ(kit.getDrive(PxD6Drive::eTWIST).stiffness, 0.0f) << "slerp mode: no twist drive";
    EXPECT_EQ(kit.getDrive(PxD6Drive::eSWING).damping, 0.0f) << "slerp mode: no swing drive";
    joint.SetRotationDriveMode(0);
    joint.SetSlerpDrive(Drive(31, 3));
    EXPECT_EQ(kit.getDrive(PxD6Drive::eTWIST).stiffness, 11.0f);
    EXPECT_EQ(kit.getDrive(PxD6Drive::eSWING).stiffness, 20.0f);
    EXPECT_EQ(kit.getDrive(PxD6Drive::eSLERP).stiffness, 0.0f) << "and back, the slerp drive is gone";
    EXPECT_EQ(kit.getDrive(PxD6Drive::eSLERP).damping, 0.0f);
    EXPECT_EQ(joint.GetSlerpDrive().positionSpring, 31.0f) << "the joint keeps it for the next switch";

    // A negative spring and force become 0. The NaN damper must be replaced as well, or the kit's
    // drive would not be valid.
    joint.SetXDrive(Drive(-5, NAN, -1));
    EXPECT_EQ(joint.GetXDrive().positionSpring, 0.0f);
    EXPECT_EQ(joint.GetXDrive().maximumForce, 0.0f);
    EXPECT_TRUE(kit.getDrive(PxD6Drive::eX).isValid()) << "nothing the kit refuses";
    joint.SetYDrive(Drive(1, 1));
    EXPECT_EQ(kit.getDrive(PxD6Drive::eY).forceLimit, 3.4028233e38f) << "FLT_MAX is clamped below itself";

    // 2 follows 1 so that the flag must be taken off again, not merely left unset. Only mode 1
    // projects.
    for (int mode : {1, 2, 0})
    {
        joint.SetProjectionMode(mode);
        EXPECT_EQ((kit.getConstraintFlags() & PxConstraintFlag::ePROJECTION) != 0, mode == 1) << mode;
    }
    joint.SetProjectionAngle(200);
    EXPECT_EQ(joint.GetProjectionAngle(), 180.0f);
    joint.SetProjectionDistance(-1);
    EXPECT_EQ(kit.getProjectionLinearTolerance(), 0.0f);
}

TEST_F(ConfigurableJointTest, TargetsAreWrittenAloneAndNonFiniteOnesAreReplaced)
{
    ConfigurableJoint& joint = Joint();
    PxD6Joint& kit = Kit(joint);
    joint.SetTargetPosition(Vector3f(1, 2, 3));
    // Half a radian about z has the quaternion z part sin(0.25), about 0.247. The kit takes
    // position and rotation as one pose, so writing either must carry the other along.
    joint.SetTargetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 0, 1), 0.5f));
    EXPECT_EQ(kit.getDrivePosition().p, PxVec3(1, 2, 3)) << "the rotation write keeps the position";
    EXPECT_NEAR(kit.getDrivePosition().q.z, std::sin(0.25f), 1e-6f);
    // NaN becomes the largest positive value and not 0, minus infinity the largest negative one,
    // and the finite 4 is kept: each component is replaced by itself.
    joint.SetTargetVelocity(Vector3f(NAN, -INFINITY, 4));
    joint.SetTargetAngularVelocity(Vector3f(0, 5, 0));
    EXPECT_EQ(joint.GetTargetVelocity(), Vector3f(3.4028233e38f, -3.4028233e38f, 4));
    PxVec3 linear, angular;
    kit.getDriveVelocity(linear, angular);
    EXPECT_EQ(linear, PxVec3(3.4028233e38f, -3.4028233e38f, 4)) << "the angular write keeps the linear";
    EXPECT_EQ(angular, PxVec3(0, 5, 0));
    // Unlike a vector, a rotation is replaced as a whole: one NaN component gives the identity.
    joint.SetTargetRotation(Quaternionf(NAN, 0, 0, 1));
    EXPECT_EQ(joint.GetTargetRotation(), Quaternionf::identity());
    // All components are finite here, so a check for NaN and infinity alone would let it through,
    // yet it has no length to be normalised by.
    joint.SetTargetRotation(Quaternionf(0, 0, 0, 0));
    EXPECT_EQ(kit.getDrivePosition().q, PxQuat(0, 0, 0, 1)) << "a rotation of no length reaches the kit as none";
}

TEST_F(ConfigurableJointTest, AnAxisGivenInWorldSpaceIgnoresTheBodysRotation)
{
    ConfigurableJoint& joint = Joint(Vector3f(2, 0, 0));
    // A quarter turn about z takes the body's up axis (0, 1, 0) to (-1, 0, 0) in the world, the
    // value expected below while the axis is read in the body's space.
    m_Body->GetTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 0, 1), kHalfPi));
    joint.SetAxis(Vector3f(0, 1, 0));
    // The default secondary axis (0, 1, 0) is parallel to the main axis just set and could not fix
    // the frame's roll; this one is perpendicular to it.
    joint.SetSecondaryAxis(Vector3f(1, 0, 0));
    const PxVec3 localAxis = GlobalFrame(*joint.GetPxJoint(), 0).q.rotate(PxVec3(1, 0, 0));
    EXPECT_NEAR(localAxis.x, -1.0f, 1e-4f) << "in the body's space, turned with it";
    joint.SetConfiguredInWorldSpace(true);
    joint.SetAxis(Vector3f(0, 1, 0));
    const PxVec3 worldAxis = GlobalFrame(*joint.GetPxJoint(), 0).q.rotate(PxVec3(1, 0, 0));
    EXPECT_NEAR(worldAxis.y, 1.0f, 1e-4f) << "world up";
    ExpectFramesMeet(*joint.GetPxJoint(), "world space");
}

TEST_F(ConfigurableJointTest, ExchangedBodiesKeepEachFrameWithItsActorThroughEveryCreation)
{
    Rigidbody& other = MakeBody("Other", Vector3f(0, 4, 1), "BoxCollider");
    // The two bodies differ in both position and rotation, so a frame left with the wrong actor
    // shows up as a gap between the frames.
    other.GetTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(1, 0, 0), 0.7f));
    ConfigurableJoint& joint = Joint(Vector3f(3, 1, 0), &other);
    // The body turns after the joint was made. The anchor and axis setters below have to lay both
    // frames again from the new pose, or they would no longer meet.
    m_Body->GetTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 0.3f));
    joint.SetAnchor(Vector3f(0, 0.5f, 0));
    joint.SetAxis(Vector3f(0, 0, 1));
    ExpectFramesMeet(*joint.GetPxJoint(), "before the exchange");

    joint.SetSwapBodies(true);
    PxRigidActor* actors[2] = {nullptr, nullptr};
    joint.GetPxJoint()->getActors(actors[0], actors[1]);
    EXPECT_EQ(actors[0], other.GetActor());
    EXPECT_EQ(actors[1], m_Body->GetActor());
    ExpectFramesMeet(*joint.GetPxJoint(), "after the exchange");
    // After the exchange the joint's own body sits in slot 1, so its frame is read there and kept
    // for comparison with the one after the loop.
    const PxTransform own = joint.GetPxJoint()->getLocalPose(PxJointActorIndex::eACTOR1);
    // Each call repeats a value already in force. If one of them exchanged the frames again
    // instead of deriving them from the settings, they would end up with the wrong actors.
    for (int i = 0; i < 3; i++)
    {
        joint.Create();
        joint.SetSwapBodies(true);
        joint.SetConnectedBody(&other);
    }
    EXPECT_EQ(joint.GetPxJoint()->getLocalPose(PxJointActorIndex::eACTOR1).p, own.p) << "created again, nothing moves";
    ExpectFramesMeet(*joint.GetPxJoint(), "created again");

    // The axis is not of unit length, so the frame has to be built from its normalised direction.
    joint.SetAxis(Vector3f(1, 1, 0));
    joint.SetSecondaryAxis(Vector3f(0, 0, 1));
    joint.SetAnchor(Vector3f(0.2f, 0, 0));
    ExpectFramesMeet(*joint.GetPxJoint(), "axes and anchor set on exchanged bodies");
    joint.SetSwapBodies(false);
    ExpectFramesMeet(*joint.GetPxJoint(), "exchanged back");
}

TEST_F(ConfigurableJointTest, ABrokenKitJointIsReplacedWithItsFramesSetUp)
{
    // Broken by the kit and created again, as from its break message.
    ConfigurableJoint& joint = Joint(Vector3f(0, 3, 0));
    joint.SetAnchor(Vector3f(0, 0.5f, 0));
    // With all three linear motions locked the joint carries the body's weight, which is what
    // breaks it. Left free, the body would just fall and load nothing.
    joint.SetXMotion(ConfigurableJoint::kLocked);
    joint.SetYMotion(ConfigurableJoint::kLocked);
    joint.SetZMotion(ConfigurableJoint::kLocked);
    joint.SetBreakForce(1);
    StepSceneUntil([&] { return !joint.IsJointWritable(); }, 5);
    ASSERT_FALSE(joint.IsJointWritable()) << "gravity on a joint that holds one newton";
    // Lifted before Create so that the new kit joint does not take over the limit of one newton.
    joint.SetBreakForce(INFINITY);
    joint.Create();
    ASSERT_TRUE(joint.IsJointWritable());
    // The anchor comes from the component's own setting, which outlives the broken kit joint.
    EXPECT_LT((joint.GetPxJoint()->getLocalPose(PxJointActorIndex::eACTOR0).p - PxVec3(0, 0.5f, 0)).magnitude(), 1e-5f);
    ExpectFramesMeet(*joint.GetPxJoint(), "replaced");
}

// The first stored form: limits with their own springs.
struct FirstConfigurableJoint
{
    static const char* GetTypeString() { return "ConfigurableJoint"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(xMotion, "m_XMotion");
        transfer.Transfer(linear, "m_LinearLimit");
        transfer.Transfer(lowX, "m_LowAngularXLimit");
        transfer.Transfer(highX, "m_HighAngularXLimit");
        transfer.Transfer(y, "m_AngularYLimit");
        transfer.Transfer(z, "m_AngularZLimit");
    }
    int xMotion = 1;
    // Each limit reads limit, bounciness, spring, damper. The springs and dampers of a pair differ
    // on purpose, with the larger spring and the larger damper on opposite sides, to show that the
    // two are merged separately.
    Korvi::SoftJointLimit_Korvi4 linear{2, 0.5f, 30, 4}, lowX{-40, 0.1f, 10, 1}, highX{20, 0.3f, 5, 6}, y{25, 0, 3, 0}, z{35, 0, 0, 7};
};

TEST_F(ConfigurableJointTest, TheFirstStoredFormsLimitsGiveUpTheirSprings)
{
    FirstConfigurableJoint first;
    // No body and no Create are needed: only the values read into the component are checked.
    GameObject& gameObject = MakeObject("Read", nullptr);
    ConfigurableJoint& joint = *static_cast<ConfigurableJoint*>(AddComponent(gameObject, "ConfigurableJoint"));
    ReadStoredThroughSafeReader(first, joint);
    EXPECT_EQ(joint.GetXMotion(), ConfigurableJoint::kLimited);
    EXPECT_EQ(joint.GetLinearLimit().limit, 2.0f);
    EXPECT_EQ(joint.GetLinearLimit().contactDistance, 0.0f);
    EXPECT_EQ(joint.GetLinearLimitSpring().spring, 30.0f) << "a single limit keeps its own spring";
    EXPECT_EQ(joint.GetLinearLimitSpring().damper, 4.0f);
    // The pair now shares one spring, made of the larger value of each: spring 10 from low (10
    // against 5), damper 6 from high (1 against 6). The Y and Z limits give 3 and 7 in the same
    // way.
    EXPECT_EQ(joint.GetAngularXLimitSpring().spring, 10.0f);
    EXPECT_EQ(joint.GetAngularXLimitSpring().damper, 6.0f);
    EXPECT_EQ(joint.GetLowAngularXLimit().limit, -40.0f);
    EXPECT_EQ(joint.GetHighAngularXLimit().bounciness, 0.3f);
    EXPECT_EQ(joint.GetAngularYZLimitSpring().spring, 3.0f);
    EXPECT_EQ(joint.GetAngularYZLimitSpring().damper, 7.0f);
}

// A stored joint as damaged data could hold it.
struct DamagedConfigurableJoint
{
    static const char* GetTypeString() { return "ConfigurableJoint"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(secondaryAxis, "m_SecondaryAxis");
        transfer.Transfer(xMotion, "m_XMotion");
        transfer.Transfer(lowX, "m_LowAngularXLimit");
        transfer.Transfer(highX, "m_HighAngularXLimit");
        transfer.Transfer(targetPosition, "m_TargetPosition");
        transfer.Transfer(xDrive, "m_XDrive");
        transfer.Transfer(targetRotation, "m_TargetRotation");
        transfer.Transfer(projectionAngle, "m_ProjectionAngle");
    }
    Vector3f secondaryAxis = Vector3f(INFINITY, 0, 1);
    int xMotion = 7;
    SoftJointLimit lowX = Limit(50, NAN), highX = Limit(10, 2);
    Vector3f targetPosition = Vector3f(NAN, 1, -INFINITY);
    JointDrive xDrive = Drive(NAN, -1, NAN);
    Quaternionf targetRotation = Quaternionf(0, INFINITY, 0, 1);
    float projectionAngle = NAN;
};

TEST_F(ConfigurableJointTest, StoredValuesAreMadeFiniteAndOrderedAsTheyAreRead)
{
    DamagedConfigurableJoint damaged;
    Rigidbody& body = MakeBody("Read", Vector3f::zero, "BoxCollider");
    ConfigurableJoint& joint = *static_cast<ConfigurableJoint*>(AddComponent(body.GetGameObject(), "ConfigurableJoint"));
    ReadStoredThroughSafeReader(damaged, joint);
    EXPECT_EQ(joint.GetSecondaryAxis(), Vector3f(3.4028233e38f, 0, 1));
    EXPECT_EQ(joint.GetLowAngularXLimit().limit, 10.0f);
    EXPECT_EQ(joint.GetHighAngularXLimit().limit, 10.0f) << "low 50 with high 10 gives 10 and 10";
    // NaN bounciness falls to 0, while 2 is cut to the upper bound of 1.
    EXPECT_EQ(joint.GetLowAngularXLimit().bounciness, 0.0f);
    EXPECT_EQ(joint.GetHighAngularXLimit().bounciness, 1.0f);
    EXPECT_EQ(joint.GetTargetPosition(), Vector3f(3.4028233e38f, 1, -3.4028233e38f));
    EXPECT_EQ(joint.GetTargetRotation(), Quaternionf::identity());
    EXPECT_EQ(joint.GetXDrive().positionSpring, 0.0f);
    EXPECT_EQ(joint.GetXDrive().positionDamper, 0.0f);
    // NaN goes to a different end by field: 0 for spring and damper, the largest value for the
    // force and 180 for the projection angle.
    EXPECT_EQ(joint.GetXDrive().maximumForce, 3.4028233e38f);
    EXPECT_EQ(joint.GetProjectionAngle(), 180.0f);
    EXPECT_EQ(joint.GetXMotion(), 7) << "motions are stored as given";

    korvipx::PxKitRecorder::clear();
    joint.Create();
    ASSERT_TRUE(joint.IsJointWritable());
    EXPECT_EQ(Kit(joint).getMotion(PxD6Axis::eX), PxD6Motion::eFREE) << "and reach the kit as one it knows";
    EXPECT_TRUE(Kit(joint).getDrive(PxD6Drive::eX).isValid());
}

TEST_F(ConfigurableJointTest, AngularLimitsHoldASpunBodyWithinTwoDegrees)
{
    // Without gravity the spin given to each body is the only thing that drives it against its
    // limit.
    manager->SetGravity(Vector3f(0, 0, 0));
    struct SpinCase
    {
        const char* name;
        bool twist;    // the twist about the axis, else the first swing
        float spin;    // degrees per second about the limited rotation
        float reach;   // where the body's own turn stops
    };
    // The kit measures the connected side (the world) against the body, so
    // the body's own turn stops at the twist limits negated.
    const SpinCase cases[] = {{"twist, up", true, 300, 30}, {"twist, down", true, -300, -45},
                              {"swing, up", false, 300, 20}, {"swing, down", false, -300, -20}};
    float x = 0;
    for (const SpinCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The bodies of earlier cases stay in the scene, so each new one is placed 5 further along
        // to keep them from touching.
        x += 5;
        ConfigurableJoint& joint = Joint(Vector3f(x, 0, 0));
        // The spin is about world y in every case. With the main axis on y that is the twist; with
        // the main axis on x and the secondary on y it is the first swing.
        joint.SetAxis(c.twist ? Vector3f(0, 1, 0) : Vector3f(1, 0, 0));
        joint.SetSecondaryAxis(c.twist ? Vector3f(1, 0, 0) : Vector3f(0, 1, 0));
        joint.SetXMotion(ConfigurableJoint::kLocked);
        joint.SetYMotion(ConfigurableJoint::kLocked);
        joint.SetZMotion(ConfigurableJoint::kLocked);
        // The twist limits are uneven so that a wrong sign is caught: -30 to 45 must stop the
        // body's own turn at -45 and 30.
        joint.SetLowAngularXLimit(Limit(-30));
        joint.SetHighAngularXLimit(Limit(45));
        joint.SetAngularYLimit(Limit(20));
        joint.SetAngularXMotion(c.twist ? ConfigurableJoint::kLimited : ConfigurableJoint::kLocked);
        joint.SetAngularYMotion(c.twist ? ConfigurableJoint::kLocked : ConfigurableJoint::kLimited);
        joint.SetAngularZMotion(ConfigurableJoint::kLocked);
        m_Body->SetAngularVelocity(Vector3f(0, Korvi::JointDegToRad(c.spin), 0));
        const float low = c.twist ? -45.0f : -20.0f, high = c.twist ? 30.0f : 20.0f;
        float reached = 0;
        for (int i = 0; i < 50; i++)
        {
            FixedStep();
            const Quaternionf q = m_Body->GetRotation();
            // Gives the turn about y in degrees, which holds because the other two rotations are
            // locked. For 30 degrees, y is sin 15 and w is cos 15, so twice the arc tangent is 30
            // again.
            const float angle = 2.0f * std::atan2(q.y, q.w) * 57.29578f;
            ASSERT_GE(angle, low - 2.0f) << "step " << i;
            ASSERT_LE(angle, high + 2.0f) << "step " << i;
            // Keeps the furthest turn in the direction of the spin, since the body may swing back
            // from the limit before the last step.
            reached = c.spin > 0 ? std::max(reached, angle) : std::min(reached, angle);
        }
        // The bounds in the loop would also pass for a body that never turned; this shows that it
        // got to its limit.
        EXPECT_NEAR(reached, c.reach, 2.0f);
        m_Body->SetAngularVelocity(Vector3f::zero);
        m_Body->SetIsKinematic(true);
    }
}
} // namespace
