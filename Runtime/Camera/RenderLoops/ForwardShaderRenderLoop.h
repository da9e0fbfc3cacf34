#pragma once
// The forward (and vertex-lit) loop: draws one list of RenderObjectData, the
// opaque or the transparent one of a camera render. For every object it
// chooses the sub-shader and the passes the path needs, finds the object's
// lights and the shadow receivers of every shadowed light, then sorts all
// passes, renders the shadow maps and draws the passes in sorted order in
// render jobs run through the device's ExecuteAsync. Projector nodes that
// follow the renderer nodes in the queue are drawn in between, at their
// render-queue positions.
//
// The loop object lives for one call (job-temporary memory, reference
// counted with its job scratches). Main thread: jobs run where they are
// scheduled and ExecuteAsync runs the render jobs in order on the caller.
#include <cstdint>
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/ReflectionProbeSampling.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/GfxDeviceAsyncCommand.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/dynamic_array.h"

class SharedLightmapSettingsData;
class Texture;
namespace Prismel { class Pass; class GrabPasses; }

// One pass to draw.
struct RenderPassData
{
    enum : uint32_t
    {
        kPassIndexMask = 0xFF,
        kLightModeShift = 8,
        kLightModeMask = 0xFF00,
        kFirstPassBit = 1u << 24,
        kMultiPassBit = 1u << 25,
        kGrabPassBit = 1u << 26
    };

    Prismel::Pass* pass;
    int32_t objectIndex;
    uint32_t data;

    int GetPassIndex() const { return int(data & kPassIndexMask); }
    int GetLightMode() const { return int((data & kLightModeMask) >> kLightModeShift); }
    bool IsFirstPass() const { return (data & kFirstPassBit) != 0; }
    bool IsMultiPass() const { return (data & kMultiPassBit) != 0; }
    bool IsGrabPass() const { return (data & kGrabPassBit) != 0; }
};

// What the comparators read of one object, gathered from its node and its
// RenderObjectData before the sort: the sort compares about n log n pairs,
// and reading the (large, scattered) nodes for each of them cost more than
// the comparisons themselves.
struct RenderObjectSortKey
{
    uint32_t sortingKey;
    uint32_t lightmapWord;
    int32_t staticBatchIndex;
    int32_t shaderID;
    int32_t materialKey;
    uint32_t batchKey;
    float distance;
    int16_t queueIndex;
    int16_t canvasSortIndex;
    int16_t materialIndex;
    // Always 0: keys are compared whole with last frame's, so no byte of
    // them may be left unwritten.
    int16_t zero;
};
static_assert(sizeof(RenderObjectSortKey) == 36, "no padding in a sort key");

// An opaque pass with its whole place in the opaque order packed into one
// key of five words, compared as unsigned numbers first word first: the
// sort then compares a few words held in the entry instead of walking
// thirteen criteria through two objects' keys (see MakeOpaquePassSortEntry).
struct OpaquePassSortEntry
{
    uint64_t key[5];
    RenderPassData pass;
    // The pass's place before sorting.
    uint32_t source;

    bool operator<(const OpaquePassSortEntry& o) const
    {
        for (int i = 0; i < 5; ++i)
            if (key[i] != o.key[i])
                return key[i] < o.key[i];
        return false;
    }
};

struct RenderObjectDataCold
{
    // Byte offset of the object's ForwardLightsBlock in the lights buffer.
    uint32_t lightsDataOffset;
};

struct ForwardShadowMap
{
    const ActiveLight* light = nullptr;
    RenderTexture* texture = nullptr;
    // Kept while rendering in stereo; owned when ownsTempTexture is set.
    RenderTexture* tempScreenSpaceTexture = nullptr;
    Matrix4x4f shadowMatrix = Matrix4x4f::identity;
    MinMaxAABB receiverBounds;
    ShadowCachingData* cachedShadowMap = nullptr;
    ShadowMapJobHeader* jobHeader = nullptr;
    bool ownsTempTexture = false;
};

class ForwardShaderRenderLoop;

// Whether an object lies in the shadows of one light, set per pass.
class ShadowLightProperties
{
public:
    // The shadow values of the entry, then the shadow keywords.
    void Apply(ForwardShaderRenderLoop& loop, ShaderPassContext& passContext, const ActiveLight& light, const ForwardShadowMap& map,
               bool directional, bool softShadows);
    // The shadow keywords off, when they were on.
    void ApplyNoShadow(ShaderPassContext& passContext);
    bool IsOn() const { return m_ShadowsOn; }

private:
    bool m_ShadowsOn = false;
};

