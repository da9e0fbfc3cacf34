/*
 * Holds a scene's fog, ambient light, halo, flare and reflection settings and turns them into
 * global render state. Stored fields come in through Transfer and are brought into range by
 * CheckConsistency; UpdateGlobalState then derives the final ambient probe and specular colour and
 * passes the rest to the built-in shader vectors, the shared pass context, the lights and the
 * reflection probes. It runs when the current settings finish loading and when the active scene
 * changes. Setters that feed a derived value recompute it themselves. Most consumers may be
 * absent, and their step is then skipped.
 */
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/AmbientProbeBaker.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    const ProfilerInformation kCalculateAmbientProbeMarker("RenderSettings.CalculateAmbientProbeFromSkybox");
    const int kTexture2DClassID = 28;
    const char* const kDefaultSpotCookie = "Soft.psd";
    // The effective mode last applied by ApplyFogParams, shared by the whole process and not per
    // scene. It reads kFogDisabled while fog is switched off, even though m_FogMode keeps the
    // chosen mode.
    int s_GlobalFogMode = kFogDisabled;

    // Colour space 1 is the linear one: colours are stored in gamma space and converted only for
    // it, otherwise passed through unchanged.
    ColorRGBAf ToActiveColorSpace(const ColorRGBAf& color)
    {
        return GetActiveColorSpace() == 1 ? GammaToLinearSpace(color) : color;
    }

    // Does nothing without a graphics device, and skips a name that has no built-in slot (negative
    // index), so callers need no checks of their own.
    void SetBuiltinVector(const char* name, const Vector4f& value)
    {
        if (!IsGfxDevice())
            return;
        const int index = GetBuiltinVectorIndex(name);
        if (index >= 0)
            GetGfxDevice().GetBuiltinParamValues().vectors[index] = value;
    }

    Vector4f Splat(float value) { return Vector4f(value, value, value, value); }
    Vector4f ToVector(const ColorRGBAf& c) { return Vector4f(c.r, c.g, c.b, c.a); }

    // Ignores both scenes and asks the manager context for its current settings, so what gets
    // applied is whatever the context returns at the moment of the callback.
    void UpdateActiveSceneRenderSettings(KorviScene*, KorviScene*)
    {
        if (RenderSettings* settings = GetRenderSettingsPtr())
            settings->UpdateGlobalState();
    }
}

RenderSettings::RenderSettings(const MemLabelId& label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
    // The probes are cleared here because SetDefaults leaves them alone; for the same reason that
    // function does not clear them on a Reset.
    m_AmbientProbe.SetZero();
    m_FinalAmbientProbe.SetZero();
    SetDefaults();
}

void RenderSettings::Reset()
{
    Super::Reset();
    SetDefaults();
    m_SpotCookie = PPtr<Texture2D>(GetBuiltinResourceManager().GetResourceInstanceID(kTexture2DClassID, kDefaultSpotCookie));
}

// Writes fields only and pushes nothing to the renderer; UpdateGlobalState has to follow before
// the values show.
void RenderSettings::SetDefaults()
{
    m_Fog = false;
    m_FogColor = ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f);
    m_FogMode = kFogExp2;
    m_FogDensity = 0.01f;
    m_LinearFogStart = 0.0f;
    m_LinearFogEnd = 300.0f;
    m_AmbientSkyColor = ColorRGBAf(0.212f, 0.227f, 0.259f, 1.0f);
    m_AmbientEquatorColor = ColorRGBAf(0.114f, 0.125f, 0.133f, 1.0f);
    m_AmbientGroundColor = ColorRGBAf(0.047f, 0.043f, 0.035f, 1.0f);
    m_AmbientIntensity = 1.0f;
    m_AmbientMode = kAmbientSkybox;
    m_SkyboxMaterial = PPtr<Material>();
    m_HaloStrength = 0.5f;
    m_FlareStrength = 1.0f;
    m_FlareFadeSpeed = 3.0f;
    m_HaloTexture = PPtr<Texture2D>();
    // Left empty at this point: Reset looks the built-in cookie up right afterwards, and
    // UpdateGlobalState does so when the reference does not resolve.
    m_SpotCookie = PPtr<Texture2D>();
    m_DefaultReflectionMode = 0;
    m_DefaultReflectionResolution = 128;
    m_ReflectionBounces = 1;
    m_ReflectionIntensity = 1.0f;
    m_CustomReflection = PPtr<Cubemap>();
    m_IndirectSpecularColor = ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f);
}

