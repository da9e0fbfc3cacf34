// Wheel colliders: the vehicle the wheels of a body make (one vehicle,
// reused slots, at most twenty wheels, no body), the clamps of the setters
// and what reaches the kit, sub-steps, scale, the sprung-mass shares,
// the tire model's friction ellipse, stored data, and on the simulation
// back-end a car that rests on its springs, accelerates and brakes.
#include <cmath>
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/WheelCollider.h"

using namespace korvipx;
using Korvi::JointSpring;

namespace WheelColliderTesting
{
// Turns a sprung mass into the load on its spring in the rest test, so it has to agree with the
// gravity the scene steps with: 250 kg gives 2452.5 N.
const float kGravity = 9.81f;

// The fixture builds cars out of real components. Car() appends its wheels to m_Wheels in the
// order of kCorners, so on a fresh car m_Wheels[i] sits in vehicle slot i, and the tests rely on
// that. Wheels added later through AddWheel() are not in the list; a test has to keep their
// references itself.
class WheelColliderTest : public PhysicsTest
{
protected:
    // The transform is parented, placed and scaled before the component is added, because adding
    // the component is what makes the wheel join a vehicle. Added first, it would find no
    // Rigidbody above it and stay out with index -1.
    WheelCollider& AddWheel(Rigidbody& body, const Vector3f& local, const Vector3f& scale = Vector3f::one)
    {
        GameObject& wheelObject = MakeObject("Wheel", nullptr);
        Transform& transform = wheelObject.GetComponentTransform();
        transform.SetParent(&body.GetTransform(), Transform::kLocalPositionStays);
        transform.SetLocalPosition(local);
        transform.SetLocalScale(scale);
        return *static_cast<WheelCollider*>(AddComponent(wheelObject, "WheelCollider"));
    }

    // A body of `mass` with a box of 2 x 0.4 x 3.5 and, unless asked not
    // to, four wheels at the corners of its middle plane.
    Rigidbody& Car(const Vector3f& at, float mass = 1000.0f, bool wheels = true)
    {
        Rigidbody& body = MakeBody("Car", at, "BoxCollider");
        body.GetGameObject().QueryComponent<BoxCollider>()->SetSize(Vector3f(2.0f, 0.4f, 3.5f));
        body.SetMass(mass);
        if (wheels)
            for (const Vector3f& corner : kCorners)
                m_Wheels.push_back(&AddWheel(body, corner));
        return body;
    }

    void Ground()
    {
        GameObject& ground = MakeObject("Ground", "BoxCollider");
        ground.QueryComponent<BoxCollider>()->SetSize(Vector3f(200.0f, 1.0f, 200.0f));
        // The box is 1 high and centred at -0.5, so its top face lies at y = 0. The tests read
        // heights above the ground directly as y.
        ground.GetComponentTransform().SetPosition(Vector3f(0.0f, -0.5f, 0.0f));
    }

    void Steps(int count)
    {
        for (int i = 0; i < count; i++)
            FixedStep();
    }

    // Needs a body with at least one wheel in a vehicle, since the pointer is not checked. The
    // reference belongs to the current vehicle: a wheel that makes the vehicle grow replaces it,
    // so fetch the data again after such an AddWheel().
    static PxVehicleWheelsSimData& Sim(Rigidbody& body) { return body.GetVehicle()->mWheelsSimData; }

