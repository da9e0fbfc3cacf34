// The per-frame skinning of SkinnedMeshRenderer: preparing the job records,
// skinning on the device or as CPU geometry jobs into the renderer's own
// vertex buffer, the render nodes and their draws, baking, and the cloth
// exchange.
#include <algorithm>
#include <cstring>
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GPUSkinPoseBuffer.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include "Runtime/Dynamics/SkinnedClothInterface.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Mesh/SkinningScratch.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kProfileUpdate("MeshSkinning.Update");
    const ProfilerInformation kProfilePrepare("MeshSkinning.Prepare");
    const ProfilerInformation kProfileSkinOnGPU("MeshSkinning.SkinOnGPU");
    const ProfilerInformation kProfileUpdateImmediate("MeshSkinning.UpdateImmediate");
    const ProfilerInformation kProfileAllocVertexBuffer("MeshSkinning.AllocVertexBuffer");
    const ProfilerInformation kProfileRender("MeshSkinning.Render");

    // Adapter from the geometry-job signature to the skinning job. SkinMesh stores the address of
    // info->geometryJob in the instruction, and the cast turns it back into the whole record, so
    // geometryJob has to stay the first member of SkinMeshInfo.
    void DeformSkinnedMeshGeometryJob(GeometryJobData* data)
    {
        // The job record starts with its geometry-job view.
        DeformSkinnedMeshJob(reinterpret_cast<SkinMeshInfo*>(data));
    }

    // PrepareSkinnedVertexBuffer compares this result with the buffer's present mode, so a
    // renderer that changes between device and CPU skinning gets new storage even when the size
    // stays the same.
    GfxBufferMode SkinnedBufferMode(GfxDevice& device, bool gpuSkinned)
    {
        if (gpuSkinned)
            return GfxBufferMode(SkinnedMeshRenderer::kSkinBufferModeDevice);
        const GfxDeviceRenderer renderer = device.GetRenderer();
        if (renderer == 0)
            return kGfxBufferModeStream;
        // Both halves must hold: a GL renderer without the map-range capability falls through to
        // the dynamic mode.
        if ((renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x || renderer == kGfxRendererOpenGLCore) &&
            GetGraphicsCaps().gles.hasMapBufferRangeForDynamics)
            return kGfxBufferModeStream;
        return kGfxBufferModeDynamic;
    }

    bool HasBoneWeights(const Mesh& mesh)
    {
        return !mesh.GetSkinningData().m_Skin.empty();
    }
}

bool SkinnedMeshRenderer::DoesQualifyForGPUSkinning() const
{
    // A renderer with cloth is kept off the device path because the cloth reads and writes the
    // skinned vertices in CPU memory. PrepareSkinCommon adds conditions of its own: real bone
    // skinning, no active blend shape and a caller that allows it.
    return m_Cloth == nullptr && m_GPUSkinPoseBuffer != nullptr && GetGPUSkinningAllowed() && GetGraphicsCaps().hasGPUSkinning;
}

bool SkinnedMeshRenderer::PrepareSkinnedVertexBuffer(GfxDevice& device, bool gpuSkinned, uint32_t bytes)
{
    // Render nodes can still hold the buffer of an earlier frame, since AddAsRenderNode passes it
    // to their data, so an existing one goes through Unshare before it is written again. The
    // result must be stored back, as it may be another holder.
    if (m_SkinnedVertices == nullptr)
        m_SkinnedVertices = SharedGfxBuffer::Create(device.CreateVertexBuffer());
    else
        m_SkinnedVertices = SharedGfxBuffer::Unshare(m_SkinnedVertices);
    GfxBuffer* buffer = m_SkinnedVertices->GetBuffer();
    if (buffer == nullptr)
        return false;
    const GfxBufferMode mode = SkinnedBufferMode(device, gpuSkinned);
    // Storage is renewed only on a change of mode or size, or after a loss. Three vertices with a
    // stride of 24 need 72 bytes; the next frame asks for 72 again and skips the update.
    if (buffer->GetMode() != mode || buffer->IsLost() || buffer->GetBufferSize() != bytes)
    {
        PROFILER_AUTO(kProfileAllocVertexBuffer, this);
        // No initial data is passed: the skinning that follows fills the buffer.
        device.UpdateBuffer(buffer, mode, kGfxBufferLabelDefault, bytes, nullptr, 0);
    }
    return true;
}

