#pragma once
// The texture layers of a terrain as stored: the splat prototypes, the
// alphamap textures and the base-map settings. Only the stored form lives
// here; blending the layers into the base map is the splat code's.
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"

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

class SplatDatabase
{
public:
    DECLARE_SERIALIZE(SplatDatabase)
    explicit SplatDatabase(TerrainData* owner) : m_TerrainData(owner) {}

    // The loading steps of the splat code; none has work here yet.
    void AwakeFromLoad(int) {}
    void AwakeFromLoadThreaded() {}
    void MainThreadCleanup() {}
    void RecalculateBasemapIfDirty() {}

    TerrainData* GetTerrainData() const { return m_TerrainData; }
    const std::vector<SplatPrototype>& GetSplatPrototypes() const { return m_Splats; }
    int GetAlphamapResolution() const { return m_AlphamapResolution; }
    int GetBaseMapResolution() const { return m_BaseMapResolution; }
    int GetAlphamapTextureCount() const { return int(m_AlphaTextures.size()); }
    // Null for an index outside the alphamaps or one that is gone.
    Texture2D* GetAlphaTexture(int index) const
    {
        return index >= 0 && size_t(index) < m_AlphaTextures.size() ? static_cast<Texture2D*>(m_AlphaTextures[size_t(index)]) : nullptr;
    }
    // The basemap is not computed yet: none.
    Texture2D* GetBasemap() const { return nullptr; }
    void SetMaterialRequiresMetallic(bool value) { m_MaterialRequiresMetallic = value; }
    void SetMaterialRequiresSmoothness(bool value) { m_MaterialRequiresSmoothness = value; }
    bool GetMaterialRequiresMetallic() const { return m_MaterialRequiresMetallic; }
    bool GetMaterialRequiresSmoothness() const { return m_MaterialRequiresSmoothness; }
    // For stored forms made in code (the demo's and the tests').
    void SetSplatPrototypes(const std::vector<SplatPrototype>& splats) { m_Splats = splats; }
    void SetAlphaTextures(const std::vector<PPtr<Texture2D> >& textures) { m_AlphaTextures = textures; }

private:
    TerrainData* m_TerrainData;
    std::vector<SplatPrototype> m_Splats;
    std::vector<PPtr<Texture2D> > m_AlphaTextures;
    int m_AlphamapResolution = 512;
    int m_BaseMapResolution = 1024;
    int m_ColorSpace = -1;
    bool m_MaterialRequiresMetallic = false;
    bool m_MaterialRequiresSmoothness = false;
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
