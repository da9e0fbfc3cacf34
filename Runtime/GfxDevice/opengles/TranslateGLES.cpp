/*
 * Maps engine enumeration values to GL constants, mostly by indexing arrays whose order mirrors
 * the enum passed in. Textures take two steps: a texture, render-texture or depth format becomes a
 * small integer code, optionally moved to its sRGB neighbour, and that code indexes m_Formats for
 * the internal format, upload format, type, flags, swizzle and block size. The constructor only
 * gives the member tables defined contents; Init must run before they hold usable GL values,
 * because it picks entries by GPU capabilities and level. The static lookups use fixed tables and
 * need no object.
 */
#include "Runtime/GfxDevice/opengles/TranslateGLES.h"
#include <cstring>
#include "Runtime/GfxDevice/opengles/GLEnumsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/Argv.h"

using namespace gl;

namespace
{
    // Fills the fields that have no GL value, such as the upload format and type of compressed
    // formats, which GL takes without either.
    const uint32_t kNone = 0;
    // Filled before Init so that lookups of a default-constructed table stay defined.
    const FormatDesc kNoFormat = { 0, 0, 0, 0, 0, 0 };

    // Indexed by the engine's texture format; the value is an index into m_Formats. Several
    // formats may share a code: 48 to 53 and 54 to 59 both give 62, 64, 66, 68, 70, 72. Only
    // linear codes stand here, because GetFormat derives the sRGB one.
    const TexFormat kTextureFormatTable[TranslateGLES::kTextureFormatCount] =
    {
        0, 13, 18, 1, 3, 9, 25, 15, 5, 14,          // 0-9
        34, 36, 38, 17, 7, 19, 20, 21, 22, 23,      // 10-19
        25, 0, 0, 24, 0, 0, 0, 0, 0, 0,             // 20-29
        40, 44, 42, 46, 50, 48, 49, 0, 0, 0,        // 30-39
        0, 58, 59, 60, 61, 52, 54, 56, 62, 64,      // 40-49
        66, 68, 70, 72, 62, 64, 66, 68, 70, 72,     // 50-59
        0, 0                                        // 60-61
    };
    // -1: no GL format for that render-texture format.
    const int kRenderTextureFormatTable[TranslateGLES::kRenderTextureFormatCount] =
    {
        3, 0, 21, 0, 15, 17, 16, 0, 11, 0, 0, 25, 23, 20, 22, 19, 12, 29, 28, 27, 7, -1, 26
    };

    // The order must follow gl::EnabledCap, since Enable indexes it directly. An enumerator
    // inserted in one place only would shift the later entries and switch the wrong GL state
    // without an error.
    const GLenum kEnableTable[kEnabledCapCount] =
    {
        GL_BLEND, GL_COLOR_LOGIC_OP, GL_CULL_FACE, GL_DEBUG_OUTPUT, GL_DEBUG_OUTPUT_SYNCHRONOUS, GL_DEPTH_CLAMP,
        GL_DEPTH_TEST, GL_DITHER, GL_FRAMEBUFFER_SRGB, GL_LINE_SMOOTH, GL_MULTISAMPLE, GL_POLYGON_OFFSET_FILL,
        GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT, GL_POLYGON_SMOOTH, GL_PRIMITIVE_RESTART,
        GL_PRIMITIVE_RESTART_FIXED_INDEX, GL_RASTERIZER_DISCARD, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_ALPHA_TO_ONE,
        GL_SAMPLE_COVERAGE, GL_SAMPLE_SHADING, GL_SAMPLE_MASK, GL_SCISSOR_TEST, GL_STENCIL_TEST,
        GL_TEXTURE_CUBE_MAP_SEAMLESS, GL_PROGRAM_POINT_SIZE
    };

    struct StageEntry { GLenum stage; const char* title; };
    // Indexed by gl::ShaderStage and also searched by GL stage, so both directions of
    // GetShaderStage and the titles rest on this one table.
    const StageEntry kStages[kShaderStageCount] =
    {
        { GL_VERTEX_SHADER, "vertex shader" },
        { GL_TESS_CONTROL_SHADER, "tessellation control shader" },
        { GL_TESS_EVALUATION_SHADER, "tessellation evaluation shader" },
        { GL_GEOMETRY_SHADER, "geometry evaluation shader" },
        { GL_FRAGMENT_SHADER, "fragment evaluation shader" },
        { GL_COMPUTE_SHADER, "compute evaluation shader" },
    };

    const GLenum kAstcLinear[6] = { 0x93B0, 0x93B2, 0x93B4, 0x93B7, 0x93BB, 0x93BD };
    // Runs parallel to kAstcLinear, each entry being the linear value plus 0x20. The same index in
    // both arrays must mean the same block size, because InitFormat places the two as neighbouring
    // codes.
    const GLenum kAstcSRGB[6] = { 0x93D0, 0x93D2, 0x93D4, 0x93D7, 0x93DB, 0x93DD };

