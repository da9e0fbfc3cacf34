#pragma once
// Calling managed methods from native code, with exception logging.
//
// ScriptingArguments holds up to kMaxScriptingArguments values in fixed slots
// (no heap allocation per call); an 11th argument is refused with an error
// and the call then fails its check. Managed references given as arguments
// live on the native stack for the call only, where the collector sees them.
// The calling thread must be attached to the runtime; an unattached thread
// gets "Thread is not attached to scripting runtime" and a null result.
#include <cstdint>
#include <string>
#include "Runtime/Scripting/ScriptingTypes.h"

const int kMaxScriptingArguments = 10;

// The runtime's own entry points into managed code, for every native caller
// of the engine. A managed exception raised from native code (the engine's
// bindings) unwinds the native frames between the throw and the managed
// handler without restoring the registers they saved; on 32-bit ARM that
// leaves the caller's callee-saved floating-point registers (d8-d15) holding
// whatever the binding put there, and a float the caller kept in one across
// the call reads back as garbage. These give them back as the caller had
// them, whatever the managed code did.
MonoObject* InvokeManagedMethod(MonoMethod* method, void* object, void** arguments, MonoObject** exception);
MonoObject* InvokeManagedMethodArray(MonoMethod* method, void* object, MonoArray* arguments, MonoObject** exception);
// Runs the object's parameterless constructor.
void InitManagedObject(MonoObject* object);

// The raw call every managed invocation of the engine goes through (the
// profiler samples hook in here). An unattached thread gets the error
// "Thread is not attached to scripting runtime" and null; *exception is then
// left as it was.
ScriptingObjectPtr mono_runtime_invoke_profiled(MonoMethod* method, ScriptingObjectPtr object, void** arguments,
                                                ScriptingExceptionPtr* exception, ScriptingClassPtr profilerClass = nullptr);
// Marks the calling thread as attached (or no longer) by the engine itself,
// which spares each call from it the runtime's own attachment check.
void scripting_set_thread_known_attached(bool attached);

struct ScriptingArguments
{
    enum ArgType
    {
        ARGTYPE_BOOLEAN = 0,
        ARGTYPE_INT,
        ARGTYPE_FLOAT,
        ARGTYPE_STRING,
        ARGTYPE_OBJECT,
        ARGTYPE_STRUCT,
        ARGTYPE_ARRAY,
        ARGTYPE_ENUM,
        ARGTYPE_INT64,
        ARGTYPE_POINTER
    };

    ScriptingArguments();
    // Each returns false (and adds nothing) once the list is full.
    bool AddBoolean(bool value);
    bool AddInt(int value);
    bool AddEnum(int value);
    bool AddFloat(float value);
    bool AddInt64(int64_t value);
    bool AddIntPtr(void* pointer);
    bool AddString(const char* text);
    bool AddString(const std::string& text) { return AddString(text.c_str()); }
    bool AddString(ScriptingStringPtr string);
    bool AddObject(ScriptingObjectPtr object);
    bool AddArray(ScriptingArrayPtr array);
    // The value type's data, passed by reference as the runtime expects.
    bool AddStruct(void* data);

    bool GetBooleanAt(int index) const { return values[index].byteValue == 1; }
    int GetIntAt(int index) const { return values[index].intValue; }
    int64_t GetInt64At(int index) const { return values[index].int64Value; }
    float GetFloatAt(int index) const { return values[index].floatValue; }
    void* GetIntPtrAt(int index) const { return values[index].pointer; }
    ScriptingStringPtr GetStringAt(int index) const { return static_cast<ScriptingStringPtr>(arguments[index]); }
    ScriptingObjectPtr GetObjectAt(int index) const { return static_cast<ScriptingObjectPtr>(arguments[index]); }
    int GetTypeAt(int index) const { return types[index]; }
    int GetCount() const { return count; }
    void** InMonoFormat() { return count > 0 ? arguments : nullptr; }
    // An argument beyond the limit was refused (the call then fails).
    bool HasOverflowed() const { return overflowed; }

