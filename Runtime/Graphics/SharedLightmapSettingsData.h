#pragma once
// The render-side snapshot of the lightmap settings: the texture IDs of every
// lightmap and the modes, reference counted so that render loops and their
// jobs keep using it while the main thread changes the settings (the owner
// copies before a change while others hold it).
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

// The colour lightmap and the directional lightmap of one lightmap; both
// none in the default record used for an index beyond the array.
struct LightmapIDData
{
    TextureID lightmap;
    TextureID indirectLightmap;
};

// One realtime lightmap atlas: three words, copied as given.
struct RealtimeLightmapIDData
{
    uint32_t words[3] = { 0, 0, 0 };
};

namespace Lightmaps
{
    enum GIWorkflowMode { kGIWorkflowOnDemand = 0, kGIWorkflowIterative = 1, kGIWorkflowLegacy = 2 };
}

enum LightmapsMode { kLightmapsModeNonDirectional = 0, kLightmapsModeCombinedDirectional = 1, kLightmapsModeSeparateDirectional = 2 };

class SharedLightmapSettingsData : public ThreadSharedObject
{
public:
    SharedLightmapSettingsData() = default;

    int giWorkflowMode = Lightmaps::kGIWorkflowIterative;
    int lightmapsMode = kLightmapsModeCombinedDirectional;
    dynamic_array<LightmapIDData> lightmaps{ kMemRenderer };
    dynamic_array<RealtimeLightmapIDData> realtimeLightmaps{ kMemRenderer };

    // The entry of a static lightmap index; the empty record beyond the array.
    const LightmapIDData& GetLightmapData(unsigned index) const
    {
        static const LightmapIDData kEmpty = {};
        return index < lightmaps.size() ? lightmaps[index] : kEmpty;
    }

protected:
    ~SharedLightmapSettingsData() override = default;
};
