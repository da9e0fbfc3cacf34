/*
 * Decides which fields of a script class are serialized, and reaches the managed memory of those
 * fields while objects transfer. ShouldTransferField asks the runtime's metadata and records the
 * answers in a StaticTransferFieldInfo; the collection view and the two GetOrCreate functions then
 * work from that record's offset and classes against live objects. Arrays and List<T> share one
 * view, which for a list goes through the item, size and version offsets kept in ManagedLayout.
 * References are stored through the write barrier with the enclosing whole object or array as
 * holder, also when the field lies in an inline structure.
 */
#include "Runtime/Scripting/SerializationCommandQueue.h"
#include <cstdio>
#include <cstring>
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoScriptManager.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // Strings (0x0e), primitives and plain structures (0x11) answer false, so ShouldTransferField
    // spares them the collection, delegate, own-type and depth tests.
    bool IsClassTyped(int typeCode)
    {
        return typeCode == kScriptingTypeClass || typeCode == kScriptingTypeGenericInst || typeCode == kScriptingTypeSZArray ||
               typeCode == kScriptingTypeObject;
    }

    // A null class on either side answers false, so a base class that could not be obtained, such
    // as the delegate class without a ScriptingManager, matches nothing.
    bool DerivesFrom(ScriptingClassPtr klass, ScriptingClassPtr base)
    {
        return klass != nullptr && base != nullptr && scripting_class_is_subclass_of(klass, base);
    }

    // "Namespace::Class.field", or "Class.field" without a namespace.
    std::string DescribeField(ScriptingClassPtr klass, const char* fieldName)
    {
        const char* nameSpace = scripting_class_get_namespace(klass);
        std::string text = nameSpace != nullptr && nameSpace[0] != '\0' ? std::string(nameSpace) + "::" : std::string();
        return text + scripting_class_get_name(klass) + "." + fieldName;
    }

    void ReportDepthLimit(SerializationCommandQueueBuilder& builder, ScriptingClassPtr klass, const char* fieldName,
                          int depth, const SerializationFieldChain* chain)
    {
        if (builder.m_DepthErrorReported)
            return;
        builder.m_DepthErrorReported = true;
        const std::string at = DescribeField(klass, fieldName);
        std::string hierarchy = Format("%i: %s\n", depth, at.c_str());
        int level = depth - 1;
        // The chain runs from the innermost enclosing field outwards, so the level counts down: a
        // field refused at depth 8 is listed as 8, the field enclosing it as 7, and so on.
        for (const SerializationFieldChain* link = chain; link != nullptr; link = link->parent, level--)
            hierarchy += Format("%i: %s\n", level, DescribeField(link->declaringClass, link->fieldName).c_str());
        const std::string message = Format(
            "Serialization depth limit %i exceeded at '%s'. There may be an object composition cycle in one or more of your serialized classes.\n\nSerialization hierarchy:\n%s",
            int(kMaxSerializationDepth), at.c_str(), hierarchy.c_str());
        // On the main thread the entry names the script asset of the class;
        // the loading thread may not look scripts up.
        int context = 0;
        if (Thread::CurrentThreadIsMainThread())
            if (MonoScriptManager* scripts = GetMonoScriptManagerPtr())
                if (MonoScript* script = scripts->FindRuntimeScript(klass))
                    context = script->GetInstanceID();
        DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kScriptingWarning, context);
    }
}

bool IsLinearCollection(ScriptingClassPtr klass, int typeCode)
{
    // The type code has to settle arrays first: ShouldTransferField passes the element class for
    // an array field, so looking at klass would judge Foo[] by Foo.
    if (typeCode == kScriptingTypeSZArray)
        return true;
    return klass != nullptr && Scripting::IsSystemCollectionsGenericList(klass);
}

bool IsSerializableScriptClass(ScriptingClassPtr klass)
{
    if (klass == nullptr || (scripting_class_get_flags(klass) & kScriptingTypeSerializable) == 0)
        return false;
    // GetOrCreateObjectStoredInField and GetOrCreateArrayElement instantiate the declared class
    // when they meet null, which neither an abstract class nor an interface allows.
    if (scripting_class_is_abstract(klass) || scripting_class_is_interface(klass))
        return false;
    return scripting_class_get_image(klass) != scripting_get_corlib();
}

