#pragma once
// Software decoding of compressed texture formats the device cannot sample:
// the test whether a format must be decoded here, the console warning, and
// the decoder dispatch. DXT1/3/5, the four PVRTC formats, ETC1 and ETC2
// (RGB, punch-through alpha, RGBA) are decoded; crunched, ATC, EAC and ASTC
// data have no software decoder.
//
// The dispatch is given the source's byte count and the destination's size.
// It returns false, and writes nothing, for a format it cannot decode, for a
// source shorter than the image's blocks and for nonsensical sizes; callers
// must not pass the destination on after false. What it writes is clipped to
// dstWidth x dstHeight RGBA pixels (rows of dstWidth pixels, from the top).
// Pure functions apart from the console line of the warning: any thread.
#include <cstddef>
#include <cstdint>

bool NeedToDecompressTextureFormat(int format);
void PrintWarningAboutDecompressingTexture(int format);

bool DecompressNativeTextureFormat(int format, int width, int height, const void* src, size_t srcBytes,
                                   int dstWidth, int dstHeight, void* dst);
// The mip level is not used: width and height are already the mip's.
bool DecompressNativeTextureFormatWithMipLevel(int format, int width, int height, int mipLevel, const void* src,
                                               size_t srcBytes, int dstWidth, int dstHeight, void* dst);
// True for the formats DecompressNativeTextureFormat can decode.
bool HasSoftwareDecoderForTextureFormat(int format);
