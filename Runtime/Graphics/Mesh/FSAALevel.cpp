#include "Runtime/Graphics/Mesh/FSAALevel.h"
#include <algorithm>
#include <cstdint>
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    // Kept free for everything else the device holds, and the most one target may take.
    const int64_t kReservedKiB = 16384;
    const int64_t kLargestBudgetKiB = 262144;

    // Sizes multiply in 64 bits (16384 x 16384 x 16 bytes x 8 samples is far
    // past 32), and a product past even that counts as the largest size.
    int64_t CandidateKiB(int width, int height, int bytesPerSample1, int bytesPerPixelResolved, int bytesPerSample2, int samples)
    {
        const int64_t perPixel = int64_t(bytesPerPixelResolved) + (int64_t(bytesPerSample1) + bytesPerSample2) * std::max(samples, 1);
        int64_t bytes;
        if (__builtin_mul_overflow(int64_t(width) * int64_t(height), perPixel, &bytes))
            return INT64_MAX;
        return bytes / 1024;
    }
}

int ChooseSuitableFSAALevel(int width, int height, int bytesPerSample1, int bytesPerPixelResolved, int bytesPerSample2, int samples)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasMultiSample || samples <= 1)
        return 0;
    if (IVRDevice* vr = GetIVRDevice())
        if (vr->GetDisableBackBufferMSAA())
            return 0;
    const int64_t memoryKiB = SaturatingDoubleToInt<int64_t>(double(caps.videoMemoryMB) * 1024.0);
    const int64_t budget = std::min(std::min(memoryKiB - kReservedKiB, kLargestBudgetKiB), memoryKiB / 2);
    while (CandidateKiB(width, height, bytesPerSample1, bytesPerPixelResolved, bytesPerSample2, samples) >= budget)
    {
        samples /= 2;
        if (samples <= 1)
            break;
    }
    return samples == 1 ? 0 : samples;
}
