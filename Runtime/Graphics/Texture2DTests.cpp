// Texture2D: the stored form (golden bytes, version 1 through the type tree
// reader, byte-swapped pixels, a table of hostile stored textures each
// refused), new pixel memory, creation limits, script pixel access, the
// scaled and padded copies a restricted device needs, the master limit, and
// the upload sequence on the recording null device. (The object system is
// started once per process, as the player starts it.)
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // The fixture's base class supplies what the tests below share: Make and MakeFilled for
    // textures, m_Device as the recording device, m_Caps for its size rules, and m_Textures as the
    // list of the objects made.
    class Texture2DTest : public TextureDeviceTest
    {
    };

    // Spells each word low byte first whatever the host's byte order, so 16 becomes 16, 0, 0, 0.
    // The golden bytes therefore describe a little-endian file, not whatever the machine happens
    // to write.
    std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
    {
        std::vector<uint8_t> out;
        for (uint32_t w : words)
            for (int i = 0; i < 4; i++)
                out.push_back(uint8_t(w >> (8 * i)));
        return out;
    }
    void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

    std::vector<uint8_t> ToVector(const dynamic_array<uint8_t>& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

    // Offsets in the stored form of a texture named "tex".
    enum { kOffWidth = 8, kOffHeight = 12, kOffImageSize = 16, kOffFormat = 20, kOffMipCount = 24, kOffReadable = 28,
           // The byte at 28 is followed by a second flag byte and two bytes of padding, which puts
           // the image count at 32. From there nine words run without a gap up to and including
           // the byte count at 64. All of these hold only for a three-letter name: 4 bytes of
           // length, 3 letters and 1 byte of padding make the 8 that the width starts at.
           kOffImageCount = 32, kOffByteCount = 64, kOffPixels = 68 };


    // Swaps the integer fields of the stored form of a texture named "tex"
    // whose image data has pixelBytes bytes (a multiple of 4).
    void SwapStoredFields(dynamic_array<uint8_t>& bytes, int pixelBytes)
    {
        auto swap32 = [&](size_t at) { std::reverse(bytes.begin() + at, bytes.begin() + at + 4); };
        // This is the length of the name. Its letters and padding at 4 to 7 are single bytes and
        // have no order to swap.
        swap32(0);
        // Stops before kOffReadable, because the flags there are single bytes: reversing that word
        // would move them into the padding.
        for (size_t at = kOffWidth; at < kOffReadable; at += 4)
            swap32(at);
        for (size_t at = kOffImageCount; at <= kOffByteCount; at += 4)
            swap32(at);
        // Resumes behind the pixels, which are skipped because the writer has already put them in
        // the other order where their format asks for it. If pixelBytes were not a multiple of 4,
        // every word from here on would be reversed at the wrong place.
        for (size_t at = kOffPixels + pixelBytes; at + 4 <= bytes.size(); at += 4)
            swap32(at);
    }

    // Overwrites in place in the machine's own order, which is what WriteTexture<false> and
    // ReadTexture<false> use. There is no bounds check, so offset + 4 must lie within the buffer.
    void Put32(dynamic_array<uint8_t>& bytes, size_t offset, uint32_t value) { memcpy(bytes.data() + offset, &value, 4); }

    // Reads bytes (native order) with their tree through the type tree reader.
    void ReadSafely(dynamic_array<uint8_t>& bytes, TypeTree& tree, Texture2D& texture, int flags = 0)
    {
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        // Init hands back the reader's own cache. It has to be pointed at the bytes with InitRead
        // before the transfer, and closed with End after it, while cacher is still alive.
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), flags, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        texture.VirtualRedirectTransfer(reader);
        cache.End();
    }

    // A texture of the old stored form: a mip flag instead of a count.
    struct LegacyTexture2DV1
    {
        // Neither side is a power of two, so the length of the mip chain depends on whether the
        // device needs the size rounded up.
        int32_t width = 100, height = 60, format = kTexFormatRGBA32;
        bool mipMap = true;
        static const char* GetTypeString() { return "Texture2D"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.SetVersion(1);
            core::string name("old");
            transfer.Transfer(name, "m_Name");
            // The size covers the chain of 100 x 60 itself. It stays the same on every device,
            // even where the texture ends up counting more levels than these bytes hold.
            uint32_t imageSize = static_cast<uint32_t>(CalculateImageMipMapSize(width, height, format));
            transfer.Transfer(width, "m_Width");
            transfer.Transfer(height, "m_Height");
            transfer.Transfer(imageSize, "m_CompleteImageSize");
            transfer.Transfer(format, "m_TextureFormat");
            transfer.Transfer(mipMap, "m_MipMap");
            bool readable = true;
            transfer.Transfer(readable, "m_IsReadable");
            // Pads after the two bools so that the image count starts on a multiple of 4.
            transfer.Align();
            uint32_t imageCount = 1;
            transfer.Transfer(imageCount, "m_ImageCount");
            std::vector<uint8_t> data(imageSize, 0x42);
            uint32_t count = imageSize;
            // The byte count goes first and the raw bytes follow in a second call, the same
            // count-then-data order as in the current form.
            transfer.TransferTypeless(&count, "image data");
            transfer.TransferTypelessData(count, data.data());
        }
    };
}

