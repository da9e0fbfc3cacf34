#pragma once
// The part of every renderer that culling and render-node extraction see:
// the cached placement (TransformInfo), the sorting key, the lightmap and
// probe settings in one flag word, and the per-renderer custom properties.
// Component renderers (Renderer) and intermediate renderers derive from it.
//
// Threads: GetTransformInfo may update the cache and so runs on the main
// thread only; a job may read the transform info only of a renderer whose
// dirty flags are both clear. The flattening functions copy renderer state
// into a render node; the job form of FlattenSharedMaterialData reads the
// object table without loading and fails (releasing what it took) rather
// than wait.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/RenderClassReferences.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/SharedRendererData.h"

class Material;
class SharedMaterialData;
class ShaderPropertySheet;
class GameObject;
class Transform;
struct LightProbeContext;

// What a renderer's render node took of its materials, kept across frames
// in the renderer (next to the state the node copies each frame): the
// material slots name shared data without holding it, valid while the
// materials' change count stands; the layer comes with them. Renderers with
// more slots than it has room for are flattened anew every frame.
struct KeptRenderNode
{
    enum { kMaxMaterials = 4 };
    // -1: nothing kept.
    int32_t materialCount = -1;
    int32_t layer = 0;
    uint32_t materialEpoch = 0;
    // A slot's material and its subset side by side (in the padding the
    // material entry has anyway): a node of one or two materials reads the
    // count and its slots from one cache line.
    struct Slot
    {
        SharedMaterialData* sharedMaterialData = nullptr;
        int32_t customRenderQueue = 0;
        int32_t subsetIndex = 0;
    };
    Slot slots[kMaxMaterials] = {};
};

class BaseRenderer
{
public:
    explicit BaseRenderer(RendererType type);
    virtual ~BaseRenderer();

    // 1. The index of the node written, or -1 (nothing to draw or no room).
    virtual int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source);
    // 2. Calls the renderer-cull hooks of this renderer's type for it alone.
    virtual void RendererCullingCallback();
    // 3, 4. Visibility in the scene changed (at most once per frame each).
    virtual void RendererBecameVisible();
    virtual void RendererBecameInvisible();
    // 5-9.
    virtual int GetLayer() const = 0;
    virtual int GetMaterialCount() const = 0;
    virtual PPtr<Material> GetMaterial(int index) const = 0;
    virtual int GetSubsetIndex(int index) const { return index; }
    virtual int GetStaticBatchIndex() const { return 0; }
    // 10. The world matrix becomes the previous-frame matrix.
    virtual void UpdatePreviousFrameData();
    // 11. Recomputes what the dirty flags say, then the world bounds.
    virtual void UpdateTransformInfo() = 0;

    // Main thread only (see the header's note).
    const TransformInfo& GetTransformInfo();
    // The cached info as it is; for jobs and for renderers known clean.
    const TransformInfo& GetTransformInfoNoUpdate() const { return m_RendererData.transformInfo; }
    bool IsTransformInfoDirty() const { return m_TransformDirty || m_BoundsDirty; }
    void GetLocalAABB(AABB& out);
    void GetWorldAABB(AABB& out);

    int GetRendererType() const { return m_RendererData.flags.GetRendererType(); }
    RendererFlags& GetFlags() { return m_RendererData.flags; }
    const RendererFlags& GetFlags() const { return m_RendererData.flags; }
    uint32_t GetSortingKey() const { return m_RendererData.sortingKey; }
    void SetSortingKey(uint32_t key) { m_RendererData.sortingKey = key; }

    // -1 for none.
    int GetLightmapIndexInt(LightmapType type = kStaticLightmap) const;
    // -1 and 0..65535 are stored; anything else logs an error and stores none.
    void SetLightmapIndexIntNoDirty(int index, LightmapType type = kStaticLightmap);
    const Vector4f& GetLightmapST(LightmapType type = kStaticLightmap) const { return m_RendererData.lightmapST[type]; }
    void SetLightmapSTNoDirty(const Vector4f& st, LightmapType type = kStaticLightmap) { m_RendererData.lightmapST[type] = st; }
    int32_t GetLightProbeHint() const { return m_RendererData.lightProbeHint; }

    // The sheet is shared: the renderer holds one reference; null for none.
    ShaderPropertySheet* GetCustomProperties() const { return m_RendererData.customProperties; }
    void SetCustomProperties(ShaderPropertySheet* sheet);

    PPtr<Transform> GetProbeAnchor() const { return m_ProbeAnchor; }
    void SetProbeAnchor(PPtr<Transform> anchor) { m_ProbeAnchor = anchor; }
    PPtr<GameObject> GetLightProbeVolumeOverride() const { return m_LightProbeVolumeOverride; }
    void SetLightProbeVolumeOverride(PPtr<GameObject> go) { m_LightProbeVolumeOverride = go; }

    // Component renderers' instance ID; 0 for intermediate renderers.
    virtual int GetRendererInstanceID() const { return 0; }

    // --- flattening into render nodes
    static void FlattenCommonData(BaseRenderer& renderer, const TransformInfo& info, float lodFade, RenderNodeQueue::Node& node);
    // Drops the custom-properties reference the common data took.
    static void ReleaseCommonData(RenderNodeQueue::Node& node);
    // False (with everything it took released) when a material could not be
    // read from a job; the node is then prepared on the main thread. Also
    // false when the page allocator is out of pages.
    template<bool fromJob>
    static bool FlattenSharedMaterialData(BaseRenderer& renderer, PerThreadPageAllocator& allocator, RenderNodeQueue::Node& node);
    static void FlattenProbeData(BaseRenderer& renderer, const TransformInfo& info, const LightProbeContext& context, RenderNodeQueue::Node& node);
    // FlattenProbeData for a frame without light-probe data or proxy
    // volumes (RenderNodeQueuePrepareContext::probeFree): the same node and
    // search hint, without the searches that can find nothing; a renderer
    // with a probe anchor takes the full form.
    static void FlattenProbeDataInProbeFreeFrame(BaseRenderer& renderer, const TransformInfo& info, const LightProbeContext& context,
                                                 RenderNodeQueue::Node& node);
    static void ClearProbes(RenderNodeQueue::Node& node);
    // The main-thread path; -1 when no node could be written.
    static int FlattenToRenderQueue(RenderNodeQueue& queue, const DeprecatedSourceData& source);

    // --- nodes kept across frames
    // FlattenCommonData and FlattenSharedMaterialData in one, with the
    // materials and layer taken from what was kept of an earlier frame's
    // node instead of looked up again: true when written (the node's own
    // references taken); false, with nothing written, when nothing is kept
    // or it is stale: the renderer's dirty state is set (materials,
    // sub-mesh mapping, mesh or layer changed) or any material changed since.
    static bool FlattenFromKeptNode(BaseRenderer& renderer, const KeptRenderNode& kept, const TransformInfo& info, float lodFade,
                                    PerThreadPageAllocator& allocator, RenderNodeQueue::Node& node);
    // Keeps what node, just flattened by FlattenCommonData and
    // FlattenSharedMaterialData, took of the renderer's materials and layer.
    static void KeepRenderNode(BaseRenderer& renderer, KeptRenderNode& kept, const RenderNodeQueue::Node& node);
    bool IsRenderNodeDirty() const { return m_RenderNodeDirty; }

