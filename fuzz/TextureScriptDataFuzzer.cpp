// What scripts hand a 2D texture, as its pixel and image rows pass it on: a
// texture made as a script makes one (format, size and mip flag from the
// input), then raw data of the input's length, a PNG or JPEG image, or
// 32-bit pixels written and read back at a level and block the input picks,
// through the rows' own checks. Byte 0 picks the format, bytes 1-2 and 3-4
// the size, byte 5 the mip flag (bit 0), the operation (bits 1-2) and the
// non-readable mark (bit 3), byte 6 the mip level and bytes 7-8 the block
// side; the rest is the data. Nothing may read or write outside the
// buffers, and no allocation may follow a size the texture does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Export/TextureBindings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // The formats scripts create textures in, block formats among them.
    const int kFormats[] = {kTexFormatAlpha8, kTexFormatRGB24, kTexFormatRGBA32, kTexFormatARGB32, kTexFormatRGBAFloat, kTexFormatRGBAHalf,
                            kTexFormatDXT1, kTexFormatDXT5, kTexFormatETC1RGB, kTexFormatPVRTC2RGBA, kTexFormatPVRTC4RGB, kTexFormatETC2RGBA};
    const int kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);
    // Sizes stay small enough for one input to be quick; odd and zero sizes are in.
    const int kMaxSide = 300;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce(kFuzzQuietNullDevice);
    if (size < 9)
        return 0;
    const int format = kFormats[data[0] % kFormatCount];
    const int width = (data[1] | data[2] << 8) % (kMaxSide + 1);
    const int height = (data[3] | data[4] << 8) % (kMaxSide + 1);
    const bool mipmap = (data[5] & 1) != 0;
    const int operation = (data[5] >> 1) & 3;
    const bool markNonReadable = (data[5] & 8) != 0;
    const int mip = static_cast<int8_t>(data[6]);
    const int block = static_cast<int16_t>(data[7] | data[8] << 8);
    const uint8_t* payload = data + 9;
    const size_t payloadSize = size - 9;

    Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    if (texture->InitTexture(width, height, format, mipmap ? Texture2D::kMipmapMask : Texture2D::kNoMipmap))
    {
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        ScriptingExceptionRecord exception;
        switch (operation)
        {
        case 0:
            TextureBindings::LoadRawTextureData(*texture, payload, static_cast<int64_t>(payloadSize), exception);
            break;
        case 1:
            TextureBindings::LoadImageData(*texture, payload, payloadSize, markNonReadable);
            break;
        case 2:
        {
            // A whole level from the payload's pixels, as SetPixels32 hands them.
            if (!TextureBindings::CheckMipLevel(*texture, mip, "SetPixels32"))
                break;
            const int64_t count = int64_t(payloadSize / sizeof(ColorRGBA32));
            std::vector<ColorRGBA32> pixels(static_cast<size_t>(count));
            if (count > 0)
                memcpy(pixels.data(), payload, size_t(count) * sizeof(ColorRGBA32));
            texture->SetPixels32(mip, pixels.data(), count);
            // And a block of the input's side at the origin.
            if (TextureBindings::CheckBlockArea(count, block, block))
                texture->SetPixels32(0, 0, block, block, mip, pixels.data());
            break;
        }
        default:
        {
            if (!TextureBindings::CheckMipLevel(*texture, mip, "GetPixels32"))
                break;
            const int64_t count = TextureBindings::GetPixels32Count(*texture, mip);
            if (count > int64_t(kMaxSide + 16) * (kMaxSide + 16))
                abort();
            std::vector<ColorRGBA32> out(static_cast<size_t>(count));
            texture->GetPixels32(mip, out.data(), count);
            break;
        }
        }
    }
    DestroySingleObject(texture);
    return 0;
}
