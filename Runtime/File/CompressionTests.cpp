#include <gtest/gtest.h>
#include "Runtime/File/Compression.h"
#include "Runtime/File/LzmaCompression.h"
#include "Runtime/Allocator/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#include <lzma/LzmaEnc.h>

namespace
{
    // Text-like data that compresses but is not trivial.
    std::vector<uint8_t> MakeData(size_t size, uint32_t seed)
    {
        std::vector<uint8_t> data(size);
        uint32_t state = seed;
        for (size_t i = 0; i < size; i++)
        {
            state = state * 1664525u + 1013904223u;
            data[i] = (state >> 24) % 4 == 0 ? static_cast<uint8_t>(state >> 16) : static_cast<uint8_t>("korvi engine "[i % 13]);
        }
        return data;
    }

    void* EncAlloc(void*, size_t size) { return malloc(size); }
    void EncFree(void*, void* address) { free(address); }
    ISzAlloc s_EncoderAllocator = { EncAlloc, EncFree };

    // A block as the archive stores it: 5 property bytes, then the stream.
    std::vector<uint8_t> LzmaEncodeBlock(const std::vector<uint8_t>& data, bool endMark, uint32_t dictionarySize = 1 << 20)
    {
        CLzmaEncProps props;
        LzmaEncProps_Init(&props);
        props.dictSize = dictionarySize;
        std::vector<uint8_t> block(data.size() + data.size() / 2 + 1024);
        SizeT propsSize = LZMA_PROPS_SIZE;
        SizeT streamSize = block.size() - LZMA_PROPS_SIZE;
        SRes result = LzmaEncode(block.data() + LZMA_PROPS_SIZE, &streamSize, data.data(), data.size(), &props,
                                 block.data(), &propsSize, endMark ? 1 : 0, nullptr, &s_EncoderAllocator, &s_EncoderAllocator);
        EXPECT_EQ(SZ_OK, result);
        EXPECT_EQ(static_cast<SizeT>(LZMA_PROPS_SIZE), propsSize);
        block.resize(LZMA_PROPS_SIZE + streamSize);
        return block;
    }

    struct DecompressorDeleter
    {
        void operator()(IDecompressor* codec) const { delete_internal(codec, kMemFile); }
    };
    typedef std::unique_ptr<IDecompressor, DecompressorDeleter> DecompressorPtr;
}

TEST(Compression, FactoryMakesCodecsByType)
{
    ICompressor* lz4 = CreateCompressor(kCompressionLz4, kMemFile);
    ASSERT_NE(nullptr, lz4);
    EXPECT_EQ(kCompressionLz4, lz4->GetType());
    KORVI_DELETE(lz4, kMemFile);
    EXPECT_EQ(nullptr, CreateCompressor(kCompressionLzma, kMemFile));
    EXPECT_EQ(nullptr, CreateCompressor(kCompressionNone, kMemFile));
    EXPECT_EQ(nullptr, CreateCompressor(kCompressionLz4HC, kMemFile));

    const CompressionType types[] = {kCompressionLzma, kCompressionLz4, kCompressionLz4HC};
    const CompressionType expected[] = {kCompressionLzma, kCompressionLz4, kCompressionLz4};
    for (int i = 0; i < 3; i++)
    {
        DecompressorPtr codec(CreateDecompressor(types[i], kMemFile));
        ASSERT_NE(nullptr, codec);
        EXPECT_EQ(expected[i], codec->GetType());
    }
    EXPECT_EQ(nullptr, CreateDecompressor(kCompressionNone, kMemFile));
    EXPECT_EQ(nullptr, CreateDecompressor(static_cast<CompressionType>(4), kMemFile));
}

