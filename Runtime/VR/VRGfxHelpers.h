#pragma once
// Drawing helpers of the VR device on the current graphics device.
#include <cstdint>

class RenderTexture;

namespace VRGfxHelpers
{
    // The device's occlusion mesh (pairs of floats in normalised screen
    // space, one vertex per index) in transparent black under a full-screen
    // orthographic projection; nothing for a count of 0.
    void RenderOcclusionMesh(const float* vertices, const uint32_t* indices, int count);
    // The two eye textures side by side (left on the left half) into target
    // (null: the back buffer) with the blit-copy material, keeping the
    // viewport; an eye without a texture leaves its half alone. Nothing
    // without the blit-copy material or a shared pass context.
    void BlitLeftRight(RenderTexture* left, RenderTexture* right, RenderTexture* target);
}
