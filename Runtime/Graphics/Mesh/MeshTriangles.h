#pragma once
// The triangle-list form of a run of indices in any triangle topology, for
// the upload's converted copies and the editing API's read-back alike:
// triangles as they are; quads (a, b, c, d) as (a, b, c), (a, c, d) for each
// complete quad; strips as their triangles, odd ones with the first two
// swapped so every triangle keeps the strip's winding, triangles with a
// repeated index dropped. Other topologies give nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/TriangleStrips.h"

// read(i) gives index i of the run (0 .. count - 1), push(index) takes
// each output index in order.
template<class Read, class Push>
void AppendPrimitiveTriangles(Read read, uint32_t count, int topology, Push push)
{
    if (topology == kPrimitiveTriangles)
    {
        for (uint32_t i = 0; i < count - count % 3; i++)
            push(static_cast<uint16_t>(read(i)));
    }
    else if (topology == kPrimitiveQuads)
    {
        for (uint32_t q = 0; q < count / 4; q++)
        {
            const size_t at = size_t(q) * 4;
            const uint16_t a = read(at), b = read(at + 1), c = read(at + 2), d = read(at + 3);
            push(a); push(b); push(c);
            push(a); push(c); push(d);
        }
    }
    else if (topology == kPrimitiveTriangleStrip)
    {
        ForEachStripTriangleOf([&read](size_t k) { return static_cast<uint16_t>(read(k)); }, count,
                               [&push](uint16_t a, uint16_t b, uint16_t c) { push(a); push(b); push(c); });
    }
}

// The 16-bit index at byteOffset of a mesh's index buffer.
inline uint16_t ReadIndex(const dynamic_array<uint8_t>& buffer, size_t byteOffset)
{
    uint16_t value;
    memcpy(&value, buffer.data() + byteOffset, sizeof(value));
    return value;
}

// The sub-mesh's indices as they lie in the buffer; a range past the
// buffer's end (which loading refuses) is cut at the end.
inline uint32_t SubMeshIndexCountInBuffer(const SubMesh& s, const dynamic_array<uint8_t>& buffer)
{
    if (uint64_t(s.firstByte) >= buffer.size())
        return 0;
    const uint64_t available = (buffer.size() - s.firstByte) / 2;
    return static_cast<uint32_t>(std::min<uint64_t>(s.indexCount, available));
}

// AppendPrimitiveTriangles over a sub-mesh's indices in the buffer.
template<class Push>
void AppendSubMeshTriangles(const SubMesh& s, const dynamic_array<uint8_t>& buffer, Push push)
{
    const size_t first = s.firstByte;
    AppendPrimitiveTriangles([&buffer, first](size_t i) { return ReadIndex(buffer, first + 2 * i); },
                             SubMeshIndexCountInBuffer(s, buffer), s.topology, push);
}
