/*
 * Draws a camera's opaque or transparent objects with forward lighting, falling back to vertex-lit
 * sub-shaders where the render path or the shader asks for it. The entry function makes a loop
 * object, which turns each object into a light block and a list of passes, finds or prepares the
 * shadow maps its receivers need, and has the passes sorted in a job. Meanwhile the calling thread
 * renders the shadow maps; then the sorted passes are cut into ranges that the device's jobs draw,
 * merging neighbours of equal state into batches. Objects, their cold records and their sort keys
 * are parallel arrays joined by object index, and jobs treat them as read-only. The loop borrows
 * its arrays from a pool under a mutex, and the release at the end of rendering can destroy it, so
 * nothing may use it afterwards.
 */
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/BatchRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/PerObjectShaderParams.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/ShadowMapJobHeader.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GPUSection.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/GrabPasses.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/QSort.h"

namespace
{
    // Each pair is indexed with opaque ? 1 : 0, so the alpha marker has to stay first.
    const ProfilerInformation kForwardPrepareMarker[2] = { ProfilerInformation("RenderForwardAlpha.Prepare"), ProfilerInformation("RenderForwardOpaque.Prepare") };
    const ProfilerInformation kForwardSortMarker[2] = { ProfilerInformation("RenderForwardAlpha.Sort"), ProfilerInformation("RenderForwardOpaque.Sort") };
    const ProfilerInformation kForwardRenderMarker[2] = { ProfilerInformation("RenderForwardAlpha.Render"), ProfilerInformation("RenderForwardOpaque.Render") };
    const ProfilerInformation kForwardCollectShadowsMarker("RenderForwardOpaque.CollectShadows");
    const ProfilerInformation kForwardRenderLoopJobMarker("RenderForward.RenderLoopJob");
    const ProfilerInformation kForwardAssignProjectorQueuesMarker("RenderForward.AssignProjectorQueuesJob");

    // Handed to the raiseCameraEvent hook by PerformRendering: the before event once the target is
    // set up and cleared, the after event once StartRenderJobs has returned.
    enum
    {
        kForwardEventBeforeOpaque = 10,
        kForwardEventAfterOpaque = 11,
        kForwardEventBeforeAlpha = 16,
        kForwardEventAfterAlpha = 17
    };

    // Render-path kinds of the runtime shader's sub-shader table.
    enum { kForwardPathKindVertexLit = 0, kForwardPathKindVertexLitLightmapped = 1, kForwardPathKindForward = 2 };

    // Built-in values the shadow set-up writes.
    enum
    {
        // The shadow offsets take four slots in a row from 45, one per corner, which is why the
        // next value starts at 49. SetLightShadowProps writes them as kForwardVecShadowOffsets0 +
        // 0 to + 3.
        kForwardVecLightPositionRange = 42,
        kForwardVecLightmapFade = 44,
        kForwardVecShadowOffsets0 = 45,
        kForwardVecLightShadowData = 49,
        kForwardVecShadowFadeCenterAndType = 59,
        kForwardMatWorldToShadow = kShadowMatWorldToShadow0
    };

    // A position in the pass context's keyword set. CollectShadows switches this keyword off for
    // the mask and puts it back, so the number has to agree with the keyword table.
    enum { kForwardKeywordSinglePassStereo = 27 };

    // Whether a pass needs a render option the quality level lacks.
    bool ForwardPassNeedsMissingOption(const Prismel::Pass& pass, uint32_t renderOptions)
    {
        // A pass without the option bit passes whatever the quality level is. One with the bit is
        // left out only while the soft vegetation option is off. Counting and recording in
        // PrepareObjects both ask this, so they agree on which passes exist.
        return (pass.GetPassOptions() & Prismel::Pass::kOptionSoftVegetation) != 0 && (renderOptions & kRenderOptionSoftVegetation) == 0;
    }

    // The hook gets an empty node queue of its own in temporary memory, not the loop's queue, so
    // whatever it adds cannot shift the node indices that the objects hold. Without a hook no
    // queue is made.
    void RaiseForwardCameraEvent(Camera& camera, int eventType)
    {
        const RenderLoopCameraSteps& steps = GetRenderLoopCameraSteps();
        if (steps.raiseCameraEvent == nullptr)
            return;
        RenderNodeQueue queue(kMemTempAlloc);
        steps.raiseCameraEvent(camera, eventType, queue);
        queue.Cleanup();
    }

    // Lives on the stack of DoForwardShaderRenderLoop, which waits for the sort fence before it
    // returns; the job's pointer to it stays valid for that reason.
    struct ForwardSortJobData
    {
        ForwardShaderRenderLoop* loop;
        bool opaque;
        bool sortByDistance;
    };

    // Reorders the loop's pass array in place, possibly while the calling thread renders shadow
    // maps. Until the sort fence is reached, other code may read that array's size but not its
    // elements.
    void ForwardSortRenderPassesJob(void* userData)
    {
        const ForwardSortJobData& data = *static_cast<const ForwardSortJobData*>(userData);
        PROFILER_AUTO(kForwardSortMarker[data.opaque ? 1 : 0], nullptr);
        data.loop->SortRenderPasses(data.opaque, data.sortByDistance);
    }

    // What decides whether consecutive passes draw as one batch.
    struct ForwardBatchState
    {
        // Materials, shaders and passes are compared by address, so two materials with equal
        // contents still split a batch. The LOD fade counts with its sign alone; its value is
        // applied per object.
        const SharedMaterialData* material = nullptr;
        Shader* shader = nullptr;
        const Prismel::Pass* pass = nullptr;
        int passIndex = -1;
        int subShaderIndex = -1;
        bool oddNegativeScale = false;
        int lodFadeSign = 0;
        bool receiveShadows = false;
        uint32_t lightmapIndices = 0;

        // A field added to this struct has to be compared here as well. Otherwise an object that
        // differs in it would join the running batch and be drawn with the state of the batch's
        // first object.
        bool operator==(const ForwardBatchState& o) const
        {
            return material == o.material && shader == o.shader && pass == o.pass && passIndex == o.passIndex && subShaderIndex == o.subShaderIndex &&
                   oddNegativeScale == o.oddNegativeScale && lodFadeSign == o.lodFadeSign && receiveShadows == o.receiveShadows &&
                   lightmapIndices == o.lightmapIndices;
        }
    };

    // Tells whether two objects can share one light set-up. Lights are compared by address and in
    // order, so the lists (A, B) and (B, A) differ. The ambient probe is not compared, because the
    // draw job hands it to the SH cache for each object, batch or no batch.
    bool ForwardSameLights(const ForwardLightsBlock& a, const ForwardLightsBlock& b)
    {
        // Objects that read no lights share one empty block, so this answers for them without
        // looking at any field.
        if (&a == &b)
            return true;
        if (a.mainLight != b.mainLight || a.addLightCount != b.addLightCount || a.vertexLightCount != b.vertexLightCount)
            return false;
        const float kEpsilon = 0.000001f;
        if (std::fabs(a.lastAddLightBlend - b.lastAddLightBlend) > kEpsilon || std::fabs(a.lastVertexLightBlend - b.lastVertexLightBlend) > kEpsilon ||
            std::fabs(a.probeOcclusion - b.probeOcclusion) > kEpsilon)
            return false;
        // The counts were found equal above, so one total serves for both arrays.
        const int count = a.GetTotalLightCount();
        return std::equal(a.GetLights(), a.GetLights() + count, b.GetLights());
    }

    bool IsForwardProjectorNode(const RenderNode& node)
    {
        return node.perTypeWord == 1;
    }

    // Projector nodes keep their queue key in the layer field.
    int ForwardProjectorQueue(const RenderNode& node)
    {
        return node.layer;
    }

    // Draws the projector nodes from index on whose queue is not above
    // maxQueue (below endQueue when exclusive); returns the first one left.
    uint32_t DrawForwardProjectorNodes(const RenderNodeQueue& queue, uint32_t index, int maxQueue, bool exclusive, ShaderPassContext& passContext,
                                bool draw)
    {
        // The walk runs to the end of the whole queue, so the index must start at the first
        // projector node (GetRendererNodeCount) or later: a renderer node's layer field holds its
        // layer, not a queue. With draw false the index moves on without drawing, which is how
        // nodes belonging to earlier work are stepped over.
        const uint32_t end = queue.GetNodeCount();
        static const ChannelAssigns kNoChannels;
        for (; index < end; ++index)
        {
            const RenderNode& node = queue.GetNode(index);
            const int q = ForwardProjectorQueue(node);
            // Stopping at the first node beyond the limit relies on projector nodes lying in
            // ascending queue order. With queues 2000, 2450 and 3000 and a limit of 2450, the
            // inclusive form stops at the third node and the exclusive form at the second.
            if (exclusive ? q >= maxQueue : q > maxQueue)
                break;
            // A node that fails this test is still consumed: the index passes it and it is not
            // looked at again by this walk.
            if (draw && IsForwardProjectorNode(node) && node.renderCallback != nullptr)
            {
                (void)passContext;
                // Projector callbacks receive the queue in the argument that carries the subset
                // index for renderers.
                node.renderCallback(queue, index, kNoChannels, q);
            }
        }
        return index;
    }

    // Everything that is not directional counts. Such lights have a bounded extent, so their
    // additive pass can be scissored to their screen rectangle.
    bool IsForwardPointOrSpot(const ActiveLight& light)
    {
        return light.lightType != kLightDirectional;
    }

    // The light's screen rectangle is in fractions of the viewport. With a viewport of (0, 0, 800,
    // 600) and a light rectangle of (0.25, 0.5, 0.5, 0.25) the result is x 200, y 300, width 400,
    // height 150.
    RectInt ForwardLightScissorRect(const ActiveLight& light, const Rectf& viewport)
    {
        Rectf r(viewport.x + light.screenRect.x * viewport.width, viewport.y + light.screenRect.y * viewport.height,
                light.screenRect.width * viewport.width, light.screenRect.height * viewport.height);
        return RectfToRectInt(r);
    }

    // Declared ahead because StartRenderJobs passes its address to the device before the
    // definition appears.
    void ForwardRenderJob(GfxDeviceAsyncCommand::ArgScratch* rawScratch, const GfxDeviceAsyncCommand::Arg* rawLoop);

    // The per-object arrays of a loop keep their room from one frame to the
    // next: a loop takes a free set when it is made and gives it back, empty,
    // when it dies. Two sets cover the opaque and the transparent loop of a
    // camera render being alive at once; a further loop allocates its own.
    struct ForwardLoopBuffers
    {
        dynamic_array<RenderObjectData> objects{ kMemRenderer };
        dynamic_array<RenderObjectDataCold> cold{ kMemRenderer };
        dynamic_array<uint8_t> lights{ kMemRenderer };
        dynamic_array<RenderPassData> passes{ kMemRenderer };
        dynamic_array<RenderObjectSortKey> sortKeys{ kMemRenderer };
        dynamic_array<OpaquePassSortEntry> sortEntries{ kMemRenderer };
        // This array and the last... members below keep their contents between frames, while the
        // other arrays go back empty. SortRenderPasses uses them to recognise or re-check the
        // previous order.
        dynamic_array<uint32_t> sortOrder{ kMemRenderer };
        dynamic_array<RenderPassData> sortedPasses{ kMemRenderer };
        dynamic_array<RenderObjectSortKey> lastSortKeys{ kMemRenderer };
        dynamic_array<RenderPassData> lastUnsortedPasses{ kMemRenderer };
        dynamic_array<RenderPassData> lastSortedPasses{ kMemRenderer };
        bool lastSortByDistance = false;
        // Read and written under the pool's mutex. While it is true the loop holds the set's real
        // arrays, and the set holds the ones the loop was made with.
        bool inUse = false;
    };
    enum { kForwardLoopBufferSets = 2 };

