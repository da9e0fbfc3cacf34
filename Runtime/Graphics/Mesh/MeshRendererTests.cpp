// MeshFilter and MeshRenderer on the recording null device: the filter
// pushing its mesh into the renderer, the cached meshes and their
// messages, local bounds with and without a static-batch mapping, the node
// a renderer becomes (identity, batching flags, callbacks, counted
// rendering data), the draw it makes through DrawUtil and the job prepare
// function's deferral to the main thread. Meshes are built in the tests.
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SharedMeshRenderingData.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitterMesh.h"

namespace
{
    // Four positions; sub-mesh 0 a quad around x in [0, 1], sub-mesh 1 a
    // triangle around x in [10, 12]; each with its own bounds.
    void BuildTwoSubMeshMesh(Mesh& mesh, int firstTopology = kPrimitiveQuads)
    {
        // Each vertex v sits at (v, v % 2, 0), giving (0,0,0), (1,1,0), (2,0,0) and (3,1,0). The
        // bounds further down are set by hand rather than measured from these positions, so tests
        // must compare with the stated boxes and not with the vertices.
        mesh.ResizeVertices(4, MeshTestMasks::kPos);
        StrideIterator<Vector3f> positions = mesh.GetWritableVertexData().MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        for (uint32_t v = 0; v < 4; v++)
            positions[v] = Vector3f(float(v), float(v % 2), 0);
        // The first four indices are the quad of sub-mesh 0 and the last three the triangle of
        // sub-mesh 1. An index takes two bytes, so the second range starts at byte 4 * 2 = 8.
        const uint16_t indices[] = { 0, 1, 2, 3, 0, 1, 2 };
        mesh.SetIndexBuffer(indices, 7);
        dynamic_array<SubMesh>& subMeshes = mesh.GetWritableSubMeshes();
        subMeshes.resize_initialized(2);
        subMeshes[0].firstByte = 0;
        subMeshes[0].indexCount = 4;
        subMeshes[0].topology = firstTopology;
        subMeshes[0].vertexCount = 4;
        subMeshes[0].localAABB = AABB(Vector3f(0.5f, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
        subMeshes[1].firstByte = 8;
        subMeshes[1].indexCount = 3;
        subMeshes[1].topology = kPrimitiveTriangles;
        subMeshes[1].vertexCount = 3;
        subMeshes[1].localAABB = AABB(Vector3f(11, 0, 0), Vector3f(1, 1, 1));
        // The conversion gets a growable copy because the quad also needs a triangle list, six
        // indices for its two triangles. The converted array then replaces the index buffer set
        // above, with its size taken after the conversion.
        dynamic_array<uint16_t> copy(kMemTempAlloc);
        copy.assign(indices, indices + 7);
        ConvertSubMeshesToTriangles(subMeshes, copy);
        mesh.SetIndexBuffer(copy.data(), uint32_t(copy.size()));
        // SetIndexBuffer lays the ranges out again: put the test's back.
        mesh.GetWritableSubMeshes()[1].firstByte = 8;
        // The mesh's own box equals the union of the two sub-mesh boxes: x from 0 to 12 gives
        // centre 6 and extent 6, while y and z take the larger extent, 1.
        mesh.SetLocalAABB(AABB(Vector3f(6, 0, 0), Vector3f(6, 1, 1)));
        mesh.AwakeFromLoad(kDefaultAwakeFromLoad);
    }

    // Fixture that owns the game objects and meshes its helpers make. A test that gets a mesh in
    // another way has to add it to m_Meshes to have it destroyed, and one that destroys a mesh
    // early goes through DestroyMesh.
    class MeshRendererTest : public RendererTestBase
    {
    protected:
        // Both classes register their handlers here because the tests rely on messages: a
        // component added to an object, a mesh modified and a mesh deleted all reach the filter or
        // the renderer that way.
        void RegisterMessageHandlers() override
        {
            MeshRenderer::InitializeClass();
            MeshFilter::InitializeClass();
        }
        void TearDown() override
        {
            // The game objects go before the meshes, so that no renderer of the test still uses a
            // mesh when that mesh is destroyed. The base fixture is torn down last, after the
            // vertex formats are released.
            for (GameObject* gameObject : m_MeshObjects)
                DestroyObjectHighLevel(gameObject);
            m_MeshObjects.clear();
            for (Mesh* mesh : m_Meshes)
                DestroySingleObject(mesh);
            m_Meshes.clear();
            GetMeshVertexFormatManager().ReleaseAll();
            RendererTestBase::TearDown();
        }
        Mesh& MakeMesh(const char* name = "Quad")
        {
            Mesh* mesh = NewMesh();
            mesh->SetName(name);
            BuildTwoSubMeshMesh(*mesh);
            m_Meshes.push_back(mesh);
            return *mesh;
        }
        // Destroys a mesh in the middle of a test. It leaves m_Meshes first, otherwise TearDown
        // would destroy it a second time. The caller's reference is dangling afterwards.
        void DestroyMesh(Mesh& mesh)
        {
            m_Meshes.erase(std::remove(m_Meshes.begin(), m_Meshes.end(), &mesh), m_Meshes.end());
            DestroySingleObject(&mesh);
        }
        // Component names form a list that ends at the first null. With one name, the null in
        // second ends the list and the closing nullptr is not needed.
        GameObject& MakeObject(const char* first, const char* second = nullptr)
        {
            GameObject& gameObject = CreateGameObject("Mesh", "Transform", first, second, nullptr);
            m_MeshObjects.push_back(&gameObject);
            return gameObject;
        }
        // Takes the route a scene takes: the mesh is given to the filter, which pushes it into the
        // renderer. The renderers are then updated, so a test starts from a renderer that has
        // already taken in its mesh.
        MeshRenderer& MakeMeshRenderer(Mesh* mesh)
        {
            GameObject& gameObject = MakeObject("MeshFilter", "MeshRenderer");
            gameObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
            Renderer::UpdateAllRenderersInternal(true);
            return *gameObject.QueryComponent<MeshRenderer>();
        }
        // Makes room for one node at the end of the queue and has the renderer fill that slot.
        // Returns the node's index, or -1 when there is nothing to draw. The allocator has to come
        // from the same queue's pages, and the caller ends with queue.Cleanup(), which drops the
        // references a node holds.
        int AddNode(MeshRenderer& renderer, RenderNodeQueue& queue, PerThreadPageAllocator& allocator)
        {
            const uint32_t slot = queue.GetNodeCount();
            queue.Resize(slot + 1);
            const DeprecatedSourceData source = { &renderer, -1.0f, int(slot), &allocator };
            return renderer.AddAsRenderNode(queue, source);
        }
        std::vector<GameObject*> m_MeshObjects;
        std::vector<Mesh*> m_Meshes;
    };
}

TEST_F(MeshRendererTest, TheFilterHandsItsMeshToTheRendererWhicheverCameFirst)
{
    Mesh& mesh = MakeMesh();
    // The mesh is set while the object has no renderer, so only the adding of the renderer can
    // hand it over. MakeMeshRenderer below covers the other order, with both components present
    // before the mesh is set.
    GameObject& filterFirst = MakeObject("MeshFilter");
    filterFirst.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(&mesh));
    AddComponents(filterFirst, "MeshRenderer", nullptr);
    MeshRenderer* renderer = filterFirst.QueryComponent<MeshRenderer>();
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->GetSharedMesh(), PPtr<Mesh>(&mesh)) << "a renderer added after the filter gets its mesh";
    EXPECT_EQ(renderer->GetCachedMesh(), &mesh);

