/*
 * Turns single trees into render nodes for the scene. The three renderer classes hold pointers to
 * data owned elsewhere (the TreeRenderer, a mesh, a material array, a billboard asset), so that
 * data must outlive them. Construction sets flags and sizes, UpdateTransform later moves a
 * renderer, and UpdateWind fetches the wind sheet from the owner. UpdateWind has to run before
 * AddAsRenderNode for a node to carry the current wind, because batching and billboard wind time
 * come from its result. A renderer with no mesh or billboard asset answers -1 and adds no node.
 */
#include "Runtime/Terrain/TreeIntermediateRenderer.h"
#include <cstddef>
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TreeRenderer.h"

ForwardLinearAllocator* TreeIntermediateRenderer::s_Allocator = nullptr;

// The renderers hold a vtable pointer and matrices: every allocation takes
// the strictest fundamental alignment, whatever the host's pointer size.
static_assert(alignof(LegacyTreeInstanceRenderer) <= TreeIntermediateRenderer::kAlignment, "tree renderers fit the allocator's alignment");
static_assert(alignof(LODTreeInstanceRenderer) <= TreeIntermediateRenderer::kAlignment, "tree renderers fit the allocator's alignment");
static_assert(alignof(BillboardTreeInstanceRenderer) <= TreeIntermediateRenderer::kAlignment, "tree renderers fit the allocator's alignment");
static_assert(int(TreeIntermediateRenderer::kAlignment) <= int(ForwardLinearAllocator::kBlockAlignment), "blocks are aligned for the renderers");

// Being noexcept matters: when this returns null, the new expression skips the constructor and
// yields null itself, which is what TreeRenderer tests after each new.
void* TreeIntermediateRenderer::operator new(size_t size) noexcept
{
    if (s_Allocator == nullptr)
        return nullptr;
    return s_Allocator->allocate(size, kAlignment);
}

bool TreeMaterialHasNoWind(const Material* material)
{
    if (material == nullptr)
        return true;
    static const Prismel::FastPropertyName kWindQuality("_WindQuality");
    const KorviPropertySheet::FloatMap& floats = material->GetSavedProperties().m_Floats;
    const KorviPropertySheet::FloatMap::const_iterator found = floats.find(kWindQuality);
    // An exact comparison: any stored value other than 0, such as 0.5, counts as wind.
    return found == floats.end() || found->second == 0.0f;
}

// The layer lives in the owner, so one assignment there changes the answer for all its trees.
// Scene nodes hold their own copy, which the owner rewrites separately.
int TreeIntermediateRenderer::GetLayer() const
{
    return m_TreeRenderer->m_CurrentLayer;
}

uint32_t TreeIntermediateRenderer::GetLayerMask() const
{
    // The owner starts with layer -1. Masked, that becomes 255 and gives 0 instead of a shift by a
    // negative count; layer 8 gives 256.
    const int layer = GetLayer() & 0xFF;
    return layer < 32 ? 1u << layer : 0u;
}

AABB TreeIntermediateRenderer::UpdateTransform(const Matrix4x4f& matrix, const AABB& localBounds)
{
    TransformInfo& info = GetTransformInfoForUpdate();
    info.worldMatrix = matrix;
    info.transformType = ComputeTransformType(matrix, Vector3f::epsilon);
    info.localAABB = localBounds;
    TransformAABB(localBounds, matrix, info.worldAABB);
    return info.worldAABB;
}

// --- Legacy ---

LegacyTreeInstanceRenderer::LegacyTreeInstanceRenderer(TreeRenderer& owner, int treeIndex, Mesh* mesh, const dynamic_array<Material*>& materials,
                                                       const Matrix4x4f& matrix, const AABB& bounds)
    : TreeIntermediateRenderer(kLegacy, owner, treeIndex), m_Materials(&materials)
{
    // No material is passed because GetMaterial and GetMaterialCount read the prototype's array
    // through m_Materials instead.
    Initialize(matrix, bounds, PPtr<Material>(), 0, kShadowCastingOn, true);
    m_Mesh = mesh;
    // The owner writes the per-frame bend, tint and squash into this sheet.
    AssignExternalCustomProperties(&GetWritableSharedProperties());
}

PPtr<Material> LegacyTreeInstanceRenderer::GetMaterial(int index) const
{
    return PPtr<Material>((*m_Materials)[size_t(index)]);
}

int LegacyTreeInstanceRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_Mesh == nullptr)
        return -1;
    return AddMeshRenderNode(*m_Mesh, queue, source, kRenderNodeBatchable | kRenderNodeNotStaticBatched);
}

void LegacyTreeInstanceRenderer::Update(bool fullyVisible)
{
    // TreeRenderer::Render passes fade >= 1, so a tree inside the cross-fade band neither casts
    // nor receives shadows.
    m_RendererData.flags.SetShadowCastingMode(fullyVisible ? kShadowCastingOn : kShadowCastingOff);
    m_RendererData.flags.SetReceiveShadows(fullyVisible);
}

