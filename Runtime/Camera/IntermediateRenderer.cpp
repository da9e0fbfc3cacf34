/*
 * Makes short-lived renderers that draw a mesh or a canvas batch without a component of their own,
 * and turns them into render queue nodes. An Add function allocates the renderer from its kind's
 * pool, initializes it and hands it to the list of a camera or of the scene, which owns it and
 * deletes it in Clear. AddAsRenderNode then fills a queue node with data from the page allocator
 * and the callbacks that draw and clean it up. Renderers also sit in the user list of their mesh
 * or canvas, through which they hear that it was deleted or its bounds changed.
 */
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/MemoryPool.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

IntermediateRenderer::IntermediateRenderer()
    : BaseRenderer(kRendererIntermediate)
{
    // One-frame renderers have no previous placement to move from.
    m_RendererData.flags.SetMotionVectors(false);
    m_RendererData.flags.SetSkinnedMotionVectors(false);
}

IntermediateRenderer::~IntermediateRenderer()
{
    m_RendererData.flags.SetVisibleInScene(false);
    // Drops only this renderer's reference; the sheet lives on while another holder still has one.
    if (m_SharedProperties != nullptr)
        m_SharedProperties->Release();
}

// Copy on write: keeps a sheet that somebody else still references from changing under them. When
// the sheet is also the assigned one, two references are the renderer's own, so a count of 2 is
// written in place while a count of 3 means another holder and leads to a copy.
void IntermediateRenderer::UnshareProperties()
{
    // Held only by this renderer (and as its assigned sheet): writable in place.
    const int ownReferences = GetCustomProperties() == m_SharedProperties ? 2 : 1;
    // The null test has to come first. With neither a shared nor an assigned sheet the two
    // pointers compare equal and the expected count is 2, but there is no sheet to ask.
    if (m_SharedProperties == nullptr || m_SharedProperties->GetRefCount() <= ownReferences)
        return;
    ShaderPropertySheet* copy = new ShaderPropertySheet(kMemRenderer, *m_SharedProperties);
    // Cannot destroy the old sheet, because its count was above this renderer's own references.
    m_SharedProperties->Release();
    // An assigned sheet is still the old one at this point; CopyCustomPropertiesFrom assigns the
    // new one afterwards.
    m_SharedProperties = copy;
}

// Unshares first, so writes through the returned reference reach no other holder of the old sheet.
// A renderer without a sheet gets an empty one.
ShaderPropertySheet& IntermediateRenderer::GetWritableSharedProperties()
{
    UnshareProperties();
    if (m_SharedProperties == nullptr)
        m_SharedProperties = new ShaderPropertySheet(kMemRenderer);
    return *m_SharedProperties;
}

void IntermediateRenderer::CopyCustomPropertiesFrom(const ShaderPropertySheet& source)
{
    // Equal hashes count as equal contents, which saves both the copy and the unsharing when the
    // same properties are set again.
    if (m_SharedProperties == nullptr || m_SharedProperties->GetHash() != source.GetHash())
    {
        ShaderPropertySheet& own = GetWritableSharedProperties();
        own.CopyFrom(source);
    }
    // Done even when nothing was copied, since the sheet may not be assigned yet, or unsharing may
    // have replaced the one that was.
    AssignExternalCustomProperties(m_SharedProperties);
}