class ForwardShaderRenderLoop : public GfxDeviceAsyncCommand::Arg
{
public:
    enum
    {
        kFlagHasShadows = 1 << 0,
        kFlagDynamicBatching = 1 << 1,
        kFlagSoftShadows = 1 << 3,
        kFlagHasGrabPass = 1 << 4
    };
    enum { kLightsBytesPerObject = 144, kMinPassesPerJob = 128 };
    enum { kOpaqueStartQueue = 0, kOpaqueEndQueue = 2501, kTransparentStartQueue = 2501, kTransparentEndQueue = 5000 };

    // Takes one reference on the context.
    explicit ForwardShaderRenderLoop(RenderLoopContext& context);
    // Job memory: a loop lives for one pass of one camera render.
    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    // Sorts A before B (see the comparators' own definitions). They read
    // m_SortKeys: PrepareSortKeys must have run since the objects last changed.
    template<bool opaque>
    struct RenderObjectSorter
    {
        const ForwardShaderRenderLoop* loop;
        bool sortByDistance;
        bool operator()(const RenderPassData& a, const RenderPassData& b) const;
    };

    // Fills m_SortKeys from m_Objects and their nodes.
    void PrepareSortKeys();
    // Sorts m_RenderPasses in the order of RenderObjectSorter<opaque>
    // (the opaque one through packed keys, or last frame's order while it
    // still sorts); fills m_SortKeys first.
    void SortRenderPasses(bool opaque, bool sortByDistance);
    // Whether order (sorted place to place in m_RenderPasses) is a list of
    // places that RenderObjectSorter<true> puts each strictly after the one
    // before (a stale list of another length or naming places past the end
    // is not). Reads m_SortKeys.
    bool IsInOpaqueOrder(const dynamic_array<uint32_t>& order, bool sortByDistance) const;
    // Chooses sub-shaders, lights, shadow receivers and passes of every object.
    void PrepareObjects(const CullResults& cullResults, bool opaque, bool vertexLit, bool shadowsPossible, bool rgbmUsable,
                        uint32_t renderOptions, int pixelLightCount, float shadowDistance);
    const ActiveLight* PrepareShadowMaps(const ActiveLight* mainLight, const CullResults& cullResults);
    void PerformRendering(JobFence& sortFence, const ActiveLight* mainShadowLight, const ShadowJobData& shadowData,
                          bool disableDynamicBatching, bool clearFirst, bool opaque, int renderFlags);
    void RenderForwardShadowMaps(ShaderPassContext& passContext, int renderFlags);
    void RenderLightShadowMaps(ForwardShadowMap& map, bool softShadows, ShaderPassContext& passContext);
    RenderTexture* CollectShadows(RenderTexture* shadowTexture, const ActiveLight& light, ShaderPassContext& passContext);
    void SetLightShadowProps(const ActiveLight& light, RenderTexture* texture, const Matrix4x4f& shadowMatrix, ShaderPassContext& passContext);
    void StartRenderJobs(JobFence& fence, bool opaque, const ShaderPassContext& passContext);
    void CleanupShadowJobHeaders();
    void CleanupAfterRendering();

    // The entry of an additional shadowed light, or null.
    ForwardShadowMap* FindAdditionalShadowMap(const ActiveLight* light);
    const ForwardLightsBlock& GetLightsBlock(int objectIndex) const
    {
        return *reinterpret_cast<const ForwardLightsBlock*>(m_LightsBuffer.data() + m_ObjectsCold[size_t(objectIndex)].lightsDataOffset);
    }
    const RenderNode& GetNode(const RenderObjectData& object) const { return m_Context->m_RenderNodeQueue->GetNode(uint32_t(object.nodeIndex)); }

