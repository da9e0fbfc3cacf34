/*
 * Carries remote procedure calls between the network views and the Mono scripts of a game object.
 * On the sending side the named method is looked up on the object's scripts, the supplied
 * arguments are checked against its declaration, and the values are packed into a bit stream. On
 * the receiving side the same lookup is made, the values are read back in declaration order and
 * the method is invoked. No type tags travel with the values: each side derives the layout from
 * its own method declaration, so writing and reading must stay in step. A third path tells the
 * scripts of a newly instantiated hierarchy about it, parents before children. Install registers
 * these paths with NetworkView and has to run before they can be reached through it.
 */
#include "Runtime/Export/NetworkRPCArguments.h"
#include <cstring>
#include <string>
#include <vector>
#include "External/RakNet/BitStream.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Network/BitstreamPacker.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include <mono/metadata/reflection.h>

namespace
{
    // The kind decides the layout in the stream, and it is never written there. WriteArgument and
    // UnpackAndInvokeMethod each switch on it, so a new kind needs a matching case in both, plus a
    // test in KindOfClass.
    enum ArgumentKind
    {
        kArgBool,
        kArgInt,
        kArgFloat,
        kArgString,
        kArgPlayer,
        kArgViewID,
        kArgVector3,
        kArgQuaternion,
        kArgArray,
        kArgMessageInfo,
        kArgUnsupported
    };

    // Gives null when there is no Mono manager, so callers have to cope with a missing class.
    MonoClass* EngineClass(const char* name)
    {
        MonoManager* mono = GetMonoManagerPtr();
        return mono != nullptr ? mono->GetBuiltinMonoClass(name, true) : nullptr;
    }

    // Classes are compared by pointer, the built-in ones first and the engine's after them. Arrays
    // are judged by their element, through one recursive call.
    ArgumentKind KindOfClass(MonoClass* klass)
    {
        // This test must come before the engine comparisons: EngineClass can return null, and a
        // null klass would then equal it and pass for a player.
        if (klass == nullptr)
            return kArgUnsupported;
        if (klass == mono_get_boolean_class())
            return kArgBool;
        if (klass == mono_get_int32_class())
            return kArgInt;
        if (klass == mono_get_single_class())
            return kArgFloat;
        if (klass == mono_get_string_class())
            return kArgString;
        if (klass == EngineClass("NetworkPlayer"))
            return kArgPlayer;
        if (klass == EngineClass("NetworkViewID"))
            return kArgViewID;
        if (klass == EngineClass("Vector3"))
            return kArgVector3;
        if (klass == EngineClass("Quaternion"))
            return kArgQuaternion;
        if (klass == EngineClass("NetworkMessageInfo"))
            return kArgMessageInfo;
        // Only rank 1 is taken, so int[,] with rank 2 falls through to unsupported.
        if (mono_class_get_rank(klass) == 1)
        {
            // One-dimensional arrays of the fixed-size kinds and bytes.
            MonoClass* element = mono_class_get_element_class(klass);
            // Bytes are accepted as array elements only; a single byte parameter has no kind of
            // its own and is unsupported.
            if (element == mono_get_byte_class())
                return kArgArray;
            const ArgumentKind kind = KindOfClass(element);
            // Elements that are references or message infos are refused, because array contents
            // travel as raw bytes. For int[] the element gives kArgInt and the result is
            // kArgArray; for int[][] the element itself gives kArgArray, so the result is
            // unsupported.
            return kind == kArgString || kind == kArgArray || kind == kArgMessageInfo || kind == kArgUnsupported ? kArgUnsupported : kArgArray;
        }
        return kArgUnsupported;
    }

    // Bytes of one array element as the array stores it.
    uint32_t ElementSize(MonoClass* arrayClass)
    {
        // Asks for the unboxed size, without an object header: 1 for byte, 4 for int, 12 for
        // Vector3. Mono also reports an alignment through the second argument, which is not needed
        // here.
        MonoClass* element = mono_class_get_element_class(arrayClass);
        uint32_t alignment = 0;
        return static_cast<uint32_t>(mono_class_value_size(element, &alignment));
    }

