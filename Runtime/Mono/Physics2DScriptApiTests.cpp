// The 2D physics script API on the real runtime and the live 2D world: the
// queries in their single, All and NonAlloc forms (what each writes into
// the script's record or array and what it leaves), against geometry the
// test computes. The calls are made by the C# of Physics2DQueryScripts.cs,
// as game scripts make them.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/EdgeCollider2D.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include "Runtime/Physics2D/Physics2DScriptBindings.h"
#include "Runtime/Mono/Physics2DScriptTestSupport.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/LogCapture.h"

namespace
{
    // Tests build a small scene with the helpers here, call a C# method that prints its results as
    // one string, and compare that string with numbers worked out from the scene. A few tests call
    // the native bindings directly, where bytes or values matter that the text would not show.
    class Physics2DScriptApiTest : public Physics2DScriptTest
    {
    protected:
        GameObject& MakeObject(const char* name, const Vector3f& position)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
            // The position is set before any collider or body is added by the callers, so a
            // component is created where it is meant to stand and not moved there afterwards.
            gameObject.GetComponentTransform().SetPosition(position);
            m_Objects.push_back(&gameObject);
            return gameObject;
        }
        Rigidbody2D& MakeBody(const char* name, const Vector3f& position)
        {
            return *static_cast<Rigidbody2D*>(AddComponent(MakeObject(name, position), "Rigidbody2D"));
        }

        GameObject& Place(const char* name, const Vector3f& position, const char* component)
        {
            GameObject& gameObject = MakeObject(name, position);
            AddComponent(gameObject, component);
            return gameObject;
        }

        // Unit boxes B2 .. B10 on the x axis (B2 at depth 0, each next one
        // a unit deeper), and a circle of radius 0.5
        // (the default) at (0, 4).
        void MakeRow()
        {
            // Made far to near, each deeper than the one before it, so
            // the engine's orders (by distance, by depth) are its own.
            for (int x = 10; x >= 2; x -= 2)
                m_B2 = Place(("B" + std::to_string(x)).c_str(), Vector3f(float(x), 0, float(x) * 0.5f - 1.0f), "BoxCollider2D")
                           .QueryComponent<BoxCollider2D>();
            Place("C", Vector3f(0, 4, 0), "CircleCollider2D");
        }

        static std::string Invoke(const char* klass, const char* method, void** arguments, int count)
        {
            return MonoTest::InvokeText(klass, method, arguments, count);
        }
        // Null until MakeRow runs. Its loop assigns every box in turn and ends with x = 2, so the
        // pointer is left on B2.
        BoxCollider2D* m_B2 = nullptr;

        static std::string OnObjects(const char* klass, const char* method, Object* a, Object* b = nullptr)
        {
            // Both slots are filled even when there is no second object; the count passed on the
            // next line decides whether the script method receives one argument or two.
            void* arguments[] = {Scripting::ScriptingWrapperFor(a), Scripting::ScriptingWrapperFor(b)};
            return Invoke(klass, method, arguments, b != nullptr ? 2 : 1);
        }
        // A body with a unit box at the position.
        Rigidbody2D& BoxBody(const char* name, const Vector3f& position)
        {
            // The body goes on before the box, so the box already finds a body on its own object
            // when it is created.
            Rigidbody2D& body = MakeBody(name, position);
            AddComponent(body.GetGameObject(), "BoxCollider2D");
            return body;
        }

        static std::string Casts(Vector2f origin, Vector2f direction, float radius, Vector2f size)
        {
            // Value types go to the managed call by address. The parameters are by-value copies
            // that live until the call returns, which keeps these pointers valid.
            void* arguments[] = {&origin, &direction, &radius, &size};
            return Invoke("Query2DText", "Casts", arguments, 4);
        }
        static std::string Overlaps(Vector2f point, float radius, Vector2f size, Object* marker)
        {
            // The marker is a managed object, so its reference goes in directly, while the three
            // value types beside it go in by address.
            void* arguments[] = {&point, &radius, &size, Scripting::ScriptingWrapperFor(marker)};
            return Invoke("Query2DText", "Overlaps", arguments, 4);
        }
    };
}

namespace
{
    // One hit as read back from the script's text: the collider's name, the centroid, point and
    // normal as x and y pairs, then distance and fraction.
    struct Hit2D
    {
        std::string collider;
        float cx, cy, px, py, nx, ny, distance, fraction;
    };

    // The single hit of one line of Query2DText.Casts ("<kind>=<hit> ...").
    Hit2D SingleHitOf(const std::string& text, const std::string& kind)
    {
        Hit2D hit{};
        // The equals sign is part of the search, so "ray" finds "ray=" and does not stop at
        // "rayAll=" or "rayX=".
        const size_t at = text.find(kind + "=");
        // A kind that is not in the text gives an empty name and zeros, so the comparison of names
        // in ExpectHit fails instead of the parser reading from a bad offset.
        if (at == std::string::npos)
            return hit;
        char name[64] = {};
        // The scan starts just past the equals sign. The name ends at the first space and is cut
        // at 63 characters, which leaves room for the terminator in the buffer of 64. For "ray=B2
        // c(1.5,0) p(1.5,0) n(-1,0) d1.5 f0.075" it gives B2 and eight numbers.
        std::sscanf(text.c_str() + at + kind.size() + 1, "%63s c(%f,%f) p(%f,%f) n(%f,%f) d%f f%f", name, &hit.cx, &hit.cy, &hit.px, &hit.py,
                    &hit.nx, &hit.ny, &hit.distance, &hit.fraction);
        hit.collider = name;
        return hit;
    }

