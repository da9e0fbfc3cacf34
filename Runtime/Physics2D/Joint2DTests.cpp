// The 2D joints on two-body rigs of known geometry: creation and anchors,
// break limits, re-creation, the stored forms, and each joint type.
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Physics2D/DistanceJoint2D.h"
#include "Runtime/Physics2D/FixedJoint2D.h"
#include "Runtime/Physics2D/FrictionJoint2D.h"
#include "Runtime/Physics2D/HingeJoint2D.h"
#include "Runtime/Physics2D/RelativeJoint2D.h"
#include "Runtime/Physics2D/TargetJoint2D.h"
#include "Runtime/Physics2D/Physics2DStoredForms.h"
#include "Runtime/Physics2D/Physics2DTestSupport.h"
#include "Runtime/Physics2D/SliderJoint2D.h"
#include "Runtime/Physics2D/SpringJoint2D.h"
#include "Runtime/Physics2D/WheelJoint2D.h"
#include "Testing/StoredFormTestSupport.h"

namespace
{
// Hears "OnJointBreak2D" on its game object and runs the test's action
// with the breaking joint.
class JointBreak2DRecorder : public Korvi::Component
{
    // The number 315 stands here, in the handler registration and in the environment's SetUp. The
    // three must agree, or the handler is filed under a different class than the component the
    // tests add.
    REGISTER_DERIVED_CLASS(JointBreak2DRecorder, Korvi::Component, 315, false, false)
public:
    JointBreak2DRecorder(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    // The handler is registered with Joint2D's class ID as its parameter type, which is what lets
    // OnBreak read the message data as a Joint2D.
    static void InitializeClass() { GameObject::RegisterMessageHandler(315, kJointBreak2D, &OnBreak, Joint2D::GetClassIDStatic()); }
    // The handler ignores the component it is called on, so breaks on different game objects go
    // into one count. The count goes up before the action runs, so a break is counted whatever the
    // action does to other joints.
    static void OnBreak(void*, int, MessageData& data)
    {
        s_Broken++;
        if (s_OnBreak)
            s_OnBreak(*data.GetData<Joint2D>());
    }
    // Both statics outlive a test. A test that uses them sets the count to 0 before its step and
    // clears the action after it, because an action may refer to joints that are later destroyed.
    static int s_Broken;
    static void (*s_OnBreak)(Joint2D& broken);
};
int JointBreak2DRecorder::s_Broken = 0;
void (*JointBreak2DRecorder::s_OnBreak)(Joint2D&) = nullptr;

// Registered before the engine starts, so that its handler is in the
// tables the tests build once.
class JointBreak2DRecorderEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        RegisterInitializeClassCallback(315, &JointBreak2DRecorder::RegisterClass, &JointBreak2DRecorder::InitializeClass, nullptr, nullptr);
    }
};
// The initializer exists for its side effect: it runs before main, and googletest must know an
// environment before the tests start. Googletest takes ownership of the object, so nothing here
// deletes it.
testing::Environment* const s_JointBreak2DRecorderEnvironment = testing::AddGlobalTestEnvironment(new JointBreak2DRecorderEnvironment);

class Physics2DJointTest : public Physics2DTest
{
public:
    // Creates the component by its class name and casts the result without a check, so T must be
    // exactly the class that its class string names.
    template<class T>
    T& AddJoint(GameObject& gameObject)
    {
        return *static_cast<T*>(AddComponent(gameObject, T::GetClassStringStatic()));
    }
    template<class T>
    T& AddJoint(Rigidbody2D& body)
    {
        return AddJoint<T>(body.GetGameObject());
    }
    static b2Vec2 WorldAnchorA(const b2Joint& joint) { return joint.GetAnchorA(); }
    // The tests count one fixed step as 0.02 s, so Steps(50) is one second of simulation. The
    // times and speeds worked out below depend on that.
    void Steps(int count)
    {
        for (int i = 0; i < count; i++)
            FixedStep();
    }
};
}

TEST_F(Physics2DJointTest, AJointWithoutAConnectedBodyHangsOnTheGroundAtItsAnchorsWorldPlace)
{
    Rigidbody2D& body = MakeBody("Body", Vector3f(2.0f, 3.0f, 0.0f));
    DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(body);
    joint.SetAutoConfigureConnectedAnchor(true);
    // The body stands unrotated at (2, 3), so the anchor (1, 0) lies at the world point (3, 3).
    // The connected anchor is expected to be that same point, as it is given in world coordinates
    // when the other side is the ground.
    joint.SetAnchor(Vector2f(1.0f, 0.0f));
    joint.ReCreate(false);
    ASSERT_NE(nullptr, joint.GetJoint());
    EXPECT_EQ(GetPhysicsGroundBody2D(), joint.GetJoint()->GetBodyB());
    EXPECT_EQ(body.GetBody(), joint.GetJoint()->GetBodyA());
    EXPECT_FLOAT_EQ(3.0f, joint.GetConnectedAnchor().x);
    EXPECT_FLOAT_EQ(3.0f, joint.GetConnectedAnchor().y);
    // Both anchors start at the same world point.
    EXPECT_NEAR(0.0f, (joint.GetJoint()->GetAnchorA() - joint.GetJoint()->GetAnchorB()).Length(), 1e-5f);
    // The Box2D joint carries the component's address as user data, which gives a way back from a
    // b2Joint to its component.
    EXPECT_EQ(joint.GetJoint()->GetUserData().pointer, reinterpret_cast<uintptr_t>(&joint));
}

TEST_F(Physics2DJointTest, AutoConfiguredConnectedAnchorIsInTheConnectedObjectsUnscaledLocalSpace)
{
    Rigidbody2D& a = MakeBody("A", Vector3f(0.0f, 0.0f, 0.0f));
    Rigidbody2D& b = MakeBody("B", Vector3f(4.0f, 0.0f, 0.0f));
    // Scale and rotation are set on B's transform before the joint connects to it, so the
    // automatic anchor has to take both into account.
    b.GetGameObject().GetComponentTransform().SetLocalScale(Vector3f(2.0f, 2.0f, 1.0f));
    b.GetGameObject().GetComponentTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(0.0f, 0.0f, 1.0f), 0.5f * 3.14159265f));
    DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(a);
    joint.SetAutoConfigureConnectedAnchor(true);
    joint.SetAnchor(Vector2f(0.0f, 2.0f));
    joint.SetConnectedBody(&b);
    ASSERT_NE(nullptr, joint.GetJoint());
    // (0, 2) in B's frame turned by 90 degrees at (4, 0) is (2, 4); halved by the scale.
    EXPECT_NEAR(1.0f, joint.GetConnectedAnchor().x, 1e-4f);
    // Traced back from the result: (1, 2) times the scale 2 is (2, 4), turned by 90 degrees it is
    // (-4, 2), and added to B's position (4, 0) it is (0, 2), the world place of A's anchor.
    EXPECT_NEAR(2.0f, joint.GetConnectedAnchor().y, 1e-4f);
    EXPECT_NEAR(0.0f, (joint.GetJoint()->GetAnchorA() - joint.GetJoint()->GetAnchorB()).Length(), 1e-4f);
}

TEST_F(Physics2DJointTest, AJointConnectedToItsOwnBodyWarnsAndHasNoJoint)
{
    Rigidbody2D& body = MakeBody("Self");
    DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(body);
    // The joint first exists on the ground. Without this check the null pointer below could also
    // mean that it had never been created.
    ASSERT_NE(nullptr, joint.GetJoint());
    LogCapture capture;
    joint.SetConnectedBody(&body);
    EXPECT_EQ(1u, capture.Count("Cannot create 2D joint on 'Self' as it connects to itself."));
    EXPECT_EQ(nullptr, joint.GetJoint());
    // The world's own count shows that the earlier ground joint was really destroyed, and not
    // merely dropped from the component.
    EXPECT_EQ(0, world->GetJointCount());
}

