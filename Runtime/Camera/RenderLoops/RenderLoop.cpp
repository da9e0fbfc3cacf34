/*
 * Turns a culled scene into one camera's picture. InitializeRenderLoopContext must run first to
 * give the loop a context; DoRenderLoop then fills that context and passes it through the drawing
 * stages, and CleanupAfterRenderLoop drops it and hands back the temporary textures. The stages
 * share data through the context's object lists and the loop's temporary slots, not through return
 * values. Steps that belong to the camera are reached through one table of function pointers
 * common to all loops, in which a null entry is skipped.
 */
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include <algorithm>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/MotionVectorRenderLoop.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/GPUSection.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GrabPasses.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kRenderPrepareMarker("Render.Prepare");
    const ProfilerInformation kRenderOpaqueMarker("Render.OpaqueGeometry");
    const ProfilerInformation kRenderMotionVectorsMarker("Render.MotionVectors");
    const ProfilerInformation kRenderTransparentMarker("Render.TransparentGeometry");
    const ProfilerInformation kCameraAAResolveMarker("Camera.AAResolve");

    // Camera events of the image-filter stage.
    enum
    {
        // Passed to the camera step as plain integers, so the values must agree with the event
        // numbers that step expects.
        kFilterEventBeforeImageEffectsOpaque = 12,
        kFilterEventAfterImageEffectsOpaque = 13,
        kFilterEventBeforeImageEffects = 18,
        kFilterEventAfterImageEffects = 19
    };

    // Transparency sort modes of the camera.
    enum { kRenderLoopSortDefault = 0, kRenderLoopSortPerspective = 1, kRenderLoopSortOrthographic = 2 };

    const char* const kRenderLoopLogSource = "Runtime/Camera/RenderLoops/RenderLoopPrivate";

    // Starts with null entries, so a render works before anything is installed, just without those
    // steps.
    RenderLoopCameraSteps s_RenderLoopCameraSteps;

    // Restores the device's wireframe mode when the render leaves.
    class SetAndRestoreWireframeMode
    {
    public:
        SetAndRestoreWireframeMode() : m_Device(GetGfxDevice()), m_Wireframe(m_Device.GetWireframe()) {}
        ~SetAndRestoreWireframeMode()
        {
            // Touches the device only when some stage left a different mode behind.
            if (m_Device.GetWireframe() != m_Wireframe)
                m_Device.SetWireframe(m_Wireframe);
        }

    private:
        // Must stay declared before m_Wireframe: members are initialized in this order, and the
        // mode is read through the device.
        GfxDevice& m_Device;
        bool m_Wireframe;
    };

    // The loops only know queues 0..5000, and the list records keep 16 bits.
    int16_t ClampRenderLoopQueue(int queue)
    {
        // The clamp comes before the narrowing: 40000 becomes 5000, where a bare cast to 16 bits
        // would wrap to a negative queue. Negative input becomes 0.
        return int16_t(std::clamp(queue, 0, int(kRenderLoopMaxQueue)));
    }

    Vector3f RenderLoopCameraPosition(Camera& camera)
    {
        // The fourth column of the camera-to-world matrix is its translation, which is the
        // camera's place in the world.
        const Matrix4x4f& cameraToWorld = camera.GetCameraToWorldMatrix();
        return Vector3f(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
    }

    void RaiseRenderLoopCameraEvent(Camera& camera, int eventType, RenderNodeQueue& queue)
    {
        if (s_RenderLoopCameraSteps.raiseCameraEvent != nullptr)
            s_RenderLoopCameraSteps.raiseCameraEvent(camera, eventType, queue);
    }
}

void SetRenderLoopCameraSteps(const RenderLoopCameraSteps& steps)
{
    // Replaces the whole table. To change one step, copy the current table, edit the copy and set
    // it back.
    s_RenderLoopCameraSteps = steps;
}

const RenderLoopCameraSteps& GetRenderLoopCameraSteps()
{
    return s_RenderLoopCameraSteps;
}

