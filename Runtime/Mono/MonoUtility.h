#pragma once
// Strings between the engine (UTF-8) and the managed runtime (UTF-16).
// A null managed string converts to an empty text. Any thread attached to
// the runtime may call these.
#include <string>
#include "Runtime/Scripting/ScriptingTypes.h"

std::string scripting_cpp_string_for(ScriptingStringPtr string);
ScriptingStringPtr scripting_string_new(const char* text, unsigned length);