    // Within Box2D's contact tolerances: the skin of 0.005 around each
    // polygon, and a shape cast stops up to three linear slops (0.015)
    // short of touching.
    void ExpectHit(const Hit2D& hit, const char* collider, Vector2f centroid, Vector2f point, Vector2f normal, float distance, float length)
    {
        // Three slops of 0.005 make 0.015, and the extra 0.0001 absorbs rounding in the printed
        // numbers.
        const float tolerance = 0.0151f;
        EXPECT_EQ(collider, hit.collider);
        EXPECT_NEAR(centroid.x, hit.cx, tolerance) << collider;
        EXPECT_NEAR(centroid.y, hit.cy, tolerance) << collider;
        EXPECT_NEAR(point.x, hit.px, tolerance) << collider;
        EXPECT_NEAR(point.y, hit.py, tolerance) << collider;
        EXPECT_NEAR(normal.x, hit.nx, 0.0001f) << collider;
        EXPECT_NEAR(normal.y, hit.ny, 0.0001f) << collider;
        EXPECT_NEAR(distance, hit.distance, tolerance) << collider;
        // The fraction is compared with the distance that was measured, not the one expected, so
        // the contact slop cancels out and the tolerance can be tight: 1.5 over a length of 20 is
        // 0.075.
        EXPECT_NEAR(hit.distance / length, hit.fraction, 0.0001f) << collider << ": the fraction of the cast's length";
    }
}

TEST_F(Physics2DScriptApiTest, CastsHitWhereTheGeometrySaysAndNonAllocWritesTheFirstHitsInOrder)
{
    MakeRow();
    // Along +x from the origin, distance 20: the faces at x = 1.5, 3.5, ...
    // A circle of radius 0.25 touches B2's face with its centre at 1.25; a
    // box of 0.5 by 0.5 likewise.
    const std::string along = Casts(Vector2f(0, 0), Vector2f(1, 0), 0.25f, Vector2f(0.5f, 0.5f));
    for (const char* kind : {"line", "ray"})
    {
        // A line has no thickness, so the centroid and the point are the same place: B2's centre
        // at 2 less its half width of 0.5.
        ExpectHit(SingleHitOf(along, kind), "B2", Vector2f(1.5f, 0), Vector2f(1.5f, 0), Vector2f(-1, 0), 1.5f, 20);
        // The All form returns all five boxes by distance although they were created far to near.
        // After "Non=" come the returned count and then the array's length and contents, so a
        // script array of two slots gets the two nearest hits and nothing past its end.
        EXPECT_NE(along.find(std::string(kind) + "All=5:B2,B4,B6,B8,B10 " + kind + "Non=2 2:B2,B4\n"), std::string::npos) << along;
    }
    for (const char* kind : {"circle", "box"})
    {
        // Here the centroid is where the moving shape's centre stops, 1.5 - 0.25 = 1.25, and the
        // point is where it touches the face at 1.5. The distance follows the centre.
        ExpectHit(SingleHitOf(along, kind), "B2", Vector2f(1.25f, 0), Vector2f(1.5f, 0), Vector2f(-1, 0), 1.25f, 20);
        EXPECT_NE(along.find(std::string(kind) + "All=5:B2,B4,B6,B8,B10 " + kind + "Non=2 2:B2,B4\n"), std::string::npos) << along;
    }
    // Nothing lies at (0, 0) for the 3D ray to meet, so the All form gives an empty array and both
    // slots of the NonAlloc array stay null.
    EXPECT_NE(along.find("rayX=null rayXAll=0: rayXNon=0 2:null,null"), std::string::npos) << along;
    // Up the y axis: the circle of radius 0.5 at (0, 4).
    const std::string up = Casts(Vector2f(0, 0), Vector2f(0, 1), 0.25f, Vector2f(0.5f, 0.5f));
    // C's lowest point is 4 - 0.5 = 3.5. The normal points back down towards the origin of the
    // ray, and the circle on the next line stops a further 0.25 short, at 3.25.
    ExpectHit(SingleHitOf(up, "ray"), "C", Vector2f(0, 3.5f), Vector2f(0, 3.5f), Vector2f(0, -1), 3.5f, 20);
    ExpectHit(SingleHitOf(up, "circle"), "C", Vector2f(0, 3.25f), Vector2f(0, 3.5f), Vector2f(0, -1), 3.25f, 20);
    // Into the plane through B4's centre: the 3D ray meets it at its depth.
    const std::string into = Casts(Vector2f(4, 0), Vector2f(0, -1), 0.25f, Vector2f(0.5f, 0.5f));
    // One hit in an array of two: the count is 1 and the second slot stays null.
    EXPECT_NE(into.find("rayX=B4 rayXAll=1:B4 rayXNon=1 2:B4,null"), std::string::npos) << into;
}

