// The 2D physics module on the real Box2D world: registration and the two
// player-loop slots, the world's life (cleanup leaves nothing reachable,
// re-creation only of a bare world), the settings (clamps, non-finite
// refusals, tunables, gravity and waking, the layer matrix and its texts,
// old stored forms), the fixed step (write-back order by depth, the
// tilt-keeping rotation, repaired poses, sleeping bodies untouched), the
// per-frame interpolation and extrapolation, the joint-break pass and the
// profiler's counters. Scenes are built in code; clocks are set by hand.
#include <cmath>
#include "Runtime/Physics2D/Physics2DModule.h"
#include "Runtime/Physics2D/Physics2DStoredForms.h"
#include "Runtime/Physics2D/Physics2DTestSupport.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Testing/StoredFormTestSupport.h"

namespace
{
    const float kPi = 3.14159265f;

    // A turn by an angle about z is the quaternion (0, 0, sin(angle/2), cos(angle/2)), hence the
    // halving: one radian gives z of about 0.479 and w of about 0.878.
    Quaternionf ZTurn(float radians) { return Quaternionf(0.0f, 0.0f, std::sin(radians * 0.5f), std::cos(radians * 0.5f)); }

    // The sign of the four-component dot product picks whichever of actual and its negative lies
    // nearer to expected, so (0, 0, 0, 1) passes against (0, 0, 0, -1) instead of failing by 2 in
    // w.
    void ExpectQuaternionNear(const Quaternionf& expected, const Quaternionf& actual, float tolerance, const char* what)
    {
        // q and -q are the same rotation.
        const float sign = expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w < 0.0f ? -1.0f : 1.0f;
        EXPECT_NEAR(expected.x, sign * actual.x, tolerance) << what;
        EXPECT_NEAR(expected.y, sign * actual.y, tolerance) << what;
        EXPECT_NEAR(expected.z, sign * actual.z, tolerance) << what;
        EXPECT_NEAR(expected.w, sign * actual.w, tolerance) << what;
    }
}

TEST_F(Physics2DTest, TheModuleRegistersItsBuiltClassesInItsOrderAndFillsBothSlots)
{
    const dynamic_array<ClassIDType>& classes = GetPhysics2DModuleClassIDs();
    // Settings, body, material, the collider base, circle, polygon, box and
    // edge; the joint bases and the joints; the update behaviour base,
    // constant force, the effector base, area, buoyancy, point, platform and
    // surface.
    const std::vector<ClassIDType> expected = {19, 50, 62, 53, 58, 60, 61, 68, 230, 229, 232, 256, 233, 254, 234, 231, 257, 255, 235,
                                               246, 247, 248, 249, 253, 250, 251, 252};
    // The vectors compare element by element, so a class registered in another order fails just as
    // a missing one does.
    EXPECT_EQ(expected, std::vector<ClassIDType>(classes.begin(), classes.end()));
    EXPECT_EQ(GetIPhysics2D(), static_cast<IPhysics2D*>(manager));
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.Physics2D15);
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.Physics2D18);
    // The callback is only checked for being registered here; the world's re-creation is tested
    // below by calling the function directly.
    EXPECT_TRUE(GlobalCallbacks::Get().didDestroyWorld.IsRegistered(&RecreatePhysicsWorld2D));

    // The fixed-step slot steps this world.
    Rigidbody2D& body = MakeBody("Falling", Vector3f(0.0f, 5.0f, 0.0f));
    // The slot is called without moving the clocks or touching the manager, so a fall below 5
    // proves that the registered callback itself reaches the world holding this body.
    gPlayerLoopCallbacks.Physics2D15();
    EXPECT_LT(body.GetTransform().GetPosition().y, 5.0f);
}

TEST_F(Physics2DTest, TheFixedStepRecordsItsSixSamplesInOrderInsideItsOwn)
{
    // Remembers whether a profiler was already there, so that the end of the test cleans up only
    // one that it initialised itself.
    const bool ownProfiler = KorviProfiler::Get() == nullptr;
    if (ownProfiler)
        KorviProfiler::Initialize();
    KorviProfiler* profiler = KorviProfiler::Get();
    ASSERT_NE(nullptr, profiler);
    profiler->SetEnabled(true);
    MakeBody("Sampled");
    // The step has to lie between the start of the frame and its recording, since GetRecentFrame
    // below is expected to hold that step's samples.
    KorviProfiler::StartNewFrame(kModePlaying);
    FixedStep();
    KorviProfiler::RecordPreviousFrame(kModePlaying);
    profiler->SetEnabled(false);
    const ProfilerFrameData* frame = profiler->GetRecentFrame();
    ASSERT_NE(nullptr, frame);
    const ProfilerFrameData::ThreadData& main = frame->threads[0];
    std::vector<std::string> names;
    int fixedUpdate = -1;
    // Keeps the samples whose name starts with the ten characters "Physics2D." and drops the rest.
    // The index of the first match is stored as the parent, which relies on the fixed update's
    // sample opening before the others.
    for (size_t i = 0; i < main.samples.size(); i++)
        if (main.samples[i].information != nullptr && std::string(main.samples[i].information->name).compare(0, 10, "Physics2D.") == 0)
        {
            if (names.empty())
                fixedUpdate = static_cast<int>(i);
            names.push_back(main.samples[i].information->name);
        }
    // Eight names but six children below: the first name is the parent itself, and of the seven
    // others at least one is not returned as its child. The name comparison checks order alone,
    // the child count checks nesting.
    const std::vector<std::string> expected = {"Physics2D.FixedUpdate",       "Physics2D.MovementState",      "Physics2D.Simulate",
                                               "Physics2D.UpdateTransforms",  "Physics2D.EffectorFixedUpdate", "Physics2D.JointBreakLimits",
                                               "Physics2D.Callbacks",         "Physics2D.ContactReporting"};
    EXPECT_EQ(expected, names);
    ASSERT_GE(fixedUpdate, 0);
    std::vector<int> children;
    main.ExtractAllChildSamples(fixedUpdate, children);
    EXPECT_EQ(6u, children.size());
    if (ownProfiler)
        KorviProfiler::Cleanup();
}

