/*
 * Calls managed methods from native code and decides what becomes of the exceptions they throw.
 * ScriptingArguments collects the values in the pointer form the runtime expects, and
 * ScriptingInvocation joins them with a method and a target. Both it and the static call helpers
 * go through mono_runtime_invoke_profiled, which checks that the thread is attached and adds a
 * profiler sample when one is being recorded. An exception is either handed to the caller through
 * a slot or logged through Scripting::LogException, and the call then yields null.
 */
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Profiler/ScriptingProfiler.h"
#include "Runtime/Profiler/Profiler.h"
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

    // Whoever supplies an exception slot deals with the exception; without one it is logged here.
    // The result is null in both cases, so a caller that must tell a failure from a method
    // returning null has to pass a slot.
    ScriptingObjectPtr InvokeStatic(MonoMethod* method, void** arguments, ScriptingExceptionPtr* exception)
    {
        ScriptingExceptionPtr local = nullptr;
        // The runtime is given a slot even when the caller has none. With a null slot the
        // exception would unwind through the native frames instead of being stored.
        ScriptingExceptionPtr* target = exception != nullptr ? exception : &local;
        *target = nullptr;
        ScriptingObjectPtr result = mono_runtime_invoke_profiled(method, nullptr, arguments, target);
        if (*target == nullptr)
            return result;
        if (exception == nullptr)
            Scripting::LogException(*target, 0);
        return nullptr;
    }
}

// Each is a function of its own that the compiler may not inline: the empty
// statement that claims d8-d15 makes it save them on entry and restore them
// on return, after the runtime's call, which is what hands the caller its
// own values back. (Inlined, the caller could keep a value in one of them
// across the runtime's call.)
#if defined(__arm__)
#define KORVI_RESTORE_CALLEE_SAVED_FLOAT_REGISTERS() \
    __asm__ volatile("" ::: "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15")
#else
// The other targets' callee-saved registers are restored by the runtime's unwinder.
#define KORVI_RESTORE_CALLEE_SAVED_FLOAT_REGISTERS() do {} while (0)
#endif

__attribute__((noinline)) MonoObject* InvokeManagedMethod(MonoMethod* method, void* object, void** arguments, MonoObject** exception)
{
    MonoObject* result = mono_runtime_invoke(method, object, arguments, exception);
    KORVI_RESTORE_CALLEE_SAVED_FLOAT_REGISTERS();
    return result;
}

// Takes the arguments as a managed array, in which value types are boxed, where
// InvokeManagedMethod takes an array of native pointers.
__attribute__((noinline)) MonoObject* InvokeManagedMethodArray(MonoMethod* method, void* object, MonoArray* arguments, MonoObject** exception)
{
    MonoObject* result = mono_runtime_invoke_array(method, object, arguments, exception);
    KORVI_RESTORE_CALLEE_SAVED_FLOAT_REGISTERS();
    return result;
}

// Runs the parameterless constructor on an object that is already allocated. There is no exception
// slot, so an exception from the constructor is not reported back to the caller.
__attribute__((noinline)) void InitManagedObject(MonoObject* object)
{
    mono_runtime_object_init(object);
    KORVI_RESTORE_CALLEE_SAVED_FLOAT_REGISTERS();
}

namespace
{
    // Set on the threads the engine itself attached (and on the one that made
    // the domain): calls from them need not ask the runtime first. Any other
    // thread is asked, so one the runtime attached on its own still calls.
    __thread bool t_KnownAttached __attribute__((visibility("hidden"))) = false;
}

// Changes the flag of the calling thread alone, so it has to be called on the thread being
// attached or detached. A flag left true after detaching would make later calls skip the check for
// a domain.
void scripting_set_thread_known_attached(bool attached)
{
    t_KnownAttached = attached;
}

// Null can mean a void method, a null result, an exception or a thread that is not attached.
ScriptingObjectPtr mono_runtime_invoke_profiled(MonoMethod* method, ScriptingObjectPtr object, void** arguments,
                                                ScriptingExceptionPtr* exception, ScriptingClassPtr profilerClass)
{
    // The domain is per thread and set only on attached threads: one
    // thread-local load, cheaper than asking for the thread object.
    if (!t_KnownAttached && mono_domain_get() == nullptr)
    {
        // The exception slot is not written on this path, so callers must clear it beforehand, as
        // InvokeStatic and ScriptingInvocation::Invoke do.
        DebugStringToFile("Thread is not attached to scripting runtime", 0, __FILE__, __LINE__, kNotAttachedMode);
        return nullptr;
    }
    // Not recording on this thread (the common case): straight to the runtime,
    // without the profiler's marker lookup.
    const ProfilerThreadState* recording = t_ProfilerThread;
    // The state pointer is null on a thread that has no profiler state, so it is tested before the
    // active flag.
    if (recording == nullptr || !recording->m_Active)
        return InvokeManagedMethod(method, object, arguments, reinterpret_cast<MonoObject**>(exception));
    const int sample = mono_profiler_begin(method, profilerClass, nullptr, object);
    // With a slot supplied, an exception is stored and control still comes back here, so the
    // sample that was begun is also ended.
    ScriptingObjectPtr result = InvokeManagedMethod(method, object, arguments, reinterpret_cast<MonoObject**>(exception));
    mono_profiler_end(sample);
    return result;
}