SkinMeshInfo* SkinnedMeshRenderer::PrepareSkin(int flags, JobBatchDispatcher* dispatcher)
{
    // The source buffer is looked up afterwards because only the common preparation knows whether
    // the device path was chosen and how many bones per vertex apply. BakeMesh and UpdateClothData
    // call the common part directly; they do not allow the device path and so need no such buffer.
    SkinMeshInfo* info = PrepareSkinCommon(flags, dispatcher);
    if (info != nullptr && info->gpuSkinning)
        info->gpuSourceBuffer = m_CachedMesh->QueryGpuSkinSourceBuffer(info->bonesPerVertex);
    return info;
}

// An optimized skeleton's matrices come from its animator's pose: a job
// after the animator's pose jobs, whose fence then guards the pose for
// later writers and the record's matrices for the deformation.
bool SkinnedMeshRenderer::ScheduleAnimatorSkinMatrices(SkinMeshInfo& info, int bones)
{
    IAnimation* animation = GetIAnimation();
    CalculateSkinMatricesTask* task = animation != nullptr ? CreateSkinMatricesTask(info.cachedPose, bones, true, false) : nullptr;
    // A false return makes PrepareSkinCommon free the record and give up on the renderer for this
    // pass.
    if (task == nullptr)
        return false;
    JobFence* poseFence = animation->GetReadWriteGlobalSpaceSkeletonPoseFence(*task->animator);
    const JobFence noPoseJobs;
    // The dependency is read from the pose fence before that fence is overwritten below; the other
    // order would lose the wait for the animator's pose jobs. Without a pose fence the empty one
    // stands in and there is nothing to wait for.
    ScheduleJobDependsInternal(m_SkinMatricesFence, gCalculateAnimatorSkinMatricesFunc, task, poseFence != nullptr ? *poseFence : noPoseJobs);
    if (poseFence != nullptr)
        *poseFence = m_SkinMatricesFence;
    info.fence = m_SkinMatricesFence;
    return true;
}

