/*
 * Draws a heightmap terrain as a quadtree of patches whose detail follows the camera. A frame runs
 * three steps in order: the first chooses drawn and split nodes, the second splits coarse patches
 * beside much finer ones, and the third creates renderers and retires buffers no longer needed.
 * The steps share the node visibilities, which the last two also read from linked neighbour
 * terrains, so a step should finish on all linked terrains before the next starts. Vertex buffers
 * come from a pool and index buffers are shared by edge mask; PrepareBuffers attaches both to a
 * node. Further methods reload nodes or export patches as meshes.
 */
#include "Runtime/Terrain/TerrainRenderer.h"
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/TriangleStrips.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/QuadTreeNodeRenderer.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainIndexGenerator.h"

namespace
{
    // A null pointer counts as lost, so a node whose buffers were taken away is refilled by
    // PrepareBuffers even when its dirty flags are clear.
    bool IsBufferLost(const SharedGfxBuffer* buffer)
    {
        return buffer == nullptr || buffer->GetBuffer() == nullptr || buffer->GetBuffer()->IsLost();
    }
}

// ---------------------------------------------------------------- node buffers

void QuadTreeNode::PrepareBuffers(TerrainRenderer& renderer)
{
    if (m_VerticesDirty || IsBufferLost(m_VertexBuffer))
    {
        // The old buffer joins the back of the pool before a new one is asked for, so with an
        // otherwise empty pool the same buffer comes straight back for refilling.
        if (m_VertexBuffer != nullptr)
            renderer.ReclaimPatchVertexBuffer(m_VertexBuffer);
        m_VertexBuffer = nullptr;
        renderer.GetPatchVertexStream(m_X, m_Z, m_Level, &m_VertexBuffer);
        m_VerticesDirty = false;
    }
    if (m_IndicesDirty || IsBufferLost(m_IndexBuffer))
    {
        // The old index buffer is simply overwritten, because it belongs to the shared table in
        // the renderer and not to the node.
        m_IndexBuffer = renderer.GetPatchIndexBuffer(m_EdgeMask);
        m_IndicesDirty = false;
    }
}

// ---------------------------------------------------------------- life

TerrainRenderer::TerrainRenderer(int terrainInstanceID, PPtr<TerrainData> terrainData, const Vector3f& position)
    : m_Position(position), m_TerrainData(terrainData), m_FreeVertexBuffers(kMemTerrain), m_TerrainInstanceID(terrainInstanceID)
{
    // The levels must be known before RebuildNodes runs below, since they decide how many nodes a
    // level has and where it starts in the node array.
    if (TerrainData* data = m_TerrainData)
    {
        m_Scale = data->GetHeightmap().GetScale();
        m_Levels = data->GetHeightmap().GetLevels();
    }
    // Only the stride and the channel table are kept; the stream descriptions are needed just long
    // enough to read the stride.
    StreamInfo streams[kMaxVertexStreams];
    BuildPatchMeshStreams(streams, m_PatchMeshChannels);
    m_PatchVertexStride = streams[0].stride;
    RebuildNodes();
}

TerrainRenderer::~TerrainRenderer()
{
    // RemoveMesh moves the nodes' vertex buffers into the free pool, so it has to run before
    // ReleaseBuffers, which releases only what is in the pool and in the index table.
    for (QuadTreeNode& node : m_Quadtree)
        RemoveMesh(node);
    ReleaseBuffers();
}

// Vertex buffers still attached to nodes are not touched here. Callers run RemoveMesh on the nodes
// first, so that the pool holds those buffers as well.
void TerrainRenderer::ReleaseBuffers()
{
    for (SharedGfxBuffer*& buffer : m_FreeVertexBuffers)
        ReleaseSharedGfxBuffer(buffer);
    m_FreeVertexBuffers.clear();
    for (SharedGfxBuffer*& buffer : m_PatchIndexBuffers)
        ReleaseSharedGfxBuffer(buffer);
}

TerrainData* TerrainRenderer::GetTerrainData() const
{
    return m_TerrainData;
}

// ---------------------------------------------------------------- lookup

int TerrainRenderer::GetIndex(int x, int z, int level) const
{
    // Nodes are stored level by level, finest first, and row by row within a level. With m_Levels
    // = 2, level 0 takes indices 0 to 15, level 1 takes 16 to 19 and the root is 20, so node (1,
    // 0) of level 1 is 16 + 0 * 2 + 1 = 17.
    int index = 0;
    for (int i = 0; i < level; ++i)
    {
        const int n = 1 << (m_Levels - i);
        index += n * n;
    }
    return index + z * (1 << (m_Levels - level)) + x;
}

