/*
 * Reads a humanoid's transforms as a body position, a body rotation and an array of muscle values,
 * and writes such a pose back. Each operation starts with Current, which checks the avatar and the
 * root and rebinds when the avatar's constant has changed. Reading goes from transforms to avatar
 * pose to human pose to muscles; writing takes the opposite way. Both work in the same scratch
 * poses owned by the handler, so calls on one handler must not overlap.
 */
#include "Runtime/Animation/HumanPoseHandler.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/AvatarEvaluation.h"
#include "Runtime/anivora/human/HumanRetarget.h"

namespace anim = anivora::animation;
namespace skel = anivora::skeleton;
namespace hum = anivora::human;
using KorviEngine::Animation::AvatarBindingConstant;

namespace
{
    // The avatar node that carries the human skeleton's root, or -1.
    int32_t HumanRootNode(const anim::AvatarConstant& constant, const skel::SkeletonPose& avatarPose)
    {
        // Entry 0 of the index array names the avatar node for human node 0. An empty array, a
        // negative entry or one beyond the pose gives -1, and the caller then leaves the root as
        // copied.
        if (constant.m_HumanSkeletonIndexCount == 0 || constant.m_HumanSkeletonIndexArray.IsNull())
            return -1;
        const int32_t c = constant.m_HumanSkeletonIndexArray[0];
        return c >= 0 && uint32_t(c) < avatarPose.m_Count ? c : -1;
    }
}

HumanPoseHandler::HumanPoseHandler(Avatar* avatar, Transform* root) : m_Allocator(kMemAnimation), m_Avatar(avatar), m_Root(root)
{
    // Binds right away, but a failure here is not final: each later call runs Current again and
    // can still succeed.
    m_Constant = Current("HumanPoseHandler");
}

HumanPoseHandler::~HumanPoseHandler() { Unbind(); }

bool HumanPoseHandler::Bind(const anim::AvatarConstant* constant, Transform& root)
{
    // May return false with only some of the allocations made; Current then calls Unbind to
    // release them.
    m_Binding = KorviEngine::Animation::CreateAvatarBindingConstant(root, constant, m_Allocator);
    if (m_Binding == nullptr)
        return false;
    const skel::Skeleton* avatarSkeleton = constant->m_AvatarSkeleton.Get();
    const skel::Skeleton* humanSkeleton = constant->m_Human->m_Skeleton.Get();
    m_AvatarPose = skel::CreateSkeletonPose<math::trsX>(avatarSkeleton, m_Allocator);
    m_AvatarPoseGlobal = skel::CreateSkeletonPose<math::trsX>(avatarSkeleton, m_Allocator);
    bool made = m_AvatarPose != nullptr && m_AvatarPoseGlobal != nullptr;
    // The loop goes on after a failed allocation, so each slot is assigned a result before the
    // failure is reported.
    for (skel::SkeletonPose*& pose : m_HumanPose)
    {
        pose = skel::CreateSkeletonPose<math::trsX>(humanSkeleton, m_Allocator);
        made = made && pose != nullptr;
    }
    if (!made)
        return false;
    // Nodes no transform drives read as the avatar's reference pose.
    skel::SkeletonPoseCopy(constant->m_AvatarSkeletonPose.Get(), m_AvatarPose);
    // Set last, so a binding that was only half made is never taken for a current one.
    m_BoundConstant = constant;
    return true;
}

void HumanPoseHandler::Unbind()
{
    // The pointers are reset as they are released because Current runs this twice when Bind fails;
    // without that, the second run would release the same memory again.
    if (m_Binding != nullptr)
    {
        KorviEngine::Animation::DestroyAvatarBindingConstant(m_Binding, m_Allocator);
        m_Binding = nullptr;
    }
    skel::DestroySkeletonPose(m_AvatarPose, m_Allocator);
    skel::DestroySkeletonPose(m_AvatarPoseGlobal, m_Allocator);
    m_AvatarPose = m_AvatarPoseGlobal = nullptr;
    for (skel::SkeletonPose*& pose : m_HumanPose)
    {
        skel::DestroySkeletonPose(pose, m_Allocator);
        pose = nullptr;
    }
    m_BoundConstant = nullptr;
}

