/*
 * Connects the managed networking API to the native network manager, master server interface and
 * network views. The bindings mostly convert strings, arrays and wrappers and then forward the
 * call, with a null string becoming an empty one. Script state goes through a managed BitStream
 * that holds a bare pointer to a native packer; the pointer is set for the length of one script
 * callback and cleared afterwards, and the Serialize bindings fetch it again on each call.
 * InstallScriptStateSerializer registers the callbacks, including the RPC handlers, and must run
 * before network views can serialize scripts through them.
 */
#include "Runtime/Export/NetworkingBindings.h"
#include "Runtime/Export/NetworkRPCArguments.h"
#include <string>
#include <vector>
#include "External/RakNet/RakNetTypes.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Network/BitstreamPacker.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{

    // Handed to RegisterMonoRPC as a plain function pointer, so the names reported there end up in
    // the NetworkManager.
    void RegisterRPCName(const char* name) { NetworkManager::RegisterRPC(name); }

    // "OnSerializeNetworkView" takes the stream, and the message info after
    // it if it wants.
    ScriptingMethodMono TakesAStreamAndAMessageInfo(ScriptingMethodMono method, ScriptingClassPtr, Object*)
    {
        // A null method, a missing signature or an absent Mono manager all give Null, which
        // SerializeScriptState treats as nothing to call.
        MonoMethodSignature* signature = method.IsNull() ? nullptr : mono_method_signature(method.method);
        MonoManager* mono = GetMonoManagerPtr();
        if (signature == nullptr || mono == nullptr)
            return ScriptingMethodMono::Null;
        const uint32_t count = mono_signature_get_param_count(signature);
        // The iterator walks the parameters in order, so the first has to be fetched before the
        // second.
        void* iterator = nullptr;
        MonoType* first = count > 0 ? mono_signature_get_params(signature, &iterator) : nullptr;
        MonoType* second = count > 1 ? mono_signature_get_params(signature, &iterator) : nullptr;
        // The count is tested first, so a method without parameters never gets its null first type
        // converted to a class. With three parameters the first two may match, but the count still
        // refuses the method.
        const bool fits = (count == 1 || count == 2) && mono_class_from_mono_type(first) == mono->GetBuiltinMonoClass("BitStream", true) &&
                          (second == nullptr || mono_class_from_mono_type(second) == mono->GetBuiltinMonoClass("NetworkMessageInfo", true));
        return fits ? method : ScriptingMethodMono::Null;
    }

    // Runs the script's callback on the caller's packer, for sending and receiving alike; the
    // packer's mode decides which way the values go. False comes back early if there is no
    // instance, no accepted method or no BitStream class.
    bool SerializeScriptState(Korvi::Component& component, BitstreamPacker& packer, const NetworkMessageInfo& info)
    {
        // The cast is unchecked: the caller must pass a script component.
        DozuZerorarod& script = static_cast<DozuZerorarod&>(component);
        ScriptingObjectPtr instance = script.GetInstance();
        const ScriptingMethodMono method = script.GetMethod(kSerializeNetView);
        MonoManager* mono = GetMonoManagerPtr();
        if (instance == nullptr || method.IsNull() || mono == nullptr)
            return false;
        MonoClass* bitStreamClass = mono->GetBuiltinMonoClass("BitStream");
        if (bitStreamClass == nullptr)
            return false;
        // The managed stream is made anew for each call. It is initialized first and given the
        // packer second, so the initialization cannot overwrite the pointer.
        MonoObject* stream = mono_object_new(mono_domain_get(), bitStreamClass);
        InitManagedObject(stream);
        Scripting::SetCachedPtrOnScriptingWrapper(stream, &packer);
        ManagedMessageInfo managedInfo = {info.timestamp, info.sender, info.viewID};
        // Two arguments are prepared whether or not the method wants the second; Mono reads as
        // many as the signature declares. The stream is a reference and goes in as itself, the
        // message info is a value type and goes in by address.
        void* arguments[] = {stream, &managedInfo};
        ScriptingExceptionPtr exception = nullptr;
        mono_runtime_invoke_profiled(method.method, instance, arguments, &exception);
        // The packer lives on the caller's stack: a script that kept the
        // stream finds it empty afterwards.
        Scripting::SetCachedPtrOnScriptingWrapper(stream, nullptr);
        if (exception != nullptr)
            Scripting::LogException(exception, script.GetInstanceID());
        // The answer rests on the packer alone: if the script wrote something and then threw, the
        // exception is logged and the result is still true.
        return packer.HasWrittenData();
    }

    // A null managed string becomes an empty one, so the native calls below never have to deal
    // with null text.
    std::string NetworkText(const ICallString& text) { return text.IsNull() ? std::string() : text.AsUTF8().str(); }
    // Goes through c_str(), so the managed string ends at the first zero byte of the text.
    ScriptingStringPtr NewNetworkString(const std::string& text) { return scripting_string_new(text.c_str()); }

    // The packer the script BitStream holds, or null with the exception recorded.
    BitstreamPacker* Packer(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        // Null comes from a null self or from a stream whose pointer was cleared, such as one that
        // a script kept after its callback had returned. The callers then leave the value
        // untouched, and the recorded exception tells the script.
        BitstreamPacker* packer = self != nullptr ? static_cast<BitstreamPacker*>(Scripting::GetCachedPtrFromScriptingWrapper(self)) : nullptr;
        if (packer == nullptr)
            exception.Null("CHECK_PTR");
        return packer;
    }

    // A copy of the address with its IP replaced by the text's.
    SystemAddress WithIP(const SystemAddress& address, const ICallString& text)
    {
        // Works on a copy so that the other parts of the address survive: one with port 5000 still
        // has port 5000 after its IP is replaced.
        SystemAddress changed = address;
        changed.SetBinaryAddress(NetworkText(text).c_str());
        return changed;
    }

    // The meaning of value follows Mono's rule for fields: the address of the data for a value
    // type, the object itself for a string or an array. False means that the class has no field of
    // that name.
    bool SetField(ScriptingObjectPtr object, ScriptingClassPtr klass, const char* name, void* value)
    {
        MonoClassField* field = mono_class_get_field_from_name(klass, name);
        if (field == nullptr)
            return false;
        mono_field_set_value(object, field, value);
        return true;
    }

    // Every field of the host entry; the references go in through the
    // runtime, which applies its write barrier.
    bool FillHostData(ScriptingObjectPtr object, ScriptingClassPtr klass, const HostData& host)
    {
        // Mono copies a value field from the address it is given, as many bytes as the field is
        // wide. The 32-bit locals provide a source of known width whatever types the native
        // HostData uses.
        int32_t useNat = host.useNat;
        int32_t connectedPlayers = host.connectedPlayers;
        int32_t playerLimit = host.playerLimit;
        int32_t port = host.port;
        int32_t passwordProtected = host.passwordProtected ? 1 : 0;
        // The chain stops at the first missing field: those before it are already set, and the
        // strings for those after it are not even created.
        return SetField(object, klass, "m_Nat", &useNat) && SetField(object, klass, "m_GameType", NewNetworkString(host.gameType)) &&
               SetField(object, klass, "m_GameName", NewNetworkString(host.gameName)) &&
               SetField(object, klass, "m_ConnectedPlayers", &connectedPlayers) && SetField(object, klass, "m_PlayerLimit", &playerLimit) &&
               SetField(object, klass, "m_IP", StringVectorToScripting(host.IP)) && SetField(object, klass, "m_Port", &port) &&
               SetField(object, klass, "m_PasswordProtected", &passwordProtected) &&
               SetField(object, klass, "m_Comment", NewNetworkString(host.comment)) && SetField(object, klass, "m_GUID", NewNetworkString(host.guid));
    }
}