    // Extra arguments beyond the method's parameters are not passed.
    void AdjustArgumentsToMatchMethod(ScriptingMethodMono method);
    // The count matches, and every object argument is of its parameter's class.
    bool CheckArgumentsAgainstMethod(ScriptingMethodMono method) const;

    union Value
    {
        uint8_t byteValue;
        int32_t intValue;
        float floatValue;
        int64_t int64Value;
        void* pointer;
    };
    Value values[kMaxScriptingArguments];
    void* arguments[kMaxScriptingArguments];
    int types[kMaxScriptingArguments];
    int count;
    bool overflowed;

private:
    bool Reserve();
    bool AddValue(int type, const Value& value);
    bool AddHandle(int type, void* handle);
};

// A prepared call on the caller's stack: method, target, arguments, profiler
// context and logging policy. Invoke captures and (by default) logs the
// exception; InvokeChecked checks first.
class ScriptingInvocation
{
public:
    ScriptingInvocation();
    explicit ScriptingInvocation(ScriptingMethodMono method);
    ScriptingInvocation(ScriptingObjectPtr object, ScriptingMethodMono method);
    explicit ScriptingInvocation(MonoMethod* method);
    // The first method of that name on the object's class or a base.
    ScriptingInvocation(ScriptingObjectPtr object, const char* methodName);
    ScriptingInvocation(ScriptingClassPtr klass, const char* methodName);
    ScriptingInvocation(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName);

    ScriptingMethodMono method;
    ScriptingObjectPtr object;
    int logInstanceID;
    ScriptingClassPtr profilerClass;
    ScriptingMethodMono profilerMethod;
    bool passObjectToProfiler;
    bool logException;
    // The exception of the latest invoke (kept after a later success).
    ScriptingExceptionPtr exception;
    ScriptingArguments arguments;

    bool AddObject(ScriptingObjectPtr argument) { return arguments.AddObject(argument); }
    void AdjustArgumentsToMatchMethod() { arguments.AdjustArgumentsToMatchMethod(method); }
    // Method, target and arguments; each failure logged.
    bool Check();
    ScriptingObjectPtr Invoke();
    ScriptingObjectPtr Invoke(ScriptingExceptionPtr* outException, bool convertArguments = false);
    ScriptingObjectPtr InvokeChecked();
    // The unboxed result; false / 0 when the call threw.
    template<class T>
    T Invoke(ScriptingExceptionPtr* outException, bool convertArguments = false);
};

template<> ScriptingObjectPtr ScriptingInvocation::Invoke<ScriptingObjectPtr>(ScriptingExceptionPtr* outException, bool convertArguments);
template<> bool ScriptingInvocation::Invoke<bool>(ScriptingExceptionPtr* outException, bool convertArguments);
template<> int ScriptingInvocation::Invoke<int>(ScriptingExceptionPtr* outException, bool convertArguments);

namespace Scripting
{
    // One log entry (mode 0x20104) with the exception's message, stack trace,
    // file and line; prefix goes right before the message.
    void LogException(ScriptingExceptionPtr exception, int instanceID, const char* prefix = nullptr);
    // A new object with its parameterless constructor run; an exception is
    // logged and the object returned anyway.
    ScriptingObjectPtr RuntimeCreateAndInitObjectLogException(ScriptingClassPtr klass);
}

// Static calls by name; a missing class or method is logged and gives null,
// an exception is logged when no out-parameter takes it.
ScriptingObjectPtr CallStaticMonoMethod(ScriptingClassPtr klass, const char* methodName, void** arguments = nullptr,
                                        ScriptingExceptionPtr* exception = nullptr);
ScriptingObjectPtr CallStaticMonoMethod(const char* className, const char* methodName, void** arguments = nullptr,
                                        ScriptingExceptionPtr* exception = nullptr);
ScriptingObjectPtr CallStaticMonoMethod(const char* className, const char* nameSpace, const char* methodName, void** arguments,
                                        ScriptingExceptionPtr* exception = nullptr);
