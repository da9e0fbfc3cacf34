/*
 * Turns a Transform hierarchy and a HumanDescription into the constant data held by an Avatar.
 * BuildAvatar runs the whole path: GenerateAvatarMap lists and validates the transforms, then the
 * skeleton, its poses and either a human or a root motion part are built in one temporary
 * allocator and handed to Avatar::SetAsset. An entry's position in the NamedTransformVector is
 * also its node index in the avatar skeleton, so the list must keep parents before children and
 * must not be reordered between steps. Bones are looked up by transform name, while parent links
 * are resolved by pointer. The string-returning functions report success with an empty string.
 */
#include "Runtime/Animation/AvatarBuilder.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/hand/Hand.h"
#include "Runtime/anivora/human/Human.h"
#include "Runtime/anivora/human/HumanMeasures.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"

namespace skel = anivora::skeleton;
namespace hum = anivora::human;
namespace hand = anivora::hand;

namespace AvatarBuilder
{
namespace
{
    const float kDegreesToRadians = 0.017453292F;
    const float kPositionTolerance = 1.0F;   // millimetres
    const float kRotationTolerance = 0.05F;  // degrees

    // An empty filter accepts every name, which is how callers ask for the whole hierarchy.
    bool Passes(const std::vector<KorviStr>& filter, const KorviStr& name)
    {
        return filter.empty() || std::find(filter.begin(), filter.end(), name) != filter.end();
    }

    // Returns the first match as a pointer into d.human, so it is valid only while that vector is
    // left unchanged.
    const HumanBone* FindHumanBone(const HumanDescription& d, const KorviStr& humanName)
    {
        for (const HumanBone& b : d.human)
            if (b.humanName == humanName)
                return &b;
        return nullptr;
    }

    // Matches the short name, not the path. When several transforms share a name the earliest in
    // list order is returned.
    const NamedTransform* FindBone(const NamedTransformVector& transforms, const KorviStr& name)
    {
        for (const NamedTransform& t : transforms)
            if (t.name == name)
                return &t;
        return nullptr;
    }

    bool FindBoneName(const HumanDescription& d, const KorviStr& boneName)
    {
        for (const HumanBone& b : d.human)
            if (b.boneName == boneName)
                return true;
        return false;
    }

    // Compares pointers rather than names, so another transform with the same name does not count.
    bool InList(const NamedTransformVector& transforms, const Transform* t)
    {
        for (const NamedTransform& e : transforms)
            if (e.transform == t)
                return true;
        return false;
    }

    // Climbs the parent chain from t. The test runs before the first step up, so t counts as its
    // own ancestor, and a null t gives false.
    bool IsDescendantOrSelf(const Transform* t, const Transform* ancestor)
    {
        for (; t != nullptr; t = t->GetParent())
            if (t == ancestor)
                return true;
        return false;
    }

    // The topmost transform has an empty path, so its name never appears in the paths of its
    // descendants.
    KorviStr PathFromRoot(Transform& t)
    {
        Transform& root = t.GetRoot();
        return &t == &root ? KorviStr() : KorviStr(CalculateTransformPath(t, &root));
    }

    void Append(NamedTransformVector& transforms, Transform& t, const KorviStr& path)
    {
        NamedTransform e;
        e.name = t.GetName();
        e.path = path;
        e.transform = &t;
        transforms.push_back(e);
    }

    // Depth-first walk that lists a transform before its children. BuildHuman and the root motion
    // code depend on that order to find a parent's new index already assigned.
    void Visit(Transform& t, KorviStr& path, NamedTransformVector& transforms, const std::vector<KorviStr>& filter)
    {
        // A transform that fails the filter is left out, but its children are still visited and
        // may be listed. IsValidHuman is what later rejects such gaps.
        if (Passes(filter, KorviStr(t.GetName())))
            Append(transforms, t, path);
        for (int i = 0; i < t.GetChildrenCount(); i++)
        {
            Transform& child = t.GetChild(i);
            // One path buffer serves the whole walk. Its length is remembered so that the child's
            // part can be cut off again: "Hips" (4) grows to "Hips/Spine" for the child and
            // shrinks back to 4 before the next sibling.
            const size_t length = path.size();
            AppendTransformPath(path, child.GetName());
            Visit(child, path, transforms, filter);
            path.resize(length);
        }
    }

    // Uses the same lane layout as FromSkeletonBone, so nodes read from transforms and nodes read
    // from the description can be mixed in one pose.
    math::trsX LocalOf(const Transform& t)
    {
        const Vector3f p = t.GetLocalPosition();
        const Quaternionf q = t.GetLocalRotation();
        const Vector3f s = t.GetLocalScale();
        math::trsX x;
        x.t = math::float4(p.x, p.y, p.z, p.z);
        x.q = math::float4(q.x, q.y, q.z, q.w);
        x.s = math::float4(s.x, s.y, s.z, s.z);
        return x;
    }