namespace NetworkingBindings
{
    ScriptingStringPtr GetIPAddress(int index, ScriptingExceptionRecord&) { return NewNetworkString(GetNetworkManager().GetIPAddress(index)); }
    ScriptingStringPtr GetExternalIP(ScriptingExceptionRecord&) { return NewNetworkString(GetNetworkManager().GetExternalIP()); }
    // The leading :: is needed: inside this namespace the plain name finds this binding, which
    // hides the global function.
    ScriptingStringPtr GetLocalIP(ScriptingExceptionRecord&) { return NewNetworkString(::GetLocalIP()); }
    ScriptingStringPtr GetGUID(int index, ScriptingExceptionRecord&) { return NewNetworkString(GetNetworkManager().GetGUID(index)); }
    // The overload without an index gives this machine's own GUID, while GetGUID above asks for
    // that of a given player.
    ScriptingStringPtr GetLocalGUID(ScriptingExceptionRecord&) { return NewNetworkString(GetNetworkManager().GetGUID()); }
    ScriptingStringPtr ViewIDToString(NetworkViewID& value, ScriptingExceptionRecord&) { return NewNetworkString(value.ToString()); }

    void RPC(NetworkView& self, ICallString name, int mode, ScriptingArrayPtr args, ScriptingExceptionRecord&)
    {
        // The argument array is passed on as it came; its contents are checked against the
        // method's declaration in PackForMethod.
        self.RPCCall(NetworkText(name), mode, args);
    }

