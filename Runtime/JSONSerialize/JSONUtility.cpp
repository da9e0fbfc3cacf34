/*
 * Turns script objects into JSON text and back by running a class's queue of field commands
 * against a JSONWrite or a JSONRead. The script calls in JsonUtilityBindings check their arguments
 * and go through JSONUtility, which opens the writer or reader and passes it with the object to
 * TransferScriptingObject. The commands then call the Transfer functions here, and nested objects
 * run their own commands through ScriptObjectTransfer. The cache builder registered at module
 * initialisation supplies the commands for both directions. Reading changes existing objects and
 * arrays in place where it can, so the "did read" flag has to be cleared before a transfer whose
 * result is tested.
 */
#include "Runtime/JSONSerialize/JSONUtility.h"
#include <cstring>
#include <type_traits>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/JSONSerialize/JSONRead.h"
#include "Runtime/JSONSerialize/JSONWrite.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/NativeValueConverters.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptReferenceChecks.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/SerializationCommandBuilder.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// A bool collection element is the number 0 or 1.
const int kBoolElementMetaFlags = 0x100;
// A char is its UTF-16 code unit.
const int kCharMetaFlags = 0x2000000;
// ToJson and FromJsonOverwrite accept engine objects of this class ID and refuse other engine
// objects. FromJson refuses this one too, because it would have to create the object itself.
const int kDozuZerorarodClassID = 114;
const char* const kGenericMonoTypeName = "Generic Mono";

// The cast is unchecked. It holds only while a command function built for T sits in a queue that
// runs with a T, which is why the cache has a separate entry for each JSON kind.
template<class T>
T& TransfererOf(RuntimeSerializationCommandInfo& info) { return *static_cast<T*>(info.transferer); }

// Used with if constexpr, so the branch for the other direction is discarded at compile time and a
// writer need not offer reader calls such as DidReadLastProperty.
template<class T>
constexpr bool IsReader() { return std::is_same<T, JSONRead>::value; }

// The reader's flag would otherwise still tell about an earlier field. The empty overload for the
// writer lets shared code make the call without asking for the direction.
void ClearDidRead(JSONRead& transfer) { transfer.ClearDidReadLastProperty(); }
void ClearDidRead(JSONWrite&) {}

// --- single fields ---

template<class T, class V>
void Transfer_Builtin(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    // The value is transferred straight from or into the field's memory, so V must have the same
    // layout as the script field.
    T& transfer = TransfererOf<T>(info);
    V* value = static_cast<V*>(info.instance.AddressOfField(command.info.fieldOffset));
    if constexpr (std::is_same<V, bool>::value && !IsReader<T>())
    {
        // A script bool is a byte that may hold something other than 0 or 1, and loading such a
        // byte as a C++ bool is undefined. Reading it as an unsigned char first turns 2, for
        // example, into true.
        bool normalised = *reinterpret_cast<unsigned char*>(value) != 0;
        transfer.Transfer(normalised, command.info.fieldName, command.info.metaFlags);
    }
    else
    {
        ClearDidRead(transfer);
        transfer.Transfer(*value, command.info.fieldName, command.info.metaFlags);
    }
}

template<class T>
void Transfer_String(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransfererOf<T>(info);
    KorviStr text;
    if constexpr (!IsReader<T>())
    {
        text = scripting_cpp_string_for(reinterpret_cast<ScriptingStringPtr>(info.instance.GetValueFromField(command.info.fieldOffset)));
        transfer.Transfer(text, command.info.fieldName, command.info.metaFlags);
    }
    else
    {
        ClearDidRead(transfer);
        transfer.Transfer(text, command.info.fieldName, command.info.metaFlags);
        // A key that is absent from the text leaves the string already in the field; without this
        // test it would be replaced by a string made from the untouched local.
        if (transfer.DidReadLastProperty())
        {
            // Up to the first zero byte.
            ScriptingStringPtr string = scripting_string_new(text.c_str(), static_cast<unsigned>(std::strlen(text.c_str())));
            info.instance.SetValueOnField(command.info.fieldOffset, reinterpret_cast<ScriptingObjectPtr>(string));
        }
    }
}

