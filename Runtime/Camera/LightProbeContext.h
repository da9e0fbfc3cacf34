#pragma once
// The probe services render nodes and render jobs take their probe data
// from: light-probe sampling coordinates and interpolated probe lighting
// from the frame's probe context, proxy-volume samples and reflection-probe
// samples. The context is built from the lightmap settings' baked probes
// and the render settings' final ambient probe; a frame without baked
// probes samples no tetrahedron and uses the ambient probe. No renderer
// has reflection probes yet. Plain values: a built context is read by any thread.
#include <cstdint>
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class BaseRenderer;
class LightmapSettings;
class RenderSettings;
class Transform;
struct SharedRendererData;

// Where a node samples the light probes: tetrahedron (-1 none) and the
// barycentric weights of its four corners.
struct LightProbeSamplingCoordinates
{
    int32_t tetrahedronIndex = -1;
    Vector4f weights = Vector4f(0, 0, 0, 0);
};

// The frame's probe data, built from the lightmap and render settings.
struct LightProbeContext
{
    enum Flags { kLightProbesBaked = 1 << 0, kLightProbesHaveTetrahedra = 1 << 1 };

    SphericalHarmonicsL2 ambientProbe = {};
    float realtimeWeight = 1.0f;
    // Null without baked probes.
    const LightProbes::LightProbeData* lightProbes = nullptr;
    const SphericalHarmonicsL2* bakedCoefficients = nullptr;
    uint32_t bakedCoefficientCount = 0;
    const LightProbeOcclusion* occlusion = nullptr;
    uint32_t occlusionCount = 0;
    const SphericalHarmonicsL2* realtimeCoefficients = nullptr;
    uint32_t realtimeCoefficientCount = 0;
    uint32_t flags = 0;

    // No probes and a zero ambient probe.
    void Init();
    // The render settings' final ambient probe and the lightmap settings'
    // probes (only when they hold at least one probe and passed their
    // checks) with the GI weight.
    void Init(const LightmapSettings& lightmapSettings, const RenderSettings& renderSettings);
    // The same from the parts: probes (null for none), their coefficient
    // arrays and occlusion (may be null), the realtime weight and the
    // final ambient probe.
    void Init(const LightProbes::LightProbeData* probes, const SphericalHarmonicsL2* baked, uint32_t bakedCount, const LightProbeOcclusion* occlusionEntries,
        uint32_t occlusionEntryCount, const SphericalHarmonicsL2* realtime, uint32_t realtimeCount, float weight,
        const SphericalHarmonicsL2& finalAmbientProbe);

    bool HasProbeData() const { return (flags & kLightProbesHaveTetrahedra) != 0; }

    // Baked coefficients of a probe (zero out of range) plus its realtime
    // coefficients times the realtime weight when the realtime array has it.
    SphericalHarmonicsL2 GetNonInterpolatedLightProbe(int probeIndex) const;
    // Zero, plus each corner's probe weighted by the coordinates (three
    // corners for an outer cell).
    void InterpolateLightProbeCoefficients(const LightProbeSamplingCoordinates& coordinates, SphericalHarmonicsL2& out) const;
    // The ambient probe when there is no probe data.
    void InterpolateLightProbeCoefficientsOrGetAmbientProbe(const LightProbeSamplingCoordinates& coordinates, SphericalHarmonicsL2& out) const;
    // 1 without occlusion entries or a valid tetrahedron; otherwise the
    // weighted sum over the corners of the entry's value for this light, else 1.
    float GetInterpolatedLightAttenuation(const LightProbeSamplingCoordinates& coordinates, int lightID) const;
    float GetNonInterpolatedLightAttenuation(int probeIndex, int lightID) const;
};

// A sample of a light-probe proxy volume: its coefficient texture and the
// texture's texel size, the probe grid's box, and the matrix into the space
// the box is in.
struct LightProbeProxyVolumeSample
{
    AABB bounds;
    Matrix4x4f worldToObject = Matrix4x4f::identity;
    TextureID texture;
    // The volume samples in its local space.
    bool localSpace = false;
    float texelSizeX = 0.0f;
    // No volume: the default 3D texture, texel size 1, a box at the origin
    // of infinite extent, the identity matrix, local space.
    void Invalidate();
};

// The two blended reflection probes of an object. Compared byte for byte:
// every field is a 4-byte value, no padding. A probe's box is kept as its
// corners (the shader's form); position.w is 1 when the probe is sampled
// with box projection.
struct ReflectionProbeSampleData
{
    TextureID texture;
    Vector4f hdrDecode;
    Vector3f boxMax;
    Vector3f boxMin;
    Vector4f position;
};
struct ReflectionSample
{
    ReflectionProbeSampleData probes[2];
    float blend;
    // The empty sample: no textures, all values zero.
    ReflectionSample();
    void Invalidate() { *this = ReflectionSample(); }
};
static_assert(sizeof(ReflectionSample) == 2 * (4 + 16 + 12 + 12 + 16) + 4, "a reflection sample has no padding to compare");

// No proxy volume.
enum { kInvalidLightProbeProxyVolumeHandle = -1 };

// Coordinates for position, the probe walk starting at cell hint (written
// back); without probe data no cell and the hint -1. cellsEvaluated, when
// given, receives how many cells the walk evaluated.
LightProbeSamplingCoordinates CalculateLightProbeSamplingCoordinates(const LightProbeContext& context, const Vector3f& position, int32_t& hint,
                                                                     int* cellsEvaluated = nullptr);
// Coordinates of an explicit probe index (tree renderers).
LightProbeSamplingCoordinates CalculateExplicitLightProbeCoordinates(const LightProbeContext& context, int32_t probeIndex);


// Whether the renderer draws with light probes: a usage or explicit probe
// that the flags allow, and neither lightmap index in use.
bool IsUsingLightProbesForRendering(const SharedRendererData& data, bool allowProbeUsage, bool allowExplicitProbe);
