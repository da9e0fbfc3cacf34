#pragma once
// The script API's TV class: how the remotes feed the engine's input, the
// system language, and what the host reports about the device. Those live in
// the TV platform layer, which sits above the engine: it registers its
// functions while it runs (SetTelvoraTVFunctions); without them every query
// answers 0, false or an empty string and every change is refused or does
// nothing. Main thread only (the thunks check).
#include "Runtime/Scripting/ScriptingTypes.h"

struct TelvoraTVFunctions
{
    int (*getTouchPadMode)();
    bool (*setTouchPadMode)(int mode);
    int (*getGestureMode)();
    void (*setGestureMode)(int mode);
    bool (*airMouseConnected)();
    bool (*gestureWorking)();
    int (*getGamePadMode)();
    void (*setGamePadMode)(int mode);
    void (*setSystemLanguage)(int language);
    // The host's device answers; a null string reads as empty.
    int (*serverType)();
    const char* (*timeOnTV)();
    const char* (*uid)();
    const char* (*dUid)();
};
// Null: none registered.
void SetTelvoraTVFunctions(const TelvoraTVFunctions* functions);

namespace TelvoraTVBindings
{
    int GetTouchPadMode();
    bool SetTouchPadMode(int mode);
    int GetGestureMode();
    void SetGestureMode(int mode);
    bool GetAirMouseConnected();
    bool GetGestureWorking();
    int GetGamePadMode();
    void SetGamePadMode(int mode);
    void SetSystemLanguage(int language);
    int GetServerType();
    ScriptingStringPtr GetTimeOnTV();
    ScriptingStringPtr GetUid();
    ScriptingStringPtr GetDUid();
}
