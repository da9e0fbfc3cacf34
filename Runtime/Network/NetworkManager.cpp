/*
 * Runs the networked game session over one transport peer, as server or as client. NetworkUpdate
 * pumps it once a frame: each received message goes to the master server interface or through
 * ProcessPacket to its handler, and then the views' state is sent at the send rate. A session
 * begins with InitializeServer or a Connect, becomes usable for a client only when the server's
 * init message arrives, and is cleared by Disconnect. The player table, the view ID allocator and
 * the buffer of remote calls are shared by these paths, so a player's entry, its ID batches and
 * the calls replayed to it must stay in step.
 */
#include "Runtime/Network/NetworkManager.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include "External/RakNet/GetTime.h"
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakSleep.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/Serialize/SerializeTraitsGUID.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/Ping.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/ScriptingObjectOperations.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    const uint16_t kDefaultFacilitatorPort = 50005;
    const uint16_t kDefaultConnTesterPort = 10737;
    const uint16_t kDefaultProxyPort = 10746;
    // A group is one bit of a 32-bit mask (the sending mask and the two masks of each player), so
    // raising this count would need wider masks too.
    const int kGroupCount = 32;
    // The version every initialisation message carries.
    const uint32_t kNetworkProtocolVersion = 1;
    // What a disconnection reports to scripts (the transport's message
    // identifier of a disconnection notice).
    const int kDisconnectionNotification = 19;

    // Formats into a fixed buffer, so a line longer than 4,095 characters is cut. The caller
    // starts and ends the argument list.
    void LogFormatted(int mode, const Object* context, const char* format, va_list args)
    {
        char text[4096];
        vsnprintf(text, sizeof(text), format, args);
        DebugStringToFile(text, 0, __FILE__, __LINE__, mode, GetObjectInstanceID(context));
    }

    // Guards every shift of 1u by a group, which is undefined from 32 up. Groups off the wire are
    // unsigned and get cast to int first, so 0xFFFFFFFF arrives here as -1 and is refused as well.
    bool ValidGroup(int group) { return group >= 0 && group < kGroupCount; }

    // What every connect gives the transport: 12 attempts, 500 ms apart.
    const unsigned kConnectAttempts = 12;
    // With 12 attempts this gives a silent address about 6 seconds (12 x 500 ms) before the
    // attempt counts as failed.
    const unsigned kConnectAttemptInterval = 500;
    // How long a multi-address connect waits for the first pong (seconds).
    const time_t kPingForConnectTimeout = 5;

    // Gives time() the signature without parameters that the replaceable connect clock has, so
    // either can be called the same way.
    time_t SystemClock() { return time(nullptr); }

    const char* const kListenAddressVariable = "KORVI_NETWORK_LISTEN_ADDRESS";
    // The manager whose clean-up has not run (its peer is still made).
    NetworkManager* s_Manager = nullptr;

    // The registered RPCs find their manager by the peer that ran them.
    std::map<RakPeerInterface*, NetworkManager*>& ManagersByPeer()
    {
        // Made at the first call, so it exists whatever the order of static construction. The keys
        // are bare pointers: an entry has to be erased before its peer is destroyed, as the
        // destructor and MainThreadCleanup do.
        static std::map<RakPeerInterface*, NetworkManager*> s_Managers;
        return s_Managers;
    }
}

const ProfilerInformation gNetworkUpdateMarker("Network.Update", kGroupNetwork);
const ProfilerInformation gNetworkInstantiateMarker("Network.Instantiate", kGroupNetwork);

// Speaks from debug level 1 up. The level is tested in here, so the arguments at the call (address
// and ID texts, for instance) are built even when nothing is logged.
void NetworkManager::NetworkInfo(const Object* context, const char* format, ...) const
{
    if (m_DebugLevel < 1)
        return;
    va_list args;
    va_start(args, format);
    LogFormatted(kLog, context, format, args);
    va_end(args);
}

// The chattier sibling of NetworkInfo: only debug level 2 lets it through.
void NetworkManager::NetworkLog(const Object* context, const char* format, ...) const
{
    if (m_DebugLevel < 2)
        return;
    va_list args;
    va_start(args, format);
    LogFormatted(kLog, context, format, args);
    va_end(args);
}

// The service addresses start as 0 with their default port. ConnectToService refuses an address of
// 0, so each one has to be set or resolved before it is used.
NetworkManager::NetworkManager(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_ProxyAddress(0, kDefaultProxyPort), m_FacilitatorAddress(0, kDefaultFacilitatorPort),
      m_ConnTesterAddress(0, kDefaultConnTesterPort)
{
    m_Peer = RakNetworkFactory::GetRakPeerInterface();
    // Entered before any function is registered: the static handlers get only a peer and find
    // their manager through this map.
    ManagersByPeer()[m_Peer] = this;
    // These four names are the wire protocol between managers. They must match, letter for letter,
    // the names given to the sending calls further down.
    m_Peer->RegisterAsRemoteProcedureCall("__RPCNetworkInstantiate", &NetworkManager::RPCNetworkInstantiate);
    m_Peer->RegisterAsRemoteProcedureCall("__RPCReceiveViewIDBatch", &NetworkManager::RPCReceiveViewIDBatch);
    m_Peer->RegisterAsRemoteProcedureCall("__RPCRequestViewIDBatch", &NetworkManager::RPCRequestViewIDBatch);
    m_Peer->RegisterAsRemoteProcedureCall("__RPCNetworkDestroy", &NetworkManager::RPCNetworkDestroy);
    // Script functions may have been registered before this manager existed, and its peer has to
    // know them too.
    RegisterKnownRPCs();
    // Keeps the transport measuring round trips by itself, which is where GetLastPing and
    // GetAveragePing take their figure from.
    m_Peer->SetOccasionalPing(true);
    if (s_Manager == nullptr)
        s_Manager = this;
    // The host's setting of where servers and clients bind (the demo binds
    // to 127.0.0.1); the peer refuses anything but an IPv4 literal.
    if (const char* address = getenv(kListenAddressVariable))
        m_ListenAddress = address;
    // Uses the normal disconnect, without a wait, to give the session fields their start values,
    // among them player ID -1 and last send time -1. No script message goes out, since the peer
    // type is neither server nor client yet.
    Disconnect(0, true);
}

// The peer is already null when MainThreadCleanup has run, so it is destroyed once by whichever
// comes first.
NetworkManager::~NetworkManager()
{
    if (m_Peer != nullptr)
    {
        ManagersByPeer().erase(m_Peer);
        RakNetworkFactory::DestroyRakPeerInterface(m_Peer);
    }
    if (s_Manager == this)
        s_Manager = nullptr;
    // The buffer owns its messages: each was made with new in AddRPC.
    for (RPCMsg* message : m_RPCBuffer)
        delete message;
    delete m_ConnTester;
}

// Ends the peer while the object itself lives on. The view lists are emptied here, but the
// buffered calls and the connection tester stay until the destructor.
void NetworkManager::MainThreadCleanup()
{
    if (m_Peer != nullptr)
    {
        ManagersByPeer().erase(m_Peer);
        RakNetworkFactory::DestroyRakPeerInterface(m_Peer);
        // A null peer is what the rest checks for: NetworkUpdate returns at once and StartPeer
        // refuses.
        m_Peer = nullptr;
    }
    m_Sources.clear();
    m_NonSyncSources.clear();
    m_AllSources.clear();
    if (s_Manager == this)
        s_Manager = nullptr;
    Super::MainThreadCleanup();
}

// Only the map from asset to prefab is stored. The reverse map is derived from it in
// AwakeFromLoad, so a change to the stored one needs that call afterwards.
template<class TransferFunction>
void NetworkManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DebugLevel, "m_DebugLevel");
    transfer.Transfer(m_Sendrate, "m_Sendrate");
    transfer.Transfer(m_AssetToPrefab, "m_AssetToPrefab");
}

IMPLEMENT_OBJECT_SERIALIZE(NetworkManager)

void RegisterClass_NetworkManager()
{
    RegisterInitializeClassCallback(NetworkManager::GetClassIDStatic(), &NetworkManager::RegisterClass, nullptr, nullptr, nullptr);
}

// The send rate and debug level here are the same defaults that AwakeFromLoad falls back to for
// unusable stored values; keep the two in step.
void NetworkManager::Reset()
{
    Super::Reset();
    m_Sendrate = 15.0f;
    m_DebugLevel = 0;
    m_AssetToPrefab.clear();
    m_PrefabToAsset.clear();
}

void NetworkManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Stored values are outside data: what this layer cannot use reads as
    // the default.
    if (m_DebugLevel < 0 || m_DebugLevel > 2)
        m_DebugLevel = 0;
    // Written as "not greater than 0" so that NaN, for which every comparison is false, is caught
    // too. The rate is a divisor in NetworkUpdate: 0 would divide by zero, and infinity would make
    // the interval 0 and send on every frame.
    if (!(m_Sendrate > 0.0f) || !std::isfinite(m_Sendrate))
        m_Sendrate = 15.0f;
    // Rebuilt from nothing, so prefabs dropped from the stored map do not linger. When two assets
    // name the same prefab, the later one in map order wins.
    m_PrefabToAsset.clear();
    for (AssetToPrefab::const_iterator i = m_AssetToPrefab.begin(); i != m_AssetToPrefab.end(); ++i)
        m_PrefabToAsset[i->second.GetInstanceID()] = i->first;
}

// Goes through AwakeFromLoad so that the reverse map GetPrefabAsset searches follows the new one;
// the debug level and send rate are checked again on the way.
void NetworkManager::SetAssetToPrefab(const AssetToPrefab& map)
{
    m_AssetToPrefab = map;
    AwakeFromLoad(kDefaultAwakeFromLoad);
}

// Gives the default GUID for null and for an object that is not a registered prefab. Instantiate
// reads that value as "cannot be named to the other players".
KorviGUID NetworkManager::GetPrefabAsset(const GameObject* prefab) const
{
    std::map<int, KorviGUID>::const_iterator found = m_PrefabToAsset.find(GetObjectInstanceID(prefab));
    return prefab != nullptr && found != m_PrefabToAsset.end() ? found->second : KorviGUID();
}

// Null once the manager has given up its peer; the static handlers then drop the call.
NetworkManager* NetworkManager::FromPeer(RakPeerInterface* peer)
{
    std::map<RakPeerInterface*, NetworkManager*>::const_iterator found = ManagersByPeer().find(peer);
    return found != ManagersByPeer().end() ? found->second : nullptr;
}

NetworkManager& GetNetworkManager()
{
    // The one of slot 13 (loaded with the global managers); views and
    // scripts that ask before there is one get one made and put there.
    if (NetworkManager* manager = GetNetworkManagerPtr())
        return *manager;
    NetworkManager* made = static_cast<NetworkManager*>(CreateGameManager(NetworkManager::GetClassIDStatic()));
    SetManagerPtrInContext(ManagerContext::kNetworkManager, made);
    return *made;
}

NetworkManager* GetNetworkManagerPtr()
{
    return static_cast<NetworkManager*>(GetManagerPtrFromContext(ManagerContext::kNetworkManager));
}

// The ranges are checked because both numbers are narrowed to 16 bits below: 65,536 connections
// would otherwise become 0. Port 0 is allowed and leaves the choice of a port to the system.
bool NetworkManager::StartPeer(int maxConnections, int listenPort)
{
    if (m_Peer == nullptr || maxConnections <= 0 || maxConnections > 0xFFFF || listenPort < 0 || listenPort > 0xFFFF)
        return false;
    // A running peer is kept as it is, so the port and connection count given now have no effect.
    // This lets the multi-address Connect call StartPeer once per address.
    if (m_Peer->IsActive())
        return true;
    SocketDescriptor socket(static_cast<unsigned short>(listenPort), m_ListenAddress.c_str());
    return m_Peer->Startup(static_cast<unsigned short>(maxConnections), 1, &socket, 1);
}

// True means only that the attempt has begun. The outcome arrives later as a message: accepted
// goes to ConnectionAccepted, and a failure tells the scripts kConnectionAttemptFailed.
bool NetworkManager::ConnectToService(const SystemAddress& address, const std::string& password)
{
    // An address of 0 is a default host that was not set (or did not
    // resolve): nothing to connect to.
    if (address.binaryAddress == 0 || address == UNASSIGNED_SYSTEM_ADDRESS)
        return false;
    return m_Peer->Connect(address.ToString(false).c_str(), address.port, password.c_str(), static_cast<int>(password.size()), 0,
                           kConnectAttempts, kConnectAttemptInterval);
}

// Uses reliable, ordered delivery on channel 0, the same as the remote calls. What is sent here
// first therefore arrives before a call sent to the same address afterwards, which NewConnection
// relies on.
bool NetworkManager::SendToPlayer(const SystemAddress& address, const RakNet::BitStream& message)
{
    return IsPeerActive() && m_Peer->Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, address, false);
}

// Despite its name it is not limited to network views: the message goes to everyone, with the one
// number as its data.
void NetworkManager::SendToAllNetworkViews(const MessageIdentifier& message, int value)
{
    MessageData data;
    data.SetInt(value);
    SendMessageToEveryone(message, data);
}

