/*
 * Fills the plane, LOD and layer fields of a CullingParameters, keeping the plain planes, their
 * count and the four-wide form in step.
 */
#include "Runtime/Camera/Culling/CullingParameters.h"
#include <algorithm>

void SetCullingPlanes(CullingParameters& parameters, const Plane* planes, int count)
{
    // Keeps the copy inside the fixed array: a count of 12 becomes 10, and -1 becomes 0.
    count = std::max(0, std::min(count, int(kMaxCullingPlanes)));
    for (int i = 0; i < count; ++i)
        parameters.cullingPlanes[i] = planes[i];
    parameters.cullingPlaneCount = count;
    // With no planes the four-wide form keeps its old contents, so readers must go by
    // cullingPlaneCount.
    if (count > 0)
        PrepareOptimizedPlanes(parameters.cullingPlanes, count, parameters.optimizedPlanes);
}

void CalculateCustomCullingParameters(CullingParameters& parameters, bool orthographic, const LODParameters& lod,
                                      uint32_t cullingMask, const Plane* planes, int planeCount)
{
    // The orthographic argument decides; lod.isOrthographic is not read. Fields not set here, such
    // as position and layerFarCullDistances, keep their values.
    parameters.isOrthographic = orthographic;
    parameters.lodPosition = lod.cameraPosition;
    parameters.lodFieldOfView = lod.fieldOfView;
    parameters.lodOrthoSize = lod.orthoSize;
    parameters.cameraPixelHeight = lod.cameraPixelHeight;
    SetCullingPlanes(parameters, planes, planeCount);
    parameters.cullingMask = cullingMask;
    parameters.layerCull = kLayerCullNone;
}
