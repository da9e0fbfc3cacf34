// CanvasGroup: nested alphas (ignoring parents, disabled groups, the stop
// transform), setters that clamp and tell the subtree only on change, the
// stored form in both byte orders and through the safe reader with damaged
// values, and the rect-transform hit tests.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/UI/CanvasGroup.h"

using namespace UI;

namespace
{
    // At file scope because the counting handler is a lambda without captures, passed as a plain
    // function.
    int s_GroupChangedMessages = 0;

    // The stored form, field by field, so that a test can store what the setters never would.
    struct StoredCanvasGroup
    {
        DECLARE_SERIALIZE(CanvasGroup)
        PPtr<GameObject> gameObject;
        // Takes the place of the enabled flag that the group's base class stores ahead of its own
        // fields.
        uint8_t enabled = 1;
        float alpha = 1;
        bool interactable = true;
        // Differs from the constructor's true, so a read that left the field untouched would show
        // up.
        bool blocksRaycasts = false;
        bool ignoreParentGroups = false;
    };

    // Must keep the names, order and alignment of CanvasGroup::Transfer, base fields first. There
    // is no clamp here, which is what lets 5, -3 or NaN get into the stored bytes.
    template<class T>
    void StoredCanvasGroup::Transfer(T& transfer)
    {
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Transfer(alpha, "m_Alpha");
        transfer.Transfer(interactable, "m_Interactable");
        transfer.Transfer(blocksRaycasts, "m_BlocksRaycasts");
        transfer.Transfer(ignoreParentGroups, "m_IgnoreParentGroups");
        transfer.Align();
    }

    // Replaces the global message tables for the length of a test, so that group changes can be
    // counted. Each object built by Object carries a Skybox, and each Skybox reached adds one to
    // the counter: one broadcast over a parent and child counts 2.
    class CanvasGroupTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            // Fresh message tables: a Skybox counts what reaches its game object.
            m_SavedTables = GameObject::DetachMessageTables();
            // Order matters: identifiers first, then the handlers of both classes, and
            // InitializeMessageHandlers last, once all handlers are registered.
            GameObject::InitializeMessageIdentifiers();
            CanvasGroup::InitializeClass();
            GameObject::RegisterMessageHandler(Skybox::GetClassIDStatic(), kCanvasGroupChanged,
                                               [](void*, int, MessageData&) { s_GroupChangedMessages++; }, 0);
            GameObject::InitializeMessageHandlers();
            s_GroupChangedMessages = 0;
        }
        void TearDown() override
        {
            // Objects go while the test's tables are still in place; the saved ones come back only
            // afterwards.
            for (GameObject* gameObject : m_GameObjects)
                DestroyObjectHighLevel(gameObject);
            GameObject::RestoreMessageTables(m_SavedTables);
            ObjectStoredFormTest::TearDown();
        }
        // Without a group the object still gets its Skybox, so it counts messages but adds no
        // alpha. Only parentless objects are listed for TearDown; children are left to go with
        // their root.
        GameObject& Object(const char* name, Transform* parent = nullptr, bool group = true)
        {
            GameObject& gameObject = group ? CreateGameObject(name, "Transform", "CanvasGroup", "Skybox", nullptr)
                                           : CreateGameObject(name, "Transform", "Skybox", nullptr);
            if (parent != nullptr)
                gameObject.GetComponentTransform().SetParent(parent);
            if (parent == nullptr)
                m_GameObjects.push_back(&gameObject);
            return gameObject;
        }
        static CanvasGroup& Group(GameObject& gameObject) { return *gameObject.QueryComponent<CanvasGroup>(); }

        GameObject::MessageTables m_SavedTables;
        std::vector<GameObject*> m_GameObjects;
    };
}

