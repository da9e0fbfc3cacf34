/*
 * Describes the humanoid body by constant tables of bones, muscles and goals, and ties them to the
 * nodes of a skeleton. A new human starts with no bone mapped; once its bone indices are filled
 * in, HumanAdjustMass can shift the masses of absent bones, and HumanSetupAxes derives the root,
 * the scale, the local reference pose and the axes records. The axis, muscle range and handle
 * functions then read those results. They index nodes without range checks, so a human read from
 * storage has to pass ValidateHuman first. The only shared state is two lookup tables, built on
 * first use and constant afterwards.
 */
#include "Runtime/anivora/human/Human.h"
#include <cmath>
#include <initializer_list>
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/human/HumanMeasures.h"
#include "Runtime/anivora/math/SetupAxesRow.h"
#include "Runtime/anivora/skeleton/SkeletonAxes.h"

namespace anivora
{
namespace human
{
namespace
{
    // One body bone. The mass is a relative weight that the Human constructor scales, and muscle
    // gives for each axis the index of the muscle that turns the bone about it.
    struct BoneRow
    {
        const char* name;
        bool required;
        float mass;
        int32_t muscle[3];  // x, y, z; -1 none
    };

    // The position of a row is its bone number, so the order has to agree with the bone enum and
    // with kAxesRows. Each muscle number from 0 to 51 occurs exactly once here, which MuscleTable
    // needs in order to invert the table. Optional bones are those the set-up and the mass
    // adjustment can do without.
    const BoneRow kBones[kLastBone] = {
        {"Hips", true, 12.0F, {-1, -1, -1}},
        {"LeftUpperLeg", true, 10.0F, {20, 19, 18}},
        {"RightUpperLeg", true, 10.0F, {28, 27, 26}},
        {"LeftLowerLeg", true, 4.0F, {22, -1, 21}},
        {"RightLowerLeg", true, 4.0F, {30, -1, 29}},
        {"LeftFoot", true, 0.8F, {-1, 24, 23}},
        {"RightFoot", true, 0.8F, {-1, 32, 31}},
        {"Spine", true, 2.5F, {2, 1, 0}},
        {"Chest", false, 24.0F, {5, 4, 3}},
        {"Neck", false, 1.0F, {8, 7, 6}},
        {"Head", true, 4.0F, {11, 10, 9}},
        {"LeftShoulder", false, 0.5F, {-1, 35, 34}},
        {"RightShoulder", false, 0.5F, {-1, 44, 43}},
        {"LeftUpperArm", true, 2.0F, {38, 37, 36}},
        {"RightUpperArm", true, 2.0F, {47, 46, 45}},
        {"LeftLowerArm", true, 1.5F, {40, -1, 39}},
        {"RightLowerArm", true, 1.5F, {49, -1, 48}},
        {"LeftHand", true, 0.5F, {-1, 42, 41}},
        {"RightHand", true, 0.5F, {-1, 51, 50}},
        {"LeftToes", false, 0.2F, {-1, -1, 25}},
        {"RightToes", false, 0.2F, {-1, -1, 33}},
        {"LeftEye", false, 0.0F, {-1, 13, 12}},
        {"RightEye", false, 0.0F, {-1, 15, 14}},
        {"Jaw", false, 0.0F, {-1, 17, 16}},
    };