// The order and names of these calls are the stored layout, so a change to them needs a new
// version and an upgrade step below. The final ambient probe is not stored, since it is rebuilt
// from the other fields. The upgrade steps are cumulative and order-dependent: data of version 1
// passes through all four.
template<class TransferFunction>
void RenderSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_Fog, "m_Fog");
    transfer.Align();
    transfer.Transfer(m_FogColor, "m_FogColor");
    transfer.Transfer(m_FogMode, "m_FogMode");
    transfer.Transfer(m_FogDensity, "m_FogDensity");
    transfer.Transfer(m_LinearFogStart, "m_LinearFogStart");
    transfer.Transfer(m_LinearFogEnd, "m_LinearFogEnd");
    transfer.Transfer(m_AmbientSkyColor, "m_AmbientSkyColor");
    transfer.Transfer(m_AmbientEquatorColor, "m_AmbientEquatorColor");
    transfer.Transfer(m_AmbientGroundColor, "m_AmbientGroundColor");
    transfer.Transfer(m_AmbientIntensity, "m_AmbientIntensity");
    transfer.Transfer(m_AmbientMode, "m_AmbientMode");
    transfer.Align();
    transfer.Transfer(m_SkyboxMaterial, "m_SkyboxMaterial");
    transfer.Transfer(m_HaloStrength, "m_HaloStrength");
    transfer.Transfer(m_FlareStrength, "m_FlareStrength");
    transfer.Transfer(m_FlareFadeSpeed, "m_FlareFadeSpeed");
    transfer.Transfer(m_HaloTexture, "m_HaloTexture");
    transfer.Transfer(m_SpotCookie, "m_SpotCookie");
    transfer.Transfer(m_DefaultReflectionMode, "m_DefaultReflectionMode");
    transfer.Transfer(m_DefaultReflectionResolution, "m_DefaultReflectionResolution");
    transfer.Transfer(m_ReflectionBounces, "m_ReflectionBounces");
    transfer.Transfer(m_ReflectionIntensity, "m_ReflectionIntensity");
    transfer.Transfer(m_CustomReflection, "m_CustomReflection");
    SerializedSphericalHarmonicsL2 probe{m_AmbientProbe};
    transfer.Transfer(probe, "m_AmbientProbe");
    transfer.Transfer(m_GeneratedSkyboxReflection, "m_GeneratedSkyboxReflection");
    transfer.Transfer(m_Sun, "m_Sun");
    transfer.Transfer(m_IndirectSpecularColor, "m_IndirectSpecularColor");

    // Older forms, met only by reads against a type tree.
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        // Data this old has one ambient colour. It is spread over the three new ones, and the sky
        // colour serves as the starting value should the old field not be found.
        ColorRGBAf ambient = m_AmbientSkyColor;
        transfer.Transfer(ambient, "m_AmbientLight");
        m_AmbientSkyColor = m_AmbientEquatorColor = m_AmbientGroundColor = ambient;
        m_AmbientMode = kAmbientFlat;
    }
    // Flat ambient of these versions is held in the equator colour, while UpdateFinalAmbientProbe
    // reads the sky colour for flat mode. After the step for version 1 the copy changes nothing,
    // as the three are already equal.
    if (transfer.IsVersionSmallerOrEqual(4) && m_AmbientMode == kAmbientFlat)
        m_AmbientSkyColor = m_AmbientEquatorColor;
    // Brings intensities to gamma space. The ambient one is converted only outside trilight mode
    // and with linear colour space active, so the result depends on the project's colour space at
    // load; the reflection one is converted regardless.
    if (transfer.IsVersionSmallerOrEqual(5))
    {
        if (m_AmbientMode != kAmbientTrilight && GetActiveColorSpace() == 1)
            m_AmbientIntensity = LinearToGammaSpace(m_AmbientIntensity);
        m_ReflectionIntensity = LinearToGammaSpace(m_ReflectionIntensity);
    }
    if (transfer.IsVersionSmallerOrEqual(6))
    {
        // Folds the intensity into the colours, because the colour modes no longer apply it when
        // building their probe. It must come after the step above, which may still change the
        // intensity. With an intensity of 2, a sky red of 0.2 becomes 0.4.
        const float k = m_AmbientIntensity;
        for (ColorRGBAf* color : {&m_AmbientSkyColor, &m_AmbientEquatorColor, &m_AmbientGroundColor})
            *color = ColorRGBAf(color->r * k, color->g * k, color->b * k, color->a * k);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(RenderSettings)

void RenderSettings::InitializeClass()
{
    // Lets data stored under the first name be read where Transfer asks for the second. The
    // m_AmbientLight entry matters to the version 1 step there.
    RegisterAllowNameConversion(GetClassStringStatic(), "m_Ambient", "m_AmbientLight");
    RegisterAllowNameConversion(GetClassStringStatic(), "m_AmbientSkyboxAmount", "m_AmbientIntensity");
    // The light manager starts with the light's class and the reflection
    // probes' manager with the probe's.
    LightProbeProxyVolumeManager::InitializeClass();
    SceneCallbacks::Get().activeSceneChanged.Register(&UpdateActiveSceneRenderSettings);
}

// UpdateGlobalState binds the attenuation and white textures made here, and ApplyHaloTexture falls
// back to the halo one, so they have to exist before settings are applied.
void RenderSettings::PostInitializeClass()
{
    builtintex::GenerateBuiltinTextures();
}

void RenderSettings::CleanupClass()
{
    // Must name the same function that InitializeClass registered; the two steps are undone in
    // reverse order.
    SceneCallbacks::Get().activeSceneChanged.Unregister(&UpdateActiveSceneRenderSettings);
    LightProbeProxyVolumeManager::CleanupClass();
}

void RenderSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Settings of a scene that is not the current one stay silent on load, or they would overwrite
    // the active scene's fog and lights. They take effect later through the scene-change callback.
    if (mode == kDefaultAwakeFromLoad && GetRenderSettingsPtr() == this)
        UpdateGlobalState();
}

