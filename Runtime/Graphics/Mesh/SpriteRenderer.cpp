/*
 * Turns sprite components into render nodes and draws those nodes. Loading or a setter refreshes
 * the cached sprite, the bounds and the shader properties, which must be current before nodes are
 * prepared. A job callback then flattens the nodes it can and defers the rest to a main-thread
 * callback, while AddAsRenderNode does the same for a single renderer. Both routes end in
 * FillSpriteNode, which copies colour and flips and takes a reference on the shared geometry.
 * Drawing reads that copy and writes transformed vertices to the dynamic vertex buffer, and the
 * cleanup callback gives the reference back.
 */
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Mesh/SpriteRendererAnimationBinding.h"
#include "Runtime/Graphics/Mesh/SpriteRendererGeometryJob.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kSpriteRenderMarker("SpriteRenderer.Render");

    enum
    {
        // Bits are numbered by shader channel, so the same masks test both a shader's source map
        // and a vertex format's channel mask.
        kSpriteNormalChannel = 1u << kShaderChannelNormal,
        kSpriteTangentChannel = 1u << kShaderChannelTangent,
    };

    // A reference to an object of another class resolves to none.
    Sprite* ResolveSprite(const PPtr<Sprite>& reference)
    {
        return dynamic_pptr_cast<Sprite*>(reference);
    }

    // A scene node of another renderer class with the sprite type gives none.
    SpriteRenderer* AsSpriteRenderer(BaseRenderer* renderer)
    {
        // The id is tested before the downcast because static_cast checks nothing: a renderer with
        // id 0 is turned away without being treated as a component.
        if (renderer->GetRendererInstanceID() == 0)
            return nullptr;
        Renderer* component = static_cast<Renderer*>(renderer);
        return component->IsDerivedFrom(SpriteRenderer::GetClassIDStatic()) ? static_cast<SpriteRenderer*>(component) : nullptr;
    }

    // Common and material data of one node (sprites have no LOD fade and no
    // probes), then the sprite's own; false (nothing held) when the
    // materials could not be flattened.
    template<bool fromJob>
    bool FlattenSpriteRendererNode(SpriteRenderer& renderer, const TransformInfo& info, RenderNodeQueuePrepareThreadContext& context,
                                   RenderNodeQueue::Node& node)
    {
        // The steps are ordered for undoing. The common data is taken first and released if the
        // materials fail, and the geometry reference comes last, when no later step can fail and
        // leak it.
        BaseRenderer::FlattenCommonData(renderer, info, 0.0f, node);
        BaseRenderer::ClearProbes(node);
        if (!BaseRenderer::FlattenSharedMaterialData<fromJob>(renderer, context.pageAllocator, node))
        {
            BaseRenderer::ReleaseCommonData(node);
            return false;
        }
        renderer.FillSpriteNode(node, context.pageAllocator);
        return true;
    }

    // Handles one run of sprite nodes. At the first empty node or other renderer type it returns
    // with currentPosition still on that node, while a sprite that is skipped or deferred only
    // moves the loop on.
    void PrepareSpriteRenderersInJob(RenderNodeQueuePrepareThreadContext& context, void*)
    {
        for (; context.currentPosition < context.endPosition; context.currentPosition++)
        {
            const SceneNode& sceneNode = GetSceneNodeAtIndex(context, unsigned(context.currentPosition));
            if (sceneNode.renderer == nullptr || sceneNode.renderer->GetRendererType() != kRendererSprite)
                return;
            SpriteRenderer* renderer = AsSpriteRenderer(sceneNode.renderer);
            if (renderer == nullptr)
            {
                // The main-thread callback adds such a node through AddSceneNodeAsRenderNode. A
                // disabled one is dropped here, which spares the deferral.
                if (!sceneNode.disable)
                    QueuePrepareNodeToMainThread(context);
                continue;
            }
            if (sceneNode.disable || renderer->GetCachedSprite() == nullptr)
                continue;
            // UVs are worked out on the main thread, and so are stale bounds.
            if (renderer->GetCachedSprite()->GetRenderDataForPlayMode().IsUVCalculationPending() || renderer->IsTransformInfoDirty())
            {
                QueuePrepareNodeToMainThread(context);
                continue;
            }
            // The slot is filled in place but claimed only by the increment after success. If
            // flattening fails at slot 5, nextNodeSlot stays 5 and the next sprite overwrites what
            // was written there.
            RenderNodeQueue::Node& node = context.nodes[context.nextNodeSlot];
            // Reading the transform without an update is valid only because renderers with dirty
            // transform info were deferred above.
            if (!FlattenSpriteRendererNode<true>(*renderer, renderer->GetTransformInfoNoUpdate(), context, node))
            {
                QueuePrepareNodeToMainThread(context);
                continue;
            }
            context.nextNodeSlot++;
        }
    }

    void PrepareSpriteRenderersOnMainThread(RenderNodeQueuePrepareThreadContext& context)
    {
        for (; context.currentPosition < context.endPosition; context.currentPosition++)
        {
            const SceneNode& sceneNode = GetSceneNodeAtIndex(context, unsigned(context.currentPosition));
            if (sceneNode.renderer == nullptr || sceneNode.renderer->GetRendererType() != kRendererSprite)
                return;
            SpriteRenderer* renderer = AsSpriteRenderer(sceneNode.renderer);
            if (renderer == nullptr)
            {
                AddSceneNodeAsRenderNode(context, sceneNode);
                continue;
            }
            if (sceneNode.disable || renderer->GetCachedSprite() == nullptr)
                continue;
            Sprite& sprite = *renderer->GetCachedSprite();
            // Finishes the UV work that made the job defer the node. It has to come before
            // flattening, which takes the geometry reference used for drawing.
            sprite.GetRenderDataForPlayMode().CalculateUVsIfNeeded(false, sprite.GetPivot(), sprite.GetRect());
            // On the main thread materials load as needed, so a failure here
            // means the pages ran out: the node is dropped, not deferred
            // again (the deferred list is being walked).
            RenderNodeQueue::Node& node = context.nodes[context.nextNodeSlot];
            // GetTransformInfo replaces the job's no-update variant, since renderers with dirty
            // transform info are sent here.
            if (FlattenSpriteRendererNode<false>(*renderer, renderer->GetTransformInfo(), context, node))
                context.nextNodeSlot++;
        }
    }
}

