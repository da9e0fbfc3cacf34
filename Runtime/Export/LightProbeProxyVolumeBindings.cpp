/*
 * Reads or changes one axis of a volume's custom grid resolution through calls that carry all
 * three axes at once.
 */
#include "Runtime/Export/LightProbeProxyVolumeBindings.h"

namespace LightProbeProxyVolumeBindings
{
    int GetGridResolution(const LightProbeProxyVolume& self, int axis)
    {
        uint32_t resolution[3];
        self.GetStoredCustomResolution(resolution[0], resolution[1], resolution[2]);
        return int(resolution[axis]);
    }

    void SetGridResolution(LightProbeProxyVolume& self, int axis, int value)
    {
        uint32_t resolution[3];
        self.GetStoredCustomResolution(resolution[0], resolution[1], resolution[2]);
        if (resolution[axis] == uint32_t(value))
            return;
        // The other two axes go back as they were read, so only this one changes.
        resolution[axis] = uint32_t(value);
        self.SetCustomResolution(resolution[0], resolution[1], resolution[2]);
    }
}
