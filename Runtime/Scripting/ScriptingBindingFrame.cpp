/*
 * Does the out-of-line work around a native script call: recording and raising exceptions,
 * settling class tests that the inline compares could not, and creating native objects for new
 * managed ones. What a body records ends up in SetV, and Raise later turns the stored kind and
 * text into a managed exception. A class that passes the slow test is written to the slot the
 * inline compares read. Creation runs produce, set up, the script's arguments, then finish, with
 * one setup value for both set up and finish.
 */
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingRenderBuffer.h"

void ScriptingBindingReport(const char* generatedFile, int line, int mode, int instanceID, const char* format, ...)
{
    // Longer text is cut to the buffer size less one character and still terminated.
    char message[kScriptingMessageBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    DebugStringToFile(message, 0, generatedFile, line, mode, instanceID);
}

bool ScriptingExceptionRecord::SetV(Kind kind, const char* format, va_list args)
{
    // Null("a") followed by Argument("b") leaves kNull with "a". m_Message has no initial value,
    // so its text counts only once m_Kind is set.
    if (m_Kind != kNone)
        return false;
    m_Kind = kind;
    vsnprintf(m_Message, sizeof(m_Message), format, args);
    return false;
}

bool ScriptingExceptionRecord::Set(Kind kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SetV(kind, format, args);
    va_end(args);
    return false;
}

// A variadic function cannot hand its `...` on to another, so each member opens its own va_list
// and passes that to SetV.
#define KORVI_RECORD_EXCEPTION(NAME, KIND) \
    bool ScriptingExceptionRecord::NAME(const char* format, ...) \
    { \
        va_list args; \
        va_start(args, format); \
        SetV(KIND, format, args); \
        va_end(args); \
        return false; \
    }
KORVI_RECORD_EXCEPTION(Null, kNull)
KORVI_RECORD_EXCEPTION(Argument, kArgument)
KORVI_RECORD_EXCEPTION(OutOfRange, kOutOfRange)
KORVI_RECORD_EXCEPTION(InvalidOperation, kInvalidOperation)
KORVI_RECORD_EXCEPTION(NotImplemented, kNotImplemented)
KORVI_RECORD_EXCEPTION(InvalidCast, kInvalidCast)
KORVI_RECORD_EXCEPTION(Security, kSecurity)
KORVI_RECORD_EXCEPTION(Korvi, kKorvi)
#undef KORVI_RECORD_EXCEPTION

void ScriptingExceptionRecord::Raise() const
{
    // The cases after kNone have no break: each depends on its call not returning.
    switch (m_Kind)
    {
        case kNone: break;
        case kNullObject: Scripting::RaiseNullExceptionObject(nullptr);
        // The text is already formatted, so it goes in as data: Null("%d%%", 50) stores "50%",
        // whose sign must not be read as a conversion.
        case kNull: Scripting::RaiseNullException("%s", m_Message);
        case kGetRef: Scripting::RaiseNullException("GetRef");
        case kArgument: Scripting::RaiseArgumentException("%s", m_Message);
        case kArgumentNull: Scripting::RaiseArgumentNullException(m_Message);
        case kOutOfRange: Scripting::RaiseOutOfRangeException("%s", m_Message);
        case kInvalidOperation: Scripting::RaiseInvalidOperationException("%s", m_Message);
        case kNotImplemented: Scripting::RaiseNotImplementedException("%s", m_Message);
        case kInvalidCast: Scripting::RaiseInvalidCastException("%s", m_Message);
        case kSecurity: Scripting::RaiseSecurityException("%s", m_Message);
        case kKorvi: Scripting::RaiseMonoException("%s", m_Message);
    }
    // Only reached through RaiseIfSet, which tests for a record first.
    abort();
}

void ScriptingBindingFrameDetail::RaiseWrongClass(const Object* object, int expectedClassID)
{
    Scripting::RaiseInvalidCastException("The object is a %s, not a %s.", Object::ClassIDToString(object->GetClassID()),
                                         Object::ClassIDToString(expectedClassID));
}

bool ScriptingBindingFrameDetail::IsDerivedFromRemembering(int classID, int expectedClassID, std::atomic<int>& passed)
{
    if (!Object::IsDerivedFromClassID(classID, expectedClassID))
        return false;
    // One slot per expected class: after subclass 8 passes, the next 8 matches inline, until a
    // passing 9 replaces it. Relaxed order is enough because the ID guards no other data.
    passed.store(classID, std::memory_order_relaxed);
    return true;
}

Object* ScriptingBindingFrameDetail::DerivedOrRaise(Object* object, int expectedClassID, std::atomic<int>& passed)
{
    // GetReference has already made the two cheap compares, so only the range test is left.
    if (!IsDerivedFromRemembering(object->GetClassID(), expectedClassID, passed))
        RaiseWrongClass(object, expectedClassID);
    return object;
}

Object* ScriptingBindingFrameDetail::ProduceScriptCreatedObject(int classID)
{
    return Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
}

void ScriptingBindingFrameDetail::SetUpScriptCreatedObject(Object& object, ScriptCreatedObjectSetup setup)
{
    if (setup == kScriptCreatedSmartReset)
        SmartResetObject(object);
    else
        object.Reset();
}

void ScriptingBindingFrameDetail::FinishScriptCreatedObject(ScriptingObjectPtr self, Object& object, ScriptCreatedObjectSetup setup)
{
    Scripting::ConnectScriptingWrapperToObject(self, &object);
    // The smart reset path has already awakened the object. Here awake comes last, so it sees the
    // script's arguments and the bound wrapper.
    if (setup == kScriptCreatedResetThenAwake)
        object.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}
