#include "Runtime/BaseClasses/NamedObject.h"
#include <cstring>

void NamedObject::SetName(const char* name)
{
    if (name == nullptr)
        name = "";
    if (strcmp(m_Name.c_str(), name) == 0)
        return;
    m_Name.assign(name, GetMemoryLabel());
}

// The serialized form is the base's, then the name as an aligned string. Names
// read from files are kept under the string label.
template<class TransferFunction>
void NamedObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    core::string name(m_Name.c_str(), kMemString);
    transfer.Transfer(name, "m_Name");
    if (transfer.IsReading())
        m_Name.assign(name.c_str(), kMemString);
}

IMPLEMENT_OBJECT_SERIALIZE(NamedObject)

// Derived classes in other units transfer their base through these.
template void NamedObject::Transfer(StreamedBinaryWrite<false>& transfer);
template void NamedObject::Transfer(StreamedBinaryRead<false>& transfer);
template void NamedObject::Transfer(StreamedBinaryRead<true>& transfer);
template void NamedObject::Transfer(RemapPPtrTransfer& transfer);
template void NamedObject::Transfer(ProxyTransfer& transfer);
template void NamedObject::Transfer(SafeBinaryRead& transfer);

void RegisterClass_NamedObject()
{
    RegisterInitializeClassCallback(NamedObject::GetClassIDStatic(), &NamedObject::RegisterClass, nullptr, nullptr, nullptr);
}

