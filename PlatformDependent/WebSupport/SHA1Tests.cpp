// SHA-1 and MD5: the published vectors, the same digests when a message is
// fed in pieces that straddle the 64-byte block edge, and the context rules
// (cleared after SHA1_Final, untouched by a negative MD5 size). The crypto
// library serves as the oracle for longer random messages.
#include "PlatformDependent/WebSupport/MD5.h"
#include "PlatformDependent/WebSupport/SHA1.h"
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/Utilities/Word.h"

namespace
{
    const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

    // Feeds the message in pieces of the given size, the last one shorter if need be. piece must
    // not be 0, or the loop would not advance; empty data makes no update call at all.
    std::string EngineSHA1(const std::vector<unsigned char>& data, size_t piece)
    {
        SHA1_CTX context;
        SHA1_Init(&context);
        for (size_t at = 0; at < data.size(); at += piece)
            SHA1_Update(&context, data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at)));
        unsigned char digest[20];
        SHA1_Final(&context, digest);
        return SHA1ToString(digest);
    }

    std::string EngineMD5(const std::vector<unsigned char>& data, size_t piece)
    {
        md5_context context;
        md5_starts(&context);
        for (size_t at = 0; at < data.size(); at += piece)
            md5_update(&context, data.data() + at, static_cast<int>(std::min(piece, data.size() - at)));
        unsigned char digest[16];
        md5_finish(&context, digest);
        return MD5ToString(digest);
    }

    // Computes the expected digest with OpenSSL, independently of the engine's block and padding
    // code.
    std::string OracleDigest(const std::vector<unsigned char>& data, const EVP_MD* type)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, type, nullptr);
        return BytesToHexString(digest, length);
    }
}

TEST(Hashes, PublishedVectorsMatch)
{
    struct Row { std::string message; const char* sha1; const char* md5; };
    // The 56-byte message leaves no room for the length in its first block, so it also covers
    // padding that spills into a second one. The million-byte message runs through many blocks.
    const Row rows[] = {
        { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e" },
        { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
          "8215ef0796a20bcaaae116d3876c664a" },
        { std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21" },
    };
    for (const Row& row : rows)
    {
        const std::vector<unsigned char> data(row.message.begin(), row.message.end());
        // One more than the size puts the whole message in one piece and keeps the step above 0
        // for the empty message.
        EXPECT_EQ(row.sha1, EngineSHA1(data, data.size() + 1)) << row.message.size();
        EXPECT_EQ(row.sha1, GenerateHash(data.data(), static_cast<uint32_t>(data.size()))) << row.message.size();
        EXPECT_EQ(row.md5, EngineMD5(data, data.size() + 1)) << row.message.size();
        unsigned char digest[16];
        md5(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), digest);
        EXPECT_EQ(row.md5, MD5ToString(digest));
    }
    // A null pointer is allowed when the size is 0.
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", GenerateHash(nullptr, 0));
}

TEST(Hashes, PiecesAcrossTheBlockEdgeGiveTheSameDigest)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // 55 bytes is the longest message whose marker and length still fit in one block (55 + 1 + 8 =
    // 64), and 56 is the first that needs another. 63 to 65 surround the block edge, and the two
    // long ones end in a partial block.
    for (size_t length : { size_t(0), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(1000), size_t(4099) })
    {
        std::vector<unsigned char> data(length);
        for (unsigned char& byte : data)
            byte = static_cast<unsigned char>(random());
        const std::string sha1 = OracleDigest(data, EVP_sha1());
        const std::string md5sum = OracleDigest(data, EVP_md5());
        // Pieces of 63 leave one byte to fill on the second update, 64 keeps to the block edge,
        // and 65 carries a growing remainder from call to call.
        for (size_t piece : { size_t(1), size_t(63), size_t(64), size_t(65) })
        {
            EXPECT_EQ(sha1, EngineSHA1(data, piece)) << length << "/" << piece;
            EXPECT_EQ(md5sum, EngineMD5(data, piece)) << length << "/" << piece;
        }
    }
}

TEST(Hashes, ContextRulesAndTheShortForms)
{
    SHA1_CTX context;
    SHA1_Init(&context);
    SHA1_Update(&context, Bytes("abc"), 3);
    unsigned char digest[20];
    SHA1_Final(&context, digest);
    // Comparing raw memory works because the struct holds only 32-bit words and a byte array whose
    // sizes leave no padding gaps.
    const SHA1_CTX zero = {};
    EXPECT_EQ(0, memcmp(&zero, &context, sizeof(context)));

    md5_context md;
    md5_starts(&md);
    md5_update(&md, Bytes("ab"), 2);
    // A snapshot of a context that already holds two bytes, so a change to the counters, state or
    // buffer would show.
    md5_context before = md;
    md5_update(&md, Bytes("cd"), -4);
    md5_update(&md, Bytes("cd"), 0);
    EXPECT_EQ(0, memcmp(&before, &md, sizeof(md)));

    // The 32-bit shims take the leading digest bytes; the seed changes nothing.
    unsigned char word[4];
    sha1_32a("abc", 3, 99, word);
    // The first four bytes of the published digest of "abc", in digest order.
    EXPECT_EQ(0, memcmp("\xa9\x99\x3e\x36", word, 4));
    md5_32("abc", 3, 12345, word);
    EXPECT_EQ(0, memcmp("\x90\x01\x50\x98", word, 4));
    // The same leading bytes 90 01 50 98, read as a little-endian word.
    EXPECT_EQ(0x98500190u, md5hash("abc", 3, 0));
    EXPECT_EQ(md5hash("abc", 3, 0), md5hash("abc", 3, 77));
}
