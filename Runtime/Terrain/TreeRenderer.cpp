/*
 * Splits a terrain's trees by camera distance into real meshes, single billboards and cached leaf
 * batches, and queues the billboards for drawing. Render drives it: it rebuilds or refreshes the
 * per-tree renderers, then RenderRecurse walks the partition, writes the camera distance into the
 * database's own instances and fills m_MeshTrees and m_BatchedNodes. CollectTreeRenderers
 * afterwards hands on the mesh trees that Render kept together with the LOD-group renderers, and
 * WillRenderTrees updates the wind of the visible ones. m_TreeToSceneNode ties a database index to
 * a scene node, so instances must not be reordered without a ReloadTrees. Without a usable
 * prototype m_Database stays null and Render returns early.
 */
#include "Runtime/Terrain/TreeRenderer.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/PerlinNoise.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/Wind.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Terrain/ImposterRenderTexture.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/TreeIntermediateRenderer.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const int kTreeRendererHideFlags = 61;
    static_assert(TreeRenderer::kMaxQuadsPerBillboardMesh * 4 <= kMeshMaxVertexCount, "a billboard mesh stays within the mesh vertex limit");
    static_assert(TreeRenderer::kMaxQuadsPerBillboardMesh * 4 <= 65536, "16-bit indices reach every billboard vertex");
    const int kTreeLinearColorSpace = 1;
    // Position, colour and the two texture coordinates.
    const uint32_t kBillboardChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0) |
                                        (1u << kShaderChannelTexCoord1);
    const int kBillboardIndexOptions = kIndicesSource16Bit | kIndicesWholeMeshRange;
    // The direction from a view cell's camera towards the far side of a leaf.
    const Vector3f kTreeCellDirections[9] = {Vector3f(-1, 0, 1), Vector3f(0, 0, 1), Vector3f(1, 0, 1), Vector3f(-1, 0, 0), Vector3f(0, 0, 0),
                                         Vector3f(1, 0, 0), Vector3f(-1, 0, -1), Vector3f(0, 0, -1), Vector3f(1, 0, -1)};
    // Column 1 plus row 3: the camera stands within the leaf's own x and z range. No horizontal
    // direction tells near from far there, so the quads keep the order of the leaf's instances.
    const int kTreeCellAbove = 4;

    // Asked by the constructor and again by PopulateRenderers, because the prototypes can change
    // between construction and a later repopulation.
    bool AnyUsablePrototype(const TreeDatabase& database)
    {
        for (const TreeDatabase::Prototype& prototype : database.GetPrototypes())
            if (prototype.kind != TreeDatabase::kTreeKindNone)
                return true;
        return false;
    }

    // Squared distance in the x/z plane from a point to the box, 0 when the point is over, under
    // or inside it; height does not count. For a box spanning x 10..20 and z 0..10 and a point at
    // x 4, z 18, dx is 6 and dz is 8, giving 100. Squared values are compared throughout, which
    // saves the root.
    float SqrHorizontalDistance(const MinMaxAABB& box, const Vector3f& p)
    {
        const float dx = p.x < box.GetMin().x ? box.GetMin().x - p.x : (p.x > box.GetMax().x ? p.x - box.GetMax().x : 0.0f);
        const float dz = p.z < box.GetMin().z ? box.GetMin().z - p.z : (p.z > box.GetMax().z ? p.z - box.GetMax().z : 0.0f);
        return dx * dx + dz * dz;
    }

    // The caller owns the result. A leaf batch passes it to SetBatch, while the near billboards
    // keep it in m_NearBillboardMeshes with its instance ID beside it, so that cleanup can tell
    // whether it still exists.
    Mesh* NewBillboardMesh(const char* name)
    {
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        mesh->SetHideFlags(kTreeRendererHideFlags);
        mesh->SetName(name);
        return mesh;
    }

    // Writes two triangles per quad in the order given, and that order is the draw order inside
    // the mesh. The vertices stay untouched, so a leaf can be sorted again for a new view cell
    // without being regenerated.
    void StoreQuadIndices(Mesh& mesh, const dynamic_array<unsigned>& quadOrder)
    {
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        indices.resize_uninitialized(quadOrder.size() * 6);
        for (size_t i = 0; i < quadOrder.size(); ++i)
        {
            // Four vertices per quad, laid out by GenerateBillboardMesh as bottom left, bottom
            // right, top left, top right. Quad 3 starts at vertex 12 and gives 12, 13, 14 and 14,
            // 13, 15. The 16-bit cast holds as long as the quad number stays below 16384.
            const uint16_t q = uint16_t(quadOrder[i] * 4);
            uint16_t* at = indices.data() + i * 6;
            at[0] = q, at[1] = uint16_t(q + 1), at[2] = uint16_t(q + 2), at[3] = uint16_t(q + 2), at[4] = uint16_t(q + 1), at[5] = uint16_t(q + 3);
        }
        mesh.SetIndicesComplex(indices.data(), indices.size(), 0, kPrimitiveTriangles, kBillboardIndexOptions);
    }
}

// Builds the whole state at once: imposter texture, billboard material, private LOD manager,
// partition and renderers. The active colour space is remembered because it is baked into the
// billboard vertices. The layer starts at -1 so that the first Render with a real layer stamps it
// on the LOD nodes.
TreeRenderer::TreeRenderer(TreeDatabase& database, const Vector3f& position)
    : m_Database(nullptr), m_BillboardMaterial(nullptr), m_TerrainSize(Vector3f::zero), m_CurrentLayer(-1), m_TerrainPosition(position),
      m_TreeBinaryTree(nullptr), m_NearBillboardMeshes(kMemTerrain), m_MeshTrees(kMemTerrain), m_BatchedNodes(kMemTerrain),
      m_PreviousBatchedNodes(kMemTerrain), m_ImposterTexture(nullptr), m_ColorSpace(GetActiveColorSpace()),
      m_RendererAllocator(kRendererBlockSize, kMemTerrain), m_NeedsRepopulate(false), m_TreeToSceneNode(kMemTerrain), m_LegacyNodes(kMemTerrain),
      m_LegacyBounds(kMemTerrain), m_ProbeOffset(-1), m_ProbeCount(0), m_LODInstanceData(kMemTerrain), m_LODNodes(kMemTerrain), m_LODBounds(kMemTerrain),
      m_BillboardProperties(new ShaderPropertySheet(kMemTerrain))
{
    // Leaves m_Database null, which Render, InjectTree, TreeUpdated and PopulateRenderers test
    // before they touch anything else.
    if (!AnyUsablePrototype(database))
        return;
    m_Database = &database;
    if (TerrainData* data = database.GetTerrainData())
        m_TerrainSize = data->GetHeightmap().GetSize();
    // Has to exist before the billboard material is set up below, since the material samples its
    // target texture.
    m_ImposterTexture = KORVI_NEW(ImposterRenderTexture, kMemTerrain)(database);

    // The lookup falls back from the billboard shader to "Diffuse" and then to the default shader,
    // so a build that lacks the first one logs an error but still gets a material when either of
    // the others is there.
    Shader* shader = GetScriptMapperPtr() != nullptr ? GetScriptMapper().FindShader("Hidden/TerrainEngine/BillboardTree") : nullptr;
    if (shader == nullptr)
    {
        ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader in Graphics settings.");
        shader = GetScriptMapperPtr() != nullptr ? GetScriptMapper().FindShader("Diffuse") : nullptr;
        if (shader == nullptr)
            shader = Shader::GetDefault();
    }
    if (shader != nullptr)
        m_BillboardMaterial = Material::CreateMaterial(*shader, kTreeRendererHideFlags);
    // Kept for the destructor: at shutdown the material may be destroyed before this renderer, and
    // the ID lets DestroyIfStillAlive find out without reading through a stale pointer.
    m_BillboardMaterialID = m_BillboardMaterial != nullptr ? m_BillboardMaterial->GetInstanceID() : 0;
    static const Prismel::FastPropertyName kMainTex("_MainTex");
    if (m_BillboardMaterial != nullptr && m_BillboardMaterial->HasProperty(kMainTex))
        m_BillboardMaterial->SetTexture(kMainTex, m_ImposterTexture->GetTargetTexture());

    // A manager of its own, apart from the global one, so that ClearRenderers can drop the LOD
    // groups of all trees in one step. RenderLODTrees copies the global LOD settings into it.
    m_OwnLODGroupManager = KORVI_NEW(LODGroupManager, kMemTerrain)(kMemTerrain);
    m_LODGroupManager = m_OwnLODGroupManager;
    if (!database.GetPrototypes().empty())
    {
        // Null when no legacy-mesh tree is placed; LOD-group trees never enter the partition and
        // need only the renderers made next.
        m_TreeBinaryTree = TreeBinaryTreeBuilder::Build(database, m_TerrainPosition, m_TerrainSize, kMaxTreesPerLeaf);
        PopulateRenderers();
    }
}

// The order matters. ClearRenderers still empties the LOD manager, so the manager is deleted after
// it, and CleanupBillboardMeshes walks m_BatchedNodes, whose pointers lead into the partition, so
// the partition is deleted after that.
TreeRenderer::~TreeRenderer()
{
    ClearRenderers();
    CleanupBillboardMeshes();
    KORVI_DELETE(m_OwnLODGroupManager, kMemTerrain);
    DestroyIfStillAlive(m_BillboardMaterial, m_BillboardMaterialID);
    KORVI_DELETE(m_TreeBinaryTree, kMemTerrain);
    KORVI_DELETE(m_ImposterTexture, kMemTerrain);
    m_BillboardProperties->Release();
}

