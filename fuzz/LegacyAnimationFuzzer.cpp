// A stored legacy Animation component (versions 1 to 3) or a stored
// AnimatorOverrideController read into a fresh object through the streamed
// or the safe reader. The component then gets two fixture clips, is woken
// and updated once (and once more after a cross-fade); the controller is
// woken over a fixture base, asked for its clips and its set, and walked
// for its effective controller. The bytes after the object's also go
// through the curve binder's material attribute parser and, as a curve
// identity, through a bind against the fixture hierarchy.
//
// The first byte is the mode: bit 0 the other byte order; bit 1 the safe
// reader (else the streamed one); bit 2 the override controller (else the
// component); bit 7 a stored tree follows and is read instead (the
// component's older versions come this way). Whatever the bytes, nothing
// reads or writes outside what the objects hold, and stored culling and
// wrap values come out as ones the component knows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationBinder.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    AnimationClip* FixtureClip(const char* name, float to)
    {
        AnimationClip* clip = NewFuzzObject<AnimationClip>();
        clip->SetName(name);
        clip->SetLegacy(true);
        AnimationCurveVec3 curve;
        curve.AddKey(AnimationCurveVec3::Keyframe(0.0F, Vector3f(0, 0, 0)));
        curve.AddKey(AnimationCurveVec3::Keyframe(1.0F, Vector3f(0, to, 0)));
        clip->AddPositionCurve(curve, "");
        clip->ClipWasModified();
        return clip;
    }

    void FuzzComponent(const FuzzTreeInput& input, bool safe, const std::string& tail)
    {
        // Read into a free component (the stored owner link means nothing
        // here), then give its fields to one on a fixture hierarchy.
        Animation* stored = NewFuzzObject<Animation>();
        stored->Reset();
        dynamic_array<uint8_t> bytes(input.bytes);
        FuzzReadObject(*stored, bytes, *input.tree, safe, input.swap);
        if (stored->GetCullingType() != Animation::kCulling_AlwaysAnimate && stored->GetCullingType() != Animation::kCulling_BasedOnRenderers)
            abort();
        GameObject& go = CreateGameObject("Fuzz", "Transform", "Animation", nullptr);
        CreateGameObject("Arm", "Transform", nullptr).GetComponentTransform().SetParent(&go.GetComponentTransform(), Transform::kLocalPositionStays);
        Animation& animation = *go.QueryComponent<Animation>();
        animation.SetClips(stored->GetClips());
        animation.SetClip(stored->GetClip());
        animation.SetWrapMode(stored->GetWrapMode());
        animation.SetCullingType(stored->GetCullingType());
        animation.SetAnimatePhysics(stored->GetAnimatePhysics());
        animation.SetPlayAutomatically(stored->GetPlayAutomatically());
        DestroySingleObject(stored);
        AnimationClip* bob = FixtureClip("bob", 0.5F);
        AnimationClip* glow = FixtureClip("glow", 2.0F);
        animation.AddClip(*bob);
        animation.AddClip(*glow, "glow", 0, 30, true);
        if (static_cast<AnimationClip*>(animation.GetClip()) == nullptr)
            animation.SetClip(PPtr<AnimationClip>(bob));
        animation.AwakeFromLoad(kDidLoadFromDisk);
        animation.Play(Animation::kStopAll);
        animation.QueueCrossFade("glow", 0.3F, Animation::kCompleteOthers, Animation::kStopSameLayer);
        animation.UpdateAnimation(0.5);
        animation.CrossFade(tail.c_str(), 0.2F, 0);
        animation.UpdateAnimation(1.9);

        // The tail as a curve on the fixture hierarchy and as a material attribute.
        int materialIndex = 0, bindType = 0;
        (void)ParseMaterialCurveAttribute(tail.c_str(), materialIndex, bindType);
        CurveID id("Arm", 4, nullptr, tail.c_str(), 0);
        id.CalculateHash();
        BoundCurveDeprecated bound;
        if (GetAnimationBinder().BindCurve(id, bound, go.GetComponentTransform()))
            AnimationBinder::SetValueAwakeGeneric(bound);
        DestroyObjectHighLevel(&go, true);
        DestroySingleObject(bob);
        DestroySingleObject(glow);
    }

    void FuzzOverrideController(const FuzzTreeInput& input, bool safe)
    {
        AnimatorOverrideController* controller = NewFuzzObject<AnimatorOverrideController>();
        dynamic_array<uint8_t> bytes(input.bytes);
        FuzzReadObject(*controller, bytes, *input.tree, safe, input.swap);
        controller->AwakeFromLoad(kDidLoadFromDisk);
        (void)controller->GetAnimationClips();
        (void)controller->GetOverrideClips();
        (void)controller->GetAnimationSetBindings();
        (void)AnimatorOverrideController::GetEffectiveController(controller);
        controller->PerformOverrideClipListCleanup();
        controller->MainThreadCleanup();
        DestroySingleObject(controller);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr;
    if (!s_Started || size == 0)
        return 0;
    const bool controller = (data[0] & 4) != 0;
    FuzzTreeInput input;
    const bool read = controller ? input.Read(data, size, FuzzObjectTree<AnimatorOverrideController>())
                                 : input.Read(data, size, FuzzObjectTree<Animation>());
    if (!read)
        return 0;
    const bool safe = input.Safe();
    if (controller)
        FuzzOverrideController(input, safe);
    else
    {
        // The last few bytes double as an attribute string.
        const size_t tailLength = input.bytes.size() < 24 ? input.bytes.size() : 24;
        std::string tail(reinterpret_cast<const char*>(input.bytes.data()) + input.bytes.size() - tailLength, tailLength);
        tail = tail.c_str();
        FuzzComponent(input, safe, tail);
    }
    return 0;
}
