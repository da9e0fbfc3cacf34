// Transform from C#, over the real runtime: sibling order, child bounds,
// the hierarchy capacity floor, LookAt's fallbacks, detaching and
// reparenting with and without the world pose, path search and the
// space conversions. Each test builds its hierarchy of game objects in code
// and destroys it afterwards.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Export/TransformBindings.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/LogCapture.h"

namespace
{
    // Fixture whose tests build native hierarchies, call into the managed class TransformScripts
    // and compare the string or number it returns. Objects made through Make are tracked here and
    // destroyed after each test.
    class TransformBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override { MonoTest::Manager(); }
        void TearDown() override
        {
            // Ids are kept rather than pointers because destroying a parent takes its children
            // with it. The ids of those children then no longer resolve and are skipped.
            for (int id : m_Objects)
                if (Object* object = Object::IDToPointer(id))
                    DestroyObjectHighLevel(object, true);
        }

        // A new object starts as a root and is then hung under the parent with its local pose
        // kept, so an unmoved child sits at its parent's origin.
        Transform& Make(const char* name, Transform* parent = nullptr)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
            m_Objects.push_back(gameObject.GetInstanceID());
            Transform& transform = gameObject.GetComponentTransform();
            if (parent != nullptr)
                transform.SetParent(parent, Transform::kLocalPositionStays);
            return transform;
        }

        // A null transform becomes a null script reference, which lets the path cases state
        // "nothing found" as their expected object.
        static void* Wrap(Transform* transform) { return transform != nullptr ? Scripting::ScriptingWrapperFor(transform) : nullptr; }

        static MonoObject* Call(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScript("TransformScripts", method, std::move(args));
        }
        static std::string CallString(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScriptString("TransformScripts", method, std::move(args));
        }

        std::vector<int> m_Objects;
        // Script arguments are passed by address, so the two flags need storage that can be
        // pointed at; a literal would not do.
        bool m_True = true;
        bool m_False = false;
    };
}

TEST_F(TransformBindingsTest, SiblingMovesClampToTheLastPlace)
{
    struct Case
    {
        int children;
        int mover;
        // Picks the script's way of moving: 2 uses the index, while the expected places show 0
        // moving to the front and 1 to the end.
        int how;
        int index;
        int expected;
    };
    // With three children the last place is 2, so both 99 and -1 end there, while index 1 is taken
    // as it stands.
    const Case cases[] = {
        {3, 0, 2, -1, 2}, // a negative index reads as the largest: last
        {3, 0, 2, 1, 1},  {3, 0, 2, 99, 2}, {3, 2, 0, 0, 0}, {3, 0, 1, 0, 2},
        {1, 0, 1, 0, 0}, // the only child stays first
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.children << " children, child " << c.mover << ", way " << c.how << ", index " << c.index);
        // Every case gets its own parent and children, so no order is inherited from the row
        // before.
        Transform& parent = Make("Parent");
        std::vector<Transform*> children;
        for (int i = 0; i < c.children; i++)
            children.push_back(&Make("Child", &parent));
        int how = c.how, index = c.index;
        MonoObject* result = Call("MoveSibling", {Wrap(children[c.mover]), &how, &index});
        ASSERT_NE(nullptr, result);
        // The script returns a boxed int. The native child list is checked as well, so a right
        // answer over a wrong order would still fail.
        EXPECT_EQ(c.expected, *static_cast<int*>(mono_object_unbox(result)));
        EXPECT_EQ(children[c.mover], &parent.GetChild(c.expected));
    }
}

TEST_F(TransformBindingsTest, GetChildOutsideTheChildrenRaisesTheEngineException)
{
    Transform& parent = Make("Parent");
    Make("A", &parent);
    Make("B", &parent);
    // Two children make 0 and 1 the valid indices. The refused rows, -1 and 2, are the nearest
    // values outside on either side.
    const struct
    {
        int index;
        const char* expected;
    } cases[] = {{-1, "KorviException: Transform child out of bounds"}, {2, "KorviException: Transform child out of bounds"},
                 {0, "child"}, {1, "child"}};
    for (const auto& c : cases)
    {
        int index = c.index;
        EXPECT_EQ(c.expected, CallString("GetChild", {Wrap(&parent), &index})) << c.index;
    }
}

