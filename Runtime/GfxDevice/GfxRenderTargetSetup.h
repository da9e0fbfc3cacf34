#pragma once
// The render targets of SetRenderTargets: up to eight colour surfaces and one
// depth surface, with the mip, face and slice to render into and the load
// and store actions. Entries past colorCount are null.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

struct GfxRenderTargetSetup
{
    enum { kMaxColorSurfaces = 8 };
    RenderSurfaceBase* color[kMaxColorSurfaces] = {};
    RenderSurfaceBase* depth = nullptr;
    int32_t colorCount = 1;
    int32_t mipLevel = 0;
    int32_t cubemapFace = -1;
    int32_t depthSlice = 0;
    uint8_t colorLoadAction[kMaxColorSurfaces] = {};
    uint8_t colorStoreAction[kMaxColorSurfaces] = {};
    uint8_t depthLoadAction = 0;
    uint8_t depthStoreAction = 0;
    uint8_t padding[2] = {};
    uint32_t flags = 0;
};
static_assert(sizeof(void*) != 4 || sizeof(GfxRenderTargetSetup) == 76, "the render-target setup is 76 bytes on the 32-bit target");
