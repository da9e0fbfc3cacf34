#pragma once
// Conversions between indexed triangle lists and triangle strips.
//
// A strip's window i (indices i, i + 1, i + 2) is a triangle unless two of
// its indices are equal (a degenerate bridge between joined strips); even
// windows keep their order, odd ones swap the first two, so every triangle
// keeps the strip's winding.
#include <cstddef>
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

// emit(a, b, c) for each triangle of the strip whose index i read(i) gives, in order.
template<class Read, class Emit>
void ForEachStripTriangleOf(Read read, size_t count, Emit emit)
{
    for (size_t i = 0; i + 2 < count; i++)
    {
        const auto a = read(i), b = read(i + 1), c = read(i + 2);
        if (a == b || b == c || a == c)
            continue;
        if (i % 2 == 0)
            emit(a, b, c);
        else
            emit(b, a, c);
    }
}

template<class Index, class Emit>
void ForEachStripTriangle(const Index* strip, size_t count, Emit emit)
{
    ForEachStripTriangleOf([strip](size_t i) { return strip[i]; }, count, emit);
}

// The whole list as one strip with consistent winding, joined by degenerate
// bridges. out is emptied first; false, with out empty, for no indices or
// an edge shared by three or more triangles.
bool Stripify(const uint32_t* indices, uint32_t indexCount, dynamic_array<uint32_t>& out);

int CountTrianglesInStrip(const uint16_t* strip, uint32_t count);
int CountTrianglesInStrip(const uint32_t* strip, uint32_t count);

// Writes the strip's triangles to out, never more than outCapacity indices
// (whole triangles only); CountTrianglesInStrip sizes it.
void Destripify(const uint32_t* strip, uint32_t count, uint32_t* out, uint32_t outCapacity);
void Destripify(const uint16_t* strip, uint32_t count, uint32_t* out, uint32_t outCapacity);
void Destripify(const uint16_t* strip, uint32_t count, uint16_t* out, uint32_t outCapacity);
// Appends the strip's triangles after the array's earlier entries.
void Destripify(const uint32_t* strip, uint32_t count, dynamic_array<uint32_t>& out);
void Destripify(const uint16_t* strip, uint32_t count, dynamic_array<uint32_t>& out);
void Destripify(const uint16_t* strip, uint32_t count, dynamic_array<uint16_t>& out);
