// The archive layout: record sizes, the signature table, every form cut at
// every byte (short data is 1, never -1 or success), and damaged fields of
// archives made by the build writer, which must be refused before they drive
// an allocation or a seek.
#include <gtest/gtest.h>
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveTestSupport.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Testing/LogCapture.h"

#include <cstring>

using namespace ArchiveStorageHeader;
using namespace ArchiveTesting;

namespace
{
    // An accessor over bytes; the entry keeps the memory file alive.
    struct BytesAccessor
    {
        // Declared before the accessor, so it is filled before the memory file is made over it and
        // destroyed after the accessor. The order of these two members must stay.
        std::vector<uint8_t> bytes;
        FileAccessor accessor;
        explicit BytesAccessor(const std::vector<uint8_t>& data) : bytes(data)
        {
            // The last argument is false, so the memory file does not take the bytes over and the
            // vector remains their owner.
            accessor.Open(MemoryFile::CreateFileSystemEntry(kMemFile, kReadPermission, bytes.data(), bytes.size(), false), kReadPermission);
        }
    };

    // The size is passed because the texts hold NULs: a copy that stopped at the first one would
    // lose the version bytes that follow a web signature.
    std::vector<uint8_t> Text(const char* text, size_t size) { return std::vector<uint8_t>(text, text + size); }

    ArchiveWriter::Settings FormSettings(ArchiveWriter::Form form, CompressionType infoCodec = kCompressionLz4HC, bool atEnd = false)
    {
        ArchiveWriter::Settings settings;
        settings.form = form;
        settings.blocksInfoCodec = infoCodec;
        settings.blocksInfoAtEnd = atEnd;
        // The raw form is the stored one, so it gets no block codec; the others default to LZMA
        // and a test may override that afterwards.
        settings.blockCodec = form == ArchiveWriter::kFormRaw ? kCompressionNone : kCompressionLzma;
        // Smaller than the 1500 + 700 bytes that SmallArchive adds, so its contents do not fit in
        // a single block of this size.
        settings.blockSize = 1000;
        return settings;
    }

    SerializedFileImage SmallArchive(const ArchiveWriter::Settings& settings)
    {
        ArchiveWriter writer(settings);
        writer.AddFile("CAB-one", SampleBytes(1500, 1), kNodeSerializedFile);
        writer.AddFile("CAB-one.resS", SampleBytes(700, 2));
        return writer.Build();
    }
}

TEST(ArchiveStorageHeader, RecordSizesFollowTheLayout)
{
    Header header;
    // 8 for "KorviFS" with its NUL, 4 for the version, 6 for "5.x.x", 8 for "5.4.5p5", 8 for the
    // size and three times 4 for the two information sizes and the flags: 46.
    EXPECT_EQ(46u, GetHeaderSize(header));
    EXPECT_EQ(46u, GetDataOffset(header));
    BlocksInfo empty;
    DirectoryInfo none;
    // With nothing listed there remain the 16-byte hash and two 4-byte counts, one for blocks and
    // one for nodes.
    EXPECT_EQ(24u, GetBlocksInfoSize(empty) + GetDirectoryInfoSize(none));
    // The size has not been set yet, so the place of information at the end cannot be computed:
    // the offset is all ones and the size needed to parse is 0.
    header.flags = kHeaderInfoAtEnd;
    EXPECT_EQ(UINT64_MAX, GetBlocksInfoOffset(header));
    EXPECT_EQ(0u, GetSizeRequiredToParseHeaderAndBlocksInfo(header));

    // What WriteHeader writes is what ReadHeader reads, at the size computed.
    header.size = 123456789012ull;
    header.compressedBlocksInfoSize = 10;
    header.uncompressedBlocksInfoSize = 20;
    // The directory bit 0x40 together with codec 2, so both parts of the field must survive the
    // round trip.
    header.flags = 0x42;
    FileSystemEntry entry = MemoryFile::CreateFileSystemEntry(kMemFile, kReadWritePermission, nullptr, 0, false);
    FileAccessor file;
    ASSERT_TRUE(file.Open(entry, kReadWritePermission));
    ASSERT_TRUE(WriteHeader(file, header));
    EXPECT_EQ(46u, file.Size());
    // Writing leaves the accessor behind the header, and the parsers start wherever the accessor
    // stands. The signature has to be read first, since ReadHeader goes on just after it.
    ASSERT_TRUE(file.Seek(0, kBeginning));
    Header read;
    ASSERT_EQ(0, ReadHeaderSignature(file, read));
    EXPECT_EQ(0, ReadHeader(file, read));
    EXPECT_EQ(header.size, read.size);
    EXPECT_EQ(0x42u, read.flags);
    EXPECT_STREQ("5.4.5p5", read.engineVersion.c_str());
}

