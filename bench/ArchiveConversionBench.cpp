// Converting a 64 MiB streamed-LZMA bundle into LZ4 chunks of 128 KiB with
// the threaded converter (fed in 64 KiB pieces, as a download arrives,
// written to a file by the archive creator) against one plain loop that
// decodes the same stream and encodes each chunk with liblz4 in memory.
// Both report uncompressed bytes per second; the converter also reports the
// most memory its bounded ring held ("ringBytes").
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/File/Compression.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageConverter.h"
#include "Tools/BuildWriter/ArchiveWriter.h"

namespace
{
    // 64 MiB is 67,108,864 bytes, which makes exactly 512 chunks of 131,072 bytes, so no chunk at
    // the end is short.
    const size_t kTotalSize = size_t(64) << 20;
    const uint32_t kChunkSize = 128 << 10;
    const size_t kFeedSize = 64 << 10;

    // Holds the whole archive for the converter, plus the place of its one compressed block,
    // counted from the start of those bytes, for the plain loop.
    struct Fixture
    {
        std::vector<uint8_t> archive;
        size_t dataStart = 0;
        size_t dataSize = 0;
    };

    // Builds the archive on the first call and hands out the same static object afterwards. A
    // non-empty archive marks it as built, so both benchmarks work on identical bytes.
    const Fixture& MakeFixture()
    {
        static Fixture s_Fixture;
        if (!s_Fixture.archive.empty())
            return s_Fixture;
        RuntimeInitialize();
        std::vector<uint8_t> bytes(kTotalSize);
        uint32_t state = 1;
        // The state advances every 16 bytes, and two of its bits shift the repeated text by 0 to
        // 3. Bytes 0 to 15 get shift 0 and stay as written; bytes 16 to 31 get shift 3, so the 'e'
        // at index 16 becomes 'h'. The fixed seed gives the same input on every run.
        for (size_t i = 0; i < bytes.size(); i++)
        {
            if (i % 16 == 0)
                state = state * 1103515245u + 12345u;
            bytes[i] = static_cast<uint8_t>("a streamed bundle converts "[i % 27] + ((state >> 20) & 3));
        }
        ArchiveWriter::Settings settings;
        settings.blockCodec = kCompressionLzma;
        settings.streamed = true;
        // The plain loop reads only block[0] and expects all 64 MiB from it, so these settings
        // must keep the data in a single block.
        settings.blockSize = 0;
        ArchiveWriter writer(settings);
        writer.AddFile("CAB-bench", bytes, ArchiveStorageHeader::kNodeSerializedFile);
        SerializedFileImage image = writer.Build();
        s_Fixture.archive = image.bytes;
        const SerializedFileImage::Field block = image.Get("block[0].data");
        s_Fixture.dataStart = block.offset;
        s_Fixture.dataSize = block.size;
        return s_Fixture;
    }

    struct Target : IArchiveStorageConverterListener
    {
        // Must be set before the first ProcessData call, since the callback below opens the output
        // with it.
        core::string path;
        bool OnArchiveStorageBlocksInfoProcessed(ArchiveStorageConverter* converter, ArchiveStorageReader*) override
        {
            return converter->InitializeTargetArchive(path, kCompressionLz4, kChunkSize);
        }
        bool OnArchiveStorageDirectoryInfoProcessed(ArchiveStorageConverter*, ArchiveStorageReader*) override { return true; }
    };

    void ThreadedConverter(benchmark::State& state)
    {
        const Fixture& fixture = MakeFixture();
        char path[64];
        // The process id keeps two runs at the same time from writing to one file.
        snprintf(path, sizeof(path), "/tmp/korvi-bench-conversion-%d", static_cast<int>(getpid()));
        uint64_t ringBytes = 0;
        for (auto _ : state)
        {
            // Declared before the converter, so it is destroyed after it and the listener pointer
            // stays valid for the converter's whole life.
            Target target;
            target.path = path;
            ArchiveStorageConverter converter(&target, true);
            // Feeds the archive from its very first byte, headers included, because the converter
            // parses them itself; the last piece may be shorter than the rest.
            for (size_t at = 0; at < fixture.archive.size(); at += kFeedSize)
            {
                const size_t size = std::min(kFeedSize, fixture.archive.size() - at);
                if (converter.ProcessData(fixture.archive.data() + at, static_cast<uint32_t>(size)) < 0)
                    state.SkipWithError("conversion failed");
            }
            // Finalizing stays inside the timed loop, so the work left after the last piece counts
            // too.
            if (!converter.FinalizeTargetArchive(nullptr))
                state.SkipWithError("finalize failed");
            // Read while this iteration's converter still exists; the largest value over all
            // iterations is reported.
            ringBytes = std::max<uint64_t>(ringBytes, converter.GetRingAllocatedBytes());
        }
        DeleteFile(path);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalSize));
        state.counters["ringBytes"] = static_cast<double>(ringBytes);
    }

    void PlainDecodeEncode(benchmark::State& state)
    {
        const Fixture& fixture = MakeFixture();
        IDecompressor* lzma = CreateDecompressor(kCompressionLzma, kMemFile);
        std::vector<uint8_t> chunk(kChunkSize);
        // Sized for LZ4's worst case, 131,602 bytes for a chunk of 131,072, so even incompressible
        // data fits.
        std::vector<uint8_t> encoded(static_cast<size_t>(LZ4_compressBound(kChunkSize)));
        for (auto _ : state)
        {
            void* stream = nullptr;
            // Decoding uses up the stream state, so each iteration opens a new one, while the
            // decompressor object is shared.
            lzma->DecompressStreamInit(&stream);
            const uint8_t* in = fixture.archive.data() + fixture.dataStart;
            size_t inLeft = fixture.dataSize;
            size_t produced = 0;
            size_t encodedTotal = 0;
            while (produced < kTotalSize)
            {
                size_t fill = 0;
                while (fill < kChunkSize && produced + fill < kTotalSize)
                {
                    // Both sizes go in as the room available and come back as the bytes consumed
                    // and produced.
                    size_t used = inLeft, out = std::min<size_t>(kChunkSize - fill, kTotalSize - produced - fill);
                    // Set once the request reaches the end of the data. With 511 chunks done,
                    // produced is 66,977,792, and adding 131,072 gives the full 67,108,864.
                    const bool last = produced + fill + out == kTotalSize;
                    if (!lzma->DecompressStream(stream, in, &used, chunk.data() + fill, &out, last))
                    {
                        state.SkipWithError("decode failed");
                        break;
                    }
                    in += used;
                    inLeft -= used;
                    fill += out;
                    // A call that neither consumes nor produces anything would repeat forever, so
                    // it ends the fill.
                    if (used == 0 && out == 0)
                        break;
                }
                // Nothing decoded means the stream can't go on; without this exit the outer loop
                // would never reach kTotalSize.
                if (fill == 0)
                    break;
                encodedTotal += static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(chunk.data()), reinterpret_cast<char*>(encoded.data()),
                                                                         static_cast<int>(fill), static_cast<int>(encoded.size())));
                produced += fill;
            }
            lzma->DecompressStreamDeinit(stream);
            // Keeps the compiler from dropping the encoding as unused work.
            benchmark::DoNotOptimize(encodedTotal);
        }
        KORVI_DELETE(lzma, kMemFile);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalSize));
    }
}

// Wall time is needed because the converter works on other threads, whose CPU time the main
// thread's clock would miss. The plain loop uses the same setting so that the two rates compare.
BENCHMARK(ThreadedConverter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(PlainDecodeEncode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
