// The terrain collider on the simulation back-end: the height-field shape
// and its scales, rays cast down onto sine hills against the heightmap's own
// interpolation (both triangles of a cell) with the hit's texture
// coordinate, the tree-collider grid, the notices it heeds, triggers, two
// terrains sharing one data, and the module's collider for new terrains.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/PhysicsQuery.h"
#include "Runtime/Dynamics/RaycastTexcoord.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Interfaces/ITerrainPhysics.h"
#include "Runtime/Interfaces/RaycastHit.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "Testing/LogCapture.h"

using namespace korvipx;

namespace terrain_collider_tests
{
// Builds terrain data, tree prefabs and game objects in a live physics scene, then checks what a
// terrain collider makes of them by reading its shape and tree actors or by casting rays. The
// fixture swaps in its own terrain manager and turns play on, and puts both back afterwards.
// Giving a collider its data is what builds its shapes, so a test sets heights, trees, play state
// and switches first and hands over the data last. Expected values come from the same heightmap
// the collider was built from, or from arithmetic on the terrain's size, so changing the default
// size or resolution means redoing the literal numbers in the tests.
class TerrainColliderTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, and the current manager is remembered before it is
        // replaced so that TearDown can hand it back.
        PhysicsTest::SetUp();
        m_Previous = GetITerrainManager();
        SetITerrainManager(&terrains);
        m_WasPlaying = IsWorldPlaying();
        // Tree colliders are built only while the world plays, so play must be on before a test
        // makes its collider.
        SetIsWorldPlaying(true);
    }
    void TearDown() override
    {
        // Objects go first, while the scene, this fixture's manager and the play state they were
        // made under are still in place; the rest is undone in the reverse order of SetUp.
        objects.DestroyAll();
        SetIsWorldPlaying(m_WasPlaying);
        SetITerrainManager(m_Previous);
        PhysicsTest::TearDown();
    }
    // The default of 33 samples a side bounds 32 cells, each 40 / 32 = 1.25 units wide. The
    // objects helper keeps the data until TearDown unless a test destroys it earlier.
    TerrainData& MakeData(int resolution = 33, const Vector3f& size = Vector3f(40.0f, 4.0f, 40.0f))
    {
        TerrainData& data = objects.MakeTerrainData(resolution, size);
        FillHeights(data.GetHeightmap(), SineHills);
        return data;
    }
    // SetTerrainData builds the height-field shape and the tree actors at once, so trees added to
    // the data after this call are not in the collider returned. The game object gets no Terrain
    // component.
    Korvi::TerrainCollider& MakeCollider(TerrainData& data, const Vector3f& position = Vector3f::zero)
    {
        GameObject& gameObject = objects.MakeGameObject("Ground", position, "TerrainCollider");
        Korvi::TerrainCollider& collider = *gameObject.QueryComponent<Korvi::TerrainCollider>();
        collider.SetTerrainData(PPtr<TerrainData>(&data));
        return collider;
    }
    // A tree prefab with a box collider (and whatever else is asked).
    GameObject& MakePrefab(const char* more = nullptr)
    {
        return objects.MakeGameObject("Tree prefab", Vector3f::zero, "BoxCollider", more);
    }
    // Each call adds one more prototype, while the trees keep their default prototype index; the
    // tests therefore call it once per terrain data.
    void AddTrees(TerrainData& data, GameObject& prefab, int count)
    {
        TreePrototype prototype;
        prototype.prefab = PPtr<GameObject>(&prefab);
        data.GetTreeDatabase().GetTreePrototypes().push_back(prototype);
        for (int i = 0; i < count; ++i)
        {
            TreeInstance tree;
            // Trees fill an 8 x 8 lattice in normalised terrain coordinates, x first: tree 13
            // stands at (5/8, 1/8). From tree 64 on the lattice repeats, so tree 65 stands where
            // tree 1 does. The largest coordinate is 7/8, which leaves the far border to a test of
            // its own.
            tree.position = Vector3f(float(i % 8) / 8.0f, 0.5f, float(i / 8 % 8) / 8.0f);
            data.GetTreeDatabase().GetInstances().push_back(tree);
        }
    }
    // The actor list has one entry per grid cell and an entry may be null, so its size gives the
    // cells and this count gives the cells that hold an actor.
    static size_t LiveActors(const Korvi::TerrainCollider& collider)
    {
        size_t n = 0;
        for (PxRigidActor* actor : collider.GetTreeActors())
            n += actor != nullptr;
        return n;
    }
    // Null covers both a collider without a shape and a shape of another kind, so tests that
    // compare two fields first make sure one of them is not null.
    static PxHeightField* FieldOf(const Korvi::TerrainCollider& collider)
    {
        PxHeightFieldGeometry geometry;
        if (collider.GetShape() == nullptr || !collider.GetShape()->getHeightFieldGeometry(geometry))
            return nullptr;
        return geometry.heightField;
    }

    TerrainManager terrains;
    TerrainTestObjects objects;