template<class T>
void Transfer_KorviEngineObject(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransfererOf<T>(info);
    ScriptingObjectPtr held = info.instance.GetValueFromField(command.info.fieldOffset);
    // Reading starts from the ID of the object now held, while writing asks InstanceIDToStore
    // which ID may be stored for this field's class.
    PPtr<Object> reference(IsReader<T>() ? Scripting::GetInstanceIDFor(held) : InstanceIDToStore(held, command, command.info.fieldClass));
    ClearDidRead(transfer);
    transfer.TransferWithTypeString(reference, command.info.fieldName, "PPtr<$>", command.info.metaFlags);
    if constexpr (IsReader<T>())
    {
        // Only a key that was found replaces the reference. ReferenceForInstanceID gets the
        // field's class, so the object behind the ID is resolved against the type the field can
        // hold.
        if (transfer.DidReadLastProperty())
            info.instance.SetValueOnField(command.info.fieldOffset, ReferenceForInstanceID(reference.GetInstanceID(), command, command.info.fieldClass,
                                                                                           kJSONUtilityTransferFlags));
    }
}

// A script object as a structure of the transferers: its class's commands.
template<class T>
struct ScriptObjectTransfer
{
    SerializationCommandProvider commands;
    GeneralMonoObject instance;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Works on a copy rewound to the first command, so the stored provider is not used up and
        // elements of a collection can all be built from the same nested run.
        SerializationCommandProvider run = commands;
        run.Rewind();
        ExecuteSerializationCommands(run, transfer, instance);
    }
};

// The name goes to the transferer as the type string; a command without a class gets the generic
// name instead.
const char* ClassTypeName(ScriptingClassPtr klass)
{
    return klass != nullptr ? scripting_class_get_name(klass) : kGenericMonoTypeName;
}

template<class T>
void TransferField_ManagedObject(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider& following)
{
    T& transfer = TransfererOf<T>(info);
    // The nested class's commands lie directly after this one in the outer queue. Taking them
    // advances the outer run past them; left there, they would be executed as fields of the outer
    // object.
    SerializationCommandProvider nested = following.Take(command.commandCount);
    // The object is fetched or created before the key is looked up, so this happens when writing
    // and when the key is missing, not just on a successful read.
    ScriptObjectTransfer<T> object = {nested, GetOrCreateObjectStoredInField(info.instance, command.info)};
    ClearDidRead(transfer);
    transfer.TransferWithTypeString(object, command.info.fieldName, ClassTypeName(command.info.fieldClass), command.info.metaFlags);
}

template<class T>
void Transfer_Callback(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    // One queue entry serves both directions, and the two skip flags decide which of them calls
    // the method.
    if ((IsReader<T>() && command.skipWhenReading) || (!IsReader<T>() && command.skipWhenWriting))
        return;
    if (!info.instance.isWholeObject)
        return;  // a structure stored inline has no object to call on
    ScriptingObjectPtr object = static_cast<ScriptingObjectPtr>(info.instance.data);
    // Looked up on the object itself rather than taken from the command, so an override in a
    // derived class is the one that runs.
    ScriptingMethodMono method = scripting_object_get_virtual_method(object, command.method);
    if (method.IsNull())
        return;
    ScriptingExceptionPtr exception = nullptr;
    scripting_method_invoke(method, object, nullptr, &exception);
    // The exception ends here as a logged error, so the remaining commands of the queue still run.
    if (exception != nullptr)
        ErrorString("An exception was thrown by a serialization callback.");
}

// Simple native classes (curves, gradients, edge offsets) go through Converter_SimpleNativeClass.