    MeshRenderer& both = MakeMeshRenderer(&mesh);
    EXPECT_EQ(both.GetCachedMesh(), &mesh);

    GameObject& alone = MakeObject("MeshFilter");
    MeshFilter& filter = *alone.QueryComponent<MeshFilter>();
    filter.SetSharedMesh(PPtr<Mesh>(&mesh));
    EXPECT_EQ(filter.GetSharedMesh(), PPtr<Mesh>(&mesh)) << "without a renderer the filter only stores the mesh";
    // A null instantiated mesh clears the filter's reference, replacing the mesh stored two steps
    // earlier.
    filter.SetInstantiatedMesh(nullptr);
    EXPECT_TRUE(filter.GetSharedMesh().IsNull());
}

namespace
{
    // Plays the legacy particle side: a component of a class derived from
    // the mesh particle emitter's (class 87, registered without a factory
    // until the particles are built), holding the one mesh reference the
    // filter sets, with the access the emitter registers.
    enum { kTestMeshParticleEmitterClassID = 307 };
    class TestMeshParticleEmitter : public Korvi::Component
    {
        // The macro names Component as the C++ base, while the runtime class tree gets a different
        // parent from RegisterUnderTheEmitterClass. Lookups by runtime type therefore see this
        // class as an emitter.
        REGISTER_DERIVED_CLASS(TestMeshParticleEmitter, Korvi::Component, kTestMeshParticleEmitterClassID, false, false)
    public:
        TestMeshParticleEmitter(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
        // Under class 87 rather than Component, as the emitter classes will be.
        static void RegisterUnderTheEmitterClass()
        {
            // The registration outlives a single test, so the SetUp of a later test finds the
            // class present and must not register it again.
            if (Object::ClassIDToRTTI(kTestMeshParticleEmitterClassID) != nullptr)
                return;
            Object::RegisterClass(kTestMeshParticleEmitterClassID, &TypeInfoContainer<TestMeshParticleEmitter>::rtti,
                                  Object::ClassIDToRTTI(kMeshParticleEmitterClassID), GetClassStringStatic(),
                                  int(sizeof(TestMeshParticleEmitter)), &PRODUCE, false, false);
            // A class has joined the tree, so the derived-from data is set up again. Without that,
            // a check whether this class derives from the emitter class would rest on the tree as
            // it was before.
            Object::IsDerivedFromImpl::Init();
        }

        PPtr<Mesh> mesh;
        // Counts the writes made through the access table. Comparing the mesh alone could not tell
        // a skipped write from one that stored the same mesh again.
        int sets = 0;
    };

