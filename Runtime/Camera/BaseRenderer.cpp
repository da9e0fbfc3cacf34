/*
 * Turns a renderer's cached state into render nodes that a queue can draw without going back to
 * the renderer for placement, flags or materials. FlattenToRenderQueue brings the transform info
 * up to date, copies the common data, adds the probe data and then the materials; the order
 * matters, because the common data first resets the fields the later steps fill. Materials are
 * reached only through one registered function table, shared by all renderers. A node's material
 * slots can also be kept and replayed by FlattenFromKeptNode while the renderer is not dirty and
 * the material epoch is unchanged. A node holds its own references on the property sheet and on
 * the material data, so each must be released once.
 */
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Camera/ReflectionProbeSampling.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Borrowed, not copied: the registered table has to stay alive as long as nodes are flattened
    // or released through it.
    const RendererMaterialAccess* gMaterialAccess = nullptr;
    bool gRenderNodeReuse = true;

    // Without a table every slot flattens to null data, so there is nothing to reference and
    // keeping is possible. With a table both optional functions are needed: one to give each
    // replayed node its own references, the other to notice stale slots.
    bool CanKeepNodes(const RendererMaterialAccess* access)
    {
        return gRenderNodeReuse && (access == nullptr || (access->addReference != nullptr && access->changeEpoch != nullptr));
    }

    // With a table this calls changeEpoch unchecked, so callers ask CanKeepNodes first. Without
    // one the epoch stays at 0 and matches from frame to frame.
    uint32_t MaterialEpoch(const RendererMaterialAccess* access)
    {
        return access != nullptr ? access->changeEpoch() : 0;
    }

    bool OnMainThread() { return Thread::CurrentThreadIsMainThread(); }

    // The light-probe step after the node's proxy-volume handle is found: a
    // proxy-volume renderer without a volume blends probes instead; false
    // when the node samples no probe cell (probes off, or an explicit probe,
    // whose coordinates are written here).
    inline bool NeedsProbeCellSearch(const LightProbeContext& context, int32_t hint, RenderNodeQueue::Node& node)
    {
        // A reference into the node's copy of the flags: the fallback below changes this node
        // only, and the renderer keeps its proxy-volume setting for later frames.
        RendererFlags& flags = node.sharedData.flags;
        if (flags.GetLightProbeUsage() == kLightProbeUsageProxyVolume && node.lightProbeProxyVolumeHandle == kInvalidLightProbeProxyVolumeHandle)
            flags.SetLightProbeUsage(kLightProbeUsageBlendProbes);
        // Read after the fallback, so a proxy-volume renderer without a volume goes on as a
        // blending one. One that has a volume also reaches the final return and still gets a cell
        // search.
        const int usage = flags.GetLightProbeUsage();
        if (usage == kLightProbeUsageOff || usage > kLightProbeUsageProxyVolume)
            return false;
        if (flags.GetExplicitProbe())
        {
            node.lightProbeCoordinates = CalculateExplicitLightProbeCoordinates(context, hint);
            return false;
        }
        return true;
    }

    // Out of line: formatting the message inline gives every flattening
    // call a frame of several kilobytes and more registers to save.
    [[gnu::cold, gnu::noinline]] void AssertOnMainThreadFailed(const char* message)
    {
        // The message goes in as an argument, so a percent sign in it is not taken as a format.
        AssertMsg(false, "%s", message);
    }
}

void SetRendererMaterialAccess(const RendererMaterialAccess* access)
{
    gMaterialAccess = access;
}

const RendererMaterialAccess* GetRendererMaterialAccess()
{
    return gMaterialAccess;
}

void SetRenderNodeReuse(bool on)
{
    gRenderNodeReuse = on;
}

bool GetRenderNodeReuse()
{
    return gRenderNodeReuse;
}

// Accepts null, so callers can pass slots without material data unchecked. With no table or no
// release function it does nothing.
void ReleaseRenderNodeMaterialData(SharedMaterialData* data)
{
    if (data != nullptr && gMaterialAccess != nullptr && gMaterialAccess->release != nullptr)
        gMaterialAccess->release(data);
}

// All three dirty flags start set, so the first GetTransformInfo computes the placement and the
// first node is flattened in full.
BaseRenderer::BaseRenderer(RendererType type)
{
    m_RendererData.flags.SetRendererType(type);
    m_RendererData.flags.SetShadowCastingMode(kShadowCastingOn);
    m_RendererData.flags.SetReceiveShadows(true);
    m_RendererData.flags.SetMotionVectors(true);
}

// Drops the one reference the renderer holds on its property sheet.
BaseRenderer::~BaseRenderer()
{
    SetCustomProperties(nullptr);
}

