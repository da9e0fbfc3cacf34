// Cooking into the layer's own stream and reading it back: hulls limited to
// 256 vertices that still enclose their points, welded 16-bit triangle
// meshes with their remap, refused input, and streams that are not ours,
// truncated or lying about their counts.
#include <random>
#include <thread>
#include "External/PhysX/PhysXTestFixture.h"

namespace korvipx_test
{
namespace
{
// Cooks into a byte vector and reads it back through the physics object. An empty vector stands
// for refused input, and whoever reads a mesh releases it.
class CookingWorld : public PhysicsWorld
{
protected:
    void SetUp() override
    {
        PhysicsWorld::SetUp();
        // Made after the base's SetUp because it needs the foundation and the physics object, and
        // released before the base takes them down.
        cooking = PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams(physics->getTolerancesScale()));
        ASSERT_NE(cooking, nullptr);
    }
    void TearDown() override
    {
        cooking->release();
        PhysicsWorld::TearDown();
    }
    std::vector<PxU8> CookTriangles(const std::vector<PxVec3>& v, const std::vector<PxU16>& idx, PxU16 flags = PxMeshFlag::e16_BIT_INDICES)
    {
        PxTriangleMeshDesc desc;
        // The descriptor points into the caller's vectors, which must live until the cook is done.
        // A triangle is three 16-bit indices, hence the stride of 6 below.
        desc.points.data = v.data(), desc.points.count = PxU32(v.size()), desc.points.stride = sizeof(PxVec3);
        desc.triangles.data = idx.data(), desc.triangles.count = PxU32(idx.size() / 3), desc.triangles.stride = 6;
        desc.flags = flags;
        PxDefaultMemoryOutputStream out;
        if (!cooking->cookTriangleMesh(desc, out))
            return {};
        return std::vector<PxU8>(out.getData(), out.getData() + out.getSize());
    }
    std::vector<PxU8> CookConvex(const std::vector<PxVec3>& points)
    {
        PxConvexMeshDesc desc;
        desc.points.data = points.data(), desc.points.count = PxU32(points.size()), desc.points.stride = sizeof(PxVec3);
        desc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
        desc.vertexLimit = 256;
        PxDefaultMemoryOutputStream out;
        if (!cooking->cookConvexMesh(desc, out))
            return {};
        return std::vector<PxU8>(out.getData(), out.getData() + out.getSize());
    }
    PxConvexMesh* ReadConvex(const std::vector<PxU8>& bytes)
    {
        PxDefaultMemoryInputData in(bytes.data(), PxU32(bytes.size()));
        return physics->createConvexMesh(in);
    }
    PxTriangleMesh* ReadTriangles(const std::vector<PxU8>& bytes)
    {
        PxDefaultMemoryInputData in(bytes.data(), PxU32(bytes.size()));
        return physics->createTriangleMesh(in);
    }
    PxCooking* cooking = nullptr;
};

TEST_F(CookingWorld, AThousandPointCloudCooksToAtMost256VerticesThatEncloseIt)
{
    // A fixed seed, so that a failure repeats with the same cloud.
    std::mt19937 random(7);
    std::normal_distribution<float> n(0, 1);
    std::vector<PxVec3> points;
    for (int i = 0; i < 1000; ++i)
    {
        // On a stretched sphere: nearly every point is on the hull.
        PxVec3 p = PxVec3(n(random), n(random), n(random)).getNormalized();
        points.push_back(PxVec3(p.x * 3, p.y, p.z * 2));
    }
    std::vector<PxU8> bytes = CookConvex(points);
    ASSERT_FALSE(bytes.empty());
    PxConvexMesh* mesh = ReadConvex(bytes);
    ASSERT_NE(mesh, nullptr);
    EXPECT_LE(mesh->getNbVertices(), 256u);
    // The lower bound catches a hull that encloses the points but is a crude solid of a few
    // corners.
    EXPECT_GE(mesh->getNbVertices(), 64u);
    // Every point lies inside: no direction finds it beyond the hull's support.
    std::vector<PxVec3> dirs = points;
    for (int i = 0; i < 2000; ++i)
        dirs.push_back(PxVec3(n(random), n(random), n(random)).getNormalized());
    // Compares support values: the largest dot product of d with the hull's vertices against the
    // largest with the cloud's points. If the hull encloses the cloud, its value is at least as
    // large in every direction. The cloud's own points serve as directions besides the random
    // ones.
    for (const PxVec3& raw : dirs)
    {
        PxVec3 d = raw.getNormalized();
        PxReal support = -1e30f;
        for (PxU32 i = 0; i < mesh->getNbVertices(); ++i)
            support = std::max(support, d.dot(mesh->getVertices()[i]));
        PxReal farthest = -1e30f;
        for (const PxVec3& p : points)
            farthest = std::max(farthest, d.dot(p));
        ASSERT_GE(support, farthest - 1e-4f);
    }
    // The hull is not blown up either: it stays within 20% of the cloud.
    PxBounds3 b = mesh->getLocalBounds();
    EXPECT_LT(b.maximum.x, 3 * 1.2f);
    EXPECT_LT(b.maximum.y, 1 * 1.2f);
    mesh->release();
}

TEST_F(CookingWorld, ASmallHullKeepsExactlyItsCorners)
{
    std::vector<PxVec3> cube;
    // The three low bits of i pick the signs of x, y and z: i = 5 gives (1, -1, 1).
    for (int i = 0; i < 8; ++i)
        cube.push_back(PxVec3(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f));
    cube.push_back(PxVec3(0, 0, 0));  // inside: dropped
    cube.push_back(PxVec3(0.5f, 0.5f, 0.5f));
    PxConvexMesh* mesh = ReadConvex(CookConvex(cube));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getNbVertices(), 8u);
    mesh->release();
    EXPECT_TRUE(CookConvex({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f, 0.5f, 0}}).empty()) << "flat points span no volume";
    EXPECT_TRUE(Error(PxErrorCode::eINVALID_PARAMETER));
}

