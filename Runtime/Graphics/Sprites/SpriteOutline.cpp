/*
 * Turns a sprite's rectangle and its texture, or outlines given by the caller, into outline paths
 * and a triangle mesh. GenerateSpriteOutline widens the rectangle to whole pixels, copies those
 * pixels out, lets a SpriteMeshGenerator trace them, and then reads paths, triangles and bounds
 * back from that one generator. Given outlines skip the pixel steps and enter the same generator
 * directly. The generator works from the pixel rectangle's corner, so results are shifted to the
 * pivot on the way out, and mesh positions are also divided by pixelsToUnits. The other functions
 * recover an outline from a finished mesh and build plain polygon outlines; they need no texture.
 */
#include "Runtime/Graphics/Sprites/SpriteOutline.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Geometry/SpriteMeshGenerator.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Outlines are pushed out by at most this many pixels.
    enum { kMaxSpriteOutlineExtrude = 32 };

    const char* kUnreadablePixels =
        "Sprite outline generation failed - could not read texture pixel data. Did you forget to make the texture readable?";

    // floor and ceil as ints; false for values no texture can have.
    bool PixelEdge(double value, bool roundUp, int& out)
    {
        const double edge = roundUp ? std::ceil(value) : std::floor(value);
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. The cast below would be undefined for a value outside the range of int.
        if (!(edge >= -2147483648.0 && edge <= 2147483647.0))
            return false;
        out = int(edge);
        return true;
    }

    // The generator's input: the pixel rectangle copied out of the texture's
    // first mip, or false (logged) when the pixels cannot be read.
    bool CopyPixelRectangle(const Texture2D& texture, int x0, int y0, int width, int height, ColorRGBA32* rectangle)
    {
        const int dataWidth = texture.GetDataWidth();
        const int dataHeight = texture.GetDataHeight();
        const size_t dataCount = size_t(dataWidth) * size_t(dataHeight);
        ColorRGBA32* full = static_cast<ColorRGBA32*>(KORVI_MALLOC_ALIGNED(kMemDefault, std::max<size_t>(dataCount, 1) * sizeof(ColorRGBA32), 16));
        if (full == nullptr || !texture.GetPixels32(0, full, int64_t(dataCount)))
        {
            ErrorStringObject(kUnreadablePixels, &texture);
            KORVI_FREE(kMemDefault, full);
            return false;
        }
        // Row by row, because the source rows are dataWidth apart and the copied ones width apart.
        // With dataWidth 8, x0 2 and y0 3, the first row is read from index 3 * 8 + 2 = 26. The
        // caller's bounds check against the same data size keeps these reads inside the texture.
        for (int y = 0; y < height; ++y)
            std::memcpy(rectangle + size_t(y) * size_t(width), full + size_t(y0 + y) * size_t(dataWidth) + size_t(x0),
                        size_t(width) * sizeof(ColorRGBA32));
        KORVI_FREE(kMemDefault, full);
        return true;
    }

    // One use of an edge by a triangle. The key ignores direction, while the edge keeps the
    // direction in which its triangle runs, which the chaining needs. The order breaks ties, as
    // std::sort does not keep equal elements in sequence.
    struct CountedEdge
    {
        uint32_t key;
        TriangleEdge edge;
        uint32_t order;
    };
}

uint32_t TriangleEdgeHash(const TriangleEdge& edge)
{
    // Mesh indices have 16 bits, so the two halves never overlap and different vertex pairs get
    // different keys. Edges 2 to 5 and 5 to 2 both give (2 << 16) | 5 = 131077.
    const uint32_t a = uint32_t(edge.first);
    const uint32_t b = uint32_t(edge.second);
    return a < b ? (a << 16) | b : (b << 16) | a;
}

bool GetSpriteMeshRectPixelBounds(int textureWidth, int textureHeight, const Rectf& rect, int& x0, int& y0, int& x1, int& y1)
{
    // The far edges are summed in double, so float rounding cannot move them across a pixel border
    // before the rounding up.
    if (!PixelEdge(rect.x, false, x0) || !PixelEdge(rect.y, false, y0) || !PixelEdge(double(rect.x) + rect.width, true, x1) ||
        !PixelEdge(double(rect.y) + rect.height, true, y1))
        return true;
    // For a texture 64 wide, x 60 with width 4.5 ends at 65 and passes, to be cut back to 64
    // below; an end of 66 is refused. The 64-bit sum cannot overflow.
    if (x0 < 0 || y0 < 0 || int64_t(x1) > int64_t(textureWidth) + 1 || int64_t(y1) > int64_t(textureHeight) + 1)
        return true;
    x1 = std::min(x1, textureWidth);
    y1 = std::min(y1, textureHeight);
    // A rectangle without area (or turned inside out) would size its pixel
    // buffer by a product that wraps.
    return x1 - x0 <= 0 || y1 - y0 <= 0;
}

