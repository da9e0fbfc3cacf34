// Geometry-job bookkeeping on the recording null device: the shared chunk
// stride and per-job offsets of the dynamic-VBO form, refusal of chunks past
// the limit, fences, and the asynchronous-job frame end.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxDeviceAsyncCommand.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Testing/LogCapture.h"

namespace
{
    // Shared by the tests and not reset between them, so a test that checks it sets it to zero
    // first.
    int s_JobsRun = 0;
    void CountJob(GeometryJobData* data)
    {
        (void)data;
        s_JobsRun++;
    }

    // Builds instructions that share one fence, from pairs of stride and vertex count; each
    // instruction gets the same index count. The instructions point into this object's data, so a
    // copy would still refer to the original's elements.
    struct Batch
    {
        std::vector<GeometryJobInstruction> instructions;
        std::vector<GeometryJobData> data;
        Batch(GfxDevice& device, std::initializer_list<std::pair<uint32_t, uint32_t>> strideAndVertices, uint32_t indices = 0)
        {
            // Sized once before the loop: the instructions keep element addresses, which a growing
            // vector would invalidate.
            data.resize(strideAndVertices.size());
            const UniqueSmallID fence = device.GetGeometryJobFenceIDs().CreateID();
            size_t i = 0;
            for (const auto& sv : strideAndVertices)
            {
                GeometryJobInstruction in;
                in.fence = fence;
                in.data = &data[i++];
                in.vertexStride = sv.first;
                in.vertexCount = sv.second;
                in.indexCount = indices;
                instructions.push_back(in);
            }
        }
        // Start of the vertex storage, from which the tests measure each job's byte offset.
        uint8_t* Base(GfxDevice& device) { return const_cast<uint8_t*>(device.GetDynamicVBO().GetVertexData()); }
    };
}

// The first job takes 20 bytes, the second starts at 24 and ends at 48, and the third ends at 96.
// One vertex of the combined 240-byte stride covers them all.
TEST(GeometryJobs, MixedStridesShareAChunkOfTheirLeastCommonMultiple)
{
    GfxDeviceNull device;
    Batch batch(device, { { 20, 1 }, { 12, 2 }, { 16, 3 } });
    DynamicVBOChunkHandle chunk;
    s_JobsRun = 0;
    device.ScheduleDynamicVBOGeometryJobsInternal(CountJob, batch.instructions.data(), 3, kPrimitiveTriangles, &chunk);
    EXPECT_EQ(s_JobsRun, 3);
    ASSERT_TRUE(chunk.IsValid());
    const DynamicVBO::ChunkRecord& record = device.GetDynamicVBO().GetChunkRecords().back();
    EXPECT_EQ(record.stride, 240u);   // lcm(20, 12, 16)
    uint8_t* base = batch.Base(device);
    EXPECT_EQ(static_cast<uint8_t*>(batch.data[0].vertexData) - base, 0);
    EXPECT_EQ(static_cast<uint8_t*>(batch.data[1].vertexData) - base, 24);   // 20 rounded up to 12s
    EXPECT_EQ(static_cast<uint8_t*>(batch.data[2].vertexData) - base, 48);
    EXPECT_EQ(batch.data[2].vertexCount, 3u);
}

TEST(GeometryJobs, StridesTwelveAndSixteenGiveFortyEight)
{
    // The greatest common divisor is 4, so the result is 12 / 4 * 16.
    EXPECT_EQ(GeometryJobStrideLCM(12, 16), 48u);
    // Odd strides whose least common multiple passes 32 bits.
    EXPECT_EQ(GeometryJobStrideLCM(GeometryJobStrideLCM(65521, 65519), 65497), 65521ull * 65519ull * 65497ull);
}

