#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/File.h"
#include "Runtime/Serialize/SerializationCaching/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SerializationCaching/CachedWriter.h"
#include "Runtime/Serialize/SerializationCaching/FileCacherRead.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
    dynamic_array<uint8_t> Counting(size_t size)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        for (size_t i = 0; i < size; i++)
            bytes.push_back(static_cast<uint8_t>(i * 7 + i / 256));
        return bytes;
    }

    // A file of counting bytes in a temporary folder, removed afterwards.
    class FileCacherTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            InitializeAsyncReadManager();
            char name[] = "/tmp/korvi-cacher-XXXXXX";
            int fd = mkstemp(name);
            ASSERT_GE(fd, 0);
            close(fd);
            m_Path = name;
            m_Data = Counting(10000);
            ASSERT_TRUE(WriteBytesToFile(m_Data.data(), m_Data.size(), core::string(m_Path.c_str())));
        }
        void TearDown() override
        {
            CleanupAsyncReadManager();
            unlink(m_Path.c_str());
        }
        std::string m_Path;
        dynamic_array<uint8_t> m_Data{kMemTempAlloc};
    };
}

TEST(SerializeCachedReader, ReadsStraddlingTwoBlocksReturnBothPartsInOrder)
{
    dynamic_array<uint8_t> bytes = Counting(1000);
    MemoryCacheReader cacher(bytes);
    cacher.SetLocksBlocksOnly(true);
    CachedReader reader;
    reader.InitRead(cacher, 252, 1000 - 252);
    uint8_t out[8];
    reader.Read(out, 8);
    EXPECT_EQ(0, memcmp(out, bytes.data() + 252, 8));
    // A read of several whole blocks goes straight to the source.
    std::vector<uint8_t> big(600);
    reader.Read(big.data(), big.size());
    EXPECT_EQ(0, memcmp(big.data(), bytes.data() + 260, 600));
    EXPECT_EQ(860u, reader.End());
    EXPECT_EQ(0, cacher.GetLockCount());
}

TEST(SerializeCachedReader, OutOfBoundsReadLogsOnceThenYieldsZeros)
{
    dynamic_array<uint8_t> bytes = Counting(16);
    MemoryCacheReader cacher(bytes);
    SerializeLogCapture log;
    CachedReader reader;
    // The range ends inside the first block: exactly to its end succeeds.
    reader.InitRead(cacher, 4, 8);
    uint32_t a = 0, b = 0, c = 0xFFFFFFFF, d = 0xFFFFFFFF;
    reader.Read(a);
    reader.Read(b);
    EXPECT_EQ(0u, log.Count("is corrupted!"));
    reader.Read(c);
    reader.Read(d);
    EXPECT_EQ(0u, c);
    EXPECT_EQ(0u, d);
    EXPECT_TRUE(reader.HasFailed());
    EXPECT_EQ(1u, log.Count("The file 'MemoryStream' is corrupted! Remove it and launch korvi again!\n[Position out of bounds!]"));
    EXPECT_EQ(12u, reader.End());
    EXPECT_EQ(1u, log.Count("is corrupted!"));
    EXPECT_EQ(0, cacher.GetLockCount());
}

// A read at a damaged position far past the held block (as a stored offset
// can give) yields zeros and marks the read failed, whichever block its
// quotient would name once narrowed.
TEST(SerializeCachedReader, AReadFarPastTheHeldBlockYieldsZerosAndFails)
{
    dynamic_array<uint8_t> bytes = Counting(16);
    std::vector<size_t> positions = {SIZE_MAX - 3, SIZE_MAX - 20, SIZE_MAX / 2 + 4};
    // Where positions are wider than 32 bits: ones whose block number does
    // not fit an int, one of them landing on the held block once narrowed.
    if (sizeof(size_t) > 4)
    {
        positions.push_back(static_cast<size_t>(uint64_t(1) << 36));
        positions.push_back(static_cast<size_t>((uint64_t(16) << 32) + 4));
    }
    for (size_t position : positions)
    {
        MemoryCacheReader cacher(bytes);
        SerializeLogCapture log;
        CachedReader reader;
        reader.InitRead(cacher, 0, 16);
        uint32_t first = 0;
        reader.Read(first);
        uint32_t far = 0xFFFFFFFF;
        reader.Read(far, position);
        EXPECT_EQ(0u, far) << position;
        EXPECT_TRUE(reader.HasFailed()) << position;
        reader.End();
    }
}