RenderLoopContext::RenderLoopContext()
    : m_OpaqueObjects(kMemTempJobAlloc), m_TransparentObjects(kMemTempJobAlloc)
{
}

RenderLoopContext::~RenderLoopContext()
{
    // Gives back the reference taken in InitializeRenderLoopContext; a context that never got a
    // scene has none to return.
    if (m_SharedScene != nullptr)
        m_SharedScene->Release();
}

void* RenderLoopContext::operator new(size_t size)
{
    // Must use the same memory label as operator delete below.
    return KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, size, alignof(RenderLoopContext));
}

void RenderLoopContext::operator delete(void* pointer)
{
    KORVI_FREE(kMemTempJobAlloc, pointer);
}

RenderLoop::RenderLoop(Camera& camera) : m_Camera(&camera)
{
}

RenderLoop::~RenderLoop()
{
    // Released rather than deleted, since a job may still hold a reference of its own.
    if (m_Context != nullptr)
        m_Context->Release();
}

void RenderLoop::PrepareFrame(bool skipProjectorNodes, bool hasReplacementShader)
{
    // The context is used unchecked, so InitializeRenderLoopContext must have run.
    RenderLoopContext& context = *m_Context;
    Camera& camera = *m_Camera;
    context.m_CurCameraMatrix = camera.GetWorldToCameraMatrix();
    context.m_CurCameraPos = RenderLoopCameraPosition(camera);
    context.m_CameraViewport = camera.GetCameraRect(true);
    switch (camera.GetCopiableState().transparencySortMode)
    {
        case kRenderLoopSortPerspective: context.m_SortOrthographic = false; break;
        case kRenderLoopSortOrthographic: context.m_SortOrthographic = true; break;
        // Every other mode follows the projection: an orthographic camera sorts by depth along the
        // view, a perspective one by distance from the camera.
        default: context.m_SortOrthographic = camera.GetOrthographic(); break;
    }
    context.m_DontRenderRenderables = skipProjectorNodes;
    context.m_HasReplacementShader = hasReplacementShader;
    // The slots are the only record CleanupAfterRenderLoop releases from, so the previous render
    // must have been cleaned up before this point.
    std::fill(m_TempBuffers, m_TempBuffers + kTempBufferCount, nullptr);
}

RenderLoop* CreateRenderLoop(Camera& camera)
{
    return new RenderLoop(camera);
}

void DeleteRenderLoop(RenderLoop* loop)
{
    delete loop;
}

void InitializeRenderLoopContext(Camera* camera, const SharedRendererScene& scene, RenderLoop* loop)
{
    // Covers a render that was started but not cleaned up; its context is let go before the new
    // one takes its place.
    if (loop->m_Context != nullptr)
        loop->m_Context->Release();
    RenderLoopContext* context = new RenderLoopContext();
    context->m_Camera = camera;
    scene.AddRef();
    // The const is cast away because the context keeps non-const pointers to the scene's queues
    // and later releases the scene.
    context->m_SharedScene = const_cast<SharedRendererScene*>(&scene);
    // Both queue pointers point into the shared scene and stay valid through the reference just
    // added.
    context->m_RenderNodeQueue = &context->m_SharedScene->queue;
    context->m_EventQueue = &context->m_SharedScene->secondaryQueue;
    context->m_RenderLoop = loop;
    loop->m_Context = context;
}

