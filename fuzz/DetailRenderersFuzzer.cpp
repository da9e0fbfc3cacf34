// A stored LODGroup, BillboardAsset, Sprite (with its render data),
// LineRenderer, TrailRenderer or LightProbeGroup read into a fresh object,
// checked and awakened as loading does, then put to work on the quiet null
// device. The first byte is the mode: bit 0 the other byte order, bits 1-3
// the class (modulo six), bit 4 the safe reader against the class's own
// tree (otherwise the streamed reader), bit 7 a stored tree at the start of
// the rest (read by the safe reader instead: how the first LODGroup and
// BillboardAsset forms arrive). The rest is the object's bytes.
//
// Whatever the bytes, nothing reads or writes outside them, and:
// - a group keeps at most eight LODs, and the masks computed for it name
//   only LODs it has (or the one past the last, fading out), with finite
//   fades;
// - an asset or sprite whose geometry would index outside its vertices is
//   not drawable: the billboard renderer makes no node, the sprite
//   renderer's node has no geometry; a drawable one has only
//   indices below its vertex count (even for billboards, whole triangles
//   for sprites), and its renderer's node draws, alone and batched;
// - a sprite's rectangle either is refused by the pixel-bounds check or
//   lies in the texture, and outlines traced from a readable texture or
//   from its mesh stay in their buffers;
// - a line is visible only with two points or more, and a line or trail
//   schedules its ribbon for a camera and draws it;
// - a probe group is listed while it is active and enabled, and only then.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/LightProbeGroup/LightProbeGroup.h"
#include "Runtime/Graphics/LineRenderer/LineRenderer.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Sprites/SpriteOutline.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TrailRenderer/TrailRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzRenderNode.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    enum Kind { kLODGroup, kBillboardAsset, kSprite, kLineRenderer, kTrailRenderer, kLightProbeGroup, kKindCount };

    void Check(bool condition)
    {
        if (!condition)
            abort();
    }

    double s_FuzzNow = 0.0;
    double FuzzClock() { return s_FuzzNow; }

    // Made once: a camera looking along +z from the origin, a readable
    // 40 x 40 texture of a disc (opaque inside, clear outside) to trace, and
    // a material for the renderers (without one they make no node).
    struct Fixed
    {
        Camera* camera;
        Texture2D* disc;
        Material* material;
    };

    Texture2D* MakeDisc()
    {
        Texture2D* texture = NewFuzzObject<Texture2D>();
        texture->Reset();
        texture->InitTexture(40, 40, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1);
        static ColorRGBA32 pixels[40 * 40];
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 40; x++)
            {
                const float dx = float(x) - 19.5f, dy = float(y) - 19.5f;
                pixels[y * 40 + x] = ColorRGBA32(255, 255, 255, dx * dx + dy * dy < 15.0f * 15.0f ? 255 : 0);
            }
        texture->SetPixels32(0, pixels, 40 * 40);
        texture->SetIsReadable(true);
        return texture;
    }

    const Fixed& Assets()
    {
        static const Fixed s_Fixed = [] {
            GameObject& gameObject = CreateGameObject("FuzzCamera", "Transform", "Camera", nullptr);
            return Fixed{ gameObject.QueryComponent<Camera>(), MakeDisc(), NewFuzzObject<Material>() };
        }();
        return s_Fixed;
    }

    const TypeTree& TreeOf(Kind kind)
    {
        switch (kind)
        {
            case kLODGroup: return FuzzObjectTree<LODGroup>();
            case kBillboardAsset: return FuzzObjectTree<BillboardAsset>();
            case kSprite: return FuzzObjectTree<Sprite>();
            case kLineRenderer: return FuzzObjectTree<LineRenderer>();
            case kTrailRenderer: return FuzzObjectTree<TrailRenderer>();
            default: return FuzzObjectTree<LightProbeGroup>();
        }
    }

    Object* NewObject(Kind kind)
    {
        switch (kind)
        {
            case kLODGroup: return NewFuzzObject<LODGroup>();
            case kBillboardAsset: return NewFuzzObject<BillboardAsset>();
            case kSprite: return NewFuzzObject<Sprite>();
            case kLineRenderer: return NewFuzzObject<LineRenderer>();
            case kTrailRenderer: return NewFuzzObject<TrailRenderer>();
            default: return NewFuzzObject<LightProbeGroup>();
        }
    }

    void GiveMaterial(Renderer& renderer)
    {
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(Assets().material), 0);
    }

    // What the fixed camera schedules for the ribbon renderer.
    void ScheduleRibbon(BaseRenderer& renderer, void (*ready)(BaseRenderer**, int, const Camera&, const Matrix4x4f&))
    {
        const Camera& camera = *Assets().camera;
        BaseRenderer* renderers[1] = { &renderer };
        ready(renderers, 1, camera, camera.GetWorldToCameraMatrix());
    }

    void CheckLODGroup(LODGroup& group)
    {
        Check(group.GetLODCount() <= LODGroup::kMaximumLODLevels);
        const int index = group.GetLODGroupManagerIndex();
        if (index <= 0)
            return;
        LODGroupManager& manager = GetLODGroupManager();
        const size_t count = manager.GetLODGroupCount();
        Check(size_t(index) < count);
        dynamic_array<uint8_t> masks(kMemTempAlloc);
        dynamic_array<float> fades(kMemTempAlloc);
        masks.resize_initialized(count, 0);
        fades.resize_initialized(count, 0.0f);
        const float distances[3] = { 0.0f, 3.0f, 1e30f };
        for (float distance : distances)
        {
            CullingParameters p;
            p.isOrthographic = false;
            p.lodPosition = Vector3f(0, 0, -distance);
            p.lodFieldOfView = 60.0f;
            manager.CalculateLODMasks(p, 0.1f, masks.data(), fades.data());
            // Besides the group's LODs a mask may name the one past the last:
            // the last LOD fading out.
            const uint32_t levels = manager.GetSelectionData(index).lodCount;
            Check(levels <= uint32_t(LODGroup::kMaximumLODLevels));
            Check((uint32_t(masks[size_t(index)]) >> (levels + 1)) == 0);
            Check(std::isfinite(fades[size_t(index)]));
        }
    }

    void CheckBillboard(BillboardAsset& asset, GameObject& gameObject)
    {
        const SharedBillboardData& data = asset.GetData();
        if (asset.IsDrawable())
        {
            Check(data.indices.size() % 2 == 0);
            for (uint16_t i : data.indices)
                Check(i < data.vertices.size());
        }
        AddComponent(gameObject, "BillboardRenderer");
        BillboardRenderer& renderer = *gameObject.QueryComponent<BillboardRenderer>();
        GiveMaterial(renderer);
        renderer.SetBillboard(PPtr<BillboardAsset>(&asset));
        Renderer::UpdateAllRenderersInternal(true);
        const bool drew = FuzzDrawRendererNode(renderer) >= 0;
        if (!asset.IsDrawable())
            Check(!drew);
    }

    void CheckSprite(Sprite& sprite, GameObject& gameObject)
    {
        const SharedSpriteRenderData& data = sprite.GetRenderData(false).GetSharedData();
        if (sprite.IsDrawable())
        {
            Check(data.indices.size() % 3 == 0);
            Check(data.vertices.size() <= 65535);
            for (uint16_t i : data.indices)
                Check(i < data.vertices.size());
            Check(sprite.GetPixelsToUnits() > 0.0f);
        }
        (void)sprite.GetBounds(Vector2f::zero, false, false);
        // The stored rectangle against the fixed texture: refused, or inside it.
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (!GetSpriteMeshRectPixelBounds(40, 40, sprite.GetRect(), x0, y0, x1, y1))
            Check(x0 >= 0 && y0 >= 0 && x0 < x1 && y0 < y1 && x1 <= 40 && y1 <= 40);
        SpriteOutlines outlines;
        dynamic_array<SpriteVertex> vertices(kMemTempAlloc);
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        GenerateSpriteOutline(PPtr<Texture2D>(Assets().disc), sprite.GetPixelsToUnits(), sprite.GetRect(), sprite.GetOffset(), 0.5f, 0, true,
                              sprite.GetExtrude(), 0, false, &outlines, &vertices, &indices, nullptr, nullptr);
        for (uint16_t i : indices)
            Check(i < vertices.size());
        dynamic_array<Vector2f> path(kMemTempAlloc);
        GenerateOutlineFromMeshData(data.indices, data.vertices, path);
        Check(path.size() <= data.indices.size());

        AddComponent(gameObject, "SpriteRenderer");
        SpriteRenderer& renderer = *gameObject.QueryComponent<SpriteRenderer>();
        GiveMaterial(renderer);
        renderer.SetSprite(PPtr<Sprite>(&sprite));
        Renderer::UpdateAllRenderersInternal(true);
        // A sprite renderer's node stays without geometry (drawing nothing).
        if (!sprite.IsDrawable())
            Check(renderer.GetGeometry() == nullptr);
        FuzzDrawRendererNode(renderer);
    }

    void CheckLine(LineRenderer& line)
    {
        GiveMaterial(line);
        Renderer::UpdateAllRenderersInternal(true);
        Check(line.GetVisible() == (line.GetVertexCount() >= 2));
        ScheduleRibbon(line, &LineRenderer::RendererCullingOutputReady);
        FuzzDrawRendererNode(line);
    }

    void CheckTrail(TrailRenderer& trail, GameObject& gameObject, const dynamic_array<uint8_t>& bytes)
    {
        // Destruction after the trail has shown is the delayed-call queue's
        // business, which this target does not run.
        trail.SetAutodestruct(false);
        GiveMaterial(trail);
        // A few frames along positions taken from the input.
        Transform& transform = gameObject.GetComponentTransform();
        for (size_t frame = 0; frame < 6; frame++)
        {
            Vector3f position(float(frame), 0, 10);
            if (bytes.size() >= (frame + 1) * 12)
                memcpy(&position, bytes.data() + frame * 12, 12);
            s_FuzzNow = 1.0 + 0.5 * double(frame);
            transform.SetPosition(position);
            Renderer::UpdateAllRenderersInternal(true);
            Check(trail.GetPointCount() >= 0 && size_t(trail.GetPointCount()) <= trail.GetRingSize());
            ScheduleRibbon(trail, &TrailRenderer::RendererCullingOutputReady);
            FuzzDrawRendererNode(trail);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr && (InitializeMeshVertexFormatManager(), true);
    if (!s_Started || size < 1)
        return 0;
    Assets();
    TrailRenderer::SetClockForTests(&FuzzClock);
    const Kind kind = Kind(((data[0] >> 1) & 7) % kKindCount);
    const bool safe = (data[0] & 0x10) != 0 || (data[0] & 0x80) != 0;
    FuzzTreeInput input;
    if (!input.Read(data, size, TreeOf(kind)))
        return 0;

    Object* object = NewObject(kind);
    object->Reset();
    FuzzReadObject(*object, input.bytes, *input.tree, safe, input.swap);
    object->CheckConsistency();

    GameObject& gameObject = CreateGameObject("Fuzz", "Transform", nullptr);
    const bool component = kind == kLODGroup || kind == kLineRenderer || kind == kTrailRenderer || kind == kLightProbeGroup;
    // The stored game-object reference is replaced as loading does.
    if (component)
        GameObject::AddComponentInternal(gameObject, static_cast<Korvi::Component&>(*object));
    object->AwakeFromLoad(kDidLoadFromDisk);

    switch (kind)
    {
        case kLODGroup: CheckLODGroup(static_cast<LODGroup&>(*object)); break;
        case kBillboardAsset: CheckBillboard(static_cast<BillboardAsset&>(*object), gameObject); break;
        case kSprite: CheckSprite(static_cast<Sprite&>(*object), gameObject); break;
        case kLineRenderer: CheckLine(static_cast<LineRenderer&>(*object)); break;
        case kTrailRenderer: CheckTrail(static_cast<TrailRenderer&>(*object), gameObject, input.bytes); break;
        default:
        {
            LightProbeGroup& group = static_cast<LightProbeGroup&>(*object);
            Check(group.IsInManager() == (group.GetEnabled() && gameObject.IsActive()));
            break;
        }
    }
    DestroyObjectHighLevel(&gameObject);
    if (!component)
        DestroySingleObject(object);
    TrailRenderer::SetClockForTests(nullptr);
    return 0;
}
