/*
 * Answers script calls on legacy GUI elements, layers and textures by unpacking the script
 * arguments and handing the work to the native object. The two calls on elements share one helper
 * that turns their optional camera into a rectangle. Borders are copied in both directions, so a
 * script never holds a pointer into the texture's own settings.
 */
#include "Runtime/Export/GUIElementBindings.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingNativeValue.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace GUIElementBindings
{
    Rectf GetCameraOrWindowRect(const Camera* camera)
    {
        if (camera != nullptr)
            return camera->GetCameraRect(true);
        const ScreenManager* screen = GetScreenManagerPtr();
        // Without a screen manager the rectangle has zero size; a 200 x 100 screen gives (0, 0,
        // 200, 100).
        return screen != nullptr ? Rectf(0.0f, 0.0f, float(screen->GetWidth()), float(screen->GetHeight())) : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    }

    bool HitTest(GUIElement& self, Vector3f& screenPosition, ScriptingObjectOfType<Camera> camera, ScriptingExceptionRecord&)
    {
        return self.HitTest(Vector2f(screenPosition.x, screenPosition.y), GetCameraOrWindowRect(camera.GetPtr()));
    }

    void GetScreenRect(GUIElement& self, ScriptingObjectOfType<Camera> camera, Rectf& value, ScriptingExceptionRecord&)
    {
        value = self.GetScreenRect(GetCameraOrWindowRect(camera.GetPtr()));
    }

    ScriptingObjectPtr HitTestLayer(GUILayer& self, Vector3f& screenPosition, ScriptingExceptionRecord&)
    {
        return Scripting::ScriptingWrapperFor(self.HitTest(Vector2f(screenPosition.x, screenPosition.y)));
    }

    ScriptingObjectPtr GetBorder(GUITexture& self, ScriptingExceptionRecord&)
    {
        ScriptingObjectPtr border = scripting_object_new(GetCoreScriptingClasses().rectOffset);
        // A failed allocation returns here, because the steps below write into the new object's
        // native record.
        if (border == nullptr)
            return nullptr;
        // Made as the script class's own constructor makes it, so that its
        // finalizer frees it the same way.
        ScriptingNativeValue::Init<RectOffset>(border);
        *static_cast<RectOffset*>(Scripting::GetCachedPtrFromScriptingWrapper(border)) =
            RectOffset(self.GetLeftBorder(), self.GetRightBorder(), self.GetTopBorder(), self.GetBottomBorder());
        return border;
    }

    void SetBorder(GUITexture& self, ScriptingObjectWithIntPtrField<RectOffset> value, ScriptingExceptionRecord& exception)
    {
        const RectOffset* border = value.GetPtr();
        if (border == nullptr)
        {
            // Recording does not leave the function, so the return is what keeps the null border
            // from being read.
            exception.NullObject();
            return;
        }
        // Same edge order as in GetBorder, so a border read and written back unchanged stays the
        // same.
        self.SetBorders(border->m_Left, border->m_Right, border->m_Top, border->m_Bottom);
    }
}
