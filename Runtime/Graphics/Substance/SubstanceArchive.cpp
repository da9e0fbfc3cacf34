/*
 * Creates, serializes and releases an object whose bytes sit in a separate reference-counted
 * block. The constructor makes the block, Transfer fills or writes it in place, and AwakeFromLoad
 * stamps it with the object's instance ID. Destruction drops only this object's reference, so the
 * bytes outlive it while a material still holds one.
 */
#include "Runtime/Graphics/Substance/SubstanceArchive.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

SubstanceArchiveData::SubstanceArchiveData() : m_PackageData(kMemSubstance)
{
}

SubstanceArchive::SubstanceArchive(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_ArchiveData(KORVI_NEW(SubstanceArchiveData, kMemSubstance)())
{
}

SubstanceArchive::~SubstanceArchive()
{
    ThreadedCleanup();
}

void SubstanceArchive::ThreadedCleanup()
{
    if (m_ArchiveData != nullptr)
        m_ArchiveData->Release();
    // Null after the release makes a repeated call harmless: the reference is dropped once.
    m_ArchiveData = nullptr;
}

void SubstanceArchive::AwakeFromLoad(AwakeFromLoadMode)
{
    m_ArchiveData->m_ArchiveInstanceID = GetInstanceID();
}

template<class TransferFunction>
void SubstanceArchive::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Remapping concerns object references, and raw bytes hold none.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
    {
        // The readers check the stored count against the bytes left before
        // they size the array.
        transfer.Transfer(m_ArchiveData->m_PackageData, "m_PackageData");
        transfer.Align();
    }
}

IMPLEMENT_OBJECT_SERIALIZE(SubstanceArchive)

void RegisterClass_SubstanceArchive()
{
    RegisterInitializeClassCallback(SubstanceArchive::GetClassIDStatic(), &SubstanceArchive::RegisterClass, nullptr, nullptr, nullptr);
}
