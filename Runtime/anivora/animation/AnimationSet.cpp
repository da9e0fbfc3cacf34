/*
 * Binds the curves of animation clips to typed value arrays and moves those values to and from
 * skeleton poses. A set holds per-clip binding tables whose entries are curve numbers, with -1 for
 * a value the clip doesn't drive; ValuesFromClip reads a sampled clip through such a table, and
 * DeltasFromClip reads the clip's start, stop and reference values through the same one.
 * SkeletonPoseFromValue then builds node transforms from the value arrays through a per-node map,
 * and ValueFromSkeletonPose goes the other way. Sets and node states are built whole or not at
 * all: when a part can't be allocated, the matching destroy function takes down what was made and
 * the caller gets null.
 */
#include "Runtime/anivora/animation/AnimationSet.h"
#include <cstring>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/human/HumanPoseOps.h"

namespace anivora
{
namespace animation
{
    namespace
    {
        // Returns null both for a count of zero and for a failed allocation, so a caller that must
        // tell them apart has to look at the count it asked for. Alignment is raised to at least
        // 4, which matters for the int16_t index arrays, whose own alignment is 2.
        template<class T>
        T* AllocateFilled(uint32_t count, const T& value, memory::Allocator& allocator)
        {
            return count == 0 ? nullptr : allocator.ConstructArray<T>(count, value, alignof(T) < 4 ? 4 : alignof(T));
        }

        // Releases the seven index arrays of one clip and nulls each pointer, so the bindings keep
        // no dangling pointer. m_IntTable is not in the list and is left as it is.
        void FreeBindings(ClipBindings& bindings, memory::Allocator& allocator)
        {
            // Holds the addresses of the members rather than their values, so that the loop can
            // clear the members themselves after freeing.
            int16_t** arrays[] = {&bindings.m_PositionIndex, &bindings.m_QuaternionIndex, &bindings.m_EulerIndex, &bindings.m_EulerOrder,
                                  &bindings.m_ScaleIndex, &bindings.m_FloatIndex, &bindings.m_IntIndex};
            for (int16_t** array : arrays)
            {
                allocator.Deallocate(static_cast<void*>(*array));
                *array = nullptr;
            }
        }

        // The sign rows of the six rotation orders for the lanes of
        // (sx cy cz, cx sy cz, cx cy sz, cx cy cz) + sign * (cx sy sz, sx cy sz, sx sy cz, sx sy sz).
        struct EulerSigns
        {
            float row[math::kEulerOrderCount][4];
            EulerSigns()
            {
                const float table[math::kEulerOrderCount][4] = {
                    {-1, 1, -1, 1}, {1, 1, -1, -1}, {-1, -1, 1, 1}, {-1, 1, 1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
                memcpy(row, table, sizeof(row));
            }
        };
        const EulerSigns s_EulerSigns;

        // A curve number names the first of several consecutive floats: c = 5 reads values 5, 6, 7
        // and 8 here, and 5, 6 and 7 in Curves3, which sets the fourth lane to 0.
        math::_float4 Curves4(const float* values, int c) { return math::float4(values[c], values[c + 1], values[c + 2], values[c + 3]); }
        math::_float4 Curves3(const float* values, int c) { return math::float4(values[c], values[c + 1], values[c + 2], 0.0F); }
        // Gathers one field out of three consecutive delta records into the lanes of a vector. The
        // pick function chooses the field, StartOf or StopOf, so both ends of a clip share the
        // same gathering code.
        template<class Pick>
        math::_float4 Deltas3(const ValueDelta* deltas, int c, Pick pick)
        {
            return math::float4(pick(deltas[c]), pick(deltas[c + 1]), pick(deltas[c + 2]), 0.0F);
        }
        template<class Pick>
        math::_float4 Deltas4(const ValueDelta* deltas, int c, Pick pick)
        {
            return math::float4(pick(deltas[c]), pick(deltas[c + 1]), pick(deltas[c + 2]), pick(deltas[c + 3]));
        }
        float StartOf(const ValueDelta& d) { return d.m_Start; }
        float StopOf(const ValueDelta& d) { return d.m_Stop; }
    }