TEST(GeometryJobs, ManyOddStridesAreComputedInSixtyFourBitsOrRefused)
{
    GfxDeviceNull device;
    {
        // The combined stride grows 12, 60, 180, 2340, 51480, though the data itself ends at byte
        // 2200.
        Batch batch(device, { { 12, 10 }, { 20, 10 }, { 36, 10 }, { 52, 10 }, { 88, 10 } });
        DynamicVBOChunkHandle chunk;
        device.ScheduleDynamicVBOGeometryJobsInternal(CountJob, batch.instructions.data(), 5, kPrimitiveTriangles, &chunk);
        ASSERT_TRUE(chunk.IsValid());
        EXPECT_EQ(device.GetDynamicVBO().GetChunkRecords().back().stride, 51480u);
        uint8_t* base = batch.Base(device);
        // Each start is the previous end rounded up to the job's own stride: 120 + 200 = 320
        // becomes 324 for stride 36, 684 becomes 728 for 52, and 1248 becomes 1320 for 88.
        const uint64_t expected[] = { 0, 120, 324, 728, 1320 };
        for (int i = 0; i < 5; i++)
        {
            const uint64_t offset = static_cast<uint64_t>(static_cast<uint8_t*>(batch.data[i].vertexData) - base);
            EXPECT_EQ(offset, expected[i]) << "instruction " << i;
            EXPECT_EQ(offset % batch.instructions[i].vertexStride, 0u);
        }
        // Puts this batch's fence, so that the next block begins with its chunk released.
        device.EndGeometryJobFrame();
    }
    {
        // The same strides with more vertices: 64-bit counts pass the chunk limit.
        Batch batch(device, { { 12, 1000000 }, { 20, 1000000 }, { 36, 1000000 }, { 52, 1000000 }, { 88, 1000000 } });
        DynamicVBOChunkHandle chunk;
        // Compared afterwards to show that the refusal happens before the dynamic VBO records a
        // chunk; the batch would need 208000056 bytes.
        const size_t chunksBefore = device.GetDynamicVBO().GetChunkRecords().size();
        LogCapture log;
        s_JobsRun = 0;
        device.ScheduleDynamicVBOGeometryJobsInternal(CountJob, batch.instructions.data(), 5, kPrimitiveTriangles, &chunk);
        EXPECT_FALSE(chunk.IsValid());
        EXPECT_EQ(device.GetDynamicVBO().GetChunkRecords().size(), chunksBefore);
        EXPECT_EQ(CapturedLogTypes().size(), 1u);
        EXPECT_NE(log.Text().find("Geometry jobs refused"), std::string::npos);
        for (const GeometryJobData& d : batch.data)
            EXPECT_EQ(d.vertexData, nullptr);
        // A refusal doesn't skip the jobs: each one still runs, with null pointers.
        EXPECT_EQ(s_JobsRun, 5);
        device.EndGeometryJobFrame();
    }
    {
        // A combined stride alone beyond the limit.
        Batch batch(device, { { 65521, 1 }, { 65519, 1 }, { 65497, 1 } });
        // The data needs just 327485 bytes, but the three strides share no factor and multiply to
        // about 281 trillion, so a single combined vertex is already too large.
        DynamicVBOChunkHandle chunk;
        LogCapture log;
        device.ScheduleDynamicVBOGeometryJobsInternal(CountJob, batch.instructions.data(), 3, kPrimitiveTriangles, &chunk);
        EXPECT_FALSE(chunk.IsValid());
        EXPECT_EQ(CapturedLogTypes().size(), 1u);
    }
}

// The strides still combine to 48, but zero bytes make zero vertices. With no indices either,
// scheduling leaves the handle invalid and logs no chunk request.
TEST(GeometryJobs, NoVerticesAndNoIndicesRequestNoChunk)
{
    GfxDeviceNull device;
    Batch batch(device, { { 12, 0 }, { 16, 0 } });
    DynamicVBOChunkHandle chunk;
    device.ScheduleDynamicVBOGeometryJobsInternal(CountJob, batch.instructions.data(), 2, kPrimitiveTriangles, &chunk);
    EXPECT_FALSE(chunk.IsValid());
    EXPECT_TRUE(device.GetDynamicVBO().GetChunkRecords().empty());
    for (const GeometryJobData& d : batch.data)
    {
        EXPECT_EQ(d.vertexData, nullptr);
        EXPECT_EQ(d.indexData, nullptr);
    }
}

