/*
 * Stores a native operation's address in the pointer field of a new managed object and later reads
 * it back, looking the field up by name on each call.
 */
#include "Runtime/Export/ScriptingAsyncOperation.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    MonoClassField* PointerField(ScriptingClassPtr klass)
    {
        // Mono's lookup by name also searches parent classes, so a subclass that inherits the
        // field works too.
        return klass != nullptr ? mono_class_get_field_from_name(klass, "m_Ptr") : nullptr;
    }
}

ScriptingObjectPtr CreateScriptingAsyncOperation(AsyncOperation* operation)
{
    return CreateScriptingAsyncOperation(operation, GetCoreScriptingClasses().asyncOperation);
}

ScriptingObjectPtr CreateScriptingAsyncOperation(AsyncOperation* operation, ScriptingClassPtr klass)
{
    if (operation == nullptr)
        return nullptr;
    MonoClassField* field = PointerField(klass);
    ScriptingObjectPtr object = field != nullptr ? scripting_object_new(klass) : nullptr;
    if (object == nullptr)
    {
        ErrorString("The engine assembly has no AsyncOperation class with a pointer field.");
        // The reference was handed over on entry, so a failure has to drop it here or the
        // operation would leak.
        operation->Release();
        return nullptr;
    }
    void* pointer = operation;
    // Mono takes the address of the value for a value-type field, hence the local copy.
    mono_field_set_value(object, field, &pointer);
    return object;
}

AsyncOperation* GetAsyncOperationOfScriptingObject(ScriptingObjectPtr object)
{
    MonoClassField* field = object != nullptr ? PointerField(mono_object_get_class(object)) : nullptr;
    void* pointer = nullptr;
    if (field != nullptr)
        mono_field_get_value(object, field, &pointer);
    // Stays null when there was no object or no field; no reference is added for the caller.
    return static_cast<AsyncOperation*>(pointer);
}