// Returns the constant to work with, or null after logging why, with operation as the message's
// prefix. After a non-null result the binding and the scratch poses exist and belong to that
// constant.
const anim::AvatarConstant* HumanPoseHandler::Current(const char* operation)
{
    Avatar* avatar = m_Avatar;
    Transform* root = m_Root;
    const anim::AvatarConstant* constant = avatar != nullptr ? avatar->GetAsset() : nullptr;
    if (avatar == nullptr || root == nullptr)
    {
        ErrorStringMsg("%s: the avatar or the root transform is missing", operation);
        constant = nullptr;
    }
    else if (constant == nullptr || !constant->isHuman() || constant->m_AvatarSkeleton.IsNull())
    {
        ErrorStringMsg("%s: avatar '%s' is not a valid humanoid avatar", operation, avatar->GetName());
        constant = nullptr;
    }
    else if (constant != m_BoundConstant)
    {
        // The avatar took a new constant (or this is the first call): the
        // old bindings and poses were for the old one.
        Unbind();
        if (!Bind(constant, *root))
        {
            ErrorStringMsg("%s: no memory to bind avatar '%s'", operation, avatar->GetName());
            Unbind();
            constant = nullptr;
        }
    }
    // Any failure also drops the old binding, so nothing stays bound to an avatar or root that is
    // no longer usable. The next successful call binds from scratch.
    if (constant == nullptr)
        Unbind();
    m_Constant = constant;
    return constant;
}

bool HumanPoseHandler::GetHumanPose(Vector3f& bodyPosition, Quaternionf& bodyRotation, float* muscles, size_t muscleCount)
{
    // The outputs get neutral values before the checks, so a failed call still leaves a defined
    // pose. The muscles are cleared only once the array is known to be large enough.
    bodyPosition = Vector3f(0.0F, 0.0F, 0.0F);
    bodyRotation = Quaternionf::identity();
    if (muscles == nullptr || muscleCount < size_t(kMuscleCount))
    {
        ErrorStringMsg("HumanPoseHandler.GetHumanPose: the muscle array needs at least %d entries", int(kMuscleCount));
        return false;
    }
    for (int i = 0; i < kMuscleCount; i++)
        muscles[i] = 0.0F;
    const anim::AvatarConstant* constant = Current("HumanPoseHandler.GetHumanPose");
    if (constant == nullptr)
        return false;
    const hum::Human* human = constant->m_Human.Get();
    const skel::Skeleton* avatarSkeleton = constant->m_AvatarSkeleton.Get();
    // Has to follow Current, which may have replaced m_AvatarPose.
    const int32_t c = HumanRootNode(*constant, *m_AvatarPose);

    KorviEngine::Animation::GetHumanTransformPropertyValues(*m_Binding, *m_AvatarPose);
    skel::SkeletonPose* humanPose = m_HumanPose[0];
    skel::SkeletonPoseCopy(avatarSkeleton, m_AvatarPose, human->m_Skeleton.Get(), humanPose);
    if (c >= 0 && humanPose->m_Count > 0)
    {
        // The copied root is relative to its parent in the avatar, but the human skeleton has no
        // nodes above it, so the global transform takes its place. With an unrotated, unscaled
        // parent at height 1 and the root at local height 0.5, the human root must read 1.5.
        skel::SkeletonPoseComputeGlobal(avatarSkeleton, m_AvatarPose, m_AvatarPoseGlobal, c, 0);
        humanPose->m_X[0] = m_AvatarPoseGlobal->m_X[c];
    }
    hum::HumanPose pose;
    // Slot 0 holds the input pose; slots 1 to 4 are passed as separate work poses.
    hum::RetargetFrom(human, humanPose, &pose, m_HumanPose[1], m_HumanPose[2], m_HumanPose[3], m_HumanPose[4], nullptr);

    const math::trsX& rootX = pose.m_RootX;
    bodyPosition = Vector3f(rootX.t[0], rootX.t[1], rootX.t[2]);
    const math::_float4 q = math::quatNormalizeSafe(rootX.q);
    bodyRotation = Quaternionf(q[0], q[1], q[2], q[3]);
    for (int i = 0; i < kBodyMuscleCount; i++)
        muscles[i] = pose.m_DoFArray[i];
    // Muscles are laid out as body, left hand, right hand. SetHumanPose reads the same layout, so
    // the two must change together.
    for (int i = 0; i < kFingerMusclesPerHand; i++)
    {
        muscles[kBodyMuscleCount + i] = pose.m_LeftHandPose.m_DoFArray[i];
        muscles[kBodyMuscleCount + kFingerMusclesPerHand + i] = pose.m_RightHandPose.m_DoFArray[i];
    }
    return true;
}

