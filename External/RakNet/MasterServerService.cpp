/*
 * Keeps tables of registered hosts in memory and answers the database requests that the inherited
 * Update loop passes to Handle. Handle records each request and picks one of three handlers, which
 * decode the fields in exactly the order LightweightDatabaseClient writes them. An update creates
 * its table on demand, a query only looks one up, and a removal drops a table with its last row.
 * Reads and changes happen inside the pump, so the accessors show the state as of the last Update.
 */
#include "External/RakNet/MasterServerService.h"
#include "External/RakNet/LightweightDatabaseClient.h"
#include "External/RakNet/StringCompressor.h"

using DataStructures::Table;

namespace
{
    const uint8_t kRegistrationIdentifier = 200;
    // Paired by index with kHostColumnTypes, so an entry added, moved or removed here needs the
    // same change there. TableFor appends them after four columns, which gives them indexes 4 to
    // 11.
    const char* const kHostColumns[] = {"NAT", "Game name", "Connected players", "Player limit", "Password protected",
                                        "IP address", "Port", "Comment"};
    const Table::ColumnType kHostColumnTypes[] = {Table::NUMERIC, Table::STRING, Table::NUMERIC, Table::NUMERIC,
                                                  Table::NUMERIC, Table::BINARY, Table::NUMERIC, Table::STRING};

    // Leaves the stream at the first field after the shared header. The password text is dropped,
    // but it has to be decoded when its bit is set, since the next field starts right behind it.
    bool ReadTagAndTable(RakNet::BitStream& in, bool tagged, std::string& table)
    {
        if (tagged)
        {
            unsigned char tag[LightweightDatabaseClient::kTagLength] = {};
            if (!in.ReadBytes(tag, sizeof(tag)) || tag[0] != 2 || tag[1] != 0 || tag[2] != 0)
                return false;
        }
        bool password = false;
        std::string ignored;
        return RakNet::StringCompressor::Instance()->DecodeString(&table, LightweightDatabaseClient::kTableNameLimit, &in) &&
               in.Read(password) &&
               (!password || RakNet::StringCompressor::Instance()->DecodeString(&ignored, LightweightDatabaseClient::kPasswordLimit, &in));
    }
}

bool MasterServerService::Start(unsigned short port)
{
    return Listen(port, 32);
}

std::vector<unsigned char> MasterServerService::LastRequest(uint8_t identifier) const
{
    // Looks up with find, as operator[] is not available on a const map and would add an entry for
    // an identifier not yet seen.
    const auto found = m_LastRequests.find(identifier);
    return found != m_LastRequests.end() ? found->second : std::vector<unsigned char>();
}

int MasterServerService::GetRequestCount(uint8_t identifier) const
{
    const auto found = m_RequestCounts.find(identifier);
    return found != m_RequestCounts.end() ? found->second : 0;
}

const Table* MasterServerService::GetTable(const std::string& gameType) const
{
    const auto found = m_Tables.find(gameType);
    // The pointer stays valid while other tables come and go, as map nodes do not move, but it
    // dangles once HandleRemove erases this table.
    return found != m_Tables.end() ? &found->second : nullptr;
}

Table& MasterServerService::TableFor(const std::string& gameType)
{
    Table& table = m_Tables[gameType];
    // No columns means operator[] has just created the table, so the columns are added once. They
    // come to 4 + 8 + 1 = 13, with the GUID at index 12; HandleUpdate relies on this layout.
    if (table.GetColumnCount() == 0)
    {
        table.AddColumn("System address", Table::STRING);
        table.AddColumn("System id", Table::NUMERIC);
        table.AddColumn("Last ping response", Table::NUMERIC);
        table.AddColumn("Next ping send", Table::NUMERIC);
        for (size_t i = 0; i < sizeof(kHostColumns) / sizeof(kHostColumns[0]); i++)
            table.AddColumn(kHostColumns[i], kHostColumnTypes[i]);
        table.AddColumn("GUID", Table::STRING);
    }
    return table;
}

void MasterServerService::Handle(const Packet& packet)
{
    RakNet::BitStream in(packet.data, packet.length);
    uint8_t identifier = 0;
    in.Read(identifier);
    if (identifier != ID_DATABASE_QUERY_REQUEST && identifier != ID_DATABASE_UPDATE_ROW && identifier != ID_DATABASE_REMOVE_ROW)
        return;
    // Recorded before decoding, so requests that a handler then drops are also stored and counted.
    m_LastRequests[identifier].assign(packet.data, packet.data + packet.length);
    m_RequestCounts[identifier]++;
    if (identifier == ID_DATABASE_QUERY_REQUEST)
        HandleQuery(packet.systemAddress, in);
    else if (identifier == ID_DATABASE_UPDATE_ROW)
        HandleUpdate(packet.systemAddress, in);
    else
        HandleRemove(in);
}