// Chooses between bones, blend shapes and the device path, then allocates one record and fills it.
// The caller owns a non-null result and must deallocate it or pass it to SkinMesh. Null means
// there is nothing to skin; a record with boneCount 0 is still valid and is deformed without
// bones. Each failure after the allocation frees the record before returning.
SkinMeshInfo* SkinnedMeshRenderer::PrepareSkinCommon(int flags, JobBatchDispatcher* dispatcher)
{
    (void)dispatcher;
    // Cleared before anything can fail, so a mesh that cannot be prepared does not keep the
    // request pending through this flag.
    m_NeedsImmediateSkin = false;
    if (m_CachedMesh == nullptr || m_CachedMesh->GetSubMeshCount() == 0)
        return nullptr;
    Mesh& mesh = *m_CachedMesh;
    int bones = GetBindposeCount();
    const int weights = GetValidBlendShapeWeightCount();
    bool boneSkinning = false;
    bool blendShapes = false;
    if (bones > 0)
    {
        // Checked before a record exists, because an influence with an index past the bind poses
        // would read beyond the matrix array during deformation.
        if (!mesh.VerifyBoneIndices(bones))
        {
            ErrorStringObject("Bone influences do not match bones.", this);
            return nullptr;
        }
        if (IsOptimized())
        {
            // An unbound skeleton is bound again, with its message, at
            // every preparation.
            GetOptBones();
        }
        else if (m_Bones.size() != size_t(bones))
        {
            // A stored bone list of another length than the bind poses
            // cannot be skinned: matrices past either would be read.
            ErrorStringObject("Bones do not match bindpose.", this);
        }
        // Must come after the GetOptBones call above, which fills the optimized indices. If they
        // are still empty, or the bone list has the wrong length, the mesh drops to the path
        // without bones instead of failing.
        boneSkinning = HasBoneWeights(mesh) && (IsOptimized() ? !m_OptimizedBoneIndices.empty() : m_Bones.size() == size_t(bones));
        blendShapes = boneSkinning && weights > 0;
    }
    if (!boneSkinning)
    {
        // The bone count is reset so that the allocation and the record agree that no bone
        // matrices are used, whatever number of bind poses the mesh has.
        bones = 0;
        blendShapes = !mesh.GetBlendShapeData().channels.empty();
    }
    const int blendCount = blendShapes ? weights : 0;
    // Any active blend shape forces the CPU path, even when the device could skin the bones.
    const bool gpu = boneSkinning && !blendShapes && (flags & kPrepareAllowGPU) != 0 && DoesQualifyForGPUSkinning();

    const VertexData& vertexData = mesh.GetVertexData();
    // Remembered for BakeMesh, which gives its target the same channels.
    m_SourceChannels = vertexData.GetChannelMask();
    SkinMeshInfo* info = SkinMeshInfo::Allocate(bones, blendCount, weights == 0 || m_Cloth != nullptr);
    info->boneCount = bones;
    info->blendShapeCount = blendCount;
    info->gpuSkinning = gpu;
    info->vertexCount = int32_t(mesh.GetVertexCount());

    if (boneSkinning)
    {
        info->bonesPerVertex = GetBonesPerVertexCount();
        info->influences = mesh.GetSkinInfluence(info->bonesPerVertex);
        // Matrices are relative to the root bone without its scale. Ordinary bones are calculated
        // right away on this thread, while an optimized skeleton only has its job scheduled, so
        // its matrices may not be read before info->fence has completed.
        const bool matrices = info->influences != nullptr &&
            (IsOptimized() ? ScheduleAnimatorSkinMatrices(*info, bones)
                           : CalculateSkinningMatrices(GetActualRootBone().GetWorldToLocalMatrixNoScale(), info->cachedPose, bones));
        if (!matrices)
        {
            SkinMeshInfo::Deallocate(info);
            return nullptr;
        }
    }
    else if (m_Cloth != nullptr && info->cachedPose != nullptr)
    {
        // A cloth mesh without bones gets a single matrix: the 3x3 part is the root's world scale
        // and the translation stays zero, so the cloth receives scaled vertices that have not been
        // moved to the root's position.
        info->cachedPose[0].SetIdentity();
        const Matrix3x3f scale = GetActualRootBone().GetWorldScale();
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                info->cachedPose[0].Get(r, c) = scale.Get(r, c);
    }
    else
        info->cachedPose = nullptr;

    if (blendCount > 0)
    {
        // The count reaches one past the last weight that is on. With weights 0, 5, 0 it is 2, so
        // slot 0 is copied along with slot 1 and the indices still match the mesh's channels.
        std::copy(m_BlendShapeWeights.begin(), m_BlendShapeWeights.begin() + blendCount, info->blendShapeWeights);
        info->blendShapeData = &mesh.GetBlendShapeData();
    }

    const StreamInfo& stream = vertexData.GetStream(0);
    info->source = vertexData.GetDataPtr() != nullptr ? vertexData.GetDataPtr() + stream.offset : nullptr;
    // Source and destination share one stride, so the output keeps the layout of stream 0 and its
    // size is the vertex count times this stride.
    info->sourceStride = info->destinationStride = stream.stride;

    if ((flags & kPrepareNoVertexBuffer) == 0 && IsGfxDevice())
    {
        if (!PrepareSkinnedVertexBuffer(GetUncheckedGfxDevice(), gpu, uint32_t(info->vertexCount) * stream.stride))
        {
            SkinMeshInfo::Deallocate(info);
            return nullptr;
        }
    }
    // The device path needs none of the CPU fields filled in below.
    if (gpu)
        return info;

    const ChannelInfo& normal = vertexData.GetChannel(kShaderChannelNormal);
    const ChannelInfo& tangent = vertexData.GetChannel(kShaderChannelTangent);
    // Only channels of stream 0 travel with the positions.
    info->skinNormals = normal.IsValid() && normal.stream == 0;
    info->skinTangents = tangent.IsValid() && tangent.stream == 0;
    // Offset 0 does not mean that the channel is absent; readers have to test skinNormals and
    // skinTangents, as ReadSkinningDataForCloth does.
    info->normalOffset = info->skinNormals ? normal.offset : 0;
    info->tangentOffset = info->skinTangents ? tangent.offset : 0;

    if (flags & kPrepareSkinToCloth)
    {
        // The cloth copy belongs to the renderer and not to the record, so it outlives the record
        // and UploadCloths can read it later. The next cloth preparation resizes and overwrites
        // it.
        m_ClothVertices.resize_uninitialized(size_t(stream.stride) * size_t(info->vertexCount));
        info->destination = m_ClothVertices.data();
    }
    return info;
}

