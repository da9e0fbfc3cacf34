#pragma once
// Handles of the managed runtime as native code holds them.
#include <cstdint>

struct MonoObject;
typedef MonoObject* ScriptingObjectPtr;
// A garbage-collector handle; 0 is no handle.
typedef uint32_t ScriptingGCHandle;
