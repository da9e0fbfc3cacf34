#pragma once
// Turns a scene hierarchy plus a HumanDescription into avatar data at run
// time: collects the transforms below a root game object, validates the
// humanoid mapping, builds the animation core's skeleton, reference poses,
// human part (hands, axes, limits, colliders) or the generic root-motion
// chain and hands the constant with its name table to an Avatar.
//
// Every failure is the returned text (empty means success); nothing here
// logs, and a failed build leaves the avatar as it was. The description is
// outside data (scripts make it): names that match no transform take the
// messages below, every index is checked. Main thread (scene hierarchy).
#include <vector>
#include "Runtime/Animation/HumanDescription.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

class Avatar;
class GameObject;
class Transform;
namespace anivora
{
namespace animation
{
    struct AvatarConstant;
}
}

enum AvatarType
{
    kGeneric = 2,
    kHumanoid = 3
};

namespace AvatarBuilder
{
    // A transform of the avatar skeleton, its name and its path from the root.
    struct NamedTransform
    {
        KorviStr name;
        KorviStr path;
        Transform* transform = nullptr;
    };
    // Hierarchy order: parents before children.
    typedef std::vector<NamedTransform> NamedTransformVector;

    struct Options
    {
        AvatarType avatarType = kHumanoid;
        bool readTransform = false;      // read the default pose from the transforms first
        bool useSkeletonFilter = false;  // only the description's skeleton names
    };

    // The temporary allocator's block size: a 60-bone humanoid fits a few.
    enum { kBuildBlockSize = 30720 };

    KorviStr BuildAvatar(Avatar& avatar, GameObject& gameObject, const HumanDescription& description, const Options& options);
    KorviStr GenerateAvatarMap(GameObject& gameObject, NamedTransformVector& transforms, const HumanDescription& description,
                               AvatarType avatarType, bool useSkeletonFilter);
    bool IsValidHumanDescription(const HumanDescription& description, KorviStr& error);
    bool IsValidHuman(const HumanDescription& description, const NamedTransformVector& transforms, Transform& root, KorviStr& error);

    // Appends transform and its descendants, depth first; filter empty means all.
    void GetAllChildren(Transform& transform, NamedTransformVector& transforms, const std::vector<KorviStr>& filter);
    // Appends the ancestors from the topmost down, then transform when includeSelf.
    void GetAllParent(Transform& transform, NamedTransformVector& transforms, const std::vector<KorviStr>& filter, bool includeSelf);
    Transform* GetHipsNode(const HumanDescription& description, const NamedTransformVector& transforms);
    Transform* GetRootMotionNode(const HumanDescription& description, const NamedTransformVector& transforms);
    // The transform mapped to the humanoid bone named boneNames[bone], or null.
    Transform* GetTransform(int bone, const HumanDescription& description, const NamedTransformVector& transforms,
                            const std::vector<KorviStr>& boneNames);
    // Node i of pose (at most its count) = local placement of transform i.
    void ReadFromLocalTransformToSkeletonPose(anivora::skeleton::SkeletonPose* pose, const NamedTransformVector& transforms);
    // Drops leaves no HumanBone names; true if any went.
    bool RemoveAllNoneHumanLeaf(NamedTransformVector& transforms, const HumanDescription& description);
    // transforms: the avatar skeleton's, in node order. True when the
    // current local pose matches the human's reference (1 mm, 0.05 degrees).
    bool TPoseMatch(const anivora::animation::AvatarConstant& constant, const NamedTransformVector& transforms, KorviStr& positionErrors,
                    KorviStr& rotationErrors);
}
