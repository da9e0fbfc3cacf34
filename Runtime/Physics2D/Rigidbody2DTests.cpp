// Rigidbody2D on the real world: the engine's mass rule (auto-mass and its
// clamps, triggers without mass, the stored mass deciding), kinematic moves
// (short turns, velocities saved across the step), the kinematic switch,
// the freeze constraints and their rebuilt joint, setter clamps and
// non-finite refusals, and the stored forms of both versions.
#include <cmath>
#include "Runtime/Physics2D/Physics2DStoredForms.h"
#include "Runtime/Physics2D/Physics2DTestSupport.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Testing/StoredFormTestSupport.h"

// Each row gets its own body, so no mass, switch or override carries over from the row before.
// With auto-mass off the box only shapes the inertia; with it on the area gives the mass, which is
// then clamped between kMinMass and kMaxMass.
TEST_F(Physics2DTest, TheMassRuleFollowsAutoMassOrTheStoredMass)
{
    struct Row
    {
        const char* what;
        bool autoMass;
        // Half the side of the box: 1.0 gives a 2 by 2 box of area 4, and so the expected mass of
        // 4.
        float half;      // box fixture size (0: none)
        bool sensor;
        float expectedMass;
        // A solid box has inertia m * (w * w + h * h) / 12, so mass 4 and sides 2 give 4 * 8 / 12.
        // A negative value skips the check for the clamped rows.
        float expectedInertia;
    };
    const Row rows[] = {
        {"stored mass decides", false, 0.5f, false, 1.0f, 1.0f / 6.0f},
        {"auto-mass from the area", true, 1.0f, false, 4.0f, 4.0f * 8.0f / 12.0f},
        {"a trigger adds no mass", true, 0.5f, true, 1.0f, 1.0f},
        {"tiny collider clamps", true, 0.001f, false, 0.0001f, -1.0f},
        {"huge collider clamps", true, 2000.0f, false, 1000000.0f, -1.0f},
    };
    for (const Row& row : rows)
    {
        Rigidbody2D& body = MakeBody(row.what);
        body.SetGravityScale(0.0f);
        // The switch is set before the box is added, so adding the fixture has to bring the mass
        // up to date without a further call.
        body.SetUseAutoMass(row.autoMass);
        AddBox(*body.GetBody(), row.half, row.sensor);
        EXPECT_NEAR(row.expectedMass, body.GetBody()->GetMass(), row.expectedMass * 1e-5f) << row.what;
        if (row.autoMass)
        {
            // GetMass returns the component's field, so this shows that the computed and clamped
            // mass is also written back there, not just held by the Box2D body.
            EXPECT_NEAR(row.expectedMass, body.GetMass(), row.expectedMass * 1e-5f) << row.what;
        }
        if (row.expectedInertia > 0.0f)
        {
            EXPECT_NEAR(row.expectedInertia, body.GetInertia(), 1e-5f) << row.what;
        }
        EXPECT_NEAR(0.0f, body.GetCenterOfMass().x, 1e-6f) << row.what;
    }
}

// Covers who owns the mass: auto-mass refuses a written one, and switching it off leaves the last
// computed value as the stored mass until a setter replaces it.
TEST_F(Physics2DTest, MassCannotBeSetWithAutoMassAndOverridesStay)
{
    Rigidbody2D& body = MakeBody("Auto");
    body.SetUseAutoMass(true);
    AddBox(*body.GetBody(), 1.0f);
    LogCapture capture;
    body.SetMass(5.0f);
    EXPECT_EQ(1u, capture.Count("Mass cannot be set on the rigid-body when it is using auto-mass."));
    EXPECT_FLOAT_EQ(4.0f, body.GetMass());
    body.SetUseAutoMass(false);
    EXPECT_FLOAT_EQ(4.0f, body.GetMass());
    body.SetMass(2.0f);
    EXPECT_FLOAT_EQ(2.0f, body.GetBody()->GetMass());
    body.SetInertia(3.0f);
    EXPECT_FLOAT_EQ(3.0f, body.GetInertia());
    // With mass 2, moving the centre by 0.5 is a parallel-axis shift of 2 * 0.25 = 0.5. That shift
    // must not show in the inertia read back, which stays 3 and not 3.5.
    body.SetCenterOfMass(Vector2f(0.5f, 0.0f));
    EXPECT_FLOAT_EQ(0.5f, body.GetCenterOfMass().x);
    EXPECT_NEAR(3.0f, body.GetInertia(), 1e-5f) << "the override stays through the centre's move";
}

