// Effectors and the constant force in a live world: the collider mask and
// contact bookkeeping of the base, then each effector on a small analytic
// scene whose forces are worked out here from its settings.
#include <cmath>
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Physics2D/AreaEffector2D.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/BuoyancyEffector2D.h"
#include "Runtime/Physics2D/ConstantForce2D.h"
#include "Runtime/Physics2D/EdgeCollider2D.h"
#include "Runtime/Physics2D/Physics2DStoredForms.h"
#include "Runtime/Physics2D/Physics2DTestSupport.h"
#include "Runtime/Physics2D/PlatformEffector2D.h"
#include "Runtime/Physics2D/PointEffector2D.h"
#include "Runtime/Physics2D/SurfaceEffector2D.h"
#include "Testing/StoredFormTestSupport.h"

namespace
{
// Has to equal the time FixedStep advances, since the expected velocity changes below are worked
// out as force · kDt / mass.
const float kDt = 0.02f;

// Runs each test with the world marked as playing. The helpers build small scenes whose bodies are
// observed through their Box2D velocities; most scenes sit far apart so that several can share one
// world.
class Effector2DTest : public Physics2DTest
{
public:
    void SetUp() override
    {
        Physics2DTest::SetUp();
        // The flag is global, so its old value is kept here and put back as the last step of
        // TearDown, after the base has taken the scene down.
        m_WasPlaying = IsWorldPlaying();
        SetIsWorldPlaying(true);
    }
    void TearDown() override
    {
        Physics2DTest::TearDown();
        SetIsWorldPlaying(m_WasPlaying);
    }
    template<class T>
    T& Add(GameObject& gameObject)
    {
        // The component is created by class name and the cast is unchecked, so T must be a class
        // registered under that name.
        return *static_cast<T*>(AddComponent(gameObject, T::GetClassStringStatic()));
    }
    // An effector of type T on a static box (no body) used by it.
    template<class T>
    T& MakeEffector(const char* name, const Vector3f& position, const Vector2f& size, bool trigger, BoxCollider2D** outBox = nullptr)
    {
        GameObject& object = MakeObject(name, position);
        BoxCollider2D& box = Add<BoxCollider2D>(object);
        box.SetSize(size);
        box.SetIsTrigger(trigger);
        // The flag is set before the effector exists. Between the two calls the collider counts as
        // used by an effector but has none, so no step may run until the effector is added.
        box.SetUsedByEffector(true);
        if (outBox != nullptr)
            *outBox = &box;
        return Add<T>(object);
    }
    Rigidbody2D& Crate(const char* name, const Vector3f& position, float size = 1.0f)
    {
        Rigidbody2D& body = MakeBody(name, position);
        Add<BoxCollider2D>(body.GetGameObject()).SetSize(Vector2f(size, size));
        return body;
    }
    Rigidbody2D& Ball(const char* name, const Vector3f& position, float radius)
    {
        Rigidbody2D& body = MakeBody(name, position);
        Add<CircleCollider2D>(body.GetGameObject()).SetRadius(radius);
        return body;
    }
    void Steps(int count)
    {
        for (int i = 0; i < count; i++)
            FixedStep();
    }
    static b2Vec2 V(Rigidbody2D& body) { return body.GetBody()->GetLinearVelocity(); }
    // The velocity change over one step of a body the effector already acts on.
    b2Vec2 StepDelta(Rigidbody2D& body)
    {
        // Meant for a body whose contact has already begun, which is why callers run a few steps
        // first; the difference then holds exactly one step of force.
        const b2Vec2 before = V(body);
        FixedStep();
        return V(body) - before;
    }
    // The factor is pi / 180, so 90 degrees becomes about 1.5708 radians.
    static Quaternionf ZTurn(float degrees) { return AxisAngleToQuaternionSafe(Vector3f::zAxis, degrees * 0.017453292f); }
    void NoGravity() { settings->SetGravity(Vector2f(0.0f, 0.0f)); }

    bool m_WasPlaying = false;
};
}

// --- The base: mask, contacts, hooks ---

