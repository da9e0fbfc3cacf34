// The archive reader over archives made by the build writer: every form and
// codec reads back its files, a read spanning blocks decodes each block
// once, concurrent readers share one decode, streamed blocks decode forward
// and restart when read backwards, stored blocks bypass the cache, and the
// legacy web directory is found in the decoded data.
#include <gtest/gtest.h>
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveTestSupport.h"

#include <atomic>
#include <thread>

using namespace ArchiveStorageHeader;
using namespace ArchiveTesting;

namespace
{
    // Owns one reference to the reader, dropped in the destructor, so a test that leaves early on
    // a failed ASSERT still releases it. Do not copy an Archive: both copies would release the
    // same reference. The destructor body runs before the members are destroyed, so image still
    // exists while the reader is released.
    struct Archive
    {
        SerializedFileImage image;
        ArchiveStorageReader* reader = nullptr;
        ~Archive()
        {
            if (reader != nullptr)
                reader->Release();
        }
    };

    // A failed ASSERT here returns only from this helper and not from the test that called it.
    // Callers therefore check archive.reader for null before they use it.
    void Make(Archive& archive, const ArchiveWriter::Settings& settings, const std::vector<std::pair<std::string, std::vector<uint8_t> > >& files)
    {
        ArchiveWriter writer(settings);
        for (const auto& file : files)
            writer.AddFile(file.first, file.second);
        archive.image = writer.Build();
        // 2 is none of the results Initialize returns (0, 1, -1), so a result that was never
        // written cannot pass for success.
        int result = 2;
        archive.reader = OpenFromBytes(archive.image.bytes, &result);
        ASSERT_EQ(0, result);
    }

    // Block size 0 is passed where the data is to form a single block, as the "one block" case and
    // the one-decode test below rely on.
    ArchiveWriter::Settings Settings(ArchiveWriter::Form form, CompressionType codec, uint32_t blockSize, bool streamed = false)
    {
        ArchiveWriter::Settings settings;
        settings.form = form;
        settings.blockCodec = codec;
        settings.blockSize = blockSize;
        settings.streamed = streamed;
        return settings;
    }
}

TEST(ArchiveStorageReader, EveryFormAndCodecReadsBackItsFiles)
{
    const struct
    {
        const char* name;
        ArchiveWriter::Settings settings;
    } cases[] = {
        {"stored", Settings(ArchiveWriter::kFormCurrent, kCompressionNone, 4096)},
        {"LZ4", Settings(ArchiveWriter::kFormCurrent, kCompressionLz4, 4096)},
        {"LZ4HC", Settings(ArchiveWriter::kFormCurrent, kCompressionLz4HC, 4096)},
        {"LZMA", Settings(ArchiveWriter::kFormCurrent, kCompressionLzma, 4096)},
        {"streamed LZMA, one block", Settings(ArchiveWriter::kFormCurrent, kCompressionLzma, 0, true)},
        {"streamed stored", Settings(ArchiveWriter::kFormCurrent, kCompressionNone, 50000, true)},
        {"upgraded web", Settings(ArchiveWriter::kFormUpgradedWeb, kCompressionLz4, 4096)},
        {"legacy web", Settings(ArchiveWriter::kFormWeb, kCompressionLzma, 0)},
        {"legacy raw", Settings(ArchiveWriter::kFormRaw, kCompressionNone, 0)},
        {"whole archive", Settings(ArchiveWriter::kFormWholeArchive, kCompressionLz4, 4096)},
    };
    // The first file is larger than both units of decoding: 150000 bytes need 37 blocks of 4096,
    // or three 64 KiB windows when streamed. The 3-byte and the empty file cover entries far
    // smaller than a block, and the file after them shows that their sizes do not upset later
    // offsets.
    const std::vector<std::pair<std::string, std::vector<uint8_t> > > files = {
        {"CAB-a", SampleBytes(150000, 1)}, {"CAB-a.resS", SampleBytes(3, 2)}, {"empty", {}}, {"CAB-b", SampleBytes(9000, 3)}};
    for (const auto& c : cases)
    {
        // Declared inside the loop, so each reader is released before the next form is opened.
        Archive archive;
        Make(archive, c.settings, files);
        ASSERT_NE(nullptr, archive.reader) << c.name;
        for (const auto& file : files)
        {
            // The legacy web directory is known once the data's start is read.
            if (!archive.reader->HasDirectory())
            {
                uint8_t start[4096];
                uint64_t read = 0;
                // Reading from offset 0 is what lets the reader gather the directory. Once it is
                // found, HasDirectory keeps the later files of the same archive from repeating
                // this read.
                ASSERT_TRUE(archive.reader->Read(0, sizeof(start), start, &read)) << c.name;
            }
            EXPECT_EQ(file.second, ReadAllOf(*archive.reader, file.first.c_str())) << c.name << " " << file.first;
        }
    }
}

