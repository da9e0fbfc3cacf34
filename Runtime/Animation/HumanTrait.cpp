/*
 * Joins the body, left-hand and right-hand numberings of bones and muscles into one: body first,
 * then left fingers, then right fingers. A query finds the range its index falls in, subtracts the
 * first index of that range and asks the human or hand tables with the local number. The
 * bone-to-muscle table is filled during static initialization, while the name lists wait for
 * InitializeClass and read as empty until then. Bone, muscle and collider lookups answer -1 when
 * there is nothing to name.
 */
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/hand/Hand.h"
#include "Runtime/anivora/human/Human.h"

// Null until InitializeClass has run, which is how it tells a first start-up from a repeated one.
std::vector<KorviStr>* HumanTrait::m_BoneName = nullptr;
std::vector<KorviStr>* HumanTrait::m_MuscleName = nullptr;

namespace
{
    namespace human = anivora::human;
    namespace hand = anivora::hand;

    // The body hierarchy. The upper arms hang on the optional shoulders;
    // callers that need a mapped ancestor walk past unmapped ones.
    const int kBodyParent[human::kLastBone] = {
        -1,                                     // Hips
        human::kHips, human::kHips,             // upper legs
        human::kLeftUpperLeg, human::kRightUpperLeg,
        human::kLeftLowerLeg, human::kRightLowerLeg,
        human::kHips,                           // Spine
        human::kSpine, human::kChest, human::kNeck,
        human::kChest, human::kChest,           // shoulders
        human::kLeftShoulder, human::kRightShoulder,
        human::kLeftUpperArm, human::kRightUpperArm,
        human::kLeftLowerArm, human::kRightLowerArm,
        human::kLeftFoot, human::kRightFoot,    // toes
        human::kHead, human::kHead, human::kHead,
    };

    // The end is exclusive: with first 0 and count 3, the value 2 is inside and 3 is not.
    bool InRange(int value, int first, int count) { return value >= first && value < first + count; }

    const char* SidePrefix(bool left) { return left ? "Left " : "Right "; }

    // The axes record and lane of a muscle, or false outside the numbering.
    bool MuscleLimits(int muscle, math::float3_storage const*& min, math::float3_storage const*& max, int& lane)
    {
        // On false, min and max stay unset and lane may too, so callers must test the result
        // before reading them.
        const int bone = HumanTrait::BoneFromMuscle(muscle);
        if (bone < 0)
            return false;
        // Inverts the bone-to-muscle mapping by trying the three lanes of the bone. lane is the
        // output itself, and a value of 3 after the loop means that none led back to this muscle.
        for (lane = 0; lane < 3; lane++)
            if (HumanTrait::MuscleFromBone(bone, lane) == muscle)
                break;
        if (lane == 3)
            return false;
        // Both hands read the same hand table by local bone, so matching left and right finger
        // muscles have equal default limits.
        const math::SetupAxesInfo* info;
        if (muscle < HumanTrait::kFirstLeftFingerMuscle)
            info = &human::GetAxeInfo(uint32_t(bone));
        else if (muscle < HumanTrait::kFirstRightFingerMuscle)
            info = &hand::GetAxeInfo(uint32_t(bone - HumanTrait::kFirstLeftFingerBone));
        else
            info = &hand::GetAxeInfo(uint32_t(bone - HumanTrait::kFirstRightFingerBone));
        min = &info->min;
        max = &info->max;
        return true;
    }

    // Gives null for a missing avatar as well as a non-human one, so callers need a single test.
    const human::Human* HumanOf(const anivora::animation::AvatarConstant* avatar)
    {
        return avatar != nullptr && avatar->isHuman() ? avatar->m_Human.Get() : nullptr;
    }
}

KorviStr HumanTrait::Body::GetBoneName(int i) { return KorviStr(human::BoneName(uint32_t(i))); }
KorviStr HumanTrait::Body::GetMuscleName(int i) { return KorviStr(human::MuscleName(uint32_t(i))); }

// Bones are numbered finger by finger. With three phalanges, bone 4 is finger 4 / 3 = 1 and
// phalange 4 % 3 = 1. An index out of range gives the side prefix alone.
KorviStr HumanTrait::GetFingerName(int i, bool left)
{
    KorviStr name(SidePrefix(left));
    if (InRange(i, 0, hand::kBoneCount))
    {
        name += hand::FingerName(uint32_t(i / hand::kPhalangeCount));
        name += " ";
        name += hand::PhalangeName(uint32_t(i % hand::kPhalangeCount));
    }
    return name;
}

