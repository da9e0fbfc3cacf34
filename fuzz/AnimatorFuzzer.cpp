// A stored Animator read through the streamed or the safe reader into an
// animator on a small rig (a root and the child its controller's clips
// move), given a two-state controller, woken and rebound, then run for
// three frames of the director's two passes with deltas taken from the
// bytes. Whatever the stored modes and flags, nothing reads or writes
// outside the animator's data, and modes read back within their ranges.
//
// The first byte is the mode: bit 0 the other byte order; bit 1 the safe
// reader (else the streamed one); bit 7 a stored tree follows and is read
// instead. The rest is the animator's bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/Director/ControllerPlayableTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Director/Core/PlayableController.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    float Bob(float t) { return 0.5F * std::sin(3.14159265F * t); }

    // Made once: the clips and the controller live as long as the process.
    AnimatorController* TwoStateController()
    {
        static AnimatorController* s_Controller = nullptr;
        if (s_Controller != nullptr)
            return s_Controller;
        AnimationClip* clips[2];
        for (int i = 0; i < 2; i++)
        {
            clips[i] = NewFuzzObject<AnimationClip>();
            controller_test::MakeCurveClip(*clips[i], i == 0 ? "A" : "B", &Bob, 1.0F);
        }
        s_Controller = NewFuzzObject<AnimatorController>();
        controller_test::BuildTwoStateController(*s_Controller, *clips[0], *clips[1], controller_test::kOneLayer, controller_test::kExitTime,
                                                 0.25F);
        return s_Controller;
    }

    float Delta(const uint8_t* data, size_t size, size_t at)
    {
        const uint8_t b = size > 0 ? data[at % size] : 0;
        // Zero, negative, ordinary and huge steps.
        switch (b & 3)
        {
            case 0: return 0.0F;
            case 1: return -float(b) / 255.0F;
            case 2: return float(b) / 1000.0F;
            default: return float(b) * 1000.0F;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr;
    if (!s_Started)
        return 0;
    FuzzTreeInput input;
    if (!input.Read(data, size, FuzzObjectTree<Animator>()))
        return 0;
    const bool safe = input.Safe();
    AnimatorController* controller = TwoStateController();

    GameObject& rig = CreateGameObject("Rig", "Transform", nullptr);
    GameObject& child = CreateGameObject("Dancer", "Transform", nullptr);
    child.GetComponentTransform().SetParent(&rig.GetComponentTransform(), Transform::kLocalPositionStays);
    Animator* animator = NewFuzzObject<Animator>();
    FuzzReadObject(*animator, input.bytes, *input.tree, safe, input.swap);
    if (animator->GetCullingMode() < 0 || animator->GetCullingMode() > 2 || animator->GetUpdateMode() < 0 || animator->GetUpdateMode() > 2)
        abort();
    // The stored references name nothing here: the rig's own assets instead.
    animator->SetStoredReferences(PPtr<Avatar>(), PPtr<RuntimeAnimatorController>(controller));
    GameObject::AddComponentInternal(rig, *animator);
    animator->AwakeFromLoad(kDidLoadFromDisk);
    animator->Rebind();
    if (animator->Prepare() && animator->GetControllerPlayable() != nullptr)
    {
        AnimatorControllerPlayable* root = animator->GetControllerPlayable();
        PlayableController director;
        dynamic_array<DirectorJob> jobs(kMemTempAlloc);
        jobs.push_back(DirectorJob{&director, animator, 0, root, 0});
        uint64_t hash = 0;
        for (size_t frame = 0; frame < 3; frame++)
        {
            director.Tick(Delta(data, size, frame * 7 + 1));
            director.PrepareFrame(root, hash);
            Animator::BatchedFKPass(jobs);
            Animator::BatchedIKPass(jobs);
        }
        animator->UpdateWithDelta(Delta(data, size, 5));
    }
    DestroyObjectHighLevel(&rig, true);
    return 0;
}
