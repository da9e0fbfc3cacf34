/*
 * Builds, copies, searches and validates node hierarchies and the poses that go with them, and
 * converts poses between local and global space. Nodes sit in one array with each parent before
 * its children; ValidateSkeleton checks this, and the single-pass conversions and upward walks
 * depend on it. Conversions come for whole skeletons and for the chain from one node up to a stop
 * node, each also in a form that touches rotations only. The conversions and chain walks do not
 * check pose sizes or node indices, so validation has to come first.
 */
#include "Runtime/anivora/skeleton/Skeleton.h"
#include <cmath>
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/anivora/CoreAllocation.h"

namespace anivora
{
namespace skeleton
{
namespace
{
    int32_t Parent(const Skeleton* skeleton, int32_t index) { return skeleton->m_Node[index].m_ParentId; }
    // A null skeleton or a negative count acts as an empty skeleton, so loops bounded by this need
    // no check of their own.
    uint32_t NodeCount(const Skeleton* skeleton) { return skeleton == nullptr || skeleton->m_Count < 0 ? 0 : uint32_t(skeleton->m_Count); }

    // The composition rules of the two transform kinds.
    math::trsX Mul(const math::trsX& a, const math::trsX& b) { return math::Compose(a, b); }
    math::affineX Mul(const math::affineX& a, const math::affineX& b) { return math::AffineCompose(a, b); }
    // InvMul(a, b) expresses b relative to a and so undoes Mul: the parent's global transform goes
    // first, the node's second.
    math::trsX InvMul(const math::trsX& a, const math::trsX& b) { return math::RelativeTo(a, b); }
    math::affineX InvMul(const math::affineX& a, const math::affineX& b) { return math::AffineRelativeTo(a, b); }

    void Assign(math::trsX& dst, const math::trsX& src) { dst = src; }
    // Poses are copied from the trsX form only; this overload converts on the way when the target
    // holds affine transforms.
    void Assign(math::affineX& dst, const math::trsX& src) { math::convert(src, dst); }

    // Arrays of four-lane values: at least the target's 8, more where the
    // host's register form asks for it.
    template<class T>
    size_t TransformAlignment() { return alignof(T) > 8 ? alignof(T) : 8; }

    // The rotation seen through a scale with mirrored axes.
    math::_float4 ApplyScaleSigns(math::_float3 s, math::_float4 r)
    {
        // A mirrored axis reverses the turns about the other two: scale (-1, 1, 1) keeps r[0] and
        // negates r[1] and r[2]. Mirroring x and y negates r[0] and r[1], and mirroring all three
        // changes nothing. The sign bit is what counts, so -0 is taken as mirrored.
        const bool x = std::signbit(s[0]), y = std::signbit(s[1]), z = std::signbit(s[2]);
        return math::float4(y != z ? -r[0] : r[0], x != z ? -r[1] : r[1], x != y ? -r[2] : r[2], r[3]);
    }
}

    Skeleton* CreateSkeleton(int32_t count, int32_t axesCount, memory::Allocator& allocator)
    {
        Skeleton* skeleton = allocator.Construct<Skeleton>(4);
        if (skeleton == nullptr)
            return nullptr;
        const uint32_t nodes = count < 0 ? 0 : uint32_t(count);
        const uint32_t axes = axesCount < 0 ? 0 : uint32_t(axesCount);
        // Nodes start as Node(), ids as 0 and axes as math::Axes(); the caller fills in the
        // hierarchy afterwards. The first array that cannot be had ends the chain of tests, and
        // the partly built skeleton is torn down.
        if (!AllocateLinkedArray(skeleton->m_Node, nodes, Node(), 4, allocator) ||
            !AllocateLinkedArray(skeleton->m_ID, nodes, uint32_t(0), 4, allocator) ||
            !AllocateLinkedArray(skeleton->m_AxesArray, axes, math::Axes(), 8, allocator))
        {
            DestroySkeleton(skeleton, allocator);
            return nullptr;
        }
        // The counts are set only once all three arrays exist, so they do not promise entries that
        // are not there.
        skeleton->m_Count = int32_t(nodes);
        skeleton->m_AxesCount = axes;
        return skeleton;
    }