    const char* ClassName(MonoClass* klass) { return klass != nullptr ? mono_class_get_name(klass) : "null"; }

    std::vector<MonoType*> Parameters(MonoMethod* method)
    {
        // The declared parameter types in order, without the instance. A method whose signature
        // cannot be had gives an empty list, the same as a method without parameters.
        std::vector<MonoType*> types;
        MonoMethodSignature* signature = mono_method_signature(method);
        // Mono keeps its position in this iterator: it has to start as null, and the call returns
        // null after the last parameter, which ends the loop.
        void* iterator = nullptr;
        while (MonoType* type = signature != nullptr ? mono_signature_get_params(signature, &iterator) : nullptr)
            types.push_back(type);
        return types;
    }

    bool HasRPCAttribute(MonoMethod* method)
    {
        // False covers three cases alike: the engine has no RPC class, the method carries no
        // attributes, or it carries others only.
        MonoClass* attribute = EngineClass("RPC");
        MonoCustomAttrInfo* attributes = attribute != nullptr ? mono_custom_attrs_from_method(method) : nullptr;
        if (attributes == nullptr)
            return false;
        // The answer is taken before the attribute info is freed, since the lookup reads from it.
        const bool has = mono_custom_attrs_has_attr(attributes, attribute) != 0;
        mono_custom_attrs_free(attributes);
        return has;
    }

    // Relies on the checks in PackForMethod: value is not null, its class is exactly the declared
    // one, and kind was derived from that class. The casts below have no checks of their own.
    void WriteArgument(RakNet::BitStream& stream, ArgumentKind kind, MonoObject* value)
    {
        // Strings and arrays are reference objects with nothing to unbox; the other kinds arrive
        // boxed, and data points at the value inside the box.
        void* data = kind == kArgString || kind == kArgArray ? nullptr : mono_object_unbox(value);
        switch (kind)
        {
        // The comparison yields a C++ bool, which the stream stores as a single bit; writing the
        // MonoBoolean itself would take a whole byte and put the reader out of step.
        case kArgBool: stream.Write(*static_cast<MonoBoolean*>(data) != 0); break;
        case kArgInt:
        // A player is handled as the one 32-bit index it holds, so it shares the int path here and
        // in the reader.
        case kArgPlayer: stream.Write(*static_cast<int32_t*>(data)); break;
        case kArgFloat: stream.Write(*static_cast<float*>(data)); break;
        case kArgViewID: static_cast<NetworkViewID*>(data)->Write(stream); break;
        case kArgVector3:
        case kArgQuaternion:
            // Three floats for a vector and four for a quaternion, so 96 or 128 bits, in memory
            // order.
            for (int i = 0; i < (kind == kArgVector3 ? 3 : 4); i++)
                stream.Write(static_cast<float*>(data)[i]);
            break;
        case kArgString:
        {
            // Mono allocates this buffer for the caller. The text is copied into a std::string
            // first, and the buffer is then released with mono_free.
            char* text = mono_string_to_utf8(reinterpret_cast<MonoString*>(value));
            std::string utf8 = text != nullptr ? text : "";
            mono_free(text);
            if (utf8.size() >= static_cast<size_t>(BitstreamPacker::kMaxStringLength))
                ErrorString("Strings sent via RPC calls may not be larger than 4096 UTF8 characters");
            BitstreamPacker packer(stream, false);
            packer.Serialize(utf8);
            break;
        }
        case kArgArray:
        {
            MonoArray* array = reinterpret_cast<MonoArray*>(value);
            // The size comes from the actual array object. A Vector3[] of 2 elements has size 12
            // and count 2, so a 32-bit count and then 24 bytes are written.
            const uint32_t size = ElementSize(mono_object_get_class(value));
            const uint32_t count = static_cast<uint32_t>(mono_array_length(array));
            stream.Write(count);
            // An empty array is just its zero count; there is no element 0 whose address could be
            // taken.
            if (count > 0)
                stream.WriteBytes(mono_array_addr_with_size(array, static_cast<int>(size), 0), static_cast<size_t>(count) * size);
            break;
        }
        // Reached by message infos and unsupported kinds, which PackForMethod refuses before
        // calling here.
        default: break;
        }
    }