// Resolves coordinates that may lie one step outside this terrain and reports which terrain owns
// the node found. Callers need that owner because indices, levels and parents are meaningful only
// within one renderer. On failure both the result and the renderer are null.
QuadTreeNode* TerrainRenderer::GetNodeAndRenderer(int x, int z, int level, TerrainRenderer*& renderer)
{
    renderer = nullptr;
    if (level < 0)
        return nullptr;
    TerrainRenderer* current = this;
    // Only coordinates one step outside a terrain reach a neighbour; a
    // neighbour never leads back out, so two steps at most.
    for (int steps = 0; steps < 3 && current->m_Levels >= level; ++steps)
    {
        const int n = 1 << (current->m_Levels - level);
        if (x < 0 || x >= n)
        {
            // The new x is worked out after current has changed, so it uses the neighbour's own
            // node count. At level 0 of a left neighbour with m_Levels = 2, x = -1 becomes 3, its
            // last column. The loop then runs again to check z against that neighbour.
            if (x == -1 && current->m_Neighbors[kNeighborLeft] != nullptr)
                current = current->m_Neighbors[kNeighborLeft], x = (1 << (current->m_Levels - level)) - 1;
            else if (x == n && current->m_Neighbors[kNeighborRight] != nullptr)
                current = current->m_Neighbors[kNeighborRight], x = 0;
            else
                return nullptr;
            continue;
        }
        if (z >= 0 && z < n)
        {
            const int index = current->GetIndex(x, z, level);
            if (index < 0 || size_t(index) >= current->m_Quadtree.size())
                return nullptr;
            renderer = current;
            return &current->m_Quadtree[size_t(index)];
        }
        if (z == n && current->m_Neighbors[kNeighborTop] != nullptr)
            current = current->m_Neighbors[kNeighborTop], z = 0;
        else if (z == -1 && current->m_Neighbors[kNeighborBottom] != nullptr)
            current = current->m_Neighbors[kNeighborBottom], z = (1 << (current->m_Levels - level)) - 1;
        else
            return nullptr;
    }
    return nullptr;
}

QuadTreeNode* TerrainRenderer::GetNode(int x, int z, int level)
{
    TerrainRenderer* renderer = nullptr;
    return GetNodeAndRenderer(x, z, level, renderer);
}

QuadTreeNode* TerrainRenderer::FindNeighborAndRenderer(QuadTreeNode& node, int direction, TerrainRenderer*& renderer)
{
    // Directions run left, right, top, bottom, that is -x, +x, +z, -z. CalculateEdgeMask uses the
    // same numbers as bit positions, so this order also fixes the meaning of the edge mask.
    static const int dx[4] = { -1, 1, 0, 0 }, dz[4] = { 0, 0, 1, -1 };
    return GetNodeAndRenderer(node.m_X + dx[direction & 3], node.m_Z + dz[direction & 3], node.m_Level, renderer);
}

QuadTreeNode* TerrainRenderer::FindNeighbor(QuadTreeNode& node, int direction)
{
    TerrainRenderer* renderer = nullptr;
    return FindNeighborAndRenderer(node, direction, renderer);
}

QuadTreeNode* TerrainRenderer::FindChild(QuadTreeNode& node, int child)
{
    if (node.m_Level <= 0)
        return nullptr;
    // Bit 0 of the child number picks the x half and bit 1 the z half. Child 3 of node (1, 0) at
    // level 1 is therefore node (3, 1) at level 0.
    return GetNode(2 * node.m_X + (child & 1), 2 * node.m_Z + ((child >> 1) & 1), node.m_Level - 1);
}

// Halving undoes FindChild: (3, 1) leads back to (1, 0) one level up. The lookup starts in this
// renderer, so a node of a neighbour terrain must be passed to its own renderer, as
// EnforceLodTransitions does through the owner.
QuadTreeNode* TerrainRenderer::FindParent(QuadTreeNode& node)
{
    if (node.m_Level >= m_Levels)
        return nullptr;
    return GetNode(node.m_X / 2, node.m_Z / 2, node.m_Level + 1);
}

// ---------------------------------------------------------------- step 1