    void DestroySkeleton(Skeleton* skeleton, memory::Allocator& allocator)
    {
        if (skeleton == nullptr)
            return;
        // The arrays go before the record, because the record holds the only links to them.
        allocator.Deallocate(skeleton->m_Node);
        allocator.Deallocate(skeleton->m_ID);
        allocator.Deallocate(skeleton->m_AxesArray);
        DestroyRecord(skeleton, allocator);
    }

    bool SkeletonCopy(const Skeleton* src, Skeleton* dst)
    {
        // The target's own counts serve as its capacity, and nothing is written when either is too
        // small. A successful copy replaces those counts: a 50-node target that took 20 nodes will
        // refuse 30 afterwards.
        if (src == nullptr || dst == nullptr || NodeCount(src) > NodeCount(dst) || src->m_AxesCount > dst->m_AxesCount)
            return false;
        const uint32_t nodes = NodeCount(src);
        dst->m_Count = src->m_Count;
        for (uint32_t i = 0; i < nodes; i++)
        {
            dst->m_Node[i] = src->m_Node[i];
            dst->m_ID[i] = src->m_ID[i];
        }
        dst->m_AxesCount = src->m_AxesCount;
        for (uint32_t i = 0; i < src->m_AxesCount; i++)
            dst->m_AxesArray[i] = src->m_AxesArray[i];
        return true;
    }

    SkeletonMask* CreateSkeletonMask(uint32_t count, const SkeletonMaskElement* elements, memory::Allocator& allocator)
    {
        SkeletonMask* mask = allocator.Construct<SkeletonMask>(4);
        if (mask == nullptr)
            return nullptr;
        // Without elements the count is ignored and the mask is empty, which also keeps the copy
        // below from reading through null.
        if (!AllocateLinkedArray(mask->m_Data, elements == nullptr ? 0 : count, SkeletonMaskElement(), 4, allocator))
        {
            DestroySkeletonMask(mask, allocator);
            return nullptr;
        }
        mask->m_Count = elements == nullptr ? 0 : count;
        for (uint32_t i = 0; i < mask->m_Count; i++)
            mask->m_Data[i] = elements[i];
        return mask;
    }

    void DestroySkeletonMask(SkeletonMask* mask, memory::Allocator& allocator)
    {
        if (mask == nullptr)
            return;
        allocator.Deallocate(mask->m_Data);
        DestroyRecord(mask, allocator);
    }

    template<class T>
    SkeletonPoseT<T>* CreateSkeletonPose(const Skeleton* skeleton, memory::Allocator& allocator)
    {
        // Every node starts at the identity transform. A null skeleton gives a valid pose with no
        // transforms rather than a failure.
        SkeletonPoseT<T>* pose = allocator.Construct<SkeletonPoseT<T> >(4);
        if (pose == nullptr)
            return nullptr;
        const uint32_t count = NodeCount(skeleton);
        if (!AllocateLinkedArray(pose->m_X, count, Identity<T>(), TransformAlignment<T>(), allocator))
        {
            // Only the record has to go back here, as the one array is what could not be
            // allocated.
            DestroyRecord(pose, allocator);
            return nullptr;
        }
        pose->m_Count = count;
        return pose;
    }

    template<class T>
    void DestroySkeletonPose(SkeletonPoseT<T>* pose, memory::Allocator& allocator)
    {
        if (pose == nullptr)
            return;
        allocator.Deallocate(pose->m_X);
        DestroyRecord(pose, allocator);
    }

    // A linear search in which the lowest index wins if an id occurs twice; -1 means no such node.
    // Callers that look up many ids pay the full scan for each.
    int32_t SkeletonFindNode(const Skeleton* skeleton, uint32_t id)
    {
        for (uint32_t i = 0; i < NodeCount(skeleton); i++)
            if (skeleton->m_ID[i] == id)
                return int32_t(i);
        return -1;
    }

    // The search includes the starting node itself and follows parents to the root. An index
    // outside the skeleton, -1 included, ends it with -1.
    int32_t SkeletonFindNodeUp(const Skeleton* skeleton, int32_t index, uint32_t id)
    {
        // Each step goes to a lower index, so at most count steps.
        for (uint32_t steps = 0; index >= 0 && uint32_t(index) < NodeCount(skeleton) && steps <= NodeCount(skeleton); steps++)
        {
            if (skeleton->m_ID[index] == id)
                return index;
            index = Parent(skeleton, index);
        }
        return -1;
    }

