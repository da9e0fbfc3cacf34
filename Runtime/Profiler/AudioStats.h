#pragma once
// The audio records the profiler collects: the counters of each profiled
// frame (AudioStats, 35 integers in the order stored) and, when a frame
// recording is saved, one AudioProfilerInfo per kit channel group or channel
// with a table of the names they refer to. Filled by the audio module.
#include <cstdint>

struct AudioStats
{
    int32_t activeSources = 0;
    int32_t playingSources = 0;
    int32_t pausedSources = 0;
    int32_t audioClipCount = 0;
    int32_t channelInstanceCount = 0;
    int32_t channelCount = 0;
    int32_t soundHandleCount = 0;
    int32_t soundHandleInstanceCount = 0;
    int32_t loadingInstancesProcessed = 0;
    int32_t loadedInstances = 0;
    int32_t disposedInstancesProcessed = 0;
    int32_t disposedInstancesLoading = 0;
    int32_t channelWeakPointers = 0;
    int32_t soundWeakPointers = 0;
    int32_t unusedByAudio = 0;
    int32_t weakPointerSharedRecords = 0;
    int32_t channelSharedRecords = 0;
    int32_t soundSharedRecords = 0;
    int32_t playingChannels = 0;
    int32_t openAudioFiles = 0;
    int32_t totalCPU = 0;  // tenths of a percent, as the next three
    int32_t dspCPU = 0;
    int32_t streamCPU = 0;
    int32_t otherCPU = 0;
    int32_t totalMemory = 0;
    int32_t streamMemory = 0;
    int32_t sampleMemory = 0;
    int32_t channelMemory = 0;
    int32_t dspMemory = 0;
    int32_t extraDSPMemory = 0;
    int32_t codecMemory = 0;
    int32_t recordMemory = 0;
    int32_t reverbMemory = 0;
    int32_t audioDataMemory = 0;
    int32_t otherMemory = 0;
};
static_assert(sizeof(AudioStats) == 35 * 4, "35 stored integers");

struct AudioProfilerInfo
{
    enum Flags
    {
        kIs3D = 0x01,
        kIsSpatialized = 0x02,
        kIsPaused = 0x04,
        kIsMuted = 0x08,
        kIsVirtual = 0x10,
        kIsOneShot = 0x20,
        kIsGroup = 0x40,
        kIsStream = 0x80,
        kIsCompressed = 0x100,
        kIsLooped = 0x200,
        kIsOpenMemory = 0x400,
        kIsOpenMemoryPoint = 0x800,
        kIsOpenUser = 0x1000,
        kIsNonBlocking = 0x2000
    };
    int32_t assetInstanceId = 0;
    int32_t objectInstanceId = 0;
    int32_t assetNameOffset = 0;
    int32_t objectNameOffset = 0;
    int32_t parentId = 0;
    int32_t uniqueId = 0;
    int32_t flags = 0;
    int32_t playCount = 0;
    float distanceToListener = 0.0f;
    float volume = 0.0f;
    float audibility = 0.0f;
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    float time = 0.0f;
    float duration = 0.0f;
    float frequency = 0.0f;
};
static_assert(sizeof(AudioProfilerInfo) == 16 * 4, "16 stored fields");
