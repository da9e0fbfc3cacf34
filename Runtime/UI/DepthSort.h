#pragma once
// The depth sort that lets a canvas batch elements drawn apart in hierarchy
// order. Each flat element gets the smallest depth above every earlier
// element it overlaps and would not batch with; elements sharing a depth are
// then grouped by material and texture. Flat elements are bucketed into
// square cells so that only neighbours are compared; a non-flat element or a
// nested-canvas placeholder starts a new run above everything before it.
//
// Any thread (runs in the canvas's sort job); all scratch memory is temporary.
#include <map>
#include <utility>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/UI/Batches.h"

namespace UI
{
    // A flat record covering more cells than this sorts as a run of its own:
    // the grid stays bounded whatever the rectangle.
    enum { kMaxDepthSortCellsPerRecord = 4096 };

    struct DepthSortEntry
    {
        int index;
        int depth;
        int material;
        TextureID texture;
        Vector4f texelSize; // carried, not compared
    };

    // depth, material, texture (unsigned), index; ascending.
    bool operator<(const DepthSortEntry& a, const DepthSortEntry& b);

    struct DepthSortLayer
    {
        DepthSortLayer() : entries(kMemTempJobAlloc), boxes(kMemTempJobAlloc) {}

        // The depth record must take so that it lands above whatever it
        // overlaps in this cell and would not batch with.
        int GetDepthFor(const RenderableUIInstruction& record, const RenderableUIInstruction* all) const;

        dynamic_array<DepthSortEntry> entries;
        dynamic_array<VectorizedBox> boxes;
    };

    struct DepthSortGrid
    {
        typedef std::pair<int, int> Cell;
        typedef std::map<Cell, DepthSortLayer, std::less<Cell>, stl_allocator<std::pair<const Cell, DepthSortLayer>, kMemTempJobAllocId> >
            Layers;

        DepthSortGrid() : baseDepth(0) {}

        int AddAndGetDepthFor(const RenderableUIInstruction& record, const RenderableUIInstruction* all, int cellSize);
        void Clear() { layers.clear(); }

        Layers layers;
        int baseDepth;
    };

    // The cells a rectangle covers, as inclusive ranges; false when it
    // covers none. Computed in double so huge rectangles cannot overflow.
    bool GetCoveredCells(const VectorizedBox& box, int cellSize, int& x0, int& x1, int& y0, int& y1, double& cellCount);

    // out[k] = in[entry k]; out must hold count records.
    void SortForBatching(const RenderableUIInstruction* in, int count, RenderableUIInstruction* out, int cellSize);
}
