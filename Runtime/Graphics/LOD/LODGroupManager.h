#pragma once
// What culling and extraction read of the LOD groups: per LOD group manager
// an array of active-LOD masks (one byte per LOD group) and the cross-fade
// values. The LOD group components fill these for each camera; until they
// exist a camera has no arrays and every renderer is outside LOD groups.
#include <cstdint>

struct LODDataArray
{
    // One byte per LOD group: the levels active for the camera.
    const uint8_t* activeLODMask = nullptr;
    // One value per LOD group: the cross-fade, or kLODFadeDisabled.
    const float* lodFade = nullptr;
    uint32_t count = 0;
};

namespace LODGroupManagerConstants
{
    constexpr float kLODFadeDisabled = -1.0f;
}

struct SceneNode;

// The cross-fade value of a node: kLODFadeDisabled outside LOD groups.
float CalculateLODFade(const LODDataArray* arrays, const SceneNode& node);