TEST_F(Physics2DScriptApiTest, NothingFoundGivesEmptyArraysNeverNullAndNullArraysTakeNothing)
{
    MakeRow();
    // The start lies five units under the row and the cast heads away from it. The whole text is
    // compared, so a stray value in any field of a missed record fails the test.
    EXPECT_EQ(Casts(Vector2f(0, -5), Vector2f(-1, 0), 0.25f, Vector2f(0.5f, 0.5f)),
              "line=null c(0,0) p(0,0) n(0,0) d0 f0 lineAll=0: lineNon=0 2:null,null\n"
              "ray=null c(0,0) p(0,0) n(0,0) d0 f0 rayAll=0: rayNon=0 2:null,null\n"
              "circle=null c(0,0) p(0,0) n(0,0) d0 f0 circleAll=0: circleNon=0 2:null,null\n"
              "box=null c(0,0) p(0,0) n(0,0) d0 f0 boxAll=0: boxNon=0 2:null,null\n"
              "rayX=null rayXAll=0: rayXNon=0 2:null,null");
    // The marker stands far from every query. Its collider fills the script's arrays beforehand,
    // so a slot that still reads M was not written, which a null slot could not show.
    GameObject& marker = Place("M", Vector3f(50, 50, 0), "BoxCollider2D");
    Object* markerCollider = marker.QueryComponent<BoxCollider2D>();
    EXPECT_EQ(Overlaps(Vector2f(0, -5), 0.5f, Vector2f(1, 1), markerCollider),
              "point=null 0: 0 10:M,M,M,M,M,M,M,M,M,M\ncircle=null 0: 0 10:M,M,M,M,M,M,M,M,M,M\n"
              "box=null 0: 0 10:M,M,M,M,M,M,M,M,M,M\narea=null 0: 0 10:M,M,M,M,M,M,M,M,M,M");
    void* arguments[] = {nullptr};
    Vector2f origin(0, 0);
    arguments[0] = &origin;
    // Nine zeros, as many as the five kinds of cast and four kinds of overlap printed by the other
    // tests: a null array gives a count of 0 and no exception.
    EXPECT_EQ(Invoke("Query2DText", "NullArrays", arguments, 1), "0,0,0,0,0,0,0,0,0");
}

TEST_F(Physics2DScriptApiTest, OverlapNonAllocWritesWhatItFoundAndLeavesTheRest)
{
    MakeRow();
    GameObject& marker = Place("M", Vector3f(50, 50, 0), "BoxCollider2D");
    Object* markerCollider = marker.QueryComponent<BoxCollider2D>();
    // A box of 5 by 1 around (4, 0) reaches B2, B4 and B6 (x 1.5 .. 6.5).
    const std::string found = Overlaps(Vector2f(4, 0), 2.6f, Vector2f(5, 1), markerCollider);
    // B8 starts at 7.5, beyond the box's right edge at 6.5. The single form answers B2, the
    // shallowest of the three, although B4 is the one at the centre. In the array three slots are
    // written and the other seven keep the marker.
    EXPECT_NE(found.find("\nbox=B2 3:B2,B4,B6 3 10:B2,B4,B6,M,M,M,M,M,M,M\n"), std::string::npos) << found;
    EXPECT_NE(found.find("\narea=B2 3:B2,B4,B6 3 10:B2,B4,B6,M,M,M,M,M,M,M"), std::string::npos) << found;
    // The circle's radius of 2.6 spans x from 1.4 to 6.6, so it meets the same three boxes and
    // still stops short of B8.
    EXPECT_NE(found.find("\ncircle=B2 3:B2,B4,B6 3 10:B2,B4,B6,M,M,M,M,M,M,M\n"), std::string::npos) << found;
    // The point query is the first line of the text, so unlike the others it has no line break to
    // anchor on.
    EXPECT_NE(found.find("point=B4 1:B4 1 10:B4,M,M,M,M,M,M,M,M,M\n"), std::string::npos) << found;
}

TEST_F(Physics2DScriptApiTest, ShapesOfNoSizeHitNothingInAnyForm)
{
    MakeRow();
    // The three values are a positive size that is still too small, zero, and a negative one.
    for (float tiny : {0.0001f, 0.0f, -1.0f})
    {
        // The value is both the circle's radius and the box's width. The box keeps a height of
        // 0.5, so one side that is too small is enough to make it hit nothing.
        const std::string text = Casts(Vector2f(0, 0), Vector2f(1, 0), tiny, Vector2f(tiny, 0.5f));
        EXPECT_NE(text.find("circle=null c(0,0) p(0,0) n(0,0) d0 f0 circleAll=0: circleNon=0 2:null,null"), std::string::npos) << tiny;
        EXPECT_NE(text.find("box=null c(0,0) p(0,0) n(0,0) d0 f0 boxAll=0: boxNon=0 2:null,null"), std::string::npos) << tiny;
        // The ray ignores both sizes, so this shows that B2 really is in the way and the empty
        // results come from the shapes.
        EXPECT_NE(text.find("ray=B2"), std::string::npos) << "the ray still hits";
    }
}

