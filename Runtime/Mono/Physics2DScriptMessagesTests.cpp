// 2D physics reaching scripts on the real runtime: the managed Collision2D
// and ContactPoint2D the 2D physics module builds from a collision record
// (read back through the properties game scripts use, so the field names,
// kinds and order of the engine assembly are checked too), and the messages
// of a landing in the live 2D world arriving at the C# scripts of
// Physics2DScripts.cs with the other side's objects.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DModule.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Mono/Physics2DScriptTestSupport.h"

using MonoTest::TakeJournal;
using MonoTest::TestClass;

namespace
{
    // Rests on the base fixture for the world, the clocks and the clean-up. Some tests convert
    // hand-filled records without stepping the world, while the landing test runs the simulation
    // and reads what the scripts wrote to the journal.
    class Physics2DScriptMessagesTest : public Physics2DScriptTest
    {
    protected:
        // A box collider on a new object; with a body when asked.
        GameObject& Make(const char* name, const Vector3f& position, bool body)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
            gameObject.GetComponentTransform().SetPosition(position);
            // The body goes on before the collider, so it already exists when the collider is
            // added. Without it the object has a collider only, and its rigidbody is reported as
            // null.
            if (body)
                AddComponent(gameObject, "Rigidbody2D");
            AddComponent(gameObject, "BoxCollider2D");
            // TearDown reads the instance ID of each object listed here before it destroys any, so
            // a test must not destroy one of these itself and leave a dangling pointer behind.
            m_Objects.push_back(&gameObject);
            return gameObject;
        }

        // Attaches the script to its object first, then gives it its managed class, and wakes it
        // last, so that both the owner and the class are in place when AwakeFromLoad runs.
        void AddScript(GameObject& gameObject, const char* className)
        {
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(gameObject, *script);
            script->SetClass(TestClass(className));
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        }

        // Steps the world until a step leaves text in the journal and returns that text, or an
        // empty string after maxSteps quiet steps. The text ends with the first step that wrote
        // anything, so messages a caller expects together must come from the same step.
        std::string StepUntilJournal(int maxSteps)
        {
            std::string journal;
            for (int i = 0; i < maxSteps && journal.empty(); i++)
            {
                TimeManager& time = GetTimeManager();
                const double fixed = time.GetFixedTime() + time.GetFixedDeltaTime();
                // The clocks move before the step, as in FixedStep: from 0 with a delta of 0.02
                // the first step runs at 0.02. The frame count stays as it is.
                time.SetClocks(fixed, fixed, fixed, time.GetFrameCount());
                GetPhysicsManager2D()->FixedUpdate();
                journal = TakeJournal();
            }
            return journal;
        }

        static std::string Describe(ScriptingObjectPtr collision)
        {
            return MonoTest::Describe("Collision2DText", reinterpret_cast<MonoObject*>(collision));
        }

    };
}

TEST_F(Physics2DScriptMessagesTest, TheScriptingClassTableFindsTheCollisionAndTheContactPointsSizeForThisWordSize)
{
    const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
    // An assertion that ends the test, because the sizes and offsets checked below mean nothing
    // unless the whole class was found.
    ASSERT_TRUE(classes.collision2DComplete);
    EXPECT_NE(classes.collision2D, nullptr);
    EXPECT_NE(classes.contactPoint2D, nullptr);
    // Two vectors and two references: 24 bytes on 32-bit, 32 on 64-bit.
    EXPECT_EQ(classes.contactPoint2DElementSize, int(2 * sizeof(Vector2f) + 2 * sizeof(void*)));
    // The offset counts from the start of the managed object, so a field can't lie inside the
    // MonoObject header; an offset left at zero would fail here.
    EXPECT_GE(classes.collision2DRigidbody, sizeof(MonoObject));
    EXPECT_EQ(classes.collision2DContacts % sizeof(void*), 0u) << "references are word-aligned";
    EXPECT_EQ(classes.contact2DCollider % sizeof(void*), 0u) << "references are word-aligned";
}

TEST_F(Physics2DScriptMessagesTest, QueryHitsReachScriptsWithTheAssemblysLayoutAndTheirColliders)
{
    const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
    ASSERT_TRUE(classes.raycastHit2DComplete);
    // Three vectors, two floats and a reference: 36 bytes on 32-bit, 40 on 64-bit.
    EXPECT_EQ(classes.raycastHit2DElementSize, int(3 * sizeof(Vector2f) + 2 * sizeof(float) + sizeof(void*)));
    EXPECT_EQ(classes.raycastHit2DCollider % sizeof(void*), 0u) << "references are word-aligned";
    GameObject& crate = Make("Crate", Vector3f(0, 5, 0), true);
    // Only the first hit is filled. The second keeps its default values, to show that a hit
    // without a collider arrives as zeros and a null reference.
    RaycastHit2D hits[2];
    hits[0].centroid = Vector2f(1, 2);
    hits[0].point = Vector2f(3, 4);
    hits[0].normal = Vector2f(0, -1);
    hits[0].distance = 2.5f;
    hits[0].fraction = 0.25f;
    hits[0].collider = crate.QueryComponent<BoxCollider2D>();
    ScriptingArrayPtr managed = ConvertRaycastHits2DToScripting(hits, 2);
    ASSERT_NE(nullptr, managed);
    EXPECT_EQ("2 [(1,2) (3,4) (0,-1) 2.5 0.25 Crate] [(0,0) (0,0) (0,0) 0 0 null]",
              MonoTest::Describe("RaycastHit2DText", reinterpret_cast<MonoObject*>(managed)));
    // A count of zero gives a real, empty array even when the pointer is null; a null pointer with
    // a count of one gives null instead of being read.
    EXPECT_EQ("0", MonoTest::Describe("RaycastHit2DText", reinterpret_cast<MonoObject*>(ConvertRaycastHits2DToScripting(nullptr, 0))));
    EXPECT_EQ(nullptr, ConvertRaycastHits2DToScripting(nullptr, 1));
}

