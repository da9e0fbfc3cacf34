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
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// A bool collection element is the number 0 or 1.
const int kBoolElementMetaFlags = 0x100;
// A char is its UTF-16 code unit.
const int kCharMetaFlags = 0x2000000;
const int kDozuZerorarodClassID = 114;
const char* const kGenericMonoTypeName = "Generic Mono";

template<class T>
T& TransfererOf(RuntimeSerializationCommandInfo& info) { return *static_cast<T*>(info.transferer); }

template<class T>
constexpr bool IsReader() { return std::is_same<T, JSONRead>::value; }

void ClearDidRead(JSONRead& transfer) { transfer.ClearDidReadLastProperty(); }
void ClearDidRead(JSONWrite&) {}

// --- single fields ---

template<class T, class V>
void Transfer_Builtin(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransfererOf<T>(info);
    V* value = static_cast<V*>(info.instance.AddressOfField(command.info.fieldOffset));
    if constexpr (std::is_same<V, bool>::value && !IsReader<T>())
    {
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
        if (transfer.DidReadLastProperty())
        {
            // Up to the first zero byte.
            ScriptingStringPtr string = scripting_string_new(text.c_str(), static_cast<unsigned>(std::strlen(text.c_str())));
            info.instance.SetValueOnField(command.info.fieldOffset, reinterpret_cast<ScriptingObjectPtr>(string));
        }
    }
}

// The script object for an instance ID, only when the field's class accepts it.
ScriptingObjectPtr ScriptObjectForInstanceID(int instanceID, ScriptingClassPtr fieldClass)
{
    if (instanceID == 0)
        return nullptr;
    ScriptingObjectPtr object = TransferPPtrToMonoObject(instanceID, fieldClass, nullptr, kJSONUtilityTransferFlags);
    if (object == nullptr || !scripting_class_is_subclass_of(scripting_object_get_class(object), fieldClass))
        return nullptr;
    return object;
}

template<class T>
void Transfer_KorviEngineObject(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransfererOf<T>(info);
    PPtr<Object> reference(Scripting::GetInstanceIDFor(info.instance.GetValueFromField(command.info.fieldOffset)));
    ClearDidRead(transfer);
    transfer.TransferWithTypeString(reference, command.info.fieldName, "PPtr<$>", command.info.metaFlags);
    if constexpr (IsReader<T>())
    {
        if (transfer.DidReadLastProperty())
            info.instance.SetValueOnField(command.info.fieldOffset, ScriptObjectForInstanceID(reference.GetInstanceID(), command.info.fieldClass));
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
        SerializationCommandProvider run = commands;
        run.Rewind();
        ExecuteSerializationCommands(run, transfer, instance);
    }
};

const char* ClassTypeName(ScriptingClassPtr klass)
{
    return klass != nullptr ? scripting_class_get_name(klass) : kGenericMonoTypeName;
}

template<class T>
void TransferField_ManagedObject(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider& following)
{
    T& transfer = TransfererOf<T>(info);
    SerializationCommandProvider nested = following.Take(command.commandCount);
    ScriptObjectTransfer<T> object = {nested, GetOrCreateObjectStoredInField(info.instance, command.info)};
    ClearDidRead(transfer);
    transfer.TransferWithTypeString(object, command.info.fieldName, ClassTypeName(command.info.fieldClass), command.info.metaFlags);
}

template<class T>
void Transfer_Callback(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    if ((IsReader<T>() && command.skipWhenReading) || (!IsReader<T>() && command.skipWhenWriting))
        return;
    if (!info.instance.isWholeObject)
        return;  // a structure stored inline has no object to call on
    ScriptingObjectPtr object = static_cast<ScriptingObjectPtr>(info.instance.data);
    ScriptingMethodMono method = scripting_object_get_virtual_method(object, command.method);
    if (method.IsNull())
        return;
    ScriptingExceptionPtr exception = nullptr;
    scripting_method_invoke(method, object, nullptr, &exception);
    if (exception != nullptr)
        ErrorString("An exception was thrown by a serialization callback.");
}

// --- simple native classes (curves, gradients, edge offsets) ---