    RenderLoopContext* m_Context;
    SharedLightmapSettingsData* m_LightmapData = nullptr;
    const ActiveLight* m_MainShadowLight = nullptr;
    Texture* m_DefaultSpotCookie = nullptr;
    Texture* m_AttenuationTexture = nullptr;
    dynamic_array<RenderObjectData> m_Objects{ kMemTempJobAlloc };
    dynamic_array<RenderObjectDataCold> m_ObjectsCold{ kMemTempJobAlloc };
    dynamic_array<uint8_t> m_LightsBuffer{ kMemTempJobAlloc };
    dynamic_array<RenderPassData> m_RenderPasses{ kMemTempJobAlloc };
    dynamic_array<RenderObjectSortKey> m_SortKeys{ kMemTempJobAlloc };
    dynamic_array<OpaquePassSortEntry> m_OpaqueSortEntries{ kMemTempJobAlloc };
    // The last opaque sort's order (sorted place to place before), kept with
    // the buffers: a scene that has not changed sorts the same way again.
    dynamic_array<uint32_t> m_OpaqueSortOrder{ kMemTempJobAlloc };
    // The passes in last frame's order, when it is kept.
    dynamic_array<RenderPassData> m_SortedPasses{ kMemTempJobAlloc };
    // What the last opaque sort read (the objects' keys, the passes as they
    // came, the distance mode) and what it gave: equal inputs sort the same.
    dynamic_array<RenderObjectSortKey> m_LastSortKeys{ kMemTempJobAlloc };
    dynamic_array<RenderPassData> m_LastUnsortedPasses{ kMemTempJobAlloc };
    dynamic_array<RenderPassData> m_LastSortedPasses{ kMemTempJobAlloc };
    bool m_LastSortByDistance = false;
    // How the last opaque sort found its order.
    enum OpaqueSortReuse { kOpaqueSortedAnew, kOpaqueSortSameInputs, kOpaqueSortOrderStillSorts };
    OpaqueSortReuse m_OpaqueSortReuse = kOpaqueSortedAnew;
    ForwardShadowMap m_MainShadowMap;
    dynamic_array<ForwardShadowMap> m_AdditionalShadowMaps{ kMemTempJobAlloc };
    // Which of the kept buffer sets the arrays above came from, or -1.
    int m_BufferSlot = -1;
    int32_t m_ShadowProjection = 0;
    Vector4f m_LightShadowCenterAndType = Vector4f(0, 0, 0, 0);
    // The view's shadow distance and shadow sphere radius, for the lights' shadow fade.
    float m_ShadowDistance = 0.0f;
    float m_ShadowSphereRadius = 0.0f;
    Prismel::GrabPasses* m_GrabPasses = nullptr;
    LightProbeContext m_LightProbeContext;
    // The probes as they were when the frame was prepared.
    ReflectionProbesContext m_ReflectionProbesContext{ kMemTempJobAlloc };
    uint32_t m_Flags = 0;
    ShadowJobData m_ShadowData;

protected:
    ~ForwardShaderRenderLoop() override;
};

// One render job's share of the sorted passes.
struct ForwardShaderRenderLoopScratch : public GfxDeviceAsyncCommand::ArgScratch
{
    ForwardShaderRenderLoopScratch();
    ~ForwardShaderRenderLoopScratch() override;
    void ThreadedCleanup() override;

    ShaderPassContext passContext;
    // One reference held until ThreadedCleanup.
    RenderLoopContext* context = nullptr;
    uint32_t startIndex = 0;
    uint32_t endIndex = 0;
    uint32_t firstProjectorNode = 0;
    int32_t currentQueue = 0;
    int32_t startQueue = 0;
    int32_t endQueue = 0;
    bool isLastJob = false;
};

// Frees the object, light and pass arrays and the job scratches that forward
// loops keep between frames (those of loops still running are freed with them).
void ReleaseForwardRenderLoopBuffers();

// Draws objects (the opaque or the transparent list of the context) with the
// forward or vertex-lit path of the cull results.
void DoForwardShaderRenderLoop(RenderLoopContext& context, dynamic_array<RenderObjectData>& objects, const CullResults& cullResults,
                               bool opaque, bool disableDynamicBatching, bool clearFirst, int renderFlags);

// Whether the forward loop draws a pass of the light mode: in vertex-lit
// choice by the object's lightmapping and RGBM support, otherwise always,
// forward-add only with additional lights.
bool ForwardPassFilterAccepts(int lightMode, bool vertexLitChoice, bool lightmapped, bool rgbmUsable, bool hasAddLights);

// The sorting flag of the opaque comparator: mode 1 on, 2 off, 0 on unless
// the GPU removes hidden surfaces itself.
bool ShouldSortOpaqueByDistance(int opaqueSortMode, bool gpuHiddenSurfaceRemoval);

// --- comparators

namespace forward_sort_detail
{
    inline uint32_t FloatBits(float f)
    {
        uint32_t u;
        static_assert(sizeof(u) == sizeof(f), "32-bit float");
        __builtin_memcpy(&u, &f, sizeof(u));
        return u;
    }
    inline uint32_t LightmapWord(const RenderNode& node)
    {
        return uint32_t(node.sharedData.lightmapIndex[0]) | (uint32_t(node.sharedData.lightmapIndex[1]) << 16);
    }
    inline int ShaderID(const Shader* shader) { return shader != nullptr ? shader->GetInstanceID() : 0; }

