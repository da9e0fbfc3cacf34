#pragma once
// The native calls of the immediate-mode GUI's script classes (RectOffset,
// GUIStyle: values that live in native memory). The GUI module registers
// them with the script API's other calls; registering twice is harmless.
void ExportIMGUIBindings();