    // Tells whether a code is already the sRGB half of a pair. It must agree with the pairs in
    // GetSRGBFormat, or a second conversion would step on to an unrelated code.
    bool IsSRGBCode(TexFormat f)
    {
        switch (f)
        {
            case 2: case 4: case 6: case 8: case 10: case 35: case 37: case 39: case 41: case 43: case 45: case 47:
            case 51: case 53: case 55: case 57:
                return true;
            default:
                // From 62 to 73 linear and sRGB alternate, so an odd distance from 62 means sRGB:
                // 65 - 62 = 3 is sRGB, 66 - 62 = 4 is linear.
                return f >= 62 && f <= 73 && (f - 62) % 2 == 1;
        }
    }
}

TranslateGLES::TranslateGLES()
{
    // Format lookups rely on these empty descriptors before Init; the zeroed code tables below
    // lead to code 0, the empty descriptor.
    for (int i = 0; i < kTexFormatCount; i++)
        m_Formats[i] = kNoFormat;
    std::memset(m_TextureFormats, 0, sizeof(m_TextureFormats));
    std::memset(m_RenderTextureFormats, 0, sizeof(m_RenderTextureFormats));
    std::memset(m_DepthFormats, 0, sizeof(m_DepthFormats));
    std::memset(m_TextureTargets, 0, sizeof(m_TextureTargets));
    std::memset(m_VertexTypes, 0, sizeof(m_VertexTypes));
    std::memset(m_BufferTargets, 0, sizeof(m_BufferTargets));
    std::memset(m_ObjectTypes, 0, sizeof(m_ObjectTypes));
    std::memset(m_FramebufferTargets, 0, sizeof(m_FramebufferTargets));
}

// Needs caps fully detected, as its values are baked into the tables here and later changes to
// caps are not seen. The steps write separate tables and none reads another's result, so their
// order is free, and a second call overwrites the earlier contents.
void TranslateGLES::Init(const GraphicsCaps& caps, GfxDeviceLevelGL level)
{
    InitTextureFormat2Format();
    InitDepthBufferFormat2Format();
    InitRenderTextureFormat2Format();
    InitFormat(caps, level);
    InitTextureTarget(caps);
    InitVertexType(level);
    InitBufferTarget();
    InitObjectType(caps);
    InitFramebufferTarget(caps);
}

void TranslateGLES::InitTextureFormat2Format()
{
    std::memcpy(m_TextureFormats, kTextureFormatTable, sizeof(m_TextureFormats));
}

void TranslateGLES::InitDepthBufferFormat2Format()
{
    // The index is the depth buffer format: 0 has no depth, 1 gives code 30 and 2 gives code 31.
    // What code 31 really holds on this GPU is settled in InitFormat.
    m_DepthFormats[0] = gl::kTexFormatNone;
    m_DepthFormats[1] = kTexFormatDepth16;
    m_DepthFormats[2] = kTexFormatDepth24;
}

void TranslateGLES::InitRenderTextureFormat2Format()
{
    // A raw byte copy, valid only while TexFormat is an int like the source table. The -1 entries
    // are copied too, so readers of this table must test for them.
    std::memcpy(m_RenderTextureFormats, kRenderTextureFormatTable, sizeof(m_RenderTextureFormats));
}