    // The position of a name is its muscle number, the one the bone table refers to: entry 21,
    // "Left Lower Leg Stretch", is the z axis of LeftLowerLeg. Moving a name without renumbering
    // the bone table would label the wrong axis.
    const char* const kMuscleNames[kMuscleCount] = {
        "Spine Front-Back", "Spine Left-Right", "Spine Twist Left-Right", "Chest Front-Back", "Chest Left-Right", "Chest Twist Left-Right",
        "Neck Nod Down-Up", "Neck Tilt Left-Right", "Neck Turn Left-Right", "Head Nod Down-Up", "Head Tilt Left-Right",
        "Head Turn Left-Right", "Left Eye Down-Up", "Left Eye In-Out", "Right Eye Down-Up", "Right Eye In-Out", "Jaw Close",
        "Jaw Left-Right", "Left Upper Leg Front-Back", "Left Upper Leg In-Out", "Left Upper Leg Twist In-Out", "Left Lower Leg Stretch",
        "Left Lower Leg Twist In-Out", "Left Foot Up-Down", "Left Foot Twist In-Out", "Left Toes Up-Down", "Right Upper Leg Front-Back",
        "Right Upper Leg In-Out", "Right Upper Leg Twist In-Out", "Right Lower Leg Stretch", "Right Lower Leg Twist In-Out",
        "Right Foot Up-Down", "Right Foot Twist In-Out", "Right Toes Up-Down", "Left Shoulder Down-Up", "Left Shoulder Front-Back",
        "Left Arm Down-Up", "Left Arm Front-Back", "Left Arm Twist In-Out", "Left Forearm Stretch", "Left Forearm Twist In-Out",
        "Left Hand Down-Up", "Left Hand In-Out", "Right Shoulder Down-Up", "Right Shoulder Front-Back", "Right Arm Down-Up",
        "Right Arm Front-Back", "Right Arm Twist In-Out", "Right Forearm Stretch", "Right Forearm Twist In-Out", "Right Hand Down-Up",
        "Right Hand In-Out",
    };

    // Each pair is the bone that moves and the bone it moves against. The pairs are fixed: an
    // optional bone such as the chest is named even when a human does not map it, so callers have
    // to check the mapping themselves.
    const int32_t kTDoFBone[kTDoFCount][2] = {
        {kSpine, kHips}, {kChest, kSpine}, {kNeck, kChest}, {kLeftUpperLeg, kHips},
        {kRightUpperLeg, kHips}, {kLeftShoulder, kChest}, {kRightShoulder, kChest},
    };

    // Goal bone, then the limb chain top, middle, end.
    const int32_t kGoalBones[kGoalCount][4] = {
        {kLeftFoot, kLeftUpperLeg, kLeftLowerLeg, kLeftFoot},
        {kRightFoot, kRightUpperLeg, kRightLowerLeg, kRightFoot},
        {kLeftHand, kLeftUpperArm, kLeftLowerArm, kLeftHand},
        {kRightHand, kRightUpperArm, kRightLowerArm, kRightHand},
    };


    // One row per bone, in the order of kBones. The third and fourth groups are the lower and
    // upper limits on x, y and z; apart from the hips, an axis without a muscle has both at 0, as
    // y of the lower legs does. Left and right rows share their limits and differ at most in the
    // signs and, for the arms, in the first group, so a changed limit belongs in both rows.
    const math::SetupAxesRow kAxesRows[kLastBone] = {
        {{0, 0, 0, 1}, {-1, 0, 0}, {-40, -40, -40}, {40, 40, 40}, {1, 1, 1}, 0},
        {{-0.268F, 0, 0, 1}, {1, 0, 0}, {-60, -60, -90}, {60, 60, 50}, {1, 1, 1}, 0},
        {{-0.268F, 0, 0, 1}, {1, 0, 0}, {-60, -60, -90}, {60, 60, 50}, {-1, -1, 1}, 0},
        {{0.839F, 0, 0, 1}, {1, 0, 0}, {-90, 0, -80}, {90, 0, 80}, {1, 1, -1}, 0},
        {{0.839F, 0, 0, 1}, {1, 0, 0}, {-90, 0, -80}, {90, 0, 80}, {-1, 1, -1}, 0},
        {{0, 0, 0, 1}, {1, 0, 0}, {0, -30, -50}, {0, 30, 50}, {1, 1, 1}, -2},
        {{0, 0, 0, 1}, {1, 0, 0}, {0, -30, -50}, {0, 30, 50}, {1, -1, 1}, -2},
        {{0, 0, 0, 1}, {-1, 0, 0}, {-40, -40, -40}, {40, 40, 40}, {1, 1, 1}, 0},
        {{0, 0, 0, 1}, {-1, 0, 0}, {-40, -40, -40}, {40, 40, 40}, {1, 1, 1}, 0},
        {{0, 0, 0, 1}, {-1, 0, 0}, {-40, -40, -40}, {40, 40, 40}, {1, 1, 1}, 0},
        {{0, 0, 0, 1}, {-1, 0, 0}, {-40, -40, -40}, {40, 40, 40}, {1, 1, 1}, 2},
        {{0, 0, 0, 1}, {0, 0, 1}, {0, -15, -15}, {0, 15, 30}, {1, 1, -1}, 0},
        {{0, 0, 0, 1}, {0, 0, 1}, {0, -15, -15}, {0, 15, 30}, {1, 1, 1}, 0},
        {{0, 0.268F, 0.364F, 1}, {0, 0, 1}, {-90, -100, -60}, {90, 100, 100}, {1, 1, -1}, 0},
        {{0, -0.268F, -0.364F, 1}, {0, 0, 1}, {-90, -100, -60}, {90, 100, 100}, {-1, 1, 1}, 0},
        {{0, 0.839F, 0, 1}, {0, 1, 0}, {-90, 0, -80}, {90, 0, 80}, {1, 1, -1}, 0},
        {{0, -0.839F, 0, 1}, {0, 1, 0}, {-90, 0, -80}, {90, 0, 80}, {-1, 1, 1}, 0},
        {{0, 0, 0, 1}, {0, 0, 1}, {0, -40, -80}, {0, 40, 80}, {1, 1, -1}, 0},
        {{0, 0, 0, 1}, {0, 0, 1}, {0, -40, -80}, {0, 40, 80}, {1, 1, 1}, 0},
        {{0, 0, 0, 1}, {1, 0, 0}, {0, 0, -50}, {0, 0, 50}, {1, 1, 1}, 3},
        {{0, 0, 0, 1}, {1, 0, 0}, {0, 0, -50}, {0, 0, 50}, {1, 1, 1}, 3},
        {{0, 0, 0, 1}, {1, 0, 0}, {0, -20, -10}, {0, 20, 15}, {1, 1, -1}, 3},
        {{0, 0, 0, 1}, {1, 0, 0}, {0, -20, -10}, {0, 20, 15}, {1, -1, -1}, 3},
        {{0.09F, 0, 0, 1}, {1, 0, 0}, {0, -10, -10}, {0, 10, 10}, {1, 1, -1}, 3},
    };