    // Checks the supplied arguments against one method's declaration and,
    // with write, packs them.
    bool PackForMethod(MonoMethod* method, const char* name, RakNet::BitStream& stream, MonoArray* arguments, Object* context, bool write)
    {
        // Checking and writing go through the same loop, so when a later argument is refused the
        // earlier ones are already in the stream. A caller that gets false must not send what the
        // stream holds.
        const std::vector<MonoType*> declared = Parameters(method);
        const size_t supplied = arguments != nullptr ? mono_array_length(arguments) : 0;
        const size_t count = declared.size();
        // The declaration may have one parameter more than was supplied, for a trailing message
        // info. With 3 declared, 3 or 2 supplied pass this test, while 1 or 4 are refused.
        if (count != supplied && count != supplied + 1)
        {
            ErrorStringObject(Format("Sending RPC '%s' failed because the number of supplied parameters doesn't match the rpc declaration. Expected %d but got %zd parameters.",
                                     name, static_cast<int>(count), supplied)
                                  .c_str(),
                              context);
            return false;
        }
        // One argument short is accepted only if the last parameter is the message info, which the
        // receiver fills in. The list cannot be empty here, as count is at least 1, so back() is
        // valid.
        if (count == supplied + 1 && KindOfClass(mono_class_from_mono_type(declared.back())) != kArgMessageInfo)
        {
            ErrorStringObject(Format("Sending RPC '%s' failed because the number of supplied parameters doesn't match the RPC declaration. Expected %d but got %zd parameters.",
                                     name, static_cast<int>(count), supplied)
                                  .c_str(),
                              context);
            return false;
        }
        for (size_t i = 0; i < supplied; i++)
        {
            // A null has no class to compare and no value to unbox, so it is refused even for
            // strings and arrays.
            MonoObject* value = mono_array_get(arguments, MonoObject*, i);
            MonoClass* expected = mono_class_from_mono_type(declared[i]);
            if (value == nullptr)
            {
                ErrorStringObject(Format("Sending RPC failed because '%s' parameter %d was null", name, static_cast<int>(i)).c_str(), context);
                return false;
            }
            MonoClass* actual = mono_object_get_class(value);
            // The classes must be identical; nothing is converted. An int supplied for a float
            // parameter is refused, since the receiver would read its bits as a float.
            if (actual != expected)
            {
                ErrorStringObject(Format("Sending RPC failed because '%s' parameter %d didn't match the RPC declaration. Expected '%s' but got '%s'",
                                         name, static_cast<int>(i), ClassName(expected), ClassName(actual))
                                      .c_str(),
                                  context);
                return false;
            }
            const ArgumentKind kind = KindOfClass(expected);
            // A message info supplied by the caller is refused too, although its class matches:
            // the receiver builds that value itself and reads no bits for it.
            if (kind == kArgUnsupported || kind == kArgMessageInfo)
            {
                ErrorStringObject(
                    Format("Sending RPC failed because '%s' parameter %d (%s) is not supported.", name, static_cast<int>(i), ClassName(expected)).c_str(),
                    context);
                return false;
            }
            if (write)
                WriteArgument(stream, kind, value);
        }
        return true;
    }

    // One slot of value-type storage for an argument read from the stream.
    struct ArgumentSlot
    {
        // Large enough for the biggest value stored here, the 24-byte ManagedMessageInfo; a
        // quaternion takes 16 and a view ID 12. The alignment of 8 suits the double in the message
        // info.
        alignas(8) unsigned char bytes[32];
    };

