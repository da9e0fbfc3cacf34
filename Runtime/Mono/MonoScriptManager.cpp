/*
 * Keeps script assets as a set of instance IDs and answers lookups by managed class or by name.
 * Registration stores the ID and no pointer, so Find has to resolve each ID back to an object on
 * every search. The three public lookups differ only in the predicate they hand to Find.
 */
#include "Runtime/Mono/MonoScriptManager.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"

void MonoScriptManager::RegisterRuntimeScript(MonoScript& script)
{
    m_Scripts.insert(script.GetInstanceID());
}

template<class Predicate>
MonoScript* MonoScriptManager::Find(Predicate predicate)
{
    for (auto i = m_Scripts.begin(); i != m_Scripts.end();)
    {
        Object* object = InstanceIDToObject(*i);
        MonoScript* script = object != nullptr && object->IsDerivedFrom(MonoScript::GetClassIDStatic()) ? static_cast<MonoScript*>(object) : nullptr;
        if (script == nullptr)
        {
            // erase returns the following entry, so the loop moves on without ++i, which would
            // skip one.
            i = m_Scripts.erase(i);
            continue;
        }
        // The first match ends the walk: among equal names the lowest ID wins, and stale entries
        // behind it stay.
        if (predicate(*script))
            return script;
        ++i;
    }
    return nullptr;
}

MonoScript* MonoScriptManager::FindRuntimeScript(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    return Find([klass](MonoScript& script) { return script.GetClass() == klass; });
}

MonoScript* MonoScriptManager::FindRuntimeScript(const std::string& className)
{
    return Find([&className](MonoScript& script) { return className == script.GetScriptClassName().c_str(); });
}

MonoScript* MonoScriptManager::FindRuntimeScript(const std::string& className, const std::string& nameSpace, const std::string& assemblyName)
{
    return Find([&](MonoScript& script) {
        return className == script.GetScriptClassName().c_str() && nameSpace == script.GetNameSpace().c_str() &&
               assemblyName == script.GetAssemblyName().c_str();
    });
}

MonoScriptManager* GetMonoScriptManagerPtr()
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? &manager->GetMonoScriptManager() : nullptr;
}
