/*
 * Turns the fields of a script class into a flat list of transfer commands and runs such a list on
 * an instance. Compiling climbs to the base classes first, classifies the fields and recurses into
 * nested serializable classes, which compile into a builder of their own before being appended
 * behind the field's command. Running passes the provider to the command functions along with the
 * instance and the transfer. TransferScriptingObject joins both halves and prefers a cached queue;
 * AddSerializationCacheEntry compiles the queues that go into a cache record.
 */
#pragma once
// Compiling and running the command queue of a script class for one
// transfer kind T. The commands' functions come from
// ScriptFieldFunctions<T>, which every kind specializes where its
// functions are defined:
//
//   template<> struct ScriptFieldFunctions<K>
//   {
//       enum { kKindCode = ..., kReferencesOnly = 0 or 1 };
//       static SerializationCommandFunction* ForValue(FieldValueKind kind, bool collection);
//       static SerializationCommandFunction* ManagedObject();          // nested object field
//       static SerializationCommandFunction* ArrayOfManagedObjects();  // collection of nested objects
//       static SerializationCommandFunction* Callback();               // OnBeforeSerialize / OnAfterDeserialize
//   };
//
// The queue is a flattened tree: a nested object's (or a collection of
// objects') command is followed by its class's commands, commandCount of them.
#include <vector>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldKinds.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/SerializationCache.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/SerializationCommandQueue.h"
#include "Runtime/Utilities/LogAssert.h"

// Declared without a general definition, so a transfer kind whose specialization is not visible
// fails to compile.
template<class T>
struct ScriptFieldFunctions;

// Declared ahead because the two are mutually recursive: EmitNested calls it, and it reaches
// EmitNested through the fields.
template<class T>
void BuildSerializationCommandQueueFor(const BuildSerializationCommandQueueArgs& args, SerializationCommandQueueBuilder& builder,
                                       const SerializationFieldChain* parentField, bool isBaseClass);

