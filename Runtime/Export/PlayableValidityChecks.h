#pragma once
// The guards every script-API function taking a playable handle runs first:
// a bad handle becomes the script exception that says what is wrong, so the
// functions behind them only see live playables. The checks run in order
// (never made, null, deleted); the first that fails decides the exception.
// Raising functions do not return; call them from script-API entry points.
#include "Runtime/Director/Core/PlayableHandleChecks.h"

// True, or raises the failure's exception.
bool PlayableValidityChecks(const HPlayable& handle);
bool ParameterValidityChecks(const HPlayable& handle, bool allowNull);