TEST_F(CanvasGroupTest, NestedAlphasMultiplyUpToTheStopUnlessAGroupIgnoresItsParents)
{
    GameObject& root = Object("root");
    GameObject& middle = Object("middle", &root.GetComponentTransform());
    GameObject& leaf = Object("leaf", &middle.GetComponentTransform(), false);
    Transform* leafTransform = &leaf.GetComponentTransform();
    Group(root).SetAlpha(0.5F);
    Group(middle).SetAlpha(0.5F);
    // The leaf has no group, so only the two ancestors multiply: 0.5 * 0.5.
    EXPECT_FLOAT_EQ(CalculateNestedAlpha(leafTransform, nullptr, 1), 0.25F);
    EXPECT_FLOAT_EQ(CalculateNestedAlpha(leafTransform, nullptr, 0.5F), 0.125F) << "the parent's alpha multiplies in";
    EXPECT_FLOAT_EQ(CalculateNestedAlpha(leafTransform, &root.GetComponentTransform(), 1), 0.5F) << "the stop is excluded";
    // From and stop are the same transform, so no group is visited and the parent alpha is
    // returned unchanged.
    EXPECT_FLOAT_EQ(CalculateNestedAlpha(leafTransform, leafTransform, 0.75F), 0.75F);

    Group(middle).SetIgnoreParentGroups(true);
    // The ignoring group's own 0.5 still counts; only what lies above it, and the 0.3 passed in,
    // is dropped.
    EXPECT_FLOAT_EQ(CalculateNestedAlpha(leafTransform, nullptr, 0.3F), 0.5F) << "neither the root's nor the parent's alpha";
    Group(middle).SetIgnoreParentGroups(false);
    Group(middle).SetEnabled(false);
    // The flag was cleared first, so the 0.5 left over is the root's.
    EXPECT_FLOAT_EQ(CalculateNestedAlpha(leafTransform, nullptr, 1), 0.5F) << "a disabled group contributes nothing";
}

TEST_F(CanvasGroupTest, SettersClampAndTellTheSubtreeOnlyWhenSomethingChanged)
{
    GameObject& root = Object("root");
    Object("child", &root.GetComponentTransform(), false);
    CanvasGroup& group = Group(root);
    // Building and parenting the objects may already have sent messages, so counting starts here.
    s_GroupChangedMessages = 0;
    // 2 differs from the current 1 and passes the equality test, although the clamped result is 1
    // again. That one broadcast reaches two Skyboxes.
    group.SetAlpha(2);
    EXPECT_EQ(group.GetAlpha(), 1);
    EXPECT_EQ(s_GroupChangedMessages, 2) << "both objects of the subtree";
    group.SetAlpha(1);
    EXPECT_EQ(s_GroupChangedMessages, 2);
    // NaN never compares equal, so this is a change as well and takes the count from 2 to 4.
    group.SetAlpha(NAN);
    EXPECT_EQ(group.GetAlpha(), 0);
    // These are the constructor's values, so each setter returns before it broadcasts.
    group.SetInteractable(true);
    group.SetBlocksRaycasts(true);
    group.SetIgnoreParentGroups(false);
    EXPECT_EQ(s_GroupChangedMessages, 4) << "unchanged flags say nothing";
    group.SetInteractable(false);
    group.SetBlocksRaycasts(false);
    group.SetIgnoreParentGroups(true);
    // Three real changes, each heard by two objects, add 6 to the 4 counted so far.
    EXPECT_EQ(s_GroupChangedMessages, 10);
    root.Deactivate();
    // Cleared after deactivating, so that only what SetAlpha sends is measured.
    s_GroupChangedMessages = 0;
    group.SetAlpha(0.5F);
    EXPECT_EQ(s_GroupChangedMessages, 0) << "an inactive subtree is not told";
    EXPECT_EQ(group.GetAlpha(), 0.5F);
}

// Two halves: a group written and read back by its own class, then values no setter would store,
// written through StoredCanvasGroup and read as a CanvasGroup.
TEST_F(CanvasGroupTest, StoredGroupsRoundTripAndDamagedAlphasReadClamped)
{
    CanvasGroup& source = Make<CanvasGroup>();
    // Three fields leave their defaults, so a field lost on the way would be noticed;
    // blocksRaycasts stays true.
    source.SetAlpha(0.25F);
    source.SetInteractable(false);
    source.SetIgnoreParentGroups(true);
    for (const bool trees : {false, true})
        for (const bool big : {false, true})
        {
            // Leaves three combinations: plain in both byte orders, and type trees in one.
            if (big && trees)
                continue; // the type-tree reader is tested in the file's own byte order
            CanvasGroup& read = RoundTrip(source, trees, big);
            EXPECT_EQ(read.GetAlpha(), 0.25F) << trees << big;
            EXPECT_FALSE(read.GetInteractable());
            EXPECT_TRUE(read.GetBlocksRaycasts());
            EXPECT_TRUE(read.GetIgnoreParentGroups());
        }
    // Pairs of stored and expected alpha: both sides of the range, NaN as 0, infinity as 1, and
    // one valid value that must come through unchanged.
    struct Case { float stored, read; } cases[] = {{5, 1}, {-3, 0}, {NAN, 0}, {INFINITY, 1}, {0.75F, 0.75F}};
    for (const Case& c : cases)
    {
        StoredCanvasGroup stored;
        stored.alpha = c.stored;
        // Written under CanvasGroup's class ID and type name, so the reader takes the stand-alone
        // struct's bytes for a real group.
        const CanvasGroup& read = ReadBack<CanvasGroup>(WriteValue(CanvasGroup::GetClassIDStatic(), stored, "CanvasGroup"));
        EXPECT_EQ(read.GetAlpha(), c.read) << c.stored;
        EXPECT_FALSE(read.GetBlocksRaycasts());
    }
}

