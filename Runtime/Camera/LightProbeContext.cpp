#include "Runtime/Camera/LightProbeContext.h"
#include <cmath>
#include <cstring>
#include "Runtime/Camera/SharedRendererData.h"

namespace
{
    // Barycentric weights of p in the tetrahedron (a, b, c, d); false for a
    // degenerate one.
    bool TetrahedronWeights(const Vector3f& p, const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& d, Vector4f& out)
    {
        const Vector3f e1 = b - a, e2 = c - a, e3 = d - a, q = p - a;
        const float det = Dot(e1, Cross(e2, e3));
        if (std::fabs(det) < 1e-12f)
            return false;
        const float w1 = Dot(q, Cross(e2, e3)) / det;
        const float w2 = Dot(e1, Cross(q, e3)) / det;
        const float w3 = Dot(e1, Cross(e2, q)) / det;
        out = Vector4f(1.0f - w1 - w2 - w3, w1, w2, w3);
        return true;
    }

    // Weights of p projected onto the triangle (a, b, c); fourth weight 0.
    bool TriangleWeights(const Vector3f& p, const Vector3f& a, const Vector3f& b, const Vector3f& c, Vector4f& out)
    {
        const Vector3f e1 = b - a, e2 = c - a, q = p - a;
        const float d11 = Dot(e1, e1), d12 = Dot(e1, e2), d22 = Dot(e2, e2);
        const float denominator = d11 * d22 - d12 * d12;
        if (std::fabs(denominator) < 1e-12f)
            return false;
        const float q1 = Dot(q, e1), q2 = Dot(q, e2);
        const float w1 = (d22 * q1 - d12 * q2) / denominator;
        const float w2 = (d11 * q2 - d12 * q1) / denominator;
        out = Vector4f(1.0f - w1 - w2, w1, w2, 0.0f);
        return true;
    }

    float SmallestWeight(const Vector4f& w, bool outer)
    {
        const float three = std::fmin(w.x, std::fmin(w.y, w.z));
        return outer ? three : std::fmin(three, w.w);
    }

    bool CellWeights(const LightProbeData& data, int32_t cell, const Vector3f& position, Vector4f& weights)
    {
        const LightProbeTetrahedron& t = data.tetrahedra[cell];
        for (int i = 0; i < 4; i++)
            if (t.indices[i] >= int32_t(data.probeCount) || (i < 3 && t.indices[i] < 0))
                return false;
        const Vector3f* p = data.positions;
        if (t.indices[3] < 0)
            return TriangleWeights(position, p[t.indices[0]], p[t.indices[1]], p[t.indices[2]], weights);
        return TetrahedronWeights(position, p[t.indices[0]], p[t.indices[1]], p[t.indices[2]], p[t.indices[3]], weights);
    }

    const float kInsideTolerance = -1e-5f;
}

void LightProbeContext::Init()
{
    Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 1.0f, SphericalHarmonicsL2());
}

void LightProbeContext::Init(const LightProbeData* probes, const SphericalHarmonicsL2* baked, uint32_t bakedCount,
    const LightProbeOcclusion* occlusionEntries, uint32_t occlusionEntryCount, const SphericalHarmonicsL2* realtime, uint32_t realtimeCount,
    float weight, const SphericalHarmonicsL2& finalAmbientProbe)
{
    ambientProbe = finalAmbientProbe;
    realtimeWeight = weight;
    const bool haveProbes = probes != nullptr && probes->GetNumProbes() > 0;
    lightProbes = haveProbes ? probes : nullptr;
    bakedCoefficients = haveProbes ? baked : nullptr;
    bakedCoefficientCount = haveProbes && baked != nullptr ? bakedCount : 0;
    occlusion = haveProbes ? occlusionEntries : nullptr;
    occlusionCount = haveProbes && occlusionEntries != nullptr ? occlusionEntryCount : 0;
    realtimeCoefficients = haveProbes ? realtime : nullptr;
    realtimeCoefficientCount = haveProbes && realtime != nullptr ? realtimeCount : 0;
    flags = 0;
    if (haveProbes)
    {
        flags |= kLightProbesBaked;
        if (probes->tetrahedra != nullptr && probes->tetrahedronCount > 0)
            flags |= kLightProbesHaveTetrahedra;
    }
}

SphericalHarmonicsL2 LightProbeContext::GetNonInterpolatedLightProbe(int probeIndex) const
{
    SphericalHarmonicsL2 probe;
    probe.SetZero();
    if (probeIndex < 0)
        return probe;
    if (uint32_t(probeIndex) < bakedCoefficientCount)
        probe = bakedCoefficients[probeIndex];
    if (uint32_t(probeIndex) < realtimeCoefficientCount)
        probe.AddWeighted(realtimeCoefficients[probeIndex], realtimeWeight);
    return probe;
}

void LightProbeContext::InterpolateLightProbeCoefficients(const LightProbeSamplingCoordinates& coordinates, SphericalHarmonicsL2& out) const
{
    out.SetZero();
    if (lightProbes == nullptr || coordinates.tetrahedronIndex < 0 || uint32_t(coordinates.tetrahedronIndex) >= lightProbes->tetrahedronCount)
        return;
    const LightProbeTetrahedron& cell = lightProbes->tetrahedra[coordinates.tetrahedronIndex];
    const float weights[4] = { coordinates.weights.x, coordinates.weights.y, coordinates.weights.z, coordinates.weights.w };
    const int corners = cell.indices[3] < 0 ? 3 : 4;
    for (int i = 0; i < corners; i++)
        out.AddWeighted(GetNonInterpolatedLightProbe(cell.indices[i]), weights[i]);
}