// Fills the descriptor of each code from 0 to 73. A code keeps its meaning on every GPU while its
// GL values vary, so a missing extension shows up as a substitute internal format and not as a
// different code.
void TranslateGLES::InitFormat(const GraphicsCaps& caps, GfxDeviceLevelGL level)
{
    const GraphicsCapsGLES& g = caps.gles;
    const bool es2 = level == kGfxLevelES2;
    // The flag constants are separate bits and each is added at most once per format, so the sums
    // below equal a bitwise or.
    const uint32_t o = g.hasTextureStorage ? kFormatImmutableStorage : 0;
    const uint32_t stencil = caps.supportsStencil ? kFormatStencil : 0;
    // Immutable storage accepts only sized internal formats, and plain ES 2 uploads want the
    // unsized ones. An ES 2 device with texture storage therefore counts as sized.
    const bool sized = g.hasTextureStorage || !es2;
    auto set = [this](int code, uint32_t internalFormat, uint32_t format, uint32_t type, uint32_t flags, uint32_t swizzle, uint32_t block)
    {
        m_Formats[code] = FormatDesc{ internalFormat, format, type, flags, swizzle, block };
    };

    uint32_t srgb8, srgb8Format, srgba8, srgba8Format;
    // Without hasSRGB the sRGB codes fall back to linear internal formats, so they remain usable
    // but GL does no conversion when sampling them.
    if (sized)
    {
        srgb8 = g.hasSRGB ? GL_SRGB8 : GL_RGB8;
        srgba8 = g.hasSRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8;
        srgb8Format = GL_RGB;
        srgba8Format = GL_RGBA;
    }
    else
    {
        // In the unsized case internal format and upload format must be the same enum, as ES 2
        // requires, hence the double assignment. With hasSRGB that makes both GL_SRGB_EXT.
        srgb8 = srgb8Format = g.hasSRGB ? GL_SRGB_EXT : GL_RGB;
        srgba8 = srgba8Format = g.hasSRGB ? GL_SRGB_ALPHA_EXT : GL_RGBA;
    }
    // The condition is the opposite of sized: on ES 2 without texture storage code 3 becomes
    // GL_RGBA with GL_RGBA, elsewhere GL_RGBA8 with GL_RGBA.
    const uint32_t rgba8 = (es2 && !g.hasTextureStorage) ? GL_RGBA : GL_RGBA8;
    const uint32_t rgb8 = (es2 && !g.hasTextureStorage) ? GL_RGB : GL_RGB8;

    set(0, kNone, kNone, kNone, 0, kSwizzle0001, 0);
    set(1, rgb8, GL_RGB, GL_UNSIGNED_BYTE, o, kSwizzleRGB1, 3);
    set(2, srgb8, srgb8Format, GL_UNSIGNED_BYTE, o, kSwizzleRGB1, 3);
    set(3, rgba8, GL_RGBA, GL_UNSIGNED_BYTE, o, kSwizzleRGBA, 4);
    set(4, srgba8, srgba8Format, GL_UNSIGNED_BYTE, o, kSwizzleRGBA, 4);
    set(5, rgb8, GL_RGB, GL_UNSIGNED_BYTE, o, kSwizzleBGR1, 3);
    set(6, srgb8, srgb8Format, GL_UNSIGNED_BYTE, o, kSwizzleBGR1, 3);
    // Value 1 selects uploads in GL_BGRA_EXT order. The internal format then depends on the API:
    // core GL keeps GL_RGBA8, while elsewhere a BGRA internal format is used, sized when immutable
    // storage needs it.
    if (g.textureSwizzleSupport == 1)
    {
        const uint32_t internal = IsGfxLevelCore(level) ? GL_RGBA8 : (g.hasTextureStorage ? GL_BGRA8_EXT : GL_BGRA_EXT);
        set(7, internal, GL_BGRA_EXT, GL_UNSIGNED_BYTE, o, kSwizzleBGRA, 4);
        set(8, srgba8, GL_BGRA_EXT, GL_UNSIGNED_BYTE, o, kSwizzleBGRA, 4);
    }
    else
    {
        set(7, rgba8, GL_RGBA, GL_UNSIGNED_BYTE, o, kSwizzleBGRA, 4);
        set(8, srgba8, GL_RGBA, GL_UNSIGNED_BYTE, o, kSwizzleBGRA, 4);
    }
    set(9, rgba8, GL_RGBA, GL_UNSIGNED_BYTE, o, kSwizzleARGB, 4);
    set(10, sized ? GL_SRGB8_ALPHA8 : GL_SRGB_ALPHA_EXT, GL_RGBA, GL_UNSIGNED_BYTE, o, kSwizzleARGB, 4);
    set(11, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, o, kSwizzleRGBA, 4);
    set(12, GL_R8, GL_RED, GL_UNSIGNED_BYTE, o, kSwizzleR001, 1);
    {
        // With value 2 the single channel is stored as GL_R8 and kSwizzle000R routes red into
        // alpha. Otherwise it is stored as GL_ALPHA, which GL samples as alpha by itself.
        const bool swizzle2 = g.textureSwizzleSupport == 2;
        const uint32_t flags = (!es2 && g.hasTextureStorage && g.textureSwizzleSupport != 0) ? kFormatImmutableStorage : 0;
        set(13, swizzle2 ? GL_R8 : GL_ALPHA, swizzle2 ? GL_RED : GL_ALPHA, GL_UNSIGNED_BYTE, flags, kSwizzle000R, 1);
    }
    set(14, GL_R16, GL_RED, GL_UNSIGNED_SHORT, o, kSwizzle000R, 2);
    set(15, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, o, kSwizzleRGB1, 2);
    set(16, GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, o, kSwizzleRGBA, 2);
    set(17, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, o, kSwizzleRGBA, 2);
    set(18, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, o, kSwizzleBGRA, 2);
    // The OES extension and core ES 3 give the half-float type different enum values, so the wrong
    // one is rejected as an invalid type.
    const uint32_t half = es2 ? GL_HALF_FLOAT_OES : GL_HALF_FLOAT;
    set(19, GL_R16F, GL_RED, half, kFormatFloat16 + o, kSwizzleR001, 2);
    set(20, GL_RG16F, GL_RG, half, kFormatFloat16 + o, kSwizzleRG01, 4);
    set(21, GL_RGBA16F, GL_RGBA, half, kFormatFloat16 + o, kSwizzleRGBA, 8);
    set(22, GL_R32F, GL_RED, GL_FLOAT, kFormatFloat32 + o, kSwizzleR001, 4);
    set(23, GL_RG32F, GL_RG, GL_FLOAT, kFormatFloat32 + o, kSwizzleRG01, 8);
    set(24, GL_RGB32F, GL_RGB, GL_FLOAT, kFormatFloat32 + o, kSwizzleRGB1, 12);
    set(25, GL_RGBA32F, GL_RGBA, GL_FLOAT, kFormatFloat32 + o, kSwizzleRGBA, 16);
    set(26, GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, o, kSwizzleRGB1, 4);
    set(27, GL_R32I, GL_RED_INTEGER, GL_INT, kFormatInteger + o, kSwizzleR001, 4);
    set(28, GL_RG32I, GL_RG_INTEGER, GL_INT, kFormatInteger + o, kSwizzleRG01, 8);
    set(29, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, kFormatInteger + o, kSwizzleRGBA, 16);
    // The command-line argument force-clamped keeps the ordinary 16-bit depth format even where
    // the NV extension exists. The choice affects code 30 and the last fallback of code 31.
    const bool nonLinear = g.hasNVDepthNonlinear && !HasARGV("force-clamped");
    const uint32_t depth16 = nonLinear ? GL_DEPTH_COMPONENT16_NONLINEAR_NV : GL_DEPTH_COMPONENT16;
    set(30, depth16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, kFormatDepth + o, kSwizzleRGBA, 2);
    // Code 31 takes the best depth format on offer: packed 24-bit depth with stencil, then 24-bit
    // depth alone, then 16-bit. Its stencil flag follows caps.supportsStencil and not the branch
    // taken, so the flag alone does not prove that the internal format is a packed one.
    if (g.hasPackedDepthStencil)
        set(31, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, kFormatDepth + o + stencil, kSwizzleRGBA, 3);
    else if (g.hasDepth24)
        set(31, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, kFormatDepth + o + stencil, kSwizzleRGBA, 3);
    else
        set(31, depth16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, kFormatDepth + o + stencil, kSwizzleRGBA, 3);
    set(32, GL_STENCIL_INDEX8, kNone, kNone, o + stencil, kSwizzleRGBA, 1);
    set(33, GL_COVERAGE_COMPONENT4_NV, kNone, kNone, o, kSwizzleRGBA, 0);

    const uint32_t c = kFormatCompressed;
    // The Vivante workaround leaves out the immutable storage flag for codes 34 to 39 only; the
    // other compressed formats keep it.
    const uint32_t s3tc = g.vivanteFormatWorkaround ? c : c + o;
    set(34, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, kNone, kNone, s3tc, kSwizzleRGB1, 8);
    set(35, g.hasS3TCSRGB ? GL_COMPRESSED_SRGB_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT, kNone, kNone, s3tc, kSwizzleRGB1, 8);
    set(36, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, kNone, kNone, s3tc, kSwizzleRGBA, 16);
    set(37, g.hasS3TCSRGB ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT : GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, kNone, kNone, s3tc, kSwizzleRGBA, 16);
    set(38, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, kNone, kNone, s3tc, kSwizzleRGBA, 16);
    set(39, g.hasS3TCSRGB ? GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, kNone, kNone, s3tc, kSwizzleRGBA, 16);
    // Without the sRGB extension codes 41, 43, 45 and 47 repeat the internal format of the linear
    // code before them, the same fallback as for S3TC above.
    const bool pvs = g.hasPVRTCSRGB;
    set(40, GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, kNone, kNone, c + o, kSwizzleRGB1, 32);
    set(41, pvs ? GL_COMPRESSED_SRGB_PVRTC_2BPPV1_EXT : GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, kNone, kNone, c + o, kSwizzleRGB1, 32);
    set(42, GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, kNone, kNone, c + o, kSwizzleRGB1, 32);
    set(43, pvs ? GL_COMPRESSED_SRGB_PVRTC_4BPPV1_EXT : GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, kNone, kNone, c + o, kSwizzleRGB1, 32);
    set(44, GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, kNone, kNone, c + o, kSwizzleRGBA, 32);
    set(45, pvs ? GL_COMPRESSED_SRGB_ALPHA_PVRTC_2BPPV1_EXT : GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, kNone, kNone, c + o, kSwizzleRGBA, 32);
    set(46, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, kNone, kNone, c + o, kSwizzleRGBA, 32);
    set(47, pvs ? GL_COMPRESSED_SRGB_ALPHA_PVRTC_4BPPV1_EXT : GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, kNone, kNone, c + o, kSwizzleRGBA, 32);
    set(48, GL_ATC_RGB_AMD, kNone, kNone, c + o, kSwizzleRGB1, 8);
    set(49, GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD, kNone, kNone, c + o, kSwizzleRGBA, 16);
    // Shared by codes 50 to 61. On ES 2 codes 50 and 51 both become ETC1, which has no sRGB form;
    // on later levels they become ETC2, whose decoders also read ETC1 data.
    const uint32_t etc = c + kFormatBlockMipsStopAt4x4 + o;
    set(50, es2 ? GL_ETC1_RGB8_OES : GL_COMPRESSED_RGB8_ETC2, kNone, kNone, etc, kSwizzleRGB1, 16);
    set(51, es2 ? GL_ETC1_RGB8_OES : GL_COMPRESSED_SRGB8_ETC2, kNone, kNone, etc, kSwizzleRGB1, 16);
    set(52, GL_COMPRESSED_RGB8_ETC2, kNone, kNone, etc, kSwizzleRGB1, 8);
    set(53, GL_COMPRESSED_SRGB8_ETC2, kNone, kNone, etc, kSwizzleRGB1, 8);
    set(54, GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, kNone, kNone, etc, kSwizzleRGBA, 8);
    set(55, GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, kNone, kNone, etc, kSwizzleRGBA, 8);
    set(56, GL_COMPRESSED_RGBA8_ETC2_EAC, kNone, kNone, etc, kSwizzleRGBA, 16);
    set(57, GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, kNone, kNone, etc, kSwizzleRGBA, 16);
    set(58, GL_COMPRESSED_R11_EAC, kNone, kNone, etc, kSwizzleR001, 8);
    set(59, GL_COMPRESSED_SIGNED_R11_EAC, kNone, kNone, etc, kSwizzleR001, 8);
    set(60, GL_COMPRESSED_RG11_EAC, kNone, kNone, etc, kSwizzleRG01, 16);
    set(61, GL_COMPRESSED_SIGNED_RG11_EAC, kNone, kNone, etc, kSwizzleRG01, 16);
    // Keeps linear on even and sRGB on odd codes, as IsSRGBCode expects: i = 2 fills 66 with
    // 0x93B4 and 67 with 0x93D4, and i = 5 ends at 73, the last valid code.
    for (int i = 0; i < 6; i++)
    {
        set(62 + 2 * i, kAstcLinear[i], kNone, kNone, c + o, kSwizzleRGBA, 16);
        set(63 + 2 * i, kAstcSRGB[i], kNone, kNone, c + o, kSwizzleRGBA, 16);
    }
}