void TerrainRenderer::RenderStep1(const Camera* camera, int maximumLod, float pixelError, float splatDistance)
{
    m_RenderStep1Count++;
    m_LastSplatDistance = splatDistance;
    // Level 0 is the finest, so this is a floor on detail: nodes at or below this level are not
    // split further. Clamping to m_Levels keeps it within the tree.
    m_MaximumLodLevel = maximumLod < 0 ? 0 : (maximumLod < m_Levels ? maximumLod : m_Levels);
    // Without a camera the scale stays zero and distances are measured from the origin.
    m_ErrorScale = 0.0f;
    m_CameraPosition = Vector3f::zero;
    if (camera != nullptr)
    {
        const float nearPlane = camera->GetNear();
        const float height = camera->GetCameraRect(true).height;
        // Half the field of view in radians: 60 degrees gives about 0.5236.
        const float halfAngle = camera->GetFov() * 0.5f / 360.0f * 2.0f * float(M_PI);
        const float denominator = std::fabs(nearPlane * std::tan(halfAngle)) * (2.0f * pixelError / height);
        // The near plane cancels out, leaving height / (2 * pixelError * tan(halfAngle)). With
        // 1080 pixels, 60 degrees and a pixel error of 5 this is about 187, so a patch with a
        // height error of 0.5 is split once the camera is nearer than about 93.5 units. A pixel
        // error of zero gives a zero denominator and so the largest finite scale.
        m_ErrorScale = denominator > 0.0f ? nearPlane / denominator : FLT_MAX;
        if (GameObject* gameObject = camera->GetGameObjectPtr())
            if (Transform* transform = gameObject->QueryComponentTransform())
                m_CameraPosition = transform->GetPosition();
    }
    m_SqrSplatDistance = splatDistance * splatDistance;
    if (QuadTreeNode* root = GetRoot())
        RecursiveCalculateLod(*root);
}

// Walks down from the root and stops at the first node that is accurate enough for its distance.
// Along each path visited, split nodes end in one drawn node with nothing drawn beneath it, and
// the later steps depend on that.
void TerrainRenderer::RecursiveCalculateLod(QuadTreeNode& node)
{
    const float sqrDistance = CalculateSqrDistance(m_CameraPosition, node.m_Bounds);
    const float error = m_ErrorScale * node.m_MaxHeightError;
    // Both sides are squared, which avoids a square root. An infinite height error fails the
    // distance test at any distance, so such a node splits until the level limit stops it.
    if (sqrDistance > error * error || node.m_Level <= m_MaximumLodLevel)
    {
        node.m_Visibility = QuadTreeNode::kDrawn;
        node.m_UseSplatMaterials = sqrDistance < m_SqrSplatDistance;
        MarkChildVisibilityRecurse(node, QuadTreeNode::kNotDrawn);
        return;
    }
    node.m_Visibility = QuadTreeNode::kSplit;
    for (int c = 0; c < 4; ++c)
        if (QuadTreeNode* child = FindChild(node, c))
            RecursiveCalculateLod(*child);
}

// Stops at children that already have the value. This relies on a hidden node having only hidden
// nodes beneath it, so code that changes visibility has to keep whole subtrees consistent.
void TerrainRenderer::MarkChildVisibilityRecurse(QuadTreeNode& node, int visibility)
{
    if (node.m_Level == 0)
        return;
    for (int c = 0; c < 4; ++c)
        if (QuadTreeNode* child = FindChild(node, c))
            if (child->m_Visibility != visibility)
            {
                child->m_Visibility = visibility;
                MarkChildVisibilityRecurse(*child, visibility);
            }
}

// ---------------------------------------------------------------- step 2

void TerrainRenderer::RenderStep2()
{
    if (QuadTreeNode* root = GetRoot())
        EnforceLodTransitions(*root);
}

// Only drawn nodes look around, and they look for neighbours that are coarser than themselves. A
// difference of two levels or more is thus found from its finer side, and the coarse side is the
// one that gets split.
void TerrainRenderer::EnforceLodTransitions(QuadTreeNode& node)
{
    if (node.m_Visibility == QuadTreeNode::kSplit)
    {
        for (int c = 0; c < 4; ++c)
            if (QuadTreeNode* child = FindChild(node, c))
                EnforceLodTransitions(*child);
        return;
    }
    if (node.m_Visibility != QuadTreeNode::kDrawn)
        return;
    for (int d = 0; d < 4; ++d)
    {
        TerrainRenderer* owner = nullptr;
        QuadTreeNode* neighbour = FindNeighborAndRenderer(node, d, owner);
        // A hidden neighbour of the same size means that the area is covered by something coarser.
        // A neighbour that is drawn or split is at least as fine as this node, and a root has no
        // parent to test.
        if (neighbour == nullptr || owner == nullptr || neighbour->m_Visibility != QuadTreeNode::kNotDrawn || neighbour->m_Level >= owner->m_Levels)
            continue;
        QuadTreeNode* parent = owner->FindParent(*neighbour);
        // A hidden parent puts the covering patch at least two levels up, more than the edge
        // stitching is asked to bridge. If the parent itself is drawn, the difference is one level
        // and stays.
        if (parent != nullptr && parent->m_Visibility == QuadTreeNode::kNotDrawn)
            owner->ForceSplitParent(*parent);
    }
}

