// The animation assets, side by side with their baselines in one run:
// - 10^6 small allocations (16 to 64 bytes) on the chained allocator and its
//   Reset, against malloc/free of the same sizes and against
//   std::pmr::monotonic_buffer_resource with its release;
// - reading a 1 MB muscle clip (dense samples) with the streamed reader in
//   the native and the swapped byte order, against a memcpy of its bytes;
// - a GetRange hit on a clip of 500 curves, against reading a field.
// Quote the ratios against the baselines of the same run; the machine is
// shared: pin the program to a core (taskset) and repeat interleaved.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"

namespace
{
    const int kAllocations = 1000000;

    size_t SmallSize(int i) { return 16 + size_t(i * 7 % 49); }

    bool StartEngineOnce()
    {
        static const bool started = (RuntimeInitialize(), InitializeEngineNoGraphics());
        return started;
    }
}

static void BM_ChainedAllocatorSmallAllocations(benchmark::State& state)
{
    anivora::memory::ChainedAllocator allocator;
    for (auto _ : state)
    {
        for (int i = 0; i < kAllocations; i++)
            benchmark::DoNotOptimize(allocator.Allocate(SmallSize(i), 8));
        allocator.Reset();
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_ChainedAllocatorSmallAllocations)->Unit(benchmark::kMillisecond);

static void BM_MallocFreeSmallAllocations(benchmark::State& state)
{
    std::vector<void*> blocks(kAllocations);
    for (auto _ : state)
    {
        for (int i = 0; i < kAllocations; i++)
            blocks[size_t(i)] = std::malloc(SmallSize(i));
        benchmark::DoNotOptimize(blocks.data());
        for (int i = 0; i < kAllocations; i++)
            std::free(blocks[size_t(i)]);
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_MallocFreeSmallAllocations)->Unit(benchmark::kMillisecond);

static void BM_MonotonicBufferSmallAllocations(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::pmr::monotonic_buffer_resource resource(4096);
        for (int i = 0; i < kAllocations; i++)
            benchmark::DoNotOptimize(resource.allocate(SmallSize(i), 8));
        resource.release();
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_MonotonicBufferSmallAllocations)->Unit(benchmark::kMillisecond);

namespace
{
    // A muscle clip of about 1 MB: 256 dense curves of 1024 frames.
    dynamic_array<uint8_t>& MuscleClipBytes(bool swap)
    {
        static dynamic_array<uint8_t>* s_Bytes[2] = {nullptr, nullptr};
        dynamic_array<uint8_t>*& bytes = s_Bytes[swap ? 1 : 0];
        if (bytes == nullptr)
        {
            anivora::memory::ChainedAllocator allocator;
            std::vector<int32_t> slots;
            for (int32_t s = 0; s < 256; s++)
                slots.push_back(s % 155);
            anivora::test::MuscleClip m =
                anivora::test::MakeMuscleClip(allocator, slots, [](int32_t slot, float t) { return float(slot) * t; }, 1023.0F / 30.0F);
            for (int32_t& index : m.constant->m_IndexArray)
                index = -1;
            bytes = new dynamic_array<uint8_t>(swap ? WriteToBytes<true>(*m.constant)
                                                     : WriteToBytes<false>(*m.constant));
        }
        return *bytes;
    }

    template<bool kSwap>
    void ReadMuscleClip(benchmark::State& state)
    {
        dynamic_array<uint8_t>& bytes = MuscleClipBytes(kSwap);
        anivora::memory::ChainedAllocator allocator;
        for (auto _ : state)
        {
            allocator.Reserve(bytes.size() + 4096);
            anivora::animation::ClipMuscleConstant* constant = allocator.Construct<anivora::animation::ClipMuscleConstant>(8);
            anivora::test::ReadStreamed<kSwap>(bytes, *constant, allocator);
            benchmark::DoNotOptimize(constant);
            allocator.Reset();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    }
}

static void BM_ReadMuscleClipNative(benchmark::State& state) { ReadMuscleClip<false>(state); }
BENCHMARK(BM_ReadMuscleClipNative)->Unit(benchmark::kMicrosecond);

static void BM_ReadMuscleClipSwapped(benchmark::State& state) { ReadMuscleClip<true>(state); }
BENCHMARK(BM_ReadMuscleClipSwapped)->Unit(benchmark::kMicrosecond);

static void BM_ReadMuscleClipMemcpyBaseline(benchmark::State& state)
{
    dynamic_array<uint8_t>& bytes = MuscleClipBytes(false);
    std::vector<uint8_t> out(bytes.size());
    size_t size = bytes.size();
    benchmark::DoNotOptimize(size);
    for (auto _ : state)
    {
        std::memcpy(out.data(), bytes.data(), size);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadMuscleClipMemcpyBaseline)->Unit(benchmark::kMicrosecond);

namespace
{
    AnimationClip* ClipOf500Curves()
    {
        static AnimationClip* s_Clip = nullptr;
        if (s_Clip == nullptr && StartEngineOnce())
        {
            s_Clip = static_cast<AnimationClip*>(Object::Produce(74, 0, kMemBaseObject, kCreateObjectDefault));
            s_Clip->SetLegacy(true);
            for (int i = 0; i < 500; i++)
            {
                AnimationCurve curve;
                curve.AddKey(AnimationCurve::Keyframe(0.0F, 0.0F));
                curve.AddKey(AnimationCurve::Keyframe(1.0F + float(i) * 0.01F, 1.0F));
                s_Clip->AddFloatCurve(curve, "", 114, "value");
            }
            s_Clip->ClipWasModified();
            s_Clip->GetRange();
        }
        return s_Clip;
    }
}

static void BM_ClipGetRangeHit(benchmark::State& state)
{
    AnimationClip* clip = ClipOf500Curves();
    if (clip == nullptr)
    {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(clip->GetRange());
}
BENCHMARK(BM_ClipGetRangeHit);

static void BM_ClipFieldReadBaseline(benchmark::State& state)
{
    AnimationClip* clip = ClipOf500Curves();
    if (clip == nullptr)
    {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(clip);
        benchmark::DoNotOptimize(clip->GetSampleRate());
    }
}
BENCHMARK(BM_ClipFieldReadBaseline);
