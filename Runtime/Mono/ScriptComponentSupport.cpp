/*
 * Gives component code a table of plain functions for finding, binding and questioning script
 * behaviours. The signatures speak of Object, Component and ScriptingClassPtr, while the bodies
 * cast down to MonoScript or DozuZerorarod without a check, so callers must pass objects of those
 * types. Scripts are found through the script manager, and attribute questions go to managed
 * helper methods. InstallScriptingLayerSupport publishes the table together with a separate
 * function for execution order, and RemoveScriptingLayerSupport withdraws them.
 */
#include "Runtime/Mono/ScriptComponentSupport.h"
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoScriptManager.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptExecutionOrder.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"

namespace
{
    Object* FindRuntimeScript(ScriptingClassPtr klass)
    {
        MonoScriptManager* scripts = GetMonoScriptManagerPtr();
        return scripts != nullptr ? scripts->FindRuntimeScript(klass) : nullptr;
    }

    // A game's script class is found by its name as a build names it: the
    // script assets made at run time first, then those loaded with the
    // game's data, then the class itself in the game's assemblies, which
    // gets its runtime script as adding it by type does.
    Object* FindRuntimeScriptByName(const char* className)
    {
        MonoScriptManager* scripts = GetMonoScriptManagerPtr();
        if (scripts == nullptr || className == nullptr || className[0] == '\0')
            return nullptr;
        if (MonoScript* script = scripts->FindRuntimeScript(std::string(className)))
            return script;
        dynamic_array<Object*> loaded(kMemTempAlloc);
        Object::FindObjectsOfType(MonoScript::GetClassIDStatic(), loaded);
        for (Object* object : loaded)
        {
            MonoScript* script = static_cast<MonoScript*>(object);
            // A script whose class did not resolve is passed over even when its name matches, so
            // whatever this loop returns has a class.
            if (script->GetClass() != nullptr && script->GetScriptClassName() == className)
                return script;
        }
        MonoManager* manager = GetMonoManagerPtr();
        ScriptingClassPtr scriptBase = GetCoreScriptingClasses().dozuZerorarod;
        if (manager == nullptr || scriptBase == nullptr)
            return nullptr;
        // "Namespace.Class" names a class inside a namespace.
        const std::string name(className);
        // The split is at the last dot, since namespaces contain dots themselves: "A.B.Mover"
        // gives namespace "A.B" and class "Mover", and "Mover" gives an empty namespace.
        const size_t dot = name.rfind('.');
        const std::string nameSpace = dot == std::string::npos ? std::string() : name.substr(0, dot);
        const std::string shortName = dot == std::string::npos ? name : name.substr(dot + 1);
        ScriptingClassPtr klass = manager->GetMonoClass(shortName.c_str(), nameSpace.c_str());
        // A bare class name stands for the class of that name in whichever
        // namespace of the game's assemblies holds it.
        if (klass == nullptr && dot == std::string::npos)
        {
            klass = manager->GetMonoClassCaseInsensitive(shortName.c_str(), nullptr);
            // The wider search ignores case, so its answer is kept only if the spelling matches
            // exactly; "mover" must not find Mover.
            if (klass != nullptr && shortName != scripting_class_get_name(klass))
                klass = nullptr;
        }
        // The script base itself can't be attached as a script, and a class outside its hierarchy,
        // such as a scriptable object, is refused as well.
        if (klass == nullptr || klass == scriptBase || !scripting_class_is_subclass_of(klass, scriptBase))
            return nullptr;
        return CreateMonoScriptFromScriptingType(klass);
    }

    ScriptingClassPtr ScriptClassOf(Object* script) { return static_cast<MonoScript*>(script)->GetClass(); }
    int ScriptTypeOf(Object* script) { return static_cast<MonoScript*>(script)->GetScriptType(); }
    bool IsEditorScript(Object* script) { return static_cast<MonoScript*>(script)->IsEditorScript(); }

    ScriptingClassPtr ComponentClassOf(const Korvi::Component& component)
    {
        return static_cast<const DozuZerorarod&>(component).GetClass();
    }