private:
    ITerrainManager* m_Previous = nullptr;
    bool m_WasPlaying = false;
};

TEST_F(TerrainColliderTest, TheShapeIsTheHeightmapsFieldScaledBySampleSpacingAndHeight)
{
    TerrainData& data = MakeData();
    Korvi::TerrainCollider& collider = MakeCollider(data, Vector3f(3.0f, 1.0f, -2.0f));
    ASSERT_NE(collider.GetShape(), nullptr);
    PxHeightFieldGeometry geometry;
    ASSERT_TRUE(collider.GetShape()->getHeightFieldGeometry(geometry));
    EXPECT_EQ(geometry.getType(), PxGeometryType::eHEIGHTFIELD);
    EXPECT_EQ(int(PxGeometryType::eHEIGHTFIELD), 6);
    EXPECT_EQ(geometry.heightField, data.GetHeightmap().GetPxHeightField());
    // The full height of 4 units is spread over 32766 raw steps, so a raw sample times this scale
    // is a height in world units.
    EXPECT_FLOAT_EQ(geometry.heightScale, 4.0f / 32766.0f);
    // The spacing divides by cells, not samples: 33 samples make 32 gaps of 1.25 units. Dividing
    // by 33 would leave the field short of the terrain's far border.
    EXPECT_FLOAT_EQ(geometry.rowScale, 40.0f / 32.0f);
    EXPECT_FLOAT_EQ(geometry.columnScale, 40.0f / 32.0f);
    // These reciprocals turn a hit point into a texture coordinate, so they have to follow the
    // terrain's size.
    EXPECT_FLOAT_EQ(collider.GetInverseSize().x, 1.0f / 40.0f);
    EXPECT_FLOAT_EQ(collider.GetInverseSize().y, 1.0f / 4.0f);
    PxHeightField& field = *geometry.heightField;
    EXPECT_EQ(field.getNbRows(), 33u);
    EXPECT_FLOAT_EQ(field.getThickness(), -1.0f);
    EXPECT_FLOAT_EQ(field.getConvexEdgeThreshold(), 4.0f);
    EXPECT_EQ(field.getSample(5, 7).height, data.GetHeightmap().GetRawHeight(5, 7)) << "rows along x, columns along z";
    EXPECT_TRUE(field.getSample(5, 7).tessFlag());
    const PxTransform pose = collider.GetShape()->getActor()->getGlobalPose();
    EXPECT_FLOAT_EQ(pose.p.x, 3.0f);
    EXPECT_FLOAT_EQ(pose.p.z, -2.0f);
}

