// The humanoid records read through the streamed or the type-checked reader
// (against the record's own type tree, for the muscle clip also as its
// older version 1), in either byte order, then validated; what validation
// accepts is used: hands write finger values into a chain, humans convert
// poses both ways and measure their handles, muscle clips give clip times
// for extreme inputs, sample their transform groups and build poses from
// sampled values and from their deltas. The first byte picks the record
// (bits 0-2: hand, hand pose, human, muscle clip, muscle clip of version 1),
// the reader (bit 3: typed) and the byte order (bit 4); the rest is the
// record's bytes. Nothing may read or write outside the data, and
// everything read is given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/hand/Hand.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "fuzz/FuzzAnivoraRecords.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace anivora;

    using fuzz_anivora::Read;

    // Builds a skeleton in which each node hangs from the one before: node 0 gets parent -1 and,
    // for a count of 64, node 63 gets parent 62. A null skeleton is passed back for the caller to
    // test.
    skeleton::Skeleton* MakeChain(int32_t count, memory::Allocator& allocator)
    {
        skeleton::Skeleton* s = skeleton::CreateSkeleton(count, 0, allocator);
        for (int32_t i = 0; s != nullptr && i < s->m_Count; i++)
            s->m_Node[i].m_ParentId = i - 1;
        return s;
    }

    void UseHand(const hand::Hand& h, memory::Allocator& allocator)
    {
        skeleton::Skeleton* chain = MakeChain(64, allocator);
        skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(chain, allocator);
        if (chain == nullptr || pose == nullptr)
            abort();
        // The hand is validated against the very chain the calls below use; acceptance for another
        // skeleton would say nothing about this one.
        if (hand::ValidateHand(h, *chain, "fuzz"))
        {
            hand::HandPose p;
            p.m_DoFArray[3] = 0.5F;
            hand::Hand2SkeletonPose(&h, chain, &p, pose);
            // Goes the other way with the same objects: the pose just written is the source and p
            // is overwritten.
            hand::Skeleton2HandPose(&h, chain, pose, &p, 0.1F);
            float lengths[hand::kFingerCount];
            hand::FingerLengths(&h, chain, lengths);
        }
        // Reached for refused hands too, so both objects are given back on either path.
        skeleton::DestroySkeletonPose(pose, allocator);
        skeleton::DestroySkeleton(chain, allocator);
    }

    // Uses the human only if validation accepts it. A refused one is simply left, because the
    // caller owns it and frees it either way.
    void UseHuman(const human::Human& h, memory::Allocator& allocator)
    {
        if (!human::ValidateHuman(h, "fuzz"))
            return;
        skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose<math::trsX>(h.m_Skeleton.Get(), allocator);
        // A null pose is tolerated for a skeleton without nodes; with nodes it counts as a
        // failure.
        if (local == nullptr && h.m_Skeleton->m_Count > 0)
            abort();
        if (local != nullptr)
        {
            // The conversions work on a copy, since Human2SkeletonPose writes its result into
            // local and the record's own pose is const here.
            skeleton::SkeletonPoseCopy(h.m_SkeletonPose.Get(), local);
            human::HumanPose pose;
            human::Skeleton2HumanPose(&h, local, &pose);
            human::HumanPoseAdjustForMissingBones(&h, &pose);
            // Source and destination are the same object, so the mirror has to work in place.
            human::HumanPoseMirror(pose, pose);
            human::Human2SkeletonPose(&h, &pose, local);
            skeleton::DestroySkeletonPose(local, allocator);
        }
        float min, max;
        // Samples every seventh muscle (0, 7, 14 and so on) to keep each run short.
        for (int32_t m = 0; m < human::kMuscleCount; m += 7)
            human::GetMuscleRange(&h, m, min, max);
        for (uint32_t i = 0; i < h.m_HandlesCount; i++)
            human::NormalizedHandleX(&h, int32_t(i));
    }

    // Clip times are computed before validation, so start, stop and cycle offset can hold any bit
    // pattern there. Everything that touches the clip itself waits for validation.
    void UseMuscleClip(const animation::ClipMuscleConstant& c, memory::Allocator& allocator)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // Covers a negative time, ordinary ones, huge ones of both signs and NaN. The last
        // argument, t < 0, is true for -1 and -1e30 and false for NaN, as comparisons with NaN
        // are.
        for (float t : {-1.0F, 0.3F, 1.0F, 1e30F, -1e30F, nan})
        {
            float normalized, cycle;
            const float time = animation::ComputeClipTime(t, c.m_StartTime, c.m_StopTime, c.m_CycleOffset, c.m_LoopTime, -1.0F, normalized,
                                                          cycle, t < 0.0F);
            (void)time;
        }
        if (!animation::ValidateClipMuscleConstant(c, "fuzz"))
            return;
        const animation::Clip* clip = c.m_Clip.Get();
        animation::ClipMemory* memory = animation::CreateClipMemory(clip, allocator);
        animation::ClipOutput* output = animation::CreateClipOutput(clip, allocator);
        if (memory == nullptr || output == nullptr)
            abort();
        human::HumanPose pose;
        // Start and stop come from the record, so 0.5 may lie outside them and samples beyond the
        // clip's span are tried as well.
        for (float time : {c.m_StartTime, c.m_StopTime, 0.5F})
        {
            animation::EvaluateMotion(c, *memory, time);
            animation::EvaluateRoot(c, *memory, time);
            animation::EvaluateGoal(c, *memory, time, 3);
            animation::ClipInput input{time};
            animation::EvaluateClip(clip, &input, memory, output);
            // Reads the values EvaluateClip has just written, so it must follow that call in each
            // round.
            animation::GetHumanPose(c, output->m_Values, pose);
        }
        // The delta array stands in for sampled values, taking the same path with data straight
        // from the record.
        animation::GetHumanPose(c, c.m_ValueArrayDelta.Get(), pose);
        animation::GetRootStartX(c);
        animation::GetMotionStopX(c);
        animation::DestroyClipOutput(output, allocator);
        animation::DestroyClipMemory(memory, allocator);
    }

    // Frees a human whose hands, pose and skeleton were attached by the reader. They are reached
    // through h, so h goes last, and the pose goes before its skeleton.
    void DestroyReadHuman(human::Human* h, memory::Allocator& allocator)
    {
        hand::DestroyHand(h->m_LeftHand.Get(), allocator);
        hand::DestroyHand(h->m_RightHand.Get(), allocator);
        skeleton::DestroySkeletonPose(h->m_SkeletonPose.Get(), allocator);
        skeleton::DestroySkeleton(h->m_Skeleton.Get(), allocator);
        human::DestroyHuman(h, allocator);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    FuzzQuietLog();
    fuzz_anivora::RecordInput input;
    // An input that cannot be decoded stops before anything is allocated.
    if (!fuzz_anivora::DecodeRecordInput(data, size, input))
        return 0;
    animation::InitializeMuscleClipTables();
    const int record = input.record;
    const bool typed = input.typed;
    const bool swap = input.swap;
    dynamic_array<uint8_t>& bytes = input.bytes;
    memory::AnivoraAllocator allocator(kMemAnimation);
    switch (record)
    {
        case 0:
        {
            hand::Hand* h = hand::CreateHand(allocator);
            Read(*h, bytes, typed, swap, allocator);
            UseHand(*h, allocator);
            hand::DestroyHand(h, allocator);
            break;
        }
        case 1:
        {
            hand::HandPose pose;
            Read(pose, bytes, typed, swap, allocator);
            // Input and output are the same pose, so the solve runs in place. The pose is a local
            // and needs no destroy call.
            hand::HandPoseSolve(&pose, &pose);
            break;
        }
        case 2:
        {
            // Starts with null pointers and zeros, so the parts freed by DestroyReadHuman are
            // those the reader put there.
            human::Human* h = human::CreateHuman(nullptr, nullptr, 0, 0, allocator);
            Read(*h, bytes, typed, swap, allocator);
            UseHuman(*h, allocator);
            DestroyReadHuman(h, allocator);
            break;
        }
        // Takes the muscle clip for every remaining record number. Only record 4 passes 1 as the
        // version; the others pass 0.
        default:
        {
            animation::ClipMuscleConstant* c = allocator.Construct<animation::ClipMuscleConstant>(8);
            Read(*c, bytes, typed, swap, allocator, record == 4 ? 1 : 0);
            UseMuscleClip(*c, allocator);
            // The reader may leave the clip null, and then only the constant is destroyed.
            // Otherwise the binding goes first, as it is reached through the clip.
            if (!c->m_Clip.IsNull())
            {
                DestroyValueArrayConstant(c->m_Clip->m_Binding.Get(), allocator);
                animation::DestroyClip(c->m_Clip.Get(), allocator);
            }
            animation::DestroyClipMuscleConstant(c, allocator);
            break;
        }
    }
    return 0;
}