    // Reader and writer through which the filter reaches the emitter's mesh without knowing its
    // type. The casts are unchecked and hold because the emitters in these tests are
    // TestMeshParticleEmitter objects.
    const MeshParticleEmitterMeshAccess kTestEmitterAccess = {
        [](const Korvi::Component& emitter) { return static_cast<const TestMeshParticleEmitter&>(emitter).mesh; },
        [](Korvi::Component& emitter, PPtr<Mesh> mesh)
        {
            TestMeshParticleEmitter& self = static_cast<TestMeshParticleEmitter&>(emitter);
            self.mesh = mesh;
            self.sets++;
        }
    };

    class MeshFilterEmitterTest : public MeshRendererTest
    {
    protected:
        void SetUp() override
        {
            // Before the fixture builds its message tables, which need every class.
            ASSERT_NE(Object::ClassIDToRTTI(kMeshParticleEmitterClassID), nullptr);
            TestMeshParticleEmitter::RegisterUnderTheEmitterClass();
            MeshRendererTest::SetUp();
            // Installing a table returns the one it replaces, which is what TearDown needs to
            // restore.
            m_PreviousAccess = SetMeshParticleEmitterMeshAccess(&kTestEmitterAccess);
        }
        void TearDown() override
        {
            // Restores the saved table even when the test has meanwhile set the access to null, as
            // the last step of the emitter test does.
            SetMeshParticleEmitterMeshAccess(m_PreviousAccess);
            MeshRendererTest::TearDown();
        }
        const MeshParticleEmitterMeshAccess* m_PreviousAccess = nullptr;
    };
}

TEST_F(MeshFilterEmitterTest, TheFilterSetsTheMeshOfAnEmitterOnItsGameObject)
{
    Mesh& first = MakeMesh("First");
    Mesh& second = MakeMesh("Second");
    // Emitter added after the filter: the added-component message hands it the mesh.
    GameObject& gameObject = MakeObject("MeshFilter");
    MeshFilter& filter = *gameObject.QueryComponent<MeshFilter>();
    filter.SetSharedMesh(PPtr<Mesh>(&first));
    AddComponents(gameObject, "TestMeshParticleEmitter", nullptr);
    TestMeshParticleEmitter* emitter = gameObject.QueryComponent<TestMeshParticleEmitter>();
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->mesh, PPtr<Mesh>(&first));

    filter.SetSharedMesh(PPtr<Mesh>(&second));
    EXPECT_EQ(emitter->mesh, PPtr<Mesh>(&second)) << "a changed reference reaches the emitter";
    // The count is taken after the emitter already holds the second mesh. The explicit
    // AssignMeshToRenderer that follows has nothing to change, so the count must stay the same.
    const int sets = emitter->sets;
    filter.AssignMeshToRenderer();
    EXPECT_EQ(emitter->sets, sets) << "an emitter that already has the mesh is left alone";
    // An empty reference is handed over like any other, so clearing the filter clears the emitter
    // too. It also leaves the emitter empty for the last step.
    filter.SetSharedMesh(PPtr<Mesh>());
    EXPECT_TRUE(emitter->mesh.IsNull());

    // Without the emitter's access (particles not built) nothing is handed over.
    SetMeshParticleEmitterMeshAccess(nullptr);
    // The emitter was left empty above. Had this call still reached it, it would now hold the
    // first mesh, so a null reference shows that nothing was written.
    filter.SetSharedMesh(PPtr<Mesh>(&first));
    EXPECT_TRUE(emitter->mesh.IsNull());
}

