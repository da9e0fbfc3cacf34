// The Box2D layer on small worlds: each addition the engine relies on
// (ignored contacts, dropped pairs, proxy queries, the trigger pass, masses
// with areas, boxes without skin, the mass hook, the fixed-rotation refusal,
// the given mouse anchor, the two tunables that reach the library), the
// refusal of every input that would end the process in the library's
// asserts, and the library's compiled-in limits as they are.
#include "External/Box2D/Box2D.h"
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    // RecordRefusal is a plain function and can carry no state of its own, so the messages land in
    // this file-wide list. Each is copied into a string, so the pointer passed in need not outlive
    // the call.
    std::vector<std::string> g_Refusals;
    void RecordRefusal(const char* message) { g_Refusals.push_back(message); }

    // The refusal log, the mass hook and the tunables are global, not part of a world, so a test
    // that changed one would alter the tests after it. SetUp starts each test with an empty list
    // and TearDown puts back what the tests here change; a test that changes another tunable has
    // to add its reset there.
    class Box2DWorldTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_Refusals.clear();
            SetBox2DRefusalLog(&RecordRefusal);
        }
        void TearDown() override
        {
            SetBox2DRefusalLog(nullptr);
            SetBox2DMassHook(nullptr);
            // TearDown also runs after a failed ASSERT, which leaves the test body early, so the
            // resets belong here. The two values must agree with the rows of
            // StartWithTheEnginesValuesAndTheirSquares, which can run later in the same process.
            b2_velocityThreshold = 1.0f;
            b2_polygonRadius = 0.01f;
        }

        // The side is twice half, so a dynamic box weighs density * (2 * half)^2: 1 for half 0.5
        // and 4 for half 1 at the default density. The world owns the returned body.
        b2Body* AddBox(b2BodyType type, b2Vec2 at, float half, bool sensor = false, float density = 1.0f)
        {
            b2BodyDef def;
            def.type = type;
            def.position = at;
            b2Body* body = CreateBody(m_World, def);
            b2PolygonShape box;
            box.SetAsBox(half, half);
            b2FixtureDef fixture;
            // A Box2D fixture keeps its own clone of the shape, so the box may live on this stack
            // frame.
            fixture.shape = &box;
            fixture.density = density;
            fixture.isSensor = sensor;
            CreateFixture(*body, fixture, true);
            return body;
        }

        // Googletest builds a new fixture object for each test, so no body carries over. Tests
        // that need exact positions turn this gravity off first.
        b2World m_World{b2Vec2(0.0f, -10.0f)};
    };

    struct CountingListener : b2ContactListener
    {
        int begins = 0;
        void BeginContact(b2Contact*) override { begins++; }
    };

    struct CollectingQuery : b2QueryProxyCallback
    {
        std::vector<const b2FixtureProxy*> found;
        // Far above the handful of proxies in these worlds, so by default a query runs to its end.
        size_t stopAfter = 1000;
        bool ReportFixtureProxy(const b2FixtureProxy* proxy) override
        {
            // The proxy is stored before the count is compared, so stopAfter = 1 yields exactly
            // one entry: the size becomes 1, 1 < 1 is false, and false ends the query.
            found.push_back(proxy);
            return found.size() < stopAfter;
        }
    };
}

TEST(Box2DTunables, StartWithTheEnginesValuesAndTheirSquares)
{
    struct Row
    {
        const char* name;
        float value;
        float expected;
    };
    // The values are read when this table is built, so the test relies on earlier tests having
    // restored the tunables. The squared rows catch a limit that was changed without its square,
    // such as 100 beside anything but 10000.
    const Row rows[] = {
        {"velocityThreshold", b2_velocityThreshold, 1.0f},
        {"maxLinearCorrection", b2_maxLinearCorrection, 0.2f},
        {"maxAngularCorrection", b2_maxAngularCorrection, 0.13962635f},
        {"maxTranslation", b2_maxTranslation, 100.0f},
        {"maxTranslationSquared", b2_maxTranslationSquared, 10000.0f},
        {"maxRotation", b2_maxRotation, 157.07964f},
        {"maxRotationSquared", b2_maxRotationSquared, 157.07964f * 157.07964f},
        {"polygonRadius", b2_polygonRadius, 0.01f},
        {"baumgarte", b2_baumgarte, 0.2f},
        {"toiBaugarte", b2_toiBaugarte, 0.75f},
        {"timeToSleep", b2_timeToSleep, 0.5f},
        {"linearSleepTolerance", b2_linearSleepTolerance, 0.01f},
        {"angularSleepTolerance", b2_angularSleepTolerance, 0.034906585f},
    };
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(row.expected, row.value) << row.name;
}