void TranslateGLES::InitTextureTarget(const GraphicsCaps& caps)
{
    // Dimensions 0, 1 and 6 are not assigned below and keep the marker, as do 3 and 5 when the GPU
    // lacks 3D or array textures.
    for (int i = 0; i < kTextureDimensionCount; i++)
        m_TextureTargets[i] = kNotExpressible;
    m_TextureTargets[2] = GL_TEXTURE_2D;
    m_TextureTargets[3] = caps.supports3DTextures ? GL_TEXTURE_3D : kNotExpressible;
    m_TextureTargets[4] = GL_TEXTURE_CUBE_MAP;
    m_TextureTargets[5] = caps.supports2DArrayTextures ? GL_TEXTURE_2D_ARRAY : kNotExpressible;
}

void TranslateGLES::InitVertexType(GfxDeviceLevelGL level)
{
    m_VertexTypes[0] = GL_FLOAT;
    // The same split as for half-float textures: ES 2 knows the type only through the OES
    // extension, under another enum value.
    m_VertexTypes[1] = level == kGfxLevelES2 ? GL_HALF_FLOAT_OES : GL_HALF_FLOAT;
    m_VertexTypes[2] = GL_UNSIGNED_BYTE;
    m_VertexTypes[3] = GL_BYTE;
    m_VertexTypes[4] = GL_UNSIGNED_INT;
}