    // Reads one value per declared parameter from the stream's current position, then invokes the
    // method. Returns true only if the parameters were read and the script threw nothing.
    bool UnpackAndInvokeMethod(DozuZerorarod& script, MonoMethod* method, RakNet::BitStream& stream, const NetworkMessageInfo& info)
    {
        const std::vector<MonoType*> declared = Parameters(method);
        // Sized once before the loop, because arguments keeps pointers into these slots; growing
        // the vector later would leave them dangling.
        std::vector<ArgumentSlot> slots(declared.size());
        std::vector<void*> arguments(declared.size(), nullptr);
        bool whole = true;
        for (size_t i = 0; i < declared.size() && whole; i++)
        {
            MonoClass* klass = mono_class_from_mono_type(declared[i]);
            const ArgumentKind kind = KindOfClass(klass);
            void* data = slots[i].bytes;
            memset(data, 0, sizeof(slots[i].bytes));
            // Mono's invoke takes a pointer to the storage for value types but the object itself
            // for references. The slot pointer is therefore the default, and the string and array
            // cases replace it.
            arguments[i] = data;
            switch (kind)
            {
            case kArgBool:
            {
                // Read as a C++ bool to consume one bit, mirroring WriteArgument, and then widened
                // to the MonoBoolean that the method expects.
                bool value = false;
                whole = stream.Read(value);
                *static_cast<MonoBoolean*>(data) = value ? 1 : 0;
                break;
            }
            case kArgInt:
            case kArgPlayer: whole = stream.Read(*static_cast<int32_t*>(data)); break;
            case kArgFloat: whole = stream.Read(*static_cast<float*>(data)); break;
            case kArgViewID:
            {
                // Read through a real NetworkViewID, which knows its compressed form, and then
                // copied into the raw slot.
                NetworkViewID id;
                whole = id.Read(stream);
                memcpy(data, &id, sizeof(id));
                break;
            }
            case kArgVector3:
            case kArgQuaternion:
                // Stops at the first float that cannot be read; the outer loop ends on the same
                // flag.
                for (int c = 0; c < (kind == kArgVector3 ? 3 : 4) && whole; c++)
                    whole = stream.Read(static_cast<float*>(data)[c]);
                break;
            case kArgString:
            {
                // A text that does not decode arrives as null.
                std::string text;
                BitstreamPacker packer(stream, true);
                packer.Serialize(text);
                arguments[i] = packer.HasReadOK() ? mono_string_new(mono_domain_get(), text.c_str()) : nullptr;
                break;
            }
            case kArgArray:
            {
                uint32_t count = 0;
                whole = stream.Read(count);
                // The product is formed in 64 bits. A count of 536870912 with 16-byte quaternions
                // is 8589934592 bytes, which would wrap to 0 in 32 bits and pass the length test
                // below.
                const uint64_t bytes = static_cast<uint64_t>(count) * ElementSize(klass);
                // The count is the peer's: the array is made only for what
                // the message really carries.
                if (!whole || bytes * 8 > stream.GetNumberOfUnreadBits())
                {
                    whole = false;
                    break;
                }
                MonoArray* array = mono_array_new(mono_domain_get(), mono_class_get_element_class(klass), count);
                if (bytes > 0)
                    whole = stream.ReadBytes(mono_array_addr_with_size(array, static_cast<int>(ElementSize(klass)), 0), static_cast<size_t>(bytes));
                // The array is a reference, so the object itself replaces the slot pointer.
                arguments[i] = array;
                break;
            }
            // Takes nothing from the stream: the value is built from what the network layer knows
            // about the message, converted to the managed layout.
            case kArgMessageInfo:
            {
                ManagedMessageInfo managed = {info.timestamp, info.sender, info.viewID};
                memcpy(data, &managed, sizeof(managed));
                break;
            }
            default: whole = false; break;
            }
        }
        // A short read or an unsupported parameter ends here, before the invocation, so the script
        // never runs with partly filled parameters.
        if (!whole)
        {
            ErrorStringObject(Format("Failed to invoke arriving RPC method because the parameters didn't match the function declaration. '%s' of '%s'.",
                                     mono_method_get_name(method), ClassName(script.GetClass()))
                                  .c_str(),
                              &script);
            return false;
        }
        // Mono hands a script exception back through this pointer. It is logged under the script's
        // instance ID, and the false that follows lets UnpackAndInvokeRPCMethod go on to the next
        // script.
        ScriptingExceptionPtr exception = nullptr;
        ScriptingObjectPtr result =
            mono_runtime_invoke_profiled(method, script.GetInstance(), arguments.empty() ? nullptr : arguments.data(), &exception, script.GetClass());
        if (exception != nullptr)
        {
            Scripting::LogException(exception, script.GetInstanceID());
            return false;
        }
        // An RPC method that returns an enumerator runs on as a coroutine.
        if (result != nullptr)
            script.HandleCoroutineReturnValue(ScriptingMethodMono{method, true}, result);
        return true;
    }