TEST_F(Effector2DTest, TheColliderMaskDecidesWhoCollidesAndOnlyDynamicBodiesGetContacts)
{
    NoGravity();
    // The zone rides a dynamic body, so that a kinematic body could touch
    // it at all (the library pairs nothing without a dynamic body).
    Rigidbody2D& carrier = MakeBody("Zone");
    BoxCollider2D* zone = &Add<BoxCollider2D>(carrier.GetGameObject());
    zone->SetSize(Vector2f(10, 10));
    zone->SetIsTrigger(true);
    zone->SetUsedByEffector(true);
    AreaEffector2D& area = Add<AreaEffector2D>(carrier.GetGameObject());
    // Without a push the crates stay where they are, so any change in the contacts comes from the
    // filter.
    area.SetForceMagnitude(0.0f);
    Rigidbody2D& inside = Crate("Inside", Vector3f(1, 0, 0));
    Rigidbody2D& masked = Crate("Masked", Vector3f(-1, 0, 0));
    masked.GetGameObject().SetLayer(3);
    Rigidbody2D& kinematic = Crate("Kinematic", Vector3f(0, 2, 0));
    kinematic.SetIsKinematic(true);
    Rigidbody2D& orphan = Crate("Orphan", Vector3f(0, -2, 0));
    // Used by an effector, but none on its object: its side test fails.
    orphan.GetGameObject().QueryComponent<BoxCollider2D>()->SetUsedByEffector(true);
    // Clears bit 3, the layer of the masked crate; the others sit on layers the mask still lets
    // through.
    area.SetColliderMask(~(1 << 3));
    Steps(2);
    const Collider2D* zoneCollider = zone;
    EXPECT_TRUE(manager->IsTouching(zoneCollider, inside.GetGameObject().QueryComponent<BoxCollider2D>()));
    EXPECT_FALSE(manager->IsTouching(zoneCollider, masked.GetGameObject().QueryComponent<BoxCollider2D>()));
    EXPECT_FALSE(manager->IsTouching(zoneCollider, kinematic.GetGameObject().QueryComponent<BoxCollider2D>()));
    EXPECT_FALSE(manager->IsTouching(zoneCollider, orphan.GetGameObject().QueryComponent<BoxCollider2D>()));
    // A refused pair never begins a contact, so nothing but the inside crate may have been
    // recorded.
    ASSERT_EQ(1u, area.GetContacts().size());
    EXPECT_EQ(inside.GetBody(), area.GetContacts()[0].targetBody);

    // The mask opened again: the masked crate's contact begins; the area
    // without its mask goes back to the layer matrix, which lets the
    // kinematic body in as a trigger contact.
    area.SetColliderMask(-1);
    Steps(2);
    // Two and not three: the full mask lets the masked crate in, but the mask test still asks for
    // a dynamic target and so refuses the kinematic crate, and the orphan fails on its own side.
    EXPECT_EQ(2u, area.GetContacts().size());
    area.SetUseColliderMask(false);
    Steps(2);
    EXPECT_TRUE(manager->IsTouching(zoneCollider, kinematic.GetGameObject().QueryComponent<BoxCollider2D>()));

    // Ending contacts leave the list (the last entry moves into the gap).
    masked.GetTransform().SetPosition(Vector3f(40, 0, 0));
    Steps(2);
    for (const Effector2D::EffectorContact& e : area.GetContacts())
        EXPECT_NE(masked.GetBody(), e.targetBody);
}

TEST_F(Effector2DTest, ContactsBegunWhileDisabledAreRecordedWithoutTheBeginHook)
{
    // The belt's top face is at y = 0 and the crate's bottom starts there too, so they touch from
    // the start.
    SurfaceEffector2D& belt = MakeEffector<SurfaceEffector2D>("Belt", Vector3f(0, -0.5f, 0), Vector2f(20, 1), false);
    belt.SetUseFriction(false);
    belt.SetEnabled(false);
    Crate("Crate", Vector3f(0, 0.5f, 0));
    Steps(3);
    // The entry must exist although the belt was disabled when the contact began; without it the
    // belt could not act on the crate after being enabled.
    ASSERT_EQ(1u, belt.GetContacts().size());
    // No hook: the mixed friction of the two 0.4 materials stays.
    EXPECT_NEAR(0.4f, belt.GetContacts()[0].contact->GetFriction(), 1e-6f);
    belt.SetEnabled(true);
    // The setter gets the value it already has; what matters is that the kept contact has friction
    // 0 afterwards.
    belt.SetUseFriction(false);
    EXPECT_EQ(0.0f, belt.GetContacts()[0].contact->GetFriction());
}

// --- Constant force ---

TEST_F(Effector2DTest, AConstantForceActsOnlyOnItsOwnObjectsBodyWithTorqueInRadians)
{
    NoGravity();
    Rigidbody2D& body = Crate("Drifter", Vector3f::zero);
    ConstantForce2D& force = Add<ConstantForce2D>(body.GetGameObject());
    // 180 degrees is pi radians, the torque the expected spin below is computed from.
    force.SetTorque(180.0f);
    force.SetForce(Vector2f(2, 0));
    // The crate is not turned, so its own axes match the world's and this force shows up in y
    // alone, apart from the world force in x.
    force.SetRelativeForce(Vector2f(0, 3));
    const float inertia = body.GetBody()->GetInertia();
    const float mass = body.GetBody()->GetMass();
    // Box2D multiplies the spin by this factor after adding the torque, so the expected value
    // needs it as well.
    const float damping = 1.0f / (1.0f + kDt * body.GetBody()->GetAngularDamping());
    // Called by hand so that the force is applied exactly once before the step that integrates it.
    force.FixedUpdate();
    FixedStep();
    EXPECT_NEAR(3.14159265f * kDt / inertia * damping, body.GetBody()->GetAngularVelocity(), 1e-5f);
    EXPECT_NEAR(2 * kDt / mass, V(body).x, 1e-5f);
    EXPECT_NEAR(3 * kDt / mass, V(body).y, 1e-5f);

    // The fixed behaviour manager runs it while enabled.
    const b2Vec2 before = V(body);
    GetFixedBehaviourManager().Update();
    FixedStep();
    EXPECT_GT(V(body).x, before.x);
    force.SetEnabled(false);
    // Taken after disabling. With no gravity and no force the velocity must come out of the next
    // step bit for bit the same, hence the exact comparison.
    const b2Vec2 disabled = V(body);
    GetFixedBehaviourManager().Update();
    FixedStep();
    EXPECT_EQ(disabled.x, V(body).x);

    // A body on the parent is not used.
    Rigidbody2D& parent = Crate("Parent", Vector3f(10, 0, 0));
    GameObject& child = MakeObject("Child", Vector3f(10, 0, 0));
    child.GetComponentTransform().SetParent(&parent.GetTransform());
    // The child has no Rigidbody2D of its own. A force of 100 would show clearly on the parent if
    // it were passed up the hierarchy.
    ConstantForce2D& childForce = Add<ConstantForce2D>(child);
    childForce.SetForce(Vector2f(100, 0));
    childForce.FixedUpdate();
    FixedStep();
    EXPECT_EQ(0.0f, V(parent).x);

    // Old data with non-finite values reads back as zero.
    childForce.SetForce(Vector2f(NAN, 1));
    childForce.SetRelativeForce(Vector2f(1, INFINITY));
    childForce.SetTorque(NAN);
    // The setters let these values through and CheckConsistency replaces them. One bad component
    // clears the whole vector: (NaN, 1) becomes (0, 0), not (0, 1).
    childForce.CheckConsistency();
    EXPECT_EQ(Vector2f(0, 0), childForce.GetForce());
    EXPECT_EQ(Vector2f(0, 0), childForce.GetRelativeForce());
    EXPECT_EQ(0.0f, childForce.GetTorque());
}

