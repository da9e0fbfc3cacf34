#pragma once
// The storage of one transform tree: every transform under one root has a
// slot in its root's TransformHierarchy, a single block of parallel arrays
// (local pose, parent slot, subtree size, change bookkeeping) so that world
// values are computed by walking parent slots without touching Transform
// objects. The used slots form a doubly linked thread in depth-first order
// (children in m_Children order), so a subtree is one contiguous run of the
// thread; the free slots form a second thread through the same links.
//
// Invariants (checked by TransformInternal::ValidateHierarchy):
// - the root occupies slot 0 and deepChildCount[0] is the number of used slots;
// - from any used slot s, the deepChildCount[s] slots along threadNext are s
//   and its descendants in depth-first order;
// - every used slot's transform names this hierarchy and slot in its handle,
//   and parentSlots agrees with the transforms' parent links.
//
// Main thread only; nothing here locks. The operations trust their callers
// (Transform) to keep their preconditions: capacity at least 1, enough free
// slots before a subtree is added, never detaching the run at slot 0.
#include <atomic>
#include <cstdint>
#include "Runtime/Math/Matrix4x4.h"  // TransformType, the scale class of a transform
#include "Runtime/Math/Simd/TRSMath.h"

class Transform;


// What changed, as carried by the transform-changed message.
enum TransformChangeMask
{
    kPositionChanged = 0x01,
    kRotationChanged = 0x02,
    kScaleChanged = 0x08,
    kChangedThroughParent = 0x10,   // a descendant with no change of its own
    kTransformChangeExtra20 = 0x20, // passed through for other components
    kTransformChangeExtra40 = 0x40,
    kParentChanged = 0x80,
    kTransformChangeAwake = 0x100,
    kSiblingOrderChanged = 0x200,
    // The bits a slot keeps pending; the others travel only with a message.
    kPendingChangeBits = 0x3F,
    // What the scale setters send: scale with position and rotation.
    kScaleChangeMask = kPositionChanged | kRotationChanged | kScaleChanged,
    kPositionAndRotationChanged = kPositionChanged | kRotationChanged
};

struct TransformHierarchy
{
    int32_t capacity;
    int32_t freeListHead;        // -1 when every slot is used
    math::trsX* localTRS;
    int32_t* parentSlots;        // -1 for the root
    int32_t* deepChildCount;     // slots of the subtree, the slot itself included
    uint32_t* messageInterest;   // one bit per slot: its game object wants the change message
    Transform** transforms;
    uint8_t* pendingChange;      // change bits not yet dispatched
    int32_t* transformType;      // TransformType of the slot's own local scale
    uint8_t* hasChanged;         // the flag scripts read and clear
    int32_t* threadNext;         // next slot in the thread or free list, -1 at the end
    int32_t* threadPrev;         // previous slot, -1 at the start
};

// The handle every transform keeps: its hierarchy and slot.
struct TransformAccess
{
    TransformHierarchy* hierarchy;
    int32_t index;

    static TransformAccess Null() { return TransformAccess{nullptr, -1}; }
};

struct TransformAccessReadOnly
{
    const TransformHierarchy* hierarchy;
    int32_t index;

    TransformAccessReadOnly() : hierarchy(nullptr), index(-1) {}
    TransformAccessReadOnly(const TransformHierarchy* h, int32_t i) : hierarchy(h), index(i) {}
    TransformAccessReadOnly(const TransformAccess& access) : hierarchy(access.hierarchy), index(access.index) {}
};

namespace TransformInternal
{
    // Moves whenever a transform may get another hierarchy or slot (a
    // hierarchy made or freed, a handle set or cleared), so that a holder of
    // copied handles knows they are still every transform's own while it reads
    // the same value. One counter for all hierarchies: a freed block's address
    // can come back as a new hierarchy. Atomic: the deletion thread frees
    // hierarchies and clears handles while jobs read it.
    extern std::atomic<uint32_t> g_TransformAccessVersion;
    inline uint32_t GetTransformAccessVersion() { return g_TransformAccessVersion.load(std::memory_order_acquire); }
    inline void InvalidateTransformAccesses() { g_TransformAccessVersion.fetch_add(1, std::memory_order_acq_rel); }

    // One block of capacity slots (at least 1), all free and threaded in order.
    TransformHierarchy* CreateTransformHierarchy(int32_t capacity);
    void DestroyTransformHierarchy(TransformHierarchy* hierarchy);

    // Takes the free run first..last (first being the free-list head) out of the free list.
    void AllocateTransformThread(TransformHierarchy& h, int32_t first, int32_t last);
    // Puts a detached run in front of the free list.
    void FreeTransformThread(TransformHierarchy& h, int32_t first, int32_t last);
    // Cuts first..last out of its thread (never the run that starts at slot 0).
    void DetachTransformThread(TransformHierarchy& h, int32_t first, int32_t last);
    // Links the detached run first..last between after and its successor.
    void InsertTransformThreadAfter(TransformHierarchy& h, int32_t after, int32_t first, int32_t last);
    // delta added to the subtree size of slot and of each ancestor.
    void UpdateDeepChildCountUpwards(TransformHierarchy& h, int32_t slot, int32_t delta);

    // Into a fresh dst: the subtree of slot into slots 0..n-1, in thread order.
    void CopyTransformSubhierarchy(const TransformHierarchy& src, int32_t slot, TransformHierarchy& dst);
    // Into the first n free slots of dst (free-list order), which are then
    // allocated; first and last are the ends of the new run. dst's parent
    // slots are left for UpdateTransformAccessors.
    void AddTransformSubhierarchy(const TransformHierarchy& src, int32_t slot, TransformHierarchy& dst, int32_t& first, int32_t& last);

    // The slot's pose stored as given, its transform type recomputed.
    void InitLocalTRS(TransformAccess access, const math::_float3& t, const math::_float4& q, const math::_float3& s);

    // The TransformType of a local scale (tolerance 1e-4).
    int32_t CalculateTransformType(const math::_float3& scale);
    void OnScaleChangedCalculateTransformType(TransformAccess access);

    // Sets the has-changed flag of the slot and its subtree; false does nothing.
    void Deprecated_SetTransformHasChanged(TransformAccess access, bool changed);

    inline bool GetMessageInterest(const TransformHierarchy& h, int32_t slot)
    {
        return (h.messageInterest[slot >> 5] & (1u << (slot & 31))) != 0;
    }
    inline void SetMessageInterest(TransformHierarchy& h, int32_t slot, bool interested)
    {
        if (interested)
            h.messageInterest[slot >> 5] |= 1u << (slot & 31);
        else
            h.messageInterest[slot >> 5] &= ~(1u << (slot & 31));
    }

    // The last slot of the subtree's run (depth-first order).
    int32_t GetLastSlotOfSubtree(const TransformHierarchy& h, int32_t slot);

    // Checks the thread, the free list, subtree sizes and parent slots
    // against each other; the first broken rule is described in error.
    bool ValidateHierarchy(const TransformHierarchy& h, const char** error);
}
