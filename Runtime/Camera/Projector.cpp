/*
 * Projects a material onto the renderers inside a projector's frustum by drawing those renderers
 * again with the projector's passes. Class initialisation installs a callback through which the
 * render-node queue reaches PrepareRenderNode; this culls the renderer nodes and writes a
 * projector node holding matrices, receiver indices and a material reference. Projector_Render
 * later works from that node data alone, applying each pass and calling the receivers' own render
 * callbacks. Projector_Cleanup must follow to give the material reference back. The queue key
 * stored in the node is the one cached when the projector was added to the render manager.
 */
#include "Runtime/Camera/Projector.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // Below this a projection parameter is degenerate; it keeps its sign.
    const float kMinProjectionParameter = 0.00000001f;
    // The smallest near plane and the smallest depth range a projector keeps.
    const float kMinClipDistance = 0.01f;

    // Returns a * b. In the chains below the rightmost factor acts on a point first, so they read
    // from right to left.
    Matrix4x4f Multiply(const Matrix4x4f& a, const Matrix4x4f& b)
    {
        Matrix4x4f out = a;
        out *= b;
        return out;
    }

    Matrix4x4f ScaleMatrix(float x, float y, float z)
    {
        Matrix4x4f m;
        m.SetScale(Vector3f(x, y, z));
        return m;
    }

    Matrix4x4f TranslateMatrix(float x, float y, float z)
    {
        Matrix4x4f m;
        m.SetTranslate(Vector3f(x, y, z));
        return m;
    }

    // The identity whose first row picks the third input component.
    Matrix4x4f DepthToFirstRow()
    {
        Matrix4x4f m = Matrix4x4f::identity;
        m.Get(0, 0) = 0.0f;
        m.Get(0, 1) = 0.0f;
        m.Get(0, 2) = 1.0f;
        m.Get(0, 3) = 0.0f;
        return m;
    }

    // Zero and NaN both fail the two comparisons and come out as the positive minimum; a tiny
    // negative value comes out as the negative one.
    float KeepAwayFromZero(float value)
    {
        if (std::fabs(value) >= kMinProjectionParameter)
            return value;
        return value < 0.0f ? -kMinProjectionParameter : kMinProjectionParameter;
    }

    // Plain function matching the queue's callback, which cannot be a member function. It passes
    // the cached queue key on.
    bool AddProjectorNode(Projector& projector, RenderNodeQueue& queue, int nodeIndex, PerThreadPageAllocator& pageAllocator)
    {
        return projector.PrepareRenderNode(projector.GetRenderQueueKey(), nodeIndex, queue, pageAllocator);
    }

    // Built-in matrix numbers of the projector values.
    enum { kShaderMatProjector = 11, kShaderMatProjectorDistance = 12, kShaderMatProjectorClip = 13 };
}

Projector::Projector(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

template<class TransferFunction>
void Projector::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kClassVersion);
    transfer.Transfer(m_NearClipPlane, "m_NearClipPlane", 2048);
    transfer.Transfer(m_FarClipPlane, "m_FarClipPlane", 2048);
    transfer.Transfer(m_FieldOfView, "m_FieldOfView", 2048);
    transfer.Transfer(m_AspectRatio, "m_AspectRatio");
    transfer.Transfer(m_Orthographic, "m_Orthographic");
    // The bool before this takes a single byte, so the stream is padded before the next float.
    transfer.Align();
    transfer.Transfer(m_OrthographicSize, "m_OrthographicSize");
    transfer.Transfer(m_Material, "m_Material", 2048);
    // The old 16-bit masks widen as the camera's culling mask does.
    CameraCullingMaskField ignoreLayers{ m_IgnoreLayers };
    transfer.Transfer(ignoreLayers, "m_IgnoreLayers");
}

IMPLEMENT_OBJECT_SERIALIZE(Projector)

void Projector::InitializeClass()
{
    // Data saved under either older spelling still loads into the present field; removing these
    // lines would lose those values.
    RegisterAllowNameConversion(GetClassStringStatic(), "m_IsOrthoGraphic", "m_Orthographic");
    RegisterAllowNameConversion(GetClassStringStatic(), "m_OrthoGraphicSize", "m_OrthographicSize");
    SetProjectorRenderNodeFunction(&AddProjectorNode);
}

void Projector::CleanupClass()
{
    // Withdraws the callback set in InitializeClass, so the queue cannot call into the class after
    // its clean-up.
    SetProjectorRenderNodeFunction(nullptr);
}

