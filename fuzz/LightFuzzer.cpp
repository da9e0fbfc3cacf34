// A stored light or light-probe proxy volume read through the streamed
// reader (either byte order) or the safe reader, against the class's own
// type tree or a tree stored in the input (an older version's, whose fields
// the reader converts). The first byte is the mode: bit 0 the safe reader,
// bit 1 the other byte order, bit 6 a proxy volume instead of a light, bit 7
// a tree blob at the start of the rest of the input (read with the safe
// reader). The rest is the object's bytes. Nothing may read or write outside
// them, and after the consistency pass every stored value lies in its range
// and the derived values can be computed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Camera/LightUtil.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            abort();
    }

    void CheckLight(const dynamic_array<uint8_t>& bytesIn, const TypeTree* storedTree, bool safe, bool swap)
    {
        dynamic_array<uint8_t> bytes(bytesIn);
        Light* light = NewFuzzObject<Light>();
        light->Reset();
        FuzzReadObject(*light, bytes, storedTree != nullptr ? *storedTree : FuzzObjectTree<Light>(), safe, swap);
        light->CheckConsistency();
        light->Precalc();
        const SharedLightData& d = light->GetLightData();
        Check(d.m_Type >= kLightSpot && d.m_Type <= kLightArea);
        Check(d.m_Lightmapping == 1 || d.m_Lightmapping == 2 || d.m_Lightmapping == 4);
        Check((d.m_SpotAngle >= 1.0f && d.m_SpotAngle <= 179.0f) || std::isnan(d.m_SpotAngle));
        (void)IsLightValidToRender(*light);
        DestroySingleObject(light);
    }

    void CheckProxyVolume(const dynamic_array<uint8_t>& bytesIn, const TypeTree* storedTree, bool safe, bool swap)
    {
        dynamic_array<uint8_t> bytes(bytesIn);
        LightProbeProxyVolume* volume = NewFuzzObject<LightProbeProxyVolume>();
        volume->Reset();
        FuzzReadObject(*volume, bytes, storedTree != nullptr ? *storedTree : FuzzObjectTree<LightProbeProxyVolume>(), safe, swap);
        volume->CheckConsistency();
        uint32_t x, y, z;
        volume->GetStoredCustomResolution(x, y, z);
        for (uint32_t axis : { x, y, z })
            Check(axis >= 1 && axis <= LightProbeProxyVolume::kMaxResolution);
        const float density = volume->GetResolutionProbesPerUnit();
        Check(density >= 0.01f && density <= 1.0f);
        DestroySingleObject(volume);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const bool stored = (mode & 0x80) != 0;
    const bool safe = stored || (mode & 1) != 0;
    const bool swap = (mode & 2) != 0;
    const uint8_t* cursor = data + 1;
    const uint8_t* end = data + size;
    TypeTree tree(kMemTempAlloc);
    if (stored && !tree.BlobRead(cursor, end, 17, swap))
        return 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(cursor, end);
    if (mode & 0x40)
        CheckProxyVolume(bytes, stored ? &tree : nullptr, safe, swap);
    else
        CheckLight(bytes, stored ? &tree : nullptr, safe, swap);
    return 0;
}