TEST_F(TerrainColliderTest, RaysDownHitTheHeightmapsOwnSurfaceOnBothTrianglesOfACell)
{
    TerrainData& data = MakeData(65, Vector3f(40.0f, 4.0f, 40.0f));
    // An origin off zero on every axis shows up a missing offset in the pose, the height or the
    // texture coordinate.
    const Vector3f origin(-5.0f, 0.5f, 3.0f);
    Korvi::TerrainCollider& collider = MakeCollider(data, origin);
    ASSERT_NE(collider.GetShape(), nullptr);
    const float cell = 40.0f / 64.0f;
    // (cell x, cell z, fraction along x, fraction along z): above and below
    // each cell's diagonal, and on it.
    const struct { int x, z; float a, c; } cases[] = {
        { 10, 20, 0.8f, 0.1f }, { 10, 20, 0.1f, 0.8f }, { 33, 7, 0.6f, 0.35f }, { 33, 7, 0.35f, 0.6f }, { 50, 50, 0.5f, 0.5f }, { 2, 61, 0.9f, 0.05f },
    };
    for (const auto& c : cases)
    {
        // For the first case u = 10.8 / 64 = 0.16875, which puts the ray at x = -5 + 6.75 = 1.75;
        // v = 20.1 / 64 puts it at z = 3 + 12.5625 = 15.5625.
        const float u = (float(c.x) + c.a) / 64.0f, v = (float(c.z) + c.c) / 64.0f;
        const Vector3f above(origin.x + u * 40.0f, 50.0f, origin.z + v * 40.0f);
        RaycastHit hit;
        ASSERT_TRUE(manager->Raycast(Ray(above, Vector3f(0.0f, -1.0f, 0.0f)), 100.0f, hit, -1, 0)) << c.x << ", " << c.z;
        EXPECT_EQ(hit.collider, &collider);
        // The interpolated height is relative to the terrain, so the collider's own y of 0.5 is
        // added to compare it with a world-space hit.
        const float expected = origin.y + data.GetHeightmap().GetInterpolatedHeight(u, v);
        EXPECT_NEAR(hit.point.y, expected, 1e-3f) << "cell " << c.x << ", " << c.z << " at " << c.a << ", " << c.c;
        // The coordinate must come back as the u and v the ray was aimed with, which holds only if
        // the collider's position is taken off the hit point first.
        const Vector2f uv = CalculateRaycastTexcoord(hit.collider, hit.uv, hit.point, hit.faceID, 0);
        EXPECT_NEAR(uv.x, u, 1e-4f);
        EXPECT_NEAR(uv.y, v, 1e-4f);
    }
    (void)cell;
}

TEST_F(TerrainColliderTest, RaysDownHitTheEdgesCornersAndTheSeamBetweenTwoTerrains)
{
    // Two terrains side by side along x sharing one data: the right one's
    // first column lies on the left one's last.
    TerrainData& data = MakeData(33, Vector3f(40.0f, 4.0f, 40.0f));
    MakeCollider(data, Vector3f::zero);
    // The second terrain starts at x = 40, exactly where the first one ends, so the two overlap in
    // a line of no width.
    MakeCollider(data, Vector3f(40.0f, 0.0f, 0.0f));
    // Inside both edges of the seam, on it, just inside the outer borders
    // and corners, and exactly on every outer border and corner (a border
    // point is on the field).
    const struct { float x, z; } cases[] = {
        { 0.001f, 0.001f }, { 0.001f, 20.0f }, { 20.0f, 0.0f }, { 39.999f, 39.999f }, { 40.0f, 0.0f }, { 40.0f, 13.3f }, { 40.0f, 39.999f },
        { 39.99f, 27.1f }, { 40.01f, 27.1f }, { 79.999f, 5.0f }, { 80.0f, 20.0f }, { 80.0f, 0.0f }, { 55.0f, 39.999f },
        { 0.0f, 0.0f }, { 0.0f, 20.0f }, { 0.0f, 40.0f }, { 20.0f, 40.0f }, { 40.0f, 40.0f }, { 60.0f, 40.0f }, { 80.0f, 40.0f },
        { 0.0f, 13.3f }, { 27.1f, 40.0f },
    };
    for (const auto& c : cases)
    {
        RaycastHit hit;
        if (!manager->Raycast(Ray(Vector3f(c.x, 50.0f, c.z), Vector3f(0.0f, -1.0f, 0.0f)), 100.0f, hit, -1, 0))
        {
            // A miss is recorded and the loop goes on, so one run lists every point that fails;
            // the hit was not filled in and must not be compared.
            ADD_FAILURE() << "missed " << c.x << ", " << c.z;
            continue;
        }
        // On the seam itself both surfaces are there: the ray meets the higher.
        float expected = -1.0f;
        // A point counts for each terrain whose closed range holds it. At x = 40 the left terrain
        // is read at u = 1 and the right one at u = 0, and the larger height wins; at x = 40.01
        // only the right one counts, at u = 0.00025.
        for (float x0 : { 0.0f, 40.0f })
            if (c.x >= x0 && c.x <= x0 + 40.0f)
                expected = std::max(expected, data.GetHeightmap().GetInterpolatedHeight((c.x - x0) / 40.0f, c.z / 40.0f));
        EXPECT_NEAR(hit.point.y, expected, 2e-3f) << c.x << ", " << c.z;
    }
}

