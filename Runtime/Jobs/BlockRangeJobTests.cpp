/*
 * Checks how an index range is split into blocks, how a job count is chosen and how several groups
 * are dealt out to jobs of a fixed size. Most results are compared with small tables worked out by
 * hand; the splitter also goes through a sweep of counts and job counts where only general rules
 * are checked. Each test owns its arrays and its workload, so no state passes from one to the
 * next.
 */
#include "Runtime/Jobs/BlockRangeJob.h"
#include <gtest/gtest.h>
#include <climits>
#include <vector>

namespace
{
    struct ExpectedRange { int start, size, total; };

    void ExpectRanges(const std::vector<ExpectedRange>& expected, const BlockRange* ranges, int n)
    {
        // ASSERT stops here on a wrong block count, because the loop below indexes expected by n
        // and could run past its end.
        ASSERT_EQ(static_cast<int>(expected.size()), n);
        for (int i = 0; i < n; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].start, ranges[i].startIndex);
            EXPECT_EQ(expected[i].size, ranges[i].rangeSize);
            EXPECT_EQ(expected[i].total, ranges[i].rangesTotal);
        }
    }
}

TEST(BlockRange, TenItemsOverThreeAndOverFourJobs)
{
    BlockRange ranges[4];
    // ceil(10 / 3) is 4, so blocks start at 0, 4 and 8, and the last one gets the remaining 2.
    ExpectRanges({{0, 4, 3}, {4, 4, 3}, {8, 2, 3}}, ranges, ConfigureBlockRanges(ranges, 10, 3));
    // ceil(10 / 4) is 3: three full blocks leave 1 index for the fourth.
    ExpectRanges({{0, 3, 4}, {3, 3, 4}, {6, 3, 4}, {9, 1, 4}}, ranges, ConfigureBlockRanges(ranges, 10, 4));
}

// Every split covers 0..count-1 exactly once, in order, with no empty block
// and never more blocks than jobs (the caller sized the array for jobCount).
TEST(BlockRange, EverySplitCoversTheRangeExactlyOnce)
{
    for (int count = 1; count <= 64; ++count)
    {
        for (int jobCount = 1; jobCount <= 20; ++jobCount)
        {
            SCOPED_TRACE(testing::Message() << count << " over " << jobCount);
            // One entry more than the splitter may use, all filled with -1, so a write past
            // jobCount shows up in the last one.
            std::vector<BlockRange> ranges(jobCount + 1, BlockRange{-1, -1, -1});
            const int n = ConfigureBlockRanges(ranges.data(), count, jobCount);
            ASSERT_GE(n, 1);
            // n can be below jobCount: 5 indices over 4 jobs give blocks of 2, 2 and 1, so n is 3.
            ASSERT_LE(n, jobCount);
            EXPECT_EQ(-1, ranges[jobCount].startIndex);
            int next = 0;
            for (int i = 0; i < n; ++i)
            {
                // A block must begin where the one before it ended, which rules out gaps and
                // overlaps; the sum after the loop rules out a short or long tail.
                EXPECT_EQ(next, ranges[i].startIndex);
                EXPECT_GT(ranges[i].rangeSize, 0);
                EXPECT_EQ(n, ranges[i].rangesTotal);
                next += ranges[i].rangeSize;
            }
            EXPECT_EQ(count, next);
        }
    }
}

TEST(BlockRange, NothingToSplitOrNoJobs)
{
    BlockRange ranges[1] = {{-1, -1, -1}};
    EXPECT_EQ(0, ConfigureBlockRanges(ranges, 0, 4));
    EXPECT_EQ(-1, ranges[0].startIndex);
    ExpectRanges({{0, 5, 1}}, ranges, ConfigureBlockRanges(ranges, 5, 0));
    // The largest int count has to survive the rounding up without overflow.
    ExpectRanges({{0, INT_MAX, 1}}, ranges, ConfigureBlockRanges(ranges, INT_MAX, 1));
}

TEST(BlockRange, JobCountWithMinIndicesPerJob)
{
    const struct { int count, minPerJob, workers, expected; } cases[] = {
        {1000, 10, 3, 8},      // 2 * (3 + 1) caps the 100 jobs
        {1000, 10, 0, 1},      // no workers: one job
        {30, 10, 3, 3},
        {31, 10, 3, 4},        // rounded up
        {1000, 1, 20, 16},     // never more than 16
        {10, 0, 3, 8},         // a minimum of 0 counts as 1
        {INT_MAX, 1, INT_MAX, 16},
        {INT_MAX, INT_MAX, 3, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count << ", " << c.minPerJob << ", " << c.workers);
        EXPECT_EQ(c.expected, CalculateJobCountWithMinIndicesPerJob(c.count, c.minPerJob, c.workers));
    }
    // This player's queue has no workers.
    EXPECT_EQ(1, CalculateJobCountWithMinIndicesPerJob(1000, 10));
    // One entry is enough, since without workers the job count is 1.
    BlockRange ranges[1];
    ExpectRanges({{0, 1000, 1}}, ranges, ConfigureBlockRangesWithMinIndicesPerJob(ranges, 1000, 10));
}

