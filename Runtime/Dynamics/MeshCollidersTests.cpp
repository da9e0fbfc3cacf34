// Mesh cooking and mesh colliders: the extraction texts for damaged meshes,
// welding, the convex vertex limit, the flags a mirrored bake passes, the
// memory stream's bounds and growth, the scale-baking rules, the concave
// refusals, mesh modification and deletion, and convex bodies resting on
// concave planes on the simulation back-end.
#include <cmath>
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/MeshCollider.h"
#include "Runtime/Dynamics/MeshCooking.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Dynamics/PhysicsMeshTestSupport.h"
#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"

using namespace korvipx;

namespace
{
// A unit cube with each corner listed once per face (24 positions, 8 distinct).
void FillCube(Mesh& mesh)
{
    // Six faces of four corners give 24 positions, and two triangles per face give 36 indices. The
    // repeated corners are there for the welding test.
    std::vector<Vector3f> positions;
    std::vector<uint16_t> indices;
    for (int axis = 0; axis < 3; axis++)
        for (int side = -1; side <= 1; side += 2)
        {
            // Index of the face's first corner, taken before its four are added, so the pattern 0,
            // 1, 2, 0, 2, 3 can be offset to this face.
            const uint16_t first = static_cast<uint16_t>(positions.size());
            for (int corner = 0; corner < 4; corner++)
            {
                Vector3f p;
                p[axis] = 0.5f * side;
                // Corners 0 to 3 go round the square as (-,-), (+,-), (+,+), (-,+) in the two
                // other axes, so both triangles share the diagonal from 0 to 2. For axis 0 and
                // side 1, corner 2 is (0.5, 0.5, 0.5).
                p[(axis + 1) % 3] = (corner == 1 || corner == 2) ? 0.5f : -0.5f;
                p[(axis + 2) % 3] = corner >= 2 ? 0.5f : -0.5f;
                positions.push_back(p);
            }
            for (uint16_t i : {0, 1, 2, 0, 2, 3})
                indices.push_back(static_cast<uint16_t>(first + i));
        }
    FillMesh(mesh, positions, indices);
}

using MeshCooking = PhysicsTest;

// Each case breaks one rule of the extraction and expects its own text, so a mesh refused for a
// different reason fails the test.
TEST_F(MeshCooking, DamagedMeshesGiveTheirTextsAndNoData)
{
    const float nan = std::nanf("");
    // The text is searched for as a substring, so some cases give just the telling part. The last
    // case has valid geometry and differs by the readable flag alone; the one before it has index
    // 9 with 3 vertices.
    struct { std::vector<Vector3f> positions; std::vector<uint16_t> indices; int topology; bool readable; const char* text; } cases[] = {
        {{Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, nan, 0)}, {0, 1, 2}, kPrimitiveTriangles, true,
         "Failed extracting collision mesh because vertex at index 2 contains a non-finite value (0.000000, nan, 0.000000)."},
        {{Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)}, {0, 1, 3, 2}, kPrimitiveQuads, true,
         "Submesh 0 uses unsupported primitive type \"Quads\". Please use either \"TriangleStrip\" or \"Triangles\". Please make sure you have unchecked \"Keep Quads\" on your model's Import Settings."},
        {{Vector3f(0, 0, 0), Vector3f(1, 0, 0)}, {0, 1}, kPrimitiveLines, true, "unsupported primitive type \"Lines\""},
        {{Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {}, kPrimitiveTriangles, true, "Failed getting triangles. Submesh 0 has no indices."},
        {{Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 9}, kPrimitiveTriangles, true, "past the mesh's 3 vertices"},
        {{Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 2}, kPrimitiveTriangles, false,
         "CollisionMeshData couldn't be created because the mesh has been marked as non-accessible."},
    };
    for (auto& c : cases)
    {
        MeshHolder mesh;
        FillMesh(*mesh, c.positions, c.indices, c.topology);
        mesh->SetName("Broken");
        mesh->SetReadableAndKeepFlags(c.readable, true, true);
        dynamic_array<Vector3f> positions(kMemTempAlloc);
        dynamic_array<uint16_t> indices(kMemTempAlloc), remap(kMemTempAlloc);
        // Made once the mesh is filled and inside the loop, so each case searches a log of its
        // own.
        LogCapture log;
        EXPECT_FALSE(ExtractDataFromMesh(*mesh, positions, indices, remap)) << c.text;
        EXPECT_NE(log.Text().find(c.text), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("Mesh name \"Broken\""), std::string::npos);
        Matrix4x4f identity;
        identity.SetIdentity();
        // The cooking entry point has to pass the failed extraction on as null instead of cooking
        // partial data.
        EXPECT_EQ(CreatePxMeshFromKorviMesh(mesh.mesh, false, identity, 0), nullptr);
    }
    // A mesh with no vertices is an ordinary state, not damage: extraction still returns false,
    // but without a message.
    MeshHolder empty;
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc), remap(kMemTempAlloc);
    LogCapture log;
    EXPECT_FALSE(ExtractDataFromMesh(*empty, positions, indices, remap));
    EXPECT_TRUE(CapturedLogTypes().empty()) << "an empty mesh says nothing";
}

