// 3D physics reaching scripts on the real runtime: the managed "Collision"
// and "ContactPoint" the physics module builds from a contact record (read
// back through the properties game scripts use, so the field names, kinds
// and order of the engine assembly are checked too), and the collision and
// trigger messages of a fixed step on the simulating kit arriving at the C#
// scripts of PhysicsScripts.cs with the other side's objects.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "External/PhysX/PxKitBackend.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CharacterController.h"
#include "Runtime/Dynamics/CollisionReports.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Dynamics/MeshCollider.h"
#include "Runtime/Dynamics/PhysicsMeshTestSupport.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/PhysicsModule.h"
#include "Runtime/Dynamics/PhysicsScriptingClasses.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Dynamics/WheelCollider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"

using MonoTest::TakeJournal;
using MonoTest::TestClass;

namespace
{
    // Builds the whole path from a physics step to a script by itself: message tables, physics
    // module, simulating kit, clock and manager. A test places objects, adds C# recorders and
    // steps; the messages make the recorders write to a journal, which the test then reads as
    // text. What the fixture finds already running it leaves running at the end.
    class PhysicsScriptMessagesTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // Message tables of this fixture's own round: the physics
            // components' handlers with the script components' catch-all
            // (a class's table inherits only what its bases had registered
            // in the same round); the tables before are put back at the end.
            m_SavedMessageTables = GameObject::DetachMessageTables();
            // The identifiers come first and the tables are built last, after the script component
            // and the physics components have registered their handlers; a handler registered
            // after that would be missing from the tables of this round.
            GameObject::InitializeMessageIdentifiers();
            GameObject::RegisterAllMessagesHandler(DozuZerorarod::GetClassIDStatic(), &DozuZerorarod::HandleNotifications,
                                                   &DozuZerorarod::CanHandleNotifications);
            Collider::InitializeClass();
            WheelCollider::InitializeClass();
            Rigidbody::InitializeClass();
            GameObject::InitializeMessageHandlers();
            // Remembered so that TearDown cleans up the module only if this fixture started it;
            // otherwise others in the process still use it.
            m_OwnModule = GetIPhysics() == nullptr;
            if (m_OwnModule)
                InitializePhysicsModule();
            // The class is taken down and started again around the choice of kit, so that its
            // physics objects are made by the simulating kit and not left over from another one.
            PhysicsManager::CleanupClass();
            korvipx::PxKitSetBackend(korvipx::PxKitBackend::eSIMULATION);
            PhysicsManager::InitializeClass();
            m_OwnTime = GetTimeManagerPtr() == nullptr;
            if (m_OwnTime)
                InstallManager<TimeManager>(ManagerContext::kTimeManager);
            m_PreviousFixedDelta = GetTimeManager().GetFixedDeltaTime();
            // With a fixed step of 0.02 and the clocks at zero, the step counts in the tests
            // translate to seconds: 50 steps are one second. The earlier step length is put back
            // in TearDown.
            GetTimeManager().SetFixedDeltaTime(0.02f);
            GetTimeManager().SetClocks(0.0, 0.0, 0.0, 0);
            ASSERT_EQ(GetPhysicsManagerPtr(), nullptr);
            m_Manager = InstallManager<PhysicsManager>(ManagerContext::kPhysicsManager);
            m_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
            SetIsWorldPlaying(true);
            // Drops whatever was written to the journal before, so a test reads only what its own
            // objects caused.
            TakeJournal();
        }
        void TearDown() override
        {
            // The instance IDs are collected first because destroying one object can take others
            // of the list with it: the car destroys its four wheels, which are its children. Their
            // pointers then dangle, whereas looking up the ID of a destroyed object yields null
            // and the loop passes over it.
            std::vector<int> ids;
            for (GameObject* gameObject : m_Objects)
                ids.push_back(gameObject->GetInstanceID());
            for (int id : ids)
                if (Object* object = Object::IDToPointer(id))
                    DestroyObjectHighLevel(object, true);
            // Destruction can make scripts write too, so the journal is emptied once more for the
            // next test.
            TakeJournal();
            SetIsWorldPlaying(false);
            RemoveManager(ManagerContext::kPhysicsManager);
            // Must come before the time manager is removed, as it still writes to it.
            GetTimeManager().SetFixedDeltaTime(m_PreviousFixedDelta);
            if (m_OwnTime)
                RemoveManager(ManagerContext::kTimeManager);
            // Done after the manager is gone. Starting the class again leaves the process with
            // working physics for the tests that follow.
            PhysicsManager::CleanupClass();
            PhysicsManager::InitializeClass();
            if (m_OwnModule)
                CleanupPhysicsModule();
            GameObject::RestoreMessageTables(m_SavedMessageTables);
        }

        GameObject& Make(const char* name, const Vector3f& position, const char* collider, bool body)
        {
            // The component names form a list ended by a null pointer, so a null collider simply
            // ends it early and the object gets a transform only, as the wheels below need.
            GameObject& gameObject = CreateGameObject(name, "Transform", collider, nullptr);
            gameObject.GetComponentTransform().SetPosition(position);
            if (body)
                AddComponent(gameObject, "Rigidbody");
            m_Objects.push_back(&gameObject);
            return gameObject;
        }

        void AddScript(GameObject& gameObject, const char* className)
        {
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(gameObject, *script);
            // The script is attached to its object before it gets its class, and it is woken last,
            // when it has both.
            script->SetClass(TestClass(className));
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        }

        void FixedStep()
        {
            // Stands in for one fixed update of the player loop: it moves the clocks on by one
            // step, leaves the frame count alone and calls the physics manager directly.
            TimeManager& time = GetTimeManager();
            const double fixed = time.GetFixedTime() + time.GetFixedDeltaTime();
            time.SetClocks(fixed, fixed, fixed, time.GetFrameCount());
            m_Manager->FixedUpdate();
        }

        // Steps until the journal holds text (or the step limit is reached);
        // returns everything the scripts wrote.
        std::string StepUntilJournal(int maxSteps)
        {
            std::string journal;
            // The journal is read after a complete step, so the messages to both sides of one
            // contact are returned together. If the limit is reached the result is empty, and the
            // searches of the caller fail.
            for (int i = 0; i < maxSteps && journal.empty(); i++)
            {
                FixedStep();
                journal = TakeJournal();
            }
            return journal;
        }

        static std::string Describe(ScriptingObjectPtr collision)
        {
            return MonoTest::Describe("CollisionText", reinterpret_cast<MonoObject*>(collision));
        }

        PhysicsManager* m_Manager = nullptr;
        std::vector<GameObject*> m_Objects;
        GameObject::MessageTables m_SavedMessageTables;
        bool m_OwnModule = false;
        bool m_OwnTime = false;
        float m_PreviousFixedDelta = 0.02f;
    };
}