void LightProbeContext::InterpolateLightProbeCoefficientsOrGetAmbientProbe(const LightProbeSamplingCoordinates& coordinates,
    SphericalHarmonicsL2& out) const
{
    if (!HasProbeData())
    {
        out = ambientProbe;
        return;
    }
    InterpolateLightProbeCoefficients(coordinates, out);
}

float LightProbeContext::GetNonInterpolatedLightAttenuation(int probeIndex, int lightID) const
{
    if (probeIndex < 0 || uint32_t(probeIndex) >= occlusionCount)
        return 1.0f;
    const LightProbeOcclusion& entry = occlusion[probeIndex];
    return entry.lightID == lightID ? entry.occlusion : 1.0f;
}

float LightProbeContext::GetInterpolatedLightAttenuation(const LightProbeSamplingCoordinates& coordinates, int lightID) const
{
    if (occlusionCount == 0 || lightProbes == nullptr || coordinates.tetrahedronIndex < 0 ||
        uint32_t(coordinates.tetrahedronIndex) >= lightProbes->tetrahedronCount)
        return 1.0f;
    const LightProbeTetrahedron& cell = lightProbes->tetrahedra[coordinates.tetrahedronIndex];
    const float weights[4] = { coordinates.weights.x, coordinates.weights.y, coordinates.weights.z, coordinates.weights.w };
    const int corners = cell.indices[3] < 0 ? 3 : 4;
    float attenuation = 0.0f;
    for (int i = 0; i < corners; i++)
        attenuation += weights[i] * GetNonInterpolatedLightAttenuation(cell.indices[i], lightID);
    return attenuation;
}

bool GetLightProbeInterpolationWeights(const LightProbeData& data, const Vector3f& position, int32_t& hint, Vector4f& weights)
{
    if (data.tetrahedra == nullptr || data.tetrahedronCount == 0 || data.positions == nullptr)
    {
        hint = -1;
        return false;
    }
    // The hint (last frame's cell) first: objects rarely leave their cell.
    Vector4f w;
    if (hint >= 0 && uint32_t(hint) < data.tetrahedronCount && CellWeights(data, hint, position, w) &&
        SmallestWeight(w, data.tetrahedra[hint].indices[3] < 0) >= kInsideTolerance)
    {
        weights = w;
        return true;
    }
    // Otherwise the cell that holds the position, or the one it is least
    // outside of, with the weights clamped onto it.
    int32_t best = -1;
    float bestSmallest = -INFINITY;
    Vector4f bestWeights(0, 0, 0, 0);
    for (uint32_t cell = 0; cell < data.tetrahedronCount; cell++)
    {
        if (!CellWeights(data, int32_t(cell), position, w))
            continue;
        const bool outer = data.tetrahedra[cell].indices[3] < 0;
        const float smallest = SmallestWeight(w, outer);
        if (smallest > bestSmallest)
        {
            best = int32_t(cell);
            bestSmallest = smallest;
            bestWeights = w;
        }
        if (smallest >= kInsideTolerance && !outer)
            break;
    }
    if (best < 0)
    {
        hint = -1;
        return false;
    }
    if (bestSmallest < 0.0f)
    {
        const bool outer = data.tetrahedra[best].indices[3] < 0;
        float c[4] = { std::fmax(bestWeights.x, 0.0f), std::fmax(bestWeights.y, 0.0f), std::fmax(bestWeights.z, 0.0f),
            outer ? 0.0f : std::fmax(bestWeights.w, 0.0f) };
        const float sum = c[0] + c[1] + c[2] + c[3];
        for (float& v : c)
            v = sum > 0.0f ? v / sum : 0.25f;
        bestWeights = Vector4f(c[0], c[1], c[2], c[3]);
    }
    hint = best;
    weights = bestWeights;
    return true;
}

LightProbeSamplingCoordinates CalculateLightProbeSamplingCoordinates(const LightProbeContext& context, const Vector3f& position, int32_t& hint)
{
    LightProbeSamplingCoordinates coordinates;
    if (!context.HasProbeData())
    {
        hint = -1;
        return coordinates;
    }
    if (GetLightProbeInterpolationWeights(*context.lightProbes, position, hint, coordinates.weights))
        coordinates.tetrahedronIndex = hint;
    return coordinates;
}

LightProbeSamplingCoordinates CalculateExplicitLightProbeCoordinates(const LightProbeContext&, int32_t probeIndex)
{
    LightProbeSamplingCoordinates coordinates;
    coordinates.tetrahedronIndex = probeIndex;
    coordinates.weights = Vector4f(0, 0, 0, 0);
    return coordinates;
}

ReflectionSample::ReflectionSample()
{
    memset(static_cast<void*>(this), 0, sizeof(*this));
}

int GetLightProbeProxyVolumeHandle(const BaseRenderer&)
{
    return kInvalidLightProbeProxyVolumeHandle;
}

void FindReflectionProbeFromAnchor(const Transform*, const AABB& worldBounds, AABB& sampleBounds, int16_t& probe0, int16_t& probe1)
{
    sampleBounds = worldBounds;
    probe0 = -1;
    probe1 = -1;
}

bool IsUsingLightProbesForRendering(const SharedRendererData& data, bool allowProbeUsage, bool allowExplicitProbe)
{
    const bool wants = (data.flags.GetLightProbeUsage() != kLightProbeUsageOff && allowProbeUsage) ||
                       (data.flags.GetExplicitProbe() && allowExplicitProbe);
    const auto unlit = [](uint16_t index) { return index == kLightmapIndexNone || index == kLightmapIndexNotLightmapped; };
    return wants && unlit(data.lightmapIndex[kStaticLightmap]) && unlit(data.lightmapIndex[kDynamicLightmap]);
}