TEST(SerializeCachedReader, EndReportsAPositionBeyondTheRange)
{
    dynamic_array<uint8_t> bytes = Counting(600);
    MemoryCacheReader cacher(bytes);
    SerializeLogCapture log;
    CachedReader reader;
    reader.InitRead(cacher, 0, 300);
    reader.Skip(310);
    reader.End();
    EXPECT_EQ(1u, log.Count("[Position out of bounds!]"));
}

namespace
{
    // Bytes in a malloc block of exactly their size (operator new goes to
    // the engine's heaps, which AddressSanitizer cannot see into), so that a
    // read one byte past them is caught.
    struct ExactBytes
    {
        explicit ExactBytes(const std::vector<uint8_t>& data) : storage(static_cast<uint8_t*>(malloc(data.size())))
        {
            memcpy(storage, data.data(), data.size());
            bytes.assign_external(storage, storage + data.size());
        }
        ~ExactBytes() { free(storage); }
        ExactBytes(const ExactBytes&) = delete;
        ExactBytes& operator=(const ExactBytes&) = delete;
        uint8_t* storage;
        dynamic_array<uint8_t> bytes{kMemTempAlloc};
    };

    // Reads made after the range's last byte: an alignment or a skip that
    // crosses the (clipped) end of the block must not move the reader past
    // it, and everything read after it is zeros.
    struct PastTheEndCase
    {
        const char* name;
        size_t sourceSize;
        size_t rangeSize;
        void (*move)(CachedReader&);
    };
}

TEST(SerializeCachedReader, AligningOrSkippingPastAClippedBlockEndFailsAndLaterReadsYieldZeros)
{
    const PastTheEndCase cases[] = {
        {"a 1-byte source: byte, align, int", 1, 1, [](CachedReader& r) { uint8_t b; r.Read(b); r.Align4Read(); }},
        {"a 5-byte range of a longer source: the next object's bytes stay unread", 16, 5,
         [](CachedReader& r) { uint8_t b[5]; r.Read(b, 5); r.Align4Read(); }},
        {"a 1-byte source: byte, align, skip", 1, 1, [](CachedReader& r) { uint8_t b; r.Read(b); r.Align4Read(); r.Skip(4); }},
        {"a 6-byte range: skip past its end", 16, 6, [](CachedReader& r) { uint8_t b; r.Read(b); r.Skip(7); }},
        {"a 3-byte range: skip a huge size", 16, 3, [](CachedReader& r) { r.Skip(SIZE_MAX - 1); }},
    };
    for (const PastTheEndCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.sourceSize);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<uint8_t>(0x11 * (i + 1));
        ExactBytes source(data);
        MemoryCacheReader cacher(source.bytes);
        SerializeLogCapture log;
        CachedReader reader;
        reader.InitRead(cacher, 0, c.rangeSize);
        c.move(reader);
        int32_t value = -1;
        reader.Read(value);
        EXPECT_EQ(0, value);
        uint8_t byte = 0xFF;
        reader.Read(byte);
        EXPECT_EQ(0, byte);
        reader.Skip(2);
        reader.Align4Read();
        EXPECT_TRUE(reader.HasFailed());
        EXPECT_LE(reader.GetPosition(), c.rangeSize);
        reader.End();
        EXPECT_EQ(1u, log.Count("is corrupted!"));
        EXPECT_EQ(0, cacher.GetLockCount());
    }
}