// Reads the matrix, position and sort mode stored by PrepareFrame, so it has to come after it. The
// lists are refilled from scratch in node order and are not sorted here.
void BuildRenderObjectLists(RenderLoopContext& context, const CullResults& cullResults)
{
    context.m_OpaqueObjects.clear();
    context.m_TransparentObjects.clear();
    const RenderNodeQueue& queue = *context.m_RenderNodeQueue;
    const ShaderReplaceData& replaceData = cullResults.shaderReplaceData;
    Shader* replacement = context.m_HasReplacementShader ? replaceData.replacementShader : nullptr;
    const Matrix4x4f& view = context.m_CurCameraMatrix;
    const Vector3f cameraPos = context.m_CurCameraPos;
    // Projector nodes follow the renderer nodes and are drawn by the loops themselves.
    const uint32_t nodeCount = queue.GetRendererNodeCount();
    // Most nodes draw one opaque material: room for them at once rather
    // than a dozen doublings, each copying the list, every frame.
    context.m_OpaqueObjects.reserve(nodeCount);
    for (uint32_t nodeIndex = 0; nodeIndex < nodeCount; ++nodeIndex)
    {
        const RenderNode& node = queue.GetNode(nodeIndex);
        // Such a node casts a shadow but is not itself visible, so it gets no object.
        if (node.sharedData.flags.GetShadowCastingMode() == kShadowCastingShadowsOnly)
            continue;
        const Vector3f center = node.sharedData.transformInfo.worldAABB.GetCenter();
        // The third row of the view matrix applied to the bounds centre gives its view-space z,
        // which is negative in front of the camera: a centre 10 units ahead has z -10 and a
        // viewDepth of 10.
        const float z = view.Get(2, 0) * center.x + view.Get(2, 1) * center.y + view.Get(2, 2) * center.z + view.Get(2, 3);
        float radialKey = z;
        if (!context.m_SortOrthographic)
        {
            const Vector3f d = center - cameraPos;
            // Negated so that nearer means larger, as with z in the orthographic case. An offset
            // of (3, 0, 4) gives -25 and one of (0, 0, 2) gives -4. The root is left out because
            // it would not change the order.
            radialKey = -(d.x * d.x + d.y * d.y + d.z * d.z);
        }
        for (int m = 0; m < node.materialCount; ++m)
        {
            const SharedMaterialData* material = node.materials[m].sharedMaterialData;
            if (material == nullptr || material->shader == nullptr)
                continue;
            Shader* shader = material->shader;
            int subShaderIndex = -1;
            if (replacement != nullptr)
            {
                // Chosen with the material's own shader, before that is swapped for the
                // replacement. A negative result means nothing matches, and the object is dropped
                // from the render.
                subShaderIndex = CalculateSubShaderIndexToUse(shader, replaceData, *material);
                if (subShaderIndex < 0)
                    continue;
                shader = replacement;
            }
            int queueValue = node.materials[m].customRenderQueue;
            // A queue of 0 or more set on the material slot wins; a negative one means the shader
            // decides.
            if (queueValue < 0)
            {
                const Prismel::IntShader* runtime = shader->GetRuntimeShader();
                if (runtime == nullptr)
                    queueValue = Prismel::IntShader::kDefaultRenderQueue;
                else
                    queueValue = replacement != nullptr ? runtime->GetRenderQueue(subShaderIndex) : runtime->GetRenderQueue();
            }
            RenderObjectData object;
            object.shader = shader;
            object.materialKey = material->ownerInstanceID;
            object.nodeIndex = int32_t(nodeIndex);
            object.queueIndex = ClampRenderLoopQueue(queueValue);
            // Without an index table, material slot m draws subset m.
            object.subsetIndex = int16_t(node.subsetIndices != nullptr ? node.subsetIndices[m] : m);
            object.subShaderIndex = int16_t(subShaderIndex);
            object.materialIndex = int16_t(m);
            // A positive fudge makes the object count as farther away: -25 with a fudge of 10
            // becomes -35. In perspective it therefore acts on the squared distance.
            object.distance = radialKey - node.sortingFudge;
            object.viewDepth = -z;
            // Geometry 3 with subset 1 gives 3 * 65536 + 1 = 196609. Only the low 16 bits of the
            // geometry identity survive the shift.
            object.batchKey = MakeRenderObjectBatchKey(node.geometryID, object.subsetIndex);
            // Tests the clamped queue: 2500 is still opaque, 2501 is transparent.
            if (object.queueIndex <= kRenderLoopLastOpaqueQueue)
                context.m_OpaqueObjects.push_back(object);
            else
                context.m_TransparentObjects.push_back(object);
        }
    }
}

