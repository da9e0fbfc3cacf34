/*
 * Draws the geometry prepared for particle systems and keeps the renderer's settings, meshes and
 * bounds. Loading fills a compact cache of usable meshes, and list nodes registered with those
 * meshes tell the renderer when one is deleted. When a node is queued it receives its own copy of
 * the geometry result, and the static render callbacks work from that copy alone. Mesh particles
 * are drawn chunk by chunk, while billboards from several nodes are merged as long as they share a
 * dynamic buffer chunk. Visibility changes are passed on to the particle system on the same
 * object.
 */
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include <algorithm>
#include <cstring>
#include <new>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/TriangleStrips.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemStaticData.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    const ProfilerInformation gParticleDrawMarker("ParticleSystem.Draw");
    const ProfilerInformation gParticleDrawMeshesMarker("ParticleSystem.DrawMeshes");
    enum { kParticleRendererType = 7 };
    // The pivot's type-tree node carries this meta flag.
    enum { kParticlePivotMetaFlags = 1 << 21 };
    // A mesh particle chunk numbers its vertices with 16-bit indices.
    enum { kMaxMeshParticleVertices = 65534 };
    // Draw ranges of one call stay on the stack below this many.
    enum { kMaxStackDrawParams = 32 };

    // Uses the default format for the channel mask when the shared one isn't available; the result
    // is null if neither exists.
    VertexDeclaration* ParticleVertexDeclaration(const ChannelAssigns& channels)
    {
        MeshVertexFormat* format = gParticleSystemRendererVertexFormat.GetMeshVertexFormat();
        if (format == nullptr)
            format = GetMeshVertexFormatManager().GetDefault(gParticleSystemRendererVertexFormat.GetChannelMask());
        return format != nullptr ? format->GetVertexDeclaration(channels.GetSourceMap(), nullptr) : nullptr;
    }

    // The frame is compared too, so an equal id from another frame counts as a different chunk.
    bool SameChunk(const DynamicVBOChunkHandle& a, const DynamicVBOChunkHandle& b)
    {
        return a.id == b.id && a.frame == b.frame;
    }
}

ParticleSystemRenderer::ParticleSystemRenderer(const MemLabelId& label, ObjectCreationMode mode)
    : Renderer(RendererType(kParticleRendererType), label, mode)
{
    // Each node carries a pointer back to this renderer, so that a mesh can reach its users
    // through its list.
    for (int i = 0; i < kParticleSystemMaxMeshes; ++i)
        m_MeshNodes[i].SetData(this);
    m_Geometry.chunk.id = -1;
    ResetInternal();
    SetCastShadows(0);
    SetReceiveShadows(false);
    SetReflectionProbeUsage(0);
    // Stays hidden until UpdateRenderer finds a particle system on the object.
    SetVisible(false);
}

ParticleSystemRenderer::~ParticleSystemRenderer()
{
}

void ParticleSystemRenderer::ResetInternal()
{
    // This also empties the cached mesh pointers and the size factor, which UpdateCachedMesh has
    // to fill again.
    m_Data = ParticleSystemRendererData();
    for (int i = 0; i < kParticleSystemMaxMeshes; ++i)
        m_Mesh[i] = PPtr<Mesh>();
    m_WorldBounds = AABB(Vector3f::zero, Vector3f::zero);
}

void ParticleSystemRenderer::Reset()
{
    Super::Reset();
    ResetInternal();
}

void ParticleSystemRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    // Written so that a NaN read from data also lands on the safe values.
    if (!(m_Data.minParticleSize > 0.0F))
        m_Data.minParticleSize = 0.0F;
    // The minimum must be settled first, as the maximum is raised to it: 0.5 and 0.2 become 0.5
    // and 0.5.
    if (!(m_Data.maxParticleSize > m_Data.minParticleSize))
        m_Data.maxParticleSize = m_Data.minParticleSize;
    if (!(m_Data.normalDirection >= 0.0F))
        m_Data.normalDirection = 0.0F;
    else if (m_Data.normalDirection > 1.0F)
        m_Data.normalDirection = 1.0F;
}

