// Any bytes as contours for the tessellation layer: a contour count, then per
// contour a vertex count and signed byte coordinates (in quarter units, so
// points repeat and edges cross often), under a winding rule from the input.
// No crash, and every element index inside the vertex list.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "External/libtess2/tesselator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int rule = data[0] % 5;
    const int contours = data[1] % 9;
    size_t at = 2;
    TESStesselator* tess = tessNewTess(nullptr);
    std::vector<float> points;
    for (int c = 0; c < contours && at < size; ++c)
    {
        const int count = data[at++] % 65;
        points.clear();
        for (int i = 0; i < count && at + 1 < size; ++i, at += 2)
        {
            points.push_back(float(int8_t(data[at])) * 0.25F);
            points.push_back(float(int8_t(data[at + 1])) * 0.25F);
        }
        tessAddContour(tess, 2, points.data(), int(2 * sizeof(float)), int(points.size() / 2));
    }
    if (tessTesselate(tess, rule, TESS_POLYGONS, 3, 2, nullptr))
    {
        const int vertexCount = tessGetVertexCount(tess);
        const int elementCount = tessGetElementCount(tess);
        const TESSindex* elements = tessGetElements(tess);
        if ((elementCount != 0) != (elements != nullptr) || (vertexCount != 0) != (tessGetVertices(tess) != nullptr))
            __builtin_trap();
        for (int i = 0; i < elementCount * 3; ++i)
            if (elements[i] < 0 || elements[i] >= vertexCount)
                __builtin_trap();
    }
    tessDeleteTess(tess);
    return 0;
}