bool MasterServerService::HandleQuery(const SystemAddress& from, RakNet::BitStream& in)
{
    std::string name;
    uint8_t columns = 0, filters = 0, rows = 0;
    if (!ReadTagAndTable(in, true, name) || !in.Read(columns))
        return false;
    for (unsigned i = 0; i < columns; i++)
    {
        std::string column;
        if (!RakNet::StringCompressor::Instance()->DecodeString(&column, LightweightDatabaseClient::kQueryColumnNameLimit, &in))
            return false;
    }
    // Row identifiers are skipped at 32 bits each, so 3 of them pass over 96 bits. The reply
    // carries the whole table whatever columns or rows were named.
    if (!in.Read(filters) || filters != 0 || !in.Read(rows) || !in.IgnoreBits(rows * 32u))
        return false;
    RakNet::BitStream reply;
    // GetTable rather than TableFor, so that asking for an unknown type does not create an empty
    // table.
    const Table* table = GetTable(name);
    if (table == nullptr)
        reply.Write(static_cast<uint8_t>(ID_DATABASE_UNKNOWN_TABLE));
    else
    {
        reply.Write(static_cast<uint8_t>(ID_DATABASE_QUERY_REPLY));
        TableSerializer::SerializeTable(*table, &reply);
    }
    return m_Peer->Send(&reply, HIGH_PRIORITY, RELIABLE_ORDERED, 0, from, false);
}

bool MasterServerService::HandleUpdate(const SystemAddress& from, RakNet::BitStream& in)
{
    std::string name;
    uint8_t mode = 0, cells = 0;
    bool hasRowId = false;
    uint32_t rowId = 0;
    // The row identifier is read only when its flag is set, mirroring the client; reading it
    // regardless would shift every later field.
    if (!ReadTagAndTable(in, true, name) || name.empty() || !in.Read(mode) || !in.Read(hasRowId) || (hasRowId && !in.Read(rowId)) ||
        !in.Read(cells))
        return false;
    // The count is one byte, so at most 255 entries are allocated. All are decoded before TableFor
    // runs, so a damaged request changes no table.
    std::vector<DatabaseCellUpdate> updates(cells);
    for (DatabaseCellUpdate& update : updates)
    {
        uint8_t type = 0;
        // The range check precedes the cast and the decoding, both of which depend on the type.
        if (!RakNet::StringCompressor::Instance()->DecodeString(&update.columnName, Table::kColumnNameLimit, &in) || !in.Read(type) ||
            type > Table::BINARY)
            return false;
        update.columnType = static_cast<Table::ColumnType>(type);
        if (!TableSerializer::DeserializeCell(&in, &update.cellValue, update.columnType))
            return false;
    }
    Table& table = TableFor(name);
    // An identifier that matches no row leads to a new row under a fresh number, not the requested
    // one: asking for 50 in a new service yields row 1.
    Table::Row* row = hasRowId ? table.GetRowByID(rowId) : nullptr;
    const bool added = row == nullptr;
    if (added)
    {
        // One counter serves all tables, so the first rows of two different tables get 1 and 2.
        row = &table.AddRow(m_NextRowId++);
        row->cells[0].Set(from.ToString());
        row->cells[table.GetColumnCount() - 1].Set(m_Peer->GetGuidFromSystemAddress(from).ToString());
    }
    for (const DatabaseCellUpdate& update : updates)
    {
        const int column = table.ColumnIndex(update.columnName);
        // Only the host columns can be set by a peer: of 13 columns, indexes 4 to 11 pass, which
        // protects the address and the GUID written above. An unsuitable cell is skipped while the
        // others still apply, and of two cells for one column the later wins.
        if (column >= 4 && column < static_cast<int>(table.GetColumnCount()) - 1 && table.GetColumn(column).columnType == update.columnType)
            row->cells[column] = update.cellValue;
    }
    // Changes to an existing row are not answered. Only a new row needs a reply, as its sender has
    // to learn the identifier for later updates and the removal.
    if (!added)
        return true;
    RakNet::BitStream reply;
    reply.Write(kRegistrationIdentifier);
    reply.Write(row->rowId);
    return m_Peer->Send(&reply, HIGH_PRIORITY, RELIABLE_ORDERED, 0, from, false);
}

bool MasterServerService::HandleRemove(RakNet::BitStream& in)
{
    std::string name;
    uint32_t rowId = 0;
    if (!ReadTagAndTable(in, false, name) || !in.Read(rowId))
        return false;
    auto found = m_Tables.find(name);
    if (found == m_Tables.end())
        return false;
    found->second.RemoveRow(rowId);
    // Dropping the empty table makes the next query for this type answer with unknown table
    // instead of an empty one.
    if (found->second.GetRows().empty())
        m_Tables.erase(found);
    return true;
}