// --- Area ---

TEST_F(Effector2DTest, AnAreaPushesEachDynamicBodyOnceAlongItsTurnedOrGlobalAngle)
{
    NoGravity();
    // The local angle adds to the object's turn, the global one ignores it: turn 90 with angle 90
    // pushes along 180 degrees, so (-1, 0). In the last row 400 is limited to 359.9999, almost
    // exactly +x; taken as 40 degrees it would push partly upwards and fail.
    const struct
    {
        float turn;
        bool global;
        float angle;
        float expectX, expectY;
    } rows[] = {
        {0, false, 0, 1, 0}, {90, false, 0, 0, 1}, {90, true, 0, 1, 0}, {90, false, 90, -1, 0}, {0, true, 400, 1, 0},
    };
    float x = 0.0f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "turn " << row.turn << " global " << row.global << " angle " << row.angle);
        // Moves each row to its own place, so the earlier areas, which stay in the world, do not
        // reach the new crate.
        x += 100.0f;
        AreaEffector2D& area = MakeEffector<AreaEffector2D>("Wind", Vector3f(x, 0, 0), Vector2f(10, 10), true);
        area.GetGameObject().GetComponentTransform().SetRotation(ZTurn(row.turn));
        area.SetUseGlobalAngle(row.global);
        area.SetForceAngle(row.angle);
        Rigidbody2D& crate = Crate("Crate", Vector3f(x, 0, 0));
        Steps(2);
        const b2Vec2 delta = StepDelta(crate);
        // The default magnitude 10 over one step gives 0.2 / mass.
        const float expected = 10.0f * kDt / crate.GetBody()->GetMass();
        EXPECT_NEAR(row.expectX * expected, delta.x, 1e-4f);
        EXPECT_NEAR(row.expectY * expected, delta.y, 1e-4f);
    }
    AreaEffector2D& stored = MakeEffector<AreaEffector2D>("Stored", Vector3f(-100, 0, 0), Vector2f(1, 1), true);
    stored.SetForceAngle(400.0f);
    EXPECT_FLOAT_EQ(359.9999f, stored.GetForceAngle());
    // A non-finite magnitude is refused by the setter and the default 10 stays.
    stored.SetForceMagnitude(NAN);
    EXPECT_EQ(10.0f, stored.GetForceMagnitude());
    // The setter takes the out-of-range target; CheckConsistency turns it into 0.
    stored.SetForceTarget(7);
    stored.CheckConsistency();
    EXPECT_EQ(0, stored.GetForceTarget());

    // Kinematic bodies are neither pushed nor damped.
    AreaEffector2D& still = MakeEffector<AreaEffector2D>("Still", Vector3f(-200, 0, 0), Vector2f(10, 10), true);
    still.SetDrag(5.0f);
    // With the mask on, the filter would refuse the kinematic crate and the test would pass
    // without the effector meeting it. The layer matrix lets it in.
    still.SetUseColliderMask(false);
    Rigidbody2D& kinematic = Crate("Kinematic", Vector3f(-200, 0, 0));
    kinematic.SetIsKinematic(true);
    // A drag of 5 would cut this speed by about a tenth per step, so an unchanged 0.5 shows that
    // the body was skipped.
    SetLinearVelocity(*kinematic.GetBody(), b2Vec2(0.5f, 0));
    Steps(3);
    EXPECT_EQ(0.5f, V(kinematic).x);
}

TEST_F(Effector2DTest, AnAreasColliderTargetActsAtTheCombinedBoundsOfAllTheBodysShapes)
{
    NoGravity();
    for (const int target : {0, 1})
    {
        SCOPED_TRACE(target);
        const float x = target * 100.0f;
        AreaEffector2D& area = MakeEffector<AreaEffector2D>("Lift", Vector3f(x, 0, 0), Vector2f(20, 20), true);
        area.SetUseGlobalAngle(true);
        area.SetForceAngle(90.0f);
        area.SetForceTarget(target);
        // A 2 × 2 box at the origin and a unit box at x = 3: the mass centre
        // is at x = 0.6, the combined bounds' centre at x = 1.25.
        Rigidbody2D& body = Crate("Dumbbell", Vector3f(x, 0, 0), 2.0f);
        GameObject& side = MakeObject("Side", Vector3f(x + 3, 0, 0));
        side.GetComponentTransform().SetParent(&body.GetTransform());
        Add<BoxCollider2D>(side);
        Steps(3);
        // One contact per shape. The spin check below also shows that two contacts of one body
        // still give a single push.
        ASSERT_EQ(2u, area.GetContacts().size());
        // The areas are 4 and 1, so the centre is (4 · 0 + 1 · 3) / 5 = 0.6.
        EXPECT_NEAR(0.6f, body.GetBody()->GetLocalCenter().x, 1e-4f);
        const float omega = body.GetBody()->GetAngularVelocity();
        if (target == 0)
        {
            // A force through the mass centre gives no spin.
            EXPECT_NEAR(0.0f, omega, 1e-5f);
        }
        else
        {
            // One push per step: F·(1.25 + skin − 0.6) / I per step.
            EXPECT_GT(omega, 0.0f);
            const float delta = body.GetBody()->GetAngularVelocity();
            FixedStep();
            // GetInertia is taken about the body's origin. Subtracting mass · 0.6², which is mass
            // · 0.36, moves it to the mass centre, about which the body turns.
            const float inertia = body.GetBody()->GetInertia() - body.GetBody()->GetMass() * 0.36f;
            // The shapes span x = -1 to 3.5, so the force acts at 1.25, which is 1.25 - 0.6 = 0.65
            // from the mass centre. The upward force of 10 thus gives a torque of 6.5.
            EXPECT_NEAR(10.0f * 0.65f * kDt / inertia, body.GetBody()->GetAngularVelocity() - delta, 2e-3f);
        }
    }
}

