// Converting an archive that arrives in pieces (the ring makes received
// bytes readable a whole block at a time, so the sources are larger than a
// ring block): nothing opens before the signature is in and every step
// waits until the header and blocks information are complete; the copy-or-convert decision; conversions that
// keep the data (streamed LZMA to LZ4 chunks, threaded with a bounded ring;
// streamed LZMA to one stored streamed block); an early finalize; a
// listener that refuses; a legacy whole archive that cannot be converted.
#include <gtest/gtest.h>
#include <functional>
#include <random>
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageConverter.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveTestSupport.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

namespace
{
    struct Listener : IArchiveStorageConverterListener
    {
        // When left empty the blocks callback accepts without choosing a target, and the
        // conversion then fails for lack of one.
        std::function<bool(ArchiveStorageConverter*)> onBlocks;
        int blocksCalls = 0, directoryCalls = 0;
        bool OnArchiveStorageBlocksInfoProcessed(ArchiveStorageConverter* converter, ArchiveStorageReader*) override
        {
            blocksCalls++;
            return onBlocks ? onBlocks(converter) : true;
        }
        bool OnArchiveStorageDirectoryInfoProcessed(ArchiveStorageConverter*, ArchiveStorageReader*) override
        {
            directoryCalls++;
            return true;
        }
    };

    // Sample bytes with a noisy stretch every 4 KiB, so that compressed
    // archives stay larger than a few ring blocks.
    std::vector<uint8_t> Mixed(size_t size)
    {
        std::vector<uint8_t> bytes = ArchiveTesting::SampleBytes(size);
        // A fixed seed makes the same bytes on each run, so archive sizes do not vary between
        // runs.
        uint32_t state = 99;
        // Replaces bytes 0 to 1023, 4096 to 5119 and so on, taking the top byte of the generator's
        // state, which wraps around at 32 bits by design.
        for (size_t i = 0; i < size; i++)
            if (i % 4096 < 1024)
                bytes[i] = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        return bytes;
    }

    std::vector<uint8_t> MakeArchiveBytes(const std::vector<uint8_t>& data, CompressionType codec, bool streamed, uint32_t blockSize = 64 * 1024,
                                 ArchiveWriter::Form form = ArchiveWriter::kFormCurrent)
    {
        ArchiveWriter::Settings settings;
        settings.form = form;
        settings.blockCodec = codec;
        settings.streamed = streamed;
        settings.blockSize = blockSize;
        ArchiveWriter writer(settings);
        writer.AddFile("CAB-source", data, ArchiveStorageHeader::kNodeSerializedFile);
        // The second file repeats the first third of the data, so the archive has two nodes and
        // content that Stream can work out from the data alone.
        writer.AddFile("CAB-source.resS", std::vector<uint8_t>(data.begin(), data.begin() + data.size() / 3));
        return writer.Build().bytes;
    }

    class ArchiveConverterTest : public TemporaryFolderTest
    {
    protected:
        // Feeds the archive in pieces; -1 stops.
        static int Feed(ArchiveStorageConverter& converter, const std::vector<uint8_t>& bytes, size_t piece)
        {
            // Returns the result of the last step, so 1 can simply mean that the converter is
            // waiting for more. With no bytes to feed it returns 0.
            int last = 0;
            for (size_t at = 0; at < bytes.size(); at += piece)
            {
                last = converter.ProcessData(bytes.data() + at, static_cast<uint32_t>(std::min(piece, bytes.size() - at)));
                if (last < 0)
                    return last;
            }
            return last;
        }
        // Checks the target through a fresh reader that shares nothing with the converter, so a
        // mistake in the written blocks or directory is noticed here.
        static std::vector<uint8_t> Contents(const core::string& path, ArchiveStorageHeader::BlocksInfo* blocks = nullptr)
        {
            ArchiveStorageReader* reader = new ArchiveStorageReader();
            EXPECT_EQ(0, reader->Initialize(path.c_str(), 0));
            std::vector<uint8_t> bytes(static_cast<size_t>(reader->GetUncompressedSize()));
            uint64_t read = 0;
            EXPECT_TRUE(reader->Read(0, bytes.size(), bytes.data(), &read));
            EXPECT_EQ(2u, reader->GetDirectoryInfo().nodes.size());
            // Copied out before the release, because the information belongs to the reader.
            if (blocks != nullptr)
                *blocks = reader->GetBlocksInfo();
            reader->Release();
            return bytes;
        }
        // The decoded content to expect, both files back to back as MakeArchiveBytes adds them:
        // 400000 bytes of data give 400000 + 133333 = 533333.
        static std::vector<uint8_t> Stream(const std::vector<uint8_t>& data)
        {
            std::vector<uint8_t> stream(data);
            stream.insert(stream.end(), data.begin(), data.begin() + data.size() / 3);
            return stream;
        }
    };
}

