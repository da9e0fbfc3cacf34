#pragma once
// Fixtures of the renderer, culling and extraction tests: a mesh-type
// renderer component with settable local bounds, materials and node
// writer; a bare renderer of any type without a game object; a scene builder that makes renderers on game objects and destroys
// them per test (the renderer scene is global, so every test leaves it
// empty); and a recording occlusion module whose answers the test sets.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Interfaces/IUmbra.h"
#include "Runtime/Jobs/JobQueue.h"

// Below the class table's size and used by no player class.
enum { kTestRendererClassID = 305 };

class TestRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(TestRenderer, Renderer, kTestRendererClassID, false, false)
public:
    TestRenderer(const MemLabelId& label, ObjectCreationMode mode) : Renderer(kRendererMesh, label, mode) {}

    void UpdateLocalAABB() override { GetTransformInfoForUpdate().localAABB = localBounds; }
    void SetLocalBounds(const AABB& bounds) { localBounds = bounds; BoundsChanged(); }
    void RendererBecameVisible() override { ++becameVisible; Renderer::RendererBecameVisible(); }
    void RendererBecameInvisible() override { ++becameInvisible; Renderer::RendererBecameInvisible(); }
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override
    {
        ++addAsRenderNodeCalls;
        if (onAddAsRenderNode)
            return onAddAsRenderNode(*this, queue, source);
        return Renderer::AddAsRenderNode(queue, source);
    }

    AABB localBounds = AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));
    int becameVisible = 0;
    int becameInvisible = 0;
    int addAsRenderNodeCalls = 0;
    std::function<int(TestRenderer&, RenderNodeQueue&, const DeprecatedSourceData&)> onAddAsRenderNode;
};

// A renderer of the given type that is no component: for culling and
// extraction tests that hand lists of scene nodes over by hand. Its layer
// and material instance IDs are set by the test; AddAsRenderNode counts its
// calls and may be told to write nothing.
class PlainTestRenderer : public BaseRenderer
{
public:
    explicit PlainTestRenderer(RendererType type = kRendererParticleSystem) : BaseRenderer(type) {}
    int GetLayer() const override { return layer; }
    int GetMaterialCount() const override { return int(materials.size()); }
    PPtr<Material> GetMaterial(int i) const override { return PPtr<Material>(materials[size_t(i)]); }
    void UpdateTransformInfo() override { GetTransformInfoForUpdate().localAABB = AABB(Vector3f::zero, Vector3f(1, 1, 1)); }
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override
    {
        ++added;
        return drawsNothing ? -1 : BaseRenderer::AddAsRenderNode(queue, source);
    }

    int layer = 0;
    std::vector<int> materials;
    bool drawsNothing = false;
    int added = 0;
};

// While it lives, every job-for-each group runs on two real worker threads
// (odd and even indices) while the scheduling thread waits, so the thread
// sanitizer sees jobs of one group write at the same time.
class TwoWorkerJobs
{
public:
    TwoWorkerJobs() : m_Previous(SetJobForEachRunner(&Run)) {}
    ~TwoWorkerJobs() { SetJobForEachRunner(m_Previous); }
    TwoWorkerJobs(const TwoWorkerJobs&) = delete;
    TwoWorkerJobs& operator=(const TwoWorkerJobs&) = delete;

private:
    static void Run(JobForEachFunc function, void* userData, int count)
    {
        auto work = [=](int first)
        {
            for (int i = first; i < count; i += 2)
                function(userData, unsigned(i));
        };
        std::thread even(work, 0), odd(work, 1);
        even.join();
        odd.join();
    }
    JobForEachRunner m_Previous;
};