    // out needs one entry for each source node. Source nodes whose id the target lacks get -1,
    // which the indexed SkeletonPoseCopy skips.
    void SkeletonBuildIndexArray(int32_t* out, const Skeleton* src, const Skeleton* dst)
    {
        for (uint32_t i = 0; i < NodeCount(src); i++)
            out[i] = SkeletonFindNode(dst, src->m_ID[i]);
    }

    // Inverts a table from SkeletonBuildIndexArray; out needs one entry for each target node.
    // Where several source nodes map to one target, the last wins: index {2, -1, 2} gives out[2] =
    // 2. Targets that nothing maps to keep the -1 written first.
    void SkeletonBuildReverseIndexArray(int32_t* out, const int32_t* index, const Skeleton* src, const Skeleton* dst)
    {
        const uint32_t dstCount = NodeCount(dst);
        for (uint32_t j = 0; j < dstCount; j++)
            out[j] = -1;
        for (uint32_t i = 0; i < NodeCount(src); i++)
            if (index[i] >= 0 && uint32_t(index[i]) < dstCount)
                out[index[i]] = int32_t(i);
    }

    // Sets the mask bits on index and its ancestors, up to and including stopIndex, and leaves
    // other bits alone. If stopIndex is not on that path, for example -1, the marking runs through
    // to the root.
    void SkeletonPoseSetDirty(const Skeleton* skeleton, uint32_t* flags, int32_t index, int32_t stopIndex, uint32_t mask)
    {
        for (uint32_t steps = 0; index >= 0 && uint32_t(index) < NodeCount(skeleton) && steps <= NodeCount(skeleton); steps++)
        {
            flags[index] |= mask;
            if (index == stopIndex)
                return;
            index = Parent(skeleton, index);
        }
    }

    // Pairs transforms by position, so it suits poses of the same node order. With unequal counts
    // the shorter one decides, and the target's remaining transforms stay as they were.
    template<class T>
    void SkeletonPoseCopy(const SkeletonPoseT<math::trsX>* src, SkeletonPoseT<T>* dst)
    {
        const uint32_t count = src->m_Count < dst->m_Count ? src->m_Count : dst->m_Count;
        for (uint32_t i = 0; i < count; i++)
            Assign(dst->m_X[i], src->m_X[i]);
    }

    // index[i] names the target of source transform i, and targets that no entry names keep their
    // value. The table must hold an entry for each i below both count and the source's size.
    template<class T>
    void SkeletonPoseCopy(const SkeletonPoseT<math::trsX>* src, SkeletonPoseT<T>* dst, uint32_t count, const int32_t* index)
    {
        for (uint32_t i = 0; i < count && i < src->m_Count; i++)
            if (index[i] >= 0 && uint32_t(index[i]) < dst->m_Count)
                Assign(dst->m_X[index[i]], src->m_X[i]);
    }

    // Gives the result of building an index table and copying through it, but needs no array for
    // the table. The id search runs again for each source node on each call, so a kept table is
    // cheaper for repeated copies.
    template<class T>
    void SkeletonPoseCopy(const Skeleton* srcSkeleton, const SkeletonPoseT<math::trsX>* src, const Skeleton* dstSkeleton, SkeletonPoseT<T>* dst)
    {
        for (uint32_t i = 0; i < NodeCount(srcSkeleton) && i < src->m_Count; i++)
        {
            const int32_t j = SkeletonFindNode(dstSkeleton, srcSkeleton->m_ID[i]);
            if (j >= 0 && uint32_t(j) < dst->m_Count)
                Assign(dst->m_X[j], src->m_X[i]);
        }
    }