SkinMeshInfo* SkinnedMeshRenderer::PrepareSkinCustom(const Matrix4x4f& matrix)
{
    // The caller supplies the root matrix and must have a cached mesh. The record carries matrices
    // and influences, but this path sets no vertex source, destination or buffer. The caller owns
    // the result.
    const int bones = GetBindposeCount();
    if (bones < 1 || !HasBoneWeights(*m_CachedMesh) || (IsOptimized() && GetOptBones().empty()))
        return nullptr;
    if (!m_CachedMesh->VerifyBoneIndices(bones))
    {
        ErrorStringObject("Bone influences do not match bones.", this);
        return nullptr;
    }
    const int weights = GetValidBlendShapeWeightCount();
    SkinMeshInfo* info = SkinMeshInfo::Allocate(bones, weights, weights == 0);
    info->boneCount = bones;
    info->blendShapeCount = weights;
    info->vertexCount = int32_t(m_CachedMesh->GetVertexCount());
    info->bonesPerVertex = GetBonesPerVertexCount();
    info->influences = m_CachedMesh->GetSkinInfluence(info->bonesPerVertex);
    // Unresolved bones leave identities; the emitter uses what there is.
    for (int i = 0; i < bones; i++)
        info->cachedPose[i].SetIdentity();
    CalculateSkinningMatrices(matrix, info->cachedPose, bones);
    return info;
}

void SkinnedMeshRenderer::EndCurrentSkinningInstance()
{
    if (m_CurrentSkinningInstance == 0)
        return;
    // The ID goes back to the device once, because it is set to 0 right afterwards and 0 means
    // that no skinning is outstanding.
    if (IsGfxDevice())
        GetUncheckedGfxDevice().PutGeometryJobFence(m_CurrentSkinningInstance);
    m_CurrentSkinningInstance = 0;
}