    // One mutex guards both the buffer sets and the list of free scratches. It is held for swaps
    // and list changes, not while a loop works with what it took.
    struct ForwardLoopBufferPool
    {
        Mutex mutex;
        ForwardLoopBuffers sets[kForwardLoopBufferSets];
        // Job scratches between renders: their pass contexts keep the room
        // of their property sheets, so copying the caller's context into
        // them allocates nothing once they have served a render.
        dynamic_array<ForwardShaderRenderLoopScratch*> freeScratches{ kMemRenderer };
    };

    // Never destroyed: loops may die on a job or device thread late in shutdown.
    ForwardLoopBufferPool& GetForwardLoopBufferPool()
    {
        static ForwardLoopBufferPool* pool = new ForwardLoopBufferPool();
        return *pool;
    }

    // A swap is its own inverse, so the same function serves for taking a set and for giving it
    // back. An array added to the loop and the set has to be swapped here too, or its room and
    // contents stay behind with the wrong owner.
    void SwapForwardLoopBuffers(ForwardShaderRenderLoop& loop, ForwardLoopBuffers& set)
    {
        loop.m_Objects.swap(set.objects);
        loop.m_ObjectsCold.swap(set.cold);
        loop.m_LightsBuffer.swap(set.lights);
        loop.m_RenderPasses.swap(set.passes);
        loop.m_SortKeys.swap(set.sortKeys);
        loop.m_OpaqueSortEntries.swap(set.sortEntries);
        loop.m_OpaqueSortOrder.swap(set.sortOrder);
        loop.m_SortedPasses.swap(set.sortedPasses);
        loop.m_LastSortKeys.swap(set.lastSortKeys);
        loop.m_LastUnsortedPasses.swap(set.lastUnsortedPasses);
        loop.m_LastSortedPasses.swap(set.lastSortedPasses);
        std::swap(loop.m_LastSortByDistance, set.lastSortByDistance);
    }

    // Takes the first free set. With none free the loop keeps its own arrays and its slot is not
    // assigned; GiveBackForwardLoopBuffers reads a negative slot as no set borrowed. Which loop
    // last used a set doesn't matter for correctness, since SortRenderPasses checks the remembered
    // order before relying on it.
    void TakeForwardLoopBuffers(ForwardShaderRenderLoop& loop)
    {
        ForwardLoopBufferPool& pool = GetForwardLoopBufferPool();
        Mutex::AutoLock lock(pool.mutex);
        for (int i = 0; i < kForwardLoopBufferSets; ++i)
        {
            ForwardLoopBuffers& set = pool.sets[i];
            if (set.inUse)
                continue;
            set.inUse = true;
            SwapForwardLoopBuffers(loop, set);
            loop.m_BufferSlot = i;
            return;
        }
    }

    void GiveBackForwardLoopBuffers(ForwardShaderRenderLoop& loop)
    {
        if (loop.m_BufferSlot < 0)
            return;
        // Emptied before the lock is taken, as the loop is still the sole owner here. The sort
        // order and the last... arrays are left out on purpose: emptying them would make every
        // frame sort from the beginning.
        loop.m_Objects.resize_uninitialized(0);
        loop.m_ObjectsCold.resize_uninitialized(0);
        loop.m_LightsBuffer.resize_uninitialized(0);
        loop.m_RenderPasses.resize_uninitialized(0);
        loop.m_SortKeys.resize_uninitialized(0);
        loop.m_OpaqueSortEntries.resize_uninitialized(0);
        loop.m_SortedPasses.resize_uninitialized(0);
        ForwardLoopBufferPool& pool = GetForwardLoopBufferPool();
        Mutex::AutoLock lock(pool.mutex);
        ForwardLoopBuffers& set = pool.sets[loop.m_BufferSlot];
        SwapForwardLoopBuffers(loop, set);
        // Marked free after the swap and still under the lock, so another loop cannot take the set
        // while it holds the wrong arrays.
        set.inUse = false;
        loop.m_BufferSlot = -1;
    }

    // A reused scratch still carries values from its last render, such as the pass range and queue
    // limits. Whoever takes one has to assign all of them again, as StartRenderJobs does. A new
    // scratch is made after the lock has been released, so the allocation holds up nobody.
    ForwardShaderRenderLoopScratch* TakeForwardLoopScratch()
    {
        ForwardLoopBufferPool& pool = GetForwardLoopBufferPool();
        {
            Mutex::AutoLock lock(pool.mutex);
            if (!pool.freeScratches.empty())
            {
                ForwardShaderRenderLoopScratch* scratch = pool.freeScratches.back();
                pool.freeScratches.pop_back();
                return scratch;
            }
        }
        return new ForwardShaderRenderLoopScratch();
    }

    void GiveBackForwardLoopScratch(ForwardShaderRenderLoopScratch* scratch)
    {
        // What the job did not release yet; the rest is rewritten by the next render.
        scratch->ThreadedCleanup();
        // The context reference was dropped above, before the scratch becomes visible to others,
        // so a pooled scratch keeps no render context alive. The list grows no longer than the
        // largest number of scratches that were out at once.
        ForwardLoopBufferPool& pool = GetForwardLoopBufferPool();
        Mutex::AutoLock lock(pool.mutex);
        pool.freeScratches.push_back(scratch);
    }
}

// Frees what is idle. A set in use is skipped because its arrays are with a loop at the moment,
// and scratches in use are not in the list; both return to the pool later as usual. With its
// history cleared, a set's next sort of more than one pass finds differing sizes and sorts anew.
void ReleaseForwardRenderLoopBuffers()
{
    ForwardLoopBufferPool& pool = GetForwardLoopBufferPool();
    Mutex::AutoLock lock(pool.mutex);
    for (ForwardLoopBuffers& set : pool.sets)
    {
        if (set.inUse)
            continue;
        set.objects.clear();
        set.cold.clear();
        set.lights.clear();
        set.passes.clear();
        set.sortKeys.clear();
        set.sortEntries.clear();
        set.sortOrder.clear();
        set.sortedPasses.clear();
        set.lastSortKeys.clear();
        set.lastUnsortedPasses.clear();
        set.lastSortedPasses.clear();
    }
    for (ForwardShaderRenderLoopScratch* scratch : pool.freeScratches)
        delete scratch;
    pool.freeScratches.clear();
}

// --- loop object

ForwardShaderRenderLoop::ForwardShaderRenderLoop(RenderLoopContext& context) : m_Context(&context)
{
    // Paired with the Release that ends the destructor; the loop reads camera, queue and scene
    // through this pointer for its whole life.
    context.AddRef();
    TakeForwardLoopBuffers(*this);
}

void* ForwardShaderRenderLoop::operator new(size_t size)
{
    // Must be freed under the same memory label, which operator delete below does. Changing the
    // label means changing both.
    return KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, size, alignof(ForwardShaderRenderLoop));
}

void ForwardShaderRenderLoop::operator delete(void* pointer)
{
    KORVI_FREE(kMemTempJobAlloc, pointer);
}

ForwardShaderRenderLoop::~ForwardShaderRenderLoop()
{
    // The borrowed arrays go back first, while the slot is still known. Header clean-up has
    // normally happened in CleanupAfterRendering already and then finds null pointers; here it
    // covers a loop that dies without rendering. The context is released last.
    GiveBackForwardLoopBuffers(*this);
    CleanupShadowJobHeaders();
    if (m_LightmapData != nullptr)
        m_LightmapData->Release();
    if (m_GrabPasses != nullptr)
        KORVI_DELETE(m_GrabPasses, kMemRenderer);
    m_Context->Release();
}

ForwardShaderRenderLoopScratch::ForwardShaderRenderLoopScratch()
{
}

ForwardShaderRenderLoopScratch::~ForwardShaderRenderLoopScratch()
{
    if (context != nullptr)
        context->Release();
}

// Can run more than once for a render, from the job's side and from GiveBackForwardLoopScratch:
// clearing the pointer keeps the context from being released twice.
void ForwardShaderRenderLoopScratch::ThreadedCleanup()
{
    device = nullptr;
    if (context != nullptr)
    {
        context->Release();
        context = nullptr;
    }
}

// Decides by light mode which passes of the chosen sub-shader are drawn. In a vertex-lit
// sub-shader exactly one of the three vertex modes fits an object: a lightmapped object with
// usable RGBM lightmaps takes the VertexLMRGBM pass and rejects Vertex and VertexLM. In a forward
// sub-shader the additive pass is dropped for objects without additional lights, so they cost no
// empty pass.
bool ForwardPassFilterAccepts(int lightMode, bool vertexLitChoice, bool lightmapped, bool rgbmUsable, bool hasAddLights)
{
    if (vertexLitChoice)
    {
        switch (lightMode)
        {
            case Prismel::kLightModeAlways: return true;
            case Prismel::kLightModeVertex: return !lightmapped;
            case Prismel::kLightModeVertexLM: return lightmapped && !rgbmUsable;
            case Prismel::kLightModeVertexLMRGBM: return lightmapped && rgbmUsable;
            default: return false;
        }
    }
    switch (lightMode)
    {
        case Prismel::kLightModeAlways:
        case Prismel::kLightModeForwardBase: return true;
        case Prismel::kLightModeForwardAdd: return hasAddLights;
        default: return false;
    }
}

// Mode 1 forces distance sorting and mode 2 forbids it; other values leave it to the GPU. Hardware
// with hidden surface removal rejects covered pixels by itself, so there the order can serve state
// changes instead of front-to-back drawing.
bool ShouldSortOpaqueByDistance(int opaqueSortMode, bool gpuHiddenSurfaceRemoval)
{
    switch (opaqueSortMode)
    {
        case 1: return true;
        case 2: return false;
        default: return !gpuHiddenSurfaceRemoval;
    }
}

// A linear search, as few lights are expected per frame to cast shadows. The pointer leads into
// the array and becomes invalid when another map is added, so use it before any push_back.
ForwardShadowMap* ForwardShaderRenderLoop::FindAdditionalShadowMap(const ActiveLight* light)
{
    for (ForwardShadowMap& map : m_AdditionalShadowMaps)
        if (map.light == light)
            return &map;
    return nullptr;
}

// --- preparation

