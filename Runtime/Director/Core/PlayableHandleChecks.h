#pragma once
// The checks every script-API function taking a playable handle runs
// first, as results rather than exceptions, so that areas below the
// script API (the animation playables' calls) can run them too: in order
// never made, null, deleted; the first that fails decides. Recording a
// failed result turns it into the script exception it names.
#include "Runtime/Director/Core/HPlayable.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

enum PlayableCheckFailure
{
    kPlayableCheckPassed = 0,
    kPlayableCheckInvalidOperation,
    kPlayableCheckNullReference,
    kPlayableCheckArgument,
    kPlayableCheckArgumentNull
};

struct PlayableCheckResult
{
    PlayableCheckFailure failure;
    const char* message;   // null when passed
};

PlayableCheckResult CheckPlayableValidity(const HPlayable& handle);
PlayableCheckResult CheckParameterValidity(const HPlayable& handle, bool allowNull);

// True when passed; otherwise records the failure's exception.
bool RecordPlayableCheck(const PlayableCheckResult& result, ScriptingExceptionRecord& exception);