// Takes over the record in every case: it is freed on the spot when there is no buffer or when the
// device skins it, and otherwise handed on through a new instruction. The instruction array must
// have room for one more entry, and the caller schedules the batch.
void SkinnedMeshRenderer::SkinMesh(SkinMeshInfo* info, bool lastGpuInstance, GfxDevice& device, GeometryJobInstruction* instructions, int& count)
{
    // The previous ID has to be given back before a new one replaces it below.
    EndCurrentSkinningInstance();
    if (m_SkinnedVertices == nullptr || m_SkinnedVertices->GetBuffer() == nullptr)
    {
        // Prepared without a device buffer: nothing to skin into.
        SkinMeshInfo::Deallocate(info);
        return;
    }
    if (info->gpuSkinning)
    {
        // An optimized skeleton's matrices may still be in the making on a job; uploading them
        // before the fence completes would send unfinished data.
        SyncFence(info->fence);
        device.UpdateSkinPoseBuffer(m_GPUSkinPoseBuffer, info->cachedPose, info->boneCount);
        {
            PROFILER_AUTO(kProfileSkinOnGPU, this);
            MeshBuffers buffers;
            // Only the channels of stream 0 are requested, since the skinned buffer has exactly
            // that layout.
            const uint32_t streamChannels = m_CachedMesh->GetVertexData().GetStream(0).channelMask;
            if (m_CachedMesh->GetMeshBuffers(buffers, streamChannels) && buffers.vertexStreamCount > 0)
                device.SkinOnGPU(buffers.vertexStreams[0], info->gpuSourceBuffer, m_GPUSkinPoseBuffer, m_SkinnedVertices->GetBuffer(),
                                 info->vertexCount, info->bonesPerVertex, streamChannels, lastGpuInstance);
        }
        SkinMeshInfo::Deallocate(info);
        return;
    }
    // The record points into the mesh's vertex data and its job can run after this call returns,
    // so it takes hold of the shared data first.
    info->meshData = m_CachedMesh->AcquireSharedMeshData();
    const UniqueSmallID id = device.GetGeometryJobFenceIDs().CreateID();
    m_CurrentSkinningInstance = id;
    GfxBuffer* target = m_SkinnedVertices->GetBuffer();
    // Slots are filled without gaps. Of three records with the second skinned by the device, the
    // first and third take slots 0 and 1 and count ends at 2.
    GeometryJobInstruction& instruction = instructions[count++];
    instruction = GeometryJobInstruction();
    instruction.fence = id;
    instruction.data = &info->geometryJob;
    instruction.vertexBuffer = target;
    instruction.vertexWriteOffset = 0;
    instruction.vertexWriteSize = target->GetBufferSize();
}

void SkinnedMeshRenderer::UpdateAllSkinnedMeshes(UpdateType type, dynamic_array<SkinnedMeshRenderer*>* processed)
{
    PROFILER_AUTO(kProfileUpdate, nullptr);
    const int visible = GetVisibleSkinnedMeshRendererCount();
    // Emptied before the early returns, so a pass without work does not leave the caller with the
    // list of an earlier one.
    if (processed != nullptr)
        processed->clear();
    if (visible == 0)
        return;
    dynamic_array<SkinnedMeshRenderer*> renderers(kMemTempAlloc);
    dynamic_array<SkinMeshInfo*> infos(kMemTempAlloc);
    renderers.reserve(size_t(visible));
    infos.reserve(size_t(visible));
    SkinMeshInfo* lastGpu = nullptr;
    {
        PROFILER_AUTO(kProfilePrepare, nullptr);
        const bool clothPass = type == kUpdateCloth;
        for (ListNode<SkinnedMeshRenderer>& node : GetVisibleSkinnedMeshRendererList())
        {
            SkinnedMeshRenderer& renderer = *node.GetData();
            // Each visible renderer belongs to exactly one of the two passes, depending on whether
            // it has a cloth.
            if ((renderer.m_Cloth != nullptr) != clothPass)
                continue;
            SkinMeshInfo* info = renderer.PrepareSkin(clothPass ? kPrepareSkinToCloth : kPrepareAllowGPU, nullptr);
            if (info == nullptr)
                continue;
            // In the regular pass a CPU job frees its record when done. The cloth pass still reads
            // the record after deforming and frees it itself.
            info->freeAfterJob = !clothPass;
            renderers.push_back(&renderer);
            infos.push_back(info);
            // Ends up as the last device-skinned record in list order. For device, CPU, device the
            // third is remembered, and SkinMesh tells the device so for that one alone.
            if (info->gpuSkinning)
                lastGpu = info;
        }
    }
    if (infos.empty())
        return;
    if (type == kUpdateRegular)
    {
        GfxDevice& device = GetUncheckedGfxDevice();
        SkinningScratch<GeometryJobInstruction> instructions(infos.size());
        int count = 0;
        for (size_t i = 0; i < infos.size(); i++)
            renderers[i]->SkinMesh(infos[i], infos[i] == lastGpu, device, instructions.data(), count);
        // All CPU records go out as one batch, which is skipped when the device skinned every
        // renderer.
        if (count > 0)
            device.ScheduleGeometryJobsInternal(&DeformSkinnedMeshGeometryJob, instructions.data(), unsigned(count));
    }
    else
    {
        // Jobs run inline here: deform, hand over, free, in order.
        for (size_t i = 0; i < infos.size(); i++)
        {
            DeformSkinnedMesh(*infos[i]);
            renderers[i]->ReadSkinningDataForCloth(*infos[i], false);
            SkinMeshInfo::Deallocate(infos[i]);
        }
    }
    // Holds only renderers that yielded a record, in processing order; the cloth list can later be
    // given to UploadCloths.
    if (processed != nullptr)
        processed->assign(renderers.begin(), renderers.end());
}

