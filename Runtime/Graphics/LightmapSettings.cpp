#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

LightmapSettings::LightmapSettings(const MemLabelId& label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_SharedData(new SharedLightmapSettingsData())
{
}

LightmapSettings::~LightmapSettings()
{
    m_SharedData->Release();
}

template<class TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
}

IMPLEMENT_OBJECT_SERIALIZE(LightmapSettings)

SharedLightmapSettingsData* LightmapSettings::AcquireSharedData() const
{
    m_SharedData->AddRef();
    return m_SharedData;
}

LightmapSettings& GetLightmapSettings()
{
    return static_cast<LightmapSettings&>(GetManagerFromContext(ManagerContext::kLightmapSettings));
}

LightmapSettings* GetLightmapSettingsPtr()
{
    return static_cast<LightmapSettings*>(GetManagerPtrFromContext(ManagerContext::kLightmapSettings));
}

void RegisterClass_LightmapSettings()
{
    RegisterInitializeClassCallback(LightmapSettings::GetClassIDStatic(), &LightmapSettings::RegisterClass, nullptr, nullptr, nullptr);
}

// Here rather than with the rest of the probe context: it is the lightmap
// settings that know their baked probes (none are stored yet).
void LightProbeContext::Init(const LightmapSettings& lightmapSettings, const RenderSettings& renderSettings)
{
    (void)lightmapSettings;
    Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 1.0f, renderSettings.GetFinalAmbientProbe());
}
