/*
 * Runs the motion-vector pass on the main thread, then hands per-object drawing to jobs.
 * DoMotionVectorRenderLoop checks its conditions, draws a full-screen quad for the camera's
 * motion, copies the opaque objects into a reference-counted MotionVectorRenderLoop and adds one
 * record for each object worth drawing. A job sorts the records while PerformRendering splits
 * their index range into slices for the render jobs, which wait on the sort's fence. The records
 * must be complete before the sort is scheduled, and the loop must outlive the sort. The built-in
 * material is kept between calls through s_MaterialID.
 */
#include "Runtime/Camera/RenderLoops/MotionVectorRenderLoop.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/BatchRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/PerObjectShaderParams.h"
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/GPUSection.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceAsyncCommand.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    const ProfilerInformation kMotionVectorSortMarker("MotionVector.Sort");
    const ProfilerInformation kMotionVectorRenderMarker("MotionVector.Render");
    const ProfilerInformation kMotionVectorRenderJobMarker("MotionVector.RenderJob");
    // Two-channel half float.
    enum { kMotionVectorTextureFormat = 13 };
    // The built-in shader's passes: 0 objects, 1 camera motion over the
    // target's depth, 2 camera motion over a depth buffer of its own.
    enum { kCameraPassTargetDepth = 1, kCameraPassOwnDepth = 2, kMinimumBuiltinPasses = 3 };
    // Pulls each object's motion towards the camera, so it wins the depth
    // test against the camera-motion pass that covered it.
    const float kMotionVectorDepthBias = -0.001f;

    struct MotionVectorNames
    {
        Prismel::FastPropertyName previousVP{ "_PreviousVP" };
        Prismel::FastPropertyName nonJitteredVP{ "_NonJitteredVP" };
        Prismel::FastPropertyName previousM{ "_PreviousM" };
        Prismel::FastPropertyName hasLastPositionData{ "_HasLastPositionData" };
        Prismel::FastPropertyName depthBias{ "_MotionVectorDepthBias" };
        Prismel::FastPropertyName texture{ "_CameraMotionVectorsTexture" };
    };
    // Built on the first call instead of at program start. DoMotionVectorRenderLoop makes that
    // call before it starts any job, so the render jobs find the table ready.
    const MotionVectorNames& Names()
    {
        static const MotionVectorNames s_Names;
        return s_Names;
    }

    // By instance ID: engine clean-up or a scene unload may destroy it.
    int s_MaterialID = 0;
    // Adapter to the clean-up callback's signature; the argument is ignored.
    void ReleaseMotionVectorMaterial(void*)
    {
        CleanupMotionVectorMaterial();
    }
    RegisterRuntimeInitializeAndCleanup s_MaterialCleanup(nullptr, ReleaseMotionVectorMaterial, 0);

    // Looks the shader up afresh on each call, so a changed setting takes effect at the next one.
    // Gives null without settings, in disabled mode, or when the ID leads to no Shader object.
    Shader* BuiltinMotionVectorShader()
    {
        const GraphicsSettings* settings = GetGraphicsSettingsPtr();
        if (settings == nullptr)
            return nullptr;
        const BuiltinShaderSettings& builtin = settings->GetBuiltinShaderSettings(kBuiltinShaderMotionVectors);
        if (builtin.m_Mode == kBuiltinShaderModeDisabled)
            return nullptr;
        return dynamic_pptr_cast<Shader*>(InstanceIDToObject(builtin.m_Shader.GetInstanceID()));
    }

    // The built-in shader when motion vectors can be drawn here, else null.
    Shader* SupportedMotionVectorShader()
    {
        // Shared by SupportsMotionVectors and the render loop, so that both judge support by the
        // same conditions.
        Shader* shader = BuiltinMotionVectorShader();
        if (shader == nullptr || !shader->IsSupported() || !GetGraphicsCaps().SupportsRenderTextureFormat(kMotionVectorTextureFormat))
            return nullptr;
        return shader;
    }

    // The first pass of the shader's active sub-shader drawing motion vectors.
    Prismel::Pass* FindMotionVectorPass(Shader* shader, int& passIndex)
    {
        // Accepts a null shader, which is how objects without one end up with no pass. passIndex
        // is written only on success, so callers set it to 0 beforehand.
        Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        if (runtime == nullptr || runtime->GetSubShaderCount() == 0)
            return nullptr;
        // The sub-shader count was tested first because there is no active sub-shader to fetch
        // from an empty shader.
        Prismel::SubShader& subShader = runtime->GetActiveSubShader();
        for (int p = 0; p < subShader.GetValidPassCount(); p++)
        {
            if (subShader.GetPass(p)->GetLightMode() == Prismel::kLightModeMotionVectors)
            {
                passIndex = p;
                return subShader.GetPass(p);
            }
        }
        return nullptr;
    }

    // What one render job owns: a private pass context, a reference on the loop's context and its
    // slice of the records.
    struct MotionVectorRenderLoopScratch : public GfxDeviceAsyncCommand::ArgScratch
    {
        // Covers a scratch that did not go through ThreadedCleanup. That method nulls context
        // after releasing it, so the reference is dropped once whichever way the scratch ends.
        ~MotionVectorRenderLoopScratch() override
        {
            if (context != nullptr)
                context->Release();
        }
        void ThreadedCleanup() override
        {
            device = nullptr;
            if (context != nullptr)
                context->Release();
            context = nullptr;
        }
        ShaderPassContext passContext;
        // One reference held until ThreadedCleanup.
        RenderLoopContext* context = nullptr;
        // Half-open range into the sorted records: endIndex itself is not drawn, and equal values
        // mean nothing to draw.
        uint32_t startIndex = 0;
        uint32_t endIndex = 0;
    };

    // Draws one slice of the sorted records. It only reads the loop, which the jobs share, and
    // writes its per-object values to the scratch's own pass context.
    void MotionVectorRenderJob(GfxDeviceAsyncCommand::ArgScratch* rawScratch, const GfxDeviceAsyncCommand::Arg* rawLoop)
    {
        PROFILER_AUTO(kMotionVectorRenderJobMarker, nullptr);
        AutoGfxEventMainThread event(kMotionVectorRenderJobMarker.name);
        MotionVectorRenderLoopScratch& scratch = *static_cast<MotionVectorRenderLoopScratch*>(rawScratch);
        // Undoes the cast made in PerformRendering. Both go through void*, because Arg is
        // unrelated to the loop class, so the pointer passed there must be exactly a
        // MotionVectorRenderLoop*.
        const MotionVectorRenderLoop& loop = *static_cast<const MotionVectorRenderLoop*>(static_cast<const void*>(rawLoop));
        GfxDevice& device = scratch.device != nullptr ? *scratch.device : GetGfxDevice();
        ShaderPassContext& context = scratch.passContext;
        const RenderNodeQueue& queue = *scratch.context->m_RenderNodeQueue;
        const MotionVectorNames& names = Names();
        RenderLoopStats stats;
        BatchRenderer batch(stats, queue, false, false);
        for (uint32_t i = scratch.startIndex; i < scratch.endIndex; i++)
        {
            const RPDataMotionVector& record = loop.m_Records[i];
            const RenderObjectData& object = loop.m_Objects[size_t(record.objectIndex)];
            const RenderNode& node = queue.GetNode(uint32_t(object.nodeIndex));
            // Draws still pending belong to the previous record and must go out before the fade,
            // winding and properties below change under them.
            batch.Flush();
            SetupLODFade(device, context, node.lodFade);
            SetupOddNegativeScale(device, (node.GetTransformType() & kOddNegativeScaleTransform) != 0);
            const bool skinned = (node.rendererSpecificFlags & kRenderNodeSkinnedMotionVectors) != 0;
            // Tells the shader whether the mesh brings last frame's vertex positions. Without
            // them, an object's motion comes from previousM alone.
            context.properties.SetFloat(names.hasLastPositionData, skinned ? 1.0f : 0.0f);
            context.properties.SetFloat(names.depthBias, kMotionVectorDepthBias);
            context.properties.SetMatrix(names.nonJitteredVP, record.nonJitteredViewProjection);
            context.properties.SetMatrix(names.previousVP, record.previousViewProjection);
            context.properties.SetMatrix(names.previousM, record.previousWorld);
            batch.RenderSingleWithPass(context, record.material, record.shader, record.pass, record.passIndex, nullptr,
                                       uint32_t(object.nodeIndex), object.subsetIndex, skinned);
        }
        batch.Flush();
        // The last record may have been a mirrored object; its flipped winding must not carry over
        // to whatever the device draws next.
        SetupOddNegativeScale(device, false);
    }

    // Reorders m_Records in place and only reads m_Objects, so each record's objectIndex stays
    // valid. Until the fence is reached, nobody else may read the records' contents or add to
    // them.
    void SortMotionVectorRecordsJob(void* userData)
    {
        PROFILER_AUTO(kMotionVectorSortMarker, nullptr);
        MotionVectorRenderLoop& loop = *static_cast<MotionVectorRenderLoop*>(userData);
        std::sort(loop.m_Records.begin(), loop.m_Records.end(), MotionVectorRenderLoop::RenderObjectSorter{ &loop });
    }

    // Copies the bit pattern, as reading a float through an integer pointer would be undefined
    // behaviour. For example, 1.0f gives 0x3F800000.
    uint32_t FloatBits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }
}