// Puts back the projection values and the layer mask; m_Material is not touched here.
void Projector::Reset()
{
    Super::Reset();
    m_NearClipPlane = 0.1f;
    m_FarClipPlane = 100.0f;
    m_FieldOfView = 60.0f;
    m_AspectRatio = 1.0f;
    m_Orthographic = false;
    m_OrthographicSize = 10.0f;
    m_IgnoreLayers = 0;
}

void Projector::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_Orthographic)
    {
        // An orthographic range may be negative or reversed but not empty, because the matrices
        // divide by far minus near. The direction is kept: near 5 and far 5 give far 5.01, while
        // near 5 and far 4.995 give far 4.99.
        if (std::fabs(m_FarClipPlane - m_NearClipPlane) < kMinClipDistance)
            m_FarClipPlane = m_FarClipPlane - m_NearClipPlane < 0.0f ? m_NearClipPlane - kMinClipDistance : m_NearClipPlane + kMinClipDistance;
    }
    else
    {
        // Near is clamped before far because far's limit depends on it: near -1 and far 0 become
        // 0.01 and 0.02.
        if (m_NearClipPlane < kMinClipDistance)
            m_NearClipPlane = kMinClipDistance;
        if (m_FarClipPlane < m_NearClipPlane + kMinClipDistance)
            m_FarClipPlane = m_NearClipPlane + kMinClipDistance;
    }
    // A zero angle, aspect or size would collapse the projection matrix. Negative values are
    // allowed and keep their sign.
    m_FieldOfView = KeepAwayFromZero(m_FieldOfView);
    m_AspectRatio = KeepAwayFromZero(m_AspectRatio);
    m_OrthographicSize = KeepAwayFromZero(m_OrthographicSize);
}

Material* Projector::GetMaterial() const
{
    return dynamic_pptr_cast<Material*>(m_Material);
}

void Projector::SetMaterial(Material* material)
{
    m_Material = material;
}

int Projector::CalculateRenderQueueKey() const
{
    Material* material = GetMaterial();
    if (material == nullptr)
        return kDefaultProjectorQueue;
    const int queue = material->GetActualRenderQueue();
    // A material in the plain geometry queue is moved to the projector default; any other queue is
    // respected.
    return queue == kGeometryQueue ? int(kDefaultProjectorQueue) : queue;
}

void Projector::AddToManager()
{
    RenderManager& manager = GetRenderManager();
    // Removing first lets this run again for a projector already listed, without listing it twice.
    // The key is then taken from the material as it is now and cached for the nodes.
    manager.RemoveCameraProjector(this);
    m_RenderQueueKey = CalculateRenderQueueKey();
    manager.AddCameraProjector(this, m_RenderQueueKey);
}

void Projector::RemoveFromManager()
{
    GetRenderManager().RemoveCameraProjector(this);
}

Matrix4x4f Projector::CalculateProjectionMatrix() const
{
    Matrix4x4f projection;
    if (m_Orthographic)
    {
        // The size is half the height: size 10 with aspect 1.5 covers -15 to 15 across and -10 to
        // 10 up.
        const float width = m_OrthographicSize * m_AspectRatio;
        projection.SetOrtho(-width, width, -m_OrthographicSize, m_OrthographicSize, m_NearClipPlane, m_FarClipPlane);
    }
    else
        projection.SetPerspective(m_FieldOfView, m_AspectRatio, m_NearClipPlane, m_FarClipPlane);
    return projection;
}

