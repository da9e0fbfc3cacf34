/*
 * Lets a skinned mesh follow an Animator that has no transform hierarchy, by reading bones
 * straight from the animated skeleton pose. Bone path hashes are first resolved to skeleton node
 * indices through the Avatar. A task holding such node indices is later turned into one matrix per
 * bone, optionally relative to a root node and combined with the mesh's bind poses. The indices
 * are tied to the skeleton they were looked up in, so the matrix step tests them again against the
 * pose it gets. The fence of the Animator is exposed for callers that must order their work with
 * the pose.
 */
#include "Runtime/Animation/AnivoraAnimation.h"
#include <cstring>
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/skeleton/Skeleton.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Utilities/LogAssert.h"

namespace KorviEngine
{
namespace Animation
{
    // Succeeds only if every hash is found. It stops at the first miss, so after a false result
    // outIndices may be partly filled and must not be used.
    bool AnivoraAnimation::PathHashesToIndices(Korvi::Component& component, const uint32_t* pathHashes, int count, uint16_t* outIndices)
    {
        Animator* animator = dynamic_cast<Animator*>(&component);
        if (animator == nullptr || animator->GetHasTransformHierarchy())
            return false;
        Avatar* avatar = animator->GetAvatar();
        const anivora::animation::AvatarConstant* constant = avatar != nullptr ? avatar->GetAsset() : nullptr;
        const anivora::skeleton::Skeleton* skeleton = constant != nullptr ? constant->m_AvatarSkeleton.Get() : nullptr;
        if (skeleton == nullptr)
            return false;
        for (int i = 0; i < count; i++)
        {
            const int32_t node = anivora::skeleton::SkeletonFindNode(skeleton, pathHashes[i]);
            // Stored before the test below, so a node of -1 leaves 65535 in the failing slot.
            outIndices[i] = uint16_t(node);
            if (node < 0)
            {
                DebugStringToFile(Format("The input bones do not match the skeleton of the Avatar(%s).\nPlease check if the Avatar is generated in "
                                         "optimized mode, or if the Avatar is valid for the attached SkinnedMeshRenderer.",
                                         avatar != nullptr ? avatar->GetName() : "NULL")
                                      .c_str(),
                                  0, __FILE__, __LINE__, kError, avatar != nullptr ? avatar->GetInstanceID() : 0);
                return false;
            }
        }
        return true;
    }

    // The pointer leads to the Animator's own fence, so it must not outlive the component; it is
    // null when the component is not an Animator.
    JobFence* AnivoraAnimation::GetReadWriteGlobalSpaceSkeletonPoseFence(Korvi::Component& component)
    {
        Animator* animator = dynamic_cast<Animator*>(&component);
        return animator != nullptr ? &animator->GetJobFence() : nullptr;
    }

    void AnivoraAnimation::RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding)
    {
        // The full qualification is needed: the bare name would find this member first and call
        // itself without end.
        KorviEngine::Animation::RegisterIAnimationBinding(classID, customType, binding);
    }
}
}

namespace
{
    Matrix4x4f AffineToMatrix(const math::affineX& x)
    {
        float m[16];
        math::affineXToMatrix4x4(x, m);
        Matrix4x4f out;
        std::memcpy(out.m_Data, m, sizeof(m));
        return out;
    }
}

// Consumes the task: with or without a pose, it drops the task's reference on the mesh data and
// deletes the task, so the caller must not touch it afterwards.
void DoCalculateAnimatorSkinMatrices(void* data)
{
    PROFILER_AUTO(gMeshSkinningCalculateSkinningMatricesMarker, nullptr);
    CalculateSkinMatricesTask* task = static_cast<CalculateSkinMatricesTask*>(data);
    if (task == nullptr)
        return;
    Animator* animator = task->animator != nullptr ? dynamic_cast<Animator*>(task->animator) : nullptr;
    Quaternionf rootRotation = Quaternionf::identity();
    const anivora::skeleton::SkeletonPoseT<math::affineX>* pose =
        animator != nullptr ? animator->GetGlobalSpaceSkeletonPose(task->rootIndex, rootRotation) : nullptr;
    if (pose == nullptr)
    {
        ErrorString("no animated pose. thread failure.");
        for (int i = 0; i < task->boneCount; i++)
            task->outPoses[i].SetIdentity();
    }
    else
    {
        // The bone list was mapped before a later SetAvatar or Rebind may
        // have given the animator a smaller skeleton: every index is checked
        // against the pose (a bone out of range gets identity, a root out of
        // range no root correction).
        Matrix4x4f inverseRoot;
        inverseRoot.SetIdentity();
        if (task->rootIndex >= 0 && uint32_t(task->rootIndex) < pose->m_Count)
        {
            // Negating x, y and z inverts a unit quaternion. The root's scale is not undone. With
            // an unrotated root at (5,0,0) the correction moves by (-5,0,0), so a bone at (7,0,0)
            // lands at (2,0,0).
            const Quaternionf inverse(-rootRotation.x, -rootRotation.y, -rootRotation.z, rootRotation.w);
            float t[4];
            std::memcpy(t, &pose->m_X[task->rootIndex].t, sizeof(t));
            const Vector3f moved = RotateVectorByQuat(inverse, Vector3f(t[0], t[1], t[2]));
            inverseRoot.SetTRS(-moved, inverse, Vector3f::one);
        }
        // Bind poses are used only if there is one for each bone. A negative boneCount is clamped
        // to 0 because the cast to size_t would make it huge.
        const Matrix4x4f* bindPoses =
            task->bindPoseOwner != nullptr && task->bindPoseOwner->m_Skinning.m_BindPose.size() >= size_t(task->boneCount > 0 ? task->boneCount : 0)
                ? task->bindPoseOwner->m_Skinning.m_BindPose.data()
                : nullptr;
        for (int i = 0; i < task->boneCount; i++)
        {
            const uint32_t node = task->bones[i];
            if (node >= pose->m_Count)
            {
                task->outPoses[i].SetIdentity();
                continue;
            }
            const Matrix4x4f p = AffineToMatrix(pose->m_X[node]);
            // poseOnly takes precedence over the mesh data: neither root correction nor bind pose
            // is applied.
            if (task->poseOnly)
                task->outPoses[i] = p;
            else if (task->bindPoseOwner == nullptr)
                MultiplyMatrices3x4(inverseRoot, p, task->outPoses[i]);
            else
            {
                Matrix4x4f rooted;
                MultiplyMatrices3x4(inverseRoot, p, rooted);
                if (bindPoses != nullptr)
                    MultiplyMatrices3x4(rooted, bindPoses[i], task->outPoses[i]);
                else
                    task->outPoses[i] = rooted;
            }
        }
        animator->FreeGlobalSpaceSkeletonPose(pose);
    }
    // Comes after the loop because bindPoses points into this object's storage.
    if (task->bindPoseOwner != nullptr)
        task->bindPoseOwner->Release(kMemVertexData);
    KORVI_DELETE(task, kMemTempJobAlloc);
}
