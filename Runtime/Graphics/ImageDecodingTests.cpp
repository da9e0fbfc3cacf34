// The PNG decoder against generated files: a header that claims more pixels
// than its data can hold is refused before the pixels are allocated (peak
// memory is read from the kernel), while real images of any size within the
// limits decode.
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "Runtime/Graphics/ImageDecoding.h"

namespace
{
    void Put32(std::vector<uint8_t>& out, uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    }

    void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
    {
        Put32(out, static_cast<uint32_t>(data.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        Put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    }

    // An 8-bit greyscale PNG whose header says width x height and whose
    // image data is the given rows (filter byte and pixels), deflated.
    std::vector<uint8_t> GreyPNG(uint32_t width, uint32_t height, const std::vector<uint8_t>& rows)
    {
        std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
        std::vector<uint8_t> header;
        Put32(header, width);
        Put32(header, height);
        header.insert(header.end(), { 8, 0, 0, 0, 0 });
        Chunk(png, "IHDR", header);
        uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
        std::vector<uint8_t> packed(packedSize);
        EXPECT_EQ(Z_OK, compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9));
        packed.resize(packedSize);
        Chunk(png, "IDAT", packed);
        Chunk(png, "IEND", {});
        return png;
    }

    // Kilobytes from a line of /proc/self/status.
    long StatusKiB(const char* field)
    {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, strlen(field), field) == 0)
                return atol(line.c_str() + strlen(field) + 1);
        return -1;
    }

    // Resets the process's peak resident size to its current one.
    bool ResetPeakResidentSize()
    {
        FILE* file = fopen("/proc/self/clear_refs", "w");
        if (file == nullptr)
            return false;
        const bool written = fputs("5", file) >= 0;
        return fclose(file) == 0 && written;
    }
}

TEST(ImageDecoding, AHeaderClaimingMoreThanItsDataHoldsIsRefusedBeforeAllocating)
{
    // 16384 x 16384 announced; one short row of data (the file is under 100 bytes).
    const std::vector<uint8_t> png = GreyPNG(16384, 16384, std::vector<uint8_t>(8, 0));
    ASSERT_LT(png.size(), 100u);
    EXPECT_FALSE(DecodedImageSizeIsPlausible(16384, 16384, png.size()));
    if (!ResetPeakResidentSize())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    const long before = StatusKiB("VmRSS:");
    std::vector<uint8_t> pixels(3, 0xAB);
    int width = -1, height = -1;
    EXPECT_FALSE(DecodePNGToRGBA32(png.data(), png.size(), pixels, width, height));
    EXPECT_EQ(-1, width);
    EXPECT_EQ(3u, pixels.size());
    EXPECT_LT(StatusKiB("VmHWM:") - before, 64 * 1024) << "KiB touched while refusing";
}

TEST(ImageDecoding, ClaimedSizesAreCheckedAgainstTheLimitsAndTheData)
{
    struct Case { uint32_t width, height; size_t encodedSize; bool plausible; const char* what; };
    const Case cases[] = {
        { 64, 64, 100, true, "small and sound" },
        { 16384, 1, 100, true, "one full-width row" },
        { 16385, 1, 1 << 20, false, "wider than the side limit" },
        { 8192, 8192, 1 << 20, true, "the largest area" },
        { 8192, 8193, 1 << 20, false, "past the byte limit" },
        { 4096, 4096, 2037, true, "just what deflate can pack" },
        { 4096, 4096, 2036, false, "one byte too few for the rows" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.plausible, DecodedImageSizeIsPlausible(c.width, c.height, c.encodedSize)) << c.what;

    // A real 2048 x 2048 image of one grey level compresses far and decodes.
    std::vector<uint8_t> rows;
    for (int y = 0; y < 2048; y++)
    {
        rows.push_back(0);
        rows.insert(rows.end(), 2048, 0x40);
    }
    const std::vector<uint8_t> png = GreyPNG(2048, 2048, rows);
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(DecodePNGToRGBA32(png.data(), png.size(), pixels, width, height));
    EXPECT_EQ(2048, width);
    EXPECT_EQ(2048, height);
    ASSERT_EQ(2048u * 2048u * 4u, pixels.size());
    EXPECT_EQ(0x40, pixels[4 * 12345]);
    EXPECT_EQ(0xFF, pixels[4 * 12345 + 3]);
}