// Fills the matrices that take world positions into projector space, plus the pass count. Expects
// values that CheckConsistency has adjusted, since it divides by far and by far minus near.
void Projector::SetupProjectorSettings(Material* material, ProjectorRenderSettings& settings) const
{
    // Without a game object or transform the projector sits at the origin, unrotated.
    const Transform* transform = GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponentTransform() : nullptr;
    const Matrix4x4f world = transform != nullptr ? transform->GetWorldToLocalMatrixNoScale() : Matrix4x4f::identity;
    const Matrix4x4f projection = CalculateProjectionMatrix();
    // Projection looks down -z; the projector's local space looks down +z.
    const Matrix4x4f flipZ = ScaleMatrix(1.0f, 1.0f, -1.0f);

    // Maps the frustum's cross-section to 0..1 texture coordinates. Orthographic example with size
    // 10 and aspect 1: local x = 10 is halved to 5, projects to 0.5 and shifts to 1, while x = -10
    // ends at 0. In perspective the shift is multiplied by w, so it is still one half after the
    // divide.
    settings.projectorMatrix = Multiply(Multiply(Multiply(Multiply(TranslateMatrix(0.5f, 0.5f, 0.0f), projection), flipZ), ScaleMatrix(0.5f, 0.5f, 1.0f)), world);
    const float invFar = 1.0f / m_FarClipPlane;
    // The first component becomes local depth over far: depth 50 with far 100 gives 0.5.
    settings.distanceMatrix = Multiply(Multiply(DepthToFirstRow(), ScaleMatrix(invFar, invFar, invFar)), world);
    const float invRange = 1.0f / (m_FarClipPlane - m_NearClipPlane);
    // The first component becomes (depth - near) / (far - near): with near 10 and far 110, depth
    // 60 gives 0.5. The translation must act before the scale.
    settings.clipMatrix = Multiply(Multiply(Multiply(DepthToFirstRow(), ScaleMatrix(invRange, invRange, invRange)),
                                            TranslateMatrix(-m_NearClipPlane, -m_NearClipPlane, -m_NearClipPlane)), world);
    // The same projection without the halving and shift, because plane extraction expects ordinary
    // clip space.
    settings.frustumMatrix = Multiply(Multiply(projection, flipZ), world);
    settings.material = material;
    settings.subShaderIndex = 0;
    // Stays 0 when there is no shader or no subshader, and Projector_Render then draws nothing.
    settings.passCount = 0;
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime != nullptr && runtime->GetSubShaderCount() > 0)
        settings.passCount = runtime->GetSubShader(0).GetValidPassCount();
}

// Returns true only when a node has been written. Each false return comes before the node slot is
// touched and before the material data is acquired, so a refused projector needs no clean-up.
bool Projector::PrepareRenderNode(int renderQueueKey, int nodeIndex, RenderNodeQueue& queue, PerThreadPageAllocator& pageAllocator)
{
    Material* material = GetMaterial();
    if (material == nullptr)
        return false;
    Camera* camera = GetCurrentCameraPtr();
    if (camera == nullptr || GetGameObjectPtr() == nullptr)
        return false;
    // The projector's own layer has to be visible to the camera: layer 8 needs bit 256 in the
    // culling mask.
    if ((LayerBit(int(GetGameObject().GetLayer())) & camera->GetCullingMask()) == 0)
        return false;
    // Projectors are left out when the camera renders with a replacement shader.
    if (PPtrResolves(camera->GetReplacementShader()))
        return false;

    ProjectorRenderSettings settings;
    SetupProjectorSettings(material, settings);
    Plane planes[kFrustumPlaneCount];
    // The matrix starts from world space, so the planes do too and can be tested directly against
    // each node's world bounds.
    ExtractProjectionPlanes(settings.frustumMatrix, planes);

    // Only the renderer nodes receive: projector nodes written before this
    // one carry a queue key, not a layer, and have no bounds.
    const uint32_t rendererNodes = std::min<uint32_t>(queue.GetRendererNodeCount(), uint32_t(nodeIndex));
    dynamic_array<uint32_t> receivers(kMemTempJobAlloc);
    for (uint32_t i = 0; i < rendererNodes; ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        // The value 1 marks a projector node, as set further down. A set bit in m_IgnoreLayers
        // excludes that layer from receiving.
        if (node.perTypeWord == 1 || (LayerBit(node.layer) & m_IgnoreLayers) != 0)
            continue;
        if (IntersectAABBFrustumFull(node.sharedData.transformInfo.worldAABB, planes))
            receivers.push_back(i);
    }
    if (receivers.empty())
        return false;

    ProjectorNodeData* data = pageAllocator.Allocate<ProjectorNodeData>();
    // The temporary array dies when this function returns, but the indices are read at render
    // time, so they are copied into page memory.
    uint32_t* indices = static_cast<uint32_t*>(pageAllocator.AllocateAndCopy(receivers.data(), receivers.size() * sizeof(uint32_t)));
    if (data == nullptr || indices == nullptr)
        return false;

    RenderNode& node = queue.GetNode(uint32_t(nodeIndex));
    // Resets whatever the slot held before, so fields not assigned below have their default
    // values.
    new (&node) RenderNode();
    node.perTypeWord = 1;
    // For a projector node this field carries the queue key, not a layer number.
    node.layer = renderQueueKey;
    node.renderCallback = &Projector_Render;
    node.cleanupCallback = &Projector_Cleanup;
    new (data) ProjectorNodeData();
    // Holds the material data for rendering; Projector_Cleanup gives this reference back.
    data->sharedMaterialData = material->AcquireSharedMaterialData();
    data->settings = settings;
    data->receiverCount = uint32_t(receivers.size());
    data->receivers = indices;
    node.rendererData = data;
    return true;
}