TEST(Compression, Lz4RoundTripAndErrors)
{
    ICompressor* compressor = CreateCompressor(kCompressionLz4, kMemFile);
    DecompressorPtr decompressor(CreateDecompressor(kCompressionLz4, kMemFile));
    const size_t sizes[] = {1, 100, 65536, 300000};
    for (size_t size : sizes)
    {
        std::vector<uint8_t> data = MakeData(size, static_cast<uint32_t>(size));
        std::vector<uint8_t> packed(compressor->CalculateCompressedBufferSize(size));
        size_t packedSize = packed.size();
        ASSERT_TRUE(compressor->CompressMemory(data.data(), size, packed.data(), &packedSize, kCompressionLevelNormal));
        ASSERT_LE(packedSize, packed.size());

        std::vector<uint8_t> unpacked(size);
        size_t sourceSize = packedSize;
        size_t unpackedSize = unpacked.size();
        ASSERT_TRUE(decompressor->DecompressMemory(packed.data(), &sourceSize, unpacked.data(), &unpackedSize));
        EXPECT_EQ(packedSize, sourceSize);
        EXPECT_EQ(size, unpackedSize);
        EXPECT_EQ(data, unpacked);

        if (size > 1)
        {
            // Too small a destination, and a cut source, fail instead of writing past the end.
            size_t tooSmall = size - 1;
            sourceSize = packedSize;
            EXPECT_FALSE(decompressor->DecompressMemory(packed.data(), &sourceSize, unpacked.data(), &tooSmall));
            sourceSize = packedSize - 1;
            unpackedSize = unpacked.size();
            EXPECT_FALSE(decompressor->DecompressMemory(packed.data(), &sourceSize, unpacked.data(), &unpackedSize));
        }
    }

    // Oversized counts are refused before the codec sees the buffers.
    uint8_t small[16] = {};
    size_t hugeSource = 0x7FFFFFFF;
    size_t capacity = sizeof(small);
    EXPECT_FALSE(decompressor->DecompressMemory(small, &hugeSource, small, &capacity));
    size_t sourceSize = sizeof(small);
    size_t hugeCapacity = 0x7FFFFFFF;
    EXPECT_FALSE(decompressor->DecompressMemory(small, &sourceSize, small, &hugeCapacity));
    size_t packedCapacity = sizeof(small);
    EXPECT_FALSE(compressor->CompressMemory(small, 0x7FFFFFFF, small, &packedCapacity, kCompressionLevelNormal));
    EXPECT_EQ(0u, compressor->CalculateCompressedBufferSize(0x7FFFFFFF));

    // No streaming for LZ4.
    void* state = nullptr;
    EXPECT_FALSE(compressor->CompressStreamInit(&state, kCompressionLevelNormal));
    EXPECT_FALSE(decompressor->DecompressStreamInit(&state));
    size_t in = 1, out = 1;
    EXPECT_FALSE(decompressor->DecompressStream(state, small, &in, small, &out, true));
    KORVI_DELETE(compressor, kMemFile);
}