    // Every index starts at -1 and every layer mask at null, so a new set has nothing bound. The
    // set owns what is later stored in its layer masks, clip index arrays and value layout, since
    // DestroyAnimationSet releases them.
    AnimationSet* CreateAnimationSet(uint32_t clipCount, uint32_t layerCount, uint32_t parameterCount, memory::Allocator& allocator)
    {
        // It holds pointers: 8-aligned on a 64-bit host.
        AnimationSet* set = allocator.Construct<AnimationSet>(alignof(AnimationSet));
        if (set == nullptr)
            return nullptr;
        set->m_ClipEntries = AllocateFilled(clipCount, AnimationSetClip(), allocator);
        set->m_ParameterValueIndex = AllocateFilled(parameterCount, int32_t(-1), allocator);
        set->m_LayerMasks = AllocateFilled(layerCount, static_cast<ValueArrayMask*>(nullptr), allocator);
        // A count is kept only when its array exists, so the loops in DestroyAnimationSet can't
        // run over an array that was never made. It also exposes failure: asking for 3 clips and
        // getting null stores 0, which differs from 3, while asking for 0 stores 0 and passes.
        set->m_ClipCount = set->m_ClipEntries != nullptr ? clipCount : 0;
        set->m_ParameterCount = set->m_ParameterValueIndex != nullptr ? parameterCount : 0;
        set->m_LayerCount = set->m_LayerMasks != nullptr ? layerCount : 0;
        if (set->m_ClipCount != clipCount || set->m_ParameterCount != parameterCount || set->m_LayerCount != layerCount)
        {
            DestroyAnimationSet(set, allocator);
            return nullptr;
        }
        return set;
    }

    void DestroyAnimationSet(AnimationSet* set, memory::Allocator& allocator)
    {
        if (set == nullptr)
            return;
        // The masks and bindings are reached through the arrays freed further down, so they have
        // to go first.
        for (uint32_t i = 0; i < set->m_LayerCount; i++)
            DestroyValueArrayMask(set->m_LayerMasks[i], allocator);
        for (uint32_t i = 0; i < set->m_ClipCount; i++)
            FreeBindings(set->m_ClipEntries[i].m_Bindings, allocator);
        allocator.Deallocate(static_cast<void*>(set->m_ClipEntries));
        allocator.Deallocate(static_cast<void*>(set->m_ParameterValueIndex));
        allocator.Deallocate(static_cast<void*>(set->m_LayerMasks));
        DestroyValueArrayConstant(set->m_ValueLayout, allocator);
        DestroyRecord(set, allocator);
    }

    // Makes an index array in which each entry is -1, the value that ValuesFromClip and
    // DeltasFromClip read as "no curve". A zero count gives null, which is not a failure.
    int16_t* CreateBindingIndexArray(uint32_t count, memory::Allocator& allocator) { return AllocateFilled(count, int16_t(-1), allocator); }

    // Human data needs the motion output as well, so that is made when either flag is set. The
    // base pose is made only with withHuman and without noBasePose; noBasePose alone has no
    // effect.
    AnimationNodeState* CreateAnimationNodeState(const ValueArrayConstant& layout, bool withMotion, bool withHuman, bool noBasePose,
                                                 memory::Allocator& allocator)
    {
        AnimationNodeState* state = allocator.Construct<AnimationNodeState>(alignof(AnimationNodeState));
        if (state == nullptr)
            return nullptr;
        state->m_Values = CreateValueArray(&layout, allocator);
        state->m_ValuesMask = CreateValueArrayMask(&layout, allocator);
        // Failures are gathered in one flag and handled once at the end, so there is a single
        // clean-up path whichever part is missing.
        bool made = state->m_Values != nullptr && state->m_ValuesMask != nullptr;
        if (withMotion || withHuman)
        {
            state->m_MotionOutput = allocator.Construct<MotionOutput>(8);
            made = made && state->m_MotionOutput != nullptr;
        }
        if (withHuman)
        {
            state->m_HumanPose = allocator.Construct<human::HumanPose>(8);
            made = made && state->m_HumanPose != nullptr;
            if (!noBasePose)
            {
                state->m_HumanPoseBase = allocator.Construct<human::HumanPose>(8);
                made = made && state->m_HumanPoseBase != nullptr;
            }
        }
        if (!made)
        {
            DestroyAnimationNodeState(state, allocator);
            return nullptr;
        }
        return state;
    }

