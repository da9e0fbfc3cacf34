/*
 * Divides index counts into contiguous ranges for jobs, in two ways. One cuts a single count into
 * nearly equal ranges, with the number of jobs limited by a minimum size and by the workers. The
 * other packs several groups one after another into jobs of a fixed index count, splitting a group
 * where a job fills up. The helpers at the end read and shrink ranges that are already set up.
 */
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/Jobs/JobQueue.h"
#include <algorithm>
#include <cstdint>

static const int kMaxJobCount = 16;

// ceil(a / b) for a >= 0, b >= 1, without overflowing near the int limit.
static int DivideRoundUp(int a, int b)
{
    return static_cast<int>((static_cast<int64_t>(a) + b - 1) / b);
}

// A current job of -1 makes the first piece open a job. The size is at least 1, since with 0 each
// piece would be empty and AddGroupToWorkload would never finish.
BlockRangeBalancedWorkload::BlockRangeBalancedWorkload(int perJob, const MemLabelId& label)
    : currentJob(-1)
    , currentJobIndexCount(0)
    , jobs(label)
    , indicesPerJob(perJob < 1 ? 1 : perJob)
    , groupCount(0)
{
}

int CalculateJobCountWithMinIndicesPerJob(int count, int minIndicesPerJob)
{
    return CalculateJobCountWithMinIndicesPerJob(count, minIndicesPerJob, GetJobQueueThreadCount());
}

int CalculateJobCountWithMinIndicesPerJob(int count, int minIndicesPerJob, int workerCount)
{
    // Tested before count, so without workers the answer is 1 even for no indices.
    if (workerCount <= 0)
        return 1;
    if (count <= 0)
        return 0;
    const int jobCount = DivideRoundUp(count, std::max(minIndicesPerJob, 1));
    // Two jobs for each worker plus one more thread. For 1000 indices, at least 64 per job and 3
    // workers, 16 jobs are wanted but the limit is 2 * 4 = 8.
    const int64_t workerLimit = 2 * (static_cast<int64_t>(workerCount) + 1);
    return static_cast<int>(std::min<int64_t>({static_cast<int64_t>(jobCount), workerLimit, kMaxJobCount}));
}

int ConfigureBlockRanges(BlockRange* ranges, int count, int jobCount)
{
    if (count <= 0)
        return 0;
    if (jobCount < 1)
        jobCount = 1;
    const int perRange = DivideRoundUp(count, jobCount);
    // Rounding up can leave fewer ranges than jobs: 5 indices for 4 jobs give 2 per range and so 3
    // ranges of 2, 2 and 1. It never gives more, so room for jobCount entries is enough.
    const int rangeCount = DivideRoundUp(count, perRange);
    for (int i = 0; i < rangeCount; ++i)
    {
        const int start = i * perRange;
        ranges[i].startIndex = start;
        ranges[i].rangeSize = i == rangeCount - 1 ? count - start : perRange;
        ranges[i].rangesTotal = rangeCount;
    }
    return rangeCount;
}

int ConfigureBlockRangesWithMinIndicesPerJob(BlockRange* ranges, int count, int minIndicesPerJob)
{
    // The job count is at most kMaxJobCount, so ranges needs no more than 16 entries.
    return ConfigureBlockRanges(ranges, count, CalculateJobCountWithMinIndicesPerJob(count, minIndicesPerJob));
}

// With 10 indices per job, groups of 7 and 8 give job 0 the ranges (0, 7) and (0, 3) and job 1 the
// range (3, 5); starts count from the group's own beginning. A job's ranges must stay adjacent, so
// pass the same arrays for every group of a workload.
BlockRangeList AddGroupToWorkload(BlockRangeBalancedWorkload& workload, int count,
                                  dynamic_array<BlockRange>& ranges, dynamic_array<int>& groupIndices)
{
    BlockRangeList result = {static_cast<int>(ranges.size()), 0};
    int offset = 0;
    while (offset < count)
    {
        if (workload.currentJob < 0 || workload.currentJobIndexCount >= workload.indicesPerJob)
        {
            const BlockRangeList job = {static_cast<int>(ranges.size()), 0};
            workload.jobs.push_back(job);
            workload.currentJob = static_cast<int>(workload.jobs.size()) - 1;
            workload.currentJobIndexCount = 0;
        }
        const int piece = std::min(count - offset, workload.indicesPerJob - workload.currentJobIndexCount);
        const BlockRange range = {offset, piece, 0};
        ranges.push_back(range);
        groupIndices.push_back(workload.groupCount);
        workload.jobs[workload.currentJob].rangeCount++;
        workload.currentJobIndexCount += piece;
        offset += piece;
        result.rangeCount++;
    }
    // Counted even when the group is empty, so group numbers follow the order of calls.
    workload.groupCount++;
    return result;
}

namespace BlockRangeInternal
{
    int GetSizeFromLastBlockRange(const BlockRange* ranges, int rangeCount)
    {
        for (int i = rangeCount - 1; i >= 0; --i)
        {
            // Skips emptied ranges at the end: (0, 3) followed by (3, 0) gives 3.
            if (ranges[i].rangeSize != 0)
                return ranges[i].startIndex + ranges[i].rangeSize;
        }
        return 0;
    }

    int PopLastNodeIndex(BlockRange* ranges, int rangeCount, int minRange)
    {
        // Range minRange and those before it are left alone. With (0, 3), (3, 2) and minRange 0,
        // successive calls return 4, 3 and then -1.
        for (int i = rangeCount - 1; i > minRange && i >= 0; --i)
        {
            if (ranges[i].rangeSize > 0)
            {
                ranges[i].rangeSize--;
                return ranges[i].startIndex + ranges[i].rangeSize;
            }
        }
        return -1;
    }
}