// Known deviation: the library moves a body by at most 2 units per step
// (not b2_maxTranslation's 100), and turns it by at most 0.5π.
TEST_F(Box2DWorldTest, TheLibraryCapsTranslationAndRotationPerStepAtItsCompiledValues)
{
    // Without gravity the velocities set below are the only cause of movement.
    m_World.SetGravity(b2Vec2(0.0f, 0.0f));
    b2Body* body = AddBox(b2_dynamicBody, b2Vec2(0.0f, 0.0f), 0.5f);
    SetLinearVelocity(*body, b2Vec2(500.0f, 0.0f));
    SetAngularVelocity(*body, 500.0f);
    // Uncapped, 0.02 s at 500 units and 500 radians per second would move the body 10 units and
    // turn it 10 radians. Both exceed the caps of 2 units and about 1.571 radians, so the results
    // show the caps themselves.
    Step(m_World, 0.02f, 8, 3);
    EXPECT_NEAR(kBox2DCompiledMaxTranslation, body->GetPosition().x, 1e-4f);
    EXPECT_NEAR(kBox2DCompiledMaxRotation, body->GetAngle(), 1e-4f);
}

TEST_F(Box2DWorldTest, RefusesEveryNonFiniteInputWithOneLineAndChangesNothing)
{
    b2Body* body = AddBox(b2_dynamicBody, b2Vec2(1.0f, 2.0f), 0.5f);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    struct Row
    {
        const char* what;
        // One signature for every row lets captureless lambdas convert to plain function pointers;
        // each row uses the parameters it needs and leaves the rest unnamed. A call returns true
        // when the layer accepted the input.
        bool (*call)(b2World&, b2Body&, const b2PolygonShape&, float);
    };
    const Row rows[] = {
        {"body definition", [](b2World& w, b2Body&, const b2PolygonShape&, float v) {
             b2BodyDef def;
             def.position.Set(v, 0.0f);
             return CreateBody(w, def) != nullptr;
         }},
        {"negative damping", [](b2World& w, b2Body&, const b2PolygonShape&, float) {
             // This row ignores the bad value and makes the same call in both passes. -1 is
             // finite, so it must be refused for its sign.
             b2BodyDef def;
             def.linearDamping = -1.0f;
             return CreateBody(w, def) != nullptr;
         }},
        {"transform", [](b2World&, b2Body& b, const b2PolygonShape&, float v) { return SetTransform(b, b2Vec2(0.0f, 0.0f), v); }},
        {"linear velocity", [](b2World&, b2Body& b, const b2PolygonShape&, float v) { return SetLinearVelocity(b, b2Vec2(v, 0.0f)); }},
        {"angular velocity", [](b2World&, b2Body& b, const b2PolygonShape&, float v) { return SetAngularVelocity(b, v); }},
        {"force", [](b2World&, b2Body& b, const b2PolygonShape&, float v) { return ApplyForceToCenter(b, b2Vec2(0.0f, v), true); }},
        {"impulse", [](b2World&, b2Body& b, const b2PolygonShape&, float v) {
             return ApplyLinearImpulse(b, b2Vec2(1.0f, 0.0f), b2Vec2(v, 0.0f), true);
         }},
        {"torque", [](b2World&, b2Body& b, const b2PolygonShape&, float v) { return ApplyTorque(b, v, true); }},
        {"damping", [](b2World&, b2Body& b, const b2PolygonShape&, float v) { return SetLinearDamping(b, v); }},
        {"gravity scale", [](b2World&, b2Body& b, const b2PolygonShape&, float v) { return SetGravityScale(b, v); }},
        {"mass data", [](b2World&, b2Body& b, const b2PolygonShape&, float v) {
             b2MassData data;
             data.mass = v;
             // Inertia and centre are valid, so only the mass can be the reason for the refusal.
             data.I = 1.0f;
             data.center.SetZero();
             return SetMassData(b, data);
         }},
        {"fixture density", [](b2World&, b2Body& b, const b2PolygonShape& s, float v) {
             b2FixtureDef def;
             def.shape = &s;
             def.density = v;
             return CreateFixture(b, def, true) != nullptr;
         }},
        {"gravity", [](b2World& w, b2Body&, const b2PolygonShape&, float v) { return SetGravity(w, b2Vec2(0.0f, v)); }},
        {"time step", [](b2World& w, b2Body&, const b2PolygonShape&, float v) { return Step(w, v, 8, 3); }},
    };
    // NaN and infinity need separate passes because they fail different checks: an ordered
    // comparison with NaN is false, so a test such as v < 0 lets it through, while infinity
    // compares like a very large number.
    for (float bad : {nan, inf})
        for (const Row& row : rows)
        {
            // Cleared before each call, so the count of 1 below belongs to this row alone and a
            // row that logs twice fails as well.
            g_Refusals.clear();
            EXPECT_FALSE(row.call(m_World, *body, box, bad)) << row.what;
            EXPECT_EQ(1u, g_Refusals.size()) << row.what;
        }
    // Only the body made at the start may exist, still at its first position, after 28 refused
    // calls. The finite mass shows that neither the mass data nor the fixture density got through.
    EXPECT_EQ(1, m_World.GetBodyCount());
    EXPECT_FLOAT_EQ(1.0f, body->GetPosition().x);
    EXPECT_FLOAT_EQ(2.0f, body->GetPosition().y);
    EXPECT_TRUE(std::isfinite(body->GetMass()));
}

