/*
 * Turns the draws of one render loop into batched calls and single draws. ApplyShaderPass sets a
 * pass up and keeps its channels and flags; Add then queues an instance or draws it at once, and
 * RenderBatch calls the node callbacks. The queue holds only instances that share both callbacks
 * and the current pass, so it must be flushed before another pass is applied or a built-in value
 * changes. Built-in values travel beside it: the setters write the device's table and a sheet, and
 * Add hands that sheet over before it queues or draws.
 */
#include "Runtime/Camera/BatchRenderer.h"
#include <algorithm>
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kBatchRendererFlushMarker("BatchRenderer.Flush");

    Prismel::FastPropertyName BuiltinName(int32_t kind, int index)
    {
        Prismel::FastPropertyName name;
        name.index = kind | index;
        return name;
    }

    // A shader that disables batching outright makes each of its instances a
    // draw of its own; without a channel assignment nothing is drawn at all.
    bool PassAllowsBatching(const ChannelAssigns* channels, const Shader* shader)
    {
        if (channels == nullptr)
            return false;
        // A shader without a runtime shader has no batching setting to read and counts as allowed.
        const Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        return runtime == nullptr || runtime->GetDisableBatching() != Prismel::IntShader::kBatchingDisabled;
    }
}

ApplyBuiltinInstanceProperty::ApplyBuiltinInstanceProperty() : m_Sheet(kMemTempAlloc)
{
}

void ApplyBuiltinInstanceProperty::Init(GfxDevice& device)
{
    m_Device = &device;
    m_Values = &device.GetBuiltinParamValues();
}

void ApplyBuiltinInstanceProperty::SetVectorParam(BuiltinShaderVectorParam index, const Vector4f& value)
{
    m_Values->vectors[index] = value;
    const Prismel::FastPropertyName name = BuiltinName(Prismel::FastPropertyName::kBuiltinVector, index);
    // A second change before the next draw replaces the first rather than
    // queueing the name twice: merge the queue so the value is found in place.
    if (m_Sheet.HasQueuedProperty(name, ShaderPropertySheet::kPropertyVector))
        m_Sheet.FlushQueue();
    m_Sheet.SetVectorQueued(name, value, ShaderPropertySheet::kSetFlagNone);
    m_Queued = true;
}

void ApplyBuiltinInstanceProperty::SetTexEnv(BuiltinShaderTexEnvParam index, TextureDimension dimension, TextureID texture)
{
    const Prismel::FastPropertyName name = BuiltinName(Prismel::FastPropertyName::kBuiltinTexEnv, index);
    m_Values->texEnvs[index].SetTextureInfo(texture, dimension, name);
    m_Sheet.SetTextureWithNoAuxiliaryProperties(name, texture, dimension);
    m_Queued = true;
}

void ApplyBuiltinInstanceProperty::SetMatrixParam(int index, const Matrix4x4f& value)
{
    m_Values->matrices[index] = value;
    m_Sheet.SetMatrix(BuiltinName(Prismel::FastPropertyName::kBuiltinMatrix, index), value);
    m_Queued = true;
}

void ApplyBuiltinInstanceProperty::Flush()
{
    if (!m_Queued)
        return;
    // Queued vectors must be merged into the sheet first. The sheet is emptied right after the
    // hand-over, so the device has to have its own copy by then.
    m_Sheet.FlushQueue();
    m_Device->SetShaderPropertiesCopied(m_Sheet);
    m_Sheet.Clear(true);
    m_Queued = false;
}

void ApplyBuiltinInstanceProperty::Reserve(unsigned count)
{
    // Queued names move into the sheet when merged, so they count too: 3 set, 2 queued and a count
    // of 4 reserve room for 9.
    m_Sheet.ReservePropertyCount(unsigned(m_Sheet.GetPropertyCount()) + unsigned(m_Sheet.GetQueuedCount()) + count);
}

void ApplyBuiltinInstanceProperty::Discard()
{
    m_Sheet.Clear(true);
    m_Queued = false;
}