protected:
    // FlattenCommonData with the layer given.
    static void WriteCommonData(BaseRenderer& renderer, const TransformInfo& info, float lodFade, int layer, RenderNodeQueue::Node& node);
    void SetTransformDirty() { m_TransformDirty = true; }
    void SetBoundsDirtyFlag() { m_BoundsDirty = true; }
    // Something the kept node copied, other than the state record, changed.
    void SetRenderNodeDirty() { m_RenderNodeDirty = true; }
    TransformInfo& GetTransformInfoForUpdate() { return m_RendererData.transformInfo; }
    bool GetTransformDirtyFlag() const { return m_TransformDirty; }
    bool GetBoundsDirtyFlag() const { return m_BoundsDirty; }

    // The state a render node copies, in the node's own form: placement,
    // sorting key, custom properties (one reference held), lightmap and
    // probe settings and the flag word.
    SharedRendererData m_RendererData;
    bool m_TransformDirty = true;
    bool m_BoundsDirty = true;
    bool m_RenderNodeDirty = true;
    PPtr<GameObject> m_LightProbeVolumeOverride;
    PPtr<Transform> m_ProbeAnchor;
};

// What flattening needs of materials. The materials unit registers these
// (SetRendererMaterialAccess) at class initialisation; until then every slot
// flattens to null shared material data with the custom render queue -1.
struct RendererMaterialAccess
{
    // Main thread: the material loaded if needed; its shared data with one
    // reference taken (null without one) and its custom render queue.
    SharedMaterialData* (*acquireOnMainThread)(int materialInstanceID, int32_t& customRenderQueue);
    // Job: the material by instance ID without loading. False when it is not
    // resident or its shared data is not ready; else one reference taken.
    bool (*acquireFromJob)(int materialInstanceID, SharedMaterialData*& data, int32_t& customRenderQueue);
    // The default material's shared data, one reference taken (for empty slots).
    SharedMaterialData* (*acquireDefault)();
    void (*release)(SharedMaterialData* data);
    // Optional: without both, node materials are not kept across frames. One more
    // reference to data already held; a count that changes whenever any
    // material's shared data, its flags or its custom render queue may have
    // (a kept node names data without holding it, valid while this stands).
    void (*addReference)(SharedMaterialData* data);
    uint32_t (*changeEpoch)();
};
void SetRendererMaterialAccess(const RendererMaterialAccess* access);
const RendererMaterialAccess* GetRendererMaterialAccess();
// Whether nodes are kept across frames and probe-free frames skip the probe
// searches (on by default); tests and benchmarks compare against flattening
// every node in full each frame.
void SetRenderNodeReuse(bool on);
bool GetRenderNodeReuse();
// The one place flattening and queue cleanup release material data.
void ReleaseRenderNodeMaterialData(SharedMaterialData* data);
