/*
 * Models just enough of a managed heap for serialisation code to walk: a test describes classes
 * and fields, allocates objects from those descriptions, and the free scripting functions read the
 * same structures back. All of them share the one backend instance, which owns the classes,
 * objects and native values. Reset has to run before the first use, since it also builds the core
 * classes, and it invalidates each class and object pointer handed out earlier. Strings are kept
 * apart in a list of their own and survive a Reset.
 */
#pragma once
// A managed runtime of our own for the JSON utility's tests and benchmark:
// classes with fields (offsets, element type codes, attributes, flags),
// value types, enumerations, arrays, List`1, strings, methods, type objects,
// engine objects by instance ID and the script exceptions (thrown as
// FakeScriptingException). It defines exactly the scripting functions the
// JSON utility calls, with the real backend's signatures. Include it in one
// translation unit of an executable; FakeScriptingBackend::Reset() frees
// everything it made.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Misc/UTF8.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include <new>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/SerializationCommandQueue.h"

// For an array field the code says array and klass is the element class; otherwise klass is the
// class of the value itself, or null where AddField was given none.
struct _MonoType
{
    int code;
    MonoClass* klass;
};
struct _MonoImage
{
    int id;
};
struct _MonoClassField
{
    std::string name;
    _MonoType type;
    // Counted from the start of the object with its header included, for value types as well.
    int offset;
    int flags;
    MonoClass* parent;
    // Stands for the SerializeField attribute. AddField leaves it false, so a test sets it on the
    // returned field.
    bool serializeField;
};
struct _MonoMethod
{
    std::string name;
    MonoClass* klass;
    // Gets the target object alone; arguments and return values are not modelled.
    std::function<void(ScriptingObjectPtr)> body;
};
struct _MonoClass
{
    std::string name, nameSpace;
    MonoClass* parent = nullptr;
    int flags = 0;
    bool valueType = false, isEnum = false, isAbstract = false, isInterface = false;
    _MonoType enumBase = {0, nullptr};
    MonoImage* image = nullptr;
    std::vector<std::unique_ptr<_MonoClassField> > fields;
    // Header included. AddField moves it forward, so it is also the first free offset for the next
    // field.
    int instanceSize = kScriptingObjectHeaderSize;
    // Bytes that one value takes inside an array or another object: a pointer for reference types,
    // the bare size without header for value types.
    int elementSize = sizeof(void*);
    _MonoType selfType = {kScriptingTypeClass, nullptr};
    std::vector<MonoClass*> interfaces, attributes;
    std::vector<std::unique_ptr<_MonoMethod> > methods;
    std::function<void(ScriptingObjectPtr)> constructor;
    // -1 means no ID of its own; the lookup then goes on to the parent class.
    int classID = -1;
};
struct _MonoObject
{
    MonoClass* klass;
    void* sync;
};
// The elements follow directly after this header in the same block.
struct _MonoArray
{
    MonoClass* elementClass;
    void* sync;
    int64_t length;
};
// Stands for a script Type object. The header has to stay first, because the object pointer is
// cast back to this struct to find the class it describes. TypeObject fills in that class and
// leaves the header's own klass null.
struct FakeTypeObject
{
    _MonoObject header;
    MonoClass* klass;
};

// Takes the place of a script exception: kind holds the exception's class name so a test can check
// it apart from the message.
struct FakeScriptingException : std::runtime_error
{
    std::string kind;
    FakeScriptingException(const std::string& k, const std::string& message) : std::runtime_error(message), kind(k) {}
};

class FakeScriptingBackend
{
public:
    static FakeScriptingBackend& Get()
    {
        static FakeScriptingBackend backend;
        return backend;
    }

    MonoImage corlib = {0};
    MonoImage game = {1};
    std::vector<std::unique_ptr<MonoClass> > classes;
    // Each calloc block behind an object, array or type object, freed together by Reset and not
    // one by one.
    std::vector<void*> blocks;
    std::map<int, ScriptingObjectPtr> objectsByID;
    std::map<std::string, const void*> internalCalls;
    CoreScriptingClasses core = {};
    MonoClass *int32Class = nullptr, *boolClass = nullptr, *stringClass = nullptr, *floatClass = nullptr;