TEST_F(Physics2DTest, CleanupEmptiesTheSlotsAndEveryAccessorAnswersNull)
{
    // From here until the pointers are read again, the fixture's manager and world refer to what
    // SetUp found, so the test goes through the global accessors instead.
    Physics2DSettings::CleanupClass();
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.Physics2D15);
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.Physics2D18);
    EXPECT_EQ(nullptr, GetPhysicsManager2D());
    EXPECT_EQ(nullptr, GetPhysicsWorld2D());
    EXPECT_EQ(nullptr, GetPhysicsGroundBody2D());
    // A body made while the module is absent has nothing to do and no body.
    Rigidbody2D& body = MakeBody("NoWorld");
    EXPECT_EQ(nullptr, body.GetBody());
    // With no library body behind the component the velocity has nowhere to go: the setter must
    // return quietly and the getter answer 0 rather than the 1 just passed in.
    body.SetVelocity(Vector2f(1.0f, 0.0f));
    EXPECT_EQ(0.0f, body.GetVelocity().x);
    Physics2DSettings::InitializeClass();
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.Physics2D15);
    // Initialisation made a new manager and world, so the fixture's members have to be taken again
    // before anything uses them.
    manager = GetPhysicsManager2D();
    world = GetPhysicsWorld2D();
    EXPECT_NE(nullptr, manager);
}

TEST_F(Physics2DTest, TheWorldIsRecreatedOnlyWhenItHoldsNothingButABareGroundBody)
{
    struct Row
    {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing; they reach the world and the
        // ground body through the accessors, which also give the current world after each row's
        // restart, unlike the fixture's member.
        void (*fill)(Physics2DTest& test);
        bool replaced;
    };
    const Row rows[] = {
        {"bare", [](Physics2DTest&) {}, true},
        {"a body", [](Physics2DTest&) {
             b2BodyDef def;
             def.type = b2_dynamicBody;
             CreateBody(*GetPhysicsWorld2D(), def);
         }, false},
        {"a ground fixture", [](Physics2DTest&) { AddBox(*GetPhysicsGroundBody2D(), 1.0f); }, false},
        {"a joint", [](Physics2DTest&) {
             b2BodyDef def;
             def.type = b2_dynamicBody;
             // A joint needs a second body besides the ground, so this row's world holds a loose
             // body as well as the weld.
             b2Body* loose = CreateBody(*GetPhysicsWorld2D(), def);
             b2WeldJointDef weld;
             weld.Initialize(GetPhysicsGroundBody2D(), loose, b2Vec2(0.0f, 0.0f));
             CreateJoint(*GetPhysicsWorld2D(), weld);
         }, false},
    };
    for (const Row& row : rows)
    {
        // Every row starts on a new world, so a body, fixture or joint left by one row cannot
        // decide whether the next row's world is replaced.
        Physics2DSettings::CleanupClass();
        Physics2DSettings::InitializeClass();
        row.fill(*this);
        settings->SetGravity(Vector2f(0.0f, -9.81f));
        // The count includes the ground body: it is 1 for the bare world and for the ground
        // fixture, and 2 for the rows that add a body.
        const int bodies = GetPhysicsWorld2D()->GetBodyCount();
        // The settings' gravity changes without reaching the world, as a
        // newly loaded scene's settings would.
        settings->SetGravity(Vector2f(1.0f, -3.0f));
        // The setter has already pushed (1, -3) into the world, so the old gravity is put back
        // directly. The two values now tell the outcomes apart: a kept world still shows -9.81, a
        // new one takes -3 from the settings.
        GetPhysicsWorld2D()->SetGravity(b2Vec2(0.0f, -9.81f));
        RecreatePhysicsWorld2D();
        const b2Vec2 gravity = GetPhysicsWorld2D()->GetGravity();
        EXPECT_EQ(row.replaced ? 1.0f : 0.0f, gravity.x) << row.what;
        EXPECT_EQ(row.replaced ? -3.0f : -9.81f, gravity.y) << row.what;
        // A new world holds just its ground body. A kept one must have lost nothing, so its count
        // is compared with the one taken before the call.
        EXPECT_EQ(row.replaced ? 1 : bodies, GetPhysicsWorld2D()->GetBodyCount()) << row.what;
    }
    manager = GetPhysicsManager2D();
    world = GetPhysicsWorld2D();
}

