#include "Runtime/AI/ProximityGrid.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include "Runtime/AI/NavMeshCommon.h"

namespace
{
const int kMaxItems = 65535;
const float kMaxCell = 32767.0f;
const int kEmptyMin = 65535;
const int kEmptyMax = -65535;

// floor(v * inverse) within the 16-bit cells; NaN gives cell 0. Within the
// cells the truncated value, one less when it is above (a negative
// fraction), is the floor: the few steps every rectangle's four sides take.
inline int CellOf(float v, float inverse)
{
    const float c = v * inverse;
    if (c >= -kMaxCell && c < kMaxCell + 1.0f)
    {
        const int truncated = int(c);
        return truncated - int(float(truncated) > c);
    }
    if (c != c)
        return 0;
    return c < 0.0f ? -int(kMaxCell) : int(kMaxCell);
}
}

dtProximityGrid* dtAllocProximityGrid()
{
    void* memory = dtAlloc(int(sizeof(dtProximityGrid)));
    return memory ? new (memory) dtProximityGrid() : nullptr;
}

void dtFreeProximityGrid(dtProximityGrid* grid)
{
    if (!grid)
        return;
    grid->~dtProximityGrid();
    dtFree(grid);
}

dtProximityGrid::dtProximityGrid()
    : m_InverseCellWidth(1.0f), m_InverseCellDepth(1.0f), m_Items(nullptr), m_ItemsUsed(0), m_ItemCapacity(0), m_BucketHeads(nullptr),
      m_BucketCount(0), m_Rows{nullptr, nullptr, nullptr}, m_Columns{nullptr, nullptr, nullptr}, m_TableCursor(nullptr), m_TableCapacity(0),
      m_TableWidth(0), m_TableHeight(0), m_IdLimit(0)
{
    m_CellBounds[0] = m_CellBounds[1] = kEmptyMin;
    m_CellBounds[2] = m_CellBounds[3] = kEmptyMax;
}

dtProximityGrid::~dtProximityGrid() { freeArrays(); }

void dtProximityGrid::freeArrays()
{
    dtFree(m_Items);
    dtFree(m_BucketHeads);
    for (CellLayout* layout : {&m_Rows, &m_Columns})
    {
        dtFree(layout->starts);
        dtFree(layout->ascending);
        dtFree(layout->descending);
        *layout = CellLayout{nullptr, nullptr, nullptr};
    }
    dtFree(m_TableCursor);
    m_TableCursor = nullptr;
    m_Items = nullptr;
    m_BucketHeads = nullptr;
    m_TableCapacity = 0;
    m_TableWidth = 0;
    m_ItemCapacity = 0;
    m_BucketCount = 0;
    m_ItemsUsed = 0;
}

bool dtProximityGrid::init(int capacity)
{
    freeArrays();
    if (capacity <= 0)
        return false;
    const int items = dtMin(capacity, kMaxItems);
    const int buckets = int(dtNextPow2(unsigned(items)));
    m_Items = static_cast<Item*>(dtAlloc(int(sizeof(Item)) * items));
    m_BucketHeads = static_cast<uint16_t*>(dtAlloc(int(sizeof(uint16_t)) * buckets));
    const int tableCells = kTableCellsPerItem * items;
    bool tables = true;
    for (CellLayout* layout : {&m_Rows, &m_Columns})
    {
        layout->starts = static_cast<uint16_t*>(dtAlloc(int(sizeof(uint16_t)) * (tableCells + 1)));
        layout->ascending = static_cast<uint16_t*>(dtAlloc(int(sizeof(uint16_t)) * items));
        layout->descending = static_cast<uint16_t*>(dtAlloc(int(sizeof(uint16_t)) * items));
        tables = tables && layout->starts && layout->ascending && layout->descending;
    }
    m_TableCursor = static_cast<uint16_t*>(dtAlloc(int(sizeof(uint16_t)) * (tableCells + 1)));
    if (!m_Items || !m_BucketHeads || !tables || !m_TableCursor)
    {
        freeArrays();
        return false;
    }
    m_ItemCapacity = items;
    m_BucketCount = buckets;
    m_TableCapacity = tableCells;
    m_InverseCellWidth = m_InverseCellDepth = 1.0f;
    clear();
    return true;
}