TEST(Compression, LzmaMemoryDecodesWholeBlocksAndRefusesTruncatedOnes)
{
    DecompressorPtr codec(CreateDecompressor(kCompressionLzma, kMemFile));
    std::vector<uint8_t> data = MakeData(200000, 7);
    for (bool endMark : {true, false})
    {
        std::vector<uint8_t> block = LzmaEncodeBlock(data, endMark);
        std::vector<uint8_t> output(data.size());
        size_t sourceSize = block.size();
        size_t outputSize = output.size();
        ASSERT_TRUE(codec->DecompressMemory(block.data(), &sourceSize, output.data(), &outputSize)) << endMark;
        // A full destination ends decoding before an end mark is read.
        EXPECT_LE(block.size() - 6, sourceSize);
        EXPECT_GE(block.size(), sourceSize);
        EXPECT_EQ(data.size(), outputSize);
        EXPECT_EQ(data, output);

        // Cut short: neither the end mark nor a full destination is reached.
        for (size_t cut : {size_t(50), block.size() / 2})
        {
            sourceSize = block.size() - cut;
            outputSize = output.size();
            EXPECT_FALSE(codec->DecompressMemory(block.data(), &sourceSize, output.data(), &outputSize)) << "cut " << cut;
        }
    }

    // With an end mark, a roomier destination is fine and reports the real size.
    std::vector<uint8_t> block = LzmaEncodeBlock(data, true);
    std::vector<uint8_t> roomy(data.size() + 100);
    size_t sourceSize = block.size();
    size_t outputSize = roomy.size();
    ASSERT_TRUE(codec->DecompressMemory(block.data(), &sourceSize, roomy.data(), &outputSize));
    EXPECT_EQ(data.size(), outputSize);
    EXPECT_EQ(block.size(), sourceSize);
    // Without its last byte the end mark is lost, and the destination is not full.
    sourceSize = block.size() - 1;
    outputSize = roomy.size();
    EXPECT_FALSE(codec->DecompressMemory(block.data(), &sourceSize, roomy.data(), &outputSize));

    uint8_t tiny[4] = {0x5D, 0, 0, 1};
    sourceSize = sizeof(tiny);
    outputSize = roomy.size();
    EXPECT_FALSE(codec->DecompressMemory(tiny, &sourceSize, roomy.data(), &outputSize));

    // Garbage after a valid header is an error, not output.
    std::vector<uint8_t> garbage = block;
    for (size_t i = 5; i < garbage.size(); i++)
        garbage[i] = static_cast<uint8_t>(0xFF - garbage[i] + i);
    sourceSize = garbage.size();
    outputSize = data.size();
    std::vector<uint8_t> output(data.size());
    EXPECT_FALSE(codec->DecompressMemory(garbage.data(), &sourceSize, output.data(), &outputSize));
}

namespace
{
    // Feeds the block in input pieces of inputStep bytes (the first call gets
    // the header plus one piece) and collects output in pieces of outputStep.
    bool StreamDecode(const IDecompressor& codec, const std::vector<uint8_t>& block, size_t inputStep, size_t outputStep,
                      std::vector<uint8_t>& output, size_t expectedSize)
    {
        void* state = nullptr;
        EXPECT_TRUE(codec.DecompressStreamInit(&state));
        output.assign(expectedSize, 0);
        size_t inPos = 0, outPos = 0;
        bool ok = true;
        bool first = true;
        int idleCalls = 0;
        while (outPos < expectedSize && ok && idleCalls < 4)
        {
            size_t available = std::min(block.size() - inPos, (first ? size_t(kLzmaPropertiesSize) : 0) + inputStep);
            size_t room = std::min(expectedSize - outPos, outputStep);
            size_t in = available, out = room;
            // "finish" tells the decoder this destination is the end of the
            // stream, so it is given only with the last of input and output.
            bool finish = inPos + available == block.size() && outPos + room == expectedSize;
            ok = codec.DecompressStream(state, block.data() + inPos, &in, output.data() + outPos, &out, finish);
            if (first && ok)
            {
                EXPECT_GE(in, size_t(kLzmaPropertiesSize));
            }
            first = false;
            inPos += in;
            outPos += out;
            idleCalls = (in == 0 && out == 0) ? idleCalls + 1 : 0;
        }
        codec.DecompressStreamDeinit(state);
        return ok && outPos == expectedSize;
    }
}