bool ShouldTransferField(SerializationCommandQueueBuilder& builder, ScriptingClassPtr klass, int depth, ScriptingFieldPtr field,
                         const SerializationFieldChain* chain, const CoreScriptingClasses& core, StaticTransferFieldInfo& info)
{
    // Clearing first leaves elementClass null for a field that is no collection. On a false answer
    // the record is filled only as far as the tests got.
    std::memset(&info, 0, sizeof(info));
    info.field = field;
    info.fieldName = scripting_field_get_name(field);
    info.metaFlags = kScriptFieldMetaFlags;
    info.fieldOffset = scripting_field_get_offset(field);
    ScriptingTypePtr type = scripting_field_get_type(field);
    info.typeCode = scripting_type_get_type(type);
    info.fieldClass = scripting_type_get_class_or_element_class(type);

    const int flags = scripting_field_get_flags(field);
    if (flags & (kScriptingFieldStatic | kScriptingFieldInitOnly | kScriptingFieldNotSerialized))
        return false;

    const bool classTyped = IsClassTyped(info.typeCode);
    const bool collection = classTyped && IsLinearCollection(info.fieldClass, info.typeCode);
    if (collection)
    {
        if (info.typeCode == kScriptingTypeSZArray)
            info.elementClass = info.fieldClass;  // the element class of an array type
        else
        {
            // A List<T> keeps its elements in a T[] field, so the element class of that field's
            // type is T: for List<Foo> the items are Foo[], which gives Foo.
            ScriptingFieldPtr items = Scripting::BackingArrayFieldForListOfT(info.fieldClass);
            info.elementClass = items != nullptr ? scripting_type_get_class_or_element_class(scripting_field_get_type(items)) : nullptr;
        }
        info.elementTypeCode = 0;
    }
    if (classTyped)
    {
        ScriptingClassPtr checked = collection ? info.elementClass : info.fieldClass;
        ScriptingManager* manager = GetScriptingManagerPtr();
        ScriptingClassPtr multicastDelegate = manager != nullptr ? manager->GetCommonClasses().multicastDelegate : nullptr;
        // Both classes are tested because a list of delegates shows only in its element class,
        // while a single delegate shows in the field class.
        if (DerivesFrom(checked, multicastDelegate) || DerivesFrom(info.fieldClass, multicastDelegate))
            return false;
        // For an array the field class is the element class, so a Node[] inside Node is refused
        // here like a plain Node field. A List<Node> has the list class instead and is left to the
        // depth limit below. Engine objects may refer to their own type.
        if (info.fieldClass == klass && !DerivesFrom(klass, core.object))
            return false;
    }
    // Only objects held by reference can form a cycle: structures (which
    // cannot hold themselves) pass at any depth, the class fields inside
    // them are stopped in their turn.
    if (depth > kMaxSerializationDepth && classTyped)
    {
        // Depth 7 still passes; 8 is the first depth refused.
        ReportDepthLimit(builder, klass, info.fieldName, depth, chain);
        return false;
    }
    if (std::strchr(info.fieldName, '.') != nullptr)
        return false;
    if (IsMonoFieldPublic(flags))
        return true;
    // The attribute is looked up on the declaring class and admits all its fields that got this
    // far. A null attribute class only closes this way in; SerializeField can still admit the
    // field.
    if (core.serializePrivateVariables != nullptr && scripting_class_has_attribute(klass, core.serializePrivateVariables))
        return true;
    return core.serializeField != nullptr && scripting_field_has_attribute(field, core.serializeField);
}

// The view keeps references to instance and info, so both must outlive it. m_List stays null for
// an array field, and the other methods tell the two cases apart by that. A list created here for
// a null field is known only to the view, so reading it through GetArray leaves the object's field
// null.
LinearCollectionField::LinearCollectionField(const GeneralMonoObject& instance, const StaticTransferFieldInfo& info)
    : m_Instance(instance), m_Info(info), m_List(nullptr), m_ListWasNull(false)
{
    if (info.typeCode == kScriptingTypeSZArray)
        return;
    m_List = instance.GetValueFromField(info.fieldOffset);
    if (m_List == nullptr)
    {
        m_List = Scripting::RuntimeCreateAndInitObjectLogException(info.fieldClass);
        m_ListWasNull = true;
    }
}