template<class T, class V>
void TransferField_NonArray(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransfererOf<T>(info);
    ScriptingObjectPtr object = info.instance.GetValueFromField(command.info.fieldOffset);
    V value;
    if constexpr (!IsReader<T>())
    {
        // The native value is a temporary copy of the script object's state; the script object is
        // only read in this direction.
        Converter_SimpleNativeClass<V>::ScriptingToNative(object, command.info.fieldClass, value);
        transfer.Transfer(value, command.info.fieldName, command.info.metaFlags);
    }
    else
    {
        // Members absent from the text take the defaults of a new value.
        ClearDidRead(transfer);
        transfer.Transfer(value, command.info.fieldName, command.info.metaFlags);
        if (!transfer.DidReadLastProperty())
            return;
        ScriptingObjectPtr created;
        // The converter receives the object now in the field and hands back a new one through
        // created only if the field has to point elsewhere. A null result therefore means the
        // field keeps its reference.
        Converter_SimpleNativeClass<V>::NativeToScripting(value, object, command.info.fieldClass, created);
        if (created != nullptr)
            info.instance.SetValueOnField(command.info.fieldOffset, created);
    }
}

template<class T, class V>
void TransferField_Array(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransfererOf<T>(info);
    LinearCollectionField field(info.instance, command.info);
    ArrayInfo array = field.GetArray();
    ScriptingClassPtr elementClass = command.info.elementClass;
    std::vector<V> values;
    if constexpr (!IsReader<T>())
    {
        // A negative count is treated as empty. Cast to size_t directly, -1 would become a huge
        // size and the resize would fail.
        values.resize(static_cast<size_t>(array.count > 0 ? array.count : 0));
        for (int i = 0; i < array.count; i++)
            Converter_SimpleNativeClass<V>::ScriptingToNative(GetScriptingArrayObjectElement(array.array, i), elementClass, values[i]);
        transfer.Transfer(values, command.info.fieldName, command.info.metaFlags);
    }
    else
    {
        ClearDidRead(transfer);
        transfer.Transfer(values, command.info.fieldName, command.info.metaFlags);
        if (!transfer.DidReadLastProperty())
        {
            // A missing key is not an error: the field gets its chance to store a new list, and no
            // elements are touched.
            field.StoreNewList();
            return;
        }
        const int count = static_cast<int>(values.size());
        // The array is reused only if its length equals the number of values read. For a list the
        // length of the backing array counts, not the number of items: with 3 items in a backing
        // array of 4, reading 4 values reuses it, while reading 3 allocates a new array of 3.
        if (array.array == nullptr || count != (field.IsList() ? scripting_array_length(array.array) : array.count))
            array.array = scripting_array_new(elementClass, sizeof(void*), static_cast<size_t>(count));
        // For a reused list array the old item count may differ from the number read, so it is set
        // again before SetArray hands both back to the field.
        array.count = count;
        for (int i = 0; i < count; i++)
        {
            ScriptingObjectPtr created;
            // The old element is passed along so that it can be updated; in a newly allocated
            // array the slots are null and the converter has nothing to start from.
            Converter_SimpleNativeClass<V>::NativeToScripting(values[i], GetScriptingArrayObjectElement(array.array, i), elementClass, created);
            if (created != nullptr)
                SetScriptingArrayObjectElement(array.array, i, created);
        }
        field.SetArray(array);
    }
}

// --- collections of values ---

template<class V>
struct CollectionElement { typedef V Native; };
// std::vector<bool> packs its elements into bits, so they have no address of their own. Bytes keep
// the vector usable for the memcpy in TransferField_LinearCollection.
template<>
struct CollectionElement<bool> { typedef uint8_t Native; };