TEST_F(MeshCooking, DuplicatePositionsAreWeldedAndHullsLimited)
{
    MeshHolder cube;
    FillCube(*cube);
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc), remap(kMemTempAlloc);
    ASSERT_TRUE(ExtractDataFromMesh(*cube, positions, indices, remap));
    // Welding merges the three copies of each corner, 24 to 8, and redirects the indices to the
    // kept ones. Their number stays 36, so no triangle is lost.
    EXPECT_EQ(positions.size(), 8u);
    EXPECT_EQ(indices.size(), 36u);
    Matrix4x4f identity;
    identity.SetIdentity();
    PxTriangleMesh* triangles = static_cast<PxTriangleMesh*>(CreatePxMeshFromKorviMesh(cube.mesh, false, identity, 0));
    ASSERT_NE(triangles, nullptr);
    EXPECT_EQ(triangles->getNbVertices(), 8u);
    EXPECT_EQ(triangles->getNbTriangles(), 12u);
    // A mesh cooked directly like this belongs to the caller, with no collider to release it.
    triangles->release();

    // A sphere of 1000 points cooks to a hull of at most 256 vertices.
    std::vector<Vector3f> points;
    std::vector<uint16_t> list;
    for (int i = 0; i < 1000; i++)
    {
        // The points run down the sphere in a spiral: z goes from 0.999 at i = 0 to -0.999 at i =
        // 999. The half step in t keeps r above zero at both ends, so no point falls on a pole.
        const float t = 0.5f + i, z = 1.0f - 2.0f * t / 1000.0f, r = std::sqrt(1.0f - z * z), phi = 2.39996323f * t;
        points.push_back(Vector3f(r * std::cos(phi), r * std::sin(phi), z));
    }
    // These 333 triangles join consecutive points and form no closed surface. They are needed
    // because extraction refuses a submesh without indices; the hull's shape comes from the
    // points.
    for (int i = 0; i + 2 < 1000; i += 3)
        for (int k = 0; k < 3; k++)
            list.push_back(static_cast<uint16_t>(i + k));
    MeshHolder sphere;
    FillMesh(*sphere, points, list);
    PxConvexMesh* hull = static_cast<PxConvexMesh*>(CreatePxMeshFromKorviMesh(sphere.mesh, true, identity, 0));
    ASSERT_NE(hull, nullptr);
    EXPECT_LE(hull->getNbVertices(), 256u);
    // The lower bound catches a hull that meets the limit by collapsing to a few points.
    EXPECT_GT(hull->getNbVertices(), 100u);
    hull->release();
}