TEST_F(Physics2DScriptApiTest, AMissedSingleCastLeavesTheRecordAsPassedAndAHitWritesEveryField)
{
    MakeRow();
    const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
    // The test writes through these field offsets into raw memory, so it stops here unless all of
    // the record's layout was resolved.
    ASSERT_TRUE(classes.raycastHit2DComplete);
    // The record in a managed array, as the runtime lays it out, filled
    // with a pattern the miss must leave alone.
    MonoArray* holder = mono_array_new(mono_domain_get(), static_cast<MonoClass*>(classes.raycastHit2D), 1);
    auto* record = static_cast<unsigned char*>(scripting_array_element_ptr(reinterpret_cast<ScriptingArrayPtr>(holder), 0,
                                                                            classes.raycastHit2DElementSize));
    const int size = classes.raycastHit2DElementSize;
    // The pattern leaves out the last pointer's worth of bytes, and the collider's slot is then
    // zeroed: it holds a managed reference, and the garbage collector could follow a patterned
    // value as if it were an object.
    std::memset(record, 0x5A, size - sizeof(void*));
    std::memset(record + classes.raycastHit2DCollider, 0, sizeof(void*));
    // The size is given explicitly because the record contains zero bytes, at which a plain C
    // string would end.
    std::string before(reinterpret_cast<char*>(record), size);
    ScriptingExceptionRecord exception;
    auto& hit = *reinterpret_cast<ScriptingRaycastHit2D*>(record);
    const float inf = INFINITY;
    // All five casts below run clear of the row: four at a height of -5 and one 3D ray going into
    // the plane there. The mask of -1 admits every layer and the infinite bounds admit every
    // depth, so only the geometry can cause the miss.
    Physics2DScriptBindings::Physics2D_Internal_Raycast(Vector2f(0, -5), Vector2f(1, 0), 20, -1, -inf, inf, hit, exception);
    Physics2DScriptBindings::Physics2D_Internal_Linecast(Vector2f(0, -5), Vector2f(20, -5), -1, -inf, inf, hit, exception);
    Physics2DScriptBindings::Physics2D_Internal_CircleCast(Vector2f(0, -5), 0.25f, Vector2f(1, 0), 20, -1, -inf, inf, hit, exception);
    Physics2DScriptBindings::Physics2D_Internal_BoxCast(Vector2f(0, -5), Vector2f(1, 1), 0, Vector2f(1, 0), 20, -1, -inf, inf, hit, exception);
    Ray ray(Vector3f(0, -5, -10), Vector3f(0, 0, 1));
    Physics2DScriptBindings::Physics2D_Internal_GetRayIntersection(ray, 20, -1, hit, exception);
    EXPECT_EQ(before, std::string(reinterpret_cast<char*>(record), size)) << "a miss writes nothing";
    // The same record is used again, now for a cast that hits B2, so a field the binding forgot to
    // write would still hold the pattern.
    Physics2DScriptBindings::Physics2D_Internal_Raycast(Vector2f(0, 0), Vector2f(1, 0), 20, -1, -inf, inf, hit, exception);
    // Fields are reached by the offsets the runtime reported and copied out by bytes, so the check
    // rests on the managed layout and not on the native struct's.
    const auto floatAt = [&](size_t offset) {
        float value;
        std::memcpy(&value, record + offset, sizeof(float));
        return value;
    };
    // Compared exactly, since a ray meets the polygon's own face at 2 - 0.5 = 1.5 with no skin in
    // between. The offset plus 4 on the next line is the y of the same vector.
    EXPECT_EQ(1.5f, floatAt(classes.raycastHit2DCentroid));
    EXPECT_EQ(0.0f, floatAt(classes.raycastHit2DCentroid + 4));
    EXPECT_EQ(1.5f, floatAt(classes.raycastHit2DPoint));
    EXPECT_EQ(-1.0f, floatAt(classes.raycastHit2DNormal));
    EXPECT_EQ(1.5f, floatAt(classes.raycastHit2DDistance));
    EXPECT_FLOAT_EQ(0.075f, floatAt(classes.raycastHit2DFraction));
    MonoObject* collider = nullptr;
    std::memcpy(&collider, record + classes.raycastHit2DCollider, sizeof(collider));
    EXPECT_EQ(reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(m_B2)),
              collider)
        << "the collider's managed object, never the native pointer";
    EXPECT_FALSE(exception.IsSet());
}

TEST_F(Physics2DScriptApiTest, AnAreaIsTheBoxBetweenItsCornersWhicheverComesFirst)
{
    const struct
    {
        // The corners come as highest first, lowest first, and mixed, where neither corner is the
        // lowest on both axes. Each pair spans (0, 1) to (2, 3), so the centre is (1, 2) and the
        // size (2, 2).
        Vector2f a, b;
    } cases[] = {{Vector2f(2, 3), Vector2f(0, 1)}, {Vector2f(0, 1), Vector2f(2, 3)}, {Vector2f(0, 3), Vector2f(2, 1)}};
    for (const auto& c : cases)
    {
        Vector2f centre, size;
        Physics2DScriptBindings::AreaToBox(c.a, c.b, centre, size);
        EXPECT_EQ(Vector2f(1, 2), centre);
        EXPECT_EQ(Vector2f(2, 2), size);
    }
}

TEST_F(Physics2DScriptApiTest, ABodysFlagsSleepAndMassGoThroughTheEngineAndItsClamps)
{
    Rigidbody2D& body = BoxBody("Body", Vector3f(0, 0, 0));
    // Freeze rotation and fixed angle are bit 4 of the constraints.
    EXPECT_EQ("True,4 False,0 True,7", OnObjects("Body2DText", "Flags", &body));
    // The text ends with 7, all three constraint bits, yet the native value is 0: the script
    // clears the constraints before it returns, and the body is free again for the calls that
    // follow.
    EXPECT_EQ(0, body.GetConstraints());
    EXPECT_EQ("FalseTrue TrueFalse FalseTrue", OnObjects("Body2DText", "Sleep", &body));
    LogCapture log;
    // The limits show in the text: mass is held between 0.0001 and 1000000, inertia has the same
    // lower limit, and drag runs from 0 to 1000000.
    EXPECT_EQ("0.0001,1000000,3 inertia=0.0001 drag=0,1000000 auto=True,True", OnObjects("Body2DText", "Mass", &body));
    EXPECT_EQ(1u, log.Count("Mass cannot be set on the rigid-body when it is using auto-mass."));
}

