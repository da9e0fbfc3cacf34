#include "Runtime/Graphics/LineBuilder.h"
#include <cmath>
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Blends two colours by an 8-bit fraction, red/blue and green/alpha as
    // 16-bit lanes, truncating.
    ColorRGBA32 BlendLineColor(ColorRGBA32 a, ColorRGBA32 b, uint32_t fraction)
    {
        const uint32_t x = a.GetUInt32();
        const uint32_t y = b.GetUInt32();
        const uint32_t inverse = 256 - fraction;
        const uint32_t rb = (((x & 0x00FF00FFu) * inverse + (y & 0x00FF00FFu) * fraction) >> 8) & 0x00FF00FFu;
        const uint32_t ga = ((((x >> 8) & 0x00FF00FFu) * inverse + ((y >> 8) & 0x00FF00FFu) * fraction) >> 8) & 0x00FF00FFu;
        return ColorRGBA32::FromUInt32(rb | (ga << 8));
    }

    // a/255 * (1 - t) + b/255 * t back to a byte, with the channels' /255
    // taken once per line.
    uint8_t LerpByte(float a, float b, float t)
    {
        return NormalizedToByte(a * (1.0f - t) + b * t);
    }
}

void Build3DLine(const LineParameters& parameters, const Vector3f* points, int count)
{
    AssertMsg(count >= 2, "A line needs at least 2 points, got %d", count);
    if (count < 2)
        return;
    // Everything that does not change along the line is taken once: the two
    // matrices' elements, the colours as fractions, whether the colour is
    // the same everywhere. Each point goes into line space once (it is the
    // next point of the one before), and the two vertices of a point share
    // its position taken back to world space, differing by the side vector's.
    const float* a = parameters.worldToLine.GetPtr();
    const float a0 = a[0], a1 = a[1], a2 = a[2], a4 = a[4], a5 = a[5], a6 = a[6], a8 = a[8], a9 = a[9], a10 = a[10];
    const float a12 = a[12], a13 = a[13], a14 = a[14];
    const float* b = parameters.lineToWorld.GetPtr();
    const float b0 = b[0], b1 = b[1], b2 = b[2], b4 = b[4], b5 = b[5], b6 = b[6], b8 = b[8], b9 = b[9], b10 = b[10];
    const float b12 = b[12], b13 = b[13], b14 = b[14];
    const auto toLine = [&](const Vector3f& p) {
        return Vector3f(a0 * p.x + a4 * p.y + a8 * p.z + a12, a1 * p.x + a5 * p.y + a9 * p.z + a13, a2 * p.x + a6 * p.y + a10 * p.z + a14);
    };

    const ColorRGBA32 startColor = parameters.startColor, endColor = parameters.endColor;
    const bool useGradient = parameters.useGradient;
    // The same colour at both ends gives that colour at every point exactly.
    const bool constantColor = !useGradient && startColor == endColor;
    const float startR = startColor.r / 255.0f, startG = startColor.g / 255.0f, startB = startColor.b / 255.0f, startA = startColor.a / 255.0f;
    const float endR = endColor.r / 255.0f, endG = endColor.g / 255.0f, endB = endColor.b / 255.0f, endA = endColor.a / 255.0f;
    const float startWidth = parameters.startWidth, endWidth = parameters.endWidth;
    const float last = float(count - 1);
    MinMaxAABB* bounds = parameters.outAABB;

    LineVertex* out = parameters.outVertices;
    Vector3f c = toLine(points[0]);
    Vector3f next = toLine(points[1]);
    Vector3f d = c - next;
    for (int i = 0; i < count; ++i)
    {
        if (i + 1 < count)
        {
            if (i > 0)
                next = toLine(points[i + 1]);
            d = c - next;
        }
        const float t = float(i) / last;
        float sx = c.y * d.z - c.z * d.y;
        float sy = c.z * d.x - c.x * d.z;
        const float length = std::sqrt(sx * sx + sy * sy);
        const float halfWidth = (startWidth * (1.0f - t) + endWidth * t) * 0.5f;
        if (length != 0.0f)
        {
            const float scale = halfWidth / length;
            sx *= scale;
            sy *= scale;
        }
        ColorRGBA32 color = startColor;
        if (useGradient)
        {
            const uint32_t k = uint32_t(t * 262143.0f);
            const uint32_t entry = k >> 16;
            const uint32_t following = entry + 1 < 5 ? entry + 1 : entry;
            color = BlendLineColor(parameters.gradient[entry], parameters.gradient[following], (k >> 8) & 255);
        }
        else if (!constantColor)
            color = ColorRGBA32(LerpByte(startR, endR, t), LerpByte(startG, endG, t), LerpByte(startB, endB, t), LerpByte(startA, endA, t));

        // The centre in world space and the side vector (z 0) through the same matrix.
        const float wx = b0 * c.x + b4 * c.y + b8 * c.z + b12;
        const float wy = b1 * c.x + b5 * c.y + b9 * c.z + b13;
        const float wz = b2 * c.x + b6 * c.y + b10 * c.z + b14;
        const float ox = b0 * sx + b4 * sy, oy = b1 * sx + b5 * sy, oz = b2 * sx + b6 * sy;
        LineVertex& left = out[2 * i];
        left.position = Vector3f(wx - ox, wy - oy, wz - oz);
        left.color = color;
        left.uv = Vector2f(t, 1.0f);
        LineVertex& right = out[2 * i + 1];
        right.position = Vector3f(wx + ox, wy + oy, wz + oz);
        right.color = color;
        right.uv = Vector2f(t, 0.0f);
        if (bounds != nullptr)
            bounds->Encapsulate(points[i]);
        c = next;
    }
    if (bounds != nullptr)
        bounds->Encapsulate(points[count - 1]);
}
