// The PNG and JPEG codec against files made here with libpng and libjpeg:
// every PNG colour type the decoder must turn into four bytes a pixel, the
// CRC policy, JPEG row order and truncation, the fallback picture for data
// that is no image, the decode budget, the DXT path, and the encoders' output
// (read back with the libraries, and the JPEG buffer's callback order).
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Graphics/DXTDecompression.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Testing/FuzzSeedWriter.h"

namespace
{
    // Describes one fixture PNG for MakePNG. The defaults give a 4 x 2, 8-bit RGB file without
    // interlacing, so a test sets only the fields it cares about.
    struct PngSpec
    {
        int width = 4;
        int height = 2;
        int colorType = PNG_COLOR_TYPE_RGB;
        int bitDepth = 8;
        int interlace = PNG_INTERLACE_NONE;
        // Left empty, palette and trns write no PLTE or tRNS chunk.
        std::vector<png_color> palette;
        // One alpha byte per palette entry, from entry 0 on; entries past the end of the list stay
        // opaque.
        std::vector<uint8_t> trns;
        // The value for the gAMA chunk; 0 means that the file gets no such chunk.
        double gamma = 0;
    };

    // The libpng write callback. The io pointer is the vector that MakePNG registered, and libpng
    // hands over its pieces in file order, so appending them builds the file.
    void AppendWrite(png_structp png, png_bytep data, png_size_t length)
    {
        std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
        out->insert(out->end(), data, data + length);
    }
    // A real function rather than null: for a null flush callback libpng falls back to its own,
    // which treats the io pointer as a FILE*, and here that pointer is a vector.
    void NoFlush(png_structp) {}

    // rows: the file's rows top first, packed as the colour type and depth store them.
    std::vector<uint8_t> MakePNG(const PngSpec& spec, const std::vector<std::vector<uint8_t>>& rows)
    {
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // The write struct was made with null handlers, so a libpng error prints its message and
        // jumps back here. The fixture then records a test failure and returns an empty file,
        // which the calling test goes on with.
        if (setjmp(png_jmpbuf(png)))
        {
            png_destroy_write_struct(&png, &info);
            ADD_FAILURE() << "fixture PNG failed";
            return {};
        }
        png_set_write_fn(png, &out, AppendWrite, NoFlush);
        // The header is set before the palette because png_set_PLTE checks the number of entries
        // against the colour type and bit depth stored here.
        png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType, spec.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        if (!spec.palette.empty())
            png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
        if (!spec.trns.empty())
            png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
        if (spec.gamma != 0)
            png_set_gAMA(png, info, spec.gamma);
        // png_set_rows keeps the pointers and copies no pixels, so this vector and the caller's
        // rows must stay alive until png_write_png has returned. The casts are there because
        // libpng takes non-const rows.
        std::vector<png_bytep> pointers;
        for (const std::vector<uint8_t>& row : rows)
            pointers.push_back(const_cast<png_bytep>(row.data()));
        png_set_rows(png, info, pointers.data());
        // The identity transform writes the bytes as given: 16-bit samples must already be high
        // byte first, and 1-bit pixels packed from the top bit down. For an interlaced spec libpng
        // picks the passes out of the same full rows, so callers need not prepare them
        // differently.
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        png_destroy_write_struct(&png, &info);
        return out;
    }