TEST_F(Physics2DJointTest, AnInactiveConnectedBodyMeansNoJointUntilBothAreActive)
{
    Rigidbody2D& a = MakeBody("A");
    Rigidbody2D& b = MakeBody("B", Vector3f(3.0f, 0.0f, 0.0f));
    // B is switched off before the connection is made, so the joint that A already has on the
    // ground must give way to no joint, rather than stay on the ground.
    b.GetGameObject().SetSelfActive(false);
    DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(a);
    joint.SetConnectedBody(&b);
    EXPECT_EQ(nullptr, joint.GetJoint());
    b.GetGameObject().SetSelfActive(true);
    // The joint is re-created explicitly, so the test makes no statement on whether activating B
    // alone would build it.
    joint.ReCreate(false);
    ASSERT_NE(nullptr, joint.GetJoint());
    EXPECT_EQ(b.GetBody(), joint.GetJoint()->GetBodyB());
}

TEST_F(Physics2DJointTest, BreakLimitsListTheJointAndTheReactionNeedsARealStep)
{
    Rigidbody2D& body = MakeBody("Body", Vector3f(0.0f, -2.0f, 0.0f));
    DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(body);
    joint.SetConnectedAnchor(Vector2f(0.0f, 0.0f));
    EXPECT_FALSE(joint.IsListedForBreaking());
    // A negative limit is clamped to 0, and 0 is a real limit: the joint is listed. Only infinity
    // means unbreakable. No step runs while a finite limit is set here, so the joint survives to
    // the reaction checks.
    joint.SetBreakForce(-5.0f);
    EXPECT_FLOAT_EQ(0.0f, joint.GetBreakForce());
    EXPECT_TRUE(joint.IsListedForBreaking());
    joint.SetBreakForce(INFINITY);
    EXPECT_FALSE(joint.IsListedForBreaking());
    // One finite limit is enough for the list. Here the force limit is back at infinity and the
    // torque limit alone puts the joint on it.
    joint.SetBreakTorque(3.0f);
    EXPECT_TRUE(joint.IsListedForBreaking());
    joint.SetBreakTorque(-1.0f);
    EXPECT_FLOAT_EQ(0.0f, joint.GetBreakTorque());
    joint.SetBreakTorque(INFINITY);
    EXPECT_FALSE(joint.IsListedForBreaking());

    // Reactions come from the impulses of the last solve, so some steps must run before there is a
    // force to read.
    Steps(3);
    const Vector2f force = joint.GetReactionForce(0.02f);
    EXPECT_GT(std::fabs(force.y), 1.0f);
    // Box2D wants the inverse of the time step, which grows without bound as the step nears 0. A
    // step of 0.00009 already counts as too short and yields exactly 0. NAN fails every ordered
    // comparison, so the guard has to be written in a way that rejects it too.
    for (float tooShort : {0.0f, 0.00009f, -1.0f, NAN})
    {
        EXPECT_EQ(0.0f, joint.GetReactionForce(tooShort).x);
        EXPECT_EQ(0.0f, joint.GetReactionForce(tooShort).y);
        EXPECT_EQ(0.0f, joint.GetReactionTorque(tooShort));
    }
}

TEST_F(Physics2DJointTest, AHangingBodyBreaksItsJointOnlyAboveTheLoad)
{
    // A 1 kg body hangs 2 units below the ground anchor: the rod carries
    // about m·g, so a limit above it holds and one below breaks.
    for (const float factor : {1.5f, 0.5f})
    {
        Rigidbody2D& body = MakeBody("Hanging", Vector3f(0.0f, -2.0f, 0.0f));
        DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(body);
        // The steps run while the joint has no limit set by the test, so that the load settles
        // before it is measured.
        Steps(5);
        const Vector2f reaction = joint.GetReactionForce(0.02f);
        const float load = std::sqrt(reaction.x * reaction.x + reaction.y * reaction.y);
        ASSERT_NEAR(9.81f, load, 0.5f);
        // The ID is taken while the joint is alive. After a break the reference is no longer
        // valid, and only a lookup by ID can tell whether the object still exists.
        const int id = joint.GetInstanceID();
        // With a load of about 9.81 the two limits are about 14.7, which holds, and about 4.9,
        // which breaks.
        joint.SetBreakForce(load * factor);
        Steps(2);
        EXPECT_EQ(factor < 1.0f, Object::IDToPointer(id) == nullptr) << "factor " << factor;
        // The joint that held in the first round is destroyed by hand. It would otherwise still be
        // in the world when the joints are counted at the end.
        if (Object::IDToPointer(id) != nullptr)
            DestroyObjectHighLevel(&joint, true);
    }
    EXPECT_EQ(0, world->GetJointCount());
}

TEST_F(Physics2DJointTest, AJointTheBreakHandlerTakesOffTheListIsSkippedNotFollowed)
{
    // Two hanging bodies whose joints break in the same step, the first
    // listed first: its handler takes the second off the break list before
    // the walk reaches it (by disabling it, or by making it unbreakable).
    static DistanceJoint2D* s_Second = nullptr;
    // Each row gives the action, the number of break messages expected and whether the second
    // joint outlives the step. The first joint breaks in each of them, because the actions touch
    // only the second.
    const struct { const char* name; void (*action)(Joint2D&); int broken; bool secondLives; } rows[] = {
        {"nothing", nullptr, 2, false},
        {"disable the second", [](Joint2D&) { s_Second->SetEnabled(false); }, 1, true},
        {"make the second unbreakable", [](Joint2D&) { s_Second->SetBreakForce(INFINITY); }, 1, true},
    };
    for (const auto& row : rows)
    {
        Rigidbody2D& a = MakeBody("A", Vector3f(-3.0f, -2.0f, 0.0f));
        Rigidbody2D& b = MakeBody("B", Vector3f(3.0f, -2.0f, 0.0f));
        DistanceJoint2D& first = AddJoint<DistanceJoint2D>(a);
        DistanceJoint2D& second = AddJoint<DistanceJoint2D>(b);
        AddComponent(a.GetGameObject(), "JointBreak2DRecorder");
        AddComponent(b.GetGameObject(), "JointBreak2DRecorder");
        // These steps load both joints before a limit is set. Each then carries roughly the 9.81
        // of a hanging 1 kg body, far above the limit of 1, so both are due in the very next step.
        Steps(3);
        const int firstID = first.GetInstanceID(), secondID = second.GetInstanceID();
        // The order of these two calls matters. The actions spare the second joint, so the first
        // must come earlier in the walk; in the reverse order the second would be broken before an
        // action could save it.
        first.SetBreakForce(1.0f);
        second.SetBreakForce(1.0f);
        s_Second = &second;
        JointBreak2DRecorder::s_Broken = 0;
        JointBreak2DRecorder::s_OnBreak = row.action;
        Steps(1);
        // The action is cleared before the cleanup below, since it works on a joint that is about
        // to be destroyed.
        JointBreak2DRecorder::s_OnBreak = nullptr;
        EXPECT_EQ(row.broken, JointBreak2DRecorder::s_Broken) << row.name;
        EXPECT_EQ(nullptr, Object::IDToPointer(firstID)) << row.name;
        // The lookup by ID also covers the row in which the second joint is destroyed, where its
        // reference could not be used.
        EXPECT_EQ(row.secondLives, Object::IDToPointer(secondID) != nullptr) << row.name;
        if (Object* left = Object::IDToPointer(secondID))
            DestroyObjectHighLevel(left, true);
    }
}

TEST_F(Physics2DJointTest, ScaleDoublesTheLocalAnchorButNotTheStoredOne)
{
    Rigidbody2D& body = MakeBody("Scaled");
    DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(body);
    joint.SetAnchor(Vector2f(0.5f, 0.25f));
    // The scale changes after the anchor was set, and the joint is then re-created to take it in:
    // 0.5 · 2 = 1 and 0.25 · 2 = 0.5 in Box2D, while the component goes on reporting 0.5 and 0.25.
    body.GetGameObject().GetComponentTransform().SetLocalScale(Vector3f(2.0f, 2.0f, 1.0f));
    joint.ReCreate(false);
    ASSERT_NE(nullptr, joint.GetJoint());
    const b2Vec2 local = static_cast<b2DistanceJoint*>(joint.GetJoint())->GetLocalAnchorA();
    EXPECT_FLOAT_EQ(1.0f, local.x);
    EXPECT_FLOAT_EQ(0.5f, local.y);
    EXPECT_FLOAT_EQ(0.5f, joint.GetAnchor().x);
    EXPECT_FLOAT_EQ(0.25f, joint.GetAnchor().y);
}

