/*
 * Describes a GL context as plain data: a numeric level, limits, and one flag for each feature or
 * driver workaround. The level helpers are range tests, so they depend on the order of the
 * enumerators. Since the record is shared by the whole process, a change to any field reaches all
 * code that reads it.
 */
#pragma once
// The OpenGL ES part of the capability record, embedded at the end of
// GraphicsCaps (field `gles`). All zero until capability detection
// (gles::InitCaps) fills it; read-only afterwards.
#include <cstdint>

// 0 none; 1-4 ES 2.0, 3.0, 3.1, 3.1 AEP; 5 GL 2.1; 6-13 GL 3.2, 3.3, 4.0-4.5.
enum GfxDeviceLevelGLValues
{
    // Matches the zeroed record, and all three range tests below return false for it.
    kGfxLevelUninitialized = 0,
    kGfxLevelES2 = 1, kGfxLevelES3 = 2, kGfxLevelES31 = 3, kGfxLevelES31AEP = 4,
    // Sits between the ES and core ranges and belongs to neither.
    kGfxLevelLegacy = 5,
    kGfxLevelCore32 = 6, kGfxLevelCore33 = 7, kGfxLevelCore40 = 8, kGfxLevelCore41 = 9, kGfxLevelCore42 = 10,
    kGfxLevelCore43 = 11, kGfxLevelCore44 = 12, kGfxLevelCore45 = 13,
    // One past the highest level, 13 + 1. It is written by hand, so a new level has to move it as
    // well.
    kGfxLevelCount = 14
};

// True for 1 to 4. A false result does not imply a core profile: 0 and 5 fail both this test and
// IsGfxLevelCore.
inline bool IsGfxLevelES(int level) { return level >= kGfxLevelES2 && level <= kGfxLevelES31AEP; }
// Leaves out only ES 2.0 from the ES range, so level 1 gives false here but true in IsGfxLevelES.
inline bool IsGfxLevelES3(int level) { return level >= kGfxLevelES3 && level <= kGfxLevelES31AEP; }
inline bool IsGfxLevelCore(int level) { return level >= kGfxLevelCore32 && level <= kGfxLevelCore45; }

// No field has an initialiser, so the zero state comes from how the record is stored. A local
// instance declared without {} would hold indeterminate values.
struct GraphicsCapsGLES
{
    enum { kMaxRendererTags = 10 };

    // Kept as an int, the type the IsGfxLevel helpers take.
    int featureLevel;
    bool forceClamped;
    int maxVertexAttributes;
    int maxSamples;
    int hasVertexTextures;
    int maxUniformBufferBindings;
    int maxTransformFeedbackBuffers;
    int maxShaderStorageBufferBindings;
    int maxAtomicCounterBufferBindings;
    int maxUniformBlockSize;
    int maxVertexUniforms;
    int versionFromString;
    // Bare pointers with no destructor to free them, so the strings must outlive the record.
    const char* shaderRendererTags[kMaxRendererTags];
    // Must stay between 0 and kMaxRendererTags, as the plain array above has no bounds check.
    int shaderRendererTagCount;
    int defaultRenderTextureFormat;
    int memoryBufferTarget;
    // Separate flags rather than one vendor value, so all can be false, and the type does not stop
    // two from being true.
    bool isPowerVR, isMali, isAdreno, isTegra, isIntel, isNvidia, isAMD, isVivante;
    bool isLowEndGPU;
    bool useAdrenoFramebufferWorkaround;
    bool useTiledClearWorkaround;
    bool hasSRGB;
    bool hasSRGBDecode;
    bool hasS3TCSRGB;
    bool hasPVRTCSRGB;
    bool hasES3Compatibility;
    bool hasES31Compatibility;
    bool hasProgramBinary;
    bool hasProgramBinaryRetrievableHint;
    bool hasGeometryShader;
    bool hasTessellationShader;
    bool hasUniformBuffer;
    bool hasBufferStorage;
    bool hasDebugKHR;
    bool debugStateVerification;
    bool hasDebugMarker;
    bool hasDebugLabel;
    bool hasBlitFramebuffer;
    bool hasMultisampleResolve;
    // Wide enough for a GLenum without this header having to include a GL one.
    uint32_t drawFramebufferTarget;
    bool hasSRGBWriteControl;
    bool hasBlitScaled;
    bool hasInvalidateFramebuffer;
    bool hasDrawBuffers;
    bool needsDrawBufferNone;
    bool hasDepth24;
    int textureSwizzleSupport;
    bool hasTextureStorage;
    bool isNonDesktopLevel;
    bool hasTextureMultisample;
    bool hasTextureBaseLevel;
    bool hasCopyImage;
    bool hasDesktopContext;
    bool hasES2TextureStorage;
    bool hasSamplerObjects;
    bool hasMapBuffer;
    bool hasMapBufferRange;
    bool hasQueryBuffer;
    bool hasCopyBuffer;
    bool hasIndirectParameters;
    bool hasClearBuffer;
    bool hasMapBufferRangeForDynamics;
    bool usesDefaultVertexArray;
    bool hasDrawIndirect;
    bool hasMultiDrawIndirect;
    bool hasDrawBaseVertex;
    bool hasPackedDepthStencil;
    bool hasStencilTexturing;
    bool hasFenceSync;
    bool hasES3DrawPath;
    bool requiresBlitRebind;
    bool rebindProgramEachUse;
    bool hasFragmentHighPrecision;
    bool hasShaderTextureLOD;
    bool hasFaultyShaderTextureLOD;
    bool unbindBufferAfterUse;
    bool noBinariesWithGeometry;
    bool vivanteFormatWorkaround;
    bool disableInvalidateAttachments;
    bool bindBuffersToOwnTarget;
    bool clearBeforePresent;
    bool finishBeforeTextureUpload;
    bool useBlendForNoColorWrite;
    bool rebindArrayBufferAfterElementArray;
    bool prepareFramebufferOnActivate;
    bool hasPolygonMode;
    bool hasClearDepthf;
    bool hasDisjointTimerQuery;
    bool hasBGRAReadback;
    bool hasInternalFormatQuery2;
    bool hasDirectStateAccess;
    bool hasNVDepthNonlinear;
    bool hasNVCoverageSample;
    bool supportsRenderToMipLevels;
    int majorVersion;
    int minorVersion;
};

// Points at the process-wide record's embedded part from detection on.
extern GraphicsCapsGLES* g_GraphicsCapsGLES;