template<class TransferFunction>
void ParticleSystemRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Data.renderMode, "m_RenderMode");
    transfer.Transfer(m_Data.sortMode, "m_SortMode");
    transfer.Transfer(m_Data.minParticleSize, "m_MinParticleSize");
    transfer.Transfer(m_Data.maxParticleSize, "m_MaxParticleSize");
    transfer.Transfer(m_Data.cameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_Data.velocityScale, "m_VelocityScale");
    transfer.Transfer(m_Data.lengthScale, "m_LengthScale");
    transfer.Transfer(m_Data.sortingFudge, "m_SortingFudge");
    transfer.Transfer(m_Data.normalDirection, "m_NormalDirection");
    transfer.Transfer(m_Data.renderAlignment, "m_RenderAlignment");
    transfer.Transfer(m_Data.pivot, "m_Pivot", kParticlePivotMetaFlags);
    // The strings are the names in the serialized data, so renaming one loses stored values. The
    // first mesh has no digit in its name.
    transfer.Transfer(m_Mesh[0], "m_Mesh");
    transfer.Transfer(m_Mesh[1], "m_Mesh1");
    transfer.Transfer(m_Mesh[2], "m_Mesh2");
    transfer.Transfer(m_Mesh[3], "m_Mesh3");
}

IMPLEMENT_OBJECT_SERIALIZE(ParticleSystemRenderer)

void ParticleSystemRenderer::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidDeleteMesh, &ParticleSystemRenderer::OnDidDeleteMeshMessage, 0);
}

void ParticleSystemRenderer::CleanupClass()
{
}

void ParticleSystemRenderer::OnDidDeleteMeshMessage(void* receiver, int, MessageData& data)
{
    static_cast<ParticleSystemRenderer*>(receiver)->OnDidDeleteMesh(data.GetData<Mesh>());
}

// The cache is rebuilt after loading because the mesh references may have changed with the data.
void ParticleSystemRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateCachedMesh();
}

void ParticleSystemRenderer::UnlinkMeshNodes()
{
    for (int i = 0; i < kParticleSystemMaxMeshes; ++i)
        m_MeshNodes[i].RemoveFromList();
}

// The nodes are members of this object, so they must leave the meshes' lists before it goes away;
// otherwise those lists would point to freed memory.
void ParticleSystemRenderer::MainThreadCleanup()
{
    UnlinkMeshNodes();
    Super::MainThreadCleanup();
}

// Packs the usable meshes to the front of the cache, so slot k need not match the index in m_Mesh.
// With meshes in slots 0 and 2, the cached ones are in slots 0 and 1. Cached indices, list nodes
// and cached pointers share the index k.
void ParticleSystemRenderer::UpdateCachedMesh()
{
    m_Data.meshSizeFactor = 0.0F;
    int k = 0;
    for (int i = 0; i < kParticleSystemMaxMeshes; ++i)
        m_Data.cachedMeshes[i] = nullptr;
    // The old links go first, since a list node can be in only one mesh's list at a time.
    UnlinkMeshNodes();
    for (int i = 0; i < kParticleSystemMaxMeshes; ++i)
        m_CachedIndices[i].clear();
    for (int i = 0; i < kParticleSystemMaxMeshes; ++i)
    {
        Mesh* mesh = m_Mesh[i];
        // One sub-mesh only, and few enough vertices to number in one
        // mesh-particle chunk: a larger mesh could never be drawn.
        if (mesh == nullptr || mesh->GetSubMeshCount() != 1 || mesh->GetVertexCount() > kMaxMeshParticleVertices)
            continue;
        m_Data.cachedMeshes[k] = mesh;
        // Strips are converted to triangle lists once, here. For other topologies the cached index
        // array stays empty.
        if (mesh->GetSubMesh(0).topology == kPrimitiveTriangleStrip)
        {
            dynamic_array<uint32_t> strip(kMemTempAlloc);
            mesh->GetIndices(strip, 0);
            dynamic_array<uint32_t> list(kMemTempAlloc);
            Destripify(strip.data(), uint32_t(strip.size()), list);
            m_CachedIndices[k].resize_uninitialized(list.size());
            // The vertex limit checked above keeps valid indices at 65533 or less, so they fit in
            // 16 bits.
            for (size_t j = 0; j < list.size(); ++j)
                m_CachedIndices[k][j] = uint16_t(list[j]);
        }
        mesh->AddObjectUser(m_MeshNodes[k]);
        // The factor is the largest extent among the cached meshes, so it covers whichever of them
        // a particle uses.
        m_Data.meshSizeFactor = std::max(m_Data.meshSizeFactor, Magnitude(mesh->GetLocalAABB().GetExtent()));
        ++k;
    }
}