TEST_F(TerrainColliderTest, TreesGatherIntoAGridOfAboutSixtyFourACell)
{
    // The counts sit on both sides of each step: 256 trees give exactly 2 cells a side, so 4,
    // while 257 give a root just above 2, rounded up to 3 a side, so 9. With no trees there is not
    // even an empty cell.
    const struct { int trees; size_t cells; size_t actors; } cases[] = { { 0, 0, 0 }, { 1, 1, 1 }, { 64, 1, 1 }, { 65, 4, 4 }, { 256, 4, 4 }, { 257, 9, 9 } };
    for (const auto& c : cases)
    {
        TerrainData& data = MakeData();
        // The trees go in before the collider is made, and each pass has fresh data so that counts
        // do not add up.
        AddTrees(data, MakePrefab(), c.trees);
        Korvi::TerrainCollider& collider = MakeCollider(data);
        // ⌈√(N / 64)⌉ a side: 64 trees are exactly one cell.
        EXPECT_EQ(collider.GetTreeActors().size(), c.cells) << c.trees;
        EXPECT_EQ(LiveActors(collider), c.actors) << c.trees;
    }
}

TEST_F(TerrainColliderTest, ATreeAtTheFarCornerFallsIntoTheLastCell)
{
    TerrainData& data = MakeData();
    GameObject& prefab = MakePrefab();
    // The prefab is lifted along y only, so the x and z checked below come from the tree's place
    // alone.
    prefab.GetComponentTransform().SetPosition(Vector3f(0.0f, 1.0f, 0.0f));
    AddTrees(data, prefab, 64);
    // All 64 trees move into the first cell; the one added next makes 65, which is what splits the
    // grid into 2 cells a side.
    for (TreeInstance& tree : data.GetTreeDatabase().GetInstances())
        tree.position = Vector3f(0.1f, 0.0f, 0.1f);
    TreeInstance corner;
    // A coordinate of 1 times 2 cells gives index 2, one past the last row and column, so it has
    // to be held at 1. The tree then lands in entry 1 * 2 + 1 = 3, the last of four.
    corner.position = Vector3f(1.0f, 0.0f, 1.0f);
    corner.widthScale = 2.0f;
    data.GetTreeDatabase().GetInstances().push_back(corner);
    Korvi::TerrainCollider& collider = MakeCollider(data);
    ASSERT_EQ(collider.GetTreeActors().size(), 4u);
    PxRigidActor* last = collider.GetTreeActors()[3];
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->getNbShapes(), 1u);
    PxShape* shape = nullptr;
    last->getShapes(&shape, 1);
    EXPECT_EQ(shape->getFlags(), collider.GetShape()->getFlags());
    EXPECT_EQ(shape->getSimulationFilterData().word0 & 0xFF, 0u);
    const PxTransform local = shape->getLocalPose();
    // The shape's pose is relative to its actor: the normalised 1 times the terrain's 40 units,
    // not an offset from the corner of its grid cell.
    EXPECT_FLOAT_EQ(local.p.x, 40.0f);
    EXPECT_FLOAT_EQ(local.p.z, 40.0f);
    PxBoxGeometry box;
    ASSERT_TRUE(shape->getBoxGeometry(box));
    EXPECT_FLOAT_EQ(box.halfExtents.x, 1.0f) << "half a unit box, twice as wide";
}

