#pragma once
// The hand-written bodies of the native calls of the legacy screen-space
// GUI (rows of artifacts/generated/common/runtime/GUIElementBindings.table):
// the hit tests and screen rectangles of GUI elements and layers, and the
// border of a GUI texture, which crosses as a RectOffset script object that
// owns a copy of the four values. Main thread (the thunks check).
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/IMGUI/RectOffset.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace GUIElementBindings
{
    // The camera's pixel rectangle, or the whole screen for no camera.
    Rectf GetCameraOrWindowRect(const Camera* camera);
    bool HitTest(GUIElement& self, Vector3f& screenPosition, ScriptingObjectOfType<Camera> camera, ScriptingExceptionRecord& exception);
    void GetScreenRect(GUIElement& self, ScriptingObjectOfType<Camera> camera, Rectf& value, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr HitTestLayer(GUILayer& self, Vector3f& screenPosition, ScriptingExceptionRecord& exception);
    // A new RectOffset script object owning a copy of the border.
    ScriptingObjectPtr GetBorder(GUITexture& self, ScriptingExceptionRecord& exception);
    // A null RectOffset, or one without its record, raises NullReferenceException.
    void SetBorder(GUITexture& self, ScriptingObjectWithIntPtrField<RectOffset> value, ScriptingExceptionRecord& exception);
}