// Makes the given hidden node drawn by splitting the drawn patch above it. If a level 0 patch
// touches a drawn level 3 patch, the call arrives with a level 1 node: it first recurses to split
// level 3 into drawn level 2 nodes, then splits the level 2 parent, leaving level 1 beside level
// 0.
void TerrainRenderer::ForceSplitParent(QuadTreeNode& node)
{
    QuadTreeNode* parent = FindParent(node);
    if (parent == nullptr)
        return;
    if (parent->m_Visibility == QuadTreeNode::kNotDrawn)
        ForceSplitParent(*parent);
    // The recursion above may already have split this parent through its own neighbour checks, so
    // the visibility is read again before splitting.
    if (parent->m_Visibility != QuadTreeNode::kDrawn)
        return;
    for (int c = 0; c < 4; ++c)
        if (QuadTreeNode* child = FindChild(*parent, c))
        {
            child->m_Visibility = QuadTreeNode::kDrawn;
            // These children were hidden in step 1, so their material choice may date from an
            // earlier frame and has to be made now.
            child->m_UseSplatMaterials = CalculateSqrDistance(m_CameraPosition, child->m_Bounds) < m_SqrSplatDistance;
            MarkChildVisibilityRecurse(*child, QuadTreeNode::kNotDrawn);
        }
    // Split before the children look around, so that they see it split.
    parent->m_Visibility = QuadTreeNode::kSplit;
    // The new, finer children may in turn touch patches that are too coarse, possibly in another
    // terrain, so the split spreads until no such step remains.
    for (int c = 0; c < 4; ++c)
        if (QuadTreeNode* child = FindChild(*parent, c))
            EnforceLodTransitions(*child);
}

// A set bit means a full-resolution edge: the neighbour is as fine, finer or absent. A clear bit
// marks a coarser neighbour. If only the left side is coarser, bit 0 stays clear and the mask is
// 14; with no coarser side it is 15.
int TerrainRenderer::CalculateEdgeMask(QuadTreeNode& node)
{
    int mask = 0;
    for (int d = 0; d < 4; ++d)
    {
        const QuadTreeNode* neighbour = FindNeighbor(node, d);
        if (neighbour == nullptr || neighbour->m_Visibility == QuadTreeNode::kSplit || neighbour->m_Visibility == QuadTreeNode::kDrawn)
            mask |= 1 << d;
    }
    return mask;
}

// ---------------------------------------------------------------- step 3

void TerrainRenderer::RenderStep3(Camera* camera, int layer, bool castShadows, int reflectionProbeUsage, Transform* probeAnchor,
                                  const dynamic_array<Material*>& splatMaterials, Material* baseMaterial)
{
    m_RenderStep3Count++;
    TerrainData* data = m_TerrainData;
    QuadTreeNode* root = GetRoot();
    if (data == nullptr || root == nullptr)
        return;
    QuadTreeNodeParameters parameters;
    parameters.camera = camera;
    parameters.layer = layer;
    parameters.castShadows = castShadows;
    parameters.reflectionProbeUsage = reflectionProbeUsage;
    parameters.probeAnchor = probeAnchor;
    parameters.splatMaterials = &splatMaterials;
    parameters.baseMaterial = baseMaterial;
    RecursiveRenderMeshes(*root, data->GetHeightmap(), parameters);
}

// Compares the visibility chosen for this frame with the one from the last render, so buffers move
// only where a node changed state, while renderers are created anew on each call.
void TerrainRenderer::RecursiveRenderMeshes(QuadTreeNode& node, Heightmap& heightmap, const QuadTreeNodeParameters& parameters)
{
    if (node.m_Visibility == QuadTreeNode::kDrawn)
    {
        // A node that has just become drawn needs fresh vertices. One with an infinite error,
        // meaning its errors are not computed yet, is refilled on each render.
        const bool verticesDirty = node.m_OldVisibility != QuadTreeNode::kDrawn || node.m_MaxHeightError > FLT_MAX;
        BuildRenderer(node, verticesDirty, CalculateEdgeMask(node));
        Matrix4x4f matrix;
        matrix.SetTranslate(GetNodePosition(node));
        if (node.m_UseSplatMaterials && parameters.splatMaterials != nullptr)
        {
            // Near patches get one renderer per splat material, all reading the same node and
            // therefore the same buffers. Farther patches make do with the single base material.
            for (Material* material : *parameters.splatMaterials)
                CreateQuadTreeNodeRenderer(node, matrix, material, parameters);
        }
        else
            CreateQuadTreeNodeRenderer(node, matrix, parameters.baseMaterial, parameters);
        // Four finer patches or their descendants were drawn here last time. This branch does not
        // visit the children again, so their buffers must be returned now.
        if (node.m_OldVisibility == QuadTreeNode::kSplit)
            for (int c = 0; c < 4; ++c)
                if (QuadTreeNode* child = FindChild(node, c))
                    RecursiveRemoveMeshes(*child);
    }
    else if (node.m_Visibility == QuadTreeNode::kSplit)
    {
        if (node.m_OldVisibility == QuadTreeNode::kDrawn)
            RemoveMesh(node);
        for (int c = 0; c < 4; ++c)
            if (QuadTreeNode* child = FindChild(node, c))
                RecursiveRenderMeshes(*child, heightmap, parameters);
    }
    else
    {
        if (node.m_OldVisibility == QuadTreeNode::kSplit)
        {
            for (int c = 0; c < 4; ++c)
                if (QuadTreeNode* child = FindChild(node, c))
                    RecursiveRemoveMeshes(*child);
        }
        else if (node.m_OldVisibility == QuadTreeNode::kDrawn)
            RemoveMesh(node);
    }
    // Updated last, because the branches above still need the state of the previous render.
    node.m_OldVisibility = node.m_Visibility;
}

