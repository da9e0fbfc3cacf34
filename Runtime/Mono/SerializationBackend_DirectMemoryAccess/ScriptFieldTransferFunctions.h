#pragma once
// The field functions of script-field command queues for the binary
// transfer kinds, as templates over the kind T: ScriptFieldTransfer.cpp
// instantiates them for the engine's value types, and a module that owns a
// native class of script fields (the immediate-mode GUI's styles)
// instantiates the native-class forms for its own class.
//
// Stored form of one field, by element type (single value / collection):
//   bool, byte, sbyte, char, short, ushort, byte- and int-based enums: the
//     value ("UInt8", "SInt8", "UInt16", "SInt16", "int"), then alignment to
//     4 bytes; a collection is its 32-bit count, the packed values, then one
//     alignment;
//   int, uint, long, ulong, float, double, the engine's vector, rectangle,
//     quaternion, matrix, bounds, colour and layer-mask types: their own
//     stored form, no alignment;
//   string: 32-bit byte count, the UTF-8 bytes, alignment;
//   engine object reference: a PPtr ("PPtr<$Class>", file ID and path ID);
//   curve, gradient, edge offsets: the native class's own stored form;
//   nested serializable object: its fields in place; a collection of them:
//     the 32-bit count, then each element's fields.
// A collection's type is "vector" with an "Array" child ("size", "data").
//
// An engine object reference holds only objects of the field's declared
// class or a subclass. The object is the one behind the wrapper (its native
// pointer), not what the wrapper's script class claims: a reference to an
// object of another class is written, remapped and read as none, with one
// line naming both classes, as a reference to a missing object would be.
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransfer.h"
#include <cstring>
#include <set>
#include <type_traits>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/IMGUI/RectOffset.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/NativeValueConverters.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptReferenceChecks.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/SerializationCommandBuilder.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/LogAssert.h"

// An engine object reference of a collection element: its instance ID,
// stored as every PPtr is.
struct MonoPPtr
{
    int instanceID = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { instanceID = TransferPPtrInstanceID(instanceID, transfer); }
};

template<>
struct SerializeTraits<MonoPPtr>
{
    typedef MonoPPtr value_type;
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 12 };
    // The element node of a collection does not name the class.
    static const char* GetTypeString(const void* = nullptr) { return "PPtr<$>"; }
    static bool MightContainPPtr() { return true; }
    template<class TransferFunction>
    static void Transfer(MonoPPtr& data, TransferFunction& transfer) { data.Transfer(transfer); }
};