TEST(ArchiveStorageReader, ReadsAtTheEdgesOfTheData)
{
    Archive archive;
    // 2500 bytes in blocks of 1000 leave a short last block of 500.
    Make(archive, Settings(ArchiveWriter::kFormCurrent, kCompressionLz4, 1000), {{"a", SampleBytes(2500)}});
    ASSERT_NE(nullptr, archive.reader);
    uint8_t byte = 0;
    // Starts at 7 so the check after the failed read proves that the count is set to 0 on failure
    // too.
    uint64_t read = 7;
    // The last valid offset is 2499; a read that starts exactly at the end fails instead of
    // succeeding with nothing.
    EXPECT_FALSE(archive.reader->Read(2500, 1, &byte, &read));
    EXPECT_EQ(0u, read);
    EXPECT_TRUE(archive.reader->Read(1200, 0, &byte, &read));
    EXPECT_EQ(0u, read);
    std::vector<uint8_t> tail(100);
    // The range 2450 to 2550 passes the end by 50 bytes. A read that starts inside the data
    // succeeds with a short count, so callers must look at the count as well as the result.
    EXPECT_TRUE(archive.reader->Read(2450, 100, tail.data(), &read));
    EXPECT_EQ(50u, read);
}

TEST(ArchiveStorageReader, AReadAcrossBlocksDecodesEachOnce)
{
    Archive archive;
    const std::vector<uint8_t> bytes = SampleBytes(3000);
    Make(archive, Settings(ArchiveWriter::kFormCurrent, kCompressionLz4, 1000), {{"a", bytes}});
    ASSERT_NE(nullptr, archive.reader);
    // The decode counts below hold only if the 3000 bytes really became three blocks.
    ASSERT_EQ(3u, archive.reader->GetBlocksInfo().blocks.size());
    std::vector<uint8_t> middle(2800);
    uint64_t read = 0;
    // Takes 900 bytes from block 0, all 1000 of block 1 and 800 of block 2. The only file begins
    // at data offset 0, so archive offsets also index bytes.
    ASSERT_TRUE(archive.reader->Read(100, middle.size(), middle.data(), &read));
    EXPECT_EQ(middle.size(), read);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 2900), middle);
    EXPECT_EQ(3u, archive.reader->GetBlockDecodeCount());
    // The last block decoded stays cached.
    ASSERT_TRUE(archive.reader->Read(2500, 10, middle.data(), &read));
    EXPECT_EQ(3u, archive.reader->GetBlockDecodeCount());
}

TEST(ArchiveStorageReader, ConcurrentReadersOfOneBlockShareOneDecode)
{
    Archive archive;
    const std::vector<uint8_t> bytes = SampleBytes(1 << 20);
    Make(archive, Settings(ArchiveWriter::kFormCurrent, kCompressionLzma, 0), {{"a", bytes}});
    ASSERT_NE(nullptr, archive.reader);
    // Holds the storage in use across all the threads' reads, so its use count cannot drop to zero
    // between two of them. MakeStorageUnused below balances it after the joins.
    archive.reader->MakeStorageUsed();
    std::atomic<int> mismatches(0);
    std::vector<std::thread> threads;
    // Offsets run from 0 to 500000 and the last read ends at 504096, well inside the single block
    // of 1048576 bytes. t is captured by value because the loop changes it; the rest is captured
    // by reference and must outlive the threads, which the joins ensure.
    for (int t = 0; t < 6; t++)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> part(4096);
            uint64_t read = 0;
            const uint64_t offset = 100000u * t;
            if (!archive.reader->Read(offset, part.size(), part.data(), &read) || read != part.size() ||
                memcmp(part.data(), bytes.data() + offset, part.size()) != 0)
                mismatches++;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, mismatches.load());
    // One decode is expected whatever the timing: a reader arriving during the decode waits for
    // it, and a later one finds the block cached.
    EXPECT_EQ(1u, archive.reader->GetBlockDecodeCount());
    archive.reader->MakeStorageUnused();
}