    math::trsX FromSkeletonBone(const SkeletonBone& b)
    {
        // The w lanes repeat z, as the stored poses have them.
        math::trsX x;
        x.t = math::float4(b.position.x, b.position.y, b.position.z, b.position.z);
        x.q = math::float4(b.rotation.x, b.rotation.y, b.rotation.z, b.rotation.w);
        x.s = math::float4(b.scale.x, b.scale.y, b.scale.z, b.scale.z);
        return x;
    }

    KorviStr Message(GameObject& gameObject, const KorviStr& error)
    {
        return Format("AvatarBuilder '%s': %s", gameObject.GetName(), error.c_str());
    }

    // Which humanoid bone each list entry plays.
    struct BoneRoles
    {
        // All three run parallel to the transform list, with -1 meaning no role. body holds the
        // humanoid bone index, while left and right hold a finger bone index counted from the
        // first finger bone of that hand.
        std::vector<int> body, left, right;
        bool hasLeftHand = false, hasRightHand = false;
    };

    // Goes from bone name to description entry to transform name, then marks the matching list
    // entries. Bones that are absent from the description or have an empty transform name are
    // skipped and leave no trace.
    BoneRoles FindRoles(const HumanDescription& d, const NamedTransformVector& transforms)
    {
        BoneRoles r;
        r.body.assign(transforms.size(), -1);
        r.left.assign(transforms.size(), -1);
        r.right.assign(transforms.size(), -1);
        const std::vector<KorviStr> names = HumanTrait::GetBoneName();
        for (int bone = 0; bone < int(names.size()) && bone < HumanTrait::kBoneCount; bone++)
        {
            const HumanBone* hb = FindHumanBone(d, names[size_t(bone)]);
            if (hb == nullptr || hb->boneName.empty())
                continue;
            for (size_t v = 0; v < transforms.size(); v++)
            {
                if (transforms[v].name != hb->boneName)
                    continue;
                if (bone < HumanTrait::kFirstLeftFingerBone)
                    r.body[v] = bone;
                else if (bone < HumanTrait::kFirstRightFingerBone)
                {
                    // Finger indices are made relative to the hand because m_HandBoneIndex is
                    // indexed that way: bone kFirstLeftFingerBone + 2 is stored as 2.
                    r.left[v] = bone - HumanTrait::kFirstLeftFingerBone;
                    r.hasLeftHand = true;
                }
                else
                {
                    r.right[v] = bone - HumanTrait::kFirstRightFingerBone;
                    r.hasRightHand = true;
                }
            }
        }
        return r;
    }

    // What the humanoid step makes; null fields when it could not.
    struct HumanPart
    {
        hum::Human* human = nullptr;
        // Set only after the last step, so any early return reports failure even if some objects
        // were already created in the allocator.
        bool made = false;
    };

