#pragma once
// Blend trees turn controller parameters into weights of clips. A tree is
// an array of nodes, the root first and every node after its parent; inner
// nodes weigh their children by one of five rules (one-dimensional
// thresholds, simple directional, freeform directional, freeform cartesian,
// direct parameters), leaves name a clip of the controller's animation set.
// EvaluateBlendTree propagates weights from the root and lists the weighted
// leaves with the blended duration.
//
// Ownership: the Create* constructors allocate a node and each of its
// arrays on the allocator given (freeform data precomputed there); a tree
// made over existing nodes points at them, and DestroyBlendTreeConstant
// frees the nodes with it. Stored trees are used only after
// ValidateBlendTreeConstant accepted them. The per-instance records are
// sized by the largest node count of the trees they serve; evaluation
// allocates nothing, keeps no state and locks nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/anivora/ValueArray.h"

template<bool kSwap>
class StreamedBinaryRead;

namespace anivora
{
namespace animation
{
    struct AnimationSet;

    enum BlendTreeType
    {
        kBlendTree1d = 0,
        kBlendTreeSimpleDirectional2d = 1,
        kBlendTreeFreeformDirectional2d = 2,
        kBlendTreeFreeformCartesian2d = 3,
        kBlendTreeDirect = 4
    };
    enum { kBlendTreeNoParameter = 0xFFFFFFFFU, kBlendTreeNoClip = 0xFFFFFFFFU };

    struct Blend1dDataConstant
    {
        DECLARE_SERIALIZE(Blend1dDataConstant)
        uint32_t m_ChildCount = 0;
        OffsetPtr<float> m_ChildThresholdArray;  // increasing
    };

    struct MotionNeighborList
    {
        DECLARE_SERIALIZE(MotionNeighborList)
        uint32_t m_Count = 0;
        OffsetPtr<uint32_t> m_NeighborArray;
    };

    struct Blend2dDataConstant
    {
        DECLARE_SERIALIZE(Blend2dDataConstant)
        uint32_t m_ChildPositionCount = 0;
        OffsetPtr<Vector2f> m_ChildPositionArray;
        uint32_t m_ChildMagnitudeCount = 0;
        OffsetPtr<float> m_ChildMagnitudeArray;
        uint32_t m_ChildPairVectorCount = 0;
        OffsetPtr<Vector2f> m_ChildPairVectorArray;  // j n + i for the pair (i, j)
        uint32_t m_ChildPairAvgMagInvCount = 0;
        OffsetPtr<float> m_ChildPairAvgMagInvArray;
        uint32_t m_ChildNeighborListCount = 0;
        OffsetPtr<MotionNeighborList> m_ChildNeighborListArray;
    };

    struct BlendDirectDataConstant
    {
        DECLARE_SERIALIZE(BlendDirectDataConstant)
        uint32_t m_ChildBlendEventIDCount = 0;
        OffsetPtr<uint32_t> m_ChildBlendEventIDArray;
        bool m_NormalizedBlendValues = false;
    };

    struct BlendTreeNodeConstant
    {
        DECLARE_SERIALIZE(BlendTreeNodeConstant)
        uint32_t m_BlendType = kBlendTree1d;
        uint32_t m_BlendEventID = kBlendTreeNoParameter;
        uint32_t m_BlendEventYID = kBlendTreeNoParameter;
        uint32_t m_ChildCount = 0;
        OffsetPtr<uint32_t> m_ChildIndices;
        OffsetPtr<Blend1dDataConstant> m_Blend1dData;
        OffsetPtr<Blend2dDataConstant> m_Blend2dData;
        OffsetPtr<BlendDirectDataConstant> m_BlendDirectData;
        uint32_t m_ClipID = kBlendTreeNoClip;  // a leaf's clip entry in the animation set
        float m_Duration = 0.0F;                // factor of the clip's length
        float m_CycleOffset = 0.0F;
        bool m_Mirror = false;
        bool IsLeaf() const { return m_ClipID != kBlendTreeNoClip; }
    };

    struct BlendTreeConstant
    {
        DECLARE_SERIALIZE(BlendTreeConstant)
        uint32_t m_NodeCount = 0;
        OffsetPtr<OffsetPtr<BlendTreeNodeConstant> > m_NodeArray;
    };