TEST_F(ArchiveConverterTest, NothingOpensBeforeTheSignatureAndStepsWaitForTheWholeBlocksInformation)
{
    const std::vector<uint8_t> data = Mixed(400000);
    const std::vector<uint8_t> source = MakeArchiveBytes(data, kCompressionLz4HC, false);
    const core::string target = Path("copied.archive");
    Listener listener;
    // Chooses the target inside the callback, where the source reader exists and no data has been
    // processed yet.
    listener.onBlocks = [&](ArchiveStorageConverter* converter) { return converter->InitializeTargetArchive(target, kCompressionLz4, 131072); };
    ArchiveStorageConverter converter(&listener, false);
    size_t fed = 0;
    int result = 1;
    // One byte at a time, to stop at any point of the header. A copy that waits for data also
    // returns 1, so the loop can run well past the header, and the Feed below may have nothing
    // left to do.
    while (result == 1 && fed < source.size())
    {
        result = converter.ProcessData(&source[fed++], 1);
        // Covers 1 to 12 bytes; with the thirteenth the signature may be parsed.
        if (fed < ArchiveStorageConverter::kMinimumBytesForSignature)
        {
            EXPECT_EQ(1, result) << fed;
            EXPECT_FALSE(converter.IsHeaderProcessed()) << fed;
        }
    }
    ASSERT_TRUE(converter.IsHeaderProcessed());
    EXPECT_EQ(1, listener.blocksCalls);
    EXPECT_TRUE(converter.IsCopying()) << "LZ4HC blocks are already LZ4";
    EXPECT_GT(fed, ArchiveStorageConverter::kMinimumBytesForSignature);
    EXPECT_EQ(source.size(), converter.GetOriginalArchiveSize());
    ASSERT_GE(Feed(converter, std::vector<uint8_t>(source.begin() + fed, source.end()), 1000), 0);
    // Starts at a value other than 0, so the check below shows that the finalize wrote it.
    uint32_t crc = 7;
    ASSERT_TRUE(converter.FinalizeTargetArchive(&crc));
    EXPECT_EQ(0u, crc);
    EXPECT_EQ(1, listener.directoryCalls);
    EXPECT_FLOAT_EQ(1.0f, converter.GetProgress());
    EXPECT_TRUE(Stream(data) == Contents(target));
}

TEST_F(ArchiveConverterTest, CopyOrConvertDecisionTable)
{
    const std::vector<uint8_t> data = ArchiveTesting::SampleBytes(150000);
    std::vector<uint8_t> mixedData = data;
    // The seed is fixed and the generator's sequence is set by the C++ standard, so the same chunk
    // is stored on each run.
    std::mt19937 noise(5);
    // Fills exactly the second 64 KiB block of the first file, offsets 65536 to 131071. Its
    // neighbours stay compressible, which leaves a single stored block among LZ4 ones.
    for (size_t i = 64 * 1024; i < 128 * 1024; i++)
        mixedData[i] = static_cast<uint8_t>(noise());  // one chunk the writer stores
    struct Case
    {
        const char* name;
        std::vector<uint8_t> source;
        CompressionType target;
        bool converts;
    } cases[] = {
        {"LZ4HC to LZ4", MakeArchiveBytes(data, kCompressionLz4HC, false), kCompressionLz4, false},
        {"LZ4 to LZ4", MakeArchiveBytes(data, kCompressionLz4, false), kCompressionLz4, false},
        {"LZ4 to stored", MakeArchiveBytes(data, kCompressionLz4, false), kCompressionNone, true},
        {"LZ4 with a stored chunk to LZ4", MakeArchiveBytes(mixedData, kCompressionLz4, false), kCompressionLz4, true},
        {"LZMA chunks to LZMA", MakeArchiveBytes(data, kCompressionLzma, false), kCompressionLzma, false},
        {"streamed LZMA to LZMA", MakeArchiveBytes(data, kCompressionLzma, true), kCompressionLzma, true},
        {"stored to stored", MakeArchiveBytes(data, kCompressionNone, false), kCompressionNone, false},
        {"streamed stored to stored", MakeArchiveBytes(data, kCompressionNone, true), kCompressionNone, false},
    };
    // The sources go in as one piece, since the decision depends on the blocks information and not
    // on how the bytes arrive.
    for (const Case& c : cases)
    {
        // Asked inside the blocks listener, where the target is chosen.
        Listener listener;
        // Neither 0 nor 1, so a listener that was not called fails the comparison whatever the row
        // expects.
        int converts = -1;
        listener.onBlocks = [&](ArchiveStorageConverter* converter) {
            converts = converter->ArchiveRequiresConversion(c.target) ? 1 : 0;
            // Refusing stops the converter before a target file is made; the answer has been noted
            // by then.
            return false;
        };
        ArchiveStorageConverter converter(&listener, false);
        Feed(converter, c.source, c.source.size());
        // A small source may not fill a ring block and so stay unreadable until the end of input
        // is announced; the step run here then asks the listener. The result is ignored, as the
        // refusal makes it a failure.
        converter.FinalizeTargetArchive(nullptr);
        EXPECT_EQ(c.converts ? 1 : 0, converts) << c.name;
    }
}