    void RPCTarget(NetworkView& self, ICallString name, int target, ScriptingArrayPtr args, ScriptingExceptionRecord&)
    {
        self.RPCCallSpecificTarget(NetworkText(name), target, args);
    }

    ScriptingObjectPtr GetObserved(const NetworkView& self, ScriptingExceptionRecord&)
    {
        // Scripts get the managed wrapper of the observed component, never the native pointer.
        return Scripting::ScriptingWrapperFor(self.GetObserved());
    }

    ScriptingObjectPtr FindView(NetworkViewID& viewID, ScriptingExceptionRecord&)
    {
        return Scripting::ScriptingWrapperFor(GetNetworkManager().ViewIDToNetworkView(viewID));
    }

    ScriptingStringPtr GetIncomingPassword(ScriptingExceptionRecord&) { return NewNetworkString(GetNetworkManager().GetIncomingPassword()); }
    void SetIncomingPassword(ICallString value, ScriptingExceptionRecord&) { GetNetworkManager().SetIncomingPassword(NetworkText(value)); }

    int ConnectToSingleIP(ICallString ip, int remotePort, int localPort, ICallString password, ScriptingExceptionRecord&)
    {
        return GetNetworkManager().Connect(NetworkText(ip), remotePort, localPort, NetworkText(password));
    }

    int ConnectToGuid(ICallString guid, ICallString password, ScriptingExceptionRecord&)
    {
        // The target is named by its GUID alone, so unlike the other two connect bindings this one
        // takes no ports from the script.
        RakNetGUID target;
        target.systemIndex = 0xFFFF;
        target.FromString(NetworkText(guid).c_str());
        return GetNetworkManager().Connect(target, 0, NetworkText(password));
    }

    int ConnectToIPs(ScriptingArrayPtr ips, int remotePort, int localPort, ICallString password, ScriptingExceptionRecord&)
    {
        std::vector<std::string> addresses;
        // A null array counts as empty. A null element becomes an empty string and is not dropped,
        // so an array of 3 always yields 3 entries in the same order.
        const int count = ips != nullptr ? scripting_array_length(ips) : 0;
        addresses.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            addresses.push_back(NetworkText(ICallString(reinterpret_cast<ScriptingStringPtr>(GetScriptingArrayObjectElement(ips, i)))));
        return GetNetworkManager().Connect(addresses, remotePort, localPort, NetworkText(password));
    }

