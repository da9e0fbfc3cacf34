// Joints shared behaviour, spring and fixed joints: the frames SetupAxes
// writes on fixed transforms (checked against the frame each case states),
// the connected anchor, which setter refreshes what, break and
// preprocessing values at the kit, the stored forms' conversions read
// through the safe reader, and on the simulation back-end distances and
// poses kept through fixed steps and a joint broken under load telling its
// game object and going away.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/HingeJoint.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/SpringJoint.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

using namespace korvipx;
using Korvi::HingeJoint;
using Korvi::Joint;

namespace
{
// Counts "OnJointBreak" on its game object with the force it carried.
class JointBreakRecorder : public Korvi::Component
{
    // The number 305 is repeated in InitializeClass and in the environment below. The three must
    // agree, since both the message handler and the class callback are registered by that number.
    REGISTER_DERIVED_CLASS(JointBreakRecorder, Korvi::Component, 305, false, false)
public:
    JointBreakRecorder(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    // The handler is registered with a float parameter, which is what lets OnBreak read its data
    // with GetFloat.
    static void InitializeClass() { GameObject::RegisterMessageHandler(305, kJointBreak, &OnBreak, kMessageParameterFloat); }
    // The receiver arrives untyped and is cast without a check, so this handler may be registered
    // for this class alone. Results go to static vectors, which a test can read without holding a
    // pointer to the component.
    static void OnBreak(void* receiver, int, MessageData& data)
    {
        JointBreakRecorder& self = *static_cast<JointBreakRecorder*>(receiver);
        s_Forces.push_back(data.GetFloat());
        // The joint still exists while its game object hears of the break.
        s_JointAlive.push_back(self.GetGameObject().QueryComponent<Joint>() != nullptr);
    }
    // The two vectors run in parallel: entry i of both describes the same break.
    static std::vector<float> s_Forces;
    static std::vector<bool> s_JointAlive;
};
std::vector<float> JointBreakRecorder::s_Forces;
std::vector<bool> JointBreakRecorder::s_JointAlive;

// GoogleTest runs an environment's SetUp before the first test, so the recorder class is
// registered by the time a test adds it by name.
class JointBreakRecorderEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        RegisterInitializeClassCallback(305, &JointBreakRecorder::RegisterClass, &JointBreakRecorder::InitializeClass, nullptr, nullptr);
    }
};
// The initializer runs during static initialization, and the variable exists for that side effect.
// GoogleTest takes ownership of the environment, so nothing here may delete it.
testing::Environment* const s_JointBreakRecorderEnvironment = testing::AddGlobalTestEnvironment(new JointBreakRecorderEnvironment);

const float kEps = 1e-4f;