TEST_F(TerrainColliderTest, AMeshColliderOnAPrefabWarnsAndItsPrimitivesStillCount)
{
    TerrainData& data = MakeData();
    GameObject& prefab = MakePrefab("SphereCollider");
    ASSERT_NE(AddComponent(prefab, "MeshCollider"), nullptr);
    AddTrees(data, prefab, 3);
    // The capture has to be open before the collider is made, since the warning comes while the
    // trees are built.
    LogCapture log;
    Korvi::TerrainCollider& collider = MakeCollider(data);
    // One warning for three trees: the unsupported collider is reported per prototype, not per
    // instance.
    EXPECT_EQ(log.Count("TerrainCollider: MeshCollider is not supported on terrain at the moment."), 1u) << log.Text();
    ASSERT_EQ(LiveActors(collider), 1u);
    EXPECT_EQ(collider.GetTreeActors()[0]->getNbShapes(), 6u) << "a box and a sphere for each of three trees";
}

TEST_F(TerrainColliderTest, TreesNeedPlayAndTheSwitch)
{
    const struct { bool playing, enabled; size_t actors; } cases[] = { { true, true, 1 }, { false, true, 0 }, { true, false, 0 } };
    for (const auto& c : cases)
    {
        SetIsWorldPlaying(c.playing);
        TerrainData& data = MakeData();
        AddTrees(data, MakePrefab(), 5);
        GameObject& gameObject = objects.MakeGameObject("Ground", Vector3f::zero, "TerrainCollider");
        Korvi::TerrainCollider& collider = *gameObject.QueryComponent<Korvi::TerrainCollider>();
        // The setter only stores the flag and rebuilds nothing, so it must run before the data is
        // set. That is why this test does not use MakeCollider, which sets the data straight away.
        collider.SetEnableTreeColliders(c.enabled);
        collider.SetTerrainData(PPtr<TerrainData>(&data));
        // The ground itself depends on neither play nor the switch.
        EXPECT_NE(collider.GetShape(), nullptr);
        EXPECT_EQ(LiveActors(collider), c.actors);
    }
}

TEST_F(TerrainColliderTest, NeverATriggerAndOnlyTheDatasDestructionDropsTheShape)
{
    TerrainData& data = MakeData();
    Korvi::TerrainCollider& collider = MakeCollider(data);
    {
        LogCapture log;
        collider.SetIsTrigger(false);
        // Asking for what already holds is silent; only a request to become a trigger is answered
        // with a message.
        EXPECT_EQ(log.Text(), "");
        collider.SetIsTrigger(true);
        EXPECT_EQ(log.Count("TerrainColliders can no longer act as triggers since Korvi 5.0"), 1u);
        EXPECT_FALSE(collider.GetIsTrigger());
    }
    // 257 is 256 + 1 and still keeps the shape, so the flags are compared as a whole and not
    // tested for a bit. The 256 case stays last because nothing rebuilds the shape after it.
    const struct { int flags; bool shapeStays; } cases[] = { { 257, true }, { 1, true }, { 8, true }, { 256, false } };
    for (const auto& c : cases)
    {
        MessageData message;
        message.SetInt(c.flags);
        collider.GetGameObject().SendMessageAny(kTerrainChanged, message);
        EXPECT_EQ(collider.GetShape() != nullptr, c.shapeStays) << c.flags;
    }
}

TEST_F(TerrainColliderTest, TwoTerrainsSharingDataFollowEveryNewField)
{
    TerrainData& data = MakeData();
    Korvi::TerrainCollider& a = MakeCollider(data);
    Korvi::TerrainCollider& b = MakeCollider(data, Vector3f(100.0f, 0.0f, 0.0f));
    ASSERT_NE(FieldOf(a), nullptr);
    // One field serves both colliders, so replacing it has to reach every shape that points to it.
    EXPECT_EQ(FieldOf(a), FieldOf(b));
    // A new field (new thickness, new resolution) and edited samples: each
    // collider's shape is rebuilt on the field the heightmap now has.
    data.GetHeightmap().SetThickness(3.0f);
    EXPECT_EQ(FieldOf(a), data.GetHeightmap().GetPxHeightField());
    EXPECT_EQ(FieldOf(b), data.GetHeightmap().GetPxHeightField());
    data.GetHeightmap().SetResolution(65);
    EXPECT_EQ(FieldOf(a), data.GetHeightmap().GetPxHeightField());
    EXPECT_EQ(FieldOf(b), data.GetHeightmap().GetPxHeightField());
    const std::vector<float> raised(4, 0.75f);
    // With 65 samples a side the last index is 64, so a 2 x 2 block at (64, 64) is cut down to a
    // single sample.
    data.GetHeightmap().SetHeights(64, 64, 2, 2, raised.data(), false);
    EXPECT_EQ(FieldOf(b), data.GetHeightmap().GetPxHeightField());
    // 0.75 * 32766 = 24574.5, stored rounded up as 24575.
    EXPECT_EQ(data.GetHeightmap().GetPxHeightField()->getSample(64, 64).height, 24575) << "modifySamples got the clipped rectangle";
    // Each collider is linked once, however many times its shape was rebuilt.
    EXPECT_EQ(data.GetHeightmap().GetTerrainColliders().size_slow(), 2u);
}

