/*
 * Declares the format codes, flags and index enums of the GL backend, and the class that looks GL
 * values up by them. For a texture, a caller first gets a code from one of the format getters and
 * then passes it to GetFormatDesc for the values GL needs. Enumerators serve as array indices, so
 * their order is tied to the tables in the implementation. Static members work without an object,
 * while the getters backed by member tables depend on Init.
 */
#pragma once
// Turns the engine's enumerations into GL values. Most tables are constant;
// the format table and a few small ones are filled by Init after capability
// detection, because the right GL value depends on the GPU. 0xBEEFBEEF marks
// a value GL cannot express. Lookups of values that come from assets
// (texture formats, render-texture formats) are range-checked: an unknown
// code, or one whose table entry is -1, is "no format" (code 0).
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"

struct GraphicsCaps;

namespace gl
{
    constexpr GLenum kNotExpressible = 0xBEEFBEEF;
    // Codes run from 0 to 73; the last is the sRGB half of the sixth ASTC pair, 62 + 2 * 5 + 1 =
    // 73.
    enum { kTexFormatCount = 74 };
    typedef int TexFormat;
    // Names for the few codes needed by name. They must match the numbers that InitFormat uses to
    // fill the table.
    enum { kTexFormatNone = 0, kTexFormatRGBA8 = 3, kTexFormatSRGBA8 = 4, kTexFormatDepth16 = 30, kTexFormatDepth24 = 31, kTexFormatStencil8 = 32 };

    // Single bits, combined in FormatDesc::flags. A format may carry several, such as depth,
    // stencil and immutable storage together.
    enum FormatFlags
    {
        kFormatCompressed = 1 << 0,
        kFormatBlockMipsStopAt4x4 = 1 << 1,
        kFormatImmutableStorage = 1 << 2,
        kFormatDepth = 1 << 3,
        kFormatStencil = 1 << 4,
        kFormatFloat32 = 1 << 5,
        kFormatFloat16 = 1 << 6,
        kFormatInteger = 1 << 7
    };

    enum EnabledCap
    {
        kBlend = 0, kColorLogicOp, kCullFace, kDebugOutput, kDebugOutputSynchronous, kDepthClamp, kDepthTest, kDither,
        kFramebufferSRGB, kLineSmooth, kMultisample, kPolygonOffsetFill, kPolygonOffsetLine, kPolygonOffsetPoint,
        kPolygonSmooth, kPrimitiveRestart, kPrimitiveRestartFixedIndex, kRasterizerDiscard, kSampleAlphaToCoverage,
        kSampleAlphaToOne, kSampleCoverage, kSampleShading, kSampleMask, kScissorTest, kStencilTest,
        kTextureCubeMapSeamless, kProgramPointSize, kEnabledCapCount
    };

    // The first ten targets have one binding point each, while those from kUniformBuffer on are
    // GL's indexed targets. kBufferTargetSingleCount is the boundary and shares the value 10 with
    // kUniformBuffer, so new targets must go on the proper side.
    enum BufferTarget
    {
        kElementArrayBuffer = 0, kArrayBuffer, kCopyWriteBuffer, kCopyReadBuffer, kPixelPackBuffer, kPixelUnpackBuffer,
        kDispatchIndirectBuffer, kDrawIndirectBuffer, kParameterBuffer, kQueryBuffer,
        kBufferTargetSingleCount,
        kUniformBuffer = kBufferTargetSingleCount, kTransformFeedbackBuffer, kShaderStorageBuffer, kAtomicCounterBuffer,
        kBufferTargetCount
    };

    enum FramebufferTarget { kDrawFramebuffer = 0, kReadFramebuffer = 1, kFramebufferTargetCount = 2 };
    // Plain consecutive values despite the names: they select a case in FramebufferMask and cannot
    // be joined with a bitwise or.
    enum FramebufferMask { kColorBit = 0, kDepthBit, kStencilBit, kColorDepthBit };
    enum ObjectType { kBuffer = 0, kShader, kProgram, kVertexArray, kQuery, kProgramPipeline, kTransformFeedback, kSampler, kTexture, kRenderbuffer, kFramebuffer, kObjectTypeCount };
    enum ShaderStage { kVertexShaderStage = 0, kControlShaderStage, kEvalShaderStage, kGeometryShaderStage, kFragmentShaderStage, kComputeShaderStage, kShaderStageCount };
    // The four characters name the sources of red, green, blue and alpha in that order; 0 and 1
    // are constants. kSwizzle000R thus puts red into alpha and zero elsewhere.
    enum TextureSwizzleFunc { kSwizzle0001 = 0, kSwizzleR001, kSwizzleRG01, kSwizzleRGB1, kSwizzleRGBA, kSwizzleBGR1, kSwizzleBGRA, kSwizzle000R, kSwizzleARGB, kSwizzleCount };
    enum VertexArrayAttribKind { kVertexArrayAttribFloat = 0, kVertexArrayAttribNormalized, kVertexArrayAttribInteger, kVertexArrayAttribLong };
    enum SubmitMode { kSubmitFlush = 0, kSubmitFinish = 1 };
    enum DriverQuery { kDriverQueryVendor = 0, kDriverQueryRenderer, kDriverQueryVersion };

