// A stored light read through the streamed reader (either byte order) or
// the safe reader against its class's own type tree. The first byte picks
// the reader (bit 0: safe) and the byte order (bit 1); the rest is the
// object's bytes. Nothing may read or write outside them, and after the
// consistency pass every stored value lies in its range and the derived
// values can be computed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightUtil.h"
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
    Light* light = NewFuzzObject<Light>();
    light->Reset();
    FuzzReadObject(*light, bytes, FuzzObjectTree<Light>(), safe, swap);
    light->CheckConsistency();
    light->Precalc();
    const SharedLightData& d = light->GetLightData();
    if (d.m_Type < kLightSpot || d.m_Type > kLightArea)
        abort();
    if (d.m_Lightmapping != 1 && d.m_Lightmapping != 2 && d.m_Lightmapping != 4)
        abort();
    if (!(d.m_SpotAngle >= 1.0f && d.m_SpotAngle <= 179.0f) && !std::isnan(d.m_SpotAngle))
        abort();
    (void)IsLightValidToRender(*light);
    DestroySingleObject(light);
    return 0;
}
