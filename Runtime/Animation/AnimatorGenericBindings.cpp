/*
 * Ties an animation set's curves to scene objects and writes evaluated values through those ties.
 * The creators hash the transform tree into a list, look up each curve's path in it or in the
 * avatar's skeleton, and allocate a constant with the curve arrays, a value layout and default
 * values. Bound objects carry a destroy callback that points at the constant, so it must be
 * unsubscribed before the arrays are freed. Creators and writers share one numbering: a transform
 * curve's value index is the number of curves of its kind before it. The writers store without
 * notifying, and a separate send from the root follows once the values are in.
 */
#include "Runtime/Animation/AnimatorGenericBindings.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/human/Human.h"

namespace KorviEngine
{
namespace Animation
{
    using anivora::ValueArray;
    using anivora::ValueArrayConstant;
    using anivora::animation::AvatarConstant;
    using anivora::animation::ControllerBindingConstant;
    using anivora::animation::ControllerConstant;
    using anivora::animation::SkeletonTQSMap;
    using anivora::memory::Allocator;

    namespace
    {
        // A scene value counts as the clip's constant within this much.
        const float kConstantTolerance = 0.00001F;
        // Takes the radians of QuaternionToEuler to the degrees held in the clip constants; a
        // quarter turn of about 1.5708 becomes 90.
        const float kRadiansToDegrees = 57.2957763671875F;

        // Null both for a missing avatar and for an avatar without a skeleton, so callers test
        // this one result instead of two.
        const anivora::skeleton::Skeleton* SkeletonOf(const AvatarConstant* avatar) { return avatar != nullptr ? avatar->m_AvatarSkeleton.Get() : nullptr; }
        // Zero covers a missing avatar and a missing skeleton alike, so a nonzero count also
        // proves that SkeletonOf(avatar) is not null. The code below relies on this when it
        // dereferences the skeleton after testing just the count.
        int32_t NodeCountOf(const AvatarConstant* avatar)
        {
            const anivora::skeleton::Skeleton* skeleton = SkeletonOf(avatar);
            return skeleton != nullptr ? skeleton->m_Count : 0;
        }

        // Gives raw memory with all bytes zero; no constructor runs, so T has to be a type for
        // which zero bytes are a valid start. The result is null both for a count of zero and for
        // a failed allocation, which is why callers test the count together with the pointer. The
        // block goes back through Deallocate on the same allocator.
        template<class T>
        T* AllocateZeroed(uint32_t count, Allocator& allocator)
        {
            if (count == 0)
                return nullptr;
            // The alignment is never below 4: a uint8_t flag array is raised from 1 to 4, while a
            // pointer array keeps its own larger alignment.
            void* block = allocator.Allocate(sizeof(T) * count, alignof(T) < 4 ? 4 : alignof(T));
            if (block != nullptr)
                std::memset(block, 0, sizeof(T) * count);
            return static_cast<T*>(block);
        }

        // Does no range check; i must be below m_PositionCount, which the writers compare first.
        // The rotation and scale readers below ask the same of their own counts.
        Vector3f PositionValue(const ValueArray& values, uint32_t i)
        {
            const float* v = values.m_PositionValues[i].v;
            return Vector3f(v[0], v[1], v[2]);
        }
        // Components are stored in the order x, y, z, w, the same order StoreQuaternion writes, so
        // a default read from the scene comes back unchanged when applied.
        Quaternionf QuaternionValue(const ValueArray& values, uint32_t i)
        {
            const float* v = values.m_QuaternionValues[i].v;
            return Quaternionf(v[0], v[1], v[2], v[3]);
        }
        Vector3f ScaleValue(const ValueArray& values, uint32_t i)
        {
            const float* v = values.m_ScaleValues[i].v;
            return Vector3f(v[0], v[1], v[2]);
        }
        // Touches three floats only. When out is the four-float buffer of KeptTransformCount, the
        // fourth keeps its initial zero.
        void StoreVector(float* v, const Vector3f& x)
        {
            v[0] = x.x;
            v[1] = x.y;
            v[2] = x.z;
        }
        void StoreQuaternion(float* v, const Quaternionf& q)
        {
            v[0] = q.x;
            v[1] = q.y;
            v[2] = q.z;
            v[3] = q.w;
        }

        // Compares component by component, and a gap of exactly the tolerance still counts as
        // equal: 1.0 against 1.00002 differs, 1.0 against 1.000005 does not. A quaternion and its
        // negation therefore differ although they are the same rotation, which at worst keeps a
        // curve that could have been dropped.
        bool Differs(const float* scene, const float* constant, int count)
        {
            for (int i = 0; i < count; i++)
                if (std::fabs(scene[i] - constant[i]) > kConstantTolerance)
                    return true;
            return false;
        }

        // The scene's current local value of a transform channel, as the
        // clip's constants hold it (Euler angles in degrees).
        void CurrentLocalValue(const Transform& transform, uint32_t bindType, float* out)
        {
            // A bind type without a case leaves out as it was, so the caller has to initialise the
            // buffer.
            switch (bindType)
            {
                case kBindTypePosition: StoreVector(out, transform.GetLocalPosition()); break;
                case kBindTypeRotation: StoreQuaternion(out, transform.GetLocalRotation()); break;
                case kBindTypeScale: StoreVector(out, transform.GetLocalScale()); break;
                case kBindTypeEuler:
                    StoreVector(out, QuaternionToEuler(transform.GetLocalRotation(), math::kOrderZXY) * kRadiansToDegrees);
                    break;
                default: break;
            }
        }

        // The counterpart of CurrentLocalValue for an avatar pose: same float counts, same order,
        // same degrees for Euler. KeptTransformCount can thus compare either source with the clip
        // constants without knowing which one it was given.
        void PoseValue(const math::trsX& x, uint32_t bindType, float* out)
        {
            switch (bindType)
            {
                case kBindTypePosition: std::memcpy(out, x.t.v, 3 * sizeof(float)); break;
                case kBindTypeRotation: std::memcpy(out, x.q.v, 4 * sizeof(float)); break;
                case kBindTypeScale: std::memcpy(out, x.s.v, 3 * sizeof(float)); break;
                case kBindTypeEuler:
                    StoreVector(out, QuaternionToEuler(Quaternionf(x.q.v[0], x.q.v[1], x.q.v[2], x.q.v[3]), math::kOrderZXY) * kRadiansToDegrees);
                    break;
                default: break;
            }
        }

        // Which running index a transform channel advances.
        struct TransformIndices
        {
            // Each kind counts from zero on its own because positions, rotations and scales live
            // in separate value arrays. Use a fresh instance for each walk over the curves.
            int32_t position = 0, rotation = 0, scale = 0;
            // Returns the index of this curve and then advances its kind. The curves position,
            // rotation, position, Euler, scale get 0, 0, 1, 1, 0. Call it exactly once per curve
            // and in curve order, also for curves that end up skipped; otherwise later curves of
            // the kind read a neighbour's value.
            int32_t Next(uint32_t bindType)
            {
                switch (bindType)
                {
                    case kBindTypePosition: return position++;
                    case kBindTypeRotation:
                    // Euler curves share the rotation counter because both kinds take their value
                    // from the quaternion array.
                    case kBindTypeEuler: return rotation++;
                    case kBindTypeScale: return scale++;
                    // An unknown kind advances nothing, and callers treat the negative index as a
                    // curve to pass over.
                    default: return -1;
                }
            }
        };