TEST_F(Physics2DJointTest, StoredJointsReadOldFormsAndRepairOutsideValues)
{
    // The first fields are what is written in the stored form; those that begin with "read" are
    // what the joint must report after loading.
    struct Row
    {
        int version;
        bool oldCollideName;
        float anchorX, breakForce, distance;
        bool readAutoAnchor, readAutoDistance;
        float readAnchorX, readBreakForce, readDistance;
    };
    // Values outside the range are repaired by kind. An anchor that is not finite becomes 0, a
    // break force of -3 becomes 0 but a NAN one becomes infinity, thus unbreakable, and a distance
    // is held between 0.005 and 1000000.
    const Row rows[] = {
        {4, false, 1.0f, 5.0f, 2.0f, true, true, 1.0f, 5.0f, 2.0f},
        {3, true, 1.0f, 5.0f, 2.0f, false, false, 1.0f, 5.0f, 2.0f},  // older: measured values kept, the old collide name
        {4, false, NAN, -3.0f, 0.0f, true, true, 0.0f, 0.0f, 0.005f},
        {4, false, INFINITY, NAN, 5e6f, true, true, 0.0f, INFINITY, 1000000.0f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "v" << row.version << " anchor " << row.anchorX);
        DistanceJoint2DStored stored;
        stored.joint.version = row.version;
        stored.joint.oldCollideName = row.oldCollideName;
        // The flag is stored as true in each row, under the old name or the current one, so a name
        // that the reader does not know would show up as a missing flag.
        stored.joint.enableCollision = true;
        stored.joint.breakForce = row.breakForce;
        stored.joint.anchor = Vector2f(row.anchorX, 0.0f);
        stored.distance = row.distance;
        DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(MakeObject("Stored"));
        ReadStoredThroughSafeReader(stored, joint);
        EXPECT_TRUE(joint.GetEnableCollision());
        // Version 3 must come out with both automatic settings off. Were they on, the joint would
        // measure again and overwrite the anchor and distance that were stored.
        EXPECT_EQ(row.readAutoAnchor, joint.GetAutoConfigureConnectedAnchor());
        EXPECT_EQ(row.readAutoDistance, joint.GetAutoConfigureDistance());
        EXPECT_FLOAT_EQ(row.readAnchorX, joint.GetAnchor().x);
        EXPECT_FLOAT_EQ(row.readBreakForce, joint.GetBreakForce());
        EXPECT_FLOAT_EQ(row.readDistance, joint.GetDistance());
    }
}

TEST_F(Physics2DJointTest, DistanceJointMeasuresClampsAndSwitchesBetweenRodAndRope)
{
    Rigidbody2D& a = MakeBody("A");
    Rigidbody2D& b = MakeBody("B", Vector3f(3.0f, 0.0f, 0.0f));
    // Without gravity only the joint moves the bodies, so a change in their distance comes from
    // the joint alone.
    a.SetGravityScale(0.0f);
    b.SetGravityScale(0.0f);
    DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(a);
    joint.SetConnectedBody(&b);
    ASSERT_NE(nullptr, joint.GetJoint());
    EXPECT_FLOAT_EQ(3.0f, joint.GetDistance());
    b2DistanceJoint* rod = static_cast<b2DistanceJoint*>(joint.GetJoint());
    // A rod is the case in which the minimum and the maximum length are equal. The rope further
    // down differs from it only in its minimum.
    EXPECT_FLOAT_EQ(3.0f, rod->GetMinLength());
    EXPECT_FLOAT_EQ(3.0f, rod->GetMaxLength());

    // The row order counts. The NAN row expects the value that the row before it stored, and the
    // last row leaves 2.5, which the steps and the rope below build on.
    const struct { float set, stored; } clamps[] = {{0.0f, 0.005f}, {2000000.0f, 1000000.0f}, {NAN, 1000000.0f}, {2.5f, 2.5f}};
    for (const auto& row : clamps)
    {
        joint.SetDistance(row.set);
        EXPECT_FLOAT_EQ(row.stored, joint.GetDistance()) << row.set;
        // The length is read through the pointer taken before the loop, so SetDistance has to
        // change the live joint in place. If it built a new joint, the pointer would be stale.
        EXPECT_FLOAT_EQ(row.stored, rod->GetLength()) << row.set;
    }
    // The rod pushes B in to 2.5 and holds it there.
    Steps(30);
    EXPECT_NEAR(2.5f, (b.GetBody()->GetPosition() - a.GetBody()->GetPosition()).Length(), 0.01f);

    // Setting the current form changes nothing; the rope is a new joint.
    joint.SetMaxDistanceOnly(false);
    EXPECT_EQ(rod, joint.GetJoint());
    EXPECT_FLOAT_EQ(2.5f, rod->GetMinLength());
    // Automatic distance goes off before the switch to a rope. The switch creates a new joint,
    // which would otherwise measure the bodies again and get only about 2.5, while the check below
    // wants 2.5 itself.
    joint.SetAutoConfigureDistance(false);
    joint.SetMaxDistanceOnly(true);
    ASSERT_NE(nullptr, joint.GetJoint());
    b2DistanceJoint* rope = static_cast<b2DistanceJoint*>(joint.GetJoint());
    // The rope's minimum is Box2D's linear slop of 0.005 rather than a true 0, hence a bound and
    // not an equality.
    EXPECT_LT(rope->GetMinLength(), 0.01f);
    EXPECT_FLOAT_EQ(2.5f, rope->GetMaxLength());
}

TEST_F(Physics2DJointTest, TheRopeLetsBodiesCloseInButNotPartFartherThanItsLength)
{
    // The rope is a distance joint with minimum length 0 (the linear slop)
    // and the distance as maximum.
    Rigidbody2D& a = MakeBody("A");
    // A is kinematic, so neither gravity nor the pull of the rope moves it, and the distance
    // depends on B alone.
    a.SetIsKinematic(true);
    Rigidbody2D& b = MakeBody("B", Vector3f(0.0f, -2.0f, 0.0f));
    DistanceJoint2D& joint = AddJoint<DistanceJoint2D>(a);
    // The form is chosen before the bodies are connected, so the joint to B is a rope from the
    // start, with its length of 2 taken from the placement.
    joint.SetMaxDistanceOnly(true);
    joint.SetConnectedBody(&b);
    ASSERT_NE(nullptr, joint.GetJoint());
    EXPECT_EQ(e_distanceJoint, joint.GetJoint()->GetType());
    // Thrown up at 8 units/s, B rises about 1.4 in the 0.2 s of ten steps and is then about 0.6
    // from A. A rod would have kept it at 2.
    b.SetVelocity(Vector2f(0.0f, 8.0f));
    Steps(10);
    EXPECT_LT((b.GetBody()->GetPosition() - a.GetBody()->GetPosition()).Length(), 1.9f);
    // B climbs about 3.3 in all, which is 1.3 above A and still within the rope. It is back at its
    // starting height after about 1.6 s, so the 2 s of these steps include the catch at length 2.
    Steps(100);
    EXPECT_NEAR(2.0f, (b.GetBody()->GetPosition() - a.GetBody()->GetPosition()).Length(), 0.02f);
}

