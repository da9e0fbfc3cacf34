#pragma once
// Drawing helpers of the VR device on the current graphics device.
#include <cstdint>

namespace VRGfxHelpers
{
    // The device's occlusion mesh (pairs of floats in normalised screen
    // space, one vertex per index) in transparent black under a full-screen
    // orthographic projection; nothing for a count of 0.
    void RenderOcclusionMesh(const float* vertices, const uint32_t* indices, int count);
}