TEST_F(TransformBindingsTest, HierarchyCapacityNeverDropsBelowTheTransformsItHolds)
{
    // Root, A, B, C and D make five transforms. C and D hang under A, so the floor must count the
    // whole hierarchy and not just the root's two children.
    Transform& root = Make("Root");
    Transform& a = Make("A", &root);
    Make("B", &root);
    Make("C", &a);
    Make("D", &a);
    MonoTest::LogSink capture;
    int capacity = 0;
    EXPECT_EQ("5 of 5", CallString("SetCapacity", {Wrap(&root), &capacity}));
    EXPECT_NE(std::string::npos, capture.Text().find("Changing desired transform hierarchy capacity (0) to the current transform count (5)"))
        << capture.Text();
    // An assertion rather than an expectation, because the next line indexes the captured entries.
    ASSERT_EQ(1u, capture.Entries().size()) << capture.Text();
    EXPECT_EQ("Runtime/Mono/Managed/Tests/TransformScripts.cs", capture.Entries()[0].file) << "the calling script's line";
    // Without a script on the stack the record names the binding's
    // generated source, never the engine's own.
    ScriptingExceptionRecord exception;
    // Calls the native body directly, with no script running. Asking for 1 is again below 5, so a
    // second warning follows, this time with a different source name.
    TransformBindings::SetHierarchyCapacity(root, 1, exception);
    ASSERT_EQ(2u, capture.Entries().size()) << capture.Text();
    EXPECT_EQ("artifacts/generated/common/runtime/KorviEngineTransformBindings.gen", capture.Entries()[1].file);
    // Above the five transforms held, so the request is taken unchanged.
    capacity = 32;
    EXPECT_EQ("32 of 5", CallString("SetCapacity", {Wrap(&root), &capacity}));
}

TEST_F(TransformBindingsTest, LookAtFallsBackOnlyWhenItMust)
{
    struct Case
    {
        Vector3f target;
        Vector3f up;
        const char* expected;
    };
    // The looker stands at (1, 2, 3), turned 45 degrees about y. The second target gives forward
    // (0, 5, 0), parallel to up, so the fallback turns +Z a quarter about x. The third gives (0,
    // 0, -5), which needs no fallback and comes out as a half turn about y.
    const Case cases[] = {
        // At its own position: the rotation it had stays.
        {Vector3f(1, 2, 3), Vector3f(0, 1, 0), "(0.000, 0.383, 0.000, 0.924) forward (0.71, 0.00, 0.71)"},
        // Straight up the up vector: +Z turns onto forward.
        {Vector3f(1, 7, 3), Vector3f(0, 1, 0), "(-0.707, 0.000, 0.000, 0.707) forward (0.00, 1.00, 0.00)"},
        {Vector3f(1, 2, -2), Vector3f(0, 1, 0), "(0.000, 1.000, 0.000, 0.000) forward (0.00, 0.00, -1.00)"},
    };
    for (const Case& c : cases)
    {
        Transform& t = Make("Looker");
        t.SetPosition(Vector3f(1, 2, 3));
        t.SetRotation(Quaternionf(0.0F, 0.38268343F, 0.0F, 0.92387953F));
        // Copied out of the const row because the argument list holds plain void pointers.
        Vector3f target = c.target, up = c.up;
        EXPECT_EQ(c.expected, CallString("LookAt", {Wrap(&t), &target, &up}));
    }
}

TEST_F(TransformBindingsTest, DetachedChildrenBecomeRootsWhereTheyWere)
{
    // The parent is moved off the origin so that keeping the world pose differs from keeping the
    // local one: A at local (1, 0, 0) must end at 11, not 1. Three children also show that none is
    // skipped while the list shrinks during the loop.
    Transform& parent = Make("Parent");
    parent.SetPosition(Vector3f(10, 0, 0));
    Transform& a = Make("A", &parent);
    Transform& b = Make("B", &parent);
    Transform& c = Make("C", &parent);
    a.SetLocalPosition(Vector3f(1, 0, 0));
    b.SetLocalPosition(Vector3f(0, 1, 0));
    c.SetLocalPosition(Vector3f(0, 0, 1));
    EXPECT_EQ("0: root(11.00, 0.00, 0.00) root(10.00, 1.00, 0.00) root(10.00, 0.00, 1.00)",
              CallString("DetachChildren", {Wrap(&parent), Wrap(&a), Wrap(&b), Wrap(&c)}));
}