bool SkinnedMeshRenderer::SkinMeshImmediate()
{
    SkinMeshInfo* info = PrepareSkin(kPrepareAllowGPU, nullptr);
    if (info == nullptr)
        return false;
    GfxDevice& device = GetUncheckedGfxDevice();
    GeometryJobInstruction instruction;
    int count = 0;
    // A single record is by definition the last device instance. The count stays 0 if the device
    // skinned it, and then no job is scheduled.
    SkinMesh(info, true, device, &instruction, count);
    if (count == 1)
        device.ScheduleGeometryJobsInternal(&DeformSkinnedMeshGeometryJob, &instruction, 1);
    return true;
}

// ------------------------------------------------------------------ drawing

namespace
{
    void RenderSkinned(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex, bool withLastPosition)
    {
        const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
        const MeshRenderingData* rendering = static_cast<const MeshRenderingData*>(node.rendererData);
        // AddAsRenderNode stores null when its page allocator has no memory, and such a node draws
        // nothing.
        if (rendering == nullptr)
            return;
        PROFILER_AUTO(kProfileRender, nullptr);
        MeshBuffers buffers;
        DrawBuffersRange range;
        if (!rendering->ExtractMeshBuffersAndDrawRange(channels.GetSourceMap(), subsetIndex, buffers, range, false, withLastPosition))
            return;
        GfxDevice& device = GetGfxDevice();
        SetupObjectMatrix(node.GetWorldMatrix(), node.GetTransformType());
        if (node.sharedData.customProperties != nullptr)
            device.SetShaderPropertiesShared(*node.sharedData.customProperties);
        device.BeforeDrawCall();
        device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl, channels);
    }
}

void SkinnedMeshRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex)
{
    RenderSkinned(queue, nodeIndex, channels, subsetIndex, false);
}

void SkinnedMeshRenderer_RenderWithLastPosition(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex)
{
    RenderSkinned(queue, nodeIndex, channels, subsetIndex, true);
}

int SkinnedMeshRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_CachedMesh == nullptr)
        return -1;
    m_CachedMesh->CreateMeshIfNeeded();
    // The swap in UpdatePreviousFrameData can leave no current buffer, and a renderer may have
    // become visible after the pass ran. Either way it is skinned now, since the node below needs
    // a filled buffer.
    if (m_NeedsImmediateSkin || m_SkinnedVertices == nullptr || m_SkinnedVertices->GetBuffer() == nullptr ||
        m_SkinnedVertices->GetBuffer()->IsLost())
    {
        PROFILER_AUTO(kProfileUpdateImmediate, this);
        if (!SkinMeshImmediate())
            return -1;
    }
    EndCurrentSkinningInstance();
    const int index = FlattenToRenderQueue(queue, source);
    if (index == -1)
        return -1;
    RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
    node.geometryID = int32_t(m_CachedMesh->GetInternalMeshID());
    MeshRenderingData* data = source.pageAllocator->Allocate<MeshRenderingData>();
    if (data != nullptr)
    {
        // The page allocator gives raw memory, so the object is constructed in place. It receives
        // the current and the previous buffer, and the node's cleanup callback releases them.
        new (data) MeshRenderingData();
        data->Init(*m_CachedMesh, nullptr, GetInstanceID(), m_SkinnedVertices, m_LastSkinnedVertices);
    }
    node.rendererData = data;
    node.renderCallback = &SkinnedMeshRenderer_Render;
    node.renderMotionVectorsCallback = &SkinnedMeshRenderer_RenderWithLastPosition;
    node.batchRenderCallback = nullptr;
    node.cleanupCallback = &DrawUtil::CleanupDrawMeshRawFromNodeQueue;
    node.rendererSpecificFlags = m_SkinnedMotionVectors ? uint32_t(kRenderNodeSkinnedMotionVectors) : 0u;
    return index;
}

void SkinnedMeshRenderer::UpdatePreviousFrameData()
{
    Super::UpdatePreviousFrameData();
    // The current buffer becomes the previous one and the older one is reused. Starting from A and
    // nothing, the first swap leaves no current buffer, the next skinning creates B, and the
    // second swap makes A current again.
    if (m_SkinnedMotionVectors)
        std::swap(m_SkinnedVertices, m_LastSkinnedVertices);
}

// ------------------------------------------------------------------ baking

void SkinnedMeshRenderer::BakeMesh(Mesh& target)
{
    // Baking into the source mesh is refused, because resizing the target would destroy the
    // vertices being read.
    if (m_CachedMesh == nullptr || &target == m_CachedMesh)
        return;
    const PPtr<Transform> savedRoot = m_RootBone;
    // With the root bone cleared, matrices and bounds are calculated in the renderer's own space.
    // Every exit from here on has to put the saved root back.
    m_RootBone = PPtr<Transform>();
    SkinMeshInfo* info = PrepareSkinCommon(kPrepareNoVertexBuffer, nullptr);
    if (info == nullptr)
    {
        m_RootBone = savedRoot;
        return;
    }
    Mesh& source = *m_CachedMesh;
    const VertexData& sourceData = source.GetVertexData();
    target.SetBoneWeights(nullptr, 0);
    target.ResizeVertices(source.GetVertexCount(), m_SourceChannels, 0, sourceData.GetChannelsLayout(), sourceData.GetStreamsLayout());
    VertexData& targetData = target.GetWritableVertexData();
    const StreamInfo& targetStream = targetData.GetStream(0);
    // The deformation writes with the source stride, so it runs only if the target's stream 0 came
    // out with the same one.
    if (targetData.GetDataPtr() != nullptr && targetStream.stride == sourceData.GetStream(0).stride)
    {
        info->destination = targetData.GetDataPtr() + targetStream.offset;
        DeformSkinnedMesh(*info);
    }
    // Deformation covers stream 0 only; channels kept in other streams are copied unchanged.
    const uint32_t others = m_SourceChannels & ~sourceData.GetStream(0).channelMask;
    if (others != 0)
        CopyVertexDataChannels(source.GetVertexCount(), others, sourceData, targetData);
    SkinMeshInfo::Deallocate(info);

    const dynamic_array<uint8_t>& indices = source.GetIndexBuffer();
    target.SetIndexBuffer(reinterpret_cast<const uint16_t*>(indices.data()), uint32_t(indices.size() / sizeof(uint16_t)));
    dynamic_array<SubMesh>& subMeshes = target.GetWritableSubMeshes();
    subMeshes.assign(source.GetSharedMeshData().m_SubMeshes.begin(), source.GetSharedMeshData().m_SubMeshes.end());
    target.SetVertexColorsSwizzled((source.GetStateFlags() & Mesh::kColorsSwizzled) != 0);
    target.SetChannelsDirty(1, true);

    const int bones = GetBindposeCount();
    if (bones > 0)
    {
        SkinningScratch<Matrix4x4f> poses{size_t(bones)};
        MinMaxAABB bounds;
        // The root is still cleared at this point, so the box lies in the same space as the baked
        // vertices. Restoring the root earlier would separate the two.
        const Matrix4x4f root = GetActualRootBone().GetWorldToLocalMatrixNoScale();
        if (CalculateAnimatedPosesWithRoot(root, poses.data(), bones) && CalculateBoneBasedBounds(poses.data(), bones, bounds) && bounds.IsValid())
            target.SetLocalAABB(AABB(bounds));
    }
    m_RootBone = savedRoot;
}

