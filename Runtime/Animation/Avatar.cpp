/*
 * Keeps an avatar's constant in the object's own chained allocator, next to a table that maps
 * CRC-32 ids to their strings. A constant arrives either as a copy through SetAsset or from a
 * stream through Transfer, and both finish in Validate, which decides m_Valid. SetAsset then
 * notifies the registered users itself, while after a load AwakeFromLoad does so. CheckConsistency
 * may replace the human index map and validates again. The free functions at the end fill and
 * search the string table and build transition and file names.
 */
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/Motion.h"
#include <cstring>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/anivora/CopyBlob.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

using anivora::animation::AvatarConstant;

namespace
{
    // The stored size comes from the file: a larger one than any avatar
    // needs is not reserved up front (the chain then grows as read).
    const uint32_t kMaxAvatarReservation = 16u << 20;
}

Avatar::Avatar(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode),
      m_Allocator(anivora::memory::ChainedAllocator::kDefaultBlockSize),
      m_Avatar(nullptr),
      m_AvatarSize(0),
      m_Valid(false),
      m_ObjectUsers(this),
      m_BoneAxes()
{
}

// The constant lives in m_Allocator's blocks, so only the pointer is dropped here and the memory
// goes with the allocator member.
Avatar::~Avatar()
{
    m_ObjectUsers.Clear();
    m_Avatar = nullptr;
}

// Does nothing without a human or for a type out of range. The value is written into the constant
// as given, and neither Validate nor a notification follows.
void Avatar::SetParameter(int type, float value)
{
    if (m_Avatar == nullptr || m_Avatar->m_Human.IsNull())
        return;
    anivora::human::Human& human = *m_Avatar->m_Human;
    // The position in this table is the parameter number, from 0 for arm twist to 6 for feet
    // spacing. It has to stay in step with kParameterCount, because a larger count would leave
    // null entries at the end.
    float* const fields[kParameterCount] = {&human.m_ArmTwist,   &human.m_ForeArmTwist, &human.m_UpperLegTwist, &human.m_LegTwist,
                                            &human.m_ArmStretch, &human.m_LegStretch,   &human.m_FeetSpacing};
    if (type >= 0 && type < kParameterCount)
        *fields[type] = value;
}

void Avatar::SetAsset(const AvatarConstant* constant, const TOSVector& tos)
{
    // The copy is made first, into scratch memory: the source may be this
    // avatar's own constant, and a failed copy keeps the old data.
    anivora::memory::ChainedAllocator scratch;
    uint32_t size = 0;
    AvatarConstant* copy = constant != nullptr ? anivora::CopyBlob(*constant, scratch, size) : nullptr;
    if (constant != nullptr && copy == nullptr)
    {
        ErrorStringMsg("Avatar '%s': no memory for its constant; the old one is kept", GetName());
        return;
    }
    // The caller may pass this avatar's own table, which then needs no copy.
    if (&tos != &m_TOS)
        m_TOS = tos;
    // Resetting gives up the blocks behind the old constant, and the source too if it was this
    // avatar's own. From here on only the scratch copy may be read.
    m_Allocator.Reset();
    m_Avatar = nullptr;
    m_AvatarSize = 0;
    if (copy != nullptr)
    {
        // The block is position-independent: a byte copy is the constant.
        void* block = m_Allocator.Allocate(size, 16);
        // The old constant is already gone at this point, so a failure leaves the avatar empty and
        // Validate marks it not valid.
        if (block == nullptr)
            ErrorStringMsg("Avatar '%s': no memory for its constant", GetName());
        else
        {
            std::memcpy(block, copy, size);
            m_Avatar = static_cast<AvatarConstant*>(block);
            m_AvatarSize = size;
        }
    }
    // Validation comes before the notification so that users who react to it see the new m_Valid.
    Validate();
    NotifyObjectUsers(kDidModifyAvatar);
}

void Avatar::Validate()
{
    m_Valid = m_Avatar != nullptr && anivora::animation::AcceptReadAvatarConstant(*m_Avatar, m_Allocator, GetName());
    m_Allocator.ClearRefusedTargets();
    FindBoneAxesRecords();
}

void Avatar::NotifyObjectUsers(const MessageIdentifier& message) { SendMessageToUsers(m_ObjectUsers, *this, GetClassIDStatic(), message); }

// Rebuilds the map from human skeleton to avatar skeleton when its length differs from the human
// skeleton's node count. A map of the right length is kept without a look at its entries.
void Avatar::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_Avatar == nullptr || !m_Avatar->isHuman())
        return;
    const anivora::skeleton::Skeleton* humanSkeleton = m_Avatar->m_Human->m_Skeleton.Get();
    const uint32_t count = uint32_t(humanSkeleton->m_Count);
    if (m_Avatar->m_HumanSkeletonIndexCount == count)
        return;
    int32_t* entries = nullptr;
    if (count != 0)
    {
        // The map comes from the same allocator as the constant, so it lives as long as the
        // constant that points to it.
        entries = static_cast<int32_t*>(m_Allocator.Allocate(count * sizeof(int32_t), 4));
        if (entries == nullptr)
        {
            ErrorStringMsg("Avatar '%s': no memory to rebuild its human index map", GetName());
            return;
        }
        std::memset(entries, 0, count * sizeof(int32_t));
        anivora::skeleton::SkeletonBuildIndexArray(entries, humanSkeleton, m_Avatar->m_AvatarSkeleton.Get());
    }
    // The count changes only once the pointer has been stored, so a failed Set never pairs the new
    // count with the old map. With no nodes, a null pointer and a count of 0 are stored.
    if (!m_Avatar->m_HumanSkeletonIndexArray.Set(entries))
        return;
    m_Avatar->m_HumanSkeletonIndexCount = count;
    Validate();
}

