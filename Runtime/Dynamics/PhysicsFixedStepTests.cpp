// The fixed step and the frame's interpolation on the simulation back-end:
// free fall against the integrator's closed form, the halfway and clamped
// interpolated poses, extrapolation, teleports, the reset before the first
// step, steps without bodies, depth ordering, setup errors, statistics and
// the velocity-change message.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/ConstantForce.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/GameCode/BehaviourManager.h"

using namespace korvipx;

namespace
{
// Logs the velocity-change messages its game object receives. The listening
// class says so through the velocity-change bit of its supported messages;
// the deaf class has the same handler but does not claim the bit.
class VelocityRecorder : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(VelocityRecorder, Korvi::Component, 297, false, false)
public:
    VelocityRecorder(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    int CalculateSupportedMessages() override { return 0x20; }

    static void InitializeClass() { GameObject::RegisterMessageHandler(297, kDidVelocityChange, &OnVelocity, kMessageParameterVelocityChange); }
    static void OnVelocity(void* receiver, int, MessageData& data)
    {
        const VelocityRecorder& self = *static_cast<VelocityRecorder*>(receiver);
        s_Log.push_back({self.GetGameObject().GetName(), *data.GetData<Vector3f>()});
    }
    struct Heard
    {
        std::string object;
        Vector3f velocity;
    };
    static std::vector<Heard> s_Log;
};
std::vector<VelocityRecorder::Heard> VelocityRecorder::s_Log;

class DeafVelocityRecorder : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(DeafVelocityRecorder, Korvi::Component, 298, false, false)
public:
    DeafVelocityRecorder(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    int CalculateSupportedMessages() override { return 0; }
    static void InitializeClass() { GameObject::RegisterMessageHandler(298, kDidVelocityChange, &VelocityRecorder::OnVelocity, kMessageParameterVelocityChange); }
};

// Registered before the engine starts, so that the handlers are in the
// tables the physics tests build once.
class VelocityRecorderEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        RegisterInitializeClassCallback(297, &VelocityRecorder::RegisterClass, &VelocityRecorder::InitializeClass, nullptr, nullptr);
        RegisterInitializeClassCallback(298, &DeafVelocityRecorder::RegisterClass, &DeafVelocityRecorder::InitializeClass, nullptr, nullptr);
    }
};
testing::Environment* const s_VelocityRecorderEnvironment = testing::AddGlobalTestEnvironment(new VelocityRecorderEnvironment);

class PhysicsStep : public PhysicsTest
{
protected:
    // A falling unit sphere at the position (a shape gives it a mass distribution).
    Rigidbody& MakeBall(const char* name, const Vector3f& position)
    {
        Rigidbody& body = MakeBody(name, position);
        body.GetActor()->createShape(PxSphereGeometry(0.5f), *PhysicsManager::s_HoleMaterial);
        body.UpdateMassDistribution();
        return body;
    }
    void FrameAt(double frameTime)
    {
        TimeManager& time = GetTimeManager();
        time.SetClocks(time.GetFixedTime(), frameTime, frameTime, time.GetFrameCount() + 1);
        manager->Update();
    }
};

TEST_F(PhysicsStep, AFallingBodyFollowsTheSemiImplicitEulerFormula)
{
    const float y0 = 50.0f;
    Rigidbody& body = MakeBall("Ball", Vector3f(0, y0, 0));
    const double g = 9.81, dt = 0.02;
    for (int n = 1; n <= 50; n++)
    {
        FixedStep();
        const double expected = y0 - g * dt * dt * n * (n + 1) / 2.0;
        ASSERT_NEAR(body.GetTransform().GetPosition().y, expected, 1e-4) << "step " << n;
    }
    EXPECT_EQ(manager->GetSimulationCount(), 50);
    EXPECT_NEAR(manager->GetSimulatedTime(), 1.0, 1e-5);
}

TEST_F(PhysicsStep, InterpolationShowsTheHalfwayPoseAndClampsAtTheCurrentOne)
{
    Rigidbody& body = MakeBall("Ball", Vector3f(0, 10, 0));
    body.SetInterpolation(kInterpolate);
    FixedStep();
    FixedStep();
    const RigidbodyInterpolationInfo& info = *body.GetInterpolationInfo();
    const float previous = info.position.y;
    const float current = body.GetPosition().y;
    ASSERT_LT(current, previous);
    const double fixedTime = GetTimeManager().GetFixedTime();

    FrameAt(fixedTime + 0.01);
    EXPECT_NEAR(body.GetTransform().GetPosition().y, 0.5f * (previous + current), 1e-5f);
    FrameAt(fixedTime + 0.03);
    EXPECT_NEAR(body.GetTransform().GetPosition().y, current, 1e-6f);
    // Before the next step the transform goes back to the body's real pose.
    FrameAt(fixedTime + 0.01);
    manager->ResetInterpolatedTransformPosition();
    EXPECT_EQ(body.GetTransform().GetPosition().y, current);
}

