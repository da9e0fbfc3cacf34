#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const uint16_t kDefaultMasterServerPort = 23466;
    MasterServerInterface* s_MasterServer = nullptr;

    // The master-server events scripts receive.
    enum
    {
        kRegistrationFailedGameType = 0,
        kRegistrationFailedGameName = 1,
        kRegistrationFailedNoServer = 2
    };
}

MasterServerInterface& GetMasterServerInterface()
{
    if (s_MasterServer == nullptr)
        s_MasterServer = new MasterServerInterface();
    return *s_MasterServer;
}

MasterServerInterface* GetMasterServerInterfacePtr()
{
    return s_MasterServer;
}

MasterServerInterface::MasterServerInterface() : m_MasterServerAddress(0, kDefaultMasterServerPort)
{
}

bool MasterServerInterface::ClientConnect()
{
    ResolveAddress(m_MasterServerAddress, GetDefaultNetworkHosts().masterServer.c_str(), "",
                   "Cannot resolve the master server's address, you must be connected to the internet or set the address to "
                   "something accessible to you.");
    // The query peer would start here; there is no transport to start it on.
    GetNetworkManager().SendToAllNetworkViews(kMasterServerConnectionAttemptFailed, kFailedToCreatePeer);
    return false;
}

void MasterServerInterface::QueryHostList(const std::string& gameType)
{
    m_LastQueryTime = time(nullptr);
    if (m_PendingQuery)
        return;
    if (gameType.empty())
    {
        ErrorString("Empty game type given in QueryHostList(), aborting query.");
        return;
    }
    m_GameType = gameType;
    // A query waits for the connection only when one is being made.
    if (ClientConnect())
        m_PendingQuery = true;
}

void MasterServerInterface::RegisterHost(const std::string& gameType, const std::string& gameName, const std::string& comment)
{
    if (m_PendingRegister || m_LastHostUpdateTime >= time(nullptr) - 1)
        return;
    NetworkManager& network = GetNetworkManager();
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
    // A running server registers through the network manager's peer.
    m_GameType = gameType;
    m_GameName = gameName;
    m_Comment = comment;
}

void MasterServerInterface::UnregisterHost()
{
    m_RowID = -1;
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_Registered = false;
}

void MasterServerInterface::Disconnect()
{
}

void MasterServerInterface::ResetHostState()
{
    m_PendingRegister = false;
    m_Registered = false;
}