void TranslateGLES::InitBufferTarget()
{
    // Must follow the order of gl::BufferTarget. Its size comes from the same count as the member
    // array, so the copy below fills that array exactly.
    const GLenum targets[kBufferTargetCount] =
    {
        GL_ELEMENT_ARRAY_BUFFER, GL_ARRAY_BUFFER, GL_COPY_WRITE_BUFFER, GL_COPY_READ_BUFFER, GL_PIXEL_PACK_BUFFER,
        GL_PIXEL_UNPACK_BUFFER, GL_DISPATCH_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER, GL_PARAMETER_BUFFER_ARB,
        GL_QUERY_BUFFER, GL_UNIFORM_BUFFER, GL_TRANSFORM_FEEDBACK_BUFFER, GL_SHADER_STORAGE_BUFFER, GL_ATOMIC_COUNTER_BUFFER
    };
    std::memcpy(m_BufferTargets, targets, sizeof(targets));
}

void TranslateGLES::InitObjectType(const GraphicsCaps& caps)
{
    // The KHR and EXT debug extensions name the first six object kinds by different enums. The
    // last five entries are the same for both and need no choice.
    const bool khr = caps.gles.hasDebugKHR;
    const GLenum types[kObjectTypeCount] =
    {
        khr ? GLenum(GL_BUFFER) : GLenum(GL_BUFFER_OBJECT_EXT), khr ? GLenum(GL_SHADER) : GLenum(GL_SHADER_OBJECT_EXT),
        khr ? GLenum(GL_PROGRAM) : GLenum(GL_PROGRAM_OBJECT_EXT), khr ? GLenum(GL_VERTEX_ARRAY) : GLenum(GL_VERTEX_ARRAY_OBJECT_EXT),
        khr ? GLenum(GL_QUERY) : GLenum(GL_QUERY_OBJECT_EXT), khr ? GLenum(GL_PROGRAM_PIPELINE) : GLenum(GL_PROGRAM_PIPELINE_OBJECT_EXT),
        GL_TRANSFORM_FEEDBACK, GL_SAMPLER, GL_TEXTURE, GL_RENDERBUFFER, GL_FRAMEBUFFER
    };
    std::memcpy(m_ObjectTypes, types, sizeof(types));
}