    // Cuts a smaller human skeleton out of the avatar skeleton and fills in hands, settings, axes
    // and limits. globalPose must belong to avatarSkeleton and be computed beforehand, since the
    // axes and colliders are derived from it. Everything is created in alloc, so the early returns
    // have nothing to release themselves.
    HumanPart BuildHuman(const HumanDescription& d, const NamedTransformVector& transforms, const skel::Skeleton* avatarSkeleton,
                         const skel::SkeletonPose* globalPose, anivora::memory::Allocator& alloc)
    {
        HumanPart part;
        const int32_t n = int32_t(transforms.size());
        const BoneRoles roles = FindRoles(d, transforms);
        int32_t hips = -1;
        for (int32_t v = 0; v < n; v++)
            if (roles.body[size_t(v)] == hum::kHips)
                hips = v;
        if (hips < 0)
            return part;
        const skel::Node* nodes = avatarSkeleton->m_Node.Get();
        const int32_t hipsParent = nodes[hips].m_ParentId;
        // The parent of the hips becomes node 0 of the human skeleton, so hips without a listed
        // parent cannot be used.
        if (hipsParent < 0)
            return part;

        // marked selects the nodes that enter the human skeleton. mapped is the subset that plays
        // a bone role and therefore gets an axes slot.
        std::vector<char> marked(size_t(n), 0);
        std::vector<char> mapped(size_t(n), 0);
        uint32_t axesCount = 0;
        for (int32_t v = 0; v < n; v++)
        {
            if (roles.body[size_t(v)] < 0 && roles.left[size_t(v)] < 0 && roles.right[size_t(v)] < 0)
                continue;
            mapped[size_t(v)] = 1;
            axesCount++;
            // Up to and including the hips (validation put every mapped
            // entry below them; a walk that misses them stops at the root).
            for (int32_t c = v; c >= 0 && !marked[size_t(c)]; c = nodes[c].m_ParentId)
            {
                marked[size_t(c)] = 1;
                if (c == hips)
                    break;
            }
        }
        // Starts at one to reserve node 0 for the parent of the hips. The flags are 0 or 1, so
        // adding them counts the marked nodes; the example above gives 5.
        int32_t count = 1;
        for (char m : marked)
            count += m;

        skel::Skeleton* s = skel::CreateSkeleton(count, int32_t(axesCount), alloc);
        if (s == nullptr)
            return part;
        std::vector<int32_t> toHuman(size_t(n), -1);
        // Must be registered before the loop below, because the hips look up their parent's new
        // index there.
        toHuman[size_t(hipsParent)] = 0;
        s->m_ID[0] = avatarSkeleton->m_ID[hipsParent];
        s->m_Node[0].m_ParentId = -1;
        s->m_Node[0].m_AxesId = -1;
        int32_t k = 1, axes = 0;
        for (int32_t j = 0; j < n; j++)
        {
            if (!marked[size_t(j)])
                continue;
            toHuman[size_t(j)] = k;
            s->m_ID[k] = avatarSkeleton->m_ID[j];
            const int32_t parent = nodes[j].m_ParentId;
            // Relies on the parent-first list order: the parent's entry in toHuman has to be
            // filled before the child is reached, otherwise the child would be linked to -1.
            s->m_Node[k].m_ParentId = parent >= 0 ? toHuman[size_t(parent)] : -1;
            // Helper nodes between mapped bones keep their place in the hierarchy but get no axes.
            // In the example, nodes 1 to 4 receive axes 0, 1, -1 and 2.
            s->m_Node[k].m_AxesId = mapped[size_t(j)] ? axes++ : -1;
            k++;
        }

        skel::SkeletonPose* reference = skel::CreateSkeletonPose<math::trsX>(s, alloc);
        // Working pose for the setup calls below. Only the reference pose is passed on to the
        // human.
        skel::SkeletonPose* global = skel::CreateSkeletonPose<math::trsX>(s, alloc);
        if (reference == nullptr || global == nullptr)
            return part;
        hum::Human* h = hum::CreateHuman(s, reference, 0, axesCount, alloc);
        if (h == nullptr)
            return part;
        // A hand exists only if at least one of its finger bones is mapped. A null hand is
        // therefore normal, and the next check treats it as a failure only when the hand was
        // wanted.
        hand::Hand* left = roles.hasLeftHand ? hand::CreateHand(alloc) : nullptr;
        hand::Hand* right = roles.hasRightHand ? hand::CreateHand(alloc) : nullptr;
        if ((roles.hasLeftHand && left == nullptr) || (roles.hasRightHand && right == nullptr))
            return part;
        h->m_HasLeftHand = left != nullptr;
        h->m_HasRightHand = right != nullptr;
        if (!h->m_LeftHand.Set(left) || !h->m_RightHand.Set(right))
            return part;
        for (int32_t v = 0; v < n; v++)
        {
            // An entry with a role was marked earlier, so node is a real index in each branch that
            // stores it.
            const int32_t node = toHuman[size_t(v)];
            if (roles.body[size_t(v)] >= 0)
                h->m_HumanBoneIndex[roles.body[size_t(v)]] = node;
            if (left != nullptr && roles.left[size_t(v)] >= 0)
                left->m_HandBoneIndex[roles.left[size_t(v)]] = node;
            if (right != nullptr && roles.right[size_t(v)] >= 0)
                right->m_HandBoneIndex[roles.right[size_t(v)]] = node;
        }
        h->m_ArmTwist = d.armTwist;
        h->m_ForeArmTwist = d.foreArmTwist;
        h->m_UpperLegTwist = d.upperLegTwist;
        h->m_LegTwist = d.legTwist;
        h->m_ArmStretch = d.armStretch;
        h->m_LegStretch = d.legStretch;
        h->m_FeetSpacing = d.feetSpacing;
        h->m_HasTDoF = d.hasTranslationDoF;

        // Moves the global pose from avatar nodes to human nodes. It has to come before the axes
        // and collider setup, which take this pose as input.
        skel::SkeletonPoseCopy(avatarSkeleton, globalPose, s, global);
        // Node 0 stands for the parent of the hips and is given a neutral transform. Doing this
        // before the copy would be pointless, as the copy could overwrite it.
        global->m_X[0] = math::trsIdentity();
        hum::HumanAdjustMass(h);
        hum::HumanSetupAxes(h, global);
        hum::HumanSetupCollider(h, global);
        if (left != nullptr)
            hand::HandSetupAxes(left, global, s, true);
        if (right != nullptr)
            hand::HandSetupAxes(right, global, s, false);

        // Limits the description marks as modified replace the defaults.
        const std::vector<KorviStr> names = HumanTrait::GetBoneName();
        // Runs after the axes setup, so that the custom limits are the last values written. The
        // bone is traced to a human skeleton node and from there to its axes slot; if either is
        // out of range the limit is dropped.
        for (int bone = 0; bone < HumanTrait::kBoneCount && bone < int(names.size()); bone++)
        {
            const HumanBone* hb = FindHumanBone(d, names[size_t(bone)]);
            if (hb == nullptr || !hb->limit.modified)
                continue;
            int32_t node = -1;
            if (bone < HumanTrait::kFirstLeftFingerBone)
                node = h->m_HumanBoneIndex[bone];
            else if (bone < HumanTrait::kFirstRightFingerBone)
                node = left != nullptr ? left->m_HandBoneIndex[bone - HumanTrait::kFirstLeftFingerBone] : -1;
            else
                node = right != nullptr ? right->m_HandBoneIndex[bone - HumanTrait::kFirstRightFingerBone] : -1;
            if (node < 0 || node >= s->m_Count)
                continue;
            const int32_t a = s->m_Node[node].m_AxesId;
            if (a < 0 || uint32_t(a) >= s->m_AxesCount)
                continue;
            const SkeletonBoneLimit& l = hb->limit;
            // The description holds degrees and the axes hold radians, so a limit of 90 is stored
            // as about 1.5708. The fourth lane is unused and set to zero.
            s->m_AxesArray[a].m_Limit.m_Min =
                math::float4(l.min.x * kDegreesToRadians, l.min.y * kDegreesToRadians, l.min.z * kDegreesToRadians, 0.0F);
            s->m_AxesArray[a].m_Limit.m_Max =
                math::float4(l.max.x * kDegreesToRadians, l.max.y * kDegreesToRadians, l.max.z * kDegreesToRadians, 0.0F);
        }
        part.human = h;
        part.made = true;
        return part;
    }
}

// Lists transform itself and everything below it. Entries are appended without clearing the
// vector, and paths start at the topmost transform even when the walk starts lower down.
void GetAllChildren(Transform& transform, NamedTransformVector& transforms, const std::vector<KorviStr>& filter)
{
    KorviStr path = PathFromRoot(transform);
    Visit(transform, path, transforms, filter);
}

// Recurses before appending, so the topmost ancestor comes first. For C under B under A the list
// becomes A, B and then, if includeSelf is set, C. The recursive call passes false because the
// caller appends the parent itself; passing true would list it twice.
void GetAllParent(Transform& transform, NamedTransformVector& transforms, const std::vector<KorviStr>& filter, bool includeSelf)
{
    if (Transform* parent = transform.GetParent())
    {
        GetAllParent(*parent, transforms, filter, false);
        if (Passes(filter, KorviStr(parent->GetName())))
            Append(transforms, *parent, PathFromRoot(*parent));
    }
    if (includeSelf && Passes(filter, KorviStr(transform.GetName())))
        Append(transforms, transform, PathFromRoot(transform));
}

// Two lookups in a row: bone index to human name to transform name, then to the listed transform.
// An index out of range, an unmapped bone and an unlisted transform all give null, and callers
// cannot tell them apart.
Transform* GetTransform(int bone, const HumanDescription& description, const NamedTransformVector& transforms,
                        const std::vector<KorviStr>& boneNames)
{
    if (bone < 0 || size_t(bone) >= boneNames.size())
        return nullptr;
    const HumanBone* hb = FindHumanBone(description, boneNames[size_t(bone)]);
    if (hb == nullptr)
        return nullptr;
    const NamedTransform* t = FindBone(transforms, hb->boneName);
    return t != nullptr ? t->transform : nullptr;
}

Transform* GetHipsNode(const HumanDescription& description, const NamedTransformVector& transforms)
{
    // A one-element name table makes index 0 mean the hips without fetching the full bone name
    // list.
    const std::vector<KorviStr> hips(1, KorviStr("Hips"));
    return GetTransform(0, description, transforms, hips);
}

Transform* GetRootMotionNode(const HumanDescription& description, const NamedTransformVector& transforms)
{
    const NamedTransform* t = FindBone(transforms, description.rootMotionBoneName);
    return t != nullptr ? t->transform : nullptr;
}

// Checks the description alone, before any transform is looked at. It stops at the first problem
// and writes error only then.
bool IsValidHumanDescription(const HumanDescription& d, KorviStr& error)
{
    for (int bone = 0; bone < HumanTrait::Body::GetBoneCount(); bone++)
    {
        if (!HumanTrait::RequiredBone(bone))
            continue;
        const KorviStr name = HumanTrait::Body::GetBoneName(bone);
        if (FindHumanBone(d, name) == nullptr)
        {
            error = Format("Required human bone '%s' not found", name.c_str());
            return false;
        }
    }
    for (size_t j = 0; j < d.human.size(); j++)
    {
        // An empty transform name means the bone is not mapped, so such an entry does not start a
        // duplicate search.
        if (d.human[j].boneName.empty())
            continue;
        for (size_t l = j + 1; l < d.human.size(); l++)
            if (d.human[l].humanName == d.human[j].humanName)
            {
                error = Format("Found duplicate human bone '%s' with transform '%s' and '%s'", d.human[j].humanName.c_str(),
                               d.human[l].boneName.c_str(), d.human[j].boneName.c_str());
                return false;
            }
    }
    for (size_t k = 0; k < d.human.size(); k++)
    {
        if (d.human[k].boneName.empty())
            continue;
        // One transform may not play two bones: mapping both "Neck" and "Head" to the same
        // transform name is rejected here.
        for (size_t l = k + 1; l < d.human.size(); l++)
            if (d.human[l].boneName == d.human[k].boneName)
            {
                error = Format("Found duplicate transform '%s' for human bone '%s' and '%s'", d.human[k].boneName.c_str(),
                               d.human[l].humanName.c_str(), d.human[k].humanName.c_str());
                return false;
            }
    }
    return true;
}

// Checks the description against the listed transforms in four steps: required bones are present,
// the hips have a listed parent, each mapped bone sits below its nearest required ancestor, and
// the list has no gaps. BuildHuman depends on these results when it walks from mapped bones up to
// the hips.
bool IsValidHuman(const HumanDescription& d, const NamedTransformVector& transforms, Transform& root, KorviStr& error)
{
    for (int bone = 0; bone < HumanTrait::Body::GetBoneCount(); bone++)
    {
        if (!HumanTrait::RequiredBone(bone))
            continue;
        const KorviStr name = HumanTrait::Body::GetBoneName(bone);
        const HumanBone* hb = FindHumanBone(d, name);
        if (hb == nullptr)
        {
            error = Format("Required human bone '%s' not found", name.c_str());
            return false;
        }
        if (FindBone(transforms, hb->boneName) == nullptr)
        {
            error = Format("Transform '%s' for human bone '%s' not found", hb->boneName.c_str(), name.c_str());
            return false;
        }
    }
    const std::vector<KorviStr> names = HumanTrait::GetBoneName();
    if (Transform* hips = GetTransform(0, d, transforms, names))
    {
        Transform* parent = hips->GetParent();
        if (parent == nullptr)
        {
            error = Format("Hips bone '%s' must have a parent", hips->GetName());
            return false;
        }
        // BuildHuman needs this parent as node 0 of the human skeleton, so a filter that drops it
        // has to be caught here.
        if (FindBone(transforms, KorviStr(parent->GetName())) == nullptr)
        {
            error = Format("Hips bone parent '%s' must be included in the HumanDescription Skeleton", parent->GetName());
            return false;
        }
    }
    for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
    {
        Transform* t = GetTransform(bone, d, transforms, names);
        if (t == nullptr)
            continue;
        // Optional bones may be unmapped, so the climb skips them until it meets a required one.
        // If a bone's parent is optional and its grandparent required, the transform is tested
        // against the grandparent's.
        int c = HumanTrait::GetParent(bone);
        while (c >= 0 && !HumanTrait::RequiredBone(c))
            c = HumanTrait::GetParent(c);
        // No required bone lies above this one, so there is nothing to compare with.
        if (c < 0)
            continue;
        Transform* required = GetTransform(c, d, transforms, names);
        if (required != nullptr && !IsDescendantOrSelf(t, required))
        {
            error = Format("Transform '%s' is not an ancestor of '%s'", required->GetName(), t->GetName());
            return false;
        }
    }
    // Finds gaps left by the filter. If "Hips" and "Foot" are listed but "Leg" between them is
    // not, "Foot" is reported with "Leg" as the missing parent. Without this check "Foot" would
    // get parent index -1 and become a second root. The root and its direct children are exempt.
    for (const NamedTransform& e : transforms)
    {
        if (e.transform == &root)
            continue;
        Transform* parent = e.transform->GetParent();
        if (parent == nullptr || parent == &root)
            continue;
        if (!InList(transforms, parent))
        {
            error = Format("Transform '%s' parent '%s' must be included in the HumanDescription Skeleton", e.transform->GetName(),
                           parent->GetName());
            return false;
        }
    }
    return true;
}

// Fills transforms with the validated list and returns an error text, or an empty string on
// success. The caller's vector is replaced only after the checks on the full hierarchy have
// passed; a later failure in IsValidHuman leaves the new list in it.
KorviStr GenerateAvatarMap(GameObject& gameObject, NamedTransformVector& transforms, const HumanDescription& description,
                           AvatarType avatarType, bool useSkeletonFilter)
{
    KorviStr error;
    if (avatarType == kHumanoid && !IsValidHumanDescription(description, error))
        return error;
    Transform& t = gameObject.GetComponentTransform();
    Transform& root = t.GetRoot();
    // Requiring the topmost object makes the stored paths relative to the avatar's own object.
    if (&t != &root)
        return Format("GameObject '%s' must be the top most parent when you create the Avatar, found '%s'", t.GetName(), root.GetName());
    // An unfiltered list, used only to tell whether the hips or the root motion transform exists
    // anywhere in the hierarchy. The filtered list is built and checked separately below.
    NamedTransformVector all;
    GetAllChildren(root, all, std::vector<KorviStr>());
    if (avatarType == kHumanoid)
    {
        if (GetHipsNode(description, all) == nullptr)
        {
            const HumanBone* hips = FindHumanBone(description, KorviStr("Hips"));
            return Format("Transform '%s' for human bone '%s' not found", hips != nullptr ? hips->boneName.c_str() : "", "Hips");
        }
    }
    else if (!description.rootMotionBoneName.empty() && GetRootMotionNode(description, all) == nullptr)
        return Format("Cannot find root motion transform '%s'", description.rootMotionBoneName.c_str());
    // If the description has no skeleton entries this stays empty, and an empty filter means that
    // nothing is filtered out, even with useSkeletonFilter set.
    std::vector<KorviStr> filter;
    if (useSkeletonFilter)
        for (const SkeletonBone& b : description.skeleton)
            filter.push_back(b.name);
    transforms.clear();
    GetAllChildren(t, transforms, filter);
    if (avatarType == kHumanoid && !IsValidHuman(description, transforms, t, error))
        return error;
    return KorviStr();
}

// Entry i goes to node i, so the pose must belong to a skeleton built from the same list. Only the
// shorter of the two lengths is written and remaining nodes keep their values; a null pose is
// ignored.
void ReadFromLocalTransformToSkeletonPose(skel::SkeletonPose* pose, const NamedTransformVector& transforms)
{
    if (pose == nullptr)
        return;
    const size_t count = std::min(size_t(pose->m_Count), transforms.size());
    for (size_t i = 0; i < count; i++)
        pose->m_X[i] = LocalOf(*transforms[i].transform);
}

// Removes entries that are not mapped and have no listed child, in a single front-to-back pass.
// Parents come first, so a parent that loses its last child here goes only in a later call. With A
// over B over C, all unmapped, three calls remove C, B and A, and the fourth returns false. Repeat
// until false to strip whole chains.
bool RemoveAllNoneHumanLeaf(NamedTransformVector& transforms, const HumanDescription& description)
{
    bool removed = false;
    for (size_t i = 0; i < transforms.size();)
    {
        Transform& t = *transforms[i].transform;
        bool hasListedChild = false;
        for (int c = 0; c < t.GetChildrenCount() && !hasListedChild; c++)
            hasListedChild = FindBone(transforms, KorviStr(t.GetChild(c).GetName())) != nullptr;
        if (!hasListedChild && !FindBoneName(description, transforms[i].name))
        {
            // The next entry moves into slot i, so i must not advance here or that entry would be
            // skipped.
            transforms.erase(transforms.begin() + std::ptrdiff_t(i));
            removed = true;
            continue;
        }
        i++;
    }
    return removed;
}

// Compares the current transforms with the human's stored reference pose. The transforms must be
// in the avatar skeleton's node order. Each deviating node adds a line to the caller's strings,
// which are not cleared first. A constant without a human or without usable skeleton data counts
// as a match.
bool TPoseMatch(const anivora::animation::AvatarConstant& constant, const NamedTransformVector& transforms, KorviStr& positionErrors,
                KorviStr& rotationErrors)
{
    if (!constant.isHuman())
        return true;
    const hum::Human* h = constant.m_Human.Get();
    const skel::Skeleton* s = h->m_Skeleton.Get();
    const skel::SkeletonPose* reference = h->m_SkeletonPose.Get();
    const skel::Skeleton* avatarSkeleton = constant.m_AvatarSkeleton.Get();
    if (s == nullptr || s->m_Count == 0 || reference == nullptr || avatarSkeleton == nullptr)
        return true;
    anivora::memory::AnivoraAllocator alloc(kMemTempAlloc);
    skel::SkeletonPose* avatarPose = skel::CreateSkeletonPose<math::trsX>(avatarSkeleton, alloc);
    skel::SkeletonPose* current = skel::CreateSkeletonPose<math::trsX>(s, alloc);
    bool match = true;
    if (avatarPose != nullptr && current != nullptr)
    {
        // The stored pose goes in first so that nodes beyond the end of the transform list still
        // hold defined values; the read below overwrites only those it covers.
        if (const skel::SkeletonPose* stored = constant.m_AvatarSkeletonPose.Get())
            skel::SkeletonPoseCopy(stored, avatarPose);
        ReadFromLocalTransformToSkeletonPose(avatarPose, transforms);
        skel::SkeletonPoseCopy(avatarSkeleton, avatarPose, s, current);
        // Nodes that play a body or finger role. They are compared by position only, while the
        // nodes between them are compared by rotation as well.
        std::vector<char> isBone(size_t(s->m_Count), 0);
        const auto mark = [&](int32_t node) {
            if (node >= 0 && node < s->m_Count)
                isBone[size_t(node)] = 1;
        };
        for (int32_t node : h->m_HumanBoneIndex)
            mark(node);
        for (const hand::Hand* hd : {h->m_LeftHand.Get(), h->m_RightHand.Get()})
            if (hd != nullptr)
                for (int32_t node : hd->m_HandBoneIndex)
                    mark(node);
        // Errors are divided by the human's scale, so a zero scale is replaced by 1 to avoid
        // dividing by zero.
        const float scale = h->m_Scale != 0.0F ? h->m_Scale : 1.0F;
        const int32_t first = h->m_HumanBoneIndex[hum::kLeftUpperLeg];
        const uint32_t poseCount = std::min(reference->m_Count, current->m_Count);
        // Comparison starts at the left upper leg's node, and nodes with a lower index are not
        // compared. If that bone has no node the loop starts at 0.
        for (int32_t i = first < 0 ? 0 : first; i >= 0 && uint32_t(i) < poseCount; i++)
        {
            // Leads from the human node to the avatar node and its transform name. The name is
            // used only in the messages and is blank when either index is out of range.
            const int32_t avatarNode = uint32_t(i) < constant.m_HumanSkeletonIndexCount ? constant.m_HumanSkeletonIndexArray[i] : -1;
            const char* name = avatarNode >= 0 && size_t(avatarNode) < transforms.size() ? transforms[size_t(avatarNode)].name.c_str() : "";
            const math::trsX& r = reference->m_X[i];
            const math::trsX& c = current->m_X[i];
            const float dx = r.t[0] - c.t[0], dy = r.t[1] - c.t[1], dz = r.t[2] - c.t[2];
            // Scaled to millimetres of a human of scale 1. An offset of 0.003 at scale 1.5 gives 2
            // mm, which is over the tolerance of 1.
            const float positionError = std::sqrt(dx * dx + dy * dy + dz * dz) / scale * 1000.0F;
            if (positionError > kPositionTolerance)
            {
                positionErrors += Format("\t'%s' : position error = %f mm\n", name, positionError);
                match = false;
            }
            if (isBone[size_t(i)])
                continue;
            // The rotation that leads from the reference to the current pose. The length of its
            // vector part is the sine of half the angle, and squaring drops the sign, so q and -q
            // give the same error.
            const math::_float4 d = math::quatNormalizeSafe(math::quatMul(math::quatConj(r.q), c.q));
            // Rounding can push the length slightly above 1, outside the range of arcsine, hence
            // the cap. For a difference of 0.1 degrees v is about 0.00087; doubling the arcsine
            // gives back 0.1, which is over the tolerance of 0.05.
            const float v = std::fmin(1.0F, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
            const float rotationError = 2.0F * math::asin_approx(v) * 57.29578F;
            if (rotationError > kRotationTolerance)
            {
                rotationErrors += Format("\t'%s' : rotation error = %f deg\n", name, rotationError);
                match = false;
            }
        }
    }
    skel::DestroySkeletonPose(avatarPose, alloc);
    skel::DestroySkeletonPose(current, alloc);
    return match;
}

// Builds the complete avatar data or returns a message that names the object. The avatar is
// touched only by the last step, so a failed build leaves it as it was.
KorviStr BuildAvatar(Avatar& avatar, GameObject& gameObject, const HumanDescription& description, const Options& options)
{
    PROFILER_AUTO(gAvatarBuilderBuildAvatarMarker, nullptr);
    NamedTransformVector transforms;
    const KorviStr error = GenerateAvatarMap(gameObject, transforms, description, options.avatarType, options.useSkeletonFilter);
    if (!error.empty())
        return Message(gameObject, error);

    // Everything below lives in the temporary allocator and goes with it;
    // the avatar takes one copy.
    anivora::memory::ChainedAllocator alloc(kBuildBlockSize);
    TOSVector tos;
    const int32_t n = int32_t(transforms.size());
    skel::Skeleton* avatarSkeleton = skel::CreateSkeleton(n, 0, alloc);
    // p1 is the local default pose, p2 the same pose in global space, and p3 the local pose the
    // transforms have right now.
    skel::SkeletonPose* p1 = skel::CreateSkeletonPose<math::trsX>(avatarSkeleton, alloc);
    skel::SkeletonPose* p2 = skel::CreateSkeletonPose<math::trsX>(avatarSkeleton, alloc);
    skel::SkeletonPose* p3 = skel::CreateSkeletonPose<math::trsX>(avatarSkeleton, alloc);
    // With no listed transforms this is null on purpose, so the check below treats a null array as
    // a failure only when n is above zero.
    uint32_t* nameIDs = n > 0 ? static_cast<uint32_t*>(alloc.Allocate(size_t(n) * sizeof(uint32_t), alignof(uint32_t))) : nullptr;
    const KorviStr noMemory = Message(gameObject, KorviStr("not enough memory to build the avatar"));
    if (avatarSkeleton == nullptr || p1 == nullptr || p2 == nullptr || p3 == nullptr || (n > 0 && nameIDs == nullptr))
        return noMemory;
    for (int32_t m = 0; m < n; m++)
    {
        const Transform* parent = transforms[size_t(m)].transform->GetParent();
        int32_t parentIndex = -1;
        // Searches by pointer because names may repeat. A parent that is not in the list, or no
        // parent at all, gives -1.
        for (int32_t j = 0; j < n && parent != nullptr; j++)
            if (transforms[size_t(j)].transform == parent)
            {
                parentIndex = j;
                break;
            }
        avatarSkeleton->m_Node[m].m_ParentId = parentIndex;
        avatarSkeleton->m_Node[m].m_AxesId = -1;
        avatarSkeleton->m_ID[m] = ProccessString(tos, transforms[size_t(m)].path);
        const KorviStr& path = transforms[size_t(m)].path;
        // Besides the ID made from the full path, each node gets a hash of the last path component
        // alone: for "Hips/Spine" that is "Spine". A path without a slash is hashed whole.
        const size_t slash = path.rfind('/');
        const KorviStr last = slash == KorviStr::npos ? path : KorviStr(path.substr(slash + 1));
        nameIDs[m] = anivora::crc32(last.c_str());
    }

    // The default pose is layered, with later steps winning: identity, then the current transforms
    // if requested, then the skeleton entries of the description. Swapping the steps would let
    // scene values override the description.
    for (int32_t m = 0; m < n; m++)
        p1->m_X[m] = math::trsIdentity();
    if (options.readTransform)
        ReadFromLocalTransformToSkeletonPose(p1, transforms);
    if (!description.skeleton.empty() && n > 0)
    {
        // The first entry is the root's whatever its name.
        p1->m_X[0] = FromSkeletonBone(description.skeleton[0]);
        for (size_t b = 1; b < description.skeleton.size(); b++)
            for (int32_t m = 1; m < n; m++)
                if (transforms[size_t(m)].name == description.skeleton[b].name)
                {
                    p1->m_X[m] = FromSkeletonBone(description.skeleton[b]);
                    break;
                }
    }
    // Needs the parent indices and the finished p1. The human setup and the root motion transform
    // both read the result from p2.
    skel::SkeletonPoseComputeGlobal(avatarSkeleton, p1, p2);
    // Read regardless of options.readTransform, because p3 records the current pose and not the
    // default one.
    ReadFromLocalTransformToSkeletonPose(p3, transforms);
    math::trsX rootMotionX = math::trsIdentity();

    hum::Human* human = nullptr;
    skel::Skeleton* rootMotionSkeleton = nullptr;
    int32_t rootMotionIndex = -1;
    // The two parts exclude each other: for a humanoid the root motion bone name is not looked at,
    // and rootMotionX stays identity.
    if (options.avatarType == kHumanoid)
    {
        const HumanPart part = BuildHuman(description, transforms, avatarSkeleton, p2, alloc);
        if (!part.made)
            return noMemory;
        human = part.human;
    }
    else if (!description.rootMotionBoneName.empty())
    {
        for (int32_t m = 0; m < n; m++)
            if (transforms[size_t(m)].name == description.rootMotionBoneName)
            {
                rootMotionIndex = m;
                break;
            }
        // The name was found in the full hierarchy, but the skeleton filter may have dropped it
        // from this list. The index then stays -1 and the avatar is built without a root motion
        // skeleton.
        if (rootMotionIndex >= 0)
        {
            rootMotionX = p2->m_X[rootMotionIndex];
            std::vector<char> marked(size_t(n), 0);
            int32_t count = 0;
            // Collects the root motion bone and all its ancestors, giving a single chain up to the
            // root.
            for (int32_t c = rootMotionIndex; c >= 0 && !marked[size_t(c)]; c = avatarSkeleton->m_Node[c].m_ParentId)
            {
                marked[size_t(c)] = 1;
                count++;
            }
            rootMotionSkeleton = skel::CreateSkeleton(count, 0, alloc);
            if (rootMotionSkeleton == nullptr)
                return noMemory;
            int32_t k = 0;
            for (int32_t m = 0; m < n; m++)
                if (marked[size_t(m)])
                {
                    rootMotionSkeleton->m_ID[k] = avatarSkeleton->m_ID[m];
                    // The marked nodes form one chain and the list is parent-first, so the node
                    // copied just before is the parent. Avatar nodes 0, 2 and 5 become 0, 1 and 2
                    // with parents -1, 0 and 1.
                    rootMotionSkeleton->m_Node[k].m_ParentId = k - 1;
                    rootMotionSkeleton->m_Node[k].m_AxesId = -1;
                    k++;
                }
        }
    }

    anivora::animation::AvatarConstant* constant =
        anivora::animation::CreateAvatarConstant(avatarSkeleton, p1, p3, human, rootMotionSkeleton, rootMotionIndex, rootMotionX, alloc);
    if (constant == nullptr)
        return noMemory;
    if (rootMotionSkeleton != nullptr)
    {
        skel::SkeletonPose* rootMotionPose = skel::CreateSkeletonPose<math::trsX>(rootMotionSkeleton, alloc);
        if (rootMotionPose == nullptr)
            return noMemory;
        // Samples the local default pose p1, not the global p2, onto the chain, so the root motion
        // pose is local as well.
        skel::SkeletonPoseCopy(avatarSkeleton, p1, rootMotionSkeleton, rootMotionPose);
        if (!constant->m_RootMotionSkeletonPose.Set(rootMotionPose))
            return noMemory;
    }
    if (!constant->m_SkeletonNameIDArray.Set(nameIDs))
        return noMemory;
    constant->m_SkeletonNameIDCount = uint32_t(n);
    avatar.SetAsset(constant, tos);
    return KorviStr();
}
}