BatchRenderer::BatchRenderer(RenderLoopStats& stats, const RenderNodeQueue& queue, bool dynamicBatching, bool)
    : m_Instances(kMemTempAlloc), m_DynamicBatching(dynamicBatching), m_Stats(stats), m_Queue(queue)
{
    // The device current at construction is kept, so it must outlive this object.
    m_PerInstanceProperties.Init(GetGfxDevice());
    m_Instances.reserve(kInitialInstanceCapacity);
}

BatchRenderer::~BatchRenderer()
{
    // Every loop flushes at the end of its job; what is left here would be
    // drawn by no one.
    Assert(m_Instances.empty());
}

// A missing material or pass, or a failed set-up, leaves m_Channels null, and Add then drops its
// instances. Nothing is flushed here: instances still waiting would be drawn with the new pass's
// channels, so Flush has to come first.
void BatchRenderer::ApplyShaderPass(ShaderPassContext& context, const SharedMaterialData* material, Shader* shader, Prismel::Pass* pass,
    int passIndex, BatchingFlags, bool multiPass, const Prismel::GrabPasses* grabPasses)
{
    m_Channels = nullptr;
    if (material != nullptr && pass != nullptr)
        m_Channels = ApplyMaterialPassAndKeywordsWithCache(*material, context, shader, pass, passIndex,
            pass->GetPassType() == Prismel::Pass::kPassNormal, grabPasses, nullptr);
    m_Flags = 0;
    if (PassAllowsBatching(m_Channels, shader))
        m_Flags |= kPassAllowsBatching;
    if (multiPass)
        m_Flags |= kPassOfMultiPassObject;
}

namespace
{
    bool s_MeshRunPieces = true;
}

void BatchRenderer::SetMeshRunPieces(bool enabled)
{
    s_MeshRunPieces = enabled;
}

void BatchRenderer::Add(const BatchInstanceData& instance)
{
    if (m_Channels == nullptr)
    {
        m_PerInstanceProperties.Discard();
        return;
    }
    // Callers flush queued instances before changing a value, so values found here belong to this
    // instance and those after it, not to ones still waiting.
    m_PerInstanceProperties.Flush();

    const RenderNodeQueue::Node& node = m_Queue.GetNode(instance.nodeIndex);
    // A run holds one pair of callbacks; RenderBatch relies on that when it uses the first node's
    // batched function for all of them.
    if (node.renderCallback != m_SingleCallback || node.batchRenderCallback != m_BatchCallback)
    {
        Flush();
        m_SingleCallback = node.renderCallback;
        m_BatchCallback = node.batchRenderCallback;
    }
    // Earlier instances go out before this one is drawn alone, which keeps the draw order.
    if ((m_Flags & kPassAllowsBatching) == 0 || (node.rendererSpecificFlags & kRenderNodeBatchable) == 0 || node.batchRenderCallback == nullptr)
    {
        Flush();
        RenderBatch(&instance, 1, *m_Channels);
        m_PropertyIdentity[0] = node.customPropertiesIdentity[0];
        m_PropertyIdentity[1] = node.customPropertiesIdentity[1];
        return;
    }
    if (m_Instances.empty())
    {
        m_PropertyIdentity[0] = node.customPropertiesIdentity[0];
        m_PropertyIdentity[1] = node.customPropertiesIdentity[1];
    }
    m_Instances.push_back(instance);
    if (m_Instances.size() >= kMeshRunPieceInstances + kMeshRunPieceKept)
        HandOverMeshRunPiece();
}