TEST_F(Physics2DJointTest, SpringJointClampsItsSettingsAndFrequencyZeroIsRigid)
{
    Rigidbody2D& a = MakeBody("A");
    a.SetIsKinematic(true);
    Rigidbody2D& b = MakeBody("B", Vector3f(0.0f, -1.0f, 0.0f));
    SpringJoint2D& spring = AddJoint<SpringJoint2D>(a);
    spring.SetAutoConfigureDistance(false);
    spring.SetDistance(1.0f);
    // Frequency 0 stands for a rigid joint and not for a spring without force. In the 50 steps
    // below a body in free fall would drop about 4.9 units; here the length may be off by 0.005 at
    // most.
    spring.SetFrequency(0.0f);
    spring.SetConnectedBody(&b);
    ASSERT_NE(nullptr, spring.GetJoint());
    Steps(50);
    EXPECT_NEAR(1.0f, (b.GetBody()->GetPosition() - a.GetBody()->GetPosition()).Length(), 0.005f);

    // The damping ratio is held between 0 and 1. The frequency has its floor at 0, and NAN leaves
    // it at 0 as well.
    spring.SetDampingRatio(2.0f);
    EXPECT_FLOAT_EQ(1.0f, spring.GetDampingRatio());
    spring.SetDampingRatio(-1.0f);
    EXPECT_FLOAT_EQ(0.0f, spring.GetDampingRatio());
    spring.SetFrequency(-1.0f);
    EXPECT_FLOAT_EQ(0.0f, spring.GetFrequency());
    spring.SetFrequency(NAN);
    EXPECT_FLOAT_EQ(0.0f, spring.GetFrequency());
}

TEST_F(Physics2DJointTest, SpringPeriodUsesTheBodyMassStiffness)
{
    // A 1 kg body on a spring of 1 Hz to the static ground, gravity off:
    // pulled 0.5 out it swings with the period 1 s of k = m·(2π·f)². Under
    // 2.4.1 the stiffness comes from the body masses alone (2.3 used the
    // effective mass along the axis); measured here: the far turn in the
    // 26th step of 0.02 s, a half period of 0.52 s against the analytic
    // 0.5 s.
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    // The body starts at 1.5 with a rest length of 1, so it swings between 1.5 and 0.5 and does
    // not reach the anchor at 0, where the direction of the spring would flip.
    Rigidbody2D& b = MakeBody("B", Vector3f(1.5f, 0.0f, 0.0f));
    SpringJoint2D& spring = AddJoint<SpringJoint2D>(b);
    spring.SetAutoConfigureDistance(false);
    spring.SetConnectedAnchor(Vector2f(0.0f, 0.0f));
    spring.SetDistance(1.0f);
    spring.SetFrequency(1.0f);
    spring.SetDampingRatio(0.0f);
    spring.ReCreate(false);
    ASSERT_NE(nullptr, spring.GetJoint());
    float stiffness = static_cast<b2DistanceJoint*>(spring.GetJoint())->GetStiffness();
    // For the 1 kg body at 1 Hz this is 4π² · 1, about 39.5.
    EXPECT_NEAR(4.0f * 3.14159265f * 3.14159265f * b.GetBody()->GetMass(), stiffness, 1e-3f);
    // The body comes back through the rest length after a quarter period
    // and reaches the far side after half of one.
    int steps = 0;
    float last = 1.5f;
    // The cap of 200 steps ends the loop if the body does not turn back. The half period would
    // then read 4 s and fail the check below.
    while (steps < 200)
    {
        FixedStep();
        steps++;
        const float x = b.GetBody()->GetPosition().x;
        // The far turn is seen when x grows again, which is one step after the smallest x, so the
        // result leans to the long side. The first five steps do not count, as the body hardly
        // moves just after its release.
        if (x > last && steps > 5)
            break;
        last = x;
    }
    const float halfPeriod = steps * 0.02f;
    // The tolerance of 0.03 s accepts 24 to 26 steps, that is 0.48 s to 0.52 s.
    EXPECT_NEAR(0.5f, halfPeriod, 0.03f) << "measured half period " << halfPeriod << " s against 0.5 s";
    // A mass change converts the spring again.
    b.SetMass(4.0f);
    // The joint is fetched again after the mass change, so the check holds whether the spring was
    // converted in place or built anew. The expected value is 4π² · 4, about 158, hence the wider
    // tolerance.
    stiffness = static_cast<b2DistanceJoint*>(spring.GetJoint())->GetStiffness();
    EXPECT_NEAR(4.0f * 3.14159265f * 3.14159265f * 4.0f, stiffness, 1e-2f);
}

TEST_F(Physics2DJointTest, HingeLimitsAndMotorReachBox2DInRadiansAndSwitchOn)
{
    Rigidbody2D& body = MakeBody("Door");
    HingeJoint2D& hinge = AddJoint<HingeJoint2D>(body);
    ASSERT_NE(nullptr, hinge.GetJoint());
    b2RevoluteJoint* revolute = static_cast<b2RevoluteJoint*>(hinge.GetJoint());
    EXPECT_FALSE(revolute->IsLimitEnabled());
    JointAngleLimits2D limits;
    // The limits are given in the wrong order on purpose. Box2D requires the lower limit to be no
    // greater than the upper one, so they must be sorted on the way there, while the component
    // hands back the pair as it was set.
    limits.m_LowerAngle = 90.0f;
    limits.m_UpperAngle = -90.0f;
    hinge.SetLimits(limits);
    // Setting limits also switches them on, and setting a motor below does the same. Loaded values
    // behave differently, as the test of the animated motor shows.
    EXPECT_TRUE(hinge.GetUseLimits());
    EXPECT_TRUE(revolute->IsLimitEnabled());
    EXPECT_NEAR(-0.5f * b2_pi, revolute->GetLowerLimit(), 1e-5f);
    EXPECT_NEAR(0.5f * b2_pi, revolute->GetUpperLimit(), 1e-5f);
    EXPECT_FLOAT_EQ(90.0f, hinge.GetLimits().m_LowerAngle);
    EXPECT_FLOAT_EQ(-90.0f, hinge.GetLimits().m_UpperAngle);

    EXPECT_FALSE(hinge.GetUseMotor());
    JointMotor2D motor;
    motor.m_MotorSpeed = 2000000.0f;
    motor.m_MaximumMotorForce = -5.0f;
    hinge.SetMotor(motor);
    EXPECT_TRUE(hinge.GetUseMotor());
    EXPECT_TRUE(revolute->IsMotorEnabled());
    EXPECT_FLOAT_EQ(1000000.0f, hinge.GetMotor().m_MotorSpeed);
    EXPECT_FLOAT_EQ(0.0f, hinge.GetMotor().m_MaximumMotorForce);
    // The speed is clamped in degrees first and converted after: 1000000 · 0.017453292 is about
    // 17453 radians per second. At this size a float cannot be held to a small tolerance.
    EXPECT_NEAR(1000000.0f * 0.017453292f, revolute->GetMotorSpeed(), 1.0f);
    // A NAN speed is dropped and the earlier 1000000 stays, yet the force passed in the same call
    // is taken. The two values are judged separately.
    motor.m_MotorSpeed = NAN;
    motor.m_MaximumMotorForce = 50.0f;
    hinge.SetMotor(motor);
    EXPECT_FLOAT_EQ(1000000.0f, hinge.GetMotor().m_MotorSpeed);
    EXPECT_FLOAT_EQ(50.0f, revolute->GetMaxMotorTorque());

    // Disabling destroys the Box2D joint, so the pointer in revolute must not be used from here
    // on. The getters have to cope with the missing joint and answer 0.
    hinge.SetEnabled(false);
    EXPECT_EQ(nullptr, hinge.GetJoint());
    EXPECT_EQ(0.0f, hinge.GetJointAngle());
    EXPECT_EQ(0.0f, hinge.GetJointSpeed());
    EXPECT_EQ(0.0f, hinge.GetReferenceAngle());
    EXPECT_EQ(0, hinge.GetLimitState());
    EXPECT_EQ(0.0f, hinge.GetMotorTorque(0.02f));
}

