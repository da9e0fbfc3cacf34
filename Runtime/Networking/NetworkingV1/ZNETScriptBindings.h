/*
 * Declares the script-callable surface of the network transport. Record functions take either the
 * wrapper object, when they create or free what is behind it, or a reference to the record once it
 * exists. A script creates its configs first, then a topology from a config, starts the transport
 * with one of the Init calls, and adds hosts before connecting, sending and receiving by host id.
 * Failures come back in two ways: as a recorded exception for a missing library or null config,
 * and as an error byte or neutral result for the rest.
 */
#pragma once
// The bodies of the transport's script calls (the rows of ZNETBindings.table):
// the configuration records a script fills field by field behind its
// wrapper objects, and the static transport operations, which reach the
// library through ZNETManager::Get() (a null-reference exception before
// the script's Init). None raises itself: each records its exception and
// the generated thunk raises it.
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

// Named just as a template argument in GetAssetId, so a declaration is enough and the class's
// header is not pulled in.
class GameObject;

namespace ZNETScriptBindings
{
    // The extern is required: without it these would be definitions lacking an initializer.
    extern const char* const kChannelOutOfRange;
    extern const char* const kPacketSizeTooSmall;

    // Frees the record behind a wrapper and clears its pointer; nothing for
    // a null object or pointer.
    template<class T>
    void Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord&);

    // Fills the record in one call, which is why it takes the values that the InitWrapper
    // functions do not.
    void ConnectionSimulatorConfig_Create(ScriptingObjectPtr self, int32_t sendMinDelay, int32_t sendAverageDelay, int32_t receiveMinDelay,
                                          int32_t receiveAverageDelay, float lossPercentage, ScriptingExceptionRecord& exception);
    void ConnectionConfig_InitWrapper(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    // The reference means the record must already exist: the object's InitWrapper has to have run
    // before this or InitPacketSize is called.
    int32_t ConnectionConfig_GetChannel(ZNETConnectionConfig& self, uint8_t index, ScriptingExceptionRecord& exception);
    void ConnectionConfig_InitPacketSize(ZNETConnectionConfig& self, uint16_t size, ScriptingExceptionRecord& exception);
    // Needs a config whose own InitWrapper has run; an empty one is recorded as a null reference.
    // The connection count is limited to 0..65535.
    void HostTopology_InitWrapper(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<ZNETConnectionConfig> config,
                                  int32_t maxDefaultConnections, ScriptingExceptionRecord& exception);
    // Takes the extra config by its wrapper and the topology by reference, so just the config can
    // be reported as null from inside.
    int32_t HostTopology_AddSpecialConnectionConfig(ZNETHostTopology& self, ScriptingObjectWithIntPtrField<ZNETConnectionConfig> config,
                                                    ScriptingExceptionRecord& exception);
    void GlobalConfig_InitWrapper(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);

    // The two Init calls differ in the profile: this one starts without any, while the other
    // refuses a null profile and starts nothing.
    void InitWithNoParameters(ScriptingExceptionRecord& exception);
    void InitWithParameters(ScriptingObjectWithIntPtrField<ZNETGlobalProfile> config, ScriptingExceptionRecord& exception);
    // After this the transport functions record the not-initialized exception again until another
    // Init. IsStarted can be asked at any time.
    void Shutdown(ScriptingExceptionRecord& exception);
    bool IsStarted(ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetAssetId(ScriptingObjectOfType<GameObject> gameObject, ScriptingExceptionRecord& exception);
    // Ids come from one process-wide counter that Init and Shutdown do not touch. Report ids that
    // already exist through AddSceneId, or the counter may give them out a second time.
    int32_t GetNextSceneId(ScriptingExceptionRecord& exception);
    void AddSceneId(int32_t id, ScriptingExceptionRecord& exception);
    // The scene-id counter back at its start (the tests' fresh state).
    void ResetSceneIdsForTests();

    // The four functions that add hosts return -1 when the topology is null, the library is not
    // started or the port lies outside 0..65535.
    int32_t AddHostWrapper(ScriptingObjectWithIntPtrField<ZNETHostTopology> topology, ICallString ip, int32_t port, int32_t minTimeout,
                           int32_t maxTimeout, ScriptingExceptionRecord& exception);
    int32_t AddHostWrapperWithoutIp(ScriptingObjectWithIntPtrField<ZNETHostTopology> topology, int32_t port, int32_t minTimeout,
                                    int32_t maxTimeout, ScriptingExceptionRecord& exception);
    int32_t AddWsHostWrapper(ScriptingObjectWithIntPtrField<ZNETHostTopology> topology, ICallString ip, int32_t port,
                             ScriptingExceptionRecord& exception);
    int32_t AddWsHostWrapperWithoutIp(ScriptingObjectWithIntPtrField<ZNETHostTopology> topology, int32_t port,
                                      ScriptingExceptionRecord& exception);
    // Returns false before Init as well, so the recorded exception is what separates that case
    // from the library's own refusal.
    bool RemoveHost(int32_t hostId, ScriptingExceptionRecord& exception);

    // In the functions that take it, error is not cleared on entry here. If the library is not
    // started it keeps the caller's value, so read it after ruling out the exception.
    int32_t Connect(int32_t hostId, ICallString address, int32_t port, int32_t exceptionConnectionId, uint8_t& error,
                    ScriptingExceptionRecord& exception);
    // The length is in bytes and covers the whole address record, which carries its own port.
    int32_t ConnectEndPoint(int32_t hostId, void* address, int32_t length, int32_t exceptionConnectionId, uint8_t& error,
                            ScriptingExceptionRecord& exception);
    // The config must not be null; use Connect when no simulation is wanted.
    int32_t ConnectWithSimulator(int32_t hostId, ICallString address, int32_t port, int32_t exceptionConnectionId, uint8_t& error,
                                 ScriptingObjectWithIntPtrField<ZNETConnectionSimulatorConfig> config, ScriptingExceptionRecord& exception);
    // Both exceptionConnectionId and destinationNodeId are narrowed to 16 bits, and anything
    // outside becomes 0xFFFF. A negative bytesPerSecond counts as 0.
    int32_t ConnectToNetworkPeer(int32_t hostId, ICallString address, int32_t port, int32_t exceptionConnectionId, int32_t destinationNodeId,
                                 uint64_t network, uint64_t source, uint16_t node, int32_t bytesPerSecond, float bucketFactor, uint8_t& error,
                                 ScriptingExceptionRecord& exception);
    void ConnectAsNetworkHost(int32_t hostId, ICallString address, int32_t port, uint64_t network, uint64_t source, uint16_t node,
                              uint8_t& error, ScriptingExceptionRecord& exception);
    void DisconnectNetworkHost(int32_t hostId, uint8_t& error, ScriptingExceptionRecord& exception);
    int32_t ReceiveRelayEventFromHost(int32_t hostId, uint8_t& error, ScriptingExceptionRecord& exception);
    // A connection id outside 0..65535 is passed to the library as 0xFFFF, so it cannot wrap onto
    // another live connection.
    bool Disconnect(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception);
    // The size may be larger than the array; it is cut to the array's length and a negative one
    // counts as 0.
    bool SendWrapper(int32_t hostId, int32_t connectionId, int32_t channelId, ScriptingArrayPtr buffer, int32_t size, uint8_t& error,
                     ScriptingExceptionRecord& exception);
    // Gives kNothingEvent when the library is not started, and then sets none of the references. A
    // polling loop must therefore test the result before it uses the ids.
    int32_t Receive(int32_t& hostId, int32_t& connectionId, int32_t& channelId, ScriptingArrayPtr buffer, int32_t bufferSize,
                    int32_t& receivedSize, uint8_t& error, ScriptingExceptionRecord& exception);
    int32_t ReceiveFromHost(int32_t hostId, int32_t& connectionId, int32_t& channelId, ScriptingArrayPtr buffer, int32_t bufferSize,
                            int32_t& receivedSize, uint8_t& error, ScriptingExceptionRecord& exception);
    // A multicast takes three steps: this call with the payload, SendMulticast for each
    // connection, and FinishSendMulticast for the host.
    bool StartSendMulticast(int32_t hostId, int32_t channelId, ScriptingArrayPtr buffer, int32_t size, uint8_t& error,
                            ScriptingExceptionRecord& exception);
    bool SendMulticast(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception);
    bool FinishSendMulticast(int32_t hostId, uint8_t& error, ScriptingExceptionRecord& exception);
    // Returns null before Init. Otherwise the result is a string of at most 254 characters, with
    // the port, network and node in the references.
    ScriptingStringPtr GetConnectionInfo(int32_t hostId, int32_t connectionId, int32_t& port, uint64_t& network, uint16_t& destinationNode,
                                         uint8_t& error, ScriptingExceptionRecord& exception);

    // This and the four getters after it are defined through one macro, so each needs a library
    // method of the same name and signature shape. All give 0 before Init, which can also be a
    // real reading.
    int32_t GetCurrentRtt(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception);
    int32_t GetNetworkLostPacketNum(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception);
    int32_t GetPacketSentRate(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception);
    int32_t GetPacketReceivedRate(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception);
    int32_t GetRemotePacketReceivedRate(int32_t hostId, int32_t connectionId, uint8_t& error, ScriptingExceptionRecord& exception);
    int32_t GetRemoteDelayTimeMS(int32_t hostId, int32_t connectionId, int32_t remoteTime, uint8_t& error, ScriptingExceptionRecord& exception);
    // The getters without an error byte report trouble through the exception alone, so their 0 has
    // no other explanation attached.
    int32_t GetNetworkTimestamp(ScriptingExceptionRecord& exception);
    int32_t GetNetIOTimeuS(ScriptingExceptionRecord& exception);
    int32_t GetCurrentIncomingMessageAmount(ScriptingExceptionRecord& exception);
    int32_t GetCurrentOutgoingMessageAmount(ScriptingExceptionRecord& exception);
    uint16_t GetMaxPacketSize(ScriptingExceptionRecord& exception);
    void SetPacketStat(int32_t direction, int32_t messageType, int32_t count, int32_t unused, ScriptingExceptionRecord& exception);

    // The broadcast may carry a payload; the size is clamped as in SendWrapper and a negative
    // interval counts as 0.
    bool StartBroadcastDiscoveryWithData(int32_t hostId, int32_t port, int32_t key, int32_t version, int32_t subversion, ScriptingArrayPtr buffer,
                                         int32_t size, int32_t intervalMs, uint8_t& error, ScriptingExceptionRecord& exception);
    bool StartBroadcastDiscoveryWithoutData(int32_t hostId, int32_t port, int32_t key, int32_t version, int32_t subversion, int32_t intervalMs,
                                            uint8_t& error, ScriptingExceptionRecord& exception);
    void StopBroadcastDiscovery(ScriptingExceptionRecord& exception);
    bool IsBroadcastDiscoveryRunning(ScriptingExceptionRecord& exception);
    // The key, version and subversion are passed on bit for bit as unsigned values, so negative
    // numbers stay distinct from each other.
    void SetBroadcastCredentials(int32_t hostId, int32_t key, int32_t version, int32_t subversion, uint8_t& error,
                                 ScriptingExceptionRecord& exception);
    // Gives the sender's address as text and its port; GetBroadcastConnectionMessage gives the
    // data for the same host id.
    ScriptingStringPtr GetBroadcastConnectionInfo(int32_t hostId, int32_t& port, uint8_t& error, ScriptingExceptionRecord& exception);
    void GetBroadcastConnectionMessage(int32_t hostId, ScriptingArrayPtr buffer, int32_t bufferSize, int32_t& receivedSize, uint8_t& error,
                                       ScriptingExceptionRecord& exception);
}