// Pins the layout byte by byte, for a texture with pixels and for one that was never initialised.
// A change to the order, width or padding of a field fails here, even if reading and writing still
// agree with each other.
TEST_F(Texture2DTest, StoredFormGoldenBytes)
{
    Texture2D* t = Make();
    t->SetName("tex");
    ASSERT_TRUE(t->InitTexture(2, 2, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1));
    // The only setting changed from its default. It shows up as the 1 in the word before the byte
    // count, and the read at the end of the test checks that it survives.
    t->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceSRGB);
    ImageReference image;
    ASSERT_TRUE(t->GetWriteImageReference(&image, 0, 0));
    for (int i = 0; i < 16; i++)
        image.GetImageData()[i] = uint8_t(i);
    std::vector<uint8_t> expected = {3, 0, 0, 0, 't', 'e', 'x', 0};
    Append(expected, Words({2, 2, 16, kTexFormatRGBA32, 1}));
    Append(expected, {1, 1, 0, 0});
    // These are the words at offsets 32 to 64: the image count comes first, the colour space is
    // the 1 at offset 60, and the last is the byte count, 2 * 2 * 4 = 16.
    Append(expected, Words({1, 2, 1, 1, 0, 0, 0, 1, 16}));
    for (int i = 0; i < 16; i++)
        expected.push_back(uint8_t(i));
    // Three zero words close the form after the pixels. They are there for the empty texture too,
    // so a reader must not take the end of the pixels for the end of the object.
    Append(expected, Words({0, 0, 0}));
    EXPECT_EQ(expected, ToVector(WriteTexture<false>(*t)));

    // A texture without InitTexture still writes every field. Sizes, format and image count are 0,
    // but the mip count is 1 and both flags are set.
    Texture2D* empty = Make();
    empty->SetName("tex");
    std::vector<uint8_t> none = {3, 0, 0, 0, 't', 'e', 'x', 0};
    Append(none, Words({0, 0, 0, 0, 1}));
    Append(none, {1, 1, 0, 0});
    Append(none, Words({0, 0, 1, 1, 0, 0, 0, 0, 0}));
    Append(none, Words({0, 0, 0}));
    EXPECT_EQ(none, ToVector(WriteTexture<false>(*empty)));

    // And back.
    dynamic_array<uint8_t> bytes = WriteTexture<false>(*t);
    Texture2D* read = Make();
    ReadTexture<false>(bytes, *read);
    ASSERT_TRUE(read->HasTextureData());
    EXPECT_EQ(0, memcmp(read->GetTextureData()->GetData(), image.GetImageData(), 16));
    EXPECT_EQ(kTexColorSpaceSRGB, read->GetStoredColorSpace());
    EXPECT_EQ(2, read->GetGPUWidth());
}

// An old file says only whether there are mips, so the reader has to work out the count, and it
// does so from the size the device will use. 100 x 60 gives 100, 50, 25, 12, 6, 3, 1, which is 7
// levels; rounded up to 128 it gives 8.
TEST_F(Texture2DTest, VersionOneMipFlagCountsTheChainOfTheDeviceSize)
{
    for (NPOTCaps npot : {kNPOTFull, kNPOTRestricted})
    {
        // Must be set before the read, because the count is worked out while the texture is being
        // loaded.
        m_Caps.SetNPOT(npot);
        LegacyTexture2DV1 legacy;
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        TypeTree tree(kMemTempAlloc);
        WriteValueAndTree(legacy, "Texture2D", 0, bytes, tree);
        Texture2D* t = Make();
        ReadSafely(bytes, tree, *t);
        EXPECT_EQ(npot == kNPOTFull ? 7 : 8, t->GetMipmapCount()) << "npot " << npot;
        ASSERT_TRUE(t->HasTextureData());
        // The pixel bytes have to arrive as well: on the restricted device a count of 8 with bytes
        // for only 7 levels is not a reason to refuse the texture.
        EXPECT_EQ(0x42, t->GetTextureData()->GetData()[0]);
    }
}

// The unit that is swapped depends on the format: RGBAFloat is left alone, RGB16 is turned in
// 2-byte units and ARGBFloat in 4-byte units. Writer and reader have to agree on this, so the test
// looks at the stored bytes first and then reads them back.
TEST_F(Texture2DTest, ByteSwappedPixelsFollowTheirFormat)
{
    struct Case { int format; bool swapped16; };
    for (Case c : {Case{kTexFormatRGBAFloat, false}, Case{kTexFormatRGB16, true}, Case{kTexFormatARGBFloat, false}})
    {
        Texture2D* t = Make();
        t->SetName("tex");
        ASSERT_TRUE(t->InitTexture(2, 1, c.format, Texture2D::kNoMipmap, 1, 1));
        ImageReference image;
        ASSERT_TRUE(t->GetWriteImageReference(&image, 0, 0));
        // 2 x 1 pixels take 32 bytes in the float formats and 4 in RGB16. Both are multiples of 4,
        // as SwapStoredFields requires.
        const int bytes = static_cast<int>(CalculateImageSize(2, 1, c.format));
        // Counting up from 1 makes the first stored byte reveal the unit: 1 if nothing was
        // swapped, 2 for 16-bit words, 4 for 32-bit words.
        for (int i = 0; i < bytes; i++)
            image.GetImageData()[i] = uint8_t(i + 1);
        // As the build writer makes a big-endian file: native bytes with the
        // opaque blocks in the other order, then every field swapped.
        dynamic_array<uint8_t> stored = WriteTexture<false>(*t, kTransferSwapEndianness);
        SwapStoredFields(stored, bytes);
        const uint8_t* pixels = stored.data() + kOffPixels;
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        if (c.format == kTexFormatRGBAFloat)
            EXPECT_EQ(1, pixels[0]) << "stored as is";
        else if (c.format == kTexFormatRGB16)
        {
            EXPECT_EQ(2, pixels[0]) << "16-bit words swapped";
            EXPECT_EQ(1, pixels[1]);
        }
        else
            EXPECT_EQ(4, pixels[0]) << "32-bit words swapped";
        Texture2D* read = Make();
        // The reader has to undo both swaps, of the fields and of the pixels, to get back to the
        // bytes in image.
        ReadTexture<true>(stored, *read);
        ASSERT_TRUE(read->HasTextureData());
        EXPECT_EQ(0, memcmp(read->GetTextureData()->GetData(), image.GetImageData(), bytes));
    }
}