        // The whole entry may be reset here, kind included, since a generic curve's value index is
        // its place in the array and does not depend on the kinds of its neighbours. The scan runs
        // to the end because one object can be the target of many curves.
        void ClearCurvesOf(BoundCurve* curves, uint32_t count, const void* object)
        {
            for (uint32_t i = 0; i < count; i++)
                if (curves[i].targetObject == object)
                    curves[i] = BoundCurve();
        }

        // A transform curve keeps its kind: the writer numbers each kind's
        // values by counting the curves of that kind before it.
        void ClearTransformCurvesOf(BoundCurve* curves, uint32_t count, const void* object)
        {
            for (uint32_t i = 0; i < count; i++)
                if (curves[i].targetObject == object)
                {
                    // Saved before the reset wipes it. With two position curves the second reads
                    // position 1; if the first lost its kind when its transform died, the second
                    // would slide to position 0 and take the wrong value.
                    const int32_t bindType = curves[i].bindType;
                    curves[i] = BoundCurve();
                    curves[i].bindType = bindType;
                }
        }

        // Runs while a bound object is being destroyed; userData is the constant given at
        // subscription and sender the dying object. Sender is only compared by address. All three
        // arrays are searched because the subscription does not record which of them holds the
        // object.
        void GenericBindingCallback(void* userData, void* sender, int event)
        {
            if (event != kWillDestroyEvent)
                return;
            AnimatorGenericBindingConstant* constant = static_cast<AnimatorGenericBindingConstant*>(userData);
            ClearTransformCurvesOf(constant->transformBindings, constant->transformBindingCount, sender);
            ClearCurvesOf(constant->genericBindings, constant->genericBindingCount, sender);
            ClearCurvesOf(constant->genericPPtrBindings, constant->genericPPtrBindingCount, sender);
        }

        void Subscribe(Object* object, Object::EventCallback* callback, void* userData)
        {
            // Several curves often share a target, for example position, rotation and scale of one
            // transform. The HasEvent test keeps that at one registration for each pair of
            // callback and constant.
            if (object != nullptr && !object->HasEvent(callback, userData))
                object->AddEvent(callback, userData);
        }
        void Unsubscribe(Object* object, Object::EventCallback* callback, void* userData)
        {
            if (object != nullptr)
                object->RemoveEvent(callback, userData);
        }

        // Subscribing and unsubscribing walk the same arrays, so the targets must be in place
        // before the first call and the arrays still alive at the second. A target already cleared
        // by the destroy callback has nothing left to unsubscribe.
        void ForEachGenericTarget(AnimatorGenericBindingConstant* constant, bool subscribe)
        {
            // Arrays and counts are paired by position, so a new curve array has to be added to
            // both lists at the same place and to the loop bound below.
            BoundCurve* arrays[] = {constant->transformBindings, constant->genericBindings, constant->genericPPtrBindings};
            const uint32_t counts[] = {constant->transformBindingCount, constant->genericBindingCount, constant->genericPPtrBindingCount};
            for (int a = 0; a < 3; a++)
                for (uint32_t i = 0; i < counts[a]; i++)
                {
                    if (subscribe)
                        Subscribe(arrays[a][i].targetObject, &GenericBindingCallback, constant);
                    else
                        Unsubscribe(arrays[a][i].targetObject, &GenericBindingCallback, constant);
                }
        }

        // The constant transform bindings that match the scene (or the
        // avatar's pose) need not be evaluated: K keeps every binding up to
        // the last one that differs.
        template<class Current>
        uint32_t KeptTransformCount(const AnimationSetBindings& set, bool allow, Current current)
        {
            // Without permission to drop curves the whole set is kept and current is never called.
            if (!allow)
                return set.transformBindingCount;
            // Animated curves come first in the set and are always kept; the constant ones follow.
            // With 2 animated curves out of 5 and a difference only at curve 3, the result is 4:
            // curve 4 is dropped, while curve 2 stays although it matches, because only a prefix
            // can be kept without renumbering values.
            uint32_t kept = set.animatedTransformCount;
            uint32_t offset = 0;
            for (uint32_t i = set.animatedTransformCount; i < set.transformBindingCount; i++)
            {
                const uint32_t bindType = set.transformBindings[i].bindType;
                const int n = GetCurveCountForBindingType(bindType);
                float scene[4] = {0.0F, 0.0F, 0.0F, 0.0F};
                // Constants are packed one curve after another, so offset is the start of this
                // curve's n floats. A curve whose constants would run past the array, or for which
                // current finds no value, does not extend the kept range by itself.
                if (offset + uint32_t(n) <= set.constantValueCount && current(i, scene) && Differs(scene, set.constantValues + offset, n))
                    kept = i + 1;
                // Advances for matching and unresolved curves too, since their constants still
                // take up room. A position followed by a rotation puts the next curve at 3 + 4 =
                // 7.
                offset += uint32_t(n);
            }
            return kept;
        }

        // Records for each skeleton node which value drives its translation, rotation and scale.
        // nodeOf turns a curve number into a node and may return a negative number for none. When
        // two curves of one kind reach the same node, the later one wins. A null map is accepted,
        // as there is none without a skeleton.
        void FillNodeMap(SkeletonTQSMap* map, int32_t nodeCount, const AnimationSetBindings& set, uint32_t count,
                         const std::function<int32_t(uint32_t)>& nodeOf)
        {
            if (map == nullptr)
                return;
            TransformIndices running;
            for (uint32_t i = 0; i < count; i++)
            {
                const uint32_t bindType = set.transformBindings[i].bindType;
                // Taken before the node is checked, because a curve without a node still owns a
                // value. If the first position curve has no node and the second is on node 5, node
                // 5 gets translation index 1, not 0.
                const int32_t index = running.Next(bindType);
                const int32_t node = nodeOf(i);
                if (node < 0 || node >= nodeCount || index < 0)
                    continue;
                if (bindType == kBindTypeScale)
                    map[node].m_SIndex = index;
                else if (bindType == kBindTypePosition)
                    map[node].m_TIndex = index;
                else
                    map[node].m_QIndex = index;
            }
        }

        // The transform count is passed apart from the set because the callers keep just a prefix
        // of the transform curves, or none at all, while the generic and PPtr curves are taken in
        // full.
        AnimatorGenericBindingConstant* AllocateGenericConstant(const AnimationSetBindings& set, uint32_t transformCount, Allocator& allocator)
        {
            AnimatorGenericBindingConstant* constant = allocator.Construct<AnimatorGenericBindingConstant>();
            if (constant == nullptr)
                return nullptr;
            *constant = AnimatorGenericBindingConstant();
            // Zero is a valid value index, so the zeroed state cannot mean that no curve drives
            // the root; -1 does.
            constant->rootPositionIndex = constant->rootRotationIndex = constant->rootScaleIndex = -1;
            constant->transformBindingCount = transformCount;
            constant->transformBindings = AllocateZeroed<BoundCurve>(transformCount, allocator);
            constant->transformAccesses = AllocateZeroed<TransformAccess>(transformCount, allocator);
            constant->genericBindingCount = set.genericBindingCount;
            constant->genericBindings = AllocateZeroed<BoundCurve>(set.genericBindingCount, allocator);
            constant->genericPPtrBindingCount = set.genericPPtrBindingCount;
            constant->genericPPtrBindings = AllocateZeroed<BoundCurve>(set.genericPPtrBindingCount, allocator);
            if ((transformCount != 0 && (constant->transformBindings == nullptr || constant->transformAccesses == nullptr)) || (set.genericBindingCount != 0 && constant->genericBindings == nullptr) ||
                (set.genericPPtrBindingCount != 0 && constant->genericPPtrBindings == nullptr))
            {
                DestroyAnimatorGenericBindings(constant, allocator);
                return nullptr;
            }
            return constant;
        }