TEST_F(Box2DWorldTest, AnIgnoredContactStaysDisabledUntilItIsReleased)
{
    AddBox(b2_staticBody, b2Vec2(0.0f, 0.0f), 1.0f);
    // The static box's top is at y = 1, so a box of half 0.5 rests with its centre at 1.5. It
    // starts there, and the half second of steps only lets the contact settle.
    b2Body* box = AddBox(b2_dynamicBody, b2Vec2(0.0f, 1.5f), 0.5f);
    for (int i = 0; i < 30; i++)
        Step(m_World, 1.0f / 60.0f, 8, 3);
    ASSERT_NE(nullptr, m_World.GetContactList());
    EXPECT_NEAR(1.5f, box->GetPosition().y, 0.05f);

    b2Contact* contact = m_World.GetContactList();
    SetIgnored(*contact, true);
    EXPECT_EQ(kBox2DContactIgnoredFlag, GetContactFlags(*contact) & kBox2DContactIgnoredFlag);
    EXPECT_FALSE(contact->IsEnabled());
    // Twenty steps are a third of a second. Falling freely at 10 units per second squared, the box
    // drops 10 / 3600 * (1 + 2 + ... + 20), about 0.58, to roughly 0.92, which is below the 1.0
    // checked after the loop. A contact that still pushed would hold it near 1.5.
    for (int i = 0; i < 20; i++)
    {
        Step(m_World, 1.0f / 60.0f, 8, 3);
        if (m_World.GetContactList() != nullptr)
        {
            // Box2D enables a contact again each time it updates it, so a plain SetEnabled(false)
            // lasts for one step only. The check after every step shows that the ignored flag
            // outlives those updates.
            EXPECT_FALSE(m_World.GetContactList()->IsEnabled());
        }
    }
    EXPECT_LT(box->GetPosition().y, 1.0f);

    // The list is read again because stepping may destroy a contact, which would leave the earlier
    // pointer dangling. At about 0.92 the boxes still overlap, so a contact is expected here.
    if (b2Contact* still = m_World.GetContactList())
    {
        SetIgnored(*still, false);
        EXPECT_TRUE(still->IsEnabled());
        EXPECT_FALSE(IsIgnored(*still));
    }
}

