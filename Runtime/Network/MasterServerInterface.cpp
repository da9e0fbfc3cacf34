/*
 * Announces a game server to a master server and fetches the list of hosts, in steps driven by
 * packets and by NetworkUpdate. RegisterHost and QueryHostList keep their arguments in members;
 * without a connection they start one and set a pending flag, and ProcessPacket repeats the call
 * once the connection is accepted. PopulateUpdate turns the network manager's state into
 * m_HostCells, SendRowUpdate sends them, and a later packet brings the row's identifier for
 * m_RowID. Registering and querying share m_GameType, so either one replaces the other's value.
 * Scripts learn of results and failures through events sent by the network manager.
 */
#include "Runtime/Network/MasterServerInterface.h"
#include <cmath>
#include <cstring>
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

using DataStructures::Table;

namespace
{
    const uint16_t kDefaultMasterServerPort = 23466;
    // Twelve attempts 500 milliseconds apart, so an unreachable master server is reported after
    // roughly six seconds.
    const unsigned kMasterConnectAttempts = 12;
    const unsigned kMasterConnectInterval = 500;
    const int kQueryPeerIdleSeconds = 20;
    const uint8_t kRegistrationIdentifier = 200;
    const uint8_t kRedirectIdentifier = 201;
    const uint8_t kTextIdentifier = 202;
    // The reply's cells this manager reads: the service's own come first.
    enum
    {
        // From here the cells follow the order of kHostColumns, shifted by four: the port is host
        // column 6 and reply cell 10. The GUID comes after them and is not among the eight columns
        // this manager sends. A column added to the host columns moves every reply cell behind it.
        kNATCell = 4,
        kGameNameCell,
        kConnectedPlayersCell,
        kPlayerLimitCell,
        kPasswordCell,
        kIPAddressCell,
        kPortCell,
        kCommentCell,
        kGUIDCell,
        kReplyCellCount
    };
    // The position in this array is what ties a column together: kHostColumnTypes, the cells
    // filled in PopulateUpdate and the reply enum above all rely on the same order.
    const char* const kHostColumns[MasterServerInterface::kHostCellCount] = {
        "NAT", "Game name", "Connected players", "Player limit", "Password protected", "IP address", "Port", "Comment"};
    // Each type must agree with the Set call PopulateUpdate makes for that index: a double for
    // NUMERIC, a string for STRING, and a pointer with a length for BINARY.
    const Table::ColumnType kHostColumnTypes[MasterServerInterface::kHostCellCount] = {
        Table::NUMERIC, Table::STRING, Table::NUMERIC, Table::NUMERIC, Table::NUMERIC, Table::BINARY, Table::NUMERIC, Table::STRING};

    // A number from the master server as an int: what is not a finite
    // value in range reads as 0 (converting it would be undefined).
    int CellInt(const Table::Cell& cell)
    {
        // The range is tested on the double, before the fraction is cut off: 3.9 gives 3, while
        // 2147483647.5 is already above the limit and gives 0. Callers can't tell a real 0 from a
        // rejected value, which is why ReceiveHostList treats port 0 as malformed.
        if (cell.isEmpty || !std::isfinite(cell.i) || cell.i < -2147483648.0 || cell.i > 2147483647.0)
            return 0;
        return static_cast<int>(cell.i);
    }
}

MasterServerInterface& GetMasterServerInterface()
{
    // The one of slot 14; scripts that ask before there is one get one
    // made and put there.
    if (MasterServerInterface* manager = GetMasterServerInterfacePtr())
        return *manager;
    MasterServerInterface* made = static_cast<MasterServerInterface*>(CreateGameManager(MasterServerInterface::GetClassIDStatic()));
    SetManagerPtrInContext(ManagerContext::kMasterServerInterface, made);
    return *made;
}

MasterServerInterface* GetMasterServerInterfacePtr()
{
    return static_cast<MasterServerInterface*>(GetManagerPtrFromContext(ManagerContext::kMasterServerInterface));
}