        // find decides how a path hash becomes a transform, which is where the two creators
        // differ. A null result leaves the curve entry zeroed as it was allocated. Array positions
        // are kept either way, so curve i still belongs to value i.
        void BindValueCurves(AnimatorGenericBindingConstant& constant, const AnimationSetBindings& set, const std::function<Transform*(uint32_t path)>& find)
        {
            for (uint32_t i = 0; i < set.genericBindingCount; i++)
                if (Transform* t = find(set.genericBindings[i].path))
                    BindGeneric(set.genericBindings[i], *t, constant.genericBindings[i]);
            for (uint32_t i = 0; i < set.genericPPtrBindingCount; i++)
                if (Transform* t = find(set.genericPPtrBindings[i].path))
                    BindPPtrGeneric(set.genericPPtrBindings[i], *t, constant.genericPPtrBindings[i]);
        }

        // Defaults of the bound values, then the controller's parameters.
        void ReadValueDefaults(AnimatorGenericBindingConstant& constant, const ControllerConstant* controller)
        {
            // Needs the controller binding constant to be attached and the curves to be bound
            // already, because it reads the current values through them.
            ControllerBindingConstant& c = *constant.controllerBindingConstant;
            ValueArray& defaults = *c.m_DefaultValues;
            // Float curve i owns float value i, and PPtr curve i below owns int value i. Both
            // loops stop at the shorter of curves and values. An unbound curve leaves the default
            // that the array already had.
            for (uint32_t i = 0; i < constant.genericBindingCount && i < defaults.m_FloatCount; i++)
                if (constant.genericBindings[i].bindType != kBindTypeUnbound)
                    defaults.m_FloatValues[i] = GetBoundCurveFloatValue(constant.genericBindings[i]);
            for (uint32_t i = 0; i < constant.genericPPtrBindingCount && i < defaults.m_IntCount; i++)
                if (constant.genericPPtrBindings[i].bindType != kBindTypeUnbound)
                    defaults.m_IntValues[i] = GetBoundCurveIntValue(constant.genericPPtrBindings[i]);
            // A controller may be absent or come without values or defaults, and then no parameter
            // is copied. The target is the same default array that the two loops above filled.
            if (controller != nullptr && controller->m_Values.Get() != nullptr && controller->m_DefaultValues.Get() != nullptr)
                anivora::ValueArrayReverseCopy(controller->m_Values.Get(), controller->m_DefaultValues.Get(), c.m_ValueLayout, &defaults,
                                               c.m_AnimationSet->m_ParameterValueIndex);
        }
    }

    // --- transform map

    int32_t SkeletonFindNodeIndexByNameID(const AvatarConstant* avatar, uint32_t id)
    {
        // The place in the name array is returned as the node index, so that array has to be
        // ordered like the skeleton's nodes. The search is linear and the first match wins.
        if (avatar == nullptr)
            return -1;
        const uint32_t* ids = avatar->m_SkeletonNameIDArray.Get();
        for (uint32_t i = 0; ids != nullptr && i < avatar->m_SkeletonNameIDCount; i++)
            if (ids[i] == id)
                return int32_t(i);
        return -1;
    }

    // Lists transform and all its descendants depth first, parents before children. crc is the
    // running hash of the path down to this transform; since callers start at the root with
    // CRCBegin(), the root's own name is not part of any path. bySkeleton chooses whether nodes
    // are looked up in the skeleton itself or in the avatar's name array.
    void GenerateTransformBindingMapRecursive(Transform& transform, uint32_t crc, BoundTransformList& list, const AvatarConstant* avatar, bool bySkeleton)
    {
        // The finished hash goes into a separate value because the children have to continue from
        // the unfinished crc.
        const uint32_t pathHash = FinishPathHash(crc);
        int32_t node;
        if (bySkeleton)
            node = SkeletonOf(avatar) != nullptr ? anivora::skeleton::SkeletonFindNode(SkeletonOf(avatar), pathHash) : -1;
        else
            node = SkeletonFindNodeIndexByNameID(avatar, pathHash);
        // Added even when no node matches, with index -1: curves may target transforms that the
        // avatar does not know.
        list.push_back(BoundTransform{pathHash, &transform, node});
        for (int i = 0; i < transform.GetChildrenCount(); i++)
        {
            Transform& child = transform.GetChild(i);
            GenerateTransformBindingMapRecursive(child, AppendPathHash(crc, child.GetName()), list, avatar, bySkeleton);
        }
    }

    // Siblings with equal names give equal hashes; the first in depth-first order is taken and the
    // others cannot be reached by path. The search is linear, so binding costs about curves times
    // transforms.
    int FindTransformBindingIndexByBindingHash(const BoundTransformList& list, uint32_t hash)
    {
        for (size_t i = 0; i < list.size(); i++)
            if (list[i].pathHash == hash)
                return int(i);
        return -1;
    }

    // Do not pass -1: transforms without a node carry that index, so the first of them would be
    // returned as a match. The caller below tests for it beforehand.
    int FindTransformBindingIndexBySkeletonIndex(const BoundTransformList& list, int32_t node)
    {
        for (size_t i = 0; i < list.size(); i++)
            if (list[i].skeletonIndex == node)
                return int(i);
        return -1;
    }

    // --- avatar binding constant

    void AvatarBindingCallback(void* userData, void* sender, int event)
    {
        // Other events leave the constant alone; destruction is the one that would leave dangling
        // pointers in it.
        if (event == kWillDestroyEvent)
            InvalidateAvatarBindingObject(static_cast<AvatarBindingConstant*>(userData), static_cast<Object*>(sender));
    }

    // Entries are set to null rather than removed, because the place in skeletonBindings is the
    // node number and the exposed entries are matched by place with the scale flags. Readers and
    // writers of the skeleton bindings pass over null.
    void InvalidateAvatarBindingObject(AvatarBindingConstant* constant, Object* object)
    {
        for (uint32_t i = 0; i < constant->skeletonBindingCount; i++)
            if (constant->skeletonBindings[i] == object)
                constant->skeletonBindings[i] = nullptr;
        for (uint32_t i = 0; i < constant->exposedTransformCount; i++)
            if (constant->exposedTransforms[i].transform == object)
                constant->exposedTransforms[i].transform = nullptr;
    }