TEST_F(Physics2DScriptMessagesTest, ARecordIsSeenFromEachSideWithTheOtherSidesObjectsAndMirroredSigns)
{
    GameObject& crate = Make("Crate", Vector3f(0, 5, 0), true);
    GameObject& ground = Make("Ground", Vector3f(0, 0, 0), false);
    // Filled by hand with the crate as `collider` and the ground as `otherCollider`, so the
    // expected signs and objects don't depend on the simulation. The ground was made without a
    // body, hence the null otherRigidbody.
    Collision2D record;
    record.rigidbody = crate.QueryComponent<Rigidbody2D>();
    record.otherRigidbody = nullptr;
    record.collider = crate.QueryComponent<BoxCollider2D>();
    record.otherCollider = ground.QueryComponent<BoxCollider2D>();
    record.contactCount = 2;
    record.worldManifold.normal.Set(0, -1);
    record.worldManifold.points[0].Set(0.5f, 0.25f);
    record.worldManifold.points[1].Set(-0.5f, 0.25f);
    record.relativeVelocity = Vector2f(1, 2);
    record.contactEnabled = true;
    record.contactMode = Collision2D::kContactEnter;
    // Instance IDs are handed out at run time, so they are read here and built into the expected
    // text.
    const std::string crateID = std::to_string(record.collider->GetInstanceID());
    const std::string groundID = std::to_string(record.otherCollider->GetInstanceID());
    const struct
    {
        bool flipped;
        std::string expected;
    } cases[] = {
        // To the crate (`collider`): the ground's objects, velocity and
        // normal negated, each point naming the ground then the crate.
        {true, "relative=(-1,-2) enabled=True body=null collider=Ground object=Ground contacts=2 [(0.5,0.25) (0,1) collider=" + groundID +
                   " other=" + crateID + "] [(-0.5,0.25) (0,1) collider=" + groundID + " other=" + crateID + "]"},
        // To the ground: the crate's objects and the record's own signs.
        {false, "relative=(1,2) enabled=True body=Crate collider=Crate object=Crate contacts=2 [(0.5,0.25) (0,-1) collider=" + crateID +
                    " other=" + groundID + "] [(-0.5,0.25) (0,-1) collider=" + crateID + " other=" + groundID + "]"},
    };
    for (const auto& c : cases)
    {
        // Only this flag changes between the cases. Flipping turns the velocity (1,2) into (-1,-2)
        // and the normal (0,-1) into (0,1), and swaps the colliders, but the contact positions
        // stay the same.
        record.reportFlipped = c.flipped;
        EXPECT_EQ(Describe(GetIPhysics2D()->ConvertCollision2DToScripting(&record)), c.expected) << "flipped " << c.flipped;
    }
    // Each call makes its own object.
    EXPECT_NE(GetIPhysics2D()->ConvertCollision2DToScripting(&record), GetIPhysics2D()->ConvertCollision2DToScripting(&record));
    // The two points are still in the manifold, so this also shows that the count alone decides
    // how many are converted.
    record.contactCount = 0;
    record.contactEnabled = false;
    record.reportFlipped = false;
    EXPECT_EQ(Describe(GetIPhysics2D()->ConvertCollision2DToScripting(&record)),
              "relative=(1,2) enabled=False body=Crate collider=Crate object=Crate contacts=0")
        << "no points: an empty array, never null";
    EXPECT_EQ(GetIPhysics2D()->ConvertCollision2DToScripting(nullptr), nullptr);
}

TEST_F(Physics2DScriptMessagesTest, ScriptsOnBothSidesOfALandingHearTheOtherSideWithItsContactPoints)
{
    GameObject& ground = Make("Ground", Vector3f(0, -0.5f, 0), false);
    // With its centre at y = -0.5 and a height of 1, the ground's top lies at y = 0, below the
    // crate that starts at y = 1.
    ground.QueryComponent<BoxCollider2D>()->SetSize(Vector2f(10, 1));
    GameObject& crate = Make("Crate", Vector3f(0, 1.0f, 0), true);
    AddScript(ground, "Collision2DRecorder");
    AddScript(crate, "Collision2DRecorder");

    // At 0.02 a step, 200 steps give the crate up to 4 seconds to land. Both scripts must have
    // been added by now to hear the first contact.
    const std::string journal = StepUntilJournal(200);
    // A flat landing touches at two points; each normal points away from
    // the other side, towards the receiver.
    EXPECT_NE(journal.find("Crate:enter(Ground,2,up,mine,static)"), std::string::npos) << journal;
    // The last word follows the set-up: the crate has a body, while the ground, made without one,
    // shows as static to the crate.
    EXPECT_NE(journal.find("Ground:enter(Crate,2,down,mine,body)"), std::string::npos) << journal;

    // Lifting the body far above the ground breaks the contact. The 20 steps that follow cover 0.4
    // seconds, too short for a fall of about 20 units under ordinary gravity, so no second landing
    // mixes in.
    crate.QueryComponent<Rigidbody2D>()->SetPosition(Vector2f(0, 20));
    const std::string exit = StepUntilJournal(20);
    EXPECT_NE(exit.find("Crate:exit(Ground)"), std::string::npos) << exit;
    EXPECT_NE(exit.find("Ground:exit(Crate)"), std::string::npos) << exit;
}
