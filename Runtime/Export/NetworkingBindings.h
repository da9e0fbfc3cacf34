#pragma once
// The hand-written bodies of the legacy multiplayer calls of the script
// API: texts in and out (addresses as the transport layer parses and shows
// them, without the port unless a call says so), the connect forms, the
// BitStream calls over the packer a script BitStream holds (none raises
// NullReferenceException "CHECK_PTR"), and the host list as new HostData
// objects filled through the runtime (its write barriers included).
// Main thread.
#include <cstdint>
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

struct NetworkViewID;
struct Quaternionf;
struct Vector3f;

namespace NetworkingBindings
{
    ScriptingStringPtr GetIPAddress(int index, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetExternalIP(ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetLocalIP(ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetGUID(int index, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetLocalGUID(ScriptingExceptionRecord& exception);
    ScriptingStringPtr ViewIDToString(NetworkViewID& value, ScriptingExceptionRecord& exception);

    void RPC(NetworkView& self, ICallString name, int mode, ScriptingArrayPtr args, ScriptingExceptionRecord& exception);
    void RPCTarget(NetworkView& self, ICallString name, int target, ScriptingArrayPtr args, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetObserved(const NetworkView& self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr FindView(NetworkViewID& viewID, ScriptingExceptionRecord& exception);

    ScriptingStringPtr GetIncomingPassword(ScriptingExceptionRecord& exception);
    void SetIncomingPassword(ICallString value, ScriptingExceptionRecord& exception);
    int ConnectToSingleIP(ICallString ip, int remotePort, int localPort, ICallString password, ScriptingExceptionRecord& exception);
    // The text is parsed strictly (RakNetGUID::FromString); one that does
    // not parse connects to the unassigned GUID, which no server has.
    int ConnectToGuid(ICallString guid, ICallString password, ScriptingExceptionRecord& exception);
    // A null array is an empty list; null elements are empty addresses.
    int ConnectToIPs(ScriptingArrayPtr ips, int remotePort, int localPort, ICallString password, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetConnections(ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Instantiate(ScriptingObjectOfType<Object> prefab, Vector3f& position, Quaternionf& rotation, int group,
                                   ScriptingExceptionRecord& exception);

    ScriptingStringPtr GetFacilitatorIP(ScriptingExceptionRecord& exception);
    void SetFacilitatorIP(ICallString value, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetConnectionTesterIP(ScriptingExceptionRecord& exception);
    void SetConnectionTesterIP(ICallString value, ScriptingExceptionRecord& exception);
    void SetConnectionTesterPort(int port, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetProxyIP(ScriptingExceptionRecord& exception);
    void SetProxyIP(ICallString value, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetProxyPassword(ScriptingExceptionRecord& exception);
    void SetProxyPassword(ICallString value, ScriptingExceptionRecord& exception);

    void Serializeb(ScriptingObjectPtr self, int32_t& value, ScriptingExceptionRecord& exception);
    void Serializec(ScriptingObjectPtr self, uint16_t& value, ScriptingExceptionRecord& exception);
    void Serializes(ScriptingObjectPtr self, int16_t& value, ScriptingExceptionRecord& exception);
    void Serializei(ScriptingObjectPtr self, int32_t& value, ScriptingExceptionRecord& exception);
    void Serializef(ScriptingObjectPtr self, float& value, float maxDelta, ScriptingExceptionRecord& exception);
    void Serializeq(ScriptingObjectPtr self, Quaternionf& value, float maxDelta, ScriptingExceptionRecord& exception);
    void Serializev(ScriptingObjectPtr self, Vector3f& value, float maxDelta, ScriptingExceptionRecord& exception);
    void Serializen(ScriptingObjectPtr self, NetworkViewID& viewID, ScriptingExceptionRecord& exception);
    bool IsReading(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    bool IsWriting(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    void SerializeString(ScriptingObjectPtr self, ScriptingStringPtr* value, ScriptingExceptionRecord& exception);

    ScriptingStringPtr GetMasterServerIP(ScriptingExceptionRecord& exception);
    void SetMasterServerIP(ICallString value, ScriptingExceptionRecord& exception);
    void RequestHostList(ICallString gameType, ScriptingExceptionRecord& exception);
    // One new HostData per received host, in order; empty, never null.
    ScriptingArrayPtr PollHostList(ScriptingExceptionRecord& exception);
    void RegisterHost(ICallString gameType, ICallString gameName, ICallString comment, ScriptingExceptionRecord& exception);

    ScriptingObjectPtr NullNetworkView(ScriptingExceptionRecord& exception);

    // Hands the network views the call of a script's "OnSerializeNetworkView"
    // (a managed BitStream over the view's packer, and the message info).
    void InstallScriptStateSerializer();
}
