#include "Runtime/Profiler/KorviProfiler.h"
#include <memory>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"

KorviProfiler& KorviProfiler::Get()
{
    static KorviProfiler profiler;
    return profiler;
}

void KorviProfiler::SetMaxProfilerSamples(int samples)
{
    if (samples == -1)
    {
        m_BuffersGrow = true;
        return;
    }
    if (static_cast<uint32_t>(samples) > kMaxSamplesLimit)
    {
        ErrorString("Profiler.maxNumberOfSamplesPerFrame has to be within the range 0-8M");
        return;
    }
    m_MaxSamples = samples;
    m_BuffersGrow = false;
}

void KorviProfiler::AddFramesFromFile(const std::string& path)
{
    m_FrameFiles.push_back(path);
}

void KorviProfiler::Reset()
{
    *this = KorviProfiler();
}

namespace
{
    thread_local std::unique_ptr<KorviProfilerPerThread> t_Recorder;
}

KorviProfilerPerThread* KorviProfilerPerThread::Get()
{
    return t_Recorder.get();
}

KorviProfilerPerThread& KorviProfilerPerThread::RegisterCurrentThread()
{
    if (t_Recorder == nullptr)
        t_Recorder.reset(new KorviProfilerPerThread());
    return *t_Recorder;
}

void KorviProfilerPerThread::UnregisterCurrentThread()
{
    t_Recorder.reset();
}

void KorviProfilerPerThread::BeginSampleDynamic(const std::string& name, int32_t instanceID)
{
    if (m_Recorded.size() < kMaxRecordedSamples)
        m_Recorded.push_back(Sample{name, instanceID, m_OpenCount});
    ++m_OpenCount;
}

void KorviProfilerPerThread::EndSampleDynamic()
{
    if (m_OpenCount > 0)
        --m_OpenCount;
}

size_t GetUsedHeapSize()
{
    return GetMemoryManager().GetTotalAllocatedMemory();
}