void IntermediateRenderer::Initialize(const Matrix4x4f& matrix, const AABB& localBounds, PPtr<Material> material, int layer,
    ShadowCastingMode shadowCasting, bool receiveShadows)
{
    m_Material = material;
    m_RendererData.flags.SetShadowCastingMode(shadowCasting);
    // Layers run from 0 to 31; anything else falls back to layer 0, so 31 is kept while 32 and -1
    // both become 0.
    m_Layer = (layer >= 0 && layer < 32) ? layer : 0;
    m_RendererData.flags.SetReceiveShadows(receiveShadows);
    m_RendererData.flags.SetMotionVectors(false);
    m_RendererData.flags.SetSkinnedMotionVectors(false);

    // The placement is written straight into the transform info from the matrix given, with the
    // world bounds derived from the local ones. It must be complete before the renderer goes into
    // a list, because Add copies the world bounds.
    TransformInfo& info = GetTransformInfoForUpdate();
    info.worldMatrix = matrix;
    info.transformType = ComputeTransformType(matrix, Vector3f::epsilon);
    info.localAABB = localBounds;
    TransformAABB(localBounds, matrix, info.worldAABB);

    RendererBecameVisible();
    // Everything the two flags guard was just filled in above, so nothing is left to refresh.
    m_TransformDirty = false;
    m_BoundsDirty = false;
}

IntermediateRenderers::IntermediateRenderers(const MemLabelId& label)
    : m_SceneNodes(label), m_BoundingBoxes(label)
{
}

IntermediateRenderers::~IntermediateRenderers()
{
    Clear(0);
}

// Takes ownership: the renderer is deleted by Clear or with the list. Nodes and bounding boxes are
// parallel arrays, so both must grow together and entry i of one belongs to entry i of the other.
void IntermediateRenderers::Add(IntermediateRenderer* renderer)
{
    // Written in place: a node put together on the stack and copied is read
    // back in wider pieces than it was written, and that read waits for
    // every store before it (the renderer just made) to complete.
    SceneNode& node = m_SceneNodes.push_back_construct();
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    node.occlusionIndex = -1;
    // A copy of the bounds as they are now, which is why the renderer has to be initialized before
    // it is added.
    m_BoundingBoxes.push_back(renderer->GetTransformInfoNoUpdate().worldAABB);
}

// Deletes the renderers from startIndex on and keeps those before it. With five renderers and a
// start of 2 it deletes 4, 3 and 2, leaving 0 and 1.
void IntermediateRenderers::Clear(size_t startIndex)
{
    const size_t count = m_SceneNodes.size();
    // Also covers an empty list, and keeps the resizes below from ever growing the arrays.
    if (startIndex >= count)
        return;
    // Newest first: the renderers made last are the ones still in the cache,
    // and the pool hands the blocks freed last out first again.
    for (size_t i = count; i-- > startIndex;)
        delete static_cast<IntermediateRenderer*>(m_SceneNodes[i].renderer);
    // Both arrays are cut to the same length to stay parallel. The node pointers past it are
    // already dangling and must not be read again.
    m_SceneNodes.resize_uninitialized(startIndex);
    m_BoundingBoxes.resize_uninitialized(startIndex);
}

// Hands the renderer over to the camera's list, or to the scene's when no camera is given. The
// caller must not delete it afterwards.
void AddIntermediateRenderer(IntermediateRenderer* renderer, Camera* camera)
{
    if (camera != nullptr)
        camera->GetIntermediateRenderers().Add(renderer);
    else
        GetRendererScene().GetIntermediateRenderers().Add(renderer);
}

// ---------------------------------------------------------------- users

void IntermediateUsers::Notify(int kind)
{
    // Other kinds of notification do not concern these renderers.
    if (kind != kAssetDeleted && kind != kAssetBoundsChanged)
        return;
    for (List<Node>::iterator i = m_Users.begin(); i != m_Users.end();)
    {
        IntermediateRenderer* renderer = i->GetData();
        // Moves on before the callback, so a renderer that takes its node off the list while being
        // notified does not break the walk.
        ++i;
        if (kind == kAssetDeleted)
            renderer->OnAssetDeleted();
        else
            renderer->OnAssetBoundsChanged();
    }
}

// ---------------------------------------------------------------- mesh kind

MemoryPool* MeshIntermediateRenderer::s_PoolAllocator = nullptr;

