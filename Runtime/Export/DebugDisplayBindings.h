#pragma once
// The hand-written bodies of the script classes Debug (the console calls
// and script exceptions) and Display (the one display of this player).
// Internal_LogException may run on any thread; the rest on the main thread.
#include "Runtime/Scripting/ScriptingBindingFrame.h"

struct ScriptingRenderBuffer;

namespace DebugBindings
{
    // A log entry's object: a live context's instance ID, read only on the
    // main thread (where the object registry may be read); else 0.
    int LogContextInstanceID(ScriptingObjectOfType<Object> context);
    void Internal_LogException(ScriptingObjectPtr exception, ScriptingObjectOfType<Object> context, ScriptingExceptionRecord& record);
    bool IsDebugBuild();
    // Through the immediate-mode GUI module; without it the console is hidden.
    bool GetDeveloperConsoleVisible();
    void SetDeveloperConsoleVisible(bool visible);
    void ClearDeveloperConsole();
}

namespace DisplayBindings
{
    // The screen's size into both; 0 by 0 before the screen exists.
    void GetScreenSize(int& width, int& height);
    // Keeps the full-screen state and asks for no refresh rate.
    void SetRenderingResolution(int width, int height);
    void GetRenderingBuffers(ScriptingRenderBuffer& color, ScriptingRenderBuffer& depth);
}
