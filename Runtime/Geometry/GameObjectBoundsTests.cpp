// Game-object bounds through the object's renderer: world and object-space
// boxes and world corners for plain, moved, rotated, scaled and statically
// batched renderers, and the answers for objects without a renderer or with
// an empty, flat or NaN box.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/Graphics/Transform/Transform.h"

namespace
{
    // Adds nothing to the base fixture; it only groups these tests under a name of their own.
    class GameObjectBoundsTest : public RendererTestBase {};

    // Compares with a tolerance of 1e-4, since the boxes pass through matrix products and rarely
    // match bit for bit. A mismatch is reported without ending the test, so the remaining checks
    // still run; what names the quantity in the message.
    void ExpectNear(const Vector3f& actual, const Vector3f& expected, const char* what)
    {
        EXPECT_TRUE(CompareApproximately(actual, expected, 1e-4f))
            << what << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ") expected ("
            << expected.x << ", " << expected.y << ", " << expected.z << ")";
    }

    const float kNaN = std::numeric_limits<float>::quiet_NaN();
}

TEST_F(GameObjectBoundsTest, AnObjectWithoutRendererHasNoBounds)
{
    GameObject& object = CreateGameObject("Plain", "Transform", nullptr);
    // Starts from a box that is not zero, so the comparison below shows that the call wrote
    // AABB::zero rather than left the argument alone.
    AABB box(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
    EXPECT_FALSE(CalculateWorldAABB(object, box));
    EXPECT_EQ(box, AABB::zero);
    // Filled again because the first call has already cleared it.
    box = AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
    EXPECT_FALSE(CalculateLocalAABB(object, box));
    EXPECT_EQ(box, AABB::zero);
    // This overload drops the bool, so the zero box is the only sign that there are no bounds.
    EXPECT_EQ(CalculateWorldAABB(object), AABB::zero);
    Vector3f corners[8];
    // An arbitrary marker value: any write to the array by the failing call would show up in the
    // loop below.
    for (Vector3f& c : corners)
        c = Vector3f(7, 7, 7);
    EXPECT_FALSE(CalculateAABBCornerVertices(object, corners));
    for (const Vector3f& c : corners)
        EXPECT_EQ(c, Vector3f(7, 7, 7)) << "corners are left alone without a renderer";
    DestroyObjectHighLevel(&object);
}

TEST_F(GameObjectBoundsTest, BoxesFollowTheRendererPlacement)
{
    struct Case
    {
        const char* name;
        Vector3f position;
        Quaternionf rotation;
        Vector3f scale;
        AABB local;
    };
    // Worked values: the quarter turn about y swaps the x and z extents, so (1, 2, 3) becomes (3,
    // 2, 1) in the world. Uneven scaling takes centre (1, 1, 1) to (5, 4, 3.5). The flat box has
    // extent on x alone, which is still not the zero vector, so it counts as having bounds.
    const Case cases[] = {
        { "at the origin", Vector3f::zero, Quaternionf::identity(), Vector3f(1, 1, 1), AABB(Vector3f::zero, Vector3f(1, 2, 3)) },
        { "moved", Vector3f(10, -4, 2), Quaternionf::identity(), Vector3f(1, 1, 1), AABB(Vector3f(1, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)) },
        { "turned a quarter about y", Vector3f(0, 1, 0), AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), float(M_PI) * 0.5f), Vector3f(1, 1, 1), AABB(Vector3f(2, 0, 0), Vector3f(1, 2, 3)) },
        { "scaled unevenly", Vector3f(3, 3, 3), Quaternionf::identity(), Vector3f(2, 1, 0.5f), AABB(Vector3f(1, 1, 1), Vector3f(1, 1, 1)) },
        { "flat box", Vector3f(1, 0, 0), Quaternionf::identity(), Vector3f(1, 1, 1), AABB(Vector3f::zero, Vector3f(2, 0, 0)) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestRenderer& renderer = MakeRenderer(Vector3f::zero);
        GameObject& object = renderer.GetGameObject();
        Transform& transform = object.GetComponentTransform();
        transform.SetPositionAndRotation(c.position, c.rotation);
        transform.SetLocalScale(c.scale);
        renderer.SetLocalBounds(c.local);
        // A precondition for the check after the world query: unless the placement is out of date
        // here, finding it up to date later would prove nothing.
        ASSERT_TRUE(renderer.IsTransformInfoDirty());

        AABB expectedWorld;
        // The expected box comes straight from the transform's matrix, not from the renderer's
        // stored placement, so a stale placement cannot agree with it by accident.
        TransformAABB(c.local, transform.GetLocalToWorldMatrix(), expectedWorld);
        AABB world;
        EXPECT_TRUE(CalculateWorldAABB(object, world));
        EXPECT_FALSE(renderer.IsTransformInfoDirty()) << "the placement is brought up to date first";
        ExpectNear(world.GetCenter(), expectedWorld.GetCenter(), "world centre");
        ExpectNear(world.GetExtent(), expectedWorld.GetExtent(), "world extent");

        // The object's own space is the renderer's local space here.
        AABB local;
        // The object's world-to-local matrix cancels the renderer's world matrix, so the box that
        // was set should come back, apart from rounding.
        EXPECT_TRUE(CalculateLocalAABB(object, local));
        ExpectNear(local.GetCenter(), c.local.GetCenter(), "local centre");
        ExpectNear(local.GetExtent(), c.local.GetExtent(), "local extent");

        Vector3f corners[8], localCorners[8];
        EXPECT_TRUE(CalculateAABBCornerVertices(object, corners));
        c.local.CalculateVertices(localCorners);
        // Compares index by index, so the order of the corners is checked as well as their
        // positions.
        for (int i = 0; i < 8; ++i)
            ExpectNear(corners[i], transform.GetLocalToWorldMatrix().MultiplyPoint3(localCorners[i]), "corner");
        Destroy(renderer);
    }
}