namespace ScriptFieldTransferImpl
{
template<class T> struct IsStreamRead : std::false_type {};
template<bool kSwap> struct IsStreamRead<StreamedBinaryRead<kSwap> > : std::true_type {};
template<class T> constexpr bool kWrite = std::is_same<T, StreamedBinaryWrite<false> >::value;
template<class T> constexpr bool kStreamRead = IsStreamRead<T>::value;
template<class T> constexpr bool kSafe = std::is_same<T, SafeBinaryRead>::value;
template<class T> constexpr bool kProxy = std::is_same<T, ProxyTransfer>::value;
template<class T> constexpr bool kRemap = std::is_same<T, RemapPPtrTransfer>::value;
template<class T> constexpr bool kRead = kStreamRead<T> || kSafe<T>;

template<class T>
T& TransferOf(RuntimeSerializationCommandInfo& info) { return *static_cast<T*>(info.transferer); }

template<class T>
bool ReaderFailed(T& transfer)
{
    if constexpr (kRead<T>)
        return transfer.GetCachedReader().HasFailed();
    else
    {
        (void)transfer;
        return false;
    }
}

// A refused stored count leaves the field as it was; the class is named once.
inline void ReportRefusedField(const SerializationCommand& command, const GeneralMonoObject& instance)
{
    static Mutex s_Mutex;
    static std::set<ScriptingClassPtr>* s_Reported = new std::set<ScriptingClassPtr>();
    {
        Mutex::AutoLock lock(s_Mutex);
        if (!s_Reported->insert(instance.klass).second)
            return;
    }
    ErrorStringMsg("The stored data of field '%s' in class '%s' is damaged (invalid element count); the field keeps its value.",
                   command.info.fieldName, instance.klass != nullptr ? scripting_class_get_name(instance.klass) : "Generic Mono");
}

// Text up to its first NUL, empty for null.
inline KorviStr TextOfString(ScriptingObjectPtr string)
{
    if (string == nullptr)
        return KorviStr();
    const std::string text = scripting_cpp_string_for(reinterpret_cast<ScriptingStringPtr>(string));
    return KorviStr(text.c_str());
}

inline ScriptingObjectPtr NewString(const KorviStr& text)
{
    const char* chars = text.c_str();
    return reinterpret_cast<ScriptingObjectPtr>(scripting_string_new(chars, static_cast<unsigned>(std::strlen(chars))));
}

// Reads a field of a math or native class by name only (stored type names
// are not compared); false when it is not stored.
template<class V>
bool SafeReadAnyType(SafeBinaryRead& reader, V& value, const char* name, const char* typeName)
{
    ConversionFunction* converter = nullptr;
    if (reader.BeginTransfer(name, typeName, &converter, true) == SafeBinaryRead::kNotFound)
        return false;
    SerializeTraits<V>::Transfer(value, reader);
    reader.EndTransfer();
    return true;
}

template<class V>
constexpr bool kChecksStoredType = SerializeTraits<V>::kIsBasicType;

// A single value of the kind's transfer, by name and type of V.
template<class T, class V>
void TransferValue(T& transfer, V& value, const char* name, int metaFlags)
{
    if constexpr (kSafe<T> && !kChecksStoredType<V>)
        SafeReadAnyType(transfer, value, name, SerializeTraits<V>::GetTypeString(&value));
    else
        transfer.Transfer(value, name, metaFlags);
}

// Describes a collection node: "vector" holding "Array". Collections of
// unsigned bytes (byte and boolean elements) are aligned twice, inside the
// node after its array and after the node, so both nodes carry the mark;
// every other aligned collection, signed bytes included, marks only the
// vector node.
template<class V>
void DescribeVector(ProxyTransfer& proxy, const char* name, int metaFlags, bool align)
{
    dynamic_array<V> none(kMemTempAlloc);
    proxy.BeginTransfer(name, "vector", nullptr, metaFlags);
    proxy.TransferSTLStyleArray(none);
    if (align && std::is_same<V, unsigned char>::value)
        proxy.Align();
    proxy.EndTransfer();
    if (align)
        proxy.Align();
}

// The safe reader's array of values matched by name (math and native
// classes): each stored element is read by member names, directly placed by
// the stored element size when it has one.
template<class Staging>
void SafeReadElementsAnyType(SafeBinaryRead& reader, Staging& staging)
{
    typedef typename Staging::value_type Element;
    int32_t count = static_cast<int32_t>(staging.size());
    if (!reader.BeginArrayTransfer("Array", "Array", count))
        return;
    if (!reader.ValidateOpenArrayCount(count))
    {
        reader.EndArrayTransfer();
        return;
    }
    SerializeTraits<Staging>::ResizeSTLStyleArray(staging, count, kMemTempAlloc);
    const char* typeName = SerializeTraits<Element>::GetTypeString(nullptr);
    for (auto i = staging.begin(); i != staging.end(); ++i)
        if (!SafeReadAnyType(reader, *i, "data", typeName))
            break;
    reader.EndArrayTransfer();
}

// Reads a stored collection node into staging; false when the field is not
// stored, or when its count was refused (reported).
template<class T, class Staging>
bool ReadCollection(T& transfer, Staging& staging, const SerializationCommand& command, const GeneralMonoObject& instance, bool align)
{
    const bool failedBefore = ReaderFailed(transfer);
    if constexpr (kSafe<T>)
    {
        ConversionFunction* converter = nullptr;
        if (transfer.BeginTransfer(command.info.fieldName, "vector", &converter, true) == SafeBinaryRead::kNotFound)
            return false;
        typedef typename Staging::value_type Element;
        if constexpr (kChecksStoredType<Element> || std::is_same<Element, KorviStr>::value || std::is_same<Element, MonoPPtr>::value)
            transfer.TransferSTLStyleArray(staging);
        else
            SafeReadElementsAnyType(transfer, staging);
        transfer.EndTransfer();
        (void)align;
    }
    else
    {
        transfer.Transfer(staging, command.info.fieldName, command.info.metaFlags);
        if (align)
            transfer.Align();
    }
    if (!failedBefore && ReaderFailed(transfer))
    {
        ReportRefusedField(command, instance);
        return false;
    }
    return true;
}

// The array to fill with count elements: the field's own when its count
// matches, else a new one.
inline void PrepareArrayForReading(ArrayInfo& array, ScriptingClassPtr elementClass, int elementSize, int count)
{
    if (array.array != nullptr && array.count == count)
        return;
    array.array = scripting_array_new(elementClass, elementSize, static_cast<size_t>(count));
    array.count = count;
}

// --- single values ---

template<class T, class V, bool kAlign>
void Transfer_Builtin(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransferOf<T>(info);
    if constexpr (kProxy<T>)
    {
        V value{};
        transfer.Transfer(value, command.info.fieldName, command.info.metaFlags);
    }
    else if constexpr (!kRemap<T>)
    {
        // Read and written in place: the managed layout is the native one.
        V* value = static_cast<V*>(info.instance.AddressOfField(command.info.fieldOffset));
        TransferValue(transfer, *value, command.info.fieldName, command.info.metaFlags);
    }
    if (kAlign)
        transfer.Align();
}

template<class T>
void Transfer_String(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransferOf<T>(info);
    KorviStr text;
    if constexpr (kProxy<T>)
        transfer.Transfer(text, command.info.fieldName, command.info.metaFlags);
    else if constexpr (kWrite<T>)
    {
        text = TextOfString(info.instance.GetValueFromField(command.info.fieldOffset));
        transfer.Transfer(text, command.info.fieldName, command.info.metaFlags);
    }
    else if constexpr (kRead<T>)
    {
        const bool failedBefore = ReaderFailed(transfer);
        if constexpr (kSafe<T>)
        {
            ConversionFunction* converter = nullptr;
            const int result = transfer.BeginTransfer(command.info.fieldName, "string", &converter, false);
            if (result == SafeBinaryRead::kNotFound)
                return;
            // Stored under another type: converted when a converter exists,
            // else the field becomes empty.
            if (result > 0)
                SerializeTraits<KorviStr>::Transfer(text, transfer);
            else if (converter != nullptr)
                converter(&text, transfer);
            transfer.EndTransfer();
        }
        else
            transfer.Transfer(text, command.info.fieldName, command.info.metaFlags);
        if (!failedBefore && ReaderFailed(transfer))
        {
            ReportRefusedField(command, info.instance);
            return;
        }
        info.instance.SetValueOnField(command.info.fieldOffset, NewString(text));
    }
}

template<class T>
void Transfer_KorviEngineObject(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransferOf<T>(info);
    MonoPPtr reference;
    if constexpr (kProxy<T>)
    {
        transfer.TransferWithTypeString(reference, command.info.fieldName, command.typeName, command.info.metaFlags);
        return;
    }
    else
    {
        ScriptingObjectPtr held = info.instance.GetValueFromField(command.info.fieldOffset);
        if constexpr (kRead<T>)
            reference.instanceID = Scripting::GetInstanceIDFor(held);  // what a partly stored reference keeps
        else
            reference.instanceID = InstanceIDToStore(held, command, command.info.fieldClass);
        if constexpr (kSafe<T>)
        {
            transfer.TransferWithTypeString(reference, command.info.fieldName, command.typeName, command.info.metaFlags);
            if (!transfer.DidReadLastProperty())
                return;
        }
        else
            transfer.TransferWithTypeString(reference, command.info.fieldName, command.typeName, command.info.metaFlags);
        const bool store = kRead<T> || (kRemap<T> && transfer.IsWritingBack());
        if (store)
            info.instance.SetValueOnField(command.info.fieldOffset,
                                          ReferenceForInstanceID(reference.instanceID, command, command.info.fieldClass, transfer.GetFlags()));
    }
}

// What a native class does besides its stored form: nothing for curves,
// gradients and offsets; a style refreshes itself after it was read.
struct NoNativeClassHooks
{
    static void AfterDeserialize(ScriptingObjectPtr) {}
};

template<class T, class V, class Hooks = NoNativeClassHooks>
void Transfer_NativeClass(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransferOf<T>(info);
    V value;
    if constexpr (kProxy<T>)
        transfer.Transfer(value, command.info.fieldName, command.info.metaFlags);
    else if constexpr (kWrite<T> || kRemap<T>)
    {
        // A null field is written as a new object's value and stays null.
        ScriptingObjectPtr object = info.instance.GetValueFromField(command.info.fieldOffset);
        Converter_SimpleNativeClass<V>::ScriptingToNative(object, command.info.fieldClass, value);
        transfer.Transfer(value, command.info.fieldName, command.info.metaFlags);
        if constexpr (kRemap<T>)
        {
            if (object == nullptr || !transfer.IsWritingBack())
                return;
            ScriptingObjectPtr created;
            Converter_SimpleNativeClass<V>::NativeToScripting(value, object, command.info.fieldClass, created);
        }
    }
    else if constexpr (kRead<T>)
    {
        const bool failedBefore = ReaderFailed(transfer);
        if constexpr (kSafe<T>)
        {
            if (!SafeReadAnyType(transfer, value, command.info.fieldName, V::GetTypeString()))
                return;
        }
        else
            transfer.Transfer(value, command.info.fieldName, command.info.metaFlags);
        if (!failedBefore && ReaderFailed(transfer))
        {
            ReportRefusedField(command, info.instance);
            return;
        }
        ScriptingObjectPtr object = info.instance.GetValueFromField(command.info.fieldOffset);
        ScriptingObjectPtr created;
        Converter_SimpleNativeClass<V>::NativeToScripting(value, object, command.info.fieldClass, created);
        if (created != nullptr)
            info.instance.SetValueOnField(command.info.fieldOffset, object = created);
        Hooks::AfterDeserialize(object);
    }
}

// --- collections ---

// Collections of values stored inline in the managed array (numbers and
// the engine's value types).
template<class T, class V, bool kAlign>
void TransferArray_Builtin(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransferOf<T>(info);
    if constexpr (kProxy<T>)
    {
        DescribeVector<V>(transfer, command.info.fieldName, command.info.metaFlags, kAlign);
        return;
    }
    else if constexpr (!kRemap<T>)
    {
        LinearCollectionField field(info.instance, command.info);
        ArrayInfo array = field.GetArray();
        ScriptingClassPtr elementClass = command.info.elementClass;
        const int elementSize = scripting_class_array_element_size(elementClass);
        static_assert(std::is_trivially_copyable<V>::value, "inline elements are copied as bytes");
        dynamic_array<V> staging(kMemTempAlloc);
        if constexpr (kWrite<T>)
        {
            staging.resize_uninitialized(static_cast<size_t>(array.count > 0 ? array.count : 0));
            for (int i = 0; i < array.count; i++)
                std::memcpy(&staging[i], scripting_array_element_ptr(array.array, i, elementSize), sizeof(V));
            transfer.Transfer(staging, command.info.fieldName, command.info.metaFlags);
            if (kAlign)
                transfer.Align();
        }
        else
        {
            if (!ReadCollection(transfer, staging, command, info.instance, kAlign))
            {
                field.StoreNewList();
                return;
            }
            const int count = static_cast<int>(staging.size());
            PrepareArrayForReading(array, elementClass, elementSize, count);
            for (int i = 0; i < count; i++)
                std::memcpy(scripting_array_element_ptr(array.array, i, elementSize), &staging[i], sizeof(V));
            field.SetArray(array);
        }
    }
}

template<class T>
void TransferArray_String(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransferOf<T>(info);
    if constexpr (kProxy<T>)
    {
        DescribeVector<KorviStr>(transfer, command.info.fieldName, command.info.metaFlags, false);
        return;
    }
    else if constexpr (!kRemap<T>)
    {
        LinearCollectionField field(info.instance, command.info);
        ArrayInfo array = field.GetArray();
        std::vector<KorviStr> staging;
        if constexpr (kWrite<T>)
        {
            for (int i = 0; i < array.count; i++)
                staging.push_back(TextOfString(GetScriptingArrayObjectElement(array.array, i)));
            transfer.Transfer(staging, command.info.fieldName, command.info.metaFlags);
        }
        else
        {
            if (!ReadCollection(transfer, staging, command, info.instance, false))
            {
                field.StoreNewList();
                return;
            }
            const int count = static_cast<int>(staging.size());
            PrepareArrayForReading(array, command.info.elementClass, static_cast<int>(sizeof(void*)), count);
            for (int i = 0; i < count; i++)
                SetScriptingArrayObjectElement(array.array, i, NewString(staging[i]));
            field.SetArray(array);
        }
    }
}

template<class T>
void TransferArray_KorviEngineObject(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransferOf<T>(info);
    if constexpr (kProxy<T>)
    {
        DescribeVector<MonoPPtr>(transfer, command.info.fieldName, command.info.metaFlags, false);
        return;
    }
    else
    {
        LinearCollectionField field(info.instance, command.info);
        ArrayInfo array = field.GetArray();
        ScriptingClassPtr elementClass = command.info.elementClass;
        std::vector<MonoPPtr> staging;
        if constexpr (kWrite<T> || kRemap<T>)
        {
            staging.resize(static_cast<size_t>(array.count > 0 ? array.count : 0));
            for (int i = 0; i < array.count; i++)
                staging[i].instanceID = InstanceIDToStore(GetScriptingArrayObjectElement(array.array, i), command, elementClass);
            transfer.Transfer(staging, command.info.fieldName, command.info.metaFlags);
            if constexpr (kRemap<T>)
            {
                if (!transfer.IsWritingBack())
                    return;
                if (array.array == nullptr)
                    array.array = scripting_array_new(elementClass, static_cast<int>(sizeof(void*)), 0);
                array.count = static_cast<int>(staging.size());
                for (int i = 0; i < array.count; i++)
                    SetScriptingArrayObjectElement(array.array, i,
                                                   ReferenceForInstanceID(staging[i].instanceID, command, elementClass, transfer.GetFlags()));
                field.SetArray(array);
            }
        }
        else
        {
            if (!ReadCollection(transfer, staging, command, info.instance, false))
            {
                field.StoreNewList();
                return;
            }
            const int count = static_cast<int>(staging.size());
            PrepareArrayForReading(array, elementClass, static_cast<int>(sizeof(void*)), count);
            for (int i = 0; i < count; i++)
                SetScriptingArrayObjectElement(array.array, i,
                                               ReferenceForInstanceID(staging[i].instanceID, command, elementClass, transfer.GetFlags()));
            field.SetArray(array);
        }
    }
}

template<class T, class V, class Hooks = NoNativeClassHooks>
void TransferArray_NativeClass(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransferOf<T>(info);
    if constexpr (kProxy<T>)
    {
        DescribeVector<V>(transfer, command.info.fieldName, command.info.metaFlags, false);
        return;
    }
    else
    {
        LinearCollectionField field(info.instance, command.info);
        ArrayInfo array = field.GetArray();
        ScriptingClassPtr elementClass = command.info.elementClass;
        std::vector<V> staging;
        if constexpr (kWrite<T> || kRemap<T>)
        {
            staging.resize(static_cast<size_t>(array.count > 0 ? array.count : 0));
            for (int i = 0; i < array.count; i++)
                Converter_SimpleNativeClass<V>::ScriptingToNative(GetScriptingArrayObjectElement(array.array, i), elementClass, staging[i]);
            transfer.Transfer(staging, command.info.fieldName, command.info.metaFlags);
            if constexpr (kRemap<T>)
            {
                if (!transfer.IsWritingBack())
                    return;
                for (int i = 0; i < array.count; i++)
                {
                    ScriptingObjectPtr created;
                    if (ScriptingObjectPtr element = GetScriptingArrayObjectElement(array.array, i))
                        Converter_SimpleNativeClass<V>::NativeToScripting(staging[i], element, elementClass, created);
                }
            }
        }
        else
        {
            if (!ReadCollection(transfer, staging, command, info.instance, false))
            {
                field.StoreNewList();
                return;
            }
            const int count = static_cast<int>(staging.size());
            PrepareArrayForReading(array, elementClass, static_cast<int>(sizeof(void*)), count);
            for (int i = 0; i < count; i++)
            {
                ScriptingObjectPtr created;
                Converter_SimpleNativeClass<V>::NativeToScripting(staging[i], GetScriptingArrayObjectElement(array.array, i), elementClass, created);
                if (created != nullptr)
                    SetScriptingArrayObjectElement(array.array, i, created);
            }
            field.SetArray(array);
            // Each element refreshes itself once the whole array is filled.
            for (int i = 0; i < count; i++)
                Hooks::AfterDeserialize(GetScriptingArrayObjectElement(array.array, i));
        }
    }
}

// --- nested objects ---

inline GeneralMonoObject EmptyView(ScriptingClassPtr klass)
{
    GeneralMonoObject view = {true, nullptr, nullptr, klass};
    return view;
}

template<class T>
void RunRange(SerializationCommandProvider& range, T& transfer, const GeneralMonoObject& view)
{
    range.Rewind();
    ExecuteSerializationCommands(range, transfer, view);
}

template<class T>
void TransferField_ManagedObject(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider& following)
{
    T& transfer = TransferOf<T>(info);
    SerializationCommandProvider range = following.Take(command.commandCount);
    if constexpr (kProxy<T>)
    {
        // Describing reads nothing from managed memory.
        transfer.BeginTransfer(command.info.fieldName, command.typeName, nullptr, command.info.metaFlags);
        RunRange(range, transfer, EmptyView(command.info.fieldClass));
        transfer.EndTransfer();
        return;
    }
    else
    {
        // A null class field gets a new object first, whatever the kind.
        const GeneralMonoObject view = GetOrCreateObjectStoredInField(info.instance, command.info);
        if constexpr (kSafe<T>)
        {
            ConversionFunction* converter = nullptr;
            if (transfer.BeginTransfer(command.info.fieldName, command.typeName, &converter, true) == SafeBinaryRead::kNotFound)
                return;
            RunRange(range, transfer, view);
            transfer.EndTransfer();
        }
        else if constexpr (kRemap<T>)
        {
            if (command.info.metaFlags != 0)
                transfer.PushMetaFlag(command.info.metaFlags);
            RunRange(range, transfer, view);
            if (command.info.metaFlags != 0)
                transfer.PopMetaFlag();
        }
        else
            RunRange(range, transfer, view);
    }
}

template<class T>
void TransferField_ArrayOfManagedObjects(const SerializationCommand& command, RuntimeSerializationCommandInfo& info,
                                         SerializationCommandProvider& following)
{
    T& transfer = TransferOf<T>(info);
    SerializationCommandProvider range = following.Take(command.commandCount);
    ScriptingClassPtr elementClass = command.info.elementClass;
    if constexpr (kProxy<T>)
    {
        int32_t size = 0;
        transfer.BeginTransfer(command.info.fieldName, command.typeName, nullptr, command.info.metaFlags);
        transfer.BeginArrayTransfer("Array", "Array", size, 0);
        transfer.BeginTransfer("data", "Generic Mono", nullptr, 0);
        RunRange(range, transfer, EmptyView(elementClass));
        transfer.EndTransfer();
        transfer.EndArrayTransfer();
        transfer.EndTransfer();
        return;
    }
    else
    {
        LinearCollectionField field(info.instance, command.info);
        ArrayInfo array = field.GetArray();
        const int elementSize = scripting_class_array_element_size(elementClass);
        if constexpr (kWrite<T>)
        {
            // Null entries are filled with new objects before they are written.
            int32_t count = array.count > 0 ? array.count : 0;
            transfer.TransferBasicData(count);
            for (int i = 0; i < count; i++)
                RunRange(range, transfer, GetOrCreateArrayElement(array.array, i, elementClass));
        }
        else if constexpr (kRemap<T>)
        {
            if (command.info.metaFlags != 0)
                transfer.PushMetaFlag(command.info.metaFlags);
            for (int i = 0; i < array.count; i++)
                RunRange(range, transfer, GetOrCreateArrayElement(array.array, i, elementClass));
            if (command.info.metaFlags != 0)
                transfer.PopMetaFlag();
        }
        else if constexpr (kStreamRead<T>)
        {
            int32_t count = 0;
            transfer.TransferBasicData(count);
            // Every element takes at least one byte when its class stores anything.
            if (!transfer.GetCachedReader().ValidateElementCount(count, command.commandCount > 0 ? 1 : 0) || count < 0)
            {
                ReportRefusedField(command, info.instance);
                return;
            }
            PrepareArrayForReading(array, elementClass, elementSize, count);
            field.SetArray(array);
            for (int i = 0; i < count && !transfer.GetCachedReader().HasFailed(); i++)
                RunRange(range, transfer, GetOrCreateArrayElement(array.array, i, elementClass));
        }
        else
        {
            ConversionFunction* converter = nullptr;
            if (transfer.BeginTransfer(command.info.fieldName, command.typeName, &converter, true) == SafeBinaryRead::kNotFound)
            {
                field.StoreNewList();
                return;
            }
            int32_t count = array.count > 0 ? array.count : 0;
            if (!transfer.BeginArrayTransfer("Array", "Array", count))
            {
                // Not stored as a collection: nothing is read.
                transfer.EndTransfer();
                field.StoreNewList();
                return;
            }
            if (!transfer.ValidateOpenArrayCount(count))
            {
                transfer.EndArrayTransfer();
                transfer.EndTransfer();
                ReportRefusedField(command, info.instance);
                return;
            }
            PrepareArrayForReading(array, elementClass, elementSize, count);
            field.SetArray(array);
            for (int i = 0; i < count; i++)
            {
                const GeneralMonoObject element = GetOrCreateArrayElement(array.array, i, elementClass);
                if (transfer.BeginTransfer("data", command.typeName, &converter, true) == SafeBinaryRead::kNotFound)
                    break;
                RunRange(range, transfer, element);
                transfer.EndTransfer();
            }
            transfer.EndArrayTransfer();
            transfer.EndTransfer();
        }
    }
}

// OnBeforeSerialize before writing (and remapping); OnAfterDeserialize
// after reading (and after remapping that writes back).
template<class T>
void Transfer_Callback(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransferOf<T>(info);
    const bool opening = !command.skipWhenReading ? false : true;
    bool run = false;
    if constexpr (kWrite<T>)
        run = opening;
    else if constexpr (kRead<T>)
        run = !opening;
    else if constexpr (kRemap<T>)
        run = opening || transfer.IsWritingBack();
    (void)transfer;
    // A structure stored inline has no object to call on.
    if (!run || !info.instance.isWholeObject || info.instance.data == nullptr)
        return;
    ScriptingObjectPtr object = static_cast<ScriptingObjectPtr>(info.instance.data);
    ScriptingMethodMono method = scripting_object_get_virtual_method(object, command.method);
    if (method.IsNull())
        return;
    ScriptingExceptionPtr exception = nullptr;
    scripting_method_invoke(method, object, nullptr, &exception);
    if (exception != nullptr)
        Scripting::LogException(exception, 0);
}
}