// A move is carried out by giving the body, for one step, the velocity that reaches the target.
// The test reads the body before and after that step to tell the borrowed velocity from the body's
// own.
TEST_F(Physics2DTest, MovesTakeTheShortWayAndKeepTheVelocitiesOfTheStep)
{
    Rigidbody2D& body = MakeBody("Mover");
    body.SetGravityScale(0.0f);
    body.SetIsKinematic(true);
    body.SetRotation(170.0f);
    // From 170 to -170 is -340 degrees the long way and +20 the short way, so the turn has to be
    // +20.
    body.MoveRotation(-170.0f);
    EXPECT_NEAR(20.0f / 0.02f, body.GetBody()->GetAngularVelocity() * 57.29578f, 1e-2f);
    FixedStep();
    // The angle runs on past 180 and is not wrapped: 170 plus 1000 degrees per second for 0.02
    // seconds is 190, the same heading as -170.
    EXPECT_NEAR(190.0f, body.GetBody()->GetAngle() * 57.29578f, 1e-3f);

    Rigidbody2D& dynamic = MakeBody("Pushed", Vector3f(5.0f, 0.0f, 0.0f));
    dynamic.SetGravityScale(0.0f);
    dynamic.SetVelocity(Vector2f(1.0f, 0.0f));
    dynamic.MovePosition(Vector2f(6.0f, 2.0f));
    EXPECT_FLOAT_EQ(1.0f, dynamic.GetVelocity().x) << "the saved velocity is read while the move is pending";
    // A second move before the step replaces the first target, so the body ends at x = 5 and not
    // 6.
    dynamic.MovePosition(Vector2f(5.0f, 2.0f));
    // Written while the move is pending, this must go to the saved velocity. Had it driven the
    // step, x would end near 5 + 3 * 0.02 = 5.06.
    dynamic.SetVelocity(Vector2f(3.0f, 0.0f));
    FixedStep();
    EXPECT_NEAR(5.0f, dynamic.GetPosition().x, 1e-4f);
    EXPECT_NEAR(2.0f, dynamic.GetPosition().y, 1e-4f);
    EXPECT_FLOAT_EQ(3.0f, dynamic.GetVelocity().x) << "the velocity written during the move applies after it";
    // Once the move has ended, the Box2D damping must equal the component's drag again.
    EXPECT_FLOAT_EQ(0.0f, dynamic.GetBody()->GetLinearDamping() - dynamic.GetDrag());

    // The turn follows the same pattern: 90 is saved while the move is pending, and the Box2D body
    // itself carries it after the step.
    dynamic.MoveRotation(45.0f);
    dynamic.SetAngularVelocity(90.0f);
    EXPECT_FLOAT_EQ(90.0f, dynamic.GetAngularVelocity());
    FixedStep();
    EXPECT_NEAR(90.0f, dynamic.GetBody()->GetAngularVelocity() * 57.29578f, 1e-3f);
}

TEST_F(Physics2DTest, AMovePendingWhenTheBodyGoesDoesNotReachItsNextBody)
{
    // A moving body told to move, then deactivated before the step and
    // activated again: the new body starts at rest with its own drags, and
    // the old velocities saved by the moves stay with the old body.
    Rigidbody2D& body = MakeBody("Pooled");
    body.SetGravityScale(0.0f);
    body.SetDrag(0.5f);
    body.SetAngularDrag(0.25f);
    body.SetVelocity(Vector2f(2.0f, 0.0f));
    body.SetAngularVelocity(30.0f);
    body.MovePosition(Vector2f(0.0f, 5.0f));
    body.MoveRotation(45.0f);
    // Deactivating destroys the Box2D body and activating creates another, while the component and
    // its stored fields live on. Pending flags and saved velocities sit in the component too, so
    // they have to be dropped with the old body.
    body.GetGameObject().Deactivate(kNormalDeactivate);
    body.GetGameObject().Activate();
    ASSERT_NE(nullptr, body.GetBody());
    EXPECT_EQ(0.0f, body.GetVelocity().x);
    EXPECT_EQ(0.0f, body.GetAngularVelocity());
    body.SetDrag(0.75f);
    EXPECT_FLOAT_EQ(0.75f, body.GetBody()->GetLinearDamping()) << "no move is pending on the new body";
    FixedStep();
    EXPECT_EQ(0.0f, body.GetVelocity().x);
    EXPECT_EQ(0.0f, body.GetAngularVelocity());
    // The old target was y = 5; a move that survived would have carried the new body there in this
    // step.
    EXPECT_NEAR(0.0f, body.GetPosition().y, 1e-5f);
    // The angular drag was set before the deactivation, so the new body must have received it from
    // the stored field.
    EXPECT_FLOAT_EQ(0.25f, body.GetBody()->GetAngularDamping());
}