TEST_F(Physics2DTest, SettersClampFiniteValuesAndKeepTheOldOneForNonFinite)
{
    LogCapture capture;
    settings->SetVelocityIterations(0);
    EXPECT_EQ(1, settings->GetVelocityIterations());
    settings->SetPositionIterations(2000000000);
    EXPECT_EQ(1000, settings->GetPositionIterations());
    // The text carries the field's name, the refused number and the limit, and is logged exactly
    // once for one call.
    EXPECT_EQ(1u, capture.Count("m_PositionIterations of 2000000000 is more than 1000"));
    settings->SetMinPenetrationForPenalty(5.0f);
    EXPECT_EQ(1.0f, settings->GetMinPenetrationForPenalty());
    // The penetration setting also has to reach the library's polygon radius, and it is the
    // clamped 1 that arrives there, not the 5 that was asked for.
    EXPECT_EQ(1.0f, b2_polygonRadius);
    settings->SetContactArrowScale(0.0f);
    EXPECT_FLOAT_EQ(0.1f, settings->GetContactArrowScale());
    settings->SetTimeToSleep(-3.0f);
    // Negative input ends at kMinTunable, not at 0, and the 5e9 below ends at kMaxTunable.
    EXPECT_FLOAT_EQ(0.0001f, settings->GetTimeToSleep());
    settings->SetMaxLinearCorrection(5e9f);
    EXPECT_FLOAT_EQ(1000000.0f, settings->GetMaxLinearCorrection());

    // The clamps above may have logged under the same prefix, so the count is taken here and the
    // three refusals below are measured as a difference.
    const size_t before = capture.Count("Physics2DSettings:");
    settings->SetBaumgarteScale(std::nanf(""));
    settings->SetVelocityThreshold(INFINITY);
    // Only x is not a number, yet the whole vector is refused: y stays at -9.81 instead of
    // becoming the finite 0 passed with it. The world must not see the value either, which the
    // last line checks.
    settings->SetGravity(Vector2f(std::nanf(""), 0.0f));
    EXPECT_FLOAT_EQ(0.2f, settings->GetBaumgarteScale());
    EXPECT_FLOAT_EQ(1.0f, settings->GetVelocityThreshold());
    EXPECT_FLOAT_EQ(-9.81f, settings->GetGravity().y);
    EXPECT_EQ(before + 3, capture.Count("Physics2DSettings:"));
    EXPECT_FLOAT_EQ(-9.81f, world->GetGravity().y);
}

TEST_F(Physics2DTest, SettingsReachTheTunablesInRadians)
{
    // The settings speak degrees and the library radians: 360 becomes about 6.2832. The library
    // also keeps the square, about 39.478, and both globals must change together or its limit
    // checks would disagree.
    settings->SetMaxRotationSpeed(360.0f);
    EXPECT_NEAR(2.0f * kPi, b2_maxRotation, 1e-5f);
    EXPECT_NEAR(4.0f * kPi * kPi, b2_maxRotationSquared, 1e-4f);
    settings->SetMaxAngularCorrection(8.0f);
    // 8 degrees times pi / 180 is 0.1396; the 2 degrees of the sleep tolerance give 0.0349 in the
    // same way.
    EXPECT_NEAR(0.13962635f, b2_maxAngularCorrection, 1e-7f);
    settings->SetAngularSleepTolerance(2.0f);
    EXPECT_NEAR(0.034906585f, b2_angularSleepTolerance, 1e-8f);
    settings->SetMaxTranslationSpeed(50.0f);
    // For translation the square is what is checked: 50 * 50 = 2500.
    EXPECT_EQ(2500.0f, b2_maxTranslationSquared);
    settings->SetBaumgarteTOIScale(0.5f);
    EXPECT_EQ(0.5f, b2_toiBaugarte);

    // The threshold reaches every fixture of the world at once.
    Rigidbody2D& body = MakeBody("Bouncy");
    // The fixture is made before the threshold changes, so the 4 it reports afterwards can only
    // come from the settings updating fixtures that already exist.
    b2Fixture* fixture = AddBox(*body.GetBody(), 0.5f);
    settings->SetVelocityThreshold(4.0f);
    EXPECT_EQ(4.0f, fixture->GetRestitutionThreshold());
}

TEST_F(Physics2DTest, GravityOtherThanZeroWakesSleepingBodiesThatFeelIt)
{
    Rigidbody2D& feels = MakeBody("Feels");
    Rigidbody2D& floats = MakeBody("Floats", Vector3f(3.0f, 0.0f, 0.0f));
    // With a gravity scale of 0 no gravity can move this body, so it has to stay asleep in all
    // three rows.
    floats.SetGravityScale(0.0f);
    struct Row
    {
        Vector2f gravity;
        bool feelsWakes;
    };
    // The zero row shows that a change of gravity alone wakes nobody: the value goes from (0,
    // -9.81) to (0, 0) and the body sleeps on. The last row has only an x part, so a test of y
    // alone would fail it.
    const Row rows[] = {{Vector2f(0.0f, 0.0f), false}, {Vector2f(0.0f, -2.0f), true}, {Vector2f(1.0f, 0.0f), true}};
    for (const Row& row : rows)
    {
        // A row may have woken the first body, so both are put to sleep again before the gravity
        // of the next row is set.
        feels.SetSleeping(true);
        floats.SetSleeping(true);
        settings->SetGravity(row.gravity);
        EXPECT_EQ(!row.feelsWakes, feels.IsSleeping()) << row.gravity.x << ", " << row.gravity.y;
        EXPECT_TRUE(floats.IsSleeping());
        EXPECT_EQ(row.gravity.y, world->GetGravity().y);
    }
}