void GenerateSpriteOutline(PPtr<Texture2D> textureReference, float pixelsToUnits, const Rectf& rect, const Vector2f& offset, float detail,
                           uint8_t alphaTolerance, bool holeDetection, uint32_t extrude, int mode, bool useGivenOutlines, SpriteOutlines* outlines,
                           dynamic_array<SpriteVertex>* vertices, dynamic_array<uint16_t>* indices, Rectf* outRect, Vector4f* uvTransform)
{
    Texture2D* texture = dynamic_pptr_cast<Texture2D*>(textureReference);
    // The negated test also turns away a NaN scale; the mesh positions are divided by this value
    // further down.
    if (texture == nullptr || !(pixelsToUnits > 0.0f))
        return;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (GetSpriteMeshRectPixelBounds(texture->GetDataWidth(), texture->GetDataHeight(), rect, x0, y0, x1, y1))
        return;
    const int width = x1 - x0;
    const int height = y1 - y0;
    // The pivot in pixel-rectangle coordinates. A rectangle at x 10 with width 4 and offset 1
    // gives px = 2 + 1 - 0 = 3.
    const float px = float(width) * 0.5f + offset.x - (rect.x - float(x0));
    const float py = float(height) * 0.5f + offset.y - (rect.y - float(y0));
    // Scale and shift that undo the vertex conversion: position * pixelsToUnits + px is the point
    // in the pixel rectangle, and adding rect.x moves it into the texture.
    if (uvTransform != nullptr)
        *uvTransform = Vector4f(pixelsToUnits, px + rect.x, pixelsToUnits, py + rect.y);

    SpriteMeshGenerator generator;
    if (useGivenOutlines && outlines != nullptr && !outlines->empty())
    {
        // The author's paths are around the rectangle's centre.
        for (const dynamic_array<Vector2f>& given : *outlines)
        {
            SpriteMeshGenerator::path path;
            // Moves the origin from the centre to the corner, where traced paths have it too, so
            // the pivot shift below serves both cases. In a 4 by 6 rectangle the point (-2, 0)
            // becomes (0, 3).
            for (const Vector2f& point : given)
                path.m_Path.push_back(SpriteMeshGenerator::vertex(point + Vector2f(float(width) * 0.5f, float(height) * 0.5f)));
            path.SetSizeUnOptimized(width, height);
            generator.GetPaths().push_back(path);
        }
    }
    else
    {
        const size_t pixelCount = size_t(width) * size_t(height);
        ColorRGBA32* pixels = static_cast<ColorRGBA32*>(KORVI_MALLOC_ALIGNED(kMemDefault, pixelCount * sizeof(ColorRGBA32), 16));
        if (pixels == nullptr)
            return;
        if (!CopyPixelRectangle(*texture, x0, y0, width, height, pixels))
        {
            KORVI_FREE(kMemDefault, pixels);
            return;
        }
        // A higher detail means a lower tolerance: 0.25 gives 0.75, and 1 or more gives 0. A
        // negative detail is handed on unchanged.
        const float tolerance = detail < 0.0f ? detail : 1.0f - std::min(detail, 1.0f);
        // The limit is applied while the value is still unsigned, so a huge extrude becomes 32 and
        // not a negative int.
        const int pushOut = extrude == 0 ? 1 : int(std::min<uint32_t>(extrude, kMaxSpriteOutlineExtrude));
        generator.MakeShape(pixels, pixelCount, width, height, tolerance, alphaTolerance, holeDetection, pushOut, 1.0f, mode);
        KORVI_FREE(kMemDefault, pixels);
        if (outlines != nullptr)
        {
            const size_t count = generator.GetPaths().size();
            // The vector may still hold paths from the caller, so it is sized to the traced count
            // and each entry is cleared before it is filled.
            outlines->resize_initialized(count, dynamic_array<Vector2f>(kMemDynamicArray));
            for (size_t j = 0; j < count; ++j)
            {
                const SpriteMeshGenerator::path path = generator.GetOptimizedPath(j);
                dynamic_array<Vector2f>& out = (*outlines)[j];
                out.clear();
                out.reserve(path.m_Path.size());
                for (const SpriteMeshGenerator::vertex& v : path.m_Path)
                    out.push_back(Vector2f(v.p.x - px, v.p.y - py));
            }
        }
    }

    if (vertices != nullptr && indices != nullptr)
    {
        dynamic_array<Vector2f> points(kMemTempAlloc);
        dynamic_array<uint16_t> triangles(kMemTempAlloc);
        generator.Decompose(points, triangles, !useGivenOutlines);
        if (!triangles.empty())
        {
            // Reversed: the generator winds the other way round.
            indices->resize_uninitialized(triangles.size());
            // Reading the whole list backwards flips each triangle and also the triangle order: 0
            // 1 2 3 4 5 becomes 5 4 3 2 1 0. The points keep their places, so the indices still
            // match them.
            for (size_t i = 0; i < triangles.size(); ++i)
                (*indices)[i] = triangles[triangles.size() - 1 - i];
            vertices->resize_uninitialized(points.size());
            for (size_t i = 0; i < points.size(); ++i)
            {
                (*vertices)[i].position = Vector3f((points[i].x - px) / pixelsToUnits, (points[i].y - py) / pixelsToUnits, 0.0f);
                (*vertices)[i].uv = Vector2f(0, 0);
            }
        }
    }
    // When the generator has no bounds to report, the whole pixel rectangle is given instead.
    if (outRect != nullptr && !generator.FindBounds(*outRect))
        *outRect = Rectf(0, 0, float(width), float(height));
}

