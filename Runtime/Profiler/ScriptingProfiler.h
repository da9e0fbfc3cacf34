#pragma once
// Samples of managed code: every call into managed code through the
// engine's invocation is bracketed by mono_profiler_begin / _end, and the
// managed runtime's collector and allocation events reach the calling
// thread's recorder. Method samples are taken on the main thread only.
#include <string>
#include "Runtime/Scripting/ScriptingTypes.h"

// The sample index, or -1 when nothing was begun (no active main-thread
// recorder). In deep-script mode no sample is begun and the innermost open
// sample's index is returned. klass: the class a coroutine step runs for.
int mono_profiler_begin(MonoMethod* method, ScriptingClassPtr klass, MonoMethod* coroutineMethod, ScriptingObjectPtr instance);
// Ends what the managed code left open, then (outside deep mode) that sample.
void mono_profiler_end(int sampleIndex);

// A method marker's name: "Class.Method()"; for a coroutine step
// "%s.%s() [Coroutine: %s]" of the class it runs for, the part between the
// leading "<" and the first ">" of the iterator's class name (or all of it)
// and the method name. Null stepClass: not a coroutine.
void FormatScriptMethodMarkerName(std::string& out, const char* declaringClass, const char* methodName, const char* stepClass);

// KorviProfiler::InitializeMemoryProfiler (defined here) installs the
// collector and allocation hooks in the managed runtime.
