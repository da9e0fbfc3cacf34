// 2D colliders in a live world: where their fixtures go and when they are
// rebuilt, box and circle shapes with their clamps and validation, density
// and material, and the contact listener's messages as a recorder
// component sees them.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ContactFilter2D.h"
#include "Runtime/Physics2D/EdgeCollider2D.h"
#include "Runtime/Physics2D/Physics2DTestSupport.h"
#include "Runtime/Physics2D/Physics2DStoredForms.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include "Testing/StoredFormTestSupport.h"

namespace
{
// Logs the 2D messages its game object receives: "<message> <object>
// <other>" with the other side's collider's game object (a collision's
// other side as the receiving side sees it) and, for collisions, the
// number of contact points.
class Report2DRecorder : public Korvi::Component
{
    // The number 308 ties three places together: this registration, the RegisterMessageHandler
    // calls below and the callback the test environment registers. All three have to change
    // together.
    REGISTER_DERIVED_CLASS(Report2DRecorder, Korvi::Component, 308, false, false)
public:
    Report2DRecorder(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}

    static void InitializeClass()
    {
        // The trigger messages are registered with the collider's class as their parameter type
        // and the collision messages with the Collision2D type. OnTrigger and OnCollision read the
        // data as those types, so a message moved to the other loop would be read through the
        // wrong type.
        for (const MessageIdentifier* m : {&kTriggerEnter2D, &kTriggerExit2D, &kTriggerStay2D})
            GameObject::RegisterMessageHandler(308, *m, &OnTrigger, Collider2D::GetClassIDStatic());
        for (const MessageIdentifier* m : {&kCollisionEnter2D, &kCollisionExit2D, &kCollisionStay2D})
            GameObject::RegisterMessageHandler(308, *m, &OnCollision, kMessageParameterCollision2D);
    }
    static std::string Name(int messageID) { return GameObject::GetMessageHandler().MessageIDToName(messageID); }
    // The receiver arrives untyped. The cast holds because this function is registered for class
    // 308 alone, which is this class.
    static void OnTrigger(void* receiver, int messageID, MessageData& data)
    {
        Report2DRecorder& self = *static_cast<Report2DRecorder*>(receiver);
        Collider2D* other = data.GetData<Collider2D>();
        // A trigger message without a collider is logged as "null" instead of being dereferenced,
        // so a test sees it as a wrong line and not as a crash.
        s_Log.push_back(Name(messageID) + " " + self.GetGameObject().GetName() + " " + (other != nullptr ? other->GetGameObject().GetName() : "null"));
        if (s_OnMessage)
            s_OnMessage(self);
    }
    static void OnCollision(void* receiver, int messageID, MessageData& data)
    {
        Report2DRecorder& self = *static_cast<Report2DRecorder*>(receiver);
        const Collision2D& c = *data.GetData<Collision2D>();
        // The event holds both colliders once and reportFlipped says from which side it is being
        // told. For the crate's message about the ground this must yield the ground, and for the
        // ground's message the crate.
        const Collider2D* other = c.reportFlipped ? c.otherCollider : c.collider;
        s_Log.push_back(Name(messageID) + " " + self.GetGameObject().GetName() + " " + other->GetGameObject().GetName() + " " +
                        std::to_string(c.contactCount));
        // The hook runs after the line is logged, so a hook that disables colliders still leaves
        // the line of the receiver that ran it. The test of stopped callbacks relies on this:
        // "Parent" is in the log although its own hook made the change.
        if (s_OnMessage)
            s_OnMessage(self);
    }
    // One log is shared by all recorders, which keeps the order of messages across game objects.
    // Being static it outlives a test, so the fixture clears it on both sides of each one.
    static std::vector<std::string> s_Log;
    // A plain function pointer: a lambda assigned here cannot capture, and has to find what it
    // needs from the recorder it is given.
    static void (*s_OnMessage)(Report2DRecorder& self);
};
std::vector<std::string> Report2DRecorder::s_Log;
void (*Report2DRecorder::s_OnMessage)(Report2DRecorder&) = nullptr;

// Registered before the engine starts, so that its handlers are in the
// tables the tests build once.
class Report2DRecorderEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // Only the registration happens here. InitializeClass, which adds the message handlers, is
        // handed over as a callback for the engine to run when it sets up its classes.
        RegisterInitializeClassCallback(308, &Report2DRecorder::RegisterClass, &Report2DRecorder::InitializeClass, nullptr, nullptr);
    }
};
// The initializer runs during static initialization, before the tests are started, which is what
// gets the environment in early enough. The test framework owns the object from then on and
// deletes it, so it must not be deleted here.
testing::Environment* const s_Report2DRecorderEnvironment = testing::AddGlobalTestEnvironment(new Report2DRecorderEnvironment);

// Adds three things to the 2D physics fixture: a world that counts as playing, an empty recorder
// log and hook for each test, and helpers that build grounds and crates and step the world.
class Collider2DTest : public Physics2DTest
{
public:
    void SetUp() override
    {
        // The base sets the world up before the playing flag is read, so the value saved is the
        // one the base teardown should later be followed by.
        Physics2DTest::SetUp();
        // As in the player: pairs found between steps wait for the next one.
        m_WasPlaying = IsWorldPlaying();
        SetIsWorldPlaying(true);
        Report2DRecorder::s_Log.clear();
        Report2DRecorder::s_OnMessage = nullptr;
    }
    void TearDown() override
    {
        // The hook goes before the base teardown, so messages sent while the objects are destroyed
        // cannot run a lambda of the finished test. This also covers a test that an ASSERT left
        // early with its hook still set. Lines logged during that teardown are dropped by the next
        // SetUp.
        Report2DRecorder::s_OnMessage = nullptr;
        Report2DRecorder::s_Log.clear();
        Physics2DTest::TearDown();
        // Restored last, so the base tears its world down under the same playing flag the test ran
        // with.
        SetIsWorldPlaying(m_WasPlaying);
    }
    bool m_WasPlaying = false;

    template<class T>
    static T& Add(GameObject& gameObject)
    {
        // The component is created by the name T itself reports, which is what makes the downcast
        // to T valid.
        return *static_cast<T*>(AddComponent(gameObject, T::GetClassStringStatic()));
    }
    // A recorder hears the messages of its own game object, so a test that records one side of a
    // pair sees one line per event and a test that records both sees two.
    static void Record(GameObject& gameObject) { AddComponent(gameObject, "Report2DRecorder"); }

    // A static ground box whose top is at y = 0 (no body: the ground body).
    BoxCollider2D& MakeGround(const char* name = "Ground")
    {
        // The centre is at -0.5 and the box is 1 high, so its top is at -0.5 + 0.5 = 0. With a
        // width of 20 it reaches from x = -10 to x = 10.
        GameObject& ground = MakeObject(name, Vector3f(0.0f, -0.5f, 0.0f));
        BoxCollider2D& box = Add<BoxCollider2D>(ground);
        box.SetSize(Vector2f(20.0f, 1.0f));
        return box;
    }
    // A unit crate: body and box collider on one game object.
    BoxCollider2D& MakeCrate(const char* name, const Vector3f& position)
    {
        // The body is made before the collider, so the box finds a Rigidbody2D on its own game
        // object when it is added and does not start out on the ground body.
        Rigidbody2D& body = MakeBody(name, position);
        return Add<BoxCollider2D>(body.GetGameObject());
    }
    // FixedStep also delivers the collected messages to the recorders. Tests that need the world
    // to advance without a report call Step on the world directly.
    void Steps(int count)
    {
        for (int i = 0; i < count; i++)
            FixedStep();
    }
    // Copies the matching lines in the order they were logged. A short prefix takes in several
    // messages: "OnCollision" matches enter, stay and exit. A line shorter than the prefix does
    // not match.
    static std::vector<std::string> Filtered(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : Report2DRecorder::s_Log)
            if (line.compare(0, prefix.size(), prefix) == 0)
                out.push_back(line);
        return out;
    }
};
}

