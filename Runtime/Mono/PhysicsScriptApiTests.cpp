// The scene queries scripts make, on the real runtime and the simulating
// kit: the unit rule of every ray and cast (a degenerate direction runs
// nothing and leaves no old collider in the record, a long one equals its
// unit), the NonAlloc forms writing only from the front of the script's
// array, overlaps and checks, one managed object per collider across
// queries and collections, the collider's own ray, and hits on spheres and
// capsules against geometry the test computes. The queries are made by the
// C# of PhysicsQueryScripts.cs, as game scripts make them.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/CharacterController.h"
#include "Runtime/Dynamics/CharacterJoint.h"
#include "Runtime/Dynamics/ConfigurableJoint.h"
#include "Runtime/Dynamics/ConstantForce.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/HingeJoint.h"
#include "Runtime/Dynamics/MeshCollider.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Dynamics/PhysicsMeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Dynamics/SpringJoint.h"
#include "Runtime/Dynamics/WheelCollider.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/LogCapture.h"

namespace
{
    // Base of the other fixtures in this test file. It puts named colliders into the physics
    // world, hands native values to static C# methods and compares the one line of text they
    // answer, so a single comparison covers the native call, the conversion of its arguments and
    // results, and the script's view of them.
    class PhysicsScriptApiQueries : public PhysicsTest
    {
    protected:
        void SetUp() override
        {
            // Called for its effect, the result is not used: the runtime has to be up before the
            // physics fixture builds its world, because its start-up also makes the physics kit of
            // the process.
            MonoTest::Manager();
            PhysicsTest::SetUp();
            SetIsWorldPlaying(true);
        }
        void TearDown() override
        {
            // The base fixture takes its world down while the world still counts as playing; only
            // then is the flag cleared, so it does not reach the next test.
            PhysicsTest::TearDown();
            SetIsWorldPlaying(false);
        }

        // Boxes B2 .. B10 (unit size) on the x axis at y 0.5, and Back
        // behind the origin.
        void MakeRow()
        {
            // The unit boxes have their near faces at x = 1.5, 3.5, 5.5, 7.5 and 9.5, so a ray
            // from kOrigin along +x meets five of them, B2 first at distance 1.5. Back, at x = -2,
            // is out of that ray's way, which lets the tests use it as a filler whose name shows
            // an element that was not written.
            for (int x = 2; x <= 10; x += 2)
                Place(("B" + std::to_string(x)).c_str(), Vector3f(float(x), 0.5f, 0), "BoxCollider");
            Place("Back", Vector3f(-2, 0.5f, 0), "BoxCollider");
        }

        GameObject& Place(const char* name, const Vector3f& position, const char* component)
        {
            GameObject& gameObject = MakeObject(name, component);
            gameObject.GetComponentTransform().SetPosition(position);
            return gameObject;
        }

        // The arguments follow the rule of mono_runtime_invoke: a value type is passed by the
        // address of a native variable, a managed object as its own pointer. A raised exception
        // also comes back as text, its name in angle brackets, so a test can expect one by
        // comparing strings.
        static std::string Invoke(const char* klass, const char* method, void** arguments, int count)
        {
            return MonoTest::InvokeText(klass, method, arguments, count);
        }
        static std::string Query(const char* method, void** arguments, int count) { return Invoke("QueryText", method, arguments, count); }
        // The vectors are taken by value, so the addresses handed to the runtime point at copies
        // that live until the call returns, and callers may pass constants and temporaries.
        static std::string Query(const char* method, Vector3f a, Vector3f b)
        {
            void* arguments[] = {&a, &b};
            return Query(method, arguments, 2);
        }
    };

    // At half a unit up, the height of the row's centres, rays along x meet the middle of each
    // face and the normals come out as exact axes.
    const Vector3f kOrigin(0, 0.5f, 0);
}

TEST_F(PhysicsScriptApiQueries, EveryRayAndCastFormTakesALongDirectionAsItsUnitOne)
{
    MakeRow();
    // The text of the unit direction is the reference for the longer ones. A hit reads as
    // collider, distance, point and normal. The All forms count the five boxes ahead, while the
    // NonAlloc forms stop at 3.
    const std::string unit = Query("Every", kOrigin, Vector3f(1, 0, 0));
    EXPECT_NE(unit.find("ray=B2@1.5(1.5,0.5,0)(-1,0,0) test=True rayAll=5 rayNon=3"), std::string::npos) << unit;
    EXPECT_NE(unit.find("capsuleAll=5 capsuleNon=3"), std::string::npos) << unit;
    EXPECT_NE(unit.find("boxAll=5 boxNon=3"), std::string::npos) << unit;
    // The whole text has to match, distances included. Were the direction passed on with its
    // length of 5, a distance counted in multiples of it would read 1.5 / 5 = 0.3 instead of 1.5.
    EXPECT_EQ(Query("Every", kOrigin, Vector3f(5, 0, 0)), unit);
    // The square of 1e30 is 1e60, far beyond the largest float of about 3.4e38. A length computed
    // in plain float would become infinite and the direction would be lost, so this case guards
    // how the length is taken.
    EXPECT_EQ(Query("Every", kOrigin, Vector3f(1e30f, 0, 0)), unit) << "a huge but finite direction still has a length";
}