    template<class T>
    void SkeletonPoseComputeGlobal(const Skeleton* skeleton, const SkeletonPoseT<T>* local, SkeletonPoseT<T>* global)
    {
        const uint32_t count = NodeCount(skeleton);
        if (count == 0)
            return;
        // Node 0 is a root; so is any other node without a parent (its
        // parent index -1 would read before the array).
        global->m_X[0] = local->m_X[0];
        // Ascending order means the parent's global transform is finished before a child reads it.
        // It also lets local and global be the same pose, since a node's local value is read just
        // before it is replaced.
        for (uint32_t i = 1; i < count; i++)
        {
            const int32_t parent = Parent(skeleton, int32_t(i));
            global->m_X[i] = parent < 0 ? local->m_X[i] : Mul(global->m_X[parent], local->m_X[i]);
        }
    }

    // Each node is taken relative to its parent's global transform. The pass ascends, so a
    // parent's local value is written before its children are handled; local and global therefore
    // have to be separate poses.
    template<class T>
    void SkeletonPoseComputeLocal(const Skeleton* skeleton, const SkeletonPoseT<T>* global, SkeletonPoseT<T>* local)
    {
        const uint32_t count = NodeCount(skeleton);
        if (count == 0)
            return;
        for (uint32_t i = 1; i < count; i++)
        {
            const int32_t parent = Parent(skeleton, int32_t(i));
            local->m_X[i] = parent < 0 ? global->m_X[i] : InvMul(global->m_X[parent], global->m_X[i]);
        }
        local->m_X[0] = global->m_X[0];
    }

namespace
{
    const int32_t kChainBuffer = 32;

    // The chain from index up to stopIndex (or the first root, given to
    // root) is collected, then step is called on it from its top down:
    // parents before children, as a recursion would, without its calls. A
    // chain longer than the buffer has its upper part, from the parent of
    // the last node it holds, done by upper first.
    template<class Root, class Step, class Upper>
    inline void WalkChainDown(const Skeleton* skeleton, int32_t index, int32_t stopIndex, const Root& root, const Step& step,
                              const Upper& upper)
    {
        // For the chain 5, 3, 1, 0 with 0 as root, the buffer takes 5, 3, 1, root handles 0, and
        // step then runs on 1, 3, 5.
        int32_t chain[kChainBuffer];
        int32_t n = 0;
        for (int32_t i = index;;)
        {
            const int32_t parent = Parent(skeleton, i);
            // The root test precedes the stop test, so a root goes to root and not to step, which
            // would look up a parent at -1, even when it is the stop node.
            if (parent == -1)
            {
                root(i);
                break;
            }
            chain[n++] = i;
            // The stop node is recomputed but nothing above it, so its parent's global value must
            // already be current. Testing this before the buffer limit matters when the stop node
            // is the 32nd: otherwise upper would start above it and run on to the root.
            if (i == stopIndex)
                break;
            if (n == kChainBuffer)
            {
                // The part above goes first, because the topmost buffered node reads its parent's
                // result. With 100 nodes below the root, the nested walks hold 32, 32, 32 and 4
                // nodes.
                upper(parent);
                break;
            }
            i = parent;
        }
        while (n > 0)
            step(chain[--n]);
    }
}

    // Refreshes the global transforms on the path from stopIndex down to index and leaves side
    // branches untouched. When stopIndex is not an ancestor of index, the walk starts from the
    // root's local transform.
    template<class T>
    void SkeletonPoseComputeGlobal(const Skeleton* skeleton, const SkeletonPoseT<T>* local, SkeletonPoseT<T>* global, int32_t index,
                                   int32_t stopIndex)
    {
        WalkChainDown(
            skeleton, index, stopIndex, [&](int32_t i) { global->m_X[i] = local->m_X[i]; },
            [&](int32_t c) { global->m_X[c] = Mul(global->m_X[Parent(skeleton, c)], local->m_X[c]); },
            [&](int32_t upper) { SkeletonPoseComputeGlobal(skeleton, local, global, upper, stopIndex); });
    }

    // Works upward without a buffer, because a local transform depends only on two global ones and
    // not on other results. Each write is to a node that later steps no longer read, so both poses
    // may be the same here.
    template<class T>
    void SkeletonPoseComputeLocal(const Skeleton* skeleton, const SkeletonPoseT<T>* global, SkeletonPoseT<T>* local, int32_t index,
                                  int32_t stopIndex)
    {
        for (;;)
        {
            const int32_t parent = Parent(skeleton, index);
            if (parent == -1)
            {
                local->m_X[index] = global->m_X[index];
                return;
            }
            local->m_X[index] = InvMul(global->m_X[parent], global->m_X[index]);
            if (index == stopIndex)
                return;
            index = parent;
        }
    }

