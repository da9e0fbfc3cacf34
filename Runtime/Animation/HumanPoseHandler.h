#pragma once
// Reads the humanoid pose of a live hierarchy, or poses the hierarchy from
// one, without an Animator: body position, body rotation and 60 muscle
// values (52 body muscles, then the first four finger degrees of freedom
// of the left and of the right hand) on one side, the transforms bound
// under a root on the other, through the animation core's retargeting.
//
// The handler checks its avatar and root when it is made and on every call:
// the avatar is held by reference and its current constant compared with
// the one the bindings were made for (made again when it changed, refused
// when the avatar or root is gone or no longer humanoid). A handler that
// cannot work is inert: get answers zeros, set changes nothing, each with
// one error. Muscle arrays shorter than kMuscleCount are refused the same
// way; entries past it are never touched. Main thread only.
#include "Runtime/Animation/AnimatorGenericBindings.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"

class Avatar;
class Transform;

class HumanPoseHandler
{
public:
    enum { kBodyMuscleCount = 52, kFingerMusclesPerHand = 4, kMuscleCount = kBodyMuscleCount + 2 * kFingerMusclesPerHand };

    HumanPoseHandler(Avatar* avatar, Transform* root);
    virtual ~HumanPoseHandler();
    HumanPoseHandler(const HumanPoseHandler&) = delete;
    HumanPoseHandler& operator=(const HumanPoseHandler&) = delete;

    // Whether the last check found a working avatar and root.
    bool IsValid() const { return m_Constant != nullptr; }

    // muscles holds muscleCount floats; only the first kMuscleCount are written.
    bool GetHumanPose(Vector3f& bodyPosition, Quaternionf& bodyRotation, float* muscles, size_t muscleCount);
    bool SetHumanPose(const Vector3f& bodyPosition, const Quaternionf& bodyRotation, const float* muscles, size_t muscleCount);

private:
    // The constant the bindings are for, made again when the avatar's has
    // changed; null (with the reason logged) when it cannot work.
    const anivora::animation::AvatarConstant* Current(const char* operation);
    bool Bind(const anivora::animation::AvatarConstant* constant, Transform& root);
    void Unbind();

    anivora::memory::AnivoraAllocator m_Allocator;
    PPtr<Avatar> m_Avatar;
    PPtr<Transform> m_Root;
    const anivora::animation::AvatarConstant* m_Constant = nullptr;
    const anivora::animation::AvatarConstant* m_BoundConstant = nullptr;
    KorviEngine::Animation::AvatarBindingConstant* m_Binding = nullptr;
    anivora::skeleton::SkeletonPose* m_AvatarPose = nullptr;
    anivora::skeleton::SkeletonPose* m_AvatarPoseGlobal = nullptr;
    enum { kHumanPoseCount = 5 };
    anivora::skeleton::SkeletonPose* m_HumanPose[kHumanPoseCount] = {};
};