// A failure to reach the facilitator or the proxy is only logged, and the server still counts as
// running. Only a peer that does not start makes this return an error.
int NetworkManager::InitializeServer(int connections, int listenPort, bool useNat)
{
    // Comes first because it clears the player table, IDs and peer type that are set below. With
    // false, the incoming password and security settings are not reset, so a script may set them
    // before starting the server.
    Disconnect(200, false);
    m_MaxConnections = connections;
    SetUseNat(useNat);
    // Two slots more than the players get, so that outgoing connections to services do not use up
    // player places. With 8 connections the peer has 10 slots but accepts 8 incoming.
    if (!StartPeer(connections + 2, listenPort))
    {
        ErrorString("Failed to initialize network interface. Is the listen port already in use?");
        return kFailedToCreatePeer;
    }
    m_Peer->SetMaximumIncomingConnections(static_cast<unsigned short>(connections < 0 ? 0 : connections));
    m_PlayerID = 0;
    m_SendingEnabled = 0xFFFFFFFFu;
    m_HighestPlayerID = 0;
    // The server is its own source of view IDs: after the allocator is emptied, it allocates one
    // batch to player 0 and feeds it straight back, so IDs are at hand before any script asks.
    m_NetworkViewIDAllocator.Clear(NetworkViewIDAllocator::kDefaultBatchSize, m_MinimumViewIDs, 0, -1);
    m_NetworkViewIDAllocator.FeedAvailableBatchOnServer(m_NetworkViewIDAllocator.AllocateBatch(0));
    m_PeerType = kServer;
    NetworkInfo(nullptr, "Running as server. Player ID is 0.");
    if (m_UseNat && !m_Peer->IsConnected(m_FacilitatorAddress))
    {
        const SystemAddress& facilitator = GetFacilitatorAddress(true);
        if (!ConnectToService(facilitator, std::string()))
            ErrorString("Failed to connect to NAT facilitator\n");
    }
    // With a proxy the scripts are told later, when the proxy's answer about a relay port reaches
    // ProcessPacket. Without one the server is ready now and reports its player ID, 0.
    if (!m_UseProxy)
    {
        SendToAllNetworkViews(kServerInitialized, m_PlayerID);
        return kConnectionOK;
    }
    ResolveAddress(m_ProxyAddress, GetDefaultNetworkHosts().proxy.c_str(), "",
                   "Cannot resolve proxy address, make sure you are connected to the internet before connecting to a server.");
    if (!ConnectToService(m_ProxyAddress, m_ProxyPassword))
        ErrorStringMsg("Failed to connect to proxy server at %s.", m_ProxyAddress.ToString().c_str());
    return kConnectionOK;
}

// Returning kConnectionOK means the request is on its way. The peer type stays disconnected until
// ClientInitialization has accepted the server's init message.
int NetworkManager::Connect(const std::string& ip, int remotePort, int listenPort, const std::string& password)
{
    // Clears the server address and password of an earlier session, so both must be stored after
    // this line.
    Disconnect(200, true);
    // Two slots are enough for a client: its server and one service that leads to it.
    if (!StartPeer(2, listenPort))
    {
        ErrorString("Failed to initialize network connection before connecting.");
        return kFailedToCreatePeer;
    }
    // This way in has no introduction by the facilitator. ConnectionAccepted looks at the flag to
    // decide whether to start a punchthrough.
    SetUseNat(false);
    if (m_UseProxy)
    {
        ResolveAddress(m_ProxyAddress, GetDefaultNetworkHosts().proxy.c_str(), "",
                       "Cannot resolve proxy address, make sure you are connected to the internet before connecting to a server.");
        if (!ConnectToService(m_ProxyAddress, m_ProxyPassword))
        {
            ErrorStringMsg("Failed to connect to proxy server at %s\n", m_ProxyAddress.ToString().c_str());
            return kFailedToCreatePeer;
        }
        NetworkInfo(nullptr, "Sent connect request to proxy at %s\n", m_ProxyAddress.ToString().c_str());
        // The proxy is the system actually connected to. The real server's address is only kept
        // here, for ConnectionAccepted to write into the request the proxy receives.
        m_ServerAddress.SetBinaryAddress(ip.c_str());
        m_ServerAddress.port = static_cast<uint16_t>(remotePort);
        if (!password.empty())
            m_ServerPassword = password;
    }
    else if (!m_Peer->Connect(ip.c_str(), static_cast<unsigned short>(remotePort), password.c_str(), static_cast<int>(password.size()), 0,
                              kConnectAttempts, kConnectAttemptInterval))
    {
        ErrorString("Failed to connect. This is caused by an incorrect parameters, internal error or too many existing connections.");
        return kIncorrectParameters;
    }
    NetworkInfo(nullptr, "Running as client. No player ID set yet.");
    return kConnectionOK;
}

// Finds out which of a host's addresses can be reached by pinging them all; the first pong picks
// the one to connect to. A single address skips this and connects directly.
int NetworkManager::Connect(const std::vector<std::string>& ips, int remotePort, int listenPort, const std::string& password)
{
    if (ips.size() == 1)
        return Connect(ips[0], remotePort, listenPort, password);
    if (ips.empty())
    {
        ErrorString("Empty host IP list given in Connect\n");
        return kEmptyConnectTarget;
    }
    // Stored now because the connect happens only when a pong comes in, long after this call has
    // returned.
    if (!password.empty())
        m_ServerPassword = password;
    for (const std::string& ip : ips)
    {
        if (ip.empty())
            continue;
        // Only the first round starts the peer; later rounds find it active.
        if (!StartPeer(2, listenPort))
        {
            ErrorString("Failed to initialize network connection before connecting.");
            return kFailedToCreatePeer;
        }
        m_Peer->Ping(ip.c_str(), static_cast<unsigned short>(remotePort), false);
    }
    // NetworkUpdate watches this flag and start time and reports a failure when no pong comes in
    // time. A list of nothing but empty addresses sends no ping and ends the same way.
    m_PingingForConnect = true;
    m_PingingForConnectStart = (m_ConnectClock != nullptr ? m_ConnectClock : &SystemClock)();
    return kConnectionOK;
}

// Reaches a server by its GUID in three steps: connect to the facilitator, have it open the way to
// the target (ConnectionAccepted), then connect to the address the punchthrough reports
// (ProcessPacket).
int NetworkManager::Connect(const RakNetGUID& serverGuid, int listenPort, const std::string& password)
{
    // Attaches the punchthrough plug-in before the peer starts. Disconnect does not touch this
    // setting, so it may come first.
    SetUseNat(true);
    Disconnect(200, true);
    if (!StartPeer(2, listenPort))
    {
        ErrorString("Failed to initialize network connection before connecting.");
        return kFailedToCreatePeer;
    }
    const SystemAddress& facilitator = GetFacilitatorAddress(true);
    if (!ConnectToService(facilitator, std::string()))
    {
        ErrorStringMsg("Failed to connect to NAT facilitator at %s\n", facilitator.ToString().c_str());
        return kFailedToCreatePeer;
    }
    NetworkInfo(nullptr, "Sent connect request to facilitator at %s\n", facilitator.ToString().c_str());
    if (!password.empty())
        m_ServerPassword = password;
    // Early enough although the connect has been requested already: the acceptance is handled in a
    // later NetworkUpdate, and only there is the target read.
    m_NATTarget = serverGuid;
    return kConnectionOK;
}

// Puts the whole session back to its start state and may be called when nothing is running. Server
// and client starts use it for a clean slate, as does the constructor.
void NetworkManager::Disconnect(int timeoutMs, bool resetParameters)
{
    // Must come before the shutdown: the registration travels over this manager's peer, so once
    // that is down the host could no longer be taken off the list.
    if (MasterServerInterface* masterServer = GetMasterServerInterfacePtr())
    {
        masterServer->UnregisterHost();
        masterServer->Disconnect();
    }
    // A negative wait counts as 0. A positive one gives the transport that many milliseconds to
    // get its last messages out.
    if (m_Peer != nullptr)
        m_Peer->Shutdown(timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0u, 0, LOW_PRIORITY);
    // Sent while the peer type and player table still hold the old session, so scripts can look at
    // it. A connect that never completed is still "disconnected" here and sends nothing.
    if (m_PeerType == kServer || m_PeerType == kClient)
        SendToAllNetworkViews(kDisconnectedFromServer, kDisconnectionNotification);
    if (resetParameters && m_Peer != nullptr)
    {
        m_Peer->DisableSecurity();
        m_Peer->SetIncomingPassword(nullptr, 0);
    }
    m_Players.clear();
    m_PeerType = kDisconnected;
    m_MessageQueueRunning = true;
    m_SendingEnabled = 0;
    m_LevelPrefix = 0;
    for (RPCMsg* message : m_RPCBuffer)
        delete message;
    m_RPCBuffer.clear();
    m_ServerAddress = UNASSIGNED_SYSTEM_ADDRESS;
    m_ServerPassword.clear();
    m_HighestPlayerID = 0;
    m_PlayerID = -1;
    // Lies before any real time, so a new session does not have to wait out an interval measured
    // from the old one.
    m_LastSendTime = -1.0f;
    m_PingingForConnect = false;
    // Init indices start again at 0, and the views remember their init state under those numbers.
    // Both must be forgotten together, or the next player given index 0 would inherit the marks of
    // the old one.
    m_UsedInitIndices.clear();
    for (NetworkViewList::iterator i = m_AllSources.begin(); i != m_AllSources.end(); ++i)
        (**i).ClearInitStateAndOwner();
}

void NetworkManager::CloseConnection(int playerIndex, bool sendDisconnectionNotification)
{
    PlayerTable* player = GetPlayerEntry(playerIndex);
    if (player == nullptr)
    {
        ErrorString("Couldn't close connection because the player is not connected.");
        return;
    }
    m_Peer->CloseConnection(player->playerAddress, sendDisconnectionNotification, 0, LOW_PRIORITY);
}

void NetworkManager::SetIncomingPassword(const std::string& password)
{
    m_Peer->SetIncomingPassword(password.data(), static_cast<int>(password.size()));
}

// Asks twice: with no buffer for the length, then for the bytes. The length is carried along, so a
// password may contain zero bytes.
std::string NetworkManager::GetIncomingPassword() const
{
    int length = 0;
    m_Peer->GetIncomingPassword(nullptr, &length);
    std::string password(static_cast<size_t>(length), '\0');
    if (length > 0)
        m_Peer->GetIncomingPassword(&password[0], &length);
    return password;
}

// Handlers read the message through m_Packet, which is set only for the duration of this call. The
// packet stays the caller's to free.
void NetworkManager::ProcessPacket(Packet& packet)
{
    if (packet.length == 0 || packet.data == nullptr)
        return;
    m_Packet = &packet;
    unsigned char identifier = packet.data[0];
    // A timestamped message is the timestamp identifier, 8 bytes of time and then the real
    // identifier at byte 9, so at least 10 bytes are needed. A shorter one keeps the timestamp
    // identifier and ends up as unhandled.
    if (identifier == ID_TIMESTAMP && packet.length > 9)
        identifier = packet.data[9];
    ProcessPacket(identifier);
    m_Packet = nullptr;
}

