// The archive writer of the player, read back by the archive reader: chunk
// sizes and per-chunk codecs (an incompressible chunk stored), the empty
// archive, streamed stored blocks, both placements of the blocks
// information with the CRC of the data, the directory rules (duplicate and
// overlapping names) and the failures that must be reported.
#include <gtest/gtest.h>
#include <random>
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageCreator.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // Adds to the folder fixture a way to decode a finished archive completely, so that a test can
    // compare the result with the bytes it fed to the creator.
    class ArchiveCreatorTest : public TemporaryFolderTest
    {
    protected:
        // The archive's data stream read back through the reader.
        std::vector<uint8_t> ReadBack(const core::string& path, ArchiveStorageReader** out = nullptr)
        {
            // The reader is given up through Release and not by delete. A caller that passes out
            // takes it over and must call Release itself.
            ArchiveStorageReader* reader = new ArchiveStorageReader();
            // The checks in here are EXPECT and not ASSERT, because a fatal gtest assertion needs
            // a function returning void.
            EXPECT_EQ(0, reader->Initialize(path.c_str(), 0));
            std::vector<uint8_t> bytes(static_cast<size_t>(reader->GetUncompressedSize()));
            uint64_t read = 0;
            // An empty stream skips the Read, which leaves read at 0, so the size comparison below
            // holds for the empty archive too.
            EXPECT_TRUE(bytes.empty() || reader->Read(0, bytes.size(), bytes.data(), &read));
            EXPECT_EQ(bytes.size(), read);
            if (out != nullptr)
                *out = reader;
            else
                reader->Release();
            return bytes;
        }
    };

    // The fixed seed gives the same bytes on every run, so whether a chunk made of them compresses
    // cannot vary between runs.
    std::vector<uint8_t> Random(size_t size)
    {
        std::mt19937 generator(7);
        std::vector<uint8_t> bytes(size);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(generator());
        return bytes;
    }
}

// The chunk size of 4 MiB cuts 10 MiB into 4, 4 and 2, and the codec is then checked for each
// chunk on its own: only the middle one may fall back to being stored.
TEST_F(ArchiveCreatorTest, TenMiBInFourMiBChunksGiveFourFourAndTwoAndAnIncompressibleChunkIsStored)
{
    const uint32_t kMiB = 1 << 20;
    std::vector<uint8_t> data = ArchiveTesting::SampleBytes(10 * kMiB);
    const std::vector<uint8_t> noise = Random(4 * kMiB);
    // The noise covers bytes 4 MiB up to 8 MiB, exactly the second chunk. Shifting it would mix
    // noise into a neighbour and the expected codecs below would no longer follow.
    std::copy(noise.begin(), noise.end(), data.begin() + 4 * kMiB);  // the second chunk
    const core::string path = Path("chunked.archive");
    ArchiveStorageCreator creator;
    ASSERT_TRUE(creator.Initialize(path, false));
    ASSERT_TRUE(creator.BeginBlock(kCompressionLz4, kCompressionLevelNormal, 4 * kMiB));
    // The two nodes add up to the 10 MiB fed below, and their border at 6 MiB lies inside the
    // second chunk, so node borders need not meet chunk borders.
    ASSERT_TRUE(creator.AppendNode("CAB-one", ArchiveStorageHeader::kNodeSerializedFile, 6 * kMiB));
    ASSERT_TRUE(creator.AppendNode("CAB-one.resS", 0, 4 * kMiB));
    // Fed in uneven pieces: whole chunks are taken in place, the rest is gathered.
    const size_t pieces[] = {1000, 5 * kMiB, 5 * kMiB - 1000};
    // The running position goes 1000, then 5 MiB + 1000, then 10 MiB, so only the last piece ends
    // where a chunk ends.
    size_t at = 0;
    for (size_t piece : pieces)
    {
        ASSERT_TRUE(creator.AppendData(data.data() + at, static_cast<uint32_t>(piece)));
        at += piece;
    }
    // Starting at 1 makes the 0 expected below prove that Finalize wrote the value.
    uint32_t crc = 1;
    ASSERT_TRUE(creator.Finalize(&crc));
    EXPECT_EQ(0u, crc) << "no CRC with the blocks information at the end";

    const std::vector<ArchiveStorageHeader::StorageBlock>& blocks = creator.GetBlocksInfo().blocks;
    ASSERT_EQ(3u, blocks.size());
    const uint32_t sizes[] = {4 * kMiB, 4 * kMiB, 2 * kMiB};
    const uint16_t codecs[] = {kCompressionLz4, kCompressionNone, kCompressionLz4};
    for (size_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(sizes[i], blocks[i].uncompressedSize) << i;
        // The mask is needed because the flags word also carries bits that are not the codec, such
        // as kBlockStreamed.
        EXPECT_EQ(codecs[i], blocks[i].flags & ArchiveStorageHeader::kBlockCodecMask) << i;
    }
    // A stored chunk shows equal sizes as well as the codec none. The reader needs both to agree
    // with the bytes in the file.
    EXPECT_EQ(blocks[1].uncompressedSize, blocks[1].compressedSize);
    EXPECT_LT(blocks[0].compressedSize, blocks[0].uncompressedSize);

    ArchiveStorageReader* reader = nullptr;
    EXPECT_TRUE(data == ReadBack(path, &reader));
    // Fatal on purpose, as the lines after it dereference the reader.
    ASSERT_NE(nullptr, reader);
    ASSERT_EQ(2u, reader->GetDirectoryInfo().nodes.size());
    EXPECT_STREQ("CAB-one.resS", reader->GetDirectoryInfo().nodes[1].path.c_str());
    // AppendNode was given sizes only. The second offset is therefore the end of the first node, 6
    // MiB.
    EXPECT_EQ(6u * kMiB, reader->GetDirectoryInfo().nodes[1].offset);
    EXPECT_NE(0u, reader->GetHeader().flags & ArchiveStorageHeader::kHeaderInfoAtEnd);
    reader->Release();
}

