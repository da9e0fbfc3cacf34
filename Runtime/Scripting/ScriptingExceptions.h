#pragma once
// Raising managed exceptions from native calls, and reading the stack trace
// of a managed exception.
//
// Every Raise* function throws into the managed code that called the current
// native call and never returns. The throw unwinds native frames without
// running destructors, so the caller must own nothing when it raises: no
// lock (debug builds abort when the object-creation lock is held), no
// string or array on the heap. Valid only on a thread that entered the
// current native call from managed code. Messages are formatted with printf
// rules and cut to kScriptingMessageBufferSize bytes.
#include <string>
#include "Runtime/Scripting/ScriptingTypes.h"

#define KORVI_RAISE_FORMAT __attribute__((format(printf, 1, 2), noreturn))

namespace Scripting
{
    // KorviEngine.KorviException from the engine assembly.
    void RaiseMonoException(const char* format, ...) KORVI_RAISE_FORMAT;
    void RaiseNullException(const char* format, ...) KORVI_RAISE_FORMAT;
    void RaiseNullExceptionObject(ScriptingObjectPtr wrapper) __attribute__((noreturn));
    void RaiseArgumentException(const char* format, ...) KORVI_RAISE_FORMAT;
    void RaiseArgumentNullException(const char* parameterName) __attribute__((noreturn));
    void RaiseOutOfRangeException(const char* format, ...) KORVI_RAISE_FORMAT;
    void RaiseInvalidOperationException(const char* format, ...) KORVI_RAISE_FORMAT;
    void RaiseNotImplementedException(const char* format, ...) KORVI_RAISE_FORMAT;
    void RaiseInvalidCastException(const char* format, ...) KORVI_RAISE_FORMAT;
    void RaiseSecurityException(const char* format, ...) KORVI_RAISE_FORMAT;
    void RaiseManagedException(const char* nameSpace, const char* className, const char* format, ...)
        __attribute__((format(printf, 3, 4), noreturn));
    template<class T>
    T* RaiseIfNull(T* value)
    {
        if (value == nullptr)
            RaiseNullException("(null)");
        return value;
    }
}
void scripting_raise_exception(ScriptingExceptionPtr exception) __attribute__((noreturn));

// The stack-trace record of one managed exception.
struct StackTraceInfo
{
    std::string condition;
    std::string strippedStackTrace;
    std::string stackTrace;
    int errorNum = 0;
    std::string file;
    int line = -1;
};
void scripting_stack_trace_info_for(ScriptingExceptionPtr exception, StackTraceInfo& info);

// One "(at file:line)" frame from position on. position becomes -1 when no
// frame is left, else the index of the ':' ending the file.
bool ExtractLineAndPath(const std::string& stackTrace, int& position, int& line, std::string& file);
// Sets file and line from the first frame (when a file system is mounted);
// returns false in every case.
bool ExceptionToLineAndPath(const std::string& stackTrace, int& line, std::string& file);
bool IsAbsoluteFilePathSafe(const std::string& path);
// The exception's ToString(), or empty.
std::string SimpleGetExceptionString(ScriptingExceptionPtr exception);