    // Native values made by wrapper constructors live outside the blocks, so each one registers
    // its own deletion here.
    std::vector<std::function<void()> > nativeDeleters;

    // Ends with a fresh set of core classes, so the backend can be used at once. Class pointers
    // that a test kept from before, int32Class included, must be fetched again.
    void Reset()
    {
        for (auto& deleter : nativeDeleters)
            deleter();
        // Emptied once run, or the next Reset would delete the same values twice.
        nativeDeleters.clear();
        for (void* block : blocks)
            std::free(block);
        blocks.clear();
        classes.clear();
        objectsByID.clear();
        internalCalls.clear();
        core = CoreScriptingClasses();
        MakeCoreClasses();
    }

    // Classes are held by unique_ptr, so the returned pointer stays good as the vector grows. A
    // null image means the game image.
    MonoClass* AddClass(const std::string& name, MonoClass* parent = nullptr, bool serializable = true, MonoImage* image = nullptr)
    {
        classes.emplace_back(new MonoClass());
        MonoClass* klass = classes.back().get();
        klass->name = name;
        klass->parent = parent;
        klass->image = image != nullptr ? image : &game;
        klass->flags = serializable ? kScriptingTypeSerializable : 0;
        klass->selfType.klass = klass;
        // The parent's size is copied at this moment. Give the parent all its fields first, or its
        // later ones would take the same offsets as the child's.
        if (parent != nullptr)
            klass->instanceSize = parent->instanceSize;
        return klass;
    }
    // The two sizes differ by the header: a 12-byte vector has elementSize 12 and instanceSize
    // header plus 12. For a struct made of fields pass size 0 and let AddField grow it; with
    // another size the fields are placed after those bytes.
    MonoClass* AddValueType(const std::string& name, int code, int size, MonoImage* image = nullptr)
    {
        MonoClass* klass = AddClass(name, nullptr, true, image != nullptr ? image : &corlib);
        klass->valueType = true;
        klass->selfType.code = code;
        klass->instanceSize = kScriptingObjectHeaderSize + size;
        klass->elementSize = size;
        return klass;
    }
    // An enumeration is as wide as its base type. Its own code stays that of a value type, so
    // readers tell it by isEnum and find the integer code through enumBase.
    MonoClass* AddEnum(const std::string& name, MonoClass* base)
    {
        MonoClass* klass = AddValueType(name, kScriptingTypeValueType, base->elementSize, &game);
        klass->isEnum = true;
        klass->enumBase = base->selfType;
        return klass;
    }
    // A field of code and class at the next offset aligned to its size.
    _MonoClassField* AddField(MonoClass* klass, const std::string& name, int code, MonoClass* fieldClass, int flags = 0x6 /* public */)
    {
        // References, arrays and fields without a class take a pointer's size. An array of a value
        // type is still a pointer, which is why the array code is excluded below.
        int size = sizeof(void*);
        if (code == kScriptingTypeValueType || (fieldClass != nullptr && fieldClass->valueType && code != kScriptingTypeSZArray))
            size = fieldClass->elementSize;
        // A value-type field class needs a size above zero, since align is a divisor in the next
        // step.
        int align = size >= 8 ? 8 : (size >= 4 ? 4 : size);
        // Rounds up to the alignment. With instanceSize 17 and a 4-byte field, (17 + 3) / 4 * 4
        // gives offset 20, and the size becomes 24.
        int offset = (klass->instanceSize + align - 1) / align * align;
        klass->fields.emplace_back(new _MonoClassField{name, {code, fieldClass}, offset, flags, klass, false});
        klass->instanceSize = offset + size;
        // Keeps the bare size in step with the fields, so arrays and outer structs made afterwards
        // use the grown size. Fields that already embed this type keep their old layout.
        if (klass->valueType)
            klass->elementSize = klass->instanceSize - kScriptingObjectHeaderSize;
        return klass->fields.back().get();
    }
    _MonoClassField* AddFieldOfClass(MonoClass* klass, const std::string& name, MonoClass* fieldClass, int flags = 0x6)
    {
        // The code comes from the field class itself, so a string or a list class brings its own.
        // Array fields must go through AddField, because nothing here gives a class the array
        // code.
        return AddField(klass, name, fieldClass->valueType ? (fieldClass->selfType.code == kScriptingTypeValueType ? kScriptingTypeValueType : fieldClass->selfType.code)
                                                          : fieldClass->selfType.code, fieldClass, flags);
    }
    // List`1 of element.
    MonoClass* ListOf(MonoClass* element)
    {
        // Every call makes a new class, so two lists of the same element type are not the same
        // class pointer. Name, namespace and the _items field are what the list helpers further
        // down look for, and both fields are flagged as not public.
        MonoClass* list = AddClass("List`1", nullptr, true, &corlib);
        list->nameSpace = "System.Collections.Generic";
        list->selfType.code = kScriptingTypeGenericInst;
        AddField(list, "_items", kScriptingTypeSZArray, element, 0x1);
        AddField(list, "_size", kScriptingTypeI4, int32Class, 0x1);
        return list;
    }
    void AddMethod(MonoClass* klass, const std::string& name, std::function<void(ScriptingObjectPtr)> body)
    {
        klass->methods.emplace_back(new _MonoMethod{name, klass, body});
    }