    // Compresses tightly packed RGB rows with libjpeg's own memory destination instead of the
    // engine's, so that the decoder tests do not depend on the encoder under test. Errors go to
    // the standard manager, which ends the process; arguments must therefore be valid for the
    // library.
    std::vector<uint8_t> MakeJPEG(int width, int height, const std::vector<uint8_t>& rgbTopFirst, int quality, bool progressive = false)
    {
        std::vector<uint8_t> out;
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        // A null buffer and size 0 make jpeg_mem_dest allocate the memory itself and replace it by
        // a larger block as the file grows.
        unsigned char* mem = nullptr;
        unsigned long memSize = 0;
        jpeg_mem_dest(&cinfo, &mem, &memSize);
        cinfo.image_width = width;
        cinfo.image_height = height;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        // jpeg_set_defaults derives the file's colour space from in_color_space, so the input
        // description comes before it, and the quality and progression settings come after it or
        // they would be reset.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        // Replaces the single scan by the library's standard progressive script, which gives the
        // file an FF C2 frame header instead of FF C0.
        if (progressive)
            jpeg_simple_progression(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height)
        {
            // next_scanline is advanced by jpeg_write_scanlines, so it serves as both the loop
            // counter and the row index.
            JSAMPROW row = const_cast<JSAMPROW>(&rgbTopFirst[cinfo.next_scanline * width * 3]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        // mem and memSize hold their final values after jpeg_finish_compress and not before.
        // Destroying the compressor does not release this block, hence the copy and the separate
        // free.
        out.assign(mem, mem + memSize);
        jpeg_destroy_compress(&cinfo);
        free(mem);
        return out;
    }

    // A progressive file cut after its first scan's header, its frame
    // header changed to claim side x side pixels; empty without the markers.
    std::vector<uint8_t> CutProgressiveHeaderClaiming(std::vector<uint8_t> file, int side)
    {
        // A string copy gives a search for two-byte sequences. FF C2 starts a progressive frame
        // header and FF DA a scan header; a baseline file has no FF C2 and comes back empty.
        const std::string text(file.begin(), file.end());
        const size_t sof = text.find("\xFF\xC2");
        const size_t sos = text.find("\xFF\xDA");
        if (sof == std::string::npos || sos == std::string::npos)
            return {};
        // After the two marker bytes come a two-byte length and one byte of sample precision, so
        // the height lies at offset 5 and the width at offset 7, both high byte first. A side of
        // 4000 is written as 0x0F 0xA0.
        file[sof + 5] = uint8_t(side >> 8);
        file[sof + 6] = uint8_t(side & 0xFF);
        file[sof + 7] = uint8_t(side >> 8);
        file[sof + 8] = uint8_t(side & 0xFF);
        // The scan header's length field counts itself but not the marker, so the header ends at
        // sos + 2 + length. The first progressive scan here covers three components and has length
        // 12, which cuts the file at sos + 14, before the first coded byte.
        file.resize(sos + 2 + ((size_t(file[sos + 2]) << 8) | file[sos + 3]));
        return file;
    }

    // Top half red, bottom half blue.
    std::vector<uint8_t> RedOverBlue(int width, int height)
    {
        // The vector starts zeroed. Rows below height / 2 are red and the rest blue, so with a
        // height of 16 rows 0 to 7 are red. Tests look at the outer rows, away from the colour
        // edge that lossy coding blurs.
        std::vector<uint8_t> rgb(width * height * 3);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
            {
                uint8_t* p = &rgb[(y * width + x) * 3];
                p[0] = y < height / 2 ? 255 : 0;
                p[2] = y < height / 2 ? 0 : 255;
                p[1] = 0;
            }
        return rgb;
    }

    // Noise (large files) in a bright top half and a dark bottom half (rows
    // that can be told apart after lossy coding).
    std::vector<uint8_t> NoiseHalves(int width, int height)
    {
        // The fixed seed makes every run produce the same bytes, so file sizes that tests rely on
        // do not vary between runs.
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        uint32_t seed = 1;
        for (size_t i = 0; i < rgb.size(); i++)
        {
            // The top 6 bits of the generator give noise from 0 to 63. Bright samples then lie in
            // 190 to 253, which cannot overflow a byte, and dark ones in 0 to 63.
            const uint8_t noise = uint8_t((seed = seed * 1664525u + 1013904223u) >> 26);
            // i / 3 / width is the row of sample i. Row averages come out near 221 and 31, which
            // is why the tests can use 170 and 60 as limits after lossy coding.
            rgb[i] = i / 3 / width < size_t(height) / 2 ? 190 + noise : noise;
        }
        return rgb;
    }
    double RowMean(const std::vector<uint8_t>& rgb, int width, int row)
    {
        // Averages all three channels over a whole row, so the noise and the coding errors of
        // single samples cancel out. The row is counted in buffer order, whichever way up the
        // picture is stored.
        double sum = 0;
        for (int i = 0; i < width * 3; i++)
            sum += rgb[size_t(row) * width * 3 + i];
        return sum / (width * 3);
    }

    // What libpng itself makes of an encoded file, as RGBA top row first.
    bool ReadBackPNG(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, int& width, int& height, int* colorType = nullptr)
    {
        // Uses libpng's simplified API, not PngDecoder, so an error shared by the engine's encoder
        // and decoder cannot hide. The API wants a zeroed structure with the version filled in.
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, data, size))
            return false;
        // At this point format still describes the file itself; the assignment below overwrites it
        // with the wanted output layout. Just the alpha flag is looked at, so a grey file would be
        // reported as RGB.
        if (colorType != nullptr)
            *colorType = (image.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
        image.format = PNG_FORMAT_RGBA;
        // PNG_IMAGE_SIZE is computed from the format, so it must follow the change to RGBA. A 3 x
        // 2 image needs 3 x 2 x 4 = 24 bytes.
        rgba.resize(PNG_IMAGE_SIZE(image));
        width = image.width;
        height = image.height;
        // A row stride of 0 means tightly packed rows, top row first. No background colour is
        // needed because the output keeps its alpha.
        return png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
    }

    // Fixture for the codec tests. The decode budget is set through a free function and outlasts a
    // test, so TearDown puts the default back even when an ASSERT has left the test early.
    class ImageConversionTest : public TextureDeviceTest
    {
    protected:
        void TearDown() override
        {
            SetImageDecodeByteBudget(kDefaultImageDecodeByteBudget);
            TextureDeviceTest::TearDown();
        }
        // The texture's level 0 bytes.
        static const uint8_t* Pixels(Texture2D& texture) { return texture.GetTextureData()->GetData(); }
        // Checks that a texture holds the fallback picture: 8 x 8 RGB24 with exactly the bytes of
        // kDummyErrorImage, compared in storage order without a flip. A failed ASSERT leaves this
        // helper but not the test that called it.
        void ExpectErrorPicture(Texture2D& texture, const std::string& what)
        {
            // Stops here if there is no data, because Pixels follows the data pointer without a
            // check.
            ASSERT_TRUE(texture.HasTextureData()) << what;
            EXPECT_EQ(kTexFormatRGB24, texture.GetTextureFormat()) << what;
            EXPECT_EQ(8, texture.GetDataWidth()) << what;
            EXPECT_EQ(8, texture.GetDataHeight()) << what;
            EXPECT_EQ(0, memcmp(kDummyErrorImage, Pixels(texture), sizeof(kDummyErrorImage))) << what;
        }
    };
}

// Builds each file with MakePNG and loads it through the full texture path. Checking two opposite
// corners catches both a missing vertical flip and a wrong pixel stride.
TEST_F(ImageConversionTest, PngColourTypesDecodeToARGB32WithTheTopRowLast)
{
    // Each file is 4 x 2; expected holds the ARGB of the top-left and the
    // bottom-right pixel of the picture.
    struct Case
    {
        const char* what;
        PngSpec spec;
        std::vector<std::vector<uint8_t>> rows;
        // Both corners are in ARGB byte order, alpha first, while the rows above are in the file's
        // own order.
        uint8_t topLeft[4];
        uint8_t bottomRight[4];
    };
    PngSpec rgb;
    // At 1 bit a pixel the four pixels of a row fit in the top half of one byte: 0x80 sets the
    // first pixel and 0x10 the fourth.
    PngSpec grey1;
    grey1.colorType = PNG_COLOR_TYPE_GRAY;
    grey1.bitDepth = 1;
    PngSpec palette;
    // The depth stays 8, so each row byte is one palette index. The single tRNS byte makes index 0
    // transparent, and index 1 keeps alpha 255.
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = { { 255, 0, 0 }, { 0, 200, 0 } };
    palette.trns = { 0 };
    PngSpec rgba16;
    // Each pixel takes 8 bytes, high byte first, so a row is 32 bytes. The first pixel's red
    // 0xABCD becomes 0xAB and its alpha 0x9ABC becomes 0x9A.
    rgba16.colorType = PNG_COLOR_TYPE_RGBA;
    rgba16.bitDepth = 16;
    PngSpec greyAlpha;
    greyAlpha.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    PngSpec interlaced = rgb;
    interlaced.interlace = PNG_INTERLACE_ADAM7;
    const Case cases[] = {
        { "RGB without alpha gets alpha 255", rgb, { { 10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 50, 60 } },
          { 255, 10, 20, 30 }, { 255, 40, 50, 60 } },
        { "grey 1-bit is expanded to full RGB", grey1, { { 0x80 }, { 0x10 } }, { 255, 255, 255, 255 }, { 255, 255, 255, 255 } },
        { "palette with tRNS gives alpha", palette, { { 0x00, 0x00, 0x00, 0x00 }, { 0, 0, 0, 1 } }, { 0, 255, 0, 0 }, { 255, 0, 200, 0 } },
        { "16-bit channels keep their high byte", rgba16,
          { { 0xAB, 0xCD, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
            std::vector<uint8_t>(32, 0xFF) },
          { 0x9A, 0xAB, 0x12, 0x56 }, { 255, 255, 255, 255 } },
        { "grey with alpha becomes RGB with alpha", greyAlpha, { { 77, 128, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0, 99, 255 } },
          { 128, 77, 77, 77 }, { 255, 99, 99, 99 } },
        { "interlaced decodes like the plain file", interlaced,
          { { 10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 50, 60 } }, { 255, 10, 20, 30 }, { 255, 40, 50, 60 } },
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> file = MakePNG(c.spec, c.rows);
        Texture2D* texture = Make();
        // Starts false so that the load has to set it. The return value alone is not enough: the
        // load also returns true when it puts in the fallback picture.
        bool decoded = false;
        ASSERT_TRUE(LoadMemoryBufferIntoTexture(*texture, file.data(), file.size(), kLoadImageUncompressed, false, &decoded)) << c.what;
        EXPECT_TRUE(decoded) << c.what;
        ASSERT_EQ(kTexFormatARGB32, texture->GetTextureFormat()) << c.what;
        ASSERT_EQ(4, texture->GetDataWidth()) << c.what;
        ASSERT_EQ(2, texture->GetDataHeight()) << c.what;
        const uint8_t* pixels = Pixels(*texture);
        // Engine images are bottom-up: the picture's top row is row 1.
        EXPECT_EQ(0, memcmp(c.topLeft, pixels + 4 * 4, 4)) << c.what << ": top left";
        // The picture's bottom row is stored first, so its fourth pixel starts at byte 3 * 4 = 12;
        // the top row begins after one row of 4 * 4 = 16 bytes.
        EXPECT_EQ(0, memcmp(c.bottomRight, pixels + 3 * 4, 4)) << c.what << ": bottom right";
    }
}

// Drives PngDecoder directly instead of through a texture. One-pixel files make the row order
// irrelevant, so that just the channel order and the gamma arithmetic are tested.
TEST_F(ImageConversionTest, PngOtherLayoutsAndGammaFollowTheFile)
{
    PngSpec rgb;
    rgb.width = 1;
    rgb.height = 1;
    const std::vector<uint8_t> file = MakePNG(rgb, { { 10, 20, 30 } });
    struct Layout { int format; uint8_t expected[4]; };
    const Layout layouts[] = { { kTexFormatRGBA32, { 10, 20, 30, 255 } }, { kTexFormatBGRA32, { 30, 20, 10, 255 } },
                               { kTexFormatARGB32, { 255, 10, 20, 30 } } };
    for (const Layout& layout : layouts)
    {
        // A new decoder for each layout, so no error or position is carried over from the previous
        // one.
        PngDecoder decoder;
        decoder.SetData(file.data(), file.size());
        uint8_t out[4] = {};
        decoder.DecodePixelsImpl(out, 4, true, layout.format);
        EXPECT_FALSE(decoder.HasError()) << layout.format;
        EXPECT_EQ(0, memcmp(layout.expected, out, 4)) << layout.format;
    }
    // A refused layout is an error like any other: HasError turns true and the width reads 0
    // afterwards, although the header had been valid.
    PngDecoder refused;
    refused.SetData(file.data(), file.size());
    uint8_t out[4] = {};
    refused.DecodePixelsImpl(out, 4, true, kTexFormatRGB24);
    EXPECT_TRUE(refused.HasError()) << "PNG decodes to four bytes a pixel only";
    EXPECT_EQ(0, refused.GetWidth());

    // gAMA: corrected for a screen gamma of 2.0.
    for (double fileGamma : { 1 / 2.2, 1.0 })
    {
        PngSpec grey;
        grey.width = 1;
        grey.height = 1;
        grey.colorType = PNG_COLOR_TYPE_GRAY;
        grey.gamma = fileGamma;
        const std::vector<uint8_t> greyFile = MakePNG(grey, { { 128 } });
        PngDecoder decoder;
        decoder.SetData(greyFile.data(), greyFile.size());
        uint8_t pixel[4] = {};
        decoder.DecodePixelsImpl(pixel, 4, false, kTexFormatRGBA32);
        // The exponent is 1 / (file gamma x 2.0). For 1 / 2.2 it is 1.1 and grey 128 becomes about
        // 119.5; for 1.0 it is 0.5 and the result is about 180.7. The tolerance of 1.5 covers
        // rounding to whole bytes.
        const double expected = 255.0 * std::pow(128 / 255.0, 1.0 / (fileGamma * 2.0));
        EXPECT_NEAR(expected, pixel[0], 1.5) << fileGamma;
        // The file has no alpha, so it is filled with 255, and the gamma correction must leave it
        // alone.
        EXPECT_EQ(255, pixel[3]);
    }
}

TEST_F(ImageConversionTest, ABadChunkCrcLoadsUnlessCrcsAreChecked)
{
    PngSpec rgb;
    std::vector<uint8_t> file = MakePNG(rgb, { std::vector<uint8_t>(12, 50), std::vector<uint8_t>(12, 60) });
    const std::string text(file.begin(), file.end());
    // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The length, high
    // byte first, is thus read from just before the type name, and the CRC starts at idat + 4 +
    // length.
    const size_t idat = text.find("IDAT");
    ASSERT_NE(std::string::npos, idat);
    const uint32_t length = (uint32_t(file[idat - 4]) << 24) | (file[idat - 3] << 16) | (file[idat - 2] << 8) | file[idat - 1];
    // XOR with a non-zero value is certain to change the CRC byte. The compressed data stays
    // intact, so the pixels can still be decoded correctly.
    file[idat + 4 + length] ^= 0x5A;

    Texture2D* texture = Make();
    bool decoded = false;
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*texture, file.data(), file.size(), kLoadImageUncompressed, false, &decoded));
    EXPECT_TRUE(decoded);
    EXPECT_EQ(4, texture->GetDataWidth());
    // Byte 0 is the alpha of ARGB32, so byte 1 is the red of the first stored row, which is the
    // picture's bottom row of 60s.
    EXPECT_EQ(60, Pixels(*texture)[1]) << "the data is used";

