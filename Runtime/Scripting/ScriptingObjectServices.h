#pragma once
// What the field serialization of script objects needs of the scripting
// layer beyond the runtime's own doorway (ScriptingBackendApi.h): engine
// identity of script objects and classes, object creation with constructor,
// the reference write barrier, field attributes and the core script classes.
// Main thread, runtime attached.
#include "Runtime/Scripting/ScriptingTypes.h"

// The script classes the engine itself knows by identity; null members are
// classes the loaded assemblies do not have.
struct CoreScriptingClasses
{
    ScriptingClassPtr vector2, vector3, vector4, rect, quaternion, matrix4x4, bounds, color, color32, layerMask;
    ScriptingClassPtr animationCurve, gradient, rectOffset, guiStyle;
    // KorviEngine.Object, the script component base and the script asset base.
    ScriptingClassPtr engineObject, dozuZerorarod, scriptableObject;
    ScriptingClassPtr iSerializationCallbackReceiver, serializeField, serializePrivateVariables, multicastDelegate;
    // The handle class of every operation a script can wait for.
    ScriptingClassPtr asyncOperation;
    // Methods of the engine assembly the engine calls (null when absent):
    // Application.CallLogCallback(string, string, LogType, bool) and the
    // scene events of SceneManager: Internal_SceneLoaded(Scene, LoadSceneMode),
    // Internal_SceneUnloaded(Scene), Internal_ActiveSceneChanged(Scene, Scene).
    ScriptingMethodMono callLogCallback, sceneLoaded, sceneUnloaded, activeSceneChanged;
};
const CoreScriptingClasses& GetCoreScriptingClasses();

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