// --- Point ---

TEST_F(Effector2DTest, APointPullsTowardItsSourceWithTheModesFallOffAndNothingAtTheSource)
{
    NoGravity();
    // Mode 0 is constant, mode 1 divides by the distance and mode 2 by its square: at distance 3
    // the factors are 1, 1/3 and 1/9. Closer than 1 the factor stays at 1, and at the source
    // itself there is no direction and so no force.
    const struct
    {
        int mode;
        float distance;
        float factor;
    } rows[] = {
        {0, 3, 1}, {1, 3, 1.0f / 3}, {2, 3, 1.0f / 9}, {2, 0.5f, 1}, {1, 0.5f, 1}, {0, 0, 0},
    };
    float y = 0.0f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " at " << row.distance);
        y += 100.0f;
        PointEffector2D& point = MakeEffector<PointEffector2D>("Magnet", Vector3f(0, y, 0), Vector2f(10, 10), true);
        point.SetForceMode(row.mode);
        Rigidbody2D& ball = Ball("Ball", Vector3f(row.distance, y, 0), 0.1f);
        Steps(2);
        const b2Vec2 delta = StepDelta(ball);
        // The ball sits at +x and the default force of 10 pulls it back, hence the minus sign. The
        // tolerance is one percent of the full push because the ball moves a little during the two
        // steps before.
        EXPECT_NEAR(-10.0f * row.factor * kDt / ball.GetBody()->GetMass(), delta.x, 0.01f * 10.0f * kDt / ball.GetBody()->GetMass());
        EXPECT_NEAR(0.0f, delta.y, 1e-4f);
    }

    // On a moving body the source is the body's origin, not the collider's
    // object: a ball between them goes towards the body.
    Rigidbody2D& carrier = MakeBody("Carrier", Vector3f(1, -100, 0));
    // A kinematic carrier stays in place, so the source does not move during the steps.
    carrier.SetIsKinematic(true);
    GameObject& field = MakeObject("Field", Vector3f(-2, -100, 0));
    field.GetComponentTransform().SetParent(&carrier.GetTransform());
    BoxCollider2D& box = Add<BoxCollider2D>(field);
    box.SetSize(Vector2f(10, 10));
    box.SetIsTrigger(true);
    box.SetUsedByEffector(true);
    Add<PointEffector2D>(field);
    Rigidbody2D& between = Ball("Between", Vector3f(0, -100, 0), 0.1f);
    Steps(2);
    EXPECT_GT(StepDelta(between).x, 0.0f);

    PointEffector2D& stored = MakeEffector<PointEffector2D>("Stored", Vector3f(0, -300, 0), Vector2f(1, 1), true);
    stored.SetForceMode(5);
    stored.SetForceSource(5);
    stored.SetForceTarget(5);
    stored.SetDistanceScale(0.0f);
    // The out-of-range fields are not all treated alike: the mode goes to its highest value 2,
    // source and target go to 0, and the scale is raised to the smallest allowed 0.0001.
    stored.CheckConsistency();
    EXPECT_EQ(2, stored.GetForceMode());
    EXPECT_EQ(0, stored.GetForceSource());
    EXPECT_EQ(0, stored.GetForceTarget());
    EXPECT_FLOAT_EQ(0.0001f, stored.GetDistanceScale());
}

// --- Buoyancy ---