void GenerateOutlineFromMeshData(const dynamic_array<uint16_t>& indices, const dynamic_array<SpriteVertex>& vertices, dynamic_array<Vector2f>& path)
{
    path.clear();
    // The edge table: every triangle edge with its key, sorted by key; a key
    // met once is a boundary edge, in the orientation of its first use.
    dynamic_array<CountedEdge> edges(kMemTempAlloc);
    edges.reserve(indices.size());
    const size_t vertexCount = vertices.size();
    // The loop condition leaves out an incomplete triangle at the end of the list.
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const int32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (size_t(a) >= vertexCount || size_t(b) >= vertexCount || size_t(c) >= vertexCount)
            continue;
        const TriangleEdge triangle[3] = { { a, b }, { b, c }, { c, a } };
        for (const TriangleEdge& edge : triangle)
            edges.push_back(CountedEdge{ TriangleEdgeHash(edge), edge, uint32_t(edges.size()) });
    }
    std::sort(edges.begin(), edges.end(), [](const CountedEdge& l, const CountedEdge& r) {
        return l.key != r.key ? l.key < r.key : l.order < r.order;
    });
    dynamic_array<TriangleEdge> boundary(kMemTempAlloc);
    // Equal keys now lie side by side, and only runs of length one are kept. Triangles 0 1 2 and 2
    // 1 3 share edge 1-2, which drops out and leaves (0,1), (2,0), (1,3), (3,2).
    for (size_t i = 0; i < edges.size();)
    {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].key == edges[i].key)
            ++j;
        if (j - i == 1)
            boundary.push_back(edges[i].edge);
        i = j;
    }
    // One pass of chaining: each edge is followed by the first later edge
    // that starts where it ends.
    for (size_t i = 1; i < boundary.size(); ++i)
    {
        // The four edges above become (0,1), (1,3), (3,2), (2,0). Directions are compared as
        // stored, so this relies on neighbouring triangles winding the same way. Where no edge
        // follows on, the one already at i stays, so a second separate loop continues in the same
        // path. The search is quadratic in the number of boundary edges.
        for (size_t k = i; k < boundary.size(); ++k)
        {
            if (boundary[k].first == boundary[i - 1].second)
            {
                std::swap(boundary[k], boundary[i]);
                break;
            }
        }
    }
    path.reserve(boundary.size());
    // Only the start of each edge is written, since its end is the start of the next one in the
    // chain. The example yields vertices 0, 1, 3, 2.
    for (const TriangleEdge& edge : boundary)
    {
        const Vector3f& p = vertices[size_t(edge.first)].position;
        path.push_back(Vector2f(p.x, p.y));
    }
}

void GeneratePolygonOutlineVerticesOfSize(int sides, dynamic_array<Vector2f>& out, int width, int height)
{
    out.clear();
    if (sides == 0)
    {
        // The corners run clockwise with y up, starting at the lower left.
        const Vector2f square[4] = { Vector2f(-0.5f, -0.5f), Vector2f(-0.5f, 0.5f), Vector2f(0.5f, 0.5f), Vector2f(0.5f, -0.5f) };
        out.assign(square, square + 4);
    }
    else
    {
        Polygon2D polygon;
        polygon.GenerateNSidedPolygon(sides, Vector2f(0.5f, 0.5f), Vector2f(0, 0));
        out.assign(polygon.GetPath(0).begin(), polygon.GetPath(0).end());
    }
    // Unequal sizes stretch the shape: at 64 by 32 the square's corners lie at 32 and 16 either
    // side of the origin.
    for (Vector2f& point : out)
        point = Vector2f(point.x * float(width), point.y * float(height));
}
