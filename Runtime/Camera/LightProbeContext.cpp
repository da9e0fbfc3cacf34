/*
 * Turns a position into light-probe coordinates and those coordinates into blended lighting or
 * light attenuation. Init fills the context first; CalculateLightProbeSamplingCoordinates then
 * finds a cell and its weights, and the interpolation methods sum that cell's corner probes by
 * weight. The tetrahedra flag set in Init decides whether callers get probe data or the ambient
 * probe. The rest sets up empty reflection and proxy-volume samples and decides whether a renderer
 * uses probes at all.
 */
#include "Runtime/Camera/LightProbeContext.h"
#include <cstring>
#include "Runtime/Camera/SharedRendererData.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Shaders/TexEnv.h"

void LightProbeContext::Init()
{
    Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 1.0f, SphericalHarmonicsL2());
}

// The context keeps the array pointers without copying the data, so the probes and arrays must
// outlive it. Only the ambient probe and the weight are held by value.
void LightProbeContext::Init(const LightProbes::LightProbeData* probes, const SphericalHarmonicsL2* baked, uint32_t bakedCount,
    const LightProbeOcclusion* occlusionEntries, uint32_t occlusionEntryCount, const SphericalHarmonicsL2* realtime, uint32_t realtimeCount,
    float weight, const SphericalHarmonicsL2& finalAmbientProbe)
{
    ambientProbe = finalAmbientProbe;
    realtimeWeight = weight;
    // A probe set with no probes is treated like a null one. Each count below is forced to 0 when
    // its array is null, so later code checks an index against the count alone and needs no null
    // test.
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
        // HasProbeData tests this flag, not the baked one, so probes without tetrahedra still lead
        // to the ambient probe.
        if (probes->m_Tetrahedralization.m_Tetrahedra.size() != 0)
            flags |= kLightProbesHaveTetrahedra;
    }
}

SphericalHarmonicsL2 LightProbeContext::GetNonInterpolatedLightProbe(int probeIndex) const
{
    SphericalHarmonicsL2 probe;
    probe.SetZero();
    // Negative indices must leave here, because the unsigned casts below would turn them into huge
    // values.
    if (probeIndex < 0)
        return probe;
    if (uint32_t(probeIndex) < bakedCoefficientCount)
        probe = bakedCoefficients[probeIndex];
    // The two arrays are checked separately as their lengths may differ. With 4 baked and 2
    // realtime entries, probe 3 gets its baked part only.
    if (uint32_t(probeIndex) < realtimeCoefficientCount)
        probe.AddWeighted(realtimeCoefficients[probeIndex], realtimeWeight);
    return probe;
}

void LightProbeContext::InterpolateLightProbeCoefficients(const LightProbeSamplingCoordinates& coordinates, SphericalHarmonicsL2& out) const
{
    out.SetZero();
    // The output is already zero here, so a missing or out-of-range cell yields black rather than
    // stale values.
    if (lightProbes == nullptr || coordinates.tetrahedronIndex < 0 ||
        uint32_t(coordinates.tetrahedronIndex) >= lightProbes->m_Tetrahedralization.m_Tetrahedra.size())
        return;
    const Tetrahedron& cell = lightProbes->m_Tetrahedralization.m_Tetrahedra[coordinates.tetrahedronIndex];
    const float weights[4] = { coordinates.weights.x, coordinates.weights.y, coordinates.weights.z, coordinates.weights.w };
    // A negative fourth index marks an outer cell. Its fourth weight is then ignored, and the
    // index is never looked up.
    const int corners = cell.indices[3] < 0 ? 3 : 4;
    for (int i = 0; i < corners; i++)
        out.AddWeighted(GetNonInterpolatedLightProbe(cell.indices[i]), weights[i]);
}

void LightProbeContext::InterpolateLightProbeCoefficientsOrGetAmbientProbe(const LightProbeSamplingCoordinates& coordinates,
    SphericalHarmonicsL2& out) const
{
    // The ambient probe replaces the result only when the whole context lacks tetrahedra, not when
    // a single coordinate has no cell.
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
    return entry.m_BakedLightIndex[0] == lightID ? entry.m_Occlusion[0] : 1.0f;
}

