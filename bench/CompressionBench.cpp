// Decode speed of the compression front end against the codec libraries
// called directly on the same blocks: the front end should cost nothing
// measurable beyond a virtual call and its size checks.
#include <benchmark/benchmark.h>
#include "Runtime/File/Compression.h"
#include "Runtime/File/LzmaCompression.h"
#include "Runtime/Allocator/MemoryManager.h"

#include <cstdlib>
#include <vector>
#include <lz4.h>
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>

namespace
{
    const size_t kBlockSize = 128 * 1024;   // the archive's usual block size

    // Game-data-like content: runs of structured records with some noise.
    std::vector<uint8_t> MakeData(size_t size)
    {
        // The seed is a constant, so each run packs the same bytes and the front-end and library
        // figures compare like with like.
        std::vector<uint8_t> data(size);
        uint32_t state = 12345;
        for (size_t i = 0; i < size; i++)
        {
            state = state * 1664525u + 1013904223u;
            // About one byte in sixteen, where the top four bits of the state are zero, is noise.
            // The others follow rows of 16 that rise by one per byte and by 7 per row, cut to
            // eight bits: i = 35 is row 2, column 3, giving 2 * 7 + 3 = 17. The pattern repeats
            // after 256 rows, 4096 bytes, which gives both codecs long matches to find.
            data[i] = (state >> 28) == 0 ? static_cast<uint8_t>(state >> 16) : static_cast<uint8_t>((i / 16) * 7 + (i % 16));
        }
        return data;
    }

    // The LZMA library takes its memory through this pair, whose first argument is unused here
    // because malloc and free need no context.
    void* Alloc(void*, size_t size) { return malloc(size); }
    void Free(void*, void* address) { free(address); }
    ISzAlloc s_Allocator = { Alloc, Free };

    // Holds the plain block and its two packed forms. The member initialiser of data runs before
    // the constructor body, which can therefore compress it straight away.
    struct Blocks
    {
        std::vector<uint8_t> data = MakeData(kBlockSize);
        std::vector<uint8_t> lz4;
        std::vector<uint8_t> lzma;   // 5 property bytes, then the stream

        Blocks()
        {
            lz4.resize(LZ4_compressBound(static_cast<int>(data.size())));
            // The buffer has its worst-case size while the codec writes, since the argument is
            // evaluated before the resize, and is then cut to the length returned.
            lz4.resize(LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(lz4.data()),
                                            static_cast<int>(data.size()), static_cast<int>(lz4.size())));
            CLzmaEncProps props;
            LzmaEncProps_Init(&props);
            // Must follow the Init call, which would reset it. 1 MiB is more than the 128 KiB
            // block, so a match can reach back to the block's start.
            props.dictSize = 1 << 20;
            lzma.resize(data.size() + 1024);
            SizeT propsSize = LZMA_PROPS_SIZE;
            // Goes in as the room left after the properties, 131072 + 1024 - 5 = 132091 bytes, and
            // comes back as the stream's real length, which the last resize relies on.
            SizeT streamSize = lzma.size() - LZMA_PROPS_SIZE;
            // The 0 after the property size asks for no end marker, so a decoder has to know the
            // unpacked size, here kBlockSize.
            LzmaEncode(lzma.data() + LZMA_PROPS_SIZE, &streamSize, data.data(), data.size(), &props, lzma.data(), &propsSize,
                       0, nullptr, &s_Allocator, &s_Allocator);
            lzma.resize(LZMA_PROPS_SIZE + streamSize);
        }
    };

    const Blocks& GetBlocks()
    {
        // Built on the first call and shared by all the benchmarks. They call this before their
        // timed loops, so packing is not measured.
        static Blocks s_Blocks;
        return s_Blocks;
    }

    void Finish(benchmark::State& state, const std::vector<uint8_t>& packed)
    {
        // Counts unpacked bytes, so the codecs' speeds compare whatever their packed sizes.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
        state.counters["ratio"] = static_cast<double>(kBlockSize) / static_cast<double>(packed.size());
    }
}

