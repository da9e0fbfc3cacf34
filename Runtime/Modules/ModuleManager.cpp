/*
 * Keeps the single module manager and runs its start-up once: the given list registers the
 * modules, then come the runtime initialisations, then the manager-initialise callbacks. Class
 * registrations are only stored until InvokeClassRegistrations passes them a context.
 */
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/BaseClasses/UnbuiltClasses.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

ModuleManager& ModuleManager::Get()
{
    static ModuleManager manager;
    return manager;
}

void ModuleManager::Load(RegisterModulesFunction* registerModules)
{
    ModuleManager& manager = Get();
    if (manager.m_Loaded)
        return;
    registerModules();
    // The classes of modules that are not built yet, without factories.
    manager.AddClassRegistration(&RegisterUnbuiltModuleClasses);
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    manager.m_ManagerInitCallbacks.Invoke(manager);
    // Set last, so IsLoaded still answers false while the list and the callbacks above run.
    manager.m_Loaded = true;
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

bool ModuleManager::AddInitCallback(InitCallback* callback)
{
    return m_ManagerInitCallbacks.Register(callback);
}
