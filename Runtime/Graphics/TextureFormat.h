#pragma once
// The pixel-format vocabulary: every texture, image, blitter and upload names
// its layout by one of these numbers. The numbers are stored in asset files and
// never change; 24-27 and 37-40 are unused and nothing above 61 occurs.
// Every query here is a pure function of its arguments (the NPOT helpers read
// the device capabilities) and never logs.
#include <cstdint>

// Enumerator names are the formats' identifiers with the kTexFormat prefix.
enum TextureFormat
{
    kTexFormatNone = 0,
    kTexFormatAlpha8 = 1,
    kTexFormatARGB16 = 2,
    kTexFormatRGB24 = 3,
    kTexFormatRGBA32 = 4,
    kTexFormatARGB32 = 5,
    kTexFormatARGBFloat = 6,
    kTexFormatRGB16 = 7,
    kTexFormatBGR24 = 8,
    kTexFormatAlpha16 = 9,
    kTexFormatDXT1 = 10,
    kTexFormatDXT3 = 11,
    kTexFormatDXT5 = 12,
    kTexFormatRGBA16 = 13,
    kTexFormatBGRA32 = 14,
    kTexFormatRHalf = 15,
    kTexFormatRGHalf = 16,
    kTexFormatRGBAHalf = 17,
    kTexFormatRFloat = 18,
    kTexFormatRGFloat = 19,
    kTexFormatRGBAFloat = 20,
    kTexFormatRGBFloat = 23,
    kTexFormatDXT1Crunch = 28,
    kTexFormatDXT5Crunch = 29,
    kTexFormatPVRTC2RGB = 30,
    kTexFormatPVRTC2RGBA = 31,
    kTexFormatPVRTC4RGB = 32,
    kTexFormatPVRTC4RGBA = 33,
    kTexFormatETC1RGB = 34,
    kTexFormatATCRGB = 35,
    kTexFormatATCRGBA = 36,
    kTexFormatEACR = 41,
    kTexFormatEACRSigned = 42,
    kTexFormatEACRG = 43,
    kTexFormatEACRGSigned = 44,
    kTexFormatETC2RGB = 45,
    kTexFormatETC2RGBAlpha1 = 46,
    kTexFormatETC2RGBA = 47,
    kTexFormatASTCRGB4x4 = 48,
    kTexFormatASTCRGB5x5 = 49,
    kTexFormatASTCRGB6x6 = 50,
    kTexFormatASTCRGB8x8 = 51,
    kTexFormatASTCRGB10x10 = 52,
    kTexFormatASTCRGB12x12 = 53,
    kTexFormatASTCRGBA4x4 = 54,
    kTexFormatASTCRGBA5x5 = 55,
    kTexFormatASTCRGBA6x6 = 56,
    kTexFormatASTCRGBA8x8 = 57,
    kTexFormatASTCRGBA10x10 = 58,
    kTexFormatASTCRGBA12x12 = 59,
    kTexFormatETC1RGB3DS = 60,
    kTexFormatETC1RGBA3DS = 61,

    kTexFormatTotalCount = 62,
    // Procedural code's "no format".
    kTexFormatProceduralNone = 62,
    // Internal 32-bit layout of the pixel converters: memory bytes A, B, G, R.
    // Never stored.
    kTexFormatABGR32Internal = 1000,
    // Internal one-byte grey layout of the pixel converters. Never stored.
    kTexFormatLuminance8Internal = 1001
};

enum TextureColorSpace
{
    kTexColorSpaceLinear = 0,
    kTexColorSpaceSRGB = 1,
    kTexColorSpaceSRGBXenon = 2
};

// The build-target platform number whose sRGB variant differs.
enum { kBuildTargetXenon = 11 };

// One channel of a pixel layout. Integer formats: width, lowest bit and mask in
// the little-endian pixel word. Float and half formats: element count (0 or
// 1), element index and 1 << index.
struct TextureFormatChannelInfo
{
    int32_t bits;
    int32_t shift;
    uint32_t mask;
};

struct TextureFormatInfo
{
    bool isInteger;
    bool isFloat;
    bool isHalf;
    int32_t bytesPerPixel;
    // Luminance is set by no format; converters that meet it sum r, g, b into it.
    TextureFormatChannelInfo luminance;
    TextureFormatChannelInfo alpha;
    TextureFormatChannelInfo red;
    TextureFormatChannelInfo green;
    TextureFormatChannelInfo blue;
};

int GetBytesFromTextureFormat(int format);
unsigned GetBytesForOnePixel(int format);
int GetRowBytesFromWidthAndFormat(int width, int format);
int GetMaxBytesPerPixel(int format);
bool IsValidTextureFormat(int format);
bool IsAnyCompressedTextureFormat(int format);
int GetTextureSizeAllowedMultiple(int format);
int GetMinimumTextureMipSizeForFormat(int format);
int GetMinimumTextureMipWidthForFormat(int format);
int GetMinimumTextureMipHeightForFormat(int format);
bool IsAlphaOnlyTextureFormat(int format);
bool HasAlphaTextureFormat(int format);
TextureFormat ConvertToAlphaTextureFormat(int format);
bool IsHalfTextureFormat(int format);
bool IsFloatTextureFormat(int format);

// Classifiers of RenderTextureFormat numbers.
bool IsDepthRTFormat(int renderTextureFormat);
bool IsHalfRTFormat(int renderTextureFormat);
bool IsFloatRTFormat(int renderTextureFormat);

const char* GetTextureFormatString(int format);
const char* GetCompressionTypeString(int format);
const char* GetTextureColorSpaceString(int colorSpace);
// The project colour space (the player settings' ColorSpace): 0 gamma, 1 linear.
TextureColorSpace ColorSpaceToTextureColorSpace(int buildTargetPlatform, int colorSpace);
int TextureColorSpaceToColorSpace(int textureColorSpace);

// The layout record, or the RGBA32 record for every format without one.
const TextureFormatInfo& GetTextureFormatInfo(int format);

bool IsNPOTTextureAllowed(bool mipmapped);
int GetNextAllowedTextureSize(int size, bool mipmapped, int format);
int SourceMipLevelForBlit(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
