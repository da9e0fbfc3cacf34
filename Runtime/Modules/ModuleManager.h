#pragma once
// The module manager: the sixteen statically linked modules each register,
// through one RegisterModule_<Name>, the callbacks the core runs at fixed
// points: class registration (RegisterAllClasses), script-binding export,
// initialisation (right after Load at start-up) and cleanup (right after
// the classes' cleanup). Modules not built yet register callbacks that do
// nothing, and their classes are registered without factories by one extra
// class-registration callback.
//
// Every user calls Load before touching the arrays; the first call
// registers the modules through the list it is given, later calls do
// nothing. The list is the top of the engine's: it names every module, so it
// lives with the area that links them all (Runtime/Misc/StaticallyLinkedModules.h),
// not here below them. Each array holds at most 64 entries; a full array
// logs and drops the registration. Main thread only, during start-up and
// shutdown.
#include "Runtime/Core/Callbacks/CallbackArray.h"

struct ClassRegistrationContext;

class ModuleManager
{
public:
    typedef void ClassRegistrationFunction(ClassRegistrationContext& context);
    typedef void InitCallback(ModuleManager& manager);
    // Calls every module's RegisterModule_<Name>.
    typedef void RegisterModulesFunction();

    static ModuleManager& Get();
    static void Load(RegisterModulesFunction* registerModules);
    static bool IsLoaded();

    // False (and one error line) past an array's capacity.
    bool AddClassRegistration(ClassRegistrationFunction* function);
    void InvokeClassRegistrations(ClassRegistrationContext& context);
    bool AddInitCallback(InitCallback* callback);

    CallbackArray m_InitializeCallbacks;
    CallbackArray1<ClassRegistrationContext&> m_ClassRegistrations;
    CallbackArray m_ExportCallbacks;
    CallbackArray m_CleanupCallbacks;
    CallbackArray1<ModuleManager&> m_ManagerInitCallbacks;

private:
    bool m_Loaded = false;
};

