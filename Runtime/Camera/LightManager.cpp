#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/Culling/CullResults.h"

LightManager& GetLightManager()
{
    static LightManager manager;
    return manager;
}

void CullAllVisibleLights(SceneCullingParameters&, CullResults& results)
{
    results.activeLights.ClearCounts();
    results.activeLights.lights.clear();
}

void SetupShadowCullData(CullResults& results)
{
    results.shadowCullData = nullptr;
}