TEST_F(ArchiveConverterTest, StreamedLzmaBecomesLz4ChunksOnItsThreadWithABoundedRing)
{
    const std::vector<uint8_t> data = Mixed(8 << 20);
    const std::vector<uint8_t> source = MakeArchiveBytes(data, kCompressionLzma, true, 0);
    const core::string target = Path("converted.archive");
    Listener listener;
    // Runs on the conversion thread. The objects it refers to are declared before the converter,
    // so they outlive the thread.
    listener.onBlocks = [&](ArchiveStorageConverter* converter) { return converter->InitializeTargetArchive(target, kCompressionLz4, 131072); };
    ArchiveStorageConverter converter(&listener, true);
    // The ring is bounded once the target is chosen: the first bytes go in
    // before, the rest while the thread converts.
    const size_t head = 64 * 1024;
    // Four pieces of 16 KiB, meant to bring in the header and blocks information, so that the
    // thread can open the reader and choose a target.
    ASSERT_EQ(0, Feed(converter, std::vector<uint8_t>(source.begin(), source.begin() + head), 16 * 1024));
    // Feeding on before the limit is in place could let the still growable ring take in much of
    // the source, and the memory check at the end would then depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return converter.IsConverting(); }));
    ASSERT_EQ(0, Feed(converter, std::vector<uint8_t>(source.begin() + head, source.end()), 16 * 1024));
    uint32_t crc = 0;
    ASSERT_TRUE(converter.FinalizeTargetArchive(&crc));
    // The flag says that a conversion was begun and is not cleared by a successful finalize,
    // unlike the copying flag.
    EXPECT_TRUE(converter.IsConverting());
    EXPECT_EQ(0u, crc) << "the converted archive keeps its blocks information at the end";
    ArchiveStorageHeader::BlocksInfo blocks;
    EXPECT_TRUE(Stream(data) == Contents(target, &blocks));
    ASSERT_FALSE(blocks.blocks.empty());
    // A streamed source must come out as separate chunks no larger than the size asked for, which
    // is what gives random access.
    for (const ArchiveStorageHeader::StorageBlock& block : blocks.blocks)
    {
        EXPECT_EQ(0, block.flags & ArchiveStorageHeader::kBlockStreamed);
        EXPECT_LE(block.uncompressedSize, 131072u);
    }
    // Allocated ring blocks are kept for reuse, so the figure after the conversion still shows the
    // highest use.
    EXPECT_LT(converter.GetRingAllocatedBytes(), source.size() / 2) << "the ring stayed bounded";
}

TEST_F(ArchiveConverterTest, StreamedLzmaToStoredIsOneStoredStreamedBlock)
{
    const std::vector<uint8_t> data = ArchiveTesting::SampleBytes(400000);
    const std::vector<uint8_t> source = MakeArchiveBytes(data, kCompressionLzma, true, 0);
    const core::string target = Path("stored.archive");
    Listener listener;
    // The chunk size does not divide the stored output. It sets the size of the pieces read from
    // the source, and it must not be 0 for a conversion.
    listener.onBlocks = [&](ArchiveStorageConverter* converter) { return converter->InitializeTargetArchive(target, kCompressionNone, 65536); };
    ArchiveStorageConverter converter(&listener, false);
    // Pieces that do not line up with the ring's blocks or the 65536-byte reads, so steps stop and
    // resume at uneven places.
    ASSERT_GE(Feed(converter, source, 7000), 0);
    ASSERT_TRUE(converter.FinalizeTargetArchive(nullptr));
    ArchiveStorageHeader::BlocksInfo blocks;
    EXPECT_TRUE(Stream(data) == Contents(target, &blocks));
    ASSERT_EQ(1u, blocks.blocks.size());
    // Compared whole and not through a mask, so this also shows that the codec bits are clear.
    EXPECT_EQ(ArchiveStorageHeader::kBlockStreamed, blocks.blocks[0].flags);
    // Stored data has the same size on both sides, and the one block holds both files.
    EXPECT_EQ(blocks.blocks[0].uncompressedSize, blocks.blocks[0].compressedSize);
}