float LightProbeContext::GetInterpolatedLightAttenuation(const LightProbeSamplingCoordinates& coordinates, int lightID) const
{
    if (occlusionCount == 0 || lightProbes == nullptr || coordinates.tetrahedronIndex < 0 ||
        uint32_t(coordinates.tetrahedronIndex) >= lightProbes->m_Tetrahedralization.m_Tetrahedra.size())
        return 1.0f;
    const Tetrahedron& cell = lightProbes->m_Tetrahedralization.m_Tetrahedra[coordinates.tetrahedronIndex];
    const float weights[4] = { coordinates.weights.x, coordinates.weights.y, coordinates.weights.z, coordinates.weights.w };
    const int corners = cell.indices[3] < 0 ? 3 : 4;
    float attenuation = 0.0f;
    // A corner with no entry for this light counts as 1, unoccluded. With weights 0.5, 0.5, 0, 0
    // and values 0.2 and 1, the result is 0.1 + 0.5 = 0.6.
    for (int i = 0; i < corners; i++)
        attenuation += weights[i] * GetNonInterpolatedLightAttenuation(cell.indices[i], lightID);
    return attenuation;
}

LightProbeSamplingCoordinates CalculateLightProbeSamplingCoordinates(const LightProbeContext& context, const Vector3f& position, int32_t& hint,
                                                                     int* cellsEvaluated)
{
    LightProbeSamplingCoordinates coordinates;
    // Cleared before the early return, so a caller reads 0 cells when no walk takes place.
    if (cellsEvaluated != nullptr)
        *cellsEvaluated = 0;
    if (!context.HasProbeData())
    {
        // Resetting the hint keeps an old cell index from being carried over to a later context.
        hint = -1;
        return coordinates;
    }
    float t = 0.0f;
    int tetIndex = hint;
    // The cell index goes in as the start of the walk and comes back as the cell found. Storing it
    // in the hint lets the next call start from there.
    const int evaluated = context.lightProbes->GetLightProbeInterpolationWeights(position, tetIndex, coordinates.weights, t);
    if (cellsEvaluated != nullptr)
        *cellsEvaluated = evaluated;
    hint = tetIndex;
    coordinates.tetrahedronIndex = tetIndex;
    return coordinates;
}

LightProbeSamplingCoordinates CalculateExplicitLightProbeCoordinates(const LightProbeContext&, int32_t probeIndex)
{
    LightProbeSamplingCoordinates coordinates;
    // The probe index travels in the tetrahedron field and is not checked against the context
    // here.
    coordinates.tetrahedronIndex = probeIndex;
    coordinates.weights = Vector4f(0, 0, 0, 0);
    return coordinates;
}

ReflectionSample::ReflectionSample()
{
    // Runs after the member constructors and overwrites whatever they set, so two empty samples
    // match byte for byte.
    memset(static_cast<void*>(this), 0, sizeof(*this));
}

void LightProbeProxyVolumeSample::Invalidate()
{
    texture = builtintex::GetDefaultTexture(kTexDimTex3D);
    texelSizeX = 1.0f;
    bounds = AABB(Vector3f(0, 0, 0), Vector3f::infinityVec);
    worldToObject = Matrix4x4f::identity;
    localSpace = true;
}

bool IsUsingLightProbesForRendering(const SharedRendererData& data, bool allowProbeUsage, bool allowExplicitProbe)
{
    // Either route is enough, a probe usage other than off or an explicit probe, but each counts
    // only if its own argument allows it.
    const bool wants = (data.flags.GetLightProbeUsage() != kLightProbeUsageOff && allowProbeUsage) ||
                       (data.flags.GetExplicitProbe() && allowExplicitProbe);
    // Both reserved index values mean no lightmap. A real index in either the static or the
    // dynamic slot rules probes out.
    const auto unlit = [](uint16_t index) { return index == kLightmapIndexNone || index == kLightmapIndexNotLightmapped; };
    return wants && unlit(data.lightmapIndex[kStaticLightmap]) && unlit(data.lightmapIndex[kDynamicLightmap]);
}
