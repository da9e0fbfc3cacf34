/*
 * Hands out the per-feature shader settings and tier flags, stores them, and applies shaders to
 * materials through a table of functions that other systems install. The table is one borrowed
 * pointer shared by the whole process, so it must outlive its use here, and null uninstalls it.
 * Shader and collection references are resolved at the moment of use, so an object that has gone
 * is simply skipped. The class callbacks pass start and stop on to the render manager.
 */
#include "Runtime/Camera/GraphicsSettings.h"
#include <algorithm>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const GraphicsSettingsShaderServices* s_Services = nullptr;
}

void SetGraphicsSettingsShaderServices(const GraphicsSettingsShaderServices* services)
{
    s_Services = services;
}

// Can be called again with the same pointer: the first success creates the material and later
// calls adjust it if the shader has changed.
void BuiltinShaderSettings::CreateMaterialIfNeeded(Material** material, int minimumPasses, int hideFlags) const
{
    Object* shader = InstanceIDToObject(m_Shader.GetInstanceID());
    if (shader == nullptr)
        return;
    int subShaders = 0, passes = 0;
    if (s_Services != nullptr && s_Services->getPassCounts != nullptr)
        s_Services->getPassCounts(*shader, subShaders, passes);
    // Without a service table both counts stay 0, so this test also catches that case. Past it the
    // table must exist, which is why the calls below use s_Services unchecked.
    if (subShaders <= 0 || passes < minimumPasses)
    {
        KORVI_LOG_FORMATTED(kError, shader->GetInstanceID(), "This custom render path shader needs to have at least %i passes.",
                            minimumPasses);
        return;
    }
    if (*material != nullptr)
    {
        // The shader is assigned only when it differs, which leaves an up-to-date material
        // untouched. hideFlags plays no part here; it is applied at creation.
        if (s_Services->getMaterialShader(**material) != shader)
            s_Services->setMaterialShader(**material, *shader);
        return;
    }
    *material = s_Services->createMaterial(*shader, hideFlags);
}

GraphicsSettings::GraphicsSettings(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

template<class TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_Deferred, "m_Deferred");
    transfer.Transfer(m_DeferredReflections, "m_DeferredReflections");
    transfer.Transfer(m_ScreenSpaceShadows, "m_ScreenSpaceShadows");
    transfer.Transfer(m_LegacyDeferred, "m_LegacyDeferred");
    transfer.Transfer(m_DepthNormals, "m_DepthNormals");
    transfer.Transfer(m_MotionVectors, "m_MotionVectors");
    transfer.Transfer(m_LightHalo, "m_LightHalo");
    transfer.Transfer(m_LensFlare, "m_LensFlare");
    transfer.Transfer(m_AlwaysIncludedShaders, "m_AlwaysIncludedShaders");
    transfer.Transfer(m_PreloadedShaders, "m_PreloadedShaders");
    transfer.Transfer(m_SpritesDefaultMaterial, "m_SpritesDefaultMaterial");
    transfer.Transfer(m_ShaderSettings_Tier1, "m_ShaderSettings_Tier1");
    transfer.Transfer(m_ShaderSettings_Tier2, "m_ShaderSettings_Tier2");
    transfer.Transfer(m_ShaderSettings_Tier3, "m_ShaderSettings_Tier3");
}

IMPLEMENT_OBJECT_SERIALIZE(GraphicsSettings)

void GraphicsSettings::InitializeClass()
{
    RenderManager::InitializeClass();
}

void GraphicsSettings::CleanupClass()
{
    RenderManager::CleanupClass();
}

void GraphicsSettings::SmartReset()
{
    // 7 is left out because no setting has that number; the lookup would return the
    // deferred-shading entry, already reset as type 0. A new type must be added to this list as
    // well as to the switch.
    for (int type : {0, 1, 2, 3, 4, 5, 6, 8})
        GetBuiltinShaderSettings(type).m_Mode = kBuiltinShaderModeDefault;
    for (int tier = 0; tier < kTierCount; tier++)
        GetTierSettings(tier).useCascadedShadowMaps = false;
}

void GraphicsSettings::Reset()
{
    Super::Reset();
    SmartReset();
}

BuiltinShaderSettings& GraphicsSettings::GetBuiltinShaderSettings(int type)
{
    switch (type)
    {
        case kBuiltinShaderDeferredReflections: return m_DeferredReflections;
        case kBuiltinShaderLegacyDeferredLighting: return m_LegacyDeferred;
        case kBuiltinShaderScreenSpaceShadows: return m_ScreenSpaceShadows;
        case kBuiltinShaderDepthNormals: return m_DepthNormals;
        case kBuiltinShaderLightHalo: return m_LightHalo;
        case kBuiltinShaderLensFlare: return m_LensFlare;
        case kBuiltinShaderMotionVectors: return m_MotionVectors;
        default: return m_Deferred;
    }
}

const BuiltinShaderSettings& GraphicsSettings::GetBuiltinShaderSettings(int type) const
{
    // Shares the switch of the non-const overload. Dropping const does no harm, since that
    // overload changes nothing and the result is const again on return.
    return const_cast<GraphicsSettings*>(this)->GetBuiltinShaderSettings(type);
}

PPtr<Material> GraphicsSettings::GetBuiltinMaterial(int type) const
{
    return type == kBuiltinMaterialSpritesDefault ? m_SpritesDefaultMaterial : PPtr<Material>();
}

PlatformShaderSettings& GraphicsSettings::GetTierSettings(int tier)
{
    // Clamping means that -1 gives tier 0 and 5 gives tier 2, so the default branch stands for
    // tier 2 alone.
    switch (std::clamp(tier, 0, kTierCount - 1))
    {
        case 0: return m_ShaderSettings_Tier1;
        case 1: return m_ShaderSettings_Tier2;
        default: return m_ShaderSettings_Tier3;
    }
}

int GraphicsSettings::WarmupPreloadedShaders()
{
    int warmed = 0;
    // Counts the collections handed to the service and not the entries in the list: with three
    // listed and one unresolvable the result is 2, and without a warm-up function it is 0.
    for (const PPtr<ShaderVariantCollection>& collection : m_PreloadedShaders)
        if (Object* object = InstanceIDToObject(collection.GetInstanceID()))
            if (s_Services != nullptr && s_Services->warmupShaders != nullptr)
            {
                s_Services->warmupShaders(*object);
                warmed++;
            }
    return warmed;
}

GraphicsSettings& GetGraphicsSettings()
{
    return static_cast<GraphicsSettings&>(GetManagerFromContext(ManagerContext::kGraphicsSettings));
}

GraphicsSettings* GetGraphicsSettingsPtr()
{
    return static_cast<GraphicsSettings*>(GetManagerPtrFromContext(ManagerContext::kGraphicsSettings));
}

void RegisterClass_GraphicsSettings()
{
    RegisterInitializeClassCallback(GraphicsSettings::GetClassIDStatic(), &GraphicsSettings::RegisterClass,
                                    &GraphicsSettings::InitializeClass, nullptr, &GraphicsSettings::CleanupClass);
}