KorviStr HumanTrait::GetFingerMuscleName(int i, bool left)
{
    KorviStr name(SidePrefix(left));
    if (InRange(i, 0, hand::kDoFCount))
    {
        // The shift divides by four, so it agrees with the remainder below only while a finger has
        // four degrees of freedom. Muscle 6 is then finger 1, degree of freedom 2.
        name += hand::FingerName(uint32_t(i >> 2));
        name += " ";
        name += hand::FingerDoFName(uint32_t(i % hand::kFingerDoFCount));
    }
    return name;
}

// Returns a copy of the whole list, so a caller that loops should fetch it once.
std::vector<KorviStr> HumanTrait::GetBoneName() { return m_BoneName != nullptr ? *m_BoneName : std::vector<KorviStr>(); }
std::vector<KorviStr> HumanTrait::GetMuscleName() { return m_MuscleName != nullptr ? *m_MuscleName : std::vector<KorviStr>(); }

namespace
{
    // Fills the joined answers before anything can ask.
    struct MuscleOfBoneTable
    {
        explicit MuscleOfBoneTable(int8_t (&muscle)[HumanTrait::kBoneCount][3])
        {
            for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
                for (int dof = 0; dof < 3; dof++)
                {
                    // Stays -1 for a bone axis that no muscle drives.
                    int m = -1;
                    if (bone < HumanTrait::kFirstLeftFingerBone)
                        m = human::MuscleFromBone(bone, dof);
                    else
                    {
                        const bool left = bone < HumanTrait::kFirstRightFingerBone;
                        // The hand's -1 must be kept as it is: adding the offset to it would name
                        // the last muscle of the preceding range.
                        const int local = hand::MuscleFromBone(bone - (left ? HumanTrait::kFirstLeftFingerBone : HumanTrait::kFirstRightFingerBone), dof);
                        if (local >= 0)
                            m = local + (left ? HumanTrait::kFirstLeftFingerMuscle : HumanTrait::kFirstRightFingerMuscle);
                    }
                    // The narrow type holds -1 but limits the joined muscle numbers to 127.
                    muscle[bone][dof] = int8_t(m);
                }
        }
    };
}

int8_t HumanTrait::s_MuscleOfBone[HumanTrait::kBoneCount][3];
// The constructor does the filling, during this file's dynamic initialization, so the human and
// hand lookups it calls must not depend on anything InitializeClass sets up.
static const MuscleOfBoneTable s_FillMuscleOfBone(HumanTrait::s_MuscleOfBone);

int HumanTrait::BoneFromMuscle(int muscle)
{
    if (InRange(muscle, 0, Body::GetMuscleCount()))
        return human::BoneFromMuscle(muscle);
    // The hand lookup works on local numbers: the muscle loses its range's first index going in,
    // and the bone gains its own range's first index coming out.
    if (InRange(muscle, kFirstLeftFingerMuscle, hand::kDoFCount))
        return hand::BoneFromMuscle(muscle - kFirstLeftFingerMuscle) + kFirstLeftFingerBone;
    if (InRange(muscle, kFirstRightFingerMuscle, hand::kDoFCount))
        return hand::BoneFromMuscle(muscle - kFirstRightFingerMuscle) + kFirstRightFingerBone;
    return -1;
}

// The range test comes first because the cast would turn a negative bone into a huge index. Finger
// bones fall outside the body range and so are never required.
bool HumanTrait::RequiredBone(int bone) { return InRange(bone, 0, Body::GetBoneCount()) && human::RequiredBone(uint32_t(bone)); }

int HumanTrait::RequiredBoneCount()
{
    int count = 0;
    for (int b = 0; b < Body::GetBoneCount(); b++)
        count += RequiredBone(b) ? 1 : 0;
    return count;
}

// -1 means either the hips, which have no parent, or a bone outside the numbering.
int HumanTrait::GetParent(int bone)
{
    if (InRange(bone, 0, Body::GetBoneCount()))
        return kBodyParent[bone];
    const bool left = InRange(bone, kFirstLeftFingerBone, hand::kBoneCount);
    if (!left && !InRange(bone, kFirstRightFingerBone, hand::kBoneCount))
        return -1;
    const int local = bone - (left ? kFirstLeftFingerBone : kFirstRightFingerBone);
    // A finger's proximal bone hangs on the hand. The other phalanges follow it in number, so
    // their parent is the bone just before.
    if (local % hand::kPhalangeCount == hand::kProximal)
        return left ? human::kLeftHand : human::kRightHand;
    return bone - 1;
}