TEST_F(Physics2DJointTest, AnAnchorChangeKeepsTheRestAngleABodyChangeTakesTheCurrentOne)
{
    Rigidbody2D& own = MakeBody("Own");
    Rigidbody2D& other = MakeBody("Other", Vector3f(1.0f, 0.0f, 0.0f));
    own.SetGravityScale(0.0f);
    other.SetGravityScale(0.0f);
    HingeJoint2D& hinge = AddJoint<HingeJoint2D>(own);
    hinge.SetConnectedBody(&other);
    ASSERT_NE(nullptr, hinge.GetJoint());
    EXPECT_NEAR(0.0f, hinge.GetReferenceAngle(), 1e-4f);
    // Turn the connected body by 30 degrees behind the component's back.
    SetTransform(*other.GetBody(), other.GetBody()->GetPosition(), 30.0f * 0.017453292f);
    // The hinge angle is the connected body's angle less the own body's angle less the reference
    // angle: 30 - 0 - 0 = 30.
    EXPECT_NEAR(30.0f, hinge.GetJointAngle(), 1e-3f);
    hinge.SetAnchor(Vector2f(0.5f, 0.0f));
    // A new anchor keeps the reference angle of 0. If it were measured again, the current pose
    // would become the rest pose and the hinge angle would jump from 30 to 0.
    EXPECT_NEAR(0.0f, hinge.GetReferenceAngle(), 1e-4f);
    EXPECT_NEAR(30.0f, hinge.GetJointAngle(), 1e-3f);
    // Switching off and on creates a new Box2D joint, so the reference angle must be kept by the
    // component to survive this.
    hinge.SetEnabled(false);
    hinge.SetEnabled(true);
    EXPECT_NEAR(0.0f, hinge.GetReferenceAngle(), 1e-4f);
    // The call names the same body again and still counts as a body change: the reference becomes
    // the current 30 degrees and the hinge angle starts over at 0.
    hinge.SetConnectedBody(&other);
    EXPECT_NEAR(30.0f, hinge.GetReferenceAngle(), 1e-3f);
    EXPECT_NEAR(0.0f, hinge.GetJointAngle(), 1e-3f);
}

TEST_F(Physics2DJointTest, AHingePendulumSwingsWithThePhysicalPendulumPeriod)
{
    // A 1 kg body 2 units below its pivot, let go 5 degrees out: the
    // small-swing period of the body (inertia I about its centre) is
    // 2π·√((I + m·L²) / (m·g·L)); the solver's result agrees within 2 %.
    const float length = 2.0f;
    const float angle = 5.0f * 0.017453292f;
    // The bob is placed at about (0.174, -1.992) without a rotation, so its anchor is the opposite
    // vector, which puts the pivot at the world origin.
    Rigidbody2D& bob = MakeBody("Bob", Vector3f(length * std::sin(angle), -length * std::cos(angle), 0.0f));
    HingeJoint2D& hinge = AddJoint<HingeJoint2D>(bob);
    // The automatic setting goes off first, so that the connected anchor stays at the (0, 0) given
    // below.
    hinge.SetAutoConfigureConnectedAnchor(false);
    hinge.SetAnchor(Vector2f(-length * std::sin(angle), length * std::cos(angle)));
    hinge.SetConnectedAnchor(Vector2f(0.0f, 0.0f));
    ASSERT_NE(nullptr, hinge.GetJoint());
    int crossings = 0, steps = 0, firstCrossing = -1, thirdCrossing = -1;
    float lastX = bob.GetBody()->GetPosition().x;
    while (steps < 400 && thirdCrossing < 0)
    {
        FixedStep();
        steps++;
        const float x = bob.GetBody()->GetPosition().x;
        // A crossing is a change of sign of x. The first and the third go the same way and lie one
        // full period apart, and counting from the first leaves out the quarter swing after the
        // release.
        if ((x < 0.0f) != (lastX < 0.0f))
        {
            crossings++;
            if (crossings == 1)
                firstCrossing = steps;
            else if (crossings == 3)
                thirdCrossing = steps;
        }
        lastX = x;
    }
    ASSERT_GT(thirdCrossing, 0);
    const float period = (thirdCrossing - firstCrossing) * 0.02f;
    const float mass = bob.GetBody()->GetMass();
    const float inertia = bob.GetBody()->GetInertia();
    // Without the body's own inertia this would be 2π·√(2 / 9.81), about 2.84 s. The 2 % are then
    // about 0.06 s, or three steps, which leaves room for crossings being seen only at whole
    // steps.
    const float expected = 2.0f * b2_pi * std::sqrt((inertia + mass * length * length) / (mass * 9.81f * length));
    EXPECT_NEAR(expected, period, 0.02f * expected) << "measured " << period << " s";
    EXPECT_NEAR(length, (bob.GetBody()->GetPosition() - b2Vec2(0.0f, 0.0f)).Length(), 0.01f);
}

TEST_F(Physics2DJointTest, AMotoredHingeReportsItsSpeedInDegreesAndStopsAtItsLimit)
{
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    Rigidbody2D& wheel = MakeBody("Wheel");
    HingeJoint2D& hinge = AddJoint<HingeJoint2D>(wheel);
    JointMotor2D motor;
    motor.m_MotorSpeed = 90.0f;
    motor.m_MaximumMotorForce = 1000.0f;
    hinge.SetMotor(motor);
    // Five steps at 90 degrees per second turn the hinge by about 9 degrees, so it is still inside
    // the range when the limits of 45 degrees either way are set.
    Steps(5);
    EXPECT_NEAR(90.0f, hinge.GetJointSpeed(), 1.0f);
    EXPECT_GE(hinge.GetMotorTorque(0.02f), 0.0f);
    JointAngleLimits2D limits;
    limits.m_LowerAngle = -45.0f;
    limits.m_UpperAngle = 45.0f;
    hinge.SetLimits(limits);
    // One second at this speed would carry the hinge 90 degrees further; the limit has to stop it
    // at 45 against a running motor.
    Steps(50);
    EXPECT_NEAR(45.0f, hinge.GetJointAngle(), 2.0f);
    // State 2 is resting on the upper limit. Elsewhere in these tests 0 is reported without a
    // joint and 3 when both limits are equal.
    EXPECT_EQ(2, hinge.GetLimitState());
}

TEST_F(Physics2DJointTest, TheBreakTorqueIsComparedWithTheSignedReaction)
{
    // A bob beside its pivot rests on one end of the hinge's range; on the
    // right the limit's reaction torque is negative, on the left positive.
    // A torque limit of 0 breaks only the positive one.
    const struct { float side, lower, upper; bool breaks; } rows[] = {{1.0f, -10.0f, 0.0f, false}, {-1.0f, 0.0f, 10.0f, true}};
    for (const auto& row : rows)
    {
        Rigidbody2D& bob = MakeBody("Bob", Vector3f(row.side, 0.0f, 0.0f));
        HingeJoint2D& hinge = AddJoint<HingeJoint2D>(bob);
        hinge.SetAutoConfigureConnectedAnchor(false);
        hinge.SetAnchor(Vector2f(-row.side, 0.0f));
        hinge.SetConnectedAnchor(Vector2f(0.0f, 0.0f));
        JointAngleLimits2D limits;
        limits.m_LowerAngle = row.lower;
        limits.m_UpperAngle = row.upper;
        hinge.SetLimits(limits);
        Steps(3);
        const float torque = hinge.GetReactionTorque(0.02f);
        EXPECT_EQ(row.breaks, torque > 0.0f) << "side " << row.side << " torque " << torque;
        // The size is checked apart from the sign. The joint on the right carries a real load and
        // still holds, which it would not do if the limit were compared with the absolute value.
        EXPECT_GT(std::fabs(torque), 1.0f);
        const int id = hinge.GetInstanceID();
        hinge.SetBreakTorque(0.0f);
        Steps(1);
        EXPECT_EQ(row.breaks, Object::IDToPointer(id) == nullptr) << "side " << row.side;
        if (Object* left = Object::IDToPointer(id))
            DestroyObjectHighLevel(left, true);
    }
}