    // The rows of kAxesRows expanded once into the form skeleton::SetupAxes takes, so that
    // GetAxeInfo can hand out references.
    struct AxesTable
    {
        math::SetupAxesInfo rows[kLastBone];
        AxesTable()
        {
            for (int i = 0; i < kLastBone; i++)
                rows[i] = math::MakeSetupAxesInfo(kAxesRows[i], 1.0F);
        }
    };

    // The muscle of each muscle index's bone and axis, built from the bone table.
    struct MuscleTable
    {
        // Neither array has an initializer, so the constructor relies on kBones naming every
        // muscle. A number dropped from that table would leave its slot at the zero of static
        // storage and read as the x axis of the hips; a number used twice would keep the later
        // bone.
        int32_t bone[kMuscleCount];
        int32_t axis[kMuscleCount];
        MuscleTable()
        {
            for (int32_t b = 0; b < kLastBone; b++)
                for (int32_t k = 0; k < 3; k++)
                    if (kBones[b].muscle[k] >= 0)
                    {
                        // Inverts one entry: LeftLowerLeg holds 21 at z, so bone[21] becomes
                        // kLeftLowerLeg and axis[21] becomes 2.
                        bone[kBones[b].muscle[k]] = b;
                        axis[kBones[b].muscle[k]] = k;
                    }
        }
    };
    const MuscleTable& Muscles()
    {
        // Built on the first call; the language makes initialization of a local static happen once
        // even when several threads arrive together.
        static const MuscleTable table;
        return table;
    }

    // Does not check its index; GetMuscleRange tests the range before calling.
    int32_t MuscleAxis(int32_t muscle) { return Muscles().axis[muscle]; }

    // Any negative index counts as unmapped. The bone number itself has to be in range.
    bool Mapped(const Human* human, int32_t bone) { return human->m_HumanBoneIndex[bone] >= 0; }
    int32_t Node(const Human* human, int32_t bone) { return human->m_HumanBoneIndex[bone]; }
    // The first mapped of the bones, or -1.
    int32_t FirstMapped(const Human* human, std::initializer_list<int32_t> bones)
    {
        // The order of the list is the order of preference, so callers put the nearest bone first.
        for (int32_t b : bones)
            if (Mapped(human, b))
                return b;
        return -1;
    }

