#pragma once
// SpriteRenderer (class 212, renderer type 3): draws one Sprite with a tint
// and optional flips. It has no mesh: at draw time the sprite's shared
// geometry is transformed into a chunk of the device's dynamic vertex
// buffer. Shadows and probes are off for sprites.
//
// The renderer keeps its sprite resolved (UpdateCachedSprite) and is a user
// of it, so the sprite's deletion clears the cached pointer. Render nodes
// hold a counted reference on the sprite's geometry, so drawing outlives a
// sprite destroyed during the frame. Main thread only.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Utilities/LinkedList.h"

class Sprite;
class SharedSpriteRenderData;
struct SpriteRenderData;
class ChannelAssigns;
class DefaultMeshVertexFormat;
struct SpriteRendererGeometryJob;

template<> inline const char* PPtr<Sprite>::GetTypeString() { return "PPtr<Sprite>"; }

// What a sprite node carries to its draw.
struct SpriteRenderNodeData
{
    // One reference held, or null.
    SharedSpriteRenderData* geometry;
    uint8_t flipX;
    uint8_t flipY;
    ColorRGBAf color;
};

class SpriteRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(SpriteRenderer, Renderer, 212, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpriteRenderer(const MemLabelId& label, ObjectCreationMode mode);
    ~SpriteRenderer() override {}
    // Registers the render-node preparation of sprite renderers and, with
    // an animation module, the sprite animation binding.
    static void InitializeClass();
    // Removes the animation binding.
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void Reset() override {}
    // One material slot with the project's default sprite material.
    void SmartReset() override;

    // No effect when the reference names the same object.
    void SetSprite(PPtr<Sprite> sprite);
    PPtr<Sprite> GetSprite() const { return m_Sprite; }
    Sprite* GetCachedSprite() const { return m_CachedSprite; }
    void UpdateCachedSprite();
    // The sprite is being destroyed.
    void OnDeleteSprite() { m_CachedSprite = nullptr; }

    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color) { m_Color = color; }
    bool GetFlipX() const { return m_FlipX; }
    bool GetFlipY() const { return m_FlipY; }
    void SetFlipX(bool flip);
    void SetFlipY(bool flip);

    // The sprite's bounds for the current flips; zero without a sprite.
    AABB GetSpriteBounds() const;
    void UpdateLocalAABB() override;

    // The sprite's textures into the renderer's property sheet, and the
    // external-alpha keyword on or off on every material it uses.
    void SetupProperties();
    static void SetupProperties(ShaderPropertySheet& sheet, const SpriteRenderData& renderData);

    static SpriteRenderData& GetSpriteRenderDataInContext(Sprite& sprite);
    // One new reference, or null without a sprite or without geometry.
    SharedSpriteRenderData* GetGeometry();

    // -1 with more than one material or without a sprite.
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;
    // The steps after the common and material data: node data and callbacks.
    void FillSpriteNode(RenderNodeQueue::Node& node, PerThreadPageAllocator& allocator);

    // The tint as the device takes it: in a linear colour space its red,
    // green and blue are converted from gamma first.
    static ColorRGBA32 GetDeviceColor(const ColorRGBAf& color);
    // The same for a colour space already looked up.
    static ColorRGBA32 GetDeviceColor(const ColorRGBAf& color, bool linearColorSpace)
    {
        return linearColorSpace ? ColorRGBA32(GammaToLinearSpace(color)) : ColorRGBA32(color);
    }

    // Writes the record's sprites into its mapped chunk range (nothing when
    // the device mapped none), then frees the record.
    static void RenderGeometryJob(SpriteRendererGeometryJob* job);

    // The vertex format both draw paths write for the shader's requested
    // channels: position, colour and first texture coordinate, plus the
    // normal and the tangent when asked for; and the bytes of its vertex.
    static DefaultMeshVertexFormat& GetVertexFormat(uint32_t requestedChannels);
    static uint32_t GetVertexStride(uint32_t channelMask);

private:
    PPtr<Sprite> m_Sprite;
    ColorRGBAf m_Color = ColorRGBAf(1, 1, 1, 1);
    bool m_FlipX = false;
    bool m_FlipY = false;
    Sprite* m_CachedSprite = nullptr;
    ListNode<Object> m_SpriteNode;
};

void SpriteRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
void SpriteRenderer_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex);