void SpriteRenderer::InitializeClass()
{
    InitializeSpriteRendererAnimationBindingInterface();
    // The main-thread callback is passed before the job one. Both are tied to kRendererSprite, the
    // type the constructor gives to each SpriteRenderer.
    RegisterPrepareRenderNodesCallback(kRendererSprite, &PrepareSpriteRenderersOnMainThread, &PrepareSpriteRenderersInJob, nullptr, nullptr);
}

void SpriteRenderer::CleanupClass()
{
    CleanupSpriteRendererAnimationBindingInterface();
}

SpriteRenderer::SpriteRenderer(const MemLabelId& label, ObjectCreationMode mode)
    : Renderer(kRendererSprite, label, mode), m_SpriteNode(this)
{
    // Shadows and probes are switched off to match the node data, where FlattenSpriteRendererNode
    // clears the probes.
    SetCastShadows(0);
    SetReceiveShadows(false);
    SetLightProbeUsage(0);
    SetReflectionProbeUsage(0);
}

template<class TransferFunction>
void SpriteRenderer::Transfer(TransferFunction& transfer)
{
    // The order of these calls and the two Align calls set the layout of the serialized data, with
    // both flips sharing one aligned block. Reordering them would break reading of binary data
    // already saved.
    Super::Transfer(transfer);
    transfer.Transfer(m_Sprite, "m_Sprite");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Align();
    transfer.Transfer(m_FlipX, "m_FlipX");
    transfer.Transfer(m_FlipY, "m_FlipY");
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(SpriteRenderer)

void SpriteRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Needed even though UpdateCachedSprite also marks the bounds: that method returns early when
    // the sprite is the same, yet the loaded flips may have changed.
    BoundsChanged();
    SetupProperties();
    UpdateCachedSprite();
}

void SpriteRenderer::MainThreadCleanup()
{
    // Unlinks from the sprite's user list first, so the sprite keeps no link to a renderer that is
    // being torn down.
    m_SpriteNode.RemoveFromList();
    Super::MainThreadCleanup();
}

void SpriteRenderer::SmartReset()
{
    // One slot is the limit for AddAsRenderNode, which refuses a renderer with more.
    SetMaterialCount(1);
    // Without graphics settings the slot stays empty (the default material
    // is used when drawing).
    if (GraphicsSettings* settings = GetGraphicsSettingsPtr())
        SetMaterial(settings->GetSpritesDefaultMaterial(), 0);
}