template<class T, class V>
void TransferField_LinearCollection(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    typedef typename CollectionElement<V>::Native Native;
    T& transfer = TransfererOf<T>(info);
    LinearCollectionField field(info.instance, command.info);
    ArrayInfo array = field.GetArray();
    ScriptingClassPtr elementClass = command.info.elementClass;
    const int elementSize = scripting_class_array_element_size(elementClass);
    // Bools travel as uint8_t here, so the extra flag is what tells the transferer that these
    // bytes are bools and not ordinary numbers.
    const int metaFlags = command.info.metaFlags | (std::is_same<V, bool>::value ? kBoolElementMetaFlags : 0);

    std::vector<Native> values;
    if constexpr (!IsReader<T>())
    {
        values.reserve(static_cast<size_t>(array.count > 0 ? array.count : 0));
        for (int i = 0; i < array.count; i++)
        {
            void* element = scripting_array_element_ptr(array.array, i, elementSize);
            if constexpr (std::is_same<V, KorviStr>::value)
                values.push_back(KorviStr(scripting_cpp_string_for(*static_cast<ScriptingStringPtr*>(element))));
            else if constexpr (std::is_same<V, PPtr<Object> >::value)
                values.push_back(PPtr<Object>(InstanceIDToStore(*static_cast<ScriptingObjectPtr*>(element), command, elementClass)));
            else if constexpr (std::is_same<V, bool>::value)
                values.push_back(*static_cast<unsigned char*>(element) != 0 ? 1 : 0);
            else
            {
                Native value;
                // Copies sizeof(Native) bytes from slots that lie elementSize apart. A type added
                // to the plain value kinds must be copyable byte by byte and no larger than the
                // script element, or the copy runs into the next slot.
                std::memcpy(&value, element, sizeof(value));
                values.push_back(value);
            }
        }
        transfer.Transfer(values, command.info.fieldName, metaFlags);
    }
    else
    {
        ClearDidRead(transfer);
        transfer.Transfer(values, command.info.fieldName, metaFlags);
        if (!transfer.DidReadLastProperty())
        {
            field.StoreNewList();
            return;
        }
        const int count = static_cast<int>(values.size());
        // Same rule as in TransferField_Array: a list compares the length of its backing array
        // with the count read, a plain array its own count. A field without an array gets one even
        // for zero values.
        if (array.array == nullptr || count != (field.IsList() ? scripting_array_length(array.array) : array.count))
            array.array = scripting_array_new(elementClass, elementSize, static_cast<size_t>(count));
        array.count = count;
        for (int i = 0; i < count; i++)
        {
            if constexpr (std::is_same<V, KorviStr>::value)
            {
                const char* text = values[i].c_str();
                ScriptingStringPtr string = scripting_string_new(text, static_cast<unsigned>(std::strlen(text)));
                // Strings and object references go through the scripting setter, since the runtime
                // has to know about references stored in its arrays; only plain values are copied
                // as bytes below.
                SetScriptingArrayObjectElement(array.array, i, reinterpret_cast<ScriptingObjectPtr>(string));
            }
            else if constexpr (std::is_same<V, PPtr<Object> >::value)
                SetScriptingArrayObjectElement(array.array, i,
                                               ReferenceForInstanceID(values[i].GetInstanceID(), command, elementClass, kJSONUtilityTransferFlags));
            else
                std::memcpy(scripting_array_element_ptr(array.array, i, elementSize), &values[i], sizeof(Native));
        }
        field.SetArray(array);
    }
}

// --- collections of objects ---

