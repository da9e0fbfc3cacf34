/*
 * Measures the GPU time of a frame with timer queries placed along the main thread's profiler
 * samples. BeginFrame decides whether the frame is measured, GPUTimeSample records a query with
 * the sample and GPU section it belongs to, and EndFrame closes the series. The results are read
 * later, when CollectGPUTime turns them into microseconds and ComputeGPUTime adds them up. The
 * profiler reaches these functions through the hooks set by InstallProfilerHooks.
 */
#include "Runtime/Profiler/GPUProfiler.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxTimerQuery.h"
#include "Runtime/GfxDevice/GPUSection.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    const ProfilerInformation kBeginQueriesMarker("GPUProfiler.BeginQueries", kGroupProfilerOverhead);
    const ProfilerInformation kEndQueriesMarker("GPUProfiler.EndQueries", kGroupProfilerOverhead);

    // Results that carry no time.
    const uint64_t kPending = ~0ull;
    // This and kPending are the two largest 64-bit values, so both must be ruled out before a
    // result is used as a time.
    const uint64_t kInvalid = ~0ull - 1;
    // The device's flags: a read that waits for the result, and one that
    // only waits for the render thread to have looked.
    const unsigned kFlagsNoWait = GfxTimerQuery::kWaitForRenderThread;
    const unsigned kFlagsWait = GfxTimerQuery::kWaitForResult | GfxTimerQuery::kWaitForRenderThread;

    // Decided once in BeginFrame and kept until EndFrame, so a mode change in mid-frame cannot
    // separate BeginTimerQueries from its EndTimerQueries.
    bool s_Collecting = false;

    bool TimerQueriesAvailable()
    {
        return IsGfxDevice() && GetGraphicsCaps().hasTimerQuery;
    }

    // Reads the first thread's list only, since GPUTimeSample records for no recorder but the main
    // one.
    int ComputeFrameGPUTime(ProfilerFrameData& frame)
    {
        return frame.threads.empty() ? 0 : GPUProfiler::ComputeGPUTime(frame.threads[0].gpuTimes);
    }
}

// Reuses the query last put on the unused list before creating one. Returns null when the list is
// empty and there is no device, which callers must check.
GfxTimerQuery* ProfilerFrameData::AllocTimerQuery()
{
    std::vector<GfxTimerQuery*>& unused = UnusedQueries();
    if (!unused.empty())
    {
        GfxTimerQuery* query = unused.back();
        unused.pop_back();
        return query;
    }
    return IsGfxDevice() ? GetGfxDevice().CreateTimerQuery() : nullptr;
}

void ProfilerFrameData::FreeAllTimerQueries()
{
    std::vector<GfxTimerQuery*>& unused = UnusedQueries();
    if (IsGfxDevice())
        for (GfxTimerQuery* query : unused)
            GetGfxDevice().DeleteTimerQuery(query);
    // Swapping with an empty vector also gives back the list's storage, which clear() would not.
    std::vector<GfxTimerQuery*>().swap(unused);
}

namespace GPUProfiler
{
    bool IsCollectingSamples() { return s_Collecting; }

    void BeginFrame()
    {
        PROFILER_AUTO(kBeginQueriesMarker, nullptr);
        KorviProfiler* profiler = KorviProfiler::Get();
        const ProfilerHooks& hooks = KorviProfiler::GetHooks();
        PlayerSettings* settings = GetPlayerSettingsPtr();
        // Missing player settings or a missing isWorldPlaying hook do not prevent collecting. The
        // device is asked last, through TimerQueriesAvailable.
        s_Collecting = profiler != nullptr && profiler->GetEnabledThisFrame() && (profiler->GetRequestedMode() & kModeGPU) != 0 &&
                       !(settings != nullptr && settings->graphicsJobs) && TimerQueriesAvailable() &&
                       (hooks.isWorldPlaying == nullptr || hooks.isWorldPlaying());
        if (!s_Collecting)
            return;
        GetGfxDevice().BeginTimerQueries();
        GPUTimeSample();
    }

    void EndFrame()
    {
        PROFILER_AUTO(kEndQueriesMarker, nullptr);
        if (!s_Collecting)
            return;
        // The closing sample must be taken while s_Collecting is still set, as GPUTimeSample
        // returns at once without it, and before the device's series is ended.
        GPUTimeSample();
        GetGfxDevice().EndTimerQueries();
        s_Collecting = false;
    }

