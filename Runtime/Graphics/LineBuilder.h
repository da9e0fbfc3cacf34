#pragma once
// Turning a polyline into a strip of vertices that faces the viewer, for the
// line and trail renderers: two vertices per point, widths and colours
// interpolated along the line. Any thread; writes only the caller's memory.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

// The default line vertex: position, colour, first texture coordinate.
struct LineVertex
{
    Vector3f position;
    ColorRGBA32 color;
    Vector2f uv;
};
static_assert(sizeof(LineVertex) == 24, "a line vertex is 24 bytes");
// Position, colour and first texture coordinate.
enum { kLineVertexChannelMask = 13 };

struct LineParameters
{
    // Receives 2 vertices per point.
    LineVertex* outVertices = nullptr;
    // Grown by every input point; may be null.
    MinMaxAABB* outAABB = nullptr;
    // Colours at line positions 0, 0.25, 0.5, 0.75 and 1.
    ColorRGBA32 gradient[5];
    ColorRGBA32 startColor = ColorRGBA32(255, 255, 255, 255);
    ColorRGBA32 endColor = ColorRGBA32(255, 255, 255, 255);
    // Into the space where the viewer sits at the origin, and back.
    Matrix4x4f worldToLine = Matrix4x4f::identity;
    Matrix4x4f lineToWorld = Matrix4x4f::identity;
    float startWidth = 1.0f;
    float endWidth = 1.0f;
    bool useGradient = false;
};

// Writes 2 * count vertices. Fewer than 2 points make no strip: nothing is
// written (debug builds assert).
void Build3DLine(const LineParameters& parameters, const Vector3f* points, int count);