// Memory that nobody has written yet holds a fixed pattern, so a read of unset pixels gives the
// same result on every run. The pattern also covers the extra bytes that follow the image.
TEST_F(Texture2DTest, NewPixelMemoryReadsCDIncludingTheSlack)
{
    Texture2D* t = Make();
    ASSERT_TRUE(t->InitTexture(3, 3, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1));
    const SharedTextureData* data = t->GetTextureData();
    // Nine pixels of 4 bytes make 36, plus 4 bytes of slack, 40 in all.
    ASSERT_EQ(3u * 3 * 4 + 4, data->GetAllocatedSize());
    for (size_t i = 0; i < data->GetAllocatedSize(); i++)
        ASSERT_EQ(0xCD, data->GetData()[i]) << i;
    Texture2D* dxt = Make();
    ASSERT_TRUE(dxt->InitTexture(8, 8, kTexFormatDXT1, Texture2D::kNoMipmap, 1, 1));
    // 8 x 8 is four blocks of 4 x 4 at 8 bytes each, so 32 is exactly the image.
    EXPECT_EQ(32u, dxt->GetTextureData()->GetAllocatedSize()) << "no slack for block formats";
}

// Each case damages a single field of an otherwise valid texture. The load must then leave it
// empty, with width 0 and one message, so that code running later finds no half-filled state.
TEST_F(Texture2DTest, HostileStoredTexturesAreRefused)
{
    struct Case { const char* what; size_t offset; uint32_t value; };
    // The source is 4 x 4 RGBA32: one image of 64 bytes with a chain of at most 3 levels. So an
    // image size of 60 is just too small, and a byte count of 48 does not match 64. The wrapping
    // case needs a 64-bit product: 0x10000001 * 64 is 0x400000040, whose low 32 bits are 64 again
    // and would match the byte count.
    const Case cases[] = {
        {"format past the table", kOffFormat, 99},
        {"unused format", kOffFormat, 23},
        {"width past 16384", kOffWidth, 16385},
        {"negative height", kOffHeight, 0xFFFFFFFFu},
        {"no mips", kOffMipCount, 0},
        {"more mips than the chain", kOffMipCount, 9},
        {"image size below the chain", kOffImageSize, 60},
        {"byte count differs", kOffByteCount, 48},
        {"images wrap 32 bits", kOffImageCount, 0x10000001u},
        {"huge image size", kOffImageSize, 0x80000000u},
    };
    Texture2D* source = Make();
    source->SetName("tex");
    ASSERT_TRUE(source->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1));
    // Both readers get every case, since a check made in only one of the two transfer paths would
    // leave the other open to the same bytes.
    for (bool safe : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << (safe ? " (type tree)" : ""));
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            TypeTree tree(kMemTempAlloc);
            // Written anew for each case, so that the damage of one case does not carry over into
            // the next.
            bytes = WriteTexture<false>(*source);
            GenerateTypeTree(*source, tree, 0);
            Put32(bytes, c.offset, c.value);
            Texture2D* read = Make();
            LogCapture log;
            if (safe)
                ReadSafely(bytes, tree, *read);
            else
                ReadTexture<false>(bytes, *read);
            EXPECT_FALSE(read->HasTextureData());
            EXPECT_EQ(0, read->GetDataWidth());
            EXPECT_EQ(1u, CountText(log.Text(), "Corrupt texture data")) << log.Text();
            m_Device.ClearCalls();
            // The load goes on to its next step even after a refusal. With no pixel data it must
            // get through without an upload.
            read->AwakeFromLoad(kDidLoadFromDisk);
            EXPECT_EQ(0, CountCalls("UploadTexture2D(")) << "nothing to upload";
        }
}

// A byte count of 0 is accepted here, unlike the 48 in the table of refused textures: it means
// that the pixels are not stored inline. The data object exists and knows its sizes, but has no
// buffer, so HasTextureData alone does not show that there are bytes to read.
TEST_F(Texture2DTest, NonReadableTextureWithoutInlineBytesKeepsOnlyItsSizes)
{
    Texture2D* source = Make();
    source->SetName("tex");
    ASSERT_TRUE(source->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1));
    dynamic_array<uint8_t> bytes = WriteTexture<false>(*source);
    bytes[kOffReadable] = 0;
    Put32(bytes, kOffByteCount, 0);
    // Removes exactly the 4 * 4 * 4 = 64 pixel bytes and keeps the words behind them, which the
    // reader now expects straight after the byte count.
    bytes.erase(bytes.begin() + kOffPixels, bytes.begin() + kOffPixels + 64);
    Texture2D* read = Make();
    ReadTexture<false>(bytes, *read);
    ASSERT_TRUE(read->HasTextureData());
    EXPECT_FALSE(read->GetTextureData()->HasData());
    EXPECT_EQ(4, read->GetTextureData()->GetWidth());
    EXPECT_EQ(4, read->GetDataWidth());
}