TEST(SerializeCachedReader, AfterAFailureReadsInsideTheBlockYieldZerosToo)
{
    dynamic_array<uint8_t> bytes = Counting(64);
    MemoryCacheReader cacher(bytes);
    SerializeLogCapture log;
    CachedReader reader;
    reader.InitRead(cacher, 0, 64);
    EXPECT_FALSE(reader.ValidateElementCount(1000, 4));
    uint32_t value = 0xFFFFFFFF;
    reader.Read(value);
    EXPECT_EQ(0u, value);
    uint16_t at = 0xFFFF;
    reader.Read(at, 8);
    EXPECT_EQ(0u, at);
    reader.End();
    EXPECT_EQ(1u, log.Count("is corrupted!"));
}

TEST(SerializeCachedWriter, WritesAcrossBlocksAndRefusesJumps)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter cacher(bytes);
    CachedWriter writer;
    writer.InitWrite(cacher);
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i);
    writer.Write(data.data(), 250);
    writer.Write(data.data() + 250, 50);
    EXPECT_EQ(300u, writer.GetPosition());
    {
        SerializeLogCapture log;
        EXPECT_FALSE(writer.SetPosition(10));
        EXPECT_FALSE(writer.SetPosition(1000));
        EXPECT_EQ(2u, log.Count("cached writer cannot move"));
        EXPECT_EQ(300u, writer.GetPosition());
    }
    EXPECT_TRUE(writer.CompleteWriting());
    EXPECT_EQ(300u, bytes.size());
    EXPECT_EQ(300u, bytes.capacity());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), data);
    EXPECT_EQ(0, cacher.GetLockCount());
}

TEST(SerializeCachedWriter, BlockWriterKeepsItsBlocksForTheBlockReader)
{
    BlockMemoryCacheWriter cacher(kMemTempAlloc);
    CachedWriter writer;
    writer.InitWrite(cacher);
    for (uint32_t i = 0; i < 128; i++)
        writer.Write(i);
    EXPECT_TRUE(writer.CompleteWriting());
    EXPECT_EQ(3u, cacher.GetBlockCount());
    EXPECT_EQ(512u, cacher.GetFileLength());

    MemoryCacherReadBlocks reader(cacher.GetBlocks(), cacher.GetFileLength(), cacher.GetCacheSize());
    CachedReader cached;
    cached.InitRead(reader, 0, 512);
    std::vector<uint32_t> values(128);
    cached.Read(values.data(), 512);
    for (uint32_t i = 0; i < 128; i++)
        ASSERT_EQ(i, values[i]);
    EXPECT_EQ(512u, cached.End());
}

TEST_F(FileCacherTest, ReadsAheadTheNextBlock)
{
    FileCacherRead cacher(core::string(m_Path.c_str()), 7168);
    EXPECT_EQ(10000u, cacher.GetFileLength());
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;
    cacher.LockCacheBlock(0, start, end);
    EXPECT_EQ(7168, end - start);
    EXPECT_EQ(0, memcmp(start, m_Data.data(), 7168));
    EXPECT_EQ(2, cacher.GetRequestCount());  // block 0 and block 1 ahead
    cacher.UnlockCacheBlock(0);
    cacher.LockCacheBlock(1, start, end);
    EXPECT_EQ(2832, end - start);
    EXPECT_EQ(0, memcmp(start, m_Data.data() + 7168, 2832));
    EXPECT_EQ(2, cacher.GetRequestCount());  // nothing new: block 2 is past the end
    cacher.UnlockCacheBlock(1);
    FileCacherRead::CacheBlock slot;
    AsyncReadCommand command;
    EXPECT_FALSE(cacher.Request(2, command, slot));
}

