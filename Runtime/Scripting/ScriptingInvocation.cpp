#include "Runtime/Scripting/ScriptingInvocation.h"
#include <cstring>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const int kLogExceptionMode = kScriptingException | kScriptingError | kLog;
    const int kNotAttachedMode = kDontExtractStacktrace | kError;
}

ScriptingObjectPtr mono_runtime_invoke_profiled(MonoMethod* method, ScriptingObjectPtr object, void** arguments,
                                                ScriptingExceptionPtr* exception)
{
    return mono_runtime_invoke(method, object, arguments, reinterpret_cast<MonoObject**>(exception));
}

ScriptingArguments::ScriptingArguments() : m_Count(0), m_Overflowed(false)
{
    memset(m_Values, 0, sizeof(m_Values));
}

bool ScriptingArguments::Reserve()
{
    if (m_Count < kMaxScriptingArguments)
        return true;
    if (!m_Overflowed)
        ErrorStringMsg("Too many arguments for a managed call (at most %d)", kMaxScriptingArguments);
    m_Overflowed = true;
    return false;
}

#define KORVI_ADD_VALUE(TYPE, MEMBER, VALUE) \
    if (!Reserve()) return false; \
    m_Values[m_Count].MEMBER = VALUE; m_Arguments[m_Count] = &m_Values[m_Count]; m_Types[m_Count++] = TYPE; return true

bool ScriptingArguments::AddBoolean(bool value) { KORVI_ADD_VALUE(ARGTYPE_BOOLEAN, byteValue, value ? 1 : 0); }
bool ScriptingArguments::AddInt(int value) { KORVI_ADD_VALUE(ARGTYPE_INT, intValue, value); }
bool ScriptingArguments::AddFloat(float value) { KORVI_ADD_VALUE(ARGTYPE_FLOAT, floatValue, value); }
bool ScriptingArguments::AddInt64(int64_t value) { KORVI_ADD_VALUE(ARGTYPE_INT64, int64Value, value); }
bool ScriptingArguments::AddStruct(void* pointer) { if (!Reserve()) return false; m_Values[m_Count].pointer = pointer; m_Arguments[m_Count] = pointer; m_Types[m_Count++] = ARGTYPE_STRUCT; return true; }
bool ScriptingArguments::AddPointer(void* pointer) { KORVI_ADD_VALUE(ARGTYPE_POINTER, pointer, pointer); }

bool ScriptingArguments::AddObject(ScriptingObjectPtr object)
{
    if (!Reserve())
        return false;
    m_Values[m_Count].pointer = object;
    m_Arguments[m_Count] = object;
    m_Types[m_Count++] = ARGTYPE_OBJECT;
    return true;
}

bool ScriptingArguments::AddString(const char* text)
{
    if (!Reserve())
        return false;
    MonoString* string = MonoStringNew(text);
    m_Values[m_Count].pointer = string;
    m_Arguments[m_Count] = string;
    m_Types[m_Count++] = ARGTYPE_STRING;
    return true;
}

ScriptingInvocation::ScriptingInvocation()
    : method(ScriptingMethodMono::Null), object(nullptr), classContextForProfiler(nullptr), logInstanceID(0), logException(true)
{
}

ScriptingInvocation::ScriptingInvocation(ScriptingMethodMono m) : ScriptingInvocation()
{
    method = m;
}

ScriptingInvocation::ScriptingInvocation(const char* nameSpace, const char* className, const char* methodName) : ScriptingInvocation()
{
    MonoManager* manager = GetMonoManagerPtr();
    MonoClass* klass = manager != nullptr ? manager->GetMonoClass(className, nameSpace) : nullptr;
    if (klass == nullptr)
    {
        ErrorStringMsg("Couldn't call method %s because the class %s couldn't be found.", methodName, className);
        return;
    }
    method = scripting_class_get_method_from_name(klass, methodName, -1);
    if (method.IsNull())
        ErrorStringMsg("Couldn't call method %s in class %s because it wasn't found.", methodName, className);
}

