#pragma once
// The materials a terrain's patches are drawn with: near the camera one
// first-pass material for layers 0-3 and one add-pass material per further
// group of four layers, each blending its layers with one alphamap; far
// away one base material showing the precomputed basemap. The shaders come
// from the template material or by name; the materials are hidden copies
// (hide flags 61) owned here. Main thread only.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/dynamic_array.h"

class Material;
class Shader;
class TerrainData;

class SplatMaterials
{
public:
    enum { kMaxSplatMaterials = 8, kMaterialHideFlags = 61 };

    // shaderNames: splat, add-pass and base-map shader names; the caller keeps them.
    SplatMaterials(const PPtr<TerrainData>& data, const PPtr<Material>& templateMaterial, const char* const* shaderNames,
                   const ColorRGBA32& specular, float shininess);
    ~SplatMaterials();
    SplatMaterials(const SplatMaterials&) = delete;
    SplatMaterials& operator=(const SplatMaterials&) = delete;

    void SetTemplateMaterial(const PPtr<Material>& templateMaterial, const char* const* shaderNames);
    void SetTerrainData(const PPtr<TerrainData>& data);
    void SetSpecular(const ColorRGBA32& specular, float shininess);

    void LoadSplatShaders();
    void UpdateMaterials();
    void UpdateSplatMaterials(Material* templateMaterial, bool setLegacySpecular);
    void UpdateBaseMapMaterials(Material* templateMaterial, bool setLegacySpecular);
    void DestroyMaterials();

    // The splat materials from slot 0 up to the first empty one, appended.
    void GetMaterials(dynamic_array<Material*>& out) const;
    Material* GetSplatBaseMaterial() const { return m_SplatBaseMaterial; }
    bool HasMetallic() const;
    bool HasSmoothness() const;
    bool HasSpecular() const;

    Shader* GetSplatShader() const { return m_SplatShader; }
    Shader* GetAddPassShader() const { return m_AddPassShader; }
    Shader* GetBaseMapShader() const { return m_BaseMapShader; }

private:
    bool AnyHas(const char* property) const;

    PPtr<TerrainData> m_TerrainData;
    PPtr<Material> m_TemplateMaterial;
    int m_CurrentTemplateMaterialCRC = -1;
    int m_CurrentShaderID = 0;
    const char* const* m_ShaderNames;
    ColorRGBA32 m_SpecularColor;
    float m_Shininess;
    Shader* m_BaseMapShader = nullptr;
    Shader* m_SplatShader = nullptr;
    Shader* m_AddPassShader = nullptr;
    // By reference: the materials are objects of their own, which the
    // engine's shutdown may destroy before the terrain.
    PPtr<Material> m_AllocatedMaterials[kMaxSplatMaterials];
    PPtr<Material> m_SplatBaseMaterial;
};