void dtProximityGrid::clear()
{
    for (int i = 0; i < m_BucketCount; ++i)
        m_BucketHeads[i] = kEnd;
    m_ItemsUsed = 0;
    m_TableWidth = 0;
    m_IdLimit = 0;
    m_CellBounds[0] = m_CellBounds[1] = kEmptyMin;
    m_CellBounds[2] = m_CellBounds[3] = kEmptyMax;
}

void dtProximityGrid::resetCellSize(float width, float depth)
{
    clear();
    m_InverseCellWidth = 1.0f / width;
    m_InverseCellDepth = 1.0f / depth;
}

unsigned int dtProximityGrid::hashPos(int x, int y) const
{
    return ((unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u)) & unsigned(m_BucketCount - 1);
}

inline void dtProximityGrid::cellRange(const float* rect, int* range) const
{
    range[0] = CellOf(rect[0], m_InverseCellWidth);
    range[1] = CellOf(rect[1], m_InverseCellDepth);
    range[2] = CellOf(rect[2], m_InverseCellWidth);
    range[3] = CellOf(rect[3], m_InverseCellDepth);
}

void dtProximityGrid::addItem(int id, const float* rect)
{
    if (m_BucketCount == 0)
        return;
    int r[4];
    cellRange(rect, r);
    if (r[0] > r[2] || r[1] > r[3])
        return;
    m_TableWidth = 0;
    m_IdLimit = dtMax(m_IdLimit, (id & 0xffff) + 1);
    m_CellBounds[0] = dtMin(m_CellBounds[0], r[0]);
    m_CellBounds[1] = dtMin(m_CellBounds[1], r[1]);
    m_CellBounds[2] = dtMax(m_CellBounds[2], r[2]);
    m_CellBounds[3] = dtMax(m_CellBounds[3], r[3]);
    for (int y = r[1]; y <= r[3]; ++y)
    {
        for (int x = r[0]; x <= r[2]; ++x)
        {
            if (m_ItemsUsed >= m_ItemCapacity)
                return;
            const unsigned int h = hashPos(x, y);
            const uint16_t index = uint16_t(m_ItemsUsed++);
            Item& item = m_Items[index];
            item.itemId = uint16_t(id);
            item.cellX = int16_t(x);
            item.cellY = int16_t(y);
            item.nextItem = m_BucketHeads[h];
            m_BucketHeads[h] = index;
        }
    }
}

int dtProximityGrid::queryItems(const float* rect, uint16_t* ids, int limit) const
{
    if (m_BucketCount == 0 || limit <= 0)
        return 0;
    int r[4];
    cellRange(rect, r);
    r[0] = dtMax(r[0], m_CellBounds[0]);
    r[1] = dtMax(r[1], m_CellBounds[1]);
    r[2] = dtMin(r[2], m_CellBounds[2]);
    r[3] = dtMin(r[3], m_CellBounds[3]);
    if (r[0] > r[2] || r[1] > r[3])
        return 0;
    int n = 0;
    if (r[0] == r[2] && r[1] == r[3])
    {
        for (uint16_t i = m_BucketHeads[hashPos(r[0], r[1])]; i != kEnd && n < limit; i = m_Items[i].nextItem)
        {
            const Item& item = m_Items[i];
            if (item.cellX == r[0] && item.cellY == r[1])
                ids[n++] = item.itemId;
        }
        return n;
    }
    const int cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
    int side = dtMax(r[2] - r[0] + 1, r[3] - r[1] + 1);
    if ((side & 1) == 0)
        ++side;
    const long long steps = (long long)side * side;
    const bool spiralAffordable = steps <= kMaxSpiralCells || steps <= 4LL * m_ItemsUsed;
    if (!spiralAffordable)
        return queryItemsByRank(r, cx, cy, ids, limit);
    if (m_TableWidth > 0)
        return queryItemsByTable(r, cx, cy, ids, limit);
    return queryItemsBySpiral(r, cx, cy, ids, limit);
}

