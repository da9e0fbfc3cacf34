/*
 * Turns animation curves into two sampled forms. For a streamed clip, curves are first collected
 * in a builder as cubic segments, one key per coordinate and in any order;
 * CreateStreamClipConstant then sorts them by time, packs them into frames and copies the result
 * into the caller's allocator. For a dense clip, CreateDenseClip must run first to size the sample
 * table, and each curve is then evaluated at every frame into its own columns. In both forms a
 * vector or quaternion curve takes consecutive curve indices starting at the one passed in.
 */
#include "Runtime/Animation/StreamedClipBuilder.h"
#include <algorithm>
#include <cstring>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/anivora/CoreAllocation.h"

namespace
{
    // Before its first key a curve holds the first value: the segment that
    // says so starts at the lowest float, so no sampled time precedes it.
    const float kLowestTime = -std::numeric_limits<float>::max();
    const size_t kHeaderBytes = sizeof(anivora::animation::CurveTimeData);
    const size_t kKeyBytes = 20;  // curve index and four coefficients

    // Splits a segment into scalar keys, one for each coordinate: a Vector3f at curveIndex 10
    // fills curves 10, 11 and 12. The builder must not be null here; callers check.
    template<class T>
    void AddSegment(StreamedClipBuilder* builder, int curveIndex, float time, const T* coefficients)
    {
        for (int c = 0; c < TToArray::CoordinateCount<T>(); c++)
        {
            BuildCurveKey key;
            key.time = time;
            key.curveIndex = curveIndex + c;
            key.c0 = TToArray::Index(coefficients[0], c);
            key.c1 = TToArray::Index(coefficients[1], c);
            key.c2 = TToArray::Index(coefficients[2], c);
            key.c3 = TToArray::Index(coefficients[3], c);
            builder->keys.push_back(key);
        }
    }

    // A constant is a cubic whose first three coefficients are zero, so c3 is the constant term.
    template<class T>
    void AddHold(StreamedClipBuilder* builder, int curveIndex, float time, const T& value)
    {
        const T coefficients[4] = {ZeroValue<T>(), ZeroValue<T>(), ZeroValue<T>(), value};
        AddSegment(builder, curveIndex, time, coefficients);
    }

    // A curve of n keys gives a leading hold, n - 1 cubics and a closing hold. Three keys
    // therefore make four segments per coordinate. A curve without keys adds nothing.
    template<class T>
    void AddCurve(StreamedClipBuilder* builder, int curveIndex, const AnimationCurveTpl<T>& curve)
    {
        const int n = curve.GetKeyCount();
        if (builder == nullptr || n < 1)
            return;
        // A first key already at the lowest time needs no leading hold; adding one would give the
        // curve two segments with the same start.
        if (curve.GetKey(0).time != kLowestTime)
            AddHold(builder, curveIndex, kLowestTime, curve.GetKey(0).value);
        for (int i = 0; i + 1 < n; i++)
        {
            typename AnimationCurveTpl<T>::Cache cache;
            curve.CalculateCacheData(cache, i, i + 1, 0.0F);
            // A segment is filed under the time of its left key and applies until the curve's next
            // segment starts.
            AddSegment(builder, curveIndex, curve.GetKey(i).time, cache.coeff);
        }
        // Without this closing hold the last cubic would run on past the final key.
        AddHold(builder, curveIndex, curve.GetKey(n - 1).time, curve.GetKey(n - 1).value);
    }

    template<class T>
    void SampleIntoDense(anivora::animation::DenseClip& clip, int curveIndex, const AnimationCurveTpl<T>& curve)
    {
        const int width = TToArray::CoordinateCount<T>();
        // The sign is tested before the cast to unsigned. All coordinates must fit: a Vector3f at
        // index 8 of 10 curves would need column 10 and is skipped. The null test also covers a
        // clip whose allocation failed.
        if (curve.GetKeyCount() < 1 || curveIndex < 0 || uint32_t(curveIndex) + width > clip.m_CurveCount ||
            clip.m_SampleArray.IsNull() || clip.m_FrameCount <= 0)
            return;
        float* samples = clip.m_SampleArray.Get();
        for (int32_t f = 0; f < clip.m_FrameCount; f++)
        {
            // Frame 15 at 30 samples a second with a begin time of 1 is sampled at 1.5. The last
            // frame can fall after the end time, hence the clamped evaluation.
            const float t = float(f) / clip.m_SampleRate + clip.m_BeginTime;
            const T value = curve.EvaluateClamp(t);
            // Samples are stored frame by frame, all curves of one frame together: with 10 curves,
            // frame 2 of curve 3 is at 2 * 10 + 3 = 23.
            float* out = samples + size_t(f) * clip.m_CurveCount + size_t(curveIndex);
            for (int c = 0; c < width; c++)
                out[c] = TToArray::Index(value, c);
        }
    }
}