// Dispatches on the identifier only; each case checks for itself who sent the message and whether
// its fields are all there.
void NetworkManager::ProcessPacket(unsigned char identifier)
{
    switch (identifier)
    {
    case ID_INTERNAL_PING:
        return;
    case ID_RPC:
    {
        // The transport looks up the function by name and runs its static handler, which leads
        // back here through FromPeer. The returned text is empty on success and is printed as
        // data, so a percent sign in it does no harm.
        const std::string error =
            m_Peer->HandleRPCPacket(reinterpret_cast<const char*>(m_Packet->data), static_cast<int>(m_Packet->length), m_Packet->systemAddress);
        if (!error.empty())
            ErrorStringMsg("%s", error.c_str());
        return;
    }
    case kRemoveRPCs:
    {
        RakNet::BitStream stream(m_Packet->data, m_Packet->length);
        uint8_t skipped = 0;
        int32_t player = 0;
        NetworkViewID viewID;
        uint32_t mask = 0;
        // The fields come in the order in which RemoveRPCs writes them on a client. The server
        // check matters because on a client RemoveRPCs would send the command on instead of
        // carrying it out.
        if (IsServer() && stream.Read(skipped) && stream.Read(player) && viewID.Read(stream) && stream.Read(mask))
            RemoveRPCs(player, viewID, mask);
        else
            ErrorStringMsg("Unhandled message %d from %s", identifier, m_Packet->systemAddress.ToString().c_str());
        return;
    }
    case kStateUpdate:
    case kInitialState:
        ReceiveStateUpdate(m_Packet->systemAddress, m_Packet->data, m_Packet->length);
        return;
    case ID_CONNECTION_REQUEST_ACCEPTED:
        ConnectionAccepted();
        return;
    case ID_NEW_INCOMING_CONNECTION:
        // The connection tester reached this server's port from outside.
        if (m_ConnTester != nullptr && m_Packet->systemAddress == m_ConnTesterAddress)
        {
            m_ConnStatus = ConnectionTester::kPublicAddressReachable;
            m_ConnTester->ReportTestSucceeded();
        }
        else if (IsServer())
            NetworkInfo(nullptr, "New connection established (%s)", m_Packet->systemAddress.ToString().c_str());
        else
        {
            // Only a server takes players, so any other peer turns the newcomer away at once.
            m_Peer->CloseConnection(m_Packet->systemAddress, true, 0, LOW_PRIORITY);
            ErrorString("New incoming connection but not a server.");
        }
        return;
    case kRequestClientInit:
    {
        RakNet::BitStream stream(m_Packet->data, m_Packet->length);
        uint8_t skipped = 0;
        uint32_t version = 0;
        // A new connection alone does not make a player; this request does. The unassigned address
        // marks the client as directly connected, not relayed.
        if (IsServer() && stream.Read(skipped) && stream.Read(version))
            NewConnection(m_Packet->systemAddress, m_Packet->guid, UNASSIGNED_SYSTEM_ADDRESS, version);
        else
            ErrorStringMsg("Unhandled message %d from %s", identifier, m_Packet->systemAddress.ToString().c_str());
        return;
    }
    case kClientInit:
        ClientInitialization();
        return;
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
        ConnectionEnded(identifier);
        return;
    case ID_CONNECTION_ATTEMPT_FAILED:
        ErrorStringMsg("The connection request to %s failed. Are you sure the server can be connected to?", m_Packet->systemAddress.ToString().c_str());
        SendToAllNetworkViews(kConnectionAttemptFailed, identifier);
        return;
    case ID_ALREADY_CONNECTED:
        ErrorStringMsg("Failed to connect to %s because this system is already connected. This can occur when the network connection is "
                       "disconnected too quickly for the remote system to receive the disconnect notification, for example when using "
                       "Network.Disconnect(0).",
                       m_Packet->systemAddress.ToString().c_str());
        SendToAllNetworkViews(kConnectionAttemptFailed, identifier);
        return;
    case ID_NO_FREE_INCOMING_CONNECTIONS:
    case ID_RSA_PUBLIC_KEY_MISMATCH:
    case ID_CONNECTION_BANNED:
        ErrorString(identifier == ID_NO_FREE_INCOMING_CONNECTIONS ? "The system we attempted to connect to is not accepting new connections."
                    : identifier == ID_RSA_PUBLIC_KEY_MISMATCH
                        ? "We preset an RSA public key which does not match what the system we connected to is using."
                        : "We are banned from the system we attempted to connect to.");
        SendToAllNetworkViews(kConnectionAttemptFailed, identifier);
        return;
    case ID_INVALID_PASSWORD:
        ErrorString(m_Packet->systemAddress == m_ProxyAddress
                        ? "The proxy server is using a password and has refused our connection because we did not set it correctly."
                        : "The remote system is using a password and has refused our connection because we did not set the correct password.");
        SendToAllNetworkViews(kConnectionAttemptFailed, identifier);
        return;
    case ID_MODIFIED_PACKET:
        ErrorString("A packet has been tampered with in transit.");
        return;
    case ID_NAT_TARGET_NOT_CONNECTED:
    case ID_NAT_CONNECTION_TO_TARGET_LOST:
    {
        // Only the facilitator answers an introduction: from anyone else
        // these would tell scripts a connection attempt failed.
        RakNet::BitStream stream(m_Packet->data, m_Packet->length);
        uint8_t skipped = 0;
        uint64_t target = 0;
        if (m_Packet->systemAddress != m_FacilitatorAddress || !SkipToIdentifier(stream, skipped) || !stream.Read(target))
        {
            ErrorStringMsg("Unhandled message %d from %s", identifier, m_Packet->systemAddress.ToString().c_str());
            return;
        }
        const std::string guid = RakNetGUID(target).ToString();
        if (identifier == ID_NAT_TARGET_NOT_CONNECTED)
            ErrorStringMsg("NAT target %s not connected to NAT facilitator %s\n", guid.c_str(), m_FacilitatorAddress.ToString().c_str());
        else
            ErrorStringMsg("Connection to target %s lost\n", guid.c_str());
        SendToAllNetworkViews(kConnectionAttemptFailed, identifier);
        return;
    }
    case ID_NAT_PUNCHTHROUGH_FAILED:
    {
        RakNet::BitStream stream(m_Packet->data, m_Packet->length);
        uint8_t skipped = 0;
        bool initiated = false;
        if (!SkipToIdentifier(stream, skipped) || !stream.Read(initiated))
        {
            ErrorStringMsg("Unhandled message %d from %s", identifier, m_Packet->systemAddress.ToString().c_str());
            return;
        }
        // Only the side that started the punchthrough has a connection attempt to report to its
        // scripts; for the accepting side it is a log line.
        if (initiated)
        {
            ErrorStringMsg("Initiating NAT punchthrough attempt to target %s failed\n", m_Packet->guid.ToString().c_str());
            SendToAllNetworkViews(kConnectionAttemptFailed, identifier);
        }
        else
            ErrorStringMsg("Receiving NAT punchthrough attempt from target %s failed\n", m_Packet->guid.ToString().c_str());
        return;
    }
    case ID_NAT_PUNCHTHROUGH_SUCCEEDED:
    {
        RakNet::BitStream stream(m_Packet->data, m_Packet->length);
        uint8_t skipped = 0, initiated = 0;
        if (!SkipToIdentifier(stream, skipped) || !stream.Read(initiated))
        {
            ErrorStringMsg("Unhandled message %d from %s", identifier, m_Packet->systemAddress.ToString().c_str());
            return;
        }
        // The two ends do not both connect: the accepting one waits, and the initiator goes on to
        // connect to the address that was opened.
        if (initiated == 0)
        {
            NetworkInfo(nullptr, "Successfully accepted NAT punchthrough connection from %s\n", m_Packet->systemAddress.ToString().c_str());
            return;
        }
        NetworkInfo(nullptr, "Successfully performed NAT punchthrough to %s\n", m_Packet->systemAddress.ToString().c_str());
        // Replaces whatever address was known with the one that works from here, and the password
        // kept by Connect is used only now.
        m_ServerAddress = m_Packet->systemAddress;
        if (!ConnectToService(m_ServerAddress, m_ServerPassword))
            ErrorString("Failed to connect. This is caused by an incorrect parameters, internal error or too many existing connections.");
        return;
    }
    case kRelayedFromClient:
        RelayedFromClient();
        return;
    case kProxyServerInit:
    {
        RakNet::BitStream stream(m_Packet->data, m_Packet->length);
        uint8_t skipped = 0;
        int32_t version = 0;
        uint16_t port = 0;
        // Only the proxy this server asked answers for its relay port: from
        // anyone else the reply would tell the scripts that a relay service
        // was set up (or refused) when it was not.
        const bool fromProxy = IsServer() && m_UseProxy && m_Packet->systemAddress == m_ProxyAddress;
        if (!fromProxy || !SkipToIdentifier(stream, skipped) || !stream.Read(version) || !stream.Read(port))
        {
            ErrorStringMsg("Unhandled message %d from %s", identifier, m_Packet->systemAddress.ToString().c_str());
            return;
        }
        NetworkLog(nullptr, "Proxy version %d", static_cast<int>(version));
        // Port 0 is the proxy's way of saying it has none free. Scripts can tell the cases apart
        // by the number: 0 is a server without a proxy, -2 a relay that is ready, -1 a relay that
        // was refused.
        if (port != 0)
        {
            m_RelayPort = port;
            LogStringMsg("Successfully initialized relay service from proxy server. Using port %u.", static_cast<unsigned>(port));
            SendToAllNetworkViews(kServerInitialized, -2);
        }
        else
        {
            LogString("Failed to initialize relay service from proxy server. No available ports reported.");
            SendToAllNetworkViews(kServerInitialized, -1);
        }
        return;
    }
    case ID_PONG:
        LogStringMsg("Received pong from %s", m_Packet->systemAddress.ToString().c_str());
        if (m_PingingForConnect)
        {
            // Cleared first, so the quickest address wins and later pongs are merely logged.
            m_PingingForConnect = false;
            ConnectToService(m_Packet->systemAddress, m_ServerPassword);
        }
        return;
    default:
        ErrorStringMsg("Unhandled message %d from %s", identifier, m_Packet->systemAddress.ToString().c_str());
        return;
    }
}

// Leaves the stream just behind the real identifier, so a caller reads its first field next
// whether or not the message was timestamped. False when the stream ends too soon.
bool NetworkManager::SkipToIdentifier(RakNet::BitStream& stream, uint8_t& identifier)
{
    // Past the timestamp header when there is one.
    if (!stream.Read(identifier))
        return false;
    if (identifier != ID_TIMESTAMP)
        return true;
    uint64_t time = 0;
    return stream.Read(time) && stream.Read(identifier);
}

// Unwraps a message the proxy passes on for a client and handles it as if that client had sent it.
// Below, "client" is the player's own address, while the packet's sender is the proxy.
void NetworkManager::RelayedFromClient()
{
    const SystemAddress& sender = m_Packet->systemAddress;
    const unsigned char* data = m_Packet->data;
    const size_t length = m_Packet->length;
    // One byte of identifier and six of client address (4 for the IP, 2 for the port); the
    // client's own message begins at byte 7.
    const size_t kHeader = 7;
    // Only the proxy this server uses speaks for relayed clients: anyone
    // else could pose as any of them.
    if (!IsServer() || !m_UseProxy || sender != m_ProxyAddress || length <= kHeader)
    {
        ErrorStringMsg("Unhandled message %d from %s", kRelayedFromClient, sender.ToString().c_str());
        return;
    }
    RakNet::BitStream stream(data, length);
    uint8_t skipped = 0;
    SystemAddress client;
    // These two reads need no check, since the length test above has ensured more than 7 bytes.
    stream.Read(skipped);
    stream.Read(client);
    uint8_t inner = data[kHeader];
    if (inner == ID_TIMESTAMP)
    {
        // The inner message has the same timestamp layout, so its real identifier is at byte 7 + 9
        // = 16 and the packet must have at least 17 bytes.
        if (length <= kHeader + 9)
        {
            ErrorStringMsg("Unhandled message %d from %s", kRelayedFromClient, sender.ToString().c_str());
            return;
        }
        inner = data[kHeader + 9];
    }
    switch (inner)
    {
    case ID_RPC:
    {
        // The client's address goes in as the sender, so the called function finds the player in
        // the table as it would for a direct connection.
        const std::string error = m_Peer->HandleRPCPacket(reinterpret_cast<const char*>(data + kHeader), static_cast<int>(length - kHeader), client);
        if (!error.empty())
            ErrorStringMsg("Error receiving proxy RPC: %s", error.c_str());
        return;
    }
    case ID_DISCONNECTION_NOTIFICATION:
        NetworkInfo(nullptr, "A proxied client has disconnected from this server. Player ID %d, IP %s", GetIndexFromSystemAddress(client),
                    client.ToString().c_str());
        ClientDisconnected(client);
        return;
    case kStateUpdate:
    case kInitialState:
        NetworkLog(nullptr, "State update from client %s, through proxy", client.ToString().c_str());
        // Handed over with its timestamp header still in front; ReceiveStateUpdate takes that
        // apart itself.
        ReceiveStateUpdate(client, data + kHeader, length - kHeader);
        return;
    case kRequestClientInit:
    {
        RakNet::BitStream request(data + kHeader, length - kHeader);
        uint8_t identifier = 0;
        int32_t proxyVersion = 0;
        uint32_t version = 0;
        // A relayed request carries the proxy's version before the client's, which the direct
        // request does not have.
        if (!request.Read(identifier) || !request.Read(proxyVersion) || !request.Read(version))
        {
            ErrorStringMsg("Unhandled message %d from %s", kRelayedFromClient, sender.ToString().c_str());
            return;
        }
        NetworkLog(nullptr, "Proxy version %d", static_cast<int>(proxyVersion));
        // Both addresses are needed: the reply is sent to the proxy, but the player is entered
        // under the client's address.
        NewConnection(sender, m_Packet->guid, client, version);
        return;
    }
    default:
        ErrorStringMsg("Unhandled relayed message %d from %s", inner, client.ToString().c_str());
        return;
    }
}

// Tells by the sender's address which outgoing connection has come up: the facilitator, a server's
// proxy, or the system through which a client reaches its server.
void NetworkManager::ConnectionAccepted()
{
    const SystemAddress& sender = m_Packet->systemAddress;
    if (sender == m_FacilitatorAddress)
    {
        NetworkInfo(nullptr, "Connected to facilitator at %s\n", sender.ToString().c_str());
        // A server only stays connected, to be reachable for introductions. A client goes on to
        // ask for its target.
        if (m_UseNat && !IsServer())
        {
            NetworkInfo(nullptr, "Doing NAT punch through to %s using %s\n", m_NATTarget.ToString().c_str(), sender.ToString().c_str());
            m_NatPunchthroughClient.OpenNAT(m_NATTarget, sender);
        }
        return;
    }
    if (sender == m_ProxyAddress && IsServer())
    {
        if (!m_UseProxy)
        {
            ErrorString("Connected to proxy server but proxy support not enabled.");
            return;
        }
        // The proxy answers this with the same identifier and a relay port, which ProcessPacket
        // handles.
        RakNet::BitStream request;
        request.Write(static_cast<uint8_t>(kProxyServerInit));
        request.Write(static_cast<uint32_t>(kNetworkProtocolVersion));
        if (SendToPlayer(m_ProxyAddress, request))
            NetworkInfo(nullptr, "Sending init req. to proxy server at %s", m_ProxyAddress.ToString().c_str());
        else
            ErrorString("Failed to send server init to proxy server.");
        return;
    }
    RakNet::BitStream request;
    bool sent = false;
    if (m_UseProxy)
    {
        // The proxy needs more than a direct server does: whom to relay to, the password and the
        // NAT setting. The order of the fields is fixed by the protocol.
        request.Write(static_cast<uint8_t>(kProxyClientInit));
        request.Write(static_cast<uint32_t>(kNetworkProtocolVersion));
        request.Write(m_ServerAddress);
        // A flag says whether a password follows. For "abc" that is true, the length 3 and three
        // bytes; for no password it is the flag alone.
        request.Write(!m_ServerPassword.empty());
        if (!m_ServerPassword.empty())
        {
            request.Write(static_cast<uint32_t>(m_ServerPassword.size()));
            request.WriteBytes(m_ServerPassword.data(), m_ServerPassword.size());
        }
        request.Write(m_UseNat);
        request.Write(static_cast<uint32_t>(1));
        NetworkInfo(nullptr, "Sending init req. to %s, relayed through proxy", m_ServerAddress.ToString().c_str());
        sent = SendToPlayer(m_ProxyAddress, request);
    }
    else
    {
        request.Write(static_cast<uint8_t>(kRequestClientInit));
        request.Write(static_cast<uint32_t>(kNetworkProtocolVersion));
        // For a direct connection the server's address is learned here, from the system that
        // really answered. ClientInitialization accepts the init message from no other.
        m_ServerAddress = sender;
        sent = SendToPlayer(sender, request);
    }
    if (!sent)
        ErrorString("Failed to send client init to server.");
    NetworkInfo(nullptr, "Connected to %s\n", sender.ToString().c_str());
}

