// A stored TerrainData read into a fresh object through the streamed or the
// safe reader, then drawn as a loaded scene draws it: its splat layers
// checked and woken on both threads' paths, the base map and its
// specular/metallic map blended again, the weights read whole and as a
// rectangle, and one culling pass of a patch quadtree on the quiet null
// device for a camera above the terrain.
//
// The first byte is the mode: bit 0 the other byte order; bit 3 the safe
// reader (else the streamed one); bit 7 a stored tree follows and is read
// instead. The rest is the object's bytes. Stored texture references 1 to 4
// (layer textures, normal maps, alphamaps) name fixed textures: a small sRGB
// layer with mip maps, an odd-sized opaque layer, an alphamap of 16 texels
// and one of 8; any other value is kept as read and usually names nothing.
//
// Whatever the bytes (layer and alphamap lists of any length, tile sizes and
// offsets of 0, NaN or infinity, resolutions of any value, missing or
// foreign textures): nothing reads or writes outside the arrays, the weights
// come as layers x resolution² bytes, and a base map exists exactly when both
// resolutions are sides a map may have. Inputs a real terrain would take
// long over (level counts above 6, more than 16 layers, maps above 256 or
// 512 texels) are read only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const int kLargestScannedLevels = 6;
    const size_t kMostLayers = 16;
    const int kLargestAlphamap = 256;
    const int kLargestBaseMap = 512;

    void Check(bool condition)
    {
        if (!condition)
            abort();
    }

    Texture2D* MakeTexture(int width, int height, int format, bool mips, const ColorRGBA32& color)
    {
        Texture2D* texture = NewFuzzObject<Texture2D>();
        texture->Reset();
        texture->InitTexture(width, height, format, mips ? Texture2D::kMipmapMask : 0);
        ImageReference image;
        if (texture->GetWriteImageReference(&image, 0, 0))
            image.ClearImage(color);
        texture->RebuildMipMap();
        return texture;
    }

    struct Fixed
    {
        Texture2D* textures[4];
        Camera* camera;
        Material* material;
    };

    const Fixed& Assets()
    {
        static const Fixed s_Fixed = [] {
            Fixed fixed;
            fixed.textures[0] = MakeTexture(8, 8, kTexFormatRGBA32, true, ColorRGBA32(200, 100, 50, 128));
            fixed.textures[0]->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceSRGB);
            fixed.textures[1] = MakeTexture(5, 3, kTexFormatRGB24, false, ColorRGBA32(10, 220, 30, 255));
            fixed.textures[2] = MakeTexture(16, 16, kTexFormatARGB32, true, ColorRGBA32(128, 64, 63, 0));
            fixed.textures[3] = MakeTexture(8, 8, kTexFormatARGB32, true, ColorRGBA32(0, 0, 255, 0));
            GameObject& gameObject = CreateGameObject("FuzzCamera", "Transform", "Camera", nullptr);
            gameObject.GetComponentTransform().SetPosition(Vector3f(10.0f, 30.0f, 10.0f));
            fixed.camera = gameObject.QueryComponent<Camera>();
            fixed.camera->SetFov(60.0f);
            fixed.material = NewFuzzObject<Material>();
            return fixed;
        }();
        return s_Fixed;
    }

    PPtr<Texture2D> Fix(const PPtr<Texture2D>& stored)
    {
        const int id = stored.GetInstanceID();
        return id >= 1 && id <= 4 ? PPtr<Texture2D>(Assets().textures[id - 1]) : stored;
    }

    void FixReferences(SplatDatabase& splats)
    {
        std::vector<SplatPrototype> layers = splats.GetSplatPrototypes();
        for (SplatPrototype& layer : layers)
        {
            layer.texture = Fix(layer.texture);
            layer.normalMap = Fix(layer.normalMap);
        }
        splats.SetStoredSplatPrototypes(layers);
        std::vector<PPtr<Texture2D> > alphamaps;
        for (const PPtr<Texture2D>& stored : splats.GetAlphaTextureReferences())
            alphamaps.push_back(Fix(stored));
        splats.SetAlphaTextures(alphamaps);
    }

    // The alphamaps the run made: every resolving one that is not fixed.
    void DestroyMadeAlphamaps(SplatDatabase& splats)
    {
        for (int i = 0; i < splats.GetAlphamapTextureCount(); ++i)
        {
            Texture2D* alphamap = splats.GetAlphaTexture(i);
            bool fixed = false;
            for (Texture2D* texture : Assets().textures)
                fixed = fixed || texture == alphamap;
            if (alphamap != nullptr && !fixed)
                DestroySingleObject(alphamap);
        }
    }

    bool Drawable(int resolution, int largest) { return resolution > 0 && resolution <= largest; }

    // One camera's pass over the data: the three steps and the queued patches dropped.
    void CullOnce(TerrainData& data)
    {
        const Fixed& fixed = Assets();
        TerrainRenderer renderer(0, PPtr<TerrainData>(&data), Vector3f::zero);
        dynamic_array<Material*> splatMaterials(kMemTempAlloc);
        splatMaterials.push_back(fixed.material);
        renderer.RenderStep1(fixed.camera, data.GetHeightmap().GetLevels(), 5.0f, 20.0f);
        renderer.RenderStep2();
        renderer.RenderStep3(fixed.camera, 0, false, 0, nullptr, splatMaterials, fixed.material);
        fixed.camera->ClearIntermediateRenderers();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr && (InitializeMeshVertexFormatManager(), true);
    (void)s_Started;
    FuzzTreeInput read;
    if (!read.Read(data, size, FuzzObjectTree<TerrainData>()))
        return 0;
    const bool safe = (read.mode & 8) != 0 || (read.mode & 0x80) != 0;
    TerrainData* terrainData = NewFuzzObject<TerrainData>();
    FuzzReadObject(*terrainData, read.bytes, *read.tree, safe, read.swap);
    SplatDatabase& splats = terrainData->GetSplatDatabase();
    const int levels = terrainData->GetHeightmap().GetLevels();
    const bool small = levels >= 0 && levels <= kLargestScannedLevels && splats.GetSplatPrototypes().size() <= kMostLayers &&
                       size_t(splats.GetAlphamapTextureCount()) <= kMostLayers && splats.GetAlphamapResolution() <= kLargestAlphamap &&
                       splats.GetBaseMapResolution() <= kLargestBaseMap;
    if (small)
    {
        FixReferences(splats);
        terrainData->CheckConsistency();
        // The fixed textures are integrated objects: the loading thread
        // leaves them alone, and builds only for a terrain without sources.
        splats.AwakeFromLoadThreaded();
        Check(!splats.DidCreateOnLoadingThread() || (splats.GetSplatPrototypes().empty() && splats.GetAlphamapTextureCount() == 0));
        terrainData->AwakeFromLoad(kDidLoadFromDisk);
        splats.RecalculateBasemap(false);
        const bool drawable = Drawable(splats.GetAlphamapResolution(), kLargestAlphamap) && Drawable(splats.GetBaseMapResolution(), kLargestBaseMap);
        Check(drawable == (splats.GetBasemap() != nullptr));
        if (drawable)
        {
            Check(splats.GetBasemap()->GetDataWidth() == splats.GetBaseMapResolution());
            Check(splats.GetSpecularMetallicMap() != nullptr);
        }
        dynamic_array<uint8_t> weights(kMemTempAlloc);
        splats.GetAlphamaps(weights, true);
        const size_t res = size_t(std::max(splats.GetAlphamapResolution(), 0));
        Check(weights.size() == splats.GetSplatPrototypes().size() * res * res);
        std::vector<float> rectangle(4 * splats.GetSplatPrototypes().size() + 1);
        splats.GetAlphamaps(0, 0, 2, 2, rectangle.data());
        CullOnce(*terrainData);
        DestroyMadeAlphamaps(splats);
    }
    DestroySingleObject(terrainData);
    return 0;
}
