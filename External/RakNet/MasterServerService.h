#pragma once
// An in-process master server on this layer's peer, for tests and tools on
// 127.0.0.1: one table per game type, filled by row updates (76, with the
// three-byte tag 2, 0, 0), emptied by row removals (77) and read by table
// queries (75). A new row is answered with 200 and its u32 identifier; a
// query with 78 and the table, or 79 when no host of that type registered.
//
// Each table has the four columns of the service's own first ("System
// address", "System id", "Last ping response", "Next ping send", as the
// engine skips them), the eight host columns in the order the engine
// registers them, and the registering peer's GUID as text last. Requests
// are outside data: one that does not read whole, or lacks the tag, is
// dropped. The caller pumps it (Update).
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "External/RakNet/DS_Table.h"
#include "External/RakNet/LoopbackServicePeer.h"

class MasterServerService : public LoopbackServicePeer
{
public:
    // Listens on 127.0.0.1:port (0: any free port).
    bool Start(unsigned short port);

    // The last request of each identifier (75, 76, 77) as it arrived.
    std::vector<unsigned char> LastRequest(uint8_t identifier) const;
    int GetRequestCount(uint8_t identifier) const;
    // Null when no host of the type registered.
    const DataStructures::Table* GetTable(const std::string& gameType) const;

private:
    void Handle(const Packet& packet) override;
    bool HandleQuery(const SystemAddress& from, RakNet::BitStream& in);
    bool HandleUpdate(const SystemAddress& from, RakNet::BitStream& in);
    bool HandleRemove(RakNet::BitStream& in);
    DataStructures::Table& TableFor(const std::string& gameType);

    std::map<std::string, DataStructures::Table> m_Tables;
    std::map<uint8_t, std::vector<unsigned char>> m_LastRequests;
    std::map<uint8_t, int> m_RequestCounts;
    uint32_t m_NextRowId = 1;
};