// The data is stored, so its bytes in the archive equal the source and the CRC can be worked out
// here from the source alone.
TEST_F(ArchiveCreatorTest, InformationInFrontKeepsTheCRCOfTheDataAndStreamedStoredBlocksHaveEqualSizes)
{
    const std::vector<uint8_t> data = ArchiveTesting::SampleBytes(300000);
    const core::string path = Path("front.archive");
    ArchiveStorageCreator creator;
    ASSERT_TRUE(creator.Initialize(path, true));
    ASSERT_TRUE(creator.BeginStreamBlock(kCompressionNone, kCompressionLevelNone));
    // This overload names the node and adds its first 100000 bytes in one call; the next call adds
    // the other 200000 without naming a node.
    ASSERT_TRUE(creator.AppendData("CAB-front", ArchiveStorageHeader::kNodeSerializedFile, data.data(), 100000));
    ASSERT_TRUE(creator.AppendData(data.data() + 100000, 200000));
    uint32_t crc = 0;
    ASSERT_TRUE(creator.Finalize(&crc));
    EXPECT_EQ(CRCDone(CRCFeed(CRCBegin(), data.data(), data.size())), crc);
    // A streamed block is not cut at a chunk size: both appends end up in one block of 100000 +
    // 200000 bytes.
    ASSERT_EQ(1u, creator.GetBlocksInfo().blocks.size());
    const ArchiveStorageHeader::StorageBlock& block = creator.GetBlocksInfo().blocks[0];
    EXPECT_EQ(300000u, block.uncompressedSize);
    EXPECT_EQ(block.uncompressedSize, block.compressedSize);
    EXPECT_NE(0, block.flags & ArchiveStorageHeader::kBlockStreamed);
    EXPECT_FALSE(FileSystemEntry(Path("front.archive.tmp").c_str()).Exists()) << "the temporary data file is gone";
    EXPECT_TRUE(data == ReadBack(path));
    // With the information in front, the data starts after the header and the compressed
    // information, so the creator's offset must be their sum.
    EXPECT_EQ(ArchiveStorageHeader::GetHeaderSize(creator.GetHeader()) + creator.GetHeader().compressedBlocksInfoSize, creator.GetDataOffset());
}

