/*
 * Serialises each database request into a local bit stream and hands it to the attached peer. The
 * three public calls share the password and send helpers, while the query and the update also
 * share a header that carries the tag. Nothing is remembered between calls, so replies are not
 * matched to requests here. The peer pointer is checked last, in the send helper: a detached
 * client still builds the message, then returns false.
 */
#include "External/RakNet/LightweightDatabaseClient.h"
#include <cstring>
#include "External/RakNet/StringCompressor.h"

namespace
{
    void WritePassword(RakNet::BitStream& out, const char* password)
    {
        // Null and "" are written alike, as one 0 bit with no text after it. The fields that
        // follow therefore start off a byte boundary.
        const bool present = password != nullptr && password[0] != 0;
        out.Write(present);
        if (present)
            RakNet::StringCompressor::Instance()->EncodeString(password, LightweightDatabaseClient::kPasswordLimit, &out);
    }
}

// The identifier, the tag, the table name and the password of a query or
// an update.
void LightweightDatabaseClient::WriteTaggedHeader(RakNet::BitStream& out, uint8_t identifier, const unsigned char tag[kTagLength],
                                                  const char* tableName, const char* password)
{
    out.Write(identifier);
    out.WriteBytes(tag, kTagLength);
    RakNet::StringCompressor::Instance()->EncodeString(tableName, kTableNameLimit, &out);
    WritePassword(out, password);
}

bool LightweightDatabaseClient::Send(const RakNet::BitStream& message, const SystemAddress& target, bool broadcast)
{
    return m_Peer != nullptr && m_Peer->Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, broadcast);
}

bool LightweightDatabaseClient::QueryTable(const unsigned char tag[kTagLength], const char* tableName, const char* queryPassword,
                                           const char** columnSubset, unsigned char numColumnSubset, const uint32_t* rowIds,
                                           unsigned char numRowIDs, const SystemAddress& target, bool broadcast)
{
    RakNet::BitStream out;
    WriteTaggedHeader(out, ID_DATABASE_QUERY_REQUEST, tag, tableName, queryPassword);
    // A null array forces the count to 0, and the loop tests the same pointer, so the count always
    // equals the number of names written.
    out.Write(static_cast<uint8_t>(columnSubset != nullptr ? numColumnSubset : 0));
    for (unsigned i = 0; columnSubset != nullptr && i < numColumnSubset; i++)
        RakNet::StringCompressor::Instance()->EncodeString(columnSubset[i], kQueryColumnNameLimit, &out);
    // Holds the place of the filter count. Without it a reader would take the next byte, say 2 row
    // identifiers, for 2 filters.
    out.Write(static_cast<uint8_t>(0));
    out.Write(static_cast<uint8_t>(rowIds != nullptr ? numRowIDs : 0));
    for (unsigned i = 0; rowIds != nullptr && i < numRowIDs; i++)
        out.Write(rowIds[i]);
    return Send(out, target, broadcast);
}

bool LightweightDatabaseClient::UpdateRow(const unsigned char tag[kTagLength], const char* tableName, const char* updatePassword,
                                          RowUpdateMode updateMode, bool hasRowId, uint32_t rowId, const DatabaseCellUpdate* cellUpdates,
                                          unsigned char numCellUpdates, const SystemAddress& target, bool broadcast)
{
    RakNet::BitStream out;
    WriteTaggedHeader(out, ID_DATABASE_UPDATE_ROW, tag, tableName, updatePassword);
    out.Write(static_cast<uint8_t>(updateMode));
    out.Write(hasRowId);
    // Without the flag, rowId is not sent and its value does not matter.
    if (hasRowId)
        out.Write(rowId);
    out.Write(static_cast<uint8_t>(cellUpdates != nullptr ? numCellUpdates : 0));
    for (unsigned i = 0; cellUpdates != nullptr && i < numCellUpdates; i++)
    {
        RakNet::StringCompressor::Instance()->EncodeString(cellUpdates[i].columnName, DataStructures::Table::kColumnNameLimit, &out);
        // The type goes ahead of the cell because the reader needs it to decode the value.
        out.Write(static_cast<uint8_t>(cellUpdates[i].columnType));
        TableSerializer::SerializeCell(&out, cellUpdates[i].cellValue, cellUpdates[i].columnType);
    }
    return Send(out, target, broadcast);
}

bool LightweightDatabaseClient::RemoveRow(const char* tableName, const char* removePassword, uint32_t rowId, const SystemAddress& target,
                                          bool broadcast)
{
    RakNet::BitStream out;
    // Written by hand instead of through WriteTaggedHeader, because a removal carries no tag.
    out.Write(static_cast<uint8_t>(ID_DATABASE_REMOVE_ROW));
    RakNet::StringCompressor::Instance()->EncodeString(tableName, kTableNameLimit, &out);
    WritePassword(out, removePassword);
    out.Write(rowId);
    return Send(out, target, broadcast);
}