template<class T>
void TransferField_ArrayOfManagedObjects(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider& following)
{
    T& transfer = TransfererOf<T>(info);
    // Taken before any of the early returns below. If a missing key or a wrong node type returned
    // first, the outer run would go on with the element class's commands.
    SerializationCommandProvider nested = following.Take(command.commandCount);
    LinearCollectionField field(info.instance, command.info);
    ArrayInfo array = field.GetArray();
    ScriptingClassPtr elementClass = command.info.elementClass;
    const int elementSize = scripting_class_array_element_size(elementClass);
    const char* typeName = ClassTypeName(elementClass);

    if constexpr (!IsReader<T>())
    {
        std::vector<ScriptObjectTransfer<T> > elements;
        // The elements share one nested run by copy, and ScriptObjectTransfer rewinds it for each
        // of them.
        for (int i = 0; i < array.count; i++)
            elements.push_back(ScriptObjectTransfer<T>{nested, GetOrCreateArrayElement(array.array, i, elementClass)});
        transfer.TransferWithTypeString(elements, command.info.fieldName, "Array", command.info.metaFlags);
    }
    else
    {
        // Reading walks the JSON nodes by hand instead of filling a vector, because the script
        // array must have its final length before there are element objects to read into.
        JSONValue* node = transfer.GetValueForKeyWithNameConversion(transfer.GetCurrentNode(), command.info.fieldName);
        if (node == nullptr)
        {
            field.StoreNewList();
            return;
        }
        // An object, number or string in place of an array is logged and leaves the field as it
        // is. JSON null passes and counts as zero elements.
        if (!node->IsNull() && !node->IsArray())
        {
            ErrorString("Unexpected node type.");
            return;
        }
        const int count = node->IsArray() ? static_cast<int>(node->Size()) : 0;
        // A field without an array gets -1, which no count equals, so even an empty JSON array
        // allocates one. Unlike the value collections, a list compares its item count here: 3
        // items in a backing array of 4 stay in place when 3 are read.
        const int length = array.array != nullptr ? (field.IsList() ? array.count : scripting_array_length(array.array)) : -1;
        if (length != count)
        {
            array.array = scripting_array_new(elementClass, elementSize, static_cast<size_t>(count));
            array.count = count;
            // The new array is stored before its elements are read; the loop below then fills that
            // same array.
            field.SetArray(array);
        }
        else
            field.StoreNewList();
        // The loop moves the reader onto the element nodes. Node and type name must be put back
        // afterwards, or the next field of the outer object would be searched for inside the last
        // element. An early exit added to the loop has to restore both and pop the meta flag.
        JSONValue* saved = transfer.GetCurrentNode();
        const char* savedTypeName = transfer.GetCurrentTypeName();
        for (int i = 0; i < count; i++)
        {
            // An element that already exists is read into, so members absent from its JSON node
            // can keep their present values. After a length change the array is new and its
            // elements start afresh.
            ScriptObjectTransfer<T> element = {nested, GetOrCreateArrayElement(array.array, i, elementClass)};
            transfer.SetCurrentNode(&(*node)[static_cast<rapidjson::SizeType>(i)]);
            transfer.SetCurrentTypeName(typeName);
            transfer.PushMetaFlag(command.info.metaFlags);
            element.Transfer(transfer);
            transfer.PopMetaFlag();
        }
        transfer.SetCurrentNode(saved);
        transfer.SetCurrentTypeName(savedTypeName);
    }
}


// The command function of a value kind; single fields, or collection elements.
template<class T, bool kCollection>
SerializationCommandFunction* SerializationFunctionFor(FieldValueKind kind, int& metaFlags)
{
    // Covers the kinds whose single fields and collection elements both use the plain value
    // functions. The cases written out below need other functions, or another type than their own.
    #define KORVI_JSON_KIND(KIND, TYPE) \
        case KIND: return kCollection ? &TransferField_LinearCollection<T, TYPE> : &Transfer_Builtin<T, TYPE>;
    switch (kind)
    {
        case kKindChar:
            metaFlags |= kCharMetaFlags;
            return kCollection ? &TransferField_LinearCollection<T, uint16_t> : &Transfer_Builtin<T, uint16_t>;
        case kKindString:
            return kCollection ? &TransferField_LinearCollection<T, KorviStr> : &Transfer_String<T>;
        case kKindEngineObject:
            return kCollection ? &TransferField_LinearCollection<T, PPtr<Object> > : &Transfer_KorviEngineObject<T>;
        case kKindAnimationCurve:
            return kCollection ? &TransferField_Array<T, AnimationCurve> : &TransferField_NonArray<T, AnimationCurve>;
        case kKindGradient:
            return kCollection ? &TransferField_Array<T, GradientNEW> : &TransferField_NonArray<T, GradientNEW>;
        case kKindRectOffset:
            return kCollection ? &TransferField_Array<T, RectOffset> : &TransferField_NonArray<T, RectOffset>;
        KORVI_JSON_KIND(kKindBool, bool)
        KORVI_JSON_KIND(kKindSInt8, int8_t)
        KORVI_JSON_KIND(kKindUInt8, uint8_t)
        KORVI_JSON_KIND(kKindSInt16, int16_t)
        KORVI_JSON_KIND(kKindUInt16, uint16_t)
        KORVI_JSON_KIND(kKindSInt32, int32_t)
        KORVI_JSON_KIND(kKindUInt32, uint32_t)
        KORVI_JSON_KIND(kKindSInt64, int64_t)
        KORVI_JSON_KIND(kKindUInt64, uint64_t)
        KORVI_JSON_KIND(kKindFloat, float)
        KORVI_JSON_KIND(kKindDouble, double)
        KORVI_JSON_KIND(kKindVector3, Vector3f)
        KORVI_JSON_KIND(kKindVector2, Vector2f)
        KORVI_JSON_KIND(kKindVector4, Vector4f)
        KORVI_JSON_KIND(kKindRect, Rectf)
        KORVI_JSON_KIND(kKindQuaternion, Quaternionf)
        KORVI_JSON_KIND(kKindMatrix4x4, Matrix4x4f)
        KORVI_JSON_KIND(kKindBounds, AABB)
        KORVI_JSON_KIND(kKindColor, ColorRGBAf)
        KORVI_JSON_KIND(kKindColor32, ColorRGBA32)
        KORVI_JSON_KIND(kKindLayerMask, BitField)
        default:
            // A kind without a JSON function yields null, so a caller has to test the result
            // before putting it into a command.
            return nullptr;
    }
    #undef KORVI_JSON_KIND
}

}