// Makes a player out of a connected system: table entry, view ID batches, init message, then the
// buffered calls and the script message, in that order.
void NetworkManager::NewConnection(const SystemAddress& sender, const RakNetGUID& guid, const SystemAddress& relayedAddress, uint32_t version)
{
    const bool relayed = relayedAddress != UNASSIGNED_SYSTEM_ADDRESS;
    const SystemAddress& address = relayed ? relayedAddress : sender;
    // A player already in the table keeps its one entry: a second would
    // outlive the player's leaving (only one is removed) and keep its init
    // index, its batches and the sends made to it.
    if (GetPlayerEntry(address) != nullptr)
    {
        ErrorStringMsg("Unhandled message %d from %s", kRequestClientInit, address.ToString().c_str());
        return;
    }
    // Counts up from the server's 0 and is not given out again within a session, so a player index
    // in an old message cannot come to mean somebody else.
    const int index = ++m_HighestPlayerID;
    NetworkLog(nullptr, "Network protocol version %d connected", static_cast<int>(version));
    PlayerTable player;
    player.playerIndex = index;
    // Unlike the player index this one is reused after a player leaves, which keeps the views'
    // per-player marks from growing with every newcomer.
    player.initIndex = GetValidInitIndex();
    player.guid = guid.ToString();
    RakNet::BitStream reply;
    if (relayed)
    {
        player.playerAddress = relayedAddress;
        player.relayed = true;
        NetworkInfo(nullptr, "Registering new proxied client %s", relayedAddress.ToString().c_str());
        // For a relayed client the proxy reads this prefix, identifier and destination; the rest
        // is the same message a direct client gets.
        reply.Write(static_cast<uint8_t>(kRelayToClient));
        reply.Write(relayedAddress);
    }
    else
        player.playerAddress = sender;
    // In the table before the scripts hear of the player, so that they can look it up and send to
    // it from their message.
    m_Players.push_back(player);
    const int batchSize = m_NetworkViewIDAllocator.GetBatchSize();
    // A minimum below 1 (scripts may set one) gets one batch.
    const int minimum = m_MinimumViewIDs < 1 ? 1 : m_MinimumViewIDs;
    // Rounds up to whole batches. With a batch size of 50, a minimum of 100 gives 99 / 50 + 1 = 2
    // batches and a minimum of 101 gives 3.
    const uint32_t batches = static_cast<uint32_t>((minimum - 1) / batchSize + 1);
    // ClientInitialization reads these fields back in the same order with the same widths; change
    // both together.
    reply.Write(static_cast<uint8_t>(kClientInit));
    reply.Write(static_cast<uint32_t>(kNetworkProtocolVersion));
    reply.Write(static_cast<int32_t>(m_PlayerID));
    reply.Write(static_cast<int32_t>(index));
    reply.Write(static_cast<uint32_t>(batchSize));
    reply.Write(batches);
    // Each batch is recorded under the new player's index, which is how FindOwner later tells
    // whose object a view ID belongs to.
    for (uint32_t i = 0; i < batches; i++)
        reply.Write(m_NetworkViewIDAllocator.AllocateBatch(index));
    NetworkLog(nullptr, "Allocated %d batches of size %d for player %d", static_cast<int>(batches), batchSize, index);
    if (SendToPlayer(sender, reply))
        NetworkInfo(nullptr, "Sent initalization to player %d", index);
    else
        ErrorString("Failed to send initialization message to new client");
    // Follows the init message on the same ordered channel, so the client has its player ID and
    // its table entry for the server before the first replayed call runs.
    SendRPCBuffer(player);
    SendToAllNetworkViews(kPlayerConnected, index);
}

// Turns a connecting peer into a client. Nothing of the session is changed until the message has
// passed every check.
void NetworkManager::ClientInitialization()
{
    RakNet::BitStream stream(m_Packet->data, m_Packet->length);
    uint8_t skipped = 0;
    uint32_t version = 0, batchSize = 0, count = 0;
    int32_t serverID = 0, ownID = 0;
    bool whole = IsClient() || m_PeerType == kDisconnected;
    // Once one read fails the rest are skipped, so the values below are used only when all of them
    // were really in the message.
    whole = whole && stream.Read(skipped) && stream.Read(version) && stream.Read(serverID) && stream.Read(ownID) && stream.Read(batchSize) &&
            stream.Read(count);
    // The batch list is the server's: a size of 0 would make every owner
    // lookup divide by zero, and the count must be backed by the message.
    whole = whole && batchSize > 0 && batchSize <= 0x7FFFFFFFu && static_cast<uint64_t>(count) * 32 <= stream.GetNumberOfUnreadBits();
    // Behind a proxy the init message comes from the proxy, not from the server it speaks for.
    const SystemAddress& expected = m_UseProxy ? m_ProxyAddress : m_ServerAddress;
    whole = whole && m_Packet->systemAddress == expected;
    if (!whole)
    {
        ErrorStringMsg("Unhandled message %d from %s", kClientInit, m_Packet->systemAddress.ToString().c_str());
        return;
    }
    m_PlayerID = ownID;
    m_NetworkViewIDAllocator.Clear(static_cast<int>(batchSize), m_MinimumViewIDs, serverID, ownID);
    for (uint32_t i = 0; i < count; i++)
    {
        uint32_t batch = 0;
        // Cannot run out: the count was checked against the bits left. A count of 3, for instance,
        // needs 96 unread bits.
        stream.Read(batch);
        m_NetworkViewIDAllocator.FeedAvailableBatchOnClient(batch);
    }
    // A client's table holds its server and not the other players, so on a client a message's
    // sender resolves to the server's index.
    PlayerTable server;
    server.playerIndex = serverID;
    server.playerAddress = m_Packet->systemAddress;
    server.initIndex = GetValidInitIndex();
    server.guid = m_Packet->guid.ToString();
    m_Players.push_back(server);
    m_SendingEnabled = 0xFFFFFFFFu;
    m_PeerType = kClient;
    // From here on the proxy stands in for the server. The table entry above has the same address,
    // so lookups by the server address find it.
    if (m_UseProxy)
        m_ServerAddress = m_ProxyAddress;
    // Sent last, when the player ID, view IDs, table and peer type are all in place for scripts
    // that start using the network right away.
    MessageData data;
    SendMessageToEveryone(kConnectedToServer, data);
    NetworkInfo(nullptr, "Set player ID to %d\n", ownID);
}

// Works out whose connection ended. The services are sorted out first, because a server takes
// whatever is left to be a player.
void NetworkManager::ConnectionEnded(unsigned char identifier)
{
    const SystemAddress& sender = m_Packet->systemAddress;
    if (sender == m_ConnTesterAddress)
        return;
    // After a service address was swapped, the end of the old connection is expected. Without this
    // test it would be looked up as a player and reported as an unknown client.
    if (IsServer() && (sender == m_OldMasterServerAddress || sender == m_OldFacilitatorAddress))
        return;
    if (sender == m_FacilitatorAddress && IsServer())
    {
        // A server needs the facilitator for as long as it runs, or clients could no longer be
        // introduced to it.
        if (ConnectToService(m_FacilitatorAddress, std::string()))
            LogString("Connection lost to NAT facilitator, reconnecting.\n");
        else
            ErrorStringMsg("Failed to reconnect to NAT facilitator at %s\n", m_FacilitatorAddress.ToString().c_str());
        return;
    }
    if (sender == m_ProxyAddress && m_UseProxy)
    {
        NetworkLog(nullptr, "Lost connection to proxy server at %s", sender.ToString().c_str());
        // To a client the proxy is the way to its server, so the game is over for it; a server can
        // still serve its direct players.
        if (IsClient())
            SendToAllNetworkViews(kDisconnectedFromServer, identifier);
        return;
    }
    if (IsServer())
    {
        NetworkInfo(nullptr, "A client has disconnected from this server. Player ID %d, IP %s", GetIndexFromSystemAddress(sender),
                    sender.ToString().c_str());
        ClientDisconnected(sender);
        return;
    }
    // A connected client's other connections (the NAT facilitator that
    // introduced it) are not its server: losing one leaves the game as it is.
    if (IsClient() && sender != m_ServerAddress)
    {
        NetworkInfo(nullptr, "Connection to %s ended; the server is still connected\n", sender.ToString().c_str());
        return;
    }
    LogString("The server has disconnected from the client. Most likely the server has shut down.");
    ServerLost(identifier);
}

// The script message may run any code, so the player's numbers are copied out before it and the
// entry is searched again after it.
void NetworkManager::ClientDisconnected(const SystemAddress& address)
{
    PlayerTable* player = GetPlayerEntry(address);
    if (player == nullptr)
    {
        ErrorString("A client which was not in the connected player list disconnected. ???");
        return;
    }
    // Marked first, so nothing a script does in its message reaches it.
    player->isDisconnected = true;
    // The pointer is not used after the message: a script that changes the table could leave it
    // pointing nowhere.
    const int index = player->playerIndex;
    const int initIndex = player->initIndex;
    SendToAllNetworkViews(kPlayerDisconnected, index);
    // Frees the index for the next player. The views' marks under it are left alone here and
    // cleared when GetValidInitIndex hands it out again.
    if (initIndex >= 0 && static_cast<size_t>(initIndex) < m_UsedInitIndices.size())
        m_UsedInitIndices[static_cast<size_t>(initIndex)] = false;
    for (size_t i = 0; i < m_Players.size(); i++)
        if (m_Players[i].playerIndex == index)
        {
            m_Players.erase(m_Players.begin() + static_cast<long>(i));
            break;
        }
}

void NetworkManager::ServerLost(unsigned char identifier)
{
    // Scripts are told while this still counts as a client and the server is still in the table.
    SendToAllNetworkViews(kDisconnectedFromServer, identifier);
    m_PeerType = kDisconnected;
    m_Players.clear();
}

// The order within a frame is timeouts and the connection test, then all waiting messages, then
// sending. Handlers can therefore change or end the session before any state goes out.
void NetworkManager::NetworkUpdate()
{
    PROFILER_AUTO(gNetworkUpdateMarker, nullptr);
    if (m_Peer == nullptr)
        return;
    // While the queue is stopped, messages wait in the transport and are handled once it runs
    // again; the views' state is still sent.
    if (m_MessageQueueRunning)
        m_Packet = m_Peer->ReceiveIgnoreRPC();
    // The clock counts whole seconds and the test is "more than 5": pings sent at second 100 are
    // given up at second 106.
    if (m_PingingForConnect && (m_ConnectClock != nullptr ? m_ConnectClock : &SystemClock)() - m_PingingForConnectStart > kPingForConnectTimeout)
    {
        m_PingingForConnect = false;
        ErrorString("Unable to connect internally to NAT target(s), no response.");
        SendToAllNetworkViews(kConnectionAttemptFailed, kInternalDirectConnectFailed);
    }
    // Comes before the messages, so a success the tester's connection reports in this frame is not
    // overwritten by an older status until the next update.
    if (m_ConnTester != nullptr)
        m_ConnStatus = m_ConnTester->Update();
    while (m_Packet != nullptr)
    {
        // Kept in locals because ProcessPacket sets m_Packet to null, and because a handler may
        // replace or remove m_Peer.
        Packet* packet = m_Packet;
        RakPeerInterface* peer = m_Peer;
        MasterServerInterface* masterServer = GetMasterServerInterfacePtr();
        // The master server's answers to the registration arrive on the game's peer and are
        // recognised by address alone, whatever their identifier.
        if (masterServer != nullptr && packet->systemAddress == masterServer->m_MasterServerAddress)
            masterServer->ProcessPacket(*packet);
        else
            ProcessPacket(*packet);
        // A message's handler may have ended the peer (and the message
        // with it); only the peer that made it may free it.
        if (m_Peer != peer)
        {
            m_Packet = nullptr;
            break;
        }
        m_Peer->DeallocatePacket(packet);
        // Looks at the flag again after every message, since a handler may have stopped the queue.
        // The remaining messages then stay where they are.
        m_Packet = m_MessageQueueRunning ? m_Peer->ReceiveIgnoreRPC() : nullptr;
    }
    // Checked only now because one of the messages may have led to a disconnect.
    if (!IsPeerActive())
        return;
    TimeManager* timeManager = GetTimeManagerPtr();
    const float now = static_cast<float>(timeManager != nullptr ? timeManager->GetRealtime() : GetTime());
    // At rate 15 the interval is about 67 ms, so with 10 ms frames every seventh frame sends. With
    // no players the last send time stays as it is, and the first one to join is served at the
    // next update.
    if (now > m_LastSendTime + 1.0f / m_Sendrate && !m_Players.empty())
    {
        // A client compares each view's owner address with this one to find the views it is
        // responsible for.
        const SystemAddress self = m_Peer->GetInternalID();
        // Views pack their state through scripts (OnSerializeNetworkView),
        // which may switch views off or destroy them and so take them out
        // of the list: the tick walks the views the list held when it
        // began, each found again by its ID and left out once it has gone.
        m_SendWalk.clear();
        for (NetworkViewList::iterator i = m_Sources.begin(); i != m_Sources.end(); ++i)
            m_SendWalk.push_back((**i).GetInstanceID());
        for (int id : m_SendWalk)
        {
            // IDs, unlike pointers, can be looked up again: a view destroyed by an earlier view's
            // script is found as null, and one switched off is no longer added to the manager.
            NetworkView* found = dynamic_pptr_cast<NetworkView*>(Object::IDToPointer(id));
            if (found == nullptr || !found->IsAddedToManager())
                continue;
            NetworkView& view = *found;
            if (!MaySend(static_cast<int>(view.GetGroup())))
                continue;
            // State flows through the server. It sends every view to all but the view's owner,
            // which also passes on what clients sent in; a client sends only its own views, and
            // only to the server.
            if (IsServer())
                SendViewState(view, true);
            else if (IsClient() && view.GetOwnerAddress() == self)
                SendViewState(view, false);
        }
        m_LastSendTime = now;
    }
    RakSleep(0);
}

