// A stored reflection probe read through the safe reader, against the
// probe's own tree or a tree stored in the input (the first version's, whose
// intensity and mask the reader converts). The first byte picks the byte
// order (bit 0) and where the tree comes from (bit 7: a tree blob at the
// start of the rest of the input); the rest is the object's bytes. Nothing
// may read outside them, and after the consistency pass every validated
// value lies in its range and the box and texture queries answer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    void Check(bool condition)
    {
        if (!condition)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    FuzzTreeInput input;
    if (!input.Read(data, size, FuzzObjectTree<ReflectionProbe>()))
        return 0;
    ReflectionProbe* probe = NewFuzzObject<ReflectionProbe>();
    probe->Reset();
    FuzzReadObject(*probe, input.bytes, *input.tree, true, input.swap);
    probe->CheckConsistency();

    Check(probe->GetNearClip() >= 0.01f);
    Check(probe->GetFarClip() >= probe->GetNearClip());
    Check(probe->GetResolution() >= 2);
    Check(probe->GetShadowDistance() >= 0.0f);
    Check(probe->GetUpdateFrequency() >= 0);
    Check(probe->GetImportance() >= 0);
    Check(probe->GetIntensityMultiplier() >= 0.0f);
    Check(probe->GetBlendDistance() >= 0.0f);
    const Vector3f extents = probe->GetGlobalExtents();
    Check(!(extents.x < 0.0f) && !(extents.y < 0.0f) && !(extents.z < 0.0f));
    // A mode outside the three known ones answers null with an error.
    Texture* texture = probe->GetTexture();
    if (probe->GetMode() < 0 || probe->GetMode() > ReflectionProbe::kModeCustom)
        Check(texture == nullptr);
    (void)probe->CalculateHDRDecodeValues();
    DestroySingleObject(probe);
    return 0;
}