// Writing a texture gives it a buffer of its own if someone else holds the current one. The other
// holder keeps the old buffer unchanged, while the texture goes on with an equal copy.
TEST_F(Texture2DTest, TransferOfASharedBufferCopiesItFirst)
{
    Texture2D* t = MakeFilled(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap);
    SharedTextureData* held = t->AcquireSharedTextureData();
    WriteTexture<false>(*t);
    EXPECT_NE(held, t->GetTextureData());
    // The texture has let go of its reference, so the one taken by AcquireSharedTextureData is the
    // last and is released below.
    EXPECT_EQ(1, held->GetRefCount());
    EXPECT_EQ(0, memcmp(held->GetData(), t->GetTextureData()->GetData(), 64));
    held->Release();
}

// Checks both sides of the limit of 16384 and the formats that do not exist. The last case passes
// each single check, but 16384 * 16384 * 16 bytes is 2^32, which becomes 0 in 32 bits; the size
// has to be computed in a wider type to be refused.
TEST_F(Texture2DTest, CreationLimits)
{
    struct Case { int width, height, format; bool ok; const char* message; };
    const Case cases[] = {
        {16385, 1, kTexFormatRGBA32, false, "Texture has out of range width / height"},
        {-1, 1, kTexFormatRGBA32, false, "Texture has out of range width / height"},
        {1, 16385, kTexFormatRGBA32, false, "Texture has out of range width / height"},
        {16384, 1, kTexFormatRGBA32, true, nullptr},
        {4, 4, 23, false, "TextureFormat is invalid!"},
        {4, 4, 62, false, "TextureFormat is invalid!"},
        {16384, 16384, kTexFormatRGBAFloat, false, nullptr},  // 4 GB: refused without a message
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
        Texture2D* t = Make();
        LogCapture log;
        // kDontFillMemory saves writing the fill pattern into memory that the test never looks at.
        EXPECT_EQ(c.ok, t->InitTexture(c.width, c.height, c.format, Texture2D::kDontFillMemory, 1, 1));
        if (c.message != nullptr)
            EXPECT_EQ(1u, CountText(log.Text(), c.message));
        else
            EXPECT_EQ("", log.Text());
        EXPECT_EQ(c.ok, t->HasTextureData());
        DestroySingleObject(t);
        // The texture was just destroyed, so its pointer has to leave the fixture's list as well.
        // This relies on Make having appended it last.
        m_Textures.pop_back();
    }
}

// One texture becomes two on such a device: the main ID gets the image stretched to 128 x 128, the
// unscaled ID gets it at its own size with the border filled up. Both IDs have to lead back to the
// same object.
TEST_F(Texture2DTest, RestrictedDeviceGetsScaledAndPaddedCopies)
{
    m_Caps.SetNPOT(kNPOTRestricted);
    // The checks below look at uploaded pixels, so the device has to keep the bytes and not just
    // record the calls.
    m_Device.SetKeepTextureBytes(true);
    // The filled pixels carry their position: red is x and green is y, so the last column has red
    // 99 and the last row has green 99.
    Texture2D* t = MakeFilled(100, 100, kTexFormatRGBA32, Texture2D::kMipmapMask);
    EXPECT_EQ(128, t->GetGPUWidth());
    // 128 down to 1 is 8 levels, one more than 100 down to 1.
    EXPECT_EQ(8, t->GetMipmapCount());
    m_Device.ClearCalls();
    t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    const std::vector<GfxDeviceNull::TextureUpload>& ups = m_Device.GetTextureUploads();
    ASSERT_EQ(2u, ups.size());
    EXPECT_EQ(t->GetTextureID().m_ID, ups[0].id);
    EXPECT_EQ(128, ups[0].width);
    EXPECT_EQ(8, ups[0].mipCount);
    EXPECT_EQ(Texture2D::kUploadCreate | Texture2D::kUploadReadable, ups[0].flags);
    EXPECT_EQ(t->GetUnscaledTextureID().m_ID, ups[1].id);
    EXPECT_NE(ups[0].id, ups[1].id);
    EXPECT_EQ(128, ups[1].width);
    EXPECT_EQ(unsigned(Texture2D::kUploadCreate), ups[1].flags) << "never readable";
    // The padded copy: the image at its own size, its last column and row repeated.
    const uint8_t* padded = ups[1].bytes.data();
    EXPECT_EQ(99, padded[(0 * 128 + 99) * 4]);
    EXPECT_EQ(99, padded[(0 * 128 + 127) * 4]) << "border repeated";
    EXPECT_EQ(99, padded[(127 * 128 + 5) * 4 + 1]);
    // The scaled copy spans the whole image: its corners are the image's (within filtering).
    EXPECT_EQ(0, ups[0].bytes[0]);
    // Pixel (127, 127) is the last one of the 128 x 128 level. Stretching blends neighbouring
    // pixels, hence the tolerance of 2 around 99.
    EXPECT_NEAR(99, ups[0].bytes[(127 * 128 + 127) * 4], 2);
    EXPECT_NEAR(99, ups[0].bytes[(127 * 128 + 127) * 4 + 1], 2);
    EXPECT_EQ(t, Texture::FindTextureByID(t->GetTextureID()));
    EXPECT_EQ(t, Texture::FindTextureByID(t->GetUnscaledTextureID()));
    EXPECT_EQ(1, CountCalls("SetTextureParams(" + std::to_string(ups[1].id) + ","));

    // Without mips the device accepts 100 x 100 as it is, so there is one upload and no second
    // copy.
    Texture2D* flat = MakeFilled(100, 100, kTexFormatRGBA32, Texture2D::kNoMipmap);
    m_Device.ClearCalls();
    flat->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    ASSERT_EQ(1u, m_Device.GetTextureUploads().size()) << "restricted support takes it without mips";
    EXPECT_EQ(100, m_Device.GetTextureUploads()[0].width);
    EXPECT_EQ(1, CountCalls("SetTextureParams(" + std::to_string(flat->GetTextureID().m_ID) + ",2,1,1,"));
}

