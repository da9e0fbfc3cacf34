/*
 * Puts particles in drawing order by sorting small index and key records, then moving the
 * particles themselves once. Sort has GenerateSortIndices fill the records, IntroSortParticles
 * order them descending by key, and permutes the storage only if some record left its place. Keys
 * are float bits compared as unsigned integers, which orders them correctly only while all keys of
 * one sort share a sign: distances are kept below zero and ages at zero or above.
 */
#include "Runtime/ParticleSystem/ParticleSystemSort.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
    const ProfilerInformation gParticleSortMarker("ParticleSystem.Sort");
    enum { kInsertionSortThreshold = 16 };
    // Distances are kept strictly negative, so that a particle behind the
    // camera (whose distance would be positive) sorts after every one in front.
    const float kMaxDistanceKey = -1.1920929e-7F;

    // Among negative floats the larger magnitude has the larger bits: -10 is 0xC1200000 and -1 is
    // 0xBF800000. The descending sort therefore puts the farther particle first.
    uint32_t FloatBits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    // The comparison is strict, so records with equal keys don't pass each other here.
    void InsertionSort(ParticleSort* first, ParticleSort* last)
    {
        for (ParticleSort* i = first + 1; i < last; ++i)
        {
            const ParticleSort value = *i;
            ParticleSort* j = i;
            for (; j > first && CompareValue(value, *(j - 1)); --j)
                *j = *(j - 1);
            *j = value;
        }
    }

    // Leaves ranges of up to 16 records unsorted for the caller's insertion sort. depth limits the
    // partition rounds; once it is used up, a heap sort finishes the range, which bounds the cost
    // for unfavourable input.
    void IntroSortLoop(ParticleSort* first, ParticleSort* last, int depth)
    {
        while (last - first > kInsertionSortThreshold)
        {
            if (depth == 0)
            {
                std::make_heap(first, last, CompareValue);
                std::sort_heap(first, last, CompareValue);
                return;
            }
            --depth;
            // Median of three as the pivot, then a Hoare partition.
            ParticleSort* middle = first + (last - first) / 2;
            // The three swaps order copies, not the array, and leave the median in b. The pivot's
            // key occurs in the range, which stops both scans below from running out of it.
            ParticleSort a = *first, b = *middle, c = *(last - 1);
            if (CompareValue(b, a)) std::swap(a, b);
            if (CompareValue(c, b)) std::swap(b, c);
            if (CompareValue(b, a)) std::swap(a, b);
            const ParticleSort pivot = b;
            ParticleSort* lo = first;
            ParticleSort* hi = last - 1;
            for (;;)
            {
                while (CompareValue(*lo, pivot)) ++lo;
                while (CompareValue(pivot, *hi)) --hi;
                if (lo >= hi)
                    break;
                std::swap(*lo, *hi);
                ++lo;
                --hi;
            }
            // Both parts are non-empty because a median of three can't be the sole last record.
            // The right part is sorted by recursion and the left by the next pass of the loop.
            IntroSortLoop(hi + 1, last, depth);
            last = hi + 1;
        }
    }
}

void GenerateSortIndices(ParticleSort* out, const Matrix4x4f& simulationToCamera, const ParticleSystemParticles& particles, int mode)
{
    const size_t count = particles.array_size();
    if (mode == kParticleSortByDistance)
    {
        // The camera plane: the normalised third row of the matrix.
        Vector3f normal(simulationToCamera.Get(2, 0), simulationToCamera.Get(2, 1), simulationToCamera.Get(2, 2));
        const float length = Magnitude(normal);
        // A matrix whose third row is zero gets the z axis instead of a division by zero.
        normal = length > 0.0F ? normal / length : Vector3f(0, 0, 1);
        Matrix4x4f cameraToSimulation;
        Matrix4x4f::Invert_General3D(simulationToCamera, cameraToSimulation);
        const Vector3f cameraPosition = cameraToSimulation.MultiplyPoint3(Vector3f::zero);
        // Makes each key the signed depth from the camera. With the normal along z and the camera
        // at z = 10, distance is -10: a particle at z = 4 gets -6, one at z = 12 gets 2 and is
        // clamped.
        const float distance = -Dot(normal, cameraPosition);
        for (size_t i = 0; i < count; ++i)
        {
            float key = Dot(normal, particles.position.xyz(i)) + distance;
            // NaN too ends at the clamp.
            if (!(key <= kMaxDistanceKey))
                key = kMaxDistanceKey;
            out[i].index = uint32_t(i);
            out[i].key = FloatBits(key);
        }
        return;
    }
    // For this mode an age of 90 gives key 10 and an age of 10 gives key 90, so the oldest
    // particle ends up last in storage.
    const bool oldestInFront = mode == kParticleSortOldestInFront;
    for (size_t i = 0; i < count; ++i)
    {
        const float age = particles.agePercent[i];
        out[i].index = uint32_t(i);
        // Ages are 0 to 100, whose bits order as the values do.
        out[i].key = FloatBits(std::max(0.0F, oldestInFront ? 100.0F - age : age));
    }
}

void IntroSortParticles(ParticleSort* records, size_t count)
{
    if (count < 2)
        return;
    // For 1000 records the loop counts 9, which allows 18 partition rounds.
    int depth = 0;
    for (size_t n = count; n > 1; n >>= 1)
        ++depth;
    // depth is floor(log2 count); the ranges left below the threshold are
    // finished by one insertion sort over the whole.
    IntroSortLoop(records, records + count, 2 * depth);
    InsertionSort(records, records + count);
}

bool Sort(const Matrix4x4f& simulationToCamera, ParticleSystemParticles& particles, int mode)
{
    const size_t count = particles.array_size();
    if (mode == kParticleSortNone || count < 2)
        return false;
    PROFILER_AUTO(gParticleSortMarker, nullptr);
    dynamic_array<ParticleSort> records(kMemTempAlloc);
    records.resize_uninitialized(count + 2);
    GenerateSortIndices(records.data(), simulationToCamera, particles, mode);
    IntroSortParticles(records.data(), count);
    bool moved = false;
    // Stops at the first displaced record. If there is none, the storage is already in order and
    // the costlier permutation is skipped.
    for (size_t i = 0; i < count && !moved; ++i)
        moved = records[i].index != i;
    if (!moved)
        return false;
    // The sorted order as source indices; each channel is then permuted in place.
    dynamic_array<uint32_t> source(kMemTempAlloc);
    // source[i] names the particle that ends up in slot i: with 2, 0, 1, slot 0 receives particle
    // 2.
    source.resize_uninitialized(count);
    for (size_t i = 0; i < count; ++i)
        source[i] = records[i].index;
    dynamic_array<uint8_t> done(kMemTempAlloc);
    done.resize_uninitialized(count);
    particles.element_permute(source.data(), count, done.data());
    return true;
}
