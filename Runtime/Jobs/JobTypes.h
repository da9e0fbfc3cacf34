#pragma once
// The value types every user of the job API passes around: job functions,
// priorities, group identifiers and fences.
#include <cstdint>

// A single job, and one step of a job-for-each (called with each index).
typedef void (*JobFunc)(void* userData);
typedef void (*JobForEachFunc)(void* userData, unsigned index);

// Passed through so callers can say what matters; this queue ignores it.
enum JobPriority : int
{
    kNormalJobPriority = 0,
    kHighJobPriority = 1
};

// A scheduled group as the queue names it. A queue that runs every job at
// once hands out the zero identifier only.
struct JobGroupID
{
    uint32_t info;
    uint32_t version;

    bool IsValid() const { return info != 0 || version != 0; }
};

// What a caller waits on. All zero means there is nothing to wait for;
// scheduling always leaves the fence cleared once its work is done.
struct JobFence
{
    JobGroupID group;

    JobFence() : group{0, 0} {}
    bool IsValid() const { return group.IsValid(); }
};

// One entry of a list of different jobs scheduled together.
struct Job
{
    JobFunc function;
    void* userData;
};