// For changes that may touch any number of trees. The partition is rebuilt at once, but the
// renderers are only marked stale: the next Render clears and recreates them, so several reloads
// between two frames cost one repopulation.
void TreeRenderer::ReloadTrees(int maxTreesPerLeaf)
{
    m_ReloadTreesCount++;
    if (m_Database != nullptr)
    {
        // A heightmap notice may come from a new terrain size: trees are
        // placed in it, so it is read again with the instances.
        if (TerrainData* data = m_Database->GetTerrainData())
            m_TerrainSize = data->GetHeightmap().GetSize();
        // The old leaves take their batches with them.
        m_BatchedNodes.clear();
        // Both lists hold raw pointers to leaves and must be empty before the partition is
        // deleted, or the next BeginBatchFrame would read freed nodes.
        m_PreviousBatchedNodes.clear();
        KORVI_DELETE(m_TreeBinaryTree, kMemTerrain);
        m_TreeBinaryTree = TreeBinaryTreeBuilder::Build(*m_Database, m_TerrainPosition, m_TerrainSize, maxTreesPerLeaf);
    }
    // These are indices into the instance array as it was at the last Render; after a reload they
    // may name other trees or none.
    m_MeshTrees.clear();
    m_NeedsRepopulate = true;
}

// Adds the renderers of one new tree without a full rebuild. The argument is ignored: the tree is
// read from the back of the database, so it must have been appended there before the call.
void TreeRenderer::InjectTree(const TreeInstance&)
{
    m_InjectedCount++;
    if (m_Database == nullptr || m_Database->GetInstances().empty())
        return;
    const int n = int(m_Database->GetInstances().size() - 1);
    const TreeInstance& tree = m_Database->GetInstances().back();
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    // The resize fills only slots it adds, so the explicit write below also resets a slot that
    // already existed. The entry stays -1, meaning no scene node, unless one of the create methods
    // sets it.
    m_TreeToSceneNode.resize_initialized(size_t(n) + 1, -1);
    m_TreeToSceneNode[size_t(n)] = -1;
    // Both sizes are tested because m_PrototypeInfos is a snapshot from the last population and
    // may be shorter than the database's prototype list.
    if (tree.index < 0 || size_t(tree.index) >= prototypes.size() || size_t(tree.index) >= m_PrototypeInfos.size())
        return;
    const TreeDatabase::Prototype& prototype = prototypes[size_t(tree.index)];
    if (prototype.kind == TreeDatabase::kTreeKindLODGroup)
    {
        CreateLODRenderersForTree(n);
        // PopulateRenderers prepares the wind sheets in one pass at its end; a tree added alone
        // needs the same step here. Sheets that already hold properties are left as they are.
        if (!m_PrototypeInfos[size_t(tree.index)].windAsset.IsNull() && !m_LODInstanceData.empty())
            m_LODInstanceData.back().PrepareWindProperties();
        return;
    }
    if (m_PrototypeInfos[size_t(tree.index)].legacyMesh == nullptr)
        return;
    // AddLastTree fails when the target leaf is full, and there may be no partition yet if this is
    // the first legacy tree. Either way the partition is built anew, and the lists of leaf
    // pointers are emptied first.
    if (m_TreeBinaryTree == nullptr || !TreeBinaryTreeBuilder::AddLastTree(*m_TreeBinaryTree, m_TerrainPosition, m_TerrainSize, kMaxTreesPerLeaf))
    {
        m_BatchedNodes.clear();
        m_PreviousBatchedNodes.clear();
        KORVI_DELETE(m_TreeBinaryTree, kMemTerrain);
        m_TreeBinaryTree = TreeBinaryTreeBuilder::Build(*m_Database, m_TerrainPosition, m_TerrainSize, kMaxTreesPerLeaf);
    }
    CreateMeshTreeRendererForTree(n);
}