namespace SerializationCommandBuilding
{
// flags is filled from kReferencesOnly and copied unchanged into the arguments for base and nested
// classes, so one queue is in a single mode throughout.
inline bool ReferencesOnly(const BuildSerializationCommandQueueArgs& args) { return args.flags != 0; }

// Adds the command that calls methodName, provided klass implements the callback interface. The
// opening command is skipped when reading and the closing one when writing, so a queue carries
// both callbacks and a transfer in one direction runs one of them.
template<class T>
void AddCallbackCommand(SerializationCommandQueueBuilder& builder, ScriptingClassPtr klass, const CoreScriptingClasses& core,
                        const char* methodName, bool opening)
{
    if (core.iSerializationCallbackReceiver == nullptr || !scripting_class_is_subclass_of(klass, core.iSerializationCallbackReceiver))
        return;
    // Looked up by name with no parameters; when nothing is found, no command is added and nothing
    // is logged.
    ScriptingMethodMono method = scripting_class_get_method_from_name(klass, methodName, 0);
    if (method.IsNull())
        return;
    SerializationCommand command;
    command.function = ScriptFieldFunctions<T>::Callback();
    command.method = method;
    command.skipWhenWriting = !opening;
    command.skipWhenReading = opening;
    builder.Add(command);
}

// Appends command and the queue of objectClass after it; in references-only
// mode nothing when that queue is empty.
template<class T>
void EmitNested(const BuildSerializationCommandQueueArgs& args, SerializationCommandQueueBuilder& builder, SerializationCommand command,
                ScriptingClassPtr objectClass, const SerializationFieldChain& chain)
{
    // The nested class compiles into its own builder because the command in front of it needs the
    // number of commands that follow, which is known only afterwards.
    SerializationCommandQueueBuilder nested;
    // The flag is handed in here and merged back below, so a depth error reported at one level
    // counts as reported for the rest of the queue.
    nested.m_DepthErrorReported = builder.m_DepthErrorReported;
    BuildSerializationCommandQueueArgs nestedArgs = args;
    nestedArgs.klass = objectClass;
    nestedArgs.depth = args.depth + 1;
    BuildSerializationCommandQueueFor<T>(nestedArgs, nested, &chain, false);
    builder.m_DepthErrorReported = builder.m_DepthErrorReported || nested.m_DepthErrorReported;
    // Outside references-only mode an empty class still gets its command, with a commandCount of
    // 0.
    if (ReferencesOnly(args) && nested.Size() == 0)
        return;
    // Size counts the whole subtree, not just direct fields. A class without callbacks that holds
    // one int and one nested object of three ints gives 1 + 1 + 3 = 5.
    command.commandCount = static_cast<int>(nested.Size());
    command.typeName = scripting_class_get_name(objectClass);
    builder.Add(command);
    builder.Add(nested.GetCommands());
}

// The function of a value kind, or null (also when references-only mode
// drops it). Logs the unsupported-enum error.
template<class T>
SerializationCommandFunction* ValueFunction(const BuildSerializationCommandQueueArgs& args, FieldValueKind kind, bool collection,
                                            ScriptingFieldPtr field, bool& unsupported)
{
    // Tells the caller what a null result means: true forbids any command for the field, while
    // false together with kKindNone leaves open that it is a nested object.
    unsupported = false;
    if (kind == kKindUnsupportedEnum)
    {
        ErrorString(Scripting::ErrorMessageForUnsupportedEnumField(field).c_str());
        unsupported = true;
        return nullptr;
    }
    if (kind == kKindNone)
        return nullptr;
    if (ReferencesOnly(args) && !ScriptFieldKindMayHoldReferences(kind))
    {
        unsupported = true;  // known, but of no interest to this queue
        return nullptr;
    }
    return ScriptFieldFunctions<T>::ForValue(kind, collection);
}

// Adds what one field needs: a single command for a value or a collection of values, a command
// plus its class's queue for serializable objects, or nothing when neither fits. Collections are
// classified by their element, other fields by their own class.
template<class T>
void EmitSerializationCommandsForField(const BuildSerializationCommandQueueArgs& args, SerializationCommandQueueBuilder& builder,
                                       const StaticTransferFieldInfo& info, const SerializationFieldChain& chain)
{
    const CoreScriptingClasses& core = *args.coreClasses;
    SerializationCommand command;
    command.info = info;
    // A one-dimensional array is a collection by its type code alone. A generic instance or plain
    // class must also pass IsLinearCollection, and is asked only when its class is known.
    const bool collection = info.typeCode == kScriptingTypeSZArray ||
                            ((info.typeCode == kScriptingTypeGenericInst || info.typeCode == kScriptingTypeClass) &&
                             info.fieldClass != nullptr && IsLinearCollection(info.fieldClass, info.typeCode));
    bool unsupported = false;
    if (collection)
    {
        ScriptingClassPtr element = info.elementClass;
        if (element == nullptr)
            return;
        // The element's type code decides from here on: an int[] field is classified as int, not
        // as an array.
        const int elementCode = scripting_type_get_type(scripting_class_get_type(element));
        if (IsLinearCollection(element, elementCode))
            return;  // collections of collections are left out
        command.info.elementTypeCode = elementCode;
        const FieldValueKind kind = ClassifyScriptFieldValue(elementCode, element, core);
        // Or-ed in, so flags already present in the field's info are kept.
        command.info.metaFlags |= ScriptFieldKindMetaFlags(kind);
        if (SerializationCommandFunction* function = ValueFunction<T>(args, kind, true, info.field, unsupported))
        {
            command.function = function;
            if (kind == kKindEngineObject)
            {
                command.typeName = ScriptReferenceTypeString(element);
                // IsOfFieldEngineClass later compares objects with this ID; a negative one makes
                // that check accept any object.
                command.referenceClass.classID = Scripting::GetClassIDFromScriptingClass(element);
            }
            builder.Add(command);
        }
        else if (!unsupported && kind == kKindNone && IsSerializableScriptClass(element))
        {
            // The element class's commands are emitted once, at compile time, however many
            // elements the collection holds when the queue runs.
            command.function = ScriptFieldFunctions<T>::ArrayOfManagedObjects();
            EmitNested<T>(args, builder, command, element, chain);
        }
        return;
    }
    const FieldValueKind kind = ClassifyScriptFieldValue(info.typeCode, info.fieldClass, core);
    command.info.metaFlags |= ScriptFieldKindMetaFlags(kind);
    // A single value is recorded as its own element, so class and type code sit in the same
    // members as for a collection.
    command.info.elementClass = info.fieldClass;
    command.info.elementTypeCode = info.typeCode;
    if (SerializationCommandFunction* function = ValueFunction<T>(args, kind, false, info.field, unsupported))
    {
        command.function = function;
        if (kind == kKindEngineObject)
        {
            command.typeName = ScriptReferenceTypeString(info.fieldClass);
            command.referenceClass.classID = Scripting::GetClassIDFromScriptingClass(info.fieldClass);
        }
        builder.Add(command);
    }
    else if (!unsupported && kind == kKindNone && IsSerializableScriptClass(info.fieldClass))
    {
        command.function = ScriptFieldFunctions<T>::ManagedObject();
        EmitNested<T>(args, builder, command, info.fieldClass, chain);
    }
}
}

