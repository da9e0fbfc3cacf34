#pragma once
// GPU timing of profiler frames: while a recorded frame asks for it (mode
// bit 16), GPU timer queries are placed between pieces of rendering work;
// each measures the GPU time since the previous one and belongs to the
// main-thread sample open when it was placed and to the current GPU section.
// Results are read back when the frame is finalised, two frames later.
// Queries come from the graphics device and are recycled through the pool
// of ProfilerFrameData. Main thread only.
#include <vector>
#include "Runtime/Profiler/ProfilerFrameData.h"

namespace GPUProfiler
{
    // Frame begin and end (inside "GPUProfiler.BeginQueries" / "GPUProfiler.EndQueries").
    void BeginFrame();
    void EndFrame();
    void GPUTimeSample();
    // False when the device cannot time.
    bool CollectGPUTime(std::vector<ProfilerData::GPUTime>& gpuTimes, bool wait);
    // The frame's GPU time; the first entry measures work from before the
    // frame and counts as 0.
    int ComputeGPUTime(std::vector<ProfilerData::GPUTime>& gpuTimes);
    void ClearTimerQueries(std::vector<ProfilerData::GPUTime>& gpuTimes);
    bool IsCollectingSamples();
    // The profiler's GPU hooks (KorviProfiler::SetHooks).
    void InstallProfilerHooks();
}
