#pragma once
// The graphics capabilities as the player host reads them. The device layer
// fills them when it creates the device; until a real device exists they
// hold the defaults of a capable GLES device.
#include <string>

// Non-power-of-two texture support.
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
    // sRGB reads and writes: the linear colour space can be honoured.
    bool hasSRGBReadWrite = true;
    // The back buffer's alpha must be cleared before presenting.
    bool needsAlphaClearBeforePresent = false;
    // Vertical-sync counts up to this one are done by the device's swap interval.
    int maxVSyncCount = 4;
    // Empty when this GPU can run the player; else why not.
    std::string gpuNotSupportedReason;

    std::string CheckGPUSupported() const { return gpuNotSupportedReason; }

    // Device facts the device layer reads.
    int maxRenderTextureSize = 4096;
    // Clip-space depth runs -1..1 (GL), so the device projection is not remapped.
    bool usesOpenGLDepthRange = true;
    bool hasNativeQuads = false;
    // The immediate drawer draws from the dynamic vertex buffer, with the
    // fixed channel assignment rather than generic attributes.
    bool immediateUsesDynamicVBO = true;
    bool immediateUsesGenericAttributes = false;
    // Channels every vertex must carry for this device (a channel mask).
    unsigned requiredVertexChannels = 0;
    int shaderHardwareTier = 0;
    // Name fragments of the sub-programs this device runs ("gles ", "gles3 ",
    // "glcore "); the OpenGL ES capability detection fills them. Null-ended.
    enum { kMaxShaderRendererTags = 10 };
    const char* shaderRendererTags[kMaxShaderRendererTags] = {};
    // The GL level the device reached (GfxDeviceLevelGL); 0 before a device exists.
    int glLevel = 0;

    // Frees what the capabilities allocated; run when the device is destroyed.
    void CleanupGraphicsCapsMemory() { m_CleanupCount++; }
    int GetCleanupCount() const { return m_CleanupCount; }
    // Derived facts, after the device filled its own.
    void SharedCapsPostInitialize() { m_PostInitializeCount++; }
    int GetPostInitializeCount() const { return m_PostInitializeCount; }

    // Textures.
    NPOTCaps npot = kNPOTFull;
    // With restricted NPOT support, compressed textures still need power-of-two sizes.
    bool compressedTexturesNeedPOT = false;
    bool hasS3TCCompression = true;
    int maxTextureSize = 16384;
    // Sampleable formats by TextureFormat number: the uncompressed ones, DXT,
    // ETC1 and ASTC (ES 2.0 level); PVRTC, ATC, ETC2/EAC and crunched data are
    // decoded in software.
    bool supportsTextureFormat[kGraphicsCapsTextureFormatCount] =
    {
        false, true, true, true, true, true, true, true, true, true,     // 0-9
        true, true, true, true, true, true, true, true, true, true,      // 10-19
        true, false, false, false, false, false, false, false, false, false,  // 20-29
        false, false, false, false, true, false, false, false, false, false,  // 30-39
        false, false, false, false, false, false, false, false, true, true,   // 40-49
        true, true, true, true, true, true, true, true, true, true,      // 50-59
        false, false                                                     // 60-61
    };

    bool SupportsTextureFormat(int format) const
    {
        return format >= 0 && format < kGraphicsCapsTextureFormatCount && supportsTextureFormat[format];
    }

private:
    int m_CleanupCount = 0;
    int m_PostInitializeCount = 0;
};

GraphicsCaps& GetGraphicsCaps();
