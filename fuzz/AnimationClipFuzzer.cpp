// A stored AnimationClip (versions 4 to 6, with or without a muscle clip)
// read into a fresh clip through the streamed or the safe reader, woken,
// asked for its range and length, its events fired over a window and its
// curves sampled three times: the legacy curves and, when the read kept
// one, the muscle clip through the animation core.
//
// The first byte is the mode: bit 0 the other byte order; bit 1 the safe
// reader (else the streamed one); bit 7 a stored tree follows and is read
// instead (older versions of the form come this way). The rest is the
// clip's bytes. Whatever the bytes, nothing reads or writes outside what
// the clip holds, and a muscle clip that is kept has passed its checks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/anivora/animation/Clip.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    int64_t s_Fired = 0;
    int64_t s_MostFirings = 0;
    bool CountFiring(AnimationEvent&, Korvi::Component&, AnimationState*, AnimatorStateInfo*, AnimatorClipInfo*)
    {
        // A clip can ask for many loops: the window walk is bounded (each
        // event once a loop, over at most the window's last loops), check it.
        if (++s_Fired > s_MostFirings)
            abort();
        return true;
    }

    template<class Records>
    void SampleCurves(const Records& records, float time)
    {
        for (const auto& record : records)
            (void)record.curve.Evaluate(time);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr;
    if (!s_Started)
        return 0;
    FuzzTreeInput input;
    if (!input.Read(data, size, FuzzObjectTree<AnimationClip>()))
        return 0;
    const bool safe = input.Safe();
    AnimationClip* clip = NewFuzzObject<AnimationClip>();
    FuzzReadObject(*clip, input.bytes, *input.tree, safe, input.swap);
    clip->AwakeFromLoad(kDidLoadFromDisk);
    const std::pair<float, float> range = clip->GetRange();
    (void)clip->GetLength();
    AnimationClipStats stats;
    clip->GetStats(stats);

    GameObject& holder = CreateGameObject("Fuzz", "Transform", nullptr);
    SetFireEventFunctionForTests(&CountFiring);
    s_Fired = 0;
    // Two windows, each over one loop more than the limit at most.
    s_MostFirings = 2 * (AnimationClip::kMaxEventCyclesPerWindow + 1) * int64_t(std::max<size_t>(clip->GetEvents().size(), 1));
    const float from = std::isfinite(range.first) ? range.first - 0.5F : 0.0F;
    const float to = std::isfinite(range.second) ? range.second * 3.0F + 1.0F : 1.0F;
    clip->FireAnimationEvents(from, to, holder.GetComponentAtIndex(0), nullptr, nullptr, false);
    clip->FireAnimationEvents(to, from, holder.GetComponentAtIndex(0), nullptr, nullptr, true);
    SetFireEventFunctionForTests(nullptr);

    anivora::animation::ClipMuscleConstant* muscle = clip->GetRuntimeAsset();
    if (muscle != nullptr && !anivora::animation::ValidateClipMuscleConstant(*muscle, "fuzz"))
        abort();
    anivora::memory::AnivoraAllocator scratch(kMemTempAlloc);
    anivora::animation::ClipMemory* memory = nullptr;
    anivora::animation::ClipOutput* output = nullptr;
    if (muscle != nullptr)
    {
        memory = anivora::animation::CreateClipMemory(muscle->m_Clip.Get(), scratch);
        output = anivora::animation::CreateClipOutput(muscle->m_Clip.Get(), scratch);
    }
    const float times[3] = {from, 0.5F * (from + to), to};
    for (float t : times)
    {
        SampleCurves(clip->GetRotationCurves(), t);
        SampleCurves(clip->GetPositionCurves(), t);
        SampleCurves(clip->GetScaleCurves(), t);
        SampleCurves(clip->GetEulerCurves(), t);
        SampleCurves(clip->GetFloatCurves(), t);
        if (memory != nullptr && output != nullptr)
        {
            anivora::animation::ClipInput in;
            in.m_Time = t;
            anivora::animation::EvaluateClip(muscle->m_Clip.Get(), &in, memory, output);
        }
    }
    anivora::animation::DestroyClipOutput(output, scratch);
    anivora::animation::DestroyClipMemory(memory, scratch);
    DestroyObjectHighLevel(&holder, true);
    DestroySingleObject(clip);
    return 0;
}