// Arguments.

ScriptingArguments::ScriptingArguments() : count(0), overflowed(false)
{
    memset(values, 0, sizeof(values));
    memset(arguments, 0, sizeof(arguments));
    memset(types, 0, sizeof(types));
}

// Reports the overflow once, however many arguments are refused. The flag is not reset here, and
// it later makes Check and Invoke refuse the call.
bool ScriptingArguments::Reserve()
{
    if (count < kMaxScriptingArguments)
        return true;
    if (!overflowed)
        ErrorStringMsg("Too many arguments for a managed call (at most %d)", kMaxScriptingArguments);
    overflowed = true;
    return false;
}

// The runtime wants the address of a value type, so the value is stored in this object and the
// entry points at it. AddInt(7) on an empty list sets values[0].intValue to 7, arguments[0] to
// &values[0] and count to 1. The entries point into this object, so a memberwise copy would still
// refer to the values of its source.
bool ScriptingArguments::AddValue(int type, const Value& value)
{
    if (!Reserve())
        return false;
    values[count] = value;
    arguments[count] = &values[count];
    types[count++] = type;
    return true;
}

// References and structs are passed as the pointer itself, with no extra level of address as in
// AddValue. The memory behind it is not copied and must stay valid until the call has been made.
bool ScriptingArguments::AddHandle(int type, void* handle)
{
    if (!Reserve())
        return false;
    values[count].pointer = handle;
    arguments[count] = handle;
    types[count++] = type;
    return true;
}

bool ScriptingArguments::AddBoolean(bool value) { Value v = {}; v.byteValue = value ? 1 : 0; return AddValue(ARGTYPE_BOOLEAN, v); }
bool ScriptingArguments::AddInt(int value) { Value v = {}; v.intValue = value; return AddValue(ARGTYPE_INT, v); }
bool ScriptingArguments::AddEnum(int value) { Value v = {}; v.intValue = value; return AddValue(ARGTYPE_ENUM, v); }
bool ScriptingArguments::AddFloat(float value) { Value v = {}; v.floatValue = value; return AddValue(ARGTYPE_FLOAT, v); }
bool ScriptingArguments::AddInt64(int64_t value) { Value v = {}; v.int64Value = value; return AddValue(ARGTYPE_INT64, v); }
// An IntPtr is a value type to the runtime, so the pointer is stored as a value and its address is
// passed, unlike the object pointers below.
bool ScriptingArguments::AddIntPtr(void* pointer) { Value v = {}; v.pointer = pointer; return AddValue(ARGTYPE_POINTER, v); }
// Room is checked before the managed string is created, so a refused argument allocates nothing.
bool ScriptingArguments::AddString(const char* text) { return Reserve() && AddHandle(ARGTYPE_STRING, scripting_string_new(text)); }
bool ScriptingArguments::AddString(ScriptingStringPtr string) { return AddHandle(ARGTYPE_STRING, string); }
bool ScriptingArguments::AddObject(ScriptingObjectPtr object) { return AddHandle(ARGTYPE_OBJECT, object); }
bool ScriptingArguments::AddArray(ScriptingArrayPtr array) { return AddHandle(ARGTYPE_ARRAY, array); }
bool ScriptingArguments::AddStruct(void* data) { return AddHandle(ARGTYPE_STRUCT, data); }

// Drops surplus arguments from the end, so a method may declare fewer parameters than the caller
// offers: three arguments for a method with one parameter leave count at 1. Too few arguments are
// left as they are.
void ScriptingArguments::AdjustArgumentsToMatchMethod(ScriptingMethodMono method)
{
    const int parameters = scripting_method_get_argument_count(method);
    if (parameters < count)
        count = parameters;
}