// Answers what the test sets and records every call by name.
class RecordingUmbra : public IUmbra
{
public:
    const Umbra::Tome* LoadUmbraTome(const uint8_t*, size_t) override { calls.push_back("LoadUmbraTome"); return nullptr; }
    void CleanupUmbraTomeData(const Umbra::Tome*) override { calls.push_back("CleanupUmbraTomeData"); }
    int GetTomeSize(const Umbra::Tome*) override { return 0; }
    int GetUmbraObjectCount(const Umbra::Tome*) override { return int(objectUserIDs.size()); }
    int GetObjectUserID(const Umbra::Tome*, int objectIndex) override { return objectUserIDs[size_t(objectIndex)]; }
    Umbra::ShadowCuller* CreateShadowCuller(const MemLabelId&, const Umbra::Visibility*, const Umbra::Tome*) override { return nullptr; }
    void DeleteShadowCuller(Umbra::ShadowCuller*) override {}
    const Umbra::OcclusionBuffer* GetUmbraVisibilityOutputBuffer(const Umbra::Visibility*) override
    {
        return reinterpret_cast<const Umbra::OcclusionBuffer*>(&occlusionBufferToken);
    }
    Umbra::Visibility* AllocateVisibility(const Umbra::Tome*, uint32_t* objectIndices, const MemLabelId&) override
    {
        calls.push_back(objectIndices != nullptr ? "AllocateVisibility(camera)" : "AllocateVisibility");
        visibilities.push_back(new Visibility{ objectIndices, {} });
        return reinterpret_cast<Umbra::Visibility*>(visibilities.back());
    }
    void FreeVisibility(Umbra::Visibility* visibility, bool, const MemLabelId&) override
    {
        calls.push_back("FreeVisibility");
        Visibility* v = reinterpret_cast<Visibility*>(visibility);
        visibilities.erase(std::remove(visibilities.begin(), visibilities.end(), v), visibilities.end());
        delete v;
    }
    void SetOcclusionPortalEnabled(const Umbra::Tome*, void*, int, bool) override { calls.push_back("SetOcclusionPortalEnabled"); }
    void* SetupPortals() override { calls.push_back("SetupPortals"); return nullptr; }
    void OcclusionCullLocalLights(void*, BlockRange&) override {}
    int CullShadowCastersWithUmbraThreaded(void*, const BlockRange&, int) override { return 0; }
    void RemoveDuplicatesFromMultipleIndexLists(CullingOutput& output, const Umbra::Tome*, Umbra::Visibility* const*, int count) override;
    bool QueryPortalVisibility(Umbra::Visibility* visibility, const SceneCullingParameters&, uint32_t, int jobIndex, int) override
    {
        calls.push_back("QueryPortalVisibility" + std::to_string(jobIndex));
        reinterpret_cast<Visibility*>(visibility)->visible = queryVisible;
        return queryResultCode5;
    }
    bool BuildMaskShadowCuller(Umbra::ShadowCuller*, const Umbra::Visibility*, const SceneCullingParameters&, const Vector3f&, const Vector3f*, int) override { return false; }
    void CullDynamicObjectsUmbra(const AABB* bounds, const Umbra::OcclusionBuffer*, IndexList& list) override;
    void CullBoundingSpheresUmbra(const Vector4f*, const Umbra::OcclusionBuffer*, int, int, uint8_t*, uint8_t, bool) override {}

    struct Visibility
    {
        uint32_t* objects;
        std::vector<uint32_t> visible;
    };
    std::vector<int> objectUserIDs;
    std::vector<uint32_t> queryVisible;
    bool queryResultCode5 = false;
    // Dynamic boxes with a centre x below this are occluded.
    float occludedBelowX = -1e30f;
    std::vector<std::string> calls;
    std::vector<Visibility*> visibilities;
    int occlusionBufferToken = 0;
};

inline void RecordingUmbra::RemoveDuplicatesFromMultipleIndexLists(CullingOutput& output, const Umbra::Tome*, Umbra::Visibility* const* list, int count)
{
    calls.push_back("RemoveDuplicatesFromMultipleIndexLists" + std::to_string(count));
    IndexList& statics = output.visible[kStaticRenderers];
    statics.size = 0;
    std::vector<bool> seen(size_t(statics.reservedSize), false);
    for (int v = 0; v < count; ++v)
        for (uint32_t index : reinterpret_cast<Visibility*>(list[v])->visible)
            if (index < seen.size() && !seen[index])
            {
                seen[index] = true;
                statics.indices[statics.size++] = index;
            }
}

inline void RecordingUmbra::CullDynamicObjectsUmbra(const AABB* bounds, const Umbra::OcclusionBuffer*, IndexList& list)
{
    calls.push_back("CullDynamicObjectsUmbra");
    int kept = 0;
    for (int i = 0; i < list.size; ++i)
        if (bounds[list[i]].GetCenter().x >= occludedBelowX)
            list[kept++] = list[i];
    list.size = kept;
}

// Extracts renderer into queue as the one visible dynamic renderer and
// returns how many nodes the extraction jobs handed to the main thread.
inline size_t ExtractSingleRenderer(BaseRenderer& renderer, RenderNodeQueue& queue)
{
    SceneNode sceneNode;
    sceneNode.renderer = &renderer;
    AABB bounds;
    uint32_t visible = 0;
    RendererCullData lists[kVisibleListCount] = {};
    lists[kDynamicRenderers] = { &bounds, &sceneNode, 1 };
    CullingOutput output;
    output.visible[kDynamicRenderers] = IndexList(&visible, 1, 1);
    RenderNodeQueuePrepareContext* context = BeginRenderQueueExtraction(queue, lists, output, nullptr, kExtractionNone);
    EXPECT_NE(context, nullptr);
    if (context == nullptr)
        return 0;
    size_t deferred = 0;
    for (int job = 0; job < context->jobCount; job++)
        deferred += context->threadContexts[job].mainThreadIntegration.size();
    EndRenderQueueExtraction(context);
    return deferred;
}