TEST(ArchiveStorageHeader, SignatureTable)
{
    // Flags start at 0x7f so that each row shows what the signature does to them: the current
    // format leaves them alone, the archive and raw forms leave only 0x40, web version 6 adds the
    // upgraded bit, and web version 3 clears them. The web rows hold the signature, its NUL and a
    // 4-byte version; the 11-byte one has just two version bytes, so it is recognised as an
    // archive but reads as short.
    const struct
    {
        std::vector<uint8_t> bytes;
        bool isArchive;
        int result;
        const char* signature;
        uint32_t flags;
    } cases[] = {
        {Text("KorviFS\0", 8), true, 0, "KorviFS", 0x7f},
        {Text("KorviArchive\0", 13), true, 0, "KorviArchive", 0x40},
        {Text("KorviRaw\0", 9), true, 0, "KorviRaw", 0x40},
        {Text("KorviWeb\0\0\0\0\6", 13), true, 0, "KorviFS", kHeaderUpgradedWeb | 0x3f | 0x40},
        {Text("KorviWeb\0\0\0\0\3", 13), true, 0, "KorviWeb", 0},
        {Text("KorviWeb\0\0\0", 11), true, 1, "", 0x7f},
        {Text("Korvifs\0", 8), false, -1, "", 0x7f},
        {Text("KorviF", 6), false, 1, "", 0x7f},
        {Text("KorviFSKorviFS\0", 15), false, -1, "", 0x7f},
    };
    for (const auto& c : cases)
    {
        BytesAccessor is(c.bytes);
        EXPECT_EQ(c.isArchive, IsArchiveFile(is.accessor)) << c.bytes.data();
        // A second accessor, so that both functions start at the first byte whatever the other one
        // consumed.
        BytesAccessor read(c.bytes);
        Header header;
        header.flags = 0x7f;
        EXPECT_EQ(c.result, ReadHeaderSignature(read.accessor, header)) << c.bytes.data();
        if (c.result == 0)
        {
            EXPECT_STREQ(c.signature, header.signature.c_str());
            EXPECT_EQ(c.flags, header.flags) << c.signature;
        }
    }
}

TEST(ArchiveStorageHeader, LegacyDirectoryMarksSerializedFilesByExtension)
{
    ArchiveWriter writer(FormSettings(ArchiveWriter::kFormRaw));
    const char* paths[] = {"level0", "shared.assets", "x.sharedAssets", "data.resource", "big.Assets"};
    for (const char* path : paths)
        writer.AddFile(path, "bytes");
    SerializedFileImage image = writer.Build();
    ArchiveStorageReader* reader = OpenFromBytes(image.bytes);
    ASSERT_NE(nullptr, reader);
    // A name without an extension, ".assets" and ".sharedAssets" give a serialized file.
    // ".resource" does not, and neither does ".Assets", so the comparison is case-sensitive.
    const uint32_t expected[] = {kNodeSerializedFile, kNodeSerializedFile, kNodeSerializedFile, 0, 0};
    for (size_t i = 0; i < 5; i++)
    {
        const Node* node = reader->FindNode(paths[i]);
        ASSERT_NE(nullptr, node) << paths[i];
        EXPECT_EQ(expected[i], node->flags) << paths[i];
        EXPECT_EQ(Text("bytes", 5), ReadAllOf(*reader, paths[i]));
    }
    reader->Release();
}

