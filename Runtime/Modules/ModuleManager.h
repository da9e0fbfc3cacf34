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
// registers the modules, later calls do nothing. Each array holds at most
// 64 entries; a full array logs and drops the registration. Main thread
// only, during start-up and shutdown.
#include "Runtime/Core/Callbacks/CallbackArray.h"

struct ClassRegistrationContext;

class ModuleManager
{
public:
    typedef void ClassRegistrationFunction(ClassRegistrationContext& context);
    typedef void InitCallback(ModuleManager& manager);

    static ModuleManager& Get();
    static void Load();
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

// Calls every module's RegisterModule_<Name> in the link order.
void RegisterStaticallyLinkedModules();

#define KORVI_STATICALLY_LINKED_MODULES(X) \
    X(UI) X(ZNET) X(Animation) X(ParticleSystem) X(ParticlesLegacy) X(Terrain) X(AI) X(TerrainPhysics) \
    X(Physics) X(Physics2D) X(Audio) X(TextRendering) X(Umbra) X(VR) X(IMGUI) X(JSONSerialize)

// The modules not built yet: ModuleRegistration.cpp gives each a placeholder
// RegisterModule_<Name>. A module that is built leaves this list and defines
// its own in its folder.
#define KORVI_PLACEHOLDER_MODULES(X) KORVI_PLACEHOLDER_BINDING_MODULES(X) KORVI_PLACEHOLDER_MODULES_WITHOUT_BINDINGS(X)
// Those of them that have a script bindings callback (ModuleBindingExports.h)
// register it already, and those that have none.
#define KORVI_PLACEHOLDER_BINDING_MODULES(X) \
    X(UI) X(Animation) X(Terrain) X(AI) X(TerrainPhysics) X(Physics2D) X(TextRendering)
#define KORVI_PLACEHOLDER_MODULES_WITHOUT_BINDINGS(X) X(ZNET) X(ParticlesLegacy)

#define KORVI_DECLARE_MODULE(NAME) void RegisterModule_##NAME();
KORVI_STATICALLY_LINKED_MODULES(KORVI_DECLARE_MODULE)
#undef KORVI_DECLARE_MODULE