// 30 is not a multiple of the block side 4. The main copy is therefore decoded to RGBA32 and keeps
// 30 x 30, while the padded copy stays compressed and grows to 32 x 32, which is 8 whole blocks a
// side.
TEST_F(Texture2DTest, BlockFormatsNeedWholeBlocks)
{
    Texture2D* t = Make();
    ASSERT_TRUE(t->InitTexture(30, 30, kTexFormatDXT1, Texture2D::kNoMipmap, 1, 1));
    SharedTextureData* scaled = nullptr;
    SharedTextureData* padded = nullptr;
    // Both results come back with a reference that belongs to the caller, which is why the test
    // releases each of them.
    t->CreateScaledAndPaddedData(&scaled, &padded);
    EXPECT_EQ(kTexFormatRGBA32, scaled->GetFormat()) << "decoded for the main texture";
    EXPECT_EQ(30, scaled->GetWidth()) << "its own size: this device takes any size without mips";
    EXPECT_EQ(32, t->GetGPUWidth());
    EXPECT_EQ(kTexFormatDXT1, padded->GetFormat());
    EXPECT_EQ(32, padded->GetWidth());
    EXPECT_EQ(32, padded->GetHeight());
    scaled->Release();
    padded->Release();
}

// Extraction still returns true and fills the target with 255, 0, 255, so callers carry on with an
// obvious colour. The second call repeats the result but not the message.
TEST_F(Texture2DTest, UndecodableFormatsExtractAsMagentaAndLogOnce)
{
    Texture2D* t = Make();
    ASSERT_TRUE(t->InitTexture(8, 8, kTexFormatATCRGB, Texture2D::kNoMipmap, 1, 1));
    Image out(8, 8, kTexFormatRGBA32);
    LogCapture log;
    EXPECT_TRUE(t->ExtractImageImpl(&out, ImageReference::kBlitCopy, false, 0));
    EXPECT_TRUE(t->ExtractImageImpl(&out, ImageReference::kBlitCopy, false, 0));
    EXPECT_EQ(255, out.GetImageData()[0]);
    EXPECT_EQ(0, out.GetImageData()[1]);
    EXPECT_EQ(255, out.GetImageData()[2]);
    EXPECT_EQ(1u, CountText(log.Text(), "cannot be decoded"));
}

// The limit drops levels from the top until the next step would go below 8. With a limit of 2, 256
// becomes 64 and its 9 levels become 7; 16 stops after one step at 8, leaving 4 of its 5 levels.
TEST_F(Texture2DTest, MasterLimitSkipsTopMipsButNeverBelowEight)
{
    Texture::SetMasterTextureLimit(2, false);
    struct Case { int size; int upSize; int upMips; };
    for (Case c : {Case{256, 64, 7}, Case{16, 8, 4}})
    {
        Texture2D* t = MakeFilled(c.size, c.size, kTexFormatRGBA32, Texture2D::kMipmapMask);
        m_Device.ClearCalls();
        t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        ASSERT_EQ(1u, m_Device.GetTextureUploads().size());
        EXPECT_EQ(c.upSize, m_Device.GetTextureUploads()[0].width);
        EXPECT_EQ(c.upMips, m_Device.GetTextureUploads()[0].mipCount);
    }
}

// Walks through the script-side calls in order on one texture; the later steps rely on the pixels
// and the readable state that the earlier ones left.
TEST_F(Texture2DTest, ScriptPixelAccess)
{
    Texture2D* t = MakeFilled(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap);
    const ColorRGBA32 red(255, 0, 0, 255);
    std::vector<ColorRGBA32> block(16, red);
    // Columns 6 to 9 would be needed, but the last is 7. The block is dropped as a whole, not
    // clipped, so pixel (6, 6) keeps its red of 6.
    t->SetPixels32(6, 6, 4, 4, 0, block.data());
    std::vector<ColorRGBA32> read(64);
    ASSERT_TRUE(t->GetPixels32(0, read.data(), 64));
    EXPECT_EQ(6, read[6 * 8 + 6].r) << "a block past the edge writes nothing";
    t->SetPixels32(4, 4, 4, 4, 0, block.data());
    ASSERT_TRUE(t->GetPixels32(0, read.data(), 64));
    EXPECT_EQ(255, read[7 * 8 + 7].r) << "a block inside is written";

    std::vector<ColorRGBA32> small(10);
    LogCapture log;
    EXPECT_FALSE(t->GetPixels32(0, small.data(), 10));
    EXPECT_EQ(1u, CountText(log.Text(), "GetPixels32 failed: insufficent pixel buffer size (10), must be at least 8 x 8"));
    // A negative count has to fail too; taken as unsigned it would look like a very large buffer.
    EXPECT_FALSE(t->GetPixels32(0, small.data(), -5));

    std::vector<ColorRGBA32> all(64, red);
    t->SetPixels32(0, all.data(), 64);
    EXPECT_EQ(1.0f, t->GetPixel(0, 3, 3).r);
    // The texture has one image, so index 3 is out of range. Since the pixels are red by now, r
    // would be 1 either way, and it is the log line that identifies the refused read.
    EXPECT_EQ(1.0f, t->GetPixel(3, 0, 0).r) << "an undefined image gives white";
    EXPECT_EQ(1u, CountText(log.Text(), "GetPixel called on an undefined image (valid values are 0 - 0"));

    // Not readable: the CPU copy goes with the upload, the guard logs once, reads give white.
    t->SetIsReadable(false);
    t->Apply(false, false);
    EXPECT_FALSE(t->HasTextureData());
    const ColorRGBAf a = t->GetPixel(0, 0, 0);
    // A second refused read on the same texture, so that the count of 1 below shows the message is
    // not repeated.
    t->GetPixel(0, 1, 1);
    EXPECT_EQ(ColorRGBAf(1, 1, 1, 1), a);
    EXPECT_EQ(1u, CountText(log.Text(), "is not readable, the texture memory can not be accessed from scripts"));
}