TEST_F(Physics2DScriptApiTest, ABodyCastsItsCollidersAndWritesNoMoreHitsThanTheArrayHolds)
{
    Rigidbody2D& body = BoxBody("Body", Vector3f(0, 0, 0));
    Place("B3", Vector3f(3, 0, 0), "BoxCollider2D");
    // B5 stands behind B3 on the same line, so the sweep has two colliders to find. It is also the
    // other collider handed to the script.
    GameObject& far = Place("B5", Vector3f(5, 0, 0), "BoxCollider2D");
    // The body's box reaches x 0.5; B3's face is at 2.5, less the two
    // polygons' skins of 0.005 that Box2D keeps between them.
    EXPECT_EQ("0 1:B3@1.995 2 touching=FalseFalseFalse overlap=TrueFalse",
              OnObjects("Body2DText", "Casts", &body, far.QueryComponent<BoxCollider2D>()));
}

TEST_F(Physics2DScriptApiTest, ABodysSpacesAndVelocitiesComeFromItsPose)
{
    Rigidbody2D& body = BoxBody("Body", Vector3f(1, 2, 0));
    body.SetGravityScale(0);
    // At 90 degrees the local x axis points along world y. The local vector (1, 0) therefore
    // becomes (0, 1), and the local point (1, 0) becomes (1, 2) + (0, 1) = (1, 3). The inverse
    // conversions bring both back to (1, 0).
    body.SetRotation(90);
    EXPECT_EQ("(1,2)90 point=(1,0) relPoint=(1,3) vector=(1,0) relVector=(0,1) velocity=(3,0)(3,0)(3,0) world=(1,2)",
              OnObjects("Body2DText", "Spaces", &body));
}

TEST_F(Physics2DScriptApiTest, NonFiniteBodyValuesNeverReachTheWorld)
{
    Rigidbody2D& body = BoxBody("Body", Vector3f(0, 0, 0));
    LogCapture log;
    // The finite pose, mass and gravity scale are still there after the script has tried to
    // overwrite them.
    EXPECT_EQ("(1,2)0 mass=1 gravity=1", OnObjects("Body2DText", "NonFinite", &body));
    // A value that had slipped into the world would spread through the pose only when the solver
    // runs, so a few steps come before the pose is read.
    for (int i = 0; i < 3; i++)
        FixedStep();
    const Vector2f position = body.GetPosition();
    EXPECT_TRUE(std::isfinite(position.x) && std::isfinite(position.y));
    EXPECT_TRUE(std::isfinite(body.GetRotation()));
}

TEST_F(Physics2DScriptApiTest, ADestroyedBodyRaisesTheNullObjectException)
{
    Rigidbody2D& body = BoxBody("Body", Vector3f(0, 0, 0));
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(&body);
    // A strong handle keeps the managed wrapper alive while the native body is destroyed. The
    // wrapper is fetched from it again afterwards, because no pointer held across the destruction
    // has to be relied on.
    const uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(wrapper), false);
    DestroyObjectHighLevel(&body, true);
    void* arguments[] = {mono_gchandle_get_target(handle)};
    EXPECT_EQ("NullReferenceException,NullReferenceException", Invoke("Body2DText", "Destroyed", arguments, 1));
    // A strong handle is a root for the collector, so the wrapper could not be collected until it
    // is freed.
    mono_gchandle_free(handle);
}

TEST_F(Physics2DScriptApiTest, EdgePointsAreRefusedBelowTwoAndResetToTheDefaultPair)
{
    GameObject& gameObject = Place("Edge", Vector3f(0, 0, 0), "EdgeCollider2D");
    LogCapture log;
    EXPECT_EQ("2[(-0.5,0) (0.5,0)]2 2[(-0.5,0) (0.5,0)] 2[(0,0) (2,0)]1,2",
              OnObjects("Collider2DText", "Edge", gameObject.QueryComponent<EdgeCollider2D>()));
    // Every point list in the text above has two points, so none of the three short assignments
    // left the collider with fewer.
    EXPECT_EQ(3u, log.Count("Invalid points assigned to 2D edge collider.")) << "one point, none and null";
}

TEST_F(Physics2DScriptApiTest, PolygonPathsTakeTheirIndicesAsTheEngineDoes)
{
    GameObject& gameObject = Place("Polygon", Vector3f(0, 0, 0), "PolygonCollider2D");
    LogCapture log;
    // The pairs are path count and total points: 2,7 is a path of 3 points and one of 4. A
    // negative index raises an exception when read or set. Setting path 5, past the end, raises
    // nothing and leaves 2,7 as it was, with a log message as the only sign.
    EXPECT_EQ("0[] neg0=ArgumentException:Path -1 does not exist; negative path index is invalid. made=1,3 two=2,7 "
              "get2=ArgumentException:Path 2 does not exist. getNeg=ArgumentException:Path -1 does not exist; negative path index is invalid. "
              "setNeg=ArgumentException:Path -1 does not exist; negative path index is invalid. set5=2,7 path1=4[(5,5) (6,5) (5,6) (6,6)] null=1,0",
              OnObjects("Collider2DText", "Paths", gameObject.QueryComponent<PolygonCollider2D>()));
    EXPECT_EQ(1u, log.Count("Failed setting path. Index is out of bounds."));
}