namespace
{
// Place of the cell at (dx, dy) from the centre on the query's square spiral
// (ring k starts at (k, 1 - k), goes up the right side, left along the top,
// down the left side and right along the bottom).
inline uint64_t SpiralIndex(int dx, int dy)
{
    const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const int k = ax > ay ? ax : ay;
    if (k == 0)
        return 0;
    const uint64_t inner = uint64_t(2 * k - 1) * uint64_t(2 * k - 1);
    int along;
    if (dx == k && dy > -k)
        along = dy + k - 1;
    else if (dy == k)
        along = 3 * k - 1 - dx;
    else if (dx == -k)
        along = 5 * k - 1 - dy;
    else
        along = 7 * k - 1 + dx;
    return inner + uint64_t(along);
}

// Spiral place first, then newest item first (the chain order in a cell):
// every stored item has its own rank.
inline uint64_t ItemRank(int dx, int dy, int itemIndex) { return SpiralIndex(dx, dy) << 16 | uint64_t(0xffff - itemIndex); }

}

// The ids already returned: a small open-addressed set when the output is
// small (the crowd asks for 64), else a scan of the output.
struct dtProximityGrid::SeenIds
{
    explicit SeenIds(int limit) : hashed(limit > 0 && limit <= int(kSeenSetSize / 2))
    {
        if (hashed)
            std::memset(set, 0xff, sizeof(set));
    }
    // True when id was there already; else it is added.
    bool check(uint16_t id, const uint16_t* ids, int n)
    {
        if (!hashed)
        {
            for (int k = 0; k < n; ++k)
                if (ids[k] == id)
                    return true;
            return false;
        }
        unsigned slot = (id * 2654435761u) >> 24 & (kSeenSetSize - 1);
        while (set[slot] != kEnd)
        {
            if (set[slot] == id)
                return true;
            slot = (slot + 1) & (kSeenSetSize - 1);
        }
        set[slot] = id;
        return false;
    }
    bool hashed;
    uint16_t set[kSeenSetSize];
};

int dtProximityGrid::queryItemsBySpiral(const int* r, int cx, int cy, uint16_t* ids, int limit) const
{
    // Centre outwards, so that a full output keeps the nearest ids.
    int n = 0;
    SeenIds seen(limit);
    // Appends the new ids of one cell; true once the output is full.
    auto visit = [&](int px, int py) {
        for (uint16_t i = m_BucketHeads[hashPos(px, py)]; i != kEnd; i = m_Items[i].nextItem)
        {
            const Item& item = m_Items[i];
            if (item.cellX != px || item.cellY != py || seen.check(item.itemId, ids, n))
                continue;
            ids[n++] = item.itemId;
            if (n >= limit)
                return true;
        }
        return false;
    };
    // The spiral's cells in its order, ring by ring (up the right side, left
    // along the top, down the left side, right along the bottom), each side
    // clipped to the rectangle, so that no step lands outside it.
    const int x0 = r[0] - cx, x1 = r[2] - cx, y0 = r[1] - cy, y1 = r[3] - cy;
    const int rings = dtMax(dtMax(-x0, x1), dtMax(-y0, y1));
    if (visit(cx, cy))
        return n;
    for (int k = 1; k <= rings; ++k)
    {
        if (k <= x1)
            for (int y = dtMax(1 - k, y0), end = dtMin(k, y1); y <= end; ++y)
                if (visit(cx + k, cy + y))
                    return n;
        if (k <= y1)
            for (int x = dtMin(k - 1, x1), end = dtMax(-k, x0); x >= end; --x)
                if (visit(cx + x, cy + k))
                    return n;
        if (-k >= x0)
            for (int y = dtMin(k - 1, y1), end = dtMax(-k, y0); y >= end; --y)
                if (visit(cx - k, cy + y))
                    return n;
        if (-k >= y0)
            for (int x = dtMax(1 - k, x0), end = dtMin(k, x1); x <= end; ++x)
                if (visit(cx + x, cy - k))
                    return n;
    }
    return n;
}

