// Any bytes as a sprite's alpha and outline options through MakeShape,
// GetOptimizedPath and Decompose: no crash, every index inside the vertex
// list, every vertex inside the mask (widened by the one-pixel outline
// offset), and a pixel count short of the size refused.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Geometry/SpriteMeshGenerator.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size < 5)
        return 0;
    const int width = data[0] % 48 + 1;
    const int height = data[1] % 48 + 1;
    const uint8_t alphaTolerance = data[2];
    const bool holes = (data[3] & 1) != 0;
    const int mode = (data[3] >> 1) & 1;
    const int extrude = (data[3] >> 2) & 7;
    const float detail = data[4] < 32 ? -1.0F : float(data[4] - 32) / 223.0F;
    const uint8_t* alpha = data + 5;
    const size_t alphaCount = size - 5;

    std::vector<ColorRGBA32> pixels(size_t(width) * height, ColorRGBA32(0, 0, 0, 0));
    for (size_t i = 0; i < pixels.size() && alphaCount != 0; ++i)
        pixels[i].a = alpha[i % alphaCount];

    SpriteMeshGenerator refused;
    if (refused.MakeShape(pixels.data(), pixels.size() - 1, width, height, detail, alphaTolerance, holes, extrude, 1.0F, mode))
        __builtin_trap();

    SpriteMeshGenerator g;
    if (!g.MakeShape(pixels.data(), pixels.size(), width, height, detail, alphaTolerance, holes, extrude, 1.0F, mode))
        __builtin_trap();
    for (size_t i = 0; i < g.GetPaths().size(); ++i)
        (void)g.GetOptimizedPath(i);

    dynamic_array<Vector2f> vertices(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    if (g.Decompose(vertices, indices, (data[3] & 0x80) != 0))
    {
        if (indices.size() % 3 != 0)
            __builtin_trap();
        for (uint16_t index : indices)
            if (index >= vertices.size())
                __builtin_trap();
        for (const Vector2f& v : vertices)
            if (!(v.x >= -2.0F && v.x <= width + 2.0F && v.y >= -2.0F && v.y <= height + 2.0F))
                __builtin_trap();
    }
    return 0;
}