TEST_F(MeshRendererTest, TheInstantiatedMeshIsTheFiltersOwnCopyMadeOnceAndHandedToTheRenderer)
{
    Mesh& mesh = MakeMesh("Rock");
    MeshRenderer& renderer = MakeMeshRenderer(&mesh);
    MeshFilter& filter = *renderer.GetGameObject().QueryComponent<MeshFilter>();
    // The playing flag is global. It is set for the one call and put back before the first ASSERT,
    // since a failing ASSERT leaves the test at once and would carry the flag into later tests.
    const bool playing = IsWorldPlaying();
    SetIsWorldPlaying(true);
    Mesh* instance = filter.GetInstantiatedMesh();
    SetIsWorldPlaying(playing);
    ASSERT_NE(instance, nullptr);
    // This copy was made by the filter and not by MakeMesh, so it is added by hand for TearDown to
    // destroy.
    m_Meshes.push_back(instance);
    ASSERT_NE(instance, &mesh);
    EXPECT_STREQ(instance->GetName(), "Rock Instance");
    // The owner ID ties the copy to this filter, and the name is the source's with " Instance"
    // added.
    EXPECT_EQ(instance->GetOwner(), filter.GetInstanceID());
    EXPECT_EQ(instance->GetVertexCount(), mesh.GetVertexCount());
    EXPECT_EQ(filter.GetSharedMesh(), PPtr<Mesh>(instance)) << "the filter now references its copy";
    EXPECT_EQ(renderer.GetCachedMesh(), instance) << "and its renderer draws it";
    // The filter's reference now points to a mesh it owns, so the call returns that mesh rather
    // than copying the copy. A second copy would have a different address.
    EXPECT_EQ(filter.GetInstantiatedMesh(), instance) << "a second call makes no second copy";
}

TEST_F(MeshRendererTest, ARendererWithoutAUsableMeshMakesNoNodeAndZeroBounds)
{
    // No mesh, and a reference to an object that is not a mesh.
    Mesh& mesh = MakeMesh();
    GameObject& other = MakeObject("MeshFilter");
    // Instance ID 0 is the empty reference. The other ID belongs to a live game object, so it can
    // be looked up but does not yield a mesh.
    for (int reference : { 0, other.GetInstanceID() })
    {
        SCOPED_TRACE(reference);
        MeshRenderer& renderer = MakeMeshRenderer(&mesh);
        // The reference is set on the renderer itself, over the mesh its filter has just pushed
        // in. The renderer thus starts with a real mesh, and the zero bounds below show that the
        // old box was given up.
        renderer.SetSharedMesh(PPtr<Mesh>(reference));
        EXPECT_EQ(renderer.GetCachedMesh(), nullptr);
        AABB local;
        renderer.GetLocalAABB(local);
        EXPECT_EQ(local.GetCenter(), Vector3f::zero);
        EXPECT_EQ(local.GetExtent(), Vector3f::zero);
        RenderNodeQueue queue;
        PerThreadPageAllocator allocator(queue.GetPageAllocator());
        EXPECT_EQ(AddNode(renderer, queue, allocator), -1);
        queue.Cleanup();
    }
}