void SpriteRenderer::SetSprite(PPtr<Sprite> sprite)
{
    // Compares instance IDs, so assigning the same reference again costs nothing and does not
    // resolve the sprite.
    if (sprite.GetInstanceID() == m_Sprite.GetInstanceID())
        return;
    m_Sprite = sprite;
    BoundsChanged();
    SetupProperties();
    UpdateCachedSprite();
}

void SpriteRenderer::SetFlipX(bool flip)
{
    // Only the bounds need refreshing. The flip reaches drawing when FillSpriteNode copies it into
    // the next node, so nodes already filled keep the old value.
    m_FlipX = flip;
    BoundsChanged();
}

void SpriteRenderer::SetFlipY(bool flip)
{
    m_FlipY = flip;
    BoundsChanged();
}

void SpriteRenderer::UpdateCachedSprite()
{
    // Brings the raw pointer read by the prepare callbacks in line with m_Sprite. A reference that
    // no longer resolves sets it to null, and those callbacks then skip the renderer.
    Sprite* sprite = ResolveSprite(m_Sprite);
    if (sprite == m_CachedSprite)
        return;
    m_CachedSprite = sprite;
    SetTransformDirty();
    BoundsChanged();
    // The list node leaves the old sprite's user list before it joins the new one. With no new
    // sprite it stays unlinked.
    m_SpriteNode.RemoveFromList();
    if (sprite != nullptr)
        sprite->AddObjectUser(m_SpriteNode);
}

AABB SpriteRenderer::GetSpriteBounds() const
{
    // Resolves the reference instead of using m_CachedSprite, so the result does not depend on
    // UpdateCachedSprite, which SetSprite calls last. With no sprite the box has zero size at the
    // origin.
    Sprite* sprite = ResolveSprite(m_Sprite);
    if (sprite == nullptr)
        return AABB(Vector3f::zero, Vector3f::zero);
    return sprite->GetBounds(Vector2f(0, 0), m_FlipX, m_FlipY);
}

void SpriteRenderer::UpdateLocalAABB()
{
    GetTransformInfoForUpdate().localAABB = GetSpriteBounds();
}

void SpriteRenderer::SetupProperties(ShaderPropertySheet& sheet, const SpriteRenderData& renderData)
{
    static const Prismel::FastPropertyName mainTex("_MainTex");
    static const Prismel::FastPropertyName mainTexTexelSize("_MainTex_TexelSize");
    static const Prismel::FastPropertyName alphaTex("_AlphaTex");
    sheet.ReservePropertyCount(3);
    if (Texture2D* texture = dynamic_pptr_cast<Texture2D*>(renderData.texture))
    {
        sheet.SetTextureWithNoScaleAndOffset(mainTex, texture);
        // x and y hold the texel size, z and w the stored size: a texture stored as 256 x 128
        // gives z = 256 and w = 128.
        sheet.SetVector(mainTexTexelSize, Vector4f(texture->GetTexelSizeX(), texture->GetTexelSizeY(), float(texture->GetDataWidth()),
                                                   float(texture->GetDataHeight())));
    }
    else
    {
        // Both values are overwritten even without a texture, because the sheet outlives a sprite
        // change and would otherwise keep the previous sprite's texture and size.
        sheet.SetTextureWithNoScaleAndOffset(mainTex, nullptr);
        sheet.SetVector(mainTexTexelSize, Vector4f(0, 0, 0, 0));
    }
    if (Texture2D* alpha = dynamic_pptr_cast<Texture2D*>(renderData.alphaTexture))
        sheet.SetTextureWithNoScaleAndOffset(alphaTex, alpha);
}

void SpriteRenderer::SetupProperties()
{
    // With no sprite the sheet is left as it was, which does not show: a renderer without a sprite
    // gets no node.
    Sprite* sprite = ResolveSprite(m_Sprite);
    if (sprite == nullptr)
        return;
    const SpriteRenderData& renderData = GetSpriteRenderDataInContext(*sprite);
    ShaderPropertySheet& sheet = GetCustomPropertiesRememberToUpdateHash();
    SetupProperties(sheet, renderData);
    // The hash must follow the last write to the sheet, or it would describe the old properties.
    sheet.ComputeHash();
    // The same test that decides whether _AlphaTex is put in the sheet, so the keyword is enabled
    // only when that texture has been set.
    const bool externalAlpha = dynamic_pptr_cast<Texture2D*>(renderData.alphaTexture) != nullptr;
    for (int slot = 0; slot < GetMaterialCount(); slot++)
    {
        Material* material = dynamic_pptr_cast<Material*>(GetMaterial(slot));
        if (material == nullptr)
            continue;
        if (externalAlpha)
            material->EnableKeyword("ETC1_EXTERNAL_ALPHA");
        else
            material->DisableKeyword("ETC1_EXTERNAL_ALPHA");
    }
}

