/*
 * Stores one tree of transforms as parallel arrays in a single memory block, linked into a
 * depth-first thread so that a subtree is a run of deepChildCount slots along threadNext. Unused
 * slots form a second list through the same link arrays, starting at freeListHead. Slots are taken
 * from the head of that list, filled, spliced into the used thread, and later detached and given
 * back. The thread functions change links only, so their callers must bring parentSlots and
 * deepChildCount into line before ValidateHierarchy can pass.
 */
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include <cstddef>
#include <cstring>
#include "Runtime/Allocator/BatchAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TransformInternal
{
namespace
{
    // The block lives under the default label, as one allocation.
    const MemLabelId& HierarchyLabel() { return kMemDefault; }

    // parentSlots is left alone because a source slot number means nothing in dst; the caller has
    // to map it. The transform pointer is shared with the source slot, and a change still pending
    // there is not carried over.
    void CopySlot(const TransformHierarchy& src, int32_t from, TransformHierarchy& dst, int32_t to)
    {
        dst.localTRS[to] = src.localTRS[from];
        dst.transformType[to] = src.transformType[from];
        dst.deepChildCount[to] = src.deepChildCount[from];
        dst.hasChanged[to] = src.hasChanged[from];
        dst.transforms[to] = src.transforms[from];
        SetMessageInterest(dst, to, GetMessageInterest(src, from));
        dst.pendingChange[to] = 0;
    }
}

std::atomic<uint32_t> g_TransformAccessVersion{1};

// Returns a hierarchy whose slots are all free, or null when the allocation fails. localTRS stays
// unset, so a slot needs InitLocalTRS or a copy before its values are read.
TransformHierarchy* CreateTransformHierarchy(int32_t capacity)
{
    InvalidateTransformAccesses();
    if (capacity < 1)
        capacity = 1;
    TransformHierarchy* h = nullptr;
    const size_t count = static_cast<size_t>(capacity);
    // Rounds up to whole 32-bit words: 32 slots need 1 word, 33 need 2.
    const size_t interestWords = (count + 31) / 32;
    BatchAllocator batch;
    batch.Allocate(h, 1);
    batch.AllocateField<math::trsX>(0, offsetof(TransformHierarchy, localTRS), count, 16);
    batch.AllocateField<int32_t>(0, offsetof(TransformHierarchy, parentSlots), count);
    batch.AllocateField<int32_t>(0, offsetof(TransformHierarchy, deepChildCount), count);
    batch.AllocateField<uint32_t>(0, offsetof(TransformHierarchy, messageInterest), interestWords);
    batch.AllocateField<Transform*>(0, offsetof(TransformHierarchy, transforms), count);
    batch.AllocateField<uint8_t>(0, offsetof(TransformHierarchy, pendingChange), count);
    batch.AllocateField<int32_t>(0, offsetof(TransformHierarchy, transformType), count);
    batch.AllocateField<uint8_t>(0, offsetof(TransformHierarchy, hasChanged), count);
    batch.AllocateField<int32_t>(0, offsetof(TransformHierarchy, threadNext), count);
    batch.AllocateField<int32_t>(0, offsetof(TransformHierarchy, threadPrev), count);
    if (batch.Commit(HierarchyLabel()) == nullptr)
        return nullptr;

    h->capacity = capacity;
    h->freeListHead = 0;
    std::memset(h->messageInterest, 0, interestWords * sizeof(uint32_t));
    std::memset(h->pendingChange, 0, count);
    std::memset(h->hasChanged, 0, count);
    // Chains the free list in ascending order, so the first slot taken is 0, where the root must
    // be. With capacity 3, threadNext is 1, 2, -1 and threadPrev is -1, 0, 1.
    for (int32_t i = 0; i < capacity; i++)
    {
        h->threadPrev[i] = i - 1;
        h->threadNext[i] = i + 1 < capacity ? i + 1 : -1;
        h->parentSlots[i] = -1;
        h->deepChildCount[i] = 0;
        h->transforms[i] = nullptr;
        h->transformType[i] = kNoScaleTransform;
    }
    return h;
}

void DestroyTransformHierarchy(TransformHierarchy* hierarchy)
{
    InvalidateTransformAccesses();
    // The arrays share the block with the struct, so one free releases them too.
    if (hierarchy != nullptr)
        KORVI_FREE(HierarchyLabel(), hierarchy);
}

// Takes a run off the front of the free list. The run must start at freeListHead, which is why
// first is not needed and its threadPrev is already -1. Links inside the run stay as they are and
// become its thread order.
void AllocateTransformThread(TransformHierarchy& h, int32_t first, int32_t last)
{
    (void)first;
    h.freeListHead = h.threadNext[last];
    if (h.freeListHead != -1)
        h.threadPrev[h.freeListHead] = -1;
    h.threadNext[last] = -1;
}

// The run must already be detached, as its outer links are overwritten. Freeing 3 to 5 while the
// head is 7 links 5 to 7 and makes 3 the head. Slot contents are not reset.
void FreeTransformThread(TransformHierarchy& h, int32_t first, int32_t last)
{
    h.threadNext[last] = h.freeListHead;
    if (h.freeListHead != -1)
        h.threadPrev[h.freeListHead] = last;
    h.threadPrev[first] = -1;
    h.freeListHead = first;
}

// Closes the gap around the run and keeps its inner order. Ancestors still count the run until
// UpdateDeepChildCountUpwards is called with a negative delta.
void DetachTransformThread(TransformHierarchy& h, int32_t first, int32_t last)
{
    const int32_t before = h.threadPrev[first];
    const int32_t after = h.threadNext[last];
    if (before != -1)
        h.threadNext[before] = after;
    if (after != -1)
        h.threadPrev[after] = before;
    h.threadPrev[first] = -1;
    h.threadNext[last] = -1;
}

// To append a subtree as a parent's last child, pass GetLastSlotOfSubtree of the parent as after;
// passing the parent itself makes it the first child.
void InsertTransformThreadAfter(TransformHierarchy& h, int32_t after, int32_t first, int32_t last)
{
    const int32_t next = h.threadNext[after];
    h.threadNext[after] = first;
    h.threadPrev[first] = after;
    h.threadNext[last] = next;
    if (next != -1)
        h.threadPrev[next] = last;
}

// The count of slot itself changes too, so start at the parent of an added or removed subtree,
// while the parent links above it are still valid.
void UpdateDeepChildCountUpwards(TransformHierarchy& h, int32_t slot, int32_t delta)
{
    for (int32_t s = slot; s != -1; s = h.parentSlots[s])
        h.deepChildCount[s] += delta;
}

// Expects a newly created dst with room for the subtree: its free list runs 0, 1, 2, so counting
// up follows the thread. Source slots 4, 9, 2 land in 0, 1, 2.
void CopyTransformSubhierarchy(const TransformHierarchy& src, int32_t slot, TransformHierarchy& dst)
{
    const int32_t n = src.deepChildCount[slot];
    AllocateTransformThread(dst, 0, n - 1);
    int32_t from = slot;
    for (int32_t to = 0; to < n; to++)
    {
        CopySlot(src, from, dst, to);
        from = src.threadNext[from];
    }
}

// Unlike CopyTransformSubhierarchy, this follows the free list of dst, which may be in any order.
// The caller must ensure enough free slots, and afterwards link the run from first to last into
// the tree.
void AddTransformSubhierarchy(const TransformHierarchy& src, int32_t slot, TransformHierarchy& dst, int32_t& first, int32_t& last)
{
    const int32_t n = src.deepChildCount[slot];
    first = dst.freeListHead;
    int32_t to = first;
    int32_t from = slot;
    for (int32_t i = 0; i < n; i++)
    {
        CopySlot(src, from, dst, to);
        last = to;
        from = src.threadNext[from];
        to = dst.threadNext[to];
    }
    // Done after the loop because last is known only then, and because this call cuts the link
    // that leads on to the remaining free slots.
    AllocateTransformThread(dst, first, last);
}

void InitLocalTRS(TransformAccess access, const math::_float3& t, const math::_float4& q, const math::_float3& s)
{
    math::trsX& trs = access.hierarchy->localTRS[access.index];
    trs.t = t;
    trs.q = q;
    trs.s = s;
    access.hierarchy->transformType[access.index] = CalculateTransformType(s);
}

int32_t CalculateTransformType(const math::_float3& scale)
{
    const float kEpsilon = 1e-4F;
    const float sx = scale[0], sy = scale[1], sz = scale[2];
    const int negatives = (sx < 0.0F) + (sy < 0.0F) + (sz < 0.0F);
    // A zero component has no sign: the product of the signs is then 0.
    const bool mirrored = (negatives & 1) != 0 && sx != 0.0F && sy != 0.0F && sz != 0.0F;
    auto differs = [kEpsilon](float a, float b) { float d = a - b; return (d < 0.0F ? -d : d) > kEpsilon; };
    // All three pairs are compared because closeness does not carry over: in 1, 1.00008, 1.00016
    // both neighbouring pairs pass, but the outer pair differs by more than 1e-4.
    const bool nonUniform = differs(sx, sy) || differs(sy, sz) || differs(sz, sx);
    // Tested first, so (-2, -2, -2) counts as non-uniform although its components are equal. (-1,
    // -1, 1) has an even number of negatives and falls through to the next test.
    if (mirrored)
        return kNonUniformScaleTransform | kOddNegativeScaleTransform;
    if (nonUniform)
        return kNonUniformScaleTransform;
    if (differs(sx, 1.0F) && differs(sy, 1.0F) && differs(sz, 1.0F))
        return kUniformScaleTransform;
    return kNoScaleTransform;
}

// The type is derived from the scale, so code that writes localTRS.s directly must call this to
// keep the two in step.
void OnScaleChangedCalculateTransformType(TransformAccess access)
{
    access.hierarchy->transformType[access.index] = CalculateTransformType(access.hierarchy->localTRS[access.index].s);
}

// Marks the whole subtree, since a change to a transform also affects the world values of its
// descendants. Passing false leaves the flags as they are.
void Deprecated_SetTransformHasChanged(TransformAccess access, bool changed)
{
    if (!changed)
        return;
    TransformHierarchy& h = *access.hierarchy;
    int32_t slot = access.index;
    for (int32_t i = h.deepChildCount[access.index]; i > 0; i--)
    {
        h.hasChanged[slot] = 1;
        slot = h.threadNext[slot];
    }
}

// Takes count minus one steps along the thread, so a leaf returns itself and the cost grows with
// the subtree.
int32_t GetLastSlotOfSubtree(const TransformHierarchy& h, int32_t slot)
{
    int32_t last = slot;
    for (int32_t i = h.deepChildCount[slot]; i > 1; i--)
        last = h.threadNext[last];
    return last;
}

// Checks links, parents and counts, not the stored transform values. On failure error receives the
// reason; on success it is not written.
bool ValidateHierarchy(const TransformHierarchy& h, const char** error)
{
    const char* dummy;
    if (error == nullptr)
        error = &dummy;
    const int32_t used = h.deepChildCount[0];
    // The comma operator stores the message first and then returns false.
    if (used < 1 || used > h.capacity)
        return *error = "the root's subtree size is out of range", false;
    if (h.parentSlots[0] != -1 || h.threadPrev[0] != -1)
        return *error = "slot 0 is not the root", false;

    // The thread from slot 0: each slot once, every subtree a contiguous run
    // whose members name a parent inside it.
    dynamic_array<int32_t> order(kMemTempAlloc);
    dynamic_array<uint8_t> seen(static_cast<size_t>(h.capacity), static_cast<uint8_t>(0), kMemTempAlloc);
    for (int32_t s = 0, prev = -1; s != -1; prev = s, s = h.threadNext[s])
    {
        // The range test must precede the seen lookup. A looping thread ends here, at the first
        // slot met twice.
        if (s < 0 || s >= h.capacity || seen[s])
            return *error = "the thread leaves the block or visits a slot twice", false;
        if (h.threadPrev[s] != prev)
            return *error = "threadPrev does not mirror threadNext", false;
        seen[s] = 1;
        order.push_back(s);
    }
    if (static_cast<int32_t>(order.size()) != used)
        return *error = "the thread length differs from the root's subtree size", false;

    // Slots off the thread keep -1, so a parent that is not in use is rejected below.
    dynamic_array<int32_t> position(static_cast<size_t>(h.capacity), -1, kMemTempAlloc);
    for (size_t i = 0; i < order.size(); i++)
        position[order[i]] = static_cast<int32_t>(i);
    for (size_t i = 0; i < order.size(); i++)
    {
        const int32_t s = order[i];
        const int32_t n = h.deepChildCount[s];
        if (n < 1 || i + static_cast<size_t>(n) > order.size())
            return *error = "a subtree size runs past the thread", false;
        if (i > 0)
        {
            const int32_t parent = h.parentSlots[s];
            if (parent < 0 || parent >= h.capacity || position[parent] < 0 || position[parent] >= static_cast<int32_t>(i))
                return *error = "a parent slot is not an earlier used slot", false;
            // A parent at position 1 with count 3 covers positions 1 to 3; a child at 3 with count
            // 2 would end past it.
            if (position[parent] + h.deepChildCount[parent] < static_cast<int32_t>(i + static_cast<size_t>(n)))
                return *error = "a subtree is not inside its parent's run", false;
        }
        // Direct children inside the run account for its size.
        int32_t sum = 1;
        for (size_t c = i + 1; c < i + static_cast<size_t>(n); c += static_cast<size_t>(h.deepChildCount[order[c]]))
        {
            if (h.parentSlots[order[c]] != s)
                return *error = "a run holds a slot whose parent is outside it", false;
            sum += h.deepChildCount[order[c]];
        }
        // The slot counts itself, so children of sizes 3 and 2 require a size of 6.
        if (sum != n)
            return *error = "a subtree size is not the sum of its children's", false;
    }

    // The free list holds exactly the other slots.
    int32_t freeCount = 0;
    // Reuses seen from the first walk, so a slot that is on both lists is caught.
    for (int32_t s = h.freeListHead, prev = -1; s != -1; prev = s, s = h.threadNext[s])
    {
        if (s < 0 || s >= h.capacity || seen[s])
            return *error = "the free list leaves the block or holds a used slot", false;
        if (h.threadPrev[s] != prev)
            return *error = "the free list's back links are broken", false;
        seen[s] = 1;
        freeCount++;
    }
    if (freeCount + used != h.capacity)
        return *error = "slots are neither used nor free", false;
    return true;
}
}