    void DestroyAnimationNodeState(AnimationNodeState* state, memory::Allocator& allocator)
    {
        if (state == nullptr)
            return;
        DestroyValueArray(state->m_Values, allocator);
        DestroyValueArrayMask(state->m_ValuesMask, allocator);
        DestroyRecord(state->m_MotionOutput, allocator);
        DestroyRecord(state->m_HumanPose, allocator);
        DestroyRecord(state->m_HumanPoseBase, allocator);
        DestroyRecord(state, allocator);
    }

    // Copies into parts the destination already has and allocates nothing; an optional part that
    // is null on either side is skipped. The values and their mask are copied whatever the flags
    // say, while humanMask is handed on to the motion and human pose copies.
    void CopyAnimationNodeState(const AnimationNodeState* source, AnimationNodeState* destination, bool withMotion, bool withHuman,
                                const bitset<66>& humanMask)
    {
        ValueArrayCopy(source->m_Values, destination->m_Values);
        CopyValueMask(destination->m_ValuesMask, source->m_ValuesMask);
        if (source->m_MotionOutput != nullptr && destination->m_MotionOutput != nullptr)
            MotionOutputCopy(destination->m_MotionOutput, source->m_MotionOutput, withMotion, withHuman, humanMask);
        if (!withHuman || source->m_HumanPose == nullptr || destination->m_HumanPose == nullptr)
            return;
        human::HumanPoseCopy(*destination->m_HumanPose, *source->m_HumanPose, humanMask);
        // The base pose is optional even in a human state, as it is absent after a creation with
        // noBasePose, so it gets its own test.
        if (destination->m_HumanPoseBase != nullptr && source->m_HumanPoseBase != nullptr)
            human::HumanPoseCopy(*destination->m_HumanPoseBase, *source->m_HumanPoseBase, humanMask);
    }

    // Takes angles in degrees and builds the quaternion from the sines and cosines of the half
    // angles. The rotation order only changes the signs of the second terms: for (90, 90, 0) the
    // half angles are 45 degrees, and order 0 gives about (0.5, 0.5, -0.5, 0.5), while order 2
    // gives a z of +0.5.
    math::_float4 EulerToQuaternion(const math::_float4& degrees, int order)
    {
        // Degrees to radians and the halving in one factor: 90 becomes about 0.785.
        const math::_float4 half = degrees * math::float4(0.017453292F * 0.5F);
        const math::_float4 s = math::ApproxSin(half);
        const math::_float4 c = math::ApproxCos(half);
        // An order outside the table, such as the -1 of an unset entry, uses row 0 instead of
        // reading out of bounds.
        const float* sign = s_EulerSigns.row[order >= 0 && order < math::kEulerOrderCount ? order : 0];
        const float sx = s[0], sy = s[1], sz = s[2], cx = c[0], cy = c[1], cz = c[2];
        return math::float4(sx * cy * cz + sign[0] * cx * sy * sz, cx * sy * cz + sign[1] * sx * cy * sz, cx * cy * sz + sign[2] * sx * sy * cz,
                            cx * cy * cz + sign[3] * sx * sy * sz);
    }