TEST(CanvasGroupHitTest, DistancesToRectanglesAndSegments)
{
    // A rectangle 20 wide and 10 high, its corners listed in order round the outline, as
    // DistanceToRectangle needs.
    const Vector3f corners[4] = {Vector3f(0, 0, 0), Vector3f(0, 10, 0), Vector3f(20, 10, 0), Vector3f(20, 0, 0)};
    // (20, 5) and (0, 0) lie on the border and must give 0. (-4, 13) is nearest to the corner (0,
    // 10), 4 across and 3 up, hence 5.
    struct Case { Vector2f point; float distance; } cases[] = {
        {Vector2f(5, 5), 0}, {Vector2f(20, 5), 0}, {Vector2f(0, 0), 0}, {Vector2f(23, 5), 3}, {Vector2f(-4, 13), 5}, {Vector2f(10, -0.5F), 0.5F}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(DistanceToRectangle(corners, c.point), c.distance) << c.point.x << "," << c.point.y;
    // Both ends are (1, 1), so the result is the plain distance over 2 and 3, the root of 13.
    EXPECT_FLOAT_EQ(DistancePointToLineSegment(Vector3f(3, 4, 0), Vector3f(1, 1, 0), Vector3f(1, 1, 0)), std::sqrt(13.0F)) << "a point segment";
    // t is -30 / 100, before the start, so the distance is to (0, 0).
    EXPECT_FLOAT_EQ(DistancePointToLineSegment(Vector3f(-3, 4, 0), Vector3f(0, 0, 0), Vector3f(10, 0, 0)), 5);
    // t is 0.5, so the nearest point is (5, 0), inside the segment.
    EXPECT_FLOAT_EQ(DistancePointToLineSegment(Vector3f(5, 4, 0), Vector3f(0, 0, 0), Vector3f(10, 0, 0)), 4);
    // t is 1.3, past the end, so the distance is to (10, 0): 3 across and 4 up.
    EXPECT_FLOAT_EQ(DistancePointToLineSegment(Vector3f(13, 4, 0), Vector3f(0, 0, 0), Vector3f(10, 0, 0)), 5);
}

// No camera is passed, so the points are compared directly with the rectangle's world corners.
TEST_F(CanvasGroupTest, APointOnTheBorderIsInTheRectangleAndThreeUnitsRightIsNot)
{
    GameObject& gameObject = CreateGameObject("rect", "RectTransform", nullptr);
    m_GameObjects.push_back(&gameObject);
    RectTransform& rt = *gameObject.QueryComponent<RectTransform>();
    rt.SetSizeDelta(Vector2f(100, 50));
    // With the pivot at the lower left corner the rectangle extends right and up from the object's
    // position instead of lying centred on it.
    rt.SetPivot(Vector2f(0, 0));
    // The rect is (0, 0, 100, 50) at the world origin.
    EXPECT_TRUE(PointInRectangle(Vector2f(100, 25), &rt, nullptr));
    EXPECT_TRUE(PointInRectangle(Vector2f(50, 25), &rt, nullptr));
    // 3 units beyond the right edge, so the distance is 3 and not 0.
    EXPECT_FALSE(PointInRectangle(Vector2f(103, 25), &rt, nullptr));
    // The same point that was a hit two checks earlier, so only the null rectangle can make it
    // false.
    EXPECT_FALSE(PointInRectangle(Vector2f(50, 25), nullptr, nullptr));
}