TEST_F(PhysicsStep, ExtrapolationWithoutSpinKeepsTheRotationExactly)
{
    Rigidbody& body = MakeBall("Ball", Vector3f(0, 10, 0));
    const Quaternionf tilted = NormalizeSafe(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f));
    body.SetRotation(tilted);
    body.SetUseGravity(false);
    body.SetVelocity(Vector3f(2, 0, 0));
    body.SetInterpolation(kExtrapolate);
    FixedStep();
    ASSERT_EQ(body.GetAngularVelocity(), Vector3f::zero);
    const Quaternionf rotation = body.GetRotation();
    const Vector3f position = body.GetPosition();
    FrameAt(GetTimeManager().GetFixedTime() + 0.01);
    const Transform& transform = body.GetTransform();
    EXPECT_EQ(transform.GetRotation().x, rotation.x);
    EXPECT_EQ(transform.GetRotation().w, rotation.w);
    EXPECT_NEAR(transform.GetPosition().x, position.x + 0.02f, 1e-5f);
}

TEST_F(PhysicsStep, ATeleportedBodyIsNotInterpolatedThatFrame)
{
    Rigidbody& body = MakeBall("Ball", Vector3f(0, 10, 0));
    body.SetInterpolation(kInterpolate);
    FixedStep();
    FixedStep();
    body.SetPosition(Vector3f(5, 5, 5));
    const Vector3f shown = body.GetTransform().GetPosition();
    FrameAt(GetTimeManager().GetFixedTime() + 0.01);
    EXPECT_EQ(body.GetTransform().GetPosition(), shown);
    // The next step stores fresh poses and blending resumes.
    FixedStep();
    EXPECT_FALSE(body.GetInterpolationInfo()->disabled);
}

// The frame blends towards the actor's pose as it is when the frame runs,
// whatever moved it or put it to sleep after the step's write-back.
TEST_F(PhysicsStep, AFrameAfterTheBodyChangedShowsTheActorsState)
{
    struct Case
    {
        const char* name;
        void (*change)(Rigidbody& body);
    } cases[] = {
        {"put to sleep", [](Rigidbody& body) { body.Sleep(); }},
        {"moved while dynamic", [](Rigidbody& body) { body.MovePosition(body.GetPosition() + Vector3f(3, -4, 5)); }},
        {"made kinematic and moved by its transform", [](Rigidbody& body) {
             body.SetIsKinematic(true);
             body.GetTransform().SetPosition(body.GetPosition() + Vector3f(-2, 6, 1));
         }},
        {"turned by its transform while kinematic", [](Rigidbody& body) {
             body.SetIsKinematic(true);
             body.GetTransform().SetRotation(NormalizeSafe(Quaternionf(0, 0.6f, 0, 0.8f)));
         }},
    };
    float x = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Apart from the balls of the cases before (the fixture destroys them).
        x += 20;
        Rigidbody& body = MakeBall(c.name, Vector3f(x, 10, 0));
        body.SetInterpolation(kInterpolate);
        FixedStep();
        FixedStep();
        c.change(body);
        const Vector3f shown = body.GetTransform().GetPosition();
        const RigidbodyInterpolationInfo& info = *body.GetInterpolationInfo();
        const Vector3f previous = info.position;
        const Quaternionf previousRotation = info.rotation;
        const bool sleeping = body.IsSleeping();
        const Vector3f current = body.GetPosition();
        const Quaternionf currentRotation = body.GetRotation();
        FrameAt(GetTimeManager().GetFixedTime() + 0.01);
        const Transform& transform = body.GetTransform();
        if (sleeping)
            EXPECT_EQ(transform.GetPosition(), shown);
        else
        {
            const Vector3f halfway = 0.5f * (previous + current);
            EXPECT_NEAR(transform.GetPosition().x, halfway.x, 1e-5f);
            EXPECT_NEAR(transform.GetPosition().y, halfway.y, 1e-5f);
            EXPECT_NEAR(transform.GetPosition().z, halfway.z, 1e-5f);
            const Quaternionf blended = Slerp(previousRotation, currentRotation, 0.5f);
            EXPECT_NEAR(std::fabs(Dot(transform.GetRotation(), blended)), 1.0f, 1e-5f);
        }
    }
}