// Equal strides keep the combined stride at 16, so the 96 bytes count as 4 + 2 = 6 vertices. Two
// jobs of 3 indices give 6 indices.
TEST(GeometryJobs, PuttingAFenceReleasesTheChunkOnceWithItsCounts)
{
    GfxDeviceNull device;
    Batch batch(device, { { 16, 4 }, { 16, 2 } }, 3);
    DynamicVBOChunkHandle chunk;
    device.ScheduleDynamicVBOGeometryJobsInternal(CountJob, batch.instructions.data(), 2, kPrimitiveTriangles, &chunk);
    ASSERT_TRUE(chunk.IsValid());
    // The pointers are compared as 16-bit elements, so the second job starts 3 indices on, not 3
    // bytes.
    EXPECT_EQ(static_cast<uint16_t*>(batch.data[1].indexData) - static_cast<uint16_t*>(batch.data[0].indexData), 3);
    const UniqueSmallID fence = batch.instructions[0].fence;
    device.PutGeometryJobFence(fence);
    const DynamicVBO::ChunkRecord& record = device.GetDynamicVBO().GetChunkRecords().back();
    EXPECT_EQ(record.actualVertices, 6u);
    EXPECT_EQ(record.actualIndices, 6u);
    // Released, the chunk can still be drawn until the frame ends.
    EXPECT_TRUE(device.GetDynamicVBO().IsHandleValid(chunk));
    device.PutGeometryJobFence(fence);   // already put: nothing happens
    // A fence that no batch was given must be ignored as well, leaving the single record.
    device.PutGeometryJobFence(0x00FFFFFF);
    EXPECT_EQ(device.GetDynamicVBO().GetChunkRecords().size(), 1u);
}

namespace
{
    // Counts runs and cleanups separately, so a scratch that was run but not cleaned up, or the
    // reverse, shows in the totals.
    struct CountingScratch : public GfxDeviceAsyncCommand::ArgScratch
    {
        void ThreadedCleanup() override { cleanups++; }
        int cleanups = 0;
        int runs = 0;
    };
    void RunScratch(GfxDeviceAsyncCommand::ArgScratch* scratch, const GfxDeviceAsyncCommand::Arg*)
    {
        // The cast holds because the tests pass nothing but CountingScratch objects to this
        // function.
        static_cast<CountingScratch*>(scratch)->runs++;
    }

    // Adds these calls to the device's recorded list, so a test can compare both which calls were
    // made and their order.
    class ProfiledDevice : public GfxDeviceNull
    {
    public:
        void BeginProfileEvent(const char* name) override { Record("BeginProfileEvent", name); }
        void EndProfileEvent() override { Record("EndProfileEvent"); }
        void CommitVertexDecls() override { Record("CommitVertexDecls"); }
    };
}

TEST(AsyncDeviceJobs, ExecuteAsyncRunsEachScratchOnThisDeviceThenCleansUp)
{
    GfxDeviceNull device;
    CountingScratch a, b;
    GfxDeviceAsyncCommand::ArgScratch* scratches[] = { &a, &b };
    JobFence fence;
    device.ExecuteAsync(2, RunScratch, scratches, nullptr, fence);
    EXPECT_EQ(a.runs + b.runs, 2);
    EXPECT_EQ(a.cleanups + b.cleanups, 2);
    // The scratch must have been told which device runs it.
    EXPECT_EQ(a.device, &device);
}

TEST(AsyncDeviceJobs, FrameEndWithGraphicsJobsOffOnlyProfiles)
{
    ProfiledDevice device;
    device.EndAsyncJobFrame();
    // The whole list is compared, so any further recorded call, such as a declaration commit,
    // would fail the test.
    EXPECT_EQ(device.GetCalls(), (std::vector<std::string>{ "BeginProfileEvent(WaitForRenderJobs)", "EndProfileEvent" }));
}
