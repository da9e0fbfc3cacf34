/*
 * Writes one clip's pose onto a game object's transforms and properties, and finds the transform
 * that an avatar skeleton fits best. Sampling first offers the clip to an animator; failing that,
 * each valid curve is bound by path, evaluated and written without notification, and a single call
 * at the end reports the changes. The search lists candidates depth first and scores each one,
 * either by matching hashed paths down the tree or, for an optimized hierarchy, by comparing the
 * names of direct children with an ID table. Path hashes travel down the recursion as unfinished
 * CRC registers, so no path string is built.
 */
#include "Runtime/Animation/AnimationUtility.h"
#include <cstring>
#include "Runtime/Animation/AnimationBinder.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace
{
    const float kDegreesToRadians = 0.017453294F;

    // Binds one transform curve of the clip; null when it does not bind.
    Transform* BindTransformCurve(const core::string& path, const char* attribute, Transform& root)
    {
        CurveID id(path.c_str(), 4, nullptr, attribute, 0);
        id.CalculateHash();
        BoundCurveDeprecated bound;
        if (!GetAnimationBinder().BindCurve(id, bound, root))
            return nullptr;
        // The cast is unchecked, so pass only attributes that bind to a Transform, as the callers
        // do with m_LocalRotation, m_LocalPosition and m_LocalScale.
        return static_cast<Transform*>(bound.targetObject);
    }
}

void SampleAnimation(GameObject& gameObject, AnimationClip& clip, float time, int wrapMode)
{
    PROFILER_AUTO(gGameObjectSampleAnimationMarker, &gameObject);
    const float wrapped = WrapTime(time, clip.GetRange(), wrapMode);
    if (Animator* animator = gameObject.QueryComponent<Animator>())
    {
        if (animator->Sample(clip, time))
            return;
    }
    Transform* rootPtr = gameObject.QueryComponent<Transform>();
    if (rootPtr == nullptr)
        return;
    Transform& root = *rootPtr;
    // Rotation curves run before Euler curves and both write the local rotation, so where a path
    // has both, the Euler value stays. NormalizeSafe is there because an evaluated quaternion need
    // not have unit length.
    for (AnimationClip::QuaternionCurve& c : clip.GetRotationCurves())
    {
        if (!c.curve.IsValid())
            continue;
        if (Transform* t = BindTransformCurve(c.path, "m_LocalRotation", root))
            t->SetLocalRotationWithoutNotification(NormalizeSafe(c.curve.EvaluateClamp(wrapped)));
    }
    // Euler keys are in degrees: 90 becomes about 1.5708 radians before the conversion, which uses
    // the rotation order stored with the curve.
    for (AnimationClip::Vector3Curve& c : clip.GetEulerCurves())
    {
        if (!c.curve.IsValid())
            continue;
        if (Transform* t = BindTransformCurve(c.path, "m_LocalRotation", root))
            t->SetLocalRotationWithoutNotification(
                EulerToQuaternion(c.curve.EvaluateClamp(wrapped) * kDegreesToRadians, math::RotationOrder(c.curve.GetRotationOrder())));
    }
    for (AnimationClip::Vector3Curve& c : clip.GetPositionCurves())
    {
        if (!c.curve.IsValid())
            continue;
        if (Transform* t = BindTransformCurve(c.path, "m_LocalPosition", root))
            t->SetLocalPositionWithoutNotification(c.curve.EvaluateClamp(wrapped));
    }
    for (AnimationClip::Vector3Curve& c : clip.GetScaleCurves())
    {
        if (!c.curve.IsValid())
            continue;
        if (Transform* t = BindTransformCurve(c.path, "m_LocalScale", root))
            t->SetLocalScaleWithoutNotification(c.curve.EvaluateClamp(wrapped));
    }
    // These curves carry their own class ID, script and attribute, so they cannot go through
    // BindTransformCurve. The value is set first, then the bound object gets its awake call.
    for (AnimationClip::FloatCurve& c : clip.GetFloatCurves())
    {
        if (!c.curve.IsValid())
            continue;
        MonoScript* script = c.script;
        CurveID id(c.path.c_str(), c.classID, script, c.attribute.c_str(), 0);
        id.CalculateHash();
        BoundCurveDeprecated bound;
        if (!GetAnimationBinder().BindCurve(id, bound, root))
            continue;
        AnimationBinder::SetFloatValue(bound, c.curve.EvaluateClamp(wrapped));
        AnimationBinder::SetValueAwakeGeneric(bound);
    }
    // Must stay last: the transform setters above do not notify, so this one call covers all of
    // them.
    root.SendTransformChangedToModifiedTransforms();
}

