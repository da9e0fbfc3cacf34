#pragma once
// The manager of the legacy client/server multiplayer layer: whether this
// player is a server, a client or disconnected, the table of connected
// players, the view identifiers and the network views, the settings scripts
// read and write through "Network", and pings.
//
// The manager owns one peer of our transport layer (External/RakNet), made
// with the manager and destroyed by MainThreadCleanup. Servers listen and
// clients connect on 127.0.0.1-style IPv4 literals: the listen address is a
// setting (empty: every interface), and the default hosts of the services
// (facilitator, proxy, tester) stay empty and are never looked up unless
// set. NetworkUpdate receives every waiting message once a frame and hands
// it to ProcessPacket.
//
// Main thread, except PingWrapper's ping thread (Ping.h).
#include <string>
#include <vector>
#include <ctime>
#include <map>
#include "External/RakNet/BitStream.h"
#include "External/RakNet/RakNetTypes.h"
#include "External/RakNet/RakPeerInterface.h"
#include "External/RakNet/NatPunchthroughClient.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Network/NetworkViewID.h"
#include "Runtime/Network/NetworkViewIDAllocator.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/Utilities/LinkedList.h"

class ConnectionTester;
class GameObject;
class MessageIdentifier;
class NetworkView;
class Object;
class Ping;
struct Quaternionf;
struct Vector3f;

// One connected player.
struct PlayerTable
{
    int playerIndex = -1;
    int initIndex = -1;
    SystemAddress playerAddress;
    uint32_t mayReceiveGroups = 0xFFFFFFFFu;
    uint32_t maySendGroups = 0xFFFFFFFFu;
    bool isDisconnected = false;
    bool relayed = false;
    std::string guid;
};

// A remote procedure call a server keeps to replay to later players.
struct RPCMsg
{
    std::string name;
    NetworkViewID viewID;
    int sender = -1;
    uint32_t group = 0;
    RakNet::BitStream stream;
};

// The engine's own messages, above the transport's identifiers.
enum NetworkMessageID
{
    kStateUpdate = 127,
    kInitialState = 128,
    kClientInit = 129,
    kRemoveRPCs = 130,
    kRequestClientInit = 131,
    kProxyClientInit = 132,
    kRelayToServer = 133,
    kRelayToClient = 134,
    kRelayedFromClient = 135,
    kProxyServerInit = 136
};

enum NetworkPeerType
{
    kDisconnected = 0,
    kServer = 1,
    kClient = 2
};

// The connection error codes the operations return.
enum
{
    kConnectionOK = 0,
    kFailedToCreatePeer = -2,
    kIncorrectParameters = -3,
    kEmptyConnectTarget = -4,
    kInternalDirectConnectFailed = -5
};

// The asset GUIDs of the network-instantiable prefabs, ordered by their
// four words, first word first.
struct NetworkAssetGUIDLess
{
    bool operator()(const KorviGUID& a, const KorviGUID& b) const
    {
        for (int i = 0; i < 4; i++)
            if (a.data[i] != b.data[i])
                return a.data[i] < b.data[i];
        return false;
    }
};

// Class 149, manager-context slot 13. Stored: "m_DebugLevel" (0-2),
// "m_Sendrate" (sends per second) and "m_AssetToPrefab"; a stored debug
// level outside 0-2, or a send rate that is not a positive finite number,
// reads as its default.
class NetworkManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(NetworkManager, GlobalGameManager, 149, false, false)
    DECLARE_OBJECT_SERIALIZE()
    friend struct NetworkManagerTestAccess;

