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
#include "Runtime/Terrain/ImposterRenderTexture.h"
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
    const int kTreeCellAbove = 4;

    bool AnyUsablePrototype(const TreeDatabase& database)
    {
        for (const TreeDatabase::Prototype& prototype : database.GetPrototypes())
            if (prototype.kind != TreeDatabase::kTreeKindNone)
                return true;
        return false;
    }

    float SqrHorizontalDistance(const MinMaxAABB& box, const Vector3f& p)
    {
        const float dx = p.x < box.GetMin().x ? box.GetMin().x - p.x : (p.x > box.GetMax().x ? p.x - box.GetMax().x : 0.0f);
        const float dz = p.z < box.GetMin().z ? box.GetMin().z - p.z : (p.z > box.GetMax().z ? p.z - box.GetMax().z : 0.0f);
        return dx * dx + dz * dz;
    }

    Mesh* NewBillboardMesh(const char* name)
    {
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        mesh->SetHideFlags(kTreeRendererHideFlags);
        mesh->SetName(name);
        return mesh;
    }

    void StoreQuadIndices(Mesh& mesh, const dynamic_array<unsigned>& quadOrder)
    {
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        indices.resize_uninitialized(quadOrder.size() * 6);
        for (size_t i = 0; i < quadOrder.size(); ++i)
        {
            const uint16_t q = uint16_t(quadOrder[i] * 4);
            uint16_t* at = indices.data() + i * 6;
            at[0] = q, at[1] = uint16_t(q + 1), at[2] = uint16_t(q + 2), at[3] = uint16_t(q + 2), at[4] = uint16_t(q + 1), at[5] = uint16_t(q + 3);
        }
        mesh.SetIndicesComplex(indices.data(), indices.size(), 0, kPrimitiveTriangles, kBillboardIndexOptions);
    }
}

TreeRenderer::TreeRenderer(TreeDatabase& database, const Vector3f& position)
    : m_Database(nullptr), m_BillboardMaterial(nullptr), m_TerrainSize(Vector3f::zero), m_CurrentLayer(-1), m_TerrainPosition(position),
      m_TreeBinaryTree(nullptr), m_NearBillboardMeshes(kMemTerrain), m_MeshTrees(kMemTerrain), m_BatchedNodes(kMemTerrain),
      m_PreviousBatchedNodes(kMemTerrain), m_ImposterTexture(nullptr), m_ColorSpace(GetActiveColorSpace()), m_NeedsRepopulate(false)
{
    if (!AnyUsablePrototype(database))
        return;
    m_Database = &database;
    if (TerrainData* data = database.GetTerrainData())
        m_TerrainSize = data->GetHeightmap().GetSize();
    m_ImposterTexture = KORVI_NEW(ImposterRenderTexture, kMemTerrain)(database);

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
    static const Prismel::FastPropertyName kMainTex("_MainTex");
    if (m_BillboardMaterial != nullptr && m_BillboardMaterial->HasProperty(kMainTex))
        m_BillboardMaterial->SetTexture(kMainTex, m_ImposterTexture->GetTargetTexture());

    if (!database.GetPrototypes().empty())
        m_TreeBinaryTree = TreeBinaryTreeBuilder::Build(database, m_TerrainPosition, m_TerrainSize, kMaxTreesPerLeaf);
}

TreeRenderer::~TreeRenderer()
{
    CleanupBillboardMeshes();
    if (m_BillboardMaterial != nullptr)
        DestroySingleObject(m_BillboardMaterial);
    KORVI_DELETE(m_TreeBinaryTree, kMemTerrain);
    KORVI_DELETE(m_ImposterTexture, kMemTerrain);
}

void TreeRenderer::ReloadTrees(int maxTreesPerLeaf)
{
    m_ReloadTreesCount++;
    if (m_Database != nullptr)
    {
        // The old leaves take their batches with them.
        m_BatchedNodes.clear();
        m_PreviousBatchedNodes.clear();
        KORVI_DELETE(m_TreeBinaryTree, kMemTerrain);
        m_TreeBinaryTree = TreeBinaryTreeBuilder::Build(*m_Database, m_TerrainPosition, m_TerrainSize, maxTreesPerLeaf);
    }
    m_MeshTrees.clear();
    m_NeedsRepopulate = true;
}

void TreeRenderer::InjectTree(const TreeInstance&)
{
    m_InjectedCount++;
    if (m_Database == nullptr || m_Database->GetInstances().empty())
        return;
    const TreeInstance& tree = m_Database->GetInstances().back();
    const TreeDatabase::Prototypes& prototypes = m_Database->GetPrototypes();
    if (tree.index < 0 || size_t(tree.index) >= prototypes.size() || prototypes[size_t(tree.index)].GetLegacyMesh() == nullptr)
        return;
    if (m_TreeBinaryTree == nullptr || !TreeBinaryTreeBuilder::AddLastTree(*m_TreeBinaryTree, m_TerrainPosition, m_TerrainSize, kMaxTreesPerLeaf))
    {
        m_BatchedNodes.clear();
        m_PreviousBatchedNodes.clear();
        KORVI_DELETE(m_TreeBinaryTree, kMemTerrain);
        m_TreeBinaryTree = TreeBinaryTreeBuilder::Build(*m_Database, m_TerrainPosition, m_TerrainSize, kMaxTreesPerLeaf);
    }
}