// Sorts the trees below a node into three outputs: m_MeshTrees for those near enough to be meshes,
// nearBillboards for single quads, and whole leaves through RenderBatch once the nearest edge of
// the leaf lies past the fade end. It also refreshes sqrCameraDistance in the leaves it opens,
// which the sorter, the filter and the fade in Render rely on.
void TreeRenderer::RenderRecurse(TreeBinaryTree* node, const Plane* planes, dynamic_array<unsigned>& nearBillboards, const Vector3f& camera,
                                 float sqrFadeEnd, float sqrTreeDistance)
{
    if (node == nullptr)
        return;
    const float d2 = SqrHorizontalDistance(node->bounds, camera);
    // The node's box holds its trees, so if even its nearest edge is past the tree distance, no
    // tree below can be in range.
    if (d2 > sqrTreeDistance)
        return;
    if (!node->IsLeaf())
    {
        // The child away from the camera first: trees come out far to near.
        TreeBinaryTree* first = node->splitPlane.GetSide(camera) ? node->right : node->left;
        TreeBinaryTree* second = first == node->right ? node->left : node->right;
        RenderRecurse(first, planes, nearBillboards, camera, sqrFadeEnd, sqrTreeDistance);
        RenderRecurse(second, planes, nearBillboards, camera, sqrFadeEnd, sqrTreeDistance);
        return;
    }
    std::vector<TreeInstance>& trees = m_Database->GetInstances();
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    // The leaf reaches inside the fade end, so it may mix meshes and billboards and is decided
    // tree by tree. Beyond it every tree is a billboard and the cached batch serves.
    if (d2 <= sqrFadeEnd)
    {
        // The leaf's box holds every tree's box: a leaf wholly inside a plane
        // has all its trees inside it, a leaf outside one has all its trees
        // outside. Only the planes that cut the leaf are asked per tree.
        const AABB leaf(node->bounds);
        bool leafOutside = false;
        int cutting[6];
        int cuttingCount = 0;
        for (int i = 0; i < 6; ++i)
        {
            // c is the signed distance of the box centre to the plane and r the box's half size
            // along the normal. For normal (1, 0, 0), distance 0 and half size 2, a centre at x -3
            // gives c + r = -1, wholly outside; a centre at x 1 gives c - r = -1, so the plane
            // cuts the box; a centre at x 5 is wholly inside and needs no test per tree.
            const float c = Dot(planes[i].normal, leaf.m_Center) + planes[i].distance, r = Dot(Abs(planes[i].normal), leaf.m_Extent);
            if (c + r < 0.0f)
                leafOutside = true;
            else if (c - r < 0.0f)
                cutting[cuttingCount++] = i;
        }
        // Room for every tree of the leaf in either list, grown geometrically.
        for (dynamic_array<unsigned>* list : {&m_MeshTrees, &nearBillboards})
            if (list->capacity() < list->size() + node->instances.size())
                list->reserve(std::max(list->size() + node->instances.size(), list->capacity() * 2));
        for (unsigned index : node->instances)
        {
            TreeInstance& tree = trees[index];
            const Vector3f position = GetTreePosition(tree);
            const float dx = position.x - camera.x, dz = position.z - camera.z;
            // Stored in the database's instance, not in a local, because Render reads it again for
            // sorting, filtering and fading after the walk.
            tree.sqrCameraDistance = dx * dx + dz * dz;
            // Written as a negated comparison so that a distance that is not a number is dropped
            // as well.
            if (!(tree.sqrCameraDistance < sqrTreeDistance))
                continue;
            // A far tree that fails the frustum test is not skipped but falls into m_MeshTrees.
            // Render's filter removes it there, because its distance is not below the fade end. A
            // near tree stays in m_MeshTrees even outside the frustum.
            bool billboard = !leafOutside && tree.sqrCameraDistance >= sqrFadeEnd;
            if (billboard && cuttingCount > 0)
            {
                // The tree's box as the partition bounds it, in centre and
                // extent form.
                Vector3f center = position, extent = Vector3f::zero;
                if (tree.index >= 0 && size_t(tree.index) < prototypes.size())
                {
                    const AABB& bounds = prototypes[size_t(tree.index)].bounds;
                    const Vector3f scale(tree.widthScale, tree.heightScale, tree.widthScale);
                    center += Scale(bounds.GetCenter(), scale);
                    extent = Abs(Scale(bounds.GetExtent(), scale));
                }
                for (int k = 0; k < cuttingCount && billboard; ++k)
                {
                    // The same centre and half-size test as for the leaf, here keeping a tree
                    // whose box touches the inner side. The loop ends at the first plane that
                    // rejects it.
                    const Plane& plane = planes[cutting[k]];
                    billboard = Dot(plane.normal, center) + plane.distance + Dot(Abs(plane.normal), extent) >= 0.0f;
                }
            }
            if (billboard)
                nearBillboards.push_back(index);
            else
                m_MeshTrees.push_back(index);
        }
        return;
    }
    // Leaves without any near tree are culled as a whole before their batch is built or marked as
    // drawn.
    if (!IntersectAABBFrustumFull(AABB(node->bounds), planes))
        return;
    const MinMaxAABB& box = node->bounds;
    // Finds which of nine cells around the leaf holds the camera. Past the box's maximum in x and
    // z gives column 2 and row 0, cell 2, whose direction (1, 0, 1) points from the leaf to the
    // camera. Below both minima gives 0 + 6 = 6 with (-1, 0, -1).
    const int column = camera.x > box.GetMax().x ? 2 : (camera.x > box.GetMin().x ? 1 : 0);
    const int row = camera.z > box.GetMax().z ? 0 : (camera.z > box.GetMin().z ? 3 : 6);
    node->requestedSortCell = column + row;
    // Must run before the comparison below: a newly made batch has no indices yet, and RenderBatch
    // sets its sort cell to -1, which differs from every requested cell and so forces the indices
    // to be written.
    RenderBatch(*node, d2);
    if (node->requestedSortCell == node->batchSortCell || node->batchMesh == nullptr)
        return;
    node->batchSortCell = node->requestedSortCell;
    struct Keyed { float key; unsigned quad; };
    dynamic_array<Keyed> order(kMemTempAlloc);
    order.resize_uninitialized(node->instances.size());
    // The key grows towards the camera, so the ascending sort puts the farthest quads first and
    // the nearest are drawn last. As the order depends only on the cell, it is recomputed when the
    // camera changes cells and not on every frame.
    const Vector3f& direction = kTreeCellDirections[node->batchSortCell];
    for (size_t q = 0; q < node->instances.size(); ++q)
        order[q] = Keyed{node->batchSortCell == kTreeCellAbove ? 0.0f : Dot(trees[node->instances[q]].position, direction), unsigned(q)};
    if (node->batchSortCell != kTreeCellAbove)
        std::sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    dynamic_array<unsigned> quads(kMemTempAlloc);
    quads.resize_uninitialized(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        quads[i] = order[i].quad;
    StoreQuadIndices(*node->batchMesh, quads);
}

// Makes sure the leaf has a mesh and marks it as drawn in this frame. A leaf still in the state
// kBatchNotDrawnYet keeps last frame's mesh, and the new state saves it from EndBatchFrame.
void TreeRenderer::RenderBatch(TreeBinaryTree& node, float)
{
    if (node.batchState == TreeBinaryTree::kBatchNone)
    {
        // Releases any mesh the leaf may still hold before a new one takes its place.
        node.DestroyBatch();
        node.SetBatch(NewBillboardMesh("tree billboard"));
        GenerateBillboardMesh(*node.batchMesh, node.instances, false);
        node.batchSortCell = -1;
    }
    node.batchState = TreeBinaryTree::kBatchDrawn;
    m_BatchedNodes.push_back(&node);
}

// Opens the keep-or-drop cycle of the batches. Last frame's leaves are set to kBatchNotDrawnYet;
// RenderBatch turns those it meets back to kBatchDrawn, and EndBatchFrame destroys the rest. A
// batch thus lives exactly as long as its leaf is drawn in consecutive frames.
void TreeRenderer::BeginBatchFrame()
{
    // The swap reuses both buffers. EndBatchFrame left the previous list empty, so nothing is lost
    // by the clear that follows.
    m_PreviousBatchedNodes.swap(m_BatchedNodes);
    m_BatchedNodes.clear();
    for (TreeBinaryTree* node : m_PreviousBatchedNodes)
        if (node->batchState == TreeBinaryTree::kBatchDrawn)
            node->batchState = TreeBinaryTree::kBatchNotDrawnYet;
    m_MeshTrees.clear();
}

void TreeRenderer::EndBatchFrame()
{
    // Only last frame's list needs a walk, since a batch made in this frame is already in the
    // drawn state. Leaves drawn again fail the test and keep their mesh.
    for (TreeBinaryTree* node : m_PreviousBatchedNodes)
    {
        if (node->batchState != TreeBinaryTree::kBatchNotDrawnYet)
            continue;
        node->DestroyBatch();
        node->batchState = TreeBinaryTree::kBatchNone;
    }
    m_PreviousBatchedNodes.clear();
}

// Drops every cached billboard mesh, both the batches and the pool for near billboards. Used on
// destruction and when the colour space changes; the state kBatchNone makes RenderBatch generate
// the mesh again when the leaf is next drawn.
void TreeRenderer::CleanupBillboardMeshes()
{
    for (TreeBinaryTree* node : m_BatchedNodes)
    {
        if (node->batchState == TreeBinaryTree::kBatchNone)
            continue;
        node->DestroyBatch();
        node->batchState = TreeBinaryTree::kBatchNone;
    }
    m_BatchedNodes.clear();
    m_PreviousBatchedNodes.clear();
    for (size_t i = 0; i < m_NearBillboardMeshes.size(); ++i)
        DestroyIfStillAlive(m_NearBillboardMeshes[i], m_NearBillboardMeshIDs[i]);
    m_NearBillboardMeshes.clear();
    m_NearBillboardMeshIDs.clear();
}

// Turns a slice of a tree list into quads, four vertices per tree. All four share the tree's world
// position; their corner offsets travel in the texture coordinates, so the mesh does not depend on
// the camera. Without withIndices the mesh has no triangles until StoreQuadIndices is called on
// it, as RenderRecurse does.
void TreeRenderer::GenerateBillboardMesh(Mesh& mesh, const dynamic_array<unsigned>& trees, bool withIndices, size_t first, size_t count)
{
    // A start past the end becomes an empty slice, and the subtraction on the next line cannot
    // wrap below zero.
    first = std::min(first, trees.size());
    count = std::min(count, trees.size() - first);
    // A batch past the quad limit would wrap its 16-bit indices.
    count = std::min<size_t>(count, kMaxQuadsPerBillboardMesh);
    const std::vector<TreeInstance>& instances = m_Database->GetInstances();
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    const bool linear = GetActiveColorSpace() == kTreeLinearColorSpace;
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<ColorRGBA32> colors(kMemTempAlloc);
    dynamic_array<Vector2f> uv0(kMemTempAlloc), uv1(kMemTempAlloc);
    positions.resize_uninitialized(count * 4);
    colors.resize_uninitialized(count * 4);
    uv0.resize_uninitialized(count * 4);
    uv1.resize_uninitialized(count * 4);
    MinMaxAABB bounds;
    // A default prototype for trees whose index names none, so the loop below needs no special
    // case and the vertex count stays at four per tree.
    static const TreeDatabase::Prototype kNoPrototype;
    for (size_t k = 0; k < count; ++k)
    {
        const TreeInstance& tree = instances[trees[first + k]];
        const bool known = tree.index >= 0 && size_t(tree.index) < prototypes.size();
        const TreeDatabase::Prototype& p = known ? prototypes[size_t(tree.index)] : kNoPrototype;
        Rectf area(0.0f, 0.0f, 1.0f, 1.0f);
        if (m_ImposterTexture != nullptr && known && size_t(tree.index) < m_ImposterTexture->m_Areas.size())
            area = m_ImposterTexture->m_Areas[size_t(tree.index)];
        const Vector3f position = GetTreePosition(tree);

        const ColorRGBAf c = tree.color.ToColorRGBAf(), l = tree.lightmapColor.ToColorRGBAf();
        // Tree colour times lightmap colour, converted for linear rendering with alpha left alone.
        // Since the result is baked into the vertices, Render discards the meshes when the active
        // colour space changes.
        ColorRGBAf color(c.r * l.r, c.g * l.g, c.b * l.b, c.a * l.a);
        if (linear)
            color = ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b), color.a);
        const ColorRGBA32 packed(NormalizedToByte(color.r), NormalizedToByte(color.g), NormalizedToByte(color.b), NormalizedToByte(color.a));

        // The instance's scales are multiplied by the prefab's own scale; the width uses only the
        // prefab's x scale.
        const float w = tree.widthScale * p.scale.x, h = tree.heightScale * p.scale.y;
        const float size = std::max(p.boundsHeight, p.billboardWidth);
        const float half = size * w * 0.5f, halfWidth = p.billboardWidth * w * 0.5f;
        // The quad is as tall as the larger of the tree's height and width, with the excess split
        // above and below. At scale 1, height 10, top 9 and width 6 give size 10, bottom -1 and
        // top 9. With width 14 the size is 14, the excess of 4 adds 2 on each side, and the quad
        // runs from -3 to 11.
        const float bottom = -h * ((p.boundsHeight - p.boundsTop) + (size - p.boundsHeight) * 0.5f);
        const float top = h * (p.boundsTop + (size - p.boundsHeight) * 0.5f);
        const size_t v = k * 4;
        for (size_t i = 0; i < 4; ++i)
        {
            positions[v + i] = position;
            colors[v + i] = packed;
        }
        // The first set carries the column of the imposter area and half the size with its sign;
        // the second carries the corner's offset from the tree, half the width across and bottom
        // or top upwards.
        uv0[v + 0] = Vector2f(area.x, -half), uv1[v + 0] = Vector2f(-halfWidth, bottom);
        uv0[v + 1] = Vector2f(area.x + area.width, -half), uv1[v + 1] = Vector2f(halfWidth, bottom);
        uv0[v + 2] = Vector2f(area.x, half), uv1[v + 2] = Vector2f(-halfWidth, top);
        uv0[v + 3] = Vector2f(area.x + area.width, half), uv1[v + 3] = Vector2f(halfWidth, top);

        // The boxes follow the tree's height, not the square quad: height 10 with top 9 gives a
        // centre 4 above the base and a half height of 5, so -1 to 9.
        const Vector3f center = position + Vector3f(0.0f, (p.boundsTop - p.boundsHeight * 0.5f) * h, 0.0f);
        const Vector3f extent(halfWidth, p.boundsHeight * h * 0.5f, halfWidth);
        bounds.Encapsulate(center - extent);
        bounds.Encapsulate(center + extent);
    }
    mesh.Clear(true);
    mesh.SetVertices(positions.data(), positions.size());
    mesh.SetColors(colors.data(), colors.size());
    mesh.SetUv(0, uv0.data(), uv0.size());
    mesh.SetUv(1, uv1.data(), uv1.size());
    if (withIndices)
    {
        dynamic_array<unsigned> quads(kMemTempAlloc);
        quads.resize_uninitialized(count);
        for (size_t k = 0; k < count; ++k)
            quads[k] = unsigned(k);
        StoreQuadIndices(mesh, quads);
    }
    // With no trees nothing was encapsulated, so the mesh gets a box of zero size at the terrain's
    // position.
    mesh.SetBounds(count != 0 ? AABB(bounds) : AABB(m_TerrainPosition, Vector3f::zero));
    mesh.SetChannelsDirty(kBillboardChannels, withIndices);
}

