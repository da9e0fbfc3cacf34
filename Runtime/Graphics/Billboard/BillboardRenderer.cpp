/*
 * Connects a billboard asset to the render queue. The renderer resolves its asset reference into a
 * cached pointer and material, and joins the asset's user list so that deletion and bounds
 * messages can drop the cache or refresh the bounds. When the transform changes, it caches the two
 * scales and the heading and builds a world matrix without rotation. Queueing a node copies these
 * cached values into page memory along with a counted reference to the asset's geometry, so
 * drawing works from the node's data and not from the renderer.
 */
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include <cmath>
#include <new>
#include "Runtime/Allocator/AtomicPageAllocator.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    enum { kBillboardRendererType = 8 };
}

BillboardRenderer::BillboardRenderer(const MemLabelId& label, ObjectCreationMode mode)
    : Renderer(RendererType(kBillboardRendererType), label, mode), m_BillboardNode(this)
{
}

BillboardRenderer::~BillboardRenderer()
{
}

// Beyond the base data only the asset reference is transferred here; the cached pointer and
// material are rebuilt from it in AwakeFromLoad.
template<class TransferFunction>
void BillboardRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Billboard, "m_Billboard");
}

IMPLEMENT_OBJECT_SERIALIZE(BillboardRenderer)

void BillboardRenderer::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidDeleteBillboard, &BillboardRenderer::OnDidDeleteBillboard, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyBillboardBounds, &BillboardRenderer::OnDidModifyBillboardBounds, 0);
}

// The cached pointer must not outlive the asset, so it is cleared along with the list link and the
// material. m_Billboard keeps its reference, and the bounds shrink to an empty box at the origin.
void BillboardRenderer::OnDidDeleteBillboard(void* receiver, int, MessageData&)
{
    BillboardRenderer& renderer = *static_cast<BillboardRenderer*>(receiver);
    renderer.m_BillboardNode.RemoveFromList();
    renderer.m_CachedBillboard = nullptr;
    renderer.m_CachedMaterial = PPtr<Material>();
    renderer.BoundsChanged();
}

void BillboardRenderer::OnDidModifyBillboardBounds(void* receiver, int, MessageData&)
{
    static_cast<BillboardRenderer*>(receiver)->BoundsChanged();
}

void BillboardRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateCachedBillboard();
    // Still needed after the call above, which returns early without touching the bounds when the
    // asset is unchanged.
    BoundsChanged();
}

void BillboardRenderer::MainThreadCleanup()
{
    // Leaves the asset's user list before the base cleanup, so the asset no longer reaches a
    // renderer being torn down.
    m_BillboardNode.RemoveFromList();
    m_CachedBillboard = nullptr;
    Super::MainThreadCleanup();
}

void BillboardRenderer::SetBillboard(PPtr<BillboardAsset> billboard)
{
    m_Billboard = billboard;
    UpdateCachedBillboard();
}

void BillboardRenderer::UpdateCachedBillboard()
{
    BillboardAsset* asset = dynamic_pptr_cast<BillboardAsset*>(m_Billboard);
    // An unchanged asset keeps its list link and cached material; the material is read again only
    // when the pointer differs.
    if (asset == m_CachedBillboard)
        return;
    m_CachedBillboard = asset;
    m_CachedMaterial = asset != nullptr ? asset->GetMaterial() : PPtr<Material>();
    BoundsChanged();
    // The node must leave the old asset's list before it can join the new one.
    m_BillboardNode.RemoveFromList();
    if (asset != nullptr)
        asset->AddObjectUser(m_BillboardNode);
}

void BillboardRenderer::UpdateLocalAABB()
{
    GetTransformInfoForUpdate().localAABB = m_CachedBillboard != nullptr ? m_CachedBillboard->GetBounds() : AABB(Vector3f::zero, Vector3f::zero);
}

void BillboardRenderer::UpdateTransformInfo()
{
    // Read before the base call, so that what the base does to the flag cannot hide a change.
    const bool transformChanged = GetTransformDirtyFlag();
    Renderer::UpdateTransformInfo();
    TransformInfo& info = GetTransformInfoForUpdate();
    if (transformChanged)
    {
        Transform& transform = GetTransform();
        const Vector3f scale = transform.GetWorldScaleLossy();
        m_WidthScale = scale.x;
        m_HeightScale = scale.y;
        // The shader turns the outline; only the heading about y reaches it.
        const float turn = 2.0f * kPI;
        float angle = QuaternionToEuler(transform.GetRotation(), math::kOrderZXY).y;
        // Wraps the heading into one turn: -0.5 pi / 2 pi is -0.25, the floor is -1, and the
        // result is 1.5 pi.
        angle -= turn * std::floor(angle / turn);
        m_Rotation = angle;
        Matrix4x4f matrix;
        matrix.SetTranslate(transform.GetPosition());
        // Width serves for both x and z, as the outline may face any heading.
        matrix.Get(0, 0) = scale.x;
        matrix.Get(1, 1) = scale.y;
        matrix.Get(2, 2) = scale.x;
        info.worldMatrix = matrix;
        int type = ComputeTransformType(matrix, Vector3f::epsilon);
        // The determinant is x * y * x, so only a negative y scale mirrors the billboard; a
        // negative x cancels itself out.
        if (scale.y < 0.0f)
            type |= kOddNegativeScaleTransform;
        info.transformType = type;
    }
    // Runs even when the transform is unchanged, because the local box may have changed with the
    // asset.
    TransformAABB(info.localAABB, info.worldMatrix, info.worldAABB);
}

int BillboardRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_CachedMaterial.IsNull() || m_CachedBillboard == nullptr || !m_CachedBillboard->IsDrawable())
        return -1;
    return AddBillboardRenderNode(queue, source, *m_CachedBillboard, m_WidthScale, m_HeightScale, m_Rotation, m_FourthValue, GetInstanceID());
}

int AddBillboardRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source, const BillboardAsset& asset, const float& widthScale,
                           const float& heightScale, const float& rotation, const float& fourthValue, int rendererInstanceID)
{
    const int index = BaseRenderer::FlattenToRenderQueue(queue, source);
    if (index == -1)
        return -1;
    RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
    // Out of pages: the node stays, drawing nothing.
    BillboardRenderingData* data = nullptr;
    if (void* memory = source.pageAllocator->Allocate<BillboardRenderingData>())
    {
        data = new (memory) BillboardRenderingData();
        // The node owns this reference until its cleanup callback runs.
        data->sharedData = asset.AcquireBillboardData();
        data->widthScale = widthScale;
        data->heightScale = heightScale;
        data->rotation = rotation;
        data->fourthValue = fourthValue;
        data->rendererInstanceID = rendererInstanceID;
    }
    node.rendererData = data;
    node.renderCallback = &BillboardRenderer_Render;
    node.batchRenderCallback = &BillboardRenderer_RenderMultiple;
    node.cleanupCallback = &BillboardRenderer_Cleanup;
    node.rendererSpecificFlags = uint32_t(kRenderNodeBatchable);
    return index;
}

void RegisterClass_BillboardRenderer()
{
    RegisterInitializeClassCallback(BillboardRenderer::GetClassIDStatic(), &BillboardRenderer::RegisterClass, &BillboardRenderer::InitializeClass,
                                    nullptr, nullptr);
}
