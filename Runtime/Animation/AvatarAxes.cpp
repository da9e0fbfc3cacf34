// The avatar's per-bone axes records as script values: the lookup through
// the human's skeleton, the defaults for a bone without a record, and the
// muscle <-> rotation conversions of the animation core.
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/anivora/human/Human.h"
#include "Runtime/anivora/math/AxesDoF.h"

namespace
{
    // Degrees to radians as the muscle limits are given.
    const float kDegreesToRadians = 0.017453292F;

    // The axes record of a humanoid bone: bone -> human skeleton node ->
    // axes index; null wherever the chain breaks (every index checked, the
    // constant may come from a stored file).
    // (GetBoneId answers -1 for an avatar without a human.)
    math::Axes* FindBoneAxes(anivora::animation::AvatarConstant* constant, int bone)
    {
        const int node = HumanTrait::GetBoneId(constant, bone);
        if (node < 0)
            return nullptr;
        anivora::skeleton::Skeleton* skeleton = constant->m_Human->m_Skeleton.Get();
        if (skeleton == nullptr || node >= skeleton->m_Count)
            return nullptr;
        const int32_t axes = skeleton->m_Node[node].m_AxesId;
        if (axes < 0 || uint32_t(axes) >= skeleton->m_AxesCount)
            return nullptr;
        return &skeleton->m_AxesArray[axes];
    }

    math::_float4 AxesInputFloat4(const Quaternionf& q) { return math::float4(q.x, q.y, q.z, q.w); }
    Quaternionf AxesResultQuaternion(math::_float4 q) { return Quaternionf(q[0], q[1], q[2], q[3]); }
    Quaternionf AxesSafeNormalized(math::_float4 q) { return AxesResultQuaternion(math::quatNormalizeSafe(q)); }
}

void Avatar::FindBoneAxesRecords()
{
    static_assert(int(kAxesBoneCount) == int(HumanTrait::kBoneCount), "one entry per humanoid bone");
    for (int bone = 0; bone < kAxesBoneCount; bone++)
        m_BoneAxes[bone] = FindBoneAxes(IsValid() ? m_Avatar : nullptr, bone);
}

float Avatar::GetAxisLength(int bone) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    return axes != nullptr ? axes->m_Length : 0.0F;
}

Vector3f Avatar::GetLimitSign(int bone) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    if (axes == nullptr)
        return Vector3f(1.0F, 1.0F, 1.0F);
    return Vector3f(axes->m_Sgn[0], axes->m_Sgn[1], axes->m_Sgn[2]);
}

Quaternionf Avatar::GetPreRotation(int bone) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    return axes != nullptr ? AxesSafeNormalized(axes->m_PreQ) : Quaternionf::identity();
}

Quaternionf Avatar::GetPostRotation(int bone) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    return axes != nullptr ? AxesSafeNormalized(axes->m_PostQ) : Quaternionf::identity();
}

Quaternionf Avatar::GetZYRoll(int bone, const Vector3f& muscles) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    if (axes == nullptr)
        return Quaternionf::identity();
    // The twist applied first, then the swing about z and y, whatever the
    // record's own type: the frame the script-facing muscle handles use.
    return AxesResultQuaternion(math::ZYRollQuat(*axes, muscles.x, muscles.y, muscles.z));
}

Quaternionf Avatar::GetZYPostQ(int bone, const Quaternionf& parentRotation, const Quaternionf& rotation) const
{
    const math::Axes* axes = GetBoneAxes(bone);
    if (axes == nullptr)
        return Quaternionf::identity();
    return AxesResultQuaternion(math::ZYPostQ(*axes, AxesInputFloat4(parentRotation), AxesInputFloat4(rotation)));
}

void Avatar::SetMuscleMinMax(int muscle, float min, float max)
{
    const int bone = HumanTrait::BoneFromMuscle(muscle);
    math::Axes* axes = unsigned(bone) < unsigned(kAxesBoneCount) ? m_BoneAxes[bone] : nullptr;
    if (axes == nullptr)
        return;
    for (int dof = 0; dof < 3; dof++)
    {
        if (HumanTrait::MuscleFromBone(bone, dof) != muscle)
            continue;
        axes->m_Limit.m_Min.v[dof] = min * kDegreesToRadians;
        axes->m_Limit.m_Max.v[dof] = max * kDegreesToRadians;
        return;
    }
}