void NetworkManager::SendViewState(NetworkView& view, bool toAllButOwner)
{
    m_StateSendCount++;
    if (toAllButOwner)
        view.SendToAllButOwner();
    else
        view.Send(m_ServerAddress, false);
}

// Takes the lowest free index, or a new one at the end. If players hold 0, 1 and 2 and the one
// with 1 leaves, the next gets 1 and the one after that 3.
int NetworkManager::GetValidInitIndex()
{
    for (size_t i = 0; i < m_UsedInitIndices.size(); i++)
    {
        if (m_UsedInitIndices[i])
            continue;
        // A reused index still carries marks of the player who left. Clearing the init state makes
        // every view start afresh for the newcomer, and the scope is opened again in case it had
        // been closed.
        m_UsedInitIndices[i] = true;
        for (NetworkViewList::iterator view = m_AllSources.begin(); view != m_AllSources.end(); ++view)
        {
            (**view).SetInitState(static_cast<unsigned>(i), false);
            (**view).SetScope(static_cast<unsigned>(i), true);
        }
        return static_cast<int>(i);
    }
    // A number never used before has no init state to clear, so only the scope is set.
    m_UsedInitIndices.push_back(true);
    const unsigned index = static_cast<unsigned>(m_UsedInitIndices.size() - 1);
    for (NetworkViewList::iterator view = m_AllSources.begin(); view != m_AllSources.end(); ++view)
        (**view).SetScope(index, true);
    return static_cast<int>(index);
}

// The one place that knows how state reaches a player, directly or wrapped for the proxy. The
// caller picks the reliability, and false tells it that nothing was sent.
bool NetworkManager::SendStateMessage(const PlayerTable& player, const RakNet::BitStream& message, PacketReliability reliability, bool initial)
{
    if (!player.relayed)
    {
        const bool sent = IsPeerActive() && m_Peer->Send(&message, HIGH_PRIORITY, reliability, 0, player.playerAddress, false);
        if (!sent)
            ErrorString(initial ? "Failed to send initial update" : "Failed to send state update");
        return sent;
    }
    // The same envelope as the init reply: relay identifier, destination address, then the
    // untouched message.
    RakNet::BitStream relay;
    relay.Write(static_cast<uint8_t>(kRelayToClient));
    relay.Write(player.playerAddress);
    relay.Write(message);
    NetworkLog(nullptr,
               initial ? "Sending initial state relay message through proxy, destination is %s" : "Sending state update relay message through proxy, destination is %s",
               player.playerAddress.ToString().c_str());
    const bool sent = IsPeerActive() && m_Peer->Send(&relay, HIGH_PRIORITY, reliability, 0, m_ProxyAddress, false);
    if (!sent)
        ErrorString(initial ? "Failed to send relayed initial update" : "Failed to send relayed state update");
    return sent;
}

// Takes the message's data rather than the packet, because a relayed update lies inside a larger
// packet and comes from another address than the packet's sender.
void NetworkManager::ReceiveStateUpdate(const SystemAddress& source, const unsigned char* data, size_t length)
{
    RakNet::BitStream stream(data, length);
    uint8_t identifier = 0;
    // Stays -1 for an update without a timestamp, which no real time can be mistaken for.
    double time = -1.0;
    NetworkViewID viewID;
    bool whole = stream.Read(identifier);
    if (whole && identifier == ID_TIMESTAMP)
    {
        uint64_t milliseconds = 0;
        whole = stream.Read(milliseconds) && stream.Read(identifier);
        // The wire has milliseconds and scripts get seconds: 2500 becomes 2.5.
        time = static_cast<double>(milliseconds) / 1000.0;
    }
    whole = whole && (identifier == kStateUpdate || identifier == kInitialState) && viewID.Read(stream);
    if (!whole)
    {
        ErrorStringMsg("Unhandled message %d from %s", identifier, source.ToString().c_str());
        return;
    }
    NetworkView* view = ViewIDToNetworkView(viewID);
    if (view == nullptr)
    {
        WarningStringMsg("Received state update for view id' %s' but the NetworkView doesn't exist", viewID.ToString().c_str());
        return;
    }
    // Also stops senders that are not in the player table, since for them the answer is false for
    // every group.
    if (!MayReceiveFromPlayer(source, static_cast<int>(view->GetGroup())))
    {
        NetworkInfo(view, "Received state update for view '%s' and ignored it because the channel %d is disabled.\n",
                    viewID.ToString().c_str(), static_cast<int>(view->GetGroup()));
        return;
    }
    if (IsClient())
    {
        // The owner is the authority on its own objects; an update echoed back would overwrite
        // newer local state with older.
        if (WasViewIdAllocatedByMe(viewID))
        {
            ErrorStringObject("State update for an object this players owns has been received. Packet was ignored.", view);
            return;
        }
        const SystemAddress& server = m_UseProxy ? m_ProxyAddress : m_ServerAddress;
        if (source != server)
        {
            ErrorStringMsg("State update was received from someone else than the server. Packet was ignored. Sender was %s",
                           source.ToString().c_str());
            return;
        }
    }
    // A server takes a view's state only from its owner: any other client
    // would otherwise move (and through the server's relaying, move for
    // everyone) objects that are not its own.
    else if (view->GetOwnerAddress() != source)
    {
        ErrorStringMsg("Unhandled message %d from %s", identifier, source.ToString().c_str());
        return;
    }
    // For a relayed player the source is the player's own address, so its index comes out right.
    // On a client the sender is the server, even for an object that another player owns.
    NetworkMessageInfo info;
    info.timestamp = time;
    info.sender = GetIndexFromSystemAddress(source);
    info.viewID = viewID;
    // The stream now stands just behind the view ID, where the view's packed values begin.
    view->Unpack(stream, info, identifier);
}

// Undoes what scripts may have set during the run, not just the connection, so the next start in
// the same process begins with the defaults. It does nothing unless the input manager confirms the
// quit.
void NetworkManager::NetworkOnApplicationQuit()
{
    InputManager* input = GetInputManagerPtr();
    if (input == nullptr || !input->ShouldQuit())
        return;
    Disconnect(100, true);
    SetMinimumAllocatableViewIDs(NetworkViewIDAllocator::kDefaultMinimumAvailable);
    SetUseNat(false);
    // Address 0 with the default port is the "not set" form of the constructor, so a custom
    // address does not carry over.
    m_FacilitatorAddress = SystemAddress(0, kDefaultFacilitatorPort);
    m_ConnTesterAddress = SystemAddress(0, kDefaultConnTesterPort);
    delete m_ConnTester;
    m_ConnTester = nullptr;
    m_ConnStatus = ConnectionTester::kUndetermined;
    m_MaxConnections = 0;
    m_ProxyAddress = SystemAddress(0, kDefaultProxyPort);
    m_UseProxy = false;
    m_ProxyPassword.clear();
}

// The transport can call only plain functions. Each of these static handlers finds the manager by
// the receiving peer and passes the call on, or ignores it when the manager has gone.
void NetworkManager::RPCRequestViewIDBatch(RPCParameters* call)
{
    if (NetworkManager* manager = FromPeer(call->recipient))
        manager->SendViewIDBatch(*call);
}

void NetworkManager::RPCReceiveViewIDBatch(RPCParameters* call)
{
    if (NetworkManager* manager = FromPeer(call->recipient))
        manager->ReceiveViewIDBatch(*call);
}

// Network instantiation and destruction arrive with the remote calls.
void NetworkManager::RPCNetworkInstantiate(RPCParameters* call)
{
    if (NetworkManager* manager = FromPeer(call->recipient))
        manager->ReceiveNetworkInstantiate(*call);
}
void NetworkManager::RPCNetworkDestroy(RPCParameters* call)
{
    if (NetworkManager* manager = FromPeer(call->recipient))
        manager->ReceiveNetworkDestroy(*call);
}

// Serves every script function; the name in the call tells ReceiveScriptRPC which one was meant.
void NetworkManager::RPCScriptCall(RPCParameters* call)
{
    if (NetworkManager* manager = FromPeer(call->recipient))
        manager->ReceiveScriptRPC(*call);
}

// Runs on the server when a client is short of view IDs. Someone outside the player table gets
// none, because a batch must have an owner.
void NetworkManager::SendViewIDBatch(const RPCParameters& call)
{
    const int player = GetIndexFromSystemAddress(call.sender);
    if (player == -1)
    {
        ErrorString("Failed to send RPC batch to because he is not in the player list!");
        return;
    }
    const uint32_t batch = m_NetworkViewIDAllocator.AllocateBatch(player);
    RakNet::BitStream payload;
    payload.Write(batch);
    if (m_Peer->RPC("__RPCReceiveViewIDBatch", &payload, HIGH_PRIORITY, RELIABLE_ORDERED, 0, call.sender, false, nullptr))
        NetworkLog(nullptr, "Sent batch %d of size %d to %d\n", static_cast<int>(batch), m_NetworkViewIDAllocator.GetBatchSize(), player);
    else
        ErrorString("Failed to send RPC batch to client!");
}

// The client's half of the exchange. Batches are accepted from the server alone, since IDs made up
// by another player could collide with real ones.
void NetworkManager::ReceiveViewIDBatch(const RPCParameters& call)
{
    RakNet::BitStream payload;
    if (call.input != nullptr)
        payload.WriteBits(call.input, call.numberOfBitsOfData, false);
    uint32_t batch = 0;
    if (!payload.Read(batch) || call.sender != m_ServerAddress)
    {
        ErrorString("Failed receiving RPC batch index");
        return;
    }
    m_NetworkViewIDAllocator.FeedAvailableBatchOnClient(batch);
    // Balances the increase in AllocateViewID, so the allocator knows that this request is no
    // longer on its way.
    m_NetworkViewIDAllocator.AddRequestedBatches(-1);
}

// Writes one index per table entry without a bound, so the caller's array must have room for all
// of them.
void NetworkManager::GetConnections(int* playerIndices) const
{
    for (size_t i = 0; i < m_Players.size(); i++)
        playerIndices[i] = m_Players[i].playerIndex;
}

void NetworkManager::SetMaxConnections(int connections)
{
    // -1 means "no more than now": with 3 players connected the limit becomes 3. Other negative
    // numbers reach the transport as 0.
    m_MaxConnections = connections == -1 ? GetConnectionCount() : connections;
    m_Peer->SetMaximumIncomingConnections(static_cast<unsigned short>(m_MaxConnections < 0 ? 0 : m_MaxConnections));
}

double NetworkManager::GetTime() const
{
    return static_cast<double>(RakNet::GetTime()) / 1000.0;
}

int NetworkManager::GetLastPing(int playerIndex) const
{
    return m_Peer->GetLastPing(GetSystemAddressFromIndex(playerIndex));
}

// As the layer always did: the last round trip, not a mean.
int NetworkManager::GetAveragePing(int playerIndex) const
{
    return m_Peer->GetLastPing(GetSystemAddressFromIndex(playerIndex));
}

// Security has to be set up before the peer starts, so a running peer is refused.
void NetworkManager::InitializeSecurity()
{
    if (IsPeerActive())
    {
        ErrorString("You may not be connected when initializing security layer.");
        return;
    }
    m_Peer->InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
}

void NetworkManager::SetUseNat(bool enabled)
{
    // Attaching and detaching happen only on a real change, which keeps the plug-in attached at
    // most once.
    if (enabled == m_UseNat)
        return;
    m_UseNat = enabled;
    // Without a peer the wish is still recorded, but there is nothing to attach to.
    if (m_Peer == nullptr)
        return;
    if (enabled)
        m_Peer->AttachPlugin(&m_NatPunchthroughClient);
    else
        m_Peer->DetachPlugin(&m_NatPunchthroughClient);
}

