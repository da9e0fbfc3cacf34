/*
 * Builds managed exceptions and throws them from native code, and turns a caught one into text,
 * file and line for the log. The raising functions end in Throw, mostly by way of RaiseFromImage,
 * which formats the message and creates the exception from a class name. In the other direction,
 * scripting_stack_trace_info_for has managed code extract the message and trace, strips the trace,
 * and then parses the first source position out of it.
 */
#include "Runtime/Scripting/ScriptingExceptions.h"
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
    __attribute__((noreturn)) void Throw(MonoException* exception)
    {
        // The throw skips every native destructor between here and managed
        // code: a held creation lock would never be released.
        assert(!IsObjectCreationLockedByCurrentThread() && "managed exception raised while the object-creation lock is held");
        mono_raise_exception(exception);
        // Keeps the noreturn promise: callers have no code prepared for control coming back.
        abort();
    }

    // The message is built in a stack buffer because the throw runs no destructors and a heap
    // string would leak. vsnprintf cuts long text and still terminates it. The managed exception
    // holds its own copy, so the buffer may vanish with the frame.
    __attribute__((noreturn)) void RaiseFromImage(MonoImage* image, const char* nameSpace, const char* className, const char* format, va_list args)
    {
        char message[kScriptingMessageBufferSize];
        vsnprintf(message, sizeof(message), format, args);
        Throw(mono_exception_from_name_msg(image, nameSpace, className, message));
    }
}

// Works only inside a variadic function whose last named parameter is called format, because
// va_start refers to it by that name.
#define KORVI_RAISE_SYSTEM(NAMESPACE, CLASS) \
    do { va_list args; va_start(args, format); RaiseFromImage(mono_get_corlib(), NAMESPACE, CLASS, format, args); } while (0)

namespace Scripting
{
    void RaiseMonoException(const char* format, ...)
    {
        MonoManager* manager = GetMonoManagerPtr();
        MonoImage* engine = manager != nullptr ? manager->GetEngineImage() : nullptr;
        va_list args;
        va_start(args, format);
        // Before the engine assembly is loaded its exception class cannot be created, so the base
        // System.Exception is thrown in its place.
        if (engine == nullptr)
            RaiseFromImage(mono_get_corlib(), "System", "Exception", format, args);
        RaiseFromImage(engine, "KorviEngine", "KorviException", format, args);
    }

    void RaiseNullException(const char* format, ...) { KORVI_RAISE_SYSTEM("System", "NullReferenceException"); }
    void RaiseNullExceptionObject(ScriptingObjectPtr) { RaiseNullException("%s", ""); }
    void RaiseArgumentException(const char* format, ...) { KORVI_RAISE_SYSTEM("System", "ArgumentException"); }
    // Takes the name of the offending parameter, not a message; the runtime words the message
    // itself.
    void RaiseArgumentNullException(const char* parameterName) { Throw(mono_get_exception_argument_null(parameterName)); }
    void RaiseOutOfRangeException(const char* format, ...) { KORVI_RAISE_SYSTEM("System", "IndexOutOfRangeException"); }
    void RaiseInvalidOperationException(const char* format, ...) { KORVI_RAISE_SYSTEM("System", "InvalidOperationException"); }
    void RaiseNotImplementedException(const char* format, ...) { KORVI_RAISE_SYSTEM("System", "NotImplementedException"); }
    void RaiseInvalidCastException(const char* format, ...) { KORVI_RAISE_SYSTEM("System", "InvalidCastException"); }
    void RaiseSecurityException(const char* format, ...) { KORVI_RAISE_SYSTEM("System.Security", "SecurityException"); }

    // The class is looked up in the core library, so nameSpace and className must name an
    // exception defined there.
    void RaiseManagedException(const char* nameSpace, const char* className, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        RaiseFromImage(mono_get_corlib(), nameSpace, className, format, args);
    }
}

// Throws an exception object that already exists. The rules for the Raise functions hold here too:
// no native destructor between here and managed code will run.
void scripting_raise_exception(ScriptingExceptionPtr exception)
{
    Throw(exception);
}

