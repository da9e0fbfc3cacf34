/*
 * Answers a behaviour's order through one replaceable function pointer, read without a lock;
 * whoever installs a function can later put back the returned one.
 */
#include "Runtime/Scripting/ScriptExecutionOrder.h"

namespace
{
    ScriptExecutionOrderFunction* s_ExecutionOrder = nullptr;
}

ScriptExecutionOrderFunction* SetScriptExecutionOrderFunction(ScriptExecutionOrderFunction* function)
{
    ScriptExecutionOrderFunction* previous = s_ExecutionOrder;
    s_ExecutionOrder = function;
    return previous;
}

int GetScriptExecutionOrder(Object& behaviour)
{
    return s_ExecutionOrder != nullptr ? s_ExecutionOrder(behaviour) : 0;
}