void dtProximityGrid::buildLayout(CellLayout& layout, bool columns)
{
    const int width = m_TableWidth, height = m_TableHeight, cells = width * height;
    const int minX = m_CellBounds[0], minY = m_CellBounds[1];
    auto cellOf = [&](const Item& item) {
        return columns ? (item.cellX - minX) * height + (item.cellY - minY) : (item.cellY - minY) * width + (item.cellX - minX);
    };
    // Counted into the cell after, summed: starts[c] is where cell c begins.
    uint16_t* starts = layout.starts;
    for (int c = 0; c <= cells; ++c)
        starts[c] = 0;
    for (int i = 0; i < m_ItemsUsed; ++i)
        ++starts[cellOf(m_Items[i]) + 1];
    for (int c = 1; c <= cells; ++c)
        starts[c] = uint16_t(starts[c] + starts[c - 1]);
    // Each cell filled from its end: oldest item first gives newest first.
    // That leaves every cursor at its cell's start, from where the same
    // order fills the cells oldest first forwards, which is the descending
    // array (cells the other way round, each newest first) written from
    // its end.
    for (int c = 0; c < cells; ++c)
        m_TableCursor[c] = starts[c + 1];
    for (int i = 0; i < m_ItemsUsed; ++i)
        layout.ascending[--m_TableCursor[cellOf(m_Items[i])]] = m_Items[i].itemId;
    uint16_t* const descendingEnd = layout.descending + m_ItemsUsed - 1;
    for (int i = 0; i < m_ItemsUsed; ++i)
        descendingEnd[-int(m_TableCursor[cellOf(m_Items[i])]++)] = m_Items[i].itemId;
}

void dtProximityGrid::indexCells()
{
    m_TableWidth = 0;
    if (m_ItemsUsed == 0)
        return;
    const int width = m_CellBounds[2] - m_CellBounds[0] + 1, height = m_CellBounds[3] - m_CellBounds[1] + 1;
    if ((long long)width * height > m_TableCapacity)
        return;
    m_TableWidth = width;
    m_TableHeight = height;
    buildLayout(m_Rows, false);
    buildLayout(m_Columns, true);
}

template <class Side>
void dtProximityGrid::walkTable(const int* r, int cx, int cy, Side side) const
{
    // The spiral's walk ring by ring (up the right side, left along the
    // top, down the left side, right along the bottom), each side clipped
    // to the rectangle; a side is one stretch of a layout's ids, in the
    // ascending array when the side goes up the cells and in the
    // descending one when it goes down, so that every cell still gives its
    // newest item first. side(begin, end) is handed each stretch and ends
    // the walk by returning true. The tables are held in locals, so that
    // what side writes cannot make them be read again.
    const int width = m_TableWidth, height = m_TableHeight, used = m_ItemsUsed;
    const int lx = cx - m_CellBounds[0], ly = cy - m_CellBounds[1];
    const uint16_t *const rowStarts = m_Rows.starts, *const columnStarts = m_Columns.starts;
    const uint16_t *const rowsUp = m_Rows.ascending, *const columnsUp = m_Columns.ascending;
    const uint16_t *const rowsDown = m_Rows.descending + used, *const columnsDown = m_Columns.descending + used;
    const int x0 = r[0] - cx, x1 = r[2] - cx, y0 = r[1] - cy, y1 = r[3] - cy;
    const int rings = dtMax(dtMax(-x0, x1), dtMax(-y0, y1));
    const int centre = ly * width + lx;
    if (side(rowsUp + rowStarts[centre], rowsUp + rowStarts[centre + 1]))
        return;
    // The first cells of ring k's right and left columns and top and
    // bottom rows, moved on a ring at a time.
    int right = (lx + 1) * height + ly, left = (lx - 1) * height + ly, top = (ly + 1) * width + lx, bottom = (ly - 1) * width + lx;
    for (int k = 1; k <= rings; ++k, right += height, left -= height, top += width, bottom -= width)
    {
        if (k <= x1)
        {
            // Cells right + a up to right + b.
            const int a = dtMax(1 - k, y0), b = dtMin(k, y1);
            if (a <= b && side(columnsUp + columnStarts[right + a], columnsUp + columnStarts[right + b + 1]))
                return;
        }
        if (k <= y1)
        {
            // Cells top + a down to top + b.
            const int a = dtMin(k - 1, x1), b = dtMax(-k, x0);
            if (a >= b && side(rowsDown - rowStarts[top + a + 1], rowsDown - rowStarts[top + b]))
                return;
        }
        if (-k >= x0)
        {
            const int a = dtMin(k - 1, y1), b = dtMax(-k, y0);
            if (a >= b && side(columnsDown - columnStarts[left + a + 1], columnsDown - columnStarts[left + b]))
                return;
        }
        if (-k >= y0)
        {
            const int a = dtMax(1 - k, x0), b = dtMin(k, x1);
            if (a <= b && side(rowsUp + rowStarts[bottom + a], rowsUp + rowStarts[bottom + b + 1]))
                return;
        }
    }
}