// Counts the assigned meshes that resolve, including those UpdateCachedMesh passes over, so the
// result can be higher than the number of cached meshes.
int ParticleSystemRenderer::GetMeshCount() const
{
    int count = 0;
    for (int i = 0; i < kParticleSystemMaxMeshes; ++i)
        if (static_cast<Mesh*>(m_Mesh[i]) != nullptr)
            ++count;
    return count;
}

// The search goes on after a match because the same mesh may fill several slots. A cleared slot
// stays as a gap: the later ones don't move up, so readers of the cache must expect null between
// valid entries.
void ParticleSystemRenderer::OnDidDeleteMesh(const Mesh* mesh)
{
    for (int i = 0; i < kParticleSystemMaxMeshes; ++i)
        if (mesh != nullptr && m_Data.cachedMeshes[i] == mesh)
        {
            m_Data.cachedMeshes[i] = nullptr;
            m_MeshNodes[i].RemoveFromList();
            m_CachedIndices[i].clear();
        }
}

void ParticleSystemRenderer::Update(const AABB& worldBounds)
{
    m_WorldBounds = worldBounds;
    UpdateManagerState(true);
}

// The bounds are held in world space and converted back on demand. With a rotated transform the
// local box can be larger than the particles need, as it must enclose the turned world box.
// Without a transform the world box is returned unchanged.
AABB ParticleSystemRenderer::GetLocalAABB()
{
    Matrix4x4f worldToLocal = Matrix4x4f::identity;
    if (Transform* transform = GetGameObject().QueryComponent<Transform>())
        worldToLocal = transform->GetWorldToLocalMatrix();
    AABB local;
    TransformAABBSlow(m_WorldBounds, worldToLocal, local);
    return local;
}

void ParticleSystemRenderer::UpdateLocalAABB()
{
    GetTransformInfoForUpdate().localAABB = GetLocalAABB();
}

void ParticleSystemRenderer::UpdateTransformInfo()
{
    TransformInfo& info = GetTransformInfoForUpdate();
    Transform& transform = GetTransform();
    info.transformType = transform.GetTransformType();
    transform.GetLocalToWorldMatrix(info.worldMatrix);
    UpdateLocalAABB();
    // The bounds are already in world space.
    info.worldAABB = m_WorldBounds;
}

// The base class is updated first; then the particle system gets the chance to catch up on time
// missed while culled.
void ParticleSystemRenderer::RendererBecameVisible()
{
    Super::RendererBecameVisible();
    if (ParticleSystem* system = GetGameObject().QueryComponent<ParticleSystem>())
        system->RendererBecameVisible();
}

void ParticleSystemRenderer::RendererBecameInvisible()
{
    Super::RendererBecameInvisible();
    if (ParticleSystem* system = GetGameObject().QueryComponent<ParticleSystem>())
        system->RendererBecameInvisible();
}

// Without a particle system beside it the renderer has nothing to show and is taken out through
// UpdateManagerState.
void ParticleSystemRenderer::UpdateRenderer()
{
    if (GetGameObject().QueryComponent<ParticleSystem>() != nullptr)
    {
        SetVisible(true);
        BoundsChanged();
    }
    else
        UpdateManagerState(false);
    Super::UpdateRenderer();
}