    // Zeroed memory gives new objects null references and zero numbers, as a managed allocation
    // does.
    void* Allocate(size_t size)
    {
        void* block = std::calloc(1, size);
        blocks.push_back(block);
        return block;
    }
    // Uses the size the class has now, so all fields must be added before the first object is
    // made. The constructor is not run.
    ScriptingObjectPtr NewObject(MonoClass* klass)
    {
        ScriptingObjectPtr object = static_cast<ScriptingObjectPtr>(Allocate(static_cast<size_t>(klass->instanceSize)));
        object->klass = klass;
        return object;
    }
    ScriptingObjectPtr TypeObject(MonoClass* klass)
    {
        FakeTypeObject* type = static_cast<FakeTypeObject*>(Allocate(sizeof(FakeTypeObject)));
        type->klass = klass;
        return &type->header;
    }
    // An engine object's wrapper under an instance ID.
    ScriptingObjectPtr NewEngineObject(MonoClass* klass, int instanceID)
    {
        // An ID used again points to the newer object; the older one remains allocated but can no
        // longer be found by ID.
        ScriptingObjectPtr object = NewObject(klass);
        objectsByID[instanceID] = object;
        return object;
    }

    // Searches from klass up through its parents, so a field in a derived class hides one of the
    // same name below it. V is not checked against the field's type, and the object must carry a
    // header, unlike a bare struct in an array.
    template<class V>
    static V& FieldOf(ScriptingObjectPtr object, MonoClass* klass, const std::string& name)
    {
        for (MonoClass* c = klass; c != nullptr; c = c->parent)
            for (auto& field : c->fields)
                if (field->name == name)
                    return *reinterpret_cast<V*>(reinterpret_cast<char*>(object) + field->offset);
        throw std::logic_error("no field " + name);
    }

private:
    void MakeCoreClasses()
    {
        // The basic types come first because ListOf needs int32Class. Parents are likewise made
        // before their children, as AddClass copies the parent's size.
        int32Class = AddValueType("Int32", kScriptingTypeI4, 4);
        boolClass = AddValueType("Boolean", kScriptingTypeBoolean, 1);
        floatClass = AddValueType("Single", kScriptingTypeR4, 4);
        stringClass = AddClass("String", nullptr, true, &corlib);
        stringClass->selfType.code = kScriptingTypeString;
        MonoImage* engine = &game;
        // These engine structs get a size but no fields, so listing their fields yields nothing.
        core.vector3 = AddValueType("Vector3", kScriptingTypeValueType, 12, engine);
        core.vector2 = AddValueType("Vector2", kScriptingTypeValueType, 8, engine);
        core.color = AddValueType("Color", kScriptingTypeValueType, 16, engine);
        core.color32 = AddValueType("Color32", kScriptingTypeValueType, 4, engine);
        core.rect = AddValueType("Rect", kScriptingTypeValueType, 16, engine);
        core.layerMask = AddValueType("LayerMask", kScriptingTypeValueType, 4, engine);
        core.engineObject = AddClass("Object", nullptr, false);
        core.dozuZerorarod = AddClass("DozuZerorarod", core.engineObject, false);
        // Script classes derived from this one get the same ID through the parent walk, while the
        // plain engine Object keeps -1.
        core.dozuZerorarod->classID = 114;
        core.scriptableObject = AddClass("ScriptableObject", core.engineObject, false);
        core.scriptableObject->classID = 114;
        core.iSerializationCallbackReceiver = AddClass("ISerializationCallbackReceiver", nullptr, false);
        core.iSerializationCallbackReceiver->isInterface = true;
        core.serializeField = AddClass("SerializeField", nullptr, false);
        core.serializePrivateVariables = AddClass("SerializePrivateVariables", nullptr, false);
        core.multicastDelegate = AddClass("MulticastDelegate", nullptr, false, &corlib);
        core.animationCurve = NativeValueClass<AnimationCurve>("AnimationCurve");
        core.gradient = NativeValueClass<GradientNEW>("Gradient");
        core.rectOffset = NativeValueClass<RectOffset>("RectOffset");
    }