TEST_F(PhysicsScriptApiQueries, ADegenerateDirectionRunsNoQueryAndLeavesNoOldCollider)
{
    MakeRow();
    const float nan = std::nanf("");
    // The lengths are 0, exactly the threshold of 0.00001, about 0.0000071 from two components
    // that are each below it, not a number, and infinite. The second shows that the threshold
    // itself is still refused; 0.000011, tried at the end of the test, is accepted and hits like
    // the unit direction.
    const Vector3f directions[] = {Vector3f(0, 0, 0), Vector3f(0.00001f, 0, 0), Vector3f(0, -0.000005f, 0.000005f), Vector3f(nan, 0, 0),
                                   Vector3f(INFINITY, 0, 0)};
    // The same text is expected for each direction. The null after each False is the collider of
    // the hit record: a refused query has to clear it, or a script that ignores the returned False
    // would go on using the collider of an earlier hit.
    for (const Vector3f& direction : directions)
        EXPECT_EQ(Query("Degenerate", kOrigin, direction),
                  "B2 ray=False,null capsule=False,null box=False,null test=False all=0 capsuleAll=0 boxAll=0 non=0 capsuleNon=0 boxNon=0")
            << direction.x << "," << direction.y << "," << direction.z;
    // Just above the threshold a direction counts.
    EXPECT_EQ(Query("RayHit", kOrigin, Vector3f(0.000011f, 0, 0)), "B2@1.5(1.5,0.5,0)(-1,0,0)");
}

TEST_F(PhysicsScriptApiQueries, RaycastNonAllocWritesOnlyTheFrontOfTheScriptsArray)
{
    MakeRow();
    // The count in front of the colon is the smaller of the array length and the five hits: 2 for
    // two elements, 5 for seven, 0 for an empty array. The length -1 answers null with no count at
    // all.
    struct { int length; const char* text; } cases[] = {
        {2, "2:"},
        {7, "5:"},
        {0, "0:"},
        {-1, "null"},
    };
    for (auto& c : cases)
    {
        Vector3f origin = kOrigin;
        int length = c.length;
        void* arguments[] = {&origin, &length};
        const std::string text = Query("RayNonAlloc", arguments, 2);
        // Only the front of the text is compared, as the order in which the kit reports the hits
        // is not fixed; the names are looked for one by one below.
        EXPECT_EQ(text.compare(0, std::strlen(c.text), c.text), 0) << text;
        // With more hits than elements both elements must be overwritten, so neither the filler
        // collider nor a null may be left in the text.
        if (c.length == 2)
        {
            EXPECT_EQ(text.find("Back"), std::string::npos) << text;
            EXPECT_EQ(text.find("null"), std::string::npos) << text;
        }
        if (c.length == 7)
        {
            // Five hits in the engine's order, the two elements after them untouched.
            for (const char* name : {"B2", "B4", "B6", "B8", "B10"})
                EXPECT_NE(text.find(name), std::string::npos) << text;
            // The filler name with its comma takes five characters, so the last ten are elements
            // six and seven of the array.
            EXPECT_EQ(text.substr(text.size() - 10), ",Back,Back") << text;
        }
    }
}

TEST_F(PhysicsScriptApiQueries, OverlapSphereNonAllocLeavesTheElementsAfterItsCountAlone)
{
    MakeRow();
    // The first point lies inside Back, whose collider is the one expected in the elements behind
    // the count. The sphere at x = 4 with radius 2 spans x from 2 to 6: B2 ends at 2.5 and B6
    // begins at 5.5, so both are touched along with B4, while B8 begins at 7.5 and stays out.
    Vector3f old(-2, 0.5f, 0), center(4, 0.5f, 0);
    float radius = 2.0f;
    void* arguments[] = {&old, &center, &radius};
    const std::string text = Query("OverlapKeepsTail", arguments, 3);
    ASSERT_EQ(text.compare(0, 2, "3:"), 0) << text;
    for (const char* name : {"B2", "B4", "B6"})
        EXPECT_NE(text.find(name), std::string::npos) << text;
    // Seven names of five characters each make 35. Together with the three hits that is ten
    // elements, the last seven of them unchanged.
    EXPECT_EQ(text.substr(text.size() - 35), ",Back,Back,Back,Back,Back,Back,Back") << text;
}

TEST_F(PhysicsScriptApiQueries, OverlapsAndChecksAnswerEmptyArraysNotNull)
{
    MakeRow();
    // The first place is far above the row. In the second a reach of 0.2 stays inside B4, which
    // spans x from 3.5 to 4.5, so each shape finds exactly one collider. The nullNon count stays 0
    // there too, although a collider is in reach.
    struct { Vector3f center; float radius; const char* text; } cases[] = {
        {Vector3f(0, 50, 0), 1.0f, "sphere=-1: sphereNon=0 capsule=-1: capsuleNon=0 box=-1: boxNon=0 nullNon=0 check=False,False,False"},
        {Vector3f(4, 0.5f, 0), 0.2f, "sphere=-1:B4 sphereNon=1 capsule=-1:B4 capsuleNon=1 box=-1:B4 boxNon=1 nullNon=0 check=True,True,True"},
    };
    for (auto& c : cases)
    {
        Vector3f center = c.center;
        float radius = c.radius;
        void* arguments[] = {&center, &radius};
        EXPECT_EQ(Query("Overlaps", arguments, 2), c.text);
    }
}

