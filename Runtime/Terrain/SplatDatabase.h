#pragma once
// The texture layers of a terrain: the splat prototypes, the alphamap
// textures holding four layer weights per texel (R, G, B, A for layers
// 4t ... 4t + 3), and two textures derived from them: the base map (the
// layers blended, for distant patches) and the specular/metallic map that
// goes with it. Both derived textures are owned here and destroyed by
// MainThreadCleanup.
//
// Main thread, but for AwakeFromLoadThreaded, which builds the derived
// textures without instance IDs on the loading thread, and only when every
// source texture is still waiting for integration (a texture the main thread
// already integrated may be uploading and dropping its pixels meanwhile).
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

#include "Runtime/Graphics/Texture2D.h"
class TerrainData;

struct SplatPrototype
{
    DECLARE_SERIALIZE(SplatPrototype)
    PPtr<Texture2D> texture;
    PPtr<Texture2D> normalMap;
    Vector2f tileSize = Vector2f(15.0f, 15.0f);
    Vector2f tileOffset = Vector2f(0.0f, 0.0f);
    Vector4f specularMetallic = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    float smoothness = 0.0f;
};

template<class TransferFunction>
void SplatPrototype::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(texture, "texture");
    transfer.Transfer(normalMap, "normalMap");
    transfer.Transfer(tileSize, "tileSize");
    transfer.Transfer(tileOffset, "tileOffset");
    transfer.Transfer(specularMetallic, "specularMetallic");
    transfer.Transfer(smoothness, "smoothness");
}

// The script-side layer: the two textures as script object references, then
// the numbers as the managed struct lays them out.
struct MonoSplatPrototype
{
    ScriptingObjectPtr texture;
    ScriptingObjectPtr normalMap;
    Vector2f tileSize;
    Vector2f tileOffset;
    Vector4f specularMetallic;
    float smoothness;
};
void SplatPrototypeToCpp(const MonoSplatPrototype& src, SplatPrototype& dst);
void SplatPrototypeToMono(const SplatPrototype& src, MonoSplatPrototype& dst);

// The texture of reference: loaded on demand, or (allowLoad false, the
// loading thread) only when it is already there, partially loaded or not.
Texture2D* ResolveTerrainTexture(const PPtr<Texture2D>& reference, bool allowLoad);
// Whether reference's texture still waits in the loader's integration queue,
// untouched by the main thread: only then may the loading thread read it.
bool TerrainTextureAwaitsIntegration(const PPtr<Texture2D>& reference);

class SplatDatabase
{
public:
    DECLARE_SERIALIZE(SplatDatabase)
    // The largest alphamap and base-map side made.
    enum { kMaxMapResolution = 4096 };
    explicit SplatDatabase(TerrainData* owner) : m_TerrainData(owner) {}
    ~SplatDatabase();
    SplatDatabase(const SplatDatabase&) = delete;
    SplatDatabase& operator=(const SplatDatabase&) = delete;

    void Init(int alphamapResolution, int baseMapResolution);

    // Loading steps, called by the terrain data.
    void AwakeFromLoad(int mode);
    void AwakeFromLoadThreaded();
    // A base map exists that the loading thread made (no instance ID yet).
    bool DidCreateOnLoadingThread() const;
    void MainThreadCleanup();
    // Alphamaps for every group of four layers; missing ones made anew.
    void CheckConsistency();
    // Every alphamap resolves (loading it when allowLoad, else only what is
    // loaded or waiting for integration).
    bool CheckAlphamaps(bool allowLoad) const;
    // Every layer texture and every alphamap is at hand without loading.
    bool CheckResourcesAvailable() const;