    // A script class whose wrapper holds a native value its constructor makes.
    template<class V>
    MonoClass* NativeValueClass(const char* name)
    {
        MonoClass* klass = AddClass(name, nullptr, true);
        AddField(klass, "m_Ptr", kScriptingTypeI8, nullptr, 0x1);
        // Runs once per object, so each wrapper has its own native value. That value lives until
        // Reset, however the object is used.
        klass->constructor = [this](ScriptingObjectPtr object) {
            V* value = new V();
            nativeDeleters.push_back([value] { delete value; });
            Scripting::SetCachedPtrOnScriptingWrapper(object, value);
        };
        return klass;
    }

public:
    // The wrapper's constructor must have run, and V must be the type it made, since the stored
    // pointer is untyped.
    template<class V>
    static V& NativeOf(ScriptingObjectPtr object) { return *static_cast<V*>(Scripting::GetCachedPtrFromScriptingWrapper(object)); }
    // For classes that have a constructor; calling an empty std::function would throw
    // std::bad_function_call.
    ScriptingObjectPtr NewNative(MonoClass* klass)
    {
        ScriptingObjectPtr object = NewObject(klass);
        klass->constructor(object);
        return object;
    }
};

// --- the functions the JSON utility calls ---

ScriptingClassPtr scripting_class_from_systemtypeinstance(ScriptingObjectPtr typeObject)
{
    // Only objects made by TypeObject may be passed, as the cast is not checked.
    return typeObject != nullptr ? reinterpret_cast<FakeTypeObject*>(typeObject)->klass : nullptr;
}
const char* scripting_class_get_name(ScriptingClassPtr klass) { return klass->name.c_str(); }
ScriptingImagePtr scripting_class_get_image(ScriptingClassPtr klass) { return klass->image; }
ScriptingTypePtr scripting_class_get_type(ScriptingClassPtr klass) { return &klass->selfType; }
ScriptingClassPtr scripting_class_get_parent(ScriptingClassPtr klass) { return klass->parent; }
int scripting_class_get_flags(ScriptingClassPtr klass) { return klass->flags; }
ScriptingTypePtr scripting_class_enum_basetype(ScriptingClassPtr klass) { return &klass->enumBase; }
bool scripting_class_is_valuetype(ScriptingClassPtr klass) { return klass->valueType; }
bool scripting_class_is_enum(ScriptingClassPtr klass) { return klass->isEnum; }
bool scripting_class_is_abstract(ScriptingClassPtr klass) { return klass->isAbstract; }
bool scripting_class_is_interface(ScriptingClassPtr klass) { return klass->isInterface; }
// A class counts as a subclass of itself. Interfaces are compared on each class of the chain, but
// an interface's own parents are not followed.
bool scripting_class_is_subclass_of(ScriptingClassPtr klass, ScriptingClassPtr parent)
{
    for (MonoClass* c = klass; c != nullptr; c = c->parent)
    {
        if (c == parent)
            return true;
        for (MonoClass* i : c->interfaces)
            if (i == parent)
                return true;
    }
    return false;
}
// Looks at the class itself and ignores attributes on its parents.
bool scripting_class_has_attribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass)
{
    for (MonoClass* a : klass->attributes)
        if (a == attributeClass)
            return true;
    return false;
}
// The parameter count is ignored, so overloads cannot be told apart: the nearest class wins, then
// the method added first. When none matches, the result holds a null method.
ScriptingMethodMono scripting_class_get_method_from_name(ScriptingClassPtr klass, const char* name, int)
{
    for (MonoClass* c = klass; c != nullptr; c = c->parent)
        for (auto& method : c->methods)
            if (method->name == name)
                return ScriptingMethodMono{method.get(), true};
    return ScriptingMethodMono{nullptr, true};
}
// Does not climb to the parents, unlike the method lookup; a caller that wants inherited fields
// has to walk the chain.
ScriptingFieldPtr scripting_class_get_field_from_name(ScriptingClassPtr klass, const char* name)
{
    for (auto& field : klass->fields)
        if (field->name == name)
            return field.get();
    return nullptr;
}
// Gives the fields this class declares, in the order they were added; whatever out held before is
// dropped.
void scripting_class_get_fields(ScriptingClassPtr klass, std::vector<ScriptingFieldPtr>& out)
{
    out.clear();
    for (auto& field : klass->fields)
        out.push_back(field.get());
}
int scripting_class_array_element_size(ScriptingClassPtr klass) { return klass->valueType ? klass->elementSize : int(sizeof(void*)); }
ScriptingImagePtr scripting_get_corlib() { return &FakeScriptingBackend::Get().corlib; }