    // Call it when both arrays are filled: it subscribes to what they hold at that moment, and a
    // transform put in later would have no destroy callback.
    void RegisterAvatarBindingObjects(AvatarBindingConstant* constant)
    {
        for (uint32_t i = 0; i < constant->skeletonBindingCount; i++)
            Subscribe(constant->skeletonBindings[i], &AvatarBindingCallback, constant);
        for (uint32_t i = 0; i < constant->exposedTransformCount; i++)
            Subscribe(constant->exposedTransforms[i].transform, &AvatarBindingCallback, constant);
    }

    void UnregisterAvatarBindingObjects(AvatarBindingConstant* constant)
    {
        for (uint32_t i = 0; i < constant->skeletonBindingCount; i++)
            Unsubscribe(constant->skeletonBindings[i], &AvatarBindingCallback, constant);
        for (uint32_t i = 0; i < constant->exposedTransformCount; i++)
            Unsubscribe(constant->exposedTransforms[i].transform, &AvatarBindingCallback, constant);
    }

    // Binds the scene transforms that humanoid evaluation writes, indexed by skeleton node. Nodes
    // that are not human, or that have no transform under root, stay null. Without a skeleton the
    // constant is still made, with no bindings and no default pose.
    AvatarBindingConstant* CreateAvatarBindingConstant(Transform& root, const AvatarConstant* avatar, Allocator& allocator)
    {
        BoundTransformList map;
        GenerateTransformBindingMapRecursive(root, CRCBegin(), map, avatar, true);
        AvatarBindingConstant* constant = allocator.Construct<AvatarBindingConstant>();
        if (constant == nullptr)
            return nullptr;
        *constant = AvatarBindingConstant();
        const int32_t nodeCount = NodeCountOf(avatar);
        constant->skeletonBindingCount = uint32_t(nodeCount);
        constant->skeletonBindings = AllocateZeroed<Transform*>(uint32_t(nodeCount), allocator);
        // Zero stands for a root without a game object.
        constant->rootInstanceID = root.GetGameObjectPtr() != nullptr ? root.GetGameObjectPtr()->GetInstanceID() : 0;
        if (nodeCount != 0)
            constant->defaultPose = anivora::skeleton::CreateSkeletonPose<math::trsX>(SkeletonOf(avatar), allocator);
        if (nodeCount != 0 && (constant->skeletonBindings == nullptr || constant->defaultPose == nullptr))
        {
            DestroyAvatarBindingConstant(constant, allocator);
            return nullptr;
        }
        bool bound = false;
        if (avatar != nullptr && avatar->m_HumanSkeletonIndexCount != 0 && nodeCount != 0)
        {
            // The nodes humanoid evaluation writes: the hips' chain up to the
            // skeleton root and every human bone's node.
            std::vector<char> wanted(size_t(nodeCount), 0);
            const int32_t* human = avatar->m_HumanSkeletonIndexArray.Get();
            const anivora::skeleton::Node* nodes = SkeletonOf(avatar)->m_Node.Get();
            // Climbs from the first human index through the parents until an index falls outside
            // the skeleton, as a root's negative parent does.
            for (int32_t n = human[0]; n >= 0 && n < nodeCount; n = nodes[n].m_ParentId)
            {
                // All marks start clear, so a node already marked here means that the parent chain
                // loops; without the break the walk would not end.
                if (wanted[size_t(n)])
                    break;
                wanted[size_t(n)] = 1;
            }
            // Entries outside the node range, such as a negative one for an absent bone, are
            // passed over.
            for (uint32_t h = 0; h < avatar->m_HumanSkeletonIndexCount; h++)
                if (human[h] >= 0 && human[h] < nodeCount)
                    wanted[size_t(human[h])] = 1;
            for (const BoundTransform& entry : map)
            {
                const int32_t n = entry.skeletonIndex;
                // The null test makes the first transform in depth-first order win when several
                // resolve to the same node.
                if (n >= 0 && n < nodeCount && wanted[size_t(n)] && constant->skeletonBindings[n] == nullptr)
                {
                    constant->skeletonBindings[n] = entry.transform;
                    bound = true;
                }
            }
        }
        // Scale is left out because SetHumanTransformPropertyValues writes positions and rotations
        // only. With nothing bound the mask is empty.
        constant->transformChangedMask = bound ? kBoundPositionRotationChanged : 0;
        // Takes the scene's present values as the default pose, so the constant has to be created
        // before animation moves the transforms. Nodes without a transform keep what the pose was
        // created with.
        if (constant->skeletonBindingCount != 0)
            GetHumanTransformPropertyValues(*constant, *constant->defaultPose);
        RegisterAvatarBindingObjects(constant);
        return constant;
    }

    // The variant for a flattened hierarchy: instead of one binding per node it lists the root's
    // direct children that follow a skeleton node. Here nodes are looked up through the avatar's
    // name array.
    AvatarBindingConstant* CreateAvatarBindingConstantOpt(Transform& root, const AvatarConstant* avatar, Allocator& allocator)
    {
        BoundTransformList map;
        GenerateTransformBindingMapRecursive(root, CRCBegin(), map, avatar, false);
        std::vector<ExposedTransform> exposed;
        for (const BoundTransform& entry : map)
        {
            // The map holds the whole tree, so the root itself and deeper descendants are filtered
            // out here.
            if (entry.transform->GetParent() != &root)
                continue;
            // Both indices start as the child's own node. The second may be redirected to a mesh's
            // root bone below, while the first stays as it is and is the one used for the scale
            // flags.
            ExposedTransform candidate{entry.transform, entry.skeletonIndex, entry.skeletonIndex};
            GameObject* gameObject = entry.transform->GetGameObjectPtr();
            SkinnedMeshRenderer* skin = gameObject != nullptr ? gameObject->QueryComponent<SkinnedMeshRenderer>() : nullptr;
            Mesh* mesh = skin != nullptr ? skin->GetMesh() : nullptr;
            // A root bone hash of 0 counts as no root bone, and the child's own node is then used.
            if (mesh != nullptr && mesh->GetRootBoneNameHash() != 0 && SkeletonOf(avatar) != nullptr)
            {
                const int32_t node = anivora::skeleton::SkeletonFindNode(SkeletonOf(avatar), mesh->GetRootBoneNameHash());
                if (node != -1)
                    candidate.skeletonIndexForUpdateTransform = node;
            }
            // One of the two sources is enough. A skinned child without a node of its own whose
            // root bone is node 7 is kept with the indices -1 and 7; a child with neither is left
            // out.
            if (candidate.skeletonIndexForUpdateTransform != -1)
                exposed.push_back(candidate);
        }
        AvatarBindingConstant* constant = allocator.Construct<AvatarBindingConstant>();
        if (constant == nullptr)
            return nullptr;
        *constant = AvatarBindingConstant();
        constant->rootInstanceID = root.GetGameObjectPtr() != nullptr ? root.GetGameObjectPtr()->GetInstanceID() : 0;
        constant->exposedTransformCount = uint32_t(exposed.size());
        constant->exposedTransforms = AllocateZeroed<ExposedTransform>(uint32_t(exposed.size()), allocator);
        if (!exposed.empty() && constant->exposedTransforms == nullptr)
        {
            DestroyAvatarBindingConstant(constant, allocator);
            return nullptr;
        }
        std::copy(exposed.begin(), exposed.end(), constant->exposedTransforms);
        RegisterAvatarBindingObjects(constant);
        return constant;
    }