TEST_F(Effector2DTest, SubmergedAreasAndCentroidsMatchTheGeometry)
{
    // The bodies supply the fixtures; the transforms are passed in by hand below, so no simulation
    // step is needed.
    Rigidbody2D& crate = Crate("Crate", Vector3f::zero);
    Rigidbody2D& ball = Ball("Ball", Vector3f(10, 0, 0), 1.0f);
    const b2Fixture* box = crate.GetGameObject().QueryComponent<BoxCollider2D>()->GetFixtures()[0];
    const b2Fixture* circle = ball.GetGameObject().QueryComponent<CircleCollider2D>()->GetFixtures()[0];
    const float pi = 3.14159265f;
    // For the half-sunk box the part from -0.5 to 0 has area 0.5 and centre -0.25; with the
    // surface at -0.25 the strip below has area 0.25 and centre -0.375. On its corner the box
    // leaves a triangle 0.7071 deep, whose centroid lies a third of that below the surface. A half
    // disc of radius 1 has its centroid at 4 / (3 pi) from the flat side.
    const struct
    {
        const char* what;
        bool isCircle;
        float turn, surface;
        float area, cx, cy;
    } rows[] = {
        {"box dry", false, 0, -5, 0, 99, 99},
        {"box under", false, 0, 5, 1, 0, 0},
        {"box half", false, 0, 0, 0.5f, 0, -0.25f},
        {"box quarter", false, 0, -0.25f, 0.25f, 0, -0.375f},
        {"box on a corner, half", false, 45, 0, 0.5f, 0, -0.70710678f / 3},
        {"circle dry", true, 0, -5, 0, 99, 99},
        {"circle under", true, 0, 5, pi, 10, 0},
        {"circle half", true, 0, 0, pi / 2, 10, -4.0f / (3 * pi)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        b2Transform transform;
        transform.Set(row.isCircle ? b2Vec2(10, 0) : b2Vec2(0, 0), row.turn * 0.017453292f);
        // A marker value: the dry rows expect 99 back, which means the centroid must stay
        // unwritten when the area is 0.
        b2Vec2 centroid(99, 99);
        const float area = row.isCircle ? CalculateCircleSubmergedArea(transform, circle, row.surface, centroid)
                                        : CalculatePolygonSubmergedArea(transform, box, row.surface, centroid);
        EXPECT_NEAR(row.area, area, 2e-5f);
        EXPECT_NEAR(row.cx, centroid.x, 2e-5f);
        EXPECT_NEAR(row.cy, centroid.y, 2e-5f);
    }
}

TEST_F(Effector2DTest, BuoyancyLiftsBySubmergedAreaAndSkipsSensorsAndMasslessShapes)
{
    const float g = 9.81f;
    // Fully under, the lift is 2 · area · g against a weight of 1 · area · g, leaving +g. Half
    // under, the lift equals the weight and the velocity does not change. In the other two rows
    // the shape gets no lift and the crate falls freely.
    const struct
    {
        const char* what;
        float surface;   // the fluid's top above the crate's centre
        bool sensor, massless;
        float expectedDelta;  // vertical velocity change per step
    } rows[] = {
        // Fluid density 2, crate density 1: lift twice the weight.
        {"under", 5, false, false, g * kDt},
        {"half", 0, false, false, 0},
        {"sensor", 5, true, false, -g * kDt},
        {"auto mass with density 0", 5, false, true, -g * kDt},
    };
    float x = 0.0f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        x += 100.0f;
        BuoyancyEffector2D& water = MakeEffector<BuoyancyEffector2D>("Water", Vector3f(x, 0, 0), Vector2f(20, 20), true);
        water.SetSurfaceLevel(row.surface);
        // Drag would also change the velocity, so it is switched off to leave gravity and lift
        // alone.
        water.SetLinearDrag(0.0f);
        water.SetAngularDrag(0.0f);
        // The water object is at y = 0 with scale 1, so the surface height equals the level that
        // was set.
        EXPECT_NEAR(row.surface, water.GetSurfaceHeight(), 1e-4f);
        Rigidbody2D& crate = Crate("Crate", Vector3f(x, 0, 0));
        BoxCollider2D& box = *crate.GetGameObject().QueryComponent<BoxCollider2D>();
        if (row.sensor)
            box.SetIsTrigger(true);
        if (row.massless)
        {
            crate.SetUseAutoMass(true);
            box.SetDensity(0.0f);
        }
        Steps(2);
        // One step of gravity is about 0.196, so a tolerance of 0.02 still separates rising,
        // floating and falling while allowing for movement in the steps before.
        EXPECT_NEAR(row.expectedDelta, StepDelta(crate).y, 0.02f);
    }

    // An edge in the fluid is touched but never lifted.
    BuoyancyEffector2D& lake = MakeEffector<BuoyancyEffector2D>("Lake", Vector3f(-300, 0, 0), Vector2f(20, 20), true);
    lake.SetSurfaceLevel(5.0f);
    lake.SetLinearDrag(0.0f);
    lake.SetAngularDrag(0.0f);
    Rigidbody2D& plank = MakeBody("Plank", Vector3f(-300, 0, 0));
    const Vector2f ends[] = {Vector2f(-0.5f, 0), Vector2f(0.5f, 0)};
    ASSERT_TRUE(Add<EdgeCollider2D>(plank.GetGameObject()).SetPoints(ends, 2));
    Steps(2);
    // Shows that the plank really touches the water; otherwise its free fall below would prove
    // nothing.
    EXPECT_FALSE(lake.GetContacts().empty());
    EXPECT_NEAR(-g * kDt, StepDelta(plank).y, 0.02f);

    // Setting the density wakes the floating bodies; the surface follows
    // the fluid's y and y scale but not its turn.
    BoxCollider2D* pool = nullptr;
    BuoyancyEffector2D& water = MakeEffector<BuoyancyEffector2D>("Pool", Vector3f(-100, 2, 0), Vector2f(20, 20), true, &pool);
    Rigidbody2D& crate = Crate("Floater", Vector3f(-100, 0, 0));
    Steps(2);
    // Put to sleep by hand, so that being awake on the next check can come from SetDensity alone;
    // no step runs in between.
    crate.GetBody()->SetAwake(false);
    water.SetDensity(3.0f);
    EXPECT_TRUE(crate.GetBody()->IsAwake());
    water.SetSurfaceLevel(1.0f);
    water.GetGameObject().GetComponentTransform().SetLocalScale(Vector3f(1, 3, 1));
    // The object's y plus its y scale times the level: 2 + 3 · 1 = 5. The same value is expected
    // after the 90 degree turn.
    EXPECT_FLOAT_EQ(5.0f, water.GetSurfaceHeight());
    water.GetGameObject().GetComponentTransform().SetRotation(ZTurn(90));
    EXPECT_FLOAT_EQ(5.0f, water.GetSurfaceHeight());
}