TEST_F(GameObjectBoundsTest, EmptyAndNaNBoxes)
{
    struct Case
    {
        const char* name;
        AABB local;
        bool hasBounds;
    };
    // The first case has a centre away from zero on purpose: its result must be AABB::zero, not an
    // empty box placed at (6, 2, 3).
    const Case cases[] = {
        { "zero extent", AABB(Vector3f(1, 2, 3), Vector3f::zero), false },
        { "zero box", AABB::zero, false },
        // A NaN extent is not an empty box: it is handed on, not hidden.
        { "NaN extent", AABB(Vector3f::zero, Vector3f(kNaN, 1, 1)), true },
        { "NaN centre", AABB(Vector3f(kNaN, 0, 0), Vector3f(1, 1, 1)), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestRenderer& renderer = MakeRenderer(Vector3f(5, 0, 0));
        GameObject& object = renderer.GetGameObject();
        renderer.SetLocalBounds(c.local);
        AABB world, local;
        EXPECT_EQ(CalculateWorldAABB(object, world), c.hasBounds);
        EXPECT_EQ(CalculateLocalAABB(object, local), c.hasBounds);
        if (!c.hasBounds)
        {
            EXPECT_EQ(world, AABB::zero);
            EXPECT_EQ(local, AABB::zero);
        }
        else
            EXPECT_TRUE(std::isnan(world.GetCenter().x) || std::isnan(world.GetExtent().x)) << "the NaN reaches the caller";
        Vector3f corners[8];
        EXPECT_EQ(CalculateAABBCornerVertices(object, corners), c.hasBounds);
        // Unlike an object without a renderer, an empty box still has its corners written although
        // the answer is false. For the first case all eight land on (1, 2, 3) + (5, 0, 0) = (6, 2,
        // 3).
        if (!c.hasBounds)
            for (const Vector3f& corner : corners)
                ExpectNear(corner, c.local.GetCenter() + Vector3f(5, 0, 0), "an empty box's corners sit at its placed centre");
        Destroy(renderer);
    }
}

TEST_F(GameObjectBoundsTest, StaticallyBatchedRenderersMeasureFromTheirRoot)
{
    // A batched renderer's local box is in its root's space (here the
    // identity): the box in the object's space and the corners must undo
    // the object's own placement rather than apply it twice.
    TestRenderer& renderer = MakeRenderer(Vector3f(5, 0, 0));
    GameObject& object = renderer.GetGameObject();
    // The subset index is what makes the renderer count as batched; the assertion below confirms
    // that it now uses the identity transform before any bounds are measured.
    renderer.SetSubsetIndex(0, 0);
    renderer.SetLocalBounds(AABB(Vector3f(5, 0, 0), Vector3f(1, 1, 1)));
    renderer.TransformChanged(0);
    ASSERT_EQ(&renderer.GetTransform(), &Renderer::GetIdentityTransform());

    AABB world, local;
    EXPECT_TRUE(CalculateWorldAABB(object, world));
    ExpectNear(world.GetCenter(), Vector3f(5, 0, 0), "world centre");
    EXPECT_TRUE(CalculateLocalAABB(object, local));
    // The box centre 5 minus the object's own position 5 gives 0. Treating the box as if it were
    // in the object's space would leave the centre at 5 here and move the world corners to around
    // 10.
    ExpectNear(local.GetCenter(), Vector3f::zero, "centre in the object's space");
    ExpectNear(local.GetExtent(), Vector3f(1, 1, 1), "extent in the object's space");
    Vector3f corners[8];
    EXPECT_TRUE(CalculateAABBCornerVertices(object, corners));
    // Bit order: index 0 takes the minimum on each axis, 5 - 1 = 4 on x, and index 7 the maximum,
    // 5 + 1 = 6.
    ExpectNear(corners[0], Vector3f(4, -1, -1), "corner 0");
    ExpectNear(corners[7], Vector3f(6, 1, 1), "corner 7");
}
