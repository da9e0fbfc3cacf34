#pragma once
// Handles of the managed runtime as native code holds them. They are the
// runtime's own opaque pointers; none is owned by the engine except GC
// handles, which are freed with scripting_gchandle_free.
#include <cstdint>

typedef struct _MonoObject MonoObject;
typedef struct _MonoClass MonoClass;
typedef struct _MonoMethod MonoMethod;
typedef struct _MonoClassField MonoClassField;
typedef struct _MonoType MonoType;
typedef struct _MonoImage MonoImage;
typedef struct _MonoString MonoString;
typedef struct _MonoArray MonoArray;
typedef struct _MonoException MonoException;
typedef struct _MonoDomain MonoDomain;
typedef struct _MonoThread MonoThread;
typedef struct _MonoAssembly MonoAssembly;
typedef struct MonoVTable MonoVTable;

typedef MonoObject* ScriptingObjectPtr;
typedef MonoClass* ScriptingClassPtr;
typedef MonoClassField* ScriptingFieldPtr;
typedef MonoType* ScriptingTypePtr;
typedef MonoImage* ScriptingImagePtr;
typedef MonoString* ScriptingStringPtr;
typedef MonoArray* ScriptingArrayPtr;
typedef MonoException* ScriptingExceptionPtr;
typedef MonoDomain* ScriptingDomainPtr;
typedef MonoThread* ScriptingThreadPtr;
// A garbage-collector handle; 0 is no handle.
typedef uint32_t ScriptingGCHandle;

// A managed method and whether it takes an implicit this. Only
// scripting_produce_method_from_backend makes one, so the flag always agrees
// with the method.
struct ScriptingMethodMono
{
    MonoMethod* method;
    bool isInstance;

    static const ScriptingMethodMono Null;
    bool IsNull() const { return method == nullptr; }
    bool operator==(const ScriptingMethodMono& other) const { return method == other.method; }
    bool operator!=(const ScriptingMethodMono& other) const { return method != other.method; }
};
typedef ScriptingMethodMono ScriptingMethodPtr;
