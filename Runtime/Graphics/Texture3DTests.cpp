// Volume and array textures: the creation checks in their order, new pixel
// memory, pixel access and its refusals, mip rebuilding, the upload on the
// recording null device (what a non-readable texture keeps), and the stored
// forms read back through their own transfers, hostile ones refused.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/Texture2DArray.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    // The base SetUp has to run first, because the array slice limit is then set on top of
    // whatever capabilities it leaves. The array creation test depends on that limit: its depth
    // message quotes 2048 as the maximum, and its 4x4x2048 case must be accepted.
    class VolumeTextureTest : public TextureKindsDeviceTest
    {
    protected:
        void SetUp() override
        {
            TextureKindsDeviceTest::SetUp();
            m_Caps->maxTextureArraySlices = 2048;
        }
    };

    // Each row is built to reach one particular check, so the text in the log shows which check
    // stopped it. A refusal has to return false, log its message once and leave the texture
    // without pixels, while an accepted row must log nothing at all.
    TEST_F(VolumeTextureTest, Texture3DInitTextureChecksInOrder)
    {
        struct Case
        {
            int w, h, d, format;
            bool mips;
            const char* message;  // null: accepted
        };
        // The first two rows fix the side limit as inclusive: 2048 slices pass and 4096 do not. In
        // the third row every side is within range, but 2^11 x 2^11 x 2^8 pixels of 16 bytes make
        // 2^34 bytes, so only the 2GB check can refuse it. A side of -4 is reported as a non-power
        // of two, not as out of range.
        const Case cases[] = {
            { 32, 32, 2048, kTexFormatRGBA32, false, nullptr },
            { 32, 32, 4096, kTexFormatRGBA32, false, "Texture3D has out of range width / height / depth (32x32x4096, max allowed 2048)" },
            { 2048, 2048, 256, kTexFormatRGBAFloat, false, "Texture3D (2048x2048x256) is too large, currently up to 2GB is allowed" },
            { 6, 4, 4, kTexFormatRGBA32, false, "Texture3D has non-power of two size (6x4x4)" },
            { 4, 4, 4, 24, false, "Invalid texture format (24) for Texture3D" },
            { 4, 4, 4, kTexFormatDXT1, false, "Texture3D does not support compressed formats (format 10)" },
            { -4, 4, 4, kTexFormatRGBA32, false, "Texture3D has non-power of two size (-4x4x4)" },
            { 8, 4, 2, kTexFormatRGBA32, true, nullptr },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.d << " format " << c.format);
            Texture3D* t = MakeTexture<Texture3D>();
            // The capture starts after the texture is made, so the log compared below holds only
            // what InitTexture wrote.
            LogCapture log;
            EXPECT_EQ(c.message == nullptr, t->InitTexture(c.w, c.h, c.d, c.format, c.mips));
            if (c.message != nullptr)
            {
                EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
                EXPECT_EQ(nullptr, t->GetData());
            }
            else
                EXPECT_EQ("", log.Text());
            // The texture is destroyed here, inside the loop, so its entry must also leave
            // m_Objects; otherwise a pointer to a dead object would stay in the list.
            DestroySingleObject(t);
            m_Objects.pop_back();
        }
    }

    TEST_F(VolumeTextureTest, NewPixelMemoryReadsItsFillByte)
    {
        Texture3D* volume = MakeTexture<Texture3D>();
        ASSERT_TRUE(volume->InitTexture(8, 4, 2, kTexFormatRGBA32, true));
        EXPECT_EQ(4, volume->GetMipmapCount());
        // The level count follows the longest side, 8, 4, 2, 1, while the shorter sides stop at 1.
        // The chain is therefore 256 + 32 + 8 + 4 = 300 bytes, and the extra pixel allocated
        // behind it is not part of GetDataSize.
        EXPECT_EQ(uint32_t(8 * 4 * 2 * 4 + 4 * 2 * 1 * 4 + 2 * 1 * 1 * 4 + 1 * 4), volume->GetDataSize());
        for (uint32_t i = 0; i < volume->GetDataSize(); i++)
            ASSERT_EQ(0xCD, volume->GetData()[i]) << i;

        Texture2DArray* array = MakeTexture<Texture2DArray>();
        ASSERT_TRUE(array->InitTexture(4, 4, 3, kTexFormatRGBA32, true));
        // The offset of mip 3 equals the bytes of mips 0 to 2, which is the whole chain of one 4x4
        // layer: 64 + 16 + 4 = 84. Three layers stored one after another then give 252 bytes.
        EXPECT_EQ(uint32_t(CalculateMipMapOffset(4, 4, kTexFormatRGBA32, 3)), array->GetSliceSize());
        EXPECT_EQ(array->GetSliceSize() * 3, array->GetDataSize());
        // Array memory starts as 0xFF, unlike the 0xCD of a volume. Later tests use both values to
        // recognise pixels nobody has written.
        for (uint32_t i = 0; i < array->GetDataSize(); i++)
            ASSERT_EQ(0xFF, array->GetData()[i]) << i;
        EXPECT_FLOAT_EQ(0.25f, array->GetTexelSizeX());
    }

    TEST_F(VolumeTextureTest, Texture2DArrayInitTextureChecksInOrder)
    {
        struct Case
        {
            int w, h, d, format;
            const char* message;
        };
        // The array checks the power of two before the range, so 32768, which is a power of two,
        // gets as far as the width message. A height of 0 also passes the first check and is
        // reported as out of range. The 16384x16384x4 float case has valid sides but needs 2^34
        // bytes, so only the size limit stops it.
        const Case cases[] = {
            { 100, 64, 2, kTexFormatRGBA32, "Texture2DArray has non-power of two size" },
            { 64, 64, 2, 29, "Invalid texture format (29) for Texture2DArray" },
            { 32768, 4, 2, kTexFormatRGBA32, "Texture2DArray has out of range width (got 32768 max supported 16384)" },
            { 4, 0, 2, kTexFormatRGBA32, "Texture2DArray has out of range height (got 0 max supported 16384)" },
            { 4, 4, 0, kTexFormatRGBA32, "Texture2DArray has out of range depth (got 0 max supported 2048)" },
            { 16384, 16384, 4, kTexFormatRGBAFloat, "Texture2DArray is too large; only support up to 2GB sizes" },
            { 4, 4, 2048, kTexFormatAlpha8, nullptr },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.d);
            Texture2DArray* t = MakeTexture<Texture2DArray>();
            LogCapture log;
            EXPECT_EQ(c.message == nullptr, t->InitTexture(c.w, c.h, c.d, c.format, false));
            if (c.message != nullptr)
                EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
            else
                EXPECT_EQ("", log.Text());
        }
        // The sizes and format used next are valid, so the missing capability is the only reason
        // left for InitTexture to fail.
        m_Caps->supports2DArrayTextures = false;
        Texture2DArray* t = MakeTexture<Texture2DArray>();
        LogCapture log;
        EXPECT_FALSE(t->InitTexture(4, 4, 1, kTexFormatRGBA32, false));
        EXPECT_EQ(1u, CountText(log.Text(), "Texture2DArray is not supported on this platform/GPU"));
    }

    TEST_F(VolumeTextureTest, Texture3DPixelsRoundTripPerMipAndRefuseBadCalls)
    {
        Texture3D* t = MakeTexture<Texture3D>();
        ASSERT_TRUE(t->InitTexture(4, 2, 2, kTexFormatRGBA32, true));
        // Mip 1 is 2 x 1 x 1.
        const ColorRGBA32 mip1[2] = { ColorRGBA32(1, 2, 3, 4), ColorRGBA32(5, 6, 7, 8) };
        EXPECT_TRUE(t->SetPixels32(2, mip1, 1));
        ColorRGBA32 back[2];
        EXPECT_TRUE(t->GetPixels32(back, 1));
        EXPECT_EQ(0, memcmp(mip1, back, sizeof(back)));
        // Mip 0 takes 4 x 2 x 2 x 4 = 64 bytes, so the two pixels set above belong at byte 64. A
        // wrong mip offset would overwrite the fill byte at the start.
        EXPECT_EQ(0xCD, t->GetData()[0]) << "mip 0 untouched";

        std::vector<ColorRGBAf> slice(16, ColorRGBAf(1.0f, 0.0f, 0.5f, 1.0f));
        EXPECT_TRUE(t->SetPixels(16, slice.data(), 0));
        std::vector<ColorRGBAf> read(16);
        EXPECT_TRUE(t->GetPixels(read.data(), 0));
        // The format keeps 8 bits per channel, so 0.5 comes back as a neighbouring step such as
        // 128 / 255 = 0.502. The tolerance is one such step.
        EXPECT_NEAR(0.5f, read[15].b, 1.0f / 255);

        struct Case
        {
            int count, mip;
            const char* message;
        };
        // Mip 1 holds two pixels, and so does the source array, so a count of 3 must be refused
        // before anything is read. The chain has mips 0 to 2. A mip past it counts as one pixel,
        // so a count of 2 would not match there either; expecting the mip message means the level
        // is checked before the count.
        const Case cases[] = {
            { 3, 1, "SetPixels32 called with invalid number of pixels in the array" },
            { 2, 4, "Invalid mip level" },
            { 2, -1, "Invalid mip level" },
        };
        for (const Case& c : cases)
        {
            LogCapture log;
            EXPECT_FALSE(t->SetPixels32(c.count, mip1, c.mip));
            EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
        }
        LogCapture log;
        EXPECT_FALSE(t->GetPixels32(nullptr, 0));
        EXPECT_EQ("", log.Text()) << "a null destination fails silently";
    }

    TEST_F(VolumeTextureTest, Texture2DArrayPixelAccessChecksLayerMipAndBufferSize)
    {
        Texture2DArray* t = MakeTexture<Texture2DArray>();
        ASSERT_TRUE(t->InitTexture(4, 4, 2, kTexFormatRGBA32, true));
        std::vector<ColorRGBA32> colors(16, ColorRGBA32(9, 8, 7, 6));
        EXPECT_TRUE(t->SetPixels32(16, colors.data(), 1, 0));
        std::vector<ColorRGBA32> back(16);
        EXPECT_TRUE(t->GetPixels32(16, back.data(), 1, 0));
        EXPECT_EQ(9, back[15].r);
        // Only layer 1 was written. If the layer offset were ignored, the colours would show up
        // here in place of the 0xFF fill.
        EXPECT_TRUE(t->GetPixels32(16, back.data(), 0, 0));
        EXPECT_EQ(0xFF, back[0].r) << "layer 0 untouched";

        struct Case
        {
            int count, layer, mip;
            bool set;
            const char* message;
        };
        // Reading treats the count as the capacity of the caller's buffer and asks for at least
        // the mip's size, while writing reports a wrong number of pixels. Layer 2 and mip 3 are
        // the first indices past the end, since the texture has 2 layers and the 3 mips 4x4, 2x2
        // and 1x1.
        const Case cases[] = {
            { 15, 0, 0, false, "GetPixels32 called with insufficient pixel buffer size (15), must be at least 4x4" },
            { 16, 2, 0, false, "Invalid Texture2DArray array element (has 2 elements, got index 2)" },
            { 16, 0, 3, false, "Invalid Texture2DArray mip level (has 3 mips, got mip 3)" },
            { 15, 0, 0, true, "SetPixels32 called with invalid number of pixels in the array" },
        };
        for (const Case& c : cases)
        {
            LogCapture log;
            EXPECT_FALSE(c.set ? t->SetPixels32(c.count, colors.data(), c.layer, c.mip) : t->GetPixels32(c.count, back.data(), c.layer, c.mip));
            EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
        }
        std::vector<ColorRGBAf> floats(3);
        LogCapture log;
        // The required size follows the mip, not the top level: mip 1 is 2x2, so 3 floats colours
        // are one short of 4.
        EXPECT_FALSE(t->GetPixels(3, floats.data(), 0, 1));
        EXPECT_EQ(1u, CountText(log.Text(), "GetPixels called with insufficient pixel buffer size (3), must be at least 2x2"));
    }

    // Scaling kernels may read one pixel past the last one they weigh; the
    // array's own buffer (new or loaded) ends with one zeroed pixel of the
    // widest format for them. A read past the buffer fails under ASan.
    TEST_F(VolumeTextureTest, ArrayPixelsAreFollowedByOneClearedPixelOfSlack)
    {
        enum { kWidestPixel = 16 };
        Texture2DArray* fresh = MakeTexture<Texture2DArray>();
        ASSERT_TRUE(fresh->InitTexture(4, 2, 3, kTexFormatRGBAFloat, false));
        // New and loaded textures get their buffers on different paths, InitTexture and the
        // transfer, so both are checked for the cleared pixel.
        Texture2DArray* loaded = MakeTexture<Texture2DArray>();
        dynamic_array<uint8_t> stored = WriteTexture<false>(*fresh);
        ReadTexture<false>(stored, *loaded);
        const Texture2DArray* arrays[] = { fresh, loaded };
        for (const Texture2DArray* t : arrays)
        {
            ASSERT_NE(nullptr, t->GetData());
            ASSERT_EQ(uint32_t(4 * 2 * 3 * kWidestPixel), t->GetDataSize());
            // GetDataSize counts pixels only, here 4 x 2 x 3 x 16 = 384 bytes, so the slack starts
            // at that offset. The 16 bytes compared below are bytes 384 to 399 of the buffer.
            const uint8_t* end = t->GetData() + t->GetDataSize();
            EXPECT_EQ(std::vector<uint8_t>(kWidestPixel, 0), std::vector<uint8_t>(end, end + kWidestPixel)) << (t == fresh ? "new" : "loaded");
        }
    }

    TEST_F(VolumeTextureTest, RebuildMipMapAveragesEveryLayerAndSlice)
    {
        Texture3D* volume = MakeTexture<Texture3D>();
        ASSERT_TRUE(volume->InitTexture(2, 2, 2, kTexFormatRGBA32, true));
        std::vector<ColorRGBA32> top(8, ColorRGBA32(0, 0, 0, 255));
        // The first four pixels are the whole of slice 0, and slice 1 stays black. The single
        // pixel of mip 1 must average all eight, so red is 4 x 200 / 8 = 100. Averaging within one
        // slice would give 200 or 0.
        for (int i = 0; i < 4; i++)
            top[i] = ColorRGBA32(200, 100, 40, 255);
        ASSERT_TRUE(volume->SetPixels32(8, top.data(), 0));
        volume->RebuildMipMap();
        ColorRGBA32 last;
        ASSERT_TRUE(volume->GetPixels32(&last, 1));
        EXPECT_NEAR(100, last.r, 1);
        EXPECT_NEAR(50, last.g, 1);

        Texture2DArray* array = MakeTexture<Texture2DArray>();
        ASSERT_TRUE(array->InitTexture(2, 2, 2, kTexFormatRGBA32, true));
        // Array layers must not blend into each other, unlike the slices of a volume. Layer 1 has
        // one colour and layer 0 keeps its 0xFF fill, so each 1x1 mip has to equal its own layer
        // exactly.
        std::vector<ColorRGBA32> layer(4, ColorRGBA32(10, 20, 30, 40));
        ASSERT_TRUE(array->SetPixels32(4, layer.data(), 1, 0));
        array->RebuildMipMap();
        ColorRGBA32 small;
        ASSERT_TRUE(array->GetPixels32(1, &small, 1, 1));
        EXPECT_EQ(ColorRGBA32(10, 20, 30, 40), small);
        ASSERT_TRUE(array->GetPixels32(1, &small, 0, 1));
        EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), small);
    }

    // A mip past the chain (damaged data, a script) counts one pixel; no
    // shift reaches past the word.
    TEST_F(VolumeTextureTest, MipsPastTheChainCountOnePixel)
    {
        Texture3D* volume = MakeTexture<Texture3D>();
        ASSERT_TRUE(volume->InitTexture(8, 4, 2, kTexFormatRGBA32, true));
        struct Case { int mip; int64_t pixels; };
        // Mip 1 is 4 x 2 x 1 = 8 pixels, and from mip 3 on every side is clamped to 1. The levels
        // 31, 32 and 1000 matter because shifting a 32-bit int by 32 or more is undefined in C++;
        // on hardware that masks the shift count, level 32 would behave as level 0 and report 64
        // pixels.
        for (const Case& c : { Case{ 0, 64 }, Case{ 1, 8 }, Case{ 3, 1 }, Case{ 31, 1 }, Case{ 32, 1 }, Case{ 1000, 1 } })
            EXPECT_EQ(volume->GetMipPixelCount(c.mip), c.pixels) << c.mip;
    }

    TEST_F(VolumeTextureTest, UploadUsesCreateThenRefreshAndOnlyTheVolumeDropsItsPixels)
    {
        Texture3D* volume = MakeTexture<Texture3D>();
        ASSERT_TRUE(volume->InitTexture(4, 4, 4, kTexFormatRGBA32, false));
        volume->SetIsReadable(false);
        // Clearing the recorded calls makes the upload the first entry, which the index 0 below
        // relies on.
        m_Device.ClearCalls();
        volume->UploadTexture(false);
        ASSERT_EQ(1, CountCalls("UploadTexture3D"));
        // The byte count is 4 x 4 x 4 pixels x 4 bytes = 256, and the final 2 is kUploadCreate.
        // The caller passed false for createNew, so a first upload has to choose creation by
        // itself.
        EXPECT_NE(std::string::npos, m_Device.GetCalls()[0].find(",256,4,4,4,4,1,2)")) << m_Device.GetCalls()[0];
        EXPECT_EQ(nullptr, volume->GetData());
        EXPECT_EQ(volume, Texture::FindTextureByID(volume->GetTextureID()));
        ColorRGBA32 c;
        LogCapture log;
        // Once the volume has dropped its CPU copy, a read must fail with a message and must not
        // go through the null data pointer.
        EXPECT_FALSE(volume->GetPixels32(&c, 0));
        EXPECT_EQ(1u, CountText(log.Text(), "Texture has no data"));

        Texture2DArray* array = MakeTexture<Texture2DArray>();
        ASSERT_TRUE(array->InitTexture(4, 4, 3, kTexFormatRGBA32, false));
        array->SetIsReadable(false);
        m_Device.ClearCalls();
        array->UploadTexture(false);
        array->UploadTexture(false);
        ASSERT_EQ(2, CountCalls("UploadTexture2DArray"));
        // The 64 is the size of one 4x4 slice, not of all three layers. The two uploads are called
        // identically, yet the first must carry 2 for creation and the second 0 for a refresh.
        EXPECT_EQ("UploadTexture2DArray(" + std::to_string(array->GetTextureID().m_ID) + ",1,64,4,4,3,4,1,2,0)", m_Device.GetCalls()[0]);
        EXPECT_EQ(1, CountCalls("UploadTexture2DArray(" + std::to_string(array->GetTextureID().m_ID) + ",1,64,4,4,3,4,1,0,0)")) << "then a refresh";
        EXPECT_NE(nullptr, array->GetData()) << "an array keeps its pixels";

        m_Caps->supports3DTextures = false;
        Texture3D* unsupported = MakeTexture<Texture3D>();
        // Creation still succeeds without 3D support; only the upload is skipped, even when
        // createNew is true.
        ASSERT_TRUE(unsupported->InitTexture(2, 2, 2, kTexFormatRGBA32, false));
        m_Device.ClearCalls();
        unsupported->UploadTexture(true);
        EXPECT_EQ(0, CountCalls("UploadTexture3D"));
    }

    TEST_F(VolumeTextureTest, ApplyRefusesNonReadableTexturesAndCanDropReadability)
    {
        Texture3D* volume = MakeTexture<Texture3D>();
        ASSERT_TRUE(volume->InitTexture(2, 2, 2, kTexFormatRGBA32, true));
        m_Device.ClearCalls();
        // The second argument gives up readability, so this one call rebuilds the mips, uploads
        // once and then frees the pixels. Both later attempts, the refused Apply and
        // UploadToGfxDevice, must leave the upload count at 1.
        EXPECT_TRUE(volume->Apply(true, true));
        EXPECT_EQ(1, CountCalls("UploadTexture3D"));
        EXPECT_TRUE(volume->IsUnreloadable());
        EXPECT_EQ(nullptr, volume->GetData()) << "the pixels live on the device only";
        LogCapture log;
        EXPECT_FALSE(volume->Apply(false, false));
        EXPECT_EQ(1u, CountText(log.Text(), "Texture is not readable, the texture memory can not be accessed from scripts."));
        volume->UploadToGfxDevice();
        EXPECT_EQ(1, CountCalls("UploadTexture3D")) << "an unreloadable texture is not uploaded again";

        Texture2DArray* array = MakeTexture<Texture2DArray>();
        ASSERT_TRUE(array->InitTexture(2, 2, 2, kTexFormatRGBA32, false));
        EXPECT_TRUE(array->Apply(false, true));
        // The array still has its pixels here, so the refusal on the next line comes from the
        // readable flag and not from missing data.
        EXPECT_NE(nullptr, array->GetData());
        EXPECT_FALSE(array->Apply(false, false));
    }

    TEST_F(VolumeTextureTest, StoredFormsRoundTripAndHostileSizesAreRefused)
    {
        Texture3D* volume = MakeTexture<Texture3D>();
        ASSERT_TRUE(volume->InitTexture(4, 2, 2, kTexFormatRGBA32, true));
        volume->SetName("vol");
        // One byte that differs from the fill proves that the comparison below sees transferred
        // pixels and not just a freshly filled buffer.
        volume->GetData()[5] = 77;
        dynamic_array<uint8_t> bytes = WriteTexture<false>(*volume);
        Texture3D* copy = MakeTexture<Texture3D>();
        ReadTexture<false>(bytes, *copy);
        EXPECT_EQ(4, copy->GetDataWidth());
        EXPECT_EQ(2, copy->GetDepth());
        EXPECT_EQ(volume->GetMipmapCount(), copy->GetMipmapCount());
        ASSERT_EQ(volume->GetDataSize(), copy->GetDataSize());
        EXPECT_EQ(0, memcmp(volume->GetData(), copy->GetData(), volume->GetDataSize()));

        // Name "vol": 4 bytes of length, 3 characters, aligned: the fields start at 8.
        enum { kW = 8, kH = 12, kD = 16, kFormat = 20, kMips = 24, kDataSize = 28 };
        struct Case
        {
            size_t offset;
            uint32_t value;
        };
        // The stored pixels take 64 + 8 + 4 = 76 bytes. Width 64 is a legal side, but mip 0 alone
        // would need 1024 bytes. Depth 0x40000000 would need 2^35 bytes, which wraps to 0 in 32
        // bits and could pass a narrower comparison. Format 10 is compressed, and 9 mips exceed
        // the 3 that a 4x2x2 chain holds.
        const Case hostile[] = {
            { kW, 64 }, { kD, 0x40000000 }, { kFormat, 62 }, { kFormat, 1000 }, { kFormat, 10 }, { kMips, 9 }, { kW, uint32_t(-4) },
        };
        for (const Case& c : hostile)
        {
            SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " value " << c.value);
            dynamic_array<uint8_t> damaged(bytes);
            memcpy(damaged.data() + c.offset, &c.value, 4);
            Texture3D* t = MakeTexture<Texture3D>();
            LogCapture log;
            ReadTexture<false>(damaged, *t);
            EXPECT_EQ(1u, CountText(log.Text(), "Corrupt texture data")) << log.Text();
            EXPECT_EQ(nullptr, t->GetData());
            // A refused texture also resets its sizes, so no later code finds a width without
            // pixels behind it.
            EXPECT_EQ(0, t->GetDataWidth());
        }
        // The stored m_DataSize is replaced by the byte count of the pixels.
        dynamic_array<uint8_t> other(bytes);
        const uint32_t wrongSize = 3;
        memcpy(other.data() + kDataSize, &wrongSize, 4);
        ReadTexture<false>(other, *copy);
        EXPECT_EQ(volume->GetDataSize(), copy->GetDataSize());
    }

    TEST_F(VolumeTextureTest, StoredArrayUsesTheByteCountAndRefusesShortData)
    {
        Texture2DArray* array = MakeTexture<Texture2DArray>();
        ASSERT_TRUE(array->InitTexture(4, 4, 2, kTexFormatRGBA32, false));
        array->SetName("arr");
        dynamic_array<uint8_t> bytes = WriteTexture<false>(*array);
        // The name has three characters, as in the volume test, so the fields lie at the same
        // offsets.
        enum { kW = 8, kD = 16, kDataSize = 28 };
        dynamic_array<uint8_t> wrong(bytes);
        const uint32_t claimed = 5;
        memcpy(wrong.data() + kDataSize, &claimed, 4);
        Texture2DArray* copy = MakeTexture<Texture2DArray>();
        ReadTexture<false>(wrong, *copy);
        // The size field claims 5, but the result follows the stored bytes: 4 x 4 x 4 = 64 per
        // slice and 128 for both. Byte 127 is the last of them, so checking it shows that the data
        // arrived whole.
        EXPECT_EQ(uint32_t(128), copy->GetDataSize());
        EXPECT_EQ(uint32_t(64), copy->GetSliceSize());
        EXPECT_EQ(0xFF, copy->GetData()[127]);

        // Depth 4 needs 256 bytes and width 64 needs 2048, both more than the 128 stored. Depth 0
        // needs no bytes at all, so a comparison of sizes alone would not catch it.
        const std::pair<size_t, uint32_t> hostile[] = { { kD, 4 }, { kW, 64 }, { kD, 0 }, { kW, 0x7FFFFFFF } };
        for (const auto& c : hostile)
        {
            dynamic_array<uint8_t> damaged(bytes);
            memcpy(damaged.data() + c.first, &c.second, 4);
            Texture2DArray* t = MakeTexture<Texture2DArray>();
            LogCapture log;
            ReadTexture<false>(damaged, *t);
            EXPECT_EQ(1u, CountText(log.Text(), "Corrupt texture data")) << c.first << " " << log.Text();
            EXPECT_EQ(nullptr, t->GetData());
            // Pixel access on a refused array says why and touches nothing.
            std::vector<ColorRGBA32> pixels(16);
            EXPECT_FALSE(t->GetPixels32(16, pixels.data(), 0, 0));
            EXPECT_FALSE(t->SetPixels32(16, pixels.data(), 0, 0));
            // The count, layer and mip would be valid for the stored 4x4 array, so the missing
            // pixels are the reason given, once for the read and once for the write.
            EXPECT_EQ(2u, CountText(log.Text(), "Texture2DArray has no data")) << c.first << " " << log.Text();
        }
    }
}
