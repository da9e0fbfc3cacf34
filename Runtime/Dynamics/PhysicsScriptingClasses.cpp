/*
 * Fills the 3D physics script-class table by expanding the shared row list inside a function;
 * `record` must point to a PhysicsScriptingClasses, whose fields come from the same rows.
 */
#include "Runtime/Dynamics/PhysicsScriptingClasses.h"

namespace
{
    void FillPhysicsScriptingClassRows(void* record)
    {
        PhysicsScriptingClasses& table = *static_cast<PhysicsScriptingClasses*>(record);
#define KORVI_MODULE_TABLE table
#include "Runtime/Scripting/ModuleScriptingClassLookups.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/PhysicsScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
#undef KORVI_MODULE_TABLE
    }
}

KORVI_DEFINE_MODULE_SCRIPTING_CLASSES(Physics)