MotionVectorRenderLoop::MotionVectorRenderLoop(RenderLoopContext& context, const SharedMaterialData& builtinMaterial)
    : m_Context(&context), m_Objects(kMemTempJobAlloc), m_Records(kMemTempJobAlloc), m_BuiltinMaterial(&builtinMaterial)
{
    context.AddRef();
    builtinMaterial.AddRef();
}

MotionVectorRenderLoop::~MotionVectorRenderLoop()
{
    m_BuiltinMaterial->Release();
    m_Context->Release();
}

// Takes memory from the temporary job allocator with the class's alignment. operator delete frees
// with the same label, so the two must change together.
void* MotionVectorRenderLoop::operator new(size_t size)
{
    return KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, size, alignof(MotionVectorRenderLoop));
}

void MotionVectorRenderLoop::operator delete(void* pointer)
{
    KORVI_FREE(kMemTempJobAlloc, pointer);
}

// A strict ordering for std::sort, which is not stable. Each object has at most one record, so the
// final objectIndex comparison settles every remaining tie and equal keys give the same order on
// each run.
bool MotionVectorRenderLoop::RenderObjectSorter::operator()(const RPDataMotionVector& a, const RPDataMotionVector& b) const
{
    const RenderObjectData& objectA = loop->m_Objects[size_t(a.objectIndex)];
    const RenderObjectData& objectB = loop->m_Objects[size_t(b.objectIndex)];
    const RenderNodeQueue& queue = *loop->m_Context->m_RenderNodeQueue;
    const RenderNode& nodeA = queue.GetNode(uint32_t(objectA.nodeIndex));
    const RenderNode& nodeB = queue.GetNode(uint32_t(objectB.nodeIndex));
    if (nodeA.sharedData.sortingKey != nodeB.sharedData.sortingKey)
        return nodeA.sharedData.sortingKey < nodeB.sharedData.sortingKey;
    if (objectA.queueIndex != objectB.queueIndex)
        return objectA.queueIndex < objectB.queueIndex;
    // The top byte holds the sign and the upper seven exponent bits, which makes coarse distance
    // bands, each spanning a factor of four. Distances from 2 up to 8 give 0x40, and 8 up to 32
    // give 0x41. So 3 and 7 share a band and are ordered by batch key first, while 9 comes after
    // both. Negative distances have the sign bit set and sort after the positive ones.
    const uint32_t topA = FloatBits(objectA.distance) >> 24, topB = FloatBits(objectB.distance) >> 24;
    if (topA != topB)
        return topA < topB;
    if (objectA.batchKey != objectB.batchKey)
        return objectA.batchKey > objectB.batchKey;
    if (objectA.distance != objectB.distance)
        return objectA.distance > objectB.distance;
    if (nodeA.canvasSortIndex != nodeB.canvasSortIndex)
        return nodeA.canvasSortIndex > nodeB.canvasSortIndex;
    return a.objectIndex < b.objectIndex;
}

