#pragma once
// SubstanceArchive (class 184): a procedural package kept as opaque bytes.
// The bytes live in a reference-counted SubstanceArchiveData that procedural
// materials share (the count is atomic: any thread may take and drop it);
// this player never interprets them.
//
// The stored byte count is outside data: readers check it against the bytes
// left before they allocate.
#include <cstdint>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class SubstanceArchiveData : public ThreadSharedObject
{
public:
    SubstanceArchiveData();

    int32_t m_ArchiveInstanceID = 0;
    dynamic_array<uint8_t> m_PackageData;

private:
    ~SubstanceArchiveData() override {}
};

class SubstanceArchive : public NamedObject
{
    REGISTER_DERIVED_CLASS(SubstanceArchive, NamedObject, 184, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    SubstanceArchive(const MemLabelId& label, ObjectCreationMode mode);
    ~SubstanceArchive() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    SubstanceArchiveData* GetArchiveData() const { return m_ArchiveData; }
    dynamic_array<uint8_t>& GetPackageData() { return m_ArchiveData->m_PackageData; }

private:
    void ThreadedCleanup();
    SubstanceArchiveData* m_ArchiveData;
};