TEST_F(PhysicsStep, NoSimulationWithoutADynamicOrKinematicBody)
{
    PxRigidStatic* ground = GetDynamicsSDK()->createRigidStatic(PxTransform());
    ground->createShape(PxBoxGeometry(10, 1, 10), *PhysicsManager::s_HoleMaterial);
    GetDynamicsScene()->addActor(*ground);
    FixedStep();
    EXPECT_EQ(manager->GetSimulationCount(), 0);
    EXPECT_NEAR(manager->GetSimulatedTime(), 0.02, 1e-6);
    Rigidbody& body = MakeBody("Kinematic", Vector3f(0, 5, 0));
    body.SetIsKinematic(true);
    FixedStep();
    EXPECT_EQ(manager->GetSimulationCount(), 1);
    ground->release();
}

TEST_F(PhysicsStep, AKinematicMoveShowsAfterTheNextStep)
{
    Rigidbody& body = MakeBody("Mover", Vector3f(0, 0, 0));
    body.SetIsKinematic(true);
    body.MovePosition(Vector3f(0, 0, 3));
    EXPECT_EQ(body.GetPosition().z, 0.0f);
    FixedStep();
    EXPECT_NEAR(body.GetPosition().z, 3.0f, 1e-5f);
    EXPECT_NEAR(body.GetTransform().GetPosition().z, 3.0f, 1e-5f);
}

TEST_F(PhysicsStep, DeepBodiesAreFiledLastWithOneReport)
{
    Rigidbody& body = MakeBall("Deep", Vector3f(0, 10, 0));
    RigidbodyListNode node(&body);
    LogCapture log;
    manager->AddBody(70, node);
    EXPECT_NE(log.Text().find("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange"), std::string::npos);
    manager->AddBody(62, node);
    EXPECT_EQ(CapturedLogTypes().size(), 1u);
    node.RemoveFromList();
}

// The write-back looks only at the bodies awake after the step. Whatever
// woke a body (a contact, a force, a script placing it), its transform must
// show the simulated pose after every step, and one that fell asleep keeps
// the last pose written; sleeping bodies that nothing touched are skipped.
class PhysicsWriteBack : public PhysicsStep
{
protected:
    void SetUp() override
    {
        PhysicsStep::SetUp();
        GameObject& ground = MakeObject("Ground", "BoxCollider");
        ground.GetComponentTransform().SetPosition(Vector3f(0, -5, 0));
        ground.QueryComponent<BoxCollider>()->SetSize(Vector3f(100, 10, 100));
    }
    Rigidbody& MakeBox(const char* name, const Vector3f& position)
    {
        Rigidbody& body = MakeBody(name, position, "BoxCollider");
        boxes.push_back(&body);
        return body;
    }
    // Steps once and checks that every box's transform shows its actor's pose.
    void StepAndCompare(int step)
    {
        FixedStep();
        for (Rigidbody* body : boxes)
        {
            const PxTransform pose = body->GetActor()->getGlobalPose();
            const Vector3f shown = body->GetTransform().GetPosition();
            ASSERT_NEAR(shown.x, pose.p.x, 1e-5f) << body->GetName() << " at step " << step;
            ASSERT_NEAR(shown.y, pose.p.y, 1e-5f) << body->GetName() << " at step " << step;
            ASSERT_NEAR(shown.z, pose.p.z, 1e-5f) << body->GetName() << " at step " << step;
        }
    }
    // Steps until every box sleeps (at most 5 s), comparing after each step.
    void SettleAll()
    {
        auto allAsleep = [&] { return std::all_of(boxes.begin(), boxes.end(), [](Rigidbody* b) { return b->IsSleeping(); }); };
        for (int step = 0; step < 250 && !allAsleep(); step++)
            ASSERT_NO_FATAL_FAILURE(StepAndCompare(step));
        ASSERT_TRUE(allAsleep());
    }
    std::vector<Rigidbody*> boxes;
};