// Draws every receiver once per projector pass and per receiver material. The channels passed in
// are unused, since each applied pass supplies its own.
void Projector_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex)
{
    (void)channels;
    (void)subsetIndex;
    const RenderNode& node = queue.GetNode(nodeIndex);
    const ProjectorNodeData* data = static_cast<const ProjectorNodeData*>(node.rendererData);
    if (data == nullptr || data->sharedMaterialData == nullptr || g_SharedPassContext == nullptr)
        return;
    const SharedMaterialData& material = *data->sharedMaterialData;
    Shader* shader = material.shader;
    Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || data->settings.subShaderIndex >= runtime->GetSubShaderCount())
        return;
    const Prismel::SubShader& subShader = runtime->GetSubShader(data->settings.subShaderIndex);
    // The shader may have changed since the node was prepared, so the smaller count wins: 2
    // recorded passes against 1 valid now draws 1.
    const int passCount = std::min(data->settings.passCount, subShader.GetValidPassCount());

    GfxDevice& device = GetGfxDevice();
    // The loop changes the device's matrices for each receiver, so both are saved here and put
    // back at the end.
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    BuiltinShaderParamValues& builtins = device.GetBuiltinParamValues();
    ShaderPassContext& context = *g_SharedPassContext;
    const uint32_t rendererNodes = queue.GetRendererNodeCount();
    for (uint32_t r = 0; r < data->receiverCount; ++r)
    {
        const uint32_t receiverIndex = data->receivers[r];
        if (receiverIndex >= rendererNodes)
            continue;
        const RenderNode& receiver = queue.GetNode(receiverIndex);
        const Matrix4x4f& world = receiver.GetWorldMatrix();
        // The stored matrices start from world space; multiplying by the receiver's world matrix
        // lets the shader feed them object-space positions. They must be set before the pass is
        // applied.
        builtins.matrices[kShaderMatProjector] = Multiply(data->settings.projectorMatrix, world);
        builtins.matrices[kShaderMatProjectorDistance] = Multiply(data->settings.distanceMatrix, world);
        builtins.matrices[kShaderMatProjectorClip] = Multiply(data->settings.clipMatrix, world);
        SetupObjectMatrix(world, receiver.GetTransformType());
        for (int pass = 0; pass < passCount; ++pass)
        {
            const ChannelAssigns* passChannels =
                ApplyMaterialPassAndKeywordsWithCache(material, context, shader, subShader.GetPass(pass), pass, false, nullptr, nullptr);
            // No channels means the pass could not be applied, so nothing is drawn with it.
            if (passChannels == nullptr || receiver.renderCallback == nullptr)
                continue;
            for (int m = 0; m < receiver.materialCount; ++m)
            {
                const SharedMaterialData* receiverMaterial = receiver.materials != nullptr ? receiver.materials[m].sharedMaterialData : nullptr;
                const Shader* receiverShader = receiverMaterial != nullptr ? receiverMaterial->shader : nullptr;
                // The opt-out is tested per material: a receiver with one ignoring material still
                // receives on its others.
                if (receiverShader != nullptr && receiverShader->GetRuntimeShader() != nullptr && receiverShader->GetRuntimeShader()->GetIgnoreProjector())
                    continue;
                // Without a subset table, material m draws subset m.
                const int subset = receiver.subsetIndices != nullptr ? receiver.subsetIndices[m] : m;
                // The receiver submits its own geometry, but with the projector pass's channels
                // and the state applied above.
                receiver.renderCallback(queue, receiverIndex, *passChannels, subset);
            }
        }
    }
    device.SetViewMatrix(savedView);
    device.SetWorldMatrixAndType(savedWorld, kNoScaleTransform);
}

// Clears both pointers, so a second call on the same node releases nothing. The node data itself
// lives in page-allocator memory and is not freed here.
void Projector_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex)
{
    RenderNode& node = queue.GetNode(nodeIndex);
    ProjectorNodeData* data = static_cast<ProjectorNodeData*>(node.rendererData);
    if (data != nullptr && data->sharedMaterialData != nullptr)
    {
        ReleaseRenderNodeMaterialData(data->sharedMaterialData);
        data->sharedMaterialData = nullptr;
    }
    node.rendererData = nullptr;
}

void RegisterClass_Projector()
{
    // Ties InitializeClass and CleanupClass to the class's registration, so the queue callback is
    // installed and withdrawn with it.
    RegisterInitializeClassCallback(Projector::GetClassIDStatic(), &Projector::RegisterClass, &Projector::InitializeClass, nullptr,
                                    &Projector::CleanupClass);
}