    TerrainData* GetTerrainData() const { return m_TerrainData; }
    const std::vector<SplatPrototype>& GetSplatPrototypes() const { return m_Splats; }
    // Replaces the layers: alphamaps added or destroyed to one per four
    // layers, the base map recomputed.
    void SetSplatPrototypes(const std::vector<SplatPrototype>& splats);
    int GetAlphamapResolution() const { return m_AlphamapResolution; }
    int GetBaseMapResolution() const { return m_BaseMapResolution; }
    // Resizes (and clears: all painting is lost) every alphamap.
    void SetAlphamapResolution(int resolution);
    void SetBaseMapResolution(int resolution);
    int GetAlphamapTextureCount() const { return int(m_AlphaTextures.size()); }
    const std::vector<PPtr<Texture2D> >& GetAlphaTextureReferences() const { return m_AlphaTextures; }
    // Null for an index outside the alphamaps or one that is gone.
    Texture2D* GetAlphaTexture(int index) const
    {
        return index >= 0 && size_t(index) < m_AlphaTextures.size() ? static_cast<Texture2D*>(m_AlphaTextures[size_t(index)]) : nullptr;
    }
    // A new alphamap of the alphamap resolution filled with fill, named
    // after the current alphamap count; the caller stores the reference.
    Texture2D* AllocateAlphamap(const ColorRGBAf& fill);

    // All weights, layers interleaved per texel: out[k * n + layer], n layers.
    void GetAlphamaps(dynamic_array<uint8_t>& out, bool allowLoad);
    // A rectangle of weights as floats, interleaved the same way.
    void GetAlphamaps(unsigned x, unsigned y, unsigned width, unsigned height, float* out);
    // Writes a rectangle; the base map follows at the next RecalculateBasemapIfDirty.
    void SetAlphamaps(int x, int y, int width, int height, const float* weights);

    void RecalculateBasemap(bool threaded);
    void RecalculateBasemapIfDirty();
    bool IsBaseMapDirty() const { return m_BaseMapDirty; }
    void SetBaseMapDirty(bool dirty) { m_BaseMapDirty = dirty; }
    // Recomputed first when the player's colour space changed; null until registered.
    Texture2D* GetBasemap();
    Texture2D* GetSpecularMetallicMap() const;
    // Registers (instance IDs, hidden, clamped) and uploads both derived textures.
    void UploadBasemap();

    // Set by the splat materials: which per-layer values the specular/metallic
    // map and the base map's alpha carry. A change marks the base map dirty.
    void SetMaterialRequiresMetallic(bool value);
    void SetMaterialRequiresSmoothness(bool value);
    bool GetMaterialRequiresMetallic() const { return m_MaterialRequiresMetallic; }
    bool GetMaterialRequiresSmoothness() const { return m_MaterialRequiresSmoothness; }

    // For stored forms made in code (the demo's and the tests'): the lists as
    // a file holds them, nothing made or computed.
    void SetStoredSplatPrototypes(const std::vector<SplatPrototype>& splats) { m_Splats = splats; }
    void SetAlphaTextures(const std::vector<PPtr<Texture2D> >& textures) { m_AlphaTextures = textures; }

private:
    Texture2D* ResolveAlphamap(size_t index, bool allowLoad) const;
    // The sources of a loading-thread base map are all still waiting for integration.
    bool SourcesAwaitIntegration() const;
    bool PrepareDerivedTexture(Texture2D*& texture, int resolution);
    void DestroyDerivedTextures();

    TerrainData* m_TerrainData;
    std::vector<SplatPrototype> m_Splats;
    std::vector<PPtr<Texture2D> > m_AlphaTextures;
    Texture2D* m_BaseMap = nullptr;
    Texture2D* m_SpecularMetallicMap = nullptr;
    int m_AlphamapResolution = 512;
    int m_BaseMapResolution = 1024;
    int m_ColorSpace = -1;
    bool m_MaterialRequiresMetallic = false;
    bool m_MaterialRequiresSmoothness = false;
    bool m_BaseMapDirty = true;
};

template<class TransferFunction>
void SplatDatabase::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Splats, "m_Splats");
    transfer.Transfer(m_AlphaTextures, "m_AlphaTextures");
    transfer.Transfer(m_AlphamapResolution, "m_AlphamapResolution");
    transfer.Transfer(m_BaseMapResolution, "m_BaseMapResolution");
    transfer.Transfer(m_ColorSpace, "m_ColorSpace");
    transfer.Transfer(m_MaterialRequiresMetallic, "m_MaterialRequiresMetallic");
    transfer.Transfer(m_MaterialRequiresSmoothness, "m_MaterialRequiresSmoothness");
    transfer.Align();
}
