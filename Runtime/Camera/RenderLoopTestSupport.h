#pragma once
// Fixtures of the render-loop tests (batch renderer, per-object built-in
// values, forward loop): the camera fixture's engine and recording null
// device, with every draw snapshotted (built-in values, world matrix and the
// keywords of the last applied pass) and every applied pass recorded;
// shaders described in code (FakeShaderBuilder.h) parsed with stand-in
// programs; materials and their acquired shared data released after the
// test; render nodes built by hand whose callbacks record what they were
// asked to draw. Everything a test changes comes back in TearDown.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/FakeShaderBuilder.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"

// One draw a node callback was asked for.
struct RecordedNodeDraw
{
    enum Kind { kSingle, kMotionVectors, kBatch };
    Kind kind;
    // Which of the recording functions drew (tests give nodes different ones).
    int function;
    std::vector<uint32_t> nodes;
    std::vector<int> subsets;
    bool allowDynamicBatching;
    // The log size of the device when the callback ran, and the x
    // translation of its world matrix then.
    size_t deviceCallCount;
    float worldX;
    // The device's built-in vectors when the callback ran.
    std::vector<Vector4f> builtinVectors;
};

// As text: "S1:2" a single draw of node 2 by function 1, "M0:4" a
// motion-vector draw, "B0:0,1" a batch of nodes 0 and 1.
inline std::string DescribeDraw(const RecordedNodeDraw& draw)
{
    std::string text = draw.kind == RecordedNodeDraw::kSingle ? "S" : draw.kind == RecordedNodeDraw::kMotionVectors ? "M" : "B";
    text += std::to_string(draw.function) + ":";
    for (size_t i = 0; i < draw.nodes.size(); i++)
        text += (i == 0 ? "" : ",") + std::to_string(draw.nodes[i]);
    return text;
}

// Node callbacks that log into RecordedNodeDraws(); RecordingNodeFunctions<N> gives
// distinct functions, so a node with another N splits a batch.
inline std::vector<RecordedNodeDraw>& RecordedNodeDraws()
{
    static std::vector<RecordedNodeDraw> s_Draws;
    return s_Draws;
}
// Every recorded draw as DescribeDraw gives it.
inline std::vector<std::string> DescribeRecordedDraws()
{
    std::vector<std::string> out;
    for (const RecordedNodeDraw& draw : RecordedNodeDraws())
        out.push_back(DescribeDraw(draw));
    return out;
}
inline size_t RecordingDeviceCallCount()
{
    GfxDeviceNull* device = IsGfxDevice() ? dynamic_cast<GfxDeviceNull*>(&GetGfxDevice()) : nullptr;
    return device != nullptr ? device->GetCalls().size() : 0;
}
inline float RecordingDeviceWorldX()
{
    return IsGfxDevice() ? GetGfxDevice().GetWorldMatrix().Get(0, 3) : 0.0f;
}
inline std::vector<Vector4f> RecordingDeviceVectors()
{
    if (!IsGfxDevice())
        return {};
    const BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    return std::vector<Vector4f>(values.vectors, values.vectors + kShaderVecCount);
}
template<int N>
struct RecordingNodeFunctions
{
    static void Single(const RenderNodeQueue&, uint32_t node, const ChannelAssigns&, int subset)
    {
        RecordedNodeDraws().push_back(RecordedNodeDraw{ RecordedNodeDraw::kSingle, N, { node }, { subset }, false, RecordingDeviceCallCount(), RecordingDeviceWorldX(), RecordingDeviceVectors() });
    }
    static void MotionVectors(const RenderNodeQueue&, uint32_t node, const ChannelAssigns&, int subset)
    {
        RecordedNodeDraws().push_back(
            RecordedNodeDraw{ RecordedNodeDraw::kMotionVectors, N, { node }, { subset }, false, RecordingDeviceCallCount(), RecordingDeviceWorldX(), RecordingDeviceVectors() });
    }
    static void Batch(const RenderNodeQueue&, const RenderMultipleData& data, const ChannelAssigns&)
    {
        RecordedNodeDraw draw{ RecordedNodeDraw::kBatch, N, {}, {}, data.allowDynamicBatching, RecordingDeviceCallCount(), RecordingDeviceWorldX(), RecordingDeviceVectors() };
        for (uint32_t i = 0; i < data.count; i++)
        {
            draw.nodes.push_back(data.items[i].nodeIndex);
            draw.subsets.push_back(data.items[i].subMeshIndex);
        }
        RecordedNodeDraws().push_back(draw);
    }
};

