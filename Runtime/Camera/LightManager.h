#pragma once
// The lights a cull can see and the lights it found in view. The lights
// subsystem fills the list (LightManager) and turns it into active lights
// per camera (CullAllVisibleLights); until lights exist the list is empty,
// so every cull ends with no active lights and no shadowed lights.
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

class Light;
class CullResults;
struct SceneCullingParameters;

class LightManager
{
public:
    typedef dynamic_array<Light*> Lights;

    const Lights& GetAllLights() const { return m_Lights; }
    // The lights subsystem's registration; tests set a list of their own.
    void SetLights(const Lights& lights) { m_Lights = lights; }
    void Clear() { m_Lights.clear(); }

private:
    Lights m_Lights{ kMemRenderer };
};

LightManager& GetLightManager();

// The lights affecting one view.
struct ActiveLights
{
    enum { kLightKindCount = 5 };
    dynamic_array<Light*> lights{ kMemTempJobAlloc };
    int32_t numLights[kLightKindCount] = {};

    void ClearCounts()
    {
        for (int i = 0; i < kLightKindCount; ++i)
            numLights[i] = 0;
    }
};

// Lights and shadow casters of the view into the cull results.
void CullAllVisibleLights(SceneCullingParameters& parameters, CullResults& results);
// The camera data for light and shadow culling; nothing to set up without lights.
void SetupShadowCullData(CullResults& results);