// --- Platform ---

TEST_F(Effector2DTest, APlatformLetsBodiesUpThroughAndLandsThemOnTopByItsArcAndTurn)
{
    // The arc is centred on the platform's up direction and holds the directions from which it is
    // solid: 360 blocks from below too, 0 blocks nothing, and a turn of 180 points the solid side
    // downwards.
    const struct
    {
        const char* what;
        float arc, turn;
        bool oneWay;
        float startY, startVY;
        bool endsOnTop;   // at y = 0.5 resting on the top face
        bool passesBelow; // ends below the platform
    } rows[] = {
        {"rising from below passes, then lands", 180, 0, true, -2, 12, true, false},
        {"falling lands", 180, 0, true, 2, 0, true, false},
        {"arc 360 is solid from below", 360, 0, true, -2, 12, false, true},
        {"arc 0 lets everything through", 0, 0, true, 2, 0, false, true},
        {"turned 180 lets falling bodies through", 180, 180, true, 2, 0, false, true},
        {"not one-way is solid", 180, 0, false, -2, 12, false, true},
    };
    float x = 0.0f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        x += 100.0f;
        PlatformEffector2D& platform = MakeEffector<PlatformEffector2D>("Platform", Vector3f(x, 0, 0), Vector2f(4, 0.5f), false);
        platform.GetGameObject().GetComponentTransform().SetRotation(ZTurn(row.turn));
        platform.SetSurfaceArc(row.arc);
        platform.SetUseOneWay(row.oneWay);
        Rigidbody2D& ball = Ball("Ball", Vector3f(x, row.startY, 0), 0.25f);
        SetLinearVelocity(*ball.GetBody(), b2Vec2(0, row.startVY));
        float highest = row.startY;
        // 200 steps are 4 seconds. A ball thrown up at 12 from y = -2 peaks near 5.3 and is back
        // on top after a little over 2 seconds, which leaves time to settle.
        for (int i = 0; i < 200; i++)
        {
            FixedStep();
            highest = std::max(highest, ball.GetBody()->GetPosition().y);
        }
        const float y = ball.GetBody()->GetPosition().y;
        if (row.endsOnTop)
        {
            // Half the platform's height plus the ball's radius, 0.25 + 0.25.
            EXPECT_NEAR(0.5f, y, 0.03f);
        }
        // Covers two cases: a ball from above that fell through, and one from below that was
        // stopped and dropped back.
        if (row.passesBelow)
        {
            EXPECT_LT(y, -0.5f);
        }
        // Ending on top is not enough for a ball that started below; it must also have risen clear
        // of the platform before landing.
        if (row.startVY > 0 && row.endsOnTop)
        {
            EXPECT_GT(highest, 1.0f);
        }
    }
}

TEST_F(Effector2DTest, APlatformsSidesLoseFrictionAndGroupingKeepsNeighboursIgnored)
{
    NoGravity();
    PlatformEffector2D& platform = MakeEffector<PlatformEffector2D>("Ledge", Vector3f::zero, Vector2f(4, 2), false);
    // With one-way off both contacts stay solid, so the friction is the one thing that differs
    // between them.
    platform.SetUseOneWay(false);
    // From the side: a side contact, friction 0.
    Rigidbody2D& pusher = Crate("Pusher", Vector3f(-3, 0, 0));
    // The gap to the platform's left face is 0.5 and the crate covers 0.1 per step, so it arrives
    // well within the 10 steps; the sitter has just 0.1 to go.
    SetLinearVelocity(*pusher.GetBody(), b2Vec2(5, 0));
    // From above: the mixed friction of the two 0.4 materials.
    Rigidbody2D& sitter = Crate("Sitter", Vector3f(0, 1.6f, 0));
    SetLinearVelocity(*sitter.GetBody(), b2Vec2(0, -5));
    Steps(10);
    int sides = 0, tops = 0;
    for (b2Contact* c = world->GetContactList(); c != nullptr; c = c->GetNext())
    {
        // The list also holds pairs whose boxes overlap without the shapes touching, and those say
        // nothing about friction.
        if (!c->IsTouching())
            continue;
        const b2Body* other = c->GetFixtureA()->GetBody() == pusher.GetBody() || c->GetFixtureB()->GetBody() == pusher.GetBody() ? pusher.GetBody() : nullptr;
        if (other != nullptr)
        {
            EXPECT_EQ(0.0f, c->GetFriction());
            sides++;
        }
        else
        {
            EXPECT_NEAR(0.4f, c->GetFriction(), 1e-6f);
            tops++;
        }
    }
    // The counts make sure both kinds of contact occurred; without them an empty list would pass.
    EXPECT_EQ(1, sides);
    EXPECT_EQ(1, tops);

    // Grouping: a body whose contact with one piece of the platform is
    // ignored gets its new contacts with the other pieces ignored too.
    settings->SetGravity(Vector2f(0, -9.81f));
    GameObject& bridge = MakeObject("Bridge", Vector3f(100, 0, 0));
    // Two pieces, each 2 wide, at -1 and +1: together they span x = 98 to 102 and meet at x = 100.
    // Both colliders share the one effector on the bridge.
    for (const float offset : {-1.0f, 1.0f})
    {
        BoxCollider2D& piece = Add<BoxCollider2D>(bridge);
        piece.SetSize(Vector2f(2, 0.5f));
        piece.SetOffset(Vector2f(offset, 0));
        piece.SetUsedByEffector(true);
    }
    PlatformEffector2D& grouped = Add<PlatformEffector2D>(bridge);
    grouped.SetUseOneWayGrouping(true);
    // Rising under the left piece and drifting right across the joint.
    // Its centre is above the left piece's middle when it meets the right
    // piece's side, a contact that alone would be solid.
    Rigidbody2D& jumper = Ball("Jumper", Vector3f(99.0f, -0.6f, 0), 0.25f);
    // The ball moves about 0.08 right and 0.1 up per step. It meets the left piece's underside
    // almost at once and the right piece's side, 0.75 further on, after about ten steps, so the
    // limit of 20 is enough.
    SetLinearVelocity(*jumper.GetBody(), b2Vec2(4, 5));
    bool bothIgnored = false;
    for (int i = 0; i < 20 && !bothIgnored; i++)
    {
        FixedStep();
        int ignored = 0;
        for (b2ContactEdge* edge = jumper.GetBody()->GetContactList(); edge != nullptr; edge = edge->next)
            if (edge->contact->IsTouching() && IsIgnored(*edge->contact))
                ignored++;
        // Both contacts must be ignored in the same step. That state ends when the ball leaves the
        // pieces, so the loop stops as soon as it is seen.
        bothIgnored = ignored == 2;
    }
    EXPECT_TRUE(bothIgnored);
}

