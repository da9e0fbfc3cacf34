#pragma once
// Muscle clips built in code for tests and benchmarks: a dense clip with
// one curve per chosen slot, sampled from a function of (slot, time) at a
// fixed rate over [0, duration], then set up as the clip builder does it
// (CreateClipMuscleConstant, the slot indices, then the precomputation).
// Made on the allocator given; Destroy gives both records back.
#include <functional>
#include <vector>
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/ClipMuscle.h"

namespace anivora
{
namespace test
{
    struct MuscleClip
    {
        memory::Allocator* allocator = nullptr;
        animation::Clip* clip = nullptr;
        animation::ClipMuscleConstant* constant = nullptr;
        void Destroy()
        {
            if (allocator == nullptr)
                return;
            animation::DestroyClipMuscleConstant(constant, *allocator);
            animation::DestroyClip(clip, *allocator);
            allocator = nullptr;
        }
    };

    inline MuscleClip MakeMuscleClip(memory::Allocator& allocator, const std::vector<int32_t>& slots,
                                     const std::function<float(int32_t slot, float time)>& value, float duration = 2.0F,
                                     float sampleRate = 30.0F, bool loop = false)
    {
        MuscleClip m;
        m.allocator = &allocator;
        m.clip = animation::CreateClipSimple(uint32_t(slots.size()), allocator);
        animation::DenseClip& dense = m.clip->m_DenseClip;
        const int32_t frames = int32_t(duration * sampleRate + 0.5F) + 1;
        dense.m_FrameCount = frames;
        dense.m_CurveCount = uint32_t(slots.size());
        dense.m_SampleRate = sampleRate;
        dense.m_BeginTime = 0.0F;
        dense.m_SampleArraySize = uint32_t(frames) * uint32_t(slots.size());
        AllocateLinkedArray(dense.m_SampleArray, dense.m_SampleArraySize, 0.0F, 4, allocator);
        for (int32_t f = 0; f < frames; f++)
            for (size_t c = 0; c < slots.size(); c++)
                dense.m_SampleArray[size_t(f) * slots.size() + c] = value(slots[c], float(f) / sampleRate);
        m.constant = animation::CreateClipMuscleConstant(m.clip, allocator);
        for (size_t c = 0; c < slots.size(); c++)
            m.constant->m_IndexArray[slots[c]] = int32_t(c);
        m.constant->m_StartTime = 0.0F;
        m.constant->m_StopTime = duration;
        m.constant->m_LoopTime = loop;
        animation::InitClipMuscleDeltaPose(*m.constant);
        animation::InitClipMuscleDeltaValues(*m.constant);
        return m;
    }
}
}