// The native value behind a script object of such a class is the pointer its
// wrapper holds; its script constructor makes one.
template<class V>
struct Converter_SimpleNativeClass
{
    // The object's native value, or a default one for a null object (a new
    // script object is made for the purpose and not stored).
    static void ScriptingToNative(ScriptingObjectPtr object, ScriptingClassPtr klass, V& native)
    {
        if (object == nullptr)
            object = Scripting::RuntimeCreateAndInitObjectLogException(klass);
        const V* value = static_cast<const V*>(Scripting::GetCachedPtrFromScriptingWrapper(object));
        native = value != nullptr ? *value : V();
    }
    // Copies native into the script object in slot, creating and storing a
    // new one when the slot holds none.
    static void NativeToScripting(const V& native, ScriptingObjectPtr object, ScriptingClassPtr klass, ScriptingObjectPtr& created)
    {
        created = nullptr;
        if (object == nullptr)
            object = created = Scripting::RuntimeCreateAndInitObjectLogException(klass);
        V* value = static_cast<V*>(Scripting::GetCachedPtrFromScriptingWrapper(object));
        if (value != nullptr)
            *value = native;
    }
};

template<class T, class V>
void TransferField_NonArray(const SerializationCommand& command, RuntimeSerializationCommandInfo& info, SerializationCommandProvider&)
{
    T& transfer = TransfererOf<T>(info);
    ScriptingObjectPtr object = info.instance.GetValueFromField(command.info.fieldOffset);
    V value;
    if constexpr (!IsReader<T>())
    {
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
            field.StoreNewList();
            return;
        }
        const int count = static_cast<int>(values.size());
        if (array.array == nullptr || count != (field.IsList() ? scripting_array_length(array.array) : array.count))
            array.array = scripting_array_new(elementClass, sizeof(void*), static_cast<size_t>(count));
        array.count = count;
        for (int i = 0; i < count; i++)
        {
            ScriptingObjectPtr created;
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
    const int metaFlags = command.info.metaFlags | (std::is_same<V, bool>::value ? kBoolElementMetaFlags : 0);

    std::vector<Native> values;
    if constexpr (!IsReader<T>())
    {
        for (int i = 0; i < array.count; i++)
        {
            void* element = scripting_array_element_ptr(array.array, i, elementSize);
            if constexpr (std::is_same<V, KorviStr>::value)
                values.push_back(KorviStr(scripting_cpp_string_for(*static_cast<ScriptingStringPtr*>(element))));
            else if constexpr (std::is_same<V, PPtr<Object> >::value)
                values.push_back(PPtr<Object>(Scripting::GetInstanceIDFor(*static_cast<ScriptingObjectPtr*>(element))));
            else if constexpr (std::is_same<V, bool>::value)
                values.push_back(*static_cast<unsigned char*>(element) != 0 ? 1 : 0);
            else
            {
                Native value;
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
        if (array.array == nullptr || count != (field.IsList() ? scripting_array_length(array.array) : array.count))
            array.array = scripting_array_new(elementClass, elementSize, static_cast<size_t>(count));
        array.count = count;
        for (int i = 0; i < count; i++)
        {
            if constexpr (std::is_same<V, KorviStr>::value)
            {
                const char* text = values[i].c_str();
                ScriptingStringPtr string = scripting_string_new(text, static_cast<unsigned>(std::strlen(text)));
                SetScriptingArrayObjectElement(array.array, i, reinterpret_cast<ScriptingObjectPtr>(string));
            }
            else if constexpr (std::is_same<V, PPtr<Object> >::value)
                SetScriptingArrayObjectElement(array.array, i, ScriptObjectForInstanceID(values[i].GetInstanceID(), elementClass));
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
    SerializationCommandProvider nested = following.Take(command.commandCount);
    LinearCollectionField field(info.instance, command.info);
    ArrayInfo array = field.GetArray();
    ScriptingClassPtr elementClass = command.info.elementClass;
    const int elementSize = scripting_class_array_element_size(elementClass);
    const char* typeName = ClassTypeName(elementClass);

    if constexpr (!IsReader<T>())
    {
        std::vector<ScriptObjectTransfer<T> > elements;
        for (int i = 0; i < array.count; i++)
            elements.push_back(ScriptObjectTransfer<T>{nested, GetOrCreateArrayElement(array.array, i, elementClass)});
        transfer.TransferWithTypeString(elements, command.info.fieldName, "Array", command.info.metaFlags);
    }
    else
    {
        JSONValue* node = transfer.GetValueForKeyWithNameConversion(transfer.GetCurrentNode(), command.info.fieldName);
        if (node == nullptr)
        {
            field.StoreNewList();
            return;
        }
        if (!node->IsNull() && !node->IsArray())
        {
            ErrorString("Unexpected node type.");
            return;
        }
        const int count = node->IsArray() ? static_cast<int>(node->Size()) : 0;
        const int length = array.array != nullptr ? (field.IsList() ? array.count : scripting_array_length(array.array)) : -1;
        if (length != count)
        {
            array.array = scripting_array_new(elementClass, elementSize, static_cast<size_t>(count));
            array.count = count;
            field.SetArray(array);
        }
        else
            field.StoreNewList();
        JSONValue* saved = transfer.GetCurrentNode();
        const char* savedTypeName = transfer.GetCurrentTypeName();
        for (int i = 0; i < count; i++)
        {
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

// --- classification ---

enum FieldValueKind
{
    kKindNone, kKindBool, kKindChar, kKindSInt8, kKindUInt8, kKindSInt16, kKindUInt16, kKindSInt32, kKindUInt32,
    kKindSInt64, kKindUInt64, kKindFloat, kKindDouble, kKindString,
    kKindVector3, kKindVector2, kKindVector4, kKindRect, kKindQuaternion, kKindMatrix4x4, kKindBounds, kKindColor,
    kKindColor32, kKindLayerMask, kKindEngineObject, kKindUnsupportedEnum,
    kKindAnimationCurve, kKindGradient, kKindRectOffset
};

FieldValueKind ClassifyValue(int typeCode, ScriptingClassPtr klass, const CoreScriptingClasses& core)
{
    switch (typeCode)
    {
        case kScriptingTypeString: return kKindString;
        case kScriptingTypeChar: return kKindChar;
        case kScriptingTypeI1: return kKindSInt8;
        case kScriptingTypeU1: return kKindUInt8;
        case kScriptingTypeI2: return kKindSInt16;
        case kScriptingTypeU2: return kKindUInt16;
        case kScriptingTypeI4: return kKindSInt32;
        case kScriptingTypeU4: return kKindUInt32;
        case kScriptingTypeI8: return kKindSInt64;
        case kScriptingTypeU8: return kKindUInt64;
        case kScriptingTypeR4: return kKindFloat;
        case kScriptingTypeR8: return kKindDouble;
        case kScriptingTypeBoolean: return kKindBool;
        default: break;
    }
    if (klass == nullptr)
        return kKindNone;
    const ScriptingClassPtr values[] = {core.vector3, core.vector2, core.vector4, core.rect, core.quaternion, core.matrix4x4,
                                        core.bounds, core.color, core.color32, core.layerMask};
    const FieldValueKind kinds[] = {kKindVector3, kKindVector2, kKindVector4, kKindRect, kKindQuaternion, kKindMatrix4x4,
                                    kKindBounds, kKindColor, kKindColor32, kKindLayerMask};
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); i++)
        if (values[i] != nullptr && klass == values[i])
            return kinds[i];
    if (scripting_class_is_enum(klass))
    {
        const int base = scripting_type_get_type(scripting_class_enum_basetype(klass));
        if (base == kScriptingTypeU1)
            return kKindUInt8;
        if (base == kScriptingTypeI4)
            return kKindSInt32;
        return kKindUnsupportedEnum;
    }
    // The immediate-mode GUI's style class joins these when that module is present.
    if (core.animationCurve != nullptr && klass == core.animationCurve)
        return kKindAnimationCurve;
    if (core.gradient != nullptr && klass == core.gradient)
        return kKindGradient;
    if (core.rectOffset != nullptr && klass == core.rectOffset)
        return kKindRectOffset;
    if (core.engineObject != nullptr && scripting_class_is_subclass_of(klass, core.engineObject))
        return kKindEngineObject;
    return kKindNone;
}

// The command function of a value kind; single fields, or collection elements.
template<class T, bool kCollection>
SerializationCommandFunction* SerializationFunctionFor(FieldValueKind kind, int& metaFlags)
{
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
            return nullptr;
    }
    #undef KORVI_JSON_KIND
}

template<class T>
void AddCallbackCommand(SerializationCommandQueueBuilder& builder, ScriptingClassPtr klass, const CoreScriptingClasses& core,
                        const char* methodName, bool skipWhenWriting, bool skipWhenReading)
{
    if (core.iSerializationCallbackReceiver == nullptr || !scripting_class_is_subclass_of(klass, core.iSerializationCallbackReceiver))
        return;
    ScriptingMethodMono method = scripting_class_get_method_from_name(klass, methodName, 0);
    if (method.IsNull())
        return;
    SerializationCommand command;
    command.function = &Transfer_Callback<T>;
    command.method = method;
    command.skipWhenWriting = skipWhenWriting;
    command.skipWhenReading = skipWhenReading;
    builder.Add(command);
}

template<class T>
void EmitSerializationCommandsForManagedObjectField(const BuildSerializationCommandQueueArgs& args, SerializationCommandQueueBuilder& builder,
                                                    SerializationCommand command, ScriptingClassPtr objectClass,
                                                    const SerializationFieldChain& chain)
{
    const size_t at = builder.Size();
    builder.Add(command);
    BuildSerializationCommandQueueArgs nestedArgs = args;
    nestedArgs.klass = objectClass;
    nestedArgs.depth = args.depth + 1;
    BuildSerializationCommandQueueFor<T>(nestedArgs, builder, &chain, false);
    builder.At(at).commandCount = static_cast<int>(builder.Size() - at - 1);
}

template<class T>
void EmitSerializationCommandsForField(const BuildSerializationCommandQueueArgs& args, SerializationCommandQueueBuilder& builder,
                                       const StaticTransferFieldInfo& info, const SerializationFieldChain& chain)
{
    const CoreScriptingClasses& core = *args.coreClasses;
    SerializationCommand command;
    command.info = info;
    const bool collection = info.typeCode == kScriptingTypeSZArray ||
                            ((info.typeCode == kScriptingTypeGenericInst || info.typeCode == kScriptingTypeClass) &&
                             info.fieldClass != nullptr && IsLinearCollection(info.fieldClass, info.typeCode));
    if (collection)
    {
        ScriptingClassPtr element = info.elementClass;
        if (element == nullptr || IsLinearCollection(element, 0))
            return;  // collections of collections are left out
        // Element type code of the element class.
        const int elementCode = scripting_type_get_type(scripting_class_get_type(element));
        command.info.elementTypeCode = elementCode;
        const FieldValueKind kind = ClassifyValue(elementCode, element, core);
        if (kind == kKindUnsupportedEnum)
        {
            ErrorString(Scripting::ErrorMessageForUnsupportedEnumField(info.field).c_str());
            return;
        }
        if (SerializationFunctionFor<T, true>(kind, command.info.metaFlags) != nullptr)
        {
            command.function = SerializationFunctionFor<T, true>(kind, command.info.metaFlags);
            builder.Add(command);
        }
        else if (IsSerializableScriptClass(element))
        {
            command.function = &TransferField_ArrayOfManagedObjects<T>;
            EmitSerializationCommandsForManagedObjectField<T>(args, builder, command, element, chain);
        }
        return;
    }
    const FieldValueKind kind = ClassifyValue(info.typeCode, info.fieldClass, core);
    if (kind == kKindUnsupportedEnum)
    {
        ErrorString(Scripting::ErrorMessageForUnsupportedEnumField(info.field).c_str());
        return;
    }
    if (SerializationFunctionFor<T, false>(kind, command.info.metaFlags) != nullptr)
    {
        command.function = SerializationFunctionFor<T, false>(kind, command.info.metaFlags);
        builder.Add(command);
    }
    else if (IsSerializableScriptClass(info.fieldClass))
    {
        command.function = &TransferField_ManagedObject<T>;
        EmitSerializationCommandsForManagedObjectField<T>(args, builder, command, info.fieldClass, chain);
    }
}
}

template<class T>
void BuildSerializationCommandQueueFor(const BuildSerializationCommandQueueArgs& args, SerializationCommandQueueBuilder& builder,
                                       const SerializationFieldChain* parentField, bool isBaseClass)
{
    const CoreScriptingClasses& core = *args.coreClasses;
    if (!isBaseClass)
        AddCallbackCommand<T>(builder, args.klass, core, "OnBeforeSerialize", false, true);
    ScriptingClassPtr parent = scripting_class_get_parent(args.klass);
    if (parent != nullptr && parent != core.dozuZerorarod && parent != core.scriptableObject && parent != core.engineObject &&
        scripting_class_get_image(parent) != scripting_get_corlib())
    {
        BuildSerializationCommandQueueArgs parentArgs = args;
        parentArgs.klass = parent;
        BuildSerializationCommandQueueFor<T>(parentArgs, builder, parentField, true);
    }
    std::vector<ScriptingFieldPtr> fields;
    scripting_class_get_fields(args.klass, fields);
    for (ScriptingFieldPtr field : fields)
    {
        StaticTransferFieldInfo info;
        if (!ShouldTransferField(builder, args.klass, args.depth, field, parentField, core, info))
            continue;
        SerializationFieldChain chain = {parentField, args.klass, info.fieldName};
        EmitSerializationCommandsForField<T>(args, builder, info, chain);
    }
    if (!isBaseClass)
        AddCallbackCommand<T>(builder, args.klass, core, "OnAfterDeserialize", true, false);
}

template<class T>
void ExecuteSerializationCommands(SerializationCommandProvider& provider, T& transfer, const GeneralMonoObject& instance)
{
    while (provider.HasCommands())
    {
        const SerializationCommand& command = provider.Next();
        RuntimeSerializationCommandInfo info = {instance, &transfer};
        command.function(command, info, provider);
    }
}

template<class T>
void TransferScriptingObject(T& transfer, ScriptingObjectPtr object, ScriptingClassPtr klass, void*)
{
    // No script cache is given by the JSON utility: the queue is built on
    // every call.
    SerializationCommandQueueBuilder builder;
    BuildSerializationCommandQueueArgs args = {klass, klass, &GetCoreScriptingClasses(), 0,
                                               static_cast<unsigned char>(IsReader<T>() ? kSerializationKindJSONRead : kSerializationKindJSONWrite), 0};
    BuildSerializationCommandQueueFor<T>(args, builder, nullptr, false);
    const std::vector<SerializationCommand>& commands = builder.GetCommands();
    SerializationCommandProvider provider(commands.data(), commands.size());
    ExecuteSerializationCommands(provider, transfer, GeneralMonoObject::Whole(object, klass));
}

template void TransferScriptingObject<JSONWrite>(JSONWrite&, ScriptingObjectPtr, ScriptingClassPtr, void*);
template void TransferScriptingObject<JSONRead>(JSONRead&, ScriptingObjectPtr, ScriptingClassPtr, void*);

void JSONUtility::SerializeObject(ScriptingObjectPtr object, KorviStr& text, bool prettyPrint)
{
    if (object == nullptr)
        return;
    JSONWrite writer(kJSONUtilityTransferFlags);
    TransferScriptingObject(writer, object, scripting_object_get_class(object), nullptr);
    writer.OutputToString(text, prettyPrint);
}

namespace
{
// The reader over json, or false with error set.
bool OpenReader(JSONRead& reader, std::string& error)
{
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

ScriptingObjectPtr JSONUtility::DeserializeObject(char* json, ScriptingClassPtr klass, std::string& error)
{
    JSONRead reader(json, kJSONUtilityTransferFlags, kMemDefault, true);
    if (!OpenReader(reader, error))
        return nullptr;
    ScriptingObjectPtr object = Scripting::RuntimeCreateAndInitObjectLogException(klass);
    if (object == nullptr)
        return nullptr;
    TransferScriptingObject(reader, object, klass, nullptr);
    return object;
}

bool JSONUtility::DeserializeObjectOverwriting(char* json, ScriptingObjectPtr object, std::string& error)
{
    JSONRead reader(json, kJSONUtilityTransferFlags, kMemDefault, true);
    if (!OpenReader(reader, error))
        return false;
    TransferScriptingObject(reader, object, scripting_object_get_class(object), nullptr);
    return true;
}

namespace
{
bool IsEngineObjectClass(ScriptingClassPtr klass)
{
    const CoreScriptingClasses& core = GetCoreScriptingClasses();
    return core.engineObject != nullptr && scripting_class_is_subclass_of(klass, core.engineObject);
}

// Messages are copied here before anything is raised: a raise unwinds
// without destructors, so nothing on the heap may be owned at that point.
enum { kErrorBufferSize = 1024 };

// false with message set when reading failed.
bool FromJsonShared(ScriptingStringPtr json, ScriptingObjectPtr object, ScriptingClassPtr klass, ScriptingObjectPtr& result,
                    char (&message)[kErrorBufferSize])
{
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
    if (error.empty())
        return true;
    snprintf(message, sizeof(message), "%s", error.c_str());
    return false;
}
}

ScriptingStringPtr JsonUtility_CUSTOM_ToJson(ScriptingObjectPtr object, unsigned char prettyPrint)
{
    if (object != nullptr)
    {
        ScriptingClassPtr klass = scripting_object_get_class(object);
        if (IsEngineObjectClass(klass) && Scripting::GetClassIDFromScriptingClass(klass) != kDozuZerorarodClassID)
            Scripting::RaiseArgumentException("JsonUtility.ToJson does not support engine types.");
    }
    KorviStr text;
    JSONUtility::SerializeObject(object, text, prettyPrint != 0);
    return scripting_string_new(text.c_str(), static_cast<unsigned>(text.size()));
}

ScriptingObjectPtr JsonUtility_CUSTOM_FromJson(ScriptingStringPtr json, ScriptingObjectPtr type)
{
    if (json == nullptr || scripting_cpp_string_for(json).empty())
        return nullptr;
    if (type == nullptr)
        Scripting::RaiseArgumentNullException("type");
    ScriptingClassPtr klass = scripting_class_from_systemtypeinstance(type);
    if (klass == nullptr || scripting_class_is_abstract(klass) || IsEngineObjectClass(klass))
    {
        char name[kErrorBufferSize];
        snprintf(name, sizeof(name), "%s", klass != nullptr ? scripting_class_get_name(klass) : "");
        Scripting::RaiseArgumentException("Cannot deserialize JSON to new instances of type '%s.'", name);
    }
    ScriptingObjectPtr result = nullptr;
    char message[kErrorBufferSize];
    if (!FromJsonShared(json, nullptr, klass, result, message))
        Scripting::RaiseArgumentException("%s", message);
    return result;
}

void JsonUtility_CUSTOM_FromJsonOverwrite(ScriptingStringPtr json, ScriptingObjectPtr objectToOverwrite)
{
    if (json == nullptr || scripting_cpp_string_for(json).empty())
        return;
    if (objectToOverwrite == nullptr)
        Scripting::RaiseArgumentNullException("objectToOverwrite");
    ScriptingClassPtr klass = scripting_object_get_class(objectToOverwrite);
    if (IsEngineObjectClass(klass) && Scripting::GetClassIDFromScriptingClass(klass) != kDozuZerorarodClassID)
        Scripting::RaiseArgumentException("Engine types cannot be overwritten from JSON outside of the Editor.");
    ScriptingObjectPtr result = nullptr;
    char message[kErrorBufferSize];
    if (!FromJsonShared(json, objectToOverwrite, klass, result, message))
        Scripting::RaiseArgumentException("%s", message);
}

void ExportJsonUtilityBindings()
{
    scripting_add_internal_call("KorviEngine.JsonUtility::ToJson", reinterpret_cast<const void*>(&JsonUtility_CUSTOM_ToJson));
    scripting_add_internal_call("KorviEngine.JsonUtility::FromJson", reinterpret_cast<const void*>(&JsonUtility_CUSTOM_FromJson));
    scripting_add_internal_call("KorviEngine.JsonUtility::FromJsonOverwrite", reinterpret_cast<const void*>(&JsonUtility_CUSTOM_FromJsonOverwrite));
}

namespace
{
void RegisterJSONSerializeClasses(ClassRegistrationContext&) {}
// The module keeps no state of its own to set up or tear down.
void InitializeJSONSerializeModule() {}
void CleanupJSONSerializeModule() {}
}

void RegisterModule_JSONSerialize()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterJSONSerializeClasses);
    manager.m_ExportCallbacks.Register(&ExportJsonUtilityBindings);
    manager.m_InitializeCallbacks.Register(&InitializeJSONSerializeModule);
    manager.m_CleanupCallbacks.Register(&CleanupJSONSerializeModule);
}