    PngDecoder checked;
    // Checking is switched on before SetData, so it already holds when the chunks are read. The
    // error is looked for after decoding, because the bad CRC sits behind the image data.
    checked.SetComputeCrc(true);
    checked.SetData(file.data(), file.size());
    std::vector<uint8_t> out(4 * 2 * 4);
    checked.DecodePixelsImpl(out.data(), 16, true, kTexFormatRGBA32);
    EXPECT_TRUE(checked.HasError());
}

TEST_F(ImageConversionTest, JpegLoadsAsRGB24WithTheFirstDecodedRowAtTheBottom)
{
    const std::vector<uint8_t> file = MakeJPEG(16, 16, RedOverBlue(16, 16), 95);
    Texture2D* texture = Make();
    bool decoded = false;
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*texture, file.data(), file.size(), kLoadImageUncompressed, false, &decoded));
    EXPECT_TRUE(decoded);
    ASSERT_EQ(kTexFormatRGB24, texture->GetTextureFormat());
    const uint8_t* pixels = Pixels(*texture);
    // The last of 16 rows starts at 15 x 16 x 3 = 720 bytes. The limits of 200 and 60 leave room
    // for JPEG's colour loss.
    const uint8_t* lastRow = pixels + 15 * 16 * 3;
    EXPECT_GT(lastRow[0], 200) << "red on top of the picture is the last row";
    EXPECT_LT(lastRow[2], 60);
    EXPECT_LT(pixels[0], 60) << "blue at the bottom is the first row";
    EXPECT_GT(pixels[2], 200);

    // All five layouts of the decoder.
    struct Layout { int format; int bytes; int red; int blue; };
    // bytes is the pixel size, and red and blue are the offsets of those channels in a pixel.
    const Layout layouts[] = { { kTexFormatRGB24, 3, 0, 2 }, { kTexFormatBGR24, 3, 2, 0 }, { kTexFormatRGBA32, 4, 0, 2 },
                               { kTexFormatARGB32, 4, 1, 3 }, { kTexFormatBGRA32, 4, 2, 0 } };
    for (const Layout& layout : layouts)
    {
        JpegDecoder decoder;
        decoder.SetData(file.data(), file.size());
        std::vector<uint8_t> out(16 * 16 * layout.bytes);
        // With false as the third argument the picture's top row comes first, so the first pixel
        // of the output is red; the texture load above stores it the other way up.
        decoder.DecodePixelsImpl(out.data(), 16 * layout.bytes, false, layout.format);
        ASSERT_FALSE(decoder.HasError()) << layout.format;
        EXPECT_GT(out[layout.red], 200) << layout.format;
        EXPECT_LT(out[layout.blue], 60) << layout.format;
    }
}

