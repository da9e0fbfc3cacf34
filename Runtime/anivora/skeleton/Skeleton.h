#pragma once
// Skeletons and skeleton poses of the animation core.
//
// A skeleton lists its nodes (parent index, axes index), one 32-bit
// identifier per node (a hash of the node's path) and its axes records. In
// every skeleton a parent precedes its children, so one pass in index order
// visits parents first; the pose computations rely on it, and a stored
// skeleton is trusted only after ValidateSkeleton accepted it. A pose holds
// one transform per node, local (relative to the parent) or global
// (relative to the skeleton's root space).
//
// Ownership: Create* allocate the header and each array separately on the
// given allocator (null and nothing kept when an offset cannot reach an
// array); Destroy* free every array and the header there, and accept null.
// Lookups return -1 when they find nothing. Nothing here allocates outside
// Create*, keeps state or locks.
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/BlobTransferTraits.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/anivora/math/MathTransfer.h"

namespace anivora
{
namespace skeleton
{
    struct Node
    {
        DECLARE_SERIALIZE(Node)
        int32_t m_ParentId = -1;  // -1 for a root
        int32_t m_AxesId = -1;    // -1 without joint axes
    };

    struct Skeleton
    {
        DECLARE_SERIALIZE(Skeleton)
        int32_t m_Count = 0;
        OffsetPtr<Node> m_Node;
        OffsetPtr<uint32_t> m_ID;  // m_Count identifiers
        uint32_t m_AxesCount = 0;
        OffsetPtr<math::Axes> m_AxesArray;
    };

    template<class T>
    struct SkeletonPoseT
    {
        uint32_t m_Count = 0;
        OffsetPtr<T> m_X;  // transform i belongs to node i
        static const char* GetTypeString() { return "SkeletonPose"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { TransferOffsetPtr(m_X, m_Count, "m_X", transfer); }
    };
    typedef SkeletonPoseT<math::trsX> SkeletonPose;

    struct SkeletonMaskElement
    {
        DECLARE_SERIALIZE(SkeletonMaskElement)
        uint32_t m_PathHash = 0;
        float m_Weight = 0.0F;
    };

    struct SkeletonMask
    {
        DECLARE_SERIALIZE(SkeletonMask)
        uint32_t m_Count = 0;
        OffsetPtr<SkeletonMaskElement> m_Data;
    };

    static_assert(sizeof(Skeleton) == 20 && alignof(Skeleton) == 4, "Skeleton layout");
    static_assert(sizeof(Node) == 8 && alignof(Node) == 4, "Node layout");
    static_assert(sizeof(SkeletonPose) == 8 && alignof(SkeletonPose) == 4, "SkeletonPose layout");

    // Nodes with parent -1, axes -1 and identifier 0; default axes records.
    Skeleton* CreateSkeleton(int32_t count, int32_t axesCount, memory::Allocator& allocator);
    void DestroySkeleton(Skeleton* skeleton, memory::Allocator& allocator);
    // Counts, nodes, identifiers and axes into a skeleton made with at least
    // the source's counts; false (nothing copied) when it is smaller.
    bool SkeletonCopy(const Skeleton* src, Skeleton* dst);
    SkeletonMask* CreateSkeletonMask(uint32_t count, const SkeletonMaskElement* elements, memory::Allocator& allocator);
    void DestroySkeletonMask(SkeletonMask* mask, memory::Allocator& allocator);
    // One identity transform per node.
    template<class T>
    SkeletonPoseT<T>* CreateSkeletonPose(const Skeleton* skeleton, memory::Allocator& allocator);
    template<class T>
    void DestroySkeletonPose(SkeletonPoseT<T>* pose, memory::Allocator& allocator);

    // The first node with the identifier.
    int32_t SkeletonFindNode(const Skeleton* skeleton, uint32_t id);
    // The node itself or its nearest ancestor with the identifier.
    int32_t SkeletonFindNodeUp(const Skeleton* skeleton, int32_t index, uint32_t id);
    // out[i] = the node of dst with src node i's identifier (src's count entries).
    void SkeletonBuildIndexArray(int32_t* out, const Skeleton* src, const Skeleton* dst);
    // out[j] = -1 for dst's nodes, then out[index[i]] = i for src's mapped nodes.
    void SkeletonBuildReverseIndexArray(int32_t* out, const int32_t* index, const Skeleton* src, const Skeleton* dst);
    // ORs mask into flags of index and its ancestors up to stopIndex (or the root).
    void SkeletonPoseSetDirty(const Skeleton* skeleton, uint32_t* flags, int32_t index, int32_t stopIndex, uint32_t mask);

    // The first min(counts) transforms (an affine destination converted).
    template<class T>
    void SkeletonPoseCopy(const SkeletonPoseT<math::trsX>* src, SkeletonPoseT<T>* dst);
    // dst[index[i]] = src[i] for i < count; -1 and out-of-range entries are skipped.
    template<class T>
    void SkeletonPoseCopy(const SkeletonPoseT<math::trsX>* src, SkeletonPoseT<T>* dst, uint32_t count, const int32_t* index);
    // Each source node to the first destination node with its identifier.
    template<class T>
    void SkeletonPoseCopy(const Skeleton* srcSkeleton, const SkeletonPoseT<math::trsX>* src, const Skeleton* dstSkeleton, SkeletonPoseT<T>* dst);