TEST_F(Physics2DJointTest, ASliderTakesItsAxisFromTheAnchorsAndTravelsBetweenItsLimits)
{
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    Rigidbody2D& base = MakeBody("Base");
    base.SetIsKinematic(true);
    Rigidbody2D& car = MakeBody("Car", Vector3f(0.0f, 2.0f, 0.0f));
    SliderJoint2D& slider = AddJoint<SliderJoint2D>(base);
    slider.SetConnectedBody(&car);
    ASSERT_NE(nullptr, slider.GetJoint());
    // The axis runs from the base at (0, 0) to the car at (0, 2), which is straight up, so the
    // angle is 90 degrees and the local axis is (0, 1).
    EXPECT_NEAR(90.0f, slider.GetAngle(), 1e-3f);
    const b2Vec2 axis = static_cast<b2PrismaticJoint*>(slider.GetJoint())->GetLocalAxisA();
    EXPECT_NEAR(0.0f, axis.x, 1e-5f);
    EXPECT_NEAR(1.0f, axis.y, 1e-5f);

    JointTranslationLimits2D limits;
    limits.m_LowerTranslation = 5.0f;
    limits.m_UpperTranslation = 2.0f;
    slider.SetLimits(limits);
    EXPECT_FLOAT_EQ(5.0f, slider.GetLimits().m_LowerTranslation);
    // An upper limit below the lower one is raised to it, so 5 and 2 become 5 and 5. The hinge is
    // different: it returns a reversed pair as it was given.
    EXPECT_FLOAT_EQ(5.0f, slider.GetLimits().m_UpperTranslation);
    // Equal limits give state 3. No step runs before the next limits are set, so the car is not
    // dragged to 5.
    EXPECT_EQ(3, slider.GetLimitState());

    // The car starts 2 along the axis. Driven at 1 unit/s between 2 and 3.5
    // it travels 0.5 in half a second (the motor reaches its speed in the
    // first step) and stops at 3.5.
    limits.m_LowerTranslation = 2.0f;
    limits.m_UpperTranslation = 3.5f;
    slider.SetLimits(limits);
    JointMotor2D motor;
    motor.m_MotorSpeed = 1.0f;
    motor.m_MaximumMotorForce = 1000.0f;
    slider.SetMotor(motor);
    Steps(25);
    EXPECT_NEAR(1.0f, slider.GetJointSpeed(), 0.01f);
    EXPECT_NEAR(2.5f, slider.GetJointTranslation(), 0.03f);
    EXPECT_NEAR(0.0f, car.GetBody()->GetPosition().x, 1e-4f);
    // The remaining 1.5 s would take the car from 2.5 to 4 at this speed, so it is the limit that
    // ends the travel at 3.5.
    Steps(75);
    EXPECT_NEAR(3.5f, slider.GetJointTranslation(), 0.01f);
    EXPECT_NEAR(3.5f, car.GetBody()->GetPosition().y, 0.01f);
    EXPECT_EQ(2, slider.GetLimitState());
    // The motor goes on pushing when the car rests on its limit, so its force is still above 0.
    // Under the shortest accepted time step the answer is exactly 0, as it is for the reactions.
    EXPECT_GT(slider.GetMotorForce(0.02f), 0.0f);
    EXPECT_EQ(0.0f, slider.GetMotorForce(0.00009f));
}

TEST_F(Physics2DJointTest, ANewSliderAngleRebuildsWithTheCurrentRelativeAngle)
{
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    Rigidbody2D& base = MakeBody("Base");
    Rigidbody2D& car = MakeBody("Car", Vector3f(2.0f, 0.0f, 0.0f));
    SliderJoint2D& slider = AddJoint<SliderJoint2D>(base);
    slider.SetConnectedBody(&car);
    ASSERT_NE(nullptr, slider.GetJoint());
    EXPECT_NEAR(0.0f, slider.GetReferenceAngle(), 1e-4f);
    SetTransform(*car.GetBody(), car.GetBody()->GetPosition(), 20.0f * 0.017453292f);
    slider.SetAnchor(Vector2f(0.0f, 0.0f));  // kept rest angle
    EXPECT_NEAR(0.0f, slider.GetReferenceAngle(), 1e-4f);
    // The automatic angle goes off first. The rebuild would otherwise take the axis from the
    // anchors, which lie along x, and the angle would be 0 again instead of 45.
    slider.SetAutoConfigureAngle(false);
    slider.SetAngle(45.0f);
    ASSERT_NE(nullptr, slider.GetJoint());
    // A new axis angle takes the current pose of 20 degrees as the rest pose, unlike the anchor
    // change above, which kept 0.
    EXPECT_NEAR(20.0f, slider.GetReferenceAngle(), 1e-3f);
    EXPECT_FLOAT_EQ(45.0f, slider.GetAngle());
}

TEST_F(Physics2DJointTest, AWheelNeedsAConnectedBodyAndItsSuspensionFollowsBodyA)
{
    Rigidbody2D& car = MakeBody("Car");
    car.GetGameObject().GetComponentTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(0.0f, 0.0f, 1.0f), 30.0f * 0.017453292f));
    WheelJoint2D& wheel = AddJoint<WheelJoint2D>(car);
    // The other joints fall back to the ground when no body is connected. The wheel does not, so
    // it has no Box2D joint yet and its speed reads 0.
    EXPECT_EQ(nullptr, wheel.GetJoint());
    EXPECT_EQ(0.0f, wheel.GetJointSpeed());
    Rigidbody2D& tyre = MakeBody("Tyre", Vector3f(1.0f, -1.0f, 0.0f));
    wheel.SetConnectedBody(&tyre);
    ASSERT_NE(nullptr, wheel.GetJoint());
    b2WheelJoint* joint = static_cast<b2WheelJoint*>(wheel.GetJoint());
    // Angle 90: body A's own y axis, turned with it in the world.
    const b2Vec2 local = joint->GetLocalAxisA();
    EXPECT_NEAR(0.0f, local.x, 1e-5f);
    EXPECT_NEAR(1.0f, local.y, 1e-5f);
    const b2Vec2 worldAxis = car.GetBody()->GetWorldVector(local);
    // The local axis (0, 1) turned by 30 degrees is (-sin 30°, cos 30°), or (-0.5, 0.866).
    EXPECT_NEAR(-0.5f, worldAxis.x, 1e-4f);
    EXPECT_NEAR(0.8660254f, worldAxis.y, 1e-4f);
    // The suspension's spring is converted from the masses (2 Hz, 0.7).
    float frequency = 0.0f, ratio = 0.0f;
    ASSERT_TRUE(GetJointSpring(*joint, frequency, ratio));
    EXPECT_FLOAT_EQ(2.0f, frequency);
    EXPECT_FLOAT_EQ(0.7f, ratio);
    EXPECT_GT(joint->GetStiffness(), 0.0f);

    settings->SetGravity(Vector2f(0.0f, 0.0f));
    // With the car kinematic the motor can turn only the tyre, so the tyre's spin is the whole
    // joint speed.
    car.SetIsKinematic(true);
    JointMotor2D motor;
    motor.m_MotorSpeed = -180.0f;
    motor.m_MaximumMotorForce = 1000.0f;
    wheel.SetMotor(motor);
    EXPECT_TRUE(wheel.GetUseMotor());
    Steps(5);
    EXPECT_NEAR(-180.0f, wheel.GetJointSpeed(), 1.0f);
    EXPECT_NE(0.0f, wheel.GetMotorTorque(0.02f));
    JointSuspension2D suspension;
    suspension.m_Angle = 0.0f;
    // The NAN frequency must leave 2 in place, while the angle of 0 from the same call is taken
    // and turns the axis to (1, 0). The joint is fetched again for that check instead of using the
    // earlier pointer.
    suspension.m_Frequency = NAN;
    wheel.SetSuspension(suspension);
    EXPECT_FLOAT_EQ(2.0f, wheel.GetSuspension().m_Frequency);
    ASSERT_NE(nullptr, wheel.GetJoint());
    EXPECT_NEAR(1.0f, static_cast<b2WheelJoint*>(wheel.GetJoint())->GetLocalAxisA().x, 1e-5f);
}