TEST_F(Texture2DTest, PixelWritesOfADegenerateTextureTouchNoByte)
{
    // A side of 0 holds no pixels, though every level counts as at least
    // 1 x 1: the whole-level and block writes, the write reference and the
    // 32-bit read of such a texture must leave its buffer (only the slack
    // after the image, 0xCD) alone.
    struct Case { int width, height, format, flags; };
    const Case cases[] = {
        {3, 0, kTexFormatAlpha8, Texture2D::kMipmapMask},
        {0, 5, kTexFormatRGBA32, Texture2D::kNoMipmap},
        {7, 0, kTexFormatRGBAFloat, Texture2D::kMipmapMask},
        {0, 0, kTexFormatRGB24, Texture2D::kNoMipmap},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
        Texture2D* t = Make();
        ASSERT_TRUE(t->InitTexture(c.width, c.height, c.format, c.flags, 1, -1));
        ASSERT_TRUE(t->HasTextureData());
        const SharedTextureData& data = *t->GetTextureData();
        // A snapshot of the whole allocation and not just of the image, since the image has no
        // bytes here and a stray write would land in the slack.
        const std::vector<uint8_t> before(data.GetData(), data.GetData() + data.GetAllocatedSize());
        ImageReference reference;
        EXPECT_FALSE(t->GetWriteImageReference(&reference, 0, 0));
        // The nominal size of level 0 with each side raised to at least 1: 3 x 0 gives 3, 0 x 5
        // gives 5, 0 x 0 gives 1. Passing this count means that the write cannot be turned down
        // merely for having the wrong number of colours.
        const int level = std::max(c.width, 1) * std::max(c.height, 1);
        std::vector<ColorRGBA32> colors(size_t(level), ColorRGBA32(1, 2, 3, 4));
        t->SetPixels32(0, colors.data(), level);
        t->SetPixels32(0, 0, 1, 1, 0, colors.data());
        EXPECT_EQ(before, std::vector<uint8_t>(data.GetData(), data.GetData() + data.GetAllocatedSize()));
    }
}

TEST_F(Texture2DTest, ALevelOnlyTheDeviceSizeHasIsNeitherWrittenNorRead)
{
    // 100 x 100 with mips on a device that wants powers of two: 8 mips for
    // the 128 x 128 device texture, 7 in the bytes. The eighth level's
    // offset is the end of the image: image 1 must stay as it is.
    m_Caps.SetNPOT(kNPOTRestricted);
    Texture2D* t = Make();
    ASSERT_TRUE(t->InitTexture(100, 100, kTexFormatRGBA32, Texture2D::kMipmapMask, 2, -1));
    ASSERT_EQ(8, t->GetMipmapCount());
    const SharedTextureData& data = *t->GetTextureData();
    // The first 16 bytes of image 1 are what a write to level 7 of image 0 would hit.
    const std::vector<uint8_t> image1(data.GetImageData(1), data.GetImageData(1) + 16);
    const ColorRGBAf red(1, 0, 0, 1);
    const ColorRGBA32 red32(255, 0, 0, 255);
    // Three ways to write the same missing level: a float block, a 32-bit block and the whole
    // level. Each has to check the level against the stored chain, not against GetMipmapCount.
    t->SetPixels(0, 0, 1, 1, 1, &red, 7, 0);
    t->SetPixels32(0, 0, 1, 1, 7, &red32);
    t->SetPixels32(7, &red32, 1);
    EXPECT_EQ(image1, std::vector<uint8_t>(data.GetImageData(1), data.GetImageData(1) + 16));
    ColorRGBA32 read;
    EXPECT_FALSE(t->GetPixels32(7, &read, 1));
    // Block reads of either image refuse the level too: image 0's would
    // read image 1's first pixel, image 1's the slack past the buffer.
    for (int image = 0; image < 2; image++)
    {
        ColorRGBAf readFloat(0.5f, 0.5f, 0.5f, 0.5f);
        EXPECT_FALSE(t->GetPixels(0, 0, 1, 1, 7, &readFloat, image)) << "image " << image;
        ColorRGBA32 readBytes(9, 9, 9, 9);
        EXPECT_FALSE(t->GetPixels(0, 0, 1, 1, 7, &readBytes, image)) << "image " << image;
    }
    // The last level the bytes hold is written and read.
    t->SetPixels(0, 0, 1, 1, 1, &red, 6, 0);
    ASSERT_TRUE(t->GetPixels32(6, &read, 1));
    EXPECT_EQ(red32, read);
    ColorRGBA32 block;
    ASSERT_TRUE(t->GetPixels(0, 0, 1, 1, 6, &block, 0));
    EXPECT_EQ(red32, block);

    // A block format keeps no slack: the level past its chain would be
    // decoded from the bytes after the buffer.
    m_Caps.SetNPOT(kNPOTRestricted, true);
    Texture2D* compressed = Make();
    ASSERT_TRUE(compressed->InitTexture(100, 100, kTexFormatDXT1, Texture2D::kMipmapMask, 1, -1));
    ASSERT_EQ(8, compressed->GetMipmapCount());
    ColorRGBA32 decoded;
    EXPECT_FALSE(compressed->GetPixels(0, 0, 1, 1, 7, &decoded, 0));
    // A copy down to one pixel picks the smallest level the bytes hold.
    std::vector<uint8_t> copy(64, 0xAB);
    compressed->ExtractCompressedImageInternal(copy.data(), 1, 1, 0);
}