bool ExtractLineAndPath(const std::string& stackTrace, int& position, int& line, std::string& file)
{
    static const char kFrameStart[] = "(at ";
    // A negative position counts as 0, so a loop over frames must stop on -1; calling again with
    // it would start over from the first frame.
    const size_t start = stackTrace.find(kFrameStart, static_cast<size_t>(position < 0 ? 0 : position));
    if (start == std::string::npos)
    {
        position = -1;
        return false;
    }
    position = static_cast<int>(start + sizeof(kFrameStart) - 1);
    const size_t colon = stackTrace.find(':', static_cast<size_t>(position));
    // Without a colon, file and line keep the caller's values.
    if (colon == std::string::npos)
        return false;
    file = stackTrace.substr(static_cast<size_t>(position), colon - static_cast<size_t>(position));
    for (char& c : file)
        if (c == '\\')
            c = '/';
    // atoi stops at the first character that is not a digit, here the closing bracket of the
    // frame.
    line = atoi(stackTrace.c_str() + colon + 1);
    position = static_cast<int>(colon);
    return true;
}

// The outcome shows in line and file alone. They are untouched when nothing is found, so callers
// must preset them, as scripting_stack_trace_info_for does with -1 and an empty string.
bool ExceptionToLineAndPath(const std::string& stackTrace, int& line, std::string& file)
{
    if (!FileSystemIsMounted())
        return false;
    int position = 0;
    int foundLine = 0;
    std::string foundFile;
    if (ExtractLineAndPath(stackTrace, position, foundLine, foundFile))
    {
        line = foundLine;
        file = foundFile;
    }
    return false;
}

bool IsAbsoluteFilePathSafe(const std::string& path)
{
    return !path.empty() && path.find(':') != std::string::npos;
}

std::string SimpleGetExceptionString(ScriptingExceptionPtr exception)
{
    if (exception == nullptr)
        return std::string();
    MonoClass* klass = mono_object_get_class(reinterpret_cast<MonoObject*>(exception));
    if (klass == nullptr)
        return std::string();
    MonoMethod* toString = mono_class_get_method_from_name(mono_get_object_class(), "ToString", 0);
    // The method is looked up on System.Object and then resolved against the exception's own
    // class, so an override of ToString is the one that runs.
    MonoMethod* method = mono_object_get_virtual_method(reinterpret_cast<MonoObject*>(exception), toString);
    MonoException* inner = nullptr;
    MonoObject* result = mono_runtime_invoke_profiled(method, reinterpret_cast<MonoObject*>(exception), nullptr, &inner);
    // A ToString that throws gives an empty string; the second exception is dropped, not reported.
    if (result == nullptr || inner != nullptr)
        return std::string();
    return MonoStringToCpp(reinterpret_cast<MonoString*>(result));
}

void scripting_stack_trace_info_for(ScriptingExceptionPtr exception, StackTraceInfo& info)
{
    MonoString* message = nullptr;
    MonoString* stackTrace = nullptr;
    MonoManager* manager = GetMonoManagerPtr();
    MonoMethod* extract = manager != nullptr ? manager->GetStackTraceUtilityMethod("ExtractStringFromExceptionInternal") : nullptr;
    if (extract != nullptr)
    {
        // The last two entries are addresses because the managed method returns the message and
        // the trace through out parameters.
        void* arguments[3] = {exception, &message, &stackTrace};
        MonoObject* second = nullptr;
        InvokeManagedMethod(extract, nullptr, arguments, &second);
        // When the extraction itself throws, that is logged and info is left as the caller passed
        // it, so callers should hand in a fresh record.
        if (second != nullptr)
        {
            std::string text = "Couldn't extract exception string from exception (another exception of class '";
            text += mono_class_get_name(mono_object_get_class(second));
            text += "' was thrown while processing the stack trace)";
            ErrorString(text.c_str());
            return;
        }
    }
    const std::string condition = MonoStringToCpp(message);
    const std::string raw = MonoStringToCpp(stackTrace);
    std::string stripped;
    std::string file;
    int line = -1;
    if (!raw.empty())
    {
        PostprocessStacktrace(raw.c_str(), stripped);
        // Parses the stripped trace, so the reported position is that of the first frame that
        // survives the stripping.
        ExceptionToLineAndPath(stripped, line, file);
    }
    info.condition = condition;
    info.strippedStackTrace = stripped;
    info.stackTrace = raw;
    info.errorNum = 0;
    info.file = file;
    info.line = line;
}
