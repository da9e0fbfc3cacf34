/*
 * Names the muscle-curve slots, hashes the names into identifiers, and finds for a slot its value
 * in a pose and its bit in a body mask. InitializeMuscleClipTables writes the names group by
 * group, then derives the identifiers from them; the name and identifier lookups read that shared
 * table and need the build to have run. The value and mask functions do without the table: they
 * test the group starts in ascending order and turn the slot into an offset within its group.
 * Naming, values and masks therefore depend on one slot layout and must change together.
 */
#include "Runtime/anivora/animation/MuscleClipTables.h"
#include <algorithm>
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/basic_string.h"

namespace anivora
{
namespace animation
{
namespace
{
    // The names are indexed by slot. The identifiers are in identifier order after the build, so a
    // position there is not a slot; the entry's index member is.
    struct Tables
    {
        basic_string<128> names[kMuscleCurveCount];
        MuscleIndexId ids[kMuscleCurveCount];
    };
    // Made on first use, so that the module start may build it before or
    // after the statics of other units.
    Tables& GetTables()
    {
        static Tables tables;
        return tables;
    }

    // With first 14 and the base LeftFoot, slots 14 to 20 become LeftFootT.x to LeftFootQ.w.
    // Assigning before appending replaces an older name, so the build can be repeated.
    void NameTransform(basic_string<128>* gNames, int32_t first, const char* base)
    {
        static const char* const kLanes[kTransformCurveCount] = {"T.x", "T.y", "T.z", "Q.x", "Q.y", "Q.z", "Q.w"};
        for (int32_t k = 0; k < kTransformCurveCount; k++)
            gNames[first + k].assign(base).append(kLanes[k]);
    }
}

    void InitializeMuscleClipTables()
    {
        basic_string<128>* gNames = GetTables().names;
        MuscleIndexId* gIds = GetTables().ids;
        NameTransform(gNames, kMotionStart, "Motion");
        NameTransform(gNames, kRootStart, "Root");
        for (int32_t g = 0; g < human::kGoalCount; g++)
            NameTransform(gNames, kGoalStart + g * kTransformCurveCount, human::BoneName(uint32_t(human::GoalBone(g))));
        for (int32_t m = 0; m < human::kMuscleCount; m++)
            gNames[kMuscleStart + m].assign(human::MuscleName(uint32_t(m)));
        for (int32_t side = 0; side < 2; side++)
            for (int32_t f = 0; f < hand::kFingerCount; f++)
                for (int32_t d = 0; d < hand::kFingerDoFCount; d++)
                    gNames[(side == 0 ? kLeftHandStart : kRightHandStart) + f * hand::kFingerDoFCount + d]
                        .assign(side == 0 ? "LeftHand." : "RightHand.")
                        .append(hand::FingerName(uint32_t(f)))
                        .append(".")
                        .append(hand::FingerDoFName(uint32_t(d)));
        static const char* const kAxes[3] = {".x", ".y", ".z"};
        for (int32_t t = 0; t < human::kTDoFCount; t++)
            for (int32_t k = 0; k < 3; k++)
                gNames[kTDoFStart + t * 3 + k].assign(human::BoneName(uint32_t(human::BoneFromTDoF(t)))).append("TDOF").append(kAxes[k]);

        // Must follow all the naming above, since each identifier is the hash of the finished
        // name.
        for (uint32_t i = 0; i < kMuscleCurveCount; i++)
            gIds[i] = MuscleIndexId{i, crc32(gNames[i].c_str())};
        std::sort(gIds, gIds + kMuscleCurveCount, [](const MuscleIndexId& a, const MuscleIndexId& b) { return a.id < b.id; });
    }

    const char* GetMuscleCurveName(int32_t slot) { return GetTables().names[slot].c_str(); }

    // Scans every entry, so the result does not depend on the sort order; the slot comes from the
    // entry, not from its position.
    int32_t FindMuscleIndex(uint32_t id)
    {
        for (const MuscleIndexId& entry : GetTables().ids)
            if (entry.id == id)
                return int32_t(entry.index);
        return -1;
    }

    int32_t GetMuscleCurveTQIndex(int32_t slot)
    {
        // The remainder is the lane because the transform groups start at 0, 7, 14 and so on, all
        // multiples of seven: slot 20 gives 6, the rotation's w.
        return slot >= 0 && slot < kMuscleStart ? slot % kTransformCurveCount : -1;
    }

    float GetXformCurveValue(const math::trsX& x, int32_t lane)
    {
        if (lane >= 0 && lane < 3)
            return x.t[lane];
        if (lane >= 3 && lane < kTransformCurveCount)
            return x.q[lane - 3];
        return 0.0F;
    }

    float GetVectorCurveValue(const math::_float3& v, int32_t lane)
    {
        return lane >= 0 && lane < 3 ? v[lane] : 0.0F;
    }

    float GetMuscleCurveValue(const human::HumanPose& pose, const math::trsX& motionX, int32_t slot)
    {
        // This test keeps the array indices below in range, and each later branch relies on the
        // ones before it having ruled out the lower groups.
        if (slot < 0 || slot >= kMuscleCurveCount)
            return 0.0F;
        if (slot < kRootStart)
            return GetXformCurveValue(motionX, slot);
        if (slot < kGoalStart)
            return GetXformCurveValue(pose.m_RootX, slot - kRootStart);
        // Slot 41 is 27 past the goal start: 27 / 7 = 3 picks the fourth goal, 27 % 7 = 6 its
        // rotation w.
        if (slot < kMuscleStart)
            return GetXformCurveValue(pose.m_GoalArray[(slot - kGoalStart) / kTransformCurveCount].m_X, (slot - kGoalStart) % kTransformCurveCount);
        if (slot < kLeftHandStart)
            return pose.m_DoFArray[slot - kMuscleStart];
        if (slot < kRightHandStart)
            return pose.m_LeftHandPose.m_DoFArray[slot - kLeftHandStart];
        if (slot < kTDoFStart)
            return pose.m_RightHandPose.m_DoFArray[slot - kRightHandStart];
        return GetVectorCurveValue(pose.m_TDoFArray[(slot - kTDoFStart) / 3], (slot - kTDoFStart) % 3);
    }

    bool GetMuscleCurveInMask(const human::HumanPoseMask& mask, int32_t slot)
    {
        if (slot < 0 || slot >= kMuscleCurveCount)
            return false;
        if (slot < kRootStart)
            return true;
        if (slot < kGoalStart)
            return mask.test(human::kMaskRootIndex);
        // The seven slots of a goal share one bit, while each muscle below has its own and a whole
        // hand has one.
        if (slot < kMuscleStart)
            return mask.test(uint32_t(human::kMaskGoalStartIndex + (slot - kGoalStart) / kTransformCurveCount));
        if (slot < kLeftHandStart)
            return mask.test(uint32_t(slot - kMuscleStart + human::kMaskDoFStartIndex));
        if (slot < kRightHandStart)
            return mask.test(human::kMaskLeftHand);
        if (slot < kTDoFStart)
            return mask.test(human::kMaskRightHand);
        // Three lanes share a bit: slot 154 is 20 past the start, and 20 / 3 = 6 picks the seventh
        // translation.
        return mask.test(uint32_t(human::kMaskTDoFStartIndex + (slot - kTDoFStart) / 3));
    }
}
}