// The types of arguments added with AddObject are compared with the parameters. Values, strings,
// arrays and structs are matched by number alone, so adding them in the right order and type is up
// to the caller.
bool ScriptingArguments::CheckArgumentsAgainstMethod(ScriptingMethodMono method) const
{
    if (scripting_method_get_argument_count(method) != count)
        return false;
    for (int i = 0; i < count; i++)
    {
        if (types[i] != ARGTYPE_OBJECT)
            continue;
        ScriptingClassPtr parameter = scripting_class_from_type(scripting_method_get_nth_argumenttype(method, i));
        ScriptingObjectPtr argument = static_cast<ScriptingObjectPtr>(arguments[i]);
        // A null reference fits any reference parameter.
        if (argument != nullptr && !scripting_class_has_parent(scripting_object_get_class(argument), parameter))
            return false;
    }
    return true;
}

// Invocations.

ScriptingInvocation::ScriptingInvocation()
    : method(ScriptingMethodMono::Null), object(nullptr), logInstanceID(0), profilerClass(nullptr), profilerMethod(ScriptingMethodMono::Null),
      passObjectToProfiler(true), logException(true), exception(nullptr)
{
}

ScriptingInvocation::ScriptingInvocation(ScriptingMethodMono m) : ScriptingInvocation()
{
    method = m;
}

ScriptingInvocation::ScriptingInvocation(ScriptingObjectPtr target, ScriptingMethodMono m) : ScriptingInvocation()
{
    object = target;
    method = m;
}

ScriptingInvocation::ScriptingInvocation(MonoMethod* m) : ScriptingInvocation()
{
    method = scripting_produce_method_from_backend(m);
}

// With a null target the method stays null too, which Check reports. The -1 asks for the name with
// no particular number of parameters, so overloads are not told apart.
ScriptingInvocation::ScriptingInvocation(ScriptingObjectPtr target, const char* methodName) : ScriptingInvocation()
{
    object = target;
    if (target != nullptr)
        method = scripting_class_get_method_from_name(scripting_object_get_class(target), methodName, -1);
}

ScriptingInvocation::ScriptingInvocation(ScriptingClassPtr klass, const char* methodName) : ScriptingInvocation()
{
    if (klass != nullptr)
        method = scripting_class_get_method_from_name(klass, methodName, -1);
}

ScriptingInvocation::ScriptingInvocation(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName)
    : ScriptingInvocation()
{
    ScriptingClassPtr klass = scripting_class_from_fullname(assemblyName, nameSpace, className);
    method = Scripting::GetMethod(klass, methodName);
}

// The method is tested for null first because the later tests read its fields and name. An
// instance method needs a target and a static one must not have any.
bool ScriptingInvocation::Check()
{
    if (method.IsNull())
    {
        ErrorString("Failed to call function because it was null");
        return false;
    }
    if (method.isInstance && object == nullptr)
    {
        KORVI_LOG_FORMATTED(kError, logInstanceID, "Failed to call instance function %s because the no object was provided",
                            scripting_method_get_name(method));
        return false;
    }
    if (!method.isInstance && object != nullptr)
    {
        KORVI_LOG_FORMATTED(kError, logInstanceID, "Failed to call static function %s because an object was provided",
                            scripting_method_get_name(method));
        return false;
    }
    // A mismatch of arguments returns false without a message here; an overflow was already logged
    // when the argument was refused.
    return !arguments.HasOverflowed() && arguments.CheckArgumentsAgainstMethod(method);
}

// For callers that do not need the exception itself: it is still logged when logException is set,
// and stays readable in the exception member.
ScriptingObjectPtr ScriptingInvocation::Invoke()
{
    ScriptingExceptionPtr local = nullptr;
    return Invoke(&local, false);
}

// outException must not be null, since it is cleared before anything else. Apart from the
// overflow, none of the tests in Check are made, so the method and target must already be known to
// fit.
ScriptingObjectPtr ScriptingInvocation::Invoke(ScriptingExceptionPtr* outException, bool)
{
    *outException = nullptr;
    // A refused argument would shift every later one: nothing is called.
    if (arguments.HasOverflowed())
        return nullptr;
    ScriptingObjectPtr result = mono_runtime_invoke_profiled(method.method, object, arguments.InMonoFormat(), outException, profilerClass);
    if (*outException == nullptr)
        return result;
    // Kept in the invocation as well, so the caller can look at it after the call, even with
    // logging turned off.
    exception = *outException;
    if (logException)
        Scripting::LogException(*outException, logInstanceID);
    return nullptr;
}

// Null covers both a call that Check refused and one that was made and gave null.
ScriptingObjectPtr ScriptingInvocation::InvokeChecked()
{
    return Check() ? Invoke() : nullptr;
}