TEST_F(TerrainColliderTest, AColliderOfNoUserDropsItsShapeWhenItsDataIsDestroyed)
{
    TerrainData& data = MakeData();
    // No Terrain on the collider's game object: it hears no notice.
    Korvi::TerrainCollider& collider = MakeCollider(data);
    ASSERT_NE(collider.GetShape(), nullptr);
    // The data does not know this game object as a user, so the shape cannot have gone because of
    // a terrain-changed message.
    ASSERT_FALSE(data.HasUser(collider.GetGameObjectPtr()));
    // The data reference dangles from here on; only the collider may still be used.
    DestroyObjectHighLevel(&data, true);
    EXPECT_EQ(collider.GetShape(), nullptr) << "no shape left on the released field";
    // The scene still steps and answers rays (a shape on the released field
    // would read freed samples here).
    StepSceneUntil([] { return false; }, 3);
    RaycastHit hit;
    EXPECT_FALSE(manager->Raycast(Ray(Vector3f(10.0f, 50.0f, 10.0f), Vector3f(0.0f, -1.0f, 0.0f)), 100.0f, hit, -1, 0));
    // Building again after the data is gone must quietly leave the collider without a shape.
    collider.Create(nullptr);
    EXPECT_EQ(collider.GetShape(), nullptr);
}

TEST_F(TerrainColliderTest, NewTerrainGameObjectsGetTheModulesCollider)
{
    ASSERT_NE(GetITerrainPhysics(), nullptr) << "the terrain-physics module runs in the engine";
    TerrainData& data = MakeData();
    GameObject* gameObject = terrains.CreateTerrainGameObject(&data);
    ASSERT_NE(gameObject, nullptr);
    EXPECT_STREQ(gameObject->GetName(), "Terrain");
    Terrain* terrain = gameObject->QueryComponent<Terrain>();
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->GetTerrainData(), &data);
    Korvi::TerrainCollider* collider = gameObject->QueryComponent<Korvi::TerrainCollider>();
    ASSERT_NE(collider, nullptr);
    EXPECT_EQ(collider->GetTerrainData(), &data);
    EXPECT_NE(collider->GetShape(), nullptr);
    // The terrain manager made this object, not the objects helper, so the test destroys it
    // itself.
    DestroyObjectHighLevel(gameObject, true);
}

// The collider of an old file, whose switch had another name.
struct StoredOldTerrainCollider
{
    // The stored type carries the collider's registered name, so that its data is read as that
    // class.
    static const char* GetTypeString() { return "TerrainCollider"; }
    // False is the opposite of the collider's default, so the value can only have come from the
    // stored field.
    bool m_CreateTreeColliders = false;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(m_CreateTreeColliders, "m_CreateTreeColliders"); }
};

TEST_F(TerrainColliderTest, TheOldSwitchNameIsReadIntoTheNewOne)
{
    GameObject& gameObject = objects.MakeGameObject("Ground", Vector3f::zero, "TerrainCollider");
    Korvi::TerrainCollider& collider = *gameObject.QueryComponent<Korvi::TerrainCollider>();
    // Without this check a collider that started out false would pass the test with nothing read.
    ASSERT_TRUE(collider.GetEnableTreeColliders());
    StoredOldTerrainCollider stored;
    ReadStoredThroughSafeReader(stored, collider);
    EXPECT_FALSE(collider.GetEnableTreeColliders());
}
} // namespace terrain_collider_tests