TEST_F(TransformBindingsTest, ReparentingKeepsTheWorldOrTheLocalPoseAndRefusesACycle)
{
    Transform& parent = Make("Parent");
    parent.SetPosition(Vector3f(5, 0, 0));
    Transform& child = Make("Child");
    child.SetPosition(Vector3f(1, 0, 0));
    // Each result lists the local position and then the world one. Keeping world x = 1 under a
    // parent at 5 needs local x = 1 - 5 = -4.
    EXPECT_EQ("moved (-4.00, 0.00, 0.00) (1.00, 0.00, 0.00)", CallString("Reparent", {Wrap(&child), Wrap(&parent), &m_True}));
    // Back to no parent with the local pose kept: the -4 stays and, without a parent to add to it,
    // becomes the world position too.
    EXPECT_EQ("moved (-4.00, 0.00, 0.00) (-4.00, 0.00, 0.00)", CallString("Reparent", {Wrap(&child), nullptr, &m_False}));
    // Hangs the child under the parent again, because the cycle case below needs that link to
    // exist.
    child.SetParent(&parent, Transform::kLocalPositionStays);
    // Under its own child: refused, nothing raised, nothing moved.
    EXPECT_EQ("kept (5.00, 0.00, 0.00) (5.00, 0.00, 0.00)", CallString("Reparent", {Wrap(&parent), Wrap(&child), &m_True}));
    EXPECT_EQ(&parent, child.GetParent());
}

TEST_F(TransformBindingsTest, FindWalksPathsFromTheReceiver)
{
    Transform& root = Make("Root");
    Transform& arm = Make("Arm", &root);
    Transform& hand = Make("Hand", &arm);
    struct Case
    {
        Transform* from;
        const char* path;
        Transform* expected;
        const char* result;
    };
    // The empty path gives the receiver and ".." its parent, which a root does not have. "Hand"
    // alone is not found from the root, as a name is looked up among direct children only and Hand
    // lies one level further down.
    const Case cases[] = {
        {&arm, "", &arm, "expected"},        {&arm, "..", &root, "expected"}, {&root, "..", nullptr, "null"},
        {&root, "Arm/Hand", &hand, "expected"}, {&root, "Hand", nullptr, "null"},
    };
    for (const Case& c : cases)
    {
        MonoString* path = mono_string_new(mono_domain_get(), c.path);
        EXPECT_EQ(c.result, CallString("Find", {Wrap(c.from), path, Wrap(c.expected)})) << c.path;
    }
    EXPECT_EQ("true", CallString("IsChildOf", {Wrap(&hand), Wrap(&hand)}));
    EXPECT_EQ("true", CallString("IsChildOf", {Wrap(&hand), Wrap(&root)}));
    // The relation runs one way: the root is not a child of its own descendant. A null parent
    // raises instead of answering false.
    EXPECT_EQ("false", CallString("IsChildOf", {Wrap(&root), Wrap(&hand)}));
    EXPECT_EQ("NullReferenceException", CallString("IsChildOf", {Wrap(&root), nullptr}));
}

TEST_F(TransformBindingsTest, EulerAnglesAndSpaceConversionsAgree)
{
    Transform& t = Make("Turned");
    // Six vectors are compared in one string, so a rotation or conversion that disagrees with the
    // others shows up beside them in the failure text.
    EXPECT_EQ("(0.00, 90.00, 0.00) (3.00, 0.00, 0.00) (3.00, 4.00, 5.00) (1.00, 0.00, 0.00) (2.00, 0.00, 0.00) (2.00, 2.00, 2.00)",
              CallString("EulerAndPoints", {Wrap(&t)}));
}

// Under a parent turned a quarter about y, a quarter turn about x in the
// child's own space comes after the parent's turn, about the world's x
// before it; the Euler and the axis-angle forms agree in each space.
TEST_F(TransformBindingsTest, RotateTurnsAboutTheOwnOrTheWorldAxisInEveryForm)
{
    Transform& parent = Make("Parent");
    // The parent's turn is what separates the two spaces; without it a turn about the own x and
    // one about the world's x would give the same result.
    parent.SetLocalRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), kPI / 2));
    Transform& child = Make("Child", &parent);
    // With the parent's turn P = (0, 0.707, 0, 0.707) and the quarter about x Q = (0.707, 0, 0,
    // 0.707), the own-space result is P * Q and the world-space one Q * P. The products differ
    // only in the sign of z.
    const std::string own = "(0.500, 0.500, -0.500, 0.500)";
    const std::string world = "(0.500, 0.500, 0.500, 0.500)";
    // Three own-space forms come first and three world-space forms after them. Each must give the
    // single turn, so no form may build on the result of the one before.
    EXPECT_EQ(own + " " + own + " " + own + " " + world + " " + world + " " + world, CallString("RotateForms", {Wrap(&child)}));
}