// ------------------------------------------------------------------ cloth

void SkinnedMeshRenderer::ReadSkinningDataForCloth(const SkinMeshInfo& info, bool final)
{
    IPhysics* physics = GetIPhysics();
    if (m_Cloth == nullptr || physics == nullptr || info.destination == nullptr)
        return;
    uint8_t* vertices = static_cast<uint8_t*>(info.destination);
    // Positions, normals and tangents are interleaved, so the pointers differ only by channel
    // offset and share one stride. With a stride of 24 and normals at offset 12, the second
    // vertex's normal starts at byte 36.
    physics->SetUpSkinnedBuffersOnSkinnedCloth(*m_Cloth, vertices, info.skinNormals ? vertices + info.normalOffset : nullptr,
                                               info.skinTangents ? vertices + info.tangentOffset : nullptr, size_t(info.destinationStride), final);
}

void SkinnedMeshRenderer::UpdateClothData()
{
    if (m_Cloth == nullptr)
        return;
    SkinMeshInfo* info = PrepareSkinCommon(kPrepareNoVertexBuffer | kPrepareSkinToCloth, nullptr);
    if (info == nullptr)
        return;
    DeformSkinnedMesh(*info);
    // The final flag is true here and false in the per-frame pass. The destination is
    // m_ClothVertices, so whatever the cloth writes back remains there after the record is freed.
    ReadSkinningDataForCloth(*info, true);
    SkinMeshInfo::Deallocate(info);
}

void SkinnedMeshRenderer::UploadCloths(const dynamic_array<SkinnedMeshRenderer*>& renderers)
{
    for (SkinnedMeshRenderer* renderer : renderers)
    {
        // (Without a device no renderer has a skinned vertex buffer.)
        if (renderer == nullptr || renderer->m_ClothVertices.empty() || renderer->m_SkinnedVertices == nullptr)
            continue;
        GfxDevice& device = GetUncheckedGfxDevice();
        renderer->m_SkinnedVertices = SharedGfxBuffer::Unshare(renderer->m_SkinnedVertices);
        GfxBuffer* buffer = renderer->m_SkinnedVertices->GetBuffer();
        if (buffer != nullptr)
        {
            // The buffer may have been sized for another mesh: copy what fits.
            const uint32_t size = uint32_t(std::min<size_t>(renderer->m_ClothVertices.size(), buffer->GetBufferSize()));
            if (void* mapped = device.BeginBufferWrite(buffer, 0, buffer->GetBufferSize()))
            {
                // The whole buffer is mapped, but only the size computed above is copied and
                // reported. With 288 bytes of cloth data and a buffer of 72, that is 72.
                memcpy(mapped, renderer->m_ClothVertices.data(), size);
                device.EndBufferWrite(buffer, size);
            }
        }
        if (renderer->m_Cloth != nullptr)
        {
            AABB local;
            // The cloth reports its bounds in world space, while the renderer stores a box
            // relative to its root bone.
            TransformAABBSlow(renderer->m_Cloth->GetWorldBounds(), renderer->GetActualRootBone().GetWorldToLocalMatrix(), local);
            renderer->SetLocalAABB(local);
        }
        renderer->BoundsChanged();
    }
}