// Only marks what is out of date; the buffers themselves change when PrepareBuffers runs. Keeping
// the mask on the node means a changed neighbour costs a new index buffer lookup but no vertex
// refill.
void TerrainRenderer::BuildRenderer(QuadTreeNode& node, bool verticesDirty, int edgeMask)
{
    if (verticesDirty)
        node.m_VerticesDirty = true;
    if (edgeMask != node.m_EdgeMask)
    {
        node.m_EdgeMask = edgeMask;
        node.m_IndicesDirty = true;
    }
}

void TerrainRenderer::CreateQuadTreeNodeRenderer(QuadTreeNode& node, const Matrix4x4f& matrix, Material* material, const QuadTreeNodeParameters& parameters)
{
    QuadTreeNodeRenderer* renderer = new QuadTreeNodeRenderer();
    if (renderer == nullptr)
        return;
    // Node bounds include the terrain position, which is taken off again here. Working on a copy
    // matters, because the node's own bounds are used for distance tests. For a terrain at x =
    // 100, a centre at x = 108 becomes 8.
    AABB local = node.m_Bounds;
    local.GetCenter() -= m_Position;
    renderer->Initialize(matrix, local, PPtr<Material>(material), parameters.layer,
                         parameters.castShadows ? kShadowCastingTwoSided : kShadowCastingOff, true);
    renderer->Setup(this, &node, parameters.reflectionProbeUsage, parameters.probeAnchor);
    renderer->SetLightmapParams(m_LightmapIndex, m_LightmapST, kStaticLightmap);
    renderer->SetLightmapParams(m_DynamicLightmapIndex, m_DynamicLightmapST, kDynamicLightmap);
    AddIntermediateRenderer(renderer, parameters.camera);
}

// Returns the vertex buffer to the pool but merely forgets the index buffer, which other nodes
// with the same edge mask may be using. Clearing the dirty flags loses nothing, since the null
// pointers alone make PrepareBuffers fetch both again.
void TerrainRenderer::RemoveMesh(QuadTreeNode& node)
{
    if (node.m_VertexBuffer != nullptr)
    {
        ReclaimPatchVertexBuffer(node.m_VertexBuffer);
        node.m_VertexBuffer = nullptr;
        node.m_IndexBuffer = nullptr;
    }
    node.m_VerticesDirty = false;
    node.m_IndicesDirty = false;
}

// Follows the old visibility, because the current one already describes the new frame and no
// longer tells which nodes hold buffers from the last render.
void TerrainRenderer::RecursiveRemoveMeshes(QuadTreeNode& node)
{
    if (node.m_OldVisibility == QuadTreeNode::kDrawn)
        RemoveMesh(node);
    else if (node.m_OldVisibility == QuadTreeNode::kSplit)
        for (int c = 0; c < 4; ++c)
            if (QuadTreeNode* child = FindChild(node, c))
                RecursiveRemoveMeshes(*child);
    node.m_OldVisibility = QuadTreeNode::kNotDrawn;
}

// ---------------------------------------------------------------- maintenance

void TerrainRenderer::RebuildNodes()
{
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
    {
        // Buffers go back to the pool before the nodes are cleared, otherwise the last pointers to
        // them would be lost.
        for (QuadTreeNode& node : m_Quadtree)
            RemoveMesh(node);
        m_Quadtree.clear();
        return;
    }
    const Heightmap& heightmap = data->GetHeightmap();
    const size_t count = size_t(heightmap.GetTotalPatchCount());
    // Nodes dropped by a smaller tree give their buffers back first.
    for (size_t i = count; i < m_Quadtree.size(); ++i)
        RemoveMesh(m_Quadtree[i]);
    m_Quadtree.resize(count);
    const size_t errors = heightmap.GetPrecomputedErrors().size();
    for (int level = 0; level <= m_Levels; ++level)
    {
        const int n = 1 << (m_Levels - level);
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x)
            {
                const size_t index = size_t(GetIndex(x, z, level));
                // The loops follow m_Levels while the array size comes from the heightmap, so
                // indices beyond the array are skipped if the two disagree.
                if (index >= count)
                    continue;
                QuadTreeNode& node = m_Quadtree[index];
                node.m_X = x, node.m_Z = z, node.m_Level = level;
                // A heightmap whose errors are not computed yet splits down to the finest level drawn.
                node.m_MaxHeightError = index < errors ? heightmap.GetMaximumHeightError(x, z, level) : std::numeric_limits<float>::infinity();
                node.m_Bounds = heightmap.CalculateBounds(x, z, level);
                node.m_Bounds.GetCenter() += m_Position;
            }
    }
}