// --- Placement and rebuilding ---

TEST_F(Collider2DTest, FixturesGoOnTheOwnBodyAnAncestorsBodyOrTheGroundAndRebuildOnlyWhenTheirPlaceInThatBodyChanges)
{
    BoxCollider2D& own = MakeCrate("Own", Vector3f(0.0f, 5.0f, 0.0f));
    Rigidbody2D& body = *own.GetGameObject().QueryComponent<Rigidbody2D>();
    GameObject& child = MakeObject("Child");
    child.GetComponentTransform().SetParent(&body.GetTransform());
    // Set as a local position after the parenting, so the expected centroid of 1 does not depend
    // on what SetParent does with the position the child had before.
    child.GetComponentTransform().SetLocalPosition(Vector3f(1.0f, 0.0f, 0.0f));
    BoxCollider2D& childBox = Add<BoxCollider2D>(child);
    BoxCollider2D& grounded = Add<BoxCollider2D>(MakeObject("Grounded", Vector3f(10.0f, 0.0f, 0.0f)));

    ASSERT_EQ(1u, own.GetFixtures().size());
    ASSERT_EQ(1u, childBox.GetFixtures().size());
    ASSERT_EQ(1u, grounded.GetFixtures().size());
    EXPECT_EQ(body.GetBody(), own.GetAttachedBody());
    EXPECT_EQ(body.GetBody(), childBox.GetAttachedBody());
    EXPECT_EQ(GetPhysicsGroundBody2D(), grounded.GetAttachedBody());
    EXPECT_EQ(&body, childBox.GetAttachedRigidbody(false));
    // The ground body belongs to the world and not to a Rigidbody2D component, so a collider on it
    // has a b2Body but answers null here.
    EXPECT_EQ(nullptr, grounded.GetAttachedRigidbody(false));
    // The child's box lies one unit to the right in the body's frame.
    EXPECT_NEAR(1.0f, static_cast<const b2PolygonShape*>(childBox.GetFixtures()[0]->GetShape())->m_centroid.x, 1e-4f);

    // The rows run in order on the same three colliders and each starts from what the previous
    // ones left: the offset rows, for instance, act on the ground collider after it was moved to x
    // = 11.
    struct Row
    {
        const char* what;
        Collider2D* collider;
        void (*move)(Collider2DTest& test, Collider2D& collider);
        bool rebuilds;
    };
    const Row rows[] = {
        {"own object moved and turned", &own,
         [](Collider2DTest&, Collider2D& c) {
             // Body and collider move together, so the box keeps its place in the body's frame and
             // the fixture must survive. The quaternion holds half angles: 0.3 there is a turn of
             // 0.6 radians about z.
             c.GetTransform().SetPosition(Vector3f(2.0f, 6.0f, 0.0f));
             c.GetTransform().SetRotation(Quaternionf(0.0f, 0.0f, std::sin(0.3f), std::cos(0.3f)));
         },
         false},
        {"child moved relative to its body", &childBox,
         [](Collider2DTest&, Collider2D& c) { c.GetTransform().SetLocalPosition(Vector3f(2.0f, 0.0f, 0.0f)); }, true},
        {"ground collider moved", &grounded, [](Collider2DTest&, Collider2D& c) { c.GetTransform().SetPosition(Vector3f(11.0f, 0.0f, 0.0f)); },
         true},
        {"offset changed within 1e-5", &grounded, [](Collider2DTest&, Collider2D& c) { c.SetOffset(Vector2f(0.000005f, 0.0f)); }, false},
        {"offset changed", &grounded, [](Collider2DTest&, Collider2D& c) { c.SetOffset(Vector2f(0.5f, 0.0f)); }, true},
    };
    for (const Row& row : rows)
    {
        // A marker only the old fixture carries (Box2D reuses the memory
        // of a destroyed fixture, so addresses tell nothing).
        row.collider->GetFixtures()[0]->SetFriction(0.123f);
        row.move(*this, *row.collider);
        // Checked before indexing: a change that left the collider without fixtures would
        // otherwise read past the end of the array on the next line.
        ASSERT_EQ(1u, row.collider->GetFixtures().size()) << row.what;
        // A rebuilt fixture takes its friction from the material state, here the fallback of 0.4,
        // while a kept one still has exactly the 0.123 written above. The same float literal is
        // stored and compared, so no tolerance is needed.
        EXPECT_EQ(row.rebuilds, row.collider->GetFixtures()[0]->GetFriction() != 0.123f) << row.what;
    }
    // The rebuilt child's box is at its new place in the body's frame.
    const b2PolygonShape& shape = *static_cast<const b2PolygonShape*>(childBox.GetFixtures()[0]->GetShape());
    // The body was turned by 0.6 radians in the first row, yet the centroid is still (2, 0):
    // fixture shapes are in the body's frame, where the body's own position and rotation do not
    // appear.
    EXPECT_NEAR(2.0f, shape.m_centroid.x, 1e-4f);
    EXPECT_NEAR(0.0f, shape.m_centroid.y, 1e-4f);
}

TEST_F(Collider2DTest, AColliderMovesToTheBodyAddedUnderItAndBackToTheGroundWhenTheBodyGoes)
{
    GameObject& object = MakeObject("Late", Vector3f(0.0f, 3.0f, 0.0f));
    // Added while there is no body, so the fixture starts on the ground. The body that comes next
    // has to pull an existing collider over, which is the reverse of the order MakeCrate uses.
    BoxCollider2D& box = Add<BoxCollider2D>(object);
    EXPECT_EQ(GetPhysicsGroundBody2D(), box.GetAttachedBody());
    Rigidbody2D& body = *static_cast<Rigidbody2D*>(AddComponent(object, "Rigidbody2D"));
    EXPECT_EQ(body.GetBody(), box.GetAttachedBody());
    EXPECT_EQ(&body, box.GetAttachedRigidbody(false));
    DestroyObjectHighLevel(&body, true);
    // Box2D destroys a body's fixtures together with the body. The collider must therefore have
    // given up its old fixture and built a new one on the ground, or the pointer read on the next
    // line would dangle.
    ASSERT_EQ(1u, box.GetFixtures().size());
    EXPECT_EQ(GetPhysicsGroundBody2D(), box.GetAttachedBody());
}

// --- Shapes ---