TEST_F(PhysicsScriptApiQueries, OneColliderIsOneManagedObjectAcrossQueriesAndCollections)
{
    MakeRow();
    Vector3f origin = kOrigin;
    void* arguments[] = {&origin};
    const std::string text = Query("SameObject", arguments, 1);
    EXPECT_EQ(text.find('!'), std::string::npos) << text;
    EXPECT_NE(text.find("overlap=True"), std::string::npos) << text;
    // The text of an exception would hold no exclamation mark either and pass the first check, so
    // the six equals signs prove that all comparisons were really written out.
    EXPECT_EQ(std::count(text.begin(), text.end(), '='), 6) << text;
}

TEST_F(PhysicsScriptApiQueries, AColliderRayNamesTheColliderItWasCalledOnAndADestroyedOneRaises)
{
    MakeRow();
    // The box at z = 5 has its near face at z = 4.5, the distance expected for the ray along +z.
    // The ray along +x does hit B2 of the row, yet the answer is False: a collider's own ray sees
    // no collider but the one it was called on.
    Collider* box = Place("Own", Vector3f(0, 0.5f, 5), "BoxCollider").QueryComponent<Collider>();
    struct { Vector3f direction; const char* text; } cases[] = {
        {Vector3f(0, 0, 1), "True,True,4.5"},
        {Vector3f(0, 0, -1), "False,False,0"},
        {Vector3f(1, 0, 0), "False,False,0"},
    };
    for (auto& c : cases)
    {
        Vector3f origin = kOrigin, direction = c.direction;
        void* arguments[] = {Scripting::ScriptingWrapperFor(box), &origin, &direction};
        EXPECT_EQ(Query("OwnRay", arguments, 3), c.text);
    }
    // The wrapper is fetched while the collider lives. Afterwards the native pointer dangles and
    // may not be used to ask for it, whereas the managed object stays valid and stands for a
    // reference a script kept.
    MonoObject* wrapper = reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(box));
    DestroyObjectHighLevel(box, true);
    Vector3f origin = kOrigin, direction(0, 0, 1);
    void* arguments[] = {wrapper, &origin, &direction};
    EXPECT_EQ(Query("OwnRay", arguments, 3), "<NullReferenceException>");
    EXPECT_EQ(Query("NoContactCollider", nullptr, 0), "null,null");
}

TEST_F(PhysicsScriptApiQueries, RaysMeetSpheresAndCapsulesWhereTheGeometrySays)
{
    Place("Ball", Vector3f(0, 0, 5), "SphereCollider").QueryComponent<SphereCollider>()->SetRadius(0.5f);
    CapsuleCollider* capsule = Place("Pill", Vector3f(10, 0, 0), "CapsuleCollider").QueryComponent<CapsuleCollider>();
    capsule->SetRadius(0.5f);
    capsule->SetHeight(3.0f);
    // Direction 1 is the y axis. Of the half height 1.5 the cap takes the radius 0.5, so the
    // cylinder part reaches to y = 1 and the caps are centred at y = 1 and y = -1.
    capsule->SetDirection(1);
    // Ball: off-centre by 0.3 the ray enters at z = 5 - sqrt(0.25 - 0.09)
    // with the normal (0.3, 0, -0.4) / 0.5. Pill (upright, ends at y ±1.5):
    // a side hit at x = 9.5; above the cylinder part the top sphere, centred
    // at (10, 1, 0), is met at x = 10 - sqrt(0.25 - 0.16).
    struct { Vector3f origin, direction; const char* text; } cases[] = {
        {Vector3f(0, 0, 0), Vector3f(0, 0, 3), "Ball@4.5(0,0,4.5)(0,0,-1)"},
        {Vector3f(0.3f, 0, 0), Vector3f(0, 0, 1), "Ball@4.6(0.3,0,4.6)(0.6,0,-0.8)"},
        {Vector3f(0, 0.5f, 0), Vector3f(1, 0, 0), "Pill@9.5(9.5,0.5,0)(-1,0,0)"},
        {Vector3f(0, 1.4f, 0), Vector3f(2, 0, 0), "Pill@9.7(9.7,1.4,0)(-0.6,0.8,0)"},
        {Vector3f(0, 1.6f, 0), Vector3f(1, 0, 0), "miss"},
    };
    // Two directions are longer than one, 3 and 2, and their distances must still be in world
    // units. For the hit on the cap the normal is (9.7 - 10, 1.4 - 1, 0) / 0.5 = (-0.6, 0.8, 0).
    // The last ray, at y = 1.6, passes 0.1 above the capsule's end.
    for (auto& c : cases)
        EXPECT_EQ(Query("RayHit", c.origin, c.direction), c.text);
}

