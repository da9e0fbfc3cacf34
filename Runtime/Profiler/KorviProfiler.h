#pragma once
// The profiler: one singleton (KorviProfiler, from Initialize to Cleanup)
// running the frame cycle on the main thread, and one recorder per
// registered thread (KorviProfilerPerThread), reached through a thread-local
// word, into which that thread's begin and end calls write.
//
// A recorded frame: StartNewFrame begins it, the recorders record, and
// RecordPreviousFrame closes it: the main recorder's samples are saved into
// a ProfilerFrameData that stays held for two more frame ends, so that the
// render and loading threads can store their samples into it, and is then
// finalised (GPU time, the log files, the tools) and pooled.
//
// Locks: the thread-list lock (registration, the recorder list, renumbering,
// debug statistics) is always taken before the frames lock (the two held
// frames); never the other way. Begin and end take no lock.
//
// Time: nanoseconds of a clock tests can replace (SetClock); samples keep
// microseconds.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Profiler/ProfilerFrameData.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

typedef uint64_t (*ProfilerClock)();

// What the profiler asks of the areas above it. Each hook may be null.
struct ProfilerHooks
{
    // The graphics device's profile control: 0 begin (param: mode), 1 store
    // into frame (param: index), 2 active (param: 0/1).
    void (*profileControl)(int control, unsigned param) = nullptr;
    void (*gpuBeginFrame)() = nullptr;
    void (*gpuEndFrame)() = nullptr;
    // The frame's GPU time from its main-thread GPU samples.
    int (*computeGPUTime)(ProfilerFrameData& frame) = nullptr;
    void (*gpuTimeSample)() = nullptr;
    void (*clearTimerQueries)(ProfilerFrameData& frame) = nullptr;
    void (*freeAllTimerQueries)() = nullptr;
    // Fills the frame's statistics blocks; then the audio channel capture.
    void (*collectStats)(AllProfilerStats& stats) = nullptr;
    void (*captureAudio)(ProfilerFrameData& frame) = nullptr;
    void (*resetGCAllocations)() = nullptr;
    void (*registerGCAllocation)(int bytes) = nullptr;
    // The preload manager's loading thread stores into that frame next.
    void (*preloadEndFrame)(int frameIndex) = nullptr;
    bool (*isWorldPlaying)() = nullptr;
    // The tools' connection sends a finalised frame.
    void (*sendFrame)(const ProfilerFrameData& frame) = nullptr;
};

class KorviProfilerPerThread;
class KorviProfilerPerThread : public ProfilerThreadState
{
public:
    enum
    {
        kMarkerMemoryBlockSize = 131072,
        kInitialStackCapacity = 64,
        // Fewer slots cannot hold the root and one sample.
        kMinimumSamples = 2
    };
    struct SampleAndTime
    {
        int sampleIndex;
        uint64_t startTime;
    };

    // The calling thread's recorder, null on threads the profiler does not know.
    static KorviProfilerPerThread* Get() { return static_cast<KorviProfilerPerThread*>(t_ProfilerThread); }

    // Begin and end as the free calls of Profiler.h reach them, once active.
    bool IsActive() const { return m_Active; }
    void BeginSample(const ProfilerInformation* info, int32_t instanceID);
    void EndSample();

    // Script-named samples: the marker is this thread's one for the name.
    void BeginSampleDynamic(const char* name, int32_t instanceID);
    void BeginSampleDynamic(const std::string& name, int32_t instanceID) { BeginSampleDynamic(name.c_str(), instanceID); }
    void EndSampleDynamic() { if (m_Active) EndSample(); }
    const ProfilerInformation* GetDynamicMarker(const char* name, uint16_t group);

    // Managed-method markers by method handle; makeName writes the name
    // (only on first use) into the thread's marker memory.
    typedef void (*MethodNameWriter)(std::string& out, void* context);
    const ProfilerInformation* GetMethodMarker(const void* method, MethodNameWriter makeName, void* context);
    void ClearMethodMarkers() { m_MethodMarkers.clear(); }

    // The frame cycle of this recorder.
    void BeginFrame(ProfilerMode mode);
    void SetIsActive(bool active);
    // The mismatch check at a frame's end; true when the frame is valid.
    bool EndFrame();
    bool IsFrameValid() const;
    void CopyInto(ProfilerFrameData::ThreadData& slot) const;
    void ClearFrame();
    // An invalid frame's GPU queries go straight back to the pool.
    void ReleaseTimerQueries();