void TranslateGLES::InitFramebufferTarget(const GraphicsCaps& caps)
{
    // Without separate resolve targets both slots hold GL_FRAMEBUFFER, so binding for reading also
    // replaces the framebuffer bound for drawing.
    const bool separate = caps.gles.hasMultisampleResolve;
    m_FramebufferTargets[kDrawFramebuffer] = separate ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER;
    m_FramebufferTargets[kReadFramebuffer] = separate ? GL_READ_FRAMEBUFFER : GL_FRAMEBUFFER;
}

// Returns a reference into m_Formats, valid as long as this object lives; a later Init changes
// what it shows. Codes outside 0 to 73 give the empty descriptor of code 0.
const FormatDesc& TranslateGLES::GetFormatDesc(TexFormat format) const
{
    if (format < 0 || format >= kTexFormatCount)
        return m_Formats[gl::kTexFormatNone];
    return m_Formats[format];
}

// An sRGB code is its linear code plus one. Codes already sRGB, and those with no sRGB twin, come
// back unchanged, so repeated calls are harmless: 34 gives 35, 35 stays 35, and the half-float
// code 21 stays 21.
TexFormat TranslateGLES::GetSRGBFormat(TexFormat f) const
{
    if (f < 0 || f >= kTexFormatCount || IsSRGBCode(f))
        return f < 0 || f >= kTexFormatCount ? gl::kTexFormatNone : f;
    switch (f)
    {
        case 1: case 3: case 5: case 7: case 9: case 34: case 36: case 38: case 40: case 42: case 44: case 46:
        case 50: case 52: case 54: case 56:
            return f + 1;
        default:
            return (f >= 62 && f <= 73) ? f + 1 : f;
    }
}

TexFormat TranslateGLES::GetFormat(TextureFormat_t format, TextureColorSpace colorSpace) const
{
    // Format numbers may come from asset data, so the range is tested before indexing. Format 10
    // then gives code 34, or 35 when colorSpace is 1.
    if (format < 0 || format >= kTextureFormatCount)
        return gl::kTexFormatNone;
    const TexFormat code = m_TextureFormats[format];
    return colorSpace == 1 ? GetSRGBFormat(code) : code;
}

TexFormat TranslateGLES::GetRenderTextureFormat(RenderTextureFormat format, TextureColorSpace colorSpace) const
{
    // The test for -1 must come before the colour space step: on the linear path the entry would
    // otherwise be returned as it is. Format 21 is such a case, while format 0 gives 3, or 4 for
    // sRGB.
    if (format < 0 || format >= kRenderTextureFormatCount || m_RenderTextureFormats[format] < 0)
        return gl::kTexFormatNone;
    const TexFormat code = m_RenderTextureFormats[format];
    return colorSpace == 1 ? GetSRGBFormat(code) : code;
}

TexFormat TranslateGLES::GetDepthFormat(DepthBufferFormat format) const
{
    if (format < 0 || format >= kDepthFormatCount)
        return gl::kTexFormatNone;
    return m_DepthFormats[format];
}

// Goes back from a GL internal format to a code. This loses information, since several codes share
// an internal format: codes 3 and 9 can both be GL_RGBA8, and the answer is 3. The channel order
// must therefore be known from elsewhere.
TexFormat TranslateGLES::GetFormatGLES(GLenum internalFormat) const
{
    // These cases are decided without the tables, so they give the same code whatever Init chose
    // for this GPU.
    switch (internalFormat)
    {
        case GL_RGB8: return 1;
        case GL_SRGB8: return 2;
        case GL_SRGB_ALPHA_EXT: case GL_SRGB8_ALPHA8: return 4;
        case GL_BGRA8_EXT: return 7;
        case GL_RGB10_A2: return 11;
        case GL_ALPHA: case GL_ALPHA8: return 13;
        case GL_ALPHA16: return 14;
        case GL_RGB565: return 15;
        case GL_RGB5_A1: return 16;
        case GL_RGBA4: return 17;
        case GL_R16: case GL_R16F: return 19;
        case GL_RG16F: return 20;
        case GL_RGBA16F: return 21;
        case GL_R32F: return 22;
        case GL_RG32F: return 23;
        case GL_RGB32F: return 24;
        case GL_RGBA32F: return 25;
        case GL_R11F_G11F_B10F: return 26;
        case GL_DEPTH_COMPONENT16: case GL_DEPTH_COMPONENT16_NONLINEAR_NV: return 30;
        case GL_DEPTH_COMPONENT24: case GL_DEPTH24_STENCIL8: return 31;
        case GL_ETC1_RGB8_OES: return 50;
        default: break;
    }
    // Searches upwards and takes the first match, so the lower code wins where two share a value.
    // Without S3TC sRGB support, 34 and 35 are equal and 34 is returned. GL_COMPRESSED_RGB8_ETC2
    // gives 50 above ES 2, but 52 on ES 2, where code 50 is ETC1.
    for (int code = 34; code < kTexFormatCount; code++)
    {
        if (code == 51 || code == 53 || code == 55 || code == 57)
            continue;
        // The test against 0 matters before Init, when the descriptors are all zero and a query
        // for 0 would otherwise match code 34.
        if (m_Formats[code].internalFormat == internalFormat && internalFormat != 0)
            return code;
    }
    // Anything unrecognised is reported as RGBA8, not as "no format", so callers cannot detect an
    // unknown format from the result.
    return 3;
}