// Appends an uninitialized frame header, so the caller must set both time and count. The pointer
// holds only until the buffer reallocates.
anivora::animation::CurveTimeData* PushData(dynamic_array<uint8_t>& bytes)
{
    const size_t at = bytes.size();
    bytes.resize_uninitialized(at + kHeaderBytes, true);
    return reinterpret_cast<anivora::animation::CurveTimeData*>(bytes.data() + at);
}

// keyCapacity counts scalar segments, not curve keys: a Vector3f curve with three keys needs 4 * 3
// = 12. The caller releases the builder with DestroyStreamedClipBuilder, which uses the same
// memory label.
StreamedClipBuilder* CreateStreamedClipBuilder(uint32_t curveCount, uint32_t keyCapacity)
{
    StreamedClipBuilder* builder = KORVI_NEW_ALIGNED(StreamedClipBuilder, kMemTempAlloc, 16)();
    builder->keys.reserve(keyCapacity);
    builder->curveCount = curveCount;
    return builder;
}

void DestroyStreamedClipBuilder(StreamedClipBuilder* builder)
{
    if (builder != nullptr)
        KORVI_DELETE(builder, kMemTempAlloc);
}

void AddCurveToStreamedClip(StreamedClipBuilder* builder, int curveIndex, const AnimationCurveTpl<float>& curve)
{
    AddCurve(builder, curveIndex, curve);
}

void AddCurveToStreamedClip(StreamedClipBuilder* builder, int curveIndex, const AnimationCurveTpl<Vector3f>& curve)
{
    AddCurve(builder, curveIndex, curve);
}

void AddCurveToStreamedClip(StreamedClipBuilder* builder, int curveIndex, const AnimationCurveTpl<Quaternionf>& curve)
{
    AddCurve(builder, curveIndex, curve);
}

void AddIntegerCurveToStreamedClip(StreamedClipBuilder* builder, int curveIndex, const float* times, const int32_t* values,
                                   uint32_t keyCount)
{
    if (builder == nullptr)
        return;
    for (uint32_t i = 0; i < keyCount; i++)
    {
        float bits;
        // The integer's bit pattern is kept, not its numeric value, so a reader must take the bits
        // back as an integer. Conversion to float would lose precision above 2^24.
        std::memcpy(&bits, &values[i], 4);
        // No closing key: an integer curve steps, its last value holds on.
        AddHold(builder, curveIndex, i == 0 ? kLowestTime : times[i], bits);
    }
}

// Adds just the one segment, starting at cache.time. No leading or closing hold is made, so times
// outside it are up to the caller.
void ConvertCacheToBuildKeys(const AnimationCurveTpl<float>::Cache& cache, int curveIndex, StreamedClipBuilder* builder)
{
    if (builder != nullptr)
        AddSegment(builder, curveIndex, cache.time, cache.coeff);
}