void RenderSettings::CheckConsistency()
{
    Super::CheckConsistency();
    m_FogDensity = std::clamp(m_FogDensity, 0.0f, 1.0f);
    m_HaloStrength = std::clamp(m_HaloStrength, 0.0f, 1.0f);
    m_DefaultReflectionResolution = std::max(m_DefaultReflectionResolution, 2);
    // Keeps the linear fog range from being empty or reversed, which ApplyFogParams divides by:
    // start 50 with end 20 gives an end of 50.01.
    m_LinearFogEnd = std::max(m_LinearFogEnd, m_LinearFogStart + 0.01f);
    m_ReflectionBounces = std::clamp(m_ReflectionBounces, 1, 5);
}

// Reapplies everything from the fields, so it can be repeated. Without a shared pass context the
// neutral values, fog keywords and halo texture are skipped and the other steps still run.
void RenderSettings::UpdateGlobalState()
{
    // Neutral light values for passes drawn outside a light's own set-up:
    // a spot light's falloff reads the attenuation texture, a receiver
    // without a shadow map is unshadowed.
    if (g_SharedPassContext != nullptr)
    {
        ShaderPropertySheet& properties = g_SharedPassContext->properties;
        static const Prismel::FastPropertyName s_LightTextureB0("_LightTextureB0"), s_LightTexture0("_LightTexture0"),
            s_ShadowMapTexture("_ShadowMapTexture"), s_LightAsQuad("_LightAsQuad"), s_LightPos("_LightPos"), s_LightDir("_LightDir"),
            s_LightColor("_LightColor"), s_LightmapDecode("korvi_Lightmap_HDR"), s_DynamicLightmapDecode("korvi_DynamicLightmap_HDR");
        properties.SetTexture(s_LightTextureB0, builtintex::GetAttenuationTexture());
        properties.SetTexture(s_LightTexture0, builtintex::GetWhiteTexture());
        properties.SetTexture(s_ShadowMapTexture, builtintex::GetWhiteTexture());
        properties.SetFloat(s_LightAsQuad, 0.0f);
        properties.SetVector(s_LightPos, Vector4f(0.0f, 0.0f, 0.0f, 1.0f));
        properties.SetVector(s_LightDir, Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
        properties.SetVector(s_LightColor, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        properties.SetVector(s_LightmapDecode, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        properties.SetVector(s_DynamicLightmapDecode, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    }
    // Unlike the halo texture's fallback, this replaces the field itself, so the built-in cookie
    // is also what gets stored from then on.
    if (!PPtrResolves(m_SpotCookie))
        m_SpotCookie = PPtr<Texture2D>(GetBuiltinResourceManager().GetResourceInstanceID(kTexture2DClassID, kDefaultSpotCookie));
    UpdateFinalAmbientProbe();
    ApplyFogParams();
    ApplyHaloTexture();
    ApplyLightChanges(0);
    UpdateDefaultReflection();
    UpdateIndirectSpecularColor();
}

int RenderSettings::GetGlobalFogMode()
{
    return s_GlobalFogMode;
}

// Publishes the fog to three places that have to agree: the global mode, the built-in vectors and
// the shader keywords. Call it again after changing a fog field or the active colour space.
void RenderSettings::ApplyFogParams()
{
    const int mode = m_Fog ? m_FogMode : kFogDisabled;
    s_GlobalFogMode = mode;
    // With fog off the range is pushed far away and the density is zero, so a linear fog formula
    // still yields no fog at ordinary distances.
    float start = 10000.0f, end = 20000.0f, density = 0.0f;
    Vector4f params(0.0f, 0.0f, 0.0f, 0.0f);
    if (mode != kFogDisabled)
    {
        start = m_LinearFogStart;
        end = m_LinearFogEnd;
        density = m_FogDensity;
        float a = 0.0f, b = 0.0f;
        // Linear fog is then a multiply and add, distance * a + b, equal to (end - distance) /
        // (end - start). With start 0 and end 300, a is -1/300 and b is 1, so distance 150 gives
        // 0.5. A near-empty range leaves both at 0 instead of dividing by it.
        if (mode == kFogLinear && std::fabs(end - start) > 0.0001f)
        {
            a = -1.0f / (end - start);
            b = end / (end - start);
        }
        // The density terms are filled in whichever mode is enabled, a and b only in linear mode.
        // A density of 0.01 gives about 0.01201 and 0.01443.
        params = Vector4f(density * 1.2011224f, density * 1.4426950f, a, b);
    }
    SetBuiltinVector("korvi_FogStart", Splat(start));
    SetBuiltinVector("korvi_FogEnd", Splat(end));
    SetBuiltinVector("korvi_FogDensity", Splat(density));
    SetBuiltinVector("korvi_FogParams", params);
    SetBuiltinVector("korvi_FogColor", ToVector(ToActiveColorSpace(m_FogColor)));
    // Shaders pick their fog variant from the shared pass context: at most
    // one of the three keywords is on, the one of the effective mode.
    if (g_SharedPassContext != nullptr)
    {
        ShaderKeywordSet& set = g_SharedPassContext->keywords;
        // All three are cleared first so that a previous mode's keyword cannot stay on beside the
        // new one.
        set.Disable(keywords::kFogLinear);
        set.Disable(keywords::kFogExp);
        set.Disable(keywords::kFogExp2);
        if (mode == kFogLinear)
            set.Enable(keywords::kFogLinear);
        else if (mode == kFogExp)
            set.Enable(keywords::kFogExp);
        else if (mode == kFogExp2)
            set.Enable(keywords::kFogExp2);
    }
}

// Half the sky colour, alpha included. The halving comes after the conversion, so in linear space
// it is the linear value that is halved.
ColorRGBAf RenderSettings::GetFFAmbientDeviceColor() const
{
    const ColorRGBAf sky = ToActiveColorSpace(m_AmbientSkyColor);
    return ColorRGBAf(sky.r * 0.5f, sky.g * 0.5f, sky.b * 0.5f, sky.a * 0.5f);
}

// Uploads the ambient colours whatever the ambient mode is. The setters change fields only, so the
// device sees a new colour when this runs.
void RenderSettings::SetupAmbient()
{
    SetBuiltinVector("korvi_AmbientSky", ToVector(ToActiveColorSpace(m_AmbientSkyColor)));
    SetBuiltinVector("korvi_AmbientEquator", ToVector(ToActiveColorSpace(m_AmbientEquatorColor)));
    SetBuiltinVector("korvi_AmbientGround", ToVector(ToActiveColorSpace(m_AmbientGroundColor)));
    SetBuiltinVector("glstate_lightmodel_ambient", ToVector(GetFFAmbientDeviceColor()));
    // Sent without conversion: UpdateIndirectSpecularColor has already put it in the active colour
    // space.
    SetBuiltinVector("korvi_IndirectSpecColor", ToVector(m_IndirectSpecularColor));
}

// Chooses between the stored probe and one built from the colours. Skybox mode without a resolving
// material falls through and is lit like flat mode, by the sky colour alone.
void RenderSettings::UpdateFinalAmbientProbe()
{
    if (m_AmbientMode == kAmbientCustom || (m_AmbientMode == kAmbientSkybox && PPtrResolves(m_SkyboxMaterial)))
    {
        m_FinalAmbientProbe = m_AmbientProbe;
        return;
    }
    // The probe is built in linear space whatever the active colour space.
    const ColorRGBAf sky = GammaToLinearSpace(m_AmbientSkyColor);
    ColorRGBAf equator = GammaToLinearSpace(m_AmbientEquatorColor);
    ColorRGBAf ground = GammaToLinearSpace(m_AmbientGroundColor);
    if (m_AmbientMode == kAmbientFlat || m_AmbientMode == kAmbientSkybox)
        equator = ground = sky;
    m_FinalAmbientProbe.SetZero();
    // The equator colour lights all directions, and the lights from above and below add only the
    // difference to it. With a linear sky of 0.5 and equator of 0.2, the upper light is 0.3; a sky
    // darker than the equator gives a negative light. In flat mode both differences are zero,
    // which leaves uniform ambient.
    m_FinalAmbientProbe.AddAmbientLight(equator);
    m_FinalAmbientProbe.AddDirectionalLight(Vector3f(0.0f, 1.0f, 0.0f), sky - equator);
    m_FinalAmbientProbe.AddDirectionalLight(Vector3f(0.0f, -1.0f, 0.0f), ground - equator);
}

// A probe whose coefficients all lie within 0.00001 of the stored one is dropped, which spares the
// updates. The comparison is written so that a NaN coefficient counts as a difference.
void RenderSettings::SetAmbientProbe(const SphericalHarmonicsL2& probe)
{
    bool same = true;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount && same; i++)
        same = std::fabs(probe.sh[i] - m_AmbientProbe.sh[i]) <= 0.00001f;
    if (same)
        return;
    m_AmbientProbe = probe;
    UpdateIndirectSpecularColor();
    UpdateFinalAmbientProbe();
}

void RenderSettings::CalculateAmbientProbeFromSkybox()
{
    PROFILER_AUTO(kCalculateAmbientProbeMarker, this);
    // Only a sky-lit scene takes its ambient from the sky material; the
    // other modes build theirs from their colours. A failed bake gives a
    // zero probe. The probe goes through its setter so the reflection
    // colour derived from it follows.
    Material* sky = m_AmbientMode == kAmbientSkybox ? static_cast<Material*>(m_SkyboxMaterial) : nullptr;
    // Also reached in skybox mode when the material does not resolve.
    if (sky == nullptr)
    {
        UpdateFinalAmbientProbe();
        return;
    }
    SphericalHarmonicsL2 probe;
    // The ambient intensity enters at the bake and is not applied when the final probe is formed,
    // so a new intensity needs a new bake in skybox mode.
    AmbientProbeBaker::BakeAmbientProbe(sky, probe, m_AmbientIntensity);
    SetAmbientProbe(probe);
}

// Takes the first coefficient of each channel of the stored probe, not of the final one, times the
// reflection intensity: 0.4 at intensity 0.5 gives 0.2, then converted to gamma unless linear
// space is active. Alpha carries the intensity itself, unconverted. Without a sky material the
// colour is black with alpha 1.
void RenderSettings::UpdateIndirectSpecularColor()
{
    if (!PPtrResolves(m_SkyboxMaterial))
    {
        m_IndirectSpecularColor = ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f);
        return;
    }
    const float intensity = m_ReflectionIntensity;
    float rgb[3];
    for (int channel = 0; channel < 3; channel++)
    {
        rgb[channel] = intensity * m_AmbientProbe.GetPtr(channel)[0];
        if (GetActiveColorSpace() != 1)
            rgb[channel] = LinearToGammaSpace(rgb[channel]);
    }
    m_IndirectSpecularColor = ColorRGBAf(rgb[0], rgb[1], rgb[2], intensity);
}

// Mode 0 selects the generated reflection and any other value the custom one, with no fallback
// from one to the other.
PPtr<Cubemap> RenderSettings::GetDefaultReflection() const
{
    return m_DefaultReflectionMode != 0 ? m_CustomReflection : m_GeneratedSkyboxReflection;
}

void RenderSettings::UpdateDefaultReflection()
{
    // Texture and intensity travel together, so a change of either has to come through here. The
    // reference is rebuilt from the instance ID, which needs no loaded cubemap.
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->SetDefaultTexture(PPtr<Texture>(GetDefaultReflection().GetInstanceID()), m_ReflectionIntensity);
}

void RenderSettings::ApplyHaloTexture()
{
    if (g_SharedPassContext == nullptr)
        return;
    // An ID that names no object, or one that is not a Texture2D, gives null and so the built-in
    // halo; m_HaloTexture keeps its value.
    Texture2D* texture = dynamic_pptr_cast<Texture2D*>(InstanceIDToObject(m_HaloTexture.GetInstanceID()));
    if (texture == nullptr)
        texture = builtintex::GetHaloTexture();
    static const Prismel::FastPropertyName s_HaloFalloff("_HaloFalloff");
    g_SharedPassContext->properties.SetTexture(s_HaloFalloff, texture);
}

void RenderSettings::ApplyLightChanges(int type)
{
    // 0: halos and flares, 1: halos, 2: flares take up the new strengths.
    LightManager* manager = GetLightManager();
    if (manager == nullptr)
        return;
    for (ListNode<Light>& node : manager->GetAllLights())
    {
        if (type == 0 || type == 1)
            node->SetupHalo();
        if (type == 0 || type == 2)
            node->SetupFlare();
    }
}

// Leaves the ambient mode as it is. With three equal colours even trilight mode comes out uniform,
// while custom mode goes on using its stored probe.
void RenderSettings::SetAmbientLightOld(const ColorRGBAf& color)
{
    m_AmbientSkyColor = m_AmbientEquatorColor = m_AmbientGroundColor = color;
    UpdateFinalAmbientProbe();
}

void RenderSettings::SetSkyboxMaterial(PPtr<Material> material)
{
    m_SkyboxMaterial = material;
    if (!PPtrResolves(m_SkyboxMaterial))
    {
        // A generated reflection does not outlive the sky material. It is dropped before
        // UpdateDefaultReflection, which would otherwise hand the old cubemap to the probes again.
        if (PPtrResolves(m_GeneratedSkyboxReflection))
            m_GeneratedSkyboxReflection = PPtr<Cubemap>();
        UpdateDefaultReflection();
    }
    UpdateIndirectSpecularColor();
}

// The intensity scales both the default reflection and the indirect specular colour, so both are
// refreshed; an equal value returns early.
void RenderSettings::SetReflectionIntensity(float intensity)
{
    if (intensity == m_ReflectionIntensity)
        return;
    m_ReflectionIntensity = intensity;
    UpdateDefaultReflection();
    UpdateIndirectSpecularColor();
}

PPtr<Light> RenderSettings::GetSun() const
{
    if (PPtrResolves(m_Sun))
        return m_Sun;
    // A scene names no sun of its own unless it was set: the brightest
    // directional light shines as the sun then.
    return PPtr<Light>(FindBrightestDirectionalLight(false));
}

// Returns 0 for no fog up to 1 for full fog, by the exponential-squared curve whatever m_FogMode
// says. Density 0.01 at distance 100 gives d = 1 and a factor of about 0.63.
float RenderSettings::CalcFogFactor(float distance) const
{
    if (!m_Fog)
        return 0.0f;
    const float d = m_FogDensity * distance;
    return 1.0f - std::exp(-(d * d));
}

RenderSettings& GetRenderSettings()
{
    return static_cast<RenderSettings&>(GetManagerFromContext(ManagerContext::kRenderSettings));
}

// For callers that may run while no settings exist: the scene callback tests the result for null,
// which the reference form cannot express.
RenderSettings* GetRenderSettingsPtr()
{
    return static_cast<RenderSettings*>(GetManagerPtrFromContext(ManagerContext::kRenderSettings));
}

void RegisterClass_RenderSettings()
{
    RegisterInitializeClassCallback(RenderSettings::GetClassIDStatic(), &RenderSettings::RegisterClass, &RenderSettings::InitializeClass,
                                    &RenderSettings::PostInitializeClass, &RenderSettings::CleanupClass);
}
