// The device's immediate-mode operations (forwarded to its drawer) and the
// built-in immediate shapes.
#include <algorithm>
#include <cmath>
#include "Runtime/GfxDevice/DrawImmediate.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Utilities/LogAssert.h"

// Passes immediate-mode calls straight to the device's m_Immediate object and builds a cube and a
// dodecahedron from those same calls. A primitive is opened with ImmediateBegin, fed with
// attributes and vertices, and closed with ImmediateEnd. ImmediateShape picks a helper by shape
// type, and the helper opens and closes its own primitive, so the shapes need no vertex buffers of
// their own. The forwarding methods keep no state in the device beyond what m_Immediate holds.
void GfxDevice::ImmediateVertex(float x, float y, float z) { m_Immediate->Vertex(x, y, z); }
void GfxDevice::ImmediateNormal(float x, float y, float z) { m_Immediate->Normal(x, y, z); }
void GfxDevice::ImmediateColor(float r, float g, float b, float a) { m_Immediate->Color(r, g, b, a); }
void GfxDevice::ImmediateTexCoordAll(float x, float y, float z) { m_Immediate->TexCoordAll(x, y, z); }
void GfxDevice::ImmediateTexCoord(int unit, float x, float y, float z) { m_Immediate->TexCoord(unit, x, y, z); }
void GfxDevice::ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels) { m_Immediate->Begin(type, channels); }
void GfxDevice::ImmediateEnd() { m_Immediate->End(); }

namespace
{
    // The value s is half the edge length, since corners lie at plus and minus s from the centre:
    // s = 0.5 gives a cube with edges of 1. In right-handed axes each face in the table runs
    // counter-clockwise seen from outside, and an edited face must keep that order to be culled
    // like the others.
    void DrawCube(GfxDevice& device, const Vector3f& c, float s)
    {
        // Six faces as quads, four corners each.
        static const int kFaces[6][4][3] = {
            { { -1, -1, 1 }, { 1, -1, 1 }, { 1, 1, 1 }, { -1, 1, 1 } },
            { { 1, -1, -1 }, { -1, -1, -1 }, { -1, 1, -1 }, { 1, 1, -1 } },
            { { 1, -1, 1 }, { 1, -1, -1 }, { 1, 1, -1 }, { 1, 1, 1 } },
            { { -1, -1, -1 }, { -1, -1, 1 }, { -1, 1, 1 }, { -1, 1, -1 } },
            { { -1, 1, 1 }, { 1, 1, 1 }, { 1, 1, -1 }, { -1, 1, -1 } },
            { { -1, -1, -1 }, { 1, -1, -1 }, { 1, -1, 1 }, { -1, -1, 1 } } };
        device.ImmediateBegin(kPrimitiveQuads, nullptr);
        device.ImmediateNormal(0, 0, 0);
        // Corners are not shared between faces, so the cube takes 6 * 4 = 24 vertices.
        for (const auto& face : kFaces)
            for (const auto& corner : face)
                device.ImmediateVertex(c.x + corner[0] * s, c.y + corner[1] * s, c.z + corner[2] * s);
        device.ImmediateEnd();
    }

    void DrawDodecahedron(GfxDevice& device, const Vector3f& c, float s)
    {
        const float phi = (1.0f + std::sqrt(5.0f)) * 0.5f;
        const float inv = 1.0f / phi;
        std::vector<Vector3f> corners;
        // The low three bits of i choose the signs of x, y and z, so i = 5 gives (1, -1, 1) and
        // the loop yields the eight corners of a cube.
        for (int i = 0; i < 8; i++)
            corners.push_back(Vector3f(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f));
        for (int i = 0; i < 4; i++)
        {
            // Two sign bits and three axis arrangements add the other 12 corners, for 20 in all.
            // With inv about 0.618 and phi about 1.618, the squares sum to 0.382 + 2.618 = 3, the
            // same squared length as (1, 1, 1), so all corners lie at distance sqrt(3) from the
            // origin.
            const float a = i & 1 ? inv : -inv, b = i & 2 ? phi : -phi;
            corners.push_back(Vector3f(0, a, b));
            corners.push_back(Vector3f(a, b, 0));
            corners.push_back(Vector3f(b, 0, a));
        }
        // Face normals are the vertices of the dual icosahedron.
        std::vector<Vector3f> normals;
        for (int i = 0; i < 4; i++)
        {
            const float a = i & 1 ? 1.0f : -1.0f, b = i & 2 ? phi : -phi;
            normals.push_back(Vector3f(0, a, b));
            normals.push_back(Vector3f(a, b, 0));
            normals.push_back(Vector3f(b, 0, a));
        }
        device.ImmediateBegin(kPrimitiveTriangles, nullptr);
        device.ImmediateNormal(0, 0, 0);
        for (const Vector3f& n : normals)
        {
            std::vector<std::pair<float, Vector3f>> face;
            for (const Vector3f& v : corners)
                face.push_back(std::make_pair(-Dot(v, n), v));
            std::sort(face.begin(), face.end(), [](const std::pair<float, Vector3f>& x, const std::pair<float, Vector3f>& y) { return x.first < y.first; });
            face.resize(5);
            // Order the pentagon around its normal, then fan it into three triangles.
            const Vector3f centre = (face[0].second + face[1].second + face[2].second + face[3].second + face[4].second) * 0.2f;
            const Vector3f u = Normalize(face[0].second - centre);
            const Vector3f w = Cross(Normalize(n), u);
            for (auto& f : face)
                f.first = std::atan2(Dot(f.second - centre, w), Dot(f.second - centre, u));
            std::sort(face.begin(), face.end(), [](const std::pair<float, Vector3f>& x, const std::pair<float, Vector3f>& y) { return x.first < y.first; });
            // With t from 1 to 3 the fan emits corners 0, 1, 2, then 0, 2, 3, then 0, 3, 4, which
            // is nine vertices per face.
            for (int t = 1; t < 4; t++)
                for (int k : { 0, t, t + 1 })
                {
                    const Vector3f p = c + face[k].second * s;
                    device.ImmediateVertex(p.x, p.y, p.z);
                }
        }
        device.ImmediateEnd();
    }
}

void GfxDevice::ImmediateShape(float x, float y, float z, float scale, ImmediateShapeType shape)
{
    const Vector3f centre(x, y, z);
    switch (shape)
    {
        case kShapeCube:
            DrawCube(*this, centre, scale);
            break;
        case kShapeDodecahedron:
            // Dividing by sqrt(3) cancels the corner distance of the unscaled solid, so corners
            // end up at scale * 1.258408 from the centre; a scale of 2 puts them at about 2.517.
            // For the cube, scale is passed on unchanged as the half edge.
            DrawDodecahedron(*this, centre, scale * 1.258408f / std::sqrt(3.0f));
            break;
        default:
            // An unknown shape is reported and draws nothing.
            ErrorString("Unknown ImmediateShape");
            break;
    }
}