    // InitFormat sets these by position, so the field order must not change on its own. For
    // uncompressed colour formats blockSize is the bytes per pixel, 16 for RGBA32F; compressed
    // formats leave format and type at 0.
    struct FormatDesc
    {
        uint32_t internalFormat;
        uint32_t format;
        uint32_t type;
        uint32_t flags;
        uint32_t swizzle;
        uint32_t blockSize;
    };

    // Needs both bits, so the depth-only code 30 and the stencil-only code 32 both fail.
    inline bool IsFormatDepthStencil(const FormatDesc& d) { return (d.flags & kFormatDepth) && (d.flags & kFormatStencil); }
    inline bool IsFormatFloat(const FormatDesc& d) { return (d.flags & kFormatFloat32) != 0; }
    inline bool IsFormatHalf(const FormatDesc& d) { return (d.flags & kFormatFloat16) != 0; }
    // True for 16-bit and 32-bit float formats only. The packed R11F_G11F_B10F format carries
    // neither flag and gives false.
    inline bool IsFormatIEEE754(const FormatDesc& d) { return (d.flags & (kFormatFloat32 | kFormatFloat16)) != 0; }
    inline bool IsFormatInteger(const FormatDesc& d) { return (d.flags & kFormatInteger) != 0; }
}

class TranslateGLES
{
public:
    // Each count sizes a member array and bounds the check made before indexing it, so it must
    // grow together with its table.
    enum { kTextureFormatCount = 62, kRenderTextureFormatCount = 23, kDepthFormatCount = 3, kTextureDimensionCount = 7 };

    TranslateGLES();
    void Init(const GraphicsCaps& caps, GfxDeviceLevelGL level);

    const gl::FormatDesc& GetFormatDesc(gl::TexFormat format) const;
    // colorSpace 1 asks for the sRGB twin.
    gl::TexFormat GetFormat(TextureFormat_t format, TextureColorSpace colorSpace) const;
    gl::TexFormat GetRenderTextureFormat(RenderTextureFormat format, TextureColorSpace colorSpace) const;
    gl::TexFormat GetDepthFormat(DepthBufferFormat format) const;
    // Safe to apply twice; a code without an sRGB twin is returned unchanged.
    gl::TexFormat GetSRGBFormat(gl::TexFormat format) const;
    gl::TexFormat GetFormatGLES(GLenum internalFormat) const;
    GLenum GetTextureTarget(TextureDimension dimension) const;
    TextureDimension GetTextureDimension(GLenum target) const;
    void GetTextureSwizzle(gl::TextureSwizzleFunc func, GLint swizzle[4]) const;
    GLenum GetTextureSRGBDecode(int decode) const;
    GLenum GetBufferTarget(gl::BufferTarget target) const;
    GLenum VertexType(int channelFormat) const;
    // The gl:: prefix is required: inside the class the plain name means this method and not the
    // enum.
    GLenum ObjectType(gl::ObjectType type) const;
    GLenum FramebufferTarget(gl::FramebufferTarget target) const;
    GLenum FramebufferRead(int read) const;
    GLbitfield FramebufferMask(gl::FramebufferMask mask) const;
    GLenum GetShaderStage(gl::ShaderStage stage) const;
    gl::ShaderStage GetShaderStage(GLenum stage) const;
    const char* GetShaderTitle(gl::ShaderStage stage) const;

    static GLenum Func(int compareFunction);
    static GLenum StencilOperation(int op);
    static GLenum BlendFactor(int mode);
    static GLenum BlendEquation(int op);
    static GLenum Topology(GfxPrimitiveType type);
    static GLenum FilterMin(TextureFilterMode filter, bool hasMipMap);
    static GLenum FilterMag(TextureFilterMode filter);
    static GLenum Wrap(TextureWrapMode wrap);
    static GLenum Enable(gl::EnabledCap cap);
    static GLbitfield MemoryBarrierBits(int barrier);
    // This and the next two each fill their own bits of a small vertex attribute key, so their
    // results can be combined with a bitwise or.
    static uint32_t VertexArrayKindBitfield(int kind);
    static uint32_t VertexArraySizeBitfield(int size);
    static uint32_t VertexArrayTypeBitfield(int channelFormat);

private:
    void InitTextureFormat2Format();
    void InitDepthBufferFormat2Format();
    void InitRenderTextureFormat2Format();
    void InitFormat(const GraphicsCaps& caps, GfxDeviceLevelGL level);
    void InitTextureTarget(const GraphicsCaps& caps);
    void InitVertexType(GfxDeviceLevelGL level);
    void InitBufferTarget();
    void InitObjectType(const GraphicsCaps& caps);
    void InitFramebufferTarget(const GraphicsCaps& caps);

    gl::FormatDesc m_Formats[gl::kTexFormatCount];
    gl::TexFormat m_TextureFormats[kTextureFormatCount];
    // The only code table that may hold -1, so it should be read through GetRenderTextureFormat,
    // which turns that into code 0.
    gl::TexFormat m_RenderTextureFormats[kRenderTextureFormatCount];
    gl::TexFormat m_DepthFormats[kDepthFormatCount];
    GLenum m_TextureTargets[kTextureDimensionCount];
    // The size 5 is repeated as a literal in the check in VertexType; the two must change
    // together.
    GLenum m_VertexTypes[5];
    GLenum m_BufferTargets[gl::kBufferTargetCount];
    GLenum m_ObjectTypes[gl::kObjectTypeCount];
    GLenum m_FramebufferTargets[gl::kFramebufferTargetCount];
};