    // Front pair (z 1.2) first, then the rear pair, so wheels 0 and 1 are front and 2 and 3 are
    // rear. The corners average to the body's origin, which is what gives the four wheels equal
    // sprung masses.
    static constexpr Vector3f kCorners[4] = {Vector3f(-0.8f, 0.0f, 1.2f), Vector3f(0.8f, 0.0f, 1.2f), Vector3f(-0.8f, 0.0f, -1.2f),
                                             Vector3f(0.8f, 0.0f, -1.2f)};
    std::vector<WheelCollider*> m_Wheels;
};
// Before C++17 a static constexpr member that is bound to a reference, as the range loop in Car()
// does, needs this definition outside the class, or the program does not link.
constexpr Vector3f WheelColliderTest::kCorners[4];

TEST_F(WheelColliderTest, AWheelWithoutABodySaysSoAndStaysOutOfEveryVehicle)
{
    GameObject& lonely = MakeObject("Lonely", nullptr);
    // Capturing starts before the component is added, since the message is logged during the
    // adding.
    LogCapture log;
    WheelCollider& wheel = *static_cast<WheelCollider*>(AddComponent(lonely, "WheelCollider"));
    EXPECT_NE(log.Text().find("WheelCollider requires an attached Rigidbody to function."), std::string::npos);
    EXPECT_EQ(wheel.GetWheelIndex(), -1);
    // Torque and steering are not kept for a wheel that is in no vehicle: the calls are accepted,
    // and the getters go on returning 0.
    wheel.SetMotorTorque(100);
    wheel.SetSteerAngle(30);
    EXPECT_EQ(wheel.GetMotorTorque(), 0.0f);
    EXPECT_EQ(wheel.GetSteerAngle(), 0.0f);
    EXPECT_EQ(wheel.GetRpm(), 0.0f);
    EXPECT_FALSE(wheel.IsGrounded());
    WheelHit hit{};
    // A non-zero mark, so that a failed query which cleared the record would be noticed too.
    hit.force = 7;
    EXPECT_FALSE(wheel.GetGroundHit(hit));
    EXPECT_EQ(hit.force, 7.0f) << "the record is left as it was";
    EXPECT_EQ(PhysicsManager::GetVehicleCount(), 0);
}

TEST_F(WheelColliderTest, FourWheelsMakeOneVehicleAndALeavingWheelsSlotIsReusedInPlace)
{
    Rigidbody& body = Car(Vector3f(0, 2, 0));
    ASSERT_NE(body.GetVehicle(), nullptr);
    EXPECT_EQ(body.GetVehicle()->getNbWheels(), 4u);
    EXPECT_EQ(PhysicsManager::GetVehicleCount(), 1);
    EXPECT_EQ(PhysicsManager::GetTotalWheelCount(), 4);
    // Each growth replaced the vehicle: the tags follow at the next update.
    manager->UpdateVehicles(0.02f);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(m_Wheels[i]->GetWheelIndex(), i);
        // The kit's user data leads from a slot back to its component, so slot and component must
        // still match after the three growths from one wheel to four.
        EXPECT_EQ(body.GetVehicle()->mWheelsDynData.getUserData(i), m_Wheels[i]) << "every wheel keeps its place when the vehicle grows";
        EXPECT_EQ(Sim(body).getSceneQueryFilterData(i).word2, 1u << 16) << "the vehicle's tag";
    }

    // Kept to tell reuse from replacement: the same pointer after the next AddWheel() means no new
    // vehicle was made.
    PxVehicleNoDrive* vehicle = body.GetVehicle();
    // Disabling gives up the slot but does not shrink the vehicle. The slot stays in the kit,
    // marked disabled and with its collision word cleared, until another wheel takes it.
    m_Wheels[1]->SetEnabled(false);
    EXPECT_EQ(m_Wheels[1]->GetWheelIndex(), -1);
    EXPECT_TRUE(Sim(body).getIsWheelDisabled(1));
    EXPECT_EQ(Sim(body).getSceneQueryFilterData(1).word1, 0u) << "a free slot casts for no collider";
    // Slot 1 is the only free one, so the new wheel lands there instead of growing the vehicle to
    // five.
    WheelCollider& added = AddWheel(body, Vector3f(0, 0, 2));
    EXPECT_EQ(added.GetWheelIndex(), 1);
    EXPECT_EQ(body.GetVehicle(), vehicle) << "the slot is filled without a new vehicle";
    EXPECT_FALSE(Sim(body).getIsWheelDisabled(1));

    // The last wheel to leave takes the vehicle with it.
    for (WheelCollider* wheel : {m_Wheels[0], &added, m_Wheels[2], m_Wheels[3]})
        wheel->SetEnabled(false);
    EXPECT_EQ(body.GetVehicle(), nullptr);
    EXPECT_EQ(body.GetVehicleIndex(), -1);
    EXPECT_EQ(PhysicsManager::GetVehicleCount(), 0);
}