void ForwardShaderRenderLoop::PrepareSortKeys()
{
    using namespace forward_sort_detail;
    // Gathers one key per object, not per pass; passes find theirs by object index. Objects
    // without passes get a key too, which keeps the indices aligned. With the keys packed
    // together, comparing two passes doesn't have to visit their render nodes.
    const size_t count = m_Objects.size();
    m_SortKeys.resize_uninitialized(count);
    for (size_t i = 0; i < count; ++i)
    {
        const RenderObjectData& object = m_Objects[i];
        const RenderNode& node = GetNode(object);
        RenderObjectSortKey& key = m_SortKeys[i];
        key.sortingKey = node.sharedData.sortingKey;
        key.lightmapWord = LightmapWord(node);
        key.staticBatchIndex = node.staticBatchIndex;
        key.shaderID = ShaderID(object.shader);
        key.materialKey = object.materialKey;
        key.batchKey = object.batchKey;
        key.distance = object.distance;
        key.queueIndex = object.queueIndex;
        key.canvasSortIndex = node.canvasSortIndex;
        key.materialIndex = object.materialIndex;
        // The array is resized without initialising it and SameBytes compares raw memory. A field
        // left unwritten would hold leftovers, and equal keys would then look different from frame
        // to frame.
        key.zero = 0;
    }
}

// Packs the opaque order into five 64-bit words, compared as unsigned numbers from key[0] on,
// smaller first. Signed fields get their sign bit flipped so that negative values sort below
// positive ones; fields where the larger value goes first are complemented. The result has to
// match RenderObjectSorter<true>, because IsInOpaqueOrder checks a remembered order with that
// comparator.
OpaquePassSortEntry MakeOpaquePassSortEntry(const RenderObjectSortKey& key, const RenderPassData& pass, bool sortByDistance)
{
    using forward_sort_detail::FloatBits;
    const uint32_t kSign32 = 0x80000000u;
    // The top eight bits of the float are its sign and most of its exponent, so a bucket spans a
    // factor of four: 8 up to just below 32 gives 0x41. For negative distances the bucket grows
    // with the magnitude: -10 gives 0xC1 and -40 gives 0xC2, so -10 is drawn first. Without
    // distance sorting all passes share bucket 0.
    const uint32_t bucket = sortByDistance ? FloatBits(key.distance) >> 24 : 0u;
    // Equal floats tie in the comparator, -0 and +0 among them.
    const uint32_t distanceBits = FloatBits(key.distance == 0.0f ? 0.0f : key.distance);
    // Makes float order equal to unsigned order: negative values have all bits inverted, the
    // others get the sign bit set. -2 becomes 0x3FFFFFFF, -1 becomes 0x407FFFFF and 1 becomes
    // 0xBF800000, in ascending order.
    const uint32_t distanceOrder = (distanceBits & kSign32) != 0 ? ~distanceBits : distanceBits | kSign32;
    // The complement puts the larger distance first: 1 becomes 0x407FFFFF and -1 becomes
    // 0xBF800000.
    const uint64_t distanceLarger = uint32_t(~distanceOrder);
    // The same for a signed 16-bit index, larger first: 3 becomes 0x7FFC and -1 becomes 0x8000.
    // The cast back to 16 bits drops the ones that the complement sets above them.
    const uint64_t canvasLarger = uint16_t(~(uint16_t(key.canvasSortIndex) ^ 0x8000u));
    OpaquePassSortEntry entry;
    // From the top: sorting key (32 bits), queue (16), first-pass flag (1) and distance bucket (8,
    // at bits 7 to 14). Queue 2000 is stored as 0x87D0 and queue -1 as 0x7FFF. Within one sorting
    // key and queue, all first passes come before all later passes.
    entry.key[0] = (uint64_t(key.sortingKey) << 32) | (uint64_t(uint16_t(uint16_t(key.queueIndex) ^ 0x8000u)) << 16) |
                   (uint64_t(pass.IsFirstPass() ? 0u : 1u) << 15) | (uint64_t(bucket) << 7);
    // Lightmap word ascending, then the static batch index with the larger one first: 5 is stored
    // as 0x7FFFFFFA and 0 as 0x7FFFFFFF.
    entry.key[1] = (uint64_t(key.lightmapWord) << 32) | uint32_t(~(uint32_t(key.staticBatchIndex) ^ kSign32));
    entry.key[2] = (uint64_t(uint32_t(key.shaderID) ^ kSign32) << 32) | (uint32_t(key.materialKey) ^ kSign32);
    // The pass index takes the top eight bits, the complemented batch key the next 32, and the
    // upper 24 bits of the distance fill the rest. The remaining eight distance bits open key[4],
    // so the two words together compare the whole distance.
    entry.key[3] = (uint64_t(pass.GetPassIndex()) << 56) | (uint64_t(uint32_t(~key.batchKey)) << 24) | (distanceLarger >> 8);
    // The object index comes last as the tie-breaker. Two passes of one object already differ in
    // their pass index and two objects differ here, so distinct passes don't compare equal and the
    // order doesn't depend on the sort's stability.
    entry.key[4] = ((distanceLarger & 0xFFu) << 56) | (canvasLarger << 40) | (uint64_t(uint32_t(pass.objectIndex) ^ kSign32) << 8);
    entry.pass = pass;
    // Filled in by SortRenderPasses with the pass's position before sorting; it takes no part in
    // the key.
    entry.source = 0;
    return entry;
}

namespace
{
    // A mismatch in bytes that mean the same, such as -0 and +0, just costs the shortcut, not the
    // right order. The empty test keeps memcmp from being given the data pointer of an empty
    // array.
    template<typename T>
    bool SameBytes(const dynamic_array<T>& a, const dynamic_array<T>& b)
    {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
    }
}

// Brings the passes into drawing order, for opaque passes by the cheapest of three routes: copy
// last frame's result when the inputs are the same, re-apply last frame's permutation when it
// still sorts, or make packed entries and sort them. m_OpaqueSortReuse records the route taken.
// Each route leaves the pass array at its size.
void ForwardShaderRenderLoop::SortRenderPasses(bool opaque, bool sortByDistance)
{
    PrepareSortKeys();
    m_OpaqueSortReuse = kOpaqueSortedAnew;
    if (!opaque)
    {
        // "Material index when the material keys differ" is no key order;
        // the transparent passes keep their comparator.
        qsort_internal::QSort(m_RenderPasses.begin(), m_RenderPasses.end(), RenderObjectSorter<false>{ this, sortByDistance });
        return;
    }
    const size_t count = m_RenderPasses.size();
    // The sort reads nothing but the objects' keys, the passes and the
    // distance mode: when all are as last frame's, so is the order.
    if (count > 1 && sortByDistance == m_LastSortByDistance && m_LastSortedPasses.size() == count && SameBytes(m_SortKeys, m_LastSortKeys) &&
        SameBytes(m_RenderPasses, m_LastUnsortedPasses))
    {
        // The remembered permutation needs no update here: it belongs to these same inputs and
        // stays right for the next frame.
        std::copy(m_LastSortedPasses.begin(), m_LastSortedPasses.end(), m_RenderPasses.begin());
        m_OpaqueSortReuse = kOpaqueSortSameInputs;
        return;
    }
    // The inputs have to be saved now, because the array is overwritten in place further down.
    // Saved later, it would hold the sorted passes and would not match the next frame's unsorted
    // ones.
    m_LastSortKeys = m_SortKeys;
    m_LastUnsortedPasses = m_RenderPasses;
    m_LastSortByDistance = sortByDistance;
    // Last frame's order, when the comparator still puts every pass strictly
    // after the one before, is the order: the comparator is a strict total
    // order on distinct passes, so a sorted order is the only one. Checked on
    // the gathered keys, without making the packed entries.
    if (count > 1 && IsInOpaqueOrder(m_OpaqueSortOrder, sortByDistance))
    {
        // The permutation maps a place in the sorted array to a place in the unsorted one: with
        // order 2, 0, 1 the first pass drawn is the one PrepareObjects recorded third. A second
        // array is needed because writing in place would overwrite passes still to be read.
        m_SortedPasses.resize_uninitialized(count);
        for (size_t i = 0; i < count; ++i)
            m_SortedPasses[i] = m_RenderPasses[m_OpaqueSortOrder[i]];
        // Copied back rather than swapped: the render set-up reads the pass
        // array's size on the main thread while this runs in a job.
        std::copy(m_SortedPasses.begin(), m_SortedPasses.end(), m_RenderPasses.begin());
        m_LastSortedPasses = m_RenderPasses;
        m_OpaqueSortReuse = kOpaqueSortOrderStillSorts;
        return;
    }
    // The full sort, reached when neither shortcut holds. Each entry carries its pass and its old
    // position along, so one walk over the sorted entries yields both the passes and the
    // permutation for the next frame.
    m_OpaqueSortEntries.resize_uninitialized(count);
    for (size_t i = 0; i < count; ++i)
    {
        const RenderPassData& pass = m_RenderPasses[i];
        m_OpaqueSortEntries[i] = MakeOpaquePassSortEntry(m_SortKeys[size_t(pass.objectIndex)], pass, sortByDistance);
        m_OpaqueSortEntries[i].source = uint32_t(i);
    }
    qsort_internal::QSort(m_OpaqueSortEntries.begin(), m_OpaqueSortEntries.end(), std::less<OpaquePassSortEntry>());
    m_OpaqueSortOrder.resize_uninitialized(count);
    for (size_t i = 0; i < count; ++i)
    {
        m_RenderPasses[i] = m_OpaqueSortEntries[i].pass;
        m_OpaqueSortOrder[i] = m_OpaqueSortEntries[i].source;
    }
    m_LastSortedPasses = m_RenderPasses;
}

