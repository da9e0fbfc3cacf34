#pragma once
// The one process-wide record of what the GPU and its driver can do. Built
// with conservative defaults at static-initialisation time, filled by the
// device's capability detection (gles::InitCaps), finished by
// SharedCapsPostInitialize, and emptied of its strings when the device is
// destroyed. Written only by the thread that initialises the device, before
// any reader runs; read-only (and lock-free) afterwards.
#include <cstring>
#include <string>
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"

// Non-power-of-two texture support.
enum NPOTCaps
{
    kNPOTNone = 0,        // power-of-two sizes only
    kNPOTRestricted = 1,  // no mip maps, clamp wrapping
    kNPOTFull = 2
};

// One entry per TextureFormat number (0-61) and per RenderTextureFormat (0-22).
enum { kGraphicsCapsTextureFormatCount = 62, kGraphicsCapsRenderTextureFormatCount = 23, kGraphicsCapsDepthFormatCount = 3 };

struct GraphicsCaps
{
    GraphicsCaps();

    // Identification.
    std::string rendererString;
    std::string vendorString;
    std::string driverVersionString;
    std::string fixedVersionString;
    std::string driverLibraryString;
    int vendorID = 0;
    int rendererID = 0;
    int shaderLevel = 20;
    int shaderHardwareTier = 2;
    int extraVertexChannels = 4;
    float videoMemoryMB = 16.0f;
    bool usesOpenGLTextureCoords = false;
    bool usesHalfTexelOffset = false;

    // Limits. Vertical-sync counts up to maxVSyncCount are done by the swap interval.
    int maxVSyncCount = 4;
    int maxAnisoLevel = 1;
    int maxTexUnits = 8;
    int maxTexImageUnits = 1;
    int maxTexCoords = 1;
    int maxTextureSize = 16384;
    int maxCubeMapSize = 64;
    int maxRenderTextureSize = 4096;
    int maxTextureArraySlices = 1;
    int maxMRTs = 1;

    // Feature flags.
    bool supportsHDR = false;
    bool hasAnisoFilter = false;
    bool hasMipLevelBias = false;
    bool hasMipMaxLevel = false;
    bool hasStereoscopic3D = false;
    bool hasMultiSample = false;
    bool hasMultiSampleAutoResolve = false;
    bool hasMultiSampleBackBuffer = false;
    bool hasMultiSampleImageEffectTarget = false;
    bool hasMultiSampleResolvedSurface = false;
    bool hasBasicBlending = true;
    bool hasSeparateAlphaBlend = false;
    bool hasBlendSub = false;
    bool hasBlendMinMax = false;
    bool hasBlendLogicOps = false;
    bool hasBlendAdvanced = false;
    bool hasBlendAdvancedCoherent = false;
    bool hasS3TCCompression = true;
    bool hasTimerQuery = false;
    bool hasRenderTextureMips = false;

    // Format tables. Sampleable formats by TextureFormat number: the
    // uncompressed ones, DXT, ETC1 and ASTC (ES 2.0 level); PVRTC, ATC,
    // ETC2/EAC and crunched data are decoded in software.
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
    bool supportsRenderTextureFormat[kGraphicsCapsRenderTextureFormatCount] = {};
    bool supportsRandomWriteFormat[kGraphicsCapsRenderTextureFormatCount] = {};
    int renderTextureSampleMasks[kGraphicsCapsRenderTextureFormatCount];
    int srgbRenderTextureSampleMasks[kGraphicsCapsRenderTextureFormatCount];
    int depthSampleMasks[kGraphicsCapsDepthFormatCount];

    bool hasHalfFloatFilter = true;
    bool hasFloatFilter = true;
    bool isNonESLevel = true;
    bool isGLESLevel = false;
    bool hasNativeQuads = false;
    bool supports3DTextures = false;
    bool supports2DArrayTextures = false;
    // Non-power-of-two textures (npotSupport as NPOTCaps) and render targets.
    NPOTCaps npot = kNPOTFull;
    int npotRT = 0;
    // With restricted NPOT support, compressed textures still need power-of-two sizes.
    bool compressedTexturesNeedPOT = false;
    // sRGB reads and writes: the linear colour space can be honoured.
    bool hasSRGBReadWrite = true;
    bool supportsComputeShaders = false;
    bool supportsInstancing = false;
    bool supportsRenderTextures = true;
    // Render textures of any size, which full-screen effects need.
    bool SupportsNPOTRenderTextures() const { return supportsRenderTextures && npotRT > 0; }
    bool supportsRenderToCubemap = true;
    bool hasRenderTo3D = false;
    bool supportsStencil = true;
    bool supportsShadows = true;
    bool hasRawShadowDepthSampling = true;
    bool hasRenderToCubemapDepth = false;
    bool supportsDepthTexture = false;
    bool hasStencilInDepthTexture = false;
    bool hasNativeShadowMap = true;
    bool hasTiledGPU = false;
    bool hasHiddenSurfaceRemovalGPU = false;
    // RGBM-encoded lightmaps in the vertex-lit passes.
    bool hasRGBMLightmaps = false;
    bool isDesktopGLLevel = true;
    bool hasTransformFeedback = false;
    // The device skins on the GPU (SkinOnGPU), through transform feedback.
    bool hasGPUSkinning = false;
    bool hasHalfVertexFormat = false;
    // Mesh vertex components the device reads as they are stored: signed
    // normalised bytes, and colours in the device's own byte order (false:
    // RGBA as stored). Channels the device may serve from its default streams
    // when a shader reads what a mesh lacks (all but the position).
    bool hasSNormVertexFormat = true;
    bool needsSwizzledVertexColors = false;
    unsigned defaultStreamChannelMask = 0xFE;
    bool hasDeferredRenderLoop = false;
    bool hasLegacyDeferredRenderLoop = false;
    int singlePassStereoSupport = 0;
    int sparseTextureSupport = 0;
    int copyTextureSupport = 0;
    bool isES2Level = false;
    bool disableSRGBWriteForBlit = false;
    bool srgbWriteOnlyToBackBuffer = false;

    // Device facts the device layer reads. Clip-space depth runs -1..1 (GL),
    // so the device projection is not remapped.
    bool usesOpenGLDepthRange = true;
    // The immediate drawer draws from the dynamic vertex buffer, with the
    // fixed channel assignment rather than generic attributes.
    bool immediateUsesDynamicVBO = true;
    bool immediateUsesGenericAttributes = false;
    // Channels every vertex must carry for this device (a channel mask).
    unsigned requiredVertexChannels = 0;
    // The GL level the device reached (GfxDeviceLevelGL); 0 before a device exists.
    int glLevel = 0;

    // The OpenGL ES part; all zero until detection.
    GraphicsCapsGLES gles;

    // Empty when the device meets the requirement of its level, else the message.
    std::string CheckGPUSupported() const;
    // Only the forward render paths remain; then the capsInitialized callbacks run.
    void SharedCapsPostInitialize();
    int GetPostInitializeCount() const { return m_PostInitializeCount; }
    // Gives the strings' storage back (the other fields stay).
    void ClearMemory();
    static void CleanupGraphicsCapsMemory();
    static int GetCleanupCount();

    bool SupportsTextureFormat(int format) const
    {
        return format >= 0 && format < kGraphicsCapsTextureFormatCount && supportsTextureFormat[format];
    }
    bool SupportsRenderTextureFormat(int format) const
    {
        return format >= 0 && format < kGraphicsCapsRenderTextureFormatCount && supportsRenderTextureFormat[format];
    }

private:
    int m_PostInitializeCount = 0;
};

GraphicsCaps& GetGraphicsCaps();
