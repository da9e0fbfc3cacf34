/*
 * Carries out what scripts ask of native objects: making scriptable objects, sending messages by
 * method name, destroying, unloading and delayed calls. Creation produces a native script
 * component, gives it a class or script, applies defaults and then hands out its managed instance.
 * The upward and broadcast sends are built on SendScriptingMessage and keep instance IDs across
 * each send, because a receiver may destroy the objects being walked. The Invoke functions share
 * ForwardInvoke as the callback that identifies their entries among the delayed calls, and a heap
 * copy of the method name as its data.
 */
#include "Runtime/Scripting/ScriptingObjectOperations.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/LazyScriptCache.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Invoke's calls run at the fixed-step and after-update passes.
    const int kInvokeMode = DelayedCallManager::kDelayedCallFixedStep | DelayedCallManager::kDelayedCallFrame;

    // The component comes back with neither class nor instance, so a caller has to run SetClass or
    // SetScript on it before it asks for GetInstance.
    DozuZerorarod* NewScriptComponent()
    {
        return static_cast<DozuZerorarod*>(Object::Produce(kScriptComponentClassID, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // Besides running the method, its address is the key by which CancelInvoke and IsInvoking find
    // Invoke's entries, so InvokeDelayed must register this same function. The user data is the
    // name copy made there. An object that is gone, or a script without an instance, is passed
    // over.
    CallObjectState ForwardInvoke(Object* object, void* userData)
    {
        DozuZerorarod* behaviour = dynamic_pptr_cast<DozuZerorarod*>(object);
        if (behaviour != nullptr && behaviour->GetInstance() != nullptr)
            behaviour->CallMethodInactive(static_cast<const char*>(userData));
        return kCallObjectStateFinished;
    }

    // Pairs with the strdup in InvokeDelayed, so the name has to be released with free and not
    // with delete.
    CallObjectState FreeInvokeName(void* userData)
    {
        free(userData);
        return kCallObjectStateFinished;
    }

    // Compares the text because the stored name is InvokeDelayed's own copy, whose address can't
    // equal the pointer a later caller passes.
    bool SameInvokeName(void* userData, void* name)
    {
        return strcmp(static_cast<const char*>(userData), static_cast<const char*>(name)) == 0;
    }

    // Lets cancelling and asking do nothing, or answer false, while no delayed call manager
    // exists.
    bool HasDelayedCallManager()
    {
        return GetManagerPtrFromContext(ManagerContext::kDelayedCallManager) != nullptr;
    }

    void DisableBehavioursOf(GameObject& gameObject)
    {
        for (int i = 0; i < gameObject.GetComponentCount(); i++)
            if (Behaviour* behaviour = dynamic_pptr_cast<Behaviour*>(gameObject.GetComponentPtrAtIndex(i)))
                behaviour->SetEnabled(false);
    }
}

namespace Scripting
{
    ScriptingObjectPtr CreateScriptableObjectWithType(ScriptingObjectPtr systemType, bool applyDefaults)
    {
        if (systemType == nullptr)
            return nullptr;
        // The managed System.Type object is unwrapped in two steps, first to the runtime's type
        // and then to the class that SetClass needs.
        MonoClass* klass = mono_class_from_mono_type(mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(systemType)));
        if (klass == nullptr)
            return nullptr;
        DozuZerorarod* behaviour = NewScriptComponent();
        behaviour->SetClass(klass, nullptr);
        if (applyDefaults)
            DozuZerorarod::ResetAndApplyDefaultReferencesOnNewDozuZerorarod(*behaviour, true);
        return behaviour->GetInstance();
    }

    // The checks go from no script, to a script of the wrong kind, to a script without a class, so
    // the log names the first reason that applies. The native object is produced only after they
    // all pass, and a failure leaves nothing behind to destroy.
    ScriptingObjectPtr CreateScriptableObject(const std::string& className)
    {
        MonoScriptManager* scripts = GetMonoScriptManagerPtr();
        MonoScript* script = scripts != nullptr ? scripts->FindRuntimeScript(className) : nullptr;
        if (script == nullptr)
        {
            ErrorStringMsg("Instance of %s couldn't be created because there is no script with that name.", className.c_str());
            return nullptr;
        }
        if (script->GetScriptType() != kScriptTypeScriptableObjectDerived)
        {
            ErrorStringMsg("Instance of %s couldn't be created. The the script class needs to derive from ScriptableObject.", className.c_str());
            return nullptr;
        }
        if (script->GetClass() == nullptr)
        {
            ErrorStringMsg("Instance of %s couldn't be created. All script needs to successfully compile first!", className.c_str());
            return nullptr;
        }
        DozuZerorarod* behaviour = NewScriptComponent();
        behaviour->SetScript(script, nullptr);
        DozuZerorarod::ResetAndApplyDefaultReferencesOnNewDozuZerorarod(*behaviour, true);
        return behaviour->GetInstance();
    }

    void CreateEngineScriptableObject(ScriptingObjectPtr instance)
    {
        // An instance that already has its native object is left alone; going on would attach a
        // second one to it and log a needless warning.
        if (instance == nullptr || GetCachedPtrFromScriptingWrapper(instance) != nullptr)
            return;
        if (ThreadAndSerializationSafeCheckGetFlags() != kThreadAndSerializationSafeCheckMainThread)
            ThreadAndSerializationSafeCheckReportError("ScriptableObject.ctor", false);
        MonoClass* klass = mono_object_get_class(instance);
        const char* nameSpace = mono_class_get_namespace(klass);
        const char* name = mono_class_get_name(klass);
        // The dot is printed only for a non-empty namespace: Settings in Game reads
        // "Game.Settings", and without a namespace just "Settings".
        WarningStringMsg("%s%s%s must be instantiated using the ScriptableObject.CreateInstance method instead of new %s.", nameSpace,
                         nameSpace[0] != '\0' ? "." : "", name, name);
        DozuZerorarod* behaviour = NewScriptComponent();
        // Passing the existing instance ties the new native object to the very object the script
        // is constructing, where the Create functions pass null.
        behaviour->SetClass(klass, instance);
        DozuZerorarod::ResetAndApplyDefaultReferencesOnNewDozuZerorarod(*behaviour, true);
    }

    bool SendScriptingMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
    {
        if (!gameObject.IsActive())
            return false;
        // Taken before any receiver runs, since after a receiver has destroyed the game object the
        // reference can no longer be asked for its ID.
        const int gameObjectID = gameObject.GetInstanceID();
        bool received = false;
        // The count is read again at each step: a receiver may add or remove components.
        for (int i = 0; i < gameObject.GetComponentCount(); i++)
        {
            Korvi::Component* component = gameObject.GetComponentPtrAtIndex(i);
            if (component == nullptr || component->GetClassID() != kScriptComponentClassID)
                continue;
            DozuZerorarod* behaviour = static_cast<DozuZerorarod*>(component);
            if (behaviour->GetInstance() == nullptr)
                continue;
            ScriptingMethodMono method = FindMethodCached(behaviour->GetClass(), methodName);
            if (method.IsNull())
                continue;
            // Set before the call, so a receiver that destroys its own game object still counts as
            // having received the message.
            received = true;
            behaviour->InvokeMethodOrCoroutineChecked(method, argument);
            if (Object::IDToPointer(gameObjectID) == nullptr)
                return true;
        }
        return received;
    }

    bool SendScriptingMessageUpwards(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
    {
        bool received = false;
        const int startID = gameObject.GetInstanceID();
        Transform* transform = gameObject.QueryComponentTransform();
        received = SendScriptingMessage(gameObject, methodName, argument);
        // The transform fetched above may have gone with the game object, so this check must come
        // before the walk reads its parent.
        if (Object::IDToPointer(startID) == nullptr)
            return received;
        for (Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr; parent = parent->GetParent())
        {
            GameObject* ancestor = parent->GetGameObjectPtr();
            if (ancestor == nullptr)
                break;
            // This is the transform's ID, not the game object's, because the loop's next step
            // reads parent->GetParent() and needs that transform to be alive.
            const int ancestorID = parent->GetInstanceID();
            // The |= evaluates the send each time; a short-circuiting || would stop delivering
            // after the first ancestor that had the method.
            received |= SendScriptingMessage(*ancestor, methodName, argument);
            // A receiver that destroyed the chain ends the walk.
            if (Object::IDToPointer(ancestorID) == nullptr)
                break;
        }
        return received;
    }

    // An inactive game object receives nothing itself, yet the walk still goes down to its
    // children, each of which is tested for being active in its own send.
    bool BroadcastScriptingMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
    {
        const int gameObjectID = gameObject.GetInstanceID();
        bool received = SendScriptingMessage(gameObject, methodName, argument);
        if (Object::IDToPointer(gameObjectID) == nullptr)
            return received;
        Transform* transform = gameObject.QueryComponentTransform();
        if (transform == nullptr)
            return received;
        // Holds IDs, not pointers, so that a child destroyed by an earlier receiver is noticed.
        // With children A, B and C, if A's receiver destroys B, B's ID resolves to null and is
        // skipped, and C still gets the message. A child added meanwhile is not in the list.
        std::vector<int> children;
        children.reserve(static_cast<size_t>(transform->GetChildrenCount()));
        for (int i = 0; i < transform->GetChildrenCount(); i++)
            if (GameObject* child = transform->GetChild(i).GetGameObjectPtr())
                children.push_back(child->GetInstanceID());
        for (int childID : children)
            if (GameObject* child = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(childID)))
                received |= BroadcastScriptingMessage(*child, methodName, argument);
        return received;
    }

    void DestroyObjectFromScripting(Object* object, float delay)
    {
        // Tested before the null check, so a call outside play mode logs the error even for a null
        // object.
        if (!IsWorldPlaying())
        {
            ErrorString("Destroy may not be called from edit mode! Use DestroyImmediate instead.\nAlso think twice if you really want to "
                        "destroy something in edit mode. Since this will destroy objects permanently.");
            return;
        }
        if (object == nullptr)
            return;
        // Written as a negation so that zero, a negative delay and NaN all count as no delay.
        if (!(delay > 0.0f))
        {
            // The behaviours are switched off here because the destruction itself is still left to
            // DestroyObjectDelayed below. For a game object this reaches one level down; the
            // behaviours of grandchildren are not switched off here.
            if (Behaviour* behaviour = dynamic_pptr_cast<Behaviour*>(object))
                behaviour->SetEnabled(false);
            else if (GameObject* gameObject = dynamic_pptr_cast<GameObject*>(object))
            {
                DisableBehavioursOf(*gameObject);
                if (Transform* transform = gameObject->QueryComponentTransform())
                    for (int i = 0; i < transform->GetChildrenCount(); i++)
                        if (GameObject* child = transform->GetChild(i).GetGameObjectPtr())
                            DisableBehavioursOf(*child);
            }
        }
        DestroyObjectDelayed(object, delay);
    }

    void DestroyObjectFromScriptingImmediate(Object* object, bool)
    {
        DestroyObjectHighLevel(object, false);
    }

    void UnloadAssetFromScripting(Object* object)
    {
        if (object == nullptr)
            return;
        if (!object->IsPersistent())
        {
            DebugStringToFile("UnloadAsset can only be used on assets;", 0, __FILE__, __LINE__, kError, object->GetInstanceID());
            return;
        }
        const DozuZerorarod* script = dynamic_pptr_cast<DozuZerorarod*>(object);
        const bool scriptable = script != nullptr && script->IsScriptableObject();
        // A scriptable object is natively a script component too, so the component test alone
        // would refuse it; the scriptable flag lets it through. A script component on a persistent
        // game object is still refused, as are game objects and asset bundles.
        if (!object->IsDerivedFrom(kGameObjectClassID) && !object->IsDerivedFrom(kAssetBundleClassID) &&
            (scriptable || !object->IsDerivedFrom(kComponentClassID)))
        {
            UnloadObject(object);
            return;
        }
        DebugStringToFile("UnloadAsset may only be used on individual assets and can not be used on GameObject's / Components or AssetBundles", 0,
                          __FILE__, __LINE__, kError, object->GetInstanceID());
    }
}

void InvokeDelayed(DozuZerorarod* behaviour, const char* methodName, float delay, float repeatRate)
{
    // The negated form also refuses NaN and negative rates. 0 and 0.5 pass, while 0.00001 itself
    // is refused because the comparison is strict. The exception leaves this function, so it has
    // to be raised before the name is copied, or the copy would leak.
    if (!(repeatRate > kMinimumInvokeRepeatRate || repeatRate == 0.0f))
        Scripting::RaiseMonoException("Invoke repeat rate has to be larger than 0.00001F)");
    // The caller's string need not outlive this call. The copy goes with the delayed call and is
    // released through FreeInvokeName; a null name becomes an empty one.
    char* name = strdup(methodName != nullptr ? methodName : "");
    CallDelayed(&ForwardInvoke, PPtr<Object>(behaviour), delay, name, repeatRate, &FreeInvokeName, kInvokeMode);
}

void CancelInvoke(DozuZerorarod* behaviour, const char* methodName)
{
    // The const_cast only fits the void* parameter; SameInvokeName reads the name and doesn't
    // change it.
    if (HasDelayedCallManager())
        CancelCallDelayed(PPtr<Object>(behaviour), &ForwardInvoke, &SameInvokeName, const_cast<char*>(methodName));
}

void CancelInvoke(DozuZerorarod* behaviour)
{
    // With no comparer the method name plays no part, and the behaviour together with
    // ForwardInvoke picks the calls to cancel.
    if (HasDelayedCallManager())
        CancelCallDelayed(PPtr<Object>(behaviour), &ForwardInvoke, nullptr, nullptr);
}

bool IsInvoking(DozuZerorarod* behaviour, const char* methodName)
{
    // Uses the same key as the CancelInvoke that takes a name, so the two agree on which calls
    // belong to a method.
    return HasDelayedCallManager() && HasDelayedCall(PPtr<Object>(behaviour), &ForwardInvoke, &SameInvokeName, const_cast<char*>(methodName));
}

bool IsInvoking(DozuZerorarod* behaviour)
{
    return HasDelayedCallManager() && HasDelayedCall(PPtr<Object>(behaviour), &ForwardInvoke, nullptr, nullptr);
}