TEST_F(MeshRendererTest, LocalBoundsFollowTheStaticBatchMapping)
{
    Mesh& mesh = MakeMesh();
    struct Case { const char* name; std::vector<uint32_t> subsets; Vector3f center, extent; };
    // For subsets 0 and 1 the x ranges [0, 1] and [10, 12] join to [0, 12], so centre 6 and extent
    // 6, the same as the whole mesh. Subset 1 alone gives centre 11 and extent 1. Subset 7 of a
    // mesh with two sub-meshes is brought back to index 1 and gives the same box.
    const Case cases[] = {
        { "no mapping: the whole mesh", {}, Vector3f(6, 0, 0), Vector3f(6, 1, 1) },
        { "one material: its sub-mesh", { 1 }, Vector3f(11, 0, 0), Vector3f(1, 1, 1) },
        { "two materials: the union", { 0, 1 }, Vector3f(6, 0, 0), Vector3f(6, 1, 1) },
        { "past the end: the last sub-mesh", { 7 }, Vector3f(11, 0, 0), Vector3f(1, 1, 1) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshRenderer& renderer = MakeMeshRenderer(&mesh);
        Renderer::MaterialArray materials(kMemTempAlloc);
        // The materials are empty references; only their number matters here, because it decides
        // between one sub-mesh and a union. A renderer without a mapping still gets one material.
        materials.resize_initialized(c.subsets.empty() ? 1 : c.subsets.size());
        Renderer::IndexArray subsets(kMemTempAlloc);
        subsets.assign(c.subsets.begin(), c.subsets.end());
        renderer.SetMaterialArray(materials, subsets);
        AABB local;
        // The bounds are worked out directly from the renderer's mapping and the mesh, so the
        // result does not depend on when the renderer last refreshed its own box.
        MeshRenderer::CalculateLocalAABB(local, renderer, mesh);
        EXPECT_EQ(local.GetCenter(), c.center);
        EXPECT_EQ(local.GetExtent(), c.extent);
        // A mapping makes the mesh's instance ID the static batch index; without one the index is
        // 0.
        EXPECT_EQ(renderer.GetStaticBatchIndex(), c.subsets.empty() ? 0 : mesh.GetInstanceID());
    }
}

TEST_F(MeshRendererTest, ChangingTheMeshOfAStaticallyBatchedRendererEndsTheMapping)
{
    Mesh& combined = MakeMesh("Combined");
    Mesh& other = MakeMesh("Other");
    MeshRenderer& renderer = MakeMeshRenderer(&combined);
    Renderer::MaterialArray materials(kMemTempAlloc);
    materials.resize_initialized(1);
    Renderer::IndexArray subsets(kMemTempAlloc);
    // Mapping to sub-mesh 1 gives an extent of (1, 1, 1), different from the whole mesh's (6, 1,
    // 1). The check at the end can therefore tell a dropped mapping from one that was kept.
    subsets.push_back(1);
    renderer.SetMaterialArray(materials, subsets);
    ASSERT_EQ(renderer.GetStaticBatchIndex(), combined.GetInstanceID());
    // The change goes through the filter, which pushes the new mesh into the renderer. Both meshes
    // have the same sub-meshes, so the mapping ends because the mesh changed and not because an
    // index stopped fitting.
    renderer.GetGameObject().QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(&other));
    EXPECT_TRUE(renderer.GetSubsetIndices().empty());
    EXPECT_EQ(renderer.GetStaticBatchIndex(), 0);
    AABB local;
    renderer.GetLocalAABB(local);
    EXPECT_EQ(local.GetExtent(), Vector3f(6, 1, 1)) << "the whole mesh's bounds again";
}

TEST_F(MeshRendererTest, DeletingOneOfItsMeshesForgetsThatMeshOnly)
{
    // The additional streams going leave the main mesh drawing, without
    // them; the main mesh going leaves nothing to draw.
    for (bool deleteMain : { true, false })
    {
        SCOPED_TRACE(deleteMain ? "main mesh" : "additional streams");
        Mesh& main = MakeMesh("Main");
        Mesh& streams = MakeMesh("Streams");
        MeshRenderer& renderer = MakeMeshRenderer(&main);
        renderer.SetAdditionalVertexStreams(&streams);
        ASSERT_EQ(renderer.GetCachedAdditionalVertexStreams(), &streams);
        // The renderer is a user of both meshes, so the delete message reaches it in either case.
        // It has to compare the deleted mesh with its two cached pointers, or it would drop both.
        DestroyMesh(deleteMain ? main : streams);
        EXPECT_EQ(renderer.GetCachedMesh(), deleteMain ? nullptr : &main);
        EXPECT_EQ(renderer.GetCachedAdditionalVertexStreams(), deleteMain ? &streams : nullptr);
        RenderNodeQueue queue;
        PerThreadPageAllocator allocator(queue.GetPageAllocator());
        const int node = AddNode(renderer, queue, allocator);
        if (deleteMain)
            EXPECT_EQ(node, -1);
        else
        {
            ASSERT_EQ(node, 0);
            const MeshRenderingData* data = static_cast<const MeshRenderingData*>(queue.GetNode(0).rendererData);
            ASSERT_NE(data, nullptr);
            // The node is made after the deletion, so it must name the surviving main mesh and
            // carry no shared data of the streams.
            EXPECT_EQ(data->GetMeshInstanceID(), main.GetInstanceID());
            EXPECT_EQ(data->GetAdditionalSharedMeshData(), nullptr);
        }
        queue.Cleanup();
    }
}

