// The MD5 routines against the RFC 1321 test suite, fed whole and in pieces.
#include <gtest/gtest.h>
#include <string>
#include "PlatformDependent/WebSupport/Hashes.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    std::string Md5Hex(const std::string& text)
    {
        unsigned char digest[16];
        md5(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), digest);
        return MD5ToString(digest);
    }
}

TEST(HashesTest, Md5MatchesTheReferenceDigests)
{
    // The last text is 80 bytes long and so crosses a block boundary; the others fit into one
    // block with their padding.
    const struct { const char* text; const char* digest; } cases[] =
    {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
}

TEST(HashesTest, Md5InPiecesOf1_63_64_65BytesEqualsOneCall)
{
    std::string text;
    // 300 bytes are four full blocks and 44 bytes over.
    for (int i = 0; i < 300; i++)
        text += static_cast<char>('a' + i % 26);
    const std::string whole = Md5Hex(text);
    // The sizes take different paths through md5_update: 1 fills the buffer slowly, 63 leaves it
    // one byte short, 64 goes past the buffer block by block, and 65 leaves one more byte over
    // each time.
    for (int piece : { 1, 63, 64, 65 })
    {
        md5_context ctx;
        md5_starts(&ctx);
        for (size_t at = 0; at < text.size(); at += piece)
        {
            // The last piece is shorter when the size does not divide 300: pieces of 65 end with
            // one of 40.
            const int n = static_cast<int>(std::min<size_t>(piece, text.size() - at));
            md5_update(&ctx, reinterpret_cast<const unsigned char*>(text.data()) + at, n);
        }
        // A negative size must return before the null pointer is read and leave the digest
        // unchanged.
        md5_update(&ctx, nullptr, -5);
        unsigned char digest[16];
        md5_finish(&ctx, digest);
        EXPECT_EQ(MD5ToString(digest), whole) << piece;
    }
}