// A reader walking the whole file front to back asks for larger blocks for
// its run: the bytes are the same, the read thread is asked fewer times.
TEST_F(FileCacherTest, LargerBlocksBetweenReadsReadTheSameBytesInFewerRequests)
{
    FileCacherRead cacher(core::string(m_Path.c_str()), 1024);
    const auto readAll = [&](std::vector<uint8_t>& out) {
        CachedReader reader;
        reader.InitRead(cacher, 0, m_Data.size());
        for (size_t i = 0; i < out.size(); i += 4)
            reader.Read(&out[i], 4);
        EXPECT_FALSE(reader.HasFailed());
        EXPECT_EQ(m_Data.size(), reader.End());
    };
    std::vector<uint8_t> small(m_Data.size()), large(m_Data.size());
    readAll(small);
    const int smallRequests = cacher.GetRequestCount();
    EXPECT_EQ(10, smallRequests);

    ASSERT_TRUE(cacher.SetCacheSize(4096));
    EXPECT_EQ(4096u, cacher.GetCacheSize());
    readAll(large);
    EXPECT_EQ(3, cacher.GetRequestCount() - smallRequests);
    EXPECT_EQ(0, memcmp(large.data(), m_Data.data(), m_Data.size()));
    EXPECT_EQ(small, large);

    // Never while a reader holds a block (its positions count in the old
    // size), nor to a size that is not a multiple of 4.
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;
    cacher.LockCacheBlock(1, start, end);
    EXPECT_FALSE(cacher.SetCacheSize(1024));
    cacher.UnlockCacheBlock(1);
    EXPECT_FALSE(cacher.SetCacheSize(1022));
    EXPECT_EQ(4096u, cacher.GetCacheSize());
    ASSERT_TRUE(cacher.SetCacheSize(1024));
    cacher.LockCacheBlock(9, start, end);
    ASSERT_EQ(m_Data.size() - 9 * 1024, static_cast<size_t>(end - start));
    EXPECT_EQ(0, memcmp(start, m_Data.data() + 9 * 1024, m_Data.size() - 9 * 1024));
    cacher.UnlockCacheBlock(9);
}

TEST_F(FileCacherTest, ReaderOverFileStraddlesBlocksAndReadsWholeBlocksDirectly)
{
    FileCacherRead cacher(core::string(m_Path.c_str()), 1024);
    CachedReader reader;
    reader.InitRead(cacher, 1020, 10000 - 1020);
    uint64_t straddling = 0;
    reader.Read(straddling);
    EXPECT_EQ(0, memcmp(&straddling, m_Data.data() + 1020, 8));
    std::vector<uint8_t> rest(10000 - 1028);
    reader.Read(rest.data(), rest.size());
    EXPECT_EQ(0, memcmp(rest.data(), m_Data.data() + 1028, rest.size()));
    EXPECT_FALSE(reader.HasFailed());
    EXPECT_EQ(10000u, reader.End());
}

TEST_F(FileCacherTest, AFailedBlockReadFailsTheReaderWithZerosAndIsReportedOnce)
{
    FileCacherRead cacher(core::string(m_Path.c_str()), 1024);
    // The file shrinks after the cacher learnt its length: block reads fail.
    ASSERT_EQ(0, truncate(m_Path.c_str(), 100));
    SerializeLogCapture log;
    CachedReader reader;
    reader.InitRead(cacher, 0, 10000);
    uint32_t value = 0xFFFFFFFF;
    reader.Read(value);
    EXPECT_EQ(0u, value);
    EXPECT_TRUE(reader.HasFailed());
    reader.End();
    CachedReader second;
    second.InitRead(cacher, 2048, 100);
    second.Read(value);
    EXPECT_EQ(0u, value);
    second.End();
    EXPECT_EQ(1u, log.Count("Failed to read"));
}