    // Fills out with one sampled frame, taking each value without a curve from defaults. The mask
    // is true where a curve supplied the value, and equals defaultsAreSet where the default was
    // used. The counts of out drive the loops, so defaults, mask and the index arrays must be at
    // least as long.
    void ValuesFromClip(const ValueArray& defaults, const ClipMuscleConstant&, const ClipOutput& sampled, const ClipBindings& bindings,
                        int integerStride, ValueArray& out, ValueArrayMask& mask, bool defaultsAreSet)
    {
        const float* curves = sampled.m_Values;
        for (uint32_t i = 0; i < out.m_PositionCount; i++)
        {
            const int c = bindings.m_PositionIndex[i];
            out.m_PositionValues[i] = c == -1 ? math::_float4(defaults.m_PositionValues[i]) : Curves3(curves, c);
            mask.m_PositionValues[i] = c == -1 ? defaultsAreSet : true;
        }
        for (uint32_t i = 0; i < out.m_QuaternionCount; i++)
        {
            const int q = bindings.m_QuaternionIndex[i];
            const int e = bindings.m_EulerIndex[i];
            // A quaternion curve wins over an Euler curve when both are bound. The Euler order is
            // read only in the last branch, where it is needed.
            if (q == -1 && e == -1)
                out.m_QuaternionValues[i] = defaults.m_QuaternionValues[i];
            else if (q != -1)
                out.m_QuaternionValues[i] = Curves4(curves, q);
            else
                out.m_QuaternionValues[i] = EulerToQuaternion(Curves3(curves, e), bindings.m_EulerOrder[i]);
            mask.m_QuaternionValues[i] = q == -1 && e == -1 ? defaultsAreSet : true;
        }
        for (uint32_t i = 0; i < out.m_ScaleCount; i++)
        {
            const int c = bindings.m_ScaleIndex[i];
            out.m_ScaleValues[i] = c == -1 ? math::_float4(defaults.m_ScaleValues[i]) : Curves3(curves, c);
            mask.m_ScaleValues[i] = c == -1 ? defaultsAreSet : true;
        }
        for (uint32_t i = 0; i < out.m_FloatCount; i++)
        {
            const int c = bindings.m_FloatIndex[i];
            out.m_FloatValues[i] = c == -1 ? defaults.m_FloatValues[i] : curves[c];
            mask.m_FloatValues[i] = c == -1 ? defaultsAreSet : true;
        }
        for (uint32_t i = 0; i < out.m_IntCount; i++)
        {
            const int c = bindings.m_IntIndex[i];
            if (c == -1)
            {
                out.m_IntValues[i] = defaults.m_IntValues[i];
                mask.m_IntValues[i] = defaultsAreSet;
                continue;
            }
            // The same entry on every host (a plain conversion of a negative
            // or huge value differs), and never past the table.
            const uint32_t entry = SaturatingFloatToInt<uint32_t>(curves[c]);
            // The sampled float is not the integer itself but the number of an entry in the
            // integer table. When the lookup can't be made, the output value keeps what it held
            // and the mask becomes false, even if defaultsAreSet is true.
            const bool inTable = bindings.m_IntTable != nullptr && entry < bindings.m_IntTableCount && integerStride > 0;
            if (inTable)
            {
                int32_t value;
                // The stride counts bytes, so with a stride of 8, entry 2 is read at byte 16.
                // Copying the bytes avoids any demand on the alignment of that address.
                memcpy(&value, reinterpret_cast<const uint8_t*>(bindings.m_IntTable) + size_t(integerStride) * entry, sizeof(value));
                out.m_IntValues[i] = value;
            }
            mask.m_IntValues[i] = inTable;
        }
    }

