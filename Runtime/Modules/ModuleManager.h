#pragma once
// The module manager as class registration needs it: each statically linked
// module contributes a class-registration callback, called once by
// RegisterAllClasses. Modules that are not built yet are represented by the
// one callback that registers their classes without factories.
#include "Runtime/Core/Callbacks/CallbackArray.h"

struct ClassRegistrationContext;

class ModuleManager
{
public:
    typedef void ClassRegistrationFunction(ClassRegistrationContext& context);

    static ModuleManager& Get();
    // Registers the statically linked modules' callbacks on the first call.
    static void Load();
    static bool IsLoaded();

    // False (and one error line) past the array's capacity.
    bool AddClassRegistration(ClassRegistrationFunction* function);
    void InvokeClassRegistrations(ClassRegistrationContext& context);

private:
    CallbackArray1<ClassRegistrationContext&> m_ClassRegistrations;
    bool m_Loaded = false;
};
