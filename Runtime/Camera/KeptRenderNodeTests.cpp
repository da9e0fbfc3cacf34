// Render nodes kept across frames: over a table of changes made between two
// frames, the nodes a frame gets from the renderers' kept nodes equal the
// nodes flattened anew, field by field and material by material, and the
// material and property references the queues took come back.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace
{
    // A bitwise comparison, so it is stricter than == for floats: 0.0 and -0.0 count as different,
    // while a NaN equals the same NaN bits. It also works for field types that have no operator==.
    template<class T> bool SameBytes(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

    // Every field a frame reads of a node; the page blocks by content.
    std::string Difference(const RenderNodeQueue::Node& a, const RenderNodeQueue::Node& b)
    {
// Expands to a return from Difference itself, so the first unequal field ends the comparison and
// its name, as written in the list, becomes the result. Fields further down are then not looked
// at.
#define KORVI_KEPT_FIELD(f) if (!SameBytes(a.f, b.f)) return #f
        KORVI_KEPT_FIELD(sharedData.transformInfo.worldMatrix);
        KORVI_KEPT_FIELD(sharedData.transformInfo.prevWorldMatrix);
        KORVI_KEPT_FIELD(sharedData.transformInfo.worldAABB);
        KORVI_KEPT_FIELD(sharedData.transformInfo.localAABB);
        KORVI_KEPT_FIELD(sharedData.transformInfo.transformType);
        KORVI_KEPT_FIELD(sharedData.sortingKey);
        KORVI_KEPT_FIELD(sharedData.customProperties);
        KORVI_KEPT_FIELD(sharedData.lightmapST);
        KORVI_KEPT_FIELD(sharedData.lightmapIndex);
        KORVI_KEPT_FIELD(sharedData.lightProbeHint);
        KORVI_KEPT_FIELD(sharedData.flags.bits);
        KORVI_KEPT_FIELD(perTypeWord);
        KORVI_KEPT_FIELD(layer);
        KORVI_KEPT_FIELD(materialCount);
        KORVI_KEPT_FIELD(geometryID);
        KORVI_KEPT_FIELD(staticBatchIndex);
        KORVI_KEPT_FIELD(lodFade);
        KORVI_KEPT_FIELD(reserved);
        KORVI_KEPT_FIELD(sortingFudge);
        KORVI_KEPT_FIELD(customPropertiesIdentity);
        KORVI_KEPT_FIELD(lightProbeProxyVolumeHandle);
        KORVI_KEPT_FIELD(canvasSortIndex);
        KORVI_KEPT_FIELD(reflectionProbeIndex);
        KORVI_KEPT_FIELD(reflectionProbeBounds);
        KORVI_KEPT_FIELD(lightProbeCoordinates.tetrahedronIndex);
        KORVI_KEPT_FIELD(lightProbeCoordinates.weights);
        KORVI_KEPT_FIELD(renderCallback);
        KORVI_KEPT_FIELD(renderMotionVectorsCallback);
        KORVI_KEPT_FIELD(batchRenderCallback);
        KORVI_KEPT_FIELD(cleanupCallback);
        KORVI_KEPT_FIELD(rendererSpecificFlags);
        KORVI_KEPT_FIELD(instanceID);
        KORVI_KEPT_FIELD(renderer);
#undef KORVI_KEPT_FIELD
        // The two nodes belong to different queues, so the block addresses are not compared. Only
        // the presence of the block is checked here, not what is in it.
        if ((a.rendererData == nullptr) != (b.rendererData == nullptr))
            return "rendererData";
        // Once presence agrees, the null test on a.materials in the loop below holds for b as
        // well.
        if ((a.materials == nullptr) != (b.materials == nullptr) || (a.subsetIndices == nullptr) != (b.subsetIndices == nullptr))
            return "material block";
        // materialCount was found equal above, so a's count bounds the arrays of both nodes.
        for (int m = 0; m < a.materialCount && a.materials != nullptr; ++m)
        {
            // Compared by address: both nodes must refer to the very same shared data, and an
            // equal copy would be reported.
            if (a.materials[m].sharedMaterialData != b.materials[m].sharedMaterialData)
                return "materials[" + std::to_string(m) + "].sharedMaterialData";
            if (a.materials[m].customRenderQueue != b.materials[m].customRenderQueue)
                return "materials[" + std::to_string(m) + "].customRenderQueue";
            if (a.subsetIndices[m] != b.subsetIndices[m])
                return "subsetIndices[" + std::to_string(m) + "]";
        }
        // Empty means equal. The caller compares the result with an empty string, so a failure
        // prints the name of the field that differs.
        return std::string();
    }

    // Holds a small scene of six mesh renderers over three materials and two meshes. Extract fills
    // a queue from it with reuse on or off, ExpectFrameMatchesRebuild compares the two results,
    // and RefCounts shows whether the queues gave back what they took. The lists hold raw
    // pointers, so a test that destroys a renderer or a material must also take it out of its
    // list.
    class KeptRenderNodeTest : public RenderLoopTestBase
    {
    protected:
        void SetUp() override
        {
            RenderLoopTestBase::SetUp();
            // Saved before the checks below, because TearDown installs it again even when one of
            // them ends SetUp early.
            m_Access = GetRendererMaterialAccess();
            ASSERT_NE(GetRendererMaterialAccess(), nullptr);
            ASSERT_NE(GetRendererMaterialAccess()->changeEpoch, nullptr) << "the material unit counts its changes";
            m_Unlit = MakeFakeShader(FakeShaderWithLightModes("Test/KeptUnlit", { Prismel::kLightModeAlways }));
            m_Lit = MakeFakeShader(FakeShaderWithLightModes("Test/KeptLit", { Prismel::kLightModeForwardBase, Prismel::kLightModeForwardAdd }));
            // Materials 0 and 2 share the unlit shader and material 1 has the lit one, so giving
            // material 2 the lit shader later is a real change.
            m_Materials = { MakeMaterial(m_Unlit), MakeMaterial(m_Lit), MakeMaterial(m_Unlit) };
            m_Meshes = { MakeTriangleMesh(2), MakeTriangleMesh(1) };
            for (int i = 0; i < 6; ++i)
                AddRenderer();
        }
        void TearDown() override
        {
            // The reuse switch and the material access are global. Both are put back here so that
            // a test which replaced them does not affect the next one.
            SetRenderNodeReuse(true);
            SetRendererMaterialAccess(m_Access);
            // The game objects go before the meshes, so no renderer is left drawing a mesh that
            // has been destroyed.
            for (MeshRenderer* renderer : m_Renderers)
                DestroyObjectHighLevel(renderer->GetGameObjectPtr());
            m_Renderers.clear();
            for (Mesh* mesh : m_Meshes)
                DestroySingleObject(mesh);
            // Gives up the test's own reference, after the renderers that may hold the sheet are
            // gone.
            for (ShaderPropertySheet* sheet : m_Sheets)
                sheet->Release();
            RenderLoopTestBase::TearDown();
        }

        // Even renderers draw two sub-meshes with two materials, odd ones one.
        MeshRenderer& AddRenderer()
        {
            // The index is the current list size, not a running number. After one of six renderers
            // is erased the next one gets index 5, so it is odd and has one material.
            const int i = int(m_Renderers.size());
            GameObject& gameObject = CreateGameObject("Kept", "Transform", "MeshFilter", "MeshRenderer", nullptr);
            gameObject.GetComponentTransform().SetPosition(Vector3f(float(i), 0, 10));
            gameObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(m_Meshes[size_t(i % 2)]->GetInstanceID()));
            MeshRenderer& renderer = *gameObject.QueryComponent<MeshRenderer>();
            renderer.SetSharedMesh(PPtr<Mesh>(m_Meshes[size_t(i % 2)]->GetInstanceID()));
            const int count = i % 2 == 0 ? 2 : 1;
            renderer.SetMaterialCount(count);
            // The materials rotate with the index: renderer 2 gets materials 2 and 0, renderer 4
            // gets 1 and 2. The modulo needs all three materials in the list, so no renderer can
            // be added after one has been removed from it.
            for (int m = 0; m < count; ++m)
                renderer.SetMaterial(PPtr<Material>(m_Materials[size_t((i + m) % 3)]->GetInstanceID()), m);
            m_Renderers.push_back(&renderer);
            return renderer;
        }

        // The renderers as culling would list them: every enabled one visible.
        void Extract(RenderNodeQueue& queue, bool reuse)
        {
            // These arrays back the cull lists by pointer and have to stay alive and unmoved until
            // the extraction has ended.
            std::vector<SceneNode> nodes;
            std::vector<AABB> bounds;
            std::vector<uint32_t> visible;
            for (MeshRenderer* renderer : m_Renderers)
            {
                // Skipped renderers leave no gap: with renderer 3 of six disabled, the nodes are
                // those of 0, 1, 2, 4 and 5, and the visible indices still run from 0 to 4.
                if (!renderer->GetEnabled())
                    continue;
                SceneNode node;
                node.renderer = renderer;
                nodes.push_back(node);
                bounds.push_back(AABB());
                visible.push_back(uint32_t(visible.size()));
            }
            RendererCullData lists[kVisibleListCount];
            lists[kDynamicRenderers] = { bounds.data(), nodes.data(), int32_t(nodes.size()) };
            CullingOutput output;
            output.visible[kDynamicRenderers] = IndexList(visible.data(), int32_t(visible.size()), int32_t(visible.size()));
            SetRenderNodeReuse(reuse);
            // Begin and end run in one statement, so the extraction is over before the local
            // arrays go and the queue can be read as soon as Extract returns.
            EndRenderQueueExtraction(BeginRenderQueueExtraction(queue, lists, output, nullptr, kExtractionCamera));
            // Reuse is left on whichever way this frame was made, so a rebuilt frame does not
            // switch it off for later ones.
            SetRenderNodeReuse(true);
            // The index list points into the local vector, so it is emptied before the output and
            // the vector are destroyed.
            output.visible[kDynamicRenderers] = IndexList();
        }

        // One frame both ways: the kept nodes first (which keeps them for
        // the next frame), then every node flattened anew.
        void ExpectFrameMatchesRebuild(const char* what)
        {
            SCOPED_TRACE(what);
            RenderNodeQueue kept, rebuilt;
            Extract(kept, true);
            Extract(rebuilt, false);
            // Equal counts let the search below run one way only. As a renderer is listed once per
            // frame, a surplus node in the rebuilt queue would otherwise go unnoticed.
            ASSERT_EQ(kept.GetNodeCount(), rebuilt.GetNodeCount());
            // Renderers whose placement changed are flattened after the
            // others (on the main thread) either way: nodes pair by renderer.
            for (uint32_t i = 0; i < kept.GetNodeCount(); ++i)
            {
                uint32_t j = 0;
                while (j < rebuilt.GetNodeCount() && rebuilt.GetNode(j).renderer != kept.GetNode(i).renderer)
                    ++j;
                // When the search finds nothing, j equals the node count, so this must stop the
                // test before GetNode(j) is called.
                ASSERT_LT(j, rebuilt.GetNodeCount()) << "node " << i << " has no counterpart";
                EXPECT_EQ(Difference(kept.GetNode(i), rebuilt.GetNode(j)), std::string()) << "node " << i;
            }
            // Cleanup returns the material and property references the queues took, which the
            // reference total at the end of the test depends on.
            kept.Cleanup();
            rebuilt.Cleanup();
        }

        // Adds up the references on the shared data of the listed materials and on the sheets. A
        // reference that a queue failed to return would raise the total. A material without shared
        // data adds nothing.
        int RefCounts() const
        {
            int total = 0;
            for (Material* material : m_Materials)
                if (material->GetSharedMaterialData() != nullptr)
                    total += material->GetSharedMaterialData()->GetRefCount();
            for (ShaderPropertySheet* sheet : m_Sheets)
                total += sheet->GetRefCount();
            return total;
        }

        const RendererMaterialAccess* m_Access = nullptr;
        Shader* m_Unlit = nullptr;
        Shader* m_Lit = nullptr;
        std::vector<Material*> m_Materials;
        std::vector<Mesh*> m_Meshes;
        std::vector<MeshRenderer*> m_Renderers;
        // Each entry stands for one reference owned by the test, which TearDown releases.
        std::vector<ShaderPropertySheet*> m_Sheets;
    };
}