    void DestroyAvatarBindingConstant(AvatarBindingConstant* constant, Allocator& allocator)
    {
        if (constant == nullptr)
            return;
        // Goes first: the callbacks hold a pointer to this constant, so a transform destroyed
        // after the memory is released would otherwise write into freed arrays.
        UnregisterAvatarBindingObjects(constant);
        allocator.Deallocate(static_cast<void*>(constant->skeletonBindings));
        allocator.Deallocate(static_cast<void*>(constant->exposedTransforms));
        anivora::skeleton::DestroySkeletonPose(constant->defaultPose, allocator);
        allocator.Deallocate(static_cast<void*>(constant));
    }

    // --- controller binding constant

    ControllerBindingConstant* CreateControllerBindingConstant(const ControllerConstant* controller, const anivora::animation::AnimationSet* set,
                                                               const ValueArrayConstant* layout, uint32_t valueCount, const AvatarConstant* avatar,
                                                               Allocator& allocator)
    {
        // valueCount may be smaller than the layout: the constant then covers the first valueCount
        // values and the curves dropped at the end get no storage. Failures are gathered in ok and
        // handled once at the bottom, where the partly built constant is destroyed and null
        // returned.
        ControllerBindingConstant* constant = allocator.Construct<ControllerBindingConstant>();
        if (constant == nullptr)
            return nullptr;
        // These three are borrowed. The destroy function does not release them, so they have to
        // outlive the constant.
        constant->m_Avatar = avatar;
        constant->m_Controller = controller;
        constant->m_AnimationSet = set;
        const int32_t nodeCount = NodeCountOf(avatar);
        bool ok = true;
        if (nodeCount > 0)
        {
            constant->m_SkeletonTQSMap = allocator.ConstructArray<SkeletonTQSMap>(size_t(nodeCount), SkeletonTQSMap());
            ok = constant->m_SkeletonTQSMap != nullptr;
        }
        // The default values are made from the shortened copy, not from the layout passed in, so
        // the counts of the two always agree.
        constant->m_ValueLayout = anivora::CreateValueArrayConstantCopy(layout, valueCount, allocator);
        constant->m_DefaultValues = constant->m_ValueLayout != nullptr ? anivora::CreateValueArray(constant->m_ValueLayout, allocator) : nullptr;
        ok = ok && constant->m_DefaultValues != nullptr;
        if (ok && controller != nullptr && controller->m_LayerCount != 0)
        {
            constant->m_LayerRootFlags = AllocateZeroed<uint8_t>(controller->m_LayerCount, allocator);
            ok = constant->m_LayerRootFlags != nullptr;
            // Stays 0 when the avatar names no valid root motion bone; the masks below are then
            // searched for a path hash of 0.
            uint32_t rootHash = 0;
            const anivora::skeleton::Skeleton* skeleton = SkeletonOf(avatar);
            if (avatar != nullptr && skeleton != nullptr && avatar->m_RootMotionBoneIndex >= 0 && avatar->m_RootMotionBoneIndex < skeleton->m_Count)
                rootHash = skeleton->m_ID[size_t(avatar->m_RootMotionBoneIndex)];
            for (uint32_t l = 0; ok && l < controller->m_LayerCount; l++)
            {
                const anivora::animation::LayerConstant* layer = controller->m_LayerArray[l].Get();
                const anivora::skeleton::SkeletonMask* mask = layer != nullptr ? layer->m_SkeletonMask.Get() : nullptr;
                // A layer without a mask, or with an empty one, affects the root.
                uint8_t flag = 1;
                if (mask != nullptr && mask->m_Count != 0)
                {
                    // A mask with entries excludes whatever it does not list. The root bone listed
                    // with weight 0.5 gives 1, listed with weight 0 gives 0, and not listed gives
                    // 0. The first entry with the hash decides.
                    flag = 0;
                    for (uint32_t e = 0; e < mask->m_Count; e++)
                        if (mask->m_Data[e].m_PathHash == rootHash)
                        {
                            flag = mask->m_Data[e].m_Weight > 0.0F ? 1 : 0;
                            break;
                        }
                }
                constant->m_LayerRootFlags[l] = flag;
            }
        }
        if (!ok)
        {
            DestroyControllerBindingConstant(constant, allocator);
            return nullptr;
        }
        return constant;
    }

    // Accepts null. Frees the values, the layout and the two arrays that the create function
    // allocated, but not the avatar, controller or animation set it points to.
    void DestroyControllerBindingConstant(ControllerBindingConstant* constant, Allocator& allocator)
    {
        if (constant == nullptr)
            return;
        anivora::DestroyValueArray(constant->m_DefaultValues, allocator);
        anivora::DestroyValueArrayConstant(constant->m_ValueLayout, allocator);
        allocator.Deallocate(static_cast<void*>(constant->m_SkeletonTQSMap));
        allocator.Deallocate(static_cast<void*>(constant->m_LayerRootFlags));
        allocator.Deallocate(static_cast<void*>(constant));
    }

    // Maps nodes to values for all transform curves of the set, not just a kept prefix, so its
    // indices fit the full value layout. Null when the avatar has no nodes or the allocation
    // fails; otherwise the caller owns the map.
    SkeletonTQSMap* CreateAvatarTQSMap(const AvatarConstant* avatar, const AnimationSetBindings& setBindings, Allocator& allocator)
    {
        const int32_t nodeCount = NodeCountOf(avatar);
        if (nodeCount <= 0)
            return nullptr;
        SkeletonTQSMap* map = allocator.ConstructArray<SkeletonTQSMap>(size_t(nodeCount), SkeletonTQSMap());
        FillNodeMap(map, nodeCount, setBindings, setBindings.transformBindingCount,
                    [&](uint32_t i) { return anivora::skeleton::SkeletonFindNode(SkeletonOf(avatar), setBindings.transformBindings[i].pathHash); });
        return map;
    }

    // --- generic binding constant

    namespace
    {
        // The controller binding constant over the first valueCount values,
        // its node map from the kept transform bindings, and the destroy
        // callbacks on every bound target; false when it could not be made.
        bool AttachControllerBindings(AnimatorGenericBindingConstant& constant, const AnimationSetBindings& set, const ControllerConstant* controller,
                                      const AvatarConstant* avatar, uint32_t valueCount, uint32_t kept, Allocator& allocator,
                                      const std::function<int32_t(uint32_t)>& nodeOf)
        {
            constant.controllerBindingConstant =
                CreateControllerBindingConstant(controller, set.animationSet, set.animationSet->m_ValueLayout, valueCount, avatar, allocator);
            if (constant.controllerBindingConstant == nullptr)
                return false;
            // Uses kept and not the full curve count, since the value arrays were cut to the kept
            // curves and a higher index would point past them.
            FillNodeMap(constant.controllerBindingConstant->m_SkeletonTQSMap, NodeCountOf(avatar), set, kept, nodeOf);
            // Comes last because it subscribes to the targets found in the arrays at this point;
            // the creators therefore bind their curves before calling this function.
            ForEachGenericTarget(&constant, true);
            return true;
        }
    }