TEST_F(CookingWorld, TriangleMeshesRoundTripWeldedWithTheirRemap)
{
    // Two triangles sharing an edge given as separate corners, one repeated
    // corner triangle and one without area, both dropped.
    std::vector<PxVec3> v = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    // The second triangle repeats corner 0 and the fourth lies on one line, so input triangles 0
    // and 2 remain.
    std::vector<PxU16> idx = {0, 2, 1, 0, 0, 1, 3, 5, 4, 6, 7, 8};
    PxTriangleMesh* mesh = ReadTriangles(CookTriangles(v, idx));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getNbTriangles(), 2u);
    // Of the nine points, 3 equals 1 and 5 equals 2, which leaves seven.
    EXPECT_EQ(mesh->getNbVertices(), 7u) << "equal corners welded; unused ones kept";
    EXPECT_TRUE(mesh->getTriangleMeshFlags() & PxTriangleMeshFlag::eHAS_16BIT_TRIANGLE_INDICES);
    const PxU32* remap = mesh->getTrianglesRemap();
    // The remap leads from a kept triangle back to its number in the input, so the second one kept
    // says 2.
    EXPECT_EQ(remap[0], 0u);
    EXPECT_EQ(remap[1], 2u);
    const PxU16* tris = static_cast<const PxU16*>(mesh->getTriangles());
    EXPECT_EQ(mesh->getVertices()[tris[3]], PxVec3(1, 0, 0));
    // tris[2] came from point 1 and tris[3] from point 3, which have equal positions and therefore
    // one index after welding.
    EXPECT_EQ(tris[3], tris[2]) << "the shared corner is one vertex";
    mesh->release();

    // Flipped normals reverse the winding.
    PxTriangleMesh* flipped = ReadTriangles(CookTriangles(v, {0, 2, 1}, PxMeshFlag::e16_BIT_INDICES | PxMeshFlag::eFLIPNORMALS));
    ASSERT_NE(flipped, nullptr);
    const PxU16* f = static_cast<const PxU16*>(flipped->getTriangles());
    // The input 0, 2, 1 comes back as 0, 1, 2: the first corner stays and the other two change
    // places.
    EXPECT_EQ(f[1], 1u);
    EXPECT_EQ(f[2], 2u);
    flipped->release();
}