TEST_F(Texture2DTest, MipRebuildStaysInsideAStoredChainShorterThanTheSize)
{
    // Images of 8 x 8 whose stored chain keeps two levels (320 bytes each,
    // a valid file): rebuilding writes level 1 of every image and never
    // reaches into the next image or past the buffer, for a 2D texture of
    // two images and a cube map's six faces.
    struct Case { int classID, images; };
    const Case cases[] = {{Texture2D::GetClassIDStatic(), 2}, {Cubemap::GetClassIDStatic(), 6}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.classID);
        // Makes either class from its ID and puts it in the fixture's list. Both can be handled as
        // Texture2D, as Cubemap derives from it.
        auto produce = [&]() {
            Texture2D* t = static_cast<Texture2D*>(Object::Produce(c.classID, 0, kMemBaseObject, kCreateObjectDefault));
            m_Textures.push_back(t);
            return t;
        };
        Texture2D* source = produce();
        source->SetName("tex");
        ASSERT_TRUE(source->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kMipmapMask, c.images, 2));
        dynamic_array<uint8_t> bytes = WriteTexture<false>(*source);
        // Level 0 takes 256 bytes and level 1 takes 64, together 320. A third level would start at
        // offset 320, which is the first byte of the next image.
        const uint32_t imageSize = 8 * 8 * 4 + 4 * 4 * 4;
        const uint32_t fullSize = source->GetTextureData()->GetImageSize();
        Put32(bytes, kOffImageSize, imageSize);
        // Has to be the number of images times the new image size, 640 or 1920, or the load would
        // refuse the texture.
        Put32(bytes, kOffByteCount, c.images * imageSize);
        // Drops the surplus at the end of the pixels in one piece, not image by image. The pixels
        // may end up in other images that way, which does not matter: level 0 is cleared below and
        // level 1 is rebuilt.
        bytes.erase(bytes.begin() + kOffPixels + c.images * imageSize, bytes.begin() + kOffPixels + c.images * fullSize);
        Texture2D* t = produce();
        ReadTexture<false>(bytes, *t);
        ASSERT_TRUE(t->HasTextureData());
        ASSERT_EQ(imageSize, t->GetTextureData()->GetImageSize());
        for (int image = 0; image < c.images; image++)
        {
            ImageReference level0;
            ASSERT_TRUE(t->GetWriteImageReference(&level0, image, 0));
            // Gives each image its own red, 10, 30, 50 and so on. A rebuild that ran over into the
            // next image would leave the wrong value there.
            level0.ClearImage(ColorRGBA32(uint8_t(10 + 20 * image), 0, 0, 255));
        }
        t->RebuildMipMap();
        for (int image = 0; image < c.images; image++)
        {
            SCOPED_TRACE(image);
            const uint8_t* pixels = t->GetTextureData()->GetImageData(image);
            EXPECT_EQ(10 + 20 * image, pixels[0]) << "level 0 kept";
            // Offset 256 is the first pixel of level 1. Averaging a single colour gives the same
            // colour, so no rounding has to be allowed for.
            EXPECT_EQ(10 + 20 * image, pixels[8 * 8 * 4]) << "level 1 rebuilt";
        }
    }
}

TEST_F(Texture2DTest, ATextureWhosePixelsAreNotInMemoryRebuildsNoMips)
{
    // Stored without inline bytes (they would come from a resource file): the
    // texture holds its sizes but no buffer, and a rebuild after its load
    // and upload touches nothing, for a 2D texture and a cube map.
    for (int classID : {Texture2D::GetClassIDStatic(), Cubemap::GetClassIDStatic()})
    {
        SCOPED_TRACE(classID);
        Texture2D* source = static_cast<Texture2D*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
        m_Textures.push_back(source);
        source->SetName("tex");
        // A cube map needs its six faces, a 2D texture has one image. With -1 the whole mip chain
        // is made, so there would be levels to rebuild if the pixels were present.
        ASSERT_TRUE(source->InitTexture(8, 8, kTexFormatARGB16, Texture2D::kMipmapMask, classID == Texture2D::GetClassIDStatic() ? 1 : 6, -1));
        dynamic_array<uint8_t> bytes = WriteTexture<false>(*source);
        // All images have to be counted, as the cut must end exactly where the words behind the
        // pixels begin.
        const uint32_t stored = source->GetTextureData()->GetImageSize() * source->GetTextureData()->GetImageCount();
        Put32(bytes, kOffByteCount, 0);
        bytes.erase(bytes.begin() + kOffPixels, bytes.begin() + kOffPixels + stored);
        Texture2D* t = static_cast<Texture2D*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
        m_Textures.push_back(t);
        ReadTexture<false>(bytes, *t);
        ASSERT_TRUE(t->HasTextureData());
        EXPECT_FALSE(t->GetTextureData()->HasData());
        EXPECT_EQ(8, t->GetDataWidth());
        t->AwakeFromLoad(kDidLoadFromDisk);
        t->RebuildMipMap();
        // After the upload the texture may have dropped its data object or kept it without a
        // buffer. Either is fine, as long as the rebuild did not create one.
        EXPECT_TRUE(t->GetTextureData() == nullptr || !t->GetTextureData()->HasData());
    }
}

