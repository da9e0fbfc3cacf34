#pragma once
// Outlines and meshes from a sprite's alpha. The caller copies the sprite's
// pixel rectangle into a packed buffer, MakeShape traces and simplifies the
// outlines of its solid pixels, then GetOptimizedPath reads an outline back or
// Decompose triangulates them all into a 16-bit indexed mesh.
//
// Coordinates are pixels of the copied rectangle with the origin at the
// corner of its first pixel, x along a row and y with the row index (outer
// outlines run counter-clockwise with that y axis pointing up, holes
// clockwise). Pixels are outside data: MakeShape refuses sizes that are not
// positive or do not fit the buffer it is given. One generator is used by one
// thread at a time and shares nothing.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/dynamic_bitset.h"

class SpriteMeshGenerator
{
public:
    // The corner lattice of solid pixels: (width + 1) x (height + 1) bits.
    class mask
    {
    public:
        mask() : m_Width(0), m_Height(0), m_Bits(kMemTempAlloc) {}
        // pixels holds width x height colours (checked by the caller); a
        // pixel is solid when its alpha is above alphaTolerance, or when it
        // lies within extrude steps (city-block) of a solid one.
        mask(const ColorRGBA32* pixels, int width, int height, uint8_t alphaTolerance, int extrude);

        // False outside the lattice.
        bool tst(int x, int y) const;
        // Flips an inside bit; false outside.
        bool inv(int x, int y);
        void clr(int x, int y);
        int width() const { return m_Width; }
        int height() const { return m_Height; }
        const dynamic_bitset& bits() const { return m_Bits; }

    private:
        int m_Width;
        int m_Height;
        dynamic_bitset m_Bits;
    };

    // Its first 8 bytes are the position, and a record is 32 bytes: the
    // tessellator reads contours straight from the vertex lists.
    struct vertex
    {
        Vector2f p;
        Vector2f n;
        int8_t s;
        float c;      // accumulated cost
        float cost;   // removal cost, -1 when it may not be removed
        float offset; // how far a convex vertex's neighbours move when it goes

        vertex() : p(0, 0), n(0, 0), s(0), c(0), cost(0), offset(0) {}
        explicit vertex(const Vector2f& position) : p(position), n(0, 0), s(0), c(0), cost(0), offset(0) {}
    };

    struct path_segment
    {
        int first;
        int last;
        int farthest; // -1: no vertex between the ends
        int count;    // vertices of the range
    };

    class path
    {
    public:
        path() : m_Width(0), m_Height(0), m_Sign('+'), m_Area(0) { m_Min[0] = m_Min[1] = m_Max[0] = m_Max[1] = 0; }

        // Fits straight runs and pushes the outline out by offset pixels.
        void opt(float offset);
        void bbox();
        // From the unsimplified vertices again: mode 1 removes the cheapest
        // vertices by cost, any other mode keeps the farthest points.
        void simplify(float tolerance, int mode);
        void clip();
        void SetSizeUnOptimized(int width, int height);

        std::vector<vertex> m_Path;
        int m_Width;
        int m_Height;
        char m_Sign; // '+' outer outline, '-' hole
        float m_Area;
        float m_Min[2];
        float m_Max[2];
        std::vector<vertex> m_Unoptimized;
        std::vector<int> m_Invalid;

    private:
        void dec(int i);
        void inf(int i);
        float cve_cost(int i) const;
        float cvx_cost(int i);
        bool select();
        bool crosses(const Vector2f& a, const Vector2f& b, int skipFirst, int skipLast) const;
        void simplify_cost(int target);
        void simplify_split(int target);
    };

    // Appends one path per accepted outline. hullTolerance below 0 chooses
    // the detail from the outlines (evaluateLOD). False, before anything is
    // allocated, when width or height is not positive or width x height
    // exceeds pixelCount.
    bool MakeShape(const ColorRGBA32* pixels, size_t pixelCount, int width, int height, float hullTolerance,
                   uint8_t alphaTolerance, bool holeDetection, int extrude, float outlineOffset, int mode);
    // Triangulates every path; with no path the outputs stay untouched.
    // Otherwise they are emptied first and stay empty (false) when the
    // triangulation fails or needs more than 65,535 vertices.
    bool Decompose(dynamic_array<Vector2f>& vertices, dynamic_array<uint16_t>& indices, bool roundVertices);
    bool FindBounds(Rectf& rect) const;
    // The path with nearly collinear vertices removed.
    path GetOptimizedPath(size_t index) const;

    const std::vector<path>& GetPaths() const { return m_Paths; }
    std::vector<path>& GetPaths() { return m_Paths; }

    static float evaluateLOD(const std::vector<path>& paths, float total);

private:
    std::vector<path> m_Paths;
    mask m_Reference;
    mask m_Working;
};

// The largest vertex count a 16-bit indexed sprite mesh holds.
const size_t kSpriteMeshMaxVertices = 65535;