void BatchRenderer::HandOverMeshRunPiece()
{
    // The mesh function draws such a run one instance at a time, each with
    // the same calls whichever piece it is in: no dynamic batch can form, a
    // node outside any static batch joins none before it, and a run of nodes
    // without custom properties sets none up at its start. The last
    // instances stay queued, so the run's rest is never a lone instance
    // (which would take the single-draw path instead).
    if (!s_MeshRunPieces || m_DynamicBatching)
        return;
    // With 130 queued, the piece is instances 0 to 127 and next is 128. While next lies in a
    // static batch or has custom properties nothing is handed over, and the boundary moves on by
    // one with the following Add, so a piece can exceed 128. Custom properties on the first node
    // hold the whole run back.
    const size_t piece = m_Instances.size() - kMeshRunPieceKept;
    const RenderNodeQueue::Node& first = m_Queue.GetNode(m_Instances[0].nodeIndex);
    const RenderNodeQueue::Node& next = m_Queue.GetNode(m_Instances[piece].nodeIndex);
    if (first.batchRenderCallback != &RenderMultipleMeshes || next.staticBatchIndex != 0 || first.sharedData.customProperties != nullptr ||
        next.sharedData.customProperties != nullptr)
        return;
    RenderBatch(m_Instances.data(), static_cast<unsigned>(piece), *m_Channels);
    // The kept instances become the head of the queue, so the next piece tests the former next as
    // its first node.
    std::copy(m_Instances.begin() + piece, m_Instances.end(), m_Instances.begin());
    m_Instances.resize_uninitialized(kMeshRunPieceKept);
}

void BatchRenderer::Flush()
{
    PROFILER_AUTO(kBatchRendererFlushMarker, nullptr);
    if (m_Instances.empty())
        return;
    // The instances were queued under a pass that had an assignment.
    RenderBatch(m_Instances.data(), static_cast<unsigned>(m_Instances.size()), *m_Channels);
    m_Instances.resize_uninitialized(0);
}

// Leaves m_Channels and m_Flags as they are and does not flush queued instances, so the queue
// should be empty before the call; otherwise they would be drawn after this pass has replaced
// theirs on the device.
void BatchRenderer::RenderSingleWithPass(ShaderPassContext& context, const SharedMaterialData* material, Shader* shader, Prismel::Pass* pass,
    int passIndex, const Prismel::GrabPasses* grabPasses, unsigned nodeIndex, int subset, bool useMotionVectorFunction)
{
    const ChannelAssigns* channels = nullptr;
    if (material != nullptr && pass != nullptr)
        channels = ApplyMaterialPassAndKeywordsWithCache(*material, context, shader, pass, passIndex, true, grabPasses, nullptr);
    m_PerInstanceProperties.Flush();
    if (channels == nullptr)
        return;
    const RenderNodeQueue::Node& node = m_Queue.GetNode(nodeIndex);
    if (useMotionVectorFunction && node.renderMotionVectorsCallback != nullptr)
    {
        SetupObjectMatrix(node.GetWorldMatrix(), node.GetTransformType());
        node.renderMotionVectorsCallback(m_Queue, nodeIndex, *channels, subset);
        m_Stats.singleDraws++;
        return;
    }
    const BatchInstanceData instance = { nodeIndex, subset };
    RenderBatch(&instance, 1, *channels);
}

void BatchRenderer::RenderBatch(const BatchInstanceData* instances, unsigned count, const ChannelAssigns& channels)
{
    if (count == 0)
        return;
    const RenderNodeQueue::Node& first = m_Queue.GetNode(instances[0].nodeIndex);
    // A run of one comes here even when its node could batch. The object matrix is set for this
    // path only; a batched function places its instances itself.
    if (count == 1)
    {
        SetupObjectMatrix(first.GetWorldMatrix(), first.GetTransformType());
        if (first.renderCallback != nullptr)
            first.renderCallback(m_Queue, instances[0].nodeIndex, channels, instances[0].subMeshIndex);
        m_Stats.singleDraws++;
        return;
    }
    RenderMultipleData batch;
    batch.items = instances;
    batch.count = count;
    batch.allowDynamicBatching = m_DynamicBatching && (m_Flags & kPassOfMultiPassObject) == 0;
    // Not null here: Add queues only nodes that have a batched function.
    first.batchRenderCallback(m_Queue, batch, channels);
    m_Stats.batches++;
    m_Stats.batchedInstances += count;
}