SystemAddress& NetworkManager::GetFacilitatorAddress(bool resolve)
{
    // The member itself is resolved, so the later comparisons of a sender with
    // m_FacilitatorAddress use the resolved address.
    if (resolve)
        ResolveAddress(m_FacilitatorAddress, GetDefaultNetworkHosts().facilitator.c_str(), "",
                       "Cannot resolve the NAT facilitator's address, you must be connected to the internet or set the address to "
                       "something accessible to you.");
    return m_FacilitatorAddress;
}

void NetworkManager::SetConnTesterAddress(const SystemAddress& address)
{
    m_ConnTesterAddress = address;
    if (m_ConnTester == nullptr)
        m_ConnTester = new ConnectionTester(address, this, m_ConnectClock);
    m_ConnTester->SetAddress(address);
    // A result for the old tester says nothing about the new one. Going back to undetermined also
    // makes the next TestConnection run a test without being forced.
    m_ConnStatus = ConnectionTester::kUndetermined;
}

void NetworkManager::SwapFacilitatorID(const SystemAddress& address)
{
    // Noted before the old connection is closed: the new facilitator is contacted only if the old
    // one was in use.
    const bool connected = IsPeerActive() && m_Peer->IsConnected(m_FacilitatorAddress);
    if (IsPeerActive())
        m_Peer->CloseConnection(m_FacilitatorAddress, true, 0, LOW_PRIORITY);
    // Remembered so that ConnectionEnded can ignore the end of the connection closed here.
    m_OldFacilitatorAddress = m_FacilitatorAddress;
    m_FacilitatorAddress = address;
    if (connected && !ConnectToService(m_FacilitatorAddress, std::string()))
        ErrorString("Internal problem connecting to new facilitator address");
}

int NetworkManager::TestConnection(bool forceNATTest, bool forceTest)
{
    // A finished result, an error included, is returned again without a new test. While a test is
    // running the status is still undetermined, so repeated calls reach the tester and get its
    // progress.
    if (!forceTest && m_ConnStatus != ConnectionTester::kUndetermined)
        return m_ConnStatus;
    if (m_ConnTester == nullptr)
        m_ConnTester = new ConnectionTester(m_ConnTesterAddress, this, m_ConnectClock);
    m_ConnStatus = m_ConnTester->RunTest(forceNATTest);
    return m_ConnStatus;
}

std::string NetworkManager::GetIPAddress(int playerIndex) const
{
    const SystemAddress address = GetSystemAddressFromIndex(playerIndex);
    return address == UNASSIGNED_SYSTEM_ADDRESS ? std::string() : address.ToString(false);
}

int NetworkManager::GetPort() const
{
    return IsPeerActive() ? m_Peer->GetInternalID().port : 0;
}

int NetworkManager::GetPort(int playerIndex) const
{
    const SystemAddress address = GetSystemAddressFromIndex(playerIndex);
    return address == UNASSIGNED_SYSTEM_ADDRESS ? 0 : address.port;
}

std::string NetworkManager::GetExternalIP() const
{
    return m_Peer->GetExternalID(UNASSIGNED_SYSTEM_ADDRESS).ToString(false);
}

int NetworkManager::GetExternalPort() const
{
    return m_Peer->GetExternalID(UNASSIGNED_SYSTEM_ADDRESS).port;
}

std::string NetworkManager::GetGUID() const
{
    // The unassigned address asks the transport for this machine's own GUID.
    return m_Peer->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS).ToString();
}

std::string NetworkManager::GetGUID(int playerIndex) const
{
    for (const PlayerTable& player : m_Players)
        if (player.playerIndex == playerIndex)
            return player.guid;
    return "0";
}

SystemAddress NetworkManager::GetPlayerAddress() const
{
    return IsPeerActive() ? m_Peer->GetInternalID() : UNASSIGNED_SYSTEM_ADDRESS;
}

// The switch for a whole group, which NetworkUpdate checks before sending any view of it.
// Switching off group 3 clears bit 0x8 and turns 0xFFFFFFFF into 0xFFFFFFF7; groups outside 0 to
// 31 are ignored.
void NetworkManager::SetSendingGroupEnabled(int group, bool enabled)
{
    if (!ValidGroup(group))
        return;
    if (enabled)
        m_SendingEnabled |= 1u << group;
    else
        m_SendingEnabled &= ~(1u << group);
}

// Works on one player's own mask and is independent of the overall switch: for synchronised state
// both have to allow the group.
void NetworkManager::SetSendingGroupEnabled(int playerIndex, int group, bool enabled)
{
    PlayerTable* player = GetPlayerEntry(playerIndex);
    if (player == nullptr)
    {
        ErrorString("SetSendingEnabled failed because the player is not connected.");
        return;
    }
    if (!ValidGroup(group))
        return;
    NetworkInfo(nullptr, enabled ? "Enabling sending group %d for player %d" : "Disabling sending group %d for player %d", group,
                playerIndex);
    if (enabled)
        player->maySendGroups |= 1u << group;
    else
        player->maySendGroups &= ~(1u << group);
}

// Decides what is accepted from this player: its state updates, script calls and instantiations in
// a disabled group are dropped on arrival.
void NetworkManager::SetReceivingGroupEnabled(int playerIndex, int group, bool enabled)
{
    PlayerTable* player = GetPlayerEntry(playerIndex);
    if (player == nullptr)
    {
        ErrorString("SetReceivingEnabled failed because the player is not connected.");
        return;
    }
    if (!ValidGroup(group))
        return;
    if (enabled)
        player->mayReceiveGroups |= 1u << group;
    else
        player->mayReceiveGroups &= ~(1u << group);
}

bool NetworkManager::MaySend(int group) const
{
    return ValidGroup(group) && (m_SendingEnabled & (1u << group)) != 0;
}

// An address that is not in the table counts as "may not", with a log line, since sends to a
// player who has just left can happen.
bool NetworkManager::MaySendToPlayer(const SystemAddress& address, int group) const
{
    for (const PlayerTable& player : m_Players)
        if (player.playerAddress == address)
            return ValidGroup(group) && (player.maySendGroups & (1u << group)) != 0;
    NetworkInfo(nullptr, "NetworkPlayer instance not found for address %s, probably not connected", address.ToString().c_str());
    return false;
}

// False for strangers as well as for disabled groups. The receiving functions count on this to
// refuse senders that are not players.
bool NetworkManager::MayReceiveFromPlayer(const SystemAddress& address, int group) const
{
    for (const PlayerTable& player : m_Players)
        if (player.playerAddress == address)
            return ValidGroup(group) && (player.mayReceiveGroups & (1u << group)) != 0;
    return false;
}

// The pointer leads into the player vector and holds only until the table changes, so do not keep
// it across anything that may run scripts.
PlayerTable* NetworkManager::GetPlayerEntry(int playerIndex)
{
    for (PlayerTable& player : m_Players)
        if (player.playerIndex == playerIndex)
            return &player;
    return nullptr;
}

PlayerTable* NetworkManager::GetPlayerEntry(const SystemAddress& address)
{
    for (PlayerTable& player : m_Players)
        if (player.playerAddress == address)
            return &player;
    return nullptr;
}

// -1 stands for "not a player"; callers use it to refuse a sender or to mark one as unknown.
int NetworkManager::GetIndexFromSystemAddress(const SystemAddress& address) const
{
    for (const PlayerTable& player : m_Players)
        if (player.playerAddress == address)
            return player.playerIndex;
    return -1;
}

SystemAddress NetworkManager::GetSystemAddressFromIndex(int playerIndex) const
{
    for (const PlayerTable& player : m_Players)
        if (player.playerIndex == playerIndex)
            return player.playerAddress;
    return UNASSIGNED_SYSTEM_ADDRESS;
}

// Refills the stock before it is empty. The server helps itself on the spot, but a client must
// wait for an answer over the network, which is why the minimum should cover the IDs needed during
// a round trip.
NetworkViewID NetworkManager::AllocateViewID()
{
    const int batches = m_NetworkViewIDAllocator.ShouldRequestMoreBatches();
    if (batches > 0 && IsServer())
    {
        for (int i = 0; i < batches; i++)
            m_NetworkViewIDAllocator.FeedAvailableBatchOnServer(m_NetworkViewIDAllocator.AllocateBatch(m_PlayerID));
    }
    else if (batches > 0)
    {
        // A failed request changes nothing, and the next one would fail the
        // same way: the requests stop at the first.
        for (int i = 0; i < batches; i++)
        {
            if (!IsPeerActive() ||
                !m_Peer->RPC("__RPCRequestViewIDBatch", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress, false, nullptr))
            {
                ErrorString("Failed to request view id batch");
                break;
            }
            // Counted as soon as the request is out, so that further allocations before the answer
            // do not ask for the same batches again.
            m_NetworkViewIDAllocator.AddRequestedBatches(1);
        }
    }
    // A client whose stock has run dry gets the unassigned ID here, even with a request under way.
    const NetworkViewID id = m_NetworkViewIDAllocator.AllocateViewID();
    if (id == NetworkViewID::GetUnassigned())
        ErrorString("Failed to allocate view id because no NetworkView's were available to allocate from. You should increase the "
                    "minimum client NetworkViewID count.");
    NetworkInfo(nullptr, "Allocating view ID %s.\n", id.ToString().c_str());
    return id;
}

// Searches the synchronised views first and then the others, one by one. A miss is logged here
// already, so a null result needs no second error to be noticed.
NetworkView* NetworkManager::ViewIDToNetworkView(const NetworkViewID& id)
{
    for (NetworkViewList::iterator i = m_Sources.begin(); i != m_Sources.end(); ++i)
        if ((**i).GetViewID() == id)
            return &**i;
    for (NetworkViewList::iterator i = m_NonSyncSources.begin(); i != m_NonSyncSources.end(); ++i)
        if ((**i).GetViewID() == id)
            return &**i;
    ErrorStringMsg("View ID %s not found during lookup. Strange behaviour may occur", id.ToString().c_str());
    return nullptr;
}

NetworkViewID NetworkManager::NetworkViewToViewID(const NetworkView* view) const
{
    return view != nullptr ? view->GetViewID() : NetworkViewID::GetUnassigned();
}

NetworkViewID NetworkManager::AllocateSceneViewID()
{
    // One above the highest ID in use: with 1, 2 and 7 taken it gives 8, leaving the gap alone.
    // Without scene views it gives 1, since ValidateSceneViewID treats 0 as invalid.
    uint32_t highest = 0;
    for (NetworkViewList::iterator i = m_AllSources.begin(); i != m_AllSources.end(); ++i)
    {
        const NetworkViewID& id = (**i).GetViewID();
        if (id.IsSceneID() && id.GetIDValue() > highest)
            highest = id.GetIDValue();
    }
    NetworkViewID id;
    id.SetSceneID(highest + 1);
    return id;
}

// Valid means a scene ID other than 0 that no other view holds. When two views share one, the view
// being checked gets the new ID and the other keeps its own.
void NetworkManager::ValidateSceneViewID(NetworkView& view, const NetworkViewID& id)
{
    bool valid = id.IsSceneID() && id.GetIDValue() != 0;
    for (NetworkViewList* list : {&m_Sources, &m_NonSyncSources})
        for (NetworkViewList::iterator i = list->begin(); valid && i != list->end(); ++i)
            if (&**i != &view && (**i).GetViewID() == id)
                valid = false;
    if (valid)
        return;
    DebugStringToFile(Format("Fixing invalid scene view ID %s", id.ToString().c_str()).c_str(), 0, __FILE__, __LINE__, kLog,
                      GetObjectInstanceID(&view));
    view.SetViewID(AllocateSceneViewID());
}

bool NetworkManager::WasViewIdAllocatedByMe(const NetworkViewID& id) const
{
    return m_NetworkViewIDAllocator.FindOwner(id) == m_PlayerID;
}

bool NetworkManager::WasViewIdAllocatedByPlayer(const NetworkViewID& id, int playerIndex) const
{
    return m_NetworkViewIDAllocator.FindOwner(id) == playerIndex;
}

int NetworkManager::GetNetworkViewIDOwner(const NetworkViewID& id) const
{
    return m_NetworkViewIDAllocator.FindOwner(id);
}

void NetworkManager::SetMinimumAllocatableViewIDs(int minimum)
{
    // Kept here as well because the allocator is cleared with this value at the start of every
    // session.
    m_MinimumViewIDs = minimum;
    m_NetworkViewIDAllocator.SetMinimumAvailableViewIDs(minimum);
}

namespace
{
    // Travels in the component index's byte to say that the prefab itself was meant, so 255 cannot
    // stand for a component.
    const uint8_t kWholeGameObject = 255;
    // The fewest bits a view ID takes on the wire (its short form).
    const size_t kMinimumViewIDBits = 16;

    // The network views of a hierarchy, depth first: a game object's in
    // component order, then its children's in order.
    void CollectViews(GameObject& gameObject, std::vector<NetworkView*>& views)
    {
        // This order is part of the protocol: the sender pairs IDs with the prefab's views and
        // each receiver with its clone's views, by position alone. A different order on one side
        // would give IDs to the wrong views.
        for (int i = 0; i < gameObject.GetComponentCount(); i++)
        {
            Korvi::Component* component = gameObject.GetComponentPtrAtIndex(i);
            if (component != nullptr && component->IsDerivedFrom(NetworkView::GetClassIDStatic()))
                views.push_back(static_cast<NetworkView*>(component));
        }
        Transform* transform = gameObject.QueryComponentTransform();
        for (int i = 0; transform != nullptr && i < transform->GetChildrenCount(); i++)
            if (GameObject* child = transform->GetChild(i).GetGameObjectPtr())
                CollectViews(*child, views);
    }
}

