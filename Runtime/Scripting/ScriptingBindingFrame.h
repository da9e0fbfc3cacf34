#pragma once
// What every native call of the script API is made of: the generated thunk
// (Tools/BindingGenerator) tests the thread, unwraps its arguments with the
// wrappers below, runs the body, and only then raises what the body
// recorded. Raising unwinds native frames without running destructors, so
// the thunk raises at its outermost frame, after the body's locals are gone;
// a body therefore never raises itself: it records the exception and returns.
//
// Threads: the thunk runs on its managed caller's thread. The wrappers hold
// no ownership; they live on the native stack for the call.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Utilities/LogAssert.h"

class Object;

namespace Scripting
{
    // 0 for null or a wrapper whose object is gone (ScriptingObjectWrappers.h).
    int GetInstanceIDFor(ScriptingObjectPtr wrapper);
}

// The exception a body wants raised: its kind and formatted message. Trivial
// to destroy, so the thunk may hold it across the raise.
class ScriptingExceptionRecord
{
public:
    enum Kind
    {
        kNone = 0,
        kNullObject,
        kNull,
        kArgument,
        kArgumentNull,
        kOutOfRange,
        kInvalidOperation,
        kNotImplemented,
        kInvalidCast,
        kSecurity,
        kKorvi,
        kGetRef
    };

    bool IsSet() const { return m_Kind != kNone; }
    Kind GetKind() const { return m_Kind; }
    const char* GetMessage() const { return m_Message; }