class RendererTestBase : public CameraTestBase
{
protected:
    void SetUp() override
    {
        CameraTestBase::SetUp();
        static const bool s_Registered = []
        {
            if (Object::ClassIDToRTTI(kTestRendererClassID) == nullptr)
                TestRenderer::RegisterClass();
            Object::IsDerivedFromImpl::Init();
            return true;
        }();
        (void)s_Registered;
        // Fresh message tables with the handlers these tests rely on, built
        // in one round (a class's table inherits only what its bases had
        // registered in the same round); the tables before are put back at
        // the end.
        m_SavedMessageTables = GameObject::DetachMessageTables();
        GameObject::InitializeMessageIdentifiers();
        GameObject::RegisterMessageHandler(Camera::GetClassIDStatic(), kTransformChanged, &Camera::TransformChanged, kMessageParameterInt);
        GameObject::RegisterMessageHandler(Camera::GetClassIDStatic(), kPreCull, &RendererTestBase::OnPreCull, 0);
        RegisterCameraMessageRecorder();
        Renderer::InitializeClass();
        m_PreviousUmbra = GetIUmbra();
        m_PreviousOcclusionProvider = GetSceneOcclusionDataProvider();
        RegisterMessageHandlers();
        GameObject::InitializeMessageHandlers();
        ASSERT_EQ(GetRendererScene().GetNodeCount(), 0) << "a test before left renderers in the scene";
    }
    void TearDown() override
    {
        s_OnPreCull = nullptr;
        for (TestRenderer* renderer : m_Renderers)
            DestroyObjectHighLevel(renderer->GetGameObjectPtr());
        m_Renderers.clear();
        Renderer::UpdateAllRenderersInternal(true);
        GetRendererScene().ApplyPendingNodeRemoval();
        GetRendererScene().CleanupUmbra();
        // The engine's own occlusion module may have been published before.
        SetSceneOcclusionDataFunction(m_PreviousOcclusionProvider);
        SetIUmbra(m_PreviousUmbra);
        GameObject::RestoreMessageTables(m_SavedMessageTables);
        m_SavedMessageTables = GameObject::MessageTables();
        CameraTestBase::TearDown();
    }
    // A fixture's own class handlers, registered in the same round as the
    // renderer's.
    virtual void RegisterMessageHandlers() {}
    // An active renderer at position with the given layer, in the scene.
    TestRenderer& MakeRenderer(const Vector3f& position, int layer = 0, const char* name = "Renderer")
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", "TestRenderer", nullptr);
        gameObject.SetLayer(uint32_t(layer));
        gameObject.GetComponentTransform().SetPosition(position);
        TestRenderer& renderer = *gameObject.QueryComponent<TestRenderer>();
        m_Renderers.push_back(&renderer);
        Renderer::UpdateAllRenderersInternal(true);
        return renderer;
    }
    void Destroy(TestRenderer& renderer)
    {
        m_Renderers.erase(std::remove(m_Renderers.begin(), m_Renderers.end(), &renderer), m_Renderers.end());
        DestroyObjectHighLevel(renderer.GetGameObjectPtr());
    }

    // What a camera's "OnPreCull" does in a test.
    static inline std::function<void(Camera&)> s_OnPreCull;
    static void OnPreCull(void* receiver, int, MessageData&)
    {
        if (s_OnPreCull)
            s_OnPreCull(*static_cast<Camera*>(receiver));
    }

    std::vector<TestRenderer*> m_Renderers;
    GameObject::MessageTables m_SavedMessageTables;
    IUmbra* m_PreviousUmbra = nullptr;
    GetSceneOcclusionDataFunction m_PreviousOcclusionProvider = nullptr;
};

// A mesh of one triangle per sub-mesh, destroyed by the test.
inline Mesh* MakeTriangleMesh(int subMeshes)
{
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    const Vector3f points[3] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0) };
    mesh->SetVertices(points, 3);
    mesh->SetSubMeshCount(uint32_t(subMeshes), false);
    const uint16_t indices[3] = { 0, 1, 2 };
    for (int i = 0; i < subMeshes; i++)
        EXPECT_TRUE(mesh->SetIndices(indices, 3, uint32_t(i), kPrimitiveTriangles));
    return mesh;
}