TEST_F(MeshRendererTest, AdditionalStreamsWithFewerVerticesThanTheMeshAreNotDrawn)
{
    // The draw reads the main mesh's vertex range from every bound stream:
    // streams of a shorter mesh would be read past their end.
    struct Case { uint32_t vertices; bool drawn; };
    // The main mesh has 4 vertices. Streams with 3 or 0 are left out, exactly 4 is enough, and 6
    // is fine because the surplus is not read.
    const Case cases[] = { { 3, false }, { 0, false }, { 4, true }, { 6, true } };
    Mesh& main = MakeMesh("Main");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.vertices);
        Mesh& streams = MakeMesh("Streams");
        // MakeMesh always builds four vertices, so the mesh is emptied and given the case's count,
        // now with a colour channel as well.
        streams.Clear(false);
        streams.ResizeVertices(c.vertices, MeshTestMasks::kPos | MeshTestMasks::kColor);
        MeshRenderer& renderer = MakeMeshRenderer(&main);
        renderer.SetAdditionalVertexStreams(&streams);
        RenderNodeQueue queue;
        PerThreadPageAllocator allocator(queue.GetPageAllocator());
        const int node = AddNode(renderer, queue, allocator);
        ASSERT_GE(node, 0) << "the main mesh draws either way";
        const MeshRenderingData* data = static_cast<const MeshRenderingData*>(queue.GetNode(uint32_t(node)).rendererData);
        ASSERT_NE(data, nullptr);
        // The shared vertex data and the rendering data of the streams have to be present or
        // absent together.
        EXPECT_EQ(data->GetAdditionalSharedMeshData() != nullptr, c.drawn);
        EXPECT_EQ(data->GetAdditionalRenderingData() != nullptr, c.drawn);
        queue.Cleanup();
    }
}

TEST_F(MeshRendererTest, ModifyingTheMeshDirtiesTheRenderersBounds)
{
    Mesh& mesh = MakeMesh();
    MeshRenderer& renderer = MakeMeshRenderer(&mesh);
    // Reading the transform info brings it up to date and clears the dirty flag, which the ASSERT
    // confirms. Otherwise the flag could be left over from set-up.
    renderer.GetTransformInfo();
    ASSERT_FALSE(renderer.IsTransformInfoDirty());
    mesh.NotifyObjectUsers(kDidModifyBounds);
    EXPECT_TRUE(renderer.IsTransformInfoDirty());
    // Cleared once more, so that the second message is tested by itself and not through the flag
    // the first one set.
    renderer.GetTransformInfo();
    mesh.NotifyObjectUsers(kDidModifyMesh);
    EXPECT_TRUE(renderer.IsTransformInfoDirty());
}

TEST_F(MeshRendererTest, AMovedRendererHearsItsTransformBesideTheMeshMessages)
{
    // The class's own mesh handlers must not hide the ones it inherits.
    const MessageHandler& handler = GameObject::GetMessageHandler();
    const ClassIDType meshRenderer = MeshRenderer::GetClassIDStatic();
    // The first two messages are handled for renderers in general, the third by this class.
    // Finding all three under the one class ID shows that registering the mesh handlers kept the
    // inherited ones.
    EXPECT_TRUE(handler.HasMessageCallback(meshRenderer, kTransformChanged.messageID));
    EXPECT_TRUE(handler.HasMessageCallback(meshRenderer, kLayerChanged.messageID));
    EXPECT_TRUE(handler.HasMessageCallback(meshRenderer, kDidModifyMesh.messageID));

    Mesh& mesh = MakeMesh();
    MeshRenderer& renderer = MakeMeshRenderer(&mesh);
    AABB before;
    renderer.GetWorldAABB(before);
    ASSERT_FALSE(renderer.IsTransformInfoDirty());
    renderer.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 20, 0));
    EXPECT_TRUE(renderer.IsTransformInfoDirty()) << "the move must reach the renderer";
    // The move only marks the renderer dirty. The update makes the new world box, whose centre
    // must differ from the old one by exactly the 20 units moved.
    Renderer::UpdateAllRenderersInternal(true);
    AABB after;
    renderer.GetWorldAABB(after);
    EXPECT_EQ(after.GetCenter(), before.GetCenter() + Vector3f(0, 20, 0));
    mesh.NotifyObjectUsers(kDidModifyMesh);
    EXPECT_TRUE(renderer.IsTransformInfoDirty());
}