TEST_F(Physics2DScriptApiTest, APrimitiveNeedsThreeSidesAndAPositiveScaleBeforeTheColliderIsLookedAt)
{
    GameObject& gameObject = Place("Polygon", Vector3f(0, 0, 0), "PolygonCollider2D");
    PolygonCollider2D* polygon = gameObject.QueryComponent<PolygonCollider2D>();
    {
        LogCapture log;
        // The counts are read natively before the script runs and must open its text, so the
        // refused primitives cannot have replaced the default paths.
        const std::string before = std::to_string(polygon->GetPoly().GetPathCount()) + "," + std::to_string(polygon->GetPoly().GetTotalPointCount());
        EXPECT_EQ(before + " triangle=1,3,1", OnObjects("Collider2DText", "Primitive", polygon));
        EXPECT_EQ(1u, log.Count("Cannot create a 2D polygon primitive collider with less than two sides."));
        EXPECT_EQ(2u, log.Count("Cannot create a 2D polygon primitive collider with an axis scale less than or equal to zero.")) << "0 and NaN";
    }
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(polygon);
    const uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(wrapper), false);
    DestroyObjectHighLevel(polygon, true);
    // A new capture starts after the first one's scope has closed, so the message counted below
    // comes from the destroyed collider's call alone.
    LogCapture log;
    void* arguments[] = {mono_gchandle_get_target(handle)};
    const std::string text = Invoke("Collider2DText", "PrimitiveOnDestroyed", arguments, 1);
    // The text must start with this. The "ok" belongs to the call with too few sides, which
    // returns before the collider is needed; the call that gets past those checks then raises on
    // the destroyed object. The rest of the exception's message is not compared.
    EXPECT_EQ(0u, text.find("ok NullReferenceException")) << text;
    EXPECT_EQ(1u, log.Count("Cannot create a 2D polygon primitive collider with less than two sides.")) << "logged, nothing unwrapped";
    mono_gchandle_free(handle);
}

TEST_F(Physics2DScriptApiTest, ColliderMembersForwardAndTheEngineRefusalsSurface)
{
    GameObject& gameObject = Place("Box", Vector3f(0, 0, 0), "BoxCollider2D");
    LogCapture log;
    // The bounds hold the shape's skin of 0.005 on every side.
    EXPECT_EQ("2,3 offset=0.5 bounds=0.5,1.01 trigger=True density=1 material=null body=null shapes=1 error=None casts=00 touching=False overlap=True",
              OnObjects("Collider2DText", "Base", gameObject.QueryComponent<BoxCollider2D>()));
    // This box has no body at all, so the density is refused and still reads 1 in the text.
    EXPECT_EQ(1u, log.Count("Density cannot be set on the collider unless it is attached to a rigid-body that is using auto-mass."));
    // The collider's own ray skips the collider; its sweep meets B3.
    Place("B3", Vector3f(3, 0, 0), "BoxCollider2D");
    // The mover works three units above Box and B3, so B3up is the only collider in its way. From
    // its centre at x = 0 the ray reaches B3up's face at 3 - 0.5 = 2.5.
    Rigidbody2D& body = BoxBody("Mover", Vector3f(0, 3, 0));
    Place("B3up", Vector3f(3, 3, 0), "BoxCollider2D");
    EXPECT_EQ("1:B3up@2.5 1:B3up", OnObjects("Collider2DText", "Own", body.GetGameObject().QueryComponent<BoxCollider2D>()));
}

TEST_F(Physics2DScriptApiTest, SettingsGoThroughTheSettersClampsAndRoundTrip)
{
    EXPECT_EQ("1,1 arrow=1,0.1 penalty=1 sleep=0.0001 baumgarte=1000000 speeds=7,3 gravity=1,-2 awake=0.25,0.5,0.75,1 flags=FalseTrue",
              Invoke("Settings2DText", "Clamps", nullptr, 0));
    // Read from the native settings, to show that the script's values were stored there and not
    // merely echoed by the managed side.
    EXPECT_EQ(1, GetPhysics2DSettings().GetVelocityIterations());
    EXPECT_FALSE(GetPhysics2DSettings().GetQueriesHitTriggers());
}

TEST_F(Physics2DScriptApiTest, OffTheMainThreadTheIterationSetterIsRefusedUnderItsEngineNameAndTheGetterAnswers)
{
    // Set from the main thread first, so 9 is both what the worker's getter must report and what
    // must survive the refused setter.
    GetPhysics2DSettings().SetVelocityIterations(9);
    const std::string text = Invoke("Settings2DText", "FromWorkerThread", nullptr, 0);
    // The refusal names the bound native method, not the C# property accessor, and the next line
    // checks that the accessor's name is absent.
    EXPECT_NE(text.find("SetVelocityIterations"), std::string::npos) << text;
    EXPECT_EQ(text.find("set_velocityIterations"), std::string::npos) << text;
    EXPECT_NE(text.find(" | 9"), std::string::npos) << text;
    EXPECT_EQ(9, GetPhysics2DSettings().GetVelocityIterations());
}

TEST_F(Physics2DScriptApiTest, FiltersTakeNullAndBadLayersWithoutRaising)
{
    Object* a = Place("A", Vector3f(0, 0, 0), "BoxCollider2D").QueryComponent<BoxCollider2D>();
    Object* b = Place("B", Vector3f(5, 0, 0), "BoxCollider2D").QueryComponent<BoxCollider2D>();
    LogCapture log;
    // Layer 32 is the first one past the valid range of 0 to 31. Reading its mask gives -1, every
    // bit set, with a log message in place of an exception.
    EXPECT_EQ("ok self=False pair=True,False mask32=-1 layers=True,0 mask4=0 touching=FalseFalseFalse bad=False",
              OnObjects("Settings2DText", "Filters", a, b));
    EXPECT_EQ(1u, log.Count("Failed GetLayerCollisionMask : layer numbers must be between 0 and 31"));
    EXPECT_EQ(1u, log.Count("Failed GetIgnoreLayerCollision : layer numbers must be between 0 and 31"));
}

