#pragma once
// Samples of managed code: every call into managed code through the
// engine's invocation is bracketed by mono_profiler_begin / _end, and the
// managed runtime's collector and allocation events reach the calling
// thread's recorder. Method samples are taken on the main thread only.
#include <cstdint>
#include <string>
#include "Runtime/Scripting/ScriptingTypes.h"

// The sample index, or -1 when nothing was begun (no active main-thread
// recorder). In deep-script mode no sample is begun and the innermost open
// sample's index is returned. klass: the class a coroutine step runs for.
int mono_profiler_begin(MonoMethod* method, ScriptingClassPtr klass, MonoMethod* coroutineMethod, ScriptingObjectPtr instance);
// Ends what the managed code left open, then (outside deep mode) that sample.
void mono_profiler_end(int sampleIndex);

// A method marker's name: "Class.Method()"; for a coroutine step
// "%s.%s() [Coroutine: %s]" of the class it runs for, the part between the
// leading "<" and the first ">" of the iterator's class name (or all of it)
// and the method name. Null stepClass: not a coroutine.
void FormatScriptMethodMarkerName(std::string& out, const char* declaringClass, const char* methodName, const char* stepClass);

// KorviProfiler::InitializeMemoryProfiler (defined here) installs the
// collector and allocation hooks in the managed runtime.

// A diagnostic timer of managed collections that the player never makes:
// made, it takes the runtime's collection events (in place of the
// profiler's hook) and sums the time from a collection's start to its end,
// with a count. With the detailed flag it also times stopping the world,
// restarting it and the whole collection, and prints them at each end. The
// runtime reports no mark and reclaim events: those two print as 0.
class GCProfiler
{
public:
    GCProfiler();
    ~GCProfiler();
    GCProfiler(const GCProfiler&) = delete;
    GCProfiler& operator=(const GCProfiler&) = delete;
    void OnEvent(int event, uint64_t nanoseconds);
    void PrintDetailedStats(bool detailed) { m_Detailed = detailed; }
    uint64_t GetTotalCollectionTime() const { return m_Total; }
    int GetCollectionCount() const { return m_Count; }

private:
    bool m_Detailed = false;
    uint64_t m_Total = 0;
    int m_Count = 0;
    uint64_t m_Start = 0, m_StopStart = 0, m_RestartStart = 0;
    uint64_t m_Stop = 0, m_Mark = 0, m_Reclaim = 0, m_Restart = 0;
};
