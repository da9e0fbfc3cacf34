#pragma once
// GraphicsSettings (class 30, manager-context slot 6): which shader each
// built-in rendering feature uses and whether the feature is on, the shaders
// always included, the shader variant collections warmed up at start-up, the
// default sprite material and one cascaded-shadow flag per graphics tier.
// Its class callbacks also start and stop the render manager, so the render
// manager exists exactly while this class is initialised.
//
// References resolve lazily; an unresolvable one counts as absent. Main
// thread only.
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Camera/RenderClassReferences.h"

enum BuiltinShaderType
{
    kBuiltinShaderDeferredShading = 0,
    kBuiltinShaderDeferredReflections = 1,
    kBuiltinShaderLegacyDeferredLighting = 2,
    kBuiltinShaderScreenSpaceShadows = 3,
    kBuiltinShaderDepthNormals = 4,
    kBuiltinShaderLightHalo = 5,
    kBuiltinShaderLensFlare = 6,
    kBuiltinShaderMotionVectors = 8
};

// 0: the feature is off where a caller tests it; 1: the default.
enum BuiltinShaderMode { kBuiltinShaderModeDisabled = 0, kBuiltinShaderModeDefault = 1 };
enum BuiltinMaterialType { kBuiltinMaterialSpritesDefault = 0 };

struct BuiltinShaderSettings
{
    int32_t m_Mode = kBuiltinShaderModeDefault;
    PPtr<Shader> m_Shader;

    // Keeps *material in step with the shader: nothing when the shader does
    // not resolve; with too few passes (or no sub-shader) the error "This
    // custom render path shader needs to have at least %i passes."
    // (attributed to the shader) and *material unchanged; otherwise the
    // material is made (with hideFlags) or switched to the shader.
    void CreateMaterialIfNeeded(Material** material, int minimumPasses, int hideFlags) const;

    static const char* GetTypeString() { return "BuiltinShaderSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Mode, "m_Mode");
        transfer.Transfer(m_Shader, "m_Shader");
    }
};

struct PlatformShaderSettings
{
    bool useCascadedShadowMaps = false;

    static const char* GetTypeString() { return "PlatformShaderSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(useCascadedShadowMaps, "useCascadedShadowMaps");
        transfer.Align();
    }
};

class GraphicsSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(GraphicsSettings, GlobalGameManager, 30, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 7, kTierCount = 3 };

    GraphicsSettings(const MemLabelId& label, ObjectCreationMode mode);
    ~GraphicsSettings() override {}

    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override { Super::AwakeFromLoad(mode); }
    // Every mode back to 1 and the tier flags off; shader references stay.
    void SmartReset() override;
    void Reset() override;

    // Type 7 and any type not listed give the deferred-shading settings.
    BuiltinShaderSettings& GetBuiltinShaderSettings(int type);
    const BuiltinShaderSettings& GetBuiltinShaderSettings(int type) const;
    // The sprites' default material for type 0, null for any other.
    PPtr<Material> GetBuiltinMaterial(int type) const;
    PPtr<Material> GetSpritesDefaultMaterial() const { return m_SpritesDefaultMaterial; }
    void SetSpritesDefaultMaterial(PPtr<Material> material) { m_SpritesDefaultMaterial = material; }

    std::vector<PPtr<Shader> >& GetAlwaysIncludedShaders() { return m_AlwaysIncludedShaders; }
    std::vector<PPtr<ShaderVariantCollection> >& GetPreloadedShaders() { return m_PreloadedShaders; }
    // The settings of tier 0, 1 or 2 (clamped).
    PlatformShaderSettings& GetTierSettings(int tier);
    // Warms up each preloaded collection that resolves; the number warmed.
    int WarmupPreloadedShaders();

private:
    BuiltinShaderSettings m_Deferred;
    BuiltinShaderSettings m_DeferredReflections;
    BuiltinShaderSettings m_ScreenSpaceShadows;
    BuiltinShaderSettings m_LegacyDeferred;
    BuiltinShaderSettings m_DepthNormals;
    BuiltinShaderSettings m_MotionVectors;
    BuiltinShaderSettings m_LightHalo;
    BuiltinShaderSettings m_LensFlare;
    std::vector<PPtr<Shader> > m_AlwaysIncludedShaders;
    std::vector<PPtr<ShaderVariantCollection> > m_PreloadedShaders;
    PPtr<Material> m_SpritesDefaultMaterial;
    PlatformShaderSettings m_ShaderSettings_Tier1;
    PlatformShaderSettings m_ShaderSettings_Tier2;
    PlatformShaderSettings m_ShaderSettings_Tier3;
};

GraphicsSettings& GetGraphicsSettings();
GraphicsSettings* GetGraphicsSettingsPtr();

// What the graphics settings need of shaders, variant collections and
// materials, installed by those systems when they start (tests install
// fakes). Without it no shader qualifies, no material is made and no
// collection is warmed up.
struct GraphicsSettingsShaderServices
{
    void (*warmupShaders)(Object& shaderVariantCollection);
    // The shader's sub-shader count and its active sub-shader's pass count.
    void (*getPassCounts)(Object& shader, int& subShaderCount, int& activeSubShaderPassCount);
    Object* (*getMaterialShader)(Material& material);
    void (*setMaterialShader)(Material& material, Object& shader);
    Material* (*createMaterial)(Object& shader, int hideFlags);
};
void SetGraphicsSettingsShaderServices(const GraphicsSettingsShaderServices* services);

