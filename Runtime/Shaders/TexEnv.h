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
};
}