Transform* FindChildWithID(Transform& transform, uint32_t parentHash, uint32_t id, uint32_t& outHash, int startIndex)
{
    const int count = transform.GetChildrenCount();
    if (count == 0)
        return nullptr;
    // An out-of-range start falls back to 0. With 3 children and a start of 2 the order tried is
    // 2, 0, 1, so each child is tested once.
    const int start = startIndex >= 0 && startIndex < count ? startIndex : 0;
    for (int k = 0; k < count; k++)
    {
        Transform& child = transform.GetChild((start + k) % count);
        const uint32_t hash = AppendPathToHash(parentHash, child.GetName());
        if (CRCDone(hash) == id)
        {
            // The caller gets the unfinished register, not the finished id, because the next level
            // appends its own names to it.
            outHash = hash;
            return &child;
        }
    }
    return nullptr;
}

int HiearchyMatches(Transform& transform, const anivora::skeleton::Skeleton& skeleton, int node, uint32_t parentHash)
{
    int score = 0;
    int found = 0;
    // Starting at node relies on parents being stored before their children.
    for (int j = node; j < skeleton.m_Count; j++)
    {
        if (skeleton.m_Node[j].m_ParentId != node)
            continue;
        uint32_t hash = 0;
        // The number found so far is the start index, so when transforms and nodes share the same
        // order the first try hits.
        Transform* child = FindChildWithID(transform, parentHash, skeleton.m_ID[j], hash, found);
        if (child == nullptr)
            continue;
        found++;
        // A missing child drops its whole subtree. Two found children, one of them with one found
        // child, give (1 + 1) + (1 + 0) = 3.
        score += 1 + HiearchyMatches(*child, skeleton, j, hash);
    }
    return score;
}

int HiearchyMatchesOpt(Transform& transform, const anivora::skeleton::Skeleton& skeleton, const uint32_t* nameIDs)
{
    if (nameIDs == nullptr)
        return 0;
    int score = 0;
    for (int i = 0; i < transform.GetChildrenCount(); i++)
    {
        const uint32_t id = anivora::crc32(transform.GetChild(i).GetName());
        for (int j = 0; j < skeleton.m_Count; j++)
            if (nameIDs[j] == id)
                score++;
    }
    return score;
}

void BuildTransformList(Transform& transform, dynamic_array<Transform*>& list)
{
    list.push_back(&transform);
    for (int i = 0; i < transform.GetChildrenCount(); i++)
        BuildTransformList(transform.GetChild(i), list);
}

Transform* FindAvatarRoot(const anivora::skeleton::Skeleton& skeleton, const uint32_t* nameIDs, Transform& transform, bool hasTransformHierarchy)
{
    dynamic_array<Transform*> candidates(kMemTempAlloc);
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
    candidates.reserve(size_t(skeleton.m_Count > 0 ? skeleton.m_Count : 0) * 2);
    BuildTransformList(transform, candidates);
    Transform* best = nullptr;
    int bestScore = 0;
    // With 10 candidates and a best score of 3, the loop ends at i = 7, where 3 candidates remain.
    for (size_t i = 0; i < candidates.size(); i++)
    {
        // Nothing left can beat it: each remaining candidate scores at most
        // what it contains, and it is contained in this list.
        if (best != nullptr && size_t(bestScore) >= candidates.size() - i)
            break;
        // Node 0 stands for the candidate itself, whose name is not compared; hashed paths start
        // below it.
        const int score = hasTransformHierarchy ? HiearchyMatches(*candidates[i], skeleton, 0, CRCBegin())
                                                : HiearchyMatchesOpt(*candidates[i], skeleton, nameIDs);
        if (score > bestScore)
        {
            bestScore = score;
            best = candidates[i];
        }
    }
    return best;
}

bool HasInvalidBehaviourPredicate::operator()(const PPtr<DozuZerorarod>& behaviour) const
{
    DozuZerorarod* resolved = behaviour;
    if (resolved == nullptr)
        return true;
    return resolved->GetScript() == nullptr;
}