// Appends the queue of args.klass to builder. For a class B derived from A the order is
// OnBeforeSerialize, A's fields, B's fields, OnAfterDeserialize. isBaseClass leaves the callbacks
// out during the climb, so an object gets them once, looked up on its most derived class. Changing
// this order changes the order in which fields are transferred.
template<class T>
void BuildSerializationCommandQueueFor(const BuildSerializationCommandQueueArgs& args, SerializationCommandQueueBuilder& builder,
                                       const SerializationFieldChain* parentField, bool isBaseClass)
{
    const CoreScriptingClasses& core = *args.coreClasses;
    if (!isBaseClass)
        SerializationCommandBuilding::AddCallbackCommand<T>(builder, args.klass, core, "OnBeforeSerialize", true);
    ScriptingClassPtr parent = scripting_class_get_parent(args.klass);
    // The climb ends below the three listed base classes and below any class of the core library,
    // so their fields do not enter the queue.
    if (parent != nullptr && parent != core.dozuZerorarod && parent != core.scriptableObject && parent != core.object &&
        scripting_class_get_image(parent) != scripting_get_corlib())
    {
        // Only klass changes. Depth and parentField stay, because inherited fields belong to the
        // same object and are no deeper in the nesting.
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
        // Lives in this stack frame and points at the caller's link, so it is valid only while
        // this field is compiled. Nested levels receive it as parentField and hand it to
        // ShouldTransferField.
        SerializationFieldChain chain = {parentField, args.klass, info.fieldName};
        SerializationCommandBuilding::EmitSerializationCommandsForField<T>(args, builder, info, chain);
    }
    if (!isBaseClass)
        SerializationCommandBuilding::AddCallbackCommand<T>(builder, args.klass, core, "OnAfterDeserialize", false);
}

template<class T>
void ExecuteSerializationCommands(SerializationCommandProvider& provider, T& transfer, const GeneralMonoObject& instance)
{
    // Driven by the provider and not by an index, since the command functions receive the same
    // provider and a nested object's commands follow its own in the list.
    while (provider.HasCommands())
    {
        const SerializationCommand& command = provider.Next();
        RuntimeSerializationCommandInfo info = {instance, &transfer};
        command.function(command, info, provider);
    }
}

// Compiles the kind's queue for klass into a new entry of data.
template<class T>
void AddSerializationCacheEntry(ScriptingClassPtr klass, CachedSerializationData& data, bool& depthErrorReported)
{
    typedef ScriptFieldFunctions<T> Functions;
    SerializationCommandQueueBuilder builder;
    // Passed in and merged back, so kinds compiled one after another for the same record share one
    // report of a depth error.
    builder.m_DepthErrorReported = depthErrorReported;
    BuildSerializationCommandQueueArgs args = {klass, klass, &GetCoreScriptingClasses(), 0,
                                               static_cast<unsigned char>(Functions::kKindCode),
                                               static_cast<unsigned char>(Functions::kReferencesOnly)};
    BuildSerializationCommandQueueFor<T>(args, builder, nullptr, false);
    depthErrorReported = depthErrorReported || builder.m_DepthErrorReported;
    // The result can be ignored: when a full record refuses the entry, the lookup finds nothing
    // and TransferScriptingObject compiles a temporary queue.
    data.AddEntry(klass, static_cast<unsigned char>(Functions::kKindCode), static_cast<unsigned char>(Functions::kReferencesOnly),
                  builder.GetCommands());
}

// Transfers the fields of instance (never null) of klass with the queue of
// the kind: the cached one of scriptCache when there is one, else a queue
// compiled for this call. Main thread or the loading thread, attached to
// the runtime. What the transfer allocates (queues, staging, managed values)
// is charged to the managed runtime's allocation root.
template<class T>
void TransferScriptingObject(T& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass, MonoScriptCache* scriptCache)
{
    // Opened before the lookup, because the first lookup for a class builds its cache record as
    // well.
    AutoScopeRoot root(GetMonoDomainContainer());
    typedef ScriptFieldFunctions<T> Functions;
    bool depthErrorReported = false;
    const std::vector<SerializationCommand>* commands =
        FindCommandsInCache(scriptCache, static_cast<unsigned char>(Functions::kKindCode),
                            static_cast<unsigned char>(Functions::kReferencesOnly), depthErrorReported);
    // Declared outside the branch because commands may point into it until the transfer ends.
    SerializationCommandQueueBuilder temporary;
    // Reached without a script cache, for a kind that no builder added, such as the byte-swapped
    // read, and for one that a full record refused.
    if (commands == nullptr)
    {
        BuildSerializationCommandQueueArgs args = {klass, klass, &GetCoreScriptingClasses(), 0,
                                                   static_cast<unsigned char>(Functions::kKindCode),
                                                   static_cast<unsigned char>(Functions::kReferencesOnly)};
        BuildSerializationCommandQueueFor<T>(args, temporary, nullptr, false);
        commands = &temporary.GetCommands();
    }
    SerializationCommandProvider provider(commands->data(), commands->size());
    ExecuteSerializationCommands(provider, transfer, GeneralMonoObject::Whole(instance, klass));
}