bool BaseRenderer::FlattenFromKeptNode(BaseRenderer& renderer, const KeptRenderNode& kept, const TransformInfo& info, float lodFade,
                                       PerThreadPageAllocator& allocator, RenderNodeQueue::Node& node)
{
    const RendererMaterialAccess* access = gMaterialAccess;
    // All refusals that depend on state come before anything is allocated or referenced. A
    // negative count means nothing is kept; a count of 0 is a valid kept node without materials.
    if (kept.materialCount < 0 || renderer.m_RenderNodeDirty || !CanKeepNodes(access) || kept.materialEpoch != MaterialEpoch(access))
        return false;
    const int count = kept.materialCount;
    RenderNodeMaterialInfo* materials = nullptr;
    int32_t* subsets = nullptr;
    if (count > 0)
    {
        // Allocated before the node is touched, so running out of pages returns false with the
        // node unwritten and no reference taken. The layout matches FlattenSharedMaterialData:
        // slots first, then subset indices.
        void* block = allocator.AllocateInternal((sizeof(RenderNodeMaterialInfo) + sizeof(int32_t)) * size_t(count));
        if (block == nullptr)
            return false;
        materials = static_cast<RenderNodeMaterialInfo*>(block);
        subsets = reinterpret_cast<int32_t*>(materials + count);
        for (int i = 0; i < count; ++i)
        {
            const KeptRenderNode::Slot& slot = kept.slots[i];
            materials[i].sharedMaterialData = slot.sharedMaterialData;
            materials[i].customRenderQueue = slot.customRenderQueue;
            subsets[i] = slot.subsetIndex;
            // The kept slots own nothing, so the node takes a reference here for its later release
            // to balance.
            if (materials[i].sharedMaterialData != nullptr)
                access->addReference(materials[i].sharedMaterialData);
        }
    }
    // Has to come before the material fields are set, since it resets them to zero and null. The
    // kept layer is passed in, which saves the virtual GetLayer call.
    WriteCommonData(renderer, info, lodFade, kept.layer, node);
    node.materialCount = count;
    node.materials = materials;
    node.subsetIndices = subsets;
    return true;
}

void BaseRenderer::KeepRenderNode(BaseRenderer& renderer, KeptRenderNode& kept, const RenderNodeQueue::Node& node)
{
    const RendererMaterialAccess* access = gMaterialAccess;
    // With keeping switched off what is kept stays as it was.
    if (!CanKeepNodes(access))
        return;
    // Marked empty first, so a node that cannot be kept does not leave an older frame's slots
    // looking valid. A node with 5 materials exceeds the 4 slots, returns with -1 and leaves the
    // renderer's dirty flag set.
    kept.materialCount = -1;
    if (node.materialCount > KeptRenderNode::kMaxMaterials || (node.materialCount > 0 && node.materials == nullptr))
        return;
    for (int i = 0; i < node.materialCount; ++i)
    {
        kept.slots[i].sharedMaterialData = node.materials[i].sharedMaterialData;
        kept.slots[i].customRenderQueue = node.materials[i].customRenderQueue;
        kept.slots[i].subsetIndex = node.subsetIndices[i];
    }
    kept.materialCount = node.materialCount;
    kept.layer = node.layer;
    kept.materialEpoch = MaterialEpoch(access);
    // Cleared only once everything is stored; from here on FlattenFromKeptNode may use the slots
    // until SetRenderNodeDirty is called or the epoch moves.
    renderer.m_RenderNodeDirty = false;
}

void BaseRenderer::SetCustomProperties(ShaderPropertySheet* sheet)
{
    // Setting the same sheet again leaves its count alone. Otherwise the new sheet is referenced
    // before the old one is released; null just drops the old one.
    if (sheet == m_RendererData.customProperties)
        return;
    if (sheet != nullptr)
        sheet->AddRef();
    if (m_RendererData.customProperties != nullptr)
        m_RendererData.customProperties->Release();
    m_RendererData.customProperties = sheet;
}

int BaseRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    return FlattenToRenderQueue(queue, source);
}

void BaseRenderer::RendererCullingCallback()
{
    const Camera* camera = GetCurrentCameraPtr();
    // The modulo keeps the type within the hook table, which has one callback array per renderer
    // type.
    const RendererCullingCallbackArray& hooks = RenderCallbacks::Get().rendererCullingCallbacks[GetRendererType() % kRendererTypeCount];
    if (hooks.GetNumRegistered() == 0 || camera == nullptr)
        return;
    const Matrix4x4f matrix = camera->GetWorldToCameraMatrix();
    // The hooks take an array of renderers, so this one is passed as an array of length 1.
    BaseRenderer* self = this;
    hooks.Invoke(&self, 1, *camera, matrix);
}