namespace
{
    // The settings and filters scripts change, made by the C# of
    // PhysicsQueryScripts.cs (SettingsText).
    class PhysicsScriptApiSettings : public PhysicsScriptApiQueries
    {
    protected:
        static std::string Settings(const char* method, void** arguments = nullptr, int count = 0)
        {
            return Invoke("SettingsText", method, arguments, count);
        }
    };
}

TEST_F(PhysicsScriptApiSettings, SolverIterationsAreClampedAndTheObsoleteMembersKeepNothing)
{
    // Counts are held to the range 1 to 255. The value 1000 tells clamping from cutting the number
    // to one byte, which would leave 232, and -7 must give the lower end and not wrap to a large
    // count.
    struct { int count; const char* text; } cases[] = {{0, "1,1"}, {1000, "255,255"}, {-7, "1,1"}, {12, "12,12"}};
    for (auto& c : cases)
    {
        int count = c.count;
        void* arguments[] = {&count};
        EXPECT_EQ(Settings("Iterations", arguments, 1), c.text) << c.count;
    }
    EXPECT_EQ(Settings("Dead"), "0,0,0,0,0");
}

TEST_F(PhysicsScriptApiSettings, SettingsKeepWhatTheyAreGivenAndTheManagerRefusesWhatItRefuses)
{
    // The capture is made before the call, since it has to be in place when the message is logged.
    // Here and in the tests below it shows that a value was refused even though the script saw no
    // exception.
    LogCapture log;
    EXPECT_EQ(Settings("Kept"), "-3,1,1.5,0.25,0.02,False,True");
    EXPECT_EQ(log.Count("The default contact offset must be greater than zero"), 1u) << log.Text();
    // The native manager is asked as well, so that the text cannot pass merely because the managed
    // side answers with what it was given. Its y and z are the -3 and 1 at the start of the text.
    EXPECT_EQ(manager->GetGravity(), Vector3f(0, -3, 1));
}

TEST_F(PhysicsScriptApiSettings, LayerPairsAreIgnoredBothWaysAndALayerOutOfRangeIsRefused)
{
    LogCapture log;
    EXPECT_EQ(Settings("Layers"), "True,True,False,False");
    // Two refusals, one message each. The text above came back whole, so an out-of-range layer is
    // logged and does not interrupt the script.
    EXPECT_EQ(log.Count("layer numbers must be between 0 and 31"), 2u) << log.Text();
}

TEST_F(PhysicsScriptApiSettings, IgnoringAPairWithANullOrDestroyedColliderRaisesAndChangesNothing)
{
    Collider* a = Place("A", Vector3f(0, 0, 0), "BoxCollider").QueryComponent<Collider>();
    Collider* b = Place("B", Vector3f(3, 0, 0), "BoxCollider").QueryComponent<Collider>();
    Collider* gone = Place("Gone", Vector3f(6, 0, 0), "BoxCollider").QueryComponent<Collider>();
    // The wrapper has to be taken before the destruction, as the native pointer is invalid
    // afterwards.
    MonoObject* goneWrapper = reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(gone));
    DestroyObjectHighLevel(gone, true);
    MonoObject* wrapperA = reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(a));
    MonoObject* wrapperB = reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(b));
    // Null and the destroyed collider are tried in both positions, because each argument has to be
    // checked on its own; a check of the first only would let half of these cases through.
    struct { MonoObject* first; MonoObject* second; const char* text; } cases[] = {
        {wrapperA, nullptr, "raised"}, {nullptr, wrapperA, "raised"}, {wrapperA, goneWrapper, "raised"}, {goneWrapper, wrapperA, "raised"},
    };
    for (auto& c : cases)
    {
        void* arguments[] = {c.first, c.second};
        EXPECT_EQ(Settings("IgnorePair", arguments, 2), c.text);
        // Looked at after each case: a pair must be accepted as a whole or not at all, so a
        // refusal may not leave an entry on the side that was valid.
        EXPECT_TRUE(a->GetIgnoredColliders().empty());
    }
    void* arguments[] = {wrapperA, wrapperB};
    // The same call with two live colliders shows that the refusals above come from the arguments
    // and not from a method that always raises. One call has to be visible from both colliders.
    EXPECT_EQ(Settings("IgnorePair", arguments, 2), "ignored");
    EXPECT_TRUE(a->ShouldIgnoreCollision(b));
    EXPECT_TRUE(b->ShouldIgnoreCollision(a));
}

namespace
{
    class PhysicsScriptApiBodies : public PhysicsScriptApiQueries
    {
    protected:
        static std::string Body(const char* method, void** arguments, int count) { return Invoke("BodyText", method, arguments, count); }
    };
}

