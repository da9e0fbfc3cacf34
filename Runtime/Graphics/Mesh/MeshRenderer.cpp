/*
 * Resolves a renderer's mesh references to cached pointers and turns renderers that have a mesh
 * into render nodes. Loading and the setters refresh the cache and link the renderer into the user
 * list of each mesh; messages about changed or deleted meshes then mark it dirty or clear it. The
 * job walk fills node slots from this cached state and defers to the main-thread walk what needs
 * an upload, a transform update or another try at its materials. Both walks and AddAsRenderNode
 * end in FillMeshNode, which requires a cached mesh.
 */
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    enum { kAdditionalVertexStreamsMetaFlags = 1 };

    // A reference to an object of another class resolves to none.
    Mesh* ResolveMesh(const PPtr<Mesh>& reference)
    {
        return dynamic_pptr_cast<Mesh*>(reference);
    }

    // Unlinking comes first, so a switch from one mesh to another leaves no entry in the old user
    // list; with a null mesh the node simply stays unlinked.
    void Relink(ListNode<Object>& node, Mesh* mesh)
    {
        node.RemoveFromList();
        if (mesh != nullptr)
            mesh->AddObjectUser(node);
    }

    bool BuffersNeedMainThread(Mesh& mesh)
    {
        // Checked before the flags are read, so that anything it marks dirty already counts in
        // this answer. Either flag is enough: clean vertices with dirty indices still mean
        // main-thread work.
        mesh.CheckIfBuffersLost();
        return (mesh.GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty)) != 0;
    }

    // Only MeshRenderers take the fast paths; any other renderer of the type
    // goes through its own AddAsRenderNode on the main thread. Component
    // renderers, and only they, have an instance ID.
    MeshRenderer* AsMeshRenderer(BaseRenderer* renderer)
    {
        if (renderer->GetRendererInstanceID() == 0)
            return nullptr;
        // Valid only after the ID test above: a renderer without an instance ID is no Renderer
        // component, and this downcast would be undefined for it.
        Renderer* component = static_cast<Renderer*>(renderer);
        return component->IsDerivedFrom(MeshRenderer::GetClassIDStatic()) ? static_cast<MeshRenderer*>(component) : nullptr;
    }

    // Common, probe and material data of one node; false (nothing held)
    // when the materials could not be flattened.
    // The materials and layer come from what the renderer kept of an earlier
    // frame's node while they stand; the rest is copied or made each frame.
    template<bool fromJob>
    bool FlattenMeshRendererNode(MeshRenderer& renderer, const TransformInfo& info, float lodFade,
                                 RenderNodeQueuePrepareThreadContext& context, RenderNodeQueue::Node& node)
    {
        const RenderNodeQueuePrepareContext& owner = *context.context;
        KeptRenderNode& kept = renderer.GetKeptRenderNode();
        // On a miss the node is built in two steps, common data and then materials, and is kept
        // only once both have succeeded, so a half-built node never becomes the kept one.
        if (!BaseRenderer::FlattenFromKeptNode(renderer, kept, info, lodFade, context.pageAllocator, node))
        {
            BaseRenderer::FlattenCommonData(renderer, info, lodFade, node);
            if (!BaseRenderer::FlattenSharedMaterialData<fromJob>(renderer, context.pageAllocator, node))
            {
                // The callers do not advance nextNodeSlot on failure and the next renderer writes
                // the same slot, so what the common data holds must be given back here.
                BaseRenderer::ReleaseCommonData(node);
                return false;
            }
            BaseRenderer::KeepRenderNode(renderer, kept, node);
        }
        // Runs for kept and fresh nodes alike. probeFree matters only together with
        // kExtractionProbes; without that flag the probes are cleared whatever probeFree says.
        if ((owner.flags & kExtractionProbes) && owner.probeFree)
            BaseRenderer::FlattenProbeDataInProbeFreeFrame(renderer, info, owner.lightProbeContext, node);
        else if (owner.flags & kExtractionProbes)
            BaseRenderer::FlattenProbeData(renderer, info, owner.lightProbeContext, node);
        else
            BaseRenderer::ClearProbes(node);
        renderer.FillMeshNode(node, context.pageAllocator);
        return true;
    }

    // Consumed without output.
    bool SkipNode(const RenderNodeQueuePrepareContext& owner, const SceneNode& sceneNode, MeshRenderer& renderer)
    {
        // Both walks dereference the cached mesh without another test, so they must call this
        // first. A skipped renderer advances the position but takes no node slot.
        if (sceneNode.disable || renderer.GetCachedMesh() == nullptr)
            return true;
        return IsLeftOutOfShadowCasterExtraction(owner, renderer);
    }

    // Walks one run of mesh-type scene nodes and stops with currentPosition on the first node that
    // is not part of it. With positions 10 to 14 and another type at 13, it handles 10 to 12 and
    // returns at 13, still unconsumed.
    void PrepareMeshRenderersInJob(RenderNodeQueuePrepareThreadContext& context, void*)
    {
        const RenderNodeQueuePrepareContext& owner = *context.context;
        for (; context.currentPosition < context.endPosition; context.currentPosition++)
        {
            const SceneNode& sceneNode = GetSceneNodeAtIndex(context, unsigned(context.currentPosition));
            if (sceneNode.renderer == nullptr || sceneNode.renderer->GetRendererType() != kRendererMesh)
                return;
            MeshRenderer* renderer = AsMeshRenderer(sceneNode.renderer);
            if (renderer == nullptr)
            {
                // SkipNode needs a MeshRenderer and is not reached on this path, so disabled nodes
                // are filtered here.
                if (!sceneNode.disable)
                    QueuePrepareNodeToMainThread(context);
                continue;
            }
            if (SkipNode(owner, sceneNode, *renderer))
                continue;
            Mesh* additional = renderer->GetCachedAdditionalVertexStreams();
            // The job only reads: it neither creates buffers nor updates transforms. A dirty
            // transform has to be deferred because GetTransformInfoNoUpdate below would hand out
            // the old one.
            if (BuffersNeedMainThread(*renderer->GetCachedMesh()) || (additional != nullptr && BuffersNeedMainThread(*additional)) ||
                renderer->IsTransformInfoDirty())
            {
                QueuePrepareNodeToMainThread(context);
                continue;
            }
            // The slot counts only once nextNodeSlot moves past it, so the output stays dense: if
            // the second of three renderers is deferred, the first and third fill neighbouring
            // slots.
            RenderNodeQueue::Node& node = context.nodes[context.nextNodeSlot];
            const float fade = CalculateLODFade(owner.lodDataArrays, sceneNode);
            if (!FlattenMeshRendererNode<true>(*renderer, renderer->GetTransformInfoNoUpdate(), fade, context, node))
            {
                // The job variant could not flatten the materials; the main-thread walk tries
                // again with fromJob false.
                QueuePrepareNodeToMainThread(context);
                continue;
            }
            context.nextNodeSlot++;
        }
    }

    // The same walk and stopping rule as in the job, but it does the uploads and transform updates
    // itself instead of deferring them.
    void PrepareMeshRenderersOnMainThread(RenderNodeQueuePrepareThreadContext& context)
    {
        const RenderNodeQueuePrepareContext& owner = *context.context;
        for (; context.currentPosition < context.endPosition; context.currentPosition++)
        {
            const SceneNode& sceneNode = GetSceneNodeAtIndex(context, unsigned(context.currentPosition));
            if (sceneNode.renderer == nullptr || sceneNode.renderer->GetRendererType() != kRendererMesh)
                return;
            MeshRenderer* renderer = AsMeshRenderer(sceneNode.renderer);
            if (renderer == nullptr)
            {
                AddSceneNodeAsRenderNode(context, sceneNode);
                continue;
            }
            if (SkipNode(owner, sceneNode, *renderer))
                continue;
            const float fade = CalculateLODFade(owner.lodDataArrays, sceneNode);
            // Buffers are created before the node is flattened, because FillMeshNode takes the
            // mesh's internal ID and rendering data as they are at that moment. AddAsRenderNode
            // keeps the same order.
            renderer->GetCachedMesh()->CreateMeshIfNeeded();
            if (Mesh* additional = renderer->GetCachedAdditionalVertexStreams())
                additional->CreateMeshIfNeeded();
            // On the main thread materials load as needed, so a failure here
            // means the pages ran out: the node is dropped, not deferred
            // again (the deferred list is being walked).
            RenderNodeQueue::Node& node = context.nodes[context.nextNodeSlot];
            if (FlattenMeshRendererNode<false>(*renderer, renderer->GetTransformInfo(), fade, context, node))
                context.nextNodeSlot++;
        }
    }
}

