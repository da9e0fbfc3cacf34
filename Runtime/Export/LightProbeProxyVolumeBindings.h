#pragma once
// The hand-written bodies of KorviEngine.LightProbeProxyVolume's native
// calls (rows of artifacts/generated/common/runtime/
// LightProbeProxyVolumeBindings.table). A setter stores a value only when
// it differs from the stored one (a NaN always does), and only then asks
// the proxy-volume manager to rebuild the volume; nothing is clamped, the
// manager judges the values. Main thread (the thunks check).
#include "Runtime/Camera/LightProbeProxyVolume.h"

namespace LightProbeProxyVolumeBindings
{
    template<class T>
    void SetIfChanged(LightProbeProxyVolume& self, T value, T (LightProbeProxyVolume::*get)() const, void (LightProbeProxyVolume::*set)(T))
    {
        if (value != (self.*get)())
            (self.*set)(value);
    }

    inline void SetIfChanged(LightProbeProxyVolume& self, const Vector3f& value, const Vector3f& (LightProbeProxyVolume::*get)() const,
                             void (LightProbeProxyVolume::*set)(const Vector3f&))
    {
        const Vector3f& stored = (self.*get)();
        if (value.x != stored.x || value.y != stored.y || value.z != stored.z)
            (self.*set)(value);
    }

    // One axis (0, 1, 2) of the stored custom resolution.
    int GetGridResolution(const LightProbeProxyVolume& self, int axis);
    void SetGridResolution(LightProbeProxyVolume& self, int axis, int value);
}