TEST_F(Physics2DTest, TheKinematicSwitchZeroesVelocitiesOnlyOnTheWayIn)
{
    Rigidbody2D& body = MakeBody("Switch");
    body.SetVelocity(Vector2f(2.0f, 3.0f));
    body.SetAngularVelocity(30.0f);
    body.SetIsKinematic(true);
    EXPECT_EQ(b2_kinematicBody, body.GetBody()->GetType());
    EXPECT_EQ(0.0f, body.GetVelocity().x);
    EXPECT_EQ(0.0f, body.GetAngularVelocity());
    // Written straight to the Box2D body, past the component's setter, so that there is a velocity
    // to keep when the body turns dynamic again.
    body.GetBody()->SetLinearVelocity(b2Vec2(4.0f, 0.0f));
    body.SetIsKinematic(false);
    EXPECT_EQ(b2_dynamicBody, body.GetBody()->GetType());
    EXPECT_FLOAT_EQ(4.0f, body.GetVelocity().x);

    // Told again that it is kinematic, a kinematic body driven by its
    // velocity keeps it: only becoming kinematic stops the body.
    body.SetIsKinematic(true);
    body.SetVelocity(Vector2f(0.0f, 1.5f));
    body.SetAngularVelocity(45.0f);
    body.SetIsKinematic(true);
    EXPECT_FLOAT_EQ(1.5f, body.GetVelocity().y);
    EXPECT_FLOAT_EQ(45.0f, body.GetAngularVelocity());
}

// Freezing x is done with a wheel joint whose axis is vertical: the body may slide along the axis
// but not leave it. The joint holds the centre of mass, so it has to be rebuilt when that centre
// moves.
TEST_F(Physics2DTest, FreezingXHoldsTheBodyOnItsVerticalLineAndFollowsMassChanges)
{
    Rigidbody2D& body = MakeBody("Frozen", Vector3f(3.0f, 10.0f, 0.0f));
    body.SetConstraints(kFreezePositionX2D);
    b2Joint* joint = body.GetFreezeJoint(0);
    ASSERT_NE(nullptr, joint);
    EXPECT_EQ(e_wheelJoint, joint->GetType());
    const b2WheelJoint* wheel = static_cast<const b2WheelJoint*>(joint);
    EXPECT_NEAR(0.0f, wheel->GetLocalAxisA().x, 1e-6f);
    EXPECT_NEAR(1.0f, wheel->GetLocalAxisA().y, 1e-6f);
    EXPECT_TRUE(joint->GetCollideConnected());
    // Zero stiffness means no spring along the axis, so the body still falls freely; the check on
    // y below depends on it.
    EXPECT_EQ(0.0f, wheel->GetStiffness());
    // Unheld, a speed of 5 would carry the body about 5 * 20 * 0.02 = 2 units sideways over the
    // loop.
    body.SetVelocity(Vector2f(5.0f, 0.0f));
    for (int i = 0; i < 20; i++)
        FixedStep();
    EXPECT_NEAR(3.0f, body.GetPosition().x, 1e-2f);
    EXPECT_LT(body.GetPosition().y, 10.0f);

    // A mass change rebuilds the joint at the centre's new place.
    AddBox(*body.GetBody(), 0.5f);
    body.SetCenterOfMass(Vector2f(1.0f, 0.0f));
    // The joint is fetched again because the pointer taken earlier belongs to the joint from
    // before the rebuild.
    ASSERT_NE(nullptr, body.GetFreezeJoint(0));
    EXPECT_NEAR(body.GetWorldCenterOfMass().x, body.GetFreezeJoint(0)->GetAnchorB().x, 1e-4f);

    body.SetConstraints(kFreezePositionX2D | kFreezePositionY2D | kFreezeRotation2D);
    EXPECT_NE(nullptr, body.GetFreezeJoint(1));
    EXPECT_TRUE(body.GetBody()->IsFixedRotation());
    // Clearing the bits has to undo all three: both joints destroyed and rotation free again.
    body.SetConstraints(0);
    EXPECT_EQ(nullptr, body.GetFreezeJoint(0));
    EXPECT_EQ(nullptr, body.GetFreezeJoint(1));
    EXPECT_FALSE(body.GetBody()->IsFixedRotation());
}