// The query peer is created here but opens no socket until ClientConnect starts it. The address
// begins as 0 with the default port, which ConnectToMasterServer refuses.
MasterServerInterface::MasterServerInterface(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_MasterServerAddress(0, kDefaultMasterServerPort), m_Peer(RakNetworkFactory::GetRakPeerInterface())
{
    // Names and types are set once for the manager's lifetime; PopulateUpdate later replaces just
    // the values.
    for (int i = 0; i < kHostCellCount; i++)
    {
        m_HostCells[i].columnName = kHostColumns[i];
        m_HostCells[i].columnType = kHostColumnTypes[i];
    }
}

// The registration client is a member plugged into a peer that someone else owns, so it has to be
// unplugged before it is destroyed, or that peer would keep a dangling pointer. The query peer is
// owned here and is destroyed.
MasterServerInterface::~MasterServerInterface()
{
    // The network manager's peer may outlive this manager.
    if (RakPeerInterface* peer = m_RegistrationClient.GetPeer())
        peer->DetachPlugin(&m_RegistrationClient);
    if (m_Peer != nullptr)
        RakNetworkFactory::DestroyRakPeerInterface(m_Peer);
}

// Does the destructor's work earlier, on the main thread. Setting m_Peer to null keeps the
// destructor from destroying the peer a second time, and makes NetworkUpdate, ClientConnect and
// Disconnect return early from then on.
void MasterServerInterface::MainThreadCleanup()
{
    if (RakPeerInterface* peer = m_RegistrationClient.GetPeer())
        peer->DetachPlugin(&m_RegistrationClient);
    if (m_Peer != nullptr)
    {
        RakNetworkFactory::DestroyRakPeerInterface(m_Peer);
        m_Peer = nullptr;
    }
    Super::MainThreadCleanup();
}

template<class TransferFunction>
void MasterServerInterface::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(MasterServerInterface)

void RegisterClass_MasterServerInterface()
{
    RegisterInitializeClassCallback(MasterServerInterface::GetClassIDStatic(), &MasterServerInterface::RegisterClass, nullptr, nullptr,
                                    nullptr);
}

// The manager given to SetNetworkManager wins. Otherwise it is looked up on every call, so no
// pointer to it is kept between calls.
NetworkManager& MasterServerInterface::Network() const
{
    return m_Network != nullptr ? *m_Network : GetNetworkManager();
}

// ClientConnect and CheckServerConnection call this first, so that the address is ready before
// either of them connects to it.
void MasterServerInterface::ResolveMasterServerAddress()
{
    ResolveAddress(m_MasterServerAddress, GetDefaultNetworkHosts().masterServer.c_str(), "",
                   "Cannot resolve the master server's address, you must be connected to the internet or set the address to "
                   "something accessible to you.");
}

// Asks about the current m_MasterServerAddress, so a connection to an earlier address stops
// counting as soon as a redirect or a script changes it. A null peer is simply not connected.
bool MasterServerInterface::IsConnectedToMasterServer(RakPeerInterface* peer) const
{
    return peer != nullptr && peer->IsActive() && peer->IsConnected(m_MasterServerAddress);
}

// The peer must not be null; both callers check that first. True means that the attempt has
// started, not that it succeeded: the outcome arrives later as a packet and is handled in
// ProcessPacket.
bool MasterServerInterface::ConnectToMasterServer(RakPeerInterface* peer) const
{
    // An address of 0 is a default host that was not set (or did not
    // resolve): nothing to connect to.
    if (m_MasterServerAddress.binaryAddress == 0 || m_MasterServerAddress == UNASSIGNED_SYSTEM_ADDRESS)
        return false;
    return peer->Connect(m_MasterServerAddress.ToString(false).c_str(), m_MasterServerAddress.port, nullptr, 0, 0, kMasterConnectAttempts,
                         kMasterConnectInterval);
}

bool MasterServerInterface::ClientConnect()
{
    ResolveMasterServerAddress();
    NetworkManager& network = Network();
    if (m_Peer == nullptr)
        return false;
    // Port 0 lets the system pick any free local port. The peer allows one connection, since the
    // master server is all it ever talks to.
    SocketDescriptor socket(0, "");
    if (!m_Peer->Startup(1, 30, &socket, 1))
    {
        network.SendToAllNetworkViews(kMasterServerConnectionAttemptFailed, kFailedToCreatePeer);
        return false;
    }
    m_Peer->AttachPlugin(&m_QueryClient);
    if (ConnectToMasterServer(m_Peer))
        return true;
    if (m_Peer->NumberOfConnections() >= 1)
        ErrorString("Internal error while connecting to master server. Too many connected peers.");
    else
        ErrorString("Internal error while attempting to connect to master server.");
    network.SendToAllNetworkViews(kMasterServerConnectionAttemptFailed, kIncorrectParameters);
    return false;
}

// False has two meanings: the attempt could not start, which is reported to scripts at once, or it
// is under way and m_PendingRegister is set. Callers stop in both cases; in the second,
// ProcessPacket calls RegisterHost when the connection is accepted.
bool MasterServerInterface::CheckServerConnection()
{
    ResolveMasterServerAddress();
    NetworkManager& network = Network();
    RakPeerInterface* peer = network.GetPeer();
    if (IsConnectedToMasterServer(peer))
        return true;
    if (peer == nullptr || !peer->IsActive() || !ConnectToMasterServer(peer))
    {
        ErrorString("Internal error while attempting to connect to master server\n");
        network.SendToAllNetworkViews(kMasterServerConnectionAttemptFailed, kInternalDirectConnectFailed);
        return false;
    }
    network.NetworkInfo(nullptr, "Attempting to connect to master server at %s:%d", m_MasterServerAddress.ToString(false).c_str(),
                        m_MasterServerAddress.port);
    m_PendingRegister = true;
    return false;
}

void MasterServerInterface::QueryHostList(const std::string& gameType)
{
    // Stamped before any early return, so even a repeated call made while a query is pending
    // restarts the idle time after which NetworkUpdate shuts the query peer down.
    m_LastQueryTime = Now();
    // While a query waits for its connection further calls are dropped, and their game type with
    // them: the first one asked for is the one that gets sent.
    if (m_PendingQuery)
        return;
    if (gameType.empty())
    {
        ErrorString("Empty game type given in QueryHostList(), aborting query.");
        return;
    }
    m_GameType = gameType;
    if (IsConnectedToMasterServer(m_Peer))
        SendQuery();
    else if (ClientConnect())
        m_PendingQuery = true;
}

void MasterServerInterface::SendQuery()
{
    m_QueryClient.QueryTable(m_ProtocolTag, m_GameType.c_str(), nullptr, nullptr, 0, nullptr, 0, m_MasterServerAddress, false);
}

void MasterServerInterface::RegisterHost(const std::string& gameType, const std::string& gameName, const std::string& comment)
{
    // Drops calls that come too soon after the last send. With a send at second 100, a call at 101
    // is ignored (100 >= 100) and one at 102 goes through (100 < 101). A registration already
    // waiting for its connection also blocks new ones.
    if (m_PendingRegister || m_LastHostUpdateTime >= Now() - 1)
        return;
    NetworkManager& network = Network();
    if (gameType.empty())
    {
        ErrorString("Empty game type given during host registration, aborting");
        network.SendToAllNetworkViews(kMasterServerEvent, kRegistrationFailedGameType);
        return;
    }
    if (gameName.empty())
    {
        ErrorString("Empty game name given during host registration, aborting");
        network.SendToAllNetworkViews(kMasterServerEvent, kRegistrationFailedGameName);
        return;
    }
    if (network.GetPort() == 0)
    {
        ErrorString("It's not possible to register a host until it is running.");
        network.SendToAllNetworkViews(kMasterServerEvent, kRegistrationFailedNoServer);
        return;
    }
    // Stored before the connection is checked, because a registration that has to wait is repeated
    // from these members once the connection is accepted.
    m_GameType = gameType;
    m_GameName = gameName;
    m_Comment = comment;
    // Row updates travel through the plugin, so it has to be on the network manager's peer before
    // SendRowUpdate is reached.
    if (network.GetPeer() != nullptr)
        network.GetPeer()->AttachPlugin(&m_RegistrationClient);
    if (!CheckServerConnection())
        return;
    // The result is ignored on purpose of the flow here: a registration is sent even when no cell
    // changed, which a reconnect to the master server depends on.
    PopulateUpdate();
    m_LastHostUpdateTime = Now();
    SendRowUpdate(false);
    network.NetworkLog(nullptr,
                       "Sent host registration to master server, registering a %sNAT assisted game as\n \"%s\", %d, %d, %s, \"%s\"",
                       network.GetUseNat() ? "" : "non-", m_GameName.c_str(), CellInt(m_HostCells[2].cellValue),
                       CellInt(m_HostCells[3].cellValue), network.IsPasswordProtected() ? "password protected" : "not password protected",
                       m_Comment.c_str());
    // Set when the row is sent, not when it is confirmed. The confirmation is the packet that
    // fills m_RowID.
    m_Registered = true;
}

// With withRowID false the master server is not told which row is meant, and the row number passed
// along carries no meaning: while m_RowID is -1 the cast turns it into 4294967295. SendHostUpdate
// therefore passes true only once a row is known.
void MasterServerInterface::SendRowUpdate(bool withRowID)
{
    m_RegistrationClient.UpdateRow(m_ProtocolTag, m_GameType.c_str(), nullptr, RUM_UPDATE_OR_ADD_ROW, withRowID,
                                   static_cast<uint32_t>(m_RowID), m_HostCells, kHostCellCount, m_MasterServerAddress, false);
}

bool MasterServerInterface::PopulateUpdate()
{
    NetworkManager& network = Network();
    // The addresses clients can reach this server at: the one it listens
    // on when that is set, else this machine's.
    char addresses[kMaxIPs][kIPTextLength] = {};
    int count = 0;
    if (!network.GetListenAddress().empty())
    {
        // The buffer starts zeroed and at most kIPTextLength - 1 characters are copied, so the
        // entry stays terminated; a longer address is cut.
        strncpy(addresses[0], network.GetListenAddress().c_str(), kIPTextLength - 1);
        count = 1;
    }
    else
        count = GetIPs(addresses);
    if (count <= 0)
    {
        ErrorString("Could not retrieve internal IP address. Host registration failed.");
        count = 0;
    }
    // Unless the server is dedicated, one is added to both counts for the player on the server
    // itself: 3 connections out of 8 are reported as 4 players with a limit of 9.
    const int extra = m_IsDedicatedServer ? 0 : 1;
    Table::Cell cells[kHostCellCount];
    cells[0].Set(static_cast<double>(network.GetUseNat() ? 1 : 0));
    cells[1].Set(m_GameName);
    cells[2].Set(static_cast<double>(network.GetConnectionCount() + extra));
    cells[3].Set(static_cast<double>(network.GetMaxConnections() + extra));
    cells[4].Set(static_cast<double>(network.IsPasswordProtected() ? 1 : 0));
    // The addresses go out as one block of fixed-size entries, so two of them make 32 bytes.
    // ReceiveHostList cuts such a block apart in the same steps. With no address found the length
    // is 0.
    cells[5].Set(addresses, static_cast<size_t>(count) * kIPTextLength);
    cells[6].Set(static_cast<double>(network.GetPort()));
    cells[7].Set(m_Comment);
    // The new values are built aside and compared first, so that SendHostUpdate can skip sending
    // when nothing differs from the last stored cells.
    bool changed = false;
    for (int i = 0; i < kHostCellCount; i++)
        changed = changed || cells[i] != m_HostCells[i].cellValue;
    if (!changed)
        return false;
    for (int i = 0; i < kHostCellCount; i++)
        m_HostCells[i].cellValue = cells[i];
    return true;
}

void MasterServerInterface::SendHostUpdate()
{
    if (!CheckServerConnection())
        return;
    // Nothing changed means nothing sent, and m_LastHostUpdateTime stays as it was. NetworkUpdate
    // then tries again on its next call instead of waiting a full interval, so a later change goes
    // out promptly.
    if (!PopulateUpdate())
        return;
    m_LastHostUpdateTime = Now();
    NetworkManager& network = Network();
    if (m_RowID != -1)
        network.NetworkInfo(nullptr, "Sent host update to master server with identifier %d", m_RowID);
    else
        network.NetworkInfo(nullptr, "Sent new host update to master server");
    SendRowUpdate(m_RowID != -1);
    m_Registered = true;
}

// Can run when there is no network manager, so it asks for a pointer instead of using Network().
// The row has to be removed before the state below is cleared, since the removal needs both the
// game type and the row number. Afterwards QueryHostList() without an argument has no game type
// left and reports an error.
void MasterServerInterface::UnregisterHost()
{
    NetworkManager* network = m_Network != nullptr ? m_Network : GetNetworkManagerPtr();
    if (network != nullptr)
    {
        RakPeerInterface* peer = network->GetPeer();
        if (IsConnectedToMasterServer(peer) && m_RowID != -1)
            m_RegistrationClient.RemoveRow(m_GameType.c_str(), nullptr, static_cast<uint32_t>(m_RowID), m_MasterServerAddress, false);
        if (network->IsServer() && peer != nullptr)
            peer->DetachPlugin(&m_RegistrationClient);
    }
    m_RowID = -1;
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_Registered = false;
}

// Stops the query peer but keeps the object, so ClientConnect can start it again and attach the
// query client anew. The registration's connection is not touched.
void MasterServerInterface::Disconnect()
{
    if (m_Peer == nullptr)
        return;
    m_Peer->Shutdown(200, 0, LOW_PRIORITY);
    m_Peer->DetachPlugin(&m_QueryClient);
}

// Leaves the names, the game type and m_RowID in place, so a reconnect can register the same host
// again. With m_Registered false, NetworkUpdate sends no timed updates.
void MasterServerInterface::ResetHostState()
{
    m_PendingRegister = false;
    m_Registered = false;
}

void MasterServerInterface::NetworkUpdate()
{
    if (m_Peer == nullptr)
        return;
    const time_t now = Now();
    // An update is due when more than m_UpdateRate seconds have passed: at a rate of 10, a send at
    // second 100 is followed at 111 at the earliest. A rate of 0 or less turns timed updates off.
    if (m_UpdateRate > 0 && m_Registered && now - m_LastHostUpdateTime > m_UpdateRate && m_GameName.size() > 1 && !m_PendingRegister)
        SendHostUpdate();
    // The query peer is closed once it has been unused for more than 20 seconds and no host is
    // registered or waiting to be. The next QueryHostList finds it unconnected and starts it again
    // through ClientConnect.
    if (m_Peer->IsActive() && !m_Registered && !m_PendingRegister && now - m_LastQueryTime > kQueryPeerIdleSeconds)
        m_Peer->Shutdown(50, 0, LOW_PRIORITY);
    // A step may shut the peer down; what it had waiting goes with it.
    while (m_Peer != nullptr && m_Peer->IsActive())
    {
        Packet* packet = m_Peer->Receive();
        if (packet == nullptr)
            break;
        // The packet belongs to the peer and is released right after this call, so handlers have
        // to copy whatever they keep.
        ProcessPacket(*packet);
        m_Peer->DeallocatePacket(packet);
    }
}

// Puts the members back to their starting values for the next run; the rate and the dedicated flag
// repeat the defaults in the header and have to be kept equal to them. The peer is shut down, not
// destroyed, and the times of the last query and update stay.
void MasterServerInterface::NetworkOnApplicationQuit()
{
    if (m_Peer != nullptr)
        m_Peer->Shutdown(100, 0, LOW_PRIORITY);
    m_HostList.clear();
    m_MasterServerAddress = SystemAddress(0, kDefaultMasterServerPort);
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_PendingRegister = false;
    m_PendingQuery = false;
    m_Registered = false;
    m_RowID = -1;
    m_UpdateRate = 10;
    m_IsDedicatedServer = false;
}

// The first byte selects the message. Packets of both peers end up here, so the cases go by the
// pending flags and the network manager's role, not by which peer received the packet.
void MasterServerInterface::ProcessPacket(const Packet& packet)
{
    if (packet.length == 0 || packet.data == nullptr)
        return;
    NetworkManager& network = Network();
    const std::string from = packet.systemAddress.ToString();
    const uint8_t identifier = packet.data[0];
    switch (identifier)
    {
    case ID_CONNECTION_REQUEST_ACCEPTED:
        network.NetworkInfo(nullptr, "Connected to master server at %s", from.c_str());
        if (m_PendingRegister)
        {
            // The flag is cleared before the repeat because RegisterHost returns at once while it
            // is set. The same holds for m_PendingQuery and QueryHostList below.
            m_PendingRegister = false;
            const std::string type = m_GameType, name = m_GameName, comment = m_Comment;
            RegisterHost(type, name, comment);
        }
        if (m_PendingQuery)
        {
            m_PendingQuery = false;
            QueryHostList(m_GameType);
        }
        return;
    case ID_CONNECTION_ATTEMPT_FAILED:
        ErrorStringMsg("Failed to connect to master server at %s", from.c_str());
        network.SendToAllNetworkViews(kMasterServerConnectionAttemptFailed, identifier);
        ResetHostState();
        return;
    case ID_ALREADY_CONNECTED:
        ErrorString("Already connected to the master server, the server probably hasn't cleaned up because of an abrupt disconnection.");
        network.SendToAllNetworkViews(kMasterServerConnectionAttemptFailed, identifier);
        m_PendingQuery = false;
        return;
    case ID_DISCONNECTION_NOTIFICATION:
        network.NetworkInfo(nullptr, "Disconnected from master server");
        network.SendToAllNetworkViews(kDisconnectedFromMasterServer, identifier);
        m_PendingQuery = false;
        return;
    case ID_CONNECTION_LOST:
        // A server registers again without help from scripts: SendHostUpdate finds the connection
        // gone and starts a new one, and the accepted case above then calls RegisterHost, which
        // sends all cells even if none changed. A client is just told.
        if (network.IsServer())
        {
            network.NetworkInfo(nullptr, "Lost connection to master server, reconnecting and resending host info");
            ResetHostState();
            SendHostUpdate();
        }
        else
        {
            ErrorString("Connection with master server lost");
            network.SendToAllNetworkViews(kDisconnectedFromMasterServer, identifier);
            m_PendingQuery = false;
        }
        return;
    case ID_CONNECTION_BANNED:
        ErrorString("Temporarily banned from the master server");
        network.SendToAllNetworkViews(kMasterServerConnectionAttemptFailed, identifier);
        return;
    case ID_DATABASE_QUERY_REPLY:
        ReceiveHostList(packet);
        return;
    case ID_DATABASE_UNKNOWN_TABLE:
        ErrorString("Unkown game type");
        return;
    case ID_DATABASE_INCORRECT_PASSWORD:
        ErrorString("Incorrect master server password");
        return;
    case kRegistrationIdentifier:
    {
        RakNet::BitStream in(packet.data, packet.length);
        uint8_t skipped = 0;
        uint32_t rowID = 0;
        if (!in.Read(skipped) || !in.Read(rowID))
            return;
        network.NetworkInfo(nullptr, "Received identifier %u from master server", rowID);
        network.SendToAllNetworkViews(kMasterServerEvent, kRegistrationSucceeded);
        // Stored as an int and cast back to unsigned when sent, with -1 standing for no row.
        m_RowID = static_cast<int>(rowID);
        return;
    }
    case kRedirectIdentifier:
        ReceiveRedirect(packet);
        return;
    case kTextIdentifier:
    {
        RakNet::BitStream in(packet.data, packet.length);
        uint8_t skipped = 0;
        uint32_t length = 0;
        // The length is the master server's word: a text longer than what
        // arrived is not read.
        if (!in.Read(skipped) || !in.Read(length) || length == 0 || length > in.GetNumberOfUnreadBits() / 8)
            return;
        // Allocated after the length check, so a huge length in a short packet can't cause a huge
        // allocation.
        std::string text(length, '\0');
        if (!in.ReadBytes(&text[0], length))
            return;
        LogStringMsg("Message from master server: %s", text.c_str());
        return;
    }
    default:
        ErrorStringMsg("Unknown message from master server (%s) %d", from.c_str(), identifier);
        return;
    }
}

void MasterServerInterface::ReceiveHostList(const Packet& packet)
{
    Network().NetworkInfo(nullptr, "Incoming host list query response from master server.");
    RakNet::BitStream in(packet.data, packet.length);
    uint8_t skipped = 0;
    Table table;
    // The old list goes before the reply is read, so a reply that can't be read leaves an empty
    // list and sends no event.
    m_HostList.clear();
    if (!in.Read(skipped) || !TableSerializer::DeserializeTable(&in, &table))
        return;
    for (const Table::Row& row : table.GetRows())
    {
        const std::vector<Table::Cell>& cells = row.cells;
        // The size is tested first, which makes every index below valid. A bad row is reported and
        // skipped while the others are kept.
        if (cells.size() < kReplyCellCount || cells[kGameNameCell].isEmpty || cells[kIPAddressCell].isEmpty ||
            cells[kIPAddressCell].c.empty() || CellInt(cells[kPortCell]) == 0 || cells[kGUIDCell].isEmpty || cells[kGUIDCell].c.empty())
        {
            ErrorString("Received malformed data in the host list from the master server\n");
            continue;
        }
        HostData host;
        host.useNat = CellInt(cells[kNATCell]);
        // Taken from the current m_GameType, not from the reply, so it names whatever was last
        // queried or registered.
        host.gameType = m_GameType;
        host.gameName = cells[kGameNameCell].c;
        host.connectedPlayers = CellInt(cells[kConnectedPlayersCell]);
        host.playerLimit = CellInt(cells[kPlayerLimitCell]);
        host.passwordProtected = CellInt(cells[kPasswordCell]) != 0;
        host.port = CellInt(cells[kPortCell]);
        host.comment = cells[kCommentCell].c;
        host.guid = cells[kGUIDCell].c;
        const std::string& addresses = cells[kIPAddressCell].c;
        // A block that is not a whole number of entries yields no address, but the host is still
        // listed with an empty IP. Otherwise reading goes entry by entry and ends early at one
        // that starts with a zero byte: 32 bytes with two filled entries give two addresses.
        if (addresses.size() % kIPTextLength != 0)
            ErrorStringMsg("Malformed data inside IP information packet. Size was %f", static_cast<double>(addresses.size()));
        else
            for (size_t at = 0; at < addresses.size() && addresses[at] != 0; at += kIPTextLength)
                // An entry fills its 16 bytes when it holds no terminator.
                host.IP.push_back(std::string(addresses.data() + at, strnlen(addresses.data() + at, kIPTextLength)));
        m_HostList.push_back(host);
    }
    // Sent even when the list is empty, so scripts can tell an answer without hosts from no answer
    // yet.
    Network().SendToAllNetworkViews(kMasterServerEvent, kHostListReceived);
}

void MasterServerInterface::ReceiveRedirect(const Packet& packet)
{
    RakNet::BitStream in(packet.data, packet.length);
    uint8_t skipped = 0;
    SystemAddress masterServer, facilitator;
    // All fields are read before anything changes, so a packet that is too short has no effect.
    if (!in.Read(skipped) || !in.Read(masterServer) || !in.Read(facilitator))
        return;
    NetworkManager& network = Network();
    // Kept because the member is overwritten below, while the old address is still needed to close
    // that connection.
    const SystemAddress old = m_MasterServerAddress;
    network.SwapFacilitatorID(facilitator);
    network.SetOldMasterServerAddress(old);
    // Must be in place before SendHostUpdate or QueryHostList runs, since their connection checks
    // compare against this address.
    m_MasterServerAddress = masterServer;
    ResetHostState();
    if (network.IsServer())
    {
        if (network.GetPeer() != nullptr)
            network.GetPeer()->CloseConnection(old, true, 0, LOW_PRIORITY);
        network.NetworkInfo(nullptr, "Redirecting master server host updates to %s", masterServer.ToString().c_str());
        network.NetworkInfo(nullptr, "Changing facilitator location to %s", facilitator.ToString().c_str());
        SendHostUpdate();
    }
    else
    {
        network.NetworkInfo(nullptr, "Redirecting master server host list queries to %s", masterServer.ToString().c_str());
        network.NetworkInfo(nullptr, "Changing facilitator location to %s", facilitator.ToString().c_str());
        if (m_Peer != nullptr)
            m_Peer->CloseConnection(old, true, 0, LOW_PRIORITY);
        QueryHostList();
    }
}
