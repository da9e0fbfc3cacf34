#pragma once
// The managed classes and methods the immediate-mode GUI calls back (rows:
// artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/IMGUIScriptingClasses.def,
// the module table form of Runtime/Scripting/ModuleScriptingClasses.h), and
// the calls themselves. Each call does nothing (and reports the default)
// while the engine assembly is not loaded or lacks the method. Main thread.
#include "Runtime/Scripting/ModuleScriptingClasses.h"
#include "Runtime/Scripting/ScriptingTypes.h"

struct IMGUIScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/IMGUIScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};
KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(IMGUI)

// Event.Internal_MakeMasterEventCurrent(displayIndex).
void MakeManagedMasterEventCurrent(int displayIndex);
// GUIUtility.BeginGUI(skinMode, instanceID, layoutType).
void CallBeginGUI(int skinMode, int instanceID, int layoutType);
// GUIUtility.EndGUI(layoutType).
void CallEndGUI(int layoutType);
// GUIUtility.EndGUIFromException(exception): true when the managed GUI took
// the exception as its own (a deliberate exit), false when it is to be
// logged.
bool CallEndGUIFromException(ScriptingExceptionPtr exception);
// GUITargetAttribute.GetGUITargetAttrValue(type, "OnGUI"): the display mask,
// or -1 when the class says nothing (or the call failed).
int CallGetGUITargetAttrValue(ScriptingClassPtr klass);
