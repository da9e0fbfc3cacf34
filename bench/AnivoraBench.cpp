// The animation core's per-frame operations side by side:
// - value blending: three ValueArrayBlendNode calls and a ValueArrayBlendEnd
//   over 1,000 positions, 1,000 quaternions and 1,000 floats, against a plain
//   scalar loop of the same formulas over plain arrays, and against a memcpy
//   of the inputs' bytes (the floor);
// - clip sampling: EvaluateClip of a 200-curve key stream played forward at
//   60 Hz through its 10 seconds, the same played backwards (a rewind every
//   frame), and dense sampling of the same curves at the same times. The
//   forward run also counts the engine's allocations during evaluation;
// - humanoid poses: 10^5 HumanPoseAddOverrideLayer calls at weight 0.5 with
//   the full body mask and with every other bit of it, and 10^5
//   HumanPoseMirror calls, against 10^5 memcpy copies of a HumanPose (the
//   floor);
// - blend trees: GetWeightsFreeformDirectional of a 32-child node (a centre
//   and two rings) at 64 blend positions, on the neighbour lists its
//   precomputation found against lists naming every other child (what the
//   weights cost without the precomputation), and PrecomputeFreeform of the
//   same node;
// - controllers: one frame of 1,000 controllers of 2 layers (a state
//   machine each) of 10 states in a ring (a 1D tree of 3 clips each, exit
//   time 0.9 into the next state, so transitions run all the time) on fake
//   playables, against a plain loop writing the same fields into the same
//   fakes; the controller run also counts the engine's allocations;
// - blobs: CopyBlob of the T-pose humanoid's avatar constant (55 nodes with
//   fingers) against a memcpy of the resulting bytes (the floor), counting
//   the allocations made on the copy's allocator; and the type-checked read
//   of the same constant's stored form against its streamed read.
// - humanoid frames: 100 characters each running EvaluateClipMuscle on an
//   87-curve muscle clip, RetargetTo, FullBodySolve with look-at and all
//   four goals on, and EvaluateAvatarEnd, against EvaluateClip of the same
//   clip plus SkeletonPoseComputeGlobal of the same characters (the floor),
//   in microseconds per character, counting the engine's allocations.
// Figures on this shared machine are noisy: run pinned (taskset) and compare
// rows of one run as ratios.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>
#include "Runtime/anivora/ValueArray.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/ControllerFixture.h"
#include "Runtime/anivora/animation/StateMachineGraphFixture.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/anivora/CopyBlob.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/human/HumanoidFixture.h"
#include "Runtime/anivora/animation/AvatarEvaluation.h"
#include "Runtime/anivora/animation/ClipMuscleMotion.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Runtime/anivora/human/HumanIK.h"
#include "Runtime/anivora/human/HumanRetarget.h"
#include "bench/EngineAllocationCount.h"

using namespace anivora;