// --- LOD ---

LODTreeInstanceRenderer::LODTreeInstanceRenderer(TreeRenderer& owner, int treeIndex, MeshRenderer& renderer, const Matrix4x4f& matrix, int windIndex)
    : TreeIntermediateRenderer(kLOD, owner, treeIndex), m_Materials(&renderer.GetMaterialArray()), m_WindIndex(windIndex)
{
    const RendererFlags& source = renderer.GetFlags();
    Mesh* mesh = renderer.GetSharedMesh();
    Initialize(matrix, mesh != nullptr ? mesh->GetLocalAABB() : AABB(Vector3f::zero, Vector3f::zero), PPtr<Material>(), 0,
               ShadowCastingMode(source.GetShadowCastingMode()), source.GetReceiveShadows());
    m_RendererData.flags.SetReflectionProbeUsage(source.GetReflectionProbeUsage());
    // Every mode except off is narrowed to blended probes. TreeRenderer::ApplyProbeRule later
    // skips renderers whose usage is off.
    m_RendererData.flags.SetLightProbeUsage(source.GetLightProbeUsage() != kLightProbeUsageOff ? kLightProbeUsageBlendProbes : kLightProbeUsageOff);
    m_Mesh = mesh;
    // The first material decides for the whole renderer, once, at construction. A renderer without
    // materials counts as having no wind.
    m_NoWind = m_Materials->empty() ? true : TreeMaterialHasNoWind((*m_Materials)[0]);
}

int LODTreeInstanceRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_Mesh == nullptr)
        return -1;
    // Trees with their own wind properties are drawn one by one.
    return AddMeshRenderNode(*m_Mesh, queue, source, kRenderNodeNotStaticBatched | (m_HasWind ? 0u : uint32_t(kRenderNodeBatchable)));
}

void LODTreeInstanceRenderer::UpdateWind()
{
    // Index -1 makes ComputeWindProperties return a null sheet and no wind, so a tree whose
    // material ignores wind drops its custom properties and stays batchable.
    const TreeRenderer::WindProperties wind = m_TreeRenderer->ComputeWindProperties(m_NoWind ? -1 : m_WindIndex, false);
    AssignExternalCustomProperties(wind.properties);
    m_HasWind = wind.hasWind;
}

// --- Billboard ---

BillboardTreeInstanceRenderer::BillboardTreeInstanceRenderer(TreeRenderer& owner, int treeIndex, int windIndex, bool useLightProbes)
    : TreeIntermediateRenderer(kBillboard, owner, treeIndex), m_WindIndex(windIndex), m_Width(1.0f), m_Height(1.0f), m_Rotation(0.0f)
{
    m_RendererData.flags.SetLightProbeUsage(useLightProbes ? kLightProbeUsageBlendProbes : kLightProbeUsageOff);
    const TreeDatabase* database = owner.m_Database;
    // Without a valid instance the width and height stay 1 and the rotation 0, as initialised
    // above.
    if (database == nullptr || treeIndex < 0 || size_t(treeIndex) >= database->GetInstances().size())
        return;
    const TreeInstance& tree = database->GetInstances()[size_t(treeIndex)];
    Vector3f scale(1.0f, 1.0f, 1.0f);
    if (tree.index >= 0 && size_t(tree.index) < database->GetPrototypes().size())
        scale = database->GetPrototypes()[size_t(tree.index)].scale;
    m_Width = tree.widthScale * scale.x;
    m_Height = tree.heightScale * scale.y;
    m_Rotation = tree.rotation;
}

int BillboardTreeInstanceRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_BillboardAsset == nullptr)
        return -1;
    return AddBillboardRenderNode(queue, source, *m_BillboardAsset, m_Width, m_Height, m_Rotation, m_WindTime, 0);
}

void BillboardTreeInstanceRenderer::UpdateWind()
{
    // The material is asked on each call here, while the mesh LOD renderer keeps the answer from
    // its constructor.
    m_NoWind = TreeMaterialHasNoWind(GetMaterial(0));
    const TreeRenderer::WindProperties wind = m_TreeRenderer->ComputeWindProperties(m_NoWind ? -1 : m_WindIndex, true);
    AssignExternalCustomProperties(wind.properties);
    m_WindTime = wind.windTime;
}

void BillboardTreeInstanceRenderer::RenderInstance(const ChannelAssigns& channels) const
{
    BillboardBatchManager* manager = BillboardBatchManager::Get();
    if (manager == nullptr || m_BillboardAsset == nullptr)
        return;
    BillboardRenderingData data;
    // Held for the draw only.
    data.sharedData = m_BillboardAsset->AcquireBillboardData();
    if (data.sharedData == nullptr)
        return;
    data.widthScale = m_Width;
    data.heightScale = m_Height;
    data.rotation = m_Rotation;
    data.fourthValue = m_WindTime;
    manager->DrawSingleBillboard(data, channels);
    // Pairs with AcquireBillboardData; the null case has already returned, so there is a reference
    // to give back.
    data.sharedData->Release();
}