// True when the permutation puts the current passes in strictly ascending order. Size and range
// are checked first, so that the comparator is not handed an index outside the array. The strict
// test on neighbours also rules out repeats: in a strictly ascending chain no pass can appear
// twice, so the indices form a complete permutation.
bool ForwardShaderRenderLoop::IsInOpaqueOrder(const dynamic_array<uint32_t>& order, bool sortByDistance) const
{
    const size_t count = m_RenderPasses.size();
    if (order.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (order[i] >= count)
            return false;
    const RenderObjectSorter<true> less{ this, sortByDistance };
    for (size_t i = 1; i < count; ++i)
        if (!less(m_RenderPasses[order[i - 1]], m_RenderPasses[order[i]]))
            return false;
    return true;
}

// Builds the per-object data the rest of the loop works from: the sub-shader, a light block, the
// lights that need shadow maps, and the pass records. Each iteration adds exactly one entry to
// m_ObjectsCold on whichever path it takes, which keeps that array parallel to m_Objects; a new
// early exit has to do the same. It finishes before the sort job is scheduled.
void ForwardShaderRenderLoop::PrepareObjects(const CullResults&, bool, bool vertexLit, bool shadowsPossible, bool rgbmUsable,
                                             uint32_t renderOptions, int pixelLightCount, float shadowDistance)
{
    const ActiveLights& activeLights = m_Context->m_SharedScene->activeLights;
    const PerObjectLightCullingOutput* perObjectLights = &m_Context->m_SharedScene->perObjectLights;
    // The culling jobs write these lists, so the fence has to be passed before even IsEmpty is
    // asked.
    SyncFence(const_cast<JobFence&>(m_Context->m_SharedScene->perObjectLights.fence));
    // The lists are indexed by node index in the shared scene's queue. When the loop draws from
    // another queue the indices would pick the lights of unrelated nodes, so each object then
    // culls its lights for itself.
    if (perObjectLights->IsEmpty() || m_Context->m_RenderNodeQueue != &m_Context->m_SharedScene->queue)
        perObjectLights = nullptr;
    ForwardLightsParams lightParams;
    lightParams.pixelLightCount = vertexLit ? 0 : pixelLightCount;
    lightParams.ambientProbe = m_LightProbeContext.ambientProbe;

    // Keeps one map per light and grows its receiver bounds with every object that uses it. The
    // distance test takes the light's nearest reach along the view: at view-space z -60 with range
    // 10 it begins at 50, beyond a shadow distance of 40, so no map is made; with range 25 it
    // begins at 35 and gets one. Directional lights have no such limit.
    auto addShadowedLight = [&](const ActiveLight* light, const AABB& bounds) {
        if (ForwardShadowMap* existing = FindAdditionalShadowMap(light))
        {
            existing->receiverBounds.Encapsulate(bounds);
            return;
        }
        // A light wholly beyond the shadow distance casts nothing on it.
        if (light->lightType != kLightDirectional && shadowDistance < -light->viewSpaceZ - light->range)
            return;
        ForwardShadowMap map;
        map.light = light;
        map.receiverBounds.Init();
        map.receiverBounds.Encapsulate(bounds);
        m_AdditionalShadowMaps.push_back(map);
    };

    // One empty light block serves every object whose passes read no lights.
    uint32_t emptyBlockOffset = UINT32_MAX;
    // Made when first needed, with UINT32_MAX meaning not made yet. The offset is noted before the
    // block is appended. Changing lightParams.flags here does no harm, since every other use
    // assigns the flags just before its call.
    auto emptyLightsBlock = [&]() {
        if (emptyBlockOffset == UINT32_MAX)
        {
            emptyBlockOffset = uint32_t(m_LightsBuffer.size());
            lightParams.flags = 0;
            FindForwardLightsForObject(m_LightsBuffer, nullptr, 0, activeLights, ForwardLightsObject(), false, lightParams);
        }
        return emptyBlockOffset;
    };

    // The passes the last object's sub-shader gave, for the next object of
    // the same sub-shader and the same pass filter inputs (all but grab
    // passes, which each object registers).
    enum { kMemoPasses = 4 };
    // Render options and RGBM support also steer the pass filter, but they are the same for the
    // whole call and so need no place in the key. If the filter comes to depend on another
    // per-object value, that value has to be added here.
    struct PassListMemo
    {
        const Prismel::SubShader* subShader = nullptr;
        bool vertexLitChoice = false;
        bool lightmapped = false;
        bool hasAddLights = false;
        int count = 0;
        RenderPassData passes[kMemoPasses];
    } memo;

    const size_t objectCount = m_Objects.size();
    for (size_t i = 0; i < objectCount; ++i)
    {
        RenderObjectData& object = m_Objects[i];
        const RenderNode& node = GetNode(object);
        const bool lightmapped = node.sharedData.lightmapIndex[kStaticLightmap] < kLightmapIndexNotLightmapped;
        RenderObjectDataCold cold;
        // The coming block will start at the buffer's present end. An offset is kept rather than a
        // pointer because the buffer may move when it grows.
        cold.lightsDataOffset = uint32_t(m_LightsBuffer.size());

        const Prismel::IntShader* runtime = object.shader != nullptr ? object.shader->GetRuntimeShader() : nullptr;
        int subShaderIndex = object.subShaderIndex;
        bool vertexLitChoice = false;
        // An index other than -1 was chosen by the caller and is kept; its passes then go through
        // the forward filter, because vertexLitChoice stays false.
        if (subShaderIndex == -1 && runtime != nullptr)
        {
            // The forward sub-shader wins unless the camera uses the vertex path or the shader has
            // none. The vertex-lit lookup can come back with -1 as well, and the test below then
            // drops the object.
            const int forwardIndex = runtime->GetPathSubShader(kForwardPathKindForward);
            if (!vertexLit && forwardIndex != -1)
                subShaderIndex = forwardIndex;
            else
            {
                subShaderIndex = runtime->GetPathSubShader(lightmapped ? kForwardPathKindVertexLitLightmapped : kForwardPathKindVertexLit);
                vertexLitChoice = true;
            }
        }
        if (runtime == nullptr || subShaderIndex < 0 || subShaderIndex >= runtime->GetSubShaderCount())
        {
            // Nothing of this object is drawn; its cold entry keeps an empty block.
            object.subShaderIndex = -1;
            // The object stays in m_Objects without any pass, so the indices of the objects after
            // it do not shift.
            cold.lightsDataOffset = emptyLightsBlock();
            m_ObjectsCold.push_back(cold);
            continue;
        }
        // Written back because the batch test in the draw job compares this index.
        object.subShaderIndex = int16_t(subShaderIndex);
        const Prismel::SubShader& subShader = runtime->GetSubShader(subShaderIndex);
        bool hasAddLights = false;
        // With no lights chosen, hasAddLights stays false and the filter drops an additive pass,
        // should the sub-shader have one.
        if (!subShader.GetReadsObjectLights())
        {
            // No pass of it is given lights, probes or shadows: none are chosen.
            cold.lightsDataOffset = emptyLightsBlock();
            m_ObjectsCold.push_back(cold);
        }
        else
        {
            uint32_t lightFlags = 0;
            if (lightmapped)
                lightFlags |= kForwardLightsLightmapped;
            if (vertexLitChoice)
                lightFlags |= kForwardLightsVertexLit;
            else
            {
                if (!subShader.GetHasForwardAddPass())
                    lightFlags |= kForwardLightsNoAddPass;
                if (subShader.GetForwardBaseOnlyDirectional())
                    lightFlags |= kForwardLightsBaseOnlyDirectional;
            }
            // The object's lights by importance, then its forward light block.
            ForwardLightsObject lightObject;
            lightObject.layer = uint32_t(node.layer);
            lightObject.worldAABB = node.sharedData.transformInfo.worldAABB;
            lightObject.usesLightProbes = node.sharedData.flags.GetLightProbeUsage() == kLightProbeUsageBlendProbes && m_LightProbeContext.HasProbeData();
            // lightObject points at this probe, so it has to live until FindForwardLightsForObject
            // has run. It is filled only for objects that blend probes while probe data exists;
            // otherwise the pointer is not set.
            SphericalHarmonicsL2 objectProbe;
            if (lightObject.usesLightProbes)
            {
                m_LightProbeContext.InterpolateLightProbeCoefficients(node.lightProbeCoordinates, objectProbe);
                lightObject.probe = &objectProbe;
            }
            // The node's list from per-object light culling; a hand-made scene without one chooses here.
            CulledLight culled[kMaxForwardCulledLights];
            const CulledLight* objectLights = culled;
            uint32_t culledCount = 0;
            // A node the culling passed over (its material's own sub-shader reads
            // no lights, but a replacement's does) chooses here too.
            if (perObjectLights != nullptr && !perObjectLights->WasSkipped(uint32_t(object.nodeIndex)))
            {
                objectLights = perObjectLights->GetLights(uint32_t(object.nodeIndex), culledCount);
                culledCount = std::min<uint32_t>(culledCount, kMaxForwardCulledLights);
            }
            else
                culledCount = CullPerObjectLights(activeLights, lightObject, culled, kMaxForwardCulledLights);
            lightParams.flags = lightFlags;
            FindForwardLightsForObject(m_LightsBuffer, objectLights, culledCount, activeLights, lightObject, false, lightParams);
            m_ObjectsCold.push_back(cold);
            // Points into the light buffer and holds until the next block is appended, so it must
            // not be kept beyond this iteration.
            const ForwardLightsBlock& block = *reinterpret_cast<const ForwardLightsBlock*>(m_LightsBuffer.data() + cold.lightsDataOffset);
            hasAddLights = block.addLightCount > 0;

            const AABB& bounds = node.sharedData.transformInfo.worldAABB;
            if (shadowsPossible && node.sharedData.flags.GetReceiveShadows() && IsObjectWithinShadowRange(m_ShadowData, bounds))
            {
                const ActiveLight* mainLight = block.mainLight;
                if (mainLight != nullptr && mainLight->shadowType != 0)
                {
                    // The first shadow-casting main light met becomes the loop's main shadow
                    // light; other objects' main lights go to the additional maps. With main
                    // lights A, B, A the main map covers the first and third object, and B gets an
                    // additional map covering the second.
                    if (m_MainShadowLight == nullptr)
                    {
                        m_MainShadowLight = mainLight;
                        m_MainShadowMap.light = mainLight;
                        m_MainShadowMap.receiverBounds.Init();
                        m_MainShadowMap.receiverBounds.Encapsulate(bounds);
                    }
                    else if (m_MainShadowLight == mainLight)
                        m_MainShadowMap.receiverBounds.Encapsulate(bounds);
                    else
                        addShadowedLight(mainLight, bounds);
                }
                // Additional lights get maps only where the sub-shader's additive pass can use
                // shadows, and only when they have shadows in view. The main shadow light is left
                // out because its map is kept separately.
                if (subShader.GetForwardAddFullShadows())
                    for (int l = 0; l < block.addLightCount; ++l)
                    {
                        const ActiveLight* light = block.GetLights()[l];
                        if (light->shadowType != 0 && light->hasShadowsInView && light != m_MainShadowLight)
                            addShadowedLight(light, bounds);
                    }
            }
        }

        // Neighbouring objects often share a sub-shader, so their passes can be copied with just
        // the object index replaced, without walking and filtering the pass list again.
        if (memo.subShader == &subShader && memo.vertexLitChoice == vertexLitChoice && memo.lightmapped == lightmapped &&
            memo.hasAddLights == hasAddLights)
        {
            for (int k = 0; k < memo.count; ++k)
            {
                RenderPassData passData = memo.passes[k];
                passData.objectIndex = int32_t(i);
                m_RenderPasses.push_back(passData);
            }
            continue;
        }
        bool memoable = true;
        int memoCount = 0;
        const int passCount = subShader.GetValidPassCount();
        // Counted in a loop of its own because the multi-pass bit goes on the first record too,
        // before the later passes have been visited. Counting ends at two, as more makes no
        // difference.
        int drawable = 0;
        for (int p = 0; p < passCount && drawable < 2; ++p)
        {
            const Prismel::Pass& pass = *subShader.GetPass(p);
            if (!ForwardPassNeedsMissingOption(pass, renderOptions) &&
                ForwardPassFilterAccepts(pass.GetLightMode(), vertexLitChoice, lightmapped, rgbmUsable, hasAddLights))
                ++drawable;
        }
        bool first = true;
        for (int p = 0; p < passCount; ++p)
        {
            Prismel::Pass* pass = subShader.GetPass(p);
            if (ForwardPassNeedsMissingOption(*pass, renderOptions) ||
                !ForwardPassFilterAccepts(pass->GetLightMode(), vertexLitChoice, lightmapped, rgbmUsable, hasAddLights))
                continue;
            RenderPassData passData;
            passData.pass = pass;
            passData.objectIndex = int32_t(i);
            // The first-pass bit goes to the first accepted pass, which need not be pass 0: where
            // pass 0 is a vertex pass and pass 1 the forward base pass, the forward filter marks
            // pass 1.
            passData.data = (uint32_t(p) & RenderPassData::kPassIndexMask) |
                            ((uint32_t(pass->GetLightMode()) << RenderPassData::kLightModeShift) & RenderPassData::kLightModeMask);
            if (first)
                passData.data |= RenderPassData::kFirstPassBit;
            if (drawable >= 2)
                passData.data |= RenderPassData::kMultiPassBit;
            // Each object with a grab pass registers it for itself, so such a list must not be
            // replayed from the memo. The flag set on success makes StartRenderJobs use a single
            // job.
            if (pass->GetPassType() == Prismel::Pass::kPassGrab)
            {
                memoable = false;
                if (m_GrabPasses == nullptr)
                    m_GrabPasses = KORVI_NEW(Prismel::GrabPasses, kMemRenderer)(kMemRenderer);
                if (m_GrabPasses->Add(pass, m_Context->m_Camera, pass->GetPassType()))
                {
                    passData.data |= RenderPassData::kGrabPassBit;
                    m_Flags |= kFlagHasGrabPass;
                }
            }
            first = false;
            m_RenderPasses.push_back(passData);
            // A fifth accepted pass is still recorded for this object but no longer fits the memo,
            // which is then switched off rather than replayed incomplete.
            if (memoCount < kMemoPasses)
                memo.passes[memoCount++] = passData;
            else
                memoable = false;
        }
        // A null sub-shader matches no object, so it marks the memo as empty.
        memo.subShader = memoable ? &subShader : nullptr;
        memo.vertexLitChoice = vertexLitChoice;
        memo.lightmapped = lightmapped;
        memo.hasAddLights = hasAddLights;
        memo.count = memoCount;
    }
}

// --- shadows

const ActiveLight* ForwardShaderRenderLoop::PrepareShadowMaps(const ActiveLight* mainLight, const CullResults& cullResults)
{
    // Looks each light up in the camera's cache and prepares a render job header only for maps
    // that are missing. The loop owns those headers until CleanupShadowJobHeaders. Returns the
    // main light, or null when nothing can give it a map.
    ShadowMapCache* cache = m_Context->m_ShadowMapCache;
    auto prepare = [&](ForwardShadowMap& map, bool additional) {
        ShadowCachingData* cached = FindShadowMapInCache(cache, GetShadowMapCacheKey(*map.light));
        map.cachedShadowMap = cached;
        if (cached == nullptr)
        {
            // A copy is widened, so the map's own bounds stay exact. The margin gives a perfectly
            // flat receiver, such as a floor, some thickness.
            MinMaxAABB bounds = map.receiverBounds;
            bounds.Expand(0.01f);
            map.jobHeader = ::PrepareShadowMaps(cullResults, *map.light, bounds);
        }
        else
        {
            map.texture = cached->shadowMap;
            if (additional)
                map.shadowMatrix = cached->worldToShadow[0];
        }
    };
    if (mainLight != nullptr)
    {
        m_MainShadowMap.light = mainLight;
        prepare(m_MainShadowMap, false);
        if (m_MainShadowMap.cachedShadowMap == nullptr && m_MainShadowMap.jobHeader == nullptr)
        {
            // Neither a cached map nor one to render: the main light loses its shadows.
            mainLight = nullptr;
            m_MainShadowMap = ForwardShadowMap();
        }
    }
    // A light can be in this list and still be the main light: it may be added as one object's
    // additional light before another object makes it the main one. Its separate map already
    // serves it.
    for (ForwardShadowMap& map : m_AdditionalShadowMaps)
        if (map.light != mainLight)
            prepare(map, true);
    m_MainShadowLight = mainLight;
    return mainLight;
}

void ForwardShaderRenderLoop::SetLightShadowProps(const ActiveLight& light, RenderTexture* texture, const Matrix4x4f& shadowMatrix,
                                                  ShaderPassContext& passContext)
{
    // Writes into two places: the device's built-in values and the property sheet of the given
    // context. Both have to be current before the pass that samples the map is applied.
    GfxDevice& device = GetGfxDevice();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    values.matrices[kForwardMatWorldToShadow] = shadowMatrix;
    passContext.properties.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_ShadowMapTexture"),
                                                              texture != nullptr ? texture->GetTextureID() : TextureID(),
                                                              kTexDim2D);
    // w holds the reciprocal of the range, so a range of 10 gives 0.1 and the shader can scale a
    // distance by multiplying.
    if (light.lightType == kLightPoint)
        values.vectors[kForwardVecLightPositionRange] = Vector4f(light.position.x, light.position.y, light.position.z, 1.0f / light.range);
    Vector4f fade;
    const float strength = light.light != nullptr ? light.light->GetLightData().m_Shadows.m_Strength : 1.0f;
    CalculateLightShadowFade(*m_Context->m_Camera, strength, m_ShadowDistance, m_ShadowSphereRadius, fade);
    values.vectors[kForwardVecLightmapFade] = fade;
    values.vectors[kForwardVecLightShadowData] = fade;
    // A missing or zero-sized texture counts as one texel, which keeps the divisions below finite.
    const float w = texture != nullptr && texture->GetWidth() > 0 ? float(texture->GetWidth()) : 1.0f;
    const float h = texture != nullptr && texture->GetHeight() > 0 ? float(texture->GetHeight()) : 1.0f;
    // Half a texel in texture coordinates: for a 1024 by 1024 map both are 0.00048828125. The four
    // offsets are the corners around the sample point, with a sign for each axis.
    const float x = 0.5f / w, y = 0.5f / h;
    values.vectors[kForwardVecShadowOffsets0 + 0] = Vector4f(-x, -y, 0, 0);
    values.vectors[kForwardVecShadowOffsets0 + 1] = Vector4f(x, -y, 0, 0);
    values.vectors[kForwardVecShadowOffsets0 + 2] = Vector4f(-x, y, 0, 0);
    values.vectors[kForwardVecShadowOffsets0 + 3] = Vector4f(x, y, 0, 0);
}

