// The streaming store between one writer and one reader thread: a bounded
// store blocks its writer after its blocks are full until the reader hands
// blocks back or the store stops blocking; reads wait for data or return
// short once non-blocking; consumed bytes read as nothing and their blocks
// are reused; the tail after NotifyWriteDone; configuration limits.
#include <gtest/gtest.h>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>
#include "Runtime/VirtualFileSystem/MemoryFileSystem/RingBufferMemoryFileData.h"

namespace
{
    struct Store
    {
        Store() : data(new RingBufferMemoryFileData(kMemFile)) {}
        ~Store() { data->Release(); }
        RingBufferMemoryFileData* operator->() { return data; }
        RingBufferMemoryFileData* data;
    };

    std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; i++)
            bytes[i] = static_cast<uint8_t>(i * 7 + seed);
        return bytes;
    }
}

TEST(RingBufferMemoryFileData, ABoundedStoreBlocksItsWriterAfterItsBlocksUntilItStopsBlocking)
{
    Store store;
    store->SetBlockSize(1024);
    store->SetGrowable(false);
    const std::vector<uint8_t> bytes = Pattern(10 * 1024);
    std::atomic<uint64_t> stored{0};
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        stored = store->Write(0, bytes.size(), bytes.data());
        returned = true;
    });
    // Four blocks fill; the fifth write waits for a free block.
    while (store->Size() < 4 * 1024)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(4u, store->GetAllocatedBlocksCount());
    store->SetBlocking(false);
    writer.join();
    EXPECT_EQ(4u * 1024, stored.load()) << "the writer returns with what it stored";
    EXPECT_EQ(4u, store->GetAllocatedBlocksCount());
}

TEST(RingBufferMemoryFileData, ConsumedBlocksReadAsNothingAndAreReusedByTheNextWrites)
{
    Store store;
    store->SetBlockSize(1024);
    store->SetGrowable(false);
    const std::vector<uint8_t> bytes = Pattern(3 * 1024);
    ASSERT_EQ(bytes.size(), store->Write(0, bytes.size(), bytes.data()));
    store->ConsumeReadBytes(2 * 1024 + 10);  // the third block is still needed
    uint8_t buffer[64];
    EXPECT_EQ(0u, store->Read(0, 16, buffer));
    EXPECT_EQ(3u * 1024, store->Size());
    ASSERT_EQ(16u, store->Read(2 * 1024, 16, buffer));
    EXPECT_EQ(0, memcmp(buffer, bytes.data() + 2 * 1024, 16));

    const std::vector<uint8_t> more = Pattern(2 * 1024, 3);
    EXPECT_EQ(more.size(), store->Write(0, more.size(), more.data()));
    EXPECT_EQ(3u, store->GetAllocatedBlocksCount()) << "the consumed blocks were reused";
    std::vector<uint8_t> back(1024 + 2 * 1024);
    ASSERT_EQ(back.size(), store->Read(2 * 1024, back.size(), back.data()));
    EXPECT_EQ(0, memcmp(back.data(), bytes.data() + 2 * 1024, 1024));
    EXPECT_EQ(0, memcmp(back.data() + 1024, more.data(), more.size()));
}

TEST(RingBufferMemoryFileData, AReaderWaitsForDataAndTheTailAfterTheWriteIsDone)
{
    Store store;
    store->SetBlockSize(256);
    const std::vector<uint8_t> bytes = Pattern(1000);
    std::vector<uint8_t> read(bytes.size());
    std::atomic<uint64_t> got{0};
    std::thread reader([&] { got = store->Read(0, read.size(), read.data()); });
    // Written in pieces; the half block at the end becomes readable only when the write is done.
    for (size_t at = 0; at < bytes.size(); at += 100)
        store->Write(0, 100, bytes.data() + at);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0u, got.load()) << "the reader still waits for the tail";
    EXPECT_EQ(768u, store->Size());
    store->NotifyWriteDone();
    reader.join();
    ASSERT_EQ(bytes.size(), got.load());
    EXPECT_EQ(bytes, read);
    EXPECT_EQ(0u, store->Write(0, 10, bytes.data())) << "nothing is stored after the write is done";
    EXPECT_EQ(1000u, store->Size());

    // Past the end: a blocking store would wait; a non-blocking one returns short.
    store->SetBlocking(false);
    uint8_t buffer[32];
    EXPECT_EQ(8u, store->Read(992, 32, buffer));
}

TEST(RingBufferMemoryFileData, GrowthLimitsAndBlockSizeRules)
{
    Store growable;
    growable->SetBlockSize(128);
    const std::vector<uint8_t> bytes = Pattern(128 * 10);
    EXPECT_EQ(bytes.size(), growable->Write(0, bytes.size(), bytes.data())) << "a growable store never blocks its writer";
    EXPECT_EQ(10u, growable->GetAllocatedBlocksCount());
    growable->SetBlockSize(4096);
    EXPECT_EQ(128u, growable->GetBlockSize()) << "the block size is fixed once a block exists";

    Store bounded;
    bounded->SetBlockSize(128);
    bounded->SetGrowable(false);
    bounded->SetMaxAllocatedBlocksCount(6);
    bounded->SetMaxAllocatedBlocksCount(2);
    bounded->SetBlocking(false);
    EXPECT_EQ(6u * 128, bounded->Write(0, bytes.size(), bytes.data())) << "the limit is raised, never lowered";
    bounded->SetBlocking(true);
    bounded->ConsumeReadBytes(128);
    EXPECT_EQ(128u, bounded->Write(0, 128, bytes.data())) << "blocking again, a freed block takes the write";
}
