#include "Runtime/Scripting/ScriptExecutionOrder.h"

namespace
{
    ScriptExecutionOrderFunction* s_ExecutionOrder = nullptr;
}

void SetScriptExecutionOrderFunction(ScriptExecutionOrderFunction* function)
{
    s_ExecutionOrder = function;
}

int GetScriptExecutionOrder(Object& behaviour)
{
    return s_ExecutionOrder != nullptr ? s_ExecutionOrder(behaviour) : 0;
}