// Compares each component with an absolute tolerance. EXPECT rather than ASSERT lets one call
// report a mismatch on more than one axis, with the label telling which vector it was.
void ExpectNear(const Vector3f& a, const Vector3f& b, float eps, const char* what)
{
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

class JointTest : public PhysicsTest
{
protected:
    // A body with a box, so the simulation moves it.
    Rigidbody& Body(const char* name, const Vector3f& at) { return MakeBody(name, at, "BoxCollider"); }
    // The cast is unchecked: className must name T itself or a class derived from it, or the
    // returned reference has the wrong type.
    template<class T>
    T& AddJoint(Rigidbody& body, const char* className)
    {
        return *static_cast<T*>(AddComponent(body.GetGameObject(), className));
    }
    // Index 0 is the joint's own body and any other index the connected side. The kit joint must
    // already exist, because its pointer is used without a check. With no connected body, the pose
    // on the connected side is relative to the world.
    static PxTransform Frame(Joint& joint, int index)
    {
        return joint.GetPxJoint()->getLocalPose(index == 0 ? PxJointActorIndex::eACTOR0 : PxJointActorIndex::eACTOR1);
    }
    // The recorder's vectors are static, so without clearing them the breaks of one test would
    // count towards the exact sizes checked in another.
    void TearDown() override
    {
        JointBreakRecorder::s_Forces.clear();
        JointBreakRecorder::s_JointAlive.clear();
        PhysicsTest::TearDown();
    }
};

// One row of the frame table: the body's transform and the joint's settings come first, then the
// frame expected from them.
struct FrameCase
{
    const char* name;
    Vector3f position;
    Quaternionf rotation;
    Vector3f scale;
    Vector3f anchor;
    Vector3f axis;
    // The joint frame in the body's local space, as the case works it out.
    Vector3f localAxis;
    // This is the anchor times the scale, because a PxTransform holds a rotation and a translation
    // but no scale. In the last case 0.5 * 2 gives 1.
    Vector3f localAnchor;  // unscaled
};

TEST_F(JointTest, SetupAxesPutsBothFramesOnTheAnchorWithXAlongTheAxis)
{
    // A quarter turn about z takes x to y. In the last case the anchor (0.5, 0, 0) is scaled to
    // (1, 0, 0), turned to (0, 1, 0) and moved by (1, 2, 3), so its world position is (1, 3, 3).
    // The z axis is unchanged by this turn.
    const Quaternionf quarterZ = AxisAngleToQuaternionSafe(Vector3f(0, 0, 1), 3.1415927f / 2);
    const FrameCase cases[] = {
        {"plain", Vector3f(0, 0, 0), Quaternionf::identity(), Vector3f::one, Vector3f(0, 1, 0), Vector3f(1, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)},
        {"zero axis means x", Vector3f(1, 2, 3), Quaternionf::identity(), Vector3f::one, Vector3f(0, 1, 0), Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)},
        {"anchor on the axis", Vector3f(0, 0, 0), Quaternionf::identity(), Vector3f::one, Vector3f(0, 2, 0), Vector3f(0, 3, 0), Vector3f(0, 1, 0), Vector3f(0, 2, 0)},
        {"zero anchor", Vector3f(0, 0, 0), Quaternionf::identity(), Vector3f::one, Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 0)},
        {"turned and scaled", Vector3f(1, 2, 3), quarterZ, Vector3f(2, 2, 2), Vector3f(0.5f, 0, 0), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(1, 0, 0)},
    };
    for (const FrameCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rigidbody& body = Body(c.name, c.position);
        Transform& transform = body.GetTransform();
        transform.SetRotation(c.rotation);
        transform.SetLocalScale(c.scale);
        HingeJoint& joint = AddJoint<HingeJoint>(body, "HingeJoint");
        joint.SetAnchor(c.anchor);
        joint.SetAxis(c.axis);
        // Create comes after the transform, the anchor and the axis are set, so the frames read
        // below reflect their final values.
        joint.Create();
        ASSERT_NE(joint.GetPxJoint(), nullptr);
        const PxTransform f0 = Frame(joint, 0), f1 = Frame(joint, 1);
        ExpectNear(FromPx(f0.p), c.localAnchor, kEps, "own frame position");
        // Turning the unit x and y vectors by the frame's quaternion gives the frame's own axes in
        // body space: x is the joint axis, y the normal.
        const Vector3f x0 = FromPx(f0.q.rotate(PxVec3(1, 0, 0))), y0 = FromPx(f0.q.rotate(PxVec3(0, 1, 0)));
        ExpectNear(x0, c.localAxis, kEps, "own frame axis");
        // In the cases "anchor on the axis" and "zero anchor", anchor and axis span no plane and
        // so cannot determine a normal. The checks therefore ask for unit length and a right angle
        // to x, not for one particular direction.
        EXPECT_NEAR(Magnitude(y0), 1.0f, kEps) << "a degenerate normal still gives a unit one";
        EXPECT_NEAR(Dot(x0, y0), 0.0f, kEps);
        // Without a connected body the other frame is the same place in the world.
        const Vector3f worldAnchor = transform.TransformPoint(c.anchor);
        ExpectNear(FromPx(f1.p), worldAnchor, kEps, "world frame position");
        ExpectNear(FromPx(f1.q.rotate(PxVec3(1, 0, 0))), RotateVectorByQuat(c.rotation, c.localAxis), kEps, "world frame axis");
        ExpectNear(FromPx(f1.q.rotate(PxVec3(0, 1, 0))), RotateVectorByQuat(c.rotation, y0), kEps, "world frame normal");
        ExpectNear(joint.GetConnectedAnchor(), worldAnchor, kEps, "auto-configured connected anchor");
    }
}