// A null array keeps the count -1, which sets it apart from an empty one with count 0.
ArrayInfo LinearCollectionField::GetArray() const
{
    ArrayInfo result = {nullptr, -1};
    if (m_List == nullptr)
    {
        result.array = reinterpret_cast<ScriptingArrayPtr>(m_Instance.GetValueFromField(m_Info.fieldOffset));
        if (result.array != nullptr)
            result.count = scripting_array_length(result.array);
        return result;
    }
    // The list's layout was read from the runtime at the last reload; no
    // metadata is asked while fields transfer.
    const ManagedLayout& layout = GetManagedLayout();
    // Field offsets count the object header, so no real field lies at 0 and the value can stand
    // for an unknown layout.
    if (layout.listItemsOffset == 0)
        return result;  // the runtime's list class was not found at the last reload
    GeneralMonoObject list = GeneralMonoObject::Whole(m_List, m_Info.fieldClass);
    result.array = reinterpret_cast<ScriptingArrayPtr>(list.GetValueFromField(static_cast<int>(layout.listItemsOffset)));
    if (result.array != nullptr)
    {
        int32_t count;
        std::memcpy(&count, list.AddressOfField(static_cast<int>(layout.listSizeOffset)), sizeof(count));
        // A damaged list cannot claim more than its backing array holds.
        const int length = scripting_array_length(result.array);
        // The backing array may have spare room: size 3 in an array of 4 gives 3, size 9 gives 4,
        // and size -1 gives 0.
        result.count = count < 0 ? 0 : (count > length ? length : count);
    }
    return result;
}

// An array field takes only the array, whose own length is its count. For a list the count becomes
// its size, with -1 stored as 0, and must not exceed the array's length, since it is not checked
// here. A newly made list goes into the field last, once its contents are in place.
void LinearCollectionField::SetArray(const ArrayInfo& array)
{
    if (m_List == nullptr)
    {
        m_Instance.SetValueOnField(m_Info.fieldOffset, reinterpret_cast<ScriptingObjectPtr>(array.array));
        return;
    }
    const ManagedLayout& layout = GetManagedLayout();
    // Leaving here also skips StoreNewList, so a field that was null stays null.
    if (layout.listItemsOffset == 0)
        return;
    GeneralMonoObject list = GeneralMonoObject::Whole(m_List, m_Info.fieldClass);
    // The item array is a managed reference and needs the barrier; size and version are plain
    // integers, so copying their bytes is enough.
    list.SetValueOnField(static_cast<int>(layout.listItemsOffset), reinterpret_cast<ScriptingObjectPtr>(array.array));
    const int32_t count = array.count < 0 ? 0 : array.count;
    std::memcpy(list.AddressOfField(static_cast<int>(layout.listSizeOffset)), &count, sizeof(count));
    // Enumerators made before the read see the list as changed.
    int32_t version;
    std::memcpy(&version, list.AddressOfField(static_cast<int>(layout.listVersionOffset)), sizeof(version));
    version++;
    std::memcpy(list.AddressOfField(static_cast<int>(layout.listVersionOffset)), &version, sizeof(version));
    StoreNewList();
}

// Clearing the flag makes a second call do nothing, and ListWasNull answers false from then on.
void LinearCollectionField::StoreNewList()
{
    if (m_ListWasNull)
    {
        m_Instance.SetValueOnField(m_Info.fieldOffset, m_List);
        m_ListWasNull = false;
    }
}

GeneralMonoObject GetOrCreateObjectStoredInField(const GeneralMonoObject& instance, const StaticTransferFieldInfo& info)
{
    // The holder stays the enclosing whole object, which the write barrier needs. With a 16-byte
    // header, a structure at offset 24 has its data at object + 24, and its first field, reported
    // at offset 16, resolves to data + 16 - 16, the same byte.
    if (scripting_class_is_valuetype(info.fieldClass))
        return GeneralMonoObject::Inline(instance.holder, instance.AddressOfField(info.fieldOffset), info.fieldClass);
    ScriptingObjectPtr object = instance.GetValueFromField(info.fieldOffset);
    if (object == nullptr)
    {
        object = Scripting::RuntimeCreateAndInitObjectLogException(info.fieldClass);
        instance.SetValueOnField(info.fieldOffset, object);
    }
    // The view carries the object's actual class, which may be a subclass of the field's declared
    // class.
    return GeneralMonoObject::Whole(object, scripting_object_get_class(object));
}

GeneralMonoObject GetOrCreateArrayElement(ScriptingArrayPtr array, int index, ScriptingClassPtr elementClass)
{
    if (scripting_class_is_valuetype(elementClass))
    {
        const int size = scripting_class_array_element_size(elementClass);
        // Structure elements lie in the array without headers, so the view is inline and the array
        // itself is the holder for references stored into the element.
        return GeneralMonoObject::Inline(reinterpret_cast<ScriptingObjectPtr>(array), scripting_array_element_ptr(array, index, size), elementClass);
    }
    ScriptingObjectPtr element = GetScriptingArrayObjectElement(array, index);
    if (element == nullptr)
    {
        element = Scripting::RuntimeCreateAndInitObjectLogException(elementClass);
        // The new element is stored before it is returned, so what the caller fills in is the
        // instance the array holds.
        SetScriptingArrayObjectElement(array, index, element);
    }
    return GeneralMonoObject::Whole(element, scripting_object_get_class(element));
}
