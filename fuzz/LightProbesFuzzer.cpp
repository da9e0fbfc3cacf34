// A stored light-probe asset read through the streamed reader (either byte
// order) or the safe reader against the class's own type tree. The first
// byte picks the reader (bit 0: safe) and the byte order (bit 1); the rest
// is the object's bytes. Nothing may read or write outside them; data that
// passes the asset's checks must then take a few walks from hostile starts
// and its probe-set lookups without leaving its arrays, and damaged data
// must offer nothing to sample.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/LightProbes.h"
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
    LightProbes* probes = NewFuzzObject<LightProbes>();
    FuzzReadObject(*probes, bytes, FuzzObjectTree<LightProbes>(), safe, swap);
    probes->ApplyFromSceneLoad();
    const LightProbes::LightProbeData& d = probes->GetData();
    if (!probes->IsUsable())
    {
        if (probes->HasTetrahedra() || probes->AreBaked() || !probes->GetPendingProbeSets().empty())
            abort();
    }
    else
    {
        LightProbeContext context;
        context.Init(&d, probes->GetBakedCoefficients().data(), uint32_t(probes->GetBakedCoefficients().size()),
                     probes->GetBakedLightOcclusion().data(), uint32_t(probes->GetBakedLightOcclusion().size()), nullptr, 0, 1.0f,
                     SphericalHarmonicsL2());
        // Walk targets: the input's first floats and points around the probes.
        Vector3f targets[4] = { Vector3f(0, 0, 0), Vector3f(1e30f, -1e30f, 3), Vector3f(-2, 5, 0.5f), Vector3f(0, 0, 0) };
        if (bytes.size() >= 12)
            memcpy(&targets[3], bytes.data(), 12);
        if (d.GetNumProbes() > 0)
            targets[0] = d.m_Positions[0];
        int hint = -7;
        for (const Vector3f& target : targets)
        {
            const LightProbeSamplingCoordinates c = CalculateLightProbeSamplingCoordinates(context, target, hint);
            SphericalHarmonicsL2 sh;
            context.InterpolateLightProbeCoefficientsOrGetAmbientProbe(c, sh);
            (void)context.GetInterpolatedLightAttenuation(c, 0);
            if (context.HasProbeData() && (c.tetrahedronIndex < 0 || size_t(c.tetrahedronIndex) >= d.m_Tetrahedralization.m_Tetrahedra.size()))
                abort();
        }
        for (const ProbeSetIndex& set : d.m_ProbeSets)
        {
            (void)LightProbes::GetPendingCoefficientsOffset(probes->GetPendingProbeSets(), set.m_Hash);
            const std::pair<int, int> range = probes->GetNonTetrahedralizedProbeSetIndexOffsetAndSize(set.m_Hash);
            if (range.first >= 0 && int64_t(range.first) + range.second > d.GetNumProbes())
                abort();
        }
    }
    DestroySingleObject(probes);
    return 0;
}