TEST_F(FileCacherTest, ResourceImagesAreAddressedByOffset)
{
    ResourceImage image(core::string(m_Path.c_str()));
    ASSERT_TRUE(image.IsLoaded());
    EXPECT_EQ(10000u, image.GetSize());
    ResourceImageGroup group;
    group.resourceImages[kStreamingResourceImage] = &image;
    dynamic_array<uint8_t> bytes = Counting(8);
    MemoryCacheReader cacher(bytes);
    CachedReader reader;
    reader.InitRead(cacher, 0, 8);
    reader.InitResourceImages(group);
    const uint8_t* data = reader.FetchResourceImageData(kStreamingResourceImage, 100, 50);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0, memcmp(data, m_Data.data() + 100, 50));
    SerializeLogCapture log;
    EXPECT_EQ(nullptr, reader.FetchResourceImageData(kGPUResourceImage, 0, 1));
    // A range outside the image is refused as well.
    EXPECT_EQ(nullptr, reader.FetchResourceImageData(kStreamingResourceImage, 9990, 20));
    EXPECT_EQ(2u, log.Count("Resource image for 'MemoryStream' couldn't be loaded!"));
    reader.End();
}

// A run of 4-aligned bytes is read whole when every byte lies in the range
// and the source (across a block boundary too), and otherwise not at all:
// nothing moves, nothing fails, nothing is logged. A peek hands out the
// bytes in place only when they lie in the current block: in a source
// locked whole, whenever they are all there. The rest of the block from
// an aligned position is handed out up to the range's or the block's end.
TEST(SerializeCachedReader, AlignedRunsAreReadWholeOrNotAtAllAcrossBlocks)
{
    dynamic_array<uint8_t> bytes = Counting(1000);
    struct Range { size_t start, size, sourceSize; };
    const Range ranges[] = {{0, 1000, 1000}, {4, 600, 1000}, {252, 300, 1000}, {0, 1000, 700}, {0, 520, 1000}};
    for (bool blocksOnly : {true, false})
    for (const Range& r : ranges)
        for (size_t size : {size_t(4), size_t(60), size_t(64), size_t(252), size_t(256), size_t(300)})
            for (size_t position = r.start; position <= std::min(r.start + r.size, r.sourceSize); position += 4)
            {
                dynamic_array<uint8_t> source(bytes);
                source.resize_uninitialized(r.sourceSize);
                SerializeLogCapture log;
                MemoryCacheReader cacher(source);
                cacher.SetLocksBlocksOnly(blocksOnly);
                CachedReader reader;
                reader.InitRead(cacher, r.start, r.size);
                reader.SetPosition(position);
                const size_t end = std::min(r.start + r.size, r.sourceSize);
                const bool there = position + size <= end;
                const size_t blockEnd = blocksOnly ? std::min(end, (position / MemoryCacheReader::kCacheSize + 1) * MemoryCacheReader::kCacheSize) : end;
                size_t rest = 12345;
                const uint8_t* restAt = reader.PeekBlockRestAligned4(rest);
                EXPECT_EQ(position < blockEnd ? blockEnd - position : 0, rest) << position << " of range " << r.start << "+" << r.size;
                EXPECT_EQ(rest != 0, restAt != nullptr);
                if (restAt != nullptr)
                    EXPECT_EQ(0, memcmp(restAt, source.data() + position, rest));
                const uint8_t* peeked = reader.PeekInBlockAligned4(size);
                EXPECT_EQ(there && position + size <= blockEnd, peeked != nullptr) << position << " + " << size << " blocks " << blocksOnly;
                if (peeked != nullptr)
                {
                    EXPECT_EQ(0, memcmp(peeked, source.data() + position, size));
                    EXPECT_EQ(position, reader.GetPosition());
                }
                std::vector<uint8_t> out(size, 0xEE);
                const bool read = reader.ReadIfAllThereAligned4(out.data(), size);
                EXPECT_EQ(there, read) << position << " + " << size << " of range " << r.start << "+" << r.size;
                EXPECT_EQ(read ? position + size : position, reader.GetPosition()) << position << " + " << size;
                if (read)
                    EXPECT_EQ(0, memcmp(out.data(), source.data() + position, size)) << position << " + " << size;
                EXPECT_FALSE(reader.HasFailed());
                EXPECT_EQ(0u, log.Count("is corrupted!"));
                reader.End();
                EXPECT_EQ(0, cacher.GetLockCount());
            }
}