TEST_F(ImageConversionTest, DataThatIsNoImageGivesTheQuestionMarkAndTrue)
{
    const std::vector<uint8_t> png = MakePNG(PngSpec(), { std::vector<uint8_t>(12, 1), std::vector<uint8_t>(12, 2) });
    const std::vector<uint8_t> jpeg = MakeJPEG(16, 16, RedOverBlue(16, 16), 90);
    struct Case { const char* what; std::vector<uint8_t> bytes; };
    // A PNG starts with an 8-byte signature, then 8 bytes of length and type before the 13-byte
    // header data, so 20 bytes end after the width. Cutting 20 bytes off the end removes the
    // 12-byte IEND chunk, the IDAT's CRC and 4 bytes of compressed data. The JPEG's first 20 bytes
    // are its start marker and the 18-byte JFIF segment.
    const Case cases[] = {
        { "empty", {} },
        { "unknown first byte", { 'G', 'I', 'F', '8', '9', 'a', 0, 0 } },
        { "PNG signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8) },
        { "PNG cut in its header", std::vector<uint8_t>(png.begin(), png.begin() + 20) },
        { "PNG cut in its data", std::vector<uint8_t>(png.begin(), png.end() - 20) },
        { "0xFF then junk", { 0xFF, 0x00, 0x12, 0x34 } },
        { "JPEG without its frame header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20) },
    };
    for (const Case& c : cases)
    {
        Texture2D* texture = Make();
        // Starts true so that the load has to clear it; it is the caller's sign that the texture
        // holds the fallback picture and not the file's.
        bool decoded = true;
        // The empty case passes a null pointer with size 0, which the load must accept.
        EXPECT_TRUE(LoadMemoryBufferIntoTexture(*texture, c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(),
            kLoadImageUncompressed, false, &decoded)) << c.what;
        EXPECT_FALSE(decoded) << c.what;
        ExpectErrorPicture(*texture, c.what);
    }
}

TEST_F(ImageConversionTest, ATruncatedJpegDecodesWithTheMarkerAppended)
{
    // Noise makes a file of several fills; the cut leaves its end unread.
    const std::vector<uint8_t> rgb = NoiseHalves(256, 256);
    std::vector<uint8_t> file = MakeJPEG(256, 256, rgb, 100);
    // Keeps the fixture honest: quality and noise must give a file larger than one fill of the
    // source manager.
    ASSERT_GT(file.size(), kJpegInputBufferSize);
    // A third of the file is removed, so the coded data stops in the middle of the image with no
    // end marker of its own.
    file.resize(file.size() * 2 / 3);
    JpegDecoder decoder;
    decoder.SetData(file.data(), file.size());
    ASSERT_FALSE(decoder.HasError());
    std::vector<uint8_t> out(256 * 256 * 3, 0xEE);
    // The top row comes first here, so row 0 belongs to the bright half that lies before the cut.
    decoder.DecodePixelsImpl(out.data(), 256 * 3, false, kTexFormatRGB24);
    EXPECT_FALSE(decoder.HasError());
    EXPECT_EQ(256, decoder.GetWidth());
    EXPECT_GT(RowMean(out, 256, 0), 170) << "the rows before the cut are decoded";

    // The source manager itself: a short read is followed by FF D9.
    struct Source { std::vector<uint8_t> bytes; size_t at = 0; } source;
    source.bytes = { 1, 2, 3 };
    ImageUserContext context;
    context.readData = &source;
    // A lambda without captures converts to the plain function pointer; its position in the data
    // lives in Source, reached through readData. Once everything has been read it returns 0.
    context.readFunc = [](void* data, void* buffer, size_t size) -> size_t {
        Source& s = *static_cast<Source*>(data);
        const size_t n = std::min(size, s.bytes.size() - s.at);
        memcpy(buffer, s.bytes.data() + s.at, n);
        s.at += n;
        return n;
    };
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    // The decompressor must exist first, because the source manager takes its buffer from the
    // decompressor's permanent pool. The context has to outlive the reads that go through it.
    jpeg_user_src(&cinfo, &context);
    // Calls the fill routine directly, as libjpeg does when it runs out of input. Three bytes are
    // delivered and two marker bytes added, which makes 5.
    ASSERT_TRUE(cinfo.src->fill_input_buffer(&cinfo));
    ASSERT_EQ(5u, cinfo.src->bytes_in_buffer);
    const uint8_t expected[5] = { 1, 2, 3, 0xFF, 0xD9 };
    EXPECT_EQ(0, memcmp(expected, cinfo.src->next_input_byte, 5));
    ASSERT_TRUE(cinfo.src->fill_input_buffer(&cinfo));
    EXPECT_EQ(2u, cinfo.src->bytes_in_buffer) << "an empty read gives the marker alone";
    jpeg_destroy_decompress(&cinfo);
}

TEST_F(ImageConversionTest, HeadersAboveTheDecodeBudgetGetTheErrorPicture)
{
    const std::vector<uint8_t> png = MakePNG(PngSpec(), { std::vector<uint8_t>(12, 1), std::vector<uint8_t>(12, 2) });
    const std::vector<uint8_t> jpeg = MakeJPEG(16, 16, RedOverBlue(16, 16), 90);
    // The 4 x 2 PNG needs 4 x 2 x 4 = 32 bytes, so 31 is the largest budget that refuses it. The
    // 16 x 16 JPEG is far above it.
    SetImageDecodeByteBudget(4 * 2 * 4 - 1);
    for (const std::vector<uint8_t>* file : { &png, &jpeg })
    {
        Texture2D* texture = Make();
        bool decoded = true;
        EXPECT_TRUE(LoadMemoryBufferIntoTexture(*texture, file->data(), file->size(), kLoadImageUncompressed, false, &decoded));
        EXPECT_FALSE(decoded);
        // The loop runs over pointers, so comparing addresses tells which file a failure belongs
        // to.
        ExpectErrorPicture(*texture, file == &png ? "PNG" : "JPEG");
    }
    SetImageDecodeByteBudget(4 * 2 * 4);
    PngDecoder fits;
    fits.SetData(png.data(), png.size());
    EXPECT_FALSE(fits.HasError()) << "exactly the budget is accepted";

    // A JPEG header of a few hundred bytes may claim 16000 x 16000.
    SetImageDecodeByteBudget(kDefaultImageDecodeByteBudget);
    std::vector<uint8_t> huge = jpeg;
    const std::string text(huge.begin(), huge.end());
    // FF C0 starts a baseline frame header, laid out like the progressive one: height at offset 5,
    // width at offset 7. 16000 is written as 62 and 128, since 62 x 256 + 128 = 16000.
    const size_t sof = text.find("\xFF\xC0");
    ASSERT_NE(std::string::npos, sof);
    huge[sof + 5] = 16000 >> 8;
    huge[sof + 6] = 16000 & 0xFF;
    huge[sof + 7] = 16000 >> 8;
    huge[sof + 8] = 16000 & 0xFF;
    JpegDecoder claimed;
    claimed.SetData(huge.data(), huge.size());
    // The error must be there right after SetData, before a caller allocates a buffer for the
    // claimed size: at 4 bytes a pixel that would be 1,024,000,000 bytes.
    EXPECT_TRUE(claimed.HasError());
}

// A progressive JPEG keeps the coefficients of the whole image while it
// decodes: that memory counts in the decode budget with the pixels. And a
// header that claims far more blocks than its bytes can code (a cut file,
// whose missing rest the library fills with empty blocks) is refused at once.
TEST_F(ImageConversionTest, AJpegsOwnBuffersAndClaimedSizeAreHeldToItsBudgetAndData)
{
    const std::vector<uint8_t> progressive = MakeJPEG(512, 512, RedOverBlue(512, 512), 90, true);
    const std::vector<uint8_t> baseline = MakeJPEG(512, 512, RedOverBlue(512, 512), 90, false);
    // The first scan's header and nothing after it, claiming 4000 x 4000
    // (64 MB of pixels: within the default budget).
    const std::vector<uint8_t> claimed = CutProgressiveHeaderClaiming(progressive, 4000);
    ASSERT_FALSE(claimed.empty());

    // 512 x 512 pixels take 1 MB; the progressive file's coefficients
    // another 0.75 MB, the baseline file's buffers a few rows.
    const uint64_t kPixels = 512 * 512 * 4;
    // headerRefused expects an error straight after SetData; decodes tells whether
    // DecodePixelsImpl must then succeed. The second case passes the header and fails in decoding,
    // which shows that the two checks are separate.
    struct Case { const char* what; const std::vector<uint8_t>* file; uint64_t budget; bool headerRefused; bool decodes; };
    const Case cases[] = {
        { "progressive, room for its coefficients", &progressive, kPixels + (2u << 20), false, true },
        { "progressive, room for the pixels only", &progressive, kPixels + (256u << 10), false, false },
        { "baseline, room for the pixels only", &baseline, kPixels + (256u << 10), false, true },
        { "a cut header claiming 4000 x 4000", &claimed, kDefaultImageDecodeByteBudget, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The budget is set before the decoder sees the data, since SetData already judges the
        // header.
        SetImageDecodeByteBudget(c.budget);
        JpegDecoder decoder;
        decoder.SetData(c.file->data(), c.file->size());
        EXPECT_EQ(c.headerRefused, decoder.HasError());
        // A decoder refused at the header has no pixels to ask for, so the case ends here.
        if (decoder.HasError())
            continue;
        std::vector<uint8_t> out(512 * 512 * 3);
        decoder.DecodePixelsImpl(out.data(), 512 * 3, false, kTexFormatRGB24);
        EXPECT_EQ(c.decodes, !decoder.HasError());
        if (c.decodes)
            EXPECT_GT(out[0], 200) << "the red top row";
    }
    SetImageDecodeByteBudget(kDefaultImageDecodeByteBudget);
}

TEST_F(ImageConversionTest, CompressionOnADxtDeviceFillsEveryLevel)
{
    m_Caps->hasS3TCCompression = true;
    PngSpec spec;
    spec.width = 8;
    spec.height = 8;
    std::vector<std::vector<uint8_t>> rows(8);
    // A single colour of 0 and 255 channels survives the 5- and 6-bit end colours of a DXT block
    // exactly, and averaging keeps it in smaller levels. That is why the comparisons below need no
    // tolerance.
    for (auto& row : rows)
        for (int x = 0; x < 8; x++)
            row.insert(row.end(), { 255, 0, 255 });
    const std::vector<uint8_t> file = MakePNG(spec, rows);
    Texture2D* texture = Make();
    // The texture starts with another size and format but with mipmaps: the load must take the
    // size from the file and still fill a mip chain.
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, 1, -1));
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*texture, file.data(), file.size(), kLoadImageDXTCompress));
    ASSERT_EQ(kTexFormatDXT5, texture->GetTextureFormat());
    ASSERT_EQ(8, texture->GetDataWidth());
    const SharedTextureData* data = texture->GetTextureData();
    // An 8 x 8 image has levels of side 8, 4, 2 and 1.
    ASSERT_EQ(4, data->GetMipCount());
    for (int mip = 0; mip < data->GetMipCount(); mip++)
    {
        const int side = std::max(8 >> mip, 1);
        std::vector<uint32_t> decoded(side * side);
        // DXT5 uses 16 bytes for each 4 x 4 block. The four levels hold 4, 1, 1 and 1 blocks, so
        // they take 64, 16, 16 and 16 bytes.
        const uint8_t* block = data->GetImageData(0) + CalculateMipMapOffset(8, 8, kTexFormatDXT5, mip);
        // Rounds up, because a level smaller than 4 pixels still takes a whole block: sides 8, 4,
        // 2 and 1 give 2, 1, 1 and 1 blocks.
        const int blocks = (side + 3) / 4;
        ASSERT_TRUE(DecompressDXT5(blocks, blocks, side, side, block, blocks * blocks * 16, decoded.data()));
        const uint8_t* pixel = reinterpret_cast<const uint8_t*>(&decoded[0]);
        EXPECT_EQ(255, pixel[0]) << "mip " << mip;
        EXPECT_EQ(0, pixel[1]) << "mip " << mip;
        EXPECT_EQ(255, pixel[2]) << "mip " << mip;
        EXPECT_EQ(255, pixel[3]) << "mip " << mip;
    }

    // An odd size: the block texture counts four levels (as 4 x 8 does) but
    // holds the image's own chain of three; those three are filled and
    // nothing is read or written past the pixels or the data.
    PngSpec odd;
    odd.width = 3;
    odd.height = 5;
    std::vector<std::vector<uint8_t>> oddRows(5);
    for (auto& row : oddRows)
        for (int x = 0; x < 3; x++)
            row.insert(row.end(), { 255, 0, 255 });
    const std::vector<uint8_t> oddFile = MakePNG(odd, oddRows);
    Texture2D* small = Make();
    ASSERT_TRUE(small->InitTexture(8, 8, kTexFormatDXT1, Texture2D::kMipmapMask, 1, -1));
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*small, oddFile.data(), oddFile.size(), kLoadImageDXTCompress));
    ASSERT_EQ(kTexFormatDXT5, small->GetTextureFormat());
    const SharedTextureData* oddData = small->GetTextureData();
    ASSERT_EQ(4, oddData->GetMipCount());
    for (int mip = 0; mip < 3; mip++)
    {
        // Halving rounds down but stops at 1, which gives levels of 3 x 5, 1 x 2 and 1 x 1.
        const int w = std::max(3 >> mip, 1), h = std::max(5 >> mip, 1);
        std::vector<uint32_t> decoded(size_t(w) * h);
        const uint8_t* block = oddData->GetImageData(0) + CalculateMipMapOffset(3, 5, kTexFormatDXT5, mip);
        // Width and height are rounded up to blocks separately: 3 x 5 pixels take 1 x 2 blocks, or
        // 32 bytes, and the two smaller levels one block each.
        const int bw = (w + 3) / 4, bh = (h + 3) / 4;
        ASSERT_TRUE(DecompressDXT5(bw, bh, w, h, block, bw * bh * 16, decoded.data())) << "mip " << mip;
        const uint8_t* pixel = reinterpret_cast<const uint8_t*>(&decoded[0]);
        EXPECT_EQ(255, pixel[0]) << "mip " << mip;
        EXPECT_EQ(0, pixel[1]) << "mip " << mip;
        EXPECT_EQ(255, pixel[2]) << "mip " << mip;
    }

    // Without DXT on the device the request is ignored.
    m_Caps->hasS3TCCompression = false;
    Texture2D* plain = Make();
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*plain, file.data(), file.size(), kLoadImageDXTCompress));
    EXPECT_EQ(kTexFormatARGB32, plain->GetTextureFormat());
}