    // Managed collector time to insert as "GC.Collect" at the next chance.
    void AddPendingGCTime(uint64_t ns) { m_PendingGCTime += ns; }
    void SetGCStart(uint64_t ns) { m_GCStart = ns; }
    uint64_t GetGCStart() const { return m_GCStart; }
    void RecordGCAllocation(int bytes);
    void AddGPUTime(const ProfilerData::GPUTime& gpuTime);
    int GetInnermostSampleIndex() const { return m_Stack.empty() ? -1 : m_Stack.back().sampleIndex; }
    // Ends samples until index is the innermost, then (unless keepIt) it too.
    void EndSamplesUntil(int index, bool keepIt);

    bool IsMainThread() const { return m_IsMainThread; }
    bool GetGPUTiming() const { return m_GPUTiming; }
    int GetThreadIndex() const { return m_ThreadIndex; }
    const char* GetGroupName() const { return m_GroupName; }
    const char* GetThreadName() const { return m_ThreadName; }
    size_t GetMarkerMemoryBytes() const { return m_MarkerMemoryBytes.load(std::memory_order_relaxed); }
    int GetUsedSamples() const { return m_Used; }
    size_t GetSampleCapacity() const { return m_Samples.size(); }
    const ProfilerSample* GetSamples() const { return m_Samples.data(); }
    const std::vector<ProfilerData::InstanceID>& GetInstanceIDs() const { return m_InstanceIDs; }
    bool IsOutOfSamples() const { return m_OutOfSamples; }
    bool IsMismatched() const { return m_Mismatched; }
    void SetRootDuration(uint64_t ns);
    // The Overhead rule of the frame's end: root minus its children.
    void AddOverheadSample();
    void InsertPendingGCSample();

    // Memory blocks of markers and their names; handed to the profiler's
    // graveyard when the recorder goes, since held frames still point at them.
    struct MarkerBlock
    {
        MarkerBlock* next;
        size_t used;
    };

private:
    friend class KorviProfiler;
    friend void profiler_cleanup_thread();
    KorviProfilerPerThread(const char* groupName, const char* threadName, bool isMainThread);
    ~KorviProfilerPerThread();
    void* AllocateMarkerMemory(size_t size);
    ProfilerInformation* NewMarker(const char* name, size_t length, uint16_t group, uint8_t flags);
    bool GrowSamples();
    void BeginSampleAt(const ProfilerInformation* info, int32_t instanceID, uint64_t now);
    void EndSampleAt(uint64_t now);
    void AddInstantSample(const ProfilerInformation* info, uint64_t start, uint64_t end);
    void ReportOutOfSamples();

    bool m_FrameBegun = false;
    bool m_GPUTiming = false;
    bool m_OutOfSamples = false;
    bool m_Mismatched = false;
    bool m_MayGrow = false;
    bool m_IsMainThread;
    int m_Used = 0;
    size_t m_SizedFor = 0;
    std::vector<ProfilerSample> m_Samples;
    std::vector<SampleAndTime> m_Stack;
    std::vector<ProfilerData::GPUTime> m_GPUTimes;
    std::vector<ProfilerData::InstanceID> m_InstanceIDs;
    std::vector<ProfilerData::AllocatedGCMemory> m_GCAllocations;
    std::vector<uint32_t> m_Warnings;
    MarkerBlock* m_MarkerBlocks = nullptr;
    // Read by the main thread's statistics while this thread adds markers.
    std::atomic<size_t> m_MarkerMemoryBytes{0};
    struct NameLess { bool operator()(const char* a, const char* b) const; };
    std::map<const char*, ProfilerInformation*, NameLess> m_DynamicMarkers;
    std::unordered_map<const void*, ProfilerInformation*> m_MethodMarkers;
    uint64_t m_LastSampleEnd = 0;
    uint64_t m_GCStart = 0;
    uint64_t m_PendingGCTime = 0;
    const char* m_GroupName;
    const char* m_ThreadName;
    int m_ThreadIndex = 0;
};

class KorviProfiler
{
public:
    enum
    {
        kDefaultMaxSamples = 0x80000,
        kMaxSamplesLimit = 0x800000,
        kDeepScriptsFactor = 8
    };

    // Made once during start-up; registers the calling thread as "Main Thread".
    static void Initialize();
    static void Cleanup();
    static void CleanupGfx();
    static KorviProfiler* Get() { return s_Instance.load(std::memory_order_acquire); }

    static bool StartNewFrame(ProfilerMode mode);
    static void RecordPreviousFrame(ProfilerMode mode);

