#pragma once
// Fixture of the render-loop driver and forward-loop tests, over the common
// render-loop fixture (recording null device, fake shaders, applied passes
// recorded): a camera with its render loop, a shared renderer scene whose
// node queue the test fills by hand (nodes draw through a recording render
// function), cull results, and camera steps that record the skybox and the
// clear into the same event log as the draws. Everything made is released in
// TearDown, and the camera steps and the graphics caps come back (the
// camera, whose sort modes tests change, is destroyed).
#include <gtest/gtest.h>
#include <deque>
#include <string>
#include <vector>
#include "Runtime/Camera/PerObjectShaderParams.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

class ForwardLoopFixture : public RenderLoopTestBase
{
protected:
    // What a test node looks like; position is the centre of its bounds.
    struct NodeDesc
    {
        Shader* shader = nullptr;
        int customQueue = -1;
        Vector3f position = Vector3f(0, 0, 5);
        int shadowCastingMode = kShadowCastingOn;
        float sortingFudge = 0.0f;
        int materialKey = 1;
        int geometryID = 1;
        int subset = 0;
        uint16_t staticLightmapIndex = kLightmapIndexNone;
        bool batchable = false;
    };

    void SetUp() override
    {
        RenderLoopTestBase::SetUp();
        m_SavedCaps = GetGraphicsCaps();
        m_Camera = &MakeCamera();
        m_Loop = CreateRenderLoop(*m_Camera);
        m_Scene = new SharedRendererScene();
        s_Events = &m_Events;
        s_DrawSHAr = &m_DrawSHAr;
        s_DrawReflections = &m_DrawReflections;
        m_SavedSteps = GetRenderLoopCameraSteps();
        RenderLoopCameraSteps steps;
        steps.renderSkybox = [](Camera&) { s_Events->push_back("skybox"); };
        steps.clearNoSkybox = [](Camera&) { s_Events->push_back("clear"); };
        SetRenderLoopCameraSteps(steps);
        m_CullResults.sceneCullParameters.renderPath = kRenderPathForward;
    }
    void TearDown() override
    {
        if (IsInitializedRenderLoop(*m_Loop))
            CleanupAfterRenderLoop(*m_Loop);
        DeleteRenderLoop(m_Loop);
        m_Scene->queue.Cleanup();
        m_Scene->Release();
        // The camera's own steps, as the engine's start-up installed them.
        SetRenderLoopCameraSteps(m_SavedSteps);
        s_Events = nullptr;
        s_DrawSHAr = nullptr;
        s_DrawReflections = nullptr;
        GetGraphicsCaps() = m_SavedCaps;
        RenderLoopTestBase::TearDown();
    }

    Shader* MakeShaderWithModes(const std::vector<int>& lightModes, const std::string& queueTag = std::string())
    {
        FakeShaderDesc desc = FakeShaderWithLightModes("Test/Loop" + std::to_string(m_Kept.size()), lightModes);
        desc.subShaders[0].tags = queueTag;
        return MakeFakeShader(desc);
    }

    // A renderer node with one material slot per entry of descs' shaders
    // (all of the first desc's placement).
    uint32_t AddNode(const std::vector<NodeDesc>& slots)
    {
        const NodeDesc& first = slots.front();
        RenderNode node;
        node.sharedData.transformInfo.worldAABB = AABB(first.position, Vector3f(0.5f, 0.5f, 0.5f));
        node.sharedData.transformInfo.worldMatrix.SetTranslate(first.position);
        node.sharedData.flags.SetShadowCastingMode(first.shadowCastingMode);
        node.sharedData.lightmapIndex[kStaticLightmap] = first.staticLightmapIndex;
        node.sortingFudge = first.sortingFudge;
        node.geometryID = first.geometryID;
        node.materialCount = int32_t(slots.size());
        node.rendererSpecificFlags = first.batchable ? kRenderNodeBatchable : 0;
        node.renderCallback = &RecordDraw;
        m_MaterialInfos.emplace_back();
        m_Subsets.emplace_back();
        for (const NodeDesc& slot : slots)
        {
            // The queue's clean-up releases this reference.
            SharedMaterialData* data = new SharedMaterialData();
            data->shader = slot.shader;
            data->ownerInstanceID = slot.materialKey;
            m_MaterialInfos.back().push_back(RenderNodeMaterialInfo{ data, slot.customQueue });
            m_Subsets.back().push_back(slot.subset);
        }
        node.materials = m_MaterialInfos.back().data();
        node.subsetIndices = m_Subsets.back().data();
        return m_Scene->queue.AddNode(node);
    }
    uint32_t AddNode(const NodeDesc& desc) { return AddNode(std::vector<NodeDesc>{ desc }); }