public:
    typedef List<ListNode<NetworkView>> NetworkViewList;
    typedef std::map<KorviGUID, PPtr<GameObject>, NetworkAssetGUIDLess> AssetToPrefab;

    NetworkManager(const MemLabelId& label, ObjectCreationMode mode);
    ~NetworkManager() override;

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    const AssetToPrefab& GetAssetToPrefab() const { return m_AssetToPrefab; }
    // The asset GUID of a prefab; all zero when it is not listed.
    KorviGUID GetPrefabAsset(const GameObject* prefab) const;
    void SetAssetToPrefab(const AssetToPrefab& map);

    // Once a frame: receives and processes every waiting message, ends an
    // unanswered multi-address connect after 5 seconds, runs queued pings
    // and the periodic state sends.
    void NetworkUpdate() override;
    // When the player quits: disconnects and puts the settings back.
    void NetworkOnApplicationQuit() override;
    // Destroys the peer and forgets every view.
    void MainThreadCleanup() override;
    // One received message by its identifier (the first byte, or the tenth
    // after a timestamp).
    void ProcessPacket(unsigned char identifier);
    // A received message as the update hands it on (it becomes the current
    // packet while it is processed).
    void ProcessPacket(Packet& packet);

    // Connection life cycle (0 or a negative error code).
    int InitializeServer(int connections, int listenPort, bool useNat);
    int Connect(const std::string& ip, int remotePort, int listenPort, const std::string& password);
    int Connect(const std::vector<std::string>& ips, int remotePort, int listenPort, const std::string& password);
    int Connect(const RakNetGUID& serverGuid, int listenPort, const std::string& password);
    void Disconnect(int timeoutMs, bool resetParameters = true);
    void CloseConnection(int playerIndex, bool sendDisconnectionNotification);

    // Queries and settings.
    int GetPeerType() const { return m_PeerType; }
    bool IsServer() const { return m_PeerType == kServer; }
    bool IsClient() const { return m_PeerType == kClient; }
    int GetPlayerID() const { return m_PlayerID; }
    int GetConnectionCount() const { return static_cast<int>(m_Players.size()); }
    void GetConnections(int* playerIndices) const;
    void SetMaxConnections(int connections);
    int GetMaxConnections() const { return m_MaxConnections; }
    void SetIncomingPassword(const std::string& password);
    std::string GetIncomingPassword() const;
    bool IsPasswordProtected() const { return !GetIncomingPassword().empty(); }
    int GetDebugLevel() const { return m_DebugLevel; }
    void SetDebugLevel(int level) { m_DebugLevel = level; }
    void SetSendRate(float rate) { m_Sendrate = rate; }
    float GetSendRate() const { return m_Sendrate; }
    void SetMessageQueueRunning(bool running) { m_MessageQueueRunning = running; }
    bool GetMessageQueueRunning() const { return m_MessageQueueRunning; }
    void SetLevelPrefix(int prefix) { m_LevelPrefix = prefix; }
    int GetLevelPrefix() const { return m_LevelPrefix; }
    // The transport's clock in seconds.
    double GetTime() const;
    int GetLastPing(int playerIndex) const;
    int GetAveragePing(int playerIndex) const;
    void InitializeSecurity();
    // The NAT punch-through plug-in is on the peer while NAT is on.
    void SetUseNat(bool enabled);
    // Where servers and clients bind: an IPv4 literal, empty for every
    // interface.
    void SetListenAddress(const std::string& address) { m_ListenAddress = address; }
    const std::string& GetListenAddress() const { return m_ListenAddress; }
    RakPeerInterface* GetPeer() const { return m_Peer; }
    // The clock of the multi-address connect's 5-second wait and of the
    // connection tester's 60-second limits (seconds).
    typedef time_t (*ConnectClock)();
    void SetConnectClock(ConnectClock clock) { m_ConnectClock = clock; }
    bool GetUseNat() const { return m_UseNat; }
    // With resolve, an address of 0 is first looked up as the default host.
    SystemAddress& GetFacilitatorAddress(bool resolve);
    void SetConnTesterAddress(const SystemAddress& address);
    const SystemAddress& GetConnTesterAddress() const { return m_ConnTesterAddress; }
    int TestConnection(bool forceNATTest, bool forceTest);
    // A master-server redirect: the new facilitator replaces the old one
    // (connected to when the old one was), whose leaving is then ignored.
    void SwapFacilitatorID(const SystemAddress& address);
    // The master server before a redirect, whose leaving is then ignored.
    void SetOldMasterServerAddress(const SystemAddress& address) { m_OldMasterServerAddress = address; }

    std::string GetIPAddress(int playerIndex) const;
    int GetPort() const;
    int GetPort(int playerIndex) const;
    std::string GetExternalIP() const;
    int GetExternalPort() const;
    std::string GetGUID() const;
    std::string GetGUID(int playerIndex) const;
    // This peer's own internal address (unassigned without a running peer).
    SystemAddress GetPlayerAddress() const;

    // Groups 0-31: the global sending mask and the per-player masks.
    void SetSendingGroupEnabled(int group, bool enabled);
    void SetSendingGroupEnabled(int playerIndex, int group, bool enabled);
    void SetReceivingGroupEnabled(int playerIndex, int group, bool enabled);
    bool MaySend(int group) const;
    bool MaySendToPlayer(const SystemAddress& address, int group) const;
    bool MayReceiveFromPlayer(const SystemAddress& address, int group) const;

    // Players.
    PlayerTable* GetPlayerEntry(int playerIndex);
    PlayerTable* GetPlayerEntry(const SystemAddress& address);
    int GetIndexFromSystemAddress(const SystemAddress& address) const;
    SystemAddress GetSystemAddressFromIndex(int playerIndex) const;

    // View identifiers and views.
    NetworkViewID AllocateViewID();
    NetworkView* ViewIDToNetworkView(const NetworkViewID& id);
    // Unassigned for no view.
    NetworkViewID NetworkViewToViewID(const NetworkView* view) const;
    // One more than the largest scene ID among all views, prefix 0.
    NetworkViewID AllocateSceneViewID();
    // A scene ID, not 0, that no other enabled view has, or a new one.
    void ValidateSceneViewID(NetworkView& view, const NetworkViewID& id);
    bool WasViewIdAllocatedByMe(const NetworkViewID& id) const;
    bool WasViewIdAllocatedByPlayer(const NetworkViewID& id, int playerIndex) const;
    int GetNetworkViewIDOwner(const NetworkViewID& id) const;
    void AddNetworkView(ListNode<NetworkView>& node) { m_Sources.push_back(node); }
    void AddNonSyncNetworkView(ListNode<NetworkView>& node) { m_NonSyncSources.push_back(node); }
    void AddAllNetworkView(ListNode<NetworkView>& node) { m_AllSources.push_back(node); }
    int GetMinimumAllocatableViewIDs() const { return m_MinimumViewIDs; }
    const NetworkViewIDAllocator& GetViewIDAllocator() const { return m_NetworkViewIDAllocator; }
    // State sends of the synchronised views so far (the walk of
    // NetworkUpdate; what a send writes belongs to the views).
    int GetStateSendCount() const { return m_StateSendCount; }
    // Kept by the manager and by its allocator.
    void SetMinimumAllocatableViewIDs(int minimum);
    // The init indices in use (one per connected player).
    size_t GetInitIndexCount() const { return m_UsedInitIndices.size(); }
    // The lowest free init index, now taken: every view forgets it had sent
    // that player the initial state and has the player in scope.
    int GetValidInitIndex();
    const std::vector<PlayerTable>& GetPlayers() const { return m_Players; }
    const SystemAddress& GetServerAddress() const { return m_ServerAddress; }
    // A state message to one player, through the proxy (134 and the
    // player's address first) for a relayed one; logs a failure.
    bool SendStateMessage(const PlayerTable& player, const RakNet::BitStream& message, PacketReliability reliability, bool initial);
    // The state-update step of 127 and 128: the message from its first
    // byte (a timestamp header allowed), as it came from source.
    void ReceiveStateUpdate(const SystemAddress& source, const unsigned char* data, size_t length);

    // Objects on all peers, and buffered calls.
    Object* Instantiate(Object& prefab, const Vector3f& position, const Quaternionf& rotation, int group);
    void DestroyDelayed(const NetworkViewID& viewID);
    void DestroyPlayerObjects(int playerIndex);
    void RemoveRPCs(int playerIndex, const NetworkViewID& viewID, uint32_t groupMask);

    // Remote procedure calls of scripts. Every name is registered with the
    // peer of every manager (tests hold several players in one process).
    static void RegisterRPC(const char* name);
    // From a view: a client sends to the server (which decides the
    // audience by the mode), a server to every player.
    void PerformRPC(const std::string& name, int mode, RakNet::BitStream& stream, const NetworkViewID& viewID, uint32_t group);
    void PerformRPCSpecificTarget(const char* name, const PlayerTable& player, RakNet::BitStream& stream, uint32_t group);
    void BroadcastRPC(const char* name, const RakNet::BitStream& stream, PacketPriority priority, const SystemAddress& excluded,
                      RakNet::Time timestamp, uint32_t group);
    // A server passes an arrived call on (modes others and all) and keeps
    // a buffered one.
    void PeformRPCRelayAll(const char* name, int mode, const NetworkViewID& viewID, uint32_t group, RakNet::Time timestamp,
                           const SystemAddress& sender, RakNet::BitStream& stream);
    void PerformRPCRelaySpecific(const char* name, RakNet::BitStream& stream, int playerIndex);
    void AddRPC(const std::string& name, int playerIndex, const NetworkViewID& viewID, uint32_t group, const RakNet::BitStream& stream);
    // Every buffered call, oldest first, to a player who just came.
    void SendRPCBuffer(const PlayerTable& player);
    size_t GetRPCBufferSize() const { return m_RPCBuffer.size(); }

    // Sends an engine message with an integer to every active game object.
    void SendToAllNetworkViews(const MessageIdentifier& message, int value);

    // Takes a reference to the ping for its thread and runs it there; the
    // thread releases it when done.
    static void PingWrapper(Ping* ping);

    // Fields scripts read and write directly.
    float m_Sendrate = 15.0f;
    bool m_MessageQueueRunning = true;
    SystemAddress m_ProxyAddress;
    bool m_UseProxy = false;
    std::string m_ProxyPassword;
    // The port the proxy relays this server's clients on (0: none yet).
    uint16_t m_RelayPort = 0;

    // Logging at the manager's debug level: info from 1, log from 2.
    void NetworkInfo(const Object* context, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void NetworkLog(const Object* context, const char* format, ...) const __attribute__((format(printf, 3, 4)));

private:
    bool StartPeer(int maxConnections, int listenPort);
    bool IsPeerActive() const { return m_Peer != nullptr && m_Peer->IsActive(); }
    bool SendToPlayer(const SystemAddress& address, const RakNet::BitStream& message);
    bool ConnectToService(const SystemAddress& address, const std::string& password);
    void SendViewState(NetworkView& view, bool toAllButOwner);
    void ReceiveViewIDBatch(const RPCParameters& call);
    void SendViewIDBatch(const RPCParameters& call);
    static void RPCRequestViewIDBatch(RPCParameters* call);
    static void RPCReceiveViewIDBatch(RPCParameters* call);
    static void RPCNetworkInstantiate(RPCParameters* call);
    static void RPCNetworkDestroy(RPCParameters* call);
    static NetworkManager* FromPeer(RakPeerInterface* peer);
    static void RPCScriptCall(RPCParameters* call);
    void RegisterKnownRPCs();
    // The message steps.
    void ConnectionAccepted();
    static bool SkipToIdentifier(RakNet::BitStream& stream, uint8_t& identifier);
    void RelayedFromClient();
    void NewConnection(const SystemAddress& sender, const RakNetGUID& guid, const SystemAddress& relayedAddress, uint32_t version);
    void ClientInitialization();
    void ConnectionEnded(unsigned char identifier);
    void ClientDisconnected(const SystemAddress& address);
    void ServerLost(unsigned char identifier);
    void ReceiveScriptRPC(const RPCParameters& call);
    void ReceiveNetworkDestroy(const RPCParameters& call);
    void ReceiveNetworkInstantiate(const RPCParameters& call);
    // Reads an instantiation (after its group) and makes the object.
    // firstViewID, when given, takes the payload's first view ID (unassigned when it has none).
    Object* InstantiateFromPayload(RakNet::BitStream& stream, const SystemAddress& sender, RakNet::Time timestamp,
                                   NetworkViewID* firstViewID = nullptr);
    // An RPC to one address, directly or through the proxy (with 134 and
    // the address for a relayed player).
    bool SendRPC(const char* name, const RakNet::BitStream& stream, PacketPriority priority, const PlayerTable& player, RakNet::Time timestamp);

    RakPeerInterface* m_Peer = nullptr;
    Packet* m_Packet = nullptr;
    std::string m_ListenAddress;
    time_t m_PingingForConnectStart = 0;
    ConnectClock m_ConnectClock = nullptr;
    int m_StateSendCount = 0;
    int m_PeerType = kDisconnected;
    int m_PlayerID = -1;
    int m_HighestPlayerID = 0;
    int m_MinimumViewIDs = NetworkViewIDAllocator::kDefaultMinimumAvailable;
    int m_LevelPrefix = 0;
    float m_LastSendTime = -1.0f;
    RakNet::BitStream m_Stream;
    SystemAddress m_ServerAddress;
    std::string m_ServerPassword;
    RakNetGUID m_NATTarget;
    std::vector<RPCMsg*> m_RPCBuffer;
    NetworkViewList m_Sources;
    NetworkViewList m_NonSyncSources;
    NetworkViewList m_AllSources;
    // The instance IDs of the synchronised views one send tick walks.
    std::vector<int> m_SendWalk;
    std::vector<PlayerTable> m_Players;
    int m_DebugLevel = 0;
    NetworkViewIDAllocator m_NetworkViewIDAllocator;
    uint32_t m_SendingEnabled = 0;
    bool m_UseNat = false;
    NatPunchthroughClient m_NatPunchthroughClient;
    SystemAddress m_FacilitatorAddress;
    SystemAddress m_OldFacilitatorAddress;
    SystemAddress m_OldMasterServerAddress;
    bool m_PingingForConnect = false;
    std::vector<bool> m_UsedInitIndices;
    ConnectionTester* m_ConnTester = nullptr;
    int m_ConnStatus = -1;
    SystemAddress m_ConnTesterAddress;
    int m_MaxConnections = 0;
    AssetToPrefab m_AssetToPrefab;
    std::map<int, KorviGUID> m_PrefabToAsset;
};

NetworkManager& GetNetworkManager();
// The manager of slot 13, or null.
NetworkManager* GetNetworkManagerPtr();