TEST(ArchiveStorageReader, ReadingBackwardsInAStreamedBlockRestartsIt)
{
    Archive archive;
    const std::vector<uint8_t> bytes = SampleBytes(300000);
    Make(archive, Settings(ArchiveWriter::kFormCurrent, kCompressionLzma, 0, true), {{"a", bytes}});
    ASSERT_NE(nullptr, archive.reader);
    ASSERT_TRUE(archive.reader->HasStreamBlocks());
    archive.reader->MakeStorageUsed();
    std::vector<uint8_t> part(1000);
    uint64_t read = 0;
    // Offset 250000 lies in the fourth window (196608 to 262144), so three windows are decoded and
    // passed over first. The count still rises by only one, since it counts streams started, not
    // windows.
    ASSERT_TRUE(archive.reader->Read(250000, part.size(), part.data(), &read));
    EXPECT_EQ(0, memcmp(part.data(), bytes.data() + 250000, part.size()));
    EXPECT_EQ(1u, archive.reader->GetBlockDecodeCount());
    // On from inside the held window, across its end: the same stream goes on.
    ASSERT_TRUE(archive.reader->Read(261500, part.size(), part.data(), &read));
    EXPECT_EQ(0, memcmp(part.data(), bytes.data() + 261500, part.size()));
    EXPECT_EQ(1u, archive.reader->GetBlockDecodeCount());
    // The held window now starts at 262144, so offset 10 lies behind it and the block is decoded
    // again from its start.
    ASSERT_TRUE(archive.reader->Read(10, part.size(), part.data(), &read));
    EXPECT_EQ(0, memcmp(part.data(), bytes.data() + 10, part.size()));
    EXPECT_EQ(2u, archive.reader->GetBlockDecodeCount());
    archive.reader->MakeStorageUnused();
}

TEST(ArchiveStorageReader, StoredBlocksNeverEnterTheCache)
{
    Archive archive;
    Make(archive, Settings(ArchiveWriter::kFormCurrent, kCompressionNone, 1000), {{"a", SampleBytes(5000)}});
    ASSERT_NE(nullptr, archive.reader);
    archive.reader->MakeStorageUsed();
    EXPECT_EQ(SampleBytes(5000), ReadAllOf(*archive.reader, "a"));
    EXPECT_EQ(0u, archive.reader->GetCachedBlockCount());
    EXPECT_EQ(0u, archive.reader->GetBlockDecodeCount());
    archive.reader->MakeStorageUnused();
}

TEST(ArchiveStorageReader, TheLegacyWebDirectoryIsFoundInTheDecodedData)
{
    Archive archive;
    Make(archive, Settings(ArchiveWriter::kFormWeb, kCompressionLzma, 0), {{"level0", SampleBytes(100)}, {"data.assets", SampleBytes(20)}});
    ASSERT_NE(nullptr, archive.reader);
    EXPECT_FALSE(archive.reader->HasDirectory());
    // Without a directory the lookup gives null even for a file the archive does contain.
    EXPECT_EQ(nullptr, archive.reader->FindNode("level0"));
    // Too few bytes for the directory: gathered, then completed.
    uint8_t bytes[64];
    uint64_t read = 0;
    ASSERT_TRUE(archive.reader->Read(0, 10, bytes, &read));
    EXPECT_FALSE(archive.reader->HasDirectory());
    // Continues exactly where the first read stopped, so the two pieces together give the first 64
    // bytes without a gap.
    ASSERT_TRUE(archive.reader->Read(10, 54, bytes + 10, &read));
    EXPECT_TRUE(archive.reader->HasDirectory());
    EXPECT_EQ(SampleBytes(20), ReadAllOf(*archive.reader, "data.assets"));
    EXPECT_EQ(kNodeSerializedFile, archive.reader->FindNode("data.assets")->flags);
}