template<>
ScriptingObjectPtr ScriptingInvocation::Invoke<ScriptingObjectPtr>(ScriptingExceptionPtr* outException, bool convertArguments)
{
    return Invoke(outException, convertArguments);
}

// A managed bool comes back boxed and is one byte wide, so a single byte is read. An exception or
// a null result reads as false; outException tells a failure from a real false.
template<>
bool ScriptingInvocation::Invoke<bool>(ScriptingExceptionPtr* outException, bool convertArguments)
{
    ScriptingObjectPtr result = Invoke(outException, convertArguments);
    if (*outException != nullptr || result == nullptr)
        return false;
    return *static_cast<uint8_t*>(mono_object_unbox(result)) != 0;
}

// The method must return a 32-bit integer, because the boxed bytes are read as they are, without a
// type check or conversion. An exception or a null result gives 0.
template<>
int ScriptingInvocation::Invoke<int>(ScriptingExceptionPtr* outException, bool convertArguments)
{
    ScriptingObjectPtr result = Invoke(outException, convertArguments);
    if (*outException != nullptr || result == nullptr)
        return 0;
    return *static_cast<int32_t*>(mono_object_unbox(result));
}

namespace Scripting
{
    void LogException(ScriptingExceptionPtr exception, int instanceID, const char* prefix)
    {
        // The record must outlive the logging call below, since data takes raw character pointers
        // from its strings. For the same reason the prefix is added before those pointers are
        // taken.
        StackTraceInfo info;
        scripting_stack_trace_info_for(exception, info);
        if (prefix != nullptr)
            info.condition = prefix + info.condition;
        DebugStringToFileData data;
        data.message = info.condition.c_str();
        data.strippedStacktrace = info.strippedStackTrace;
        data.stacktrace = info.stackTrace;
        data.errorNum = info.errorNum;
        data.file = info.file.c_str();
        data.line = info.line;
        data.mode = kLogExceptionMode;
        data.instanceID = instanceID;
        DebugStringToFilePostprocessedStacktrace(data);
    }

    // A constructor that throws is logged and not passed on, so the caller sees just the object
    // pointer it gets back.
    ScriptingObjectPtr RuntimeCreateAndInitObjectLogException(ScriptingClassPtr klass)
    {
        ScriptingExceptionPtr exception = nullptr;
        ScriptingObjectPtr object = scripting_object_new_and_invoke_default_constructor(klass, &exception);
        if (exception != nullptr)
            LogException(exception, 0);
        return object;
    }
}

ScriptingObjectPtr CallStaticMonoMethod(ScriptingClassPtr klass, const char* methodName, void** arguments, ScriptingExceptionPtr* exception)
{
    // A count of -1 accepts any number of parameters, so the arguments array must fit whichever
    // overload the lookup returns.
    MonoMethod* method = klass != nullptr ? mono_class_get_method_from_name(klass, methodName, -1) : nullptr;
    if (method == nullptr)
    {
        // A failed lookup is logged and leaves the exception slot unwritten. A caller that reads
        // the slot afterwards has to initialize it.
        ErrorStringMsg("Couldn't call method %s in class %s because it wasn't found.", methodName,
                       klass != nullptr ? scripting_class_get_name(klass) : "");
        return nullptr;
    }
    return InvokeStatic(method, arguments, exception);
}

ScriptingObjectPtr CallStaticMonoMethod(const char* className, const char* methodName, void** arguments, ScriptingExceptionPtr* exception)
{
    MonoMethod* method = FindStaticMonoMethod(className, methodName);
    if (method == nullptr)
    {
        ErrorStringMsg("Couldn't call method %s because the class %s or method couldn't be found.", methodName, className);
        return nullptr;
    }
    return InvokeStatic(method, arguments, exception);
}

ScriptingObjectPtr CallStaticMonoMethod(const char* className, const char* nameSpace, const char* methodName, void** arguments,
                                        ScriptingExceptionPtr* exception)
{
    // The order changes here: this function takes the class name before the namespace, while the
    // lookup takes the namespace first. All are plain strings, so the compiler would not notice a
    // swap.
    MonoMethod* method = FindStaticMonoMethod(nameSpace, className, methodName);
    if (method == nullptr)
    {
        if (exception != nullptr)
            ErrorStringMsg("Couldn't call method %s because the class %s couldn't be found.", methodName, className);
        else
            ErrorStringMsg("Couldn't call method %s because the class %s or method couldn't be found.", methodName, className);
        return nullptr;
    }
    return InvokeStatic(method, arguments, exception);
}