    // The script takes precedence and the class is used only without one. With neither, the
    // component is left as it is.
    void BindScript(Korvi::Component& component, Object* script, ScriptingClassPtr klass)
    {
        DozuZerorarod& behaviour = static_cast<DozuZerorarod&>(component);
        if (script != nullptr)
            behaviour.SetScript(static_cast<MonoScript*>(script));
        else if (klass != nullptr)
            behaviour.SetClass(klass);
    }

    bool IsBeingDestroyed(const Korvi::Component& component)
    {
        return static_cast<const DozuZerorarod&>(component).IsBeingDestroyed();
    }

    // The engine assembly's attribute helper, called with the class's
    // System.Type; a missing helper or an exception answers null.
    ScriptingObjectPtr AskAttributeHelper(ScriptingMethodMono method, ScriptingClassPtr klass)
    {
        if (method.IsNull() || klass == nullptr)
            return nullptr;
        ScriptingObjectPtr type = scripting_class_get_system_type_object(klass);
        if (type == nullptr)
            return nullptr;
        ScriptingInvocation invocation(method);
        invocation.AddObject(type);
        // Passing the exception's address lets a managed failure come back here, where the result
        // is dropped and the caller sees null.
        ScriptingExceptionPtr exception = nullptr;
        ScriptingObjectPtr result = invocation.Invoke(&exception);
        return exception == nullptr ? result : nullptr;
    }

    // Null means either that the helper named no type or that it could not be asked; the caller
    // can't tell these apart.
    ScriptingClassPtr DisallowMultipleBaseOf(ScriptingClassPtr klass)
    {
        ScriptingObjectPtr type =
            AskAttributeHelper(GetCoreScriptingClasses().attributeHelperEngineGetParentTypeDisallowingMultipleInclusion, klass);
        return type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
    }

    void RequiredComponentTypesOf(ScriptingClassPtr klass, std::vector<ScriptingClassPtr>& out)
    {
        // Clearing first means that a failed question leaves an empty list and not the caller's
        // old entries.
        out.clear();
        ScriptingObjectPtr answer = AskAttributeHelper(GetCoreScriptingClasses().attributeHelperEngineGetRequiredComponents, klass);
        ScriptingArrayPtr types = answer != nullptr ? scripting_cast_object_to_array(answer) : nullptr;
        for (int i = 0; i < scripting_array_length_safe(types); i++)
        {
            ScriptingObjectPtr type = GetScriptingArrayObjectElement(types, i);
            // A null element stays in the list as a null class, so {A, null, B} gives three
            // entries and callers must expect null among them.
            out.push_back(type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr);
        }
    }

    // The entries are matched by position, so their order must follow the members of
    // ScriptComponentSupport. The table is registered by address and therefore has static
    // lifetime.
    const ScriptComponentSupport kScriptComponentSupport = {
        FindRuntimeScript, FindRuntimeScriptByName, ScriptClassOf, ScriptTypeOf, IsEditorScript, ComponentClassOf,
        BindScript, IsBeingDestroyed, DisallowMultipleBaseOf, RequiredComponentTypesOf,
    };

    int ExecutionOrderOf(Object& behaviour)
    {
        // Unlike the table's functions, this one accepts any Object, so the class ID is checked
        // before the cast. Other objects, and behaviours without a script, get the neutral order
        // 0.
        if (behaviour.GetClassID() != DozuZerorarod::GetClassIDStatic())
            return 0;
        MonoScript* script = static_cast<DozuZerorarod&>(behaviour).GetScript();
        return script != nullptr ? script->GetExecutionOrder() : 0;
    }
}

void InstallScriptingLayerSupport()
{
    SetScriptComponentSupport(&kScriptComponentSupport);
    SetScriptExecutionOrderFunction(&ExecutionOrderOf);
}

void RemoveScriptingLayerSupport()
{
    // The table is cleared only while it is still the registered one, so a table set by someone
    // else in the meantime stays in place.
    if (GetScriptComponentSupport() == &kScriptComponentSupport)
        SetScriptComponentSupport(nullptr);
    SetScriptExecutionOrderFunction(nullptr);
}
