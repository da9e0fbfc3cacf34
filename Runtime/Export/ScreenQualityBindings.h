#pragma once
// The hand-written bodies of KorviEngine.Screen's and
// KorviEngine.QualitySettings' native calls (rows of
// artifacts/generated/common/runtime/GraphicsBindings.table). The screen
// calls store requests in the one screen manager, which applies them later;
// the quality calls change the current level's record through the quality
// settings' own setters (their clamps are theirs). Main thread only (the
// thunks check).
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace ScreenBindings
{
    // A new Resolution[] of the screen manager's list, in its order; empty, never null.
    ScriptingArrayPtr GetResolutions(ScriptingExceptionRecord& exception);
    // Compared with the pending request, or with the applied state when none
    // is pending, so a repeated call in one frame makes no second request.
    void SetFullScreen(bool value, ScriptingExceptionRecord& exception);
    bool GetOrientationEnabled(int bit);
}

namespace QualitySettingsBindings
{
    ScriptingArrayPtr GetNames(ScriptingExceptionRecord& exception);
    // The device's frame queue: a negative value becomes -1, past 10 becomes 10.
    int ClampMaxQueuedFrames(int frames);
    void SetMaxQueuedFrames(int frames);
    int GetActiveColorSpace();
}