GLenum TranslateGLES::GetTextureTarget(TextureDimension dimension) const
{
    if (dimension < 0 || dimension >= kTextureDimensionCount)
        return kNotExpressible;
    return m_TextureTargets[dimension];
}

// Searches only the dimensions that have a GL target. A target this GPU does not support gives -1,
// because its slot holds the marker and not the GL value.
TextureDimension TranslateGLES::GetTextureDimension(GLenum target) const
{
    for (int d = 2; d <= 5; d++)
        if (m_TextureTargets[d] == target)
            return d;
    return -1;
}

void TranslateGLES::GetTextureSwizzle(TextureSwizzleFunc func, GLint swizzle[4]) const
{
    // Rows follow gl::TextureSwizzleFunc, and each lists the sources for red, green, blue and
    // alpha in turn. kSwizzleBGR1, for instance, reads blue, green, red and a constant one.
    static const GLint kTable[kSwizzleCount][4] =
    {
        { GL_ZERO, GL_ZERO, GL_ZERO, GL_ONE }, { GL_RED, GL_ZERO, GL_ZERO, GL_ONE }, { GL_RED, GL_GREEN, GL_ZERO, GL_ONE },
        { GL_RED, GL_GREEN, GL_BLUE, GL_ONE }, { GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA }, { GL_BLUE, GL_GREEN, GL_RED, GL_ONE },
        { GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA }, { GL_ZERO, GL_ZERO, GL_ZERO, GL_RED }, { GL_ALPHA, GL_RED, GL_GREEN, GL_BLUE },
    };
    // An unknown swizzle falls back to the identity order, so the four outputs are valid GL
    // swizzle values in either case.
    const int index = (func >= 0 && func < kSwizzleCount) ? func : kSwizzleRGBA;
    for (int i = 0; i < 4; i++)
        swizzle[i] = kTable[index][i];
}

GLenum TranslateGLES::GetTextureSRGBDecode(int decode) const { return decode == 0 ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT; }

GLenum TranslateGLES::GetBufferTarget(BufferTarget target) const
{
    return (target >= 0 && target < kBufferTargetCount) ? m_BufferTargets[target] : kNotExpressible;
}

GLenum TranslateGLES::VertexType(int channelFormat) const
{
    return (channelFormat >= 0 && channelFormat < 5) ? m_VertexTypes[channelFormat] : kNotExpressible;
}

GLenum TranslateGLES::ObjectType(gl::ObjectType type) const
{
    return (type >= 0 && type < kObjectTypeCount) ? m_ObjectTypes[type] : kNotExpressible;
}

GLenum TranslateGLES::FramebufferTarget(gl::FramebufferTarget target) const
{
    return (target >= 0 && target < kFramebufferTargetCount) ? m_FramebufferTargets[target] : kNotExpressible;
}

// Value 0 reads nothing, 2 the back buffer, and 3 to 10 are colour attachments 0 to 7, so 5 gives
// GL_COLOR_ATTACHMENT2. Value 1 and the rest have no GL equivalent.
GLenum TranslateGLES::FramebufferRead(int read) const
{
    if (read == 0)
        return GL_NONE;
    if (read == 2)
        return GL_BACK;
    if (read >= 3 && read <= 10)
        return GL_COLOR_ATTACHMENT0 + (read - 3);
    return kNotExpressible;
}

// The enumerators are consecutive numbers and not bits, so they must not be combined: kDepthBit |
// kStencilBit is 3, which is kColorDepthBit. Unknown values give an empty mask.
GLbitfield TranslateGLES::FramebufferMask(gl::FramebufferMask mask) const
{
    switch (mask)
    {
        case kColorBit: return GL_COLOR_BUFFER_BIT;
        case kDepthBit: return GL_DEPTH_BUFFER_BIT;
        case kStencilBit: return GL_STENCIL_BUFFER_BIT;
        case kColorDepthBit: return GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    }
    return 0;
}

GLenum TranslateGLES::GetShaderStage(gl::ShaderStage stage) const
{
    return (stage >= 0 && stage < kShaderStageCount) ? kStages[stage].stage : kNotExpressible;
}

// The reverse of the overload above, chosen by argument type alone: a GLenum is searched for, an
// enumerator is used as an index.
gl::ShaderStage TranslateGLES::GetShaderStage(GLenum stage) const
{
    for (int i = 0; i < kShaderStageCount; i++)
        if (kStages[i].stage == stage)
            return static_cast<gl::ShaderStage>(i);
    return static_cast<gl::ShaderStage>(kNotExpressible);
}

// Never returns null: an unknown stage gives an empty string. The text is a literal and must not
// be freed.
const char* TranslateGLES::GetShaderTitle(gl::ShaderStage stage) const
{
    return (stage >= 0 && stage < kShaderStageCount) ? kStages[stage].title : "";
}

