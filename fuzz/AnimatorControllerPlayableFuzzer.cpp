// A stored AnimatorController (read as the controller fuzzer reads it) run
// by a controller playable: the graph it builds, a parameter set and read
// by an id taken from the bytes, a jump to a state so named, ten frames of
// deltas taken from the bytes (some negative, zero or huge), each followed
// by an evaluation of the tree, the queries of every layer, and the
// recorder hooks. Whatever the bytes, nothing reads or writes outside the
// data, and the playable is initialized only on a constant that passed its
// checks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/Director/ControllerPlayableTestSupport.h"
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    uint32_t Word(const uint8_t* data, size_t size, size_t at)
    {
        uint32_t word = 0;
        for (size_t i = 0; i < 4 && size > 0; i++)
            word |= uint32_t(data[(at + i) % size]) << (8 * i);
        return word;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr;
    if (!s_Started)
        return 0;
    FuzzTreeInput input;
    if (!input.Read(data, size, FuzzObjectTree<AnimatorController>()))
        return 0;
    const bool safe = input.Safe();
    AnimatorController* controller = NewFuzzObject<AnimatorController>();
    FuzzReadObject(*controller, input.bytes, *input.tree, safe, input.swap);
    controller->AwakeFromLoad(kDidLoadFromDisk);

    AnimatorControllerPlayable* playable = new AnimatorControllerPlayable();
    playable->SetAnimatorController(controller);
    if (playable->IsInitialized() && !anivora::animation::ValidateControllerConstant(*playable->GetMemory().constant, "fuzz"))
        abort();
    const int id = int(Word(data, size, size / 2));
    float f = 0.0F;
    playable->ValidateParameterID(playable->SetFloat(id, 0.5F), id);
    (void)playable->GetFloat(id, f);
    (void)playable->SetTrigger(id);
    playable->GotoState(-1, id, 0.25F, 0.1F, 0.0F);
    playable->GotoStateInFixedTime(0, int(Word(data, size, 3)), -INFINITY, 0.0F, 0.0F);

    const KorviEngine::Animation::AnimationSetBindings* bindings = controller->GetAnimationSetBindings();
    const anivora::animation::AnimationSet* set = bindings != nullptr ? bindings->animationSet : nullptr;
    anivora::memory::ChainedAllocator allocator;
    AnimationPlayableEvaluationConstant constant;
    anivora::ValueArrayConstant* layout =
        set != nullptr && set->m_ValueLayout != nullptr ? nullptr : anivora::CreateValueArrayConstant(anivora::kValueTypeFloat, 1, allocator);
    constant.m_ValueLayout = layout != nullptr ? layout : set->m_ValueLayout;
    anivora::ValueArray* defaults = anivora::CreateValueArray(constant.m_ValueLayout, allocator);
    anivora::animation::AnimationNodeState* state = anivora::animation::CreateAnimationNodeState(*constant.m_ValueLayout, false, false, true, allocator);
    constant.m_DefaultValues = defaults;
    if (set != nullptr)
    {
        constant.m_ClipBindings = set->m_ClipEntries;
        constant.m_ClipBindingCount = set->m_ClipCount;
    }
    FrameData frame;
    for (int i = 0; i < 10; i++)
    {
        float delta;
        const uint32_t bits = Word(data, size, size_t(i) * 4 + 1);
        std::memcpy(&delta, &bits, sizeof(delta));
        if (i % 3 == 0)
            delta = float(bits % 200) / 1000.0F;  // mostly ordinary frames
        frame.frameId++;
        frame.previousTime = frame.currentTime;
        frame.currentTime.time = frame.previousTime.time + double(delta);
        playable->PrepareFrame(frame, nullptr, true);
        if (state != nullptr && defaults != nullptr)
            controller_test::EvaluateTree(*playable, constant, state);
    }
    for (int layer = -1; layer <= playable->GetLayerCount(); layer++)
    {
        AnimatorStateInfo info;
        AnimatorTransitionInfo transition;
        dynamic_array<AnimatorClipInfo> clips(kMemTempAlloc);
        (void)playable->GetAnimatorStateInfo(layer, layer & 3, info);
        (void)playable->GetAnimatorTransitionInfo(layer, transition);
        (void)playable->GetAnimatorClipInfo(layer, (layer & 1) != 0, clips);
        (void)playable->GetAnimatorStateName(layer, true);
        (void)playable->GetLayerWeight(layer);
        (void)playable->IsInTransition(layer);
    }
    (void)playable->GetParameters();
    playable->PrepareForPlayback(allocator);
    playable->PrepareFrame(frame, nullptr, false);

    anivora::animation::DestroyAnimationNodeState(state, allocator);
    anivora::DestroyValueArray(defaults, allocator);
    anivora::DestroyValueArrayConstant(layout, allocator);
    playable->DeallocateResourcesRecursive();
    delete playable;
    controller->MainThreadCleanup();
    DestroySingleObject(controller);
    return 0;
}
