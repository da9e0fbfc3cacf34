#pragma once
// Splitting an index range into per-job blocks, and balancing several groups
// of indices over jobs of a fixed size.
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

// One block of a split: indices startIndex..startIndex+rangeSize-1, and how
// many blocks the split made.
struct BlockRange
{
    int startIndex;
    int rangeSize;
    int rangesTotal;
};

// A run of consecutive entries of a range array.
struct BlockRangeList
{
    int firstRange;
    int rangeCount;
};

// The state of dealing groups of indices out to jobs of at most
// indicesPerJob indices each (see AddGroupToWorkload).
struct BlockRangeBalancedWorkload
{
    // indicesPerJob below 1 is taken as 1.
    explicit BlockRangeBalancedWorkload(int indicesPerJob, const MemLabelId& label = kMemJobScheduler);

    int currentJob;                      // -1 until the first index is placed
    int currentJobIndexCount;            // indices already in the current job
    dynamic_array<BlockRangeList> jobs;  // per job: its ranges in the range array
    int indicesPerJob;
    int groupCount;                      // groups added so far
};

// How many jobs to split count indices into so that each gets at least
// minIndicesPerJob: 1 without workers, else ceil(count / minIndicesPerJob),
// at most 2 * (workers + 1) and at most 16. The two-argument form asks the
// job queue for its worker count (none in this player, so it answers 1).
int CalculateJobCountWithMinIndicesPerJob(int count, int minIndicesPerJob);
int CalculateJobCountWithMinIndicesPerJob(int count, int minIndicesPerJob, int workerCount);

// Splits 0..count-1 into n <= jobCount blocks of ceil(count / jobCount)
// indices (the last takes the rest) and answers n. ranges must hold jobCount
// entries. No indices make no blocks; a job count below 1 counts as 1.
int ConfigureBlockRanges(BlockRange* ranges, int count, int jobCount);
int ConfigureBlockRangesWithMinIndicesPerJob(BlockRange* ranges, int count, int minIndicesPerJob);

// Deals the count indices of one new group out to the workload's jobs,
// starting a new job whenever the current one is full. Each piece appends
// {offset within the group, piece size} to ranges and the group's number to
// groupIndices. Answers the first appended range and how many were appended.
BlockRangeList AddGroupToWorkload(BlockRangeBalancedWorkload& workload, int count,
                                  dynamic_array<BlockRange>& ranges, dynamic_array<int>& groupIndices);

namespace BlockRangeInternal
{
    // start + size of the last non-empty range; 0 when all are empty.
    int GetSizeFromLastBlockRange(const BlockRange* ranges, int rangeCount);
    // Takes the last index of the last non-empty range above minRange (that
    // range shrinks by one) and answers it; -1 when none is left.
    int PopLastNodeIndex(BlockRange* ranges, int rangeCount, int minRange);
}