    // The axes record of a node, found through the node's m_AxesId because records are not stored
    // in node order. Gives null when the node has no record or its id lies past the array. The
    // node index is not checked and must be valid.
    const math::Axes* NodeAxes(const skeleton::Skeleton* skeleton, int32_t node)
    {
        const int32_t k = skeleton->m_Node[node].m_AxesId;
        return k >= 0 && uint32_t(k) < skeleton->m_AxesCount ? &skeleton->m_AxesArray[k] : nullptr;
    }
}

    Human::Human()
        : m_RootX(math::trsIdentity()), m_HandlesCount(0), m_ColliderCount(0), m_Scale(1.0F), m_ArmTwist(0.5F), m_ForeArmTwist(0.5F),
          m_UpperLegTwist(0.5F), m_LegTwist(0.5F), m_ArmStretch(0.05F), m_LegStretch(0.05F), m_FeetSpacing(0.0F), m_HasLeftHand(false),
          m_HasRightHand(false), m_HasTDoF(false)
    {
        // The weights add up to 82.5, so dividing by the sum makes the masses total 1: the hips
        // get 12 / 82.5, about 0.145. The sum has to be complete before the second loop starts.
        float sum = 0.0F;
        for (int32_t b = 0; b < kLastBone; b++)
            sum += kBones[b].mass;
        for (int32_t b = 0; b < kLastBone; b++)
        {
            m_HumanBoneIndex[b] = -1;
            m_ColliderIndex[b] = -1;
            m_HumanBoneMass[b] = kBones[b].mass / sum;
        }
    }

    HumanPose::HumanPose()
        : m_RootX(math::trsIdentity()), m_LookAtPosition(math::float4(0.0F)), m_LookAtWeight(math::float4(0.0F)), m_DoFArray()
    {
        for (math::float3_storage& t : m_TDoFArray)
            t = math::float4(0.0F);
    }

    // Accepts any number and answers false past the last bone, unlike the name and mass lookups
    // below, which index their tables unchecked.
    bool RequiredBone(uint32_t bone) { return bone < uint32_t(kLastBone) && kBones[bone].required; }
    const char* BoneName(uint32_t bone) { return kBones[bone].name; }
    const char* MuscleName(uint32_t muscle) { return kMuscleNames[muscle]; }
    float DefaultBoneMass(uint32_t bone) { return kBones[bone].mass; }

    // Gives -1 both for a bone or axis out of range and for an axis that has no muscle.
    int32_t MuscleFromBone(int32_t bone, int32_t axis)
    {
        if (bone < 0 || bone >= kLastBone || axis < 0 || axis > 2)
            return -1;
        return kBones[bone].muscle[axis];
    }

    int32_t BoneFromMuscle(int32_t muscle)
    {
        return muscle < 0 || muscle >= kMuscleCount ? -1 : Muscles().bone[muscle];
    }

    int32_t BoneFromTDoF(int32_t tdof) { return tdof < 0 || tdof >= kTDoFCount ? -1 : kTDoFBone[tdof][0]; }
    int32_t BoneParentFromTDoF(int32_t tdof) { return tdof < 0 || tdof >= kTDoFCount ? -1 : kTDoFBone[tdof][1]; }
    int32_t GoalBone(int32_t goal) { return goal < 0 || goal >= kGoalCount ? -1 : kGoalBones[goal][0]; }
    int32_t GoalChainBone(int32_t goal, int32_t link)
    {
        // Link 0, 1 or 2 is the top, middle or end of the limb. The 1 + skips the goal bone in
        // front of the chain: goal 2 with link 1 gives kLeftLowerArm.
        return goal < 0 || goal >= kGoalCount || link < 0 || link > 2 ? -1 : kGoalBones[goal][1 + link];
    }

    // The reference stays valid for the rest of the program, since the table is a local static.
    // The bone number is not checked.
    const math::SetupAxesInfo& GetAxeInfo(uint32_t bone)
    {
        static const AxesTable table;
        return table.rows[bone];
    }