// The geometry is copied into page memory, so later changes to m_Geometry don't affect a node that
// is already queued. Both callbacks are set, because the node may be drawn alone or as part of a
// batch.
int ParticleSystemRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    const int index = BaseRenderer::FlattenToRenderQueue(queue, source);
    RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
    node.sortingFudge = m_Data.sortingFudge;
    // Without a page the node draws nothing (its draw skips null data).
    if (void* memory = source.pageAllocator->Allocate<ParticleSystemGeometryResult>())
        node.rendererData = new (memory) ParticleSystemGeometryResult(m_Geometry);
    node.renderCallback = &ParticleSystemRenderer::Render;
    node.batchRenderCallback = &ParticleSystemRenderer::RenderMultiple;
    node.rendererSpecificFlags = kRenderNodeBatchable;
    return index;
}

// Wraps the node in a batch of one, so that single and batched drawing share the same code.
void ParticleSystemRenderer::Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int)
{
    RenderMultipleItem item;
    item.nodeIndex = nodeIndex;
    item.subMeshIndex = 0;
    RenderMultipleData one;
    one.items = &item;
    one.count = 1;
    RenderMultiple(queue, one, channels);
}

// Goes over the nodes twice: mesh particles first, each with its own matrix, then billboards,
// whose draw ranges are collected and issued together. Nodes without data, particles or a valid
// chunk are passed over in both rounds.
void ParticleSystemRenderer::RenderMultiple(const RenderNodeQueue& queue, const RenderMultipleData& nodes, const ChannelAssigns& channels)
{
    if (nodes.count == 0)
        return;
    PROFILER_AUTO(gParticleDrawMarker, nullptr);
    const double start = GetTimeSinceStartup();
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    uint64_t vertices = 0, indices = 0;
    int batches = 0;
    // Mesh nodes first, each chunk one draw in the system's simulation space.
    for (uint32_t i = 0; i < nodes.count; ++i)
    {
        const RenderNodeQueue::Node& node = queue.GetNode(uint32_t(nodes.items[i].nodeIndex));
        const ParticleSystemGeometryResult* geometry = static_cast<const ParticleSystemGeometryResult*>(node.rendererData);
        if (geometry == nullptr || geometry->renderMode != kParticleRenderMesh || geometry->particleCount == 0 ||
            geometry->chunkCount == 0 || geometry->vertexFormat == nullptr || !vbo.IsHandleValid(geometry->chunk))
            continue;
        PROFILER_AUTO(gParticleDrawMeshesMarker, nullptr);
        // Mesh vertices are in simulation space, so the matrix differs from node to node, and this
        // is why these draws aren't merged.
        device.SetWorldMatrixAndType(geometry->simulationToWorld, kNoScaleTransform);
        if (node.sharedData.customProperties != nullptr)
            device.SetShaderPropertiesShared(*node.sharedData.customProperties);
        VertexDeclaration* meshDeclaration = geometry->vertexFormat->GetVertexDeclaration(channels.GetSourceMap(), nullptr);
        for (int k = 0; k < geometry->chunkCount && k < 8; ++k)
        {
            // The arrays hold running totals, that is, the end of each chunk, so a chunk begins
            // where the previous one ended. With vertex totals 100 and 180, chunk 1 starts at
            // vertex 100 and has 80 vertices.
            const uint32_t vertexBefore = k > 0 ? uint32_t(geometry->chunkVertexStart[k - 1]) : 0;
            const uint32_t indexBefore = k > 0 ? uint32_t(geometry->chunkIndexStart[k - 1]) : 0;
            DynamicVBO::DrawParams p;
            p.stride = geometry->vertexStride;
            p.vertexOffset = geometry->vertexByteOffset + geometry->vertexStride * vertexBefore;
            p.vertexCount = uint32_t(geometry->chunkVertexStart[k]) - vertexBefore;
            // Indices take 2 bytes each, so a chunk after 300 indices starts 600 bytes further on.
            p.indexOffset = geometry->indexByteOffset + 2 * indexBefore;
            p.indexCount = uint32_t(geometry->chunkIndexStart[k]) - indexBefore;
            if (p.vertexCount == 0 || p.indexCount == 0)
                continue;
            vbo.DrawChunk(geometry->chunk, channels, geometry->channelMask, meshDeclaration, &p, 1);
            vertices += p.vertexCount;
            indices += p.indexCount;
            ++batches;
        }
    }
    // Billboard-style nodes draw from the world-space quads their jobs wrote.
    device.SetWorldMatrixAndType(Matrix4x4f::identity, kNoScaleTransform);
    // Ranges are gathered on the stack first, and the heap is used only when a run outgrows 32
    // entries.
    alignas(16) DynamicVBO::DrawParams stackParams[kMaxStackDrawParams];
    dynamic_array<DynamicVBO::DrawParams> heapParams(kMemTempAlloc);
    DynamicVBO::DrawParams* params = stackParams;
    size_t capacity = kMaxStackDrawParams;
    size_t count = 0;
    VertexDeclaration* declaration = ParticleVertexDeclaration(channels);
    const uint32_t channelMask = gParticleSystemRendererVertexFormat.GetChannelMask();
    const ParticleSystemGeometryResult* first = nullptr;
    // Nodes of different chunks are drawn per chunk: an offset names a place
    // in its own chunk only.
    auto flush = [&]() {
        // The lambda captures by reference, so it sees the current params pointer even after the
        // ranges have moved to the heap.
        if (first != nullptr && count > 0)
            vbo.DrawChunk(first->chunk, channels, channelMask, declaration, params, int(count));
        count = 0;
        first = nullptr;
    };
    for (uint32_t i = 0; i < nodes.count; ++i)
    {
        const RenderNodeQueue::Node& node = queue.GetNode(uint32_t(nodes.items[i].nodeIndex));
        const ParticleSystemGeometryResult* geometry = static_cast<const ParticleSystemGeometryResult*>(node.rendererData);
        if (geometry == nullptr || geometry->renderMode == kParticleRenderMesh || geometry->particleCount == 0 ||
            !vbo.IsHandleValid(geometry->chunk))
            continue;
        // The pending ranges must go out before first changes, since they are drawn from the chunk
        // that first names.
        if (first != nullptr && !SameChunk(first->chunk, geometry->chunk))
            flush();
        if (first == nullptr)
            first = geometry;
        if (node.sharedData.customProperties != nullptr)
            device.SetShaderPropertiesShared(*node.sharedData.customProperties);
        // A large system is split into several ranges. If the batch limit were 1000, 2500
        // particles would give ranges of 1000, 1000 and 500.
        for (uint32_t done = 0; done < geometry->particleCount; done += kMaxParticlesPerBatch)
        {
            const uint32_t n = std::min<uint32_t>(kMaxParticlesPerBatch, geometry->particleCount - done);
            if (count == capacity)
            {
                // The first growth has to copy the stack entries by hand; later ones rely on the
                // array keeping its contents. The pointer is fetched again because resizing can
                // move the storage.
                heapParams.resize_uninitialized(capacity * 2);
                if (params == stackParams)
                    std::memcpy(heapParams.data(), stackParams, sizeof(stackParams));
                params = heapParams.data();
                capacity *= 2;
            }
            DynamicVBO::DrawParams& p = params[count++];
            p.stride = kBillboardVertexStride;
            // The vertex offset advances with each range but the index offset doesn't: every quad
            // uses the same pattern of 4 vertices and 6 indices, numbered from the start of its
            // range, so the ranges can share one index run.
            p.vertexOffset = geometry->vertexByteOffset + uint32_t(kBytesPerBillboard) * done;
            p.vertexCount = 4 * n;
            p.indexOffset = geometry->indexByteOffset;
            p.indexCount = 6 * n;
            vertices += 4 * n;
            indices += 6 * n;
            ++batches;
        }
    }
    // The last run has no following node to trigger its draw, so it is issued here.
    flush();
    // Three indices make one triangle, and the elapsed seconds are converted to nanoseconds.
    // Nothing is reported when no range was drawn.
    if (batches > 0)
        device.AddBatchStats(kGfxBatchDynamic, int(indices / 3), int(vertices), batches, uint64_t((GetTimeSinceStartup() - start) * 1e9));
}

void RegisterClass_ParticleSystemRenderer()
{
    RegisterInitializeClassCallback(ParticleSystemRenderer::GetClassIDStatic(), &ParticleSystemRenderer::RegisterClass,
                                    &ParticleSystemRenderer::InitializeClass, nullptr, &ParticleSystemRenderer::CleanupClass);
}
