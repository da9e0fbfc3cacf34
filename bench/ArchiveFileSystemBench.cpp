// Reading every file of an archive through the archive file system against
// decoding the same blocks straight with the codec library: the cost of the
// block lookup, the cache and the file layers. LZ4: a 64 MiB archive in
// 128 KiB blocks; LZMA: 16 MiB (its encoder is slow to make the fixture).
// Both report bytes of file data per second.
#include <benchmark/benchmark.h>
#include <cstring>
#include <lz4.h>
#include <vector>
#include "Runtime/File/LzmaCompression.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveFileSystem.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"
#include "Tools/BuildWriter/ArchiveWriter.h"

namespace
{
    // A file holds 32 blocks' worth of data, and one read asks for 8 blocks' worth.
    const size_t kFileSize = 4 << 20;
    const uint32_t kBlockSize = 128 << 10;
    const size_t kReadSize = 1 << 20;

    struct Fixture
    {
        SerializedFileImage image;
        size_t files;
        // Offsets count from the start of image.bytes, so DirectDecode can reach a block without
        // going through a reader.
        std::vector<std::pair<size_t, ArchiveStorageHeader::StorageBlock> > blocks;   // file offset, block
    };

    // The index seeds the generator, and the odd multiplier gives different indices different
    // seeds, so the files don't repeat one another. Index 0 starts from 1.
    std::vector<uint8_t> FileBytes(size_t index)
    {
        // Compressible but not trivially: words with a varying counter.
        std::vector<uint8_t> bytes(kFileSize);
        uint32_t state = static_cast<uint32_t>(index) * 2654435761u + 1;
        for (size_t i = 0; i < bytes.size(); i++)
        {
            if (i % 16 == 0)
                state = state * 1103515245u + 12345u;
            bytes[i] = static_cast<uint8_t>("the archive reads blocks "[i % 25] + ((state >> 20) & 3));
        }
        return bytes;
    }

    // Keeps one archive per codec, built on the first call. The benchmark library may call a
    // benchmark several times while it settles on an iteration count, and only the first call pays
    // for the encoding. totalSize counts only in that first call, so all benchmarks of one codec
    // must pass the same size.
    const Fixture& MakeFixture(CompressionType codec, size_t totalSize)
    {
        static Fixture s_Fixtures[kCompressionCount];
        Fixture& fixture = s_Fixtures[codec];
        if (!fixture.image.bytes.empty())
            return fixture;
        RuntimeInitialize();
        ArchiveWriter::Settings settings;
        settings.blockCodec = codec;
        settings.blockSize = kBlockSize;
        ArchiveWriter writer(settings);
        // 64 MiB gives 16 files and 16 MiB gives 4. The division rounds down, so the total should
        // be a multiple of kFileSize.
        fixture.files = totalSize / kFileSize;
        for (size_t i = 0; i < fixture.files; i++)
            writer.AddFile("CAB-" + std::to_string(i), FileBytes(i));
        fixture.image = writer.Build();
        // Where each block lies, as the reader finds it.
        ArchiveStorageReader* reader = new ArchiveStorageReader();
        reader->Initialize(MemoryFile::CreateFileSystemEntry(kMemFile, kReadPermission, fixture.image.bytes.data(), fixture.image.bytes.size(), false), 0);
        size_t offset = static_cast<size_t>(ArchiveStorageHeader::GetDataOffset(reader->GetHeader()));
        // Blocks lie back to back, so each one starts where the compressed bytes of the one before
        // end. With data at 200 and compressed sizes of 1000 and 1200, the offsets are 200 and
        // 1200.
        for (const ArchiveStorageHeader::StorageBlock& block : reader->GetBlocksInfo().blocks)
        {
            // The block is copied by value, so the list doesn't depend on the reader released
            // below.
            fixture.blocks.push_back(std::make_pair(offset, block));
            offset += block.compressedSize;
        }
        reader->MakeStorageUnused();
        reader->Release();
        return fixture;
    }

    // Mounts once, outside the timed loop, then opens and reads every file in each iteration.
    // Whatever the file system keeps between iterations therefore stays available to the later
    // ones.
    void ThroughArchiveFileSystem(benchmark::State& state, CompressionType codec, size_t totalSize)
    {
        const Fixture& fixture = MakeFixture(codec, totalSize);
        ArchiveFileSystem fileSystem("/bench");
        fileSystem.MountArchiveFromMemory(fixture.image.bytes.data(), static_cast<uint32_t>(fixture.image.bytes.size()), false);
        std::vector<uint8_t> buffer(kReadSize);
        size_t total = 0;
        for (auto _ : state)
        {
            for (size_t i = 0; i < fixture.files; i++)
            {
                // A new accessor for each file puts the cost of opening it into the measurement.
                FileAccessor file;
                file.Open(FileSystemEntry(("/bench/CAB-" + std::to_string(i)).c_str(), &fileSystem), kReadPermission);
                uint64_t read = 0;
                // The end of a file shows as a read that fails or returns no bytes: four full
                // reads cover 4 MiB, and a fifth ends the loop.
                while (file.Read(buffer.size(), buffer.data(), &read) && read > 0)
                    total += static_cast<size_t>(read);
            }
            benchmark::DoNotOptimize(buffer.data());
        }
        // The total already spans all iterations, so it isn't multiplied by their count.
        state.SetBytesProcessed(static_cast<int64_t>(total));
    }

    // Walks the block list from the fixture and decodes each block into the same buffer, with no
    // lookup and no file layer in between.
    void DirectDecode(benchmark::State& state, CompressionType codec, size_t totalSize)
    {
        const Fixture& fixture = MakeFixture(codec, totalSize);
        LzmaDecompressor lzma;
        // One block's room is enough because the archive was built with this same block size.
        std::vector<uint8_t> buffer(kBlockSize);
        size_t total = 0;
        for (auto _ : state)
        {
            for (const auto& entry : fixture.blocks)
            {
                const uint8_t* source = fixture.image.bytes.data() + entry.first;
                const ArchiveStorageHeader::StorageBlock& block = entry.second;
                // The block's own flags are checked before the archive's codec, since a block can
                // be stored uncompressed and must then be copied, not decoded.
                if ((block.flags & ArchiveStorageHeader::kBlockCodecMask) == kCompressionNone)
                    memcpy(buffer.data(), source, block.uncompressedSize);
                else if (codec == kCompressionLzma)
                {
                    // The decoder takes both sizes by pointer, so it gets local copies and the
                    // fixture's block stays unchanged.
                    size_t sourceSize = block.compressedSize, destinationSize = block.uncompressedSize;
                    lzma.DecompressMemory(source, &sourceSize, buffer.data(), &destinationSize);
                }
                else
                    LZ4_decompress_safe(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(buffer.data()),
                                        static_cast<int>(block.compressedSize), static_cast<int>(block.uncompressedSize));
                total += block.uncompressedSize;
            }
            benchmark::DoNotOptimize(buffer.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(total));
    }
}

// Both benchmarks of a pair pass the same codec and size, so they share one archive and their
// rates can be set side by side.
BENCHMARK_CAPTURE(ThroughArchiveFileSystem, Lz4_64MiB, kCompressionLz4, size_t(64) << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DirectDecode, Lz4_64MiB, kCompressionLz4, size_t(64) << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThroughArchiveFileSystem, Lzma_16MiB, kCompressionLzma, size_t(16) << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DirectDecode, Lzma_16MiB, kCompressionLzma, size_t(16) << 20)->Unit(benchmark::kMillisecond);