    // Translation and scale in global are left alone, and scale does not affect the result:
    // mirrored axes are handled only by SkeletonGetGlobalRotation.
    void SkeletonPoseComputeGlobalQ(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global)
    {
        const uint32_t count = NodeCount(skeleton);
        if (count == 0)
            return;
        global->m_X[0].q = local->m_X[0].q;
        for (uint32_t i = 1; i < count; i++)
        {
            const int32_t parent = Parent(skeleton, int32_t(i));
            // Normalising each product keeps length errors from building up along a deep chain. A
            // root's rotation is copied as it is.
            global->m_X[i].q = parent < 0 ? math::_float4(local->m_X[i].q) : math::quatNormalizeNearUnit(math::quatMul(global->m_X[parent].q, local->m_X[i].q));
        }
    }

    void SkeletonPoseComputeLocalQ(const Skeleton* skeleton, const SkeletonPose* global, SkeletonPose* local)
    {
        const uint32_t count = NodeCount(skeleton);
        if (count == 0)
            return;
        // Going from the last node down means a parent's global rotation is still intact when its
        // children need it, even if both poses are the same. The loop ends at 1, as an unsigned
        // index counted below 0 would wrap; node 0 has no parent and is copied last.
        for (uint32_t i = count - 1; i >= 1; i--)
        {
            const int32_t parent = Parent(skeleton, int32_t(i));
            local->m_X[i].q = parent < 0 ? math::_float4(global->m_X[i].q)
                                         : math::quatNormalizeNearUnit(math::quatMul(math::quatConj(global->m_X[parent].q), global->m_X[i].q));
        }
        local->m_X[0].q = global->m_X[0].q;
    }

    // The rotation-only form of the chain walk, under the same rule: unless the walk reaches a
    // root, the global rotation of the stop node's parent must be up to date.
    void SkeletonPoseComputeGlobalQ(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global, int32_t index, int32_t stopIndex)
    {
        WalkChainDown(
            skeleton, index, stopIndex, [&](int32_t i) { global->m_X[i].q = local->m_X[i].q; },
            [&](int32_t c) {
                global->m_X[c].q = math::quatNormalizeNearUnit(math::quatMul(global->m_X[Parent(skeleton, c)].q, local->m_X[c].q));
            },
            [&](int32_t upper) { SkeletonPoseComputeGlobalQ(skeleton, local, global, upper, stopIndex); });
    }

    // The conjugate of the parent's global rotation serves as its inverse, which holds only for
    // unit quaternions.
    void SkeletonPoseComputeLocalQ(const Skeleton* skeleton, const SkeletonPose* global, SkeletonPose* local, int32_t index, int32_t stopIndex)
    {
        for (;;)
        {
            const int32_t parent = Parent(skeleton, index);
            if (parent == -1)
            {
                local->m_X[index].q = global->m_X[index].q;
                return;
            }
            local->m_X[index].q = math::quatNormalizeNearUnit(math::quatMul(math::quatConj(global->m_X[parent].q), global->m_X[index].q));
            if (index == stopIndex)
                return;
            index = parent;
        }
    }

    // Needs no global pose: it starts with the node's own rotation and applies each ancestor's on
    // the left, up to the root. An ancestor's scale signs act on everything gathered below it,
    // while the node's own scale plays no part. The product is not normalised.
    math::_float4 SkeletonGetGlobalRotation(const Skeleton* skeleton, const SkeletonPose* local, int32_t index)
    {
        math::_float4 r = local->m_X[index].q;
        for (int32_t p = Parent(skeleton, index); p != -1; p = Parent(skeleton, p))
            r = math::quatMul(local->m_X[p].q, ApplyScaleSigns(local->m_X[p].s, r));
        return r;
    }