TEST_F(Physics2DTest, TheLayerMatrixRefusesLayersOutsideItsRangeWithItsTexts)
{
    LogCapture capture;
    // 32 is the first layer past the end, as 31 is the last valid one; the negative layers below
    // cover the other side.
    settings->IgnoreLayerCollision(3, 32, true);
    EXPECT_FALSE(settings->GetIgnoreLayerCollision(-1, 0));
    settings->SetLayerCollisionMask(40, 0);
    EXPECT_EQ(0xFFFFFFFFu, settings->GetLayerCollisionMask(-1));
    for (const char* name : {"IgnoreLayerCollision", "GetIgnoreLayerCollision", "SetLayerCollisionMask", "GetLayerCollisionMask"})
        EXPECT_EQ(1u, capture.Count(std::string("Failed ") + name + " : layer numbers must be between 0 and 31")) << name;
    // The two refused writes must have left every row with all bits set, which is also the state
    // the checks below build on.
    for (uint32_t row : settings->GetLayerCollisionMatrix())
        EXPECT_EQ(0xFFFFFFFFu, row);

    settings->IgnoreLayerCollision(5, 5, true);
    // A layer ignored against itself clears the one bit where row and column meet, so row 5
    // becomes 0xFFFFFFDF.
    EXPECT_EQ(~(1u << 5), settings->GetLayerCollisionMask(5));
    settings->IgnoreLayerCollision(5, 5, false);
    settings->IgnoreLayerCollision(1, 9, true);
    // Ignoring a pair is symmetric: it was set as (1, 9) and is read back as (9, 1).
    EXPECT_TRUE(settings->GetIgnoreLayerCollision(9, 1));
    settings->SetLayerCollisionMask(2, 0);
    EXPECT_TRUE(settings->GetIgnoreLayerCollision(2, 7));
    // Setting a whole mask is not symmetric. It replaces row 2 only, so (2, 7) reads as ignored
    // while row 7 still has bit 2 set and (7, 2) does not.
    EXPECT_FALSE(settings->GetIgnoreLayerCollision(7, 2));
    // The manager forwards.
    manager->IgnoreLayerCollision(1, 9, false);
    EXPECT_FALSE(manager->GetIgnoreLayerCollision(1, 9));
    EXPECT_EQ(0u, manager->GetLayerCollisionMask(2));
}