float HumanTrait::GetMuscleDefaultMin(int muscle)
{
    const math::float3_storage* min;
    const math::float3_storage* max;
    int lane;
    // The limits are read only when the lookup succeeded; a muscle outside the numbering gives 0.
    return MuscleLimits(muscle, min, max, lane) ? (*min)[lane] : 0.0F;
}

float HumanTrait::GetMuscleDefaultMax(int muscle)
{
    const math::float3_storage* min;
    const math::float3_storage* max;
    int lane;
    return MuscleLimits(muscle, min, max, lane) ? (*max)[lane] : 0.0F;
}

// Translates a joined bone number into the index the avatar's human data holds for it. The stored
// entry is returned unchanged, so callers must expect -1 for a bone the avatar does not map.
int HumanTrait::GetBoneId(const anivora::animation::AvatarConstant* avatar, int bone)
{
    const human::Human* h = HumanOf(avatar);
    if (h == nullptr)
        return -1;
    if (InRange(bone, 0, Body::GetBoneCount()))
        return h->m_HumanBoneIndex[bone];
    // Both the flag and the pointer are tested, since the hand record is dereferenced right after.
    if (InRange(bone, kFirstLeftFingerBone, hand::kBoneCount))
        return h->m_HasLeftHand && !h->m_LeftHand.IsNull() ? h->m_LeftHand->m_HandBoneIndex[bone - kFirstLeftFingerBone] : -1;
    if (InRange(bone, kFirstRightFingerBone, hand::kBoneCount))
        return h->m_HasRightHand && !h->m_RightHand.IsNull() ? h->m_RightHand->m_HandBoneIndex[bone - kFirstRightFingerBone] : -1;
    return -1;
}

bool HumanTrait::HasCollider(const anivora::animation::AvatarConstant* avatar, int bone) { return GetColliderId(avatar, bone) != -1; }

int HumanTrait::GetColliderId(const anivora::animation::AvatarConstant* avatar, int bone)
{
    const human::Human* h = HumanOf(avatar);
    // The unsigned comparison catches negative bones too, as -1 becomes the largest unsigned
    // value. Finger bones are also past the limit, so they have no collider.
    if (h == nullptr || unsigned(bone) >= unsigned(Body::GetBoneCount()))
        return -1;
    return h->m_ColliderIndex[bone];
}

// Names are appended in joined order, so a name's position is its muscle number. Call it only
// while the list is null, because the pointer is overwritten without freeing what it held.
void HumanTrait::InitializeMuscleName()
{
    m_MuscleName = KORVI_NEW(std::vector<KorviStr>, kMemAnimation);
    m_MuscleName->reserve(kMuscleCount);
    for (int i = 0; i < kMuscleCount; i++)
    {
        if (i < kFirstLeftFingerMuscle)
            m_MuscleName->push_back(Body::GetMuscleName(i));
        else if (i < kFirstRightFingerMuscle)
            m_MuscleName->push_back(LeftFinger::GetMuscleName(i - kFirstLeftFingerMuscle));
        else
            m_MuscleName->push_back(RightFinger::GetMuscleName(i - kFirstRightFingerMuscle));
    }
}

// The same rules hold here for bones: position equals bone number, and the list must be null
// beforehand.
void HumanTrait::InitializeBoneName()
{
    m_BoneName = KORVI_NEW(std::vector<KorviStr>, kMemAnimation);
    m_BoneName->reserve(kBoneCount);
    for (int i = 0; i < kBoneCount; i++)
    {
        if (i < kFirstLeftFingerBone)
            m_BoneName->push_back(Body::GetBoneName(i));
        else if (i < kFirstRightFingerBone)
            m_BoneName->push_back(LeftFinger::GetBoneName(i - kFirstLeftFingerBone));
        else
            m_BoneName->push_back(RightFinger::GetBoneName(i - kFirstRightFingerBone));
    }
}

void HumanTrait::InitializeClass()
{
    // A second start-up (the animator also asks for it) keeps the caches.
    if (m_MuscleName == nullptr)
        InitializeMuscleName();
    // Tested separately from the muscle names, so whichever list is absent is built and the other
    // is left alone.
    if (m_BoneName == nullptr)
        InitializeBoneName();
}

void HumanTrait::CleanupClass()
{
    KORVI_DELETE(m_MuscleName, kMemAnimation);
    KORVI_DELETE(m_BoneName, kMemAnimation);
}