static void BM_Lz4Decode_FrontEnd(benchmark::State& state)
{
    const Blocks& blocks = GetBlocks();
    IDecompressor* codec = CreateDecompressor(kCompressionLz4, kMemFile);
    std::vector<uint8_t> out(kBlockSize);
    for (auto _ : state)
    {
        // Both sizes are passed by pointer, so they are set afresh for each decode.
        size_t in = blocks.lz4.size(), produced = out.size();
        if (!codec->DecompressMemory(blocks.lz4.data(), &in, out.data(), &produced))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, blocks.lz4);
    KORVI_DELETE(codec, kMemFile);
}
BENCHMARK(BM_Lz4Decode_FrontEnd);

static void BM_Lz4Decode_Library(benchmark::State& state)
{
    const Blocks& blocks = GetBlocks();
    std::vector<uint8_t> out(kBlockSize);
    for (auto _ : state)
    {
        int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(blocks.lz4.data()), reinterpret_cast<char*>(out.data()),
                                           static_cast<int>(blocks.lz4.size()), static_cast<int>(out.size()));
        // The library returns the number of bytes written, or a negative value on bad input. Zero
        // is a failure too, as the block is not empty.
        if (produced <= 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, blocks.lz4);
}
BENCHMARK(BM_Lz4Decode_Library);

static void BM_LzmaDecode_FrontEnd(benchmark::State& state)
{
    const Blocks& blocks = GetBlocks();
    IDecompressor* codec = CreateDecompressor(kCompressionLzma, kMemFile);
    std::vector<uint8_t> out(kBlockSize);
    for (auto _ : state)
    {
        size_t in = blocks.lzma.size(), produced = out.size();
        if (!codec->DecompressMemory(blocks.lzma.data(), &in, out.data(), &produced))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, blocks.lzma);
    KORVI_DELETE(codec, kMemFile);
}
BENCHMARK(BM_LzmaDecode_FrontEnd);

static void BM_LzmaDecode_Library(benchmark::State& state)
{
    const Blocks& blocks = GetBlocks();
    std::vector<uint8_t> out(kBlockSize);
    for (auto _ : state)
    {
        // The library takes the 5 property bytes apart from the stream, so they are left out of
        // the input size; the front end gets them in one piece with it.
        SizeT in = blocks.lzma.size() - LZMA_PROPS_SIZE, produced = out.size();
        ELzmaStatus status;
        if (LzmaDecode(out.data(), &produced, blocks.lzma.data() + LZMA_PROPS_SIZE, &in, blocks.lzma.data(), LZMA_PROPS_SIZE,
                       LZMA_FINISH_ANY, &status, &s_Allocator) != SZ_OK)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, blocks.lzma);
}
BENCHMARK(BM_LzmaDecode_Library);

// The streaming path as the archive reader uses it: input in 4 KiB pieces.
static void BM_LzmaDecode_FrontEndStream(benchmark::State& state)
{
    const Blocks& blocks = GetBlocks();
    IDecompressor* codec = CreateDecompressor(kCompressionLzma, kMemFile);
    std::vector<uint8_t> out(kBlockSize);
    void* stream = nullptr;
    for (auto _ : state)
    {
        codec->DecompressStreamInit(&stream);
        size_t inPos = 0, outPos = 0;
        // Runs until the whole block is out. The decoder may take less than it is offered: if it
        // used 3000 of 4096 bytes, the next piece starts 3000 further on.
        while (outPos < kBlockSize)
        {
            size_t in = std::min<size_t>(4096, blocks.lzma.size() - inPos), produced = kBlockSize - outPos;
            // An empty input piece alone is no error, as output may still be pending. Nothing read
            // and nothing written means no progress, and without this test the loop would never
            // end.
            if (!codec->DecompressStream(stream, blocks.lzma.data() + inPos, &in, out.data() + outPos, &produced, false) ||
                (in == 0 && produced == 0))
            {
                state.SkipWithError("decode failed");
                break;
            }
            inPos += in;
            outPos += produced;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Torn down once, after the timed loop, while the codec that made the stream still exists.
    codec->DecompressStreamDeinit(stream);
    Finish(state, blocks.lzma);
    KORVI_DELETE(codec, kMemFile);
}
BENCHMARK(BM_LzmaDecode_FrontEndStream);