TEST_F(Physics2DTest, AFrozenBodyPlacedByScriptStaysWhereItWasPut)
{
    // Frozen in x or y, a body given a new position (or a new rotation about
    // an off-centre mass) is held on its line through the new place, not
    // pulled back to the old one.
    const struct { int constraints; bool turn; } rows[] = {
        {kFreezePositionX2D, false}, {kFreezePositionY2D, false}, {kFreezePositionX2D | kFreezePositionY2D, false}, {kFreezePositionX2D, true}};
    for (const auto& row : rows)
    {
        Rigidbody2D& body = MakeBody("Placed", Vector3f(3.0f, 10.0f, 0.0f));
        // Without gravity the axis that is not frozen stays still as well, so both coordinates can
        // be compared in each row.
        body.SetGravityScale(0.0f);
        AddBox(*body.GetBody(), 0.5f);
        body.SetCenterOfMass(Vector2f(1.0f, 0.0f));
        body.SetConstraints(row.constraints);
        // One step lets the joints act at the old place first, so an anchor left behind there
        // would pull the body back later.
        FixedStep();
        if (row.turn)
            body.SetRotation(90.0f);
        else
            body.SetPosition(Vector2f(-4.0f, 2.0f));
        // The centre of mass is compared, not the origin. A quarter turn with the origin held at
        // (3, 10) takes the centre from (4, 10) to (3, 11), off the old vertical line even though
        // the position is unchanged.
        const Vector2f placed = body.GetWorldCenterOfMass();
        for (int i = 0; i < 20; i++)
            FixedStep();
        EXPECT_NEAR(placed.x, body.GetWorldCenterOfMass().x, 1e-3f) << "constraints " << row.constraints << " turn " << row.turn;
        EXPECT_NEAR(placed.y, body.GetWorldCenterOfMass().y, 1e-3f) << "constraints " << row.constraints << " turn " << row.turn;
    }
}

// Each row writes an ordinary or out-of-range value, checks the result, then writes NaN and
// expects the same result with one warning. The rows share one body, so a setter must leave it
// usable for the next.
TEST_F(Physics2DTest, SettersClampAndRefuseNonFiniteValues)
{
    Rigidbody2D& body = MakeBody("Clamped");
    struct Row
    {
        const char* what;
        void (*set)(Rigidbody2D& b, float v);
        float (*get)(const Rigidbody2D& b);
        float value;
        float expected;
    };
    const Row rows[] = {
        {"mass low", [](Rigidbody2D& b, float v) { b.SetMass(v); }, [](const Rigidbody2D& b) { return b.GetMass(); }, 0.0f, 0.0001f},
        {"mass high", [](Rigidbody2D& b, float v) { b.SetMass(v); }, [](const Rigidbody2D& b) { return b.GetMass(); }, 1e9f, 1000000.0f},
        {"drag", [](Rigidbody2D& b, float v) { b.SetDrag(v); }, [](const Rigidbody2D& b) { return b.GetDrag(); }, -1.0f, 0.0f},
        {"angular drag", [](Rigidbody2D& b, float v) { b.SetAngularDrag(v); }, [](const Rigidbody2D& b) { return b.GetAngularDrag(); }, 5e6f,
         1000000.0f},
        {"gravity scale", [](Rigidbody2D& b, float v) { b.SetGravityScale(v); }, [](const Rigidbody2D& b) { return b.GetGravityScale(); },
         -2e6f, -1000000.0f},
        {"position", [](Rigidbody2D& b, float v) { b.SetPosition(Vector2f(v, 0.0f)); }, [](const Rigidbody2D& b) { return b.GetPosition().x; },
         3e7f, 1000000.0f},
        {"rotation", [](Rigidbody2D& b, float v) { b.SetRotation(v); }, [](const Rigidbody2D& b) { return b.GetRotation(); }, 45.0f, 45.0f},
    };
    for (const Row& row : rows)
    {
        // Part relative and part absolute: about 1 at 1000000, where floats are coarse, and still
        // 1e-6 where the expected value is 0.
        const float tolerance = std::fabs(row.expected) * 1e-6f + 1e-6f;
        row.set(body, row.value);
        EXPECT_NEAR(row.expected, row.get(body), tolerance) << row.what;
        // The capture starts after the first write, so the count covers the NaN write alone.
        LogCapture capture;
        row.set(body, std::nanf(""));
        EXPECT_NEAR(row.expected, row.get(body), tolerance) << row.what << " after NaN";
        EXPECT_EQ(1u, capture.Count("Rigidbody2D:")) << row.what;
    }
    // Nothing non-finite reached the library on the way.
    EXPECT_TRUE(std::isfinite(body.GetBody()->GetPosition().x));
    EXPECT_TRUE(std::isfinite(body.GetBody()->GetMass()));
}