bool CreateStreamClipConstant(StreamedClipBuilder* builder, anivora::animation::StreamedClip& clip,
                              anivora::memory::Allocator& allocator)
{
    // The clip is emptied first, so a failed call leaves no stale size or data behind. The builder
    // is sorted in place but stays with the caller.
    clip.dataSize = 0;
    clip.curveCount = 0;
    clip.data.Set(nullptr);
    if (builder == nullptr)
        return false;
    dynamic_array<BuildCurveKey>& keys = builder->keys;
    // The loop below joins only neighbouring keys into a frame, so equal times must already be
    // adjacent.
    std::sort(keys.begin(), keys.end());

    // The worst case, one frame per key and the end frame, so that the
    // buffer never moves while headers are pointed at.
    dynamic_array<uint8_t> bytes(kMemDynamicArray);
    bytes.reserve((keys.size() + 1) * (kHeaderBytes + kKeyBytes));
    for (size_t i = 0; i < keys.size();)
    {
        // The count is known only after the run has been written, so the header's offset is kept
        // and the count filled in afterwards.
        const size_t headerAt = bytes.size();
        PushData(bytes)->time = keys[i].time;
        size_t run = 0;
        // Float equality: +0.0 and -0.0 share a frame.
        for (; i + run < keys.size() && keys[i + run].time == keys[i].time; run++)
        {
            const BuildCurveKey& k = keys[i + run];
            const size_t at = bytes.size();
            bytes.resize_uninitialized(at + kKeyBytes, true);
            uint8_t* out = bytes.data() + at;
            // Field by field copies fix the packed layout at five 4-byte words, whatever the
            // layout of BuildCurveKey.
            std::memcpy(out, &k.curveIndex, 4);
            std::memcpy(out + 4, &k.c0, 4);
            std::memcpy(out + 8, &k.c1, 4);
            std::memcpy(out + 12, &k.c2, 4);
            std::memcpy(out + 16, &k.c3, 4);
        }
        reinterpret_cast<anivora::animation::CurveTimeData*>(bytes.data() + headerAt)->count = uint32_t(run);
        i += run;
    }
    // The end frame has no keys, and its infinite time is later than any finite sample time. A
    // builder without keys yields this frame alone.
    anivora::animation::CurveTimeData* end = PushData(bytes);
    end->time = std::numeric_limits<float>::infinity();
    end->count = 0;

    // dataSize is measured in 4-byte words, not bytes.
    const uint32_t words = uint32_t(bytes.size() / 4);
    if (!anivora::AllocateLinkedArray(clip.data, words, uint32_t(0), 4, allocator))
        return false;
    std::memcpy(clip.data.Get(), bytes.data(), bytes.size());
    clip.dataSize = words;
    clip.curveCount = builder->curveCount;
    return true;
}

bool CreateDenseClip(anivora::animation::DenseClip& clip, uint32_t curveCount, float beginTime, float endTime,
                     float sampleRate, anivora::memory::Allocator& allocator)
{
    clip.m_CurveCount = curveCount;
    clip.m_SampleRate = sampleRate;
    clip.m_BeginTime = beginTime;
    // Round up, short of the next whole frame. The sum is taken in double:
    // in float it rounds to the next integer from about 16 frames on, one
    // frame too many.
    double x = double((endTime - beginTime) * sampleRate);
    // One second at 30 gives 30.99999994, cut to 30, and the 1 added below makes 31 frames, so
    // that both ends are sampled. A zero or negative range ends up with the minimum of two frames.
    if (x >= 0.0)
        x += 0.99999994;
    // A range or rate that is not finite saturates instead of wrapping.
    const int64_t frames = std::max<int64_t>(int64_t(SaturatingDoubleToInt<int32_t>(x)) + 1, 2);
    // The extra frame is added in 64 bits because a saturated count plus one would overflow
    // int32_t; here it is limited again.
    clip.m_FrameCount = int32_t(std::min<int64_t>(frames, std::numeric_limits<int32_t>::max()));
    clip.m_SampleArraySize = 0;
    clip.m_SampleArray.Set(nullptr);
    const uint64_t count = uint64_t(curveCount) * uint64_t(clip.m_FrameCount);
    // Keeps the byte size, four per sample, within 32 bits. 1000 curves over 2000000 frames are
    // refused, as the limit is 1073741823 samples. The frame count is already set by then, but the
    // null array makes later curve calls do nothing.
    if (count > std::numeric_limits<uint32_t>::max() / 4)
        return false;
    if (!anivora::AllocateLinkedArray(clip.m_SampleArray, uint32_t(count), 0.0F, 4, allocator))
        return false;
    clip.m_SampleArraySize = uint32_t(count);
    return true;
}

void AddCurveToDenseClip(anivora::animation::DenseClip& clip, int curveIndex, const AnimationCurveTpl<float>& curve)
{
    SampleIntoDense(clip, curveIndex, curve);
}

void AddCurveToDenseClip(anivora::animation::DenseClip& clip, int curveIndex, const AnimationCurveTpl<Vector3f>& curve)
{
    SampleIntoDense(clip, curveIndex, curve);
}

// Takes four columns from curveIndex on, one per quaternion component.
void AddCurveToDenseClip(anivora::animation::DenseClip& clip, int curveIndex, const AnimationCurveTpl<Quaternionf>& curve)
{
    SampleIntoDense(clip, curveIndex, curve);
}
