#pragma once
// Raising managed exceptions from native calls.
//
// Every Raise* function throws into the managed code that called the current
// native call and never returns. The throw unwinds native frames without
// running destructors, so the caller must own nothing when it raises: no
// lock, no string or array on the heap. Messages are formatted with printf
// rules.
#include "Runtime/Scripting/ScriptingTypes.h"

#define KORVI_RAISE_FORMAT __attribute__((format(printf, 1, 2), noreturn))

namespace Scripting
{
    void RaiseArgumentException(const char* format, ...) KORVI_RAISE_FORMAT;
    void RaiseArgumentNullException(const char* parameterName) __attribute__((noreturn));
}