TEST_F(JointTest, TheConnectedAnchorFollowsTheAnchorInTheConnectedBodysScaledSpace)
{
    Rigidbody& own = Body("Own", Vector3f(0, 0, 0));
    Rigidbody& other = Body("Other", Vector3f(4, 0, 0));
    other.GetTransform().SetLocalScale(Vector3f(2, 2, 2));
    HingeJoint& joint = AddJoint<HingeJoint>(own, "HingeJoint");
    joint.SetAnchor(Vector3f(1, 0, 0));
    // Nothing calls Create in this test: connecting the body is enough for Frame to find a kit
    // joint.
    joint.SetConnectedBody(&other);
    // The anchor is at x = 1 in the world and the other body at x = 4 with scale 2. The stored
    // connected anchor is in scaled space, (1 - 4) / 2 = -1.5, while the kit's frame has no scale
    // and holds -1.5 * 2 = -3.
    ExpectNear(joint.GetConnectedAnchor(), Vector3f(-1.5f, 0, 0), kEps, "(1 - 4) / 2");
    ExpectNear(FromPx(Frame(joint, 1).p), Vector3f(-3, 0, 0), kEps, "unscaled in the connected frame");

    // The world anchor moves to x = 2, so the expected value becomes (2 - 4) / 2 = -1. It is read
    // after SetAxis, which is the call that brings it up to date.
    own.GetTransform().SetPosition(Vector3f(1, 0, 0));
    joint.SetAxis(Vector3f(0, 1, 0));
    ExpectNear(joint.GetConnectedAnchor(), Vector3f(-1.0f, 0, 0), kEps, "setting the axis again rewrites it");

    // With auto-configuration off the given anchor is used instead of a derived one; it reaches
    // the kit as 0.5 * 2 = 1.
    joint.SetAutoConfigureConnectedAnchor(false);
    joint.SetConnectedAnchor(Vector3f(0.5f, 0, 0));
    ExpectNear(FromPx(Frame(joint, 1).p), Vector3f(1, 0, 0), kEps, "a given anchor is scaled and kept");
}

TEST_F(JointTest, TheAnchorRefreshesOnlyPositionsAndTheAxisOnlyRotations)
{
    Rigidbody& body = Body("Body", Vector3f(0, 0, 0));
    HingeJoint& joint = AddJoint<HingeJoint>(body, "HingeJoint");
    joint.Create();
    // The connected side is watched because without a connected body it is a world pose, where a
    // turn of the body shows. The own frame is relative to the body and would look the same after
    // the turn.
    const PxTransform before = Frame(joint, 1);
    // The body turns under the joint; only the setters make the frames follow.
    body.GetTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 1.0f));
    joint.SetAnchor(Vector3f(0, 0, 1));
    PxTransform after = Frame(joint, 1);
    // Exact equality is meant here: a rotation that was not written again keeps its very bits,
    // while a recomputed one would differ by the body's turn of 1 radian.
    EXPECT_TRUE(after.q == before.q) << "rotations untouched by the anchor";
    ExpectNear(FromPx(after.p), RotateVectorByQuat(body.GetTransform().GetRotation(), Vector3f(0, 0, 1)), kEps, "position refreshed");
    const PxVec3 positionBefore = after.p;
    joint.SetAxis(Vector3f(1, 0, 0));
    after = Frame(joint, 1);
    EXPECT_TRUE(after.p == positionBefore) << "positions untouched by the axis";
    ExpectNear(FromPx(after.q.rotate(PxVec3(1, 0, 0))), RotateVectorByQuat(body.GetTransform().GetRotation(), Vector3f(1, 0, 0)), kEps,
               "rotation refreshed");
}