// Gathers the command functions for one transferer, so that the two ScriptFieldFunctions
// specialisations differ only in their kind code.
template<class T>
struct JSONScriptFieldFunctions
{
    static SerializationCommandFunction* ForValue(FieldValueKind kind, bool collection)
    {
        // The collection choice is known only at run time but is a template argument of
        // SerializationFunctionFor, so both versions are instantiated and one is picked here.
        int metaFlags = 0;
        return collection ? SerializationFunctionFor<T, true>(kind, metaFlags) : SerializationFunctionFor<T, false>(kind, metaFlags);
    }
    static SerializationCommandFunction* ManagedObject() { return &TransferField_ManagedObject<T>; }
    static SerializationCommandFunction* ArrayOfManagedObjects() { return &TransferField_ArrayOfManagedObjects<T>; }
    static SerializationCommandFunction* Callback() { return &Transfer_Callback<T>; }
};

// The specialisations must stand before the first use that would instantiate the general template
// for the JSON transferers, such as the cache builder below.
template<>
struct ScriptFieldFunctions<JSONWrite> : JSONScriptFieldFunctions<JSONWrite>
{
    enum { kKindCode = kSerializationKindJSONWrite, kReferencesOnly = 0 };
};
template<>
struct ScriptFieldFunctions<JSONRead> : JSONScriptFieldFunctions<JSONRead>
{
    enum { kKindCode = kSerializationKindJSONRead, kReferencesOnly = 0 };
};

namespace
{
// The JSON kinds join the record a script class's first transfer builds.
void BuildJSONSerializationCache(ScriptingClassPtr klass, CachedSerializationData& data, bool& depthErrorReported)
{
    // Both directions are added together, so a class that was first written can be read later from
    // the same cached record.
    AddSerializationCacheEntry<JSONWrite>(klass, data, depthErrorReported);
    AddSerializationCacheEntry<JSONRead>(klass, data, depthErrorReported);
}

// The script cache of a script component's or script asset's class, retained; null for other classes.
MonoScriptCache* RetainScriptCacheOf(ScriptingClassPtr klass)
{
    // Without a scripting manager there is no cache to retain, and the transfer runs with null.
    ScriptingManager* manager = GetScriptingManagerPtr();
    return manager != nullptr ? manager->FindAndRetainScriptCache(klass) : nullptr;
}

template<class T>
void TransferWithScriptCache(T& transfer, ScriptingObjectPtr object, ScriptingClassPtr klass)
{
    // The reference is held for the whole transfer and given back once after it. A return added in
    // between would leave the cache retained.
    MonoScriptCache* cache = RetainScriptCacheOf(klass);
    TransferScriptingObject(transfer, object, klass, cache);
    if (cache != nullptr)
        cache->Release();
}


}

