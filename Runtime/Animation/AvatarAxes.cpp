// The humanoid avatar's per-bone axis records as scripts see them: lookups
// through the human skeleton, and the conversions between muscle values
// and rotations that the animation core's retargeting uses
// (Runtime/anivora/math/AxesDoF.h).
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/anivora/math/AxesDoF.h"

namespace
{
    const float kDegreesToRadians = 0.017453292F;

    Quaternionf AxesToQuaternion(math::_float4 q) { return Quaternionf(q[0], q[1], q[2], q[3]); }
    math::_float4 QuaternionToAxesFloat4(const Quaternionf& q) { return math::float4(q.x, q.y, q.z, q.w); }
}

const math::Axes* Avatar::GetBoneAxes(int bone) const
{
    const anivora::animation::AvatarConstant* avatar = GetAsset();
    const int node = HumanTrait::GetBoneId(avatar, bone);
    if (node < 0 || avatar->m_Human.IsNull() || avatar->m_Human->m_Skeleton.IsNull())
        return nullptr;
    const anivora::skeleton::Skeleton& skeleton = *avatar->m_Human->m_Skeleton;
    if (node >= skeleton.m_Count)
        return nullptr;
    const int32_t axes = skeleton.m_Node[node].m_AxesId;
    if (axes < 0 || uint32_t(axes) >= skeleton.m_AxesCount)
        return nullptr;
    return &skeleton.m_AxesArray[axes];
}

float Avatar::GetAxisLength(int bone) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    return axes != nullptr ? axes->m_Length : 0.0F;
}

Vector3f Avatar::GetLimitSign(int bone) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    return axes != nullptr ? Vector3f(axes->m_Sgn[0], axes->m_Sgn[1], axes->m_Sgn[2]) : Vector3f(1.0F, 1.0F, 1.0F);
}

Quaternionf Avatar::GetPreRotation(int bone) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    return axes != nullptr ? AxesToQuaternion(math::quatNormalizeSafe(axes->m_PreQ)) : Quaternionf(0.0F, 0.0F, 0.0F, 1.0F);
}

Quaternionf Avatar::GetPostRotation(int bone) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    return axes != nullptr ? AxesToQuaternion(math::quatNormalizeSafe(axes->m_PostQ)) : Quaternionf(0.0F, 0.0F, 0.0F, 1.0F);
}

Quaternionf Avatar::GetZYRoll(int bone, const Vector3f& muscles) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    if (axes == nullptr)
        return Quaternionf(0.0F, 0.0F, 0.0F, 1.0F);
    // The twist-first form in the muscle frame itself: no pre- or post-rotation.
    math::Axes frame = *axes;
    frame.m_PreQ = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
    frame.m_PostQ = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
    frame.m_Type = math::kAxesTwistFirst;
    return AxesToQuaternion(math::DoFToQuat(frame, math::float3(muscles.x, muscles.y, muscles.z)));
}

Quaternionf Avatar::GetZYPostQ(int bone, const Quaternionf& parentRotation, const Quaternionf& rotation) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    if (axes == nullptr)
        return Quaternionf(0.0F, 0.0F, 0.0F, 1.0F);
    const math::_float4 parent = QuaternionToAxesFloat4(parentRotation);
    const math::_float4 local = math::quatNormalizeSafe(math::quatMul(math::quatConj(parent), QuaternionToAxesFloat4(rotation)));
    const math::_float3 dof = math::QuatToDoF(*axes, local);
    // Without its twist the swing alone goes back through the record.
    const math::_float4 swing = math::DoFToQuat(*axes, math::float3(0.0F, dof[1], dof[2]));
    return AxesToQuaternion(math::quatNormalizeSafe(math::quatMul(math::quatMul(parent, swing), axes->m_PostQ)));
}

void Avatar::SetMuscleMinMax(int muscle, float min, float max)
{
    const int bone = HumanTrait::BoneFromMuscle(muscle);
    math::Axes* axes = const_cast<math::Axes*>(GetBoneAxes(bone));
    if (axes == nullptr)
        return;
    for (int lane = 0; lane < 3; lane++)
    {
        if (HumanTrait::MuscleFromBone(bone, lane) != muscle)
            continue;
        axes->m_Limit.m_Min.v[lane] = min * kDegreesToRadians;
        axes->m_Limit.m_Max.v[lane] = max * kDegreesToRadians;
        return;
    }
}