TEST_F(Physics2DJointTest, OldSliderAndSuspensionFormsReadAsTheirCurrentMeaning)
{
    // A stored 90 in version 1 becomes 0, since the angle was counted from the vertical. In
    // version 3 the speed is multiplied by π/180, so 10 becomes 0.1745. In version 4 both are read
    // as they stand, with 0 in place of values that are not finite.
    const struct { int version; float angle, speed; bool autoAngle; float readAngle, readSpeed; } sliders[] = {
        {1, 90.0f, 10.0f, true, 0.0f, 10.0f},              // measured from the vertical, no auto flag stored
        {3, 30.0f, 10.0f, true, 30.0f, 0.17453292f},      // auto off, the speed in other units
        {4, 30.0f, 10.0f, true, 30.0f, 10.0f},
        {4, NAN, INFINITY, true, 0.0f, 0.0f},
    };
    for (const auto& row : sliders)
    {
        SCOPED_TRACE(testing::Message() << "slider v" << row.version << " angle " << row.angle);
        SliderJoint2DStored stored;
        stored.joint.version = row.version;
        stored.angle = row.angle;
        stored.motor.m_MotorSpeed = row.speed;
        stored.autoConfigureAngle = row.autoAngle;
        SliderJoint2D& slider = AddJoint<SliderJoint2D>(MakeObject("Stored"));
        ReadStoredThroughSafeReader(stored, slider);
        // The flag is stored as true in each row, but only version 4 may take it over. The older
        // forms describe a fixed angle that a new measurement would replace.
        EXPECT_EQ(row.version == 4, slider.GetAutoConfigureAngle());
        EXPECT_NEAR(row.readAngle, slider.GetAngle(), 1e-4f);
        EXPECT_NEAR(row.readSpeed, slider.GetMotor().m_MotorSpeed, 1e-5f);
    }
    // An axis is turned into its angle: (1, 1) gives 45 and (-1, 0) gives 180. If the axis or the
    // angle is not finite, or neither is stored, the result is 90, the upright suspension.
    const struct { JointSuspension2DStored::Form form; float angle; Vector2f axis; float readAngle; } suspensions[] = {
        {JointSuspension2DStored::kAngle, 30.0f, Vector2f(1.0f, 0.0f), 30.0f},
        {JointSuspension2DStored::kAxis, 0.0f, Vector2f(1.0f, 1.0f), 45.0f},
        {JointSuspension2DStored::kAxis, 0.0f, Vector2f(-1.0f, 0.0f), 180.0f},
        {JointSuspension2DStored::kAxis, 0.0f, Vector2f(NAN, 1.0f), 90.0f},
        {JointSuspension2DStored::kNeither, 0.0f, Vector2f(1.0f, 0.0f), 90.0f},
        {JointSuspension2DStored::kAngle, NAN, Vector2f(1.0f, 0.0f), 90.0f},
    };
    for (const auto& row : suspensions)
    {
        SCOPED_TRACE(testing::Message() << "suspension form " << row.form << " axis " << row.axis.x << "," << row.axis.y);
        WheelJoint2DStored stored;
        stored.suspension.form = row.form;
        stored.suspension.angle = row.angle;
        stored.suspension.axis = row.axis;
        WheelJoint2D& wheel = AddJoint<WheelJoint2D>(MakeObject("Stored"));
        JointSuspension2D before;
        before.m_Angle = 12.0f;  // a value the reader must not leave behind
        wheel.SetSuspension(before);
        ReadStoredThroughSafeReader(stored, wheel);
        EXPECT_NEAR(row.readAngle, wheel.GetSuspension().m_Angle, 1e-4f);
        EXPECT_FLOAT_EQ(0.7f, wheel.GetSuspension().m_DampingRatio);
    }
}

TEST_F(Physics2DJointTest, FrictionJointClampsAndSlowsASlidingBody)
{
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    Rigidbody2D& puck = MakeBody("Puck");
    FrictionJoint2D& friction = AddJoint<FrictionJoint2D>(puck);
    ASSERT_NE(nullptr, friction.GetJoint());
    friction.SetMaxTorque(-1.0f);
    EXPECT_FLOAT_EQ(0.0f, friction.GetMaxTorque());
    friction.SetMaxForce(2e6f);
    EXPECT_FLOAT_EQ(1000000.0f, friction.GetMaxForce());
    // 2 N of friction on a 1 kg puck at 4 units/s: 2 units/s less after 1 s.
    friction.SetMaxForce(2.0f);
    puck.SetVelocity(Vector2f(4.0f, 0.0f));
    Steps(50);
    EXPECT_NEAR(2.0f, puck.GetBody()->GetLinearVelocity().x, 0.05f);
}

TEST_F(Physics2DJointTest, AFixedJointKeepsItsFirstReferenceAngleAcrossDisableAndEnable)
{
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    Rigidbody2D& a = MakeBody("A");
    Rigidbody2D& b = MakeBody("B", Vector3f(1.0f, 0.0f, 0.0f));
    // B is turned by 10 degrees before the weld connects to it, so the first reference angle
    // differs from 0 and can be told from a value that was not set.
    SetTransform(*b.GetBody(), b.GetBody()->GetPosition(), 10.0f * 0.017453292f);
    FixedJoint2D& weld = AddJoint<FixedJoint2D>(a);
    weld.SetConnectedBody(&b);
    ASSERT_NE(nullptr, weld.GetJoint());
    EXPECT_NEAR(10.0f, weld.GetReferenceAngle(), 1e-3f);
    // B is now turned to 40 degrees while the weld remembers 10. If enabling measured again, the
    // weld would take 40 as its rest angle.
    SetTransform(*b.GetBody(), b.GetBody()->GetPosition(), 40.0f * 0.017453292f);
    weld.SetEnabled(false);
    EXPECT_EQ(0.0f, weld.GetReferenceAngle());
    weld.SetEnabled(true);
    ASSERT_NE(nullptr, weld.GetJoint());
    EXPECT_NEAR(10.0f, weld.GetReferenceAngle(), 1e-3f);
    // The rigid weld turns B back to its rest angle.
    Steps(60);
    // Both bodies are free to turn, so only the difference of their angles is fixed by the weld.
    EXPECT_NEAR(10.0f * 0.017453292f, b.GetBody()->GetAngle() - a.GetBody()->GetAngle(), 0.01f);
    weld.SetDampingRatio(3.0f);
    EXPECT_FLOAT_EQ(1.0f, weld.GetDampingRatio());
    // A frequency above 0 makes the weld a spring, which shows as a stiffness above 0 in Box2D.
    weld.SetFrequency(5.0f);
    EXPECT_GT(static_cast<b2WeldJoint*>(weld.GetJoint())->GetStiffness(), 0.0f);
}

TEST_F(Physics2DJointTest, RelativeJointTakesItsOffsetsFromThePlacementAndReportsItsTarget)
{
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    Rigidbody2D& a = MakeBody("A");
    Rigidbody2D& b = MakeBody("B", Vector3f(2.0f, 0.0f, 0.0f));
    b.GetGameObject().GetComponentTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(0.0f, 0.0f, 1.0f), 45.0f * 0.017453292f));
    RelativeJoint2D& relative = AddJoint<RelativeJoint2D>(a);
    relative.SetEnabled(false);
    EXPECT_EQ(0.0f, relative.GetTarget().x);
    EXPECT_EQ(0.0f, relative.GetTarget().y);
    // While disabled, the component simply keeps the 7. Enabling then measures the placement of
    // the bodies and replaces it with 2, the distance from A to B.
    relative.SetLinearOffset(Vector2f(7.0f, 0.0f));
    EXPECT_FLOAT_EQ(7.0f, relative.GetLinearOffset().x);
    relative.SetConnectedBody(&b);
    relative.SetEnabled(true);
    ASSERT_NE(nullptr, relative.GetJoint());
    EXPECT_NEAR(2.0f, relative.GetLinearOffset().x, 1e-4f);
    EXPECT_NEAR(0.0f, relative.GetLinearOffset().y, 1e-4f);
    EXPECT_NEAR(45.0f, relative.GetAngularOffset(), 1e-3f);
    // The joint drives A's origin to where it is.
    EXPECT_NEAR(0.0f, relative.GetTarget().x, 1e-4f);
    EXPECT_NEAR(0.0f, relative.GetTarget().y, 1e-4f);
    relative.SetCorrectionScale(2.0f);
    EXPECT_FLOAT_EQ(1.0f, relative.GetCorrectionScale());
    relative.SetMaxTorque(-1.0f);
    EXPECT_FLOAT_EQ(0.0f, relative.GetMaxTorque());
    // The torque limit was just clamped to 0, and with that the joint could not turn A at all.
    relative.SetMaxTorque(1000.0f);
    // The angular offset is B's angle less A's. B is kinematic and stays at 45 degrees, so A must
    // turn to 45 - 90 = -45.
    relative.SetAngularOffset(90.0f);
    b.SetIsKinematic(true);
    Steps(100);
    EXPECT_NEAR(45.0f - 90.0f, (a.GetBody()->GetAngle()) * 57.29578f, 1.0f);
}