// Describes the new object in a payload, sends that to the others and then builds the local object
// from the same payload, so all of them are made by the same code.
Object* NetworkManager::Instantiate(Object& prefab, const Vector3f& position, const Quaternionf& rotation, int group)
{
    if (m_PeerType == kDisconnected)
    {
        ErrorStringObject("Failed Network.Instantiate because we are not connected.", &prefab);
        return nullptr;
    }
    GameObject* gameObject = nullptr;
    uint8_t componentIndex = kWholeGameObject;
    if (prefab.IsDerivedFrom(kGameObjectClassID))
        gameObject = static_cast<GameObject*>(&prefab);
    else if (prefab.IsDerivedFrom(kComponentClassID))
    {
        // A component stands for its game object: the whole object is cloned everywhere, and the
        // index lets each side return the matching component.
        Korvi::Component& component = static_cast<Korvi::Component&>(prefab);
        gameObject = component.GetGameObjectPtr();
        if (gameObject != nullptr)
            componentIndex = static_cast<uint8_t>(gameObject->GetComponentIndex(&component));
    }
    if (gameObject == nullptr)
    {
        ErrorStringObject(Format("The prefab '%s' reference must be a component or game object.", prefab.GetName()).c_str(), &prefab);
        return nullptr;
    }
    // Instance IDs differ between machines, so the prefab is named by its asset GUID, which only
    // registered prefabs have.
    const KorviGUID asset = GetPrefabAsset(gameObject);
    if (asset == KorviGUID())
    {
        ErrorStringObject(Format("The object %s must be a prefab in the project view.", gameObject->GetName()).c_str(), &prefab);
        return nullptr;
    }
    // Counted on the prefab, because the IDs have to be in the message before any clone exists.
    std::vector<NetworkView*> views;
    CollectViews(*gameObject, views);
    std::vector<NetworkViewID> ids;
    for (size_t i = 0; i < views.size(); i++)
        ids.push_back(AllocateViewID());
    RakNet::BitStream payload;
    // The layout is group, four GUID words, component index, position, rotation as x, y, z, w, ID
    // count and IDs. InstantiateFromPayload reads it from the GUID on; the group is taken off by
    // its callers.
    payload.Write(static_cast<uint32_t>(group));
    for (int i = 0; i < 4; i++)
        payload.Write(asset.data[i]);
    payload.Write(componentIndex);
    for (int i = 0; i < 3; i++)
        payload.Write(position[i]);
    payload.Write(rotation.x);
    payload.Write(rotation.y);
    payload.Write(rotation.z);
    payload.Write(rotation.w);
    payload.Write(static_cast<uint32_t>(ids.size()));
    for (const NetworkViewID& id : ids)
        id.Write(payload);
    // Mode 6 is 4 + 2: buffered for players who join later, and meant for everyone but the sender,
    // who makes the object below. The first view ID is the key by which RemoveRPCs can find the
    // buffered call.
    PerformRPC("__RPCNetworkInstantiate", 6, payload, ids.empty() ? NetworkViewID::GetUnassigned() : ids.front(), static_cast<uint32_t>(group));
    // Back to the start and past the group, to the place where a receiver's stream stands when it
    // calls the same function.
    payload.ResetReadPointer();
    uint32_t readGroup = 0;
    payload.Read(readGroup);
    return InstantiateFromPayload(payload, GetPlayerAddress(), RakNet::GetTime());
}

// Builds the object that a payload describes, for the local player and for remote ones. Everything
// in it may come from another machine, so each part is checked before it is used.
Object* NetworkManager::InstantiateFromPayload(RakNet::BitStream& stream, const SystemAddress& sender, RakNet::Time timestamp,
                                               NetworkViewID* firstViewID)
{
    PROFILER_AUTO(gNetworkInstantiateMarker, nullptr);
    KorviGUID asset;
    uint8_t componentIndex = 0;
    Vector3f position;
    Quaternionf rotation;
    uint32_t count = 0;
    bool whole = true;
    for (int i = 0; i < 4; i++)
        whole = whole && stream.Read(asset.data[i]);
    whole = whole && stream.Read(componentIndex) && stream.Read(position.x) && stream.Read(position.y) && stream.Read(position.z) &&
            stream.Read(rotation.x) && stream.Read(rotation.y) && stream.Read(rotation.z) && stream.Read(rotation.w) && stream.Read(count);
    // The count is the sender's: no more IDs than the message can hold.
    whole = whole && static_cast<uint64_t>(count) * kMinimumViewIDBits <= stream.GetNumberOfUnreadBits();
    // Sized only after the count has passed the check; a bad message gets an empty list and no
    // large allocation.
    std::vector<NetworkViewID> ids(whole ? count : 0);
    for (size_t i = 0; whole && i < ids.size(); i++)
        whole = ids[i].Read(stream);
    if (!whole)
    {
        ErrorStringMsg("Unhandled message %d from %s", ID_RPC, sender.ToString().c_str());
        return nullptr;
    }
    // Given out before the prefab is looked up, so a server that cannot make the object itself
    // still buffers the call under the right ID.
    if (firstViewID != nullptr && !ids.empty())
        *firstViewID = ids.front();
    AssetToPrefab::const_iterator found = m_AssetToPrefab.find(asset);
    GameObject* prefab = found != m_AssetToPrefab.end() ? static_cast<GameObject*>(found->second) : nullptr;
    if (found == m_AssetToPrefab.end())
    {
        ErrorString("Network.Instantiate on the receiving client failed because the asset couldn't be found in the project");
        return nullptr;
    }
    if (prefab == nullptr)
    {
        ErrorString("Network.Instantiate sent component but found asset is not a prefab.");
        return nullptr;
    }
    Object* source = prefab;
    if (componentIndex != kWholeGameObject)
    {
        // The index comes from the sender: a prefab with 3 components accepts 0 to 2.
        if (componentIndex >= prefab->GetComponentCount())
        {
            ErrorString("Network.Instantiate component index is out of bounds.");
            return nullptr;
        }
        source = prefab->GetComponentPtrAtIndex(componentIndex);
    }
    TempRemapTable table;
    // The clones are made without being woken; the table remembers them for the call that does so
    // below.
    Object* clone = source != nullptr ? InstantiateObject(*source, nullptr, position, rotation, table) : nullptr;
    if (clone == nullptr)
        return nullptr;
    GameObject* root = clone->IsDerivedFrom(kGameObjectClassID) ? static_cast<GameObject*>(clone) : static_cast<Korvi::Component*>(clone)->GetGameObjectPtr();
    std::vector<NetworkView*> views;
    if (root != nullptr)
        CollectViews(*root, views);
    if (views.size() != ids.size())
        ErrorString("Network.Instantiate received non-matching number of view id's as contained in prefab");
    // On a mismatch as many as possible are still paired: with 3 views and 2 IDs the third view
    // keeps the ID it was cloned with.
    for (size_t i = 0; i < views.size() && i < ids.size(); i++)
        views[i]->SetViewID(ids[i]);
    // Only after the IDs are set, so that scripts and views waking up already see the object's
    // network identity.
    AwakeAndActivateClonedObjects(table);
    if (root != nullptr)
    {
        NetworkMessageInfo info;
        info.timestamp = static_cast<double>(timestamp) / 1000.0;
        info.sender = GetIndexFromSystemAddress(sender);
        // Comes last, when the object is awake and able to take the message.
        NetworkView::NetworkInstantiated(*root, info);
    }
    return clone;
}

// Makes the object here, then relays and buffers the call if this is the server.
void NetworkManager::ReceiveNetworkInstantiate(const RPCParameters& call)
{
    RakNet::BitStream stream;
    if (call.input != nullptr && call.numberOfBitsOfData > 0)
        stream.WriteBits(call.input, call.numberOfBitsOfData, false);
    uint32_t group = 0;
    if (!stream.Read(group))
    {
        ErrorStringMsg("Unhandled message %d from %s", ID_RPC, call.sender.ToString().c_str());
        return;
    }
    // An unknown sender is refused here too, before anything has been created.
    if (!MayReceiveFromPlayer(call.sender, static_cast<int>(group)))
    {
        NetworkInfo(nullptr, "Network.Instantiate was ignored since the group of the network view is disabled.");
        return;
    }
    // Buffered under its first view ID, as this player's own instantiations
    // are: removing the RPCs of that view (before Network.Destroy) takes it
    // out of the buffer, and later players do not make the object again.
    NetworkViewID first = NetworkViewID::GetUnassigned();
    InstantiateFromPayload(stream, call.sender, call.remoteTimestamp, &first);
    // Rewound to the group, because the other players need the payload whole. The relay happens
    // even if the object could not be made here.
    stream.ResetReadPointer();
    PeformRPCRelayAll("__RPCNetworkInstantiate", 6, first, group, call.remoteTimestamp, call.sender, stream);
}

// Destroys the object here and tells the others. A client tells only its server, which passes it
// on from ReceiveNetworkDestroy.
void NetworkManager::DestroyDelayed(const NetworkViewID& viewID)
{
    if (m_DebugLevel > 0)
        LogStringMsg("Destroying object with view ID '%s'", viewID.ToString().c_str());
    NetworkView* view = ViewIDToNetworkView(viewID);
    if (view == nullptr)
    {
        ErrorString("Couldn't destroy object because the associate network view was not found");
        return;
    }
    // Read before the object is destroyed, as the view goes with it.
    const uint32_t group = view->GetGroup();
    Scripting::DestroyObjectFromScripting(view->GetGameObjectPtr(), 0.0f);
    // A stream shared between calls, so it must be emptied of its last contents first.
    m_Stream.Reset();
    viewID.Write(m_Stream);
    if (IsClient())
    {
        if (const PlayerTable* server = GetPlayerEntry(m_ServerAddress))
            PerformRPCSpecificTarget("__RPCNetworkDestroy", *server, m_Stream, group);
    }
    else
        BroadcastRPC("__RPCNetworkDestroy", m_Stream, HIGH_PRIORITY, UNASSIGNED_SYSTEM_ADDRESS, RakNet::GetTime(), group);
}

void NetworkManager::DestroyPlayerObjects(int playerIndex)
{
    if (IsClient() && playerIndex != m_PlayerID)
    {
        ErrorStringMsg("A client can only destroy his own player objects, %d is a remote player", playerIndex);
        return;
    }
    NetworkInfo(nullptr, "Destroying objects belonging to player %d", playerIndex);
    // The IDs are gathered first, because destroying objects can take views out of the very lists
    // being walked.
    std::vector<NetworkViewID> owned;
    for (NetworkViewList* list : {&m_Sources, &m_NonSyncSources})
        for (NetworkViewList::iterator i = list->begin(); i != list->end(); ++i)
            if (WasViewIdAllocatedByPlayer((**i).GetViewID(), playerIndex))
                owned.push_back((**i).GetViewID());
    for (const NetworkViewID& id : owned)
        DestroyDelayed(id);
    if (owned.empty())
        LogStringMsg("No objects for the given player ID were deleted %d", playerIndex);
}

// On a client this only sends the request, as the buffer that counts is the server's. On the
// server a call goes when group, view and sender all match.
void NetworkManager::RemoveRPCs(int playerIndex, const NetworkViewID& viewID, uint32_t groupMask)
{
    if (IsClient())
    {
        RakNet::BitStream command;
        command.Write(static_cast<uint8_t>(kRemoveRPCs));
        command.Write(static_cast<int32_t>(playerIndex));
        viewID.Write(command);
        command.Write(groupMask);
        if (SendToPlayer(m_ServerAddress, command))
            NetworkInfo(nullptr, "Sent remove RPCs player command to server");
        else
            ErrorString("Failed to send remove RPCs command to network");
        return;
    }
    int removed = 0;
    // Advances only when nothing was erased, since erasing moves the next message into the current
    // place.
    for (size_t i = 0; i < m_RPCBuffer.size();)
    {
        RPCMsg* message = m_RPCBuffer[i];
        const bool groupMatches = message->group < 32 && (groupMask & (1u << message->group)) != 0;
        // The unassigned view ID and player -1 are wildcards. Player 2 with the unassigned ID and
        // a full mask, for instance, removes everything player 2 has buffered in groups 0 to 31.
        const bool viewMatches = viewID == NetworkViewID::GetUnassigned() || message->viewID == viewID;
        const bool senderMatches = playerIndex == -1 || message->sender == playerIndex;
        if (groupMatches && viewMatches && senderMatches)
        {
            NetworkInfo(nullptr, "RPC %s with %s, player ID %d and group %d, removed from RPC buffer.", message->name.c_str(),
                        message->viewID.ToString().c_str(), message->sender, static_cast<int>(message->group));
            delete message;
            m_RPCBuffer.erase(m_RPCBuffer.begin() + static_cast<long>(i));
            removed++;
        }
        else
            i++;
    }
    NetworkInfo(nullptr, "%d RPC function were removed with RemoveRPC", removed);
}

void NetworkManager::PingWrapper(Ping* ping)
{
    // Taken for the new thread before it starts. The thread is detached and can outlive the
    // caller's own reference.
    ping->Retain();
    std::thread(RunPing, ping).detach();
}