// The changes are applied one after another to the same scene and are not undone, so each row is
// checked on top of those before it. Every state is drawn twice: the first frame has to notice the
// change, the second has to be right from what the first one kept.
TEST_F(KeptRenderNodeTest, EveryFrameOfKeptNodesEqualsTheNodesFlattenedAnewWhateverChanged)
{
    // The functions capture by reference and run in the loop below, so an index such as
    // m_Renderers[3] is looked up when the row is applied, not when the table is built.
    struct Change
    {
        const char* what;
        std::function<void()> apply;
    };
    ShaderPropertySheet* sheet = new ShaderPropertySheet(kMemTempAlloc);
    m_Sheets.push_back(sheet);
    const Prismel::FastPropertyName glossiness("_Glossiness");
    // The order of the rows matters. The sheet must be set on renderer 0 before its value changes,
    // renderer 3 is disabled before it is enabled again, and the material is destroyed last
    // because AddRenderer needs all three.
    const Change changes[] = {
        { "nothing", [] {} },
        { "transform moved", [&] { m_Renderers[1]->GetGameObject().GetComponentTransform().SetPosition(Vector3f(3, 4, 12)); } },
        { "material swapped", [&] { m_Renderers[2]->SetMaterial(PPtr<Material>(m_Materials[1]->GetInstanceID()), 1); } },
        { "material count", [&] { m_Renderers[3]->SetMaterialCount(2); m_Renderers[3]->SetMaterial(PPtr<Material>(m_Materials[2]->GetInstanceID()), 1); } },
        { "material value", [&] { m_Materials[0]->SetFloat(glossiness, 0.75f); } },
        { "material queue", [&] { m_Materials[1]->SetCustomRenderQueue(2600); } },
        { "shader changed", [&] { m_Materials[2]->SetShader(m_Lit); } },
        { "mesh changed", [&] { m_Renderers[0]->SetSharedMesh(PPtr<Mesh>(m_Meshes[1]->GetInstanceID())); } },
        { "sub-mesh mapping", [&] { m_Renderers[4]->SetSubsetIndex(1, 0); } },
        { "layer changed", [&] { m_Renderers[5]->GetGameObject().SetLayer(7); } },
        { "flags through the raw word", [&] { m_Renderers[1]->GetFlags().SetShadowCastingMode(kShadowCastingOff); } },
        { "lightmap without notice", [&] { m_Renderers[2]->SetLightmapIndexIntNoDirty(3); m_Renderers[2]->SetLightmapSTNoDirty(Vector4f(2, 2, 0.5f, 0.5f)); } },
        { "custom properties set", [&] { m_Renderers[0]->SetCustomProperties(sheet); } },
        { "custom properties value", [&] { sheet->SetFloat(glossiness, 0.5f); } },
        { "light probes through a proxy volume", [&] { m_Renderers[1]->GetFlags().SetLightProbeUsage(kLightProbeUsageProxyVolume); } },
        { "light probes off", [&] { m_Renderers[2]->GetFlags().SetLightProbeUsage(kLightProbeUsageOff); } },
        { "explicit probe", [&] { m_Renderers[4]->GetFlags().SetExplicitProbe(true); } },
        { "probe anchor set", [&] { m_Renderers[5]->SetProbeAnchor(PPtr<Transform>(m_Renderers[0]->GetGameObject().GetComponentTransform().GetInstanceID())); } },
        { "renderer disabled", [&] { m_Renderers[3]->SetEnabled(false); } },
        { "renderer enabled again", [&] { m_Renderers[3]->SetEnabled(true); } },
        { "renderer destroyed", [&] {
              // Destroyed while the list still holds the pointer, then erased. The renderer that
              // was at index 5 is at 4 from here on.
              DestroyObjectHighLevel(m_Renderers[4]->GetGameObjectPtr());
              m_Renderers.erase(m_Renderers.begin() + 4);
          } },
        { "renderer added", [&] { AddRenderer(); } },
        { "material destroyed", [&] {
              Material* gone = m_Materials[2];
              m_Materials.erase(m_Materials.begin() + 2);
              // The material leaves both lists before it is destroyed, so neither keeps a dead
              // pointer. Renderer 2 still names it in slot 0, so the frames that follow also cover
              // a slot whose material is gone.
              m_Kept.erase(std::find(m_Kept.begin(), m_Kept.end(), gone));
              DestroySingleObject(gone);
          } },
    };
    // Taken while no queue exists and after the sheet was created, so the sheet's first reference
    // is in both totals.
    const int before = RefCounts();
    ExpectFrameMatchesRebuild("first frame");
    for (const Change& change : changes)
    {
        change.apply();
        ExpectFrameMatchesRebuild(change.what);
        // A second frame after the change keeps what the first one made.
        ExpectFrameMatchesRebuild((std::string(change.what) + ", next frame").c_str());
    }
    // Less the destroyed material's own reference, plus the renderer's on the sheet.
    EXPECT_EQ(RefCounts(), before) << "the queues' references all came back";
}