// Remembers that shadow keywords are on, so that ApplyNoShadow knows it has something to undo.
void ShadowLightProperties::Apply(ForwardShaderRenderLoop& loop, ShaderPassContext& passContext, const ActiveLight& light,
                                  const ForwardShadowMap& map, bool directional, bool softShadows)
{
    loop.SetLightShadowProps(light, map.texture, map.shadowMatrix, passContext);
    SetShadowsKeywords(passContext, light.lightType, light.shadowType, 0, directional, softShadows);
    m_ShadowsOn = true;
}

// Costs nothing while no shadows were applied. That relies on each job's context starting with the
// shadow keywords off, which RenderForwardShadowMaps sees to before StartRenderJobs copies the
// context.
void ShadowLightProperties::ApplyNoShadow(ShaderPassContext& passContext)
{
    if (!m_ShadowsOn)
        return;
    SetNoShadowsKeywords(passContext);
    m_ShadowsOn = false;
}

// Turns a directional light's shadow map into a screen-space mask. The camera's render state is
// set up first because rendering the map has changed it.
RenderTexture* ForwardShaderRenderLoop::CollectShadows(RenderTexture* shadowTexture, const ActiveLight& light, ShaderPassContext& passContext)
{
    PROFILER_AUTO(kForwardCollectShadowsMarker, nullptr);
    AutoGfxEventMainThread event(kForwardCollectShadowsMarker.name);
    Camera& camera = *m_Context->m_Camera;
    const RenderLoopCameraSteps& steps = GetRenderLoopCameraSteps();
    if (steps.setupRender != nullptr)
        steps.setupRender(camera, passContext, 0);
    // Single-pass stereo is off while the mask is collected (this player
    // renders no single-pass stereo, so the device's mode stays as it is).
    const bool stereoKeyword = passContext.keywords.IsEnabled(kForwardKeywordSinglePassStereo);
    passContext.keywords.Disable(kForwardKeywordSinglePassStereo);
    SetLightShadowProps(light, shadowTexture, m_MainShadowMap.shadowMatrix, passContext);
    const SharedLightData* shared = light.light != nullptr ? &light.light->GetLightData() : nullptr;
    RenderTexture* result = ComputeScreenSpaceShadowMap(camera, shared, shadowTexture, light.shadowType, m_ShadowProjection, passContext,
                                                        *m_Context->m_RenderNodeQueue);
    if (stereoKeyword)
        passContext.keywords.Enable(kForwardKeywordSinglePassStereo);
    return result;
}

// Brings one light's map into a state the draw jobs can sample: taken from the cache or rendered,
// for cascaded directional lights collected into a mask, then offered to the cache. The caller
// ensures that the map has a cached entry or a job header.
void ForwardShaderRenderLoop::RenderLightShadowMaps(ForwardShadowMap& map, bool softShadows, ShaderPassContext& passContext)
{
    const ActiveLight& light = *map.light;
    SetShadowsKeywords(passContext, light.lightType, light.shadowType, m_ShadowProjection, false, softShadows);
    GfxDevice& device = GetGfxDevice();
    device.SetViewMatrix(m_Context->m_CurCameraMatrix);
    const bool cached = map.cachedShadowMap != nullptr;
    // Each eye sees the scene from its own place: in stereo the cache keeps
    // the shadow map and every render collects its own screen-space mask.
    const bool stereo = m_Context->m_Camera->GetStereoEnabled();
    if (cached)
    {
        const ShadowCachingData& data = *map.cachedShadowMap;
        map.texture = data.shadowMap;
        map.shadowMatrix = data.worldToShadow[0];
        if (stereo && data.shadowMap != nullptr && light.lightType == kLightDirectional)
            SetCascadedShadowShaderParams(data.worldToShadow, data.cascadeCount, data.splitDistances, data.splitSpheres, passContext);
    }
    else
    {
        // May return null. Then nothing is collected or cached, and the draw jobs see a null
        // texture and draw this light without shadows.
        map.texture = RenderShadowMaps(map.jobHeader, passContext);
        if (map.texture != nullptr)
        {
            const ShadowMapJobHeader& header = *map.jobHeader;
            map.shadowMatrix = header.worldToShadow[0];
            if (light.lightType == kLightDirectional)
                SetCascadedShadowShaderParams(header.worldToShadow, header.splits.count, header.splits.distances, header.splitSpheres,
                                              passContext);
        }
    }

    GraphicsSettings* graphicsSettings = GetGraphicsSettingsPtr();
    const bool cascaded = graphicsSettings != nullptr && graphicsSettings->GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useCascadedShadowMaps;
    // What the cache takes: the collected mask, or in stereo the map itself.
    RenderTexture* toCache = map.texture;
    // No mask is made for point and spot lights, without cascades, or without a map. A cached map
    // outside stereo takes neither branch when cascades are on: what the cache kept is the
    // finished mask.
    if (!cascaded || map.texture == nullptr || light.lightType != kLightDirectional)
    {
        SetNoShadowsKeywords(passContext);
    }
    else if (!cached || stereo)
    {
        SetShadowsKeywords(passContext, light.lightType, light.shadowType, m_ShadowProjection, true, softShadows);
        // Outside stereo the collection gives the map back to the pool; in
        // stereo it keeps it, and the mask is this render's own.
        map.texture = CollectShadows(map.texture, light, passContext);
        // In stereo two textures are in play: the map goes to the cache, and the mask is owned by
        // this loop until CleanupAfterRendering.
        if (stereo)
        {
            map.tempScreenSpaceTexture = map.texture;
            map.ownsTempTexture = map.texture != nullptr;
        }
        else
            toCache = map.texture;
    }
    if (!cached && toCache != nullptr)
    {
        ShadowCachingData entry;
        entry.shadowMap = toCache;
        entry.worldToShadow[0] = map.shadowMatrix;
        if (map.jobHeader != nullptr)
        {
            const ShadowMapJobHeader& header = *map.jobHeader;
            // All cascade slots are copied whatever the count is; cascadeCount tells readers how
            // many are used. There is one more distance than cascades, as the distances are the
            // borders between them, hence the inclusive limit below.
            for (int c = 0; c < kMaxShadowCascades; ++c)
            {
                entry.worldToShadow[c] = header.worldToShadow[c];
                entry.splitSpheres[c] = header.splitSpheres[c];
            }
            for (int i = 0; i <= kMaxShadowCascades; ++i)
                entry.splitDistances[i] = header.splits.distances[i];
            entry.cascadeCount = header.splits.count;
        }
        const int32_t key = GetShadowMapCacheKey(light);
        // A map the cache does not take (no cache, no key, or the light
        // already has one) stays this loop's and goes back after rendering.
        if (key == 0 || !StoreShadowMapInCache(m_Context->m_ShadowMapCache, entry, key))
        {
            // Outside stereo the refused texture is the one the draw jobs will sample, so the loop
            // takes ownership and keeps it until they are done.
            if (toCache == map.texture)
            {
                map.tempScreenSpaceTexture = map.texture;
                map.ownsTempTexture = true;
            }
            else if (GetRenderLoopCameraSteps().releaseTempBuffer != nullptr)
            {
                // Only this render's mask samples it, and that is collected.
                GetRenderLoopCameraSteps().releaseTempBuffer(toCache);
            }
        }
    }
}