namespace
{
// Blend sizes shared by the three value benchmarks. One iteration covers 3 * 1000 = 3000 values in
// three kinds.
const uint32_t kValuesPerKind = 1000;
const int kInputs = 3;
// The weights add up to exactly 1 in single precision, so after the third input no share is left
// over for the defaults. Lower one of them and the closing step starts to mix defaults in, which
// changes the work being timed.
const float kWeights[kInputs] = {0.3F, 0.3F, 0.4F};

// Builds one layout and the value arrays, masks and weights made from it. The random seed is
// fixed, so each instance holds the same inputs and the scalar loop blends the same numbers as the
// library calls. The allocator is declared first, so it outlives everything the destructor gives
// back to it.
struct BlendSetup
{
    memory::AnivoraAllocator allocator{kMemAnimation};
    ValueArrayConstant* layout = nullptr;
    ValueArray* out = nullptr;
    ValueArray* defaults = nullptr;
    ValueArray* in[kInputs] = {};
    ValueArrayMask* inMask = nullptr;
    ValueArrayMask* accumulated = nullptr;
    ValueArrayWeight* weights = nullptr;
    BlendSetup()
    {
        std::vector<uint32_t> types;
        // The kinds are interleaved in the layout (position, quaternion, float, position, ...),
        // 3000 entries in all. In the value arrays they are then addressed per kind, so index i
        // runs from 0 to 999 in each of the three.
        for (uint32_t i = 0; i < kValuesPerKind; i++)
        {
            types.push_back(kValueTypePosition);
            types.push_back(kValueTypeQuaternion);
            types.push_back(kValueTypeFloat);
        }
        layout = CreateValueArrayConstant(types.data(), uint32_t(types.size()), allocator);
        out = CreateValueArray(layout, allocator);
        defaults = CreateValueArray(layout, allocator);
        std::mt19937 random(1);
        std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
        for (int k = 0; k < kInputs; k++)
        {
            in[k] = CreateValueArray(layout, allocator);
            for (uint32_t i = 0; i < kValuesPerKind; i++)
            {
                in[k]->m_PositionValues[i] = math::float4(unit(random), unit(random), unit(random), 0.0F);
                // The inputs have to be unit quaternions, as a blend weighs them by their weight
                // alone. Four random numbers in [-1, 1) rarely have length 1, hence the
                // normalisation.
                in[k]->m_QuaternionValues[i] = math::quatNormalizeSafe(math::float4(unit(random), unit(random), unit(random), unit(random)));
                in[k]->m_FloatValues[i] = unit(random);
            }
        }
        inMask = CreateValueArrayMask(layout, allocator);
        // The input mask is switched on for the whole layout, which is what the scalar loop's mask
        // of ones stands beside. The accumulated mask is left alone here because
        // ValueArrayBlendBegin is called on it at the start of each iteration.
        SetValueMask(inMask, true);
        accumulated = CreateValueArrayMask(layout, allocator);
        weights = CreateValueArrayWeight(layout, allocator);
    }
    // The layout goes last, after the arrays, masks and weights that were created from it.
    ~BlendSetup()
    {
        for (ValueArray* a : in)
            DestroyValueArray(a, allocator);
        DestroyValueArray(out, allocator);
        DestroyValueArray(defaults, allocator);
        DestroyValueArrayMask(inMask, allocator);
        DestroyValueArrayMask(accumulated, allocator);
        DestroyValueArrayWeight(weights, allocator);
        DestroyValueArrayConstant(layout, allocator);
    }
};

void BM_ValueArrayBlend(benchmark::State& state)
{
    BlendSetup s;
    for (auto _ : state)
    {
        // The order is fixed: Begin prepares the accumulated mask, the Node calls add one weighted
        // input each and record in that mask and in the weights what they touched, and End
        // finishes from those two records and the defaults. Without Begin an iteration would go on
        // from the marks of the one before.
        ValueArrayBlendBegin(*s.accumulated);
        for (int k = 0; k < kInputs; k++)
            ValueArrayBlendNode(*s.out, *s.weights, *s.accumulated, *s.in[k], *s.inMask, kWeights[k]);
        ValueArrayBlendEnd(*s.out, *s.accumulated, *s.weights, s.defaults);
        // The pointer is handed to the optimiser barrier and memory is then declared clobbered, so
        // the compiler has to assume the blended values are read and can't drop the writes.
        benchmark::DoNotOptimize(s.out->m_FloatValues.Get());
        benchmark::ClobberMemory();
    }
    // Items are output values, 3000 per iteration; the number of inputs is not counted in. The
    // scalar loop and the copy report the same count, so their rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kValuesPerKind);
}
BENCHMARK(BM_ValueArrayBlend);

// The same formulas written as plain loops over plain float arrays.
void BM_ValueArrayBlendScalarLoop(benchmark::State& state)
{
    BlendSetup s;
    const uint32_t n = kValuesPerKind;
    // Unpacks the inputs into flat arrays. Positions and quaternions take four floats per value,
    // so component l of value i is at 4 * i + l; value 2 starts at index 8. This runs before the
    // timed loop.
    std::vector<float> inPositions[kInputs], inQuaternions[kInputs], inFloats[kInputs];
    for (int k = 0; k < kInputs; k++)
        for (uint32_t i = 0; i < n; i++)
        {
            for (int l = 0; l < 4; l++)
            {
                inPositions[k].push_back(s.in[k]->m_PositionValues[i][l]);
                inQuaternions[k].push_back(s.in[k]->m_QuaternionValues[i][l]);
            }
            inFloats[k].push_back(s.in[k]->m_FloatValues[i]);
        }
    std::vector<float> positions(4 * n), quaternions(4 * n), floats(n), pw(n), qw(n), fw(n);
    std::vector<float> defaultPositions(4 * n, 0.0F), defaultQuaternions(4 * n, 0.0F), defaultFloats(n, 0.0F);
    // The default rotation is the identity (0, 0, 0, 1): the array starts as zeros and only the
    // fourth component of each value is set.
    for (uint32_t i = 0; i < n; i++)
        defaultQuaternions[4 * i + 3] = 1.0F;
    // pa, qa and fa mark the values that have already had a contribution in the current iteration,
    // and pw, qw and fw sum the weights those values received.
    std::vector<char> pa(n), qa(n), fa(n), mask(n, 1);
    for (auto _ : state)
    {
        // Clearing the marks is enough to start a new blend. The sums and weights of the last
        // iteration may stay, since the first contribution to a value zeroes them.
        std::fill(pa.begin(), pa.end(), 0);
        std::fill(qa.begin(), qa.end(), 0);
        std::fill(fa.begin(), fa.end(), 0);
        for (int k = 0; k < kInputs; k++)
        {
            const float w = kWeights[k];
            for (uint32_t i = 0; i < n; i++)
            {
                if (!mask[i])
                    continue;
                // The first input that reaches a value clears its weight and sum, then sets the
                // mark so that later inputs add to them. With the mark missing, the second input
                // would wipe out the first.
                if (!fa[i]) { fw[i] = 0.0F; floats[i] = 0.0F; fa[i] = 1; }
                fw[i] += w;
                floats[i] += inFloats[k][i] * w;
                if (!pa[i]) { pw[i] = 0.0F; for (int l = 0; l < 4; l++) positions[4 * i + l] = 0.0F; pa[i] = 1; }
                pw[i] += w;
                // Three components are summed; the fourth stays at the zero it got when the value
                // was first touched.
                for (int l = 0; l < 3; l++)
                    positions[4 * i + l] += inPositions[k][4 * i + l] * w;
                if (!qa[i]) { qw[i] = 0.0F; for (int l = 0; l < 4; l++) quaternions[4 * i + l] = 0.0F; qa[i] = 1; }
                qw[i] += w;
                float d = 0.0F;
                for (int l = 0; l < 4; l++)
                    d += quaternions[4 * i + l] * inQuaternions[k][4 * i + l];
                // q and -q are the same rotation, so an input lying on the far side of the running
                // sum is added with its sign flipped; otherwise the two would cancel out. With d =
                // -0.2 and w = 0.3 the input is added times -0.3. For the first input the sum is
                // zero, d stays +0 and the weight keeps its sign.
                const float signedW = std::signbit(d) ? -w : w;
                for (int l = 0; l < 4; l++)
                    quaternions[4 * i + l] += inQuaternions[k][4 * i + l] * signedW;
            }
        }
        for (uint32_t i = 0; i < n; i++)
        {
            // Whatever weight is missing up to 1 is filled from the default: a value that received
            // 0.6 in total gets 0.4 of its default added. A value no input touched is left as it
            // is. With kWeights the total is 1, so the test runs and the addition does not.
            if (fa[i] && fw[i] < 1.0F) floats[i] += defaultFloats[i] * (1.0F - fw[i]);
            if (pa[i] && pw[i] < 1.0F) for (int l = 0; l < 3; l++) positions[4 * i + l] += defaultPositions[4 * i + l] * (1.0F - pw[i]);
            float* q = &quaternions[4 * i];
            if (qa[i] && qw[i] < 1.0F)
            {
                float d = 0.0F;
                for (int l = 0; l < 4; l++) d += q[l] * defaultQuaternions[4 * i + l];
                // The default rotation's share follows the same sign rule as the inputs, so it is
                // added from the side on which the sum already lies.
                const float r = std::signbit(d) ? -(1.0F - qw[i]) : 1.0F - qw[i];
                for (int l = 0; l < 4; l++) q[l] += defaultQuaternions[4 * i + l] * r;
            }
            if (qa[i])
            {
                // A weighted sum of unit quaternions is in general shorter than 1, so it is scaled
                // back to unit length. This has to come after the default's share is added, which
                // changes the length again.
                const float inverse = 1.0F / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                for (int l = 0; l < 4; l++) q[l] *= inverse;
            }
        }
        benchmark::DoNotOptimize(floats.data());
        benchmark::DoNotOptimize(quaternions.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kValuesPerKind);
}
BENCHMARK(BM_ValueArrayBlendScalarLoop);

// The floor: copying the three inputs' bytes once each.
void BM_ValueArrayBlendMemcpyFloor(benchmark::State& state)
{
    BlendSetup s;
    // One input's payload: 16 bytes for a position, 16 for a quaternion and 4 for a float, times
    // 1000, gives 36,000 bytes.
    size_t bytes = kValuesPerKind * (16 + 16 + 4);
    // Hides the size from the optimiser, so the copies below run with a length known only at run
    // time and are not specialised for a constant.
    benchmark::DoNotOptimize(bytes);
    // The source holds the three inputs one after another, 108,000 bytes. The target has room for
    // one, and each copy overwrites the last, much as a blend reads three inputs and writes one
    // output.
    std::vector<char> source(bytes * kInputs), target(bytes);
    for (auto _ : state)
    {
        for (int k = 0; k < kInputs; k++)
            std::memcpy(target.data(), source.data() + k * bytes, bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kValuesPerKind);
}
BENCHMARK(BM_ValueArrayBlendMemcpyFloor);

const uint32_t kCurves = 200;
const int kSegments = 20;
const float kSegmentSeconds = 0.5F;
// Both ends are included: frames 0 to 600 give 601 samples, the last at 600 / 60 = 10 s, which is
// also where 20 segments of 0.5 s end.
const int kFrames = 601;  // 10 s at 60 Hz

uint32_t Word(float f)
{
    // Copies the bits and does not convert the value, as the key stream keeps floats and integers
    // side by side in 32-bit words. 1.0F becomes 0x3F800000, not 1. memcpy does this without
    // breaking the aliasing rules.
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Builds a random key stream by hand, then plays it once to fill a dense clip with the same
// curves. The dense clip thus depends on the streamed one, its memory and its output being
// complete first. That memory and output are shared by the benchmarks' later calls.
struct ClipSetup
{
    memory::AnivoraAllocator allocator{kMemAnimation};
    animation::Clip* streamed = nullptr;
    animation::Clip* dense = nullptr;
    animation::ClipMemory* memory = nullptr;
    animation::ClipOutput* output = nullptr;
    ClipSetup()
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> small(-0.2F, 0.2F);
        std::vector<uint32_t> words;
        std::vector<std::vector<float> > coefficients(kCurves);
        // Writes 21 key frames: one far before the start, then one every 0.5 s from 0 to 9.5 s. A
        // frame is its time, its curve count and, per curve, an index and four coefficients, so 2
        // + 200 * 5 = 1002 words.
        for (int s = -1; s < kSegments; s++)
        {
            // The frame for s = -1 carries the lowest finite float as its time, so it lies before
            // any time the benchmarks ask for and gives the curves a value from the beginning.
            words.push_back(Word(s < 0 ? -3.4028235e38F : s * kSegmentSeconds));
            words.push_back(kCurves);
            for (uint32_t c = 0; c < kCurves; c++)
            {
                words.push_back(c);
                // In that opening frame the first three coefficients are zero and only the fourth
                // is random. The other frames draw all four from [-0.2, 0.2).
                for (int k = 0; k < 4; k++)
                    words.push_back(Word(s < 0 && k < 3 ? 0.0F : small(random)));
            }
        }
        // The stream ends with a frame of no curves at infinite time. No finite time reaches it,
        // so playback at 10 s stops short of the end of the data. The total is 21 * 1002 + 2 =
        // 21,044 words.
        words.push_back(Word(std::numeric_limits<float>::infinity()));
        words.push_back(0);
        streamed = animation::CreateClipSimple(kCurves, allocator);
        // The words move into a block from the clip's own allocator, the one that DestroyClip is
        // given later; the vector is gone when the constructor returns.
        uint32_t* data = allocator.ConstructArray<uint32_t>(words.size(), 0u, 4);
        std::memcpy(data, words.data(), words.size() * 4);
        streamed->m_StreamedClip.data.Set(data);
        // The size is in 32-bit words, not bytes, and includes the two closing words.
        streamed->m_StreamedClip.dataSize = uint32_t(words.size());
        streamed->m_StreamedClip.curveCount = kCurves;
        memory = animation::CreateClipMemory(streamed, allocator);
        output = animation::CreateClipOutput(streamed, allocator);

        // The same curves sampled at 60 Hz into a dense store.
        dense = animation::CreateClipSimple(kCurves, allocator);
        // Samples lie frame by frame: curve c at frame f is at f * 200 + c, so curve 3 of frame 2
        // is at 403. The whole store is 601 * 200 = 120,200 floats.
        std::vector<float> samples(size_t(kFrames) * kCurves);
        for (int f = 0; f < kFrames; f++)
        {
            animation::ClipInput input{f / 60.0F};
            animation::EvaluateClip(streamed, &input, memory, output);
            // Evaluation writes to the one shared output, so its 200 values must be copied out
            // before the next frame replaces them.
            std::memcpy(&samples[size_t(f) * kCurves], output->m_Values, kCurves * 4);
        }
        float* sampleData = allocator.ConstructArray<float>(samples.size(), 0.0F, 4);
        std::memcpy(sampleData, samples.data(), samples.size() * 4);
        dense->m_DenseClip.m_SampleArray.Set(sampleData);
        dense->m_DenseClip.m_SampleArraySize = uint32_t(samples.size());
        // Frame count, curve count and rate have to agree with the filling loop above: row f was
        // taken at f / 60 s, which is the row a rate of 60 finds for that time.
        dense->m_DenseClip.m_FrameCount = kFrames;
        dense->m_DenseClip.m_CurveCount = kCurves;
        dense->m_DenseClip.m_SampleRate = 60.0F;
    }
    ~ClipSetup()
    {
        animation::DestroyClipOutput(output, allocator);
        animation::DestroyClipMemory(memory, allocator);
        animation::DestroyClip(streamed, allocator);
        animation::DestroyClip(dense, allocator);
    }
};

void BM_EvaluateStreamedClipForward(benchmark::State& state)
{
    ClipSetup s;
    EngineAllocationCount count;
    size_t allocations = 0;
    for (auto _ : state)
    {
        // Counting covers the evaluations alone; the setup's own allocations fall outside. Start
        // and Stop sit in the timed loop, but once per 601 evaluations.
        count.Start();
        // The clip memory carries over between evaluations. A pass ends at 10 s and the next
        // begins at 0, so forward play includes one jump back per 601 evaluations, the first pass
        // too, since the setup left off at 10 s.
        for (int f = 0; f < kFrames; f++)
        {
            animation::ClipInput input{f / 60.0F};
            animation::EvaluateClip(s.streamed, &input, s.memory, s.output);
        }
        allocations += count.Stop();
        benchmark::DoNotOptimize(s.output->m_Values);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    state.counters["allocations_per_evaluation"] = double(allocations) / (double(state.iterations()) * kFrames);
}
BENCHMARK(BM_EvaluateStreamedClipForward);

void BM_EvaluateStreamedClipRewinding(benchmark::State& state)
{
    ClipSetup s;
    for (auto _ : state)
    {
        // Running down from frame 600 makes each evaluation ask for an earlier time than the one
        // before. The only step forward is from 0 back to 10 s between two passes.
        for (int f = kFrames - 1; f >= 0; f--)
        {
            animation::ClipInput input{f / 60.0F};
            animation::EvaluateClip(s.streamed, &input, s.memory, s.output);
        }
        benchmark::DoNotOptimize(s.output->m_Values);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_EvaluateStreamedClipRewinding);

void BM_SampleDenseClip(benchmark::State& state)
{
    ClipSetup s;
    for (auto _ : state)
    {
        for (int f = 0; f < kFrames; f++)
            animation::SampleClip(s.dense->m_DenseClip, f / 60.0F, s.output->m_Values);
        benchmark::DoNotOptimize(s.output->m_Values);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_SampleDenseClip);

const int kPoseCalls = 100000;

// Fills the root, goals, muscles, both hands and translation degrees of freedom, so that the pose
// operations work on varied numbers. The seed makes two poses differ: muscle 10 is 0.1 for seed 1
// and 0.2 for seed 2. The hands don't depend on it and are alike in both.
human::HumanPose MakeBenchPose(float seed)
{
    human::HumanPose p;
    p.m_RootX.t = math::float3(seed, 1.0F, -seed);
    p.m_RootX.q = math::quatNormalizeSafe(math::float4(0.1F * seed, 0.2F, 0.3F, 0.9F));
    for (int g = 0; g < human::kGoalCount; g++)
        p.m_GoalArray[g].m_X = p.m_RootX;
    for (int i = 0; i < human::kMuscleCount; i++)
        p.m_DoFArray[i] = 0.01F * float(i) * seed;
    for (int i = 0; i < hand::kDoFCount; i++)
        p.m_LeftHandPose.m_DoFArray[i] = p.m_RightHandPose.m_DoFArray[i] = 0.02F * float(i);
    for (int t = 0; t < human::kTDoFCount; t++)
        p.m_TDoFArray[t] = math::float4(seed, 0.1F, 0.2F, 0.0F);
    return p;
}

void OverrideLayer(benchmark::State& state, const human::HumanPoseMask& mask)
{
    // The pose is not reset between calls: each one layers onto the result of the last. The layer
    // stays constant.
    human::HumanPose pose = MakeBenchPose(1.0F);
    const human::HumanPose layer = MakeBenchPose(2.0F);
    for (auto _ : state)
    {
        for (int i = 0; i < kPoseCalls; i++)
        {
            human::HumanPoseAddOverrideLayer(pose, layer, 0.5F, mask);
            // Placed inside the inner loop so that the compiler can't merge or hoist the repeated
            // calls, whose arguments stay the same. The mirror and copy loops do it for the same
            // reason.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(pose);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoseCalls);
}

void BM_HumanPoseOverrideLayerFullMask(benchmark::State& state) { OverrideLayer(state, human::FullBodyMask()); }
BENCHMARK(BM_HumanPoseOverrideLayerFullMask);

void BM_HumanPoseOverrideLayerHalfMask(benchmark::State& state)
{
    human::HumanPoseMask half;
    // Sets bits 0, 2, ... 64, which is 33 of the 66. Set and clear bits alternate, so this run
    // shows what a patchy mask costs beside a full one.
    for (uint32_t bit = 0; bit < 66; bit += 2)
        half.set(bit);
    OverrideLayer(state, half);
}
BENCHMARK(BM_HumanPoseOverrideLayerHalfMask);

void BM_HumanPoseMirror(benchmark::State& state)
{
    human::HumanPose pose = MakeBenchPose(1.0F);
    for (auto _ : state)
    {
        for (int i = 0; i < kPoseCalls; i++)
        {
            // Source and target are the same object, so this times mirroring in place, and each
            // call starts from the previous result.
            human::HumanPoseMirror(pose, pose);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(pose);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoseCalls);
}
BENCHMARK(BM_HumanPoseMirror);

void BM_HumanPoseMemcpyFloor(benchmark::State& state)
{
    human::HumanPose pose = MakeBenchPose(1.0F);
    const human::HumanPose layer = MakeBenchPose(2.0F);
    for (auto _ : state)
    {
        for (int i = 0; i < kPoseCalls; i++)
        {
            // The cast to void* states that overwriting a class object byte by byte is intended,
            // which compilers may otherwise warn about.
            std::memcpy(static_cast<void*>(&pose), &layer, sizeof(human::HumanPose));
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(pose);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoseCalls);
}
BENCHMARK(BM_HumanPoseMemcpyFloor);

const uint32_t kFreeformChildren = 32;
const int kBlendPositions = 64;

// Child 0 sits in the centre. The other 31 are spread evenly round the circle, odd ones at radius
// 2 and even ones at radius 1, which gives 16 outer and 15 inner children. For example, child 1 is
// at radius 2 and about 11.6 degrees. Since the rings share one run of angles, no two children lie
// in the same direction.
std::vector<Vector2f> FreeformPositions()
{
    std::vector<Vector2f> positions{Vector2f(0, 0)};
    for (uint32_t i = 1; i < kFreeformChildren; i++)
    {
        const float radius = i % 2 == 0 ? 1.0F : 2.0F;
        const float angle = 6.2831853F * float(i) / float(kFreeformChildren - 1);
        positions.push_back(Vector2f(radius * std::cos(angle), radius * std::sin(angle)));
    }
    return positions;
}

// Holds one 32-child node, the arrays a weight query writes to and the 64 blend positions to
// query. The arrays have one entry per child and are reused from query to query, so the timed loop
// allocates none of its own.
struct FreeformSetup
{
    memory::AnivoraAllocator allocator{kMemAnimation};
    animation::BlendTreeNodeConstant* node = nullptr;
    std::vector<float> weights = std::vector<float>(kFreeformChildren);
    std::vector<int32_t> crops = std::vector<int32_t>(kFreeformChildren);
    std::vector<Vector2f> vectors = std::vector<Vector2f>(kFreeformChildren);
    std::vector<Vector2f> blend;
    explicit FreeformSetup(bool allChildren)
    {
        const std::vector<Vector2f> positions = FreeformPositions();
        std::vector<uint32_t> children(kFreeformChildren);
        // Child numbers 1 to 32 are given without building nodes for them; the benchmarks read
        // nothing but this node's 2D data.
        for (uint32_t i = 0; i < kFreeformChildren; i++)
            children[i] = i + 1;
        node = animation::CreateBlendTreeNodeConstant(0, 1, animation::kBlendTreeFreeformDirectional2d, kFreeformChildren, children.data(),
                                                      positions.data(), allocator);
        animation::Blend2dDataConstant& data = *node->m_Blend2dData;
        if (allChildren)
            for (uint32_t i = 0; i < kFreeformChildren; i++)
            {
                animation::MotionNeighborList& list = data.m_ChildNeighborListArray[i];
                // The old list is given back before its pointer is overwritten by the new
                // allocation. Going through the base class reaches its Deallocate overloads, which
                // a derived class's own Deallocate can hide.
                static_cast<memory::Allocator&>(allocator).Deallocate(list.m_NeighborArray);
                AllocateLinkedArray(list.m_NeighborArray, kFreeformChildren - 1, 0U, 4, allocator);
                list.m_Count = kFreeformChildren - 1;
                // k moves on only when an index is stored, so child i is left out without a gap:
                // the list of child 2 is 0, 1, 3, ... 31. That makes exactly 31 entries, matching
                // m_Count.
                for (uint32_t k = 0, j = 0; j < kFreeformChildren; j++)
                    if (j != i)
                        list.m_NeighborArray[k++] = j;
            }
        std::mt19937 random(5);
        // The range goes past the outer ring's radius of 2, so positions outside the children can
        // occur as well as ones between them. With the seed fixed, both neighbour-list variants
        // get the same 64 positions.
        std::uniform_real_distribution<float> spread(-2.5F, 2.5F);
        for (int i = 0; i < kBlendPositions; i++)
            blend.push_back(Vector2f(spread(random), spread(random)));
    }
    ~FreeformSetup() { animation::DestroyBlendTreeNodeConstant(node, allocator); }
};

void FreeformWeights(benchmark::State& state, bool allChildren)
{
    FreeformSetup setup(allChildren);
    for (auto _ : state)
    {
        for (const Vector2f& b : setup.blend)
            animation::GetWeightsFreeformDirectional(*setup.node->m_Blend2dData, setup.weights.data(), setup.crops.data(), setup.vectors.data(),
                                                     b.x, b.y);
        benchmark::DoNotOptimize(setup.weights.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlendPositions);
}

void BM_FreeformDirectionalNeighbourLists(benchmark::State& state) { FreeformWeights(state, false); }
BENCHMARK(BM_FreeformDirectionalNeighbourLists);

void BM_FreeformDirectionalAllChildren(benchmark::State& state) { FreeformWeights(state, true); }
BENCHMARK(BM_FreeformDirectionalAllChildren);

void BM_PrecomputeFreeform32(benchmark::State& state)
{
    FreeformSetup setup(false);
    // Repeats the precomputation on the data of a node that has already been built; the positions
    // don't change, so the iterations do equal work.
    for (auto _ : state)
        benchmark::DoNotOptimize(animation::PrecomputeFreeform(animation::kBlendTreeFreeformDirectional2d, *setup.node->m_Blend2dData, setup.allocator));
}
BENCHMARK(BM_PrecomputeFreeform32)->Unit(benchmark::kMillisecond);
const int kControllers = 1000;
const uint32_t kRingStates = 10;
const float kFrameTime = 1.0F / 60.0F;

// One controller constant shared by every instance, as instances of one asset share it.
struct ControllerBenchSetup
{
    // Comes first because the members below are initialised with it. It is also destroyed last,
    // after them.
    memory::AnivoraAllocator allocator{kMemAnimation};
    test::FakeClipSet clips{allocator, {1.0F, 2.0F, 4.0F}};
    test::ParameterLayout parameters{allocator, {"Blend"}};
    animation::BlendTreeConstant* tree = nullptr;
    std::vector<statemachine::TransitionConstant*> transitions;
    std::vector<statemachine::StateConstant*> states;
    std::vector<statemachine::StateMachineConstant*> machines;
    std::vector<animation::LayerConstant*> layers;
    animation::ControllerConstant* controller = nullptr;
    struct Instance
    {
        animation::ControllerInput* input = nullptr;
        animation::ControllerMemory* memory = nullptr;
        animation::ControllerWorkspace* workspace = nullptr;
        std::unique_ptr<test::FakeStateMachineGraph> graphs[2];
        // Accumulated per layer by BM_ControllersPlainLoop, which has no state machine to keep the
        // time for it.
        float times[2] = {0.0F, 0.0F};  // the plain loop's
    };
    std::vector<Instance> instances = std::vector<Instance>(kControllers);
    test::QuietBehaviourPlayer player;

    ControllerBenchSetup()
    {
        const uint32_t children[3] = {1, 2, 3};
        const float thresholds[3] = {0.0F, 0.5F, 1.0F};
        // Node 0 is the tree's root and the clips follow as nodes 1 to 3, which is why children
        // holds 1, 2, 3. The hashed name must be the one given to the parameter layout above, or
        // the tree would not find its blend value.
        std::vector<animation::BlendTreeNodeConstant*> nodes{animation::CreateBlendTreeNodeConstant(crc32("Blend"), 3, children, thresholds, allocator)};
        for (uint32_t c = 0; c < 3; c++)
            nodes.push_back(animation::CreateBlendTreeNodeConstant(c, 1.0F, false, 0.0F, allocator));
        tree = animation::CreateBlendTreeConstant(nodes.data(), uint32_t(nodes.size()), allocator);
        for (uint32_t m = 0; m < 2; m++)
        {
            std::vector<statemachine::StateConstant*> ring;
            for (uint32_t k = 0; k < kRingStates; k++)
            {
                // State k leads to state (k + 1) % 10, so state 9 leads back to state 0 and a
                // machine never runs out of transitions.
                transitions.push_back(statemachine::CreateTransitionConstant(nullptr, 0, (k + 1) % kRingStates, 0.25F, 0.0F, 0.9F, true, false,
                                                                             statemachine::kInterruptNone, true, false, 0, 0, 0, allocator));
                // The address of transitions.back() may become stale at the next push_back, which
                // can move the vector, so it serves only as an argument to this call. The speeds
                // rise from 1.0 to 1.9 round the ring, so the states don't all reach their exit
                // time after the same number of frames. State 0 gets the ids 1, 101 and 201, the
                // ones the plain loop writes.
                ring.push_back(statemachine::CreateStateConstant(&transitions.back(), 1, 1.0F + 0.1F * float(k), true, true, &tree, 1, k + 1,
                                                                 k + 101, k + 201, 0, true, false, allocator));
                states.push_back(ring.back());
            }
            machines.push_back(statemachine::CreateStateMachineConstant(ring.data(), kRingStates, 0, nullptr, 0, nullptr, 0, 1, allocator));
            layers.push_back(animation::CreateLayerConstant(m, 0, allocator));
            layers.back()->m_DefaultWeight = 1.0F;
        }
        controller = animation::CreateControllerConstant(2, layers.data(), 2, machines.data(), parameters.layout, parameters.values, 0, allocator);
        // One count serves both layers, as the two machines are built by the same loop from the
        // same tree.
        const uint32_t nodeCount = statemachine::GetMaxBlendTreeNodeCount(*machines[0]);
        for (int i = 0; i < kControllers; i++)
        {
            Instance& instance = instances[size_t(i)];
            instance.input = animation::CreateControllerInput(controller, allocator);
            instance.memory = animation::CreateControllerMemory(controller, allocator);
            instance.workspace = animation::CreateControllerWorkspace(controller, allocator);
            // Spreads the blend value over [0, 1) so the instances don't all mix the same clips.
            // Instance 250 gets 0.25, halfway between the first two thresholds; instance 750 lies
            // halfway between the last two.
            instance.memory->m_Values->m_FloatValues[0] = float(i) / float(kControllers);
            for (int m = 0; m < 2; m++)
            {
                instance.graphs[m].reset(new test::FakeStateMachineGraph(1, nodeCount));
                // Connects the fake graph to the workspace's output for this machine, so
                // evaluating the controller writes into the fake. The graph is a member of the
                // instance and so is still alive when the destructor below destroys the workspace.
                instance.graphs[m]->Attach(*instance.workspace->m_StateMachineOutput[m]);
            }
        }
    }
    // Takes things apart from the outside in: first the per-instance records, then the controller,
    // layers, machines, states, transitions and the tree. Nothing is destroyed while something
    // built on it still exists. The vectors are kept for this, as each constant is destroyed by
    // its own call.
    ~ControllerBenchSetup()
    {
        for (Instance& instance : instances)
        {
            animation::DestroyControllerWorkspace(instance.workspace, allocator);
            animation::DestroyControllerMemory(instance.memory, allocator);
            animation::DestroyControllerInput(instance.input, allocator);
        }
        animation::DestroyControllerConstant(controller, allocator);
        for (animation::LayerConstant* layer : layers)
            animation::DestroyLayerConstant(layer, allocator);
        for (statemachine::StateMachineConstant* machine : machines)
            statemachine::DestroyStateMachineConstant(machine, allocator);
        for (statemachine::StateConstant* state : states)
            statemachine::DestroyStateConstant(state, allocator);
        for (statemachine::TransitionConstant* transition : transitions)
            statemachine::DestroyTransitionConstant(transition, allocator);
        animation::DestroyBlendTreeConstant(tree, allocator);
    }
};

void BM_ControllersEvaluate(benchmark::State& state)
{
    ControllerBenchSetup s;
    EngineAllocationCount count;
    size_t allocations = 0;
    for (auto _ : state)
    {
        count.Start();
        // One iteration is one frame of 1/60 s for the 1000 controllers. Their memory persists, so
        // the machines move on from iteration to iteration through states and transitions.
        for (ControllerBenchSetup::Instance& instance : s.instances)
            animation::EvaluateControllerStateMachines(*s.controller, *instance.input, *instance.memory, *instance.workspace, kFrameTime,
                                                       s.clips.set, &s.player, nullptr, &s.allocator);
        allocations += count.Stop();
        benchmark::DoNotOptimize(s.instances.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kControllers);
    // Per frame of 1000 controllers, not per controller.
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_ControllersEvaluate)->Unit(benchmark::kMicrosecond);

// The same fields into the same fakes from a plain loop, as a frame inside
// one state writes them: no message to every input of both state mixers,
// the machine mixer's two weights, the current state mixer's clip weights,
// every field of its clips with its message and its pose weight, one time
// per layer.
void BM_ControllersPlainLoop(benchmark::State& state)
{
    ControllerBenchSetup s;
    const float weights[3] = {0.25F, 0.5F, 0.25F};
    for (auto _ : state)
    {
        for (ControllerBenchSetup::Instance& instance : s.instances)
            for (int m = 0; m < 2; m++)
            {
                statemachine::AnimationGraphNode& machine = *instance.graphs[m]->mixerPointers[0];
                machine.SetInputWeight(0, 1.0F);
                machine.SetInputWeight(1, 0.0F);
                statemachine::AnimationGraphNode& current = *machine.GetInput(0);
                for (int port = 0; port < 2; port++)
                {
                    // Both state mixers are visited, the one with weight 0 too. Inputs that have
                    // no clip fields return null and are passed over. This has to run before the
                    // clip loop below, which gives the three current clips their own message;
                    // afterwards it would overwrite them.
                    statemachine::AnimationGraphNode& mixer = *machine.GetInput(port);
                    for (int c = 0; c < mixer.GetInputCount(); c++)
                        if (statemachine::ClipPlayableFields* f = mixer.GetInput(c)->GetClipFields())
                            f->m_Message = 128;
                }
                current.SetInputWeight(current.GetInputCount() - 1, 0.0F);
                float& time = instance.times[m];
                // The time is kept in clip lengths, for a length of 2 s, so a frame adds 1/120.
                // After 60 frames it is 0.5, which is written as 1.0 s with about 0.983 s as the
                // previous time.
                time += kFrameTime / 2.0F;
                for (int c = 0; c < 3; c++)
                {
                    current.SetInputWeight(c, weights[c]);
                    // Used without a null test, so the first three inputs of the current mixer
                    // have to be clips, as the tree's three leaves make them.
                    statemachine::ClipPlayableFields& f = *current.GetInput(c)->GetClipFields();
                    f.m_Message = 28;
                    f.m_IKOnFeet = true;
                    f.m_Time = time * 2.0F;
                    f.m_PreviousTime = (time - kFrameTime / 2.0F) * 2.0F;
                    f.m_FirstEval = 2;
                    f.m_WriteDefaultValues = true;
                    f.m_NormalizedTime = time;
                    f.m_EffectiveDuration = 2.0F;
                    f.m_StateMachineMemory = instance.memory->m_StateMachineMemory[m].Get();
                    f.m_StateSpeed = 1.0F;
                    f.m_SpeedModifier = 1.0F;
                    f.m_TimeScale = 1.0F;
                    f.m_Mirror = false;
                    f.m_CycleOffset = 0.0F;
                    // The ids of the ring's first state, so the values match those a controller
                    // writes while it is in that state.
                    f.m_NameID = 1;
                    f.m_PathID = 101;
                    f.m_FullPathID = 201;
                    f.m_TagID = 0;
                    f.m_Loop = true;
                }
            }
        benchmark::DoNotOptimize(s.instances.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kControllers);
}
BENCHMARK(BM_ControllersPlainLoop)->Unit(benchmark::kMicrosecond);

// The T-pose humanoid with fingers as a human avatar constant, its stored
// form and that form's type tree.
struct AvatarBenchSetup
{
    memory::AnivoraAllocator allocator{kMemAnimation};
    test::Humanoid humanoid;
    animation::AvatarConstant* avatar = nullptr;
    dynamic_array<uint8_t> stored{kMemTempAlloc};
    TypeTree tree{kMemTempAlloc};
    // Builds the constant, writes it to a byte array and records its type tree. The streamed read
    // needs the bytes alone; the type-checked read needs the tree as well, and the two must
    // describe the same object, so both come from this one avatar.
    AvatarBenchSetup()
    {
        test::HumanoidOptions options;
        options.fingers = true;
        humanoid = test::MakeHumanoid(allocator, options);
        avatar = animation::CreateAvatarConstant(humanoid.skeleton, humanoid.localPose, humanoid.localPose, humanoid.human, nullptr, -1,
                                                 math::trsIdentity(), allocator);
        MemoryCacheWriter cacher(stored);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        writer.Transfer(*avatar, "Base");
        // Finishes the cached write. Without it the last part of the data could still be in the
        // cache and not in the stored bytes.
        cache.CompleteWriting();
        ProxyTransfer proxy(tree, 0, nullptr, 0);
        // Runs the same Transfer with a proxy that records names and types in the tree. The root
        // name is the same "Base" that the writer and the readers use.
        proxy.Transfer(*avatar, "Base");
    }
    ~AvatarBenchSetup()
    {
        // The avatar was built from the humanoid's skeleton, pose and human, so it is destroyed
        // before they are.
        animation::DestroyAvatarConstant(avatar, allocator);
        humanoid.Destroy();
    }
};

// Counts the blocks asked of it.
struct CountingBenchAllocator : memory::Allocator
{
    // Not owned, and has to be set before the first request, as both calls are passed on to it.
    memory::Allocator* inner = nullptr;
    size_t allocations = 0;
    using memory::Allocator::Deallocate;
    void* Allocate(size_t size, size_t alignment) override
    {
        // Counts calls and not bytes, and is never reset. Given back blocks don't lower it.
        allocations++;
        return inner->Allocate(size, alignment);
    }
    void Deallocate(void* pointer) override { inner->Deallocate(pointer); }
};

void BM_CopyBlobHumanoidAvatarConstant(benchmark::State& state)
{
    AvatarBenchSetup s;
    CountingBenchAllocator counting;
    counting.inner = &s.allocator;
    uint32_t size = 0;
    for (auto _ : state)
    {
        // Passes the counter in place of the setup's allocator, so just the copy's own requests
        // are counted and not those of the setup. It also reports the blob's size, which is the
        // same each time and is used after the loop.
        animation::AvatarConstant* blob = CopyBlob(*s.avatar, counting, size);
        benchmark::DoNotOptimize(blob);
        // One call on the start of the blob gives back the whole copy, with no walk over its
        // parts.
        counting.Deallocate(static_cast<void*>(blob));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["bytes"] = double(size);
    state.counters["nodes"] = double(s.humanoid.skeleton->m_Count);
    state.counters["allocations_per_copy"] = double(counting.allocations) / double(state.iterations());
}
BENCHMARK(BM_CopyBlobHumanoidAvatarConstant)->Unit(benchmark::kMicrosecond);

void BM_CopyBlobMemcpyFloor(benchmark::State& state)
{
    AvatarBenchSetup s;
    uint32_t size = 0;
    animation::AvatarConstant* blob = CopyBlob(*s.avatar, s.allocator, size);
    // Sized after CopyBlob, which is what fills in the size. The copy benchmark and this one
    // report the same number of bytes, so their byte rates compare directly.
    std::vector<uint8_t> target(size);
    for (auto _ : state)
    {
        memcpy(target.data(), blob, size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    s.allocator.Deallocate(static_cast<void*>(blob));
}
BENCHMARK(BM_CopyBlobMemcpyFloor)->Unit(benchmark::kMicrosecond);

// One read of the stored constant per iteration by a fresh reader (init
// starts it), what was read given back.
template<class Reader, class Init>
void ReadAvatarConstant(benchmark::State& state, Init init)
{
    AvatarBenchSetup s;
    for (auto _ : state)
    {
        // Creating and destroying the constant are part of the timed work. They are the same for
        // both readers, so the difference between the two comes from reading.
        animation::AvatarConstant* read = s.allocator.Construct<animation::AvatarConstant>(8);
        MemoryCacheReader cacher(s.stored);
        Reader reader;
        // Set before Transfer, so that the arrays read are taken from the allocator that later
        // gives them back.
        reader.SetAllocator(&s.allocator);
        CachedReader& cache = init(reader, s);
        // The steps depend on their order: init prepares the reader and yields its cache, InitRead
        // points that cache at the stored bytes, Transfer reads through it and End closes it.
        cache.InitRead(cacher, 0, s.stored.size());
        reader.Transfer(*read, "Base");
        cache.End();
        benchmark::DoNotOptimize(read);
        // Here the skeletons, poses and the rest were created by the read itself, so they are
        // destroyed along with the constant. The setup's own avatar leaves them to the humanoid.
        animation::DestroyAvatarConstantAndRecords(read, s.allocator);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.stored.size()));
}

void BM_AvatarConstantStreamedRead(benchmark::State& state)
{
    // The return type is spelled out because a lambda would otherwise return the cache by value,
    // and InitRead would then work on a copy and not on the reader's cache.
    ReadAvatarConstant<StreamedBinaryRead<false> >(state, [](StreamedBinaryRead<false>& reader, AvatarBenchSetup&) -> CachedReader& {
        return reader.Init(0);
    });
}
BENCHMARK(BM_AvatarConstantStreamedRead)->Unit(benchmark::kMicrosecond);

void BM_AvatarConstantSafeRead(benchmark::State& state)
{
    ReadAvatarConstant<SafeBinaryRead>(state, [](SafeBinaryRead& reader, AvatarBenchSetup& s) -> CachedReader& {
        // This reader also gets the root of the type tree and the byte range, since it checks the
        // stored types against the ones it is asked for as it goes.
        return reader.Init(s.tree.Root(), 0, s.stored.size(), 0, kMemTempAlloc);
    });
}
BENCHMARK(BM_AvatarConstantSafeRead)->Unit(benchmark::kMicrosecond);

// 100 characters sharing one avatar and one muscle clip (root, the four
// goals and every body muscle), each with its own per-instance records.
struct HumanoidFrameSetup
{
    static const int kCharacters = 100;
    memory::AnivoraAllocator allocator{kMemAnimation};
    test::Humanoid humanoid;
    animation::AvatarConstant* avatar = nullptr;
    test::MuscleClip clip;
    // What a frame writes is kept here, one set per character; the avatar and the clip are shared
    // and only read while frames run.
    struct Character
    {
        animation::ClipMemory* memory = nullptr;
        animation::ClipOutput* values = nullptr;
        animation::MotionOutput motion;
        human::HumanPose pose, out;
        animation::AvatarInput input;
        animation::AvatarMemory avatarMemory;
        animation::AvatarWorkspace* workspace = nullptr;
        animation::AvatarOutput* output = nullptr;
        skeleton::SkeletonPose* global = nullptr;
    };
    std::vector<Character> characters;
    HumanoidFrameSetup() : characters(kCharacters)
    {
        humanoid = test::MakeHumanoid(allocator);
        avatar = animation::CreateAvatarConstant(humanoid.skeleton, humanoid.localPose, humanoid.localPose, humanoid.human, nullptr, -1,
                                                 math::trsIdentity(), allocator);
        std::vector<int32_t> slots;
        // Seven curves each for the root and the four goals, three for the position and four for
        // the rotation, make 35 slots. The muscles follow.
        for (int32_t k = 0; k < 7 * 5; k++)
            slots.push_back(animation::kRootStart + k);
        for (int32_t m = 0; m < human::kMuscleCount; m++)
            slots.push_back(animation::kMuscleStart + m);
        clip = test::MakeMuscleClip(
            allocator, slots,
            [](int32_t slot, float t) {
                // Muscle curves are sine waves of amplitude 0.3. The slot number shifts the phase,
                // so the muscles don't move in step.
                if (slot >= animation::kMuscleStart)
                    return 0.3F * std::sin(float(slot) + 2.0F * t);
                const int32_t k = (slot - animation::kRootStart) % 7;
                const bool root = slot < animation::kGoalStart;
                // k picks the component: 0 to 2 are x, y, z and 3 to 6 the quaternion, whose w of
                // 1 with zeros elsewhere is the identity. The root stays at height 1 and moves
                // along z at 1.5 per second, reaching 3 at the end of the 2 s clip. The goals rest
                // at y = -0.9 and z = 0.1.
                return k == 6 ? 1.0F : (k == 2 ? (root ? 1.5F * t : 0.1F) : (k == 1 ? (root ? 1.0F : -0.9F) : 0.0F));
            },
            2.0F, 30.0F, true);
        for (Character& c : characters)
        {
            c.memory = animation::CreateClipMemory(clip.clip, allocator);
            c.values = animation::CreateClipOutput(clip.clip, allocator);
            c.workspace = animation::CreateAvatarWorkspace(avatar, allocator);
            c.output = animation::CreateAvatarOutput(avatar, false, false, allocator);
            c.global = skeleton::CreateSkeletonPose<math::trsX>(humanoid.skeleton, allocator);
            // Gives the workspace a complete local pose before the first frame writes to it.
            skeleton::SkeletonPoseCopy(humanoid.localPose, c.workspace->m_BodyPose);
        }
    }
    // Undoes the constructor in reverse: the characters' records, then the clip, the avatar and
    // last the humanoid that the avatar was built from.
    ~HumanoidFrameSetup()
    {
        for (Character& c : characters)
        {
            skeleton::DestroySkeletonPose(c.global, allocator);
            animation::DestroyAvatarOutput(c.output, allocator);
            animation::DestroyAvatarWorkspace(c.workspace, allocator);
            animation::DestroyClipOutput(c.values, allocator);
            animation::DestroyClipMemory(c.memory, allocator);
        }
        clip.Destroy();
        animation::DestroyAvatarConstant(avatar, allocator);
        humanoid.Destroy();
    }
    // The clip time and input of character i at frame f.
    animation::ClipMuscleInput Input(int i, int f) const
    {
        animation::ClipMuscleInput in;
        // The time is in clip lengths: frames / 60 gives seconds, and the clip lasts 2 s, so 120
        // frames make one round. Each character is 0.01 frame ahead of the one before, which keeps
        // them from sampling identical times: frame 60 of character 50 gives 60.5 / 120, about
        // 0.504.
        in.m_Time = (float(f) + 0.01F * float(i)) / 60.0F / 2.0F;
        // Exactly one frame earlier, as 1/60 s is 1/120 of the 2 s clip. For character 0 at frame
        // 0 this is negative.
        in.m_PreviousTime = in.m_Time - 1.0F / 120.0F;
        return in;
    }
};

void BM_HumanoidFrame(benchmark::State& state)
{
    HumanoidFrameSetup s;
    const human::Human* h = s.humanoid.human;
    EngineAllocationCount count;
    size_t allocations = 0;
    int frame = 0;
    for (auto _ : state)
    {
        count.Start();
        for (int i = 0; i < HumanoidFrameSetup::kCharacters; i++)
        {
            HumanoidFrameSetup::Character& c = s.characters[size_t(i)];
            const animation::ClipMuscleInput in = s.Input(i, frame);
            // The previous time is evaluated before the current one. Both use the same clip
            // memory, so this order keeps time running forward within a frame and leaves the
            // memory at the current time.
            animation::EvaluateClipMusclePrevTime(*s.clip.constant, in, c.motion, *c.memory);
            // Turns clip lengths back into seconds for the plain clip evaluation; 0.25 becomes 0.5
            // s.
            animation::ClipInput at{in.m_Time * 2.0F};
            animation::EvaluateClip(s.clip.clip, &at, c.memory, c.values);
            // Works on the curve values the call above has just left in c.values, so it can't be
            // moved ahead of it.
            animation::EvaluateClipMuscle(*s.clip.constant, in, c.values->m_Values, c.motion, c.pose, *c.memory);
            human::RetargetTo(h, &c.pose, nullptr, math::trsIdentity(), &c.out, c.workspace->m_BodyPose, c.workspace->m_BodyPoseGlobal);
            // Brings the global pose in line with the local body pose before the solver is given
            // the two together.
            skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), c.workspace->m_BodyPose, c.workspace->m_BodyPoseGlobal);
            // The targets are written after RetargetTo, because c.out is what that call fills in;
            // set earlier, they could be overwritten.
            c.out.m_LookAtPosition = math::float4(0.5F, 1.6F, 2.0F, 0.0F);
            c.out.m_LookAtWeight = math::float4(0.5F, 0.5F, 1.0F, 1.0F);
            for (human::HumanGoal& g : c.out.m_GoalArray)
            {
                // Full weight on position, rotation and hint makes the solver work on all four
                // limbs for each character, so the frame has its full cost. The hint lies 0.3
                // above and 0.3 in front of the goal: for a goal at (0, 0.5, 0.1) it is (0, 0.8,
                // 0.4).
                g.m_WeightT = g.m_WeightR = g.m_HintWeightT = 1.0F;
                g.m_HintT = g.m_X.t + math::float4(0.0F, 0.3F, 0.3F, 0.0F);
            }
            human::FullBodySolve(h, &c.out, c.workspace->m_BodyPose, c.workspace->m_BodyPoseGlobal, c.workspace->m_BodyPoseScratch,
                                 &c.workspace->m_Limbs);
            // Runs last, as it produces the character's output from the workspace that the solver
            // has just changed.
            animation::EvaluateAvatarEnd(s.avatar, &c.input, c.output, &c.avatarMemory, c.workspace);
            // Reading one number of the final pose makes the result count as used. Index 1 needs a
            // skeleton of at least two nodes.
            benchmark::DoNotOptimize(c.output->m_SkeletonPose->m_X[1].q[3]);
        }
        allocations += count.Stop();
        // Moves the clip on for the next iteration. The floor benchmark counts its frames in the
        // same way, so both sample the same times.
        frame++;
    }
    // Items are characters, 100 per iteration, so the reported rate is per character, while the
    // allocation counter is per frame of 100.
    state.SetItemsProcessed(int64_t(state.iterations()) * HumanoidFrameSetup::kCharacters);
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_HumanoidFrame)->Unit(benchmark::kMicrosecond);

void BM_HumanoidFrameClipAndGlobalFloor(benchmark::State& state)
{
    HumanoidFrameSetup s;
    int frame = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < HumanoidFrameSetup::kCharacters; i++)
        {
            HumanoidFrameSetup::Character& c = s.characters[size_t(i)];
            animation::ClipInput at{s.Input(i, frame).m_Time * 2.0F};
            animation::EvaluateClip(s.clip.clip, &at, c.memory, c.values);
            // Takes the humanoid's unchanging local pose, so the clip's values don't reach the
            // skeleton here. Each character has its own result to write to, as in the full frame.
            skeleton::SkeletonPoseComputeGlobal(s.humanoid.skeleton, s.humanoid.localPose, c.global);
            benchmark::DoNotOptimize(c.global->m_X[1].q[3]);
        }
        frame++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * HumanoidFrameSetup::kCharacters);
}
BENCHMARK(BM_HumanoidFrameClipAndGlobalFloor)->Unit(benchmark::kMicrosecond);
}
