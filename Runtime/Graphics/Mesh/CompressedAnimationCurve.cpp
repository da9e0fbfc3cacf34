/*
 * Packs a quaternion curve into small integer and float arrays and rebuilds it. Times become
 * differences between ticks, while values and slopes are gathered into flat arrays before packing.
 * Decompression first checks that the array sizes agree, then sizes the curve and fills every key,
 * because resizing leaves the keys uninitialized.
 */
#include "Runtime/Graphics/Mesh/CompressedAnimationCurve.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Math/FloatConversion.h"

namespace
{
    const float kTicksPerSecond = 100.0F;
    const double kSecondsPerTick = 0.01;
    const int kSlopeBits = 6;
    const int kComponents = 4;
}

void CompressedAnimationCurve::CompressTimeKeys(const AnimationCurveQuat& curve, PackedIntVector& times)
{
    const int count = curve.GetKeyCount();
    // Starting from 0 means only negative times shift the curve; one starting at 2 s keeps its
    // start as a first delta of 200.
    float offset = 0.0F;
    for (int i = 0; i < count; i++)
        offset = std::min(offset, curve.GetKey(i).time);
    dynamic_array<uint32_t> deltas(kMemTempAlloc);
    deltas.resize_uninitialized(static_cast<size_t>(count));
    uint32_t previous = 0;
    for (int i = 0; i < count; i++)
    {
        // Times -0.5, 0 and 0.257 shift to 0, 0.5 and 0.757, become ticks 0, 50 and 75, and are
        // stored as 0, 50, 25.
        const uint32_t tick = SaturatingFloatToInt<uint32_t>((curve.GetKey(i).time - offset) * kTicksPerSecond);
        // Keys are in increasing time order, so ticks never go back.
        deltas[i] = tick >= previous ? tick - previous : 0;
        previous = tick;
    }
    times.PackInts(deltas.data(), static_cast<uint32_t>(count));
}

void CompressedAnimationCurve::DecompressTimeKeys(const PackedIntVector& times, AnimationCurveQuat& curve)
{
    dynamic_array<uint32_t> deltas(kMemTempAlloc);
    deltas.resize_uninitialized(times.m_NumItems);
    times.UnpackInts(deltas.data());
    // The sum is kept in 64-bit ticks and converted once per key, so it neither wraps nor gathers
    // rounding error along the curve.
    uint64_t ticks = 0;
    for (uint32_t i = 0; i < times.m_NumItems; i++)
    {
        ticks += deltas[i];
        curve.GetKey(static_cast<int>(i)).time = static_cast<float>(double(ticks) * kSecondsPerTick);
    }
}

void CompressedAnimationCurve::CompressQuatCurve(const AnimationCurveQuat& curve, const core::string& path)
{
    const int count = curve.GetKeyCount();
    CompressTimeKeys(curve, m_Times);

    dynamic_array<Quaternionf> values(kMemTempAlloc);
    values.resize_uninitialized(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        values[i] = curve.GetKey(i).value;
    m_Values.PackQuats(values.data(), static_cast<uint32_t>(count));

    // In-slopes of every key, then out-slopes; the second half is kept only
    // when an in-slope is NaN.
    dynamic_array<float> slopes(kMemTempAlloc);
    // With 2 keys there are 16 floats: in-slopes at 0 to 7, out-slopes at 8 to 15. Key 1,
    // component 2 has its in-slope at 6 and its out-slope at 14.
    slopes.resize_uninitialized(static_cast<size_t>(count) * kComponents * 2);
    bool inSlopeIsNaN = false;
    for (int i = 0; i < count; i++)
        for (int c = 0; c < kComponents; c++)
        {
            const float in = curve.GetKey(i).inSlope[c];
            inSlopeIsNaN |= std::isnan(in);
            slopes[size_t(i) * kComponents + c] = in;
            slopes[(size_t(count) + i) * kComponents + c] = curve.GetKey(i).outSlope[c];
        }
    const int slopeCount = count * kComponents * (inSlopeIsNaN ? 2 : 1);
    m_Slopes.PackFloats(slopes.data(), 1, sizeof(float), slopeCount, kSlopeBits, false);

    m_PreInfinity = curve.GetPreInfinityInternal();
    m_PostInfinity = curve.GetPostInfinityInternal();
    m_Path = path;
}

bool CompressedAnimationCurve::DecompressQuatCurve(AnimationCurveQuat& curve, core::string& path) const
{
    // 64-bit counts keep the products with 4 and 8 below from wrapping for any 32-bit item count.
    const uint64_t count = m_Times.m_NumItems;
    const uint64_t slopeItems = m_Slopes.m_NumItems;
    const bool consistent = m_Times.IsConsistent() && m_Values.IsConsistent() && m_Slopes.IsConsistent() &&
                            m_Values.m_NumItems == count &&
                            (slopeItems == count * kComponents || slopeItems == count * kComponents * 2);
    // Emptied before the verdict is acted on, so a rejected record leaves no old keys behind; the
    // path is left as it was.
    curve.ResizeUninitialized(0);
    if (!consistent)
    {
        curve.InvalidateCache();
        return false;
    }
    curve.ResizeUninitialized(static_cast<size_t>(count));
    DecompressTimeKeys(m_Times, curve);

    dynamic_array<Quaternionf> values(kMemTempAlloc);
    values.resize_uninitialized(static_cast<size_t>(count));
    m_Values.UnpackQuats(values.data());

    dynamic_array<float> slopes(kMemTempAlloc);
    slopes.resize_uninitialized(static_cast<size_t>(slopeItems));
    m_Slopes.UnpackFloats(slopes.data(), 1, sizeof(float));
    // For an empty curve both slope sizes are 0 and this is true, which does no harm because the
    // key loop never runs.
    const bool hasOutSlopes = slopeItems == count * kComponents * 2;
    for (uint64_t i = 0; i < count; i++)
    {
        AnimationCurveQuat::Keyframe& key = curve.GetKey(static_cast<int>(i));
        key.value = values[i];
        for (int c = 0; c < kComponents; c++)
        {
            key.inSlope[c] = slopes[i * kComponents + c];
            key.outSlope[c] = hasOutSlopes ? slopes[(count + i) * kComponents + c] : key.inSlope[c];
        }
    }
    curve.SetPreInfinity(FromInternalInfinity(m_PreInfinity));
    curve.SetPostInfinity(FromInternalInfinity(m_PostInfinity));
    path = m_Path;
    // Runs after the keys are rewritten, so that evaluation does not use data cached from the
    // former ones.
    curve.InvalidateCache();
    return true;
}