// Renders all maps the loop needs and leaves the context and the camera's target as the drawing
// expects them. The soft and has-shadows flags set here are read by the draw jobs.
void ForwardShaderRenderLoop::RenderForwardShadowMaps(ShaderPassContext& passContext, int renderFlags)
{
    SetNoShadowsKeywords(passContext);
    const QualitySettings* quality = GetQualitySettingsPtr();
    const BuildSettings* build = GetBuildSettingsPtr();
    const bool soft = quality != nullptr && build != nullptr &&
                      GetSoftShadowsEnabled(build->hasShadows, build->hasSoftShadows, quality->GetCurrent().shadows,
                                            quality->GetCurrent().shadowDistance);
    if (soft)
        m_Flags |= kFlagSoftShadows;
    const bool anyShadows = m_MainShadowLight != nullptr || !m_AdditionalShadowMaps.empty();
    if (anyShadows)
        m_Flags |= kFlagHasShadows;
    CalculateLightShadowCenterAndType(*m_Context->m_Camera, m_LightShadowCenterAndType, m_ShadowDistance, m_ShadowSphereRadius);
    GetGfxDevice().GetBuiltinParamValues().vectors[kForwardVecShadowFadeCenterAndType] = m_LightShadowCenterAndType;
    if (m_MainShadowLight != nullptr)
        RenderLightShadowMaps(m_MainShadowMap, soft, passContext);
    // Leaves out the entry of the main shadow light and lights that ended up with neither a cached
    // map nor a job header; RenderLightShadowMaps needs one of the two.
    for (ForwardShadowMap& map : m_AdditionalShadowMaps)
        if (map.light != m_MainShadowLight && (map.cachedShadowMap != nullptr || map.jobHeader != nullptr))
            RenderLightShadowMaps(map, soft, passContext);
    // Shadow rendering moved the device to other targets and matrices. The camera is set up again,
    // this time with its render target, and the keywords are cleared so that the job contexts
    // start without shadows.
    if (anyShadows)
    {
        const RenderLoopCameraSteps& steps = GetRenderLoopCameraSteps();
        if (steps.setupRender != nullptr)
            steps.setupRender(*m_Context->m_Camera, passContext, renderFlags | Camera::kRenderFlagSetRenderTarget);
        SetNoShadowsKeywords(passContext);
    }
}

// Each pointer is cleared after its release, so calling this again, as the destructor does, finds
// nothing left to release.
void ForwardShaderRenderLoop::CleanupShadowJobHeaders()
{
    if (m_MainShadowMap.jobHeader != nullptr)
    {
        ReleaseShadowMapJobHeader(m_MainShadowMap.jobHeader);
        m_MainShadowMap.jobHeader = nullptr;
    }
    for (ForwardShadowMap& map : m_AdditionalShadowMaps)
        if (map.jobHeader != nullptr)
        {
            ReleaseShadowMapJobHeader(map.jobHeader);
            map.jobHeader = nullptr;
        }
}

// Belongs after the draw jobs, which sample these textures. Textures held by the cache are left
// alone because ownsTempTexture is false for them.
void ForwardShaderRenderLoop::CleanupAfterRendering()
{
    const RenderLoopCameraSteps& steps = GetRenderLoopCameraSteps();
    auto releaseTemp = [&](ForwardShadowMap& map) {
        if (map.ownsTempTexture && map.tempScreenSpaceTexture != nullptr && steps.releaseTempBuffer != nullptr)
            steps.releaseTempBuffer(map.tempScreenSpaceTexture);
        map.tempScreenSpaceTexture = nullptr;
        map.ownsTempTexture = false;
    };
    releaseTemp(m_MainShadowMap);
    for (ForwardShadowMap& map : m_AdditionalShadowMaps)
        releaseTemp(map);
    CleanupShadowJobHeaders();
    // Gives up the loop's own reference, which may destroy the object. It has to stay the last
    // statement, and callers must not touch the loop after it.
    GetGfxDevice().ReleaseAsyncCommandHeader(this);
}

// --- rendering

void ForwardShaderRenderLoop::PerformRendering(JobFence& sortFence, const ActiveLight* mainShadowLight, const ShadowJobData& shadowData,
                                               bool disableDynamicBatching, bool clearFirst, bool opaque, int renderFlags)
{
    PROFILER_AUTO(kForwardRenderMarker[opaque ? 1 : 0], nullptr);
    AutoGfxEventMainThread event(kForwardRenderMarker[opaque ? 1 : 0].name);
    (void)shadowData;
    ShaderPassContext& passContext = *g_SharedPassContext;
    Camera& camera = *m_Context->m_Camera;
    GfxDevice& device = GetGfxDevice();
    // Comes before the clear and the ambient set-up, since it switches render targets and finishes
    // by setting the camera's own again.
    RenderForwardShadowMaps(passContext, renderFlags);

    const int linear = GetActiveColorSpace() == kLinearColorSpace ? 1 : 0;
    // Everything written to the shared context has to be there before StartRenderJobs, which gives
    // each job a copy; later changes would not reach the jobs.
    SetupLightmaps(GetTextureDecodeValues(1, linear), GetTextureDecodeValues(2, linear), passContext);
    device.SetViewMatrix(m_Context->m_CurCameraMatrix);
    const RenderLoopCameraSteps& steps = GetRenderLoopCameraSteps();
    if (clearFirst)
    {
        if (steps.clearNoSkybox != nullptr)
            steps.clearNoSkybox(camera);
    }
    else
        device.IgnoreNextUnresolveOnCurrentRenderTarget();
    if (RenderSettings* renderSettings = GetRenderSettingsPtr())
        renderSettings->SetupAmbient();

    // Drawn before the opaque objects, and left out when bit 0x80 of the render flags is set or
    // there is no VR device.
    if (opaque && (renderFlags & 0x80) == 0)
        if (IVRDevice* vr = GetIVRDevice())
            vr->RenderOcclusionMesh();
    RaiseForwardCameraEvent(camera, opaque ? kForwardEventBeforeOpaque : kForwardEventBeforeAlpha);

    const BuildSettings* build = GetBuildSettingsPtr();
    // Needs the build setting, the caller's consent and a context that is not jobified. The answer
    // is stored as a loop flag because the draw jobs make their batch renderers from it.
    const bool dynamicBatching = build != nullptr && build->enableDynamicBatching && !disableDynamicBatching && !passContext.jobifiedRendering;
    if (dynamicBatching)
        m_Flags |= kFlagDynamicBatching;
    m_MainShadowLight = mainShadowLight;
    if (RenderSettings* renderSettings = GetRenderSettingsPtr())
        m_DefaultSpotCookie = static_cast<Texture*>(static_cast<Texture2D*>(renderSettings->GetDefaultSpotCookie()));
    // A spot light without a cookie takes the default spot cookie, a point
    // light without one the attenuation texture.
    m_AttenuationTexture = builtintex::GetAttenuationTexture();

    // The sort fence goes along, as the pass order must be final before a job draws from it.
    StartRenderJobs(sortFence, opaque, passContext);
    device.SetViewMatrix(m_Context->m_CurCameraMatrix);
    RaiseForwardCameraEvent(camera, opaque ? kForwardEventAfterOpaque : kForwardEventAfterAlpha);
    CleanupAfterRendering();
}