TEST_F(Physics2DJointTest, TargetJointRefusesABodyAndPullsItsObjectToTheTarget)
{
    Rigidbody2D& box = MakeBody("Box", Vector3f(3.0f, 4.0f, 0.0f));
    TargetJoint2D& target = AddJoint<TargetJoint2D>(box);
    // The new joint takes the body's own position as its target, so it does not pull the body away
    // when it is added.
    EXPECT_FLOAT_EQ(3.0f, target.GetTarget().x);
    EXPECT_FLOAT_EQ(4.0f, target.GetTarget().y);
    ASSERT_NE(nullptr, target.GetJoint());
    // The order of the bodies is the reverse of the other joints: the ground is body A and the own
    // body is body B, since Box2D's mouse joint pulls its second body.
    EXPECT_EQ(GetPhysicsGroundBody2D(), target.GetJoint()->GetBodyA());
    EXPECT_EQ(box.GetBody(), target.GetJoint()->GetBodyB());
    {
        Rigidbody2D& other = MakeBody("Other");
        LogCapture capture;
        target.SetConnectedBody(&other);
        // Both setters must refuse with one warning each and leave the values alone: no connected
        // body, and collision still enabled.
        target.SetEnableCollision(false);
        EXPECT_EQ(1u, capture.Count("The connected body for the 'TargetJoint2D' type cannot be set."));
        EXPECT_EQ(1u, capture.Count("The enable collision flag for the 'TargetJoint2D' type cannot be changed."));
        EXPECT_TRUE(target.GetConnectedBody().IsNull());
        EXPECT_TRUE(target.GetEnableCollision());
    }
    target.SetDampingRatio(3.0f);
    EXPECT_FLOAT_EQ(1.0f, target.GetDampingRatio());
    // One NAN component rejects the whole target, so the old point (3, 4) stays.
    target.SetTarget(Vector2f(NAN, 1.0f));
    EXPECT_FLOAT_EQ(3.0f, target.GetTarget().x);

    // Box2D does not simulate a sleeping body, so a new target would have no effect if setting it
    // did not wake the body.
    box.SetSleeping(true);
    ASSERT_FALSE(box.GetBody()->IsAwake());
    target.SetTarget(Vector2f(-4.0f, 3.0f));
    EXPECT_TRUE(box.GetBody()->IsAwake());
    Steps(150);
    EXPECT_NEAR(-4.0f, box.GetBody()->GetPosition().x, 0.1f);
    EXPECT_NEAR(3.0f, box.GetBody()->GetPosition().y, 0.1f);

    // Re-created with auto-target, the body first rests where it is.
    box.GetGameObject().GetComponentTransform().SetPosition(Vector3f(1.0f, 1.0f, 0.0f));
    target.ReCreate(false);
    EXPECT_NEAR(1.0f, target.GetTarget().x, 1e-4f);
}

TEST_F(Physics2DJointTest, TheTargetJointPullsItsScaledAnchorNotItsOrigin)
{
    settings->SetGravity(Vector2f(0.0f, 0.0f));
    Rigidbody2D& box = MakeBody("Box");
    box.GetGameObject().GetComponentTransform().SetLocalScale(Vector3f(2.0f, 2.0f, 1.0f));
    TargetJoint2D& target = AddJoint<TargetJoint2D>(box);
    // The automatic target goes off first, so that the target given below is not replaced by the
    // body's own place.
    target.SetAutoConfigureTarget(false);
    target.SetAnchor(Vector2f(1.0f, 0.0f));
    target.SetTarget(Vector2f(0.0f, 10.0f));
    ASSERT_NE(nullptr, target.GetJoint());
    // The anchor (1, 0) on an object scaled by 2 lies at (2, 0) in the world. This is the point
    // that must arrive at the target, while the body's origin ends up elsewhere.
    EXPECT_NEAR(2.0f, static_cast<b2MouseJoint*>(target.GetJoint())->GetAnchorB().x, 1e-4f);
    Steps(200);
    const b2Vec2 anchor = target.GetJoint()->GetAnchorB();
    EXPECT_NEAR(0.0f, anchor.x, 0.1f);
    EXPECT_NEAR(10.0f, anchor.y, 0.1f);
}

TEST_F(Physics2DJointTest, AnAnimatedMotorReachesTheLiveHingeWithoutSwitchingItOn)
{
    Rigidbody2D& body = MakeBody("Door");
    HingeJoint2D& hinge = AddJoint<HingeJoint2D>(body);
    ASSERT_NE(nullptr, hinge.GetJoint());
    HingeJoint2DStored animated;
    animated.joint.autoConfigureConnectedAnchor = false;
    animated.motor.m_MotorSpeed = 45.0f;
    animated.motor.m_MaximumMotorForce = 20.0f;
    animated.limits.m_LowerAngle = 10.0f;
    animated.limits.m_UpperAngle = -10.0f;
    ReadStoredThroughSafeReader(animated, hinge);
    // Reading fills in the component's values; the live Box2D joint is checked only after this
    // call. It is fetched again below, so the test does not depend on whether it is still the same
    // joint.
    hinge.AwakeFromLoad(static_cast<AwakeFromLoadMode>(16));
    b2RevoluteJoint* revolute = static_cast<b2RevoluteJoint*>(hinge.GetJoint());
    ASSERT_NE(nullptr, revolute);
    // This is the difference to SetMotor and SetLimits, which also switch on what they set. Here
    // speed, torque and limits reach Box2D, but motor and limits both stay off.
    EXPECT_FALSE(hinge.GetUseMotor());
    EXPECT_FALSE(revolute->IsMotorEnabled());
    EXPECT_NEAR(45.0f * 0.017453292f, revolute->GetMotorSpeed(), 1e-5f);
    EXPECT_FLOAT_EQ(20.0f, revolute->GetMaxMotorTorque());
    EXPECT_FALSE(revolute->IsLimitEnabled());
    // The stored pair of 10 and -10 is sorted on this path too, so Box2D gets -10 degrees as its
    // lower limit.
    EXPECT_NEAR(-10.0f * 0.017453292f, revolute->GetLowerLimit(), 1e-5f);
}

TEST_F(Physics2DJointTest, AStoredTargetJointIsRepairedAndNeverKeepsABody)
{
    // A target with one component that is not finite becomes (0, 0) as a whole, so the valid 1 or
    // 2 beside it is dropped. A NAN damping ratio becomes 1, and the frequency is held between 0
    // and 1000000.
    const struct { Vector2f target; float damping, frequency; Vector2f readTarget; float readDamping, readFrequency; } rows[] = {
        {Vector2f(NAN, 1.0f), 3.0f, -1.0f, Vector2f(0.0f, 0.0f), 1.0f, 0.0f},
        {Vector2f(2.0f, INFINITY), NAN, 2e6f, Vector2f(0.0f, 0.0f), 1.0f, 1000000.0f},
        {Vector2f(2.0f, 3.0f), 0.5f, 4.0f, Vector2f(2.0f, 3.0f), 0.5f, 4.0f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "target " << row.target.x << "," << row.target.y);
        TargetJoint2DStored stored;
        stored.target = row.target;
        stored.dampingRatio = row.damping;
        stored.frequency = row.frequency;
        // The form stores false, yet the joint must report true after loading. It is the same rule
        // as in the setter, which refuses to change the flag.
        stored.joint.enableCollision = false;
        TargetJoint2D& target = AddJoint<TargetJoint2D>(MakeObject("Stored"));
        ReadStoredThroughSafeReader(stored, target);
        EXPECT_FLOAT_EQ(row.readTarget.x, target.GetTarget().x);
        EXPECT_FLOAT_EQ(row.readTarget.y, target.GetTarget().y);
        EXPECT_FLOAT_EQ(row.readDamping, target.GetDampingRatio());
        EXPECT_FLOAT_EQ(row.readFrequency, target.GetFrequency());
        EXPECT_TRUE(target.GetEnableCollision());
    }
}