TEST(Compression, LzmaStreamDecodesInAnyPieces)
{
    DecompressorPtr codec(CreateDecompressor(kCompressionLzma, kMemFile));
    std::vector<uint8_t> data = MakeData(30000, 3);
    std::vector<uint8_t> block = LzmaEncodeBlock(data, true);
    std::vector<uint8_t> output;

    struct Steps { size_t input; size_t output; };
    const Steps steps[] = {{1, 1 << 20}, {block.size(), 1}, {1, 7}, {4096, 4096}};
    for (const Steps& s : steps)
    {
        ASSERT_TRUE(StreamDecode(*codec, block, s.input, s.output, output, data.size())) << s.input << "/" << s.output;
        EXPECT_EQ(data, output) << s.input << "/" << s.output;
    }

    // The header may arrive in pieces, even one byte at a time or none: that
    // is more input needed, not damage. The state can be reused after Init.
    void* state = nullptr;
    ASSERT_TRUE(codec->DecompressStreamInit(&state));
    uint8_t sink[16];
    size_t at = 0;
    for (size_t piece : {size_t(0), size_t(2), size_t(0), size_t(1), size_t(1)})
    {
        size_t in = piece, out = sizeof(sink);
        ASSERT_TRUE(codec->DecompressStream(state, block.data() + at, &in, sink, &out, false)) << "after " << at;
        EXPECT_EQ(piece, in);
        EXPECT_EQ(0u, out);
        at += in;
    }
    // An empty piece may come without a buffer (a reader with nothing left).
    {
        size_t none = 0, room = sizeof(sink);
        ASSERT_TRUE(codec->DecompressStream(state, nullptr, &none, sink, &room, false));
        EXPECT_EQ(0u, none);
        EXPECT_EQ(0u, room);
    }
    size_t in = 4, out = 16;
    EXPECT_FALSE(codec->DecompressStream(nullptr, block.data(), &in, sink, &out, false));
    in = block.size() - at;
    out = sizeof(sink);
    ASSERT_TRUE(codec->DecompressStream(state, block.data() + at, &in, sink, &out, false));
    EXPECT_EQ(sizeof(sink), out);
    EXPECT_EQ(0, memcmp(sink, data.data(), sizeof(sink)));
    // A stream that ends inside its header is damaged.
    void* cutState = nullptr;
    ASSERT_TRUE(codec->DecompressStreamInit(&cutState));
    in = 3;
    out = sizeof(sink);
    EXPECT_FALSE(codec->DecompressStream(cutState, block.data(), &in, sink, &out, true));
    codec->DecompressStreamDeinit(cutState);
    ASSERT_TRUE(codec->DecompressStreamInit(&state));   // resets for a new block
    in = block.size();
    out = sizeof(sink);
    ASSERT_TRUE(codec->DecompressStream(state, block.data(), &in, sink, &out, false));
    EXPECT_EQ(0, memcmp(sink, data.data(), sizeof(sink)));
    codec->DecompressStreamDeinit(state);
    codec->DecompressStreamDeinit(nullptr);

    // Truncated data never yields the whole content.
    std::vector<uint8_t> cut(block.begin(), block.end() - 20);
    EXPECT_FALSE(StreamDecode(*codec, cut, 64, 1 << 20, output, data.size()));
}

TEST(Compression, LzmaHeaderDictionarySizeIsCapped)
{
    DecompressorPtr codec(CreateDecompressor(kCompressionLzma, kMemFile));
    std::vector<uint8_t> data = MakeData(5000, 11);
    std::vector<uint8_t> block = LzmaEncodeBlock(data, true, 1 << 16);
    // A header asking for a 4 GiB dictionary still decodes data that never
    // reaches that far back, without allocating what the header says.
    block[1] = block[2] = block[3] = block[4] = 0xFF;
    std::vector<uint8_t> output;
    ASSERT_TRUE(StreamDecode(*codec, block, 512, 1 << 20, output, data.size()));
    EXPECT_EQ(data, output);
    size_t sourceSize = block.size();
    size_t outputSize = data.size();
    ASSERT_TRUE(codec->DecompressMemory(block.data(), &sourceSize, output.data(), &outputSize));
    EXPECT_EQ(data, output);

    // A stream known to decode to 5000 bytes never needs a larger dictionary
    // than that, whatever its header asks for.
    void* state = nullptr;
    const size_t before = GetMemoryManager().GetAllocatedMemory(kMemFile);
    ASSERT_TRUE(codec->DecompressStreamInitSized(&state, data.size()));
    size_t in = block.size(), out = data.size();
    ASSERT_TRUE(codec->DecompressStream(state, block.data(), &in, output.data(), &out, true));
    EXPECT_EQ(data.size(), out);
    EXPECT_EQ(data, output);
    EXPECT_LT(GetMemoryManager().GetAllocatedMemory(kMemFile) - before, size_t(256 * 1024)) << "not the 64 MiB cap";
    codec->DecompressStreamDeinit(state);
}
