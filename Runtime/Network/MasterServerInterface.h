#pragma once
// Registers a running server with a master server and fetches the list of
// registered servers (hosts) of a game type for clients. Scripts read and
// write its address, update rate and dedicated-server flag directly.
//
// The master server keeps one table per game type; this manager speaks to
// it through the peer layer's lightweight-database client (queries, row
// updates and removals, with the tag 2, 0, 0 before the table name) and
// three messages of the master server's own (200 the registered row, 201 a
// redirect, 202 a text). Registration and host updates go over the network
// manager's peer, which hands on what arrives from the master server's
// address; queries go over a peer of this manager's own. Everything the
// master server sends is outside data: every read checks what is left.
//
// Class 155, manager-context slot 14; nothing is stored beyond the base
// class. Main thread.
#include <ctime>
#include <string>
#include <vector>
#include "External/RakNet/LightweightDatabaseClient.h"
#include "External/RakNet/RakNetTypes.h"
#include "Runtime/BaseClasses/GameManager.h"

class NetworkManager;
class RakPeerInterface;
struct Packet;

// One host of the list, as the master server reported it.
struct HostData
{
    int useNat = 0;
    std::string gameType;
    std::string gameName;
    int connectedPlayers = 0;
    int playerLimit = 0;
    std::vector<std::string> IP;
    int port = 0;
    bool passwordProtected = false;
    std::string comment;
    std::string guid;
};

class MasterServerInterface : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(MasterServerInterface, GlobalGameManager, 155, false, false)
    DECLARE_OBJECT_SERIALIZE()

public:
    // The events scripts receive in "OnMasterServerEvent".
    enum
    {
        kRegistrationFailedGameType = 0,
        kRegistrationFailedGameName = 1,
        kRegistrationFailedNoServer = 2,
        kRegistrationSucceeded = 3,
        kHostListReceived = 4
    };
    enum { kHostCellCount = 8 };
    // Seconds, as C time() gives them.
    typedef time_t (*Clock)();

    MasterServerInterface(const MemLabelId& label, ObjectCreationMode mode);
    ~MasterServerInterface() override;

    void MainThreadCleanup() override;
    void NetworkUpdate() override;
    void NetworkOnApplicationQuit() override;

    void QueryHostList(const std::string& gameType);
    void QueryHostList() { QueryHostList(m_GameType); }
    // A copy of the last received list.
    std::vector<HostData> PollHostList() const { return m_HostList; }
    void ClearHostList() { m_HostList.clear(); }
    void RegisterHost(const std::string& gameType, const std::string& gameName, const std::string& comment);
    void UnregisterHost();
    void SendHostUpdate();
    void Disconnect();
    void ResetHostState();
    // A message from the master server, from either peer.
    void ProcessPacket(const Packet& packet);

    // Starts the query peer and connects it to the master server; false
    // when it did not start or connect.
    bool ClientConnect();
    // True when the network manager's peer is connected to the master
    // server; else starts connecting it (the registration waits).
    bool CheckServerConnection();
    // Fills the eight host cells; false when every cell already held its value.
    bool PopulateUpdate();

    RakPeerInterface* GetPeer() const { return m_Peer; }
    int GetRowID() const { return m_RowID; }
    bool IsRegistered() const { return m_Registered; }
    bool IsRegistrationPending() const { return m_PendingRegister; }
    bool IsQueryPending() const { return m_PendingQuery; }
    const DatabaseCellUpdate* GetHostCells() const { return m_HostCells; }
    // The network manager this one works with (null: the one of the
    // manager context), and the clock (null: time()).
    void SetNetworkManager(NetworkManager* network) { m_Network = network; }
    void SetClock(Clock clock) { m_Clock = clock; }

    SystemAddress m_MasterServerAddress;
    int m_UpdateRate = 10;
    bool m_IsDedicatedServer = false;

private:
    time_t Now() const { return m_Clock != nullptr ? m_Clock() : time(nullptr); }
    NetworkManager& Network() const;
    void ResolveMasterServerAddress();
    bool IsConnectedToMasterServer(RakPeerInterface* peer) const;
    bool ConnectToMasterServer(RakPeerInterface* peer) const;
    void SendQuery();
    void SendRowUpdate(bool withRowID);
    void ReceiveHostList(const Packet& packet);
    void ReceiveRedirect(const Packet& packet);

    LightweightDatabaseClient m_QueryClient;
    RakPeerInterface* m_Peer = nullptr;
    LightweightDatabaseClient m_RegistrationClient;
    bool m_PendingRegister = false;
    bool m_PendingQuery = false;
    std::string m_GameType;
    std::string m_GameName;
    std::string m_Comment;
    int m_RowID = -1;
    bool m_Registered = false;
    time_t m_LastHostUpdateTime = 0;
    unsigned char m_ProtocolTag[LightweightDatabaseClient::kTagLength] = {2, 0, 0};
    DatabaseCellUpdate m_HostCells[kHostCellCount];
    std::vector<HostData> m_HostList;
    time_t m_LastQueryTime = 0;
    NetworkManager* m_Network = nullptr;
    Clock m_Clock = nullptr;

    friend struct MasterServerInterfaceTestAccess;
};

MasterServerInterface& GetMasterServerInterface();
// The manager of slot 14, or null.
MasterServerInterface* GetMasterServerInterfacePtr();