TEST_F(PhysicsWriteBack, SleepingBodiesAreSkippedAndEveryWokenOneIsWritten)
{
    Rigidbody& pushed = MakeBox("Pushed", Vector3f(0, 0.5f, 0));
    Rigidbody& placed = MakeBox("Placed", Vector3f(5, 0.5f, 0));
    Rigidbody& hit = MakeBox("Hit", Vector3f(10, 0.5f, 0));
    Rigidbody& untouched = MakeBox("Untouched", Vector3f(15, 0.5f, 0));
    ASSERT_NO_FATAL_FAILURE(SettleAll());
    for (Rigidbody* body : boxes)
        EXPECT_NEAR(body->GetTransform().GetPosition().y, 0.5f, 0.01f) << body->GetName();

    // Asleep and untouched: nobody is looked at.
    uint64_t visits = manager->GetWriteBackVisits();
    for (int step = 0; step < 5; step++)
        ASSERT_NO_FATAL_FAILURE(StepAndCompare(step));
    EXPECT_EQ(manager->GetWriteBackVisits(), visits);

    // A force wakes one body: it alone is written back, and it rises.
    pushed.AddForce(Vector3f(0, 5, 0), kForceModeVelocityChange);
    visits = manager->GetWriteBackVisits();
    ASSERT_NO_FATAL_FAILURE(StepAndCompare(0));
    EXPECT_EQ(manager->GetWriteBackVisits(), visits + 1);
    EXPECT_GT(pushed.GetTransform().GetPosition().y, 0.55f);

    // A script places another in the air: it falls from there.
    placed.SetPosition(Vector3f(5, 3, 0));
    ASSERT_NO_FATAL_FAILURE(StepAndCompare(0));
    EXPECT_LT(placed.GetTransform().GetPosition().y, 3.0f);
    EXPECT_GT(placed.GetTransform().GetPosition().y, 2.9f);

    // A box dropped onto a sleeping one wakes it by the contact.
    Rigidbody& dropped = MakeBox("Dropped", Vector3f(10, 2, 0));
    bool hitWoke = false;
    for (int step = 0; step < 250 && !hitWoke; step++)
    {
        ASSERT_NO_FATAL_FAILURE(StepAndCompare(step));
        hitWoke = !hit.IsSleeping();
    }
    EXPECT_TRUE(hitWoke);
    ASSERT_NO_FATAL_FAILURE(SettleAll());
    EXPECT_NEAR(dropped.GetTransform().GetPosition().y, 1.5f, 0.02f);
    EXPECT_NEAR(untouched.GetTransform().GetPosition().y, 0.5f, 0.01f);

    // All asleep again: the pass is empty again.
    visits = manager->GetWriteBackVisits();
    ASSERT_NO_FATAL_FAILURE(StepAndCompare(0));
    EXPECT_EQ(manager->GetWriteBackVisits(), visits);
}

// Nested bodies are written parents first, whatever order the kit lists them in.
TEST_F(PhysicsWriteBack, AChildBodyIsWrittenAfterItsParent)
{
    // The child's actor joins the scene first, so the kit lists it first.
    GameObject& parentObject = MakeObject("Parent", "BoxCollider");
    parentObject.GetComponentTransform().SetPosition(Vector3f(0, 3, 0));
    GameObject& childObject = MakeObject("Child", "BoxCollider");
    childObject.GetComponentTransform().SetPosition(Vector3f(0, 6, 0));
    childObject.GetComponentTransform().SetParent(&parentObject.GetComponentTransform());
    Rigidbody& child = *static_cast<Rigidbody*>(AddComponent(childObject, "Rigidbody"));
    Rigidbody& parent = *static_cast<Rigidbody*>(AddComponent(parentObject, "Rigidbody"));
    boxes = {&child, &parent};
    ASSERT_EQ(child.GetSortedDepth(), 1);
    ASSERT_EQ(parent.GetSortedDepth(), 0);
    for (int step = 0; step < 20; step++)
        ASSERT_NO_FATAL_FAILURE(StepAndCompare(step));
    EXPECT_LT(child.GetTransform().GetPosition().y, 6.0f);
}

TEST_F(PhysicsStep, SetupErrorsAreLoggedOncePerText)
{
    Rigidbody& body = MakeBall("Ball", Vector3f(0, 10, 0));
    SetupError error;
    error.message = "Cannot cook.";
    error.collider = &body.GetGameObject();
    error.hasMesh = true;
    error.meshName = "Rock";
    LogCapture log;
    manager->AddSetupError(error);
    FixedStep();
    manager->AddSetupError(error);
    FixedStep();
    EXPECT_EQ(CapturedLogTypes().size(), 1u);
    const std::string text = log.Text();
    EXPECT_EQ(text.find("Cannot cook. "), 0u) << text;
    EXPECT_NE(text.find("Cannot cook. Scene hierarchy path \"Ball\", Mesh asset path \"\" Mesh name \"Rock\""), std::string::npos) << text;
    EXPECT_FALSE(error.IsInList());
}