// Two list nodes, because the renderer can be in the user lists of two meshes at once, one for the
// main mesh and one for the additional streams.
MeshRenderer::MeshRenderer(const MemLabelId& label, ObjectCreationMode mode)
    : Renderer(kRendererMesh, label, mode), m_MeshNode(this), m_AdditionalVertexStreamsNode(this)
{
}

template<class TransferFunction>
void MeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // m_Mesh is not transferred here: the MeshFilter owns that reference and hands it over through
    // SetSharedMesh.
    transfer.Transfer(m_AdditionalVertexStreams, "m_AdditionalVertexStreams", kAdditionalVertexStreamsMetaFlags);
}

IMPLEMENT_OBJECT_SERIALIZE(MeshRenderer)

void MeshRenderer::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyBounds, &MeshRenderer::OnDidModifyMeshBounds, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidDeleteMesh, &MeshRenderer::OnDidDeleteMesh, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyMesh, &MeshRenderer::OnDidModifyMesh, 0);
    // The main-thread callback comes first, the job callback second. They share SkipNode and
    // FlattenMeshRendererNode, so a rule changed there holds for both.
    RegisterPrepareRenderNodesCallback(kRendererMesh, &PrepareMeshRenderersOnMainThread, &PrepareMeshRenderersInJob, nullptr, nullptr);
}