    AnimatorGenericBindingConstant* CreateAnimatorGenericBindings(const AnimationSetBindings& set, Transform& root, const AvatarConstant* avatar,
                                                                  const ControllerConstant* controller, bool allow, Allocator& allocator, Object*)
    {
        // This creator binds curves straight to scene transforms, so paths are resolved against
        // the tree under root. The skeleton index in each entry is needed to recognise human bones
        // and to fill the node map.
        BoundTransformList map;
        GenerateTransformBindingMapRecursive(root, CRCBegin(), map, avatar, true);
        const bool human = avatar != nullptr && avatar->isHuman();
        const int32_t* reverse = human ? avatar->m_HumanSkeletonReverseIndexArray.Get() : nullptr;
        const uint32_t reverseCount = human ? avatar->m_HumanSkeletonReverseIndexCount : 0;
        // One entry per transform curve, an index into map or -1. Resolving it once lets the kept
        // count, the curves and the node map all agree on the targets.
        std::vector<int> target(set.transformBindingCount, -1);
        for (uint32_t i = 0; i < set.transformBindingCount; i++)
        {
            int t = FindTransformBindingIndexByBindingHash(map, set.transformBindings[i].pathHash);
            // Human bones are written by the humanoid path, never by curves.
            if (t != -1 && reverse != nullptr)
            {
                // The reverse array leads from a skeleton node to its human bone; anything but -1
                // marks the node as human. The curve then loses its target but keeps its place in
                // the numbering.
                const int32_t node = map[size_t(t)].skeletonIndex;
                if (node >= 0 && uint32_t(node) < reverseCount && reverse[node] != -1)
                    t = -1;
            }
            target[i] = t;
        }

        // A curve without a target counts as matching, since there is nothing to write. It can be
        // dropped at the end of the set but is kept when a later curve differs.
        const uint32_t kept = KeptTransformCount(set, allow, [&](uint32_t i, float* scene) {
            if (target[i] == -1)
                return false;
            CurrentLocalValue(*map[size_t(target[i])].transform, set.transformBindings[i].bindType, scene);
            return true;
        });
        const uint32_t layoutCount = set.animationSet->m_ValueLayout->m_Count;
        // The layout has one value for each transform curve besides the others, so each dropped
        // curve takes one away. With 12 values, 5 transform curves and 3 kept, 12 - 5 + 3 = 10
        // remain.
        const uint32_t valueCount = layoutCount - set.transformBindingCount + kept;

        AnimatorGenericBindingConstant* constant = AllocateGenericConstant(set, kept, allocator);
        if (constant == nullptr)
            return nullptr;
        // True only when every constant curve could be dropped. A single kept one still needs its
        // constant sampled.
        constant->allowConstantClipSamplingOptimization = allow && kept == set.animatedTransformCount;
        TransformIndices running;
        for (uint32_t i = 0; i < kept; i++)
        {
            const uint32_t bindType = set.transformBindings[i].bindType;
            // Taken ahead of the target test so that curves without a transform use up their
            // index, just as they do in the writer.
            const int32_t index = running.Next(bindType);
            BoundCurve& curve = constant->transformBindings[i];
            // Set even when there is no target: the writer derives the value indices from the
            // kinds stored here.
            curve.bindType = int32_t(bindType);
            if (target[i] == -1)
                continue;
            Transform* transform = map[size_t(target[i])].transform;
            curve.targetObject = transform;
            // Euler curves fall under position and rotation. The mask gathers what the bound
            // curves can change; curves without a target add nothing to it.
            constant->transformChangedMask |= bindType == kBindTypeScale ? uint32_t(kBoundScaleChanged) : uint32_t(kBoundPositionRotationChanged);
            // Remembers which values drive the root, so that it can be written on its own by
            // SetGenericRootTransformPropertyValues while the general writer skips it.
            if (transform == &root)
            {
                if (bindType == kBindTypePosition)
                    constant->rootPositionIndex = index;
                else if (bindType == kBindTypeScale)
                    constant->rootScaleIndex = index;
                else
                    constant->rootRotationIndex = index;
            }
        }
        BindValueCurves(*constant, set, [&](uint32_t path) {
            const int t = FindTransformBindingIndexByBindingHash(map, path);
            return t != -1 ? map[size_t(t)].transform : nullptr;
        });

        // Human bones have target -1, so they get no entry in the node map either.
        if (!AttachControllerBindings(*constant, set, controller, avatar, valueCount, kept, allocator,
                                      [&](uint32_t i) { return target[i] != -1 ? map[size_t(target[i])].skeletonIndex : -1; }))
        {
            DestroyAnimatorGenericBindings(constant, allocator);
            return nullptr;
        }

        // The scene's values are the defaults of what the curves drive.
        ValueArray& defaults = *constant->controllerBindingConstant->m_DefaultValues;
        // A second walk with its own counters over the same kept curves, which yields the same
        // indices as the one above.
        TransformIndices defaultsIndex;
        for (uint32_t i = 0; i < kept; i++)
        {
            const uint32_t bindType = set.transformBindings[i].bindType;
            const int32_t index = defaultsIndex.Next(bindType);
            // The target is read back from the bound curve, so human bones and missing transforms,
            // which are null there, leave their default as created.
            const Transform* transform = static_cast<const Transform*>(constant->transformBindings[i].targetObject);
            if (transform == nullptr || index < 0)
                continue;
            if (bindType == kBindTypePosition && uint32_t(index) < defaults.m_PositionCount)
                StoreVector(defaults.m_PositionValues[index].v, transform->GetLocalPosition());
            else if (bindType == kBindTypeScale && uint32_t(index) < defaults.m_ScaleCount)
                StoreVector(defaults.m_ScaleValues[index].v, transform->GetLocalScale());
            else if ((bindType == kBindTypeRotation || bindType == kBindTypeEuler) && uint32_t(index) < defaults.m_QuaternionCount)
                StoreQuaternion(defaults.m_QuaternionValues[index].v, transform->GetLocalRotation());
        }
        ReadValueDefaults(*constant, controller);
        return constant;
    }