SpriteRenderData& SpriteRenderer::GetSpriteRenderDataInContext(Sprite& sprite)
{
    return sprite.GetRenderDataForPlayMode();
}

SharedSpriteRenderData* SpriteRenderer::GetGeometry()
{
    // A sprite whose loaded geometry was refused draws nothing.
    if (m_CachedSprite == nullptr || !m_CachedSprite->IsDrawable())
        return nullptr;
    const SpriteRenderData& renderData = GetSpriteRenderDataInContext(*m_CachedSprite);
    const SharedSpriteRenderData& geometry = renderData.GetSharedData();
    if (geometry.vertices.empty() || geometry.indices.empty())
        return nullptr;
    return renderData.AcquireSharedData();
}

void SpriteRenderer::FillSpriteNode(RenderNodeQueue::Node& node, PerThreadPageAllocator& allocator)
{
    SpriteRenderNodeData* data = allocator.Allocate<SpriteRenderNodeData>();
    // Out of pages: the node stays, drawing nothing.
    if (data != nullptr)
    {
        // The node now owns this reference until SpriteRenderer_Cleanup. It may be null, and
        // SpriteRenderer_Render then skips the node. Flips and colour are copied by value, so
        // later changes to the component do not reach this node.
        data->geometry = GetGeometry();
        data->flipX = m_FlipX ? 1 : 0;
        data->flipY = m_FlipY ? 1 : 0;
        data->color = m_Color;
    }
    node.rendererData = data;
    node.renderCallback = &SpriteRenderer_Render;
    node.renderMotionVectorsCallback = nullptr;
    node.batchRenderCallback = &SpriteRenderer_RenderMultiple;
    node.cleanupCallback = &SpriteRenderer_Cleanup;
    node.rendererSpecificFlags = uint32_t(kRenderNodeBatchable);
}

int SpriteRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    // The refusals come before flattening, so a rejected renderer leaves no node in the queue. On
    // success the node's index is returned, otherwise -1.
    if (GetMaterialCount() > 1)
    {
        WarningStringMsg("%s has more than 1 material attached to its SpriteRenderer. Use Debug Inspector to reset the SpriteRenderer's material list.",
            GetGameObjectPtr() != nullptr ? GetGameObjectPtr()->GetName() : "");
        return -1;
    }
    if (m_CachedSprite == nullptr)
        return -1;
    const int index = FlattenToRenderQueue(queue, source);
    if (index == -1)
        return -1;
    FillSpriteNode(queue.GetNode(uint32_t(index)), *source.pageAllocator);
    return index;
}

DefaultMeshVertexFormat& SpriteRenderer::GetVertexFormat(uint32_t requestedChannels)
{
    // Index 2 x tangent + normal.
    DefaultMeshVertexFormat* formats[] = { &gMeshVertexFormatPosColorUV, &gMeshVertexFormatPosNormalColorUV,
                                           &gMeshVertexFormatPosColorUVTangent, &gMeshVertexFormatPosNormalColorUVTangent };
    // A shader that reads tangents but no normals gives 2 + 0 = 2, the position, colour, UV and
    // tangent format. Both give 3. The array order must keep to this rule.
    const int index = ((requestedChannels & kSpriteTangentChannel) ? 2 : 0) + ((requestedChannels & kSpriteNormalChannel) ? 1 : 0);
    return *formats[index];
}

uint32_t SpriteRenderer::GetVertexStride(uint32_t channelMask)
{
    // 24 bytes are the part common to the four formats. A normal adds 12 and a tangent 16, so both
    // together make 52. The stride must agree with what TransformSprite writes for the same mask,
    // or vertices would overlap or run past the chunk.
    return 24u + ((channelMask & kSpriteNormalChannel) ? 12u : 0u) + ((channelMask & kSpriteTangentChannel) ? 16u : 0u);
}

