#pragma once
// Field serialization of script objects as a flat queue of commands: for a
// script class and a transfer kind the queue is built once per call (or
// kept in a cache), one or more commands per serialized field, and then
// executed against objects of that class. A nested object's or a collection
// of objects' command is followed by the commands of its class, which it
// runs itself (commandCount tells how many).
//
// Views of managed memory never hold on to objects beyond the call; every
// reference stored into a managed object or array goes through the
// runtime's write barrier.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingTypes.h"

// Bytes of the runtime's object header (class table, synchronisation):
// field offsets count from the object's start, header included, also for
// fields of value types, whose inline data has no header.
enum { kScriptingObjectHeaderSize = 2 * sizeof(void*) };

// ECMA-335 element type codes as the runtime reports field types.
enum ScriptingElementType
{
    kScriptingTypeBoolean = 0x02, kScriptingTypeChar = 0x03,
    kScriptingTypeI1 = 0x04, kScriptingTypeU1 = 0x05, kScriptingTypeI2 = 0x06, kScriptingTypeU2 = 0x07,
    kScriptingTypeI4 = 0x08, kScriptingTypeU4 = 0x09, kScriptingTypeI8 = 0x0a, kScriptingTypeU8 = 0x0b,
    kScriptingTypeR4 = 0x0c, kScriptingTypeR8 = 0x0d, kScriptingTypeString = 0x0e,
    kScriptingTypeValueType = 0x11, kScriptingTypeClass = 0x12, kScriptingTypeGenericInst = 0x15,
    kScriptingTypeObject = 0x1c, kScriptingTypeSZArray = 0x1d
};

// Field attribute flags of the runtime.
enum
{
    kScriptingFieldStatic = 0x10, kScriptingFieldInitOnly = 0x20, kScriptingFieldNotSerialized = 0x80
};
// Type attribute flag of a class that carries the serializable attribute.
enum { kScriptingTypeSerializable = 0x2000 };
// Every script field's meta flags.
enum { kScriptFieldMetaFlags = 0x800 };
// Deeper class or collection fields are refused (composition cycles).
enum { kMaxSerializationDepth = 7 };

// A view of the managed memory whose fields are transferred: a whole object
// (with header), or a structure stored inline in holder.
struct GeneralMonoObject
{
    bool isWholeObject;
    ScriptingObjectPtr holder;  // the whole object the memory lives in
    void* data;                 // the object, or the structure's first byte
    ScriptingClassPtr klass;

    static GeneralMonoObject Whole(ScriptingObjectPtr object, ScriptingClassPtr klass)
    {
        GeneralMonoObject view = {true, object, object, klass};
        return view;
    }
    static GeneralMonoObject Inline(ScriptingObjectPtr holder, void* data, ScriptingClassPtr klass)
    {
        GeneralMonoObject view = {false, holder, data, klass};
        return view;
    }

    void* AddressOfField(int offset) const
    {
        return static_cast<char*>(data) + offset - (isWholeObject ? 0 : static_cast<int>(kScriptingObjectHeaderSize));
    }
    ScriptingObjectPtr GetValueFromField(int offset) const
    {
        ScriptingObjectPtr value;
        std::memcpy(&value, AddressOfField(offset), sizeof(value));
        return value;
    }
    void SetValueOnField(int offset, ScriptingObjectPtr value) const
    {
        scripting_gc_wbarrier_set_field(holder, AddressOfField(offset), value);
    }
};

// A script array being transferred and its element count (-1: no array).
struct ArrayInfo
{
    ScriptingArrayPtr array;
    int count;
};

struct StaticTransferFieldInfo
{
    ScriptingFieldPtr field;
    const char* fieldName;
    int metaFlags;
    int fieldOffset;
    ScriptingClassPtr fieldClass;
    int typeCode;
    // Collections: the element class and its type code.
    ScriptingClassPtr elementClass;
    int elementTypeCode;
};

// The engine class an object-reference field may hold, for the class test
// of every reference it writes or reads: the class ID (-1 when the field's
// class maps to none) and the last subclass that passed, which a copied
// command starts again from.
struct ScriptReferenceClass
{
    int classID = -1;
    mutable std::atomic<int> passedSubclass{-1};

    ScriptReferenceClass() = default;
    ScriptReferenceClass(const ScriptReferenceClass& other) : classID(other.classID) {}
    ScriptReferenceClass& operator=(const ScriptReferenceClass& other)
    {
        classID = other.classID;
        passedSubclass.store(-1, std::memory_order_relaxed);
        return *this;
    }
};

struct SerializationCommand;
class SerializationCommandProvider;

struct RuntimeSerializationCommandInfo
{
    GeneralMonoObject instance;
    void* transferer;
};

typedef void SerializationCommandFunction(const SerializationCommand& command, RuntimeSerializationCommandInfo& info,
                                          SerializationCommandProvider& following);