namespace
{
    RegisterRuntimeInitializeAndCleanup s_MeshIntermediatePool(MeshIntermediateRenderer::StaticInitialize,
                                                               MeshIntermediateRenderer::StaticDestroy, 0);
}

// Does nothing when the pool exists, so the start-up callback and operator new can both call it in
// either order.
void MeshIntermediateRenderer::StaticInitialize(void*)
{
    // The pool aligns its bubbles only: blocks are aligned when their size is.
    if (s_PoolAllocator == nullptr)
        s_PoolAllocator = new MemoryPool(true, "MeshIntermediateRenderer", GetPoolBlockSize(), kPoolBlockSize, kMemPoolAlloc, kPoolAlignment);
}

void MeshIntermediateRenderer::StaticDestroy(void*)
{
    delete s_PoolAllocator;
    // Nulled so that operator delete can tell the pool is gone and a later allocation makes a new
    // one.
    s_PoolAllocator = nullptr;
}

// Being noexcept, it may return null, and the new expression then yields null without running the
// constructor. That is why AddMeshIntermediateRenderer checks its result.
void* MeshIntermediateRenderer::operator new(size_t size) noexcept
{
    // A test process may make renderers before the start-up callbacks ran.
    StaticInitialize(nullptr);
    return s_PoolAllocator->Allocate(size);
}

void MeshIntermediateRenderer::operator delete(void* block)
{
    // A renderer deleted after StaticDestroy has no pool to go back to, so its block is left
    // alone.
    if (block != nullptr && s_PoolAllocator != nullptr)
        s_PoolAllocator->Deallocate(block);
}

// The list node carries this renderer, which is how IntermediateUsers::Notify gets from a list
// entry to the object to call.
MeshIntermediateRenderer::MeshIntermediateRenderer()
    : m_UserNode(this)
{
}

MeshIntermediateRenderer::~MeshIntermediateRenderer()
{
    // Without this the mesh's user list would keep a node inside freed memory. It also runs for a
    // renderer made with a null mesh, which was never added to a list.
    m_UserNode.RemoveFromList();
}

void MeshIntermediateRenderer::Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds, PPtr<Material> material, int layer,
    ShadowCastingMode shadowCasting, bool receiveShadows, int subMeshIndex)
{
    m_Mesh = mesh;
    if (mesh != nullptr)
    {
        // The mesh is held as a plain pointer, so the renderer registers to be told when it is
        // deleted or its bounds change.
        mesh->GetIntermediateUsers().AddUser(m_UserNode);
        // An index outside the mesh falls back to the first sub-mesh: with two sub-meshes, both 2
        // and -1 become 0. Without a mesh the index is kept as given, but such a renderer makes no
        // node.
        if (subMeshIndex < 0 || subMeshIndex >= int(mesh->GetSubMeshCount()))
            subMeshIndex = 0;
    }
    m_SubMeshIndex = subMeshIndex;
    IntermediateRenderer::Initialize(matrix, localBounds, material, layer, shadowCasting, receiveShadows);
}

int MeshIntermediateRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_Mesh == nullptr)
        return -1;
    return AddMeshRenderNode(*m_Mesh, queue, source, kRenderNodeBatchable | kRenderNodeNotStaticBatched);
}

