#pragma once
// Between clips and avatar stand the values: an animation set lists a
// controller's clips with their bindings (which sampled curve feeds which
// value of the set's layout) and the per-layer masks; a node state is the
// evaluation state of one playable node. ValuesFromClip and DeltasFromClip
// turn sampled curves, or a clip's stored start, stop and reference values,
// into value arrays; SkeletonPoseFromValue and ValueFromSkeletonPose move
// transforms between values and a skeleton pose.
//
// Ownership: CreateAnimationSet allocates the set and its arrays; the binder
// fills the clip entries with index arrays made on the same allocator, which
// DestroyAnimationSet frees (not the clips' integer tables, which the clips
// own). The clip object behind an entry belongs to whoever loaded it; the
// core reaches its muscle clip through ClipSource.
//
// Curve indices of the bindings are trusted to lie inside the sampled
// curves (the binder sizes them from the clips); integer table entries are
// looked up only inside the table's length. Nothing here but Create*
// allocates, keeps state or locks.
#include <cstdint>
#include "Runtime/anivora/ValueArray.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/bitset.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace anivora
{
namespace animation
{
    // What the core asks of a clip object: its runtime muscle clip, null
    // while it has none.
    class ClipSource
    {
    public:
        virtual const ClipMuscleConstant* GetRuntimeAsset() const = 0;

    protected:
        ~ClipSource() {}
    };

    struct ClipBindings
    {
        // One entry per value of its kind in the set's layout; -1 unbound.
        int16_t* m_PositionIndex = nullptr;    // first of 3 curves
        int16_t* m_QuaternionIndex = nullptr;  // first of 4 curves
        int16_t* m_EulerIndex = nullptr;       // first of 3 curves, degrees
        int16_t* m_EulerOrder = nullptr;       // 0 .. 5
        int16_t* m_ScaleIndex = nullptr;
        int16_t* m_FloatIndex = nullptr;
        int16_t* m_IntIndex = nullptr;
        const int32_t* m_IntTable = nullptr;  // not owned: the clip's object-reference mapping
        uint32_t m_IntTableCount = 0;         // entries of m_IntTable
    };

    struct AnimationSetClip
    {
        const ClipSource* m_Clip = nullptr;
        uint32_t m_UsedCurveCount = 0;
        ClipBindings m_Bindings;
    };

    struct AnimationSet
    {
        uint32_t m_LayerCount = 0;
        uint32_t m_ClipCount = 0;
        AnimationSetClip* m_ClipEntries = nullptr;
        uint32_t m_ParameterCount = 0;
        int32_t* m_ParameterValueIndex = nullptr;  // per controller value: float index in the set's values or -1
        ValueArrayConstant* m_ValueLayout = nullptr;
        ValueArrayMask** m_LayerMasks = nullptr;
        int32_t m_GravityWeightIndex = -1;
        int32_t m_IntegerTableStride = -1;  // the binder sets 4
        bool m_HasRootMotion = false;
    };

    struct AnimationNodeState
    {
        ValueArray* m_Values = nullptr;
        ValueArrayMask* m_ValuesMask = nullptr;
        MotionOutput* m_MotionOutput = nullptr;
        human::HumanPose* m_HumanPose = nullptr;
        human::HumanPose* m_HumanPoseBase = nullptr;
    };

    // Per skeleton node: the node's position, rotation and scale index in a
    // value array, -1 none.
    struct SkeletonTQSMap
    {
        int32_t m_TIndex = -1;
        int32_t m_QIndex = -1;
        int32_t m_SIndex = -1;
    };

    AnimationSet* CreateAnimationSet(uint32_t clipCount, uint32_t layerCount, uint32_t parameterCount, memory::Allocator& allocator);
    void DestroyAnimationSet(AnimationSet* set, memory::Allocator& allocator);
    // count int16 entries of -1 for a clip entry's binding arrays (null for 0).
    int16_t* CreateBindingIndexArray(uint32_t count, memory::Allocator& allocator);

    AnimationNodeState* CreateAnimationNodeState(const ValueArrayConstant& layout, bool withMotion, bool withHuman, bool noBasePose,
                                                 memory::Allocator& allocator);
    void DestroyAnimationNodeState(AnimationNodeState* state, memory::Allocator& allocator);
    void CopyAnimationNodeState(const AnimationNodeState* source, AnimationNodeState* destination, bool withMotion, bool withHuman,
                                const bitset<66>& humanMask);

    // Degrees to a quaternion in one of the six rotation orders, not normalised.
    math::_float4 EulerToQuaternion(const math::_float4& degrees, int order);

    // Every value of out from its curve or from defaults (flag
    // defaultsAreSet); bools untouched. An integer curve selects the table
    // entry of its value (truncated, negatives 0); past the table the value
    // stays and its flag clears. The muscle constant is not read.
    void ValuesFromClip(const ValueArray& defaults, const ClipMuscleConstant& constant, const ClipOutput& sampled, const ClipBindings& bindings,
                        int integerStride, ValueArray& out, ValueArrayMask& mask, bool defaultsAreSet);
    // Start, stop and reference values of the bound, masked values; the
    // reference is the start without a reference pose.
    void DeltasFromClip(const ClipMuscleConstant& constant, const ClipBindings& bindings, const ValueArrayMask& mask, ValueArray& start,
                        ValueArray& stop, ValueArray& reference);

    // Nodes from (skipRoot ? 1 : 0) whose skipIndex entry is -1 (all with a
    // null skipIndex): each component from the values or the defaults.
    void SkeletonPoseFromValue(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& defaults, const ValueArray& values,
                               const SkeletonTQSMap* map, skeleton::SkeletonPose& out, const int32_t* skipIndex, bool skipRoot);
    void SkeletonPoseFromValue(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& defaults, const ValueArray& values,
                               const SkeletonTQSMap* map, skeleton::SkeletonPoseT<math::affineX>& out, const int32_t* skipIndex, bool skipRoot);
    // The chain from index up to (not including) stopIndex, ancestors first,
    // node n through map and default entry remap[n].
    void SkeletonPoseFromValueRecursive(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& defaults, const ValueArray& values,
                                        const SkeletonTQSMap* map, const int32_t* remap, skeleton::SkeletonPose& out, int32_t index,
                                        int32_t stopIndex);
    void ValueFromSkeletonPose(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& pose, const SkeletonTQSMap* map, ValueArray& out);
    void ValueFromSkeletonPoseRecursive(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& pose, const SkeletonTQSMap* map,
                                        const int32_t* remap, ValueArray& out, int32_t index, int32_t stopIndex);
}
}
