// Collision mesh data through a recording physics module: baked streams
// become handles, load-time cooking follows the usage flags, requests cook
// once, geometry changes mark the record stale, cleanup releases both.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
    // Stands in for the physics module: it logs each call as text and hands out running numbers
    // cast to pointers. Such handles may be compared and named but never dereferenced.
    class RecordingPhysics : public IPhysics
    {
    public:
        PhysicsModuleMesh* CreateNxMeshFromKorviMesh(Mesh&, bool convex, const Matrix4x4f&, int type) override
        {
            // Logged before the failure test, so failed cooking attempts count as calls too.
            calls.push_back(std::string(convex ? "cook convex" : "cook triangles") + " type " + std::to_string(type));
            return failCooking ? nullptr : Next();
        }
        PhysicsModuleMesh* CreateNxMeshFromNxStream(bool convex, const uint8_t* bytes, size_t size) override
        {
            calls.push_back(std::string(convex ? "stream convex " : "stream triangles ") + std::string(reinterpret_cast<const char*>(bytes), size));
            return Next();
        }
        void ReleaseNxTriangleMesh(PhysicsModuleMesh* h) override { calls.push_back("release triangles " + Name(h)); }
        void ReleaseNxConvexMesh(PhysicsModuleMesh* h) override { calls.push_back("release convex " + Name(h)); }

        // The increment comes first, so handles start at 1 and none is mistaken for null.
        PhysicsModuleMesh* Next() { return reinterpret_cast<PhysicsModuleMesh*>(static_cast<uintptr_t>(++handles)); }
        static std::string Name(PhysicsModuleMesh* h) { return std::to_string(reinterpret_cast<uintptr_t>(h)); }

        std::vector<std::string> calls;
        int handles = 0;
        bool failCooking = false;
    };

    // Installs the recorder for one test and puts the former module back afterwards. Declare it
    // before the objects under test: locals are destroyed in reverse order, so their releases
    // still reach the recorder.
    struct PhysicsScope
    {
        RecordingPhysics physics;
        // Member initializers run before the constructor body, so this captures the module that
        // was set before the recorder replaces it.
        IPhysics* previous = GetIPhysics();
        PhysicsScope() { SetIPhysics(&physics); }
        ~PhysicsScope() { SetIPhysics(previous); }
    };

    // Writes the same field names, order and alignment that CollisionMeshData::Transfer reads. It
    // is needed because CollisionMeshData itself writes both arrays empty and so cannot produce
    // filled test input.
    struct BakedArrays
    {
        std::vector<uint8_t> convex, triangles;
        static const char* GetTypeString() { return "Baked"; }
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(convex, "m_BakedConvexCollisionMesh");
            transfer.Align();
            transfer.Transfer(triangles, "m_BakedTriangleCollisionMesh");
            transfer.Align();
        }
    };
}

TEST(CollisionMeshData, BakedStreamsBecomeHandlesAndEmptyOnesNothing)
{
    PhysicsScope scope;
    BakedArrays baked;
    baked.convex = {'c', 'v', 'x'};
    for (bool swap : {false, true})
    {
        // The previous pass's data logged a release when it left scope, which must not count in
        // this pass.
        scope.physics.calls.clear();
        CollisionMeshData data;
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(baked) : WriteToBytes<false>(baked);
        if (swap)
            ReadFromBytes<true>(bytes, data);
        else
            ReadFromBytes<false>(bytes, data);
        // The exact list also shows that the empty triangle array caused no call.
        EXPECT_EQ((std::vector<std::string>{"stream convex cvx"}), scope.physics.calls);
        EXPECT_NE(nullptr, data.GetSharedConvexMeshIfPresent());
        EXPECT_EQ(nullptr, data.GetSharedTriangleMeshIfPresent());
    }
}

TEST(CollisionMeshData, LoadTimeCookingFollowsTheUsageFlags)
{
    PhysicsScope scope;
    struct Case { int32_t flags; std::vector<std::string> calls; };
    const Case cases[] = {
        {0, {}},
        {4, {"cook triangles type 0"}},
        {2, {"cook convex type 0"}},
        {6, {"cook triangles type 0", "cook convex type 0"}},
    };
    for (const Case& c : cases)
    {
        scope.physics.calls.clear();
        Mesh* mesh = NewMesh();
        mesh->SetMeshUsageFlags(c.flags);
        mesh->AwakeFromLoadThreaded();
        // Compared before the mesh is destroyed, because destruction adds release calls to the
        // same log.
        EXPECT_EQ(c.calls, scope.physics.calls) << c.flags;
        DestroySingleObject(mesh);
    }
}

TEST(CollisionMeshData, RequestsCookOnceChangesMakeItStaleCleanupReleases)
{
    PhysicsScope scope;
    Mesh* mesh = NewMesh();
    FillTestMesh(*mesh);
    EXPECT_FALSE(mesh->GetCollisionMeshData().IsStale()) << "no cooked mesh yet: nothing to go stale";
    PhysicsModuleMesh* triangles = mesh->GetSharedPxMesh();
    EXPECT_EQ(triangles, mesh->GetSharedPxMesh());
    PhysicsModuleMesh* convex = mesh->GetSharedPxConvexMesh();
    // Three requests, two calls: the repeated triangle request was answered from the stored
    // handle.
    EXPECT_EQ(2u, scope.physics.calls.size());
    // The change comes after cooking, since the stale mark is set only while a handle exists.
    mesh->ResizeVertices(5, 1);
    EXPECT_TRUE(mesh->GetCollisionMeshData().IsStale());
    EXPECT_EQ(triangles, mesh->GetSharedPxMesh()) << "a stale handle is still returned";
    scope.physics.calls.clear();
    DestroySingleObject(mesh);
    // The order follows CollisionMeshData::Cleanup, which releases the triangle mesh first.
    EXPECT_EQ((std::vector<std::string>{"release triangles " + RecordingPhysics::Name(triangles),
                                        "release convex " + RecordingPhysics::Name(convex)}),
              scope.physics.calls);
}

TEST(CollisionMeshData, FailedCookingIsTriedAgain)
{
    PhysicsScope scope;
    scope.physics.failCooking = true;
    Mesh* mesh = NewMesh();
    EXPECT_EQ(nullptr, mesh->GetSharedPxMesh());
    scope.physics.failCooking = false;
    EXPECT_NE(nullptr, mesh->GetSharedPxMesh());
    // One failed attempt and one successful one; a null result is not remembered as final.
    EXPECT_EQ(2u, scope.physics.calls.size());
    // Destroyed while the recorder is still installed, so the handle is released through the
    // module that issued it.
    DestroySingleObject(mesh);
    SetIPhysics(nullptr);
    Mesh* alone = NewMesh();
    EXPECT_EQ(nullptr, alone->GetSharedPxConvexMesh()) << "no physics module: nothing cooked";
    DestroySingleObject(alone);
}