    static_assert(sizeof(BlendTreeNodeConstant) == 48 && alignof(BlendTreeNodeConstant) == 4, "BlendTreeNodeConstant layout");
    static_assert(sizeof(Blend2dDataConstant) == 40, "Blend2dDataConstant layout");
    static_assert(sizeof(BlendDirectDataConstant) == 12, "BlendDirectDataConstant layout");
    static_assert(sizeof(BlendTreeConstant) == 8, "BlendTreeConstant layout");

    struct BlendTreeInput
    {
        const ValueArrayConstant* m_ValuesConstant = nullptr;
        const ValueArray* m_Values = nullptr;
    };

    struct BlendTreeWorkspace
    {
        uint32_t m_Count = 0;
        float* m_NodeWeights = nullptr;        // by node index
        float* m_ChildWeights = nullptr;       // by child position
        int32_t* m_ChildCropIndices = nullptr;
        Vector2f* m_BlendVectors = nullptr;
    };

    struct BlendTreeLeafOutput
    {
        float m_Weight = 0.0F;
        uint32_t m_ClipIndex = 0;  // kBlendTreeNoClip ends the used records
        float m_TimeScale = 1.0F;
        bool m_Mirror = false;
        float m_CycleOffset = 0.0F;
        int32_t m_LeafNumber = 0;  // the leaf among all leaves in node order
    };

    struct BlendTreeOutput
    {
        BlendTreeLeafOutput* m_Leaves = nullptr;
        uint32_t m_Count = 0;
        float m_Duration = 0.0F;  // seconds
    };

    // Leaf of a clip entry.
    BlendTreeNodeConstant* CreateBlendTreeNodeConstant(uint32_t clipID, float duration, bool mirror, float cycleOffset, memory::Allocator& allocator);
    // One-dimensional node.
    BlendTreeNodeConstant* CreateBlendTreeNodeConstant(uint32_t blendEventID, uint32_t childCount, const uint32_t* childIndices,
                                                       const float* thresholds, memory::Allocator& allocator);
    // Two-dimensional node of type 1, 2 or 3; freeform data precomputed.
    BlendTreeNodeConstant* CreateBlendTreeNodeConstant(uint32_t blendEventID, uint32_t blendEventYID, uint32_t blendType, uint32_t childCount,
                                                       const uint32_t* childIndices, const Vector2f* positions, memory::Allocator& allocator);
    // Direct node.
    BlendTreeNodeConstant* CreateBlendTreeNodeConstant(uint32_t childCount, const uint32_t* childIndices, const uint32_t* childBlendEventIDs,
                                                       bool normalizedBlendValues, memory::Allocator& allocator);
    void DestroyBlendTreeNodeConstant(BlendTreeNodeConstant* node, memory::Allocator& allocator);
    // Over existing nodes, which it owns from then on; null when one cannot be linked.
    BlendTreeConstant* CreateBlendTreeConstant(BlendTreeNodeConstant** nodes, uint32_t count, memory::Allocator& allocator);
    // One leaf of duration 1.
    BlendTreeConstant* CreateBlendTreeConstant(uint32_t clipID, memory::Allocator& allocator);
    void DestroyBlendTreeConstant(BlendTreeConstant* tree, memory::Allocator& allocator);

    BlendTreeInput* CreateBlendTreeInput(memory::Allocator& allocator);
    void DestroyBlendTreeInput(BlendTreeInput* input, memory::Allocator& allocator);
    BlendTreeOutput* CreateBlendTreeOutput(uint32_t count, memory::Allocator& allocator);
    void DestroyBlendTreeOutput(BlendTreeOutput* output, memory::Allocator& allocator);
    BlendTreeWorkspace* CreateBlendTreeWorkspace(uint32_t count, memory::Allocator& allocator);
    void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, memory::Allocator& allocator);