TEST(ArchiveStorageHeader, WholeArchiveBlocksAreStreamedByBitZeroOfTheirFlag)
{
    ArchiveWriter::Settings settings = FormSettings(ArchiveWriter::kFormWholeArchive);
    settings.blockCodec = kCompressionNone;
    SerializedFileImage image = SmallArchive(settings);
    // 3 is binary 11 and 2 is binary 10: both have bit 1 set and only the first has bit 0, so a
    // test for a non-zero flag would wrongly mark block 1 as streamed too.
    ASSERT_TRUE(image.Set("legacy.streamFlag[0]", 3));
    ASSERT_TRUE(image.Set("legacy.streamFlag[1]", 2));
    ArchiveStorageReader* reader = OpenFromBytes(image.bytes);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(kBlockStreamed, reader->GetBlocksInfo().blocks[0].flags & kBlockStreamed);
    EXPECT_EQ(0, reader->GetBlocksInfo().blocks[1].flags & kBlockStreamed);
    // The changed flags do not disturb the contents: a stored block is read straight from the
    // container before its streamed bit is looked at.
    EXPECT_EQ(SampleBytes(1500, 1), ReadAllOf(*reader, "CAB-one"));
    reader->Release();
}

TEST(ArchiveStorageHeader, EveryFormCutAtEveryByteIsShortUntilItsHeaderIsComplete)
{
    const struct
    {
        const char* name;
        ArchiveWriter::Settings settings;
    } forms[] = {
        {"current, stored information", FormSettings(ArchiveWriter::kFormCurrent, kCompressionNone)},
        {"current, LZ4HC information", FormSettings(ArchiveWriter::kFormCurrent, kCompressionLz4HC)},
        {"current, LZMA information at the end", FormSettings(ArchiveWriter::kFormCurrent, kCompressionLzma, true)},
        {"upgraded web", FormSettings(ArchiveWriter::kFormUpgradedWeb, kCompressionLz4)},
        {"legacy web", FormSettings(ArchiveWriter::kFormWeb)},
        {"legacy raw", FormSettings(ArchiveWriter::kFormRaw)},
        {"whole archive", FormSettings(ArchiveWriter::kFormWholeArchive)},
    };
    for (const auto& form : forms)
    {
        SerializedFileImage image = SmallArchive(form.settings);
        // One more than the longest cut stands for "has not opened yet". The first cut that opens
        // replaces it, and from there on every longer cut must open as well.
        size_t required = image.bytes.size() + 1;
        for (size_t cut = 0; cut <= image.bytes.size(); cut++)
        {
            // A value the reader never returns, so a result that was not filled in cannot pass for
            // a real one.
            int result = 2;
            ArchiveStorageReader* reader = OpenFromBytes(image.bytes, &result, cut);
            if (reader != nullptr)
                reader->Release();
            if (result == 0 && required > image.bytes.size())
                required = cut;
            ASSERT_EQ(cut < required ? 1 : 0, result) << form.name << " cut at " << cut;
        }
        // Fails for a form that did not open even with all its bytes, which the loop alone would
        // accept as short at every cut.
        EXPECT_LE(required, image.bytes.size()) << form.name;
    }
}