TEST_F(ArchiveConverterTest, EarlyFinalizeRefusalAndLegacyWholeArchivesFail)
{
    const std::vector<uint8_t> data = Mixed(400000);
    const std::vector<uint8_t> source = MakeArchiveBytes(data, kCompressionLz4, false);
    {
        Listener listener;
        // LZ4 to stored needs a conversion, so the early finalize is tried on the decoding path
        // and not on the plain copy.
        listener.onBlocks = [&](ArchiveStorageConverter* converter) { return converter->InitializeTargetArchive(Path("early.archive"), kCompressionNone, 65536); };
        ArchiveStorageConverter converter(&listener, false);
        // Missing data is no error while feeding: steps return 1 and wait. It becomes one when the
        // finalize's last step still wants more.
        ASSERT_GE(Feed(converter, std::vector<uint8_t>(source.begin(), source.begin() + source.size() / 2), 4096), 0);
        EXPECT_FALSE(converter.FinalizeTargetArchive(nullptr)) << "half the source";
    }
    // Unthreaded, the refusal comes back from the very call that ran the step; threaded, it has to
    // travel through the failure flag.
    for (bool threaded : {false, true})
    {
        Listener listener;
        listener.onBlocks = [](ArchiveStorageConverter*) { return false; };
        ArchiveStorageConverter converter(&listener, threaded);
        int result = Feed(converter, source, 4096);
        if (threaded)
        {
            // The thread stops on the refusal; the next feed reports it.
            WaitUntil([&] {
                // Feed may have finished before the thread reached the listener. The extra byte
                // carries no meaning; the call is made for its return value.
                if (result == 0)
                    result = converter.ProcessData(source.data(), 1);
                return result != 0;
            });
        }
        EXPECT_EQ(-1, result) << threaded;
        // Still one after repeated feeding: the refusal ended the conversion and the listener was
        // not asked again.
        EXPECT_EQ(1, listener.blocksCalls);
    }
    const std::vector<uint8_t> legacy = MakeArchiveBytes(data, kCompressionLzma, false, 64 * 1024, ArchiveWriter::kFormWholeArchive);
    // A null listener is allowed, and the callbacks are then skipped.
    ArchiveStorageConverter converter(nullptr, false);
    EXPECT_EQ(-1, Feed(converter, legacy, legacy.size()));
}

