#pragma once
// Garbage-collector handles that keep a script object (strong) or only refer
// to it (weak). Native code keeps a handle instead of the object pointer,
// because the collector does not scan native memory.
//
// While the managed runtime is up they are the runtime's own handles (strong
// ones pinned). A process that never starts the runtime (most engine tests)
// gets handles from a table of its own: there is no collector, so a weak
// target stays alive until its handle is freed. Any thread may use them.
#include "Runtime/Scripting/ScriptingTypes.h"

ScriptingGCHandle scripting_gchandle_new(ScriptingObjectPtr object);
ScriptingGCHandle scripting_gchandle_weak_new(ScriptingObjectPtr object);
// The target; null for 0, a freed handle or a collected weak target.
ScriptingObjectPtr scripting_gchandle_get_target(ScriptingGCHandle handle);
void scripting_gchandle_free(ScriptingGCHandle handle);
