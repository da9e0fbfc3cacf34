// Character joints: defaults after Reset, the clamps of twist, swing,
// springs and projection, what the kit's D6 joint receives (motions, limits
// with their own sign, contact distances), the first stored form's limit
// pairs, and on the simulation back-end a body hanging from the world that
// keeps its anchor and its twist range.
#include <cmath>
#include "Runtime/Dynamics/CharacterJoint.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/PhysicsConversions.h"

using namespace korvipx;
using Korvi::CharacterJoint;
using Korvi::SoftJointLimit;

namespace
{
// Joint() makes a body with a box collider, adds the component and runs Reset and Create, so that
// the stored defaults reach a kit joint. m_Body stays null until then, and a second call would
// point it at the newer body.
class CharacterJointTest : public PhysicsTest
{
protected:
    CharacterJoint& Joint(const Vector3f& at = Vector3f::zero)
    {
        m_Body = &MakeBody("Limb", at, "BoxCollider");
        CharacterJoint& joint = *static_cast<CharacterJoint*>(AddComponent(m_Body->GetGameObject(), "CharacterJoint"));
        joint.Reset();
        joint.Create();
        return joint;
    }
    // The cast is unchecked; the first test asserts the concrete type that makes it valid.
    static PxD6Joint& Kit(CharacterJoint& joint) { return *static_cast<PxD6Joint*>(joint.GetPxJoint()); }
    Rigidbody* m_Body = nullptr;
};

SoftJointLimit Limit(float limit, float bounciness = 0, float contactDistance = 0)
{
    SoftJointLimit l;
    l.limit = limit, l.bounciness = bounciness, l.contactDistance = contactDistance;
    return l;
}

TEST_F(CharacterJointTest, ANewJointHasItsDefaultRangesAndTheKitJointLocksPositions)
{
    CharacterJoint& joint = Joint();
    EXPECT_EQ(joint.GetLowTwistLimit().limit, -20.0f);
    EXPECT_EQ(joint.GetHighTwistLimit().limit, 70.0f);
    EXPECT_EQ(joint.GetSwing1Limit().limit, 40.0f);
    EXPECT_EQ(joint.GetSwing2Limit().limit, 40.0f);
    EXPECT_EQ(joint.GetProjectionDistance(), 0.1f);
    EXPECT_EQ(joint.GetProjectionAngle(), 180.0f);
    EXPECT_FALSE(joint.GetEnableProjection());
    PxD6Joint& kit = Kit(joint);
    ASSERT_EQ(kit.getConcreteType(), PxConcreteType::eD6_JOINT);
    for (PxD6Axis::Enum a : {PxD6Axis::eX, PxD6Axis::eY, PxD6Axis::eZ})
        EXPECT_EQ(kit.getMotion(a), PxD6Motion::eLOCKED);
    for (PxD6Axis::Enum a : {PxD6Axis::eTWIST, PxD6Axis::eSWING1, PxD6Axis::eSWING2})
        EXPECT_EQ(kit.getMotion(a), PxD6Motion::eLIMITED);
    EXPECT_FLOAT_EQ(kit.getTwistLimit().lower, Korvi::JointDegToRad(-20)) << "with its own sign";
    EXPECT_FLOAT_EQ(kit.getTwistLimit().upper, Korvi::JointDegToRad(70));
    EXPECT_FLOAT_EQ(kit.getSwingLimit().yAngle, Korvi::JointDegToRad(40));
    EXPECT_FLOAT_EQ(kit.getProjectionAngularTolerance(), Korvi::JointDegToRad(180));
}

TEST_F(CharacterJointTest, TwistEndsStayOrderedAndMeetingEndsLockTheTwist)
{
    CharacterJoint& joint = Joint();
    // With the high end at 20 the given 30 is lowered to 20, and equal ends make WriteTwistLimit
    // lock the twist.
    joint.SetHighTwistLimit(Limit(20));
    joint.SetLowTwistLimit(Limit(30));
    EXPECT_EQ(joint.GetLowTwistLimit().limit, 20.0f);
    EXPECT_EQ(joint.GetHighTwistLimit().limit, 20.0f);
    EXPECT_EQ(Kit(joint).getMotion(PxD6Axis::eTWIST), PxD6Motion::eLOCKED);
    // -200 is raised to -177. The ends are apart again, so this also checks that a locked twist
    // goes back to limited.
    joint.SetLowTwistLimit(Limit(-200));
    EXPECT_EQ(joint.GetLowTwistLimit().limit, -177.0f);
    EXPECT_EQ(Kit(joint).getMotion(PxD6Axis::eTWIST), PxD6Motion::eLIMITED);
    EXPECT_FLOAT_EQ(Kit(joint).getTwistLimit().lower, Korvi::JointDegToRad(-177));
}

struct SwingCase
{
    // `given` and `stored` are degrees, `kitAngle` is in radians.
    float given, stored;
    PxD6Motion::Enum motion;
    float kitAngle;
};

TEST_F(CharacterJointTest, ASwingOfZeroLocksAndOthersStayWithinThreeAnd177Degrees)
{
    // Zero is a case of its own: it stays 0, locks the motion and leaves a quarter turn in the
    // cone. Other values are brought into 3 to 177, so 1 and -50 both become 3. The zero case
    // comes first, and the next one then shows a locked swing becoming limited again on the same
    // joint.
    const SwingCase cases[] = {{0, 0, PxD6Motion::eLOCKED, 1.5707964f},
                               {1, 3, PxD6Motion::eLIMITED, Korvi::JointDegToRad(3)},
                               {200, 177, PxD6Motion::eLIMITED, Korvi::JointDegToRad(177)},
                               {-50, 3, PxD6Motion::eLIMITED, Korvi::JointDegToRad(3)}};
    CharacterJoint& joint = Joint();
    for (const SwingCase& c : cases)
    {
        SCOPED_TRACE(c.given);
        joint.SetSwing1Limit(Limit(c.given));
        joint.SetSwing2Limit(Limit(c.given));
        EXPECT_EQ(joint.GetSwing1Limit().limit, c.stored);
        EXPECT_EQ(Kit(joint).getMotion(PxD6Axis::eSWING1), c.motion);
        EXPECT_EQ(Kit(joint).getMotion(PxD6Axis::eSWING2), c.motion);
        // yAngle comes from swing 1 and zAngle from swing 2; both setters got the same value, so
        // one expected angle serves both.
        EXPECT_FLOAT_EQ(Kit(joint).getSwingLimit().yAngle, c.kitAngle);
        EXPECT_FLOAT_EQ(Kit(joint).getSwingLimit().zAngle, c.kitAngle);
    }
}

TEST_F(CharacterJointTest, ContactDistancesAndProjectionReachTheKitClamped)
{
    CharacterJoint& joint = Joint();
    // A contact distance of 0 with some bounce reaches the kit as 1e-5, not as 0.
    joint.SetHighTwistLimit(Limit(70, 0.3f));
    EXPECT_FLOAT_EQ(Kit(joint).getTwistLimit().contactDistance, 1e-5f);
    EXPECT_FLOAT_EQ(Kit(joint).getTwistLimit().restitution, 0.3f);
    // 5 degrees are 0.087 radians, below the floor of 0.2 that applies here; 30 degrees are 0.524
    // and pass unchanged.
    joint.SetHighTwistLimit(Limit(70, 0, 5));
    EXPECT_FLOAT_EQ(Kit(joint).getTwistLimit().contactDistance, 0.2f) << "rad(5) is raised to 0.2";
    joint.SetHighTwistLimit(Limit(70, 0, 30));
    EXPECT_FLOAT_EQ(Kit(joint).getTwistLimit().contactDistance, Korvi::JointDegToRad(30));
    joint.SetSwing1Limit(Limit(40, 2.0f));
    EXPECT_EQ(joint.GetSwing1Limit().bounciness, 1.0f);

    joint.SetProjectionAngle(200);
    EXPECT_EQ(joint.GetProjectionAngle(), 180.0f);
    // The distance of -1 becomes 0 both in the component and in the kit, which shows that the
    // clamped value is the one passed on.
    joint.SetProjectionDistance(-1);
    EXPECT_EQ(joint.GetProjectionDistance(), 0.0f);
    EXPECT_EQ(Kit(joint).getProjectionLinearTolerance(), 0.0f);
    joint.SetEnableProjection(true);
    EXPECT_EQ(Kit(joint).getConstraintFlags() & PxConstraintFlag::ePROJECTION, PxConstraintFlag::ePROJECTION);

    Korvi::SoftJointLimitSpring spring;
    // The negative spring is clamped to 0 while the valid damper passes. Reading the damping from
    // the kit's twist limit shows that the spring setter writes into the existing pair.
    spring.spring = -3, spring.damper = 4;
    joint.SetTwistLimitSpring(spring);
    EXPECT_EQ(joint.GetTwistLimitSpring().spring, 0.0f);
    EXPECT_EQ(Kit(joint).getTwistLimit().damping, 4.0f);
}

TEST_F(CharacterJointTest, ASwingAxisAlongTheJointAxisIsMadePerpendicular)
{
    CharacterJoint& joint = Joint();
    // Both axes point along y, so the swing axis has no perpendicular part of its own. The checks
    // ask for a unit second axis at right angles to the first, not for a certain direction, as any
    // perpendicular will do.
    joint.SetAxis(Vector3f(0, 1, 0));
    joint.SetSwingAxis(Vector3f(0, 2, 0));
    const PxQuat q = joint.GetPxJoint()->getLocalPose(PxJointActorIndex::eACTOR0).q;
    const PxVec3 x = q.rotate(PxVec3(1, 0, 0)), y = q.rotate(PxVec3(0, 1, 0));
    EXPECT_NEAR(x.y, 1.0f, 1e-5f);
    EXPECT_NEAR(y.magnitude(), 1.0f, 1e-5f);
    EXPECT_NEAR(x.dot(y), 0.0f, 1e-5f);
}

// The first stored form: limits with their own springs.
struct FirstCharacterJoint
{
    static const char* GetTypeString() { return "CharacterJoint"; }
    // Writes the version 1 layout under the names that CharacterJoint::Transfer reads, which sends
    // the reader into its old-version branch.
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(swingAxis, "m_SwingAxis");
        transfer.Transfer(low, "m_LowTwistLimit");
        transfer.Transfer(high, "m_HighTwistLimit");
        transfer.Transfer(swing1, "m_Swing1Limit");
        transfer.Transfer(swing2, "m_Swing2Limit");
    }
    // Differs from the constructor's (0, 1, 0), so the check can tell a read value from a default.
    Vector3f swingAxis = Vector3f(0, 0, 1);
    // The members are limit, bounciness, spring and damper. The larger spring and the larger
    // damper of each pair sit in different limits, so taking either limit's spring whole would
    // fail the test.
    Korvi::SoftJointLimit_Korvi4 low{-30, 0.1f, 10, 1}, high{60, 0.2f, 20, 0.5f}, swing1{25, 0, 3, 0}, swing2{35, 0, 0, 7};
};