TEST_F(ImageConversionTest, NonReadableLoadsAndLoadsOffTheMainThread)
{
    const std::vector<uint8_t> png = MakePNG(PngSpec(), { std::vector<uint8_t>(12, 1), std::vector<uint8_t>(12, 2) });
    Texture2D* texture = Make();
    // The fourth argument asks for a texture whose pixels cannot be read back afterwards.
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*texture, png.data(), png.size(), kLoadImageUncompressed, true));
    EXPECT_FALSE(texture->IsReadable());
    EXPECT_TRUE(texture->IsUnreloadable());

    // Creation is split in two: this step decodes the file and sets the size but leaves the
    // instance ID at 0, and UpdateTextureImageDataOnMainThread then registers and uploads the
    // texture. Both steps run on the test's own thread here.
    Texture2D* started = StartCreateTextureFromBuffer(png.data(), png.size(), false);
    ASSERT_NE(nullptr, started);
    EXPECT_EQ(0, started->GetInstanceID()) << "registered on the main thread only";
    EXPECT_EQ(4, started->GetDataWidth());
    UpdateTextureImageDataOnMainThread(*started);
    // This texture did not come from Make, so the test adds it to the fixture's list itself.
    m_Textures.push_back(started);
    EXPECT_NE(0, started->GetInstanceID());
    EXPECT_TRUE(started->IsTextureUploaded());
}

