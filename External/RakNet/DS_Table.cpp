/*
 * Keeps a table of typed columns and rows in memory and turns it into bits and back. Adding
 * columns or rows keeps one cell per column in each row, which the reader relies on when it fills
 * cells by index. Writer and reader go through the same sequence: columns, row count, then each
 * row's identifier and cells. Cells carry no type of their own on the wire, so both sides must
 * pass the column's type for each one.
 */
#include "External/RakNet/DS_Table.h"
#include "External/RakNet/StringCompressor.h"

namespace DataStructures
{
    void Table::Cell::Set(double value)
    {
        isEmpty = false;
        i = value;
        c.clear();
    }

    void Table::Cell::Set(const std::string& text)
    {
        isEmpty = false;
        i = 0;
        c = text;
    }

    // The length is explicit, so zero bytes inside the data are kept.
    void Table::Cell::Set(const void* bytes, size_t length)
    {
        isEmpty = false;
        i = 0;
        c.assign(static_cast<const char*>(bytes), length);
    }

    void Table::Cell::Clear()
    {
        isEmpty = true;
        i = 0;
        c.clear();
    }

    unsigned Table::AddColumn(const std::string& name, ColumnType type)
    {
        ColumnDescriptor column;
        column.columnName = name;
        column.columnType = type;
        m_Columns.push_back(column);
        // Rows that already exist grow too, so a cell index stays valid for every column.
        for (Row& row : m_Rows)
            row.cells.emplace_back();
        return static_cast<unsigned>(m_Columns.size() - 1);
    }

    int Table::ColumnIndex(const std::string& name) const
    {
        for (size_t i = 0; i < m_Columns.size(); i++)
            if (m_Columns[i].columnName == name)
                return static_cast<int>(i);
        return -1;
    }

    // The reference points into the row vector: adding or removing a row can invalidate it.
    // Identifiers are not checked for duplicates, and the lookup and removal below take the first
    // match.
    Table::Row& Table::AddRow(uint32_t rowId)
    {
        m_Rows.emplace_back();
        m_Rows.back().rowId = rowId;
        m_Rows.back().cells.resize(m_Columns.size());
        return m_Rows.back();
    }

    Table::Row* Table::GetRowByID(uint32_t rowId)
    {
        for (Row& row : m_Rows)
            if (row.rowId == rowId)
                return &row;
        return nullptr;
    }

    bool Table::RemoveRow(uint32_t rowId)
    {
        for (size_t i = 0; i < m_Rows.size(); i++)
            if (m_Rows[i].rowId == rowId)
            {
                m_Rows.erase(m_Rows.begin() + static_cast<long>(i));
                return true;
            }
        return false;
    }

    void Table::Clear()
    {
        m_Columns.clear();
        m_Rows.clear();
    }
}

using DataStructures::Table;

void TableSerializer::SerializeCell(RakNet::BitStream* out, const Table::Cell& cell, Table::ColumnType type)
{
    out->Write(cell.isEmpty);
    if (cell.isEmpty)
        return;
    if (type == Table::NUMERIC)
        out->Write(cell.i);
    else if (type == Table::STRING)
        RakNet::StringCompressor::Instance()->EncodeString(cell.c, Table::kStringLimit, out);
    else
    {
        out->Write(static_cast<uint32_t>(cell.c.size()));
        // Pads with zeros to the next byte boundary: at bit 33, seven are written. The reader
        // works out the same padding from its own offset, so a cell must be read at the same
        // position within a byte as it was written.
        while (out->GetNumberOfBitsUsed() % 8 != 0)
            out->Write0();
        out->WriteBytes(cell.c.data(), cell.c.size());
    }
}

bool TableSerializer::DeserializeCell(RakNet::BitStream* in, Table::Cell* cell, Table::ColumnType type)
{
    cell->Clear();
    bool empty = true;
    if (!in->Read(empty))
        return false;
    if (empty)
        return true;
    if (type == Table::NUMERIC)
    {
        double value = 0;
        if (!in->Read(value))
            return false;
        cell->Set(value);
        return true;
    }
    if (type == Table::STRING)
    {
        std::string text;
        if (!RakNet::StringCompressor::Instance()->DecodeString(&text, Table::kStringLimit, in))
            return false;
        cell->Set(text);
        return true;
    }
    uint32_t length = 0;
    // The outer remainder turns a skip of 8 into 0 when the offset is already on a boundary.
    if (!in->Read(length) || !in->IgnoreBits((8 - in->GetReadOffset() % 8) % 8))
        return false;
    // Widened before multiplying: in 32 bits a length of 0x20000000 times 8 would wrap to 0 and
    // pass. Checking first also means the buffer is never larger than what the stream holds.
    if (static_cast<uint64_t>(length) * 8 > in->GetNumberOfUnreadBits())
        return false;
    std::string bytes(length, '\0');
    if (length != 0 && !in->ReadBytes(&bytes[0], length))
        return false;
    cell->Set(bytes.data(), bytes.size());
    return true;
}

void TableSerializer::SerializeTable(const Table& table, RakNet::BitStream* out)
{
    // The count has to fit in one byte, so columns past the 255th are left out, both here and in
    // every row below.
    const unsigned columns = table.GetColumnCount() < 255 ? table.GetColumnCount() : 255;
    out->Write(static_cast<uint8_t>(columns));
    for (unsigned i = 0; i < columns; i++)
    {
        RakNet::StringCompressor::Instance()->EncodeString(table.GetColumn(i).columnName, Table::kColumnNameLimit, out);
        out->Write(static_cast<uint8_t>(table.GetColumn(i).columnType));
    }
    out->Write(static_cast<uint32_t>(table.GetRows().size()));
    for (const Table::Row& row : table.GetRows())
    {
        out->Write(row.rowId);
        // A row with fewer cells than columns is filled up with empty ones, since the reader
        // expects one per column.
        for (unsigned i = 0; i < columns; i++)
            SerializeCell(out, i < row.cells.size() ? row.cells[i] : Table::Cell(), table.GetColumn(i).columnType);
    }
}

bool TableSerializer::DeserializeTable(RakNet::BitStream* in, Table* out)
{
    out->Clear();
    // Built aside and copied to the output only once everything has been read, so a failure midway
    // leaves the output empty.
    Table table;
    uint8_t columns = 0;
    if (!in->Read(columns))
        return false;
    for (unsigned i = 0; i < columns; i++)
    {
        std::string name;
        uint8_t type = 0;
        if (!RakNet::StringCompressor::Instance()->DecodeString(&name, Table::kColumnNameLimit, in) || !in->Read(type) ||
            type > Table::BINARY)
            return false;
        table.AddColumn(name, static_cast<Table::ColumnType>(type));
    }
    // With 3 columns a row needs at least 35 bits. The cell limit, 262144, allows 1028 rows of 255
    // columns.
    uint32_t rows = 0;
    if (!in->Read(rows))
        return false;
    // Each row takes its identifier and a bit per cell at least: a count
    // the message cannot hold fails before any row is made.
    if (static_cast<uint64_t>(rows) * (32 + columns) > in->GetNumberOfUnreadBits() ||
        static_cast<uint64_t>(rows) * columns > Table::kMaxReadCells)
        return false;
    for (uint32_t r = 0; r < rows; r++)
    {
        uint32_t rowId = 0;
        if (!in->Read(rowId))
            return false;
        Table::Row& row = table.AddRow(rowId);
        for (unsigned i = 0; i < columns; i++)
            if (!DeserializeCell(in, &row.cells[i], table.GetColumn(i).columnType))
                return false;
    }
    *out = table;
    return true;
}