TEST_F(CharacterJointTest, TheFirstStoredFormsLimitPairsBecomeOneSpringAndTwoLimits)
{
    FirstCharacterJoint first;
    GameObject& gameObject = MakeObject("Read", nullptr);
    CharacterJoint& joint = *static_cast<CharacterJoint*>(AddComponent(gameObject, "CharacterJoint"));
    ReadStoredThroughSafeReader(first, joint);
    EXPECT_EQ(joint.GetTwistLimitSpring().spring, 20.0f);
    EXPECT_EQ(joint.GetTwistLimitSpring().damper, 1.0f);
    EXPECT_EQ(joint.GetSwingLimitSpring().spring, 3.0f);
    EXPECT_EQ(joint.GetSwingLimitSpring().damper, 7.0f);
    EXPECT_EQ(joint.GetLowTwistLimit().limit, -30.0f);
    EXPECT_EQ(joint.GetHighTwistLimit().bounciness, 0.2f);
    EXPECT_EQ(joint.GetSwing2Limit().limit, 35.0f);
    EXPECT_EQ(joint.GetSwingAxis(), Vector3f(0, 0, 1));
}

TEST_F(CharacterJointTest, AHangingBodyKeepsItsAnchorAndItsTwistRange)
{
    CharacterJoint& joint = Joint(Vector3f(0, 3, 0));
    // The body sits at y 3 with its anchor one unit above, so the fixed point in the world is the
    // hook at y 4.
    joint.SetAnchor(Vector3f(0, 1, 0));
    joint.SetAxis(Vector3f(0, 1, 0));
    // Uneven ends, -20 and 30, let the final check tell which of them stopped the turn.
    joint.SetLowTwistLimit(Limit(-20));
    joint.SetHighTwistLimit(Limit(30));
    const Vector3f hook(0, 4, 0);
    m_Body->SetAngularVelocity(Vector3f(0, 4, 0));
    float twist = 0;
    for (int i = 0; i < 100; i++)
    {
        FixedStep();
        const Vector3f anchor = m_Body->GetPosition() + RotateVectorByQuat(m_Body->GetRotation(), Vector3f(0, 1, 0));
        ASSERT_LT(Magnitude(anchor - hook), 0.05f) << "step " << i;
        const Quaternionf q = m_Body->GetRotation();
        // For a turn about y alone the angle is 2 * atan2(q.y, q.w), and the factor makes it
        // degrees. The largest value is kept because the body may turn back from the limit.
        twist = std::max(twist, 2.0f * std::atan2(q.y, q.w) * 57.29578f);
    }
    // The kit measures the world against the body with the limits' own
    // sign, so the body's own turn stops at the low limit, negated.
    EXPECT_NEAR(twist, 20.0f, 3.0f);
}

TEST_F(CharacterJointTest, ABrokenKitJointIsReplacedWithItsFramesSetUp)
{
    CharacterJoint& joint = Joint(Vector3f(0, 3, 0));
    joint.SetAnchor(Vector3f(0, 1, 0));
    joint.SetBreakForce(1);
    StepSceneUntil([&] { return !joint.IsJointWritable(); }, 5);
    ASSERT_FALSE(joint.IsJointWritable()) << "gravity on a joint that holds one newton";
    // Raised before Create, so the new kit joint is not made with the force that broke the first
    // one.
    joint.SetBreakForce(INFINITY);
    joint.Create();
    ASSERT_TRUE(joint.IsJointWritable());
    EXPECT_LT((joint.GetPxJoint()->getLocalPose(PxJointActorIndex::eACTOR0).p - PxVec3(0, 1, 0)).magnitude(), 1e-5f)
        << "the new kit joint's frame is set up, not left at identity";
}
} // namespace