TEST_F(ImageConversionTest, PngEncodingReadsBackThroughLibpng)
{
    struct Case { const char* what; int format; int colorType; };
    const Case cases[] = { { "Alpha8 becomes RGBA", kTexFormatAlpha8, PNG_COLOR_TYPE_RGBA },
                           { "RGB24 stays RGB", kTexFormatRGB24, PNG_COLOR_TYPE_RGB },
                           { "ARGB32 becomes RGBA", kTexFormatARGB32, PNG_COLOR_TYPE_RGBA } };
    for (const Case& c : cases)
    {
        Image image(3, 2, c.format);
        image.ClearImage(ColorRGBA32(0, 0, 0, 0));
        // Bottom row first: row 1 is the picture's top.
        Image top(3, 1, kTexFormatRGBA32);
        top.ClearImage(ColorRGBA32(200, 100, 50, 150));
        // The top strip is RGBA32, and the blit converts it to the format under test. The bottom
        // row stays cleared, so a swapped row order shows up.
        image.BlitImage(0, 1, top);
        dynamic_array<unsigned char> buffer(kMemTempAlloc);
        ASSERT_TRUE(ConvertImageToPNGBuffer(image, buffer)) << c.what;
        // A tiny picture needs far less than 4096 bytes, so this checks room set aside beforehand
        // and not growth by appending.
        EXPECT_GE(buffer.capacity(), 4096u);
        std::vector<uint8_t> rgba;
        int width = 0, height = 0, colorType = -1;
        ASSERT_TRUE(ReadBackPNG(buffer.data(), buffer.size(), rgba, width, height, &colorType)) << c.what;
        EXPECT_EQ(c.colorType, colorType) << c.what;
        ASSERT_EQ(3, width);
        ASSERT_EQ(2, height);
        // The expected pixels come from the engine's own conversion of the image to RGBA, so
        // whatever a format drops, such as the alpha of RGB24, is missing on both sides.
        Image expected(3, 2, kTexFormatRGBA32);
        expected.BlitImage(image);
        EXPECT_EQ(0, memcmp(expected.GetRowPtr(1), rgba.data(), 3 * 4)) << c.what << ": the file's top row";
        EXPECT_EQ(0, memcmp(expected.GetRowPtr(0), rgba.data() + 12, 3 * 4)) << c.what << ": its bottom row";
    }

    // A texture through EncodeToPNG, and a compressed one refused.
    Texture2D* texture = MakeFilled(5, 3, kTexFormatRGBA32, Texture2D::kNoMipmap);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(texture->EncodeToPNG(bytes));
    Texture2D* back = Make();
    ASSERT_TRUE(LoadMemoryBufferIntoTexture(*back, bytes.data(), bytes.size()));
    // PNG is lossless and the encoder's and loader's vertical flips cancel out, so the same
    // coordinates must give equal values without a tolerance.
    EXPECT_EQ(texture->GetPixel(0, 3, 2).r, back->GetPixel(0, 3, 2).r);
    EXPECT_EQ(texture->GetPixel(0, 4, 1).b, back->GetPixel(0, 4, 1).b);

    Texture2D* dxt = Make();
    ASSERT_TRUE(dxt->InitTexture(4, 4, kTexFormatDXT1, Texture2D::kNoMipmap, 1, -1));
    // The capture must exist before the call, as the reason for the refusal goes to the log and
    // the return value just says false.
    LogCapture log;
    dynamic_array<uint8_t> none(kMemTempAlloc);
    EXPECT_FALSE(dxt->EncodeToJPG(none, 75));
    EXPECT_NE(std::string::npos, log.Text().find("Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats"));
}