TEST_F(Box2DWorldTest, FlushingDropsThePendingPairsOfNewFixtures)
{
    // The pass without a flush is the control: it shows that these two fixtures do make a contact,
    // so the 0 of the second pass comes from the flush. Each pass has its own world, so no pair
    // carries over.
    for (bool flush : {false, true})
    {
        b2World world(b2Vec2(0.0f, 0.0f));
        b2BodyDef def;
        b2Body* ground = CreateBody(world, def);
        // The definition is reused: its default type is static, which made the ground, and only
        // the second body is dynamic. Two static bodies would never make a contact.
        def.type = b2_dynamicBody;
        b2Body* body = CreateBody(world, def);
        b2PolygonShape box;
        box.SetAsBox(1.0f, 1.0f);
        b2FixtureDef fixture;
        fixture.shape = &box;
        fixture.density = 1.0f;
        CreateFixture(*ground, fixture, true);
        CreateFixture(*body, fixture, true);
        // The flush has to come after both fixtures exist and before the step, since the step is
        // what turns pending pairs into contacts. Nothing moves afterwards, so the pair is not
        // found again.
        if (flush)
            FlushPendingContacts(world);
        Step(world, 1.0f / 60.0f, 8, 3);
        EXPECT_EQ(flush ? 0 : 1, world.GetContactCount()) << "flush " << flush;
    }
}

TEST_F(Box2DWorldTest, TheProxyQueryReportsProxiesAndStopsWhenAsked)
{
    AddBox(b2_staticBody, b2Vec2(0.0f, 0.0f), 0.5f);
    AddBox(b2_staticBody, b2Vec2(2.0f, 0.0f), 0.5f);
    AddBox(b2_staticBody, b2Vec2(10.0f, 0.0f), 0.5f);
    b2AABB box;
    box.lowerBound.Set(-1.0f, -1.0f);
    box.upperBound.Set(3.0f, 1.0f);
    CollectingQuery all;
    // No step is needed first, because a fixture enters the broad phase when it is created. The
    // query spans x from -1 to 3, which meets the boxes around 0 and 2; the third begins at 9.5,
    // well outside even with the margin the broad phase adds.
    QueryProxyAABB(m_World, &all, box);
    ASSERT_EQ(2u, all.found.size());
    // The tree reports in no fixed order, so the checks hold for either proxy. A polygon has a
    // single child, hence index 0.
    for (const b2FixtureProxy* proxy : all.found)
    {
        EXPECT_EQ(0, proxy->childIndex);
        EXPECT_LT(proxy->fixture->GetBody()->GetPosition().x, 3.0f);
    }
    CollectingQuery first;
    first.stopAfter = 1;
    QueryProxyAABB(m_World, &first, box);
    EXPECT_EQ(1u, first.found.size());
}

// A sensor that the solve carries into a box reports its begin within
// that step, not at the next one.
TEST_F(Box2DWorldTest, ATriggerEnteredDuringTheSolveBeginsInTheSameStep)
{
    m_World.SetGravity(b2Vec2(0.0f, 0.0f));
    CountingListener listener;
    m_World.SetContactListener(&listener);
    AddBox(b2_staticBody, b2Vec2(0.0f, 0.0f), 0.5f);
    b2Body* sensor = AddBox(b2_dynamicBody, b2Vec2(-1.0f, 0.0f), 0.25f, true);
    // The sensor's right edge starts at -0.75, a gap of 0.25 before the box's edge at -0.5. One
    // step at 30 units per second carries it 0.5 units to -0.25, so the overlap exists only after
    // the solve.
    SetLinearVelocity(*sensor, b2Vec2(30.0f, 0.0f));
    Step(m_World, 1.0f / 60.0f, 8, 3);
    EXPECT_EQ(1, listener.begins);
    // The listener is a local and the world outlives it, so it is detached before it goes out of
    // scope.
    m_World.SetContactListener(nullptr);
}

TEST_F(Box2DWorldTest, FixturesMadeOrDestroyedWithoutResetKeepTheMass)
{
    b2BodyDef def;
    def.type = b2_dynamicBody;
    b2Body* body = CreateBody(m_World, def);
    b2PolygonShape box;
    box.SetAsBox(1.0f, 1.0f);
    b2FixtureDef fixture;
    fixture.shape = &box;
    fixture.density = 2.0f;
    b2Fixture* pieces[3];
    // The loop variable is a reference so that the new pointers are stored in the array, which the
    // destroying loop needs.
    for (b2Fixture*& piece : pieces)
        piece = CreateFixture(*body, fixture, false);
    EXPECT_FLOAT_EQ(0.0f, body->GetMass()) << "the library's mass of a body no reset has reached";
    ResetMassData(*body);
    // Each piece is a 2 by 2 box of density 2 and weighs 8, so three weigh 24. That figure must
    // survive the loss of all three fixtures until the next explicit reset.
    EXPECT_FLOAT_EQ(24.0f, body->GetMass());
    for (b2Fixture* piece : pieces)
        DestroyFixture(*body, piece, false);
    EXPECT_FLOAT_EQ(24.0f, body->GetMass());
    ResetMassData(*body);
    EXPECT_FLOAT_EQ(0.0f, body->GetMass()) << "the library's own reset of a body without fixtures";
}

