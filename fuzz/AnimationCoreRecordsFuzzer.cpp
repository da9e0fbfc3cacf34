// The animation core's stored records read through the streamed or the
// type-checked reader (against the record's own type tree), in either byte
// order, then validated; what validation accepts must be usable: clips are
// sampled forward and back, skeletons get a pose made global. The first
// byte picks the record (bits 0-2: value layout, value array, clip,
// skeleton, skeleton pose, skeleton mask, axes), the reader (bit 3: typed)
// and the byte order (bit 4); the rest is the record's bytes. Nothing may
// read or write outside the data, and everything read is given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/skeleton/Skeleton.h"
#include "fuzz/FuzzAnivoraRecords.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace anivora;

    using fuzz_anivora::Read;

    // Only clips that ValidateClip accepted get here, so a null memory or output counts as a
    // failure and aborts. Both are made from the clip and go back to the same allocator at the
    // end.
    void UseClip(const animation::Clip& clip, memory::Allocator& allocator)
    {
        animation::ClipMemory* memory = animation::CreateClipMemory(&clip, allocator);
        animation::ClipOutput* output = animation::CreateClipOutput(&clip, allocator);
        if (memory == nullptr || output == nullptr)
            abort();
        // One ClipMemory serves all six times, so what a sample leaves behind is carried into the
        // next. The order matters: before the start, forward, far past any end, then back to 0.1.
        for (float time : {-1.0F, 0.0F, 0.25F, 3.0F, 1e30F, 0.1F})
        {
            animation::ClipInput input{time};
            animation::EvaluateClip(&clip, &input, memory, output);
            // Integer division picks a middle curve: 5 curves give index 2, and 1 curve gives
            // index 0.
            animation::EvaluateClipAtIndex(&clip, &input, memory, animation::GetClipCurveCount(clip) / 2);
        }
        animation::DestroyClipOutput(output, allocator);
        animation::DestroyClipMemory(memory, allocator);
    }

    void UseSkeleton(const skeleton::Skeleton& s, memory::Allocator& allocator)
    {
        skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose<math::trsX>(&s, allocator);
        skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose<math::trsX>(&s, allocator);
        if (local == nullptr || global == nullptr)
            abort();
        // Each step reads what the one before it wrote: global is filled from local, then local is
        // rewritten from global, and the rotation query below reads that rewritten local pose.
        skeleton::SkeletonPoseComputeGlobal(&s, local, global);
        skeleton::SkeletonPoseComputeLocalQ(&s, global, local);
        // The last node is asked for, index 2 of 3. An empty skeleton has no last node, and
        // m_Count - 1 would name nothing.
        if (s.m_Count > 0)
            skeleton::SkeletonGetGlobalRotation(&s, local, s.m_Count - 1);
        skeleton::DestroySkeletonPose(global, allocator);
        skeleton::DestroySkeletonPose(local, allocator);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    FuzzQuietLog();
    fuzz_anivora::RecordInput input;
    // Input that cannot be decoded leaves before any record is constructed, so this return has
    // nothing to give back.
    if (!fuzz_anivora::DecodeRecordInput(data, size, input))
        return 0;
    const int record = input.record;
    const bool typed = input.typed;
    const bool swap = input.swap;
    dynamic_array<uint8_t>& bytes = input.bytes;
    // Declared outside the switch so that every case makes, fills and destroys its record through
    // one allocator.
    memory::AnivoraAllocator allocator(kMemAnimation);
    switch (record)
    {
        case 0:
        {
            ValueArrayConstant* layout = allocator.Construct<ValueArrayConstant>();
            Read(*layout, bytes, typed, swap, allocator);
            if (ValidateValueArrayConstant(*layout, "fuzz"))
            {
                // These three take their shape from the layout, so they are made only once it has
                // passed validation.
                ValueArray* values = CreateValueArray(layout, allocator);
                ValueArrayMask* mask = CreateValueArrayMask(layout, allocator);
                ValueArrayWeight* weight = CreateValueArrayWeight(layout, allocator);
                ValueArrayBlendBegin(*mask);
                // The same values and mask are passed twice, as the node's input and as the arrays
                // blended into, so the blend has to work in place. It runs between the begin and
                // end calls, which share its mask.
                ValueArrayBlendNode(*values, *weight, *mask, *values, *mask, 0.5F);
                ValueArrayBlendEnd(*values, *mask, *weight, values);
                DestroyValueArrayWeight(weight, allocator);
                DestroyValueArrayMask(mask, allocator);
                DestroyValueArray(values, allocator);
            }
            // Outside the if, so a layout that failed validation is given back too.
            DestroyValueArrayConstant(layout, allocator);
            break;
        }
        case 1:
        {
            ValueArray* values = allocator.Construct<ValueArray>();
            Read(*values, bytes, typed, swap, allocator);
            // Source and destination are the same array. No validation comes first here, so the
            // copy runs on whatever Read left.
            ValueArrayCopy(values, values);
            DestroyValueArray(values, allocator);
            break;
        }
        case 2:
        {
            animation::Clip* clip = animation::CreateClipSimple(0, allocator);
            Read(*clip, bytes, typed, swap, allocator);
            if (animation::ValidateClip(*clip, "fuzz"))
                UseClip(*clip, allocator);
            // The binding is destroyed separately and first, because it is reached through the
            // clip and could not be read once the clip is gone. Refused clips take this path too.
            DestroyValueArrayConstant(clip->m_Binding.Get(), allocator);
            animation::DestroyClip(clip, allocator);
            break;
        }
        case 3:
        {
            skeleton::Skeleton* s = skeleton::CreateSkeleton(0, 0, allocator);
            Read(*s, bytes, typed, swap, allocator);
            if (skeleton::ValidateSkeleton(*s, "fuzz"))
                UseSkeleton(*s, allocator);
            skeleton::DestroySkeleton(s, allocator);
            break;
        }
        case 4:
        {
            skeleton::SkeletonPose* pose = allocator.Construct<skeleton::SkeletonPose>();
            Read(*pose, bytes, typed, swap, allocator);
            // A chain of as many nodes: the pose made global in place.
            skeleton::Skeleton* chain = skeleton::CreateSkeleton(int32_t(pose->m_Count > 4096 ? 0 : pose->m_Count), 0, allocator);
            // Node 0 gets parent -1 and becomes the root, node 1 gets 0, node 2 gets 1, so each
            // parent comes before its child. A pose claiming over 4096 nodes gets a chain of none,
            // which keeps a huge claimed count from becoming a huge allocation.
            for (int32_t i = 0; chain != nullptr && i < chain->m_Count; i++)
                chain->m_Node[i].m_ParentId = i - 1;
            // The null test has to come first, since the validation dereferences chain.
            if (chain != nullptr && skeleton::ValidateSkeletonPose(*pose, *chain, "fuzz"))
                skeleton::SkeletonPoseComputeGlobal(chain, pose, pose);
            skeleton::DestroySkeleton(chain, allocator);
            skeleton::DestroySkeletonPose(pose, allocator);
            break;
        }
        case 5:
        {
            skeleton::SkeletonMask* mask = allocator.Construct<skeleton::SkeletonMask>();
            // Reading the mask and giving it back is the whole exercise; no later step uses it.
            Read(*mask, bytes, typed, swap, allocator);
            skeleton::DestroySkeletonMask(mask, allocator);
            break;
        }
        default:
        {
            // The axes live on the stack, so unlike the other records there is nothing to destroy.
            math::Axes axes;
            Read(axes, bytes, typed, swap, allocator);
            break;
        }
    }
    return 0;
}
