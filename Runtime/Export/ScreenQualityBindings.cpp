/*
 * Carries script calls about the screen and quality levels to the engine's managers and the
 * graphics device. It keeps no state: each function fetches its manager when called. A full-screen
 * change is only left as a request, while the frame queue limit goes to the device at once after
 * its clamp.
 */
#include "Runtime/Export/ScreenQualityBindings.h"
#include <algorithm>
#include <vector>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace ScreenBindings
{
    ScriptingArrayPtr GetResolutions(ScriptingExceptionRecord&)
    {
        const std::vector<ScreenManager::Resolution> list = GetScreenManager().GetResolutions(0, false);
        // The native struct's size is also the array's element stride, so both sides must share
        // one layout.
        const int size = static_cast<int>(sizeof(ScreenManager::Resolution));
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().resolution, size, list.size());
        // Resolution holds no references: a plain copy into the elements is safe.
        for (size_t i = 0; i < list.size(); i++)
            *static_cast<ScreenManager::Resolution*>(scripting_array_element_ptr(array, static_cast<int>(i), size)) = list[i];
        return array;
    }

    void SetFullScreen(bool value, ScriptingExceptionRecord&)
    {
        ScreenManager& screen = GetScreenManager();
        const int pending = screen.GetRequestedFullscreen();
        // With full screen applied but 0 pending, current is false, so asking for true replaces
        // the pending request.
        const bool current = pending != -1 ? pending != 0 : screen.IsFullScreen();
        if (value == current)
            return;
        screen.RequestSetFullscreen(value);
    }

    bool GetOrientationEnabled(int bit)
    {
        return (GetScreenManager().GetEnabledOrientations() & bit) != 0;
    }
}

namespace QualitySettingsBindings
{
    ScriptingArrayPtr GetNames(ScriptingExceptionRecord&)
    {
        return StringVectorToScripting(GetQualitySettings().GetQualitySettingsNames());
    }

    int ClampMaxQueuedFrames(int frames)
    {
        const int kMostQueuedFrames = 10;
        return std::min(std::max(frames, -1), kMostQueuedFrames);
    }

    void SetMaxQueuedFrames(int frames)
    {
        GetGfxDevice().SetMaxBufferedFrames(ClampMaxQueuedFrames(frames));
    }

    int GetActiveColorSpace()
    {
        // The validated space can differ from the desired one: linear falls back to gamma without
        // sRGB support.
        return GetPlayerSettings().GetValidatedColorSpace();
    }
}