void BaseRenderer::RendererBecameVisible()
{
    m_RendererData.flags.SetVisibleInScene(true);
}

void BaseRenderer::RendererBecameInvisible()
{
    m_RendererData.flags.SetVisibleInScene(false);
}

void BaseRenderer::UpdatePreviousFrameData()
{
    // Copies the cached matrix without updating it. It has to run before the new placement is
    // computed; run afterwards, both matrices would be equal and the step's movement lost.
    m_RendererData.transformInfo.prevWorldMatrix = m_RendererData.transformInfo.worldMatrix;
}

// Returns a reference to the renderer's own record, not a copy, so a later update changes what the
// caller sees.
const TransformInfo& BaseRenderer::GetTransformInfo()
{
    if (m_TransformDirty || m_BoundsDirty)
    {
        if (!OnMainThread())
            AssertOnMainThreadFailed("A renderer's transform info is updated on the main thread only");
        // The flags are cleared after this call because the override reads them to decide what to
        // recompute.
        UpdateTransformInfo();
        m_TransformDirty = false;
        m_BoundsDirty = false;
    }
    return m_RendererData.transformInfo;
}

void BaseRenderer::GetLocalAABB(AABB& out)
{
    out = GetTransformInfo().localAABB;
}

void BaseRenderer::GetWorldAABB(AABB& out)
{
    out = GetTransformInfo().worldAABB;
}

int BaseRenderer::GetLightmapIndexInt(LightmapType type) const
{
    // Stored in 16 bits with a reserved value for none, which is turned into -1 for callers.
    const uint16_t index = m_RendererData.lightmapIndex[type];
    return index == kLightmapIndexNone ? -1 : int(index);
}

void BaseRenderer::SetLightmapIndexIntNoDirty(int index, LightmapType type)
{
    if (index == -1)
        m_RendererData.lightmapIndex[type] = kLightmapIndexNone;
    else if (index >= 0 && index <= kLightmapIndexMax)
        m_RendererData.lightmapIndex[type] = uint16_t(index);
    else
    {
        // A rejected index, such as -2, clears the slot instead of leaving the previous lightmap
        // in place.
        m_RendererData.lightmapIndex[type] = kLightmapIndexNone;
        ErrorStringMsg("Lightmap index must be less than %d", int(kLightmapIndexMax));
    }
}

void BaseRenderer::FlattenCommonData(BaseRenderer& renderer, const TransformInfo& info, float lodFade, RenderNodeQueue::Node& node)
{
    WriteCommonData(renderer, info, lodFade, renderer.GetLayer(), node);
}

void BaseRenderer::WriteCommonData(BaseRenderer& renderer, const TransformInfo& info, float lodFade, int layer, RenderNodeQueue::Node& node)
{
    // Every field that no later step is sure to write gets its value here:
    // the node's slot is raw memory.
    node.geometryID = 0;
    node.staticBatchIndex = 0;
    node.reserved = 0;
    node.sortingFudge = 0.0f;
    node.lightProbeProxyVolumeHandle = -1;
    node.canvasSortIndex = 0;
    node.reflectionProbeIndex[0] = -1;
    node.reflectionProbeIndex[1] = -1;
    node.reflectionProbeBounds = AABB(Vector3f::zero, Vector3f::zero);
    node.lightProbeCoordinates = LightProbeSamplingCoordinates();
    node.materialCount = 0;
    node.materials = nullptr;
    node.subsetIndices = nullptr;
    node.rendererData = nullptr;
    node.renderCallback = nullptr;
    node.renderMotionVectorsCallback = nullptr;
    node.batchRenderCallback = nullptr;
    node.cleanupCallback = nullptr;
    node.rendererSpecificFlags = 0;

    // Copies the whole record, including the raw property sheet pointer, which carries no
    // reference until the AddRef below.
    node.sharedData = renderer.m_RendererData;
    // The renderer's own record already holds info when it is current.
    if (&info != &renderer.m_RendererData.transformInfo)
        node.sharedData.transformInfo = info;

    if (ShaderPropertySheet* sheet = node.sharedData.customProperties)
    {
        sheet->AddRef();
        // The identity pairs the content hash with the sheet's address, so sheets with equal
        // hashes can still be told apart. The address loses its low four bits and is cut to 32:
        // 0x12345670 gives 0x1234567.
        node.customPropertiesIdentity[0] = sheet->GetHash();
        node.customPropertiesIdentity[1] = uint32_t(reinterpret_cast<uintptr_t>(sheet) >> 4);
    }
    else
    {
        node.customPropertiesIdentity[0] = 0;
        node.customPropertiesIdentity[1] = 0;
    }

    node.perTypeWord = 0;
    node.lodFade = lodFade;
    node.layer = layer;
    const int type = renderer.GetRendererType();
    // Types outside the component range get ID 0 without the virtual call.
    node.instanceID = (type >= kRendererMesh && type <= kRendererLastComponentType) ? renderer.GetRendererInstanceID() : 0;
    node.renderer = &renderer;
}