int IntermediateRenderer::AddMeshRenderNode(Mesh& mesh, RenderNodeQueue& queue, const DeprecatedSourceData& source, uint32_t nodeFlags)
{
    // Comes before the internal mesh ID and the rendering data are read for the node below.
    mesh.CreateMeshIfNeeded();
    const int index = FlattenToRenderQueue(queue, source);
    if (index == -1)
        return -1;
    RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
    node.geometryID = int32_t(mesh.GetInternalMeshID());
    MeshRenderingData* data = source.pageAllocator->Allocate<MeshRenderingData>();
    // Out of pages: the node stays, drawing nothing.
    if (data != nullptr)
    {
        // The page allocator hands out plain memory, so the object is constructed in place before
        // Init.
        new (data) MeshRenderingData();
        data->Init(mesh, nullptr, 0);
    }
    node.rendererData = data;
    // A material that no longer exists draws with the default one, at the shader's queue.
    for (int32_t m = 0; node.materials != nullptr && m < node.materialCount; ++m)
        if (node.materials[m].sharedMaterialData == nullptr)
            if (Material* fallback = Material::GetDefault())
            {
                // Reached only when there is a default material; without one the entry stays null.
                node.materials[m].sharedMaterialData = fallback->AcquireSharedMaterialData();
                node.materials[m].customRenderQueue = -1;
            }
    node.rendererSpecificFlags = nodeFlags;
    node.renderCallback = &DrawUtil::DrawMeshRawFromNodeQueue;
    node.batchRenderCallback = &RenderMultipleMeshes;
    node.cleanupCallback = &DrawUtil::CleanupDrawMeshRawFromNodeQueue;
    return index;
}

MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds, PPtr<Material> material,
    int layer, ShadowCastingMode shadowCasting, bool receiveShadows, int subMeshIndex, Camera* camera)
{
    MeshIntermediateRenderer* renderer = new MeshIntermediateRenderer();
    if (renderer == nullptr)
        return nullptr;
    // Must precede the hand-over to a list, which reads the layer and world bounds that are set
    // here.
    renderer->Initialize(matrix, mesh, localBounds, material, layer, shadowCasting, receiveShadows, subMeshIndex);
    AddIntermediateRenderer(renderer, camera);
    return renderer;
}

// Uses the mesh's own local bounds. A null mesh gets a zero-size box at the origin; the renderer
// is still listed and returned but never yields a render node.
MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, PPtr<Material> material, int layer,
    ShadowCastingMode shadowCasting, bool receiveShadows, int subMeshIndex, Camera* camera)
{
    const AABB bounds = mesh != nullptr ? mesh->GetLocalAABB() : AABB(Vector3f::zero, Vector3f::zero);
    return AddMeshIntermediateRenderer(matrix, mesh, bounds, material, layer, shadowCasting, receiveShadows, subMeshIndex, camera);
}

// ---------------------------------------------------------------- canvas kind

MemoryPool* CanvasBatchIntermediateRenderer::s_PoolAllocator = nullptr;

namespace
{
    const ProfilerInformation kCanvasSubBatchMarker("Canvas.RenderSubBatch");
    RegisterRuntimeInitializeAndCleanup s_CanvasIntermediatePool(CanvasBatchIntermediateRenderer::StaticInitialize,
                                                                 CanvasBatchIntermediateRenderer::StaticDestroy, 0);

    // Takes a reference on a buffer that may be absent; each one is paired with a
    // ReleaseSharedGfxBuffer.
    void AddRefBuffer(SharedGfxBuffer* buffer)
    {
        if (buffer != nullptr)
            buffer->AddRef();
    }
}

void CanvasBatchIntermediateRenderer::StaticInitialize(void*)
{
    if (s_PoolAllocator == nullptr)
        s_PoolAllocator = new MemoryPool(true, "CanvasBatchIntermediateRenderer", GetPoolBlockSize(), kPoolBlockSize, kMemPoolAlloc, kPoolAlignment);
}

void CanvasBatchIntermediateRenderer::StaticDestroy(void*)
{
    delete s_PoolAllocator;
    s_PoolAllocator = nullptr;
}

void* CanvasBatchIntermediateRenderer::operator new(size_t size) noexcept
{
    StaticInitialize(nullptr);
    return s_PoolAllocator->Allocate(size);
}

void CanvasBatchIntermediateRenderer::operator delete(void* block)
{
    if (block != nullptr && s_PoolAllocator != nullptr)
        s_PoolAllocator->Deallocate(block);
}

CanvasBatchIntermediateRenderer::CanvasBatchIntermediateRenderer()
    : m_SubBatches(kMemDynamicArray), m_UserNode(this)
{
}