bool HumanPoseHandler::SetHumanPose(const Vector3f& bodyPosition, const Quaternionf& bodyRotation, const float* muscles, size_t muscleCount)
{
    if (muscles == nullptr || muscleCount < size_t(kMuscleCount))
    {
        ErrorStringMsg("HumanPoseHandler.SetHumanPose: the muscle array needs at least %d entries", int(kMuscleCount));
        return false;
    }
    const anim::AvatarConstant* constant = Current("HumanPoseHandler.SetHumanPose");
    if (constant == nullptr)
        return false;
    // Not null here, since Current returns a constant only when the root exists.
    Transform& root = *static_cast<Transform*>(m_Root);
    const hum::Human* human = constant->m_Human.Get();

    // The root's world transform is handed to both conversion steps below, so the body pose is
    // placed relative to where the root stands now.
    math::trsX rootX;
    const Vector3f position = root.GetPosition();
    const Quaternionf rotation = root.GetRotation();
    const Vector3f scale = root.GetWorldScaleLossy();
    rootX.t = math::float4(position.x, position.y, position.z, 0.0F);
    rootX.q = math::float4(rotation.x, rotation.y, rotation.z, rotation.w);
    rootX.s = math::float4(scale.x, scale.y, scale.z, 1.0F);

    hum::HumanPose pose;
    pose.m_RootX.t = math::float4(bodyPosition.x, bodyPosition.y, bodyPosition.z, 0.0F);
    pose.m_RootX.q = math::float4(bodyRotation.x, bodyRotation.y, bodyRotation.z, bodyRotation.w);
    // The body pose carries no scale of its own; the character's scale enters through rootX.
    pose.m_RootX.s = math::float4(1.0F, 1.0F, 1.0F, 1.0F);
    for (int i = 0; i < kBodyMuscleCount; i++)
        pose.m_DoFArray[i] = muscles[i];
    for (int i = 0; i < kFingerMusclesPerHand; i++)
    {
        pose.m_LeftHandPose.m_DoFArray[i] = muscles[kBodyMuscleCount + i];
        pose.m_RightHandPose.m_DoFArray[i] = muscles[kBodyMuscleCount + kFingerMusclesPerHand + i];
    }
    hum::HumanPose out;
    hum::RetargetTo(human, &pose, nullptr, rootX, &out, m_HumanPose[0], m_HumanPose[1]);
    // The retargeted pose is taken from slot 0 and copied over slot 1, which is then converted to
    // the avatar's skeleton with slot 2 as a further work pose.
    skel::SkeletonPoseCopy(m_HumanPose[0], m_HumanPose[1]);
    anim::HumanPoseToAvatarPose(constant, m_HumanPose[1], m_HumanPose[2], rootX, m_AvatarPose);

    KorviEngine::Animation::SetHumanTransformPropertyValues(*m_Binding, *m_AvatarPose, true);
    // Sent once, after the transforms have been written, so that listeners see the finished pose.
    root.SendTransformChangedToModifiedTransforms();
    return true;
}