    void GPUTimeSample()
    {
        KorviProfiler* profiler = KorviProfiler::Get();
        KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
        if (!s_Collecting || profiler == nullptr || recorder == nullptr || recorder != profiler->GetMainRecorder())
            return;
        GfxTimerQuery* query = ProfilerFrameData::AllocTimerQuery();
        if (query == nullptr)
            return;
        query->Measure();
        // The time stays kUnknown until the result is read; the sample index and GPU section are
        // stored now because both will have changed by then.
        recorder->AddGPUTime(ProfilerData::GPUTime{recorder->GetInnermostSampleIndex(), query, ProfilerData::GPUTime::kUnknown, g_CurrentGPUSection});
    }

    // The return value says whether queries could be read at all, not whether each time is known.
    bool CollectGPUTime(std::vector<ProfilerData::GPUTime>& gpuTimes, bool wait)
    {
        if (!TimerQueriesAvailable())
            return false;
        unsigned flags = wait ? kFlagsWait : kFlagsNoWait;
        // With vertical sync disabled on the VR device even a waiting call does not wait for
        // results. It still gives its queries back below, so a result pending at that point
        // remains kUnknown.
        if (IVRDevice* vr = GetIVRDevice())
            if (vr->GetDisableVSync())
                flags = kFlagsNoWait;
        for (ProfilerData::GPUTime& gpuTime : gpuTimes)
        {
            // The query was given back by an earlier call; the time stored then is kept, so a list
            // can be collected repeatedly.
            if (gpuTime.timerQuery == nullptr)
                continue;
            const uint64_t elapsed = gpuTime.timerQuery->GetElapsed(flags);
            const bool known = elapsed != kPending && elapsed != kInvalid;
            // Whole microseconds, rounded down: 2500999 becomes 2500, and 999 becomes 0.
            gpuTime.gpuTimeInMicroSec = known ? static_cast<int>(elapsed / 1000) : ProfilerData::GPUTime::kUnknown;
            // Only a pending result in a call without wait keeps its query, to be read again next
            // time.
            if (wait || known || elapsed == kInvalid)
            {
                ProfilerFrameData::ReleaseTimerQuery(gpuTime.timerQuery);
                gpuTime.timerQuery = nullptr;
            }
        }
        return true;
    }

    int ComputeGPUTime(std::vector<ProfilerData::GPUTime>& gpuTimes)
    {
        if (!CollectGPUTime(gpuTimes, true) || gpuTimes.empty())
            return 0;
        // The first entry only marks where measuring starts. Times of 40, 300, -1 and 200 thus
        // give 0 + 300 + 200 = 500.
        gpuTimes[0].gpuTimeInMicroSec = 0;
        // A time that never became known stays -1 in its entry but is no
        // part of the sum: counted, it made the frame's time too small, and
        // negative when no query answered.
        int total = 0;
        for (const ProfilerData::GPUTime& gpuTime : gpuTimes)
            if (gpuTime.gpuTimeInMicroSec > 0)
                total += gpuTime.gpuTimeInMicroSec;
        return total;
    }

    // Gives the queries back without reading them; the times already stored in the entries are
    // left as they are.
    void ClearTimerQueries(std::vector<ProfilerData::GPUTime>& gpuTimes)
    {
        for (ProfilerData::GPUTime& gpuTime : gpuTimes)
        {
            ProfilerFrameData::ReleaseTimerQuery(gpuTime.timerQuery);
            gpuTime.timerQuery = nullptr;
        }
    }

    void InstallProfilerHooks()
    {
        // Starts from the hooks already installed, so those set elsewhere, such as isWorldPlaying,
        // survive the SetHooks call.
        ProfilerHooks hooks = KorviProfiler::GetHooks();
        hooks.gpuBeginFrame = &BeginFrame;
        hooks.gpuEndFrame = &EndFrame;
        hooks.gpuTimeSample = &GPUTimeSample;
        hooks.computeGPUTime = &ComputeFrameGPUTime;
        hooks.freeAllTimerQueries = &ProfilerFrameData::FreeAllTimerQueries;
        KorviProfiler::SetHooks(hooks);
    }
}