void TreeRenderer::RenderRecurse(TreeBinaryTree* node, const Plane* planes, dynamic_array<unsigned>& nearBillboards, const Vector3f& camera,
                                 float sqrFadeEnd, float sqrTreeDistance)
{
    if (node == nullptr)
        return;
    const float d2 = SqrHorizontalDistance(node->bounds, camera);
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
    if (d2 <= sqrFadeEnd)
    {
        for (unsigned index : node->instances)
        {
            TreeInstance& tree = trees[index];
            const Vector3f position = GetTreePosition(tree);
            const float dx = position.x - camera.x, dz = position.z - camera.z;
            tree.sqrCameraDistance = dx * dx + dz * dz;
            if (!(tree.sqrCameraDistance < sqrTreeDistance))
                continue;
            if (tree.sqrCameraDistance < sqrFadeEnd)
            {
                m_MeshTrees.push_back(index);
                continue;
            }
            MinMaxAABB box;
            TreeBinaryTreeBuilder::EncapsulateBounds(box, tree, prototypes, m_TerrainPosition, m_TerrainSize);
            if (IntersectAABBFrustumFull(AABB(box), planes))
                nearBillboards.push_back(index);
            else
                m_MeshTrees.push_back(index);
        }
        return;
    }
    if (!IntersectAABBFrustumFull(AABB(node->bounds), planes))
        return;
    const MinMaxAABB& box = node->bounds;
    const int column = camera.x > box.GetMax().x ? 2 : (camera.x > box.GetMin().x ? 1 : 0);
    const int row = camera.z > box.GetMax().z ? 0 : (camera.z > box.GetMin().z ? 3 : 6);
    node->requestedSortCell = column + row;
    RenderBatch(*node, d2);
    if (node->requestedSortCell == node->batchSortCell || node->batchMesh == nullptr)
        return;
    node->batchSortCell = node->requestedSortCell;
    struct Keyed { float key; unsigned quad; };
    dynamic_array<Keyed> order(kMemTempAlloc);
    order.resize_uninitialized(node->instances.size());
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

void TreeRenderer::RenderBatch(TreeBinaryTree& node, float)
{
    if (node.batchState == TreeBinaryTree::kBatchNone)
    {
        node.DestroyBatch();
        node.batchMesh = NewBillboardMesh("tree billboard");
        GenerateBillboardMesh(*node.batchMesh, node.instances, false);
        node.batchSortCell = -1;
    }
    node.batchState = TreeBinaryTree::kBatchDrawn;
    m_BatchedNodes.push_back(&node);
}

void TreeRenderer::BeginBatchFrame()
{
    m_PreviousBatchedNodes.swap(m_BatchedNodes);
    m_BatchedNodes.clear();
    for (TreeBinaryTree* node : m_PreviousBatchedNodes)
        if (node->batchState == TreeBinaryTree::kBatchDrawn)
            node->batchState = TreeBinaryTree::kBatchNotDrawnYet;
    m_MeshTrees.clear();
}

void TreeRenderer::EndBatchFrame()
{
    for (TreeBinaryTree* node : m_PreviousBatchedNodes)
    {
        if (node->batchState != TreeBinaryTree::kBatchNotDrawnYet)
            continue;
        node->DestroyBatch();
        node->batchState = TreeBinaryTree::kBatchNone;
    }
    m_PreviousBatchedNodes.clear();
}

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
    for (Mesh*& mesh : m_NearBillboardMeshes)
        if (mesh != nullptr)
            DestroySingleObject(mesh);
    m_NearBillboardMeshes.clear();
}

void TreeRenderer::GenerateBillboardMesh(Mesh& mesh, const dynamic_array<unsigned>& trees, bool withIndices, size_t first, size_t count)
{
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
        ColorRGBAf color(c.r * l.r, c.g * l.g, c.b * l.b, c.a * l.a);
        if (linear)
            color = ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b), color.a);
        const ColorRGBA32 packed(NormalizedToByte(color.r), NormalizedToByte(color.g), NormalizedToByte(color.b), NormalizedToByte(color.a));

        const float w = tree.widthScale * p.scale.x, h = tree.heightScale * p.scale.y;
        const float size = std::max(p.boundsHeight, p.billboardWidth);
        const float half = size * w * 0.5f, halfWidth = p.billboardWidth * w * 0.5f;
        const float bottom = -h * ((p.boundsHeight - p.boundsTop) + (size - p.boundsHeight) * 0.5f);
        const float top = h * (p.boundsTop + (size - p.boundsHeight) * 0.5f);
        const size_t v = k * 4;
        for (size_t i = 0; i < 4; ++i)
        {
            positions[v + i] = position;
            colors[v + i] = packed;
        }
        uv0[v + 0] = Vector2f(area.x, -half), uv1[v + 0] = Vector2f(-halfWidth, bottom);
        uv0[v + 1] = Vector2f(area.x + area.width, -half), uv1[v + 1] = Vector2f(halfWidth, bottom);
        uv0[v + 2] = Vector2f(area.x, half), uv1[v + 2] = Vector2f(-halfWidth, top);
        uv0[v + 3] = Vector2f(area.x + area.width, half), uv1[v + 3] = Vector2f(halfWidth, top);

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
    mesh.SetBounds(count != 0 ? AABB(bounds) : AABB(m_TerrainPosition, Vector3f::zero));
    mesh.SetChannelsDirty(kBillboardChannels, withIndices);
}

size_t TreeRenderer::BuildNearBillboardMeshes(const dynamic_array<unsigned>& nearBillboards)
{
    const size_t needed = (nearBillboards.size() + kMaxQuadsPerBillboardMesh - 1) / kMaxQuadsPerBillboardMesh;
    while (m_NearBillboardMeshes.size() < needed)
    {
        Mesh* mesh = NewBillboardMesh("tree near billboards");
        mesh->MarkDynamic();
        m_NearBillboardMeshes.push_back(mesh);
    }
    for (size_t m = 0; m < needed; ++m)
        GenerateBillboardMesh(*m_NearBillboardMeshes[m], nearBillboards, true, m * kMaxQuadsPerBillboardMesh, kMaxQuadsPerBillboardMesh);
    return needed;
}
