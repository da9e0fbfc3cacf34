#pragma once
// A spatial hash of x-z rectangles: every active agent and obstacle is
// inserted each frame, and neighbour collection asks for the ids near a
// point. Allocates only in init. Cells are kept in 16 bits: rectangles are
// clamped to +-32767 cells (in float, before any conversion), so huge or
// broken coordinates cost at most that and never wrap.
#include <cstdint>

class dtProximityGrid
{
public:
    dtProximityGrid();
    ~dtProximityGrid();

    // capacity is capped at 65535 items; false when memory is short.
    bool init(int capacity);
    void clear();
    void resetCellSize(float width, float depth);
    // rect = min x, min z, max x, max z.
    void addItem(int id, const float* rect);
    // Single cell: chain order (newest first). Several cells: a spiral from
    // the centre cell, each id once. At most limit ids.
    int queryItems(const float* rect, uint16_t* ids, int limit) const;
    // Done inserting: lays the cells of the bounds out as one table, so
    // that queries read a cell's items in place of walking hash chains.
    // Answers are the same either way; addItem and clear drop the table.
    // Nothing is done when the bounds have more cells than the table holds.
    void indexCells();

    void getCellSize(float* out) const;
    void getBounds(int* out) const;
    int getItemCountAt(int x, int y) const;
    int getItemsUsed() const { return m_ItemsUsed; }
    int getItemCapacity() const { return m_ItemCapacity; }

private:
    dtProximityGrid(const dtProximityGrid&);
    dtProximityGrid& operator=(const dtProximityGrid&);
    struct Item
    {
        uint16_t itemId;
        uint16_t nextItem;
        int16_t cellX;
        int16_t cellY;
    };
    static const uint16_t kEnd = 0xffff;
    unsigned int hashPos(int x, int y) const;
    // The cell range of rect, clamped to the 16-bit cells.
    void cellRange(const float* rect, int* range) const;
    void freeArrays();
    struct SeenIds;
    int queryItemsBySpiral(const int* range, int cx, int cy, uint16_t* ids, int limit) const;
    int queryItemsByRank(const int* range, int cx, int cy, uint16_t* ids, int limit) const;
    template <class Side>
    void walkTable(const int* range, int cx, int cy, Side side) const;
    int queryItemsByTable(const int* range, int cx, int cy, uint16_t* ids, int limit) const;
    // Beyond this many cells a query walks the items instead of the cells.
    static const long long kMaxSpiralCells = 1 << 14;
    static const int kMaxRingQuery = 256;
    static const unsigned kSeenSetSize = 256;
    // The cell table holds up to this many cells an item.
    static const int kTableCellsPerItem = 4;
    // Queries over ids below this many flag the ids still to come.
    static const int kMaxBitSetIds = 4096;

    float m_InverseCellWidth;
    float m_InverseCellDepth;
    Item* m_Items;
    int m_ItemsUsed;
    int m_ItemCapacity;
    uint16_t* m_BucketHeads;
    int m_BucketCount;
    // The cell tables, built by indexCells over the bounds: cell c of a
    // layout holds ids [starts[c], starts[c + 1]) of its ascending array,
    // newest first, and the descending array is the cells in the other
    // order, each still newest first (cell c holds its ids
    // [used - starts[c + 1], used - starts[c])), so that a run of cells in
    // either direction reads as one stretch of ids forwards. Rows
    // (c = y * width + x, from the bounds' corner) and columns
    // (c = x * height + y). Valid while m_TableWidth > 0.
    struct CellLayout
    {
        uint16_t* starts;
        uint16_t* ascending;
        uint16_t* descending;
    };
    void buildLayout(CellLayout& layout, bool columns);
    CellLayout m_Rows;
    CellLayout m_Columns;
    uint16_t* m_TableCursor;
    int m_TableCapacity;
    int m_TableWidth;
    int m_TableHeight;
    int m_IdLimit; // one above the largest id inserted
    int m_CellBounds[4];
};

dtProximityGrid* dtAllocProximityGrid();
void dtFreeProximityGrid(dtProximityGrid* grid);