TEST_F(PhysicsScriptApiBodies, SweepsTakeTheUnitRuleBeforeTheBodyIsUnwrapped)
{
    Place("Floor", Vector3f(0, -3, 0), "BoxCollider");
    Rigidbody& body = MakeBody("Crate", Vector3f::zero, "BoxCollider");
    body.SetUseGravity(false);
    MonoObject* wrapper = reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(&body));
    // The crate's bottom at -0.5 meets the floor's top at -2.5 (a face
    // on a face: the kit picks the point along the face).
    struct { Vector3f direction; const char* text; } live[] = {
        {Vector3f(0, -1, 0), "True,Floor@2 y-2.5,1"},
        {Vector3f(0, -10, 0), "True,Floor@2 y-2.5,1"},
        {Vector3f(0, 1, 0), "False,null,0"},
        {Vector3f(0, 0, 0), "False,null,0"},
    };
    // The direction of length 10 must still answer 2, the gap between -0.5 and -2.5, and not 0.2.
    // The upward sweep finds nothing, and the zero direction gives the very same text, so a script
    // cannot tell a refused sweep from a miss.
    for (auto& c : live)
    {
        Vector3f direction = c.direction;
        void* arguments[] = {wrapper, &direction};
        EXPECT_EQ(Body("Sweep", arguments, 2), c.text) << c.direction.y;
    }
    // Only the body is destroyed and its wrapper is kept, which separates the two checks. A
    // direction at or below the threshold is answered before the body is looked at and so raises
    // nothing; the direction of length 2 passes that check, and the dead body then raises.
    // Swapping the two checks would make the first two cases raise.
    DestroyObjectHighLevel(&body, true);
    struct { Vector3f direction; const char* text; } destroyed[] = {
        {Vector3f(0, 0, 0), "False,null,0"},
        {Vector3f(0, 0.00001f, 0), "False,null,0"},
        {Vector3f(0, 2, 0), "raised"},
    };
    for (auto& c : destroyed)
    {
        Vector3f direction = c.direction;
        void* arguments[] = {wrapper, &direction};
        EXPECT_EQ(Body("Sweep", arguments, 2), c.text) << c.direction.y;
    }
}

TEST_F(PhysicsScriptApiBodies, BodyMembersForwardAndTheEngineRefusalsSurface)
{
    Rigidbody& body = MakeBody("Crate", Vector3f::zero, "BoxCollider");
    MonoObject* wrapper = reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(&body));
    // The nearest point of the unit crate at the origin: x is cut from 3 to the face at 0.5, while
    // y = 0.2 and z = 0 already lie inside and stay as they are.
    Vector3f position(3, 0.2f, 0);
    void* boundsArguments[] = {wrapper, &position};
    EXPECT_EQ(Body("Bounds", boundsArguments, 2), "(0.5,0.2,0)");

    LogCapture log;
    void* arguments[] = {wrapper};
    // One inertia tensor and two rotations are refused on the way. Each refusal is only a log
    // message, so the script runs on to its last property and returns the full text.
    EXPECT_EQ(Body("Refused", arguments, 1), "0.5,FreezeRotation,True,Interpolate,Continuous");
    EXPECT_EQ(log.Count("Inertia tensor must be larger then zero in all coordinates."), 1u) << log.Text();
    EXPECT_EQ(log.Count("Rotation quaternions must be unit length."), 2u) << log.Text();

    // Any non-zero byte is true, as the runtime hands a bool over.
    body.SetIsKinematic(false);
    // The property setter is invoked directly by name because C# code would hand over 0 or 1 for a
    // bool. This way the raw byte 255 reaches the native side.
    MonoMethod* setter = mono_class_get_method_from_name(mono_object_get_class(wrapper), "set_isKinematic", 1);
    ASSERT_NE(setter, nullptr);
    uint8_t byte = 255;
    void* setterArguments[] = {&byte};
    MonoObject* exception = nullptr;
    mono_runtime_invoke(setter, wrapper, setterArguments, &exception);
    EXPECT_EQ(exception, nullptr);
    EXPECT_TRUE(body.GetIsKinematic());
}

namespace
{
    class PhysicsScriptApiColliders : public PhysicsScriptApiQueries
    {
    protected:
        // Inside this fixture and those derived from it the name Collider means this method and
        // hides the component type, which is why the tests below write ::Collider for the type.
        static std::string Collider(const char* method, void** arguments, int count)
        {
            return Invoke("ColliderText", method, arguments, count);
        }
        static MonoObject* Wrapper(Object* object) { return reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(object)); }
    };
}