TEST_F(JointTest, AJointWhoseConnectedBodyIsDestroyedHoldsOnToTheWorldUntilItIsMadeAgain)
{
    manager->SetGravity(Vector3f(0, 0, 0));
    Rigidbody& body = Body("Body", Vector3f(0, 0, 0));
    Rigidbody& other = Body("Other", Vector3f(2, 0, 0));
    HingeJoint& joint = AddJoint<HingeJoint>(body, "HingeJoint");
    joint.SetConnectedBody(&other);
    DestroyObjectHighLevel(&other.GetGameObject(), true);
    // Other was the last object made, so its entry is at the back of the list. It is dropped
    // because the object has already been destroyed; making another object before this line would
    // remove the wrong entry.
    m_Objects.pop_back();
    for (int i = 0; i < 5; i++)
        FixedStep();
    EXPECT_EQ(joint.GetConnectedBody(), nullptr);
    PxRigidActor* actor0 = nullptr;
    // Starts as a non-null value so that the null check below proves getActors wrote it. The
    // pointer is compared but never dereferenced.
    PxRigidActor* actor1 = reinterpret_cast<PxRigidActor*>(&joint);
    joint.GetPxJoint()->getActors(actor0, actor1);
    EXPECT_EQ(actor0, body.GetActor());
    EXPECT_EQ(actor1, nullptr) << "the kit let go of the released actor";
    // The connected body is gone by now, so the new joint is tied to the world, and the local pose
    // on that side can be compared directly with the connected anchor.
    joint.Create();
    ExpectNear(FromPx(joint.GetPxJoint()->getLocalPose(PxJointActorIndex::eACTOR1).p), joint.GetConnectedAnchor(), kEps,
               "made again, the connected anchor is a world position");
    FixedStep();
}

TEST_F(JointTest, BreakLimitsAndPreprocessingReachTheKitAsItTakesThem)
{
    Rigidbody& body = Body("Body", Vector3f(0, 0, 0));
    HingeJoint& joint = AddJoint<HingeJoint>(body, "HingeJoint");
    joint.Create();
    PxReal force = 0, torque = 0;
    joint.GetPxJoint()->getBreakForce(force, torque);
    EXPECT_EQ(force, 3.4028235e38f) << "an infinite limit reaches the kit as FLT_MAX";
    EXPECT_EQ(torque, 3.4028235e38f);
    joint.SetBreakForce(250.0f);
    joint.GetPxJoint()->getBreakForce(force, torque);
    EXPECT_EQ(force, 250.0f);
    // Setting the force limit must leave the torque limit alone, although the kit takes both in
    // one call.
    EXPECT_EQ(torque, 3.4028235e38f);

    EXPECT_EQ(joint.GetPxJoint()->getConstraintFlags() & PxConstraintFlag::eDISABLE_PREPROCESSING, 0);
    // The response threshold goes with the preprocessing flag: 0 while preprocessing is on, 1e-8
    // while it is off. Switching back on must restore both.
    EXPECT_EQ(joint.GetPxJoint()->getConstraint()->getMinResponseThreshold(), 0.0f);
    joint.SetEnablePreprocessing(false);
    EXPECT_NE(joint.GetPxJoint()->getConstraintFlags() & PxConstraintFlag::eDISABLE_PREPROCESSING, 0);
    EXPECT_EQ(joint.GetPxJoint()->getConstraint()->getMinResponseThreshold(), 1e-8f);
    joint.SetEnablePreprocessing(true);
    EXPECT_EQ(joint.GetPxJoint()->getConstraintFlags() & PxConstraintFlag::eDISABLE_PREPROCESSING, 0);
    EXPECT_EQ(joint.GetPxJoint()->getConstraint()->getMinResponseThreshold(), 0.0f);

    // The kit joint points back to its component, so code that is handed the kit's object can find
    // the joint it belongs to.
    EXPECT_EQ(joint.GetPxJoint()->userData, &joint);
    joint.SetEnableCollision(true);
    EXPECT_NE(joint.GetPxJoint()->getConstraintFlags() & PxConstraintFlag::eCOLLISION_ENABLED, 0);
}