// Explicit instantiation emits these two versions here, so other source files can link to them
// without instantiating the template themselves.
template void TransferScriptingObject<JSONWrite>(JSONWrite&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
template void TransferScriptingObject<JSONRead>(JSONRead&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);

// A null object leaves text as it was passed in. ToJson relies on this: it hands over a fresh
// string and returns an empty script string for null.
void JSONUtility::SerializeObject(ScriptingObjectPtr object, KorviStr& text, bool prettyPrint)
{
    if (object == nullptr)
        return;
    JSONWrite writer(kJSONUtilityTransferFlags);
    TransferWithScriptCache(writer, object, scripting_object_get_class(object));
    writer.OutputToString(text, prettyPrint);
}

namespace
{
// The reader over json, or false with error set.
bool OpenReader(JSONRead& reader, std::string& error)
{
    // The parse result is tested before the root, which means something only after a successful
    // parse. Text such as [1,2] or 5 is valid JSON but fails the second test, since the fields
    // need an object with named members.
    if (reader.HasParseError())
    {
        error = std::string("JSON parse error: ") + JSONParseErrorMessage(reader.GetParseResult().Code());
        return false;
    }
    if (!reader.GetRoot().IsObject())
    {
        error = "JSON must represent an object type.";
        return false;
    }
    return true;
}
}

// The parameter is writable text ending in a zero byte, so pass a private copy, as FromJsonShared
// does. A null result has two meanings: with error set the text was refused, with error empty the
// object could not be created.
ScriptingObjectPtr JSONUtility::DeserializeObject(char* json, ScriptingClassPtr klass, std::string& error)
{
    JSONRead reader(json, kJSONUtilityTransferFlags, kMemDefault, true);
    // The text is checked before the object is created, so no instance of the script class is made
    // for malformed input.
    if (!OpenReader(reader, error))
        return nullptr;
    ScriptingObjectPtr object = Scripting::RuntimeCreateAndInitObjectLogException(klass);
    if (object == nullptr)
        return nullptr;
    TransferWithScriptCache(reader, object, klass);
    return object;
}

bool JSONUtility::DeserializeObjectOverwriting(char* json, ScriptingObjectPtr object, std::string& error)
{
    JSONRead reader(json, kJSONUtilityTransferFlags, kMemDefault, true);
    // Runs before the first field is touched, so text that does not parse leaves the object
    // unchanged.
    if (!OpenReader(reader, error))
        return false;
    TransferWithScriptCache(reader, object, scripting_object_get_class(object));
    return true;
}

namespace
{
// Answers false while the core object class is not available, so the callers then treat the class
// as an ordinary script class.
bool IsEngineObjectClass(ScriptingClassPtr klass)
{
    const CoreScriptingClasses& core = GetCoreScriptingClasses();
    return core.object != nullptr && scripting_class_is_subclass_of(klass, core.object);
}

// Messages are copied here before anything is raised: a raise unwinds
// without destructors, so nothing on the heap may be owned at that point.
enum { kErrorBufferSize = 1024 };

// false with message set when reading failed.
bool FromJsonShared(ScriptingStringPtr json, ScriptingObjectPtr object, ScriptingClassPtr klass, ScriptingObjectPtr& result,
                    char (&message)[kErrorBufferSize])
{
    // The text is copied into a buffer of its own with a closing zero byte, because the reader
    // takes a writable char pointer.
    std::string text = scripting_cpp_string_for(json);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::string error;
    if (object != nullptr)
    {
        JSONUtility::DeserializeObjectOverwriting(buffer.data(), object, error);
        result = object;
    }
    else
        result = JSONUtility::DeserializeObject(buffer.data(), klass, error);
    // An empty error string is the sign of success, not the value the calls above return. If
    // object creation fails, error stays empty and this returns true with a null result, so
    // FromJson returns null without setting an exception.
    if (error.empty())
        return true;
    // A longer message is cut to 1023 characters plus the closing zero.
    snprintf(message, sizeof(message), "%s", error.c_str());
    return false;
}
}

namespace JsonUtilityBindings
{
ScriptingStringPtr ToJson(ScriptingObjectPtr object, bool prettyPrint, ScriptingExceptionRecord& exception)
{
    // Null is allowed and skips the type check, since there is no class to ask for.
    if (object != nullptr)
    {
        ScriptingClassPtr klass = scripting_object_get_class(object);
        if (IsEngineObjectClass(klass) && Scripting::GetClassIDFromScriptingClass(klass) != kDozuZerorarodClassID)
        {
            exception.Argument("JsonUtility.ToJson does not support engine types.");
            return nullptr;
        }
    }
    KorviStr text;
    JSONUtility::SerializeObject(object, text, prettyPrint);
    return scripting_string_new(text.c_str(), static_cast<unsigned>(text.size()));
}

ScriptingObjectPtr FromJson(ICallString json, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
{
    // Tested before the type, so null or empty text gives null even when type is null as well.
    if (json.IsNull() || json.Length() == 0)
        return nullptr;
    if (type == nullptr)
    {
        exception.ArgumentNull("type");
        return nullptr;
    }
    ScriptingClassPtr klass = scripting_class_from_systemtypeinstance(type);
    // Stricter than ToJson and FromJsonOverwrite: every engine object class is refused, as are
    // abstract classes, since a new instance has to be created here.
    if (klass == nullptr || scripting_class_is_abstract(klass) || IsEngineObjectClass(klass))
    {
        exception.Argument("Cannot deserialize JSON to new instances of type '%s.'", klass != nullptr ? scripting_class_get_name(klass) : "");
        return nullptr;
    }
    ScriptingObjectPtr result = nullptr;
    char message[kErrorBufferSize];
    if (!FromJsonShared(json.GetScriptingString(), nullptr, klass, result, message))
    {
        // The message is passed as an argument and not as the format, so a percent sign in it is
        // printed and not interpreted.
        exception.Argument("%s", message);
        return nullptr;
    }
    return result;
}

void FromJsonOverwrite(ICallString json, ScriptingObjectPtr objectToOverwrite, ScriptingExceptionRecord& exception)
{
    // Empty text is not an error here and leaves the object as it is.
    if (json.IsNull() || json.Length() == 0)
        return;
    if (objectToOverwrite == nullptr)
    {
        exception.ArgumentNull("objectToOverwrite");
        return;
    }
    ScriptingClassPtr klass = scripting_object_get_class(objectToOverwrite);
    if (IsEngineObjectClass(klass) && Scripting::GetClassIDFromScriptingClass(klass) != kDozuZerorarodClassID)
    {
        exception.Argument("Engine types cannot be overwritten from JSON outside of the Editor.");
        return;
    }
    ScriptingObjectPtr result = nullptr;
    char message[kErrorBufferSize];
    // On success result is just objectToOverwrite again, so only the failure needs handling.
    if (!FromJsonShared(json.GetScriptingString(), objectToOverwrite, klass, result, message))
        exception.Argument("%s", message);
}
}

namespace
{
// The module has no native classes to register, but RegisterModule_JSONSerialize still hands in a
// callback for that step.
void RegisterJSONSerializeClasses(ClassRegistrationContext&) {}
// The module adds its two kinds to the script classes' field queue caches while it is loaded.
void InitializeJSONSerializeModule() { RegisterSerializationCacheBuilder(&BuildJSONSerializationCache); }
// Must name the same function as the registration, so that the cache code does not keep a pointer
// to the builder after the module is cleaned up.
void CleanupJSONSerializeModule() { UnregisterSerializationCacheBuilder(&BuildJSONSerializationCache); }
}

// Only records the callbacks with the module manager. The cache builder itself is added when the
// manager runs the initialise callbacks.
void RegisterModule_JSONSerialize()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterJSONSerializeClasses);
    manager.m_ExportCallbacks.Register(&ExportJsonUtilityBindings);
    manager.m_InitializeCallbacks.Register(&InitializeJSONSerializeModule);
    manager.m_CleanupCallbacks.Register(&CleanupJSONSerializeModule);
}