    // Links the given skeleton and pose and allocates just the record and its two arrays. Returns
    // null when an allocation or a link fails, after giving back what was already made.
    Human* CreateHuman(skeleton::Skeleton* skeleton, skeleton::SkeletonPose* skeletonPose, uint32_t handleCount, uint32_t colliderCount,
                       memory::Allocator& allocator)
    {
        Human* human = allocator.Construct<Human>(8);
        if (human == nullptr)
            return nullptr;
        if (!human->m_Skeleton.Set(skeleton) || !human->m_SkeletonPose.Set(skeletonPose) ||
            !AllocateLinkedArray(human->m_Handles, handleCount, Handle(), 8, allocator) ||
            !AllocateLinkedArray(human->m_ColliderArray, colliderCount, math::Collider(), 8, allocator))
        {
            DestroyHuman(human, allocator);
            return nullptr;
        }
        // The counts are set only once both arrays exist, so a human torn down on the failure path
        // never claims entries it does not have.
        human->m_HandlesCount = handleCount;
        human->m_ColliderCount = colliderCount;
        return human;
    }

    void DestroyHuman(Human* human, memory::Allocator& allocator)
    {
        if (human == nullptr)
            return;
        // The arrays go before the record, because the pointers to them live in it. The linked
        // skeleton and pose were passed in to CreateHuman and are not deallocated here.
        allocator.Deallocate(human->m_Handles);
        allocator.Deallocate(human->m_ColliderArray);
        DestroyRecord(human, allocator);
    }

    // Hands the mass of each unmapped optional bone to a neighbour, keeping the total the same. A
    // second call changes nothing, because a moved bone is left with 0. Eyes and jaw need no move
    // as their default mass is 0.
    void HumanAdjustMass(Human* human)
    {
        float* mass = human->m_HumanBoneMass;
        const auto move = [&](int32_t from, int32_t to) {
            if (Mapped(human, from))
                return;
            mass[to] += mass[from];
            mass[from] = 0.0F;
        };
        // Neck and shoulders have to move before the chest does, so that what the chest collected
        // travels on with it. With all four unmapped, the chest gathers 24 + 1 + 0.5 + 0.5 = 26
        // and the spine ends at 28.5, counted in table weights. Were the chest moved first, the
        // later shares would stay on an unmapped bone.
        move(kNeck, kChest);
        move(kLeftShoulder, kChest);
        move(kRightShoulder, kChest);
        move(kChest, kSpine);
        move(kLeftToes, kLeftFoot);
        move(kRightToes, kRightFoot);
    }

    // Needs the bone mapping in place and a linked skeleton and pose. Overwrites the root, the
    // scale and the linked pose, then sets up an axes record for each mapped bone.
    void HumanSetupAxes(Human* human, const skeleton::SkeletonPose* globalPose)
    {
        skeleton::Skeleton* skeleton = human->m_Skeleton.Get();
        // Cleared first so that the human passed to the next call holds an identity root and not
        // one left by an earlier set-up.
        human->m_RootX = math::trsIdentity();
        human->m_RootX = HumanComputeRootXform(human, globalPose);
        // The scale is the height of the root just computed, so this has to follow the line above.
        human->m_Scale = human->m_RootX.t[1];
        // Keeps the reference pose in local form; NormalizedHandleX reads it later.
        skeleton::SkeletonPoseComputeLocal(skeleton, globalPose, human->m_SkeletonPose.Get());

        for (int32_t bone = 0; bone < kLastBone; bone++)
        {
            if (!Mapped(human, bone))
                continue;
            // The bone whose node gives the direction of the axis, and the factor passed along
            // with it. Bones that set neither in the switch would get no axis node and a factor of
            // 1.
            int32_t axisBone = -1;
            float length = 1.0F;
            switch (bone)
            {
                case kHips: axisBone = kSpine; break;
                case kLeftUpperLeg: axisBone = kLeftLowerLeg; break;
                case kRightUpperLeg: axisBone = kRightLowerLeg; break;
                case kLeftLowerLeg: axisBone = kLeftFoot; break;
                case kRightLowerLeg: axisBone = kRightFoot; break;
                case kLeftFoot:
                // A foot takes no axis bone. Its length is the negated height of its node in the
                // global pose, so an ankle at 0.08 gives -0.08.
                case kRightFoot: length = -globalPose->m_X[Node(human, bone)].t[1]; break;
                // The chest and neck are optional, so the axis aims at the nearest mapped bone
                // above; the head is required and ends the search.
                case kSpine: axisBone = FirstMapped(human, {kChest, kNeck, kHead}); break;
                case kChest: axisBone = FirstMapped(human, {kNeck, kHead}); break;
                case kNeck: axisBone = kHead; break;
                case kHead:
                    axisBone = FirstMapped(human, {kNeck, kChest, kSpine});
                    // The head has no bone beyond it and looks back down the body, hence the
                    // negative factor. It shrinks as the bone found is further away: -1 for the
                    // neck, -0.5 for the chest, -0.25 for the spine.
                    length = axisBone == kNeck ? -1.0F : (axisBone == kChest ? -0.5F : -0.25F);
                    break;
                case kLeftShoulder: axisBone = kLeftUpperArm; break;
                case kRightShoulder: axisBone = kRightUpperArm; break;
                case kLeftUpperArm: axisBone = kLeftLowerArm; break;
                case kRightUpperArm: axisBone = kRightLowerArm; break;
                case kLeftLowerArm: axisBone = kLeftHand; break;
                case kRightLowerArm: axisBone = kRightHand; break;
                // Like the head, a hand uses the bone before it with a negative factor. The
                // fingers are not consulted, as they may be unmapped.
                case kLeftHand: axisBone = kLeftLowerArm; length = -0.5F; break;
                case kRightHand: axisBone = kRightLowerArm; length = -0.5F; break;
                case kLeftToes: axisBone = kLeftFoot; length = 0.5F; break;
                case kRightToes: axisBone = kRightFoot; length = 0.5F; break;
                default: length = 0.1F; break;  // eyes and jaw
            }
            const int32_t axisNode = axisBone >= 0 ? Node(human, axisBone) : -1;
            skeleton::SetupAxes(skeleton, globalPose, GetAxeInfo(uint32_t(bone)), Node(human, bone), axisNode < 0 ? -1 : axisNode, true, length);
        }
    }

