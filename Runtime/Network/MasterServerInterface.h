#pragma once
// Registers a running server with a master server and fetches the list of
// registered servers (hosts) of a game type for clients. Scripts read and
// write its address, update rate and dedicated-server flag directly.
//
// Without a transport (see NetworkManager.h) no connection to a master
// server is made: a query reports the failed start of its peer to scripts
// ("OnFailedToConnectToMasterServer" with -2), and registration stops at
// the server that is not running. Main thread.
#include <ctime>
#include <string>
#include <vector>
#include "External/RakNet/RakNetTypes.h"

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

class MasterServerInterface
{
public:
    MasterServerInterface();

    void QueryHostList(const std::string& gameType);
    void QueryHostList() { QueryHostList(m_GameType); }
    // A copy of the last received list.
    std::vector<HostData> PollHostList() const { return m_HostList; }
    void ClearHostList() { m_HostList.clear(); }
    void RegisterHost(const std::string& gameType, const std::string& gameName, const std::string& comment);
    void UnregisterHost();
    void Disconnect();
    void ResetHostState();

    SystemAddress m_MasterServerAddress;
    int m_UpdateRate = 10;
    bool m_IsDedicatedServer = false;

private:
    // Starts the query peer and connects it; false when it did not start.
    bool ClientConnect();

    bool m_PendingRegister = false;
    bool m_PendingQuery = false;
    std::string m_GameType;
    std::string m_GameName;
    std::string m_Comment;
    int m_RowID = -1;
    bool m_Registered = false;
    time_t m_LastHostUpdateTime = 0;
    time_t m_LastQueryTime = 0;
    std::vector<HostData> m_HostList;

    friend struct MasterServerInterfaceTestAccess;
};

MasterServerInterface& GetMasterServerInterface();
// Null until something asked for the interface.
MasterServerInterface* GetMasterServerInterfacePtr();