TEST(BlockRange, PopLastNodeIndexAndSizeFromLastRange)
{
    // Only range 0 holds indices. The empty ranges behind it must be skipped, so the size is 0 + 2
    // = 2 and the popped index is 0 + 2 - 1 = 1.
    BlockRange ranges[3] = {{0, 2, 2}, {2, 0, 2}, {0, 0, 0}};
    EXPECT_EQ(2, BlockRangeInternal::GetSizeFromLastBlockRange(ranges, 3));
    EXPECT_EQ(1, BlockRangeInternal::PopLastNodeIndex(ranges, 2, -1));
    EXPECT_EQ(0, ranges[0].startIndex);
    EXPECT_EQ(1, ranges[0].rangeSize);
    EXPECT_EQ(1, BlockRangeInternal::GetSizeFromLastBlockRange(ranges, 2));
    // Range 0 is not above minRange 0, so it keeps its last index.
    EXPECT_EQ(-1, BlockRangeInternal::PopLastNodeIndex(ranges, 2, 0));
    EXPECT_EQ(0, BlockRangeInternal::PopLastNodeIndex(ranges, 2, -1));
    EXPECT_EQ(-1, BlockRangeInternal::PopLastNodeIndex(ranges, 2, -1));
    EXPECT_EQ(0, BlockRangeInternal::GetSizeFromLastBlockRange(ranges, 2));

    BlockRange later[2] = {{0, 3, 2}, {3, 2, 2}};
    // Indices leave from the back: 4 and 3 empty the second range, then 2 comes from the first and
    // leaves it as {0, 2}.
    EXPECT_EQ(4, BlockRangeInternal::PopLastNodeIndex(later, 2, -1));
    EXPECT_EQ(3, BlockRangeInternal::PopLastNodeIndex(later, 2, -1));
    EXPECT_EQ(2, BlockRangeInternal::PopLastNodeIndex(later, 2, -1));
    EXPECT_EQ(2, BlockRangeInternal::GetSizeFromLastBlockRange(later, 2));
}

TEST(BlockRange, GroupsAreDealtOutToFullJobs)
{
    BlockRangeBalancedWorkload workload(4);
    dynamic_array<BlockRange> ranges(kMemTempAlloc);
    dynamic_array<int> groups(kMemTempAlloc);

    const BlockRangeList first = AddGroupToWorkload(workload, 3, ranges, groups);
    EXPECT_EQ(0, first.firstRange);
    EXPECT_EQ(1, first.rangeCount);
    // Job 0 already holds 3 of its 4 indices, so these 6 are cut into pieces of 1, 4 and 1.
    const BlockRangeList second = AddGroupToWorkload(workload, 6, ranges, groups);
    EXPECT_EQ(1, second.firstRange);
    EXPECT_EQ(3, second.rangeCount);
    // An empty group appends nothing and reports the next free position, but it still uses up
    // group number 2, so the group after it is number 3.
    const BlockRangeList empty = AddGroupToWorkload(workload, 0, ranges, groups);
    EXPECT_EQ(4, empty.firstRange);
    EXPECT_EQ(0, empty.rangeCount);
    const BlockRangeList fourth = AddGroupToWorkload(workload, 2, ranges, groups);
    EXPECT_EQ(4, fourth.firstRange);
    EXPECT_EQ(1, fourth.rangeCount);
    EXPECT_EQ(4, workload.groupCount);

    // Job 0: group 0 [0,3) + group 1 [0,1); job 1: group 1 [1,5);
    // job 2: group 1 [5,6) + group 3 [0,2).
    const struct { int start, size, group; } expected[] = {
        {0, 3, 0}, {0, 1, 1}, {1, 4, 1}, {5, 1, 1}, {0, 2, 3}};
    ASSERT_EQ(5u, ranges.size());
    ASSERT_EQ(5u, groups.size());
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].start, ranges[i].startIndex);
        EXPECT_EQ(expected[i].size, ranges[i].rangeSize);
        EXPECT_EQ(expected[i].group, groups[i]);
    }
    // Each entry is {firstRange, rangeCount}. Job 2 takes ranges 3 and 4, which belong to
    // different groups.
    const BlockRangeList jobs[] = {{0, 2}, {2, 1}, {3, 2}};
    ASSERT_EQ(3u, workload.jobs.size());
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(jobs[i].firstRange, workload.jobs[i].firstRange);
        EXPECT_EQ(jobs[i].rangeCount, workload.jobs[i].rangeCount);
    }
    EXPECT_EQ(2, workload.currentJob);
    EXPECT_EQ(3, workload.currentJobIndexCount);
}

TEST(BlockRange, WorkloadWithoutAJobSizeStillEnds)
{
    // A job size of 0 is taken as 1, so 3 indices make 3 pieces in 3 jobs.
    BlockRangeBalancedWorkload workload(0);
    dynamic_array<BlockRange> ranges(kMemTempAlloc);
    dynamic_array<int> groups(kMemTempAlloc);
    EXPECT_EQ(3, AddGroupToWorkload(workload, 3, ranges, groups).rangeCount);
    EXPECT_EQ(3u, workload.jobs.size());
}