    // Copies whole axes records bone by bone, so the two skeletons may number their nodes
    // differently. A bone that either human leaves unmapped, or whose node has no record on either
    // side, is skipped and the destination keeps what it had.
    void HumanCopyAxes(const Human* src, Human* dst)
    {
        const skeleton::Skeleton* srcSkeleton = src->m_Skeleton.Get();
        skeleton::Skeleton* dstSkeleton = dst->m_Skeleton.Get();
        for (int32_t bone = 0; bone < kLastBone; bone++)
        {
            if (!Mapped(src, bone) || !Mapped(dst, bone))
                continue;
            const math::Axes* from = NodeAxes(srcSkeleton, Node(src, bone));
            const int32_t to = dstSkeleton->m_Node[Node(dst, bone)].m_AxesId;
            if (from != nullptr && to >= 0 && uint32_t(to) < dstSkeleton->m_AxesCount)
                dstSkeleton->m_AxesArray[to] = *from;
        }
    }

    // Returns a copy, and a default record for a bone that is out of range, unmapped or without a
    // record, so callers need no null test.
    math::Axes GetAxes(const Human* human, int32_t bone)
    {
        if (bone < 0 || bone >= kLastBone || !Mapped(human, bone))
            return math::Axes();
        const math::Axes* axes = NodeAxes(human->m_Skeleton.Get(), Node(human, bone));
        return axes != nullptr ? *axes : math::Axes();
    }

    // Appends the post rotation of the node's axes record to q. A node without a record counts as
    // identity, leaving q merely renormalized. The normalization is meant for products close to
    // unit length, so q should already be a unit quaternion.
    math::_float4 AddAxis(const Human* human, int32_t node, const math::_float4& q)
    {
        const math::Axes* axes = NodeAxes(human->m_Skeleton.Get(), node);
        const math::_float4 p = axes != nullptr ? math::_float4(axes->m_PostQ) : math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        return math::quatNormalizeNearUnit(math::quatMul(q, p));
    }

    // Undoes AddAxis by multiplying with the conjugate, which is the inverse only for a unit post
    // rotation. The order matters: the factor stands on the right in both functions.
    math::_float4 RemoveAxis(const Human* human, int32_t node, const math::_float4& q)
    {
        const math::Axes* axes = NodeAxes(human->m_Skeleton.Get(), node);
        const math::_float4 p = axes != nullptr ? math::_float4(axes->m_PostQ) : math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        return math::quatNormalizeNearUnit(math::quatMul(q, math::quatConj(p)));
    }