TEST_F(PhysicsScriptMessagesTest, TheScriptingClassTableFindsTheCollisionRecordsAndTheirElementSize)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    // The offsets checked below mean something only when all classes and fields were found, so the
    // test stops here otherwise.
    ASSERT_TRUE(classes.complete);
    EXPECT_NE(classes.collision, nullptr);
    EXPECT_NE(classes.contactPoint, nullptr);
    // Nine 4-byte values on every word size; the object fields lie after
    // the header, whose size differs.
    EXPECT_EQ(classes.contactPointElementSize, 36);
    // The offset counts from the start of the object, so a field lying inside the header would
    // mean that the header had been left out of it.
    EXPECT_GE(classes.collisionImpulse, sizeof(MonoObject));
    EXPECT_EQ(classes.collisionContacts % sizeof(void*), 0u) << "references are word-aligned";
}

TEST_F(PhysicsScriptMessagesTest, ACollisionRecordIsSeenFromEachSideWithTheSignsAndInstanceIDsOfThatSide)
{
    GameObject& a = Make("BodyA", Vector3f(0, 5, 0), "BoxCollider", true);
    GameObject& b = Make("GroundB", Vector3f(0, 0, 0), "BoxCollider", false);
    Collision record;
    // The record is filled by hand, without a step, so each value is known. The ground has no
    // body, hence the null owner, and the second contact lacks a collider, which must read as
    // instance ID 0.
    record.events = 0x4;
    record.owner0 = a.QueryComponent<Rigidbody>();
    record.owner1 = nullptr;
    record.collider0 = a.QueryComponent<Collider>();
    record.collider1 = b.QueryComponent<Collider>();
    record.impulse = Vector3f(0, 3, 0);
    record.relativeVelocity = Vector3f(1, -2, 0);
    record.contactCount = 2;
    record.contacts[0] = {record.collider0, record.collider1, Vector3f(0.5f, 0.5f, 0), Vector3f(0, 1, 0), -0.25f};
    record.contacts[1] = {record.collider0, nullptr, Vector3f(-0.5f, 0.5f, 0), Vector3f(0, 1, 0), 0.0f};
    // Instance IDs differ from run to run, so the expected texts are put together from the real
    // ones.
    const std::string idA = std::to_string(record.collider0->GetInstanceID());
    const std::string idB = std::to_string(record.collider1->GetInstanceID());

    struct Case
    {
        bool side;
        std::string expected;
    };
    const Case cases[] = {
        // Side 0 (the body) sees the ground: relative velocity negated, the
        // normal as the kit gave it, its own collider first.
        {false, "impulse=(0,3,0) relative=(-1,2,0) body=null collider=GroundB object=GroundB contacts=2 [(0.5,0.5,0) (0,1,0) this=" + idA +
                    " other=" + idB + " sep=-0.25] [(-0.5,0.5,0) (0,1,0) this=" + idA + " other=0 sep=0]"},
        // Side 1 (the ground) sees the body: the stored relative velocity,
        // the normal negated, the ground's (missing) collider first.
        {true, "impulse=(0,3,0) relative=(1,-2,0) body=BodyA collider=BodyA object=BodyA contacts=2 [(0.5,0.5,0) (0,-1,0) this=" + idB +
                   " other=" + idA + " sep=-0.25] [(-0.5,0.5,0) (0,-1,0) this=0 other=" + idA + " sep=0]"},
    };
    for (const Case& c : cases)
    {
        // Only the side changes between the two conversions of the same record. The second can
        // match only if the first left the stored signs as they were; the impulse is the same from
        // both sides.
        record.side = c.side;
        EXPECT_EQ(Describe(GetIPhysics()->ConvertContactToMono(&record)), c.expected) << "side " << c.side;
    }

    // The two contacts are still in the array, so the count alone has to decide how many points
    // the script gets.
    record.contactCount = 0;
    record.side = false;
    EXPECT_EQ(Describe(GetIPhysics()->ConvertContactToMono(&record)),
              "impulse=(0,3,0) relative=(-1,2,0) body=null collider=GroundB object=GroundB contacts=0")
        << "no points: an empty array, never null";
    EXPECT_EQ(GetIPhysics()->ConvertContactToMono(nullptr), nullptr);
}