// A vehicle grown by a wheel is a new kit vehicle: the wheels already there
// keep the torques and steering their scripts gave them.
TEST_F(WheelColliderTest, WheelsKeepTheirTorquesWhenAnotherJoinsAndAFreedSlotStartsWithNone)
{
    Rigidbody& body = Car(Vector3f(0, 2, 0));
    m_Wheels[0]->SetMotorTorque(300.0f);
    m_Wheels[1]->SetBrakeTorque(200.0f);
    m_Wheels[2]->SetSteerAngle(20.0f);
    // Only compared below, never followed: once the fifth wheel has joined, the body has another
    // vehicle.
    PxVehicleNoDrive* before = body.GetVehicle();
    // All four slots are taken, so this wheel forces a growth.
    WheelCollider& added = AddWheel(body, Vector3f(0, 0, 2));
    ASSERT_NE(body.GetVehicle(), before) << "the vehicle was made again";
    // The values are read here, before the second half of the test changes them. The last two rows
    // check that carrying values over fills only the slots that existed before.
    const struct
    {
        const char* name;
        float got, wanted;
    } kept[] = {
        {"motor torque", m_Wheels[0]->GetMotorTorque(), 300.0f},
        {"brake torque", m_Wheels[1]->GetBrakeTorque(), 200.0f},
        {"steer angle", m_Wheels[2]->GetSteerAngle(), 20.0f},
        {"the new wheel's motor torque", added.GetMotorTorque(), 0.0f},
        {"the new wheel's brake torque", added.GetBrakeTorque(), 0.0f},
    };
    for (const auto& k : kept)
        EXPECT_NEAR(k.got, k.wanted, 1e-3f) << k.name;

    // A wheel taking the slot a leaving wheel freed starts as a new wheel
    // does, not with what the scripts gave the one that left.
    m_Wheels[1]->SetMotorTorque(250.0f);
    // Written straight into the slot, as no step runs here to spin the wheel. 12 rad/s is about
    // 115 rpm, so a speed left over from the old wheel would show in GetRpm().
    body.GetVehicle()->mWheelsDynData.setWheelRotationSpeed(1, 12.0f);
    m_Wheels[1]->SetEnabled(false);
    m_Wheels[2]->SetEnabled(false);
    // With slots 1 and 2 both free, the lower one is filled first. Slot 1 last held a motor torque
    // of 250, a brake torque of 200 and the spin; slot 2 held a steer angle of 20.
    WheelCollider& inSlot1 = AddWheel(body, Vector3f(0, 0, -2));
    WheelCollider& inSlot2 = AddWheel(body, Vector3f(0, 0, -3));
    ASSERT_EQ(inSlot1.GetWheelIndex(), 1);
    ASSERT_EQ(inSlot2.GetWheelIndex(), 2);
    EXPECT_EQ(inSlot1.GetMotorTorque(), 0.0f);
    EXPECT_EQ(inSlot1.GetBrakeTorque(), 0.0f);
    EXPECT_EQ(inSlot1.GetRpm(), 0.0f);
    EXPECT_EQ(inSlot2.GetSteerAngle(), 0.0f);
}

TEST_F(WheelColliderTest, TheTwentyFirstWheelOfABodyIsRefused)
{
    // Made without wheels, since the usual four would count towards the twenty.
    Rigidbody& body = Car(Vector3f(0, 2, 0), 1000, false);
    for (int i = 0; i < 20; i++)
        AddWheel(body, Vector3f(0.1f * i, 0, 0));
    LogCapture log;
    WheelCollider& extra = AddWheel(body, Vector3f(0, 0, 1));
    EXPECT_NE(log.Text().find("Could not create wheel collider.  Maximum number of wheels per actor is 20."), std::string::npos);
    EXPECT_EQ(extra.GetWheelIndex(), -1);
    // The refused wheel stays a child of the body in the hierarchy but is not attached to it, just
    // like a wheel that has no body at all.
    EXPECT_EQ(extra.GetRigidbody(), nullptr);
    EXPECT_EQ(body.GetVehicle()->getNbWheels(), 20u);
    EXPECT_EQ(PhysicsManager::GetVehicleCount(), 1) << "each growth replaced the vehicle before";
}

struct SteerCase
{
    float degrees, steered;
};