TEST_F(Texture2DTest, AStoredCubeMapWhoseFacesAreNotSquareRefusesTheEdgeFixUp)
{
    // The fix-up's working copies are sized from the width alone: a damaged
    // file's 8 x 2 faces (a wide strip, at its worst) are refused untouched.
    Cubemap* source = static_cast<Cubemap*>(Object::Produce(Cubemap::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Textures.push_back(source);
    source->SetName("tex");
    ASSERT_TRUE(source->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kMipmapMask));
    dynamic_array<uint8_t> bytes = WriteTexture<false>(*source);
    // The load still succeeds: the stored image size is now larger than 8 x 2 needs, and only one
    // that is too small is refused. The byte count still matches, so the shape has to be checked
    // by FixupEdges itself.
    Put32(bytes, kOffHeight, 2);
    Cubemap* t = static_cast<Cubemap*>(Object::Produce(Cubemap::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Textures.push_back(t);
    ReadTexture<false>(bytes, *t);
    ASSERT_TRUE(t->HasTextureData());
    ASSERT_EQ(2, t->GetDataHeight());
    for (int face = 0; face < 6; face++)
    {
        ImageReference level0;
        ASSERT_TRUE(t->GetWriteImageReference(&level0, face, 0));
        // Reds of 0, 40, 80 up to 200 differ from face to face, so any blending across an edge
        // would change the bytes compared below.
        level0.ClearImage(ColorRGBA32(uint8_t(40 * face), 0, 0, 255));
    }
    const SharedTextureData& data = *t->GetTextureData();
    const std::vector<uint8_t> before(data.GetData(), data.GetData() + data.GetDataSize());
    LogCapture log;
    t->FixupEdges(1);
    EXPECT_EQ(1u, CountText(log.Text(), "Cubemap faces must be square"));
    EXPECT_EQ(before, std::vector<uint8_t>(data.GetData(), data.GetData() + data.GetDataSize()));
}

// Loading sends the texture to the device, Apply updates it there, and after an unload it has to
// be sent in full again. The 2 in the flags follows this: it is set in the first and third upload
// and missing in the second.
TEST_F(Texture2DTest, UploadFlagSequence)
{
    Texture2D* t = Make();
    ASSERT_TRUE(t->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kDeviceUploadFlag4, 1, 1));
    // InitTexture comes before this line, so the list below holds only the uploads of the four
    // steps that follow.
    m_Device.ClearCalls();
    t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    t->Apply(false, false);
    t->UnloadFromGfxDevice(false);
    t->UploadToGfxDevice();
    std::vector<unsigned> flags;
    for (const GfxDeviceNull::TextureUpload& u : m_Device.GetTextureUploads())
        flags.push_back(u.flags);
    EXPECT_EQ((std::vector<unsigned>{3 | 4 | 16, 1 | 4 | 16, 3 | 4 | 16}), flags);
    EXPECT_EQ(1, CountCalls("DeleteTexture("));
}

// Passing true as the second argument of Apply gives up the pixels in memory after the upload. The
// device then holds the only copy, so a new master limit must neither delete nor resend it:
// nothing would be left to upload again.
TEST_F(Texture2DTest, NoLongerReadableTexturesStayOnTheDevice)
{
    Texture2D* t = MakeFilled(16, 16, kTexFormatRGBA32, Texture2D::kMipmapMask);
    t->Apply(false, true);
    EXPECT_FALSE(t->HasTextureData());
    EXPECT_FALSE(t->CanReuploadDataToGfxDevice());
    m_Device.ClearCalls();
    Texture::SetMasterTextureLimit(1, true);
    EXPECT_EQ(0, CountCalls("DeleteTexture(" + std::to_string(t->GetTextureID().m_ID) + ")"));
    EXPECT_EQ(0, CountCalls("UploadTexture2D(" + std::to_string(t->GetTextureID().m_ID) + ","));
}

TEST_F(Texture2DTest, ReadPixelsClipsTheSourceRectangle)
{
    Texture2D* t = MakeFilled(100, 4, kTexFormatARGB32, Texture2D::kNoMipmap);
    m_Device.ClearCalls();
    LogCapture log;
    m_Device.BeginFrame();
    // The source starts at -10 and is 100 wide, so it ends at 90. Clipped at 0, a width of 90
    // remains, which is what the device is asked for.
    t->ReadPixels(0, -10, 0, 100, 4, 0, 0, false, false);
    m_Device.EndFrame();
    EXPECT_EQ(1, CountCalls("ReadbackImage(ptr,0,0,90,4,0,0)"));
    // The target column is 100, but a texture 100 wide ends at column 99. This is reported and not
    // clipped, unlike the source rectangle.
    t->ReadPixels(0, 0, 0, 10, 10, 100, 0, false, false);
    EXPECT_EQ(1u, CountText(log.Text(), "Trying to read pixels out of bounds"));
    t->ReadPixels(0, 0, 0, -1, 10, 0, 0, false, false);
    EXPECT_EQ(1u, CountText(log.Text(), "Negative read pixels rectangle width|height"));
    Texture2D* rgba = MakeFilled(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap);
    rgba->ReadPixels(0, 0, 0, 4, 4, 0, 0, false, false);
    EXPECT_EQ(1u, CountText(log.Text(), "Unsupported texture format for ReadPixels - needs to be ARGB32, RGB24, RGBAFloat, ARGBFloat or RGBAHalf"));
}
