#pragma once
// The peer's client of a lightweight database service (a master server):
// table queries (75), row updates (76) and row removals (77), sent with
// high priority, reliable ordered, on channel 0. The service answers a
// query with 78 and the table (DS_Table.h), an unknown table with 79, a
// wrong password with 80; those are handed up like any message.
//
// Layouts, after the identifier (bit stream: single bits unaligned,
// numbers big-endian, texts through the string compressor with the
// limits given):
//   75: the three-byte tag; the table name (32); a bit, 1 when a password
//       (32) follows; 8 bits column count (0: all), each name (256);
//       8 bits filter count (always 0 here); 8 bits row-identifier count,
//       each a u32.
//   76: the tag; the table name (32); the password bit (and password);
//       8 bits update mode; a bit, 1 when a u32 row identifier follows;
//       8 bits cell count, each its column name (64), its type in 8 bits
//       and the cell as DS_Table.h writes it.
//   77: the table name (32); the password bit (and password); u32 row
//       identifier (no tag).
// The tag is the addition master servers of this engine expect before the
// table name of a query or update.
#include <cstdint>
#include <string>
#include "External/RakNet/DS_Table.h"
#include "External/RakNet/RakPeerInterface.h"

struct DatabaseCellUpdate
{
    std::string columnName;
    DataStructures::Table::ColumnType columnType = DataStructures::Table::NUMERIC;
    DataStructures::Table::Cell cellValue;
};

enum RowUpdateMode
{
    RUM_UPDATE_EXISTING_ROW = 0,
    RUM_UPDATE_OR_ADD_ROW = 1,
    RUM_ADD_NEW_ROW = 2
};

enum
{
    ID_DATABASE_QUERY_REQUEST = 75,
    ID_DATABASE_UPDATE_ROW = 76,
    ID_DATABASE_REMOVE_ROW = 77
};

class LightweightDatabaseClient : public PluginInterface
{
public:
    enum { kTableNameLimit = 32, kPasswordLimit = 32, kQueryColumnNameLimit = 256, kTagLength = 3 };

    void OnAttach(RakPeerInterface* peer) override { m_Peer = peer; }
    void OnDetach(RakPeerInterface*) override { m_Peer = nullptr; }
    bool IsAttached() const { return m_Peer != nullptr; }
    RakPeerInterface* GetPeer() const { return m_Peer; }

    // Each false when not attached or the send failed. A null or empty
    // password sends none.
    bool QueryTable(const unsigned char tag[kTagLength], const char* tableName, const char* queryPassword, const char** columnSubset,
                    unsigned char numColumnSubset, const uint32_t* rowIds, unsigned char numRowIDs, const SystemAddress& target,
                    bool broadcast);
    bool UpdateRow(const unsigned char tag[kTagLength], const char* tableName, const char* updatePassword, RowUpdateMode updateMode,
                   bool hasRowId, uint32_t rowId, const DatabaseCellUpdate* cellUpdates, unsigned char numCellUpdates,
                   const SystemAddress& target, bool broadcast);
    bool RemoveRow(const char* tableName, const char* removePassword, uint32_t rowId, const SystemAddress& target, bool broadcast);

private:
    static void WriteTaggedHeader(RakNet::BitStream& out, uint8_t identifier, const unsigned char tag[kTagLength], const char* tableName,
                                  const char* password);
    bool Send(const RakNet::BitStream& message, const SystemAddress& target, bool broadcast);
    RakPeerInterface* m_Peer = nullptr;
};