TEST_F(ImageConversionTest, JpegEncodingHandsOnFullBuffersThenTheRest)
{
    const std::vector<uint8_t> rgb = NoiseHalves(512, 512);
    struct Calls { std::vector<size_t> sizes; std::vector<uint8_t> bytes; } calls;
    // The encoder reuses one buffer, so the callback copies the bytes before it returns. The sizes
    // are kept as well, to show where the pieces were split.
    ASSERT_TRUE(ConvertBufferToJPGBuffer(rgb.data(), 512, 512, 512 * 3, 100, &calls, [](void* data, const void* bytes, size_t size) {
        Calls& c = *static_cast<Calls*>(data);
        c.sizes.push_back(size);
        c.bytes.insert(c.bytes.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    }));
    // Three calls mean more than 2 x 65,535 = 131,070 bytes, so the buffer is seen starting again
    // at least twice.
    ASSERT_GE(calls.sizes.size(), 3u);
    // Leaves out the last piece, which may be shorter; it is checked below to be neither empty nor
    // larger than the buffer.
    for (size_t i = 0; i + 1 < calls.sizes.size(); i++)
        EXPECT_EQ(kJpegOutputBufferSize, calls.sizes[i]) << i;
    EXPECT_GT(calls.sizes.back(), 0u);
    EXPECT_LE(calls.sizes.back(), kJpegOutputBufferSize);
    JpegDecoder decoder;
    decoder.SetData(calls.bytes.data(), calls.bytes.size());
    std::vector<uint8_t> out(rgb.size());
    // With true the decoder stores the bottom row first, the order the encoder was given, so rows
    // of both buffers match by index.
    decoder.DecodePixelsImpl(out.data(), 512 * 3, true, kTexFormatRGB24);
    ASSERT_FALSE(decoder.HasError()) << "the pieces in order are the file";
    EXPECT_LT(RowMean(out, 512, 511), 60) << "written bottom row first: the first row of the buffer ends the file";
    EXPECT_GT(RowMean(out, 512, 0), 170);

    // ARGB32 goes through RGB24.
    Image argb(16, 16, kTexFormatARGB32);
    // A flat colour loses little in JPEG, so a tolerance of 4 is enough. Alpha 7 has no place in
    // the file and must not affect the colours.
    argb.ClearImage(ColorRGBA32(20, 220, 120, 7));
    dynamic_array<unsigned char> buffer(kMemTempAlloc);
    ASSERT_TRUE(ConvertImageToJPGBuffer(argb, buffer, 90));
    JpegDecoder back;
    back.SetData(buffer.data(), buffer.size());
    uint8_t pixels[16 * 16 * 3];
    back.DecodePixelsImpl(pixels, 16 * 3, true, kTexFormatRGB24);
    ASSERT_FALSE(back.HasError());
    EXPECT_NEAR(20, pixels[0], 4);
    EXPECT_NEAR(220, pixels[1], 4);
    EXPECT_NEAR(120, pixels[2], 4);
}

TEST_F(ImageConversionTest, LibraryErrorsInTheJpegEncoderReturnFalse)
{
    // Wider than the library allows: its standard error manager would end
    // the process here.
    std::vector<uint8_t> row(70000 * 3, 9);
    size_t calls = 0;
    EXPECT_FALSE(ConvertBufferToJPGBuffer(row.data(), 70000, 1, 70000 * 3, 75, &calls, [](void* data, const void*, size_t) {
        ++*static_cast<size_t*>(data);
    }));
    // libjpeg checks the dimensions when compression starts, before any coded bytes exist, so the
    // callback must not have run.
    EXPECT_EQ(0u, calls);

    // The memory destination without a flush function fails when full.
    std::vector<uint8_t> rgb(64 * 64 * 3);
    uint32_t seed = 3;
    for (uint8_t& b : rgb)
        b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    jpeg_compress_struct cinfo;
    JpegErrorManager errors;
    // The error manager is installed first and the jump point set before the first library call,
    // so an error anywhere in the block below has a valid place to return to.
    cinfo.err = InitJpegErrorManager(&errors);
    bool failed = false;
    // Far too small on purpose: the standard Huffman tables of a baseline file alone take 432
    // bytes, so the buffer fills before the picture is written.
    uint8_t small[256];
    size_t used = 0;
    if (setjmp(errors.jump))
        failed = true;
    else
    {
        jpeg_create_compress(&cinfo);
        jpeg_memory_dest(&cinfo, small, sizeof(small), &used);
        cinfo.image_width = 64;
        cinfo.image_height = 64;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height)
        {
            JSAMPROW r = &rgb[cinfo.next_scanline * 64 * 3];
            jpeg_write_scanlines(&cinfo, &r, 1);
        }
        jpeg_finish_compress(&cinfo);
    }
    // Runs after both the normal end and the jump, and frees what the compressor had allocated
    // when the error cut it short.
    jpeg_destroy_compress(&cinfo);
    EXPECT_TRUE(failed);
}

// Writes the cut progressive header that claims 4000 x 4000 into
// fuzz/JPEGDecodeFuzzer_seeds (KORVI_FUZZ_SEED_DIR is the fuzz folder); run
// with --gtest_also_run_disabled_tests.
TEST_F(ImageConversionTest, DISABLED_WriteFuzzSeeds)
{
    // A 64 x 64 source is enough, since the claimed size replaces its dimensions and the cut
    // removes its coded data.
    const std::vector<uint8_t> claimed = CutProgressiveHeaderClaiming(MakeJPEG(64, 64, RedOverBlue(64, 64), 90, true), 4000);
    ASSERT_FALSE(claimed.empty());
    EXPECT_TRUE(WriteFuzzSeed("JPEGDecodeFuzzer", "cut-progressive-claiming-4000.jpg", claimed.data(), claimed.size()));
}