void MeshRenderer::OnDidModifyMeshBounds(void* receiver, int, MessageData&) { static_cast<MeshRenderer*>(receiver)->DidModifyMeshBounds(); }
void MeshRenderer::OnDidModifyMesh(void* receiver, int, MessageData&) { static_cast<MeshRenderer*>(receiver)->DidModifyMesh(); }
void MeshRenderer::OnDidDeleteMesh(void* receiver, int, MessageData& data)
{
    // Data of another type yields null, which DidDeleteMesh takes as a reason to forget both
    // meshes.
    const Mesh* deleted = data.type == Mesh::GetClassIDStatic() ? data.GetData<Mesh>() : nullptr;
    static_cast<MeshRenderer*>(receiver)->DidDeleteMesh(deleted);
}

void MeshRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // The references must have been loaded before they can be resolved, and the base class wakes
    // first.
    Super::AwakeFromLoad(mode);
    UpdateCachedMesh();
}

void MeshRenderer::MainThreadCleanup()
{
    // Unlinks from both meshes before the base cleanup, so no user list still leads to a renderer
    // that is being torn down.
    m_MeshNode.RemoveFromList();
    m_AdditionalVertexStreamsNode.RemoveFromList();
    Super::MainThreadCleanup();
}

void MeshRenderer::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    UpdateCachedMesh();
}

void MeshRenderer::SetAdditionalVertexStreams(Mesh* mesh)
{
    // A null mesh is stored as instance ID 0, the empty reference.
    m_AdditionalVertexStreams = PPtr<Mesh>(mesh != nullptr ? mesh->GetInstanceID() : 0);
    UpdateCachedMesh();
}

Mesh* MeshRenderer::GetAdditionalVertexStreams() const
{
    return ResolveMesh(m_AdditionalVertexStreams);
}

void MeshRenderer::UpdateCachedMesh()
{
    Mesh* mesh = ResolveMesh(m_Mesh);
    // Setting the same mesh again does nothing. A change from null skips the clearing below, so a
    // mapping already present when the first mesh arrives survives.
    if (mesh != m_CachedMesh)
    {
        // A static-batch mapping belongs to the mesh it was made for.
        if (m_CachedMesh != nullptr)
            ClearSubsetIndices();
        // Stored before the calls below, since UpdateLocalAABB reads the cached pointer and must
        // see the new mesh.
        m_CachedMesh = mesh;
        SetRenderNodeDirty();
        SetTransformDirty();
        BoundsChanged();
        Relink(m_MeshNode, mesh);
    }
    Mesh* additional = ResolveMesh(m_AdditionalVertexStreams);
    // Nothing is marked dirty for the streams: bounds come from the main mesh alone, and
    // FillMeshNode reads this pointer anew for each node.
    if (additional != m_CachedAdditionalVertexStreams)
    {
        m_CachedAdditionalVertexStreams = additional;
        Relink(m_AdditionalVertexStreamsNode, additional);
    }
}

// Zero means not statically batched. A mesh with instance ID 1200 gives 1200 when the renderer has
// subset indices and 0 when it has none.
int MeshRenderer::GetMeshStaticBatchIndex() const
{
    if (m_CachedMesh == nullptr || GetSubsetIndices().empty())
        return 0;
    return m_CachedMesh->GetInstanceID();
}

void MeshRenderer::CalculateLocalAABB(AABB& out, const MeshRenderer& renderer, const Mesh& mesh)
{
    const int subMeshCount = int(mesh.GetSubMeshCount());
    if (renderer.GetSubsetIndices().empty() || subMeshCount == 0)
    {
        out = mesh.GetLocalAABB();
        return;
    }
    // A mapping past the mesh's sub-meshes takes the last one, as drawing does.
    auto subMeshBounds = [&](int slot) -> const AABB& {
        // With three sub-meshes, a slot mapped to 5 uses the bounds of sub-mesh 2.
        return mesh.GetSubMesh(ClampSubMeshIndex(renderer.GetSubsetIndex(slot), size_t(subMeshCount))).localAABB;
    };
    if (renderer.GetMaterialCount() == 1)
    {
        out = subMeshBounds(0);
        return;
    }
    MinMaxAABB box;
    for (int slot = 0; slot < renderer.GetMaterialCount(); slot++)
        box.Encapsulate(subMeshBounds(slot));
    // With no materials nothing was encapsulated, so the invalid box is replaced by a zero-sized
    // one at the origin.
    out = box.IsValid() ? AABB(box) : AABB(Vector3f::zero, Vector3f::zero);
}

