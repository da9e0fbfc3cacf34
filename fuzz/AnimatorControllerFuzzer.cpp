// A stored AnimatorController read into a fresh controller through the
// streamed or the safe reader (its own tree may carry old state and
// blend-node versions), woken (clip links, binding set), asked for its
// behaviours, and used as the source of a one-clip controller.
//
// The first byte is the mode: bit 0 the other byte order; bit 1 the safe
// reader (else the streamed one); bit 7 a stored tree follows and is read
// instead. The rest is the controller's bytes. Whatever the bytes, nothing
// reads or writes outside what the controller holds, and a constant the
// controller answers for has passed its checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr;
    if (!s_Started)
        return 0;
    static AnimationClip* s_Clip = NewFuzzObject<AnimationClip>();
    FuzzTreeInput input;
    if (!input.Read(data, size, FuzzObjectTree<AnimatorController>()))
        return 0;
    const bool safe = input.Safe();
    AnimatorController* controller = NewFuzzObject<AnimatorController>();
    FuzzReadObject(*controller, input.bytes, *input.tree, safe, input.swap);
    controller->CheckConsistency();
    controller->AwakeFromLoad(kDidLoadFromDisk);
    anivora::animation::ControllerConstant* constant = controller->GetAsset();
    if (constant != nullptr && !anivora::animation::ValidateControllerConstant(*constant, "fuzz"))
        abort();
    (void)controller->GetBehaviours(nullptr);
    StateRange range;
    for (const auto& entry : controller->GetStateMachineBehaviourVectorDescription().m_StateMachineBehaviourRanges)
        (void)controller->GetStateMachineBehaviourVectorDescription().Find(entry.first, range);
    for (const auto& entry : controller->GetTOS())
        (void)controller->StringFromID(entry.first);
    anivora::memory::ChainedAllocator allocator;
    anivora::animation::ControllerConstant* custom = RuntimeAnimatorController::BuildCustomController(*s_Clip, constant, allocator);
    if (custom != nullptr && !anivora::animation::ValidateControllerConstant(*custom, "fuzz custom"))
        abort();
    RuntimeAnimatorController::DestroyCustomController(custom, allocator);
    controller->MainThreadCleanup();
    DestroySingleObject(controller);
    return 0;
}