TEST_F(MeshRendererTest, TheNodeCarriesTheMeshAndItsBatchingFlags)
{
    Mesh& mesh = MakeMesh();
    struct Case { bool batchingDisabled; bool staticBatched; uint32_t flags; };
    // The two flags are independent. Disabling batching removes the batchable flag, and a
    // static-batch mapping removes the not-static-batched flag, so a renderer with both ends at 0.
    const Case cases[] = {
        { false, false, kRenderNodeBatchable | kRenderNodeNotStaticBatched },
        { true, false, kRenderNodeNotStaticBatched },
        { false, true, kRenderNodeBatchable },
        { true, true, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.batchingDisabled << c.staticBatched);
        MeshRenderer& renderer = MakeMeshRenderer(&mesh);
        renderer.SetBatchingDisabled(c.batchingDisabled);
        if (c.staticBatched)
        {
            Renderer::MaterialArray materials(kMemTempAlloc);
            materials.resize_initialized(1);
            Renderer::IndexArray subsets(kMemTempAlloc);
            subsets.push_back(0);
            renderer.SetMaterialArray(materials, subsets);
        }
        RenderNodeQueue queue;
        PerThreadPageAllocator allocator(queue.GetPageAllocator());
        ASSERT_EQ(AddNode(renderer, queue, allocator), 0);
        const RenderNode& node = queue.GetNode(0);
        EXPECT_EQ(node.rendererSpecificFlags, c.flags);
        // The geometry ID comes from the mesh's internal ID, while the static batch index and the
        // rendering data use its instance ID. The two are not interchangeable.
        EXPECT_EQ(node.geometryID, int32_t(mesh.GetInternalMeshID()));
        EXPECT_EQ(node.staticBatchIndex, c.staticBatched ? mesh.GetInstanceID() : 0);
        EXPECT_EQ(node.renderCallback, &DrawUtil::DrawMeshRawFromNodeQueue);
        EXPECT_EQ(node.cleanupCallback, &DrawUtil::CleanupDrawMeshRawFromNodeQueue);
        EXPECT_NE(node.batchRenderCallback, nullptr);
        const MeshRenderingData* data = static_cast<const MeshRenderingData*>(node.rendererData);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->GetRendererInstanceID(), renderer.GetInstanceID());
        EXPECT_EQ(data->GetMeshInstanceID(), mesh.GetInstanceID());
        queue.Cleanup();
    }
}

TEST_F(MeshRendererTest, TheNodeKeepsTheMeshDataAliveAfterTheMeshIsDestroyed)
{
    Mesh& mesh = MakeMesh();
    MeshRenderer& renderer = MakeMeshRenderer(&mesh);
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    ASSERT_EQ(AddNode(renderer, queue, allocator), 0);
    const MeshRenderingData& data = *static_cast<const MeshRenderingData*>(queue.GetNode(0).rendererData);
    // The count on the shared record runs through the test as follows: 2 for the mesh and the
    // node, 3 with the test's own, 2 once the mesh is destroyed, 1 after the queue's cleanup, and
    // 0 at the final Release.
    SharedMeshData* shared = data.GetSharedMeshData();
    EXPECT_EQ(shared->GetRefCount(), 2) << "the mesh's and the node's";
    shared->AddRef();  // the test's own, to look after the node let go
    DestroyMesh(mesh);
    EXPECT_EQ(shared->GetRefCount(), 2) << "the node's and the test's";
    // The mesh object is gone here, yet its vertex count can still be read, because the node's
    // reference keeps the record.
    EXPECT_EQ(shared->GetVertexCount(), 4u);
    queue.Cleanup();
    EXPECT_EQ(shared->GetRefCount(), 1) << "the cleanup dropped the node's";
    // Gives back the test's own reference, the last one left. Without it the record would leak.
    shared->Release(kMemVertexData);
}

TEST_F(MeshRendererTest, AQuadSubMeshDrawsItsTriangleCopyAndAnIndexPastTheEndDrawsTheLast)
{
    Mesh& mesh = MakeMesh();
    MeshRenderer& renderer = MakeMeshRenderer(&mesh);
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    ASSERT_EQ(AddNode(renderer, queue, allocator), 0);
    ChannelAssigns channels;
    // Shader channel to vertex source binding for the draw; position is enough, since the test
    // looks at the index ranges and not at the vertex data.
    channels.Bind(kShaderChannelVertex, 0);
    struct Case { int subset; GfxPrimitiveType topology; uint32_t firstByte, count; };
    const SubMesh& quad = mesh.GetSubMesh(0);
    // The quad's 4 indices become two triangles, so 6 indices read from trianglesFirstByte instead
    // of byte 0. Sub-mesh 1 is already a triangle and draws its own range of 3 indices at byte 8.
    // Index 9 is past the end and draws that same last range.
    const Case cases[] = {
        { 0, kPrimitiveTriangles, quad.trianglesFirstByte, 6 },
        { 1, kPrimitiveTriangles, 8, 3 },
        { 9, kPrimitiveTriangles, 8, 3 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.subset);
        // The device keeps recording ranges across the cases, so each case checks that exactly one
        // was added and then looks at the newest.
        const size_t before = m_Device.GetDrawRanges().size();
        DrawUtil::DrawMeshRawFromNodeQueue(queue, 0, channels, c.subset);
        ASSERT_EQ(m_Device.GetDrawRanges().size(), before + 1);
        const DrawBuffersRange& range = m_Device.GetDrawRanges().back();
        EXPECT_EQ(range.topology, c.topology);
        EXPECT_EQ(range.firstIndexByte, c.firstByte);
        EXPECT_EQ(range.indexCount, c.count);
        EXPECT_EQ(range.baseVertex, 0u);
    }
    queue.Cleanup();
}

