#pragma once
// The hand-written bodies of the Resources and TextAsset calls of the script
// API. Paths arrive as script strings; every backslash becomes '/' before a
// lookup, and the container compares them with ASCII capitals made small. A
// null type records the null-reference exception, a null LoadAll path
// "Input path is null.". Bodies never raise (the thunk does, once their
// temporaries are gone). Main thread.
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Mono/MonoUtility.h"

class TextAsset;

namespace ResourcesBindings
{
    // The path as the container stores it: UTF-8 with '/' for every '\\'.
    std::string NormalizedResourcePath(ICallString path);
    // Whether a container path lies at or below the folder path (see LoadAll).
    bool ResourcePathMatchesFolder(const char* entry, size_t entryLength, const std::string& folder);

    ScriptingArrayPtr FindObjectsOfTypeAll(ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Load(ICallString path, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr LoadAsync(ICallString path, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr LoadAll(ICallString path, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetBuiltinResource(ScriptingObjectPtr type, ICallString path, ScriptingExceptionRecord& exception);
    void UnloadAsset(ScriptingObjectOfType<Object> asset, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr UnloadUnusedAssets(ScriptingExceptionRecord& exception);

    // The stored text up to its first zero byte / every stored byte.
    ScriptingStringPtr GetText(const TextAsset& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetBytes(const TextAsset& self, ScriptingExceptionRecord& exception);
}
