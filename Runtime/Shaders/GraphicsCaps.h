#pragma once
// The device capability record. Only the texture facts the pixel code reads
// are here so far; the device layer fills them when it starts, tests set them
// directly. Read on any thread after the device has started; written only
// while the device starts.
#include <cstdint>

enum NPOTCaps
{
    kNPOTNone = 0,        // power-of-two sizes only
    kNPOTRestricted = 1,  // no mip maps, clamp wrapping
    kNPOTFull = 2
};

// One entry per TextureFormat number (0-61).
enum { kGraphicsCapsTextureFormatCount = 62 };

struct GraphicsCaps
{
    NPOTCaps npot = kNPOTNone;
    // With restricted NPOT support, compressed textures still need power-of-two sizes.
    bool compressedTexturesNeedPOT = false;
    bool hasS3TCCompression = false;
    int maxTextureSize = 0;
    bool supportsTextureFormat[kGraphicsCapsTextureFormatCount] = {};

    bool SupportsTextureFormat(int format) const
    {
        return format >= 0 && format < kGraphicsCapsTextureFormatCount && supportsTextureFormat[format];
    }
};

GraphicsCaps& GetGraphicsCaps();