// Fills as many pooled meshes as the list needs and returns their number. The pool only grows here
// and may hold more meshes than are filled, so callers must stop at the returned count. The list
// comes in sorted far to near, and consecutive slices keep that order.
size_t TreeRenderer::BuildNearBillboardMeshes(const dynamic_array<unsigned>& nearBillboards)
{
    // Division rounded up. If the limit were 1000 quads, 2500 trees would need 3 meshes holding
    // 1000, 1000 and 500; an empty list needs none.
    const size_t needed = (nearBillboards.size() + kMaxQuadsPerBillboardMesh - 1) / kMaxQuadsPerBillboardMesh;
    while (m_NearBillboardMeshes.size() < needed)
    {
        Mesh* mesh = NewBillboardMesh("tree near billboards");
        // These meshes are refilled on every Render that has near billboards, unlike the leaf
        // batches.
        mesh->MarkDynamic();
        m_NearBillboardMeshes.push_back(mesh);
        m_NearBillboardMeshIDs.push_back(mesh->GetInstanceID());
    }
    for (size_t m = 0; m < needed; ++m)
        GenerateBillboardMesh(*m_NearBillboardMeshes[m], nearBillboards, true, m * kMaxQuadsPerBillboardMesh, kMaxQuadsPerBillboardMesh);
    return needed;
}

// --- Instance renderers ---

namespace
{
    // Instance renderers are made only while the class-wide allocator names
    // the owner's; the scope clears it again.
    struct RendererAllocatorScope
    {
        // Scopes must not be nested: the inner one's end would leave the allocator null for the
        // outer one, and its further renderers would come out null.
        explicit RendererAllocatorScope(ForwardLinearAllocator& allocator) { TreeIntermediateRenderer::s_Allocator = &allocator; }
        ~RendererAllocatorScope() { TreeIntermediateRenderer::s_Allocator = nullptr; }
    };

    Matrix4x4f LocalMatrixOf(Renderer& renderer)
    {
        Matrix4x4f matrix = Matrix4x4f::identity;
        if (Transform* transform = renderer.GetGameObject().QueryComponentTransform())
            matrix.SetTRS(transform->GetLocalPosition(), transform->GetLocalRotation(), transform->GetLocalScale());
        return matrix;
    }

    // Null for a null object and for other renderer types, such as the billboard renderer of the
    // last LOD, which has its own path.
    MeshRenderer* AsMeshRenderer(Object* object)
    {
        return object != nullptr && object->IsDerivedFrom(MeshRenderer::GetClassIDStatic()) ? static_cast<MeshRenderer*>(object) : nullptr;
    }

    // Takes the pointer by reference and clears it, so a second call on the same sheet does
    // nothing instead of releasing it twice.
    void ReleaseSheet(ShaderPropertySheet*& sheet)
    {
        if (sheet != nullptr)
            sheet->Release();
        sheet = nullptr;
    }
}

// Gives sheets that are still empty their set of wind properties, in the mesh or the billboard
// form. The property count serves as the mark of what is done, so repeated calls are harmless.
void TreeRenderer::LODTreeInstanceData::PrepareWindProperties() const
{
    SpeedTreeWindManager& manager = SpeedTreeWindManager::GetInstance();
    if (meshWindProperties != nullptr && meshWindProperties->GetPropertyCount() == 0)
        manager.PrepareWindProperties(*meshWindProperties, false);
    if (billboardWindProperties != nullptr && billboardWindProperties->GetPropertyCount() == 0)
        manager.PrepareWindProperties(*billboardWindProperties, true);
}

void TreeRenderer::LODTreeInstanceData::ReleaseWindProperties()
{
    ReleaseSheet(meshWindProperties);
    ReleaseSheet(billboardWindProperties);
}

// The box relative to the tree's own position, with rotation left out; callers that need world
// space add the position to the centre. An index that names no prototype gives an empty box at the
// origin.
AABB TreeRenderer::GetTreeBounds(const TreeInstance& tree) const
{
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    if (tree.index < 0 || size_t(tree.index) >= prototypes.size())
        return AABB(Vector3f::zero, Vector3f::zero);
    const AABB& bounds = prototypes[size_t(tree.index)].bounds;
    const Vector3f scale(tree.widthScale, tree.heightScale, tree.widthScale);
    return AABB(Scale(bounds.GetCenter(), scale), Scale(bounds.GetExtent(), scale));
}

// The largest stretch of the tree along any axis, by which the LOD group's size is multiplied.
// Prefab scale (1, 2, 1) with width 1.5 and height 0.5 gives max(1.5, 1.0) = 1.5. The prototype
// index is not tested here, so callers must have done it.
float TreeRenderer::LODScaleFactor(const TreeInstance& tree) const
{
    const Vector3f& scale = m_Database->GetPrototypes()[size_t(tree.index)].scale;
    return std::max(std::max(scale.x, scale.z) * tree.widthScale, scale.y * tree.heightScale);
}

// Gathers once per prototype what the create methods would otherwise look up for each tree: the
// legacy mesh, or the mesh renderers of the LOD group with their LOD masks and the wind and
// billboard assets. Assets are kept both as a reference and as a resolved pointer, which lets the
// update methods notice a change.
void TreeRenderer::InitializePrototypeInfos()
{
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    m_PrototypeInfos.clear();
    m_PrototypeInfos.resize(prototypes.size());
    for (size_t p = 0; p < prototypes.size(); ++p)
    {
        const TreeDatabase::Prototype& prototype = prototypes[p];
        PrototypeInfo& info = m_PrototypeInfos[p];
        LODGroup* group = prototype.GetLODGroup();
        if (group == nullptr)
        {
            info.legacyMesh = prototype.GetLegacyMesh();
            continue;
        }
        const int lodCount = group->GetLODCount();
        for (int l = 0; l < lodCount; ++l)
        {
            const LODGroup::LODRenderers& renderers = group->GetLOD(l).renderers;
            for (size_t r = 0; r < renderers.size(); ++r)
            {
                MeshRenderer* renderer = AsMeshRenderer(static_cast<Renderer*>(renderers[r].renderer));
                if (renderer == nullptr)
                    continue;
                // A renderer listed in several LODs becomes one entry with several mask bits, so
                // each tree gets a single instance renderer for it. One used in LOD 0 and 2 ends
                // with the mask 1 + 4 = 5.
                RendererLODInfo* found = nullptr;
                for (RendererLODInfo& entry : info.renderers)
                    if (entry.rendererID == renderer->GetInstanceID())
                        found = &entry;
                if (found == nullptr)
                {
                    info.renderers.push_back(RendererLODInfo{renderer->GetInstanceID(), LocalMatrixOf(*renderer), 0u});
                    found = &info.renderers.back();
                }
                // The mask has 32 bits, and shifting by 32 or more is undefined.
                if (l < 32)
                    found->lodMask |= 1u << l;
            }
        }
        // The first Tree with a wind asset, LOD by LOD; one without ends its LOD's walk.
        for (int l = 0; l < lodCount && info.windAsset.IsNull(); ++l)
        {
            const LODGroup::LODRenderers& renderers = group->GetLOD(l).renderers;
            for (size_t r = 0; r < renderers.size(); ++r)
            {
                Renderer* renderer = renderers[r].renderer;
                Tree* tree = renderer != nullptr ? renderer->GetGameObject().QueryComponent<Tree>() : nullptr;
                if (tree == nullptr)
                    continue;
                if (tree->GetSpeedTreeWindAsset().IsNull())
                    break;
                info.windAsset = tree->GetSpeedTreeWindAsset();
                break;
            }
        }
        info.windAssetPtr = info.windAsset;
        BillboardRenderer* billboard = prototype.billboardRenderer;
        info.billboardAsset = billboard != nullptr ? billboard->GetBillboard() : PPtr<BillboardAsset>();
        info.billboardAssetPtr = info.billboardAsset;
    }
}

// Makes the renderers for every placed tree. It appends to the node arrays without emptying them,
// so they must be empty on entry; Render calls ClearRenderers first. A tree's LOD nodes are added
// back to back, which TreeUpdated depends on.
void TreeRenderer::PopulateRenderers()
{
    if (m_Database == nullptr || !AnyUsablePrototype(*m_Database))
        return;
    InitializePrototypeInfos();
    const std::vector<TreeInstance>& trees = m_Database->GetInstances();
    m_OwnLODGroupManager->ReserveInternalArrays(trees.size() + 1);
    m_TreeToSceneNode.resize_initialized(trees.size(), -1);
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    for (size_t i = 0; i < trees.size(); ++i)
    {
        m_TreeToSceneNode[i] = -1;
        const int p = trees[i].index;
        if (p < 0 || size_t(p) >= prototypes.size())
            continue;
        // The kind decides which array the entry in m_TreeToSceneNode points into: m_LODNodes for
        // an LOD group, m_LegacyNodes otherwise. The number alone does not tell.
        if (prototypes[size_t(p)].kind == TreeDatabase::kTreeKindLODGroup)
            CreateLODRenderersForTree(int(i));
        else if (m_PrototypeInfos[size_t(p)].legacyMesh != nullptr)
            CreateMeshTreeRendererForTree(int(i));
    }
    for (const LODTreeInstanceData& data : m_LODInstanceData)
        data.PrepareWindProperties();
}

