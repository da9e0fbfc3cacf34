#pragma once
// Managed strings as native code makes and reads them.
//
// Until the managed runtime is embedded a managed string is a block of our
// own under kMemScriptingNativeRuntime: its length and its UTF-16 units with
// a terminating zero. There is no collector, so such a string stays alive
// for the life of the process, as a collected language's string outlives
// every native borrower. Any thread.
#include <cstdint>

#include "Runtime/Scripting/ScriptingTypes.h"

// A new managed string from a zero-terminated UTF-16 text in the current domain.
ScriptingStringPtr MonoStringNewUTF16(const uint16_t* text);
// Units of a managed string; 0 and null for a null string.
int32_t scripting_string_length(ScriptingStringPtr string);
const uint16_t* scripting_string_chars(ScriptingStringPtr string);