TEST_F(PhysicsScriptMessagesTest, ScriptsOnBothSidesOfALandingReceiveTheOtherSideAndItsContactPoints)
{
    GameObject& ground = Make("Ground", Vector3f(0, -0.5f, 0), "BoxCollider", false);
    // The top of the ground is at y = 0 and the bottom of the box at 0.5. Falling half a unit
    // takes about 0.32 seconds, some 16 steps, well within the limit of 200.
    ground.QueryComponent<BoxCollider>()->SetSize(Vector3f(10, 1, 10));
    GameObject& box = Make("Box", Vector3f(0, 1.0f, 0), "BoxCollider", true);
    AddScript(ground, "CollisionRecorder");
    AddScript(box, "CollisionRecorder");

    const std::string journal = StepUntilJournal(200);
    // The body's side comes first in the kit's pair or second; each script
    // names the other object, sees points, a normal pointing away from
    // itself and its own collider as thisCollider.
    EXPECT_NE(journal.find("Box:enter(Ground,points,up,mine,static)"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Ground:enter(Box,points,down,mine,body)"), std::string::npos) << journal;

    // Lifted away, both get the exit with the other's name.
    box.GetComponentTransform().SetPosition(Vector3f(0, 20, 0));
    // Twenty steps are 0.4 seconds, in which the box falls less than one unit from its height of
    // 20. It cannot land again, so the text holds the exits of this one lift.
    const std::string exit = StepUntilJournal(20);
    EXPECT_NE(exit.find("Box:exit(Ground)"), std::string::npos) << exit;
    EXPECT_NE(exit.find("Ground:exit(Box)"), std::string::npos) << exit;
}

TEST_F(PhysicsScriptMessagesTest, ATriggerAndTheBodyEnteringItReceiveEachOthersCollider)
{
    GameObject& zone = Make("Zone", Vector3f(0, 0, 0), "BoxCollider", false);
    zone.QueryComponent<Collider>()->SetIsTrigger(true);
    GameObject& ball = Make("Ball", Vector3f(0, 1.2f, 0), "SphereCollider", true);
    AddScript(zone, "TriggerRecorder");
    AddScript(ball, "TriggerRecorder");

    const std::string journal = StepUntilJournal(100);
    // The word after the name is the trigger flag of the other collider, so it is False for the
    // ball seen from the zone and True for the zone seen from the ball. Swapped sides would show
    // in both texts.
    EXPECT_NE(journal.find("Zone:trigger(Ball,False)"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Ball:trigger(Zone,True)"), std::string::npos) << journal;
}

TEST_F(PhysicsScriptMessagesTest, AControllersMoveSendsItsHitsToScriptsAndScriptRaysSeeTheWorld)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    ASSERT_TRUE(classes.raycastHitComplete);
    ASSERT_TRUE(classes.controllerHitComplete);
    EXPECT_EQ(classes.hitCollider % sizeof(void*), 0u) << "references are word-aligned";

    GameObject& ground = Make("Ground", Vector3f(0, -0.5f, 0), "BoxCollider", false);
    ground.QueryComponent<BoxCollider>()->SetSize(Vector3f(10, 1, 10));
    GameObject& walker = Make("Walker", Vector3f(0, 1.1f, 0), "CharacterController", false);
    AddScript(walker, "ControllerHitRecorder");
    CharacterController& controller = *walker.QueryComponent<CharacterController>();
    ASSERT_NE(controller.GetController(), nullptr);
    controller.Move(Vector3f(0.1f, -0.2f, 0));
    // No step lies between the move and this line: the hits are sent to the scripts while Move
    // runs, so they are in the journal as soon as it returns.
    const std::string journal = TakeJournal();
    EXPECT_NE(journal.find("Walker:hit(Ground,Walker,up,moved)"), std::string::npos) << journal;

    MonoClass* klass = TestClass("RayText");
    // A missing class leaves the method null instead of being searched, so the assertion below
    // reports it and the process does not crash.
    MonoMethod* down = klass != nullptr ? mono_class_get_method_from_name(klass, "Down", 3) : nullptr;
    ASSERT_NE(down, nullptr);
    struct { float x, y, z; const char* text; } rays[] = {{3, 5, 0, "Ground@500,1"}, {30, 5, 0, "none"}};
    // The ground reaches from x = -5 to 5 with its top at y = 0. The ray from (3, 5, 0) meets it
    // after 5 units, written as 500, while the one at x = 30 passes beside it.
    for (auto& r : rays)
    {
        float x = r.x, y = r.y, z = r.z;
        void* arguments[3] = {&x, &y, &z};
        MonoObject* exception = nullptr;
        MonoObject* result = mono_runtime_invoke(down, nullptr, arguments, &exception);
        ASSERT_EQ(exception, nullptr);
        // The runtime allocates this text and the caller has to free it. The comparison is one
        // that lets the test go on after a failure, so the release below is reached either way.
        char* text = mono_string_to_utf8(reinterpret_cast<MonoString*>(result));
        EXPECT_STREQ(text, r.text);
        mono_free(text);
    }
}

TEST_F(PhysicsScriptMessagesTest, ScriptRaysReadTheTextureCoordinateOfTheMeshTheyHit)
{
    MeshHolder plane;
    FillPlane(*plane, 1.0f);
    const Vector2f uv[] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1)};
    // Only the first channel is filled, and before the mesh goes to the collider, so the repeated
    // pair in the expected text can come only from the fallback.
    plane->SetUv(0, uv, 4);
    GameObject& withUv = Make("Plane", Vector3f::zero, "MeshCollider", false);
    withUv.QueryComponent<MeshCollider>()->SetSharedMesh(PPtr<Mesh>(plane.mesh));
    Make("Box", Vector3f(10, -0.5f, 0), "BoxCollider", false);

    MonoClass* klass = TestClass("RayText");
    MonoMethod* method = klass != nullptr ? mono_class_get_method_from_name(klass, "TextureCoords", 3) : nullptr;
    ASSERT_NE(method, nullptr);
    // The plane's corners carry their own (x, z) mapped to 0..1; the second
    // channel is missing and falls back to the first; a box has none.
    struct { float x, z; const char* text; } rays[] = {
        {0.5f, -0.5f, "75,25|75,25|0,0"},
        {-0.8f, 0.4f, "10,70|10,70|0,0"},
        {10, 0, "0,0|0,0|0,0"},
        {30, 0, "none"},
    };
    // With corners at -1 and 1 a coordinate maps to (x + 1) / 2, shown in hundredths: (0.5, -0.5)
    // gives 75,25 and (-0.8, 0.4) gives 10,70. The ray at x = 10 meets the box, and the one at x =
    // 30 nothing.
    for (auto& r : rays)
    {
        float x = r.x, y = 1, z = r.z;
        void* arguments[3] = {&x, &y, &z};
        MonoObject* exception = nullptr;
        MonoObject* result = mono_runtime_invoke(method, nullptr, arguments, &exception);
        ASSERT_EQ(exception, nullptr) << r.x;
        char* text = mono_string_to_utf8(reinterpret_cast<MonoString*>(result));
        EXPECT_STREQ(text, r.text) << r.x;
        mono_free(text);
    }
}

TEST_F(PhysicsScriptMessagesTest, AScriptDrivesAWheelAndReadsItsGroundHitThroughTheRuntimesLayout)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    ASSERT_TRUE(classes.wheelHitComplete);
    EXPECT_EQ(classes.wheelHitCollider % sizeof(void*), 0u) << "references are word-aligned";

    GameObject& ground = Make("Ground", Vector3f(0, -0.5f, 0), "BoxCollider", false);
    ground.QueryComponent<BoxCollider>()->SetSize(Vector3f(50, 1, 50));
    GameObject& car = Make("Car", Vector3f(0, 0.8f, 0), "BoxCollider", true);
    // The flat box has its underside at 0.8 - 0.2 = 0.6 above the ground, which leaves room for
    // the car to settle on its wheels.
    car.QueryComponent<BoxCollider>()->SetSize(Vector3f(2, 0.4f, 3.5f));
    car.QueryComponent<Rigidbody>()->SetMass(1000);
    WheelCollider* front = nullptr;
    // The four corners lie evenly around the centre, so each wheel carries a quarter of the
    // weight. The first is the front left one, and it is the only wheel the script drives and
    // reads.
    for (const Vector3f& corner : {Vector3f(-0.8f, 0, 1.2f), Vector3f(0.8f, 0, 1.2f), Vector3f(-0.8f, 0, -1.2f), Vector3f(0.8f, 0, -1.2f)})
    {
        GameObject& wheelObject = Make("Wheel", Vector3f::zero, nullptr, false);
        // Parent and local position are set before the collider is added, so the wheel joins the
        // car's body at its final corner.
        wheelObject.GetComponentTransform().SetParent(&car.GetComponentTransform(), Transform::kLocalPositionStays);
        wheelObject.GetComponentTransform().SetLocalPosition(corner);
        WheelCollider* wheel = static_cast<WheelCollider*>(AddComponent(wheelObject, "WheelCollider"));
        if (front == nullptr)
            front = wheel;
    }
    // An index of -1 would mean that the wheel has not become part of a vehicle, and the readings
    // below would be pointless.
    ASSERT_NE(front->GetWheelIndex(), -1);

    MonoClass* klass = TestClass("WheelText");
    MonoMethod* drive = klass != nullptr ? mono_class_get_method_from_name(klass, "Drive", 2) : nullptr;
    ASSERT_NE(drive, nullptr);
    // The wheel is passed as a managed object and the torque by address. An exception is turned
    // into a text, so the comparison of the caller fails and shows it.
    const auto call = [&](float torque) {
        float value = torque;
        void* arguments[2] = {Scripting::ScriptingWrapperFor(front), &value};
        MonoObject* exception = nullptr;
        MonoObject* result = mono_runtime_invoke(drive, nullptr, arguments, &exception);
        if (exception != nullptr || result == nullptr)
            return std::string("<exception>");
        char* text = mono_string_to_utf8(reinterpret_cast<MonoString*>(result));
        std::string out(text);
        mono_free(text);
        return out;
    };
    EXPECT_EQ(call(0), "air,False,torque,still") << "no ray was cast yet";
    // 150 steps are three seconds, time for the car to drop and its springs to come to rest, so
    // that the force read next is the plain weight.
    for (int i = 0; i < 150; i++)
        FixedStep();
    // A quarter of the tonne on the front left spring: 2452 N.
    EXPECT_EQ(call(300), "Ground@25,up,ahead,torque,still");
    // The torque set by the last call stays on the wheel. That call read the wheel before any
    // further step, hence still; two seconds of driving must then show it rolling.
    for (int i = 0; i < 100; i++)
        FixedStep();
    const std::string rolling = call(300);
    EXPECT_NE(rolling.find(",torque,rolling"), std::string::npos) << rolling;
    // The body itself is checked too, since a wheel spinning in place would also read as rolling.
    // The car has to have gained speed along its forward axis z.
    EXPECT_GT(car.QueryComponent<Rigidbody>()->GetVelocity().z, 0.5f);
}

// The runtime's start-up made the process's physics kit; a fixture of shader
// objects, run after it in the same process, starts no class a second time
// (the kit refuses a second foundation and the first would be lost: every
// physics test after it found no physics).
TEST(PhysicsScriptMessagesStartup, AShaderObjectsFixtureKeepsThePhysicsKitTheRuntimeStarted)
{
    // The pointer is kept to compare identity afterwards: a second start would leave a different
    // foundation or none, and both fail the last check.
    korvipx::PxFoundation* const foundation = GetDynamicsFoundation();
    ASSERT_NE(foundation, nullptr);
    EnsureShaderObjectsForTests();
    EXPECT_EQ(GetDynamicsFoundation(), foundation);
}