    void GetMuscleRange(const Human* human, int32_t muscle, float& min, float& max)
    {
        const math::Axes axes = GetAxes(human, BoneFromMuscle(muscle));
        // Lane 0 is read for a muscle out of range. BoneFromMuscle gives -1 for it and GetAxes a
        // default record, so the result is that record's x limits and no table is indexed out of
        // bounds.
        const int32_t k = muscle >= 0 && muscle < kMuscleCount ? MuscleAxis(muscle) : 0;
        min = axes.m_Limit.m_Min[k];
        max = axes.m_Limit.m_Max[k];
    }

    // The handle's transform relative to its bone, in a frame turned by the bone's post rotation.
    // The handle index is not checked, and its parent bone has to be mapped, as ValidateHuman
    // requires.
    math::trsX NormalizedHandleX(const Human* human, int32_t handle)
    {
        const Handle& h = human->m_Handles[handle];
        const int32_t node = Node(human, int32_t(h.m_ParentHumanIndex));
        const math::trsX& x = human->m_SkeletonPose->m_X[node];
        math::trsX frame = x;
        frame.q = AddAxis(human, node, x.q);
        // With the frame's scale at 1, the scale of the node stays in the result; only its
        // position and rotation are taken out.
        frame.s = math::float4(1.0F);
        return math::RelativeTo(frame, math::Compose(x, h.m_X));
    }

    namespace
    {
        // A comparison with NaN is false, so testing for "inside" and negating it rejects NaN,
        // where a test for "greater than the limit" would let it through.
        bool Within(float v, float limit) { return std::fabs(v) <= limit; }  // NaN fails

        // The root, handles and colliders as stored transforms; the scale,
        // twists, stretches, feet spacing and masses as distances.
        bool MeasuresBounded(const Human& human)
        {
            // A count above 0 with a null array has to be caught here, before the loops below
            // dereference the array.
            if (!skeleton::TransformBounded(human.m_RootX) || (human.m_HandlesCount > 0 && human.m_Handles.IsNull()) ||
                (human.m_ColliderCount > 0 && human.m_ColliderArray.IsNull()))
                return false;
            for (uint32_t i = 0; i < human.m_HandlesCount; i++)
                if (!skeleton::TransformBounded(human.m_Handles[i].m_X))
                    return false;
            for (uint32_t i = 0; i < human.m_ColliderCount; i++)
                if (!skeleton::TransformBounded(human.m_ColliderArray[i].m_X))
                    return false;
            const float measures[] = {human.m_Scale, human.m_ArmTwist, human.m_ForeArmTwist, human.m_UpperLegTwist,
                                      human.m_LegTwist, human.m_ArmStretch, human.m_LegStretch, human.m_FeetSpacing};
            for (float m : measures)
                if (!Within(m, skeleton::kStoredReachLimit))
                    return false;
            for (float mass : human.m_HumanBoneMass)
                if (!Within(mass, skeleton::kStoredReachLimit))
                    return false;
            return true;
        }
    }

    // True when each transform passes TransformBounded and the other values checked lie within the
    // stored reach limit. It logs nothing, so the caller reports a failure.
    bool HumanPoseBounded(const HumanPose& pose)
    {
        const float limit = skeleton::kStoredReachLimit;
        const auto lanes = [limit](const float* v, int n) {
            for (int i = 0; i < n; i++)
                if (!Within(v[i], limit))
                    return false;
            return true;
        };
        // Three lanes are tested for positions and hints, which leaves their fourth lane
        // unchecked; the look-at weight uses all four.
        if (!skeleton::TransformBounded(pose.m_RootX) || !lanes(pose.m_LookAtPosition.v, 3) || !lanes(pose.m_LookAtWeight.v, 4) ||
            !lanes(pose.m_DoFArray, kMuscleCount))
            return false;
        for (const HumanGoal& goal : pose.m_GoalArray)
            if (!skeleton::TransformBounded(goal.m_X) || !Within(goal.m_WeightT, limit) || !Within(goal.m_WeightR, limit) ||
                !lanes(goal.m_HintT.v, 3) || !Within(goal.m_HintWeightT, limit))
                return false;
        for (const hand::HandPose* hand : {&pose.m_LeftHandPose, &pose.m_RightHandPose})
        {
            const float measures[] = {hand->m_Override, hand->m_CloseOpen, hand->m_InOut, hand->m_Grab};
            if (!skeleton::TransformBounded(hand->m_GrabX) || !lanes(hand->m_DoFArray, hand::kDoFCount) || !lanes(measures, 4))
                return false;
        }
        for (const math::float3_storage& t : pose.m_TDoFArray)
            if (!lanes(t.v, 3))
                return false;
        return true;
    }

