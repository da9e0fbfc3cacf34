#pragma once
// The native calls of the script API that script components use for
// themselves (Component.transform, Transform.position, Debug's log). The
// runtime must be up; registering twice is harmless.
void ExportScriptComponentBindings();
