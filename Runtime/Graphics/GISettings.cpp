/*
 * Supplies the default GI values and derives from the stored switches whether the environment is
 * lit in real time.
 */
#include "Runtime/Graphics/GISettings.h"
#include "Runtime/Graphics/LightmapSettings.h"

void GISettings::Reset()
{
    m_BounceScale = 1.0f;
    m_IndirectOutputScale = 1.0f;
    m_AlbedoBoost = 1.0f;
    m_TemporalCoherenceThreshold = 1.0f;
    m_EnvironmentLightingMode = kEnvironmentLightingRealtime;
    m_EnableBakedLightmaps = true;
    m_EnableRealtimeLightmaps = true;
}

bool GISettings::IsRealtimeEnvironmentLighting() const
{
    // With realtime lightmaps on, a baked mode still yields true if baked lightmaps are off.
    return m_EnableRealtimeLightmaps && (m_EnvironmentLightingMode == kEnvironmentLightingRealtime || !m_EnableBakedLightmaps);
}

const GISettings& GetGISettings()
{
    return GetLightmapSettings().GetGISettings();
}