TEST_F(WheelColliderTest, SetterClampsReachTheKitAsTheyAreStored)
{
    Rigidbody& body = Car(Vector3f(0, 2, 0));
    WheelCollider& wheel = *m_Wheels[0];
    // Angles are limited to a full turn either way, so 400 becomes 360, and a NaN becomes 0
    // instead of reaching the kit.
    const SteerCase steers[] = {{400, 360}, {-400, -360}, {NAN, 0}, {1e-6f, 0}, {-1e-6f, 0}, {30, 30}};
    for (const SteerCase& c : steers)
    {
        wheel.SetSteerAngle(c.degrees);
        EXPECT_NEAR(wheel.GetSteerAngle(), c.steered, 1e-3f) << c.degrees;
        // The component speaks degrees and the kit radians: 30 degrees arrive as 0.5236.
        EXPECT_NEAR(body.GetVehicle()->getSteerAngle(0), c.steered / 180.0f * 3.1415927f, 1e-5f) << c.degrees;
    }

    wheel.SetMass(0);
    EXPECT_EQ(wheel.GetMass(), 1e-5f);
    EXPECT_EQ(Sim(body).getWheelData(0).mMass, 1e-5f);
    wheel.SetMass(30);
    // The moment of inertia of a solid disc, half the mass times the radius squared: 0.5 * 30 *
    // 0.5 * 0.5 = 3.75. It must follow each change of mass.
    EXPECT_FLOAT_EQ(Sim(body).getWheelData(0).mMOI, 0.5f * 30 * 0.25f);
    wheel.SetWheelDampingRate(0);
    EXPECT_EQ(wheel.GetWheelDampingRate(), 0.001f);
    EXPECT_EQ(Sim(body).getWheelData(0).mDampingRate, 0.001f);

    JointSpring spring;
    spring.spring = 20000, spring.damper = 1000, spring.targetPosition = 0.25f;
    wheel.SetSuspensionSpring(spring);
    wheel.SetSuspensionDistance(0.4f);
    const PxVehicleSuspensionData& suspension = Sim(body).getSuspensionData(0);
    EXPECT_EQ(suspension.mSpringStrength, 20000.0f);
    // The target position splits the travel: the target's fraction is droop and the rest is
    // compression. With 0.25 of 0.4 that is 0.1 of droop and 0.3 of compression, together the
    // whole distance. The distance is set after the spring, so its setter has to apply the stored
    // target again.
    EXPECT_FLOAT_EQ(suspension.mMaxCompression, 0.75f * 0.4f);
    EXPECT_FLOAT_EQ(suspension.mMaxDroop, 0.25f * 0.4f);
    wheel.SetForceAppPointDistance(0.2f);
    const PxVec3 centre = Sim(body).getWheelCentreOffset(0);
    // The distance is measured up from the wheel's lowest point, which is one radius (0.5) below
    // the centre. A distance of 0.2 therefore puts the point 0.3 below the centre.
    EXPECT_NEAR(Sim(body).getTireForceAppPointOffset(0).y, centre.y - (0.5f - 0.2f), 1e-5f) << "forces apply above the wheel's bottom";

    wheel.SetMotorTorque(120);
    wheel.SetBrakeTorque(40);
    EXPECT_EQ(body.GetVehicle()->getDriveTorque(0), 120.0f);
    EXPECT_EQ(wheel.GetBrakeTorque(), 40.0f);
}

// The first stored form a wheel can have, with chosen values.
struct StoredWheel
{
    static const char* GetTypeString() { return "WheelCollider"; }
    // Each call pairs a field with its stored name, so a test damages or changes a field and
    // leaves the names alone.
    template<class T> void Transfer(T& transfer)
    {
        transfer.Transfer(center, "m_Center");
        transfer.Transfer(radius, "m_Radius");
        transfer.Transfer(spring, "m_SuspensionSpring");
        transfer.Transfer(distance, "m_SuspensionDistance");
        transfer.Transfer(forceAt, "m_ForceAppPointDistance");
        transfer.Transfer(mass, "m_Mass");
        transfer.Transfer(damping, "m_WheelDampingRate");
        transfer.Transfer(forward, "m_ForwardFriction");
        transfer.Transfer(sideways, "m_SidewaysFriction");
        transfer.Transfer(enabled, "m_Enabled");
    }
    // The defaults describe a valid wheel, and the two curves equal those of
    // WheelFrictionCurve::SetToDefault. A test sets just the fields it is about.
    Vector3f center = Vector3f::zero;
    float radius = 0.5f;
    JointSpring spring{35000, 4500, 0.5f};
    float distance = 0.3f, forceAt = 0, mass = 20, damping = 0.25f;
    WheelFrictionCurve forward = WheelFrictionCurve::Make(0.4f, 1, 0.8f, 0.5f, 1);
    WheelFrictionCurve sideways = WheelFrictionCurve::Make(0.2f, 1, 0.5f, 0.75f, 1);
    bool enabled = true;
};

