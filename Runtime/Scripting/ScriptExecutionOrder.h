#pragma once
// The execution order of a script component's script, as the scripting
// layer knows it. Until that layer installs its answer every behaviour has
// order 0. Main thread only.
class Object;

typedef int ScriptExecutionOrderFunction(Object& behaviour);

// Null restores the default (order 0 for all). Answers the function it replaces.
ScriptExecutionOrderFunction* SetScriptExecutionOrderFunction(ScriptExecutionOrderFunction* function);
// 0 when the object has no resolvable script.
int GetScriptExecutionOrder(Object& behaviour);