TEST_F(MeshCooking, BakedBytesComeBackAsMeshesAndTheStreamStaysInBounds)
{
    MeshHolder cube;
    FillCube(*cube);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // A copy of the parameters, taken before baking, to show that a bake for another set of
    // options leaves the shared cooking object as it was.
    const PxCookingParams before = GetCooking()->getParams();
    BakePxMeshStreamFromKorviMesh(cube.mesh, false, true, bytes);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(GetCooking()->getParams().targetPlatform, before.targetPlatform) << "shared cooking state untouched";
    PhysicsModuleMesh* mesh = GetIPhysics()->CreateNxMeshFromNxStream(false, bytes.data(), bytes.size());
    ASSERT_NE(mesh, nullptr);
    // The same 12 triangles as the cube, so the bytes went through baking and loading without loss
    // of faces.
    EXPECT_EQ(static_cast<PxTriangleMesh*>(mesh)->getNbTriangles(), 12u);
    GetIPhysics()->ReleaseNxTriangleMesh(mesh);
    // Truncated bytes give nothing.
    EXPECT_EQ(GetIPhysics()->CreateNxMeshFromNxStream(false, bytes.data(), bytes.size() / 2), nullptr);

    // A borrowed stream: its capacity is the 8 given bytes, all of them readable from the start.
    uint8_t borrowed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MemoryStream in(borrowed, sizeof(borrowed));
    uint8_t out[16] = {};
    EXPECT_EQ(in.read(out, 5), 5u);
    // Five bytes are already consumed, so a request for 16 gets the remaining 3 and returns that
    // count. They land at the start of out as 6, 7, 8, which is why out[2] is 8.
    EXPECT_EQ(in.read(out, 16), 3u) << "reads stop at the capacity";
    EXPECT_EQ(out[2], 8);
    MemoryStream grown(nullptr, 0);
    const std::vector<uint8_t> big(5000, 7);
    // The first write needs 10 bytes of an empty buffer, and a small write grows it by the fixed
    // 4096.
    EXPECT_EQ(grown.write(big.data(), 10), 10u);
    EXPECT_EQ(grown.GetCapacity(), 4096u);
    // 10 + 5000 = 5010 bytes do not fit in 4096, so the buffer grows by max(4096, 2 * 5000) =
    // 10000 to 14096.
    EXPECT_EQ(grown.write(big.data(), 5000), 5000u);
    EXPECT_EQ(grown.GetCapacity(), 4096u + 10000u);
    // Reading has a position of its own and starts at the first byte although 5010 have been
    // written.
    EXPECT_EQ(grown.read(out, 16), 16u);
    std::vector<uint8_t> rest(6000);
    // 4994 bytes are left, far below the capacity of 14096; the count has to stop at the written
    // length.
    EXPECT_EQ(grown.read(rest.data(), 6000), 5010u - 16u) << "an owned stream reads what was written";
}

using MeshColliderKit = PhysicsTest;

TEST_F(MeshColliderKit, ScaleIsBakedOnlyWhenSkewedOrMirroredOnOneAxis)
{
    MeshHolder plane;
    FillPlane(*plane, 1.0f);
    GameObject& parent = MakeObject("Parent", "Transform");
    GameObject& gameObject = MakeObject("Plane", "Transform");
    // The parent is needed for skew: its scale is applied across the child's rotated axes, which a
    // single transform's own scale and rotation cannot do.
    gameObject.GetComponentTransform().SetParent(&parent.GetComponentTransform());
    MeshCollider& collider = *static_cast<MeshCollider*>(AddComponent(gameObject, "MeshCollider"));
    // In turn: a stretch along the object's own axes, a parent stretch across a child turned by 45
    // degrees (skew), one mirrored axis, and a uniform scale, which a rotation cannot skew.
    struct { Vector3f parentScale; float angle; Vector3f scale; bool bakes; } cases[] = {
        {Vector3f(1, 1, 1), 0.0f, Vector3f(2, 1, 1), false},
        {Vector3f(2, 1, 1), 45.0f, Vector3f(1, 1, 1), true},
        {Vector3f(1, 1, 1), 0.0f, Vector3f(-2, 1, 1), true},
        {Vector3f(1, 1, 1), 30.0f, Vector3f(3, 3, 3), false},
    };
    for (auto& c : cases)
    {
        parent.GetComponentTransform().SetLocalScale(c.parentScale);
        gameObject.GetComponentTransform().SetLocalRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), c.angle * 3.14159265f / 180.0f));
        gameObject.GetComponentTransform().SetLocalScale(c.scale);
        EXPECT_EQ(collider.IsScaleBakingRequired(), c.bakes) << c.scale.x << " " << c.angle;
        collider.SetSharedMesh(PPtr<Mesh>(plane.mesh));
        // From the second case on SetSharedMesh returns early, the mesh being the same and clean,
        // so the rebuild is asked for directly.
        collider.ReCreate();
        ASSERT_NE(collider.GetShape(), nullptr);
        EXPECT_EQ(collider.UsesSharedMesh(), !c.bakes);
        PxTriangleMeshGeometry geometry;
        ASSERT_TRUE(collider.GetShape()->getTriangleMeshGeometry(geometry));
        // Without baking the shape has to hold the mesh's own shared kit mesh, not an equal copy.
        if (!c.bakes)
        {
            EXPECT_EQ(geometry.triangleMesh, plane->GetSharedPxMesh());
        }
    }
}

