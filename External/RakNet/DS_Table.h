#pragma once
// The peer layer's table of the lightweight database: named, typed columns
// (numeric, string, binary) and rows of cells under a row identifier, and
// its form on the wire.
//
// The wire form is this layer's own (the kit's table format is not
// reproduced; services of the kit would not read it):
//   8 bits column count, then per column its name (string compressor,
//   limit 64) and its type in 8 bits (0 numeric, 1 string, 2 binary);
//   u32 row count, then per row its u32 identifier and one cell per column.
// A cell is one bit, 1 when empty, and for a non-empty cell its value by
// the column's type: numeric a 64-bit double, string through the string
// compressor (limit 65,535), binary a u32 length and that many bytes
// starting at the next byte boundary. The row-update request writes its
// cells the same way.
//
// Reading checks every count against what is left before allocating, and
// refuses a table of more than kMaxReadCells cells (an empty cell takes
// one bit on the wire but a whole cell in memory, so a large message of
// empty cells would otherwise claim hundreds of times its size); a table
// that does not read whole leaves the output empty.
#include <cstdint>
#include <string>
#include <vector>
#include "External/RakNet/BitStream.h"

namespace DataStructures
{
    class Table
    {
    public:
        enum ColumnType
        {
            NUMERIC = 0,
            STRING = 1,
            BINARY = 2
        };
        enum { kColumnNameLimit = 64, kStringLimit = 65535, kMaxReadCells = 1 << 18 };

        struct Cell
        {
            bool isEmpty = true;
            double i = 0;
            // The text of a string cell, the bytes of a binary one.
            std::string c;

            void Set(double value);
            void Set(const std::string& text);
            void Set(const void* bytes, size_t length);
            void Clear();
            bool operator==(const Cell& other) const { return isEmpty == other.isEmpty && i == other.i && c == other.c; }
            bool operator!=(const Cell& other) const { return !(*this == other); }
        };
        struct ColumnDescriptor
        {
            std::string columnName;
            ColumnType columnType = NUMERIC;
        };
        struct Row
        {
            uint32_t rowId = 0;
            std::vector<Cell> cells;
        };

        // The index of the new column; every row gets an empty cell.
        unsigned AddColumn(const std::string& name, ColumnType type);
        unsigned GetColumnCount() const { return static_cast<unsigned>(m_Columns.size()); }
        const ColumnDescriptor& GetColumn(unsigned index) const { return m_Columns[index]; }
        // -1 when no column has the name.
        int ColumnIndex(const std::string& name) const;
        // A row of empty cells, one per column.
        Row& AddRow(uint32_t rowId);
        Row* GetRowByID(uint32_t rowId);
        bool RemoveRow(uint32_t rowId);
        const std::vector<Row>& GetRows() const { return m_Rows; }
        void Clear();

    private:
        std::vector<ColumnDescriptor> m_Columns;
        std::vector<Row> m_Rows;
    };
}

class TableSerializer
{
public:
    static void SerializeTable(const DataStructures::Table& table, RakNet::BitStream* out);
    static bool DeserializeTable(RakNet::BitStream* in, DataStructures::Table* out);
    static void SerializeCell(RakNet::BitStream* out, const DataStructures::Table::Cell& cell, DataStructures::Table::ColumnType type);
    static bool DeserializeCell(RakNet::BitStream* in, DataStructures::Table::Cell* cell, DataStructures::Table::ColumnType type);
};