TEST_F(ArchiveCreatorTest, AnEmptyArchiveHoldsAHeaderAndTheBlocksInformationOnly)
{
    const core::string path = Path("empty.archive");
    ArchiveStorageCreator creator;
    ASSERT_TRUE(creator.Initialize(path, false));
    // Needed even though no data follows: Finalize fails on a creator whose BeginBlock was never
    // called, as the last test shows.
    ASSERT_TRUE(creator.BeginBlock(kCompressionLz4, kCompressionLevelNormal, 4096));
    ASSERT_TRUE(creator.Finalize(nullptr));
    // 16 bytes of hash, 4 for a block count of zero and 4 for a node count of zero make 24.
    EXPECT_EQ(24u, creator.GetHeader().uncompressedBlocksInfoSize);
    EXPECT_EQ(ArchiveStorageHeader::GetHeaderSize(creator.GetHeader()) + creator.GetHeader().compressedBlocksInfoSize,
              FileSystemEntry(path.c_str()).Size());
    EXPECT_TRUE(ReadBack(path).empty());
    EXPECT_EQ(5316u, ArchiveStorageCreator::GetEstimatedHeaderSize(2, 100, 10));
}

TEST_F(ArchiveCreatorTest, DirectoryRulesAndReportedFailures)
{
    ArchiveStorageCreator creator;
    ASSERT_TRUE(creator.Initialize(Path("nodes.archive"), false));
    {
        // The inner scope ends this capture before BeginBlock, so its text holds only what the
        // refused append logged.
        LogCapture log;
        EXPECT_FALSE(creator.AppendData("x", 1));
        EXPECT_NE(std::string::npos, log.Text().find("BeginBlock must be called before adding any data to the archive '" +
                                                     std::string(Path("nodes.archive").c_str()) + "'!"));
    }
    ASSERT_TRUE(creator.BeginBlock(kCompressionNone, kCompressionLevelNone, 4096));
    LogCapture log;
    EXPECT_TRUE(creator.AppendRawNode("a", 0, 0, 100));
    // Bytes 200 to 210 are free, so only the repeated name can cause this refusal.
    EXPECT_FALSE(creator.AppendRawNode("a", 0, 200, 10));
    EXPECT_NE(std::string::npos, log.Text().find("Node 'a' already exists in the archive"));
    // Node a covers 0 to 100 and this one would cover 50 to 150, so they share 50 to 100.
    EXPECT_FALSE(creator.AppendRawNode("b", 0, 50, 100));
    EXPECT_NE(std::string::npos, log.Text().find("Node 'b' overlaps with existing node 'a' in the archive"));
    EXPECT_FALSE(creator.AppendRawNode("b", 0, 100, 10)) << "a name refused for overlap stays taken";
    EXPECT_TRUE(creator.AppendRawNode("c", 0, 100, 10)) << "ranges that only touch do not overlap";
    EXPECT_TRUE(creator.AppendNode("d", 0, 5));
    // Node c ends at 100 + 10 = 110 and the next node is placed there. The refused b, which would
    // have ended at 150, has not moved that end.
    EXPECT_EQ(110u, creator.GetDirectoryInfo().nodes.back().offset);

    ArchiveStorageCreator unbegun;
    ASSERT_TRUE(unbegun.Initialize(Path("unbegun.archive"), false));
    LogCapture second;
    // Finalize reports twice here: the missing BeginBlock as the cause, then the final block that
    // could not be processed.
    EXPECT_FALSE(unbegun.Finalize(nullptr));
    EXPECT_NE(std::string::npos, second.Text().find("BeginBlock must be called before adding any data"));
    EXPECT_NE(std::string::npos, second.Text().find("Unable to process final block of to archive file"));

    ArchiveStorageCreator lzma;
    ASSERT_TRUE(lzma.Initialize(Path("lzma.archive"), false));
    // The codec is refused when the block is begun, before any data is taken.
    EXPECT_FALSE(lzma.BeginBlock(kCompressionLzma, kCompressionLevelNormal, 4096)) << "no encoder for that codec";
}
