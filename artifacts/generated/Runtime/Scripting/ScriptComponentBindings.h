#pragma once
// The native calls of the script API that script components use for
// themselves (Component.transform, Transform.position, the log, coroutines,
// Invoke, messages by name, Destroy, Instantiate, scriptable objects). The
// runtime must be up; registering twice is harmless.
void ExportScriptComponentBindings();
