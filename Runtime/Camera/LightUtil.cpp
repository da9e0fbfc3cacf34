/*
 * Turns a light's range, render mode and type into an attenuation factor, a sorting bias and a
 * check that it can light anything.
 */
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Camera/Light.h"

namespace
{
    const float kLightQuadFactor = 25.0f;
    const float kRenderModeSortBias = 1000.0f;
}

float CalculateLightQuadFac(float range)
{
    // Range 10 gives 0.25, so at distance 10 the curve has fallen to 1 / 26.
    return kLightQuadFactor / (range * range);
}

float GetRenderModeSortBias(int renderMode)
{
    switch (renderMode)
    {
        case kLightRenderModeForcePixel: return kRenderModeSortBias;
        case kLightRenderModeForceVertex: return -kRenderModeSortBias;
        default: return 0.0f;
    }
}

bool IsLightValidToRender(const Light& light)
{
    const SharedLightData& data = light.GetLightData();
    if (data.m_Type == kLightSpot)
        return data.m_Range >= 0.001f && data.m_SpotAngle >= 0.001f;
    if (data.m_Type == kLightPoint)
        return data.m_Range >= 1e-8f;
    // Types other than spot and point pass whatever their range.
    return true;
}