TEST_F(Collider2DTest, BoxAndCircleShapesFollowTheirClampsScaleAndValidation)
{
    GameObject& zero = MakeObject("Zero");
    BoxCollider2D& empty = Add<BoxCollider2D>(zero);
    empty.SetSize(Vector2f(0.0f, 0.0f));
    // The setter raises each side to 0.0001, which is still far below the lengths Box2D can build
    // a polygon from. The size is accepted and stored, but the result is no fixture and the
    // invalid state.
    EXPECT_EQ(Vector2f(0.0001f, 0.0001f), empty.GetSize());
    EXPECT_TRUE(empty.GetFixtures().empty());
    EXPECT_EQ(Collider2D::kShapeInvalid, empty.GetShapeState());

    GameObject& mirrored = MakeObject("Mirrored");
    mirrored.GetComponentTransform().SetLocalScale(Vector3f(-1.0f, 1.0f, 1.0f));
    BoxCollider2D& mirror = Add<BoxCollider2D>(mirrored);
    // A scale of -1 in x turns counter-clockwise corners clockwise, while Box2D wants them
    // counter-clockwise. The collider must still come out as one valid fixture of unchanged width.
    mirror.SetSize(Vector2f(2.0f, 1.0f));
    ASSERT_EQ(1u, mirror.GetFixtures().size());
    EXPECT_EQ(Collider2D::kShapeCreated, mirror.GetShapeState());
    // The extent is half the width, hence the factor of 2. The tolerance leaves room for the thin
    // skin Box2D keeps around polygons.
    EXPECT_NEAR(2.0f, 2.0f * mirror.GetBounds().GetExtent().x, 0.05f);

    GameObject& squashed = MakeObject("Squashed");
    squashed.GetComponentTransform().SetLocalScale(Vector3f(2.0f, 0.5f, 1.0f));
    CircleCollider2D& circle = Add<CircleCollider2D>(squashed);
    ASSERT_EQ(1u, circle.GetFixtures().size());
    // A circle cannot be squashed, so the larger of the two axis scales decides: 0.5 * max(2, 0.5)
    // = 1. The y scale would give 0.25 and the mean 0.625.
    EXPECT_FLOAT_EQ(1.0f, circle.GetFixtures()[0]->GetShape()->m_radius);
    const b2Fixture* before = circle.GetFixtures()[0];
    circle.SetRadius(0.5f + 0.000001f);
    EXPECT_EQ(before, circle.GetFixtures()[0]);
    circle.SetRadius(-3.0f);
    EXPECT_FLOAT_EQ(0.0001f, circle.GetRadius());

    Polygon2D polygon;
    const Vector2f points[] = {Vector2f(-1.0f, -2.0f), Vector2f(3.0f, 0.0f), Vector2f(0.0f, 2.0f)};
    polygon.SetPoints(points, 3);
    BoxCollider2D& fitted = Add<BoxCollider2D>(MakeObject("Fitted"));
    fitted.SetPolygon2D(&polygon);
    // The box takes the polygon's bounds. The points span x from -1 to 3 and y from -2 to 2, so
    // the centre is (1, 0) and the size (4, 4).
    EXPECT_EQ(Vector2f(1.0f, 0.0f), fitted.GetOffset());
    EXPECT_EQ(Vector2f(4.0f, 4.0f), fitted.GetSize());
}

TEST(Physics2DPolygonShape, ValidationAcceptsWhatTheLibraryCanBuildAndRefusesTheRest)
{
    struct Row
    {
        const char* what;
        std::vector<b2Vec2> points;
        // The number of points left after validation. 0 stands for a refusal, so the one field
        // gives both the expected return value and the expected count.
        int expected;
    };
    const float nan = std::nanf("");
    // The fifth point of the third row lies inside the hull of the other four, so 5 points become
    // 4. Three points on one line have no hull with an area. Nine is one more than the 8 vertices
    // a Box2D polygon may have, and is refused instead of being cut down.
    const std::vector<Row> rows = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4},
        {"square clockwise", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 4},
        {"inner point dropped by the hull", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}, 4},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, 0},
        {"coincident within the weld distance", {{0, 0}, {0.001f, 0}, {0, 0.001f}}, 0},
        {"two points", {{0, 0}, {1, 0}}, 0},
        {"nine points", {{0, 0}, {1, 0}, {2, 0.1f}, {3, 0.3f}, {4, 1}, {3, 2}, {2, 2.5f}, {1, 2.6f}, {0, 2}}, 0},
        {"not finite", {{0, 0}, {1, 0}, {nan, 1}}, 0},
    };
    for (const Row& row : rows)
    {
        // Validation rewrites the points in place and changes the count, so it works on a copy and
        // the row keeps its input.
        std::vector<b2Vec2> points = row.points;
        int count = static_cast<int>(points.size());
        EXPECT_EQ(row.expected > 0, PhysicsUtility2D::ValidatePolygonShape(points.data(), count)) << row.what;
        EXPECT_EQ(row.expected, count) << row.what;
        if (count > 0)
        {
            // The library builds it (its asserts end the process otherwise).
            b2PolygonShape shape;
            shape.Set(points.data(), count);
            // An equal count shows that the library kept each validated point and found nothing
            // more to weld or drop.
            EXPECT_EQ(count, shape.m_count) << row.what;
        }
    }
}

// --- Density and material ---