TEST_F(Physics2DTest, OldAndDamagedStoredSettingsReadAsTheirFieldsSay)
{
    struct Row
    {
        const char* what;
        // Changes a stored form that starts from its defaults, so each row differs from a sound
        // file only in the fields it names.
        void (*damage)(Physics2DSettingsStored& stored);
        void (*check)(const Physics2DSettings& settings);
    };
    const Row rows[] = {
        {"version 1 query flags", [](Physics2DSettingsStored& s) {
             s.version = 1;
             s.queriesHitTriggers = false;
             s.queriesStartInColliders = false;
         }, [](const Physics2DSettings& s) {
             EXPECT_FALSE(s.GetQueriesHitTriggers());
             EXPECT_FALSE(s.GetQueriesStartInColliders());
         }},
        {"the callback flag's old name", [](Physics2DSettingsStored& s) {
             s.oldCallbackName = true;
             s.changeStopsCallbacks = true;
         }, [](const Physics2DSettings& s) { EXPECT_TRUE(s.GetChangeStopsCallbacks()); }},
        {"a short matrix", [](Physics2DSettingsStored& s) { s.matrix.assign(3, 0u); }, [](const Physics2DSettings& s) {
             // Three stored rows of zeros are kept, so row 2 is still 0, and the rows that were
             // not stored are filled with all bits set, meaning that those layers collide with
             // everything.
             ASSERT_EQ(32u, s.GetLayerCollisionMatrix().size());
             EXPECT_EQ(0u, s.GetLayerCollisionMatrix()[2]);
             EXPECT_EQ(0xFFFFFFFFu, s.GetLayerCollisionMatrix()[3]);
         }},
        {"a long matrix", [](Physics2DSettingsStored& s) { s.matrix.assign(100, 7u); },
         [](const Physics2DSettings& s) { EXPECT_EQ(32u, s.GetLayerCollisionMatrix().size()); }},
        {"non-finite values", [](Physics2DSettingsStored& s) {
             // One infinite component discards the stored gravity as a whole, so y reads as the
             // default -9.81 and not as the stored 0.
             s.gravity = Vector2f(INFINITY, 0.0f);
             // The array follows the order of the settings' float members: index 0 is the velocity
             // threshold and index 3 the maximum translation speed, which therefore keep their
             // defaults of 1 and 100.
             s.tunables[0] = std::nanf("");
             s.tunables[3] = -INFINITY;
         }, [](const Physics2DSettings& s) {
             EXPECT_FLOAT_EQ(-9.81f, s.GetGravity().y);
             EXPECT_EQ(1.0f, s.GetVelocityThreshold());
             EXPECT_EQ(100.0f, s.GetMaxTranslationSpeed());
         }},
        {"huge and zero iterations", [](Physics2DSettingsStored& s) {
             s.velocityIterations = 0x7FFFFFFF;
             // The limits work on both ends: -5 is raised to 1, and the largest 32-bit value in
             // the line above is cut to 1000.
             s.positionIterations = -5;
         }, [](const Physics2DSettings& s) {
             EXPECT_EQ(1000, s.GetVelocityIterations());
             EXPECT_EQ(1, s.GetPositionIterations());
         }},
        {"out-of-range tunables", [](Physics2DSettingsStored& s) {
             s.tunables[5] = 7.0f;
             s.tunables[8] = 0.0f;
         }, [](const Physics2DSettings& s) {
             EXPECT_EQ(1.0f, s.GetMinPenetrationForPenalty());
             EXPECT_FLOAT_EQ(0.0001f, s.GetTimeToSleep());
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A separate object is read into, not the settings in the manager slot, so the damaged
        // values never touch those the fixture installed.
        Physics2DSettings* read = static_cast<Physics2DSettings*>(Object::Produce(19, 0, kMemManager, kCreateObjectDefault));
        // Refused values fall back to what the object holds, so the defaults must be in place
        // before the read.
        read->Reset();
        Physics2DSettingsStored stored;
        row.damage(stored);
        ReadStoredThroughSafeReader(stored, *read);
        row.check(*read);
        // The object is not a game object tracked by the fixture, so the test destroys it itself.
        DestroySingleObject(read);
    }
}

TEST_F(Physics2DTest, BodiesAreWrittenParentsFirstAndDeepOnesFromTheLastList)
{
    // A chain of 71 objects: the body at its end has depth 70.
    GameObject* parent = &MakeObject("Root");
    // Each pass hangs a new object under the previous one, and parent ends up as the deepest, 70
    // levels below the root.
    for (int i = 0; i < 70; i++)
    {
        GameObject& child = MakeObject("Link");
        child.GetComponentTransform().SetParent(&parent->GetComponentTransform());
        parent = &child;
    }
    Rigidbody2D& deep = *static_cast<Rigidbody2D*>(AddComponent(*parent, "Rigidbody2D"));
    Rigidbody2D& shallow = MakeBody("Shallow");
    List<ListNode<Rigidbody2D>>& last = manager->GetRigidbodyUpdates(Physics2DManager::kDepthLists - 1);
    ASSERT_FALSE(last.empty());
    // The body is expected at the head of the last list, while the parentless one below heads list
    // 0.
    EXPECT_EQ(&deep, last.begin()->GetData());
    EXPECT_EQ(&shallow, manager->GetRigidbodyUpdates(0).begin()->GetData());

    // A child body under a falling parent body is written under the
    // parent's new pose: its world pose is its own body's.
    Rigidbody2D& top = MakeBody("Top", Vector3f(0.0f, 10.0f, 0.0f));
    GameObject& below = MakeObject("Below", Vector3f(2.0f, 10.0f, 0.0f));
    below.GetComponentTransform().SetParent(&top.GetTransform());
    Rigidbody2D& child = *static_cast<Rigidbody2D*>(AddComponent(below, "Rigidbody2D"));
    // Without gravity the child's body stays at y = 10 while the parent falls by about 0.059 in
    // five steps. Were the parent written after the child, its movement would carry the child's
    // transform down with it, far beyond the tolerance of 1e-5.
    child.SetGravityScale(0.0f);
    for (int i = 0; i < 5; i++)
        FixedStep();
    EXPECT_NEAR(child.GetBody()->GetPosition().y, child.GetTransform().GetPosition().y, 1e-5f);
    EXPECT_NEAR(10.0f, child.GetTransform().GetPosition().y, 1e-5f);
    EXPECT_LT(top.GetTransform().GetPosition().y, 10.0f);

    // Re-parenting moves the body to the list of its new depth.
    GameObject& holder = MakeObject("Holder");
    shallow.GetTransform().SetParent(&holder.GetComponentTransform());
    bool inOne = false;
    // No step runs between the re-parenting and this search, so the move to list 1 must happen
    // with the change of parent itself. The position within the list is left open.
    for (ListNode<Rigidbody2D>& node : manager->GetRigidbodyUpdates(1))
        inOne |= node.GetData() == &shallow;
    EXPECT_TRUE(inOne);
}

TEST_F(Physics2DTest, TheWriteReplacesOnlyTheTurnAboutZAndKeepsTilt)
{
    GameObject& object = MakeObject("Tilted", Vector3f(0.0f, 0.0f, 4.0f));
    // A lean of 0.5 about x is combined with a turn of 0.3 about z, so the write has both a part
    // to replace and a part to keep.
    const Quaternionf tilt = AxisAngleToQuaternionSafe(Vector3f(1.0f, 0.0f, 0.0f), 0.5f) * ZTurn(0.3f);
    object.GetComponentTransform().SetRotation(tilt);
    Rigidbody2D& body = *static_cast<Rigidbody2D*>(AddComponent(object, "Rigidbody2D"));
    body.SetGravityScale(0.0f);
    body.SetRotation(57.29578f);  // one radian
    FixedStep();
    // Works on a copy with w made non-negative, which keeps theta within -pi to pi. The opposite
    // sign is the same rotation but would give an angle a full turn away.
    Quaternionf q = tilt;
    if (q.w < 0.0f)
        q = Quaternionf(-q.x, -q.y, -q.z, -q.w);
    const float theta = 2.0f * std::atan2(q.z, q.w);
    // Takes the old z turn off and puts the body's angle in its place. Here theta comes out as 0.3
    // and the new angle is 1, so in effect a turn of 0.7 about z is applied in front of the tilt,
    // and the lean survives.
    const Quaternionf expected = ZTurn(1.0f) * Quaternionf(-0.0f, -0.0f, -std::sin(theta * 0.5f), std::cos(theta * 0.5f)) * q;
    ExpectQuaternionNear(expected, object.GetComponentTransform().GetRotation(), 1e-5f, "tilt kept");
    // The body knows only x and y, so the depth of 4 must come from the transform and survive the
    // write.
    EXPECT_FLOAT_EQ(4.0f, object.GetComponentTransform().GetPosition().z);
}

TEST_F(Physics2DTest, ANonFinitePoseIsRepairedAndASleepingBodyIsNotWritten)
{
    Rigidbody2D& broken = MakeBody("Broken", Vector3f(3.0f, 3.0f, 0.0f));
    // Straight into the library, as a damaged solve would leave it.
    broken.GetBody()->SetLinearVelocity(b2Vec2(INFINITY, 0.0f));
    FixedStep();
    // Position, angle and velocity all go back to 0, and not to the last good pose at (3, 3).
    // Leaving the velocity infinite would break the pose again at the next step.
    EXPECT_EQ(0.0f, broken.GetBody()->GetPosition().x);
    EXPECT_EQ(0.0f, broken.GetBody()->GetAngle());
    EXPECT_EQ(0.0f, broken.GetVelocity().x);
    EXPECT_TRUE(std::isfinite(broken.GetTransform().GetPosition().x));

    Rigidbody2D& asleep = MakeBody("Asleep", Vector3f(-3.0f, 1.0f, 0.0f));
    asleep.SetSleeping(true);
    asleep.GetTransform().SetPosition(Vector3f(-3.0f, 7.0f, 0.0f));
    // The body is elsewhere than its transform: a write would show.
    asleep.GetBody()->SetTransform(b2Vec2(-3.0f, 1.0f), 0.0f);
    // Put to sleep once more after both moves, so that the step meets a sleeping body whose pose
    // (y = 1) differs from its transform (y = 7).
    asleep.SetSleeping(true);
    FixedStep();
    EXPECT_EQ(7.0f, asleep.GetTransform().GetPosition().y);
}

TEST_F(Physics2DTest, ARepairedFrozenBodyRestsAtTheOriginAndMovesAgainAlongItsFreeAxis)
{
    // A body frozen in x or y whose pose the library lost is put back at
    // the origin and held there, and moves again along its free axis: the
    // broken solve wrote the freeze joints' impulses into the ground body as
    // well, which goes back to rest, and the joints are made again at the
    // origin, so nothing breaks the body again at the next step. A free body
    // is the control.
    for (const int constraints : {0, int(kFreezePositionX2D), int(kFreezePositionY2D), int(kFreezePositionX2D | kFreezePositionY2D)})
    {
        Rigidbody2D& broken = MakeBody("FrozenBroken", Vector3f(3.0f, 3.0f, 0.0f));
        broken.SetGravityScale(0.0f);
        broken.SetConstraints(constraints);
        // One step with the constraints in force comes before the damage, so the solver has
        // already worked with them when the velocity turns infinite.
        FixedStep();
        broken.GetBody()->SetLinearVelocity(b2Vec2(INFINITY, INFINITY));
        // Ten steps rather than one, since a ground body or joint still carrying broken values
        // would ruin the repaired body on a later step.
        for (int i = 0; i < 10; i++)
            FixedStep();
        const b2Body& ground = *GetPhysicsGroundBody2D();
        EXPECT_EQ(b2Vec2(0.0f, 0.0f), ground.GetPosition()) << "constraints " << constraints;
        EXPECT_EQ(0.0f, ground.GetAngle()) << "constraints " << constraints;
        EXPECT_EQ(b2Vec2(0.0f, 0.0f), ground.GetLinearVelocity()) << "constraints " << constraints;
        EXPECT_EQ(b2_staticBody, ground.GetType()) << "constraints " << constraints;
        EXPECT_NEAR(0.0f, broken.GetBody()->GetPosition().x, 1e-4f) << "constraints " << constraints;
        EXPECT_NEAR(0.0f, broken.GetBody()->GetPosition().y, 1e-4f) << "constraints " << constraints;
        // Pushed along a free axis it moves, and only along it.
        const Vector2f push = (constraints & kFreezePositionX2D) != 0 ? Vector2f(0.0f, 1.0f) : Vector2f(1.0f, 0.0f);
        broken.SetVelocity(push);
        for (int i = 0; i < 10; i++)
            FixedStep();
        // 1 unit per second over ten steps of 0.02 s is 0.2. With both axes frozen the push goes
        // along y and must lead nowhere. The unpushed axis is covered too, as its expected value
        // is multiplied by 0.
        const float expected = constraints == (kFreezePositionX2D | kFreezePositionY2D) ? 0.0f : 0.2f;
        EXPECT_NEAR(expected * push.x, broken.GetBody()->GetPosition().x, 1e-3f) << "constraints " << constraints;
        EXPECT_NEAR(expected * push.y, broken.GetBody()->GetPosition().y, 1e-3f) << "constraints " << constraints;
        // Destroyed inside the loop, so each set of constraints runs alone with the ground body.
        // The fixture still has the id in its list, but TearDown passes over ids that no longer
        // resolve.
        DestroyObjectHighLevel(&broken.GetGameObject(), true);
    }
}

TEST_F(Physics2DTest, InterpolationBlendsThePosesAndExtrapolationRunsAhead)
{
    Rigidbody2D& blended = MakeBody("Blended", Vector3f(0.0f, 10.0f, 2.0f));
    blended.SetInterpolation(kInterpolate2D);
    Rigidbody2D& ahead = MakeBody("Ahead", Vector3f(5.0f, 10.0f, 3.0f));
    ahead.SetInterpolation(kExtrapolate2D);
    Rigidbody2D& resting = MakeBody("Resting", Vector3f(9.0f, 0.0f, 1.0f));
    resting.SetGravityScale(0.0f);
    resting.SetInterpolation(kExtrapolate2D);
    FixedStep();  // the lists change: the interpolation list is built
    FixedStep();
    FixedStep();
    const RigidbodyMovementState2D& state = blended.GetMovementState();
    ASSERT_TRUE(state.m_Valid);
    const float previous = state.m_PreviousPose.position.y;
    const float current = state.m_CurrentPose.position.y;
    // Without a real difference between the two poses, every fraction below would give the same
    // height and the blend would go unproved.
    ASSERT_LT(current, previous);

    struct Row
    {
        double offset;
        float fraction;
    };
    // The fraction is the offset divided by the step of 0.02, held at 1: 0.005 gives 0.25, and
    // 0.04 would give 2 but stays on the current pose.
    const Row rows[] = {{0.0, 0.0f}, {0.005, 0.25f}, {0.01, 0.5f}, {0.04, 1.0f}};
    for (const Row& row : rows)
    {
        // Each offset counts from the last fixed step and not from the previous frame, so the rows
        // are independent of each other.
        FrameAt(row.offset);
        EXPECT_NEAR((1.0f - row.fraction) * previous + row.fraction * current, blended.GetTransform().GetPosition().y, 1e-5f) << row.offset;
        EXPECT_FLOAT_EQ(2.0f, blended.GetTransform().GetPosition().z);
        // Extrapolation adds velocity times offset to the current pose, and unlike the blend it is
        // not held at one step: the last row runs a full 0.04 s ahead.
        const float expectedAhead = ahead.GetMovementState().m_CurrentPose.position.y + static_cast<float>(row.offset) * ahead.GetVelocity().y;
        EXPECT_NEAR(expectedAhead, ahead.GetTransform().GetPosition().y, 1e-5f) << row.offset;
        EXPECT_EQ(9.0f, resting.GetTransform().GetPosition().x);
        EXPECT_EQ(0.0f, resting.GetTransform().GetPosition().y);
        EXPECT_EQ(1.0f, resting.GetTransform().GetPosition().z);
    }

    // Switched on later, a body is listed at the next step without waiting
    // for another change of the lists, and blended from the step after.
    Rigidbody2D& late = MakeBody("Late", Vector3f(-5.0f, 10.0f, 0.0f));
    FixedStep();
    late.SetInterpolation(kInterpolate2D);
    FixedStep();
    bool listed = false;
    for (ListNode<Rigidbody2D>& node : manager->GetInterpolationList())
        listed |= node.GetData() == &late;
    EXPECT_TRUE(listed);
    // The step that lists the body gives it just one pose; this second one supplies the pair that
    // a blend needs, which m_Valid confirms.
    FixedStep();
    const RigidbodyMovementState2D& lateState = late.GetMovementState();
    ASSERT_TRUE(lateState.m_Valid);
    FrameAt(0.01);
    EXPECT_NEAR(0.5f * (lateState.m_PreviousPose.position.y + lateState.m_CurrentPose.position.y), late.GetTransform().GetPosition().y, 1e-5f);
}

TEST_F(Physics2DTest, ABodySimulatedAgainIsInterpolatedAgain)
{
    // The interpolation list is rebuilt while the body is not simulated,
    // which leaves it out; simulated again it is listed at the next step
    // and blended, without waiting for another change of the lists.
    Rigidbody2D& body = MakeBody("Paused", Vector3f(0.0f, 10.0f, 0.0f));
    body.SetInterpolation(kInterpolate2D);
    FixedStep();
    // Walks the manager's list anew on each call, so the same check can be repeated after every
    // step.
    const auto listed = [&] {
        for (ListNode<Rigidbody2D>& node : manager->GetInterpolationList())
            if (node.GetData() == &body)
                return true;
        return false;
    };
    ASSERT_TRUE(listed());
    body.SetSimulated(false);
    MakeBody("Changes");
    // The new body above changes the lists, so this step rebuilds the interpolation list while the
    // first body is not simulated and must drop out.
    FixedStep();
    EXPECT_FALSE(listed());
    body.SetSimulated(true);
    FixedStep();
    EXPECT_TRUE(listed());
    // As after a late switch-on, a second step is needed before there are two poses to blend; 0.01
    // s into a step of 0.02 s then lies halfway between them.
    FixedStep();
    const RigidbodyMovementState2D& state = body.GetMovementState();
    ASSERT_TRUE(state.m_Valid);
    FrameAt(0.01);
    EXPECT_NEAR(0.5f * (state.m_PreviousPose.position.y + state.m_CurrentPose.position.y), body.GetTransform().GetPosition().y, 1e-5f);
}

namespace
{
    // A stand-in joint: a body component in the break list with set limits
    // and reaction values.
    struct FakeJoint
    {
        ListElement element;
        Object* component = nullptr;
        // Infinite limits mean that a joint does not break unless a test lowers one of them.
        float breakForce = INFINITY, breakTorque = INFINITY;
        b2Vec2 force = b2Vec2(0.0f, 0.0f);
        float torque = 0.0f;
        // Gets from the list element back to the joint around it by subtracting the member's
        // offset. This holds only for an element that really sits in a FakeJoint, so nothing else
        // may be in the break list while these functions are installed.
        static FakeJoint& Of(ListElement& e) { return *reinterpret_cast<FakeJoint*>(reinterpret_cast<char*>(&e) - offsetof(FakeJoint, element)); }
    };

    // The interface is set on the class and not on one manager, so it outlives the test's objects;
    // whoever installs it has to put an empty one back.
    void InstallFakeJoints()
    {
        Physics2DManager::JointBreakInterface joints;
        joints.joint = [](ListElement& e) { return FakeJoint::Of(e).component; };
        joints.breakForce = [](ListElement& e) { return FakeJoint::Of(e).breakForce; };
        joints.breakTorque = [](ListElement& e) { return FakeJoint::Of(e).breakTorque; };
        joints.reactionForce = [](ListElement& e, float) { return FakeJoint::Of(e).force; };
        joints.reactionTorque = [](ListElement& e, float) { return FakeJoint::Of(e).torque; };
        Physics2DManager::SetJointBreakInterface(joints);
    }
}

TEST_F(Physics2DTest, AJointBreaksOnlyAboveItsLimitsAndTheSwitchIsRestored)
{
    InstallFakeJoints();
    struct Row
    {
        const char* what;
        float breakForce, breakTorque;
        b2Vec2 force;
        float torque;
        bool breaks;
    };
    // The force counts by its length: (3, 4) is exactly 5 and holds, while (3, 4.001) is about
    // 5.0008 and breaks. The torque is compared with its sign, so 2.5 exceeds a limit of 2 but -50
    // does not. In the third row the force of 100 meets an infinite limit, leaving the torque to
    // decide.
    const Row rows[] = {
        {"force equal to the limit", 5.0f, INFINITY, b2Vec2(3.0f, 4.0f), 0.0f, false},
        {"force above the limit", 5.0f, INFINITY, b2Vec2(3.0f, 4.001f), 0.0f, true},
        {"torque above", INFINITY, 2.0f, b2Vec2(100.0f, 0.0f), 2.5f, true},
        {"torque below the negative limit", INFINITY, 2.0f, b2Vec2(0.0f, 0.0f), -50.0f, false},
    };
    for (bool outerDisabled : {false, true})
        for (const Row& row : rows)
        {
            Rigidbody2D& holder = MakeBody("Joint");
            holder.SetGravityScale(0.0f);
            FakeJoint joint;
            joint.component = &holder;
            joint.breakForce = row.breakForce;
            joint.breakTorque = row.breakTorque;
            joint.force = row.force;
            joint.torque = row.torque;
            // Taken before the step, because a break destroys the component and the reference may
            // not be used afterwards.
            const int id = holder.GetInstanceID();
            manager->AddJointBreakLimitUpdates(joint.element);
            SetDisableImmediateDestruction(outerDisabled);
            FixedStep();
            // The step may change the switch for its own work but has to leave it as the caller
            // set it, whether that was on or off.
            EXPECT_EQ(outerDisabled, GetDisableImmediateDestruction()) << row.what;
            // Switched off again before the next row and the fixture's TearDown, which need to
            // destroy objects.
            SetDisableImmediateDestruction(false);
            // Refused while the caller had destruction disabled.
            const bool destroyed = Object::IDToPointer(id) == nullptr;
            EXPECT_EQ(row.breaks && !outerDisabled, destroyed) << row.what << " outer " << outerDisabled;
            // The joint lives on the stack of this pass, so its element must leave the manager's
            // list before the scope ends, or the next step would walk into a dead object.
            joint.element.RemoveFromList();
        }
    Physics2DManager::SetJointBreakInterface(Physics2DManager::JointBreakInterface());
}

TEST_F(Physics2DTest, ProfilerStatsCountBodiesFixturesAndTheGroundBody)
{
    Rigidbody2D& awake = MakeBody("Awake");
    AddBox(*awake.GetBody(), 0.5f);
    AddBox(*awake.GetBody(), 0.25f);
    Rigidbody2D& asleep = MakeBody("Asleep", Vector3f(5.0f, 0.0f, 0.0f));
    AddBox(*asleep.GetBody(), 0.5f);
    asleep.SetSleeping(true);
    Rigidbody2D& moved = MakeBody("Moved", Vector3f(10.0f, 0.0f, 0.0f));
    // This body gets no fixture, so it adds to the body counts but to none of the shape counts.
    moved.SetIsKinematic(true);
    moved.SetCollisionDetectionMode(1);
    AddBox(*GetPhysicsGroundBody2D(), 1.0f);
    FixedStep();
    Physics2DStats stats;
    manager->GetProfilerStats(stats);
    // The ground body is left out of the body counts, although its box appears below as the one
    // static shape. Of the three others, the awake and the kinematic one are active and one
    // sleeps.
    EXPECT_EQ(3, stats.totalBodyCount);
    EXPECT_EQ(2, stats.activeBodyCount);
    EXPECT_EQ(1, stats.sleepingBodyCount);
    EXPECT_EQ(2, stats.dynamicBodyCount);
    EXPECT_EQ(1, stats.kinematicBodyCount);
    EXPECT_EQ(1, stats.continuousBodyCount);
    EXPECT_EQ(2, stats.discreteBodyCount);
    // Shapes are counted by the state of their body: the two boxes of the awake body, then the
    // single box of the sleeping one.
    EXPECT_EQ(2, stats.activeColliderShapesCount);
    EXPECT_EQ(1, stats.sleepingColliderShapesCount);
    EXPECT_EQ(1, stats.staticColliderShapesCount);
    // A step this small may measure as 0, so only a negative time is wrong.
    EXPECT_GE(stats.stepTime, 0);
}

// A body falling from rest follows semi-implicit Euler: v += g·dt, then
// y += v·dt, each step; a fast body meets the library's compiled cap of 2
// units per step (a known deviation: the settings allow 100).
TEST_F(Physics2DTest, AFallingBodyFollowsSemiImplicitEulerUntilTheCompiledCap)
{
    Rigidbody2D& body = MakeBody("Falling", Vector3f(0.0f, 100.0f, 0.0f));
    body.SetAngularDrag(0.0f);
    Rigidbody2D& fast = MakeBody("Fast", Vector3f(50.0f, 0.0f, 0.0f));
    fast.SetGravityScale(0.0f);
    // At 250 units per second a step of 0.02 s would cover 5 units, well above the cap.
    fast.SetVelocity(Vector2f(250.0f, 0.0f));
    float y = 100.0f;
    float v = 0.0f;
    const float dt = 0.02f;
    for (int i = 0; i < 50; i++)
    {
        FixedStep();
        // The velocity must be advanced before the position. After one step y is 99.996; the other
        // order would leave it at 100, which misses by about 0.004 and fails the tolerance of
        // 1e-4.
        v += -9.81f * dt;
        y += v * dt;
        ASSERT_NEAR(y, body.GetTransform().GetPosition().y, 1e-4f) << "step " << i;
    }
    // Fifty steps at the cap of 2 units each add 100, so the body ends near x = 150 instead of the
    // 300 its velocity alone would give.
    EXPECT_NEAR(50.0f + 50 * kBox2DCompiledMaxTranslation, fast.GetTransform().GetPosition().x, 1e-2f);
}