void TerrainRenderer::ReloadAll()
{
    m_ReloadAllCount++;
    // Must come before the rebuild: with a different level count the same array slot stands for
    // another patch, which must not inherit the old buffers or visibility.
    CleanupMeshes();
    if (TerrainData* data = m_TerrainData)
    {
        m_Scale = data->GetHeightmap().GetScale();
        m_Levels = data->GetHeightmap().GetLevels();
    }
    RebuildNodes();
}

// Refreshes only the bounds, which drive level selection and culling of exported patches. Vertices
// and errors stay as they are.
void TerrainRenderer::ReloadBounds()
{
    m_ReloadBoundsCount++;
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
        return;
    for (QuadTreeNode& node : m_Quadtree)
    {
        node.m_Bounds = data->GetHeightmap().CalculateBounds(node.m_X, node.m_Z, node.m_Level);
        node.m_Bounds.GetCenter() += m_Position;
    }
}

void TerrainRenderer::ReloadPrecomputedError()
{
    m_ReloadPrecomputedErrorCount++;
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
        return;
    const Heightmap& heightmap = data->GetHeightmap();
    const size_t errors = heightmap.GetPrecomputedErrors().size();
    for (QuadTreeNode& node : m_Quadtree)
    {
        const size_t index = size_t(GetIndex(node.m_X, node.m_Z, node.m_Level));
        node.m_MaxHeightError = index < errors ? heightmap.GetMaximumHeightError(node.m_X, node.m_Z, node.m_Level)
                                               : std::numeric_limits<float>::infinity();
        // Marks the vertices for refilling too, so drawn patches pick up the current heights the
        // next time their buffers are prepared.
        node.m_VerticesDirty = true;
    }
}

void TerrainRenderer::CleanupMeshes()
{
    for (QuadTreeNode& node : m_Quadtree)
    {
        if (node.m_Visibility == QuadTreeNode::kDrawn || node.m_VertexBuffer != nullptr)
            RemoveMesh(node);
        node.m_Visibility = QuadTreeNode::kNotDrawn;
        node.m_OldVisibility = QuadTreeNode::kNotDrawn;
    }
}

void TerrainRenderer::UnloadFromGfxDevice()
{
    for (QuadTreeNode& node : m_Quadtree)
    {
        RemoveMesh(node);
        // Set after RemoveMesh, which clears both flags. The visibility is kept, so a patch that
        // stays drawn would otherwise not be marked again by BuildRenderer.
        node.m_VerticesDirty = true;
        node.m_IndicesDirty = true;
    }
    // Runs after the loop so that the buffers just returned by the nodes are released with the
    // rest of the pool.
    ReleaseBuffers();
    m_PatchVertexFormat = nullptr;
}

// ---------------------------------------------------------------- patch buffers

void TerrainRenderer::BuildPatchMeshStreams(StreamInfo (&streams)[kMaxVertexStreams], ChannelInfo (&channels)[kShaderChannelCount])
{
    for (StreamInfo& stream : streams)
        stream.Reset();
    for (ChannelInfo& channel : channels)
        channel.Reset();
    const VertexChannelsLayout& layout = VertexLayouts::kVertexChannelsDefault;
    auto size = [&](int channel) {
        return CalculateVertexElementSize(MakeChannelFormatDimension(layout.channels[channel].format, layout.channels[channel].dimension));
    };
    const int normalOffset = size(kShaderChannelVertex);
    const int uvOffset = normalOffset + size(kShaderChannelNormal);
    const int stride = uvOffset + size(kShaderChannelTexCoord0);
    // The format can be borrowed from another channel, which lets two channels describe the same
    // bytes in the same way.
    auto set = [&](int channel, int offset, int formatOf) {
        channels[channel].stream = 0;
        channels[channel].offset = uint8_t(offset);
        channels[channel].format = layout.channels[formatOf].format;
        channels[channel].dimension = layout.channels[formatOf].dimension;
    };
    set(kShaderChannelVertex, 0, kShaderChannelVertex);
    set(kShaderChannelNormal, normalOffset, kShaderChannelNormal);
    set(kShaderChannelTexCoord0, uvOffset, kShaderChannelTexCoord0);
    // The lightmap coordinates are the terrain UV: the same bytes.
    set(kShaderChannelTexCoord1, uvOffset, kShaderChannelTexCoord0);
    streams[0].channelMask = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1);
    streams[0].offset = 0;
    streams[0].stride = uint8_t(stride);
}

