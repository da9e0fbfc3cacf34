#pragma once
// Builders of a runtime clip's streamed and dense stores from animation
// curves. A curve becomes cubic segments, one key per segment start and
// curve component (a vector curve takes three consecutive curve indices, a
// quaternion curve four); the keys of all curves are merged into the
// time-ordered key stream of Clip.h. Dense stores are sampled at a fixed
// rate. The builder's keys are temporary memory of one build; the words and
// samples written belong to the allocator of the clip being built.
#include <cstdint>
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/anivora/animation/Clip.h"

// One segment start of one curve component: ((c0 x + c1) x + c2) x + c3
// from time on.
struct BuildCurveKey
{
    float time;
    int32_t curveIndex;
    float c0, c1, c2, c3;
    // By time, then by curve index: the order the key stream is read in.
    bool operator<(const BuildCurveKey& other) const
    {
        if (time != other.time)
            return time < other.time;
        return curveIndex < other.curveIndex;
    }
};

struct StreamedClipBuilder
{
    dynamic_array<BuildCurveKey> keys{kMemTempAlloc};
    uint32_t curveCount = 0;
};

namespace anivora
{
namespace animation
{
    // The 8-byte header of a key-stream frame.
    struct CurveTimeData
    {
        float time;
        uint32_t count;
    };
}
}

// Grows bytes by one frame header and returns it (valid until bytes grows again).
anivora::animation::CurveTimeData* PushData(dynamic_array<uint8_t>& bytes);

StreamedClipBuilder* CreateStreamedClipBuilder(uint32_t curveCount, uint32_t keyCapacity);
void DestroyStreamedClipBuilder(StreamedClipBuilder* builder);

// Appends the segments of a curve of at least one key.
void AddCurveToStreamedClip(StreamedClipBuilder* builder, int curveIndex, const AnimationCurveTpl<float>& curve);
void AddCurveToStreamedClip(StreamedClipBuilder* builder, int curveIndex, const AnimationCurveTpl<Vector3f>& curve);
void AddCurveToStreamedClip(StreamedClipBuilder* builder, int curveIndex, const AnimationCurveTpl<Quaternionf>& curve);
// A stepped curve whose values are the bit patterns of the integers.
void AddIntegerCurveToStreamedClip(StreamedClipBuilder* builder, int curveIndex, const float* times, const int32_t* values,
                                   uint32_t keyCount);
void ConvertCacheToBuildKeys(const AnimationCurveTpl<float>::Cache& cache, int curveIndex, StreamedClipBuilder* builder);

// Writes the builder's keys (sorted) as the store's words; false when the
// words could not be allocated or linked (the store is then empty).
bool CreateStreamClipConstant(StreamedClipBuilder* builder, anivora::animation::StreamedClip& clip,
                              anivora::memory::Allocator& allocator);

// Sets up the dense store with zeroed samples: frames cover begin .. end
// at the rate, at least 2. False when the samples could not be linked.
bool CreateDenseClip(anivora::animation::DenseClip& clip, uint32_t curveCount, float beginTime, float endTime,
                     float sampleRate, anivora::memory::Allocator& allocator);
void AddCurveToDenseClip(anivora::animation::DenseClip& clip, int curveIndex, const AnimationCurveTpl<float>& curve);
void AddCurveToDenseClip(anivora::animation::DenseClip& clip, int curveIndex, const AnimationCurveTpl<Vector3f>& curve);
void AddCurveToDenseClip(anivora::animation::DenseClip& clip, int curveIndex, const AnimationCurveTpl<Quaternionf>& curve);