// --- Surface ---

TEST_F(Effector2DTest, ASurfaceDrivesAlongItsTangentOncePerContact)
{
    // On top (normal up) the tangent is +x; on the underside -x.
    // Without friction the drive alone sets the speed.
    SurfaceEffector2D& belt = MakeEffector<SurfaceEffector2D>("Belt", Vector3f(0, -0.5f, 0), Vector2f(20, 1), false);
    belt.SetUseFriction(false);
    Rigidbody2D& top = Crate("Top", Vector3f(-5, 0.5f, 0));
    // Each step closes a tenth of the gap to the default speed 1, so after 100 steps next to
    // nothing of it is left. The crate travels less than 2 units and stays on the belt.
    Steps(100);
    EXPECT_NEAR(1.0f, V(top).x, 0.01f);

    // Gravity is turned upwards to press the crate against the ceiling's underside at y = 20,
    // where the normal points down and the drive reverses. The 60 steps leave a gap of about
    // 0.9^60 = 0.002.
    settings->SetGravity(Vector2f(0, 9.81f));
    SurfaceEffector2D& ceiling = MakeEffector<SurfaceEffector2D>("Ceiling", Vector3f(0, 20.5f, 0), Vector2f(20, 1), false);
    ceiling.SetUseFriction(false);
    Rigidbody2D& under = Crate("Under", Vector3f(5, 19.5f, 0));
    Steps(60);
    EXPECT_NEAR(-1.0f, V(under).x, 0.01f);

    // Two shape contacts: two drives in one update, each a tenth of what
    // is left of the speed difference.
    settings->SetGravity(Vector2f(0, -9.81f));
    SurfaceEffector2D& wide = MakeEffector<SurfaceEffector2D>("Wide", Vector3f(100, -0.5f, 0), Vector2f(20, 1), false);
    Rigidbody2D& one = Crate("One", Vector3f(95, 0.5f, 0));
    Rigidbody2D& two = Crate("Two", Vector3f(105, 0.5f, 0));
    GameObject& second = MakeObject("Second", Vector3f(106, 0.5f, 0));
    second.GetComponentTransform().SetParent(&two.GetTransform());
    // The second box is a child of the body at x = 105 and stands on the belt beside the first, so
    // this body has two shape contacts and the other crate one.
    Add<BoxCollider2D>(second);
    Steps(5);
    // The steps are there to begin the contacts; their drive is wiped so that the single update
    // called by hand starts from rest.
    for (Rigidbody2D* body : {&one, &two})
        SetLinearVelocity(*body->GetBody(), b2Vec2(0, 0));
    wide.ContactUpdateCallback(kDt);
    EXPECT_NEAR(0.1f, V(one).x, 1e-4f);
    // The first drive adds 0.1 · 1, the second 0.1 · (1 - 0.1) = 0.09, together 0.19.
    EXPECT_NEAR(0.19f, V(two).x, 1e-4f);

    // A trigger belt has contacts without a surface normal: it drives
    // nothing (the library leaves such a contact's normal unset).
    SurfaceEffector2D& ghost = MakeEffector<SurfaceEffector2D>("Ghost", Vector3f(200, 0, 0), Vector2f(20, 4), true);
    settings->SetGravity(Vector2f(0, 0));
    Rigidbody2D& inside = Crate("Inside", Vector3f(200, 0, 0));
    Steps(3);
    // The contact has to be recorded, so that a crate at rest means it was skipped and not that it
    // was missing.
    ASSERT_EQ(1u, ghost.GetContacts().size());
    EXPECT_EQ(0.0f, V(inside).x);
    EXPECT_EQ(0.0f, V(inside).y);
}

// --- Stored forms ---

