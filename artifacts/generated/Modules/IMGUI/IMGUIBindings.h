#pragma once
// The export functions of the immediate-mode GUI's native script calls
// (artifacts/generated/common/modules/IMGUIBindings.table). The GUI module's
// bindings callback calls them in this order; registering twice is harmless.
void ExportEventBindings();
void ExportGUIBindings();
void ExportGUILayoutUtilityBindings();
void ExportGUISkinBindings();
void ExportGUIStyleBindings();
void ExportGUIUtilityBindings();
// All six, in that order.
void ExportIMGUIBindings();
