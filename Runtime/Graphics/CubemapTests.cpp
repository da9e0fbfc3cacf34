// Cube maps and texture copy: face creation rules and order, the upload on
// the recording null device (and its refusal of data that is not six faces),
// mip rebuilding, the edge fix-up (on whole cube maps and on float faces),
// the Xenon curves, and CopyTexture's checks, CPU copies and device calls.
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/CopyTexture.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/CubemapProcessor.h"
#include "Runtime/Graphics/Texture2DArray.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    // Checks cube maps, the Xenon colour curves, the blending of face edges and CopyTexture by
    // running each operation and comparing pixels, log text and recorded device calls. The tests
    // that need textures share this fixture, whose base supplies the texture makers and m_Device,
    // the recorder of device calls. Their usual path is to make a texture, clear the recorded
    // calls, start a LogCapture, act, and then count messages and calls, so the clearing and
    // capturing have to come before the action. The curve and edge blending tests need no device
    // and are plain TESTs; the latter work on the float faces of the Faces helper.
    class CubemapTest : public TextureKindsDeviceTest
    {
    protected:
        Cubemap* MakeCube(int size, int flags, int format = kTexFormatRGBA32)
        {
            Cubemap* cube = MakeTexture<Cubemap>();
            // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
            // method returns a pointer. A failed initialisation is therefore recorded and the test
            // still goes on with the cube.
            EXPECT_TRUE(cube->InitTexture(size, size, format, flags));
            return cube;
        }
    };

    // Each refused size breaks one rule only: 64 x 32 has power-of-two sides but is not square,
    // and 48 x 48 is square but not a power of two. The accepted 32 x 32 passes an image count of
    // 1 and must still end up with six images.
    TEST_F(CubemapTest, InitTextureNeedsSquarePowerOfTwoFacesAndMakesSixInFaceOrder)
    {
        struct Case
        {
            int w, h;
            // Null means that InitTexture has to succeed; otherwise this is the text it has to log
            // exactly once.
            const char* message;
        };
        const Case cases[] = { { 64, 32, "Cubemap faces must be square" }, { 48, 48, "Texture has non-power of two size" }, { 32, 32, nullptr } };
        for (const Case& c : cases)
        {
            Cubemap* cube = MakeTexture<Cubemap>();
            // A new capture for each case, so the count below cannot include a message from the
            // case before.
            LogCapture log;
            EXPECT_EQ(c.message == nullptr, cube->InitTexture(c.w, c.h, kTexFormatRGBA32, Texture2D::kNoMipmap, 1));
            if (c.message != nullptr)
                EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
            else
                EXPECT_EQ(6, cube->GetImageCount()) << "the image count given is ignored";
        }
        Cubemap* cube = MakeCube(2, Texture2D::kNoMipmap);
        EXPECT_EQ(kTexDimCube, cube->GetDimension());
        EXPECT_EQ(6, cube->GetTextureLayerCount());
        // +X, -X, +Y, -Y, +Z, -Z are images 0..5.
        for (int face = 0; face < 6; face++)
        {
            // Red alone tells the faces apart, in steps of 51 out of 255, so a swapped pair of
            // faces would show up in the byte check below.
            const ColorRGBAf c(face / 5.0f, 0, 0, 1);
            for (int i = 0; i < 4; i++)
                cube->SetPixel(face, i % 2, i / 2, c);
        }
        // Byte 0 of a face is the red of its pixel (0, 0). Adding 0.5 before the cast rounds to
        // nearest: face 1 gives 51.5, stored as 51, and face 5 gives 255.5, stored as 255.
        for (int face = 0; face < 6; face++)
            EXPECT_EQ(uint8_t(0.5f + face / 5.0f * 255), cube->GetTextureData()->GetImageData(face)[0]) << face;
    }

    // The wrap mode is set to repeat first, so the clamp found after the upload must have been put
    // there by the upload itself.
    TEST_F(CubemapTest, UploadSendsSixFacesInOneCallAndClampsWrapping)
    {
        Cubemap* cube = MakeCube(4, Texture2D::kMipmapMask);
        cube->SetWrapMode(kTexWrapModeRepeat);
        m_Device.ClearCalls();
        cube->UploadTexture(false);
        ASSERT_EQ(1, CountCalls("UploadTextureCube"));
        // Index 0 is the first call since ClearCalls, so this also requires that the upload sends
        // nothing to the device ahead of the cube call.
        const std::string& call = m_Device.GetCalls()[0];
        // Face bytes (4x4 chain of RGBA32 = 84), size 4, format 4, 3 mips, create flags 3, linear.
        EXPECT_NE(std::string::npos, call.find(",84,4,4,3,3,0)")) << call;
        EXPECT_EQ(kTexWrapModeClamp, cube->GetSettings().m_WrapMode);
        EXPECT_EQ(cube, Texture::FindTextureByID(cube->GetTextureID()));
        // Cleared again so that index 0 below is the second upload. Only the flags argument
        // differs between the two calls, 3 on creation and 1 on refresh.
        m_Device.ClearCalls();
        cube->UploadTexture(false);
        EXPECT_NE(std::string::npos, m_Device.GetCalls()[0].find(",84,4,4,3,1,0)")) << "refresh the second time";
    }

    TEST_F(CubemapTest, UploadOfDataThatIsNotSixFacesIsRefused)
    {
        Cubemap* cube = MakeTexture<Cubemap>();
        // The qualified call goes past Cubemap's own InitTexture, which would force six images,
        // and leaves a cube holding a single one. The faces are square, so only the image count
        // half of the refused condition is true.
        ASSERT_TRUE(cube->Texture2D::InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap, 1));
        m_Device.ClearCalls();
        LogCapture log;
        cube->UploadTexture(false);
        EXPECT_EQ(1u, CountText(log.Text(), "GetGPUWidth() != GetGPUHeight() || GetImageCount() != 6"));
        EXPECT_EQ(0, CountCalls("UploadTextureCube")) << "the device would read six faces from one";
        EXPECT_FALSE(cube->IsTextureUploaded());
    }

    // Two refusals of RebuildMipMap: one for a cube whose pixels were let go after the upload, one
    // for a compressed format. Both write to the same capture, which works because each count
    // looks for a different text.
    TEST_F(CubemapTest, NonReadableCubeDropsItsDataAndCannotRebuildMips)
    {
        Cubemap* cube = MakeCube(4, Texture2D::kMipmapMask);
        // Has to come before the upload, since the upload is the step after which a non-readable
        // cube no longer holds its data.
        cube->SetIsReadable(false);
        cube->UploadTexture(false);
        EXPECT_FALSE(cube->HasTextureData());
        LogCapture log;
        cube->RebuildMipMap();
        EXPECT_EQ(1u, CountText(log.Text(), "Cubemap must have 6 faces"));

        Cubemap* compressed = MakeCube(4, Texture2D::kMipmapMask, kTexFormatDXT1);
        compressed->RebuildMipMap();
        EXPECT_EQ(1u, CountText(log.Text(), "Rebuilding mipmaps of compressed textures is not supported"));
    }

    // The top row has green 1 and the bottom row green 0, so the single texel of the next mip must
    // average to about 127.5. Red is constant over a face and differs between faces, so it must
    // survive filtering as face * 51; a face filtered from another's pixels would fail here.
    TEST_F(CubemapTest, RebuildMipMapFiltersEveryFace)
    {
        Cubemap* cube = MakeCube(2, Texture2D::kMipmapMask);
        for (int face = 0; face < 6; face++)
            for (int i = 0; i < 4; i++)
                cube->SetPixel(face, i % 2, i / 2, ColorRGBAf(face * 0.2f, i < 2 ? 1.0f : 0.0f, 0, 1));
        cube->RebuildMipMap();
        for (int face = 0; face < 6; face++)
        {
            // Skips the 2 x 2 base level, 4 pixels of 4 bytes, to reach the 1 x 1 mip behind it.
            const uint8_t* small = cube->GetTextureData()->GetImageData(face) + 16;
            EXPECT_NEAR(face * 51, small[0], 1) << face;
            EXPECT_NEAR(128, small[1], 1) << face;
        }
    }

    // Runs the same cube with and without mips. Neighbouring faces differ in red, so blending must
    // change some bytes when it happens, while green, blue and alpha are equal everywhere.
    TEST_F(CubemapTest, FixupEdgesWithoutMipsChangesNothingAndBlendsSeamsWithThem)
    {
        for (int flags : { int(Texture2D::kNoMipmap), int(Texture2D::kMipmapMask) })
        {
            Cubemap* cube = MakeCube(4, flags);
            for (int face = 0; face < 6; face++)
                for (int i = 0; i < 16; i++)
                    cube->SetPixel(face, i % 4, i / 4, ColorRGBAf(face / 5.0f, 0.5f, 0.25f, 1));
            // A copy of all bytes, mips included, because FixupEdges works in place on the cube's
            // own data.
            const std::vector<uint8_t> before(cube->GetTextureData()->GetData(),
                cube->GetTextureData()->GetData() + cube->GetTextureData()->GetDataSize());
            // Texel (1, 1) of the first face, checked below, lies one step in from the border of a
            // 4 x 4 face and has to keep its red value.
            cube->FixupEdges(1);
            const uint8_t* after = cube->GetTextureData()->GetData();
            const bool same = memcmp(before.data(), after, before.size()) == 0;
            EXPECT_EQ(flags == Texture2D::kNoMipmap, same) << flags;
            if (flags == Texture2D::kNoMipmap)
                continue;
            // The centre of a face keeps its colour, a corner becomes the mean of three faces.
            EXPECT_EQ(before[(1 * 4 + 1) * 4], after[(1 * 4 + 1) * 4]);
        }
    }

    // For an 8 x 8 RGBA32 face the mip chain has 64 + 16 + 4 + 1 = 85 pixels, thus 340 bytes, and
    // the six faces together take 2040. The image count stays 1 because it is per face.
    TEST_F(CubemapTest, StreamedUploadInstructionDescribesSixFacesOfOneImageEach)
    {
        Cubemap* cube = MakeCube(8, Texture2D::kMipmapMask);
        cube->SetWrapMode(kTexWrapModeRepeat);
        FileTextureUploadInstruction instruction;
        // Starts as 1 so that the zero expected below proves the field is written and not merely
        // left at its default.
        instruction.needsScaledPadded = 1;
        cube->UpdateFileTextureUploadInstruction(&instruction);
        const uint32_t face = uint32_t(CalculateImageMipMapSize(8, 8, kTexFormatRGBA32));
        EXPECT_EQ(face, instruction.faceDataSize);
        EXPECT_EQ(face * 6, instruction.dataSize);
        EXPECT_EQ(1, instruction.imageCount);
        EXPECT_EQ(8, instruction.width);
        EXPECT_EQ(8, instruction.height);
        EXPECT_EQ(uint32_t(kTexWrapModeClamp), uint32_t(instruction.wrapMode));
        EXPECT_EQ(0u, uint32_t(instruction.needsScaledPadded));
        EXPECT_EQ(kTexWrapModeClamp, cube->GetSettings().m_WrapMode);
    }

    // Both orders of composition are checked in steps of 0.001, as one order alone would not show
    // that each curve undoes the other over the whole range. The single values after the loop pin
    // the curve itself: 0.75 maps to 0.5 and back, and negative input gives 0.
    TEST(CubemapXenonCurves, InvertEachOtherOnZeroToOne)
    {
        for (int i = 0; i <= 1000; i++)
        {
            const float v = i / 1000.0f;
            EXPECT_NEAR(v, LinearToGammaSpaceXenon(GammaToLinearSpaceXenon(v)), 1e-5f) << v;
            EXPECT_NEAR(v, GammaToLinearSpaceXenon(LinearToGammaSpaceXenon(v)), 1e-5f) << v;
        }
        EXPECT_EQ(0.0f, GammaToLinearSpaceXenon(-1.0f));
        EXPECT_FLOAT_EQ(0.5f, GammaToLinearSpaceXenon(0.75f));
        const ColorRGBAf c = LinearToGammaSpaceXenon(ColorRGBAf(0.5f, 0.0f, 1.0f, 0.3f));
        EXPECT_FLOAT_EQ(0.75f, c.r);
        EXPECT_FLOAT_EQ(0.3f, c.a) << "alpha is copied";
    }

    // Six float faces of n x n x 4, texel values face * 10 + channel.
    struct Faces
    {
        // Face 2, channel 1 holds 21, for example. On faces larger than one texel, one texel near
        // the centre gets 0.5 more in each channel, so the interior is not uniform: for n = 8 that
        // is i = 36, or (4, 4). A 1 x 1 face is left without it, which keeps its averages exact.
        explicit Faces(int n) : size(n)
        {
            for (int f = 0; f < 6; f++)
            {
                data[f].resize(size_t(n) * n * 4);
                for (int i = 0; i < n * n; i++)
                    for (int c = 0; c < 4; c++)
                        data[f][i * 4 + c] = float(f * 10 + c) + (n > 1 && i == (n * n) / 2 + n / 2 ? 0.5f : 0.0f);
                // The surface borrows the vector's storage, so data[f] must not be resized after
                // this, and a copied Faces would have surfaces that still point into the source
                // object.
                surfaces[f] = CImageSurface{ n, n, 4, data[f].data() };
            }
        }
        // Rows are packed with four floats per texel, the same layout that the surfaces describe.
        float At(int f, int x, int y, int c) const { return data[f][(y * size + x) * 4 + c]; }
        int size;
        std::vector<float> data[6];
        CImageSurface surfaces[6];
    };

    // Channel 0 holds 0, 10, 20, 30, 40 and 50 on the six faces, with a mean of 150 / 6 = 25;
    // channel c adds c to each of them. A one-texel face touches all its neighbours at once, hence
    // one common value for the whole cube.
    TEST(CubemapEdgeFixup, OneTexelFacesBecomeTheirAverageForEveryType)
    {
        for (int type = 1; type <= 7; type++)
        {
            Faces faces(1);
            FixupCubeEdges(faces.surfaces, type, 1);
            for (int f = 0; f < 6; f++)
                for (int c = 0; c < 4; c++)
                    EXPECT_FLOAT_EQ(25.0f + c, faces.At(f, 0, 0, c)) << "type " << type << " face " << f;
        }
        // Type 0 must do nothing even here, so +X keeps its 0 and does not become 25.
        Faces untouched(1);
        FixupCubeEdges(untouched.surfaces, 0, 1);
        EXPECT_EQ(0.0f, untouched.At(0, 0, 0, 0));
    }

    // The first part uses width 1 and demands that inner texels stay exactly equal to an
    // unprocessed copy; the second uses half the face size and demands that inner texels move.
    // Types 1 to 4 must agree on the border values, since they differ in how the correction fades
    // inwards or is shared out.
    TEST(CubemapEdgeFixup, WidthOneTouchesOnlyBordersAndWideTapersReachTheCentre)
    {
        const int n = 8;
        for (int type = 1; type <= 4; type++)
        {
            Faces faces(n);
            // Never passed to FixupCubeEdges, so it remains the reference for both widths.
            Faces original(n);
            FixupCubeEdges(faces.surfaces, type, 1);
            for (int f = 0; f < 6; f++)
                for (int y = 0; y < n; y++)
                    for (int x = 0; x < n; x++)
                    {
                        const bool border = x == 0 || y == 0 || x == n - 1 || y == n - 1;
                        if (!border)
                        {
                            ASSERT_EQ(original.At(f, x, y, 0), faces.At(f, x, y, 0)) << type << " " << f << " " << x << "," << y;
                        }
                    }
            // +X's left edge meets +Z's right edge: both hold the mean.
            EXPECT_FLOAT_EQ(20.0f, faces.At(0, 0, 3, 0)) << type;
            // Channel 0 is 0 on +X and 40 on +Z, so the shared edge holds 20 on both sides. Row 3
            // is away from the corners, where three faces meet.
            EXPECT_FLOAT_EQ(20.0f, faces.At(4, n - 1, 3, 0)) << type;
            // Corner of +X, +Y and +Z: the mean of the three faces.
            EXPECT_FLOAT_EQ((0.0f + 20.0f + 40.0f) / 3.0f, faces.At(0, 0, 0, 0)) << type;

            // A fresh set of faces, because the first one has already been changed in place. With
            // n = 8 the width is 4, and row 3 is the last row from the top that such a taper
            // covers.
            Faces wide(n);
            FixupCubeEdges(wide.surfaces, type, n / 2);
            EXPECT_NE(original.At(0, 3, 1, 0), wide.At(0, 3, 1, 0)) << "one step in moves";
            EXPECT_NE(original.At(0, 3, n / 2 - 1, 0), wide.At(0, 3, n / 2 - 1, 0)) << "the taper reaches the centre rows";
        }
        Faces big(n);
        FixupCubeEdges(big.surfaces, 5, 2);
        EXPECT_EQ(0.0f, big.At(0, 0, 0, 0)) << "types 5-7 leave larger faces alone";
    }

    // One refused call per validation message. The first seven cases copy whole textures, the next
    // seven copy one element and mip, and the rest copy a region, given as source element, mip, x,
    // y, width and height, then destination element, mip, x and y.
    TEST_F(CubemapTest, CopyTextureValidationTexts)
    {
        Texture2D* a = MakeFilled(8, 8, kTexFormatRGBA32, Texture2D::kMipmapMask);
        Texture2D* b = MakeFilled(8, 8, kTexFormatRGBA32, Texture2D::kMipmapMask);
        Texture2D* small = MakeFilled(4, 8, kTexFormatRGBA32, Texture2D::kMipmapMask);
        Texture2D* noMips = MakeFilled(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap);
        // RGB24 has the same size and mip count as a but 3 bytes per pixel instead of 4: 85 pixels
        // give 255 bytes against 340 for the chain, and 64 pixels give 192 against 256 for mip 0.
        Texture2D* other = MakeFilled(8, 8, kTexFormatRGB24, Texture2D::kMipmapMask);
        Cubemap* cube = MakeCube(8, Texture2D::kMipmapMask);
        const std::string aID = std::to_string(a->GetTextureID().m_ID);
        struct Case
        {
            // Stored as a function so that the copy runs inside the loop, after the calls are
            // cleared and the capture has started; a result computed while the table is built
            // would log too early.
            std::function<bool()> call;
            const char* message;
        };
        // The fit limits follow the mip in use: 4 + 5 = 9 passes the 8 columns of mip 0, and 1 + 4
        // = 5 passes the 4 columns of mip 1. Where several things differ, as with noMips, whose
        // data is also smaller, the expected text names the difference that must be reported.
        const Case cases[] = {
            { [&] { return CopyTexture(nullptr, b); }, "Graphics.CopyTexture called with null source texture" },
            { [&] { return CopyTexture(a, nullptr); }, "Graphics.CopyTexture called with null destination texture" },
            { [&] { return CopyTexture(a, cube); }, "Graphics.CopyTexture called with mismatching texture types (src=2 dst=4)" },
            { [&] { return CopyTexture(a, small); }, "Graphics.CopyTexture called with mismatching texture sizes (src 8x8x1 dst 4x8x1)" },
            { [&] { return CopyTexture(a, noMips); }, "Graphics.CopyTexture called with mismatching mip counts (src 4 dst 1)" },
            { [&] { return CopyTexture(a, a); }, "Graphics.CopyTexture(Texture, Texture) called with identical source and destination texture." },
            { [&] { return CopyTexture(a, other); }, "Graphics.CopyTexture called with mismatching texture data sizes, perhaps formats are incompatible? (srcsize=340 dstsize=255)" },
            { [&] { return CopyTexture(a, 0, 4, b, 0, 0); }, "Graphics.CopyTexture called with invalid source mip level (got 4, have 4 mips)" },
            { [&] { return CopyTexture(a, 0, 0, b, 0, -1); }, "Graphics.CopyTexture called with invalid destination mip level (got -1, have 4 mips)" },
            { [&] { return CopyTexture(a, 1, 0, b, 0, 0); }, "Graphics.CopyTexture called with invalid source element index (got 1, have 1 elements/layers)" },
            { [&] { return CopyTexture(a, 0, 0, cube, 6, 0); }, "Graphics.CopyTexture called with invalid destination element index (got 6, have 6 elements/layers)" },
            { [&] { return CopyTexture(a, 0, 1, a, 0, 1); }, "Graphics.CopyTexture called with identical source and destination element (srcElement 0, srcMip 1, dstElement 0, dstMip 1)." },
            { [&] { return CopyTexture(a, 0, 0, b, 0, 1); }, "Graphics.CopyTexture called with mismatching sizes (src 8x8 dst 4x4)" },
            { [&] { return CopyTexture(a, 0, 0, other, 0, 0); }, "Graphics.CopyTexture called with mismatching mip data sizes, perhaps formats are incompatible? (srcsize=256 dstsize=192)" },
            { [&] { return CopyTexture(a, 0, 0, -1, 0, 1, 1, b, 0, 0, 0, 0); }, "Graphics.CopyTexture called with negative region coordinate or size (srcX -1, srcY 0, srcWidth 1, srcHeight 1, dstX 0, dstY 0)" },
            { [&] { return CopyTexture(a, 0, 0, 0, 0, 1, 1, b, 0, 0, 0, -2); }, "Graphics.CopyTexture called with negative region coordinate or size (srcX 0, srcY 0, srcWidth 1, srcHeight 1, dstX 0, dstY -2)" },
            { [&] { return CopyTexture(a, 0, 0, 4, 0, 5, 1, b, 0, 0, 0, 0); }, "Graphics.CopyTexture called with region not fitting in source element (srcX 4, srcY 0, srcWidth 5, srcHeight 1, srcMip 0)" },
            // Values whose sum would overflow an int must not pass as fitting.
            { [&] { return CopyTexture(a, 0, 0, 1, 0, INT_MAX, 1, b, 0, 0, 0, 0); }, "Graphics.CopyTexture called with region not fitting in source element (srcX 1, srcY 0, srcWidth 2147483647, srcHeight 1, srcMip 0)" },
            { [&] { return CopyTexture(a, 0, 0, 0, 0, 4, 4, b, 0, 1, 1, 0); }, "Graphics.CopyTexture called with region not fitting in destination element (dstX 1, dstY 0, srcWidth 4, srcHeight 4, dstMip 1)" },
            { [&] { return CopyTexture(a, 0, 0, 0, 0, 1, 1, b, 0, 0, INT_MAX, 0); }, "Graphics.CopyTexture called with region not fitting in destination element (dstX 2147483647, dstY 0, srcWidth 1, srcHeight 1, dstMip 0)" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.message);
            m_Device.ClearCalls();
            LogCapture log;
            EXPECT_FALSE(c.call());
            EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
            EXPECT_EQ(0, CountCalls("CopyTexture")) << "no device copy after a refusal";
        }
    }

    // Follows a copy through both of its results, the readable pixels in the destination and the
    // call recorded by the device, for whole textures, regions, single elements and whole cubes.
    TEST_F(CubemapTest, CopyTextureCopiesCPUDataAndIssuesTheDeviceCopy)
    {
        Texture2D* a = MakeFilled(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap);
        Texture2D* b = Make();
        // Initialised without being filled, so the equal bytes below have to come from the copy.
        ASSERT_TRUE(b->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
        m_Device.ClearCalls();
        EXPECT_TRUE(CopyTexture(a, b));
        EXPECT_EQ(0, memcmp(a->GetTextureData()->GetData(), b->GetTextureData()->GetData(), 256));
        EXPECT_EQ("CopyTexture(" + std::to_string(a->GetTextureID().m_ID) + "," + std::to_string(b->GetTextureID().m_ID) + ")",
            m_Device.GetCalls().back());

        // The region that exactly fits, and the empty one at the far edge.
        Texture2D* c = Make();
        ASSERT_TRUE(c->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
        LogCapture log;
        // 2 + 6 and 3 + 5 both reach 8, the exact limit. The second call starts at column 8 with
        // width 0, so 8 + 0 still fits. Both must succeed without a message, and both are counted
        // as device calls below.
        EXPECT_TRUE(CopyTexture(a, 0, 0, 2, 3, 6, 5, c, 0, 0, 0, 0));
        EXPECT_TRUE(CopyTexture(a, 0, 0, 8, 0, 0, 8, c, 0, 0, 8, 0));
        EXPECT_EQ("", log.Text());
        ColorRGBA32 pixel;
        // (5, 4) is the last texel of the 6 x 5 region; subtracting the source origin (2, 3) from
        // (7, 7) gives it.
        ASSERT_TRUE(c->GetPixels(5, 4, 1, 1, 0, &pixel));
        EXPECT_EQ(ColorRGBA32(7, 7, 14, 255), pixel) << "source (7, 7) lands at (5, 4)";
        EXPECT_EQ(2, CountCalls("CopyTextureRegion"));

        // Cube face to array slice, element by element.
        Cubemap* cube = MakeCube(8, Texture2D::kNoMipmap);
        Texture2DArray* array = MakeTexture<Texture2DArray>();
        ASSERT_TRUE(array->InitTexture(8, 8, 3, kTexFormatRGBA32, false));
        cube->SetPixel(3, 1, 1, ColorRGBAf(0, 1, 0, 1));
        // Face 3 goes to slice 2, the last of three. The differing indices show that source and
        // destination elements are kept apart.
        EXPECT_TRUE(CopyTexture(cube, 3, 0, array, 2, 0));
        ColorRGBA32 back[64];
        ASSERT_TRUE(array->GetPixels32(64, back, 2, 0));
        // Pixel (1, 1) of an 8-wide slice is at 1 * 8 + 1 = 9.
        EXPECT_EQ(ColorRGBA32(0, 255, 0, 255), back[9]);
        EXPECT_NE(std::string::npos, m_Device.GetCalls().back().find("CopyTextureElement(" + std::to_string(cube->GetTextureID().m_ID) + ",3,0,1,"));

        // A whole cube map copies every face's pixels, not the first alone:
        // the copy's readable pixels are what its device texture now holds.
        Cubemap* other = MakeCube(8, Texture2D::kNoMipmap);
        // Blue of face / 5 is stored as face * 51, a different value per face, so a copy that
        // repeated one face could not match all six.
        for (int face = 0; face < 6; face++)
            cube->SetPixel(face, 2, 5, ColorRGBAf(0, 0, float(face) / 5.0f, 1));
        EXPECT_TRUE(CopyTexture(cube, other));
        for (int face = 0; face < 6; face++)
        {
            ColorRGBA32 copied;
            ASSERT_TRUE(other->GetPixels(2, 5, 1, 1, 0, &copied, face));
            EXPECT_EQ(ColorRGBA32(0, 0, uint8_t(face * 51), 255), copied) << "face " << face;
        }
    }

    // The volumes hold one byte per pixel, 4 x 4 x 2 = 32 bytes in all, so the copy must size its
    // data by Alpha8. The second half shows that a compressed region copy succeeds on the device
    // and logs a message while the readable blocks stay as they were.
    TEST_F(CubemapTest, CopyTextureOfVolumesUsesTheirOwnFormatAndCompressedRegionsOnlyWarn)
    {
        Texture3D* a = MakeTexture<Texture3D>();
        Texture3D* b = MakeTexture<Texture3D>();
        ASSERT_TRUE(a->InitTexture(4, 4, 2, kTexFormatAlpha8, false));
        ASSERT_TRUE(b->InitTexture(4, 4, 2, kTexFormatAlpha8, false));
        // Numbering the bytes makes every position distinct, so a shifted or shortened copy would
        // show in the comparison.
        for (uint32_t i = 0; i < a->GetDataSize(); i++)
            a->GetData()[i] = uint8_t(i);
        EXPECT_TRUE(CopyTexture(a, b));
        EXPECT_EQ(0, memcmp(a->GetData(), b->GetData(), 32));

        Texture2D* d1 = MakeFilled(8, 8, kTexFormatDXT1, Texture2D::kNoMipmap);
        Texture2D* d2 = MakeFilled(8, 8, kTexFormatDXT1, Texture2D::kNoMipmap);
        // One DXT1 block is 8 bytes and covers 4 x 4 pixels, exactly the region copied below. With
        // 0x5A in the source and 0 in the destination, byte 0 tells whether the readable data was
        // copied.
        memset(const_cast<SharedTextureData*>(d1->GetTextureData())->GetData(), 0x5A, 8);
        memset(const_cast<SharedTextureData*>(d2->GetTextureData())->GetData(), 0, 8);
        m_Device.ClearCalls();
        LogCapture log;
        EXPECT_TRUE(CopyTexture(d1, 0, 0, 0, 0, 4, 4, d2, 0, 0, 0, 0));
        EXPECT_EQ(1u, CountText(log.Text(),
                          "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats (source texture format 10)"));
        EXPECT_EQ(0, d2->GetTextureData()->GetData()[0]) << "the CPU copy is left alone";
        EXPECT_EQ(1, CountCalls("CopyTextureRegion"));
    }
}
