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

// Every managed call of the engine goes through here (profiler samples hook in).
ScriptingObjectPtr mono_runtime_invoke_profiled(MonoMethod* method, ScriptingObjectPtr object, void** arguments,
                                                ScriptingExceptionPtr* exception);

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
    bool AddBoolean(bool value);
    bool AddInt(int value);
    bool AddFloat(float value);
    bool AddInt64(int64_t value);
    bool AddString(const char* text);
    bool AddObject(ScriptingObjectPtr object);
    bool AddStruct(void* pointer);
    bool AddPointer(void* pointer);
    void** InMonoFormat() { return m_Count > 0 ? m_Arguments : nullptr; }
    int GetCount() const { return m_Count; }
    int GetTypeAt(int index) const { return m_Types[index]; }
    bool GetBooleanAt(int index) const { return m_Values[index].byteValue == 1; }
    // Overflowed: an argument beyond the limit was refused.
    bool HasOverflowed() const { return m_Overflowed; }

    // Each slot is one 8-byte value; m_Arguments points into them (or at the
    // object for reference kinds).
    union Value
    {
        uint8_t byteValue;
        int32_t intValue;
        float floatValue;
        int64_t int64Value;
        void* pointer;
    };
    Value m_Values[kMaxScriptingArguments];
    void* m_Arguments[kMaxScriptingArguments];
    int m_Types[kMaxScriptingArguments];
    int m_Count;
    bool m_Overflowed;

private:
    bool Reserve();
};

class ScriptingInvocation
{
public:
    ScriptingInvocation();
    explicit ScriptingInvocation(ScriptingMethodMono method);
    ScriptingInvocation(const char* nameSpace, const char* className, const char* methodName);

    ScriptingMethodMono method;
    ScriptingObjectPtr object;
    ScriptingClassPtr classContextForProfiler;
    ScriptingArguments arguments;
    // Logged exceptions carry this instance ID.
    int logInstanceID;
    bool logException;

    // Checks method, object and arguments; logs what is wrong.
    bool Check();
    // Invoke: exceptions are logged (unless logException is false) and
    // stored in *exception when given; the result is the boxed return value
    // or null (also null on a throw).
    ScriptingObjectPtr Invoke();
    ScriptingObjectPtr Invoke(ScriptingExceptionPtr* exception);
    ScriptingObjectPtr InvokeChecked(ScriptingExceptionPtr* exception);
    // Unboxed results: false / 0 on a throw or a null result.
    bool InvokeBool();
    int InvokeInt();
};

namespace Scripting
{
    // One log entry (mode 0x20104) with the exception's message, stack trace,
    // file and line; prefix is prepended as is.
    void LogException(ScriptingExceptionPtr exception, int instanceID, const std::string& prefix = std::string());
}

// Static calls by name in the engine namespaces; logs when not found.
ScriptingObjectPtr CallStaticMonoMethod(const char* className, const char* methodName, void** arguments = nullptr,
                                        ScriptingExceptionPtr* exception = nullptr);
ScriptingObjectPtr CallStaticMonoMethod(const char* nameSpace, const char* className, const char* methodName,
                                        void** arguments, ScriptingExceptionPtr* exception);