void Avatar::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    NotifyObjectUsers(kDidModifyAvatar);
}

// Users are told first, while the avatar's data and its user list are still there.
void Avatar::MainThreadCleanup()
{
    NotifyObjectUsers(kDidModifyAvatar);
    Super::MainThreadCleanup();
}

// Every path visits m_AvatarSize, m_Avatar and m_TOS in this order, which is the stored layout, so
// a change to one path must be made in all.
template<class TransferFunction>
void Avatar::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if (!transfer.IsReading() && !transfer.IsWriting())
    {
        // The reference pass and the type tree see a throw-away constant
        // (it holds no object references).
        anivora::memory::ChainedAllocator scratch;
        transfer.SetAllocator(&scratch);
        transfer.Transfer(m_AvatarSize, "m_AvatarSize");
        if (AvatarConstant* standIn = scratch.Construct<AvatarConstant>(8))
        {
            transfer.Transfer(*standIn, "m_Avatar");
            standIn->~AvatarConstant();
        }
        // The transfer must let go of the scratch allocator before that local goes out of scope.
        transfer.SetAllocator(nullptr);
        transfer.Transfer(m_TOS, "m_TOS");
        return;
    }
    transfer.SetAllocator(&m_Allocator);
    transfer.Transfer(m_AvatarSize, "m_AvatarSize");
    if (m_Avatar == nullptr)
    {
        // The limit is 16 * 1048576 = 16777216 bytes, inclusive. A stored size above it only skips
        // the reservation, and reading still goes ahead.
        if (transfer.IsReading() && m_AvatarSize <= kMaxAvatarReservation)
            m_Allocator.Reserve(m_AvatarSize);
        // This also runs when writing an avatar that has no constant, so the record still gets a
        // complete, default one.
        m_Avatar = m_Allocator.Construct<AvatarConstant>(8);
    }
    if (m_Avatar == nullptr)
    {
        // No memory: the record is read past into scratch memory and dropped.
        ErrorStringMsg("Avatar '%s': no memory for its constant (%u bytes)", GetName(), m_AvatarSize);
        anivora::memory::ChainedAllocator scratch;
        transfer.SetAllocator(&scratch);
        if (AvatarConstant* standIn = scratch.Construct<AvatarConstant>(8))
        {
            transfer.Transfer(*standIn, "m_Avatar");
            standIn->~AvatarConstant();
        }
        // The size read from the stream no longer describes anything held here.
        m_AvatarSize = 0;
    }
    else
        transfer.Transfer(*m_Avatar, "m_Avatar");
    transfer.SetAllocator(nullptr);
    // Reading inserts in stream order: a repeated key keeps its first text.
    transfer.Transfer(m_TOS, "m_TOS");
    if (transfer.IsReading())
        Validate();
}

IMPLEMENT_OBJECT_SERIALIZE(Avatar)

uint32_t ProccessString(TOSVector& table, const KorviStr& name)
{
    const uint32_t id = anivora::crc32(name.c_str());
    // Inserting does not replace an existing id, so a second name with the same CRC-32 gets that
    // id back while the table keeps the first text.
    table.insert(std::make_pair(id, name));
    return id;
}

// An unknown id gives an empty string, which looks the same as an id stored with empty text.
KorviStr FindString(const TOSVector& table, uint32_t id)
{
    const TOSVector::const_iterator found = table.find(id);
    return found != table.end() ? found->second : KorviStr();
}

// An empty end stands for entry or exit: "Walk" and "" give "Walk -> Exit", and two empty names
// give "Entry -> Exit".
KorviStr BuildTransitionName(const KorviStr& source, const KorviStr& destination)
{
    KorviStr name(source.empty() ? KorviStr("Entry") : source);
    name += " -> ";
    name += destination.empty() ? KorviStr("Exit") : destination;
    return name;
}

// Backslashes become slashes before the split, so "Clips\Run.anim" also gives "Run.anim".
KorviStr FileName(const KorviStr& path)
{
    KorviStr slashed(path);
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    return KorviStr(GetLastPathNameComponent(StandardizePathName(core::string(slashed.c_str()))).c_str());
}

KorviStr FileNameNoExt(const KorviStr& path)
{
    return KorviStr(DeletePathNameExtension(core::string(FileName(path).c_str())).c_str());
}

void RegisterClass_Avatar()
{
    RegisterInitializeClassCallback(Avatar::GetClassIDStatic(), &Avatar::RegisterClass, nullptr, nullptr, nullptr);
}