// Reads stored data into a component that has just been reset. Numbers out of range are clamped,
// while unknown modes and non-finite numbers fall back to defaults.
TEST_F(Physics2DTest, StoredBodiesOfBothVersionsReadIntoTheirRanges)
{
    struct Row
    {
        const char* what;
        void (*fill)(Rigidbody2DStored& stored);
        void (*check)(const Rigidbody2D& body);
    };
    const Row rows[] = {
        {"version 1 fixed angle", [](Rigidbody2DStored& s) {
             // In version 1 the rotation freeze comes from the separate fixedAngle flag: position
             // x (1) with the flag set reads as 1 | 4 = 5.
             s.version = 1;
             s.fixedAngle = true;
             s.constraints = kFreezePositionX2D;
         }, [](const Rigidbody2D& b) { EXPECT_EQ(kFreezePositionX2D | kFreezeRotation2D, b.GetConstraints()); }},
        {"version 1 free angle", [](Rigidbody2DStored& s) {
             s.version = 1;
             // The rotation bit is dropped here because version 1 data takes that freeze from
             // fixedAngle alone.
             s.constraints = kFreezeRotation2D;
         }, [](const Rigidbody2D& b) { EXPECT_EQ(0, b.GetConstraints()); }},
        {"version 2 keeps its bits", [](Rigidbody2DStored& s) { s.constraints = kFreezeRotation2D; },
         [](const Rigidbody2D& b) { EXPECT_EQ(kFreezeRotation2D, b.GetConstraints()); }},
        {"ranges", [](Rigidbody2DStored& s) {
             s.mass = 0.0f;
             s.linearDrag = -5.0f;
             s.angularDrag = 2e6f;
             s.gravityScale = -3e6f;
             // Modes outside their enum are not clamped to the nearest one: 3 becomes 0 and not 2,
             // and the sleeping mode 9 becomes 1.
             s.interpolate = 3;
             s.sleepingMode = 9;
             s.collisionDetection = 2;
         }, [](const Rigidbody2D& b) {
             EXPECT_FLOAT_EQ(0.0001f, b.GetMass());
             EXPECT_EQ(0.0f, b.GetDrag());
             EXPECT_EQ(1000000.0f, b.GetAngularDrag());
             EXPECT_EQ(-1000000.0f, b.GetGravityScale());
             EXPECT_EQ(0, b.GetInterpolation());
             EXPECT_EQ(1, b.GetSleepMode());
             EXPECT_EQ(0, b.GetCollisionDetectionMode());
         }},
        {"non-finite", [](Rigidbody2DStored& s) {
             s.mass = std::nanf("");
             // Infinity is not clamped to the maximum as a large finite value would be; it gives
             // the default 1.
             s.gravityScale = INFINITY;
         }, [](const Rigidbody2D& b) {
             EXPECT_EQ(1.0f, b.GetMass());
             EXPECT_EQ(1.0f, b.GetGravityScale());
         }},
    };
    for (const Row& row : rows)
    {
        // The checks inside the row's function print no row name, so the trace adds it to their
        // failures.
        SCOPED_TRACE(row.what);
        Rigidbody2D* body = static_cast<Rigidbody2D*>(Object::Produce(50, 0, kMemBaseObject, kCreateObjectDefault));
        body->Reset();
        Rigidbody2DStored stored;
        row.fill(stored);
        ReadStoredThroughSafeReader(stored, *body);
        row.check(*body);
        DestroySingleObject(body);
    }
}

