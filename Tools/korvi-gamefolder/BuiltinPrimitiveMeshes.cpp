#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"
#include <cmath>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    const int kPlaneCells = 10;           // 10 × 10 cells of one unit
    const int kRoundSegments = 24;        // around the y axis
    const int kHemisphereRings = 8;       // from a pole to the equator
    const float kRoundRadius = 0.5f;
    const float kCapsuleAndCylinderHalfHeight = 1.0f;

    // One point of a profile turned around the y axis: its distance from
    // the axis and its height.
    struct ProfilePoint
    {
        float radius;
        float y;
    };

    // The surface of revolution of a profile given from bottom to top. Each
    // ring repeats its first vertex at the end, so the seam needs no index
    // wrap. Seen from outside, a growing angle runs to the right, so each
    // quad (lower-left, upper-left, lower-right, upper-right) is wound
    // lower-left, upper-left, lower-right and upper-left, upper-right,
    // lower-right.
    BuiltinPrimitiveGeometry Revolve(const char* name, const std::vector<ProfilePoint>& profile)
    {
        BuiltinPrimitiveGeometry g;
        g.name = name;
        const int ringSize = kRoundSegments + 1;
        for (const ProfilePoint& p : profile)
            for (int s = 0; s <= kRoundSegments; s++)
            {
                const float angle = 2.0f * static_cast<float>(M_PI) * s / kRoundSegments;
                g.positions.push_back(Vector3f(p.radius * std::cos(angle), p.y, p.radius * std::sin(angle)));
            }
        for (size_t r = 0; r + 1 < profile.size(); r++)
            for (int s = 0; s < kRoundSegments; s++)
            {
                const uint16_t lowerLeft = static_cast<uint16_t>(r * ringSize + s);
                const uint16_t lowerRight = static_cast<uint16_t>(lowerLeft + 1);
                const uint16_t upperLeft = static_cast<uint16_t>(lowerLeft + ringSize);
                const uint16_t upperRight = static_cast<uint16_t>(upperLeft + 1);
                g.indices.insert(g.indices.end(), {lowerLeft, upperLeft, lowerRight, upperLeft, upperRight, lowerRight});
            }
        return g;
    }

    // A hemisphere's rings from its pole to its equator (top: the upper
    // half from the equator up), centred at height centre.
    void AppendHemisphere(std::vector<ProfilePoint>& profile, float centre, bool top, bool skipEquator)
    {
        for (int i = 0; i <= kHemisphereRings; i++)
        {
            if (skipEquator && (top ? i == 0 : i == kHemisphereRings))
                continue;
            // Latitude from -90 degrees (bottom pole) to +90 (top pole).
            const float t = top ? static_cast<float>(i) / kHemisphereRings : static_cast<float>(i) / kHemisphereRings - 1.0f;
            const float latitude = t * 0.5f * static_cast<float>(M_PI);
            profile.push_back({kRoundRadius * std::cos(latitude), centre + kRoundRadius * std::sin(latitude)});
        }
    }

    void AddPrimitive(SerializedFileWriter& writer, int64_t fileID, std::vector<Object*>& keepAlive, const BuiltinPrimitiveGeometry& g)
    {
        Mesh* mesh = MakeColoredMesh(g.name, g.positions.data(), nullptr, static_cast<int>(g.positions.size()), g.indices.data(),
                                     static_cast<int>(g.indices.size()));
        keepAlive.push_back(mesh);
        writer.AddObject(*mesh, fileID);
    }
}

BuiltinPrimitiveGeometry MakeBuiltinPlaneGeometry()
{
    BuiltinPrimitiveGeometry g;
    g.name = "Plane";
    const int side = kPlaneCells + 1;
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++)
            g.positions.push_back(Vector3f(i - kPlaneCells * 0.5f, 0.0f, j - kPlaneCells * 0.5f));
    // Seen from above, x runs right and z up: (i, j), (i, j + 1), (i + 1, j)
    // is clockwise.
    for (int j = 0; j < kPlaneCells; j++)
        for (int i = 0; i < kPlaneCells; i++)
        {
            const uint16_t a = static_cast<uint16_t>(j * side + i);
            const uint16_t b = static_cast<uint16_t>(a + side);
            g.indices.insert(g.indices.end(), {a, b, static_cast<uint16_t>(a + 1), b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(a + 1)});
        }
    return g;
}

BuiltinPrimitiveGeometry MakeBuiltinSphereGeometry()
{
    std::vector<ProfilePoint> profile;
    AppendHemisphere(profile, 0.0f, false, false);
    AppendHemisphere(profile, 0.0f, true, true);
    return Revolve("Sphere", profile);
}

BuiltinPrimitiveGeometry MakeBuiltinCapsuleGeometry()
{
    const float centre = kCapsuleAndCylinderHalfHeight - kRoundRadius;
    std::vector<ProfilePoint> profile;
    AppendHemisphere(profile, -centre, false, false);
    AppendHemisphere(profile, centre, true, false);
    return Revolve("Capsule", profile);
}

BuiltinPrimitiveGeometry MakeBuiltinCylinderGeometry()
{
    const float h = kCapsuleAndCylinderHalfHeight;
    // The caps are rings shrinking to the axis.
    return Revolve("Cylinder", {{0.0f, -h}, {kRoundRadius, -h}, {kRoundRadius, h}, {0.0f, h}});
}

void AppendBuiltinPrimitiveMeshRows(std::vector<BuiltinResourceRow>& rows)
{
    struct Row
    {
        int64_t fileID;
        BuiltinPrimitiveGeometry (*make)();
    };
    static const Row kRows[] = {{kBuiltinCylinderMeshFileID, &MakeBuiltinCylinderGeometry},
                                {kBuiltinSphereMeshFileID, &MakeBuiltinSphereGeometry},
                                {kBuiltinCapsuleMeshFileID, &MakeBuiltinCapsuleGeometry},
                                {kBuiltinPlaneMeshFileID, &MakeBuiltinPlaneGeometry}};
    for (const Row& row : kRows)
    {
        BuiltinPrimitiveGeometry (*make)() = row.make;
        rows.push_back({row.fileID, [make](SerializedFileWriter& w, int64_t id, std::vector<Object*>& keepAlive) { AddPrimitive(w, id, keepAlive, make()); }});
    }
}
