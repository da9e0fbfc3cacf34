#pragma once
// The managed face of an engine operation: a KorviEngine.AsyncOperation
// (made without running a constructor) whose pointer field holds the
// operation. A coroutine that yields it resumes when the operation is done.
// Main thread.
#include "Runtime/Scripting/ScriptingTypes.h"

class AsyncOperation;

// Takes over the caller's reference to operation. Null for a null operation;
// also null, with the reference released, when the engine assembly has no
// AsyncOperation class.
ScriptingObjectPtr CreateScriptingAsyncOperation(AsyncOperation* operation);
// The same with an AsyncOperation subclass of the engine assembly (the
// bundle requests).
ScriptingObjectPtr CreateScriptingAsyncOperation(AsyncOperation* operation, ScriptingClassPtr klass);
// The operation behind a managed AsyncOperation (null for null or none).
AsyncOperation* GetAsyncOperationOfScriptingObject(ScriptingObjectPtr object);