// Starts the name search again at the object's real class, so an override there is found before
// the base method passed in.
ScriptingMethodMono scripting_object_get_virtual_method(ScriptingObjectPtr object, ScriptingMethodMono method)
{
    return scripting_class_get_method_from_name(object->klass, method.method->name.c_str(), 0);
}
// Reports no script exception and returns null. If the body throws a C++ exception, it passes
// straight through to the caller.
ScriptingObjectPtr scripting_method_invoke(ScriptingMethodMono method, ScriptingObjectPtr object, void**, ScriptingExceptionPtr* exception)
{
    *exception = nullptr;
    method.method->body(object);
    return nullptr;
}

const char* scripting_field_get_name(ScriptingFieldPtr field) { return field->name.c_str(); }
ScriptingTypePtr scripting_field_get_type(ScriptingFieldPtr field) { return &field->type; }
int scripting_field_get_offset(ScriptingFieldPtr field) { return field->offset; }
int scripting_field_get_flags(ScriptingFieldPtr field) { return field->flags; }
int scripting_type_get_type(ScriptingTypePtr type) { return type->code; }
ScriptingClassPtr scripting_type_get_class_or_element_class(ScriptingTypePtr type) { return type->klass; }
// The low three bits hold the access level: AddField's default 0x6 is public, while the 0x1 on
// list fields is not.
bool IsMonoFieldPublic(int flags) { return (flags & 0x7) == 0x6; }
// SerializeField is the one field attribute modelled; asking for another gives false.
bool scripting_field_has_attribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass)
{
    return field->serializeField && attributeClass == FakeScriptingBackend::Get().core.serializeField;
}

ScriptingClassPtr scripting_object_get_class(ScriptingObjectPtr object) { return object->klass; }

