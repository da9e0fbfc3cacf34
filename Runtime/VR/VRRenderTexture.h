#pragma once
// An eye render texture: the texture identifier and the colour and depth
// surfaces made for it on the graphics device, with the settings it was
// made with. The eye-texture manager owns them; a camera given one as its
// VR target renders into its surfaces.
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

enum
{
    kVRTextureDimension2DArray = 5,   // the graphics device names only kTexDim2D
    kVRDepthFormat24 = 2,             // depth with stencil
    kVRHideAndDontSave = 61
};

struct VRRenderTexture
{
    core::string name;
    TextureID textureID;
    RenderSurfaceHandle colorSurface;
    RenderSurfaceHandle depthSurface;
    int width = 0;
    int height = 0;
    int volumeDepth = 1;
    TextureDimension dimension = kTexDim2D;
    int colorFormat = 0;
    int depthFormat = kVRDepthFormat24;
    int antiAliasing = 1;
    int usage = 0;                 // 1 one eye, 2 both eyes
    int hideFlags = kVRHideAndDontSave;
    bool sRGB = false;
    bool flag = true;              // the negation of the device's extra flag
};

// Bytes the texture takes at scale: colour and depth per pixel, times the
// anti-aliasing. 0 when the size cannot be allocated (empty, or beyond what
// 32-bit sizes hold).
int64_t EstimateVRRenderTextureMemory(const VRRenderTexture& texture, float scale);
