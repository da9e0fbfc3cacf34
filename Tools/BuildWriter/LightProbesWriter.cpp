/*
 * Builds the cell structure of a light probe set from probe positions and inner cells, computing
 * in doubles and storing floats. The builder goes over the cells to invert their matrices and
 * collect their faces, then over the faces to link inner cells and put an outer cell on each hull
 * triangle, then over the hull edges to link the outer cells. Each pass uses cell indices fixed by
 * the one before, so inner cells keep their input order and outer cells follow them. The grid
 * maker fills the positions, cuts each grid cube into six cells and hands both to the builder; a
 * box is the smallest such grid.
 */
#include "Tools/BuildWriter/LightProbesWriter.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace
{
    struct Vec3d
    {
        double x, y, z;
    };
    Vec3d ToD(const Vector3f& v) { return Vec3d{ v.x, v.y, v.z }; }
    Vec3d Sub(const Vec3d& a, const Vec3d& b) { return Vec3d{ a.x - b.x, a.y - b.y, a.z - b.z }; }
    Vec3d Add(const Vec3d& a, const Vec3d& b) { return Vec3d{ a.x + b.x, a.y + b.y, a.z + b.z }; }
    Vec3d Scale(const Vec3d& a, double s) { return Vec3d{ a.x * s, a.y * s, a.z * s }; }
    double DotD(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    Vec3d CrossD(const Vec3d& a, const Vec3d& b) { return Vec3d{ a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x }; }

    // Probe indices in ascending order, so that cells listing one triangle in different orders
    // meet under one map key: (7, 1, 3) and (3, 7, 1) both become (1, 3, 7).
    typedef std::array<int32_t, 3> FaceKey;
    FaceKey SortedFace(int32_t a, int32_t b, int32_t c)
    {
        FaceKey key = { a, b, c };
        std::sort(key.begin(), key.end());
        return key;
    }
    typedef std::pair<int32_t, int32_t> EdgeKey;
    EdgeKey SortedEdge(int32_t a, int32_t b) { return a < b ? EdgeKey(a, b) : EdgeKey(b, a); }

    // Stores a plane (normal and constant) divided by a common divisor; this is where the double
    // results are rounded to float.
    void SetRow(Matrix3x4f& m, int row, const Vec3d& n, double constant, double divisor)
    {
        m.Get(row, 0) = float(n.x / divisor);
        m.Get(row, 1) = float(n.y / divisor);
        m.Get(row, 2) = float(n.z / divisor);
        m.Get(row, 3) = float(constant / divisor);
    }
}

// With no cells it succeeds and leaves rays but an empty cell list. After a failure data still
// holds the new rays and the cells built up to that point.
bool BuildLightProbeTetrahedralization(LightProbes::LightProbeData& data, const int32_t (*cells)[4], size_t cellCount)
{
    const size_t probes = data.m_Positions.size();
    std::vector<Vec3d> p(probes);
    Vec3d centroid{ 0, 0, 0 };
    for (size_t i = 0; i < probes; i++)
    {
        p[i] = ToD(data.m_Positions[i]);
        centroid = Add(centroid, p[i]);
    }
    if (probes != 0)
        centroid = Scale(centroid, 1.0 / double(probes));
    double longest = 0.0;
    for (size_t i = 0; i < probes; i++)
        longest = std::max(longest, std::sqrt(DotD(Sub(p[i], centroid), Sub(p[i], centroid))));
    data.m_Tetrahedralization.m_HullRays.resize_uninitialized(probes);
    for (size_t i = 0; i < probes; i++)
    {
        // Every probe gets a ray, inner ones too. Distances of 4 and 2 from the centroid give rays
        // of length 1 and 0.5; when all probes coincide the rays are zero instead of a division by
        // zero.
        const Vec3d ray = longest > 0.0 ? Scale(Sub(p[i], centroid), 1.0 / longest) : Vec3d{ 0, 0, 0 };
        data.m_Tetrahedralization.m_HullRays[i] = Vector3f(float(ray.x), float(ray.y), float(ray.z));
    }

    dynamic_array<Tetrahedron>& out = data.m_Tetrahedralization.m_Tetrahedra;
    out.clear();
    // Inner cells: the matrix inverts [V0-V3, V1-V3, V2-V3].
    std::map<FaceKey, std::vector<std::pair<int32_t, int>>> faces;  // face -> (cell, corner opposite)
    for (size_t c = 0; c < cellCount; c++)
    {
        Tetrahedron cell = {};
        for (int k = 0; k < 4; k++)
        {
            // The range check has to come before the index is used to read p.
            if (cells[c][k] < 0 || size_t(cells[c][k]) >= probes)
                return false;
            cell.indices[k] = cells[c][k];
            cell.neighbors[k] = -1;
        }
        const Vec3d v3 = p[cell.indices[3]];
        const Vec3d a = Sub(p[cell.indices[0]], v3), b = Sub(p[cell.indices[1]], v3), d = Sub(p[cell.indices[2]], v3);
        // Six times the signed volume. The sign depends on the corner order and either is
        // accepted, because dividing the rows by it cancels the sign. The limit is absolute: a
        // right-angled corner with legs of 1e-5 gives 1e-15 and is refused.
        const double det = DotD(a, CrossD(b, d));
        if (std::fabs(det) < 1e-12)
            return false;
        // Rows of the inverse of the column matrix [a b d]: (b×d, d×a, a×b) / det.
        const Vec3d rows[3] = { CrossD(b, d), CrossD(d, a), CrossD(a, b) };
        // Row r times (P - V3) is the weight of corner r, and the fourth weight is one minus the
        // others. For corners (0,0,0), (1,0,0), (1,1,0), (1,1,1) det is -1 and row 0 is (-1,0,0),
        // which gives 1 at V0.
        for (int r = 0; r < 3; r++)
            SetRow(cell.matrix, r, rows[r], 0.0, det);
        out.push_back(cell);
        for (int k = 0; k < 4; k++)
        {
            const int32_t f[3] = { cell.indices[(k + 1) % 4], cell.indices[(k + 2) % 4], cell.indices[(k + 3) % 4] };
            // Corner k is the one missing from this face, so neighbour slot k is the cell reached
            // by crossing it.
            faces[SortedFace(f[0], f[1], f[2])].push_back(std::make_pair(int32_t(c), k));
        }
    }
    // Faces of two cells join them; a face of one cell is a hull triangle.
    std::map<EdgeKey, std::vector<std::pair<int32_t, int>>> hullEdges;  // edge -> (outer cell, corner opposite)
    for (const auto& face : faces)
    {
        const auto& users = face.second;
        if (users.size() > 2)
            return false;
        if (users.size() == 2)
        {
            out[users[0].first].neighbors[users[0].second] = users[1].first;
            out[users[1].first].neighbors[users[1].second] = users[0].first;
            continue;
        }
        const int32_t innerIndex = users[0].first;
        const Tetrahedron inner = out[innerIndex];
        const int32_t apex = inner.indices[users[0].second];
        int32_t v[3] = { face.first[0], face.first[1], face.first[2] };
        // Corners ordered so that (V2-V0)×(V1-V0) points away from the cell.
        const Vec3d n = CrossD(Sub(p[v[2]], p[v[0]]), Sub(p[v[1]], p[v[0]]));
        // The sorted key has lost any winding, so the fourth corner of the inner cell decides it:
        // if that corner lies on the normal's side, swapping two corners flips the normal.
        if (DotD(Sub(p[apex], p[v[0]]), n) > 0.0)
            std::swap(v[1], v[2]);
        Tetrahedron outer = {};
        for (int k = 0; k < 3; k++)
            outer.indices[k] = v[k];
        // There is no fourth probe outside the hull, so index 3 is -1 and slot 3 leads back to the
        // inner cell.
        outer.indices[3] = -1;
        outer.neighbors[0] = outer.neighbors[1] = outer.neighbors[2] = -1;
        outer.neighbors[3] = innerIndex;
        // (P - Q0)·((Q1 - Q0)×(Q2 - Q0)) = 0 with Qi = Vi + t·Ri, expanded in t.
        const Vec3d v0 = p[v[0]];
        // The rays are read back from their stored floats, so the coefficients belong to exactly
        // the rays kept in data.
        const Vec3d r0 = ToD(data.m_Tetrahedralization.m_HullRays[v[0]]);
        const Vec3d r1 = ToD(data.m_Tetrahedralization.m_HullRays[v[1]]);
        const Vec3d r2 = ToD(data.m_Tetrahedralization.m_HullRays[v[2]]);
        const Vec3d e1 = Sub(p[v[1]], v0), e2 = Sub(p[v[2]], v0), d1 = Sub(r1, r0), d2 = Sub(r2, r0);
        const Vec3d n0 = CrossD(e1, e2);
        const Vec3d n1 = Add(CrossD(e1, d2), CrossD(d1, e2));
        const Vec3d n2 = CrossD(d1, d2);
        const double cubic = -DotD(r0, n2);
        // The t³ coefficient divides all the others to make the cubic monic. It vanishes when the
        // three rays lie in one plane, and no such form exists then.
        if (std::fabs(cubic) < 1e-9)
            return false;
        SetRow(outer.matrix, 0, n2, -DotD(v0, n2) - DotD(r0, n1), cubic);
        SetRow(outer.matrix, 1, n1, -DotD(v0, n1) - DotD(r0, n0), cubic);
        SetRow(outer.matrix, 2, n0, -DotD(v0, n0), cubic);
        const int32_t outerIndex = int32_t(out.size());
        out[innerIndex].neighbors[users[0].second] = outerIndex;
        out.push_back(outer);
        // Slot k of an outer cell lies across the hull edge opposite corner k, the edge between
        // the other two corners.
        for (int k = 0; k < 3; k++)
            hullEdges[SortedEdge(v[(k + 1) % 3], v[(k + 2) % 3])].push_back(std::make_pair(outerIndex, k));
    }
    for (const auto& edge : hullEdges)
    {
        // On a closed hull each edge belongs to exactly two triangles; cells that touch only along
        // an edge produce four and fail here.
        if (edge.second.size() != 2)
            return false;
        out[edge.second[0].first].neighbors[edge.second[0].second] = edge.second[1].first;
        out[edge.second[1].first].neighbors[edge.second[1].second] = edge.second[0].first;
    }
    return true;
}

namespace
{
    // The six cells of a cube around its 0-7 diagonal, corners by bit index.
    void AppendCubeCells(std::vector<std::array<int32_t, 4>>& cells, const int32_t corner[8])
    {
        const int axes[3] = { 1, 2, 4 };
        for (int first = 0; first < 3; first++)
            for (int second = 0; second < 3; second++)
            {
                if (second == first)
                    continue;
                // Each cell walks from corner 0 to 7 by adding one axis at a time: x then y gives
                // 0, 1, 3, 7. Opposite cube faces are split along parallel diagonals (0-6 and 1-7
                // across x), so adjacent cubes share whole triangles.
                const int a = axes[first], ab = a | axes[second];
                cells.push_back({ corner[0], corner[a], corner[ab], corner[7] });
            }
    }

}

LightProbes::LightProbeData MakeBoxLightProbeData(const Vector3f& center, const Vector3f& halfSize)
{
    return MakeGridLightProbeData(center - halfSize, halfSize * 2.0f, 2, 2, 2);
}

LightProbes::LightProbeData MakeGridLightProbeData(const Vector3f& origin, const Vector3f& spacing, int nx, int ny, int nz)
{
    LightProbes::LightProbeData data;
    // Must match the push order below, x fastest: with nx = 3 and ny = 2, probe (2, 1, 1) is 2 + 3
    // * (1 + 2 * 1) = 11.
    const auto index = [&](int x, int y, int z) { return int32_t(x + nx * (y + ny * z)); };
    for (int z = 0; z < nz; z++)
        for (int y = 0; y < ny; y++)
            for (int x = 0; x < nx; x++)
                data.m_Positions.push_back(origin + Vector3f(spacing.x * float(x), spacing.y * float(y), spacing.z * float(z)));
    std::vector<std::array<int32_t, 4>> cells;
    // There is one cube fewer than probes along each axis, so a grid one probe thick has no cells.
    for (int z = 0; z + 1 < nz; z++)
        for (int y = 0; y + 1 < ny; y++)
            for (int x = 0; x + 1 < nx; x++)
            {
                int32_t corner[8];
                for (int bit = 0; bit < 8; bit++)
                    corner[bit] = index(x + (bit & 1), y + ((bit >> 1) & 1), z + ((bit >> 2) & 1));
                AppendCubeCells(cells, corner);
            }
    // The cast relies on an array of four int32_t being laid out like int32_t[4], so the vector
    // reads as consecutive rows.
    BuildLightProbeTetrahedralization(data, reinterpret_cast<const int32_t(*)[4]>(cells.data()), cells.size());
    return data;
}