// Looked up on first use and then cached. UnloadFromGfxDevice clears the cache, so the format is
// requested again afterwards.
MeshVertexFormat* TerrainRenderer::GetPatchMeshVertexFormat()
{
    if (m_PatchVertexFormat == nullptr)
        m_PatchVertexFormat = GetMeshVertexFormatManager().GetMeshVertexFormat(VertexChannelsInfo(m_PatchMeshChannels));
    return m_PatchVertexFormat;
}

// Hands out a filled buffer that then belongs to the node until it is reclaimed. The pool is used
// from the front and refilled at the back, so the buffer that has waited longest is reused first.
void TerrainRenderer::GetPatchVertexStream(int x, int z, int level, SharedGfxBuffer** out)
{
    GfxDevice& device = GetGfxDevice();
    SharedGfxBuffer* buffer = nullptr;
    if (!m_FreeVertexBuffers.empty())
    {
        buffer = m_FreeVertexBuffers[0];
        m_FreeVertexBuffers.erase(m_FreeVertexBuffers.begin());
        // A draw queued this frame still holds it: never refilled in place.
        buffer = SharedGfxBuffer::Unshare(buffer);
    }
    if (buffer == nullptr || buffer->GetBuffer() == nullptr)
    {
        ReleaseSharedGfxBuffer(buffer);
        buffer = SharedGfxBuffer::Create(device.CreateVertexBuffer());
    }
    const size_t stride = size_t(m_PatchVertexStride);
    const size_t bytes = kPatchVertexCount * stride;
    dynamic_array<uint8_t> vertices(kMemTempAlloc);
    // Starting from zeros gives the upload defined contents even when the terrain data is gone and
    // nothing fills the array.
    vertices.resize_initialized(bytes, 0);
    if (TerrainData* data = m_TerrainData)
    {
        uint8_t* base = vertices.data();
        // The iterators write straight into the interleaved array, each starting at its channel's
        // offset and advancing by one whole vertex. The lightmap channel needs no iterator, as it
        // reads the UV bytes.
        data->GetHeightmap().FillPatchVertices(StrideIterator<Vector3f>(base + m_PatchMeshChannels[kShaderChannelVertex].offset, stride),
                                               StrideIterator<Vector3f>(base + m_PatchMeshChannels[kShaderChannelNormal].offset, stride),
                                               StrideIterator<Vector2f>(base + m_PatchMeshChannels[kShaderChannelTexCoord0].offset, stride),
                                               x, z, level, this);
    }
    if (buffer->GetBuffer() != nullptr)
        device.UpdateBuffer(buffer->GetBuffer(), kGfxBufferModeDynamic, kGfxBufferLabelDefault, unsigned(bytes), vertices.data(), 0);
    *out = buffer;
}

// From here on the pool owns the buffer. The caller has to drop its own pointer, or the same
// buffer could later serve two patches.
void TerrainRenderer::ReclaimPatchVertexBuffer(SharedGfxBuffer* buffer)
{
    if (buffer != nullptr)
        m_FreeVertexBuffers.push_back(buffer);
}

SharedGfxBuffer* TerrainRenderer::GetPatchIndexBuffer(int edgeMask)
{
    // Wraps any integer into 0 to 15, negative ones included: -1 becomes 15 and 17 becomes 1.
    const int mask = ((edgeMask % 16) + 16) % 16;
    // A reference into the table, so a buffer created below is stored for all later patches with
    // the same mask.
    SharedGfxBuffer*& entry = m_PatchIndexBuffers[mask];
    if (entry != nullptr && !IsBufferLost(entry))
        return entry;
    unsigned int count = 0;
    const uint16_t* strip = TerrainIndexGenerator::GetOptimizedIndexStrip(mask, count);
    if (strip == nullptr)
        return entry;
    dynamic_array<uint16_t> list(kMemTempAlloc);
    // The generator supplies a triangle strip, which is turned into a plain triangle list before
    // upload.
    Destripify(strip, count, list);
    GfxDevice& device = GetGfxDevice();
    if (entry == nullptr || entry->GetBuffer() == nullptr)
    {
        ReleaseSharedGfxBuffer(entry);
        entry = SharedGfxBuffer::Create(device.CreateIndexBuffer());
    }
    if (entry->GetBuffer() != nullptr)
        device.UpdateBuffer(entry->GetBuffer(), kGfxBufferModeImmutable, kGfxBufferLabelDefault, unsigned(list.size() * sizeof(uint16_t)), list.data(), 0);
    return entry;
}