namespace
{
    // The material unit's access, counting the lookups of materials.
    RendererMaterialAccess s_CountingAccess;
    // The access table holds plain function pointers, which cannot carry state, so the real table
    // and the counter are kept at file scope.
    const RendererMaterialAccess* s_RealAccess = nullptr;
    int s_Lookups = 0;
    // Counts the call before passing it on, so a lookup that finds no material counts too. The
    // result and the queue value are those of the real access.
    SharedMaterialData* CountedOnMainThread(int id, int32_t& queue) { ++s_Lookups; return s_RealAccess->acquireOnMainThread(id, queue); }
    bool CountedFromJob(int id, SharedMaterialData*& data, int32_t& queue) { ++s_Lookups; return s_RealAccess->acquireFromJob(id, data, queue); }
}

// The number of material lookups shows what was flattened: making a node looks up the material of
// each of its slots, and taking a kept node looks up none. Each step resets the counter, extracts
// one frame and checks the count.
TEST_F(KeptRenderNodeTest, ANodeNothingChangedOnIsKeptAndAnyChangeMakesItAgain)
{
    s_RealAccess = m_Access;
    // The whole table is copied and only the two lookup functions are replaced, so the change
    // counter and the rest remain the real ones.
    s_CountingAccess = *s_RealAccess;
    s_CountingAccess.acquireOnMainThread = &CountedOnMainThread;
    s_CountingAccess.acquireFromJob = &CountedFromJob;
    SetRendererMaterialAccess(&s_CountingAccess);
    RenderNodeQueue queue;
    s_Lookups = 0;
    Extract(queue, true);
    queue.Cleanup();
    // Three even renderers with two slots and three odd ones with one: 3 * 2 + 3 * 1 = 9.
    EXPECT_EQ(s_Lookups, 9) << "each slot of the six renderers looked up once";
    for (MeshRenderer* renderer : m_Renderers)
        EXPECT_FALSE(renderer->IsRenderNodeDirty()) << "flattened once, kept";
    s_Lookups = 0;
    Extract(queue, false);
    queue.Cleanup();
    EXPECT_EQ(s_Lookups, 9) << "flattened anew";
    s_Lookups = 0;
    Extract(queue, true);
    queue.Cleanup();
    EXPECT_EQ(s_Lookups, 0) << "every node from what was kept, also after a frame that kept nothing";
    m_Renderers[0]->SetMaterial(PPtr<Material>(m_Materials[2]->GetInstanceID()), 0);
    m_Renderers[1]->GetGameObject().SetLayer(3);
    EXPECT_TRUE(m_Renderers[0]->IsRenderNodeDirty());
    EXPECT_TRUE(m_Renderers[1]->IsRenderNodeDirty());
    EXPECT_FALSE(m_Renderers[2]->IsRenderNodeDirty());
    s_Lookups = 0;
    Extract(queue, true);
    // A node is made again as a whole. Renderer 0 looks up both slots although only slot 0
    // changed, and renderer 1 looks up its single slot although only its layer changed: 2 + 1 = 3.
    EXPECT_EQ(s_Lookups, 3) << "the two changed renderers' slots only";
    // Nodes 0 and 1 can be read by index because neither renderer moved, so the nodes follow the
    // order of the list. The queue is cleaned up only after these reads.
    EXPECT_EQ(queue.GetNode(0).materials[0].sharedMaterialData, m_Materials[2]->GetSharedMaterialData());
    EXPECT_EQ(queue.GetNode(1).layer, 3);
    queue.Cleanup();
    EXPECT_FALSE(m_Renderers[0]->IsRenderNodeDirty());
    // Any material's change makes every node again.
    m_Materials[1]->SetCustomRenderQueue(2700);
    s_Lookups = 0;
    Extract(queue, true);
    queue.Cleanup();
    // Material 1 sits in just three slots by now, one each in renderers 0, 1 and 4, yet all nine
    // are looked up: a material change is not traced to the renderers that use it.
    EXPECT_EQ(s_Lookups, 9);
}
