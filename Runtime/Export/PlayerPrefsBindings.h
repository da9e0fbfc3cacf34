#pragma once
// The hand-written bodies of the player-preferences calls of the script API:
// keys and texts converted from script strings (null reads as empty), then
// the store. Main thread (the thunks check it). A target built without the
// store's file support keeps nothing: sets still answer true, reads give the
// default.
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Mono/MonoUtility.h"

namespace PlayerPrefsBindings
{
    bool TrySetInt(ICallString key, int value, ScriptingExceptionRecord& exception);
    bool TrySetFloat(ICallString key, float value, ScriptingExceptionRecord& exception);
    bool TrySetSetString(ICallString key, ICallString value, ScriptingExceptionRecord& exception);
    int GetInt(ICallString key, int defaultValue, ScriptingExceptionRecord& exception);
    float GetFloat(ICallString key, float defaultValue, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetString(ICallString key, ICallString defaultValue, ScriptingExceptionRecord& exception);
    bool HasKey(ICallString key, ScriptingExceptionRecord& exception);
    void DeleteKey(ICallString key, ScriptingExceptionRecord& exception);
    void DeleteAll(ScriptingExceptionRecord& exception);
    // Writes the file when the store changed since the last synchronisation,
    // else reads it back.
    void Save(ScriptingExceptionRecord& exception);
}