    // The checks run from structure to values: skeleton, pose, indices, then numbers. Each step
    // relies on the ones before it, for example on the node count when bone indices are tested, so
    // the order has to stay.
    bool ValidateHuman(const Human& human, const char* owner)
    {
        const skeleton::Skeleton* s = human.m_Skeleton.Get();
        if (s == nullptr || !skeleton::ValidateSkeleton(*s, owner))
        {
            // Logs only for the missing skeleton, which never reached ValidateSkeleton; that
            // function was given the owner to report under.
            if (s == nullptr)
                ErrorStringMsg("The human of '%s' is damaged: it has no skeleton", owner);
            return false;
        }
        if (human.m_SkeletonPose.IsNull() || !skeleton::ValidateSkeletonPose(*human.m_SkeletonPose, *s, owner))
        {
            if (human.m_SkeletonPose.IsNull())
                ErrorStringMsg("The human of '%s' is damaged: it has no skeleton pose", owner);
            return false;
        }
        for (int32_t b = 0; b < kLastBone; b++)
        {
            // -1 is the one negative value allowed and means unmapped. With 4 nodes, the indices 0
            // to 3 pass, while 4 and -2 are refused.
            if (human.m_HumanBoneIndex[b] < -1 || human.m_HumanBoneIndex[b] >= s->m_Count)
            {
                ErrorStringMsg("The human of '%s' is damaged: bone %d names node %d of %d", owner, b, human.m_HumanBoneIndex[b], s->m_Count);
                return false;
            }
            // The body's measures read the required bones' nodes unchecked.
            if (human.m_HumanBoneIndex[b] < 0 && RequiredBone(uint32_t(b)))
            {
                ErrorStringMsg("The human of '%s' is damaged: the required bone %s is not mapped", owner, BoneName(uint32_t(b)));
                return false;
            }
            // The sign is tested before the cast, because -1 as an unsigned number would exceed
            // any collider count and a bone without a collider would be refused.
            if (human.m_ColliderIndex[b] < -1 || (human.m_ColliderIndex[b] >= 0 && uint32_t(human.m_ColliderIndex[b]) >= human.m_ColliderCount))
            {
                ErrorStringMsg("The human of '%s' is damaged: bone %d names collider %d of %u", owner, b, human.m_ColliderIndex[b],
                               human.m_ColliderCount);
                return false;
            }
        }
        for (uint32_t i = 0; i < human.m_HandlesCount; i++)
        {
            const uint32_t parent = human.m_Handles[i].m_ParentHumanIndex;
            // The range test has to come first, as the parent comes from stored data and indexes
            // the bone array right after. A mapped parent is what lets NormalizedHandleX use the
            // node unchecked.
            if (parent >= uint32_t(kLastBone) || human.m_HumanBoneIndex[parent] < 0)
            {
                ErrorStringMsg("The human of '%s' is damaged: handle %u hangs from bone %u, which is not mapped", owner, i, parent);
                return false;
            }
        }
        if (!skeleton::ValidateSkeletonValues(*s, human.m_SkeletonPose.Get(), owner))
            return false;
        if (!MeasuresBounded(human))
        {
            ErrorStringMsg("The human of '%s' is damaged: a transform, mass or measure it holds is not finite or out of bounds", owner);
            return false;
        }
        // A hand is looked at only when its flag is set, so one that is linked but not flagged is
        // not validated. The null test guards the dereference beside it.
        if ((human.m_HasLeftHand && (human.m_LeftHand.IsNull() || !hand::ValidateHand(*human.m_LeftHand, *s, owner))) ||
            (human.m_HasRightHand && (human.m_RightHand.IsNull() || !hand::ValidateHand(*human.m_RightHand, *s, owner))))
        {
            ErrorStringMsg("The human of '%s' is damaged: a hand it uses is missing or damaged", owner);
            return false;
        }
        return true;
    }
}
}