TEST_F(Collider2DTest, DensityNeedsAnAutoMassBodyAndMaterialsFallBackToTheDefaults)
{
    BoxCollider2D& crate = MakeCrate("Dense", Vector3f(0.0f, 2.0f, 0.0f));
    Rigidbody2D& body = *crate.GetGameObject().QueryComponent<Rigidbody2D>();
    {
        LogCapture capture;
        crate.SetDensity(5.0f);
        EXPECT_NE(std::string::npos,
                  capture.Text().find("Density cannot be set on the collider unless it is attached to a rigid-body that is using auto-mass."));
        EXPECT_FLOAT_EQ(1.0f, crate.GetDensity());
    }
    body.SetUseAutoMass(true);
    crate.SetDensity(3.0f);
    EXPECT_FLOAT_EQ(3.0f, crate.GetFixtures()[0]->GetDensity());
    EXPECT_NEAR(3.0f, body.GetBody()->GetMass(), 0.1f);
    crate.SetDensity(2e7f);
    EXPECT_FLOAT_EQ(Collider2D::kMaxDensity, crate.GetDensity());

    EXPECT_FLOAT_EQ(0.4f, crate.GetFixtures()[0]->GetFriction());
    EXPECT_FLOAT_EQ(0.0f, crate.GetFixtures()[0]->GetRestitution());
    PhysicsMaterial2D* material =
        static_cast<PhysicsMaterial2D*>(Object::Produce(PhysicsMaterial2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    material->Reset();
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    material->SetFriction(0.9f);
    material->SetBounciness(-1.0f);
    EXPECT_FLOAT_EQ(0.0f, material->GetBounciness());
    material->SetBounciness(2e5f);
    EXPECT_FLOAT_EQ(PhysicsMaterial2D::kMaxValue, material->GetBounciness());
    material->SetBounciness(0.5f);
    material->SetFriction(std::nanf(""));
    EXPECT_FLOAT_EQ(0.9f, material->GetFriction());
    crate.SetMaterial(PPtr<PhysicsMaterial2D>(material));
    const b2Fixture* before = crate.GetFixtures()[0];
    EXPECT_FLOAT_EQ(0.9f, before->GetFriction());
    EXPECT_FLOAT_EQ(0.5f, before->GetRestitution());
    // A changed material reaches the fixtures when it is set again.
    material->SetFriction(0.3f);
    material->SetBounciness(0.25f);
    EXPECT_FLOAT_EQ(0.9f, before->GetFriction());
    crate.SetMaterial(PPtr<PhysicsMaterial2D>(material));
    EXPECT_FLOAT_EQ(0.3f, before->GetFriction());
    EXPECT_FLOAT_EQ(0.25f, before->GetRestitution());
    material->SetFriction(0.9f);
    material->SetBounciness(0.5f);
    crate.SetMaterial(PPtr<PhysicsMaterial2D>(material));
    // The settings' default material serves colliders without their own.
    BoxCollider2D& plain = MakeCrate("Plain", Vector3f(5.0f, 2.0f, 0.0f));
    settings->SetDefaultMaterial(PPtr<PhysicsMaterial2DStoredName>(material->GetInstanceID()));
    plain.UpdateColliderMaterialState();
    EXPECT_FLOAT_EQ(0.9f, plain.GetFixtures()[0]->GetFriction());
    crate.SetMaterial(PPtr<PhysicsMaterial2D>());
    settings->SetDefaultMaterial(PPtr<PhysicsMaterial2DStoredName>());
    DestroySingleObject(material);
}

TEST_F(Collider2DTest, TheFixturesDensitiesFollowTheBodysAutoMassSwitch)
{
    // Fixtures built while the body does not use auto-mass have density 1;
    // switching auto-mass on gives them the colliders' own densities (the
    // mass follows them), switching it off gives them 1 again and keeps
    // the last mass.
    BoxCollider2D& crate = MakeCrate("Switched", Vector3f(0.0f, 2.0f, 0.0f));
    BoxCollider2D& light = Add<BoxCollider2D>(crate.GetGameObject());
    light.SetOffset(Vector2f(2.0f, 0.0f));
    Rigidbody2D& body = *crate.GetGameObject().QueryComponent<Rigidbody2D>();
    body.SetUseAutoMass(true);
    crate.SetDensity(3.0f);
    body.SetUseAutoMass(false);
    crate.SetSize(Vector2f(2.0f, 1.0f));
    ASSERT_EQ(1u, crate.GetFixtures().size());
    EXPECT_FLOAT_EQ(1.0f, crate.GetFixtures()[0]->GetDensity()) << "rebuilt without auto-mass";
    const struct { bool autoMass; float crateDensity; float mass; } rows[] = {{true, 3.0f, 7.0f}, {false, 1.0f, 7.0f}, {true, 3.0f, 7.0f}};
    for (const auto& row : rows)
    {
        body.SetUseAutoMass(row.autoMass);
        EXPECT_FLOAT_EQ(row.crateDensity, crate.GetFixtures()[0]->GetDensity()) << "auto-mass " << row.autoMass;
        EXPECT_FLOAT_EQ(1.0f, light.GetFixtures()[0]->GetDensity()) << "auto-mass " << row.autoMass;
        EXPECT_NEAR(row.mass, body.GetBody()->GetMass(), 0.1f) << "auto-mass " << row.autoMass;
        EXPECT_NEAR(row.mass, body.GetMass(), 0.1f) << "auto-mass " << row.autoMass;
    }
}

// --- Messages ---

TEST_F(Collider2DTest, ACrateLandingReportsEnterToBothSidesThenStaysWhileAwakeAndEndsWithoutExitWhenDisabled)
{
    BoxCollider2D& ground = MakeGround();
    // The crate's underside starts at y = 0.5, clear of the ground, so the contact begins during
    // the steps, after both recorders are in place.
    BoxCollider2D& crate = MakeCrate("Crate", Vector3f(0.0f, 1.0f, 0.0f));
    Record(ground.GetGameObject());
    Record(crate.GetGameObject());
    Steps(100);
    // Resting: centre half a unit above the ground's top (within the skins).
    EXPECT_NEAR(0.5f, crate.GetTransform().GetPosition().y, 0.03f);
    const std::vector<std::string> enters = Filtered("OnCollisionEnter2D");
    // One landing gives one enter per recorded side. The 2 at the end of each line is the number
    // of contact points: a box lying flat on another touches at both ends of its lower edge.
    ASSERT_EQ(2u, enters.size());
    // The crate's side first when it is fixture A, else the ground's; each
    // names the other side.
    EXPECT_TRUE((enters[0] == "OnCollisionEnter2D Crate Ground 2" && enters[1] == "OnCollisionEnter2D Ground Crate 2") ||
                (enters[0] == "OnCollisionEnter2D Ground Crate 2" && enters[1] == "OnCollisionEnter2D Crate Ground 2"))
        << enters[0] << " / " << enters[1];
    EXPECT_FALSE(Filtered("OnCollisionStay2D").empty());
    EXPECT_TRUE(crate.IsTouching(&ground));
    EXPECT_FALSE(crate.IsTouching(&crate));
    EXPECT_TRUE(crate.IsTouchingLayers(1 << ground.GetGameObject().GetLayer()));
    EXPECT_FALSE(crate.IsTouchingLayers(0));

    // Asleep on a static ground: no stay messages.
    Rigidbody2D& body = *crate.GetGameObject().QueryComponent<Rigidbody2D>();
    // The extra steps let the resting crate stay still long enough for Box2D to put it to sleep.
    // The assertion below makes sure that the silence tested next comes from sleep.
    Steps(200);
    ASSERT_TRUE(body.IsSleeping());
    Report2DRecorder::s_Log.clear();
    Steps(5);
    // The text after << is evaluated only when the check fails, so element 0 is read only when the
    // log is not empty.
    EXPECT_TRUE(Report2DRecorder::s_Log.empty()) << Report2DRecorder::s_Log[0];

    // Disabling a touching collider ends the pair without an exit.
    body.SetSleeping(false);
    ground.SetEnabled(false);
    // Several steps, so that an exit which came late would be caught as well. The log was cleared
    // after the crate fell asleep, so the filter sees nothing older.
    Steps(3);
    EXPECT_TRUE(Filtered("OnCollisionExit2D").empty());
    EXPECT_FALSE(crate.IsTouching(&ground));
}

TEST_F(Collider2DTest, TouchingAndSeparatingBeforeAReportGivesEnterThenExitAndARebuildThatTouchesAgainGivesNothing)
{
    BoxCollider2D& ground = MakeGround();
    // The underside starts 0.1 above the ground, so it takes a few world steps to touch.
    BoxCollider2D& crate = MakeCrate("Crate", Vector3f(0.0f, 0.6f, 0.0f));
    Record(crate.GetGameObject());
    Rigidbody2D& body = *crate.GetGameObject().QueryComponent<Rigidbody2D>();
    // World steps with no report between: falling until touching, then far
    // apart.
    for (int i = 0; i < 50 && GetCollisionListener2D()->GetCollisions().empty(); i++)
        Step(*world, 0.02f, 8, 3);
    // The loop stops at the first touching pair or after 50 steps. This tells the two apart before
    // the test goes on.
    ASSERT_TRUE(crate.IsTouching(&ground));
    body.SetPosition(Vector2f(0.0f, 5.0f));
    // The contact ends inside a world step, not at the move itself, so one more step is needed for
    // the listener to learn of the separation.
    Step(*world, 0.02f, 8, 3);
    GetCollisionListener2D()->ReportCollisions();
    // Both changes happened before a report, yet neither may cancel the other: the enter comes
    // first, then the exit. Only the crate is recorded, hence two lines and not four.
    ASSERT_EQ(2u, Report2DRecorder::s_Log.size());
    // Finding the text at position 0 is a starts-with test, which leaves the contact count at the
    // end of the line open.
    EXPECT_EQ(0u, Report2DRecorder::s_Log[0].find("OnCollisionEnter2D Crate Ground"));
    EXPECT_EQ(0u, Report2DRecorder::s_Log[1].find("OnCollisionExit2D Crate Ground"));
    EXPECT_TRUE(GetCollisionListener2D()->GetCollisions().empty());

    // Resting again, then rebuilt while touching: no exit, no new enter.
    body.SetPosition(Vector2f(0.0f, 0.5f));
    Steps(20);
    ASSERT_TRUE(crate.IsTouching(&ground));
    // Drops the enter of this second landing, so that what follows shows only the effect of the
    // rebuild.
    Report2DRecorder::s_Log.clear();
    body.SetSleeping(false);
    // Each side moves in by 0.005, less than the skins around the two boxes, so the new fixture
    // still touches where the old one did. A clearly smaller size would lose the contact and give
    // an exit.
    crate.SetSize(Vector2f(0.99f, 0.99f));
    Steps(3);
    EXPECT_TRUE(Filtered("OnCollisionEnter2D").empty());
    EXPECT_TRUE(Filtered("OnCollisionExit2D").empty());
    EXPECT_TRUE(crate.IsTouching(&ground));
    // Rebuilt away from the ground: one exit at the next report.
    Report2DRecorder::s_Log.clear();
    // The offset lifts the box 3 units above its resting body, so the rebuilt fixture cannot touch
    // again and the pair has to end with an exit.
    crate.SetOffset(Vector2f(0.0f, 3.0f));
    Steps(1);
    const std::vector<std::string> exits = Filtered("OnCollisionExit2D");
    ASSERT_EQ(1u, exits.size());
    EXPECT_EQ(0u, exits[0].find("OnCollisionExit2D Crate Ground"));
}

TEST_F(Collider2DTest, ATriggerReportsEnterStayAndExitWithTheOtherColliderToEachSide)
{
    GameObject& zone = MakeObject("Zone", Vector3f(0.0f, 0.0f, 0.0f));
    BoxCollider2D& trigger = Add<BoxCollider2D>(zone);
    trigger.SetIsTrigger(true);
    Record(zone);
    // The zone reaches up to y = 0.5 and the crate's underside starts at 0.7, so the pair begins
    // during the steps, with both recorders present.
    BoxCollider2D& crate = MakeCrate("Crate", Vector3f(0.0f, 1.2f, 0.0f));
    Record(crate.GetGameObject());
    // The trigger adds no mass and stops nothing: the crate falls through.
    Steps(60);
    // Below y = -1 the two unit boxes no longer overlap, so at -2 the crate has passed right
    // through and the exits checked below are due.
    EXPECT_LT(crate.GetTransform().GetPosition().y, -2.0f);
    const std::vector<std::string> enters = Filtered("OnTriggerEnter2D");
    ASSERT_EQ(2u, enters.size());
    // Which side is told first depends on the order of the fixtures in the contact, so the lines
    // are searched for and not compared by position.
    EXPECT_NE(enters.end(), std::find(enters.begin(), enters.end(), "OnTriggerEnter2D Crate Zone"));
    EXPECT_NE(enters.end(), std::find(enters.begin(), enters.end(), "OnTriggerEnter2D Zone Crate"));
    EXPECT_FALSE(Filtered("OnTriggerStay2D").empty());
    EXPECT_EQ(2u, Filtered("OnTriggerExit2D").size());
    EXPECT_TRUE(Filtered("OnCollision").empty());
}

// --- Contact filter and ignored pairs ---

TEST_F(Collider2DTest, TheContactFilterAppliesItsRulesInOrderAndIgnoredPairsAreSymmetric)
{
    BoxCollider2D& groundA = Add<BoxCollider2D>(MakeObject("GroundA"));
    BoxCollider2D& groundB = Add<BoxCollider2D>(MakeObject("GroundB"));
    BoxCollider2D& sensor = Add<BoxCollider2D>(MakeObject("Sensor"));
    sensor.SetIsTrigger(true);
    BoxCollider2D& crate = MakeCrate("Crate", Vector3f::zero);
    BoxCollider2D& other = MakeCrate("Other", Vector3f::zero);
    BoxCollider2D& layered = MakeCrate("Layered", Vector3f::zero);
    layered.GetGameObject().SetLayer(9);
    // Row 0 leaves out layer 9, row 9 keeps layer 0: fixture A's row decides.
    settings->SetLayerCollisionMask(0, ~(1u << 9));
    settings->SetLayerCollisionMask(9, ~0u);
    // The filter is asked directly and the world is not stepped, so it does not matter that all
    // these colliders sit at the origin.
    ContactFilter2D filter;
    // The fixture is fetched anew at each use. Enabling and disabling a collider rebuilds it, so a
    // fixture pointer kept across those calls could dangle.
    auto fixture = [](Collider2D& c) { return c.GetFixtures()[0]; };

    struct Row
    {
        const char* what;
        Collider2D* a;
        Collider2D* b;
        bool expected;
    };
    // The two layer rows are the same pair in swapped order. With the crate as fixture A, bit 9 of
    // row 0 is clear and the pair is refused; with the layered one as A, bit 0 of row 9 is set and
    // it passes.
    const Row rows[] = {
        {"two static colliders", &groundA, &groundB, false},
        {"a static trigger passes the body-type rule", &sensor, &groundA, true},
        {"static against dynamic", &groundA, &crate, true},
        {"layer matrix from fixture A: row 0 excludes 9", &crate, &layered, false},
        {"layer matrix from fixture A: row 9 admits 0", &layered, &crate, true},
        {"two dynamic crates", &crate, &other, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, filter.ShouldCollide(fixture(*row.a), fixture(*row.b))) << row.what;

    // Ignoring is symmetric and only answers for distinct non-null colliders.
    manager->IgnoreCollision(&other, &crate, true);
    // The pair was entered as (other, crate), so asking in both orders shows that the order does
    // not matter. The last table row let these two collide, so the refusal below comes from the
    // ignored pair alone.
    EXPECT_TRUE(manager->GetIgnoreCollision(&crate, &other));
    EXPECT_TRUE(manager->GetIgnoreCollision(&other, &crate));
    EXPECT_FALSE(filter.ShouldCollide(fixture(crate), fixture(other)));
    EXPECT_FALSE(manager->GetIgnoreCollision(&crate, &crate));
    EXPECT_FALSE(manager->GetIgnoreCollision(&crate, nullptr));

    // A disabled collider never collides.
    other.SetEnabled(false);
    manager->IgnoreCollision(&crate, &other, false);
    EXPECT_FALSE(manager->GetIgnoreCollision(&crate, &other));
    other.SetEnabled(true);
    ASSERT_EQ(1u, other.GetFixtures().size());
    groundB.SetEnabled(false);
    // Disabling removes the fixtures, so there is nothing left that the world could bring before
    // the filter.
    ASSERT_TRUE(groundB.GetFixtures().empty());

    // Unignoring a pair never ignored recalculates nothing: a sleeping body
    // stays asleep.
    Rigidbody2D& body = *crate.GetGameObject().QueryComponent<Rigidbody2D>();
    body.SetSleeping(true);
    manager->IgnoreCollision(&crate, &layered, false);
    EXPECT_TRUE(body.IsSleeping());
    // The counterpart to the call above: this one does change the pair, so the contacts are
    // recalculated and the sleeping crate wakes.
    manager->IgnoreCollision(&crate, &layered, true);
    EXPECT_FALSE(body.IsSleeping());

    // A deactivated collider leaves no pair behind.
    crate.GetGameObject().Deactivate(kNormalDeactivate);
    // The pair was ignored just before, so a false here shows that deactivation removed the entry.
    EXPECT_FALSE(manager->GetIgnoreCollision(&crate, &layered));
    crate.GetGameObject().Activate();
}

// --- Edge ---

TEST_F(Collider2DTest, AnEdgeIsOneTwoSidedSegmentPerWeldedPairOfPointsAndABallRestsOnIt)
{
    GameObject& line = MakeObject("Line");
    EdgeCollider2D& edge = Add<EdgeCollider2D>(line);
    // The default line: one segment.
    EXPECT_EQ(1u, edge.GetFixtures().size());
    struct Row
    {
        const char* what;
        std::vector<Vector2f> points;
        bool accepted;
        size_t fixtures;
        int state;
    };
    // All rows use the same edge in order. The refused first row therefore still shows the default
    // line with its one fixture, and a later refusal would show the points of the row before it.
    const std::vector<Row> rows = {
        {"one point is refused", {{0, 0}}, false, 1, Collider2D::kShapeCreated},
        {"three points, two segments", {{-2, 0}, {0, -0.5f}, {2, 0}}, true, 2, Collider2D::kShapeCreated},
        // 0.00709^2 = 0.0000503 > 0.00005025 stays; 0.007^2 is welded.
        {"a point 0.007 on is welded", {{0, 0}, {0.007f, 0}, {1, 0}}, true, 1, Collider2D::kShapeCreated},
        {"a point 0.00709 on stays", {{0, 0}, {0.00709f, 0}, {1, 0}}, true, 2, Collider2D::kShapeCreated},
        {"coincident points give no shape", {{1, 1}, {1, 1}}, true, 0, Collider2D::kShapeInvalid},
        {"non-finite points become the origin", {{std::nanf(""), 0}, {1, 0}}, true, 1, Collider2D::kShapeCreated},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.accepted, edge.SetPoints(row.points.data(), row.points.size())) << row.what;
        EXPECT_EQ(row.fixtures, edge.GetFixtures().size()) << row.what;
        EXPECT_EQ(row.state, edge.GetShapeState()) << row.what;
    }
    // Looks at what the last row left behind: its first point had a NaN and must now read as (0,
    // 0). A row added after it would change what this checks.
    EXPECT_EQ(Vector2f(0.0f, 0.0f), edge.GetPoints()[0]);

    // A ball lands on a wide edge and rests on it (two-sided: from above).
    const Vector2f wide[] = {Vector2f(-5.0f, 0.0f), Vector2f(0.0f, 0.0f), Vector2f(5.0f, 0.0f)};
    ASSERT_TRUE(edge.SetPoints(wide, 3));
    // At x = -0.3 the ball comes down on the left segment and not on the point where the two
    // segments meet.
    Rigidbody2D& ball = MakeBody("Ball", Vector3f(-0.3f, 1.0f, 0.0f));
    CircleCollider2D& circle = Add<CircleCollider2D>(ball.GetGameObject());
    Steps(100);
    // The default radius is 0.5 and the line is at y = 0, so the centre comes to rest at about
    // 0.5.
    EXPECT_NEAR(0.5f, ball.GetTransform().GetPosition().y, 0.03f);
    EXPECT_TRUE(circle.IsTouching(&edge));
    // The edges add no mass: the ground body keeps none.
    EXPECT_EQ(0.0f, edge.GetAttachedBody()->GetMass());
}

TEST_F(Collider2DTest, MassDataWithNoInertiaLeftAboutTheCentreIsRefusedNotAsserted)
{
    Rigidbody2D& body = MakeBody("Far");
    b2MassData data;
    data.mass = 1.0f;
    data.center.Set(1000.0f, 0.0f);
    // Exactly m·|c|²: nothing left about the centre once the library moves it.
    data.I = 1000000.0f;
    // The counter runs on across tests, so the check below compares it with its value now and not
    // with a fixed number.
    const int refusals = GetBox2DRefusalCount();
    {
        LogCapture capture;
        EXPECT_FALSE(SetMassData(*body.GetBody(), data));
        EXPECT_NE(std::string::npos, capture.Text().find("refused an inertia"));
    }
    EXPECT_EQ(refusals + 1, GetBox2DRefusalCount());
    // One more than m·|c|² = 1 * 1000 * 1000 leaves an inertia of 1 about the centre, which is
    // accepted. Floats hold whole numbers of this size exactly, so the difference is not rounded
    // away.
    data.I = 1000001.0f;
    EXPECT_TRUE(SetMassData(*body.GetBody(), data));
}

TEST_F(Collider2DTest, EachReceiverHearsOnceAndAChangeStopsTheRestOnlyWhenTheSettingsSaySo)
{
    // A child collider on its parent's body: the body's game object hears
    // through the body (R1), the child through its collider (R2), then the
    // ground (R4; it has no body).
    BoxCollider2D& ground = MakeGround();
    // The parent has a body but no collider. It can hear of the collision only through its body,
    // which keeps its message apart from the child's.
    Rigidbody2D& parent = MakeBody("Parent", Vector3f(0.0f, 0.6f, 0.0f));
    GameObject& child = MakeObject("Child");
    child.GetComponentTransform().SetParent(&parent.GetTransform());
    child.GetComponentTransform().SetLocalPosition(Vector3f::zero);
    BoxCollider2D& box = Add<BoxCollider2D>(child);
    Record(parent.GetGameObject());
    Record(child);
    Record(ground.GetGameObject());

    struct Row
    {
        // Whether a change made by one receiver ends the delivery of that entry to the others.
        bool changeStops;
        // With the body's side as the contact's fixture A, and with the
        // ground's (the library picks).
        std::vector<std::string> bodyFirst;
        std::vector<std::string> groundFirst;
    };
    // The body's handler disables the child's collider: with the setting on
    // the entry's remaining receivers hear nothing (the check follows R1, R2
    // and R3).
    const Row rows[] = {
        {false, {"Parent", "Child", "Ground"}, {"Ground", "Parent", "Child"}},
        {true, {"Parent"}, {"Ground", "Parent"}},
    };
    for (const Row& row : rows)
    {
        settings->SetChangeStopsCallbacks(row.changeStops);
        // The hook of the previous round left this collider disabled. Position and velocity are
        // put back as well, so both rounds start with the same short fall.
        box.SetEnabled(true);
        parent.SetPosition(Vector2f(0.0f, 0.6f));
        parent.SetVelocity(Vector2f(0.0f, 0.0f));
        // Drops a pair that the listener may still hold from the previous round. Otherwise the new
        // touch could count as a continued one and give no enter.
        GetCollisionListener2D()->DestroyColliderCollisions(&box);
        Report2DRecorder::s_Log.clear();
        // The lambda cannot capture, so it reaches the box through the hierarchy: the body's first
        // child must be the object that carries the collider.
        Report2DRecorder::s_OnMessage = [](Report2DRecorder& self) {
            if (self.GetGameObject().GetName() == std::string("Parent"))
                self.GetGameObject().GetComponentTransform().GetChild(0).GetGameObject().QueryComponent<BoxCollider2D>()->SetEnabled(false);
        };
        // Stops at the first report that reaches a recorder. All receivers of that entry are
        // handled within it, so the log is then complete for the round.
        for (int i = 0; i < 50 && Report2DRecorder::s_Log.empty(); i++)
            FixedStep();
        Report2DRecorder::s_OnMessage = nullptr;
        std::vector<std::string> heard;
        // Cuts out the receiver's name. "OnCollisionEnter2D " is 19 characters long, so for
        // "OnCollisionEnter2D Parent Ground 2" the next space is at 25 and 25 - 19 = 6 characters
        // give "Parent". The object names must not contain spaces.
        for (const std::string& line : Filtered("OnCollisionEnter2D"))
            heard.push_back(line.substr(std::string("OnCollisionEnter2D ").size(), line.find(' ', 19) - 19));
        ASSERT_FALSE(heard.empty());
        // The library chooses which side is fixture A, and the first name heard tells which it
        // was. That picks the list to compare with, so either choice passes if the rest of the
        // order fits it.
        EXPECT_EQ(heard[0] == "Ground" ? row.groundFirst : row.bodyFirst, heard) << "change stops callbacks " << row.changeStops;
    }
    settings->SetChangeStopsCallbacks(false);
}

TEST_F(Collider2DTest, AnEntryAnEarlierHandlerInvalidatedKeepsItsOwnMessage)
{
    // Two crates land in the same step. The first crate to hear its enter
    // rebuilds the other's box (keeping its contacts), which invalidates the
    // other's pending entry: with the setting off the other still hears an
    // enter, not a stay, and since the rebuilt box touches again its record
    // goes on as a stay, so it would never hear one otherwise.
    MakeGround();
    BoxCollider2D& a = MakeCrate("CrateA", Vector3f(-3.0f, 0.5f, 0.0f));
    BoxCollider2D& b = MakeCrate("CrateB", Vector3f(3.0f, 0.5f, 0.0f));
    Record(a.GetGameObject());
    Record(b.GetGameObject());
    static BoxCollider2D* s_Crates[2] = {nullptr, nullptr};
    static bool s_Rebuilt = false;
    s_Crates[0] = &a;
    s_Crates[1] = &b;
    s_Rebuilt = false;
    Report2DRecorder::s_OnMessage = [](Report2DRecorder& self) {
        if (s_Rebuilt)
            return;
        s_Rebuilt = true;
        BoxCollider2D& other = *s_Crates[&self.GetGameObject() == &s_Crates[0]->GetGameObject() ? 1 : 0];
        other.SetOffset(Vector2f(0.0f, 0.001f));
    };
    Steps(3);
    Report2DRecorder::s_OnMessage = nullptr;
    for (const char* crate : {"CrateA", "CrateB"})
    {
        std::vector<std::string> heard;
        for (const std::string& line : Report2DRecorder::s_Log)
            if (line.find(std::string(" ") + crate + " ") != std::string::npos)
                heard.push_back(line.substr(0, line.find(' ')));
        ASSERT_FALSE(heard.empty()) << crate;
        EXPECT_EQ("OnCollisionEnter2D", heard[0]) << crate;
        EXPECT_EQ(1, std::count(heard.begin(), heard.end(), std::string("OnCollisionEnter2D"))) << crate;
    }
}

// --- Polygon ---

namespace
{
Polygon2D::Path PolygonPath(std::initializer_list<Vector2f> points)
{
    Polygon2D::Path path(kMemDynamicArray);
    path.assign(points.begin(), points.end());
    return path;
}

Polygon2D::Path Reversed(const Polygon2D::Path& path)
{
    Polygon2D::Path reversed(kMemDynamicArray);
    // The index is unsigned, so the loop runs from size down to 1 and reads i - 1. Counting down
    // to 0 with i >= 0 would not end. An empty path gives an empty path.
    for (size_t i = path.size(); i > 0; i--)
        reversed.push_back(path[i - 1]);
    return reversed;
}

// The fixtures' polygons: their summed area, and whether each is convex
// and counter-clockwise with at most the library's vertex count.
double PolygonFixturesArea(const Collider2D& collider, bool& convex)
{
    // Summed in double, so that adding up the pieces brings in no rounding of its own. The
    // vertices are in the body's frame and so already include scale and offset.
    double area = 0;
    convex = true;
    for (const b2Fixture* fixture : collider.GetFixtures())
    {
        const b2PolygonShape& shape = *static_cast<const b2PolygonShape*>(fixture->GetShape());
        convex = convex && fixture->GetType() == b2Shape::e_polygon && shape.m_count >= 3 && shape.m_count <= b2_maxPolygonVertices;
        for (int i = 0; i < shape.m_count; i++)
        {
            // Three successive vertices wrap round at the end. The cross product of the two edges
            // between them is positive only for a left turn, so a clockwise polygon or three
            // vertices on a line clear the flag.
            const b2Vec2 a = shape.m_vertices[i], b = shape.m_vertices[(i + 1) % shape.m_count];
            const b2Vec2 c = shape.m_vertices[(i + 2) % shape.m_count];
            convex = convex && b2Cross(b - a, c - b) > 0.0f;
            // The shoelace formula: for the unit square from (0, 0) the four edges add 0, 0.5, 0.5
            // and 0, which makes 1. A clockwise polygon would count as negative.
            area += 0.5 * (double(a.x) * b.y - double(b.x) * a.y);
        }
    }
    return area;
}
}

TEST_F(Collider2DTest, PolygonPathsBecomeConvexFixturesCoveringExactlyWhatTheOddRuleFills)
{
    const Polygon2D::Path square = PolygonPath({{-1, -1}, {-1, 1}, {1, 1}, {1, -1}});
    // Wound the same way as the square. A rule that counted winding would fill this hole and give
    // 4; the odd rule gives 4 - 1 = 3 for either direction.
    const Polygon2D::Path hole = PolygonPath({{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}});
    // An L of six points, clockwise (y up).
    const Polygon2D::Path clockwiseL = PolygonPath({{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}});
    // A bow tie: two triangles of area 1 each, meeting at (1, 1).
    const Polygon2D::Path bowTie = PolygonPath({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    // Edges longer than the weld distance, area below the float epsilon.
    const Polygon2D::Path sliver = PolygonPath({{5, 5}, {5.006f, 5}, {5.003f, 5.00003f}});
    // The two halves of the bow tie wind in opposite directions, so a signed area of the whole
    // path would be 0; reaching 2 needs both filled and turned counter-clockwise. The sliver has
    // about 0.5 * 0.006 * 0.00003 = 0.00000009 of area. The point at 2,000,000 lies beyond the
    // distance limit and costs the whole shape, not just that point.
    const struct
    {
        const char* name;
        std::vector<Polygon2D::Path> paths;
        size_t fixtures;  // 0: any number
        int state;
        double area;
        Vector2f inside, outside;
    } cases[] = {
        {"square", {square}, 1, Collider2D::kShapeCreated, 4, {0.9f, 0.9f}, {1.1f, 0}},
        {"square with a square hole", {square, hole}, 0, Collider2D::kShapeCreated, 3, {0.75f, 0}, {0, 0}},
        {"the same hole wound the other way", {square, Reversed(hole)}, 0, Collider2D::kShapeCreated, 3, {0, 0.75f}, {0.2f, 0.2f}},
        {"clockwise L", {clockwiseL}, 2, Collider2D::kShapeCreated, 3, {0.5f, 1.5f}, {1.5f, 1.5f}},
        {"counter-clockwise L", {Reversed(clockwiseL)}, 0, Collider2D::kShapeCreated, 3, {1.5f, 0.5f}, {1.5f, 1.5f}},
        {"self-crossing path", {bowTie}, 0, Collider2D::kShapeCreated, 2, {1.5f, 1}, {1, 0.5f}},
        {"a point at x = 2,000,000", {PolygonPath({{0, 0}, {0, 1}, {2000000, 1}, {1, 0}})}, 0, Collider2D::kShapeInvalid, 0, {9, 9}, {0.5f, 0.5f}},
        {"three collinear points", {PolygonPath({{0, 0}, {1, 1}, {2, 2}})}, 0, Collider2D::kShapeInvalid, 0, {9, 9}, {1, 1}},
        {"a sub-epsilon piece", {sliver}, 0, Collider2D::kShapeInvalid, 0, {9, 9}, {5.003f, 5.00001f}},
        {"a dropped piece beside a square", {square, sliver}, 1, Collider2D::kShapePartial, 4, {0, 0}, {5.003f, 5.00001f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PolygonCollider2D& polygon = Add<PolygonCollider2D>(MakeObject(c.name));
        // The count comes first so that each index exists before its path is set.
        polygon.GetPoly().SetPathCount(static_cast<int>(c.paths.size()));
        for (size_t i = 0; i < c.paths.size(); i++)
            polygon.GetPoly().SetPath(static_cast<int>(i), c.paths[i]);
        // Edits made through GetPoly change only the points; the fixtures follow with this call.
        polygon.RefreshPoly();
        EXPECT_EQ(c.state, polygon.GetShapeState());
        if (c.fixtures != 0)
        {
            EXPECT_EQ(c.fixtures, polygon.GetFixtures().size());
        }
        // Ties the two together: no fixture exactly where no area is expected. The inside point is
        // used only for cases with an area, the outside point for all of them.
        EXPECT_EQ(c.area == 0, polygon.GetFixtures().empty());
        bool convex = false;
        EXPECT_NEAR(c.area, PolygonFixturesArea(polygon, convex), 1e-4);
        EXPECT_TRUE(convex);
        if (c.area != 0)
        {
            EXPECT_TRUE(polygon.OverlapPoint(c.inside));
        }
        EXPECT_FALSE(polygon.OverlapPoint(c.outside));
    }
}

TEST_F(Collider2DTest, APolygonFollowsItsOffsetScaleAndPointChangesAndReadsItsFormerFieldName)
{
    GameObject& gameObject = MakeObject("Polygon", Vector3f(10.0f, 0.0f, 0.0f));
    gameObject.GetComponentTransform().SetLocalScale(Vector3f(2.0f, 1.0f, 1.0f));
    PolygonCollider2D& polygon = Add<PolygonCollider2D>(gameObject);
    // Added without a sprite or bounds: a pentagon of radius 1, doubled in
    // x by the scale.
    ASSERT_EQ(1u, polygon.GetPoly().GetPathCount());
    EXPECT_EQ(5u, polygon.GetPoly().GetPath(0).size());
    bool convex = false;
    // A regular polygon has the area n/2 * r² * sin(2π/n). For 5 corners and radius 1 that is 2.5
    // * sin(72°), about 2.378, and the x scale doubles it to about 4.755.
    const double pentagon = 2.5 * std::sin(1.2566371) * 2.0;
    EXPECT_NEAR(pentagon, PolygonFixturesArea(polygon, convex), 1e-4);
    // Reset: no path, no fixture once rebuilt.
    polygon.Reset();
    polygon.RefreshPoly();
    EXPECT_EQ(0u, polygon.GetPoly().GetPathCount());
    EXPECT_TRUE(polygon.GetFixtures().empty());
    EXPECT_EQ(Collider2D::kShapeInvalid, polygon.GetShapeState());
    // Without the refresh the points change but not the fixtures.
    polygon.CreatePrimitive(4, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    EXPECT_TRUE(polygon.GetFixtures().empty());
    polygon.CreatePrimitive(4, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), true);
    ASSERT_EQ(1u, polygon.GetFixtures().size());
    // A diamond of area 2, doubled by the x scale, on the ground body.
    EXPECT_NEAR(4.0, PolygonFixturesArea(polygon, convex), 1e-4);
    // The diamond's right corner is at 10 + 1 * 2 = 12, so 11.9 is inside only when both the
    // position and the x scale are applied.
    EXPECT_TRUE(polygon.OverlapPoint(Vector2f(11.9f, 0.0f)));
    polygon.SetOffset(Vector2f(0.0f, 5.0f));
    // The offset lifts the diamond to y from 4 to 6. A point just under the new top is inside, and
    // the old centre is outside.
    EXPECT_TRUE(polygon.OverlapPoint(Vector2f(10.0f, 5.9f)));
    EXPECT_FALSE(polygon.OverlapPoint(Vector2f(10.0f, 0.0f)));
    // The engine message replaces path 0 only.
    Polygon2D triangle;
    triangle.SetPoints(PolygonPath({{0, 0}, {1, 0}, {0, 1}}).data(), 3);
    MessageData data;
    // The data is tagged with the parameter class the message itself declares, so that it matches
    // what the handlers were registered for.
    data.SetData(&triangle, kSetPolygon2D.parameterClassID);
    gameObject.SendMessageAny(kSetPolygon2D, data);
    ASSERT_EQ(1u, polygon.GetPoly().GetPathCount());
    EXPECT_EQ(3u, polygon.GetPoly().GetPath(0).size());
    // Half a unit of triangle doubled by the x scale. There was no RefreshPoly here, so the
    // message must rebuild the fixtures on its own.
    EXPECT_NEAR(1.0, PolygonFixturesArea(polygon, convex), 1e-4);

    // Stored paths under the former name, and damaged ones.
    const struct
    {
        const char* what;
        bool oldName;
        float x;
        size_t fixtures;
    } rows[] = {{"current name", false, 1.0f, 1}, {"former name", true, 1.0f, 1}, {"non-finite point", false, NAN, 1}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        PolygonCollider2DStored stored;
        // Chooses the field name under which the stored form writes its points. The same square
        // has to be read from either one.
        stored.oldName = row.oldName;
        stored.points.SetPoints(PolygonPath({{0, 0}, {row.x, 0}, {row.x, 1}, {0, 1}}).data(), 4);
        PolygonCollider2D& read = Add<PolygonCollider2D>(MakeObject(row.what));
        ReadStoredThroughSafeReader(stored, read);
        ASSERT_EQ(1u, read.GetPoly().GetPathCount());
        // In the third row two of the four corners have a NaN. Reading must leave finite points
        // only, from which a fixture can still be built.
        for (const Vector2f& p : read.GetPoly().GetPath(0))
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        // Reading fills in the fields; the fixtures are checked after this call, as they would be
        // after loading from disk.
        read.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(row.fixtures, read.GetFixtures().size());
    }
    // More points than a shape may have: none.
    Polygon2D::Path huge(kMemDynamicArray);
    // Running to i <= kMaxPoints makes one point more than the limit. The points lie on the unit
    // circle, so none is refused for its own distance and the count is what decides.
    for (size_t i = 0; i <= PolygonCollider2D::kMaxPoints; i++)
        huge.push_back(Vector2f(std::cos(float(i)), std::sin(float(i))));
    polygon.GetPoly().SetPath(0, huge);
    polygon.RefreshPoly();
    EXPECT_TRUE(polygon.GetFixtures().empty());
    EXPECT_EQ(Collider2D::kShapeInvalid, polygon.GetShapeState());
}

TEST_F(Collider2DTest, PiecesFarFromTheirBodyGoOneByOneWithoutTheLibraryAssertingOnTheMassLeft)
{
    // Small pieces far from the body's origin: what remains after one goes
    // has an inertia about its centre that float cancellation leaves at or
    // below zero, on which the library's own mass reset would assert.
    Rigidbody2D& body = MakeBody("Far");
    // Auto-mass makes the body's mass depend on its fixtures, so each fixture that goes calls for
    // new mass data.
    body.SetUseAutoMass(true);
    PolygonCollider2D& polygon = Add<PolygonCollider2D>(body.GetGameObject());
    polygon.GetPoly().SetPoints(PolygonPath({{0, 0}, {0, 0.2f}, {0.1f, 0.2f}, {0.1f, 0.1f}, {0.2f, 0.1f}, {0.2f, 0}}).data(), 6);
    // An area of about 0.03 at density 1 gives m·|c|² = 0.03 * 1,800,000,000, about 54,000,000.
    // Floats of that size are 4 apart, while the true inertia about the centre is well below
    // 0.001, so the subtraction loses it completely. The distance is still far inside the limit of
    // 1,000,000.
    polygon.SetOffset(Vector2f(30000.0f, 30000.0f));
    polygon.RefreshPoly();
    // At least two pieces are needed: the case under test is the mass left over when one has gone
    // and another remains.
    ASSERT_GE(polygon.GetFixtures().size(), 2u);
    polygon.GetPoly().SetPathCount(0);
    polygon.RefreshPoly();
    EXPECT_TRUE(polygon.GetFixtures().empty());
    b2MassData data;
    body.GetBody()->GetMassData(&data);
    // Whatever route the mass took as the pieces went, the body must not be left with a NaN or
    // infinite value that later steps would spread.
    EXPECT_TRUE(std::isfinite(data.mass) && std::isfinite(data.I));
}