TEST_F(JointTest, AJointCannotConnectItsBodyToItselfAndNeedsABodyOfItsOwn)
{
    Rigidbody& body = Body("Body", Vector3f(0, 0, 0));
    Rigidbody& other = Body("Other", Vector3f(2, 0, 0));
    HingeJoint& joint = AddJoint<HingeJoint>(body, "HingeJoint");
    joint.SetConnectedBody(&other);
    {
        // The braces end this capture before the second one further down begins.
        LogCapture log;
        joint.SetConnectedBody(&body);
        EXPECT_NE(log.Text().find("It is illegal for a joint to connect a rigid body to itself."), std::string::npos);
    }
    EXPECT_EQ(joint.GetConnectedBody(), &other) << "the old reference stays";
    ASSERT_NE(joint.GetPxJoint(), nullptr) << "and the joint is still built";

    // Only stored data can have a joint without a body: adding one adds the body.
    GameObject& bare = MakeObject("Bare", nullptr);
    LogCapture log;
    // Producing the joint directly and attaching it with AddComponentInternal avoids the usual way
    // of adding a component, which would supply the missing body.
    HingeJoint& lonely = *static_cast<HingeJoint*>(Object::Produce(HingeJoint::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    lonely.Reset();
    GameObject::AddComponentInternal(bare, lonely);
    // Create runs twice so that a repeated message would show. Equal results from find and rfind
    // mean the text occurs exactly once.
    lonely.Create();
    lonely.Create();
    EXPECT_EQ(lonely.GetPxJoint(), nullptr);
    const std::string text = log.Text();
    const std::string what = "A joint needs a Rigidbody on its own game object";
    EXPECT_NE(text.find(what), std::string::npos);
    EXPECT_EQ(text.find(what), text.rfind(what)) << "said once";
}

// Bounds and results are in radians. The given distance and its converted form are separate
// inputs: given tells whether a distance was set at all, converted is the value that is then
// limited.
struct ContactCase
{
    float lower, upper, bounciness, given, converted, expected;
};

TEST_F(JointTest, LimitContactDistancesFollowOneRule)
{
    // The order of precedence matters: a bounce overrides the distance, then a given value of 0
    // selects the default, and only then is the converted value limited to upper minus lower and
    // raised to at least 0.2. A range of -1 to 1 thus cuts 3 down to 2.
    const ContactCase cases[] = {
        {-1, 1, 0.5f, 0.0f, 0.0f, 1e-5f},   // bouncy: always 1e-5
        {-1, 1, 0.5f, 9.0f, 9.0f, 1e-5f},
        {-1, 1, 0.0f, 0.0f, 0.5f, 0.2f},    // none given: 0.2
        {-1, 1, 0.0f, 0.1f, 0.05f, 0.2f},   // given but small: raised to 0.2
        {-1, 1, 0.0f, 30.0f, 0.5f, 0.5f},   // given: the converted value
        {-0.1f, 0.1f, 0.0f, 30.0f, 0.5f, 0.2f},  // clamped to the range (0.2), still at least 0.2
        {-1, 1, 0.0f, 90.0f, 3.0f, 2.0f},   // clamped to the range
    };
    for (const ContactCase& c : cases)
        EXPECT_FLOAT_EQ(Korvi::FixAngularLimitContactDistance(c.lower, c.upper, c.bounciness, c.given, c.converted), c.expected)
            << c.lower << ".." << c.upper << " bounciness " << c.bounciness << " given " << c.given;
    // For a cone, 5 degrees is about 0.087 radians and is raised to 0.2, while 30 degrees is about
    // 0.524 and passes unchanged.
    EXPECT_FLOAT_EQ(Korvi::FixLimitConeContactDistance(1, 1, 0, 5, Korvi::JointDegToRad(5)), 0.2f);
    EXPECT_FLOAT_EQ(Korvi::FixLimitConeContactDistance(1, 1, 0, 30, Korvi::JointDegToRad(30)), Korvi::JointDegToRad(30));
    EXPECT_EQ(Korvi::ToNovodexInfinity(INFINITY), FLT_MAX);
    EXPECT_EQ(Korvi::ToNovodexInfinity(12.5f), 12.5f);
}

// Older stored forms of the value types, as their own structures.
struct OldJointDrive
{
    static const char* GetTypeString() { return "JointDrive"; }
    template<class T> void Transfer(T& transfer)
    {
        // Storing version 1 is what makes IsOldVersion(1) true when JointDrive reads this data.
        transfer.SetVersion(1);
        transfer.Transfer(positionSpring, "positionSpring");
        transfer.Transfer(positionDamper, "positionDamper");
        transfer.Transfer(maximumForce, "maximumForce");
    }
    // The stored 7 differs from FLT_MAX, so reading back FLT_MAX shows that the conversion
    // replaced the value instead of keeping it.
    float positionSpring = 5, positionDamper = 2, maximumForce = 7;
};
// There is no "bounciness" field here. Its absence makes DidReadLastProperty false in
// JointLimits::Transfer, which then falls back to the two separate bounces.
struct OldJointLimits
{
    static const char* GetTypeString() { return "JointLimits"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.Transfer(min, "min");
        transfer.Transfer(max, "max");
        transfer.Transfer(minBounce, "minBounce");
        transfer.Transfer(maxBounce, "maxBounce");
    }
    float min = -10, max = 20, minBounce = 0.3f, maxBounce = 0.5f;
};

// Writes the old structure together with a type tree describing it, then reads those bytes as the
// new type. The reader matches fields against the tree, so the two types may differ in layout as
// long as shared fields keep their names.
template<class Old, class New>
New ReadThroughSafeReader(Old& old)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(old, Old::GetTypeString(), 0, bytes, tree);
    // Starts from the new type's defaults, which is what a field missing from the stored data ends
    // up with.
    New read;
    MemoryCacheReader cacher(bytes);
    SafeBinaryRead reader;
    // The order is fixed: Init takes the tree and returns the cache, InitRead attaches the bytes
    // to it, and the transfer must lie between InitRead and End.
    CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
    cache.InitRead(cacher, 0, bytes.size());
    reader.Transfer(read, "Base");
    cache.End();
    return read;
}

TEST_F(JointTest, OlderValueFormsAreConvertedAsTheyAreRead)
{
    OldJointDrive oldDrive;
    Korvi::JointDrive drive = ReadThroughSafeReader<OldJointDrive, Korvi::JointDrive>(oldDrive);
    EXPECT_EQ(drive.positionSpring, 5.0f);
    EXPECT_EQ(drive.positionDamper, 2.0f);
    EXPECT_EQ(drive.maximumForce, FLT_MAX) << "the first form had no force limit";

    OldJointLimits oldLimits;
    Korvi::JointLimits limits = ReadThroughSafeReader<OldJointLimits, Korvi::JointLimits>(oldLimits);
    EXPECT_EQ(limits.min, -10.0f);
    EXPECT_EQ(limits.max, 20.0f);
    EXPECT_FLOAT_EQ(limits.bounciness, 0.5f) << "the livelier of the two bounces";
    EXPECT_FLOAT_EQ(limits.bounceMinVelocity, 0.2f) << "absent fields keep their defaults";

    // The members are limit, bounciness, spring and damper, in that order. Spring and damper are
    // chosen separately, so the result mixes both sides: spring 20 from high and damper 1 from
    // low.
    Korvi::SoftJointLimit_Korvi4 low{-20, 0.1f, 10, 1}, high{70, 0.3f, 20, 0.5f};
    Korvi::SoftJointLimit first, second;
    Korvi::SoftJointLimitSpring spring = Korvi::SplitOldLimitPair(low, high, first, second);
    EXPECT_EQ(spring.spring, 20.0f);
    EXPECT_EQ(spring.damper, 1.0f);
    EXPECT_EQ(first.limit, -20.0f);
    EXPECT_EQ(second.bounciness, 0.3f);
    // The old form stores no contact distance, so the member keeps its default of 0.
    EXPECT_EQ(second.contactDistance, 0.0f);
}

// --- Spring and fixed joints ---

TEST_F(JointTest, SpringJointValuesAreClampedAndTheKitGetsAnOrderedRange)
{
    Rigidbody& body = Body("Body", Vector3f(0, 0, 0));
    Korvi::SpringJoint& joint = AddJoint<Korvi::SpringJoint>(body, "SpringJoint");
    EXPECT_EQ(joint.GetSpring(), 10.0f);
    EXPECT_EQ(joint.GetDamper(), 0.2f);
    EXPECT_EQ(joint.GetTolerance(), 0.025f);
    EXPECT_EQ(joint.GetMinDistance(), 0.0f);
    EXPECT_EQ(joint.GetMaxDistance(), 0.0f);
    // These setters correct values instead of rejecting them: a tolerance of 0 becomes a tiny
    // positive number, and negative distances and springs become 0.
    joint.SetTolerance(0);
    EXPECT_EQ(joint.GetTolerance(), 1e-20f);
    joint.SetMinDistance(-1);
    EXPECT_EQ(joint.GetMinDistance(), 0.0f);
    joint.SetSpring(-5);
    EXPECT_EQ(joint.GetSpring(), 0.0f);

    joint.Create();
    // The pointer is kept across the setters below, so the test also depends on them updating the
    // existing kit joint. If one of them rebuilt the joint, this pointer would dangle.
    PxDistanceJoint* kit = static_cast<PxDistanceJoint*>(joint.GetPxJoint());
    ASSERT_NE(kit, nullptr);
    // The mask picks out the three flags that matter, so other flags on the kit joint do not
    // affect the comparison.
    const PxDistanceJointFlags wanted = PxDistanceJointFlag::eMAX_DISTANCE_ENABLED | PxDistanceJointFlag::eMIN_DISTANCE_ENABLED |
                                        PxDistanceJointFlag::eSPRING_ENABLED;
    EXPECT_EQ(kit->getDistanceJointFlags() & wanted, wanted);

    // Whatever order the two are set in, the kit sees a range.
    joint.SetMinDistance(3);
    joint.SetMaxDistance(1);
    EXPECT_EQ(kit->getMinDistance(), 1.0f);
    EXPECT_EQ(kit->getMaxDistance(), 3.0f);
    EXPECT_EQ(joint.GetMinDistance(), 3.0f) << "the stored values stay as set";
    EXPECT_EQ(joint.GetMaxDistance(), 1.0f);
    joint.SetMaxDistance(5);
    EXPECT_EQ(kit->getMinDistance(), 3.0f);
    EXPECT_EQ(kit->getMaxDistance(), 5.0f);
}

TEST_F(JointTest, ASpringJointKeepsItsBodyWithinItsRangeThroughFixedSteps)
{
    manager->SetGravity(Vector3f(0, 0, 0));
    Rigidbody& anchor = Body("Anchor", Vector3f(0, 0, 0));
    // A kinematic body is not moved by the joint's pull, so the distances below are measured from
    // a fixed point.
    anchor.SetIsKinematic(true);
    Rigidbody& body = Body("Body", Vector3f(0, -1.5f, 0));
    Korvi::SpringJoint& joint = AddJoint<Korvi::SpringJoint>(body, "SpringJoint");
    // Turned off before the body is connected, so the connected anchor stays at that body's origin
    // instead of being derived from the joint's own anchor.
    joint.SetAutoConfigureConnectedAnchor(false);
    joint.SetConnectedAnchor(Vector3f::zero);
    joint.SetConnectedBody(&anchor);
    joint.SetMinDistance(1);
    joint.SetMaxDistance(2);
    joint.SetSpring(1e5f);
    // Damped past critical, so the body does not bounce across the range.
    joint.SetDamper(1000);
    // Starting at 1.5 and moving away at 1 m/s, an unrestrained body would pass the upper distance
    // of 2 after half a second.
    body.SetVelocity(Vector3f(0, -1, 0));
    for (int i = 0; i < 100; i++)
    {
        FixedStep();
        const float d = Magnitude(body.GetPosition() - anchor.GetPosition());
        // The joint's tolerance is allowed on both sides, plus 0.02 for the solver. ASSERT stops
        // at the first step outside the range, which names where it went wrong.
        ASSERT_LE(d, 2.0f + joint.GetTolerance() + 0.02f) << "step " << i;
        ASSERT_GE(d, 1.0f - joint.GetTolerance() - 0.02f) << "step " << i;
    }
}

TEST_F(JointTest, AFixedJointHoldsTheRelativePoseItWasMadeIn)
{
    Rigidbody& base = Body("Base", Vector3f(0, 3, 0));
    base.SetIsKinematic(true);
    Rigidbody& body = Body("Body", Vector3f(1.5f, 3, 0.5f));
    // The turn is made before the joint is connected, so it belongs to the relative pose the joint
    // has to hold.
    body.GetTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 0.4f));
    Korvi::FixedJoint& joint = AddJoint<Korvi::FixedJoint>(body, "FixedJoint");
    joint.SetConnectedBody(&base);
    EXPECT_EQ(joint.GetAnchor(), Vector3f::zero);
    const Vector3f offset = body.GetPosition() - base.GetPosition();
    for (int i = 0; i < 50; i++)
        FixedStep();
    ExpectNear(body.GetPosition() - base.GetPosition(), offset, 0.02f, "held against gravity");
    // A quaternion and its negative are the same rotation, hence the absolute value. A dot product
    // within 0.001 of 1 allows a difference of roughly 5 degrees.
    EXPECT_NEAR(std::fabs(Dot(body.GetRotation(), AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 0.4f))), 1.0f, 1e-3f);
}