    // Whole poses: node 0 and every node without a parent are roots. Global
    // may run in place; Local may not.
    template<class T>
    void SkeletonPoseComputeGlobal(const Skeleton* skeleton, const SkeletonPoseT<T>* local, SkeletonPoseT<T>* global);
    template<class T>
    void SkeletonPoseComputeLocal(const Skeleton* skeleton, const SkeletonPoseT<T>* global, SkeletonPoseT<T>* local);
    // One chain: index and its ancestors up to stopIndex (or the root); the
    // global transform of stopIndex's parent must be valid.
    template<class T>
    void SkeletonPoseComputeGlobal(const Skeleton* skeleton, const SkeletonPoseT<T>* local, SkeletonPoseT<T>* global, int32_t index,
                                   int32_t stopIndex);
    template<class T>
    void SkeletonPoseComputeLocal(const Skeleton* skeleton, const SkeletonPoseT<T>* global, SkeletonPoseT<T>* local, int32_t index,
                                  int32_t stopIndex);
    // Rotations only (normalised after every product); translations and scales stay. LocalQ may run in place.
    void SkeletonPoseComputeGlobalQ(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global);
    void SkeletonPoseComputeLocalQ(const Skeleton* skeleton, const SkeletonPose* global, SkeletonPose* local);
    void SkeletonPoseComputeGlobalQ(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global, int32_t index, int32_t stopIndex);
    void SkeletonPoseComputeLocalQ(const Skeleton* skeleton, const SkeletonPose* global, SkeletonPose* local, int32_t index, int32_t stopIndex);
    // The global rotation of one node from a local pose, mirrored by the
    // parents' negative scales (the sign bit: -0 counts); not normalised.
    math::_float4 SkeletonGetGlobalRotation(const Skeleton* skeleton, const SkeletonPose* local, int32_t index);

    // After a read: parents precede their children, axes indices lie inside
    // the axes array, the arrays hold m_Count entries. False with one error
    // naming owner otherwise.
    bool ValidateSkeleton(const Skeleton& skeleton, const char* owner);
    // A pose read for a skeleton: one transform per node.
    bool ValidateSkeletonPose(const SkeletonPose& pose, const Skeleton& skeleton, const char* owner);

    // Bounds of the values a stored record may hold: far beyond any real
    // character, low enough that evaluation's products of them (squared
    // lengths, chains of scales, IK's powers) stay finite in floats.
    const float kStoredReachLimit = 1e6F;     // a distance from the skeleton's root, a length
    const float kStoredScaleLimit = 1e6F;     // a scale, also compounded down a chain
    const float kStoredRotationLimit = 2.0F;  // a quaternion component (unit ones stay below 1)
    const float kStoredAngleLimit = 1e3F;     // radians
    // A stored transform within those bounds on its own (NaN fails).
    bool TransformBounded(const math::trsX& x);
    // After the two checks above: every axes record of the skeleton and,
    // with a pose, every transform of it, is finite and bounded, and so is
    // what the pose compounds to down each chain (each node's reach from the
    // root and its scale there). False with one error naming owner otherwise.
    bool ValidateSkeletonValues(const Skeleton& skeleton, const SkeletonPose* pose, const char* owner);

    template<class TransferFunction>
    void Node::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ParentId, "m_ParentId");
        transfer.Transfer(m_AxesId, "m_AxesId");
    }

    template<class TransferFunction>
    void Skeleton::Transfer(TransferFunction& transfer)
    {
        // Nodes and identifiers share the node count; read back, the two
        // stored counts are kept apart until both are known.
        uint32_t nodeCount = m_Count < 0 ? 0 : uint32_t(m_Count);
        uint32_t idCount = nodeCount;
        TransferOffsetPtr(m_Node, nodeCount, "m_Node", transfer);
        TransferOffsetPtrSharingCount(m_ID, idCount, "m_ID", transfer);
        TransferOffsetPtr(m_AxesArray, m_AxesCount, "m_AxesArray", transfer);
        if (transfer.IsReading())
            m_Count = int32_t((nodeCount < idCount ? nodeCount : idCount) & 0x7FFFFFFF);
    }

    template<class TransferFunction>
    void SkeletonMaskElement::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_PathHash, "m_PathHash");
        transfer.Transfer(m_Weight, "m_Weight");
    }

    template<class TransferFunction>
    void SkeletonMask::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_Data, m_Count, "m_Data", transfer);
    }
}
}

template<>
struct SerializeTraits<anivora::skeleton::Node> : SerializeTraits<anivora::skeleton::Node, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 8 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct BlobCopiesMemoryImage<anivora::skeleton::Node> : std::true_type {};
template<>
struct SerializeTraits<anivora::skeleton::Skeleton> : SerializeTraits<anivora::skeleton::Skeleton, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 12 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::skeleton::SkeletonPose> : SerializeTraits<anivora::skeleton::SkeletonPose, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::skeleton::SkeletonMaskElement> : SerializeTraits<anivora::skeleton::SkeletonMaskElement, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 8 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::skeleton::SkeletonMask> : SerializeTraits<anivora::skeleton::SkeletonMask, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 };
    static bool MightContainPPtr() { return false; }
};