TEST_F(PhysicsScriptApiColliders, AColliderMakesItsOwnMaterialOnceAndLeavesTheSharedOneAlone)
{
    PhysicMaterial* bouncy = static_cast<PhysicMaterial*>(Object::Produce(PhysicMaterial::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // Reset puts the defaults in place, so it has to come before the name and the bounciness or it
    // would wipe them; waking the object comes last, when its values are complete.
    bouncy->Reset();
    bouncy->SetName("Bouncy");
    bouncy->SetBounciness(0.75f);
    bouncy->AwakeFromLoad(kDefaultAwakeFromLoad);
    ::Collider* a = Place("A", Vector3f(0, 0, 0), "BoxCollider").QueryComponent<::Collider>();
    ::Collider* b = Place("B", Vector3f(3, 0, 0), "BoxCollider").QueryComponent<::Collider>();
    ::Collider* bare = Place("Bare", Vector3f(6, 0, 0), "SphereCollider").QueryComponent<::Collider>();
    a->SetMaterial(PPtr<PhysicMaterial>(bouncy));
    b->SetMaterial(PPtr<PhysicMaterial>(bouncy));
    void* shared[] = {Wrapper(a), Wrapper(b)};
    // The material starts out shared by a and b, and reading a's own material makes a copy that
    // keeps the bounciness 0.75. The fourth word is what a referred to when the call began, so it
    // changes to the copy in the second call, while b's, the fifth, stays Bouncy in both.
    EXPECT_EQ(Collider("OwnMaterial", shared, 2), "Bouncy (Instance),True,True,Bouncy,Bouncy,0.75");
    // A second look finds the copy the first one stored.
    EXPECT_EQ(Collider("OwnMaterial", shared, 2), "Bouncy (Instance),True,True,Bouncy (Instance),Bouncy,0.75");
    void* none[] = {Wrapper(bare), nullptr};
    // A collider without a material gets a copy of the default one, and the null shows that it
    // referred to none before. The dash stands where the second collider was passed as null.
    EXPECT_EQ(Collider("OwnMaterial", none, 2), "Default (Instance),True,True,null,-,0");
    void* clear[] = {Wrapper(a)};
    EXPECT_EQ(Collider("ClearShared", clear, 1), "null");
    EXPECT_EQ(a->GetMaterial().GetInstanceID(), 0);
    for (::Collider* collider : {b, bare})
        if (PhysicMaterial* own = collider->GetMaterial())
            if (own != bouncy)
                DestroyObjectHighLevel(own, true);
    DestroyObjectHighLevel(bouncy, true);
}

TEST_F(PhysicsScriptApiColliders, ScriptsCreateMaterialsAndTheObsoleteMembersNeverRaise)
{
    MonoString* name = mono_string_new(mono_domain_get(), "Ice");
    // A managed string is a reference, so the pointer itself is the argument; its address would be
    // wrong here, unlike for the numbers and vectors of other tests.
    void* arguments[] = {name};
    EXPECT_EQ(Collider("Created", arguments, 1), "Ice,True,True,0.6,Average");

    PhysicMaterial* material = static_cast<PhysicMaterial*>(Object::Produce(PhysicMaterial::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    material->Reset();
    material->SetName("Rubber");
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    MonoObject* wrapper = Wrapper(material);
    void* live[] = {wrapper};
    {
        LogCapture log;
        // A refused value is logged and then replaced by the nearest end of its range: -1 and -2
        // become 0, and 3 becomes 1. The script itself gets no exception.
        EXPECT_EQ(Collider("Refused", live, 1), "0,0,1");
        EXPECT_EQ(log.Count("Physics material Rubber cannot have dynamicFriction = -1.000000"), 1u) << log.Text();
        EXPECT_EQ(log.Count("Physics material Rubber cannot have staticFriction = -2.000000"), 1u) << log.Text();
        EXPECT_EQ(log.Count("Physics material Rubber cannot have bounciness = 3.000000"), 1u) << log.Text();
    }
    EXPECT_EQ(Collider("Obsolete", live, 1), "0,0,0");
    DestroyObjectHighLevel(material, true);
    // On the destroyed material the first two members still answer 0, as they need no native
    // object; the third one does and raises.
    EXPECT_EQ(Collider("Obsolete", live, 1), "0,0,raised");
}

TEST_F(PhysicsScriptApiColliders, ShapeValuesAndConstantForcesRoundTripAndADestroyedMeshStoresNoReference)
{
    GameObject& shapes = Place("Shapes", Vector3f::zero, "BoxCollider");
    AddComponent(shapes, "SphereCollider");
    AddComponent(shapes, "CapsuleCollider");
    AddComponent(shapes, "ConstantForce");
    void* arguments[] = {Wrapper(shapes.QueryComponent<BoxCollider>()), Wrapper(shapes.QueryComponent<SphereCollider>()),
                         Wrapper(shapes.QueryComponent<CapsuleCollider>()), Wrapper(shapes.QueryComponent<ConstantForce>())};
    // The constant force brings the body it needs, so the box has one.
    EXPECT_EQ(Collider("Shapes", arguments, 4), "4,1,0.75,3,2,2,9,0,1.5,False,2.5");
    // Read from the native component, with three different numbers, so that swapped axes would
    // show.
    EXPECT_EQ(shapes.QueryComponent<ConstantForce>()->m_Torque, Vector3f(1, 2, 3));

    MeshHolder plane;
    FillPlane(*plane, 1.0f);
    MeshCollider* collider = Place("Plane", Vector3f(20, 0, 0), "MeshCollider").QueryComponent<MeshCollider>();
    void* live[] = {Wrapper(collider), Wrapper(plane.mesh)};
    EXPECT_NE(Collider("SetMesh", live, 2), "null");
    EXPECT_EQ(collider->GetSharedMesh().GetInstanceID(), plane.mesh->GetInstanceID());
    Mesh* gone = NewMesh();
    FillPlane(*gone, 1.0f);
    MonoObject* goneWrapper = Wrapper(gone);
    // The mesh is destroyed after its wrapper was taken. The collider still holds the plane from
    // the call before, so the instance ID 0 at the end shows that the setter replaced the
    // reference, and that it stored none rather than the ID of the dead mesh.
    DestroySingleObject(gone);
    void* destroyed[] = {Wrapper(collider), goneWrapper};
    EXPECT_EQ(Collider("SetMesh", destroyed, 2), "null");
    EXPECT_EQ(collider->GetSharedMesh().GetInstanceID(), 0);
}

namespace
{
    class PhysicsScriptApiJoints : public PhysicsScriptApiColliders
    {
    protected:
        static std::string Joint(const char* method, void** arguments, int count) { return Invoke("JointText", method, arguments, count); }

        // Invokes the private member on the object with the arguments; false when it raised.
        static bool Member(MonoObject* object, const char* name, void* argument)
        {
            MonoMethod* method = nullptr;
            // The search starts at the object's own class and climbs through its bases until it
            // finds the member or runs out of parents, so members declared on a common base are
            // found as well.
            for (MonoClass* klass = mono_object_get_class(object); klass != nullptr && method == nullptr; klass = mono_class_get_parent(klass))
                method = mono_class_get_method_from_name(klass, name, 1);
            EXPECT_NE(method, nullptr) << name;
            if (method == nullptr)
                return false;
            // The pointer is passed on untouched. For a member that takes a record by reference it
            // is the record's address, and the native side reads or writes the caller's memory
            // directly.
            void* arguments[] = {argument};
            MonoObject* exception = nullptr;
            mono_runtime_invoke(method, object, arguments, &exception);
            return exception == nullptr;
        }
    };
}

TEST_F(PhysicsScriptApiJoints, JointRecordsRoundTripWordForWord)
{
    Rigidbody& door = MakeBody("Door", Vector3f(0, 2, 0));
    AddComponent(door.GetGameObject(), "HingeJoint");
    Korvi::HingeJoint* hinge = door.GetGameObject().QueryComponent<Korvi::HingeJoint>();
    MonoObject* wrapper = Wrapper(hinge);
    void* arguments[] = {wrapper};
    EXPECT_EQ(Joint("Limits", arguments, 1), "10,20,0.5,0.2,1");

    // A free-spin word the managed bool never writes still reads as set.
    Korvi::JointMotor motor;
    motor.targetVelocity = 90;
    motor.force = 5;
    motor.freeSpin = 7;
    ASSERT_TRUE(Member(wrapper, "INTERNAL_set_motor", &motor));
    EXPECT_NE(hinge->GetMotor().freeSpin, 0);
    EXPECT_EQ(Joint("FreeSpin", arguments, 1), "True");

    Rigidbody& slider = MakeBody("Slider", Vector3f(5, 2, 0));
    AddComponent(slider.GetGameObject(), "ConfigurableJoint");
    MonoObject* configurable = Wrapper(slider.GetGameObject().QueryComponent<Korvi::ConfigurableJoint>());
    void* configurableArguments[] = {configurable};
    EXPECT_EQ(Joint("Configurable", configurableArguments, 1), "5,100,Limited,Free,3,4");
    // The spring record is two words: a third one after it stays as it was.
    float words[3] = {-1, -1, 1234.5f};
    // This reads back the 3 and 4 that the script call before it stored, so the two must stay in
    // this order. The words start at -1 to show that both are written, and the third would be
    // overwritten if the native record were longer than the managed one.
    ASSERT_TRUE(Member(configurable, "INTERNAL_get_linearLimitSpring", words));
    EXPECT_EQ(words[0], 3.0f);
    EXPECT_EQ(words[1], 4.0f);
    EXPECT_EQ(words[2], 1234.5f);

    Rigidbody& rope = MakeBody("Rope", Vector3f(10, 2, 0));
    AddComponent(rope.GetGameObject(), "SpringJoint");
    AddComponent(rope.GetGameObject(), "CharacterJoint");
    void* springArguments[] = {Wrapper(rope.GetGameObject().QueryComponent<Korvi::SpringJoint>()),
                               Wrapper(rope.GetGameObject().QueryComponent<Korvi::CharacterJoint>())};
    EXPECT_EQ(Joint("Spring", springArguments, 2), "0,2,7,40");
}

TEST_F(PhysicsScriptApiJoints, AConnectedBodyReadsBackUntilItIsNullOrGone)
{
    Rigidbody& door = MakeBody("Door", Vector3f(0, 2, 0));
    AddComponent(door.GetGameObject(), "HingeJoint");
    Rigidbody& frame = MakeBody("Frame", Vector3f(0, 4, 0));
    MonoObject* joint = Wrapper(door.GetGameObject().QueryComponent<Korvi::HingeJoint>());
    void* connect[] = {joint, Wrapper(&frame)};
    EXPECT_EQ(Joint("Connect", connect, 2), "Frame");
    {
        LogCapture log;
        void* own[] = {joint, Wrapper(&door)};
        // The joint refuses its own body with a message and keeps the connection it had, so the
        // name read back is still Frame.
        EXPECT_EQ(Joint("Connect", own, 2), "Frame");
        EXPECT_EQ(log.Count("It is illegal for a joint to connect a rigid body to itself."), 1u) << log.Text();
    }
    void* none[] = {joint, nullptr};
    EXPECT_EQ(Joint("Connect", none, 2), "null");
    // Connected again after the null, so that the destruction below meets a live connection;
    // otherwise the null at the end would prove nothing.
    EXPECT_EQ(Joint("Connect", connect, 2), "Frame");
    DestroyObjectHighLevel(&frame.GetGameObject(), true);
    void* after[] = {joint};
    // Only a reading method is used here, since the connect arguments hold the wrapper of the
    // destroyed body. The joint must answer null and not a dead object.
    EXPECT_EQ(Joint("Connected", after, 1), "null");
}

TEST_F(PhysicsScriptApiJoints, AControllerAndAWheelTakeTheirSettingsAndTheEngineCorrectsWhatItMust)
{
    // The slab is one unit thick and centred at y = -0.5, which puts its top at y = 0, the surface
    // the controller lands on.
    Place("Ground", Vector3f(0, -0.5f, 0), "BoxCollider").QueryComponent<BoxCollider>()->SetSize(Vector3f(20, 1, 20));
    CharacterController* controller = Place("Walker", Vector3f(0, 1.5f, 0), "CharacterController").QueryComponent<CharacterController>();
    void* arguments[] = {Wrapper(controller)};
    {
        LogCapture log;
        EXPECT_EQ(Invoke("ControllerText", "Settings", arguments, 1), "0,2,0.4,30,1");
        EXPECT_EQ(log.Count("Step offset can't be negative"), 1u) << log.Text();
        EXPECT_EQ(log.Count("Step offset can't be greater than the height of the character controller"), 1u) << log.Text();
    }
    EXPECT_EQ(Invoke("ControllerText", "Land", arguments, 1), "Below,True,True,Below");

    Rigidbody& car = MakeBody("Car", Vector3f(0, 8, 5), "BoxCollider");
    GameObject& wheelObject = MakeObject("Wheel", nullptr);
    // The wheel object is parented before the collider is added, so the wheel finds the car's body
    // above it from the start.
    wheelObject.GetComponentTransform().SetParent(&car.GetGameObject().GetComponentTransform(), Transform::kLocalPositionStays);
    WheelCollider* wheel = static_cast<WheelCollider*>(AddComponent(wheelObject, "WheelCollider"));
    LogCapture log;
    void* wheelArguments[] = {Wrapper(wheel)};
    EXPECT_EQ(Invoke("ControllerText", "Wheel", wheelArguments, 1), "0.2,1,0.5,0.75,2,4500,False,True");
    EXPECT_EQ(log.Count("Invalid configuration of vehicle substeps."), 1u) << log.Text();
}

namespace
{
    // The same script queries on the recording kit, which writes down every
    // query it is asked with the direction it was given.
    class PhysicsScriptApiRecordedQueries : public PhysicsScriptApiQueries
    {
    protected:
        // Choosing the other kit is the only change; placing the objects and calling the scripts
        // stay those of the base fixture.
        korvipx::PxKitBackend Backend() const override { return korvipx::PxKitBackend::eRECORDING; }
        // Overlaps are left out of the count, as they have no direction and the unit rule does not
        // concern them.
        static size_t Queries() { return CountLogged("raycast(") + CountLogged("sweep("); }
    };
}

TEST_F(PhysicsScriptApiRecordedQueries, ADegenerateDirectionAsksTheKitNothingAndALongOneReachesItAsAUnitOne)
{
    MakeRow();
    korvipx::PxKitRecorder::clear();
    for (const Vector3f& direction : {Vector3f(0, 0, 0), Vector3f(0.00001f, 0, 0), Vector3f(std::nanf(""), 0, 0)})
    {
        // The text is ignored, only the kit's log counts here. The log is not cleared between the
        // directions: as long as each adds nothing, the count stays 0.
        Query("Every", kOrigin, direction);
        EXPECT_EQ(Queries(), 0u) << direction.x;
    }
    Query("Every", kOrigin, Vector3f(5, 0, 0));
    // Nine is three shapes, ray, capsule and box, times three forms, single, All and NonAlloc. It
    // is a lower bound, so further queries of the script do no harm.
    EXPECT_GE(Queries(), 9u);
    // The script gave (5, 0, 0), and each logged ray or sweep must carry (1, 0, 0). The prefixes
    // pick out those lines, so other entries of the log are not held to the rule.
    for (const std::string& line : KitLog())
        if (line.compare(0, 8, "raycast(") == 0 || line.compare(0, 6, "sweep(") == 0)
            EXPECT_NE(line.find(", (1, 0, 0), "), std::string::npos) << line;
}