    // Writes the clip's start, stop and reference values for entries that have a curve and are set
    // in the mask; the others keep their contents, and without deltas nothing is written at all.
    // Integers are not handled, as their curves hold table entries rather than amounts.
    void DeltasFromClip(const ClipMuscleConstant& constant, const ClipBindings& bindings, const ValueArrayMask& mask, ValueArray& start,
                        ValueArray& stop, ValueArray& reference)
    {
        const ValueDelta* deltas = constant.m_ValueArrayDelta.Get();
        const float* pose = constant.m_ValueArrayReferencePose.Get();
        if (deltas == nullptr)
            return;
        // Without a reference pose the start value serves as the reference.
        const auto reference3 = [&](int c, const math::_float4& startValue) {
            return pose != nullptr ? Curves3(pose, c) : startValue;
        };
        for (uint32_t i = 0; i < start.m_PositionCount; i++)
        {
            const int c = bindings.m_PositionIndex[i];
            // Both tests are needed: ValuesFromClip can set the mask for a value that came from
            // the defaults, and such an entry has no curve to index the deltas with.
            if (c == -1 || !mask.m_PositionValues[i])
                continue;
            const math::_float4 s = Deltas3(deltas, c, StartOf);
            start.m_PositionValues[i] = s;
            stop.m_PositionValues[i] = Deltas3(deltas, c, StopOf);
            reference.m_PositionValues[i] = reference3(c, s);
        }
        for (uint32_t i = 0; i < start.m_QuaternionCount; i++)
        {
            if (!mask.m_QuaternionValues[i])
                continue;
            const int q = bindings.m_QuaternionIndex[i];
            const int e = bindings.m_EulerIndex[i];
            if (q != -1)
            {
                const math::_float4 s = Deltas4(deltas, q, StartOf);
                start.m_QuaternionValues[i] = s;
                stop.m_QuaternionValues[i] = Deltas4(deltas, q, StopOf);
                reference.m_QuaternionValues[i] = pose != nullptr ? Curves4(pose, q) : s;
            }
            else if (e != -1)
            {
                // Start, stop and reference are each converted with the same order. The fallback
                // hands over the start angles, still in degrees, so the reference goes through the
                // same conversion as the others.
                const int order = bindings.m_EulerOrder[i];
                const math::_float4 s = Deltas3(deltas, e, StartOf);
                start.m_QuaternionValues[i] = EulerToQuaternion(s, order);
                stop.m_QuaternionValues[i] = EulerToQuaternion(Deltas3(deltas, e, StopOf), order);
                reference.m_QuaternionValues[i] = EulerToQuaternion(reference3(e, s), order);
            }
        }
        for (uint32_t i = 0; i < start.m_ScaleCount; i++)
        {
            const int c = bindings.m_ScaleIndex[i];
            if (c == -1 || !mask.m_ScaleValues[i])
                continue;
            const math::_float4 s = Deltas3(deltas, c, StartOf);
            start.m_ScaleValues[i] = s;
            stop.m_ScaleValues[i] = Deltas3(deltas, c, StopOf);
            reference.m_ScaleValues[i] = reference3(c, s);
        }
        for (uint32_t i = 0; i < start.m_FloatCount; i++)
        {
            const int c = bindings.m_FloatIndex[i];
            if (c == -1 || !mask.m_FloatValues[i])
                continue;
            start.m_FloatValues[i] = deltas[c].m_Start;
            stop.m_FloatValues[i] = deltas[c].m_Stop;
            reference.m_FloatValues[i] = pose != nullptr ? pose[c] : deltas[c].m_Start;
        }
    }

    namespace
    {
        // Translation, rotation and scale are looked up separately, so a node may take its
        // rotation from the values and the rest from its default transform. An index of -1 selects
        // the default.
        math::trsX NodeFromValues(const skeleton::SkeletonPose& defaults, int32_t node, const ValueArray& values, const SkeletonTQSMap& entry)
        {
            const math::trsX& d = defaults.m_X[node];
            math::trsX x;
            x.t = entry.m_TIndex != -1 ? values.m_PositionValues[entry.m_TIndex] : d.t;
            x.q = entry.m_QIndex != -1 ? values.m_QuaternionValues[entry.m_QIndex] : d.q;
            x.s = entry.m_SIndex != -1 ? values.m_ScaleValues[entry.m_SIndex] : d.s;
            return x;
        }
        // The two overloads let PoseFromValue serve both pose types: one copies the transform as
        // it is, the other converts it to affine form.
        void Store(math::trsX& out, const math::trsX& x) { out = x; }
        void Store(math::affineX& out, const math::trsX& x) { math::convert(x, out); }