TEST_F(Effector2DTest, StoredEffectorsReadTheirFormerNamesAndOldVersionsAndAreClampedAsOutsideData)
{
    GameObject& holder = MakeObject("Stored");
    // Left are the values as written, right the ones expected after reading. The version 1 row
    // stores global as false yet must read true, because that version's angles were world angles.
    const struct
    {
        int version;
        bool global;
        float angle, magnitude;
        int target;
        bool readGlobal;
        float readAngle, readMagnitude;
        int readTarget;
    } areas[] = {
        {1, false, 45, 20, 1, true, 45, 20, 1},           // version 1: world angles, the angle under its former name
        {2, false, 45, 20, 1, false, 45, 20, 1},
        {2, true, 400, NAN, 5, true, 359.9999f, 10, 0},  // clamped; NaN is the default
    };
    for (const auto& row : areas)
    {
        SCOPED_TRACE(testing::Message() << "area v" << row.version << " angle " << row.angle);
        AreaEffector2DStored stored;
        stored.version = row.version;
        stored.useGlobalAngle = row.global;
        stored.forceAngle = row.angle;
        stored.forceMagnitude = row.magnitude;
        stored.forceTarget = static_cast<uint8_t>(row.target);
        // The bits for layers 0 to 3; the mask is read back unchanged in each row.
        stored.colliderMask = BitField(0x0Fu);
        AreaEffector2D& area = Add<AreaEffector2D>(MakeObject("Area"));
        ReadStoredThroughSafeReader(stored, area);
        EXPECT_EQ(row.readGlobal, area.GetUseGlobalAngle());
        EXPECT_FLOAT_EQ(row.readAngle, area.GetForceAngle());
        EXPECT_FLOAT_EQ(row.readMagnitude, area.GetForceMagnitude());
        EXPECT_EQ(row.readTarget, area.GetForceTarget());
        EXPECT_EQ(0x0F, area.GetColliderMask());
    }

    PointEffector2DStored point;
    point.forceMode = 5;
    point.forceSource = 5;
    point.forceTarget = 1;
    point.distanceScale = -3;
    // The rules are the same as in CheckConsistency: mode 5 becomes 2, source 5 becomes 0 and
    // scale -3 becomes 0.0001. The valid target 1 has to survive next to the bad fields.
    PointEffector2D& readPoint = Add<PointEffector2D>(MakeObject("Point"));
    ReadStoredThroughSafeReader(point, readPoint);
    EXPECT_EQ(2, readPoint.GetForceMode());
    EXPECT_EQ(0, readPoint.GetForceSource());
    EXPECT_EQ(1, readPoint.GetForceTarget());
    EXPECT_FLOAT_EQ(0.0001f, readPoint.GetDistanceScale());

    // The same data is written under the current and the former field names, and both must read
    // back alike.
    for (const bool oldNames : {false, true})
    {
        SCOPED_TRACE(oldNames);
        PlatformEffector2DStored platform;
        platform.oldNames = oldNames;
        platform.useOneWay = false;
        platform.useSideFriction = true;
        platform.useSideBounce = true;
        platform.sideArc = 400;
        platform.surfaceArc = NAN;
        PlatformEffector2D& readPlatform = Add<PlatformEffector2D>(MakeObject("Platform"));
        ReadStoredThroughSafeReader(platform, readPlatform);
        EXPECT_FALSE(readPlatform.GetUseOneWay());
        EXPECT_TRUE(readPlatform.GetUseSideFriction());
        EXPECT_TRUE(readPlatform.GetUseSideBounce());
        // A side arc of 400 is cut to the upper limit 180, while the NaN surface arc reads as 0.
        EXPECT_EQ(180.0f, readPlatform.GetSideArc());
        EXPECT_EQ(0.0f, readPlatform.GetSurfaceArc());
    }

    SurfaceEffector2DStored surface;
    surface.forceScale = 3;
    surface.speed = INFINITY;
    SurfaceEffector2D& readSurface = Add<SurfaceEffector2D>(MakeObject("Surface"));
    ReadStoredThroughSafeReader(surface, readSurface);
    // The scale 3 is limited to 1. The infinite speed is dropped for the default 1, the speed the
    // belts above reach.
    EXPECT_EQ(1.0f, readSurface.GetForceScale());
    EXPECT_EQ(1.0f, readSurface.GetSpeed());

    BuoyancyEffector2DStored buoyancy;
    buoyancy.values[1] = NAN;
    buoyancy.values[4] = -720;
    BuoyancyEffector2D& readBuoyancy = Add<BuoyancyEffector2D>(MakeObject("Buoyancy"));
    ReadStoredThroughSafeReader(buoyancy, readBuoyancy);
    // The NaN gives way to the default density 2, the one the buoyancy test counts on. Flow angles
    // may be negative, so -720 stops at the lower limit instead of becoming 0.
    EXPECT_EQ(2.0f, readBuoyancy.GetDensity());
    EXPECT_FLOAT_EQ(-359.9999f, readBuoyancy.GetFlowAngle());

    ConstantForce2DStored force;
    force.force = Vector2f(NAN, 1);
    force.relativeForce = Vector2f(2, 3);
    force.torque = INFINITY;
    ConstantForce2D& readForce = Add<ConstantForce2D>(holder);
    ReadStoredThroughSafeReader(force, readForce);
    // Each field is judged by itself: the NaN clears the whole force vector and the infinite
    // torque becomes 0, but the finite relative force comes through.
    EXPECT_EQ(Vector2f(0, 0), readForce.GetForce());
    EXPECT_EQ(Vector2f(2, 3), readForce.GetRelativeForce());
    EXPECT_EQ(0.0f, readForce.GetTorque());
}