// Builds a standalone mesh for one patch, independent of the pooled buffers and the quadtree
// state. Returns null if the object cannot be created, which CreateMeshPatches passes on as an
// empty slot.
Mesh* GetMeshForPatch(int x, int z, int level, Heightmap& heightmap, const TerrainRenderer* renderer)
{
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (mesh == nullptr)
        return nullptr;
    mesh->Reset();
    mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    const int kHideAndDontSave = 61;
    mesh->SetHideFlags(kHideAndDontSave);
    Vector3f positions[TerrainRenderer::kPatchVertexCount];
    Vector3f normals[TerrainRenderer::kPatchVertexCount];
    Vector2f uvs[TerrainRenderer::kPatchVertexCount];
    heightmap.FillPatchVertices(StrideIterator<Vector3f>(positions, sizeof(Vector3f)), StrideIterator<Vector3f>(normals, sizeof(Vector3f)),
                                StrideIterator<Vector2f>(uvs, sizeof(Vector2f)), x, z, level, renderer);
    mesh->SetVertices(positions, TerrainRenderer::kPatchVertexCount);
    mesh->SetNormals(normals, TerrainRenderer::kPatchVertexCount);
    mesh->SetUv(0, uvs, TerrainRenderer::kPatchVertexCount);
    // The patch without stitching, as one strip.
    unsigned int count = 0;
    // Mask 15 treats no side as having a coarser neighbour, which suits an export in which all
    // patches share one level.
    if (const uint16_t* strip = TerrainIndexGenerator::GetOptimizedIndexStrip(15, count))
        mesh->SetIndices(strip, count, 0, kPrimitiveTriangleStrip, true);
    mesh->SetChannelsDirty((1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTexCoord0), false);
    return mesh;
}

// Exports the whole terrain at the finest level, whatever is currently drawn. The result is
// ordered by rows: with m_Levels = 2 there are 16 slots and patch (1, 2) is at 2 * 4 + 1 = 9. A
// true result can still include null slots. Without terrain data it returns false and an empty
// array.
bool TerrainRenderer::CreateMeshPatches(dynamic_array<Mesh*>& out) const
{
    out.clear();
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
        return false;
    Heightmap& heightmap = data->GetHeightmap();
    const int n = 1 << m_Levels;
    out.resize_initialized(size_t(n) * size_t(n), nullptr);
    char name[256];
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
        {
            Mesh* mesh = GetMeshForPatch(x, z, 0, heightmap, this);
            if (mesh != nullptr)
            {
                snprintf(name, sizeof(name), "%s[%i][%i]", data->GetName(), x, z);
                mesh->SetName(name);
            }
            out[size_t(z) * size_t(n) + size_t(x)] = mesh;
        }
    return true;
}

// Exports the finest patches that touch the given bounds, with positions only. The bounds must
// include the terrain position, as the node bounds do. Patches outside are left out rather than
// stored as null, so an index in the result does not tell the patch coordinates. The allocated
// objects are left to the caller.
bool TerrainRenderer::CreateSharedMeshDataPatches(dynamic_array<SharedMeshData*>& out, const AABB& bounds) const
{
    out.clear();
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
        return false;
    unsigned int count = 0;
    const uint16_t* strip = TerrainIndexGenerator::GetOptimizedIndexStrip(15, count);
    // Checked before the loop, so failure leaves an empty array and nothing allocated.
    if (strip == nullptr)
        return false;
    const Heightmap& heightmap = data->GetHeightmap();
    const int n = 1 << m_Levels;
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
        {
            const size_t index = size_t(GetIndex(x, z, 0));
            if (index >= m_Quadtree.size() || !IntersectAABBAABB(m_Quadtree[index].m_Bounds, bounds))
                continue;
            SharedMeshData* mesh = KORVI_NEW(SharedMeshData, kMemVertexData)();
            mesh->m_VertexData.Resize(kPatchVertexCount, 1u << kShaderChannelVertex, 0, VertexLayouts::kVertexStreamsDefault,
                                      VertexLayouts::kVertexChannelsDefault);
            heightmap.FillPatchVertices(mesh->m_VertexData.MakeStrideIterator<Vector3f>(kShaderChannelVertex), x, z, 0);
            // The index buffer is sized in bytes, two per index. The strip is copied as it is,
            // which is why the submesh below declares strip topology, unlike the lists used for
            // drawing.
            mesh->m_IndexBuffer.resize_uninitialized(size_t(count) * sizeof(uint16_t));
            std::memcpy(mesh->m_IndexBuffer.data(), strip, size_t(count) * sizeof(uint16_t));
            SubMesh sub;
            sub.firstByte = 0;
            sub.indexCount = count;
            sub.topology = kPrimitiveTriangleStrip;
            sub.firstVertex = 0;
            sub.vertexCount = kPatchVertexCount;
            sub.localAABB = m_Quadtree[index].m_Bounds;
            mesh->m_SubMeshes.push_back(sub);
            out.push_back(mesh);
        }
    return true;
}