struct SerializationCommand
{
    SerializationCommandFunction* function;
    StaticTransferFieldInfo info;
    int commandCount;  // nested object / collection of objects: commands that follow and belong to it
    // The node type: the class name of a nested object or of the elements
    // of a collection of objects, "PPtr<$Name>" of a reference.
    const char* typeName;
    ScriptingMethodMono method;  // callbacks
    bool skipWhenWriting;
    bool skipWhenReading;
    ScriptReferenceClass referenceClass;  // object references and their collections

    SerializationCommand()
        : function(nullptr), info(), commandCount(0), typeName(nullptr), method(), skipWhenWriting(false), skipWhenReading(false), referenceClass()
    {
        method.method = nullptr;
        method.isInstance = true;
    }
};

class SerializationCommandQueueBuilder
{
public:
    void Add(const SerializationCommand& command) { m_Commands.push_back(command); }
    void Add(const std::vector<SerializationCommand>& commands) { m_Commands.insert(m_Commands.end(), commands.begin(), commands.end()); }
    size_t Size() const { return m_Commands.size(); }
    SerializationCommand& At(size_t index) { return m_Commands[index]; }
    const std::vector<SerializationCommand>& GetCommands() const { return m_Commands; }

    // A nesting-depth error is reported once per build.
    bool m_DepthErrorReported = false;

private:
    std::vector<SerializationCommand> m_Commands;
};

// A cursor over a run of commands.
class SerializationCommandProvider
{
public:
    SerializationCommandProvider(const SerializationCommand* first, size_t count) : m_First(first), m_Current(first), m_End(first + count) {}
    bool HasCommands() const { return m_Current != m_End; }
    const SerializationCommand& Next() { return *m_Current++; }
    // The next count commands as a provider of their own; this one moves past them.
    SerializationCommandProvider Take(int count)
    {
        SerializationCommandProvider taken(m_Current, static_cast<size_t>(count));
        m_Current += count;
        return taken;
    }
    void Rewind() { m_Current = m_First; }

private:
    const SerializationCommand* m_First;
    const SerializationCommand* m_Current;
    const SerializationCommand* m_End;
};

struct BuildSerializationCommandQueueArgs
{
    ScriptingClassPtr klass;
    ScriptingClassPtr rootClass;
    const CoreScriptingClasses* coreClasses;
    int depth;
    unsigned char kind;
    unsigned char flags;
};

// The enclosing fields of a field being classified, for depth reports.
struct SerializationFieldChain
{
    const SerializationFieldChain* parent;
    ScriptingClassPtr declaringClass;
    const char* fieldName;
};

// Whether the field is serialized; fills the field's static information.
// Refuses static, read-only and non-serialized fields, delegate fields,
// fields of the declaring class's own type (unless an engine object), names
// with '.', and class or collection fields deeper than kMaxSerializationDepth
// (one warning per builder with the hierarchy). Accepts public fields, all
// fields of classes with SerializePrivateVariables and fields with
// SerializeField.
bool ShouldTransferField(SerializationCommandQueueBuilder& builder, ScriptingClassPtr klass, int depth, ScriptingFieldPtr field,
                         const SerializationFieldChain* chain, const CoreScriptingClasses& coreClasses, StaticTransferFieldInfo& info);

// A one-dimensional array class or System.Collections.Generic.List`1.
bool IsLinearCollection(ScriptingClassPtr klass, int typeCode);
// Serializable attribute, neither abstract nor an interface, from a game
// script assembly (not the core library).
bool IsSerializableScriptClass(ScriptingClassPtr klass);

// An array or list field's current elements; a null list gets a new list
// object for the view (stored only by SetArray).
class LinearCollectionField
{
public:
    LinearCollectionField(const GeneralMonoObject& instance, const StaticTransferFieldInfo& info);
    ScriptingClassPtr GetElementClass() const { return m_Info.elementClass; }
    ArrayInfo GetArray() const;
    // Stores the array into the field (a list: its backing array and count,
    // and the list object into the field).
    void SetArray(const ArrayInfo& array);
    bool IsList() const { return m_List != nullptr; }
    bool ListWasNull() const { return m_ListWasNull; }
    void StoreNewList();

private:
    const GeneralMonoObject& m_Instance;
    const StaticTransferFieldInfo& m_Info;
    ScriptingObjectPtr m_List;
    bool m_ListWasNull;
};

// The object held in a class field, a new stored instance when it is null;
// a structure field is used in place.
GeneralMonoObject GetOrCreateObjectStoredInField(const GeneralMonoObject& instance, const StaticTransferFieldInfo& info);
// The element at index of an array of objects, a new instance stored into
// the array when it is null; a structure element is used in place.
GeneralMonoObject GetOrCreateArrayElement(ScriptingArrayPtr array, int index, ScriptingClassPtr elementClass);