namespace
{
    // What a sequence of reads saw: every byte handed out, the position,
    // the failure and the bytes left after each, the corruption lines and
    // the end.
    std::vector<uint64_t> TraceReads(const dynamic_array<uint8_t>& data, size_t start, size_t size, bool blocksOnly, uint32_t seed, size_t& lines)
    {
        dynamic_array<uint8_t> source(data);
        MemoryCacheReader cacher(source);
        cacher.SetLocksBlocksOnly(blocksOnly);
        SerializeLogCapture log;
        CachedReader reader;
        reader.InitRead(cacher, start, size);
        std::vector<uint64_t> trace;
        uint32_t state = seed;
        const auto next = [&state](uint32_t range) {
            state = state * 1664525U + 1013904223U;
            return (state >> 8) % range;
        };
        uint8_t out[700];
        for (int step = 0; step < 160; step++)
        {
            const uint32_t op = next(9);
            const size_t n = next(8) == 0 ? next(700) : next(70);
            memset(out, 0xEE, sizeof(out));
            switch (op)
            {
                case 0: reader.Read(out, n); break;
                case 1: { uint32_t v = 0xEEEEEEEE; reader.Read(v, start + next(static_cast<uint32_t>(size + 8))); memcpy(out, &v, 4); break; }
                case 2: reader.Skip(n); break;
                case 3: reader.Align4Read(); break;
                case 4: reader.SetPosition(start + next(static_cast<uint32_t>(size + 1))); break;
                case 5: trace.push_back(reader.ReadIfAllThereAligned4(out, n)); break;
                case 6: trace.push_back(reader.ValidateElementCount(next(300), 4)); break;
                case 7: { bool b = false; reader.Read(b); out[0] = b; break; }
                default: if (reader.GetPosition() >= start + n) reader.Unread(n); break;
            }
            // What the step could have written, and a little past it.
            const size_t shown = std::min(sizeof(out), n + 4);
            uint64_t word = 0;
            for (size_t i = 0; i < shown; i++)
            {
                word = (word << 8) | out[i];
                if (i % 8 == 7 || i + 1 == shown)
                    trace.push_back(word);
            }
            trace.push_back(reader.GetPosition());
            trace.push_back(reader.HasFailed());
            trace.push_back(reader.GetRemainingBytes());
        }
        trace.push_back(reader.End());
        trace.push_back(cacher.GetLockCount());
        lines = log.Count("is corrupted!");
        return trace;
    }
}

// A memory source locked whole reads exactly as its 256-byte blocks do:
// the same bytes, positions, failures, zeros after a failure and log lines,
// over random sequences of every kind of read, in ranges ending before,
// at and past the source's end.
TEST(SerializeCachedReader, AMemorySourceLockedWholeReadsAsItsBlocksDo)
{
    struct Case { size_t sourceSize, start, size; };
    const Case cases[] = {{1000, 0, 1000}, {1000, 4, 600}, {1000, 252, 300}, {700, 0, 1000}, {1000, 3, 517}, {5, 0, 5}, {0, 0, 0}, {2000, 1024, 976}};
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 40; seed++)
        {
            const dynamic_array<uint8_t> data = Counting(c.sourceSize);
            size_t linesBlocks = 0, linesWhole = 0;
            const std::vector<uint64_t> blocks = TraceReads(data, c.start, c.size, true, seed, linesBlocks);
            const std::vector<uint64_t> whole = TraceReads(data, c.start, c.size, false, seed, linesWhole);
            EXPECT_TRUE(blocks == whole) << c.sourceSize << " " << c.start << "+" << c.size << " seed " << seed;
            EXPECT_EQ(linesBlocks, linesWhole) << c.sourceSize << " " << c.start << "+" << c.size << " seed " << seed;
        }
}
