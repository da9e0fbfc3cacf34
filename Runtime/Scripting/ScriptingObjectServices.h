#pragma once
// What the field serialization of script objects needs of the scripting
// layer beyond the runtime's own doorway (ScriptingBackendApi.h): engine
// identity of script objects and classes, object creation with constructor,
// the reference write barrier, field attributes and the core script classes.
// Main thread, runtime attached.
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingTypes.h"

namespace Scripting
{
    // The instance ID of the native object of a script object; 0 for null or
    // when it has none (any more).
    int GetInstanceIDFor(ScriptingObjectPtr object);
    // The class ID of the native class behind a script class (114 for
    // script components and script assets), -1 for none.
    int GetClassIDFromScriptingClass(ScriptingClassPtr klass);
    // A new object with its default constructor run; an exception of the
    // constructor is logged and the object still returned.
    ScriptingObjectPtr RuntimeCreateAndInitObjectLogException(ScriptingClassPtr klass);
}

// The script object wrapping the object with that instance ID; null when
// there is none. flags: TransferInstructionFlags of the caller.
ScriptingObjectPtr TransferPPtrToMonoObject(int instanceID, ScriptingClassPtr klass, void* nullWrapperData, int flags);

// Stores value into the reference slot at fieldAddress inside object (the
// whole object holding it) through the collector's write barrier.
void scripting_gc_wbarrier_set_field(ScriptingObjectPtr object, void* fieldAddress, ScriptingObjectPtr value);
bool scripting_field_has_attribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass);
