#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/SharedRendererData.h"

void LightProbeContext::Init()
{
    lightProbes = nullptr;
}

LightProbeSamplingCoordinates CalculateLightProbeSamplingCoordinates(const LightProbeContext& context, const Vector3f&, int32_t& hint)
{
    LightProbeSamplingCoordinates coordinates;
    if (context.lightProbes == nullptr)
        hint = -1;
    return coordinates;
}

LightProbeSamplingCoordinates CalculateExplicitLightProbeCoordinates(const LightProbeContext&, int32_t)
{
    return LightProbeSamplingCoordinates();
}

int GetLightProbeProxyVolumeHandle(const BaseRenderer&)
{
    return kInvalidLightProbeProxyVolumeHandle;
}

void FindReflectionProbeFromAnchor(const Transform*, const AABB& worldBounds, AABB& sampleBounds, int16_t& probe0, int16_t& probe1)
{
    sampleBounds = worldBounds;
    probe0 = -1;
    probe1 = -1;
}

bool IsUsingLightProbesForRendering(const SharedRendererData& data, bool allowProbeUsage, bool allowExplicitProbe)
{
    const bool wants = (data.flags.GetLightProbeUsage() != kLightProbeUsageOff && allowProbeUsage) ||
                       (data.flags.GetExplicitProbe() && allowExplicitProbe);
    const auto unlit = [](uint16_t index) { return index == kLightmapIndexNone || index == kLightmapIndexNotLightmapped; };
    return wants && unlit(data.lightmapIndex[kStaticLightmap]) && unlit(data.lightmapIndex[kDynamicLightmap]);
}
