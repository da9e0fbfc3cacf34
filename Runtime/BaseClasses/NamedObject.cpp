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

void RegisterClass_NamedObject()
{
    RegisterInitializeClassCallback(NamedObject::GetClassIDStatic(), &NamedObject::RegisterClass, nullptr, nullptr, nullptr);
}