GLenum TranslateGLES::Func(int f)
{
    // Both 0 and 8 mean GL_ALWAYS, so the mapping cannot be reversed without choosing one of them.
    static const GLenum kTable[9] = { GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS };
    return (f >= 0 && f < 9) ? kTable[f] : kNotExpressible;
}

GLenum TranslateGLES::StencilOperation(int op)
{
    static const GLenum kTable[8] = { GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP };
    return (op >= 0 && op < 8) ? kTable[op] : kNotExpressible;
}

GLenum TranslateGLES::BlendFactor(int mode)
{
    static const GLenum kTable[11] =
    {
        GL_ZERO, GL_ONE, GL_DST_COLOR, GL_SRC_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR,
        GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_SRC_ALPHA
    };
    return (mode >= 0 && mode < 11) ? kTable[mode] : kNotExpressible;
}

GLenum TranslateGLES::BlendEquation(int op)
{
    static const GLenum kTable[5] = { GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX };
    return (op >= 0 && op < 5) ? kTable[op] : kNotExpressible;
}

GLenum TranslateGLES::Topology(GfxPrimitiveType type)
{
    // Slot 2 is a valid engine value that GL cannot draw directly; it yields the same marker as an
    // out-of-range type.
    static const GLenum kTable[6] = { GL_TRIANGLES, GL_TRIANGLE_STRIP, kNotExpressible, GL_LINES, GL_LINE_STRIP, GL_POINTS };
    const int t = static_cast<int>(type);
    return (t >= 0 && t < 6) ? kTable[t] : kNotExpressible;
}

GLenum TranslateGLES::FilterMin(TextureFilterMode filter, bool hasMipMap)
{
    static const GLenum kMip[3] = { GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR };
    // Filter 2 blends between mip levels, which has no meaning without mipmaps, so that pairing
    // gives the marker and must not be passed on to GL.
    static const GLenum kNoMip[3] = { GL_NEAREST, GL_LINEAR, kNotExpressible };
    if (filter < 0 || filter > 2)
        return kNotExpressible;
    return hasMipMap ? kMip[filter] : kNoMip[filter];
}

GLenum TranslateGLES::FilterMag(TextureFilterMode filter)
{
    // Magnification never uses mip levels, so filter 2 is the same as plain linear here.
    static const GLenum kTable[3] = { GL_NEAREST, GL_LINEAR, GL_LINEAR };
    return (filter >= 0 && filter <= 2) ? kTable[filter] : kNotExpressible;
}

// Every value other than 0 clamps, including unknown ones, so the marker is never returned.
GLenum TranslateGLES::Wrap(TextureWrapMode wrap) { return wrap == 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE; }

GLenum TranslateGLES::Enable(EnabledCap cap)
{
    return (cap >= 0 && cap < kEnabledCapCount) ? kEnableTable[cap] : kNotExpressible;
}

GLbitfield TranslateGLES::MemoryBarrierBits(int barrier)
{
    static const GLbitfield kTable[13] =
    {
        GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT, GL_ELEMENT_ARRAY_BARRIER_BIT, GL_UNIFORM_BARRIER_BIT, GL_TEXTURE_FETCH_BARRIER_BIT,
        GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, GL_COMMAND_BARRIER_BIT, GL_PIXEL_BUFFER_BARRIER_BIT, GL_TEXTURE_UPDATE_BARRIER_BIT,
        GL_BUFFER_UPDATE_BARRIER_BIT, GL_FRAMEBUFFER_BARRIER_BIT, GL_TRANSFORM_FEEDBACK_BARRIER_BIT, GL_ATOMIC_COUNTER_BARRIER_BIT,
        GL_SHADER_STORAGE_BARRIER_BIT
    };
    // The result is a bit mask, so the fallback is 0; the marker value would request many
    // unrelated barriers.
    return (barrier >= 0 && barrier < 13) ? kTable[barrier] : 0;
}

// Kind fills bits 0 and 1, size bits 2 and 3, and type bits 4 to 6, so the three results can be
// joined without overlap: kind 1, size 3 and format 2 give 0x1 | 0x8 | 0x30 = 0x39. The marker
// lies far outside these seven bits.
uint32_t TranslateGLES::VertexArrayKindBitfield(int kind) { return (kind >= 0 && kind <= 3) ? uint32_t(kind) : uint32_t(kNotExpressible); }
uint32_t TranslateGLES::VertexArraySizeBitfield(int size) { return (size >= 1 && size <= 4) ? uint32_t((size - 1) * 4) : uint32_t(kNotExpressible); }
uint32_t TranslateGLES::VertexArrayTypeBitfield(int format)
{
    // Formats 2 and 3, unsigned and signed byte, have their codes in reverse order, so this cannot
    // be replaced by a shift of the format number.
    static const uint32_t kTable[5] = { 0x0, 0x10, 0x30, 0x20, 0x40 };
    return (format >= 0 && format < 5) ? kTable[format] : uint32_t(kNotExpressible);
}
