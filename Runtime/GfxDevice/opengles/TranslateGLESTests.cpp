// The translation tables: the constant enum tables, the format table as
// capability detection shapes it, and the range checks on codes that come
// from assets. GL-free: the tables are filled from a hand-made record.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/opengles/TranslateGLES.h"
#include "Runtime/GfxDevice/opengles/GLEnumsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    // Only the fields set here differ from a default GraphicsCaps, so each test states the
    // capabilities it depends on. The adjust hook is a plain function pointer, which is why the
    // lambdas passed to it capture nothing.
    TranslateGLES MakeTables(GfxDeviceLevelGL level, void (*adjust)(GraphicsCaps&) = nullptr)
    {
        GraphicsCaps caps;
        // Both texture kinds are off at the ES 2.0 level, in line with that level having no core
        // 3D or array textures.
        caps.supports3DTextures = level != kGfxLevelES2;
        caps.supports2DArrayTextures = level != kGfxLevelES2;
        caps.gles.featureLevel = level;
        // The hook runs after the level's defaults, so it can override them, and before Init,
        // which is handed the finished record.
        if (adjust != nullptr)
            adjust(caps);
        TranslateGLES tables;
        tables.Init(caps, level);
        return tables;
    }
}

TEST(GLESTranslate, RenderStateTables)
{
    // Codes 0 and 8 both mean GL_ALWAYS, and 9 is the first code past the end. A code outside the
    // table must give kNotExpressible and not whatever lies behind the array.
    EXPECT_EQ(TranslateGLES::Func(0), GLenum(GL_ALWAYS));
    EXPECT_EQ(TranslateGLES::Func(2), GLenum(GL_LESS));
    EXPECT_EQ(TranslateGLES::Func(8), GLenum(GL_ALWAYS));
    EXPECT_EQ(TranslateGLES::Func(9), gl::kNotExpressible);
    EXPECT_EQ(TranslateGLES::StencilOperation(7), GLenum(GL_DECR_WRAP));
    EXPECT_EQ(TranslateGLES::BlendFactor(10), GLenum(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(TranslateGLES::BlendEquation(4), GLenum(GL_MAX));
    EXPECT_EQ(TranslateGLES::BlendEquation(5), gl::kNotExpressible);
    EXPECT_EQ(TranslateGLES::BlendEquation(30), gl::kNotExpressible);
    EXPECT_EQ(TranslateGLES::Topology(kPrimitiveQuads), gl::kNotExpressible);
    // The second argument says whether the texture has mipmaps. Mode 2 blends between mip levels,
    // so without them it has no GL equivalent, while the magnification filter, which never uses
    // mipmaps, turns the same mode into plain GL_LINEAR.
    EXPECT_EQ(TranslateGLES::FilterMin(2, false), gl::kNotExpressible);
    EXPECT_EQ(TranslateGLES::FilterMin(2, true), GLenum(GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(TranslateGLES::FilterMag(2), GLenum(GL_LINEAR));
    EXPECT_EQ(TranslateGLES::Wrap(1), GLenum(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(TranslateGLES::Enable(gl::kScissorTest), GLenum(GL_SCISSOR_TEST));
    EXPECT_EQ(TranslateGLES::Enable(gl::kProgramPointSize), GLenum(GL_PROGRAM_POINT_SIZE));
    EXPECT_EQ(TranslateGLES::MemoryBarrierBits(12), GLbitfield(GL_SHADER_STORAGE_BARRIER_BIT));
    // The size field is the component count less one, shifted left by two bits: 3 components give
    // 2 << 2 = 8.
    const uint32_t sizes[4] = { 0, 4, 8, 12 };
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(TranslateGLES::VertexArraySizeBitfield(i + 1), sizes[i]);
    // The type field is not simply the index shifted by four: indices 2 and 3 give 0x30 and 0x20,
    // so replacing the table with a formula would swap those two.
    const uint32_t types[5] = { 0x0, 0x10, 0x30, 0x20, 0x40 };
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(TranslateGLES::VertexArrayTypeBitfield(i), types[i]);
    EXPECT_EQ(TranslateGLES::VertexArrayKindBitfield(4), uint32_t(gl::kNotExpressible));
}

TEST(GLESTranslate, FormatCodesFromAssetsAreRangeChecked)
{
    const TranslateGLES tables = MakeTables(kGfxLevelES2);
    // An asset can hold any integer here, so codes below zero and codes past the end are both
    // tried, and both must come back as kTexFormatNone.
    EXPECT_EQ(tables.GetRenderTextureFormat(21, kTexColorSpaceLinear), gl::kTexFormatNone);
    EXPECT_EQ(tables.GetRenderTextureFormat(-1, kTexColorSpaceLinear), gl::kTexFormatNone);
    EXPECT_EQ(tables.GetRenderTextureFormat(23, kTexColorSpaceLinear), gl::kTexFormatNone);
    EXPECT_EQ(tables.GetFormat(62, kTexColorSpaceLinear), gl::kTexFormatNone);
    EXPECT_EQ(tables.GetFormat(-5, kTexColorSpaceLinear), gl::kTexFormatNone);
    EXPECT_EQ(tables.GetFormat(28, kTexColorSpaceLinear), gl::kTexFormatNone);     // crunched: no GL format
    // An out-of-range code still yields a descriptor that can be read, recognisable by its
    // internal format of 0.
    EXPECT_EQ(tables.GetFormatDesc(200).internalFormat, 0u);
    EXPECT_EQ(tables.GetDepthFormat(3), gl::kTexFormatNone);
    EXPECT_EQ(tables.GetDepthFormat(2), gl::kTexFormatDepth24);
}

TEST(GLESTranslate, ES20WithoutStorageOrSRGBGivesUnsizedRGBA)
{
    const TranslateGLES tables = MakeTables(kGfxLevelES2);
    // With no sRGB support in the record, asking for the sRGB variant of 4 returns 4 itself, and
    // its descriptor is the unsized GL_RGBA for both the internal format and the format.
    const gl::TexFormat srgb = tables.GetFormat(4, kTexColorSpaceSRGB);
    EXPECT_EQ(srgb, 4);
    EXPECT_EQ(tables.GetFormatDesc(srgb).internalFormat, GLenum(GL_RGBA));
    EXPECT_EQ(tables.GetFormatDesc(srgb).format, GLenum(GL_RGBA));
    // Code 50 depends on the level: ETC1 here, but GL_COMPRESSED_RGB8_ETC2 in the ES 3.0 tables
    // further down.
    EXPECT_EQ(tables.GetFormatDesc(50).internalFormat, GLenum(GL_ETC1_RGB8_OES));
    // The OES half-float enum has a different value from the core GL_HALF_FLOAT of ES 3.0, so the
    // two cannot be interchanged.
    EXPECT_EQ(tables.GetFormatDesc(19).type, GLenum(GL_HALF_FLOAT_OES));
    EXPECT_EQ(tables.GetTextureTarget(3), gl::kNotExpressible);
    EXPECT_EQ(tables.GetTextureTarget(2), GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(tables.GetTextureDimension(GL_TEXTURE_CUBE_MAP), 4);
    // Core ES 2.0 has a single framebuffer binding point, so the read target folds into
    // GL_FRAMEBUFFER.
    EXPECT_EQ(tables.FramebufferTarget(gl::kReadFramebuffer), GLenum(GL_FRAMEBUFFER));
}

TEST(GLESTranslate, DepthStencilAndBlockSizes)
{
    // Without packed depth-stencil the 24-bit depth code still reports stencil.
    const TranslateGLES noPacked = MakeTables(kGfxLevelES2, [](GraphicsCaps& c) { c.gles.hasDepth24 = true; });
    EXPECT_TRUE(gl::IsFormatDepthStencil(noPacked.GetFormatDesc(31)));
    EXPECT_EQ(noPacked.GetFormatDesc(31).internalFormat, GLenum(GL_DEPTH_COMPONENT24));
    const TranslateGLES packed = MakeTables(kGfxLevelES3, [](GraphicsCaps& c) { c.gles.hasPackedDepthStencil = true; c.gles.hasTextureStorage = true; });
    // The same code 31 that gave GL_DEPTH_COMPONENT24 above becomes a packed format once the
    // record reports packed depth-stencil.
    EXPECT_EQ(packed.GetFormatDesc(31).internalFormat, GLenum(GL_DEPTH24_STENCIL8));
    EXPECT_TRUE(packed.GetFormatDesc(3).flags & gl::kFormatImmutableStorage);
    EXPECT_EQ(packed.GetFormatDesc(50).blockSize, 16u);
    EXPECT_EQ(packed.GetFormatDesc(51).blockSize, 16u);
    EXPECT_EQ(packed.GetFormatDesc(52).blockSize, 8u);
    EXPECT_EQ(packed.GetFormatDesc(53).blockSize, 8u);
    EXPECT_EQ(packed.GetFormatDesc(50).internalFormat, GLenum(GL_COMPRESSED_RGB8_ETC2));
    EXPECT_TRUE(gl::IsFormatHalf(packed.GetFormatDesc(21)));
    EXPECT_TRUE(gl::IsFormatFloat(packed.GetFormatDesc(25)));
    EXPECT_TRUE(gl::IsFormatInteger(packed.GetFormatDesc(29)));
}

TEST(GLESTranslate, SRGBTwinsAndInternalFormatLookup)
{
    const TranslateGLES tables = MakeTables(kGfxLevelES3, [](GraphicsCaps& c) { c.gles.hasSRGB = true; c.gles.hasTextureStorage = true; });
    struct Case { int linear; int srgb; };
    // The last two pairs map to themselves: 4 is already an sRGB format, as the GL_SRGB8_ALPHA8
    // check below shows, and 12 has no separate twin. Applying the lookup to its own result is
    // therefore harmless for 4.
    const Case twins[] = { { 1, 2 }, { 3, 4 }, { 34, 35 }, { 50, 51 }, { 62, 63 }, { 72, 73 }, { 4, 4 }, { 12, 12 } };
    // All pairs share one expectation, so the linear code is streamed to tell which one failed.
    for (const Case& c : twins)
        EXPECT_EQ(tables.GetSRGBFormat(c.linear), c.srgb) << c.linear;
    EXPECT_EQ(tables.GetFormatDesc(4).internalFormat, GLenum(GL_SRGB8_ALPHA8));
    EXPECT_EQ(tables.GetFormatGLES(GL_RGBA8), 3);      // not in the list: the default
    EXPECT_EQ(tables.GetFormatGLES(GL_RGB565), 15);
    EXPECT_EQ(tables.GetFormatGLES(GL_DEPTH24_STENCIL8), 31);
    EXPECT_EQ(tables.GetFormatGLES(GL_ETC1_RGB8_OES), 50);
    EXPECT_EQ(tables.GetFormatGLES(GL_COMPRESSED_RGBA8_ETC2_EAC), 56);
    // A result of 3 is also what an unlisted format gives, so a caller cannot tell from it whether
    // the lookup found anything.
    EXPECT_EQ(tables.GetFormatGLES(GL_COMPRESSED_SRGB8_ETC2), 3);   // the sRGB ETC2 rows have no entry
    EXPECT_EQ(tables.GetShaderStage(GLenum(GL_COMPUTE_SHADER)), gl::kComputeShaderStage);
    // The function returns a stage enum, so the marker for an unknown GL stage has to be cast back
    // to an integer before it can be compared.
    EXPECT_EQ(static_cast<uint32_t>(tables.GetShaderStage(GLenum(0x1234))), gl::kNotExpressible);
    EXPECT_STREQ(tables.GetShaderTitle(gl::kFragmentShaderStage), "fragment evaluation shader");
}