void ForwardShaderRenderLoop::StartRenderJobs(JobFence& fence, bool opaque, const ShaderPassContext& passContext)
{
    const uint32_t passCount = uint32_t(m_RenderPasses.size());
    // With a grab pass the passes stay in one job: a grab copies what has been drawn before it, so
    // it depends on the order of everything ahead of it.
    int jobCount = 1;
    if ((m_Flags & kFlagHasGrabPass) == 0 && passContext.jobifiedRendering)
        jobCount = std::max(GetJobQueueThreadCount(), 1);
    // The added one makes the ranges cover all passes despite the rounding down. 1000 passes in 4
    // jobs give 251 each, if the minimum is not larger: 0 to 251, 251 to 502, 502 to 753 and 753
    // to 1000, ends exclusive. With few passes the minimum applies and later jobs may get an empty
    // range.
    const uint32_t passesPerJob = std::max<uint32_t>(passCount / uint32_t(jobCount) + 1, kMinPassesPerJob);
    const int startQueue = opaque ? kOpaqueStartQueue : kTransparentStartQueue;
    const int endQueue = opaque ? kOpaqueEndQueue : kTransparentEndQueue;
    const RenderNodeQueue& queue = *m_Context->m_RenderNodeQueue;

    dynamic_array<ForwardShaderRenderLoopScratch*> scratches(kMemTempJobAlloc);
    for (int j = 0; j < jobCount; ++j)
    {
        ForwardShaderRenderLoopScratch* scratch = TakeForwardLoopScratch();
        scratch->startIndex = std::min(passCount, uint32_t(j) * passesPerJob);
        scratch->endIndex = j == jobCount - 1 ? passCount : std::min(passCount, uint32_t(j + 1) * passesPerJob);
        scratch->passContext.CopyFrom(passContext);
        // One reference for each scratch, returned by ThreadedCleanup.
        m_Context->AddRef();
        scratch->context = m_Context;
        scratch->firstProjectorNode = queue.GetRendererNodeCount();
        scratch->currentQueue = startQueue;
        scratch->startQueue = startQueue;
        scratch->endQueue = endQueue;
        // Marks the job that draws the projectors left over after the last pass.
        scratch->isLastJob = j == jobCount - 1;
        scratches.push_back(scratch);
    }

    if (queue.GetProjectorNodeCount() > 0 && passCount > 0 && jobCount > 1)
    {
        // Each job starts where the sorted passes before it left the projectors.
        PROFILER_AUTO(kForwardAssignProjectorQueuesMarker, nullptr);
        // The walk below reads the sorted passes, so the sort has to be finished. The fence is not
        // cleared because ExecuteAsync still takes it.
        SyncFenceNoClear(fence);
        uint32_t projector = queue.GetRendererNodeCount();
        int current = startQueue;
        int job = 0;
        for (uint32_t p = 0; p < passCount && job < jobCount; ++p)
        {
            const int q = m_Objects[size_t(m_RenderPasses[p].objectIndex)].queueIndex;
            // Noted before this pass's own queue step is taken. If the walk has reached queue 2000
            // and a job starts at a pass of queue 2450, the job gets 2000 as its current queue and
            // draws the projectors up to 2450 itself.
            if (p == scratches[size_t(job)]->startIndex)
            {
                scratches[size_t(job)]->firstProjectorNode = projector;
                scratches[size_t(job)]->currentQueue = current;
                ++job;
            }
            if (q > current)
            {
                if (!m_Context->m_DontRenderRenderables)
                    projector = DrawForwardProjectorNodes(queue, projector, q, false, *g_SharedPassContext, false);
                current = q;
            }
        }
    }

    dynamic_array<GfxDeviceAsyncCommand::ArgScratch*> args(kMemTempJobAlloc);
    for (ForwardShaderRenderLoopScratch* scratch : scratches)
        args.push_back(scratch);
    // The loop is the argument shared by all jobs, and each job gets one scratch. What follows
    // counts on the drawing being done: the scratches return to the pool, and the caller then
    // releases the shadow textures.
    GetGfxDevice().ExecuteAsync(jobCount, &ForwardRenderJob, args.data(), this, fence);
    for (ForwardShaderRenderLoopScratch* scratch : scratches)
        GiveBackForwardLoopScratch(scratch);
}

namespace
{
    void ForwardRenderJob(GfxDeviceAsyncCommand::ArgScratch* rawScratch, const GfxDeviceAsyncCommand::Arg* rawLoop)
    {
        PROFILER_AUTO(kForwardRenderLoopJobMarker, nullptr);
        AutoGfxEventMainThread event(kForwardRenderLoopJobMarker.name);
        ForwardShaderRenderLoopScratch& scratch = *static_cast<ForwardShaderRenderLoopScratch*>(rawScratch);
        // The loop is only read here; the shadow set-up takes it as a whole.
        ForwardShaderRenderLoop& mutableLoop = *const_cast<ForwardShaderRenderLoop*>(static_cast<const ForwardShaderRenderLoop*>(rawLoop));
        const ForwardShaderRenderLoop& loop = mutableLoop;
        ShaderPassContext& passContext = scratch.passContext;
        GfxDevice& device = *scratch.device;
        const RenderLoopContext& context = *scratch.context;
        const RenderNodeQueue& queue = *context.m_RenderNodeQueue;
        const bool drawProjectors = !context.m_DontRenderRenderables;

        // Additive lights change the scissor, so its state is kept here to be put back after each
        // light and once more at the end of the job.
        const bool scissorWasOn = device.IsScissorEnabled();
        const RectInt savedScissor = device.GetScissorRect();
        RenderLoopStats stats;
        // Declared before the caches, which take a reference to it: locals are destroyed in
        // reverse order, so it outlives them.
        BatchRenderer batchRenderer(stats, queue, (loop.m_Flags & ForwardShaderRenderLoop::kFlagDynamicBatching) != 0, false);
        SHConstantCache shCache(batchRenderer, stats);
        ReflectionProbeCache reflectionCache(batchRenderer, stats);
        LightProbeProxyVolumeCache proxyVolumeCache(batchRenderer, stats);
        LightmapSTCache lightmapSTCache(batchRenderer, stats);
        LODFadeCache lodFadeCache(batchRenderer);
        ShadowLightProperties shadowProps;
        const bool softShadows = (loop.m_Flags & ForwardShaderRenderLoop::kFlagSoftShadows) != 0;
        const bool loopHasShadows = (loop.m_Flags & ForwardShaderRenderLoop::kFlagHasShadows) != 0;
        const ReflectionProbesContext& reflectionProbes = loop.m_ReflectionProbesContext;

        uint32_t projector = scratch.firstProjectorNode;
        int currentQueue = scratch.currentQueue;
        // Steps past projectors with a queue below the starting one without drawing them. For a
        // transparent loop this skips the projectors of the opaque range.
        projector = DrawForwardProjectorNodes(queue, projector, currentQueue - 1, false, passContext, false);

        ForwardBatchState batchState;
        bool haveBatch = false;
        bool previousWasAdd = false;
        const ForwardLightsBlock* batchLights = nullptr;
        uint32_t batchPropertyIdentity[2] = { 0, 0 };
        bool batchDisablesBatching = false;

        // Passes ahead of the one drawn: their object records, then their
        // nodes and light blocks, then the nodes' material entries.
        enum { kPrefetchObject = 12, kPrefetchNode = 8, kPrefetchMaterial = 4 };
        const RenderPassData* const passes = loop.m_RenderPasses.data();
        for (uint32_t p = scratch.startIndex; p < scratch.endIndex; ++p)
        {
            // Each stage reads what an earlier one asked for: the node address comes from an
            // object record requested four passes before, and the material entry from a node
            // requested four passes before. The comparisons with endIndex keep the look-ahead
            // inside this job's range.
            if (p + kPrefetchObject < scratch.endIndex)
            {
                const int32_t index = passes[p + kPrefetchObject].objectIndex;
                __builtin_prefetch(&loop.m_Objects[size_t(index)]);
                __builtin_prefetch(&loop.m_ObjectsCold[size_t(index)]);
            }
            if (p + kPrefetchNode < scratch.endIndex)
            {
                const int32_t index = passes[p + kPrefetchNode].objectIndex;
                PrefetchRecord<sizeof(RenderNode)>(&queue.GetNode(uint32_t(loop.m_Objects[size_t(index)].nodeIndex)));
                // The whole block: the light fields the batch test reads follow the probe.
                PrefetchRecord<sizeof(ForwardLightsBlock)>(&loop.GetLightsBlock(index));
            }
            if (p + kPrefetchMaterial < scratch.endIndex)
            {
                const RenderObjectData& ahead = loop.m_Objects[size_t(passes[p + kPrefetchMaterial].objectIndex)];
                const RenderNode& aheadNode = queue.GetNode(uint32_t(ahead.nodeIndex));
                if (aheadNode.materials != nullptr)
                    __builtin_prefetch(&aheadNode.materials[ahead.materialIndex]);
            }
            const RenderPassData& passData = loop.m_RenderPasses[p];
            const RenderObjectData& object = loop.m_Objects[size_t(passData.objectIndex)];
            const RenderNode& node = queue.GetNode(uint32_t(object.nodeIndex));
            const ForwardLightsBlock& lights = loop.GetLightsBlock(passData.objectIndex);
            const SharedMaterialData* material = node.materials[object.materialIndex].sharedMaterialData;
            Shader* shader = object.shader;
            Prismel::Pass* pass = passData.pass;
            const int passIndex = passData.GetPassIndex();
            const int lightMode = passData.GetLightMode();

            // Projectors of the new queue and of those skipped over are drawn before the queue's
            // first object. The flush comes first so that the waiting batch of the lower queue is
            // not drawn after them.
            if (object.queueIndex > currentQueue)
            {
                batchRenderer.Flush();
                projector = DrawForwardProjectorNodes(queue, projector, object.queueIndex, false, passContext, drawProjectors);
                currentQueue = object.queueIndex;
            }

            ForwardBatchState state;
            state.material = material;
            state.shader = shader;
            state.pass = pass;
            state.passIndex = passIndex;
            state.subShaderIndex = object.subShaderIndex;
            state.oddNegativeScale = (node.GetTransformType() & kOddNegativeScaleTransform) != 0;
            state.lodFadeSign = int(SignOrZero(node.lodFade));
            state.receiveShadows = loopHasShadows && node.sharedData.flags.GetReceiveShadows() &&
                                   IsObjectWithinShadowRange(loop.m_ShadowData, node.sharedData.transformInfo.worldAABB);
            state.lightmapIndices = forward_sort_detail::LightmapWord(node);
            const bool isAdd = lightMode == Prismel::kLightModeForwardAdd;

            // Additive passes stay out of batches, since each of their lights needs its own
            // set-up. The pass after one starts afresh as well, because that set-up has replaced
            // lights, shadows and the applied pass. Both words of the custom properties identity
            // must match, or an object would be drawn with another's properties.
            const bool continues = haveBatch && !isAdd && !previousWasAdd && state == batchState && batchLights != nullptr &&
                                   ForwardSameLights(lights, *batchLights) && node.customPropertiesIdentity[0] == batchPropertyIdentity[0] &&
                                   node.customPropertiesIdentity[1] == batchPropertyIdentity[1];
            if (continues)
            {
                // One shader and one fade sign through a batch: the answer of its first object.
                if (batchDisablesBatching)
                    batchRenderer.Flush();
            }
            else
            {
                // The waiting instances belong to the old state and must be drawn before any
                // keyword or device state changes.
                batchRenderer.Flush();
                batchState = state;
                haveBatch = true;
                batchLights = &lights;
                batchPropertyIdentity[0] = node.customPropertiesIdentity[0];
                batchPropertyIdentity[1] = node.customPropertiesIdentity[1];
                batchDisablesBatching = ShaderDisablesBatching(shader, node.lodFade);
                SetupLODFadeKeyword(passContext, state.lodFadeSign);
                SetupOddNegativeScale(device, state.oddNegativeScale);
            }
            previousWasAdd = isAdd;

            // From here to the reflection probes, values are applied for every object, also inside
            // a batch, because the batch test doesn't cover them. A new per-object value belongs
            // either here or in ForwardBatchState.
            lightmapSTCache.Apply(node);
            lodFadeCache.ApplyValueOnly(node.lodFade);
            // Ambient light is added once, in the base pass. Other modes get zero coefficients so
            // that a previous object's values do not carry over.
            if (lightMode == Prismel::kLightModeForwardBase)
                shCache.Apply(lights.ambientSH);
            else
                shCache.ApplyZero();
            if (loop.m_LightProbeContext.HasProbeData())
            {
                LightProbeProxyVolumeSample sample;
                // Marked invalid first, as without a shared scene nothing fills the sample in.
                sample.Invalidate();
                if (context.m_SharedScene != nullptr)
                    GetLightProbeProxyVolumeSample(context.m_SharedScene->lightProbeProxyVolumes, node.lightProbeProxyVolumeHandle, sample);
                proxyVolumeCache.Apply(node.lightProbeProxyVolumeHandle, sample, node.lightProbeProxyVolumeHandle != kInvalidLightProbeProxyVolumeHandle);
            }
            const int reflectionUsage = node.sharedData.flags.GetReflectionProbeUsage();
            // Without probes every sample is the context's default.
            if (reflectionUsage != kReflectionProbeUsageOff && !reflectionProbes.boxes.empty())
            {
                ReflectionSample reflection;
                SampleReflectionProbes(reflectionProbes, node.reflectionProbeBounds, node.reflectionProbeIndex[0], node.reflectionProbeIndex[1],
                                       reflectionUsage, &reflection);
                reflectionCache.Apply(reflection);
            }
            else
                reflectionCache.ApplyUnchanging(reflectionProbes.defaultSample);

            if (isAdd)
            {
                for (int l = 0; l < lights.addLightCount; ++l)
                {
                    const ActiveLight& light = *lights.GetLights()[l];
                    // Only the last light of the list is scaled by the blend value; with three
                    // lights the factors are 1, 1 and the blend. The light next to drop out of the
                    // list can so fade instead of vanishing at once.
                    const float fade = l == lights.addLightCount - 1 ? lights.lastAddLightBlend : 1.0f;
                    SetupForwardAddLight(light, fade, passContext, loop.m_DefaultSpotCookie, loop.m_AttenuationTexture);
                    const bool scissor = IsForwardPointOrSpot(light);
                    // Limits the additive pass to the screen area the light can reach, which saves
                    // shading pixels it would not brighten.
                    if (scissor)
                        device.SetScissorRect(ForwardLightScissorRect(light, context.m_CameraViewport));
                    const ForwardShadowMap* map = state.receiveShadows ? mutableLoop.FindAdditionalShadowMap(&light) : nullptr;
                    // Additional maps are looked up only for objects that receive shadows. A light
                    // without a map or without a texture is still drawn, just unshadowed.
                    if (map != nullptr && map->texture != nullptr)
                        shadowProps.Apply(mutableLoop, passContext, light, *map, light.lightType == kLightDirectional, softShadows);
                    else
                        shadowProps.ApplyNoShadow(passContext);
                    // Draws at once instead of collecting, because the next light changes the
                    // state this draw depends on. The continue after the loop then keeps the
                    // object from being added to a batch as well.
                    batchRenderer.RenderSingleWithPass(passContext, material, shader, pass, passIndex, loop.m_GrabPasses, uint32_t(object.nodeIndex),
                                                       object.subsetIndex, false);
                    if (scissor)
                    {
                        if (scissorWasOn)
                            device.SetScissorRect(savedScissor);
                        else
                            device.DisableScissor();
                    }
                }
                continue;
            }

            if (!continues)
            {
                switch (lightMode)
                {
                    case Prismel::kLightModeAlways:
                        // An Always pass gets no lights; the call with none clears what an earlier
                        // vertex-lit pass left in the context.
                        SetupVertexLightShaderParams(0, nullptr, passContext);
                        break;
                    case Prismel::kLightModeVertex:
                    case Prismel::kLightModeVertexLM:
                    case Prismel::kLightModeVertexLMRGBM:
                        device.SetWorldMatrix(Matrix4x4f::identity);
                        // One array holds the additional lights first and the vertex lights after
                        // them: with two additional and three vertex lights, the vertex lights are
                        // entries 2 to 4.
                        SetupVertexLights(lights.vertexLightCount, lights.GetLights() + lights.addLightCount, passContext);
                        break;
                    case Prismel::kLightModeForwardBase:
                        SetupForwardBaseLights(lights, passContext, loop.m_DefaultSpotCookie, loop.m_AttenuationTexture);
                        if (state.receiveShadows && lights.mainLight != nullptr)
                        {
                            // The main shadow light uses the map kept apart, which may be a
                            // screen-space mask. Another object's main light uses its additional
                            // map, and where neither has a texture the object is drawn without
                            // shadows.
                            if (lights.mainLight == loop.m_MainShadowLight && loop.m_MainShadowMap.texture != nullptr)
                                shadowProps.Apply(mutableLoop, passContext, *lights.mainLight, loop.m_MainShadowMap, true, softShadows);
                            else if (const ForwardShadowMap* map = mutableLoop.FindAdditionalShadowMap(lights.mainLight);
                                     map != nullptr && map->texture != nullptr)
                                shadowProps.Apply(mutableLoop, passContext, *lights.mainLight, *map, false, softShadows);
                            else
                                shadowProps.ApplyNoShadow(passContext);
                        }
                        else
                            shadowProps.ApplyNoShadow(passContext);
                        break;
                    default:
                        break;
                }
                const LightmapIndices indices = { node.sharedData.lightmapIndex[kStaticLightmap], node.sharedData.lightmapIndex[kDynamicLightmap] };
                SetupObjectLightmaps(*loop.m_LightmapData, indices, passContext);
                // Last in the set-up, because applying a pass picks the program by the keywords
                // and uses the properties set above.
                batchRenderer.ApplyShaderPass(passContext, material, shader, pass, passIndex, node.rendererSpecificFlags, passData.IsMultiPass(),
                                              loop.m_GrabPasses);
            }
            // Reached by the first object of a batch and by those that continue it; the pass
            // applied for the first one holds for all of them.
            batchRenderer.Add(BatchInstanceData{ uint32_t(object.nodeIndex), object.subsetIndex });
        }

        // The last batch is still waiting here and has to be drawn before the keywords and the
        // scissor are put back.
        batchRenderer.Flush();
        shadowProps.ApplyNoShadow(passContext);
        if (scissorWasOn)
            device.SetScissorRect(savedScissor);
        else if (device.IsScissorEnabled())
            device.DisableScissor();
        // The end queue is excluded: projectors from there on belong to the range after this
        // loop's.
        if (scratch.isLastJob)
            DrawForwardProjectorNodes(queue, projector, scratch.endQueue, true, passContext, drawProjectors);
    }
}

