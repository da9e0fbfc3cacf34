#pragma once
// The humanoid catalogue in one numbering: 54 bones (24 body bones, then 15
// left-hand and 15 right-hand finger bones) and 92 muscles (52 body
// muscles, then 20 per hand). The raw rows live in the animation core's
// body and hand tables; this joins them, adds the bone hierarchy and the
// default limits per muscle, and answers the avatar-specific lookups.
//
// Every lookup takes any int and answers -1 / 0 / false outside the
// numbering. The name caches exist between InitializeClass and
// CleanupClass (main thread only); everything else is stateless.
#include <cstdint>
#include <vector>
#include "Runtime/Containers/KorviStr.h"

namespace anivora
{
namespace animation
{
    struct AvatarConstant;
}
}

class HumanTrait
{
public:
    struct Body
    {
        static int GetBoneCount() { return 24; }
        static int GetMuscleCount() { return 52; }
        // i must be a body bone (muscle) index.
        static KorviStr GetBoneName(int i);
        static KorviStr GetMuscleName(int i);
    };

    template<bool kLeft>
    struct Finger
    {
        static int GetBoneCount() { return 15; }
        static int GetMuscleCount() { return 20; }
        static bool IsLeftHand() { return kLeft; }
        static KorviStr GetBoneName(int i) { return GetFingerName(i, kLeft); }
        static KorviStr GetMuscleName(int i) { return GetFingerMuscleName(i, kLeft); }
    };
    typedef Finger<true> LeftFinger;
    typedef Finger<false> RightFinger;

    enum { kBoneCount = 54, kMuscleCount = 92, kFirstLeftFingerBone = 24, kFirstRightFingerBone = 39,
           kFirstLeftFingerMuscle = 52, kFirstRightFingerMuscle = 72 };

    // The side prefix alone for an index outside the hand's range.
    static KorviStr GetFingerName(int i, bool left);
    static KorviStr GetFingerMuscleName(int i, bool left);

    // Copies of the caches; valid between InitializeClass and CleanupClass.
    static std::vector<KorviStr> GetBoneName();
    static std::vector<KorviStr> GetMuscleName();

    // Inline over a table built at start-up: animators ask per bone and frame.
    static int MuscleFromBone(int bone, int dof)
    {
        if (unsigned(bone) >= unsigned(kBoneCount) || unsigned(dof) > 2u)
            return -1;
        return s_MuscleOfBone[bone][dof];
    }
    static int BoneFromMuscle(int muscle);
    static bool RequiredBone(int bone);
    static int RequiredBoneCount();
    static int GetParent(int bone);
    static float GetMuscleDefaultMin(int muscle);
    static float GetMuscleDefaultMax(int muscle);

    // Index into the human's own skeleton of a humanoid bone of the avatar,
    // -1 when the avatar is not humanoid, lacks the hand or the bone.
    static int GetBoneId(const anivora::animation::AvatarConstant* avatar, int bone);
    static bool HasCollider(const anivora::animation::AvatarConstant* avatar, int bone);
    static int GetColliderId(const anivora::animation::AvatarConstant* avatar, int bone);

    static void InitializeClass();
    static void CleanupClass();

    static std::vector<KorviStr>* m_BoneName;
    static std::vector<KorviStr>* m_MuscleName;

    // The muscle of each bone and axis, -1 none; filled at start-up.
    static int8_t s_MuscleOfBone[kBoneCount][3];

private:
    static void InitializeMuscleName();
    static void InitializeBoneName();
};