TEST(Box2DShapes, MassDataCarriesTheAreaOfEachShape)
{
    b2CircleShape circle;
    circle.m_radius = 0.5f;
    b2PolygonShape box;
    box.SetAsBox(1.0f, 2.0f);
    b2EdgeShape edge;
    edge.SetTwoSided(b2Vec2(0.0f, 0.0f), b2Vec2(4.0f, 2.0f));
    struct Row
    {
        const char* name;
        const b2Shape* shape;
        float mass;
        float area;
        b2Vec2 center;
    };
    // Density is 3. The box is 2 by 4, so its area is 8 and its mass 24. An edge has no area and
    // so no mass, but it still reports its midpoint as centre.
    const Row rows[] = {
        {"circle", &circle, 3.0f * b2_pi * 0.25f, b2_pi * 0.25f, b2Vec2(0.0f, 0.0f)},
        {"box", &box, 24.0f, 8.0f, b2Vec2(0.0f, 0.0f)},
        {"edge", &edge, 0.0f, 0.0f, b2Vec2(2.0f, 1.0f)},
    };
    for (const Row& row : rows)
    {
        b2AreaMassData data;
        ComputeMass(*row.shape, data, 3.0f);
        EXPECT_NEAR(row.mass, data.mass, 1e-4f) << row.name;
        EXPECT_NEAR(row.area, data.area, 1e-4f) << row.name;
        EXPECT_NEAR(row.center.x, data.center.x, 1e-5f) << row.name;
        EXPECT_NEAR(row.center.y, data.center.y, 1e-5f) << row.name;
    }
}

TEST(Box2DShapes, BoxesLeaveOutTheSkinOfPolygonsAndEdgesOnlyWhenAsked)
{
    b2PolygonShape box;
    box.SetAsBox(1.0f, 1.0f);
    b2CircleShape circle;
    circle.m_radius = 1.0f;
    b2Transform xf;
    xf.SetIdentity();
    b2AABB with, without;
    ComputeAABB(box, with, xf, 0, true);
    ComputeAABB(box, without, xf, 0, false);
    // The skin is read from the shape rather than written as a number, so this holds whatever
    // b2_polygonRadius was when the box was made.
    EXPECT_NEAR(1.0f + box.m_radius, with.upperBound.x, 1e-6f);
    EXPECT_NEAR(1.0f, without.upperBound.x, 1e-6f);
    EXPECT_NEAR(-1.0f, without.lowerBound.y, 1e-6f);
    // A circle's radius is its real extent and not a skin, so it stays in the box even when the
    // skin is left out.
    ComputeAABB(circle, without, xf, 0, false);
    EXPECT_NEAR(1.0f, without.upperBound.x, 1e-6f);
}

TEST_F(Box2DWorldTest, TheMassHookRunsForEveryResetOfABodyWithAnOwner)
{
    static int s_Calls;
    // The counter is static because a captureless lambda cannot reach locals. It is set to zero
    // here so that a repeated run in one process starts afresh.
    s_Calls = 0;
    SetBox2DMassHook([](b2Body& body) {
        s_Calls++;
        b2MassData data;
        data.mass = 7.0f;
        data.center.SetZero();
        data.I = 2.0f;
        // 7 differs from the 4 that the 2 by 2 box would weigh, so reading 7 proves that the
        // hook's mass stands. The count of 1 below also shows that setting mass data inside the
        // hook does not run the hook again.
        SetMassData(body, data);
    });
    int owner = 0;
    b2BodyDef def;
    def.type = b2_dynamicBody;
    // Any non-zero pointer marks the body as owned; this test uses only the address of the local.
    def.userData.pointer = reinterpret_cast<uintptr_t>(&owner);
    b2Body* owned = CreateBody(m_World, def);
    b2PolygonShape box;
    box.SetAsBox(1.0f, 1.0f);
    b2FixtureDef fixture;
    fixture.shape = &box;
    fixture.density = 1.0f;
    b2Fixture* piece = CreateFixture(*owned, fixture, true);
    EXPECT_EQ(1, s_Calls);
    EXPECT_FLOAT_EQ(7.0f, owned->GetMass());
    SetFixedRotation(*owned, true);
    EXPECT_EQ(2, s_Calls);
    DestroyFixture(*owned, piece, true);
    EXPECT_EQ(3, s_Calls);

    // AddBox sets no user data, so the hook is skipped: the count stays at 3 and the mass is the
    // computed 4.
    b2Body* plain = AddBox(b2_dynamicBody, b2Vec2(5.0f, 0.0f), 1.0f);
    EXPECT_EQ(3, s_Calls);
    EXPECT_FLOAT_EQ(4.0f, plain->GetMass());
}