TEST_F(CookingWorld, TriangleInputPastItsVerticesOrWithoutAnyTriangleIsRefused)
{
    std::vector<PxVec3> v = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // Three vertices allow indices 0 to 2, so 3 is the first one out of range.
    EXPECT_TRUE(CookTriangles(v, {0, 1, 3}).empty());
    EXPECT_TRUE(Error(PxErrorCode::eINVALID_PARAMETER));
    EXPECT_TRUE(CookTriangles(v, {0, 0, 1}).empty()) << "only degenerate triangles";
    EXPECT_TRUE(CookTriangles({{0, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, {0, 0, 1}}, {0, 1, 2}).empty());
    // 32-bit indices work as well.
    std::vector<PxU32> wide = {0, 1, 2};
    // Without the 16-bit flag the indices are read as 32-bit ones, and a triangle takes 12 bytes.
    PxTriangleMeshDesc desc;
    desc.points.data = v.data(), desc.points.count = 3, desc.points.stride = sizeof(PxVec3);
    desc.triangles.data = wide.data(), desc.triangles.count = 1, desc.triangles.stride = 12;
    PxDefaultMemoryOutputStream out;
    EXPECT_TRUE(cooking->cookTriangleMesh(desc, out));
}

TEST_F(CookingWorld, ForeignTruncatedOrLyingStreamsGiveNull)
{
    std::vector<PxU8> convex = CookConvex({{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, 1, 1}});
    std::vector<PxU8> mesh = CookTriangles({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 2, 1});
    ASSERT_FALSE(convex.empty());
    ASSERT_FALSE(mesh.empty());
    // Every strict prefix of a good stream is refused.
    for (size_t n = 0; n < convex.size(); ++n)
        EXPECT_EQ(ReadConvex(std::vector<PxU8>(convex.begin(), convex.begin() + n)), nullptr) << n;
    // Length 0 is among the prefixes in both loops, so an empty stream has to give null as well.
    for (size_t n = 0; n < mesh.size(); ++n)
        EXPECT_EQ(ReadTriangles(std::vector<PxU8>(mesh.begin(), mesh.begin() + n)), nullptr) << n;
    // The kit's own cooked bytes (as stored in built games) start "NXS".
    std::vector<PxU8> kitBytes = {'N', 'X', 'S', 1, 'C', 'V', 'X', 'M', 13, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ReadConvex(kitBytes), nullptr);
    EXPECT_EQ(ReadTriangles(kitBytes), nullptr);
    // Kinds are not mixed up.
    EXPECT_EQ(ReadConvex(mesh), nullptr);
    EXPECT_EQ(ReadTriangles(convex), nullptr);
    // A count far beyond the bytes allocates nothing near it.
    struct Lie
    {
        // The offsets follow the mesh stream's layout: the vertex count at byte 12, three vertices
        // of 12 bytes from byte 16, the triangle count at 52 and the indices from 56.
        std::vector<PxU8>* stream;
        size_t offset;
        PxU32 value;
    } lies[] = {{&mesh, 12, 0xFFFFu}, {&mesh, 12 + 4 + 36, 0x7FFFFFFFu}, {&convex, 12, 0xFFFFFFFFu}, {&convex, 12, 200}};
    for (const Lie& l : lies)
    {
        std::vector<PxU8> bad = *l.stream;
        // Copied bytewise, because an offset into a byte vector promises no alignment for a PxU32.
        memcpy(&bad[l.offset], &l.value, 4);
        // Reset before each read, so the value afterwards is the largest single allocation of that
        // read. Believing 0xFFFF vertices would take 65535 * 12 bytes, about 786 KB, against the
        // 64 KB allowed below.
        allocator.largest = 0;
        if (l.stream == &mesh)
            EXPECT_EQ(ReadTriangles(bad), nullptr);
        else
            EXPECT_EQ(ReadConvex(bad), nullptr);
        EXPECT_LT(allocator.largest.load(), size_t(64 * 1024)) << "count " << l.value;
    }
    // An index past the vertex count in the stream.
    std::vector<PxU8> badIndex = mesh;
    // Byte 56 is the first byte of the indices. With 9 in it the index is past the three vertices,
    // while the counts still fit the stream.
    badIndex[12 + 4 + 36 + 4] = 9;
    EXPECT_EQ(ReadTriangles(badIndex), nullptr);
}

TEST_F(CookingWorld, EachCookTakesItsParametersAtTheCall)
{
    PxCookingParams p = cooking->getParams();
    EXPECT_EQ(p.convexEdgeThreshold, 0.001f);
    p.meshPreprocessParams = 3;
    cooking->setParams(p);
    EXPECT_EQ(cooking->getParams().meshPreprocessParams, 3u);
    // A loading thread cooks while the main thread changes the parameters.
    std::vector<PxVec3> v = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    std::vector<PxU16> idx = {0, 2, 1};
    std::atomic<int> cooked{0};
    // The thread shares the points and indices for reading and writes to a stream of its own in
    // each round. Each cook is handed the parameters it has just fetched, whatever the main thread
    // sets meanwhile.
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i)
        {
            PxTriangleMeshDesc desc;
            desc.points.data = v.data(), desc.points.count = 3, desc.points.stride = sizeof(PxVec3);
            desc.triangles.data = idx.data(), desc.triangles.count = 1, desc.triangles.stride = 6;
            desc.flags = PxMeshFlag::e16_BIT_INDICES;
            PxDefaultMemoryOutputStream out;
            // A success adds one, so 200 at the end means that no cook failed.
            cooked += cooking->cookTriangleMesh(desc, out, cooking->getParams());
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        p.convexEdgeThreshold = PxReal(i);
        cooking->setParams(p);
    }
    // Joined before the count is read and before the locals that the lambda refers to go out of
    // scope.
    loader.join();
    EXPECT_EQ(cooked, 200);
}
} // namespace
} // namespace korvipx_test