TEST_F(MeshColliderKit, ConcaveMeshesRefuseTriggersAndNonKinematicBodies)
{
    MeshHolder plane;
    FillCube(*plane);
    Rigidbody& body = MakeBody("Body", Vector3f(0, 2, 0));
    MeshCollider& collider = *static_cast<MeshCollider*>(AddComponent(body.GetGameObject(), "MeshCollider"));
    collider.SetSharedMesh(PPtr<Mesh>(plane.mesh));
    // SetSharedMesh got as far as CreateShape, which found the non-kinematic body, queued the
    // setup error and returned without a shape.
    EXPECT_EQ(collider.GetShape(), nullptr);
    EXPECT_TRUE(collider.GetSetupError().IsInList());
    {
        LogCapture log;
        // The refusal is queued rather than logged at once; the text appears when the physics step
        // runs.
        FixedStep();
        EXPECT_NE(log.Text().find("Non-convex MeshCollider with non-kinematic Rigidbody is no longer supported in Korvi 5."), std::string::npos);
        EXPECT_NE(log.Text().find("Mesh name \""), std::string::npos);
    }
    body.SetIsKinematic(true);
    // Making the body kinematic removes the reason for the refusal, and the rebuild then goes
    // through the same checks with success.
    collider.ReCreate();
    collider.CreatePhysXObjIfNeeded();
    ASSERT_NE(collider.GetShape(), nullptr);
    EXPECT_NE(collider.GetShape()->getFlags() & PxShapeFlag::eSIMULATION_SHAPE, 0) << "simulated on a kinematic body";

    LogCapture log;
    // The setter returns before it reaches Collider::SetIsTrigger, so the flag and the existing
    // shape stay as they were.
    collider.SetIsTrigger(true);
    EXPECT_FALSE(collider.GetIsTrigger());
    EXPECT_NE(log.Text().find("Triggers on concave MeshColliders are not supported"), std::string::npos);
    // Convex has to come first: with the two calls swapped, the trigger would be refused again.
    collider.SetConvex(true);
    collider.SetIsTrigger(true);
    EXPECT_TRUE(collider.GetIsTrigger());
    // The mirror of the refusal above: SetConvex returns before changing m_Convex, so the convex
    // shape is neither rebuilt nor lost.
    collider.SetConvex(false);
    EXPECT_TRUE(collider.GetConvex()) << "a convex trigger stays convex";
    ASSERT_NE(collider.GetShape(), nullptr);
    EXPECT_EQ(collider.GetShape()->getGeometryType(), PxGeometryType::eCONVEXMESH);
}

TEST_F(MeshColliderKit, ModifyingMarksDirtyAndDeletingRemovesTheShape)
{
    // Made without a MeshHolder because the test destroys the mesh itself further down.
    Mesh* plane = NewMesh();
    FillPlane(*plane, 1.0f);
    GameObject& gameObject = MakeObject("Ground", "Transform");
    MeshCollider& collider = *static_cast<MeshCollider*>(AddComponent(gameObject, "MeshCollider"));
    collider.SetSharedMesh(PPtr<Mesh>(plane));
    ASSERT_NE(collider.GetShape(), nullptr);
    EXPECT_FALSE(collider.IsMeshDirty());
    PxShape* shape = collider.GetShape();
    collider.SetSharedMesh(PPtr<Mesh>(plane));
    EXPECT_EQ(collider.GetShape(), shape) << "the same clean mesh again: nothing";
    // The message reaches the collider through the node that Create linked into the mesh's user
    // list. It marks the collider dirty and rebuilds nothing yet.
    plane->NotifyObjectUsers(kDidModifyMesh);
    EXPECT_TRUE(collider.IsMeshDirty());
    // The same call that did nothing above now rebuilds, and Create clears the flag at its end.
    collider.SetSharedMesh(PPtr<Mesh>(plane));
    EXPECT_FALSE(collider.IsMeshDirty());
    EXPECT_NE(collider.GetShape(), nullptr);
    // Deletion is announced to the users as well, and DidDeleteMesh answers with Cleanup, so no
    // shape is left on a mesh that is gone.
    DestroySingleObject(plane);
    EXPECT_EQ(collider.GetShape(), nullptr);
}

// A mesh collider switched off stays out of the scene whatever mesh or
// convex flag it is given; switched on, it is made with them.
TEST_F(MeshColliderKit, ADisabledColliderTakesAMeshAndTheConvexFlagWithoutAShape)
{
    MeshHolder plane, cube;
    FillPlane(*plane, 1.0f);
    FillCube(*cube);
    GameObject& gameObject = MakeObject("Ground", "Transform");
    MeshCollider& collider = *static_cast<MeshCollider*>(AddComponent(gameObject, "MeshCollider"));
    collider.SetSharedMesh(PPtr<Mesh>(plane.mesh));
    ASSERT_NE(collider.GetShape(), nullptr);
    collider.SetEnabled(false);
    ASSERT_EQ(collider.GetShape(), nullptr);
    // The setters store the mesh and the flag even while the collider is off; it is the shape
    // alone that has to wait.
    collider.SetSharedMesh(PPtr<Mesh>(cube.mesh));
    EXPECT_EQ(collider.GetShape(), nullptr) << "a new mesh";
    collider.SetConvex(true);
    EXPECT_EQ(collider.GetShape(), nullptr) << "the convex flag";
    EXPECT_EQ(collider.GetSharedMesh().GetInstanceID(), cube.mesh->GetInstanceID());
    collider.SetEnabled(true);
    ASSERT_NE(collider.GetShape(), nullptr);
    // One enable has to pick up both changes made while off: the cube as mesh and the hull as
    // shape type.
    EXPECT_EQ(collider.GetShape()->getGeometryType(), PxGeometryType::eCONVEXMESH);
    collider.SetEnabled(false);
    EXPECT_EQ(collider.GetShape(), nullptr) << "and it can be switched off again";
}