TEST(ArchiveStorageHeader, DamagedFieldsAreRefusedBeforeTheyAreUsed)
{
    // The expected result tells two kinds of damage apart. A claim that more bytes could still
    // satisfy, such as a count larger than the stored data, is 1; a claim no further data can
    // cure, such as an unknown version, a codec without decoder or a node outside the decoded
    // data, is -1.
    const struct
    {
        const char* name;
        CompressionType infoCodec;
        const char* field;
        uint64_t value;
        int result;
    } cases[] = {
        {"version 7", kCompressionNone, "header.version", 7, -1},
        {"coded size above decoded size", kCompressionLz4, "header.compressedBlocksInfoSize", 0x7fffffff, -1},
        {"information codec without decoder", kCompressionLz4, "header.flags", 0x40 | 5, -1},
        {"decoded information beyond the limit", kCompressionLz4, "header.uncompressedBlocksInfoSize", 0xfffffff0, -1},
        {"coded information beyond the file", kCompressionLz4, "header.compressedBlocksInfoSize", 0x1000000, 1},
        {"block count beyond the data", kCompressionNone, "blockCount", 0xffffffff, 1},
        {"node count beyond the data", kCompressionNone, "nodeCount", 0x7fffffff, 1},
        {"node beyond the data", kCompressionNone, "node[1].offset", 0xffffffffffffff00ull, -1},
        {"node size overflowing", kCompressionNone, "node[1].size", 0xffffffffffffffffull, -1},
        {"LZ4 block claiming more than it can hold", kCompressionNone, "block[0].uncompressedSize", 0x7fffffff, -1},
    };
    for (const auto& c : cases)
    {
        ArchiveWriter::Settings settings = FormSettings(ArchiveWriter::kFormCurrent, c.infoCodec);
        // The last case needs whole LZ4 blocks, because the bound on what coded bytes can decode
        // to applies to that codec and not to LZMA.
        settings.blockCodec = kCompressionLz4;
        SerializedFileImage image = SmallArchive(settings);
        ASSERT_TRUE(image.Set(c.field, c.value)) << c.name;
        if (std::string(c.field) == "header.compressedBlocksInfoSize" && c.result == 1)
        {
            // The coded size may not exceed the decoded size, or the archive is invalid instead of
            // short. Raising both to 16 MiB, below the 64 MiB limit, leaves the missing bytes as
            // the one thing to complain about.
            ASSERT_TRUE(image.Set("header.uncompressedBlocksInfoSize", 0x1000000));
        }
        LogCapture log;
        int result = 2;
        ArchiveStorageReader* reader = OpenFromBytes(image.bytes, &result);
        EXPECT_EQ(nullptr, reader) << c.name;
        EXPECT_EQ(c.result, result) << c.name;
        // Only an archive found invalid is reported.
        EXPECT_EQ(c.result == -1, log.Text().find("Unable to read header from archive file") != std::string::npos) << c.name;
    }
}

TEST(ArchiveStorageHeader, CodedInformationThatDecodesWrongIsShort)
{
    ArchiveWriter::Settings settings = FormSettings(ArchiveWriter::kFormCurrent, kCompressionLz4);
    SerializedFileImage image = SmallArchive(settings);
    // Claims one byte more than the blob decodes to.
    const SerializedFileImage::Field field = image.Get("header.uncompressedBlocksInfoSize");
    // Puts the big-endian field together from its highest byte down: bytes 00 00 01 2c give 0x12c,
    // which is 300.
    uint32_t size = 0;
    for (size_t i = 0; i < 4; i++)
        size = (size << 8) | image.bytes[field.offset + i];
    ASSERT_TRUE(image.Set("header.uncompressedBlocksInfoSize", size + 1));
    int result = 2;
    EXPECT_EQ(nullptr, OpenFromBytes(image.bytes, &result));
    // The decoder's output size differs from the header's claim, and the reader answers a failed
    // decode of the information with 1, not -1.
    EXPECT_EQ(1, result);
}

TEST(ArchiveStorageHeader, WholeArchiveOffsetsOutsideTheFileAreShort)
{
    const char* fields[] = {"legacy.headerOffset", "legacy.directoryOffset"};
    for (const char* field : fields)
    {
        SerializedFileImage image = SmallArchive(FormSettings(ArchiveWriter::kFormWholeArchive));
        // Close to the top of 32 bits, so far outside the small file. To the reader this looks
        // like data that has not arrived yet.
        ASSERT_TRUE(image.Set(field, 0xfffffff0u));
        int result = 2;
        EXPECT_EQ(nullptr, OpenFromBytes(image.bytes, &result));
        EXPECT_EQ(1, result) << field;
    }
    SerializedFileImage image = SmallArchive(FormSettings(ArchiveWriter::kFormWholeArchive));
    // Block 1 now starts at 0 and block 0 at 10. Positions that run backwards leave no valid size
    // for block 0, and no further data changes that, hence -1.
    ASSERT_TRUE(image.Set("legacy.compressedPosition[1]", 0));
    ASSERT_TRUE(image.Set("legacy.compressedPosition[0]", 10));
    // An invalid archive makes Initialize report an error, unlike the short ones above, so this
    // part captures the log.
    LogCapture log;
    int result = 2;
    EXPECT_EQ(nullptr, OpenFromBytes(image.bytes, &result));
    EXPECT_EQ(-1, result);
}