// The matrix holds only the position; the scale reaches the shader as "_TreeInstanceScale" when
// Render fills the property sheet. The caller has tested the prototype index and that the mesh
// exists.
void TreeRenderer::CreateMeshTreeRendererForTree(int index)
{
    const TreeInstance& tree = m_Database->GetInstances()[size_t(index)];
    const TreeDatabase::Prototype& prototype = m_Database->GetPrototypes()[size_t(tree.index)];
    Matrix4x4f matrix;
    matrix.SetTranslate(GetTreePosition(tree));
    LegacyTreeInstanceRenderer* renderer = nullptr;
    {
        RendererAllocatorScope scope(m_RendererAllocator);
        renderer = new LegacyTreeInstanceRenderer(*this, index, m_PrototypeInfos[size_t(tree.index)].legacyMesh, prototype.materials, matrix,
                                                  GetTreeBounds(tree));
    }
    // The class's operator new is noexcept, so when it yields null the constructor is skipped and
    // the expression is null. The tree then keeps -1 and is left out.
    if (renderer == nullptr)
        return;
    m_TreeToSceneNode[size_t(index)] = int(m_LegacyNodes.size());
    SceneNode node;
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    node.disable = IsDisabled(tree);
    // m_LegacyNodes and m_LegacyBounds run in parallel and must grow together, as one index serves
    // both.
    m_LegacyNodes.push_back(node);
    m_LegacyBounds.push_back(renderer->GetTransformInfoNoUpdate().worldAABB);
}

// Picks between the terrain's baked probe for this tree and the ordinary search. With offset 100
// and count 50, tree 7 takes probe 107, while tree 60, added after the bake, gets -1. Renderers
// that use no probes are left alone.
void TreeRenderer::ApplyProbeRule(TreeIntermediateRenderer& renderer) const
{
    if (renderer.GetFlags().GetLightProbeUsage() == kLightProbeUsageOff)
        return;
    const bool baked = m_ProbeOffset >= 0 && renderer.GetTreeIndex() < m_ProbeCount;
    renderer.SetLightProbeIndex(baked ? m_ProbeOffset + renderer.GetTreeIndex() : -1);
}

// Creates one LOD group entry, an optional wind entry and a renderer per mesh renderer of the
// prefab, followed by the billboard. All of them share the tree index, the LOD group index and the
// wind index.
void TreeRenderer::CreateLODRenderersForTree(int index)
{
    const TreeInstance& tree = m_Database->GetInstances()[size_t(index)];
    const TreeDatabase::Prototype& prototype = m_Database->GetPrototypes()[size_t(tree.index)];
    PrototypeInfo& info = m_PrototypeInfos[size_t(tree.index)];
    LODGroup* group = prototype.GetLODGroup();
    if (group == nullptr)
        return;
    // Set before any node exists. If none of the renderers below can be made, the entry points at
    // the next tree's first node or past the end; TreeUpdated therefore compares the tree index of
    // the node it finds.
    m_TreeToSceneNode[size_t(index)] = int(m_LODNodes.size());
    const Vector3f position = GetTreePosition(tree);
    const AABB box = GetTreeBounds(tree);
    const bool disabled = IsDisabled(tree);
    BillboardRenderer* billboard = prototype.billboardRenderer;
    const bool hasBillboard = billboard != nullptr && info.billboardAssetPtr != nullptr;

    // -1 stands for a tree without wind, and ComputeWindProperties answers it with a null sheet.
    int windIndex = -1;
    if (!info.windAsset.IsNull())
    {
        LODTreeInstanceData data;
        data.flags = 0;
        data.prototypeIndex = uint16_t(tree.index);
        data.worldBounds = AABB(box.GetCenter() + position, box.GetExtent());
        data.windAsset = info.windAssetPtr;
        data.localWind = nullptr;
        data.windTimes = SpeedTreeWindTimes();
        data.meshWindProperties = nullptr;
        data.billboardWindProperties = nullptr;
        // The mesh sheet is made only if an LOD is left once the billboard's is subtracted: a
        // group whose sole LOD is the billboard gets none. ClearRenderers releases both sheets.
        if (group->GetLODCount() - (billboard != nullptr ? 1 : 0) > 0)
            data.meshWindProperties = new ShaderPropertySheet(kMemTerrain);
        if (hasBillboard)
            data.billboardWindProperties = new ShaderPropertySheet(kMemTerrain);
        windIndex = int(m_LODInstanceData.size());
        m_LODInstanceData.push_back(data);
    }

    const int lodGroupIndex = m_OwnLODGroupManager->AddLODGroup(*group, position, group->GetSize() * LODScaleFactor(tree));
    Matrix4x4f instance;
    prototype.GetTreeInstanceMatrix(instance, position, tree, false);
    RendererAllocatorScope scope(m_RendererAllocator);
    for (const RendererLODInfo& entry : info.renderers)
    {
        // Looked up again by ID because the prefab's renderer may have been destroyed since the
        // prototype infos were gathered.
        MeshRenderer* source = AsMeshRenderer(Object::IDToPointer(entry.rendererID));
        if (source == nullptr)
            continue;
        // Instance matrix times local matrix: the part is first placed inside the prefab and then
        // moved with the tree. The local matrix is also stored in the renderer so that TreeUpdated
        // can repeat this.
        Matrix4x4f matrix = instance;
        matrix *= entry.localMatrix;
        LODTreeInstanceRenderer* renderer = new LODTreeInstanceRenderer(*this, index, *source, matrix, windIndex);
        if (renderer == nullptr)
            continue;
        renderer->SetLocalMatrix(entry.localMatrix);
        AddLODNode(*renderer, lodGroupIndex, entry.lodMask, disabled);
    }
    if (!hasBillboard)
        return;
    BillboardTreeInstanceRenderer* renderer =
        new BillboardTreeInstanceRenderer(*this, index, windIndex, billboard->GetFlags().GetLightProbeUsage() == kLightProbeUsageBlendProbes);
    if (renderer == nullptr)
        return;
    Matrix4x4f upright;
    // The flag leaves the tree's rotation out of the matrix, and the billboard gets the unrotated
    // box to match.
    prototype.GetTreeInstanceMatrix(upright, position, tree, true);
    renderer->Initialize(upright, box, info.billboardAssetPtr->GetMaterial(), 0, ShadowCastingMode(billboard->GetFlags().GetShadowCastingMode()),
                         billboard->GetFlags().GetReceiveShadows());
    renderer->SetBillboardAsset(info.billboardAssetPtr);
    const int lodCount = group->GetLODCount();
    // The billboard belongs to the last LOD alone: three LODs give 1 << 2 = 4. A count outside
    // 1..32 has no valid bit and yields an empty mask.
    AddLODNode(*renderer, lodGroupIndex, lodCount >= 1 && lodCount <= 32 ? 1u << (lodCount - 1) : 0u, disabled);
}

void TreeRenderer::AddLODNode(TreeIntermediateRenderer& renderer, int lodGroupIndex, uint32_t lodMask, bool disabled)
{
    ApplyProbeRule(renderer);
    SceneNode node;
    node.renderer = &renderer;
    node.layer = renderer.GetLayer();
    // Names this renderer's private LOD manager, without which the group index on the next line
    // would be looked up among some other manager's groups.
    node.lodDataIndex = uint16_t(m_OwnLODGroupManager->GetManagerID());
    node.lodGroupIndex = uint16_t(lodGroupIndex);
    node.lodIndexMask = lodMask;
    node.disable = disabled;
    m_LODNodes.push_back(node);
    m_LODBounds.push_back(renderer.GetTransformInfoNoUpdate().worldAABB);
}

// Returns to the state before PopulateRenderers. The partition and the billboard meshes are not
// touched.
void TreeRenderer::ClearRenderers()
{
    // The destructors are called by hand because the memory belongs to the linear allocator, which
    // is purged as a whole below. The purge has to come after them, and the node arrays are
    // emptied first so that no pointer to a dead renderer remains.
    for (SceneNode& node : m_LegacyNodes)
        static_cast<TreeIntermediateRenderer*>(node.renderer)->~TreeIntermediateRenderer();
    for (SceneNode& node : m_LODNodes)
        static_cast<TreeIntermediateRenderer*>(node.renderer)->~TreeIntermediateRenderer();
    m_LegacyNodes.clear();
    m_LegacyBounds.clear();
    m_LODNodes.clear();
    m_LODBounds.clear();
    m_RendererAllocator.purge();
    for (LODTreeInstanceData& data : m_LODInstanceData)
    {
        // The local wind was made through the wind manager and goes back to it, whereas the sheets
        // are released by their own count.
        if (data.localWind != nullptr)
            SpeedTreeWindManager::GetInstance().DeleteLocalWind(data.localWind);
        data.localWind = nullptr;
        data.ReleaseWindProperties();
    }
    m_LODInstanceData.clear();
    // Null when the constructor stopped early for want of a usable prototype.
    if (m_OwnLODGroupManager != nullptr)
        m_OwnLODGroupManager->ClearInternalArrays();
    m_TreeToSceneNode.clear();
    m_MeshTrees.clear();
}

