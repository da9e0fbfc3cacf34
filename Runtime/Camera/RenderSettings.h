#pragma once
// RenderSettings (class 104, manager-context slot 24, one per scene): the
// scene's environment - fog, ambient light (flat, three colours or a
// spherical-harmonics probe), the skybox material, the sun, halo and flare
// strengths, the default reflection and the default spot cookie - turned
// into global shader state (the device's built-in fog and ambient vectors).
// Only the render settings of the manager context (the active scene's) write
// global state: when the scene becomes active, or when made from code.
//
// Unresolvable references count as absent (no skybox selects the colour
// probe, no sun selects none). Main thread only.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Camera/RenderClassReferences.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"

enum FogMode { kFogDisabled = 0, kFogLinear = 1, kFogExp = 2, kFogExp2 = 3 };
enum AmbientMode { kAmbientSkybox = 0, kAmbientTrilight = 1, kAmbientFlat = 3, kAmbientCustom = 4 };

// The stored form of an ambient probe: "sh[ 0]" ... "sh[26]".
struct SerializedSphericalHarmonicsL2
{
    SphericalHarmonicsL2& value;
    static const char* GetTypeString() { return "SphericalHarmonicsL2"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[SphericalHarmonicsL2::kFloatCount] = {
            "sh[ 0]", "sh[ 1]", "sh[ 2]", "sh[ 3]", "sh[ 4]", "sh[ 5]", "sh[ 6]", "sh[ 7]", "sh[ 8]", "sh[ 9]",
            "sh[10]", "sh[11]", "sh[12]", "sh[13]", "sh[14]", "sh[15]", "sh[16]", "sh[17]", "sh[18]", "sh[19]",
            "sh[20]", "sh[21]", "sh[22]", "sh[23]", "sh[24]", "sh[25]", "sh[26]"};
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; i++)
            transfer.Transfer(value.sh[i], kNames[i]);
    }
};

class RenderSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(RenderSettings, LevelGameManager, 104, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 7 };

    RenderSettings(const MemLabelId& label, ObjectCreationMode mode);
    ~RenderSettings() override {}

    static void InitializeClass();
    // After the graphics device exists: the engine's built-in textures.
    static void PostInitializeClass();
    static void CleanupClass();

    // Awake mode 0 (made from code) of the context's render settings writes the global state.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    // Writes everything this object controls into the global shader state.
    void UpdateGlobalState();
    void ApplyFogParams();
    // The ambient built-ins; every camera render calls it.
    void SetupAmbient();
    void UpdateFinalAmbientProbe();
    // Ignored when every coefficient is within 0.00001 of the stored one.
    void SetAmbientProbe(const SphericalHarmonicsL2& probe);
    void CalculateAmbientProbeFromSkybox();
    void UpdateIndirectSpecularColor();
    void UpdateDefaultReflection();
    void ApplyHaloTexture();
    // 0 halo and flare, 1 halo only, 2 flare only, for every light.
    void ApplyLightChanges(int type);
    // 0 with fog off; otherwise 1 - e^-(density x distance)^2, whatever the mode.
    float CalcFogFactor(float distance) const;

    bool GetUseFog() const { return m_Fog; }
    void SetUseFog(bool fog) { m_Fog = fog; ApplyFogParams(); }
    void SetUseFogNoDirty(bool fog) { SetUseFog(fog); }
    int GetFogMode() const { return m_FogMode; }
    void SetFogMode(int mode) { m_FogMode = mode; ApplyFogParams(); }
    const ColorRGBAf& GetFogColor() const { return m_FogColor; }
    void SetFogColor(const ColorRGBAf& color) { m_FogColor = color; ApplyFogParams(); }
    float GetFogDensity() const { return m_FogDensity; }
    void SetFogDensity(float density) { m_FogDensity = density; ApplyFogParams(); }
    float GetLinearFogStart() const { return m_LinearFogStart; }
    void SetLinearFogStart(float start) { m_LinearFogStart = start; ApplyFogParams(); }
    float GetLinearFogEnd() const { return m_LinearFogEnd; }
    void SetLinearFogEnd(float end) { m_LinearFogEnd = end; ApplyFogParams(); }
    // The fog mode in effect (0 with fog off), as the last ApplyFogParams set it.
    static int GetGlobalFogMode();

    int GetAmbientMode() const { return m_AmbientMode; }
    void SetAmbientMode(int mode) { m_AmbientMode = mode; UpdateFinalAmbientProbe(); }
    const ColorRGBAf& GetAmbientSkyColor() const { return m_AmbientSkyColor; }
    void SetAmbientSkyColor(const ColorRGBAf& color) { m_AmbientSkyColor = color; UpdateFinalAmbientProbe(); }
    const ColorRGBAf& GetAmbientEquatorColor() const { return m_AmbientEquatorColor; }
    void SetAmbientEquatorColor(const ColorRGBAf& color) { m_AmbientEquatorColor = color; UpdateFinalAmbientProbe(); }
    const ColorRGBAf& GetAmbientGroundColor() const { return m_AmbientGroundColor; }
    void SetAmbientGroundColor(const ColorRGBAf& color) { m_AmbientGroundColor = color; UpdateFinalAmbientProbe(); }
    // All three colours at once.
    void SetAmbientLightOld(const ColorRGBAf& color);
    float GetAmbientIntensity() const { return m_AmbientIntensity; }
    void SetAmbientIntensity(float intensity) { m_AmbientIntensity = intensity; }
    const ColorRGBAf& GetFlatAmbientColor() const { return m_AmbientSkyColor; }
    // The sky colour in the active colour space, times 0.5.
    ColorRGBAf GetFFAmbientDeviceColor() const;
    const SphericalHarmonicsL2& GetAmbientProbe() const { return m_AmbientProbe; }
    const SphericalHarmonicsL2& GetFinalAmbientProbe() const { return m_FinalAmbientProbe; }
    const ColorRGBAf& GetIndirectSpecularColor() const { return m_IndirectSpecularColor; }

    PPtr<Material> GetSkyboxMaterial() const { return m_SkyboxMaterial; }
    void SetSkyboxMaterial(PPtr<Material> material);
    float GetHaloStrength() const { return m_HaloStrength; }
    void SetHaloStrength(float strength) { m_HaloStrength = strength; ApplyLightChanges(1); }
    float GetFlareStrength() const { return m_FlareStrength; }
    void SetFlareStrength(float strength) { m_FlareStrength = strength; ApplyLightChanges(2); }
    float GetFlareFadeSpeed() const { return m_FlareFadeSpeed; }
    void SetFlareFadeSpeed(float speed) { m_FlareFadeSpeed = speed; ApplyLightChanges(2); }
    int GetDefaultReflectionMode() const { return m_DefaultReflectionMode; }
    void SetDefaultReflectionMode(int mode) { m_DefaultReflectionMode = mode; UpdateDefaultReflection(); }
    int GetDefaultReflectionResolution() const { return m_DefaultReflectionResolution; }
    void SetDefaultReflectionResolution(int resolution) { m_DefaultReflectionResolution = resolution; CheckConsistency(); }
    int GetReflectionBounces() const { return m_ReflectionBounces; }
    void SetReflectionBounces(int bounces) { m_ReflectionBounces = bounces; CheckConsistency(); }
    float GetReflectionIntensity() const { return m_ReflectionIntensity; }
    void SetReflectionIntensity(float intensity);
    PPtr<Cubemap> GetCustomReflection() const { return m_CustomReflection; }
    void SetCustomReflection(PPtr<Cubemap> cubemap) { m_CustomReflection = cubemap; UpdateDefaultReflection(); }
    PPtr<Cubemap> GetGeneratedSkyboxReflection() const { return m_GeneratedSkyboxReflection; }
    void SetGeneratedSkyboxReflection(PPtr<Cubemap> cubemap) { m_GeneratedSkyboxReflection = cubemap; UpdateDefaultReflection(); }
    // The default reflection the reflection probes get: the custom cubemap
    // with a non-zero mode, else the generated skybox reflection.
    PPtr<Cubemap> GetDefaultReflection() const;
    PPtr<Texture2D> GetDefaultSpotCookie() const { return m_SpotCookie; }
    // m_Sun when it resolves, else the brightest directional light (null without one).
    PPtr<Light> GetSun() const;

private:
    // Every default of Reset but the built-in spot cookie.
    void SetDefaults();

    bool m_Fog;
    ColorRGBAf m_FogColor;
    int32_t m_FogMode;
    float m_FogDensity;
    float m_LinearFogStart;
    float m_LinearFogEnd;
    ColorRGBAf m_AmbientSkyColor;
    ColorRGBAf m_AmbientEquatorColor;
    ColorRGBAf m_AmbientGroundColor;
    float m_AmbientIntensity;
    int32_t m_AmbientMode;
    PPtr<Material> m_SkyboxMaterial;
    float m_HaloStrength;
    float m_FlareStrength;
    float m_FlareFadeSpeed;
    PPtr<Texture2D> m_HaloTexture;
    PPtr<Texture2D> m_SpotCookie;
    int32_t m_DefaultReflectionMode;
    int32_t m_DefaultReflectionResolution;
    int32_t m_ReflectionBounces;
    float m_ReflectionIntensity;
    PPtr<Cubemap> m_CustomReflection;
    SphericalHarmonicsL2 m_AmbientProbe;
    PPtr<Cubemap> m_GeneratedSkyboxReflection;
    PPtr<Light> m_Sun;
    ColorRGBAf m_IndirectSpecularColor;
    SphericalHarmonicsL2 m_FinalAmbientProbe;
};

RenderSettings& GetRenderSettings();
RenderSettings* GetRenderSettingsPtr();