bool ScriptingInvocation::Check()
{
    if (method.IsNull())
    {
        ErrorString("Failed to call function because it was null");
        return false;
    }
    if (method.isInstance && object == nullptr)
    {
        ErrorStringMsg("Failed to call instance function %s because the no object was provided", scripting_method_get_name(method));
        return false;
    }
    if (!method.isInstance && object != nullptr)
    {
        ErrorStringMsg("Failed to call static function %s because an object was provided", scripting_method_get_name(method));
        return false;
    }
    if (arguments.HasOverflowed())
        return false;
    return true;
}

ScriptingObjectPtr ScriptingInvocation::Invoke()
{
    ScriptingExceptionPtr exception = nullptr;
    return Invoke(&exception);
}

ScriptingObjectPtr ScriptingInvocation::Invoke(ScriptingExceptionPtr* exception)
{
    *exception = nullptr;
    if (scripting_thread_current() == nullptr)
    {
        DebugStringToFile("Thread is not attached to scripting runtime", 0, __FILE__, __LINE__, kNotAttachedMode);
        return nullptr;
    }
    if (arguments.HasOverflowed())
        return nullptr;
    ScriptingObjectPtr result = mono_runtime_invoke_profiled(method.method, object, arguments.InMonoFormat(), exception);
    if (*exception != nullptr)
    {
        if (logException)
            Scripting::LogException(*exception, logInstanceID);
        return nullptr;
    }
    return result;
}

ScriptingObjectPtr ScriptingInvocation::InvokeChecked(ScriptingExceptionPtr* exception)
{
    *exception = nullptr;
    if (!Check())
        return nullptr;
    return Invoke(exception);
}

bool ScriptingInvocation::InvokeBool()
{
    ScriptingObjectPtr result = Invoke();
    return result != nullptr && *static_cast<mono_bool*>(mono_object_unbox(result)) != 0;
}

int ScriptingInvocation::InvokeInt()
{
    ScriptingObjectPtr result = Invoke();
    return result != nullptr ? *static_cast<int32_t*>(mono_object_unbox(result)) : 0;
}

namespace Scripting
{
    void LogException(ScriptingExceptionPtr exception, int instanceID, const std::string& prefix)
    {
        StackTraceInfo info;
        scripting_stack_trace_info_for(exception, info);
        if (info.condition.empty())
            info.condition = SimpleGetExceptionString(exception);
        const std::string message = prefix + info.condition;
        DebugStringToFileData data;
        data.message = message.c_str();
        data.strippedStacktrace = info.strippedStackTrace;
        data.stacktrace = info.stackTrace;
        data.errorNum = info.errorNum;
        data.file = info.file.c_str();
        data.line = info.line;
        data.mode = kLogExceptionMode;
        data.instanceID = instanceID;
        DebugStringToFilePostprocessedStacktrace(data);
    }
}

ScriptingObjectPtr CallStaticMonoMethod(const char* className, const char* methodName, void** arguments, ScriptingExceptionPtr* exception)
{
    return CallStaticMonoMethod("KorviEngine", className, methodName, arguments, exception);
}

ScriptingObjectPtr CallStaticMonoMethod(const char* nameSpace, const char* className, const char* methodName, void** arguments,
                                        ScriptingExceptionPtr* exception)
{
    MonoManager* manager = GetMonoManagerPtr();
    MonoClass* klass = manager != nullptr ? manager->GetMonoClass(className, nameSpace) : nullptr;
    MonoMethod* method = klass != nullptr ? mono_class_get_method_from_name(klass, methodName, -1) : nullptr;
    if (method == nullptr)
    {
        ErrorStringMsg("Couldn't call method %s because the class %s or method couldn't be found.", methodName, className);
        return nullptr;
    }
    ScriptingExceptionPtr local = nullptr;
    ScriptingExceptionPtr* target = exception != nullptr ? exception : &local;
    ScriptingObjectPtr result = mono_runtime_invoke_profiled(method, nullptr, arguments, target);
    if (*target != nullptr)
    {
        if (exception == nullptr)
            Scripting::LogException(*target, 0);
        return nullptr;
    }
    return result;
}
