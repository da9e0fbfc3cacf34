/*
 * Converts triangle lists to a single strip and strips back to lists. Stripify hands the list to a
 * Striper and copies the resulting strip out. Counting and both ways of destripifying walk the
 * strip through ForEachStripTriangle, so they agree on which windows are triangles and on their
 * winding. The public overloads only select the index types.
 */
#include "Runtime/Graphics/Mesh/TriangleStrips.h"
#include "Runtime/Graphics/Mesh/Striper.h"

namespace
{
    template<class Index>
    int CountStripTriangles(const Index* strip, uint32_t count)
    {
        int triangles = 0;
        ForEachStripTriangle(strip, count, [&triangles](Index, Index, Index) { triangles++; });
        return triangles;
    }

    template<class From, class To>
    void DestripifyInto(const From* strip, uint32_t count, To* out, uint32_t outCapacity)
    {
        size_t written = 0;
        ForEachStripTriangle(strip, count, [&](From a, From b, From c) {
            // written grows by 3 only when at least 3 places are left, so the subtraction cannot
            // wrap. With a capacity of 5 one triangle is written and the later ones are dropped.
            if (outCapacity - written < 3)
                return;
            out[written++] = To(a);
            out[written++] = To(b);
            out[written++] = To(c);
        });
    }

    template<class From, class To>
    void DestripifyAppend(const From* strip, uint32_t count, dynamic_array<To>& out)
    {
        const size_t start = out.size();
        const size_t added = size_t(CountStripTriangles(strip, count)) * 3;
        // The write pointer is taken after this resize, which may move the storage. The counted
        // size fits exactly, leaving no uninitialized entries.
        out.resize_uninitialized(start + added);
        DestripifyInto(strip, count, out.data() + start, uint32_t(added));
    }
}

bool Stripify(const uint32_t* indices, uint32_t indexCount, dynamic_array<uint32_t>& out)
{
    // Cleared before any check, so every failing return leaves out empty.
    out.clear();
    if (indexCount == 0 || indices == nullptr)
        return false;
    Striper striper;
    STRIPERCREATE create;
    // One or two indices left over after the last whole triangle are ignored.
    create.NbFaces = indexCount / 3;
    create.DFaces = indices;
    STRIPERRESULT result;
    if (!striper.Init(create) || !striper.Compute(result))
        return false;
    // Only the first strip is copied, so the result is complete only if the Striper has joined
    // everything into one.
    const uint32_t length = result.StripLengths[0];
    out.reserve(length);
    out.assign(result.StripRuns, result.StripRuns + length);
    return true;
}

int CountTrianglesInStrip(const uint16_t* strip, uint32_t count) { return CountStripTriangles(strip, count); }
int CountTrianglesInStrip(const uint32_t* strip, uint32_t count) { return CountStripTriangles(strip, count); }

void Destripify(const uint32_t* strip, uint32_t count, uint32_t* out, uint32_t outCapacity) { DestripifyInto(strip, count, out, outCapacity); }
void Destripify(const uint16_t* strip, uint32_t count, uint32_t* out, uint32_t outCapacity) { DestripifyInto(strip, count, out, outCapacity); }
void Destripify(const uint16_t* strip, uint32_t count, uint16_t* out, uint32_t outCapacity) { DestripifyInto(strip, count, out, outCapacity); }
void Destripify(const uint32_t* strip, uint32_t count, dynamic_array<uint32_t>& out) { DestripifyAppend(strip, count, out); }
void Destripify(const uint16_t* strip, uint32_t count, dynamic_array<uint32_t>& out) { DestripifyAppend(strip, count, out); }
void Destripify(const uint16_t* strip, uint32_t count, dynamic_array<uint16_t>& out) { DestripifyAppend(strip, count, out); }
