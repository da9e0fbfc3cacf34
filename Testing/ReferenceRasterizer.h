#pragma once
// A small software rasteriser that rendering tests compute their expected
// frames with, independently of the engine: its own float matrices (not the
// engine's matrix type), the camera's perspective as GL clip space wants it,
// back faces culled (the engine's front faces run clockwise on the screen),
// a depth test, and one sample at each pixel's centre. Vertex colours are
// interpolated perspective-correctly and multiplied by a constant colour,
// as the demo's pass program does.
//
// Several meshes can share one frame (and its depth), each with its own
// model matrix, constant colour and culling (a pass may turn culling off).
//
// Images are RGBA8, bottom row first (as GL reads a frame back). Besides
// the colour it records, per pixel, whether a triangle covers it and whether
// its centre lies within one pixel of an edge between differently coloured
// front faces or of the silhouette: there a real rasteriser may give either
// neighbour's colour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace reference
{
    struct Vec3 { float x, y, z; };
    struct Vec4 { float x, y, z, w; };
    struct Quat { float x, y, z, w; };
    struct Rgba { float r, g, b, a; };

    // Column vectors, m[row][column].
    struct Mat4
    {
        float m[4][4];

        static Mat4 Identity()
        {
            Mat4 r = {};
            for (int i = 0; i < 4; i++)
                r.m[i][i] = 1.0f;
            return r;
        }
        Mat4 operator*(const Mat4& o) const
        {
            Mat4 r = {};
            for (int i = 0; i < 4; i++)
                for (int j = 0; j < 4; j++)
                    for (int k = 0; k < 4; k++)
                        r.m[i][j] += m[i][k] * o.m[k][j];
            return r;
        }
        Vec4 operator*(const Vec4& v) const
        {
            const float in[4] = { v.x, v.y, v.z, v.w };
            float out[4] = {};
            for (int i = 0; i < 4; i++)
                for (int k = 0; k < 4; k++)
                    out[i] += m[i][k] * in[k];
            return Vec4{ out[0], out[1], out[2], out[3] };
        }
    };

    inline Mat4 Translation(const Vec3& t)
    {
        Mat4 r = Mat4::Identity();
        r.m[0][3] = t.x;
        r.m[1][3] = t.y;
        r.m[2][3] = t.z;
        return r;
    }

    // The rotation of a unit quaternion (x, y, z, w; w the scalar part).
    inline Mat4 Rotation(const Quat& q)
    {
        Mat4 r = Mat4::Identity();
        const float x = q.x, y = q.y, z = q.z, w = q.w;
        r.m[0][0] = 1 - 2 * (y * y + z * z);
        r.m[0][1] = 2 * (x * y - w * z);
        r.m[0][2] = 2 * (x * z + w * y);
        r.m[1][0] = 2 * (x * y + w * z);
        r.m[1][1] = 1 - 2 * (x * x + z * z);
        r.m[1][2] = 2 * (y * z - w * x);
        r.m[2][0] = 2 * (x * z - w * y);
        r.m[2][1] = 2 * (y * z + w * x);
        r.m[2][2] = 1 - 2 * (x * x + y * y);
        return r;
    }

    // World to GL eye space for a camera at position with rotation: the
    // engine's camera looks along its +z, GL's eye along -z.
    inline Mat4 View(const Vec3& position, const Quat& rotation)
    {
        Mat4 inverseRotation = Rotation(Quat{ -rotation.x, -rotation.y, -rotation.z, rotation.w });
        Mat4 flip = Mat4::Identity();
        flip.m[2][2] = -1.0f;
        return flip * inverseRotation * Translation(Vec3{ -position.x, -position.y, -position.z });
    }

    // GL perspective: vertical field of view in degrees.
    inline Mat4 Perspective(float fovDegrees, float aspect, float nearPlane, float farPlane)
    {
        const float f = 1.0f / std::tan(fovDegrees * 3.14159265358979f / 360.0f);
        Mat4 r = {};
        r.m[0][0] = f / aspect;
        r.m[1][1] = f;
        r.m[2][2] = (farPlane + nearPlane) / (nearPlane - farPlane);
        r.m[2][3] = 2.0f * farPlane * nearPlane / (nearPlane - farPlane);
        r.m[3][2] = -1.0f;
        return r;
    }

    // What GL stores for a colour channel in [0, 1] in an 8-bit target, for
    // fragment outputs and clears alike: the nearest integer to c x 255 in
    // float, a half to the even neighbour (Mesa: a clear of 0.3 is 76, not
    // the 77 that adding 0.5 and truncating gives).
    inline uint8_t ChannelToByte(float c)
    {
        return static_cast<uint8_t>(std::nearbyint(std::min(1.0f, std::max(0.0f, c)) * 255.0f));
    }

    struct Mesh
    {
        std::vector<Vec3> positions;
        std::vector<Rgba> colors;   // per vertex, in [0, 1]
        std::vector<uint16_t> indices;   // triangle list
    };

    struct Frame
    {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> rgba;      // bottom row first
        std::vector<uint8_t> covered;   // 1 where a front face is drawn
        std::vector<uint8_t> nearEdge;  // 1 within a pixel of a colour edge or the silhouette
        const uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    };

    namespace detail
    {
        struct ScreenVertex
        {
            float x, y, z, invW;
            Rgba color;
        };

        inline float Edge(const ScreenVertex& a, const ScreenVertex& b, float px, float py)
        {
            return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        }

        inline float DistanceToSegment(float px, float py, float ax, float ay, float bx, float by)
        {
            const float dx = bx - ax, dy = by - ay;
            const float lengthSquared = dx * dx + dy * dy;
            float t = lengthSquared > 0.0f ? ((px - ax) * dx + (py - ay) * dy) / lengthSquared : 0.0f;
            t = std::min(1.0f, std::max(0.0f, t));
            const float cx = ax + t * dx - px, cy = ay + t * dy - py;
            return std::sqrt(cx * cx + cy * cy);
        }

        inline bool SameColor(const Rgba& a, const Rgba& b)
        {
            return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
        }
    }

    // One mesh of a frame: where it stands, the colour its pass multiplies
    // the vertex colours by, and whether back faces are culled.
    struct Draw
    {
        const Mesh* mesh;
        Mat4 model;
        Rgba tint;
        bool cullBackFaces;
    };

    // Draws the meshes with the given camera over a frame cleared to clear (bytes).
    // Triangles with a vertex behind the eye are not drawn (the scenes the
    // tests use keep everything in front of the near plane).
    inline Frame Render(int width, int height, const uint8_t clear[4], const std::vector<Draw>& draws, const Mat4& view,
                        const Mat4& projection)
    {
        using detail::ScreenVertex;
        Frame frame;
        frame.width = width;
        frame.height = height;
        const size_t pixels = static_cast<size_t>(width) * height;
        frame.rgba.resize(pixels * 4);
        for (size_t p = 0; p < pixels; p++)
            std::copy(clear, clear + 4, &frame.rgba[p * 4]);
        frame.covered.assign(pixels, 0);
        frame.nearEdge.assign(pixels, 0);
        std::vector<float> depth(pixels, 1.0f);

        // Drawn triangles wound clockwise on the (y-up) screen, as front faces are.
        struct Triangle { ScreenVertex v[3]; Rgba tint; };
        std::vector<Triangle> front;
        for (const Draw& draw : draws)
        {
            const Mesh& mesh = *draw.mesh;
            const Mat4 mvp = projection * view * draw.model;
            std::vector<ScreenVertex> screen(mesh.positions.size());
            std::vector<bool> usable(mesh.positions.size());
            for (size_t v = 0; v < mesh.positions.size(); v++)
            {
                const Vec3& p = mesh.positions[v];
                const Vec4 clip = mvp * Vec4{ p.x, p.y, p.z, 1.0f };
                usable[v] = clip.w > 0.0f;
                const float invW = usable[v] ? 1.0f / clip.w : 0.0f;
                screen[v] = ScreenVertex{ (clip.x * invW + 1.0f) * 0.5f * width, (clip.y * invW + 1.0f) * 0.5f * height,
                                          (clip.z * invW + 1.0f) * 0.5f, invW, mesh.colors[v] };
            }
            for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3)
            {
                const uint16_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
                if (!usable[a] || !usable[b] || !usable[c])
                    continue;
                Triangle t = { { screen[a], screen[b], screen[c] }, draw.tint };
                // Counter-clockwise on a y-up screen is a back face here.
                const float area = detail::Edge(t.v[0], t.v[1], t.v[2].x, t.v[2].y);
                if (area == 0.0f || (area > 0.0f && draw.cullBackFaces))
                    continue;
                if (area > 0.0f)
                    std::swap(t.v[1], t.v[2]);
                front.push_back(t);
            }
        }

        for (const Triangle& t : front)
        {
            const float area = detail::Edge(t.v[0], t.v[1], t.v[2].x, t.v[2].y);
            const int x0 = std::max(0, static_cast<int>(std::floor(std::min({ t.v[0].x, t.v[1].x, t.v[2].x }))));
            const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({ t.v[0].x, t.v[1].x, t.v[2].x }))));
            const int y0 = std::max(0, static_cast<int>(std::floor(std::min({ t.v[0].y, t.v[1].y, t.v[2].y }))));
            const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({ t.v[0].y, t.v[1].y, t.v[2].y }))));
            for (int y = y0; y <= y1; y++)
                for (int x = x0; x <= x1; x++)
                {
                    const float px = x + 0.5f, py = y + 0.5f;
                    // Weights of the vertices opposite each edge; all of the
                    // area's sign (negative) inside.
                    const float w0 = detail::Edge(t.v[1], t.v[2], px, py) / area;
                    const float w1 = detail::Edge(t.v[2], t.v[0], px, py) / area;
                    const float w2 = detail::Edge(t.v[0], t.v[1], px, py) / area;
                    if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f)
                        continue;
                    const float z = w0 * t.v[0].z + w1 * t.v[1].z + w2 * t.v[2].z;
                    const size_t p = static_cast<size_t>(y) * width + x;
                    if (z < 0.0f || z > 1.0f || z >= depth[p])
                        continue;
                    depth[p] = z;
                    frame.covered[p] = 1;
                    const float q0 = w0 * t.v[0].invW, q1 = w1 * t.v[1].invW, q2 = w2 * t.v[2].invW;
                    const float q = q0 + q1 + q2;
                    const float color[4] = {
                        (q0 * t.v[0].color.r + q1 * t.v[1].color.r + q2 * t.v[2].color.r) / q * t.tint.r,
                        (q0 * t.v[0].color.g + q1 * t.v[1].color.g + q2 * t.v[2].color.g) / q * t.tint.g,
                        (q0 * t.v[0].color.b + q1 * t.v[1].color.b + q2 * t.v[2].color.b) / q * t.tint.b,
                        (q0 * t.v[0].color.a + q1 * t.v[1].color.a + q2 * t.v[2].color.a) / q * t.tint.a,
                    };
                    for (int c = 0; c < 4; c++)
                        frame.rgba[p * 4 + c] = ChannelToByte(color[c]);
                }
        }

        // Edges that a colour change or the silhouette runs along: every edge
        // of a front face except one shared with another front face of the
        // same colour (a quad's diagonal).
        for (size_t i = 0; i < front.size(); i++)
            for (int e = 0; e < 3; e++)
            {
                const ScreenVertex& a = front[i].v[e];
                const ScreenVertex& b = front[i].v[(e + 1) % 3];
                bool inner = false;
                for (size_t j = 0; j < front.size() && !inner; j++)
                    for (int f = 0; f < 3 && j != i && !inner; f++)
                    {
                        const ScreenVertex& c = front[j].v[f];
                        const ScreenVertex& d = front[j].v[(f + 1) % 3];
                        inner = c.x == b.x && c.y == b.y && d.x == a.x && d.y == a.y && detail::SameColor(a.color, c.color) &&
                                detail::SameColor(b.color, d.color) && detail::SameColor(front[i].tint, front[j].tint);
                    }
                if (inner)
                    continue;
                const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x))) - 2);
                const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x))) + 2);
                const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y))) - 2);
                const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y))) + 2);
                for (int y = y0; y <= y1; y++)
                    for (int x = x0; x <= x1; x++)
                        if (detail::DistanceToSegment(x + 0.5f, y + 0.5f, a.x, a.y, b.x, b.y) <= 1.0f)
                            frame.nearEdge[static_cast<size_t>(y) * width + x] = 1;
            }
        return frame;
    }

    // One mesh, back faces culled.
    inline Frame Render(int width, int height, const uint8_t clear[4], const Mesh& mesh, const Mat4& model, const Mat4& view,
                        const Mat4& projection, const Rgba& tint)
    {
        return Render(width, height, clear, std::vector<Draw>{ Draw{ &mesh, model, tint, true } }, view, projection);
    }
}