// A legacy web archive decodes its directory from the start of its stream;
// until the directory is read every decoded byte is kept for it. A count
// that cannot fit in the stream the header announces is damage at once, and
// what is kept never grows past the directory limit: small inputs that
// decode to much must not make the player hold all of it.
TEST_F(ArchiveConverterTest, ALegacyDirectoryThatCannotBeReadFailsTheConversionEarly)
{
    // 20 MiB of zeros compress to very little, so the decoded size is far from the size of the
    // input.
    const uint32_t kStreamData = 20 << 20;
    struct Case { const char* name; uint32_t count; };
    const Case cases[] = {
        { "a count that can never fit", 0xFFFFFFFFu },
        { "a directory longer than the limit", (ArchiveStorageHeader::kMaxLegacyDirectorySize / 9) + 1000 },
    };
    for (const Case& c : cases)
    {
        // Adds the row's name to failures inside this pass of the loop.
        SCOPED_TRACE(c.name);
        ArchiveWriter::Settings settings;
        settings.form = ArchiveWriter::kFormWeb;
        settings.blockCodec = kCompressionLzma;
        settings.blockSize = 0;
        settings.damageLegacyStream = [&](std::vector<uint8_t>& stream) {
            // Writes the count over the first four bytes with the highest byte first: 0x01020304
            // would become 01 02 03 04.
            for (int i = 0; i < 4; i++)
                stream[i] = static_cast<uint8_t>(c.count >> (24 - 8 * i));
        };
        ArchiveWriter writer(settings);
        writer.AddFile("CAB-zeros", std::vector<uint8_t>(kStreamData, 0), ArchiveStorageHeader::kNodeSerializedFile);
        // Bytes that do not compress, so that the source spans several ring blocks.
        writer.AddFile("CAB-zeros.resS", Mixed(256 * 1024));
        const std::vector<uint8_t> source = writer.Build().bytes;
        // Guards the premise: under 1 MiB of input stands against more than 20 MiB of decoded
        // data.
        ASSERT_LT(source.size(), 1u << 20) << "a small input that decodes to much";

        const core::string target = Path("converted.archive");
        Listener listener;
        listener.onBlocks = [&](ArchiveStorageConverter* converter) { return converter->InitializeTargetArchive(target, kCompressionLz4, 131072); };
        ArchiveStorageConverter converter(&listener, false);
        // Taken after the source and the converter exist, so the difference covers what feeding
        // allocates under this label.
        const size_t before = GetMemoryManager().GetAllocatedMemory(kMemFile);
        size_t peak = 0;
        int result = 0;
        LogCapture log;
        // A loop of its own instead of Feed, because memory is sampled after each piece. It ends
        // at the first failure, so the checks below see that result.
        for (size_t at = 0; at < source.size() && result >= 0; at += 4096)
        {
            result = converter.ProcessData(source.data() + at, static_cast<uint32_t>(std::min<size_t>(4096, source.size() - at)));
            peak = std::max(peak, GetMemoryManager().GetAllocatedMemory(kMemFile) - before);
        }
        EXPECT_EQ(-1, result);
        // The 4 MiB on top of the directory limit leave room for the ring and the working buffers.
        EXPECT_LT(peak, size_t(ArchiveStorageHeader::kMaxLegacyDirectorySize) + (4u << 20));
        // Ties the failure to the directory, since a missing target or a bad block would give -1
        // as well.
        EXPECT_NE(std::string::npos, log.Text().find("directory of archive")) << log.Text();
        EXPECT_EQ(0, listener.directoryCalls);
    }
}

// A streamed block of tiny ratio (zeros) makes the cache estimate huge; the
// threaded conversion's ring still gets a bounded window, and converts.
TEST_F(ArchiveConverterTest, ATinyRatioDoesNotUnboundTheThreadedRing)
{
    // Two streamed blocks: 4 MiB of zeros, then data that hardly compresses.
    std::vector<uint8_t> data(4 << 20, 0);
    const std::vector<uint8_t> tail = Mixed(2 << 20);
    data.insert(data.end(), tail.begin(), tail.end());
    // With 4 MiB blocks the first holds just the zeros. The second holds the 2 MiB tail and the
    // second file, a third of 6 MiB and so 2 MiB of zeros again.
    const std::vector<uint8_t> source = MakeArchiveBytes(data, kCompressionLzma, true, 4 << 20);
    const core::string target = Path("converted.archive");
    Listener listener;
    uint64_t limit = 0, estimate = 0;
    listener.onBlocks = [&](ArchiveStorageConverter* converter) {
        const bool begun = converter->InitializeTargetArchive(target, kCompressionLz4, 131072);
        // Read on the conversion thread as soon as the bound is set. The test looks at it after
        // the finalize has joined that thread.
        limit = converter->GetRingLimitBytes();
        return begun;
    };
    ArchiveStorageConverter converter(&listener, true);
    ASSERT_EQ(0, Feed(converter, source, 16 * 1024));
    uint32_t crc = 0;
    ASSERT_TRUE(converter.FinalizeTargetArchive(&crc));
    ASSERT_EQ(1, listener.blocksCalls);
    ArchiveStorageReader* reader = new ArchiveStorageReader();
    // A separate reader over the source bytes in memory supplies the estimate, after the converter
    // has finished with its own.
    ASSERT_EQ(0, reader->Initialize(FileSystemEntry(MemoryFile::CreateFileSystemEntry(kMemFile, kReadPermission,
        const_cast<uint8_t*>(source.data()), source.size(), false)), 0));
    estimate = reader->GetCacheBlockSizeEstimate();
    reader->Release();
    // Three times this is over 192 MiB, the window the ring would get without the cap.
    EXPECT_GT(estimate, 64u << 20) << "the estimate this case is about";
    EXPECT_GT(limit, 0u);
    // Both blocks are streamed and the chunk is small, so the cap decides the window: twice 8 MiB,
    // plus 1 MiB to cover the two extra ring blocks.
    EXPECT_LE(limit, 2ull * ArchiveStorageConverter::kMaxConversionWindow + (1 << 20));
    EXPECT_TRUE(Stream(data) == Contents(target));
}