TEST_F(JointTest, AJointBrokenUnderLoadTellsItsGameObjectAndIsDestroyedAfterwards)
{
    Rigidbody& body = Body("Weight", Vector3f(0, 3, 0));
    // A mass of 10 under gravity of 9.81 loads the joint with 98.1 N, which lies between the two
    // break limits used below.
    body.SetMass(10);
    AddComponent(body.GetGameObject(), "JointBreakRecorder");
    Korvi::FixedJoint& joint = AddJoint<Korvi::FixedJoint>(body, "FixedJoint");
    // No body is connected, so the joint hangs the weight from the world.
    joint.Create();
    joint.SetBreakForce(500);
    for (int i = 0; i < 5; i++)
        FixedStep();
    EXPECT_TRUE(JointBreakRecorder::s_Forces.empty()) << "98 N is below the limit";
    // The id is taken while the joint exists. After the break the reference is no longer valid,
    // and looking up the id is how the test learns that the object is gone.
    const int id = joint.GetInstanceID();
    joint.SetBreakForce(20);
    FixedStep();
    // ASSERT, because the lines below index the first entry of both vectors.
    ASSERT_EQ(JointBreakRecorder::s_Forces.size(), 1u);
    EXPECT_NEAR(JointBreakRecorder::s_Forces[0], 98.1f, 10.0f) << "the force that broke it, not the limit";
    EXPECT_TRUE(JointBreakRecorder::s_JointAlive[0]);
    EXPECT_EQ(Object::IDToPointer(id), nullptr) << "destroyed once it was told";
    const float y = body.GetPosition().y;
    FixedStep();
    FixedStep();
    EXPECT_LT(body.GetPosition().y, y) << "free to fall";
    // The further steps must not report the same break again.
    EXPECT_EQ(JointBreakRecorder::s_Forces.size(), 1u);
}
// A connected body on another game object that is switched off and on gets
// a new kit actor: the joint takes it again instead of staying tied to the
// world where the old actor was.
TEST_F(JointTest, AJointFollowsItsConnectedBodyAgainAfterThatBodyIsReactivated)
{
    Rigidbody& base = Body("Base", Vector3f(0, 3, 0));
    // A kinematic base keeps its height without support and can be driven by MovePosition below.
    base.SetIsKinematic(true);
    Rigidbody& body = Body("Body", Vector3f(1.5f, 3, 0));
    Korvi::FixedJoint& joint = AddJoint<Korvi::FixedJoint>(body, "FixedJoint");
    joint.SetConnectedBody(&base);
    FixedStep();
    // A step runs while the base is switched off, so the simulation advances once without its old
    // actor before the new one appears.
    base.GetGameObject().Deactivate(kNormalDeactivate);
    FixedStep();
    base.GetGameObject().Activate();
    PxRigidActor* actor0 = nullptr;
    PxRigidActor* actor1 = nullptr;
    joint.GetPxJoint()->getActors(actor0, actor1);
    EXPECT_EQ(actor0, body.GetActor());
    EXPECT_EQ(actor1, base.GetActor()) << "the connected body's new actor";
    EXPECT_EQ(joint.GetConnectedBody(), &base);
    for (int i = 1; i <= 40; i++)
    {
        // Each target is computed from the start height, not from the current position: 40 steps
        // of 0.05 raise the base by 2, from 3 to 5.
        base.MovePosition(Vector3f(0, 3 + 0.05f * float(i), 0));
        FixedStep();
    }
    // Tied to the world the body would hang at 3; the kit lets it trail a
    // base moving at 2.5 m/s by a few centimetres per step.
    EXPECT_GT(body.GetPosition().y, 4.5f) << "carried up with the base to 5";
    // The sideways offset of 1.5 must survive the climb as well, which shows that the rebuilt
    // connection kept the original relative pose.
    EXPECT_NEAR(body.GetPosition().x - base.GetPosition().x, 1.5f, 0.05f);
}

} // namespace