int dtProximityGrid::queryItemsByTable(const int* r, int cx, int cy, uint16_t* ids, int limit) const
{
    ptrdiff_t n = 0;
    if (m_IdLimit <= kMaxBitSetIds)
    {
        // Small ids (the crowd's): a flag an id says it is still to come,
        // so that no branch depends on which were seen and marking one id
        // never waits for the mark of another (flags, not bytes, which the
        // compiler would have to take for anything the walk reads). A
        // stretch that cannot fill the output is read without looking at
        // the count.
        bool fresh[kMaxBitSetIds];
        std::fill(fresh, fresh + m_IdLimit, true);
        walkTable(r, cx, cy, [&](const uint16_t* begin, const uint16_t* end) {
            if (n + (end - begin) < limit)
            {
                for (const uint16_t* id = begin; id < end; ++id)
                {
                    ids[n] = *id;
                    n += fresh[*id];
                    fresh[*id] = false;
                }
                return false;
            }
            for (const uint16_t* id = begin; id < end; ++id)
            {
                ids[n] = *id;
                n += fresh[*id];
                fresh[*id] = false;
                if (n >= limit)
                    return true;
            }
            return false;
        });
        return int(n);
    }
    SeenIds seen(limit);
    walkTable(r, cx, cy, [&](const uint16_t* begin, const uint16_t* end) {
        for (const uint16_t* id = begin; id < end; ++id)
            if (!seen.check(*id, ids, int(n)))
            {
                ids[n++] = *id;
                if (n >= limit)
                    return true;
            }
        return false;
    });
    return int(n);
}

int dtProximityGrid::queryItemsByRank(const int* r, int cx, int cy, uint16_t* ids, int limit) const
{
    // A query over far more cells than there are items (scattered crowds,
    // huge speeds): the items are walked instead of the cells, and the
    // limit best-ranked ids are kept as they come. An id pushed out can only
    // come back with a better rank, so the kept ones are the spiral's.
    uint64_t ranks[kMaxRingQuery];
    limit = dtMin(limit, int(kMaxRingQuery));
    int n = 0;
    for (int i = 0; i < m_ItemsUsed; ++i)
    {
        const Item& item = m_Items[i];
        if (item.cellX < r[0] || item.cellX > r[2] || item.cellY < r[1] || item.cellY > r[3])
            continue;
        const uint64_t rank = ItemRank(item.cellX - cx, item.cellY - cy, i);
        int at = -1;
        for (int k = 0; k < n; ++k)
            if (ids[k] == item.itemId)
                at = k;
        if (at >= 0)
        {
            if (ranks[at] <= rank)
                continue;
            for (int k = at; k + 1 < n; ++k)
            {
                ids[k] = ids[k + 1];
                ranks[k] = ranks[k + 1];
            }
            --n;
        }
        if (n == limit && ranks[n - 1] <= rank)
            continue;
        int pos = n < limit ? n : limit - 1;
        while (pos > 0 && ranks[pos - 1] > rank)
        {
            ids[pos] = ids[pos - 1];
            ranks[pos] = ranks[pos - 1];
            --pos;
        }
        ids[pos] = item.itemId;
        ranks[pos] = rank;
        if (n < limit)
            ++n;
    }
    return n;
}

void dtProximityGrid::getCellSize(float* out) const
{
    out[0] = 1.0f / m_InverseCellWidth;
    out[1] = 1.0f / m_InverseCellDepth;
}

void dtProximityGrid::getBounds(int* out) const
{
    for (int i = 0; i < 4; ++i)
        out[i] = m_CellBounds[i];
}

int dtProximityGrid::getItemCountAt(int x, int y) const
{
    if (m_BucketCount == 0)
        return 0;
    int n = 0;
    for (uint16_t i = m_BucketHeads[hashPos(x, y)]; i != kEnd; i = m_Items[i].nextItem)
        if (m_Items[i].cellX == x && m_Items[i].cellY == y)
            ++n;
    return n;
}