ColorRGBA32 SpriteRenderer::GetDeviceColor(const ColorRGBAf& color)
{
    // The active colour space is looked up at draw time, so the colour stored in the node stays
    // unconverted.
    return GetDeviceColor(color, GetActiveColorSpace() == kLinearColorSpace);
}

namespace
{
    void DrawSingleSprite(const RenderNodeQueue::Node& node, const SpriteRenderNodeData* data, const ChannelAssigns& channels)
    {
        const SharedSpriteRenderData& geometry = *data->geometry;
        DefaultMeshVertexFormat& format = SpriteRenderer::GetVertexFormat(channels.GetSourceMap());
        MeshVertexFormat* vertexFormat = format.GetMeshVertexFormat();
        // Before the vertex formats are made there is nothing to draw with.
        if (vertexFormat == nullptr)
            return;
        // The mask comes from the chosen format, not from the shader's request. Stride and
        // TransformSprite both use it, so the vertices written match the vertex declaration.
        const uint32_t channelMask = format.GetChannelMask();
        const uint32_t vertexCount = uint32_t(geometry.vertices.size());
        const uint32_t indexCount = uint32_t(geometry.indices.size());

        GfxDevice& device = GetGfxDevice();
        DynamicVBO& vbo = device.GetDynamicVBO();
        void* vertices = nullptr;
        void* indices = nullptr;
        DynamicVBOChunkHandle chunk;
        if (!vbo.GetChunk(SpriteRenderer::GetVertexStride(channelMask), vertexCount, indexCount, kPrimitiveTriangles, &vertices, &indices, &chunk) ||
            vertices == nullptr || indices == nullptr)
            return;

        // The flips mirror the geometry itself; the render loop has set the
        // node's world matrix.
        Matrix4x4f matrix = Matrix4x4f::identity;
        // Negating the x scale mirrors about the sprite's local origin: a vertex at x = 3 lands at
        // -3. Setting both flips amounts to a half turn.
        if (data->flipX)
            matrix.Get(0, 0) = -1.0f;
        if (data->flipY)
            matrix.Get(1, 1) = -1.0f;
        uint8_t* vertexOut = static_cast<uint8_t*>(vertices);
        uint16_t* indexOut = static_cast<uint16_t*>(indices);
        TransformSprite(vertexOut, indexOut, channelMask, &matrix, geometry.vertices.data(), vertexCount, geometry.indices.data(), indexCount,
            SpriteRenderer::GetDeviceColor(data->color), 0);
        // Ends the writing through the two pointers and reports how much was filled. It must come
        // before DrawChunk, and the pointers must not be used after it.
        vbo.ReleaseChunk(chunk, vertexCount, indexCount);

        if (node.sharedData.customProperties != nullptr)
            device.SetShaderPropertiesShared(*node.sharedData.customProperties);
        vbo.DrawChunk(chunk, channels, vertexFormat->GetAvailableChannels(), vertexFormat->GetVertexDeclaration(channels.GetSourceMap(), nullptr));
    }
}

void SpriteRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int)
{
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    const SpriteRenderNodeData* data = static_cast<const SpriteRenderNodeData*>(node.rendererData);
    // Covers a node that got no page memory and a sprite without drawable geometry. Returning
    // before the profiler marker begins keeps begin and end paired, and the early returns in
    // DrawSingleSprite still reach profiler_end.
    if (data == nullptr || data->geometry == nullptr)
        return;
    profiler_begin_instance_id(&kSpriteRenderMarker, node.instanceID);
    DrawSingleSprite(node, data, channels);
    profiler_end();
}

void SpriteRenderer_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex)
{
    RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    SpriteRenderNodeData* data = static_cast<SpriteRenderNodeData*>(node.rendererData);
    if (data != nullptr && data->geometry != nullptr)
    {
        // Returns the reference taken in FillSpriteNode. Clearing the pointer makes a second call
        // do nothing, and stops a later draw from using released geometry. The data block itself
        // came from the page allocator and is not freed here.
        data->geometry->Release(kMemSprites);
        data->geometry = nullptr;
    }
}

void RegisterClass_SpriteRenderer()
{
    RegisterInitializeClassCallback(SpriteRenderer::GetClassIDStatic(), &SpriteRenderer::RegisterClass, &SpriteRenderer::InitializeClass, nullptr,
                                    &SpriteRenderer::CleanupClass);
}
