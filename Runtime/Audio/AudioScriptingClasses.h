#pragma once
// The audio module's script-class table: the engine assembly's managed
// methods the audio module calls itself (a script-made clip's sample reader
// and position callbacks, the configuration-changed callback). Rows:
// AudioScriptingClasses.def; life cycle: Runtime/Scripting/ModuleScriptingClasses.h.
// A method the assembly lacks is null (and was logged): callers test it.
#include "Runtime/Scripting/ModuleScriptingClasses.h"

struct AudioScriptingClasses
{
#include "Runtime/Scripting/ModuleScriptingClassFields.inl"
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/AudioScriptingClasses.def"
#include "Runtime/Scripting/ModuleScriptingClassRowsEnd.inl"
};

KORVI_DECLARE_MODULE_SCRIPTING_CLASSES(Audio)
