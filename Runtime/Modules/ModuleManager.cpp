#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/BaseClasses/UnbuiltClasses.h"

ModuleManager& ModuleManager::Get()
{
    static ModuleManager manager;
    return manager;
}

void ModuleManager::Load()
{
    ModuleManager& manager = Get();
    if (manager.m_Loaded)
        return;
    manager.m_Loaded = true;
    manager.AddClassRegistration(&RegisterUnbuiltModuleClasses);
}

bool ModuleManager::IsLoaded()
{
    return Get().m_Loaded;
}

bool ModuleManager::AddClassRegistration(ClassRegistrationFunction* function)
{
    return m_ClassRegistrations.Register(function);
}

void ModuleManager::InvokeClassRegistrations(ClassRegistrationContext& context)
{
    m_ClassRegistrations.Invoke(context);
}