CanvasBatchIntermediateRenderer::~CanvasBatchIntermediateRenderer()
{
    m_UserNode.RemoveFromList();
    ReleaseBatchData();
}

// Gives back the references taken by Initialize and AddSubBatch. References held by render nodes
// already made are separate and stay until their cleanup.
void CanvasBatchIntermediateRenderer::ReleaseBatchData()
{
    for (InternalSubBatch& sub : m_SubBatches)
        if (sub.properties != nullptr)
            sub.properties->Release();
    // The destructor calls this again after a deletion notice, and the emptied list keeps the
    // property sheets from being released twice.
    m_SubBatches.clear();
    ReleaseSharedGfxBuffer(m_VertexBuffer);
    ReleaseSharedGfxBuffer(m_IndexBuffer);
}

// With its sub-batches gone the renderer stays in its list but makes no more nodes, as
// AddAsRenderNode refuses an empty one.
void CanvasBatchIntermediateRenderer::OnAssetDeleted()
{
    ReleaseBatchData();
}

void CanvasBatchIntermediateRenderer::Initialize(IntermediateUsers* canvasUsers, SharedGfxBuffer* vertexBuffer, VertexDeclaration* declaration,
    uint32_t vertexStride, SharedGfxBuffer* indexBuffer, const Matrix4x4f& matrix, uint16_t drawOrder, const AABB& localBounds,
    PPtr<Material> material, int layer, ShadowCastingMode shadowCasting, bool receiveShadows)
{
    if (canvasUsers != nullptr)
        canvasUsers->AddUser(m_UserNode);
    m_DrawOrder = drawOrder;
    // The renderer holds its own reference on both buffers until ReleaseBatchData. Initialize is
    // for a new renderer only, since the pointers are overwritten without releasing earlier ones.
    AddRefBuffer(vertexBuffer);
    AddRefBuffer(indexBuffer);
    m_VertexBuffer = vertexBuffer;
    m_IndexBuffer = indexBuffer;
    m_VertexDeclaration = declaration;
    m_VertexStride = vertexStride;
    IntermediateRenderer::Initialize(matrix, localBounds, material, layer, shadowCasting, receiveShadows);
}

// Adds one draw range, drawn in the order of the calls. The renderer takes its own reference on
// the sheet, so the caller keeps its own; null means no sheet. Ranges added after AddAsRenderNode
// are not in that node, which has copied the list.
void CanvasBatchIntermediateRenderer::AddSubBatch(const DrawBuffersRange& range, ShaderPropertySheet* properties)
{
    if (properties != nullptr)
        properties->AddRef();
    m_SubBatches.push_back(InternalSubBatch{ range, properties });
}

int CanvasBatchIntermediateRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_SubBatches.empty())
        return -1;
    // Both allocations come before the node is made, so running out of pages leaves no half-filled
    // node in the queue.
    CanvasBatchNodeData* data = source.pageAllocator->Allocate<CanvasBatchNodeData>();
    InternalSubBatch* copies = source.pageAllocator->Allocate<InternalSubBatch>(m_SubBatches.size());
    if (data == nullptr || copies == nullptr)
        return -1;
    const int index = FlattenToRenderQueue(queue, source);
    if (index == -1)
        return -1;
    RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
    node.canvasSortIndex = int16_t(m_DrawOrder);
    // References are taken only once no early return is left, so the failing paths above have
    // nothing to give back. They belong to the node and are released by its cleanup callback,
    // which lets the renderer go first.
    AddRefBuffer(m_VertexBuffer);
    AddRefBuffer(m_IndexBuffer);
    for (size_t i = 0; i < m_SubBatches.size(); i++)
    {
        // Copies just the sheet's pointer, hence the separate reference for the node.
        copies[i] = m_SubBatches[i];
        if (copies[i].properties != nullptr)
            copies[i].properties->AddRef();
    }
    *data = CanvasBatchNodeData{ m_VertexBuffer, m_IndexBuffer, m_VertexStride, m_VertexDeclaration, uint32_t(m_SubBatches.size()), copies };
    node.rendererData = data;
    node.renderCallback = &CanvasBatchIntermediateRenderer_Render;
    node.cleanupCallback = &CanvasBatchIntermediateRenderer_Cleanup;
    // Canvas nodes have no batched drawing; each is drawn through its render callback.
    node.batchRenderCallback = nullptr;
    node.rendererSpecificFlags = 0;
    return index;
}