TEST(ArchiveStorageReader, DamagedBlocksFailTheirReads)
{
    const struct
    {
        const char* name;
        CompressionType codec;
        const char* field;
        uint64_t value;
    } cases[] = {
        {"codec without decoder", kCompressionLz4, "block[0].flags", 4},
        {"LZ4 block claiming one byte more", kCompressionLz4, "block[0].uncompressedSize", 1001},
        {"LZMA block claiming one byte more", kCompressionLzma, "block[0].uncompressedSize", 1001},
        {"compressed size beyond the file", kCompressionLz4, "block[0].compressedSize", 0xffffff},
    };
    for (const auto& c : cases)
    {
        ArchiveWriter::Settings settings = Settings(ArchiveWriter::kFormCurrent, c.codec, 1000);
        // The blocks information is stored uncoded so that Set can change its fields directly in
        // the finished image.
        settings.blocksInfoCodec = kCompressionNone;
        ArchiveWriter writer(settings);
        writer.AddFile("a", SampleBytes(2000));
        SerializedFileImage image = writer.Build();
        ASSERT_TRUE(image.Set(c.field, c.value)) << c.name;
        ArchiveStorageReader* reader = OpenFromBytes(image.bytes);
        // These archives must still open: the damage shows only when the block is read.
        ASSERT_NE(nullptr, reader) << c.name;
        std::vector<uint8_t> bytes(10);
        uint64_t read = 0;
        const bool ok = reader->Read(0, bytes.size(), bytes.data(), &read);
        // A block reaching past the end of the file can look like data that has not arrived yet,
        // so success with no bytes is accepted as well as failure.
        EXPECT_TRUE(!ok || read == 0) << c.name;
        reader->Release();
    }
}

TEST(ArchiveStorageReader, CacheEstimateSurvivesEmptyBlocks)
{
    ArchiveWriter::Settings settings = Settings(ArchiveWriter::kFormCurrent, kCompressionLz4, 1000);
    settings.blocksInfoCodec = kCompressionNone;
    ArchiveWriter writer(settings);
    writer.AddFile("a", SampleBytes(2000));
    SerializedFileImage image = writer.Build();
    // A block of no stored bytes carries no ratio to divide by (a coded one:
    // a stored block with two sizes is refused as damage).
    ASSERT_TRUE(image.Set("block[1].compressedSize", 0));
    ASSERT_TRUE(image.Set("block[1].flags", kCompressionLzma));
    ArchiveStorageReader* reader = OpenFromBytes(image.bytes);
    ASSERT_NE(nullptr, reader);
    // 65536 is kMinCacheBlockSizeEstimate, the floor of the estimate. No block is read here; the
    // value is there once the archive is open.
    EXPECT_GE(reader->GetCacheBlockSizeEstimate(), 65536u);
    reader->Release();
}

// Damage that can only be damage is refused when the archive is opened:
// a stored block whose two sizes differ (its reads would run into the next
// block) and complete coded information whose count is larger than its
// bytes (reported as short, a converter would decode it again on every feed).
TEST(ArchiveStorageReader, InformationThatCanOnlyBeDamageIsRefusedOnOpening)
{
    ArchiveWriter::Settings stored = Settings(ArchiveWriter::kFormCurrent, kCompressionNone, 1000);
    stored.blocksInfoCodec = kCompressionNone;
    ArchiveWriter storedWriter(stored);
    storedWriter.AddFile("a", SampleBytes(2000));
    SerializedFileImage storedImage = storedWriter.Build();
    // The block holds 1000 bytes uncompressed, so a stored size of 1100 contradicts it.
    ASSERT_TRUE(storedImage.Set("block[0].compressedSize", 1100));
    int result = 0;
    EXPECT_EQ(nullptr, OpenFromBytes(storedImage.bytes, &result));
    EXPECT_EQ(-1, result) << "stored block with two sizes";

    ArchiveWriter::Settings coded = Settings(ArchiveWriter::kFormCurrent, kCompressionLz4, 1000);
    coded.blocksInfoCodec = kCompressionLz4HC;
    // This information is compressed, so the count is damaged through the writer's hook and not in
    // the finished image.
    coded.damageBlocksInfo = [](SerializedFileImage& info) { ASSERT_TRUE(info.Set("blockCount", 0xFFFFFF)); };
    ArchiveWriter codedWriter(coded);
    codedWriter.AddFile("a", SampleBytes(2000));
    // Cleared because the first case left -1 here, which would satisfy the check below even if
    // this open wrote nothing.
    result = 0;
    EXPECT_EQ(nullptr, OpenFromBytes(codedWriter.Build().bytes, &result));
    // The result must be -1 and not 1, which would tell the caller to wait for more data.
    EXPECT_EQ(-1, result) << "complete coded information with too many blocks";
}
