#pragma once
// The probe services render nodes take their probe data from: light-probe
// sampling coordinates, the probe context a frame's extraction builds, proxy
// volumes and reflection-probe picking. This is the least form the culling
// and extraction paths need until the lights subsystem grows it: no probes
// are baked, so sampling finds no tetrahedron and no renderer has a proxy
// volume or reflection probes.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class BaseRenderer;
class Transform;
struct SharedRendererData;

// Where a node samples the light probes: tetrahedron (-1 none) and weights.
struct LightProbeSamplingCoordinates
{
    int32_t tetrahedronIndex = -1;
    Vector4f weights = Vector4f(0, 0, 0, 0);
};

// The frame's probe data, built from the lightmap and render settings.
struct LightProbeContext
{
    // The baked probes of the lightmap settings; null without probes.
    const void* lightProbes = nullptr;
    void Init();
};

// No proxy volume.
enum { kInvalidLightProbeProxyVolumeHandle = -1 };

// Coordinates for position, starting the search at hint (written back).
LightProbeSamplingCoordinates CalculateLightProbeSamplingCoordinates(const LightProbeContext& context, const Vector3f& position, int32_t& hint);
// Coordinates of an explicit probe index (tree renderers).
LightProbeSamplingCoordinates CalculateExplicitLightProbeCoordinates(const LightProbeContext& context, int32_t probeIndex);

int GetLightProbeProxyVolumeHandle(const BaseRenderer& renderer);

// The two blended reflection probes of a renderer and the bounds to pick and
// blend them by; -1 for none.
void FindReflectionProbeFromAnchor(const Transform* anchor, const AABB& worldBounds, AABB& sampleBounds, int16_t& probe0, int16_t& probe1);

// Whether the renderer draws with light probes: a usage or explicit probe
// that the flags allow, and neither lightmap index in use.
bool IsUsingLightProbesForRendering(const SharedRendererData& data, bool allowProbeUsage, bool allowExplicitProbe);
