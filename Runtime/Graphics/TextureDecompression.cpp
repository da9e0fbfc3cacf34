/*
 * Decides whether a compressed texture has to be unpacked on the CPU and sends its blocks to the
 * matching decoder. A format counts as needing this when it lies in one of the compressed ranges
 * and the graphics capabilities do not support it. That answer does not promise a decoder, which
 * is a separate query, and decoding a format without one returns false. Nothing is stored between
 * calls; source and destination memory belong to the caller.
 */
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Graphics/DXTDecompression.h"
#include "Runtime/Graphics/ETC2Decompression.h"
#include "Runtime/Graphics/PVRTCDecompression.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

bool NeedToDecompressTextureFormat(int format)
{
    // The numbers 37 to 40 fall between the ranges and are treated as uncompressed, so a new
    // compressed format must be added here as well as to the warnings.
    const bool compressed = (format >= 10 && format <= 12) || (format >= 28 && format <= 36) || (format >= 41 && format <= 59);
    return compressed && !GetGraphicsCaps().SupportsTextureFormat(format);
}

// The branches cover every format number that NeedToDecompressTextureFormat can accept, so the
// last one is reached only when a caller passes some other format.
void PrintWarningAboutDecompressingTexture(int format)
{
    if (format >= 10 && format <= 12)
        printf_console("WARNING: DXT texture format is not supported, decompressing texture\n");
    else if (format >= 30 && format <= 33)
        printf_console("WARNING: PVRTC texture format is not supported, decompressing texture\n");
    else if (format == 34)
        printf_console("WARNING: ETC texture format is not supported, decompressing texture\n");
    else if (format == 35 || format == 36)
        printf_console("WARNING: ATC texture format is not supported, decompressing texture\n");
    else if (format >= 41 && format <= 44)
        printf_console("WARNING: EAC texture format is not supported, decompressing texture\n");
    else if (format >= 45 && format <= 47)
        printf_console("WARNING: ETC2 texture format is not supported, decompressing texture\n");
    else if (format >= 48 && format <= 59)
        printf_console("WARNING: ASTC texture format is not supported, decompressing texture\n");
    else if (format == 28 || format == 29)
        printf_console("WARNING: Crunch texture format is not supported, decompressing texture\n");
    else
        printf_console("WARNING: Compressed texture format (%d) is not supported, decompressing texture\n", format);
}

// This list must match the cases of DecompressNativeTextureFormat. The ATC, EAC, ASTC and Crunch
// ranges can need decompression but have no case in either switch.
bool HasSoftwareDecoderForTextureFormat(int format)
{
    switch (format)
    {
        case kTexFormatDXT1: case kTexFormatDXT3: case kTexFormatDXT5:
        case kTexFormatPVRTC2RGB: case kTexFormatPVRTC2RGBA: case kTexFormatPVRTC4RGB: case kTexFormatPVRTC4RGBA:
        case kTexFormatETC1RGB: case kTexFormatETC2RGB: case kTexFormatETC2RGBAlpha1: case kTexFormatETC2RGBA:
            return true;
        default:
            return false;
    }
}

bool DecompressNativeTextureFormat(int format, int width, int height, const void* src, size_t srcBytes,
                                   int dstWidth, int dstHeight, void* dst)
{
    if (width < 0 || height < 0)
        return false;
    // In 64 bits: a stored size near INT32_MAX must not wrap while rounding up.
    const int blocksX = static_cast<int>((static_cast<int64_t>(width) + 3) / 4);
    const int blocksY = static_cast<int>((static_cast<int64_t>(height) + 3) / 4);
    switch (format)
    {
        case kTexFormatDXT1: return DecompressDXT1(blocksX, blocksY, dstWidth, dstHeight, src, srcBytes, dst);
        case kTexFormatDXT3: return DecompressDXT3(blocksX, blocksY, dstWidth, dstHeight, src, srcBytes, dst);
        case kTexFormatDXT5: return DecompressDXT5(blocksX, blocksY, dstWidth, dstHeight, src, srcBytes, dst);
        case kTexFormatPVRTC2RGB:
        case kTexFormatPVRTC2RGBA:
            return DecompressPVRTC2bpp(src, srcBytes, width, height, dst, dstWidth, dstHeight);
        case kTexFormatPVRTC4RGB:
        case kTexFormatPVRTC4RGBA:
            return DecompressPVRTC4bpp(src, srcBytes, width, height, dst, dstWidth, dstHeight);
        case kTexFormatETC1RGB:
        case kTexFormatETC2RGB:
            // ETC2 is backward compatible with ETC1, so one decoder reads both. The ETC2 functions
            // take the destination first, unlike the DXT and PVRTC ones.
            return DecompressETC2_RGB8(dst, src, srcBytes, width, height, dstWidth, dstHeight);
        case kTexFormatETC2RGBAlpha1: return DecompressETC2_RGB8_A1(dst, src, srcBytes, width, height, dstWidth, dstHeight);
        case kTexFormatETC2RGBA: return DecompressETC2_RGBA8(dst, src, srcBytes, width, height, dstWidth, dstHeight);
        default: return false;
    }
}

// The mip level is ignored, so width and height must already be those of the mip being decoded.
bool DecompressNativeTextureFormatWithMipLevel(int format, int width, int height, int, const void* src,
                                               size_t srcBytes, int dstWidth, int dstHeight, void* dst)
{
    return DecompressNativeTextureFormat(format, width, height, src, srcBytes, dstWidth, dstHeight, dst);
}