    // The script switches.
    void SetEnabled(bool enabled);
    // The whole mode the next frame takes (the tools ask for deep scripts and GPU timing).
    void SetRequestedMode(ProfilerMode mode) { m_RequestedMode = mode; }
    bool GetEnabled() const { return (m_Mode & kModeEnabled) != 0; }
    bool GetEnabledThisFrame() const { return m_EnabledThisFrame.load(std::memory_order_acquire); }
    void SetMaxProfilerSamples(int samples);
    int GetMaxProfilerSamples() const { return m_MaxSamples; }
    bool GetSampleBuffersGrow() const { return m_UnlimitedSamples; }
    void SetLogPath(const std::string& path);
    const std::string& GetLogPath() const { return m_LogPath; }
    void SetBinaryLog(bool binaryLog) { m_BinaryLog = binaryLog; }
    bool GetBinaryLog() const { return m_BinaryLog; }
    // Frames of earlier sessions are not read back in the player.
    void AddFramesFromFile(const std::string&) {}
    ProfilerMode GetMode() const { return m_Mode; }
    ProfilerMode GetRequestedMode() const { return m_RequestedMode; }

    // The managed runtime's collection and allocation events, and the hooks
    // that take them, installed before the runtime starts (ScriptingProfiler.cpp).
    void SetupProfilerEvents();
    static void InitializeMemoryProfiler();
    void ClearPendingFrames();
    void CleanupMonoMethodCaches();

    // The frame cycle, also through profiler_begin_frame / profiler_end_frame.
    void BeginFrame();
    void EndFrame();
    void SetIsActive(bool active);
    void SaveCurrentFrameRecording();
    void FinalizeAndStoreFrame(ProfilerFrameData* frame);
    void EndFrameSeparateThread(int frameIndex);

    void RegisterThread(const char* groupName, const char* threadName);
    void UnregisterThread();
    int GetThreadCount();
    void GetDebugStats(DebugStats& stats);
    KorviProfilerPerThread* GetMainRecorder() const { return m_MainRecorder; }
    bool IsMainThread() const;
    int GetFrameCounter() const { return m_FrameCounter; }
    // Held frames (tests and the tools' connection).
    const ProfilerFrameData* GetRecentFrame() const { return m_RecentFrame; }
    const ProfilerFrameData* GetOlderFrame() const { return m_OlderFrame; }

    // The stream of one frame: header, body, trailer.
    static void SerializeFrameData(const ProfilerFrameData& frame, ProfilerWords& words);
    // Reads a stream (either byte order); false leaves frame untouched.
    static bool DeserializeFrameData(ProfilerFrameData& frame, const void* data, size_t byteSize);

    static void SetHooks(const ProfilerHooks& hooks);
    static const ProfilerHooks& GetHooks();
    static void SetClock(ProfilerClock clock);
    static uint64_t Now() { return s_Clock(); }
    static uint64_t DefaultClock();
    static ProfilerInstanceIDOf GetInstanceIDReader();

    // The log line's word for a frame rate.
    static const char* FramerateWord(float framerate);

    // Marker memory of recorders that went, freed after the frames that can
    // still reference it are finalised.
    size_t GetGraveyardBlockCount();

private:
    KorviProfiler();
    ~KorviProfiler();
    void AddToGraveyard(KorviProfilerPerThread::MarkerBlock* blocks);
    void SweepGraveyard(bool all);
    void RenumberThreads();
    void LogFrame(const ProfilerFrameData& frame);
    void ReturnToPool(ProfilerFrameData* frame);
    void CloseLogFiles();

    static std::atomic<KorviProfiler*> s_Instance;
    static ProfilerClock s_Clock;

    std::atomic<bool> m_EnabledThisFrame{false};
    bool m_FrameStarted = false;
    bool m_MainActive = false;
    int m_ActiveNesting = 0;
    int m_MaxSamples = kDefaultMaxSamples;
    bool m_UnlimitedSamples = false;
    ProfilerFrameData* m_RecentFrame = nullptr;
    ProfilerFrameData* m_OlderFrame = nullptr;
    ProfilerFrameData* m_Pool[2] = {nullptr, nullptr};
    ProfilerMode m_Mode = kModePlaying;
    ProfilerMode m_RequestedMode = kModePlaying;
    ThreadId m_MainThreadID;
    uint64_t m_FrameStartTime = 0;
    uint64_t m_ActiveTime = 0;
    uint64_t m_ActiveSince = 0;
    Mutex m_ThreadListLock;
    std::vector<KorviProfilerPerThread*> m_Recorders;
    KorviProfilerPerThread* m_MainRecorder = nullptr;
    Mutex m_FramesLock;
    int m_FrameCounter = 1;
    std::string m_LogPath;
    int m_LoggedFrames = 0;
    bool m_BinaryLog = false;
    FILE* m_LogFile = nullptr;
    FILE* m_DataFile = nullptr;
    struct Grave
    {
        KorviProfilerPerThread::MarkerBlock* blocks;
        int freeAfterFrameEnds;
    };
    Mutex m_GraveyardLock;
    std::vector<Grave> m_Graveyard;
    // Counted by the main thread, read by threads that leave.
    std::atomic<int> m_FrameEnds{0};
};

// Bytes of heap in use.
size_t GetUsedHeapSize();