void MotionVectorRenderLoop::PerformRendering(JobFence& fence)
{
    PROFILER_AUTO(kMotionVectorRenderMarker, nullptr);
    AutoGfxEventMainThread event(kMotionVectorRenderMarker.name);
    // The sort may still be running here. Reading the size is fine because sorting moves records
    // but doesn't change their number.
    const uint32_t count = uint32_t(m_Records.size());
    // At least one job, so that the division below has a non-zero divisor and the records are
    // still drawn when there are no worker threads.
    const int jobCount = std::max(GetJobQueueThreadCount(), 1);
    // The added 1 makes jobCount slices cover all records despite the rounded-down division. With
    // 1000 records and 4 jobs, perJob is 251 and the slices are 0-251, 251-502, 502-753 and
    // 753-1000. With 300 records the minimum of 128 applies: 0-128, 128-256, 256-300 and an empty
    // 300-300.
    const uint32_t perJob = std::max<uint32_t>(count / uint32_t(jobCount) + 1, kMinRecordsPerJob);
    dynamic_array<MotionVectorRenderLoopScratch*> scratches(kMemTempJobAlloc);
    dynamic_array<GfxDeviceAsyncCommand::ArgScratch*> args(kMemTempJobAlloc);
    for (int j = 0; j < jobCount; j++)
    {
        MotionVectorRenderLoopScratch* scratch = KORVI_NEW(MotionVectorRenderLoopScratch, kMemTempJobAlloc);
        scratch->startIndex = std::min(count, uint32_t(j) * perJob);
        scratch->endIndex = j == jobCount - 1 ? count : std::min(count, uint32_t(j + 1) * perJob);
        // Each job starts from the shared properties but writes to its own copy, so jobs running
        // side by side do not overwrite each other's matrices.
        scratch->passContext.CopyFrom(*g_SharedPassContext);
        // One reference per scratch, given back by its ThreadedCleanup or destructor.
        m_Context->AddRef();
        scratch->context = m_Context;
        scratches.push_back(scratch);
        args.push_back(scratch);
    }
    GetGfxDevice().ExecuteAsync(jobCount, &MotionVectorRenderJob, args.data(),
                                static_cast<const GfxDeviceAsyncCommand::Arg*>(static_cast<const void*>(this)), fence);
    for (MotionVectorRenderLoopScratch* scratch : scratches)
        KORVI_DELETE(scratch, kMemTempJobAlloc);
}