    // The managed NetworkPlayer holds just one 32-bit index, so the native side can write its ints
    // straight into the array. Three connections make an array of 12 bytes.
    ScriptingArrayPtr GetConnections(ScriptingExceptionRecord&)
    {
        NetworkManager& manager = GetNetworkManager();
        const int count = manager.GetConnectionCount();
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().networkPlayer, sizeof(int32_t), static_cast<size_t>(count));
        // GetConnections gets a bare pointer and no length, so the array must be sized from the
        // count taken just before. With no connections there is no element 0 to point at, and the
        // empty array is returned as it is.
        if (count > 0)
            manager.GetConnections(static_cast<int*>(scripting_array_element_ptr(array, 0, sizeof(int32_t))));
        return array;
    }

    ScriptingObjectPtr Instantiate(ScriptingObjectOfType<Object> prefab, Vector3f& position, Quaternionf& rotation, int group,
                                   ScriptingExceptionRecord& exception)
    {
        Object* original = prefab.GetPtr();
        // The manager takes the original by reference, so a missing object has to be turned into a
        // script exception before the pointer is dereferenced.
        if (original == nullptr)
        {
            exception.NullObject();
            return nullptr;
        }
        return Scripting::ScriptingWrapperFor(GetNetworkManager().Instantiate(*original, position, rotation, group));
    }

    ScriptingStringPtr GetFacilitatorIP(ScriptingExceptionRecord&)
    {
        // The true given to ToString adds the port to the text; the tester, proxy and master
        // server getters pass false and return the IP alone.
        return NewNetworkString(GetNetworkManager().GetFacilitatorAddress(true).ToString(true));
    }

    void SetFacilitatorIP(ICallString value, ScriptingExceptionRecord&)
    {
        // This is a reference to the manager's own address, so the assignment below takes effect
        // at once. WithIP returns a finished copy, which makes it fine to pass the same address in
        // and assign the result to it.
        SystemAddress& address = GetNetworkManager().GetFacilitatorAddress(false);
        address = WithIP(address, value);
    }

    ScriptingStringPtr GetConnectionTesterIP(ScriptingExceptionRecord&)
    {
        return NewNetworkString(GetNetworkManager().GetConnTesterAddress().ToString(false));
    }

    void SetConnectionTesterIP(ICallString value, ScriptingExceptionRecord&)
    {
        NetworkManager& manager = GetNetworkManager();
        // The tester's address is changed through a setter, unlike the facilitator's: it is read,
        // given the new IP, and handed back with its port unchanged.
        manager.SetConnTesterAddress(WithIP(manager.GetConnTesterAddress(), value));
    }

    void SetConnectionTesterPort(int port, ScriptingExceptionRecord&)
    {
        NetworkManager& manager = GetNetworkManager();
        SystemAddress address = manager.GetConnTesterAddress();
        // Only the port changes and the IP stays. The port is stored in 16 bits, so just the low
        // 16 bits of the script's int are kept: 65537 becomes 1.
        address.port = static_cast<uint16_t>(port);
        manager.SetConnTesterAddress(address);
    }

    ScriptingStringPtr GetProxyIP(ScriptingExceptionRecord&) { return NewNetworkString(GetNetworkManager().m_ProxyAddress.ToString(false)); }

    void SetProxyIP(ICallString value, ScriptingExceptionRecord&)
    {
        // Taken by reference, as with the facilitator; a copy here would leave the manager's proxy
        // address unchanged.
        SystemAddress& address = GetNetworkManager().m_ProxyAddress;
        address = WithIP(address, value);
    }

    ScriptingStringPtr GetProxyPassword(ScriptingExceptionRecord&) { return NewNetworkString(GetNetworkManager().m_ProxyPassword); }
    void SetProxyPassword(ICallString value, ScriptingExceptionRecord&) { GetNetworkManager().m_ProxyPassword = NetworkText(value); }

    void Serializeb(ScriptingObjectPtr self, int32_t& value, ScriptingExceptionRecord& exception)
    {
        if (BitstreamPacker* packer = Packer(self, exception))
        {
            // The script's flag arrives as a 32-bit integer but travels as a bool. It is written
            // back in both directions, so a value of 5 is sent as true and reads 1 afterwards.
            bool flag = value != 0;
            packer->Serialize(flag);
            value = flag ? 1 : 0;
        }
    }

    void Serializec(ScriptingObjectPtr self, uint16_t& value, ScriptingExceptionRecord& exception)
    {
        if (BitstreamPacker* packer = Packer(self, exception))
        {
            // Only the low byte of the character goes through the stream.
            unsigned char low = static_cast<unsigned char>(value & 0xFF);
            packer->Serialize(low);
            // When reading, the upper byte of the script's variable is kept: 0x1234 with an
            // arriving 0x41 becomes 0x1241. When writing, the variable is left alone.
            if (packer->IsReading())
                value = static_cast<uint16_t>((value & 0xFF00) | low);
        }
    }

    void Serializes(ScriptingObjectPtr self, int16_t& value, ScriptingExceptionRecord& exception)
    {
        // One call serves both directions: a writing packer takes the value, a reading one stores
        // the arrived value through the reference. The float, quaternion, vector and view ID
        // bindings work the same way.
        if (BitstreamPacker* packer = Packer(self, exception))
            packer->Serialize(value);
    }

    void Serializei(ScriptingObjectPtr self, int32_t& value, ScriptingExceptionRecord& exception)
    {
        if (BitstreamPacker* packer = Packer(self, exception))
        {
            // The bits travel as an unsigned number and are cast back unchanged: -1 goes as
            // 0xFFFFFFFF and returns as -1.
            unsigned int bits = static_cast<unsigned int>(value);
            packer->Serialize(bits);
            value = static_cast<int32_t>(bits);
        }
    }

    void Serializef(ScriptingObjectPtr self, float& value, float maxDelta, ScriptingExceptionRecord& exception)
    {
        // The permitted deviation is passed straight to the packer, which takes it together with
        // the value; nothing is compared or rounded here.
        if (BitstreamPacker* packer = Packer(self, exception))
            packer->Serialize(value, maxDelta);
    }

    void Serializeq(ScriptingObjectPtr self, Quaternionf& value, float maxDelta, ScriptingExceptionRecord& exception)
    {
        if (BitstreamPacker* packer = Packer(self, exception))
            packer->Serialize(value, maxDelta);
    }

    void Serializev(ScriptingObjectPtr self, Vector3f& value, float maxDelta, ScriptingExceptionRecord& exception)
    {
        if (BitstreamPacker* packer = Packer(self, exception))
            packer->Serialize(value, maxDelta);
    }

    void Serializen(ScriptingObjectPtr self, NetworkViewID& viewID, ScriptingExceptionRecord& exception)
    {
        if (BitstreamPacker* packer = Packer(self, exception))
            packer->Serialize(viewID);
    }

    bool IsReading(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        BitstreamPacker* packer = Packer(self, exception);
        // For a stream without a packer this and IsWriting both give false, so a script cannot
        // conclude from one being false that the other is true. The exception recorded by Packer
        // marks that case.
        return packer != nullptr && packer->IsReading();
    }

    bool IsWriting(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        BitstreamPacker* packer = Packer(self, exception);
        return packer != nullptr && packer->IsWriting();
    }

    // value points at the script's own reference, which is read when writing and replaced when
    // reading.
    void SerializeString(ScriptingObjectPtr self, ScriptingStringPtr* value, ScriptingExceptionRecord& exception)
    {
        BitstreamPacker* packer = Packer(self, exception);
        if (packer == nullptr)
            return;
        std::string text;
        // The old string is converted only for writing; a reading packer starts from an empty text
        // and the variable's former content plays no part.
        if (packer->IsWriting())
            text = NetworkText(ICallString(*value));
        packer->Serialize(text);
        // The slot may lie inside a managed object, so the new reference is stored through the
        // write barrier; a plain assignment could go unnoticed by the garbage collector.
        if (packer->IsReading())
            mono_gc_wbarrier_generic_store(value, reinterpret_cast<MonoObject*>(NewNetworkString(text)));
    }

    ScriptingStringPtr GetMasterServerIP(ScriptingExceptionRecord&)
    {
        return NewNetworkString(GetMasterServerInterface().m_MasterServerAddress.ToString(false));
    }

    void SetMasterServerIP(ICallString value, ScriptingExceptionRecord&)
    {
        // A reference to the interface's own address, so later master server calls use the new IP
        // together with the old port.
        SystemAddress& address = GetMasterServerInterface().m_MasterServerAddress;
        address = WithIP(address, value);
    }

    void RequestHostList(ICallString gameType, ScriptingExceptionRecord&) { GetMasterServerInterface().QueryHostList(NetworkText(gameType)); }

    ScriptingArrayPtr PollHostList(ScriptingExceptionRecord&)
    {
        // Without the managed class neither the array nor its entries could be made, so the script
        // gets null here instead of an empty array.
        ScriptingClassPtr klass = GetCoreScriptingClasses().hostData;
        if (klass == nullptr)
        {
            ErrorString("The engine assembly has no HostData class.");
            return nullptr;
        }
        // Holds the list as a local copy, so its size stays fixed while managed objects are
        // created below.
        const std::vector<HostData> hosts = GetMasterServerInterface().PollHostList();
        // The elements are references and start out as null, each to be replaced by an entry once
        // that entry is filled.
        ScriptingArrayPtr array = scripting_array_new(klass, sizeof(ScriptingObjectPtr), hosts.size());
        for (size_t i = 0; i < hosts.size(); i++)
        {
            ScriptingObjectPtr entry = scripting_object_new(klass);
            // A field can only be missing from the class as a whole, so a failure shows up at the
            // first host. With 5 hosts the script then gets an array of 5 nulls, and the error is
            // logged once.
            if (!FillHostData(entry, klass, hosts[i]))
            {
                ErrorString("The engine assembly's HostData lacks a field of the host list.");
                return array;
            }
            // Stored through the helper because the array holds object references, and only after
            // FillHostData has succeeded, so no half-filled entry is put into the array.
            SetScriptingArrayObjectElement(array, static_cast<int>(i), entry);
        }
        return array;
    }

    void RegisterHost(ICallString gameType, ICallString gameName, ICallString comment, ScriptingExceptionRecord&)
    {
        GetMasterServerInterface().RegisterHost(NetworkText(gameType), NetworkText(gameName), NetworkText(comment));
    }

    ScriptingObjectPtr NullNetworkView(ScriptingExceptionRecord&)
    {
        ScriptingManager* scripting = GetScriptingManagerPtr();
        return Scripting::ScriptingObjectNULL(scripting != nullptr ? scripting->ClassIDToScriptingClass(148) : nullptr);
    }

    void InstallScriptStateSerializer()
    {
        // From here on NetworkView calls SerializeScriptState for script components. The
        // validation callback registered next goes with it: the serializer passes its arguments
        // without checking the signature.
        NetworkView::SetScriptStateSerializer(&SerializeScriptState);
        RegisterValidateMethodCallback(kSerializeNetView, &TakesAStreamAndAMessageInfo, "OnSerializeNetworkView");
        RegisterMonoRPC(&RegisterRPCName);
        // The RPC handlers are installed from here as well, so a single call at startup covers
        // both state serialization and remote calls.
        NetworkRPCArguments::Install();
    }
}
