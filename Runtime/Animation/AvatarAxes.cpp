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
    math::Axes* FindBoneAxes(anivora::animation::AvatarConstant* constant, int bone)
    {
        if (constant == nullptr || !constant->isHuman())
            return nullptr;
        const int node = HumanTrait::GetBoneId(constant, bone);
        anivora::skeleton::Skeleton* skeleton = constant->m_Human->m_Skeleton.Get();
        if (node < 0 || skeleton == nullptr || node >= skeleton->m_Count)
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

const math::Axes* Avatar::GetBoneAxes(int bone) const
{
    return FindBoneAxes(IsValid() ? m_Avatar : nullptr, bone);
}

float Avatar::GetAxisLength(int bone) const
{
    const math::Axes* axes = FindBoneAxes(IsValid() ? m_Avatar : nullptr, bone);
    return axes != nullptr ? axes->m_Length : 0.0F;
}

Vector3f Avatar::GetLimitSign(int bone) const
{
    const math::Axes* axes = FindBoneAxes(IsValid() ? m_Avatar : nullptr, bone);
    if (axes == nullptr)
        return Vector3f(1.0F, 1.0F, 1.0F);
    return Vector3f(axes->m_Sgn[0], axes->m_Sgn[1], axes->m_Sgn[2]);
}

Quaternionf Avatar::GetPreRotation(int bone) const
{
    const math::Axes* axes = FindBoneAxes(IsValid() ? m_Avatar : nullptr, bone);
    return axes != nullptr ? AxesSafeNormalized(axes->m_PreQ) : Quaternionf::identity();
}

Quaternionf Avatar::GetPostRotation(int bone) const
{
    const math::Axes* axes = FindBoneAxes(IsValid() ? m_Avatar : nullptr, bone);
    return axes != nullptr ? AxesSafeNormalized(axes->m_PostQ) : Quaternionf::identity();
}

Quaternionf Avatar::GetZYRoll(int bone, const Vector3f& muscles) const
{
    const math::Axes* axes = FindBoneAxes(IsValid() ? m_Avatar : nullptr, bone);
    if (axes == nullptr)
        return Quaternionf::identity();
    // The twist applied first, then the swing about z and y, whatever the
    // record's own type: the frame the script-facing muscle handles use.
    const math::_float3 t = math::DoFToHalfAngleTangent(*axes, math::float3(muscles.x, muscles.y, muscles.z));
    const math::_float4 q = math::float4(t[0], t[1] + t[0] * t[2], t[2] - t[0] * t[1], 1.0F);
    return AxesSafeNormalized(math::quatNormalizeSafe(q));
}

Quaternionf Avatar::GetZYPostQ(int bone, const Quaternionf& parentRotation, const Quaternionf& rotation) const
{
    const math::Axes* axes = FindBoneAxes(IsValid() ? m_Avatar : nullptr, bone);
    if (axes == nullptr)
        return Quaternionf::identity();
    const math::_float4 parent = AxesInputFloat4(parentRotation);
    const math::_float4 local = math::quatNormalizeSafe(math::quatMul(math::quatConj(parent), AxesInputFloat4(rotation)));
    math::_float3 dof = math::QuatToDoF(*axes, local);
    // Dropping the twist: with x at 0 every tangent type reduces to the
    // plain swing (0, ty, tz, 1), the Euler type to Rz * Ry.
    dof = math::float3(0.0F, dof[1], dof[2]);
    const math::_float4 boneRotation = math::DoFToQuat(*axes, dof);
    return AxesSafeNormalized(math::quatNormalizeSafe(math::quatMul(math::quatMul(parent, boneRotation), axes->m_PostQ)));
}

void Avatar::SetMuscleMinMax(int muscle, float min, float max)
{
    const int bone = HumanTrait::BoneFromMuscle(muscle);
    math::Axes* axes = FindBoneAxes(IsValid() ? m_Avatar : nullptr, bone);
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
