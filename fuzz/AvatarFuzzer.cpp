// A stored Avatar read into a fresh avatar through the streamed or the
// safe reader, woken, repaired and asked every query, with the humanoid
// lookups over every bone.
//
// The first byte is the mode: bit 0 the other byte order; bit 1 the safe
// reader (else the streamed one); bit 7 a stored tree follows and is read
// instead. The rest is the avatar's bytes. Whatever the bytes, nothing
// reads or writes outside what the avatar holds, and a constant the avatar
// answers for has passed its checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr;
    if (!s_Started)
        return 0;
    FuzzTreeInput input;
    if (!input.Read(data, size, FuzzObjectTree<Avatar>()))
        return 0;
    const bool safe = input.Safe();
    Avatar* avatar = NewFuzzObject<Avatar>();
    FuzzReadObject(*avatar, input.bytes, *input.tree, safe, input.swap);
    avatar->CheckConsistency();
    avatar->AwakeFromLoad(kDidLoadFromDisk);
    if (avatar->IsValid() && !anivora::animation::ValidateAvatarConstant(*avatar->GetAsset(), "fuzz"))
        abort();
    (void)avatar->IsHuman();
    (void)avatar->HasRootMotion();
    (void)avatar->GetHumanScale();
    for (int bone = -1; bone <= HumanTrait::kBoneCount; bone++)
    {
        (void)HumanTrait::GetBoneId(avatar->GetAsset(), bone);
        (void)HumanTrait::GetColliderId(avatar->GetAsset(), bone);
    }
    for (const auto& entry : avatar->GetTOS())
        (void)FindString(avatar->GetTOS(), entry.first);
    avatar->SetParameter(0, 0.5F);
    DestroySingleObject(avatar);
    return 0;
}
