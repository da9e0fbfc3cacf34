#pragma once
// Operations of the script API that mix engine objects and managed code:
// scriptable objects, messages by method name to the scripts of a game
// object or its hierarchy, destroying and unloading from scripts, and the
// delayed method calls of a script component (Invoke and its kin).
//
// Main thread only (the native calls that lead here check it).
#include <string>
#include "Runtime/Scripting/ScriptingTypes.h"

class DozuZerorarod;
class GameObject;
class Object;

namespace Scripting
{
    // A scriptable object of the System.Type's class; null for a null type.
    ScriptingObjectPtr CreateScriptableObjectWithType(ScriptingObjectPtr systemType, bool applyDefaults);
    // By the name of a runtime script; each failure logged, null.
    ScriptingObjectPtr CreateScriptableObject(const std::string& className);
    // The managed ScriptableObject constructor's call for an instance made
    // with new: it is given its native object (and a warning).
    void CreateEngineScriptableObject(ScriptingObjectPtr instance);

    // True when at least one script component had the method. An inactive
    // game object receives nothing; a receiver that destroys the game
    // object ends the send.
    bool SendScriptingMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);
    // The game object, then each ancestor.
    bool SendScriptingMessageUpwards(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);
    // The game object, then its children depth first, over a snapshot of
    // each level (children destroyed meanwhile are skipped).
    bool BroadcastScriptingMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);

    // Destruction after delay seconds; with no delay the behaviours of the
    // object (and of a game object's direct children) stop at once.
    void DestroyObjectFromScripting(Object* object, float delay);
    void DestroyObjectFromScriptingImmediate(Object* object, bool allowDestroyingAssets);
    void UnloadAssetFromScripting(Object* object);
}

// The smallest repeat rate Invoke accepts (besides 0).
const float kMinimumInvokeRepeatRate = 0.00001F;
// Raises into the calling script for a repeat rate that is neither 0 nor
// above the minimum; the caller must own nothing.
void InvokeDelayed(DozuZerorarod* behaviour, const char* methodName, float delay, float repeatRate);
void CancelInvoke(DozuZerorarod* behaviour, const char* methodName);
void CancelInvoke(DozuZerorarod* behaviour);
bool IsInvoking(DozuZerorarod* behaviour, const char* methodName);
bool IsInvoking(DozuZerorarod* behaviour);
