// An archive arriving as a download: the input is fed to a converter in
// pieces of pseudo-random sizes (from 1 byte to a few ring blocks, drawn from
// the input's own bytes so each input replays the same way), the target
// chosen once the blocks information is in, as a download does, and the
// conversion finalized. Damaged archives must fail the conversion, never read
// or write outside a buffer, and no input may make the converter hold much
// more than it was given (run with -malloc_limit_mb).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageConverter.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const char kTarget[] = "mem:/fuzz-converted.archive";

    struct ChooseTarget : IArchiveStorageConverterListener
    {
        bool OnArchiveStorageBlocksInfoProcessed(ArchiveStorageConverter* converter, ArchiveStorageReader*) override
        {
            return converter->InitializeTargetArchive(kTarget, kCompressionLz4, 131072);
        }
        bool OnArchiveStorageDirectoryInfoProcessed(ArchiveStorageConverter*, ArchiveStorageReader*) override { return true; }
    };

    // Piece sizes: an FNV hash of the input seeds a small generator.
    struct PieceSizes
    {
        explicit PieceSizes(const uint8_t* data, size_t size)
        {
            state = 2166136261u ^ static_cast<uint32_t>(size);
            for (size_t i = 0; i < size && i < 64; i++)
                state = (state ^ data[i]) * 16777619u;
        }
        uint32_t Next()
        {
            state = state * 1664525u + 1013904223u;
            const uint32_t kind = state >> 30;
            const uint32_t value = (state >> 8) & 0x3FFFF;
            // Mostly small pieces (signatures and headers split anywhere),
            // some around a ring block, a few larger.
            return kind == 0 ? 1 + value % 8 : kind == 1 ? 1 + value % 512 : kind == 2 ? 1 + value % 40000 : 1 + value % 200000;
        }
        uint32_t state;
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static bool s_Mounted = (GetFileSystem().MountMemoryFileSystem(), true);
    (void)s_Mounted;
    {
        ChooseTarget listener;
        ArchiveStorageConverter converter(&listener, false);
        PieceSizes pieces(data, size);
        int result = 0;
        for (size_t at = 0; at < size && result >= 0;)
        {
            const size_t piece = std::min<size_t>(pieces.Next(), size - at);
            result = converter.ProcessData(data + at, static_cast<uint32_t>(piece));
            at += piece;
        }
        if (result >= 0 && converter.IsHeaderProcessed())
            converter.FinalizeTargetArchive(nullptr);
    }
    FileSystemEntry(kTarget).Delete(false);
    return 0;
}