TEST_F(MeshRendererTest, FourStreamsAndAnAdditionalMeshBindNothingPastTheFourth)
{
    Mesh& main = MakeMesh("Main");
    // One channel per stream fills all four streams, which leaves no free place for a stream of
    // the additional mesh.
    VertexStreamsLayout four = {};
    four.channelMasks[0] = MeshTestMasks::kPos;
    four.channelMasks[1] = MeshTestMasks::kNormal;
    four.channelMasks[2] = MeshTestMasks::kColor;
    four.channelMasks[3] = MeshTestMasks::kUV0;
    main.GetWritableVertexData().Resize(4, MeshTestMasks::kPos | MeshTestMasks::kNormal | MeshTestMasks::kColor | MeshTestMasks::kUV0, 0, four,
                                        VertexLayouts::kVertexChannelsDefault);
    // This mesh has as many vertices as the main one, so it is not left out for being too short;
    // only the lack of a free stream can keep it from being bound.
    Mesh& streams = MakeMesh("Streams");
    MeshRenderer& renderer = MakeMeshRenderer(&main);
    renderer.SetAdditionalVertexStreams(&streams);
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    ASSERT_EQ(AddNode(renderer, queue, allocator), 0);
    const MeshRenderingData& data = *static_cast<const MeshRenderingData*>(queue.GetNode(0).rendererData);
    MeshBuffers buffers;
    // Position alone is asked for, yet the main mesh's four streams are all counted. The
    // additional mesh must neither raise the count to five nor take the place of one of the four.
    EXPECT_TRUE(data.ExtractMeshBuffers(MeshTestMasks::kPos, buffers, false, false));
    EXPECT_EQ(buffers.vertexStreamCount, 4);
    for (int s = 0; s < 4; s++)
        EXPECT_EQ(buffers.vertexStreams[s].buffer, main.GetSharedMeshRenderingData().m_VertexStreams[s].buffer);
    queue.Cleanup();
}

TEST_F(MeshRendererTest, StoredFiltersReadTheOldMeshFieldName)
{
    // The table is looked up by class and current field name, then asked for the old one: data
    // stored as m_LodMesh is accepted for the filter's m_Mesh.
    EXPECT_TRUE(IsNameConversionAllowed(GetAllowNameConversions(GetGlobalAllowNameConversions(), "MeshFilter", "m_Mesh"), "m_LodMesh"));
}

TEST_F(MeshRendererTest, TheJobPrepareDefersNodesWhoseBuffersOrBoundsNeedTheMainThread)
{
    Mesh& mesh = MakeMesh();
    MeshRenderer& renderer = MakeMeshRenderer(&mesh);
    struct Case { const char* name; std::function<void()> dirty; bool deferred; };
    const Case cases[] = {
        { "clean", [] {}, false },
        { "mesh vertices dirty", [&] { mesh.GetWritableVertexData(); }, true },
        { "bounds dirty", [&] { renderer.BoundsChanged(); }, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The mesh and the renderer are shared by the cases, so both are brought up to date first.
        // After that, only the case's own change can be the reason for a deferral.
        mesh.CreateMeshIfNeeded();
        renderer.GetTransformInfo();
        c.dirty();
        RenderNodeQueue queue;
        // The result is the number of nodes the job left to the main thread. The helper also
        // finishes those, so the queue holds one filled node whether or not it was deferred.
        EXPECT_EQ(ExtractSingleRenderer(renderer, queue), c.deferred ? 1u : 0u);
        ASSERT_EQ(queue.GetRendererNodeCount(), 1u) << "a deferred node is made on the main thread";
        EXPECT_NE(queue.GetNode(0).rendererData, nullptr);
        EXPECT_EQ(mesh.GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty), 0) << "the main thread uploaded";
        queue.Cleanup();
    }
}