TEST_F(PhysicsStep, StatisticsCountActiveSleepingStaticAndDynamicBodies)
{
    MakeBall("A", Vector3f(0, 10, 0));
    Rigidbody& b = MakeBall("B", Vector3f(5, 10, 0));
    PxRigidStatic* ground = GetDynamicsSDK()->createRigidStatic(PxTransform(PxVec3(0, -50, 0)));
    ground->createShape(PxBoxGeometry(1, 1, 1), *PhysicsManager::s_HoleMaterial);
    GetDynamicsScene()->addActor(*ground);
    b.Sleep();
    PhysicsStats stats;
    manager->GetPerformanceStats(stats);
    EXPECT_EQ(stats.activeRigidbodies, 1);
    EXPECT_EQ(stats.sleepingRigidbodies, 1);
    EXPECT_EQ(stats.numberOfStaticColliders, 1);
    EXPECT_EQ(stats.numberOfDynamicColliders, 2);
    ground->release();
}

TEST_F(PhysicsStep, OnlyObjectsClaimingTheVelocityChangeBitHearTheNewVelocity)
{
    Rigidbody& listening = MakeBall("Listening", Vector3f(0, 10, 0));
    Rigidbody& deaf = MakeBall("Deaf", Vector3f(5, 10, 0));
    Rigidbody& plain = MakeBall("Plain", Vector3f(10, 10, 0));
    ASSERT_NE(AddComponent(listening.GetGameObject(), "VelocityRecorder"), nullptr);
    ASSERT_NE(AddComponent(deaf.GetGameObject(), "DeafVelocityRecorder"), nullptr);
    EXPECT_NE(listening.GetGameObject().GetSupportedMessages() & 0x20, 0);
    EXPECT_EQ(deaf.GetGameObject().GetSupportedMessages() & 0x20, 0);
    EXPECT_EQ(plain.GetGameObject().GetSupportedMessages() & 0x20, 0);
    VelocityRecorder::s_Log.clear();
    for (int n = 1; n <= 3; n++)
    {
        FixedStep();
        ASSERT_EQ(VelocityRecorder::s_Log.size(), static_cast<size_t>(n)) << "one message per step, to the listening object only";
        const VelocityRecorder::Heard& heard = VelocityRecorder::s_Log.back();
        EXPECT_EQ(heard.object, "Listening");
        // The actor's velocity after the step: gravity for n steps.
        EXPECT_EQ(heard.velocity, listening.GetVelocity());
        EXPECT_NEAR(heard.velocity.y, -9.81f * 0.02f * n, 1e-4f);
    }
    // A sleeping body is not written back, and not told either.
    listening.Sleep();
    FixedStep();
    EXPECT_EQ(VelocityRecorder::s_Log.size(), 3u);
    VelocityRecorder::s_Log.clear();
}

// A mass set from a density is the body's mass: the mass-free force modes
// divide by it, and a later change of a collider keeps it.
TEST_F(PhysicsStep, AMassFromADensityIsTheMassTheForceModesAndLaterChangesUse)
{
    Rigidbody& body = MakeBody("Dense", Vector3f(0, 0, 0), "BoxCollider");
    body.SetUseGravity(false);
    body.SetDensity(10.0f);
    ASSERT_NEAR(body.GetMass(), 10.0f, 1e-3f) << "a unit box of density 10";
    body.AddForce(Vector3f(1, 0, 0), kForceModeVelocityChange);
    FixedStep();
    EXPECT_NEAR(body.GetVelocity().x, 1.0f, 1e-3f) << "a velocity change, whatever the mass";
    body.GetGameObject().QueryComponent<BoxCollider>()->SetCenter(Vector3f(0, 0.1f, 0));
    EXPECT_NEAR(body.GetMass(), 10.0f, 1e-3f) << "kept through the collider's change";
}

TEST_F(PhysicsStep, ConstantForceAcceleratesItsBodyEveryStep)
{
    Rigidbody& body = MakeBall("Drifter", Vector3f(0, 0, 0));
    body.SetUseGravity(false);
    body.SetMass(2.0f);
    ConstantForce* force = static_cast<ConstantForce*>(AddComponent(body.GetGameObject(), "ConstantForce"));
    ASSERT_NE(force, nullptr);
    force->m_Force = Vector3f(4, 0, 0);
    for (int n = 0; n < 10; n++)
    {
        GetFixedBehaviourManager().Update();
        FixedStep();
    }
    // a = F / m = 2: v after 10 steps of 0.02 s is 0.4.
    EXPECT_NEAR(body.GetVelocity().x, 0.4f, 1e-4f);
}
}