// Covers only the shader and the device. The render loop also looks at the camera's depth texture
// mode and the shader's passes, so true here does not promise a texture.
bool SupportsMotionVectors()
{
    return SupportedMotionVectorShader() != nullptr;
}

Matrix4x4f GetNonJitteredViewProjectionMatrix(const Camera& camera)
{
    // Jitter shifts the whole image from frame to frame and would otherwise show up as motion on
    // things that stand still.
    Matrix4x4f projection = camera.GetNonJitteredProjectionMatrix();
    Matrix4x4f device;
    GetGfxDevice().CalculateDeviceProjectionMatrix(projection, GetGraphicsCaps().usesOpenGLDepthRange, false);
    device = projection;
    device *= camera.GetWorldToCameraMatrix();
    return device;
}

void CleanupMotionVectorMaterial()
{
    // When the material is already gone the lookup gives null and only the ID is reset. The next
    // render loop then creates a new material.
    if (Material* material = dynamic_pptr_cast<Material*>(InstanceIDToObject(s_MaterialID)))
        DestroySingleObject(material);
    s_MaterialID = 0;
}

void DoMotionVectorRenderLoop(RenderLoopContext& context)
{
    AutoGPUSection section(kGPUSectionMotionVectors);
    Camera& camera = *context.m_Camera;
    const uint32_t bothBits = Camera::kDepthTexDepthBit | Camera::kDepthTexMotionVectorsBit;
    // Both bits are required, not just either: a camera asking for motion vectors without the
    // depth texture is skipped.
    if ((camera.GetDepthTextureMode() & bothBits) != bothBits)
        return;
    Shader* shader = SupportedMotionVectorShader();
    if (shader == nullptr || g_SharedPassContext == nullptr)
        return;
    Prismel::IntShader* runtime = shader->GetRuntimeShader();
    // Passes 0 to 2 must exist, because the quad below uses pass 1 or 2 by number.
    if (runtime == nullptr || runtime->GetSubShaderCount() == 0 || runtime->GetActiveSubShader().GetValidPassCount() <= 2)
        return;
    Material* material = dynamic_pptr_cast<Material*>(InstanceIDToObject(s_MaterialID));
    GetGraphicsSettings().GetBuiltinShaderSettings(kBuiltinShaderMotionVectors)
        .CreateMaterialIfNeeded(&material, kMinimumBuiltinPasses, Material::kEngineInternalHideFlags);
    // Stored whether the material was found or just created, so later calls reuse it; 0 if
    // creation failed.
    s_MaterialID = material != nullptr ? material->GetInstanceID() : 0;
    if (material == nullptr)
        return;
    int objectPassIndex = 0;
    // The object pass is found by its light mode, not by a fixed index, so it also works if it
    // isn't pass 0.
    Prismel::Pass* objectPass = FindMotionVectorPass(shader, objectPassIndex);
    if (objectPass == nullptr)
        return;

    const MotionVectorNames& names = Names();
    const Matrix4x4f previousVP = camera.GetPreviousViewProjectionMatrix();
    const Matrix4x4f nonJitteredVP = GetNonJitteredViewProjectionMatrix(camera);
    // These serve the full-screen quad. Objects get the same two matrices through their records,
    // since the render jobs set them in their own contexts.
    material->SetMatrix(names.previousVP, previousVP);
    material->SetMatrix(names.nonJitteredVP, nonJitteredVP);

    // A multisampled target's depth cannot be shared with a single-sample
    // texture: the motion vectors get a depth buffer of their own.
    RenderTexture* target = camera.GetCurrentTargetTexture();
    // No target texture means there is no depth surface to borrow, so that case also takes its own
    // depth and is sized by the screen viewport.
    const bool ownDepth = target == nullptr || target->GetAntiAliasing() > 1;
    int width, height;
    if (ownDepth)
    {
        const RectInt viewport = camera.GetScreenViewportRectInt();
        width = viewport.width;
        height = viewport.height;
    }
    else
    {
        width = target->GetWidth();
        height = target->GetHeight();
    }
    RenderBufferManager* buffers = GetRenderBufferManagerPtr();
    RenderTexture* texture = buffers != nullptr ? buffers->GetTempBuffer(width, height, ownDepth ? RenderTexture::kDepth24 : 0,
                                                                         kMotionVectorTextureFormat, 0, kRTReadWriteLinear)
                                                : nullptr;
    if (texture == nullptr)
        return;
    texture->Create();
    AddRenderLoopTempBuffer(context.m_RenderLoop, RenderLoop::kTempBufferMotionVectors, texture);
    RenderSurfaceHandle color = texture->GetColorSurfaceHandle();
    // Borrowing the target's depth lets objects be tested against the depth already in it; this is
    // why the temporary buffer was requested with 0 depth bits in that case.
    RenderSurfaceHandle depth = ownDepth ? texture->GetDepthSurfaceHandle() : target->GetDepthSurfaceHandle();
    RenderTexture* textures[1] = { texture };
    RenderTexture::SetActive(1, &color, depth, textures, 0, -1, 0, 0);

    GfxDevice& device = GetGfxDevice();
    {
        // The camera's own motion, over every pixel.
        DeviceMVPMatricesState savedMatrices;
        LoadFullScreenOrthoMatrix(0.0f, camera.GetFar(), false, device);
        const ChannelAssigns* channels = material->SetPassSlow(ownDepth ? kCameraPassOwnDepth : kCameraPassTargetDepth, *g_SharedPassContext,
                                                              runtime->GetActiveSubShaderIndex());
        RenderFullScreenQuad(device, camera, channels, Rectf(0, 0, float(width), float(height)), camera.GetNear());
    }

    SharedMaterialData* builtinData = material->AcquireSharedMaterialData();
    if (builtinData == nullptr)
        return;
    MotionVectorRenderLoop* loop = new MotionVectorRenderLoop(context, *builtinData);
    // The loop took its own reference in the constructor, so the one from
    // AcquireSharedMaterialData can go.
    builtinData->Release();
    // The records store indices into this copy, so it must not be reordered or resized once the
    // first record is added.
    loop->m_Objects = context.m_OpaqueObjects;
    const RenderNodeQueue& queue = *context.m_RenderNodeQueue;
    // Neighbouring objects mostly share a shader: its motion-vector pass is
    // looked up once per run of them (none for no shader).
    Shader* lookedUpShader = nullptr;
    Prismel::Pass* ownPass = nullptr;
    int ownPassIndex = 0;
    for (size_t i = 0; i < loop->m_Objects.size(); i++)
    {
        const RenderObjectData& object = loop->m_Objects[i];
        const RenderNode& node = queue.GetNode(uint32_t(object.nodeIndex));
        if (!node.sharedData.flags.GetMotionVectors())
            continue;
        if (object.shader != lookedUpShader)
        {
            lookedUpShader = object.shader;
            ownPassIndex = 0;
            ownPass = FindMotionVectorPass(object.shader, ownPassIndex);
        }
        const bool skinned = (node.rendererSpecificFlags & kRenderNodeSkinnedMotionVectors) != 0;
        const TransformInfo& transform = node.sharedData.transformInfo;
        // An object that hasn't moved shows just the camera's motion, which the quad has already
        // written. Skinned objects can deform with an unchanged matrix, and a shader's own pass
        // may produce motion of its own, so both are drawn regardless.
        if (!skinned && ownPass == nullptr && CompareApproximately(transform.worldMatrix, transform.prevWorldMatrix))
            continue;
        RPDataMotionVector record;
        // Starts with the built-in material and pass; an object whose shader has a motion-vector
        // pass replaces all four fields together below.
        record.material = loop->m_BuiltinMaterial;
        record.shader = shader;
        record.pass = objectPass;
        record.passIndex = objectPassIndex;
        // Index of the object, not of the record: if object 1 of three is skipped, the records
        // hold 0 and 2.
        record.objectIndex = int32_t(i);
        record.previousViewProjection = previousVP;
        record.previousWorld = transform.prevWorldMatrix;
        record.nonJitteredViewProjection = nonJitteredVP;
        // A node without a material array stays on the built-in pass even if its shader has one.
        // The material pointer is borrowed; the loop adds no reference for it.
        if (ownPass != nullptr && node.materials != nullptr)
        {
            record.material = node.materials[object.materialIndex].sharedMaterialData;
            record.shader = object.shader;
            record.pass = ownPass;
            record.passIndex = ownPassIndex;
        }
        loop->m_Records.push_back(record);
    }

    JobFence sortFence;
    // The job receives a bare pointer and no reference, so the loop has to be kept alive here
    // until the sort is done.
    ScheduleJobInternal(sortFence, &SortMotionVectorRecordsJob, loop);
    loop->PerformRendering(sortFence);
    // Must come before Release, which could otherwise destroy the records while they are being
    // sorted.
    SyncFence(sortFence);
    loop->Release();

    // Drawing goes on where the camera was drawing.
    camera.ApplyRenderTexture();
    // Set on the shared context after the render jobs took their copies, so this call's texture is
    // offered for reading only to later passes.
    g_SharedPassContext->properties.SetTexture(names.texture, texture);
}
