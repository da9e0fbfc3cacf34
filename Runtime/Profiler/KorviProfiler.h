#pragma once
// The profiler's switches and the per-thread recorders of script-named
// samples. The frame recording, its buffers and the log files grow in here;
// what exists now is what scripts set and read.
//
// Threads: the switches belong to the main thread. A recorder belongs to the
// thread that registered it and is reached only from there (thread-local);
// threads the profiler does not know have none, and their samples are dropped.
#include <cstdint>
#include <string>
#include <vector>

class KorviProfiler
{
public:
    static KorviProfiler& Get();

    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool GetBinaryLog() const { return m_BinaryLog; }
    void SetBinaryLog(bool binaryLog) { m_BinaryLog = binaryLog; }
    const std::string& GetLogPath() const { return m_LogPath; }
    void SetLogPath(const std::string& path) { m_LogPath = path; }

    // -1 lets the sample buffers grow; 0 to kMaxSamplesLimit fixes their size.
    // Anything else (the test is unsigned) logs an error and changes nothing.
    enum { kMaxSamplesLimit = 0x800000, kDefaultMaxSamples = 1000000 };
    int GetMaxProfilerSamples() const { return m_MaxSamples; }
    bool GetSampleBuffersGrow() const { return m_BuffersGrow; }
    void SetMaxProfilerSamples(int samples);

    // Frames saved by an earlier session are read from the path; until the
    // recorder stores frames, the paths asked for are only remembered.
    void AddFramesFromFile(const std::string& path);
    const std::vector<std::string>& GetRequestedFrameFiles() const { return m_FrameFiles; }

    // Back to the start-up values (tests).
    void Reset();

private:
    bool m_Enabled = false;
    bool m_BinaryLog = false;
    bool m_BuffersGrow = false;
    int m_MaxSamples = kDefaultMaxSamples;
    std::string m_LogPath;
    std::vector<std::string> m_FrameFiles;
};

// One thread's recorder of samples named at run time.
class KorviProfilerPerThread
{
public:
    struct Sample
    {
        std::string name;
        int32_t instanceID;
        int depth;
    };

    // The calling thread's recorder, null on threads the profiler does not know.
    static KorviProfilerPerThread* Get();
    // Gives the calling thread a recorder (idempotent) / takes it away.
    static KorviProfilerPerThread& RegisterCurrentThread();
    static void UnregisterCurrentThread();

    void BeginSampleDynamic(const std::string& name, int32_t instanceID);
    // Closes the innermost open sample; nothing when none is open.
    void EndSampleDynamic();

    int GetOpenSampleCount() const { return m_OpenCount; }
    // The samples begun since registration, in order; the first
    // kMaxRecordedSamples only, so a script that never stops cannot grow it.
    enum { kMaxRecordedSamples = 65536 };
    const std::vector<Sample>& GetRecordedSamples() const { return m_Recorded; }

private:
    int m_OpenCount = 0;
    std::vector<Sample> m_Recorded;
};

// Bytes of heap in use.
size_t GetUsedHeapSize();
