// Sparse textures on the recording null device with the device's sparse
// support and tile size set by the test: creation checks, mip counts, tile
// index ranges (those of mip 0 at every mip), tile sizes, the upload calls
// and the conversion of colours, and the silent refusal without support.
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/Graphics/SparseTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    // Each test starts with sparse support on and tiles of 128 x 128, the numbers behind the
    // expected sizes and index ranges below. A test that needs a device without support turns it
    // off itself.
    class SparseTextureTest : public TextureKindsDeviceTest
    {
    protected:
        void SetUp() override
        {
            TextureKindsDeviceTest::SetUp();
            m_Caps->sparseTextureSupport = 1;
            m_Device.SetSparseTileSize(128, 128);
        }
        SparseTexture* MakeSparse() { return MakeTexture<SparseTexture>(); }
    };

    // Runs refused and accepted creations through one table. A case with a message must fail with
    // exactly that message once; a case without one must succeed with the expected mip count.
    TEST_F(SparseTextureTest, InitTextureChecksAndMipCounts)
    {
        struct Case
        {
            int w, h, format, mips;
            const char* message;
            int expectedMips;
        };
        // The last three cases cover the mip limits for 1000 x 600, whose full chain is 10: 0 is
        // raised to 1, 99 is cut to 10, and -1 asks for the full chain.
        const Case cases[] = {
            { 1000, 600, 24, 1, "Invalid texture format for SparseTexture", 0 },
            { 0, 600, kTexFormatRGBA32, 1, "SparseTexture has out of range width / height", 0 },
            { 1000, 20000, kTexFormatRGBA32, 1, "SparseTexture has out of range width / height", 0 },
            { 1000, 600, kTexFormatPVRTC2RGB, 1, "SparseTexture format is not supported on this platform", 0 },
            { 1000, 600, kTexFormatRGBA32, 0, nullptr, 1 },
            { 1000, 600, kTexFormatRGBA32, 99, nullptr, 10 },
            { 1000, 600, kTexFormatRGBA32, -1, nullptr, 10 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " format " << c.format << " mips " << c.mips);
            SparseTexture* t = MakeSparse();
            // Cleared for each case, so that the call counted below belongs to this texture alone.
            m_Device.ClearCalls();
            LogCapture log;
            EXPECT_EQ(c.message == nullptr, t->InitTexture(c.w, c.h, c.format, c.mips, false));
            if (c.message != nullptr)
            {
                EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
                EXPECT_FALSE(t->IsCreated());
                // A refused texture has no tile size, mip count or device call to compare.
                continue;
            }
            EXPECT_EQ(c.expectedMips, t->GetMipmapCount());
            EXPECT_EQ(128, t->GetTileWidth());
            EXPECT_EQ(kTexColorSpaceSRGB, t->GetStoredColorSpace());
            // The device must be given the limited mip count, not the one requested.
            EXPECT_EQ(1, CountCalls("CreateSparseTexture(" + std::to_string(t->GetTextureID().m_ID) + ",1000,600,4," +
                              std::to_string(c.expectedMips) + ",0)"));
        }
    }

    TEST_F(SparseTextureTest, TileIndicesFollowMipZeroAtEveryMipAndTileSizesShrink)
    {
        SparseTexture* t = MakeSparse();
        {
            // The capture has its own scope, so it holds just the messages of this upload before
            // creation.
            LogCapture log;
            EXPECT_FALSE(t->UploadTile(0, 0, 0, nullptr, 0));
            EXPECT_EQ(1u, CountText(log.Text(), "Uploading sparse texture tile before the texture is initialized!"));
        }
        ASSERT_TRUE(t->InitTexture(1000, 600, kTexFormatRGBA32, -1, true));
        int w = 0, h = 0;
        // Mip 4 is smaller than a tile in both directions: 1000 >> 4 is 62 and 600 >> 4 is 37,
        // both rounded down.
        t->GetUploadTileSize(4, w, h);
        EXPECT_EQ(62, w);
        EXPECT_EQ(37, h);
        // Mip 0 is larger than a tile, so the tile's own width is the limit.
        t->GetUploadTileSize(0, w, h);
        EXPECT_EQ(128, w);
        struct Case
        {
            int x, y, mip;
            const char* message;  // null: valid
        };
        // 1000 x 600 has 8 x 5 tiles at mip 0, so 7, 4 is the last valid index. It stays valid
        // even at mip 9, which is a single texel, while 8 is refused at mip 4 as it is at mip 0.
        // Mip 10 is the first one past the chain.
        const Case cases[] = {
            { 7, 4, 0, nullptr }, { 7, 4, 4, nullptr }, { 7, 4, 9, nullptr },
            { 8, 0, 0, "Invalid tile X index for sparse texture tile upload" },
            { 8, 0, 4, "Invalid tile X index for sparse texture tile upload" },
            { 0, 5, 0, "Invalid tile Y index for sparse texture tile upload" },
            { -1, 0, 0, "Invalid tile X index for sparse texture tile upload" },
            { 0, 0, 10, "Invalid mip level for sparse texture tile upload" },
        };
        for (const Case& c : cases)
        {
            LogCapture log;
            EXPECT_EQ(c.message == nullptr, t->TileUploadErrorCheck(c.x, c.y, c.mip)) << c.x << "," << c.y << " mip " << c.mip;
            if (c.message != nullptr)
            {
                EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text();
            }
        }
    }

    // Follows the bytes that reach the device: raw data, a null clear, data that is too short,
    // colours converted to three bytes, and colours for a block format.
    TEST_F(SparseTextureTest, UploadsCheckTheirDataAndConvertColours)
    {
        SparseTexture* rgba = MakeSparse();
        ASSERT_TRUE(rgba->InitTexture(256, 256, kTexFormatRGBA32, 1, true));
        // One full tile: 128 x 128 texels of 4 bytes are 65536 bytes, with 512 bytes in a row, as
        // the recorded call must show.
        std::vector<uint8_t> bytes(128 * 128 * 4);
        m_Device.ClearCalls();
        const std::string id = std::to_string(rgba->GetTextureID().m_ID);
        EXPECT_TRUE(rgba->UploadTile(1, 1, 0, bytes.data(), int(bytes.size())));
        EXPECT_EQ("UploadSparseTextureTile(" + id + ",1,1,0,1,65536,512)", m_Device.GetCalls().back());
        EXPECT_TRUE(rgba->UploadTile(1, 1, 0, nullptr, 0));
        EXPECT_EQ("UploadSparseTextureTile(" + id + ",1,1,0,0,0,512)", m_Device.GetCalls().back()) << "null data clears the tile";
        {
            LogCapture log;
            // The first call is short in bytes, 100 against 65536, and the second in colours, 100
            // against 16384. Each must log the message once, hence the count of two.
            EXPECT_FALSE(rgba->UploadTile(0, 0, 0, bytes.data(), 100));
            EXPECT_FALSE(rgba->UploadTileColor32(0, 0, 0, reinterpret_cast<const ColorRGBA32*>(bytes.data()), 100));
            EXPECT_EQ(2u, CountText(log.Text(), "Not enough data passed for sparse texture tile upload"));
        }
        std::vector<ColorRGBA32> colors(128 * 128, ColorRGBA32(1, 2, 3, 4));
        SparseTexture* rgb = MakeSparse();
        ASSERT_TRUE(rgb->InitTexture(256, 256, kTexFormatRGB24, 1, true));
        m_Device.ClearCalls();
        // The 16384 colours become 49152 bytes with rows of 384, so the device must see the
        // converted size and not the 65536 bytes passed in.
        EXPECT_TRUE(rgb->UploadTileColor32(0, 0, 0, colors.data(), int(colors.size())));
        EXPECT_EQ("UploadSparseTextureTile(" + std::to_string(rgb->GetTextureID().m_ID) + ",0,0,0,1,49152,384)", m_Device.GetCalls().back())
            << "3 bytes per pixel";

        SparseTexture* dxt = MakeSparse();
        ASSERT_TRUE(dxt->InitTexture(256, 256, kTexFormatDXT1, 1, true));
        LogCapture log;
        // There are enough colours for a tile, so the refusal can come from the compressed format
        // alone.
        EXPECT_FALSE(dxt->UploadTileColor32(0, 0, 0, colors.data(), int(colors.size())));
        EXPECT_EQ(1u, CountText(log.Text(), "Can't upload color data into a compressed sparse texture"));
    }

    TEST_F(SparseTextureTest, WithoutDeviceSupportCreationFailsAndTilesFailSilently)
    {
        // Turned off before creation, so InitTexture is refused and the upload then meets the
        // support check ahead of the one for an uncreated texture.
        m_Caps->sparseTextureSupport = 0;
        SparseTexture* t = MakeSparse();
        LogCapture log;
        EXPECT_FALSE(t->InitTexture(256, 256, kTexFormatRGBA32, 1, true));
        EXPECT_EQ(1u, CountText(log.Text(), "Sparse textures are not supported"));
        EXPECT_FALSE(t->UploadTile(0, 0, 0, nullptr, 0));
        // The text is counted over the whole log. The one match belongs to the failed InitTexture,
        // which leaves none for the upload.
        EXPECT_EQ(1u, CountText(log.Text(), "(Filename:")) << "the tile fails without a message: " << log.Text();
    }

    // Writes a created texture and reads it into a fresh one that never goes through InitTexture.
    // The description must arrive, but no device texture may be claimed.
    TEST_F(SparseTextureTest, StoredFormKeepsTheDescriptionAndStaysUncreated)
    {
        SparseTexture* t = MakeSparse();
        // Three mips are fewer than the full chain of 512 x 256, so the count read back shows that
        // the stored number was kept and not worked out from the size.
        ASSERT_TRUE(t->InitTexture(512, 256, kTexFormatRGB24, 3, true));
        dynamic_array<uint8_t> bytes = WriteTexture<false>(*t);
        SparseTexture* copy = MakeSparse();
        ReadTexture<false>(bytes, *copy);
        EXPECT_EQ(512, copy->GetDataWidth());
        EXPECT_EQ(256, copy->GetDataHeight());
        EXPECT_EQ(3, copy->GetMipmapCount());
        EXPECT_EQ(kTexFormatRGB24, copy->GetFormat());
        EXPECT_FALSE(copy->IsCreated());
        EXPECT_EQ(0, copy->GetStorageMemorySize());
    }
}