TEST_F(Box2DWorldTest, AngularVelocityIsRefusedForFixedRotationAndStaticBodies)
{
    b2Body* spinning = AddBox(b2_dynamicBody, b2Vec2(0.0f, 0.0f), 0.5f);
    b2Body* fixed = AddBox(b2_dynamicBody, b2Vec2(3.0f, 0.0f), 0.5f);
    b2Body* ground = AddBox(b2_staticBody, b2Vec2(6.0f, 0.0f), 0.5f);
    SetFixedRotation(*fixed, true);
    EXPECT_TRUE(SetAngularVelocity(*spinning, 2.0f));
    EXPECT_FALSE(SetAngularVelocity(*fixed, 2.0f));
    EXPECT_FALSE(SetAngularVelocity(*ground, 2.0f));
    EXPECT_FLOAT_EQ(2.0f, spinning->GetAngularVelocity());
    EXPECT_FLOAT_EQ(0.0f, fixed->GetAngularVelocity());
    // These refusals are silent: the calls return false but log nothing, unlike those for
    // non-finite input.
    EXPECT_TRUE(g_Refusals.empty());
}

TEST_F(Box2DWorldTest, TheMouseJointTakesItsAnchorFromTheDefinition)
{
    b2BodyDef def;
    b2Body* ground = CreateBody(m_World, def);
    b2Body* body = AddBox(b2_dynamicBody, b2Vec2(1.0f, 1.0f), 0.5f);
    b2MouseJointDef23 mouse;
    mouse.bodyA = ground;
    mouse.bodyB = body;
    mouse.target.Set(5.0f, 5.0f);
    mouse.localAnchorB.Set(0.25f, 0.0f);
    mouse.maxForce = 100.0f;
    b2MouseJoint* joint = CreateMouseJoint(m_World, mouse);
    ASSERT_NE(nullptr, joint);
    // The anchor is in the body's own frame: (0.25, 0) on an unrotated body at (1, 1) gives (1.25,
    // 1). Box2D's own constructor takes the anchor from the target, which would put it at (5, 5).
    EXPECT_NEAR(1.25f, joint->GetAnchorB().x, 1e-6f);
    EXPECT_NEAR(1.0f, joint->GetAnchorB().y, 1e-6f);
    EXPECT_NEAR(5.0f, joint->GetTarget().x, 1e-6f);
    EXPECT_GT(joint->GetStiffness(), 0.0f);
}

TEST_F(Box2DWorldTest, VelocityThresholdAndPolygonRadiusReachTheLibrary)
{
    b2Body* early = AddBox(b2_dynamicBody, b2Vec2(0.0f, 0.0f), 0.5f);
    b2_velocityThreshold = 3.0f;
    b2_polygonRadius = 0.05f;
    // A fixture stores its own restitution threshold, so a change of the tunable reaches existing
    // fixtures only through this call. The later box needs no such call because creation reads the
    // current value. The radius is fixed into a shape when it is made, so the early box keeps
    // 0.01.
    ApplyVelocityThreshold(m_World);
    EXPECT_FLOAT_EQ(3.0f, early->GetFixtureList()->GetRestitutionThreshold());
    EXPECT_FLOAT_EQ(0.01f, early->GetFixtureList()->GetShape()->m_radius) << "made before the change";
    b2Body* late = AddBox(b2_dynamicBody, b2Vec2(3.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(3.0f, late->GetFixtureList()->GetRestitutionThreshold());
    EXPECT_FLOAT_EQ(0.05f, late->GetFixtureList()->GetShape()->m_radius);
}