// Tells the renderer where the terrain's baked probes start and how many there are. The values are
// stored before the walk because ApplyProbeRule reads them from the members, and they also serve
// renderers added later through AddLODNode.
void TreeRenderer::UpdateProbeIndex(int offset, int count)
{
    if (offset == m_ProbeOffset && count == m_ProbeCount)
        return;
    m_ProbeOffset = offset;
    m_ProbeCount = count;
    for (SceneNode& node : m_LegacyNodes)
        ApplyProbeRule(*static_cast<TreeIntermediateRenderer*>(node.renderer));
    for (SceneNode& node : m_LODNodes)
        ApplyProbeRule(*static_cast<TreeIntermediateRenderer*>(node.renderer));
}

// Appends the renderers for scene culling: the legacy trees the last Render left in m_MeshTrees,
// so Render has to come first, and every LOD-group node, whose LOD is chosen by mask later. nodes
// and bounds are filled in step.
void TreeRenderer::CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds)
{
    for (unsigned tree : m_MeshTrees)
    {
        if (tree >= m_TreeToSceneNode.size())
            continue;
        const int node = m_TreeToSceneNode[tree];
        if (node < 0 || size_t(node) >= m_LegacyNodes.size())
            continue;
        nodes.push_back(m_LegacyNodes[size_t(node)]);
        bounds.push_back(m_LegacyBounds[size_t(node)]);
    }
    for (size_t i = 0; i < m_LODNodes.size(); ++i)
    {
        nodes.push_back(m_LODNodes[i]);
        bounds.push_back(m_LODBounds[i]);
    }
    // Clearing the flags lets ComputeWindProperties work out each tree's wind again, once after
    // every collection.
    for (LODTreeInstanceData& data : m_LODInstanceData)
        data.flags = 0;
}

// Updates the wind of visible renderers just before they are drawn. done carries over between
// calls, so a renderer in several visible lists is handled once. The nodes must be ones made here,
// as the renderer is cast without a type test. Legacy trees need nothing, since Render has already
// filled their sheets.
void TreeRenderer::WillRenderTrees(const IndexList& visible, const SceneNode* nodes, dynamic_array<bool>& done)
{
    for (int32_t i = 0; i < visible.size; ++i)
    {
        const uint32_t index = visible[i];
        if (index >= done.size() || done[index])
            continue;
        TreeIntermediateRenderer* renderer = static_cast<TreeIntermediateRenderer*>(nodes[index].renderer);
        if (renderer != nullptr && renderer->GetKind() == TreeIntermediateRenderer::kLOD)
            static_cast<LODTreeInstanceRenderer*>(renderer)->UpdateWind();
        else if (renderer != nullptr && renderer->GetKind() == TreeIntermediateRenderer::kBillboard)
            static_cast<BillboardTreeInstanceRenderer*>(renderer)->UpdateWind();
        done[index] = true;
    }
}

// The first caller after a collection ticks the wind and fills both sheets, whichever one it asked
// for; later callers for the same tree only read the result. Mesh parts and billboard therefore
// move with the same wind state.
TreeRenderer::WindProperties TreeRenderer::ComputeWindProperties(int windIndex, bool forBillboard)
{
    if (windIndex < 0 || size_t(windIndex) >= m_LODInstanceData.size() || m_LODInstanceData[size_t(windIndex)].windAsset == nullptr)
        return WindProperties{nullptr, false, 0.0f};
    LODTreeInstanceData& data = m_LODInstanceData[size_t(windIndex)];
    if ((data.flags & kWindComputed) == 0)
    {
        SpeedTreeWindManager& manager = SpeedTreeWindManager::GetInstance();
        // May return null. The sheets are filled even then, with a null wind, and the missing
        // kWindPresent flag reports it to the caller.
        const SpeedTreeWind* wind = manager.TickWind(data.windTimes, data.localWind, data.worldBounds, *data.windAsset);
        if (wind != nullptr)
            data.flags |= kWindPresent;
        data.flags |= kWindComputed;
        if (data.meshWindProperties != nullptr)
            manager.FillWindProperties(*data.meshWindProperties, false, wind, data.windTimes);
        if (data.billboardWindProperties != nullptr)
            manager.FillWindProperties(*data.billboardWindProperties, true, wind, data.windTimes);
    }
    return WindProperties{forBillboard ? data.billboardWindProperties : data.meshWindProperties, (data.flags & kWindPresent) != 0,
                          data.windTimes.m_Times[0]};
}

// Moves the existing renderers of one changed tree; it creates and destroys none. The new values
// are read from the database, so the instance must be written there before the call.
void TreeRenderer::TreeUpdated(int index)
{
    m_TreeUpdatedCount++;
    if (m_Database == nullptr || index < 0 || size_t(index) >= m_TreeToSceneNode.size() || size_t(index) >= m_Database->GetInstances().size())
        return;
    const int first = m_TreeToSceneNode[size_t(index)];
    if (first == -1)
        return;
    const TreeInstance& tree = m_Database->GetInstances()[size_t(index)];
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    if (tree.index < 0 || size_t(tree.index) >= prototypes.size())
        return;
    const TreeDatabase::Prototype& prototype = prototypes[size_t(tree.index)];
    const Vector3f position = GetTreePosition(tree);
    const AABB box = GetTreeBounds(tree);
    const bool disabled = IsDisabled(tree);
    LODGroup* group = prototype.GetLODGroup();
    if (group != nullptr)
    {
        if (size_t(first) >= m_LODNodes.size())
            return;
        TreeIntermediateRenderer* head = static_cast<TreeIntermediateRenderer*>(m_LODNodes[size_t(first)].renderer);
        // Guards against a tree whose own nodes could not be made, where the entry leads to
        // another tree's node.
        if (head->GetTreeIndex() != index)
            return;
        const int windIndex = head->GetKind() == TreeIntermediateRenderer::kLOD ? static_cast<LODTreeInstanceRenderer*>(head)->GetWindIndex()
                                                                                 : static_cast<BillboardTreeInstanceRenderer*>(head)->GetWindIndex();
        // The wind is computed from this world box, so it has to follow the tree.
        if (windIndex >= 0 && size_t(windIndex) < m_LODInstanceData.size())
            m_LODInstanceData[size_t(windIndex)].worldBounds = AABB(box.GetCenter() + position, box.GetExtent());
        m_OwnLODGroupManager->UpdateLODGroupParameters(m_LODNodes[size_t(first)].lodGroupIndex, *group, position, group->GetSize() * LODScaleFactor(tree));
        Matrix4x4f instance;
        prototype.GetTreeInstanceMatrix(instance, position, tree, false);
        // Runs over the tree's consecutive nodes and stops at the first that belongs to another
        // tree.
        for (size_t n = size_t(first); n < m_LODNodes.size(); ++n)
        {
            TreeIntermediateRenderer* renderer = static_cast<TreeIntermediateRenderer*>(m_LODNodes[n].renderer);
            if (renderer->GetTreeIndex() != index)
                break;
            m_LODNodes[n].disable = disabled;
            if (renderer->GetKind() == TreeIntermediateRenderer::kLOD)
            {
                // The renderer keeps its place inside the prefab.
                LODTreeInstanceRenderer* lod = static_cast<LODTreeInstanceRenderer*>(renderer);
                Matrix4x4f matrix = instance;
                matrix *= lod->GetLocalMatrix();
                m_LODBounds[n] = renderer->UpdateTransform(matrix, renderer->GetTransformInfoNoUpdate().localAABB);
            }
            else
            {
                // Comes after the general assignment above, so that a billboard without a material
                // is disabled even when the tree itself is enabled.
                if (static_cast<Material*>(renderer->GetMaterial(0)) == nullptr)
                    m_LODNodes[n].disable = true;
                Matrix4x4f upright;
                prototype.GetTreeInstanceMatrix(upright, position, tree, true);
                m_LODBounds[n] = renderer->UpdateTransform(upright, box);
            }
        }
        return;
    }
    if (size_t(first) >= m_LegacyNodes.size())
        return;
    m_LegacyNodes[size_t(first)].disable = disabled;
    Matrix4x4f matrix;
    matrix.SetTranslate(position);
    m_LegacyBounds[size_t(first)] = static_cast<TreeIntermediateRenderer*>(m_LegacyNodes[size_t(first)].renderer)->UpdateTransform(matrix, box);
}

// Follows meshes that were replaced or destroyed since the last frame. The renderers are walked
// only when some prototype's mesh differs, so an ordinary frame costs one comparison per
// prototype.
void TreeRenderer::UpdateLegacyMeshPointers()
{
    if (m_Database == nullptr)
        return;
    bool changed = false;
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    for (size_t p = 0; p < m_PrototypeInfos.size() && p < prototypes.size(); ++p)
    {
        Mesh* mesh = prototypes[p].GetLegacyMesh();
        changed |= mesh != m_PrototypeInfos[p].legacyMesh;
        m_PrototypeInfos[p].legacyMesh = mesh;
    }
    if (!changed)
        return;
    const std::vector<TreeInstance>& trees = m_Database->GetInstances();
    for (SceneNode& node : m_LegacyNodes)
    {
        TreeIntermediateRenderer* renderer = static_cast<TreeIntermediateRenderer*>(node.renderer);
        const int p = trees[size_t(renderer->GetTreeIndex())].index;
        renderer->SetMesh(p >= 0 && size_t(p) < m_PrototypeInfos.size() ? m_PrototypeInfos[size_t(p)].legacyMesh : nullptr);
    }
}

