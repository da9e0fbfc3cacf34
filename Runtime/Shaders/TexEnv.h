#pragma once
// The texture bound to one texture property, as the device sees it. The
// shaders subsystem completes it (scale/offset and HDR decoding values).
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

namespace Prismel
{
struct TexEnv
{
    TextureID textureID;
    TextureDimension dim = kTexDim2D;

    // The 12-byte binding record a device's SetTextures reads.
    void PrepareData(int gpuIndex, int samplerIndex, GfxTextureParam* out) const
    {
        out->gpuIndex = gpuIndex;
        out->samplerIndex = samplerIndex;
        out->textureID = textureID;
    }
};
}