void DoRenderLoop(RenderLoop& loop, RenderingPath renderPath, CullResults& cullResults, ShadowMapCache& shadowMapCache,
                  bool skipProjectorNodes)
{
    RenderLoopContext& context = *loop.m_Context;
    // Without shadow cull data an empty record is stored, so nothing from an earlier call stays in
    // the context.
    context.m_ShadowCullData = cullResults.shadowCullData != nullptr ? cullResults.shadowCullData->jobData : ShadowJobData();
    context.m_ShadowMapCache = &shadowMapCache;
    // Lives until the function returns, so it covers all the stages below.
    SetAndRestoreWireframeMode wireframe;
    GfxDevice& device = GetGfxDevice();
    Camera& camera = loop.GetCamera();

    {
        PROFILER_AUTO(kRenderPrepareMarker, &camera);
        // Must precede the list building, which reads what it stores.
        loop.PrepareFrame(skipProjectorNodes, cullResults.shaderReplaceData.replacementShader != nullptr);
        BuildRenderObjectLists(context, cullResults);
    }
    // Shaders compute linear values in linear colour space, so the device has to encode them on
    // writing to sRGB targets; in gamma space they are written as they are.
    device.SetSRGBWrite(GetActiveColorSpace() == kLinearColorSpace);

    {
        PROFILER_AUTO(kRenderOpaqueMarker, &camera);
        AutoGfxEventMainThread event(kRenderOpaqueMarker.name);
        switch (renderPath)
        {
            case kRenderPathPrePass:
                DebugStringToFile("Pre-pass rendering loop should never happen on this platform!", 0, kRenderLoopLogSource, 447, kError);
                break;
            case kRenderPathDeferred:
                DebugStringToFile("Deferred rendering loop should never happen on this platform!", 0, kRenderLoopLogSource, 457, kError);
                break;
            default:
                DoForwardShaderRenderLoop(context, context.m_OpaqueObjects, cullResults, true, false, true, 0);
                break;
        }
    }

    // Drawn after the opaque objects and before the transparent ones, which have to blend over it.
    if (s_RenderLoopCameraSteps.renderSkybox != nullptr)
        s_RenderLoopCameraSteps.renderSkybox(camera);

    {
        PROFILER_AUTO(kRenderMotionVectorsMarker, &camera);
        AutoGfxEventMainThread event(kRenderMotionVectorsMarker.name);
        DoMotionVectorRenderLoop(context);
    }

    // The stored reference may name an object of another class.
    RenderImageFilters(loop, dynamic_pptr_cast<RenderTexture*>(camera.GetTargetTexture()), true);

    {
        PROFILER_AUTO(kRenderTransparentMarker, &camera);
        AutoGfxEventMainThread event(kRenderTransparentMarker.name);
        // Comes after the opaque image filters, so those see the picture without any transparent
        // objects.
        DoForwardShaderRenderLoop(context, context.m_TransparentObjects, cullResults, false, false, false, 0);
    }
}