namespace
{
    // Resolves every prototype info's reference again; true when a pointer changed.
    template<class T>
    bool ResolveAgain(std::vector<TreeRenderer::PrototypeInfo>& infos, PPtr<T> TreeRenderer::PrototypeInfo::*reference,
                      T* TreeRenderer::PrototypeInfo::*resolved)
    {
        bool changed = false;
        for (TreeRenderer::PrototypeInfo& info : infos)
        {
            T* object = info.*reference;
            // The operator does not stop early, so every info is brought up to date even after the
            // first difference.
            changed |= object != info.*resolved;
            info.*resolved = object;
        }
        return changed;
    }
}

// Needs no test of m_Database: without one the infos are empty and nothing counts as changed. The
// wind entries hold raw pointers of their own, which are replaced here before
// ComputeWindProperties reads them.
void TreeRenderer::UpdateWindAssetPointers()
{
    if (!ResolveAgain(m_PrototypeInfos, &PrototypeInfo::windAsset, &PrototypeInfo::windAssetPtr))
        return;
    for (LODTreeInstanceData& data : m_LODInstanceData)
        data.windAsset = data.prototypeIndex < m_PrototypeInfos.size() ? m_PrototypeInfos[data.prototypeIndex].windAssetPtr : nullptr;
}

// Only billboard nodes keep a raw pointer to the asset, so nodes of the other kind are passed
// over.
void TreeRenderer::UpdateBillboardAssetPointers()
{
    if (m_Database == nullptr || !ResolveAgain(m_PrototypeInfos, &PrototypeInfo::billboardAsset, &PrototypeInfo::billboardAssetPtr))
        return;
    const std::vector<TreeInstance>& trees = m_Database->GetInstances();
    for (SceneNode& node : m_LODNodes)
    {
        TreeIntermediateRenderer* renderer = static_cast<TreeIntermediateRenderer*>(node.renderer);
        if (renderer->GetKind() != TreeIntermediateRenderer::kBillboard)
            continue;
        const int p = trees[size_t(renderer->GetTreeIndex())].index;
        static_cast<BillboardTreeInstanceRenderer*>(renderer)->SetBillboardAsset(
            p >= 0 && size_t(p) < m_PrototypeInfos.size() ? m_PrototypeInfos[size_t(p)].billboardAssetPtr : nullptr);
    }
}

// --- The pass ---

namespace
{
    ProfilerInformation gTreesRenderPass("Terrain.Trees.Render", 0);
    const int kTreeLightCount = 4;
    const float kTreeDegToRad = 3.14159265358979f / 180.0f;
}

// 1 for a full mesh down to 0 for a tree handed over to its billboard, eased at both ends. With
// fadeEnd 70 and crossFade 20, distance 50 gives 1, distance 60 gives x = 0.5 and 0.5, and
// distance 65 gives x = 0.25 and about 0.16.
float TreeRenderer::MeshTreeFade(float d, float fadeEnd, float crossFade)
{
    // Without a cross fade there is no range to divide by; such trees stay full meshes up to the
    // fade end.
    if (std::fabs(crossFade) <= 1e-6f)
        return 1.0f;
    float x = (fadeEnd - d) / crossFade;
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    return 3.0f * x * x - 2.0f * x * x * x;
}

// Combines a steady lean with a noisy sway. The lean turns about the horizontal axis at right
// angles to the wind, 7 degrees per unit of bend and wind strength: bend 1 and strength 2 lean 14
// degrees. The result depends on the arguments alone, and x and z keep neighbouring trees from
// moving in step.
Matrix4x4f TreeRenderer::BendMatrix(const Vector4f& wind, float bend, float x, float z, float t)
{
    Vector3f axis(wind.z, 0.0f, -wind.x);
    const float length = Magnitude(axis);
    const float noise1 = PerlinNoise::Noise(x * 0.22f - t * 4.7f, x * 9.005f);
    const float noise2 = PerlinNoise::Noise(z * 0.22f - t * 4.3f, z * 9.005f);
    const float a = bend * kTreeDegToRad * wind.w;
    // Maps noise from -0.69..0.793 to 0..1, so the sway goes one way instead of around zero. It
    // reaches about 0.7 degrees about x and 0.5 about z, times bend and wind.w.
    const Quaternionf q1 = EulerToQuaternion(Vector3f((noise1 + 0.69f) / 1.483f * 0.7f * a, 0.0f, (noise2 + 0.69f) / 1.483f * 0.5f * a), math::kOrderZXY);
    Quaternionf q = Quaternionf::identity();
    // An axis of no length cannot be normalised, so in still air only the sway is left.
    if (length > 1e-5f)
        q = AxisAngleToQuaternionSafe(axis / length, bend * 7.0f * kTreeDegToRad * length);
    q *= q1;
    Matrix4x4f matrix;
    matrix.SetTRS(Vector3f::zero, q, Vector3f(1.0f, 1.0f, 1.0f));
    return matrix;
}

// Brings the private LOD manager in line with the global settings, which may change at any time,
// and moves the LOD nodes to a new layer. It compares with the layer of the previous Render.
void TreeRenderer::RenderLODTrees(const Camera&, int layer)
{
    if (m_OwnLODGroupManager != nullptr)
    {
        const LODGroupManager& global = ::GetLODGroupManager();
        m_OwnLODGroupManager->SetLODBias(global.GetLODBias());
        m_OwnLODGroupManager->SetMaximumLOD(global.GetMaximumLOD());
        m_OwnLODGroupManager->SetFollowingLOD(global.GetFollowingLOD());
    }
    if (layer != m_CurrentLayer)
        for (SceneNode& node : m_LODNodes)
            node.layer = layer;
}

// Fills the sheet shared by all billboard draws. The axes are those of the camera the imposters
// were rendered with, taken from the matrix columns, so it runs after UpdateImposters. Squash and
// tilt travel in the unused fourth components of the up vector and the position.
void TreeRenderer::UpdateShaderProps(const Camera& camera, float sqrTreeDistance)
{
    if (m_ImposterTexture == nullptr || !m_ImposterTexture->m_Supported)
        return;
    float tilt = 0.0f, squash = 0.0f;
    m_ImposterTexture->GetBillboardParams(tilt, squash);
    const Matrix4x4f& m = m_ImposterTexture->m_CameraToWorld;
    const Vector3f position = camera.GetGameObject().GetComponentTransform().GetPosition();
    ShaderPropertySheet& sheet = *m_BillboardProperties;
    sheet.Clear(true);
    sheet.ReservePropertyCount(5);
    sheet.SetVector(Prismel::FastPropertyName("_TreeBillboardCameraRight"), Vector4f(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0), 0.0f));
    sheet.SetVector(Prismel::FastPropertyName("_TreeBillboardCameraUp"), Vector4f(m.Get(0, 1), m.Get(1, 1), m.Get(2, 1), squash));
    sheet.SetVector(Prismel::FastPropertyName("_TreeBillboardCameraFront"), Vector4f(m.Get(0, 2), m.Get(1, 2), m.Get(2, 2), 0.0f));
    sheet.SetVector(Prismel::FastPropertyName("_TreeBillboardCameraPos"), Vector4f(position.x, position.y, position.z, tilt));
    sheet.SetVector(Prismel::FastPropertyName("_TreeBillboardDistances"), Vector4f(sqrTreeDistance, 0.0f, 0.0f, 0.0f));
    sheet.ComputeHash();
}