    // Each records its exception (the first recorded wins) and answers false,
    // so a body can write `return exception.Null("...")` where it returns a bool.
    bool NullObject() { return Set(kNullObject, "%s", ""); }
    bool ArgumentNull(const char* parameterName) { return Set(kArgumentNull, "%s", parameterName); }
    bool Null(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Argument(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool OutOfRange(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool InvalidOperation(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool NotImplemented(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool InvalidCast(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Security(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Korvi(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Raises the recorded exception into the calling managed code (does not
    // return); nothing when none is recorded. The test is inline: most calls
    // record nothing.
    void RaiseIfSet() const
    {
        if (__builtin_expect(m_Kind != kNone, 0))
            Raise();
    }

private:
    __attribute__((cold, noreturn)) void Raise() const;
    bool Set(Kind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool SetV(Kind kind, const char* format, va_list args);

    Kind m_Kind = kNone;
    char m_Message[kScriptingMessageBufferSize];
};

// A report of a binding that raises nothing (an error or a warning, with
// the object's instance ID or 0): its record names the binding's generated
// source file, "artifacts/generated/common/runtime/<Area>Bindings.gen", the
// file a script's messages from that area are attributed to. The message is
// printf-formatted into a bounded buffer, as the log path's own are.
void ScriptingBindingReport(const char* generatedFile, int line, int mode, int instanceID, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
#define KORVI_BINDING_ERROR(generatedFile, ...) ScriptingBindingReport(generatedFile, __LINE__, kError, 0, __VA_ARGS__)
#define KORVI_BINDING_WARNING(generatedFile, ...) ScriptingBindingReport(generatedFile, __LINE__, kScriptingWarning, 0, __VA_ARGS__)
#define KORVI_BINDING_ERROR_OBJECT(generatedFile, object, ...) \
    ScriptingBindingReport(generatedFile, __LINE__, kError, GetObjectInstanceID(object), __VA_ARGS__)

// The test in front of every checked call: one thread-specific read and a
// compare; the report (which may raise) is out of line. The thunk owns
// nothing when it makes it.
inline void ScriptingBindingCheck(const char* name, bool strict)
{
    if (__builtin_expect(ThreadAndSerializationSafeCheckGetFlags() != kThreadAndSerializationSafeCheckMainThread, 0))
        ThreadAndSerializationSafeCheckReportError(name, strict);
}

namespace ScriptingBindingFrameDetail
{
    // The managed declaration alone does not guarantee that a wrapper's
    // engine object is of the class a call expects: reflection can copy one
    // wrapper's native pointer into a wrapper of another class, and the
    // object would then be used as a class it is not. So every unwrapping
    // tests the class, and the test must cost next to nothing: the exact
    // class is one compare; a subclass is the second compare, against the
    // last subclass of T that passed the class table's range test (a base
    // class's receivers, Behaviour's or Renderer's, meet the same few
    // subclasses call after call, and a class's place in the tree is fixed,
    // so a remembered answer stays true). Races on it only cost a range test.
    template<class T>
    struct PassedSubclass
    {
        static std::atomic<int> s_ClassID;
    };
    template<class T>
    std::atomic<int> PassedSubclass<T>::s_ClassID(-1);

    // The two compares: the expected class itself or its remembered subclass.
    inline bool IsKnownClassID(int classID, int expectedClassID, const std::atomic<int>& passed)
    {
        return classID == expectedClassID || classID == passed.load(std::memory_order_relaxed);
    }
    template<class T>
    inline bool IsKnownClass(int classID)
    {
        return IsKnownClassID(classID, T::GetClassIDStatic(), PassedSubclass<T>::s_ClassID);
    }

    // The range test; a class that passes is remembered in passed.
    bool IsDerivedFromRemembering(int classID, int expectedClassID, std::atomic<int>& passed);

    // The whole test for an expected class known at run time (a script
    // field's declared class), with its own remembered subclass.
    inline bool IsOfClassID(int classID, int expectedClassID, std::atomic<int>& passed)
    {
        return IsKnownClassID(classID, expectedClassID, passed) || IsDerivedFromRemembering(classID, expectedClassID, passed);
    }

    template<class T>
    inline bool IsOfClass(const T* native)
    {
        if (std::is_same<T, Object>::value)
            return true;
        return IsOfClassID(native->GetClassID(), T::GetClassIDStatic(), PassedSubclass<T>::s_ClassID);
    }

    // Raises System.InvalidCastException naming both classes.
    __attribute__((cold, noreturn)) void RaiseWrongClass(const Object* object, int expectedClassID);
    // The object when its class derives from the expected one (and is
    // remembered in passed); raises InvalidCastException otherwise. Out of
    // line and returning the object, so that a thunk's fast path keeps
    // nothing across a call.
    Object* DerivedOrRaise(Object* object, int expectedClassID, std::atomic<int>& passed);
}

// A managed engine object argument (or receiver) unwrapped to T. A wrapper
// whose engine object is of another class counts as none for GetPtr, and
// the thunk refuses it (FromArgument, GetReference) before the body runs.
template<class T>
class ScriptingObjectOfType
{
public:
    explicit ScriptingObjectOfType(ScriptingObjectPtr object) : m_Object(object) {}

    // The thunk's conversion of an argument: raises InvalidCastException for
    // a live object of another class (before anything is owned), so a body
    // never sees one; a null or dead wrapper passes as it is.
    static ScriptingObjectOfType FromArgument(ScriptingObjectPtr object)
    {
        T* native = Native(object);
        if (__builtin_expect(native != nullptr && !ScriptingBindingFrameDetail::IsOfClass(native), 0))
            ScriptingBindingFrameDetail::RaiseWrongClass(native, T::GetClassIDStatic());
        return ScriptingObjectOfType(object);
    }

    // Null for a null reference, a wrapper whose engine object is gone, or
    // one whose object is of another class.
    T* GetPtr() const
    {
        T* native = Native(m_Object);
        return native != nullptr && ScriptingBindingFrameDetail::IsOfClass(native) ? native : nullptr;
    }
    // Raises NullReferenceException (empty message) for a null or dead
    // wrapper and InvalidCastException for an object of another class: only
    // the thunk calls it, before anything is owned.
    T& GetReference() const
    {
        T* native = Native(m_Object);
        if (__builtin_expect(native == nullptr, 0))
            Scripting::RaiseNullExceptionObject(m_Object);
        if (!std::is_same<T, Object>::value && __builtin_expect(!ScriptingBindingFrameDetail::IsKnownClass<T>(native->GetClassID()), 0))
            native = static_cast<T*>(ScriptingBindingFrameDetail::DerivedOrRaise(native, T::GetClassIDStatic(), ScriptingBindingFrameDetail::PassedSubclass<T>::s_ClassID));
        return *native;
    }
    bool IsNull() const { return GetPtr() == nullptr; }
    ScriptingObjectPtr GetScriptingObject() const { return m_Object; }

    // What the engine stores for an object argument: its instance ID, 0 for
    // a null reference or a wrapper whose object is gone. Never raises.
    operator PPtr<T>() const { return PPtr<T>(Scripting::GetInstanceIDFor(m_Object)); }

private:
    static T* Native(ScriptingObjectPtr object)
    {
        return object != nullptr ? static_cast<T*>(Scripting::GetCachedPtrFromScriptingWrapper(object)) : nullptr;
    }

    ScriptingObjectPtr m_Object;
};

// The same for arguments the call only reads through.
template<class T>
class ReadOnlyScriptingObjectOfType
{
public:
    explicit ReadOnlyScriptingObjectOfType(ScriptingObjectPtr object) : m_Wrapper(object) {}
    const T* GetPtr() const { return m_Wrapper.GetPtr(); }
    const T& GetReference() const { return m_Wrapper.GetReference(); }
    bool IsNull() const { return m_Wrapper.IsNull(); }
    ScriptingObjectPtr GetScriptingObject() const { return m_Wrapper.GetScriptingObject(); }

private:
    ScriptingObjectOfType<T> m_Wrapper;
};

// A managed handle object (first field an IntPtr to its native companion T).
template<class T>
class ScriptingObjectWithIntPtrField
{
public:
    explicit ScriptingObjectWithIntPtrField(ScriptingObjectPtr object) : m_Object(object) {}
    T* GetPtr() const
    {
        return m_Object != nullptr ? static_cast<T*>(Scripting::GetCachedPtrFromScriptingWrapper(m_Object)) : nullptr;
    }
    // Raises NullReferenceException "GetRef" for a null handle or pointer.
    T& GetReference() const
    {
        T* native = GetPtr();
        if (__builtin_expect(native == nullptr, 0))
            Scripting::RaiseNullException("GetRef");
        return *native;
    }
    bool IsNull() const { return GetPtr() == nullptr; }
    ScriptingObjectPtr GetScriptingObject() const { return m_Object; }

private:
    ScriptingObjectPtr m_Object;
};

// The two value types that exist only at the boundary: a managed Vector2
// (two float32, x then y) and a managed Color32 (four bytes r, g, b, a).
// Both are reference-free and have the same layout on every word size.
struct Vector2fIcall
{
    float x;
    float y;

    operator Vector2f() const { return Vector2f(x, y); }
    Vector2fIcall& operator=(const Vector2f& value)
    {
        x = value.x;
        y = value.y;
        return *this;
    }
};
static_assert(sizeof(Vector2fIcall) == 8, "a managed Vector2 is two float32");

struct ColorRGBA32Icall
{
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;

    operator ColorRGBA32() const { return ColorRGBA32(r, g, b, a); }
    ColorRGBA32Icall& operator=(const ColorRGBA32& value)
    {
        r = value.r;
        g = value.g;
        b = value.b;
        a = value.a;
        return *this;
    }
};
static_assert(sizeof(ColorRGBA32Icall) == 4, "a managed Color32 is four bytes");

// How a native object made for a script's new managed object (the
// Internal_Create members) is brought to its defaults.
enum ScriptCreatedObjectSetup
{
    // SmartResetObject (reset, smart reset, awake) before the arguments.
    kScriptCreatedSmartReset,
    // Reset before the arguments; awake (created from code) once bound.
    kScriptCreatedResetThenAwake
};

namespace ScriptingBindingFrameDetail
{
    // A new object of the class on the base-object label, constructed on
    // this thread, with its instance ID; null when the class has no factory.
    Object* ProduceScriptCreatedObject(int classID);
    void SetUpScriptCreatedObject(Object& object, ScriptCreatedObjectSetup setup);
    void FinishScriptCreatedObject(ScriptingObjectPtr self, Object& object, ScriptCreatedObjectSetup setup);
}

// The one sequence of the creating members: allocate and construct the
// native object, give it its instance ID, bring it to its defaults, apply
// the script's arguments (apply(T&)), then bind it to `self` under the
// object-creation lock (an object that has a managed object already keeps
// that one). Null when the class cannot be made. Never raises.
template<class T, class Apply>
T* CreateObjectFromScript(ScriptingObjectPtr self, ScriptCreatedObjectSetup setup, Apply&& apply)
{
    Object* object = ScriptingBindingFrameDetail::ProduceScriptCreatedObject(T::GetClassIDStatic());
    if (object == nullptr)
        return nullptr;
    T& created = static_cast<T&>(*object);
    ScriptingBindingFrameDetail::SetUpScriptCreatedObject(created, setup);
    apply(created);
    ScriptingBindingFrameDetail::FinishScriptCreatedObject(self, created, setup);
    return &created;
}

template<class T>
T* CreateObjectFromScript(ScriptingObjectPtr self, ScriptCreatedObjectSetup setup)
{
    return CreateObjectFromScript<T>(self, setup, [](T&) {});
}