void BaseRenderer::ReleaseCommonData(RenderNodeQueue::Node& node)
{
    if (node.sharedData.customProperties != nullptr)
        node.sharedData.customProperties->Release();
    // Nulling the pointer makes a second call do nothing instead of releasing twice.
    node.sharedData.customProperties = nullptr;
}

template<bool fromJob>
bool BaseRenderer::FlattenSharedMaterialData(BaseRenderer& renderer, PerThreadPageAllocator& allocator, RenderNodeQueue::Node& node)
{
    // Materials are only ever flattened where the renderer's owner runs: the
    // main-thread form loads objects, the job form may not be given a
    // renderer another thread flattens.
    if (!fromJob && !OnMainThread())
        AssertOnMainThreadFailed("Materials are flattened from the main thread only");
    const int count = renderer.GetMaterialCount();
    // A negative count is stored as 0. A renderer without materials is a success: the node stays
    // valid with null arrays.
    node.materialCount = count < 0 ? 0 : count;
    node.materials = nullptr;
    node.subsetIndices = nullptr;
    if (count < 1)
        return true;

    // One block: the material slots, then the subset indices.
    static_assert(sizeof(RenderNodeMaterialInfo) % alignof(int32_t) == 0, "subset indices follow the slots aligned");
    // For 3 materials and 16-byte slots this asks for 3 * (16 + 4) = 60 bytes, with the subset
    // indices starting at offset 48.
    void* block = allocator.AllocateInternal((sizeof(RenderNodeMaterialInfo) + sizeof(int32_t)) * size_t(count));
    if (block == nullptr)
    {
        node.materialCount = 0;
        return false;
    }
    RenderNodeMaterialInfo* materials = static_cast<RenderNodeMaterialInfo*>(block);
    int32_t* subsets = reinterpret_cast<int32_t*>(materials + count);
    const RendererMaterialAccess* access = gMaterialAccess;
    for (int i = 0; i < count; ++i)
    {
        // Only the ID is read here; finding or loading the material is left to the access
        // functions.
        const int instanceID = renderer.GetMaterial(i).GetInstanceID();
        SharedMaterialData* data = nullptr;
        int32_t queue = -1;
        bool ok = true;
        if (access != nullptr)
        {
            // ID 0 is an empty slot and gets the default material, with the queue left at -1. Only
            // the job branch can clear ok; on the main thread missing data is accepted as a null
            // slot.
            if (instanceID == 0)
                data = access->acquireDefault != nullptr ? access->acquireDefault() : nullptr;
            else if (fromJob)
                ok = access->acquireFromJob != nullptr && access->acquireFromJob(instanceID, data, queue);
            else if (access->acquireOnMainThread != nullptr)
                data = access->acquireOnMainThread(instanceID, queue);
        }
        if (!ok)
        {
            // Slot i took no reference when its acquire failed, so only the earlier ones are
            // undone: a failure at i = 2 releases slots 0 and 1.
            for (int j = 0; j < i; ++j)
                ReleaseRenderNodeMaterialData(materials[j].sharedMaterialData);
            node.materialCount = 0;
            return false;
        }
        materials[i].sharedMaterialData = data;
        materials[i].customRenderQueue = data != nullptr ? queue : -1;
        subsets[i] = renderer.GetSubsetIndex(i);
    }
    // Published only when all slots are filled, so after a failure the node shows zero materials
    // and null arrays, never a half-filled block.
    node.materials = materials;
    node.subsetIndices = subsets;
    return true;
}

// The template's body is in this source file, so both forms are instantiated here for other units
// to link against.
template bool BaseRenderer::FlattenSharedMaterialData<true>(BaseRenderer&, PerThreadPageAllocator&, RenderNodeQueue::Node&);
template bool BaseRenderer::FlattenSharedMaterialData<false>(BaseRenderer&, PerThreadPageAllocator&, RenderNodeQueue::Node&);