TEST_F(Physics2DScriptApiTest, TheWorldKeepsBox2DsTranslationCapPerStepWhateverScriptsStore)
{
    // Box2D 2.4.1 compiles its per-step translation cap in (2 units): the
    // setting scripts change is stored and read back, and the world keeps
    // the library's value.
    EXPECT_EQ("1,1 arrow=1,0.1 penalty=1 sleep=0.0001 baumgarte=1000000 speeds=7,3 gravity=1,-2 awake=0.25,0.5,0.75,1 flags=FalseTrue",
              Invoke("Settings2DText", "Clamps", nullptr, 0));
    // The value scripts stored is really there, so the short step measured below is not due to a
    // setter that failed.
    EXPECT_EQ(7.0f, GetPhysics2DSettings().GetMaxTranslationSpeed());
    Rigidbody2D& body = BoxBody("Fast", Vector3f(0, 0, 0));
    // With gravity off the body moves along x alone, and the distance after one step depends only
    // on the velocity and the cap.
    body.SetGravityScale(0);
    body.SetVelocity(Vector2f(1000, 0));
    FixedStep();
    // The velocity asks for 1000 * 0.02 = 20 units in the step. The body travels 2, which is
    // neither that nor the stored 7.
    EXPECT_NEAR(2.0f, body.GetPosition().x, 0.001f) << "1000 units a second for 0.02 s, capped at 2 a step";
}

TEST_F(Physics2DScriptApiTest, JointMotorsAndLimitsSwitchTheirUseFlagsOnAndKeepTheirValues)
{
    Rigidbody2D& body = BoxBody("Body", Vector3f(0, 0, 0));
    GameObject& holder = body.GetGameObject();
    Object* hinge = AddComponent(holder, "HingeJoint2D");
    Object* slider = AddComponent(holder, "SliderJoint2D");
    Object* wheel = AddComponent(holder, "WheelJoint2D");
    // The order must match the script method's parameters, hinge, slider and wheel, since the
    // managed call pairs them by position.
    void* arguments[] = {Scripting::ScriptingWrapperFor(hinge), Scripting::ScriptingWrapperFor(slider), Scripting::ScriptingWrapperFor(wheel)};
    // Nothing in this test turns a motor or limit on, so each True after a joint's name comes from
    // the script's own assignments.
    EXPECT_EQ("hinge=TrueTrue 90,50 30,-30 slider=TrueTrue 5,5 wheel=True 0.3,4.5,45", Invoke("Joint2DText", "Switches", arguments, 3));
}

TEST_F(Physics2DScriptApiTest, AJointsBaseMembersAndTheTargetJointsRefusals)
{
    Rigidbody2D& body = BoxBody("Body", Vector3f(0, 0, 0));
    Rigidbody2D& other = BoxBody("Other", Vector3f(3, 0, 0));
    Object* hinge = AddComponent(body.GetGameObject(), "HingeJoint2D");
    EXPECT_EQ("Other,null break=0,7 zero=(0,0),0,0 anchors=0.5,0.25,2", OnObjects("Joint2DText", "Base", hinge, &other));
    Object* target = AddComponent(other.GetGameObject(), "TargetJoint2D");
    LogCapture log;
    // Both refusals show in the values as well as in the log: the connected body stays null and
    // the collision flag still reads True.
    EXPECT_EQ("null,True 3,20", OnObjects("Joint2DText", "Target", target, &body));
    EXPECT_EQ(1u, log.Count("The connected body for the 'TargetJoint2D' type cannot be set."));
    EXPECT_EQ(1u, log.Count("The enable collision flag for the 'TargetJoint2D' type cannot be changed."));
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(hinge);
    // As with a destroyed body, the handle keeps the wrapper reachable after its joint is gone, so
    // the script can be given an object whose native side no longer exists.
    const uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(wrapper), false);
    DestroyObjectHighLevel(hinge, true);
    void* arguments[] = {mono_gchandle_get_target(handle)};
    EXPECT_EQ("NullReferenceException,NullReferenceException", Invoke("Joint2DText", "Destroyed", arguments, 1));
    mono_gchandle_free(handle);
}

TEST_F(Physics2DScriptApiTest, EffectorsSayWhatTheyAreDesignedForAndClampWhatTheyStore)
{
    const struct
    {
        // The same name picks the component and labels the failure, so adding an effector means
        // one more row here and a larger array and loop bound below.
        const char* className;
        const char* capabilities;
    } cases[] = {{"AreaEffector2D", "RT-"},     {"BuoyancyEffector2D", "RT-"}, {"PointEffector2D", "RT-"},
                 {"PlatformEffector2D", "R-N"}, {"SurfaceEffector2D", "R-N"}};
    Object* effectors[5] = {};
    for (int i = 0; i < 5; i++)
    {
        // One effector to an object: each takes its object's collider.
        GameObject& holder = Place(cases[i].className, Vector3f(float(i) * 3, 0, 0), "BoxCollider2D");
        effectors[i] = AddComponent(holder, cases[i].className);
        // Stops the test at the first effector that could not be made, because the wrappers of all
        // five are needed after the loop.
        ASSERT_NE(nullptr, effectors[i]) << cases[i].className;
        EXPECT_EQ(cases[i].capabilities, OnObjects("Effector2DText", "Capabilities", effectors[i])) << cases[i].className;
    }
    // The script takes area, platform, point, surface and buoyancy, which is not the table's
    // order, so the indices run 0, 3, 2, 4, 1. Reordering the table means changing them too.
    void* arguments[] = {Scripting::ScriptingWrapperFor(effectors[0]), Scripting::ScriptingWrapperFor(effectors[3]),
                         Scripting::ScriptingWrapperFor(effectors[2]), Scripting::ScriptingWrapperFor(effectors[4]),
                         Scripting::ScriptingWrapperFor(effectors[1])};
    // Angles are held just inside one full turn on both sides, as 359.9999 and -359.9999 show, and
    // the platform's arc stops at 180.
    EXPECT_EQ("area=359.9999,0,Collider platform=180,0 point=0.0001,InverseSquared surface=1 buoyancy=0,-359.9999 mask=True,8",
              Invoke("Effector2DText", "Clamps", arguments, 5));
}