// The stored damping rate, and one a script set, are the rate the kit
// wheel is made with, as the other stored values are.
TEST_F(WheelColliderTest, ALoadedOrSetDampingRateIsTheRateTheWheelIsMadeWith)
{
    Rigidbody& body = Car(Vector3f(0, 2, 0), 1000, false);
    GameObject& wheelObject = MakeObject("Loaded", nullptr);
    wheelObject.GetComponentTransform().SetParent(&body.GetTransform());
    // Produced without a game object, so that the stored values can be read in before the wheel is
    // attached and awake, in the order of a load. AddComponent() would have made the wheel with
    // its defaults first.
    WheelCollider& wheel = *static_cast<WheelCollider*>(Object::Produce(WheelCollider::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    StoredWheel stored;
    stored.damping = 1;
    ReadStoredThroughSafeReader(stored, wheel);
    GameObject::AddComponentInternal(wheelObject, wheel);
    wheel.AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_EQ(wheel.GetWheelIndex(), 0);
    EXPECT_EQ(wheel.GetWheelDampingRate(), 1.0f);
    EXPECT_EQ(Sim(body).getWheelData(0).mDampingRate, 1.0f) << "a loaded wheel runs with its stored rate";
    wheel.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(Sim(body).getWheelData(0).mDampingRate, 1.0f) << "awake in a vehicle applies every stored value";
    wheel.SetWheelDampingRate(2.0f);
    // This is the body's only wheel, so disabling it removes the vehicle and enabling it builds a
    // new one. The rate of 2 can then only come from the component.
    wheel.SetEnabled(false);
    wheel.SetEnabled(true);
    ASSERT_EQ(wheel.GetWheelIndex(), 0);
    EXPECT_EQ(Sim(body).getWheelData(0).mDampingRate, 2.0f) << "a wheel made again keeps the rate a script set";
}

TEST_F(WheelColliderTest, DamagedStoredWheelsAreMadeSafeAsTheyAreRead)
{
    GameObject& gameObject = MakeObject("Read", nullptr);
    WheelCollider& wheel = *static_cast<WheelCollider*>(Object::Produce(WheelCollider::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    StoredWheel stored;
    stored.center = Vector3f(NAN, 1, INFINITY);
    stored.radius = NAN;
    // One kind of damage per member: an infinite spring, a negative damper and a target beyond the
    // travel.
    stored.spring = JointSpring{INFINITY, -5, 1.5f};
    stored.distance = INFINITY;
    stored.mass = 0;
    stored.damping = -1;
    stored.forward.m_Stiffness = NAN;
    ReadStoredThroughSafeReader(stored, wheel);
    EXPECT_EQ(wheel.GetCenter(), Vector3f(0, 1, 0)) << "at the transform on the damaged axes";
    // Two rules apply. A value that is not finite falls back to its default, here 0.5 for the NaN
    // radius. A finite value out of range moves to the nearest limit, as the damper goes from -5
    // to 0 and the mass from 0 to 1e-5.
    EXPECT_EQ(wheel.GetRadius(), 0.5f);
    EXPECT_EQ(wheel.GetSuspensionSpring().spring, 35000.0f);
    EXPECT_EQ(wheel.GetSuspensionSpring().damper, 0.0f);
    EXPECT_EQ(wheel.GetSuspensionSpring().targetPosition, 1.0f) << "the target is a fraction of the travel";
    EXPECT_EQ(wheel.GetSuspensionDistance(), 0.3f);
    EXPECT_EQ(wheel.GetMass(), 1e-5f);
    EXPECT_EQ(wheel.GetWheelDampingRate(), 0.001f);
    EXPECT_EQ(wheel.GetForwardFriction().m_Stiffness, 1.0f);
    EXPECT_EQ(wheel.GetForwardFriction().m_ExtremumSlip, 0.4f);
    GameObject::AddComponentInternal(gameObject, wheel);
}

TEST_F(WheelColliderTest, SubstepsAreCheckedAndResetWhenAWheelJoins)
{
    Rigidbody& body = Car(Vector3f(0, 2, 0));
    PxReal threshold;
    PxU32 below, above;
    // Below the threshold speed the kit takes the first count of sub-steps, and above it the
    // second: 5 at low speed and 1 at high speed by default.
    Sim(body).getSubStepCount(threshold, below, above);
    EXPECT_EQ(threshold, 5.0f);
    EXPECT_EQ(below, 5u);
    EXPECT_EQ(above, 1u);
    {
        LogCapture log;
        m_Wheels[0]->ConfigureVehicleSubsteps(0, 5, 1);
        // A count of 0 would leave the vehicle without a sub-step at low speed, so the whole
        // configuration is refused, not just the bad number.
        m_Wheels[0]->ConfigureVehicleSubsteps(10, 0, 1);
        EXPECT_NE(log.Text().find("Invalid configuration of vehicle substeps."), std::string::npos);
    }
    Sim(body).getSubStepCount(threshold, below, above);
    EXPECT_EQ(below, 5u) << "a refused configuration changes nothing";
    // The call goes through one wheel, but the setting belongs to the vehicle and holds for all of
    // its wheels.
    m_Wheels[2]->ConfigureVehicleSubsteps(10, 8, 3);
    Sim(body).getSubStepCount(threshold, below, above);
    EXPECT_EQ(threshold, 10.0f);
    EXPECT_EQ(below, 8u);
    // The vehicle grows and the new one starts with 5, 5 and 1, so a script with its own
    // configuration has to give it again after a wheel joins.
    AddWheel(body, Vector3f(0, 0, 0));
    Sim(body).getSubStepCount(threshold, below, above);
    EXPECT_EQ(threshold, 5.0f);
    EXPECT_EQ(below, 5u);
    EXPECT_EQ(above, 1u);
}

TEST_F(WheelColliderTest, AWheelScaledTwiceInYHasTwiceTheRadiusAndTravel)
{
    Rigidbody& body = Car(Vector3f(0, 2, 0), 1000, false);
    WheelCollider& plain = AddWheel(body, Vector3f(-1, 0, 0));
    WheelCollider& tall = AddWheel(body, Vector3f(1, 0, 0), Vector3f(1, 2, 1));
    // Taken once both wheels have joined, as the second one replaced the vehicle. Changing the
    // scale further down keeps the vehicle, so the reference stays good.
    const PxVehicleWheelsSimData& sim = Sim(body);
    const PxU32 a = static_cast<PxU32>(plain.GetWheelIndex()), b = static_cast<PxU32>(tall.GetWheelIndex());
    EXPECT_FLOAT_EQ(sim.getWheelData(b).mRadius, 2 * sim.getWheelData(a).mRadius);
    const auto travel = [&](PxU32 i) { return sim.getSuspensionData(i).mMaxCompression + sim.getSuspensionData(i).mMaxDroop; };
    EXPECT_FLOAT_EQ(travel(b), 2 * travel(a));
    // The inertia grows with the square of the radius while the mass stays: for 20 kg, radius 0.5
    // gives 2.5 and radius 1 gives 10.
    EXPECT_FLOAT_EQ(sim.getWheelData(b).mMOI, 4 * sim.getWheelData(a).mMOI);

    // Scaling later follows through the transform change.
    plain.GetComponentTransform().SetLocalScale(Vector3f(1, 3, 1));
    // Three times the unscaled radius of 0.5; the travel of 0.3 likewise becomes 0.9.
    EXPECT_FLOAT_EQ(sim.getWheelData(a).mRadius, 1.5f);
    EXPECT_FLOAT_EQ(travel(a), 0.9f);
}

TEST_F(WheelColliderTest, SprungMassesShareTheBodyAndFallBackToEvenSharesOutsideTheFootprint)
{
    Rigidbody& body = Car(Vector3f(0, 2, 0), 1200);
    float sum = 0;
    for (WheelCollider* wheel : m_Wheels)
    {
        EXPECT_NEAR(wheel->GetSprungMass(), 300.0f, 0.5f) << "the box's centre is the wheels' centre";
        sum += wheel->GetSprungMass();
    }
    EXPECT_NEAR(sum, 1200.0f, 0.5f);

    // Towards the front the front wheels carry more; the total stays.
    body.SetCenterOfMass(Vector3f(0, 0, 0.6f));
    EXPECT_GT(m_Wheels[0]->GetSprungMass(), 2 * m_Wheels[2]->GetSprungMass());
    sum = 0;
    for (WheelCollider* wheel : m_Wheels)
        sum += wheel->GetSprungMass();
    EXPECT_NEAR(sum, 1200.0f, 1.0f);

    // Outside the footprint some share would be negative.
    body.SetCenterOfMass(Vector3f(0, 0, 5));
    for (WheelCollider* wheel : m_Wheels)
        EXPECT_FLOAT_EQ(wheel->GetSprungMass(), 300.0f);
    // The centre of mass is still outside, so the new mass is also split evenly.
    body.SetMass(400);
    EXPECT_FLOAT_EQ(m_Wheels[0]->GetSprungMass(), 100.0f) << "a new body mass is shared anew";
}

// The forward force follows the sign of its slip, while the sideways force opposes its own; the
// expected values carry those signs.
struct TireCase
{
    const char* name;
    float longSlip, latSlip, forwardStiffness;
    float longForce, latForce;  // for a load of 1000
};

TEST_F(WheelColliderTest, TheTireModelScalesTheLoadByTheCurvesInsideTheFrictionEllipse)
{
    GameObject& gameObject = MakeObject("Tire", nullptr);
    WheelCollider& wheel = *static_cast<WheelCollider*>(AddComponent(gameObject, "WheelCollider"));
    // At both extremes each curve gives 1, which asks for 1000 in each direction, 1414 together.
    // Scaled back onto the ellipse, each direction keeps 707.1.
    const float kDiagonal = 1000.0f / std::sqrt(2.0f);
    // A slip of 0.2 is half the forward extremum of 0.4, and the curve gives 0.5 + 0.25 - 0.125 =
    // 0.625 there, so 625 of the load of 1000. Stiffness 2 doubles that to 1250, which stays uncut
    // because the ellipse grows with the stiffness.
    const TireCase cases[] = {
        {"rolling", 0, 0, 1, 0, 0},
        {"spinning forward", 0.2f, 0, 1, 625, 0},
        {"locked", -0.2f, 0, 1, -625, 0},
        {"sliding sideways", 0, 0.1f, 1, 0, -625},
        {"both at their extremum: on the ellipse", 0.4f, 0.2f, 1, kDiagonal, -kDiagonal},
        {"a stiffer forward curve", 0.2f, 0, 2, 1250, 0},
    };
    for (const TireCase& c : cases)
    {
        WheelFrictionCurve forward = wheel.GetForwardFriction();
        forward.m_Stiffness = c.forwardStiffness;
        wheel.SetForwardFriction(forward);
        // The results start at 1, so an output the function forgot to write would not pass for a
        // zero.
        float torque = 1, longForce = 1, latForce = 1, align = 1;
        // Called directly with the wheel as its data; neither a body nor a vehicle is needed. The
        // friction of 0.3 passed first does not scale the result, as the cases expect forces from
        // load and curves alone.
        WheelCollider::VehicleComputeTireForce(&wheel, 0.3f, c.longSlip, c.latSlip, 0.2f, 50, 0.5f, 2, 900, 1.1f, 1000, 9.81f, 0.1f,
                                               torque, longForce, latForce, align);
        EXPECT_NEAR(longForce, c.longForce, 0.01f) << c.name;
        EXPECT_NEAR(latForce, c.latForce, 0.01f) << c.name;
        // The torque is the force times the wheel radius of 0.5 with the sign turned: 625 gives
        // -312.5.
        EXPECT_NEAR(torque, -c.longForce * 0.5f, 0.01f) << c.name << ": the tire turns the wheel against its force";
        EXPECT_EQ(align, 0.0f) << c.name;
    }
}

// --- On the simulation back-end ---

TEST_F(WheelColliderTest, ACarAtRestSinksOnEachSpringByItsShareOfTheWeight)
{
    Ground();
    // Radius 0.5 plus travel 0.3 reach 0.8 below the body's origin, so the car starts 0.1 above
    // the ground and drops onto its springs.
    Rigidbody& body = Car(Vector3f(0, 0.9f, 0));
    Steps(250);
    ASSERT_LT(Magnitude(body.GetVelocity()), 0.01f) << "settled";
    for (WheelCollider* wheel : m_Wheels)
    {
        ASSERT_TRUE(wheel->IsGrounded());
        // From full droop (the spring's free length) to where the wheel
        // stands on the ground, in the world.
        const float top = wheel->GetGlobalCenter().y;
        // The spring is free when the centre is radius plus travel above the ground, and every bit
        // lower is compression. With 250 kg on a spring of 35000 that is 2452.5 / 35000, about
        // 0.07, so the centre settles near 0.73.
        const float compression = wheel->GetRadius() + wheel->GetSuspensionDistance() - top;
        const float expected = wheel->GetSprungMass() * kGravity / wheel->GetSuspensionSpring().spring;
        EXPECT_NEAR(compression, expected, 0.05f * expected) << "wheel " << wheel->GetWheelIndex();

        WheelHit hit;
        ASSERT_TRUE(wheel->GetGroundHit(hit));
        EXPECT_NEAR(hit.force, wheel->GetSprungMass() * kGravity, 0.05f * wheel->GetSprungMass() * kGravity);
        EXPECT_NEAR(hit.point.y, 0.0f, 1e-4f);
        EXPECT_NEAR(hit.normal.y, 1.0f, 1e-6f);
        EXPECT_NEAR(hit.forwardDir.z, 1.0f, 1e-3f);
        // An ASSERT, because the next line follows the pointer.
        ASSERT_NE(hit.collider, nullptr);
        EXPECT_EQ(hit.collider->GetGameObject().GetName(), std::string("Ground"));
        Vector3f position;
        Quaternionf rotation;
        wheel->GetWorldPose(position, rotation);
        EXPECT_NEAR(position.y, wheel->GetRadius() + hit.point.y, 1e-3f) << "the drawn wheel stands on the ground";
    }
}

TEST_F(WheelColliderTest, ACarAcceleratesUnderMotorTorqueAndStopsUnderBrakeTorque)
{
    Ground();
    Rigidbody& body = Car(Vector3f(0, 0.8f, 0));
    // Lets the springs settle first, so that the distance and speed below come from the motor
    // alone.
    Steps(100);
    const float startZ = body.GetPosition().z;
    for (int i = 0; i < 100; i++)
    {
        for (WheelCollider* wheel : m_Wheels)
            wheel->SetMotorTorque(400);
        FixedStep();
    }
    const float speed = body.GetVelocity().z;
    // 1600 / 0.5 is 3200 N on 1000 kg. Over 100 steps of 0.02 s that makes 6.4 m/s at most, just
    // under the upper limit; the lower limit leaves room for what the wheels lose to slip, damping
    // and their own spin.
    EXPECT_GT(speed, 2.0f) << "1600 N m on wheels of 0.5 m push a tonne at most 3.2 m/s^2";
    EXPECT_LT(speed, 6.5f);
    EXPECT_GT(body.GetPosition().z - startZ, 1.0f);
    EXPECT_LT(std::fabs(body.GetVelocity().x), 0.05f) << "straight ahead";
    // Speed over radius gives rad/s, then turns per second, then per minute: 5 m/s is 10 rad/s,
    // about 95.5 rpm.
    const float rolling = speed / 0.5f / (2 * 3.1415927f) * 60;
    EXPECT_NEAR(m_Wheels[0]->GetRpm(), rolling, 0.1f * rolling) << "the wheels roll with the ground";

    for (int i = 0; i < 150; i++)
    {
        for (WheelCollider* wheel : m_Wheels)
        {
            // The motor torque stays until it is changed, so it is cleared or it would work
            // against the brakes.
            wheel->SetMotorTorque(0);
            wheel->SetBrakeTorque(3000);
        }
        FixedStep();
    }
    EXPECT_LT(Magnitude(body.GetVelocity()), 0.05f);
    EXPECT_NEAR(m_Wheels[0]->GetRpm(), 0.0f, 1.0f);
}
} // namespace

namespace WheelColliderTesting
{
// The scene's end empties the vehicle registry but frees no vehicle: each
// stays its body's, whose wheels free it once when they leave (a vehicle
// freed with the scene would be freed again by them).
TEST_F(WheelColliderTest, AVehicleStillRegisteredWhenTheSceneEndsIsFreedOnceByItsWheels)
{
    Rigidbody& car = Car(Vector3f(0, 2, 0));
    // Remembered to show that the body still holds this very vehicle after the scene is gone.
    PxVehicleNoDrive* vehicle = car.GetVehicle();
    ASSERT_NE(vehicle, nullptr);
    EXPECT_EQ(PhysicsManager::GetVehicleCount(), 1);
    PhysicsManager::CleanupDynamicsScene();
    // The new scene starts with an empty registry while the car keeps its old vehicle, so the
    // wheels below leave a vehicle the registry does not know.
    ASSERT_TRUE(PhysicsManager::CreateDynamicsScene(false));
    EXPECT_EQ(PhysicsManager::GetVehicleCount(), 0);
    EXPECT_EQ(PhysicsManager::GetTotalWheelCount(), 0);
    EXPECT_EQ(car.GetVehicle(), vehicle);
    // The wheels leave one by one; the last frees the vehicle.
    for (WheelCollider* wheel : m_Wheels)
        DestroyObjectHighLevel(&wheel->GetGameObject(), true);
    // The pointers in m_Wheels are dangling from here on, as their game objects are destroyed;
    // only the car may still be asked.
    EXPECT_EQ(car.GetVehicle(), nullptr);
    EXPECT_EQ(car.GetVehicleIndex(), -1);
}
} // namespace WheelColliderTesting