    // Binds against the avatar's skeleton and not the scene: curves reach nodes through the node
    // map, and a missing transform does not stop them. Only the float and PPtr curves need real
    // objects.
    AnimatorGenericBindingConstant* CreateAnimatorGenericBindingsOpt(const AnimationSetBindings& set, Transform& root, const AvatarConstant* avatar,
                                                                     const ControllerConstant* controller, const AvatarBindingConstant& avatarBinding,
                                                                     bool allow, Allocator& allocator, Object*)
    {
        BoundTransformList map;
        GenerateTransformBindingMapRecursive(root, CRCBegin(), map, avatar, false);
        const anivora::skeleton::Skeleton* skeleton = SkeletonOf(avatar);
        const anivora::skeleton::SkeletonPose* pose = avatar != nullptr ? avatar->m_AvatarSkeletonPose.Get() : nullptr;
        const int32_t nodeCount = NodeCountOf(avatar);
        // Every curve path goes through this look-up, so kept count, scale marks, value curves and
        // node map all resolve a path to the same node.
        auto nodeOfPath = [&](uint32_t path) { return skeleton != nullptr ? anivora::skeleton::SkeletonFindNode(skeleton, path) : -1; };

        // The reference is the avatar's stored pose, since the bones need not exist as transforms.
        // A curve whose node or pose value is missing counts as matching and may be dropped at the
        // end.
        const uint32_t kept = KeptTransformCount(set, allow, [&](uint32_t i, float* scene) {
            const int32_t node = nodeOfPath(set.transformBindings[i].pathHash);
            if (node < 0 || pose == nullptr || uint32_t(node) >= pose->m_Count)
                return false;
            PoseValue(pose->m_X[size_t(node)], set.transformBindings[i].bindType, scene);
            return true;
        });
        const uint32_t valueCount = set.animationSet->m_ValueLayout->m_Count - set.transformBindingCount + kept;

        // No transform curves are allocated, so the general transform writer has nothing to do for
        // this constant and the root indices stay -1. kept still matters for the value count and
        // the node map.
        AnimatorGenericBindingConstant* constant = AllocateGenericConstant(set, 0, allocator);
        if (constant == nullptr)
            return nullptr;
        constant->allowConstantClipSamplingOptimization = allow && kept == set.animatedTransformCount;

        // Scale marks flow from a scaled node down to its descendants, but
        // never onto a human bone of a humanoid avatar.
        if (avatarBinding.exposedTransformCount != 0)
        {
            // One mark per skeleton node, first set from all scale curves of the set, including
            // constant ones that were not kept.
            std::vector<uint8_t> marks(size_t(std::max(nodeCount, 0)), 0);
            for (uint32_t i = 0; i < set.transformBindingCount; i++)
                if (set.transformBindings[i].bindType == kBindTypeScale)
                {
                    const int32_t node = nodeOfPath(set.transformBindings[i].pathHash);
                    if (node >= 0 && node < nodeCount)
                        marks[size_t(node)] = 1;
                }
            const bool human = avatar != nullptr && avatar->isHuman();
            const int32_t* reverse = human ? avatar->m_HumanSkeletonReverseIndexArray.Get() : nullptr;
            const anivora::skeleton::Node* nodes = skeleton != nullptr ? skeleton->m_Node.Get() : nullptr;
            // A single forward pass is enough as long as a parent has a lower index than its
            // children. With a scale curve on node 2, 3 below 2 and 4 below 3, all three end up
            // marked. If 3 is a human bone it is cleared, and 4 then stays unmarked unless it has
            // a scale curve of its own.
            for (int32_t n = 1; n < nodeCount; n++)
            {
                // Clears a mark that the bone's own scale curve set as well, not only an inherited
                // one.
                if (reverse != nullptr && uint32_t(n) < avatar->m_HumanSkeletonReverseIndexCount && reverse[n] != -1)
                    marks[size_t(n)] = 0;
                else if (nodes[n].m_ParentId >= 0 && nodes[n].m_ParentId < nodeCount && marks[size_t(nodes[n].m_ParentId)] != 0)
                    marks[size_t(n)] = 1;
            }
            constant->exposedTransformScaleFlags = AllocateZeroed<uint8_t>(avatarBinding.exposedTransformCount, allocator);
            if (constant->exposedTransformScaleFlags == nullptr)
            {
                DestroyAnimatorGenericBindings(constant, allocator);
                return nullptr;
            }
            for (uint32_t e = 0; e < avatarBinding.exposedTransformCount; e++)
            {
                // An exposed transform can be kept for its root bone alone and then has -1 here,
                // which gives flag 0. The flags stay in step with the exposed transforms by
                // position.
                const int32_t node = avatarBinding.exposedTransforms[e].skeletonIndex;
                constant->exposedTransformScaleFlags[e] = node >= 0 && node < nodeCount ? marks[size_t(node)] : 0;
            }
        }

        // Float curves bind only on a skeleton node that a transform under
        // the root carries.
        BindValueCurves(*constant, set, [&](uint32_t path) -> Transform* {
            const int32_t node = nodeOfPath(path);
            // Has to come before the search below, where -1 would match the first transform
            // without a node.
            if (node == -1)
                return nullptr;
            const int t = FindTransformBindingIndexBySkeletonIndex(map, node);
            return t != -1 ? map[size_t(t)].transform : nullptr;
        });

        if (!AttachControllerBindings(*constant, set, controller, avatar, valueCount, kept, allocator,
                                      [&](uint32_t i) { return nodeOfPath(set.transformBindings[i].pathHash); }))
        {
            DestroyAnimatorGenericBindings(constant, allocator);
            return nullptr;
        }
        // Needs the node map that AttachControllerBindings has just filled, as it tells which
        // default value each node's pose goes to.
        if (skeleton != nullptr && pose != nullptr)
            anivora::animation::ValueFromSkeletonPose(*skeleton, *pose, constant->controllerBindingConstant->m_SkeletonTQSMap,
                                                      *constant->controllerBindingConstant->m_DefaultValues);
        // Runs after the curves are bound and the pose is stored, and adds the float, int and
        // parameter defaults.
        ReadValueDefaults(*constant, controller);
        return constant;
    }

    void UnregisterGenericBindingObjects(AnimatorGenericBindingConstant* constant) { ForEachGenericTarget(constant, false); }

    void DestroyAnimatorGenericBindings(AnimatorGenericBindingConstant* constant, Allocator& allocator)
    {
        if (constant == nullptr)
            return;
        // Must precede the frees: it reads the targets from the curve arrays, and a callback left
        // behind would later reach the freed constant.
        UnregisterGenericBindingObjects(constant);
        DestroyControllerBindingConstant(constant->controllerBindingConstant, allocator);
        allocator.Deallocate(static_cast<void*>(constant->genericPPtrBindings));
        allocator.Deallocate(static_cast<void*>(constant->transformBindings));
        allocator.Deallocate(static_cast<void*>(constant->transformAccesses));
        allocator.Deallocate(static_cast<void*>(constant->genericBindings));
        allocator.Deallocate(static_cast<void*>(constant->exposedTransformScaleFlags));
        allocator.Deallocate(static_cast<void*>(constant));
    }

    // --- writers

    namespace
    {
        // set writes one value and tells whether the object needs waking. Waking is put off until
        // the target changes, so a run of curves on one object wakes it once, after its last
        // value. Changes on A, A, B wake A once and then B; the order A, B, A wakes A twice, so
        // curves are best grouped by object.
        template<class Set>
        void WriteValueCurves(const BoundCurve* curves, uint32_t count, Set set)
        {
            Object* lastChanged = nullptr;
            for (uint32_t i = 0; i < count; i++)
            {
                if (curves[i].bindType == kBindTypeUnbound)
                    continue;
                // set stands first because it does the write; with the operands swapped, later
                // values for the same object would never be stored.
                if (set(curves[i], i) && curves[i].targetObject != lastChanged)
                {
                    if (lastChanged != nullptr)
                        BoundCurveValueAwakeGeneric(*lastChanged);
                    lastChanged = curves[i].targetObject;
                }
            }
            // The last object has no successor to trigger its waking, so it is done here.
            if (lastChanged != nullptr)
                BoundCurveValueAwakeGeneric(*lastChanged);
        }
    }

    void SetGenericFloatPropertyValues(const AnimatorGenericBindingConstant& constant, const ValueArray& values)
    {
        // The values may be fewer than the curves; the surplus curves are left unwritten.
        const uint32_t count = std::min(constant.genericBindingCount, values.m_FloatCount);
        WriteValueCurves(constant.genericBindings, count,
                         [&](const BoundCurve& curve, uint32_t i) { return SetBoundCurveFloatValue(curve, values.m_FloatValues[i]); });
    }