TEST_F(MeshColliderKit, AConvexBodyRestsOnAConcavePlane)
{
    MeshHolder plane, cube;
    FillPlane(*plane, 10.0f);
    FillCube(*cube);
    GameObject& ground = MakeObject("Ground", "Transform");
    static_cast<MeshCollider*>(AddComponent(ground, "MeshCollider"))->SetSharedMesh(PPtr<Mesh>(plane.mesh));
    Rigidbody& body = MakeBody("Box", Vector3f(0, 2, 0));
    MeshCollider& hull = *static_cast<MeshCollider*>(AddComponent(body.GetGameObject(), "MeshCollider"));
    // Set before the mesh, while there is nothing to build. In the other order the concave mesh
    // would first be refused for the non-kinematic body.
    hull.SetConvex(true);
    hull.SetSharedMesh(PPtr<Mesh>(cube.mesh));
    ASSERT_NE(hull.GetShape(), nullptr);
    EXPECT_EQ(hull.GetRigidbody(), &body);
    // At most 150 steps, ending early once the body sleeps.
    for (int i = 0; i < 150 && !body.IsSleeping(); i++)
        FixedStep();
    // The plane lies at height 0 and the cube's half height is 0.5, so its centre has to settle
    // there.
    EXPECT_NEAR(body.GetTransform().GetPosition().y, 0.5f, 0.02f);
}

// Cubes dropped onto the built-in plane as the demo drops them: each comes
// to rest on it, upright, and sleeps. The highest lands deepest, and the
// edges of the triangles around the cell it covers run along its faces.
TEST_F(MeshColliderKit, CubesDroppedOntoTheBuiltInPlaneRestOnItAndSleep)
{
    MeshHolder plane;
    const BuiltinPrimitiveGeometry grid = MakeBuiltinPlaneGeometry();
    FillMesh(*plane, grid.positions, grid.indices);
    const float groundHeight = -1.5f;
    GameObject& ground = MakeObject("Ground", "Transform");
    ground.GetComponentTransform().SetPosition(Vector3f(0, groundHeight, 7));
    static_cast<MeshCollider*>(AddComponent(ground, "MeshCollider"))->SetSharedMesh(PPtr<Mesh>(plane.mesh));
    // Centres 1.5, 2 and 2.5 above the ground; with a half height of 0.5 the cubes fall 1, 1.5 and
    // 2 units before touching.
    const Vector3f drops[] = {Vector3f(-2.0f, groundHeight + 1.5f, 8.0f), Vector3f(0.0f, groundHeight + 2.0f, 9.0f), Vector3f(2.5f, groundHeight + 2.5f, 8.5f)};
    std::vector<Rigidbody*> cubes;
    for (const Vector3f& at : drops)
        cubes.push_back(&MakeBody("Cube", at, "BoxCollider"));
    // Two seconds of fixed steps: the highest cube lands after 0.7 s.
    for (int i = 0; i < 100; i++)
        FixedStep();
    for (size_t i = 0; i < cubes.size(); i++)
    {
        Transform& transform = cubes[i]->GetTransform();
        // The resting centre is -1.5 + 0.5 = -1. The narrow tolerance also catches a cube that
        // stays sunk into the plane or hovers over it.
        EXPECT_NEAR(transform.GetPosition().y, groundHeight + 0.5f, 0.005f) << "cube " << i;
        // The y part of the cube's up axis is the cosine of its tilt, so 0.999 allows less than
        // about 2.6 degrees.
        EXPECT_GT(transform.TransformDirection(Vector3f(0, 1, 0)).y, 0.999f) << "cube " << i;
        EXPECT_TRUE(cubes[i]->IsSleeping()) << "cube " << i;
    }
}
} // namespace