// --- entry

void DoForwardShaderRenderLoop(RenderLoopContext& context, dynamic_array<RenderObjectData>& objects, const CullResults& cullResults,
                               bool opaque, bool disableDynamicBatching, bool clearFirst, int renderFlags)
{
    // Entry point for one camera and one of the two queue ranges. It prepares on the calling
    // thread, sorts in a job and draws through PerformRendering, which also gives up the loop.
    AutoGPUSection section(opaque ? kGPUSectionOpaquePass : kGPUSectionTransparentPass);
    const QualitySettings* quality = GetQualitySettingsPtr();
    float shadowDistance = QualitySettings::GetShadowDistanceForRendering();
    Camera& camera = *context.m_Camera;
    const RenderLoopCameraSteps& steps = GetRenderLoopCameraSteps();
    // Transparent loops receive no shadows: without this the receiver test in PrepareObjects is
    // skipped and no map is requested.
    bool shadowsPossible = opaque && steps.calculateCanDoShadows != nullptr && steps.calculateCanDoShadows(camera);
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool rgbmUsable = caps.maxTexUnits > 2 && caps.hasRGBMLightmaps;

    // Not deleted here. CleanupAfterRendering hands the loop's reference back, so there must be no
    // way out between this line and PerformRendering that would leave it unreleased.
    ForwardShaderRenderLoop* loop = new ForwardShaderRenderLoop(context);
    LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    // Either way the loop holds one reference, which its destructor releases. Without lightmap
    // settings a default data object stands in, so the draw job can use the pointer without a
    // test.
    loop->m_LightmapData = lightmapSettings != nullptr ? lightmapSettings->AcquireSharedData() : new SharedLightmapSettingsData();
    loop->m_Objects = objects;
    loop->m_ObjectsCold.reserve(objects.size());
    // An estimate that avoids growing the buffer repeatedly; objects with many lights may still
    // make it grow.
    loop->m_LightsBuffer.reserve(objects.size() * ForwardShaderRenderLoop::kLightsBytesPerObject);
    loop->m_ShadowProjection = quality != nullptr ? quality->GetCurrent().shadowProjection : 0;
    loop->m_ShadowData = context.m_ShadowCullData;
    RenderSettings* renderSettings = GetRenderSettingsPtr();
    if (lightmapSettings != nullptr && renderSettings != nullptr)
        loop->m_LightProbeContext.Init(*lightmapSettings, *renderSettings);
    else
        loop->m_LightProbeContext.Init();
    if (const ReflectionProbes* probes = GetReflectionProbesPtr())
        loop->m_ReflectionProbesContext.CopyFrom(probes->GetContext());
    loop->m_Flags &= ~uint32_t(ForwardShaderRenderLoop::kFlagHasGrabPass);

    const uint32_t renderOptions = GetCurrentRenderOptions();
    int pixelLightCount = quality != nullptr ? quality->GetCurrent().pixelLightCount : 0;
    const bool vertexLit = cullResults.sceneCullParameters.renderPath == kRenderPathVertex;
    // The vertex path draws without pixel lights and shadows, so these values are cleared before
    // PrepareObjects sees them.
    if (vertexLit)
    {
        pixelLightCount = 0;
        shadowsPossible = false;
        shadowDistance = 0.0f;
    }

    {
        PROFILER_AUTO(kForwardPrepareMarker[opaque ? 1 : 0], &camera);
        // Waits until the scene's nodes are ready, since PrepareObjects reads them. The fence is
        // left uncleared because the cull results are the caller's and others may wait on it too.
        SyncFenceNoClear(const_cast<CullResults&>(cullResults).prepareSceneNodesFence);
        loop->PrepareObjects(cullResults, opaque, vertexLit, shadowsPossible, rgbmUsable, renderOptions, pixelLightCount, shadowDistance);
    }
    // Comes after PrepareObjects, which finds the shadow lights and collects their receiver
    // bounds, and before the sort is scheduled. The main light may come back as null.
    const ActiveLight* mainShadowLight = loop->PrepareShadowMaps(loop->m_MainShadowLight, cullResults);

    const bool sortByDistance = ShouldSortOpaqueByDistance(camera.GetCopiableState().opaqueSortMode, caps.hasHiddenSurfaceRemovalGPU);
    ForwardSortJobData sortData = { loop, opaque, sortByDistance };
    JobFence sortFence;
    // From here the sort may run alongside the shadow map rendering at the start of
    // PerformRendering. Code there must leave the objects, sort keys and passes alone until the
    // fence is passed.
    ScheduleJobInternal(sortFence, &ForwardSortRenderPassesJob, &sortData);
    loop->PerformRendering(sortFence, mainShadowLight, context.m_ShadowCullData, disableDynamicBatching, clearFirst, opaque, renderFlags);
    // The device released the loop (ReleaseAsyncCommandHeader) when its work was done.
    SyncFence(sortFence);
}
