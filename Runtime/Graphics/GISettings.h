#pragma once
// The global-illumination switches and scales a scene's lightmap settings
// store (version 2): bounce, indirect and albedo scales, the temporal
// coherence threshold, whether the environment lights in real time (mode 0)
// or baked (mode 1), and whether baked and realtime lightmaps are on.
#include <cstdint>

struct GISettings
{
    static const char* GetTypeString() { return "GISettings"; }
    template<class TransferFunction> void Transfer(TransferFunction& transfer);
    enum { kSerializeVersion = 2 };
    enum { kEnvironmentLightingRealtime = 0, kEnvironmentLightingBaked = 1 };

    GISettings() { Reset(); }
    void Reset();
    // Realtime lightmaps on, and the environment realtime or nothing baked.
    bool IsRealtimeEnvironmentLighting() const;

    float m_BounceScale;
    float m_IndirectOutputScale;
    float m_AlbedoBoost;
    float m_TemporalCoherenceThreshold;
    uint32_t m_EnvironmentLightingMode;
    bool m_EnableBakedLightmaps;
    bool m_EnableRealtimeLightmaps;
};

// The GI settings of the active scene's lightmap settings.
const GISettings& GetGISettings();

template<class TransferFunction>
void GISettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_BounceScale, "m_BounceScale");
    transfer.Transfer(m_IndirectOutputScale, "m_IndirectOutputScale");
    transfer.Transfer(m_AlbedoBoost, "m_AlbedoBoost");
    transfer.Transfer(m_TemporalCoherenceThreshold, "m_TemporalCoherenceThreshold");
    // Realtime mode stands in for a baked environment when nothing is baked.
    uint32_t mode = m_EnvironmentLightingMode;
    if (transfer.IsWriting() && mode == kEnvironmentLightingBaked && !m_EnableBakedLightmaps)
        mode = kEnvironmentLightingRealtime;
    transfer.Transfer(mode, "m_EnvironmentLightingMode");
    if (transfer.IsReading())
        m_EnvironmentLightingMode = mode;
    transfer.Transfer(m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
    transfer.Transfer(m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
    transfer.Align();
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        bool dynamicEnvironment = true;
        transfer.Transfer(dynamicEnvironment, "m_DynamicEnv");
        m_EnvironmentLightingMode = dynamicEnvironment ? kEnvironmentLightingRealtime : kEnvironmentLightingBaked;
    }
}
