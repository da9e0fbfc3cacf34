#pragma once
// The baseline of the audio units that pass a block through: a memcpy of
// the block from one buffer into another, as the units copy it.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

inline void RunBlockCopyBaseline(benchmark::State& state, const std::vector<float>& in)
{
    std::vector<float> out(in.size());
    // The block's size known only at run time, as the unit knows it: a
    // constant size would let the compiler copy inline instead of calling memcpy.
    size_t bytes = in.size() * sizeof(float);
    benchmark::DoNotOptimize(bytes);
    for (auto _ : state)
    {
        memcpy(out.data(), in.data(), bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
