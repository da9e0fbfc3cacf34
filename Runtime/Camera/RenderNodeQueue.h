#pragma once
// The render nodes of one camera (or shadow-casting light): per visible
// renderer a self-contained record of what drawing needs, so the render
// loops never touch renderer objects. Extraction fills the queue from a
// camera's visible lists in jobs; renderers whose data can be read only on
// the main thread are queued back and flattened there; projector nodes come
// last. Side data of nodes (materials, per-type draw data) lives in the
// queue's pages and is freed with them; Cleanup runs each node's cleanup
// function first. The queue is filled once and then only read.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/AtomicPageAllocator.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/SharedRendererData.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
class ChannelAssigns;
class SharedMaterialData;
class RenderNodeQueue;
struct RenderMultipleData;
struct LODDataArray;
class CullResults;

// Draws sub-mesh subsetIndex of the node.
typedef void (*RenderNodeCallback)(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
// Draws several nodes of one kind at once.
typedef void (*RenderMultipleNodesCallback)(const RenderNodeQueue& queue, const RenderMultipleData& data, const ChannelAssigns& channels);
// Releases what the node's renderer data holds.
typedef void (*RenderNodeCleanupCallback)(RenderNodeQueue& queue, uint32_t nodeIndex);

// One material slot of a node: the shared data (one reference held, may be
// null) and its custom render queue (-1: the shader's).
struct RenderNodeMaterialInfo
{
    SharedMaterialData* sharedMaterialData;
    int32_t customRenderQueue;
};

// Bits of Node::rendererSpecificFlags the batch renderer reads.
enum { kRenderNodeBatchable = 1 << 0, kRenderNodeNotStaticBatched = 1 << 1, kRenderNodeSkinnedMotionVectors = 1 << 2 };

enum ExtractionFlags
{
    kExtractionNone = 0,
    kExtractionProjectors = 1 << 0,
    kExtractionProbes = 1 << 1,
    kExtractionShadowCastersOnly = 1 << 2,
    kExtractionCamera = kExtractionProjectors | kExtractionProbes
};

class RenderNodeQueue
{
public:
    // Laid out by who reads it, on whole cache lines: the first line is
    // what the passes over every node read (object lists, light culling,
    // sort keys, clean-up), the renderer's state record follows from its
    // custom properties at the end of that line, with its sort key, flags,
    // lightmap indices and bounds in the second line, then what the draw
    // walk alone reads, then the probe fields lit passes read.
    struct alignas(64) Node
    {
        // In page storage; null without materials.
        RenderNodeMaterialInfo* materials = nullptr;
        int32_t* subsetIndices = nullptr;
        // Per-type draw data in page storage (a mesh renderer's MeshRenderingData).
        void* rendererData = nullptr;
        RenderNodeCleanupCallback cleanupCallback = nullptr;
        int32_t materialCount = 0;
        // Identity of the mesh drawn (sort and batching key).
        int32_t geometryID = 0;
        // 0: not statically batched.
        int32_t staticBatchIndex = 0;
        // Subtracted from the sort distance (a larger fudge draws earlier
        // among transparent objects); 0 for renderers that keep none.
        float sortingFudge = 0.0f;
        int16_t canvasSortIndex = 0;
        int16_t lightProbeProxyVolumeHandle = -1;
        int32_t layer = 0;
        // Its custom-properties pointer ends the first line.
        SharedRendererData sharedData;
        // With the state record's lightmap scale and offset, the fifth line
        // is what the draw walk reads beyond the first three.
        uint32_t rendererSpecificFlags = 0;
        float lodFade = 0.0f;
        uint32_t customPropertiesIdentity[2] = { 0, 0 };
        RenderNodeCallback renderCallback = nullptr;
        RenderMultipleNodesCallback batchRenderCallback = nullptr;
        RenderNodeCallback renderMotionVectorsCallback = nullptr;
        BaseRenderer* renderer = nullptr;
        int32_t instanceID = 0;
        // 0; 1 marks a projector node.
        uint32_t perTypeWord = 0;
        uint32_t reserved = 0;
        int16_t reflectionProbeIndex[2] = { -1, -1 };
        AABB reflectionProbeBounds;
        LightProbeSamplingCoordinates lightProbeCoordinates;

        int GetRendererType() const { return sharedData.GetRendererType(); }
        const Matrix4x4f& GetWorldMatrix() const { return sharedData.transformInfo.worldMatrix; }
        int GetTransformType() const { return sharedData.transformInfo.transformType; }
    };

    explicit RenderNodeQueue(const MemLabelId& label = kMemTempAlloc);
    ~RenderNodeQueue();
    RenderNodeQueue(const RenderNodeQueue&) = delete;
    RenderNodeQueue& operator=(const RenderNodeQueue&) = delete;

    // The node array becomes size nodes (capacity exactly that when it grows);
    // the renderer node count follows it. Grown nodes hold the node defaults.
    void Resize(unsigned size);
    // The same, but grown nodes are raw memory: every slot must be written
    // (AddAsRenderNode, a node copy) or cut off again with a smaller size
    // before the nodes are read or cleaned up. For extraction.
    void ResizeWithoutFilling(unsigned size);
    // Each node's cleanup function, the property-sheet and material
    // references released, then the array freed.
    void Cleanup();
    // Appends a node copy; for queues built by hand (tests, tools, immediate draws).
    uint32_t AddNode(const Node& node);

    Node& GetNode(uint32_t index) { return *reinterpret_cast<Node*>(&m_Nodes[index]); }
    const Node& GetNode(uint32_t index) const { return *reinterpret_cast<const Node*>(&m_Nodes[index]); }
    Node* GetNodes() { return reinterpret_cast<Node*>(m_Nodes.data()); }
    // Renderer nodes and projector nodes together.
    uint32_t GetNodeCount() const { return static_cast<uint32_t>(m_Nodes.size()); }
    uint32_t GetRendererNodeCount() const { return m_RendererNodeCount; }
    uint32_t GetProjectorNodeCount() const { return m_ProjectorNodeCount; }
    void SetNodeCounts(uint32_t rendererNodes, uint32_t projectorNodes) { m_RendererNodeCount = rendererNodes; m_ProjectorNodeCount = projectorNodes; }
    AtomicPageAllocator& GetPageAllocator() { return m_PageAllocator; }
    // Unique per queue and renewed by Cleanup: node indices handed out for
    // one filling (command buffers keep them) name nothing of another queue
    // that happens to reuse the address.
    uint64_t GetIdentity() const { return m_Identity; }

private:
    MemLabelId m_Label;
    // Room for one node: the array grows without constructing nodes, so
    // that extraction writes each node once.
    struct alignas(Node) NodeSlot
    {
        unsigned char bytes[sizeof(Node)];
    };
    dynamic_array<NodeSlot> m_Nodes;
    AtomicPageAllocator m_PageAllocator;
    uint32_t m_RendererNodeCount = 0;
    uint32_t m_ProjectorNodeCount = 0;
    uint64_t m_Identity;
};
typedef RenderNodeQueue::Node RenderNode;
// The cache lines the passes over every node read (see Node).
static_assert(offsetof(RenderNode, sharedData) + offsetof(SharedRendererData, customProperties) + sizeof(void*) <= 64,
              "what the passes over every node read of a node's own fields fills its first line");
static_assert(offsetof(RenderNode, sharedData) + offsetof(SharedRendererData, transformInfo) + offsetof(TransformInfo, worldAABB) +
                      sizeof(AABB) <= 128,
              "sort key, flags, lightmap indices and bounds end on the second line");
static_assert(sizeof(RenderNode) % 64 == 0, "nodes start on a cache line");

struct RenderNodeQueuePrepareContext;

// What a renderer's AddAsRenderNode gets: itself, the LOD cross-fade, the
// node slot to write and the page allocator for side data.
struct DeprecatedSourceData
{
    BaseRenderer* renderer;
    float lodFade;
    int nodeIndex;
    PerThreadPageAllocator* pageAllocator;
};

struct MainThreadIntegrationInfo
{
    int32_t listIndex;
    int32_t position;
};

// One extraction job's state. A prepare function reads the renderer at
// currentPosition of the current visible list and writes at nextNodeSlot.
struct RenderNodeQueuePrepareThreadContext
{
    RenderNodeQueue::Node* nodes = nullptr;
    int32_t nextNodeSlot = 0;
    int32_t listIndex = 0;
    int32_t currentPosition = 0;
    PerThreadPageAllocator pageAllocator;
    const uint32_t* visibleIndices = nullptr;
    int32_t endPosition = 0;
    uint32_t reserved = 0;
    const AABB* bounds = nullptr;
    const SceneNode* sceneNodes = nullptr;
    int32_t sceneNodeCount = 0;
    dynamic_array<MainThreadIntegrationInfo> mainThreadIntegration{ kMemTempJobAlloc };
    RenderNodeQueuePrepareContext* context = nullptr;
};

// Prepare functions of one renderer type. A job function that cannot
// flatten a node from a job queues it with QueuePrepareNodeToMainThread.
typedef void (*PrepareRenderNodesOnMainThread)(RenderNodeQueuePrepareThreadContext& context);
typedef void (*PrepareRenderNodesInJob)(RenderNodeQueuePrepareThreadContext& context, void* threadData);
typedef void* (*CreateRenderNodesThreadData)();
typedef void (*DestroyRenderNodesThreadData)(void* threadData);

enum { kMaxRenderNodeExtractionJobs = 16, kMinRenderNodesPerExtractionJob = 128 };

struct RenderNodeQueuePrepareContext
{
    RenderNodeQueue* queue = nullptr;
    uint32_t nodeCountBeforeExtraction = 0;
    RendererCullData renderers[kVisibleListCount];
    const CullingOutput* cullingOutput = nullptr;
    const LODDataArray* lodDataArrays = nullptr;
    int32_t jobCount = 0;
    RenderNodeQueuePrepareThreadContext threadContexts[kMaxRenderNodeExtractionJobs];
    // Set when the combine job has run (extraction jobs run at once here).
    bool combined = false;
    int32_t rangeStart[kMaxRenderNodeExtractionJobs] = {};
    int32_t rangeSize[kMaxRenderNodeExtractionJobs] = {};
    uint32_t flags = 0;
    void* threadData[kRendererExtractionSlots] = {};
    LightProbeContext lightProbeContext;
    // Set when the frame has no light-probe data and no proxy volumes: a
    // renderer without a probe anchor then finds no probe of any kind, and
    // its probe data is written without the searches.
    bool probeFree = false;
};

// Fills the table entry of a renderer type; the job function is used only
// together with a main-thread function.
void RegisterPrepareRenderNodesCallback(int rendererType, PrepareRenderNodesOnMainThread prepareOnMainThread,
                                        PrepareRenderNodesInJob prepareInJob, CreateRenderNodesThreadData createThreadData,
                                        DestroyRenderNodesThreadData destroyThreadData);

// Null when the lists hold nothing visible (no projector nodes then either).
RenderNodeQueuePrepareContext* BeginRenderQueueExtraction(RenderNodeQueue& queue, const RendererCullData* renderers,
                                                          const CullingOutput& output, const LODDataArray* lodDataArrays, uint32_t flags);
RenderNodeQueuePrepareContext* BeginRenderQueueExtraction(RenderNodeQueue& queue, const CullResults& results, uint32_t flags);
// True when the node count changed.
bool EndRenderQueueExtraction(RenderNodeQueuePrepareContext* context);
void ExtractRenderNodeQueue(const CullResults& results, uint32_t flags, RenderNodeQueue& queue);

// Tests and benchmarks split extraction as it would be split over this many
// workers (jobs still run where they are scheduled); -1 asks the job queue.
void SetRenderNodeExtractionWorkerCount(int workerCount);

void QueuePrepareNodeToMainThread(RenderNodeQueuePrepareThreadContext& context);
BaseRenderer* GetRendererAtIndex(RenderNodeQueuePrepareThreadContext& context, unsigned position);
// The scene node at position of the context's current visible list.
const SceneNode& GetSceneNodeAtIndex(const RenderNodeQueuePrepareThreadContext& context, unsigned position);
// Whether a shadow-casters-only extraction leaves the renderer out.
bool IsLeftOutOfShadowCasterExtraction(const RenderNodeQueuePrepareContext& context, const BaseRenderer& renderer);
// The default main-thread step for one scene node: its renderer's own
// AddAsRenderNode at the next slot with the node's LOD fade; nothing for a
// renderer a shadow-casters-only extraction leaves out.
void AddSceneNodeAsRenderNode(RenderNodeQueuePrepareThreadContext& context, const SceneNode& sceneNode);

// Projector nodes: the projectors unit registers the writer of one
// projector's node (false when it writes none); without it the render
// manager's projectors write nothing.
class Projector;
typedef bool (*AddProjectorRenderNode)(Projector& projector, RenderNodeQueue& queue, int nodeIndex, PerThreadPageAllocator& pageAllocator);
void SetProjectorRenderNodeFunction(AddProjectorRenderNode function);
