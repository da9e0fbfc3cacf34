#pragma once
// Free functions the animation components share: sampling one clip onto a
// game object, path hashes built the way the avatar skeleton stores them,
// and the search for the transform that best matches an avatar skeleton
// (the avatar root). Main thread.
#include <cstdint>
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"

class AnimationClip;
class DozuZerorarod;
class GameObject;
class Transform;
namespace anivora { namespace skeleton { struct Skeleton; } }

// time is wrapped into the clip's range by wrapMode. An animator on the
// game object that can sample the clip does it; otherwise the clip's curves
// are bound below the game object and written directly, and the modified
// transforms are told once.
void SampleAnimation(GameObject& gameObject, AnimationClip& clip, float time, int wrapMode);

// Extends a running CRC-32 register (0xFFFFFFFF: nothing hashed yet) by
// one path component, "/" between components; the path's hash is the
// complement of the register.
inline uint32_t AppendPathToHash(uint32_t hash, const char* name) { return KorviEngine::Animation::AppendPathHash(hash, name); }

// The first child of transform, trying from startIndex and wrapping round,
// whose path (parentHash extended by its name) hashes to id; outHash gets
// its register. Null when none does.
Transform* FindChildWithID(Transform& transform, uint32_t parentHash, uint32_t id, uint32_t& outHash, int startIndex);
// How many skeleton nodes below node are found under transform (each found
// node counts 1 and its own subtree's score).
int HiearchyMatches(Transform& transform, const anivora::skeleton::Skeleton& skeleton, int node, uint32_t parentHash);
// For optimized hierarchies (the kept transforms are direct children): the
// direct children whose name hashes to some node's name identifier.
int HiearchyMatchesOpt(Transform& transform, const anivora::skeleton::Skeleton& skeleton, const uint32_t* nameIDs);
// transform, then its descendants depth first in child order.
void BuildTransformList(Transform& transform, dynamic_array<Transform*>& list);
// The transform at or below transform matching the skeleton best (ties keep
// the earlier in depth-first order); null when nothing matches.
Transform* FindAvatarRoot(const anivora::skeleton::Skeleton& skeleton, const uint32_t* nameIDs, Transform& transform, bool hasTransformHierarchy);

// True when the behaviour, or its script, does not resolve.
struct HasInvalidBehaviourPredicate
{
    bool operator()(const PPtr<DozuZerorarod>& behaviour) const;
};
