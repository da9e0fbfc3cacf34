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

    uint8_t LerpByte(uint8_t a, uint8_t b, float t)
    {
        return NormalizedToByte(a / 255.0f * (1.0f - t) + b / 255.0f * t);
    }
}

void Build3DLine(const LineParameters& parameters, const Vector3f* points, int count)
{
    AssertMsg(count >= 2, "A line needs at least 2 points, got %d", count);
    if (count < 2)
        return;
    const Matrix4x4f& toLine = parameters.worldToLine;
    Vector3f d = toLine.MultiplyPoint3(points[0]) - toLine.MultiplyPoint3(points[1]);
    LineVertex* out = parameters.outVertices;
    for (int i = 0; i < count; ++i)
    {
        const Vector3f c = toLine.MultiplyPoint3(points[i]);
        if (i + 1 < count)
            d = c - toLine.MultiplyPoint3(points[i + 1]);
        const float t = float(i) / float(count - 1);
        float sx = c.y * d.z - c.z * d.y;
        float sy = c.z * d.x - c.x * d.z;
        const float length = std::sqrt(sx * sx + sy * sy);
        const float halfWidth = (parameters.startWidth * (1.0f - t) + parameters.endWidth * t) * 0.5f;
        if (length != 0.0f)
        {
            sx = sx / length * halfWidth;
            sy = sy / length * halfWidth;
        }
        ColorRGBA32 color;
        if (parameters.useGradient)
        {
            const uint32_t k = uint32_t(t * 262143.0f);
            const uint32_t entry = k >> 16;
            const uint32_t next = entry + 1 < 5 ? entry + 1 : entry;
            color = BlendLineColor(parameters.gradient[entry], parameters.gradient[next], (k >> 8) & 255);
        }
        else
        {
            const ColorRGBA32 a = parameters.startColor, b = parameters.endColor;
            color = ColorRGBA32(LerpByte(a.r, b.r, t), LerpByte(a.g, b.g, t), LerpByte(a.b, b.b, t), LerpByte(a.a, b.a, t));
        }
        out[2 * i].position = parameters.lineToWorld.MultiplyPoint3(Vector3f(c.x - sx, c.y - sy, c.z));
        out[2 * i].color = color;
        out[2 * i].uv = Vector2f(t, 1.0f);
        out[2 * i + 1].position = parameters.lineToWorld.MultiplyPoint3(Vector3f(c.x + sx, c.y + sy, c.z));
        out[2 * i + 1].color = color;
        out[2 * i + 1].uv = Vector2f(t, 0.0f);
        if (parameters.outAABB != nullptr)
            parameters.outAABB->Encapsulate(points[i]);
    }
    if (parameters.outAABB != nullptr)
        parameters.outAABB->Encapsulate(points[count - 1]);
}
