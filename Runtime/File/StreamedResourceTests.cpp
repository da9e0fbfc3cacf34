/*
 * Checks how StreamedResource hands its fields to a transferer, which sources it refuses on
 * reading, and how it compares. RecordingTransfer plays the reader: it logs the calls in order
 * with the values it was given, then overwrites those values as a read would. The tests look at
 * the log or at the resource left behind.
 */
#include <gtest/gtest.h>
#include "Runtime/File/StreamedResource.h"

#include <string>
#include <vector>

namespace
{
    // Records what a Transfer function hands to its transferer.
    struct RecordingTransfer
    {
        std::vector<std::string> calls;
        std::string readSource = "read";
        bool IsReading() const { return true; }
        void Transfer(KorviStr& value, const char* name, int metaFlags)
        {
            // Logged before it is replaced, so the log shows what went in and the resource what
            // came out.
            calls.push_back(std::string(name) + ":string:" + std::to_string(metaFlags) + "=" + std::string(value));
            value = readSource;
        }
        void Transfer(uint64_t& value, const char* name, int metaFlags)
        {
            calls.push_back(std::string(name) + ":UInt64:" + std::to_string(metaFlags) + "=" + std::to_string(value));
            value += 1;
        }
        void Align() { calls.push_back("Align"); }
    };
}

TEST(StreamedResource, TransfersSourceAlignedThenOffsetAndSize)
{
    StreamedResource resource;
    resource.m_Source = "archive:/data.resS";
    // 2^32 needs 33 bits: an offset cut to 32 bits would be logged as 0 instead of 4294967296. The
    // simulated read then adds 1.
    resource.m_Offset = 0x100000000ull;
    resource.m_Size = 12;
    RecordingTransfer transfer;
    resource.Transfer(transfer);
    const std::vector<std::string> expected = {
        "m_Source:string:1=archive:/data.resS", "Align", "m_Offset:UInt64:1=4294967296", "m_Size:UInt64:1=12"};
    EXPECT_EQ(expected, transfer.calls);
    EXPECT_EQ("read", std::string(resource.m_Source));
    EXPECT_EQ(0x100000001ull, resource.m_Offset);
}

TEST(StreamedResource, ASourceLeavingTheDataFolderIsRefused)
{
    // Dots alone do not condemn a path: a/../../b.resS climbs one level above its start, while
    // a/../b.resS below only returns to it and is accepted.
    const char* refused[] = {"/etc/passwd", "../secret.resS", "archive:/../../etc/passwd", "a/../../b.resS"};
    for (const char* path : refused)
    {
        StreamedResource resource;
        RecordingTransfer transfer;
        transfer.readSource = path;
        resource.Transfer(transfer);
        EXPECT_EQ("", std::string(resource.m_Source)) << path;
    }
    const char* accepted[] = {"archive:/CAB-1/CAB-1.resS", "sharedassets0.assets.resS", "a/../b.resS"};
    for (const char* path : accepted)
    {
        StreamedResource resource;
        RecordingTransfer transfer;
        transfer.readSource = path;
        resource.Transfer(transfer);
        EXPECT_EQ(path, std::string(resource.m_Source));
    }
}

TEST(StreamedResource, EqualWhenAllThreeFieldsAre)
{
    StreamedResource a, b;
    a.m_Source = b.m_Source = "f";
    a.m_Offset = b.m_Offset = 4;
    a.m_Size = b.m_Size = 8;
    EXPECT_TRUE(a == b);
    // One field differs at a time, so a comparison that ignored a field would fail here.
    b.m_Size = 9;
    EXPECT_FALSE(a == b);
    b.m_Size = 8;
    b.m_Offset = 5;
    EXPECT_TRUE(a != b);
    b.m_Offset = 4;
    b.m_Source = "g";
    EXPECT_TRUE(a != b);
}
