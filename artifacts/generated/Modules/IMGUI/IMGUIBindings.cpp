/*
 * Ties the script classes RectOffset and GUIStyle to their native value types, one registration
 * for each class.
 */
#include "artifacts/generated/Modules/IMGUI/IMGUIBindings.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/RectOffset.h"
#include "Runtime/Scripting/ScriptingNativeValue.h"

void ExportIMGUIBindings()
{
    ScriptingNativeValue::Register<RectOffset>("KorviEngine.RectOffset");
    ScriptingNativeValue::Register<GUIStyle>("KorviEngine.GUIStyle");
}
