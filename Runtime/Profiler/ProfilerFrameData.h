#pragma once
// One saved profiler frame: the statistics, every registered thread's sample
// tree (pre-order, slot 0 the root), GPU samples, managed allocations and
// warnings; and its flat 32-bit word stream, as tools and the binary log read
// it. The stream starts with the byte-order word 1 and the version
// 0x20140736 and ends with 0xAFAFAFAF.
//
// Threads: a frame is built and finalised on the main thread; other threads
// store their samples into a held frame under the profiler's frames lock.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Profiler/ProfilerStats.h"

class GfxTimerQuery;

struct ProfilerSample
{
    uint64_t startTimeUS;
    float timeUS;
    const ProfilerInformation* information;  // null for the root
    int nbChildren;
};

// The index just past the subtree of the sample at index (never past count).
int SkipProfilerSampleSubtree(const ProfilerSample* samples, int count, int index);

namespace ProfilerData
{
    struct GPUTime
    {
        // -1 until measured.
        enum { kUnknown = -1 };
        int relatedSampleIndex;
        GfxTimerQuery* timerQuery;  // null once released
        int gpuTimeInMicroSec;
        int gpuSection;
    };
    struct InstanceID
    {
        int sampleIndex;
        int32_t instanceID;
    };
    struct AllocatedGCMemory
    {
        int relatedSampleIndex;
        int32_t allocatedBytes;
    };
}

class ProfilerFrameData
{
public:
    enum : uint32_t
    {
        kByteOrderWord = 1,
        kVersion = 0x20140736,
        kTrailer = 0xAFAFAFAF,
        kAudioInfoWords = 16
    };

    struct ThreadData
    {
        std::vector<ProfilerSample> samples;
        std::vector<ProfilerData::GPUTime> gpuTimes;
        std::vector<ProfilerData::InstanceID> instanceIDs;
        std::vector<ProfilerData::AllocatedGCMemory> gcAllocations;
        std::vector<uint32_t> warnings;
        std::string groupName;
        std::string threadName;

        ThreadData() = default;
        // Moved, never copied: the GPU queries have one holder.
        ThreadData(ThreadData&&) noexcept = default;
        ThreadData& operator=(ThreadData&&) noexcept = default;
        ThreadData(const ThreadData&) = delete;
        ThreadData& operator=(const ThreadData&) = delete;

        // Appends the indices of the direct children of sample index.
        void ExtractAllChildSamples(int index, std::vector<int>& out) const;
        // The index just past the subtree of index (bounded by the sample count).
        int SkipSampleRecurse(int index) const;
        // Empties the lists; the held timer queries go back to the pool.
        void Clear();
        ~ThreadData();
    };

    ProfilerFrameData(int threadCount, int frameIndex);
    ~ProfilerFrameData();
    ProfilerFrameData(const ProfilerFrameData&) = delete;
    ProfilerFrameData& operator=(const ProfilerFrameData&) = delete;

    // The frame body, without header and trailer.
    void Serialize(ProfilerWords& words) const;
    static void SerializeProfilerInformation(const ProfilerInformation* info, ProfilerWords& words);
    // The packed marker word: flags × 256 + group × 65536 + isWarning.
    static int32_t PackMarkerWord(const ProfilerInformation& info);
    // Reads a body; false (with the frame unspecified) on a short or damaged one.
    bool Deserialize(ProfilerWordReader& reader);

    // GPU timer queries, from a pool shared by the process (the device's
    // queries are made and deleted where the device is: GPUProfiler.cpp).
    static GfxTimerQuery* AllocTimerQuery();
    static void ReleaseTimerQuery(GfxTimerQuery* query);
    static void FreeAllTimerQueries();
    static std::vector<GfxTimerQuery*>& UnusedQueries();
    void ReleaseAllTimerQueries();

    int frameIndex;
    AllProfilerStats stats;
    std::vector<ThreadData> threads;
    uint64_t startTimeUS = 0;
    int frameTime = 0;
    int gpuTime = 0;
    std::vector<int32_t> audioChannels;  // kAudioInfoWords per record
    std::vector<char> audioNames;

private:
    friend class KorviProfiler;
    // Markers read back from a stream; the deque never moves them.
    const ProfilerInformation* RebuildMarker(const char* name, int32_t packed);
    std::deque<ProfilerInformation> m_ReadMarkers;
    std::deque<std::string> m_ReadNames;
};