void MeshRenderer::UpdateLocalAABB()
{
    AABB& local = GetTransformInfoForUpdate().localAABB;
    if (m_CachedMesh != nullptr)
        CalculateLocalAABB(local, *this, *m_CachedMesh);
    else
        local = AABB(Vector3f::zero, Vector3f::zero);
}

void MeshRenderer::FillMeshNode(RenderNodeQueue::Node& node, PerThreadPageAllocator& allocator)
{
    node.geometryID = int32_t(m_CachedMesh->GetInternalMeshID());
    node.staticBatchIndex = GetMeshStaticBatchIndex();
    MeshRenderingData* data = allocator.Allocate<MeshRenderingData>();
    // Out of pages: the node stays, drawing nothing.
    if (data != nullptr)
    {
        // Default-initialised, not value-initialised: Init writes every
        // field, so zeroing the record first would be a second pass over it.
        new (data) MeshRenderingData;
        // A draw reads the main mesh's vertex range from every stream: the
        // streams of a mesh with fewer vertices would be read past their end.
        const Mesh* additional = m_CachedAdditionalVertexStreams;
        // For a main mesh of 500 vertices, streams with 400 are left out of the draw, while 500 or
        // more are used. The cached pointer stays, so the test is made again for the next node.
        if (additional != nullptr && additional->GetVertexCount() < m_CachedMesh->GetVertexCount())
            additional = nullptr;
        data->Init(*m_CachedMesh, additional, GetInstanceID());
    }
    node.rendererData = data;
    // The two flags are independent: a renderer with batching disabled and index 0 gets only
    // kRenderNodeNotStaticBatched, while one with batching allowed and a nonzero index gets only
    // kRenderNodeBatchable.
    node.rendererSpecificFlags = (m_BatchingDisabled ? 0u : uint32_t(kRenderNodeBatchable)) |
                                 (node.staticBatchIndex == 0 ? uint32_t(kRenderNodeNotStaticBatched) : 0u);
    node.renderCallback = &DrawUtil::DrawMeshRawFromNodeQueue;
    node.renderMotionVectorsCallback = nullptr;
    node.batchRenderCallback = &RenderMultipleMeshes;
    node.cleanupCallback = &DrawUtil::CleanupDrawMeshRawFromNodeQueue;
}

int MeshRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    // Returns -1 when there is no mesh or flattening fails; otherwise the index of the filled
    // node.
    if (m_CachedMesh == nullptr)
        return -1;
    m_CachedMesh->CreateMeshIfNeeded();
    if (m_CachedAdditionalVertexStreams != nullptr)
        m_CachedAdditionalVertexStreams->CreateMeshIfNeeded();
    const int index = FlattenToRenderQueue(queue, source);
    if (index == -1)
        return -1;
    FillMeshNode(queue.GetNode(uint32_t(index)), *source.pageAllocator);
    return index;
}

void MeshRenderer::DidModifyMeshBounds()
{
    // Only the extent changed, so the kept node is not invalidated here, unlike in DidModifyMesh.
    SetTransformDirty();
    BoundsChanged();
}

void MeshRenderer::DidModifyMesh()
{
    SetRenderNodeDirty();
    SetTransformDirty();
    BoundsChanged();
}

void MeshRenderer::DidDeleteMesh(const Mesh* deleted)
{
    // Only cached pointers are cleared below; the stored references stay, and a later
    // UpdateCachedMesh resolves them again.
    SetRenderNodeDirty();
    // Only the mesh that goes is forgotten: the additional streams going
    // leave the main mesh drawing without them.
    if (deleted == nullptr || deleted == m_CachedMesh)
        m_CachedMesh = nullptr;
    if (deleted == nullptr || deleted == m_CachedAdditionalVertexStreams)
        m_CachedAdditionalVertexStreams = nullptr;
}

void RegisterClass_MeshRenderer()
{
    // InitializeClass is passed on, not called, so the message handlers and prepare callbacks do
    // not exist until the registry runs it.
    RegisterInitializeClassCallback(MeshRenderer::GetClassIDStatic(), &MeshRenderer::RegisterClass, &MeshRenderer::InitializeClass, nullptr, nullptr);
}