    // Checks the structure that the other functions index by; an empty skeleton passes. The first
    // problem found is logged under the owner's name and ends the check.
    bool ValidateSkeleton(const Skeleton& skeleton, const char* owner)
    {
        if (skeleton.m_Count < 0 || (skeleton.m_Count > 0 && (skeleton.m_Node.IsNull() || skeleton.m_ID.IsNull())) ||
            (skeleton.m_AxesCount > 0 && skeleton.m_AxesArray.IsNull()))
        {
            ErrorStringMsg("The skeleton of '%s' is damaged: its arrays do not hold its %d nodes and %u axes", owner, skeleton.m_Count,
                           skeleton.m_AxesCount);
            return false;
        }
        for (int32_t i = 0; i < skeleton.m_Count; i++)
        {
            const Node& node = skeleton.m_Node[i];
            // A parent index below the node's own rules out cycles and makes every upward walk
            // end. For node 0 it leaves only -1, so the first node is a root, as the full
            // conversions assume.
            if (node.m_ParentId < -1 || node.m_ParentId >= i)
            {
                ErrorStringMsg("The skeleton of '%s' is damaged: node %d names parent %d, which does not precede it", owner, i, node.m_ParentId);
                return false;
            }
            // Here -1 means that the node has no axes. The sign is tested before the cast, which
            // would turn -1 into a huge index.
            if (node.m_AxesId < -1 || (node.m_AxesId >= 0 && uint32_t(node.m_AxesId) >= skeleton.m_AxesCount))
            {
                ErrorStringMsg("The skeleton of '%s' is damaged: node %d names axes %d of %u", owner, i, node.m_AxesId, skeleton.m_AxesCount);
                return false;
            }
        }
        return true;
    }

    bool ValidateSkeletonPose(const SkeletonPose& pose, const Skeleton& skeleton, const char* owner)
    {
        // The counts must match exactly, as the conversions index poses by the skeleton's node
        // count. The negative case is ruled out first, so the cast keeps its value.
        if (skeleton.m_Count < 0 || pose.m_Count != uint32_t(skeleton.m_Count) || (pose.m_Count > 0 && pose.m_X.IsNull()))
        {
            ErrorStringMsg("The skeleton pose of '%s' is damaged: %u transforms for %d nodes", owner, pose.m_Count, skeleton.m_Count);
            return false;
        }
        return true;
    }

    namespace
    {
        bool Within(float v, float limit) { return std::fabs(v) <= limit; }  // NaN fails

        bool LanesWithin(const float* v, int lanes, float limit)
        {
            for (int i = 0; i < lanes; i++)
                if (!Within(v[i], limit))
                    return false;
            return true;
        }

        // The signs' lanes are left out: only their sign bits are read.
        bool AxesBounded(const math::Axes& axes)
        {
            // Only three lanes of the limits are checked, against all four of the rotations.
            return LanesWithin(axes.m_PreQ.v, 4, kStoredRotationLimit) && LanesWithin(axes.m_PostQ.v, 4, kStoredRotationLimit) &&
                   LanesWithin(axes.m_Limit.m_Min.v, 3, kStoredAngleLimit) &&
                   LanesWithin(axes.m_Limit.m_Max.v, 3, kStoredAngleLimit) && Within(axes.m_Length, kStoredReachLimit);
        }
    }

    // The fourth lanes of translation and scale are not checked, so they may hold anything. NaN or
    // a value beyond its limit in any other lane fails the transform.
    bool TransformBounded(const math::trsX& x)
    {
        return LanesWithin(x.t.v, 3, kStoredReachLimit) && LanesWithin(x.q.v, 4, kStoredRotationLimit) &&
               LanesWithin(x.s.v, 3, kStoredScaleLimit);
    }

