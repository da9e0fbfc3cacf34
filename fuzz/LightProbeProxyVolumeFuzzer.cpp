// A stored light-probe proxy volume read through the streamed reader (either
// byte order) or the safe reader against its class's own type tree, then its
// settings given to a volume on a game object of the scene, checked and
// updated as a frame does (bounds, grid, and with the device able to sample
// volumes the texture allocation). The first byte picks the reader (bit 0:
// safe) and the byte order (bit 1); the rest is the object's bytes. Nothing
// may read or write outside them, and every grid axis lies in 1..32.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const bool safe = (data[0] & 1) != 0;
    const bool swap = (data[0] & 2) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    LightProbeProxyVolume* stored = NewFuzzObject<LightProbeProxyVolume>();
    stored->Reset();
    FuzzReadObject(*stored, bytes, FuzzObjectTree<LightProbeProxyVolume>(), safe, swap);

    GameObject& go = CreateGameObject("Volume", "Transform", "LightProbeProxyVolume", nullptr);
    LightProbeProxyVolume& volume = *go.QueryComponent<LightProbeProxyVolume>();
    volume.SetBoundingBoxMode(stored->GetBoundingBoxMode());
    volume.SetResolutionMode(stored->GetResolutionMode());
    volume.SetResolutionProbesPerUnit(stored->GetResolutionProbesPerUnit());
    volume.SetBoundingBoxSize(stored->GetBoundingBoxSize());
    volume.SetBoundingBoxOrigin(stored->GetBoundingBoxOrigin());
    volume.SetProbePositionMode(stored->GetProbePositionMode());
    volume.SetRefreshMode(stored->GetRefreshMode());
    uint32_t x, y, z;
    stored->GetStoredCustomResolution(x, y, z);
    volume.SetCustomResolution(x, y, z);
    volume.CheckConsistency();
    GetLightProbeProxyVolumeManager().Update();
    volume.GetResolution(x, y, z);
    for (uint32_t axis : { x, y, z })
        if (axis < 1 || axis > LightProbeProxyVolume::kMaxResolution)
            abort();
    LightProbeProxyVolumeSample sample;
    volume.GetRenderData(sample);
    DestroyObjectHighLevel(&go);
    DestroySingleObject(stored);
    return 0;
}
