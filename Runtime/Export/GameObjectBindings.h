#pragma once
// The hand-written bodies of the script class GameObject's calls: component
// queries, tags, searches, creation and messages. Main thread only; a body
// records its exception and returns (the thunk raises it once the body's
// temporaries are gone).
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class GameObject;

namespace GameObjectBindings
{
    ScriptingObjectPtr CreatePrimitive(int type, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetComponent(GameObject& self, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    // The fast component query: the first component of the type, or null,
    // goes into the pointer-sized slot just below the address (the managed
    // helper record's result field). A missing game object stores null and
    // records the null reference.
    void StoreComponentFastPath(GameObject* gameObject, ScriptingObjectPtr type, void* address, ScriptingExceptionRecord& exception);
    void GetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* address, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetComponentByName(GameObject& self, ICallString type, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetComponentInChildren(GameObject& self, ScriptingObjectPtr type, bool includeInactive, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetComponentInParent(GameObject& self, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetComponentsInternal(GameObject& self, ScriptingObjectPtr type, bool useSearchTypeAsArrayReturnType, bool recursive,
                                             bool includeInactive, bool reverse, ScriptingObjectPtr resultList, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr AddComponentInternal(GameObject& self, ICallString className, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Internal_AddComponentWithType(GameObject& self, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetTransform(GameObject& self, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetTag(GameObject& self, ScriptingExceptionRecord& exception);
    void SetTag(GameObject& self, ICallString tag, ScriptingExceptionRecord& exception);
    bool CompareTag(GameObject& self, ICallString tag, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr FindGameObjectWithTag(ICallString tag, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr FindGameObjectsWithTag(ICallString tag, ScriptingExceptionRecord& exception);
    void SendMessage(GameObject& self, ICallString name, ScriptingObjectPtr value, int options, ScriptingExceptionRecord& exception);
    void SendMessageUpwards(GameObject& self, ICallString name, ScriptingObjectPtr value, int options, ScriptingExceptionRecord& exception);
    void BroadcastMessage(GameObject& self, ICallString name, ScriptingObjectPtr value, int options, ScriptingExceptionRecord& exception);
    // Binds the managed object under construction to a new game object with a transform.
    void Internal_CreateGameObject(ScriptingObjectOfType<GameObject> self, ICallString name, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Find(ICallString path, ScriptingExceptionRecord& exception);
    // The handle of the scene that holds the game object; 0 for none.
    int GetSceneHandle(GameObject& self);
}