    // Expects a skeleton and pose that already passed ValidateSkeleton and ValidateSkeletonPose,
    // since it indexes the pose by the skeleton's count and looks up parents unchecked. Without a
    // pose only the axes are examined.
    bool ValidateSkeletonValues(const Skeleton& skeleton, const SkeletonPose* pose, const char* owner)
    {
        for (uint32_t i = 0; i < skeleton.m_AxesCount; i++)
            if (!AxesBounded(skeleton.m_AxesArray[i]))
            {
                ErrorStringMsg("The skeleton of '%s' is damaged: axes %u hold a value that is not finite or out of bounds", owner, i);
                return false;
            }
        if (pose == nullptr || skeleton.m_Count <= 0)
            return true;
        // Each node's reach from the root and scale there, bounded from
        // above in doubles (parents precede their children).
        dynamic_array<double> reach(kMemTempAlloc), scale(kMemTempAlloc);
        // Leaving the entries unset is sound because a node reads only its parent's, written
        // earlier in the loop; a node that fails ends the function before any child could read its
        // entry.
        reach.resize_uninitialized(size_t(skeleton.m_Count));
        scale.resize_uninitialized(size_t(skeleton.m_Count));
        for (int32_t i = 0; i < skeleton.m_Count; i++)
        {
            const math::trsX& x = pose->m_X[i];
            bool bounded = TransformBounded(x);
            if (bounded)
            {
                const int32_t parent = skeleton.m_Node[i].m_ParentId;
                const double parentScale = parent < 0 ? 1.0 : scale[size_t(parent)];
                // The sum of the absolute components is never shorter than the true length, and
                // the largest absolute scale covers any direction, so rotations can be ignored.
                const double length = std::fabs(double(x.t.v[0])) + std::fabs(double(x.t.v[1])) + std::fabs(double(x.t.v[2]));
                const double own = std::fmax(std::fabs(double(x.s.v[0])), std::fmax(std::fabs(double(x.s.v[1])), std::fabs(double(x.s.v[2]))));
                // With a parent at reach 2 and scale 3, a child at (1, -2, 0) scaled (0.5, -2, 1)
                // has length 3 and own scale 2, giving reach 2 + 3 * 3 = 11 and scale 6.
                // Transforms that are each within bounds can still exceed them together down a
                // chain, which this catches.
                reach[size_t(i)] = (parent < 0 ? 0.0 : reach[size_t(parent)]) + length * parentScale;
                scale[size_t(i)] = parentScale * own;
                bounded = reach[size_t(i)] <= double(kStoredReachLimit) && scale[size_t(i)] <= double(kStoredScaleLimit);
            }
            if (!bounded)
            {
                ErrorStringMsg("The skeleton pose of '%s' is damaged: the transform of node %d is not finite or out of bounds", owner, i);
                return false;
            }
        }
        return true;
    }

// The template bodies are in this source file, so other files can link only to the instantiations
// listed here. A new pose template needs its line in this list.
#define KORVI_SKELETON_POSE_FUNCTIONS(T)                                                                                   \
    template SkeletonPoseT<T>* CreateSkeletonPose<T>(const Skeleton*, memory::Allocator&);                                \
    template void DestroySkeletonPose<T>(SkeletonPoseT<T>*, memory::Allocator&);                                          \
    template void SkeletonPoseCopy<T>(const SkeletonPoseT<math::trsX>*, SkeletonPoseT<T>*);                               \
    template void SkeletonPoseCopy<T>(const SkeletonPoseT<math::trsX>*, SkeletonPoseT<T>*, uint32_t, const int32_t*);     \
    template void SkeletonPoseCopy<T>(const Skeleton*, const SkeletonPoseT<math::trsX>*, const Skeleton*, SkeletonPoseT<T>*); \
    template void SkeletonPoseComputeGlobal<T>(const Skeleton*, const SkeletonPoseT<T>*, SkeletonPoseT<T>*);              \
    template void SkeletonPoseComputeLocal<T>(const Skeleton*, const SkeletonPoseT<T>*, SkeletonPoseT<T>*);               \
    template void SkeletonPoseComputeGlobal<T>(const Skeleton*, const SkeletonPoseT<T>*, SkeletonPoseT<T>*, int32_t, int32_t); \
    template void SkeletonPoseComputeLocal<T>(const Skeleton*, const SkeletonPoseT<T>*, SkeletonPoseT<T>*, int32_t, int32_t);
    // In the affineX set the copies still read trsX poses and convert; the other functions work on
    // affine transforms throughout.
    KORVI_SKELETON_POSE_FUNCTIONS(math::trsX)
    KORVI_SKELETON_POSE_FUNCTIONS(math::affineX)
#undef KORVI_SKELETON_POSE_FUNCTIONS
}
}