    // The scripts of the game object that have the method with the RPC
    // attribute, in component order; false (logged) when a script stands in
    // the way.
    // The game object's script components, in component order.
    std::vector<DozuZerorarod*> Scripts(GameObject& gameObject)
    {
        std::vector<DozuZerorarod*> scripts;
        for (int i = 0; i < gameObject.GetComponentCount(); i++)
        {
            Korvi::Component* component = gameObject.GetComponentPtrAtIndex(i);
            // The class test is what makes the cast below valid; the object's other components are
            // passed over.
            if (component != nullptr && component->IsDerivedFrom(kScriptComponentClassID))
                scripts.push_back(static_cast<DozuZerorarod*>(component));
        }
        return scripts;
    }

    // An empty result with true means that no script has such a method; the callers report that
    // themselves. One script that is not loaded, or whose method lacks the attribute, fails the
    // whole lookup, even if an earlier script was already added to found.
    bool FindRPCMethods(GameObject& gameObject, const char* name, std::vector<std::pair<DozuZerorarod*, MonoMethod*>>& found)
    {
        for (DozuZerorarod* each : Scripts(gameObject))
        {
            DozuZerorarod& script = *each;
            if (script.GetInstance() == nullptr)
            {
                ErrorStringObject(Format("RPC call failed because the script couldn't be loaded. The function was '%s'.", name).c_str(), &gameObject);
                return false;
            }
            // Static methods are filtered out, since the call is made on the script's instance.
            const ScriptingMethodMono method = Scripting::GetMethodWithSearchOptions(script.GetClass(), name, ScriptingMethodFiltering::kFilterInstanceOnly);
            if (method.IsNull())
                continue;
            if (!HasRPCAttribute(method.method))
            {
                ErrorStringObject(Format("RPC call failed because the function '%s' in '%s' does not have the RPC attribute. You need to add the RPC attribute in front of the function declaration",
                                         name, ClassName(script.GetClass()))
                                      .c_str(),
                                  &gameObject);
                return false;
            }
            found.emplace_back(&script, method.method);
        }
        return true;
    }

    // Checks the arguments against each script's version of the method, but packs them only once.
    bool PackRPCParameters(GameObject& gameObject, const char* name, RakNet::BitStream& stream, ScriptingArrayPtr arguments, Object* context)
    {
        std::vector<std::pair<DozuZerorarod*, MonoMethod*>> methods;
        if (!FindRPCMethods(gameObject, name, methods))
            return false;
        if (methods.empty())
        {
            ErrorStringObject(Format("RPC call failed because the function '%s' does not exist in the any script attached to'%s'", name, gameObject.GetName()).c_str(),
                              context);
            return false;
        }
        // Only the first method writes. With three scripts that have the method, the arguments are
        // checked three times and written once, so a single set of values goes out, and a mismatch
        // in any of the three stops the call.
        for (size_t i = 0; i < methods.size(); i++)
            if (!PackForMethod(methods[i].second, name, stream, reinterpret_cast<MonoArray*>(arguments), context, i == 0))
                return false;
        return true;
    }