    // The criteria both orders share, in their order: lightmaps, static
    // batch (larger first), shader, material, pass. -1 when a goes first,
    // 1 when b does, 0 when they tie on all of them.
    inline int CompareStateKeys(const RenderObjectSortKey& ka, const RenderObjectSortKey& kb, const RenderPassData& a, const RenderPassData& b)
    {
        if (ka.lightmapWord != kb.lightmapWord)
            return ka.lightmapWord < kb.lightmapWord ? -1 : 1;
        if (ka.staticBatchIndex != kb.staticBatchIndex)
            return ka.staticBatchIndex > kb.staticBatchIndex ? -1 : 1;
        if (ka.shaderID != kb.shaderID)
            return ka.shaderID < kb.shaderID ? -1 : 1;
        if (ka.materialKey != kb.materialKey)
            return ka.materialKey < kb.materialKey ? -1 : 1;
        if (a.GetPassIndex() != b.GetPassIndex())
            return a.GetPassIndex() < b.GetPassIndex() ? -1 : 1;
        return 0;
    }

    // What both orders look at first: the sorting layer and order, then the
    // queue. -1 when a goes first, 1 when b does, 0 on a tie.
    inline int CompareLayerAndQueue(const RenderObjectSortKey& ka, const RenderObjectSortKey& kb)
    {
        if (ka.sortingKey != kb.sortingKey)
            return ka.sortingKey < kb.sortingKey ? -1 : 1;
        if (ka.queueIndex != kb.queueIndex)
            return ka.queueIndex < kb.queueIndex ? -1 : 1;
        return 0;
    }
}

// The entry whose key orders as RenderObjectSorter<true> orders the pass:
// every criterion in turn, mapped to an unsigned field that grows in the
// criterion's direction (signed values offset by their sign bit, "larger
// first" inverted, the distance by its float order with -0 taken as +0).
OpaquePassSortEntry MakeOpaquePassSortEntry(const RenderObjectSortKey& key, const RenderPassData& pass, bool sortByDistance);

template<>
inline bool ForwardShaderRenderLoop::RenderObjectSorter<true>::operator()(const RenderPassData& a, const RenderPassData& b) const
{
    using namespace forward_sort_detail;
    const RenderObjectSortKey& ka = loop->m_SortKeys[size_t(a.objectIndex)];
    const RenderObjectSortKey& kb = loop->m_SortKeys[size_t(b.objectIndex)];
    if (const int opening = CompareLayerAndQueue(ka, kb))
        return opening < 0;
    if (a.IsFirstPass() != b.IsFirstPass())
        return a.IsFirstPass();
    if (sortByDistance)
    {
        const uint32_t ba = FloatBits(ka.distance) >> 24, bb = FloatBits(kb.distance) >> 24;
        if (ba != bb)
            return ba < bb;
    }
    if (const int state = CompareStateKeys(ka, kb, a, b))
        return state < 0;
    if (ka.batchKey != kb.batchKey)
        return ka.batchKey > kb.batchKey;
    if (ka.distance != kb.distance)
        return ka.distance > kb.distance;
    if (ka.canvasSortIndex != kb.canvasSortIndex)
        return ka.canvasSortIndex > kb.canvasSortIndex;
    return a.objectIndex < b.objectIndex;
}

template<>
inline bool ForwardShaderRenderLoop::RenderObjectSorter<false>::operator()(const RenderPassData& a, const RenderPassData& b) const
{
    using namespace forward_sort_detail;
    const RenderObjectSortKey& ka = loop->m_SortKeys[size_t(a.objectIndex)];
    const RenderObjectSortKey& kb = loop->m_SortKeys[size_t(b.objectIndex)];
    if (const int opening = CompareLayerAndQueue(ka, kb))
        return opening < 0;
    if (ka.distance != kb.distance)
        return ka.distance < kb.distance;
    const uint16_t ca = uint16_t(ka.canvasSortIndex), cb = uint16_t(kb.canvasSortIndex);
    if (ca != cb)
        return ca < cb;
    if (ka.materialKey != kb.materialKey && ka.materialIndex != kb.materialIndex)
        return uint16_t(ka.materialIndex) < uint16_t(kb.materialIndex);
    if (a.IsFirstPass() != b.IsFirstPass())
        return a.IsFirstPass();
    if (const int state = CompareStateKeys(ka, kb, a, b))
        return state < 0;
    return a.objectIndex < b.objectIndex;
}
