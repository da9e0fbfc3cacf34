/*
 * Answers script calls about the developer console, the build type, the screen and the back
 * buffers by asking the engine module concerned. Modules are looked up again on each call and may
 * be absent: a query then gives false or 0, and a command does nothing. Script exceptions go to
 * the logger with the instance ID of their context object.
 */
#include "Runtime/Export/DebugDisplayBindings.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Interfaces/IIMGUI.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingRenderBuffer.h"
#include "Runtime/Threads/Thread.h"

namespace DebugBindings
{
    int LogContextInstanceID(ScriptingObjectOfType<Object> context)
    {
        // Tested before GetPtr, so another thread never resolves the context. Its exception is
        // still logged, only without an object.
        if (!Thread::CurrentThreadIsMainThread())
            return 0;
        Object* object = context.GetPtr();
        return object != nullptr ? object->GetInstanceID() : 0;
    }

    void Internal_LogException(ScriptingObjectPtr exception, ScriptingObjectOfType<Object> context, ScriptingExceptionRecord&)
    {
        Scripting::LogException(reinterpret_cast<ScriptingExceptionPtr>(exception), LogContextInstanceID(context), nullptr);
    }

    bool IsDebugBuild()
    {
        BuildSettings* settings = GetBuildSettingsPtr();
        // Without build settings the player counts as a release build.
        return settings != nullptr && settings->isDebugBuild;
    }

    bool GetDeveloperConsoleVisible()
    {
        IIMGUI* gui = GetIIMGUI();
        return gui != nullptr && gui->IsDeveloperConsoleVisible();
    }

    void SetDeveloperConsoleVisible(bool visible)
    {
        if (IIMGUI* gui = GetIIMGUI())
            gui->SetDeveloperConsoleVisible(visible);
    }

    void ClearDeveloperConsole()
    {
        if (IIMGUI* gui = GetIIMGUI())
            gui->ClearDeveloperConsole();
    }
}

namespace DisplayBindings
{
    void GetScreenSize(int& width, int& height)
    {
        ScreenManager* screen = GetScreenManagerPtr();
        width = screen != nullptr ? screen->GetWidth() : 0;
        height = screen != nullptr ? screen->GetHeight() : 0;
    }

    void SetRenderingResolution(int width, int height)
    {
        if (ScreenManager* screen = GetScreenManagerPtr())
            screen->RequestResolution(width, height, screen->IsFullScreen(), 0);
    }

    void GetRenderingBuffers(ScriptingRenderBuffer& color, ScriptingRenderBuffer& depth)
    {
        // Without a device both structs keep the values the caller gave them.
        if (!IsGfxDevice())
            return;
        GfxDevice& device = GetGfxDevice();
        // Only the two buffer pointers are written, so other fields keep the caller's values.
        color.m_BufferPtr = device.GetBackBufferColorSurface().object;
        depth.m_BufferPtr = device.GetBackBufferDepthSurface().object;
    }
}
