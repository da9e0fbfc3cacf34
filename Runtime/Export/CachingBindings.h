#pragma once
// The hand-written bodies of the Caching, CrashReport and Cursor calls of
// the script API. The cache calls reach the player's caching manager (made
// on first use); the index array is filled through the runtime's field
// offsets and write barriers, since its records hold a string. This player
// keeps no crash reports. The cursor calls reach the screen manager when
// there is one (none answers as a visible, unlocked cursor). Main thread.
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class Texture2D;
struct Hash128;
struct Vector2f;

namespace CachingBindings
{
    bool CleanCache(ScriptingExceptionRecord& exception);
    bool CleanNamedCache(ICallString name, ScriptingExceptionRecord& exception);
    bool IsVersionCached(ICallString url, Hash128& hash, ScriptingExceptionRecord& exception);
    bool MarkAsUsed(ICallString url, Hash128& hash, ScriptingExceptionRecord& exception);
    // One record per known cache, in the manager's order; empty, never null.
    ScriptingArrayPtr GetIndex(ScriptingExceptionRecord& exception);
    void SetExpirationDelay(int seconds, ScriptingExceptionRecord& exception);

    ScriptingArrayPtr GetCrashReports(ScriptingExceptionRecord& exception);
    void GetCrashReportData(ICallString id, double& secondsSinceUnixEpoch, ScriptingStringPtr* text, ScriptingExceptionRecord& exception);

    // A null or destroyed texture counts as none.
    void SetCursor(ScriptingObjectOfType<Texture2D> texture, Vector2f& hotspot, int mode, ScriptingExceptionRecord& exception);
    bool GetCursorVisible(ScriptingExceptionRecord& exception);
    void SetCursorVisible(bool visible, ScriptingExceptionRecord& exception);
    int GetCursorLockState(ScriptingExceptionRecord& exception);
    void SetCursorLockState(int mode, ScriptingExceptionRecord& exception);
}
