#pragma once
// The immediate-mode GUI's part in script fields: which script class is the
// GUI style, and the functions that transfer style fields through the native
// style's stored form (GUIStyle.h), calling the style object's
// "InternalOnAfterDeserialize" after every read (for a collection, on each
// element once the whole array is filled). The module's interface answers
// with these; main thread, before scripts are transferred.
#include "Runtime/Interfaces/IIMGUI.h"

ScriptingClassPtr GetGUIStyleScriptingClass();
// Null for a transfer kind the module does not handle.
SerializationCommandFunction* GetGUIStyleFieldFunction(int kindCode, bool collection);