    // The tree's nodes and the output and workspace must come from trees
    // no larger than the records were made for.
    void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeInput& input, BlendTreeOutput& output, BlendTreeWorkspace& workspace,
                           const AnimationSet& set);
    // Tests: with false, a one-leaf tree takes the whole walk too.
    void SetOneLeafTreeShortcutForTests(bool on);
    void GetWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace, float* weights, float x, float y);
    float WeightForIndex(const float* thresholds, uint32_t count, uint32_t index, float value);
    void GetWeights1d(const Blend1dDataConstant& data, float* weights, float value);
    void GetWeightsSimpleDirectional(const Blend2dDataConstant& data, float* weights, int32_t* cropArray, Vector2f* vectors, float x, float y);
    // With preCompute the crop array gets, per child, the child that bounds
    // it most closely (-1 when some bound is at or below 0), no weights.
    void GetWeightsFreeformDirectional(const Blend2dDataConstant& data, float* weights, int32_t* cropArray, Vector2f* vectors, float x, float y,
                                       bool preCompute = false);
    void GetWeightsFreeformCartesian(const Blend2dDataConstant& data, float* weights, int32_t* cropArray, Vector2f* vectors, float x, float y,
                                     bool preCompute = false);
    void GetWeightsDirect(const BlendDirectDataConstant& data, float* weights);
    float GetWeightFreeformDirectional(const Blend2dDataConstant& data, Vector2f* vectors, int32_t i, int32_t j, Vector2f blendPosition);
    // Magnitudes, pair arrays and neighbour lists of a freeform node whose
    // arrays are allocated; false when a neighbour list could not be made.
    bool PrecomputeFreeform(int32_t blendType, Blend2dDataConstant& data, memory::Allocator& allocator);

    uint32_t GetMaxBlendCount(const BlendTreeConstant& tree);
    uint32_t GetMaxBlendCount(const BlendTreeConstant& tree, const BlendTreeNodeConstant& node);
    // The parameter identifiers the tree reads, each once, in first-seen order.
    void GetAllBlendValue(const BlendTreeConstant* tree, dynamic_array<int>& values);

    // After a read or a build: every node present, children after their
    // parent and inside the tree, each node's data of its type sized to its
    // children, neighbours inside the children. False with one error naming
    // owner otherwise.
    bool ValidateBlendTreeConstant(const BlendTreeConstant& tree, const char* owner);
    // The largest node count of the tree (for the per-instance records).
    uint32_t GetBlendTreeNodeCount(const BlendTreeConstant& tree);

    template<class TransferFunction>
    void Blend1dDataConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_ChildThresholdArray, m_ChildCount, "m_ChildThresholdArray", transfer);
    }

    template<class TransferFunction>
    void MotionNeighborList::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_NeighborArray, m_Count, "m_NeighborArray", transfer);
    }

    template<class TransferFunction>
    void Blend2dDataConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_ChildPositionArray, m_ChildPositionCount, "m_ChildPositionArray", transfer);
        TransferOffsetPtr(m_ChildMagnitudeArray, m_ChildMagnitudeCount, "m_ChildMagnitudeArray", transfer);
        TransferOffsetPtr(m_ChildPairVectorArray, m_ChildPairVectorCount, "m_ChildPairVectorArray", transfer);
        TransferOffsetPtr(m_ChildPairAvgMagInvArray, m_ChildPairAvgMagInvCount, "m_ChildPairAvgMagInvArray", transfer);
        TransferOffsetPtr(m_ChildNeighborListArray, m_ChildNeighborListCount, "m_ChildNeighborListArray", transfer);
    }

    template<class TransferFunction>
    void BlendDirectDataConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_ChildBlendEventIDArray, m_ChildBlendEventIDCount, "m_ChildBlendEventIDArray", transfer);
        transfer.Transfer(m_NormalizedBlendValues, "m_NormalizedBlendValues");
        transfer.Align();
    }

    static_assert(alignof(Blend1dDataConstant) == 4 && alignof(Blend2dDataConstant) == 4 && alignof(BlendDirectDataConstant) == 4 &&
                      sizeof(Blend1dDataConstant) % 4 == 0 && sizeof(Blend2dDataConstant) % 4 == 0 && sizeof(BlendDirectDataConstant) % 4 == 0,
                  "a leaf's data records follow one another at alignment 4");

    // A leaf's three default data records in run (memory for the three,
    // handed out by allocator in one piece), linked as LinkDefaultRecord
    // links each: a refused link drops its record (the memory stays
    // allocated, as a chained allocator's does anyway).
    // Forced inline: the records' distances are then constants the links
    // need no range check for.
    __attribute__((always_inline)) inline void LinkDefaultLeafData(BlendTreeNodeConstant& node, bool normalized, char* run,
                                                                   memory::Allocator* allocator)
    {
        Blend1dDataConstant* data1d = new (run) Blend1dDataConstant();
        Blend2dDataConstant* data2d = new (run + sizeof(Blend1dDataConstant)) Blend2dDataConstant();
        BlendDirectDataConstant* direct = new (run + sizeof(Blend1dDataConstant) + sizeof(Blend2dDataConstant)) BlendDirectDataConstant();
        if (!node.m_Blend1dData.Set(data1d))
            allocator->NoteRefusedTarget();
        if (!node.m_Blend2dData.Set(data2d))
            allocator->NoteRefusedTarget();
        if (node.m_BlendDirectData.Set(direct))
            direct->m_NormalizedBlendValues = normalized;
        else
            allocator->NoteRefusedTarget();
    }

    // A leaf's three default data records, linked as the field-by-field read
    // links them (same records, same order, same addresses): in one
    // allocation when the allocator can hand out the three consecutively.
    inline void LinkDefaultLeafData(BlendTreeNodeConstant& node, bool normalized, memory::Allocator* allocator)
    {
        enum { kDataBytes = sizeof(Blend1dDataConstant) + sizeof(Blend2dDataConstant) + sizeof(BlendDirectDataConstant) };
        if (allocator == nullptr)
            return;
        if (char* run = static_cast<char*>(allocator->AllocateConsecutive(kDataBytes, 4)))
            LinkDefaultLeafData(node, normalized, run, allocator);
        else
        {
            LinkDefaultRecord(node.m_Blend1dData, alignof(Blend1dDataConstant), allocator);
            LinkDefaultRecord(node.m_Blend2dData, alignof(Blend2dDataConstant), allocator);
            if (BlendDirectDataConstant* direct = LinkDefaultRecord(node.m_BlendDirectData, alignof(BlendDirectDataConstant), allocator))
                direct->m_NormalizedBlendValues = normalized;
        }
    }

    // Only the streamed reader decodes stored leaves in place.
    template<class TransferFunction>
    bool ReadStoredLeaf(BlendTreeNodeConstant&, TransferFunction&) { return false; }

    // A node stored without children, thresholds, freeform or direct
    // parameters (every leaf) is 64 bytes of words: three of the node, the
    // eight zero counts, the direct data's flag word, the clip, duration,
    // cycle offset and the mirror word. When all 64 bytes are there they are
    // decoded in one pass (in place when they lie in the reader's block),
    // with the same values and the same default data records, in the same
    // order, as the field-by-field read; anything else (a count not zero, a
    // node already holding data, bytes cut short) takes the field-by-field
    // read.
    enum { kStoredLeafBytes = 64 };

    inline bool IsStoredLeaf(const uint8_t* stored)
    {
        // The eight count words (zero in either byte order) in two pieces
        // of 16 bytes, folded to one 64-bit word.
        typedef uint64_t Words __attribute__((vector_size(16)));
        Words low, high;
        memcpy(&low, stored + 12, 16);
        memcpy(&high, stored + 28, 16);
        const Words counts = low | high;
        return (counts[0] | counts[1]) == 0;
    }
    // The node's own fields of a stored leaf; returns the direct data's flag.
    template<bool kSwap>
    bool DecodeStoredLeaf(BlendTreeNodeConstant& node, const uint8_t* stored)
    {
        enum { kDirectFlagByte = 44, kMirrorByte = 60 };
        const auto word = [stored](int i) {
            uint32_t w;
            memcpy(&w, stored + 4 * i, 4);
            if constexpr (kSwap)
                w = SwapEndianBytes32(w);
            return w;
        };
        node.m_BlendType = word(0);
        node.m_BlendEventID = word(1);
        node.m_BlendEventYID = word(2);
        node.m_ClipID = word(12);
        const uint32_t duration = word(13), cycleOffset = word(14);
        memcpy(&node.m_Duration, &duration, 4);
        memcpy(&node.m_CycleOffset, &cycleOffset, 4);
        node.m_Mirror = CachedReader::StoredByteToBool(stored[kMirrorByte]);
        return CachedReader::StoredByteToBool(stored[kDirectFlagByte]);
    }

    // The 64 bytes at the reader's position: in its block (bytes points
    // there, the reader not moved until Keep), or copied when they span
    // two blocks (the reader past them until GiveBack); bytes null when
    // they are not all there or runs are off.
    struct StoredLeafRun
    {
        uint8_t copied[kStoredLeafBytes];
        const uint8_t* bytes = nullptr;
        bool inPlace = false;

        template<bool kSwap>
        explicit StoredLeafRun(StreamedBinaryRead<kSwap>& transfer)
        {
            bytes = transfer.PeekPlainRun(kStoredLeafBytes);
            inPlace = bytes != nullptr;
            if (!inPlace && transfer.ReadPlainRun(copied, kStoredLeafBytes))
                bytes = copied;
        }
        // The run is used: the reader is past it.
        template<bool kSwap>
        void Keep(StreamedBinaryRead<kSwap>& transfer)
        {
            if (inPlace)
                transfer.SkipPeekedRun(kStoredLeafBytes);
        }
        // The run is not used: the reader is back at its start.
        template<bool kSwap>
        void GiveBack(StreamedBinaryRead<kSwap>& transfer)
        {
            if (!inPlace)
                transfer.UnreadPlainRun(kStoredLeafBytes);
        }
    };

    template<bool kSwap>
    bool ReadStoredLeaf(BlendTreeNodeConstant& node, StreamedBinaryRead<kSwap>& transfer)
    {
        if (!node.m_ChildIndices.IsNull() || !node.m_Blend1dData.IsNull() || !node.m_Blend2dData.IsNull() || !node.m_BlendDirectData.IsNull())
            return false;
        StoredLeafRun run(transfer);
        if (run.bytes == nullptr)
            return false;
        if (!IsStoredLeaf(run.bytes))
        {
            run.GiveBack(transfer);
            return false;
        }
        const bool normalized = DecodeStoredLeaf<kSwap>(node, run.bytes);
        run.Keep(transfer);
        LinkDefaultLeafData(node, normalized, transfer.GetAllocator());
        return true;
    }

    // A stored leaf's node followed by its three default data records, as
    // ReadRecordInOnePass lays them out: the links between them are fixed
    // distances, so the four records are one image the same for every
    // leaf but for the leaf's own fields (padding zero).
    enum
    {
        kLeafImageBytes = sizeof(BlendTreeNodeConstant) + sizeof(Blend1dDataConstant) + sizeof(Blend2dDataConstant) + sizeof(BlendDirectDataConstant),
        kLeafImageDirectFlag = sizeof(BlendTreeNodeConstant) + sizeof(Blend1dDataConstant) + sizeof(Blend2dDataConstant) +
                               offsetof(BlendDirectDataConstant, m_NormalizedBlendValues)
    };
    struct LeafImage
    {
        alignas(BlendTreeNodeConstant) uint8_t bytes[kLeafImageBytes];
        LeafImage();
    };
    inline const LeafImage& GetLeafImage()
    {
        static const LeafImage s_Image;
        return s_Image;
    }

    // The leaf's node and data records: the image with the node's own
    // fields from the stored words (three at the start, then the child
    // count, zero in a stored leaf as in the image; three after the counts;
    // in the node's order in memory too) and its two flags. Each byte is
    // written once but the direct data's flag, in pieces of 16 bytes where
    // they allow it.
    template<bool kSwap>
    __attribute__((always_inline)) inline void WriteStoredLeaf(char* run, const uint8_t* stored, const LeafImage& image)
    {
        enum
        {
            kHead = offsetof(BlendTreeNodeConstant, m_ChildIndices),  // the child count's end, the links' start
            kTail = offsetof(BlendTreeNodeConstant, m_ClipID),
            kMirror = offsetof(BlendTreeNodeConstant, m_Mirror),
            kRecords = sizeof(BlendTreeNodeConstant),
            kClipByte = 48, kDirectFlagByte = 44, kMirrorByte = 60
        };
        static_assert(offsetof(BlendTreeNodeConstant, m_ChildCount) == 12 && kHead == 16 && kTail == 32 &&
                          offsetof(BlendTreeNodeConstant, m_CycleOffset) == kTail + 8 && kMirror == kTail + 12 && kRecords == kMirror + 4,
                      "the node's stored words lie in two runs, its links and its flag between and after them");
        uint32_t head[4], tail[3];
        memcpy(head, stored, 16);
        memcpy(tail, stored + kClipByte, 12);
        if constexpr (kSwap)
        {
            for (uint32_t& w : head)
                w = SwapEndianBytes32(w);
            for (uint32_t& w : tail)
                w = SwapEndianBytes32(w);
        }
        memcpy(run, head, 16);
        memcpy(run + kHead, image.bytes + kHead, kTail - kHead);
        memcpy(run + kTail, tail, 12);
        // The flag and the node's padding (zero, as in the image), as one
        // word made in a register: the flag its first byte in memory.
        const uint32_t mirror = uint32_t(CachedReader::StoredByteToBool(stored[kMirrorByte])) << (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 24);
        memcpy(run + kMirror, &mirror, 4);
        memcpy(run + kRecords, image.bytes + kRecords, kLeafImageBytes - kRecords);
        run[kLeafImageDirectFlag] = CachedReader::StoredByteToBool(stored[kDirectFlagByte]);
    }

    // A node record read through a null offset pointer (the tree's node
    // list): a stored leaf lying in the reader's block takes the node and
    // its three data records in one allocation when the allocator can hand
    // them out consecutively, the same records at the same addresses as
    // linking the node and then reading it. Anything else reads as any
    // record does. Forced inline: the tree's node loop then decodes its
    // leaves without a call each.
    template<bool kSwap>
    bool ReadRecordAfterRefusedLink(StreamedBinaryRead<kSwap>& transfer);

    template<bool kSwap>
    __attribute__((always_inline)) inline bool ReadRecordInOnePass(OffsetPtr<BlendTreeNodeConstant>& pointer, size_t alignment, StreamedBinaryRead<kSwap>& transfer)
    {
        static_assert(sizeof(BlendTreeNodeConstant) % 4 == 0, "the node's data records follow it at alignment 4");
        memory::Allocator* allocator = transfer.GetAllocator();
        if (alignment != 4 || allocator == nullptr)
            return false;
        // Given back when it is no leaf or the allocator has no room.
        StoredLeafRun stored(transfer);
        if (stored.bytes == nullptr)
            return false;
        char* run = IsStoredLeaf(stored.bytes) ? static_cast<char*>(allocator->AllocateConsecutive(kLeafImageBytes, 4)) : nullptr;
        if (run == nullptr)
        {
            stored.GiveBack(transfer);
            return false;
        }
        if (!pointer.Set(reinterpret_cast<BlendTreeNodeConstant*>(run)))
        {
            stored.GiveBack(transfer);
            return ReadRecordAfterRefusedLink(transfer);
        }
        WriteStoredLeaf<kSwap>(run, stored.bytes, GetLeafImage());
        stored.Keep(transfer);
        return true;
    }

    // A run of a tree's node list whose stored nodes are leaves lying in
    // the reader's block, read as ReadRecordInOnePass reads each of them
    // in turn: their records from one allocation (as many runs as the
    // allocator's block holds), each linked or refused as that would. At
    // most kLeavesAtOnce at a time, so that the stored leaves checked are
    // still in the cache when they are decoded. Returns how many were read;
    // 0 leaves the next node to the one-by-one read.
    enum { kLeavesAtOnce = 64 };

    template<bool kSwap>
    size_t ReadRecordsInOnePass(OffsetPtr<BlendTreeNodeConstant>* pointers, size_t count, StreamedBinaryRead<kSwap>& transfer)
    {
        static_assert(alignof(BlendTreeNodeConstant) == 4, "the node list's records are read at alignment 4");
        memory::Allocator* allocator = transfer.GetAllocator();
        if (allocator == nullptr || count < 2)
            return 0;
        size_t inBlock = 0;
        const uint8_t* stored = transfer.PeekPlainRuns(inBlock);
        if (stored == nullptr)
            return 0;
        size_t most = inBlock / kStoredLeafBytes;
        most = most < count ? most : count;
        most = most < size_t(kLeavesAtOnce) ? most : size_t(kLeavesAtOnce);
        size_t leaves = 0;
        while (leaves < most && pointers[leaves].IsNull() && IsStoredLeaf(stored + leaves * kStoredLeafBytes))
            leaves++;
        if (leaves < 2)
            return 0;
        size_t given = 0;
        char* run = static_cast<char*>(allocator->AllocateConsecutiveRuns(kLeafImageBytes, 4, leaves, given));
        if (run == nullptr)
            return 0;
        // A copy of its own: the image stays in registers, as no write to
        // the records can change it.
        const LeafImage image = GetLeafImage();
        for (size_t i = 0; i < given; i++, run += kLeafImageBytes, stored += kStoredLeafBytes)
        {
            if (pointers[i].Set(reinterpret_cast<BlendTreeNodeConstant*>(run)))
                WriteStoredLeaf<kSwap>(run, stored, image);
            else
                allocator->NoteRefusedTarget();  // read past, nothing made (as one by one)
        }
        transfer.SkipPeekedRun(given * kStoredLeafBytes);
        return given;
    }

    // Read past, as a record that could not be linked is (only the memory
    // taken differs: the data records' too).
    template<bool kSwap>
    __attribute__((noinline)) bool ReadRecordAfterRefusedLink(StreamedBinaryRead<kSwap>& transfer)
    {
        memory::Allocator* allocator = transfer.GetAllocator();
        allocator->NoteRefusedTarget();
        BlendTreeNodeConstant standIn;
        transfer.SetAllocator(nullptr);
        transfer.Transfer(standIn, "data");
        transfer.SetAllocator(allocator);
        return true;
    }

    template<class TransferFunction>
    void BlendTreeNodeConstant::Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        if (ReadStoredLeaf(*this, transfer))
            return;
        transfer.Transfer(m_BlendType, "m_BlendType");
        transfer.Transfer(m_BlendEventID, "m_BlendEventID");
        transfer.Transfer(m_BlendEventYID, "m_BlendEventYID");
        TransferOffsetPtr(m_ChildIndices, m_ChildCount, "m_ChildIndices", transfer);
        TransferOffsetPtrRecord(m_Blend1dData, "m_Blend1dData", transfer);
        TransferOffsetPtrRecord(m_Blend2dData, "m_Blend2dData", transfer);
        TransferOffsetPtrRecord(m_BlendDirectData, "m_BlendDirectData", transfer);
        transfer.Transfer(m_ClipID, "m_ClipID");
        transfer.Transfer(m_Duration, "m_Duration");
        transfer.Transfer(m_CycleOffset, "m_CycleOffset");
        transfer.Transfer(m_Mirror, "m_Mirror");
        transfer.Align();
        // Version 1 kept the thresholds on the node itself.
        if (transfer.IsReading() && transfer.IsOldVersion(1))
        {
            memory::Allocator* allocator = transfer.GetAllocator();
            if (m_Blend1dData.IsNull() && allocator != nullptr)
                m_Blend1dData.Set(allocator->template Construct<Blend1dDataConstant>(4));
            if (Blend1dDataConstant* data = m_Blend1dData.Get())
                TransferOffsetPtr(data->m_ChildThresholdArray, data->m_ChildCount, "m_ChildThresholdArray", transfer);
        }
    }

    template<class TransferFunction>
    void BlendTreeConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_NodeArray, m_NodeCount, "m_NodeArray", transfer);
    }
}
}

template<>
struct SerializeTraits<anivora::animation::Blend1dDataConstant> : SerializeTraits<anivora::animation::Blend1dDataConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::MotionNeighborList> : SerializeTraits<anivora::animation::MotionNeighborList, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::Blend2dDataConstant> : SerializeTraits<anivora::animation::Blend2dDataConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 20 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::BlendDirectDataConstant> : SerializeTraits<anivora::animation::BlendDirectDataConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 8 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::BlendTreeNodeConstant> : SerializeTraits<anivora::animation::BlendTreeNodeConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 64 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::BlendTreeConstant> : SerializeTraits<anivora::animation::BlendTreeConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 };
    static bool MightContainPPtr() { return false; }
};