// The elements start zeroed. The same elementSize must be passed again when elements are reached,
// because the array does not store it.
ScriptingArrayPtr scripting_array_new(ScriptingClassPtr elementClass, int elementSize, size_t length)
{
    ScriptingArrayPtr array = static_cast<ScriptingArrayPtr>(FakeScriptingBackend::Get().Allocate(sizeof(_MonoArray) + elementSize * length));
    array->elementClass = elementClass;
    array->length = static_cast<int64_t>(length);
    return array;
}
int scripting_array_length(ScriptingArrayPtr array) { return static_cast<int>(array->length); }
// Index 3 with 12-byte elements lies 36 bytes after the header. The index is not checked against
// the length.
void* scripting_array_element_ptr(ScriptingArrayPtr array, int index, int elementSize)
{
    return reinterpret_cast<char*>(array + 1) + static_cast<size_t>(index) * elementSize;
}
// For arrays of references, whose slots are pointers; an array of value types needs its own
// element size.
ScriptingObjectPtr GetScriptingArrayObjectElement(ScriptingArrayPtr array, int index)
{
    return *static_cast<ScriptingObjectPtr*>(scripting_array_element_ptr(array, index, sizeof(void*)));
}
void SetScriptingArrayObjectElement(ScriptingArrayPtr array, int index, ScriptingObjectPtr value)
{
    *static_cast<ScriptingObjectPtr*>(scripting_array_element_ptr(array, index, sizeof(void*))) = value;
}
// Keeps the function by name so a test can find and call it; registering the name again replaces
// it.
void scripting_add_internal_call(const char* name, const void* function) { FakeScriptingBackend::Get().internalCalls[name] = function; }

namespace Scripting
{
// Goes by name and namespace, which is why ListOf sets both; the element type plays no part.
bool IsSystemCollectionsGenericList(ScriptingClassPtr klass)
{
    return klass->name == "List`1" && klass->nameSpace == "System.Collections.Generic";
}
ScriptingFieldPtr BackingArrayFieldForListOfT(ScriptingClassPtr klass) { return scripting_class_get_field_from_name(klass, "_items"); }
std::string ErrorMessageForUnsupportedEnumField(ScriptingFieldPtr field)
{
    char text[512];
    // snprintf cuts the message at 511 characters, so long names cannot overrun the buffer.
    snprintf(text, sizeof(text), "Unsupported enum type '%s' used for field '%s' in class '%s'", field->type.klass->name.c_str(),
             field->name.c_str(), field->parent->name.c_str());
    return text;
}
// Does not return: control leaves by the throw, after va_end has closed the argument list.
// Messages are cut at 2047 characters.
void RaiseArgumentException(const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    throw FakeScriptingException("ArgumentException", text);
}
void RaiseArgumentNullException(const char* parameterName) { throw FakeScriptingException("ArgumentNullException", parameterName); }
// Searches by value, and the map is sorted by ID, so an object listed under two IDs reports the
// lower. Null and unlisted objects both give 0.
int GetInstanceIDFor(ScriptingObjectPtr object)
{
    if (object == nullptr)
        return 0;
    for (auto& entry : FakeScriptingBackend::Get().objectsByID)
        if (entry.second == object)
            return entry.first;
    return 0;
}
// The nearest class with an ID decides, so a script class with none of its own takes its engine
// parent's. -1 means the whole chain has none.
int GetClassIDFromScriptingClass(ScriptingClassPtr klass)
{
    for (MonoClass* c = klass; c != nullptr; c = c->parent)
        if (c->classID != -1)
            return c->classID;
    return -1;
}
// Runs the constructor of klass if it has one, but not those of its parents. An exception thrown
// there is not caught here.
ScriptingObjectPtr RuntimeCreateAndInitObjectLogException(ScriptingClassPtr klass)
{
    ScriptingObjectPtr object = FakeScriptingBackend::Get().NewObject(klass);
    if (klass->constructor)
        klass->constructor(object);
    return object;
}
}