TEST_F(Physics2DScriptApiTest, AMaterialMadeFromScriptIsBoundWithItsNameAndDefaults)
{
    // The call takes no arguments because the script creates the material itself. The text starts
    // with the name it was given and the default friction and bounce, 0.4 and 0.
    EXPECT_EQ("Bouncy 0.4,0 id=True 0,100000 fresh=True,True", Invoke("Effector2DText", "Material", nullptr, 0));
}

TEST_F(Physics2DScriptApiTest, AConstantForceReadsBackWhatWasSet)
{
    Rigidbody2D& body = BoxBody("Pushed", Vector3f(0, 0, 0));
    Object* force = AddComponent(body.GetGameObject(), "ConstantForce2D");
    // All five numbers differ, so swapped axes or two mixed-up properties would show in the text.
    EXPECT_EQ("1,2 -3,4 5", OnObjects("Effector2DText", "Force", force));
}

TEST_F(Physics2DScriptApiTest, FarButFiniteValuesGiveFiniteHitsAndNoShapes)
{
    MakeRow();
    // A line from very far away: its length's square passes the float
    // range, the distance does not.
    const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
    MonoArray* holder = mono_array_new(mono_domain_get(), static_cast<MonoClass*>(classes.raycastHit2D), 1);
    auto* record = static_cast<char*>(scripting_array_element_ptr(reinterpret_cast<ScriptingArrayPtr>(holder), 0, classes.raycastHit2DElementSize));
    ScriptingExceptionRecord exception;
    const float inf = INFINITY;
    // Box2D meets a box at the line's end, far from where it started.
    Place("End", Vector3f(3, 1, 0), "BoxCollider2D");
    // 4.58e24 squared is about 2.1e49, far above the largest float of about 3.4e38, while the
    // length itself fits easily. A length taken through a float square would come out infinite.
    Physics2DScriptBindings::Physics2D_Internal_Linecast(Vector2f(4.57948e24f, 6.97845e22f), Vector2f(3, 1), -1, -inf, inf,
                                                         *reinterpret_cast<ScriptingRaycastHit2D*>(record), exception);
    float distance = 0;
    std::memcpy(&distance, record + classes.raycastHit2DDistance, sizeof(float));
    MonoObject* collider = nullptr;
    std::memcpy(&collider, record + classes.raycastHit2DCollider, sizeof(collider));
    EXPECT_NE(nullptr, collider) << "the line hits";
    EXPECT_TRUE(std::isfinite(distance)) << distance;
    // The tolerance of 1e22 is about 0.2 percent of the distance, enough for the rounded expected
    // value and for the small part the y difference adds.
    EXPECT_NEAR(4.58e24f, distance, 1e22f);
    // A shape larger than any collider may be casts nothing; a cast far
    // longer than the world travels the world's length, its fractions of
    // the distance asked for.
    RaycastHit2D hits[2];
    // Only the width of 2e6 is too large; the height of 0.5 would pass on its own, and B2 lies
    // within the cast's reach.
    EXPECT_EQ(0, GetPhysicsManager2D()->BoxCast(Vector2f(0, 0), Vector2f(2e6f, 0.5f), 0, Vector2f(1, 0), 20, ~0u, -inf, inf, nullptr, false, hits, 2));
    // The same circle as in the first test, so it must stop at the same 1.25 whatever distance was
    // asked for.
    ASSERT_EQ(1, GetPhysicsManager2D()->CircleCast(Vector2f(0, 0), 0.25f, Vector2f(1, 0), 1e9f, ~0u, -inf, inf, nullptr, false, hits, 1));
    EXPECT_NEAR(1.25f, hits[0].distance, 0.0151f);
    // The fraction is 1.25 / 1e9 = 1.25e-9, so the tolerance has to be as small as 1e-11 to mean
    // anything. A fraction of the shortened travel would be far larger and fail.
    EXPECT_NEAR(hits[0].distance / 1e9f, hits[0].fraction, 1e-11f);
    // An edge reaching past a million units from the origin makes no shape,
    // and a body falling onto where it would be steps on.
    GameObject& edge = Place("Far", Vector3f(0, -3, 0), "EdgeCollider2D");
    EdgeCollider2D& farEdge = *edge.QueryComponent<EdgeCollider2D>();
    const Vector2f far[] = {Vector2f(-1, 0), Vector2f(2e31f, 0)};
    // Storing the points succeeds; it is the shape built from them that is rejected, so the
    // collider keeps its points with an invalid state and no fixtures.
    ASSERT_TRUE(farEdge.SetPoints(far, 2));
    EXPECT_EQ(Collider2D::kShapeInvalid, farEdge.GetShapeState());
    EXPECT_TRUE(farEdge.GetFixtures().empty());
    Rigidbody2D& body = BoxBody("Falling", Vector3f(0, -2, 0));
    // Twenty steps of 0.02 s are 0.4 s. Under a gravity of 9.81 the body falls about 0.8 units,
    // more than the 0.5 between its underside at -2.5 and the edge's height of -3.
    for (int i = 0; i < 20; i++)
        FixedStep();
    EXPECT_TRUE(std::isfinite(body.GetPosition().y));
}
