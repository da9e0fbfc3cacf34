#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RendererScene.h"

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
}

void IntermediateRenderer::Initialize(const Matrix4x4f& matrix, const AABB& localBounds, PPtr<Material> material, int layer,
    ShadowCastingMode shadowCasting, bool receiveShadows)
{
    m_Material = material;
    m_RendererData.flags.SetShadowCastingMode(shadowCasting);
    m_Layer = (layer >= 0 && layer < 32) ? layer : 0;
    m_RendererData.flags.SetReceiveShadows(receiveShadows);
    m_RendererData.flags.SetMotionVectors(false);
    m_RendererData.flags.SetSkinnedMotionVectors(false);

    TransformInfo& info = GetTransformInfoForUpdate();
    info.worldMatrix = matrix;
    info.transformType = ComputeTransformType(matrix, Vector3f::epsilon);
    info.localAABB = localBounds;
    TransformAABB(localBounds, matrix, info.worldAABB);

    RendererBecameVisible();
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

void IntermediateRenderers::Add(IntermediateRenderer* renderer)
{
    SceneNode node;
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    node.occlusionIndex = -1;
    m_SceneNodes.push_back(node);
    m_BoundingBoxes.push_back(renderer->GetTransformInfoNoUpdate().worldAABB);
}

void IntermediateRenderers::Clear(size_t startIndex)
{
    const size_t count = m_SceneNodes.size();
    if (startIndex >= count)
        return;
    for (size_t i = startIndex; i < count; ++i)
        delete static_cast<IntermediateRenderer*>(m_SceneNodes[i].renderer);
    m_SceneNodes.resize_uninitialized(startIndex);
    m_BoundingBoxes.resize_uninitialized(startIndex);
}

void AddIntermediateRenderer(IntermediateRenderer* renderer, Camera* camera)
{
    if (camera != nullptr)
        camera->GetIntermediateRenderers().Add(renderer);
    else
        GetRendererScene().GetIntermediateRenderers().Add(renderer);
}