// Needs the common data already in the node: it reads and may change the copied flags, and
// WriteCommonData would wipe its results.
void BaseRenderer::FlattenProbeData(BaseRenderer& renderer, const TransformInfo& info, const LightProbeContext& context, RenderNodeQueue::Node& node)
{
    // Probe data writes the search hint back into the renderer, so one
    // thread only may flatten it: the main thread.
    if (!OnMainThread())
        AssertOnMainThreadFailed("Probe data is flattened from the main thread only");
    const int anchorID = renderer.m_ProbeAnchor.GetInstanceID();
    // ID 0 means no anchor. An ID that does not resolve to a Transform also gives null, and
    // sampling then falls back to the world bounds.
    const Transform* anchor = anchorID != 0 ? dynamic_pptr_cast<Transform*>(InstanceIDToObjectPartiallyLoadedThreadSafe(anchorID, false)) : nullptr;
    FindReflectionProbeFromAnchor(anchor, info.worldAABB, node.reflectionProbeBounds, node.reflectionProbeIndex[0], node.reflectionProbeIndex[1]);
    node.lightProbeProxyVolumeHandle = int16_t(GetLightProbeProxyVolumeHandle(GetLightProbeProxyVolumeContext(), renderer));
    if (!NeedsProbeCellSearch(context, renderer.m_RendererData.lightProbeHint, node))
        return;
    // Probes are sampled at the anchor's position if there is one, otherwise at the centre of the
    // world box. Several renderers sharing an anchor therefore sample at the same point.
    const Vector3f position = anchor != nullptr ? anchor->GetPosition() : info.worldAABB.GetCenter();
    node.lightProbeCoordinates = CalculateLightProbeSamplingCoordinates(context, position, renderer.m_RendererData.lightProbeHint);
}

void BaseRenderer::FlattenProbeDataInProbeFreeFrame(BaseRenderer& renderer, const TransformInfo& info, const LightProbeContext& context,
                                                    RenderNodeQueue::Node& node)
{
    // An anchor has to be looked up to know where to sample, so those renderers take the full
    // form.
    if (renderer.m_ProbeAnchor.GetInstanceID() != 0)
    {
        FlattenProbeData(renderer, info, context, node);
        return;
    }
    if (!OnMainThread())
        AssertOnMainThreadFailed("Probe data is flattened from the main thread only");
    // No anchor: the reflection probes are sampled by the renderer's own box.
    node.reflectionProbeBounds = info.worldAABB;
    node.reflectionProbeIndex[0] = -1;
    node.reflectionProbeIndex[1] = -1;
    node.lightProbeProxyVolumeHandle = int16_t(kInvalidLightProbeProxyVolumeHandle);
    // Still needed without probes: it turns proxy-volume usage into blending and writes the
    // coordinates of an explicit probe. When it returns false the hint is left alone, as in the
    // full form.
    if (!NeedsProbeCellSearch(context, renderer.m_RendererData.lightProbeHint, node))
        return;
    // Without probe data the search finds no cell and forgets its hint.
    node.lightProbeCoordinates = LightProbeSamplingCoordinates();
    renderer.m_RendererData.lightProbeHint = -1;
}

// Changes the node's copied flags only; the renderer's own probe settings stay for its other
// nodes.
void BaseRenderer::ClearProbes(RenderNodeQueue::Node& node)
{
    node.sharedData.flags.SetReflectionProbeUsage(0);
    node.sharedData.flags.SetLightProbeUsage(kLightProbeUsageOff);
    node.lightProbeProxyVolumeHandle = -1;
    node.reflectionProbeIndex[0] = -1;
}

int BaseRenderer::FlattenToRenderQueue(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    RenderNodeQueue::Node& node = queue.GetNode(uint32_t(source.nodeIndex));
    BaseRenderer& renderer = *source.renderer;
    // Runs before the common data is copied, so that the record copied into the node is current.
    // The reference points into that same record, which lets WriteCommonData skip a second copy.
    const TransformInfo& info = renderer.GetTransformInfo();
    FlattenCommonData(renderer, info, source.lodFade, node);
    // A context without probes is the same every time: built once.
    static const LightProbeContext s_NoProbes = []
    {
        LightProbeContext context;
        context.Init();
        return context;
    }();
    FlattenProbeData(renderer, info, s_NoProbes, node);
    if (!FlattenSharedMaterialData<false>(renderer, *source.pageAllocator, node))
    {
        // Out of pages: no node; release what the common data took.
        ReleaseCommonData(node);
        return -1;
    }
    // The common data copied the hint before the search ran. If it was 12 then and the search
    // moved it to 15, the node would otherwise still carry 12.
    node.sharedData.lightProbeHint = renderer.m_RendererData.lightProbeHint;  // as the probe search left it
    return source.nodeIndex;
}