// Draws one node with one DrawBuffers call per sub-batch. All of them share the vertex stream,
// index buffer and declaration and differ in range and properties, so three sub-batches give three
// draws.
void CanvasBatchIntermediateRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int)
{
    const CanvasBatchNodeData* data = static_cast<const CanvasBatchNodeData*>(queue.GetNode(nodeIndex).rendererData);
    // The state a node is in after its cleanup.
    if (data == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    VertexStreamSource stream = {};
    // A missing vertex or index buffer is passed on to the device as null.
    stream.buffer = data->vertexBuffer != nullptr ? data->vertexBuffer->GetBuffer() : nullptr;
    stream.stride = data->vertexStride;
    GfxBuffer* indices = data->indexBuffer != nullptr ? data->indexBuffer->GetBuffer() : nullptr;
    for (uint32_t i = 0; i < data->subBatchCount; i++)
    {
        const CanvasBatchIntermediateRenderer::InternalSubBatch& sub = data->subBatches[i];
        PROFILER_AUTO(kCanvasSubBatchMarker, nullptr);
        device.BeginProfileEvent(kCanvasSubBatchMarker.name);
        if (sub.properties != nullptr)
            device.SetShaderPropertiesCopied(*sub.properties);
        device.DrawBuffers(indices, &stream, 1, &sub.range, 1, data->vertexDeclaration, channels);
        device.EndProfileEvent();
    }
}

// Releases what AddAsRenderNode took for the node: one reference per buffer and one per sub-batch
// sheet. The data block itself came from the page allocator and is not freed here.
void CanvasBatchIntermediateRenderer_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex)
{
    RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    CanvasBatchNodeData* data = static_cast<CanvasBatchNodeData*>(node.rendererData);
    if (data == nullptr)
        return;
    ReleaseSharedGfxBuffer(data->vertexBuffer);
    ReleaseSharedGfxBuffer(data->indexBuffer);
    for (uint32_t i = 0; i < data->subBatchCount; i++)
        if (data->subBatches[i].properties != nullptr)
            data->subBatches[i].properties->Release();
    data->subBatchCount = 0;
    // Makes a second cleanup, or a draw after it, return at its null check.
    node.rendererData = nullptr;
}

// The renderer comes back without sub-batches and draws nothing until the caller adds some with
// AddSubBatch. It belongs to the list from here on, so the pointer is good only until that list is
// cleared.
CanvasBatchIntermediateRenderer* AddCanvasIntermediateRenderer(IntermediateUsers* canvasUsers, SharedGfxBuffer* vertexBuffer,
    VertexDeclaration* declaration, uint32_t vertexStride, SharedGfxBuffer* indexBuffer, const Matrix4x4f& matrix, uint16_t drawOrder,
    const AABB& localBounds, PPtr<Material> material, int layer, ShadowCastingMode shadowCasting, bool receiveShadows, Camera* camera)
{
    CanvasBatchIntermediateRenderer* renderer = new CanvasBatchIntermediateRenderer();
    if (renderer == nullptr)
        return nullptr;
    renderer->Initialize(canvasUsers, vertexBuffer, declaration, vertexStride, indexBuffer, matrix, drawOrder, localBounds, material, layer,
                         shadowCasting, receiveShadows);
    AddIntermediateRenderer(renderer, camera);
    return renderer;
}