void RenderImageFilters(RenderLoop& loop, RenderTexture* target, bool opaqueFilters)
{
    Camera& camera = loop.GetCamera();
    // One queue serves both camera events of this stage and is emptied only after the second.
    RenderNodeQueue queue(kMemTempAlloc);
    RaiseRenderLoopCameraEvent(camera, opaqueFilters ? kFilterEventBeforeImageEffectsOpaque : kFilterEventBeforeImageEffects, queue);

    ImageFilters& filters = loop.m_ImageFilters;
    // Looks at both filter lists, while listEmpty looks only at this stage's. With nothing but a
    // final filter, the opaque stage can still count as using the screen, but it grabs no pixels.
    const bool anyFilters = !filters.GetOpaqueFilters().empty() || !filters.GetFinalFilters().empty();
    const bool listEmpty = opaqueFilters ? filters.GetOpaqueFilters().empty() : filters.GetFinalFilters().empty();
    const bool needsRT = s_RenderLoopCameraSteps.calculateNeedsToRenderIntoRT != nullptr && s_RenderLoopCameraSteps.calculateNeedsToRenderIntoRT(camera);
    const bool usesScreen = anyFilters && s_RenderLoopCameraSteps.getUsesScreenForCompositing != nullptr &&
                            s_RenderLoopCameraSteps.getUsesScreenForCompositing(camera, needsRT);
    if (usesScreen && !listEmpty)
    {
        // The camera drew to the screen: its pixels become the filters' source.
        RenderTexture* grabTarget = opaqueFilters ? filters.GetTargetBeforeOpaque() : filters.GetTargetAfterOpaque(needsRT, true);
        if (grabTarget != nullptr)
        {
            PROFILER_AUTO(kCameraAAResolveMarker, &camera);
            AutoGfxEventMainThread event(kCameraAAResolveMarker.name);
            AutoGPUSection section(kGPUSectionImageFilters);
            GetGfxDevice().IgnoreNextUnresolveOnCurrentRenderTarget();
            const RectInt rect = RectfToRectInt(camera.GetCameraRect(true));
            // The copy is limited to the texture's size: a view 1920 wide and a texture 1024 wide
            // copy 1024 columns.
            grabTarget->GrabPixels(rect.x, rect.y, std::min(rect.width, grabTarget->GetWidth()), std::min(rect.height, grabTarget->GetHeight()));
            grabTarget->CorrectVerticalTexelSize(false);
        }
    }
    // Without a pass context the filters are skipped, but both camera events are still raised.
    if (g_SharedPassContext != nullptr)
        filters.DoRender(*g_SharedPassContext, target, needsRT, opaqueFilters, usesScreen, camera.GetUsingHDR());
    // Without intermediate textures the camera stays on its own target.
    if (opaqueFilters && !usesScreen)
    {
        // From here on the camera draws into the texture the opaque filters ended in, so the
        // transparent objects land on the filtered picture. A null result leaves the target as it
        // is.
        if (RenderTexture* next = filters.GetTargetAfterOpaque(needsRT, false))
            camera.SetCurrentTargetTexture(next);
    }

    RaiseRenderLoopCameraEvent(camera, opaqueFilters ? kFilterEventAfterImageEffectsOpaque : kFilterEventAfterImageEffects, queue);
    queue.Cleanup();
}

void CleanupAfterRenderLoop(RenderLoop& loop)
{
    // Taken by reference so that the slot itself is emptied, not a copy of the pointer.
    for (RenderTexture*& texture : loop.m_TempBuffers)
    {
        if (texture != nullptr && s_RenderLoopCameraSteps.releaseTempBuffer != nullptr)
            s_RenderLoopCameraSteps.releaseTempBuffer(texture);
        texture = nullptr;
    }
    Prismel::ClearGrabPassFrameState();
    if (loop.m_Context != nullptr)
    {
        loop.m_Context->Release();
        // Makes IsInitializedRenderLoop answer false and keeps the destructor from releasing the
        // context a second time.
        loop.m_Context = nullptr;
    }
}

void AddRenderLoopTempBuffer(RenderLoop* loop, int type, RenderTexture* texture)
{
    // Types outside 0 to 15 are ignored. A texture already in the slot is overwritten without
    // being released.
    if (loop != nullptr && type >= 0 && type < RenderLoop::kTempBufferCount)
        loop->m_TempBuffers[type] = texture;
}

RenderTexture* GetRenderLoopTempBuffer(RenderLoop* loop, int type)
{
    // Tested before the loop pointer, so the active target can be asked for even with a null loop.
    if (type == RenderLoop::kTempBufferActiveTarget)
        return RenderTexture::GetActive(0);
    if (loop == nullptr || type < 0 || type >= RenderLoop::kTempBufferCount)
        return nullptr;
    return loop->m_TempBuffers[type];
}

ImageFilters& GetRenderLoopImageFilters(RenderLoop& loop)
{
    return loop.m_ImageFilters;
}

bool IsInitializedRenderLoop(RenderLoop& loop)
{
    return loop.m_Context != nullptr;
}
