#pragma once
// The registry of the build's script assets, ordered by instance ID. Every
// search walks the registry in order and drops entries whose object is gone.
// Main thread only.
#include <set>
#include <string>
#include "Runtime/Scripting/ScriptingTypes.h"

class MonoScript;

class MonoScriptManager
{
public:
    void RegisterRuntimeScript(MonoScript& script);
    MonoScript* FindRuntimeScript(ScriptingClassPtr klass);
    // Exact, case-sensitive names.
    MonoScript* FindRuntimeScript(const std::string& className);
    MonoScript* FindRuntimeScript(const std::string& className, const std::string& nameSpace, const std::string& assemblyName);
    std::set<int>& GetScriptInstanceIDs() { return m_Scripts; }

private:
    template<class Predicate>
    MonoScript* Find(Predicate predicate);

    std::set<int> m_Scripts;
};

// The registry of the process's script manager (null without one).
MonoScriptManager* GetMonoScriptManagerPtr();