// One frame for one camera: refresh the renderers, sort the trees, publish the lights, queue the
// billboards, then fill the property sheets of the mesh trees. The mesh trees are not drawn here;
// they wait in m_MeshTrees for CollectTreeRenderers.
void TreeRenderer::Render(const Camera& camera, const std::vector<Light*>& lights, float treeDistance, float billboardStart, float crossFade,
                          int, int layer)
{
    m_RenderCount++;
    if (m_Database == nullptr)
        return;
    PROFILER_AUTO(gTreesRenderPass, nullptr);
    if (m_NeedsRepopulate)
    {
        // PopulateRenderers only appends, so the old renderers go first. It also resolves the
        // asset pointers, which is why the three updates are needed only in the other branch.
        ClearRenderers();
        PopulateRenderers();
        m_NeedsRepopulate = false;
    }
    else
    {
        UpdateWindAssetPointers();
        UpdateBillboardAssetPointers();
        UpdateLegacyMeshPointers();
    }
    RenderLODTrees(camera, layer);
    // Stored after RenderLODTrees, which needs the old value to see that the layer has changed.
    m_CurrentLayer = layer;
    Plane planes[kFrustumPlaneCount];
    ExtractProjectionPlanes(camera.GetWorldToClipMatrix(), planes);
    // No legacy-mesh trees, so the LOD nodes updated above are all there is to show.
    if (m_TreeBinaryTree == nullptr)
    {
        m_MeshTrees.clear();
        return;
    }
    static const Prismel::FastPropertyName kMainTex("_MainTex");
    // Support for render textures can change while running; the imposters are then remade and the
    // material pointed at the new texture.
    if (GetGraphicsCaps().supportsRenderTextures != m_ImposterTexture->m_Supported)
    {
        KORVI_DELETE(m_ImposterTexture, kMemTerrain);
        m_ImposterTexture = KORVI_NEW(ImposterRenderTexture, kMemTerrain)(*m_Database);
        if (m_BillboardMaterial != nullptr && m_BillboardMaterial->HasProperty(kMainTex))
            m_BillboardMaterial->SetTexture(kMainTex, m_ImposterTexture->GetTargetTexture());
    }
    const bool imposters = m_ImposterTexture->m_Supported;
    if (!imposters)
    {
        // Without imposters no billboard may appear. Making the tree distance equal to the fade
        // end does this: RenderRecurse drops whatever lies beyond before it can choose a quad or a
        // batch.
        crossFade = 0.0f;
        treeDistance = billboardStart;
    }
    else
    {
        billboardStart = std::min(billboardStart, treeDistance);
        crossFade = crossFade < 0.0f ? 0.0f : crossFade;
    }
    // Keeps the fade end within the tree distance. With tree distance 100, start 80 and a cross
    // fade of 30, the fade shrinks to 20 and ends at 100.
    crossFade = std::min(crossFade, treeDistance - billboardStart);
    const float fadeEnd = billboardStart + crossFade;
    const Transform& cameraTransform = camera.GetGameObject().GetComponentTransform();
    const Vector3f cameraPosition = cameraTransform.GetPosition();
    const Vector3f cameraForward = RotateVectorByQuat(cameraTransform.GetRotation(), Vector3f(0.0f, 0.0f, 1.0f));

    const int colorSpace = GetActiveColorSpace();
    // The billboard vertices carry colours converted for the old space. The cleanup has to come
    // before BeginBatchFrame, which would otherwise carry the old batches on.
    if (colorSpace != m_ColorSpace)
    {
        m_ColorSpace = colorSpace;
        CleanupBillboardMeshes();
    }
    dynamic_array<unsigned> nearBillboards(kMemTempAlloc);
    BeginBatchFrame();
    RenderRecurse(m_TreeBinaryTree, planes, nearBillboards, cameraPosition, fadeEnd * fadeEnd, treeDistance * treeDistance);
    EndBatchFrame();
    std::vector<TreeInstance>& trees = m_Database->GetInstances();
    // Far to near, using the distances RenderRecurse has just written. BuildNearBillboardMeshes
    // keeps this order in its quads.
    std::sort(nearBillboards.begin(), nearBillboards.end(), TreeInstanceIndexSorter(trees));

    // Slots without a light stay at zero, so the shader arrays always have their full length and
    // keep nothing from an earlier frame.
    Vector4f directions[kTreeLightCount], colors[kTreeLightCount];
    for (int i = 0; i < kTreeLightCount; ++i)
    {
        directions[i] = Vector4f(0, 0, 0, 0);
        colors[i] = Vector4f(0, 0, 0, 0);
        if (size_t(i) >= lights.size() || lights[size_t(i)] == nullptr)
            continue;
        const Light& light = *lights[size_t(i)];
        const Vector3f forward = RotateVectorByQuat(light.GetGameObject().GetComponentTransform().GetRotation(), Vector3f(0.0f, 0.0f, 1.0f));
        // The negated forward vector points from the tree towards the light.
        directions[i] = Vector4f(-forward.x, -forward.y, -forward.z, 0.0f);
        const ColorRGBAf& c = light.GetLightData().m_ColorLinear;
        colors[i] = Vector4f(c.r, c.g, c.b, c.a);
    }
    if (g_SharedPassContext != nullptr)
    {
        ShaderPropertySheet& globals = g_SharedPassContext->properties;
        globals.SetArrayProperty(Prismel::FastPropertyName("_TerrainTreeLightDirections"), ShaderPropertySheet::kPropertyVector, directions,
                                 sizeof(Vector4f), kTreeLightCount);
        globals.SetArrayProperty(Prismel::FastPropertyName("_TerrainTreeLightColors"), ShaderPropertySheet::kPropertyVector, colors, sizeof(Vector4f),
                                 kTreeLightCount);
    }

    // UpdateImposters stands before the material tests so that it runs even when there is no
    // material; the texture is set again only when it reports a change.
    if (imposters && m_ImposterTexture->UpdateImposters(camera) && m_BillboardMaterial != nullptr && m_BillboardMaterial->HasProperty(kMainTex))
        m_BillboardMaterial->SetTexture(kMainTex, m_ImposterTexture->GetTargetTexture());
    UpdateShaderProps(camera, treeDistance * treeDistance);

    Camera* drawCamera = const_cast<Camera*>(&camera);
    const PPtr<Material> billboardMaterial(m_BillboardMaterial);
    for (TreeBinaryTree* node : m_BatchedNodes)
    {
        if (node->batchMesh == nullptr)
            continue;
        // The vertices already hold world positions, hence the identity matrix. The draw is tied
        // to this camera, as the choice of leaves and the order of their quads hold for it alone.
        if (MeshIntermediateRenderer* draw = AddMeshIntermediateRenderer(Matrix4x4f::identity, node->batchMesh, billboardMaterial, layer, kShadowCastingOn,
                                                                          true, 0, drawCamera))
            draw->CopyCustomPropertiesFrom(*m_BillboardProperties);
    }
    if (imposters && !nearBillboards.empty())
    {
        const size_t meshes = BuildNearBillboardMeshes(nearBillboards);
        for (size_t m = 0; m < meshes; ++m)
            if (MeshIntermediateRenderer* draw = AddMeshIntermediateRenderer(Matrix4x4f::identity, m_NearBillboardMeshes[m], billboardMaterial, layer,
                                                                              kShadowCastingOn, true, 0, drawCamera))
                draw->CopyCustomPropertiesFrom(*m_BillboardProperties);
    }

    // The mesh trees inside the fade end.
    TimeManager* time = GetTimeManagerPtr();
    const float t = time != nullptr ? float(time->GetTimeSinceLevelLoad()) : 0.0f;
    float squashFactor = 1.0f;
    if (imposters)
    {
        float tilt = 0.0f;
        m_ImposterTexture->GetBillboardParams(tilt, squashFactor);
    }
    // Removes the far trees that RenderRecurse put into this list after a failed frustum test, and
    // trees without a scene node. It also drops indices beyond the table, which makes the
    // unchecked lookup in the loop below valid.
    const CollectedTreeIndexFilter drop(fadeEnd * fadeEnd, trees, m_TreeToSceneNode);
    m_MeshTrees.erase(std::remove_if(m_MeshTrees.begin(), m_MeshTrees.end(), drop), m_MeshTrees.end());
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    static const Prismel::FastPropertyName kBend("_TerrainEngineBendTree"), kColor("_TreeInstanceColor"), kScale("_TreeInstanceScale"),
        kSquashNormal("_SquashPlaneNormal"), kSquashAmount("_SquashAmount"), kWind("_Wind");
    for (unsigned index : m_MeshTrees)
    {
        const int nodeIndex = m_TreeToSceneNode[index];
        if (nodeIndex < 0 || size_t(nodeIndex) >= m_LegacyNodes.size())
            continue;
        const TreeInstance& tree = trees[index];
        const TreeDatabase::Prototype& p = prototypes[size_t(tree.index)];
        LegacyTreeInstanceRenderer& renderer = *static_cast<LegacyTreeInstanceRenderer*>(m_LegacyNodes[size_t(nodeIndex)].renderer);
        const float fade = MeshTreeFade(std::sqrt(tree.sqrCameraDistance), fadeEnd, crossFade);
        const Vector3f position = GetTreePosition(tree);
        // A box around the tree's base with the scaled half size of its prototype, used to ask how
        // much wind reaches it.
        const AABB windBox(position, Vector3f(tree.widthScale * p.bounds.GetExtent().x, tree.heightScale * p.bounds.GetExtent().y,
                                              tree.widthScale * p.bounds.GetExtent().z));
        const Vector4f wind = WindManager::GetInstance().ComputeWindForce(windBox);
        // Integer product of two bytes in which 255 leaves the other factor unchanged: 255 * 256
        // >> 8 is 255, and 200 with a lightmap value of 127 gives 200 * 128 >> 8 = 100.
        const ColorRGBA32 tint(uint8_t((tree.color.r * (tree.lightmapColor.r + 1)) >> 8), uint8_t((tree.color.g * (tree.lightmapColor.g + 1)) >> 8),
                               uint8_t((tree.color.b * (tree.lightmapColor.b + 1)) >> 8), uint8_t((tree.color.a * (tree.lightmapColor.a + 1)) >> 8));
        const ColorRGBAf color = tint.ToColorRGBAf();
        // The bending fades out together with the mesh, so a tree stands still by the time its
        // billboard takes over.
        const float bend = fade * p.bendFactor;

        ShaderPropertySheet& sheet = renderer.GetWritableSharedProperties();
        sheet.ReservePropertyCount(6);
        sheet.SetMatrix(kBend, BendMatrix(wind, bend, position.x, position.z, t));
        sheet.SetVector(kColor, Vector4f(color.r, color.g, color.b, color.a), ShaderPropertySheet::kSetFlagSRGB);
        sheet.SetVector(kScale, Vector4f(tree.widthScale * p.scale.x, tree.heightScale * p.scale.y, tree.widthScale * p.scale.z, 1.0f));
        sheet.SetVector(kSquashNormal, Vector4f(cameraForward.x, cameraForward.y, cameraForward.z, tree.widthScale * p.billboardWidth * 0.5f * squashFactor));
        // Runs from 1 for a full mesh to 0.04 at the fade end, so the flattened mesh keeps a
        // little depth; a fade of 0.5 gives 0.52.
        sheet.SetFloat(kSquashAmount, fade + (1.0f - fade) * 0.04f);
        sheet.SetVector(kWind, wind);
        // Comes after the last property is set, so that the hash covers the values the renderer is
        // given on the next line.
        sheet.ComputeHash();
        renderer.AssignExternalCustomProperties(&sheet);
        renderer.Update(fade >= 1.0f);
        m_LegacyNodes[size_t(nodeIndex)].layer = layer;
    }
}