        // A node is written when skipIndex is null or holds -1 for it; any other entry means the
        // node is left alone in out. With skipRoot the loop starts at node 1, so node 0 keeps its
        // contents. The defaults and the map are indexed by the same node number as out.
        template<class T>
        void PoseFromValue(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& defaults, const ValueArray& values,
                           const SkeletonTQSMap* map, skeleton::SkeletonPoseT<T>& out, const int32_t* skipIndex, bool skipRoot)
        {
            for (int32_t n = skipRoot ? 1 : 0; n < skeleton.m_Count; n++)
                if (skipIndex == nullptr || skipIndex[n] == -1)
                    Store(out.m_X[n], NodeFromValues(defaults, n, values, map[n]));
        }
    }

    void SkeletonPoseFromValue(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& defaults, const ValueArray& values,
                               const SkeletonTQSMap* map, skeleton::SkeletonPose& out, const int32_t* skipIndex, bool skipRoot)
    {
        PoseFromValue(skeleton, defaults, values, map, out, skipIndex, skipRoot);
    }

    void SkeletonPoseFromValue(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& defaults, const ValueArray& values,
                               const SkeletonTQSMap* map, skeleton::SkeletonPoseT<math::affineX>& out, const int32_t* skipIndex, bool skipRoot)
    {
        PoseFromValue(skeleton, defaults, values, map, out, skipIndex, skipRoot);
    }

    // Writes only the chain from index up towards the root, leaving out stopIndex and everything
    // above it. With parents 3 to 2 to 1 to 0, index 3 and stopIndex 1, nodes 2 and 3 are written,
    // in that order. A parent of -1 ends the walk when stopIndex isn't met.
    void SkeletonPoseFromValueRecursive(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& defaults, const ValueArray& values,
                                        const SkeletonTQSMap* map, const int32_t* remap, skeleton::SkeletonPose& out, int32_t index,
                                        int32_t stopIndex)
    {
        if (index == -1 || index == stopIndex)
            return;
        SkeletonPoseFromValueRecursive(skeleton, defaults, values, map, remap, out, skeleton.m_Node[index].m_ParentId, stopIndex);
        // Two numberings meet here: out uses the node numbers of skeleton, while defaults and map
        // use the remapped ones. remap must therefore give a valid number for each node on the
        // chain, as it is used unchecked.
        const int32_t d = remap[index];
        out.m_X[index] = NodeFromValues(defaults, d, values, map[d]);
    }

    namespace
    {
        // The reverse of NodeFromValues: parts with an index of -1 have no place in the value
        // arrays and are dropped, so the values they would have set stay as they were.
        void NodeToValues(const math::trsX& x, const SkeletonTQSMap& entry, ValueArray& out)
        {
            if (entry.m_TIndex != -1)
                out.m_PositionValues[entry.m_TIndex] = x.t;
            if (entry.m_QIndex != -1)
                out.m_QuaternionValues[entry.m_QIndex] = x.q;
            if (entry.m_SIndex != -1)
                out.m_ScaleValues[entry.m_SIndex] = x.s;
        }
    }

    // Visits nodes in rising order, so if two map entries share a value index, the higher-numbered
    // node's transform remains.
    void ValueFromSkeletonPose(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& pose, const SkeletonTQSMap* map, ValueArray& out)
    {
        for (int32_t n = 0; n < skeleton.m_Count; n++)
            NodeToValues(pose.m_X[n], map[n], out);
    }

    // Walks the same chain as SkeletonPoseFromValueRecursive, parents first and stopIndex
    // excluded. The pose is read with the skeleton's own node number and only the map entry goes
    // through remap. Values belonging to nodes off the chain are not touched.
    void ValueFromSkeletonPoseRecursive(const skeleton::Skeleton& skeleton, const skeleton::SkeletonPose& pose, const SkeletonTQSMap* map,
                                        const int32_t* remap, ValueArray& out, int32_t index, int32_t stopIndex)
    {
        if (index == -1 || index == stopIndex)
            return;
        ValueFromSkeletonPoseRecursive(skeleton, pose, map, remap, out, skeleton.m_Node[index].m_ParentId, stopIndex);
        NodeToValues(pose.m_X[index], map[remap[index]], out);
    }
}
}
