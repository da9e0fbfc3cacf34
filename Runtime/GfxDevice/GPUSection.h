#pragma once
// The section of the frame the GPU is working on, for GPU profiling: each
// rendering stage sets it for its duration and puts the previous value back.
// Main thread (render jobs run on it here).
enum GPUSection
{
    kGPUSectionOther = 0,
    kGPUSectionOpaquePass = 1,
    kGPUSectionTransparentPass = 2,
    kGPUSectionDepthTextures = 3,
    kGPUSectionShadows = 4,
    kGPUSectionMotionVectors = 6,
    kGPUSectionImageFilters = 7
};

extern int g_CurrentGPUSection;

class AutoGPUSection
{
public:
    explicit AutoGPUSection(int section) : m_Previous(g_CurrentGPUSection) { g_CurrentGPUSection = section; }
    ~AutoGPUSection() { g_CurrentGPUSection = m_Previous; }
    AutoGPUSection(const AutoGPUSection&) = delete;
    AutoGPUSection& operator=(const AutoGPUSection&) = delete;

private:
    int m_Previous;
};