// A quaternion and its negative are the same turn and must give the same angle. Doubling atan2(-s,
// -c) directly would give 0.5 - 2 pi for the second row. A half turn must come out as plus pi.
TEST(Physics2DUtility, ZAngleFromRotTakesTheTurnAboutZWithThePositiveSign)
{
    struct Row
    {
        Quaternionf q;
        float angle;
    };
    // A quaternion holds half the angle, so 0.25 here stands for a turn of 0.5 radians.
    const float s = std::sin(0.25f), c = std::cos(0.25f);
    const Row rows[] = {
        {Quaternionf(0.0f, 0.0f, s, c), 0.5f},
        {Quaternionf(0.0f, 0.0f, -s, -c), 0.5f},
        {Quaternionf(0.0f, 0.0f, 0.0f, 1.0f), 0.0f},
        {Quaternionf(0.0f, 0.0f, 1.0f, 0.0f), 3.14159265f},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(row.angle, PhysicsUtility2D::ZAngleFromRot(row.q), 1e-6f);
}

// A transform change is normally copied to the body. With messages off, as during the manager's
// own write-back, an awake dynamic body ignores it but a kinematic one still follows. No step is
// run, so positions can be compared exactly.
TEST_F(Physics2DTest, TransformMovesTeleportOrAreIgnoredAsTheWritePhaseSays)
{
    struct Row
    {
        const char* what;
        bool kinematic;
        bool messagesOff;
        bool follows;
    };
    const Row rows[] = {
        {"a script moves a dynamic body", false, false, true},
        {"the write phase moves an awake dynamic body", false, true, false},
        {"the write phase moves a kinematic body", true, true, true},
    };
    for (const Row& row : rows)
    {
        Rigidbody2D& body = MakeBody(row.what, Vector3f(1.0f, 1.0f, 0.0f));
        body.SetGravityScale(0.0f);
        body.SetIsKinematic(row.kinematic);
        // Set after the kinematic switch, because becoming kinematic would zero it.
        body.SetVelocity(Vector2f(0.5f, 0.0f));
        manager->SetTransformMessageEnabled(!row.messagesOff);
        body.GetTransform().SetPosition(Vector3f(4.0f, -2.0f, 0.0f));
        // Switched back on before the checks, so the next row's body is set up with messages
        // enabled.
        manager->SetTransformMessageEnabled(true);
        EXPECT_EQ(row.follows ? 4.0f : 1.0f, body.GetBody()->GetPosition().x) << row.what;
        EXPECT_EQ(row.follows ? -2.0f : 1.0f, body.GetBody()->GetPosition().y) << row.what;
        EXPECT_FLOAT_EQ(0.5f, body.GetVelocity().x) << row.what << ": a teleport keeps the velocity";
    }
}

// The position delta is added to the body's place: (1, 2) plus (0.5, -1) gives (1.5, 1). The
// rotation holds a half angle of 0.25, so the body ends at 0.5 radians.
TEST_F(Physics2DTest, RootMotionMovesAKinematicBodyAndIsMarkedApplied)
{
    Rigidbody2D& body = MakeBody("Animated", Vector3f(1.0f, 2.0f, 0.0f));
    body.SetIsKinematic(true);
    RootMotionData data;
    data.deltaPosition = Vector3f(0.5f, -1.0f, 0.0f);
    data.targetRotation = Quaternionf(0.0f, 0.0f, std::sin(0.25f), std::cos(0.25f));
    body.ApplyRootMotionBuiltin(&data);
    EXPECT_TRUE(data.didApply);
    EXPECT_NEAR(1.5f, body.GetBody()->GetPosition().x, 1e-6f);
    EXPECT_NEAR(1.0f, body.GetBody()->GetPosition().y, 1e-6f);
    EXPECT_NEAR(0.5f, body.GetBody()->GetAngle(), 1e-6f);
    // Applied data is left alone.
    body.ApplyRootMotionBuiltin(&data);
    // A second application would have moved x on to 2; didApply, set by the first call, prevents
    // it.
    EXPECT_NEAR(1.5f, body.GetBody()->GetPosition().x, 1e-6f);
}