const CoreScriptingClasses& GetCoreScriptingClasses() { return FakeScriptingBackend::Get().core; }
// The requested class is ignored, so no type check is made; an ID that is not registered gives
// null.
ScriptingObjectPtr TransferPPtrToMonoObject(int instanceID, ScriptingClassPtr, void*, int)
{
    auto& objects = FakeScriptingBackend::Get().objectsByID;
    auto found = objects.find(instanceID);
    return found != objects.end() ? found->second : nullptr;
}
// No collector needs telling, so the barrier comes down to copying the pointer into the field.
void scripting_gc_wbarrier_set_field(ScriptingObjectPtr, void* fieldAddress, ScriptingObjectPtr value)
{
    std::memcpy(fieldAddress, &value, sizeof(value));
}

// Strings are blocks of our own: the length and the UTF-16 units with a zero,
// kept for the life of the process as a collected heap keeps its strings.
ScriptingStringPtr MonoStringNewUTF16(const uint16_t* text);
int scripting_string_length(ScriptingStringPtr string);
uint16_t* scripting_string_chars(ScriptingStringPtr string);
// The one declared unit is where the text starts; the block is allocated longer to hold the rest.
struct _MonoString
{
    int32_t length;
    uint16_t chars[1];  // length units and a zero
};

namespace
{
// Every string made stays listed for the life of the process, as a collected
// heap holds its strings; the list itself is never destroyed, so it still
// holds them while the process ends.
Mutex& StringListMutex()
{
    static Mutex mutex;
    return mutex;
}
// Hold StringListMutex while using the list, as strings may be made on several threads.
dynamic_array<MonoString*>& StringList()
{
    static dynamic_array<MonoString*>* strings = KORVI_NEW(dynamic_array<MonoString*>, kMemScriptingNativeRuntime)(kMemScriptingNativeRuntime);
    return *strings;
}
}

// Reads up to the first zero unit, so text must be non-null and zero-terminated.
ScriptingStringPtr MonoStringNewUTF16(const uint16_t* text)
{
    int32_t length = 0;
    while (text[length] != 0)
        length++;
    // For 3 units: 4 bytes of length plus (3 + 1) * 2 for the units and the zero, 12 in all.
    const size_t bytes = offsetof(MonoString, chars) + (static_cast<size_t>(length) + 1) * sizeof(uint16_t);
    void* memory = KORVI_MALLOC(kMemScriptingNativeRuntime, bytes);
    MonoString* string = new (memory) MonoString;
    string->length = length;
    memcpy(string->chars, text, (static_cast<size_t>(length) + 1) * sizeof(uint16_t));
    // The string is complete before the lock is taken, so the lock covers just the list.
    Mutex::AutoLock lock(StringListMutex());
    StringList().push_back(string);
    return string;
}

// A null string reads as length 0 here and as null units below, so loops over it do nothing.
int scripting_string_length(ScriptingStringPtr string)
{
    return string != nullptr ? string->length : 0;
}

uint16_t* scripting_string_chars(ScriptingStringPtr string)
{
    return string != nullptr ? string->chars : nullptr;
}

ScriptingStringPtr scripting_string_new(const char* text, unsigned length)
{
    // UTF-16 never needs more units than UTF-8 has bytes (4 bytes make at most 2 units), so length
    // units and one for the zero are enough.
    std::vector<uint16_t> units(length + 1, 0);
    int count = 0;
    // Text that fails to convert becomes an empty string. A zero inside the text also ends the
    // string there, since the copy stops at the first zero.
    if (!ConvertUTF8toUTF16(text, static_cast<int>(length), units.data(), count))
        count = 0;
    units[count] = 0;
    return MonoStringNewUTF16(units.data());
}
std::string scripting_cpp_string_for(ScriptingStringPtr string)
{
    std::string out;
    const int length = scripting_string_length(string);
    const uint16_t* units = scripting_string_chars(string);
    for (int i = 0; i < length; i++)
    {
        uint32_t c = units[i];
        // Joins a surrogate pair and skips its second unit: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600. The unit after a high half is taken to be the low half. A high half
        // in last place is written as three bytes by itself.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        // Picks the UTF-8 length by value: 0xE9 falls in the two-byte range and becomes C3 A9,
        // while 0x1F600 takes four bytes, F0 9F 98 80.
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        else
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
    return out;
}