    // A projector node after the renderer nodes, drawn at queue.
    void AddProjectorNode(int queue)
    {
        RenderNode node;
        node.perTypeWord = 1;
        node.layer = queue;
        node.renderCallback = &RecordProjector;
        const uint32_t renderers = m_Scene->queue.GetRendererNodeCount();
        const uint32_t projectors = m_Scene->queue.GetProjectorNodeCount();
        m_Scene->queue.AddNode(node);
        m_Scene->queue.SetNodeCounts(renderers, projectors + 1);
    }

    // An empty node queue and event log for the next case of a table.
    void ResetScene()
    {
        if (IsInitializedRenderLoop(*m_Loop))
            CleanupAfterRenderLoop(*m_Loop);
        m_Scene->queue.Cleanup();
        m_Events.clear();
    }
    void BeginRender()
    {
        if (IsInitializedRenderLoop(*m_Loop))
            CleanupAfterRenderLoop(*m_Loop);
        InitializeRenderLoopContext(m_Camera, *m_Scene, m_Loop);
    }
    void Render(RenderingPath path = kRenderPathForward)
    {
        BeginRender();
        DoRenderLoop(*m_Loop, path, m_CullResults, m_ShadowMapCache, false);
    }
    RenderLoopContext& Context() { return *m_Loop->m_Context; }
    Camera::CopiableState& CameraState() { return const_cast<Camera::CopiableState&>(m_Camera->GetCopiableState()); }

    static void RecordDraw(const RenderNodeQueue&, uint32_t nodeIndex, const ChannelAssigns&, int subset)
    {
        if (s_Events != nullptr)
            s_Events->push_back("draw " + std::to_string(nodeIndex) + "." + std::to_string(subset));
        // The probe lighting the draw sees (the caches write the device's table at once).
        if (s_DrawSHAr != nullptr)
            s_DrawSHAr->push_back(GetGfxDevice().GetBuiltinParamValues().vectors[kShaderVecSHAr]);
        // And the first reflection probe it samples.
        if (s_DrawReflections != nullptr)
            s_DrawReflections->push_back(GetGfxDevice().GetBuiltinParamValues().texEnvs[kShaderTexEnvSpecCube0].textureID.m_ID);
    }
    static void RecordProjector(const RenderNodeQueue&, uint32_t nodeIndex, const ChannelAssigns&, int)
    {
        if (s_Events != nullptr)
            s_Events->push_back("projector " + std::to_string(nodeIndex));
    }
    std::vector<std::string> Draws() const
    {
        std::vector<std::string> draws;
        for (const std::string& e : m_Events)
            if (e.rfind("draw ", 0) == 0)
                draws.push_back(e);
        return draws;
    }

    Camera* m_Camera = nullptr;
    RenderLoop* m_Loop = nullptr;
    SharedRendererScene* m_Scene = nullptr;
    CullResults m_CullResults;
    ShadowMapCache m_ShadowMapCache;
    std::vector<std::string> m_Events;
    std::vector<Vector4f> m_DrawSHAr;
    std::vector<uint32_t> m_DrawReflections;
    // One array per node, kept where the node points.
    std::deque<std::vector<RenderNodeMaterialInfo> > m_MaterialInfos;
    std::deque<std::vector<int32_t> > m_Subsets;
    GraphicsCaps m_SavedCaps;
    RenderLoopCameraSteps m_SavedSteps;
    static inline std::vector<std::string>* s_Events = nullptr;
    static inline std::vector<Vector4f>* s_DrawSHAr = nullptr;
    static inline std::vector<uint32_t>* s_DrawReflections = nullptr;
};