namespace
{
    // The script RPC names so far, for managers made later.
    std::vector<std::string>& ScriptRPCNames()
    {
        static std::vector<std::string> s_Names;
        return s_Names;
    }

    // A mode has three bits: 4 for buffered, and the lower two for the audience. Mode 6 is
    // therefore buffered with audience 2, and mode 3 is a call for one player.
    const int kRPCBufferedBit = 4;
    const int kRPCAudienceBits = 3;
    const int kRPCModeTarget = 3;

    // The payload of a call as the function received it.
    void ReadPayload(const RPCParameters& call, RakNet::BitStream& stream)
    {
        // The bits are copied as they lie in the stream, not right-aligned, which matters when the
        // last byte is only partly used.
        if (call.input != nullptr && call.numberOfBitsOfData > 0)
            stream.WriteBits(call.input, call.numberOfBitsOfData, false);
    }
}

// Reaches the peers that exist now and, through the list of names, those made later. A repeated
// name is kept once.
void NetworkManager::RegisterRPC(const char* name)
{
    if (name == nullptr)
        return;
    std::vector<std::string>& names = ScriptRPCNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    for (const auto& entry : ManagersByPeer())
        entry.first->RegisterAsRemoteProcedureCall(name, &NetworkManager::RPCScriptCall);
}

void NetworkManager::RegisterKnownRPCs()
{
    for (const std::string& name : ScriptRPCNames())
        m_Peer->RegisterAsRemoteProcedureCall(name.c_str(), &NetworkManager::RPCScriptCall);
}

bool NetworkManager::SendRPC(const char* name, const RakNet::BitStream& stream, PacketPriority priority, const PlayerTable& player,
                             RakNet::Time timestamp)
{
    if (!IsPeerActive())
        return false;
    // A relayed player has no connection of its own here. The call goes to the proxy, with the
    // player's address telling it where to deliver.
    if (player.relayed)
        return m_Peer->RPC(kRelayToClient, &player.playerAddress, name, &stream, priority, RELIABLE_ORDERED, 0, m_ProxyAddress, &timestamp);
    return m_Peer->RPC(name, &stream, priority, RELIABLE_ORDERED, 0, player.playerAddress, false, &timestamp);
}

// On a client the call goes to the server whatever its mode; the server then decides from the mode
// who else gets it and whether to buffer it.
void NetworkManager::PerformRPC(const std::string& name, int mode, RakNet::BitStream& stream, const NetworkViewID& viewID, uint32_t group)
{
    const RakNet::Time now = RakNet::GetTime();
    if (IsClient())
    {
        if (m_UseProxy && GetPlayerEntry(m_ServerAddress) != nullptr && MaySendToPlayer(m_ServerAddress, static_cast<int>(group)))
        {
            NetworkLog(nullptr, "Performing proxied RPC '%s' to server %s", name.c_str(), m_ServerAddress.ToString().c_str());
            if (!IsPeerActive() ||
                !m_Peer->RPC(kRelayToServer, nullptr, name.c_str(), &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, &now))
                ErrorStringMsg("Couldn't send proxied RPC function '%s' to proxy server\n", name.c_str());
        }
        else if (!IsPeerActive() || !m_Peer->RPC(name.c_str(), &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress, false, &now))
            ErrorStringMsg("Couldn't send RPC function '%s' to server\n", name.c_str());
        return;
    }
    // A server sends to every player whatever the audience: mode all has
    // already run here, and mode server means the server itself.
    BroadcastRPC(name.c_str(), stream, HIGH_PRIORITY, UNASSIGNED_SYSTEM_ADDRESS, now, group);
    NetworkInfo(nullptr, "Sent RPC call '%s' to all connected clients\n", name.c_str());
    // Buffered under the server's own player ID. For calls that clients make, PeformRPCRelayAll
    // does the same under theirs.
    if ((mode & kRPCBufferedBit) != 0)
        AddRPC(name, m_PlayerID, viewID, group, stream);
}

// Excluding the unassigned address excludes nobody, which is how the server sends calls of its
// own. A failed send is logged and the other players still get theirs.
void NetworkManager::BroadcastRPC(const char* name, const RakNet::BitStream& stream, PacketPriority priority, const SystemAddress& excluded,
                                  RakNet::Time timestamp, uint32_t group)
{
    // Walks a copy, so a change to the player table in the middle cannot disturb the loop.
    const std::vector<PlayerTable> players = m_Players;
    for (const PlayerTable& player : players)
    {
        if (player.playerAddress == excluded || player.isDisconnected || !MaySendToPlayer(player.playerAddress, static_cast<int>(group)))
            continue;
        if (!SendRPC(name, stream, priority, player, timestamp))
            ErrorStringMsg(player.relayed ? "Couldn't send RPC function '%s' through proxy\n" : "Couldn't send RPC function '%s'\n", name);
    }
}

void NetworkManager::PerformRPCSpecificTarget(const char* name, const PlayerTable& player, RakNet::BitStream& stream, uint32_t group)
{
    if (!MaySendToPlayer(player.playerAddress, static_cast<int>(group)))
        return;
    const RakNet::Time now = RakNet::GetTime();
    bool sent = false;
    // A client behind a proxy hands the call to the proxy for its server; the player's address is
    // not part of that message.
    if (IsClient() && m_UseProxy)
    {
        NetworkLog(nullptr, "Client sending specific target RPC '%s' to %s", name, player.playerAddress.ToString().c_str());
        sent = IsPeerActive() && m_Peer->RPC(kRelayToServer, nullptr, name, &stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, &now);
    }
    else
    {
        if (player.relayed)
            NetworkLog(nullptr, "Server sending specific target RPC '%s' to %s", name, player.playerAddress.ToString().c_str());
        sent = SendRPC(name, stream, HIGH_PRIORITY, player, now);
    }
    if (!sent)
        ErrorStringMsg("Couldn't send RPC function '%s'\n", name);
}

void NetworkManager::PeformRPCRelayAll(const char* name, int mode, const NetworkViewID& viewID, uint32_t group, RakNet::Time timestamp,
                                       const SystemAddress& sender, RakNet::BitStream& stream)
{
    NetworkLog(nullptr, "Relay RPC - name: %s - mode %d - sender %s", name, mode, sender.ToString().c_str());
    if (!IsServer())
        return;
    // Audiences 1 and 2 both reach everyone but the sender, who has run the call itself if it was
    // meant to. Mode 6 & 3 is 2, so it is relayed; its bit 4 then buffers it too.
    const int audience = mode & kRPCAudienceBits;
    if (audience == 1 || audience == 2)
        BroadcastRPC(name, stream, HIGH_PRIORITY, sender, timestamp, group);
    if ((mode & kRPCBufferedBit) != 0)
        AddRPC(name, GetIndexFromSystemAddress(sender), viewID, group, stream);
}

// Passes a call on to the one player it was meant for. It carries the server's time of relaying,
// and the player sees the server as its sender.
void NetworkManager::PerformRPCRelaySpecific(const char* name, RakNet::BitStream& stream, int playerIndex)
{
    const PlayerTable* player = GetPlayerEntry(playerIndex);
    if (player == nullptr)
    {
        ErrorStringMsg("Couldn't relay RPC call '%s' because the player %d is not connected", name, playerIndex);
        return;
    }
    if (player->relayed)
        NetworkLog(nullptr, "Server sending proxied relay specific target RPC '%s' to %s", name, player->playerAddress.ToString().c_str());
    if (!SendRPC(name, stream, HIGH_PRIORITY, *player, RakNet::GetTime()))
        ErrorStringMsg("Couldn't relay RPC call '%s'", name);
}

void NetworkManager::AddRPC(const std::string& name, int playerIndex, const NetworkViewID& viewID, uint32_t group, const RakNet::BitStream& stream)
{
    RPCMsg* message = new RPCMsg();
    message->name = name;
    message->viewID = viewID;
    message->sender = playerIndex;
    message->group = group;
    // Copies every bit from the start, wherever the stream has been read to, so the caller may go
    // on using or reusing its stream.
    message->stream.WriteBits(stream.GetData(), stream.GetNumberOfBitsUsed(), false);
    m_RPCBuffer.push_back(message);
    NetworkInfo(nullptr, "Added RPC '%s' to buffer.", name.c_str());
}

void NetworkManager::SendRPCBuffer(const PlayerTable& player)
{
    // Replayed oldest first, so an instantiation comes before the calls made on that object. The
    // timestamp is the time of replaying, not of the original call.
    for (RPCMsg* message : m_RPCBuffer)
    {
        if (SendRPC(message->name.c_str(), message->stream, HIGH_PRIORITY, player, RakNet::GetTime()))
            continue;
        ErrorString(player.relayed ? "Couldn't send buffered RPCs to proxied client" : "Couldn't send buffered RPCs to client");
    }
}

// The payload is the view ID, three bits of mode, for mode 3 a relay flag (with the target player
// behind it when set), and then the arguments.
void NetworkManager::ReceiveScriptRPC(const RPCParameters& call)
{
    const char* name = call.functionName != nullptr ? call.functionName : "";
    RakNet::BitStream stream;
    ReadPayload(call, stream);
    NetworkViewID viewID;
    uint8_t mode = 0;
    // The mode is read right-aligned, so its three bits end up as an ordinary number from 0 to 7.
    if (!viewID.Read(stream) || !stream.ReadBits(&mode, 3, true))
    {
        ErrorStringMsg("Unhandled message %d from %s", ID_RPC, call.sender.ToString().c_str());
        return;
    }
    NetworkLog(nullptr, "Received RPC '%s'- mode %d - sender %s", name, mode & kRPCAudienceBits, call.sender.ToString().c_str());
    if (mode == kRPCModeTarget)
    {
        bool relay = false;
        if (!stream.Read(relay))
        {
            ErrorStringMsg("Unhandled message %d from %s", ID_RPC, call.sender.ToString().c_str());
            return;
        }
        if (relay)
        {
            int32_t target = 0;
            // Only a server relays, and only for one of its players.
            if (!IsServer() || !stream.Read(target) || GetPlayerEntry(call.sender) == nullptr)
            {
                ErrorStringMsg("Unhandled message %d from %s", ID_RPC, call.sender.ToString().c_str());
                return;
            }
            // The call is written anew for the target: same view and mode, but with the relay flag
            // off and the player index left out. The receiver then runs it instead of trying to
            // relay it again.
            RakNet::BitStream relayed;
            viewID.Write(relayed);
            const uint8_t targetMode = kRPCModeTarget;
            relayed.WriteBits(&targetMode, 3, true);
            relayed.Write0();
            const size_t left = stream.GetNumberOfUnreadBits();
            if (left > 0)
            {
                // Whole bytes for the bits that are left: 13 bits need (13 + 7) / 8 = 2.
                std::vector<unsigned char> rest((left + 7) / 8);
                stream.ReadBits(rest.data(), left, false);
                relayed.WriteBits(rest.data(), left, false);
            }
            PerformRPCRelaySpecific(name, relayed, target);
            return;
        }
    }
    // A server without the view stops here, so the call is neither run nor relayed nor buffered.
    NetworkView* view = ViewIDToNetworkView(viewID);
    if (view == nullptr)
    {
        WarningStringMsg("Could't invoke RPC function '%s' because the networkView '%s' doesn't exist", name, viewID.ToString().c_str());
        return;
    }
    if (!MayReceiveFromPlayer(call.sender, static_cast<int>(view->GetGroup())))
    {
        NetworkInfo(view, "RPC %s is ignored since the group of the network view is disabled.", name);
        return;
    }
    // The bits read so far, which is where the arguments begin: 200 used with 150 unread gives 50.
    const size_t arguments = stream.GetNumberOfBitsUsed() - stream.GetNumberOfUnreadBits();
    // Relayed before it is run, because the function may destroy the view or make calls of its
    // own, and those should reach the other players after this one.
    PeformRPCRelayAll(name, mode, viewID, view->GetGroup(), call.remoteTimestamp, call.sender, stream);
    // Back to the first argument, wherever relaying and buffering left the stream.
    stream.SetReadOffset(arguments);
    NetworkMessageInfo info;
    info.timestamp = static_cast<double>(call.remoteTimestamp) / 1000.0;
    info.sender = GetIndexFromSystemAddress(call.sender);
    info.viewID = viewID;
    view->InvokeRPC(name, stream, info);
}

void NetworkManager::ReceiveNetworkDestroy(const RPCParameters& call)
{
    RakNet::BitStream stream;
    ReadPayload(call, stream);
    NetworkViewID viewID;
    if (!viewID.Read(stream))
    {
        ErrorStringMsg("Unhandled message %d from %s", ID_RPC, call.sender.ToString().c_str());
        return;
    }
    NetworkLog(nullptr, "Network destroying view ID '%s'", viewID.ToString().c_str());
    // Stays 0 when the view is not known here. The server still passes the message on, since other
    // players may have the object.
    uint32_t group = 0;
    NetworkView* view = ViewIDToNetworkView(viewID);
    if (view != nullptr)
    {
        group = view->GetGroup();
        Scripting::DestroyObjectFromScripting(view->GetGameObjectPtr(), 0.0f);
    }
    else
        LogStringMsg("Couldn't perform remote Network.Destroy because the network view '%s' could not be located.", viewID.ToString().c_str());
    // The sender is left out: it destroyed its object before it sent the message.
    if (IsServer())
        BroadcastRPC("__RPCNetworkDestroy", stream, HIGH_PRIORITY, call.sender, call.remoteTimestamp, group);
}