    void SetGenericPPtrPropertyValues(const AnimatorGenericBindingConstant& constant, const ValueArray& values)
    {
        const uint32_t count = std::min(constant.genericPPtrBindingCount, values.m_IntCount);
        WriteValueCurves(constant.genericPPtrBindings, count,
                         [&](const BoundCurve& curve, uint32_t i) { return SetBoundCurveIntValue(curve, values.m_IntValues[i]); });
    }

    // Stores local values without telling anyone, so the caller has to send the change messages
    // from the root afterwards. skip names a transform to leave out, or is null to write them all.
    void SetGenericTransformPropertyValues(const AnimatorGenericBindingConstant& constant, const ValueArray& values, const Transform* skip)
    {
        // The curves, counts and value arrays read once: the writes notify
        // nobody, so nothing they call can change them, but the compiler
        // would read them again after every call.
        TransformIndices running;
        const BoundCurve* const curves = constant.transformBindings;
        const uint32_t count = constant.transformBindingCount;
        const uint32_t positions = values.m_PositionCount, rotations = values.m_QuaternionCount, scales = values.m_ScaleCount;
        // The handles are looked up again whenever any transform may have
        // moved to another slot or hierarchy since the last write.
        // The version is read once, before the look-ups, so a change made
        // while they run is never taken as seen; 0 (a never-looked-up
        // writer's, and the counter's after a wrap) always looks.
        TransformAccess* const accesses = constant.transformAccesses;
        const uint32_t version = TransformInternal::GetTransformAccessVersion();
        if (accesses != nullptr && (version == 0 || constant.transformAccessVersion != version))
        {
            for (uint32_t i = 0; i < count; i++)
            {
                Transform* transform = static_cast<Transform*>(curves[i].targetObject);
                // Curves without a target get the null handle so that each slot is defined; the
                // write loop passes over them before it uses the handle.
                accesses[i] = transform != nullptr ? transform->GetTransformAccess() : TransformAccess::Null();
            }
            constant.transformAccessVersion = version;
        }
        for (uint32_t i = 0; i < count; i++)
        {
            const BoundCurve& curve = curves[i];
            // Advances also for curves that are then skipped or have no target; otherwise the
            // curves after them would take the wrong values.
            const int32_t index = running.Next(uint32_t(curve.bindType));
            Transform* transform = static_cast<Transform*>(curve.targetObject);
            if (transform == nullptr || transform == skip || index < 0)
                continue;
            // Without a handle array each write looks up its own handle.
            const TransformAccess access = accesses != nullptr ? accesses[i] : transform->GetTransformAccess();
            switch (curve.bindType)
            {
                case kBindTypePosition:
                    if (uint32_t(index) < positions)
                        Transform::SetLocalPositionWithoutNotification(access, PositionValue(values, uint32_t(index)));
                    break;
                case kBindTypeRotation:
                // By now an Euler curve's value is a quaternion, so both kinds are written alike.
                case kBindTypeEuler:
                    if (uint32_t(index) < rotations)
                        Transform::SetLocalRotationWithoutNotification(access, QuaternionValue(values, uint32_t(index)));
                    break;
                case kBindTypeScale:
                    if (uint32_t(index) < scales)
                        Transform::SetLocalScaleWithoutNotification(access, ScaleValue(values, uint32_t(index)));
                    break;
                default: break;
            }
        }
    }

    bool HasGenericRootTransformPropertyValues(const AnimatorGenericBindingConstant& constant, bool skipPositionRotation)
    {
        // When position and rotation are skipped, or no curve drives either, scale alone decides.
        // A root with just a position curve gives true normally and false with
        // skipPositionRotation.
        if (skipPositionRotation || (constant.rootPositionIndex == -1 && constant.rootRotationIndex == -1))
            return constant.rootScaleIndex != -1;
        return true;
    }

    void SetGenericRootTransformPropertyValues(const AnimatorGenericBindingConstant& constant, const ValueArray& values, Transform& root,
                                               bool skipPositionRotation)
    {
        // The indices were fixed at creation, so each is checked against the counts of the array
        // passed in, and one beyond them leaves that channel untouched.
        if (!skipPositionRotation)
        {
            if (constant.rootPositionIndex >= 0 && uint32_t(constant.rootPositionIndex) < values.m_PositionCount)
                root.SetLocalPositionWithoutNotification(PositionValue(values, uint32_t(constant.rootPositionIndex)));
            if (constant.rootRotationIndex >= 0 && uint32_t(constant.rootRotationIndex) < values.m_QuaternionCount)
                root.SetLocalRotationWithoutNotification(QuaternionValue(values, uint32_t(constant.rootRotationIndex)));
        }
        if (constant.rootScaleIndex >= 0 && uint32_t(constant.rootScaleIndex) < values.m_ScaleCount)
            root.SetLocalScaleWithoutNotification(ScaleValue(values, uint32_t(constant.rootScaleIndex)));
        // Sent once after all three channels, so listeners see the finished transform and not one
        // with a new position and an old rotation.
        root.SendTransformChangedToModifiedTransforms();
    }

    // Overwrites translation and rotation of the nodes that have a transform; scale and the other
    // nodes of pose keep their content. The shorter of bindings and pose sets the range.
    void GetHumanTransformPropertyValues(const AvatarBindingConstant& avatarBinding, anivora::skeleton::SkeletonPose& pose)
    {
        const uint32_t count = std::min(avatarBinding.skeletonBindingCount, pose.m_Count);
        for (uint32_t i = 0; i < count; i++)
            if (const Transform* t = avatarBinding.skeletonBindings[i])
            {
                StoreVector(pose.m_X[i].t.v, t->GetLocalPosition());
                StoreQuaternion(pose.m_X[i].q.v, t->GetLocalRotation());
            }
    }

    void SetHumanTransformPropertyValues(const AvatarBindingConstant& avatarBinding, const anivora::skeleton::SkeletonPose& pose, bool skipRoot)
    {
        const uint32_t count = std::min(avatarBinding.skeletonBindingCount, pose.m_Count);
        // Node 0 is the skeleton root. Starting at 1 leaves its transform alone, for when
        // something else places it.
        for (uint32_t i = skipRoot ? 1 : 0; i < count; i++)
            if (Transform* t = avatarBinding.skeletonBindings[i])
            {
                const float* p = pose.m_X[i].t.v;
                const float* q = pose.m_X[i].q.v;
                t->SetLocalPositionWithoutNotification(Vector3f(p[0], p[1], p[2]));
                t->SetLocalRotationWithoutNotification(Quaternionf(q[0], q[1], q[2], q[3]));
            }
    }

    void SetTransformPropertyApplyMainThread(Transform& root, const AnimatorGenericBindingConstant*, const AvatarBindingConstant*)
    {
        // Sends in one go the change messages that the writers above held back. Call it after the
        // last of those writes, or later ones stay unannounced until the next send.
        root.SendTransformChangedToModifiedTransforms();
    }

    // The same deferred send for the flattened hierarchy, again from the root and after its
    // transforms have been written.
    void SetFlattenedSkeletonTransformsMainThread(Transform& root, const AvatarBindingConstant*) { root.SendTransformChangedToModifiedTransforms(); }
}
}
