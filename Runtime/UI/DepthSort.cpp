/*
 * Reorders a canvas's records so that those able to share a batch become neighbours, while
 * overlapping records that cannot still draw in their original order. SortForBatching gives each
 * record a depth. Small flat records get theirs from the records they overlap, looked up in a grid
 * of cells, and the others each take a new depth. Sorting by depth, material, texture and index
 * then gives the output order.
 */
#include "Runtime/UI/DepthSort.h"

#include <algorithm>
#include <cmath>
#include "Runtime/Profiler/Profiler.h"

namespace UI
{
    namespace
    {
        const ProfilerInformation kSortMarker("Canvas.Sort");
    }

    // Material and texture IDs only bring equal ones together. The index comes last so that no two
    // entries tie, because std::sort does not keep the order of equal elements.
    bool operator<(const DepthSortEntry& a, const DepthSortEntry& b)
    {
        if (a.depth != b.depth)
            return a.depth < b.depth;
        if (a.material != b.material)
            return a.material < b.material;
        if (a.texture.m_ID != b.texture.m_ID)
            return a.texture.m_ID < b.texture.m_ID;
        return a.index < b.index;
    }

    // Returns 0 if nothing overlaps, the highest overlapped depth if the record can batch with all
    // entries there, and one more otherwise. With overlaps at depths 0, 2 and 2, one break at
    // depth 2 gives 3, while a break at depth 0 alone still gives 2.
    int DepthSortLayer::GetDepthFor(const RenderableUIInstruction& record, const RenderableUIInstruction* all) const
    {
        // Only the candidates at the best depth decide, so whether any of
        // them breaks the batch is all that has to be remembered of them.
        int best = -1;
        bool breaks = false;
        for (size_t i = 0; i < entries.size(); i++)
        {
            const DepthSortEntry& entry = entries[i];
            if (entry.depth < best || !boxes[i].Overlaps(record.canvasRect))
                continue;
            if (entry.depth > best)
            {
                best = entry.depth;
                breaks = false;
            }
            breaks = breaks || BreaksBatch(all[entry.index], record);
        }
        if (best < 0)
            return 0;
        return breaks ? best + 1 : best;
    }

    // The upper edge is exclusive: with cells of 64, a box from 32 to 128 covers cells 0 and 1,
    // not 2.
    bool GetCoveredCells(const VectorizedBox& box, int cellSize, int& x0, int& x1, int& y0, int& y1, double& cellCount)
    {
        const double scale = 1.0 / double(std::max(cellSize, 1));
        const double fx0 = std::floor(double(box.GetMinX()) * scale);
        const double fx1 = std::ceil(double(box.GetMaxX()) * scale) - 1.0;
        const double fy0 = std::floor(double(box.GetMinY()) * scale);
        const double fy1 = std::ceil(double(box.GetMaxY()) * scale) - 1.0;
        cellCount = 0;
        // The comparisons are negated because NaN fails them all; fx1 < fx0 would let it pass.
        if (!(fx1 >= fx0) || !(fy1 >= fy0))
            return false; // no cell, or a NaN edge
        cellCount = (fx1 - fx0 + 1.0) * (fy1 - fy0 + 1.0);
        // Cells beyond int are never reached: such records take the non-flat path.
        const double limit = 2147483647.0;
        if (!(std::fabs(fx0) < limit && std::fabs(fx1) < limit && std::fabs(fy0) < limit && std::fabs(fy1) < limit))
        {
            // The cell indices stay unset here, so callers must look at cellCount before using
            // them.
            cellCount = INFINITY;
            return true;
        }
        x0 = int(fx0);
        x1 = int(fx1);
        y0 = int(fy0);
        y1 = int(fy1);
        return true;
    }

    // Expects a record that SortsInGrid accepted. Entries store depths relative to baseDepth,
    // which is added only to the result.
    int DepthSortGrid::AddAndGetDepthFor(const RenderableUIInstruction& record, const RenderableUIInstruction* all, int cellSize)
    {
        int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
        double cellCount = 0;
        if (!GetCoveredCells(record.canvasRect, cellSize, x0, x1, y0, y1, cellCount))
            return baseDepth;
        int depth = 0;
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                depth = std::max(depth, layers[Cell(x, y)].GetDepthFor(record, all));
        DepthSortEntry entry;
        entry.index = record.index;
        entry.depth = depth;
        entry.material = record.material.GetInstanceID();
        entry.texture = record.texture;
        entry.texelSize = record.texelSize;
        // A second pass, so that the record never meets itself in a cell while its depth is being
        // worked out.
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
            {
                DepthSortLayer& layer = layers[Cell(x, y)];
                layer.entries.push_back(entry);
                layer.boxes.push_back(record.canvasRect);
            }
        return depth + baseDepth;
    }

    // Whether the record can share depths with its neighbours: flat, not a
    // placeholder, and small enough in cells for the grid.
    static bool SortsInGrid(const RenderableUIInstruction& record, int cellSize)
    {
        if (!record.flat || record.nestedCanvas)
            return false;
        int x0, x1, y0, y1;
        double cellCount = 0;
        GetCoveredCells(record.canvasRect, cellSize, x0, x1, y0, y1, cellCount);
        return cellCount <= double(kMaxDepthSortCellsPerRecord);
    }

    // Both arrays hold count records and must not overlap, since out is written while in is still
    // read.
    void SortForBatching(const RenderableUIInstruction* in, int count, RenderableUIInstruction* out, int cellSize)
    {
        PROFILER_AUTO(kSortMarker, nullptr);
        if (count <= 0)
            return;
        dynamic_array<DepthSortEntry> entries(kMemTempJobAlloc);
        entries.resize_uninitialized(size_t(count));
        DepthSortGrid grid;
        int current = 0;
        int i = 0;
        while (i < count)
        {
            if (SortsInGrid(in[i], cellSize))
            {
                // The grid looks records up by their position in this list.
                RenderableUIInstruction record = in[i];
                record.index = i;
                const int depth = grid.AddAndGetDepthFor(record, in, cellSize);
                DepthSortEntry& entry = entries[i];
                entry.index = i;
                entry.depth = depth;
                entry.material = in[i].material.GetInstanceID();
                entry.texture = in[i].texture;
                entry.texelSize = in[i].texelSize;
                current = std::max(current, depth);
                i++;
                continue;
            }
            // A run that nothing before or after can batch with.
            while (i < count && !SortsInGrid(in[i], cellSize))
            {
                DepthSortEntry& entry = entries[i];
                entry.index = i;
                entry.depth = ++current;
                entry.material = 0;
                entry.texture = TextureID();
                entry.texelSize = Vector4f(0, 0, 0, 0);
                i++;
            }
            if (i < count)
            {
                // Later records must stay above the run. If the grid had reached depth 2 and the
                // run took 3 and 4, the emptied grid starts again at 5.
                grid.Clear();
                grid.baseDepth = current + 1;
                current = grid.baseDepth;
            }
        }
        std::sort(entries.begin(), entries.end());
        for (int k = 0; k < count; k++)
            out[k] = in[entries[k].index];
    }
}
