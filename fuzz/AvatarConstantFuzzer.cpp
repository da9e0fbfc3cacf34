// Stored avatar constants (versions 1 to 3) and avatar memories read
// through the streamed or the type-checked reader in either byte order.
// A constant that the post-read checks accept is copied into one
// relocatable block, moved, and its poses evaluated from there (the
// reference pose made global and, for a human, a muscle pose retargeted);
// a memory is copied and compared with its copy. The first byte picks the
// record (bits 0-2: constant of version 3, 1, 2, memory), the reader (bit
// 3: typed) and the byte order (bit 4); the rest is the record's bytes.
// Nothing may read or write outside the data, and everything is given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/anivora/CopyBlob.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/skeleton/Skeleton.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "fuzz/FuzzAnivoraRecords.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace anivora;
    using namespace anivora::animation;

    // The copy moved to another 16-aligned block before it is used.
    template<class T>
    bool Moved(const T& source, memory::Allocator& allocator, dynamic_array<uint8_t, 16>& block)
    {
        uint32_t size = 0;
        T* blob = CopyBlob(source, allocator, size);
        if (blob == nullptr)
            return false;
        block.resize_initialized(size + 16, 0);
        memcpy(block.data() + 16, blob, size);
        allocator.Deallocate(static_cast<void*>(blob));
        return true;
    }

    void EvaluateInPlace(const AvatarConstant& avatar, memory::Allocator& allocator)
    {
        const skeleton::Skeleton* avatarSkeleton = avatar.m_AvatarSkeleton.Get();
        if (avatarSkeleton != nullptr && !avatar.m_AvatarSkeletonPose.IsNull())
        {
            skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose<math::trsX>(avatarSkeleton, allocator);
            if (global == nullptr)
                abort();
            skeleton::SkeletonPoseComputeGlobal(avatarSkeleton, avatar.m_AvatarSkeletonPose.Get(), global);
            skeleton::DestroySkeletonPose(global, allocator);
        }
        if (avatar.isHuman())
        {
            const human::Human* humanRecord = avatar.m_Human.Get();
            skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose<math::trsX>(humanRecord->m_Skeleton.Get(), allocator);
            if (local == nullptr)
                abort();
            skeleton::SkeletonPoseCopy(humanRecord->m_SkeletonPose.Get(), local);
            human::HumanPose pose;
            for (int i = 0; i < human::kMuscleCount; i++)
                pose.m_DoFArray[i] = 0.5F;
            human::Human2SkeletonPose(humanRecord, &pose, local);
            skeleton::SkeletonPoseComputeGlobal(humanRecord->m_Skeleton.Get(), local, local);
            skeleton::DestroySkeletonPose(local, allocator);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    FuzzQuietLog();
    fuzz_anivora::RecordInput input;
    if (!fuzz_anivora::DecodeRecordInput(data, size, input))
        return 0;
    memory::AnivoraAllocator allocator(kMemAnimation);
    const int record = input.record & 3;
    if (record == 3)
    {
        AvatarMemory* memory = allocator.Construct<AvatarMemory>(8);
        fuzz_anivora::Read(*memory, input.bytes, input.typed, input.swap, allocator);
        dynamic_array<uint8_t, 16> block(kMemTempAlloc);
        if (!Moved(*memory, allocator, block))
            abort();
        // The copy is the record's image but for the two padding bytes.
        if (block.size() != 16 + sizeof(AvatarMemory) || memcmp(block.data() + 16, memory, offsetof(AvatarMemory, m_SkeletonPoseOutputReady) + 1) != 0)
            abort();
        allocator.Deallocate(static_cast<void*>(memory));
        return 0;
    }
    const int versions[] = {0, 1, 2};
    AvatarConstant* avatar = allocator.Construct<AvatarConstant>(8);
    fuzz_anivora::Read(*avatar, input.bytes, input.typed, input.swap, allocator, versions[record]);
    if (AcceptReadAvatarConstant(*avatar, allocator, "fuzz"))
    {
        dynamic_array<uint8_t, 16> block(kMemTempAlloc);
        if (!Moved(*avatar, allocator, block))
            abort();
        const AvatarConstant& moved = *reinterpret_cast<const AvatarConstant*>(block.data() + 16);
        // The moved copy passes the same checks, as every offset in it is relative.
        if (!ValidateAvatarConstant(moved, "fuzz copy"))
            abort();
        EvaluateInPlace(moved, allocator);
    }
    DestroyAvatarConstantAndRecords(avatar, allocator);
    return 0;
}