// A node drawn by RecordingNodeFunctions<N>, batchable or not, placed at x.
template<int N = 0>
RenderNodeQueue::Node MakeRecordingNode(bool batchable = true, float x = 0.0f)
{
    RenderNodeQueue::Node node;
    node.sharedData.flags.SetRendererType(kRendererMesh);
    node.sharedData.transformInfo.worldMatrix.SetTranslate(Vector3f(x, 0, 0));
    node.renderCallback = &RecordingNodeFunctions<N>::Single;
    node.renderMotionVectorsCallback = &RecordingNodeFunctions<N>::MotionVectors;
    node.batchRenderCallback = &RecordingNodeFunctions<N>::Batch;
    node.rendererSpecificFlags = batchable ? kRenderNodeBatchable : 0;
    return node;
}

// The same with the function chosen at run time (0, 1 or 2).
inline RenderNodeQueue::Node MakeRecordingNodeOf(int function, bool batchable = true, float x = 0.0f)
{
    switch (function)
    {
        case 1: return MakeRecordingNode<1>(batchable, x);
        case 2: return MakeRecordingNode<2>(batchable, x);
        default: return MakeRecordingNode<0>(batchable, x);
    }
}

class RenderLoopTestBase : public CameraTestBase
{
protected:
    void SetUp() override
    {
        CameraTestBase::SetUp();
        m_HadSharedPassContext = g_SharedPassContext != nullptr;
        ShaderPassContextInitialize();
        SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
        m_GrabCaps.reset(new GrabPassCapsScope());
        m_Error = MakeFakeShader(FakeShaderWithLightModes("Hidden/InternalErrorShader", { Prismel::kLightModeAlways }));
        Shader::SetDefaultShaderForTests(m_Error);
        m_Device.SetSnapshotDraws(true);
        m_Passes.reset(new ApplyPassRecorder(&m_Device));
        RecordedNodeDraws().clear();
    }
    void TearDown() override
    {
        m_Passes.reset();
        m_Device.SetSnapshotDraws(false);
        m_Device.ClearDrawSnapshots();
        RecordedNodeDraws().clear();
        for (SharedMaterialData* data : m_Acquired)
            data->Release();
        m_Acquired.clear();
        Shader::HandleShadersWithErrors();
        for (auto it = m_Kept.rbegin(); it != m_Kept.rend(); ++it)
            DestroySingleObject(*it);
        m_Kept.clear();
        Shader::SetDefaultShaderForTests(nullptr);
        SetGpuProgramFactory(nullptr);
        m_GrabCaps.reset();
        if (!m_HadSharedPassContext)
            ShaderPassContextCleanup();
        CameraTestBase::TearDown();
    }

    Shader* MakeFakeShader(const FakeShaderDesc& desc)
    {
        Shader* shader = MakeShaderObject<Shader>();
        m_Kept.push_back(shader);
        // The stand-in programs are nothing a device could build: hush that.
        ConsoleCapture quiet;
        shader->SetScript(core::string(BuildFakeShaderText(desc).c_str()));
        return shader;
    }
    Material* MakeMaterial(Shader* shader)
    {
        Material* material = MakeShaderObject<Material>();
        m_Kept.push_back(material);
        material->Reset();
        material->SetShader(shader);
        return material;
    }
    // The material's shared data, held until the test ends.
    SharedMaterialData* Acquire(Material& material)
    {
        m_Acquired.push_back(material.AcquireSharedMaterialData());
        return m_Acquired.back();
    }
    // Null when the shader has no such pass.
    static Prismel::Pass* PassOf(Shader* shader, int passIndex, int subShader = -1)
    {
        Prismel::IntShader* runtime = shader->GetRuntimeShader();
        const int index = subShader < 0 ? runtime->GetActiveSubShaderIndex() : subShader;
        if (index >= runtime->GetSubShaderCount() || passIndex < 0 || passIndex >= runtime->GetSubShader(index).GetValidPassCount())
            return nullptr;
        return runtime->GetSubShader(index).GetPass(passIndex);
    }
    size_t CountCalls(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& call : m_Device.GetCalls())
            n += call.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    Shader* m_Error = nullptr;
    std::unique_ptr<ApplyPassRecorder> m_Passes;
    std::vector<Object*> m_Kept;
    std::vector<SharedMaterialData*> m_Acquired;
    bool m_HadSharedPassContext = false;
    std::unique_ptr<GrabPassCapsScope> m_GrabCaps;
};