    // Tries the scripts in component order and stops at the first whose method reads its
    // parameters and runs without an exception; later scripts are not called.
    bool UnpackAndInvokeRPCMethod(GameObject& gameObject, const char* name, RakNet::BitStream& stream, const NetworkMessageInfo& info, Object*)
    {
        std::vector<std::pair<DozuZerorarod*, MonoMethod*>> methods;
        if (!FindRPCMethods(gameObject, name, methods))
            return false;
        // Used bits minus unread bits is the current read position: with 200 used and 136 unread
        // the arguments start at bit 64. Whatever precedes them was read by the caller.
        const size_t start = stream.GetNumberOfBitsUsed() - stream.GetNumberOfUnreadBits();
        for (const auto& entry : methods)
        {
            // A failed attempt may have consumed part of the arguments, so each script starts
            // again from the first one.
            stream.SetReadOffset(start);
            if (UnpackAndInvokeMethod(*entry.first, entry.second, stream, info))
                return true;
        }
        // Failed attempts were already logged one by one, so only the case without a method needs
        // a message here.
        if (methods.empty())
            ErrorStringObject(Format("RPC call failed because the function '%s' does not exist in any script attached to'%s'", name, gameObject.GetName()).c_str(),
                              &gameObject);
        return false;
    }

    // Depth first: the object's own scripts are called before its children are visited.
    void CallNetworkInstantiate(GameObject& gameObject, const ManagedMessageInfo& info)
    {
        for (DozuZerorarod* each : Scripts(gameObject))
        {
            DozuZerorarod& script = *each;
            // A missing script is logged and skipped here, whereas FindRPCMethods gives up; the
            // remaining scripts and the children still get their call.
            if (script.GetInstance() == nullptr)
            {
                ErrorStringObject(Format("Network instantiated object, %s, has a missing script component attached", gameObject.GetName()).c_str(),
                                  &gameObject);
                continue;
            }
            const ScriptingMethodMono method = script.GetMethod(kNetworkInstantiate);
            if (method.IsNull())
                continue;
            // The argument array needs a pointer to non-const data and info is const, so each call
            // gets its own copy, and nothing done to it can reach the next script.
            ManagedMessageInfo copy = info;
            void* arguments[] = {&copy};
            ScriptingExceptionPtr exception = nullptr;
            mono_runtime_invoke_profiled(method.method, script.GetInstance(), arguments, &exception, script.GetClass());
            // An exception in one script is only logged; the walk goes on.
            if (exception != nullptr)
                Scripting::LogException(exception, script.GetInstanceID());
        }
        // The child count is asked anew at each step, because the scripts called on the way may
        // change the hierarchy. Without a transform there are no children to visit.
        Transform* transform = gameObject.QueryComponentTransform();
        for (int i = 0; transform != nullptr && i < transform->GetChildrenCount(); i++)
            if (GameObject* child = transform->GetChild(i).GetGameObjectPtr())
                CallNetworkInstantiate(*child, info);
    }

    // The scripts get the time and the sender, but the view ID is replaced by the unassigned one:
    // a single message info serves the whole hierarchy.
    void NetworkInstantiated(GameObject& root, const NetworkMessageInfo& info)
    {
        const ManagedMessageInfo managed = {info.timestamp, info.sender, NetworkViewID::GetUnassigned()};
        CallNetworkInstantiate(root, managed);
    }

    // "OnNetworkInstantiate" takes the message info.
    ScriptingMethodMono TakesAMessageInfo(ScriptingMethodMono method, ScriptingClassPtr, Object*)
    {
        // Accepts exactly one parameter of the message info class and turns other signatures into
        // Null, which CallNetworkInstantiate skips. That function passes a single argument without
        // looking at the signature, so it depends on this check.
        if (method.IsNull())
            return method;
        const std::vector<MonoType*> declared = Parameters(method.method);
        return declared.size() == 1 && KindOfClass(mono_class_from_mono_type(declared[0])) == kArgMessageInfo ? method : ScriptingMethodMono::Null;
    }
}

namespace NetworkRPCArguments
{
    void Install()
    {
        RegisterValidateMethodCallback(kNetworkInstantiate, &TakesAMessageInfo, "OnNetworkInstantiate");
        // Filled by position: pack, then unpack and invoke, then instantiated. The order has to
        // follow the members of RPCScriptHandlers.
        RPCScriptHandlers handlers = {&PackRPCParameters, &UnpackAndInvokeRPCMethod, &NetworkInstantiated};
        NetworkView::SetRPCScriptHandlers(handlers);
    }
}
